// The backfill pass end to end: the real Gantr_negotiator with SCHEDULER_TYPE = BACKFILL, the
// stand-in job-queue daemon and the stand-in execution daemon of gn-node-a, whose one initiator
// of class small runs one step at a time. Jobs go in with gnsubmit and are explained by gnq -s,
// both run as programs; the top-dog query goes through the library's query call.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "api/ApiCodes.h"
#include "api/ApiProcess.h"
#include "api/GnQueryJobs.h"
#include "config/GnConfig.h"
#include "job/Job.h"
#include "job/Step.h"
#include "support/OneMachineCluster.h"
#include "trans/QueryParms.h"
#include "trans/TransSettings.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class GnBackfillPassEndToEndTest : public OneMachineClusterTest {
protected:
    void SetUp() override {
        scheduler_type = "BACKFILL";
        node_lines =
            "    startd_runs_here = TRUE\n    schedd_runs_here = FALSE\n    START = TRUE\n"
            "    MAX_STARTERS = 1\n    max_dstg_starters = 0\n    class = small(1)\n";
        startCluster("MAX_TOP_DOGS = 1\n");
    }
    void TearDown() override {
        if (ApiProcess::theApiProcess) {
            delete ApiProcess::theApiProcess;
            ApiProcess::theApiProcess = nullptr;
            TransSettings::current().munge_socket.clear();
        }
        OneMachineClusterTest::TearDown();
    }

    void release(const std::string& name) { std::ofstream(files.file(name + ".go")) << "go\n"; }
    bool runs(const std::string& job) {
        return waitUntil([&] { return has(schedd.logText(), ": step " + job + ".0, dispatched at "); }, kWaitMs);
    }
    bool completes(const std::string& job) {
        return waitUntil([&] { return has(schedd.logText(), "Step " + job + ".0: Running -> Completed.\n"); },
                         kWaitMs);
    }
    // The step identifiers the central manager's top-dog query answers, in order.
    std::vector<std::string> topDogQuery(int& err) {
        if (!ApiProcess::theApiProcess) {
            TransSettings::current().munge_socket = cm.mungeSocket().c_str();
            GnConfig::setConfigFile(schedd.dir().configFile().c_str());
            ApiProcess::create(1);
        }
        std::vector<std::string> ids;
        GnQueryJobs query;
        if (query.setRequest(QueryParms::QUERY_TOP_DOG, nullptr) != 0) return ids;
        int count = -1;
        for (Job* j = query.getObjs(GN_CM, nullptr, &count, &err); j; j = query.nextObj()) {
            UiLink<JobStep>* c = nullptr;
            for (JobStep* js = j->steps().getFirstJobStep(c); js; js = j->steps().getNextJobStep(c))
                if (Step* s = dynamic_cast<Step*>(js)) ids.push_back(s->id().str());
        }
        return ids;
    }
};

}  // namespace

