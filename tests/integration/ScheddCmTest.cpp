// Gantr_schedd and its central manager: the daemon run for real as a child, the central manager
// played by a ScriptedPeer in the test process on loopback. The daemon announces itself, tells
// new jobs, answers the orders that bring the central manager's model back in line, takes
// orders only from the central manager and keeps every job whatever the central manager does.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/ApiCodes.h"
#include "api/DeliverJob.h"
#include "api/GnQueryJobs.h"
#include "job/GnMachine.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "log/GnError.h"
#include "model/Element.h"
#include "model/ListStream.h"
#include "peers/schedd/JobSpool.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/DaemonChild.h"
#include "support/PeerChild.h"
#include "support/PlainUser.h"
#include "support/ScriptedPeer.h"
#include "support/Waiting.h"
#include "support/XdrWords.h"
#include "trans/NetProcess.h"
#include "trans/PeerIdentity.h"
#include "trans/ProcessNames.h"
#include "trans/QueryParms.h"
#include "trans/TransSettings.h"

namespace {

// Waits on another process: long enough for a loaded machine, only a bound for a broken build.
constexpr int kWaitMs = 30000;

std::string me() {
    string name;
    PeerIdentity::userName(geteuid(), name);
    return name.str();
}

// A job as a submitter builds it, its steps held by the user.
Job* makeJob(int steps) {
    Job* job = Job::allocate();
    job->get_ref(nullptr);
    job->command_file = "# @ queue\n";
    for (int i = 0; i < steps; ++i) {
        Step* s = Step::allocate();
        s->step_name = string("step") + string(i);
        s->flags = Step::USER_HOLD;
        auto* v = new StepVars;
        v->environment.insert(string("TOKEN=s3cret"));
        s->stepVars(v);
        job->addStep(s);
    }
    return job;
}

// The environments of the job's steps, joined.
std::string environments(Job& job) {
    std::string out;
    UiLink<JobStep>* c = nullptr;
    for (JobStep* js = job.steps().getFirstJobStep(c); js; js = job.steps().getNextJobStep(c)) {
        StepVars* v = js->stepVars();
        for (int i = 0; v && i < v->environment.size(); ++i) out += v->environment[i].str() + ";";
    }
    return out;
}

// What a list of job elements ended by an integer element holds: the jobs (with a
// reference each) and the end element's type and value; ok false when it does not decode.
struct JobList {
    bool ok = false;
    std::vector<Job*> jobs;
    int end_type = 0;
    int end_value = 0;
    JobList() = default;
    JobList(const JobList&) = delete;
    JobList& operator=(const JobList&) = delete;
    ~JobList() {
        for (Job* j : jobs) j->rel_ref(nullptr);
    }
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (Job* j : jobs) out.push_back(j->id().str());
        return out;
    }
};

void readJobs(GnStream& s, JobList& list) {
    for (;;) {
        Element* e = nullptr;
        if (!Element::route_decode(s, e)) return;
        if (Job* job = dynamic_cast<Job*>(e)) {
            job->get_ref(nullptr);
            list.jobs.push_back(job);
            continue;
        }
        list.end_type = e->type();
        e->to_int(list.end_value);
        disposeUnlinked(e);
        list.ok = true;
        return;
    }
}

// The machine record a ScheddInfo carries: in a counted block (19) or in place (23).
bool readMachineRecord(const ScriptedPeer::Request& r, std::string& name, int& state) {
    std::unique_ptr<GnStream> record = r.command == 19 ? r.blockStream() : r.bodyStream();
    if (!record) return false;
    auto* m = new GnMachine;
    m->get_ref(nullptr);
    Element* e = m;
    bool ok = Element::route_decode(*record, e) != 0 && e == m;
    name = m->name().str();
    state = m->schedd_state();
    m->rel_ref(nullptr);
    return ok;
}

