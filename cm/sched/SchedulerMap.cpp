// The step's candidate-machine map: per node the machines that could ever serve it, per machine
// the tasks it could take or the reason that excludes it, and the reason text the job query
// shows. The map stays in the step between builds; a build tests again only the machines that
// changed, those that found nothing, or all of them when it must start afresh, and a tested
// machine hands its result to the other members of its machine group, each of which still
// evaluates the step's REQUIREMENTS itself.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <ctime>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/sched/Machine_Allocation.h"
#include "cm/model/RunClassRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmMachineGroup.h"
#include "cm/model/cmStep.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/GnRunpolicy.h"
#include "job/GnSwitchAdapter.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/RSetReq.h"
#include "job/StepScheduleResult.h"
#include "job/StepVars.h"
#include "log/dprintf.h"

namespace {

// These names appear in the log lines, and kTestFn is also the label under which references to
// trial allocations are taken and released; the two calls use the same text.
const char* const kMapFn = "void Scheduler::do_create_vector_map(cmStep*)";
const char* const kTestFn = "void Scheduler::check_vector_machine(cmStep*, cmMachine*, int)";
constexpr uint64_t kAR = D_RESERVATION | D_SCHED;

// The reason codes of the map, -1 to -9, with their lines: the one for the first machine that
// gets the code, and the summary with the count and the two forms of its second conversion.
struct ReasonLine {
    // The two forms carry the plural and, where needed, the verb: for code -1, a count of 1 gives
    // "1 machine does not support" and a count of 3 gives "3 machines do not support".
    const char* first;
    const char* summary;
    const char* one;
    const char* many;
};

// Code c is found at index -c - 1, so -1 is the first entry and -9 the last. The order of the
// entries is therefore part of the meaning of the codes stored in machine_reasons.
const ReasonLine kReasons[9] = {
    {"Machine %s does not support job class %s.\n", "%d machine%s not support job class %s.\n", " does", "s do"},
    {nullptr, nullptr, "", "s"},  // the job's kind picks the texts
    {"Machine %s does not have enough consumable resources.\n",
     "%d machine%s not have enough consumable resources.\n", " does", "s do"},
    {"Machine %s cannot be used: MAX_STARTERS value is not large enough.\n",
     "%d machine%s cannot be used: MAX_STARTERS value is not large enough.\n", "", "s"},
    {"Machine %s cannot be used: not enough class initiators in job class %s.\n",
     "%d machine%s not have enough initiators for class %s.\n", " does", "s do"},
    {"Machine %s cannot be used: cannot meet the affinity requirement.\n",
     "%d machine%s cannot meet the affinity requirement.\n", "", "s"},
    {"Machine %s cannot be used: cannot meet the adapter requirement.\n",
     "%d machine%s cannot meet the adapter requirement.\n", "", "s"},
    {"Machine %s cannot be used: REQUIREMENTS cannot be determined.\n",
     "%d machine%s cannot be used: REQUIREMENTS cannot be evaluated.\n", "", "s"},
    {"Machine %s cannot be used: REQUIREMENTS not met.\n", "%d machine%s cannot be used: REQUIREMENTS not met.\n", "",
     "s"},
};

bool interactiveJob(cmStep* step) {
    Job* j = step->job();
    return j && j->mode == Job::INTERACTIVE;
}

const char* stepClassName(cmStep* step) {
    StepVars* vars = step->stepVars();
    return vars ? vars->class_name.c_str() : "";
}

// Appends one formatted line to the step's static reasons.
template <class... Args>
void addStaticReason(cmStep* step, const char* format, Args... args) {
    string line;
    dprintfToBuf(line, D_ALWAYS, format, args...);
    step->static_reasons += line;
}

// The line for the first machine that gets reason code `code` (-1 to -9).
void addFirstReason(cmStep* step, int code, const char* machine) {
    const ReasonLine& r = kReasons[-code - 1];
    // This code has to be caught before the table's texts are used, because its entry holds null
    // pointers there.
    if (code == -2) {
        if (interactiveJob(step))
            addStaticReason(step, "Machine %s cannot run a interactive job.\n", machine);
        else
            addStaticReason(step, "Machine %s cannot run a batch job.\n", machine);
    } else if (code == -1 || code == -5) {
        addStaticReason(step, r.first, machine, stepClassName(step));
    } else {
        addStaticReason(step, r.first, machine);
    }
}

void addSummaryReason(cmStep* step, int code, int count) {
    const ReasonLine& r = kReasons[-code - 1];
    // For code -2 the table supplies just these forms, while the sentence comes from the branch
    // below.
    const char* form = count == 1 ? r.one : r.many;
    if (code == -2) {
        if (interactiveJob(step))
            addStaticReason(step, "%d machine%s cannot run a interactive job.\n", count, form);
        else
            addStaticReason(step, "%d machine%s cannot run a batch job.\n", count, form);
    } else if (code == -1 || code == -5) {
        addStaticReason(step, r.summary, count, form, stepClassName(step));
    } else {
        addStaticReason(step, r.summary, count, form);
    }
}

// The task-group number of a machine in a task-geometry step, the vector grown with -1 (none).
int& taskGroupOf(cmStep* step, int machine) {
    // Reading grows the vector as well. The returned reference points into it and may dangle once
    // a later call has made it grow, so use it at once.
    Vector<int>& v = step->max_machine_tasks;
    while (v.size() <= machine) v.insert(-1);
    return v[machine];
}

// The position in this list is the node's index in step_vector and the value that node_order
// refers to, so the list order must be kept.
std::vector<Node*> nodesOf(cmStep* step) {
    std::vector<Node*> out;
    UiList<Node>::cursor_t c = nullptr;
    for (Node* n = step->nodes().next(c); n; n = step->nodes().next(c)) out.push_back(n);
    return out;
}

bool hasTaskGeometry(cmStep* step) { return !step->task_geometry.empty(); }

// A count of task instances times a per-task figure, 2147483647 when it does not fit.
int cappedTasks(int per, int count) {
    const int64_t p = static_cast<int64_t>(per) * count;
    // A negative product also becomes INT_MAX. Callers pass INT_MAX itself for "no limit", and the
    // cap keeps it as such: 4 * INT_MAX is still INT_MAX.
    return p < 0 || p > INT_MAX ? INT_MAX : static_cast<int>(p);
}

int cappedAdd(int a, int b) {
    const int64_t s = static_cast<int64_t>(a) + b;
    return s > INT_MAX ? INT_MAX : static_cast<int>(s);
}

// A starter limit as configured; a negative value sets none.
int starterLimit(int configured) { return configured < 0 ? INT_MAX : configured; }

// The lock lines name the machine only when they are written: the build walks every machine.
void readLockMachine(cmMachine* m) {
    // The flag is read once, so that the requesting and the acquired line are written both or not
    // at all.
    const bool lines = dprintf_flag_is_set(D_LOCK);
    if (lines) dprintfx(D_LOCK, "%s: Requesting shared lock for machine %s.\n", kMapFn, m->name().c_str());
    // Each call needs one releaseMachineLock for the same machine; the walk makes it at the end of
    // that machine's turn.
    m->contextSemaphore().pr();
    if (lines) dprintfx(D_LOCK, "%s: Acquired shared lock for machine %s.\n", kMapFn, m->name().c_str());
}

void releaseMachineLock(cmMachine* m) {
    m->contextSemaphore().v();
    if (dprintf_flag_is_set(D_LOCK)) dprintfx(D_LOCK, "%s: Released lock for machine %s.\n", kMapFn, m->name().c_str());
}

// The other members of the tested machine's group that take its result: none when the machine is
// pending in its group; else every member that is neither pending nor handled already.
void addGroupMembers(cmMachine* m, const BitVector& handled, std::vector<cmMachine*>& list) {
    cmMachineGroup* g = m->machine_group;
    // The reference is taken before the group's lock and given back after the unlock, so the group
    // is held for as long as its lock is in use.
    g->get_ref("broadcast vector map");
    dprintfx(D_LOCK, "%s: Requesting shared lock for machine group %p.\n", kMapFn, static_cast<void*>(g));
    g->lock.pr();
    dprintfx(D_LOCK, "%s: Acquired shared lock for machine group %p.\n", kMapFn, static_cast<void*>(g));
    if (!g->isPending(m)) {
        const bool lines = dprintf_flag_is_set(D_SCHED);
        list.reserve(list.size() + g->machines.size());
        cmMachineGroup::MachineTable::iterator it;
        for (cmMachine* x = g->getFirstMachine(it); x; x = g->getNextMachine(it)) {
            // A member that was handled earlier in the walk has been counted already; taking it
            // again would count its tasks and its reason twice.
            if (x == m || g->isPending(x) || handled.test(x->machineIndex())) continue;
            if (lines) dprintfx(D_SCHED, "broadcast map result to machine %s\n", x->name().c_str());
            list.push_back(x);
        }
    }
    g->lock.v();
    dprintfx(D_LOCK, "%s: Released lock for machine group %p.\n", kMapFn, static_cast<void*>(g));
    g->rel_ref("broadcast vector map");
}

}  // namespace

