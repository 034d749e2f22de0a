// One cluster's share of a scale-across step: the share a local cluster builds from a scheduling
// attempt (createMap), the attempt cut down to what the main cluster ordered (trim) with the
// requirement states it copies (Touch), the share's text and log lines, and the whole road of an
// offer to the main cluster and its order back, over a socket pair at peer versions 180 and 181.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/scaleacross/MetaData.h"
#include "cm/scaleacross/MetaResourceAllocation.h"
#include "cm/scaleacross/MetaScheduler.h"
#include "cm/sched/Accumulator.h"
#include "cm/sched/Machine_Allocation.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "job/GnResourceReq.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"
#include "support/FastPathExchange.h"
#include "support/LogText.h"
#include "support/XdrWords.h"
#include "util/PeerVersion.h"

namespace {

typedef std::array<int, 3> Group;  // node count, tasks per node, node set id

std::vector<Group> groupsOf(MetaResourceAllocation* share) {
    std::vector<Group> out;
    UiLink<TaskAllocation>* c = nullptr;
    while (TaskAllocation* t = share->_task_allocations._list.next(c))
        if (auto* g = dynamic_cast<TaskNodeAllocation*>(t)) out.push_back({g->_node_count, g->_tasks_per_node, g->_node_set_id});
    return out;
}

// The machines each group of the share keeps, by name.
std::vector<std::vector<std::string>> machinesOf(MetaResourceAllocation* share) {
    std::vector<std::vector<std::string>> out;
    UiLink<TaskAllocation>* c = nullptr;
    while (TaskAllocation* t = share->_task_allocations._list.next(c)) {
        auto* g = dynamic_cast<TaskNodeAllocation*>(t);
        if (!g) continue;
        out.emplace_back();
        for (int i = 0; i < g->_machine_allocations.size(); i++)
            out.back().push_back(g->_machine_allocations[i]->machine->name().c_str());
    }
    return out;
}

// A share that orders the groups (as the main cluster's split makes one).
MetaResourceAllocation* order(const std::vector<Group>& groups) {
    auto* share = new MetaResourceAllocation;
    for (const Group& g : groups) {
        auto* t = new TaskNodeAllocation;
        t->_node_count = g[0];
        t->_tasks_per_node = g[1];
        t->_node_set_id = g[2];
        UiLink<TaskAllocation>* c = nullptr;
        share->_task_allocations.insert_last(t, c);
    }
    share->get_ref(nullptr);
    return share;
}

// Per node of an attempt: the machines of its run list with their task counts.
typedef std::vector<std::pair<std::string, int>> Placed;
std::vector<Placed> placedOf(Accumulator* acc, int nodes) {
    std::vector<Placed> out(static_cast<size_t>(nodes));
    for (int n = 0; n < nodes && n < acc->max_nodes; n++) {
        UiLink<Machine_Allocation>* c = nullptr;
        while (Machine_Allocation* a = acc->runlist[n].next(c)) out[n].push_back({a->machine->name().c_str(), a->runs});
    }
    return out;
}

class MetaResourceAllocationTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = GnConfig::this_cluster;
        cluster = new GnCluster();
        GnConfig::this_cluster = cluster;
        auto* own = new GnMCluster;
        own->get_ref(nullptr);  // the cluster record releases it
        Element* name = Element::allocate_string(string("west"));
        own->do_insert(GnMCluster::SPEC_NAME, name);
        name->deallocate();
        own->flags = GnMCluster::SCALE_ACROSS;
        cluster->mcluster = own;
        for (const char* n : {"n1", "n2", "n3", "n4", "n5"}) machines.push_back(makeMachine(n));
    }
    void TearDown() override {
        for (Accumulator* a : attempts) a->rel_ref("test");
        for (cmStep* s : steps) s->rel_ref(nullptr);
        for (cmMachine* m : machines) m->rel_ref(nullptr);
        GnConfig::this_cluster = saved;
        delete cluster;
    }

    // A step of nodes with these initiator counts; blocking set when asked.
    cmStep* step(const std::vector<int>& initiators, bool blocking) {
        cmStep* s = makeStep("east.7.0");
        for (int per_node : initiators) addNode(s, 1, per_node);
        if (blocking) s->stepVars()->blocking = StepVars::BLOCKING_UNLIMITED;
        steps.push_back(s);
        return s;
    }
    // An attempt of `nodes` node lists; per node, the machines (by index) and their task counts.
    Accumulator* attempt(int nodes, const std::vector<std::vector<std::pair<int, int>>>& placed) {
        auto* acc = new Accumulator(nodes);
        acc->get_ref("test");
        acc->fabric = 0x5a;
        int n = 0;
        for (const auto& node : placed) {
            for (auto [machine, runs] : node) {
                auto* a = new Machine_Allocation;
                a->machine = machines[static_cast<size_t>(machine)];
                a->runs = runs;
                a->get_ref("run list");
                acc->runlist[n].insert_last(a);
            }
            n++;
        }
        attempts.push_back(acc);
        return acc;
    }
    Accumulator* taken(Accumulator* cut) {
        if (cut) attempts.push_back(cut);
        return cut;
    }

    cm process;
    GnCluster* cluster = nullptr;
    GnCluster* saved = nullptr;
    std::vector<cmMachine*> machines;
    std::vector<cmStep*> steps;
    std::vector<Accumulator*> attempts;
};

