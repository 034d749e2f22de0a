// gnmodify end to end on the one-machine cluster: the real central manager, the stand-in
// job-queue daemon and the stand-in execution daemon gn-node-a (class small). Root is the
// administrator; the jobs are nobody's, submitted and modified by him (PlainUser: the programs
// lie where he can reach them). gn-node-a has ConsumableMemory(512). The class big is offered by no
// machine, so that its steps wait; it allows ConsumableMemory(1024) per task. The cluster has the floating resource
// FloatLic, and the stand-in submits the steps named "heldres" on resource-submission hold. The tests run as root;
// elsewhere they skip.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/OneMachineCluster.h"
#include "support/PlainUser.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kSent = "gnmodify: request has been sent to Gantrel.\n";
const std::string kNotSent = "gnmodify: request has not been sent to Gantrel.\n";

class GnmodifyEndToEndTest : public OneMachineClusterTest {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as nobody";
        std::string why;
        if (!PlainUser::named("nobody", nobody_, why)) GTEST_SKIP() << why;
        started_ = true;
        node_lines += "    resources = ConsumableMemory(512)\n";
        startCluster("GANTR_ADMIN = root\nFLOATING_RESOURCES = FloatLic(4)\nSCHEDD_TEST_CONTROLS = resource_hold=heldres\n" +
                         moreGlobals(),
                     "big: type = class\n    max_resources = ConsumableMemory(1024)\n" + moreStanzas());
        if (HasFatalFailure()) return;
        const std::string munge = cm.mungeSocket();
        for (const std::string& d : {schedd.dir().path(), schedd.dir().comm(), cm.dir().path(),
                                     munge.substr(0, munge.rfind('/')), files.path()})
            ASSERT_EQ(chmod(d.c_str(), 0755), 0) << d;
        for (const std::string& f : {schedd.dir().configFile(), schedd.dir().file("hosts"), cm.dir().file("hosts")})
            ASSERT_EQ(chmod(f.c_str(), 0644), 0) << f;
        jobs_ = files.file("jobs");
        ASSERT_EQ(mkdir(jobs_.c_str(), 0777), 0);
        ASSERT_EQ(chmod(jobs_.c_str(), 0777), 0);
    }
    void TearDown() override {
        if (started_) OneMachineClusterTest::TearDown();
    }
    // Keywords and stanzas a fixture of its own adds.
    virtual std::string moreGlobals() { return ""; }
    virtual std::string moreStanzas() { return ""; }

    // The command run as nobody or root from the jobs' directory.
    CommandResult as(const std::string& user, const std::string& name, const std::vector<std::string>& args) {
        EXPECT_TRUE(user == "root" || user == nobody_.name) << "no such user of the cluster: " << user;
        std::vector<std::string> words = {"-c", "cd \"$0\" && exec \"$@\"", jobs_, CommandRun::program(name)};
        words.insert(words.end(), args.begin(), args.end());
        CommandRun c;
        if (!c.start("/bin/sh", words, commandEnv(), "", user == "root" ? nullptr : &nobody_)) return CommandResult();
        return c.finish();
    }
    CommandResult gnmodify(const std::string& user, const std::vector<std::string>& args) {
        return as(user, "gnmodify", args);
    }

    // Submits a job of one step with the further "#GN" lines as nobody; the step's identifier
    // once the central manager has it.
    std::string submit(const std::string& name, const std::string& lines, const std::string& script = "echo hi\n") {
        const std::string file = jobs_ + "/" + name + ".cmd";
        std::ofstream(file) << "#!/bin/sh\n#GN step_name = " + name + "\n" + lines + script;
        chmod(file.c_str(), 0755);
        const CommandResult r = as("nobody", "gnsubmit", {file});
        const std::string prefix = "gnsubmit: The job \"";
        const size_t at = r.out.find(prefix);
        EXPECT_NE(at, std::string::npos) << r.out << r.err << schedd.logText();
        if (at == std::string::npos) return std::string();
        const std::string job = r.out.substr(at + prefix.size(), r.out.find('"', at + prefix.size()) - at - prefix.size());
        EXPECT_TRUE(cmLogs("@@@ JobNew jobid " + job + "\n")) << cm.logText();
        return job + ".0";
    }
    bool scheddLogs(const std::string& text, size_t from = 0) {
        return DaemonChild::waitForText(schedd.logFile(), text, from, kWaitMs);
    }
    // The step's per-task and per-node lines of the long listing, from the central manager or
    // (-x) from the job-queue daemon.
    std::string resourceLines(const std::string& step, bool from_schedd) {
        std::vector<std::string> args = {"-l", step};
        if (from_schedd) args.insert(args.begin(), "-x");
        const CommandResult q = command("gnq", args);
        std::string out;
        for (const char* label : {"          Resources:", "     Node Resources:"}) {
            const size_t at = q.out.find(label);
            if (at == std::string::npos) return q.out + q.err;
            out += q.out.substr(at, q.out.find('\n', at) + 1 - at);
        }
        return out;
    }

    // Made before SetUp starts the cluster: its daemons lie where he can reach them too.
    PlainUser nobody_;
    bool started_ = false;
    std::string jobs_;
};

}  // namespace

