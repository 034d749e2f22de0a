// The one-machine cluster of scripts/run-local used as a plain user would use it: the commands
// run as "nobody" against the cluster the script started (its master runs as root), over the
// private munged's socket when the script started one.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/CommandRun.h"
#include "support/DaemonChild.h"
#include "support/ProgramCopy.h"
#include "support/ShellRun.h"
#include "support/TempDir.h"
#include "support/Waiting.h"

namespace {

namespace fs = std::filesystem;

std::string source(const char* path) { return std::string(GANTREL_SOURCE_DIR) + "/" + path; }

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class RunLocalEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "starts the cluster's master as root and the commands as nobody";
        const passwd* pw = getpwnam("nobody");
        if (!pw || pw->pw_uid == 0) GTEST_SKIP() << "no unprivileged user \"nobody\" to run as";
        // The script runs the programs of this test's build, and nobody runs the commands (and the
        // step notifier) where they are built: a checkout closed to other users cannot have that.
        build_ = DaemonChild::buildDir();
        const std::string why = ProgramCopy::whyUserCannotRun(CommandRun::program("gnsubmit"), "nobody");
        if (!why.empty()) GTEST_SKIP() << "nobody cannot run the build's programs in place: " << why;
        chmod(dir_.path().c_str(), 0755);
        run_ = dir_.file("run");
        jobs_ = dir_.file("jobs");
        fs::create_directories(jobs_);
        chmod(jobs_.c_str(), 0777);
        // The jobs of these cases name no wall-clock limit, which the sample configuration's
        // backfill scheduler requires: the cluster runs the default scheduler (scripts/run-local
        // --check runs the sample job under the backfill one).
        const ScriptRun r = script("--dir '" + run_ + "' --build '" + build_ +
                                   "' --no-build --start --set SCHEDULER_TYPE=GANTREL_DEFAULT" + startArgs());
        started_ = r.status == 0;
        ASSERT_TRUE(started_) << r.output;
        // A copy of the configuration that names nobody an administrator, as the user may write
        // one; the master's own names only the user who started the run.
        std::ifstream in(run_ + "/gantrel.cfg");
        std::ofstream out(jobs_ + "/admin.cfg");
        for (std::string line; std::getline(in, line);)
            out << (line.rfind("GANTR_ADMIN", 0) == 0 ? "GANTR_ADMIN = nobody" : line) << "\n";
        out.close();
        chmod((jobs_ + "/admin.cfg").c_str(), 0644);
    }
    void TearDown() override {
        // A failed case shows the last lines of the cluster's logs, which go with its run
        // directory.
        if (HasFailure() && !run_.empty()) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(run_ + "/log", ec)) {
                std::ifstream in(e.path());
                std::vector<std::string> lines;
                for (std::string line; std::getline(in, line);) lines.push_back(line);
                const size_t from = lines.size() > 40 ? lines.size() - 40 : 0;
                std::cerr << "----- " << e.path().string() << " (last lines)\n";
                for (size_t i = from; i < lines.size(); i++) std::cerr << lines[i] << "\n";
            }
        }
        if (started_) {
            const ScriptRun r = script("--stop --dir '" + run_ + "'");
            EXPECT_EQ(r.status, 0) << r.output;
        }
    }
    // Further arguments of the script's start.
    virtual std::string startArgs() { return ""; }
    static ScriptRun script(const std::string& args) {
        return runShell("bash '" + source("scripts/run-local") + "' " + args + " 2>&1 </dev/null");
    }

    // A job command file in the jobs directory, which nobody may read and run.
    std::string job(const std::string& name, const std::string& text) {
        const std::string path = jobs_ + "/" + name;
        std::ofstream(path) << text;
        chmod(path.c_str(), 0755);
        return path;
    }
    // A command run as nobody from the jobs directory, with the cluster's configuration (or
    // another) and the private munged's socket when there is one.
    // `extra` are further variables of the command's environment.
    CommandResult asNobody(const std::string& command, const std::vector<std::string>& args,
                           const std::string& config = "", const std::string& input = "",
                           const std::vector<std::string>& extra = {}) {
        return asUser("nobody", command, args, config, input, extra);
    }
    CommandResult asUser(const char* user, const std::string& command, const std::vector<std::string>& args,
                         const std::string& config = "", const std::string& input = "",
                         const std::vector<std::string>& extra = {}) {
        std::vector<std::string> env = {"GANTR_CONFIG=" + (config.empty() ? run_ + "/gantrel.cfg" : config)};
        env.insert(env.end(), extra.begin(), extra.end());
        if (fs::exists(run_ + "/munge/munge.socket"))
            env.push_back("GANTREL_MUNGE_SOCKET=" + run_ + "/munge/munge.socket");
        std::vector<std::string> words = {"-c", "cd \"$0\" && exec \"$@\"", jobs_, CommandRun::program(command)};
        words.insert(words.end(), args.begin(), args.end());
        CommandRun c;
        if (!c.start("/bin/sh", words, env, input, user)) return CommandResult();
        return c.finish(180000);
    }

    // A command run as root (the run's administrator) with the cluster's configuration.
    CommandResult asRoot(const std::string& command, const std::vector<std::string>& args) {
        std::vector<std::string> env = {"GANTR_CONFIG=" + run_ + "/gantrel.cfg"};
        if (fs::exists(run_ + "/munge/munge.socket"))
            env.push_back("GANTREL_MUNGE_SOCKET=" + run_ + "/munge/munge.socket");
        return CommandRun::run(CommandRun::program(command), args, env);
    }
    // Waits until the file of the jobs directory holds `part`; its text.
    std::string waitFile(const std::string& name, const std::string& part) {
        std::string text;
        waitUntil(
            [&] {
                text = DaemonChild::slurp(jobs_ + "/" + name);
                return has(text, part);
            },
            180000);
        return text;
    }
    std::string log(const char* name) { return DaemonChild::slurp(run_ + "/log/" + name); }

    TempDir dir_;
    std::string build_, run_, jobs_;
    bool started_ = false;
};