class ScheddCmTest : public ::testing::Test {
protected:
    // Writes the daemon's configuration with its test controls and extra global keywords.
    void configure(const std::string& controls, const std::string& globals = "") {
        std::string text = globals;
        if (!controls.empty()) text += "SCHEDD_TEST_CONTROLS = " + controls + "\n";
        schedd.configure(text);
    }
    // Puts the daemon's configuration and MUNGE socket in force here, once: a scripted peer's
    // connections read them, so they are not written again while one may run.
    void here() {
        if (here_) return;
        ASSERT_TRUE(schedd.useHere()) << schedd.error();
        here_ = true;
    }
    // A central manager on the daemon's configured port, answering as one.
    bool startCm(int fair_share_interval = 0) {
        cm = std::make_unique<ScriptedPeer>();
        cm->answerAsCentralManager(fair_share_interval);
        return cm->start(schedd.cmPort());
    }
    // Starts the daemon (and, with_cm, the central manager first) and waits for its reset and
    // its first ScheddInfo.
    void start(bool with_cm = true) {
        ASSERT_NO_FATAL_FAILURE(here());
        if (with_cm) {
            ASSERT_TRUE(startCm(77)) << cm->error();
        }
        size_t resets = cm ? cm->count(22) : 0, infos = cm ? cm->count(19) + cm->count(23) : 0;
        ASSERT_TRUE(schedd.start()) << schedd.error();
        if (!with_cm) return;
        ASSERT_TRUE(cm->waitFor(22, resets + 1, kWaitMs)) << schedd.logText();
        ASSERT_TRUE(cm->waitUntil(
            [&](const std::vector<ScriptedPeer::Request>& all) {
                size_t n = 0;
                for (const auto& r : all) n += r.command == 19 || r.command == 23;
                return n > infos;
            },
            kWaitMs))
            << schedd.logText();
    }
    // An order of the central manager to the daemon.
    ScriptedPeer::Reply order(int command, const std::function<bool(GnStream&)>& body = nullptr,
                              const std::function<bool(GnStream&)>& then = nullptr) {
        return ScriptedPeer::order("127.0.0.1", schedd.port(), static_cast<uint32_t>(command), body, true, kWaitMs,
                                   then);
    }
    // Submits a job over the Unix socket; its number, 0 when it was not queued.
    int submit(int steps = 1) {
        Job* job = makeJob(steps);
        GnError* error = nullptr;
        int rc = gn_deliver_job(job, nullptr, &error);
        delete error;
        int number = rc == 0 ? job->number : 0;
        job->rel_ref(nullptr);
        return number;
    }
    std::string jobId(int number) const { return ScheddChild::machineName() + "." + std::to_string(number); }
    // The ids of the jobs that came in JobNew requests, in order.
    std::vector<std::string> jobNews() {
        std::vector<std::string> ids;
        for (const ScriptedPeer::Request& r : cm->received(7)) {
            JobList list;
            readJobs(*r.bodyStream(), list);
            EXPECT_TRUE(list.ok && list.jobs.size() == 1 && list.end_type == GN_INTEGER);
            for (const std::string& id : list.ids()) ids.push_back(id);
        }
        return ids;
    }
    bool waitForJobNew(int number) {
        const std::string id = jobId(number);
        return waitUntil(
            [&] {
                for (const std::string& j : jobNews())
                    if (j == id) return true;
                return false;
            },
            kWaitMs);
    }
    bool logHas(const std::string& text) { return schedd.logText().find(text) != std::string::npos; }
    bool waitForLog(const std::string& text, size_t from = 0) {
        return DaemonChild::waitForText(schedd.logFile(), text, from, kWaitMs);
    }
    // Submits a job while the daemon's queue is not enabled: it is kept but not told.
    void expectNotTold(int number) { EXPECT_FALSE(logHas("JobNew for job " + jobId(number) + " queued")); }

    ScheddChild schedd;
    bool here_ = false;
    std::unique_ptr<ScriptedPeer> cm;
};

}  // namespace

