// Gantr_schedd run for real: started as a child with its configuration, communication
// directory and spool in a temporary directory and a private munged; jobs delivered through
// gn_deliver_job over its Unix socket and over TCP, and raw requests over the wire.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/DeliverJob.h"
#include "commands/CommandRun.h"
#include "job/Job.h"
#include "job/Step.h"
#include "log/GnError.h"
#include "model/Element.h"
#include "peers/schedd/JobSpool.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/DaemonChild.h"
#include "support/PeerChild.h"
#include "support/Waiting.h"
#include "trans/PeerIdentity.h"
#include "trans/ProcessNames.h"
#include "trans/SubmitJobRequest.h"

namespace {

// A job as a submitter builds it, claiming an owner that is not the submitter.
Job* makeJob(int steps, const std::string& command_file = "# @ queue\n") {
    Job* job = Job::allocate();
    job->get_ref(nullptr);
    job->command_file = command_file;
    job->uname = "claimed-owner";
    job->group = "claimed-group";
    job->number = 77;
    job->scheddHost = "claimed-host";
    for (int i = 0; i < steps; ++i) {
        Step* s = Step::allocate();
        s->step_name = string("step") + string(i);
        s->id("claimed.77." + std::to_string(i));
        s->state_code = Step::RUNNING;
        s->flags = Step::FAVORED | Step::USER_HOLD;
        s->messages("left by the submitter");
        job->addStep(s);
    }
    return job;
}

struct Delivery {
    int rc = 1;
    std::string message;
};

// Delivers a job; host null: the Unix socket, else TCP.
Delivery deliver(Job* job, const char* host) {
    GnError* error = nullptr;
    Delivery d;
    d.rc = gn_deliver_job(job, host, &error);
    if (error) {
        string text;
        d.message = error->explain(text).str();
        delete error;
    }
    return d;
}

// The job kept in the spool file of job number n, or null.
Job* spooled(ScheddChild& schedd, int n) {
    std::string bytes = DaemonChild::slurp(schedd.dir().spool() + "/" + JobSpool::jobFileName(n));
    string why;
    return bytes.empty() ? nullptr : JobSpool::decodeJob(std::vector<char>(bytes.begin(), bytes.end()), why);
}

std::set<std::string> spoolFiles(ScheddChild& schedd) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(schedd.dir().spool()))
        names.insert(e.path().filename().string());
    return names;
}

std::string me() {
    string name;
    PeerIdentity::userName(geteuid(), name);
    return name.str();
}

std::string myGroup() {
    string group;
    PeerIdentity::groupName(string(me()), group);
    return group.str();
}

}  // namespace

// By hand and with the master's vector, over the Unix socket and over TCP: a two-step job
// gets number 1 and the daemon's host, and the job and its steps are named after them.
TEST(ScheddTest, TakesATwoStepJobOverBothTransportsWithEitherArgumentVector) {
    struct Case {
        const char* name;
        bool masters_vector;
        const char* host;  // null: the Unix socket
        const char* identity;
    } cases[] = {
        {"by hand, Unix socket", false, nullptr, "unix socket"},
        {"by hand, TCP", false, "127.0.0.1", "MUNGE credential"},
        {"master's vector, Unix socket", true, nullptr, "unix socket"},
        {"master's vector, TCP", true, "127.0.0.1", "MUNGE credential"},
    };
    const std::string name = ScheddChild::machineName();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScheddChild schedd;
        std::vector<std::string> args = schedd.defaultArgs();
        if (c.masters_vector) args = {"-f", "-c", schedd.dir().comm(), "-C", "/tmp"};
        ASSERT_TRUE(schedd.start(args)) << schedd.error();
        ASSERT_TRUE(schedd.useHere()) << schedd.error();

        Job* job = makeJob(2, "#!/bin/sh\n# @ step_name = one\n# @ queue\n");
        Delivery d = deliver(job, c.host);
        ASSERT_EQ(d.rc, 0) << d.message << schedd.logText();
        EXPECT_EQ(job->number, 1);
        EXPECT_EQ(job->scheddHost, name);
        job->rel_ref(nullptr);

        Job* kept = spooled(schedd, 1);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->id(), name + ".1");
        EXPECT_EQ(kept->name(), name + ".1");
        EXPECT_EQ(kept->scheddHost, name);
        EXPECT_EQ(kept->submitHost, name);
        EXPECT_EQ(kept->command_file, "#!/bin/sh\n# @ step_name = one\n# @ queue\n");
        EXPECT_LE(std::abs(kept->queued - static_cast<int32_t>(std::time(nullptr))), 120);
        std::vector<Step*> steps = JobSpool::stepsOf(*kept);
        ASSERT_EQ(steps.size(), 2u);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(steps[i]->id(), name + ".1." + std::to_string(i));
            EXPECT_EQ(steps[i]->number, i);
            EXPECT_EQ(steps[i]->step_name, "step" + std::to_string(i));
            EXPECT_EQ(steps[i]->state_code, Step::IDLE);
            // The submitter's hold stays; the central manager's favour is not the submitter's.
            EXPECT_EQ(steps[i]->flags, Step::USER_HOLD);
            string m;
            EXPECT_EQ(steps[i]->getMessages(m), "");
        }
        kept->rel_ref(nullptr);
        EXPECT_NE(schedd.logText().find("Job " + name + ".1 queued: 2 steps, owner " + me() + ", from " + me()),
                  std::string::npos);
        EXPECT_NE(schedd.logText().find(c.identity), std::string::npos) << schedd.logText();
        EXPECT_EQ(schedd.stop(SIGTERM), 0) << schedd.output();
    }
}

