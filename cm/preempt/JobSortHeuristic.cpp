/*
 * Ranks the candidates for preemption by a random merge of several sorted lists. Construction
 * wraps each container in a position that remembers its original index, then builds sorters over
 * those shared positions, each sorter standing for one reason a candidate is useful. Sorting runs
 * the sorters, draws from them in turn and writes the merged containers back into the caller's
 * list. The `placed` flag on a position is the state the sorters share: it keeps a candidate that
 * one sorter has given from being taken again through another.
 */
#include "cm/preempt/JobSortHeuristic.h"

#include <ctime>
#include <utility>

#include "cm/model/GroupRec.h"
#include "cm/model/UserRec.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/ResourceUpdatingContainer.h"
#include "cm/preempt/StepSorter.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/GnResource.h"
#include "job/GnResourceReq.h"
#include "job/Node.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "log/dprintf.h"

namespace {

// The task whose requirements stand for the step's: the first, in node and task order, that is
// not a parallel master task; else the first task of the first node; null without tasks.
Task* requirementTask(cmStep* s) {
    // The fallback is taken from the first node only. If that node has no tasks, it stays null
    // even when later nodes hold parallel master tasks.
    Task* first = nullptr;
    bool firstNode = true;
    UiLink<Node>* nc = nullptr;
    while (Node* n = s->nodes().next(nc)) {
        UiLink<Task>* tc = nullptr;
        while (Task* t = n->tasks().next(tc)) {
            if (t->type != Task::PARALLEL_MASTER) return t;
            if (firstNode && !first) first = t;
        }
        firstNode = false;
    }
    return first;
}

// A limit blocks when it is set (0 or more) and the count has reached it.
bool reached(int limit, int count) { return limit >= 0 && limit <= count; }

}  // namespace

JobSortHeuristic::JobSortHeuristic(cmStep* s, std::vector<ResourceUpdatingContainer*>* c) : step(s), containers(c) {
    // With fewer than two containers there is nothing to order: positions and sorters stay empty,
    // and sort() makes the same test before it touches them.
    if (!enough()) return;
    for (size_t i = 0; i < containers->size(); i++)
        positions.push_back(new StepPosition((*containers)[i], static_cast<int>(i)));
    dprintfx(D_FULLDEBUG, "BF PR: JSH for %s:\n", step->id().c_str());
    const StepVars* vars = step->stepVars();
    if (vars && vars->isSet(StepVars::COSCHEDULE)) {
        sorters.push_back(new ALL_ENOUGH_Sorter(step, positions, 1));
        return;
    }
    addSorters();
}

JobSortHeuristic::~JobSortHeuristic() {
    // Only the wrappers are deleted; the containers they point to stay in the caller's list.
    for (StepPosition* p : positions) delete p;
    for (StepSorter* s : sorters) delete s;
}

void JobSortHeuristic::addSorters() {
    // Remembered so that the message below can tell whether a constraint added a sorter, before
    // the sorters that always apply are pushed.
    const size_t before = sorters.size();
    const int tasks = stepTaskCount(step);
    dprintfx(D_FULLDEBUG, "BF PR: JSH - Need in total %d initiators\n", tasks);

    UserRec* user = step->user_rec;
    GroupRec* group = step->group_rec;
    cmMachine* schedd = step->schedd_machine;
    // A limit of 5 with 5 steps running blocks, and so does a limit of 0 with none running; a
    // limit of -1 never does.
    if (user && reached(user->maxjobs, user->steps_running.getVirtual())) {
        dprintfx(D_FULLDEBUG, "BF PR: JSH - too many user_rec->steps_running\n");
        sorters.push_back(new UserRec_stepsRunning_Sorter(step, positions, 1));
    }
    if (group && reached(group->max_steps_running, group->steps_running.getVirtual())) {
        dprintfx(D_FULLDEBUG, "BF PR: JSH - too many group_rec->steps_running\n");
        sorters.push_back(new GroupRec_stepsRunning_Sorter(step, positions, 1));
    }
    if (schedd && reached(schedd->max_jobs_scheduled, schedd->steps_scheduled.getVirtual())) {
        dprintfx(D_FULLDEBUG, "BF PR: JSH - too many cm_machine->steps_scheduled\n");
        sorters.push_back(new Machine_stepsScheduled_Sorter(step, positions, 1));
    }
    if (user && user->max_total_tasks >= 0) {
        // The shortfall is the step's tasks less the room left under the limit. With 4 tasks, a
        // limit of 10 and 8 in use, the room is 2 and need is 2; with 5 in use need is -1 and no
        // sorter is added.
        const long long need = static_cast<long long>(tasks) - (user->max_total_tasks - user->cur_total_tasks.getVirtual());
        if (need > 0) {
            dprintfx(D_FULLDEBUG, "BF PR: JSH - too many user_rec->cur_total_tasks (need %d more)\n", static_cast<int>(need));
            sorters.push_back(new UserRec_tasksRunning_Sorter(step, positions, static_cast<int>(need), true));
        }
    }
    if (group && group->max_total_tasks >= 0) {
        const long long need = static_cast<long long>(tasks) - (group->max_total_tasks - group->cur_total_tasks.getVirtual());
        if (need > 0) {
            dprintfx(D_FULLDEBUG, "BF PR: JSH - too many group_rec->cur_total_tasks (need %d more)\n", static_cast<int>(need));
            sorters.push_back(new GroupRec_tasksRunning_Sorter(step, positions, static_cast<int>(need), true));
        }
    }
    addFloatingSorters(tasks);
    if (sorters.size() == before) dprintfx(D_FULLDEBUG, "BF PR: JSH - no global constraints found\n");

    sorters.push_back(new ALL_ENOUGH_Sorter(step, positions, 1));
    NumberNodes_Sorter* nodes = new NumberNodes_Sorter(step, positions, stepNodeCount(step), false);
    for (StepPosition* p : positions) nodes->weights[static_cast<size_t>(p->index)] = stepMachineCount(p->step);
    sorters.push_back(nodes);
}

