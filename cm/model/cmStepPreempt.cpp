// cmStep: preemption rules between steps, the windows of preempted steps, their recovery after a
// restart, the step's network usages, and its preemption, hold and termination with the
// preemption log.

#include <strings.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/model/GroupRec.h"
#include "cm/model/PreemptRules.h"
#include "cm/model/PreemptWindows.h"
#include "cm/model/UserRec.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/AdapterReq.h"
#include "job/GnResourceReq.h"
#include "job/Node.h"
#include "job/NodeMachineUsage.h"
#include "job/Task.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "thread/Clock.h"

namespace {

// The PREEMPT_CLASS rule of the step's class record as the rule walk reads it: the record's
// parallel lists of names and records with each entry's method and extent.
PreemptClassView preemptClassOf(const cmStep* s) {
    // A step without a class record, or whose record has no rule or an empty rule, yields a view
    // with no entries; the record pointer is filled in before that return, so the rule walk can
    // still see which class the step has.
    PreemptClassView v;
    v.record = s->class_rec;
    const PreemptClassRec* r = s->class_rec ? s->class_rec->preempt_class : nullptr;
    if (!r || r->classes.count == 0) return v;
    // Walked by links: an "allclasses" entry stores a null record, which would end a walk by next().
    UiLink<ClassRec>* cl = r->classes.listFirst;
    int i = 0;
    // The list of names sets the number of entries. The records advance in step with it, and the
    // index advances with every name, so entry i always joins name i, record i, method i and
    // extent i. Where a parallel list is shorter, the entry keeps its default for that field.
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
bool backfillScheduling() { return cmShared::thecm && cmShared::thecm->backfillRunning(); }

// What the window walks read of the central manager's machines and step tree.
struct cmWindowSite {
    typedef cmMachine Machine;

    // Lists one placement for each pairing of a node with a machine, so a machine that serves two
    // nodes appears twice. The node number counts the step's nodes from 0 and advances even for a
    // node without machines, which keeps it equal to the node's position in the list.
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
                // Tasks are the instances of the node on this machine times the initiators of one
                // instance: 2 instances of 3 initiators give 6. An association without a usage
                // attribute counts as 0 tasks but is still listed.
                pl.tasks = (a->attribute ? a->attribute->count() : 0) * n->initiatorCount(0);
                out.push_back(pl);
            }
            ++k;
        }
        return out;
    }
    const string& machineName(cmMachine* m) { return m->name(); }
    UiList<GnAdapter>& adapters(cmMachine* m) { return m->adapterList(); }
    bool adaptersReported(cmMachine* m) { return (m->cm_flags & cmMachine::STARTD_REPORTED) != 0; }
    void lockMachine(cmMachine* m, const char* caller) { m->writeLockMachine(caller); }
    void unlockMachine(cmMachine* m, const char* caller) { m->releaseMachine(caller); }
    // The preemption tracker's locks of all machines of the step: each machine once, in node
    // order.
    void lockMachinesOf(cmStep* s) {
        // Locking needs a live central manager, so its absence is asserted here, whereas findStep
        // returns null and backfillScheduling returns false in that case.
        GN_ASSERT(cmShared::thecm != nullptr);
        cmShared::thecm->lockMachinesOf(s);
    }
    void unlockMachinesOf(cmStep* s) {
        GN_ASSERT(cmShared::thecm != nullptr);
        cmShared::thecm->unlockMachinesOf(s);
    }
    void addRecoveryStep(cmMachine* m, cmStep* s) {
        // The reference is taken before the step enters the machine's list, so the entry never
        // stands there without one.
        s->get_ref(nullptr);
        m->preemption_recovery_steps_list.insert_last(s);
    }
    cmStep* findStep(const string& id) {
        string key = id;
        return cmShared::thecm ? cmShared::thecm->global_steppath.find_r(&key) : nullptr;
    }
    int preemptionSupport() { return GnConfig::this_cluster ? GnConfig::this_cluster->preemption_support : 0; }
};

}  // namespace

// ----- rules

