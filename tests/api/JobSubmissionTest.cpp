// gn_submit_xtnd against the recording job-queue peer on this machine's job-queue Unix socket:
// what the peer receives, what the caller gets back on success, refusal, a broken reply and a
// stopped peer; and write_stdin with rm_temp_file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/JobManagement.h"
#include "api/JobSubmission.h"
#include "config/ClusterInfo.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "log/GnError.h"
#include "support/QueryCluster.h"
#include "support/SubmitPeerChild.h"
#include "trans/SubmitJobRequest.h"

namespace {

// Cases reach the library through this fixture: SetUp writes a configuration under dir_, writeFile
// makes the job command file, submit calls gn_submit_xtnd, and a Result holds what came back. A
// case that needs a peer starts it on dir_ before it calls becomeCommand.
class JobSubmissionTest : public QueryClusterTest {
protected:
    void SetUp() override {
        QueryClusterTest::SetUp();
        // The environment belongs to the whole process, so the variable is cleared both before and
        // after a case. A leftover value would reach the next submission, and one such as
        // "everywhere" makes gn_submit_xtnd refuse the file.
        unsetenv("GN_CLUSTER_OPTION");
        // Nothing listens on the job-queue daemon's TCP port: only the peer's Unix socket answers.
        configure(dir_, "127.0.0.1", "", "", "BACKFILL",
                  "DEFAULT_CLASS = small\nSCHEDD_STREAM_PORT = " + std::to_string(ClusterDir::freePort()) + "\n");
    }
    void TearDown() override {
        unsetenv("GN_CLUSTER_OPTION");
        QueryClusterTest::TearDown();
    }

    // The path is the same on every call within a case, so a second call replaces the text of the
    // first.
    std::string writeFile(const std::string& text) {
        const std::string path = files_.file("job.cmd");
        FILE* f = std::fopen(path.c_str(), "w");
        if (f) {
            std::fputs(text.c_str(), f);
            std::fclose(f);
        }
        return path;
    }

    // Owns the manager and the error, not the job: on success job points to the one that jm holds,
    // so deleting it here as well would free it twice. Pass it by reference, since a copy would
    // delete the same pointers again.
    struct Result {
        ~Result() {
            delete jm;
            delete error;
        }
        // Gives an empty string when there is no error, so assertions can stream it whatever the
        // outcome.
        std::string messages() const {
            string t;
            return error ? error->explain(t).str() : std::string();
        }
        int rc = 0;
        JobManagement* jm = nullptr;
        Job* job = nullptr;
        GnError* error = nullptr;
    };
    // The 10 is the job form; the bad argument case passes 9 and is refused for it.
    void submit(const std::string& path, Result& r, const char* program = nullptr, const char* address = nullptr) {
        r.rc = gn_submit_xtnd(path.c_str(), &r.jm, &r.job, program, address, 10, nullptr, &r.error, 1);
    }

    TempDir files_;
};

// Only the first step is closed by end_step. The second ends with the file and still counts, hence
// the stepCount of 2 in the cases below.
const char* const kTwoSteps = "#!/bin/sh\n#GN step_name = first\n#GN end_step\n#GN step_name = second\necho hi\n";

TEST_F(JobSubmissionTest, ASubmittedJobGetsThePeersNumberAndHost) {
    SubmitPeerChild peer;
    ASSERT_TRUE(peer.start(dir_, {"-n", "41", "-H", "queue.example"})) << peer.error();
    ASSERT_TRUE(becomeCommand(dir_));
    Result r;
    submit(writeFile(kTwoSteps), r, "/bin/notifier", "here:5000");
    ASSERT_EQ(r.rc, 0) << r.messages();
    EXPECT_EQ(r.error, nullptr);
    ASSERT_NE(r.jm, nullptr);
    ASSERT_EQ(r.job, r.jm->job());
    EXPECT_EQ(r.job->number, 41);
    EXPECT_EQ(r.job->scheddHost.str(), "queue.example");
    EXPECT_EQ(r.job->stepCount(), 2);

    // The peer saw the job under this user, with the file's text and the real ids.
    EXPECT_EQ(peer.submissions(), std::vector<std::string>{"user=" + me() + " steps=2"}) << peer.output();
    Job* got = peer.job(1);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->command_file.str(), kTwoSteps);
    EXPECT_EQ(got->uname.str(), me());
    EXPECT_EQ(got->uid, static_cast<uint32_t>(getuid()));
    EXPECT_EQ(got->gid, static_cast<uint32_t>(getgid()));
    EXPECT_EQ(got->notify_program.str(), "/bin/notifier");
    EXPECT_EQ(got->notify_address.str(), "here:5000");
    EXPECT_EQ(got->stepCount(), 2);
    // Gives back the reference to the job obtained from peer.job, so got must not be used after
    // this.
    got->rel_ref(nullptr);

