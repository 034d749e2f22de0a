// The end of a backfill pass in process: top dogs made by hand on queued steps (their fits a
// machine recorded in the step), the timeline's allocations, and the immediate steps the pass
// leaves behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/backfill/SchedWindowAllocation.h"
#include "cm/model/ReservationAllocation.h"
#include "cm/model/TopDog.h"
#include "cm/model/cmMachine.h"
#include "cm/preempt/ClusterAvailabilitySpace.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "job/StepVars.h"
#include "support/CapturePrinter.h"
#include "support/LogText.h"
#include "support/QueuedSteps.h"
#include "support/SpaceTable.h"

namespace {

const uint64_t kLines = D_ALWAYS | D_SCHED | D_TRACE;
const char kNotConsidered[] =
    " was not considered to be run in this scheduling cycle due to its relatively low priority or because there "
    "are not enough free resources.\n";

class PostProcess : public QueuedSteps, protected SpaceTable {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        fresh();
        j = job("schedd.example.1");
        node = machine("node01");
    }
    void TearDown() override {
        std::set<TopDog*> dogs(made.begin(), made.end());
        for (int i = 0; i < process.top_dogs.size(); i++) dogs.insert(process.top_dogs[i]);
        for (int i = 0; i < process.persistent_top_dogs.size(); i++) dogs.insert(process.persistent_top_dogs[i]);
        for (TopDog* t : freed) dogs.erase(t);
        for (TopDog* t : dogs) delete t;
        process.top_dogs.clear();
        process.persistent_top_dogs.resize(0);
        for (int i = 0; i < process.resource_allocations.size(); i++)
            if (!dynamic_cast<TopDog*>(process.resource_allocations[i])) delete process.resource_allocations[i];
        process.resource_allocations.resize(0);
        process.discardClusterAvailabilityVSpace();
        process.immediate_steps_list.resize(0);
        // The fits were made by hand and nothing charged them.
        for (cmStep* s : all) s->run_mach_count = 0;
        fresh();
        QueuedSteps::TearDown();
    }

    // A queued step of one node on node01.
    cmStep* queued(const char* name, int state = Step::IDLE, bool coscheduled = false) {
        cmStep* s = step(j, name, state);
        placeOn(s, node);
        if (coscheduled) s->stepVars()->flags |= StepVars::COSCHEDULE;
        return add(s);
    }
    // The steps' fits recorded node01. Made once every step is queued: the queues count an Idle
    // step with a fit as assigned when a later arrival moves it.
    void fit(std::initializer_list<cmStep*> steps) {
        for (cmStep* s : steps) {
            s->run_mach[0] = node;
            s->run_mach_count = 1;
        }
    }
    // A top dog of the step as the pass records it: listed, on the machine's top-dog list.
    TopDog* dog(cmStep* s, bool persistent = false, time_t start = 1800000000) {
        auto* t = new TopDog(s);
        t->persistent = persistent;
        t->startTime = start;
        t->virtualSpace = 1;
        process.resource_allocations.insert(t);
        node->top_dogs.insert_last(t);
        made.push_back(t);
        return t;
    }
    // One wrap-up with the pass's locks; what it logged.
    std::string wrapUp() {
        ScopedCapture cap(kLines);
        underQueues([&] { hard.do_dispatching_post_process(); });
        return cap->all();
    }
    std::string settle() {
        ScopedCapture cap(kLines);
        underQueues([&] { hard.interactive_steps_post_process(); });
        return cap->all();
    }
    static std::string id(cmStep* s) { return s->id().c_str(); }
    static std::string messages(cmStep* s) {
        string m;
        s->getMessages(m);
        return m.c_str();
    }
    static bool unlocked(cmStep* s) {
        if (!s->tryWriteLock("PostProcess::unlocked", __LINE__)) return false;
        s->unLock("PostProcess::unlocked", __LINE__);
        return true;
    }
    std::vector<TopDog*> previous() const {
        std::vector<TopDog*> out;
        for (int i = 0; i < process.top_dogs.size(); i++) out.push_back(process.top_dogs[i]);
        return out;
    }
    void immediate(cmStep* s) {
        s->flags |= Step::IMMEDIATE;
        process.immediate_steps_list.insert(s);
    }

