#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/LogText.h"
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

// n peers connected over TCP that send nothing: each holds a connection the daemon serves.
std::vector<std::unique_ptr<GnSocket>> idlePeers(TestDaemonRun& d, int n) {
    std::vector<std::unique_ptr<GnSocket>> idle;
    for (int i = 0; i < n; ++i) idle.emplace_back(d.connect(false));
    return idle;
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
        std::string user;
        int rc = -1;
        ASSERT_TRUE(readAnswer(s, user, rc)) << d.log();
        EXPECT_EQ(user, me());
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
        // A write fails once the daemon has closed its end (it may close between two polls).
        if (slow->write(bytes.data() + i, 1) != 1) {
            closed = true;
            break;
        }
        closed = closedWithin(slow->fd(), 200);
        if (i > 50) break;  // 10 s: the deadline did not hold
    }
    EXPECT_TRUE(closed) << d.log();
    EXPECT_TRUE(answered(d, true)) << d.log();
}

// Past the total, or past the connections whose peer is not yet known, a connection is closed
// at once, whichever transport it comes on; once idle peers go, requests are served again.
TEST_F(TestDaemonTest, ConnectionsPastTheTotalOrThePendingBoundAreClosedAtOnce) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* logged;
    } cases[] = {
        {"total", {"-c", "3", "-u", "100"}, "too many connections."},
        {"pending", {"-c", "100", "-u", "3"}, "too many connections whose peer has not yet said who it is."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDaemonRun d;
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"-f", "60000"});
        ASSERT_TRUE(d.start(munge->socket(), options)) << d.log();
        // The listener takes its connections in order: the idle ones count before the next
        // on TCP, and that one's end shows that they count before the next on the Unix socket.
        std::vector<std::unique_ptr<GnSocket>> idle = idlePeers(d, 3);
        for (bool unix_socket : {false, true}) {
            std::unique_ptr<GnSocket> past(d.connect(unix_socket));
            ASSERT_TRUE(past);
            EXPECT_TRUE(closedWithin(past->fd(), 5000)) << unix_socket;
        }
        for (auto& i : idle) EXPECT_FALSE(closedWithin(i->fd(), 100));
        // The daemon frees a closed peer's place when its connection thread ends, which may
        // come after the next request: each transport is tried until it is answered.
        idle.clear();
        EXPECT_TRUE(waitUntil([&] { return answered(d, false, 2000); }, 10000)) << d.log();
        EXPECT_TRUE(waitUntil([&] { return answered(d, true, 2000); }, 10000)) << d.log();
        EXPECT_TRUE(waitUntil([&] { return d.log().find(c.logged) != std::string::npos; }, 10000)) << d.log();
    }
}

// Idle connections that never said who they are count against no peer: however many come
// from this address and this uid, the peer's own requests are served on both transports.
TEST_F(TestDaemonTest, IdleStrangersDoNotCountAgainstAnyPeer) {
    TestDaemonRun d;
    ASSERT_TRUE(d.start(munge->socket(), {"-p", "2", "-f", "60000"})) << d.log();
    std::vector<std::unique_ptr<GnSocket>> idle = idlePeers(d, 40);
    for (int i = 0; i < 40; ++i) idle.emplace_back(d.connect(true));
    EXPECT_TRUE(answered(d, false)) << d.log();
    EXPECT_TRUE(answered(d, true)) << d.log();
    for (auto& i : idle) EXPECT_FALSE(closedWithin(i->fd(), 0));
}

TEST_F(TestDaemonTest, PeersPastTheConnectionsServedAtOnceWaitInTheBacklog) {
    TestDaemonRun d;
    ASSERT_TRUE(d.start(munge->socket(), {"-s", "2", "-w", "60000", "-f", "60000"})) << d.log();
    std::vector<std::unique_ptr<GnSocket>> idle = idlePeers(d, 2);
    // The third peer's connection is taken by the kernel, and its request waits unanswered
    // while the two idle peers are served.
    std::unique_ptr<GnSocket> third(d.connect(false));
    ASSERT_TRUE(third);
    std::vector<char> bytes = requestBytes(false);
    ASSERT_EQ(third->write(bytes.data(), static_cast<unsigned>(bytes.size())), static_cast<int>(bytes.size()));
    pollfd p{third->fd(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 500), 0) << d.log();
    // One idle peer goes: the waiting request is served.
    idle.erase(idle.begin());
    GnStream s(third.release(), 10000);
    std::string user;
    int rc = -1;
    ASSERT_TRUE(readAnswer(s, user, rc)) << d.log();
    EXPECT_EQ(user, me());
    EXPECT_EQ(rc, 0);
}