// At start the central manager gets the reset, then the machine record; a job submitted
// before the enable goes in the SendAllJobs answer, one submitted after it in exactly one
// JobNew; SendAllJobs gets every queued job back, also after a restart; SIGTERM and SIGINT
// send the shutdown notice and end with status 0.
TEST_F(ScheddCmTest, AnnouncesItselfTellsNewJobsAndReportsEveryQueuedJob) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string name = ScheddChild::machineName();
    // Each request comes on a connection of its own, served on a thread of its own: the order
    // they were sent in is the daemon's, which its log shows.
    std::vector<ScriptedPeer::Request> first = cm->received();
    ASSERT_EQ(first.size(), 2u);
    for (const ScriptedPeer::Request& r : first) {
        EXPECT_EQ(r.machine, name);
        EXPECT_EQ(r.user, me());
        EXPECT_EQ(r.version, 203);
    }
    const std::string log = schedd.logText();
    size_t reset_at = log.find("ScheddReset (22) sent to " + name),
           info_at = log.find("ScheddInfo (19) sent to " + name);
    ASSERT_NE(reset_at, std::string::npos) << log;
    EXPECT_LT(reset_at, info_at) << log;
    ASSERT_EQ(cm->count(22), 1u);
    EXPECT_TRUE(cm->received(22)[0].body.empty());
    std::string record_name;
    int state = -1;
    ASSERT_TRUE(readMachineRecord(cm->received(19).at(0), record_name, state));
    EXPECT_EQ(record_name, name);
    EXPECT_EQ(state, 0);
    EXPECT_TRUE(waitForLog("fair-share interval 77 kept")) << schedd.logText();

    // Before the enable a job is kept, not told.
    ASSERT_EQ(submit(2), 1);
    expectNotTold(1);
    ScriptedPeer::Reply all = order(25);
    ASSERT_TRUE(all.answered) << all.error << schedd.logText();
    {
        JobList list;
        readJobs(*all.stream(), list);
        ASSERT_TRUE(list.ok);
        EXPECT_EQ(list.end_type, GN_INTEGER);
        ASSERT_EQ(list.ids(), std::vector<std::string>{jobId(1)});
        std::vector<Step*> steps = JobSpool::stepsOf(*list.jobs[0]);
        ASSERT_EQ(steps.size(), 2u);
        for (Step* s : steps) {
            EXPECT_EQ(s->state_code, Step::IDLE);
            EXPECT_EQ(s->flags, Step::USER_HOLD);
            EXPECT_EQ(s->dispatch_time, 0);
            EXPECT_EQ(s->host_list.size(), 0);
        }
    }
    EXPECT_TRUE(logHas("Order SendAllJobs (25) from " + name + ": no body fields."));

    ScriptedPeer::Reply enabled = order(118);
    EXPECT_EQ(enabled.words, std::vector<uint32_t>{1});
    // The job the SendAllJobs answer carried is not told again; the next ones are, once each.
    ASSERT_EQ(submit(), 2);
    ASSERT_TRUE(waitForJobNew(2)) << schedd.logText();
    ASSERT_EQ(submit(), 3);
    ASSERT_TRUE(waitForJobNew(3)) << schedd.logText();
    EXPECT_EQ(jobNews(), (std::vector<std::string>{jobId(2), jobId(3)}));

    int status = schedd.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << schedd.output();
    EXPECT_TRUE(cm->waitFor(24, 1, kWaitMs)) << schedd.logText();

    // Started again, it resets again and every job is still there.
    ASSERT_NO_FATAL_FAILURE(start(false));
    ASSERT_TRUE(cm->waitFor(22, 2, kWaitMs)) << schedd.logText();
    all = order(25);
    {
        JobList list;
        readJobs(*all.stream(), list);
        ASSERT_TRUE(list.ok);
        EXPECT_EQ(list.ids(), (std::vector<std::string>{jobId(1), jobId(2), jobId(3)}));
    }
    EXPECT_EQ(schedd.stop(SIGINT), 0) << schedd.output();
    EXPECT_TRUE(cm->waitFor(24, 2, kWaitMs));
    EXPECT_EQ(cm->count(24), 2u);
}

