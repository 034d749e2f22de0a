#ifndef GANTREL_CM_PREEMPTWINDOWS_H
#define GANTREL_CM_PREEMPTWINDOWS_H

// The switch-adapter windows of preempted steps. A suspended step's windows are counted on each
// adapter as free preempted windows that preempting steps may take over; the walks here keep
// that count and the window records' per-preemptor entries right when a preempted step is tried
// again or gives its windows back, when a user suspends a step, when a starting preemptor gives
// up its claim, when a step stops holding a machine (the release settlement) and when the
// bookkeeping is rebuilt after a restart (the recovery).
//
// The walks are templates over a site, which supplies what they read of machines and of the
// step tree:
//   typedef ... Machine;
//   std::vector<WindowPlacement<Machine>> placements(cmStep*)  per node in order, per machine of
//                                                              the node in order, with its tasks
//   const string& machineName(Machine*);   UiList<GnAdapter>& adapters(Machine*);
//   bool adaptersReported(Machine*);
//   void lockMachine(Machine*, const char* caller);  void unlockMachine(Machine*, const char* caller);
//                                          the machine's write lock, with its lock lines
//   void lockMachinesOf(cmStep*);  void unlockMachinesOf(cmStep*);   all machines of the step
//   void addRecoveryStep(Machine*, cmStep*);   appends to the machine's recovery list, with a
//                                              reference on the step
//   cmStep* findStep(const string& id);        the step of that id with a reference, or null
//   int preemptionSupport();
//
// Locks. The recovery over all machines of a step runs with the step write-locked by its
// caller and then waits for the step's machine locks, while the recovery on one machine runs
// with that machine locked by its caller and then takes step locks: the two orders are opposite.
// A recovery on one machine therefore never waits blindly for a step lock. It tries the lock;
// while the lock is busy it asks the recovery gate whether the holder is a recovery of that step
// parked on the locks of machines that include the one it holds. Such a holder cannot move until
// that machine is released and its caller cannot change the step before it returns, so the step
// is read under the holder's lock instead of waiting: for its own step the machine is left to
// that recovery (the machine has reported by the time the parked recovery gets its lock), and
// for a preemptor or a victim its data are read as they stand. The recovery on one machine holds
// at most one step lock at a time and never waits while holding one.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "cm/model/PreemptRules.h"
#include "cm/model/cmStep.h"
#include "job/GnAdapter.h"
#include "job/GnNetworkUsage.h"
#include "job/GnSwitchAdapter.h"
#include "log/dprintf.h"

template <class Machine>
struct WindowPlacement {
    int node = 0;  // position of the node in the step
    Machine* machine = nullptr;
    int tasks = 0;  // the machine's usage count times the node's initiator count
};

// The adapter type whose windows are counted.
constexpr GN_Type WINDOW_ADAPTER_TYPE = 95;

// The switch adapter behind an adapter of a machine's list: of type 95 and a switch adapter.
GnSwitchAdapter* windowAdapter(GnAdapter* a);
// The adapters of a machine's list that a network usage of a step takes, as the charge, the
// release and the preemption tracker choose them: for network id 0 every switch adapter, in list
// order; for the id with all bits set the first adapter of any kind whose network type is the
// usage's (1 ethernet, 2 multilink, 0 any other); for any other id the first switch adapter of
// that network. fn(GnAdapter*) is called for each.
template <class F>
void forEachChosenAdapter(UiList<GnAdapter>& adapters, const GnNetworkUsage& u, F fn) {
    UiLink<GnAdapter>* c = nullptr;
    while (GnAdapter* a = adapters.next(c)) {
        if (u.networkId == 0) {
            if (windowAdapter(a)) fn(a);
        } else if (u.networkId == GnNetworkUsage::ANY_NETWORK) {
            if (a->networkTypeCode() == u.networkType) {
                fn(a);
                return;
            }
        } else if (GnSwitchAdapter* sw = windowAdapter(a)) {
            if (sw->networkId() == u.networkId) {
                fn(a);
                return;
            }
        }
    }
}
// Whether one of the step's network usages runs in user space (takes windows).
bool usesWindows(cmStep* s);
// Whether the step's requirements are charged against its machines' real resources.
// That is the step holding its windows: the tracker's real-resources mark is cleared by the
// release before the windows are given back, and a charge outside backfill mode never sets it.
inline bool realResourcesHeld(const cmStep* s) { return s->windows_held; }
// Windows that the step's usages reaching the adapter take for that many tasks: user-space
// usages whose network id is 0 or the adapter's.
int reachingWindows(cmStep* s, GnSwitchAdapter* sw, int tasks);

