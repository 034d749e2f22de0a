// gnq end to end on the one-machine cluster of the central manager and the stand-in daemons.
// The jobs ask for a class that no execution machine offers, so that their steps wait, and say
// why; the user may have one step queued.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "support/NegotiatorChild.h"
#include "support/OneMachineCluster.h"
#include "support/PlainUser.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class GnqEndToEndTest : public OneMachineClusterTest {
protected:
    void SetUp() override { startCluster("", "big: type = class\n" + me() + ": type = user\n    maxqueued = 1\n"); }
    CommandResult gnq(const std::vector<std::string>& args) { return command("gnq", args); }
};

}  // namespace

// The submitted job's step is listed by the central manager with the summary line and by the
// job-queue daemon with -x; -s explains why it waits, and that the user's second job may not be
// queued; without the central manager gnq fails.
TEST_F(GnqEndToEndTest, SubmittedStepsAreListedAndEvaluated) {
    const std::string first = submit("first", "#GN class = big\n");
    ASSERT_FALSE(first.empty());

    CommandResult r = commandUntil("gnq", {}, "1 job step(s) in queue, 1 waiting, 0 pending, 0 running, 0 held");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Id                       Owner      Submitted   ST PRI Class        Running On \n"))
        << r.out;
    EXPECT_TRUE(has(r.out, " " + me().substr(0, 10))) << r.out;
    EXPECT_TRUE(has(r.out, " I  ")) << r.out;
    EXPECT_TRUE(has(r.out, " big ")) << r.out;

    r = gnq({"-x"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "\n1 job step(s) in queue, 1 waiting, 0 pending, 0 running, 0 held, 0 preempted\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, " I ")) << r.out;

    r = commandUntil("gnq", {"-s", first + ".0"}, "No machine in the cluster supports job class big.");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "===== EVALUATIONS FOR JOB STEP ")) << r.out;
    EXPECT_TRUE(has(r.out, "Step state                       : Idle\nConsidered for scheduling at     : ")) << r.out;
    EXPECT_TRUE(has(r.out, "\nNo machine in the cluster supports job class big.\n\n")) << r.out;
    EXPECT_FALSE(has(r.out, "This step is waiting to be scheduled.")) << r.out;

    // The chosen categories, padded and raw; the job command file as it was written; the
    // preemption history of a step never preempted.
    // The listings name a step by its host's short name.
    const std::string short_id = first.substr(0, first.find('.')) + first.substr(first.rfind('.')) + ".0";
    r = gnq({"-f", "%id", "%o", "%st", "%c", "-W"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("Step Id"), 0u) << r.out;
    EXPECT_TRUE(has(r.out, "\n" + short_id + " ")) << r.out;
    EXPECT_TRUE(has(r.out, " I  big ")) << r.out;
    r = gnq({"-r", "%id", "%st", "%c", first});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, first + ".0!I!big\n");
    r = gnq({"-x", "-d", first});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out,
              "================== Job " + first + " ==================\n" + jobScript("first", "#GN class = big\n"));
    // Another user gets the job without its file: the no-status message.
    if (geteuid() == 0) {
        PlainUser user;
        std::string why;
        ASSERT_TRUE(PlainUser::find(user, why)) << why;
        for (const std::string& d : {schedd.dir().path(), cm.dir().path()}) chmod(d.c_str(), 0755);
        chmod(schedd.dir().configFile().c_str(), 0644);
        const std::string socket = cm.mungeSocket();
        chmod(socket.substr(0, socket.rfind('/')).c_str(), 0711);
        CommandRun c;
        ASSERT_TRUE(c.start(CommandRun::program("gnq"), {"-x", "-d", first}, commandEnv(), "", &user));
        const CommandResult other = c.finish();
        EXPECT_EQ(other.out, "gnq: There is currently no job status to report.\n") << other.err;
    }
    r = gnq({"-p", first + ".0"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find(short_id + ":\nEvent Time        Preemptor"), 0u) << r.out;
    EXPECT_TRUE(has(r.out, "\n----- ----------- ----")) << r.out;
    EXPECT_TRUE(has(r.out, " --\n\n")) << r.out;

    // The long block of the waiting step, alone and before its evaluation.
    r = gnq({"-l", first});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "===== Job Step " + first + ".0 =====\n")) << r.out;
    EXPECT_TRUE(has(r.out, "\n             Status: Idle\n")) << r.out;
    EXPECT_TRUE(has(r.out, "\n              Class: big\n")) << r.out;
    EXPECT_TRUE(has(r.out, "\n              Owner: " + me() + "\n")) << r.out;
    EXPECT_TRUE(has(r.out, "\n1 job step(s) in query, 1 waiting, 0 pending, 0 running, 0 held, 0 preempted\n"))
        << r.out;
    r = gnq({"-s", "-l", first + ".0"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("===== Job Step " + first + ".0 =====\n"), 0u) << r.out;
    EXPECT_LT(r.out.find("\n              Class: big\n"), r.out.find("===== EVALUATIONS FOR JOB STEP ")) << r.out;

    // The user's second step is not queued: the user has reached the maximum.
    const std::string second = submit("second", "#GN class = big\n");
    ASSERT_FALSE(second.empty());
    const std::string limit = "User = " + me() + " has reached the maximum number of job steps allowed in the queue.\n";
    r = commandUntil("gnq", {"-s", second + ".0"}, limit);
    EXPECT_EQ(r.status, 0) << r.out << r.err << cm.logText();
    EXPECT_TRUE(has(r.out, "Step state                       : Not Queued\n" + limit)) << r.out;
    EXPECT_FALSE(has(r.out, "This step is waiting to be scheduled.")) << r.out;

    r = gnq({});
    EXPECT_TRUE(has(r.out, "\n2 job step(s) in queue, 1 waiting, 0 pending, 0 running, 1 held, 0 preempted\n"))
        << r.out;

    // The stop may come while a cycle runs (one starts every 2 s): the dispatch loop stops
    // first, so the exit frees nothing a cycle still reads.
    const int status = cm.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << cm.output();
    EXPECT_TRUE(has(cm.logText(), "Dispatching stops for the shutdown.\n")) << cm.logText();
    r = gnq({});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.out,
                    "gnq: 2512-301 An error occurred while receiving data from the Gantr_negotiator daemon on "
                    "host "))
        << r.out;
}

