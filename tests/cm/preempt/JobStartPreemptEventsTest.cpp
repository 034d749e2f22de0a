#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/model/TopDog.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/protocol/JobStateReports.h"
#include "cm/torus/cmMhMachine.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/VirtualSpaces.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"
#include "support/CoordinatorRecords.h"
#include "support/QueuedSteps.h"

namespace {

typedef JobStartPreemptCollection Collection;

// The coordinator's records linked as a registration links them, and the reports of the
// job-queue daemons applied to them; every record a case makes goes again at its end.
class ReportTest : public ::testing::Test {
protected:
    void TearDown() override {
        emptyCoordinator();
        for (cmStep* s : steps) s->rel_ref(nullptr);
    }

    static Collection* coordinator() { return Collection::theInstance(); }

    cmStep* step(const char* id, int state) {
        steps.push_back(makeStep(id, nullptr, state));
        return steps.back();
    }
    StartingCMStepContainer* preemptor(cmStep* s) {
        StartingCMStepContainer* c = new StartingCMStepContainer(s);
        s->start_pending = 1;
        coordinator()->insertStartingCMStepContainer(c);
        return c;
    }
    PreemptPendingCMStepContainer* direct(StartingCMStepContainer* c, cmStep* v) {
        Collection::pending_t r = coordinator()->getPreemptPendingCMStepContainer(v);
        c->directDependencies.push_back(r);
        (*r)->directPreemptor = coordinator()->findStartingStep(c);
        return *r;
    }
    PreemptPendingCMStepContainer* indirect(StartingCMStepContainer* c, cmStep* v) {
        Collection::pending_t r = coordinator()->getPreemptPendingCMStepContainer(v);
        c->indirectDependencies.push_back(r);
        (*r)->indirectPreemptors.push_back(coordinator()->findStartingStep(c));
        return *r;
    }
    bool waiting(cmStep* s) { return coordinator()->findStartingStep(s) != coordinator()->startingList.end(); }
    bool recorded(cmStep* s) { return coordinator()->findPreemptPendingStep(s) != coordinator()->preemptPendingSet.end(); }
    static void range(int first, int last) {
        virtual_spaces().first = first;
        virtual_spaces().last = last;
    }
    static bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

    std::vector<cmStep*> steps;
};

}  // namespace

// A victim chosen while Resume Pending stands on the to-be-preempted list; once its resumed
// report comes it is preempted by its method at once. A start report of a step not on the list
// does nothing beyond the count line.
class StartReportTest : public QueuedSteps {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        configure("SCHEDULER_TYPE = BACKFILL\n");
        node = machine("node1");
        ann = job("schedd.example.1", "ann");
    }
    void TearDown() override {
        Collection* c = Collection::theInstance();
        while (!c->startingList.empty()) c->removeStartingCMStep(c->startingList.front(), c->startingList.begin());
        for (PreemptPendingCMStepContainer* v : c->preemptPendingSet) delete v;
        c->preemptPendingSet.clear();
        c->toBePreemptedList.clear();
        QueuedSteps::TearDown();
    }
    cmStep* running(const char* name) {
        cmStep* s = step(ann, name, Step::RUNNING);
        placeOn(s, node, 1);
        return add(s);
    }
    cmMachine* node = nullptr;
    cmJob* ann = nullptr;
};

