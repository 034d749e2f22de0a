// The scheduler's tests of a step against the cluster as a whole, before any machine is looked
// at: the class machines and initiators, the max_total_tasks limits of the step's records, the
// floating consumable resources (globalResource_check, getMaxTasksPossibleOnCluster), the count
// limits on running steps (check_global_quotas) and what the cluster as it stands cannot run at
// all (cannotRunHere). Every count is read over the current range of virtual spaces, so the
// holds that the timeline has entered count as well as what runs now.

#include <algorithm>
#include <climits>

#include "cm/model/ClassRec.h"
#include "cm/model/GroupRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/model/UserRec.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/Node.h"
#include "job/StepScheduleResult.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "util/cstr.h"

namespace {

// globalResource_check sets one of these bits for the first total-tasks limit that stops the step.
// While the backfill scheduler is not running it clears all four again before it returns, so a bit
// set there outlasts the call only under backfill.
constexpr uint32_t kTotalTasksBits = Step::MAX_TOTAL_TASKS_USER | Step::MAX_TOTAL_TASKS_GROUP |
                                     Step::MAX_TOTAL_TASKS_CLASS | Step::MAX_TOTAL_TASKS_CLASS_USER;
// A stop by the Schedd machine's limit clears these four and sets MAX_JOBS_SCHEDULED; a stop by
// another count limit clears kQuotaBits, which holds all five, and sets its own bit. Either way
// exactly one of the five is set afterwards.
constexpr uint32_t kMaxjobsBits =
    Step::MAXJOBS_CLASS_USER | Step::MAXJOBS_CLASS | Step::MAXJOBS_USER | Step::MAXJOBS_GROUP;
constexpr uint32_t kQuotaBits = kMaxjobsBits | Step::MAX_JOBS_SCHEDULED;

// What a step needs of the cluster at least and could use at most.
struct StepBounds {
    // For a blocking step the node figures hold tasks, so a caller must look at the blocking mode
    // before it compares minNodes with a number of machines.
    int minNodes = 0;
    int maxNodes = 0;
    int minTasks = 0;
    int maxTasks = 0;
};

// The sums over the step's nodes. On the main cluster of a scale-across setup the step needs no
// node of this cluster; on a local one a scale-across step that does not fix its machines by host
// list or task geometry may receive a piece of itself: one node and one block of tasks.
StepBounds stepBounds(cmStep* step) {
    StepBounds b;
    Node* last = nullptr;
    UiList<Node>::cursor_t c = nullptr;
    for (Node* n = step->nodes().next(c); n; n = step->nodes().next(c)) {
        // Two nodes, one of 2 to 4 instances with 3 initiators each and one of a single instance
        // with 1 initiator, add up to 3 to 5 nodes and to 2*3 + 1 = 7 up to 4*3 + 1 = 13 tasks.
        const int per = n->initiatorCount(0);
        b.minNodes += n->min_instances;
        b.maxNodes += n->max_instances;
        b.minTasks += n->min_instances * per;
        b.maxTasks += n->max_instances * per;
        last = n;
    }
    GnCluster* cluster = GnConfig::this_cluster;
    StepVars* vars = step->stepVars();
    // Without a cluster record the plain sums stand, as they do on a cluster that is neither the
    // main nor a local one.
    if (!cluster) return b;
    if (cluster->isScaleAcrossMain()) {
        // The node minimum alone falls away: the task minimum keeps its sum and is still tested
        // against initiators and limits.
        b.minNodes = 0;
    } else if (cluster->isScaleAcrossLocal() && vars && vars->isSet(StepVars::SCALE_ACROSS) &&
               step->host_list.size() == 0 && step->task_geometry_count <= 0) {
        // From here the minima describe one piece of the step, while the maxima stay those of the
        // whole step.
        b.minNodes = 1;
        if (vars->blocking == StepVars::BLOCKING_NONE) {
            // The smallest piece is one instance of the step's last node with its initiators.
            b.minTasks = last ? last->initiatorCount(0) : 0;
        } else if (vars->blocking == StepVars::BLOCKING_UNLIMITED) {
            b.minTasks = 1;
        } else {
            // A blocking step keeps its task count in its first node's minimum.
            UiList<Node>::cursor_t fc = nullptr;
            Node* first = step->nodes().next(fc);
            const int tasks = first ? first->min_instances : 0;
            // The smallest block is the one left over after the full ones. With a factor of 4, 10
            // tasks leave a rest of 2, so minTasks is 2; 12 tasks leave no rest, and the minimum
            // is a full block of 4. The test for a positive factor keeps the remainder from
            // dividing by zero.
            const int factor = vars->blocking_factor;
            const int rest = factor > 0 ? tasks % factor : tasks;
            b.minTasks = rest == 0 ? factor : rest;
        }
    }
    return b;
}

Node* firstNode(cmStep* step) {
    UiList<Node>::cursor_t c = nullptr;
    return step->nodes().next(c);
}

// The tasks of the node that the floating consumable resources can serve: now (when 0) or at all
// (when 1). Without a cluster record or a node nothing limits them.
int floatingTasks(cmStep* step, int when) {
    GnCluster* cluster = GnConfig::this_cluster;
    Node* node = firstNode(step);
    if (!cluster || !node) return INT_MAX;
    // The node's request state is set up anew before each count, here and in check_vector_machine;
    // keep the two calls together and in this order.
    cluster->initializeResourceReqState(node, 0);
    return cluster->resolveHowManyResources(node, when, nullptr, 0, 0);
}

// A record's limit with its current use, for the tests that run over user, group, class and
// class-user alike; a step without the record meets no limit.
struct Limit {
    // A negative max means no limit, so a Limit left at its defaults stops nothing.
    bool present = false;
    int max = -1;
    int used = 0;
};

// Appends a freshly formatted text to the step's messages and to its static reasons: the
// backfill pass replaces the messages by the static reasons, and the limit that stops the step
// must still show in the query.
template <class... Args>
void addMessage(cmStep* step, const char* format, Args... args) {
    // When do_create_vector_map asks for the cluster's maximum, this text lands in static_reasons
    // behind the line on the minimum initiators, which that method writes first.
    string text;
    dprintfToBuf(text, D_ALWAYS, format, args...);
    step->messages(text);
    step->static_reasons += text;
}

// A null name must reach neither a %s conversion nor a string comparison, as both are undefined
// for a null pointer.
const char* nameOf(const char* name) { return name ? name : ""; }

}  // namespace