// Over either transport the owner is the connecting user and the user's group, whatever the
// job says.
TEST(ScheddTest, OwnerIsTheConnectingUserWhateverTheBodySays) {
    ScheddChild schedd;
    ASSERT_TRUE(schedd.start()) << schedd.error();
    ASSERT_TRUE(schedd.useHere()) << schedd.error();
    int number = 0;
    for (const char* host : {static_cast<const char*>(nullptr), "127.0.0.1"}) {
        SCOPED_TRACE(host ? host : "Unix socket");
        Job* job = makeJob(1);
        ASSERT_EQ(deliver(job, host).rc, 0) << schedd.logText();
        EXPECT_EQ(job->number, ++number);
        job->rel_ref(nullptr);
        Job* kept = spooled(schedd, number);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->uname, me());
        EXPECT_EQ(kept->group, myGroup());
        EXPECT_NE(kept->group, "claimed-group");
        kept->rel_ref(nullptr);
    }
    EXPECT_EQ(schedd.stop(SIGTERM), 0) << schedd.output();
}

// SIGTERM stops the daemon cleanly; started again it has the job queued and goes on numbering.
TEST(ScheddTest, KeepsTheQueueAndTheNumbersAcrossARestart) {
    ScheddChild schedd;
    ASSERT_TRUE(schedd.start()) << schedd.error();
    ASSERT_TRUE(schedd.useHere()) << schedd.error();
    Job* job = makeJob(2);
    ASSERT_EQ(deliver(job, nullptr).rc, 0);
    EXPECT_EQ(job->number, 1);
    job->rel_ref(nullptr);

    int status = schedd.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(schedd.logText().find("SIGTERM received; stopping"), std::string::npos);
    struct stat st {};
    EXPECT_NE(stat((schedd.dir().comm() + "/" + ScheddUnixStreamFileName).c_str(), &st), 0);

    ASSERT_TRUE(schedd.start()) << schedd.error();
    const std::string name = ScheddChild::machineName();
    EXPECT_NE(schedd.logText().find("Job " + name + ".1 is queued from the spool: 2 steps"), std::string::npos);
    job = makeJob(1);
    ASSERT_EQ(deliver(job, "127.0.0.1").rc, 0);
    EXPECT_EQ(job->number, 2);
    job->rel_ref(nullptr);
    Job* kept = spooled(schedd, 1);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->stepCount(), 2);
    kept->rel_ref(nullptr);
    EXPECT_EQ(schedd.stop(SIGINT), 0) << schedd.output();
}

