#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/CapturePrinter.h"
#include "support/ControlGate.h"
#include "support/MungeDaemon.h"
#include "support/PlainUser.h"
#include "support/ScriptedPeer.h"
#include "support/TempDir.h"
#include "support/Waiting.h"
#include "thread/Thread.h"
#include "trans/CommandDriver.h"
#include "trans/GnNetProcess.h"
#include "trans/InboundTransAction.h"
#include "trans/KeptCommands.h"
#include "trans/Machine.h"
#include "trans/MachineQueue.h"
#include "trans/OutboundTransAction.h"
#include "trans/PeerIdentity.h"
#include "trans/ProcessNames.h"
#include "trans/TransSettings.h"
#include "trans/TransactionName.h"

namespace {

std::atomic<int> g_served{0};

// Answers who the peer is: the request carries the name the client claims; the reply is the
// authenticated name, the administrator flag, the peer's version and the ending integer 0.
class WhoAmI : public InboundTransAction {
public:
    WhoAmI(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override {
        ++g_served;
        string claimed;
        if (!stream->route(claimed)) {
            status = 0;
            return;
        }
        replaceRequesterName(claimed);
        int admin = stream->isGantrelAdministrator() ? 1 : 0, version = remoteVersion(), rc = 0;
        stream->encode();
        status = stream->route(claimed) && stream->route(admin) && stream->route(version) && stream->route(rc) &&
                 stream->endofrecord(TRUE);
    }
};

class ServedProcess : public GnNetProcess {
public:
    ServedProcess() : GnNetProcess(1) {}
    int netprocessStreamPort() override { return 0; }
    const char* netprocessUnixPath() override {
        if (unix_path_.empty()) unix_path_ = commDirectory() + "/" + NegotiatorUnixStreamFileName;
        return unix_path_.c_str();
    }
    void initialize(int argc, char** argv) override {
        GnNetProcess::initialize(argc, argv);
        commandTable()->set(40, "WhoAmI", CommandSenders::ANY_USER, CommandDriver<WhoAmI>::run);
        // The same, on a connection that may carry the next request.
        commandTable()->set(41, "WhoAmIKept", CommandSenders::ANY_USER, CommandDriver<WhoAmI>::run);
        commandTable()->keepConnection(41);
        commandTable()->set(50, "GateRelease", CommandSenders::ANY_USER, CommandDriver<ControlGate<true>>::run);
        commandTable()->set(51, "GateKeep", CommandSenders::ANY_USER, CommandDriver<ControlGate<false>>::run);
        // As a central manager: its connections kept as the table says for it, on a command it
        // keeps (JobNew) and on one of the job-queue daemon's that it does not (JobStart).
        commandTable()->set(7, "WhoAmIJobNew", CommandSenders::ANY_USER, CommandDriver<WhoAmI>::run);
        commandTable()->set(3, "WhoAmIJobStart", CommandSenders::ANY_USER, CommandDriver<WhoAmI>::run);
        keepConnections(*commandTable(), MachineQueue::CM_STREAM);
    }
    void startThreads() override {
        startStreamConnectionThread();
        startUnixConnectionThread();
        ready.set_value();
    }
    std::promise<void> ready;

private:
    string unix_path_;
};

struct Reply {
    bool ok = false;
    std::string user;
    int admin = -1, version = -1, rc = -1;
};

class NetProcessTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        munge = new MungeDaemon;
        ASSERT_TRUE(munge->start()) << munge->error();
        other = new MungeDaemon;
        ASSERT_TRUE(other->start()) << other->error();
    }
    static void TearDownTestSuite() {
        delete other;
        delete munge;
    }
    void SetUp() override {
        TransSettings& cfg = TransSettings::current();
        idle_was = cfg.connection_idle_ms;
        first_was = cfg.first_record_timeout_ms;
        cfg.munge_socket = munge->socket();
        cfg.comm_directory = dir.path().c_str();
        cfg.listen_address = "127.0.0.1";
        cfg.protocol_version = 133;
        cfg.read_timeout_ms = 10000;
        g_served = 0;
        process = new ServedProcess;
        std::future<void> up = process->ready.get_future();
        runner = std::thread([this] { main_rc = process->main(0, nullptr); });
        ASSERT_EQ(up.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        port = process->streamListenInfo().port;
        unix_path = process->netprocessUnixPath();
    }
    void TearDown() override {
        process->shutdown();
        runner.join();
        delete process;
        TransSettings& cfg = TransSettings::current();
        // A case's shorter waits go back here, once no connection thread reads them, whether
        // or not the case got to its end.
        cfg.connection_idle_ms = idle_was;
        cfg.first_record_timeout_ms = first_was;
        cfg.munge_socket.clear();
        cfg.comm_directory.clear();
        cfg.admins.clear();
        cfg.protocol_version = 203;
    }

    GnStream* open(bool unix_socket) {
        string error;
        GnSocket* s = unix_socket ? GnSocket::connectUnix(unix_path.c_str(), &error)
                                  : GnSocket::connectTcp("127.0.0.1", port, 5000, &error);
        return s ? new GnStream(s, 10000) : nullptr;
    }
    // Sends the first record with the given credential and command id and a claimed name.
    static bool send(GnStream& s, const string& cred, uint32_t word, const char* claim = "mallory") {
        s.encode();
        string c = cred, name = claim;
        int version = 133;
        return s.route(c) && s.route(version) && s.route(word) && s.route(name) && s.endofrecord(TRUE);
    }
    static Reply readWho(GnStream& s) {
        Reply r;
        string user;
        s.decode();
        r.ok = s.skiprecord() && s.route(user) && s.route(r.admin) && s.route(r.version) && s.route(r.rc);
        r.user = user.str();
        return r;
    }
    Reply ask(bool unix_socket, const string& cred) {
        GnStream* s = open(unix_socket);
        Reply r;
        if (s && send(*s, cred, 40)) r = readWho(*s);
        delete s;
        return r;
    }
    static string credential() {
        string c, e;
        EXPECT_TRUE(PeerIdentity::encodeCredential(c, e)) << e.c_str();
        return c;
    }
    static std::string me() {
        string n;
        PeerIdentity::userName(geteuid(), n);
        return n.str();
    }

    static MungeDaemon* munge;
    static MungeDaemon* other;
    TempDir dir;
    ServedProcess* process = nullptr;
    int idle_was = 0, first_was = 0;
    std::thread runner;
    int main_rc = -1;
    int port = 0;
    std::string unix_path;
};
MungeDaemon* NetProcessTest::munge = nullptr;
MungeDaemon* NetProcessTest::other = nullptr;

}  // namespace