// Returns true when the step must be bypassed, not when it passes. The first test that fails gives
// its reason and sets `failed`, which keeps later tests from reporting too; they still run to
// lower maxNodes and maxTasks, so the caller gets bounds in both cases.
bool Scheduler::globalResource_check(cmStep* step, int& maxNodes, int& maxTasks) {
    const char* sid = step->id().c_str();
    StepVars* vars = step->stepVars();
    ClassRec* cls = step->class_rec;
    const char* cname = cls ? nameOf(cls->className()) : "";
    const StepBounds b = stepBounds(step);
    maxNodes = b.maxNodes;
    maxTasks = b.maxTasks;
    dprintfx(D_SCHED | D_FULLDEBUG | D_ERROR, "\n");
    dprintfx(D_CONSUMABLE,
             "globalResource_check:: Step %s's nodes required[min/max] = %d/%d, tasks required[min/max] = %d/%d.\n",
             sid, b.minNodes, b.maxNodes, b.minTasks, b.maxTasks);
    bool failed = false;
    string reason;

    // The virtual count includes the holds of the timeline. A step without a class record counts 0
    // machines and 0 initiators, so it fails as soon as it needs one of either.
    const int machines = cls ? cls->avail_machines.getVirtual() : 0;
    dprintfx(D_CONSUMABLE, "globalResource_check:: Class \"%s\"'s avail machine = %d.\n", cname, machines);
    // The node minimum of a blocking step is a number of tasks and would be compared with machines
    // here, so its test is left to the initiators below.
    const bool blocking = vars && vars->blocking != StepVars::BLOCKING_NONE;
    if (!blocking && b.minNodes > machines) {
        StepScheduleResult::storeGlobalScheduleResult(
            714, "Not enough %s to start step %s, machines with available class initiators = %d, needed = %d\n",
            "machines", sid, machines, b.minNodes);
        dprintfToBuf(reason, D_ERROR, "Not enough %s to start step %s, available = %d, needed = %d\n", "machines", sid,
                     machines, b.minNodes);
        SchedulingReasons::add(reason);
        dprintfx(D_SCHED, "do_schedule_step: %s", reason.c_str());
        failed = true;
    }
    maxNodes = std::min(maxNodes, machines);

    const int initiators = cls ? cls->avail_initiators.getVirtual() : 0;
    dprintfx(D_CONSUMABLE, "globalResource_check:: Class \"%s\"'s avail initiator = %d.\n", cname, initiators);
    // Tested after the machines and skipped once they have failed, so that the step reports one
    // shortage and not two.
    if (!failed && b.minTasks > initiators) {
        const char* format = "Not enough %s to start step %s, initiators available = %d, initiators needed = %d\n";
        StepScheduleResult::storeGlobalScheduleResult(714, format, "class initiators", sid, initiators, b.minTasks);
        dprintfToBuf(reason, D_ERROR, format, "class initiators", sid, initiators, b.minTasks);
        SchedulingReasons::add(reason);
        dprintfx(D_SCHED, "do_schedule_step: %s", reason.c_str());
        failed = true;
    }
    maxTasks = std::min(maxTasks, initiators);

    // check_global_quotas stores its own reason and flag bit, so nothing is added here. A step
    // stopped by a count limit can start nowhere now, hence both maxima become 0.
    if (!failed && check_global_quotas(step) < 0) {
        maxNodes = 0;
        maxTasks = 0;
        failed = true;
    }

    // A limit that the step's tasks would exceed stops it once; every limit lowers maxTasks.
    auto totalTasks = [&](const Limit& l, uint32_t bit, const string& text) {
        if (!l.present || l.max < 0) return;
        // With a limit of 10, 7 tasks in use and 4 needed, 10 < 11 stops the step; with 3 needed
        // the limit is just reached and the step passes.
        if (!failed && l.max < l.used + b.minTasks) {
            step->flags |= bit;
            SchedulingReasons::add(text);
            dprintfx(D_SCHED, "globalResource_check: %s", text.c_str());
            failed = true;
        }
        // What is left under the limit, 10 - 7 = 3 in that example, caps maxTasks even if the step
        // has failed already. It is below zero when more tasks are in use than the limit allows.
        maxTasks = std::min(maxTasks, l.max - l.used);
    };
    Limit l;
    if (UserRec* u = step->user_rec) {
        l = Limit{true, u->max_total_tasks, u->cur_total_tasks.getVirtual()};
        dprintfx(D_CONSUMABLE, "globalResource_check:: UserRec %s, max_total_tasks = %d, cur_total_tasks = %d.\n",
                 nameOf(u->name), l.max, l.used);
        // The text is formatted before the test and for each record present; totalTasks passes it
        // on only if this limit is the first to stop the step.
        dprintfToBuf(reason, D_ERROR, "max_total_tasks(%d) exceeded for user %s. %d in use, %d needed for this step.\n",
                     l.max, nameOf(u->name), l.used, b.minTasks);
        totalTasks(l, Step::MAX_TOTAL_TASKS_USER, reason);
    }
    if (GroupRec* g = step->group_rec) {
        l = Limit{true, g->max_total_tasks, g->cur_total_tasks.getVirtual()};
        dprintfx(D_CONSUMABLE, "globalResource_check:: GroupRec %s, max_total_tasks = %d, cur_total_tasks = %d.\n",
                 nameOf(g->name), l.max, l.used);
        dprintfToBuf(reason, D_ERROR,
                     "max_total_tasks(%d) exceeded for group %s. %d in use, %d needed for this step.\n", l.max,
                     nameOf(g->name), l.used, b.minTasks);
        totalTasks(l, Step::MAX_TOTAL_TASKS_GROUP, reason);
    }
    if (cls) {
        l = Limit{true, cls->max_total_tasks, cls->cur_total_tasks.getVirtual()};
        dprintfx(D_CONSUMABLE, "globalResource_check:: ClassRec %s, max_total_tasks = %d, cur_total_tasks = %d.\n",
                 cname, l.max, l.used);
        dprintfToBuf(reason, D_ERROR,
                     "max_total_tasks(%d) exceeded for class %s. %d in use, %d needed for this step.\n", l.max, cname,
                     l.used, b.minTasks);
        totalTasks(l, Step::MAX_TOTAL_TASKS_CLASS, reason);
    }
    // The class-user record counts only while the backfill scheduler runs, the same rule as in
    // getMaxTasksPossibleOnCluster and check_global_quotas.
    if (backfillRunning()) {
        if (AuxClassRec* uc = step->uclass) {
            l = Limit{true, uc->max_total_tasks, uc->cur_total_tasks.getVirtual()};
            dprintfx(D_FULLDEBUG,
                     "globalResource_check:: UClassRec %s-%s, max_total_tasks = %d, cur_total_tasks = %d.\n",
                     nameOf(uc->className()), uc->ownerName(), l.max, l.used);
            dprintfToBuf(reason, D_ERROR,
                         "max_total_tasks(%d) exceeded for class-user %s-%s. %d in use, %d needed for this step.\n",
                         l.max, nameOf(uc->className()), uc->ownerName(), l.used, b.minTasks);
            totalTasks(l, Step::MAX_TOTAL_TASKS_CLASS_USER, reason);
        }
    } else {
        step->flags &= ~kTotalTasksBits;
    }

    // RESOLVE_NOW asks for what is free at present; getMaxTasksPossibleOnCluster asks the same
    // question with RESOLVE_AT_ALL to learn whether the step could ever fit.
    const int floating = floatingTasks(step, GnCluster::RESOLVE_NOW);
    dprintfx(D_CONSUMABLE,
             "globalResource_check:: Floating resource supports for step %s (STATE: %s), max_total_tasks = %d, "
             "required = %d.\n",
             sid, step->stateName(), floating, b.minTasks);
    if (!failed && b.minTasks > floating) {
        dprintfToBuf(reason, D_ERROR, "Floating resources allow %d tasks now, %d needed for this step.\n", floating,
                     b.minTasks);
        SchedulingReasons::add(reason);
        dprintfx(D_SCHED, "globalResource_check: %s", reason.c_str());
        failed = true;
    }
    if (floating >= 0) maxTasks = std::min(maxTasks, floating);

    dprintfx(D_CONSUMABLE | D_SCHED,
             "globalResource_check:: With the global resource constrains, Step %s's maximum possible nodes = %d, max "
             "possible tasks = %d\n\n",
             sid, maxNodes, maxTasks);
    // This closing line follows the specific reason of the test that failed. It shows the maxima
    // after all the limits, which can be lower than the figure in that reason.
    if (failed) {
        dprintfToBuf(reason, D_ERROR,
                     "Global resources could not meet the minimum nodes and/or tasks requirements: maximum possible "
                     "nodes = %d, max possible tasks = %d\n",
                     maxNodes, maxTasks);
        SchedulingReasons::add(reason);
        dprintfx(D_SCHED | D_FULLDEBUG, "globalResource_check:: The step %s will be bypassed: %s\n", sid,
                 reason.c_str());
    }
    return failed;
}

