// The contact between the central managers of a ClusterSet (main, east, west): the main asks
// for contact with every local cluster at its start and polls those it holds down; a local
// cluster makes first contact with the main cluster's job-queue stand-in and then sends its reset
// notice; a local cluster that stops sends its shutdown notice before it exits; the job-queue
// stand-in answers a contact only from a peer cluster's central manager.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cm/protocol/RemoveDuplicateRemoteJobOutboundTransaction.h"
#include "config/ClusterInfo.h"
#include "job/Job.h"
#include "model/Element.h"
#include "stream/GnStream.h"
#include "support/CapturePrinter.h"
#include "support/ClusterSet.h"
#include "support/TempDir.h"
#include "support/WireJob.h"
#include "trans/MachineQueue.h"
#include "trans/OutboundTransAction.h"
#include "util/Vector.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) n++;
    return n;
}

// A contact request (104) as a peer's central manager sends it; the answer it read, if any.
class ContactRequest : public OutboundTransAction {
public:
    explicit ContactRequest(const char* cluster) : OutboundTransAction(104, GN_STREAM_SOCKET), name(cluster) {}
    void do_command() override {
        stream->encode();
        int kind = 0, port = -1;
        string relay;
        status = stream->route(name) && stream->route(kind) && stream->route(relay) && stream->route(port) &&
                 stream->endofrecord(TRUE);
        if (!status) return;
        stream->decode();
        int a = -1;
        Vector<string> cms(0, 5);
        if (stream->skiprecord() && stream->route(a) && stream->route(cms) && stream->skiprecord()) {
            answer = a;
            for (int i = 0; i < cms.size(); i++) hosts += std::string(cms[i].c_str()) + " ";
        }
        status = 1;
        done = true;
    }
    int reInit(int) override { return 0; }

    string name;
    std::atomic<bool> done{false};
    std::atomic<int> answer{-2};  // -2: none read
    std::string hosts;
};

class ClusterContactTest : public ::testing::Test {
protected:
    static constexpr int kWaitMs = ClusterSet::kWaitMs;

    void startSet(int clusters) {
        set_ = std::make_unique<ClusterSet>(clusters);
        set_->cm_debug = "D_FULLDEBUG D_COMMAND D_SCALEACROSS";
        set_->polling_interval = 2;
        ASSERT_TRUE(set_->startForCase(true));
    }
    void TearDown() override {
        if (set_) {
            EXPECT_FALSE(has(set_->output(), "Sanitizer")) << set_->output();
        }
    }
    ClusterSet::Cluster& c(const char* name) { return set_->cluster(name); }

    // A queue from the main cluster's address to the job-queue stand-in's port of `cluster`
    // (`port` in place of it when given).
    std::unique_ptr<MachineQueue> scheddQueueFrom(const char* cluster, const char* from, int port = 0) {
        const std::string config = DaemonChild::slurp(c(cluster).dir().configFile());
        const size_t at = config.find("SCHEDD_STREAM_PORT = ");
        auto q = std::make_unique<MachineQueue>(MachineQueue::SCHEDD_STREAM, nullptr);
        q->setDestination(c(cluster).address.c_str(), port ? port : std::stoi(config.substr(at + 21)));
        sockaddr_in src{};
        src.sin_family = AF_INET;
        inet_pton(AF_INET, from, &src.sin_addr);
        q->setSource(reinterpret_cast<sockaddr*>(&src), sizeof src);
        return q;
    }

    // A contact request to `cluster`'s job-queue stand-in, sent from `from`, naming `asking`.
    int contact(const char* cluster, const char* from, const char* asking) {
        std::unique_ptr<MachineQueue> q = scheddQueueFrom(cluster, from);
        auto* t = new ContactRequest(asking);
        t->get_ref("test");
        q->enqueue(t, nullptr);
        q->waitIdle(kWaitMs);
        const int answer = t->answer;
        last_hosts_ = t->hosts;
        t->rel_ref("test");
        return answer;
    }

    std::unique_ptr<ClusterSet> set_;
    std::string last_hosts_;
};

}  // namespace

