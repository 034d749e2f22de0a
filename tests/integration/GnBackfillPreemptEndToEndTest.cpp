// Preemption by the backfill scheduler end to end: the real Gantr_negotiator with SCHEDULER_TYPE
// = BACKFILL and PREEMPTION_SUPPORT = 2, the stand-in job-queue daemon and the stand-in
// execution daemon of gn-node-a, whose one initiator runs one step of class low or high at a
// time. A high step preempts the running low step by the PREEMPT_CLASS rule of class high; the
// job-queue daemon's reports of the low step start the high step. Jobs go in with gnsubmit, the
// administrator marks the low step preemptable with gnmodify, and gnq -s explains the waiting
// high step, all run as programs.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/OneMachineCluster.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The steps of these tests are not checkpointed.
constexpr const char* kNoCheckpoint = "#GN checkpoint = no\n";

class GnBackfillPreemptEndToEndTest : public OneMachineClusterTest {
protected:
    // Starts the cluster with high preempting low by `method`; the job-queue daemon starts
    // with the further test controls `controls`.
    void startPreempting(const std::string& method, const std::string& controls = "") {
        scheduler_type = "BACKFILL";
        cm_debug = "D_FULLDEBUG D_COMMAND D_SCHED";
        node_lines =
            "    startd_runs_here = TRUE\n    schedd_runs_here = FALSE\n    START = TRUE\n"
            "    MAX_STARTERS = 1\n    max_dstg_starters = 0\n    class = low(1) high(1)\n";
        startCluster("GANTR_ADMIN = " + me() + "\nPREEMPTION_SUPPORT = 2\nPREEMPT_CLASS[high] = low(" + method +
                         ", all)\nSCHEDD_TEST_CONTROLS = " + controls + "\n",
                     "low: type = class\nhigh: type = class\n");
    }

    // The job-queue stand-in holds reports back across its threads: its output has no
    // sanitizer report either.
    void TearDown() override {
        OneMachineClusterTest::TearDown();
        EXPECT_EQ(schedd.output().find("Sanitizer"), std::string::npos) << schedd.output();
    }

    // The administrator marks the step preemptable with gnmodify (as it is from submission: the
    // mark reaches the job-queue daemon all the same).
    void markPreemptable(const std::string& step) {
        const size_t from = schedd.logText().size();
        const CommandResult r = command("gnmodify", {"-p", "preempt", step});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(scheddLogs("Step " + step + ": preemptable 1 kept.\n", from)) << r.out << r.err << schedd.logText();
    }
    void release(const std::string& name) { std::ofstream(files.file(name + ".go")) << "go\n"; }
    bool scheddLogs(const std::string& text, size_t from = 0) {
        return waitUntil([&] { return schedd.logText().find(text, from) != std::string::npos; }, kWaitMs);
    }
    // The position of `text` in the job-queue daemon's log at or after `from`; npos when absent.
    size_t scheddAt(const std::string& text, size_t from = 0) { return schedd.logText().find(text, from); }
    // The state letter of process `pid` in /proc ('T' stopped), 0 when it cannot be read.
    static char processState(const std::string& pid) {
        std::ifstream in("/proc/" + pid + "/stat");
        std::string line;
        if (!std::getline(in, line)) return 0;
        const size_t close = line.rfind(')');
        return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
    }
    std::string pidOf(const std::string& name) {
        std::string pid;
        waitUntil(
            [&] {
                std::ifstream(files.file(name + ".pid")) >> pid;
                return !pid.empty();
            },
            kWaitMs);
        return pid;
    }
    // Ends the job-queue daemon's test controls: its configuration file is written without
    // them and read again on SIGHUP.
    void endScheddControls(const std::string& controls) {
        const std::string file = schedd.dir().configFile();
        std::stringstream text;
        text << std::ifstream(file).rdbuf();
        std::string config = text.str();
        const std::string line = "SCHEDD_TEST_CONTROLS = " + controls + "\n";
        const size_t at = config.find(line);
        ASSERT_NE(at, std::string::npos) << config;
        config.replace(at, line.size(), "SCHEDD_TEST_CONTROLS =\n");
        std::ofstream(file) << config;
        const size_t from = schedd.logText().size();
        ASSERT_EQ(kill(schedd.child().pid(), SIGHUP), 0);
        ASSERT_TRUE(scheddLogs("no test controls in force.\n", from)) << schedd.logText().substr(from);
    }
};

}  // namespace