// Finds the machine's entry for the step's class by comparing class records, not names. A result
// that is not null also proves that the step has a class record, which check_vector_machine relies
// on when it reads it later.
RunClassRec* Scheduler::runClassOf(cmMachine* machine, cmStep* step) {
    if (!step->class_rec) return nullptr;
    SimpleVector<BT_Path::PList> own(0, 5);
    for (void* e = machine->runclass_path.locate_first(own); e; e = machine->runclass_path.locate_next(own)) {
        RunClassRec* rc = static_cast<RunClassRec*>(e);
        if (rc->class_rec == step->class_rec) return rc;
    }
    return nullptr;
}

void Scheduler::create_vector_map(cmStep* step) {
    static const char* const fn = "void Scheduler::create_vector_map(cmStep*)";
    StepVars* vars = step->stepVars();
    Job* job = step->job();
    // Steps that must start together need their maps built together, so one call for a coscheduled
    // step builds the map of each coscheduled step in its job.
    if (!vars || !vars->isSet(StepVars::COSCHEDULE) || !job) {
        do_create_vector_map(step);
        return;
    }
    UiLink<JobStep>* c = nullptr;
    for (JobStep* js = job->getFirstCoscheduleStep(c); js; js = job->getNextCoscheduleStep(c)) {
        cmStep* s = static_cast<cmStep*>(js);
        if (s == step) {
            // The caller already holds a lock on this step, so it is promoted for the build and
            // then demoted again. The sibling steps are not locked by the caller and get a write
            // lock of their own.
            s->promoteLock(fn, __LINE__);
            do_create_vector_map(s);
            s->demoteLock(fn, __LINE__);
        } else {
            s->writeLock(fn, __LINE__);
            do_create_vector_map(s);
            s->unLock(fn, __LINE__);
        }
    }
}