// Killed with SIGKILL while submissions go on, the daemon loses no job it acknowledged, and
// no number is given twice.
TEST(ScheddTest, SigkillBetweenSubmissionsLosesNoAcknowledgedJob) {
    ScheddChild schedd;
    ASSERT_TRUE(schedd.start()) << schedd.error();
    ASSERT_TRUE(schedd.useHere()) << schedd.error();
    std::vector<int> acknowledged;
    std::atomic<int> count{0};
    std::thread submitter([&] {
        for (;;) {
            Job* job = makeJob(2);
            int rc = deliver(job, nullptr).rc;
            if (rc == 0) {
                acknowledged.push_back(job->number);
                ++count;
            }
            job->rel_ref(nullptr);
            if (rc != 0) return;
        }
    });
    bool some = waitUntil([&] { return count.load() >= 5; }, 60000);
    schedd.stop(SIGKILL);
    submitter.join();
    ASSERT_TRUE(some) << schedd.logText();

    ASSERT_TRUE(schedd.start()) << schedd.error();
    const std::string name = ScheddChild::machineName();
    for (int n : acknowledged) {
        Job* kept = spooled(schedd, n);
        ASSERT_NE(kept, nullptr) << "job " << n;
        EXPECT_EQ(kept->number, n);
        EXPECT_EQ(kept->stepCount(), 2);
        kept->rel_ref(nullptr);
        EXPECT_NE(schedd.logText().find("Job " + name + "." + std::to_string(n) + " is queued from the spool"),
                  std::string::npos);
    }
    Job* job = makeJob(1);
    ASSERT_EQ(deliver(job, nullptr).rc, 0);
    EXPECT_GT(job->number, acknowledged.back());
    job->rel_ref(nullptr);
    EXPECT_EQ(schedd.stop(SIGTERM), 0) << schedd.output();
}

// Eight submitters at once, each running gnsubmit for one job after another, and the daemon
// killed with SIGKILL in the middle of the burst: started again on the same spool it holds every
// job whose submission was acknowledged, under the number it was given and once, has set no
// file aside, and gives none of the numbers again.
TEST(ScheddTest, SigkillDuringABurstOfEightSubmittersLosesNoAcknowledgedJob) {
    ScheddChild schedd;
    // gnsubmit gives each step the configuration's default class.
    schedd.configure("DEFAULT_CLASS = small\n", "", "small: type = class\n");
    ASSERT_TRUE(schedd.start()) << schedd.error();
    constexpr int kSubmitters = 8;
    const std::vector<std::string> env = {schedd.dir().configEnv()};
    const std::string jobs_dir = schedd.dir().file("jobs");
    std::filesystem::create_directories(jobs_dir);
    // Each job command file carries a tag of its own, which its spool file keeps.
    auto commandFile = [&](const std::string& tag) {
        const std::string file = jobs_dir + "/" + tag + ".cmd";
        std::ofstream(file) << "#!/bin/sh\n# tag " << tag << "\n# @ queue\ntrue\n";
        return file;
    };
    // The job number of gnsubmit's answer ("The job "<host>.<number>" has been submitted."), 0
    // for none.
    auto answered = [](const CommandResult& r) {
        const std::string prefix = "The job \"";
        const size_t open = r.out.find(prefix), close = r.out.find("\" has been submitted.");
        if (r.status != 0 || open == std::string::npos || close == std::string::npos) return 0;
        const std::string id = r.out.substr(open + prefix.size(), close - open - prefix.size());
        return std::atoi(id.substr(id.rfind('.') + 1).c_str());
    };
    std::mutex lock;
    std::map<std::string, int> acknowledged;  // tag -> number
    std::string refusal;                      // the answer that ended a submitter
    std::atomic<int> count{0};
    std::vector<std::thread> submitters;
    for (int s = 0; s < kSubmitters; ++s)
        submitters.emplace_back([&, s] {
            for (int j = 0;; ++j) {
                const std::string tag = "s" + std::to_string(s) + "-" + std::to_string(j);
                const CommandResult r = CommandRun::run(CommandRun::program("gnsubmit"), {commandFile(tag)}, env);
                const int number = answered(r);
                std::lock_guard<std::mutex> g(lock);
                if (number == 0) {  // the daemon is gone
                    refusal = r.out + r.err;
                    return;
                }
                acknowledged[tag] = number;
                ++count;
            }
        });
    // Every submitter has had answers, and more are on their way.
    const bool burst = waitUntil([&] { return count.load() >= 6 * kSubmitters; }, 120000);
    const int status = schedd.stop(SIGKILL);
    for (std::thread& t : submitters) t.join();
    ASSERT_TRUE(burst) << count.load() << " acknowledged; " << refusal << schedd.logText();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    std::set<int> numbers;
    for (const auto& [tag, number] : acknowledged) EXPECT_TRUE(numbers.insert(number).second) << number << " twice";
    ASSERT_TRUE(schedd.start()) << schedd.error();
    const std::string log = schedd.logText();
    EXPECT_EQ(log.find("cannot be read"), std::string::npos) << log;
    // Every job file, acknowledged or not, by its tag.
    std::map<std::string, std::vector<int>> kept;
    int highest = 0;
    for (const std::string& name : spoolFiles(schedd)) {
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
        if (name.rfind("job.", 0) != 0) continue;
        const int n = std::atoi(name.c_str() + 4);
        highest = std::max(highest, n);
        Job* job = spooled(schedd, n);
        ASSERT_NE(job, nullptr) << name;
        const std::string text = job->command_file.str();
        const size_t at = text.find("# tag ");
        ASSERT_NE(at, std::string::npos) << text;
        kept[text.substr(at + 6, text.find('\n', at) - at - 6)].push_back(n);
        job->rel_ref(nullptr);
    }
    const std::string name = ScheddChild::machineName();
    for (const auto& [tag, number] : acknowledged) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(kept[tag], std::vector<int>{number});
        EXPECT_NE(log.find("Job " + name + "." + std::to_string(number) + " is queued from the spool"),
                  std::string::npos);
        highest = std::max(highest, number);
    }
    for (const auto& [tag, files] : kept) EXPECT_EQ(files.size(), 1u) << tag;
    // The numbers go on above every one given.
    const int next = answered(CommandRun::run(CommandRun::program("gnsubmit"), {commandFile("after")}, env));
    EXPECT_GT(next, highest) << schedd.logText();
    EXPECT_EQ(schedd.stop(SIGTERM), 0) << schedd.output();
}

