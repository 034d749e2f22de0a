// The torus keywords of the modify request end to end: the real Gantr_negotiator with
// SCHEDULER_TYPE = BACKFILL, the stand-in job-queue daemon and the stand-in execution daemon of
// gn-node-a. The cluster has no torus machine, so that a step of job_type = meshara waits. The
// changes go in with gnmodify run as a program, and the values gnmodify itself refuses through
// the library's gn_modify; each step's torus request is read from the central manager (its job
// query, and gnq -l) and from the job file in the stand-in's spool. A last cluster has the
// simulated torus machine as its bridge, on which a modified shape is placed.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "api/ApiCodes.h"
#include "api/ApiProcess.h"
#include "api/GnQueryJobs.h"
#include "api/ModifyJob.h"
#include "config/GnConfig.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "log/GnError.h"
#include "peers/schedd/JobSpool.h"
#include "support/OneMachineCluster.h"
#include "support/TorusControl.h"
#include "trans/GnModifyParms.h"
#include "trans/QueryParms.h"
#include "trans/TransSettings.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kSent = "gnmodify: request has been sent to Gantrel.\n";

// The torus request of a step as one text; "(no such step)" for none.
std::string torusRequest(Step* s) {
    StepVars* v = s ? s->stepVars() : nullptr;
    if (!v) return "(no such step)";
    std::string users;
    for (int i = 0; i < v->mh_user_list.size(); ++i) users += std::string(i ? "," : "") + v->mh_user_list[i].c_str();
    return "size=" + std::to_string(v->mh_size) + " shape=" + std::to_string(v->mh_shape.x) + "x" +
           std::to_string(v->mh_shape.y) + "x" + std::to_string(v->mh_shape.z) +
           " conn=" + std::to_string(v->mh_connection) + " rotate=" + (v->isSet(StepVars::MH_ROTATE) ? "1" : "0") +
           " type=" + std::to_string(v->mh_partition_type) + " part=" + v->mh_partition.c_str() +
           " req=" + v->mh_requirements.c_str() + " users=" + users;
}

Step* stepIn(Job& job, const std::string& id) {
    for (Step* s : JobSpool::stepsOf(job))
        if (s->id().str() == id) return s;
    return nullptr;
}

// What gn_modify answered: its result and the messages it handed over.
struct Answer {
    int rc = 0;
    std::string messages;
};

class GnmodifyTorusEndToEndTest : public OneMachineClusterTest {
protected:
    void SetUp() override {
        scheduler_type = "BACKFILL";
        cm_debug += " D_SCHED";
        startCluster(globals());
    }
    // The further global keywords of the cluster.
    virtual std::string globals() { return ""; }
    void TearDown() override {
        if (ApiProcess::theApiProcess) {
            delete ApiProcess::theApiProcess;
            ApiProcess::theApiProcess = nullptr;
            TransSettings::current().munge_socket.clear();
        }
        OneMachineClusterTest::TearDown();
    }

    // The library's calls in this process: the commands' configuration, signed by the cluster's
    // munged.
    void useLibrary() {
        if (ApiProcess::theApiProcess) return;
        TransSettings::current().munge_socket = cm.mungeSocket().c_str();
        GnConfig::setConfigFile(schedd.dir().configFile().c_str());
        ApiProcess::create(1);
    }

    // Submits with gnsubmit a job of one torus step (or one of `type`) with a wall-clock limit,
    // which the backfill scheduler needs, and the further "#GN" lines; the step's identifier once
    // the central manager has it.
    std::string submitTorus(const std::string& name, const std::string& lines,
                            const std::string& type = "meshara") {
        const std::string job =
            gnsubmit(jobFile(name, "#GN job_type = " + type + "\n#GN wall_clock_limit = 10:00\n" + lines));
        EXPECT_FALSE(job.empty());
        if (job.empty()) return job;
        EXPECT_TRUE(cmLogs("@@@ JobNew jobid " + job + "\n")) << cm.logText();
        return job + ".0";
    }