TEST_F(StartReportTest, AResumedVictimIsPreemptedByItsMethodAtOnce) {
    Collection* c = Collection::theInstance();
    cmStep* p = add(ann, "0");
    cmStep* v = step(ann, "1", Step::RESUME_PENDING);
    cmStep* other = running("2");
    StartingCMStepContainer* s = new StartingCMStepContainer(p);
    p->start_pending = 1;
    c->insertStartingCMStepContainer(s);
    Collection::pending_t r = c->getPreemptPendingCMStepContainer(v);
    s->directDependencies.push_back(r);
    (*r)->directPreemptor = c->findStartingStep(s);
    (*r)->preempt(nullptr);
    ASSERT_EQ(c->toBePreemptedList.size(), 1u);
    EXPECT_EQ(v->state_code, Step::RESUME_PENDING);
    placeOn(v, node, 1);
    v->state_code = Step::RUNNING;
    add(v);

    virtual_spaces().first = 2;
    virtual_spaces().last = 3;
    ScopedCapture cap(D_SCHED);
    underQueues([&] { c->startSuccessEventHandler(other); });
    EXPECT_EQ(c->toBePreemptedList.size(), 1u);
    EXPECT_NE(cap->all().find("BF PR: startSuccessEventHandler(schedd.example.1.2) # of to-be-preempted steps=1\n"),
              std::string::npos);
    EXPECT_EQ(cap->all().find("will preempt"), std::string::npos);
    EXPECT_EQ(other->state_code, Step::RUNNING);

    underQueues([&] { c->startSuccessEventHandler(v); });
    EXPECT_TRUE(c->toBePreemptedList.empty());
    EXPECT_NE(cap->all().find("BF PR: startSuccessEventHandler() will preempt schedd.example.1.1\n"), std::string::npos);
    // Suspension, its preempt method: Preempt Pending, preempted by the waiting step.
    EXPECT_EQ(v->state_code, Step::PREEMPT_PENDING);
    EXPECT_EQ(std::string(v->preemptingStepId.get().c_str()), "schedd.example.1.0");
    // The start handler leaves the range alone.
    EXPECT_EQ(virtual_spaces().first, 2);
    EXPECT_EQ(virtual_spaces().last, 3);
    virtual_spaces().first = 0;
    virtual_spaces().last = 0;
}

// A suspended step leaves its preempted queue as Preempted, a state its preempted report set
// without moving it: once it is resumed and completes, or is removed, its job-queue machine's,
// user's, group's and class's running amounts are back where they were before it ran.
TEST_F(StartReportTest, APreemptedStepGivesItsRunningAmountsBackWhenItLeaves) {
    for (bool resumed : {true, false}) {
        SCOPED_TRACE(resumed ? "preempted, resumed, completed" : "preempted, removed");
        cmStep* v = running(resumed ? "3" : "4");
        auto amounts = [v] {
            return std::vector<int>{v->schedd_machine->steps_scheduled.getReal(), v->user_rec->steps_running.getReal(),
                                    v->group_rec->steps_running.getReal(), v->class_rec->steps_running.getReal()};
        };
        std::vector<int> expected = amounts();
        for (int& n : expected) n--;
        v->preemptingStepId = "schedd.example.1.9";
        underQueues([&] { v->preempt_hold(); });
        ASSERT_EQ(v->state_code, Step::PREEMPT_PENDING);
        underQueues([&] { JobPreemptedInboundTransaction::do_work(v); });
        ASSERT_EQ(v->state_code, Step::PREEMPTED);
        if (resumed) {
            change(v, [&] { v->changeState(Step::RESUME_PENDING); });
            underQueues([&] { JobResumedInboundTransaction::do_work(v); });
            ASSERT_EQ(v->state_code, Step::RUNNING);
            underQueues([&] { JobCompletedCommand::do_work(v); });
            EXPECT_EQ(v->state_code, Step::COMPLETED);
        } else {
            underQueues([&] { JobRemovedCommand::do_work(v); });
            EXPECT_EQ(v->state_code, Step::REMOVED);
        }
        EXPECT_EQ(amounts(), expected);
    }
}

// A victim without a direct preemptor and two indirect ones: its preempted report starts the
// first, which waits for nothing else, marks the second's wait list stale and deletes the record.
TEST_F(ReportTest, AVictimsPreemptionStartsOnlyTheIndirectPreemptorThatBecameIndependent) {
    cmStep* first = step("i.1.0", Step::PREEMPTED);
    cmStep* second = step("i.2.0", Step::IDLE);
    cmStep* v = step("i.3.0", Step::PREEMPTED);
    cmStep* held = step("i.4.0", Step::RUNNING);
    StartingCMStepContainer* a = preemptor(first);
    StartingCMStepContainer* b = preemptor(second);
    indirect(a, v);
    indirect(b, v);
    direct(b, held);
    second->wait_list_current = true;

    range(1, 4);
    ScopedCapture cap(D_SCHED);
    coordinator()->preemptSuccessEventHandler(v);
    EXPECT_FALSE(waiting(first));
    EXPECT_EQ(first->start_pending, 0);
    EXPECT_TRUE(waiting(second));
    EXPECT_FALSE(second->wait_list_current);
    EXPECT_TRUE(b->indirectDependencies.empty());
    EXPECT_FALSE(recorded(v));
    EXPECT_TRUE(recorded(held));
    EXPECT_TRUE(has(cap->all(), "BF PR:   located step i.3.0 state Preempted in preempt pending list\n"));
    EXPECT_EQ(virtual_spaces().first, 0);
    EXPECT_EQ(virtual_spaces().last, 0);
}

