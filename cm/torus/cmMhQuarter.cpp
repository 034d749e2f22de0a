/*
 * Clears a quarter's two counters and leaves its node-card list alone.
 */
#include "cm/torus/cmMhQuarter.h"

#include "cm/torus/MhBridgeCalls.h"

void cmMhQuarter::cleanPartitionData() {
    mhbridge::zero(stepsRunning);
    mhbridge::zero(reserved);
}
