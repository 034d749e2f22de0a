#include "cm/preempt/JobStartPreemptCollection.h"

#include <ctime>
#include <functional>
#include <iterator>
#include <mutex>

#include "cm/model/PreemptWindows.h"
#include "cm/model/ScaleAcrossStepData.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/ClusterAvailabilitySpace.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/preempt/ResourceUpdatingContainer.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/Node.h"
#include "job/StepVars.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"

JobStartPreemptCollection* JobStartPreemptCollection::me = nullptr;

namespace {
// Guards the making of the collection and every read of `me` through the two accessors.
std::mutex& creation_mutex() {
    static std::mutex m;
    return m;
}
}  // namespace

JobStartPreemptCollection::JobStartPreemptCollection() = default;

JobStartPreemptCollection* JobStartPreemptCollection::theInstance() {
    std::lock_guard<std::mutex> hold(creation_mutex());
    if (!me) me = new JobStartPreemptCollection;
    return me;
}

JobStartPreemptCollection* JobStartPreemptCollection::existing() {
    std::lock_guard<std::mutex> hold(creation_mutex());
    return me;
}

void JobStartPreemptCollection::forgetScheduler(Hard* scheduler) {
    JobStartPreemptCollection* c = existing();
    if (c && c->scheduler == scheduler) c->scheduler = nullptr;
}

int JobStartPreemptCollection::buildPreemptWaitList(cmStep* step) {
    position_t at = findStartingStep(step);
    if (at != startingList.end()) return buildPreemptWaitList(*at);
    step->preempt_wait_list.clear();
    step->wait_list_current = true;
    return 0;
}

int JobStartPreemptCollection::buildPreemptWaitList(StartingCMStepContainer* c) {
    c->buildPreemptWaitList(&c->step->preempt_wait_list);
    c->step->wait_list_current = true;
    return c->step->preempt_wait_list.size();
}

void StartingCMStepContainer::buildPreemptWaitList(Vector<string>* list) {
    list->clear();
    for (pending_t v : directDependencies)
        if ((*v)->step) list->insert((*v)->step->id());
}

bool lt_pp_container_p::operator()(const PreemptPendingCMStepContainer* a,
                                   const PreemptPendingCMStepContainer* b) const {
    // The whole address: two steps whose addresses share their low 32 bits stay apart.
    return std::less<const cmStep*>()(a->step, b->step);
}

bool PreemptPendingCMStepContainer::isPreemptable() const {
    return step && (step->state_code == Step::RUNNING || step->state_code == Step::PENDING);
}

JobStartPreemptCollection::pending_t JobStartPreemptCollection::findPreemptPendingStep(cmStep* step) {
    PreemptPendingCMStepContainer key(step, startingList.end(), 0);
    return preemptPendingSet.find(&key);
}

JobStartPreemptCollection::pending_t JobStartPreemptCollection::findPreemptPendingStep(
    PreemptPendingCMStepContainer* record) {
    return record ? findPreemptPendingStep(record->step) : preemptPendingSet.end();
}

JobStartPreemptCollection::pending_t JobStartPreemptCollection::getPreemptPendingCMStepContainer(cmStep* step) {
    pending_t at = findPreemptPendingStep(step);
    if (at != preemptPendingSet.end()) return at;
    return preemptPendingSet.insert(new PreemptPendingCMStepContainer(step, startingList.end(), 0)).first;
}

// ---------------------------------------------------------------------------------------------
// Victim records

bool PreemptPendingCMStepContainer::isPreempted() const {
    if (preempted) return true;
    if (!step) return false;
    switch (step->state_code) {
    case Step::PREEMPTED:
    case Step::COMPLETED:
    case Step::REMOVED:
    case Step::CANCELED:
    case Step::VACATED:
    case Step::TERMINATED: return true;
    default: return false;
    }
}

void PreemptPendingCMStepContainer::removeDirectDependency() {
    JobStartPreemptCollection* c = JobStartPreemptCollection::theInstance();
    directPreemptor = c->startingList.end();
}