    Hard hard;
    cmJob* j = nullptr;
    cmMachine* node = nullptr;
    std::vector<TopDog*> made;
    std::vector<TopDog*> freed;  // destroyed by the wrap-up
};

}  // namespace

// A Preempted step keeps its fit and an Idle one loses it, unless its top dog persists; the
// persistent one joins the persistent list at space -1. Every top dog is published in its step
// and kept as the previous pass's; the machine's top-dog list is emptied.
TEST_F(PostProcess, TopDogsKeepOrDropTheirStepsFits) {
    struct Case {
        const char* name;
        const char* step;
        int state;
        bool persistent;
        int fitAfter;
    } cases[] = {
        {"preempted", "p", Step::PREEMPTED, false, 1},
        {"idle", "i", Step::IDLE, false, 0},
        {"idle persistent", "k", Step::IDLE, true, 1},
    };
    std::vector<cmStep*> steps;
    std::vector<TopDog*> dogs;
    for (const Case& c : cases) {
        steps.push_back(queued(c.step, c.state));
        dogs.push_back(dog(steps.back(), c.persistent, 1800000000 + static_cast<time_t>(steps.size())));
    }
    fit({steps[0], steps[1], steps[2]});
    const std::string log = wrapUp();
    for (size_t k = 0; k < dogs.size(); k++) {
        SCOPED_TRACE(cases[k].name);
        EXPECT_EQ(steps[k]->run_mach_count, cases[k].fitAfter);
        EXPECT_EQ(steps[k]->is_top_dog, 1);
        EXPECT_EQ(steps[k]->estimatedStartTime(), dogs[k]->startTime);
        EXPECT_EQ(steps[k]->top_dog, cases[k].persistent ? dogs[k] : nullptr) << "linked only when persistent";
        EXPECT_EQ(has(log, "TD: TopDog " + id(steps[k]) + " will persist across dispatch cycles\n"),
                  cases[k].persistent);
    }
    ASSERT_EQ(process.persistent_top_dogs.size(), 1);
    EXPECT_EQ(process.persistent_top_dogs[0], dogs[2]);
    EXPECT_EQ(dogs[2]->virtualSpace, -1);
    EXPECT_EQ(dogs[0]->virtualSpace, 1);
    EXPECT_EQ(previous(), dogs);
    EXPECT_EQ(process.resource_allocations.size(), 0);
    EXPECT_EQ(node->top_dogs.count, 0);
    EXPECT_TRUE(has(log, "TD: cm::thecm->countOfTopDogs() = 3.\n")) << log;
    EXPECT_TRUE(inOrder(log, {"do_dispatching_post_process: Entered\n", "do_dispatching_post_process: Exiting("}));
}

// Three coscheduled top dogs, the two members not reached first marked secondary, count once.
TEST_F(PostProcess, ACoscheduledSetCountsOnce) {
    cmStep* s[3] = {queued("0", Step::IDLE, true), queued("1", Step::IDLE, true), queued("2", Step::IDLE, true)};
    s[1]->coschedule_secondary = s[2]->coschedule_secondary = true;
    for (cmStep* m : s) dog(m);
    const std::string log = wrapUp();
    EXPECT_TRUE(has(log, "TD: cm::thecm->countOfTopDogs() = 1.\n")) << log;
}

