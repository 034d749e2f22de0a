// The central manager's StepLimit order (90) against the stand-in execution daemon: the order
// as the central manager queues it, sent from this process (the central manager's address) to
// a Gantr_startd run as a child, is read and answered by the daemon, for a step it does not run.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cm/protocol/StepLimitOutboundTransaction.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/DaemonChild.h"
#include "support/PeerChild.h"
#include "support/ScriptedPeer.h"
#include "trans/Machine.h"
#include "trans/MachineQueue.h"

namespace {

constexpr int kWaitMs = 30000;

TEST(StepLimitStartdTest, TheDaemonReadsAndAnswersTheOrder) {
    StartdChild startd;
    startd.configure();
    ASSERT_TRUE(startd.useHere()) << startd.error();
    ScriptedPeer cm;
    cm.answerAsCentralManager();
    ASSERT_TRUE(cm.start(startd.cmPort())) << cm.error();
    ASSERT_TRUE(startd.start()) << startd.error();

    Machine* m = Machine::get_machine("gn-order-target");
    m->startdQueue()->setDestination("127.0.0.1", startd.port());
    struct Case {
        int kind;
        const char* text;
    } cases[] = {{2, "Hard Wall Clock"}, {3, "Soft Wall Clock"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string id = "elsewhere.1." + std::to_string(c.kind);
        ScopedCapture cap(D_ALWAYS | D_PROTOCOL);
        StepLimitOutboundTransaction::queueTo(m, c.kind, string(id.c_str()));
        EXPECT_TRUE(DaemonChild::waitForText(startd.logFile(), "StepLimit " + std::to_string(c.kind) + " for step " +
                                                                   id + ": the step does not run here.\n",
                                             0, kWaitMs))
            << startd.logText();
        ASSERT_TRUE(m->startdQueue()->waitIdle(kWaitMs));
        const std::string log = cap->all();
        EXPECT_NE(log.find(std::string("Sent STEP_LIMIT (90) for ") + c.text + " limit for step " + id +
                           " to gn-order-target\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("STEP_LIMIT data"), std::string::npos) << log;
        EXPECT_EQ(log.find("STEP_LIMIT ack"), std::string::npos) << log;
    }
    m->startdQueue()->purgeAll();
    m->rel_ref(nullptr);
    EXPECT_EQ(startd.stop(), 0) << startd.output();
    cm.stop();
}

}  // namespace
