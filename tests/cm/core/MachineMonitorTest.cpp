// The machine monitor pass in process, on registered machines with a manual clock: which
// machines go down, when their steps' job-queue daemons hear of it (the orders are taken by an
// ScheddScript standing in for the daemon), the initiator verification every second pass, and
// the timer's period in whole seconds.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cm/core/cm.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"
#include "support/ConfigFile.h"
#include "support/DaemonChild.h"
#include "support/ScheddScript.h"
#include "support/Waiting.h"
#include "support/XdrWords.h"
#include "thread/Clock.h"
#include "trans/Machine.h"
#include "trans/MachineQueue.h"

namespace {

constexpr int64_t kNow = 1800000000;  // seconds of the manual clock during a test

const char kMachines[] =
    "na: type = machine\n"
    "nb: type = machine\n"
    "nc: type = machine\n"
    "sched: type = machine\n"
    "    schedd_runs_here = TRUE\n";

const uint32_t kLive = cmMachine::SCHEDD_CONNECTED | cmMachine::STARTD_AVAILABLE;

size_t count(const std::string& all, const std::string& text) {
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) n++;
    return n;
}

class MachineMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        Clock::set(&clock);
        ASSERT_EQ(config.load(kMachines), 1);
        schedd = machine("sched");
        schedd->cm_flags |= cmMachine::SCHEDD_UP;
    }
    void TearDown() override {
        for (auto& h : hosted) {
            if (h.first->assigned_steppath.locate_value(h.first->assigned_steppath.list, h.second))
                h.first->assigned_steppath.delete_element(h.first->assigned_steppath.list);
        }
        for (cmStep* s : steps) s->rel_ref(nullptr);
        process.machine_down_candidate_list.destroy();
        for (cmMachine* m : machines) {
            for (MachineQueue* q : {m->scheddQueue(), m->startdQueue()}) {
                q->purgeAll();
                q->waitIdle(10000);
            }
            Machine::remove_machine(m);
            m->rel_ref(nullptr);
        }
        Clock::set(nullptr);
    }
    // A registered machine whose daemons' orders go nowhere (until a capture takes its queue).
    cmMachine* machine(const char* name) {
        cmMachine* m = dynamic_cast<cmMachine*>(Machine::get_machine(name));
        EXPECT_NE(m, nullptr);
        machines.push_back(m);
        for (MachineQueue* q : {m->scheddQueue(), m->startdQueue()}) {
            q->setDestination("127.0.0.1", ClusterDir::freePort());
            q->setRetryDelay(600000);
        }
        return m;
    }
    // A machine with both daemons up that last reported `age` seconds ago.
    cmMachine* live(const char* name, int age) {
        cmMachine* m = machine(name);
        m->cm_flags |= kLive;
        m->last_status_time(static_cast<int>(kNow - age));
        return m;
    }
    // A running step of the job-queue daemon on `owner` (sched by default).
    cmStep* step(const char* id, cmMachine* owner = nullptr) {
        cmStep* s = makeStep(id, nullptr, Step::RUNNING);
        s->schedd_machine = owner ? owner : schedd;
        s->schedd_machine->get_ref(nullptr);
        steps.push_back(s);
        return s;
    }
    // The step runs on the machine: it is in the machine's assigned-step tree.
    void host(cmMachine* m, cmStep* s) {
        ASSERT_EQ(m->assigned_steppath.locate_value(m->assigned_steppath.list, s), nullptr);
        ASSERT_TRUE(m->assigned_steppath.insert_element(m->assigned_steppath.list, s));
        hosted.emplace_back(m, s);
    }
    std::vector<std::string> listed() {
        std::vector<std::string> out;
        UiList<cmMachine>::cursor_t c = nullptr;
        for (cmMachine* m = process.machine_down_candidate_list.next(c); m; m = process.machine_down_candidate_list.next(c))
            out.push_back(m->name().c_str());
        return out;
    }
    // One pass with the log of it.
    std::string pass(int interval = 60) {
        ScopedCapture log(D_ALWAYS | D_FULLDEBUG | D_LOCK);
        process.monitor_machines(interval);
        return log->all();
    }

    ManualClock clock{kNow * 1000};
    ConfigFile config;
    cm process;
    cmMachine* schedd = nullptr;
    std::vector<cmMachine*> machines;
    std::vector<cmStep*> steps;
    std::vector<std::pair<cmMachine*, cmStep*>> hosted;
};

