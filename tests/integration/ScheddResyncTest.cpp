// The resynchronisation of a restarted job-queue daemon over the wire: the real Gantr_negotiator
// with the stand-in job-queue daemon, started under a name of the host table at a loopback
// address of its own with jobs in its spool. Every reset of the daemon brings the central
// manager's model of its jobs back in line with the spool.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "commands/CommandRun.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Reservation.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "model/Element.h"
#include "peers/schedd/JobSpool.h"
#include "peers/schedd/ReservationCopies.h"
#include "stream/GnStream.h"
#include "support/LogText.h"
#include "support/MailRecorder.h"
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

// A job of the daemon as its spool keeps it: `steps` Idle steps of one node and task each, with
// a wall-clock limit of `limit` seconds when it is positive.
Job* spoolJob(int n, int steps, int limit = 0) {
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
        if (limit > 0) {
            v->wall_clock_limit().hard(limit);
            v->wall_clock_limit().soft(limit);
        }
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
    // Writes jobs (number, steps) into the daemon's spool while it does not run, each step with
    // the wall-clock limit when it is positive.
    void spool(const std::vector<std::pair<int, int>>& jobs, int limit = 0) {
        JobSpool s(string((schedd.dir().spool() + "/" + kSched).c_str()));
        string why;
        ASSERT_TRUE(s.open(why)) << why.c_str();
        for (auto [n, steps] : jobs) {
            Job* j = spoolJob(n, steps, limit);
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
        EXPECT_EQ(schedd.stop(SIGTERM, kSched), 0) << schedd.output();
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
        EXPECT_TRUE(scheddLogs("SendAllReservations: 0 reservations from the central manager are kept.\n"))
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

namespace {

// A one-time reservation of the daemon as its copies keep it, on the daemon's own machine:
// `start` and `duration` in seconds, created at `created`.
Reservation* spoolReservation(int n, time_t start, int duration, time_t created, int state = Reservation::WAITING,
                              int updates = 1) {
    auto* r = new Reservation;
    r->get_ref(nullptr);
    r->id = (std::string(kSched) + "." + std::to_string(n) + ".r").c_str();
    r->schedd_host = kSched;
    r->submit_host = kSched;
    r->owner = me().c_str();
    r->group = "No_Group";
    r->lead_time = 60;
    r->start_time = static_cast<int32_t>(start);
    r->setup_time = static_cast<int32_t>(start - 60);
    r->duration = duration;
    r->creation_time = static_cast<int32_t>(created);
    r->state = state;
    r->update_count = updates;
    r->reserved_nodes.insert(string(kSched));
    return r;
}

// The resynchronisation of the reservations: the central manager under the backfill scheduler,
// with a mail program that keeps what it is handed. A fixture built on it may give further
// keywords of the central manager and a mail program that sleeps `mail_delay` seconds per mail.
class ReservationResyncTest : public ScheddResyncTest {
protected:
    explicit ReservationResyncTest(std::string globals = "", int mail_delay = 0)
        : globals_(std::move(globals)), mail(cm.dir().file(""), mail_delay) {}

    void SetUp() override {
        // gn-exec: a machine that runs no job-queue daemon.
        std::ofstream(cm.dir().file("hosts")) << kHosts << "127.0.0.4 gn-exec\n";
        cm.extra_env.push_back("GANTREL_MAIL_PROGRAM=" + mail.program());
        cm.configure("HOST_TABLE = " + cm.dir().file("hosts") + "\nSCHEDD_STREAM_PORT = " +
                         std::to_string(schedd.port()) + "\nSCHEDULER_TYPE = BACKFILL\n" + globals_,
                     std::string(kScheddStanza) + "gn-exec: type = machine\n    schedd_runs_here = FALSE\n",
                     "D_FULLDEBUG D_COMMAND D_RESERVATION");
        ASSERT_TRUE(cm.start()) << cm.error();
        ASSERT_TRUE(cm.useHere()) << cm.error();
        schedd.shareMunge(cm.mungeSocket());
        schedd.writeHosts(kHosts);
    }
    // The daemon's reservation copies replaced, while it does not run, by these (released).
    void keepCopies(const std::vector<Reservation*>& copies) {
        const std::string dir = schedd.dir().spool() + "/" + kSched;
        mkdir(schedd.dir().spool().c_str(), 0755);
        mkdir(dir.c_str(), 0755);
        unlink((dir + "/" + ReservationCopies::FILE_NAME).c_str());
        ReservationCopies store{string(dir.c_str())};
        string why;
        for (Reservation* r : copies) {
            EXPECT_TRUE(store.keep(r, why)) << why.c_str();
            r->rel_ref(nullptr);
        }
    }
    // The central manager's line that ends a merge, from `from` on.
    bool merged(int received, int sent, size_t from) {
        return cmLogs("RES_SYNC: Received " + std::to_string(received) +
                          " reservations from schedd on gn-sched, sent " + std::to_string(sent) + ".\n",
                      from);
    }
    std::string id(int n) const { return std::string(kSched) + "." + std::to_string(n) + ".r"; }

    // The conflicts of two resets: the first adopts an active reservation 4 and a waiting 5;
    // the daemon, stopped, then holds 6, which meets the active 4, and 7, older than the waiting
    // 5 it meets. The second reset is started; the offset of the central manager's log before it.
    size_t startConflictingReset() {
        const time_t now = time(nullptr);
        keepCopies({spoolReservation(4, now - 600, 7200, now - 9000, Reservation::ACTIVE),
                    spoolReservation(5, now + 36000, 1800, now - 100)});
        size_t mark = startSchedd("version=133");
        EXPECT_TRUE(merged(2, 0, mark)) << cm.logText();
        EXPECT_TRUE(passDone(mark)) << cm.logText();
        stopSchedd();
        keepCopies(
            {spoolReservation(6, now + 600, 600, now - 20000), spoolReservation(7, now + 36000, 600, now - 20000)});
        return startSchedd("version=133");
    }
    // The outcome of that second reset once merged: 5 lost to 7 and is removed, 6 is refused,
    // the daemon is told to drop both and both owners are mailed.
    void expectConflictOutcome(const std::string& pass) {
        EXPECT_TRUE(has(pass, "RES_SYNC: Removing existing reservation " + id(5) +
                                  " due to a conflict with reservation " + id(7) + " received from Schedd.\n"))
            << pass;
        EXPECT_TRUE(scheddLogs("Reservation " + id(6) + " is removed.\n")) << scheddLog();
        EXPECT_TRUE(scheddLogs("Reservation " + id(5) + " is removed.\n")) << scheddLog();
        ASSERT_TRUE(mail.waitMails(2)) << pass;
        std::vector<std::string> subjects;
        for (const MailRecorder::Mail& m : mail.mails()) subjects.push_back(m.args.size() > 1 ? m.args[1] : "");
        std::sort(subjects.begin(), subjects.end());
        EXPECT_EQ(subjects,
                  (std::vector<std::string>{"Reservation " + id(5) + " Removed", "Reservation " + id(6) + " Removed"}));
    }

    std::string globals_;
    MailRecorder mail;
};

}  // namespace

// The first reset adopts the daemon's current reservation and tells it to drop the one that
// ended meanwhile, without a mail. The daemon restarted without its copy gets it back, and
// its spool keeps it; a second merge of the same copies (the daemon at 133 is reset twice)
// changes nothing. No reset leaves the daemon unable to read the answer.
TEST_F(ReservationResyncTest, AdoptsCurrentDropsEndedAndSendsBackWhatTheDaemonLacks) {
    const time_t now = time(nullptr);
    keepCopies({spoolReservation(1, now + 7200, 1800, now - 100), spoolReservation(2, now - 7200, 1800, now - 9000)});
    size_t mark = startSchedd("version=133");
    ASSERT_TRUE(merged(2, 0, mark)) << cm.logText();
    EXPECT_TRUE(cmLogs("Reservation " + id(1) + " has been added to global_reservation_path.\n", mark));
    EXPECT_TRUE(scheddLogs("Reservation " + id(2) + " is removed.\n")) << scheddLog();
    ASSERT_TRUE(passDone(mark)) << cm.logText();
    std::string pass = cm.logText().substr(mark);
    EXPECT_FALSE(has(pass, "Reservation " + id(2) + " has been added to global_reservation_path")) << pass;
    EXPECT_EQ(count(pass, "Reservation " + id(1) + " has been added to global_reservation_path."), 1) << pass;
    EXPECT_TRUE(mail.mails().empty());

    // A second reset (a daemon at 133 is reset by its first report and by its reset) merges
    // the same copies again: nothing changes on either side.
    mark = cm.logText().size();
    std::string error;
    ASSERT_TRUE(cm.request(NegotiatorChild::STREAM, 22, nullptr, nullptr, "127.0.0.3", &error)) << error;
    ASSERT_TRUE(merged(1, 0, mark)) << cm.logText();
    ASSERT_TRUE(cmLogs("Transaction EnableNegotiatorQueue (118) ended", mark)) << cm.logText();
    pass = cm.logText().substr(mark);
    for (const char* change : {"has been added to global_reservation_path", "Removing existing reservation",
                               "which was not received from schedd", "Transaction RemoveReservation"})
        EXPECT_FALSE(has(pass, change)) << change << "\n" << pass;
    stopSchedd();

    keepCopies({});
    mark = startSchedd("version=133");
    ASSERT_TRUE(cmLogs(
        "RES_SYNC: Updating Schedd on gn-sched with reservation " + id(1) + ", which was not received from schedd.\n",
        mark))
        << cm.logText();
    ASSERT_TRUE(merged(0, 1, mark)) << cm.logText();
    EXPECT_TRUE(scheddLogs("Reservation " + id(1) + " is kept: state WAITING.\n")) << scheddLog();
    ASSERT_TRUE(passDone(mark)) << cm.logText();
    stopSchedd();

    // The copy came back into the spool: it is read at the next start and sent; equal counts
    // change nothing.
    mark = startSchedd("version=133");
    ASSERT_TRUE(merged(1, 0, mark)) << cm.logText();
    ASSERT_TRUE(passDone(mark)) << cm.logText();
    pass = cm.logText().substr(mark);
    EXPECT_FALSE(has(pass, "has been added to global_reservation_path")) << pass;
    EXPECT_FALSE(has(pass, "which was not received from schedd")) << pass;
    EXPECT_FALSE(has(scheddLog(), "cannot be read after")) << scheddLog();
}

// At 132 the daemon answers the order with an integer and sends its copies itself with
// ReservationSync, acknowledging the answer; the central manager answers it with its newer copy.
TEST_F(ReservationResyncTest, DaemonAt132SendsItsReservationsItself) {
    const time_t now = time(nullptr);
    keepCopies({spoolReservation(3, now + 7200, 1800, now - 100)});
    size_t mark = startSchedd("version=132");
    ASSERT_TRUE(cmLogs("@@@ ReservationSync\n", mark)) << cm.logText();
    ASSERT_TRUE(merged(1, 0, mark)) << cm.logText();
    EXPECT_TRUE(cmLogs("Transaction ReservationSync (132) ended, status 1.", mark)) << cm.logText();
    EXPECT_TRUE(scheddLogs("ReservationSync: 0 reservations from the central manager are kept.\n")) << scheddLog();
    EXPECT_TRUE(cmLogs("Reservation " + id(3) + " has been added to global_reservation_path.\n", mark));
    ASSERT_TRUE(passDone(mark, 132)) << cm.logText();
    stopSchedd();

    // An older copy at the daemon is answered with the central manager's.
    keepCopies({spoolReservation(3, now + 7200, 1800, now - 100, Reservation::WAITING, 0)});
    mark = startSchedd("version=132");
    ASSERT_TRUE(merged(1, 1, mark)) << cm.logText();
    EXPECT_TRUE(scheddLogs("ReservationSync: 1 reservations from the central manager are kept.\n")) << scheddLog();
}

// A received reservation that an active one blocks is refused with a removal order and the
// removal mail, and the active one stays; one that beats an existing waiting reservation is
// adopted, and the loser is cancelled, mailed and its daemon told.
TEST_F(ReservationResyncTest, ConflictsRefuseTheLoserOrCancelTheExistingOne) {
    const size_t mark = startConflictingReset();
    ASSERT_TRUE(merged(2, 2, mark)) << cm.logText();
    const std::string pass = cm.logText().substr(mark);
    EXPECT_TRUE(has(pass, "RES_SYNC: Existing reservation " + id(4) +
                              " is already active; discarding newly received reservation.\n"))
        << pass;
    EXPECT_TRUE(has(pass, "Reservation " + id(7) + " has been added to global_reservation_path.\n")) << pass;
    expectConflictOutcome(pass);
}

namespace {

// Dispatch cycles on request only, and a mail program that takes three seconds per mail: a mail
// sent while the central manager holds its queues stalls every request meanwhile.
class SlowMailResyncTest : public ReservationResyncTest {
protected:
    SlowMailResyncTest() : ReservationResyncTest("NEGOTIATOR_INTERVAL = 0\n", 3) {}

    // gnq run as a program against the central manager: its exit status, and how long it took.
    std::pair<int, std::chrono::milliseconds> gnq() {
        const auto begun = std::chrono::steady_clock::now();
        const CommandResult r = CommandRun::run(CommandRun::program("gnq"), {},
                                                {cm.dir().configEnv(), "GANTREL_MUNGE_SOCKET=" + cm.mungeSocket()});
        return {r.status, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun)};
    }
};

// The daemon's report that its step was removed (JobRemoved, 8), sent from its machine.
bool reportRemoved(NegotiatorChild& cm, const std::string& step, std::string& error) {
    std::vector<uint32_t> reply;
    return cm.request(
        NegotiatorChild::STREAM, 8,
        [&](GnStream& s) {
            string id(step.c_str());
            int dispatched = 0;
            return s.route(id) && s.route(dispatched);
        },
        &reply, "127.0.0.3", &error);
}

}  // namespace

// A restarted daemon's copies hold one reservation that an active one blocks and one that beats
// an existing waiting one. While the first removal mail's program sleeps, the daemon reports a
// step and a gnq comes: gnq is answered within a second and the report is applied; the
// resynchronisation ends, the loser is removed and both owners are mailed.
TEST_F(SlowMailResyncTest, ALosingReservationIsRemovedAndMailedWhileRequestsGoOn) {
    spool({{1, 1}}, 600);
    const size_t mark = startConflictingReset();
    ASSERT_TRUE(cmLogs("enqueue_step " + stepId(1, 0) + ".\n")) << cm.logText();
    ASSERT_TRUE(mail.waitBegun(1)) << cm.logText().substr(mark);
    std::string error;
    ASSERT_TRUE(reportRemoved(cm, stepId(1, 0), error)) << error;
    const auto [status, took] = gnq();
    EXPECT_EQ(status, 0);
    EXPECT_LT(took.count(), 1000) << "gnq waited for the mail program";
    // The report takes "Update Queues" to be applied.
    EXPECT_TRUE(cm.waitForLog("GN: Step " + stepId(1, 0) + ": state change", mark, 1000)) << cm.logText().substr(mark);
    EXPECT_EQ(mail.mails().size(), 0u) << "the first mail program has not slept its time yet";

    ASSERT_TRUE(merged(2, 2, mark)) << cm.logText().substr(mark);
    expectConflictOutcome(cm.logText().substr(mark));
    ASSERT_TRUE(passDone(mark)) << cm.logText().substr(mark);
}

// A ReservationSync whose body holds an element of another type, or ends before the end
// element, merges nothing; one from the daemon's machine that carries another daemon's
// reservation drops that one; and a machine that runs no job-queue daemon is refused.
TEST_F(ReservationResyncTest, ReservationSyncTakesOnlyAWholeBodyOfTheDaemonsOwnReservations) {
    const time_t now = time(nullptr);
    struct Case {
        const char* name;
        const char* from;
        const char* owner_host;  // the reservation's schedd_host
        bool job_after;          // an element of another type follows the reservation
        bool end;                // the end element closes the body
        const char* line;
    };
    const Case cases[] = {
        {"another type", "127.0.0.3", kSched, true, true, "RES_SYNC: Received unexpected data type (30:"},
        {"cut record", "127.0.0.3", kSched, false, false,
         "RES_SYNC: Error receiving reservations from schedd on gn-sched.\n"},
        {"another daemon's", "127.0.0.3", "gn-other", false, true, "belongs to schedd on gn-other; it is dropped.\n"},
        {"no job-queue daemon", "127.0.0.4", kSched, false, true, "the machine runs no job-queue daemon.\n"},
    };
    int n = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string rid = id(++n);
        size_t mark = cm.logText().size();
        auto body = [&](GnStream& s) {
            Reservation* r = spoolReservation(n, now + 7200, 1800, now - 100);
            r->schedd_host = c.owner_host;
            bool ok = r->route(s);
            r->rel_ref(nullptr);
            if (ok && c.job_after) {
                Job* j = spoolJob(n, 1);
                ok = j->route(s);
                j->rel_ref(nullptr);
            }
            ElementInt end(-1);
            return ok && (!c.end || end.route(s));
        };
        std::string error;
        cm.request(NegotiatorChild::STREAM, 132, body, nullptr, c.from, &error);
        EXPECT_TRUE(cmLogs(c.line, mark)) << cm.logText().substr(mark);
        EXPECT_TRUE(cmLogs("Transaction ReservationSync (132) ended", mark)) << cm.logText().substr(mark);
        EXPECT_FALSE(has(cm.logText().substr(mark), "Reservation " + rid + " has been added"))
            << cm.logText().substr(mark);
    }
}

// A recurring reservation that cannot be admitted (its current occurrence cancelled and the
// next one after its expiration) is counted nowhere and the daemon is told to drop it; an
// active one with REMOVE_ON_IDLE comes back with that mode cleared and one update more, and
// its owner gets one mode mail, sent before the daemon is answered.
TEST_F(ReservationResyncTest, UnadmittableIsDroppedAndAClearedModeIsSentBack) {
    const time_t now = time(nullptr);
    Reservation* daily = spoolReservation(20, 0, 600, now - 100);
    daily->reservation_type = Reservation::RESERVATION_RECURRING;
    ASSERT_EQ(daily->schedule.setCrontab("0 8 * * *"), 0);
    daily->schedule.setBaseTime(now - 86400);
    const time_t next = daily->schedule.nextOccurrence(now + 120);
    const int number = daily->schedule.indexAtTime(next);
    ASSERT_NE(number, -1);
    daily->start_time = static_cast<int32_t>(next);
    daily->setup_time = static_cast<int32_t>(next - 60);
    daily->expiration = static_cast<int32_t>(next + 600);
    daily->canceled_occurrences.insert(number);
    auto* occ = new Reservation;
    occ->setData(daily);
    occ->id = daily->id + "." + string(number);
    occ->is_occurrence = true;
    occ->occurrence_id = number;
    daily->setFirstOccurrence(occ);

    Reservation* idle = spoolReservation(21, now - 600, 7200, now - 9000, Reservation::ACTIVE);
    idle->mode = Reservation::RESERVATION_REMOVE_ON_IDLE;
    keepCopies({daily, idle});

    size_t mark = startSchedd("version=133");
    ASSERT_TRUE(merged(2, 1, mark)) << cm.logText();
    std::string pass = cm.logText().substr(mark);
    EXPECT_TRUE(
        has(pass, "RES_SYNC: Reservation " + id(20) + " received from schedd cannot be admitted; it is dropped.\n"))
        << pass;
    EXPECT_FALSE(has(pass, "Reservation " + id(20) + " has been added to global_reservation_path")) << pass;
    EXPECT_TRUE(
        has(pass, "RES: Adding reservation " + id(21) + ": schedd=gn-sched; cur_total_reservations = 1 for cluster"))
        << pass;
    EXPECT_TRUE(has(pass, "Disabling REMOVE_ON_IDLE mode for reservation " + id(21))) << pass;
    EXPECT_EQ(count(pass, "modeResetMail(int): reservation " + id(21)), 1) << pass;
    EXPECT_TRUE(scheddLogs("Reservation " + id(20) + " is removed.\n")) << scheddLog();
    ASSERT_TRUE(scheddLogs("Reservation " + id(21) + " is kept: state ACTIVE.\n")) << scheddLog();
    // The mode mail went before the answer that the daemon has just read.
    const std::vector<MailRecorder::Mail> sent = mail.mails();
    ASSERT_EQ(sent.size(), 1u) << pass;
    ASSERT_GT(sent[0].args.size(), 1u);
    EXPECT_TRUE(has(sent[0].args[1], "2544-808 Mode Reset For Reservation " + id(21))) << sent[0].args[1];
    EXPECT_TRUE(has(sent[0].body, "2544-809 Reservation " + id(21) + " was received from the\nSchedd on gn-sched"))
        << sent[0].body;
}

// The central manager killed by its pid and started again holds nothing: the daemon's next
// report finds it, its reset brings the reservation back as active on its machine, and the
// daemon is not sent it back (equal counts).
TEST_F(ReservationResyncTest, ReservationSurvivesARestartOfTheCentralManager) {
    const time_t now = time(nullptr);
    keepCopies({spoolReservation(30, now - 600, 7200, now - 9000, Reservation::ACTIVE)});
    schedd.configure("NEGOTIATOR_STREAM_PORT = " + std::to_string(cm.streamPort()) +
                         "\nMACHINE_UPDATE_INTERVAL = 1\nSCHEDD_TEST_CONTROLS = version=133\n",
                     "", kScheddStanza);
    ASSERT_TRUE(schedd.start({}, kSched)) << schedd.error();
    ASSERT_TRUE(merged(1, 0, 0)) << cm.logText();

    const int port = cm.streamPort();
    const int status = cm.stop(SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    const size_t mark = cm.logText().size();
    ASSERT_TRUE(cm.start()) << cm.error();
    ASSERT_EQ(cm.streamPort(), port) << "the central manager came back on another port";
    ASSERT_TRUE(merged(1, 0, mark)) << cm.logText().substr(mark);
    const std::string pass = cm.logText().substr(mark);
    EXPECT_TRUE(has(pass, "RES:bool enqueue_reservation(cmReservation*, bool): Reservation " + id(30) +
                              " has been added to active_reservation_path.\n"))
        << pass;
    EXPECT_TRUE(has(pass, "RES: Adding reservation " + id(30) + ": schedd=gn-sched;")) << pass;
    EXPECT_TRUE(has(pass, "has been enqueued to resnodespath of reservation " + id(30) + "(OK).\n")) << pass;
}