void JobSortHeuristic::addFloatingSorters(int tasks) {
    GnCluster* cluster = GnConfig::this_cluster;
    Task* task = requirementTask(step);
    if (!cluster || !task) return;
    UiLink<GnResourceReq>* c = nullptr;
    for (GnResourceReq* q = task->resource_reqs.getFirst(c); q; q = task->resource_reqs.getNext(c)) {
        if (!q->isFloatingResource()) continue;
        GnResource* r = cluster->floating_resource_list.getResource(q->name(), 0);
        if (!r) continue;
        const uint64_t needed = static_cast<uint64_t>(tasks) * q->amount();
        const uint64_t used = r->amount().getVirtual();
        // The amounts are unsigned, so use above the total must give 0 here and not wrap to a huge
        // number. With 4 tasks of 2 each, a total of 10 and 5 used, needed is 8, available is 5
        // and the sorter is asked for 3.
        const uint64_t available = r->total() >= used ? r->total() - used : 0;
        if (available >= needed) continue;
        dprintfx(D_FULLDEBUG, "BF PR: JSH - too many GnResource(%s) used (need %lld, but %lld is available)\n",
                 q->name().c_str(), static_cast<long long>(needed), static_cast<long long>(available));
        GnResource_floating_Sorter* f = new GnResource_floating_Sorter(step, positions, tasks, q->name(), needed - available);
        for (StepPosition* p : positions) {
            GnResourceReq* own = p->step ? p->step->getGnResourceReq(q->name()) : nullptr;
            const size_t i = static_cast<size_t>(p->index);
            // What a candidate would bring for this resource: its weight in the sorter times its
            // own requirement per unit, or 0 when it does not ask for the resource.
            f->resourceWeights[i] = own ? static_cast<uint64_t>(f->weights[i]) * own->amount() : 0;
        }
        sorters.push_back(f);
    }
}

void JobSortHeuristic::sort() {
    if (!enough()) return;
    dprintfx(D_FULLDEBUG, "BF PR: JSH - sorting %d steps for each of %d resource(s)\n", static_cast<int>(positions.size()),
             static_cast<int>(sorters.size()));
    std::vector<StepSorter::iterator> cursors;
    for (StepSorter* s : sorters) {
        dprintfx(D_SCHED, "BF PR: JSH - StepSorter = %s\n", s->sorterName().c_str());
        s->sort();
        // Taken after the sort, so that the cursor starts at the sorter's best candidate.
        cursors.push_back(s->begin());
    }
    generator.seed(fixedSeed ? seed_ : static_cast<unsigned>(time(nullptr)));
    draws_ = 0;

    std::vector<StepPosition*> merged;
    size_t n = sorters.size();
    while (n > 0 && merged.size() < positions.size()) {
        size_t k = 0;
        if (n >= 2) {
            // Drawn only while there is a choice, so draws() does not count the places filled from
            // a single remaining sorter.
            k = static_cast<size_t>(generator()) % n;
            draws_++;
        }
        // A reference, so that moving past placed candidates is kept in `cursors` for this
        // sorter's next turn.
        StepSorter::iterator& at = cursors[k];
        while (at != sorters[k]->end() && (*at)->placed) ++at;
        if (at == sorters[k]->end()) {
            // Used up: the last live sorter takes its place.
            n--;
            // Sorter and cursor must move together. With three live sorters and the one at 1 used
            // up, n becomes 2 and the sorter from 2 moves to 1; the used one now lies outside the
            // drawn range but stays in the vector for the destructor.
            if (n > 0 && k != n) {
                std::swap(sorters[k], sorters[n]);
                std::swap(cursors[k], cursors[n]);
            }
            continue;
        }
        (*at)->placed = true;
        merged.push_back(*at);
        ++at;
    }
    // Candidates that no sorter gave follow in their original order. Without them the rewrite
    // below would stop short and leave old entries in the tail, losing some containers and
    // repeating others.
    for (StepPosition* p : positions)
        if (!p->placed) {
            p->placed = true;
            merged.push_back(p);
        }
    // A second sort finds every candidate placed and rewrites nothing.
    for (size_t i = 0; i < containers->size() && i < merged.size(); i++) {
        (*containers)[i] = merged[i]->container;
        dprintfx(D_FULLDEBUG, "BF PR: JSH [%d] = %s\n", static_cast<int>(i), (*containers)[i]->name());
    }
}
