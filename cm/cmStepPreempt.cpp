// cmStep: preemption rules between steps, the windows of preempted steps, their recovery after a
// restart, and the step's network usages.

#include <strings.h>

#include <algorithm>
#include <vector>

#include "cm/ClassRec.h"
#include "cm/PreemptRules.h"
#include "cm/PreemptWindows.h"
#include "cm/Scheduler.h"
#include "cm/cm.h"
#include "cm/cmMachine.h"
#include "cm/cmStep.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/AdapterReq.h"
#include "job/Node.h"

namespace {

// The PREEMPT_CLASS rule of the step's class record as the rule walk reads it: the record's
// parallel lists of names and records with each entry's method and extent.
PreemptClassView preemptClassOf(const cmStep* s) {
    PreemptClassView v;
    v.record = s->class_rec;
    const PreemptClassRec* r = s->class_rec ? s->class_rec->preempt_class : nullptr;
    // No rule, or one without classes, gives a view that has the class record but no entries.
    if (!r || r->classes.count == 0) return v;
    // Walked by links: an "allclasses" entry stores a null record, which would end a walk by next().
    UiLink<ClassRec>* cl = r->classes.listFirst;
    // The name list leads the walk, and the other lists are matched to it by position. With three
    // names and two methods, the third entry keeps the default method of PreemptRuleEntry.
    int i = 0;
    for (UiLink<string>* nl = r->class_names.listFirst; nl; nl = nl->next, ++i) {
        PreemptRuleEntry e;
        if (nl->elem) e.class_name = *nl->elem;
        e.record = cl ? cl->elem : nullptr;
        if (cl) cl = cl->next;
        if (i < r->methods.size()) e.method = r->methods[i];
        if (i < r->types.size()) e.extent = r->types[i];
        v.entries.push_back(e);
    }
    return v;
}

// Whether the backfill scheduler is the process's scheduler.
bool backfillScheduling() { return Scheduler::backfillRunning(); }

// What the window walks read of the central manager's machines and step tree.
struct cmWindowSite {
    typedef cmMachine Machine;

    // Gives one entry per pairing of node and machine, so a machine that serves two nodes of the
    // step appears twice.
    std::vector<WindowPlacement<cmMachine>> placements(cmStep* s) {
        std::vector<WindowPlacement<cmMachine>> out;
        int k = 0;
        UiLink<Node>* nc = nullptr;
        while (Node* n = s->nodes().next(nc)) {
            Node::machine_cursor_t mc = nullptr;
            while (Node::MachineList::AttributedAssociation* a = n->machines()._list.next(mc)) {
                cmMachine* m = dynamic_cast<cmMachine*>(a->object);
                if (!m) continue;
                WindowPlacement<cmMachine> pl;
                pl.node = k;
                pl.machine = m;
                // Instances on the machine times initiators per instance: a count of 2 with 4
                // initiators makes 8 tasks. A pairing without an attribute counts 0 tasks.
                pl.tasks = (a->attribute ? a->attribute->count() : 0) * n->initiatorCount(0);
                out.push_back(pl);
            }
            // Advances for nodes without machines too, so the number stays the node's position in
            // the step.
            ++k;
        }
        return out;
    }
    const string& machineName(cmMachine* m) { return m->name(); }
    UiList<GnAdapter>& adapters(cmMachine* m) { return m->adapterList(); }
    bool adaptersReported(cmMachine* m) { return (m->cm_flags & cmMachine::STARTD_REPORTED) != 0; }
    void lockMachine(cmMachine* m, const char* caller) { m->writeLockMachine(caller); }
    void unlockMachine(cmMachine* m, const char* caller) { m->releaseMachine(caller); }
    // PreemptResourcesTracker::lockMachinesOf(step, none, false) and unlockMachinesOf(step): each
    // machine of the step once, in node order (the tracker's table of locked machines is filled by
    // the preemption work).
    std::vector<cmMachine*> machinesOf(cmStep* s) {
        std::vector<cmMachine*> out;
        // Placements on A, B, A give A, B; without this a machine shared by two nodes would be
        // locked and released twice.
        for (const auto& pl : placements(s))
            if (std::find(out.begin(), out.end(), pl.machine) == out.end()) out.push_back(pl.machine);
        return out;
    }
    void lockMachinesOf(cmStep* s) {
        for (cmMachine* m : machinesOf(s)) m->writeLockMachine("PreemptResourcesTracker::lockMachinesOf");
    }
    // The machines are worked out afresh here, so the step's placements must not change between
    // locking and unlocking, or the two calls would cover different machines.
    void unlockMachinesOf(cmStep* s) {
        for (cmMachine* m : machinesOf(s)) m->releaseMachine("PreemptResourcesTracker::unlockMachinesOf");
    }
    void addRecoveryStep(cmMachine* m, cmStep* s) {
        // The list entry gets a reference of its own, taken before the step is put on the list.
        s->get_ref(nullptr);
        m->preemption_recovery_steps_list.insert_last(s);
    }
    cmStep* findStep(const string& id) {
        // The lookup takes a pointer to a modifiable string, hence the copy of the const id.
        string key = id;
        return cm::thecm ? cm::thecm->global_steppath.find_r(&key) : nullptr;
    }
    int preemptionSupport() { return GnConfig::this_cluster ? GnConfig::this_cluster->preemption_support : 0; }
};

}  // namespace