// The main asks for contact with east and west through their stand-ins at its start, and both
// end up marked up; then a polling period sends nothing. East stopped with SIGTERM sends its
// shutdown notice before it exits and is marked down; started again it makes first contact
// through the main's stand-in, whose reset notice brings it back up with a refetch for east.
// West stopped is polled every period until it is started again and marked up. The main's
// job-queue stand-in, started again, is asked to refetch the jobs of the peers that are up.
TEST_F(ClusterContactTest, LocalClustersComeAndGoWhileTheMainRunsOn) {
    startSet(3);
    ASSERT_TRUE(set_->cmLogs("main", {"requesting contact with cluster east through gn-east.\n"}, 0));
    ASSERT_TRUE(set_->cmLogs("main", {"requesting contact with cluster west through gn-west.\n"}, 0));
    ASSERT_TRUE(set_->cmLogs("main", {"Local CM polling Interval = 2\n"}, 0));
    EXPECT_FALSE(has(c("east").cm.logText(), "Local CM polling Interval")) << c("east").cm.logText();
    ASSERT_TRUE(set_->cmLogs("main", {"Cluster east is marked UP.\n"}, 0));
    ASSERT_TRUE(set_->cmLogs("main", {"Cluster west is marked UP.\n"}, 0));
    ASSERT_TRUE(set_->cmLogs("east",
                             {"first contact with cluster main through gn-main.\n",
                              "Contact made with cluster main through gn-main; its central managers: gn-main.\n"},
                             0));

    // With both up, a polling period polls nobody.
    size_t at = set_->cmMark("main");
    ASSERT_TRUE(set_->cmLogs("main", {"SA: polling local CMs.\n", "SA: polling local CMs.\n"}, at));
    std::string quiet = c("main").cm.logText().substr(at);
    quiet = quiet.substr(0, quiet.rfind("SA: polling local CMs.\n"));
    EXPECT_FALSE(has(quiet, "SA: queue polling request")) << quiet;

    // East stops: its shutdown notice goes before it exits.
    at = set_->cmMark("main");
    size_t east_at = set_->cmMark("east");
    ASSERT_EQ(c("east").cm.child().stop(SIGTERM, kWaitMs) & 0x7f, 0);
    EXPECT_TRUE(has(c("east").cm.logText().substr(east_at),
                    "SA: sending LocalCMShutdownCmd to the central manager of cluster main.\n"));
    ASSERT_TRUE(
        set_->cmLogs("main",
                     {"@@@ LocalCMShutdownCmd machine gn-east\n",
                      "SA: Starting thread to mark cluster east to DOWN state.\n", "Cluster east is marked DOWN.\n"},
                     at));

    // East again: first contact, then the reset notice and a refetch for east.
    at = set_->cmMark("main");
    const size_t sd_at = set_->scheddMark("main");
    east_at = set_->cmMark("east");
    std::string why;
    ASSERT_TRUE(set_->startCm(c("east"), why)) << why;
    ASSERT_TRUE(set_->cmLogs("east",
                             {"first contact with cluster main through gn-main.\n",
                              "Contact made with cluster main through gn-main",
                              "SA: sending LocalCMResetCmd to the central manager of cluster main.\n"},
                             east_at));
    ASSERT_TRUE(set_->scheddLogs(
        "main", {"Order RemoteCMContact (104) from gn-east: cluster east, answered 1, central managers gn-main.\n"},
        sd_at));
    ASSERT_TRUE(set_->cmLogs("main",
                             {"@@@ LocalCMResetCmd machine gn-east\n",
                              "SA: Starting thread to reset cluster east state.\n", "Cluster east is marked UP.\n"},
                             at));
    EXPECT_TRUE(set_->scheddLogs("main", {"Order RefetchJobs (116) from gn-main: clusters east.\n"}, sd_at));

    // West stops: polled every period while down, marked up once it runs again.
    at = set_->cmMark("main");
    ASSERT_EQ(c("west").cm.child().stop(SIGTERM, kWaitMs) & 0x7f, 0);
    ASSERT_TRUE(set_->markedDown("west", at));
    ASSERT_TRUE(set_->cmLogs(
        "main", {"SA: queue polling request for local CM, west.\n", "SA: queue polling request for local CM, west.\n"},
        at));
    EXPECT_FALSE(has(c("main").cm.logText().substr(at), "queue polling request for local CM, east."));
    at = set_->cmMark("main");
    ASSERT_TRUE(set_->startCm(c("west"), why)) << why;
    ASSERT_TRUE(set_->cmLogs("main",
                             {"SA: Starting thread to reset cluster west state.\n", "Cluster west is marked UP.\n"}, at));

    // The main's job-queue stand-in started again is asked to refetch the jobs of the peers
    // that are up: both, then east alone once west is down.
    size_t sd = set_->scheddMark("main");
    c("main").schedd.stop(SIGTERM);
    ASSERT_TRUE(set_->startSchedd(c("main"), why)) << why;
    EXPECT_TRUE(set_->scheddLogs("main", {"Order RefetchJobs (116) from gn-main: clusters east west.\n"}, sd));
    at = set_->cmMark("main");
    ASSERT_EQ(c("west").cm.child().stop(SIGTERM, kWaitMs) & 0x7f, 0);
    ASSERT_TRUE(set_->markedDown("west", at));
    sd = set_->scheddMark("main");
    c("main").schedd.stop(SIGTERM);
    ASSERT_TRUE(set_->startSchedd(c("main"), why)) << why;
    EXPECT_TRUE(set_->scheddLogs("main", {"Order RefetchJobs (116) from gn-main: clusters east.\n"}, sd));
}

