// The job-state reports in the central manager's own process: each report runs through the
// driver the command table holds for its id, on a memory stream from the job-queue machine
// (connected and up, as its reset leaves it), so that what it answers, logs and buffers can be
// read; the pending work then runs the effects. Orders the effects send reach a scripted
// job-queue daemon on loopback.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cm/protocol/JobStateReports.h"
#include "cm/core/NegotiatorCommands.h"
#include "cm/sched/Scheduler.h"
#include "cm/model/UserRec.h"
#include "support/CapturePrinter.h"
#include "support/DaemonIdentity.h"
#include "support/ScheddPeerSteps.h"
#include "support/Waiting.h"
#include "support/XdrWords.h"
#include "thread/Clock.h"
#include "trans/CommandTable.h"
#include "util/cstr.h"

namespace {

constexpr int kWaitMs = 20000;
constexpr int32_t kDispatch = 1700000100;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The words of the records a memory stream encoded, without their record marks.
std::vector<uint32_t> answerWords(const GnStream& s) {
    std::vector<uint32_t> words;
    const std::vector<char>& o = s.output();
    size_t at = 0;
    while (at + 4 <= o.size()) {
        uint32_t mark;
        std::memcpy(&mark, o.data() + at, 4);
        size_t len = ntohl(mark) & 0x7fffffffu;
        at += 4;
        for (size_t k = 0; k + 4 <= len && at + k + 4 <= o.size(); k += 4) {
            uint32_t v;
            std::memcpy(&v, o.data() + at + k, 4);
            words.push_back(ntohl(v));
        }
        at += len;
    }
    return words;
}

// Where the state-change line of the step from `from` to `to` is in `text`, npos when absent.
size_t stateLine(const std::string& text, const std::string& id, const char* from, const char* to) {
    const std::string head = "GN: Step " + id + ": state change ";
    const std::string tail = std::string("->") + from + "(cur)->" + to + "(new)\n";
    for (size_t p = text.find(head); p != std::string::npos; p = text.find(head, p + 1)) {
        size_t end = text.find('\n', p);
        if (end == std::string::npos) break;
        std::string line = text.substr(p, end + 1 - p);
        if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0) return p;
    }
    return std::string::npos;
}

class JobStateReportsTest : public ScheddPeerSteps {
protected:
    JobStateReportsTest() : ScheddPeerSteps({4}) {}

    void SetUp() override {
        ScheddPeerSteps::SetUp();
        // Reports are buffered; the test runs the pending work itself.
        process.Max_CM_cycle_delay = 10;
        registerNegotiatorCommands(table);
        node = machine("node1.example");
    }

    void TearDown() override {
        drain();
        ScheddPeerSteps::TearDown();
    }

    struct Answer {
        bool answered = false;
        std::vector<uint32_t> words;
    };
    // Runs the report with that id from the machine (the job-queue machine by default), as a
    // peer of that version authenticated as `user` (null: a daemon), on a memory stream holding
    // the body.
    Answer report(int id, const Words& body, cmMachine* from = nullptr, int version = 203, const char* user = nullptr) {
        if (!from) from = schedd;
        std::unique_ptr<GnStream> s = decodingStream(body.w);
        s->setCommandWord(static_cast<uint32_t>(id));
        s->setPeerRouteFlag(static_cast<uint32_t>(id));
        s->setRemoteVersion(version);
        setDaemonIdentity(*s);
        if (user) s->setIdentity(string(user), false, string(user));
        CommandTable::Driver d = table.driver(id);
        EXPECT_NE(d, nullptr) << id;
        if (d) d(*s, from, nullptr);
        Answer a;
        a.words = answerWords(*s);
        a.answered = !a.words.empty();
        return a;
    }
    // The buffered reports, in the order the pending work runs them.
    std::vector<std::pair<cmStep*, int>> buffered() {
        std::vector<std::pair<cmStep*, int>> out;
        gn_lock_read(process.pending_status_update_lock, "JobStateReportsTest", "pending_status_update_lock");
        for (int i = 0; i < process.pending_status_steps_fastpath.size(); i++)
            out.emplace_back(process.pending_status_steps_fastpath[i], process.pending_status_commands_fastpath[i]);
        for (int i = 0; i < process.pending_status_steps.size(); i++)
            out.emplace_back(process.pending_status_steps[i], process.pending_status_commands[i]);
        gn_lock_release(process.pending_status_update_lock, "JobStateReportsTest", "pending_status_update_lock");
        return out;
    }
    void drain() { process.processPendingWork(); }

