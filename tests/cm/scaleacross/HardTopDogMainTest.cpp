// The main cluster's top dog for a scale-across step, in process: the scheduling aid and the
// search's trips over east and west answered by a thread that plays the local clusters, the
// top dog booked at the start found with the shares ordered, and the search that finds no
// start.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/TopDog.h"
#include "cm/sched/Scheduler.h"
#include "support/ScaleAcrossMain.h"

namespace {

class MainTopDog : public ScaleAcrossMainPass {
protected:
    void SetUp() override {
        ScaleAcrossMainPass::SetUp();
        // The step was distributed to both clusters.
        for (GnMCluster* m : clusters) s->getScaleAcross()._arrival_states.state(m, ScaleAcross::RECEIVED);
    }
    void TearDown() override {
        for (int i = 0; i < process.resource_allocations.size(); i++) {
            TopDog* t = dynamic_cast<TopDog*>(process.resource_allocations[i]);
            if (t && t->step == s) dogs.push_back(t);
        }
        for (TopDog* t : dogs) {
            t->removeUsage();
            delete t;
        }
        ScaleAcrossMainPass::TearDown();
    }
    // The aid of each cluster (its releases; flags), then, for each maximal sub-step order,
    // `nodes` nodes from every cluster at `at`.
    void search(const std::vector<std::vector<int>>& releases, int flags, int at, int nodes,
                const std::function<void()>& beforeLastAnswer = nullptr) {
        stepTimer(true);
        std::thread locals([&] {
            for (size_t i = 0; i < clusters.size(); i++) {
                EXPECT_TRUE(orderedBy(clusters[i]->name().c_str(), 20000));
                auto* aid = new MetaResponseSchedulingAid;
                for (int v : releases[i]) aid->_resource_release_time_deltas.insert(v);
                aid->_flags = flags;
                receive(aid, clusters[i]);
            }
            if (nodes < 0) return;
            for (GnMCluster* m : clusters) {
                EXPECT_TRUE(orderedBy(m->name().c_str(), 20000, 2));
                if (m == clusters.back() && beforeLastAnswer) beforeLastAnswer();
                answerMaxSubStep(m, at, nodes);
            }
        });
        // The pass holds the step's promotable read lock.
        Thread::gainControl();
        s->promotableReadLock("MainTopDog", __LINE__);
        result = hard->schedule_scale_across_top_dog_main(s, clusters);
        s->unLock("MainTopDog", __LINE__);
        Thread::loseControl();
        locals.join();
        stepTimer(false);
        text = printer->all();
    }
    static std::vector<std::string> reasons() {
        std::vector<std::string> out;
        for (int i = 0; i < SchedulingReasons::reasons.size(); i++) out.push_back(SchedulingReasons::reasons[i].c_str());
        return out;
    }
    TopDog* dogOf() {
        for (int i = 0; i < process.resource_allocations.size(); i++) {
            TopDog* t = dynamic_cast<TopDog*>(process.resource_allocations[i]);
            if (t && t->step == s) return t;
        }
        return nullptr;
    }
    static std::string calendar(time_t t) {
        char buf[64];
        return ctime_r(&t, buf);
    }

    bool result = false;
    std::vector<TopDog*> dogs;
};

}  // namespace

// Both clusters release at 100: the search asks each for 100, the two single nodes split the
// step, the shares are ordered for 100, and the main cluster holds a persistent top dog there;
// the step's message tells when it will start instead of the reasons.
TEST_F(MainTopDog, TheStartFoundIsHeldOnEveryCluster) {
    SchedulingReasons::add(string("an earlier reason\n"));
    search({{100}, {100}}, 0, 100, 1);
    EXPECT_TRUE(result);
    EXPECT_TRUE(inOrder(text, {"SA: Aggregate: 1 releases, 0 consumes\n",
                               "SA: Region  0: first_release_time_delta =  100, last_release_time_delta =  100 "
                               "[consume_time_delta = 1000000000]\n",
                               "SA: TD n_search(begin=0, end=0, n=4) returns 0\n",
                               "SA: schedule_scale_across_top_dog_main(" + id() + "): Solution found for top-dog.\n",
                               "queue MetaOrderAssignResources to cluster east", "start_time_delta 100\n",
                               "queue MetaOrderAssignResources to cluster west", "start_time_delta 100\n",
                               "schedule_scale_across_top_dog_main: Exiting(3)\n"}))
        << text;
    TopDog* dog = dogOf();
    ASSERT_NE(dog, nullptr);
    EXPECT_TRUE(dog->persistent);
    EXPECT_EQ(dog->startTime, kMainNow + 100);
    EXPECT_EQ(dog->computedAt, kMainNow);
    EXPECT_EQ(s->top_dog, dog);
    EXPECT_EQ(s->getScaleAcross()._previous_T_NOW, kMainNow);
    EXPECT_TRUE(reasons().empty());
    string messages;
    EXPECT_EQ(std::string(s->getMessages(messages).c_str()),
              "This step is top-dog.\nConsidered at: " + calendar(kMainNow) + "Will start by: " +
                  calendar(kMainNow + 100));
}