// Tests one machine and leaves the outcome in the step: machine_reasons gets the tasks it could
// take, a negative reason code or 0, and step_vector gets a bit for each node it can serve. Bits
// are only set here, so the caller must have cleared old ones. P is the initiator count of the
// step's last node.
void Scheduler::check_vector_machine(cmStep* step, cmMachine* m, int P) {
    const char* mname = m->name().c_str();
    const int index = m->machineIndex();
    StepScheduleResult::setupMachineScheduleResult(m->name());
    // The entry stands for the stored value, so each assignment to `result` changes the step's map
    // directly. It starts at 0, which the next build reads as "found nothing, test again".
    MachineReasons::Entry result = step->machine_reasons[index];
    result = 0;

    RunClassRec* rc = runClassOf(m, step);
    if (!rc) {
        result = -1;
        return;
    }
    dprintfx(D_SCHED, "create_vector_map: pass runclass check\n");

    GnRunpolicy* policy = m->runpolicy();
    // A machine without a run policy has an empty mode and accepts both kinds of job.
    const string mode = policy ? policy->get_machine_mode() : string();
    dprintfx(D_SCHED, "create_vector_map: machine %s mode is %s\n", mname, mode.c_str());
    const bool interactive = interactiveJob(step);
    if ((!interactive && mode == "interactive") || (interactive && mode == "batch")) {
        result = -2;
        return;
    }
    dprintfx(D_SCHED, "create_vector_map: pass machine mode check\n");

    const std::vector<Node*> nodes = nodesOf(step);
    int C = INT_MAX;
    GnCluster* cluster = GnConfig::this_cluster;
    if (cluster && !nodes.empty()) {
        cluster->initializeResourceReqState(nodes.front(), 0);
        // RESOLVE_AT_ALL counts what the machine could offer when free, since the map asks whether
        // it could ever serve the step. Without a cluster or a node C stays INT_MAX.
        C = cluster->resolveHowManyResources(nodes.front(), GnCluster::RESOLVE_AT_ALL, m, 0, 0);
    }
    if (C < P) {
        result = -3;
        return;
    }
    ClassRec* cls = step->class_rec;
    // Data-stage classes have a starter limit of their own.
    const int S_max = starterLimit(cls->isDataStage() ? m->dstg_max_starters : m->max_starters);
    // The backfill scheduler tests the free initiators of every virtual space in its fit and
    // in the top-dog search: a machine whose initiators are all busy now stays a candidate for
    // a later start, and only one whose class initiators cannot hold a node at all is excluded.
    const int I = backfillRunning() ? rc->max : rc->avail;
    if (I < P) {
        result = -5;
        return;
    }
    // A machine whose starters cannot hold one node's initiators is excluded with its reason, so
    // that the user learns why.
    if (S_max < P) {
        result = -4;
        return;
    }
    dprintfx(kAR, "AR: %s: machine_max_starters = %d, initiators for job class %s = %d\n", mname, S_max,
             stepClassName(step), I);

    // The most tasks the machine could hold before affinity and adapters are looked at. The three
    // tests above guarantee that K is at least P.
    const int K = std::min({C, I, S_max});
    int A = 0;
    int D = 0;
    const RSetReq& rset = step->rset_req;
    const bool rsetAsked = rset.rsetType() != RSET_NONE || rset.hasTaskAffinity();
    const bool geometry = hasTaskGeometry(step);
    const int count = static_cast<int>(nodes.size());
    for (int seq = 0; seq < count; seq++) {
        // `seq` is the position in the order of the task groups and `n` the node at that position.
        // An entry of node_order outside the node list is ignored, and the position serves as the
        // index.
        int n = seq;
        if (geometry && seq < step->node_order.size() && step->node_order[seq] >= 0 &&
            step->node_order[seq] < count)
            n = step->node_order[seq];
        Node* node = nodes[n];
        const bool last = n == count - 1;
        // With a host list a node accepts just the machine at its own index. If no node accepts
        // this machine, A and D stay 0 and so does the result: it is left out without a reason.
        if (step->host_list.size() > 0) {
            const int h = node->hostlist_index;
            if (h < 0 || h >= step->host_list.size() || m->nameCompare(step->host_list[h]) != 0) continue;
        }
        const int inits = node->initiatorCount(0);
        // This can turn away only nodes before the last one, because the last needs P initiators
        // and K is at least P.
        if (inits > K) continue;
        dprintfx(D_SCHED, "passed checking max count,consumable resource and MAX_STARTERS\n");
        // INT_MAX means that affinity sets no limit; it is reset for each node, so a figure from
        // the node before does not carry over.
        A = INT_MAX;

        if (m->get_rset_support_type() != RSET_NONE || rsetAsked) {
            // The allocation exists for this one check. Its reference is released before the
            // return code is examined, so the continue and break below leave none behind.
            Machine_Allocation* a = new Machine_Allocation;
            a->get_ref(kTestFn);
            a->machine = m;
            const int rs = check_rset_usage(node, a, GnAdapter::IDEAL, A);
            a->rel_ref(kTestFn);
            if (rs != 0) {
                if (last) result = -6;
                // -1 rules out this node and goes on with the next, while -2 ends the search for
                // the whole machine. A reason is stored only if the last node is the one that
                // failed.
                if (rs == -1) continue;
                if (rs == -2) break;
            }
        }
        if (rset.needsSniAffinity()) {
            // The affinity check has settled the adapters too in this case, so its count is used
            // for both and no separate adapter test is made.
            D = A;
        } else {
            Machine_Allocation* a = new Machine_Allocation;
            a->get_ref(kTestFn);
            a->machine = m;
            D = check_adapter_usage(step, node, a, GnAdapter::IDEAL, 2);
            a->rel_ref(kTestFn);
            if (D <= 0) {
                D = 0;
                if (last) result = -7;
                continue;
            }
            dprintfx(D_SCHED, "%s AFNT: Pass MCM check, max_adapter_tasks=%d\n", kTestFn, D);
        }
        // Both counts become tasks by multiplying with the node's initiators: 3 instances of 4
        // initiators are 12 tasks. An A that is still INT_MAX stays there.
        A = cappedTasks(inits, A);
        D = cappedTasks(inits, D);
        dprintfx(kAR, "AR: Pass adapter check, max_adapter_tasks=%d\n", D);

        if (geometry) {
            // With task geometry a machine belongs to one task group, the first in the order that
            // it can serve, hence the break. A single bit vector serves all groups, and the group
            // number is kept apart in max_machine_tasks.
            step->step_vector[0]->set(index);
            taskGroupOf(step, index) = seq;
            dprintfx(D_SCHED, "Step %s seq = %d, n = %d, machine index = %d\n", step->id().c_str(), seq, n, index);
            break;
        }
        step->step_vector[n]->set(index);
    }
    if (result < 0) return;
    // A counts only if the step asked for affinity. With K = 8, D = 12 and A = 4 the result is 4
    // for such a step and 8 for another.
    result = rsetAsked ? std::min({K, A, D}) : std::min(D, K);
}