TEST_F(NetProcessTest, TcpRequestIsServedAsTheAuthenticatedUser) {
    TransSettings::current().admins.push_back(me().c_str());
    Machine* peer = Machine::get_machine("localhost");
    int inbound = peer->transactionCounter().getCount(TransActionCounter::INBOUND);
    int connections = peer->transactionCounter().getCount(TransActionCounter::CONNECTIONS);
    Reply r = ask(false, credential());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.user, me());  // not the "mallory" the request claimed
    EXPECT_EQ(r.admin, 1);
    EXPECT_EQ(r.version, 133);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(peer->transactionCounter().getCount(TransActionCounter::INBOUND), inbound + 1);
    EXPECT_EQ(peer->transactionCounter().getCount(TransActionCounter::CONNECTIONS), connections + 1);
    EXPECT_EQ(peer->getLastKnownVersion(), 133);
    peer->rel_ref(nullptr);
}

TEST_F(NetProcessTest, UnixRequestIsNamedByTheKernel) {
    Reply r = ask(true, "");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.user, me());
    EXPECT_EQ(r.admin, 0);
    EXPECT_EQ(r.rc, 0);
}

TEST_F(NetProcessTest, RequestsWithoutAValidIdentityReachNoDriver) {
    TransSettings::current().munge_socket = other->socket();
    string foreign = credential();
    TransSettings::current().munge_socket = munge->socket();
    string used = credential();
    ASSERT_TRUE(ask(false, used).ok);
    g_served = 0;

    ScopedCapture cap(D_ALWAYS);
    const string cases[] = {"", "MUNGE:forged:", foreign, used};
    for (const string& cred : cases) {
        Reply r = ask(false, cred);
        EXPECT_FALSE(r.ok) << cred.c_str();
    }
    EXPECT_EQ(g_served, 0);
    // The first refusal of the source in full, the others held back; their count and the last
    // one's reason are written when the listener ends (or once a minute has passed).
    const std::string on = "Connection from localhost on port " + std::to_string(port) + " refused: ";
    std::string log = cap->all();
    EXPECT_EQ(log.find(on), log.rfind(on)) << log;
    EXPECT_NE(log.find(on), std::string::npos) << log;
    process->shutdown();
    const std::string held = "Connection from localhost refused 3 more time(s) in the last ";
    EXPECT_TRUE(waitUntil([&] { return cap->all().find(held) != std::string::npos; }, 30000)) << cap->all();
    log = cap->all();
    const size_t at = log.find(held);
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(log.find("Replayed credential", at), std::string::npos) << log;
}