// Requests that hold no usable job get a negative code and a message; the spool stays as it
// was and the daemon serves on.
TEST(ScheddTest, BadSubmissionsGetACodeAndAMessageAndLeaveTheSpoolAlone) {
    ScheddChild schedd;
    schedd.configure("SCHEDD_MAX_RECORD_SIZE = 8192\n");
    ASSERT_TRUE(schedd.start()) << schedd.error();
    ASSERT_TRUE(schedd.useHere()) << schedd.error();
    const std::set<std::string> before = spoolFiles(schedd);

    // Raw bodies after the connection's header.
    struct Raw {
        const char* name;
        void (*body)(GnStream&);
    } raws[] = {
        {"truncated job",
         [](GnStream& s) {
             int type = GN_CONTEXT, sub = GN_JOB, id = SPEC_JOB_NAME;
             ElementString name(string("cut short"));
             s.route(type) && s.route(sub) && s.route(id) && name.route(s);
         }},
        {"malformed job",
         [](GnStream& s) {
             int type = GN_CONTEXT, sub = GN_JOB, id = SPEC_JOB_NAME, bogus = 999;
             s.route(type) && s.route(sub) && s.route(id) && s.route(bogus) && s.route(bogus);
         }},
        {"no job at all",
         [](GnStream& s) {
             ElementString text(string("not a job"));
             text.route(s);
         }},
        {"empty body", [](GnStream&) {}},
    };
    for (const Raw& r : raws) {
        SCOPED_TRACE(r.name);
        string why;
        std::string path = schedd.dir().comm() + "/" + ScheddUnixStreamFileName;
        GnSocket* sock = GnSocket::connectUnix(path.c_str(), &why);
        ASSERT_NE(sock, nullptr) << why.c_str();
        GnStream s(sock, 30000);
        ASSERT_TRUE(PeerIdentity::writeHeader(s, true, SubmitJobRequest::COMMAND, why));
        r.body(s);
        ASSERT_TRUE(s.endofrecord(TRUE));
        int code = 0, number = 0;
        string host, message;
        ASSERT_TRUE(SubmitJobRequest::readReply(s, code, number, host, message)) << schedd.logText();
        EXPECT_EQ(code, SubmitJobRequest::BAD_JOB);
        EXPECT_FALSE(message.empty());
    }

    // Through the delivery call: a job without steps, and one larger than the record limit.
    struct Built {
        const char* name;
        int steps;
        size_t file_size;
        int code;
        const char* text;
    } built[] = {
        {"no steps", 0, 10, SubmitJobRequest::NO_STEPS, "the job has no steps"},
        {"over the record limit", 1, 100000, SubmitJobRequest::BAD_JOB, "longer than 8192 bytes"},
    };
    for (const Built& b : built) {
        SCOPED_TRACE(b.name);
        Job* job = makeJob(b.steps, std::string(b.file_size, 'x'));
        Delivery d = deliver(job, "127.0.0.1");
        job->rel_ref(nullptr);
        EXPECT_EQ(d.rc, b.code);
        EXPECT_NE(d.message.find(b.text), std::string::npos) << d.message;
    }

    EXPECT_EQ(spoolFiles(schedd), before);
    Job* job = makeJob(1);
    ASSERT_EQ(deliver(job, nullptr).rc, 0) << schedd.logText();
    EXPECT_EQ(job->number, 1);
    job->rel_ref(nullptr);
    EXPECT_EQ(schedd.stop(SIGTERM), 0) << schedd.output();
}

