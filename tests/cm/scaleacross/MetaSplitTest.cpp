// The split of a scale-across step over the local clusters' offers: the choice of method, the
// nodes method with its feasibility test, packing and blocking with their swaps, what each says
// in the log and in the reasons why the step does not run, and the steps that are refused.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "cm/scaleacross/MetaResourceAllocation.h"
#include "cm/scaleacross/MetaScheduler.h"
#include "cm/sched/Scheduler.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"
#include "support/LogText.h"

namespace {

// The position carries the meaning, so {3, 8, 8} is three nodes of eight tasks each in node set 8.
// Many tables repeat the task count as the set id, and those that need to tell equal groups apart
// give them different ids.
typedef std::array<int, 3> Group;  // node count, tasks per node, node set id

struct Offer {
    const char* cluster;
    // The groups enter the offer in this order, and packing keeps that order between groups of
    // equal slots.
    std::vector<Group> groups;
};

// A node type: tasks per node, minimum and maximum instance counts.
typedef std::array<int, 3> NodeType;

// One line per share: "<cluster>@<start delta>,<index start delta>:" then " <n>x<t>/<set>" per
// group, in list order.
std::vector<std::string> describe(ContextList<MetaResourceAllocation>& list) {
    // The result is plain strings, so one EXPECT_EQ compares shares, start deltas, groups and
    // order at once, and a failure prints both sides in readable form.
    std::vector<std::string> out;
    // A null cursor makes next() begin at the head of the list. The inner cursor is declared
    // inside the loop for the same reason: each share's groups are read from their own start.
    UiLink<MetaResourceAllocation>* c = nullptr;
    while (MetaResourceAllocation* share = list._list.next(c)) {
        std::string line = std::string(share->_cluster_name.c_str()) + "@" + std::to_string(share->_start_time_delta) +
                           "," + std::to_string(share->_index_start_time_delta) + ":";
        UiLink<TaskAllocation>* t = nullptr;
        // The cast passes over plain task allocations, such as the one offer() puts first. A share
        // with no node group therefore ends at the colon, as in "C@20,21:", and still shows up as
        // a line.
        while (TaskAllocation* a = share->_task_allocations._list.next(t))
            if (auto* g = dynamic_cast<TaskNodeAllocation*>(a))
                line += " " + std::to_string(g->_node_count) + "x" + std::to_string(g->_tasks_per_node) + "/" +
                        std::to_string(g->_node_set_id);
        out.push_back(line);
    }
    return out;
}

// The list of reasons is static and outlives a test, so the fixture swaps in an empty one and puts
// the old one back. Tests build a step with step(), set the offers with offer(), run a method into
// solution, and then read describe(), the captured log and reasons().
class MetaSplitTest : public ::testing::Test {
protected:
    void SetUp() override {
        kept = SchedulingReasons::reasons;
        // It starts with no elements, so everything reasons() returns was added by the test
        // itself.
        SchedulingReasons::reasons = Vector<string>(0, 5);
    }
    void TearDown() override {
        // Each table row makes its own step and none is released inside a test, so they all stay
        // alive until here.
        for (cmStep* s : steps) s->rel_ref(nullptr);
        SchedulingReasons::reasons = kept;
    }

    // A step of these node types; its blocking setting and factor.
    cmStep* step(const std::vector<NodeType>& types, int blocking = StepVars::BLOCKING_NONE, int factor = 1) {
        // This id is part of the text expected when a placement is refused ("Step main.3.0 names a
        // host list ...").
        cmStep* s = makeStep("main.3.0");
        // The table puts tasks per node first, while addNode takes the instance count first, hence
        // t[1] before t[0]. {4, 2, 4} becomes a node of four tasks with a minimum of two instances
        // and a maximum of four.
        for (const NodeType& t : types) addNode(s, t[1], t[0])->max_instances = t[2];
        // The setting and the factor are separate values: schedule_step chooses the method by the
        // setting, and the blocks are sized by the factor. A test can therefore reach the blocking
        // method with a factor of 0.
        s->stepVars()->blocking = blocking;
        s->stepVars()->blocking_factor = factor;
        steps.push_back(s);
        return s;
    }

