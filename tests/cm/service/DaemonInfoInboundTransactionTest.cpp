// The daemon information request (82) served in process through the central manager's
// command table: who may ask, the record its mask is read from, and that nothing is answered.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cm/core/NegotiatorCommands.h"
#include "cm/core/cm.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "support/CapturePrinter.h"
#include "support/ConfigFile.h"
#include "support/LogText.h"
#include "support/RequestPair.h"
#include "trans/CommandTable.h"
#include "trans/DaemonInfoParms.h"
#include "trans/Machine.h"
#include "trans/QueryParms.h"

namespace {

const char kServed[] = "DAEMON_INFO: Got request for daemon info.\n";
const char kUnknown[] = "DAEMON_INFO: Request for unknown data type.\n";
const char kNoRecord[] = "DAEMON_INFO: Cannot receive command parameters.\n";

bool mask(GnStream& s, int value) {
    DaemonInfoParms p(0);
    p.get_ref(nullptr);
    p.data_type = value;
    return p.route(s) != 0;
}

// Each sender and body: the line written, whether the bookkeeping was served, and never an
// answer. The first served request makes the preemption coordinator; each prints its sets.
TEST(DaemonInfoTest, SendersAndBodies) {
    ConfigFile file;
    ASSERT_EQ(file.load("GANTR_ADMIN = root\ndi-known: type = machine\n"), 1);
    cm process;
    process.setCommandTable(new CommandTable(GN_MAX_COMMAND + 1));
    registerNegotiatorCommands(*process.commandTable());
    Machine* known = Machine::get_machine("di-known");
    Machine* stranger = Machine::get_machine("di-stranger");

    struct Case {
        const char* what;
        Machine* from;
        const char* user;  // null: the daemon account
        bool admin;
        std::function<bool(GnStream&)> body;
        const char* line;
        bool served;
    } cases[] = {
        {"administrator, 0x81", stranger, "root", true, [](GnStream& s) { return mask(s, 0x81); }, kServed, true},
        {"administrator, 0x80", stranger, "root", true, [](GnStream& s) { return mask(s, 0x80); }, kServed, true},
        {"administrator, 0x01", stranger, "root", true, [](GnStream& s) { return mask(s, 0x01); }, kUnknown, false},
        {"administrator, a query record", stranger, "root", true,
         [](GnStream& s) {
             QueryParms q(0);
             q.get_ref(nullptr);
             q.queryFlags = 0x80;
             return q.route(s) != 0;
         },
         kNoRecord, false},
        {"administrator, no record", stranger, "root", true,
         [](GnStream& s) {
             int junk = 0x80;
             return s.route(junk) != 0;
         },
         kNoRecord, false},
        {"daemon of a configured machine", known, nullptr, false, [](GnStream& s) { return mask(s, 0x80); }, kServed,
         true},
        {"daemon of a machine without a stanza", stranger, nullptr, false, [](GnStream& s) { return mask(s, 0x80); },
         "has no machine stanza", false},
        {"nobody", known, "nobody", false, [](GnStream& s) { return mask(s, 0x80); }, "Command 82 (DaemonInfo) from",
         false},
    };
    // The collection lives until the process ends: the first served request makes it (ctest
    // runs the case in a process of its own; a repeat in one process finds it made).
    static bool made_here = false;
    if (!made_here) {
        ASSERT_EQ(JobStartPreemptCollection::existing(), nullptr);
    }
    made_here = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedCapture log(D_ALWAYS | D_COMMAND | D_SCHED);
        RequestPair p;
        ASSERT_TRUE(p.ok());
        ASSERT_TRUE(p.send(c.body));
        p.dispatch(process, c.from, 82, c.user, c.admin);
        EXPECT_FALSE(p.answered());
        EXPECT_EQ(count(log->all(), c.line), 1) << log->all();
        EXPECT_EQ(has(log->all(), kServed), c.served) << log->all();
        // A served request prints the coordinator's two sets, empty here, after its line.
        EXPECT_EQ(inOrder(log->all(), {kServed, "BF PR: StartingSet: \n", "BF PR: PreemptPendingSet: \n"}), c.served)
            << log->all();
        if (c.served) {
            EXPECT_NE(JobStartPreemptCollection::existing(), nullptr);
        }
    }
    for (Machine* m : {known, stranger}) {
        Machine::remove_machine(m);
        m->rel_ref(nullptr);
    }
}

}  // namespace
