/*
 * Adjusts the switch adapters' counts of free preempted windows, and their lists of which step
 * uses them, as steps are preempted, suspended, released or recovered. A release first notes per
 * adapter what the step borrowed and what its preemptor uses of it, then releases the usages while
 * adding up the step's own windows, and settles each adapter last. Recovery collects similar rows
 * and applies them in one go. The gate lets a thread working on one machine go on with a step
 * whose write lock another thread holds, provided that step was parked for the machine.
 */
#include "cm/model/PreemptWindows.h"

#include <algorithm>
#include <chrono>

GnSwitchAdapter* windowAdapter(GnAdapter* a) {
    if (!a || !a->isType(WINDOW_ADAPTER_TYPE)) return nullptr;
    return dynamic_cast<GnSwitchAdapter*>(a);
}

bool usesWindows(cmStep* s) {
    UiLink<GnNetworkUsage>* c = nullptr;
    while (GnNetworkUsage* u = s->networkUsages._list.next(c))
        if (u->ipMode == 0) return true;
    return false;
}

int reachingWindows(cmStep* s, GnSwitchAdapter* sw, int tasks) {
    int windows = 0;
    UiLink<GnNetworkUsage>* c = nullptr;
    while (GnNetworkUsage* u = s->networkUsages._list.next(c)) {
        // Network ID 0 matches whichever adapter is given; another ID must equal the adapter's.
        // With 4 tasks, 2 instances per task and 1 window per instance, a matching usage adds 8.
        if (u->ipMode == 1 || (u->networkId != 0 && u->networkId != sw->networkId())) continue;
        windows += tasks * u->instancesPerTask * u->windowsPerInstance;
    }
    return windows;
}

void applyWindowAction(WindowAction action, cmStep* s, GnSwitchAdapter* sw, int count) {
    GnWindowIds& w = sw->windowIds();
    switch (action) {
    case WINDOWS_TAKE:
        w.preemptedStepStart(count);
        dprintfx(D_FULLDEBUG,
                 "cmStep::preemptedStepStarted: on network %s, decrease %d window count in free preempted window "
                 "count.\n",
                 sw->adapterName().c_str(), count);
        break;
    case WINDOWS_GIVE:
        w.freePreemptedWindowCount += count;
        dprintfx(D_FULLDEBUG,
                 "cmStep::emptyPreemptedStep: on network %s, increase %d window count in free preempted window "
                 "count.\n",
                 sw->adapterName().c_str(), count);
        break;
    case WINDOWS_USER_SUSPEND:
        // The count changes exactly as for WINDOWS_GIVE; only the log line differs.
        w.freePreemptedWindowCount += count;
        if (dprintf_flag_is_set(D_ADAPTER))
            dprintfx(D_ADAPTER, "cmStep::userSuspendStep: Step %s, free %d window to free preempted list on network %s\n",
                     s->id().c_str(), count, sw->adapterName().c_str());
        break;
    }
}