    // The offers as the local clusters send them, in this order; offer i starts at 10 (i + 1)
    // seconds and was made at the index delta one more. A plain task allocation, which no method
    // counts, leads every offer's groups.
    void offer(const std::vector<Offer>& list) {
        // A call replaces the offers of the row before instead of adding to them.
        offers.clearList();
        UiLink<MetaResourceAllocation>* oc = nullptr;
        int i = 0;
        for (const Offer& o : list) {
            auto* share = new MetaResourceAllocation;
            share->_cluster_name = o.cluster;
            // The counter is raised here and used again in the next line, so the two must stay in
            // this order. The first offer gets 10 and 11, the second 20 and 21, which lets
            // describe() show which offer a share came from.
            share->_start_time_delta = 10 * ++i;
            share->_index_start_time_delta = 10 * i + 1;
            // The cursor is new for each share because it belongs to that share's list; the cursor
            // oc spans the loop because it belongs to the list of offers.
            UiLink<TaskAllocation>* c = nullptr;
            share->_task_allocations.insert_last(new TaskAllocation, c);
            for (const Group& g : o.groups) {
                auto* t = new TaskNodeAllocation;
                t->_node_count = g[0];
                t->_tasks_per_node = g[1];
                t->_node_set_id = g[2];
                share->_task_allocations.insert_last(t, c);
            }
            offers.insert_last(share, oc);
        }
    }

    // The texts are copied into standard strings so that a whole list can be compared with
    // EXPECT_EQ, including its length and order.
    static std::vector<std::string> reasons() {
        std::vector<std::string> out;
        for (int i = 0; i < SchedulingReasons::reasons.size(); i++) out.push_back(SchedulingReasons::reasons[i].c_str());
        return out;
    }

    // The present texts in the log in this order, and none of the absent ones.
    static void expectLog(const std::string& log, const std::vector<std::string>& present,
                          const std::vector<std::string>& absent) {
        // The search resumes behind the last hit. Two equal entries in the list thus need two
        // lines in the log, and a line that comes too early does not count.
        size_t at = 0;
        for (const std::string& l : present) {
            size_t found = log.find(l, at);
            EXPECT_NE(found, std::string::npos) << "missing, or out of order: " << l;
            // After a miss the position stays where it was, so the remaining texts are still
            // looked up and one failure does not hide the others.
            if (found != std::string::npos) at = found + l.size();
        }
        // The absent texts are looked for in the whole log, not just behind the last hit, so the
        // log must be cleared before each case.
        for (const std::string& l : absent) EXPECT_FALSE(has(log, l)) << "unexpected: " << l;
    }