// A spool file that does not read is set aside with its log line; the other jobs load.
// A job of 100,000 steps is refused at the configured MAX_JOB_STEPS without a spool file: the
// daemon refuses the submission request (100,000 empty steps in 1.6 MB) at its step count, with
// the reason, before any step is made, and its peak memory hardly moves; gnsubmit refuses such a
// job command file with 2512-137 before it sends anything.
TEST(ScheddTest, AJobOfMoreStepsThanMaxJobStepsIsRefusedWithoutASpoolFile) {
    constexpr int kSteps = 100000;
    ScheddChild schedd;
    schedd.configure("MAX_JOB_STEPS = 500\nDEFAULT_CLASS = small\n");
    ASSERT_TRUE(schedd.start()) << schedd.error();
    const std::set<std::string> before = spoolFiles(schedd);
    const int64_t peak = DaemonChild::peakResident(schedd.child().pid());
    ASSERT_GT(peak, 0);

    string why;
    const std::string path = schedd.dir().comm() + "/" + ScheddUnixStreamFileName;
    GnSocket* sock = GnSocket::connectUnix(path.c_str(), &why);
    ASSERT_NE(sock, nullptr) << why.c_str();
    GnStream s(sock, 30000);
    ASSERT_TRUE(PeerIdentity::writeHeader(s, true, SubmitJobRequest::COMMAND, why));
    bool written = true;
    for (int w : std::initializer_list<int>{GN_CONTEXT, GN_JOB, SPEC_JOB_STEP_COUNT, GN_INTEGER, kSteps}) written = written && s.route(w);
    for (int i = 0; i < kSteps && written; ++i)
        for (int w : std::initializer_list<int>{SPEC_JOB_STEP, GN_CONTEXT, GN_STEP, GN_END_OF_CONTEXT}) written = written && s.route(w);
    int end = GN_END_OF_CONTEXT;
    ASSERT_TRUE(written && s.route(end) && s.endofrecord(TRUE));
    int code = 0, number = 0;
    string host, message;
    ASSERT_TRUE(SubmitJobRequest::readReply(s, code, number, host, message)) << schedd.logText();
    EXPECT_EQ(code, SubmitJobRequest::BAD_JOB);
    EXPECT_EQ(message.str(), "the job has 100000 steps, more than the 500 that MAX_JOB_STEPS allows");
    EXPECT_NE(schedd.logText().find("refused: the job has 100000 steps, more than the 500 that MAX_JOB_STEPS allows."),
              std::string::npos)
        << schedd.logText();
    EXPECT_LT(DaemonChild::peakResident(schedd.child().pid()) - peak, 128LL << 20);
    EXPECT_EQ(spoolFiles(schedd), before);

    std::string text = "#!/bin/sh\n";
    for (int i = 0; i < kSteps; ++i) text += "#GN end_step\n";
    const std::string file = schedd.dir().file("many.cmd");
    std::ofstream(file) << text;
    const CommandResult r = CommandRun::run(CommandRun::program("gnsubmit"), {file}, {schedd.dir().configEnv()});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err,
              "gnsubmit: 2512-137 The job command file defines 100000 job steps, more than the 500 that MAX_JOB_STEPS "
              "allows.\ngnsubmit: 2512-051 This job has not been submitted to Gantrel.\n");
    EXPECT_EQ(spoolFiles(schedd), before);
    EXPECT_EQ(schedd.stop(SIGTERM), 0) << schedd.output();
}

