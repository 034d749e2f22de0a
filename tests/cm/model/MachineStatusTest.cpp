/*
 * Drives one cmMachine through heartbeats, availability checks, load changes and daemon resets,
 * and checks the flags, return codes, log text and queued commands that result. The fixture
 * installs a fresh cluster record in GnConfig::this_cluster, where the MACHPRIO tests put their
 * expression, and puts the earlier one back afterwards. Heartbeats and versioned resets run from
 * tables of cases; the other tests set flags or expressions by hand and then call the operation.
 * ScopedCapture collects what is logged while it is in scope, and ScheddScript stands at the far
 * end of the machine's queue so that the order of commands can be compared.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "cm/core/cm.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "config/Expr.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "log/dprintf.h"
#include "model/Element.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/CapturePrinter.h"
#include "support/ScheddScript.h"
#include "support/TempDir.h"
#include "trans/MachineQueue.h"
#include "trans/PeerIdentity.h"

namespace {

// The process object and the local cluster record the machine operations read.
struct MachineStatusTest : ::testing::Test {
    void SetUp() override {
        cluster = new GnCluster();
        // The pointer is global, so the earlier value is kept for TearDown; without that, later
        // tests would read a deleted record.
        saved = GnConfig::this_cluster;
        GnConfig::this_cluster = cluster;
        machine = new cmMachine();
        machine->setName(string("node1"));
    }
    void TearDown() override {
        // The machine goes while its cluster record is still installed, and the global pointer is
        // restored before the record is deleted, so it never points at freed memory.
        delete machine;
        GnConfig::this_cluster = saved;
        delete cluster;
    }
    // Looks for a substring in everything captured, so a case may give just part of a line.
    static bool captured(ScopedCapture& cap, const std::string& text) {
        return cap->all().find(text) != std::string::npos;
    }
    // As a member it is constructed before SetUp and destroyed after TearDown, so it outlives the
    // machine.
    cm process;
    GnCluster* cluster = nullptr;
    GnCluster* saved = nullptr;
    cmMachine* machine = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The execution daemon's heartbeat

struct HeartbeatCase {
    // In the table 1 makes the machine available, 2 makes it unavailable and 0 leaves the flag as
    // it was.
    int heartbeat;
    bool available_before;
    int adapter_changed;
    // 0 means nothing to do, 2 that the availability changed, 1 that a reset is needed. For
    // example, heartbeat 1 on an unavailable machine gives 2, but 1 once an adapter change is
    // pending too.
    int result;
    bool available_after;
    const char* line;  // a line that must be written; null: none of the HB lines
};

class EvalMachineStatus : public MachineStatusTest, public ::testing::WithParamInterface<HeartbeatCase> {};

TEST_P(EvalMachineStatus, TurnsTheHeartbeatIntoTheAvailableFlag) {
    const HeartbeatCase& c = GetParam();
    // Other bits of the word are left as they were.
    machine->cm_flags = cmMachine::SCHEDD_UP | cmMachine::SEND_ALL_ACTIVE |
                        (c.available_before ? cmMachine::STARTD_AVAILABLE : 0);
    machine->setMachineHeartbeatStatusValue(static_cast<HeartbeatStatus_t>(c.heartbeat));
    machine->adapterStateChanged(c.adapter_changed);
    // Capturing starts after the setup calls, so their output cannot satisfy or spoil the checks
    // on the log.
    ScopedCapture cap(0x2020000 | D_ALWAYS);
    EXPECT_EQ(machine->evalMachineStatus(), c.result);
    EXPECT_EQ((machine->cm_flags & cmMachine::STARTD_AVAILABLE) != 0, c.available_after);
    EXPECT_EQ(machine->cm_flags & ~cmMachine::STARTD_AVAILABLE, cmMachine::SCHEDD_UP | cmMachine::SEND_ALL_ACTIVE);
    // The evaluation uses up the pending adapter change: even the cases that set it to 1 read 0
    // here, so one change does not ask for a reset again and again.
    EXPECT_EQ(machine->adapterStateChanged(), 0);
    if (c.line) {
        EXPECT_TRUE(captured(cap, c.line)) << c.line;
    } else {
        EXPECT_FALSE(captured(cap, "HB: StateChangeType_t"));
    }
}

// The row with heartbeat 0 starts from an available machine because that is the telling case: an
// unknown heartbeat handled like 2 would clear the flag and return 2.
INSTANTIATE_TEST_SUITE_P(
    Heartbeats, EvalMachineStatus,
    ::testing::Values(
        HeartbeatCase{1, false, 0, 2, true, "startd machine status is set from \"Down\" to \"Idle\""},
        HeartbeatCase{1, true, 0, 0, true, nullptr},
        HeartbeatCase{2, true, 0, 2, false, "startd machine status is set from \"Down\" to \"Down\""},
        HeartbeatCase{2, false, 0, 0, false, nullptr},
        HeartbeatCase{0, true, 0, 0, true, "machineHeartbeatStatusValue was HB_UNKNOWN"},
        // A pending adapter change asks for a reset even when the availability changed.
        HeartbeatCase{1, false, 1, 1, true, "Adapter state changed. Reset of machine node1 needed."},
        HeartbeatCase{2, false, 1, 1, false, "Adapter state changed. Reset of machine node1 needed."}));

// ---------------------------------------------------------------------------------------------
// Offering the machine to steps

TEST_F(MachineStatusTest, ServerAvailabilityNeedsStartersAccountedInitiatorsAndStart) {
    machine->max_starters = 2;
    EXPECT_EQ(machine->check_server_avail(), 0);  // initiators not accounted for after a restart
    // The hold bit is already set on a new machine, and clearing it is all that turns the answer
    // from 0 to 1.
    machine->cm_flags &= ~cmMachine::INITIATOR_HOLD;
    EXPECT_EQ(machine->check_server_avail(), 1);  // no START: the machine starts steps
    // The expression is assigned as text and governs the very next call; no reload is needed in
    // between.
    machine->start_expr_text = "1 == 2";
    EXPECT_EQ(machine->check_server_avail(), 0);
    // A name that cannot be resolved counts as a START that does not hold, and it is logged,
    // unlike a plain false.
    machine->start_expr_text = "NoSuchName > 2";
    {
        ScopedCapture cap(D_ALWAYS);
        EXPECT_EQ(machine->check_server_avail(), 0);
        EXPECT_TRUE(captured(cap, "Machine node1 - start expression cannot be evaluated"));
    }
    machine->start_expr_text = "2 > 1";
    EXPECT_EQ(machine->check_server_avail(), 1);
    // START still holds here, so the 0 comes from the starter count alone.
    machine->max_starters = 0;
    EXPECT_EQ(machine->check_server_avail(), 0);
}

// ---------------------------------------------------------------------------------------------
// The load model

TEST_F(MachineStatusTest, LoadModelAddsStartedTasksUntilTheNextReport) {
    process.loadavg_increment = 0.5;
    string error;
    cluster->machprio = scan("MACHPRIO = LoadAvg * 10", error);
    ASSERT_NE(cluster->machprio, nullptr) << error.c_str();
    machine->set_load_average(1.0);

    machine->adjust_loadavg(2);
    // Two tasks at 0.5 each on a reported load of 1.0 give 2.0, and MACHPRIO multiplies that by
    // 10.
    EXPECT_FLOAT_EQ(machine->loadavg, 2.0f);
    // Counts calls, not tasks: one call for two tasks gives 1.
    EXPECT_EQ(machine->loadavg_adjustments, 1);
    EXPECT_FLOAT_EQ(machine->machprio, 20.0f);  // evaluated with the modelled load
    EXPECT_FLOAT_EQ(machine->current_machprio, 20.0f);
    EXPECT_DOUBLE_EQ(machine->get_load_average(), 1.0);  // the report is put back

    // Before the next report the model builds on itself, not on the report.
    machine->adjust_loadavg(1);
    // 2.0 + 1 * 0.5 = 2.5. Starting from the report again would give 1.5 and a priority of 15,
    // losing the two tasks started earlier.
    EXPECT_FLOAT_EQ(machine->loadavg, 2.5f);
    EXPECT_FLOAT_EQ(machine->machprio, 25.0f);
    EXPECT_DOUBLE_EQ(machine->get_load_average(), 1.0);
}

TEST_F(MachineStatusTest, MachprioThatCannotBeEvaluatedOrdersTheMachineLast) {
    string error;
    cluster->machprio = scan("MACHPRIO = NoSuchName + 1", error);
    ScopedCapture cap(D_ALWAYS);
    machine->adjust_loadavg(1);
    // Both priorities take the same low fallback, so neither keeps a value from an earlier
    // evaluation.
    EXPECT_FLOAT_EQ(machine->machprio, -1.0e9f);
    EXPECT_FLOAT_EQ(machine->current_machprio, -1.0e9f);
    EXPECT_TRUE(captured(cap, "Cannot evaluate \"MACHPRIO\" for machine node1"));
}

// A MACHPRIO that is not a number would make the machine's two priorities unequal to themselves.
TEST_F(MachineStatusTest, MachprioThatIsNotANumberCountsAsOneThatCannotBeEvaluated) {
    string error;
    cluster->machprio = scan("MACHPRIO = Prio", error);
    ASSERT_NE(cluster->machprio, nullptr) << error.c_str();
    // Here the name resolves and evaluation yields a value, so the fallback depends on a check of
    // the result itself.
    machine->addAttribute(string("Prio"), Element::allocate_float(std::nan("")));
    ScopedCapture cap(D_ALWAYS);
    machine->adjust_loadavg(1);
    EXPECT_FLOAT_EQ(machine->machprio, -1.0e9f);
    EXPECT_FLOAT_EQ(machine->current_machprio, -1.0e9f);
    EXPECT_TRUE(captured(cap, "Cannot evaluate \"MACHPRIO\" for machine node1"));
}

// ---------------------------------------------------------------------------------------------
// The job-queue daemon's reset

struct ResetCase {
    // The version is the daemon's; the command is the one that asks for the reset. The relayed
    // form 180 is answered with 181 and 182 where 22 leads to 25 and 118.
    int version, command;
    std::vector<int> queued;
    bool backlevel_line;
};

class ScheddReset : public MachineStatusTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ScheddReset, QueuesItsOrdersInTheOrderTheDaemonVersionNeeds) {
    const ResetCase& c = GetParam();
    machine->setLastKnownVersion(c.version);
    ScheddScript daemon(machine->scheddQueue());
    daemon.setVersion(c.version);
    ScopedCapture cap(D_ALWAYS | D_FULLDEBUG);
    machine->schedd_reset(c.command);
    // The commands are read before the flags below because SEND_ALL_ACTIVE drops only once the
    // send-all has been processed.
    EXPECT_EQ(daemon.commandsWhenIdle(), c.queued);
    EXPECT_EQ(captured(cap, "SendAllReservations will not be sent to backlevel Schedd on node1."),
              c.backlevel_line);
    EXPECT_TRUE(captured(cap, "Schedd on machine node1 is up"));
    EXPECT_TRUE(machine->cm_flags & cmMachine::SCHEDD_UP);
    // The daemon answered SendAllJobs: the processed pass ended the send-all again.
    EXPECT_FALSE(machine->cm_flags & cmMachine::SEND_ALL_ACTIVE);
    EXPECT_TRUE(captured(cap, "Sent SEND_ALL_JOBS (" + std::to_string(c.command == 180 ? 181 : 25) + ") to node1"));
    EXPECT_EQ(machine->schedd_state(), SCHEDD_AVAIL);
}

// The rows for 133 and 132 pin the version at which 131 moves from last to first. At 89 it is left
// out and the backlevel line is logged instead.
INSTANTIATE_TEST_SUITE_P(Versions, ScheddReset,
                         ::testing::Values(ResetCase{133, 22, {131, 25, 118}, false},
                                           ResetCase{132, 22, {25, 118, 131}, false},
                                           ResetCase{100, 22, {25, 118, 131}, false},
                                           ResetCase{89, 22, {25, 118}, true},
                                           // A relayed reset never asks for reservations.
                                           ResetCase{180, 180, {181, 182}, false}));

TEST_F(MachineStatusTest, ResetDuringAnActiveSendAllQueuesNoSecondSendAll) {
    machine->setLastKnownVersion(133);
    // SCHEDD_UP is set as well, so the daemon is not newly up and the line announcing it must not
    // appear.
    machine->cm_flags |= cmMachine::SEND_ALL_ACTIVE | cmMachine::SCHEDD_UP;
    ScheddScript daemon(machine->scheddQueue());
    daemon.setVersion(133);
    ScopedCapture cap(D_ALWAYS);
    machine->schedd_reset(22);
    // Without an active send-all this version gets 131, 25, 118; only 25 is dropped and the rest
    // of the reset still goes out.
    EXPECT_EQ(daemon.commandsWhenIdle(), (std::vector<int>{131, 118}));
    EXPECT_TRUE(captured(cap, "New Send All Command not queued for machine node1 because one is already active."));
    EXPECT_FALSE(captured(cap, "Schedd on machine node1 is up"));
}

// The daemon's steps carry the verify mark while its SendAllJobs is under way; a daemon found
// down clears the marks and the send-all flag, so that no step is terminated for it.
TEST_F(MachineStatusTest, SendAllMarksTheDaemonsStepsUntilTheDaemonIsFoundDown) {
    cmStep* step = new cmStep();
    step->id(string("node1.1.0"));
    // The test holds its own reference, so the step can still be read and released after it leaves
    // the machine's path.
    step->get_ref(nullptr);
    ASSERT_EQ(machine->schedd_steppath.enqueue(step, step), 1);
    machine->setLastKnownVersion(89);
    machine->cm_flags |= cmMachine::SEND_ALL_ACTIVE | cmMachine::SCHEDD_UP;
    machine->schedd_steppath.scan(&cmMachine::set_verify_on, nullptr, nullptr);
    EXPECT_TRUE(step->cm_flags & cmStep::VERIFY);

    // With the daemon up, the check returns 1 and must leave a running send-all and its marks
    // alone.
    EXPECT_EQ(machine->check_schedd(), 1);
    EXPECT_TRUE(machine->cm_flags & cmMachine::SEND_ALL_ACTIVE);
    EXPECT_TRUE(step->cm_flags & cmStep::VERIFY);

    machine->cm_flags &= ~cmMachine::SCHEDD_UP;
    EXPECT_EQ(machine->check_schedd(), 0);
    EXPECT_FALSE(machine->cm_flags & cmMachine::SEND_ALL_ACTIVE);
    EXPECT_FALSE(step->cm_flags & cmStep::VERIFY);

    // The step is taken off the path before the test gives up its reference, so the machine is
    // deleted with no link to it.
    EXPECT_EQ(machine->schedd_steppath.dequeue(step), 1);
    step->rel_ref(nullptr);
}

TEST_F(MachineStatusTest, ScheddUpResetsADaemonFoundUpOnlyOnce) {
    machine->setLastKnownVersion(89);
    machine->schedd_state(SCHEDD_AVAIL);
    {
        // The script lives in this block only; after it, the queue is checked directly through
        // pending().
        ScheddScript daemon(machine->scheddQueue());
        machine->schedd_up();
        EXPECT_EQ(daemon.commandsWhenIdle(), (std::vector<int>{25, 118}));
    }
    EXPECT_TRUE(machine->cm_flags & cmMachine::SCHEDD_CONNECTED);
    EXPECT_TRUE(machine->cm_flags & cmMachine::SCHEDD_HEARD_FROM);
    // Connected already: nothing more is asked of the daemon.
    machine->schedd_up();
    EXPECT_EQ(machine->scheddQueue()->pending(), 0);

    // A daemon that is not up is only marked connected.
    machine->cm_flags &= ~(cmMachine::SCHEDD_CONNECTED | cmMachine::SEND_ALL_ACTIVE);
    // SCHEDD_CONNECTED was cleared again, so it is the down state alone that holds the reset back.
    machine->schedd_state(SCHEDD_DOWN);
    machine->schedd_up();
    EXPECT_TRUE(machine->cm_flags & cmMachine::SCHEDD_CONNECTED);
    EXPECT_FALSE(machine->cm_flags & cmMachine::SEND_ALL_ACTIVE);
    EXPECT_EQ(machine->scheddQueue()->pending(), 0);
}