// Compares the step with the configured limits and not with their current use, so the result is
// what an otherwise idle cluster would allow. do_create_vector_map holds it against the step's
// minimum tasks to decide whether a walk over the machines is worthwhile.
int Scheduler::getMaxTasksPossibleOnCluster(cmStep* step) {
    static const char* const fn = "int Scheduler::getMaxTasksPossibleOnCluster(cmStep*)";
    // The plain task minimum over the nodes, without the scale-across changes of stepBounds. It
    // serves to choose the messages and does not alter the result.
    int needed = 0;
    UiList<Node>::cursor_t c = nullptr;
    for (Node* n = step->nodes().next(c); n; n = step->nodes().next(c))
        needed += n->min_instances * n->initiatorCount(0);

    // INT_MAX when nothing floating limits the step; each limit below can only lower it.
    int result = floatingTasks(step, GnCluster::RESOLVE_AT_ALL);
    if (result < needed) addMessage(step, "Floating consumable resources can only support %d tasks\n", result);

    const bool backfill = backfillRunning();
    UserRec* u = step->user_rec;
    GroupRec* g = step->group_rec;
    ClassRec* cls = step->class_rec;
    AuxClassRec* uc = backfill ? step->uclass : nullptr;
    // Both arrays run in the order user, group, class, class-user. A missing record gives -1,
    // which reads the same as a record that sets no limit.
    const int tasks[4] = {u ? u->max_total_tasks : -1, g ? g->max_total_tasks : -1, cls ? cls->max_total_tasks : -1,
                          uc ? uc->max_total_tasks : -1};
    const int jobs[4] = {u ? u->maxjobs : -1, g ? g->max_steps_running : -1, cls ? cls->max_steps_running : -1,
                         uc ? uc->max_steps_running : -1};
    const char* uname = u ? nameOf(u->name) : "";
    const char* gname = g ? nameOf(g->name) : "";
    const char* cname = cls ? nameOf(cls->className()) : "";
    const char* ucname = uc ? nameOf(uc->className()) : "";
    const char* ucuser = uc ? uc->ownerName() : "";

    if (tasks[0] >= 0) {
        // A limit lowers the result even if the step fits under it, but only one below the need
        // leaves a message. With 8 tasks needed, a user limit of 16 and a class limit of 6, the
        // result is 6 and the class alone is named.
        result = std::min(result, tasks[0]);
        if (tasks[0] < needed) addMessage(step, "max_total_tasks = %d for user %s\n", tasks[0], uname);
    }
    if (tasks[1] >= 0) {
        result = std::min(result, tasks[1]);
        if (tasks[1] < needed) addMessage(step, "max_total_tasks = %d for group %s\n", tasks[1], gname);
    }
    if (tasks[2] >= 0) {
        result = std::min(result, tasks[2]);
        if (tasks[2] < needed) addMessage(step, "max_total_tasks = %d for class %s\n", tasks[2], cname);
    }
    if (tasks[3] >= 0) {
        result = std::min(result, tasks[3]);
        if (tasks[3] < needed)
            addMessage(step, "max_total_tasks = %d for class %s and user %s\n", tasks[3], ucname, ucuser);
    }
    // Only a limit of exactly 0 matters here: a positive one lets the step start once others have
    // ended, and a negative one is no limit. A 0 means that no step may run at all, so no tasks
    // are possible.
    if (jobs[0] == 0) {
        addMessage(step, "maxjob = %d for user %s\n", jobs[0], uname);
        result = 0;
    }
    if (jobs[1] == 0) {
        addMessage(step, "maxjob = %d for group %s\n", jobs[1], gname);
        result = 0;
    }
    if (jobs[2] == 0) {
        addMessage(step, "maxjob = %d for class %s\n", jobs[2], cname);
        result = 0;
    }
    if (jobs[3] == 0) {
        addMessage(step, "maxjob = %d for class %s and user %s\n", jobs[3], ucname, ucuser);
        result = 0;
    }
    dprintfx(D_RESERVATION | D_SCHED,
             "AR: %s: step %s: max_total_tasks=%d/%d/%d/%d(user/group/class/uclass), "
             "maxjobs=%d/%d/%d/%d(user/group/class/uclass)\n",
             fn, step->id().c_str(), tasks[0], tasks[1], tasks[2], tasks[3], jobs[0], jobs[1], jobs[2], jobs[3]);
    return result;
}