TEST_F(NetProcessTest, UnknownCommandReachesNoDriverAndIsLogged) {
    ScopedCapture cap(D_ALWAYS);
    for (uint32_t word : {77u, 0x00FFFFFFu}) {
        GnStream* s = open(false);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(send(*s, credential(), word));
        EXPECT_FALSE(readWho(*s).ok);
        delete s;
    }
    EXPECT_EQ(g_served, 0);
    EXPECT_NE(cap->all().find("Command 77 (Command 77) from localhost has no handler"), std::string::npos)
        << cap->all();
}

TEST_F(NetProcessTest, ControlReleasingRequestsRunTogetherAndKeepingOnesInTurn) {
    for (uint32_t id : {50u, 51u}) {
        ControlGateState::reset();
        int seen[2] = {-1, -1};
        std::thread clients[2];
        for (int i = 0; i < 2; ++i)
            clients[i] = std::thread([&, i] {
                GnStream* s = open(i == 1);
                if (s && send(*s, i == 1 ? string() : credential(), id)) {
                    s->decode();
                    if (!(s->skiprecord() && s->route(seen[i]))) seen[i] = -2;
                }
                delete s;
            });
        for (auto& c : clients) c.join();
        int want = id == 50 ? 2 : 1;
        EXPECT_EQ(seen[0], want) << "command " << id;
        EXPECT_EQ(seen[1], want) << "command " << id;
        EXPECT_EQ(ControlGateState::builtCount(), 2);
    }
}

TEST_F(NetProcessTest, ShutdownClosesTheListenersAndEndsMain) {
    ASSERT_TRUE(ask(true, "").ok);
    process->shutdown();
    runner.join();
    runner = std::thread([] {});
    EXPECT_EQ(main_rc, 0);
    string error;
    GnSocket* s = GnSocket::connectTcp("127.0.0.1", port, 2000, &error);
    EXPECT_EQ(s, nullptr);
    delete s;
    struct stat st {};
    EXPECT_NE(stat(unix_path.c_str(), &st), 0);  // the socket file is gone
    EXPECT_EQ(process->streamListenInfo().state, 2);
}

