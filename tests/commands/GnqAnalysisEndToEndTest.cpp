// The step analysis end to end: the test program gnq_step_analysis (the analysis entries of
// gnq's library, run as a command) against the one-machine cluster's real Gantr_negotiator,
// with jobs from gnsubmit; and gnq -s on the same steps, which the analysis leaves alone.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/CommandRun.h"
#include "support/DaemonChild.h"
#include "support/OneMachineCluster.h"
#include "support/Waiting.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

const char kNoResources[] =
    "This Gantrel cluster does not have sufficient resources at the present time to run this job step.";

class GnqAnalysisEndToEndTest : public OneMachineClusterTest {
protected:
    // The analysis of the ids (then -h and the hosts, when given).
    CommandResult analyse(const std::vector<std::string>& ids, const std::vector<std::string>& hosts = {}) {
        std::vector<std::string> args = ids;
        if (!hosts.empty()) {
            args.push_back("-h");
            args.insert(args.end(), hosts.begin(), hosts.end());
        }
        return CommandRun::run(DaemonChild::program("tests/gnq_step_analysis"), args, commandEnv());
    }
    // The analysis of the ids, run until its output holds `text`; the last run.
    CommandResult analyseUntil(const std::vector<std::string>& ids, const std::string& text,
                               const std::vector<std::string>& hosts = {}) {
        CommandResult r;
        waitUntil(
            [&] {
                r = analyse(ids, hosts);
                return has(r.out, text);
            },
            kWaitMs);
        return r;
    }
    // The step's state word in the standard listing, once it reads `state`.
    bool stepIs(const std::string& job, const std::string& state) {
        return !commandUntil("gnq", {job}, " " + state + " ").out.empty() &&
               has(command("gnq", {job}).out, " " + state + " ");
    }
};

// One machine, gn-node-a: class small(2) and one(1), ConsumableMemory 512 MB (amounts of
// memory print in bytes); the floating
// resource Lic(4); classes big (on no machine) and one.
class GnqAnalysisReasonsTest : public GnqAnalysisEndToEndTest {
protected:
    void SetUp() override {
        node_lines =
            "    startd_runs_here = TRUE\n    schedd_runs_here = FALSE\n    START = (LoadAvg < 1000.0)\n"
            "    MAX_STARTERS = 2\n    class = small(2) one(1)\n    resources = ConsumableMemory(512)\n";
        startCluster("FLOATING_RESOURCES = Lic(4)\nSCHEDULE_BY_RESOURCES = Lic ConsumableMemory\n",
                     "big: type = class\none: type = class\n");
    }
};

}  // namespace

