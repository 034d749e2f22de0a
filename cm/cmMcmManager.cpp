#include "cm/cmMcmManager.h"

McmManager* cmMcmManager::allocMcmMgr() { return new cmMcmManager(); }

GnMcm* cmMcm::allocMcm() { return new cmMcm(); }

// Step accounting: one task's CPU usage taken off or given back. Filled by the scheduler-base
// work.
void cmMcmManager::decreaseRealResources(CpuUsage*) {}
void cmMcmManager::increaseRealResources(CpuUsage*) {}

// Filled by the scheduler-base work.
int cmMcmManager::check_usage(McmReq&, const int&, const int&, SimpleVector<RSetUsage*>&, cmMcm*, const int&,
                              int& rc_usage, int&) const {
    rc_usage = 0;
    return -2;
}