namespace {

// A MUNGE credential of the user nobody, made by a child running as that user; empty when it
// cannot be made (not root, no such user).
string credentialOfNobody(const std::string& munge_dir) {
    PlainUser nobody;
    std::string why;
    if (geteuid() != 0 || !PlainUser::named("nobody", nobody, why)) return string();
    chmod(munge_dir.c_str(), 0755);  // the child reaches the daemon's socket
    int fds[2];
    if (pipe(fds) != 0) return string();
    const pid_t pid = nobody.asUser([&] {
        close(fds[0]);
        string cred, error;
        if (PeerIdentity::encodeCredential(cred, error))
            (void)!write(fds[1], cred.c_str(), static_cast<size_t>(cred.length()));
        return 0;
    });
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return string();
    }
    std::string got;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    return string(got.c_str());
}

}  // namespace

TEST_F(NetProcessTest, AKeptConnectionCarriesItsTransactionsOnItsFirstCredential) {
    GnStream* s = open(false);
    ASSERT_NE(s, nullptr);
    const string cred = credential();
    const uint64_t decoded = PeerIdentity::credentialsDecoded();
    // Two requests of a command that keeps the connection, the second on the same credential;
    // then one on a new credential of the same user, of a command that closes it after.
    ASSERT_TRUE(send(*s, cred, 41));
    Reply first = readWho(*s);
    ASSERT_TRUE(send(*s, cred, 41));
    Reply second = readWho(*s);
    ASSERT_TRUE(send(*s, credential(), 40));
    Reply third = readWho(*s);
    for (const Reply* r : {&first, &second, &third}) {
        EXPECT_TRUE(r->ok);
        EXPECT_EQ(r->user, me());
        EXPECT_EQ(r->rc, 0);
    }
    // The first credential was decoded once; the second, another one, was decoded and checked.
    EXPECT_EQ(PeerIdentity::credentialsDecoded() - decoded, 2u);
    EXPECT_EQ(g_served, 3);
    // After the command that does not keep it the connection is closed: nothing more is served.
    send(*s, cred, 41);
    EXPECT_FALSE(readWho(*s).ok);
    EXPECT_EQ(g_served, 3);
    delete s;
}

TEST_F(NetProcessTest, AnotherIdentityOnAKeptConnectionIsRefusedAndTheConnectionClosed) {
    TransSettings::current().munge_socket = other->socket();
    const string foreign = credential();
    TransSettings::current().munge_socket = munge->socket();
    const string nobody = credentialOfNobody(munge->dir());
    ASSERT_FALSE(nobody.empty()) << "no credential of the user nobody could be made";
    struct Case {
        const char* what;
        string second;
        const char* logged;
    } cases[] = {
        {"another user's credential", nobody, "a transaction of nobody on a connection of "},
        {"a credential of another MUNGE key", foreign, "identity credential refused"},
        {"no credential", string(), "no identity credential"},
    };
    for (const Case& c : cases) {
        g_served = 0;
        ScopedCapture cap(D_ALWAYS);
        GnStream* s = open(false);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(send(*s, credential(), 41)) << c.what;
        EXPECT_TRUE(readWho(*s).ok) << c.what;
        send(*s, c.second, 41);
        EXPECT_FALSE(readWho(*s).ok) << c.what;
        EXPECT_EQ(g_served, 1) << c.what;
        delete s;
        const std::string log = cap->all();
        EXPECT_NE(log.find("closed: "), std::string::npos) << c.what << "\n" << log;
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << "\n" << log;
    }
}

TEST_F(NetProcessTest, AnIdleKeptConnectionMakesRoomForANewOneAtTheBound) {
    TransSettings& cfg = TransSettings::current();
    const int bound_was = cfg.max_connections, pending_was = cfg.max_pending_connections;
    cfg.max_connections = 2;
    cfg.max_pending_connections = -1;  // the total alone bounds them
    // Two connections served and kept, idle at the bound.
    GnStream* kept[2] = {open(false), open(false)};
    const string creds[2] = {credential(), credential()};
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(kept[i], nullptr);
        ASSERT_TRUE(send(*kept[i], creds[i], 41));
        ASSERT_TRUE(readWho(*kept[i]).ok);
    }
    // A third is served (once the server has taken both as idle, just after their answers): one
    // of the idle ones is closed for it, the other still serves.
    bool third = false;
    for (int i = 0; i < 100 && !third; ++i) {
        third = ask(false, credential()).ok;
        if (!third) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(third);
    int served = 0;
    for (int i = 0; i < 2; ++i) {
        send(*kept[i], creds[i], 41);
        if (readWho(*kept[i]).ok) ++served;
        delete kept[i];
    }
    EXPECT_EQ(served, 1);
    cfg.max_connections = bound_was;
    cfg.max_pending_connections = pending_was;
}