// The release of a step's usages on one machine's adapters and the settlement of the preempted
// windows there (the body of cmStep::releaseNetwork). `releasedAtPreemption` tells whether the
// step is released at its preemption.
void releaseStepNetwork(cmStep* s, const string& machineName, UiList<GnAdapter>& adapters, int tasks,
                        bool exclusive_release, bool releasedAtPreemption);

// The steps parked in a recovery over all their machines, with the machines they wait for.
class WindowRecoveryGate {
public:
    void park(const cmStep* s, const std::vector<const void*>& machines);
    void unpark(const cmStep* s);
    // True when s is parked waiting for `machine`; otherwise waits briefly for a change first.
    bool parkedFor(const cmStep* s, const void* machine);

private:
    std::mutex _m;
    std::condition_variable _changed;
    std::map<const cmStep*, std::vector<const void*>> _parked;
};
WindowRecoveryGate& windowRecoveryGate();

enum StepHold { STEP_LOCKED, STEP_BORROWED };
// The write lock of s for a walk that holds `machine` locked: taken, or read under the lock of
// a recovery of s parked on that machine.
StepHold holdStepBeside(cmStep* s, const void* machine, const char* caller);

// ----- window walk

enum WindowAction { WINDOWS_TAKE, WINDOWS_GIVE, WINDOWS_USER_SUSPEND };

void applyWindowAction(WindowAction action, cmStep* s, GnSwitchAdapter* sw, int count);

// The walk of preemptedStepStarted (take), emptyPreemptedStep (give) and userSuspendStep (give,
// with each machine locked while its adapters change).
template <class Site>
void windowWalk(Site& site, cmStep* s, WindowAction action) {
    if (!usesWindows(s)) return;
    if (action == WINDOWS_TAKE)
        dprintfx(D_FULLDEBUG, "cmStep::preemptedStepStarted: preempted Step %s start.\n", s->id().c_str());
    if (action == WINDOWS_GIVE)
        dprintfx(D_FULLDEBUG, "cmStep::emptyPreemptedStep: preempted Step %s back it's window count to free window.\n",
                 s->id().c_str());
    const char* caller = "void cmStep::userSuspendStep()";
    for (const auto& pl : site.placements(s)) {
        if (action == WINDOWS_USER_SUSPEND) site.lockMachine(pl.machine, caller);
        UiList<GnAdapter>& adapters = site.adapters(pl.machine);
        UiLink<GnNetworkUsage>* uc = nullptr;
        while (GnNetworkUsage* u = s->networkUsages._list.next(uc)) {
            if (u->ipMode == 1) continue;
            int count = pl.tasks * u->instancesPerTask * u->windowsPerInstance;
            if (u->networkId == GnNetworkUsage::ANY_NETWORK) continue;
            UiLink<GnAdapter>* ac = nullptr;
            while (GnAdapter* a = adapters.next(ac)) {
                GnSwitchAdapter* sw = windowAdapter(a);
                if (!sw) continue;
                if (u->networkId == 0) {
                    if (sw->isReady()) applyWindowAction(action, s, sw, count);
                    continue;
                }
                if (sw->networkId() != u->networkId) continue;
                if (sw->isReady()) applyWindowAction(action, s, sw, count);
                break;
            }
        }
        if (action == WINDOWS_USER_SUSPEND) site.unlockMachine(pl.machine, caller);
    }
}

// ----- restart gates and hand-over

template <class Site>
bool preemptedStepStartable(Site& site, cmStep* s) {
    if (s->state_code != Step::PREEMPTED) return true;
    cmStep* p = site.findStep(s->preemptingStepId);
    if (!p) return true;
    bool startable = true;
    int st = p->state_code;
    if (st != Step::REMOVED && st != Step::CANCELED && st != Step::COMPLETE_PENDING && st != Step::COMPLETED) {
        for (int i = 0; i < p->preemptedStepIds.size(); ++i) {
            if (p->preemptedStepIds[i] != s->id()) continue;
            dprintfx(D_ALWAYS,
                     "BF PR: do_dispatching PREEMPTED step should wait it's preemptor complete/canceled, but %s's "
                     "preemptor in state %s\n",
                     s->id().c_str(), p->stateName());
            startable = false;
            break;
        }
    }
    p->rel_ref("bool cmStep::preemptedStepStartable()");
    return startable;
}