// ----- rules

bool cmStep::canPreempt() { return canPreemptWith(this, preemptClassOf); }

int cmStep::getPreemptRuleForSingleStep(cmStep* victim, int& extent, int& method) {
    return preemptRuleForSingleStep(this, victim, extent, method, preemptClassOf);
}

int cmStep::getPreemptRuleForStep(cmStep* victim, int& extent, int& method) {
    return preemptRuleForStep(this, victim, extent, method, preemptClassOf);
}

int cmStep::getPreemptRuleForStep(cmStep* victim, int& extent) {
    // Only the extent goes back to the caller; the method found is dropped.
    int method = PREEMPT_SUSPEND;
    return getPreemptRuleForStep(victim, extent, method);
}

// Asks for the rule's result alone and discards both extent and method.
int cmStep::canPreemptStep(cmStep* victim) {
    int extent = PREEMPT_EXTENT_ENOUGH, method = PREEMPT_SUSPEND;
    return getPreemptRuleForStep(victim, extent, method);
}

// Coscheduled steps stand or fall together: one member with preemptable 0 makes the answer false
// for the whole group, whatever this step's own flag says.
bool cmStep::isStepPreemptable() {
    if (!isCoscheduled(this)) return preemptable != 0;
    for (cmStep* s : coscheduledSteps(this))
        if (s->preemptable == 0) return false;
    return true;
}

// ----- network usages

Vector<GnNetworkUsage*>& cmStep::buildNetworkUsage(cmStep* step, Vector<GnNetworkUsage*>& out,
                                                   unsigned long long netId) {
    string text;
    // Without adapter requirements only a parallel step gets a usage, a single default one in IP
    // mode with no windows; for other job types the vector stays untouched.
    if (step->adapterReqCount() == 0) {
        if (step->job_type != Step::PARALLEL) return out;
        GnNetworkUsage* u = new GnNetworkUsage;
        u->networkType = 1;
        u->ipMode = 1;
        u->protocol = "mpi";
        u->windowsPerInstance = 0;
        u->instancesPerTask = 1;
        u->index = 0;
        out.insert(u);
        dprintfx(D_FULLDEBUG, "Step %s no adapter requirement. Build network usage, %s\n", step->id().c_str(),
                 u->to_string(text).c_str());
        return out;
    }
    int i = 0;
    UiLink<AdapterReq>* c = nullptr;
    while (AdapterReq* r = step->adapterReqs().next(c)) {
        const char* name = r->name.c_str();
        // These defaults hold for every adapter name not matched below. The "ib" prefix counts
        // only in names longer than three characters, so "ib0" keeps any network and type 1, while
        // "ib01" gets the caller's network and type 0.
        uint64_t id = GnNetworkUsage::ANY_NETWORK;
        int type = 1;
        if (strcasecmp(name, "sn_all") == 0) {
            id = 0;
            type = 0;
        } else if (strcasecmp(name, "sn_single") == 0) {
            id = netId;
            type = 0;
        } else if (strcasecmp(name, "multilink") == 0 || strcasecmp(name, "ml0") == 0) {
            type = 2;
        } else if (r->name.length() > 3 && strncasecmp(name, "ib", 2) == 0) {
            id = netId;
            type = 0;
        }
        // Mode 0 means IP, which needs no window; every other mode asks for one window per
        // instance.
        int ip = r->mode == 0 ? 1 : 0;
        GnNetworkUsage* u =
            new GnNetworkUsage(id, type, r->protocol, ip, r->instances, ip != 1 ? 1 : 0, 0, r->usage == 2, i++);
        out.insert(u);
        // Emptied so that each log line starts without the text of the usage before.
        text = "";
        dprintfx(D_FULLDEBUG, "Step %s has adapter requirement. Build network usage, %s\n", step->id().c_str(),
                 u->to_string(text).c_str());
    }
    return out;
}

