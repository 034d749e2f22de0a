// The connection bounds of the daemons on the one-machine cluster: idle connections of a
// stranger from 127.0.0.1 shut out no command and no daemon's report, a burst of one peer's
// requests waits its turn and is answered whole, and a peer that takes none of its answer is
// dropped after the configured write time-out.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/DeliverJob.h"
#include "job/Job.h"
#include "job/Step.h"
#include "log/GnError.h"
#include "model/Context.h"
#include "model/Element.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/OneMachineCluster.h"
#include "support/PeerChild.h"
#include "trans/PeerIdentity.h"
#include "trans/ProcessNames.h"
#include "trans/QueryParms.h"
#include "trans/TransSettings.h"

namespace {

using Connector = std::function<GnSocket*()>;

Connector tcpTo(const char* host, int port) {
    return [host, port] {
        string why;
        return GnSocket::connectTcp(host, port, 10000, &why);
    };
}

Connector unixAt(const std::string& path) {
    return [path] {
        string why;
        return GnSocket::connectUnix(path.c_str(), &why);
    };
}

// `each` connections to every target that never send a byte, held open: one that its daemon
// closes (its first-record deadline) is made again at once. The crowd is a process of its own, as
// a stranger is: the test's process forks the commands it runs while the crowd goes on, and a
// fork beside a thread of its own in connect or poll is not what a user's shell does.
class IdleCrowd {
public:
    IdleCrowd(const std::vector<Connector>& targets, int each) {
        int made[2];
        if (::pipe2(made, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(made[0]);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            keep(targets, each, made[1]);
            ::_exit(0);
        }
        ::close(made[1]);
        if (pid_ > 0 && ::read(made[0], &made_, sizeof made_) != static_cast<ssize_t>(sizeof made_)) made_ = 0;
        ::close(made[0]);
    }
    ~IdleCrowd() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    IdleCrowd(const IdleCrowd&) = delete;
    IdleCrowd& operator=(const IdleCrowd&) = delete;

    // How many of the first connections were made.
    int made() const { return made_; }

private:
    struct Slot {
        Connector connect;
        std::unique_ptr<GnSocket> sock;
    };
    // The crowd's process: the first connections, their count on `report`, then each one closed
    // made again, until the process is killed.
    static void keep(const std::vector<Connector>& targets, int each, int report) {
        std::vector<Slot> slots;
        int made = 0;
        for (const Connector& c : targets)
            for (int i = 0; i < each; ++i) {
                slots.push_back({c, std::unique_ptr<GnSocket>(c())});
                if (slots.back().sock) ++made;
            }
        if (::write(report, &made, sizeof made) != static_cast<ssize_t>(sizeof made)) return;
        ::close(report);
        for (;;) {
            std::vector<pollfd> polled;
            for (const Slot& s : slots) polled.push_back({s.sock ? s.sock->fd() : -1, POLLIN, 0});
            if (::poll(polled.data(), polled.size(), 100) <= 0) continue;
            for (size_t i = 0; i < slots.size(); ++i) {
                char c;
                if (polled[i].revents != 0 && ::read(polled[i].fd, &c, 1) <= 0) slots[i].sock.reset(slots[i].connect());
            }
        }
    }

    pid_t pid_ = -1;
    int made_ = 0;
};

class GnConnectionBoundsTest : public OneMachineClusterTest {
protected:
    // Jobs of the class "big" wait: no machine serves it.
    void SetUp() override { startCluster("", "big: type = class\n"); }