    // The next submission takes the next number.
    Result again;
    // A fresh Result is needed because the first still owns its manager; writing over those
    // pointers would leak it. The peer began at 41, so this job gets 42.
    submit(writeFile(kTwoSteps), again);
    ASSERT_EQ(again.rc, 0) << again.messages();
    EXPECT_EQ(again.job->number, 42);
}

TEST_F(JobSubmissionTest, TheClusterVariablesTravelInTheJob) {
    SubmitPeerChild peer;
    ASSERT_TRUE(peer.start(dir_)) << peer.error();
    ASSERT_TRUE(becomeCommand(dir_));
    // The trailing blank is deliberate: the list must yield exactly "c1" and "c2", with no empty
    // third name.
    setenv("GN_CLUSTER_LIST", "c1 c2 ", 1);
    setenv("GN_CLUSTER_OPTION", "scale_across", 1);
    Result r;
    submit(writeFile(kTwoSteps), r);
    ASSERT_EQ(r.rc, 0) << r.messages();
    Job* got = peer.job(1);
    ASSERT_NE(got, nullptr) << peer.output();
    ASSERT_NE(got->clusterInfo(), nullptr);
    const Vector<string>& clusters = got->clusterInfo()->requested_clusters;
    ASSERT_EQ(clusters.size(), 2);
    EXPECT_EQ(clusters[0].str(), "c1");
    EXPECT_EQ(clusters[1].str(), "c2");
    // The list keeps its position in c, which getFirstJobStep sets and getNextJobStep advances.
    // Counting the steps matters, because an empty list would otherwise skip the checks in the
    // loop and pass.
    UiLink<JobStep>* c = nullptr;
    int steps = 0;
    for (JobStep* s = got->steps().getFirstJobStep(c); s; s = got->steps().getNextJobStep(c), ++steps) {
        EXPECT_EQ(s->stepVars()->cluster_option.str(), "scale_across");
        EXPECT_TRUE(s->stepVars()->isSet(StepVars::SCALE_ACROSS));
    }
    EXPECT_EQ(steps, 2);
    got->rel_ref(nullptr);
}