// The version the daemon announces decides what follows its ScheddInfo: at 130 it reads the
// fair-share interval, at 129 it reads nothing and goes on at once (the central manager here
// holds the connection open without an answer).
TEST_F(ScheddCmTest, ScheddInfoAnswerIsReadFrom130AndNotWaitedForBefore) {
    for (int version : {129, 130}) {
        SCOPED_TRACE(version);
        schedd.stop(SIGKILL);
        configure("version=" + std::to_string(version));
        ASSERT_NO_FATAL_FAILURE(here());
        cm = std::make_unique<ScriptedPeer>();
        cm->answerAsCentralManager();
        ScriptedPeer::Answer info = ScriptedPeer::Answer::integerFrom(130, 55);
        info.hold_ms = -1;
        cm->answer(19, info);
        ASSERT_TRUE(cm->start(schedd.cmPort())) << cm->error();
        ASSERT_TRUE(schedd.start()) << schedd.error();
        ASSERT_TRUE(cm->waitFor(19, 1, kWaitMs)) << schedd.logText();
        ASSERT_TRUE(cm->waitFor(22, 1, kWaitMs)) << schedd.logText();
        EXPECT_EQ(cm->received(19)[0].version, version);
        EXPECT_EQ(cm->received(22)[0].version, version);

        // The queue goes on while the ScheddInfo connection is still held.
        ASSERT_TRUE(order(118).answered);
        int n = submit();
        ASSERT_GT(n, 0);
        ASSERT_TRUE(waitForJobNew(n)) << schedd.logText();
        EXPECT_TRUE(waitUntil([&] { return cm->held() == 1; }, kWaitMs));
        if (version >= 130) {
            EXPECT_TRUE(logHas("fair-share interval 55 kept")) << schedd.logText();
        } else {
            EXPECT_TRUE(
                logHas("ScheddInfo (19) sent to " + ScheddChild::machineName() + "; no answer is read at version 129"))
                << schedd.logText();
            EXPECT_FALSE(logHas("kept"));
        }
        cm->release();
        EXPECT_EQ(schedd.stop(SIGTERM), 0) << schedd.output();
    }
}

// SendAllReservations: above 132 the daemon sends its (empty) reservation list and reads the
// central manager's up to the integer -1; at 132 it answers with an integer.
TEST_F(ScheddCmTest, SendAllReservationsFollowsTheAnnouncedVersion) {
    for (int version : {132, 133}) {
        SCOPED_TRACE(version);
        schedd.stop(SIGKILL);
        configure("version=" + std::to_string(version));
        ASSERT_NO_FATAL_FAILURE(start());
        size_t mark = DaemonChild::fileSize(schedd.logFile());
        bool then_called = false;
        ScriptedPeer::Reply r = order(131, nullptr, [&](GnStream& s) {
            then_called = true;
            ElementString other(string("not a reservation"));
            ElementInt end(-1);
            return other.route(s) && end.route(s);
        });
        ASSERT_TRUE(r.answered) << r.error << schedd.logText();
        if (version == 133) {
            Words end;
            end.el(-1);
            EXPECT_EQ(r.words, end.w);
            EXPECT_TRUE(waitForLog("from the central manager is not a reservation", mark)) << schedd.logText();
            EXPECT_TRUE(waitForLog("SendAllReservations: 0 reservations from the central manager are kept", mark))
                << schedd.logText();
        } else {
            EXPECT_EQ(r.words, std::vector<uint32_t>{1});
        }
        EXPECT_TRUE(then_called);
        EXPECT_EQ(schedd.stop(SIGTERM), 0) << schedd.output();
        if (version == 132) {
            EXPECT_FALSE(logHas("reservations from the central manager"));
        }
    }
}