    // The job submitted with gnsubmit, from its message; empty when it was not.
    std::string gnsubmit(const std::string& name, const std::string& lines) {
        const CommandResult r = command("gnsubmit", {jobFile(name, lines)});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const std::string prefix = "gnsubmit: The job \"";
        const size_t end = r.out.find('"', prefix.size());
        if (r.out.rfind(prefix, 0) != 0 || end == std::string::npos) return std::string();
        return r.out.substr(prefix.size(), end - prefix.size());
    }
};

// The cluster query of the central manager as one record's bytes, over TCP with a credential
// of its own.
std::vector<char> clusterQuery(bool unix_socket) {
    datum d;
    GnStream w(&d, false);
    QueryParms parms;
    parms.get_ref(nullptr);
    parms.queryFlags = QueryParms::QUERY_ALL;
    string error;
    if (!PeerIdentity::writeHeader(w, unix_socket, 18, error) || !parms.route(w) || !w.endofrecord(TRUE)) return {};
    return w.output();
}

// True when the stream holds a whole answer of the cluster query: a cluster record, then the
// ending integer.
bool clusterAnswered(GnStream& s) {
    s.decode();
    if (!s.skiprecord()) return false;
    bool record = false;
    for (;;) {
        Element* e = nullptr;
        if (!Element::route_decode(s, e) || !e) return false;
        const bool end = e->type() == GN_INTEGER;
        if (e->type() == GN_CONTEXT) {
            record = true;
            Context* c = static_cast<Context*>(e);
            c->get_ref(nullptr);
            c->rel_ref(nullptr);
        } else {
            e->deallocate();
        }
        if (end) return record;
    }
}

}  // namespace

// A hundred connections that never say who they are, from 127.0.0.1 to every TCP port and on
// the Unix sockets, held open all along: the commands are answered, and the job-queue and
// execution daemons' reports reach the central manager (a job's JobNew, a step run to its end).
TEST_F(GnConnectionBoundsTest, IdleStrangersShutOutNoCommandAndNoDaemonReport) {
    constexpr int kIdle = 100;
    const std::vector<Connector> targets = {
        tcpTo("127.0.0.1", cm.streamPort()), unixAt(cm.unixPath()), tcpTo("127.0.0.1", schedd.port()),
        unixAt(schedd.dir().comm() + "/" + ScheddUnixStreamFileName), tcpTo("127.0.0.2", startd.port())};
    IdleCrowd crowd(targets, kIdle);
    ASSERT_EQ(crowd.made(), kIdle * static_cast<int>(targets.size()));

    const std::string waiting = gnsubmit("waiting", "#GN class = big\n");
    ASSERT_FALSE(waiting.empty());
    EXPECT_TRUE(cmLogs("@@@ JobNew jobid " + waiting + "\n")) << cm.logText();
    CommandResult r = commandUntil("gnq", {}, "1 job step(s) in queue, 1 waiting");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    r = command("gnq", {"-x"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\n1 job step(s) in queue, 1 waiting"), std::string::npos) << r.out;

    const std::string ran = gnsubmit("ran", "");
    ASSERT_FALSE(ran.empty());
    EXPECT_TRUE(cmLogs("@@@ JobCompleted stepid " + ran + ".0\n")) << cm.logText();
}

// Two hundred requests of one peer at once, over TCP and over the Unix socket: those past the
// peer's bound wait their turn, and every one is answered with the whole cluster record.
TEST_F(GnConnectionBoundsTest, TwoHundredRequestsAtOnceFromOnePeerAreAllAnswered) {
    constexpr int kBurst = 200;
    // Signed as the central manager's peers sign.
    TransSettings::current().munge_socket = cm.mungeSocket();
    for (bool unix_socket : {false, true}) {
        SCOPED_TRACE(unix_socket ? "unix socket" : "tcp");
        // Every request is made before any is sent (a credential each), then all go at once.
        std::vector<std::vector<char>> requests;
        for (int i = 0; i < kBurst; ++i) {
            requests.push_back(clusterQuery(unix_socket));
            ASSERT_FALSE(requests.back().empty());
        }
        const Connector connect = unix_socket ? unixAt(cm.unixPath()) : tcpTo("127.0.0.1", cm.streamPort());
        std::vector<std::unique_ptr<GnStream>> asked;
        for (int i = 0; i < kBurst; ++i) {
            GnSocket* sock = connect();
            ASSERT_NE(sock, nullptr);
            asked.push_back(std::make_unique<GnStream>(sock, kWaitMs));
        }
        for (int i = 0; i < kBurst; ++i) {
            GnSocket* sock = asked[i]->socket();
            const std::vector<char>& bytes = requests[i];
            ASSERT_EQ(sock->write(bytes.data(), static_cast<unsigned>(bytes.size())), static_cast<int>(bytes.size()));
        }
        int answered = 0;
        for (auto& s : asked) answered += clusterAnswered(*s) ? 1 : 0;
        EXPECT_EQ(answered, kBurst) << cm.logText();
    }
    EXPECT_EQ(cm.logText().find("too many connections"), std::string::npos) << cm.logText();
}

namespace {

// A connection to the central manager's port from `source` that sends nothing and is closed at
// once: false when it could not be made.
bool connectAndClose(const char* source, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons(static_cast<uint16_t>(port));
    // The port is chosen at the connect, for this destination alone: the ports the closed
    // connections hold a while are no others' loss.
    const int late = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &late, sizeof late);
    const bool made = ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    ::close(fd);
    return made;
}

// The time between two connections of one source in the storm. The sanitizer builds run the
// daemons several times slower: their storm is thinner by as much, so that it still measures
// what the daemon does with a storm rather than how slow it is.
#if defined(__SANITIZE_THREAD__)
constexpr int kStormGapUs = 10000;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int kStormGapUs = 3000;
#else
constexpr int kStormGapUs = 1000;
#endif

// The storm's sources are named in the host table: the daemon names them without asking the
// name service, and no query leaves the machine.
class GnConnectionStormTest : public GnConnectionBoundsTest {
protected:
    void SetUp() override {
        more_hosts = "127.0.0.20 storm-a\n127.0.0.21 storm-b\n127.0.0.22 storm-c\n";
        GnConnectionBoundsTest::SetUp();
    }
};

}  // namespace

// A connect-and-close storm on the central manager's port from four sources (127.0.0.1 and three
// addresses of the host table that are no machines of the cluster), a connection a millisecond
// from each (in the plain build) for ten seconds, while a good client asks for the cluster five
// times a second: the log gains one line for each source's first refusal and no other for the
// storm (a minute has not passed: the counts held back come later, a line a source), a few
// hundred lines at most in all (most of them the good client's queries), and the good client is
// answered all along, as a rule within 100 ms.
TEST_F(GnConnectionStormTest, AConnectAndCloseStormAddsAFewLinesAndTheGoodClientIsAnswered) {
    constexpr int kStormMs = 10000;
    // The ports a source's closed connections hold for a minute stay well within what it has.
    constexpr long kMostPerSource = kStormMs * 1000L / kStormGapUs;
    TransSettings::current().munge_socket = cm.mungeSocket();
    const int port = cm.streamPort();
    // A credential each, made before the storm: the client's own time is not the daemon's.
    std::vector<std::vector<char>> queries;
    for (int i = 0; i < kStormMs / 200 + 10; ++i) {
        queries.push_back(clusterQuery(false));
        ASSERT_FALSE(queries.back().empty());
    }
    const std::string before = cm.logText();

    const std::vector<const char*> sources = {"127.0.0.1", "127.0.0.20", "127.0.0.21", "127.0.0.22"};
    std::atomic<bool> stop{false};
    std::atomic<long> made{0};
    std::vector<std::thread> storm;
    for (const char* source : sources)
        storm.emplace_back([&, source] {
            const auto begun = std::chrono::steady_clock::now();
            for (long n = 0; n < kMostPerSource && !stop; ++n) {
                if (connectAndClose(source, port)) ++made;
                std::this_thread::sleep_until(begun + std::chrono::microseconds((n + 1) * kStormGapUs));
            }
        });
    std::vector<int64_t> took;
    int unanswered = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStormMs);
    for (size_t i = 0; i < queries.size() && std::chrono::steady_clock::now() < until; ++i) {
        const auto begun = std::chrono::steady_clock::now();
        GnSocket* sock = tcpTo("127.0.0.1", port)();
        bool answered = false;
        if (sock) {
            GnStream s(sock, kWaitMs);
            answered = sock->write(queries[i].data(), static_cast<unsigned>(queries[i].size())) ==
                           static_cast<int>(queries[i].size()) &&
                       clusterAnswered(s);
        }
        if (answered)
            took.push_back(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun).count());
        else
            ++unanswered;
        std::this_thread::sleep_until(begun + std::chrono::milliseconds(200));
    }
    stop = true;
    for (std::thread& t : storm) t.join();
    EXPECT_EQ(unanswered, 0) << cm.logText().substr(before.size()).substr(0, 6000);
    EXPECT_GT(made.load(), kMostPerSource * static_cast<long>(sources.size()) / 2) << "the storm was no storm";