// nobody sets the consumable CPUs and memory of his idle step: both copies change, and the
// job-queue daemon, started again, gives the central manager the job with the new amount.
TEST_F(GnmodifyEndToEndTest, TheOwnerSetsConsumablesAndTheJobQueueDaemonKeepsThem) {
    struct Case {
        const char* option;
        const char* value;
        const char* resource;
    } cases[] = {{"-c", "2", "ConsumableCpus"}, {"-m", "100", "ConsumableMemory"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        const std::string step = submit(std::string("idle") + (c.option + 1), "#GN class = big\n");
        ASSERT_FALSE(step.empty());
        size_t cm_mark = cm.logText().size(), schedd_mark = schedd.logText().size();
        const CommandResult r = gnmodify("nobody", {c.option, c.value, step});
        EXPECT_EQ(r.status, 0) << r.out << r.err << cm.logText().substr(cm_mark);
        EXPECT_EQ(r.out, kSent);
        EXPECT_TRUE(cmLogs(std::string("Modify ") + c.resource + " to be " + c.value + "\n", cm_mark));
        EXPECT_TRUE(scheddLogs("Step " + step + ": " + c.resource + " " + c.value + " kept.\n", schedd_mark))
            << schedd.logText().substr(schedd_mark);
        const std::string amount = std::string(c.resource) + "(" + (c.resource[10] == 'C' ? "2" : "100");
        CommandResult q = commandUntil("gnq", {"-l", step}, amount);
        EXPECT_TRUE(has(q.out, amount)) << q.out << q.err;

        // Started again, the stand-in resends the job from its spool.
        cm_mark = cm.logText().size();
        EXPECT_EQ(schedd.stop(SIGTERM), 0);
        ASSERT_TRUE(schedd.start()) << schedd.error();
        ASSERT_TRUE(cmLogs("@@@ ScheddReset machine " + ScheddChild::machineName() + "\n", cm_mark)) << cm.logText();
        q = commandUntil("gnq", {"-l", step}, amount);
        EXPECT_TRUE(has(q.out, amount)) << q.out << q.err;
    }
}

// A step whose node requirements name the resource: the amount and a whole list are refused
// with 2512-590 after the sent message, and neither copy changes.
TEST_F(GnmodifyEndToEndTest, ANodeRequirementOfTheResourceRefusesTheChange) {
    const std::string step = submit("noded", "#GN class = big\n#GN node_resources = ConsumableMemory(50)\n");
    ASSERT_FALSE(step.empty());
    const size_t schedd_mark = schedd.logText().size();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-m", "100", step}, {"-k", "resources=ConsumableMemory(100)", step}}) {
        SCOPED_TRACE(args[1]);
        const CommandResult r = gnmodify("nobody", args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out.rfind(kSent, 0), 0u) << r.out;
        EXPECT_TRUE(has(r.out, "2512-590")) << r.out;
        EXPECT_TRUE(has(r.out, "(code -28)")) << r.out;
    }
    const CommandResult q = command("gnq", {"-l", step});
    EXPECT_FALSE(has(q.out, "ConsumableMemory(100")) << q.out;
    EXPECT_FALSE(has(schedd.logText().substr(schedd_mark), "step " + step + ", ")) << schedd.logText();
}

