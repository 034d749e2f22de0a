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
// as the execution daemon's report tells it; once the step has ended the count is 0 again.
TEST_F(GnstatusEndToEndTest, TheRunColumnCountsTheTasksOfTheRunningStep) {
    const std::string flag = files.file("busy.go");
    std::string why;
    const std::string step = submitScript(
        "busy", "#!/bin/sh\n#GN step_name = busy\nwhile [ ! -e " + flag + " ]; do sleep 0.1; done\n", why);
    ASSERT_FALSE(step.empty()) << why;
    // The row's words: name, job-queue state, InQ, Act, execution state, Run, ...
    auto words = [&](const std::string& listing) {
        std::istringstream in(row(listing, "gn-node-a"));
        std::vector<std::string> w;
        for (std::string x; in >> x;) w.push_back(x);
        return w;
    };
    CommandResult r;
    auto runColumnIs = [&](const std::string& count) {
        return waitUntil(
            [&] {
                r = command("gnstatus", {});
                std::vector<std::string> w = words(r.out);
                return w.size() > 5 && w[5] == count;
            },
            kWaitMs);
    };
    EXPECT_TRUE(runColumnIs("1")) << r.out << cm.logText();
    std::ofstream(flag) << "go\n";
    EXPECT_TRUE(cmLogs("Step " + step + ": state change Starting(old)->Running(cur)->Completed(new)"))
        << cm.logText();
    EXPECT_TRUE(runColumnIs("0")) << r.out;
}
