// GnCluster: the consumable resources of a node: resolving its requirements (a fit check that
// sets amounts aside), counting how many of its task instances fit, consuming them for its
// step and giving them back. A resource keeps what each step consumes, by step id, so giving
// back is taking the step's entry off: a second give-back of the same step finds nothing and
// changes nothing.
//
// A task's requirement is per task instance, so one node instance asks for it times the task's
// instances per node instance; a node's own requirement is per node instance. Resources act on
// their current level; `mpl` selects the requirements' level, whose state records what a
// resolution staged.

#include "config/GnCluster.h"

#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "job/GnMachine.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/Task.h"

namespace {

void giveBack(GnResourceList& list, const string& stepId, int type) {
    UiLink<GnResource>* c = nullptr;
    for (GnResource* r = list.getFirstResource(c); r; r = list.getNextResource(c)) {
        if (type == 0 || r->kind() == type) r->deleteUsage(stepId);
    }
}

uint64_t times(uint64_t a, uint64_t n) {
    if (n && a > UINT64_MAX / n) return UINT64_MAX;
    return a * n;
}

// The resource of that name, exactly, leaving its level alone.
GnResource* find(const GnResourceList& list, const string& name) {
    UiLink<GnResource>* c = nullptr;
    for (GnResource* r = list.getFirstResource(c); r; r = list.getNextResource(c))
        if (std::strcmp(r->name().c_str(), name.c_str()) == 0) return r;
    return nullptr;
}

// One requirement of a node: the amount one node instance asks for, and the task instances
// served by one `amount` of it (1 for a task's requirement, the node's initiators for its own).
struct Demand {
    GnResourceReq* req;
    uint64_t perNode;
    int tasksPerAmount;
};

// Calls f(Demand) for each requirement of the node that asks for something, tasks first, the
// requirement's level `mpl` selected (a level outside the requirement's leaves it as it is).
template <class F>
void eachDemand(Node* node, int mpl, F f) {
    UiList<Task>::cursor_t tc = nullptr;
    for (Task* t = node->tasks().next(tc); t; t = node->tasks().next(tc)) {
        uint64_t perNode = t->instances_per_node > 0 ? static_cast<uint64_t>(t->instances_per_node) : 0;
        UiLink<GnResourceReq>* c = nullptr;
        for (GnResourceReq* q = t->resource_reqs.getFirst(c); q; q = t->resource_reqs.getNext(c)) {
            q->set_mpl_id(mpl);
            if (q->amount()) f(Demand{q, times(q->amount(), perNode), 1});
        }
    }
    UiLink<GnResourceReq>* c = nullptr;
    for (GnResourceReq* q = node->resource_reqs.getFirst(c); q; q = node->resource_reqs.getNext(c)) {
        q->set_mpl_id(mpl);
        if (q->amount()) f(Demand{q, q->amount(), node->initiatorCount(0)});
    }
}

// Type 0 takes every resource, and a required resource that is missing does not fit; another
// type takes only the resources of that kind and passes over missing ones.
bool kindTaken(const GnResource* r, int type) { return type == 0 || r->kind() == type; }

}  // namespace

void GnCluster::initializeResourceReqState(Node* node, int mpl) {
    if (!node) return;
    auto reset = [&](ResourceReqList& list) {
        UiLink<GnResourceReq>* c = nullptr;
        for (GnResourceReq* q = list.getFirst(c); q; q = list.getNext(c)) {
            q->set_mpl_id(mpl);
            q->resetStates();
            q->setFloatingResource(find(floating_resource_list, q->name()) != nullptr);
        }
    };
    UiList<Task>::cursor_t tc = nullptr;
    for (Task* t = node->tasks().next(tc); t; t = node->tasks().next(tc)) reset(t->resource_reqs);
    reset(node->resource_reqs);
}

int GnCluster::resolveResources(Node* node, int when, GnMachine* machine, int mpl, int type) {
    if (!node) return 0;
    GnResourceList& list = machine ? machine->resourceList() : floating_resource_list;
    const GnResourceReq::_req_state staged = machine ? GnResourceReq::REQ_MACHINE : GnResourceReq::REQ_FLOATING;
    int rc = 0;
    eachDemand(node, mpl, [&](const Demand& d) {
        bool floating = find(floating_resource_list, d.req->name()) != nullptr;
        if (floating == (machine != nullptr) || d.req->state() == staged) return;
        GnResource* r = find(list, d.req->name());
        if (r ? !kindTaken(r, type) : type != 0) return;
        bool fits = r && (when == RESOLVE_AT_ALL ? r->resolveAtAll(d.perNode) : r->resolve(d.perNode));
        d.req->state(fits ? staged : GnResourceReq::REQ_NOT_ENOUGH);
        if (!fits) rc = -1;
    });
    return rc;
}