// One of two direct victims: its preempted report keeps the record (preempted) and the extra
// untouched; the other's terminate report gives the extra back and takes it again without it.
TEST_F(ReportTest, ATerminatedVictimsPreemptorRecomputesItsExtraWithoutIt) {
    cmStep* p = step("t.1.0", Step::IDLE);
    cmStep* v1 = step("t.2.0", Step::PREEMPTED);
    cmStep* v2 = step("t.3.0", Step::COMPLETED);
    cmStep* v3 = step("t.4.0", Step::RUNNING);
    StartingCMStepContainer* c = preemptor(p);
    direct(c, v1);
    direct(c, v2);
    direct(c, v3);
    p->wait_list_current = true;

    ScopedCapture cap(D_SCHED);
    coordinator()->preemptSuccessEventHandler(v1);
    ASSERT_TRUE(recorded(v1));
    EXPECT_TRUE((*coordinator()->findPreemptPendingStep(v1))->preempted);
    EXPECT_EQ(c->directDependencies.size(), 3u);
    EXPECT_FALSE(p->wait_list_current);
    EXPECT_FALSE(has(cap->all(), "VR "));

    range(2, 2);
    Collection::position_t at = coordinator()->terminateSuccessEventHandler(v2);
    ASSERT_EQ(at, coordinator()->findStartingStep(p));
    EXPECT_TRUE(has(cap->all(), "BF PR: VR +eV0..0(t.1.0 by TERMINATE)\n"));
    EXPECT_FALSE(has(cap->all(), "VR -e"));
    EXPECT_FALSE(recorded(v1));
    EXPECT_FALSE(recorded(v2));
    ASSERT_EQ(c->directDependencies.size(), 1u);
    EXPECT_EQ((*c->directDependencies.front())->step, v3);
    coordinator()->postTerminateSuccessEventHandler(v2, at);
    EXPECT_TRUE(has(cap->all(), "BF PR: VR -eV0..0(t.1.0 by TERMINATE)\n"));
    EXPECT_TRUE(waiting(p));
    EXPECT_EQ(virtual_spaces().first, 0);
    EXPECT_EQ(virtual_spaces().last, 0);

    // The last victim's end makes the preemptor independent: pulled out, then started.
    v3->state_code = Step::COMPLETED;
    p->state_code = Step::PREEMPTED;
    at = coordinator()->terminateSuccessEventHandler(v3);
    ASSERT_NE(at, coordinator()->startingList.end());
    EXPECT_TRUE(c->directDependencies.empty());
    coordinator()->postTerminateSuccessEventHandler(v3, at);
    EXPECT_FALSE(waiting(p));
}

// A waiting preemptor that is itself preempted, or ends, leaves and gives its extra back; its
// victims not yet preempted stay without a preemptor.
TEST_F(ReportTest, AReportedPreemptorLeavesAndKeepsItsVictimsRecorded) {
    struct Case {
        const char* what;
        bool terminate;
        int state;
    };
    const Case cases[] = {{"preempted", false, Step::PREEMPTED}, {"completed", true, Step::COMPLETED}};
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string base = "p." + std::to_string(n++);
        cmStep* p = step((base + ".1").c_str(), Step::IDLE);
        cmStep* v = step((base + ".2").c_str(), Step::PREEMPT_PENDING);
        StartingCMStepContainer* c = preemptor(p);
        direct(c, v);
        p->state_code = k.state;
        p->preempted_resources_released = true;
        ScopedCapture cap(D_SCHED);
        if (k.terminate)
            EXPECT_EQ(coordinator()->terminateSuccessEventHandler(p), coordinator()->startingList.end());
        else
            coordinator()->preemptSuccessEventHandler(p);
        EXPECT_FALSE(waiting(p));
        EXPECT_EQ(p->start_pending, 0);
        ASSERT_TRUE(recorded(v));
        EXPECT_EQ((*coordinator()->findPreemptPendingStep(v))->directPreemptor, coordinator()->startingList.end());
        EXPECT_TRUE(has(cap->all(), "BF PR:   located step " + base + ".1 state " + p->stateName() + " in starting list\n"));
        EXPECT_TRUE(has(cap->all(), "BF PR: VR +eV0..0(" + base + ".1 by TERMINATE)\n"));
    }
}

