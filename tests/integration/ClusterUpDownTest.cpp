// The main cluster's view of a local cluster marked up and down through the real central
// managers of a ClusterSet (main, east, west): east's role changed by SIGHUP, away and back,
// sends the shutdown and reset notices that the main central manager turns into its down and
// reset threads; a ClusterDown notice reaches the main cluster's job-queue stand-in; a notice
// naming east from a host that is not east's central manager changes
// nothing.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "cm/protocol/ClusterDownOutboundTx.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "support/CapturePrinter.h"
#include "support/ClusterSet.h"
#include "support/Waiting.h"
#include "trans/MachineQueue.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ClusterUpDownTest : public ::testing::Test {
protected:
    static constexpr int kWaitMs = ClusterSet::kWaitMs;

    void SetUp() override {
        set_ = std::make_unique<ClusterSet>(3);
        set_->cm_debug = "D_FULLDEBUG D_COMMAND D_SCALEACROSS";
        ASSERT_TRUE(set_->startForCase(false));
    }
    void TearDown() override {
        if (set_) {
            EXPECT_FALSE(has(set_->output(), "Sanitizer")) << set_->output();
        }
    }
    ClusterSet::Cluster& main() { return set_->cluster("main"); }
    ClusterSet::Cluster& east() { return set_->cluster("east"); }

    // East's own stanza takes part in scale-across scheduling or not; its central manager
    // reads the file again on SIGHUP.
    void eastTakesPart(bool yes) {
        const std::string file = east().dir().configFile();
        std::string text = DaemonChild::slurp(file);
        const std::string on = "    local = TRUE\n    allow_scale_across_jobs = TRUE\n";
        const std::string off = "    local = TRUE\n    allow_scale_across_jobs = FALSE\n";
        const std::string& from = yes ? off : on;
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, from.size(), yes ? on : off);
        std::ofstream(file, std::ios::trunc) << text;
        ASSERT_EQ(kill(east().cm.child().pid(), SIGHUP), 0);
    }
    // Waits for each line in order in the main central manager's log from byte `from`.
    ::testing::AssertionResult mainLogs(const std::vector<std::string>& lines, size_t from) {
        for (const std::string& line : lines) {
            if (!main().cm.waitForLog(line, from, kWaitMs))
                return ::testing::AssertionFailure() << "no \"" << line << "\" in\n" << main().cm.logText().substr(from);
            from = main().cm.logText().find(line, from) + line.size();
        }
        return ::testing::AssertionSuccess();
    }
    // A notice (185 or 186) naming `cluster`, sent to the main central manager from `address`.
    void notice(uint32_t id, const std::string& cluster, const char* address) {
        std::string error;
        ASSERT_TRUE(main().cm.request(
            NegotiatorChild::STREAM, id,
            [&](GnStream& s) {
                string name(cluster.c_str());
                return s.route(name) != 0;
            },
            nullptr, address, &error))
            << error;
    }
    size_t mark() { return DaemonChild::fileSize(main().cm.logFile()); }

    std::unique_ptr<ClusterSet> set_;
};

}  // namespace

// East away from scale-across scheduling: its shutdown notice reaches the main central manager,
// which holds east down already and starts nothing. Back: the reset notice marks east up on the
// reset thread. Away again: east is marked down on the down thread. A reset while east is up
// walks down, then up.
TEST_F(ClusterUpDownTest, EastsRoleChangedBySighupMarksItDownAndUpOnTheMainCluster) {
    size_t at = mark();
    eastTakesPart(false);
    ASSERT_TRUE(mainLogs({"@@@ LocalCMShutdownCmd machine gn-east\n"}, at));

    at = mark();
    eastTakesPart(true);
    ASSERT_TRUE(mainLogs({"@@@ LocalCMResetCmd machine gn-east\n", "SA: Starting thread to reset cluster east state.\n",
                          "void cm::markClusterUp(GnMCluster*): Cluster east is marked UP.\n"},
                         at));
    EXPECT_FALSE(has(main().cm.logText().substr(at), "Cluster east is marked DOWN.")) << main().cm.logText().substr(at);

    at = mark();
    eastTakesPart(false);
    ASSERT_TRUE(mainLogs({"@@@ LocalCMShutdownCmd machine gn-east\n",
                          "SA: Starting thread to mark cluster east to DOWN state.\n",
                          "void cm::markClusterDown(GnMCluster*): Cluster east is marked DOWN.\n"},
                         at));

    at = mark();
    eastTakesPart(true);
    ASSERT_TRUE(mainLogs({"SA: Starting thread to reset cluster east state.\n", "Cluster east is marked UP.\n"}, at));
    // East is up: a reset from east's central manager walks down first.
    at = mark();
    notice(185, "east", east().address.c_str());
    EXPECT_TRUE(mainLogs({"SA: Starting thread to reset cluster east state.\n", "Cluster east is marked DOWN.\n",
                          "Cluster east is marked UP.\n"},
                         at));
}