    // A one-step job whose step is placed on the node and dispatched at kDispatch: Pending.
    cmStep* dispatched(const std::string& number, int32_t when = kDispatch) {
        cmJob* j = job((std::string(kSchedd) + "." + number).c_str());
        cmStep* s = add(j, "0");
        placeOn(s, node);
        change(s, [&] {
            s->changeState(Step::PENDING);
            s->dispatched(when);
        });
        return s;
    }
    cmStep* running(const std::string& number) {
        cmStep* s = dispatched(number);
        moveTo(s, Step::RUNNING);
        return s;
    }
    static std::string id(cmStep* s) { return s->id().c_str(); }
    static Words idBody(cmStep* s) { return Words().str(s->id().c_str()); }
    static Words timed(cmStep* s, int32_t t = kDispatch) { return Words().str(s->id().c_str()).i(t); }

    CommandTable table{GN_MAX_COMMAND + 1};
    cmMachine* node = nullptr;
};

}  // namespace

// One step through its life: JobStarting and JobStarted buffered together run in that order
// (Pending to Starting to Running), JobCompleted takes the code the report carried; a
// JobCompleted whose record ends before the code gives 1000. Each report is answered 1 and
// announced as it arrives.
TEST_F(JobStateReportsTest, ReportsMoveAStepFromPendingToCompletedInArrivalOrder) {
    ScopedCapture log(D_ALWAYS | D_FULLDEBUG | D_COMMAND);
    cmStep* s = dispatched("1");
    const std::string sid = id(s);
    EXPECT_EQ(report(114, idBody(s)).words, std::vector<uint32_t>{1});
    EXPECT_EQ(report(9, timed(s)).words, std::vector<uint32_t>{1});
    EXPECT_EQ(buffered(), (std::vector<std::pair<cmStep*, int>>{{s, 114}, {s, 9}}));
    EXPECT_EQ(s->state_code, Step::PENDING);  // reception changes no state
    EXPECT_EQ(s->schedd_state, Step::RUNNING);
    EXPECT_TRUE(process.dispatch_event.isPosted());
    std::string text = log->all();
    EXPECT_TRUE(has(text, "@@@ RemoteStartingJob stepid " + sid + "\n"));
    EXPECT_TRUE(has(text, "Got JobStarted command for " + sid + " errorCode 1 \n"));
    EXPECT_TRUE(has(text, "GN: Step " + sid + ": Starting from Schedd\n"));
    EXPECT_TRUE(has(text, "GN: Step " + sid + ": Running from Schedd\n"));

    drain();
    EXPECT_TRUE(buffered().empty());
    EXPECT_EQ(s->state_code, Step::RUNNING);
    text = log->all();
    size_t starting = stateLine(text, sid, "Pending", "Starting");
    size_t runs = stateLine(text, sid, "Starting", "Running");
    ASSERT_NE(starting, std::string::npos) << text;
    ASSERT_NE(runs, std::string::npos) << text;
    EXPECT_LT(starting, runs);

    EXPECT_EQ(report(10, timed(s).i(0x200)).words, std::vector<uint32_t>{1});
    EXPECT_TRUE(has(log->all(), "@@@ JobCompleted stepid " + sid + "\n"));
    drain();
    EXPECT_EQ(s->state_code, Step::COMPLETED);
    EXPECT_EQ(s->Step::completion_code, 0x200);
    EXPECT_EQ(s->completion_code, 0);
    EXPECT_EQ(s->dispatch_time, 0);
    EXPECT_TRUE((stateLine(log->all(), sid, "Running", "Completed") != std::string::npos));

    cmStep* other = running("2");
    EXPECT_EQ(report(10, timed(other)).words, std::vector<uint32_t>{1});
    EXPECT_TRUE(has(log->all(), "Cannot receive JobCompleted completion code for step " + id(other) + "\n"));
    drain();
    EXPECT_EQ(other->state_code, Step::COMPLETED);
    EXPECT_EQ(other->Step::completion_code, 1000);
}