// A step that is neither a victim nor a waiting preemptor is logged and changes nothing.
TEST_F(ReportTest, AReportForAnUnknownStepChangesNothing) {
    cmStep* p = step("n.1.0", Step::IDLE);
    cmStep* v = step("n.2.0", Step::RUNNING);
    cmStep* stranger = step("n.3.0", Step::COMPLETED);
    StartingCMStepContainer* c = preemptor(p);
    direct(c, v);
    for (bool terminate : {false, true}) {
        SCOPED_TRACE(terminate ? "terminate" : "preempted");
        range(1, 2);
        ScopedCapture cap(D_SCHED);
        if (terminate)
            EXPECT_EQ(coordinator()->terminateSuccessEventHandler(stranger), coordinator()->startingList.end());
        else
            coordinator()->preemptSuccessEventHandler(stranger);
        EXPECT_TRUE(has(cap->all(),
                        "BF PR:   step n.3.0 state Completed not found in preempt pending or starting lists\n"));
        EXPECT_EQ(coordinator()->startingList.size(), 1u);
        EXPECT_EQ(coordinator()->preemptPendingSet.size(), 1u);
        EXPECT_EQ(c->directDependencies.size(), 1u);
        EXPECT_EQ(virtual_spaces().first, 0);
        EXPECT_EQ(virtual_spaces().last, 0);
    }
}

// 1800 s after registration a preemptor still waits; at 1801 s it is dropped with its line,
// its step no longer starting (the next pass considers it again) and its victim left recorded.
TEST_F(ReportTest, APreemptorWaitingLongerThan1800SecondsIsDropped) {
    const time_t now = time(nullptr);
    cmStep* kept = step("k.1.0", Step::IDLE);
    cmStep* stuck = step("k.2.0", Step::IDLE);
    cmStep* v = step("k.3.0", Step::PREEMPT_PENDING);
    cmStep* gone = step("k.4.0", Step::PREEMPTED);
    preemptor(kept)->creationTime = now - 1800;
    StartingCMStepContainer* c = preemptor(stuck);
    c->creationTime = now - 1801;
    direct(c, v);
    direct(c, gone);

    ScopedCapture cap(D_SCHED);
    coordinator()->removeStuckStartingCMSteps(now);
    EXPECT_TRUE(waiting(kept));
    EXPECT_FALSE(waiting(stuck));
    EXPECT_EQ(stuck->start_pending, 0);
    EXPECT_EQ(stuck->state_code, Step::IDLE);
    ASSERT_TRUE(recorded(v));
    EXPECT_EQ((*coordinator()->findPreemptPendingStep(v))->directPreemptor, coordinator()->startingList.end());
    EXPECT_FALSE(recorded(gone));
    EXPECT_TRUE(has(cap->all(), "BF PR:   removing stuck starting step k.2.0 (created=" + std::to_string(now - 1801) +
                                    ", now=" + std::to_string(now) + ", diff=1801, max=1800)\n"));
    EXPECT_FALSE(has(cap->all(), "removing stuck starting step k.1.0"));
}

// At the start of a pass an independent preemptor starts and a dependent one drops its
// preempted victims with its extra recomputed.
TEST_F(ReportTest, ThePassStartClearsPreemptedVictims) {
    cmStep* ready = step("r.1.0", Step::PREEMPTED);
    cmStep* held = step("r.2.0", Step::IDLE);
    cmStep* done = step("r.3.0", Step::PREEMPTED);
    cmStep* runs = step("r.4.0", Step::RUNNING);
    direct(preemptor(ready), step("r.5.0", Step::VACATED));
    StartingCMStepContainer* c = preemptor(held);
    direct(c, done);
    direct(c, runs);
    held->wait_list_current = true;

    range(0, 0);
    ScopedCapture cap(D_SCHED);
    coordinator()->removePreemptSuccessCMSteps();
    EXPECT_FALSE(waiting(ready));
    EXPECT_TRUE(waiting(held));
    EXPECT_FALSE(recorded(done));
    EXPECT_TRUE(recorded(runs));
    EXPECT_FALSE(held->wait_list_current);
    const std::string text = cap->all();
    EXPECT_TRUE(has(text, "BF PR:   starting startable step r.1.0\n"));
    EXPECT_LT(text.find("BF PR: VR +eV0..0(r.2.0 by TERMINATE)\n"), text.find("BF PR: VR -eV0..0(r.2.0 by TERMINATE)\n"));
}