namespace {
const char* stepId(cmStep* s) { return s ? s->id().c_str() : "(null)"; }
const char* preemptorId(PreemptCoordinator::position_t p) {
    JobStartPreemptCollection* c = JobStartPreemptCollection::theInstance();
    return p == c->startingList.end() || !*p ? "(none)" : stepId((*p)->step);
}
}  // namespace

void PreemptPendingCMStepContainer::removeIndirectDependency(std::list<position_t>::iterator entry) {
    dprintfx(D_ALWAYS, "BF PR: %s(p)->removeIndirectDependency(%s(s)) succeeded!\n", stepId(step),
             preemptorId(*entry));
    indirectPreemptors.erase(entry);
}

void PreemptPendingCMStepContainer::removeIndirectDependency(position_t preemptor) {
    for (auto it = indirectPreemptors.begin(); it != indirectPreemptors.end(); ++it) {
        if (*it == preemptor) {
            removeIndirectDependency(it);
            return;
        }
    }
    dprintfx(D_ALWAYS, "BF PR: %s(p)->removeIndirectDependency(%s(s)) not found\n", stepId(step),
             preemptorId(preemptor));
}

void PreemptPendingCMStepContainer::removeIndirectPreemptorDependencies(pending_t self) {
    for (position_t preemptor : indirectPreemptors) (*preemptor)->removeIndirectDependency(self);
    indirectPreemptors.clear();
}

void PreemptPendingCMStepContainer::lock_step() { Step::writeLock(step, __PRETTY_FUNCTION__, __LINE__); }

void PreemptPendingCMStepContainer::unlock_step() { Step::unLock(step, __PRETTY_FUNCTION__, __LINE__); }

void PreemptPendingCMStepContainer::preempt(const char* reason) {
    lock_step();
    if (!step) return;
    const int state = step->state_code;
    if (state == Step::STARTING || state == Step::RESUME_PENDING) {
        // It cannot be preempted before it runs: its start report preempts it.
        if (!preemptWhenStarted) JobStartPreemptCollection::theInstance()->addToBePreemptedStep(this);
        unlock_step();
        return;
    }
    if (!isPreemptable()) {
        dprintfx(D_SCHED, "BF PR: step %s state %s != R/P/MP/ST so cannot preempt.\n", step->id().c_str(),
                 step->stateName());
        unlock_step();
        return;
    }
    if (reason) {
        step->preemptingStepId = reason;
    } else {
        JobStartPreemptCollection* c = JobStartPreemptCollection::theInstance();
        const bool none = directPreemptor == c->startingList.end() || !*directPreemptor || !(*directPreemptor)->step;
        step->preemptingStepId = none ? string("") : (*directPreemptor)->step->id();
    }
    static const string requester("Gantrel");
    switch (preemptMethod) {
    case 0:
        // At support level 3 a suspended step keeps its windows: the order asks for that.
        if (GnConfig::this_cluster && GnConfig::this_cluster->preemption_support == 3) step->preempt_method = 0;
        step->preempt_nohold();
        break;
    case 1: step->terminate(requester, cmStep::VACATE); break;
    case 2: step->terminate(requester, cmStep::REMOVE); break;
    case 3: step->terminate(requester, cmStep::VACATE_SYSTEM_HOLD); break;
    case 4: step->terminate(requester, cmStep::VACATE_USER_HOLD); break;
    default: break;
    }
    dprintfx(D_SCHED, "BF PR: step preempted %s with state = %s\n", step->id().c_str(), step->stateName());
    unlock_step();
}

void PreemptPendingCMStepContainer::print() {
    dprintfx(D_SCHED, "BF PR:     %s in state %s\n", stepId(step), step ? step->stateName() : "(null)");
    dprintfx(D_SCHED, "BF PR:        Direct preemptor step:   %s\n", preemptorId(directPreemptor));
    dprintfx(D_SCHED, "BF PR:        Indirect preemptor list:\n");
    for (position_t p : indirectPreemptors)
        dprintfx(D_SCHED, "BF PR:         - indirect preemptor step = %s\n", preemptorId(p));
}

