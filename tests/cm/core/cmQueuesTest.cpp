#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "cm/torus/cmMhManager.h"
#include "cm/model/cmMhPartition.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/QueuedSteps.h"

namespace {

// Where a step is: one letter per queue that holds it, in a fixed order.
//   H hold  C completed  D deferred  F fastpath  G globalwait  S systempreempted
//   U userpreempted  W class waiting  N class not queued  Q class-user and class-group queued
//   q class-user and class-group not queued  P machine pending  R machine running
struct Place {
    std::string queues;
    int steps_idle = 0;      // the class-user record's idle steps
    int running = 0;         // each of the four running-step amounts
    int running_count = 0;   // the user's and the group's running counts
    int preempted = 0;       // the user's and the group's preempted-queued counts, of either kind
    bool operator==(const Place&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Place& p) {
    return os << "[" << p.queues << "] idle " << p.steps_idle << " running " << p.running << " running_count "
              << p.running_count << " preempted " << p.preempted;
}

class CmQueuesTest : public QueuedSteps {
protected:
    static bool has(BTreePath<cmStep, cmStep>& path, cmStep* s) {
        SimpleVector<BT_Path::PList> own(0, 5);
        return path.locate_value(own, s) != nullptr;
    }
    static bool has(BTreeManager<cmStep, cmStep>& t, cmStep* s) { return has(t.path, s); }
    static bool has(StepTree& t, cmStep* s) { return has(t.path, s); }
    static bool has(TimeDelayQueue& q, cmStep* s) {
        SimpleVector<BT_Path::PList> own(0, 5);
        return q.path.locate_value(own, s) != nullptr;
    }

