// Rejected and preempted steps in the central manager's own process: the effects of JobRejected
// and JobPreempted as the pending work runs them, the reject queue forgetting a rejection, the
// step's preemption, resume, removal and vacating with the orders they send to a job-queue
// daemon the test plays on a Unix socket, and the preemption log.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cm/protocol/JobStateReports.h"
#include "cm/model/RejectedStepMach.h"
#include "cm/sched/Scheduler.h"
#include "cm/protocol/StepOrders.h"
#include "job/GnResourceReq.h"
#include "support/CapturePrinter.h"
#include "support/QueuedSteps.h"
#include "support/ScheddScript.h"
#include "support/TestScheduler.h"
#include "support/Waiting.h"
#include "support/XdrWords.h"
#include "thread/Clock.h"

namespace {

constexpr int32_t kDispatch = 1700000100;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The step identifier, two texts and an integer of an order's body (95: preempted by and the
// preempt code; 133: the requester and the kind).
struct StepOrder {
    std::string step, text;
    int number = -1;
};
StepOrder decodeOrder(const ScheddScript::Order& o, bool two_texts) {
    StepOrder out;
    std::unique_ptr<GnStream> s = decodingStream(o.body);
    string id, text;
    if (!s->route(id)) return out;
    out.step = id.str();
    if (two_texts && !s->route(text)) return out;
    out.text = text.str();
    if (!two_texts && s->route(text)) out.text = text.str();
    s->route(out.number);
    return out;
}

class RejectedPreemptedTest : public QueuedSteps {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        schedd->cm_flags |= cmMachine::SCHEDD_CONNECTED | cmMachine::SCHEDD_UP;
        daemon = std::make_unique<ScheddScript>(schedd->scheddQueue());
        useScheduler(Scheduler::HOLD_AND_DEFER);
        // Cycle requests post the dispatch event; the test runs the pending work itself.
        process.Max_CM_cycle_delay = 10;
    }
    void TearDown() override {
        // The rejections still queued are forgotten as their due time would forget them.
        for (cmStep* s : all) forgetRejections(s);
        schedd->scheddQueue()->purgeAll();
        schedd->scheddQueue()->waitIdle(20000);
        daemon.reset();
        process.immediate_steps_list.clear();
        QueuedSteps::TearDown();
        for (cmMachine* m : registered) {
            Machine::remove_machine(m);
            m->rel_ref(nullptr);
        }
    }