// Kept connections waiting for their peers' next transactions wait in the epoll set, not on a
// thread each: sixty-four of them idle at once leave the process with a few threads more, and
// every one serves its next transaction on the identity it proved.
TEST_F(NetProcessTest, IdleKeptConnectionsHaveNoThreadOfTheirOwn) {
    constexpr int kConnections = 64;
    const int threads_before = Thread::active_thread_list.count();
    const uint64_t decoded = PeerIdentity::credentialsDecoded();
    std::vector<std::unique_ptr<GnStream>> kept;
    std::vector<string> creds;
    for (int i = 0; i < kConnections; ++i) {
        kept.emplace_back(open(false));
        ASSERT_NE(kept.back(), nullptr);
        creds.push_back(credential());
        ASSERT_TRUE(send(*kept.back(), creds.back(), 41));
        ASSERT_TRUE(readWho(*kept.back()).ok) << i;
    }
    const int threads_idle = Thread::active_thread_list.count() - threads_before;
    EXPECT_LT(threads_idle, kConnections / 4);
    for (int i = 0; i < kConnections; ++i) {
        ASSERT_TRUE(send(*kept[i], creds[i], 41)) << i;
        Reply r = readWho(*kept[i]);
        EXPECT_TRUE(r.ok) << i;
        EXPECT_EQ(r.user, me()) << i;
    }
    EXPECT_EQ(g_served, 2 * kConnections);
    EXPECT_EQ(PeerIdentity::credentialsDecoded() - decoded, static_cast<uint64_t>(kConnections));
}

TEST_F(NetProcessTest, AKeptConnectionWhoseWaitRanOutIsClosedByTheServer) {
    TransSettings& cfg = TransSettings::current();
    cfg.connection_idle_ms = 50;
    cfg.first_record_timeout_ms = 100;  // the server waits 2 x 50 + 100 ms for the next one
    std::unique_ptr<GnStream> s(open(false));
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(send(*s, credential(), 41));
    ASSERT_TRUE(readWho(*s).ok);
    ASSERT_EQ(s->socket()->waitReadable(5000), 1);
    char byte = 0;
    EXPECT_EQ(::recv(s->get_fd(), &byte, 1, 0), 0) << "closed by the server";
}

namespace {

// WhoAmI from a machine queue: counts its good answers; tried again at once after a failure.
// Its connection is kept as the table says for its command on its queue.
class AskWho : public OutboundTransAction {
public:
    AskWho(int command, std::atomic<int>& answered) : OutboundTransAction(command, GN_STREAM_SOCKET), answered_(answered) {}
    int reInit(int failures) override { return failures < 3 ? 1 : 0; }
    void do_command() override {
        string name = "mallory", user;
        int admin = 0, version = 0, rc = -1;
        stream->encode();
        status = stream->route(name) && stream->endofrecord(TRUE);
        if (!status) return;
        stream->decode();
        status = stream->skiprecord() && stream->route(user) && stream->route(admin) && stream->route(version) &&
                 stream->route(rc) && rc == 0;
        if (status) ++answered_;
    }

private:
    std::atomic<int>& answered_;
};

// The same, keeping its connection whatever its command.
class AskWhoKept : public AskWho {
public:
    using AskWho::AskWho;
    bool keepsConnection() const override { return true; }
};

}  // namespace