// The same cluster with its machine reserved for the master tasks of parallel steps
// (master_node_exclusive) and its class requiring such a machine for its steps' first machine
// (through the "default" class stanza: the configuration has its own stanza of the class).
class RunLocalMasterNodeTest : public RunLocalEndToEndTest {
protected:
    std::string startArgs() override {
        const std::string stanzas = dir_.file("master-node.cfg");
        std::ofstream(stanzas) << "default: type = machine\n    master_node_exclusive = TRUE\n"
                                  "default: type = class\n    master_node_requirement = TRUE\n";
        return " --add-config '" + stanzas + "'";
    }
};

// The same cluster with checkpointing enabled, the central manager logging the commands it
// serves.
class RunLocalCheckpointTest : public RunLocalEndToEndTest {
protected:
    std::string startArgs() override { return " --set HALVEX_ENABLEMENT=TRUE --set NEGOTIATOR_DEBUG=D_COMMAND"; }
    // The job's step id from gnsubmit's answer ("The job "<id>" has been submitted.").
    static std::string stepOf(const std::string& out) {
        const size_t open = out.find("The job \"");
        if (open == std::string::npos) return "";
        const size_t from = open + 9;
        return out.substr(from, out.find('"', from) - from) + ".0";
    }
    // The step's status as gnq gives it raw ("R", "H" ...), empty when it is not listed.
    std::string status(const std::string& step) {
        const std::string out = asNobody("gnq", {"-r", "%id", "%st", step.substr(0, step.rfind('.'))}).out;
        const size_t bang = out.find('!');
        return bang == std::string::npos ? "" : out.substr(bang + 1, out.find('\n') - bang - 1);
    }
    // A sleeping step of nobody's that runs, with its checkpoint directory.
    std::string runningStep(const std::string& name) {
        const std::string ckpt = jobs_ + "/" + name + ".ckpt";
        fs::create_directories(ckpt);
        chmod(ckpt.c_str(), 0777);
        const CommandResult r =
            asNobody("gnsubmit", {job(name + ".cmd", "#!/bin/sh\n#GN ckpt_dir = " + ckpt + "\nsleep 300\n")});
        const std::string step = stepOf(r.out);
        EXPECT_FALSE(step.empty()) << r.out << r.err;
        EXPECT_TRUE(waitUntil([&] { return status(step) == "R"; }, 120000)) << status(step);
        return step;
    }
    static int count(const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
};

// The same cluster as a torus cluster on the simulated control system.
class RunLocalTorusTest : public RunLocalEndToEndTest {
protected:
    std::string startArgs() override { return " --torus"; }
};

}  // namespace