void cmStep::releaseNetwork(cmMachine* m, int tasks, bool exclusive_release) {
    cmWindowSite site;
    // Tells the release that the step comes from preemption, by its previous state or because its
    // resources were already released. This matters only under the backfill scheduler.
    bool atPreemption = backfillScheduling() && (previous_state == PREEMPTED || preempted_resources_released);
    releaseStepNetwork(this, site.machineName(m), site.adapters(m), tasks, exclusive_release, atPreemption);
}

// ----- windows and restart gates

bool cmStep::preemptedStepStartable() {
    cmWindowSite site;
    // The leading colons pick the free function; without them the name would find this member,
    // which takes no arguments.
    return ::preemptedStepStartable(site, this);
}

// The group starts as a whole, so the first member that cannot start settles the answer.
bool cmStep::coscheduleStepStartable() {
    for (cmStep* s : coscheduledSteps(this))
        if (!s->preemptedStepStartable()) return false;
    return true;
}

// This walk and the two after it cover the same step and site and differ only in the action
// passed.
void cmStep::preemptedStepStarted() {
    cmWindowSite site;
    windowWalk(site, this, WINDOWS_TAKE);
}

void cmStep::emptyPreemptedStep() {
    cmWindowSite site;
    windowWalk(site, this, WINDOWS_GIVE);
}

void cmStep::userSuspendStep() {
    cmWindowSite site;
    windowWalk(site, this, WINDOWS_USER_SUSPEND);
}

void cmStep::preemptedStepStartOnCoscheduleStep() {
    // Members that already hold their real resources are left out, so their windows are not taken
    // a second time.
    for (cmStep* s : coscheduledSteps(this))
        if (s->state_code == PREEMPTED && !realResourcesHeld(s)) s->preemptedStepStarted();
}

void cmStep::emptyPreemptedStepOnCoscheduleStep() {
    // Same filter as for the start, so a member that holds its real resources keeps its windows.
    for (cmStep* s : coscheduledSteps(this))
        if (s->state_code == PREEMPTED && !realResourcesHeld(s)) s->emptyPreemptedStep();
}

void cmStep::turnOnTryPreemptionOnCoscheduleStep() {
    for (cmStep* s : coscheduledSteps(this))
        if (s->state_code == PREEMPTED) s->try_preemption = true;
}

// Reaches only members that are PREEMPTED at the time of the call; a member in another state keeps
// its flag as it is.
void cmStep::turnOffTryPreemptionOnCoscheduleStep() {
    for (cmStep* s : coscheduledSteps(this))
        if (s->state_code == PREEMPTED) s->try_preemption = false;
}

void cmStep::removeStartingPreemptingStep(cmStep* newPreemptor) {
    cmWindowSite site;
    ::removeStartingPreemptingStep(site, this, newPreemptor);
}

// ----- recovery

void cmStep::recoveryStepWindowResources() {
    cmWindowSite site;
    // The null machine names no single machine; the variant below passes one to the same recovery.
    recoverStepWindows(site, this, nullptr);
}

void cmStep::recoveryStepWindowResourcesOnMachine(cmMachine* m) {
    cmWindowSite site;
    recoverStepWindows(site, this, m);
}

// Makes the check, local to these sources, available to callers elsewhere.
bool cmStep::backfillRuns() { return backfillScheduling(); }