bool cmStep::canPreempt() { return canPreemptWith(this, preemptClassOf); }

// This step is the preemptor and the argument the victim. The shared rule walk gets preemptClassOf
// as its reader, so it sees the class rule only through the view built there; extent and method
// are handed through by reference.
int cmStep::getPreemptRuleForSingleStep(cmStep* victim, int& extent, int& method) {
    return preemptRuleForSingleStep(this, victim, extent, method, preemptClassOf);
}

int cmStep::getPreemptRuleForStep(cmStep* victim, int& extent, int& method) {
    return preemptRuleForStep(this, victim, extent, method, preemptClassOf);
}

// For callers that need the extent but not the method; the method found is dropped with the local.
int cmStep::getPreemptRuleForStep(cmStep* victim, int& extent) {
    int method = PREEMPT_SUSPEND;
    return getPreemptRuleForStep(victim, extent, method);
}

// Returns the rule result itself, not a bool, and discards extent and method.
int cmStep::canPreemptStep(cmStep* victim) {
    int extent = PREEMPT_EXTENT_ENOUGH, method = PREEMPT_SUSPEND;
    return getPreemptRuleForStep(victim, extent, method);
}

// Coscheduled steps stand or fall together: with three steps of which one has preemptable 0, the
// answer is false for whichever of them is asked.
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
    // Without adapter requirements only a parallel step gets a usage, a single default one for
    // protocol mpi in IP mode with no windows. Any other step leaves the vector as it came. Usages
    // are appended, never cleared first, and each is a new heap object that is reachable
    // afterwards only through the vector.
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
        // The default for a name that matches none of the cases below: any network, type 1. The
        // comparisons ignore case, and the netId argument matters only to the cases that name one
        // network.
        uint64_t id = GnNetworkUsage::ANY_NETWORK;
        int type = 1;
        if (strcasecmp(name, "sn_all") == 0) {
            id = 0;
            type = 0;
        } else if (strcasecmp(name, "sn_single") == 0) {
            id = netId;
            type = 0;
        } else if (strcasecmp(name, "multilink") == 0 || strcasecmp(name, "ml0") == 0) {
            // Only the type changes here; the id stays ANY_NETWORK.
            type = 2;
        } else if (r->name.length() > 3 && strncasecmp(name, "ib", 2) == 0) {
            // The name needs at least four characters to get here: "ib01" takes netId and type 0,
            // while "ib0" keeps the default id and type.
            id = netId;
            type = 0;
        }
        // Mode 0 means IP, and the usage is then built with 0 in the argument that is 1 for every
        // other mode. The last argument numbers the usages from 0 in the order of the
        // requirements.
        int ip = r->mode == 0 ? 1 : 0;
        GnNetworkUsage* u =
            new GnNetworkUsage(id, type, r->protocol, ip, r->instances, ip != 1 ? 1 : 0, 0, r->usage == 2, i++);
        out.insert(u);
        text = "";
        dprintfx(D_FULLDEBUG, "Step %s has adapter requirement. Build network usage, %s\n", step->id().c_str(),
                 u->to_string(text).c_str());
    }
    return out;
}

void cmStep::releaseNetwork(cmMachine* m, int tasks, bool exclusive_release) {
    cmWindowSite site;
    // The release counts as one at preemption only under the backfill scheduler, and then if the
    // step was preempted before its present state or its preempted resources are already marked as
    // released.
    bool atPreemption = backfillScheduling() && (previous_state == PREEMPTED || preempted_resources_released);
    releaseStepNetwork(this, site.machineName(m), site.adapters(m), tasks, exclusive_release, atPreemption);
}

// ----- windows and restart gates

bool cmStep::preemptedStepStartable() {
    cmWindowSite site;
    // The leading colons are needed: inside the class the plain name finds this member, which
    // hides the free function of the same name.
    return ::preemptedStepStartable(site, this);
}

