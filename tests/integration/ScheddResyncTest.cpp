// The resynchronisation of a restarted job-queue daemon over the wire: the real Gantr_negotiator
// with the stand-in job-queue daemon, started under a name of the host table at a loopback
// address of its own with jobs in its spool. Every reset of the daemon brings the central
// manager's model of its jobs back in line with the spool.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "model/Element.h"
#include "peers/schedd/JobSpool.h"
#include "stream/GnStream.h"
#include "support/LogText.h"
#include "support/NegotiatorChild.h"
#include "support/PeerChild.h"
#include "support/Waiting.h"
#include "trans/PeerIdentity.h"

namespace {

constexpr int kWaitMs = 30000;
constexpr const char* kSched = "gn-sched";

std::string me() {
    string name;
    PeerIdentity::userName(geteuid(), name);
    return name.str();
}

const char kHosts[] = "127.0.0.3 gn-sched\n";
const char kScheddStanza[] =
    "gn-sched: type = machine\n"
    "    schedd_runs_here = TRUE\n";

std::string jobId(int n) { return std::string(kSched) + "." + std::to_string(n); }
std::string stepId(int n, int k) { return jobId(n) + "." + std::to_string(k); }

// A job of the daemon as its spool keeps it: `steps` Idle steps of one node and task each.
Job* spoolJob(int n, int steps) {
    Job* j = Job::allocate();
    j->get_ref(nullptr);
    j->number = n;
    j->job_id = jobId(n).c_str();
    j->job_name = j->job_id;
    j->scheddHost = kSched;
    j->submitHost = kSched;
    j->uname = me().c_str();
    j->queued = 1700000000;
    for (int k = 0; k < steps; ++k) {
        Step* s = Step::allocate();
        s->id(string(stepId(n, k).c_str()));
        s->number = k;
        s->step_name = string(std::to_string(k).c_str());
        auto* v = new StepVars;
        v->class_name = "batch";
        s->stepVars(v);
        auto* node = new Node;
        node->addTask(new Task);
        s->addNode(node);
        j->addStep(s);
    }
    return j;
}

class ScheddResyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(cm.dir().file("hosts")) << kHosts;
        cm.configure("HOST_TABLE = " + cm.dir().file("hosts") + "\nSCHEDD_STREAM_PORT = " +
                         std::to_string(schedd.port()) + "\n",
                     kScheddStanza, "D_FULLDEBUG D_COMMAND D_STEP D_RESERVATION");
        ASSERT_TRUE(cm.start()) << cm.error();
        ASSERT_TRUE(cm.useHere()) << cm.error();
        schedd.shareMunge(cm.mungeSocket());
        schedd.writeHosts(kHosts);
    }
    void TearDown() override {
        schedd.stop(SIGTERM, kSched);
        const int status = cm.stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << cm.output();
        EXPECT_EQ(cm.output().find("Sanitizer"), std::string::npos) << cm.output();
    }
    // Writes jobs into the daemon's spool while it does not run.
    void spool(const std::vector<std::pair<int, int>>& jobs) {
        JobSpool s(string((schedd.dir().spool() + "/" + kSched).c_str()));
        string why;
        ASSERT_TRUE(s.open(why)) << why.c_str();
        for (auto [n, steps] : jobs) {
            Job* j = spoolJob(n, steps);
            EXPECT_TRUE(s.storeJob(*j, why)) << why.c_str();
            j->rel_ref(nullptr);
        }
    }
    // Starts the daemon with its test controls and waits until the central manager took its
    // reset; the offset of the central manager's log before the start.
    size_t startSchedd(const std::string& controls) {
        schedd.configure("NEGOTIATOR_STREAM_PORT = " + std::to_string(cm.streamPort()) +
                             "\nSCHEDD_TEST_CONTROLS = " + controls + "\n",
                         "", kScheddStanza);
        size_t mark = cm.logText().size();
        EXPECT_TRUE(schedd.start({}, kSched)) << schedd.error();
        EXPECT_TRUE(cmLogs(std::string("Schedd on machine ") + kSched + " is up\n", mark)) << cm.logText();
        return mark;
    }
    // Stops the daemon and waits until the central manager has it down.
    void stopSchedd() {
        size_t mark = cm.logText().size();
        EXPECT_EQ(schedd.stop(SIGTERM, kSched), 0);
        EXPECT_TRUE(cmLogs(std::string("Schedd on machine ") + kSched + " is down\n", mark)) << cm.logText();
    }
    bool cmLogs(const std::string& text, size_t from = 0) { return cm.waitForLog(text, from, kWaitMs); }
    std::string scheddLog() const { return schedd.logText(kSched); }
    bool scheddLogs(const std::string& text, size_t from = 0) {
        return DaemonChild::waitForText(schedd.logFile(kSched), text, from, kWaitMs);
    }
    // The pass of a reset is over once its queue was enabled. The daemon's first ScheddInfo and
    // its reset may each start a pass (the second logs that a send-all is already active); after
    // 132 that second one still queues the reservations and the enabling order. The pass waits
    // until every enabling order queued has ended, so that none is still retrying when the
    // daemon stops.
    bool passDone(size_t from, int version = 133) {
        if (!cmLogs("Transaction ScheddReset (22) ended", from) || !cmLogs("Transaction ScheddInfo (19) ended", from))
            return false;
        return waitUntil(
            [&] {
                const std::string pass = cm.logText().substr(from);
                const int queued =
                    1 + (version > 132 ? count(pass, "New Send All Command not queued for machine ") : 0);
                return count(pass, "Transaction EnableNegotiatorQueue (118) ended") >= queued;
            },
            kWaitMs);
    }

    NegotiatorChild cm;
    ScheddChild schedd;
};

