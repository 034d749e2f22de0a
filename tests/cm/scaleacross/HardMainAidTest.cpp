// The main cluster's scheduling aid for a scale-across step: one order to every active local
// cluster, their answers as the inbound side records them (from a thread of their own, on the
// step's received list, each sender marked RECEIVED), and the aggregation into the step's
// cluster resources. The step's timer runs on a manual clock, so a silent cluster times out
// exactly when the clock is moved past it.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/ScaleAcrossStepData.h"
#include "cm/scaleacross/MetaData.h"
#include "cm/scaleacross/MetaResourceAllocation.h"
#include "support/ScaleAcrossMain.h"

namespace {

std::vector<int> values(const Vector<int>& v) {
    std::vector<int> out;
    for (int i = 0; i < v.size(); i++) out.push_back(v[i]);
    return out;
}

// One local cluster's answer.
struct Answer {
    std::string from;
    std::vector<int> releases, consumes;
    int flags = 0;
    // Sent first by the same cluster: an answer of an earlier exchange.
    bool lateMaxSubStep = false;
};

class MainSchedulingAid : public ScaleAcrossMainSetting {
protected:
    void SetUp() override {
        ScaleAcrossMainSetting::SetUp();
        add(s);
    }

    // The exchange over both clusters with the step's timer armed. Each answer comes once its
    // cluster's order has gone out; with `expire` the step's time-out passes once the main side
    // waits again after the last answer.
    void exchange(const std::vector<Answer>& answers, bool expire) {
        stepTimer(true);
        std::thread locals([&] {
            int before = 0;
            for (const Answer& a : answers) {
                GnMCluster* from = cluster(a.from);
                EXPECT_TRUE(orderedBy(a.from, 20000));
                before = waits();
                if (a.lateMaxSubStep) receive(new MetaResponseMaxSubStep, from);
                auto* aid = new MetaResponseSchedulingAid;
                for (int v : a.releases) aid->_resource_release_time_deltas.insert(v);
                for (int v : a.consumes) aid->_resource_consume_time_deltas.insert(v);
                aid->_flags = a.flags;
                receive(aid, from);
            }
            if (expire) {
                // Moved on whatever happens, so that a failed wait cannot leave the exchange
                // waiting for ever.
                EXPECT_TRUE(waitUntil([&] { return waits() > before; }, 20000));
                clock->advance(kMainTimeout * 1000);
            }
        });
        Thread::gainControl();
        hard->get_scale_across_scheduling_aid_main(s, clusters);
        Thread::loseControl();
        locals.join();
        stepTimer(false);
        text = printer->all();
    }
    ClusterMetaResourceAllocations* record(const std::string& name) {
        for (ClusterMetaResourceAllocations* r : s->getScaleAcross()._cluster_resources._cluster_allocations)
            if (name == r->_cluster->name().c_str()) return r;
        return nullptr;
    }
    // The record of the cluster holds an aid with these deltas and flags, and `slots` empty
    // slots.
    void expectRecord(const std::string& name, const std::vector<int>& releases, const std::vector<int>& consumes,
                      int flags, size_t slots) {
        SCOPED_TRACE(name);
        ClusterMetaResourceAllocations* r = record(name);
        ASSERT_NE(r, nullptr);
        ASSERT_NE(r->_scheduling_aid, nullptr);
        EXPECT_EQ(values(r->_scheduling_aid->_resource_release_time_deltas), releases);
        EXPECT_EQ(values(r->_scheduling_aid->_resource_consume_time_deltas), consumes);
        EXPECT_EQ(r->_scheduling_aid->_flags, flags);
        EXPECT_EQ(r->_allocations_by_delta, std::vector<MetaResourceAllocation*>(slots, nullptr));
    }
};

}  // namespace