    // The step's torus request as the central manager's job query answers it.
    std::string cmRequest(const std::string& id) {
        useLibrary();
        GnQueryJobs query;
        if (query.setRequest(QueryParms::QUERY_ALL, nullptr) != 0) return "(no query)";
        int count = -1, err = 0;
        for (Job* j = query.getObjs(GN_CM, nullptr, &count, &err); j; j = query.nextObj())
            if (Step* s = stepIn(*j, id)) return torusRequest(s);
        return "(no such step; error " + std::to_string(err) + ")";
    }
    // The step's torus request in the job's file of the stand-in's spool.
    std::string spoolRequest(const std::string& id) {
        const std::string job = id.substr(0, id.rfind('.'));
        const int number = std::stoi(job.substr(job.rfind('.') + 1));
        const std::string bytes = DaemonChild::slurp(schedd.dir().spool() + "/" + JobSpool::jobFileName(number));
        string why;
        Job* j = bytes.empty() ? nullptr : JobSpool::decodeJob(std::vector<char>(bytes.begin(), bytes.end()), why);
        if (!j) return "(no job file: " + std::string(why.c_str()) + ")";
        const std::string out = torusRequest(stepIn(*j, id));
        j->rel_ref(nullptr);
        return out;
    }
    // Waits until the spool holds the request; the last one read.
    std::string spoolBecomes(const std::string& id, const std::string& expected) {
        std::string got;
        waitUntil(
            [&] {
                got = spoolRequest(id);
                return got == expected;
            },
            kWaitMs);
        return got;
    }

    // The step's line of gnq -l that begins with `label` (its value), from the central manager.
    std::string listed(const std::string& id, const std::string& label) {
        const CommandResult q = command("gnq", {"-l", id});
        const std::string key = label + ": ";
        const size_t at = q.out.find(key);
        if (at == std::string::npos) return "(no " + label + " in)\n" + q.out + q.err;
        const size_t from = at + key.size();
        return q.out.substr(from, q.out.find('\n', from) - from);
    }

    Answer modify(const std::string& id, int keyword, int number, const char* text = nullptr) {
        useLibrary();
        int32_t value = number;
        GnModifyParam param{keyword, text ? static_cast<void*>(const_cast<char*>(text)) : &value};
        GnModifyParam* params[] = {&param, nullptr};
        std::string step = id;
        char* jobs[] = {step.data(), nullptr};
        GnError* error = nullptr;
        Answer a;
        a.rc = gn_modify(GN_API_VERSION, &error, params, jobs);
        for (GnError* e = error; e; e = e->next) {
            string t;
            a.messages += e->explain(t).c_str();
        }
        delete error;
        return a;
    }
    Answer modifyText(const std::string& id, int keyword, const char* text) { return modify(id, keyword, 0, text); }

    bool scheddLogs(const std::string& text, size_t from) {
        return DaemonChild::waitForText(schedd.logFile(), text, from, kWaitMs);
    }
};

// The same cluster with the simulated torus machine of 2x2x1 base partitions as its bridge.
class GnmodifyTorusPlacementTest : public GnmodifyTorusEndToEndTest {
protected:
    std::string globals() override {
        const std::string desc = files.file("machine.desc");
        std::ofstream(desc) << "SIZE = 2 x 2 x 1\nBP_CNODES = 4 4 8\nMACHINE_NAME = MH-221\n";
        return "GANTR_ADMIN = root\nTORUS_SUPPORT = TRUE\nTORUS_BRIDGE_LIBRARY = " GANTREL_TORUS_SIM
               "\nTORUS_BRIDGE_CONFIG = " +
               desc + "\n";
    }
};

}  // namespace