TEST_F(NetProcessTest, AQueueLaneSendsOnItsKeptConnectionUntilItIsIdle) {
    TransSettings& cfg = TransSettings::current();
    cfg.connection_idle_ms = 300;
    Machine* peer = Machine::get_machine("kept-peer");
    auto* q = new MachineQueue(MachineQueue::CM_STREAM, peer);
    q->setDestination("127.0.0.1", port);
    q->setLanes(1);
    q->setRetryDelay(10);
    auto connections = [&] { return peer->transactionCounter().getCount(TransActionCounter::CONNECTIONS); };
    const int connected = connections();
    const uint64_t encoded = PeerIdentity::credentialsEncoded();
    const uint64_t decoded = PeerIdentity::credentialsDecoded();
    std::atomic<int> answered{0};
    // Five in a row on the command that keeps the connection: one connection, one credential.
    for (int i = 0; i < 5; ++i) q->enqueue(new AskWhoKept(41, answered), peer);
    ASSERT_TRUE(q->waitIdle(10000));
    EXPECT_EQ(answered, 5);
    EXPECT_EQ(g_served, 5);
    EXPECT_EQ(connections() - connected, 1);
    EXPECT_EQ(PeerIdentity::credentialsEncoded() - encoded, 1u);
    EXPECT_EQ(PeerIdentity::credentialsDecoded() - decoded, 1u);
    // Idle past its time the lane closes it; the next goes on a new one with a new credential.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    q->enqueue(new AskWhoKept(41, answered), peer);
    ASSERT_TRUE(q->waitIdle(10000));
    EXPECT_EQ(connections() - connected, 2);
    EXPECT_EQ(PeerIdentity::credentialsEncoded() - encoded, 2u);
    // The server closes the connection after a command that does not keep it: each next one
    // finds it closed and goes on a new connection, none lost and none served twice.
    for (int i = 0; i < 4; ++i) q->enqueue(new AskWhoKept(40, answered), peer);
    ASSERT_TRUE(q->waitIdle(10000));
    EXPECT_EQ(answered, 10);
    EXPECT_EQ(g_served, 10);
    delete q;
    peer->rel_ref(nullptr);
}

