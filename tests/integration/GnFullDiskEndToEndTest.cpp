// A full file system under the one-machine cluster, a tmpfs of the test's own filled to its last
// block (root only; the tests skip elsewhere). The job-queue daemon's spool full: gnsubmit is
// refused with the reason, the jobs taken before are listed and run, and once the space is back
// submissions are taken again, the daemon never restarted. The central manager's log full: its
// passes go on, and once the space is back the log says how much it could not hold.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "peers/schedd/JobSpool.h"
#include "support/DaemonChild.h"
#include "support/OneMachineCluster.h"
#include "support/SmallFileSystem.h"
#include "trans/SubmitJobRequest.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class GnFullSpoolTest : public OneMachineClusterTest {
protected:
    void SetUp() override {
        spool = std::make_unique<SmallFileSystem>(schedd.dir().spool(), 1 << 20);
        if (!spool->mounted()) GTEST_SKIP() << spool->error() << " (the test mounts a file system: run as root)";
        // One step at a time on the machine: the second job waits while the first runs.
        node_lines = "    startd_runs_here = TRUE\n    schedd_runs_here = FALSE\n"
                     "    START = (LoadAvg < 1000.0)\n    MAX_STARTERS = 1\n    class = small(1)\n";
        startCluster();
    }
    void TearDown() override {
        OneMachineClusterTest::TearDown();
        spool.reset();
    }

    // The job numbers the spool holds files of.
    std::set<int> jobFiles() {
        std::set<int> numbers;
        for (int n = 1; n < 100; ++n)
            if (::access((schedd.dir().spool() + "/" + JobSpool::jobFileName(n)).c_str(), F_OK) == 0) numbers.insert(n);
        return numbers;
    }
    // The job's file reads back whole, under its number.
    bool readsBack(int number) {
        const std::string bytes = DaemonChild::slurp(schedd.dir().spool() + "/" + JobSpool::jobFileName(number));
        string why;
        Job* job = JobSpool::decodeJob(std::vector<char>(bytes.begin(), bytes.end()), why);
        const bool ok = job && job->number == number;
        if (job) job->rel_ref(nullptr);
        return ok;
    }
    bool stepState(const std::string& id, const std::string& change) {
        return DaemonChild::waitForText(schedd.logFile(), "Step " + id + ".0: " + change + ".", 0, kWaitMs);
    }

    std::unique_ptr<SmallFileSystem> spool;
};

}  // namespace

// Two jobs taken, the first running and the second waiting behind it; then the spool's file
// system is full. A job larger than anything the spool could reuse is refused with the reason,
// and gnsubmit ends with status 1; no file of it is left. Both earlier jobs are still listed by
// the job-queue daemon and the central manager, their files read back whole, and both run to
// their end. Once the space is back the same job is taken and runs, the daemon never restarted.
TEST_F(GnFullSpoolTest, ASubmissionOnAFullSpoolIsRefusedAndTakenOnceThereIsSpaceAgain) {
    const std::string first = submitWaiting("first");
    const std::string second = submitWaiting("second");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    ASSERT_TRUE(stepState(first, "Starting -> Running")) << schedd.logText();
    const std::set<int> before = jobFiles();
    ASSERT_EQ(before.size(), 2u);
    const pid_t daemon = schedd.child().pid();

    ASSERT_TRUE(spool->fill());
    // Its command file alone is larger than any file the spool has.
    std::string comment;
    for (int i = 0; i < 2000; ++i) comment += "# a line of the large job's own commentary, kept with it\n";
    const std::string large = jobFile("large", "#GN wall_clock_limit = 10:00\n#GN initial_dir = " + files.path() + "\n",
                                      comment + "echo large > large.out\n");
    CommandResult r = command("gnsubmit", {large});
    // The daemon's refusal is gnsubmit's status, as for any refused submission.
    EXPECT_EQ(r.status, 256 + SubmitJobRequest::NOT_QUEUED) << r.out << r.err;
    EXPECT_TRUE(has(r.err, " did not queue the job: the job could not be written to the spool: cannot write job.3 in " +
                               schedd.dir().spool() + ": No space left on device.\n"))
        << r.out << r.err;
    EXPECT_FALSE(has(r.out, "has been submitted")) << r.out;
    EXPECT_EQ(jobFiles(), before);

    // The daemon serves on: both jobs listed by it and by the central manager, and their files
    // whole.
    r = command("gnq", {"-x"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "2 job step(s) in queue, 1 waiting, 0 pending, 1 running")) << r.out;
    r = commandUntil("gnq", {}, "2 job step(s) in queue, 1 waiting, 0 pending, 1 running");
    EXPECT_TRUE(has(r.out, "2 job step(s) in queue, 1 waiting, 0 pending, 1 running")) << r.out << r.err;
    for (int n : before) EXPECT_TRUE(readsBack(n)) << "job " << n;

    // Both run to their end on the full file system.
    std::ofstream(files.file("first.go")) << "go\n";
    ASSERT_TRUE(stepState(first, "Running -> Completed")) << schedd.logText();
    ASSERT_TRUE(stepState(second, "Starting -> Running")) << schedd.logText();
    std::ofstream(files.file("second.go")) << "go\n";
    ASSERT_TRUE(stepState(second, "Running -> Completed")) << schedd.logText();

    // Space again: the same job is taken, without a restart, and runs.
    spool->free();
    r = command("gnsubmit", {large});
    ASSERT_EQ(r.status, 0) << r.out << r.err << schedd.logText();
    const std::string prefix = "gnsubmit: The job \"";
    const size_t at = r.out.find(prefix);
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string id = r.out.substr(at + prefix.size(), r.out.find('"', at + prefix.size()) - at - prefix.size());
    EXPECT_TRUE(stepState(id, "Running -> Completed")) << schedd.logText();
    EXPECT_EQ(DaemonChild::slurp(files.file("large.out")), "large\n");
    EXPECT_EQ(schedd.child().pid(), daemon);
    EXPECT_TRUE(schedd.child().running());
}