bool has(const std::string& all, const std::string& text) { return all.find(text) != std::string::npos; }

}  // namespace

// A machine is stale only when its last report is more than one interval old; a pass that finds
// nothing stale with an empty list never asks for "Update Queues".
TEST_F(MachineMonitorTest, MachineGoesDownOnlyWhenItsReportIsMoreThanOneIntervalOld) {
    struct Case {
        int age;
        bool down;
    } cases[] = {{0, false}, {60, false}, {61, true}, {600, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.age);
        cmMachine* m = live(("n" + std::to_string(c.age)).c_str(), c.age);
        ASSERT_EQ(config.load(std::string(kMachines) + m->name().c_str() + ": type = machine\n"), 1);
        std::string log = pass(60);
        EXPECT_TRUE(has(log, "DEBUG cm_machine " + std::string(m->name().c_str()) + " current time - time_stamp " +
                                 std::to_string(c.age) + ", update 60 \n"))
            << log;
        EXPECT_EQ(has(log, "cm_machine " + std::string(m->name().c_str()) + " down\n"), c.down) << log;
        EXPECT_EQ((m->cm_flags & kLive) == 0, c.down);
        EXPECT_EQ(has(log, "Update Queues lock requested for monitor_machines"), c.down) << log;
        // It ran nothing: it is no candidate.
        EXPECT_TRUE(listed().empty());
        m->cm_flags &= ~kLive;
    }
}

// The timer passes its period in whole seconds: 59999 ms is a 59 s pass, in which a machine that
// reported 60 s before goes down.
TEST_F(MachineMonitorTest, PeriodOf59999MsRunsA59SecondPass) {
    cmMachine* na = live("na", 0);
    na->last_status_time(static_cast<int>(kNow - 1));
    ScopedCapture log(D_ALWAYS | D_FULLDEBUG | D_COMMAND);
    process.MonitorMachines.update_interval(59999);
    ASSERT_TRUE(advance_and_settle(clock, 59999));
    ASSERT_TRUE(eventually([&] { return has(log->all(), "MonitorMachines::IntervalAction: Exiting\n"); }))
        << log->all();
    process.MonitorMachines.update_interval(0);
    process.MonitorMachines.wait_till_inactive();
    EXPECT_TRUE(has(log->all(), "Entering Monitor Machines interval - 59 secs \n")) << log->all();
    EXPECT_TRUE(has(log->all(), "DEBUG cm_machine na current time - time_stamp 60, update 59 \n")) << log->all();
    EXPECT_TRUE(has(log->all(), "cm_machine na down\n"));
}

// A silent machine that ran steps with its execution daemon up is marked down and listed at the
// first pass; at the next, each of its steps' job-queue daemons gets one MachineDown naming
// every machine of the step reported in that pass, and the machines leave the list.
TEST_F(MachineMonitorTest, StepOfTwoSilentMachinesGetsOneMachineDownNamingBothAtTheNextPass) {
    cmMachine* na = live("na", 61);
    cmMachine* nb = live("nb", 200);
    cmStep* s = step("sched.1.0");
    host(na, s);
    host(nb, s);
    ScheddScript orders(schedd->scheddQueue());

    std::string first = pass();
    for (const char* n : {"na", "nb"}) {
        EXPECT_TRUE(has(first, std::string("cm_machine ") + n + " added to machine-down-candidate list\n")) << first;
        EXPECT_TRUE(has(first, std::string("cm_machine ") + n + " down\n"));
        EXPECT_TRUE(has(first, std::string("cm_machine ") + n + " is to be added to machine_down_list, found 0\n"));
    }
    EXPECT_FALSE(has(first, "Queued command MachineMayBeDown"));
    EXPECT_EQ(listed(), (std::vector<std::string>{"na", "nb"}));
    EXPECT_EQ(s->down_machines.size(), 0);

    std::string second = pass();
    EXPECT_TRUE(has(second, "cm_machine na down count is now 1\n")) << second;
    EXPECT_TRUE(has(second, "cm_machine nb down count is now 1\n"));
    EXPECT_EQ(count(second, "cm_step sched.1.0 added to to_be_added_steps, mode 3\n"), 2u);
    EXPECT_EQ(count(second, "Queued command MachineMayBeDown for step sched.1.0 to sched\n"), 1u);
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(s->down_machines.size(), 0);
    for (cmMachine* m : {na, nb}) EXPECT_TRUE(m->cm_flags & cmMachine::VERIFY_JOBS_NEEDED);

    std::vector<ScheddScript::Order> got = orders.ordersWhenIdle(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].command, 2);
    EXPECT_EQ(got[0].body, Words().strEl("sched.1.0").i(GN_ARRAY).i(GN_STRING).i(2).i(5).str("na").str("nb").w);

    // Reported once: the next pass has nothing to do.
    std::string third = pass();
    EXPECT_FALSE(has(third, "Update Queues lock requested")) << third;
}

