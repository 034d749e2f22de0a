// What the backfill scheduler stores in the waiting steps before a pass: the just-arrived marks
// cleared, the longest remaining wall-clock time, the queue positions and the preemption
// dependencies, over the fast-path, system-preempted and global wait queues and the steps bound
// to the active reservations.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/ClassRec.h"
#include "cm/model/RunClassRec.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmStep.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/FixedClock.h"
#include "support/LogText.h"
#include "support/QueuedSteps.h"
#include "support/SpaceTable.h"

namespace {

constexpr time_t kT0 = 10000;

const char* const kClasses =
    "PREEMPT_CLASS[A] = B(suspend, all)\n"
    "PREEMPT_CLASS[S] = S(suspend, all)\n"
    "PREEMPT_CLASS[any] = allclasses(suspend, all)\n"
    "A: type = class\nB: type = class\nS: type = class\nany: type = class\nbatch: type = class\n";

class PassData : public QueuedSteps, protected SpaceTable {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        configure(kClasses);
        process.scheduler = hard = new Hard;
        fresh();
        identity(1, 0, 0);
        vs.setTime(0, kT0);
        Clock::set(&clock);
        node = machine("node1");
        // Preempted steps hold node1, which serves every class.
        for (const char* c : {"A", "B", "S", "any", "batch"})
            node->get_runclass(process.classpath.do_get(const_cast<char*>(c)));
        j = job("schedd.example.1");
    }
    void TearDown() override {
        for (cmReservation* r : reservations) {
            for (cmStep* s : inTree(r->reswaitpath)) r->reswaitpath.dequeue(s);
            r->rel_ref(nullptr);
        }
        for (cmReservation* r : inTree(process.active_reservation_path)) process.active_reservation_path.dequeue(r);
        while (process.global_reservation_path.count() > 0) {
            cmReservation* r = inTree(process.global_reservation_path)[0];
            string key = r->id;
            process.global_reservation_path.dequeue(&key);
        }
        Clock::set(nullptr);
        fresh();
        QueuedSteps::TearDown();
    }

    template <class T, class K>
    static std::vector<T*> inTree(BTreeManager<T, K>& t) {
        std::vector<T*> out;
        SimpleVector<BT_Path::PList> own(0, 5);
        for (void* e = t.path.locate_first(own); e; e = t.path.locate_next(own)) out.push_back(static_cast<T*>(e));
        return out;
    }

    // A step of one node; a preempted one holds its machine.
    cmStep* make(const char* name, int state, const char* cls, int64_t limit) {
        cmStep* s = step(j, name, state, "grp", cls);
        if (state == Step::PREEMPTED) {
            placeOn(s, node);
            s->preemptingStepId = "schedd.example.9.0";
        } else {
            addNode(s, 1, 1);
        }
        s->stepVars()->wall_clock_limit().hard(limit);
        return s;
    }
    // A step of the global wait queue, of the fast-path queue, of the system-preempted queue.
    cmStep* idle(const char* name, const char* cls = "batch", int64_t limit = 3600) {
        return add(make(name, Step::IDLE, cls, limit));
    }
    cmStep* fast(const char* name) {
        cmStep* s = make(name, Step::IDLE, "batch", 3600);
        s->fastpath = true;
        return add(s);
    }
    cmStep* preempted(const char* name, const char* cls = "batch") {
        return add(make(name, Step::PREEMPTED, cls, 3600));
    }
    // An active reservation from `start` for `duration` seconds, in active_reservation_path and
    // (when `indexed`) in global_reservation_path.
    cmReservation* reservation(const char* id, int32_t start, int32_t duration, bool recurring = false,
                               bool indexed = true) {
        auto* r = new cmReservation;
        r->get_ref(nullptr);
        r->id = id;
        r->state = Reservation::ACTIVE;
        r->start_time = start;
        r->duration = duration;
        if (recurring) r->reservation_type = Reservation::RESERVATION_RECURRING;
        EXPECT_EQ(process.active_reservation_path.enqueue(r, nullptr), 1);
        string key = r->id;
        if (indexed) {
            EXPECT_EQ(process.global_reservation_path.enqueue(r, &key), 1);
        }
        reservations.push_back(r);
        return r;
    }
    // An idle step bound to r, waiting in its queue.
    cmStep* bound(cmReservation* r, const char* name, int64_t limit = 3600) {
        cmStep* s = make(name, Step::IDLE, "batch", limit);
        s->requested_reservation_id = r->id;
        add(s);
        EXPECT_EQ(r->reswaitpath.enqueue(s, nullptr), 1);
        return s;
    }
    void resetClasses() {
        for (ClassRec* c : inTree(process.classpath)) c->preempt_dependency_seq = 0;
    }