TEST_F(JobSubmissionTest, FailuresComeBackAsAnErrorChain) {
    struct Case {
        const char* what;
        std::vector<std::string> options;  // of the peer; "stopped": started, then stopped
        const char* file;
        int rc;
        const char* message;
        bool delivered;  // the peer received a job
    } cases[] = {
        {"refusal",
         {"-R", "-3", "-m", "the spool is full"},
         kTwoSteps,
         SubmitJobRequest::NOT_QUEUED,
         "the spool is full",
         true},
        {"broken reply", {"-b"}, kTwoSteps, SubmitJobRequest::NO_REPLY, "No answer from Gantr_schedd", true},
        {"stopped", {"stopped"}, kTwoSteps, SubmitJobRequest::NOT_DELIVERED, "Cannot connect to Gantr_schedd", false},
        {"bad file",
         {},
         "#GN class = a\n#GN node_min = many\n",
         GN_SUBMIT_FILE_REFUSED,
         "line 2, keyword \"node_min\"",
         false},
        {"bad cluster option", {}, kTwoSteps, GN_SUBMIT_FILE_REFUSED, "GN_CLUSTER_OPTION", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // "stopped" is a marker for this loop and not an option of the peer, so it is swapped for
        // an empty option list before the start.
        const bool stopped = !c.options.empty() && c.options[0] == "stopped";
        SubmitPeerChild peer;
        ASSERT_TRUE(peer.start(dir_, stopped ? std::vector<std::string>{} : c.options)) << peer.error();
        if (stopped) peer.stop();
        ASSERT_TRUE(becomeCommand(dir_));
        if (std::string(c.what) == "bad cluster option")
            setenv("GN_CLUSTER_OPTION", "everywhere", 1);
        else
            unsetenv("GN_CLUSTER_OPTION");
        Result r;
        submit(writeFile(c.file), r);
        EXPECT_EQ(r.rc, c.rc) << r.messages();
        // A failed submission must leave both pointers null, with only the error for the caller to
        // delete.
        EXPECT_EQ(r.jm, nullptr);
        EXPECT_EQ(r.job, nullptr);
        ASSERT_NE(r.error, nullptr);
        EXPECT_NE(r.messages().find(c.message), std::string::npos) << r.messages();
        EXPECT_EQ(peer.submissions().size(), c.delivered ? 1u : 0u) << peer.output();
        // Drops this round's process object before the next round calls becomeCommand again. The
        // Result and the peer are destroyed after this, at the end of the loop body.
        delete ApiProcess::theApiProcess;
    }
}

TEST_F(JobSubmissionTest, BadArgumentsAreRefusedBeforeAnythingIsRead) {
    ASSERT_TRUE(becomeCommand(dir_));
    JobManagement* jm = nullptr;
    Job* job = nullptr;
    GnError* error = nullptr;
    EXPECT_EQ(gn_submit_xtnd(nullptr, &jm, &job, nullptr, nullptr, 10, nullptr, &error, 1), GN_SUBMIT_BAD_ARGUMENT);
    // Uses the same error holder as the call above without clearing it. The explanation must then
    // contain both messages, which shows that a later failure is added to the chain and does not
    // replace it.
    EXPECT_EQ(gn_submit_xtnd("job.cmd", &jm, &job, nullptr, nullptr, 9, nullptr, &error, 1), GN_SUBMIT_BAD_ARGUMENT);
    ASSERT_NE(error, nullptr);
    string text;
    // This string's find reports a missing text as -1, unlike std::string with its npos.
    EXPECT_NE(error->explain(text).find("No job command file"), -1) << text.str();
    EXPECT_NE(text.find("job form 9"), -1) << text.str();
    delete error;
    // Without a holder the failure is pending for gn_error.
    EXPECT_EQ(gn_submit_xtnd("", &jm, &job, nullptr, nullptr, 10, nullptr, nullptr, 1), GN_SUBMIT_BAD_ARGUMENT);
    EXPECT_NE(errorText().find("No job command file"), std::string::npos);
}

// Standard input replaced by a file for the length of a case.
class StdinFrom {
public:
    explicit StdinFrom(const std::string& path) : saved_(dup(STDIN_FILENO)) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        // Descriptor 0 now refers to the file by itself, so fd can be closed. The swap is made on
        // the descriptor, beneath stdio's own stdin buffer.
        dup2(fd, STDIN_FILENO);
        ::close(fd);
    }
    ~StdinFrom() {
        dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }

private:
    int saved_;
};

TEST(WriteStdinTest, CopiesStandardInputIntoAPrivateFileThatRmTempFileRemoves) {
    TempDir dir;
    std::string bytes;
    // As 7 and 256 share no factor, every run of 256 bytes holds each value once: 0, 7, 14 and so
    // on, with i = 37 giving 259 % 256 = 3.
    for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 7 % 256);  // NULs and all
    const std::string source = dir.file("in");
    FILE* f = std::fopen(source.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);

    const char* old = std::getenv("TMPDIR");
    // Copied because a later setenv may invalidate the pointer from getenv. After that old is only
    // tested for null, to tell an unset variable from an empty one.
    const std::string saved_tmp = old ? old : "";
    setenv("TMPDIR", dir.path().c_str(), 1);
    char* name = nullptr;
    {
        // The inner block puts standard input back before any assertion can leave the test.
        StdinFrom in(source);
        name = write_stdin();
    }
    if (old)
        setenv("TMPDIR", saved_tmp.c_str(), 1);
    else
        unsetenv("TMPDIR");
    ASSERT_NE(name, nullptr);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The added slash keeps a sibling such as "/tmp/ab" from passing for "/tmp/a".
    EXPECT_EQ(std::string(name).rfind(dir.path() + "/", 0), 0u) << name;
    struct stat st {};
    ASSERT_EQ(stat(name, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(DaemonChild::slurp(name), bytes);
    EXPECT_EQ(rm_temp_file(name), 0);
    EXPECT_NE(access(name, F_OK), 0);
    // Removing a file that is already gone reports -1. The name itself stays valid after both
    // calls and is released with free by the caller.
    EXPECT_EQ(rm_temp_file(name), -1);
    std::free(name);
}

}  // namespace