// With the central manager down, the daemon's requests wait and are retried; a job submitted
// meanwhile reaches the central manager once it is up, in the SendAllJobs answer or in a
// JobNew, which is sent again until its answer comes; no job is lost. ScheddInfo comes again
// every machine-update interval.
TEST_F(ScheddCmTest, CentralManagerDownLosesNoJob) {
    configure("retry=200", "MACHINE_UPDATE_INTERVAL = 1\n");
    ASSERT_NO_FATAL_FAILURE(start(false));
    ASSERT_TRUE(waitForLog("ScheddReset (22) to " + ScheddChild::machineName() + " failed")) << schedd.logText();
    ASSERT_EQ(submit(), 1);

    ASSERT_TRUE(startCm()) << cm->error();
    ASSERT_TRUE(cm->waitFor(22, 1, kWaitMs)) << schedd.logText();
    ASSERT_TRUE(cm->waitFor(19, 2, kWaitMs)) << schedd.logText();
    {
        // The order's word as the central manager sends it, with its route field.
        JobList list;
        readJobs(*order(25 | (2 << 24)).stream(), list);
        EXPECT_EQ(list.ids(), std::vector<std::string>{jobId(1)});
    }
    ASSERT_TRUE(order(118).answered);

    // Down again: the JobNew waits (tried and failed, or behind a ScheddInfo that is retried
    // first); the central manager back, it first drops the answer.
    cm.reset();
    ASSERT_EQ(submit(), 2);
    ASSERT_TRUE(waitForLog("JobNew for job " + jobId(2) + " queued.")) << schedd.logText();
    cm = std::make_unique<ScriptedPeer>();
    cm->answerAsCentralManager();
    cm->answer(7, ScriptedPeer::Answer::none());
    ASSERT_TRUE(cm->start(schedd.cmPort())) << cm->error();
    ASSERT_TRUE(cm->waitFor(7, 2, kWaitMs)) << schedd.logText();
    cm->answer(7, ScriptedPeer::Answer::integer(1));
    ASSERT_TRUE(waitForLog("JobNew for job " + jobId(2) + " acknowledged")) << schedd.logText();
    for (const std::string& id : jobNews()) EXPECT_EQ(id, jobId(2));

    JobList list;
    readJobs(*order(25).stream(), list);
    EXPECT_EQ(list.ids(), (std::vector<std::string>{jobId(1), jobId(2)}));
    EXPECT_EQ(schedd.stop(SIGTERM), 0) << schedd.output();
}

// An order that does not come from the central manager's machine is refused with a log line,
// gets no answer and changes nothing: from the daemon's Unix socket (the local host's name)
// and from another loopback address.
TEST_F(ScheddCmTest, OrdersFromAnyOtherConnectionAreRefused) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string name = ScheddChild::machineName();
    struct Case {
        const char* name;
        std::function<GnSocket*()> connect;
        bool unix_socket;
        std::string peer;
    } cases[] = {
        {"Unix socket",
         [&] {
             string why;
             return GnSocket::connectUnix((schedd.dir().comm() + "/" + ScheddUnixStreamFileName).c_str(), &why);
         },
         true, NetProcess::OfficialHostname.str()},
        {"other address",
         [&]() -> GnSocket* {
             int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
             sockaddr_in from{}, to{};
             from.sin_family = to.sin_family = AF_INET;
             from.sin_addr.s_addr = htonl(0x7f000002);
             to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
             to.sin_port = htons(static_cast<uint16_t>(schedd.port()));
             if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
                 ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
                 if (fd >= 0) ::close(fd);
                 return nullptr;
             }
             return new GnSocket(fd);
         },
         false, "127.0.0.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.peer == name) continue;  // a host called by the loopback name is the central manager's
        size_t mark = DaemonChild::fileSize(schedd.logFile());
        GnSocket* sock = c.connect();
        ASSERT_NE(sock, nullptr);
        GnStream s(sock, kWaitMs);
        string why;
        ASSERT_TRUE(PeerIdentity::writeHeader(s, c.unix_socket, 118, why)) << why.c_str();
        ASSERT_TRUE(s.endofrecord(TRUE));
        s.decode();
        EXPECT_TRUE(!s.skiprecord() || ScriptedPeer::readWords(s, 4).empty());
        EXPECT_TRUE(waitForLog("Order EnableNegotiatorQueue (118) from " + c.peer, mark)) << schedd.logText();
        EXPECT_TRUE(waitForLog("refused: the peer machine " + c.peer + " is not the central manager " + name, mark));
    }
    // Not enabled by them: a job is kept, not told, until the central manager enables.
    int n = submit();
    ASSERT_GT(n, 0);
    expectNotTold(n);
    ASSERT_TRUE(order(118).answered);
    ASSERT_TRUE(waitForJobNew(n)) << schedd.logText();
    EXPECT_EQ(schedd.stop(SIGTERM), 0) << schedd.output();
}