// A step that ends with a top dog kept across passes: the top dog leaves the list, no longer
// persists and the step no longer names it; the other kept top dog stays.
TEST_F(ReportTest, AnEndedStepsPersistentTopDogIsKeptNoLonger) {
    cm process;
    cmStep* s = step("d.1.0", Step::COMPLETED);
    cmStep* other = step("d.2.0", Step::IDLE);
    TopDog* mine = new TopDog(s);
    TopDog* kept = new TopDog(other);
    mine->persistent = kept->persistent = true;
    process.persistent_top_dogs.insert(kept);
    process.persistent_top_dogs.insert(mine);
    ScopedCapture cap(D_SCHED);
    EXPECT_EQ(coordinator()->terminateSuccessEventHandler(s), coordinator()->startingList.end());
    ASSERT_EQ(process.persistent_top_dogs.size(), 1);
    EXPECT_EQ(process.persistent_top_dogs[0], kept);
    EXPECT_FALSE(mine->persistent);
    EXPECT_TRUE(kept->persistent);
    EXPECT_EQ(s->top_dog, nullptr);
    EXPECT_EQ(other->top_dog, kept);
    EXPECT_TRUE(has(cap->all(), "BF PR:   located step d.1.0 on the list of persistent top-dogs\n"));
    EXPECT_TRUE(has(cap->all(), "not found in preempt pending or starting lists"));
    process.persistent_top_dogs.clear();
    delete mine;
    delete kept;
}

// On a torus cluster a preemptor's extra is recomputed under "mh_machine.lock": the terminate
// handler takes it when the ended victim is a torus step, the follow-up whenever the cluster has
// its torus machine; without torus support neither takes it.
class TorusReportTest : public StartReportTest {
protected:
    void TearDown() override {
        delete process.mh_machine;
        process.mh_machine = nullptr;
        GnConfig::this_cluster->torus_support = 0;
        StartReportTest::TearDown();
    }
};

TEST_F(TorusReportTest, APreemptorsExtraIsRecomputedUnderTheTorusLock) {
    struct Case {
        const char* what;
        int torus_support;
        int victim_type;
        size_t terminate_locks, post_locks;
    };
    const Case cases[] = {
        {"torus victim", 1, Step::TORUS_JOB, 1, 1},
        {"serial victim", 1, Step::SERIAL, 0, 1},
        {"no torus support", 0, Step::TORUS_JOB, 0, 0},
    };
    process.mh_machine = new cmMhMachine;
    Collection* c = Collection::theInstance();
    const std::string lock = "Attempting to lock mh_machine.lock for write";
    const std::string release = "Releasing lock on mh_machine.lock";
    auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
        return n;
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        GnConfig::this_cluster->torus_support = k.torus_support;
        const std::string base = std::to_string(3 * n++);
        cmStep* p = add(ann, base.c_str());
        cmStep* gone = running(std::to_string(3 * n - 2).c_str());
        cmStep* other = running(std::to_string(3 * n - 1).c_str());
        gone->job_type = k.victim_type;
        StartingCMStepContainer* s = new StartingCMStepContainer(p);
        p->start_pending = 1;
        c->insertStartingCMStepContainer(s);
        for (cmStep* v : {gone, other}) {
            Collection::pending_t r = c->getPreemptPendingCMStepContainer(v);
            s->directDependencies.push_back(r);
            (*r)->directPreemptor = c->findStartingStep(s);
        }

        ScopedCapture cap(D_LOCK);
        Collection::position_t at;
        underQueues([&] { at = c->terminateSuccessEventHandler(gone); });
        ASSERT_EQ(at, c->findStartingStep(p));
        const std::string terminate = cap->all();
        EXPECT_EQ(count(terminate, lock), k.terminate_locks) << terminate;
        EXPECT_EQ(count(terminate, release), k.terminate_locks) << terminate;
        underQueues([&] { c->postTerminateSuccessEventHandler(gone, at); });
        const std::string post = cap->all().substr(terminate.size());
        EXPECT_EQ(count(post, lock), k.post_locks) << post;
        EXPECT_EQ(count(post, release), k.post_locks) << post;
        // The preemptor still waits for the other victim.
        EXPECT_NE(c->findStartingStep(p), c->startingList.end());
        ASSERT_EQ(s->directDependencies.size(), 1u);
        EXPECT_EQ((*s->directDependencies.front())->step, other);
    }
}
