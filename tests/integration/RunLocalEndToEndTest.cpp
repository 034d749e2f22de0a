// The one-machine cluster of scripts/run-local used as a plain user would use it: the commands
// run as "nobody" against the cluster the script started (its master runs as root), over the
// private munged's socket when the script started one.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/CommandRun.h"
#include "support/DaemonChild.h"
#include "support/MailRecorder.h"
#include "support/OpenPrograms.h"
#include "support/PlainUser.h"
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
        std::string why;
        if (!PlainUser::named("nobody", nobody_, why)) GTEST_SKIP() << why;
        // daemon is refused a checkpoint of nobody's step where the system has that user.
        PlainUser::named("daemon", daemon_, why);
        // The script runs the programs of the build it is given, and nobody runs the commands (and
        // the step notifier) from there: the open tree of the build's programs, with those the
        // script checks for, the checkpoint program the master finds beside the starter and the
        // simulated torus control system's.
        for (const char* program :
             {"master/Gantr_master", "cm/Gantr_negotiator", "peers/Gantr_schedd", "peers/Gantr_startd",
              "peers/gnstepnotify", "peers/gn_brennoc-checkpoint", "commands/gnq", "commands/gnstatus",
              "commands/gnsubmit", "commands/gnctl", "lib/libgnmhsim.so", "peers/gnmhctl"})
            DaemonChild::program(program);
        build_ = OpenPrograms::root();
        chmod(dir_.path().c_str(), 0755);
        run_ = dir_.file("run");
        jobs_ = dir_.file("jobs");
        fs::create_directories(jobs_);
        chmod(jobs_.c_str(), 0777);
        const ScriptRun r =
            script("--dir '" + run_ + "' --build '" + build_ + "' --no-build --start" + startArgs(), startEnv());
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
    // Further arguments of the script's start; without them the cluster runs as shipped (the
    // backfill scheduler, whose steps take their class's default wall-clock limit).
    virtual std::string startArgs() { return ""; }
    // Variables of the script's environment ("NAME='value' ..."), which the master and its
    // daemons inherit.
    virtual std::string startEnv() { return ""; }
    static ScriptRun script(const std::string& args, const std::string& env = "") {
        return runShell(env + " bash '" + source("scripts/run-local") + "' " + args + " 2>&1 </dev/null");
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
        return asUser(nobody_, command, args, config, input, extra);
    }
    CommandResult asUser(const PlainUser& user, const std::string& command, const std::vector<std::string>& args,
                         const std::string& config = "", const std::string& input = "",
                         const std::vector<std::string>& extra = {}) {
        CommandRun c;
        if (!startAs(c, user, command, args, config, input, extra)) return CommandResult();
        return c.finish(180000);
    }
    // The same started in the background: false when it could not be.
    bool startAs(CommandRun& c, const PlainUser& user, const std::string& command, const std::vector<std::string>& args,
                 const std::string& config = "", const std::string& input = "",
                 const std::vector<std::string>& extra = {}) {
        std::vector<std::string> env = {"GANTR_CONFIG=" + (config.empty() ? run_ + "/gantrel.cfg" : config)};
        env.insert(env.end(), extra.begin(), extra.end());
        if (fs::exists(run_ + "/munge/munge.socket"))
            env.push_back("GANTREL_MUNGE_SOCKET=" + run_ + "/munge/munge.socket");
        std::vector<std::string> words = {"-c", "cd \"$0\" && exec \"$@\"", jobs_, CommandRun::program(command)};
        words.insert(words.end(), args.begin(), args.end());
        return c.start("/bin/sh", words, env, input, &user);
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

    // The torus runs: the shipped torus sample job in the jobs directory; the simulated control
    // system's program on the run directory's machine; the new partition the central manager's
    // log names for the step, waited for up to two minutes (empty when it does not come).
    std::string torusSample() {
        std::ifstream sample(source("etc/sample-torus.cmd"));
        std::stringstream text;
        text << sample.rdbuf();
        return job("sample-torus.cmd", text.str());
    }
    CommandResult control(const std::vector<std::string>& args) {
        std::vector<std::string> words = {run_ + "/torus/machine.desc"};
        words.insert(words.end(), args.begin(), args.end());
        return CommandRun::run(build_ + "/peers/gnmhctl", words, {});
    }
    std::string newPartition(const std::string& step) {
        std::string partition;
        waitUntil(
            [&] {
                const std::string l = log("NegotiatorLog");
                const std::string head = "GN: MH: Step " + step + ": assign new partition ";
                const size_t at = l.find(head);
                if (at == std::string::npos) return false;
                const size_t from = at + head.size();
                partition = l.substr(from, l.find(' ', from) - from);
                return true;
            },
            120000);
        return partition;
    }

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
    static int count(const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

    // Made first: the programs the case names lie where they can reach them.
    PlainUser nobody_, daemon_;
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
};

// The same cluster as a torus cluster on the simulated control system.
class RunLocalTorusTest : public RunLocalEndToEndTest {
protected:
    std::string startArgs() override { return " --torus"; }
};

// The cluster's job-queue daemon mailing through a recorder; `fair_share` turns fair share on.
class RunLocalAsShippedTest : public RunLocalEndToEndTest {
protected:
    std::string startArgs() override { return fair_share ? " --set FAIR_SHARE_TOTAL_SHARES=100" : ""; }
    std::string startEnv() override { return "GANTREL_MAIL_PROGRAM='" + mail_.program() + "'"; }

    // A job command file of nobody's whose step writes its process id to <name>.pid and runs until
    // <name>.go appears (at most two minutes), with the further "#GN" lines.
    std::string waitingJob(const std::string& name, const std::string& lines = "") {
        return job(name + ".cmd", "#!/bin/sh\n#GN output = " + name + ".out\n" + lines + "echo $$ > " + name +
                                      ".pid\ni=0\nwhile [ ! -e " + name +
                                      ".go ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done\necho done\n");
    }
    // Submits it as nobody; the step id.
    std::string submitWaiting(const std::string& name, const std::string& lines = "") {
        const CommandResult r = asNobody("gnsubmit", {waitingJob(name, lines)});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return stepOf(r.out);
    }
    void release(const std::string& name) { std::ofstream(jobs_ + "/" + name + ".go") << "go\n"; }
    bool waitStatus(const std::string& step, const std::string& st) {
        return waitUntil([&] { return status(step) == st; }, 120000);
    }
    // The state letter of the step's program ('T' stopped) from /proc; 0 when it cannot be read.
    char programState(const std::string& name) {
        const std::string pid = DaemonChild::slurp(jobs_ + "/" + name + ".pid");
        const std::string stat = DaemonChild::slurp("/proc/" + pid.substr(0, pid.find('\n')) + "/stat");
        const size_t paren = stat.rfind(')');
        return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
    }
    // "12.0" for the step "host.12.0": the id as a user types it.
    static std::string shortId(const std::string& step) {
        const size_t job = step.rfind('.', step.rfind('.') - 1);
        return step.substr(job + 1);
    }
    // The line of a long listing that starts with the label, without the blanks before it.
    static std::string line(const std::string& text, const std::string& label) {
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) {
            const size_t from = l.find_first_not_of(' ');
            if (from != std::string::npos && l.compare(from, label.size(), label) == 0) return l.substr(from);
        }
        return "";
    }

    bool fair_share = false;
    MailRecorder mail_{dir_.path()};
};

