#ifndef GANTREL_TESTS_SCHEDDPEERSTEPS_H
#define GANTREL_TESTS_SCHEDDPEERSTEPS_H

// QueuedSteps whose job-queue machine is connected and up, as its reset leaves it, and sends
// its orders to a scripted job-queue daemon on loopback (`daemon`), which answers the commands
// the test names with the integer 1; this process signs with the suite's private munged; the
// scheduler is a TestScheduler of the hold-and-defer kind. At the end the machine's queue is
// emptied and left idle before the steps go, and the daemon stops.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <utility>
#include <vector>

#include "cm/sched/Scheduler.h"
#include "cm/model/cmMachine.h"
#include "stream/GnSocket.h"
#include "support/QueuedSteps.h"
#include "support/ScriptedPeer.h"
#include "support/SuiteMunge.h"
#include "support/TestScheduler.h"
#include "trans/Machine.h"
#include "trans/MachineQueue.h"

class ScheddPeerSteps : public QueuedSteps {
protected:
    explicit ScheddPeerSteps(std::vector<int> acknowledged) : acknowledged_(std::move(acknowledged)) {}

    static void SetUpTestSuite() { munge.start(); }
    static void TearDownTestSuite() { munge.stop(); }

    void SetUp() override {
        QueuedSteps::SetUp();
        for (int command : acknowledged_) daemon.answer(command, ScriptedPeer::Answer::integer(1));
        ASSERT_TRUE(daemon.start()) << daemon.error();
        // The daemon's connection threads name the machine each connection comes from, and
        // this process's machines are the central manager's: the first connection from
        // loopback would make its machine while a pass of the test resets the resource spaces
        // that a new machine reads. It is made here, before any pass.
        sockaddr_in loopback{};
        loopback.sin_family = AF_INET;
        loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const string peer = GnSocket::peerName(reinterpret_cast<sockaddr*>(&loopback), sizeof loopback);
        ASSERT_NE(Machine::get_machine(peer.c_str()), nullptr);
        schedd->scheddQueue()->setDestination("127.0.0.1", daemon.port());
        schedd->cm_flags |= cmMachine::SCHEDD_CONNECTED | cmMachine::SCHEDD_UP;
        useScheduler(Scheduler::HOLD_AND_DEFER);
    }

    void TearDown() override {
        schedd->scheddQueue()->purgeAll();
        schedd->scheddQueue()->waitIdle(kQueueIdleMs);
        QueuedSteps::TearDown();
        daemon.stop();
    }

    void useScheduler(int kind) {
        delete process.scheduler;
        process.scheduler = new TestScheduler(kind);
    }

    inline static SuiteMunge munge;
    MungeInForce munge_in_force{munge.socket()};
    ScriptedPeer daemon;

private:
    static constexpr int kQueueIdleMs = 20000;
    std::vector<int> acknowledged_;
};

#endif