// No candidate start: every cluster at its top-dog limit, or none releasing anything. No probe
// space is added and nothing is booked.
TEST_F(MainTopDog, NoCandidateStartBooksNothing) {
    const int spaces = vs.count;
    search({{}, {}}, MetaResponseSchedulingAid::FLAG_MAX_TOP_DOGS, 0, -1);
    EXPECT_FALSE(result);
    EXPECT_EQ(reasons(), (std::vector<std::string>{
                             "This step can not become a top-dog on cluster east. MAX_TOP_DOGS limit reached on this "
                             "cluster.\n",
                             "This step can not become a top-dog on cluster west. MAX_TOP_DOGS limit reached on this "
                             "cluster.\n",
                             "MAX_TOP_DOGS limit reached on all local clusters.\nNot enough resources for this step as "
                             "top-dog.\n"}));
    EXPECT_TRUE(has(text, "SA: schedule_scale_across_top_dog_main(" + id() +
                              "): MAX_TOP_DOGS limit reached on all local clusters.\nNot enough resources for this "
                              "step as top-dog.\n.\n"))
        << text;
    EXPECT_EQ(vs.count, spaces);
    EXPECT_EQ(dogOf(), nullptr);

    SchedulingReasons::reasons.clear();
    printer->clear();
    search({{}, {}}, 0, 0, -1);
    EXPECT_FALSE(result);
    EXPECT_EQ(reasons(), std::vector<std::string>{"Not enough resources for this step as top-dog.\n"});
    EXPECT_EQ(vs.count, spaces);
}

// The clusters offer too little at every start: the search finds nothing, the probe space goes,
// no order is sent after the trip and no top dog is booked.
TEST_F(MainTopDog, NoSplitAtAnyStartRemovesTheProbe) {
    const int spaces = vs.count;
    search({{100, 200}, {100}}, 0, 100, 0);
    EXPECT_FALSE(result);
    EXPECT_TRUE(has(text, "SA: TD solution not found for step " + id() + "\n")) << text;
    EXPECT_TRUE(has(text, "SA: schedule_scale_across_top_dog_main(" + id() +
                              "): Not enough resources for this step as top-dog.\n.\n"))
        << text;
    EXPECT_FALSE(has(text, "queue MetaOrderAssignResources")) << text;
    EXPECT_EQ(vs.count, spaces);
    EXPECT_EQ(dogOf(), nullptr);
    EXPECT_EQ(s->getScaleAcross()._previous_T_NOW, 0);
}

// The start is found, but the probe space cannot be moved there (another allocation took it
// while the clusters computed their shares): nothing is ordered and nothing is held, and the
// answer is false, so that the pass treats the step as one without a start.
TEST_F(MainTopDog, AProbeThatCannotBeMovedToTheStartHoldsNothing) {
    auto* other = new TopDog;
    // The probe is the only space after V0, so it is V1 while the search runs.
    search({{100}, {100}}, 0, 100, 1, [&] {
        other->virtualSpace = 1;
        process.resource_allocations.insert(other);
    });
    EXPECT_FALSE(result);
    EXPECT_TRUE(inOrder(text, {"SA: schedule_scale_across_top_dog_main(" + id() + "): Solution found for top-dog.\n",
                               "SA: schedule_scale_across_top_dog_main(" + id() +
                                   ") ERROR - can not move virtual space V1 to time " + std::to_string(kMainNow + 100) +
                                   ".\n",
                               "schedule_scale_across_top_dog_main: Exiting(4)\n"}))
        << text;
    EXPECT_FALSE(has(text, "queue MetaOrderAssignResources")) << text;
    EXPECT_EQ(dogOf(), nullptr);
    EXPECT_EQ(s->getScaleAcross()._previous_T_NOW, 0);
    string messages;
    EXPECT_FALSE(has(s->getMessages(messages).c_str(), "This step is top-dog.")) << messages.c_str();
    for (int i = 0; i < process.resource_allocations.size(); i++)
        if (process.resource_allocations[i] == other) process.resource_allocations.remove(i);
    delete other;
}