// ---------------------------------------------------------------------------------------------
// Waiting preemptors

StartingCMStepContainer::StartingCMStepContainer(cmStep* s)
    : step(s),
      method(s && s->state_code == Step::PREEMPTED ? PreemptResourcesTracker::SUSPEND
                                                   : PreemptResourcesTracker::TERMINATE),
      creationTime(time(nullptr)) {}

int StartingCMStepContainer::isIndependentDirectly() {
    if (step && step->job_type == Step::TORUS_JOB && step->partitions_to_free.size() > 0 &&
        !step->interferingPartitionsAreFree())
        return 0;
    for (pending_t v : directDependencies)
        if (!(*v)->isPreempted()) return 0;
    return 1;
}

int StartingCMStepContainer::isIndependentIndirectly() {
    for (pending_t v : indirectDependencies)
        if (!(*v)->isPreempted()) return 0;
    return 1;
}

int StartingCMStepContainer::isIndependent() {
    if (!step || (step->state_code != Step::IDLE && step->state_code != Step::PREEMPTED)) return 0;
    StepVars* vars = step->stepVars();
    if (vars && vars->isSet(StepVars::SCALE_ACROSS)) {
        // The main cluster decides when a scale-across step starts: its start order sets the
        // flag; the victims play no part.
        bool ordered = false;
        gn_lock_write(step->_scale_across_lock, __PRETTY_FUNCTION__, "_scale_across_lock");
        if (step->_scale_across_step_data) ordered = step->_scale_across_step_data->_start_ordered;
        gn_lock_release(step->_scale_across_lock, __PRETTY_FUNCTION__, "_scale_across_lock");
        dprintfx(D_SCHED, "SA: step %s is %sindependent.\n", step->id().c_str(), ordered ? "" : "not ");
        return ordered ? 1 : 0;
    }
    return isIndependentDirectly() && isIndependentIndirectly();
}

void StartingCMStepContainer::removeIndirectDependency(pending_t victim) {
    for (auto it = indirectDependencies.begin(); it != indirectDependencies.end(); ++it) {
        if (*it == victim) {
            dprintfx(D_ALWAYS, "BF PR: %s(s)->removeIndirectDependency(%s(p)) succeeded!\n", stepId(step),
                     stepId((*victim)->step));
            indirectDependencies.erase(it);
            return;
        }
    }
    dprintfx(D_ALWAYS, "BF PR: %s(s)->removeIndirectDependency(%s(p)) did not find it!\n", stepId(step),
             stepId((*victim)->step));
}

void StartingCMStepContainer::removePreemptSuccessDirectDependencies() {
    JobStartPreemptCollection* c = JobStartPreemptCollection::theInstance();
    for (auto it = directDependencies.begin(); it != directDependencies.end();) {
        auto next = std::next(it);
        PreemptPendingCMStepContainer* v = **it;
        if (v->isPreempted()) {
            dprintfx(D_SCHED, "BF PR:   removing direct preempt dependency %s\n", stepId(v->step));
            v->removeIndirectPreemptorDependencies(*it);
            c->preemptPendingSet.erase(*it);
            directDependencies.erase(it);
            delete v;
        }
        it = next;
    }
}

void StartingCMStepContainer::removeAllDependencies(position_t self) {
    removePreemptSuccessDirectDependencies();
    for (pending_t v : directDependencies) (*v)->removeDirectDependency();
    for (pending_t v : indirectDependencies) (*v)->removeIndirectDependency(self);
    directDependencies.clear();
    indirectDependencies.clear();
}

void StartingCMStepContainer::lock_step(cmStep* locked) {
    if (step && step == locked) return;
    Step::writeLock(step, __PRETTY_FUNCTION__, __LINE__);
}

void StartingCMStepContainer::unlock_step(cmStep* locked) {
    if (step && step == locked) return;
    Step::unLock(step, __PRETTY_FUNCTION__, __LINE__);
}

