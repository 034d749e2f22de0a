// gnstatus -C over two clusters on this host (support/ClusterSet.h), main and east, whose
// stanzas name east's job-queue daemon as its inbound one only: a command of east has no
// outbound job-queue daemon to ask, and asks its own machine's.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/ClusterSet.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class GnstatusClusterSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_ = std::make_unique<ClusterSet>(2);
        set_->without_outbound = {"east"};
        ASSERT_TRUE(set_->startForCase(false));
    }
    void TearDown() override {
        if (set_) {
            EXPECT_FALSE(has(set_->output(), "Sanitizer")) << set_->output();
        }
    }

    std::unique_ptr<ClusterSet> set_;
};

}  // namespace

// East's own job-queue daemon answers with both cluster stanzas; main, which names its
// outbound daemon, asks that one.
TEST_F(GnstatusClusterSetTest, AMemberWithoutOutboundDaemonsAsksItsOwn) {
    ClusterSet::Cluster& east = set_->cluster("east");
    const CommandResult r = set_->command(east, "gnstatus", {"-C"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("gnstatus: Sending request to Schedd \"gn-east\" in cluster \"east\"\n\n", 0), 0u)
        << r.out << r.err;
    EXPECT_TRUE(has(r.out, "\neast: type = cluster\n\tLocal = True\n")) << r.out;
    EXPECT_TRUE(has(r.out, "\tinbound_hosts = gn-east\n")) << r.out;
    EXPECT_TRUE(has(r.out, "\nmain: type = cluster\n\tLocal = False\n")) << r.out;
    EXPECT_FALSE(has(r.out, "No Schedd host found")) << r.out;

    ClusterSet::Cluster& main = set_->cluster("main");
    const CommandResult m = set_->command(main, "gnstatus", {"-C"});
    EXPECT_EQ(m.status, 0) << m.out << m.err;
    EXPECT_EQ(m.out.rfind("gnstatus: Sending request to Schedd \"gn-main\" in cluster \"main\"\n\n", 0), 0u)
        << m.out << m.err;
    EXPECT_TRUE(has(m.out, "\tLocal = True\n\tinbound_schedd_port")) << m.out;
}