bool cmStep::coscheduleStepStartable() {
    // One step that cannot start holds back the whole coscheduled set, and the walk stops at the
    // first such step.
    for (cmStep* s : coscheduledSteps(this))
        if (!s->preemptedStepStartable()) return false;
    return true;
}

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

// Takes windows only for steps that are in PREEMPTED and do not hold their real resources.
// emptyPreemptedStepOnCoscheduleStep applies the same test when giving windows back, so change the
// two together.
void cmStep::preemptedStepStartOnCoscheduleStep() {
    for (cmStep* s : coscheduledSteps(this))
        if (s->state_code == PREEMPTED && !realResourcesHeld(s)) s->preemptedStepStarted();
}

void cmStep::emptyPreemptedStepOnCoscheduleStep() {
    for (cmStep* s : coscheduledSteps(this))
        if (s->state_code == PREEMPTED && !realResourcesHeld(s)) s->emptyPreemptedStep();
}

// Marks every preempted step of the set, whether or not it holds real resources, unlike the two
// window walks above.
void cmStep::turnOnTryPreemptionOnCoscheduleStep() {
    for (cmStep* s : coscheduledSteps(this))
        if (s->state_code == PREEMPTED) s->try_preemption = true;
}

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
    recoverStepWindows(site, this, nullptr);
}

void cmStep::recoveryStepWindowResourcesOnMachine(cmMachine* m) {
    cmWindowSite site;
    recoverStepWindows(site, this, m);
}

bool cmStep::backfillRuns() { return backfillScheduling(); }

// ----- preemption, hold and termination

void cmStep::preempt() {
    // The order carries preemptingStepId and preempt_method, so both must be set before this call.
    // A step without a schedd machine sends no order but still goes through the bookkeeping below.
    if (schedd_machine)
        schedd_machine->queueToSchedd(cmShared::thecm->newPreemptJob(id(), preemptingStepId, preempt_method));
    cmShared::thecm->work_flag = 1;
    // The backfill scheduler gives the resources back when the daemon reports the preemption.
    if (!backfillScheduling()) preempt_used_resources();
    preempt_count++;
    preemptStart = static_cast<int32_t>(Clock::time());
    mplID(-1);
}

void cmStep::preempt_hold() {
    preempt();
    // Read before changeState overwrites it, since queued_state must end up with the state the
    // step had before PREEMPT_PENDING.
    const int before = state_code;
    cmShared& c = *cmShared::thecm;
    // The step leaves its queue while it still has the old state and is queued again only after
    // the new one is set, so it is in no queue while the state changes. terminate keeps the same
    // order.
    c.dequeue_step(this);
    changeState(PREEMPT_PENDING);
    // The preempted queues take the step by its preemptingStepId.
    c.enqueue_step(this);
    queued_state = before;
}

void cmStep::preempt_nohold() { preempt_hold(); }

void cmStep::preempt_unhold() {
    cmShared& c = *cmShared::thecm;
    // Dequeuing doubles as the check: a step that is not in the user preempted queue is left
    // wholly unchanged.
    if (!c.dequeue_userpreempted(this)) {
        dprintfx(D_ALWAYS, "step %s not found in user preempted queue\n", id().c_str());
        return;
    }
    // These five fields are the input of generatePreemptionLog and must be set before it runs.
    // Event 1 prints as R, cause 1 as PM and the resume time -1 as N/A, giving
    // "R#time#user#N/A#PM#".
    preempt_by = "user";
    preempt_time = static_cast<int32_t>(Clock::time());
    preempt_resume_time = -1;
    preempt_cause = 1;
    preempt_event = 1;
    generatePreemptionLog();
    // Replaces the id of the former preemptor before the step is queued again.
    preemptingStepId = "user-initiated-unpreempted";
    c.enqueue_step_system_preempted(this);
    c.work_flag = 1;
}

