#include "cm/cmFairShare.h"

double cmFairShare::cpu_per_share = 0.0;
double cmFairShare::cnode_seconds_per_share = 0.0;