template <class Site>
void removeStartingPreemptingStep(Site& site, cmStep* s, cmStep* newPreemptor) {
    const char* caller = "void cmStep::removeStartingPreemptingStep(cmStep*)";
    string newId = newPreemptor ? newPreemptor->id() : string();
    if (!s->takes_over_windows || s->state_code == Step::PREEMPTED) return;
    bool windows = usesWindows(s);
    if (windows) {
        dprintfx(D_FULLDEBUG,
                 "cmStep::removeStartingPreemptingStep: Using preempted window resources starting step unassign.\n");
        for (const auto& pl : site.placements(s)) {
            site.lockMachine(pl.machine, caller);
            UiLink<GnAdapter>* ac = nullptr;
            while (GnAdapter* a = site.adapters(pl.machine).next(ac)) {
                GnSwitchAdapter* sw = windowAdapter(a);
                if (!sw) continue;
                int n = sw->windowIds().getUsingPreemptedWindowCount(s->id());
                if (n == 0) continue;
                sw->windowIds().freePreemptedWindowCount += n;
                sw->windowIds().removePreemptingStep(s->id());
            }
            site.unlockMachine(pl.machine, caller);
        }
    }
    for (int i = 0; i < s->preemptedStepIds.size(); ++i) {
        cmStep* v = site.findStep(s->preemptedStepIds[i]);
        if (!v) continue;
        v->preemptingStepId = newId;
        v->rel_ref(caller);
    }
    if (windows && newPreemptor)
        for (int i = 0; i < s->preemptedStepIds.size(); ++i) newPreemptor->preemptedStepIds.insert(s->preemptedStepIds[i]);
    s->preemptedStepIds.clear();
    s->takes_over_windows = false;
}

// ----- recovery after a restart

struct RecoveryRow {
    GnSwitchAdapter* adapter = nullptr;
    int residual = 0;
    int using_count = 0;
    int provided = 0;
};

class RecoveryRows {
public:
    RecoveryRow* find(GnSwitchAdapter* sw);
    RecoveryRow& at(GnSwitchAdapter* sw);  // made as (0, 0, 0) when absent
    std::vector<RecoveryRow>& rows() { return _rows; }

private:
    std::vector<RecoveryRow> _rows;  // in the order the rows were made
};

void applyRecoveryRows(RecoveryRows& rows, const char* op, const string& stepId, const string& preemptingId);

// The placements of s to visit: all of them, or on one machine the first occurrence per node.
template <class Machine>
std::vector<WindowPlacement<Machine>> placementsOn(const std::vector<WindowPlacement<Machine>>& all, Machine* only) {
    if (!only) return all;
    std::vector<WindowPlacement<Machine>> out;
    for (const auto& pl : all) {
        if (pl.machine != only) continue;
        if (!out.empty() && out.back().node == pl.node) continue;
        out.push_back(pl);
    }
    return out;
}

// Adds to the residual (preemptor) or provided (victim) counters the windows of `other` on the
// machines that carry rows.
template <class Site>
void recoveryOtherStep(Site& site, cmStep* other, bool isPreemptor, RecoveryRows& rows,
                       const std::vector<typename Site::Machine*>& rowMachines, typename Site::Machine* only,
                       const char* op, const string& stepId) {
    for (const auto& pl : placementsOn(site.placements(other), only)) {
        bool hasRows = false;
        for (auto* m : rowMachines) hasRows = hasRows || m == pl.machine;
        if (!hasRows) continue;
        if (!only && !site.adaptersReported(pl.machine)) continue;
        UiLink<GnAdapter>* ac = nullptr;
        while (GnAdapter* a = site.adapters(pl.machine).next(ac)) {
            GnSwitchAdapter* sw = windowAdapter(a);
            if (!sw || !sw->isReady()) continue;
            RecoveryRow* row = rows.find(sw);
            if (!row) continue;
            if (isPreemptor) {
                row->residual += reachingWindows(other, sw, pl.tasks);
                row->residual -= sw->windowIds().getUsingPreemptedWindowCount(other->id());
                dprintfx(D_FULLDEBUG,
                         "%s: Step %s's Preemptor %s, residual %d window need Step %s to fill in on machine %s network "
                         "%s.\n",
                         op, stepId.c_str(), other->id().c_str(), row->residual, stepId.c_str(),
                         site.machineName(pl.machine).c_str(), sw->adapterName().c_str());
            } else {
                row->provided += reachingWindows(other, sw, pl.tasks);
                dprintfx(D_FULLDEBUG, "%s: Step %s's preempted step provide %d window on machine %s network %s\n", op,
                         stepId.c_str(), row->provided, site.machineName(pl.machine).c_str(),
                         sw->adapterName().c_str());
            }
        }
    }
}

