// Gantr_negotiator run as a daemon takes the execution daemon's StepLimit notices (90) and the
// checkpoint reports (93) over TCP from a client on loopback: a notice is answered whether the
// central manager knows its step, a body that cannot be read is logged and not answered, and a
// checkpoint report changes nothing for a step it does not know. The daemon goes on serving and
// stops cleanly.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "job/CkptUpdateData.h"
#include "stream/GnStream.h"
#include "support/LogText.h"
#include "support/NegotiatorChild.h"

namespace {

constexpr int kWaitMs = 30000;

class StepLimitDaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(cm.useHere()) << cm.error();
        cm.configure("", "", "D_FULLDEBUG D_COMMAND D_PROTOCOL");
        ASSERT_TRUE(cm.start()) << cm.error();
    }
    void TearDown() override {
        int status = cm.stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << cm.output();
    }
    // A notice of the step; with `kind` < 0 the body ends after the identifier.
    bool notice(const std::string& id, int kind, std::vector<uint32_t>& reply) {
        reply.clear();
        std::string error;
        return cm.request(
            NegotiatorChild::STREAM, 90,
            [&](GnStream& s) {
                string sid(id.c_str());
                int k = kind;
                return s.route(sid) && (kind < 0 || s.route(k));
            },
            &reply, nullptr, &error);
    }

    NegotiatorChild cm;
};

}  // namespace

TEST_F(StepLimitDaemonTest, NoticesAreAnsweredByWhetherTheStepIsKnown) {
    std::vector<uint32_t> reply;
    const std::string id = NegotiatorChild::loopbackName() + ".1.0";
    ASSERT_TRUE(notice(id, 2, reply)) << cm.logText();
    EXPECT_EQ(reply, (std::vector<uint32_t>{0}));
    std::string log = cm.logText();
    EXPECT_TRUE(has(log, "@@@ StepLimit step " + id + "\n"));
    EXPECT_TRUE(has(log, "StepLimit: received StepLimit transaction of type \"Hard Wall Clock\" from startd for step " +
                             id + ".\n"));
    EXPECT_TRUE(has(log, "Step " + id + " not found by StepLimit command.\n"));

    // Cut after the identifier: logged with the error number, no answer; the daemon serves on.
    size_t from = cm.logText().size();
    EXPECT_FALSE(notice(id, -1, reply));
    EXPECT_TRUE(cm.waitForLog("StepLimit: Cannot read limit_type. errno = ", from, kWaitMs)) << cm.logText().substr(from);
    ASSERT_TRUE(notice(id, 7, reply)) << cm.logText();
    EXPECT_EQ(reply, (std::vector<uint32_t>{0}));
    EXPECT_TRUE(has(cm.logText().substr(from), "of type \"Soft Wall Clock\""));
}

TEST_F(StepLimitDaemonTest, ACheckpointReportOfAnUnknownStepChangesNothing) {
    const std::string id = NegotiatorChild::loopbackName() + ".1.0";
    std::string error;
    // No answer is written: the request is sent without waiting for one.
    ASSERT_TRUE(cm.request(NegotiatorChild::STREAM, 93, [&](GnStream& s) {
        CkptUpdateData* r = new CkptUpdateData;
        r->get_ref(nullptr);
        r->step_id = id.c_str();
        r->start_time = 100;
        int ok = r->route(s);
        r->rel_ref(nullptr);
        return ok != 0;
    }, nullptr, nullptr, &error)) << error;
    EXPECT_TRUE(cm.waitForLog("@@@ CkptUpdate machine " + id + "\n", 0, kWaitMs)) << cm.logText();
    // A record that cannot be read: nothing but the request's own lines.
    size_t from = cm.logText().size();
    ASSERT_TRUE(cm.request(NegotiatorChild::STREAM, 93, [](GnStream& s) {
        int type = GN_CONTEXT, sub = GN_CKPT_UPDATE_DATA;
        return s.route(type) && s.route(sub);
    }, nullptr, nullptr, &error)) << error;
    std::vector<uint32_t> reply;
    ASSERT_TRUE(notice(id, 2, reply)) << cm.logText();  // served after it
    EXPECT_FALSE(has(cm.logText().substr(from), "@@@ CkptUpdate"));
}