// An order whose body cannot be read is logged, not answered and has no effect.
TEST_F(ScheddCmTest, OrderWithABodyThatCannotBeReadChangesNothing) {
    configure("version=133");
    ASSERT_NO_FATAL_FAILURE(start());
    auto junk = [](GnStream& s) {
        int v = 7;
        return s.route(v) != 0;
    };
    for (int id : {25, 118, 131}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(order(id, junk).answered);
    }
    EXPECT_TRUE(waitForLog("Order EnableNegotiatorQueue (118) from " + ScheddChild::machineName() +
                           ": its body cannot be read; it is not answered and has no effect."))
        << schedd.logText();
    // The central manager's part of SendAllReservations that cannot be read.
    ScriptedPeer::Reply r = order(131, nullptr, [](GnStream& s) {
        int bogus = 12345;
        return s.route(bogus) != 0;
    });
    EXPECT_TRUE(r.answered);
    EXPECT_TRUE(waitForLog("the central manager's reservations cannot be read after 0 elements")) << schedd.logText();

    int n = submit();
    ASSERT_GT(n, 0);
    expectNotTold(n);
    JobList list;
    readJobs(*order(25).stream(), list);
    EXPECT_EQ(list.ids(), std::vector<std::string>{jobId(n)});
    EXPECT_EQ(order(118).words, std::vector<uint32_t>{1});
    EXPECT_EQ(schedd.stop(SIGTERM), 0) << schedd.output();
}

// Each test control does what it names and no more: a job left out of SendAllJobs, an
// integer in place of the answer, a late answer, a request after an order, ScheddInfo 23; and
// SIGHUP puts new controls in force (EnableNegotiatorQueue not answered, yet taken).
TEST_F(ScheddCmTest, TestControlsDoWhatTheyNameAndNoMore) {
    configure("omit=1 answer[25]=late:1500 answer[118]=int:5 after[118]=22 info=23");
    ASSERT_NO_FATAL_FAILURE(start());
    std::vector<ScriptedPeer::Request> infos = cm->received(23);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(cm->count(19), 0u);
    std::string record_name;
    int state = -1;
    ASSERT_TRUE(readMachineRecord(infos[0], record_name, state));
    EXPECT_EQ(record_name, ScheddChild::machineName());
    EXPECT_EQ(state, 0);

    ASSERT_EQ(submit(), 1);
    ASSERT_EQ(submit(), 2);
    auto begun = std::chrono::steady_clock::now();
    ScriptedPeer::Reply all = order(25);
    auto took = std::chrono::steady_clock::now() - begun;
    EXPECT_GE(took, std::chrono::milliseconds(1500));
    {
        JobList list;
        readJobs(*all.stream(), list);
        EXPECT_TRUE(list.ok);
        EXPECT_EQ(list.ids(), std::vector<std::string>{jobId(2)});
    }
    EXPECT_TRUE(logHas("Job " + jobId(1) + " is left out of the SendAllJobs answer (test control)."));

    EXPECT_EQ(order(118).words, std::vector<uint32_t>{5});
    ASSERT_TRUE(cm->waitFor(22, 2, kWaitMs)) << schedd.logText();
    // Job 1, left out, is still queued but not told in a JobNew.
    ASSERT_EQ(submit(), 3);
    ASSERT_TRUE(waitForJobNew(3)) << schedd.logText();
    EXPECT_EQ(jobNews(), std::vector<std::string>{jobId(3)});
    expectNotTold(1);

    // New controls on SIGHUP.
    configure("answer[118]=none");
    size_t mark = DaemonChild::fileSize(schedd.logFile());
    ASSERT_EQ(kill(schedd.child().pid(), SIGHUP), 0);
    ASSERT_TRUE(waitForLog("test controls in force: answer[118]=none", mark)) << schedd.logText();
    EXPECT_FALSE(order(118).answered);
    {
        JobList list;
        readJobs(*order(25).stream(), list);
        EXPECT_EQ(list.ids(), (std::vector<std::string>{jobId(1), jobId(2), jobId(3)}));
    }
    ASSERT_EQ(submit(), 4);
    ASSERT_TRUE(waitForJobNew(4)) << schedd.logText();
    EXPECT_EQ(cm->count(22), 2u);
    EXPECT_EQ(schedd.stop(SIGTERM), 0) << schedd.output();
}