// A step that is a top dog again is not reported as a former one, and its old top dog goes; a
// step that is not is reported, and its old top dog goes too.
TEST_F(PostProcess, TheNextPassFreesTheOldTopDogsAndNamesTheFormerOnes) {
    cmStep* again = queued("again", Step::PREEMPTED);
    cmStep* former = queued("former", Step::PREEMPTED);
    TopDog* oldAgain = dog(again);
    TopDog* oldFormer = dog(former);
    wrapUp();
    const int heldAgain = again->display_ref();
    const int heldFormer = former->display_ref();
    TopDog* fresh = dog(again, false, 1900000000);
    const std::string log = wrapUp();
    freed = {oldAgain, oldFormer};
    EXPECT_FALSE(has(log, "TD: Step " + id(again) + " is no longer a top dog.\n")) << log;
    EXPECT_TRUE(has(log, "TD: Step " + id(former) + " is no longer a top dog.\n")) << log;
    // Each old top dog gave back its reference on its step.
    EXPECT_EQ(again->display_ref(), heldAgain);
    EXPECT_EQ(former->display_ref(), heldFormer - 1);
    EXPECT_EQ(previous(), std::vector<TopDog*>{fresh});
    EXPECT_EQ(again->is_top_dog, 1);
    EXPECT_EQ(again->estimatedStartTime(), 1900000000);
    EXPECT_EQ(former->is_top_dog, 0);
    EXPECT_EQ(former->estimatedStartTime(), 0);
}

// A step that stays the top dog is never seen without its flag: a query reads the step under
// its lock while a pass replaces the top dogs, and "This step is a top-dog." in its messages
// must come with the estimated start.
TEST_F(PostProcess, AStepThatStaysTheTopDogKeepsItsFlagWhileThePassEnds) {
    cmStep* again = queued("again", Step::PREEMPTED);
    dog(again);
    wrapUp();
    std::atomic<bool> done{false};
    std::atomic<int> seenOff{0}, reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            again->readLock("PostProcess::reader", __LINE__);
            if (again->is_top_dog != 1 || again->estimatedStartTime() == 0) seenOff++;
            again->unLock("PostProcess::reader", __LINE__);
            reads++;
        }
    });
    while (reads.load() == 0) std::this_thread::yield();
    const int before = reads.load();
    // At least 2,000 wrap-ups, and on until the reader has read a hundred times meanwhile: on a
    // loaded machine it may not be run at all during the first ones.
    for (int i = 0; i < 2000 || (reads.load() < before + 100 && i < 200000); i++) {
        dog(again, false, 1900000000 + i);
        wrapUp();
    }
    done = true;
    reader.join();
    // Every top dog but the last made was freed by the next wrap-up.
    freed.assign(made.begin(), made.end() - 1);
    // The reader ran while the wrap-ups did.
    EXPECT_GE(reads.load(), before + 100);
    EXPECT_EQ(seenOff.load(), 0);
    EXPECT_EQ(again->is_top_dog, 1);
}

// The timeline ends at V0 with only the occurrence that has alternate resources: the window and
// the plain occurrence are destroyed, the top dog lives on as the previous pass's, and the
// availability space goes. Without windows no data-staging line is written.
TEST_F(PostProcess, OnlyTheAlternateOccurrenceStaysOnTheTimeline) {
    identity(3, 0, 2);
    // Built as a pass builds it, under the coordinator's lock.
    Semaphore& coordinator = JobStartPreemptCollection::theInstance()->lock;
    gn_lock_write(coordinator, "PostProcess", "JobStartPreemptCollection");
    process.getClusterAvailabilityVSpace();
    gn_lock_release(coordinator, "PostProcess", "JobStartPreemptCollection");
    ASSERT_NE(process.currentClusterAvailabilityVSpace(), nullptr);
    TopDog* t = dog(queued("td", Step::PREEMPTED));
    auto* alternate = new ReservationAllocation;
    alternate->ownMachines = true;
    process.resource_allocations.insert(alternate);
    process.resource_allocations.insert(new SchedWindowAllocation);
    process.resource_allocations.insert(new ReservationAllocation);
    const std::string log = wrapUp();
    ASSERT_EQ(process.resource_allocations.size(), 1);
    EXPECT_EQ(process.resource_allocations[0], alternate);
    EXPECT_EQ(previous(), std::vector<TopDog*>{t});
    EXPECT_EQ(vs.count, 1);
    EXPECT_EQ(process.currentClusterAvailabilityVSpace(), nullptr);
    EXPECT_FALSE(has(log, "DSTG:")) << log;
}

