// The central manager's hosts, the start of its dispatch thread and its up-notice.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "cm/protocol/NegotiatorCmd.h"
#include "cm/core/cm.h"
#include "support/ConfigFile.h"
#include "support/DaemonChild.h"
#include "support/MungeDaemon.h"
#include "support/ScriptedPeer.h"
#include "support/Waiting.h"
#include "thread/Thread.h"
#include "trans/Machine.h"
#include "trans/MachineQueue.h"
#include "trans/TransActionCounter.h"
#include "trans/TransSettings.h"

namespace {

// An origin thread whose starts fail with `rc`.
class RefusingOrigin : public Thread {
public:
    explicit RefusingOrigin(int r) : rc(r) {}
    using Thread::start_thread;
    int start_thread(ThreadAttrs&, void (*)(void*), void*, int, const char*) override { return rc; }
    int rc;
};

}  // namespace

TEST(CentralManagerTest, ServesTheHostsTheConfigurationNames) {
    ConfigFile config;
    ASSERT_EQ(config.load("CENTRAL_MANAGER_LIST = cm1.example CM2.example\n"
                          "node1.example: type = machine\n"
                          "submit1.example: type = machine\n  submit_only = TRUE\n"
                          "here: type = cluster\n  local = TRUE\n  central_managers = cm1.example\n"
                          "east: type = cluster\n  central_managers = cm.east\n"
                          "  inbound_schedd_list = in1.east in2.east\n  outbound_schedd_list = out.east\n"
                          "west: type = cluster\n  central_managers = cm.west\n"),
              1);
    cm process;
    struct Case {
        const char* host;
        bool known;
    } cases[] = {
        {"node1.example", true},  {"NODE1.Example", true}, {"submit1.example", true},
        {"cm1.example", true},    {"cm2.example", true},   {"default", false},
        {"node2.example", false}, {"127.0.0.9", false},    {"", false},
        // Hosts the peer clusters' stanzas name.
        {"cm.east", true},        {"CM.West", true},       {"in2.east", true},
        {"out.east", true},       {"node.east", false},    {"east", false},
    };
    for (const Case& c : cases) EXPECT_EQ(process.peerHostKnown(string(c.host)), c.known) << c.host;
}

// A dispatch thread that cannot start leaves a daemon that cannot schedule: it stops with
// status 1 after its messages, so that the master sees a failure.
TEST(CentralManagerDeathTest, FailedDispatchThreadStartEndsWithStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        int rc;
        const char* log;
    } cases[] = {
        {-EAGAIN,
         "Unable to allocate thread, running thread count = [0-9]+.  Reason is .*\n"
         "Cannot start new negotiation thread. rc = -11.\n"},
        {Thread::EXITING, "^Cannot start new negotiation thread. rc = -99.\n$"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                cm process;
                Thread::origin_thread = new RefusingOrigin(c.rc);
                process.startNegotiateThread();
            },
            ::testing::ExitedWithCode(1), c.log);
    }
}

// Nothing listens for the up-notice at first: it is tried again at the queue's retry delay
// until the master listens, and then arrives as an empty record.
TEST(CentralManagerTest, UpNoticeIsRetriedUntilTheMasterListens) {
    MungeDaemon munge;
    ASSERT_TRUE(munge.start()) << munge.error();
    TransSettings::current().munge_socket = munge.socket();
    cm process;
    int port = ClusterDir::freePort();
    Machine* self = Machine::get_machine("up-notice-host");
    self->masterQueue()->setDestination("127.0.0.1", port);
    self->masterQueue()->setRetryDelay(20);
    ASSERT_EQ(self->queueStreamMaster(new CMnotifyTxOut), 1);
    EXPECT_TRUE(waitUntil(
        [&] { return self->transactionCounter().getCount(TransActionCounter::FAILED_CONNECTIONS) >= 2; }, 10000));

    ScriptedPeer master;
    ASSERT_TRUE(master.start(port)) << master.error();
    ASSERT_TRUE(master.waitFor(CMnotifyTxOut::COMMAND, 1, 10000));
    EXPECT_TRUE(master.received(CMnotifyTxOut::COMMAND)[0].body.empty());
    EXPECT_TRUE(self->masterQueue()->waitIdle(10000));
    EXPECT_EQ(master.count(CMnotifyTxOut::COMMAND), 1u);
    master.stop();
    Machine::remove_machine(self);
    self->rel_ref(nullptr);
    TransSettings::current().munge_socket.clear();
}