// A torus step that names a partition waits for a torus machine; gnmodify changes its request
// keyword by keyword, each change taken by the central manager and kept in the stand-in's
// spool: the size drops the partition, the shape the size, and a partition's name the size,
// the shape, the connection and the requirements again.
TEST_F(GnmodifyTorusEndToEndTest, GnmodifyChangesAWaitingTorusStepInBothDaemons) {
    const size_t submitted = cm.logText().size();
    const std::string step = submitTorus("torus", "#GN mh_partition = R01\n");
    ASSERT_FALSE(step.empty());
    // A backfill pass has looked at it, and it waits.
    ASSERT_TRUE(cmLogs("GN: Do_hard_dispatching_time = ", submitted)) << cm.logText().substr(submitted);
    EXPECT_EQ(listed(step, "             Status"), "Idle") << cm.logText().substr(submitted);
    const std::string before = "size=0 shape=0x0x0 conn=0 rotate=1 type=0 part=R01 req= users=";
    ASSERT_EQ(cmRequest(step), before);
    ASSERT_EQ(spoolRequest(step), before);

    struct Case {
        const char* assignment;
        const char* keyword;
        const char* log;  // the central manager's line
        const char* expected;
        const char* label;  // a line of gnq -l and its value; null: none shows it
        const char* shown;
    } cases[] = {
        {"mh_size=128", "MH_SIZE", "Modify MH_SIZE to be 128\n",
         "size=128 shape=0x0x0 conn=0 rotate=1 type=0 part= req= users=", "Partition Requested", ""},
        {"mh_shape=2x2x1", "MH_SHAPE", "Modify MH_SHAPE to be 2x2x1\n",
         "size=0 shape=2x2x1 conn=0 rotate=1 type=0 part= req= users=", "Shape Requested", "2x2x1"},
        {"mh_connection=PREFER_TORUS", "MH_CONNECTION", "Modify MH_CONNECTION to be 3\n",
         "size=0 shape=2x2x1 conn=3 rotate=1 type=0 part= req= users=", "Wiring Requested", "PREFER TORUS"},
        {"mh_rotate=false", "MH_ROTATE", "Modify MH_ROTATE to be False\n",
         "size=0 shape=2x2x1 conn=3 rotate=0 type=0 part= req= users=", "Rotate", "False"},
        {"mh_requirements=(Memory >= 1024)", "MH_REQUIREMENTS", "Modify MH_REQUIREMENTS to be (Memory >= 1024)\n",
         "size=0 shape=2x2x1 conn=3 rotate=0 type=0 part= req=(Memory >= 1024) users=", "MH Requirements",
         "(Memory >= 1024)"},
        {"mh_partition_type=htc_vn", "MH_PARTITION_TYPE", "Modify MH_PARTITION_TYPE to be 3\n",
         "size=0 shape=2x2x1 conn=3 rotate=0 type=3 part= req=(Memory >= 1024) users=", "MH Partition Type", "HTC_VN"},
        {"mh_user_list=ann  bob", "MH_USER_LIST", "Modify MH_USER_LIST to be ann  bob\n",
         "size=0 shape=2x2x1 conn=3 rotate=0 type=3 part= req=(Memory >= 1024) users=ann,bob", nullptr, nullptr},
        {"mh_partition=R00", "MH_PARTITION", "Modify MH_PARTITION to be R00\n",
         "size=0 shape=0x0x0 conn=0 rotate=1 type=3 part=R00 req= users=ann,bob", "Partition Requested", "R00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.assignment);
        const size_t cm_mark = cm.logText().size(), schedd_mark = schedd.logText().size();
        const CommandResult r = command("gnmodify", {"-k", c.assignment, step});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, kSent) << r.err;
        EXPECT_TRUE(cmLogs(c.log, cm_mark)) << cm.logText().substr(cm_mark);
        EXPECT_EQ(cmRequest(step), c.expected);
        if (c.label) {
            EXPECT_EQ(listed(step, c.label), c.shown);
        }
        // The stand-in has the change in its spool once it says it kept it.
        EXPECT_TRUE(scheddLogs("Step " + step + ": " + c.keyword + " ", schedd_mark))
            << schedd.logText().substr(schedd_mark);
        EXPECT_EQ(spoolBecomes(step, c.expected), c.expected);
    }
    // Still waiting, for the request it now has.
    EXPECT_EQ(listed(step, "             Status"), "Idle");
}