// SIGHUP replaces the configuration only once no connection is being served: an order whose
// answer is held back (its thread holds the configuration) is answered and its follow-up sent
// under the old controls before the new ones are in force.
TEST_F(ScheddCmTest, ConfigurationIsReadAgainOnceTheOrderBeingServedEnds) {
    configure("answer[25]=late:5000 after[25]=22");
    ASSERT_NO_FATAL_FAILURE(start());
    size_t mark = DaemonChild::fileSize(schedd.logFile());
    ScriptedPeer::Reply all;
    std::thread served([&] { all = order(25); });
    const bool held = waitForLog("Order SendAllJobs (25) is answered in 5000 ms (test control).", mark);
    configure("answer[118]=none");
    if (held) {
        EXPECT_EQ(kill(schedd.child().pid(), SIGHUP), 0);
    }
    served.join();
    ASSERT_TRUE(held) << schedd.logText();
    EXPECT_TRUE(all.answered) << all.error;
    ASSERT_TRUE(waitForLog("test controls in force: answer[118]=none", mark)) << schedd.logText();
    const std::string log = schedd.logText().substr(mark);
    EXPECT_LT(log.find("SIGHUP received"), log.find("Order SendAllJobs (25) is followed by request ScheddReset (22)"))
        << log;
    EXPECT_LT(log.find("Order SendAllJobs (25) is followed by request ScheddReset (22)"),
              log.find("test controls in force: answer[118]=none"))
        << log;
    EXPECT_FALSE(order(118).answered);
    EXPECT_EQ(schedd.stop(SIGTERM), 0) << schedd.output();
}

// Started with -n, the daemon is the host of that name in the host table: its requests come
// from that name's address and its machine record names it, a job delivered to the name is
// named after it and kept in a spool directory of that name, the central manager's orders
// reach it at that address, and its shutdown notice comes from there.
TEST_F(ScheddCmTest, NamedDaemonIsTheHostOfItsName) {
    const std::string name = "gn-schedd-a";
    schedd.writeHosts("127.0.0.2 " + name + "\n");
    schedd.configure("", "", name + ": type = machine\n    schedd_runs_here = TRUE\n");
    ASSERT_NO_FATAL_FAILURE(here());
    ASSERT_TRUE(startCm()) << cm->error();
    ASSERT_TRUE(schedd.start({}, name)) << schedd.error();
    ASSERT_TRUE(cm->waitFor(22, 1, kWaitMs)) << schedd.logText(name);
    ASSERT_TRUE(cm->waitFor(19, 1, kWaitMs)) << schedd.logText(name);
    for (const ScriptedPeer::Request& r : cm->received()) EXPECT_EQ(r.machine, name);
    std::string record_name;
    int state = -1;
    ASSERT_TRUE(readMachineRecord(cm->received(19).at(0), record_name, state));
    EXPECT_EQ(record_name, name);

    Job* job = makeJob(1);
    GnError* error = nullptr;
    EXPECT_EQ(gn_deliver_job(job, name.c_str(), &error), 0);
    delete error;
    EXPECT_EQ(job->number, 1);
    job->rel_ref(nullptr);
    EXPECT_GT(DaemonChild::fileSize(schedd.dir().spool() + "/" + name + "/" + JobSpool::jobFileName(1)), 0u);
    JobList list;
    readJobs(*ScriptedPeer::order("127.0.0.2", schedd.port(), 25, nullptr, true, kWaitMs).stream(), list);
    EXPECT_EQ(list.ids(), std::vector<std::string>{name + ".1"});

    EXPECT_EQ(schedd.stop(SIGTERM, name), 0) << schedd.output();
    ASSERT_TRUE(cm->waitFor(24, 1, kWaitMs)) << schedd.logText(name);
    EXPECT_EQ(cm->received(24).at(0).machine, name);
}