// The effects check the state again: JobStarting for a Running step, JobCompleted for an Idle
// step and JobStarted for a step that became Running after its reception are refused with
// their lines and change nothing.
TEST_F(JobStateReportsTest, EffectsRefuseStepsInStatesTheyDoNotTake) {
    ScopedCapture log(D_ALWAYS);
    cmStep* r = running("1");
    cmStep* idle = add(job("schedd.example.2"), "0");
    cmStep* p = dispatched("3");
    report(114, idBody(r));
    report(10, timed(idle, 0).i(0));
    report(9, timed(p));
    moveTo(p, Step::RUNNING);
    ASSERT_EQ(buffered().size(), 3u);
    drain();
    std::string text = log->all();
    EXPECT_TRUE(has(text, "Step " + id(r) + " not found in pending or resume pending state by JobStarting command.\n"));
    EXPECT_TRUE(has(text, "Step " + id(idle) +
                              " found neither pending, starting, running, preempted, preempt pending, resume "
                              "pending, nor remove pending by JobCompleted command.\n"));
    EXPECT_TRUE(has(text, "Step " + id(p) + " not found in pending queue by JobStarted command.\n"));
    EXPECT_EQ(r->state_code, Step::RUNNING);
    EXPECT_EQ(idle->state_code, Step::IDLE);
    EXPECT_EQ(p->state_code, Step::RUNNING);
}

// A body that cannot be read gets no answer and buffers nothing.
TEST_F(JobStateReportsTest, BodiesThatCannotBeReadAreNotAnsweredAndBufferNothing) {
    cmStep* s = running("1");
    const std::string sid = id(s);
    struct Case {
        int id;
        Words body;
        std::string logged;
    } cases[] = {
        {114, Words(), "Cannot receive stepid for JobStarting command\n"},
        {9, Words(), "Cannot receive stepid for JobStarted command\n"},
        {99, Words(), "Got JobResumed command for \n"},
        {98, Words(), "Cannot receive stepid for JobPreempted command\n"},
        {9, idBody(s), "Cannot receive dispatch_time for step " + sid + " JobStarted command\n"},
        {10, idBody(s), "Cannot receive dispatch_time for step " + sid + " JobCompleted command\n"},
        {8, idBody(s), "Cannot receive dispatch_time for step " + sid + " JobRemoved command\n"},
        {11, timed(s), "Cannot receive rejecting machine name for JobRejected command for step " + sid + "\n"},
        {12, timed(s), "Cannot receive hold_and_vacate flag for JobVacated command\n"},
        {177, idBody(s), "Cannot receive dispatch_time for step " + sid + " JobVacated command\n"},
        {12, Words().i(400), "Cannot receive stepid for JobVacated command\n"},
    };
    int refs = s->display_ref();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        SCOPED_TRACE(c.logged);
        ScopedCapture log(D_ALWAYS);
        Answer a = report(c.id, c.body);
        EXPECT_FALSE(a.answered);
        EXPECT_TRUE(has(log->all(), c.logged)) << log->all();
        EXPECT_TRUE(buffered().empty());
        EXPECT_EQ(s->display_ref(), refs);
    }
}

