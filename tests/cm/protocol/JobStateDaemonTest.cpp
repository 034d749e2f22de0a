// Gantr_negotiator run as a daemon takes the job-state reports from a scripted job-queue client
// over TCP: a report whose body is read is answered 1 before its step is looked up, whatever
// becomes of it; a body that cannot be read is not answered; a relayed report from a host that
// is no central manager of a main cluster is refused. The daemon goes on serving and stops
// cleanly.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "stream/GnStream.h"
#include "support/LogText.h"
#include "support/NegotiatorChild.h"

namespace {

constexpr int kWaitMs = 30000;

class JobStateDaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(cm.useHere()) << cm.error();
        ASSERT_TRUE(cm.start()) << cm.error();
    }
    void TearDown() override {
        int status = cm.stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << cm.output();
    }

    NegotiatorChild cm;
};

// The body's fields: a string, then integers.
struct Body {
    std::string id;
    std::vector<int> ints;
    bool operator()(GnStream& s) const {
        string text(id.c_str());
        if (!s.route(text)) return false;
        for (int v : ints) {
            int w = v;
            if (!s.route(w)) return false;
        }
        return true;
    }
};

}  // namespace

TEST_F(JobStateDaemonTest, ReportsAreAnsweredBeforeTheirStepIsLookedUp) {
    const std::string step = NegotiatorChild::loopbackName() + ".7.0";
    struct Case {
        const char* name;
        int command;
        Body body;
        bool answered;
        std::string logged;
    } cases[] = {
        {"JobStarted, unknown step", 9, Body{step, {1700000000}}, true,
         "Step " + step + " not found by JobStarted command.\n"},
        {"JobCompleted without its code", 10, Body{step, {1700000000}}, true,
         "Cannot receive JobCompleted completion code for step " + step + "\n"},
        {"JobStarting, unknown step", 114, Body{step, {}}, true,
         "Step " + step + " not found by JobStarting command.\n"},
        {"JobRemoved without its dispatch time", 8, Body{step, {}}, false,
         "Cannot receive dispatch_time for step " + step + " JobRemoved command\n"},
        {"relayed JobStarted from a host of no main cluster", 175, Body{step, {1700000000}}, true,
         "JobStarted for step " + step + " from " + NegotiatorChild::loopbackName() +
             " refused: " + NegotiatorChild::loopbackName() + " is not a central manager of the main cluster.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t from = cm.logText().size();
        std::vector<uint32_t> reply;
        std::string error;
        bool answered = cm.request(
            NegotiatorChild::STREAM, static_cast<uint32_t>(c.command), [&](GnStream& s) { return c.body(s); }, &reply,
            nullptr, &error);
        EXPECT_EQ(answered, c.answered) << error;
        if (c.answered) {
            EXPECT_EQ(reply, std::vector<uint32_t>{1});
        }
        EXPECT_TRUE(cm.waitForLog(c.logged, from, kWaitMs)) << cm.logText().substr(from);
    }
    EXPECT_FALSE(has(cm.logText(), "from Schedd\n"));
}