// A listed machine whose execution daemon reported up again leaves the list unreported.
TEST_F(MachineMonitorTest, MachineThatReportsUpBeforeTheNextPassLeavesTheListWithoutAnOrder) {
    cmMachine* na = live("na", 61);
    host(na, step("sched.1.0"));
    pass();
    ASSERT_EQ(listed(), std::vector<std::string>{"na"});
    // Its report, as the execution daemon's update applies it.
    na->cm_flags |= cmMachine::STARTD_AVAILABLE;
    na->monitor_misses = 0;
    na->last_status_time(static_cast<int>(kNow));
    std::string log = pass();
    EXPECT_TRUE(listed().empty());
    EXPECT_FALSE(has(log, "down count")) << log;
    EXPECT_FALSE(has(log, "Queued command MachineMayBeDown")) << log;
    EXPECT_EQ(na->monitor_misses, 0);
    EXPECT_EQ(schedd->scheddQueue()->pending(), 0);
}

// A machine whose execution daemon never reported but that has assigned steps is logged at every
// pass; its down count starts at 0, so it is reported at the first pass that finds it listed.
// One without assigned steps is left alone.
TEST_F(MachineMonitorTest, NeverReportingMachineWithStepsIsReportedAtTheSecondPass) {
    cmMachine* na = machine("na");
    cmMachine* nb = machine("nb");
    host(na, step("sched.4.0"));
    ScheddScript orders(schedd->scheddQueue());

    std::string first = pass();
    EXPECT_TRUE(has(first, "cm_machine na is never up, but jobs are running in that machine\n")) << first;
    EXPECT_TRUE(has(first, "cm_machine na added tomachine-down-candidate list because there is nostartd update\n"));
    EXPECT_FALSE(has(first, "cm_machine na down\n"));
    EXPECT_FALSE(has(first, "cm_machine nb"));
    EXPECT_EQ(listed(), std::vector<std::string>{"na"});

    std::string second = pass();
    EXPECT_TRUE(has(second, "cm_machine na is never up, but jobs are running in that machine\n")) << second;
    EXPECT_TRUE(has(second, "cm_machine na down count is now 1\n"));
    EXPECT_EQ(count(second, "Queued command MachineMayBeDown for step sched.4.0 to sched\n"), 1u);
    // Still silent with its steps: a candidate again, listed once.
    EXPECT_EQ(listed(), std::vector<std::string>{"na"});
    EXPECT_FALSE(has(second, "cm_machine nb"));
    EXPECT_EQ(nb->cm_flags & kLive, 0u);

    std::vector<ScheddScript::Order> got = orders.ordersWhenIdle(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, Words().strEl("sched.4.0").i(GN_ARRAY).i(GN_STRING).i(1).i(5).str("na").w);
}

// A step whose job-queue daemon is down gets no order; its names are dropped, and its machine is
// not asked to verify its jobs on return.
TEST_F(MachineMonitorTest, StepOfADownJobQueueDaemonGetsNoOrder) {
    cmMachine* other = machine("nc");  // its job-queue daemon is down
    cmMachine* na = live("na", 61);
    cmStep* s = step("nc.1.0", other);
    host(na, s);
    pass();
    std::string log = pass();
    EXPECT_TRUE(has(log, "cm_step nc.1.0 added to to_be_added_steps, mode 3\n")) << log;
    EXPECT_FALSE(has(log, "Queued command MachineMayBeDown")) << log;
    EXPECT_EQ(s->down_machines.size(), 0);
    EXPECT_TRUE(listed().empty());
    EXPECT_FALSE(na->cm_flags & cmMachine::VERIFY_JOBS_NEEDED);
    EXPECT_EQ(other->scheddQueue()->pending(), 0);
}

