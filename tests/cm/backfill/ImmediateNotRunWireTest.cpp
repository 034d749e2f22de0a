// An immediate step that the backfill pass does not start, end to end: the real
// Gantr_negotiator with SCHEDULER_TYPE = BACKFILL, one stand-in execution daemon (gn-node-a at
// a loopback address of its own), and the job-queue daemon of the loopback host played by the
// test over TCP: reset first so that it is up, then a JobNew of one immediate and one plain
// step. Its orders come to a scripted peer on the job-queue port. The cycle reports the
// immediate step JobNotRun with its reason and makes it Not Run; the plain step stays Idle and
// gets no order. The machine serves another class than the steps', so the pass starts neither.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "api/ApiCodes.h"
#include "api/ApiError.h"
#include "api/ApiProcess.h"
#include "api/GnQueryJobs.h"
#include "api/QueryCalls.h"
#include "config/GnConfig.h"
#include "job/Job.h"
#include "model/Element.h"
#include "stream/GnStream.h"
#include "support/LogText.h"
#include "support/NegotiatorChild.h"
#include "support/PeerChild.h"
#include "support/ScriptedPeer.h"
#include "support/WireJob.h"
#include "trans/TransSettings.h"

namespace {

constexpr int kWaitMs = 60000;

const char kHosts[] = "127.0.0.2 gn-node-a\n";
const char kStanzas[] =
    "gn-node-a: type = machine\n"
    "    startd_runs_here = TRUE\n"
    "    schedd_runs_here = FALSE\n"
    "    START = (LoadAvg < 1000.0)\n"
    "    MAX_STARTERS = 2\n"
    "    class = other(2)\n"
    "batch: type = class\n"
    "other: type = class\n";

class ImmediateNotRunWireTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The job-queue daemon's answers to what its reset brings: no jobs, no reservations.
        auto none = ScriptedPeer::Answer{[](GnStream& s, const ScriptedPeer::Request&) {
            ElementInt end(-1);
            return end.route(s) != 0;
        }};
        schedd.answer(25, none);
        schedd.answer(131, none);
        for (int command : {118, 65, 3}) schedd.answer(command, ScriptedPeer::Answer::integer(1));
        ASSERT_TRUE(schedd.start()) << schedd.error();

        std::ofstream(cm.dir().file("hosts")) << kHosts;
        const std::string common = "HOST_TABLE = " + cm.dir().file("hosts") +
                                   "\nSTARTD_STREAM_PORT = " + std::to_string(startd.port()) +
                                   "\nSCHEDD_STREAM_PORT = " + std::to_string(schedd.port()) +
                                   "\nDEFAULT_CLASS = batch\nMACHPRIO = 0\n";
        cm.configure(common + "SCHEDULER_TYPE = BACKFILL\nNEGOTIATOR_INTERVAL = 2\nNEGOTIATOR_CYCLE_DELAY = 1\n",
                     kStanzas, "D_FULLDEBUG D_COMMAND D_SCHED");
        ASSERT_TRUE(cm.start()) << cm.error();
        startd.shareMunge(cm.mungeSocket());
        startd.writeHosts(kHosts);
        startd.configure(common + "NEGOTIATOR_STREAM_PORT = " + std::to_string(cm.streamPort()) + "\n", "", kStanzas);
        ASSERT_TRUE(startd.start({}, "gn-node-a")) << startd.error();
        serving = true;
        ASSERT_TRUE(cm.waitForLog("set machine rescan in machine gn-node-a \n", 0, kWaitMs)) << cm.logText();
        ASSERT_TRUE(cm.useHere()) << cm.error();
    }
    void TearDown() override {
        // The scripted job-queue daemon's connection threads read the configuration lock of this
        // process's program object, the ApiProcess: they end before it goes.
        schedd.stop();
        delete ApiProcess::theApiProcess;
        struct Uninstall : GnConfigApi {
            using GnConfig::install;
        };
        Uninstall::install(nullptr);
        ApiError::clearPending();
        TransSettings::current().munge_socket.clear();
        if (serving) {
            EXPECT_EQ(startd.stop(SIGTERM, "gn-node-a"), 0);
        }
        const int status = cm.stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << cm.output();
        EXPECT_EQ(cm.output().find("Sanitizer"), std::string::npos) << cm.output();
    }

    // The job query's answer for every job: state and messages by step id.
    struct Shown {
        int state = -1;
        std::string messages;
    };
    std::map<std::string, Shown> query() {
        std::map<std::string, Shown> out;
        GnConfig::setConfigFile(cm.dir().configFile().c_str());
        if (!ApiProcess::theApiProcess) ApiProcess::create(1);
        GnQueryJobs q;
        if (q.setRequest(QueryParms::QUERY_ALL, nullptr) != 0) return out;
        int count = -1, err = 1;
        for (Element* e = q.getObjs(GN_CM, nullptr, &count, &err); e; e = q.nextObj()) {
            Job* j = dynamic_cast<Job*>(e);
            if (!j) continue;
            UiLink<JobStep>* c = nullptr;
            for (JobStep* js = j->steps().getFirstJobStep(c); js; js = j->steps().getNextJobStep(c)) {
                Step* s = dynamic_cast<Step*>(js);
                if (!s) continue;
                string m;
                s->getMessages(m);
                out[s->id().c_str()] = Shown{s->state_code, m.c_str()};
            }
        }
        return out;
    }

    NegotiatorChild cm;
    StartdChild startd;
    ScriptedPeer schedd;
    bool serving = false;
};

}  // namespace