    void useScheduler(int kind) {
        delete process.scheduler;
        process.scheduler = new TestScheduler(kind);
    }
    // A machine of the registry, as the execution daemons' machines are.
    cmMachine* node(const char* name) {
        cmMachine* m = dynamic_cast<cmMachine*>(Machine::get_machine(name));
        EXPECT_NE(m, nullptr);
        registered.push_back(m);
        return m;
    }
    // A step of a job of its own, dispatched at kDispatch on `placement` (one entry per node,
    // the node's machines in order), then moved to `state`.
    cmStep* dispatched(const std::string& number, const std::vector<std::vector<cmMachine*>>& placement,
                       int state = Step::RUNNING) {
        cmJob* j = job((std::string(kSchedd) + "." + number).c_str());
        cmStep* s = add(j, "0");
        for (const std::vector<cmMachine*>& on : placement) {
            Node* n = addNode(s);
            Node::machine_cursor_t c = nullptr;
            for (cmMachine* m : on) n->addMachine(m, c)->count(1);
        }
        change(s, [&] {
            s->changeState(Step::PENDING);
            s->dispatched(kDispatch);
        });
        if (state != Step::PENDING) moveTo(s, state);
        return s;
    }
    // An Idle step, that gave its machines back, dispatched again on the machines (its first node).
    void redispatch(cmStep* s, const std::vector<cmMachine*>& on) {
        change(s, [&] {
            UiList<Node>::cursor_t nc = nullptr;
            Node* n = s->nodes().next(nc);
            Node::machine_cursor_t c = nullptr;
            for (cmMachine* m : on) n->addMachine(m, c)->count(1);
            s->changeState(Step::PENDING);
            s->dispatched(kDispatch);
        });
        EXPECT_EQ(s->state_code, Step::PENDING);
    }
    // One report's effect as the pending work runs it, with the reference the reception hands on.
    void effect(cmStep* s, int command) {
        s->get_ref(nullptr);
        process.pendingStatusUpdate(s, static_cast<AllCommands>(command));
        process.work_flag = 0;
        process.processPendingWork();
    }
    void rejected(cmStep* s, const char* machine) {
        s->rejecting_machine = machine;
        effect(s, 11);
    }
    // Runs f as the step's callers do: "Update Queues", then the step's write lock.
    void locked(cmStep* s, const std::function<void()>& f) {
        underQueues([&] {
            s->writeLock("RejectedPreemptedTest", __LINE__);
            f();
            s->unLock("RejectedPreemptedTest", __LINE__);
        });
    }
    static RejectedStepMach* newestRejection(cmStep* s) {
        UiList<RejectedStepMach>::cursor_t c = nullptr;
        return s->rejected_machs.next(c);
    }
    // Each record of the step processed as if it were due.
    void forgetRejections(cmStep* s) {
        while (RejectedStepMach* r = newestRejection(s)) process.RejectQueue.process(r);
    }
    static int activeOrders(cmStep* s) {
        s->activeTransactions_lock.p();
        const int n = s->activeTransactions.count;
        s->activeTransactions_lock.v();
        return n;
    }
    static std::vector<cmMachine*> rejectors(cmStep* s) {
        std::vector<cmMachine*> out;
        UiList<RejectedStepMach>::cursor_t c = nullptr;
        for (RejectedStepMach* r = s->rejected_machs.next(c); r; r = s->rejected_machs.next(c))
            out.push_back(r->machine);
        return out;
    }
    std::vector<ScheddScript::Order> ordersOf(int command, size_t n) {
        EXPECT_TRUE(daemon->waitFor(command, n)) << command;
        std::vector<ScheddScript::Order> out;
        for (const ScheddScript::Order& o : daemon->orders())
            if (o.command == command) out.push_back(o);
        return out;
    }
    bool inTree(BTreeManager<cmStep, cmStep>& t, cmStep* s) {
        for (cmStep* x : QueuedSteps::inTree(t))
            if (x == s) return true;
        return false;
    }
    bool inUserPreempted(cmStep* s) {
        string key = s->id();
        cmStep* found = process.userpreemptedpath.find_r(&key);
        if (found) found->rel_ref(nullptr);
        return found == s;
    }

