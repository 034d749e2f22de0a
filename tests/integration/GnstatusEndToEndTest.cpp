// gnstatus end to end on the one-machine cluster: the execution daemon's machine as it reports
// itself (this host's architecture and operating system), the job-queue daemon's machine, and
// the summary naming the central manager of the cluster record.

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/OneMachineCluster.h"

namespace {

class GnstatusEndToEndTest : public OneMachineClusterTest {
protected:
    void SetUp() override { startCluster(); }
};

// The row of machine `name` in a listing, empty when there is none.
std::string row(const std::string& listing, const std::string& name) {
    const size_t at = listing.find("\n" + name + " ");
    if (at == std::string::npos) return std::string();
    return listing.substr(at + 1, listing.find('\n', at + 1) - at - 1);
}

}  // namespace

TEST_F(GnstatusEndToEndTest, TheMachinesAreListedWithTheirReportedValues) {
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    const std::string arch = std::string(u.machine).substr(0, 9);
    // The execution daemon's machine once the central manager has its report.
    CommandResult r;
    std::string node;
    waitUntil(
        [&] {
            r = command("gnstatus", {});
            node = row(r.out, "gn-node-a");
            return node.find(" " + arch + " ") != std::string::npos;
        },
        kWaitMs);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(node.find(" " + arch + " "), std::string::npos) << r.out;
    EXPECT_NE(node.find(" " + std::string(u.sysname).substr(0, 9)), std::string::npos) << r.out;
    EXPECT_NE(row(r.out, ScheddChild::machineName().substr(0, 25)), "") << r.out;
    EXPECT_NE(r.out.find("The Central Manager is defined on " + NegotiatorChild::officialName() + "\n\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("The GANTREL_DEFAULT scheduler is in use\n"), std::string::npos) << r.out;
}

// While a step runs on the execution machine its row counts the step's task in the Run column,
// as the execution daemon's report tells it, and the job-queue machine's row counts the step in
// InQ and Act, as that daemon tells it within a second of a change (long before its periodic
// report); once the step has ended the counts are 0 again.
TEST_F(GnstatusEndToEndTest, TheRunAndQueueColumnsCountTheRunningStep) {
    const std::string flag = files.file("busy.go");
    std::string why;
    const std::string step = submitScript(
        "busy", "#!/bin/sh\n#GN step_name = busy\nwhile [ ! -e " + flag + " ]; do sleep 0.1; done\n", why);
    ASSERT_FALSE(step.empty()) << why;
    // The row's words: name, job-queue state, InQ, Act, execution state, Run, ...
    auto words = [&](const std::string& listing, const std::string& machine) {
        std::istringstream in(row(listing, machine));
        std::vector<std::string> w;
        for (std::string x; in >> x;) w.push_back(x);
        return w;
    };
    const std::string queue_machine = ScheddChild::machineName().substr(0, 25);
    CommandResult r;
    // The node's Run and the job-queue machine's InQ and Act, as one string.
    auto countsAre = [&](const std::string& counts) {
        return waitUntil(
            [&] {
                r = command("gnstatus", {});
                std::vector<std::string> node = words(r.out, "gn-node-a");
                std::vector<std::string> queue = words(r.out, queue_machine);
                return node.size() > 5 && queue.size() > 3 && node[5] + " " + queue[2] + " " + queue[3] == counts;
            },
            kWaitMs);
    };
    EXPECT_TRUE(countsAre("1 1 1")) << r.out << cm.logText();
    std::ofstream(flag) << "go\n";
    EXPECT_TRUE(cmLogs("Step " + step + ": state change Starting(old)->Running(cur)->Completed(new)"))
        << cm.logText();
    EXPECT_TRUE(countsAre("0 0 0")) << r.out;
}

namespace {

// The value of a label in the long listing's block of a machine ("" when there is none).
std::string longValue(const std::string& listing, const std::string& machine, const std::string& label) {
    const size_t at = listing.find("Name                = " + machine + "\n");
    if (at == std::string::npos) return std::string();
    std::string head = label;
    head.resize(20, ' ');
    const size_t line = listing.find("\n" + head + "= ", at);
    if (line == std::string::npos) return std::string();
    const size_t from = line + 1 + head.size() + 2;
    return listing.substr(from, listing.find('\n', from) - from);
}

class GnstatusListingsEndToEndTest : public OneMachineClusterTest {};

}  // namespace

// While a step runs: the long listing counts it on the job-queue machine, the chosen columns
// count its task on the execution machine, and -R shows the execution machine's configured
// resource; after the step has left, the counts are 0 again.
TEST_F(GnstatusListingsEndToEndTest, ListingsWhileAStepRuns) {
    node_lines += "    resources = Licenses(3)\n";
    startCluster();
    const std::string flag = files.file("busy.go");
    std::string why;
    const std::string step = submitScript(
        "busy", "#!/bin/sh\n#GN step_name = busy\nwhile [ ! -e " + flag + " ]; do sleep 0.1; done\n", why);
    ASSERT_FALSE(step.empty()) << why;
    const std::string queue_machine = ScheddChild::machineName();
    CommandResult r;
    auto jobCounts = [&](const std::string& counts) {
        return waitUntil(
            [&] {
                r = command("gnstatus", {"-l"});
                return longValue(r.out, queue_machine, "ScheddRunning") + " " +
                           longValue(r.out, queue_machine, "TotalJobs") ==
                       counts;
            },
            kWaitMs);
    };
    EXPECT_TRUE(jobCounts("1 1")) << r.out << cm.logText();
    EXPECT_EQ(longValue(r.out, "gn-node-a", "ConfiguredClasses"), "small(2) ") << r.out;
    EXPECT_EQ(longValue(r.out, "gn-node-a", "Max_Dstg_Starters"), "1") << r.out;
    r = commandUntil("gnstatus", {"-f", "%n", "%r"}, "\ngn-node-a                 1");
    EXPECT_NE(r.out.find("\ngn-node-a                 1"), std::string::npos) << r.out;
    r = command("gnstatus", {"-R", "gn-node-a"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\ngn-node-a                      Licenses*(3,3)"), std::string::npos) << r.out;
    std::ofstream(flag) << "go\n";
    EXPECT_TRUE(jobCounts("0 0")) << r.out;
}

// A floating resource as the central manager consumes it: a running step that asks for one of
// four leaves three.
TEST_F(GnstatusListingsEndToEndTest, FloatingResourceInUse) {
    startCluster("FLOATING_RESOURCES = licA(4)\nSCHEDULE_BY_RESOURCES = licA\n");
    const std::string flag = files.file("lic.go");
    std::string why;
    const std::string step = submitScript("lic",
                                          "#!/bin/sh\n#GN step_name = lic\n#GN resources = licA(1)\n"
                                          "while [ ! -e " +
                                              flag + " ]; do sleep 0.1; done\n",
                                          why);
    ASSERT_FALSE(step.empty()) << why;
    const std::string row = "\nlicA                           3             4            \n";
    CommandResult r = commandUntil("gnstatus", {"-F"}, row);
    EXPECT_NE(r.out.find(row), std::string::npos) << r.out << r.err << cm.logText();
    std::ofstream(flag) << "go\n";
    r = commandUntil("gnstatus", {"-F"}, "\nlicA                           4             4");
    EXPECT_NE(r.out.find("\nlicA                           4             4"), std::string::npos) << r.out;
}