// The immediate steps the pass leaves: one that arrived during it stays listed; one with a fit
// started; every other is Not Run and reported to its job-queue daemon, with its own reason or
// the general one. A step whose top dog did not start lost its fit in the wrap-up.
TEST_F(PostProcess, ImmediateStepsNotStartedBecomeNotRun) {
    cmStep* arrived = queued("arrived");
    arrived->markJustArrived();
    cmStep* started = queued("started");
    cmStep* reasoned = queued("reasoned");
    reasoned->messages(string("Not enough resources to start now.\n"));
    cmStep* plain = queued("plain");
    cmStep* topDog = queued("topdog");
    fit({started, topDog});
    dog(topDog);
    for (cmStep* s : {arrived, started, reasoned, plain, topDog}) immediate(s);

    wrapUp();
    EXPECT_EQ(topDog->run_mach_count, 0);
    const std::string log = settle();

    ASSERT_EQ(process.immediate_steps_list.size(), 1);
    EXPECT_EQ(process.immediate_steps_list[0], arrived);
    EXPECT_TRUE(has(log, "Immediate step " + id(arrived) +
                             " arrived during this cycle and will be considered for scheduling in the next "
                             "dispatching cycle.\n"));
    EXPECT_EQ(messages(arrived), "") << "the arrival line is not a reason";
    for (cmStep* s : {arrived, started}) {
        EXPECT_EQ(stateOf(s), Step::IDLE) << id(s);
        EXPECT_FALSE(has(log, "immediate step " + id(s) + " that")) << id(s);
    }
    EXPECT_EQ(messages(reasoned), "Not enough resources to start now.\n");
    for (cmStep* s : {plain, topDog}) EXPECT_EQ(messages(s), "Step " + id(s) + kNotConsidered);
    for (cmStep* s : {reasoned, plain, topDog}) {
        SCOPED_TRACE(id(s));
        EXPECT_EQ(stateOf(s), Step::NOTRUN);
        EXPECT_EQ(s->previous_state, Step::IDLE);
        EXPECT_TRUE(has(log, "Sent JobNotRunCommand to schedd on schedd.example for immediate step " + id(s) +
                                 " that was not scheduled in this cycle\n"));
        const size_t change = log.find("GN: Step " + id(s) + ": state change ");
        ASSERT_NE(change, std::string::npos) << log;
        const std::string line = log.substr(change, log.find('\n', change) - change);
        EXPECT_NE(line.find("(old)->Idle(cur)->Not Run(new)"), std::string::npos) << line;
        EXPECT_TRUE(unlocked(s));
    }
    EXPECT_TRUE(inOrder(log, {"interactive_steps_post_process: Entered\n", "interactive_steps_post_process: Exiting("}));
}

// A coscheduled immediate step without a reason: every member gets the text, and no member's
// lock is left held.
TEST_F(PostProcess, ACoscheduledImmediateStepsReasonReachesEveryMember) {
    cmStep* s[3] = {queued("0", Step::IDLE, true), queued("1", Step::IDLE, true), queued("2", Step::IDLE, true)};
    immediate(s[0]);
    const std::string log = settle();
    for (cmStep* m : s) {
        SCOPED_TRACE(id(m));
        EXPECT_EQ(messages(m), "Step " + id(s[0]) + kNotConsidered);
        EXPECT_TRUE(unlocked(m));
    }
    EXPECT_EQ(stateOf(s[0]), Step::NOTRUN);
    EXPECT_TRUE(has(log, "immediate step " + id(s[0]) + " that was not scheduled")) << log;
}

// An immediate step whose job-queue machine is not known: Not Run with a line, and no order.
TEST_F(PostProcess, AnImmediateStepWithoutItsJobQueueMachineGetsNoOrder) {
    cmStep* s = queued("lost");
    immediate(s);
    cmMachine* known = s->schedd_machine;
    s->schedd_machine = nullptr;
    const std::string log = settle();
    s->schedd_machine = known;
    EXPECT_EQ(stateOf(s), Step::NOTRUN);
    EXPECT_TRUE(has(log, "Immediate step " + id(s) + " has no known schedd machine: no JobNotRunCommand is sent.\n"))
        << log;
    EXPECT_FALSE(has(log, "Sent JobNotRunCommand"));
    EXPECT_EQ(known->scheddQueue()->pending(), 0);
}
