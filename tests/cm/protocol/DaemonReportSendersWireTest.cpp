// The daemons' reports are taken from daemons only, end to end on the one-machine cluster (the
// real Gantr_negotiator, the stand-in job-queue daemon on this host and the stand-in execution
// daemon gn-node-a at 127.0.0.2). A plain user of the machine sends the central manager what
// would remove another user's running step, inject a job of root, and mark the daemons down:
// JobRemoved, JobNew, StartdShutdown and ScheddShutdown, over the central manager's Unix socket
// and over TCP with the user's own MUNGE credential (from gn-node-a's address for the execution
// daemon's notice). Each is refused unanswered and logged with the user, no handler runs, and
// the step runs on and completes. The tests run as root; elsewhere they skip.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "model/Element.h"
#include "support/LogText.h"
#include "support/OneMachineCluster.h"
#include "support/PlainUser.h"
#include "support/WireJob.h"
#include "trans/TransSettings.h"

namespace {

class DaemonReportSendersWireTest : public OneMachineClusterTest {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as a plain user";
        std::string why;
        if (!PlainUser::find(plain, why)) GTEST_SKIP() << why;
        started_ = true;
        startCluster();
    }
    void TearDown() override {
        if (started_) OneMachineClusterTest::TearDown();
    }

    // The user reaches the central manager's Unix socket and its MUNGE daemon's socket, with
    // which the user's requests are signed, through their directories.
    void letThePlainUserIn() {
        const std::string munge = cm.mungeSocket();
        for (const std::string& d : {cm.dir().path(), munge.substr(0, munge.rfind('/'))})
            ASSERT_EQ(chmod(d.c_str(), 0711), 0) << d;
    }

    // The log line that begins with `start`, empty when there is none.
    static std::string lineOf(const std::string& log, const std::string& start) {
        const size_t at = log.find(start);
        if (at == std::string::npos) return std::string();
        return log.substr(at, log.find('\n', at) - at + 1);
    }

    PlainUser plain;
    bool started_ = false;
};

// The body of a JobRemoved: the step's identifier and a dispatch time (never compared).
bool removal(GnStream& s, const std::string& step) {
    string id(step.c_str());
    int when = 0;
    return s.route(id) && s.route(when);
}

// The body of a JobNew: one job of root for the job-queue machine, then the end element.
bool jobOfRoot(GnStream& s, const std::string& id) {
    Job* j = makeWireJob(id, ScheddChild::machineName(), "root", "small");
    const bool ok = j->route(s) != 0;
    j->rel_ref(nullptr);
    ElementInt end(-1);
    return ok && end.route(s);
}

}  // namespace