    const std::string added = cm.logText().substr(before.size());
    const long lines = std::count(added.begin(), added.end(), '\n');
    EXPECT_LE(lines, 400) << made.load() << " connections\n" << added.substr(0, 4000);
    long refusals = 0;
    for (size_t at = added.find(" refused: "); at != std::string::npos; at = added.find(" refused: ", at + 1))
        ++refusals;
    EXPECT_LE(refusals, static_cast<long>(sources.size())) << added.substr(0, 4000);
    for (const char* source : {"storm-a", "storm-b", "storm-c"})
        EXPECT_NE(added.find(std::string("Connection from ") + source + " on "), std::string::npos) << added.substr(0, 4000);

    ASSERT_GE(took.size(), 40u);
    std::vector<int64_t> sorted = took;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_LE(sorted[sorted.size() / 2], 100) << "median of " << sorted.size() << " answers";
    EXPECT_LE(sorted.back(), 1000) << "slowest of " << sorted.size() << " answers";
    std::printf("storm: %ld connections, %ld log lines, answers in %lld ms (median) .. %lld ms\n", made.load(), lines,
                static_cast<long long>(sorted[sorted.size() / 2]), static_cast<long long>(sorted.back()));
}

namespace {

// The job-queue daemon alone, its write time-out one second.
class WriteDeadlineTest : public ::testing::Test {
protected:
    void SetUp() override {
        schedd.configure("CONNECTION_WRITE_TIMEOUT = 1\n");
        ASSERT_TRUE(schedd.start()) << schedd.error();
        ASSERT_TRUE(schedd.useHere()) << schedd.error();
    }
    ScheddChild schedd;
};

}  // namespace