namespace {

// One row of the release settlement: a ready switch adapter of the machine.
struct ReleaseRow {
    GnSwitchAdapter* adapter = nullptr;
    int preemptor_share = 0;
    int own = 0;
    int borrowed = 0;
};

ReleaseRow* findRow(std::vector<ReleaseRow>& rows, GnSwitchAdapter* sw) {
    for (ReleaseRow& r : rows)
        if (r.adapter == sw) return &r;
    return nullptr;
}

// Releases one usage on a switch adapter and counts its windows into the adapter's row.
void releaseOnSwitch(cmStep* s, GnNetworkUsage* u, GnSwitchAdapter* sw, int tasks, bool exclusive_release,
                     bool settle, std::vector<ReleaseRow>& rows) {
    // An exclusive release skips releaseUsage, as does a step that holds no real resources, but
    // the windows are still counted below because the settlement needs them.
    if (!exclusive_release && realResourcesHeld(s)) {
        sw->releaseUsage(*u, tasks);
        dprintfx(D_FULLDEBUG, "cmStep::releaseNetwork on adapter(%s) networkID(%llu) release task num(%d)\n",
                 sw->adapterName().c_str(), static_cast<unsigned long long>(sw->networkId()), tasks);
    }
    ReleaseRow* row = settle ? findRow(rows, sw) : nullptr;
    if (sw->isReady() && u->ipMode != 1 && row) row->own += u->instancesPerTask * u->windowsPerInstance * tasks;
}

// Settles one adapter from three numbers: o, the step's own windows; b, those it borrowed from
// steps it preempted; sh, those its own preemptor uses of it. Each combination of zero and nonzero
// sh and b has its own branch.
void settleRow(cmStep* s, ReleaseRow& r, bool releasedAtPreemption) {
    GnWindowIds& w = r.adapter->windowIds();
    const char* name = r.adapter->adapterName().c_str();
    const int sh = r.preemptor_share, o = r.own, b = r.borrowed;
    // A step with no windows of its own here changes neither the count nor the lists, even when b
    // is not zero.
    if (o == 0) return;
    if (sh == 0 && b != 0) {
        w.freePreemptedWindowCount += b;
        w.removePreemptingStep(s->id());
        dprintfx(D_FULLDEBUG,
                 "cmStep::releaseNetwork on network %s, increase %d in free preempted window count, remove step %s "
                 "from preempting using window list.\n",
                 name, b, s->id().c_str());
    } else if (sh == 0) {
        // With nothing borrowed or lent, the count drops by o only when the step was released at
        // preemption and no longer holds its real resources.
        if (!releasedAtPreemption || realResourcesHeld(s)) return;
        w.freePreemptedWindowCount -= o;
        dprintfx(D_FULLDEBUG, "cmStep::releaseNetwork on network %s, decrease %d in free preempted window count.\n",
                 name, o);
    } else if (b == 0) {
        // Only the part the preemptor does not use leaves the free count: with o = 8 and sh = 3, d
        // is -5; with o = 2 and sh = 3 it is 0.
        int d = o > sh ? -(o - sh) : 0;
        w.freePreemptedWindowCount += d;
        w.removePreemptingWindowElement(s->preemptingStepId, s->id());
        dprintfx(D_FULLDEBUG,
                 "cmStep::releaseNetwork on network %s, decrease %d in free preempted window count, erase step %s "
                 "from preemptor %s list.\n",
                 name, d, s->id().c_str(), s->preemptingStepId.c_str());
    } else {
        // The borrowed surplus over sh comes back and the step's own surplus over sh goes: sh = 2,
        // b = 5, o = 8 gives d = 3 - 6 = -3. The overlap t = 2 is passed on to the preemptor's
        // list instead of being freed.
        int d = (sh < b ? b - sh : 0) - (o > sh ? o - sh : 0);
        int t = std::min(sh, b);
        w.freePreemptedWindowCount += d;
        w.transferPreemptingWindowList(s->preemptingStepId, s->id(), t);
        dprintfx(D_FULLDEBUG,
                 "cmStep::releaseNetwork on network %s, increase %d in free preempted window count, transfer %d "
                 "window count to %s\n",
                 name, d, t, s->preemptingStepId.c_str());
    }
}

}  // namespace

void releaseStepNetwork(cmStep* s, const string& machineName, UiList<GnAdapter>& adapters, int tasks,
                        bool exclusive_release, bool releasedAtPreemption) {
    dprintfx(D_FULLDEBUG,
             "cmStep::releaseNetwork step(%s) on machine(%s) release task num(%d), exclusive_release(%d) \n",
             s->id().c_str(), machineName.c_str(), tasks, exclusive_release ? 1 : 0);
    const bool settle = s->release_windows;
    std::vector<ReleaseRow> rows;
    if (settle) {
        UiLink<GnAdapter>* c = nullptr;
        while (GnAdapter* a = adapters.next(c)) {
            if (a->sub_type() != WINDOW_ADAPTER_TYPE) continue;
            GnSwitchAdapter* sw = dynamic_cast<GnSwitchAdapter*>(a);
            // One row per adapter, even if the list names it twice, keeps the settlement from
            // being applied twice. An adapter that is not ready gets no row and is left unsettled.
            if (!sw || !sw->isReady() || findRow(rows, sw)) continue;
            ReleaseRow r;
            r.adapter = sw;
            rows.push_back(r);
        }
        for (ReleaseRow& r : rows) {
            // Both lookups come before any settlement, because settleRow removes or transfers the
            // list entries they read.
            if (s->preemptedStepIds.size() > 0)
                r.borrowed = r.adapter->windowIds().getUsingPreemptedWindowCount(s->id());
            if (s->preemptingStepId.length() > 0)
                r.preemptor_share =
                    r.adapter->windowIds().getPreemptingUsingPreemptedWindowCount(s->preemptingStepId, s->id());
        }
    }

    UiLink<GnNetworkUsage>* uc = nullptr;
    while (GnNetworkUsage* u = s->networkUsages._list.next(uc)) {
        dprintfx(D_FULLDEBUG, "cmStep::releaseNetwork protocols(%s) network ID(%llu)\n", u->protocol.c_str(),
                 static_cast<unsigned long long>(u->networkId));
        UiLink<GnAdapter>* ac = nullptr;
        if (u->networkId == GnNetworkUsage::ANY_NETWORK) {
            while (GnAdapter* a = adapters.next(ac)) {
                if (a->networkTypeCode() != u->networkType) continue;
                if (!exclusive_release && realResourcesHeld(s)) {
                    a->releaseUsage(*u, tasks);
                    dprintfx(D_FULLDEBUG, "cmStep::releaseNetwork on adapter(%s) release task num(%d)\n",
                             a->adapterName().c_str(), tasks);
                }
                // The first adapter of the network type ends the search, whether or not anything
                // was released on it. These usages never reach a row, so they add nothing to the
                // settlement.
                break;
            }
            continue;
        }
        while (GnAdapter* a = adapters.next(ac)) {
            GnSwitchAdapter* sw = windowAdapter(a);
            if (!sw) continue;
            if (u->networkId != 0 && sw->networkId() != u->networkId) continue;
            releaseOnSwitch(s, u, sw, tasks, exclusive_release, settle, rows);
            // A specific network ID is served by the first matching adapter; ID 0 goes on to
            // release on every window adapter.
            if (u->networkId != 0) break;
        }
    }

    if (!settle) return;
    // Settling waits until all usages are counted: two usages of 4 windows must be settled as o =
    // 8, not as 4 twice.
    for (ReleaseRow& r : rows) settleRow(s, r, releasedAtPreemption);
}

