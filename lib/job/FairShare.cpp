#include "job/FairShare.h"

int FairShare::isOn = 0;
