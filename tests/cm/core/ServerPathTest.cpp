#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/model/Queues.h"
#include "cm/model/RunClassRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/core/cm.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "job/GnMachine.h"
#include "log/dprintf.h"
#include "model/Element.h"
#include "thread/Thread.h"
#include "support/CapturePrinter.h"
#include "support/LogText.h"
#include "support/QueuedSteps.h"
#include "support/RoundTrip.h"
#include "support/TestScheduler.h"
#include "support/Waiting.h"
#include "util/SimpleVector.h"

namespace {

// A scheduler that counts the machine changes it is told of.
class CountingScheduler : public TestScheduler {
public:
    void inform_changes(cmMachine*) override { told++; }
    std::atomic<int> told{0};
};

// The central manager with a configuration in force whose MACHPRIO is each machine's "Prio"
// attribute, and machines built for the server path.
class ServerPath : public QueuedSteps {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        configure("MACHPRIO = Prio\n");
        process.scheduler = scheduler = new CountingScheduler;
    }
    void TearDown() override {
        // The tree's references go back before the machines are released.
        emptyServerpath();
        QueuedSteps::TearDown();
    }

    // A machine that may take work: its execution daemon available and "Idle", a starter, its
    // initiators accounted for, no START expression; MACHPRIO `prio` (none: no "Prio").
    cmMachine* eligible(const char* name, const double* prio) {
        cmMachine* m = machine(name);
        m->cm_flags = cmMachine::STARTD_AVAILABLE;
        m->set_startd_state(string("Idle"));
        m->max_starters = 1;
        if (prio) m->addAttribute(string("Prio"), Element::allocate_float(*prio));
        return m;
    }
    cmMachine* eligible(const char* name, double prio) { return eligible(name, &prio); }

    // update_serverpath under the machine's lock, as its callers call it.
    static void update(cmMachine* m) {
        m->writeLockMachine("ServerPath::update");
        m->update_serverpath();
        m->releaseMachine("ServerPath::update");
    }
    static uint32_t flags(cmMachine* m) {
        m->writeLockMachine("ServerPath::flags");
        uint32_t f = m->cm_flags;
        m->releaseMachine("ServerPath::flags");
        return f;
    }
    // The update thread has ended: the machine is in the server path (or out of it) and holds
    // only the test's reference and, when in, the tree's. The thread holds one more while it
    // runs and takes the tree's away and back during a move.
    static bool settled(cmMachine* m, bool on) {
        return waitUntil(
            [&] {
                bool in = (flags(m) & cmMachine::ON_SERVERPATH) != 0;
                return in == on && m->display_ref() == (on ? 2 : 1);
            },
            20000);
    }
    std::vector<std::string> order() {
        std::vector<std::string> names;
        BTreeManager<cmMachine, cmMachine>::PathList own(0, 5);
        gn_lock_read(process.serverpath.lock, "ServerPath::order", "serverpath");
        for (void* e = process.serverpath.path.locate_first(own); e; e = process.serverpath.path.locate_next(own))
            names.push_back(static_cast<cmMachine*>(e)->name().c_str());
        gn_lock_release(process.serverpath.lock, "ServerPath::order", "serverpath");
        return names;
    }
    static bool captured(ScopedCapture& cap, const std::string& text) {
        return cap->all().find(text) != std::string::npos;
    }

