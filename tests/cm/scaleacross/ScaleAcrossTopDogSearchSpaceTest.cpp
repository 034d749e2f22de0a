// The search for a scale-across step's earliest common start: the regions the consume instants
// cut, the scan of three regions per call and the n-ary search that follows (over a space that
// answers by a table), and one call of the step's search space on the main cluster: the main
// check on the probe virtual space, the trip decision, the proposals to each cluster and the
// split of the stored offers.

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/ClassRec.h"
#include "cm/model/ScaleAcrossStepData.h"
#include "cm/scaleacross/MetaData.h"
#include "cm/scaleacross/MetaResourceAllocation.h"
#include "cm/scaleacross/ScaleAcrossTopDogSearchSpace.h"
#include "job/VirtualSpaces.h"
#include "support/ScaleAcrossMain.h"

namespace {

typedef ScaleAcrossTopDogSearchSpace Search;

// Answers by the set of passing indexes and keeps every list it was offered.
class TableSpace : public nSearchSpace {
public:
    explicit TableSpace(std::set<int> p) : passing(std::move(p)) {}
    int lowestCandidate(const std::vector<int>& candidates) override {
        offered.push_back(candidates);
        for (size_t i = 0; i < candidates.size(); i++)
            if (passing.count(candidates[i])) return static_cast<int>(i);
        return -1;
    }
    std::set<int> passing;
    std::vector<std::vector<int>> offered;
};

class Regions : public ::testing::Test {
protected:
    ScopedCapture log{D_SCHED};
};

}  // namespace

// D = [10, 20, 30, 40], C = [75], W = 50: the ends of starts at 20 and 30 lie on both sides of 75,
// so the regions start at 0 and 2; a consume equal to the end of a start cuts after it, one
// equal to the end of the next start does not cut before that start.
TEST_F(Regions, AConsumeCutsBetweenTheStartsWhoseEndsLieOnItsTwoSides) {
    struct Case {
        std::vector<int> D, C;
        long W;
        std::vector<int> starts, ending;
    } cases[] = {
        {{10, 20, 30, 40}, {75}, 50, {0, 2}, {0}},
        {{10, 20, 30}, {60}, 50, {0, 1}, {0}},
        {{10, 20, 30}, {70}, 50, {0, 2}, {0}},
        {{10, 20, 30}, {55, 62, 65}, 50, {0, 1}, {1}},
        {{10, 20, 30}, {10, 200}, 50, {0}, {}},
        {{10, 20, 30, 40, 50}, {15, 25, 35, 45}, 0, {0, 1, 2, 3, 4}, {0, 1, 2, 3}},
        {{10}, {75}, 50, {0}, {}},
    };
    for (const Case& k : cases) {
        std::vector<int> starts, ending;
        Search::computeRegions(k.D, k.C, k.W, starts, ending);
        EXPECT_EQ(starts, k.starts);
        EXPECT_EQ(ending, k.ending);
    }
    log->clear();
    std::vector<int> starts, ending;
    Search::computeRegions({10, 20, 30, 40}, {75}, 50, starts, ending);
    EXPECT_TRUE(inOrder(log->all(), {"SA: Region  0: first_release_time_delta =   10, last_release_time_delta =   20 "
                                     "[consume_time_delta =   75]\n",
                                     "SA: Region  1: first_release_time_delta =   30, last_release_time_delta =   40 "
                                     "[consume_time_delta = 1000000000]\n"}))
        << log->all();
}