// West's central manager killed with SIGKILL sends no shutdown notice; the main central manager
// started again holds every local cluster down until it is heard from: east answers its poll,
// west is polled every period. West started again while the main's job-queue stand-in is away
// (so that its first contact, and the reset notice after it, cannot come) answers the next poll
// with 1 and is marked up by that answer.
TEST_F(ClusterContactTest, AKilledLocalClusterIsPolledUntilItAnswers) {
    startSet(3);
    ASSERT_EQ(c("west").cm.child().stop(SIGKILL, kWaitMs) & 0x7f, SIGKILL);
    ASSERT_EQ(c("main").cm.child().stop(SIGTERM, kWaitMs) & 0x7f, 0);
    size_t at = set_->cmMark("main");
    std::string why;
    ASSERT_TRUE(set_->startCm(c("main"), why)) << why;
    ASSERT_TRUE(set_->cmLogs("main",
                             {"SA: Received polling response from cm of local cluster, east. Cluster allows scale across "
                              "jobs.\n",
                              "Cluster east is marked UP.\n"},
                             at));
    ASSERT_TRUE(set_->cmLogs("main",
                             {"SA: queue polling request for local CM, west.\n",
                              "Cannot connect to gn-west ",
                              "SA: queue polling request for local CM, west.\n"},
                             at));
    std::string since = c("main").cm.logText().substr(at);
    EXPECT_FALSE(has(since, "Cluster west is marked UP.")) << since;

    c("main").schedd.stop(SIGTERM);
    at = set_->cmMark("main");
    ASSERT_TRUE(set_->startCm(c("west"), why)) << why;
    ASSERT_TRUE(set_->cmLogs("main",
                             {"SA: Received polling response from cm of local cluster, west. Cluster allows scale across "
                              "jobs.\n",
                              "SA: Starting thread to mark cluster west to UP state.\n", "Cluster west is marked UP.\n"},
                             at));
    since = c("main").cm.logText().substr(at);
    EXPECT_FALSE(has(since, "@@@ LocalCMResetCmd machine gn-west")) << since;
}