    CountingScheduler* scheduler = nullptr;
    ClassRec batch{"batch"};  // outlives the machines' run classes
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Entering and the order

TEST_F(ServerPath, MachinesStandInMachprioOrderAndOnesWithoutANumberLast) {
    const double nan = std::nan("");
    cmMachine* none = eligible("d", nullptr);
    cmMachine* nan_prio = eligible("e", &nan);
    std::vector<cmMachine*> ms = {eligible("b", 5.0), eligible("c", 7.5), eligible("a", 5.0), none, nan_prio};
    {
        ScopedCapture cap(D_ALWAYS);
        for (cmMachine* m : ms) update(m);
        for (cmMachine* m : ms) ASSERT_TRUE(settled(m, true)) << m->name().c_str();
        EXPECT_TRUE(captured(cap, "Cannot evaluate \"MACHPRIO\"for machine d"));
        EXPECT_TRUE(captured(cap, "Cannot evaluate \"MACHPRIO\"for machine e"));
    }
    EXPECT_EQ(order(), (std::vector<std::string>{"c", "a", "b", "d", "e"}));
    EXPECT_FLOAT_EQ(none->machprio, -1.0e9f);
    EXPECT_FLOAT_EQ(nan_prio->machprio, -1.0e9f);
    EXPECT_FLOAT_EQ(nan_prio->current_machprio, -1.0e9f);

    // A second evaluation of the NaN machine finds nothing changed: no thread, no stop.
    update(nan_prio);
    EXPECT_EQ(nan_prio->display_ref(), 2);
    EXPECT_EQ(flags(nan_prio) & cmMachine::SERVERPATH_CHANGE, 0u);
}

struct EntryCase {
    int interval;
    bool event;
};

class ServerPathEntry : public ServerPath, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(ServerPathEntry, EntersThroughOneThreadThatTellsTheSchedulerAndAsksForACycle) {
    process.Max_CM_cycle_delay = GetParam().interval;
    posted();
    cmMachine* m = eligible("node1", 3.0);
    RunClassRec* rc = m->get_runclass(&batch);
    rc->run_stamp = 12.0;
    rc->defer_stamp = 34;
    rc->flags = RunClassRec::RUNCLASS_RESCAN | 0x1;

    // Two calls before the thread can take "serverpath": one thread, one reference for it.
    gn_lock_write(process.serverpath.lock, "ServerPathEntry", "serverpath");
    update(m);
    update(m);
    EXPECT_EQ(m->display_ref(), 2);
    EXPECT_TRUE(flags(m) & cmMachine::SERVERPATH_CHANGE);
    gn_lock_release(process.serverpath.lock, "ServerPathEntry", "serverpath");

