// The run-scheduler request (134) served in process through the central manager's command
// table: the answer by requester and negotiator interval, and the dispatch event it posts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/core/NegotiatorCommands.h"
#include "cm/core/cm.h"
#include "support/CapturePrinter.h"
#include "support/ConfigFile.h"
#include "support/LogText.h"
#include "support/RequestPair.h"
#include "trans/CmdParms.h"
#include "trans/CommandTable.h"
#include "trans/Machine.h"

namespace {

class RunSchedulerTest : public ::testing::Test {
protected:
    void SetUp() override {
        process.setCommandTable(new CommandTable(GN_MAX_COMMAND + 1));
        registerNegotiatorCommands(*process.commandTable());
        m = Machine::get_machine("rs-peer");
    }
    void TearDown() override {
        Machine::remove_machine(m);
        m->rel_ref(nullptr);
    }
    // One request; the answer's words. A bad body is a bare integer in place of the record.
    std::vector<uint32_t> ask(const char* user, bool admin, bool good_body) {
        RequestPair p;
        EXPECT_TRUE(p.ok());
        EXPECT_TRUE(p.send([&](GnStream& s) {
            if (!good_body) {
                int junk = 12345;
                return s.route(junk) != 0;
            }
            CmdParms c(0);
            c.get_ref(nullptr);
            return c.route(s) != 0;
        }));
        p.dispatch(process, m, 134, user, admin);
        return p.answer();
    }

    ConfigFile file;
    cm process;
    Machine* m = nullptr;
};

// -7 for anyone but an administrator whatever the interval, then -4 for an interval other than
// 0 (negative too); 0 posts the dispatch event. A body that does not decode changes nothing of
// the decision.
TEST_F(RunSchedulerTest, AnswerAndEventByRequesterAndInterval) {
    struct Case {
        const char* what;
        int interval;
        const char* user;
        bool admin, good_body;
        int answer;
        const char* line;
    } cases[] = {
        {"administrator, interval 0", 0, "root", true, true, 0, "Posting event to do negotiation.\n"},
        {"administrator, bad body", 0, "root", true, false, 0, "Posting event to do negotiation.\n"},
        {"administrator, interval 2", 2, "root", true, true, -4,
         "Negotiator interval must be zero to issue RunScheduler command\n"},
        {"administrator, interval -1", -1, "root", true, true, -4,
         "Negotiator interval must be zero to issue RunScheduler command\n"},
        {"nobody, interval 0", 0, "nobody", false, true, -7, "nobody has no permissions to issue RunScheduler command\n"},
        {"nobody, interval 2", 2, "nobody", false, true, -7, "nobody has no permissions to issue RunScheduler command\n"},
        {"nobody, bad body", 0, "nobody", false, false, -7, "nobody has no permissions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(file.load("GANTR_ADMIN = root\nNEGOTIATOR_INTERVAL = " + std::to_string(c.interval) + "\n"), 1);
        process.dispatch_event.reset();
        ASSERT_FALSE(process.dispatch_event.isPosted());
        ScopedCapture log(D_ALWAYS | D_SCHED | D_COMMAND);
        const std::vector<uint32_t> w = ask(c.user, c.admin, c.good_body);
        ASSERT_FALSE(w.empty());
        EXPECT_EQ(static_cast<int32_t>(w[0]), c.answer);
        EXPECT_EQ(process.dispatch_event.isPosted() != 0, c.answer == 0);
        EXPECT_TRUE(has(log->all(), "@@@ RunScheduler\n"));
        EXPECT_TRUE(has(log->all(), c.line)) << log->all();
    }
}

}  // namespace