// Builds or refreshes the map and writes static_reasons anew. It runs in three stages: bring the
// vectors to the right size, compare the step with what the cluster allows, then walk the machines
// if that leaves a chance. create_vector_map is the entry that handles the locks of coscheduled
// steps.
void Scheduler::do_create_vector_map(cmStep* step) {
    step->machine_usable = 0;
    GnCluster* cluster = GnConfig::this_cluster;
    // The main cluster of a scale-across setup keeps no map of its own; the count of usable
    // machines has been set to 0 before this return.
    if (cluster && cluster->isScaleAcrossMain()) return;
    const char* sid = step->id().c_str();
    dprintfx(D_COMMAND, "do_create_vector_map: Entered\n");
    dprintfx(kAR, "AR: Create_vector_map is called for step %s\n", sid);

    cmShared* c = cmShared::thecm;
    c->machine_number_lock.pr();
    // The count is copied under its lock, and the copy is used throughout, so that sizes stay
    // consistent if machines are added meanwhile.
    const int machineNumber = c->MachineNumber;
    c->machine_number_lock.v();

    const bool geometry = hasTaskGeometry(step);
    // One vector is enough with task geometry, since the group number tells the nodes apart;
    // otherwise there is one per node.
    const int E = geometry ? 1 : step->nodeCount();
    SimpleVector<BitVector*>& vec = step->step_vector;

    // Bit vectors: made afresh when missing, too few, forced or too narrow; kept otherwise.
    bool create = vec.size() == 0 || !vec[0];
    if (!create && vec.size() < E) {
        dprintfx(D_SCHED, "Step previously had %d Node objects, reallocating step_vector with %d entries\n",
                 vec.size(), E);
        create = true;
    }
    for (int i = 0; !create && i < E; i++) create = !vec[i];
    if (!create && (step->recreate_step_vector > 0 || vec[0]->size() < machineNumber)) {
        dprintfx(D_SCHED, "create_vector_map: recreate_step_vector = %d\n", step->recreate_step_vector);
        create = true;
    }
    if (create) {
        // The width grows in steps of 32 until it exceeds the number of machines: from 64 bits, 70
        // machines lead to 96, and so do exactly 64. It never shrinks here.
        dprintfx(D_SCHED, "create_vector_map: server path count:%d; MachineNumber:%d; NumberOfBits %d\n",
                 c->serverpath.count(), machineNumber, NumberOfBits);
        while (NumberOfBits <= machineNumber) NumberOfBits += 32;
        const int had = vec.size();
        if (had < E) {
            vec.resize(E);
            // New entries must be null before the loop below, which deletes whatever it finds in
            // each of them.
            for (int i = had; i < E; i++) vec[i] = nullptr;
        }
        for (int i = 0; i < E; i++) {
            delete vec[i];
            vec[i] = new BitVector(NumberOfBits, 0);
        }
        // New vectors hold no bits, so old results must go as well: a nonzero one would let the
        // walk skip its machine and leave the bit unset.
        step->machine_reasons.clear();
        step->machine_reasons.cover(NumberOfBits);
    }
    step->vector_machine_number = machineNumber;

    StepVars* vars = step->stepVars();
    if (step->adapterReqs().count > 0)
        dprintfx(D_SCHED, "Step %s has adapter req't; count is %d\n", sid, step->adapterReqs().count);

    const std::vector<Node*> nodes = nodesOf(step);
    const int P = nodes.empty() ? 0 : nodes.back()->initiatorCount(0);
    int minTasks = 0;
    for (Node* n : nodes) minTasks = cappedAdd(minTasks, cappedTasks(n->initiatorCount(0), n->min_instances));
    // Must come before getMaxTasksPossibleOnCluster, which appends its own messages to the same
    // text.
    step->static_reasons = string();
    addStaticReason(step, "Minimum initiators needed: %d per machine, %d total.\n", P, minTasks);

    const int maxTasks = getMaxTasksPossibleOnCluster(step);
    step->max_cluster_tasks = maxTasks;
    step->max_tasks_bound = maxTasks;
    dprintfx(kAR, "AR: Create_vector_map: step %s: min_tasks=%d cm_step->max_cluster_tasks=%d\n", sid, minTasks,
             maxTasks);

    bool walk = true;
    if (maxTasks < minTasks) {
        // A scale-across step may run here in part, so a maximum of 6 against a minimum of 10
        // still gets a map. A maximum of 0 does not, as not even a piece could run.
        if (maxTasks > 0 && vars && vars->isSet(StepVars::SCALE_ACROSS)) {
            dprintfx(kAR,
                     "AR: Create_vector_map: step %s: 0 < max_tasks_possible_on_cluster < min_tasks of step, we are "
                     "still trying to create the vector_map since it's a scale across step.\n",
                     sid);
        } else {
            walk = false;
            dprintfx(kAR,
                     "AR: Create_vector_map: step %s: max_tasks_possible_on_cluster < min_tasks, vector_map will not "
                     "be created.\n",
                     sid);
            step->static_reasons += "The total resources in the cluster is not enough to run this step.\n";
            step->setMessages(step->static_reasons);
            // The map is emptied, so that no candidate from an earlier build survives a verdict
            // that the step cannot run. The cleared reasons also make the next build that walks
            // test each machine again.
            for (int i = 0; i < E; i++) vec[i]->reset(0);
            step->machine_reasons.clear();
            if (geometry) {
                SimpleVector<BT_Path::PList> own(0, 5);
                for (void* e = c->serverpath.path.locate_first(own); e; e = c->serverpath.path.locate_next(own))
                    taskGroupOf(step, static_cast<cmMachine*>(e)->machineIndex()) = -1;
            }
            step->vector_map_time = static_cast<int32_t>(time(nullptr));
        }
    }

    if (walk) {
        // Indexed by machine number, like the step's vectors. It marks the machines that have been
        // counted in this walk, whether tested or served by their group.
        BitVector handled(NumberOfBits, 0);
        GnSwitchAdapter::_use_fabric_global = 0;
        int counters[9] = {0};
        int undetermined = 0;
        int total = 0;
        const int flagEntries = geometry ? 1 : E;
        // A machine, the members of its group that take its result, and its bits: made once for
        // the walk.
        std::vector<cmMachine*> list;
        std::vector<bool> F;
        // Once every machine of the path is handled (a group's members take their leader's result
        // with it), the rest of the walk would only skip them: it stops there.
        const int onPath = c->serverpath.count();
        int handledOnPath = 0;
        SimpleVector<BT_Path::PList> own(0, 5);
        for (void* e = c->serverpath.path.locate_first(own); e && handledOnPath < onPath;
             e = c->serverpath.path.locate_next(own)) {
            cmMachine* m = static_cast<cmMachine*>(e);
            const int index = m->machineIndex();
            if (handled.test(index)) continue;
            readLockMachine(m);
            if (dprintf_flag_is_set(D_SCHED | D_FULLDEBUG))
                dprintfx(D_SCHED | D_FULLDEBUG, "create_vector_map is looking at machine %s.\n", m->name().c_str());

            // `fresh` means that the machine is tested now. An unchanged one with a stored result,
            // be it a task count or a reason, keeps it along with its bits and is merely counted
            // again; one with a stored 0 is tested once more.
            bool fresh = true;
            if (m->last_change_time < step->vector_map_time) {
                if (step->recreate_step_vector == 0 && step->machine_reasons[index] != 0) fresh = false;
            } else {
                if (geometry) taskGroupOf(step, index) = -1;
                // The test sets bits but clears none, so the bits of the old state must be removed
                // first.
                for (int i = 0; i < E; i++) vec[i]->clear(index);
            }
            if (fresh) check_vector_machine(step, m, P);

            list.assign(1, m);
            // With a host list the result depends on the machine's name and would be wrong for
            // other members. A result that was merely kept is not handed on either, since the
            // members may have changed since.
            if (fresh && m->machine_group && step->host_list.size() == 0) addGroupMembers(m, handled, list);

            const int R = step->machine_reasons[index];
            int G = -1;
            // Result, group number and bits are copied out first, because the loop below rewrites
            // this machine's own entry, perhaps with its own REQUIREMENTS code, while the other
            // members still need the tested values.
            F.assign(static_cast<size_t>(flagEntries), false);
            if (fresh) {
                G = geometry ? taskGroupOf(step, index) : -1;
                dprintfx(D_FULLDEBUG, "broadcast attr max_machine_tasks   = %d\n", R);
                dprintfx(D_FULLDEBUG, "broadcast attr taskGeoSeq          = %d\n", G);
                for (int i = 0; i < flagEntries; i++) {
                    F[i] = vec[i]->test(index);
                    dprintfx(D_FULLDEBUG, "broadcast attr stepVectorFlags[%d]  = %c\n", i, F[i] ? 'T' : 'F');
                }
                if (dprintf_flag_is_set(D_FULLDEBUG))
                    for (int i = 0; i < E; i++)
                        dprintfx(D_FULLDEBUG, "before broadcast, stepVecror[%d]: %s\n", i,
                                 vec[i]->output_vector().c_str());
            }

            for (cmMachine* x : list) {
                int r = R;
                int g = G;
                const int xi = x->machineIndex();
                // The name is read only for a line or a reason: the walk touches every machine.
                auto xname = [x] { return x->name().c_str(); };
                // The tested machine is locked already and comes first in the list. Each turn
                // releases its lock at the end, so the walk holds one machine lock at a time.
                if (x != m) readLockMachine(x);
                handled.set(xi);
                // A group can hold machines that are not on the server path. Counting those would
                // end the walk before each machine on the path had its turn.
                if (x->cm_flags & cmMachine::ON_SERVERPATH) handledOnPath++;
                if (fresh && r > 0) {
                    // Evaluated for each machine, the tested one included, and only if the other
                    // tests left it some tasks. A nonzero answer replaces the count and takes away
                    // the task group.
                    const int req = x->checkStepRequirements(step);
                    if (req != 0) {
                        r = req;
                        g = -1;
                    }
                }
                if (r < 0 && r >= -9) {
                    // Kept results are counted as well, because static_reasons was started afresh.
                    // The first machine with a code is named; the rest appear in the summary after
                    // the walk.
                    if (++counters[-r - 1] == 1) addFirstReason(step, r, xname());
                    if (r == -9) dprintfx(D_SCHED, "\tRequirements fails for step %s\n on machine %s\n", sid, xname());
                    if (r == -8) {
                        dprintfx(D_SCHED, "\tRequirements cannot yet be determined for step %s on machine %s\n", sid,
                                 xname());
                        undetermined++;
                    }
                } else if (r < 0) {
                    dprintfx(D_ALWAYS, "%s: Warning: machine %s max_total_tasks = %d\n", kMapFn, xname(), r);
                }
                if (fresh) {
                    step->machine_reasons[xi] = r;
                    for (int i = 0; i < flagEntries; i++) {
                        // A bit is handed on only with a positive result, so a machine excluded at
                        // any stage has none, even if the test had set one for a node.
                        if (F[i] && r >= 1)
                            vec[i]->set(xi);
                        else
                            vec[i]->clear(xi);
                    }
                    if (geometry) taskGroupOf(step, xi) = g;
                }
                if (r > 0) {
                    // The sum is capped, as many machines with large counts could exceed an int.
                    total = cappedAdd(total, r);
                    step->machine_usable++;
                    if (fresh) {
                        dprintfx(kAR, "AR: cm_step->max_machine_tasks[%d] = %d\n", xi, r);
                        StepScheduleResult::storeMachineTasksMet(r);
                    }
                }
                releaseMachineLock(x);
            }
            if (fresh && dprintf_flag_is_set(D_FULLDEBUG))
                for (int i = 0; i < E; i++)
                    dprintfx(D_FULLDEBUG, "after broadcast, stepVecror[%d]: %s\n", i, vec[i]->output_vector().c_str());
        }

        // Summaries follow the lines that name machines and run from code -1 to -9, whatever order
        // the machines came in.
        for (int k = 0; k < 9; k++)
            if (counters[k] > 0) addSummaryReason(step, -k - 1, counters[k]);
        if (step->machine_usable < 1)
            step->static_reasons += "No machine can be used to run this job step.\n";
        else
            addStaticReason(step, "%d machine%s can run at least %d tasks per machine, %d tasks total.\n",
                            step->machine_usable, step->machine_usable == 1 ? "" : "s", P,
                            std::min(total, step->max_cluster_tasks));
        // A time of 0 makes the next build treat each machine as changed. Without it, a machine
        // whose REQUIREMENTS could not be determined would keep its -8, a nonzero result, until it
        // changed itself.
        step->vector_map_time = undetermined > 0 ? 0 : static_cast<int32_t>(time(nullptr));
    }

    if (dprintf_flag_is_set(kAR))
        for (int i = 0; i < E; i++)
            dprintfx(kAR, "AR: Step %s vector[%d]: %s\n", sid, i, vec[i]->output_vector().c_str());
    if (geometry && dprintf_flag_is_set(D_SCHED)) {
        string line;
        dprintfToBuf(line, D_ALWAYS, "Step %s node_qualified array:\n", sid);
        // Reading through taskGroupOf fills the vector up to the machine count of this build, with
        // -1 for machines that have no group.
        for (int i = 0; i < step->vector_machine_number; i++) {
            string item;
            dprintfToBuf(item, D_ALWAYS, i + 1 < step->vector_machine_number ? "%d " : "%d \n",
                         taskGroupOf(step, i));
            line += item;
        }
        dprintfx(D_SCHED, "%s", line.c_str());
    }
    if (dprintf_flag_is_set(D_SCHED)) {
        dprintfx(D_SCHED, "step machine_usable = %d\n", step->machine_usable);
        dprintfx(D_SCHED, "step %s static_reasons:\n%s\n", sid, step->static_reasons.c_str());
    }
    // The walk reads this request for each machine, so it may be reset only after the walk. It is
    // reset as well when the walk was skipped.
    if (step->recreate_step_vector > 0) {
        step->recreate_step_vector = 0;
        dprintfx(D_SCHED, "Resetting recreate_step_vector to 0\n");
    }
    dprintfx(D_COMMAND, "do_create_vector_map: Exiting(%d)\n", 1);
}