// A shutdown notice naming east from west's central manager is refused and leaves east up; a
// name no peer record carries is logged as not configured; east's own notice marks it down.
TEST_F(ClusterUpDownTest, OnlyTheNamedClustersCentralManagerMarksItDown) {
    size_t at = mark();
    notice(185, "east", east().address.c_str());
    ASSERT_TRUE(mainLogs({"Cluster east is marked UP.\n"}, at));

    at = mark();
    notice(186, "east", set_->cluster("west").address.c_str());
    ASSERT_TRUE(mainLogs({"@@@ LocalCMShutdownCmd machine gn-west\n",
                          "virtual void LocalCMShutdownInboundTransaction::do_command(): gn-west is not a central "
                          "manager of cluster east. LocalCMShutdownCmd ignored.\n"},
                         at));
    notice(185, "east", set_->cluster("west").address.c_str());
    ASSERT_TRUE(mainLogs({"gn-west is not a central manager of cluster east. LocalCMResetCmd ignored.\n"}, at));
    notice(186, "nosuch", east().address.c_str());
    ASSERT_TRUE(mainLogs({"virtual void LocalCMShutdownInboundTransaction::do_command(): Cluster nosuch is not "
                          "configured.\n"},
                         at));
    const std::string after = main().cm.logText().substr(at);
    EXPECT_FALSE(has(after, "Starting thread")) << after;
    EXPECT_FALSE(has(after, "marked DOWN")) << after;

    at = mark();
    notice(186, "east", east().address.c_str());
    EXPECT_TRUE(mainLogs({"SA: Starting thread to mark cluster east to DOWN state.\n", "Cluster east is marked DOWN.\n"},
                         at));
}

// A ClusterDown notice sent as the main central manager sends it (from its address, on the
// job-queue daemon's stream port) is logged by the main cluster's job-queue stand-in with the
// cluster and each step id; its acknowledgement is logged by the sender.
TEST_F(ClusterUpDownTest, AClusterDownNoticeIsLoggedByTheJobQueueStandIn) {
    const std::string config = DaemonChild::slurp(main().dir().configFile());
    const size_t at = config.find("SCHEDD_STREAM_PORT = ");
    ASSERT_NE(at, std::string::npos);
    const int port = std::stoi(config.substr(at + 21));
    MachineQueue q(MachineQueue::SCHEDD_STREAM, nullptr);
    q.setDestination(main().address.c_str(), port);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ASSERT_EQ(inet_pton(AF_INET, main().address.c_str(), &from.sin_addr), 1);
    q.setSource(reinterpret_cast<sockaddr*>(&from), sizeof from);

    ScopedCapture log(D_ALWAYS | D_FULLDEBUG);
    const size_t mark = DaemonChild::fileSize(main().scheddLog());
    SimpleVector<string> ids(0, 5);
    ids.insert(string("gn-main.1.0"));
    ids.insert(string("gn-main.2.0"));
    ASSERT_EQ(q.enqueue(new ClusterDownOutboundTx(string("east"), ids), nullptr), 1);
    EXPECT_TRUE(waitUntil([&] { return has(log->all(), "Received ack=0 from MachineDown for cluster east\n"); },
                          kWaitMs))
        << log->all() << DaemonChild::slurp(main().scheddLog()).substr(mark);
    q.purgeAll();
    q.waitIdle(kWaitMs);
    EXPECT_TRUE(waitUntil(
        [&] {
            return has(DaemonChild::slurp(main().scheddLog()).substr(mark),
                       "Order ClusterDown (187) from gn-main: cluster east, steps gn-main.1.0 gn-main.2.0.\n");
        },
        kWaitMs))
        << DaemonChild::slurp(main().scheddLog()).substr(mark);
}