// A machine no longer in the configuration is not scanned, but its listed steps are reported.
TEST_F(MachineMonitorTest, MachineRemovedFromTheConfigurationIsStillReportedWhenListed) {
    cmMachine* na = live("na", 61);
    cmMachine* nb = live("nb", 61);
    host(na, step("sched.2.0"));
    ScheddScript orders(schedd->scheddQueue());
    pass();
    ASSERT_EQ(listed(), std::vector<std::string>{"na"});
    ASSERT_EQ(config.load("sched: type = machine\n    schedd_runs_here = TRUE\n"), 1);
    nb->cm_flags |= kLive;  // silent, but out of the configuration

    std::string log = pass();
    EXPECT_FALSE(has(log, "cm_machine nb")) << log;
    EXPECT_TRUE(nb->cm_flags & cmMachine::STARTD_AVAILABLE);
    EXPECT_TRUE(has(log, "cm_machine na down count is now 1\n")) << log;
    EXPECT_TRUE(listed().empty());
    ASSERT_EQ(orders.ordersWhenIdle(1).size(), 1u);
}

// A candidate already listed is not listed twice. A listed machine stays listed while its down
// count is below 0 (no pass sets one: the count starts at 0 and a report sets it to 0).
TEST_F(MachineMonitorTest, CandidateAlreadyListedIsNotAddedTwice) {
    cmMachine* na = live("na", 61);
    host(na, step("sched.3.0"));
    process.machine_down_candidate_list.insert_last(na);
    na->monitor_misses = -2;
    std::string log = pass();
    EXPECT_TRUE(has(log, "cm_machine na down count is now -1\n")) << log;
    EXPECT_TRUE(has(log, "cm_machine na added to machine-down-candidate list\n"));
    EXPECT_TRUE(has(log, "cm_machine na is to be added to machine_down_list, found 1\n"));
    EXPECT_EQ(listed(), std::vector<std::string>{"na"});
    EXPECT_FALSE(has(log, "Queued command MachineMayBeDown"));
}

// Initiators unaccounted for: the next pass marks the verification pending, the one after sends
// VerifyJobs and clears the mark, and so on; none of these passes takes "Update Queues".
TEST_F(MachineMonitorTest, UnaccountedInitiatorsGetVerifyJobsEverySecondPass) {
    cmMachine* na = live("na", 0);
    na->cm_flags |= cmMachine::INITIATORS_UNACCOUNTED;
    ScheddScript orders(na->startdQueue());
    const char verify[] = "Queueing VerifyJobsOutboundTransaction to Startd na\n";
    const bool sent[] = {false, true, false, true};
    std::string all;
    for (bool expect : sent) {
        std::string log = pass();
        all += log;
        EXPECT_EQ(has(log, verify), expect) << log;
        EXPECT_EQ((na->cm_flags & cmMachine::INITIATORS_STILL_UNACCOUNTED) != 0, !expect);
    }
    EXPECT_FALSE(has(all, "Update Queues lock requested")) << all;
    EXPECT_EQ(orders.commandsWhenIdle(2), (std::vector<int>{50, 50}));
    // Accounted for again (the initiator check clears both marks): nothing more.
    na->cm_flags &= ~(cmMachine::INITIATORS_UNACCOUNTED | cmMachine::INITIATORS_STILL_UNACCOUNTED);
    EXPECT_FALSE(has(pass(), verify));
}

// The process object's destruction waits for a pass under way (held up here on a machine's lock)
// before its trees and queues go.
TEST(MachineMonitorTeardown, DestroyingTheProcessObjectWaitsForARunningPass) {
    ConfigFile config;
    ASSERT_EQ(config.load(kMachines), 1);
    auto process = std::make_unique<cm>();
    cmMachine* na = dynamic_cast<cmMachine*>(Machine::get_machine("na"));
    ASSERT_NE(na, nullptr);
    ScopedCapture log(D_COMMAND | D_LOCK);
    na->contextSemaphore().p();
    process->MonitorMachines.wakeup();
    ASSERT_TRUE(eventually([&] { return has(log->all(), "Requested shared lock for cm_machine for machine na"); }));
    std::atomic<bool> gone{false};
    std::thread destroy([&] {
        process.reset();
        gone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(gone.load());
    na->contextSemaphore().v();
    destroy.join();
    EXPECT_TRUE(gone.load());
    EXPECT_TRUE(has(log->all(), "MonitorMachines::IntervalAction: Exiting\n"));
    Machine::remove_machine(na);
    na->rel_ref(nullptr);
}