    std::unique_ptr<ScheddScript> daemon;
    std::vector<cmMachine*> registered;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// JobRejected

// The rejecting machine as the step's records make it: a name none of a one-node step's
// machines has stands for its first machine; a name no machine has on a step of two nodes makes
// no record. Either way the step is Idle again without its dispatch time and job key, its
// rejecting name is emptied and a cycle is wanted.
TEST_F(RejectedPreemptedTest, RejectionRecordsTheRefusingMachineAsTheStepsRecordsMakeIt) {
    cmMachine* a = node("node-a.example");
    cmMachine* b = node("node-b.example");
    struct Case {
        const char* name;
        std::vector<std::vector<cmMachine*>> placement;
        const char* rejecting;
        std::vector<cmMachine*> recorded;
        bool not_assigned_line, unknown_line;
    } cases[] = {
        {"named assigned machine", {{a, b}}, "node-b.example", {b}, false, false},
        {"name of no assigned machine on one node", {{a, b}}, "node-z.example", {a}, true, false},
        {"unknown machine on two nodes", {{a}, {b}}, "ghost.example", {}, true, true},
        {"unknown machine, the only one assigned", {{b}}, "ghost.example", {}, true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedCapture log(D_ALWAYS | D_MACHINE);
        cmStep* s = dispatched(std::to_string(++n), c.placement);
        ASSERT_EQ(s->run_mach_count, static_cast<int>(c.placement.size() == 1 ? c.placement[0].size() : 2));
        rejected(s, c.rejecting);
        const std::string text = log->all(), sid = s->id().c_str();
        EXPECT_EQ(s->state_code, Step::IDLE);
        EXPECT_EQ(s->dispatch_time, 0);
        EXPECT_EQ(s->job_key, Step::NO_JOB_KEY);
        EXPECT_EQ(s->run_mach_count, 0);
        EXPECT_TRUE(s->rejecting_machine.empty());
        EXPECT_EQ(process.work_flag, 1);
        EXPECT_EQ(has(text, std::string("Cannot find cm_machine for rejecting machine ") + c.rejecting +
                                " in list of assigned machines for step " + sid + "\n"),
                  c.not_assigned_line)
            << text;
        std::vector<cmMachine*> want = c.recorded;
        // The only assigned machine stands for an unknown name.
        if (c.placement.size() == 1 && c.placement[0].size() == 1) want = {c.placement[0][0]};
        EXPECT_EQ(has(text, "Cannot find cm_machine for rejecting machine "), c.not_assigned_line || c.unknown_line);
        EXPECT_EQ(rejectors(s), want);
        EXPECT_EQ(process.RejectQueue.count(), static_cast<int>(want.size()));
        if (!want.empty()) {
            EXPECT_TRUE(has(text, "Adding rejected_step_mach to rejectqueue for step " + sid + " on machine " +
                                      want[0]->name().c_str() + "\n"))
                << text;
        }
        // Forgotten at once, for the next case's count.
        forgetRejections(s);
    }
}

// A second refusal by another machine goes to the front of the list; the external scheduler
// records none, yet the step is Idle and queued again.
TEST_F(RejectedPreemptedTest, RejectionsStackNewestFirstAndTheExternalSchedulerRecordsNone) {
    cmMachine* a = node("node-a.example");
    cmMachine* b = node("node-b.example");
    cmStep* s = dispatched("1", {{a, b}});
    rejected(s, "node-a.example");
    redispatch(s, {a, b});
    rejected(s, "node-b.example");
    EXPECT_EQ(rejectors(s), (std::vector<cmMachine*>{b, a}));
    EXPECT_EQ(process.RejectQueue.count(), 2);

    useScheduler(Scheduler::API_SCHEDULER);
    cmStep* e = dispatched("2", {{a}});
    rejected(e, "node-a.example");
    EXPECT_TRUE(rejectors(e).empty());
    EXPECT_EQ(process.RejectQueue.count(), 2);
    EXPECT_EQ(e->state_code, Step::IDLE);
    EXPECT_TRUE(e->rejecting_machine.empty());
    const std::vector<cmStep*> idle = QueuedSteps::inTree(e->class_rec->idle_steps);
    EXPECT_NE(std::find(idle.begin(), idle.end(), e), idle.end());
}

// A report for a step that is not dispatched changes nothing: the line, the step still in its
// queue, its rejecting name kept, no record.
TEST_F(RejectedPreemptedTest, RejectionOfAnIdleStepOnlyLogsItsLine) {
    ScopedCapture log(D_ALWAYS);
    node("node-a.example");
    cmStep* s = add(job("schedd.example.1"), "0");
    ASSERT_EQ(s->state_code, Step::IDLE);
    rejected(s, "node-a.example");
    EXPECT_TRUE(has(log->all(), "Step " + std::string(s->id().c_str()) +
                                    " found to be not pending or running by JobRejected command.\n"));
    EXPECT_EQ(s->state_code, Step::IDLE);
    EXPECT_EQ(s->rejecting_machine, "node-a.example");
    EXPECT_TRUE(rejectors(s).empty());
    EXPECT_EQ(process.RejectQueue.count(), 0);
    EXPECT_EQ(process.work_flag, 0);
}

// An immediate step listed twice leaves the immediate list; the others keep their order.
TEST_F(RejectedPreemptedTest, RejectedImmediateStepLeavesTheImmediateList) {
    cmMachine* a = node("node-a.example");
    cmStep* s = dispatched("1", {{a}});
    s->flags |= Step::IMMEDIATE;
    cmStep* x = add(job("schedd.example.2"), "0");
    cmStep* y = add(job("schedd.example.3"), "0");
    cmStep* z = add(job("schedd.example.4"), "0");
    for (cmStep* e : {x, s, y, s, z}) process.immediate_steps_list.insert(e);
    rejected(s, "node-a.example");
    std::vector<cmStep*> left;
    for (int i = 0; i < process.immediate_steps_list.size(); i++) left.push_back(process.immediate_steps_list[i]);
    EXPECT_EQ(left, (std::vector<cmStep*>{x, y, z}));
}

// ---------------------------------------------------------------------------------------------
// RejectQueue

// When its time comes a record leaves the queue and its step's list. An Idle step is marked for
// rescan and a cycle is asked for; a record whose step is Pending by then only goes.
TEST_F(RejectedPreemptedTest, DueRejectionIsForgottenAndAnIdleStepIsLookedAtAgain) {
    ManualClock clock{static_cast<int64_t>(time(nullptr)) * 1000};
    Clock::set(&clock);
    process.RejectQueue.delay = 30;
    cmMachine* a = node("node-a.example");
    cmStep* idle = dispatched("1", {{a}});
    cmStep* pending = dispatched("2", {{a}});
    rejected(idle, "node-a.example");
    rejected(pending, "node-a.example");
    redispatch(pending, {a});
    ASSERT_EQ(process.RejectQueue.count(), 2);

    auto run = [&] {
        process.RejectQueue.timer_lock.p();
        process.RejectQueue.IntervalAction();
        process.RejectQueue.timer_lock.v();
    };
    clock.advance(29 * 1000);
    run();
    EXPECT_EQ(process.RejectQueue.count(), 2) << "not due yet";

    ScopedCapture log(D_ALWAYS | D_FULLDEBUG | D_SCHED);
    process.dispatch_event.reset();
    idle->class_rec->flags &= ~ClassRec::CLASS_RESCAN;
    const double idle_stamp = idle->rescan_time, pending_stamp = pending->rescan_time;
    clock.advance(1000);
    run();
    Clock::set(nullptr);
    EXPECT_EQ(process.RejectQueue.count(), 0);
    EXPECT_TRUE(rejectors(idle).empty());
    EXPECT_TRUE(rejectors(pending).empty());
    const std::string text = log->all();
    for (cmStep* s : {idle, pending})
        EXPECT_TRUE(has(text, "Removing rejected_step_mach from rejectqueue for Step " + std::string(s->id().c_str()) +
                                  " rejected by machine node-a.example \n"))
            << text;
    EXPECT_NE(idle->rescan_time, idle_stamp);
    EXPECT_TRUE(idle->class_rec->flags & ClassRec::CLASS_RESCAN);
    EXPECT_EQ(pending->rescan_time, pending_stamp);
    // One request, the Idle step's.
    size_t first = text.find("RejectQueue::process requests NEGOTIATOR CYCLE\n");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("RejectQueue::process requests NEGOTIATOR CYCLE\n", first + 1), std::string::npos);
    EXPECT_TRUE(process.dispatch_event.isPosted());
}

// A record whose step is Pending when it falls due: off the list, no rescan mark, no cycle.
TEST_F(RejectedPreemptedTest, DueRejectionOfAPendingStepAsksForNoCycle) {
    cmMachine* a = node("node-a.example");
    cmStep* s = dispatched("1", {{a}});
    rejected(s, "node-a.example");
    redispatch(s, {a});
    ScopedCapture log(D_ALWAYS | D_FULLDEBUG | D_SCHED);
    process.dispatch_event.reset();
    s->class_rec->flags &= ~ClassRec::CLASS_RESCAN;
    const double stamp = s->rescan_time;
    process.RejectQueue.process(newestRejection(s));
    EXPECT_TRUE(rejectors(s).empty());
    EXPECT_EQ(process.RejectQueue.count(), 0);
    EXPECT_EQ(s->rescan_time, stamp);
    EXPECT_FALSE(s->class_rec->flags & ClassRec::CLASS_RESCAN);
    EXPECT_FALSE(has(log->all(), "requests NEGOTIATOR CYCLE"));
    EXPECT_FALSE(process.dispatch_event.isPosted());
}

// ---------------------------------------------------------------------------------------------
// Preemption and JobPreempted

// preempt_nohold and preempt_hold do the same: the order 95 with the step, its preemptingStepId
// and its preempt method; Preempt Pending with the state before in queued_state; in the system-
// or user-preempted queue by preemptingStepId. Outside the backfill scheduler the resources go
// at once; JobPreempted then makes the step Preempted where it stands.
TEST_F(RejectedPreemptedTest, PreemptionSendsItsOrderAndJobPreemptedCompletesIt) {
    cmMachine* a = node("node-a.example");
    struct Case {
        const char* name;
        bool hold;
        const char* preempting;
        int method;
        bool user_preempted;
    } cases[] = {
        {"system, no hold", false, "other.1.0", 0, false},
        {"user, hold", true, "", 2, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cmStep* s = dispatched(std::to_string(++n), {{a}});
        a->get_runclass(s->class_rec);
        s->preemptingStepId = c.preempting;
        s->preempt_method = c.method;
        process.work_flag = 0;
        const int32_t before = static_cast<int32_t>(time(nullptr));
        locked(s, [&] {
            if (c.hold)
                s->preempt_hold();
            else
                s->preempt_nohold();
        });
        EXPECT_EQ(s->state_code, Step::PREEMPT_PENDING);
        EXPECT_EQ(s->queued_state, Step::RUNNING);
        EXPECT_EQ(s->preempt_count, 1);
        EXPECT_GE(s->preemptStart, before);
        EXPECT_EQ(s->mplID(), -1);
        EXPECT_EQ(process.work_flag, 1);
        EXPECT_TRUE(s->preempted_resources_released);
        EXPECT_EQ(inUserPreempted(s), c.user_preempted);
        EXPECT_EQ(inTree(process.systempreemptedpath, s), !c.user_preempted);
        std::vector<ScheddScript::Order> sent = ordersOf(95, static_cast<size_t>(n));
        ASSERT_EQ(sent.size(), static_cast<size_t>(n));
        StepOrder o = decodeOrder(sent.back(), true);
        EXPECT_EQ(o.step, s->id().c_str());
        EXPECT_EQ(o.text, c.preempting);
        EXPECT_EQ(o.number, c.method);

        ScopedCapture log(D_ALWAYS | D_FULLDEBUG);
        effect(s, 98);
        EXPECT_EQ(s->state_code, Step::PREEMPTED);
        EXPECT_TRUE(has(log->all(), "Step " + std::string(s->id().c_str()) + " state changed to preempted\n"));
        EXPECT_EQ(inUserPreempted(s), c.user_preempted);
        EXPECT_EQ(process.work_flag, 0);
    }
}

// Under the backfill scheduler the preemption keeps the resources until JobPreempted, which
// gives them back, stamps the preemption time and takes the step off the wall-clock queues.
// Outside it the step stays in those queues. A data-staging step stays Preempt Pending, and a
// step in another state only logs.
TEST_F(RejectedPreemptedTest, JobPreemptedUnderBackfillReleasesAndLeavesTheWallClockQueues) {
    cmMachine* a = node("node-a.example");
    for (int kind : {Scheduler::BACKFILL_SCHEDULER, Scheduler::HOLD_AND_DEFER}) {
        SCOPED_TRACE(kind);
        useScheduler(kind);
        const bool backfill = kind == Scheduler::BACKFILL_SCHEDULER;
        cmStep* s = dispatched(std::to_string(10 + kind), {{a}});
        a->get_runclass(s->class_rec);
        s->preemptingStepId = "other.1.0";
        locked(s, [&] { s->preempt_nohold(); });
        EXPECT_EQ(s->preempted_resources_released, !backfill);
        s->expected_end_time = kDispatch + 600;
        s->soft_limit_end_time = kDispatch + 500;
        ASSERT_EQ(process.WallClockHardQueue.enqueue(s), 1);
        ASSERT_EQ(process.WallClockSoftQueue.enqueue(s), 1);
        s->preemptStart = 5;
        effect(s, 98);
        EXPECT_EQ(s->state_code, Step::PREEMPTED);
        EXPECT_TRUE(s->preempted_resources_released);
        EXPECT_EQ(process.WallClockHardQueue.dequeue(s), backfill ? 0 : 1);
        EXPECT_EQ(process.WallClockSoftQueue.dequeue(s), backfill ? 0 : 1);
        EXPECT_EQ(s->preemptStart > 5, backfill);
    }
    useScheduler(Scheduler::HOLD_AND_DEFER);

    ScopedCapture log(D_ALWAYS);
    cmStep* dstg = dispatched("3", {{a}});
    a->get_runclass(dstg->class_rec);
    dstg->stepVars()->flags |= StepVars::DSTG_INBOUND;
    dstg->preemptingStepId = "other.1.0";
    locked(dstg, [&] { dstg->preempt_nohold(); });
    effect(dstg, 98);
    EXPECT_EQ(dstg->state_code, Step::PREEMPT_PENDING);
    EXPECT_TRUE(has(log->all(),
                    "Step " + std::string(dstg->id().c_str()) + " cannot be preempted since it is data stage step.\n"));
    cmStep* r = dispatched("4", {{a}});
    effect(r, 98);
    EXPECT_EQ(r->state_code, Step::RUNNING);
    EXPECT_TRUE(has(log->all(), "Step " + std::string(r->id().c_str()) +
                                    " not found in preempt pending state by JobPreempted command.\n"));
}

// A user's resume of a step a user preempted: into the system-preempted queue in its state, one
// "R" entry replacing the "R" that ended the log, preemptingStepId "user-initiated-unpreempted",
// work flag. Of a step the system preempted: the not-found line and nothing else.
TEST_F(RejectedPreemptedTest, UserResumeMovesOnlyAUserPreemptedStep) {
    cmMachine* a = node("node-a.example");
    cmStep* s = dispatched("1", {{a}});
    cmStep* sys = dispatched("2", {{a}});
    a->get_runclass(s->class_rec);
    sys->preemptingStepId = "other.1.0";
    locked(s, [&] { s->preempt_hold(); });
    locked(sys, [&] { sys->preempt_nohold(); });
    effect(s, 98);
    s->preempt_log = "P#03/14 09:26:53#user#N/A#RN#\nR#03/14 10:00:00#user#N/A#PM#\n";
    process.work_flag = 0;
    const int32_t before = static_cast<int32_t>(time(nullptr));
    locked(s, [&] { s->preempt_unhold(); });
    EXPECT_EQ(s->state_code, Step::PREEMPTED);
    EXPECT_FALSE(inUserPreempted(s));
    EXPECT_TRUE(inTree(process.systempreemptedpath, s));
    EXPECT_EQ(s->preemptingStepId, "user-initiated-unpreempted");
    EXPECT_EQ(process.work_flag, 1);
    EXPECT_EQ(s->preempt_by, "user");
    EXPECT_GE(s->preempt_time, before);
    const std::string log = s->preempt_log.str();
    EXPECT_EQ(log.rfind("P#03/14 09:26:53#user#N/A#RN#\nR#", 0), 0u) << log;
    EXPECT_EQ(log.substr(log.size() - std::string("#user#N/A#PM#\n").size()), "#user#N/A#PM#\n") << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;

    ScopedCapture cap(D_ALWAYS);
    process.work_flag = 0;
    const string sys_log = sys->preempt_log;
    locked(sys, [&] { sys->preempt_unhold(); });
    EXPECT_TRUE(has(cap->all(), "step " + std::string(sys->id().c_str()) + " not found in user preempted queue\n"));
    EXPECT_TRUE(inTree(process.systempreemptedpath, sys));
    EXPECT_EQ(sys->preemptingStepId, "other.1.0");
    EXPECT_EQ(sys->preempt_log, sys_log);
    EXPECT_EQ(process.work_flag, 0);
}

// ---------------------------------------------------------------------------------------------
// Termination

// Mode 0 removes (Remove Pending, work flag, the step's queued orders purged), 1 to 3 vacate
// (Vacate Pending; 2 a user hold, 3 a system hold, with their start times); each sends 133 with
// the requester and the mode. A step already in the target state gets no state line; the order
// still goes.
TEST_F(RejectedPreemptedTest, TerminateByModeMovesTheStepAndSendsTheOrder) {
    cmMachine* a = node("node-a.example");
    struct Case {
        int mode;
        int state;
        uint32_t hold;
        bool work;
    } cases[] = {
        {0, Step::REMOVE_PENDING, 0, true},
        {1, Step::VACATE_PENDING, 0, false},
        {2, Step::VACATE_PENDING, Step::USER_HOLD, false},
        {3, Step::VACATE_PENDING, Step::SYSTEM_HOLD, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        cmStep* s = dispatched(std::to_string(++n), {{a}});
        process.work_flag = 0;
        const int32_t before = static_cast<int32_t>(time(nullptr));
        ScopedCapture log(D_ALWAYS);
        locked(s, [&] { s->terminate(string("ann"), c.mode); });
        EXPECT_EQ(s->state_code, c.state);
        EXPECT_EQ(s->flags & (Step::USER_HOLD | Step::SYSTEM_HOLD), c.hold);
        if (c.hold == Step::USER_HOLD) {
            EXPECT_GE(s->user_hold_start, before);
        }
        if (c.hold == Step::SYSTEM_HOLD) {
            EXPECT_GE(s->system_hold_start, before);
        }
        EXPECT_EQ(process.work_flag, c.work ? 1 : 0);
        std::vector<ScheddScript::Order> sent = ordersOf(133, static_cast<size_t>(n));
        ASSERT_EQ(sent.size(), static_cast<size_t>(n));
        StepOrder o = decodeOrder(sent.back(), false);
        EXPECT_EQ(o.step, s->id().c_str());
        EXPECT_EQ(o.text, "ann");
        EXPECT_EQ(o.number, c.mode);
        EXPECT_TRUE(has(log->all(), "->Running(cur)->" + std::string(Step::stateName(c.state)) + "(new)\n"));

        // Again in the same state: no state line, the order goes once more.
        ScopedCapture again(D_ALWAYS);
        locked(s, [&] { s->terminate(string("ann"), c.mode); });
        EXPECT_FALSE(has(again->all(), "state change")) << again->all();
        EXPECT_EQ(ordersOf(133, static_cast<size_t>(n) + 1).size(), static_cast<size_t>(n) + 1);
        n++;
    }
}

// A removal purges the orders still queued about the step and lists the queues only with the
// queue-limits category on.
TEST_F(RejectedPreemptedTest, RemovalPurgesQueuedOrdersAndListsQueuesOnlyWithItsCategory) {
    cmMachine* a = node("node-a.example");
    for (bool limits : {false, true}) {
        SCOPED_TRACE(limits);
        cmStep* s = dispatched(limits ? "1" : "2", {{a}});
        // An order that cannot be delivered yet: it waits on the queue, on the step's list.
        schedd->scheddQueue()->setDestination("127.0.0.1", ClusterDir::freePort());
        schedd->queueToSchedd(new JobFlagsCommand(s));
        ASSERT_EQ(activeOrders(s), 1);
        ScopedCapture log(limits ? (D_ALWAYS | D_LIMITS) : D_ALWAYS);
        locked(s, [&] { s->terminate(string("ann"), 0); });
        // Only the removal order is left about the step once the flags' attempt is over.
        EXPECT_TRUE(waitUntil([&] { return activeOrders(s) == 1; }, 20000));
        daemon = std::make_unique<ScheddScript>(schedd->scheddQueue());
        EXPECT_TRUE(daemon->waitFor(133, 1));
        EXPECT_EQ(daemon->commandsWhenIdle(), std::vector<int>{133});
        const std::string text = log->all();
        EXPECT_EQ(has(text, "Removing step " + std::string(s->id().c_str()) + "\n"), limits);
        EXPECT_EQ(has(text, "Queues before remove\n"), limits);
        EXPECT_EQ(has(text, "Queues after remove\n"), limits);
        EXPECT_EQ(s->state_code, Step::REMOVE_PENDING);
    }
}

// ---------------------------------------------------------------------------------------------
// Preemption logs

// One entry per call: event, two times ("N/A" when negative, a date for 0), by, cause; unknown
// event and cause codes "N/A". A resume replaces the resume that ended the log, also when it was
// the only entry; a preemption is kept.
TEST_F(RejectedPreemptedTest, PreemptionLogEntriesAndResumesReplacingResumes) {
    cmStep* s = makeStep("h.1.0");
    struct tm when = {};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 14;
    when.tm_hour = 9;
    when.tm_min = 26;
    when.tm_sec = 53;
    when.tm_isdst = -1;
    const int32_t at = static_cast<int32_t>(mktime(&when));
    when.tm_hour = 11;
    when.tm_min = 0;
    when.tm_sec = 0;
    when.tm_isdst = -1;
    const int32_t until = static_cast<int32_t>(mktime(&when));
    auto entry = [&](int event, int32_t t, const char* by, int32_t expected, int cause) {
        s->preempt_event = event;
        s->preempt_time = t;
        s->preempt_by = by;
        s->preempt_resume_time = expected;
        s->preempt_cause = cause;
        EXPECT_EQ(s->generatePreemptionLog(), 0);
        return s->preempt_log.str();
    };
    EXPECT_EQ(entry(0, at, "s1", until, 0), "P#03/14 09:26:53#s1#03/14 11:00:00#RN#\n");
    EXPECT_EQ(entry(2, -1, "x", -1, 7), "P#03/14 09:26:53#s1#03/14 11:00:00#RN#\nN/A#N/A#x#N/A#N/A#\n");
    // A resume after an entry that is no resume is appended; one after a resume replaces it.
    s->preempt_log = "P#03/14 09:26:53#s1#03/14 11:00:00#RN#\n";
    EXPECT_EQ(entry(1, -1, "user", -1, 1), "P#03/14 09:26:53#s1#03/14 11:00:00#RN#\nR#N/A#user#N/A#PM#\n");
    EXPECT_EQ(entry(1, at, "N/A", at, 1),
              "P#03/14 09:26:53#s1#03/14 11:00:00#RN#\nR#03/14 09:26:53#N/A#03/14 09:26:53#PM#\n");
    // The only entry a resume.
    s->preempt_log = "R#N/A#user#N/A#PM#\n";
    EXPECT_EQ(entry(1, -1, "user", -1, 3), "R#N/A#user#N/A#TD#\n");
    // A time of 0 is a date, not "N/A".
    s->preempt_log = "";
    const std::string zero = entry(0, 0, "b", -1, 2);
    EXPECT_EQ(zero.size(), std::string("P#01/01 00:00:00#b#N/A#ST#\n").size()) << zero;
    EXPECT_EQ(zero.find("N/A#"), std::string("P#01/01 00:00:00#b#").size()) << zero;
    s->rel_ref(nullptr);
}

// The resources a preempted step gives back: the task totals of its nodes in its records, per
// machine its own share and its networks, its consumable resources per task times the tasks.
TEST_F(RejectedPreemptedTest, PreemptedResourcesAreLoggedByRecordAndMachine) {
    cmMachine* a = node("node-a.example");
    cmMachine* b = node("node-b.example");
    struct Case {
        const char* name;
        std::vector<cmMachine*> nodes;
        std::vector<std::string> machine_lines;
    } cases[] = {
        {"two nodes on A and B",
         {a, b},
         {"4 total tasks in MACHINE node-a.example", "4 total tasks in MACHINE node-b.example"}},
        {"both nodes on A", {a, a}, {"8 total tasks in MACHINE node-a.example"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cmStep* s = add(job(("schedd.example." + std::to_string(++n)).c_str()), "0");
        for (cmMachine* m : c.nodes) {
            Node* node = addNode(s, 1, 4);
            Node::machine_cursor_t mc = nullptr;
            node->addMachine(m, mc)->count(1);
        }
        s->refreshMachineList();
        ContextList<GnNetworkUsage>::cursor_t uc = nullptr;
        s->networkUsages.insert_last(new GnNetworkUsage(7, 0, string("mpi"), 0, 1, 1, 0, false, 0), uc);
        Node* first = s->nodes().next(s->nodes().get_cur() = nullptr);
        first->tasks().next(first->tasks().get_cur() = nullptr)->addResourceReq(string("ConsumableMemory"), 2);
        ScopedCapture log(D_SCHED);
        s->log_preempted_resources();
        const std::string text = log->all(), sid = s->id().c_str();
        for (const char* record :
             {"user record (ann)", "group record (grp)", "user class record (ann, batch)", "class record (batch)"})
            EXPECT_TRUE(has(text, "PMPT LOG: " + sid + " RELEASE 1 running step(s), 8 total tasks in " + record + "\n"))
                << record << "\n"
                << text;
        EXPECT_TRUE(has(text, "PMPT LOG: " + sid + " RELEASE 1 step(s) scheduled in schedd machine schedd.example\n"));
        EXPECT_TRUE(has(text, "PMPT LOG: " + sid + " PREEMPTED, consumable resources released\n"));
        EXPECT_TRUE(has(text, "PMPT LOG: " + sid + " RELEASE ConsumableMemory(16) \n")) << text;
        for (const std::string& line : c.machine_lines)
            EXPECT_TRUE(has(text, "PMPT LOG: " + sid + " RELEASE 1 running step(s), " + line + "\n")) << text;
        EXPECT_TRUE(has(text, "PMPT LOG: " + sid + " RELEASE Network 7 in MACHINE node-a.example\n")) << text;
    }
}
