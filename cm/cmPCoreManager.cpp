#include "cm/cmPCoreManager.h"

PCoreManager* cmPCoreManager::allocPCoreMgr() { return new cmPCoreManager(); }

GnPCore* cmPCore::allocPCore() { return new cmPCore(); }

// Filled by the scheduler-base work.
void cmPCoreManager::decreaseRealResources(CpuUsage*, const PCoreReq&) {}
void cmPCoreManager::increaseRealResources(CpuUsage*, const PCoreReq&) {}

// Filled by the scheduler-base work.
int cmPCoreManager::check_usage(const PCoreReq&, const int&, const int&, Vector<CpuUsage*>&, const BitArray*,
                                const int&, int&) const {
    return 0;
}