// Takes the write lock of another step: waiting for it in the recovery over all machines, beside
// the held machine in the recovery on one machine. Returns whether the lock was taken.
inline bool lockOtherStep(cmStep* s, const void* only, const char* op) {
    if (!only) {
        s->writeLock(op, __LINE__);
        return true;
    }
    return holdStepBeside(s, only, op) == STEP_LOCKED;
}

// recoveryStepWindowResources (only null) and recoveryStepWindowResourcesOnMachine(only).
template <class Site>
void recoverStepWindows(Site& site, cmStep* s, typename Site::Machine* only) {
    typedef typename Site::Machine SiteMachine;
    const char* op = only ? "void cmStep::recoveryStepWindowResourcesOnMachine(cmMachine*)"
                          : "void cmStep::recoveryStepWindowResources()";
    if (site.preemptionSupport() == 3) return;

    // On one machine the step's own lock is taken here, and given back before other steps are.
    bool ownLocked = false;
    if (only) {
        if (holdStepBeside(s, only, op) == STEP_BORROWED) {
            dprintfx(D_FULLDEBUG, "%s: Step %s is being recovered on all its machines; machine %s is left to it.\n", op,
                     s->id().c_str(), site.machineName(only).c_str());
            return;
        }
        ownLocked = true;
    }
    auto releaseOwn = [&] {
        if (ownLocked) s->unLock(op, __LINE__);
        ownLocked = false;
    };

    bool preempted = s->state_code == Step::PREEMPTED || s->state_code == Step::PREEMPT_PENDING;
    if ((!preempted && s->preemptedStepIds.size() == 0) || !usesWindows(s)) {
        releaseOwn();
        return;
    }
    const string stepId = s->id();
    const string preemptingId = s->preemptingStepId;
    std::vector<string> victims;
    cmStep* preemptor = nullptr;
    if (preempted) {
        if (preemptingId.length() > 0) preemptor = site.findStep(preemptingId);
    } else {
        for (int i = 0; i < s->preemptedStepIds.size(); ++i) victims.push_back(s->preemptedStepIds[i]);
    }

    std::vector<WindowPlacement<SiteMachine>> own = placementsOn(site.placements(s), only);
    if (!only) {
        std::vector<const void*> machines;
        for (const auto& pl : own) machines.push_back(pl.machine);
        windowRecoveryGate().park(s, machines);
        site.lockMachinesOf(s);
        windowRecoveryGate().unpark(s);
    }

    RecoveryRows rows;
    std::vector<SiteMachine*> rowMachines;
    for (const auto& pl : own) {
        if (!only && !site.adaptersReported(pl.machine)) {
            dprintfx(D_FULLDEBUG, "Adding step %s to preemption_recovery_steps_list.\n", stepId.c_str());
            site.addRecoveryStep(pl.machine, s);
            continue;
        }
        rowMachines.push_back(pl.machine);
        UiLink<GnAdapter>* ac = nullptr;
        while (GnAdapter* a = site.adapters(pl.machine).next(ac)) {
            GnSwitchAdapter* sw = windowAdapter(a);
            if (!sw || !sw->isReady()) continue;
            UiLink<GnNetworkUsage>* uc = nullptr;
            while (GnNetworkUsage* u = s->networkUsages._list.next(uc)) {
                if (u->ipMode == 1 || (u->networkId != 0 && u->networkId != sw->networkId())) continue;
                int w = pl.tasks * u->instancesPerTask * u->windowsPerInstance;
                rows.at(sw).using_count += w;
                dprintfx(D_FULLDEBUG, "%s: Step %s, add %d window to USING on machine %s network %s.\n", op,
                         stepId.c_str(), w, site.machineName(pl.machine).c_str(), sw->adapterName().c_str());
            }
        }
    }
    releaseOwn();

    if (preemptor) {
        bool locked = lockOtherStep(preemptor, only, op);
        recoveryOtherStep(site, preemptor, true, rows, rowMachines, only, op, stepId);
        if (locked) preemptor->unLock(op, __LINE__);
    }
    for (const string& id : victims) {
        cmStep* v = site.findStep(id);
        if (!v) continue;
        bool locked = lockOtherStep(v, only, op);
        recoveryOtherStep(site, v, false, rows, rowMachines, only, op, stepId);
        if (locked) v->unLock(op, __LINE__);
        v->rel_ref(op);
    }

    applyRecoveryRows(rows, op, stepId, preemptingId);
    if (!only) site.unlockMachinesOf(s);
    if (preemptor) preemptor->rel_ref(op);
}

#endif