// The central manager loads the simulator on the script's description and reports the torus
// machine active to gnstatus; the control program reads the state the daemon opened.
TEST_F(RunLocalTorusTest, TheCentralManagerRunsOnTheSimulatedTorusMachine) {
    EXPECT_TRUE(has(log("NegotiatorLog"), "MH: torus machine MH-local: the control system's bridge is loaded\n"))
        << log("NegotiatorLog");
    const CommandResult status = asNobody("gnstatus", {});
    EXPECT_TRUE(has(status.out, "Meshara is present\n")) << status.out << status.err;
    // A reconfiguration keeps the bridge and the machine active.
    const CommandResult reconfig = asRoot("gnctl", {"reconfig"});
    ASSERT_EQ(reconfig.status, 0) << reconfig.out << reconfig.err;
    EXPECT_TRUE(waitUntil(
        [&] { return has(log("NegotiatorLog"), "the control system's bridge loaded at the start serves on"); }, 120000))
        << log("NegotiatorLog");
    const CommandResult again = asNobody("gnstatus", {});
    EXPECT_TRUE(has(again.out, "Meshara is present\n")) << again.out << again.err;
    const std::string desc = run_ + "/torus/machine.desc";
    EXPECT_TRUE(fs::exists(desc + ".state.lock"));
    const CommandResult shown = CommandRun::run(build_ + "/peers/gnmhctl", {desc, "show"}, {});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_TRUE(has(shown.out, "machine MH-local 2x2x4 ")) << shown.out;
}

TEST_F(RunLocalEndToEndTest, APlainUserSubmitsWaitsListsAndAsksTheVersions) {
    // Steps that could never run are refused at submission.
    CommandResult r = asNobody("gnsubmit", {job("dep.cmd",
                                                "#!/bin/sh\n#GN step_name = a\n#GN end_step\n"
                                                "#GN dependency = (b == 0)\necho never\n")});
    EXPECT_EQ(r.status, 256 - 7) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "dep.cmd\", line 4, keyword \"dependency\": the dependency names \"b\", which is no step"))
        << r.err;
    const std::string quick = job("quick.cmd", "#!/bin/sh\necho quick\n");
    r = asNobody("gnsubmit", {"-S", quick});
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_EQ(r.err,
              "gnsubmit: No multicluster environment found.\n"
              "gnsubmit: 2512-051 This job has not been submitted to Gantrel.\n");

    // -s returns once the step has ended: the build's notifier tells it.
    r = asNobody("gnsubmit", {"-s", quick});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "\" has been submitted.\n")) << r.out;

    // The job-queue daemon's listing names the machine a running step runs on.
    r = asNobody("gnsubmit", {job("run.cmd", "#!/bin/sh\nsleep 20\n")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string host(64, '\0');
    gethostname(host.data(), host.size());
    host = host.c_str();
    host = host.substr(0, host.find('.')).substr(0, 10);
    std::string running;
    EXPECT_TRUE(waitUntil(
        [&] {
            running = asNobody("gnq", {"-x"}).out;
            std::istringstream in(running);
            for (std::string line; std::getline(in, line);)
                if (line.size() > 66 && line.substr(40, 2) == "R " && line.substr(56, host.size()) == host) return true;
            return false;
        },
        120000))
        << running;

    // An administrator who is not root asks every daemon for its version.
    r = asNobody("gnctl", {"version"}, jobs_ + "/admin.cfg");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const char* program : {"Gantr_master ", "Gantr_negotiator ", "Gantr_schedd ", "Gantr_startd ", "gnsubmit "})
        EXPECT_TRUE(has(r.out, std::string("\n") + program)) << program << "\n" << r.out;

    // The master authenticates another account through the private munged and refuses it as
    // no administrator of its own (2512-025), where an unreachable munged gave 2512-183.
    r = asNobody("gnctl", {"dumplogs"}, jobs_ + "/admin.cfg");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "2512-025 Only the Gantrel administrator is permitted to issue this command.")) << r.out;
    EXPECT_FALSE(has(r.out, "2512-183")) << r.out;
    struct stat st {};
    if (stat((run_ + "/munge/munge.key").c_str(), &st) == 0) {
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(stat((run_ + "/munge").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0711u);
    }
}