// Refused after the answer: the report is answered 1, logged and dropped; the step keeps its
// reference count and its notes. Reports come only from the step's job-queue machine (by name
// or alias), relayed reports only from a central manager of the main cluster.
TEST_F(JobStateReportsTest, RefusedReportsAreAnsweredAndLeaveTheStepAsItWas) {
    configure("MULTICLUSTER = 1\nme: type = cluster\n  local = TRUE\n  allow_scale_across_jobs = TRUE\n"
              "main: type = cluster\n  central_managers = cm.main\n  main_scale_across_cluster = TRUE\n");
    cmStep* r = running("1");
    cmStep* idle = add(job("schedd.example.2"), "0");
    cmStep* undated = dispatched("3", 0);
    cmMachine* stranger = machine("stranger.example");
    const std::string rid = id(r);
    char step_date[64], other_date[64];
    NLS_Time_r(step_date, kDispatch);
    NLS_Time_r(other_date, kDispatch + 5);
    struct Case {
        const char* name;
        int id;
        Words body;
        cmMachine* from;
        std::string logged;
        cmStep* step;
        const char* user = nullptr;
    } cases[] = {
        {"unknown step", 9, Words().str("schedd.example.9.0").i(kDispatch), nullptr,
         "Step schedd.example.9.0 not found by JobStarted command.\n", nullptr},
        {"unknown step, removal", 8, Words().str("schedd.example.9.0").i(0), nullptr,
         "Step schedd.example.9.0 not found by JobRemoved command.\n", nullptr},
        {"other dispatch time", 9, timed(r, kDispatch + 5), nullptr,
         "Step " + rid + " dispatch time, " + step_date + ", differs from dispatch time in command, " + other_date +
             ".\n",
         r},
        {"step without dispatch time", 10, timed(undated, kDispatch).i(0), nullptr,
         "Step " + id(undated) + " dispatch time, UNKNOWN, differs from dispatch time in command, " + step_date + ".\n",
         undated},
        {"started when running", 9, timed(r), nullptr,
         "Step " + rid + " not found in pending queue by JobStarted command.\n", r},
        {"rejected when idle", 11, timed(idle, 0).str("node1.example"), nullptr,
         "Step " + id(idle) + " found to be not pending or running by JobRejected command.\n", idle},
        {"vacated when idle", 12, timed(idle, 0).i(1), nullptr,
         "Step " + id(idle) +
             " found neither pending, starting, running, vacate pending preempt pending, preempted, nor resume "
             "pending by JobVacated command.\n",
         idle},
        {"another daemon's step", 10, timed(r).i(0), stranger,
         "JobCompleted for step " + rid +
             " from stranger.example refused: the peer machine stranger.example is not schedd.example.\n",
         r},
        {"a plain user of the job-queue machine", 8, timed(r).i(0), schedd,
         "JobRemoved for step " + rid + " from schedd.example refused: the user plainuser is neither ", r, "plainuser"},
        {"relayed, not from the main cluster", 178, timed(r).i(0), schedd,
         "JobCompleted for step " + rid +
             " from schedd.example refused: schedd.example is not a central manager of the main cluster.\n",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedCapture log(D_ALWAYS);
        int refs = c.step ? c.step->display_ref() : 0;
        int32_t state = c.step ? c.step->state_code : 0;
        Answer a = report(c.id, c.body, c.from, 203, c.user);
        EXPECT_EQ(a.words, std::vector<uint32_t>{1});
        EXPECT_TRUE(has(log->all(), c.logged)) << log->all();
        EXPECT_FALSE(has(log->all(), "from Schedd\n"));
        EXPECT_TRUE(buffered().empty());
        if (c.step) {
            EXPECT_EQ(c.step->display_ref(), refs);
            EXPECT_EQ(c.step->schedd_state, state);
            EXPECT_EQ(c.step->hold_and_vacate, 0);
        }
    }
}

// The senders that are accepted besides the machine itself: an alias of the job-queue machine,
// and for a relayed report a central-manager host of the main cluster. A relayed report is
// buffered under its local id. JobRemoved is taken with any dispatch time.
TEST_F(JobStateReportsTest, ReportsFromTheStepsOwnDaemonOrTheMainClusterAreBuffered) {
    configure("MULTICLUSTER = 1\nme: type = cluster\n  local = TRUE\n  allow_scale_across_jobs = TRUE\n"
              "main: type = cluster\n  central_managers = cm.main\n  main_scale_across_cluster = TRUE\n");
    cmStep* r = dispatched("1");
    cmMachine* alias = machine("other-name.example");
    schedd->addAlias(string("other-name.example"));
    cmMachine* main_cm = machine("cm.main");
    EXPECT_EQ(report(9, timed(r), alias).words, std::vector<uint32_t>{1});
    EXPECT_EQ(report(178, timed(r).i(0), main_cm).words, std::vector<uint32_t>{1});
    EXPECT_EQ(report(8, timed(r, 12345), alias).words, std::vector<uint32_t>{1});
    EXPECT_EQ(buffered(), (std::vector<std::pair<cmStep*, int>>{{r, 9}, {r, 10}, {r, 8}}));
    drain();
    // Completed first, so the removal finds it ended.
    EXPECT_EQ(r->state_code, Step::COMPLETED);
}

// Hold and vacate from a peer above version 201: a Running step goes on user hold (Running,
// Idle, Hold) and its daemon is told its flags; once the user hold is released, a plain vacate
// of the same step leaves it Idle. From version 201 no hold field is read. A hold asked for a
// step already on user hold is a plain vacate.
TEST_F(JobStateReportsTest, HoldAndVacateHoldsTheStepOnceAndTellsItsDaemon) {
    ScopedCapture log(D_ALWAYS | D_FULLDEBUG);
    cmStep* s = running("1");
    const std::string sid = id(s);
    EXPECT_EQ(report(12, timed(s).i(1)).words, std::vector<uint32_t>{1});
    EXPECT_TRUE(has(log->all(), "Got JobHoldAndVacate command for " + sid + "\n"));
    EXPECT_EQ(s->hold_and_vacate, 1);
    drain();
    std::string text = log->all();
    EXPECT_TRUE(has(text, "processing hold_and_vacate for step " + sid + ".\n"));
    size_t idle = stateLine(text, sid, "Running", "Idle");
    size_t hold = stateLine(text, sid, "Idle", "Hold");
    ASSERT_NE(idle, std::string::npos) << text;
    ASSERT_NE(hold, std::string::npos) << text;
    EXPECT_LT(idle, hold);
    EXPECT_EQ(s->state_code, Step::HOLD);
    EXPECT_TRUE(s->flags & Step::USER_HOLD);
    EXPECT_NE(s->user_hold_start, 0);
    EXPECT_EQ(s->hold_and_vacate, 0);
    ASSERT_TRUE(daemon.waitFor(4, 1, kWaitMs));
    std::unique_ptr<GnStream> order = daemon.received(4)[0].bodyStream();
    string flagged;
    ASSERT_TRUE(order->route(flagged));
    EXPECT_EQ(std::string(flagged.c_str()), sid);

    // The user releases the hold; the step runs again and is vacated plainly.
    change(s, [&] {
        s->flags &= ~static_cast<uint32_t>(Step::USER_HOLD);
        leave_not_queued_queues(s);
        process.add_to_user(s);
    });
    ASSERT_EQ(s->state_code, Step::IDLE);
    UiLink<Node>* first = nullptr;
    Node::machine_cursor_t mc = nullptr;
    s->nodes().next(first)->addMachine(node, mc)->count(1);
    change(s, [&] {
        s->changeState(Step::PENDING);
        s->dispatched(kDispatch);
    });
    moveTo(s, Step::RUNNING);
    report(12, timed(s).i(0));
    drain();
    EXPECT_EQ(s->state_code, Step::IDLE);
    EXPECT_FALSE(s->flags & Step::USER_HOLD);

    // From version 201 the hold field is not read: a plain vacate.
    cmStep* old = running("2");
    EXPECT_EQ(report(12, timed(old).i(1), nullptr, 201).words, std::vector<uint32_t>{1});
    EXPECT_TRUE(has(log->all(), "Got JobVacated command for " + id(old) + "\n"));
    EXPECT_EQ(old->hold_and_vacate, 0);
    drain();
    EXPECT_EQ(old->state_code, Step::IDLE);

    // Already on user hold: noted at reception, buffered as a plain vacate.
    cmStep* held = running("3");
    held->flags |= Step::USER_HOLD;
    report(12, timed(held).i(1));
    EXPECT_TRUE(has(log->all(), "Step " + id(held) + " already on user hold\n"));
    EXPECT_EQ(held->hold_and_vacate, 0);
    drain();
    EXPECT_EQ(held->state_code, Step::HOLD);
    EXPECT_EQ(daemon.count(4), 1u);
}

// JobRemoved: a step whose removal was requested (Remove Pending) becomes Removed, then
// Canceled; a Removed step becomes Canceled where it stands; a Completed step is refused.
TEST_F(JobStateReportsTest, RemovalsEndInCanceledAndNeverUndoACompletion) {
    ScopedCapture log(D_ALWAYS | D_FULLDEBUG);
    cmStep* pending_removal = running("1");
    moveTo(pending_removal, Step::REMOVE_PENDING);
    const std::string pid = id(pending_removal);
    report(8, timed(pending_removal, 0));
    drain();
    std::string text = log->all();
    size_t removed = stateLine(text, pid, "Remove Pending", "Removed");
    size_t canceled = stateLine(text, pid, "Removed", "Canceled");
    ASSERT_NE(removed, std::string::npos) << text;
    ASSERT_NE(canceled, std::string::npos) << text;
    EXPECT_LT(removed, canceled);
    EXPECT_EQ(pending_removal->state_code, Step::CANCELED);
    EXPECT_NE(pending_removal->completion_date, 0);

    cmStep* gone = running("2");
    moveTo(gone, Step::REMOVED);
    report(8, timed(gone, 0));
    log->clear();
    drain();
    text = log->all();
    EXPECT_TRUE((stateLine(text, id(gone), "Removed", "Canceled") != std::string::npos));
    EXPECT_FALSE(has(text, "dequeue_step " + id(gone)));
    EXPECT_EQ(gone->state_code, Step::CANCELED);

    cmStep* done = running("3");
    moveTo(done, Step::COMPLETED);
    report(8, timed(done, 0));
    drain();
    EXPECT_TRUE(has(log->all(), "Step " + id(done) + " found already completed by JobRemoved command.\n"));
    EXPECT_EQ(done->state_code, Step::COMPLETED);
}

// A step starting frees an idle slot of its user: the user held back at its idle limit takes in
// its best held-back step; one more stays held back, with the mark.
TEST_F(JobStateReportsTest, StartedStepLetsItsUserAdmitHeldBackSteps) {
    configure("ann: type = user\n    max_steps_idle = 1\n");
    cmJob* j = job("schedd.example.1");
    cmStep* first = add(j, "a");
    placeOn(first, node);
    change(first, [&] {
        first->changeState(Step::PENDING);
        first->dispatched(kDispatch);
    });
    cmStep* second = add(j, "b");
    cmStep* third = add(j, "c");
    ASSERT_EQ(second->state_code, Step::NOTQUEUED);
    ASSERT_EQ(third->state_code, Step::NOTQUEUED);
    UserRec* user = first->user_rec;
    ASSERT_TRUE(user->flags & UserRec::AT_MAX_QUEUED);
    ScopedCapture log(D_LIMITS);
    report(9, timed(first));
    drain();
    EXPECT_EQ(first->state_code, Step::RUNNING);
    EXPECT_TRUE(has(log->all(), "test_maxqueued(1): user ann (1): 1 queued (-1 max), 0 dependent, 0 idle, (1 max).\n"))
        << log->all();
    EXPECT_EQ(second->state_code, Step::IDLE);
    EXPECT_EQ(third->state_code, Step::NOTQUEUED);
    EXPECT_TRUE(user->flags & UserRec::AT_MAX_QUEUED);
}

// The inactive queue: with a remove-completed interval of 2 s a completed one-step job is
// terminated and leaves "jobpath" once 2 s have passed on the process clock since its step
// completed, not before; the job then gives its step up, so that both go.
TEST_F(JobStateReportsTest, CompletedJobIsForgottenWhenItsDelayHasPassed) {
    ManualClock clock(static_cast<int64_t>(kDispatch) * 1000);
    struct InForce {
        explicit InForce(Clock* c) { Clock::set(c); }
        ~InForce() { Clock::set(nullptr); }
    } in_force(&clock);
    std::atomic<bool> gone{false};
    struct TracedStep : cmStep {
        explicit TracedStep(std::atomic<bool>& g) : gone(g) {}
        ~TracedStep() override { gone = true; }
        std::atomic<bool>& gone;
    };
    // The counts of "jobpath" and of the inactive queue, each read under its own lock (the
    // queue's timer changes them on its thread).
    auto in_jobpath = [&] {
        process.jobpath.lock.pr();
        int n = process.jobpath.count();
        process.jobpath.lock.v();
        return n;
    };
    auto in_inactive_queue = [&] {
        process.InactiveQueue.timer_lock.p();
        int n = process.InactiveQueue.count();
        process.InactiveQueue.timer_lock.v();
        return n;
    };
    cmJob* j = job("schedd.example.1");
    auto* traced = new TracedStep(gone);
    traced->id("schedd.example.1.0");
    traced->step_name = "0";
    auto* vars = new StepVars;
    vars->group_name = "grp";
    vars->class_name = "batch";
    traced->stepVars(vars);
    j->addStep(traced);
    cmStep* s = add(traced);
    placeOn(s, node);
    change(s, [&] {
        s->changeState(Step::PENDING);
        s->dispatched(kDispatch);
    });
    moveTo(s, Step::RUNNING);
    process.InactiveQueue.delay = 2;
    process.InactiveQueue.start();
    ScopedCapture log(D_ALWAYS | D_FULLDEBUG);
    report(10, timed(s).i(0));
    drain();
    ASSERT_EQ(s->state_code, Step::COMPLETED);
    EXPECT_EQ(in_inactive_queue(), 1);

    // 1.999 s on: not due, neither for the timer nor for a run of the action.
    EXPECT_TRUE(advance_and_settle(clock, 1999));
    InactiveQueue& q = process.InactiveQueue;
    q.timer_lock.p();
    q.IntervalAction();
    q.timer_lock.v();
    EXPECT_FALSE(has(log->all(), "Terminating job schedd.example.1\n"));
    EXPECT_EQ(in_jobpath(), 1);
    // 2 s on: the timer runs the action, which forgets the job and frees its step.
    EXPECT_TRUE(advance_and_settle(clock, 1));
    ASSERT_TRUE(waitUntil([&] { return gone.load(); }, kWaitMs));
    underQueues([] {});  // the run that processed the job is done with the queues
    EXPECT_EQ(in_jobpath(), 0);
    EXPECT_TRUE(has(log->all(), "Terminating job schedd.example.1\n"));
    EXPECT_TRUE((stateLine(log->all(), "schedd.example.1.0", "Completed", "Terminated") != std::string::npos));
    EXPECT_EQ(in_inactive_queue(), 0);
    process.InactiveQueue.stop();
    EXPECT_EQ(j->display_ref(), 1);  // the test's own
    all.erase(std::remove(all.begin(), all.end(), s), all.end());
}

// A step of an inactive job that "global_steppath" no longer holds is logged and keeps its
// references; the job's other steps are terminated all the same, and the job stays in
// "jobpath" while it still counts a step.
TEST_F(JobStateReportsTest, InactiveJobsStepNotFoundKeepsItsReferences) {
    cmJob* j = job("schedd.example.1");
    cmStep* kept = add(j, "0");
    cmStep* lost = add(j, "1");
    for (cmStep* s : {kept, lost}) {
        placeOn(s, node);
        moveTo(s, Step::RUNNING);
        moveTo(s, Step::COMPLETED);
    }
    ASSERT_EQ(process.InactiveQueue.count(), 1);
    lost->get_ref(nullptr);
    string key = lost->id();
    ASSERT_EQ(process.global_steppath.dequeue(&key), 1);
    int refs = lost->display_ref();
    ScopedCapture log(D_ALWAYS);
    underQueues([&] { process.InactiveQueue.process(j); });
    EXPECT_TRUE(has(log->all(),
                    "Step schedd.example.1.1 was not terminated because it was not found in steppath queue.\n"));
    EXPECT_EQ(lost->display_ref(), refs);
    EXPECT_EQ(kept->state_code, Step::TERMINATED);
    EXPECT_EQ(lost->state_code, Step::COMPLETED);
    EXPECT_EQ(process.jobpath.count(), 1);
    EXPECT_EQ(process.InactiveQueue.count(), 0);
    // Back in the tree for the fixture's own termination at the end.
    EXPECT_EQ(process.global_steppath.enqueue(lost, &key), 1);
    lost->rel_ref(nullptr);
}