// The refused values, for a torus step by size, one naming a partition and a serial step: each
// answers its code in a message naming the step (an empty requirements text or user list is
// refused with no code), and neither the central manager's copy nor the stand-in's spool
// changes; the stand-in hears of none of them. MH_ROTATE 5, which gnmodify cannot send, is
// then taken by both.
TEST_F(GnmodifyTorusEndToEndTest, RefusedValuesLeaveTheStepAsItWasInBothDaemons) {
    const std::string sized = submitTorus("sized", "#GN mh_size = 32\n#GN mh_connection = torus\n");
    const std::string named = submitTorus("named", "#GN mh_partition = R01\n");
    const std::string serial = submitTorus("serial", "#GN class = small\n#GN hold = user\n", "serial");
    ASSERT_FALSE(sized.empty());
    ASSERT_FALSE(named.empty());
    ASSERT_FALSE(serial.empty());
    const std::vector<std::string> steps = {sized, named, serial};
    std::vector<std::string> before;
    for (const std::string& s : steps) {
        before.push_back(cmRequest(s));
        EXPECT_EQ(spoolRequest(s), before.back());
    }
    ASSERT_EQ(before[0], "size=32 shape=0x0x0 conn=1 rotate=1 type=0 part= req= users=");

    const size_t schedd_mark = schedd.logText().size();
    struct Case {
        const std::string& step;
        int keyword;
        int number;
        const char* text;  // null: the number is sent
        int code;          // 0: refused with no code
        const char* log;   // the central manager's line, after the step's identifier when it names it
    } cases[] = {
        {sized, MH_SIZE, 0, nullptr, -24, " MH_SIZE will not be changed. \n"},
        {sized, MH_SHAPE, 0, "2x2", -22, "2x2 is not valid for MH_SHAPE."},
        {sized, MH_SHAPE, 0, "2x0x1", -22, "2x0x1 is not valid for MH_SHAPE."},
        {sized, MH_CONNECTION, 2, nullptr, -25, " MH_CONNECTION will not be changed. \n"},
        {sized, MH_PARTITION, 0, "", -26, " MH_PARTITION will not be changed. \n"},
        {sized, MH_PARTITION_TYPE, -1, nullptr, -25, " MH_PARTITION_TYPE will not be changed. \n"},
        {sized, MH_PARTITION_TYPE, 5, nullptr, -25, " MH_PARTITION_TYPE will not be changed. \n"},
        {sized, MH_REQUIREMENTS, 0, "", 0, nullptr},
        {sized, MH_USER_LIST, 0, "", 0, nullptr},
        {named, MH_CONNECTION, 1, nullptr, -27, " because MH_PARTITION is set.\n"},
        {named, MH_ROTATE, 0, nullptr, -27, " because MH_PARTITION is set.\n"},
        {named, MH_REQUIREMENTS, 0, "(Memory >= 1)", -27, " because MH_PARTITION is set.\n"},
        {serial, MH_SIZE, 8, nullptr, -23, "\n"},
        {serial, MH_SHAPE, 0, "2x2x1", -23, "\n"},
        {serial, MH_CONNECTION, 1, nullptr, -23, "\n"},
        {serial, MH_PARTITION, 0, "R00", -23, "\n"},
        {serial, MH_ROTATE, 1, nullptr, -23, "\n"},
        {serial, MH_REQUIREMENTS, 0, "(Memory >= 1)", -23, "\n"},
        {serial, MH_PARTITION_TYPE, 1, nullptr, -23, "\n"},
        {serial, MH_USER_LIST, 0, "ann", -23, "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step + " " + GnModifyParms::keywordName(c.keyword) + " " +
                     (c.text ? std::string("\"") + c.text + "\"" : std::to_string(c.number)));
        const size_t cm_mark = cm.logText().size();
        const Answer a = c.text ? modifyText(c.step, c.keyword, c.text) : modify(c.step, c.keyword, c.number);
        EXPECT_EQ(a.rc, GN_MODIFY_REFUSED) << a.messages;
        if (c.code != 0) {
            EXPECT_TRUE(has(a.messages, "refused to modify step " + c.step + " (code " + std::to_string(c.code) + ")."))
                << a.messages;
            const bool names_step = c.keyword != MH_SHAPE;
            EXPECT_TRUE(cmLogs((names_step ? c.step : std::string()) + c.log, cm_mark)) << cm.logText().substr(cm_mark);
        } else {
            EXPECT_FALSE(has(a.messages, "(code ")) << a.messages;
        }
    }
    // gnmodify's own path to two of them: the refusal follows the sent line and names the step.
    const std::pair<const char*, const char*> programs[] = {{"mh_size=0", "-24"}, {"mh_shape=2x0x1", "-22"}};
    for (const auto& [assignment, code] : programs) {
        SCOPED_TRACE(assignment);
        const CommandResult r = command("gnmodify", {"-k", assignment, sized});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out.rfind(kSent, 0), 0u) << r.out;
        EXPECT_TRUE(has(r.out, "refused to modify step " + sized + " (code " + code + ").")) << r.out;
    }
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(steps[i]);
        EXPECT_EQ(cmRequest(steps[i]), before[i]);
        EXPECT_EQ(spoolRequest(steps[i]), before[i]);
        EXPECT_FALSE(has(schedd.logText().substr(schedd_mark), "step " + steps[i] + ", ")) << schedd.logText();
    }

    // A value gnmodify never sends but the request takes: any rotation other than 0 sets the mark.
    Answer a = modify(sized, MH_ROTATE, 0);
    ASSERT_EQ(a.rc, 0) << a.messages;
    const std::string unrotated = "size=32 shape=0x0x0 conn=1 rotate=0 type=0 part= req= users=";
    EXPECT_EQ(cmRequest(sized), unrotated);
    EXPECT_EQ(spoolBecomes(sized, unrotated), unrotated);
    const size_t cm_mark = cm.logText().size();
    a = modify(sized, MH_ROTATE, 5);
    EXPECT_EQ(a.rc, 0) << a.messages;
    EXPECT_TRUE(cmLogs("Modify MH_ROTATE to be True\n", cm_mark)) << cm.logText().substr(cm_mark);
    EXPECT_EQ(cmRequest(sized), before[0]);
    EXPECT_TRUE(scheddLogs("Step " + sized + ": MH_ROTATE 5 kept.\n", schedd_mark)) << schedd.logText();
    EXPECT_EQ(spoolBecomes(sized, before[0]), before[0]);
}