    // The mask takes in the scheduler's lines and the full debug lines. The capture collects over
    // the whole test, so tests with several cases call log->clear() between them.
    ScopedCapture log{D_ALWAYS | D_SCHED | D_FULLDEBUG};
    // solution is the list the methods fill. Loops in which a split can succeed clear it before
    // each case, or the shares of one case would be compared with the next.
    ContextList<MetaResourceAllocation> offers, solution;
    std::vector<cmStep*> steps;
    Vector<string> kept;
};

// ---------------------------------------------------------------------------------------------
// The nodes method

TEST_F(MetaSplitTest, ByNodesTakesTheFewestLargestClustersThenLaterOffersOfNoLessWorth) {
    // The solution is given in describe() form, lines must occur in the log in the order listed,
    // and absent must not occur at all.
    struct Case {
        const char* what;
        std::vector<NodeType> types;
        std::vector<Offer> offers;
        std::vector<std::string> solution;
        std::vector<std::string> lines;
        std::vector<std::string> absent;
    };
    // In the first row both nodes of B and all three of A hold four tasks; A alone meets the
    // minimum of two and assigns three, while B would assign only two, so A stays. In the third
    // row A and B are chosen first. At position 1 C replaces B and D replaces C, which frees C to
    // replace A at position 0, so C and D remain. In the row with an idle node, A and B both
    // assign two nodes, but B would leave its two-task group unused.
    const Case cases[] = {
        {"the first offer alone; the smaller one tried in its place and not taken",
         {{4, 2, 4}},
         {{"A", {{3, 8, 8}}}, {"B", {{2, 4, 4}}}},
         {"A@10,11: 3x4/8"},
         {"SA: MetaScheduler::schedule_by_nodes(t1=4, n1_min=2, n1_max=4, t2=0, n2=0)\n",
          "SA: cluster[0] =  3 node for  4 task/node,  0 node for  0 task/node [A]\n",
          "SA: cluster[1] =  2 node for  4 task/node,  0 node for  0 task/node [B]\n",
          "SA: solution found w/ 1 clusters; n1_total = 3, n2_total = 0, assigned = 3, leftover = 0\n",
          "SA: solution TNA  3 node,  4 task/node, node_set_id 8 [A]\n"},
         {"SA: replace cluster"}},
        {"of several later offers of equal worth the last one ends in the split, in list order of equal totals",
         {{2, 2, 2}},
         {{"A", {{2, 4, 4}}}, {"B", {{2, 2, 2}}}, {"C", {{2, 2, 3}}}},
         {"C@30,31: 2x2/3"},
         {"SA: replace cluster 0 with 1;     n1_total = 2, n2_total = 0, assigned = 2, leftover = 0\n",
          "SA: replace cluster 1 with 2;     n1_total = 2, n2_total = 0, assigned = 2, leftover = 0\n"},
         {}},
        {"the last position first; an offer replaced there is tried again at an earlier one",
         {{1, 2, 2}},
         {{"A", {{1, 2, 2}}}, {"B", {{1, 2, 2}}}, {"C", {{1, 1, 1}}}, {"D", {{1, 1, 1}}}},
         {"C@30,31: 1x1/1", "D@40,41: 1x1/1"},
         {"SA: replace cluster 1 with 2;", "SA: replace cluster 2 with 3;", "SA: replace cluster 0 with 2;"},
         {"SA: replace cluster 0 with 3;"}},
        {"an offer without a cluster name counts but writes no line",
         {{4, 3, 3}},
         {{"", {{2, 8, 8}}}, {"B", {{1, 4, 4}}}},
         {"@10,11: 2x4/8", "B@20,21: 1x4/4"},
         {"SA: cluster[1] =  1 node for  4 task/node,  0 node for  0 task/node [B]\n",
          "SA: solution found w/ 2 clusters; n1_total = 3, n2_total = 0, assigned = 3, leftover = 0\n"},
         {"SA: cluster[0]"}},
        {"a chosen cluster that gives no node keeps an empty allocation",
         {{4, 3, 3}},
         {{"B", {{1, 4, 4}}}, {"C", {{10, 2, 2}}}, {"A", {{2, 16, 16}}}},
         {"A@30,31: 2x4/16", "C@20,21:", "B@10,11: 1x4/4"},
         {"SA: solution found w/ 3 clusters; n1_total = 3, n2_total = 10, assigned = 3, leftover = 10\n"},
         {"SA: replace cluster"}},
        {"a replacement that leaves more nodes idle is refused",
         {{4, 2, 2}},
         {{"A", {{2, 8, 8}}}, {"B", {{2, 4, 4}, {1, 2, 2}}}},
         {"A@10,11: 2x4/8"},
         {"SA: cluster[1] =  2 node for  4 task/node,  1 node for  0 task/node [B]\n"},
         {"SA: replace cluster"}},
        {"two node types: the second type's own nodes first, then the shared ones",
         {{4, 1, 1}, {2, 1, 2}},
         {{"A", {{2, 4, 4}, {1, 2, 2}}}},
         {"A@10,11: 1x2/2 1x4/4 1x2/4"},
         {"SA: cluster[0] =  2 node for  4 task/node,  1 node for  2 task/node [A]\n",
          "SA: solution found w/ 1 clusters; n1_total = 2, n2_total = 1, assigned = 3, leftover = 0\n"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cmStep* s = step(c.types);
        offer(c.offers);
        // The list still holds the shares of the row before.
        solution.clearList();
        log->clear();
        // A row without a split ends the test here, since its shares and log lines would have
        // nothing to be compared with.
        ASSERT_TRUE(MetaScheduler::schedule_step(s, offers, solution));
        EXPECT_EQ(describe(solution), c.solution);
        expectLog(log->all(), c.lines, c.absent);
        // A split by nodes leaves no reason behind, unlike packing, which notes each offer's
        // capacity even when it succeeds. That is why this loop need not clear the reasons.
        EXPECT_EQ(reasons(), std::vector<std::string>{});
    }
    // The offers are left as they came.
    EXPECT_EQ(describe(offers), (std::vector<std::string>{"A@10,11: 2x4/4 1x2/2"}));
}

// Without a split the user reads what each named cluster can give and what each node type
// needs, once however often the step is tried.
TEST_F(MetaSplitTest, ByNodesWithoutASplitSaysWhatEachClusterCanProvide) {
    // The reason is one single text that covers all clusters and node types, not one entry per
    // cluster.
    struct Case {
        const char* what;
        std::vector<NodeType> types;
        std::vector<Offer> offers;
        const char* reason;
        const char* line;
    };
    // In the first row A and B have one node each for four tasks, which makes two where three are
    // needed, and A's smaller node is the only one counted for the second type. The unnamed
    // offer's node of one task serves neither type and gets no line. A is listed before B although
    // B was offered first.
    const Case cases[] = {
        {"two node types",
         {{4, 3, 3}, {2, 1, 2}},
         {{"B", {{1, 4, 4}}}, {"A", {{1, 4, 4}, {1, 2, 2}}}, {"", {{1, 1, 1}}}},
         "\nCluster A: can provide 1 nodes with 4 tasks per node, can provide 1 nodes with 2 tasks per node"
         "\nCluster B: can provide 1 nodes with 4 tasks per node, can provide 0 nodes with 2 tasks per node"
         "\nRequirements of Node Type 0 :\n   Minimum Instance(s) : 3\n   Number of Initiator(s)/Task(s)  : 4\n"
         "   Number of machine(s) meeting requirements of Node Type 0: 2\n"
         "\nRequirements of Node Type 1 :\n   Minimum Instance(s) : 2\n   Number of Initiator(s)/Task(s)  : 2\n"
         "   Number of machine(s) meeting requirements of Node Type 1: 1\n",
         "SA: no solution found; n1_total = 2, n2_total = 1\n"},
        {"no offers: the requirement lines only",
         {{4, 2, 4}},
         {},
         "\nRequirements of Node Type 0 :\n   Minimum Instance(s) : 2\n   Number of Initiator(s)/Task(s)  : 4\n"
         "   Number of machine(s) meeting requirements of Node Type 0: 0\n",
         "SA: no solution found; n1_total = 0, n2_total = 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row expects exactly one reason, so the one from the row before has to go.
        SchedulingReasons::reasons.clear();
        cmStep* s = step(c.types);
        offer(c.offers);
        log->clear();
        // Both rounds use the same step and offers. The reason must be stored once, while the log
        // line is written in each round, hence the count of two further down.
        for (int round = 0; round < 2; round++) EXPECT_FALSE(MetaScheduler::schedule_by_nodes(s, offers, solution));
        EXPECT_EQ(solution._list.count, 0);
        EXPECT_EQ(reasons(), std::vector<std::string>{c.reason});
        EXPECT_EQ(count(log->all(), c.line), 2);
    }
}

// When the second type still lacks nodes after its own and the shared nodes cannot give the
// first type its maximum besides, the second type gets all its nodes and the first what is
// left; a second type of more tasks per node than the first is refused, since the nodes are
// counted by the first type's tasks per node.
TEST_F(MetaSplitTest, ByNodesTheTwoUnsettledCases) {
    // The second type has no nodes of its own here and needs three. Five shared nodes cannot give
    // 4 + 3 = 7, but they do cover the first type's minimum: 2 + 3 = 5, which gives 2x4 and 3x2
    // with nothing left over.
    cmStep* s = step({{4, 2, 4}, {2, 1, 3}});
    offer({{"A", {{5, 4, 4}}}});
    ASSERT_TRUE(MetaScheduler::schedule_by_nodes(s, offers, solution));
    EXPECT_EQ(describe(solution), (std::vector<std::string>{"A@10,11: 2x4/4 3x2/4"}));
    EXPECT_TRUE(has(log->all(), "SA: solution found w/ 1 clusters; n1_total = 5, n2_total = 0, assigned = 5, leftover = 0\n"));

    // The checks below expect an empty list and no cluster line, and the first half has filled
    // both the list and the log.
    solution.clearList();
    log->clear();
    s = step({{2, 1, 2}, {4, 1, 1}});
    // Four nodes of eight tasks would be plenty for either type, so the refusal can only come from
    // the order of the two task counts.
    offer({{"A", {{4, 8, 8}}}});
    EXPECT_FALSE(MetaScheduler::schedule_step(s, offers, solution));
    EXPECT_EQ(solution._list.count, 0);
    const std::string reason =
        "Node Type 1 asks for 4 tasks per node, more than the 2 tasks per node of Node Type 0: the step cannot be "
        "split over clusters.\n";
    // One entry in all also shows that the successful split above added no reason.
    EXPECT_EQ(reasons(), std::vector<std::string>{reason});
    EXPECT_TRUE(has(log->all(), "SA: " + reason));
    // The refusal comes before the offers are counted, so no cluster line is written.
    EXPECT_FALSE(has(log->all(), "SA: cluster["));
}

// The test is called with bare numbers, without a step or offers, so each limit can be checked
// alone. n1_total counts nodes fit for the first type, n2_total those fit for the second type
// only.
TEST_F(MetaSplitTest, TheFeasibilityTest) {
    struct Case {
        std::array<int, 5> in;  // n1_total, n2_total, n1_min, n1_max, n2
        bool passes;
        int assigned, leftover;
    };
    // For {5, 1, 2, 4, 3} the second type uses its own node and two of the five shared ones; three
    // stay for the first type, within 2 to 4, so 3 + 3 = 6 are assigned. For {4, 5, 2, 2, 3} two
    // shared and two lower nodes stay idle, which gives 5 assigned and 4 left over. {3, 0, 2, 4,
    // 2} fails because 2 + 2 exceeds 3. In the last row, adding n2 to the maximum would overflow
    // an int.
    const Case cases[] = {
        {{3, 0, 2, 4, 0}, true, 3, 0},           // every node used, under the maximum
        {{6, 0, 2, 4, 0}, true, 4, 2},           // nodes beyond the maximum left over
        {{3, 10, 3, 3, 0}, true, 3, 10},         // one node type: lower nodes idle
        {{5, 1, 2, 4, 3}, true, 6, 0},           // the second type takes two shared nodes
        {{4, 5, 2, 2, 3}, true, 5, 4},           // the second type's own nodes beyond its need
        {{1, 0, 2, 4, 0}, false, -1, -1},        // too few for the first type
        {{3, 0, 2, 4, 2}, false, -1, -1},        // the second type cannot take from the shared ones
        {{3, 0, 2, 2147483647, 1}, true, 3, 0},  // a maximum as large as an int holds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.in));
        // No real count is negative, so -1 reveals whether the outputs were written. The failing
        // rows expect it back: a failed test must leave both untouched.
        int assigned = -1, leftover = -1;
        EXPECT_EQ(MetaScheduler::check_schedule_by_nodes(c.in[0], c.in[1], c.in[2], c.in[3], c.in[4], assigned, leftover),
                  c.passes);
        EXPECT_EQ(assigned, c.assigned);
        EXPECT_EQ(leftover, c.leftover);
    }
}

// ---------------------------------------------------------------------------------------------
// The choice of method and the steps refused

TEST_F(MetaSplitTest, TheStepsShapeChoosesTheMethod) {
    struct Case {
        int blocking;
        const char* line;
    };
    // The same step and factor go through all three rows; only the blocking setting differs. A
    // plain number such as 2, which is neither of the named settings, leads to blocking.
    const Case cases[] = {
        {StepVars::BLOCKING_NONE, "SA: MetaScheduler::schedule_by_nodes(t1=1, n1_min=4, n1_max=4, t2=0, n2=0)\n"},
        {StepVars::BLOCKING_UNLIMITED, "SA: MetaScheduler::schedule_by_packing(tasks_requested = 4)\n"},
        {2, "SA: MetaScheduler::schedule_by_blocking(tasks_requested = 4, blocking_factor = 2)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        cmStep* s = step({{1, 4, 4}}, c.blocking, 2);
        // This offer suits each method: four nodes for one task each, eight slots for four tasks,
        // or room for a block of two on each node. A failure therefore points to the choice of
        // method.
        offer({{"A", {{4, 2, 2}}}});
        solution.clearList();
        log->clear();
        EXPECT_TRUE(MetaScheduler::schedule_step(s, offers, solution));
        EXPECT_EQ(solution._list.count, 1);
        EXPECT_TRUE(inOrder(log->all(), {"SA: MetaScheduler::schedule_step()\n", c.line}));
    }
}

// Host lists and task geometries are refused whatever the blocking; every method refuses a step
// of a number of node types it cannot split, silently.
TEST_F(MetaSplitTest, StepsThatCannotBeSplit) {
    // Each entry sets just one of the three marks, so each has to be enough for a refusal by
    // itself.
    const std::function<void(cmStep*)> placements[] = {
        [](cmStep* s) { s->host_list.insert(string("n1")); },
        [](cmStep* s) { s->task_geometry_count = 1; },
        [](cmStep* s) { s->task_geometry = "{(0,1)}"; },
    };
    const std::string reason = "Step main.3.0 names a host list or a task geometry and cannot be split over clusters.\n";
    for (int blocking : {int(StepVars::BLOCKING_NONE), int(StepVars::BLOCKING_UNLIMITED), 4})
        for (const auto& place : placements) {
            SCOPED_TRACE(blocking);
            // Each of the nine combinations must give its reason afresh and exactly once.
            SchedulingReasons::reasons.clear();
            cmStep* s = step({{4, 1, 1}}, blocking, 4);
            place(s);
            // The offer could hold the step under any of the three settings, so only the placement
            // stands in the way.
            offer({{"A", {{4, 4, 4}}}});
            log->clear();
            EXPECT_FALSE(MetaScheduler::schedule_step(s, offers, solution));
            EXPECT_EQ(solution._list.count, 0);
            EXPECT_EQ(reasons(), std::vector<std::string>{reason});
            EXPECT_TRUE(has(log->all(), "SA: " + reason));
            // Each method's opening log line begins with this text, so its absence shows that the
            // refusal came before a method was entered.
            EXPECT_FALSE(has(log->all(), "SA: MetaScheduler::schedule_by_"));
        }

    // The three methods share this signature, which lets the table call them directly.
    // schedule_step and its own refusals are bypassed.
    typedef bool (*Method)(cmStep*, ContextList<MetaResourceAllocation>&, ContextList<MetaResourceAllocation>&);
    struct Case {
        Method method;
        std::vector<NodeType> types;
    };
    // Each method is tried with no node type and with one more than it can split: three for nodes,
    // which handles two, and two for packing and blocking, which handle one.
    const Case cases[] = {
        {MetaScheduler::schedule_by_nodes, {}},
        {MetaScheduler::schedule_by_nodes, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}},
        {MetaScheduler::schedule_by_packing, {}},
        {MetaScheduler::schedule_by_packing, {{1, 1, 1}, {1, 1, 1}}},
        {MetaScheduler::schedule_by_blocking, {}},
        {MetaScheduler::schedule_by_blocking, {{1, 1, 1}, {1, 1, 1}}},
    };
    offer({{"A", {{4, 4, 4}}}});
    SchedulingReasons::reasons.clear();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.types.size());
        log->clear();
        // Setting and factor are both 2, a usable pair, so the blocking method has no cause to
        // refuse except the number of node types.
        EXPECT_FALSE(c.method(step(c.types, 2, 2), offers, solution));
        EXPECT_EQ(solution._list.count, 0);
        // An empty log means that the number of types is checked before even the method's opening
        // line is written.
        EXPECT_EQ(log->all(), "");
    }
    // Checked once after the loop, this covers all the rows, as nothing clears the reasons in
    // between.
    EXPECT_EQ(reasons(), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------------
// Packing

TEST_F(MetaSplitTest, PackingFillsTheLargestOffersNodesFirst) {
    struct Case {
        const char* what;
        NodeType type;  // packing asks for the maximum instance count of tasks
        std::vector<Offer> offers;
        bool split;
        std::vector<std::string> solution;
        std::vector<std::string> reasons;
        std::vector<std::string> lines;
    };
    // In the first row the node of eight slots takes eight of the ten tasks and one node of four
    // takes the other two, hence 1x2/4; the capacity is 2 * 4 + 8 = 16. In the second row B's 16
    // slots are filled first and C gets the remaining 18 - 16 = 2 of its three. With no task to
    // place, no offer is looked at, so the split succeeds with no share and no reason.
    const Case cases[] = {
        {"the most task slots first, and the offer's capacity in the reasons",
         {1, 5, 10},
         {{"A", {{2, 4, 4}, {1, 8, 8}}}},
         true,
         {"A@10,11: 1x8/8 1x2/4"},
         {"Cluster A: can run 16 tasks\n"},
         {"SA: cluster[0] =  1 node with  8 task assigned, node_set_id 8 [A]\n",
          "SA: cluster[0] =  1 node with  2 task assigned, node_set_id 4 [A]\n", "SA: solution found w/ 1 clusters\n"}},
        {"the larger offer first; groups of equal slots in list order",
         {1, 18, 18},
         {{"C", {{1, 3, 3}}}, {"B", {{1, 4, 1}, {1, 8, 3}, {1, 4, 2}}}},
         true,
         {"B@20,21: 1x8/3 1x4/1 1x4/2", "C@10,11: 1x2/3"},
         {"Cluster B: can run 16 tasks\n", "Cluster C: can run 3 tasks\n"},
         {"SA: solution found w/ 2 clusters\n"}},
        {"too few slots",
         {1, 20, 20},
         {{"A", {{2, 4, 4}, {1, 8, 8}}}},
         false,
         {},
         {"Cluster A: can run 16 tasks\n", "tasks_requested = 20, tasks_available = 16\n"},
         {"SA: no solution found: tasks_requested = 20, tasks_available = 16\n"}},
        {"no task", {1, 0, 0}, {{"A", {{2, 4, 4}}}}, true, {}, {}, {"SA: solution found w/ 0 clusters\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Packing adds capacity reasons on success too, so without this they would pile up from
        // row to row.
        SchedulingReasons::reasons.clear();
        cmStep* s = step({c.type}, StepVars::BLOCKING_UNLIMITED);
        offer(c.offers);
        solution.clearList();
        log->clear();
        // This is no ASSERT because one row expects a refusal; its solution is then compared as an
        // empty list.
        EXPECT_EQ(MetaScheduler::schedule_step(s, offers, solution), c.split);
        EXPECT_EQ(describe(solution), c.solution);
        EXPECT_EQ(reasons(), c.reasons);
        expectLog(log->all(), c.lines, {});
    }
}

// ---------------------------------------------------------------------------------------------
// Blocking

TEST_F(MetaSplitTest, BlockingSpreadsTheBlocksAndKeepsTheLightestSplit) {
    struct Case {
        const char* what;
        NodeType type;  // blocking asks for the minimum instance count of tasks
        // The loop below passes this number both as the blocking setting and as the block size.
        int factor;
        std::vector<Offer> offers;
        std::vector<std::string> solution;
        std::vector<std::string> lines;  // in this order
        std::vector<std::string> absent;
    };
    // The expected weights equal the sum, over the assigned groups, of tasks per node squared
    // divided by node count. The first row gives 2 * 2 / 1 + 4 * 4 / 2 = 12. In the row with a
    // lighter swap, A takes both blocks on one node, 8 * 8 / 1 = 64, and B spreads them over two,
    // 4 * 4 / 2 = 8, so B wins. An offer whose nodes are smaller than a block, such as C with two
    // tasks per node, can take no block of four.
    const Case cases[] = {
        {"a block on each of two nodes, then the remainder on the third",
         {1, 10, 12},
         4,
         {{"A", {{3, 4, 4}}}},
         {"A@10,11: 1x2/4 2x4/4"},
         {"SA: MetaScheduler::schedule_by_blocking(tasks_requested = 10, blocking_factor = 4)\n",
          "SA: solution found w/ 1 clusters\n",
          "SA: MetaScheduler::assign_schedule_by_blocking(tasks_requested = 10, blocking_factor = 4)\n",
          "SA: blocks_to_assign = 2, remainder = 2\n",
          "SA: TNA node_count =  1 tasks_per_node =  0 node_set_id = 4 [A] split\n",
          "SA: TNA node_count =  2 tasks_per_node =  4 node_set_id = 4 [A]\n",
          "SA: blocks_to_assign = 0, remainder = 2\n",
          "SA: TNA node_count =  1 tasks_per_node =  2 node_set_id = 4 [A]\n",
          "SA: blocks_to_assign = 0, remainder = 0\n",
          "SA: solution found.\n",
          "SA: solution gives   weight 12.00\n",
          "SA: solution TNA  1 node,  2 task/node, node_set_id 4 [A]\n",
          "SA: solution TNA  2 node,  4 task/node, node_set_id 4 [A]\n"},
         {}},
        {"a swap of equal weight is undone; a swapped-in offer without an assignment weighs INFT",
         {1, 8, 8},
         4,
         {{"A", {{2, 4, 4}}}, {"B", {{2, 4, 5}}}, {"C", {{3, 2, 2}}}},
         {"A@10,11: 2x4/4"},
         {"SA: solution gives   weight 8.00\n", "SA: swap(0, 1) gives weight 8.00\n",
          "SA: swap(0, 2) gives weight INFT (NO SOLUTION)\n"},
         {"SA: replace cluster"}},
        {"every later offer at every position, first position first",
         {1, 8, 8},
         4,
         {{"A", {{1, 4, 1}}}, {"B", {{1, 4, 2}}}, {"C", {{1, 4, 3}}}, {"D", {{1, 4, 4}}}},
         {"A@10,11: 1x4/1", "B@20,21: 1x4/2"},
         {"SA: solution found w/ 2 clusters\n", "SA: solution gives   weight 32.00\n",
          "SA: swap(0, 2) gives weight 32.00\n", "SA: swap(0, 3) gives weight 32.00\n",
          "SA: swap(1, 2) gives weight 32.00\n", "SA: swap(1, 3) gives weight 32.00\n"},
         {"SA: replace cluster"}},
        {"a lighter swap replaces the chosen cluster",
         {1, 8, 8},
         4,
         {{"A", {{1, 8, 8}}}, {"B", {{2, 4, 4}}}},
         {"B@20,21: 2x4/4"},
         {"SA: solution gives   weight 64.00\n", "SA: swap(0, 1) gives weight 8.00\n", "SA: replace cluster 0 with 1\n"},
         {}},
        {"a chosen cluster given no task is left out",
         {1, 4, 4},
         4,
         {{"B", {{1, 4, 4}}}, {"A", {{5, 3, 3}}}},
         {"B@10,11: 1x4/4"},
         {"SA: solution found w/ 2 clusters\n", "SA: solution gives   weight 16.00\n"},
         {"[A]\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cmStep* s = step({c.type}, c.factor, c.factor);
        offer(c.offers);
        solution.clearList();
        log->clear();
        ASSERT_TRUE(MetaScheduler::schedule_step(s, offers, solution));
        EXPECT_EQ(describe(solution), c.solution);
        expectLog(log->all(), c.lines, c.absent);
        // Swaps that lead to no solution are only logged; they leave no reason, since the step
        // does get its split.
        EXPECT_EQ(reasons(), std::vector<std::string>{});
    }
}

TEST_F(MetaSplitTest, BlockingWithoutASplitSaysWhatEachClusterCanRun) {
    struct Case {
        const char* what;
        int tasks, factor;
        std::vector<Offer> offers;
        const char* message;
    };
    // In the first row 16 tasks make four blocks, while A holds one and the unnamed offer 8 / 4 =
    // 2, so three are available. The unnamed offer has its line here, with the name left blank. In
    // the second row six tasks make one block and a remainder of two: A's four slots hold the
    // block or the remainder but not both, and B's single slot is too small for either.
    const Case cases[] = {
        {"remainder 0: every offer holds the remainder block",
         16,
         4,
         {{"A", {{1, 4, 4}}}, {"", {{1, 8, 8}}}},
         "\nCluster : can run 2 full blocks with 4 tasks per block, and the remainder block"
         "\nCluster A: can run 1 full blocks with 4 tasks per block, and the remainder block"
         "\nblocks_requested = 4, blocks_available = 3, remainder = 0, remainder_available = TRUE\n"},
        {"no room for the remainder beside the blocks",
         6,
         4,
         {{"A", {{1, 4, 4}}}, {"B", {{1, 1, 1}}}},
         "\nCluster A: can run 1 full blocks with 4 tasks per block"
         "\nCluster B: can run 0 full blocks with 4 tasks per block"
         "\nblocks_requested = 1, blocks_available = 1, remainder = 2, remainder_available = FALSE\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SchedulingReasons::reasons.clear();
        cmStep* s = step({{1, c.tasks, c.tasks}}, c.factor, c.factor);
        offer(c.offers);
        log->clear();
        EXPECT_FALSE(MetaScheduler::schedule_step(s, offers, solution));
        EXPECT_EQ(solution._list.count, 0);
        EXPECT_EQ(reasons(), std::vector<std::string>{c.message});
        // The log carries the same text as the reason, behind a prefix of its own.
        EXPECT_TRUE(has(log->all(), std::string("SA: no solution found; ") + c.message));
    }
}

// A factor below 1 would divide by zero: the split is refused with the factor named, and the
// assignment alone fails as well.
TEST_F(MetaSplitTest, BlockingFactorBelowOneIsRefused) {
    for (int factor : {0, -2}) {
        SCOPED_TRACE(factor);
        SchedulingReasons::reasons.clear();
        // The setting of 5 still leads schedule_step to the blocking method, so it is the factor
        // alone that is refused. The offer has 12 slots for the 10 tasks.
        cmStep* s = step({{1, 10, 10}}, 5, factor);
        offer({{"A", {{3, 4, 4}}}});
        log->clear();
        EXPECT_FALSE(MetaScheduler::schedule_step(s, offers, solution));
        EXPECT_EQ(solution._list.count, 0);
        const std::string reason = "Blocking factor " + std::to_string(factor) +
                                   " is below 1: the step cannot be split over clusters in blocks.\n";
        EXPECT_EQ(reasons(), std::vector<std::string>{reason});
        EXPECT_TRUE(has(log->all(), "SA: " + reason));

        // The assignment takes pointers to the sorted offers, and chosen holds indexes into them.
        // The offer stays in the list; the vector merely points at it.
        std::vector<MetaResourceAllocation*> sorted{offers._list.listFirst->elem}, result;
        std::vector<int> chosen{0};
        // Calling the assignment directly skips the split's own check, so it has to turn down the
        // factor itself.
        EXPECT_FALSE(MetaScheduler::assign_schedule_by_blocking(10, factor, sorted, chosen, result));
        // No share may be left behind by the failed assignment.
        EXPECT_TRUE(result.empty());
    }
}

}  // namespace