TEST_F(ImmediateNotRunWireTest, AnImmediateStepNotStartedIsReportedAndNotRun) {
    const std::string me = NegotiatorChild::loopbackName();
    std::string error;
    // The reset makes the host's job-queue daemon up; it is not answered.
    ASSERT_TRUE(cm.request(NegotiatorChild::STREAM, 22, nullptr, nullptr, nullptr, &error)) << error;
    ASSERT_TRUE(cm.waitForLog("Schedd on machine " + me + " is up\n", 0, kWaitMs)) << cm.logText();

    const std::string jobId = me + ".1";
    const std::string immediate = jobId + ".0", plain = jobId + ".1";
    std::vector<uint32_t> reply;
    ASSERT_TRUE(cm.request(
        NegotiatorChild::STREAM, 7,
        [&](GnStream& s) {
            Job* j = makeWireJob(jobId, me);
            UiLink<JobStep>* c = nullptr;
            Step* first = static_cast<Step*>(j->steps().getFirstJobStep(c));
            first->flags |= Step::IMMEDIATE;
            // The backfill scheduler takes only steps with a wall-clock limit.
            first->stepVars()->wall_clock_limit().hard(3600);
            Step* second = Step::allocate();
            second->id(string(plain.c_str()));
            second->step_name = "1";
            auto* v = new StepVars;
            v->class_name = "batch";
            v->wall_clock_limit().hard(3600);
            second->stepVars(v);
            auto* n = new Node;
            n->addTask(new Task);
            second->addNode(n);
            j->addStep(second);
            const bool ok = j->route(s) != 0;
            j->rel_ref(nullptr);
            ElementInt end(-1);
            return ok && end.route(s) != 0;
        },
        &reply, nullptr, &error))
        << error << cm.logText();
    EXPECT_EQ(reply, (std::vector<uint32_t>{1}));

    ASSERT_TRUE(schedd.waitFor(65, 1, kWaitMs)) << cm.logText();
    // The reason the pass left in the step: no machine serves its class.
    const std::string text =
        "Minimum initiators needed: 1 per machine, 1 total.\nMachine gn-node-a does not support job class batch.\n"
        "1 machine does not support job class batch.\nNo machine can be used to run this job step.\n";
    const ScriptedPeer::Request order = schedd.received(65).front();
    std::unique_ptr<GnStream> body = order.bodyStream();
    string id, messages;
    ASSERT_TRUE(body->route(id) && body->route(messages));
    EXPECT_EQ(std::string(id.c_str()), immediate);
    EXPECT_EQ(std::string(messages.c_str()), text);

    ASSERT_TRUE(cm.waitForLog("Sent JobNotRunCommand to schedd on " + me + " for immediate step " + immediate +
                                  " that was not scheduled in this cycle\n",
                              0, kWaitMs))
        << cm.logText();
    const std::string log = cm.logText();
    EXPECT_TRUE(inOrder(log, {"Added Step " + immediate + " to immediate_steps_list\n",
                              "Sent JobNotRunCommand to schedd on " + me + " for immediate step " + immediate,
                              "GN: Step " + immediate + ": state change ", "(cur)->Not Run(new)\n"}))
        << log;

    std::map<std::string, Shown> shown = query();
    ASSERT_EQ(shown.count(immediate), 1u) << cm.logText();
    EXPECT_EQ(shown[immediate].state, Step::NOTRUN);
    EXPECT_EQ(shown[immediate].messages, text);
    ASSERT_EQ(shown.count(plain), 1u);
    EXPECT_EQ(shown[plain].state, Step::IDLE);
    // One JobNotRun, for the immediate step; nothing was started.
    EXPECT_EQ(schedd.count(65), 1u);
    EXPECT_EQ(schedd.count(3), 0u);
    EXPECT_FALSE(has(log, "immediate step " + plain));
}