namespace {

// The cluster with the execution machine's class: its steps run.
class GnqRunningStepsTest : public OneMachineClusterTest {
protected:
    void SetUp() override { startCluster(); }
    CommandResult gnq(const std::vector<std::string>& args) { return command("gnq", args); }
};

}  // namespace

// Listed by the job-queue daemon (-x) as the central manager holds them: a running step with
// the machine it runs on, a step that waits for its start date as Deferred; -s tells until when.
TEST_F(GnqRunningStepsTest, RunningAndDeferredStepsAreShownAsTheCentralManagerHoldsThem) {
    // Once the job-queue daemon has sent its jobs again, an empty queue is said to be empty.
    CommandResult empty = commandUntil("gnq", {}, "gnq: There is currently no job status to report.\n");
    EXPECT_EQ(empty.out, "gnq: There is currently no job status to report.\n");

    const std::string running = submit("running", "sleep 20\n");
    ASSERT_FALSE(running.empty());
    const std::string deferred = submit("deferred", "#GN startdate = 12/31/2037 23:00\n");
    ASSERT_FALSE(deferred.empty());
    ASSERT_TRUE(cmLogs("Step " + deferred + ".0 enqueued DEFERRED")) << cm.logText();

    CommandResult r = commandUntil("gnq", {"-x"}, " R  ");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string line;
    for (std::istringstream in(r.out); std::getline(in, line);)
        if (line.find(" R  ") != std::string::npos) break;
    // Id 17, Owner 9, Submitted 11, ST 2, PRI 3, Class 8, then Running On.
    EXPECT_EQ(line.substr(17 + 1 + 9 + 1 + 11 + 1, 2), "R ") << r.out;
    EXPECT_EQ(line.substr(17 + 1 + 9 + 1 + 11 + 1 + 2 + 1 + 3 + 1 + 8 + 1, 10), "gn-node-a ") << r.out;
    auto pad = [](const std::string& text, size_t width) { return text + std::string(width - text.size(), ' '); };
    EXPECT_TRUE(has(r.out, " D  50  " + pad("small", 8) + " " + pad("", 10) + " none recorded\n")) << r.out;

    // The central manager's own listing says the same once the start has reached it.
    r = commandUntil("gnq", {}, " R  50  ");
    EXPECT_TRUE(has(r.out, " D  50  " + pad("small", 12) + " " + pad("", 11) + "\n")) << r.out;
    EXPECT_TRUE(has(r.out, " R  50  " + pad("small", 12) + " " + pad("gn-node-a", 11) + "\n")) << r.out;

    // The long block of the running step names its machine.
    r = gnq({"-l", running});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "\n             Status: Running\n")) << r.out;
    EXPECT_TRUE(has(r.out, "\n     Allocated Host: gn-node-a\n")) << r.out;
    EXPECT_TRUE(has(r.out, "\n          Step Type: Serial\n")) << r.out;

    r = gnq({"-s", deferred + ".0"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Step state                       : Deferred\nThe job is being held until ")) << r.out;
    EXPECT_TRUE(has(r.out, "2037")) << r.out;
    EXPECT_FALSE(has(r.out, "unable to determine the reason")) << r.out;
}

namespace {

// The central manager alone, its machine configured to run a job-queue daemon that it has not
// heard from yet, as in the first moments after a restart.
class GnqRebuildingQueueTest : public ::testing::Test {
protected:
    void start(const std::string& stanza_lines) {
        cm.configure("GANTR_ADMIN = root\nSCHEDULER_TYPE = GANTREL_DEFAULT\n", stanza_lines);
        ASSERT_TRUE(cm.start()) << cm.error();
    }
    void TearDown() override {
        const int status = cm.stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << cm.output();
    }
    CommandResult gnq(const std::vector<std::string>& args = {}) {
        return CommandRun::run(CommandRun::program("gnq"), args,
                               {cm.dir().configEnv(), "GANTREL_MUNGE_SOCKET=" + cm.mungeSocket()});
    }
    NegotiatorChild cm;
};

const char* const kRebuilding =
    "gnq: The central manager is rebuilding its job queue: the job-queue daemons have not all sent their jobs again "
    "since it started. Ask again in a moment.\n";
const char* const kNoStatus = "gnq: There is currently no job status to report.\n";

}  // namespace

// Until each machine that runs a job-queue daemon has been heard from (within the machine update
// interval after the start, 300 s here), an empty queue is one still being rebuilt; without such
// a machine it is empty.
TEST_F(GnqRebuildingQueueTest, AnEmptyAnswerWhileTheDaemonsHaveNotReportedSaysTheQueueIsRebuilt) {
    ASSERT_NO_FATAL_FAILURE(start("    schedd_runs_here = TRUE\n    startd_runs_here = FALSE\n"));
    CommandResult r = gnq();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, kRebuilding) << cm.logText();
    // The evaluation of a step it does not hold (yet) says the same.
    r = gnq({"-s", "elsewhere.1.0"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, kRebuilding);
}

TEST_F(GnqRebuildingQueueTest, WithoutJobQueueDaemonsTheQueueIsEmptyAtOnce) {
    ASSERT_NO_FATAL_FAILURE(start("    schedd_runs_here = FALSE\n    startd_runs_here = FALSE\n"));
    CommandResult r = gnq();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, kNoStatus);
}

// The job's cluster files, as its command file gives them, in the long listing of the central
// manager and of the job-queue daemon (-x).
TEST_F(GnqEndToEndTest, TheLongListingNamesTheJobsClusterFiles) {
    const std::string job = submit("files",
                                   "#GN class = big\n#GN cluster_input_file = /home/u/in.dat, /scratch/in.dat\n"
                                   "#GN cluster_input_file = /home/u/more.dat,/scratch/more.dat\n"
                                   "#GN cluster_output_file = /scratch/out.dat, /home/u/out.dat\n");
    ASSERT_FALSE(job.empty());
    const std::string listed = " Cluster Input File: /home/u/in.dat, /scratch/in.dat\n"
                              " Cluster Input File: /home/u/more.dat, /scratch/more.dat\n"
                              "Cluster Output File: /scratch/out.dat, /home/u/out.dat\n";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-l", job},
                                                 std::vector<std::string>{"-x", "-l", job}}) {
        const CommandResult r = commandUntil("gnq", args, "===== Job Step " + job + ".0 =====");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(has(r.out, "\n" + listed)) << args[0] << "\n" << r.out;
    }
}