// Returns an empty text when none of these tests rules the step out. `serving` is the number of
// machines that support the step's class, counted by the caller.
string Scheduler::cannotRunHere(cmStep* step, int serving) {
    string reason;
    const char* sid = step->id().c_str();
    StepVars* vars = step->stepVars();
    GnCluster* cluster = GnConfig::this_cluster;
    // A scale-across step runs only on the clusters of a scale-across setup: elsewhere no start
    // order could serve it.
    if (vars && vars->isSet(StepVars::SCALE_ACROSS) &&
        !(cluster && (cluster->isScaleAcrossMain() || cluster->isScaleAcrossLocal()))) {
        dprintfToBuf(reason, D_ALWAYS,
                     "Step %s is a scale-across step, and this cluster takes no part in scale-across scheduling.\n",
                     sid);
        return reason;
    }
    // The message needs a class name even if the class has no record, so the name given in the
    // step's own variables stands in.
    const char* cname = step->class_rec ? nameOf(step->class_rec->className()) : vars ? vars->class_name.c_str() : "";
    if (serving <= 0) {
        dprintfToBuf(reason, D_ALWAYS, "No machine in the cluster supports job class %s.\n", cname);
        return reason;
    }
    // A blocking step's node counts hold its tasks, which its blocks spread over the machines.
    const StepBounds b = stepBounds(step);
    // On the main scale-across cluster stepBounds gives a node minimum of 0, so there the last
    // test cannot exclude the step.
    const bool blocking = vars && vars->blocking != StepVars::BLOCKING_NONE;
    if (!blocking && b.minNodes > serving)
        dprintfToBuf(reason, D_ALWAYS,
                     "Not enough machines in the cluster to start step %s: %d machine(s) support job class %s, %d "
                     "needed.\n",
                     sid, serving, cname, b.minNodes);
    return reason;
}