// Suspension: the high step waits for the low step's preempted report, which the job-queue
// daemon holds back until the test lets it go; the low step's processes are stopped meanwhile
// and go on once the high step has completed and the low step is resumed.
TEST_F(GnBackfillPreemptEndToEndTest, AHighStepSuspendsTheLowStepAndTheLowStepResumesAfterIt) {
    startPreempting("suspend", "hold_reports=98");
    if (HasFatalFailure()) return;
    const std::string low = submitWaiting("low", "low", kNoCheckpoint);
    ASSERT_FALSE(low.empty());
    ASSERT_TRUE(scheddLogs("Step " + low + ".0: Starting -> Running.\n")) << schedd.logText() << cm.logText();
    markPreemptable(low + ".0");
    const std::string pid = pidOf("low");
    ASSERT_FALSE(pid.empty());

    const std::string high = submitWaiting("high", "high", kNoCheckpoint);
    ASSERT_FALSE(high.empty());
    ASSERT_TRUE(scheddLogs("step " + low + ".0, preempted by \"" + high + ".0\", code 0.\n"))
        << schedd.logText() << cm.logText();
    ASSERT_TRUE(scheddLogs("JobPreempted (98) for step " + low + ".0 held back (test control).\n"))
        << schedd.logText();
    // The execution daemon stopped the low step's processes.
    EXPECT_TRUE(waitUntil([&] { return processState(pid) == 'T'; }, kWaitMs)) << processState(pid);

    // Without the report the high step waits for the low one.
    const CommandResult r = commandUntil("gnq", {"-s", high + ".0"}, "waiting for the following job steps");
    EXPECT_TRUE(has(r.out,
                    "This job step is scheduled to run but is waiting for the following job steps to be preempted:\n"
                    "\t" + low + ".0\n"))
        << r.out << r.err << cm.logText();
    EXPECT_EQ(scheddAt(": step " + high + ".0, dispatched at "), std::string::npos) << schedd.logText();

    // The report goes: the high step is started and runs.
    endScheddControls("hold_reports=98");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(scheddLogs("JobPreempted (98) for step " + low + ".0 sent to ")) << schedd.logText();
    ASSERT_TRUE(scheddLogs("Step " + high + ".0: Starting -> Running.\n")) << schedd.logText() << cm.logText();
    const size_t preempted = scheddAt("JobPreempted (98) for step " + low + ".0 sent to ");
    const size_t started = scheddAt(": step " + high + ".0, dispatched at ");
    EXPECT_LT(preempted, started) << schedd.logText();
    EXPECT_EQ(processState(pid), 'T');
    // The report reached the coordinator, which found the low step among its victims.
    EXPECT_TRUE(cmLogs("BF PR: preemptSuccessEventHandler(" + low + ".0)\n")) << cm.logText();
    EXPECT_TRUE(cmLogs("BF PR:   located step " + low + ".0 state Preempted in preempt pending list\n")) << cm.logText();

    // Once the high step has completed the low step is resumed and completes.
    release("high");
    ASSERT_TRUE(scheddLogs("Step " + high + ".0: Running -> Completed.\n")) << schedd.logText() << cm.logText();
    const size_t completed = scheddAt("Step " + high + ".0: Running -> Completed.\n");
    ASSERT_TRUE(scheddLogs("Order ResumeJob (96) from ", completed)) << schedd.logText() << cm.logText();
    const size_t resume = scheddAt("Order ResumeJob (96) from ", completed);
    EXPECT_TRUE(has(schedd.logText().substr(resume, 200), ": step " + low + ".0")) << schedd.logText().substr(resume);
    ASSERT_TRUE(scheddLogs("JobResumed (99) for step " + low + ".0 queued.\n", resume)) << schedd.logText();
    EXPECT_TRUE(waitUntil([&] { return processState(pid) != 'T'; }, kWaitMs));
    release("low");
    EXPECT_TRUE(scheddLogs("Step " + low + ".0: Running -> Completed.\n", resume)) << schedd.logText();
    EXPECT_TRUE(cmLogs("GN: Step " + low + ".0: Completed from Schedd\n")) << cm.logText();
}

// Vacate: the low step's vacated report starts the high step; the low step is Idle again and
// runs once the high step has completed.
TEST_F(GnBackfillPreemptEndToEndTest, AVacatedLowStepStartsTheHighStepAndRunsLater) {
    startPreempting("vacate");
    if (HasFatalFailure()) return;
    const std::string low = submitWaiting("low", "low", kNoCheckpoint);
    ASSERT_FALSE(low.empty());
    ASSERT_TRUE(scheddLogs("Step " + low + ".0: Starting -> Running.\n")) << schedd.logText() << cm.logText();
    markPreemptable(low + ".0");

    const std::string high = submitWaiting("high", "high", kNoCheckpoint);
    ASSERT_FALSE(high.empty());
    ASSERT_TRUE(scheddLogs("JobVacated (12) for step " + low + ".0 queued.\n")) << schedd.logText() << cm.logText();
    const size_t vacated = scheddAt("JobVacated (12) for step " + low + ".0 queued.\n");
    ASSERT_TRUE(scheddLogs(": step " + high + ".0, dispatched at ", vacated)) << schedd.logText() << cm.logText();
    EXPECT_LT(scheddAt("Step " + low + ".0: Running -> Idle.\n"), vacated) << schedd.logText();
    ASSERT_TRUE(scheddLogs("Step " + high + ".0: Starting -> Running.\n", vacated)) << schedd.logText();
    EXPECT_TRUE(cmLogs("BF PR: terminateSuccessEventHandler(" + low + ".0)\n")) << cm.logText();
    EXPECT_TRUE(cmLogs("BF PR:   located step " + low + ".0 state Idle in preempt pending list\n")) << cm.logText();
    // Not while the high step runs.
    EXPECT_EQ(scheddAt(": step " + low + ".0, dispatched at ", vacated), std::string::npos) << schedd.logText();

    release("high");
    ASSERT_TRUE(scheddLogs("Step " + high + ".0: Running -> Completed.\n")) << schedd.logText() << cm.logText();
    const size_t completed = scheddAt("Step " + high + ".0: Running -> Completed.\n");
    ASSERT_TRUE(scheddLogs(": step " + low + ".0, dispatched at ", completed)) << schedd.logText() << cm.logText();
    // The high step was no victim and waits for none any more.
    EXPECT_TRUE(cmLogs("BF PR:   step " + high + ".0 state Completed not found in preempt pending or starting lists\n"))
        << cm.logText();
    release("low");
    EXPECT_TRUE(scheddLogs("Step " + low + ".0: Running -> Completed.\n", completed)) << schedd.logText();
}
