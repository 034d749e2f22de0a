// gnsubmit run as a program: its command lines, what it prints on which stream and its exit
// status, what the recording job-queue peer receives, standard input through a temporary file,
// and -s waiting for the step reports that the peer itself sends to the notification address.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/CommandRun.h"
#include "config/ClusterInfo.h"
#include "job/Job.h"
#include "job/StepVars.h"
#include "stream/GnSocket.h"
#include "support/QueryCluster.h"
#include "support/SubmitPeerChild.h"
#include "support/Waiting.h"

namespace {

const char* const kUsage =
    "gnsubmit: Usage: gnsubmit [-H] [-?] [-v] [-q] [-S] [-s] [-X {cluster_list | any}] [<cmdfile> | -]\n";
const char* const kNotSubmitted = "gnsubmit: 2512-051 This job has not been submitted to Gantrel.\n";
const char* const kOneStep = "#!/bin/sh\necho one\n";
const char* const kThreeSteps = "#!/bin/sh\n#GN step_name = a\n#GN end_step\n#GN step_name = b\n#GN end_step\n"
                                "#GN step_name = c\necho three\n";

// "<host>:<port>" with a port in decimal.
bool isAddressOf(const std::string& address, const std::string& host) {
    const std::string port = address.substr(std::min(address.size(), host.size() + 1));
    return address.rfind(host + ":", 0) == 0 && !port.empty() && port[0] != '0' &&
           port.find_first_not_of("0123456789") == std::string::npos;
}

class GnsubmitProgramTest : public QueryClusterTest {
protected:
    void SetUp() override {
        QueryClusterTest::SetUp();
        // Nothing listens on the job-queue daemon's TCP port: only the peer's Unix socket answers.
        configure(dir_, "127.0.0.1", "", "", "BACKFILL",
                  "DEFAULT_CLASS = small\nSCHEDD_STREAM_PORT = " + std::to_string(ClusterDir::freePort()) +
                      "\nSTEP_NOTIFIER_DIR = /opt/test/notifier\n");
    }

    std::string jobFile(const std::string& text, const std::string& name = "job.cmd") {
        const std::string path = files_.file(name);
        if (FILE* f = std::fopen(path.c_str(), "w")) {
            std::fputs(text.c_str(), f);
            std::fclose(f);
        }
        return path;
    }
    std::vector<std::string> env() const {
        return {dir_.configEnv(), "TMPDIR=" + tmp_.path(), "GN_CLUSTER_LIST=inherited", "GN_CLUSTER_OPTION=scale_across"};
    }
    CommandResult run(const std::vector<std::string>& args, const std::string& input = "") {
        CommandRun c;
        if (!c.start(CommandRun::program("gnsubmit"), args, env(), input)) return CommandResult();
        return c.finish();
    }
    // The cluster east of a multicluster configuration, this one, with the further lines.
    void configMulticluster(const std::string& east_lines) {
        configure(dir_, "127.0.0.1",
                  "east: type = cluster\n    local = TRUE\n    central_managers = 127.0.0.1\n" + east_lines +
                      "west: type = cluster\n    central_managers = 127.0.0.2\n",
                  "", "BACKFILL",
                  "MULTICLUSTER = 1\nDEFAULT_CLASS = small\nSCHEDD_STREAM_PORT = " +
                      std::to_string(ClusterDir::freePort()) + "\nSTEP_NOTIFIER_DIR = /opt/test/notifier\n");
    }
    bool tmpIsEmpty() const { return std::filesystem::is_empty(tmp_.path()); }
    std::string submitted(int number, int steps = 1) const {
        if (steps <= 1) return "gnsubmit: The job \"peerhost." + std::to_string(number) + "\" has been submitted.\n";
        return "gnsubmit: The job \"peerhost." + std::to_string(number) + "\" with " + std::to_string(steps) +
               " job steps has been submitted.\n";
    }