TEST(ScheddTest, DamagedSpoolFileIsSetAsideAndTheOthersLoad) {
    ScheddChild schedd;
    ASSERT_TRUE(schedd.start()) << schedd.error();
    ASSERT_TRUE(schedd.useHere()) << schedd.error();
    for (int i = 0; i < 2; ++i) {
        Job* job = makeJob(1);
        ASSERT_EQ(deliver(job, nullptr).rc, 0);
        job->rel_ref(nullptr);
    }
    ASSERT_EQ(schedd.stop(SIGTERM), 0) << schedd.output();
    std::string damaged = schedd.dir().spool() + "/job.1";
    std::string bytes = DaemonChild::slurp(damaged);
    ASSERT_GT(bytes.size(), 40u);
    std::ofstream(damaged, std::ios::trunc) << bytes.substr(0, bytes.size() / 2);

    ASSERT_TRUE(schedd.start()) << schedd.error();
    const std::string name = ScheddChild::machineName();
    std::set<std::string> files = spoolFiles(schedd);
    EXPECT_TRUE(files.count("job.1.bad"));
    EXPECT_FALSE(files.count("job.1"));
    EXPECT_NE(schedd.logText().find("job.1 cannot be read"), std::string::npos) << schedd.logText();
    EXPECT_NE(schedd.logText().find("set aside as job.1.bad"), std::string::npos);
    EXPECT_NE(schedd.logText().find("Job " + name + ".2 is queued from the spool"), std::string::npos);
    EXPECT_EQ(schedd.logText().find("Job " + name + ".1 is queued from the spool"), std::string::npos);
    Job* job = makeJob(1);
    ASSERT_EQ(deliver(job, nullptr).rc, 0);
    EXPECT_EQ(job->number, 3);
    job->rel_ref(nullptr);
    EXPECT_EQ(schedd.stop(SIGTERM), 0) << schedd.output();
}

// A next_job_number file that went wrong while the daemon was down (here lower than the
// spool's jobs, with the highest job's file damaged and set aside at the start) gives no
// number twice: the next job follows the highest number the spool names.
TEST(ScheddTest, DamagedJobNumberFileGivesNoNumberTwice) {
    ScheddChild schedd;
    ASSERT_TRUE(schedd.start()) << schedd.error();
    ASSERT_TRUE(schedd.useHere()) << schedd.error();
    for (int i = 0; i < 3; ++i) {
        Job* job = makeJob(1);
        ASSERT_EQ(deliver(job, nullptr).rc, 0);
        job->rel_ref(nullptr);
    }
    ASSERT_EQ(schedd.stop(SIGTERM), 0) << schedd.output();
    std::ofstream(schedd.dir().spool() + "/job.3", std::ios::trunc) << "damaged";
    std::ofstream(schedd.dir().spool() + "/next_job_number", std::ios::trunc) << "2\n";

    ASSERT_TRUE(schedd.start()) << schedd.error();
    EXPECT_TRUE(spoolFiles(schedd).count("job.3.bad"));
    Job* job = makeJob(1);
    ASSERT_EQ(deliver(job, nullptr).rc, 0);
    EXPECT_EQ(job->number, 4);
    job->rel_ref(nullptr);
    EXPECT_EQ(DaemonChild::slurp(schedd.dir().spool() + "/next_job_number"), "5\n");
    EXPECT_EQ(schedd.stop(SIGTERM), 0) << schedd.output();
}