TEST_F(TestDaemonTest, ABurstOfPeersIsTakenByTheBacklogAtOnce) {
    TestDaemonRun d;
    ASSERT_TRUE(d.start(munge->socket(), {"-s", "1", "-w", "60000", "-f", "60000"})) << d.log();
    std::unique_ptr<GnSocket> idle(d.connect(false));
    ASSERT_TRUE(idle);
    // 400 peers connect at once while the listener takes none of them: every connection is
    // made within a second (a dropped connection request is retried only after a second).
    constexpr int kBurst = 400;
    std::vector<pollfd> burst;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(d.port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < kBurst; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        burst.push_back({fd, POLLOUT, 0});
        int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << std::strerror(errno);
    }
    int connected = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(900);
    for (pollfd& p : burst) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        int err = 0;
        socklen_t len = sizeof err;
        if (poll(&p, 1, std::max<int>(0, static_cast<int>(left.count()))) == 1 &&
            getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
            ++connected;
    }
    for (pollfd& p : burst) close(p.fd);
    EXPECT_EQ(connected, kBurst);
}

TEST_F(TestDaemonTest, ServedConnectionsThatNeverEndDoNotHoldOffTheNext) {
    TestDaemonRun d;
    ASSERT_TRUE(d.start(munge->socket(), {"-s", "2", "-w", "200", "-f", "60000"})) << d.log();
    std::vector<std::unique_ptr<GnSocket>> idle = idlePeers(d, 2);
    // Neither idle peer ends: after the wait the bound is lifted and the next peers are served.
    EXPECT_TRUE(answered(d, false, 10000)) << d.log();
    EXPECT_TRUE(answered(d, true, 10000)) << d.log();
    EXPECT_NE(d.log().find("none ended within 200 ms"), std::string::npos) << d.log();
    for (auto& c : idle) EXPECT_FALSE(closedWithin(c->fd(), 100));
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

namespace {

// A request with command word `word` and no body on a new TCP connection of the daemon; the
// stream owns the connection. Null when it could not be sent.
std::unique_ptr<GnStream> sendRequest(TestDaemonRun& d, int word) {
    GnSocket* sock = d.connect(false);
    if (!sock) return nullptr;
    auto s = std::make_unique<GnStream>(sock, 10000);
    string error;
    if (!PeerIdentity::writeHeader(*s, false, static_cast<uint32_t>(word), error) || !s->endofrecord(TRUE))
        return nullptr;
    return s;
}

// Reads the answer record's integers.
bool readInts(GnStream& s, std::vector<int>& out, size_t n) {
    s.decode();
    if (!s.skiprecord()) return false;
    out.assign(n, -1);
    for (int& v : out)
        if (!s.route(v)) return false;
    return true;
}

}  // namespace

TEST_F(TestDaemonTest, DriverHoldsOneReferenceAndDestroysTheTransaction) {
    TestDaemonRun d;
    ASSERT_TRUE(d.start(munge->socket(), {"-D", "D_REFCOUNT"})) << d.log();
    std::unique_ptr<GnStream> s = sendRequest(d, 41);
    ASSERT_TRUE(s);
    ASSERT_TRUE(waitUntil([&] { return d.log().find("Traced destroyed") != std::string::npos; }, 10000)) << d.log();
    EXPECT_TRUE(
        inOrder(d.log(), {"[with CMD = {anonymous}::Traced]: Transaction[", "] reference count incremented to 1\n",
                          "[with CMD = {anonymous}::Traced]: Transaction[", "] reference count decremented to 0\n",
                          "Traced destroyed\n"}));
}

TEST_F(TestDaemonTest, FailedStatusCountsOneFailedInboundTransaction) {
    TestDaemonRun d;
    ASSERT_TRUE(d.start(munge->socket())) << d.log();
    std::vector<int> before, after;
    std::unique_ptr<GnStream> s = sendRequest(d, 43);
    ASSERT_TRUE(s && readInts(*s, before, 2)) << d.log();
    s = sendRequest(d, 42);
    ASSERT_TRUE(s);
    // The daemon closes the connection once the driver is done.
    EXPECT_TRUE(closedWithin(s->get_fd(), 10000));
    s = sendRequest(d, 43);
    ASSERT_TRUE(s && readInts(*s, after, 2)) << d.log();
    EXPECT_EQ(after[0], before[0] + 2);  // the failing request and this one
    EXPECT_EQ(after[1], before[1] + 1);
}

// A peer that has as many connections served as its bound gets its next one served in turn,
// once one of the others ends; when its first record's deadline passes before that, the
// connection is closed and the refusal logged. Two gates that wait for their client's second
// record hold the peer's two places.
TEST_F(TestDaemonTest, AnIdentifiedPeerPastItsBoundWaitsItsTurnWithinItsDeadline) {
    struct Case {
        const char* name;
        const char* first_record_ms;
        bool served;
    } cases[] = {{"served in turn", "60000", true}, {"deadline first", "1500", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDaemonRun d;
        ASSERT_TRUE(d.start(munge->socket(), {"-p", "2", "-f", c.first_record_ms})) << d.log();
        std::unique_ptr<GnStream> a = sendRequest(d, 50), b = sendRequest(d, 50);
        ASSERT_TRUE(a && b);
        ASSERT_TRUE(waitUntil([&] { return count(d.log(), "Gate work done") == 2; }, 30000)) << d.log();
        std::unique_ptr<GnSocket> third(d.connect(false));
        ASSERT_TRUE(third);
        std::vector<char> bytes = requestBytes(false);
        ASSERT_EQ(third->write(bytes.data(), static_cast<unsigned>(bytes.size())), static_cast<int>(bytes.size()));
        auto release = [&](GnStream& gate) {
            gate.encode();
            int next = 1;
            std::vector<int> most;
            return gate.route(next) && gate.endofrecord(TRUE) && readInts(gate, most, 1);
        };
        if (c.served) {
            pollfd p{third->fd(), POLLIN, 0};
            EXPECT_EQ(poll(&p, 1, 500), 0) << d.log();
            ASSERT_TRUE(release(*a)) << d.log();
            GnStream s(third.release(), 10000);
            std::string user;
            int rc = -1;
            ASSERT_TRUE(readAnswer(s, user, rc)) << d.log();
            EXPECT_EQ(user, me());
        } else {
            EXPECT_TRUE(closedWithin(third->fd(), 15000)) << d.log();
            EXPECT_TRUE(waitUntil([&] { return d.log().find("too many connections of " + me() + " on ") != std::string::npos; },
                                  10000))
                << d.log();
            ASSERT_TRUE(release(*a)) << d.log();
        }
        ASSERT_TRUE(release(*b)) << d.log();
        EXPECT_TRUE(answered(d, false)) << d.log();
    }
}

// A connection kept for its client's next transaction gives up the configuration while it
// waits: SIGHUP takes the configuration for writing with the connection idle (the daemon would
// wait 70 s for its next transaction), and the same connection then serves that transaction.
TEST_F(TestDaemonTest, AnIdleKeptConnectionHoldsUpNoReconfiguration) {
    TestDaemonRun d;
    ASSERT_TRUE(d.start(munge->socket(), {"-f", "60000"})) << d.log();
    std::unique_ptr<GnStream> s = sendRequest(d, 44);
    ASSERT_TRUE(s);
    std::vector<int> rc;
    ASSERT_TRUE(readInts(*s, rc, 1)) << d.log();
    EXPECT_EQ(rc[0], 0);
    ASSERT_EQ(kill(d.pid(), SIGHUP), 0);
    EXPECT_TRUE(waitUntil([&] { return d.log().find("Configuration held for writing") != std::string::npos; }, 30000))
        << d.log();
    s->encode();
    string error;
    ASSERT_TRUE(PeerIdentity::writeHeader(*s, false, 44, error) && s->endofrecord(TRUE)) << error.c_str();
    ASSERT_TRUE(readInts(*s, rc, 1)) << d.log();
    EXPECT_EQ(rc[0], 0);
    EXPECT_EQ(d.stop(), 0) << d.log();
}

// Two requests of a class that releases the control do their work at the same time; two of a
// class that keeps it take turns, and the first one's wait for its client's next record lets
// the second run meanwhile.
TEST_F(TestDaemonTest, ReleasedControlRequestsMeetKeptOnesTakeTurns) {
    struct Case {
        int command;
        int most;
    } cases[] = {{50, 2}, {51, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        TestDaemonRun d;
        ASSERT_TRUE(d.start(munge->socket())) << d.log();
        std::unique_ptr<GnStream> a = sendRequest(d, c.command), b = sendRequest(d, c.command);
        ASSERT_TRUE(a && b);
        // Both do their work before either gets its next record.
        ASSERT_TRUE(waitUntil([&] { return count(d.log(), "Gate work done") == 2; }, 15000)) << d.log();
        for (GnStream* s : {a.get(), b.get()}) {
            s->encode();
            int next = 1;
            ASSERT_TRUE(s->route(next) && s->endofrecord(TRUE));
        }
        for (GnStream* s : {a.get(), b.get()}) {
            std::vector<int> most;
            ASSERT_TRUE(readInts(*s, most, 1)) << d.log();
            EXPECT_EQ(most[0], c.most);
        }
    }
}