    TempDir files_;
    TempDir tmp_;
};

// Command lines that end before anything is submitted.
TEST_F(GnsubmitProgramTest, CommandLinesThatEndBeforeTheSubmission) {
    SubmitPeerChild peer;
    ASSERT_TRUE(peer.start(dir_)) << peer.error();
    const std::string job = jobFile(kOneStep);
    struct Case {
        std::vector<std::string> args;
        int status;  // the usage line alone on standard error either way
    } cases[] = {
        {{"a", "b", "-?"}, 0},
        {{"-qx", "-?"}, 0},
        {{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, 1},
        {{"-X"}, 0},
        {{"-q", "-X"}, 0},
        {{job, "-X", "c1", "c2"}, 1},
        {{"-X", "c1"}, 1},
        {{"-X", "-"}, 1},
        {{"-X", "-q", job}, 1},
        {{"-X", "c1", "-q", job}, 1},
        {{"-Z", job}, 1},
        {{job, job}, 1},
        {{}, 1},
        {{"-q", "-s"}, 1},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        CommandResult r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, kUsage);
    }
    EXPECT_TRUE(peer.submissions().empty()) << peer.output();
}

TEST_F(GnsubmitProgramTest, VersionAndHelpComeFirstWhateverElseIsWrong) {
    // -v: the banner on standard output.
    CommandResult v = run({"-q", "-v"});
    EXPECT_EQ(v.status, 0);
    // "%1$-16s %2$s  %3$s  %4$s  %5$s  %6$d\n": the name padded to 16, a blank, then the values.
    EXPECT_EQ(v.out.rfind("gnsubmit" + std::string(9, ' '), 0), 0u) << v.out;
    ASSERT_GT(v.out.size(), 17u);
    EXPECT_NE(v.out[17], ' ');
    EXPECT_EQ(v.out.find('\n'), v.out.size() - 1);
    EXPECT_EQ(v.err, "");
    // -H among ten words: the extended help on standard error, each piece after a tab and eight
    // blanks, every paragraph followed by an empty line.
    CommandResult h = run({"a", "b", "c", "d", "e", "f", "g", "h", "-H", "j"});
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.out, "");
    EXPECT_EQ(h.err.rfind(std::string(kUsage) + "\n\t        Options:\n\n\t        -H  Provides extended help", 0), 0u)
        << h.err;
    EXPECT_NE(h.err.find("\t        -S  Specifies that the job is a scale-across job and should be scheduled to \n"
                         "\t        run on a set of resources from multiple clusters.\n\n"),
              std::string::npos);
    EXPECT_NE(h.err.find("\t        installation exit CLUSTER_METRIC.\n\n\t        cmdfile\n\n"), std::string::npos);
    const std::string tail = "\t        the NQS node.\n\n";
    EXPECT_EQ(h.err.substr(h.err.size() - tail.size()), tail);
}

TEST_F(GnsubmitProgramTest, AJobIsSubmittedOnceAndItsIdentifierPrinted) {
    SubmitPeerChild peer;
    ASSERT_TRUE(peer.start(dir_, {"-n", "7"})) << peer.error();
    CommandResult one = run({jobFile(kOneStep)});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, submitted(7));
    EXPECT_EQ(one.err, "");

    CommandResult three = run({jobFile(kThreeSteps)});
    EXPECT_EQ(three.status, 0) << three.err;
    EXPECT_EQ(three.out, submitted(8, 3));

    // Quiet: nothing on standard output.
    CommandResult quiet = run({"-qq", jobFile(kOneStep)});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");

    ASSERT_EQ(peer.submissions().size(), 3u) << peer.output();
    // The inherited cluster variables were emptied: no clusters, no scale-across.
    Job* got = peer.job(1);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->clusterInfo(), nullptr);
    EXPECT_EQ(got->command_file.str(), kOneStep);
    EXPECT_EQ(got->notify_address.str(), "");
    EXPECT_EQ(got->notify_program.str(), "");
    UiLink<JobStep>* c = nullptr;
    EXPECT_EQ(got->steps().getFirstJobStep(c)->stepVars()->cluster_option.str(), "");
    got->rel_ref(nullptr);
}