TEST_F(RunLocalMasterNodeTest, AParallelStepOfAClassThatRequiresAMasterRunsOnTheMasterMachine) {
    const std::string out = jobs_ + "/master.out";
    const CommandResult r = asNobody(
        "gnsubmit", {"-s", job("master.cmd", "#!/bin/sh\n#GN job_type = parallel\n#GN output = " + out +
                                                  "\necho ran on the master machine\n")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "ran on the master machine\n") << DaemonChild::slurp(run_ + "/log/NegotiatorLog");
}

// A plain user's jobs run as submitted: a job file of mode 644, one edited or removed after
// gnsubmit, one read from standard input; the step has its job's limits and a login's
// environment, and a missing executable leaves its reason in the error file. The daemons serve
// the administrator's dumplogs, purge and suspend.
TEST_F(RunLocalEndToEndTest, JobsRunAsSubmittedWithTheirLimitsAndTheControlsAreServed) {
    const std::string kept = job("kept.cmd",
                                 "#!/bin/sh\n#GN output = kept.out\n#GN nofile_limit = 64,32\n"
                                 "#GN stack_limit = 8mb,4mb\n#GN environment = MODE=fast\n"
                                 "ulimit -Hn; ulimit -Sn; ulimit -Hs; ulimit -Ss; env; echo as-submitted\n");
    ASSERT_EQ(chmod(kept.c_str(), 0644), 0);
    CommandResult r = asNobody("gnsubmit", {kept});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::ofstream(kept) << "#!/bin/sh\n#GN output = kept.out\necho edited\n";
    const std::string gone = job("gone.cmd", "#!/bin/sh\n#GN output = gone.out\necho from-a-removed-file\n");
    r = asNobody("gnsubmit", {gone});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(unlink(gone.c_str()), 0);
    r = asNobody("gnsubmit", {"-"}, "", "#!/bin/sh\n#GN output = stdin.out\necho from-stdin\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = asNobody("gnsubmit", {job("missing.cmd",
                                  "#!/bin/sh\n#GN executable = /nonexistent/prog\n"
                                  "#GN error = missing.err\n")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const std::string out = waitFile("kept.out", "as-submitted\n");
    EXPECT_EQ(out.rfind("64\n32\n8192\n4096\n", 0), 0u) << out;
    EXPECT_FALSE(has(out, "edited")) << out;
    const passwd* pw = getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    for (const std::string& var : {"HOME=" + std::string(pw->pw_dir), std::string("USER=nobody"),
                                   std::string("LOGNAME=nobody"), std::string("PATH="), std::string("MODE=fast")})
        EXPECT_TRUE(has(out, "\n" + var)) << var << "\n" << out;
    EXPECT_EQ(waitFile("gone.out", "from-a-removed-file\n"), "from-a-removed-file\n");
    EXPECT_EQ(waitFile("stdin.out", "from-stdin\n"), "from-stdin\n");
    const std::string missing = waitFile("missing.err", "cannot be executed");
    EXPECT_TRUE(has(missing, "the program \"/nonexistent/prog\" cannot be executed: No such file or directory\n"))
        << missing;

    // The administrator's controls reach the daemons, none of which has no handler for them.
    r = asRoot("gnctl", {"dumplogs"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string host(64, '\0');
    gethostname(host.data(), host.size());
    host = host.c_str();
    r = asRoot("gnctl", {"purge", host});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Sent purge command to host")) << r.out;
    r = asRoot("gnctl", {"suspend"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const char* name : {"NegotiatorLog", "ScheddLog", "StartdLog"})
        EXPECT_TRUE(waitUntil([&] { return has(log(name), "The logging buffer is"); }, 60000)) << name << log(name);
    EXPECT_TRUE(waitUntil([&] { return has(log("ScheddLog"), "Purge of " + host); }, 60000)) << log("ScheddLog");
    EXPECT_TRUE(waitUntil([&] { return has(log("StartdLog"), "suspended; it takes no new steps"); }, 60000))
        << log("StartdLog");
    for (const char* name : {"NegotiatorLog", "ScheddLog", "StartdLog"})
        EXPECT_FALSE(has(log(name), "has no handler")) << name << log(name);
}

// The environment keyword takes its variables from gnsubmit's environment: COPY_ALL all of
// them but the ones marked with "!" (and the submission's routing), $NAME one of them, on top
// of the login's.
TEST_F(RunLocalEndToEndTest, TheStepTakesTheSubmittersVariablesTheFileNames) {
    const std::vector<std::string> env = {"SUBMIT_NAMED=one", "SUBMIT_OTHER=two words", "SUBMIT_HIDDEN=three"};
    CommandResult r = asNobody("gnsubmit",
                               {job("all.cmd", "#!/bin/sh\n#GN output = all.out\n"
                                               "#GN environment = COPY_ALL; !SUBMIT_HIDDEN\nenv; echo done\n")},
                               "", "", env);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = asNobody("gnsubmit",
                 {job("named.cmd", "#!/bin/sh\n#GN output = named.out\n"
                                   "#GN environment = $SUBMIT_NAMED; !SUBMIT_OTHER; MODE=fast\nenv; echo done\n")},
                 "", "", env);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const std::string all = "\n" + waitFile("all.out", "done\n");
    for (const std::string& var : {std::string("SUBMIT_NAMED=one"), std::string("SUBMIT_OTHER=two words"),
                                   "GANTR_CONFIG=" + run_ + "/gantrel.cfg"})
        EXPECT_TRUE(has(all, "\n" + var + "\n")) << var << all;
    for (const char* name : {"SUBMIT_HIDDEN=", "GN_CLUSTER_LIST=", "GN_CLUSTER_OPTION="})
        EXPECT_FALSE(has(all, std::string("\n") + name)) << name << all;

    const std::string named = "\n" + waitFile("named.out", "done\n");
    const passwd* pw = getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    for (const std::string& var : {std::string("SUBMIT_NAMED=one"), std::string("MODE=fast"),
                                   std::string("LOGNAME=nobody"), "HOME=" + std::string(pw->pw_dir)})
        EXPECT_TRUE(has(named, "\n" + var + "\n")) << var << named;
    for (const char* name : {"SUBMIT_OTHER=", "SUBMIT_HIDDEN=", "GANTR_CONFIG="})
        EXPECT_FALSE(has(named, std::string("\n") + name)) << name << named;
}

// gnckpt through the whole cluster: the job-queue daemon takes the request from the step's
// owner or an administrator, the execution daemon orders the checkpoint from its master, which
// runs the checkpoint program as the owner; the outcome comes back to the waiting command and
// the central manager hears the start and the end. -u holds and vacates the step, -k vacates it.
TEST_F(RunLocalCheckpointTest, TheOwnerCheckpointsARunningStepAndOthersAreRefused) {
    const std::string step = runningStep("ckpt");
    ASSERT_FALSE(step.empty());
    const std::string ckpt = jobs_ + "/ckpt.ckpt";

    CommandResult r = asNobody("gnckpt", {step});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out + r.err,
              "gnckpt: The gnckpt command will wait for the results of the checkpoint operation on job step " + step +
                  " before returning.\ngnckpt: Checkpoint of job step " + step + " completed successfully.\n");
    // The program ran as nobody and wrote the file the tag now names; the step runs on.
    const passwd* pw = getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(DaemonChild::slurp(ckpt + "/ckpt_0"),
              "uid=" + std::to_string(pw->pw_uid) + "\narg=" + step + "\narg=" + ckpt + "/ckpt_0\n");
    EXPECT_EQ(DaemonChild::slurp(ckpt + "/ckpt.tag"), ckpt + "/ckpt_0\n");
    EXPECT_TRUE(waitUntil([&] { return count(log("NegotiatorLog"), "@@@ CkptUpdate machine " + step + "\n") == 2; },
                          60000))
        << log("NegotiatorLog");
    EXPECT_FALSE(has(log("NegotiatorLog"), "is refused")) << log("NegotiatorLog");
    EXPECT_TRUE(has(log("ScheddLog"), "CkptUpdate (start) of step " + step + " sent to")) << log("ScheddLog");
    EXPECT_TRUE(has(log("ScheddLog"), "CkptUpdate (end) of step " + step + " sent to")) << log("ScheddLog");
    EXPECT_EQ(status(step), "R");

    // The administrator (root) asks without waiting; the next checkpoint keeps the tagged one.
    r = asRoot("gnckpt", {"-r", step});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out + r.err, "gnckpt: Sending request for checkpoint of job step " + step +
                                       " to the schedd machine.\n"))
        << r.out << r.err;
    EXPECT_TRUE(waitUntil([&] { return DaemonChild::slurp(ckpt + "/ckpt.tag") == ckpt + "/ckpt_1\n"; }, 60000));
    EXPECT_TRUE(waitUntil([&] { return count(log("NegotiatorLog"), "@@@ CkptUpdate machine " + step + "\n") == 4; },
                          60000));

    // Refusals: another user, a step that is not held, one without a step number, a program
    // that fails; each with the reason, also under -q.
    struct Refusal {
        std::string user;
        std::vector<std::string> args;
        std::string text;
    };
    std::ofstream(ckpt + "/ckpt.result.next") << "1\nthe checkpoint failed here\n";
    const std::vector<Refusal> refusals = {
        {"daemon", {"-q", step}, "is neither the owner of job step " + step + " nor a Gantrel administrator"},
        {"nobody", {step.substr(0, step.rfind('.')) + "9.0"}, "is not queued on"},
        {"nobody", {"-q", step.substr(0, step.rfind('.'))}, "does not name a job step"},
        {"nobody", {"-q", step}, "the checkpoint failed here"},
    };
    for (const Refusal& c : refusals) {
        if (c.text == "the checkpoint failed here") fs::rename(ckpt + "/ckpt.result.next", ckpt + "/ckpt.result");
        if (c.user == "daemon" && !ProgramCopy::whyUserCannotRun(CommandRun::program("gnckpt"), "daemon").empty())
            continue;
        r = asUser(c.user.c_str(), "gnckpt", c.args);
        EXPECT_EQ(r.status, 255) << c.text << "\n" << r.out << r.err;
        EXPECT_TRUE(has(r.out + r.err, "gnckpt: 2512-754 Checkpoint FAILED for job step ")) << r.out << r.err;
        EXPECT_TRUE(has(r.out + r.err, c.text)) << c.text << "\n" << r.out << r.err;
    }
    fs::remove(ckpt + "/ckpt.result");
    EXPECT_EQ(status(step), "R");

    // Without checkpointing enabled nothing is sent.
    std::ifstream in(run_ + "/gantrel.cfg");
    std::ofstream off(jobs_ + "/off.cfg");
    for (std::string line; std::getline(in, line);)
        off << (line.rfind("HALVEX_ENABLEMENT", 0) == 0 ? "HALVEX_ENABLEMENT = FALSE" : line) << "\n";
    off.close();
    chmod((jobs_ + "/off.cfg").c_str(), 0644);
    const int requests = count(log("ScheddLog"), "Checkpoint of step ");
    r = asNobody("gnckpt", {step}, jobs_ + "/off.cfg");
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_EQ(r.out + r.err,
              "This command is not available since the value of the HALVEX_ENABLEMENT configuration keyword is "
              "FALSE.\n");
    EXPECT_EQ(count(log("ScheddLog"), "Checkpoint of step "), requests);

    // -u: checkpointed, then vacated and held.
    r = asNobody("gnckpt", {"-u", step});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(waitUntil([&] { return status(step) == "H"; }, 60000)) << status(step);
    // A held step does not run: refused, nothing changed.
    r = asNobody("gnckpt", {step});
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_TRUE(has(r.out + r.err, "Job step " + step + " is not running.")) << r.out << r.err;
    EXPECT_EQ(status(step), "H");

    // -k: checkpointed with the program's -k, then vacated: it leaves its machine.
    const std::string other = runningStep("kill");
    ASSERT_FALSE(other.empty());
    r = asNobody("gnckpt", {"-k", other});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(DaemonChild::slurp(jobs_ + "/kill.ckpt/ckpt_0"), "\narg=-k\n"));
    EXPECT_TRUE(waitUntil([&] { return has(log("StartdLog"), "Step " + other + " vacated"); }, 60000))
        << log("StartdLog");
}