TEST_F(DaemonReportSendersWireTest, APlainUsersReportsAreRefusedAndAnotherUsersStepRunsOn) {
    // Root's step runs until the test lets it end.
    const std::string go = files.file("go");
    std::string why;
    const std::string step =
        submitScript("held", "#!/bin/sh\n#GN step_name = held\nwhile [ ! -e " + go + " ]; do sleep 0.1; done\n", why);
    ASSERT_FALSE(step.empty()) << why << schedd.logText();
    ASSERT_TRUE(cmLogs("GN: Step " + step + ": Running from Schedd\n")) << cm.logText();
    letThePlainUserIn();

    const std::string injected = ScheddChild::machineName() + ".4242";
    const std::string official = NegotiatorChild::officialName(), loopback = NegotiatorChild::loopbackName();
    struct Attack {
        const char* name;
        NegotiatorChild::Listener where;
        const char* from;  // the TCP connection's local address
        int command;
        const char* entry;  // its command-table name
        std::function<bool(GnStream&)> body;
        std::string peer;  // the machine the central manager gives the connection
    };
    const std::vector<Attack> attacks = {
        {"JobRemoved, Unix socket", NegotiatorChild::UNIX, nullptr, 8, "JobRemoved",
         [&](GnStream& s) { return removal(s, step); }, official},
        {"JobRemoved, TCP", NegotiatorChild::STREAM, nullptr, 8, "JobRemoved",
         [&](GnStream& s) { return removal(s, step); }, loopback},
        {"JobNew, Unix socket", NegotiatorChild::UNIX, nullptr, 7, "JobNew",
         [&](GnStream& s) { return jobOfRoot(s, injected); }, official},
        {"JobNew, TCP", NegotiatorChild::STREAM, nullptr, 7, "JobNew",
         [&](GnStream& s) { return jobOfRoot(s, injected); }, loopback},
        {"StartdShutdown, Unix socket", NegotiatorChild::UNIX, nullptr, 27, "StartdShutdown", nullptr, official},
        {"StartdShutdown, TCP from gn-node-a", NegotiatorChild::STREAM, "127.0.0.2", 27, "StartdShutdown", nullptr,
         "gn-node-a"},
        {"ScheddShutdown, Unix socket", NegotiatorChild::UNIX, nullptr, 24, "ScheddShutdown", nullptr, official},
        {"ScheddShutdown, TCP", NegotiatorChild::STREAM, nullptr, 24, "ScheddShutdown", nullptr, loopback},
    };
    const size_t mark = cm.logText().size();
    // In the child: 0 when every request went out and none was answered; 10 + k when attack k
    // was answered, 40 + k when it could not be sent.
    const int status = plain.run([&] {
        TransSettings::current().munge_socket = cm.mungeSocket().c_str();
        for (size_t k = 0; k < attacks.size(); ++k) {
            const Attack& a = attacks[k];
            std::vector<uint32_t> reply;
            std::string error;
            if (cm.request(a.where, static_cast<uint32_t>(a.command), a.body, &reply, a.from, &error))
                return 10 + static_cast<int>(k);
            if (error != "no answer") {
                std::fprintf(stderr, "%s: %s\n", a.name, error.c_str());
                return 40 + static_cast<int>(k);
            }
        }
        return 0;
    });
    const int k = status >= 40 ? status - 40 : status - 10;
    ASSERT_EQ(status, 0) << (k >= 0 && k < static_cast<int>(attacks.size()) ? attacks[static_cast<size_t>(k)].name : "")
                         << "\n"
                         << cm.logText().substr(mark);

    const std::string uid = std::to_string(plain.uid);
    for (const Attack& a : attacks) {
        SCOPED_TRACE(a.name);
        const std::string start = "Command " + std::to_string(a.command) + " (" + a.entry + ") from " + a.peer +
                                  " refused: the sender is not a daemon (root or the daemon account): the user " +
                                  plain.name + " is neither ";
        const std::string how =
            a.where == NegotiatorChild::UNIX ? "unix socket, pid " : "MUNGE credential from " + a.peer + ")";
        ASSERT_TRUE(waitUntil(
            [&] {
                const std::string log = cm.logText().substr(mark);
                for (size_t at = log.find(start); at != std::string::npos; at = log.find(start, at + 1))
                    if (has(lineOf(log.substr(at), start),
                            "; the sender is " + plain.name + " (uid " + uid + ", " + how))
                        return true;
                return false;
            },
            kWaitMs))
            << cm.logText().substr(mark);
    }

    // No handler ran: nothing was removed, taken in or marked down.
    const std::string since = cm.logText().substr(mark);
    for (const char* entry : {"@@@ JobRemoved stepid", "@@@ JobNew jobid", "@@@ StartdShutdown machine",
                              "@@@ ScheddShutdown machine", "Got JobRemoved command"})
        EXPECT_FALSE(has(since, entry)) << entry << "\n" << since;
    const CommandResult q = commandUntil("gnq", {}, "0 waiting, 0 pending, 1 running");
    EXPECT_TRUE(has(q.out, "1 job step(s) in queue, 0 waiting, 0 pending, 1 running")) << q.out << q.err;
    EXPECT_FALSE(has(q.out, injected)) << q.out;

    // Root's step ends as its program does.
    std::ofstream(go) << "go\n";
    ASSERT_TRUE(cmLogs("GN: Step " + step + ": Completed from Schedd\n", mark)) << cm.logText().substr(mark);
    EXPECT_FALSE(has(cm.logText().substr(mark), "GN: Step " + step + ": Removed from Schedd"));
}