    Place where(cmStep* s) {
        Place p;
        auto mark = [&](bool in, char c) {
            if (in) p.queues += c;
        };
        mark(has(cm::holdpath, s), 'H');
        mark(has(cm::completedpath, s), 'C');
        mark(has(process.DeferredQueue, s), 'D');
        mark(has(process.fastpath, s), 'F');
        mark(has(process.globalwaitpath, s), 'G');
        mark(has(process.systempreemptedpath, s), 'S');
        string key = s->id();
        cmStep* u = process.userpreemptedpath.find_r(&key);
        mark(u == s, 'U');
        if (u) u->rel_ref(nullptr);
        mark(s->class_rec && has(s->class_rec->idle_steps, s), 'W');
        mark(s->class_rec && has(s->class_rec->not_queued_steps, s), 'N');
        bool q = s->uclass && has(s->uclass->idle_steps, s);
        EXPECT_EQ(q, s->gclass && has(s->gclass->idle_steps, s)) << "class-user and class-group queued queues";
        mark(q, 'Q');
        bool nq = s->uclass && has(s->uclass->not_queued_steps, s);
        EXPECT_EQ(nq, s->gclass && has(s->gclass->not_queued_steps, s)) << "class-user and class-group not queued";
        mark(nq, 'q');
        bool pending = false, running = false;
        for (cmMachine* m : machines) {
            pending = pending || has(m->pending_steppath, s);
            running = running || has(m->running_steppath, s);
        }
        mark(pending, 'P');
        mark(running, 'R');
        if (s->uclass) p.steps_idle = s->uclass->stepsIdle();
        p.running = schedd->steps_scheduled.getReal();
        EXPECT_EQ(p.running, user()->steps_running.getReal());
        EXPECT_EQ(p.running, group()->steps_running.getReal());
        if (s->class_rec) {
            EXPECT_EQ(p.running, s->class_rec->steps_running.getReal());
        }
        p.running_count = user()->running_count;
        EXPECT_EQ(p.running_count, group()->running_steps);
        p.preempted = user()->sys_preempted_steps_queued + user()->user_preempted_steps_queued;
        EXPECT_EQ(p.preempted, group()->sys_preempted_steps_queued + group()->user_preempted_steps_queued);
        return p;
    }
    UserRec* user() { return cm::do_get_user(const_cast<char*>("ann")); }
    GroupRec* group() { return cm::do_get_group(const_cast<char*>("grp")); }
};

}  // namespace

// Each state's queues and counters after the step entered the system, and after it left them
// again; the states that the queue layer itself gives a step are reached through Idle.
TEST_F(CmQueuesTest, EveryStateHasItsQueuesAndCountersAndLeavesThemOnDequeue) {
    struct Row {
        const char* name;
        int state;                              // the state the step arrives in (Pending arrives as Starting)
        std::function<void(cmStep*)> prepare;   // before arrival
        int queued_state;                       // the state after enqueue_step
        Place in;
        int after_dequeue;                      // the state after dequeue_step
        int then = -1;                          // the state the step is moved to after arrival
    };
    auto none = [](cmStep*) {};
    cmMachine* node = machine("node1");
    auto placed = [&](cmStep* s) { placeOn(s, node, 2); };
    auto preempted_by = [&](cmStep* s) {
        placed(s);
        s->preemptingStepId = "schedd.example.9.0";
    };
    std::vector<Row> rows = {
        {"idle", Step::IDLE, none, Step::IDLE, {"GWQ", 1, 0, 0, 0}, Step::IDLE},
        {"idle fast path", Step::IDLE, [](cmStep* s) { s->fastpath = true; }, Step::IDLE, {"FWQ", 1}, Step::IDLE},
        // Without the backfill scheduler a step's reservation ids are emptied: it waits as any.
        {"idle naming a reservation", Step::IDLE, [](cmStep* s) { s->requested_reservation_id = "r.1"; },
         Step::IDLE, {"GWQ", 1}, Step::IDLE},
        {"idle bound in mode 8", Step::IDLE,
         [](cmStep* s) {
             s->reservation_id = "r.1";
             s->reservation_flags = 8;
         },
         Step::IDLE, {"GWQ", 1}, Step::IDLE},
        {"held", Step::IDLE, [](cmStep* s) { s->flags |= Step::USER_HOLD; }, Step::HOLD, {"Hq"}, Step::IDLE},
        {"deferred", Step::IDLE,
         [](cmStep* s) { s->stepVars()->start_date = static_cast<int32_t>(time(nullptr)) + 3600; }, Step::DEFERRED,
         {"Dq"}, Step::IDLE},
        {"job-queue daemon down", Step::IDLE, [](cmStep* s) { s->flags |= Step::SCHEDD_DOWN; }, Step::NOTQUEUED,
         {"Nq"}, Step::IDLE},
        {"pending", Step::STARTING, placed, Step::PENDING, {"QP", 1, 1, 0, 0}, Step::PENDING, Step::PENDING},
        {"starting", Step::STARTING, placed, Step::STARTING, {"QP", 1, 1, 0, 0}, Step::STARTING},
        {"resume pending", Step::RESUME_PENDING, placed, Step::RESUME_PENDING, {"QP", 0, 1, 0, 0},
         Step::RESUME_PENDING},
        {"running", Step::RUNNING, placed, Step::RUNNING, {"QR", 0, 1, 1, 0}, Step::RUNNING},
        {"vacate pending", Step::VACATE_PENDING, placed, Step::VACATE_PENDING, {"QR", 0, 1, 1, 0},
         Step::VACATE_PENDING},
        {"preempted by request", Step::PREEMPTED, placed, Step::PREEMPTED, {"UQ", 0, 0, 0, 1}, Step::PREEMPTED},
        {"preempted by a step", Step::PREEMPTED, preempted_by, Step::PREEMPTED, {"SQ", 0, 0, 0, 1}, Step::PREEMPTED},
        {"preempt pending", Step::PREEMPT_PENDING, preempted_by, Step::PREEMPT_PENDING, {"SQ", 0, 0, 0, 1},
         Step::PREEMPT_PENDING},
        {"remove pending (keeps its machines)", Step::RUNNING, placed, Step::REMOVE_PENDING, {"Cq"},
         Step::REMOVE_PENDING, Step::REMOVE_PENDING},
        {"completed", Step::COMPLETED, none, Step::COMPLETED, {"Cq"}, Step::COMPLETED},
        {"removed", Step::REMOVED, none, Step::REMOVED, {"Cq"}, Step::REMOVED},
        {"canceled", Step::CANCELED, none, Step::CANCELED, {"Cq"}, Step::CANCELED},
        {"not run", Step::NOTRUN, none, Step::NOTRUN, {"Cq"}, Step::NOTRUN},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        cmJob* j = job(("schedd.example." + std::to_string(++n)).c_str());
        cmStep* s = step(j, "s0", r.state);
        r.prepare(s);
        add(s);
        if (r.then >= 0) moveTo(s, r.then);
        EXPECT_EQ(s->state_code, r.queued_state);
        EXPECT_EQ(s->queued_state, r.queued_state);
        EXPECT_EQ(where(s), r.in);
        bool slot = r.in.queues.find('Q') != std::string::npos;
        EXPECT_EQ((s->cm_flags & cmStep::QUEUED) != 0, slot);

        underQueues([&] { process.dequeue_step(s); });
        EXPECT_EQ(s->state_code, r.after_dequeue);
        // Only the admission's own queues are left; the counters are back at 0.
        EXPECT_EQ(where(s), (Place{slot ? "Q" : (r.in.queues.find('q') != std::string::npos ? "q" : "")}));
        bool ended = r.in.queues.find('C') != std::string::npos;
        if (!ended) {
            // Queued again, it is where it was.
            underQueues([&] { process.enqueue_step(s); });
            EXPECT_EQ(where(s), r.in);
            terminate(s);
        } else {
            // An ended step has counted itself out of its job: it goes on to Terminated.
            underQueues([&] {
                s->changeState(Step::TERMINATED);
                process.enqueue_step(s);
            });
        }
        EXPECT_EQ(where(s), Place{});
        EXPECT_EQ(s->state_code, Step::TERMINATED);
    }
    EXPECT_EQ(process.global_steppath.count(), 0);
    EXPECT_EQ(schedd->schedd_steppath.count(), 0);
    EXPECT_EQ(user()->steps_queued, 0);
    EXPECT_EQ(user()->total_steps, 0);
    EXPECT_EQ(node->preempt_starters[0], 0);
}

// A running step is counted on its machines once, at its first entry; the preempted placement
// raises the machines' preempted initiators by the tasks it keeps there.
TEST_F(CmQueuesTest, PreemptedStepHoldsItsInitiatorsOnItsMachines) {
    cmMachine* node = machine("node1");
    cmStep* s = step(job("schedd.example.1"), "s0", Step::RUNNING);
    placeOn(s, node, 3);
    add(s);
    EXPECT_EQ(s->run_mach_count, 1);
    EXPECT_EQ(s->first_machine, node);
    moveTo(s, Step::PREEMPTED);
    EXPECT_EQ(node->preempt_starters[0], 3);
    EXPECT_EQ(node->preempt_starters[2], 0);
    moveTo(s, Step::RESUME_PENDING);
    EXPECT_EQ(node->preempt_starters[0], 0);
    EXPECT_EQ(s->run_mach_count, 1);
}

TEST_F(CmQueuesTest, TorusStepsAreCountedByStateWhileQueued) {
    process.mh_manager = new cmMhManager;
    cmStep* s = step(job("schedd.example.1"), "s0");
    s->job_type = Step::TORUS_JOB;
    add(s);
    EXPECT_EQ(process.mh_manager->mhJobCount(Step::IDLE), 1);
    s->flags |= Step::SYSTEM_HOLD;
    change(s, [] {});
    EXPECT_EQ(process.mh_manager->mhJobCount(Step::IDLE), 0);
    EXPECT_EQ(process.mh_manager->mhJobCount(Step::HOLD), 1);
    terminate(s);
    EXPECT_EQ(process.mh_manager->mhJobCount(Step::HOLD), 0);
}

// The counts the machine query shows: every queued torus step but a terminated one, and of
// those the ones running or vacate pending. A step taken out and put back in vacate pending
// leaves the running count and comes back to it.
TEST_F(CmQueuesTest, TorusStepsAreCountedAllAndRunning) {
    process.mh_manager = new cmMhManager;
    cmMhManager* manager = process.mh_manager;
    auto counts = [manager] {
        int queued = -1, running = -1;
        manager->getMhJobCounts(queued, running);
        return std::vector<int>{queued, running};
    };
    add(job("schedd.example.2"), "s0");  // not a torus step
    EXPECT_EQ(counts(), (std::vector<int>{0, 0}));
    cmStep* s = step(job("schedd.example.1"), "s0");
    s->job_type = Step::TORUS_JOB;
    placeOn(s, machine("node1"), 1);
    add(s);
    EXPECT_EQ(counts(), (std::vector<int>{1, 0}));
    const std::pair<int, std::vector<int>> path[] = {
        {Step::STARTING, {1, 0}},       {Step::RUNNING, {1, 1}}, {Step::VACATE_PENDING, {1, 1}},
        {Step::RUNNING, {1, 1}},        {Step::VACATE_PENDING, {1, 1}}, {Step::RUNNING, {1, 1}},
        {Step::TERMINATED, {0, 0}},
    };
    for (const auto& [state, expected] : path) {
        SCOPED_TRACE(state);
        if (state == Step::VACATE_PENDING) {
            moveTo(s, state);
            change(s, [&] { EXPECT_EQ(counts(), (std::vector<int>{0, 0})); });
        } else if (state == Step::TERMINATED) {
            terminate(s);
        } else {
            moveTo(s, state);
        }
        EXPECT_EQ(stateOf(s), state);
        EXPECT_EQ(counts(), expected);
    }
    ScopedCapture log(D_LOCK);
    counts();
    EXPECT_NE(log->all().find("void cmMhManager::getMhJobCounts(int&, int&)"), std::string::npos) << log->all();
    EXPECT_NE(log->all().find("mh_job_count_lock"), std::string::npos) << log->all();
}

// A held or deferred admitted step gives back its slot, which the user's pass hands to the
// best step waiting for one.
TEST_F(CmQueuesTest, HeldOrDeferredAdmittedStepGivesItsSlotToTheNextWaitingStep) {
    configure("ann: type = user\n    max_steps_queued = 1\n");
    struct Case {
        const char* name;
        std::function<void(cmStep*)> stop;
        int state;
    };
    std::vector<Case> cases = {
        {"hold", [](cmStep* s) { s->flags |= Step::USER_HOLD; }, Step::HOLD},
        {"defer", [](cmStep* s) { s->stepVars()->start_date = static_cast<int32_t>(time(nullptr)) + 600; },
         Step::DEFERRED},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cmJob* j = job(("schedd.example." + std::to_string(++n)).c_str());
        cmStep* a = add(j, "a");
        cmStep* b = add(j, "b");
        ASSERT_TRUE(a->cm_flags & cmStep::QUEUED);
        ASSERT_EQ(b->state_code, Step::NOTQUEUED);
        ASSERT_EQ(b->flags & cmStep::LIMIT_HOLDS, static_cast<uint32_t>(Step::USER_LIMIT_HOLD));

        change(a, [&] { c.stop(a); });
        EXPECT_EQ(a->state_code, c.state);
        EXPECT_FALSE(a->cm_flags & cmStep::QUEUED);
        EXPECT_EQ(where(a).queues, c.state == Step::HOLD ? "Hq" : "Dq");
        EXPECT_EQ(b->state_code, Step::IDLE);
        EXPECT_TRUE(b->cm_flags & cmStep::QUEUED);
        EXPECT_EQ(b->flags & cmStep::LIMIT_HOLDS, 0u);
        EXPECT_EQ(where(b).queues, "GWQ");
        EXPECT_EQ(user()->steps_queued, 1);
        terminate(a);
        terminate(b);
    }
}

// A Pending step that was never counted and has no machines is discarded: it ends Terminated,
// in no tree, with the banner lines, and gives back what its entry counted.
TEST_F(CmQueuesTest, UncountedPendingStepWithoutMachinesIsDiscarded) {
    ScopedCapture cap(D_ALWAYS);
    cmStep* s = add(job("schedd.example.1"), "s0", Step::STARTING);
    EXPECT_EQ(s->state_code, Step::TERMINATED);
    EXPECT_EQ(where(s), Place{});
    EXPECT_EQ(process.global_steppath.count(), 0);
    EXPECT_EQ(schedd->schedd_steppath.count(), 0);
    EXPECT_EQ(user()->steps_queued, 0);
    EXPECT_EQ(user()->total_steps, 0);
    std::string log = cap->all();
    EXPECT_NE(log.find(">>>>\n>>>>\n>>>> No machines assigned to pending or running step schedd.example.1.s0; step "
                       "discarded\n>>>>\n>>>>\n"),
              std::string::npos);
}

// The completion code's return code becomes the job attribute of a step whose name begins with
// a letter: 0x0300 (exit status 3) gives 3, a signal (0x0009) stays 9; a digit-named step sets
// none.
TEST_F(CmQueuesTest, CompletedStepRecordsItsReturnCodeByName) {
    struct Case {
        const char* name;
        int32_t code;
        bool recorded;
        int rc;
    };
    std::vector<Case> cases = {{"exit", 0x0300, true, 3}, {"sig", 0x0009, true, 9}, {"1st", 0x0300, false, 0}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cmJob* j = job(("schedd.example." + std::to_string(++n)).c_str());
        cmStep* s = add(j, c.name);
        change(s, [&] {
            s->Step::completion_code = c.code;
            s->changeState(Step::COMPLETED);
        });
        Element* e = j->fetch(c.name);
        if (c.recorded) {
            ASSERT_NE(e, nullptr);
            int v = -1;
            ASSERT_TRUE(e->to_int(v));
            EXPECT_EQ(v, c.rc);
        } else {
            EXPECT_EQ(e, nullptr);
        }
        if (e) e->deallocate();
        EXPECT_NE(s->completion_date, 0);
        EXPECT_FALSE(s->cm_flags & cmStep::IN_JOB);
        EXPECT_EQ(j->active_steps, 0);
    }
}

TEST_F(CmQueuesTest, CompletedStepQueuedCompletedAgainChangesNothing) {
    ScopedCapture cap(D_ALWAYS);
    cmStep* s = add(job("schedd.example.1"), "s0", Step::COMPLETED);
    int32_t date = s->completion_date;
    underQueues([&] {
        s->writeLock("test", __LINE__);
        EXPECT_EQ(process.enqueue_step_completed(s, 0), 1);
        s->unLock("test", __LINE__);
    });
    EXPECT_EQ(s->completion_date, date);
    EXPECT_NE(cap->all().find("Step schedd.example.1.s0 already COMPLETED\n"), std::string::npos);
}

// Three steps in the global wait queue take positions 1, 2 and 3 in queue order at the next
// refresh; when the second leaves, the others keep theirs until the queue changes again.
TEST_F(CmQueuesTest, WaitingPositionsFollowTheQueueAndStayWhenAStepLeaves) {
    cmJob* j = job("schedd.example.1");
    std::vector<cmStep*> s;
    for (const char* name : {"a", "b", "c"}) s.push_back(add(j, name));
    ASSERT_EQ(inTree(process.globalwaitpath), s);
    EXPECT_EQ(s[0]->waiting_queue, 0);  // nothing before the first refresh
    process.update_queue_info();
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(s[i]->waiting_queue, 2);
        EXPECT_EQ(s[i]->waiting_queue_position, i + 1);
    }
    EXPECT_EQ(process.queue_dirty_flags, 0);

