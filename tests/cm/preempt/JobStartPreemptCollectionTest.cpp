/*
 * Exercises the coordinator's bookkeeping between steps waiting to start by preemption and the
 * victims they wait for: independence, linking, removal, locking and the printed state. The
 * fixture builds steps, wraps a preemptor in a starting container and has the coordinator supply
 * the victim records, all on the one shared coordinator instance. A link has two ends, each an
 * iterator into the coordinator's other collection, so a preemptor must be inserted before a
 * victim is tied to it. Cases then call the coordinator or a container and compare flags,
 * collection sizes and captured log text.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/model/ScaleAcrossStepData.h"
#include "cm/model/cmMhPartition.h"
#include "cm/model/cmMhPartitionManager.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "job/StepVars.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"
#include "support/CoordinatorRecords.h"

namespace {

typedef JobStartPreemptCollection Collection;

// The process's one coordinator, with records linked as a registration links them; every record
// a case makes goes again at its end, so that no case sees another's.
class CoordinatorTest : public ::testing::Test {
protected:
    // The records go first because they still point at the steps; only then does the fixture give
    // up its reference on each step.
    void TearDown() override {
        emptyCoordinator();
        for (cmStep* s : steps) s->rel_ref(nullptr);
    }

    static Collection* coordinator() { return Collection::theInstance(); }

    // The step is remembered in `steps` so that TearDown can release it. A case therefore must not
    // release it itself.
    cmStep* step(const char* id, int state, uint32_t flags = 0) {
        steps.push_back(makeStep(id, nullptr, state, flags));
        return steps.back();
    }
    // A waiting preemptor of `s`, in the starting list.
    StartingCMStepContainer* preemptor(cmStep* s) {
        // Insertion comes before any link: direct() and indirect() look the container up in the
        // starting list and would otherwise store end(), which reads as "no preemptor".
        // start_pending is set by hand here, and removal is expected to bring it back to 0.
        StartingCMStepContainer* c = new StartingCMStepContainer(s);
        s->start_pending = 1;
        coordinator()->insertStartingCMStepContainer(c);
        return c;
    }
    // v becomes a direct victim of c.
    PreemptPendingCMStepContainer* direct(StartingCMStepContainer* c, cmStep* v) {
        // The coordinator returns the existing record if the victim already has one, so several
        // preemptors can share it. directPreemptor is a single position: linking the same victim
        // directly a second time replaces the first preemptor in the record.
        Collection::pending_t r = coordinator()->getPreemptPendingCMStepContainer(v);
        c->directDependencies.push_back(r);
        (*r)->directPreemptor = coordinator()->findStartingStep(c);
        return *r;
    }
    // Unlike the direct link, this one is appended on both sides, so one victim can name several
    // indirect preemptors at once.
    PreemptPendingCMStepContainer* indirect(StartingCMStepContainer* c, cmStep* v) {
        Collection::pending_t r = coordinator()->getPreemptPendingCMStepContainer(v);
        c->indirectDependencies.push_back(r);
        (*r)->indirectPreemptors.push_back(coordinator()->findStartingStep(c));
        return *r;
    }
    static int occurrences(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
        return n;
    }

    // Steps made by step(), each holding the reference that TearDown releases.
    std::vector<cmStep*> steps;
};

}  // namespace

// A preemptor may start only when Idle or Preempted, and then only when every victim, direct or
// indirect, counts as preempted.
TEST_F(CoordinatorTest, IndependenceByPreemptorAndVictimStates) {
    // One row of the table. The state fields use -1 for "no such victim", which works because the
    // loop links a victim only for values of 0 or more.
    struct Case {
        const char* what;
        int preemptor;
        int direct;    // -1: none
        bool flag;     // the direct victim's preempted flag
        int indirect;  // -1: none
        int expected;
    };
    // The "starting" row has a vacated victim and still expects 0, so the preemptor's own state
    // decides there. In the "reported preempted" row the victim's state is Running, and only the
    // flag lets the preemptor go.
    const Case cases[] = {
        {"idle, no victims", Step::IDLE, -1, false, -1, 1},
        {"preempted, no victims", Step::PREEMPTED, -1, false, -1, 1},
        {"starting", Step::STARTING, Step::VACATED, false, -1, 0},
        {"running", Step::RUNNING, -1, false, -1, 0},
        {"pending", Step::PENDING, -1, false, -1, 0},
        {"direct victim vacated", Step::IDLE, Step::VACATED, false, -1, 1},
        {"direct victim completed", Step::IDLE, Step::COMPLETED, false, -1, 1},
        {"direct victim terminated", Step::IDLE, Step::TERMINATED, false, -1, 1},
        {"direct victim preempt pending", Step::IDLE, Step::PREEMPT_PENDING, false, -1, 0},
        {"direct victim running, reported preempted", Step::IDLE, Step::RUNNING, true, -1, 1},
        {"direct victim preempted, indirect one running", Step::IDLE, Step::PREEMPTED, false, Step::RUNNING, 0},
        {"both victims preempted", Step::PREEMPTED, Step::PREEMPTED, false, Step::CANCELED, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The row number keeps ids distinct: the first row uses c.1.0.s, and its victims would be
        // c.1.0.d and c.1.0.i.
        const std::string base = "c.1." + std::to_string(n++);
        StartingCMStepContainer* s = preemptor(step((base + ".s").c_str(), c.preemptor));
        // The record's flag is set after linking, so a row can make the flag and the victim's
        // state disagree.
        if (c.direct >= 0) direct(s, step((base + ".d").c_str(), c.direct))->preempted = c.flag;
        if (c.indirect >= 0) indirect(s, step((base + ".i").c_str(), c.indirect));
        // isIndependent() returns an int, so both sides are reduced to true or false before they
        // are compared.
        EXPECT_EQ(s->isIndependent() != 0, c.expected != 0);
        coordinator()->removeStartingCMStep(s);
    }
}

// There are no victims in this case, so the partition's state is the only thing that can hold the
// preemptor back.
TEST_F(CoordinatorTest, ATorusPreemptorWaitsForItsInterferingPartitions) {
    cm process;
    process.mh_partition_manager = new cmMhPartitionManager(nullptr);
    // The manager hands out the partition by name, and the step lists the same name, "P1".
    // Changing _state through this pointer is what changes the answers below.
    cmMhPartition* busy = process.mh_partition_manager->getPartition("P1");
    busy->_state = MH_PARTITION_READY;
    cmStep* s = step("t.1.0", Step::IDLE);
    s->job_type = Step::TORUS_JOB;
    s->partitions_to_free.insert(string("P1"));
    StartingCMStepContainer* c = preemptor(s);
    // The direct check alone already reports the wait, so the partition test belongs to it and is
    // not added only by the full check.
    EXPECT_EQ(c->isIndependentDirectly(), 0);
    EXPECT_EQ(c->isIndependent(), 0);
    busy->_state = MH_PARTITION_FREE;
    EXPECT_NE(c->isIndependent(), 0);
    // A step of another kind is not held by the names it lists.
    busy->_state = MH_PARTITION_READY;
    s->job_type = Step::PARALLEL;
    EXPECT_NE(c->isIndependent(), 0);
    // Removed here, while `process` and its partition manager still exist; both are locals of the
    // case and end before TearDown runs.
    coordinator()->removeStartingCMStep(c);
}

// A scale-across preemptor starts when the main cluster ordered it, whatever its victims.
TEST_F(CoordinatorTest, AScaleAcrossPreemptorAnswersItsStartOrder) {
    cmStep* s = step("sa.1.0", Step::IDLE, StepVars::SCALE_ACROSS);
    // The scale-across data has to be set up before getScaleAcross() is used to write the start
    // order below.
    s->initializeScaleAcrossStepData();
    StartingCMStepContainer* c = preemptor(s);
    // A running victim would hold an ordinary preemptor, so the independent answer in the
    // "ordered" round shows that victims are not consulted.
    direct(c, step("sa.1.1", Step::RUNNING));
    for (bool ordered : {false, true}) {
        SCOPED_TRACE(ordered ? "ordered" : "not ordered");
        s->getScaleAcross()._start_ordered = ordered;
        // D_LOCK is captured as well because the case also checks that the flag is read between
        // taking and releasing _scale_across_lock.
        ScopedCapture cap(D_SCHED | D_LOCK);
        EXPECT_EQ(c->isIndependent() != 0, ordered);
        EXPECT_NE(cap->all().find(ordered ? "SA: step sa.1.0 is independent.\n" : "SA: step sa.1.0 is not independent.\n"),
                  std::string::npos);
        EXPECT_NE(cap->all().find("Attempting to lock _scale_across_lock for write"), std::string::npos);
        EXPECT_NE(cap->all().find("Releasing lock on _scale_across_lock"), std::string::npos);
    }
    // Not Idle or Preempted: not independent, and the flag is not read.
    s->state_code = Step::STARTING;
    // The start order is still true from the loop's last round, so the 0 below can come only from
    // the Starting state. The missing "SA:" line shows that the check ended before it reached the
    // order.
    ScopedCapture cap(D_SCHED);
    EXPECT_EQ(c->isIndependent(), 0);
    EXPECT_EQ(cap->all().find("SA:"), std::string::npos);
}

// The preempted direct victim goes with the preemptor; the other keeps its preemption going
// without one; the indirect victim forgets the preemptor.
TEST_F(CoordinatorTest, RemovingAPreemptorUnlinksAndDropsItsPreemptedVictims) {
    cmStep* s = step("r.1.0", Step::IDLE);
    // The wait list starts out stale and non-empty, so the later checks for an empty, current list
    // can pass only if removal resets both.
    s->wait_list_current = false;
    s->preempt_wait_list.insert(string("r.1.1"));
    StartingCMStepContainer* c = preemptor(s);
    cmStep* gone = step("r.1.1", Step::PREEMPTED);
    cmStep* pending = step("r.1.2", Step::PREEMPT_PENDING);
    cmStep* other = step("r.1.3", Step::RUNNING);
    direct(c, gone);
    direct(c, pending);
    indirect(c, other);
    // A second preemptor shares the victim `other`. Its link must survive when the first one
    // leaves, taking the victim's indirect list from 2 entries to 1.
    StartingCMStepContainer* second = preemptor(step("r.2.0", Step::IDLE));
    PreemptPendingCMStepContainer* shared = indirect(second, other);
    ASSERT_EQ(shared->indirectPreemptors.size(), 2u);

    ScopedCapture cap(D_SCHED | D_ALWAYS);
    coordinator()->removeStartingCMStep(c);
    Collection* col = coordinator();
    // Looked up by step and not through the old record, which has left the set by now.
    EXPECT_EQ(col->findPreemptPendingStep(gone), col->preemptPendingSet.end());
    Collection::pending_t left = col->findPreemptPendingStep(pending);
    ASSERT_NE(left, col->preemptPendingSet.end());
    // end() of the starting list stands for "no direct preemptor". The record stays in the set
    // because its victim is still Preempt Pending.
    EXPECT_EQ((*left)->directPreemptor, col->startingList.end());
    EXPECT_EQ(shared->indirectPreemptors.size(), 1u);
    EXPECT_EQ(shared->indirectPreemptors.front(), col->findStartingStep(second));
    EXPECT_EQ(col->startingList.size(), 1u);
    EXPECT_EQ(col->findStartingStep(s), col->startingList.end());
    EXPECT_EQ(s->start_pending, 0);
    EXPECT_EQ(s->preempt_wait_list.size(), 0);
    EXPECT_TRUE(s->wait_list_current);
    EXPECT_NE(cap->all().find("BF PR:   removing direct preempt dependency r.1.1\n"), std::string::npos);
    EXPECT_NE(cap->all().find("BF PR: r.1.3(p)->removeIndirectDependency(r.1.0(s)) succeeded!\n"), std::string::npos);
}

// Only `a` is linked to the victim. The unlink is tried from both ends with `b`, and each end must
// log the miss and leave the existing link alone. In the log, (s) marks the starting step and (p)
// the pending victim.
TEST_F(CoordinatorTest, UnlinkingAnAbsentIndirectDependencyChangesNothing) {
    StartingCMStepContainer* a = preemptor(step("u.1.0", Step::IDLE));
    StartingCMStepContainer* b = preemptor(step("u.2.0", Step::IDLE));
    cmStep* v = step("u.1.1", Step::RUNNING);
    PreemptPendingCMStepContainer* r = indirect(a, v);
    Collection::pending_t at = coordinator()->findPreemptPendingStep(v);
    ScopedCapture cap(D_ALWAYS);
    b->removeIndirectDependency(at);
    r->removeIndirectDependency(coordinator()->findStartingStep(b));
    EXPECT_EQ(a->indirectDependencies.size(), 1u);
    EXPECT_EQ(r->indirectPreemptors.size(), 1u);
    EXPECT_NE(cap->all().find("BF PR: u.2.0(s)->removeIndirectDependency(u.1.1(p)) did not find it!\n"), std::string::npos);
    EXPECT_NE(cap->all().find("BF PR: u.1.1(p)->removeIndirectDependency(u.2.0(s)) not found\n"), std::string::npos);
}

// One record per step, ordered by the whole address: two steps whose addresses agree in their
// low 32 bits keep a record each. (The set compares the pointers only; these are never read.)
TEST_F(CoordinatorTest, OneVictimRecordPerStepByTheWholeAddress) {
    Collection* c = coordinator();
    cmStep* v = step("v.1.0", Step::RUNNING);
    Collection::pending_t first = c->getPreemptPendingCMStepContainer(v);
    // Asking again for the same step gives back the same position, so the call finds a record or
    // creates one. A new record has method 0 and no direct preemptor.
    EXPECT_EQ(c->getPreemptPendingCMStepContainer(v), first);
    EXPECT_EQ((*first)->preemptMethod, 0);
    EXPECT_EQ((*first)->directPreemptor, c->startingList.end());
    EXPECT_EQ(c->preemptPendingSet.size(), 1u);

    static_assert(sizeof(void*) == 8, "a 64-bit build");
    // 0x100004000 and 0x200004000 both end in 0x00004000 in their low 32 bits, so a comparison cut
    // to that width would merge them into one record. They are not added to `steps`, since
    // TearDown would call through them.
    cmStep* low = reinterpret_cast<cmStep*>(uintptr_t{0x100004000});
    cmStep* high = reinterpret_cast<cmStep*>(uintptr_t{0x200004000});
    Collection::pending_t a = c->getPreemptPendingCMStepContainer(low);
    Collection::pending_t b = c->getPreemptPendingCMStepContainer(high);
    EXPECT_NE(a, b);
    EXPECT_EQ((*a)->step, low);
    EXPECT_EQ((*b)->step, high);
    // Three records: the real step and the two made-up addresses.
    EXPECT_EQ(c->preemptPendingSet.size(), 3u);
    EXPECT_EQ(c->findPreemptPendingStep(high), b);
}

TEST_F(CoordinatorTest, TheToBePreemptedListHoldsEachStepOnce) {
    Collection* c = coordinator();
    PreemptPendingCMStepContainer* a = *c->getPreemptPendingCMStepContainer(step("b.1.0", Step::STARTING));
    PreemptPendingCMStepContainer* b = *c->getPreemptPendingCMStepContainer(step("b.1.1", Step::STARTING));
    ScopedCapture cap(D_ALWAYS | D_FULLDEBUG);
    c->addToBePreemptedStep(a);
    c->addToBePreemptedStep(b);
    EXPECT_TRUE(a->preemptWhenStarted);
    // The capture is emptied so that the exact comparison below sees only what the duplicate
    // attempt writes.
    cap->clear();
    c->addToBePreemptedStep(a);
    EXPECT_EQ(c->toBePreemptedList.size(), 2u);
    EXPECT_EQ(cap->all(), "BF PR: ERROR tried adding duplicate step b.1.0 to to-be-preempted list\n");
    EXPECT_EQ(c->findToBePreemptedStep(b->step), c->toBePreemptedList.begin() + 1);

    cap->clear();
    c->removeToBePreemptedStep(a);
    // The second removal finds nothing and only logs it, with old and new size both 1.
    c->removeToBePreemptedStep(a);
    ASSERT_EQ(c->toBePreemptedList.size(), 1u);
    EXPECT_EQ(c->toBePreemptedList.front(), b);
    // Leaving the list neither clears the flag nor ends the record, which can still be read here.
    EXPECT_TRUE(a->preemptWhenStarted);
    EXPECT_EQ(cap->all(),
              "BF PR: removeToBePreemptedStep(b.1.0) found on toBePreempted list; list size - old=2, new=1\n"
              "BF PR: removeToBePreemptedStep(b.1.0) not found on toBePreempted list; list size - old=1, new=1\n");
}

// The victims' locks but the one the caller holds, and the null victim's lines.
TEST_F(CoordinatorTest, VictimLocksPassOverTheLockedStepAndLogANullOne) {
    StartingCMStepContainer* c = preemptor(step("l.1.0", Step::IDLE));
    cmStep* a = step("l.1.1", Step::RUNNING);
    cmStep* b = step("l.1.2", Step::RUNNING);
    direct(c, a);
    direct(c, b);
    ScopedCapture cap(D_LOCK);
    // The argument names the step the caller is taken to hold already. The case does not really
    // lock it, so a probe that gets `a` proves it was passed over.
    c->lock_p_steps(a);
    auto takes = [](cmStep* s) {
        // The probe runs on another thread so that it competes with the lock's holder. A lock it
        // does get is released at once, which keeps later probes unaffected.
        auto f = std::async(std::launch::async, [s] {
            bool free = s->tryWriteLock("probe", 0);
            if (free) s->unLock("probe", 0);
            return free;
        });
        return f.wait_for(std::chrono::seconds(30)) == std::future_status::ready && f.get();
    };
    EXPECT_TRUE(takes(a));
    EXPECT_FALSE(takes(b));
    // The same step is passed as to lock_p_steps(), so that exactly the locks taken there are
    // released.
    c->unlock_p_steps(a);
    EXPECT_TRUE(takes(b));
    // The victims' lines name the record's operation.
    auto requests = [&](const char* id) {
        int n = 0;
        // Matching on the record's operation leaves out the probes, which ask for the same locks
        // under the name "probe".
        for (const std::string& l : cap->lines())
            if (l.find("PreemptPendingCMStepContainer::lock_step()-") != std::string::npos &&
                l.find(std::string("Attempting to lock Step ") + id + " for write") != std::string::npos)
                n++;
        return n;
    };
    EXPECT_EQ(requests("l.1.1"), 0);
    EXPECT_EQ(requests("l.1.2"), 1);

    // The preemptor's own lock is not taken again when it is the caller's.
    cap->clear();
    c->lock_step(c->step);
    c->unlock_step(c->step);
    // With D_LOCK captured, a request or a release would leave a line, so an empty capture means
    // neither happened.
    EXPECT_EQ(cap->all(), "");

    // A record on the stack, never put in the set, with a null step and no preemptor. Locking and
    // unlocking it must log the null step and return.
    PreemptPendingCMStepContainer none(nullptr, coordinator()->startingList.end(), 0);
    none.lock_step();
    none.unlock_step();
    EXPECT_NE(cap->all().find(": Attempt to lock null Step exclusive at line "), std::string::npos);
    EXPECT_NE(cap->all().find(": Attempt to release lock on null Step at line "), std::string::npos);
}

TEST_F(CoordinatorTest, ThePrintShowsPreemptorsThenVictims) {
    StartingCMStepContainer* c = preemptor(step("p.1.0", Step::IDLE));
    cmStep* v = step("p.1.1", Step::RUNNING);
    direct(c, v);
    StartingCMStepContainer* d = preemptor(step("p.2.0", Step::PREEMPTED));
    // One victim is direct for p.1.0 and indirect for p.2.0, so its four-line block is printed
    // three times: once under each preemptor and once in the pending set.
    indirect(d, v);
    // The containers differ in their steps' state: the Preempted one gets SUSPEND and the Idle one
    // TERMINATE.
    EXPECT_EQ(d->method, PreemptResourcesTracker::SUSPEND);
    EXPECT_EQ(c->method, PreemptResourcesTracker::TERMINATE);
    ScopedCapture cap(D_SCHED | D_FULLDEBUG);
    coordinator()->print();
    const std::vector<std::string> lines = cap->lines();
    const std::vector<std::string> expected = {
        "BF PR: StartingSet: \n",
        "BF PR: starting step p.1.0 in Idle\n",
        "BF PR:   direct dep list:\n",
        "BF PR:     p.1.1 in state Running\n",
        "BF PR:        Direct preemptor step:   p.1.0\n",
        "BF PR:        Indirect preemptor list:\n",
        "BF PR:         - indirect preemptor step = p.2.0\n",
        "BF PR:   indirect dep list:\n",
        "BF PR: starting step p.2.0 in Preempted\n",
        "BF PR:   direct dep list:\n",
        "BF PR:   indirect dep list:\n",
        "BF PR:     p.1.1 in state Running\n",
        "BF PR:        Direct preemptor step:   p.1.0\n",
        "BF PR:        Indirect preemptor list:\n",
        "BF PR:         - indirect preemptor step = p.2.0\n",
        "BF PR: PreemptPendingSet: \n",
        "BF PR:     p.1.1 in state Running\n",
        "BF PR:        Direct preemptor step:   p.1.0\n",
        "BF PR:        Indirect preemptor list:\n",
        "BF PR:         - indirect preemptor step = p.2.0\n",
    };
    // Comparing the whole vector fixes the order and number of lines as well as their text.
    EXPECT_EQ(lines, expected);
}