// nobody's resource list replaces his idle step's in both copies, the spool's included; the
// class's own limit is taken, and an empty list empties it.
TEST_F(GnmodifyEndToEndTest, AResourceListReplacesTheStepsInBothDaemons) {
    const std::string step =
        submit("lists", "#GN class = big\n#GN resources = ConsumableCpus(1) ConsumableVirtualMemory(8)\n");
    ASSERT_FALSE(step.empty());
    struct Case {
        const char* value;
        const char* shown;
    } cases[] = {
        {"ConsumableCpus(2) ConsumableMemory(64)", "          Resources: ConsumableCpus(2) ConsumableMemory(64"},
        {"ConsumableMemory(1024)", "          Resources: ConsumableMemory(1"},
        {"", "          Resources: \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const size_t schedd_mark = schedd.logText().size();
        const CommandResult r = gnmodify("nobody", {"-k", std::string("resources=") + c.value, step});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, kSent);
        EXPECT_TRUE(scheddLogs("Step " + step + ": RESOURCES \"" + c.value + "\" kept.\n", schedd_mark))
            << schedd.logText().substr(schedd_mark);
        for (bool from_schedd : {false, true}) {
            const std::string lines = resourceLines(step, from_schedd);
            EXPECT_TRUE(has(lines, c.shown)) << from_schedd << "\n" << lines;
            EXPECT_FALSE(has(lines, "ConsumableVirtualMemory")) << lines;
        }
    }
    // The spool holds the emptied list: the stand-in, started again, lists it so.
    EXPECT_EQ(schedd.stop(SIGTERM), 0);
    ASSERT_TRUE(schedd.start()) << schedd.error();
    const std::string lines = resourceLines(step, true);
    EXPECT_TRUE(has(lines, "          Resources: \n")) << lines;
    EXPECT_FALSE(has(lines, "Consumable")) << lines;
}

// A step the job-queue daemon held for lacking resources: new node resources release it, the
// daemon hears the flags before the change, and the step runs.
TEST_F(GnmodifyEndToEndTest, NodeResourcesReleaseAResourceSubmissionHold) {
    const std::string step = submit("heldres", "#GN class = small\n");
    ASSERT_FALSE(step.empty());
    ASSERT_TRUE(cmLogs("Step " + step + " enqueued HOLD\n")) << cm.logText();
    const size_t cm_mark = cm.logText().size(), schedd_mark = schedd.logText().size();
    const CommandResult r = gnmodify("nobody", {"-k", "node_resources=ConsumableMemory(1)", step});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, kSent);
    ASSERT_TRUE(cmLogs("GN: Step " + step + ": Running from Schedd\n", cm_mark)) << cm.logText().substr(cm_mark);
    ASSERT_TRUE(scheddLogs("Step " + step + ": NODE_RESOURCES \"ConsumableMemory(1)\" kept.\n", schedd_mark));
    const std::string log = schedd.logText().substr(schedd_mark);
    const size_t flags = log.find("Step " + step + ": flags 0x");
    const size_t change = log.find("Step " + step + ": NODE_RESOURCES");
    ASSERT_NE(flags, std::string::npos) << log;
    EXPECT_LT(flags, change) << log;
}