// The scan tests each region but the last at its last index, three per call, and the n-ary
// search (n = 4) then searches the region chosen, or the last region.
TEST_F(Regions, TheScanChoosesTheIntervalOfTheNarySearch) {
    struct Case {
        const char* what;
        std::vector<int> D, C;
        long W;
        std::set<int> passing;
        std::vector<std::vector<int>> offered;  // the scan's calls, then the search's
        const char* searchLine;
        int result;
    } cases[] = {
        {"delta 20 splits: region 0", {10, 20, 30, 40}, {75}, 50, {1, 2, 3}, {{1}, {0, 1}},
         "SA: TD n_search(begin=0, end=1, n=4) returns 1\n", 1},
        {"delta 20 does not split: region 1", {10, 20, 30, 40}, {75}, 50, {3}, {{1}, {2, 3}},
         "SA: TD n_search(begin=2, end=3, n=4) returns 3\n", 3},
        {"five regions, none passes: two scan calls, then the last region", {10, 20, 30, 40, 50},
         {15, 25, 35, 45}, 0, {}, {{0, 1, 2}, {3}, {4}}, "SA: TD n_search(begin=4, end=4, n=4) returns -1\n", -1},
        {"five regions, the second passes in the first call", {10, 20, 30, 40, 50}, {15, 25, 35, 45}, 0, {1, 2},
         {{0, 1, 2}, {1}}, "SA: TD n_search(begin=1, end=1, n=4) returns 1\n", 1},
        {"five regions, the fourth passes in the second call", {10, 20, 30, 40, 50}, {15, 25, 35, 45}, 0, {3, 4},
         {{0, 1, 2}, {3}, {3}}, "SA: TD n_search(begin=3, end=3, n=4) returns 3\n", 3},
        {"one entry: the search at once", {10}, {}, 50, {0}, {{0}}, "SA: TD n_search(begin=0, end=0, n=4) returns 0\n",
         0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        log->clear();
        TableSpace space(k.passing);
        EXPECT_EQ(Search::search(space, k.D, k.C, k.W), k.result);
        EXPECT_EQ(space.offered, k.offered);
        EXPECT_TRUE(has(log->all(), k.searchLine)) << log->all();
    }
    log->clear();
    TableSpace space({1});
    Search::search(space, {10, 20, 30, 40}, {75}, 50);
    EXPECT_TRUE(has(log->all(), "SA: Binary search region with first_release_time_delta =   10, "
                                "last_release_time_time_delta =   20\n"))
        << log->all();
}

namespace {

// A two-node step of one task per node on the main cluster of east and west, a pass set up at
// kMainNow with the probe virtual space a second later, and the step's candidate starts D with
// one record per cluster holding an aid and one empty slot per candidate. The class's machines
// and initiators on the main cluster are what the test gives them.
class SearchSpace : public ScaleAcrossMainPass {
protected:
    void SetUp() override {
        ScaleAcrossMainPass::SetUp();
        probe = Hard::addVirtualSpace(kMainNow + 1);
        ASSERT_GT(probe, 0);
        mainHas(8);
    }

    ScaleAcrossClusterResources& resources() { return s->getScaleAcross()._cluster_resources; }
    // The candidate starts, and each cluster's record with its releases and its slots.
    void candidates(const std::vector<int>& D, const std::vector<std::vector<int>>& releases) {
        resources()._start_time_deltas = D;
        for (size_t i = 0; i < clusters.size(); i++) {
            ClusterMetaResourceAllocations* r = resources().clusterAllocations(clusters[i]);
            auto* aid = new MetaResponseSchedulingAid;
            for (int v : releases[i]) aid->_resource_release_time_deltas.insert(v);
            r->setSchedulingAid(aid);
            r->_allocations_by_delta.assign(D.size(), nullptr);
        }
    }
    // The cluster's answer for the start delta t: `nodes` nodes of one task, projected.
    MetaResourceAllocation* answer(GnMCluster* c, int t, int nodes) {
        MetaResourceAllocation* a = offer(c, t, nodes);
        a->get_ref(nullptr);
        resources().projectMetaResourceAllocation(c, a, resources()._start_time_deltas,
                                                  s->expectedWallClockRemaining());
        a->rel_ref(nullptr);
        return a;
    }
    std::vector<MetaResourceAllocation*>& slots(GnMCluster* c) {
        return resources().clusterAllocations(c)->_allocations_by_delta;
    }
    int call(Search& space, const std::vector<int>& list) {
        printer->clear();
        Thread::gainControl();
        const int r = space.lowestCandidate(list);
        Thread::loseControl();
        text = printer->all();
        return r;
    }
    std::vector<std::string> shares(Search& space) {
        std::vector<std::string> out;
        if (!space._best_allocations) return out;
        UiLink<MetaResourceAllocation>* c = nullptr;
        while (MetaResourceAllocation* a = space._best_allocations->_list.next(c))
            out.push_back(std::string(a->_cluster_name.c_str()) + "@" + std::to_string(a->_start_time_delta));
        return out;
    }

    int probe = -1;
};

}  // namespace

// When the main cluster's limits stop the step at every candidate, nobody is asked and the call
// fails; an empty list fails the same way.
TEST_F(SearchSpace, CandidatesTheMainClusterCannotRunAreNotAsked) {
    candidates({100, 200, 300}, {{100, 300}, {200}});
    mainHas(0);
    Search space(s, clusters, probe, hard);
    EXPECT_EQ(call(space, {0, 2}), -1);
    EXPECT_TRUE(inOrder(text, {"checkMainResources: Entered\n", "do_schedule_step: Not enough ",
                               "SA: not enough global resources on main for step ",
                               "SA: proposedStartTimeDelta[0] = 100 will not be checked: MAIN does not pass resource "
                               "check for it\n",
                               "SA: proposedStartTimeDelta[1] = 300 will not be checked: MAIN does not pass resource "
                               "check for it\n",
                               "SA: TD solution not found at any time proposed so far due to MAIN resource "
                               "constraints\n",
                               "lowestCandidate: Exiting(1)\n"}))
        << text;
    EXPECT_FALSE(has(text, "SA: active_cluster[")) << text;
    EXPECT_FALSE(has(text, "has no central manager")) << text;
    EXPECT_EQ(space._lowest_start_time_delta, Search::kNoDelta);
    EXPECT_EQ(call(space, {}), -1);
    EXPECT_TRUE(has(text, "due to MAIN resource constraints")) << text;
}

// With every slot answered no trip is made: the stored offers are split, the lowest delta and
// its split kept; an equal delta found later keeps the first split, a lower one replaces it. A
// record with no slots (a cluster that took no part in the aid) asks for nothing.
TEST_F(SearchSpace, AnsweredSlotsSaveTheTripAndTheLowestSplitIsKept) {
    candidates({100, 200, 300}, {{100, 300}, {}});
    answer(clusters[0], 100, 1);  // slots 0 and 1
    answer(clusters[0], 300, 2);  // slot 2
    slots(clusters[1]).clear();
    Search space(s, clusters, probe, hard);

    EXPECT_EQ(call(space, {0, 1, 2}), 2);
    EXPECT_TRUE(inOrder(text, {"SA: proposedStartTimeDelta[2] = 300 will be checked on LOCAL\n",
                               "SA: TD no need to compute resources on LOCALs, saved one trip!\n",
                               "SA: everything arrived for ", "SA: START_TIME_DELTA[0] = 100\n",
                               "SA: START_TIME_DELTA[2] = 300\n", "SA: TD solution found for step " +
                                   std::string(s->id().c_str()) + " at 300\n",
                               "lowestCandidate: Exiting(2)\n"}))
        << text;
    EXPECT_FALSE(has(text, "SA: active_cluster[")) << text;
    EXPECT_FALSE(has(text, "has no central manager")) << text;
    EXPECT_EQ(space._lowest_start_time_delta, 300);
    EXPECT_EQ(shares(space), std::vector<std::string>{"east@300"});
    ContextList<MetaResourceAllocation>* first = space._best_allocations;

    EXPECT_EQ(call(space, {2}), 0);
    EXPECT_EQ(space._best_allocations, first);
    EXPECT_EQ(space._lowest_start_time_delta, 300);

    // A second offer at 100 now covers the step there.
    answer(clusters[0], 100, 2);
    EXPECT_EQ(call(space, {0}), 0);
    EXPECT_EQ(space._lowest_start_time_delta, 100);
    EXPECT_EQ(shares(space), std::vector<std::string>{"east@100"});
}

// The deltas a cluster is asked for: a candidate with an empty slot; one answered, or excluded
// by the main cluster (-1), gives its place to the first of the cluster's own releases whose
// slot is empty. Each proposal fills the slots its answer will fill with a placeholder, so that
// no later verdict asks for them again.
TEST_F(SearchSpace, EachVerdictProposesOneDeltaNotAnsweredYet) {
    candidates({100, 200, 300, 400}, {{100, 300}, {}});
    MetaResourceAllocation* answered = answer(clusters[0], 300, 2);  // slots 2 and 3
    Search space(s, clusters, probe, hard);
    struct Case {
        size_t cluster;
        std::vector<int> proposed;
        std::vector<std::string> lines;
    } cases[] = {
        {0,
         {100},
         {"SA: proposedStartTimeDelta =   300, will not check. Looking for something else.\n",
          "SA: proposedStartTimeDelta =   100, will check instead.\n",
          "SA: proposedStartTimeDelta =    -1, will not check. Looking for something else.\n"}},
        {1, {300}, {"SA: proposedStartTimeDelta =   300, will check\n",
                    "SA: proposedStartTimeDelta =    -1, will not check. Looking for something else.\n"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.cluster);
        printer->clear();
        auto* order = new MetaOrderScheduleMaxSubStep;
        order->get_ref(nullptr);
        space.computeProposedStartTimeDeltas({2, -1}, order, clusters[k.cluster]);
        std::vector<int> proposed;
        for (int i = 0; i < order->_proposed_start_time_deltas.size(); i++)
            proposed.push_back(order->_proposed_start_time_deltas[i]);
        EXPECT_EQ(proposed, k.proposed);
        order->rel_ref(nullptr);
        text = printer->all();
        for (const std::string& l : k.lines) EXPECT_TRUE(has(text, l)) << l << text;
    }
    // East: a placeholder of nothing in slots 0 and 1, its answer in 2 and 3; west, without
    // releases of its own, the placeholder of its one proposal everywhere.
    std::vector<MetaResourceAllocation*>& east = slots(clusters[0]);
    ASSERT_NE(east[0], nullptr);
    EXPECT_EQ(east[0], east[1]);
    EXPECT_EQ(east[0]->_start_time_delta, 100);
    EXPECT_EQ(east[0]->_task_allocations._list.count, 0);
    EXPECT_EQ(east[2], answered);
    EXPECT_EQ(east[3], answered);
    std::vector<MetaResourceAllocation*>& west = slots(clusters[1]);
    ASSERT_NE(west[0], nullptr);
    EXPECT_EQ(west[0]->_start_time_delta, 300);
    EXPECT_EQ(west, std::vector<MetaResourceAllocation*>(4, west[0]));
    // Nothing is left to ask of east for these verdicts.
    printer->clear();
    auto* order = new MetaOrderScheduleMaxSubStep;
    order->get_ref(nullptr);
    space.computeProposedStartTimeDeltas({2, -1}, order, clusters[0]);
    EXPECT_EQ(order->_proposed_start_time_deltas.size(), 0);
    order->rel_ref(nullptr);
}

// A trip: each cluster is sent the deltas it has not answered, every answer is projected over
// the candidates where that cluster's resources are the same, and the step splits over both
// clusters' offers at the candidate.
TEST_F(SearchSpace, ATripAsksEachClusterItsDeltasAndSplitsTheAnswers) {
    candidates({100, 200, 300}, {{100, 300}, {200}});
    Search space(s, clusters, probe, hard);
    stepTimer(true);
    std::thread locals([&] {
        for (GnMCluster* m : clusters) {
            EXPECT_TRUE(orderedBy(m->name().c_str(), 20000));
            answerMaxSubStep(m, 200, 1);
        }
    });
    EXPECT_EQ(call(space, {1}), 0);
    locals.join();
    stepTimer(false);
    EXPECT_TRUE(inOrder(text, {"SA: active_cluster[0] = east\n", "SA: active_cluster[1] = west\n",
                               "SA: proposedStartTimeDelta =   200, will check\n",
                               "cluster east has no central manager to send to.\n",
                               "SA: proposedStartTimeDelta =   200, will check\n",
                               "cluster west has no central manager to send to.\n", "SA: everything arrived for ",
                               "SA: START_TIME_DELTA[0] = 200\n", "lowestCandidate: Exiting(2)\n"}))
        << text;
    EXPECT_EQ(s->getScaleAcross()._order_states.stateOf(clusters[0]), ScaleAcross::RECEIVED);
    EXPECT_EQ(s->getScaleAcross()._order_states.stateOf(clusters[1]), ScaleAcross::RECEIVED);
    EXPECT_EQ(space._lowest_start_time_delta, 200);
    EXPECT_EQ(shares(space), (std::vector<std::string>{"east@200", "west@200"}));
    // East's answer holds for 100 and 200 (its releases 100 and 300), west's for 200 and 300.
    std::vector<MetaResourceAllocation*>& east = slots(clusters[0]);
    std::vector<MetaResourceAllocation*>& west = slots(clusters[1]);
    ASSERT_NE(east[1], nullptr);
    ASSERT_NE(west[1], nullptr);
    EXPECT_EQ(east[0], east[1]);
    EXPECT_EQ(east[1]->_task_allocations._list.count, 1);
    EXPECT_EQ(east[2], nullptr);
    EXPECT_EQ(west[0], nullptr);
    EXPECT_EQ(west[2], west[1]);
    EXPECT_EQ(std::string(west[1]->_cluster_name.c_str()), "west");
}
