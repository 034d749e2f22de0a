// cmStep: releasing a step's network usages on one machine. Each usage goes back to the
// adapters that took it: every window-taking switch adapter for network 0, the first adapter of
// the usage's type for a non-switch network, else the first switch adapter of that network; only
// while the step holds its windows, and not when the preemption coordinator settles them itself.
// The settlement of the preempted-window counts is filled by the network-usage work.

#include "cm/cmMachine.h"
#include "cm/cmStep.h"
#include "job/GnAdapter.h"
#include "job/GnSwitchAdapter.h"

void cmStep::releaseNetwork(cmMachine* m, int tasks, bool exclusive_release) {
    if (exclusive_release || !windows_held) return;
    UiList<GnNetworkUsage>::cursor_t uc = nullptr;
    for (GnNetworkUsage* u = networkUsages.list().next(uc); u; u = networkUsages.list().next(uc)) {
        UiList<GnAdapter>::cursor_t c = nullptr;
        for (GnAdapter* a = m->adapterList().next(c); a; a = m->adapterList().next(c)) {
            if (u->networkId == GnNetworkUsage::ANY_NETWORK) {
                if (a->networkTypeCode() != u->networkType) continue;
                a->releaseUsage(*u, tasks);
                break;
            }
            GnSwitchAdapter* sw = a->isType(95) ? dynamic_cast<GnSwitchAdapter*>(a) : nullptr;
            if (!sw) continue;
            if (u->networkId == 0) {
                a->releaseUsage(*u, tasks);
            } else if (sw->networkId() == u->networkId) {
                a->releaseUsage(*u, tasks);
                break;
            }
        }
    }
}
