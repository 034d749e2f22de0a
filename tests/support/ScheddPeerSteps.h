#ifndef GANTREL_TESTS_SCHEDDPEERSTEPS_H
#define GANTREL_TESTS_SCHEDDPEERSTEPS_H

// QueuedSteps whose job-queue machine is connected and up, as its reset leaves it, and sends
// its orders to a scripted job-queue daemon on loopback (`daemon`), which answers the commands
// the test names with the integer 1; this process signs with the suite's private munged; the
// scheduler is a TestScheduler of the hold-and-defer kind. At the end the machine's queue is
// emptied and left idle before the steps go, and the daemon stops.
//
// BackfillPeerSteps puts the backfill scheduler in force, as the process's scheduler and the
// preemption coordinator's, for tests that start steps through a pass or the coordinator.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/RunClassRec.h"
#include "cm/preempt/ClusterAvailabilitySpace.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/sched/Scheduler.h"
#include "cm/model/cmMachine.h"
#include "model/Element.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/CoordinatorRecords.h"
#include "support/QueuedSteps.h"
#include "support/ScriptedPeer.h"
#include "support/SpaceTable.h"
#include "support/SuiteMunge.h"
#include "support/TestScheduler.h"
#include "support/Waiting.h"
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

// ScheddPeerSteps under the backfill scheduler (`hard`): the configuration ranks machines by
// their "Prio" and its "default" stanza starts anything, each start adds 1 to a machine's load,
// and the steps are of the job "schedd.example.1" (`j`). The virtual-space table is fresh at
// both ends. At the end the coordinator's records, the pass's spaces and reserved windows and
// the steps' job-start fits go and the server path is emptied, before the steps go.
class BackfillPeerSteps : public ScheddPeerSteps, protected SpaceTable {
protected:
    using ScheddPeerSteps::ScheddPeerSteps;

    void SetUp() override {
        fresh();
        ScheddPeerSteps::SetUp();
        configure("MACHPRIO = Prio\ndefault: type = machine\n    START = TRUE\n");
        delete process.scheduler;
        process.scheduler = hard = new Hard;
        coordinator()->scheduler = hard;
        process.loadavg_increment = 1.0;
        j = job("schedd.example.1");
    }
    void TearDown() override {
        emptyCoordinator();
        JobStartPreemptCollection::forgetScheduler(hard);
        Hard::clearReservationVirtualSpace();
        delete process.cluster_availability_vspace;
        process.cluster_availability_vspace = nullptr;
        for (cmStep* s : all)
            if (s->accForJobStart) {
                s->accForJobStart->rel_ref("adjust accForJobStart");
                s->accForJobStart = nullptr;
            }
        emptyServerpath();
        ScheddPeerSteps::TearDown();
        fresh();
    }

    static JobStartPreemptCollection* coordinator() { return JobStartPreemptCollection::theInstance(); }

    // A machine on the server path, as the update thread enters machines: its "default" stanza
    // applied, an idle execution daemon with four starters and eight initiators of class
    // "batch", its "Prio" 1. Returns once the update thread has entered it and let it go.
    cmMachine* onPath(const char* name) {
        static const char* const fn = "BackfillPeerSteps::onPath";
        cmMachine* m = machine(name);
        m->init(string("default"));
        m->setName(name);
        m->cm_flags = cmMachine::STARTD_AVAILABLE;
        m->set_startd_state(string("Idle"));
        m->max_starters = 4;
        RunClassRec* rc = m->get_runclass(process.classpath.do_get(const_cast<char*>("batch")));
        rc->max = rc->avail = 8;
        m->addAttribute(string("Prio"), Element::allocate_float(1.0));
        m->writeLockMachine(fn);
        m->update_serverpath();
        m->releaseMachine(fn);
        EXPECT_TRUE(waitUntil(
            [&] {
                m->writeLockMachine(fn);
                const bool in = (m->cm_flags & cmMachine::ON_SERVERPATH) != 0;
                m->releaseMachine(fn);
                return in && m->display_ref() == 2;
            },
            kEnterMs));
        return m;
    }
    // A step of the job in `state` with a hard wall-clock limit of 600 s, which the backfill
    // scheduler needs to place it; not entered yet.
    cmStep* timed(const char* name, int state = Step::IDLE) {
        cmStep* s = step(j, name, state);
        s->stepVars()->wall_clock_limit().hard(600);
        return s;
    }
    // The step ids of the bodies of the orders of that command the daemon received.
    std::vector<std::string> orderedSteps(int command) {
        std::vector<std::string> ids;
        for (const ScriptedPeer::Request& r : daemon.received(command)) {
            std::unique_ptr<GnStream> body = r.bodyStream();
            string id;
            if (body->route(id)) ids.push_back(id.c_str());
        }
        return ids;
    }

    Hard* hard = nullptr;
    cmJob* j = nullptr;

private:
    static constexpr int kEnterMs = 20000;
};

#endif