// A local central manager that answers a poll with a record that does not read: the main logs
// it, keeps the cluster down and does not try that poll again; the next period polls anew. The
// test takes west's central-manager address and port once west has stopped, and answers every
// connection with a record of two bytes where an integer belongs.
TEST_F(ClusterContactTest, AnUnreadablePollAnswerIsLoggedAndNotRetried) {
    startSet(3);
    const size_t at = set_->cmMark("main");
    ASSERT_EQ(c("west").cm.child().stop(SIGTERM, kWaitMs) & 0x7f, 0);
    ASSERT_TRUE(set_->markedDown("west", at));

    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(set_->streamPort()));
    inet_pton(AF_INET, c("west").address.c_str(), &addr.sin_addr);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << errno;
    ASSERT_EQ(listen(listener, 8), 0);
    const size_t polled_from = set_->cmMark("main");
    std::atomic<bool> stop{false};
    std::atomic<int> connections{0};
    std::thread server([&] {
        while (!stop) {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const int fd = accept(listener, nullptr, nullptr);
            if (fd < 0) continue;
            connections++;
            // Read the request's record (until a pause), then answer the bad record.
            char buf[4096];
            for (pollfd q{fd, POLLIN, 0}; poll(&q, 1, 300) > 0 && read(fd, buf, sizeof buf) > 0; q.revents = 0) {
            }
            const char bad[] = {'\x80', 0, 0, 2, 'z', 'z'};
            EXPECT_EQ(write(fd, bad, sizeof bad), static_cast<ssize_t>(sizeof bad));
            shutdown(fd, SHUT_WR);
            for (pollfd q{fd, POLLIN, 0}; poll(&q, 1, 1000) > 0 && read(fd, buf, sizeof buf) > 0; q.revents = 0) {
            }
            close(fd);
        }
    });
    const bool logged = set_->cmLogs(
        "main",
        {"SA: can't receive ack from cm of local cluster, west, errorCode = 0\n",
         "SA: queue polling request for local CM, west.\n", "SA: queue polling request for local CM, west.\n"},
        polled_from);
    // Each poll queued is at most one connection: none is sent again after its bad answer.
    const std::string since = c("main").cm.logText().substr(polled_from);
    const int polls = static_cast<int>(count(since, "SA: queue polling request for local CM, west.\n"));
    const int seen = connections;
    stop = true;
    server.join();
    close(listener);
    ASSERT_TRUE(logged);
    EXPECT_GE(seen, 2);
    EXPECT_LE(seen, polls + 1) << since;  // + 1: a poll queued before the mark
    EXPECT_FALSE(has(since, "Cluster west is marked UP.")) << since;
}

// The job-queue stand-in answers a contact from a peer cluster's central manager with its
// cluster's central managers, answers 0 to one that names another cluster than the sender's,
// and refuses a host that is no peer's central manager.
TEST_F(ClusterContactTest, TheStandInAnswersContactOnlyFromPeerCentralManagers) {
    startSet(3);
    const size_t at = set_->scheddMark("main");
    EXPECT_EQ(contact("main", c("east").address.c_str(), "east"), 1)
        << DaemonChild::slurp(c("main").scheddLog()).substr(at) << set_->output();
    EXPECT_EQ(last_hosts_, "gn-main ");
    EXPECT_EQ(contact("main", c("east").address.c_str(), "west"), 0);
    EXPECT_EQ(contact("main", "127.0.0.1", "east"), -2);
    EXPECT_TRUE(set_->scheddLogs("main",
                                 {"Order RemoteCMContact (104) from gn-east: cluster east, answered 1",
                                  "Order RemoteCMContact (104) from gn-east: cluster west, answered 0",
                                  "is no central manager of a peer cluster.\n"},
                                 at));
}

// A poll from a host that is not the main cluster's central manager is answered 1 by a local
// cluster, which does not take it for a sign of the main cluster.
TEST_F(ClusterContactTest, APollFromAnotherHostIsAnsweredAndMarksNothing) {
    startSet(2);
    ASSERT_TRUE(set_->cmLogs("east", {"Contact made with cluster main"}, 0));
    const size_t at = set_->cmMark("east");
    std::vector<uint32_t> reply;
    std::string error;
    ASSERT_TRUE(c("east").cm.request(NegotiatorChild::STREAM, 184, nullptr, &reply, "127.0.0.1", &error)) << error;
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply[0], 1u);
    ASSERT_TRUE(set_->cmLogs("east",
                             {"@@@ PollingLocalCMCmd\n",
                              "is not a central manager of the main cluster main; it is "
                              "not marked up.\n"},
                             at));
    EXPECT_FALSE(has(c("east").cm.logText().substr(at), "Starting thread to mark cluster main"));
}

// A local configuration that names no inbound job-queue machine for the main cluster makes no
// first contact.
TEST_F(ClusterContactTest, NoInboundJobQueueMachineForTheMainClusterMakesNoContact) {
    startSet(2);
    ASSERT_EQ(c("east").cm.child().stop(SIGTERM, kWaitMs) & 0x7f, 0);
    const std::string file = c("east").dir().configFile();
    std::string text = DaemonChild::slurp(file);
    const std::string line = "    inbound_schedd_list = gn-main\n";
    const size_t cut = text.find(line);
    ASSERT_NE(cut, std::string::npos) << text;
    text.erase(cut, line.size());
    std::ofstream(file, std::ios::trunc) << text;
    const size_t at = set_->cmMark("east");
    const size_t sd_at = set_->scheddMark("main");
    std::string why;
    ASSERT_TRUE(set_->startCm(c("east"), why)) << why;
    ASSERT_TRUE(set_->cmLogs("east",
                             {"(MUSTER): No inbound schedd is configured for remote cluster $s. Cannot queue the "
                              "RemoteCMContact transaction.\n"},
                             at));
    EXPECT_FALSE(has(c("east").cm.logText().substr(at), "first contact with cluster main"));
    EXPECT_FALSE(has(DaemonChild::slurp(c("main").scheddLog()).substr(sd_at), "RemoteCMContact (104) from gn-east"));
}