// The refusals an owner meets: the administrator's keywords, torus keywords for a step that is
// not a torus step, an unknown step; -q keeps the sent line of a refusal.
TEST_F(GnmodifyEndToEndTest, RefusalsReachTheCommandAfterTheSentLine) {
    const std::string step = submit("mine", "#GN class = big\n");
    ASSERT_FALSE(step.empty());
    // A torus requirement far longer than any fixed buffer is checked whole and sent.
    std::string requirement = "mh_requirements=(Memory >= 1)";
    while (requirement.size() < 3000) requirement += " && (1 == 1)";
    struct Case {
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {{"-W", "4x", step}, "(code -13)"},
        {{"-p", "preempt", step}, "(code -13)"},
        {{"-s", "-5", step}, "(code -13)"},
        {{"-k", "sysprio=+5", step}, "(code -13)"},
        {{"-q", "-W", "1", step}, "(code -13)"},
        {{"-W", "1", "gn-nowhere.9.0"}, "step gn-nowhere.9.0 (code -15)"},
        {{"-k", "mh_connection=PREFER_TORUS", step}, "(code -23)"},
        {{"-k", "mh_size=2", step}, "(code -23)"},
        {{"-k", requirement, step}, "(code -23)"},
        {{"-k", "node_resources=FloatLic(1)", step}, "2512-589 Syntax error: The floating resource \"FloatLic\""},
        {{"-k", "resources=ConsumableMemory(2048)", step}, "2512-596"},
        {{"-k", "resources=ConsumableMemory 2", step}, "2512-355"},
        {{"-k", "resources=ConsumableCpus(1) 9lives(1)", step}, "\"9lives\" is not a valid consumable resource name"},
        {{"-k", "dstg_resources=ConsumableCpus(1)", step}, "2513-214"},
        {{"-k", "cluster_option=scale_across", step}, "2512-098"},
    };
    const size_t schedd_mark = schedd.logText().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const CommandResult r = gnmodify("nobody", c.args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out.rfind(kSent, 0), 0u) << r.out;
        EXPECT_TRUE(has(r.out, c.expected)) << r.out << r.err;
    }
    // Quiet: nothing for a change that was taken.
    const CommandResult q = gnmodify("nobody", {"-q", "-c", "1", step});
    EXPECT_EQ(q.status, 0) << q.out << q.err;
    EXPECT_EQ(q.out, "");
    // The job-queue daemon heard only of that change, which came after every refusal, and
    // neither copy holds anything else.
    ASSERT_TRUE(scheddLogs("Step " + step + ": ConsumableCpus 1 kept.\n", schedd_mark));
    const std::string log = schedd.logText().substr(schedd_mark);
    EXPECT_EQ(log.find("step " + step + ", "), log.rfind("step " + step + ", ")) << log;
    for (bool from_schedd : {false, true}) {
        const std::string lines = resourceLines(step, from_schedd);
        EXPECT_TRUE(has(lines, "          Resources: ConsumableCpus(1)\n     Node Resources: \n")) << lines;
    }
}