    FixedClock clock{kT0};
    Hard* hard = nullptr;
    cmMachine* node = nullptr;
    cmJob* j = nullptr;
    std::vector<cmReservation*> reservations;
};

}  // namespace

// Two system-preempted steps, a reservation's three bound steps and four waiting steps are
// numbered 0-1, 2-4, 5-8. The fast-path step and the bound step of a recurring reservation that
// the index does not hold keep the numbers they had.
TEST_F(PassData, QueuePositionsRunOverThePreemptedTheBoundAndTheWaitingSteps) {
    std::vector<cmStep*> expected;
    for (const char* n : {"p0", "p1"}) expected.push_back(preempted(n));
    cmReservation* r = reservation("schedd.example.1.r", kT0, 7200);
    for (const char* n : {"r0", "r1", "r2"}) expected.push_back(bound(r, n));
    for (const char* n : {"w0", "w1", "w2", "w3"}) expected.push_back(idle(n));
    cmStep* f = fast("f");
    cmStep* lost = bound(reservation("schedd.example.2.r", kT0 + 10, 7200, true, false), "lost");
    f->queue_position = 77;
    lost->queue_position = 66;

    hard->initializeStepQueuePositions();
    for (size_t i = 0; i < expected.size(); i++)
        EXPECT_EQ(expected[i]->queue_position, static_cast<int>(i)) << expected[i]->id().c_str();
    EXPECT_EQ(f->queue_position, 77);
    EXPECT_EQ(lost->queue_position, 66);
    EXPECT_EQ(hard->initializeStepQueuePositions(process.globalwaitpath, 10), 14);
    EXPECT_EQ(expected.back()->queue_position, 13);
}