// Three jobs taken, then the daemon stopped, killed, or stopped and its spool damaged (the number
// file, and with it the newest job files gone): started again it gives the next job a number no
// job had, and the mark records the highest number given all along.
TEST(ScheddTest, NoNumberIsGivenTwiceAfterAStopAKillOrADamagedSpool) {
    enum End { STOP, KILL, NUMBER_FILE_DAMAGED, NEWEST_FILES_GONE };
    for (End end : {STOP, KILL, NUMBER_FILE_DAMAGED, NEWEST_FILES_GONE}) {
        SCOPED_TRACE("case " + std::to_string(end));
        ScheddChild schedd;
        ASSERT_TRUE(schedd.start()) << schedd.error();
        ASSERT_TRUE(schedd.useHere()) << schedd.error();
        const std::string spool = schedd.dir().spool() + "/";
        for (int n = 1; n <= 3; ++n) {
            Job* job = makeJob(1);
            ASSERT_EQ(deliver(job, nullptr).rc, 0);
            EXPECT_EQ(job->number, n);
            job->rel_ref(nullptr);
            // On record before the job was acknowledged.
            EXPECT_EQ(DaemonChild::slurp(spool + "highest_job_number"), std::to_string(n) + "\n");
        }
        if (end == KILL) {
            schedd.stop(SIGKILL);
        } else {
            ASSERT_EQ(schedd.stop(SIGTERM), 0) << schedd.output();
        }
        EXPECT_EQ(DaemonChild::slurp(spool + "highest_job_number"), "3\n");
        if (end == NUMBER_FILE_DAMAGED || end == NEWEST_FILES_GONE)
            std::ofstream(spool + "next_job_number", std::ios::trunc) << "damaged";
        if (end == NEWEST_FILES_GONE) {
            for (const char* name : {"job.2", "job.3"}) ASSERT_EQ(::unlink((spool + name).c_str()), 0);
        }

        ASSERT_TRUE(schedd.start()) << schedd.error();
        Job* job = makeJob(1);
        ASSERT_EQ(deliver(job, nullptr).rc, 0);
        EXPECT_EQ(job->number, 4) << schedd.logText();
        job->rel_ref(nullptr);
        EXPECT_EQ(DaemonChild::slurp(spool + "highest_job_number"), "4\n");
        EXPECT_EQ(DaemonChild::slurp(spool + "next_job_number"), "5\n");
        EXPECT_EQ(schedd.stop(SIGTERM), 0) << schedd.output();
    }
}

// SIGHUP puts an edited configuration in force: a lowered record limit refuses what passed.
TEST(ScheddTest, SighupReadsTheConfigurationAgain) {
    ScheddChild schedd;
    ASSERT_TRUE(schedd.start()) << schedd.error();
    ASSERT_TRUE(schedd.useHere()) << schedd.error();
    const std::string big(50000, 'x');
    Job* job = makeJob(1, big);
    EXPECT_EQ(deliver(job, nullptr).rc, 0);
    job->rel_ref(nullptr);

    schedd.configure("SCHEDD_MAX_RECORD_SIZE = 8192\n");
    size_t mark = DaemonChild::fileSize(schedd.logFile());
    ASSERT_EQ(kill(schedd.child().pid(), SIGHUP), 0);
    ASSERT_TRUE(DaemonChild::waitForText(schedd.logFile(), "requests of up to 8192 bytes", mark, 60000))
        << schedd.logText();
    job = makeJob(1, big);
    EXPECT_EQ(deliver(job, nullptr).rc, SubmitJobRequest::BAD_JOB);
    job->rel_ref(nullptr);
    EXPECT_EQ(schedd.stop(SIGTERM), 0) << schedd.output();
}

// The daemon refuses to start on a wrong command line, without a configuration, and where
// its machine stanza does not let it run, each time with the reason and status 1.
TEST(ScheddTest, RefusesToStartWithTheReason) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool no_config;
        const char* machine;
        const char* text;  // in the log or the output
    } cases[] = {
        {"unknown argument", {"-f", "-x"}, false, nullptr, "Usage: Gantr_schedd"},
        {"-c without its directory", {"-f", "-c"}, false, nullptr, "Usage: Gantr_schedd"},
        {"no configuration", {"-f"}, true, nullptr, "cannot read the configuration file"},
        {"a name the host table does not hold",
         {"-f", "-n", "gn-nowhere"},
         false,
         nullptr,
         "has no address for \"gn-nowhere\""},
        {"not its machine",
         {"-f"},
         false,
         "    schedd_runs_here = FALSE\n",
         "does not run it (schedd_runs_here = FALSE)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScheddChild schedd;
        if (c.machine) schedd.configure("", c.machine);
        if (c.no_config) std::filesystem::remove(schedd.dir().configFile());
        int status = schedd.runToEnd(c.args);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        std::string said = schedd.logText() + DaemonChild::slurp(schedd.dir().file("schedd.out"));
        EXPECT_NE(said.find(c.text), std::string::npos) << said;
    }
}