TEST_F(GnsubmitProgramTest, ClusterListsAndScaleAcross) {
    // A multicluster configuration in which this cluster is the main scale-across one.
    configMulticluster("    main_scale_across_cluster = TRUE\n");
    SubmitPeerChild peer;
    ASSERT_TRUE(peer.start(dir_)) << peer.error();
    struct Case {
        std::vector<std::string> args;
        const char* input;  // standard input
        std::vector<std::string> clusters;
        const char* file;  // the job command file the peer receives
        bool scale_across;
    } cases[] = {
        {{"-X", "c1", "c2", "@ONE@"}, "", {"c1", "c2"}, kOneStep, false},
        {{"-X", "any", "-"}, kThreeSteps, {"any"}, kThreeSteps, false},
        // Words after the "-" that ends the list are ignored.
        {{"-S", "-X", "c1", "-", "-q", "more"}, kOneStep, {"c1"}, kOneStep, true},
        // With "-" before -X every word after it names a cluster.
        {{"-", "-X", "c1", "c2"}, kThreeSteps, {"c1", "c2"}, kThreeSteps, false},
    };
    const std::string one = jobFile(kOneStep);
    int k = 0;
    for (const Case& c : cases) {
        std::vector<std::string> args;
        std::string line;
        for (const std::string& a : c.args) {
            args.push_back(a == "@ONE@" ? one : a);
            line += a + " ";
        }
        SCOPED_TRACE(line);
        CommandResult r = run(args, c.input);
        ASSERT_EQ(r.status, 0) << r.err;
        Job* got = peer.job(++k);
        ASSERT_NE(got, nullptr) << peer.output();
        EXPECT_EQ(got->command_file.str(), c.file);
        ASSERT_NE(got->clusterInfo(), nullptr);
        const Vector<string>& clusters = got->clusterInfo()->requested_clusters;
        ASSERT_EQ(clusters.size(), static_cast<int>(c.clusters.size()));
        for (size_t i = 0; i < c.clusters.size(); ++i) EXPECT_EQ(clusters[static_cast<int>(i)].str(), c.clusters[i]);
        UiLink<JobStep>* cur = nullptr;
        EXPECT_EQ(got->steps().getFirstJobStep(cur)->stepVars()->cluster_option.str(),
                  c.scale_across ? "scale_across" : "");
        got->rel_ref(nullptr);
    }
    EXPECT_TRUE(tmpIsEmpty());
}

// Other clusters exist only in a multicluster configuration, and resources of several clusters
// only in a scale-across one: elsewhere the job could never be scheduled, and it is refused
// before anything is read or sent.
TEST_F(GnsubmitProgramTest, RoutesToOtherClustersNeedAMulticlusterConfiguration) {
    SubmitPeerChild peer;
    ASSERT_TRUE(peer.start(dir_)) << peer.error();
    const std::string job = jobFile(kOneStep);
    const std::string refused = std::string("gnsubmit: No multicluster environment found.\n") + kNotSubmitted;
    const std::vector<std::vector<std::string>> plain = {{"-S", job}, {"-X", "c1", job}, {"-X", "any", "-"}};
    for (const auto& args : plain) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        CommandResult r = run(args, kOneStep);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, refused);
    }
    // A multicluster configuration without scale-across scheduling takes -X, not -S.
    configMulticluster("");
    CommandResult r = run({"-S", job});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, refused);
    r = run({"-X", "c1", job});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, submitted(1));
    EXPECT_EQ(peer.submissions().size(), 1u) << peer.output();
    EXPECT_TRUE(tmpIsEmpty());
}

TEST_F(GnsubmitProgramTest, StandardInputGoesThroughATemporaryFileThatIsRemoved) {
    SubmitPeerChild peer;
    ASSERT_TRUE(peer.start(dir_)) << peer.error();
    // "-" wins over the named file.
    CommandResult r = run({jobFile(kOneStep), "-"}, kThreeSteps);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string notice = "gnsubmit: Stdin job command file written to \"", end = "\".\n";
    ASSERT_EQ(r.err.rfind(notice, 0), 0u) << r.err;
    ASSERT_EQ(r.err.find(end), r.err.size() - end.size()) << r.err;
    const std::string temp = r.err.substr(notice.size(), r.err.size() - notice.size() - end.size());
    EXPECT_EQ(std::filesystem::path(temp).parent_path(), std::filesystem::path(tmp_.path()));
    EXPECT_EQ(r.out, submitted(1, 3));
    EXPECT_TRUE(tmpIsEmpty());
    Job* got = peer.job(1);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->command_file.str(), kThreeSteps);
    got->rel_ref(nullptr);

    // Quiet: no notice; a refused job still removes the file.
    peer.stop();
    SubmitPeerChild refusing;
    ASSERT_TRUE(refusing.start(dir_, {"-R", "-3", "-m", "the spool is full"})) << refusing.error();
    CommandResult q = run({"-q", "-"}, kOneStep);
    EXPECT_NE(q.status, 0);
    EXPECT_EQ(q.err.find("Stdin job command file"), std::string::npos);
    EXPECT_TRUE(tmpIsEmpty());
}

