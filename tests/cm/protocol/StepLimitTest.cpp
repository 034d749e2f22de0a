// Wall-clock limits in the central manager: the limit orders that the wall-clock queues send
// when a step's time has come, the order's exchange with the execution daemon (played by a
// ScriptedPeer on loopback), and the execution daemon's limit notices, served by the command
// table's driver in this process.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/model/Queues.h"
#include "cm/protocol/StepLimitInboundTransaction.h"
#include "cm/protocol/StepLimitOutboundTransaction.h"
#include "cm/core/cm.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/CapturePrinter.h"
#include "support/DriverExchange.h"
#include "support/QueuedSteps.h"
#include "support/ScriptedPeer.h"
#include "support/SuiteMunge.h"
#include "support/Waiting.h"
#include "thread/Clock.h"
#include "trans/CommandDriver.h"
#include "trans/MachineQueue.h"
#include "trans/TransSettings.h"

namespace {

// The same instant as kStart, in milliseconds: 1700000000000 / 1000 = 1700000000. The clock is set
// in milliseconds while the steps' limit times are in seconds, so the two constants have to change
// together.
constexpr int64_t kStartMs = 1700000000000LL;
constexpr int32_t kStart = 1700000000;
constexpr int kWaitMs = 20000;

// A central manager whose steps run on machines whose execution daemon is a ScriptedPeer
// answering StepLimit with 1. The process clock stands at kStart.
class StepLimits : public QueuedSteps {
protected:
    // Runs before the first fixture object is built, which matters because the member
    // munge_in_force asks munge for its socket while the fixture is constructed.
    static void SetUpTestSuite() { munge.start(); }
    static void TearDownTestSuite() { munge.stop(); }
    void SetUp() override {
        QueuedSteps::SetUp();
        Clock::set(&clock);
        // A failed ASSERT here leaves SetUp at once; the test body is then skipped, but TearDown
        // still runs.
        ASSERT_TRUE(startd.start()) << startd.error();
        startd.answer(90, ScriptedPeer::Answer::integer(1));
    }
    void TearDown() override {
        // Pending orders are dropped and the sending queues come to rest while the scripted peer
        // is still there; it is stopped further down.
        for (cmMachine* m : machines) {
            m->startdQueue()->purgeAll();
            m->startdQueue()->waitIdle(kWaitMs);
        }
        // Takes every step off both queues, whichever the test used, so that a test that ended
        // early at a failed ASSERT leaves no step queued. The first machine was assigned directly
        // by runningOn and is cleared the same way before the base class tears down.
        for (cmStep* s : all) {
            process.WallClockHardQueue.dequeue(s);
            process.WallClockSoftQueue.dequeue(s);
            s->first_machine = nullptr;
        }
        startd.stop();
        // The clock is a member of the fixture, so the process has to let go of it before the
        // fixture is destroyed.
        Clock::set(nullptr);
        QueuedSteps::TearDown();
    }