// A peer that asks for the queue and reads none of the answer (a job whose command file is
// far larger than what the sockets hold) is dropped a second later, over TCP and over the Unix
// socket; what it can still read ends before the answer does.
TEST_F(WriteDeadlineTest, APeerThatReadsNoneOfItsAnswerIsDropped) {
    constexpr size_t kFile = 12u << 20;
    Job* job = Job::allocate();
    job->get_ref(nullptr);
    job->command_file = std::string(kFile, '#');
    Step* step = Step::allocate();
    step->step_name = "only";
    job->addStep(step);
    GnError* error = nullptr;
    ASSERT_EQ(gn_deliver_job(job, nullptr, &error), 0) << schedd.logText();
    delete error;
    job->rel_ref(nullptr);

    for (bool unix_socket : {false, true}) {
        SCOPED_TRACE(unix_socket ? "unix socket" : "tcp");
        const size_t mark = DaemonChild::fileSize(schedd.logFile());
        GnSocket* sock = nullptr;
        string why;
        if (unix_socket) {
            sock = GnSocket::connectUnix((schedd.dir().comm() + "/" + ScheddUnixStreamFileName).c_str(), &why);
        } else {
            // A small receive buffer keeps the window small: the answer fills it at once.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int small = 4096;
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<uint16_t>(schedd.port()));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small) == 0 &&
                ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
                sock = new GnSocket(fd);
            else if (fd >= 0)
                ::close(fd);
        }
        ASSERT_NE(sock, nullptr) << why.c_str();
        GnStream s(sock, 60000);
        QueryParms parms;
        parms.get_ref(nullptr);
        parms.queryFlags = QueryParms::QUERY_ALL;
        ASSERT_TRUE(PeerIdentity::writeHeader(s, unix_socket, 31, why)) << why.c_str();
        ASSERT_TRUE(parms.route(s) && s.endofrecord(TRUE));
        EXPECT_TRUE(DaemonChild::waitForText(schedd.logFile(), "dropped: it took none of the answer for 1000 ms.\n", mark,
                                             60000))
            << schedd.logText();
        // What is left to read ends, short of the answer.
        size_t got = 0;
        char buf[65536];
        for (;;) {
            if (sock->waitReadable(30000) != 1) break;
            const ssize_t n = ::read(sock->fd(), buf, sizeof buf);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        EXPECT_LT(got, kFile);
    }
    // Others are served as before.
    Job* next = Job::allocate();
    next->get_ref(nullptr);
    next->addStep(Step::allocate());
    GnError* more = nullptr;
    EXPECT_EQ(gn_deliver_job(next, nullptr, &more), 0) << schedd.logText();
    delete more;
    next->rel_ref(nullptr);
}