// Each reason, a step of its own alone on gn-node-a: the failing check's report under the
// banner with the failure verdict, and gn-node-a's line from the trial placement.
TEST_F(GnqAnalysisReasonsTest, EachReasonGetsItsReportAndTheMachineLine) {
    struct Case {
        const char* name;
        const char* lines;
        std::vector<std::string> report;
    };
    const std::vector<Case> cases = {
        {"bigclass",
         "#GN class = big\n",
         {"gn-node-a : This machine does not support job class = big.",
          "No machine in the Gantrel cluster can start a job step of this class at the present time.",
          "Total number of configured initiators of this class on all machines in the cluster: 0",
          "Minimum number of initiators of this class required by job step: 1",
          "The number of configured initiators of this class is not sufficient for this job step.",
          "gn-node-a : class = big is not supported by this machine."}},
        {"image",
         "#GN image_size = 900000000\n",
         {"The effective value of \"image_size\" of this job step: 900000000 KB.",
          "No machine in the Gantrel cluster can meet the image_size requirement of this job step.",
          "gn-node-a : This machine can not meet the \"image_size\" requirement (900000000 KB) of this job step."}},
        {"memory",
         "#GN resources = ConsumableMemory(1024)\n",
         {"This job step has the following machine consumable resource requirement:",
          "Resource name = ConsumableMemory; Resource requirement per task = 1073741824; Minimum number of tasks = 1",
          "The maximum values of consumable resource \"ConsumableMemory\" on all machines: Total = 536870912; "
          "Available = 536870912",
          "The amount of available resource is not adequate to satisfy the requirement of this job step.",
          "The following machine is unable to meet the requirements of Node Type 0.",
          "gn-node-a : Consumable resource limits of \"ConsumableMemory\" exceeded. Total = 536870912; "
          "Available = 536870912; Required = (1)*(1073741824)."}},
        {"reqs",
         "#GN requirements = (Memory > 99999999)\n",
         {"The requirements specified in the job command file can not be met by any host in the specified (or "
          "defaulted to) list of Gantrel hosts.",
          "gn-node-a : The requirements expression of the job step evaluates to FALSE."}},
        {"floating",
         "#GN resources = Lic(5)\n",
         {"This job step has the following floating consumable resource requirement:",
          "Resource name = Lic; Resource requirement per task = 5; Minimum number of tasks = 1",
          "Current status of floating consumable resource \"Lic\": Total = 4; Available = 4",
          "The amount of available resource is not adequate to satisfy the requirement of this job step."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string job = submit(c.name, c.lines);
        ASSERT_FALSE(job.empty());
        const CommandResult r = analyseUntil({job}, "===== EVALUATIONS FOR JOB STEP " + job + ".0 =====");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(r.out, kNoResources)) << r.out;
        for (const std::string& line : c.report) EXPECT_TRUE(has(r.out, line + "\n")) << line << "\n" << r.out;
        // The checks' reports come after the banner's basic requirements, the machine's line
        // after the checks' reports.
        EXPECT_LT(r.out.find("Basic Requirements :"), r.out.find(c.report.front())) << r.out;
        EXPECT_LT(r.out.find(c.report.front()), r.out.rfind("gn-node-a :")) << r.out;
        EXPECT_FALSE(has(r.out, "This Gantrel cluster has sufficient resources")) << r.out;
    }
}

// The execution daemon stopped: the availability report with "Down" and gn-node-a's state line.
TEST_F(GnqAnalysisReasonsTest, TheExecutionDaemonDown) {
    // Stopped before the step comes, so that it cannot start first.
    startd.stop(SIGTERM, "gn-node-a");
    const std::string job = submit("second", "#GN class = one\n");
    ASSERT_FALSE(job.empty());
    const CommandResult r = analyseUntil({job}, "gn-node-a : The state of the startd daemon on this machine is Down.");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(
        has(r.out, "No machine in the Gantrel cluster can start a job step of this class at the present time.\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "gn-node-a : The state of the Gantr_startd daemon on this machine is \"Down\".\n")) << r.out;
    EXPECT_TRUE(has(r.out, kNoResources)) << r.out;
}

// Class one's one initiator held by a running step: a second step of the class gets the
// initiators report and gn-node-a's line of the initiator in use.
TEST_F(GnqAnalysisReasonsTest, TheClassesOneInitiatorHeldByARunningStep) {
    const std::string holder = submitWaiting("holder", "one");
    ASSERT_FALSE(holder.empty());
    ASSERT_TRUE(stepIs(holder, "R")) << command("gnq", {holder}).out << cm.logText();
    const std::string job = submit("waiter", "#GN class = one\n");
    ASSERT_FALSE(job.empty());
    const CommandResult r = analyseUntil({job}, "===== EVALUATIONS FOR JOB STEP " + job + ".0 =====");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, kNoResources)) << r.out;
    for (const std::string line :
         {"gn-node-a : No initiator of job class = one is available on this machine at the present time.",
          "No machine in the Gantrel cluster can start a job step of this class at the present time.",
          "Total number of available initiators of this class on all machines in the cluster: 0",
          "Minimum number of initiators of this class required by job step: 1",
          "The number of available initiators of this class is not sufficient for this job step.",
          "gn-node-a : No initiator of class \"one\" is currently available on this machine."})
        EXPECT_TRUE(has(r.out, line + "\n")) << line << "\n" << r.out;
    // The class has its initiator configured: only the free ones fall short.
    EXPECT_FALSE(has(r.out, "The number of configured initiators of this class is not sufficient")) << r.out;
    std::ofstream(files.file("holder.go")) << "go\n";
}

namespace {

// Three machines that fail a step of class small for three reasons: gn-node-a stopped,
// gn-node-b outside the step's requirements, gn-node-c without the class.
class GnqAnalysisThreeMachinesTest : public GnqAnalysisEndToEndTest {
protected:
    void SetUp() override {
        nodes = {"gn-node-a", "gn-node-b"};
        more_hosts = "127.0.0.4 gn-node-c\n";
        startCluster("",
                     "other: type = class\ngn-node-c: type = machine\n    startd_runs_here = TRUE\n"
                     "    schedd_runs_here = FALSE\n    MAX_STARTERS = 2\n    class = other(2)\n");
        if (HasFatalFailure()) return;
        startNode("gn-node-c");
    }
};

}  // namespace

