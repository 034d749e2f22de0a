// A stand-in daemon that cannot reach its central manager tells its machine's master so with
// CMtimeout (66), one notice an outage: the daemon runs for real as a child; its central manager
// and its master are ScriptedPeers in the test process on loopback, on the ports of its
// configuration. The central manager is first not listening, then answers, then goes again.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "stream/GnStream.h"
#include "support/DaemonChild.h"
#include "support/PeerChild.h"
#include "support/ScriptedPeer.h"
#include "support/Waiting.h"

namespace {

constexpr int kWaitMs = 120000;

// The central manager named by each CMtimeout that reached the master; "<unreadable>" for a
// body that is not one string.
std::vector<std::string> notices(ScriptedPeer& master) {
    std::vector<std::string> out;
    for (const ScriptedPeer::Request& r : master.received(66)) {
        string name;
        std::unique_ptr<GnStream> body = r.bodyStream();
        out.push_back(body->route(name) ? std::string(name.c_str()) : std::string("<unreadable>"));
    }
    return out;
}

struct Case {
    const char* name;
    std::unique_ptr<PeerChild> (*make)();
    const char* controls_keyword;
    // The line of a failed attempt of the daemon's first contact and of its periodic report.
    const char* first_failed;
    const char* report_failed;
};

const Case kCases[] = {
    {"job-queue daemon", [] { return std::unique_ptr<PeerChild>(new ScheddChild); }, "SCHEDD_TEST_CONTROLS",
     "ScheddReset (22) to ", "ScheddInfo (19) failed "},
    {"execution daemon", [] { return std::unique_ptr<PeerChild>(new StartdChild); }, "STARTD_TEST_CONTROLS",
     "SendAllAdapters (120) failed ", "StartdInfo (20) failed "},
};

// The log after `from` holds `n` lines that contain `what`.
bool linesAfter(PeerChild& d, size_t from, const std::string& what, size_t n) {
    return waitUntil(
        [&] {
            const std::string text = d.logText();
            size_t count = 0;
            for (size_t at = text.find(what, from); at != std::string::npos; at = text.find(what, at + 1)) ++count;
            return count >= n;
        },
        kWaitMs);
}

}  // namespace

// Unreachable at start: one notice naming the central manager once the outage has lasted a few
// seconds, however often the first contact fails. Reached, then lost: one more. Both stand-ins,
// from the shared code.
TEST(CmTimeoutNoticeTest, OneNoticePerOutageNamingTheCentralManager) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<PeerChild> daemon = c.make();
        const std::string cm_name = PeerChild::machineName();
        const int master_port = ClusterDir::freePort();
        daemon->configure(std::string(c.controls_keyword) + " = retry=200\nMACHINE_UPDATE_INTERVAL = 1\n" +
                          "MASTER_STREAM_PORT = " + std::to_string(master_port) + "\n");
        ASSERT_TRUE(daemon->useHere()) << daemon->error();
        ScriptedPeer master;
        ASSERT_TRUE(master.start(master_port)) << master.error();

        // Nothing listens on the central manager's port.
        ASSERT_TRUE(daemon->start()) << daemon->error();
        ASSERT_TRUE(master.waitFor(66, 1, kWaitMs)) << daemon->logText();
        // The master takes it only from a daemon of its own machine.
        EXPECT_EQ(master.received(66)[0].machine, cm_name);
        ASSERT_TRUE(linesAfter(*daemon, 0, c.first_failed, 4)) << daemon->logText();
        EXPECT_EQ(notices(master), std::vector<std::string>{cm_name}) << daemon->logText();
        EXPECT_TRUE(linesAfter(*daemon, 0, "the central manager " + cm_name + " cannot be reached", 1));

        // The central manager answers: the daemon reaches it.
        auto cm = std::make_unique<ScriptedPeer>();
        cm->answerAsCentralManager();
        ASSERT_TRUE(cm->start(daemon->cmPort())) << cm->error();
        ASSERT_TRUE(linesAfter(*daemon, 0, "the central manager " + cm_name + " is reached again", 1))
            << daemon->logText();
        EXPECT_EQ(master.count(66), 1u);

        // Gone again: a second notice, and still only one however often the report fails.
        const size_t lost = daemon->logText().size();
        cm.reset();
        ASSERT_TRUE(master.waitFor(66, 2, kWaitMs)) << daemon->logText().substr(lost);
        ASSERT_TRUE(linesAfter(*daemon, lost, c.report_failed, 4)) << daemon->logText().substr(lost);
        EXPECT_EQ(notices(master), (std::vector<std::string>{cm_name, cm_name})) << daemon->logText().substr(lost);

        EXPECT_EQ(daemon->stop(SIGTERM), 0) << daemon->output();
        EXPECT_EQ(daemon->output().find("Sanitizer"), std::string::npos) << daemon->output();
        master.stop();
    }
}