// The stand-in's body of a JobNew: the jobs, then the end element.
bool jobNewBody(GnStream& s, const std::vector<int>& numbers) {
    for (int n : numbers) {
        Job* j = spoolJob(n, 1);
        bool ok = j->route(s);
        j->rel_ref(nullptr);
        if (!ok) return false;
    }
    ElementInt end(-1);
    return end.route(s);
}

}  // namespace

// The first reset takes in every job of the spool. After the daemon restarts without one of
// them, exactly that job's steps become Terminated (one line each) and leave the model; the
// others are reconciled with their copies.
TEST_F(ScheddResyncTest, ResetTakesInTheSpoolAndTerminatesTheStepsOfADroppedJob) {
    spool({{1, 1}, {2, 2}, {3, 1}});
    size_t mark = startSchedd("version=133");
    ASSERT_TRUE(passDone(mark)) << cm.logText();
    for (int n : {1, 2, 3}) EXPECT_TRUE(cmLogs("Job " + jobId(n) + " added to jobpath.\n", mark)) << n;
    EXPECT_TRUE(scheddLogs("SendAllJobs answered with 3 jobs: gn-sched.1 gn-sched.2 gn-sched.3.\n"))
        << scheddLog();
    EXPECT_FALSE(has(cm.logText().substr(mark), "->Terminated(new)"));
    stopSchedd();

    mark = startSchedd("version=133 omit=2");
    ASSERT_TRUE(passDone(mark)) << cm.logText();
    EXPECT_TRUE(scheddLogs("SendAllJobs answered with 2 jobs: gn-sched.1 gn-sched.3.\n")) << scheddLog();
    std::string pass = cm.logText().substr(mark);
    // Taken out of the not-queued trees first, a step of the dropped job comes back Idle.
    for (int k : {0, 1})
        EXPECT_EQ(count(pass, "GN: Step " + stepId(2, k) + ": state change Not Queued(old)->Idle(cur)->Terminated(new)"),
                  1)
            << k << "\n" << pass;
    EXPECT_EQ(count(pass, "->Terminated(new)"), 2) << pass;
    EXPECT_TRUE(has(pass, "Job " + jobId(2) + " terminated\n")) << pass;
    for (int n : {1, 3}) EXPECT_TRUE(has(pass, "Moving step " + stepId(n, 0) + " to queued queue.\n")) << pass;
    EXPECT_FALSE(has(pass, "added to jobpath"));
    stopSchedd();

    // The pass ended the send-all: the next reset queues SendAllJobs again, and the terminated
    // steps are gone from the model, so it finds nothing to terminate.
    mark = startSchedd("version=133 omit=2");
    ASSERT_TRUE(passDone(mark)) << cm.logText();
    pass = cm.logText().substr(mark);
    EXPECT_TRUE(has(pass, "Transaction SendAllJobs (25) started.")) << pass;
    EXPECT_FALSE(has(pass, "->Terminated(new)")) << pass;
}

// A JobNew that came while the daemon was not up was answered 1 and its jobs deleted; the
// daemon's next reset brings them back and they are queued.
TEST_F(ScheddResyncTest, JobsOfAJobNewBeforeTheResetAreTakenInByTheReset) {
    spool({{4, 1}, {5, 1}});
    std::vector<uint32_t> reply;
    std::string error;
    ASSERT_TRUE(cm.request(
        NegotiatorChild::STREAM, 7, [](GnStream& s) { return jobNewBody(s, {4, 5}); }, &reply, "127.0.0.3", &error))
        << error;
    EXPECT_EQ(reply, std::vector<uint32_t>{1});
    for (int n : {4, 5})
        EXPECT_TRUE(cmLogs("receive_steps:Deleting cm job " + jobId(n) + " because schedd is down\n")) << cm.logText();

    size_t mark = startSchedd("version=133");
    ASSERT_TRUE(passDone(mark)) << cm.logText();
    for (int n : {4, 5}) {
        EXPECT_TRUE(cmLogs("Job " + jobId(n) + " added to jobpath.\n", mark)) << cm.logText();
        EXPECT_TRUE(cmLogs("Step " + stepId(n, 0) + " added to global_steppath.\n", mark));
    }
}

