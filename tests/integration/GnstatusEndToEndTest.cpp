// gnstatus end to end on the one-machine cluster: the execution daemon's machine as it reports
// itself (this host's architecture and operating system), the job-queue daemon's machine, and
// the summary naming the central manager of the cluster record.

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <string>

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
