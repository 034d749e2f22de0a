#include "cm/cmCpuManager.h"

CpuManager* cmCpuManager::allocCpuMgr() { return new cmCpuManager(); }

// Step accounting: one task's CPU usage taken off or given back. Filled by the scheduler-base
// work.
void cmCpuManager::decreaseRealResources(CpuUsage*) {}
void cmCpuManager::increaseRealResources(CpuUsage*) {}