// The same with fair share on.
class RunLocalAsShippedFairShareTest : public RunLocalAsShippedTest {
protected:
    RunLocalAsShippedFairShareTest() { fair_share = true; }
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
    const CommandResult shown = control({"show"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_TRUE(has(shown.out, "machine MH-local 2x2x4 ")) << shown.out;
}

// scripts/run-local --torus --check is not passed by a loaded bridge alone: with every boot of
// the control system made to fail (armed in the run directory's state file, which stays from
// run to run), the sample job never runs, and the check exits non-zero saying so, with the
// step's message. (The cluster the fixture started only makes the state file; it is stopped
// first.)
TEST_F(RunLocalTorusTest, TheCheckFailsWhenThePartitionCannotBoot) {
    ScriptRun r = script("--stop --dir '" + run_ + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    started_ = false;
    const CommandResult armed = control({"fail", "pm_create_partition", "1000"});
    ASSERT_EQ(armed.status, 0) << armed.out << armed.err;
    r = script("--torus --check --no-build --dir '" + run_ + "' --build '" + build_ + "'");
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "check failed: the torus job ")) << r.output;
    EXPECT_TRUE(has(r.output, " never ran on a READY partition; gnq -s ")) << r.output;
    EXPECT_TRUE(has(r.output, "Error booting partition or adding user")) << r.output;
    EXPECT_FALSE(has(r.output, "check passed")) << r.output;
}

// The shipped torus sample job, submitted by a plain user: the central manager makes a 2x1x1
// partition for it, the control system boots it and hands it to the user, the step runs on it
// with the execution daemon's control-system job, and the partition is freed once the job has
// left the queue. A second copy with every boot made to fail waits with the boot's message.
TEST_F(RunLocalTorusTest, TheTorusSampleJobRunsOnAPartitionMadeForIt) {
    const std::string file = torusSample();
    CommandResult r = asNobody("gnsubmit", {file});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string step = stepOf(r.out);
    ASSERT_FALSE(step.empty()) << r.out;

    // Its partition, as the central manager's log names it.
    const std::string partition = newPartition(step);
    ASSERT_FALSE(partition.empty()) << log("NegotiatorLog");
    EXPECT_EQ(partition.rfind("GN", 0), 0u) << partition;
    std::string listing;
    ASSERT_TRUE(waitUntil(
        [&] {
            listing = asNobody("gnq", {"-l", step}).out;
            return has(listing, " MH Partition State: READY\n") && has(listing, "             Status: Running\n");
        },
        120000))
        << listing << log("NegotiatorLog");
    EXPECT_TRUE(has(listing, "Partition Allocated: " + partition + "\n")) << listing;
    // A shape may be turned (the rotate mark is on by default): two base partitions in a row.
    EXPECT_TRUE(has(listing, "Shape Requested: 2x1x1\n")) << listing;
    EXPECT_TRUE(has(listing, "Shape Allocated: 2x1x1\n") || has(listing, "Shape Allocated: 1x2x1\n") ||
                has(listing, "Shape Allocated: 1x1x2\n"))
        << listing;
    r = asNobody("gnstatus", {"-P", "all"});
    EXPECT_TRUE(has(r.out, "Partition Id: " + partition + "\n")) << r.out;
    EXPECT_TRUE(has(r.out, "  Partition State: READY\n")) << r.out;
    EXPECT_TRUE(has(r.out, "  Users: nobody \n")) << r.out;
    // The execution daemon's control-system job of the step, running on the partition; the
    // central manager reads it back at its next pass, and gnq -l shows its state and number.
    r = control({"show"});
    EXPECT_TRUE(has(r.out, "job " + step + " " + partition + " 2\n")) << r.out;
    EXPECT_TRUE(waitUntil(
        [&] {
            listing = asNobody("gnq", {"-l", step}).out;
            return has(listing, "     Meshara Status: RUNNING\n") || status(step).empty();
        },
        120000))
        << listing;
    EXPECT_TRUE(has(listing, "     Meshara Status: RUNNING\n")) << listing;
    EXPECT_TRUE(has(listing, "     Meshara Job Id: ") && !has(listing, "     Meshara Job Id: 0\n") &&
                !has(listing, "     Meshara Job Id: \n"))
        << listing;

    const std::string out = waitFile("sample-torus.out", "torus sample job ran on ");
    EXPECT_TRUE(has(out, "torus sample job ran on ")) << out;
    EXPECT_TRUE(waitUntil([&] { return status(step).empty(); }, 60000)) << status(step);
    // Freed: the control system lists it FREE or no longer, and the step's job terminated.
    EXPECT_TRUE(waitUntil(
        [&] {
            r = control({"show"});
            return !has(r.out, "partition " + partition + " ") || has(r.out, "partition " + partition + " 0 ");
        },
        60000))
        << r.out;
    EXPECT_TRUE(has(r.out, "job " + step + " " + partition + " 3\n")) << r.out;

    // Every boot fails: the step stays without a partition and says why.
    ASSERT_EQ(control({"fail", "pm_create_partition", "1000"}).status, 0);
    r = asNobody("gnsubmit", {file});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string failing = stepOf(r.out);
    std::string why;
    EXPECT_TRUE(waitUntil(
        [&] {
            why = asNobody("gnq", {"-s", failing}).out;
            return has(why, "Error booting partition or adding user");
        },
        120000))
        << why << log("NegotiatorLog");
    EXPECT_NE(status(failing), "R");
    ASSERT_EQ(asNobody("gncancel", {failing}).status, 0);
    ASSERT_EQ(control({"fail", "pm_create_partition", "0"}).status, 0);
}

// The torus cluster with its partitions kept for reuse: a second copy of the sample job,
// submitted once the first has left the queue, runs on the first one's partition, which the
// control system holds READY from the first copy's run to the second's end. (The scheduling
// category of the central manager's log shows the reuse.)
class RunLocalTorusReuseTest : public RunLocalEndToEndTest {
protected:
    std::string startArgs() override {
        return " --torus --set TORUS_PARTITION_REUSE=TRUE --set 'NEGOTIATOR_DEBUG=D_COMMAND D_SCHED'";
    }
};

TEST_F(RunLocalTorusReuseTest, ASecondCopyOfTheSampleJobReusesTheBootedPartition) {
    const std::string file = torusSample();
    // The partition's state in the control system's listing: -1 when it lists none.
    const auto stateOf = [&](const std::string& partition) {
        const CommandResult r = control({"show"});
        const std::string head = "partition " + partition + " ";
        const size_t at = r.out.find(head);
        return at == std::string::npos ? -1 : std::atoi(r.out.c_str() + at + head.size());
    };
    CommandResult r = asNobody("gnsubmit", {file});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string first = stepOf(r.out);
    const std::string partition = newPartition(first);
    ASSERT_FALSE(partition.empty()) << log("NegotiatorLog");
    ASSERT_TRUE(waitUntil([&] { return stateOf(partition) == 2; }, 120000)) << partition;

    // From READY on, the partition is sampled until the second copy has left the queue.
    std::vector<int> states;
    const auto sampleUntil = [&](const std::function<bool()>& done) {
        return waitUntil(
            [&] {
                states.push_back(stateOf(partition));
                return done();
            },
            180000);
    };
    ASSERT_TRUE(sampleUntil([&] { return status(first).empty(); })) << status(first);
    r = asNobody("gnsubmit", {file});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string second = stepOf(r.out);
    ASSERT_TRUE(sampleUntil([&] {
        return has(log("NegotiatorLog"), "step " + second + " can use reusable partition \"" + partition + "\"\n");
    }))
        << log("NegotiatorLog");
    ASSERT_TRUE(sampleUntil([&] { return status(second).empty(); })) << status(second);
    EXPECT_TRUE(has(log("NegotiatorLog"), "GN: MH: Step " + first + ": assign new partition " + partition + " "));
    EXPECT_FALSE(has(log("NegotiatorLog"), "GN: MH: Step " + second + ": assign new partition "))
        << log("NegotiatorLog");
    EXPECT_EQ(std::count(states.begin(), states.end(), 2), static_cast<long>(states.size()))
        << "the partition left READY between or during the two copies";
    // The second copy's step ran on it, with a control-system job of its own that has ended.
    r = control({"show"});
    EXPECT_TRUE(has(r.out, "job " + second + " " + partition + " 3\n")) << r.out;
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
        if (c.user == "daemon" && daemon_.name.empty()) continue;
        r = asUser(c.user == "daemon" ? daemon_ : nobody_, "gnckpt", c.args);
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

// A plain user's jobs on the cluster as shipped: a job without a wall-clock limit runs within its
// class's default, which gnq -l shows, while gnstatus -l shows the machine busy with it; one asking
// more than the class allows is refused at submission; a step the central manager will not run
// (a class without limits, under the backfill scheduler) is told to its owner: its error file and
// a mail hold the reason, and gnsubmit -s of it returns, as it does for a step removed before it
// ran.
TEST_F(RunLocalAsShippedTest, ClassLimitsReachTheStepAndAStepThatDoesNotRunIsTold) {
    const std::string step = submitWaiting("plain");
    ASSERT_FALSE(step.empty());
    ASSERT_TRUE(waitStatus(step, "R")) << status(step);
    const CommandResult listed = asNobody("gnq", {"-l", step});
    EXPECT_EQ(line(listed.out, "Wall Clk Hard Limit:"), "Wall Clk Hard Limit: 1:00:00 (3600 seconds)") << listed.out;
    EXPECT_EQ(line(listed.out, "Wall Clk Soft Limit:"), "Wall Clk Soft Limit: 1:00:00 (3600 seconds)") << listed.out;
    EXPECT_EQ(line(listed.out, "Preemptable:"), "Preemptable: yes") << listed.out;
    // The machine runs the step in its one initiator of the class.
    const CommandResult machine = asNobody("gnstatus", {"-l"});
    EXPECT_EQ(line(machine.out, "Running Steps"), "Running Steps       = " + step) << machine.out;
    EXPECT_EQ(line(machine.out, "ConfiguredClasses"), "ConfiguredClasses   = small(1) ") << machine.out;
    EXPECT_EQ(line(machine.out, "AvailableClasses"), "AvailableClasses    = ") << machine.out;
    release("plain");
    EXPECT_EQ(waitFile("plain.out", "done\n"), "done\n");

    // Above the class's hard limit: refused with the file, line, keyword, class and limit.
    CommandResult r =
        asNobody("gnsubmit", {job("long.cmd", "#!/bin/sh\n#GN wall_clock_limit = 13:00:00\necho long\n")});
    EXPECT_EQ(r.status, 256 - 7) << r.out << r.err;
    EXPECT_TRUE(has(r.err,
                    "long.cmd\", line 2, keyword \"wall_clock_limit\": the hard limit 46800 seconds is above "
                    "the hard limit 43200 seconds of the class \"small\""))
        << r.err;
    EXPECT_TRUE(has(r.err, "gnsubmit: 2512-051 This job has not been submitted to Gantrel.\n")) << r.err;

    // A class the configuration does not give has no limits: the step names none, and the
    // backfill scheduler cannot run it.
    const size_t mails = mail_.mails().size();
    r = asNobody("gnsubmit",
                 {"-s", job("never.cmd", "#!/bin/sh\n#GN class = nightly\n#GN error = never.err\necho never\n")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string never = stepOf(r.out);
    ASSERT_FALSE(never.empty()) << r.out;
    const std::string reason = "2544-851 Wall_clock_limit not specified, but is required when using this scheduler.\n";
    EXPECT_TRUE(has(DaemonChild::slurp(jobs_ + "/never.err"), reason)) << DaemonChild::slurp(jobs_ + "/never.err");
    struct stat st {};
    ASSERT_EQ(stat((jobs_ + "/never.err").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, getpwnam("nobody")->pw_uid);
    EXPECT_TRUE(waitUntil([&] { return status(never).empty(); }, 60000)) << status(never);
    // Mailed to nobody: the plain step's completion, and the step that did not run with its reason.
    ASSERT_TRUE(mail_.waitMails(mails + 1, 60000)) << log("ScheddLog");
    bool told = false, completed = false;
    for (const MailRecorder::Mail& m : mail_.mails()) {
        const bool to_nobody = !m.args.empty() && m.args.back() == "nobody";
        told = told || (to_nobody && has(m.body, "Step " + never + " ") && has(m.body, reason));
        completed = completed || (to_nobody && has(m.body, "Step " + step + " ") && has(m.body, "has completed"));
    }
    EXPECT_TRUE(told) << log("ScheddLog");
    EXPECT_TRUE(completed) << log("ScheddLog");

    // A step removed before it ran ends a gnsubmit -s that waits for it too.
    CommandRun waiting;
    ASSERT_TRUE(
        startAs(waiting, nobody_, "gnsubmit", {"-s", job("held.cmd", "#!/bin/sh\n#GN hold = user\necho held\n")}));
    std::string held;
    EXPECT_TRUE(waitUntil(
        [&] {
            std::istringstream in(asNobody("gnq", {"-r", "%id", "%st"}).out);
            for (std::string l; std::getline(in, l);)
                if (l.size() > 2 && l.compare(l.size() - 2, 2, "!H") == 0) held = l.substr(0, l.size() - 2);
            return !held.empty();
        },
        60000));
    r = asNobody("gncancel", {held});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    r = waiting.finish(60000);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "\" has been submitted.\n")) << r.out;
}

// What an administrator does on the cluster as shipped, with steps named without their host: a
// running step is preempted by suspension (its program stopped) and resumed, and once made
// nonpreemptable is not preempted; an idle step's CPUs change; a step moved to a class no machine
// serves and back runs; gnmkres makes reservations (the administrator's and a user's) and gnbind
// binds a step to one; gnctl drains the class; a fair-share reset is served, before and after the
// job-queue daemon has sent usage.
TEST_F(RunLocalAsShippedFairShareTest, TheAdministratorActsOnStepsNamedWithoutTheirHost) {
    // A fair-share reset before the job-queue daemon has sent any usage.
    CommandResult r = asRoot("gnfs", {"-r"});
    EXPECT_EQ(r.status, 0) << r.out << r.err << log("NegotiatorLog");
    EXPECT_EQ(r.out, "gnfs: request has been sent to Gantrel.\n") << r.err;

    const std::string first = submitWaiting("first");
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(waitStatus(first, "R")) << status(first);
    ASSERT_TRUE(waitUntil([&] { return programState("first") != 0; }, 60000));

    r = asRoot("gnpreempt", {"-m", "su", shortId(first)});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(waitStatus(first, "E")) << status(first) << log("NegotiatorLog");
    EXPECT_TRUE(waitUntil([&] { return programState("first") == 'T'; }, 60000)) << programState("first");
    r = asRoot("gnpreempt", {"-r", shortId(first)});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(waitStatus(first, "R")) << status(first);
    EXPECT_TRUE(waitUntil([&] { return programState("first") != 'T'; }, 60000));

    r = asRoot("gnmodify", {"-p", "nopreempt", shortId(first)});
    EXPECT_EQ(r.out, "gnmodify: request has been sent to Gantrel.\n") << r.err;
    EXPECT_TRUE(waitUntil([&] { return has(log("ScheddLog"), "Step " + first + ": preemptable 0 kept.\n"); }, 60000));
    r = asRoot("gnpreempt", {"-m", "su", shortId(first)});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(waitUntil(
        [&] {
            return has(log("NegotiatorLog"),
                       "Step " + first + " has been marked non preemptable, the step will not be preempted.\n");
        },
        60000));
    EXPECT_EQ(status(first), "R");
    EXPECT_NE(programState("first"), 'T');

    // Two steps wait for the machine's one initiator.
    const std::string moved = submitWaiting("moved");
    const std::string cpus = submitWaiting("cpus");
    ASSERT_FALSE(moved.empty());
    ASSERT_FALSE(cpus.empty());
    ASSERT_TRUE(waitStatus(cpus, "I")) << status(cpus);
    r = asNobody("gnmodify", {"-c", "2", shortId(cpus)});
    EXPECT_EQ(r.out, "gnmodify: request has been sent to Gantrel.\n") << r.err;
    EXPECT_EQ(line(asNobody("gnq", {"-l", cpus}).out, "Resources:"), "Resources: ConsumableCpus(2)");
    // A well-formed id the central manager does not know: sent, and refused for the step (-15).
    r = asNobody("gnmodify", {"-c", "2", "999999.0"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(
        has(r.out + r.err, "refused to modify step " + first.substr(0, first.find('.')) + ".999999.0 (code -15)"))
        << r.out << r.err;
    r = asRoot("gncancel", {cpus});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const char* cls : {"nightly", "small"}) {
        r = asNobody("gnmodify", {"-C", cls, shortId(moved)});
        EXPECT_EQ(r.out, "gnmodify: request has been sent to Gantrel.\n") << cls << r.err;
    }
    release("first");
    EXPECT_TRUE(waitStatus(moved, "R")) << status(moved) << asNobody("gnq", {"-s", moved}).out;
    release("moved");
    EXPECT_EQ(waitFile("moved.out", "done\n"), "done\n");

    // Reservations of the machine three and five hours ahead, by the administrator and by a
    // user; a waiting step bound to the administrator's by its short id.
    auto at = [](int hours) {
        const time_t when = time(nullptr) + hours * 3600;
        char day[32], hour[16];
        std::strftime(day, sizeof day, "%m/%d/%Y", std::localtime(&when));
        std::strftime(hour, sizeof hour, "%H:%M", std::localtime(&when));
        return std::vector<std::string>{"-t", day, hour, "-d", "10", "-n", "1"};
    };
    r = asRoot("gnmkres", at(3));
    EXPECT_EQ(r.status, 0) << r.out << r.err << log("NegotiatorLog");
    const std::string made = "gnmkres: The reservation ";
    ASSERT_TRUE(has(r.out, made)) << r.out << r.err;
    const std::string rid =
        r.out.substr(r.out.find(made) + made.size(), r.out.find(" has been") - r.out.find(made) - made.size());
    r = asNobody("gnmkres", at(5));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "has been successfully made")) << r.out << r.err;
    const std::string bound = submitWaiting("bound", "#GN hold = user\n");
    ASSERT_TRUE(waitStatus(bound, "H")) << status(bound);
    r = asRoot("gnbind", {"-R", rid, shortId(bound)});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(waitUntil(
        [&] {
            return has(line(asNobody("gnq", {"-l", bound}).out, "Reservation ID:"), rid);
        },
        60000))
        << asNobody("gnq", {"-l", bound}).out;

    // The class of the machine is drained.
    r = asRoot("gnctl", {"drain", "startd", "small"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Sent drain command to host")) << r.out << r.err;
    EXPECT_TRUE(waitUntil(
        [&] { return line(asNobody("gnstatus", {"-l"}).out, "DrainedClasses") == "DrainedClasses      = small "; },
        60000))
        << asNobody("gnstatus", {"-l"}).out;

    // And once the job-queue daemon has sent the usage of the steps that ended.
    r = asRoot("gnfs", {"-r"});
    EXPECT_EQ(r.status, 0) << r.out << r.err << log("NegotiatorLog");
    EXPECT_EQ(r.out, "gnfs: request has been sent to Gantrel.\n") << r.err;
}