    // A queued step whose first machine is `on` (none for null), whose execution daemon is the
    // scripted one.
    cmStep* runningOn(const char* name, cmMachine* on) {
        cmStep* s = add(theJob(), name);
        s->first_machine = on;
        return s;
    }
    cmMachine* executor(const char* name) {
        // Needs the scripted peer to be listening already, because its port is read here; SetUp
        // starts it. The short retry delay lets a second attempt arrive well within kWaitMs.
        cmMachine* m = machine(name);
        m->startdQueue()->setDestination("127.0.0.1", startd.port());
        m->startdQueue()->setRetryDelay(10);
        return m;
    }
    // One run of a queue's timer action, as the timer thread makes it.
    static void fire(TimeDelayQueue& q) {
        // The action runs in the calling thread, so the step and the queue can be checked as soon
        // as this returns. The order itself travels through the machine's own queue, which is why
        // tests follow up with waitFor and settle.
        q.timer_lock.p();
        q.IntervalAction();
        q.timer_lock.v();
    }
    static bool queued(TimeDelayQueue& q, cmStep* s) {
        SimpleVector<Context*> held(0, 5);
        q.scan(&insert_context, &held, nullptr);
        bool found = false;
        // Does not stop at a match: rel_ref has to be called for every context that the scan
        // collected, not just for those up to the one sought.
        for (int i = 0; i < held.size(); i++) {
            found = found || held[i] == s;
            held[i]->rel_ref(nullptr);
        }
        return found;
    }
    // The StepLimit orders the execution daemon received: step identifier and kind.
    std::vector<std::pair<std::string, int>> orders() {
        std::vector<std::pair<std::string, int>> out;
        for (const ScriptedPeer::Request& r : startd.received(90)) {
            std::unique_ptr<GnStream> b = r.bodyStream();
            string id;
            // Starts at -1 so that a kind that could not be read is not taken for 2 or 3. The
            // identifier is decoded first, as it comes first in the body.
            int kind = -1;
            EXPECT_TRUE(b->route(id) && b->route(kind));
            out.emplace_back(id.c_str(), kind);
        }
        return out;
    }
    // The peer counts an order once it has received it, when the central manager may still be
    // reading the answer. Tests therefore call this after waitFor, before they look at the log
    // lines of the exchange, and before they check that nothing was sent.
    void settle() {
        for (cmMachine* m : machines) EXPECT_TRUE(m->startdQueue()->waitIdle(kWaitMs));
    }
    static bool has(ScopedCapture& cap, const std::string& text) { return cap->all().find(text) != std::string::npos; }

