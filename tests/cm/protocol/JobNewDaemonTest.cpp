// Gantr_negotiator run as a daemon takes JobNew and RecurringJobArrived from a scripted
// job-queue client over TCP, from the job-queue host's own address. The host's daemon has not
// been reset, so it is connected but not up: its jobs are answered and deleted. What cannot be
// taken ends the request without an answer, and the daemon goes on serving and stops cleanly.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "model/Element.h"
#include "stream/GnStream.h"
#include "support/LogText.h"
#include "support/NegotiatorChild.h"
#include "support/Waiting.h"
#include "support/WireJob.h"

namespace {

constexpr int kWaitMs = 30000;

// A body writer: the jobs (or what `raw` writes in their place), then the end element unless
// `end` is false.
struct Body {
    std::vector<std::string> hosts;  // one job per entry, numbered from `first`
    int first = 1;
    bool end = true;
    bool cut = false;  // the last job's record stops in its middle
    bool operator()(GnStream& s) const {
        for (size_t k = 0; k < hosts.size(); ++k) {
            Job* j = makeWireJob(NegotiatorChild::loopbackName() + "." + std::to_string(first + static_cast<int>(k)),
                                 hosts[k]);
            bool ok;
            if (cut && k + 1 == hosts.size()) {
                // The job's header and its first field only.
                ElementString part(string("cut"));
                int type = GN_CONTEXT, sub = GN_JOB, field = SPEC_JOB_NAME;
                ok = s.route(type) && s.route(sub) && s.route(field) && part.route(s);
            } else {
                ok = j->route(s);
            }
            j->rel_ref(nullptr);
            if (!ok) return false;
        }
        if (!end) return true;
        ElementInt marker(-1);
        return marker.route(s);
    }
};

class JobNewDaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(cm.useHere()) << cm.error();
        ASSERT_TRUE(cm.start()) << cm.error();
    }
    void TearDown() override {
        int status = cm.stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << cm.output();
    }
    // Sends the request; the answer's words, or none (false) when no answer came.
    bool send(int command, const Body& body, std::vector<uint32_t>& reply) {
        std::string error;
        reply.clear();
        return cm.request(
            NegotiatorChild::STREAM, static_cast<uint32_t>(command), [&](GnStream& s) { return body(s); }, &reply,
            nullptr, &error);
    }
    std::string id(int number) const { return NegotiatorChild::loopbackName() + "." + std::to_string(number); }

    NegotiatorChild cm;
};

}  // namespace

TEST_F(JobNewDaemonTest, JobsOfADaemonNotUpAreAnsweredAndDeleted) {
    const std::string me = NegotiatorChild::loopbackName();
    std::vector<uint32_t> reply;
    ASSERT_TRUE(send(7, Body{{me, me}, 1}, reply)) << cm.logText();
    EXPECT_EQ(reply, (std::vector<uint32_t>{1}));
    for (int n : {1, 2}) {
        EXPECT_TRUE(cm.waitForLog("receive_steps:Deleting cm job " + id(n) + " because schedd is down\n", 0, kWaitMs))
            << cm.logText();
        EXPECT_TRUE(has(cm.logText(), "@@@ JobNew jobid " + id(n) + "\n"));
    }
    // A recurring arrival from such a daemon is acknowledged without an occurrence id.
    ASSERT_TRUE(send(171, Body{{}, 1}, reply)) << cm.logText();
    EXPECT_EQ(reply, (std::vector<uint32_t>{1}));
    EXPECT_TRUE(has(cm.logText(), "@@@ RecurringJobArrived machine " + me + "\n"));
}

TEST_F(JobNewDaemonTest, BodiesThatCannotBeTakenGetNoAnswer) {
    const std::string me = NegotiatorChild::loopbackName();
    struct Case {
        const char* name;
        Body body;
        bool answered;
        const char* logged;
    } cases[] = {
        {"end marker only", Body{{}, 10}, true, nullptr},
        {"cut inside a job", Body{{me, me}, 11, true, true}, false, "Cannot receive Job from schedd\n"},
        {"no end marker", Body{{me}, 13, false}, false, "Cannot receive Job from schedd\n"},
        {"a job of another host", Body{{"elsewhere.example", me}, 14}, false, "is not the machine it came from"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t from = cm.logText().size();
        std::vector<uint32_t> reply;
        EXPECT_EQ(send(7, c.body, reply), c.answered) << cm.logText().substr(from);
        if (c.answered) {
            EXPECT_EQ(reply, (std::vector<uint32_t>{1}));
        }
        if (c.logged) {
            EXPECT_TRUE(cm.waitForLog(c.logged, from, kWaitMs)) << cm.logText().substr(from);
        }
    }
    // The job after the refused one was not read; the first job of the cut body was given up.
    EXPECT_FALSE(has(cm.logText(), "@@@ JobNew jobid " + id(15)));
    EXPECT_FALSE(has(cm.logText(), "Deleting cm job " + id(11)));
    EXPECT_TRUE(has(cm.logText(), "Job " + id(14) +
                                      " discarded because its schedd host, elsewhere.example, is not the "
                                      "machine it came from, " +
                                      me + ".\n"));
}
