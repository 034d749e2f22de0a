/*
 * Gives the static member isOn its definition, starting at zero.
 */
#include "util/FairShare.h"

int FairShare::isOn = 0;