// The command's own checks: nothing is sent and the status is 1.
TEST_F(GnmodifyEndToEndTest, OptionsThatAreRefusedBeforeAnythingIsSent) {
    const size_t mark = cm.logText().size();
    struct Case {
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {{"-c", "4", "-m", "100", "a.1.0"}, "2512-039 The -m option is not compatible"},
        {{"-k", "class=a", "-k", "class=b", "a.1.0"}, "2512-039 The -k option"},
        {{"-c", "4x", "a.1.0"}, "\"4x\" is not valid for \"ConsumableCpus\""},
        {{"-k", "RESOURCES=ConsumableCpus(1)", "a.1.0"}, "RESOURCES=ConsumableCpus(1) is not a valid keyword assignment"},
        {{"-k", "mh_connection=ring", "a.1.0"}, "\"ring\" is not valid for \"mh_connection\""},
        {{"-k", "mh_shape=2x2", "a.1.0"}, "\"2x2\" is not valid for \"mh_shape\""},
        {{"-k", "MH_SHAPE=2xx2x1", "a.1.0"}, "\"2xx2x1\" is not valid for \"MH_SHAPE\""},
        {{"-k", "mh_requirements=1 == 1", "a.1.0"}, "is not valid for \"mh_requirements\""},
        {{"-s", "+5", "a.1.0"}, "\"+5\" is not valid for \"q_sysprio\""},
        {{"-X", "any", "-c", "1", "a.1.0"}, "The reserved word \"any\" is not a valid value for -X"},
        {{"-X", "all", "-c", "1", "a.1.0"}, "No multicluster environment found"},
        {{"-c", "1", "a.1.0", "a.2.0"}, "Usage: gnmodify"},
        {{"-c", "1"}, "Usage: gnmodify"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const CommandResult r = command("gnmodify", c.args);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(has(r.out, c.expected)) << r.out;
        EXPECT_FALSE(has(r.out, kSent)) << r.out;
    }
    EXPECT_FALSE(has(cm.logText().substr(mark), "Got Modify command")) << cm.logText().substr(mark);

    // The usage, the help and the banner end with status 0.
    struct Help {
        std::vector<std::string> args;
        std::vector<const char*> expected;
    } helps[] = {
        {{"-?"}, {"Usage: gnmodify {", " -k keyword=value } jobstep }\n"}},
        {{"-H"}, {"Options:", " -k keyword=value ..", "     Allows an arbitrary JCF keyword to be changed.", " jobstep\n\nIs the name"}},
        {{"-v"}, {"gnmodify"}},
    };
    for (const Help& h : helps) {
        SCOPED_TRACE(h.args[0]);
        const CommandResult r = command("gnmodify", h.args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        for (const char* e : h.expected) EXPECT_TRUE(has(r.out, e)) << r.out;
    }
}

// root extends a running step's limits (hard 5 s, soft 4 s) by a minute: both limits and end
// times move, the stand-in receives both flag bits and sends the new limits to the execution
// stand-in, whose timers follow them: the program (12 s) runs past the old limits and ends by
// itself, and neither daemon sees a limit pass. An idle step is refused -16; a step without
// limits is answered 0 and nothing is forwarded.
TEST_F(GnmodifyEndToEndTest, TheAdministratorExtendsARunningStepsWallClockLimits) {
    const std::string running = submit("long", "#GN class = small\n#GN wall_clock_limit = 5,4\n", "sleep 12\n");
    ASSERT_FALSE(running.empty());
    ASSERT_TRUE(cmLogs("GN: Step " + running + ": Running from Schedd\n")) << cm.logText();
    size_t cm_mark = cm.logText().size(), schedd_mark = schedd.logText().size();
    CommandResult r = gnmodify("root", {"-W", "1", running});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, kSent);
    EXPECT_TRUE(cmLogs("Current Hard Wall Clock Limit: old:  5 sec. new: 65 sec.\n", cm_mark)) << cm.logText().substr(cm_mark);
    EXPECT_TRUE(cmLogs("Current Soft Wall Clock Limit: old:  4 sec. new: 64 sec.\n", cm_mark));
    EXPECT_TRUE(scheddLogs("step " + running + ", WCLIMIT_ADD_MIN, code " + std::to_string(3 | 0x10000 | 0x100000),
                           schedd_mark))
        << schedd.logText().substr(schedd_mark);
    EXPECT_TRUE(scheddLogs("Step " + running + ": wall clock limits 65, 64 kept.\n", schedd_mark));
    const std::string rearmed = "Step " + running + ": wall-clock limits now 65 and 64 seconds from its start.\n";
    const std::string node = nodes.front();
    EXPECT_TRUE(DaemonChild::waitForText(startd.logFile(node), rearmed, 0, kWaitMs)) << startd.logText(node);
    // The program runs past the old limits and ends of itself; no limit passed anywhere.
    EXPECT_TRUE(cmLogs("@@@ JobCompleted stepid " + running + "\n", cm_mark)) << cm.logText().substr(cm_mark);
    EXPECT_FALSE(has(startd.logText(node), "Step " + running + " has passed its")) << startd.logText(node);
    EXPECT_FALSE(has(cm.logText(), "Step " + running + " exceeded the hard wallclock limit")) << cm.logText();
    EXPECT_FALSE(has(cm.logText(), "Step " + running + " has reached soft wallclock limit")) << cm.logText();

    const std::string idle = submit("waiting", "#GN class = big\n#GN wall_clock_limit = 5,4\n");
    ASSERT_FALSE(idle.empty());
    r = gnmodify("root", {"-W", "1", idle});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "(code -16)")) << r.out;

    const std::string unlimited = submit("free", "#GN class = small\n", "sleep 14\n");
    ASSERT_FALSE(unlimited.empty());
    ASSERT_TRUE(cmLogs("GN: Step " + unlimited + ": Running from Schedd\n")) << cm.logText();
    cm_mark = cm.logText().size();
    schedd_mark = schedd.logText().size();
    r = gnmodify("root", {"-W", "1", unlimited});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, kSent);
    EXPECT_TRUE(cmLogs("Hard Wall Clock Limit is", cm_mark)) << cm.logText().substr(cm_mark);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_FALSE(has(schedd.logText().substr(schedd_mark), "WCLIMIT_ADD_MIN")) << schedd.logText().substr(schedd_mark);
}