namespace {

class GnFullLogTest : public OneMachineClusterTest {
protected:
    void SetUp() override {
        logs = std::make_unique<SmallFileSystem>(cm.dir().log(), 1 << 20);
        if (!logs->mounted()) GTEST_SKIP() << logs->error() << " (the test mounts a file system: run as root)";
        startCluster();
    }
    void TearDown() override {
        OneMachineClusterTest::TearDown();
        logs.reset();
    }

    std::unique_ptr<SmallFileSystem> logs;
};

}  // namespace

// The central manager's log file system full while a job is submitted: the job is scheduled,
// started and ends all the same, the daemon running on. Once the space is back the log says that
// lines were lost and why, once, and goes on: the next job's start is in it.
TEST_F(GnFullLogTest, AFullLogStopsNeitherTheDaemonNorItsPasses) {
    const pid_t daemon = cm.child().pid();
    ASSERT_TRUE(logs->fill());
    const size_t full = DaemonChild::fileSize(cm.logFile());
    const std::string first = submitWaiting("first");
    ASSERT_FALSE(first.empty());
    std::ofstream(files.file("first.go")) << "go\n";
    ASSERT_TRUE(DaemonChild::waitForText(schedd.logFile(), "Step " + first + ".0: Running -> Completed.", 0, kWaitMs))
        << schedd.logText();

    logs->free();
    const std::string second = submitWaiting("second");
    ASSERT_FALSE(second.empty());
    EXPECT_TRUE(cmLogs("Sent JobStart (3) to schedd on " + ScheddChild::machineName() + " for step " + second + ".0,",
                       full))
        << cm.logText().substr(full);
    std::ofstream(files.file("second.go")) << "go\n";
    // Each run of lines the file system had no room for is counted where the log goes on (the
    // last block of the file may take a few lines more before it is full); the last count is
    // written before the start of the job submitted once the space was back.
    const std::string text = cm.logText().substr(full);
    const std::string lost = " log line(s) could not be written: No space left on device.\n";
    long counted = 0;
    size_t last = std::string::npos;
    for (size_t at = text.find(lost); at != std::string::npos; at = text.find(lost, at + 1)) {
        const size_t line = text.rfind('\n', at);
        const std::string head = text.substr(line + 1, at - line - 1);
        const long n = std::atol(head.substr(head.rfind(' ') + 1).c_str());
        EXPECT_GT(n, 0) << head;
        counted += n;
        last = at;
    }
    ASSERT_NE(last, std::string::npos) << text.substr(0, 2000);
    EXPECT_GT(counted, 10);
    EXPECT_LT(last, text.find("for step " + second + ".0,"));
    EXPECT_EQ(cm.child().pid(), daemon);
    EXPECT_TRUE(cm.child().running());
}