// A command id's connection is kept by the daemon it is sent to and by the lanes of the queues
// of that daemon's kind, and by nothing else: a sender keeping what its receiver does not (or
// the reverse) holds an idle connection the other end has left.
TEST_F(NetProcessTest, AKeptCommandSharesItsConnectionOnItsDaemonsQueuesOnly) {
    // Each daemon registers its entries and nothing more, one-way as the entry says; a
    // transaction reports its connection kept on a queue of the entry's kind only; the scripted
    // peer, which plays every daemon, keeps them all.
    std::vector<std::unique_ptr<MachineQueue>> queues;
    std::vector<std::unique_ptr<CommandTable>> receivers;
    for (int k = 0; k < MachineQueue::KINDS; ++k) {
        const auto kind = static_cast<MachineQueue::Kind>(k);
        queues.push_back(std::make_unique<MachineQueue>(kind, nullptr));
        receivers.push_back(std::make_unique<CommandTable>(GN_MAX_COMMAND + 1));
        keepConnections(*receivers.back(), kind);
    }
    ScriptedPeer scripted;
    std::atomic<int> unused{0};
    for (int id = 0; id <= GN_MAX_COMMAND; ++id) {
        bool anywhere = false, one_way = false;
        for (int k = 0; k < MachineQueue::KINDS; ++k) {
            const auto kind = static_cast<MachineQueue::Kind>(k);
            const KeptCommand* entry = keptCommand(kind, id);
            anywhere = anywhere || entry;
            one_way = one_way || (entry && entry->one_way);
            const std::string what = std::string(MachineQueue::kindName(kind)) + ", command " + std::to_string(id);
            EXPECT_EQ(receivers[k]->keepsConnection(id, true), entry != nullptr) << what;
            EXPECT_EQ(receivers[k]->keepsConnection(id, false), entry && entry->one_way) << what;
            AskWho t(id, unused);
            EXPECT_FALSE(t.keepsConnection()) << what << ": on no queue";
            t.enqueued(queues[k].get());
            EXPECT_EQ(t.keepsConnection(), entry != nullptr) << what;
            t.dequeued();
        }
        EXPECT_EQ(scripted.commandTable()->keepsConnection(id, true), anywhere) << "scripted peer, command " << id;
        EXPECT_EQ(scripted.commandTable()->keepsConnection(id, false), one_way) << "scripted peer, command " << id;
    }
    // A command has one entry for a daemon: a second could say otherwise about one-way.
    for (const KeptCommand& c : keptCommands())
        EXPECT_EQ(keptCommand(c.receiver, c.id), &c) << MachineQueue::kindName(c.receiver) << ", command " << c.id;

    // Over the wire, the served process playing a central manager: JobNew's connection carries
    // the next from a central manager's queue, not from a job-queue daemon's; JobStart's, the
    // job-queue daemon's command, not from a central manager's queue.
    TransSettings& cfg = TransSettings::current();
    cfg.connection_idle_ms = 10000;
    Machine* peer = Machine::get_machine("table-peer");
    struct Case {
        MachineQueue::Kind kind;
        int command;
        int connections;
    } cases[] = {
        {MachineQueue::CM_STREAM, 7, 1},
        {MachineQueue::SCHEDD_STREAM, 7, 3},
        {MachineQueue::CM_STREAM, 3, 3},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(MachineQueue::kindName(c.kind)) + ", command " + std::to_string(c.command);
        const int connected = peer->transactionCounter().getCount(TransActionCounter::CONNECTIONS);
        const int served = g_served;
        std::atomic<int> answered{0};
        auto q = std::make_unique<MachineQueue>(c.kind, peer);
        q->setDestination("127.0.0.1", port);
        q->setLanes(1);
        q->setRetryDelay(10);
        for (int i = 0; i < 3; ++i) q->enqueue(new AskWho(c.command, answered), peer);
        ASSERT_TRUE(q->waitIdle(10000)) << what;
        EXPECT_EQ(answered, 3) << what;
        EXPECT_EQ(g_served - served, 3) << what;
        EXPECT_EQ(peer->transactionCounter().getCount(TransActionCounter::CONNECTIONS) - connected, c.connections)
            << what;
    }
    peer->rel_ref(nullptr);
}