namespace {

// One starter on gn-node-a, so that a long job keeps the others waiting. Class small2 (priority
// 7) is offered by no machine, so its steps wait; rootonly takes only root, grouponly only
// root's group. SYSPRIO prefers the earlier step, and the central manager evaluates it again
// every second.
class GnmodifyQueueingTest : public GnmodifyEndToEndTest {
protected:
    GnmodifyQueueingTest() {
        node_lines = "    startd_runs_here = TRUE\n    schedd_runs_here = FALSE\n"
                     "    START = (LoadAvg < 1000.0)\n    MAX_STARTERS = 1\n    max_dstg_starters = 1\n"
                     "    class = small(1)\n";
    }
    std::string moreGlobals() override { return "SYSPRIO = 0 - QDate\nNEGOTIATOR_RECALCULATE_SYSPRIO_INTERVAL = 1\n"; }
    std::string moreStanzas() override {
        return "small2: type = class\n    priority = 7\n"
               "rootonly: type = class\n    include_users = root\n"
               "grouponly: type = class\n    include_groups = root\n";
    }
    // The value of a line of the step's long listing ("Class", "Account", "q_sysprio"), from the
    // central manager or (-x) from the job-queue daemon.
    std::string field(const std::string& step, const std::string& label, bool from_schedd = false) {
        std::vector<std::string> args = {"-l", step};
        if (from_schedd) args.insert(args.begin(), "-x");
        const CommandResult q = command("gnq", args);
        const std::string key = label + ": ";
        size_t at = 0;
        while (at < q.out.size()) {
            const size_t end = std::min(q.out.find('\n', at), q.out.size());
            const size_t text = q.out.find_first_not_of(' ', at);
            if (text < end && q.out.compare(text, key.size(), key) == 0)
                return q.out.substr(text + key.size(), end - text - key.size());
            at = end + 1;
        }
        return "(no " + label + " in)\n" + q.out + q.err;
    }
    bool fieldBecomes(const std::string& step, const std::string& label, const std::string& value,
                      bool from_schedd = false) {
        return waitUntil([&] { return field(step, label, from_schedd) == value; }, kWaitMs);
    }
};

}  // namespace