void StartingCMStepContainer::lock_p_steps(cmStep* locked) {
    for (pending_t v : directDependencies) {
        cmStep* s = (*v)->step;
        if (s && s == locked) continue;
        (*v)->lock_step();
    }
}

void StartingCMStepContainer::unlock_p_steps(cmStep* locked) {
    for (pending_t v : directDependencies) {
        cmStep* s = (*v)->step;
        if (s && s == locked) continue;
        (*v)->unlock_step();
    }
}

void StartingCMStepContainer::print() {
    if (!dprintf_flag_is_set(D_FULLDEBUG | D_SCHED)) return;
    dprintfx(D_SCHED, "BF PR: starting step %s in %s\n", stepId(step), step ? step->stateName() : "(null)");
    dprintfx(D_SCHED, "BF PR:   direct dep list:\n");
    for (pending_t v : directDependencies) (*v)->print();
    dprintfx(D_SCHED, "BF PR:   indirect dep list:\n");
    for (pending_t v : indirectDependencies) (*v)->print();
}

// ---------------------------------------------------------------------------------------------
// The collection's lists

JobStartPreemptCollection::position_t JobStartPreemptCollection::findStartingStep(cmStep* step) {
    for (auto it = startingList.begin(); it != startingList.end(); ++it)
        if ((*it)->step == step) return it;
    return startingList.end();
}

JobStartPreemptCollection::position_t JobStartPreemptCollection::findStartingStep(StartingCMStepContainer* c) {
    return c ? findStartingStep(c->step) : startingList.end();
}

JobStartPreemptCollection::position_t JobStartPreemptCollection::insertStartingCMStepContainer(
    StartingCMStepContainer* c) {
    const position_t at = startingList.insert(startingList.end(), c);
    // The pass under way sees the preemptor hold what it needs from V0 to its expected end.
    ClusterAvailabilityVSpace* space = cmShared::thecm ? cmShared::thecm->currentClusterAvailabilityVSpace() : nullptr;
    if (space && c && c->step && c->step->state_code != Step::REMOVE_PENDING) {
        const long start = virtual_spaces().timeOf(0);
        auto* container = new ResourceUpdatingStartingCMStepContainer(c, start, c->step->expectedEndTime(start));
        container->method = PreemptResourcesTracker::TERMINATE;
        space->addResourceContainer(container);
    }
    return at;
}

void JobStartPreemptCollection::removeStartingCMStep(StartingCMStepContainer* c, position_t position) {
    if (!c) return;
    // Its timeline container refers to the record: it leaves the pass's space first.
    if (ClusterAvailabilityVSpace* space =
            cmShared::thecm ? cmShared::thecm->currentClusterAvailabilityVSpace() : nullptr) {
        const int i = space->findStartingCMStepContainer(c->step);
        if (i < 0) {
            dprintfx(D_ALWAYS, "ERROR: removeStartingCMStep() did not find %s in CAS\n", stepId(c->step));
        } else {
            space->removeResourceContainer(i);
            dprintfx(D_FULLDEBUG, "BF PR: %s (s) removed from CAS\n", stepId(c->step));
        }
    }
    if (cmStep* step = c->step) {
        step->start_pending = 0;
        step->preempt_wait_list.clear();
        step->wait_list_current = true;
    }
    if (position != startingList.end()) {
        c->removeAllDependencies(position);
        startingList.erase(position);
    }
    delete c;
}

void JobStartPreemptCollection::removeStartingCMStep(StartingCMStepContainer* c) {
    if (!c) return;
    // Only the record itself may be unlinked: another record of the same step keeps its place.
    position_t at = findStartingStep(c);
    if (at != startingList.end() && *at != c) {
        at = startingList.end();
        for (auto it = startingList.begin(); it != startingList.end(); ++it)
            if (*it == c) at = it;
    }
    removeStartingCMStep(c, at);
}

JobStartPreemptCollection::to_be_preempted_t JobStartPreemptCollection::findToBePreemptedStep(cmStep* step) {
    for (auto it = toBePreemptedList.begin(); it != toBePreemptedList.end(); ++it)
        if ((*it)->step == step) return it;
    return toBePreemptedList.end();
}