void cmStep::terminate(const string& requester, int mode) {
    cmShared& c = *cmShared::thecm;
    const char* sid = id().c_str();
    if (mode == REMOVE) {
        // Read once, so that the queues are shown both before and after the removal or not at all,
        // even if the flag changes meanwhile.
        const bool traced = dprintf_flag_is_set(D_LIMITS);
        if (traced) {
            dprintfx(D_LIMITS, "Removing step %s\n", sid);
            dprintfx(D_LIMITS, "\n");
            dprintfx(D_LIMITS, "Queues before remove\n");
            c.show_queues(this);
        }
        c.dequeue_step(this);
        changeState(REMOVE_PENDING);
        c.enqueue_step(this);
        c.work_flag = 1;
        if (traced) {
            dprintfx(D_LIMITS, "\n");
            dprintfx(D_LIMITS, "Queues after remove\n");
            c.show_queues(this);
            dprintfx(D_LIMITS, "\n");
        }
        // The orders still queued about the step are moot now.
        purgeTransActions();
    } else {
        c.dequeue_step(this);
        changeState(VACATE_PENDING);
        c.enqueue_step(this);
        // The hold comes after the step was queued again: it stays Vacate Pending meanwhile.
        if (mode == VACATE_USER_HOLD) {
            // The hold bit is added to the flags already set, and the start time is recorded with
            // it.
            flags |= USER_HOLD;
            user_hold_start = static_cast<int32_t>(Clock::time());
        } else if (mode == VACATE_SYSTEM_HOLD) {
            flags |= SYSTEM_HOLD;
            system_hold_start = static_cast<int32_t>(Clock::time());
        }
    }
    // Queued after the purge in the REMOVE branch, which therefore cannot drop this order. Without
    // a schedd machine the step still changes state and queue, but nothing is sent.
    if (schedd_machine) schedd_machine->queueToSchedd(c.newJobTerminate(this, requester, mode));
}

namespace {

// A time of the preemption log: "N/A" when negative, else the local month, day and time.
std::string preemptionLogTime(int32_t t) {
    if (t < 0) return "N/A";
    time_t when = t;
    struct tm local;
    char text[64] = "";
    if (!localtime_r(&when, &local) || strftime(text, sizeof text, "%m/%d %H:%M:%S", &local) == 0) return "N/A";
    return text;
}

const char* preemptionLogEvent(int event) {
    switch (event) {
    case 0: return "P";
    case 1: return "R";
    default: return "N/A";
    }
}

const char* preemptionLogCause(int cause) {
    static const char* const kCauses[] = {"RN", "PM", "ST", "TD"};
    // Causes 0 to 3 index the table; anything else, such as -1 or 4, prints as N/A instead of
    // reading outside it.
    return cause >= 0 && cause < 4 ? kCauses[cause] : "N/A";
}

}  // namespace

int cmStep::generatePreemptionLog() {
    // Five fields in fixed order, each closed by "#": event, time, who preempted, resume time,
    // cause.
    const std::string entry = std::string(preemptionLogEvent(preempt_event)) + "#" + preemptionLogTime(preempt_time) +
                              "#" + preempt_by.str() + "#" + preemptionLogTime(preempt_resume_time) + "#" +
                              preemptionLogCause(preempt_cause) + "#";
    std::string& log = preempt_log.str();
    // Only a resume can replace an entry. A preemption is always appended, so a preemption
    // followed by several resumes keeps just the last resume.
    if (preempt_event == 1 && !log.empty()) {
        // The last entry begins after the line feed that ends the entry before it, or at the
        // start of a log that holds one entry: a resume after a resume takes its place.
        const size_t end = log.back() == '\n' ? log.size() - 1 : log.size();
        // With the log "P#a\nR#b\n", where \n is one character, end is 7, the search back from 6
        // finds the line feed at 3, and start is 4. The text there is "R#", so the log is cut to
        // "P#a\n" before the new entry is added. The test for end 0 keeps end - 1 from wrapping
        // around when the log is a lone line feed.
        const size_t before = end == 0 ? std::string::npos : log.rfind('\n', end - 1);
        const size_t start = before == std::string::npos ? 0 : before + 1;
        if (log.compare(start, 2, "R#") == 0) log.erase(start);
    }
    log += entry;
    log += '\n';
    return 0;
}

