#include "cm/cmCpuManager.h"

CpuManager* cmCpuManager::allocCpuMgr() { return new cmCpuManager(); }