    ASSERT_TRUE(settled(m, true));
    EXPECT_EQ(order(), std::vector<std::string>{"node1"});
    EXPECT_FLOAT_EQ(m->machprio, 3.0f);
    EXPECT_EQ(flags(m) & cmMachine::SERVERPATH_CHANGE, 0u);
    // Told by both calls and by the entry.
    EXPECT_EQ(scheduler->told.load(), 3);
    EXPECT_EQ(rc->run_stamp, 0.0);
    EXPECT_EQ(rc->defer_stamp, 0);
    EXPECT_EQ(rc->flags, 0x1);
    EXPECT_EQ(posted(), GetParam().event);
}

INSTANTIATE_TEST_SUITE_P(Intervals, ServerPathEntry, ::testing::Values(EntryCase{5, true}, EntryCase{0, false}));

// Changes found while a cycle holds "serverpath" wait for one update thread, not a thread each,
// and all of them are applied, in the order they came, once the lock is free.
TEST_F(ServerPath, ChangesOfManyMachinesWaitForOneThreadAndAreAllApplied) {
    process.Max_CM_cycle_delay = 5;
    constexpr int kMachines = 40;
    std::vector<cmMachine*> ms;
    for (int i = 0; i < kMachines; ++i)
        ms.push_back(eligible(("node" + std::to_string(i)).c_str(), static_cast<double>(i)));
    const int before = Thread::active_thread_list.count();
    gn_lock_write(process.serverpath.lock, "ChangesOfManyMachines", "serverpath");
    {
        ScopedCapture cap(D_MACHREF);
        for (cmMachine* m : ms) update(m);
        // At most the update thread itself is new (an earlier test may have started it).
        EXPECT_LE(Thread::active_thread_list.count(), before + 1);
        gn_lock_release(process.serverpath.lock, "ChangesOfManyMachines", "serverpath");
        for (cmMachine* m : ms) ASSERT_TRUE(settled(m, true)) << m->name().c_str();
        EXPECT_TRUE(inOrder(cap->all(), {"Adding machine node0 ", "Adding machine node1 ", "Adding machine node39 "}));
    }
    std::vector<std::string> expected;
    for (int i = kMachines - 1; i >= 0; --i) expected.push_back("node" + std::to_string(i));
    EXPECT_EQ(order(), expected);
    EXPECT_EQ(scheduler->told.load(), 2 * kMachines);
}

TEST_F(ServerPath, AnUnchangedMachprioStartsNoThreadAndAChangedOneMovesTheMachine) {
    process.Max_CM_cycle_delay = 5;
    cmMachine* m = eligible("node1", 3.0);
    cmMachine* other = eligible("node2", 4.0);
    update(m);
    update(other);
    ASSERT_TRUE(settled(m, true));
    ASSERT_TRUE(settled(other, true));
    EXPECT_EQ(order(), (std::vector<std::string>{"node2", "node1"}));
    posted();

    gn_lock_write(process.serverpath.lock, "ServerPath", "serverpath");
    update(m);
    EXPECT_EQ(m->display_ref(), 2);  // no thread holds it
    gn_lock_release(process.serverpath.lock, "ServerPath", "serverpath");

    m->addAttribute(string("Prio"), Element::allocate_float(9.0));
    int told = scheduler->told.load();
    {
        ScopedCapture cap(D_MACHREF);
        update(m);
        ASSERT_TRUE(waitUntil([&] { return captured(cap, "Adding machine node1"); }, 20000));
        ASSERT_TRUE(settled(m, true));
        EXPECT_TRUE(captured(cap, "Deleting machine node1 from server list \n"));
        EXPECT_TRUE(captured(cap, "Adding machine node1 to server list with priority 9.000000\n"));
    }
    EXPECT_EQ(order(), (std::vector<std::string>{"node1", "node2"}));
    EXPECT_FLOAT_EQ(m->machprio, 9.0f);
    EXPECT_EQ(scheduler->told.load(), told);
    EXPECT_FALSE(posted());
}

TEST(CheckStateAvail, OnlyTheExactWorkingStatesAreAvailable) {
    cm process;
    cmMachine* m = makeMachine("node1");
    const std::vector<std::pair<const char*, int>> cases = {{"Idle", 1},  {"Running", 1}, {"Busy", 1},
                                                             {"Drain", 0}, {"Flush", 0},   {"Down", 0},
                                                             {"idle", 0},  {"Busy ", 0}};
    for (const auto& c : cases) {
        m->set_startd_state(string(c.first));
        EXPECT_EQ(m->check_state_avail(), c.second) << c.first;
    }
    m->rel_ref(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Leaving

TEST_F(ServerPath, ALeavingMachineHandsBackTheAssignedStepsThatHoldIt) {
    cmMachine* m = eligible("node1", 3.0);
    cmMachine* elsewhere = machine("node2");
    update(m);
    ASSERT_TRUE(settled(m, true));

    cmJob* j = job("schedd.example.1");
    cmStep* holder = step(j, "0");
    placeOn(holder, m);
    add(holder);
    cmStep* bystander = step(j, "1");
    placeOn(bystander, elsewhere);
    add(bystander);
    auto assign = [&](cmStep* s, cmMachine* on) {
        underQueues([&] {
            s->writeLock("assign", __LINE__);
            // As the assignment does: the machine's run class of the step's class exists.
            on->writeLockMachine("assign");
            on->get_runclass(s->class_rec);
            on->releaseMachine("assign");
            s->run_mach[0] = on;
            s->run_mach_count = 1;
            EXPECT_EQ(process.AssignedQueue.enqueue(s), 1);
            s->unLock("assign", __LINE__);
        });
    };
    assign(holder, m);
    assign(bystander, elsewhere);
    holder->rescan_time = 0.0;

    m->writeLockMachine("test");
    m->cm_flags &= ~cmMachine::STARTD_AVAILABLE;
    m->update_serverpath();
    m->releaseMachine("test");
    ASSERT_TRUE(settled(m, false));
    EXPECT_TRUE(order().empty());

    // The holder is Idle again without machines, out of the assigned queue, marked for rescan.
    SimpleVector<Context*> left(0, 5);
    process.AssignedQueue.scan(&insert_context, &left, nullptr);
    EXPECT_EQ(left.size(), 1);
    for (int i = 0; i < left.size(); i++) {
        EXPECT_EQ(left[i], bystander);
        left[i]->rel_ref(nullptr);
    }
    EXPECT_EQ(holder->state_code, Step::IDLE);
    EXPECT_EQ(holder->run_mach_count, 0);
    EXPECT_GT(holder->rescan_time, 0.0);
    EXPECT_EQ(inTree(process.globalwaitpath), (std::vector<cmStep*>{holder, bystander}));
    EXPECT_EQ(bystander->run_mach_count, 1);
}

// The update thread keeps the machine alive when every other holder lets it go while the thread
// waits for "serverpath": the leave then gives back the tree's reference and the thread's own
// frees it at the end.
TEST_F(ServerPath, TheUpdateThreadHoldsTheMachineUntilItEnds) {
    cmMachine* m = makeMachine("gone");
    m->cm_flags = cmMachine::STARTD_AVAILABLE;
    m->set_startd_state(string("Idle"));
    m->max_starters = 1;
    m->addAttribute(string("Prio"), Element::allocate_float(1.0));
    update(m);
    ASSERT_TRUE(settled(m, true));
    int index = m->machineIndex();

    gn_lock_write(process.serverpath.lock, "TheUpdateThreadHoldsTheMachine", "serverpath");
    m->writeLockMachine("test");
    m->set_startd_state(string("Down"));
    m->update_serverpath();
    m->releaseMachine("test");
    m->rel_ref(nullptr);  // the tree's and the thread's references are left
    gn_lock_release(process.serverpath.lock, "TheUpdateThreadHoldsTheMachine", "serverpath");

    EXPECT_TRUE(waitUntil(
        [&] {
            process.machine_number_lock.p();
            bool freed = process.machine_by_number[index] == nullptr;
            process.machine_number_lock.v();
            return freed;
        },
        20000));
    EXPECT_TRUE(order().empty());
}

// ---------------------------------------------------------------------------------------------
// The job-queue daemon's reports

namespace {

struct ReportCase {
    const char* name;
    bool fenced;
    int reported;
    bool up_before;
    bool up_after;
    int state_after;
    bool reset;  // a send-all exchange began
    const char* line;
};

class ScheddReport : public QueuedSteps, public ::testing::WithParamInterface<ReportCase> {};

}  // namespace

TEST_P(ScheddReport, TurnsAChangedStateIntoTheDaemonsComingUpOrGoingDown) {
    const ReportCase& c = GetParam();
    schedd->setLastKnownVersion(89);
    schedd->fenced(c.fenced ? 1 : 0);
    schedd->schedd_state(c.up_before ? SCHEDD_AVAIL : SCHEDD_DOWN);
    schedd->cm_flags = c.up_before ? cmMachine::SCHEDD_UP : 0;
    schedd->last_status_time(5);

    GnMachine report;
    report.setName(string(kSchedd));
    report.schedd_state(c.reported);
    auto in = decodingStream(encodeRecord(report));
    ScopedCapture cap(D_ALWAYS | D_LOCK);
    EXPECT_NE(schedd->scheddInfo(*in), 0);

    EXPECT_EQ((schedd->cm_flags & cmMachine::SCHEDD_UP) != 0, c.up_after);
    EXPECT_EQ(schedd->schedd_state(), c.state_after);
    EXPECT_EQ((schedd->cm_flags & cmMachine::SEND_ALL_ACTIVE) != 0, c.reset);
    EXPECT_EQ((schedd->cm_flags & cmMachine::SCHEDD_CONNECTED) != 0, !c.fenced);
    EXPECT_EQ(schedd->last_status_time() != 5, !c.fenced);
    if (c.line) {
        EXPECT_NE(cap->all().find(c.line), std::string::npos) << c.line;
    }
    // A change is made under "Update Queues", taken after the machine's lock was given up.
    std::string log = cap->all();
    size_t queues = log.find(" LOCK: Update Queues lock was acquired for ScheddInfoCommand::do_command");
    bool changed = c.up_before != c.up_after;
    EXPECT_EQ(queues != std::string::npos, changed);
    if (changed) {
        EXPECT_LT(log.find(" LOCK: Released lock for gnmachine for machine schedd.example"), queues);
        EXPECT_LT(queues, log.find(c.line));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Reports, ScheddReport,
    ::testing::Values(
        ReportCase{"UpComesUp", false, SCHEDD_AVAIL, false, true, SCHEDD_AVAIL, true, "Schedd on machine schedd.example is up"},
        ReportCase{"UpStaysUp", false, SCHEDD_AVAIL, true, true, SCHEDD_AVAIL, false, nullptr},
        ReportCase{"DownGoesDown", false, SCHEDD_DRAINED, true, false, SCHEDD_DOWN, false,
                   "Schedd on machine schedd.example is down"},
        ReportCase{"DownStaysDown", false, SCHEDD_DRAINED, false, false, SCHEDD_DRAINED, false, nullptr},
        ReportCase{"FencedUp", true, SCHEDD_AVAIL, false, false, SCHEDD_DOWN, false,
                   "SCHEDD update for \"schedd.example\" discarded. Schedd has been fenced."},
        ReportCase{"FencedDown", true, SCHEDD_DRAINED, true, true, SCHEDD_AVAIL, false,
                   "SCHEDD update for \"schedd.example\" discarded. Schedd has been fenced."}),
    [](const ::testing::TestParamInfo<ReportCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------------
// The daemon going down, the machine going down, the verification

namespace {

class ScheddOutage : public ServerPath {
protected:
    // schedd_down as its callers run it: under "Update Queues" and the machine's lock.
    void scheddDown(cmMachine* m) {
        underQueues([&] {
            m->writeLockMachine("ScheddOutage");
            m->schedd_down();
            m->releaseMachine("ScheddOutage");
        });
    }
    static bool down(cmStep* s) { return (s->flags & Step::SCHEDD_DOWN) != 0; }
};

}  // namespace

TEST_F(ScheddOutage, AnUndecodableScheddReportChangesNothing) {
    schedd->schedd_state(SCHEDD_DOWN);
    schedd->cm_flags = 0;
    schedd->last_status_time(5);
    std::vector<char> bytes = {0, 0, 0, 9, 1, 2, 3};
    auto in = decodingStream(bytes);
    ScopedCapture cap(D_ALWAYS);
    EXPECT_EQ(schedd->scheddInfo(*in), 0);
    EXPECT_NE(cap->all().find("Cannot receive machine from schedd"), std::string::npos);
    EXPECT_EQ(schedd->cm_flags, 0u);
    EXPECT_EQ(schedd->schedd_state(), SCHEDD_DOWN);
    EXPECT_EQ(schedd->last_status_time(), 5);
}

TEST_F(ScheddOutage, MovesTheWaitingStepsAndLeavesTheRunningOnesInPlace) {
    cmJob* j = job("schedd.example.1");
    cmStep* idle = add(j, "0");
    cmStep* running = add(j, "1");
    placeOn(running, machine("node1"));
    moveTo(running, Step::RUNNING);
    schedd->cm_flags |= cmMachine::SCHEDD_UP;
    schedd->schedd_state(SCHEDD_AVAIL);
    ASSERT_EQ(inTree(process.globalwaitpath), std::vector<cmStep*>{idle});

    ScopedCapture cap(D_ALWAYS | D_FULLDEBUG);
    scheddDown(schedd);
    std::string log = cap->all();
    EXPECT_NE(log.find("Schedd on machine schedd.example is down"), std::string::npos);
    EXPECT_NE(log.find("Moving step schedd.example.1.0 because schedd is down."), std::string::npos);
    EXPECT_NE(log.find("Schedd is down for step schedd.example.1.1, but no need to requeue step."), std::string::npos);
    EXPECT_TRUE(down(idle));
    EXPECT_TRUE(down(running));
    EXPECT_FALSE(schedd->cm_flags & cmMachine::SCHEDD_UP);
    EXPECT_EQ(schedd->schedd_state(), SCHEDD_DOWN);
    // The waiting step is out of the wait queue; the running one still runs.
    EXPECT_TRUE(inTree(process.globalwaitpath).empty());
    EXPECT_EQ(running->state_code, Step::RUNNING);

    // Already down: no line for the daemon, the steps are walked again.
    cap->clear();
    scheddDown(schedd);
    EXPECT_EQ(cap->all().find("Schedd on machine schedd.example is down"), std::string::npos);
    EXPECT_NE(cap->all().find("no need to requeue step"), std::string::npos);
}

// The walk gives the index up while it moves a step; when the step it would visit next leaves
// the index meanwhile, the walk goes on with the steps after it.
TEST_F(ScheddOutage, AStepThatLeavesTheIndexDuringTheWalkDoesNotEndIt) {
    cmJob* j = job("schedd.example.1");
    std::vector<cmStep*> s;
    for (const char* n : {"0", "1", "2", "3"}) s.push_back(add(j, n));
    schedd->cm_flags |= cmMachine::SCHEDD_UP;

    ScopedCapture cap(D_FULLDEBUG);
    // The move of the first step waits for the wait queue, whose lock the test holds.
    process.globalwaitpath.lock.p();
    std::thread walk([&] { scheddDown(schedd); });
    bool moving = waitUntil([&] { return cap->all().find("Moving step schedd.example.1.0") != std::string::npos; },
                            20000);
    if (moving) {
        EXPECT_EQ(schedd->schedd_steppath.dequeue(s[1]), 1);
    }
    process.globalwaitpath.lock.v();
    walk.join();
    ASSERT_TRUE(moving);

    EXPECT_TRUE(down(s[0]));
    EXPECT_FALSE(down(s[1]));
    EXPECT_TRUE(down(s[2]));
    EXPECT_TRUE(down(s[3]));
    EXPECT_NE(cap->all().find("Moving step schedd.example.1.3 because schedd is down."), std::string::npos);
    EXPECT_EQ(inTree(process.globalwaitpath), std::vector<cmStep*>{s[1]});
    EXPECT_EQ(schedd->schedd_steppath.enqueue(s[1], s[1]), 1);
}

TEST_F(ScheddOutage, MachineDownTakesTheExecutionDaemonOutOnlyWhenItWasAvailable) {
    cmMachine* m = eligible("node1", 1.0);
    update(m);
    ASSERT_TRUE(settled(m, true));
    m->cm_flags |= cmMachine::SCHEDD_CONNECTED | cmMachine::SCHEDD_UP;
    m->schedd_state(SCHEDD_AVAIL);

    ScopedCapture cap(D_ALWAYS);
    m->last_status_time(5);
    underQueues([&] {
        m->writeLockMachine("test");
        m->machine_down();
        m->releaseMachine("test");
    });
    ASSERT_TRUE(settled(m, false));
    EXPECT_TRUE(order().empty());
    EXPECT_EQ(m->cm_flags & (cmMachine::STARTD_AVAILABLE | cmMachine::SCHEDD_CONNECTED | cmMachine::SCHEDD_UP |
                             cmMachine::ON_SERVERPATH),
              0u);
    EXPECT_STREQ(m->startd_state().c_str(), "Down");
    EXPECT_EQ(m->schedd_state(), SCHEDD_DOWN);
    EXPECT_NE(m->last_status_time(), 5);
    std::string log = cap->all();
    EXPECT_NE(log.find("Schedd on node1 no longer available."), std::string::npos);
    EXPECT_NE(log.find("Startd on machine node1 is down"), std::string::npos);
    EXPECT_NE(log.find("Schedd on machine node1 is down"), std::string::npos);

    // Without an available execution daemon only the job-queue part and the time change.
    cap->clear();
    m->set_startd_state(string("Drain"));
    m->cm_flags = cmMachine::SCHEDD_CONNECTED;
    m->schedd_state(SCHEDD_AVAIL);
    m->last_status_time(5);
    underQueues([&] {
        m->writeLockMachine("test");
        m->machine_down();
        m->releaseMachine("test");
    });
    EXPECT_EQ(m->cm_flags, 0u);
    EXPECT_STREQ(m->startd_state().c_str(), "Drain");
    EXPECT_EQ(m->schedd_state(), SCHEDD_DOWN);
    EXPECT_NE(m->last_status_time(), 5);
    EXPECT_EQ(cap->all().find("server path"), std::string::npos);
    EXPECT_EQ(cap->all().find("Startd on machine"), std::string::npos);
}

TEST_F(ScheddOutage, VerificationTerminatesExactlyTheStepsStillMarked) {
    cmJob* j = job("schedd.example.1");
    cmStep* gone = add(j, "0");
    cmStep* confirmed = add(j, "1");
    cmStep* also_gone = add(j, "2");
    for (cmStep* s : {gone, also_gone}) s->cm_flags |= cmStep::VERIFY;
    schedd->cm_flags |= cmMachine::SEND_ALL_ACTIVE | cmMachine::SCHEDD_UP;

    ScopedCapture cap(D_ALWAYS);
    underQueues([&] { schedd->verify_steps(); });
    EXPECT_EQ(gone->state_code, Step::TERMINATED);
    EXPECT_EQ(also_gone->state_code, Step::TERMINATED);
    EXPECT_EQ(gone->previous_state, Step::IDLE);
    EXPECT_EQ(confirmed->state_code, Step::IDLE);
    EXPECT_NE(cap->all().find("GN: Step schedd.example.1.0: state change Idle(old)->Idle(cur)->Terminated(new)"),
              std::string::npos)
        << cap->all();
    EXPECT_FALSE(schedd->cm_flags & cmMachine::SEND_ALL_ACTIVE);
    EXPECT_TRUE(schedd->cm_flags & cmMachine::SCHEDD_UP);
    EXPECT_EQ(inTree(process.globalwaitpath), std::vector<cmStep*>{confirmed});
}

// A job whose steps the verification all terminates leaves "jobpath" and goes with its steps:
// its list gives the steps up, so that each step's reference on the job ends with the step.
// The test holds one reference on the job and on each step, outside the fixture's care.
TEST_F(ScheddOutage, VerificationOfAJobWithoutStepsLeftFreesTheJobAndItsSteps) {
    cmJob* j = makeJob("schedd.example.2");
    j->scheddHost = kSchedd;
    string key = j->id();
    ASSERT_EQ(process.jobpath.enqueue(j, &key), 1);
    std::vector<cmStep*> held;
    for (const char* name : {"0", "1"}) {
        cmStep* s = step(j, name);
        s->get_ref(nullptr);
        ASSERT_TRUE(initializeStep(process, s));
        underQueues([&] { process.add_step_queue(s); });
        s->cm_flags |= cmStep::VERIFY;
        held.push_back(s);
    }
    // "jobpath", the test and the two steps hold the job.
    EXPECT_EQ(j->display_ref(), 4);
    schedd->cm_flags |= cmMachine::SEND_ALL_ACTIVE | cmMachine::SCHEDD_UP;

    ScopedCapture cap(D_ALWAYS | D_FULLDEBUG);
    underQueues([&] { schedd->verify_steps(); });
    EXPECT_NE(cap->all().find("Job schedd.example.2 terminated"), std::string::npos) << cap->all();
    EXPECT_EQ(j->steps().size(), 0);
    for (cmStep* s : held) {
        EXPECT_EQ(s->state_code, Step::TERMINATED);
        EXPECT_EQ(s->job(), nullptr);
        EXPECT_EQ(s->display_ref(), 1);  // the test's only
    }
    key = j->id();
    EXPECT_EQ(process.jobpath.find(&key), nullptr);
    EXPECT_EQ(j->display_ref(), 3);  // the test and the two steps
    // The steps go with the test's references, and give the job back.
    for (cmStep* s : held) EXPECT_EQ(s->rel_ref(nullptr), 0);
    EXPECT_EQ(j->rel_ref(nullptr), 0);
}

// Steps of the job that the verification leaves are kept, and so is the job with all its steps.
TEST_F(ScheddOutage, VerificationOfAJobWithStepsLeftKeepsItsList) {
    cmJob* j = job("schedd.example.3");
    cmStep* gone = add(j, "0");
    add(j, "1");
    gone->cm_flags |= cmStep::VERIFY;
    schedd->cm_flags |= cmMachine::SEND_ALL_ACTIVE | cmMachine::SCHEDD_UP;
    underQueues([&] { schedd->verify_steps(); });
    EXPECT_EQ(gone->state_code, Step::TERMINATED);
    EXPECT_EQ(gone->job(), j);
    EXPECT_EQ(j->steps().size(), 2);
}