    s[1]->flags |= Step::USER_HOLD;
    change(s[1], [] {});
    EXPECT_EQ(s[1]->waiting_queue, 0);
    EXPECT_EQ(s[1]->waiting_queue_position, 0);
    process.update_queue_info();
    EXPECT_EQ(s[0]->waiting_queue_position, 1);
    EXPECT_EQ(s[2]->waiting_queue_position, 3);

    // A step moved to the system-preempted queue shows kind 1 after the next refresh.
    cmMachine* node = machine("node1");
    cmStep* p = step(j, "p", Step::PREEMPTED);
    placeOn(p, node);
    p->preemptingStepId = "schedd.example.1.a";
    add(p);
    EXPECT_EQ(p->waiting_queue, 0);
    process.update_queue_info();
    EXPECT_EQ(p->waiting_queue, 1);
    EXPECT_EQ(p->waiting_queue_position, 1);
}

TEST_F(CmQueuesTest, QueueListingsNameEveryStepOfTheStepsQueues) {
    configure("ann: type = user\n    max_steps_queued = 1\n");
    cmJob* j = job("schedd.example.1");
    cmStep* a = add(j, "a");
    cmStep* b = add(j, "b");
    ScopedCapture cap(D_LIMITS);
    process.show_queues(b);
    EXPECT_EQ(cap->all(),
              "\t\tUser ann class batch queued queue\n\t\t\tFound step " + std::string(a->id().c_str()) +
                  "\n\t\tUser ann class batch not queued queue\n\t\t\tFound step " + b->id().c_str() +
                  "\n\t\tGroup grp class batch queued queue\n\t\t\tFound step " + a->id().c_str() +
                  "\n\t\tGroup grp class batch not queued queue\n\t\t\tFound step " + b->id().c_str() +
                  "\n\t\tClass batch waiting queue\n\t\t\tFound step " + a->id().c_str() +
                  "\n\t\tClass batch not queued queue\n\t\t\tFound step " + b->id().c_str() + "\n");
    cap->clear();
    process.show_queues_usergroup();
    EXPECT_NE(cap->all().find("\t\tUser ann class batch queued queue\n\t\t\tFound step schedd.example.1.a\n"),
              std::string::npos);
    EXPECT_NE(cap->all().find("\t\tGroup grp class batch not queued queue\n\t\t\tFound step schedd.example.1.b\n"),
              std::string::npos);

    // A step tree scanned without a visitor writes its default line for each step.
    cap->clear();
    ScopedCapture always(D_ALWAYS);
    process.globalwaitpath.scan(nullptr, nullptr, nullptr);
    EXPECT_EQ(always->all(), "\t\t\tFound step schedd.example.1.a\n");
}