// Writes trace lines only; no record, machine or counter is changed here.
void cmStep::log_preempted_resources() {
    const char* sid = id().c_str();
    // Either lookup may give null, in which case the consumable resources part is left out and the
    // rest is still logged.
    Task* task = job_type == PARALLEL ? getAnyNonMasterTask() : masterTask();

    int total = 0;
    // Summed by machine name because one machine can serve several nodes: 2 tasks from one node
    // and 3 from another are logged as 5. The step's total also includes associations that have no
    // machine object.
    std::map<std::string, int> per_machine;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node* node = nodes().next(nc); node; node = nodes().next(nc)) {
        Node::machine_cursor_t mc = nullptr;
        for (auto* a = node->machines()._list.next(mc); a; a = node->machines()._list.next(mc)) {
            const int tasks = node->initiatorCount(0) * (a->attribute ? a->attribute->count() : 0);
            total += tasks;
            if (a->object) per_machine[a->object->name().str()] += tasks;
        }
    }

    const char* user = user_rec_name(user_rec);
    dprintfx(D_SCHED, "PMPT LOG: %s RELEASE %d step(s) scheduled in schedd machine %s\n", sid, 1,
             schedd_machine ? schedd_machine->name().c_str() : "");
    dprintfx(D_SCHED, "PMPT LOG: %s RELEASE %d running step(s), %d total tasks in user record (%s)\n", sid, 1, total,
             user);
    dprintfx(D_SCHED, "PMPT LOG: %s RELEASE %d running step(s), %d total tasks in group record (%s)\n", sid, 1, total,
             group_rec && group_rec->name ? group_rec->name : "");
    dprintfx(D_SCHED, "PMPT LOG: %s RELEASE %d running step(s), %d total tasks in user class record (%s, %s)\n", sid, 1,
             total, uclass ? uclass->ownerName() : "", uclass ? uclass->className() : "");
    dprintfx(D_SCHED, "PMPT LOG: %s RELEASE %d running step(s), %d total tasks in class record (%s)\n", sid, 1, total,
             class_rec ? class_rec->className() : "");

    if (task) {
        dprintfx(D_SCHED, "PMPT LOG: %s PREEMPTED, consumable resources released\n", sid);
        std::string released;
        // Each requirement is logged as its amount per task times all tasks of the step: 6 tasks
        // at amount 2 give "(12)" after the name. The product is widened to 64 bits before
        // multiplying.
        UiLink<GnResourceReq>* rc = nullptr;
        for (GnResourceReq* r = task->resource_reqs.getFirst(rc); r; r = task->resource_reqs.getNext(rc))
            released += r->name().str() + "(" + std::to_string(static_cast<uint64_t>(total) * r->amount()) + ") ";
        dprintfx(D_SCHED, "PMPT LOG: %s RELEASE %s\n", sid, released.c_str());
    }

    machine_list_t::cursor_t mc = nullptr;
    // This walk uses the step's machine list, not the node associations counted above, so a
    // machine without an association is logged with 0 tasks.
    for (GnMachine* m = getFirstMachine(mc); m; m = getNextMachine(mc)) {
        const char* name = m->name().c_str();
        auto counted = per_machine.find(m->name().str());
        dprintfx(D_SCHED, "PMPT LOG: %s RELEASE resources in MACHINE %s\n", sid, name);
        dprintfx(D_SCHED, "PMPT LOG: %s RELEASE %d running step(s), %d total tasks in MACHINE %s\n", sid, 1,
                 counted == per_machine.end() ? 0 : counted->second, name);
        // The usages belong to the step, not to a machine, so the same networks are repeated under
        // each machine.
        UiList<GnNetworkUsage>::cursor_t uc = nullptr;
        for (GnNetworkUsage* u = networkUsages._list.next(uc); u; u = networkUsages._list.next(uc))
            dprintfx(D_SCHED, "PMPT LOG: %s RELEASE Network %llu in MACHINE %s\n", sid,
                     static_cast<unsigned long long>(u->networkId), name);
    }
}