TEST_F(GnBackfillPassEndToEndTest, AStepRunsAndTheStepsBehindItWaitAsTopDogOrWithTheLimit) {
    const std::string a = submitWaiting("a");
    ASSERT_FALSE(a.empty());
    ASSERT_TRUE(runs(a)) << schedd.logText() << cm.logText();

    // Each pass logs its start and its end under one cycle number.
    const std::string log = cm.logText();
    const std::string enter = "GN: Enter Hard::do_dispatching(). NOW = ";
    const size_t at = log.find(enter);
    ASSERT_NE(at, std::string::npos) << log;
    const size_t cycle = log.find(". Cycle ", at);
    const size_t start = log.find(" Start.\n", cycle);
    ASSERT_TRUE(cycle != std::string::npos && start != std::string::npos) << log.substr(at);
    const std::string number = log.substr(cycle + 8, start - cycle - 8);
    EXPECT_TRUE(cmLogs(" Cycle " + number + " End.\n", start)) << log.substr(at);
    EXPECT_TRUE(cmLogs("GN: Do_hard_dispatching_time = ", start)) << log.substr(at);

    // The machine is busy: b waits as the top dog, c at the global limit.
    const std::string b = submitWaiting("b");
    ASSERT_FALSE(b.empty());
    CommandResult r = commandUntil("gnq", {"-s", b + ".0"}, "This step is a top-dog.");
    EXPECT_TRUE(has(r.out, "\nNot enough resources to start now.\n")) << r.out << cm.logText();
    EXPECT_TRUE(has(r.out, "\nThis step is a top-dog.\n")) << r.out << cm.logText();
    EXPECT_TRUE(has(r.out, "Top dog estimated start time     : ")) << r.out;

    const std::string c = submitWaiting("c");
    ASSERT_FALSE(c.empty());
    const std::string limit = "This step can not become a top-dog. Global MAX_TOP_DOGS limit of 1 reached.";
    r = commandUntil("gnq", {"-s", c + ".0"}, limit);
    EXPECT_TRUE(has(r.out, "\n" + limit + "\n")) << r.out << cm.logText();
    // No machine has a free initiator and the one top dog is there: c is passed over with the
    // limit.
    EXPECT_TRUE(has(r.out, "\nNot enough resources to start now.\n")) << r.out;
    EXPECT_FALSE(has(r.out, "This step is a top-dog.")) << r.out;

    int err = 1;
    const std::vector<std::string> dogs = topDogQuery(err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(dogs, std::vector<std::string>{b + ".0"}) << cm.logText();
    EXPECT_TRUE(cmLogs("TD: QUERY_TOP_DOG: step " + b + ".0: start time = ")) << cm.logText();
    EXPECT_TRUE(cmLogs("TD: QUERY_TOP_DOG: 1 top dogs were found.\n")) << cm.logText();

    // Once the machine is free both run, one after the other.
    for (const char* name : {"a", "b", "c"}) release(name);
    EXPECT_TRUE(completes(a)) << schedd.logText();
    EXPECT_TRUE(completes(b)) << schedd.logText() << cm.logText();
    EXPECT_TRUE(completes(c)) << schedd.logText() << cm.logText();
}

namespace {

// gn-node-a has two initiators: a running step of unshared nodes keeps every other step off the
// machine, and each waits with what holds it rather than with a refusal of the machine.
class GnBackfillHeldMachineEndToEndTest : public GnBackfillPassEndToEndTest {
protected:
    void SetUp() override {
        scheduler_type = "BACKFILL";
        startCluster("MAX_TOP_DOGS = 0\n");
    }
};

}  // namespace

TEST_F(GnBackfillHeldMachineEndToEndTest, StepsWaitWhileAnUnsharedStepHoldsTheMachine) {
    const std::string own = "#GN node_usage = not_shared\n";
    const std::string a = submitWaiting("a", "", own);
    ASSERT_FALSE(a.empty());
    ASSERT_TRUE(runs(a)) << schedd.logText() << cm.logText();

    const std::string b = submitWaiting("b", "", own);
    const std::string c = submitWaiting("c");
    ASSERT_FALSE(b.empty() || c.empty());
    const std::string idle = "Not enough idle machines to start step " + b + ".0, available = 0, needed = 1";
    CommandResult r = commandUntil("gnq", {"-s", b + ".0"}, idle);
    EXPECT_TRUE(has(r.out, "\n" + idle + "\n")) << r.out << cm.logText();
    EXPECT_TRUE(has(r.out, "\nNot enough resources to start now.\n")) << r.out;
    const std::string shared =
        "Not enough machines not used exclusively by other steps to start step " + c + ".0, available = 0, needed = 1";
    r = commandUntil("gnq", {"-s", c + ".0"}, shared);
    EXPECT_TRUE(has(r.out, "\n" + shared + "\n")) << r.out << cm.logText();
    EXPECT_FALSE(has(r.out, "is being used exclusively by another step")) << r.out;

    // Once a ends, the machine takes the others.
    for (const char* name : {"a", "b", "c"}) release(name);
    EXPECT_TRUE(completes(a)) << schedd.logText();
    EXPECT_TRUE(completes(b)) << schedd.logText() << cm.logText();
    EXPECT_TRUE(completes(c)) << schedd.logText() << cm.logText();
}