// At 133 the reset asks for the reservations first and answers the daemon's end element with
// -1; at 132 the order is empty, answered with an integer, and comes after the job orders. Each
// version has a central manager of its own: a reset's orders stay on its queue until they are
// done.
class ScheddResyncVersionTest : public ScheddResyncTest, public ::testing::WithParamInterface<int> {};

TEST_P(ScheddResyncVersionTest, ReservationOrderOfTheResetByVersion) {
    const int version = GetParam();
    size_t mark = startSchedd("version=" + std::to_string(version));
    ASSERT_TRUE(cmLogs("Transaction SendAllReservations (131) started.", mark)) << cm.logText();
    ASSERT_TRUE(passDone(mark, version));
    std::string pass;
    size_t reservations, jobs, queue;
    if (version > 132) {
        EXPECT_TRUE(scheddLogs("SendAllReservations: 0 reservations from the central manager; none are kept.\n"))
            << scheddLog();
        EXPECT_TRUE(cmLogs("RES_SYNC: Received 0 reservations from schedd on gn-sched, sent 0.\n", mark));
        pass = cm.logText().substr(mark);
        reservations = pass.find("Transaction SendAllReservations (131) started.");
        jobs = pass.find("Transaction SendAllJobs (25) started.");
        EXPECT_LT(reservations, jobs) << pass;
    } else {
        EXPECT_TRUE(cmLogs("The Schedd version is 132.", mark));
        EXPECT_TRUE(cmLogs("Transaction SendAllReservations (131) ended, status 1.", mark)) << cm.logText();
        pass = cm.logText().substr(mark);
        reservations = pass.find("Transaction SendAllReservations (131) started.");
        queue = pass.find("Transaction EnableNegotiatorQueue (118) started.");
        EXPECT_GT(reservations, queue) << pass;
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, ScheddResyncVersionTest, ::testing::Values(133, 132));

// The daemon stops after SendAllJobs went out and before its answer was processed: the pass is
// given up, no job is taken in, no step terminated, and the order is not sent again.
TEST_F(ScheddResyncTest, DaemonThatStopsDuringSendAllJobsIsNotContinued) {
    spool({{6, 1}});
    size_t mark = startSchedd("version=133 notice=1000");
    ASSERT_TRUE(scheddLogs("SendAllJobs is answered 1000 ms after the shutdown notice (test control).\n"))
        << scheddLog();
    EXPECT_TRUE(cmLogs("@@@ ScheddShutdown machine gn-sched\n", mark)) << cm.logText();
    EXPECT_TRUE(cmLogs("Not continuing SendAllJobs because schedd on gn-sched went down.\n", mark)) << cm.logText();
    EXPECT_TRUE(cmLogs("Transaction SendAllJobs (25) ended, status 1.", mark)) << cm.logText();
    EXPECT_TRUE(cmLogs("SendAllJobsCommand:Deleting cm job " + jobId(6) + " because schedd is down\n", mark));
    std::string pass = cm.logText().substr(mark);
    EXPECT_FALSE(has(pass, "added to jobpath"));
    EXPECT_FALSE(has(pass, "state change"));
    EXPECT_FALSE(has(pass, "Resending SendAllJobs"));
    EXPECT_EQ(count(pass, "Transaction SendAllJobs (25) started."), 1) << pass;
}

// A daemon that does not answer SendAllJobs gets it again while it is up, and no step of it is
// terminated meanwhile.
TEST_F(ScheddResyncTest, UnansweredSendAllJobsIsResentWhileTheDaemonIsUp) {
    spool({{7, 1}});
    size_t mark = startSchedd("version=133 answer[25]=none");
    EXPECT_TRUE(scheddLogs("Order SendAllJobs (25) is not answered (test control).\n")) << scheddLog();
    EXPECT_TRUE(cmLogs("Resending SendAllJobs to gn-sched\n", mark)) << cm.logText();
    std::string pass = cm.logText().substr(mark);
    EXPECT_FALSE(has(pass, "state change"));
    EXPECT_FALSE(has(pass, "added to jobpath"));
}

// EnableNegotiatorQueue is done with any integer (the order queued after it follows); without
// an answer it is sent again while the daemon is up.
TEST_F(ScheddResyncTest, EnableNegotiatorQueueIsDoneWithAnyIntegerAndResentWithoutOne) {
    size_t mark = startSchedd("version=132 answer[118]=int:-5");
    ASSERT_TRUE(scheddLogs("Order EnableNegotiatorQueue (118) is answered with the integer -5 (test control).\n"))
        << scheddLog();
    EXPECT_TRUE(cmLogs("Transaction SendAllReservations (131) started.", mark)) << cm.logText();
    EXPECT_FALSE(has(cm.logText().substr(mark), "Resending EnableNegotiatorQueue"));
    stopSchedd();

    mark = startSchedd("version=132 answer[118]=none");
    EXPECT_TRUE(cmLogs("Resending EnableNegotiatorQueueOutboundTransaction to gn-sched\n", mark)) << cm.logText();
}