// A job-queue daemon that sends a remote job again under an id the central manager holds, queued
// at another time: the central manager keeps its copy and sends the daemon the duplicate-removal
// order with the job id, and the job-queue stand-in takes its copy off its queue. To a daemon
// that cannot be reached the order is attempted six times and then given up.
TEST_F(ClusterContactTest, ADuplicateRemoteJobIsRemovedFromTheJobQueueStandIn) {
    startSet(2);
    TempDir files;
    const std::string file = files.file("dup.cmd");
    std::ofstream(file) << "#!/bin/sh\n#GN step_name = dup\n#GN class = small\nsleep 600\n";
    const size_t held_at = set_->cmMark("main");
    const CommandResult s = set_->command(c("main"), "gnsubmit", {file});
    const std::string prefix = "gnsubmit: The job \"";
    const size_t named = s.out.find(prefix);
    ASSERT_NE(named, std::string::npos) << s.out << s.err;
    const size_t from = named + prefix.size();
    const std::string job = s.out.substr(from, s.out.find('"', from) - from);
    ASSERT_TRUE(set_->cmLogs("main", {"Job " + job + " is to be put in jobpath Btree\n"}, held_at));

    // The copy comes from the stand-in's own host, names a cluster it asks for and was queued
    // at another time than the job the central manager holds.
    const size_t at = set_->cmMark("main");
    const size_t sd_at = set_->scheddMark("main");
    std::vector<uint32_t> reply;
    std::string error;
    ASSERT_TRUE(c("main").cm.request(
        NegotiatorChild::STREAM, 7,
        [&](GnStream& st) {
            Job* copy = makeWireJob(job, c("main").host, "root", "small");
            auto* info = new ClusterInfo;
            info->requested_clusters.insert(string("east"));
            copy->clusterInfo(info);
            copy->queued = 1000;
            const bool ok = copy->route(st) != 0;
            copy->rel_ref(nullptr);
            ElementInt end(-1);
            return ok && end.route(st);
        },
        &reply, c("main").address.c_str(), &error))
        << error;
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply.back(), 1u);
    ASSERT_TRUE(set_->cmLogs("main",
                             {"Duplicate job " + job + " is a remote job that is not the same as the job currently on "
                                                       "the queue. It will be discarded\n",
                              "Sending RemoveDuplicateRemoteJobOutboundTransaction for job " + job +
                                  " to schedd on machine gn-main\n"},
                             at));
    EXPECT_TRUE(set_->scheddLogs("main",
                                 {"Order RemoveDuplicateRemoteJob (148) from gn-main: job " + job + ".\n",
                                  "Job " + job + ": the central manager holds another copy; it leaves the queue.\n"},
                                 sd_at));
    const std::string cm_after = c("main").cm.logText().substr(at);
    EXPECT_FALSE(has(cm_after, "Could not send cancel order")) << cm_after;
    EXPECT_FALSE(has(cm_after, "Job " + job + " is to be put in jobpath Btree")) << cm_after;

    ScopedCapture log(D_ALWAYS);
    // Nobody listens on a fresh port: six attempts, then the cancel-order line.
    std::unique_ptr<MachineQueue> dead = scheddQueueFrom("main", c("main").address.c_str(), ClusterDir::freePort());
    dead->setRetryDelay(10);
    auto* lost = new RemoveDuplicateRemoteJobOutboundTransaction(string("gn-main.99"));
    lost->get_ref("test");
    ASSERT_EQ(dead->enqueue(lost, nullptr), 1);
    dead->waitIdle(kWaitMs);
    EXPECT_EQ(lost->attempts, 6);
    lost->rel_ref("test");
    EXPECT_EQ(count(log->all(), "Cannot connect to "), 6u) << log->all();
    EXPECT_EQ(count(log->all(), "Could not send cancel order for job gn-main.99 to schedd on "), 1u) << log->all();
}