TEST_F(GnsubmitProgramTest, StandardInputThatCannotBeCopiedEndsWithoutAMessage) {
    SubmitPeerChild peer;
    ASSERT_TRUE(peer.start(dir_)) << peer.error();
    CommandRun c;
    std::vector<std::string> e = env();
    e.push_back("TMPDIR=" + tmp_.file("missing"));
    ASSERT_TRUE(c.start(CommandRun::program("gnsubmit"), {"-"}, e, kOneStep));
    CommandResult r = c.finish();
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(peer.submissions().empty());
}

TEST_F(GnsubmitProgramTest, FailedSubmissionsPrintTheErrorChainAnd2512051) {
    struct Case {
        const char* what;
        std::vector<std::string> peer;
        std::string file;
        int status;
        const char* message;
        int delivered;
    } cases[] = {
        {"refused", {"-R", "-3", "-m", "the spool is full"}, "", 256 - 3, "the spool is full", 1},
        {"unreadable", {}, files_.file("missing.cmd"), 256 - 7, "missing.cmd", 0},
        {"bad directive", {}, "#GN no_such_keyword = 1\n", 256 - 7, "no_such_keyword", 0},
        // Steps that could never start.
        {"dependency on a missing step",
         {},
         "#GN step_name = a\n#GN end_step\n#GN dependency = (b == 0)\n",
         256 - 7,
         "bad.cmd\", line 3, keyword \"dependency\": the dependency names \"b\", which is no step",
         0},
        {"missing initial directory",
         {},
         "#GN initial_dir = /nonexistent/dir\n",
         256 - 7,
         "bad.cmd\", line 1, keyword \"initial_dir\"",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SubmitPeerChild peer;
        ASSERT_TRUE(peer.start(dir_, c.peer)) << peer.error();
        const std::string file = c.file.empty()                ? jobFile(kOneStep)
                                 : c.file[0] == '/'           ? c.file
                                                              : jobFile(c.file, "bad.cmd");
        for (bool quiet : {false, true}) {
            CommandResult r = run(quiet ? std::vector<std::string>{"-q", file} : std::vector<std::string>{file});
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            ASSERT_GE(r.err.size(), std::string(kNotSubmitted).size());
            EXPECT_EQ(r.err.substr(r.err.size() - std::string(kNotSubmitted).size()), kNotSubmitted);
        }
        // Each run delivered the job at most once.
        EXPECT_EQ(peer.submissions().size(), static_cast<size_t>(2 * c.delivered)) << peer.output();
    }
}

// A job command file of more steps than MAX_JOB_STEPS allows is refused with 2512-137 (its
// number of steps and the limit) and 2512-051, and nothing is sent; one of as many steps as the
// limit is submitted.
TEST_F(GnsubmitProgramTest, MoreStepsThanMaxJobStepsAreRefusedBeforeAnythingIsSent) {
    configure(dir_, "127.0.0.1", "", "", "BACKFILL",
              "DEFAULT_CLASS = small\nSCHEDD_STREAM_PORT = " + std::to_string(ClusterDir::freePort()) +
                  "\nMAX_JOB_STEPS = 2\n");
    SubmitPeerChild peer;
    ASSERT_TRUE(peer.start(dir_, {"-n", "3"})) << peer.error();
    CommandResult r = run({jobFile(kThreeSteps)});
    EXPECT_EQ(r.status, 256 - 7);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("gnsubmit: 2512-137 The job command file defines 3 job steps, more than the 2 that "
                                 "MAX_JOB_STEPS allows.\n") +
                         kNotSubmitted);
    EXPECT_EQ(peer.submissions().size(), 0u) << peer.output();

    CommandResult two = run({jobFile("#!/bin/sh\n#GN step_name = a\n#GN end_step\n#GN step_name = b\necho two\n")});
    EXPECT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(two.out, submitted(3, 2));
    EXPECT_EQ(peer.submissions().size(), 1u) << peer.output();
}

