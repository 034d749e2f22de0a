/*
 * Turns a step's resource requirements into lists of REQUIRED_RES records and works out from such
 * a list how many tasks a machine's free amounts can hold. A requirement is taken only when its
 * amount is not zero and its name is in schedule_by_resources_list, so that list has to be filled
 * before either builder runs. The node list is meant to be built first and handed to the task
 * builder, which leaves out the names found there. Lists handed out belong to the caller.
 */
#include <cstdint>

#include "commands/gnq/analysis/AnalysisResources.h"
#include "job/GnResourceReq.h"
#include "job/Node.h"
#include "job/ResourceReqList.h"
#include "job/Task.h"

namespace {

constexpr int kParallel = 1;
constexpr int kMasterTask = 1;

// A requirement the analysis takes: it asks for something of a resource the cluster
// schedules by.
bool taken(GnResourceReq* q) {
    // Answers false while the schedule list is still null, so both builders then find no
    // requirement at all.
    return q && q->amount() != 0 && schedule_by_resources_list &&
           schedule_by_resources_list->find(string(q->name().c_str()));
}

REQUIRED_RES* requirementOf(GnResourceReq* q) {
    return NewRequiredRes(q->name().c_str(), static_cast<long double>(q->amount()));
}

// Out argument of a list: the list when it holds something, else null (the list dropped).
void deliver(SimpleVector<REQUIRED_RES*>* list, SimpleVector<REQUIRED_RES*>** out) {
    if (list->size() > 0) {
        *out = list;
        return;
    }
    // The out argument is not written on this path; both builders set it to null before they call.
    delete list;
}

// One task stands for the whole step. With the tasks {master, other}, a parallel step yields the
// other task and a step of any different job type yields the master. A parallel step whose first
// node holds only a master yields null, and no task requirements are built.
GNQ_TASK* representativeTask(GNQ_STEP* step) {
    GNQ_NODE* node = step->nodes ? step->nodes[0] : nullptr;
    if (!node || !node->tasks) return nullptr;
    for (int t = 0; t < node->task_count; ++t) {
        GNQ_TASK* task = node->tasks[t];
        if (!task) continue;
        if (step->job_type != kParallel) return task;
        if (task->task_type != kMasterTask) return task;
    }
    return nullptr;
}

}  // namespace

void CreateNodeConsResRequirements(GNQ_STEP* step, SimpleVector<REQUIRED_RES*>** list) {
    if (!step || !list) return;
    *list = nullptr;
    GNQ_NODE* node = step->nodes ? step->nodes[0] : nullptr;
    if (!node || !node->node) return;
    // Gathers the node's requirements that the analysis takes, in list order.
    class Collector : public ResourceReqFunctor {
    public:
        explicit Collector(SimpleVector<REQUIRED_RES*>* out) : out_(out) {}
        bool operator()(GnResourceReq* q) override {
            if (taken(q)) out_->insert(requirementOf(q));
            return true;
        }

    private:
        SimpleVector<REQUIRED_RES*>* out_;
    };
    auto* found = new SimpleVector<REQUIRED_RES*>(0, 5);
    Collector collect(found);
    node->node->resource_reqs.traverse(collect);
    deliver(found, list);
}

void CreateTaskConsResRequirements(GNQ_STEP* step, SimpleVector<REQUIRED_RES*>* node_list,
                                   SimpleVector<REQUIRED_RES*>** floating, SimpleVector<REQUIRED_RES*>** machine) {
    // Cleared before the arguments are checked, so that an early return leaves no stale pointer in
    // whichever out argument was given.
    if (floating) *floating = nullptr;
    if (machine) *machine = nullptr;
    if (!step || !floating || !machine) return;
    GNQ_TASK* task = representativeTask(step);
    if (!task || !task->task) return;
    auto* floats = new SimpleVector<REQUIRED_RES*>(0, 5);
    auto* machines = new SimpleVector<REQUIRED_RES*>(0, 5);
    UiLink<GnResourceReq>* c = nullptr;
    ResourceReqList& reqs = task->task->resource_reqs;
    for (GnResourceReq* q = reqs.getFirst(c); q; q = reqs.getNext(c)) {
        if (!taken(q)) continue;
        // A resource the node asks for is counted once, per node instance.
        if (node_list) {
            bool on_node = false;
            for (int i = 0; i < node_list->size() && !on_node; ++i)
                on_node = (*node_list)[i] && SameText((*node_list)[i]->name, q->name().c_str());
            if (on_node) continue;
        }
        (is_a_floating_resource(q->name().c_str()) ? floats : machines)->insert(requirementOf(q));
    }
    deliver(floats, floating);
    deliver(machines, machine);
}

// The scarcest resource decides: the result is the smallest quotient of available by required
// amount. Requirements of 2 and 300 against 8 and 1000 available give 4 and 3, so the answer is 3.
int64_t TaskCountMachineConsumRes(SimpleVector<REQUIRED_RES*>* task_list, SimpleVector<CONSUM_RES*>* machine_resources) {
    if (!task_list || task_list->size() == 0) return INT64_MAX;
    if (!machine_resources || machine_resources->size() == 0) return 0;
    int64_t most = INT64_MAX;
    for (int i = 0; i < task_list->size(); ++i) {
        REQUIRED_RES* req = (*task_list)[i];
        if (!req) continue;
        const int64_t amount = ConsumAmount(req->amount);
        // Caught before the division below: a requirement of 0.5 has become 0 by now and would be
        // a divisor of zero.
        if (amount <= 0) return -1;
        CONSUM_RES* have = locate_consum_res_rec(req->name, machine_resources);
        const int64_t tasks = have ? ConsumAmount(have->available) / amount : 0;
        if (tasks < most) most = tasks;
        if (most == 0) return 0;
    }
    return most;
}
