#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/MungeDaemon.h"
#include "support/TestDaemonRun.h"
#include "trans/TransSettings.h"

namespace {

class TestDaemonTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        munge = new MungeDaemon;
        ASSERT_TRUE(munge->start()) << munge->error();
        TransSettings::current().munge_socket = munge->socket();
    }
    static void TearDownTestSuite() {
        TransSettings::current().munge_socket.clear();
        delete munge;
        munge = nullptr;
    }
    static std::string me() {
        string n;
        PeerIdentity::userName(geteuid(), n);
        return n.str();
    }
    // Asks the daemon over one transport; true when it answered with the caller's name.
    static bool answered(TestDaemonRun& d, bool unix_socket, int timeout_ms = 10000) {
        std::string user;
        int rc = -1;
        return ask(d.connect(unix_socket), unix_socket, user, rc, timeout_ms) && user == me() && rc == 0;
    }
    static MungeDaemon* munge;
};
MungeDaemon* TestDaemonTest::munge = nullptr;

// True when the daemon closed the connection within ms (the read sees the end), false when the
// connection is still open then.
bool closedWithin(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return false;
    char c;
    return read(fd, &c, 1) <= 0;
}

}  // namespace

TEST_F(TestDaemonTest, ServesTcpAndUnixAndStopsCleanlyOnSigterm) {
    TestDaemonRun d;
    ASSERT_TRUE(d.start(munge->socket())) << d.log();
    EXPECT_TRUE(answered(d, false)) << d.log();
    EXPECT_TRUE(answered(d, true)) << d.log();
    // Any local user may connect to the Unix socket; the kernel names each.
    struct stat st {};
    ASSERT_EQ(lstat(d.unixPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0666u);

    int status = d.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << d.log();
    EXPECT_NE(d.log().find("Killed by SIGTERM"), std::string::npos);
    EXPECT_NE(stat(d.unixPath().c_str(), &st), 0);
}

TEST_F(TestDaemonTest, SlowPeerHoldsUpNoOtherClient) {
    for (bool unix_socket : {false, true}) {
        SCOPED_TRACE(unix_socket ? "unix socket" : "tcp");
        TestDaemonRun d;
        ASSERT_TRUE(d.start(munge->socket(), {"-f", "60000"})) << d.log();
        // The slow peer sends its first record up to the middle of the request's body and stalls
        // there, while its connection thread waits in the middle of the transaction.
        std::unique_ptr<GnSocket> slow(d.connect(unix_socket));
        ASSERT_TRUE(slow);
        std::vector<char> bytes = requestBytes(unix_socket);
        ASSERT_GT(bytes.size(), 8u);
        size_t part = bytes.size() - 6;
        ASSERT_EQ(slow->write(bytes.data(), static_cast<unsigned>(part)), static_cast<int>(part));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Other clients are answered at once, on both transports.
        EXPECT_TRUE(answered(d, false, 5000)) << d.log();
        EXPECT_TRUE(answered(d, true, 5000)) << d.log();
        // The slow peer's request, once whole, is answered too.
        ASSERT_EQ(slow->write(bytes.data() + part, 6), 6);
        GnStream s(slow.release(), 5000);
        s.decode();
        string name;
        int rc = -1;
        ASSERT_TRUE(s.skiprecord() && s.route(name) && s.route(rc)) << d.log();
        EXPECT_EQ(name.str(), me());
    }
}

TEST_F(TestDaemonTest, FirstRecordHasAnOverallDeadline) {
    TestDaemonRun d;
    ASSERT_TRUE(d.start(munge->socket(), {"-f", "1000", "-r", "60000"})) << d.log();
    // One byte every 200 ms: each read is far inside the read time-out, the record never is.
    std::unique_ptr<GnSocket> slow(d.connect(true));
    ASSERT_TRUE(slow);
    std::vector<char> bytes = requestBytes(true);
    bool closed = false;
    for (size_t i = 0; i + 1 < bytes.size() && !closed; ++i) {
        if (slow->write(bytes.data() + i, 1) != 1) break;
        closed = closedWithin(slow->fd(), 200);
        if (i > 50) break;  // 10 s: the deadline did not hold
    }
    EXPECT_TRUE(closed) << d.log();
    EXPECT_TRUE(answered(d, true)) << d.log();
}

TEST_F(TestDaemonTest, ConnectionsPastTheLimitsAreClosedAtOnce) {
    TestDaemonRun d;
    ASSERT_TRUE(d.start(munge->socket(), {"-c", "3", "-p", "2", "-f", "60000"})) << d.log();
    std::vector<std::unique_ptr<GnSocket>> idle;
    // Two idle connections from 127.0.0.1; a third from the same address is turned away.
    for (int i = 0; i < 2; ++i) idle.emplace_back(d.connect(false));
    std::unique_ptr<GnSocket> third(d.connect(false));
    ASSERT_TRUE(third);
    EXPECT_TRUE(closedWithin(third->fd(), 5000));
    for (auto& c : idle) EXPECT_FALSE(closedWithin(c->fd(), 100));
    // One from this uid on the Unix socket fills the total; the next is turned away.
    idle.emplace_back(d.connect(true));
    EXPECT_FALSE(closedWithin(idle.back()->fd(), 100));
    std::unique_ptr<GnSocket> fourth(d.connect(true));
    ASSERT_TRUE(fourth);
    EXPECT_TRUE(closedWithin(fourth->fd(), 5000));
    // Once idle peers go, requests are served again.
    idle.clear();
    EXPECT_TRUE(waitUntil([&] { return answered(d, false, 2000); }, 10000)) << d.log();
    EXPECT_TRUE(answered(d, true)) << d.log();
    EXPECT_NE(d.log().find("too many connections"), std::string::npos);
}

TEST_F(TestDaemonTest, OutOfDescriptorsTurnsPeersAwayAndRecovers) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer runtimes open descriptors of their own for their checks (a pipe to probe
    // memory), which a daemon at its descriptor limit cannot give them: they report errors
    // that are not there. The plain build runs this test.
    GTEST_SKIP() << "a daemon out of descriptors cannot run under the sanitizers";
#endif
    TestDaemonRun d;
    ASSERT_TRUE(d.start(munge->socket(), {"-n", "24", "-c", "1000", "-p", "1000", "-f", "60000"})) << d.log();
    auto began = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<GnSocket>> peers;
    // On the Unix socket, so that no name look-up of the daemon's opens a descriptor of its own
    // in the moment the reserve is given up.
    for (int i = 0; i < 40; ++i) peers.emplace_back(d.connect(true));
    // The daemon's table is full well before 40: the rest are closed at once, not left waiting.
    int refused = 0;
    for (auto& p : peers) {
        ASSERT_TRUE(p);
        if (closedWithin(p->fd(), 300)) ++refused;
    }
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, 40);
    peers.clear();
    EXPECT_TRUE(waitUntil([&] { return answered(d, false, 2000); }, 10000)) << d.log();
    // The refusals are logged with their count, at most once a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    int seconds = static_cast<int>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count());
    std::string log = d.log();
    int lines = 0;
    for (size_t at = log.find("Refused "); at != std::string::npos; at = log.find("Refused ", at + 1)) ++lines;
    EXPECT_GE(lines, 1) << log;
    EXPECT_LE(lines, seconds + 1) << log;
}
