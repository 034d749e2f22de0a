// The protocol reset (36): the order as a machine queue sends it to a scripted daemon over TCP
// with MUNGE credentials, and the receiving side as the command driver serves it.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "stream/GnStream.h"
#include "support/DriverExchange.h"
#include "support/MungeDaemon.h"
#include "support/ScriptedPeer.h"
#include "trans/CommandDriver.h"
#include "trans/Machine.h"
#include "trans/MachineQueue.h"
#include "trans/ProtocolResetCommand.h"
#include "trans/TransSettings.h"

// The body is the value, then the name; the two settings of the sender are not sent.
TEST(ProtocolResetCommandTest, TheOrderCarriesTheValueAndTheName) {
    std::unique_ptr<MungeDaemon> munge(MungeDaemon::startedOrNull());
    if (!munge) GTEST_SKIP() << "no munged";
    TransSettings::current().munge_socket = munge->socket();
    ScriptedPeer peer;
    ASSERT_TRUE(peer.start()) << peer.error();
    Machine* m = Machine::get_machine("protocol-reset-peer");
    MachineQueue* q = m->scheddQueue();
    q->setDestination("127.0.0.1", peer.port());
    ASSERT_EQ(q->enqueue(new OutProtocolResetCommand(0, 3, 150, string("nodex")), m), 1);
    ASSERT_TRUE(peer.waitFor(36, 1, 30000));
    auto s = peer.received(36)[0].bodyStream();
    int value = 0;
    string name;
    ASSERT_TRUE(s->route(value) && s->route(name));
    EXPECT_EQ(value, 150);
    EXPECT_STREQ(name.c_str(), "nodex");
    int more = 0;
    EXPECT_FALSE(s->route(more));
    ASSERT_TRUE(q->waitIdle(30000));
    peer.stop();
    m->rel_ref(nullptr);
    TransSettings::current().munge_socket.clear();
}

// The value becomes the named machine's last known version; a body that does not decode, or a
// machine without a record, changes nothing (and makes no record).
TEST(ProtocolResetCommandTest, TheNamedMachineTakesTheValue) {
    Machine* sender = Machine::get_machine("protocol-reset-sender");
    Machine* target = Machine::get_machine("protocol-reset-target");
    ASSERT_TRUE(sender && target);
    const int before = target->getLastKnownVersion();
    struct Case {
        const char* what;
        std::function<bool(GnStream&)> body;
        int version;
    } cases[] = {
        {"value only",
         [](GnStream& s) {
             int v = 120;
             return s.route(v) != 0;
         },
         before},
        {"empty", nullptr, before},
        {"unknown machine",
         [](GnStream& s) {
             int v = 121;
             string n("protocol-reset-nobody");
             return s.route(v) && s.route(n);
         },
         before},
        {"the target",
         [](GnStream& s) {
             int v = 150;
             string n("protocol-reset-target");
             return s.route(v) && s.route(n);
         },
         150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DriverExchange r = DriverExchange::run(&CommandDriver<InProtocolResetCommand>::run, sender, c.body);
        EXPECT_FALSE(r.answered);
        EXPECT_EQ(target->getLastKnownVersion(), c.version);
    }
    EXPECT_EQ(Machine::find_machine("protocol-reset-nobody", 0), nullptr);
    target->rel_ref(nullptr);
    sender->rel_ref(nullptr);
}
