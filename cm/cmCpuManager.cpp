#include "cm/cmCpuManager.h"

CpuManager* cmCpuManager::allocCpuMgr() { return new cmCpuManager(); }

// Step accounting: one task's CPU usage taken off or given back. Filled by the scheduler-base
// work.
void cmCpuManager::decreaseRealResources(CpuUsage*) {}
void cmCpuManager::increaseRealResources(CpuUsage*) {}

// Filled by the scheduler-base work.
int cmCpuManager::check_usage(const int&, const int&, const int&, Vector<CpuUsage*>&, const BitArray*,
                              const int&) const {
    return 0;
}