// ----- recovery

RecoveryRow* RecoveryRows::find(GnSwitchAdapter* sw) {
    for (RecoveryRow& r : _rows)
        if (r.adapter == sw) return &r;
    return nullptr;
}

// Asking again for the same adapter returns its existing row, so a caller can add to it over
// several steps.
RecoveryRow& RecoveryRows::at(GnSwitchAdapter* sw) {
    if (RecoveryRow* r = find(sw)) return *r;
    RecoveryRow r;
    r.adapter = sw;
    _rows.push_back(r);
    return _rows.back();
}

void applyRecoveryRows(RecoveryRows& rows, const char* op, const string& stepId, const string& preemptingId) {
    for (RecoveryRow& r : rows.rows()) {
        if (r.using_count == 0) continue;
        GnWindowIds& w = r.adapter->windowIds();
        int free = r.using_count > r.provided ? r.using_count - r.provided : 0;
        // With using_count 8, provided 5 and residual 2, free is 3 and delta is 1. With 4, 6 and
        // 3, free is 0 and delta is -3, so the count falls.
        int delta = free - std::min(r.residual, r.using_count);
        w.freePreemptedWindowCount += delta;
        dprintfx(D_FULLDEBUG, "%s: Step %s free %d window on preempted free window conut on network %s\n", op,
                 stepId.c_str(), delta, r.adapter->adapterName().c_str());
        if (r.residual <= 0) continue;
        // The recorded use is capped at what the step uses, the same amount that was subtracted in
        // delta, so the count and the list stay in step.
        int n = std::min(r.residual, r.using_count);
        w.setPreemptingStepUsedPreemptedWindow(preemptingId, stepId, n);
        dprintfx(D_FULLDEBUG, "%s: Step %s using %d preempted free count from it's preempted step on network %s\n", op,
                 stepId.c_str(), n, r.adapter->adapterName().c_str());
    }
}

void WindowRecoveryGate::park(const cmStep* s, const std::vector<const void*>& machines) {
    std::lock_guard<std::mutex> g(_m);
    // Parking again replaces the earlier machine list. Step and machines are compared by address
    // only and never read through here.
    _parked[s] = machines;
    _changed.notify_all();
}

void WindowRecoveryGate::unpark(const cmStep* s) {
    std::lock_guard<std::mutex> g(_m);
    _parked.erase(s);
    _changed.notify_all();
}

bool WindowRecoveryGate::parkedFor(const cmStep* s, const void* machine) {
    std::unique_lock<std::mutex> g(_m);
    // Evaluated only with _m held, both before the wait and after it, since park and unpark may
    // change the map in between.
    auto waits = [&] {
        auto it = _parked.find(s);
        return it != _parked.end() && std::find(it->second.begin(), it->second.end(), machine) != it->second.end();
    };
    if (waits()) return true;
    // The step lock's release is not announced here: wake up now and then to try it again.
    _changed.wait_for(g, std::chrono::milliseconds(1));
    // A false result can follow a timeout or an unrelated wake-up, so it means "not yet" and the
    // caller has to ask again.
    return waits();
}

WindowRecoveryGate& windowRecoveryGate() {
    // A function-local static gives all threads the same gate, built once at the first call.
    static WindowRecoveryGate gate;
    return gate;
}

// Loops without a time limit until one of two things happens: the write lock is obtained, or the
// step is found parked for this machine. STEP_BORROWED means the lock stays with its holder, so
// the caller has a lock of its own to give back only after STEP_LOCKED.
StepHold holdStepBeside(cmStep* s, const void* machine, const char* caller) {
    for (;;) {
        // The lock is tried without blocking, because a thread blocked on it would never get to
        // look at the gate.
        if (s->tryWriteLock(caller, __LINE__)) return STEP_LOCKED;
        if (windowRecoveryGate().parkedFor(s, machine)) return STEP_BORROWED;
    }
}