// The owner deletes the process as soon as main returns, while the thread that asked for the
// shutdown may still be on its way out of it.
TEST(NetProcessShutdownTest, OwnerMayDeleteTheProcessAsSoonAsMainReturns) {
    class Idle : public NetProcess {
    public:
        void startThreads() override { ready.set_value(); }
        std::promise<void> ready;
    };
    for (int i = 0; i < 50; ++i) {
        auto* p = new Idle;
        std::future<void> up = p->ready.get_future();
        std::atomic<int> rc{-1};
        std::thread owner([p, &rc] {
            rc = p->main(0, nullptr);
            delete p;
        });
        ASSERT_EQ(up.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        p->shutdown();
        owner.join();
        EXPECT_EQ(rc.load(), 0);
    }
}

TEST(GnNetProcessTest, CommDirectoryIsCopiedOnceAndNeverReplaced) {
    TransSettings& cfg = TransSettings::current();
    GnNetProcess p(1);
    cfg.comm_directory.clear();
    EXPECT_EQ(p.commDirectory(), "");  // empty stays empty until the cluster has one
    cfg.comm_directory = "/var/gantrel/comm";
    EXPECT_EQ(p.commDirectory(), "/var/gantrel/comm");
    cfg.comm_directory = "/elsewhere";
    EXPECT_EQ(p.commDirectory(), "/var/gantrel/comm");
    cfg.comm_directory.clear();
}

TEST(GnNetProcessTest, ClusterValuesAreTheSourceWhenSet) {
    TransSettings::ClusterValues cluster;
    cluster.comm_directory = "/cluster/comm";
    cluster.admins.push_back("operator");
    cluster.master_stream_port = 19616;
    TransSettings& cfg = TransSettings::current();
    cfg.comm_directory = "/settings/comm";
    cfg.admins.push_back("settings-admin");
    cfg.setClusterValues(cluster);
    GnNetProcess p(1);
    EXPECT_EQ(p.commDirectory(), "/cluster/comm");
    EXPECT_TRUE(p.user_is_gn_administrator("operator"));
    EXPECT_FALSE(p.user_is_gn_administrator("settings-admin"));
    EXPECT_FALSE(p.user_is_gn_administrator("operato"));
    MachineQueue q(MachineQueue::MASTER_STREAM, nullptr);
    EXPECT_EQ(q.port(), 19616);
    cfg.clearClusterValues();
    EXPECT_TRUE(p.user_is_gn_administrator("settings-admin"));
    EXPECT_EQ(cfg.masterStreamPort(), 9616);
    cfg.comm_directory.clear();
    cfg.admins.clear();
}

TEST(GnNetProcessTest, DefaultsAreThoseOfACommand) {
    GnNetProcess p(1);
    EXPECT_STREQ(p.myName(), "GnNetProcess");
    EXPECT_STREQ(p.myDebugName(), "gnnetprocess_debug");
    EXPECT_STREQ(p.myDCEName(), "GnNetProcess_DCE");
    EXPECT_EQ(p.get_max_log_size(), 65536);
    EXPECT_EQ(p.netprocessStreamPort(), 0);
    EXPECT_EQ(p.netprocessDgramPort(), 0);
    EXPECT_EQ(p.netprocessUnixPath(), nullptr);
    EXPECT_EQ(p.transactionOrigin(), 0);
    EXPECT_EQ(p.statusUpdateAck(-7, nullptr), -7);
    EXPECT_EQ(p.init_params(), 0);
}

TEST(ListenInfoTest, InetIdentityAppendsThePortOnce) {
    InetListenInfo info;
    info.port = 9614;
    EXPECT_EQ(info.identity(), "port 9614");
    EXPECT_EQ(info.identity(), "port 9614");
    InetListenInfo named;
    named.identity_text = "collector";
    EXPECT_EQ(named.identity(), "collector");
    info.close();  // no socket: nothing to close
}

namespace {
// Listens on a Unix socket in the directory it is given and keeps what the opening returned.
class UnixOnlyProcess : public NetProcess {
public:
    explicit UnixOnlyProcess(std::string path) : path_(std::move(path)) {}
    const char* netprocessUnixPath() override { return path_.c_str(); }
    void handleOpenReturn(int rc) override { opened = rc; }
    int opened = 1;

private:
    std::string path_;
};
}  // namespace

TEST(NetProcessSocketDirectoryTest, MadeWhenMissingAndRefusedWhenOthersMayWriteIt) {
    TempDir top;
    struct Case {
        const char* name;
        int mode;  // -1: the directory does not exist
        int opened;
    } cases[] = {
        {"missing", -1, 0},
        {"private", 0755, 0},
        {"world-writable", 0777, -1},
        {"group-writable", 0775, -1},
        {"sticky and ours", 01777, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = top.file(c.name);
        if (c.mode >= 0) {
            ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
            ASSERT_EQ(chmod(dir.c_str(), static_cast<mode_t>(c.mode)), 0);
        }
        UnixOnlyProcess p(dir + "/socket");
        p.startUnixConnectionThread();
        EXPECT_EQ(p.opened, c.opened);
        struct stat st {};
        ASSERT_EQ(stat(dir.c_str(), &st), 0);
        if (c.mode < 0) {
            EXPECT_EQ(st.st_mode & 07777, 0755u);
        }
        EXPECT_EQ(lstat((dir + "/socket").c_str(), &st) == 0, c.opened == 0);
        p.shutdown();
    }
}