// Returns whether the rule names all classes or this class. A limit that the rule does not give
// stays INT_MAX, so callers can compare with both limits without testing the return value.
bool Scheduler::getStartClassConstraints(StartClassRec* rule, ClassRec* cls, int& allLimit, int& classLimit) {
    allLimit = INT_MAX;
    classLimit = INT_MAX;
    if (!rule) return false;
    bool found = false;
    UiList<string>::cursor_t c = nullptr;
    int i = 0;
    for (string* name = rule->class_names.next(c); name; name = rule->class_names.next(c), i++) {
        // Names and limits are matched by position, so `i` must advance with the cursor. A name
        // beyond the end of the limits counts as unlimited, yet still as found.
        const int limit = i < rule->limits.size() ? rule->limits[i] : INT_MAX;
        if (*name == "allclasses") {
            allLimit = limit;
            found = true;
        } else if (cls && *name == nameOf(cls->className())) {
            // For the names allclasses and night with limits 10 and 3, class night gets 10 and 3,
            // and another class gets 10 and INT_MAX. When a name appears twice, the later entry
            // wins.
            classLimit = limit;
            found = true;
        }
    }
    return found;
}

// Returns 0 when the step may start and -1 at the first limit it meets, in the order Schedd
// machine, user, group, class-user, class. The order decides which reason and which flag bit the
// step gets. The other exit numbers appear in the trace lines only.
int Scheduler::check_global_quotas(cmStep* step) {
    dprintfx(D_TRACE, "check_global_quotas: Entered\n");
    const char* sid = step->id().c_str();
    // Steps of an unavailable job-queue daemon never enter the idle queue the scheduler reads.
    if (step->flags & Step::SCHEDD_DOWN) GN_EXCEPT("Schedd for step %s is not available.", sid);

    StepVars* vars = step->stepVars();
    // A step without variables is treated like one without a wall clock limit and is refused
    // below. This exit leaves the quota bits untouched.
    const int32_t limit = vars ? i64toi32(vars->wall_clock_limit().hard()) : -1;
    dprintfx(D_SCHED, "Job step %s limit is %d\n", sid, limit);
    string reason;
    if (limit == -1) {
        dprintfToBuf(reason, D_ERROR, "Step is not scheduled because wall_clock_limit is not specified.\n");
        SchedulingReasons::add(reason);
        dprintfx(D_SCHED, "Step %s: check_global_quotas: %s", sid, reason.c_str());
        dprintfx(D_TRACE, "check_global_quotas: Exiting(%d)\n", 1);
        return -1;
    }

    // The quota that stops the step leaves its own bit of those listed in `clear`.
    auto stop = [&](uint32_t clear, uint32_t bit, int exit) {
        SchedulingReasons::add(reason);
        dprintfx(D_SCHED, "check_global_quotas: Step %s: %s", sid, reason.c_str());
        step->flags = (step->flags & ~clear) | bit;
        dprintfx(D_TRACE, "check_global_quotas: Exiting(%d)\n", exit);
        return -1;
    };
    if (cmMachine* m = step->schedd_machine) {
        // The step itself would be one more, so reaching the limit is enough: with a limit of 5, a
        // count of 5 stops it and a count of 4 does not. A limit of 0 stops each step, a negative
        // one none. The same comparison is used for the limits below.
        if (m->max_jobs_scheduled >= 0 && m->steps_scheduled.getVirtual() >= m->max_jobs_scheduled) {
            dprintfToBuf(reason, D_ERROR,
                         "max_jobs_scheduled=%d is exceeded on Schedd machine %s: %d is running, %d is reserved.\n",
                         m->max_jobs_scheduled, m->name().c_str(), m->steps_scheduled.getReal(),
                         m->steps_scheduled.getVirtual());
            return stop(kMaxjobsBits, Step::MAX_JOBS_SCHEDULED, 2);
        }
    }
    if (UserRec* u = step->user_rec) {
        if (u->maxjobs >= 0 && u->steps_running.getVirtual() >= u->maxjobs) {
            // The decision rests on the virtual count alone. The real count is shown beside it so
            // that the reader can tell running steps from reserved ones.
            dprintfToBuf(reason, D_ERROR, "maxjobs=%d is exceeded for user %s: %d is running, %d is reserved.\n",
                         u->maxjobs, nameOf(u->name), u->steps_running.getReal(), u->steps_running.getVirtual());
            return stop(kQuotaBits, Step::MAXJOBS_USER, 3);
        }
    }
    if (GroupRec* g = step->group_rec) {
        if (g->max_steps_running >= 0 && g->steps_running.getVirtual() >= g->max_steps_running) {
            dprintfToBuf(reason, D_ERROR, "maxjobs=%d is exceeded for group %s: %d is running, %d is reserved.\n",
                         g->max_steps_running, nameOf(g->name), g->steps_running.getReal(),
                         g->steps_running.getVirtual());
            return stop(kQuotaBits, Step::MAXJOBS_GROUP, 4);
        }
    }
    const bool backfill = backfillRunning();
    if (AuxClassRec* uc = backfill ? step->uclass : nullptr) {
        if (uc->max_steps_running >= 0 && uc->steps_running.getVirtual() >= uc->max_steps_running) {
            dprintfToBuf(reason, D_ERROR,
                         "maxjobs=%d is exceeded for class-user %s-%s: %d is running, %d is reserved.\n",
                         uc->max_steps_running, nameOf(uc->className()), uc->ownerName(), uc->steps_running.getReal(),
                         uc->steps_running.getVirtual());
            return stop(kQuotaBits, Step::MAXJOBS_CLASS_USER, 5);
        }
    }
    if (ClassRec* cls = step->class_rec) {
        if (cls->max_steps_running >= 0 && cls->steps_running.getVirtual() >= cls->max_steps_running) {
            dprintfToBuf(reason, D_ERROR, "maxjobs=%d is exceeded for class %s: %d is running, %d is reserved.\n",
                         cls->max_steps_running, nameOf(cls->className()), cls->steps_running.getReal(),
                         cls->steps_running.getVirtual());
            return stop(kQuotaBits, Step::MAXJOBS_CLASS, 6);
        }
    }
    // Without backfill a pass wipes the bits that earlier tests left; under backfill they stay as
    // they are.
    if (!backfill) step->flags &= ~kQuotaBits;
    dprintfx(D_TRACE, "check_global_quotas: Exiting(%d)\n", 0);
    return 0;
}