// ---------------------------------------------------------------------------------------------
// createMap

TEST_F(MetaResourceAllocationTest, CreateMapMakesOneGroupPerDistinctTaskCount) {
    struct Case {
        const char* what;
        std::vector<int> initiators;
        bool blocking;
        std::vector<std::vector<std::pair<int, int>>> placed;
        std::vector<Group> groups;
        std::vector<std::vector<std::string>> machines;
    };
    const Case cases[] = {
        {"blocking: each machine's own count", {8}, true, {{{0, 2}, {1, 3}, {2, 2}}}, {{2, 2, 2}, {1, 3, 3}},
         {{"n1", "n3"}, {"n2"}}},
        {"blocking: equal counts on two nodes share a group", {8, 8}, true, {{{0, 2}, {1, 3}}, {{2, 3}}},
         {{1, 2, 2}, {2, 3, 3}}, {{"n1"}, {"n2", "n3"}}},
        {"blocking 0: the node's initiators, in node order", {4, 2}, false, {{{0, 1}, {1, 9}}, {{2, 4}}},
         {{2, 4, 4}, {1, 2, 2}}, {{"n1", "n2"}, {"n3"}}},
        {"no machine", {4}, false, {{}}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cmStep* s = step(c.initiators, c.blocking);
        Accumulator* acc = attempt(static_cast<int>(c.initiators.size()), c.placed);
        MetaResourceAllocation* share = MetaResourceAllocation::createMap(s, acc);
        ASSERT_NE(share, nullptr);
        EXPECT_EQ(acc->meta_allocation, share);
        EXPECT_EQ(share->display_ref(), 1);  // the attempt's
        EXPECT_EQ(std::string(share->_cluster_name.c_str()), "west");
        EXPECT_EQ(share->_start_time_delta, 0);
        EXPECT_EQ(groupsOf(share), c.groups);
        EXPECT_EQ(machinesOf(share), c.machines);
        // The groups share the attempt's allocations: one reference more on each.
        UiLink<Machine_Allocation>* mc = nullptr;
        while (Machine_Allocation* a = acc->runlist[0].next(mc)) EXPECT_EQ(a->display_ref(), 2);
    }
}

// A step placed by host list or task geometry (its count, or only its text as a received step
// has it) gets no share and no attempt, and the main cluster is offered nothing: the local
// central manager goes on.
TEST_F(MetaResourceAllocationTest, AStepWithAHostListOrATaskGeometryIsOfferedNothing) {
    ScopedCapture log(D_ALWAYS);
    const std::function<void(cmStep*)> kinds[] = {
        [](cmStep* s) { s->host_list.insert(string("n1")); },
        [](cmStep* s) { s->task_geometry_count = 1; },
        [](cmStep* s) { s->task_geometry = "{(0,1)}"; },
    };
    for (const auto& kind : kinds) {
        cmStep* s = step({2}, false);
        kind(s);
        Accumulator* acc = attempt(1, {{{0, 2}}});
        log->clear();
        EXPECT_EQ(MetaResourceAllocation::createMap(s, acc), nullptr);
        EXPECT_EQ(acc->meta_allocation, nullptr);
        MetaResourceAllocation* ordered = order({{1, 2, 2}});
        EXPECT_EQ(ordered->trim(s, acc), nullptr);
        ordered->rel_ref(nullptr);
        EXPECT_EQ(count(log->all(), "SHOULD NOT COME HERE in R7X: phase 1 scale across support\n"), 2);
    }
}

// ---------------------------------------------------------------------------------------------
// trim

// The offer of a blocking step: node set 2 with n1, n2, n3 and node set 3 with n4.
TEST_F(MetaResourceAllocationTest, TrimTakesTheOrderedMachinesOfTheOffer) {
    struct Case {
        const char* what;
        std::vector<Group> ordered;
        Placed node0;
        int tasks;
        std::vector<Group> offer_left;
        std::vector<std::vector<std::string>> machines_left;
    };
    const Case cases[] = {
        {"every machine on node 0 with the ordered count", {{2, 5, 2}, {1, 4, 3}}, {{"n1", 5}, {"n2", 5}, {"n4", 4}},
         14, {{3, 2, 2}, {1, 3, 3}}, {{"n3"}, {}}},
        {"two groups of one node set take successive machines", {{1, 2, 2}, {2, 6, 2}},
         {{"n1", 2}, {"n2", 6}, {"n3", 6}}, 14, {{3, 2, 2}, {1, 3, 3}}, {{}, {"n4"}}},
        {"an empty order", {}, {}, 0, {{3, 2, 2}, {1, 3, 3}}, {{"n1", "n2", "n3"}, {"n4"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cmStep* s = step({8}, true);
        Accumulator* acc = attempt(1, {{{0, 2}, {1, 2}, {2, 2}, {3, 3}}});
        MetaResourceAllocation* offer = MetaResourceAllocation::createMap(s, acc);
        ASSERT_NE(offer, nullptr);
        MetaResourceAllocation* ordered = order(c.ordered);
        Accumulator* cut = taken(ordered->trim(s, acc));
        ASSERT_NE(cut, nullptr);
        EXPECT_EQ(cut->display_ref(), 1);  // the caller's, "trim"
        EXPECT_EQ(cut->meta_allocation, ordered);
        EXPECT_EQ(cut->fabric, 0x5aU);
        EXPECT_EQ(cut->taskCount(), c.tasks);
        EXPECT_EQ(placedOf(cut, 1)[0], c.node0);
        // The offer keeps what was not ordered; its counts are those it offered.
        EXPECT_EQ(groupsOf(offer), c.offer_left);
        EXPECT_EQ(machinesOf(offer), c.machines_left);
        ordered->rel_ref(nullptr);
    }
}

// An order the offer cannot meet moves nothing: trim says so and gives null, and the offer
// stays whole for the next order.
TEST_F(MetaResourceAllocationTest, AnOrderTheOfferCannotMeetGivesNullAndLeavesTheOffer) {
    ScopedCapture log(D_ALWAYS | D_FULLDEBUG);
    struct Case {
        const char* what;
        std::vector<Group> before;  // a trim that succeeds first
        std::vector<Group> ordered;
        const char* line;
        std::vector<std::vector<std::string>> machines_left;
    };
    const Case cases[] = {
        {"a node set the offer lacks", {}, {{1, 2, 2}, {1, 7, 7}}, "SA: CONFUSED! We did not find required node_set_id!\n",
         {{"n1", "n2", "n3"}, {"n4"}}},
        {"more than the group holds", {}, {{4, 2, 2}},
         "SA: CONFUSED! We did not find sufficient machine for node set id[2], req[4], has[3]!\n",
         {{"n1", "n2", "n3"}, {"n4"}}},
        {"two groups of one node set together", {}, {{2, 2, 2}, {2, 2, 2}},
         "SA: CONFUSED! We did not find sufficient machine for node set id[2], req[2], has[1]!\n",
         {{"n1", "n2", "n3"}, {"n4"}}},
        {"more than an earlier trim left", {{2, 2, 2}}, {{1, 3, 3}, {2, 2, 2}},
         "SA: CONFUSED! We did not find sufficient machine for node set id[2], req[2], has[1]!\n", {{"n3"}, {"n4"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cmStep* s = step({8}, true);
        Accumulator* acc = attempt(1, {{{0, 2}, {1, 2}, {2, 2}, {3, 3}}});
        MetaResourceAllocation* offer = MetaResourceAllocation::createMap(s, acc);
        ASSERT_NE(offer, nullptr);
        if (!c.before.empty()) {
            MetaResourceAllocation* first = order(c.before);
            ASSERT_NE(taken(first->trim(s, acc)), nullptr);
            first->rel_ref(nullptr);
        }
        MetaResourceAllocation* ordered = order(c.ordered);
        log->clear();
        EXPECT_EQ(ordered->trim(s, acc), nullptr);
        EXPECT_TRUE(has(log->all(), c.line)) << log->all();
        EXPECT_FALSE(has(log->all(), "SA: pick up mach_alloc"));
        EXPECT_EQ(machinesOf(offer), c.machines_left);
        EXPECT_EQ(ordered->display_ref(), 1);  // attached to no attempt
        ordered->rel_ref(nullptr);
    }
}

// A blocking-0 step keeps each machine's own count; an ordered count other than the first
// node's initiators sends the machines to node 1, and a two-node step whose offer had nothing
// there gives the second node the first node's requirement states.
TEST_F(MetaResourceAllocationTest, ABlocking0TrimToNode1CopiesTheFirstNodesRequirementStates) {
    struct Case {
        const char* what;
        Group ordered;
        int node;
        bool copied;
    };
    const Case cases[] = {
        {"the first node's count: node 0", {1, 4, 4}, 0, false},
        {"another count: node 1, states copied", {1, 2, 4}, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cmStep* s = step({4, 2}, false);
        UiLink<Node>* nc = nullptr;
        Node* first = s->nodes().next(nc);
        Node* second = s->nodes().next(nc);
        first->resource_reqs.add(string("ConsumableCpus"), 4)->state(GnResourceReq::REQ_FLOATING);
        second->resource_reqs.add(string("ConsumableCpus"), 4);
        second->resource_reqs.add(string("Licenses"), 1)->state(GnResourceReq::REQ_MACHINE);
        UiLink<Task>* tc = nullptr;
        first->tasks().next(tc)->addResourceReq(string("ConsumableMemory"), 1024)->state(GnResourceReq::REQ_NOT_ENOUGH);
        tc = nullptr;
        GnResourceReq* memory = second->tasks().next(tc)->addResourceReq(string("ConsumableMemory"), 1024);

        Accumulator* acc = attempt(2, {{{0, 4}, {1, 4}}, {}});
        ASSERT_NE(MetaResourceAllocation::createMap(s, acc), nullptr);
        MetaResourceAllocation* ordered = order({c.ordered});
        Accumulator* cut = taken(ordered->trim(s, acc));
        ASSERT_NE(cut, nullptr);
        std::vector<Placed> placed = placedOf(cut, 2);
        EXPECT_EQ(placed[static_cast<size_t>(c.node)], (Placed{{"n1", 4}}));
        EXPECT_TRUE(placed[static_cast<size_t>(1 - c.node)].empty());
        EXPECT_EQ(cut->taskCount(), 4);
        EXPECT_EQ(second->resource_reqs.getResourceReq(string("ConsumableCpus"), 0)->state(),
                  c.copied ? GnResourceReq::REQ_FLOATING : GnResourceReq::REQ_NONE);
        EXPECT_EQ(memory->state(), c.copied ? GnResourceReq::REQ_NOT_ENOUGH : GnResourceReq::REQ_NONE);
        // A requirement the first node does not have keeps its state.
        EXPECT_EQ(second->resource_reqs.getResourceReq(string("Licenses"), 0)->state(), GnResourceReq::REQ_MACHINE);
        ordered->rel_ref(nullptr);
    }
}

// The combined state of the reference requirement's levels.
TEST_F(MetaResourceAllocationTest, TouchCombinesTheReferenceStates) {
    typedef GnResourceReq::_req_state S;
    struct Case {
        std::vector<int> states;
        S result;
    };
    const Case cases[] = {
        {{3, 2, 3}, GnResourceReq::REQ_FLOATING},
        {{3, 0}, GnResourceReq::REQ_NOT_ENOUGH},
        {{2, 1, 3}, GnResourceReq::REQ_MACHINE},
        {{}, GnResourceReq::REQ_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.states));
        ResourceReqList reference, visited;
        auto* ref = new GnResourceReq(string("ConsumableCpus"), 1, c.states.empty() ? 1 : static_cast<int>(c.states.size()));
        if (c.states.empty()) ref->states().clear();
        for (size_t i = 0; i < c.states.size(); i++) ref->states()[static_cast<int>(i)] = static_cast<S>(c.states[i]);
        reference.append(ref);
        GnResourceReq* target = visited.add(string("consumablecpus"), 1);
        target->state(GnResourceReq::REQ_MACHINE);
        GnResourceReq* stranger = visited.add(string("Licenses"), 1);
        stranger->state(GnResourceReq::REQ_NOT_ENOUGH);
        MetaResourceAllocation::Touch touch(reference);
        EXPECT_TRUE(visited.traverse(touch));
        EXPECT_EQ(target->state(), c.result);
        EXPECT_EQ(stranger->state(), GnResourceReq::REQ_NOT_ENOUGH);
    }
}

// ---------------------------------------------------------------------------------------------
// Text, log lines and totals

TEST_F(MetaResourceAllocationTest, FormatGivesTheShareAndLengthensTheCallersIndent) {
    cmStep* s = step({4}, false);
    Accumulator* acc = attempt(1, {{{0, 4}, {1, 4}}});
    MetaResourceAllocation* share = MetaResourceAllocation::createMap(s, acc);
    ASSERT_NE(share, nullptr);
    share->_start_time_delta = 60;
    share->_index_start_time_delta = 30;
    string out = "replaced", indent = "\t>>";
    EXPECT_EQ(&share->format(out, indent), &out);
    EXPECT_EQ(std::string(out.c_str()),
              "\t>>>>>>>>>>>>>>>> MetaResourceAllocation <<<<<<<<<<<<<<<\n"
              "\t>>Cluster Name          = west\n"
              "\t>>Start time            = 60\n"
              "\t>>Index start time      = 30\n"
              "\t>>\t>>>NodeSetId    = 4\n"
              "\t>>\t>>>TasksPerNode = 4\n"
              "\t>>\t>>>NodeCount    = 2\n"
              "\t\t>>\t>>>>> [1] \"n1\" <<\n"
              "\t\t>>\t>>>>> [2] \"n2\" <<\n"
              "\n");
    EXPECT_EQ(std::string(indent.c_str()), "\t>>\t>>>");
}

TEST_F(MetaResourceAllocationTest, TotalsAndTheLogLinesOfTheGroups) {
    MetaResourceAllocation* empty = order({});
    EXPECT_EQ(empty->getNodeCount(), 0);
    EXPECT_EQ(empty->computeTotalTasks(), 0);
    empty->rel_ref(nullptr);

    MetaResourceAllocation* share = order({{2, 4, 4}, {3, 2, 2}});
    share->_cluster_name = "west";
    EXPECT_EQ(share->getNodeCount(), 5);
    EXPECT_EQ(share->computeTotalTasks(), 14);
    ScopedCapture log(D_ALWAYS | D_SCALEACROSS);
    MetaScheduler::dprintf_MetaResourceAllocation(static_cast<long long>(D_SCALEACROSS), share, "split ");
    MetaScheduler::dprintf_MetaResourceAllocation(static_cast<long long>(D_SCHED), share, "hidden ");
    EXPECT_TRUE(inOrder(log->all(), {"SA: split TNA  2 node,  4 task/node, node_set_id 4 [west]\n",
                                     "SA: split TNA  3 node,  2 task/node, node_set_id 2 [west]\n"}))
        << log->all();
    EXPECT_FALSE(has(log->all(), "hidden"));
    share->rel_ref(nullptr);
}

// ---------------------------------------------------------------------------------------------
// The wire

// The share's fields, then its groups as a list; a decode replaces the groups held.
TEST_F(MetaResourceAllocationTest, AShareTravelsAsItsDeltasThenItsGroups) {
    MetaResourceAllocation* share = order({{2, 4, 4}});
    share->_start_time_delta = 90;
    share->_index_start_time_delta = 45;
    const Words words = Words().i(90).i(45).i(0).i(0).i(0).el(0).i(157).i(2).i(4).i(4).strEl(ENDOFCONTEXTLIST);
    EXPECT_EQ(encodedWords([&](GnStream& s) { return share->routeFastPath(s); }), words.w);

    MetaResourceAllocation* decoded = order({{9, 9, 9}, {8, 8, 8}});
    std::unique_ptr<GnStream> in = decodingStream(words.w);
    ASSERT_TRUE(decoded->routeFastPath(*in));
    EXPECT_EQ(groupsOf(decoded), (std::vector<Group>{{2, 4, 4}}));
    EXPECT_EQ(decoded->_start_time_delta, 90);
    EXPECT_EQ(decoded->_index_start_time_delta, 45);
    decoded->rel_ref(nullptr);
    share->rel_ref(nullptr);
}

// The local cluster offers its attempt in a max sub-step response, the main cluster orders a
// part of it back in an assignment order, and the local cluster cuts its attempt to that part:
// both exchanges over a socket pair, with a peer of each version.
TEST_F(MetaResourceAllocationTest, AnOfferAndItsOrderTravelAndTrimTheSavedAttempt) {
    for (int version : {180, 181}) {
        SCOPED_TRACE(version);
        cmStep* s = step({8}, true);
        Accumulator* acc = attempt(1, {{{0, 4}, {1, 4}, {2, 2}}});
        MetaResourceAllocation* offer = MetaResourceAllocation::createMap(s, acc);
        ASSERT_NE(offer, nullptr);
        offer->_index_start_time_delta = 300;

        // The offer goes to the main cluster.
        ContextList<MetaData> responses, received;
        auto* envelope = new MetaResponseForScheduling;
        envelope->_step_id = "east.7.0";
        auto* max = new MetaResponseMaxSubStep;
        UiLink<MetaResourceAllocation>* mc = nullptr;
        max->_max_sub_steps.insert_last(offer, mc);
        envelope->setMetaData(max);
        UiLink<MetaData>* c = nullptr;
        responses.insert_last(envelope, c);
        ASSERT_TRUE(exchangeFastPath(responses, received, version));
        c = nullptr;
        auto* got = dynamic_cast<MetaResponseForScheduling*>(received._list.next(c));
        ASSERT_NE(got, nullptr);
        auto* got_max = dynamic_cast<MetaResponseMaxSubStep*>(got->_meta_data);
        ASSERT_NE(got_max, nullptr);
        mc = nullptr;
        MetaResourceAllocation* at_main = got_max->_max_sub_steps._list.next(mc);
        ASSERT_NE(at_main, nullptr);
        EXPECT_EQ(groupsOf(at_main), (std::vector<Group>{{2, 4, 4}, {1, 2, 2}}));
        EXPECT_EQ(at_main->_index_start_time_delta, 300);
        EXPECT_EQ(machinesOf(at_main), (std::vector<std::vector<std::string>>{{}, {}}));

        // The main cluster orders one node of each group back.
        ContextList<MetaData> orders, arrived;
        auto* order_envelope = new MetaOrderForScheduling;
        order_envelope->_step_id = "east.7.0";
        auto* assign = new MetaOrderAssignResources;
        MetaResourceAllocation* part = order({{1, 4, 4}, {1, 2, 2}});
        part->_index_start_time_delta = at_main->_index_start_time_delta;
        assign->setMetaResourceAllocation(part);
        part->rel_ref(nullptr);
        order_envelope->setMetaData(assign);
        c = nullptr;
        orders.insert_last(order_envelope, c);
        ASSERT_TRUE(exchangeFastPath(orders, arrived, version));
        c = nullptr;
        auto* got_order = dynamic_cast<MetaOrderForScheduling*>(arrived._list.next(c));
        ASSERT_NE(got_order, nullptr);
        auto* got_assign = dynamic_cast<MetaOrderAssignResources*>(got_order->_meta_data);
        ASSERT_NE(got_assign, nullptr);
        MetaResourceAllocation* share = got_assign->_meta_resource_allocation;
        ASSERT_NE(share, nullptr);
        EXPECT_EQ(share->_index_start_time_delta, 300);

        Accumulator* cut = taken(share->trim(s, acc));
        ASSERT_NE(cut, nullptr);
        EXPECT_EQ(placedOf(cut, 1)[0], (Placed{{"n1", 4}, {"n3", 2}}));
        EXPECT_EQ(cut->taskCount(), 6);
        EXPECT_EQ(machinesOf(offer), (std::vector<std::vector<std::string>>{{"n2"}, {}}));
        // The order's share now belongs to the cut attempt as well.
        EXPECT_EQ(share->display_ref(), 2);
    }
}

}  // namespace
