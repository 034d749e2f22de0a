#include "cm/cmPCoreManager.h"

PCoreManager* cmPCoreManager::allocPCoreMgr() { return new cmPCoreManager(); }

GnPCore* cmPCore::allocPCore() { return new cmPCore(); }

// Filled by the scheduler-base work.
void cmPCoreManager::decreaseRealResources(CpuUsage*, const PCoreReq&) {}
void cmPCoreManager::increaseRealResources(CpuUsage*, const PCoreReq&) {}