TEST_F(CmQueuesTest, RescanMarkSkipsTheTriggerAndStepsThatAreNotIdle) {
    cmMachine* node = machine("node1");
    cmJob* j = job("schedd.example.1");
    cmStep* a = add(j, "a");
    cmStep* b = add(j, "b");
    cmStep* r = step(j, "r", Step::RUNNING);
    placeOn(r, node);
    add(r);
    process.start_time -= 5;
    a->rescan_time = b->rescan_time = r->rescan_time = 0;
    a->class_rec->flags = 0;
    schedd->schedd_steppath.scan(&cm::set_rescan_on, a, nullptr);
    EXPECT_EQ(a->rescan_time, 0.0);
    EXPECT_GE(b->rescan_time, 5e6);
    EXPECT_EQ(r->rescan_time, 0.0);
    EXPECT_TRUE(b->class_rec->flags & ClassRec::CLASS_RESCAN);
}

TEST(CmQueuesDeathTest, ImpossibleStatesStopTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        int state;
        const char* message;
    };
    std::vector<Case> cases = {
        {"hold", Step::HOLD, "Step h.1.0 cannot be enqueued hold."},
        {"deferred", Step::DEFERRED, "Step h.1.0 cannot be enqueued deferred."},
        {"unknown", Step::VACATED, "Step h.1.0 has been enqueued in unrecognizable state 11."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                cm process;
                cmStep* s = makeStep("h.1.0", nullptr, c.state);
                process.enqueue_step(s);
            },
            ::testing::ExitedWithCode(1), c.message);
    }
    EXPECT_EXIT(
        {
            cm process;
            cmStep* s = makeStep("h.1.0", nullptr, Step::TERMINATED);
            process.dequeue_step(s);
        },
        ::testing::ExitedWithCode(1), "Step h.1.0 already terminated.");
    EXPECT_EXIT(
        {
            cm process;
            cmStep* s = makeStep("h.1.0", nullptr, Step::HOLD);
            process.dequeue_step(s);
        },
        ::testing::ExitedWithCode(1), "Step h.1.0 not in hold queue.");
}
