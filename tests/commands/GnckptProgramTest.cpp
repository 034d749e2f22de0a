// gnckpt run as a program: its command lines, the checks before anything is sent, and the
// failures the library reports without reaching a job-queue daemon, each with its message and
// exit status.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/CommandRun.h"
#include "support/QueryCluster.h"

namespace {

const std::string kUsage = "Usage: gnckpt { -? | -H | -v | [-k|-u] [-r] [-q] <jobstep> }\n";
const std::string kNotEnabled =
    "This command is not available since the value of the HALVEX_ENABLEMENT configuration keyword is FALSE.\n";

class GnckptProgramTest : public QueryClusterTest {
protected:
    // Nothing serves the job-queue daemon's port; with `enabled` checkpointing is on.
    void configureWith(bool enabled, const std::string& stanzas = "", const std::string& globals = "") {
        configure(dir_, "127.0.0.1", stanzas, "", "BACKFILL",
                  (enabled ? "HALVEX_ENABLEMENT = TRUE\n" : "") + globals + "SCHEDD_STREAM_PORT = " +
                      std::to_string(ClusterDir::freePort()) + "\n");
    }
    CommandResult run(const std::vector<std::string>& args) {
        CommandRun c;
        if (!c.start(CommandRun::program("gnckpt"), args, {dir_.configEnv()}, "")) return CommandResult();
        return c.finish();
    }
};

}  // namespace

TEST_F(GnckptProgramTest, CommandLinesAndTheChecksBeforeTheRequest) {
    struct Case {
        bool enabled;
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {true, {"-k", "-u", "h.1.0"}, 255,
         "gnckpt: 2512-038 The -u option and the -k option are not compatible.\n" + kUsage},
        {true, {"-u", "-k", "h.1.0"}, 255,
         "gnckpt: 2512-038 The -k option and the -u option are not compatible.\n" + kUsage},
        {true, {}, 255, kUsage},
        {true, {"h.1.0", "h.2.0"}, 255, kUsage},
        {true, {"-z", "h.1.0"}, 255, kUsage},
        {true, {"-?"}, 0, kUsage},
        {true, {"h.1.0", "-?"}, 0, kUsage},
        // Not enabled: nothing is sent, the line has no prefix.
        {false, {"h.1.0"}, 255, kNotEnabled},
        {false, {"-q", "h.1.0"}, 255, kNotEnabled},
        // A step id without a step number fails before any connection.
        {true, {"h.1"}, 255,
         "gnckpt: The gnckpt command will wait for the results of the checkpoint operation on job step h.1 before "
         "returning.\ngnckpt: 2512-754 Checkpoint FAILED for job step h.1, with the following error:\n"
         "\"h.1\" does not name a job step (host.jobid.stepid).\n"},
        {true, {"-q", "-r", "h.1"}, 255,
         "gnckpt: Initialization of checkpoint for job step h.1 has been unsuccessful. \n"
         " \"h.1\" does not name a job step (host.jobid.stepid). \n"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        configureWith(c.enabled);
        const CommandResult r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(r.out + r.err, c.out);
    }
    configureWith(true);
    CommandResult r = run({"-H"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ((r.out + r.err).rfind(kUsage + "\t-? means", 0), 0u) << r.out << r.err;
    // A job-queue daemon that cannot be reached: the reason, also under -q.
    r = run({"-q", "nohost.invalid.1.0"});
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).rfind("gnckpt: 2512-754 Checkpoint FAILED for job step nohost.invalid.1.0, with the "
                                    "following error:\n",
                                    0),
              0u)
        << r.out << r.err;
}

// On the main cluster of a scale-across set the request is ignored.
TEST_F(GnckptProgramTest, TheMainScaleAcrossClusterIgnoresTheRequest) {
    configureWith(true,
                  "east: type = cluster\n    local = TRUE\n    central_managers = 127.0.0.1\n"
                  "    main_scale_across_cluster = TRUE\nwest: type = cluster\n    central_managers = 127.0.0.2\n",
                  "MULTICLUSTER = 1\n");
    const CommandResult r = run({"h.1.0"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out + r.err,
              "gnckpt: 2512-722 The request is ignored. The main scale-across cluster does not support this command.\n");
}