// The job query of the commands: every job under QUERY_ALL, a step list brings its job with
// the listed steps only, an unknown step nothing; the owner gets the command file text; each
// answer ends with the ending integer.
TEST_F(ScheddCmTest, AnswersTheJobQueryForItsOwnJobs) {
    ASSERT_NO_FATAL_FAILURE(start());
    const int first = submit(2), second = submit(1);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    const std::string host = ScheddChild::machineName();
    struct Case {
        const char* name;
        int flags;
        std::string word;
        std::vector<std::pair<std::string, int>> expected;  // job and its step count
    } cases[] = {
        {"all", QueryParms::QUERY_ALL, "", {{jobId(first), 2}, {jobId(second), 1}}},
        {"step list", QueryParms::QUERY_STEP_LIST, jobId(first) + ".1", {{jobId(first), 1}}},
        {"job list", QueryParms::QUERY_JOB_LIST, jobId(second), {{jobId(second), 1}}},
        {"owner", QueryParms::QUERY_USER, me(), {{jobId(first), 2}, {jobId(second), 1}}},
        {"unknown step", QueryParms::QUERY_STEP_LIST, jobId(first) + ".9", {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        GnQueryJobs q;
        char* list[] = {c.word.empty() ? nullptr : c.word.data(), nullptr};
        ASSERT_EQ(q.setRequest(c.flags, c.word.empty() ? nullptr : list), 0);
        int count = -1, err = 1;
        Job* job = q.getObjs(GN_SCHEDD, host.c_str(), &count, &err);
        std::vector<std::pair<std::string, int>> got;
        for (; job; job = q.nextObj()) {
            got.push_back({job->id().str(), job->stepCount()});
            EXPECT_EQ(job->command_file.str(), "# @ queue\n") << "the owner reads the command file";
            std::string each;
            for (int i = 0; i < job->stepCount(); ++i) each += "TOKEN=s3cret;";
            EXPECT_EQ(environments(*job), each) << "the owner reads the environments";
        }
        EXPECT_EQ(got, c.expected) << schedd.logText();
        EXPECT_EQ(err, c.expected.empty() ? GN_API_NONE : 0);
        if (c.flags == QueryParms::QUERY_STEP_LIST && !c.expected.empty()) {
            Job* only = q.getObjs(GN_SCHEDD, host.c_str(), &count, &err);
            ASSERT_NE(only, nullptr);
            UiLink<JobStep>* cur = nullptr;
            Step* s = dynamic_cast<Step*>(only->steps().getFirstJobStep(cur));
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->id().str(), jobId(first) + ".1");
        }
    }

    // Another user (the test runs as root: a child that becomes the plain user) gets the jobs
    // without their command file text and their steps' environments. The child's status: 0
    // every job came without both, 1 one came with either, 2 no job came, 126 the child could
    // not become another user.
    if (geteuid() != 0) GTEST_SKIP() << "only root can ask as another user";
    PlainUser plain;
    std::string why;
    ASSERT_TRUE(PlainUser::find(plain, why)) << why;
    const std::string socket = TransSettings::current().munge_socket.str();
    ASSERT_EQ(chmod(socket.substr(0, socket.rfind('/')).c_str(), 0711), 0);
    const int status = plain.run([&] {
        GnQueryJobs q;
        if (q.setRequest(QueryParms::QUERY_ALL, nullptr) != 0) return 2;
        int count = -1, err = 1, jobs = 0;
        for (Job* job = q.getObjs(GN_SCHEDD, host.c_str(), &count, &err); job; job = q.nextObj(), ++jobs)
            if (!job->command_file.empty() || !environments(*job).empty()) return 1;
        return jobs == 2 ? 0 : 2;
    });
    EXPECT_EQ(status, 0) << schedd.logText();
}