void GnCluster::undoResolveResources(Node* node, GnMachine* machine, int mpl, int type) {
    if (!node) return;
    GnResourceList& list = machine ? machine->resourceList() : floating_resource_list;
    const GnResourceReq::_req_state staged = machine ? GnResourceReq::REQ_MACHINE : GnResourceReq::REQ_FLOATING;
    eachDemand(node, mpl, [&](const Demand& d) {
        bool floating = find(floating_resource_list, d.req->name()) != nullptr;
        if (floating == (machine != nullptr)) return;
        GnResource* r = find(list, d.req->name());
        if (r ? !kindTaken(r, type) : type != 0) return;
        if (d.req->state() == staged && r) r->undoResolve(d.perNode);
        d.req->state(GnResourceReq::REQ_NONE);
    });
}

int GnCluster::resolveHowManyResources(Node* node, int when, GnMachine* machine, int mpl, int type) {
    if (!node) return INT_MAX;
    GnResourceList& list = machine ? machine->resourceList() : floating_resource_list;
    uint64_t most = INT_MAX;
    eachDemand(node, mpl, [&](const Demand& d) {
        bool floating = find(floating_resource_list, d.req->name()) != nullptr;
        if (floating == (machine != nullptr)) return;
        GnResource* r = find(list, d.req->name());
        if (r ? !kindTaken(r, type) : type != 0) return;
        uint64_t left = !r ? 0 : when == RESOLVE_AT_ALL ? r->availableAtAll() : r->availableForResolution();
        uint64_t tasks = d.tasksPerAmount > 0 ? times(left / d.req->amount(), static_cast<uint64_t>(d.tasksPerAmount)) : 0;
        if (tasks < most) most = tasks;
    });
    return static_cast<int>(most);
}

namespace {

// Runs f at each level of the machine's resources, then puts every resource back on the level
// it was on.
template <class F>
void atEachLevel(GnMachine* machine, F f) {
    GnResourceList& list = machine->resourceList();
    std::vector<std::pair<GnResource*, int>> saved;
    int levels = 1;
    UiLink<GnResource>* c = nullptr;
    for (GnResource* r = list.getFirstResource(c); r; r = list.getNextResource(c)) {
        saved.emplace_back(r, r->mplId());
        if (r->levels() > levels) levels = r->levels();
    }
    for (int l = 0; l < levels; ++l) {
        for (auto& s : saved) s.first->set_mpl_id(l < s.first->levels() ? l : s.first->levels() - 1);
        f();
    }
    for (auto& s : saved) s.first->set_mpl_id(s.second);
}

}  // namespace

int GnCluster::resolveResourcesAllMpls(Node* node, int when, GnMachine* machine) {
    if (!node || !machine) return 0;
    int rc = 0;
    atEachLevel(machine, [&] {
        if (resolveResources(node, when, machine, 0, 0) < 0) rc = -1;
        undoResolveResources(node, machine, 0, 0);
    });
    return rc;
}

int GnCluster::resolveHowManyResourcesAllMpls(Node* node, int when, GnMachine* machine) {
    if (!node || !machine) return INT_MAX;
    int most = INT_MAX;
    atEachLevel(machine, [&] {
        int n = resolveHowManyResources(node, when, machine, 0, 0);
        if (n < most) most = n;
    });
    return most;
}

void GnCluster::useResources(Node* node, int instances, GnMachine* machine, int type) {
    if (!node || !node->step() || instances <= 0) return;
    const string& id = node->step()->id();
    eachDemand(node, -1, [&](const Demand& d) {
        GnResource* r = find(floating_resource_list, d.req->name());
        if (!r && machine) r = find(machine->resourceList(), d.req->name());
        if (r && kindTaken(r, type)) r->consume(times(d.perNode, static_cast<uint64_t>(instances)), id);
    });
}

void GnCluster::mustUseResources(Task* task, int n, GnMachine* machine, int type) {
    if (!task || n <= 0 || !task->node() || !task->node()->step()) return;
    const string& id = task->node()->step()->id();
    UiLink<GnResourceReq>* c = nullptr;
    for (GnResourceReq* q = task->resource_reqs.getFirst(c); q; q = task->resource_reqs.getNext(c)) {
        if (!q->amount()) continue;
        GnResource* r = find(floating_resource_list, q->name());
        // A floating requirement is charged only by the call without machine, the others only
        // by the call with one.
        if (machine) r = r ? nullptr : find(machine->resourceList(), q->name());
        if (r && kindTaken(r, type)) r->consume(times(q->amount(), static_cast<uint64_t>(n)), id);
    }
}

void GnCluster::releaseResources(Node* node, GnMachine* machine, int type) {
    if (!node || !node->step()) return;
    const string& id = node->step()->id();
    if (machine) giveBack(machine->resourceList(), id, type);
    giveBack(floating_resource_list, id, type);
}

void GnCluster::releaseResources(Step* step, int type) {
    if (!step) return;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node* node = step->nodes().next(nc); node; node = step->nodes().next(nc)) {
        UiList<Node::MachineList::AttributedAssociation>::cursor_t mc = nullptr;
        for (auto* a = node->machines()._list.next(mc); a; a = node->machines()._list.next(mc))
            if (a->object) giveBack(a->object->resourceList(), step->id(), type);
    }
    giveBack(floating_resource_list, step->id(), type);
}