// Both clusters answer: the candidate starts are the distinct releases of both, ascending, the
// consumes likewise, and each record gets its aid and one empty slot per candidate start. A
// late answer of another kind is passed over. A first exchange for the step sends -1.
TEST_F(MainSchedulingAid, TheAnswersOfAllClustersMakeTheCandidateStarts) {
    ClusterMetaResourceAllocations* stale = s->getScaleAcross()._cluster_resources.clusterAllocations(clusters[0]);
    auto* old = new MetaResourceAllocation;
    old->get_ref(nullptr);
    old->get_ref(nullptr);  // the slot's
    stale->_allocations_by_delta.push_back(old);

    exchange({{"east", {300, 120}, {400, 200}, 0, true}, {"west", {120, 50}, {200}, 0, false}}, false);
    const ScaleAcrossClusterResources& res = s->getScaleAcross()._cluster_resources;
    EXPECT_EQ(res._start_time_deltas, (std::vector<int>{50, 120, 300}));
    EXPECT_EQ(res._consume_time_deltas, (std::vector<int>{200, 400}));
    EXPECT_EQ(res._cluster_allocations.size(), 2u);
    expectRecord("east", {300, 120}, {400, 200}, 0, 3);
    expectRecord("west", {120, 50}, {200}, 0, 3);
    EXPECT_EQ(s->getScaleAcross()._order_states.stateOf(clusters[0]), ScaleAcross::RECEIVED);
    EXPECT_EQ(s->getScaleAcross()._order_states.stateOf(clusters[1]), ScaleAcross::RECEIVED);
    EXPECT_TRUE(inOrder(
        text, {"get_scale_across_scheduling_aid_main: Entered\n",
               "SA: T_NOW = 1700000500, previous T_NOW = 0, delta = -1, NOW = 1700000500\n",
               "SA: Request ScaleAcrossSchedulingAid for " + id() + " from the following local clusters:\n",
               "SA:     east\n", "SA:     west\n", "SA: everything arrived for " + id() + "\n",
               "SA: Local cluster east: 2 releases, 2 consumes, max_top_dogs reached = false\n",
               "SA:     resource release time = 300\n", "SA:     resource release time = 120\n",
               "SA:     resource consume time = 400\n", "SA:     resource consume time = 200\n",
               "SA: Local cluster west: 2 releases, 1 consumes, max_top_dogs reached = false\n",
               "SA: Aggregate: 3 releases, 2 consumes\n", "SA:     release time delta = 50\n",
               "SA:     release time delta = 120\n", "SA:     release time delta = 300\n",
               "SA:     consume time delta = 200\n", "SA:     consume time delta = 400\n",
               "get_scale_across_scheduling_aid_main: Exiting(1)\n"}))
        << text;
    EXPECT_FALSE(has(text, "save ")) << text;
    EXPECT_FALSE(has(text, "timeout waiting")) << text;
    // The slot of an earlier exchange gave its reference back.
    EXPECT_EQ(old->display_ref(), 1);
    old->rel_ref(nullptr);
}

// A cluster that does not answer before the step's time-out is timed out and still gets its
// record: an empty aid and the slots. A cluster at its top-dog limit answers empty with the flag.
// The order carries how far the reference instant moved since the step's last top dog.
TEST_F(MainSchedulingAid, ASilentClusterGetsAnEmptyAidAndItsSlots) {
    s->getScaleAcross()._previous_T_NOW = kMainNow - 100;
    exchange({{"east", {300, 120}, {}, 0, false}}, true);
    const ScaleAcrossClusterResources& res = s->getScaleAcross()._cluster_resources;
    EXPECT_EQ(res._start_time_deltas, (std::vector<int>{120, 300}));
    EXPECT_TRUE(res._consume_time_deltas.empty());
    expectRecord("east", {300, 120}, {}, 0, 2);
    expectRecord("west", {}, {}, 0, 2);
    EXPECT_EQ(s->getScaleAcross()._order_states.stateOf(clusters[1]), ScaleAcross::TIMEOUT);
    EXPECT_TRUE(inOrder(text, {"SA: T_NOW = 1700000500, previous T_NOW = 1700000400, delta = 100, NOW = 1700000500\n",
                               "SA: timeout waiting on " + id() + "\n",
                               "SA: Local cluster east: 2 releases, 0 consumes, max_top_dogs reached = false\n",
                               "SA: Local cluster west: 0 releases, 0 consumes, max_top_dogs reached = false\n",
                               "SA: Aggregate: 2 releases, 0 consumes\n"}))
        << text;

    // The next exchange: west at its top-dog limit, east with nothing to release.
    printer->clear();
    s->getScaleAcross()._order_states.clear();
    s->getScaleAcross()._cluster_resources.clearClusterAllocations();
    exchange({{"west", {}, {}, MetaResponseSchedulingAid::FLAG_MAX_TOP_DOGS, false}, {"east", {}, {}, 0, false}},
             false);
    EXPECT_TRUE(res._start_time_deltas.empty());
    EXPECT_TRUE(res._consume_time_deltas.empty());
    expectRecord("west", {}, {}, MetaResponseSchedulingAid::FLAG_MAX_TOP_DOGS, 0);
    expectRecord("east", {}, {}, 0, 0);
    EXPECT_TRUE(inOrder(text, {"SA: Local cluster east: 0 releases, 0 consumes, max_top_dogs reached = false\n",
                               "SA: Local cluster west: 0 releases, 0 consumes, max_top_dogs reached = true\n",
                               "SA: Aggregate: 0 releases, 0 consumes\n"}))
        << text;
}