    // Shared by all tests of the suite, unlike the members below, which are built anew for each
    // test.
    inline static SuiteMunge munge;
    MungeInForce munge_in_force{munge.socket()};
    ManualClock clock{kStartMs};
    ScriptedPeer startd;
    // The job of the test's steps, made with its first step: a job without steps would stay in
    // "jobpath".
    cmJob* theJob() {
        // Later steps of a test join the same job, so the names "0" and "1" give
        // schedd.example.1.0 and schedd.example.1.1.
        if (!j) j = job("schedd.example.1");
        return j;
    }
    cmJob* j = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The wall-clock queues

TEST_F(StepLimits, ADueLimitSendsItsOrderToTheFirstMachineAndAsksForNoCycle) {
    process.Max_CM_cycle_delay = 60;
    struct Case {
        const char* name;
        bool soft;
        const char* limit_line;
        const char* removed_line;
        const char* sent_line;
        const char* kind_text;
        int kind;
    };
    const Case cases[] = {
        {"0", false, "Step schedd.example.1.0 exceeded the hard wallclock limit\n",
         "WallClockHardQueue::process: Step schedd.example.1.0 removed from the queue\n",
         "WallClockHardQueue::process: Sent StepLimitOutboundTransaction for step schedd.example.1.0 to Startd on "
         "machine n0\n",
         "Hard Wall Clock", 2},
        {"1", true, "Step schedd.example.1.1 has reached soft wallclock limit\n",
         "WallClockSoftQueue::process: Step schedd.example.1.1 removed from the queue\n",
         "WallClockSoftQueue::process: Sent StepLimitOutboundTransaction for step schedd.example.1.1 to Startd on "
         "machine n0\n",
         "Soft Wall Clock", 3},
    };
    cmMachine* n0 = executor("n0");
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The queues are of different classes, so both arms are cast to their common base to give
        // the conditional one type.
        TimeDelayQueue& q = c.soft ? static_cast<TimeDelayQueue&>(process.WallClockSoftQueue)
                                   : static_cast<TimeDelayQueue&>(process.WallClockHardQueue);
        cmStep* s = runningOn(c.name, n0);
        (c.soft ? s->soft_limit_end_time : s->expected_end_time) = kStart + 3;
        ASSERT_EQ(q.enqueue(s), 1);
        // Called for its effect, with the result dropped, so that the check of posted() at the end
        // of the case judges the queue's action and not the preparation.
        posted();
        ScopedCapture cap(D_ALWAYS | D_FULLDEBUG | D_PROTOCOL | D_SCHED);
        // The limit lies at kStart + 3. After 2 seconds the action must leave the step alone; one
        // second later the clock equals the limit exactly, and that already counts as reached.
        clock.advance(2000);
        fire(q);
        EXPECT_FALSE(has(cap, c.limit_line));
        EXPECT_TRUE(queued(q, s));
        clock.advance(1000);
        fire(q);
        EXPECT_TRUE(has(cap, c.limit_line));
        EXPECT_TRUE(has(cap, c.removed_line));
        EXPECT_TRUE(has(cap, c.sent_line));
        EXPECT_FALSE(queued(q, s));
        EXPECT_EQ(s->soft_limit_reached, c.soft ? 1 : 0);
        EXPECT_EQ(s->state_code, Step::IDLE);  // the state is not the queue's business
        // The peer's count runs on over both cases, so the total to wait for is 1 for the hard
        // limit and 2 for the soft one.
        ASSERT_TRUE(startd.waitFor(90, ++sent, kWaitMs));
        settle();
        EXPECT_EQ(orders().back(), (std::pair<std::string, int>{s->id().c_str(), c.kind}));
        EXPECT_TRUE(has(cap, std::string("Sent STEP_LIMIT (90) for ") + c.kind_text + " limit for step " +
                                 s->id().c_str() + " to n0\n"));
        EXPECT_FALSE(has(cap, "Cannot send STEP_LIMIT") || has(cap, "Error receiving STEP_LIMIT"));
        EXPECT_FALSE(has(cap, "requests NEGOTIATOR CYCLE"));
        EXPECT_FALSE(posted());
        // Puts the clock back for the next case. If it stayed at kStart + 3, the soft step would
        // be at kStart + 5 after its first advance and its limit would already have passed when
        // the test expects it still queued.
        clock.set_ms(kStartMs);
    }
}

TEST_F(StepLimits, AScaleAcrossStepGetsNoOrderFromTheMainCluster) {
    configure("SCALE_ACROSS_SCHEDULING = TRUE\nMULTICLUSTER = 1\nmain: type = cluster\n  local = TRUE\n"
              "  main_scale_across_cluster = TRUE\neast: type = cluster\n");
    cmMachine* n0 = executor("n0");
    cmStep* s = runningOn("0", n0);
    s->stepVars()->flags |= StepVars::SCALE_ACROSS;
    // Both limits equal the clock's present time, so one run of each action finds them due without
    // advancing the clock.
    s->expected_end_time = kStart;
    s->soft_limit_end_time = kStart;
    ASSERT_EQ(process.WallClockHardQueue.enqueue(s), 1);
    ASSERT_EQ(process.WallClockSoftQueue.enqueue(s), 1);
    {
        ScopedCapture cap(D_ALWAYS | D_FULLDEBUG);
        fire(process.WallClockHardQueue);
        fire(process.WallClockSoftQueue);
        EXPECT_TRUE(has(cap, "Step schedd.example.1.0 exceeded the hard wallclock limit\n"));
        EXPECT_TRUE(has(cap, "WallClockSoftQueue::process: Step schedd.example.1.0 removed from the queue\n"));
        // Just the order is withheld: the limit is still logged, the step still leaves the queue
        // and the soft limit is still marked.
        EXPECT_FALSE(has(cap, "Sent StepLimitOutboundTransaction"));
    }
    EXPECT_FALSE(queued(process.WallClockHardQueue, s));
    EXPECT_EQ(s->soft_limit_reached, 1);
    settle();
    EXPECT_EQ(startd.count(90), 0u);

    // A local cluster of the same setup sends it.
    GnMCluster* own = GnConfig::this_cluster->getMCluster();
    ASSERT_NE(own, nullptr);
    // Takes away the main role and keeps the cluster in the scale-across setup. The step stays
    // marked SCALE_ACROSS, so the cluster's role alone decides the different outcome below.
    own->flags = (own->flags & ~GnMCluster::MAIN) | GnMCluster::SCALE_ACROSS;
    own->rel_ref(nullptr);
    // The step can be queued again because the earlier run removed it, and its hard limit is still
    // kStart, so it is due at once.
    ASSERT_EQ(process.WallClockHardQueue.enqueue(s), 1);
    fire(process.WallClockHardQueue);
    ASSERT_TRUE(startd.waitFor(90, 1, kWaitMs));
    settle();
    // Comparing the whole list, not just its last entry, also shows that the two runs as main
    // cluster sent nothing late.
    EXPECT_EQ(orders(), (std::vector<std::pair<std::string, int>>{{s->id().c_str(), 2}}));
}

// ---------------------------------------------------------------------------------------------
// The order's exchange

TEST_F(StepLimits, AnOrderWithoutAnswerIsRetriedAndAFailedSendIsNamed) {
    cmMachine* n0 = executor("n0");
    ScopedCapture cap(D_ALWAYS | D_PROTOCOL);
    // No answer: the attempt fails on the reply and the queue sends the order again.
    startd.answer(90, ScriptedPeer::Answer::none());
    // A single order is queued, so the second one that the peer receives can only be a repeat of
    // it.
    StepLimitOutboundTransaction::queueTo(n0, StepLimitOutboundTransaction::HARD, string("schedd.example.1.0"));
    ASSERT_TRUE(startd.waitFor(90, 2, kWaitMs));
    EXPECT_TRUE(waitUntil([&] { return has(cap, "Error receiving STEP_LIMIT ack from n0\n"); }, kWaitMs));
    // If 0 counted as a failure, the order would go on being repeated and settle would not find
    // the queue idle.
    startd.answer(90, ScriptedPeer::Answer::integer(0));  // the value is not looked at
    settle();
    std::string log = cap->all();
    size_t sent = log.find("Sent STEP_LIMIT (90) for Hard Wall Clock limit for step schedd.example.1.0 to n0\n");
    ASSERT_NE(sent, std::string::npos);
    // The line's presence was established by the wait above; this checks just the order, with the
    // sending logged before the missing answer.
    EXPECT_LT(sent, log.find("Error receiving STEP_LIMIT ack from n0\n"));
    EXPECT_FALSE(has(cap, "Cannot send STEP_LIMIT"));

    // A connection that is gone when the body goes out.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // With the other end closed, writing to the remaining socket fails, which makes do_command
    // fail on the body before it gets to the reply.
    close(fds[1]);
    GnStream cut(new GnSocket(fds[0]), 1000);
    StepLimitOutboundTransaction* order = new StepLimitOutboundTransaction(3, string("schedd.example.1.1"));
    // The order is run by hand and not queued, so the test keeps its own reference to read the
    // status afterwards and gives it up at the end.
    order->get_ref(nullptr);
    order->stream = &cut;
    // The first half logged "Error receiving STEP_LIMIT", which would otherwise make the last
    // check on the capture fail.
    cap->clear();
    order->do_command();
    // The stream is a local of this test, so the order must not keep pointing to it.
    order->stream = nullptr;
    EXPECT_EQ(order->status, 0);
    // Logged before the body is written, so it appears even though the sending fails. The machine
    // name is empty because the order was built directly and not through queueTo.
    EXPECT_TRUE(has(cap, "Sent STEP_LIMIT (90) for Soft Wall Clock limit for step schedd.example.1.1 to \n"));
    EXPECT_TRUE(has(cap, "Cannot send STEP_LIMIT data to \n"));
    EXPECT_FALSE(has(cap, "Error receiving STEP_LIMIT"));
    EXPECT_EQ(order->reInit(1), 1);  // sent again
    order->rel_ref(nullptr);
}

// ---------------------------------------------------------------------------------------------
// The execution daemon's notices

TEST_F(StepLimits, ANoticeIsTakenOnlyFromTheMachineThatRunsTheStep) {
    cmMachine* n0 = executor("n0");
    n0->addAlias(string("n0-alias"));
    // Has the scripted peer as its destination too, so an order wrongly sent to the refused sender
    // would also be counted at the end.
    cmMachine* other = executor("other");
    // A separate machine record whose name is an alias of n0. No destination is set for it here,
    // so the order that follows its notice reaches the peer by way of n0, the machine of the step.
    cmMachine* alias = machine("n0-alias");
    cmStep* none = runningOn("9", nullptr);
    struct Case {
        const char* name;  // the step's name in the job; empty: no such step
        int kind;
        cmMachine* from;
        int answer;
        int order;  // the kind of the order made, 0 for none
        bool mark;
        const char* logged;
    };
    // Notice kinds 3 and 7 both stand for the soft limit and lead to an order of kind 3 and the
    // mark on the step; kind 2 leads to an order of kind 2 and no mark. The answer is 1 where an
    // order is made and 0 where the notice is refused or the step is unknown.
    const Case cases[] = {
        {"0", 7, n0, 1, 3, true, "Step schedd.example.1.0 exceeded the Soft Wall Clock limit\n"},
        {"1", 2, n0, 1, 2, false, "Step schedd.example.1.1 exceeded the Hard Wall Clock limit\n"},
        {"2", 3, alias, 1, 3, true, "Step schedd.example.1.2 exceeded the Soft Wall Clock limit\n"},
        {"3", 2, other, 0, 0, false,
         "StepLimit: step schedd.example.1.3 runs on n0; the notice from other is "
         "refused: the peer machine other is not n0.\n"},
        {"9", 2, n0, 0, 0, false,
         "StepLimit: step schedd.example.1.9 has no assigned machine; the notice from n0 "
         "is refused.\n"},
        {"", 2, n0, 0, 0, false, "Step schedd.example.1.77 not found by StepLimit command.\n"},
    };
    size_t made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cmStep* s = nullptr;
        // Name "9" picks the step without a machine, made before the loop. An empty name leaves s
        // null, and the identifier ending in 77 belongs to no step of the job.
        if (*c.name == '9') s = none;
        else if (*c.name) s = runningOn(c.name, n0);
        std::string id = s ? s->id().c_str() : "schedd.example.1.77";
        ScopedCapture cap(D_ALWAYS | D_COMMAND | D_FULLDEBUG);
        DriverExchange r = DriverExchange::run(CommandDriver<StepLimitInboundTransaction>::run, c.from,
                                               [&](GnStream& out) {
                                                   string sid(id.c_str());
                                                   int kind = c.kind;
                                                   return out.route(sid) && out.route(kind);
                                               });
        ASSERT_TRUE(r.sent);
        // A refused notice is still answered, with 0; silence is kept for a notice that cannot be
        // read.
        EXPECT_TRUE(r.answered);
        EXPECT_EQ(r.answer, (std::vector<uint32_t>{static_cast<uint32_t>(c.answer)}));
        EXPECT_TRUE(has(cap, "@@@ StepLimit step " + id + "\n"));
        EXPECT_TRUE(has(cap, c.logged)) << cap->all();
        if (s) {
            EXPECT_EQ(s->soft_limit_reached, c.mark ? 1 : 0);
        }
        if (c.order) {
            ASSERT_TRUE(startd.waitFor(90, ++made, kWaitMs));
            settle();
            EXPECT_EQ(orders().back(), (std::pair<std::string, int>{id, c.order}));
        }
    }
    settle();
    // The first three cases raise made to 3, so an equal count shows that the three others sent
    // nothing.
    EXPECT_EQ(startd.count(90), made);
}

TEST_F(StepLimits, ANoticeThatCannotBeReadIsNotAnswered) {
    cmMachine* n0 = executor("n0");
    cmStep* s = runningOn("0", n0);
    struct Case {
        const char* name;
        bool with_id;
        const char* logged;
    } cases[] = {
        {"empty body", false, "StepLimit: Cannot read Step id. errno = "},
        {"identifier only", true, "StepLimit: Cannot read limit_type. errno = "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedCapture cap(D_ALWAYS);
        DriverExchange r = DriverExchange::run(CommandDriver<StepLimitInboundTransaction>::run, n0, [&](GnStream& out) {
            string id = s->id();
            // Without the identifier nothing is written and success is returned, so the body goes
            // out empty; with it, the body ends where the kind should follow.
            return !c.with_id || out.route(id);
        });
        EXPECT_FALSE(r.answered);
        EXPECT_TRUE(has(cap, c.logged)) << cap->all();
    }
    // The unread notice must have no effect on the step either: no order leaves and the soft limit
    // stays unmarked.
    settle();
    EXPECT_EQ(startd.count(90), 0u);
    EXPECT_EQ(s->soft_limit_reached, 0);
}
