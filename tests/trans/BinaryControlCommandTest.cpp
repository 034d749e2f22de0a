// The master's on/off orders to a local daemon, sent through a machine queue to a scripted
// daemon over TCP with MUNGE credentials.

#include <gtest/gtest.h>

#include <string>

#include "model/Element.h"
#include "stream/GnStream.h"
#include "support/CapturePrinter.h"
#include "support/MungeDaemon.h"
#include "support/ScriptedPeer.h"
#include "trans/BinaryControlCommand.h"
#include "trans/Machine.h"
#include "trans/MachineQueue.h"
#include "trans/TransSettings.h"

namespace {

class BinaryControlCommandTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        munge = new MungeDaemon;
        ASSERT_TRUE(munge->start()) << munge->error();
    }
    static void TearDownTestSuite() {
        delete munge;
        munge = nullptr;
    }
    void SetUp() override { TransSettings::current().munge_socket = munge->socket(); }
    void TearDown() override { TransSettings::current().munge_socket.clear(); }
    static MungeDaemon* munge;
};
MungeDaemon* BinaryControlCommandTest::munge = nullptr;

// The integer element a request's body holds, or -100.
int bodyValue(const ScriptedPeer::Request& r) {
    auto s = r.bodyStream();
    Element* e = nullptr;
    if (!Element::route_decode(*s, e) || !e) return -100;
    int v = -100;
    if (e->type() != GN_INTEGER || !e->to_int(v)) v = -100;
    e->deallocate();
    return v;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

// The body is 1 for on and 0 for anything else; a daemon that never answers gets the order four
// times (the first and three more), one that answers gets it once.
TEST_F(BinaryControlCommandTest, SendsTheValueAndIsTriedAtMostFourTimes) {
    struct Case {
        int command, value;
        bool answered;
        size_t sends;
        int body;
        const char* turning;
    } cases[] = {
        {BinaryControlCommand::LOGS, 1, false, 4, 1, "Turning LogsControl on.\n"},
        {BinaryControlCommand::ACCOUNTING, 7, false, 4, 0, "Turning AccountingControl off.\n"},
        {BinaryControlCommand::RESERVATION_ACCOUNTING, 0, true, 1, 0, "Turning ReservationAccountingControl off.\n"},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.turning);
        ScopedCapture log(D_ALWAYS | D_FULLDEBUG);
        ScriptedPeer peer;
        ASSERT_TRUE(peer.start()) << peer.error();
        peer.answer(c.command, c.answered ? ScriptedPeer::Answer::integer(0) : ScriptedPeer::Answer::none());
        Machine* m = Machine::get_machine(("binary-control-peer-" + std::to_string(++k)).c_str());
        MachineQueue* q = m->startdQueue();
        q->setDestination("127.0.0.1", peer.port());
        q->setRetryDelay(5);
        ASSERT_EQ(q->enqueue(new BinaryControlCommand(c.command, c.value), m), 1);
        ASSERT_TRUE(q->waitIdle(30000));
        std::vector<ScriptedPeer::Request> got = peer.received(c.command);
        EXPECT_EQ(got.size(), c.sends);
        for (const ScriptedPeer::Request& r : got) EXPECT_EQ(bodyValue(r), c.body);
        EXPECT_EQ(count(log->all(), c.turning), c.sends) << log->all();
        peer.stop();
        m->rel_ref(nullptr);
    }
}
