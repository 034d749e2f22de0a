// gnclass -X over two clusters on this host (support/ClusterSet.h), main and east, run as a
// command of the main cluster: each cluster's listing under its banner, a stopped cluster
// reported while the other is still listed, and the status that tells of it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include "support/ClusterSet.h"
#include "support/Waiting.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string banner(const std::string& cluster) {
    return "=================== Cluster " + cluster + " ====================================\n\n";
}

const std::string kHeader = "Name                 MaxJobCPU     MaxProcCPU  Free   Max Description";
// The row of small on a cluster that counts it from its machine (two slots).
const std::string kSmallRow = "\nsmall                undefined      undefined     2     2";

class GnclassClusterSetTest : public ::testing::Test {
protected:
    static constexpr int kWaitMs = ClusterSet::kWaitMs;

    void SetUp() override {
        set_ = std::make_unique<ClusterSet>(2);
        // The class big is offered by no machine: only the main cluster, which counts its classes
        // from its class records as the scale-across main cluster does, lists it.
        set_->stanzas = "big: type = class\n";
        ASSERT_TRUE(set_->startForCase(false));
    }
    void TearDown() override {
        if (set_) {
            EXPECT_FALSE(has(set_->output(), "Sanitizer")) << set_->output();
        }
    }
    ClusterSet::Cluster& main() { return set_->cluster("main"); }
    ClusterSet::Cluster& east() { return set_->cluster("east"); }
    CommandResult gnclass(const std::vector<std::string>& args) { return set_->command(main(), "gnclass", args); }
    // gnclass run until its output holds text.
    CommandResult gnclassUntil(const std::vector<std::string>& args, const std::string& text) {
        CommandResult r;
        waitUntil(
            [&] {
                r = gnclass(args);
                return has(r.out, text);
            },
            kWaitMs);
        return r;
    }

    std::unique_ptr<ClusterSet> set_;
};

}  // namespace

// Each cluster's listing under its banner, two newlines between them; a cluster without classes
// prints only its banner and the next cluster is still listed.
TEST_F(GnclassClusterSetTest, EachClusterUnderItsBanner) {
    const std::string east_small = kSmallRow;
    CommandResult r = gnclassUntil({"-X", "main", "east"}, east_small);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const size_t first = r.out.find(banner("main"));
    const size_t second = r.out.find(banner("east"));
    ASSERT_EQ(first, 0u) << r.out;
    ASSERT_NE(second, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(second - 2, 2), "\n\n") << r.out;
    EXPECT_TRUE(has(r.out.substr(0, second), banner("main") + kHeader)) << r.out;
    EXPECT_TRUE(has(r.out.substr(second), banner("east") + kHeader)) << r.out;
    EXPECT_TRUE(has(r.out.substr(second), east_small)) << r.out;

    // The clusters scale across: the long record has the Allow_Scale_Across line.
    r = gnclass({"-l", "-X", "main", "-c", "small"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "\n  Allow_Scale_Across: False\n")) << r.out;
    // "any" is refused.
    EXPECT_EQ(gnclass({"-X", "any"}).status, 1);

    // East's central manager started again while its machine's execution daemon is down knows
    // no machine, so no class: east prints its banner alone, and main is still listed.
    east().startd.stop(SIGTERM);
    const int status = east().cm.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string why;
    ASSERT_TRUE(set_->startCm(east(), why)) << why;
    r = gnclassUntil({"-X", "east", "main"}, banner("main"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.substr(0, banner("east").size() + 2), banner("east") + "\n\n") << r.out;
    EXPECT_EQ(r.out.find(banner("main")), banner("east").size() + 2) << r.out;
    EXPECT_TRUE(has(r.out, banner("main") + kHeader)) << r.out;
}

// East's central manager stopped: its pass prints the library's error and the connection
// message naming it, the other cluster is still listed, and the command ends with status 1. So
// does a run without -X whose GN_CLUSTER_LIST names east.
TEST_F(GnclassClusterSetTest, AStoppedClusterIsReportedAndTheOtherListed) {
    gnclassUntil({"-X", "east"}, kSmallRow);
    const int status = east().cm.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string failed = "gnclass: Failed to connect to Gantrel in east.\n";
    CommandResult r = gnclass({"-X", "east", "main"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const size_t at = r.out.find(failed);
    ASSERT_NE(at, std::string::npos) << r.out;
    // The library's error comes between the banner and the connection message.
    EXPECT_GT(at, banner("east").size()) << r.out;
    EXPECT_TRUE(has(r.out.substr(at), banner("main") + kHeader)) << r.out;

    r = gnclass({"-X", "main", "east"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.out, banner("main") + kHeader)) << r.out;
    EXPECT_TRUE(has(r.out, failed)) << r.out;

    std::vector<std::string> env = set_->commandEnv(main());
    env.push_back("GN_CLUSTER_LIST=east");
    r = CommandRun::run(CommandRun::program("gnclass"), {}, env);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.out, failed)) << r.out;
    EXPECT_FALSE(has(r.out, "=================== Cluster")) << r.out;
}