JobStartPreemptCollection::to_be_preempted_t JobStartPreemptCollection::findToBePreemptedStep(
    PreemptPendingCMStepContainer* record) {
    return record ? findToBePreemptedStep(record->step) : toBePreemptedList.end();
}

void JobStartPreemptCollection::addToBePreemptedStep(PreemptPendingCMStepContainer* record) {
    if (!record) return;
    if (findToBePreemptedStep(record) != toBePreemptedList.end()) {
        dprintfx(D_ALWAYS, "BF PR: ERROR tried adding duplicate step %s to to-be-preempted list\n",
                 stepId(record->step));
        return;
    }
    toBePreemptedList.push_back(record);
    record->preemptWhenStarted = true;
    dprintfx(D_FULLDEBUG, "BF PR: add step %s to the to-be-preempted list\n", stepId(record->step));
}

void JobStartPreemptCollection::removeToBePreemptedStep(PreemptPendingCMStepContainer* record) {
    if (!record) return;
    const int before = static_cast<int>(toBePreemptedList.size());
    to_be_preempted_t at = findToBePreemptedStep(record);
    const bool found = at != toBePreemptedList.end();
    if (found) toBePreemptedList.erase(at);
    dprintfx(D_FULLDEBUG, "BF PR: removeToBePreemptedStep(%s) %sfound on toBePreempted list; list size - old=%d, new=%d\n",
             stepId(record->step), found ? "" : "not ", before, static_cast<int>(toBePreemptedList.size()));
}

void JobStartPreemptCollection::print() {
    dprintfx(D_SCHED, "BF PR: StartingSet: \n");
    for (StartingCMStepContainer* c : startingList) c->print();
    dprintfx(D_SCHED, "BF PR: PreemptPendingSet: \n");
    for (PreemptPendingCMStepContainer* v : preemptPendingSet) v->print();
}

void JobStartPreemptCollection::preemptStartingCMStep(StartingCMStepContainer* c) {
    if (!c) return;
    cmStep* step = c->step;
    dprintfx(D_SCHED, "BF PR: PREEMPT_STARTING_CMSTEP(%s)\n", stepId(step));
    const int state = step ? step->state_code : -1;
    if (state == Step::RUNNING || state == Step::PENDING || state == Step::STARTING || state == Step::RESUME_PENDING) {
        PreemptPendingCMStepContainer* r = *getPreemptPendingCMStepContainer(step);
        // A step running on windows taken from preempted steps is vacated rather than suspended.
        if (step->takes_over_windows && r->preemptMethod == 0) r->preemptMethod = 1;
        r->preempt(nullptr);
    } else if (state != Step::IDLE && state != Step::PREEMPTED) {
        dprintfx(D_SCHED, "BF PR: Cannot preempt starting step %s (s) in %s != R/P/ST/I/E\n", stepId(step),
                 step ? step->stateName() : "(null)");
    }
    removeStartingCMStep(c);
}

// ---------------------------------------------------------------------------------------------
// Window hand-over