// nobody's idle step: classes that do not take him or his group are refused with the name,
// "data_stage" with -33, and the step stays where it was; small2 takes it, in the central
// manager's queues of small2 and in the stand-in's spool; the account changes in the stand-in's
// copy.
TEST_F(GnmodifyQueueingTest, TheOwnerMovesAnIdleStepToAnotherClass) {
    const std::string step = submit("mover", "#GN class = big\n#GN group = staff\n");
    ASSERT_FALSE(step.empty());
    ASSERT_EQ(field(step, "Gantrel Group"), "staff");
    const size_t schedd_mark = schedd.logText().size();
    struct Case {
        const char* cls;
        std::string expected;
    } cases[] = {
        {"rootonly", "step nobody (code -17)"},
        {"grouponly", "step staff (code -18)"},
        {"data_stage", "step " + step + " (code -33)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        const CommandResult r = gnmodify("nobody", {"-C", c.cls, step});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(has(r.out, c.expected)) << r.out << r.err;
        EXPECT_EQ(field(step, "Class"), "big");
    }
    EXPECT_FALSE(has(schedd.logText().substr(schedd_mark), "step " + step + ", ")) << schedd.logText();

    size_t cm_mark = cm.logText().size();
    CommandResult r = gnmodify("nobody", {"-C", "small2", step});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, kSent);
    ASSERT_TRUE(cmLogs("queues after changing class name:\n", cm_mark)) << cm.logText().substr(cm_mark);
    // The dump after the change lists the step in small2's waiting queue (its next line).
    const std::string after = cm.logText().substr(cm.logText().find("queues after changing class name:\n", cm_mark));
    const size_t waiting = after.find("\t\tClass small2 waiting queue\n");
    ASSERT_NE(waiting, std::string::npos) << after;
    const size_t next = after.find('\n', waiting) + 1;
    EXPECT_TRUE(has(after.substr(next, after.find('\n', next) - next), "\t\t\tFound step " + step)) << after;
    EXPECT_EQ(field(step, "Class"), "small2");
    EXPECT_TRUE(scheddLogs("Step " + step + ": class small2 kept.\n", schedd_mark)) << schedd.logText();

    r = gnmodify("nobody", {"-a", "42", step});
    EXPECT_EQ(r.out, kSent) << r.err;
    EXPECT_TRUE(scheddLogs("Step " + step + ": account 42 kept.\n", schedd_mark)) << schedd.logText();
    EXPECT_TRUE(fieldBecomes(step, "Account", "42", true)) << field(step, "Account", true);

    // Started again, the stand-in gives the job back from its spool with the new class.
    cm_mark = cm.logText().size();
    EXPECT_EQ(schedd.stop(SIGTERM), 0);
    ASSERT_TRUE(schedd.start()) << schedd.error();
    ASSERT_TRUE(cmLogs("@@@ ScheddReset machine " + ScheddChild::machineName() + "\n", cm_mark)) << cm.logText();
    EXPECT_TRUE(fieldBecomes(step, "Class", "small2", true)) << field(step, "Class", true);
    EXPECT_EQ(field(step, "Account", true), "42");
    EXPECT_EQ(field(step, "Class"), "small2");
}