// Each step's class rule marks the steps before it; "allclasses" marks every one (data-staging
// and scale-across steps too), a named class only the others, and strictly before the last
// preemptor of that class.
TEST_F(PassData, PreemptDependenciesMarkTheStepsThatALaterStepMayPreempt) {
    enum Kind { PLAIN, INBOUND, SCALE, PREEMPTED };
    struct Entry {
        const char* cls;
        Kind kind;
        bool marked;
    };
    struct Case {
        const char* name;
        std::vector<Entry> steps;  // positions 1, 2, ... (preempted ones first)
    } cases[] = {
        {"allclasses at 5",
         {{"batch", PLAIN, true},
          {"batch", INBOUND, true},
          {"batch", SCALE, true},
          {"B", PLAIN, true},
          {"any", PLAIN, false},
          {"batch", PLAIN, false}}},
        {"A names B, A at 3 and 7",
         {{"B", PREEMPTED, true},
          {"B", PLAIN, true},
          {"A", PLAIN, false},
          {"B", PLAIN, true},
          {"B", PLAIN, true},
          {"B", PLAIN, true},
          {"A", PLAIN, false},
          {"B", PLAIN, false}}},
        {"a class naming itself", {{"S", PLAIN, true}, {"S", PLAIN, true}, {"S", PLAIN, false}}},
        {"inbound staging before its preemptor", {{"B", INBOUND, false}, {"A", PLAIN, false}}},
        {"inbound staging before allclasses", {{"B", INBOUND, true}, {"A", PLAIN, true}, {"any", PLAIN, false}}},
        {"scale-across before its preemptor", {{"B", SCALE, false}, {"A", PLAIN, false}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetClasses();
        // A job of its own: the last step of a job to end takes the job out of "jobpath".
        j = job(("schedd.example.d" + std::to_string(n++)).c_str());
        std::vector<cmStep*> made;
        for (const Entry& e : c.steps) {
            std::string name = std::to_string(made.size());
            cmStep* s = nullptr;
            if (e.kind == PREEMPTED) {
                s = preempted(name.c_str(), e.cls);
            } else {
                s = make(name.c_str(), Step::IDLE, e.cls, 3600);
                if (e.kind == INBOUND) s->stepVars()->flags |= StepVars::DSTG_INBOUND;
                if (e.kind == SCALE) s->stepVars()->flags |= StepVars::SCALE_ACROSS;
                add(s);
            }
            s->preempt_dependency = !e.marked;
            made.push_back(s);
        }
        hard->initializeStepPreemptDependencies();
        for (size_t i = 0; i < made.size(); i++)
            EXPECT_EQ(made[i]->preempt_dependency, c.steps[i].marked) << "position " << i + 1;
        for (cmStep* s : made) terminate(s);
    }
}

// A configuration read again without any preemption rule: every waiting step loses the mark a
// rule gave it at the pass before, the preempted steps too.
TEST_F(PassData, WithoutAnyPreemptionRuleNoStepKeepsItsDependency) {
    cmStep* held = preempted("h", "B");
    cmStep* victim = idle("v", "B");
    idle("p", "A");
    hard->initializeStepPreemptDependencies();
    ASSERT_TRUE(held->preempt_dependency);
    ASSERT_TRUE(victim->preempt_dependency);
    configure("A: type = class\nB: type = class\nS: type = class\nany: type = class\nbatch: type = class\n");
    for (ClassRec* cls : inTree(process.classpath)) ClassRec::reconfig(cls, nullptr, nullptr);
    ASSERT_EQ(victim->class_rec->preempt_class, nullptr);
    resetClasses();  // as the pass set-up does before it
    hard->initializeStepPreemptDependencies();
    EXPECT_FALSE(held->preempt_dependency);
    EXPECT_FALSE(victim->preempt_dependency);
}

// A rule entry without a class record is logged and passed over; the entries after it count.
TEST_F(PassData, ARuleEntryWithoutAClassRecordIsLoggedAndTheWalkGoesOn) {
    cmStep* victim = idle("v", "B");
    cmStep* preemptor = idle("p", "A");
    PreemptClassRec* rule = preemptor->class_rec->preempt_class;
    ASSERT_NE(rule, nullptr);
    rule->class_names.insert_first(new string("ghost"));
    rule->classes.insert_first(nullptr);
    ScopedCapture cap(D_ALWAYS);
    hard->initializeStepPreemptDependencies();
    EXPECT_TRUE(has(cap->all(),
                    "BF PR: computeStepPreemptDependencies() ERROR schedd.example.1.p *pclass==NULL for "
                    "ghost!\n"));
    EXPECT_TRUE(victim->preempt_dependency);
    EXPECT_FALSE(preemptor->preempt_dependency);
    EXPECT_EQ(victim->class_rec->preempt_dependency_seq, 2);
}

// The limit is 0 with nothing waiting; otherwise the largest remaining time of the preempted,
// waiting and bound steps. A bound step that cannot end before its reservation does counts the
// time left to that end unless the cluster lets it overrun; a recurring reservation that the
// index does not hold counts nothing.
TEST_F(PassData, LongestWallClockLimitOverTheQueuesAndTheReservations) {
    process.longest_wall_clock_limit = 99;
    hard->computeLongestWallClockLimit();
    EXPECT_EQ(process.longest_wall_clock_limit, 0);

    struct Case {
        const char* name;
        const char* overrun;
        int64_t boundLimit;
        int64_t waitLimit;
        int expected;
    } cases[] = {
        // The reservation ends at 11000: 1000 seconds from now.
        {"bound step cut at the end", "FALSE", 36000, 100, 1000},
        {"bound step may overrun", "TRUE", 36000, 100, 36005},
        {"bound step that ends in time", "FALSE", 500, 100, 505},
        {"waiting step is the longest", "FALSE", 100, 900, 905},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(std::string("RESERVATION_OVERRUN = ") + c.overrun + "\n" + kClasses);
        j = job(("schedd.example.l" + std::to_string(n)).c_str());
        std::string b = "b" + std::to_string(n), w = "w" + std::to_string(n), l = "l" + std::to_string(n);
        n++;
        cmReservation* r = reservation(("schedd.example.r" + std::to_string(n)).c_str(), kT0, 1000);
        std::vector<cmStep*> made = {bound(r, b.c_str(), c.boundLimit), idle(w.c_str(), "batch", c.waitLimit)};
        made.push_back(bound(reservation(("schedd.example.lost" + std::to_string(n)).c_str(), kT0, 90000, true, false),
                             l.c_str(), 80000));
        hard->computeLongestWallClockLimit();
        EXPECT_EQ(process.longest_wall_clock_limit, c.expected);
        for (cmReservation* res : reservations) {
            for (cmStep* s : inTree(res->reswaitpath)) res->reswaitpath.dequeue(s);
            process.active_reservation_path.dequeue(res);
        }
        for (cmStep* s : made) terminate(s);
    }
}

// A system-preempted step counts the time it had left when it was preempted.
TEST_F(PassData, APreemptedStepCountsTheTimeItHadLeft) {
    cmStep* p = preempted("p");
    p->expected_end_time = 5000;
    p->preemptStart = 2000;
    EXPECT_EQ(hard->computeLongestWallClockLimit(process.systempreemptedpath), 3005);
    EXPECT_EQ(hard->computeLongestWallClockLimit(process.fastpath), 0);
}

// Steps arriving under the backfill scheduler carry the mark; the pass clears it in all four
// walks, each step under its write lock, and passes over a recurring reservation the index does
// not hold.
TEST_F(PassData, JustArrivedMarksAreClearedUnderEachStepsWriteLock) {
    cmReservation* r = reservation("schedd.example.1.r", kT0, 7200, true);
    std::vector<cmStep*> cleared = {fast("f"), preempted("p"), idle("w"), bound(r, "b")};
    cmStep* lost = bound(reservation("schedd.example.2.r", kT0 + 1, 7200, true, false), "lost");
    for (cmStep* s : cleared) ASSERT_NE(s->cm_flags & cmStep::JUST_ARRIVED, 0) << s->id().c_str();
    ASSERT_NE(lost->cm_flags & cmStep::JUST_ARRIVED, 0);

    ScopedCapture cap(D_LOCK);
    hard->initializeStepJustArrived();
    const std::string log = cap->all();
    for (cmStep* s : cleared) {
        const std::string id = s->id().c_str();
        EXPECT_EQ(s->cm_flags & cmStep::JUST_ARRIVED, 0) << id;
        EXPECT_TRUE(
            inOrder(log, {"void Hard::initializeStepJustArrived()-", "Attempting to lock Step " + id + " for write",
                          "void Hard::initializeStepJustArrived()-", "Releasing lock on Step " + id}))
            << id;
    }
    EXPECT_NE(lost->cm_flags & cmStep::JUST_ARRIVED, 0);
    EXPECT_FALSE(has(log, "Step schedd.example.1.lost for write"));
}

// Once no step carries the mark, a set-up locks no step to look; a step that arrives after it
// carries the mark until the next set-up clears it. A step that ends with its mark keeps it
// (it is in no queue the set-up walks) until it goes.
TEST_F(PassData, ASetUpWithNoJustArrivedStepLocksNoneAndTheNextArrivalIsCleared) {
    ASSERT_FALSE(cmStep::anyJustArrived());
    cmStep* first = idle("first");
    cmStep* ends = idle("ends");
    terminate(ends);
    EXPECT_EQ(cmStep::just_arrived_steps_.load(), 2);
    hard->initializeStepJustArrived();
    ASSERT_EQ(first->cm_flags & cmStep::JUST_ARRIVED, 0);
    EXPECT_NE(ends->cm_flags & cmStep::JUST_ARRIVED, 0);
    EXPECT_EQ(cmStep::just_arrived_steps_.load(), 1);
    ends->writeLock("test", __LINE__);
    ends->clearJustArrived();
    ends->unLock("test", __LINE__);
    ASSERT_FALSE(cmStep::anyJustArrived());
    {
        ScopedCapture cap(D_LOCK);
        hard->initializeStepJustArrived();
        EXPECT_FALSE(has(cap->all(), "void Hard::initializeStepJustArrived()-")) << cap->all();
    }
    cmStep* later = idle("later");
    ASSERT_NE(later->cm_flags & cmStep::JUST_ARRIVED, 0);
    hard->initializeStepJustArrived();
    EXPECT_EQ(later->cm_flags & cmStep::JUST_ARRIVED, 0);
    EXPECT_FALSE(cmStep::anyJustArrived());
}