namespace {

// Calls fn(machine, usage, switch adapter, windows) for each machine of each node of the step,
// each of its usages not over IP and each ready switch adapter the usage takes on the machine.
template <class F>
void forEachWindowUse(cmStep* s, F fn) {
    UiLink<Node>* nc = nullptr;
    while (Node* n = s->nodes().next(nc)) {
        Node::machine_cursor_t mc = nullptr;
        while (Node::MachineList::AttributedAssociation* a = n->machines()._list.next(mc)) {
            cmMachine* m = dynamic_cast<cmMachine*>(a->object);
            if (!m) continue;
            const int tasks = (a->attribute ? a->attribute->count() : 0) * n->initiatorCount(0);
            UiLink<GnNetworkUsage>* uc = nullptr;
            while (GnNetworkUsage* u = s->networkUsages._list.next(uc)) {
                if (u->ipMode == 1 || u->networkId == GnNetworkUsage::ANY_NETWORK) continue;
                const int windows = tasks * u->instancesPerTask * u->windowsPerInstance;
                forEachChosenAdapter(m->adapterList(), *u, [&](GnAdapter* ad) {
                    GnSwitchAdapter* sw = windowAdapter(ad);
                    if (sw && sw->isReady()) fn(m, u, sw, windows);
                });
            }
        }
    }
}

typedef std::vector<GnSwitchAdapter*> Touched;

void touch(Touched& touched, GnSwitchAdapter* sw) {
    for (GnSwitchAdapter* t : touched)
        if (t == sw) return;
    touched.push_back(sw);
}

// The windows of x pass to the preemptor p: each adapter records what p uses of them as far as
// p still needs windows there, and the need drops by all of them.
void giveWindows(cmStep* p, cmStep* x, Touched& touched) {
    forEachWindowUse(x, [&](cmMachine*, GnNetworkUsage* u, GnSwitchAdapter* sw, int free) {
        GnWindowIds& w = sw->windowIds();
        const int need = w.pendingWindowNeed;
        int use = 0;
        if (need > 0) {
            use = free < need ? free : need;
            w.setPreemptingStepUsedPreemptedWindow(p->id(), x->id(), use);
        }
        w.pendingWindowNeed -= free;
        touch(touched, sw);
        if (u->networkId == 0)
            dprintfx(D_ADAPTER,
                     "Record Preemption:: Step %s free %d window count on network %s, Preemptor %s used %d from it.\n",
                     x->id().c_str(), free, sw->adapterName().c_str(), p->id().c_str(), use);
        else
            dprintfx(D_ADAPTER,
                     "Record Preemption:: Step %s free %d window count on network %s,Preemptor %s used %d from it.\n",
                     x->id().c_str(), free, sw->adapterName().c_str(), p->id().c_str(), use);
    });
}

bool isAdptPmpt() { return GnConfig::this_cluster && GnConfig::this_cluster->isAdptPmpt(); }

}  // namespace

