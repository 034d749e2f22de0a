// Memory follows the bytes received, in the daemons themselves: the real central manager, job-queue
// daemon and master each get a 64 MB request whose values would cost many times their bytes
// (empty texts in a text array; empty resources in a resource list nested in the request), sent
// over the wire with an identity the daemon serves (root, over the Unix socket where the daemon
// has one, else over TCP with a MUNGE credential). The daemon refuses the record once it has made
// what its bytes allow: its peak resident memory (VmHWM) rises by less than 128 MB, it logs why
// and it runs on.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "job/Job.h"
#include "job/ModelCodes.h"
#include "master/MasterRun.h"
#include "model/FieldIds.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/DaemonChild.h"
#include "support/MungeDaemon.h"
#include "support/NegotiatorChild.h"
#include "support/PeerChild.h"
#include "support/Waiting.h"
#include "trans/CmdParms.h"
#include "trans/PeerIdentity.h"
#include "trans/ProcessNames.h"
#include "trans/SubmitJobRequest.h"
#include "trans/TransSettings.h"

namespace {

constexpr int64_t kRecordBytes = 64LL << 20;
constexpr int64_t kMostGrowth = 128LL << 20;
constexpr int kWaitMs = 60000;
const char* const kRefusal = "decode refused: the record would take more than ";

enum Kind { EMPTY_TEXTS, EMPTY_RESOURCES };

// The body: a context of sub-type `sub` whose one entry (a field no class has) holds nearly
// kRecordBytes of the kind, so that the whole record stays within the daemons' record limit
// (64 MB). Writing stops at the first word the daemon no longer takes.
void writeBody(GnStream& s, int sub, Kind kind) {
    auto word = [&](int v) { return s.route(v) != 0; };
    if (!word(GN_CONTEXT) || !word(sub) || !word(1)) return;
    constexpr int64_t kRoomForTheRest = 4096;
    if (kind == EMPTY_TEXTS) {
        const int n = static_cast<int>((kRecordBytes - kRoomForTheRest) / 4);
        if (!word(GN_ARRAY) || !word(GN_STRING) || !word(n) || !word(5)) return;
        for (int i = 0; i < n; ++i)
            if (!word(0)) return;
    } else {
        // A resource list that replaces its elements, each an empty key and an empty resource.
        for (int w : std::initializer_list<int>{GN_CONTEXT, GN_RESOURCE_LIST, SPEC_CTXLIST_MODE, GN_INTEGER, 0, SPEC_CTXLIST_ELEMENTS})
            if (!word(w)) return;
        for (int64_t at = 0; at < kRecordBytes - kRoomForTheRest; at += 20)
            for (int w : std::initializer_list<int>{GN_STRING, 0, GN_CONTEXT, GN_RESOURCE, GN_END_OF_CONTEXT})
                if (!word(w)) return;
    }
}

// Sends one request (the first record: identity, command word, body) on a connected socket; a
// daemon that stops reading has the write end within a minute. With `reply`, the answer
// record is read into it.
void sendRequest(GnSocket* sock, bool unix_socket, int command, int sub, Kind kind,
                 const std::function<void(GnStream&)>& reply = nullptr) {
    ASSERT_NE(sock, nullptr);
    timeval limit{60, 0};
    setsockopt(sock->fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    GnStream s(sock, kWaitMs);
    string error;
    ASSERT_TRUE(PeerIdentity::writeHeader(s, unix_socket, static_cast<uint32_t>(command), error)) << error.c_str();
    writeBody(s, sub, kind);
    s.endofrecord(TRUE);
    if (reply) reply(s);
}

// Runs send() against the daemon of pid twice, one record of each kind: each time the daemon
// logs one more refusal of the decode budget, its peak memory rises by less than kMostGrowth and
// it runs on.
void eachRecordIsRefusedWithinItsBudget(pid_t pid, const std::function<std::string()>& log,
                                        const std::function<void(Kind)>& send) {
    for (Kind kind : {EMPTY_TEXTS, EMPTY_RESOURCES}) {
        SCOPED_TRACE(kind == EMPTY_TEXTS ? "empty texts" : "empty resources");
        const size_t refusals = MasterRun::count(log(), kRefusal);
        const int64_t before = DaemonChild::peakResident(pid);
        ASSERT_GT(before, 0);
        send(kind);
        ASSERT_TRUE(waitUntil([&] { return MasterRun::count(log(), kRefusal) > refusals; }, kWaitMs)) << log();
        const int64_t after = DaemonChild::peakResident(pid);
        EXPECT_LT(after - before, kMostGrowth) << "VmHWM " << before << " -> " << after;
        EXPECT_EQ(::kill(pid, 0), 0);
    }
}

}  // namespace

TEST(DecodeMemoryTest, CentralManager) {
    NegotiatorChild cm;
    cm.configure();
    ASSERT_TRUE(cm.start()) << cm.error();
    eachRecordIsRefusedWithinItsBudget(
        cm.child().pid(), [&] { return cm.logText(); },
        [&](Kind kind) {
            string error;
            // QueryJobs, whose body is the query's parameters.
            sendRequest(GnSocket::connectUnix(cm.unixPath().c_str(), &error), true, 31, GN_QUERY_PARMS, kind);
        });
    EXPECT_EQ(cm.stop(), 0) << cm.output();
    EXPECT_EQ(cm.output().find("Sanitizer"), std::string::npos) << cm.output();
}

// The job-queue daemon reads submissions of up to SCHEDD_MAX_RECORD_SIZE bytes: set above the
// record, the decode budget alone bounds what the job makes. It answers with the reason and
// writes no spool file.
TEST(DecodeMemoryTest, JobQueueDaemon) {
    ScheddChild schedd;
    schedd.configure("SCHEDD_MAX_RECORD_SIZE = " + std::to_string(2 * kRecordBytes) + "\n");
    ASSERT_TRUE(schedd.start()) << schedd.error();
    auto spoolEntries = [&] {
        const std::filesystem::directory_iterator all(schedd.dir().spool());
        return std::distance(std::filesystem::begin(all), std::filesystem::end(all));
    };
    const auto spool_entries = spoolEntries();
    const std::string path = schedd.dir().comm() + "/" + ScheddUnixStreamFileName;
    eachRecordIsRefusedWithinItsBudget(
        schedd.child().pid(), [&] { return schedd.logText(); },
        [&](Kind kind) {
            string error;
            sendRequest(GnSocket::connectUnix(path.c_str(), &error), true, SubmitJobRequest::COMMAND, GN_JOB, kind,
                        [&](GnStream& s) {
                            int code = 0, number = 0;
                            string host, message;
                            ASSERT_TRUE(SubmitJobRequest::readReply(s, code, number, host, message));
                            EXPECT_EQ(code, SubmitJobRequest::BAD_JOB);
                            EXPECT_NE(message.find("bytes of memory"), -1) << message.c_str();
                        });
        });
    EXPECT_EQ(spoolEntries(), spool_entries);
    EXPECT_EQ(schedd.stop(SIGTERM), 0) << schedd.output();
}

// The master has no Unix socket: root's request comes over TCP with its MUNGE credential.
TEST(DecodeMemoryTest, Master) {
    if (!MasterRun::isRoot()) GTEST_SKIP() << "Gantr_master runs as root: start the tests as root";
    MungeDaemon munge;
    ASSERT_TRUE(munge.start()) << munge.error();
    TransSettings::current().munge_socket = munge.socket();
    MasterRun run;
    run.writeConfig();
    const pid_t pid = run.start({"-f"}, {"GANTREL_MUNGE_SOCKET=" + munge.socket()});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(run.waitListening()) << run.err() << run.log();
    eachRecordIsRefusedWithinItsBudget(
        pid, [&] { return run.log(); },
        [&](Kind kind) {
            string error;
            // Control, whose body is the control parameters.
            sendRequest(GnSocket::connectTcp("127.0.0.1", run.streamPort(), 10000, &error), false, 71, GN_CTL_PARMS,
                        kind);
        });
    ::kill(pid, SIGTERM);
    EXPECT_EQ(run.exitStatus(pid), 0) << run.log();
    TransSettings::current().munge_socket.clear();
}