TEST_F(GnqAnalysisThreeMachinesTest, EachMachineIsNamedOnceWithItsOwnLine) {
    if (HasFatalFailure()) return;
    startd.stop(SIGTERM, "gn-node-a");
    const std::string job = submit("three", "#GN requirements = (Machine != \"gn-node-b\")\n");
    ASSERT_FALSE(job.empty());
    const std::vector<std::string> lines = {
        "gn-node-a : The state of the Gantr_startd daemon on this machine is \"Down\".",
        "gn-node-b : The requirements expression of the job step evaluates to FALSE.",
        "gn-node-c : class = small is not supported by this machine."};
    CommandResult r = analyseUntil({job}, lines[0]);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& line : lines)
        EXPECT_EQ(occurrences(r.out, "   " + line + "\n"), 1u) << line << "\n" << r.out;
    EXPECT_TRUE(has(r.out, "The following machines are unable to meet the Basic Requirements.\n")) << r.out;
    EXPECT_TRUE(has(r.out, "Status of machines in the Gantrel cluster:\n")) << r.out;

    // With a host list of one of them.
    r = analyse({job}, {"gn-node-b"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(
        has(r.out, "The machine in the specified host list does not have sufficient resources to run this job step.\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "Status of machines in specified host list:\n")) << r.out;
    EXPECT_TRUE(has(r.out, "The following machine is unable to meet the Basic Requirements.\n")) << r.out;
    EXPECT_EQ(occurrences(r.out, "   " + lines[1] + "\n"), 1u) << r.out;
    EXPECT_FALSE(has(r.out, "gn-node-a :")) << r.out;
    EXPECT_FALSE(has(r.out, "gn-node-c :")) << r.out;

    // A host that the central manager does not know is left out of the host list.
    r = analyse({job}, {"gn-node-zz", "gn-node-b"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(
        has(r.out, "The machines in the specified host list do not have sufficient resources to run this job step.\n"))
        << r.out;
    EXPECT_EQ(occurrences(r.out, "   " + lines[1] + "\n"), 1u) << r.out;
    EXPECT_TRUE(has(r.out, "The following machine is unable to meet the Basic Requirements.\n")) << r.out;
    EXPECT_FALSE(has(r.out, "gn-node-zz :")) << r.out;
}

namespace {

// The user may run one job at a time, under the backfill scheduler, which writes the limit that
// holds a step back into the step's messages.
class GnqAnalysisUserLimitTest : public GnqAnalysisEndToEndTest {
protected:
    void SetUp() override {
        scheduler_type = "BACKFILL";
        startCluster("", me() + ": type = user\n    maxjobs = 1\n");
    }
};

// The held step's evaluation in gnq -s, without the lines of times that each pass writes anew.
std::string evaluationOf(const std::string& out, const std::string& step) {
    const std::string banner = "===== EVALUATIONS FOR JOB STEP " + step + " =====";
    const size_t at = out.find(banner);
    if (at == std::string::npos) return "";
    const size_t end = out.find("===== EVALUATIONS", at + banner.size());
    std::istringstream lines(out.substr(at, end == std::string::npos ? std::string::npos : end - at));
    std::string kept, line;
    while (std::getline(lines, line))
        if (line.rfind("Considered for scheduling at", 0) != 0 && line.rfind("Top dog estimated start time", 0) != 0)
            kept += line + "\n";
    return kept;
}

}  // namespace

// A step held back by the user's maximum of running jobs, which the analysis does not check,
// passes every check and is placed: it carries the central manager's message of the limit, so
// its success summary is SUMMARY alone; the running step gets no analysis; gnq -s prints the
// central manager's own evaluation of both as before, no analysis line.
TEST_F(GnqAnalysisUserLimitTest, HeldBackByALimitNotChecked) {
    const std::string running = submitWaiting("first");
    ASSERT_FALSE(running.empty());
    ASSERT_TRUE(stepIs(running, "R")) << command("gnq", {running}).out << cm.logText();
    const std::string held = submitWaiting("second");
    ASSERT_FALSE(held.empty());
    const std::string limit = "maxjobs=1 is exceeded for user " + me() + ": 1 is running, 1 is reserved.\n";
    const CommandResult before = commandUntil("gnq", {"-s", held}, limit);
    ASSERT_TRUE(has(before.out, "Step state                       : Idle")) << before.out;
    ASSERT_TRUE(has(before.out, limit)) << before.out;

    // Each pass writes the step's messages anew: the analysis is taken once they are there.
    const std::string summary = "===== EVALUATIONS FOR JOB STEP " + held + ".0 =====\n\nSUMMARY\n\n";
    CommandResult r;
    EXPECT_TRUE(waitUntil(
        [&] {
            r = analyse({running, held});
            return has(r.out, summary) && !has(r.out, "sufficient resources");
        },
        kWaitMs))
        << r.out;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(r.out.find(summary) + summary.size()).find_first_not_of("\n"), std::string::npos) << r.out;
    EXPECT_EQ(occurrences(r.out, "===== EVALUATIONS"), 1u) << r.out;
    EXPECT_FALSE(has(r.out, "ANALYSIS")) << r.out;

    const CommandResult again = commandUntil("gnq", {"-s", running, held}, limit);
    EXPECT_EQ(again.status, 0);
    EXPECT_TRUE(has(again.out, "Since job step status is not Idle, Not Queued, or Deferred")) << again.out;
    EXPECT_EQ(evaluationOf(again.out, held + ".0"), evaluationOf(before.out, held + ".0")) << before.out << again.out;
    for (const char* line : {"SUMMARY", "ANALYSIS", "Basic Requirements", "sufficient resources"})
        EXPECT_FALSE(has(again.out, line)) << line << "\n" << again.out;
    std::ofstream(files.file("first.go")) << "go\n";
    std::ofstream(files.file("second.go")) << "go\n";
}

// A query that fails (the central manager stopped) prints 2512-301 and ends the program with
// status 1 before any analysis.
TEST_F(GnqAnalysisUserLimitTest, AFailingQueryEndsTheProgram) {
    const std::string job = submit("lone", "");
    ASSERT_FALSE(job.empty());
    cm.stop(SIGTERM);
    const CommandResult r = analyse({job});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out + r.err, "2512-301 An error occurred while receiving data from the Gantr_negotiator daemon"))
        << r.out << r.err;
    EXPECT_FALSE(has(r.out, "EVALUATIONS")) << r.out;
}