void JobStartPreemptCollection::recordPreemptionWindowInfo(cmStep* p, std::vector<cmStep*>& donors, bool waiting) {
    static const char* const fn =
        "void JobStartPreemptCollection::recordPreemptionWindowInfo(cmStep*, std::vector<cmStep*>&, bool)";
    if (!p || p->job_type == Step::TORUS_JOB) return;
    std::list<pending_t> none;
    std::list<pending_t>* direct = &none;
    if (waiting) {
        position_t at = findStartingStep(p);
        if (at == startingList.end()) return;
        direct = &(*at)->directDependencies;
    }
    if (!direct->empty() || !donors.empty()) {
        Touched touched;
        forEachWindowUse(p, [&](cmMachine*, GnNetworkUsage*, GnSwitchAdapter* sw, int n) {
            sw->windowIds().pendingWindowNeed += n;
            touch(touched, sw);
            dprintfx(D_ADAPTER, "Record Preemption:: Preemptor Step %s, need %d window count on Network %s.\n",
                     p->id().c_str(), n, sw->adapterName().c_str());
        });
        std::vector<cmStep*> carried;
        for (pending_t v : *direct) {
            cmStep* q = (*v)->step;
            if (!q || !usesWindows(q)) continue;
            const bool suspended = (*v)->getPreemptMethod() == PreemptPendingCMStepContainer::SUSPEND;
            if (!suspended) {
                q->release_windows = false;
                // Only a victim itself running on borrowed windows hands them on.
                if (!q->takes_over_windows) continue;
                carried.push_back(q);
            } else if (!isAdptPmpt()) {
                continue;
            }
            p->takes_over_windows = true;
            if (suspended) {
                p->preemptedStepIds.insert(q->id());
                dprintfx(D_ADAPTER, "Record Preemption:: Step %s window count used by %s.\n", q->id().c_str(),
                         p->id().c_str());
            }
            giveWindows(p, q, touched);
        }
        for (cmStep* w : donors) {
            if (!w || !usesWindows(w)) continue;
            p->takes_over_windows = true;
            p->preemptedStepIds.insert(w->id());
            dprintfx(D_ADAPTER, "Record Preemption:: Step %s window count used by %s.\n", w->id().c_str(),
                     p->id().c_str());
            w->preemptingStepId = p->id();
            giveWindows(p, w, touched);
        }
        for (GnSwitchAdapter* sw : touched) {
            GnWindowIds& w = sw->windowIds();
            // What the victims and donors free beyond the need becomes free preempted windows.
            if (w.pendingWindowNeed < 0) w.freePreemptedWindowCount -= w.pendingWindowNeed;
            w.pendingWindowNeed = 0;
            if (dprintf_flag_is_set(D_ADAPTER)) {
                string info;
                w.printInfo(info);
                dprintfx(D_ADAPTER, "Network %s window information.\n", sw->adapterName().c_str());
                dprintfx(D_ADAPTER, "%s\n", info.c_str());
            }
        }
        for (cmStep* q : carried) {
            q->release_windows = true;
            UiLink<Node>* nc = nullptr;
            while (Node* n = q->nodes().next(nc)) {
                Node::machine_cursor_t mc = nullptr;
                while (Node::MachineList::AttributedAssociation* a = n->machines()._list.next(mc)) {
                    cmMachine* m = dynamic_cast<cmMachine*>(a->object);
                    if (!m) continue;
                    q->releaseNetwork(m, (a->attribute ? a->attribute->count() : 0) * n->initiatorCount(0), true);
                }
            }
            q->takes_over_windows = false;
            q->release_windows = false;
            for (int i = 0; i < q->preemptedStepIds.size(); ++i) {
                string key = q->preemptedStepIds[i];
                cmStep* f = cmShared::thecm ? cmShared::thecm->global_steppath.find_r(&key) : nullptr;
                if (!f) continue;
                f->preemptingStepId = p->id();
                f->rel_ref(fn);
            }
            for (int i = 0; i < q->preemptedStepIds.size(); ++i) p->preemptedStepIds.insert(q->preemptedStepIds[i]);
            q->preemptedStepIds.clear();
        }
    }
    if (dprintf_flag_is_set(D_ADAPTER)) {
        string text;
        text += "Step ";
        text += p->id();
        text += " using follow steps window count\n";
        for (int i = 0; i < p->preemptedStepIds.size(); ++i) {
            text += p->preemptedStepIds[i];
            text += "\n";
        }
        dprintfx(D_ADAPTER, "%s", text.c_str());
    }
}

void JobStartPreemptCollection::recordPreemptedResumeByPreemption(cmStep* p, std::vector<cmStep*>& donors,
                                                                  bool waiting) {
    static const char* const fn =
        "void JobStartPreemptCollection::recordPreemptedResumeByPreemption(cmStep*, std::vector<cmStep*>&, bool)";
    if (!p || p->job_type == Step::TORUS_JOB || p->state_code != Step::PREEMPTED) return;
    std::list<pending_t> none;
    std::list<pending_t>* direct = &none;
    if (waiting) {
        position_t at = findStartingStep(p);
        if (at == startingList.end()) return;
        direct = &(*at)->directDependencies;
    }
    if (direct->empty() && donors.empty()) return;
    // The donors are not resumed now: their windows go back to the free preempted windows.
    for (cmStep* w : donors)
        if (w) w->emptyPreemptedStep();
    for (pending_t v : *direct) {
        cmStep* q = (*v)->step;
        if (!q || !usesWindows(q)) continue;
        if ((*v)->getPreemptMethod() == PreemptPendingCMStepContainer::TERMINATE) {
            q->release_windows = false;
            continue;
        }
        if (!isAdptPmpt()) continue;
        forEachWindowUse(q, [&](cmMachine* m, GnNetworkUsage*, GnSwitchAdapter* sw, int n) {
            sw->windowIds().freePreemptedWindowCount += n;
            dprintfx(D_ADAPTER, "%s: Step %s, increase %d window count on network %s machine %s\n", fn,
                     q->id().c_str(), n, sw->adapterName().c_str(), m->name().c_str());
        });
    }
}