// A step waiting for a shape the torus machine cannot hold is placed and started at the next
// pass once gnmodify gives it one that fits.
TEST_F(GnmodifyTorusPlacementTest, AStepModifiedToAShapeThatFitsIsPlacedAndStarted) {
    const std::string step =
        gnsubmit(jobFile("torus", "#GN job_type = meshara\n#GN mh_shape = 2x2x2\n#GN wall_clock_limit = 10:00\n"));
    ASSERT_FALSE(step.empty());
    const std::string id = step + ".0";
    ASSERT_TRUE(cmLogs("MH: Scheduling meshara step " + id + " by shape = 2x2x2 BPs")) << cm.logText();
    ASSERT_TRUE(cmLogs("shape 2x2x2 does not fit machine 2x2x1.\n")) << cm.logText();
    EXPECT_EQ(listed(id, "             Status"), "Idle");
    const size_t mark = cm.logText().size();
    const CommandResult r = command("gnmodify", {"-k", "mh_shape=2x1x1", id});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, kSent) << r.err;
    EXPECT_TRUE(cmLogs("MH: Scheduling meshara step " + id + " by shape = 2x1x1 BPs", mark))
        << cm.logText().substr(mark);
    EXPECT_TRUE(cmLogs("GN: MH: Step " + id + ": assign new partition ", mark)) << cm.logText().substr(mark);
    EXPECT_TRUE(cmLogs("GN: Step " + id + ": Running from Schedd\n", mark)) << cm.logText().substr(mark);
}
