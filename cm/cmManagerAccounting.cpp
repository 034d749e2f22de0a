// The CPU and module managers' share of a step's accounting: one task's CPU usage taken off or
// given back. Filled by the scheduler-base work.

#include "cm/cmCpuManager.h"
#include "cm/cmMcmManager.h"

void cmCpuManager::decreaseRealResources(CpuUsage*) {}
void cmCpuManager::increaseRealResources(CpuUsage*) {}
void cmMcmManager::decreaseRealResources(CpuUsage*) {}
void cmMcmManager::increaseRealResources(CpuUsage*) {}