TEST_F(GnsubmitProgramTest, DumpPrintsTheJobBeforeTheMessageAlsoWhenQuiet) {
    SubmitPeerChild peer;
    ASSERT_TRUE(peer.start(dir_, {"-n", "5"})) << peer.error();
    const std::string header = "---------- print_job        ----------\n";
    CommandResult r = run({"-P", jobFile(kThreeSteps)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(header, 0), 0u);
    EXPECT_NE(r.out.find("Job::number               :5\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Job::scheddHost           :peerhost\n"), std::string::npos);
    EXPECT_NE(r.out.find("Job::stepCount            :3\n"), std::string::npos);
    const std::string tail = header + submitted(5, 3);
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);

    CommandResult q = run({"-q", "-P", jobFile(kOneStep)});
    ASSERT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.out.rfind(header, 0), 0u);
    EXPECT_EQ(q.out.substr(q.out.size() - header.size()), header);
}

// -s: the peer sends its reports before it answers the submission, so the command must be
// listening already; only reports that begin with "FOOBAR" count.
TEST_F(GnsubmitProgramTest, WaitEndsAfterOneFoobarReportPerStep) {
    SubmitPeerChild peer;
    ASSERT_TRUE(peer.start(dir_, {"-N", "FOOBAR x.1.0,FOOBAR x.1.1,FOOBAR x.1.2"})) << peer.error();
    CommandResult r = run({"-s", jobFile(kThreeSteps)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, submitted(1, 3));
    const std::vector<std::string> log = peer.submissions();
    ASSERT_EQ(log.size(), 4u) << peer.output();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(log[i + 1], "report=FOOBAR x.1." + std::to_string(i) + " sent");
    Job* got = peer.job(1);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->notify_program.str(), "/opt/test/notifier/gnstepnotify");
    EXPECT_TRUE(isAddressOf(got->notify_address.str(), thisHost())) << got->notify_address.str();
    got->rel_ref(nullptr);
}

TEST_F(GnsubmitProgramTest, ReportsWithOtherBytesDoNotCount) {
    SubmitPeerChild peer;
    ASSERT_TRUE(peer.start(dir_, {"-N", "FOOBA,,xFOOBAR,FOOBAR 1,FOOBAR 2"})) << peer.error();
    CommandRun command;
    ASSERT_TRUE(command.start(CommandRun::program("gnsubmit"), {"-s", jobFile(kThreeSteps)}, env()));
    ASSERT_TRUE(waitUntil([&] { return peer.submissions().size() == 6; }, 60000)) << peer.output();
    Job* got = peer.job(1);
    ASSERT_NE(got, nullptr);
    const std::string address = got->notify_address.str();
    got->rel_ref(nullptr);
    EXPECT_TRUE(command.running());

    // The third report: still taken (the command still listens), read and answered by the
    // command closing the connection; then the command ends.
    const size_t colon = address.rfind(':');
    string why;
    std::unique_ptr<GnSocket> s(GnSocket::connectTcp("127.0.0.1", std::stoi(address.substr(colon + 1)), 10000, &why));
    ASSERT_TRUE(s) << why.c_str();
    ASSERT_EQ(s->write("FOOBAR 3", 8), 8);
    char c;
    EXPECT_EQ(::recv(s->fd(), &c, 1, 0), 0);
    CommandResult r = command.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, submitted(1, 3));
}

TEST_F(GnsubmitProgramTest, QuietWaitPrintsNothingAndAFailedSubmissionDoesNotWait) {
    SubmitPeerChild peer;
    ASSERT_TRUE(peer.start(dir_, {"-N", "FOOBAR"})) << peer.error();
    CommandResult r = run({"-q", "-s", jobFile(kOneStep)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    peer.stop();

    SubmitPeerChild refusing;
    ASSERT_TRUE(refusing.start(dir_, {"-R", "-3", "-m", "no room"})) << refusing.error();
    CommandResult f = run({"-s", jobFile(kOneStep)});
    EXPECT_EQ(f.status, 256 - 3);
    EXPECT_NE(f.err.find(kNotSubmitted), std::string::npos);
}

}  // namespace