// root pins the later of two waiting steps at 99: it keeps 99 through the SYSPRIO passes and a
// reconfiguration, the same value again keeps the previous system priority, and it is the first
// to start once the long job that held the starter is cancelled. nobody may not do it.
TEST_F(GnmodifyQueueingTest, AFixedSystemPriorityOrdersTheWaitingSteps) {
    const std::string running = submit("holder", "#GN class = small\n", "sleep 600\n");
    ASSERT_FALSE(running.empty());
    ASSERT_TRUE(cmLogs("GN: Step " + running + ": Running from Schedd\n")) << cm.logText();
    const std::string first = submit("first", "#GN class = small\n", "sleep 1\n");
    const std::string later = submit("later", "#GN class = small\n", "sleep 1\n");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(later.empty());

    CommandResult r = gnmodify("nobody", {"-s", "99", later});
    EXPECT_TRUE(has(r.out, "(code -13)")) << r.out << r.err;
    const std::string before = field(later, "q_sysprio");
    ASSERT_NE(before, "99");
    r = gnmodify("root", {"-s", "99", later});
    EXPECT_EQ(r.out, kSent) << r.err;
    EXPECT_EQ(field(later, "q_sysprio"), "99");
    EXPECT_EQ(field(later, "Previous q_sysprio"), before);
    r = gnmodify("root", {"-s", "99", later});
    EXPECT_EQ(r.out, kSent) << r.err;
    EXPECT_EQ(field(later, "Previous q_sysprio"), before);

    // The SYSPRIO passes, which would give the step 0 - QDate, leave the value alone.
    const size_t cm_mark = cm.logText().size();
    ASSERT_TRUE(cmLogs("Rebalance::IntervalAction: Entered\n", cm_mark)) << cm.logText().substr(cm_mark);
    const size_t pass = cm.logText().find("Rebalance::IntervalAction: Entered\n", cm_mark);
    ASSERT_TRUE(cmLogs("Rebalance::IntervalAction: Exiting\n", pass)) << cm.logText().substr(pass);
    EXPECT_EQ(field(later, "q_sysprio"), "99");
    EXPECT_EQ(field(later, "System Priority"), "99");
    EXPECT_FALSE(has(cm.logText().substr(cm_mark), "Changed sysprio of step " + later + " ")) << cm.logText();

    // A reconfiguration sets every SYSPRIO back to 0; the next pass gives the step its 99 again.
    const size_t hup_mark = cm.logText().size();
    ASSERT_EQ(kill(cm.child().pid(), SIGHUP), 0);
    ASSERT_TRUE(cmLogs("Re reading config file\n", hup_mark)) << cm.logText().substr(hup_mark);
    EXPECT_TRUE(cmLogs("Changed sysprio of step " + later + " to 99\n", hup_mark)) << cm.logText().substr(hup_mark);
    EXPECT_EQ(field(later, "q_sysprio"), "99");
    EXPECT_EQ(field(later, "System Priority"), "99");

    // The starter frees: the later step starts before the first.
    r = as("nobody", "gncancel", {running});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(cmLogs("GN: Step " + later + ": Running from Schedd\n", cm_mark)) << cm.logText().substr(cm_mark);
    const std::string log = cm.logText().substr(cm_mark);
    const size_t first_runs = log.find("GN: Step " + first + ": Running from Schedd\n");
    EXPECT_TRUE(first_runs == std::string::npos || log.find("GN: Step " + later + ": Running from Schedd\n") < first_runs)
        << log;
}

// -p preempt: refused for a step that checkpoints, taken for one that does not (passed on to
// the stand-in); -p nopreempt clears the mark of an idle step.
TEST_F(GnmodifyQueueingTest, TheAdministratorSetsThePreemptableMark) {
    const std::string ckpt = submit("ckpt", "#GN class = big\n#GN checkpoint = yes\n");
    const std::string plain = submit("plain", "#GN class = big\n#GN checkpoint = no\n");
    ASSERT_FALSE(ckpt.empty());
    ASSERT_FALSE(plain.empty());
    const size_t schedd_mark = schedd.logText().size();
    CommandResult r = gnmodify("root", {"-p", "preempt", ckpt});
    EXPECT_TRUE(has(r.out, "(code -34)")) << r.out << r.err;
    r = gnmodify("root", {"-p", "preempt", plain});
    EXPECT_EQ(r.out, kSent) << r.err;
    EXPECT_TRUE(scheddLogs("Step " + plain + ": preemptable 1 kept.\n", schedd_mark)) << schedd.logText();
    EXPECT_EQ(field(plain, "Preemptable"), "yes");
    r = gnmodify("root", {"-p", "nopreempt", plain});
    EXPECT_EQ(r.out, kSent) << r.err;
    EXPECT_TRUE(scheddLogs("Step " + plain + ": preemptable 0 kept.\n", schedd_mark)) << schedd.logText();
    EXPECT_EQ(field(plain, "Preemptable"), "no");
    EXPECT_FALSE(has(schedd.logText().substr(schedd_mark), "step " + ckpt + ", ")) << schedd.logText();
}
