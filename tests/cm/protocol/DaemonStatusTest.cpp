// The daemons' status requests served in process through their command-table drivers: the
// execution daemon's report, adapters and stop, a region manager's heartbeats, the job-queue
// daemon's record, reset and stop, machine cleaning and the flush and resume orders.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cm/service/MachineOrderCmd.h"
#include "cm/protocol/NegotiatorCmd.h"
#include "cm/protocol/ScheddStatusCmd.h"
#include "cm/protocol/StartdStatusCmd.h"
#include "cm/core/NegotiatorCommands.h"
#include "cm/core/cm.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/FairShare.h"
#include "job/GnAdapter.h"
#include "job/GnMachineGroup.h"
#include "job/GnMachineGroupInstance.h"
#include "model/Element.h"
#include "model/FieldIds.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"
#include "support/ConfigFile.h"
#include "support/DaemonChild.h"
#include "support/LogText.h"
#include "support/RequestPair.h"
#include "support/ScheddScript.h"
#include "support/Waiting.h"
#include "support/XdrWords.h"
#include "trans/CommandTable.h"
#include "trans/MachineQueue.h"
#include "trans/TransActionCounter.h"
#include "trans/TransactionName.h"

namespace {

// rm1 manages region east; rm2 is in east without managing it; n1 to n3 are east's machines.
const char kConfig[] =
    "GANTR_ADMIN = boss\n"
    "REGION_MANAGER_LIST[east] = rm1\n"
    "rm1: type = machine\n  region = east\n"
    "rm2: type = machine\n  region = east\n"
    "n1: type = machine\n  region = east\n"
    "n2: type = machine\n  region = east\n"
    "n3: type = machine\n  region = east\n";

// A machine record of that name with a heartbeat status and adapters of those names.
GnMachine* record(const char* name, int heartbeat = 0, std::vector<const char*> adapters = {}) {
    // The caller gets the record with one reference already held, which routeRecord drops after
    // sending it. Any other use of record() has to release that reference itself.
    auto* m = new GnMachine;
    m->get_ref(nullptr);
    m->setName(string(name));
    m->set_startd_state(string("Idle"));
    m->setMachineHeartbeatStatusValue(static_cast<HeartbeatStatus_t>(heartbeat));
    for (const char* a : adapters) {
        auto* ad = new GnAdapter;
        ad->adapterName(string(a));
        m->addAdapter(ad);
    }
    return m;
}

// Routes the record (released afterwards).
bool routeRecord(GnStream& s, GnMachine* m) {
    // The result is kept before the release, so the record is given up whether or not it could be
    // routed.
    bool ok = m->route(s) != 0;
    m->rel_ref(nullptr);
    return ok;
}

// An execution daemon's report: the instance record, then the machine record.
bool startdReport(GnStream& s, const char* name) {
    return RequestPair::block(s, [&](GnStream& b) {
        GnMachineGroupInstance instance;
        // The && matters here: record(name) is made only once the instance record has been routed,
        // so a failed first step leaves no machine record without an owner. The instance itself
        // lives on the stack and needs no release.
        return instance.route(b) && routeRecord(b, record(name));
    });
}

// Shared ground for the tests below: a loaded configuration, a central manager in this process and
// a list of the machines to clean up. A test that removes and releases a machine itself must also
// take it off that list, or the destructor would release it a second time.
class DaemonStatusTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(config.load(kConfig), 1); }
    // The cleanup stands in the destructor's body because the members are destroyed only after it:
    // the queues and machines are still taken down while the central manager and the configuration
    // exist.
    ~DaemonStatusTest() override {
        for (cmMachine* m : machines) {
            for (MachineQueue* q : {m->localQueue(), m->scheddQueue(), m->startdQueue()}) {
                // Orders that could not be delivered may still wait with a very long retry delay,
                // so they are purged first. Waiting for idle without the purge could run to its
                // limit on each such queue.
                q->purgeAll();
                q->waitIdle(10000);
            }
            if (GnMachineGroupInstance* i = m->get_machine_group_instance()) {
                // The link between the machine and its instance is undone on both sides before the
                // reference goes, so neither is left pointing to the other.
                i->delete_machine(m);
                m->set_machine_group_instance(nullptr);
                i->rel_ref(nullptr);
            }
            // The name is taken out of the registry before the reference is dropped, so a later
            // test that asks for the same name does not meet this test's flags and times.
            Machine::remove_machine(m);
            m->rel_ref(nullptr);
        }
        // The default group and the fair-share switch are static and outlive the fixture, so they
        // are put back here for the next test.
        GnMachineGroup::remove_machine_group(string(GnMachineGroup::kDefaultName));
        FairShare::isOn = 0;
    }
    // A registered machine of that name whose daemons' orders go nowhere.
    cmMachine* machine(const char* name) {
        cmMachine* m = dynamic_cast<cmMachine*>(Machine::get_machine(name));
        EXPECT_NE(m, nullptr);
        machines.push_back(m);
        for (MachineQueue* q : {m->scheddQueue(), m->startdQueue()}) {
            // The address is a free port of this host, and the long retry delay keeps a failed
            // order from being tried again while the test runs. Tests that want to see the orders
            // put a ScheddScript on the queue.
            q->setDestination("127.0.0.1", ClusterDir::freePort());
            q->setRetryDelay(600000);
        }
        return m;
    }
    // A served report may only have been queued when serve returns. Tests call this before they
    // look at the machine, and assert its result so that a queue that never empties fails there
    // and not in a later check.
    static bool drained(cmMachine* m) { return m->localQueue()->waitIdle(20000); }

    ConfigFile config;
    cm process;
    std::vector<cmMachine*> machines;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The execution daemon

TEST_F(DaemonStatusTest, StartdInfoIsAppliedOnTheLocalQueueAndOnlyForTheSendersMachine) {
    cmMachine* n1 = machine("n1");
    ScopedCapture log(D_ALWAYS | D_COMMAND);
    {
        RequestPair p;
        ASSERT_TRUE(p.send([](GnStream& s) { return startdReport(s, "n1"); }));
        // The second argument is the command number and the first the machine the connection is
        // taken to come from. The served transaction returns 1 although this report gets no
        // answer.
        EXPECT_EQ(p.serve<StartdInfoInboundTransaction>(n1, 20), 1);
        EXPECT_FALSE(p.answered());
    }
    ASSERT_TRUE(drained(n1));
    EXPECT_TRUE(has(log->all(), "@@@ StartdInfo machine n1\n"));
    EXPECT_TRUE(has(log->all(), "Marking startd available in machine object for n1\n"));
    EXPECT_TRUE(n1->cm_flags & cmMachine::STARTD_AVAILABLE);

    // A body that is no counted block queues nothing.
    log->clear();
    {
        RequestPair p;
        ASSERT_TRUE(p.send([](GnStream& s) {
            // The count announces 64 bytes and none follows, so the block cannot be filled.
            int len = 64;
            return s.route(len) != 0;
        }));
        p.serve<StartdInfoInboundTransaction>(n1, 20);
    }
    // No wait for the queue is needed: the block is read while the request is served, and a failed
    // read ends before anything is enqueued.
    EXPECT_EQ(n1->localQueue()->pending(), 0);
    EXPECT_TRUE(has(log->all(), "Cannot receive context buffer from startd at n1\n"));
    EXPECT_FALSE(has(log->all(), "@@@ StartdInfo"));

    // A report from n2's daemon that names n1 changes neither machine.
    cmMachine* n2 = machine("n2");
    log->clear();
    {
        RequestPair p;
        ASSERT_TRUE(p.send([](GnStream& s) { return startdReport(s, "n1"); }));
        // The connection belongs to n2 while the record says n1. The refusal is looked for after
        // n2's local queue has drained, since the record is examined there and not while the
        // request is served.
        p.serve<StartdInfoInboundTransaction>(n2, 20);
    }
    ASSERT_TRUE(drained(n2));
    EXPECT_TRUE(has(log->all(), "A machine record naming n1 came for machine n2 from n2; it is refused.\n"))
        << log->all();
    EXPECT_FALSE(n2->cm_flags & cmMachine::STARTD_AVAILABLE);
    // The name and the instance show that the refused record was not decoded into n2 first and
    // rejected afterwards.
    EXPECT_EQ(n2->name().str(), "n2");
    EXPECT_EQ(n2->get_machine_group_instance(), nullptr);
}

// The execution daemon's record carries a job-queue state of its own default: the machine's
// job-queue state stays what the job-queue daemon reported, while the rest is taken.
TEST_F(DaemonStatusTest, ExecutionDaemonReportsKeepTheJobQueueDaemonsState) {
    for (int command : {20, 120}) {
        SCOPED_TRACE(command);
        cmMachine* n1 = machine("n1");
        // record() sets no job-queue state, so a report that copied the whole record would replace
        // this value with the record's default and fail the last check of the round.
        n1->schedd_state(SCHEDD_AVAIL);
        RequestPair p;
        if (command == 20) {
            ASSERT_TRUE(p.send([](GnStream& s) { return startdReport(s, "n1"); }));
            p.serve<StartdInfoInboundTransaction>(n1, 20);
        } else {
            // The block of command 120 holds the machine record alone, while that of command 20
            // has an instance record before it.
            ASSERT_TRUE(p.send([](GnStream& s) {
                return RequestPair::block(s, [](GnStream& b) { return routeRecord(b, record("n1")); });
            }));
            p.serve<SendAllAdaptersInboundTransaction>(n1, 120, 91);
        }
        ASSERT_TRUE(drained(n1));
        // "Idle" comes from the record, so this proves the report was applied. Without it the next
        // check would also pass for a report that was dropped.
        EXPECT_EQ(n1->startd_state(), string("Idle"));
        EXPECT_EQ(n1->schedd_state(), SCHEDD_AVAIL);
    }
}

TEST_F(DaemonStatusTest, SendAllAdaptersAnswersAbove90AndLeavesUnreportedAdaptersNotCurrent) {
    struct Case {
        int version;
        bool answered;
    } cases[] = {{90, false}, {91, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        cmMachine* n1 = machine("n1");
        // The machine knows ib9 before the report and the report names only eth0, so ib9 is the
        // adapter that must lose its place.
        auto* gone = new GnAdapter;
        gone->adapterName(string("ib9"));
        n1->addAdapter(gone);
        // The machine's list may drop ib9 when the report is applied. This extra reference keeps
        // the object readable for the isCurrent check and is given back at the end of the round.
        gone->get_ref(nullptr);
        RequestPair p;
        ASSERT_TRUE(p.send([](GnStream& s) {
            return RequestPair::block(s, [](GnStream& b) { return routeRecord(b, record("n1", 0, {"eth0"})); });
        }));
        EXPECT_EQ(p.serve<SendAllAdaptersInboundTransaction>(n1, 120, c.version), 1);
        std::vector<uint32_t> answer = p.answer();
        if (c.answered) {
            GnCluster* cl = GnConfig::this_cluster;
            // The expected words take their two values from the cluster object itself, so the
            // check follows the loaded configuration and does not fix the settings' values.
            std::vector<uint32_t> want = Words()
                                             .i(SPEC_CLUSTER_SCHEDULER_TYPE)
                                             .el(cl->scheduler_type)
                                             .i(SPEC_CLUSTER_PREEMPTION)
                                             .el(cl->preemption_support)
                                             .i(4001)
                                             .w;
            EXPECT_EQ(answer, want);
        } else {
            EXPECT_TRUE(answer.empty());
        }
        ASSERT_TRUE(drained(n1));
        EXPECT_EQ(gone->isCurrent(), 0);
        // A null cursor starts the walk at the head of the list, and next() returns null at its
        // end.
        UiList<GnAdapter>::cursor_t cur = nullptr;
        std::vector<std::string> names;
        for (GnAdapter* a = n1->adapterList().next(cur); a; a = n1->adapterList().next(cur)) {
            names.push_back(a->adapterName().str());
            EXPECT_EQ(a->isCurrent(), 1);
        }
        EXPECT_EQ(names, std::vector<std::string>{"eth0"});
        gone->rel_ref(nullptr);
        // The next case starts from a new machine.
        for (MachineQueue* q : {n1->localQueue(), n1->scheddQueue(), n1->startdQueue()}) q->waitIdle(10000);
        Machine::remove_machine(n1);
        n1->rel_ref(nullptr);
        // n1 was the last machine added, so this removes exactly the entry released just above. If
        // it stayed, the destructor would use a machine whose reference is gone.
        machines.pop_back();
    }
}

TEST_F(DaemonStatusTest, StartdShutdownMarksTheDaemonDownAndTheMachineUnavailable) {
    cmMachine* n1 = machine("n1");
    // The machine is first given the state of a working daemon with two running steps, so that
    // each later check sees a change and not a starting value.
    n1->cm_flags |= cmMachine::STARTD_AVAILABLE;
    n1->set_startd_state(string("Idle"));
    n1->set_startd_running(2);
    RequestPair p;
    ASSERT_TRUE(p.send());
    p.serve<StartdShutdownCommand>(n1, 27);
    EXPECT_FALSE(p.answered());
    ASSERT_TRUE(drained(n1));
    EXPECT_EQ(n1->startd_state().str(), "Down");
    EXPECT_EQ(n1->startd_running(), 0);
    EXPECT_FALSE(n1->cm_flags & cmMachine::STARTD_AVAILABLE);
    // A shutdown notice counts as a report too: the status time is set although the daemon is
    // going down.
    EXPECT_GT(n1->last_status_time(), 0);
}

// ---------------------------------------------------------------------------------------------
// Heartbeats of a region manager

namespace {
// A heartbeat block: the count, then each machine's name and record; `broken` names the
// machine whose record is cut short after its name.
bool heartbeats(GnStream& s, std::vector<const char*> names, const char* broken = nullptr) {
    return RequestPair::block(s, [&](GnStream& b) {
        // The count is that of the full list even when a record is to be cut. For n1, n2, n3 with
        // n2 broken the block holds 3, "n1", its record, "n2" and one header word, and nothing of
        // n3.
        int n = static_cast<int>(names.size());
        if (!b.route(n)) return false;
        for (const char* name : names) {
            string text(name);
            if (!b.route(text)) return false;
            if (broken && std::string(broken) == name) {
                int header = GN_CONTEXT;
                return b.route(header) != 0;
            }
            if (!routeRecord(b, record(name, HB_UP))) return false;
        }
        return true;
    });
}
}  // namespace

TEST_F(DaemonStatusTest, HeartbeatsFromTheRegionManagerApplyUpToTheFirstFailure) {
    cmMachine* rm1 = machine("rm1");
    cmMachine *n1 = machine("n1"), *n2 = machine("n2"), *n3 = machine("n3");
    ScopedCapture log(D_ALWAYS | D_COMMAND);
    RequestPair p;
    ASSERT_TRUE(p.send([](GnStream& s) { return heartbeats(s, {"n1", "n2", "n3"}, "n2"); }));
    EXPECT_EQ(p.serve<HeartbeatStatusInboundTransaction>(rm1, 206), 1);
    // The answer is 1 although the block is damaged: it confirms the receipt, and the records are
    // read later on rm1's local queue.
    EXPECT_EQ(p.answer(), std::vector<uint32_t>{1});
    ASSERT_TRUE(drained(rm1));
    // Records are applied one at a time and nothing is rolled back: n1, read before the damaged
    // record, keeps its update. n3 comes after it and stays untouched, down to a status time of 0.
    EXPECT_TRUE(n1->cm_flags & cmMachine::STARTD_AVAILABLE);
    EXPECT_GT(n1->last_status_time(), 0);
    EXPECT_FALSE(n2->cm_flags & cmMachine::STARTD_AVAILABLE);
    EXPECT_FALSE(n3->cm_flags & cmMachine::STARTD_AVAILABLE);
    EXPECT_EQ(n3->last_status_time(), 0);
    // The number in the message counts from 0, so context 1 of 3 is n2, the second machine.
    EXPECT_TRUE(has(log->all(), "HeartbeatStatusLocalTransaction: Failed to buffer machine context 1 from regional "
                                "manager rm1. Number of machines 3\n"))
        << log->all();
    // "serverpath" is free again.
    EXPECT_EQ(process.serverpath.lock.try_p(), 1);
    // A successful try_p takes the lock, so it has to be given back before the report below and
    // the cleanup go on.
    process.serverpath.lock.v();

    // The local queue goes on: a report after the block is applied.
    RequestPair q;
    ASSERT_TRUE(q.send([](GnStream& s) { return startdReport(s, "n3"); }));
    q.serve<StartdInfoInboundTransaction>(n3, 20);
    ASSERT_TRUE(drained(n3));
    EXPECT_TRUE(n3->cm_flags & cmMachine::STARTD_AVAILABLE);
}

TEST_F(DaemonStatusTest, HeartbeatsFromAnotherHostOrNamingAnUnknownMachineChangeNothing) {
    cmMachine* rm1 = machine("rm1");
    cmMachine* rm2 = machine("rm2");
    cmMachine* n1 = machine("n1");
    ScopedCapture log(D_ALWAYS | D_COMMAND);
    {
        RequestPair p;
        ASSERT_TRUE(p.send([](GnStream& s) { return heartbeats(s, {"n1"}); }));
        // rm2 belongs to the region but does not manage it. The request fails with 0 and no
        // answer, where an accepted block gives 1 and an answer, and nothing reaches the queue, so
        // the checks need no wait.
        EXPECT_EQ(p.serve<HeartbeatStatusInboundTransaction>(rm2, 206), 0);
        EXPECT_FALSE(p.answered());
    }
    EXPECT_EQ(rm2->localQueue()->pending(), 0);
    EXPECT_TRUE(has(log->all(), "Heartbeat status from rm2 refused: it is no region manager of its region.\n"));
    EXPECT_FALSE(n1->cm_flags & cmMachine::STARTD_AVAILABLE);

    log->clear();
    {
        RequestPair p;
        // The unknown name stands first on purpose: n1 after it is known and its record is good,
        // yet it must not be applied, because the block is given up at the first failure.
        ASSERT_TRUE(p.send([](GnStream& s) { return heartbeats(s, {"nowhere", "n1"}); }));
        EXPECT_EQ(p.serve<HeartbeatStatusInboundTransaction>(rm1, 206), 1);
        EXPECT_EQ(p.answer(), std::vector<uint32_t>{1});
    }
    ASSERT_TRUE(drained(rm1));
    EXPECT_TRUE(has(log->all(), "Machine nowhere (0) from regional manager rm1 is not known"));
    EXPECT_FALSE(n1->cm_flags & cmMachine::STARTD_AVAILABLE);
    EXPECT_EQ(n1->last_status_time(), 0);

    // A block that names n1 but carries n2's record is refused for n1.
    cmMachine* n2 = machine("n2");
    log->clear();
    {
        RequestPair p;
        ASSERT_TRUE(p.send([](GnStream& s) {
            return RequestPair::block(s, [](GnStream& b) {
                // The block is written by hand because heartbeats() always pairs a name with a
                // record of the same name.
                int n = 1;
                string name("n1");
                return b.route(n) && b.route(name) && routeRecord(b, record("n2", HB_UP));
            });
        }));
        p.serve<HeartbeatStatusInboundTransaction>(rm1, 206);
    }
    ASSERT_TRUE(drained(rm1));
    EXPECT_TRUE(has(log->all(), "A machine record naming n2 came for machine n1 from rm1; it is refused.\n"));
    EXPECT_FALSE(n1->cm_flags & cmMachine::STARTD_AVAILABLE);
    EXPECT_FALSE(n2->cm_flags & cmMachine::STARTD_AVAILABLE);
    EXPECT_EQ(n1->name().str(), "n1");
}

// ---------------------------------------------------------------------------------------------
// The job-queue daemon

TEST_F(DaemonStatusTest, ScheddInfoIsAnsweredFromVersion130AndAppliedOnTheLocalQueue) {
    // Both the version and the fair-share switch decide the answer: 129 gets none even with the
    // switch on, while 130 gets one word, 0 with it off and 168 with it on.
    struct Case {
        int version;
        int fair_share;
        std::vector<uint32_t> answer;
    } cases[] = {{129, 1, {}}, {130, 0, {0}}, {130, 1, {168}}};
    for (const Case& c : cases) {
        // The trace number joins both inputs: version 130 with the switch on shows as 1301.
        SCOPED_TRACE(c.version * 10 + c.fair_share);
        FairShare::isOn = c.fair_share;
        cmMachine* n1 = machine("n1");
        // Starting disconnected makes sure that the flag checked at the end was set by this
        // report.
        n1->set_connected(0);
        RequestPair p;
        ASSERT_TRUE(p.send([](GnStream& s) {
            return RequestPair::block(s, [](GnStream& b) { return routeRecord(b, record("n1")); });
        }));
        EXPECT_EQ(p.serve<ScheddInfoInboundTransaction>(n1, 19, c.version), 1);
        EXPECT_EQ(p.answer(), c.answer);
        ASSERT_TRUE(drained(n1));
        EXPECT_TRUE(n1->cm_flags & cmMachine::SCHEDD_CONNECTED);
        Machine::remove_machine(n1);
        n1->rel_ref(nullptr);
        machines.pop_back();
    }
}

TEST_F(DaemonStatusTest, ScheddInfoInPlaceFailsOnABadRecordAndRefusesAnotherMachinesRecord) {
    cmMachine* n1 = machine("n1");
    ScopedCapture log(D_ALWAYS | D_COMMAND);
    {
        RequestPair p;
        ASSERT_TRUE(p.send([](GnStream& s) {
            // A single word 5 is sent where a machine record should begin. This command reads its
            // record straight from the stream, without a counted block around it.
            int garbage = 5;
            return s.route(garbage) != 0;
        }));
        // The counter is read just before the request and compared with that value plus one, so
        // the check does not depend on what was counted earlier.
        int failed = n1->transactionCounter().getCount(TransActionCounter::FAILED_INBOUND);
        EXPECT_EQ(p.serve<ScheddInfoCommand>(n1, 23), 0);
        EXPECT_EQ(n1->transactionCounter().getCount(TransActionCounter::FAILED_INBOUND), failed + 1);
    }
    EXPECT_TRUE(has(log->all(), "Cannot receive machine from schedd\n"));
    EXPECT_FALSE(n1->cm_flags & cmMachine::SCHEDD_CONNECTED);

    log->clear();
    {
        RequestPair p;
        ASSERT_TRUE(p.send([](GnStream& s) { return routeRecord(s, record("n2")); }));
        EXPECT_EQ(p.serve<ScheddInfoCommand>(n1, 23), 0);
    }
    EXPECT_TRUE(has(log->all(), "A machine record naming n2 came for machine n1 from n1; it is refused.\n"));
    EXPECT_FALSE(n1->cm_flags & cmMachine::SCHEDD_CONNECTED);
    EXPECT_EQ(n1->name().str(), "n1");

    {
        RequestPair p;
        // The name differs from n1 only in case and is accepted, so names are compared without
        // regard to case. The machine keeps its own spelling, as the last check shows.
        ASSERT_TRUE(p.send([](GnStream& s) { return routeRecord(s, record("N1")); }));
        EXPECT_EQ(p.serve<ScheddInfoCommand>(n1, 23), 1);
    }
    EXPECT_TRUE(n1->cm_flags & cmMachine::SCHEDD_CONNECTED);
    EXPECT_EQ(n1->name().str(), "n1");
}

TEST_F(DaemonStatusTest, ScheddShutdownTakesTheDaemonDownAndDisconnects) {
    cmMachine* n1 = machine("n1");
    n1->cm_flags |= cmMachine::SCHEDD_UP | cmMachine::SCHEDD_CONNECTED;
    n1->schedd_state(SCHEDD_AVAIL);
    RequestPair p;
    ASSERT_TRUE(p.send());
    p.serve<ScheddShutdownCommand>(n1, 24);
    EXPECT_FALSE(p.answered());
    ASSERT_TRUE(drained(n1));
    // The mask tests both flags at once: the check fails if either of them is still set.
    EXPECT_FALSE(n1->cm_flags & (cmMachine::SCHEDD_UP | cmMachine::SCHEDD_CONNECTED));
    EXPECT_EQ(n1->schedd_state(), SCHEDD_DOWN);
    EXPECT_GT(n1->last_status_time(), 0);
}

namespace {
// A local transaction that holds its machine's local-processing queue until it is let go.
class QueueHolder : public OutboundTransAction {
public:
    QueueHolder() : OutboundTransAction(90, GN_STREAM_SOCKET) {}
    // It holds the queue, not the process-wide control.
    void set_thread_control() override { Thread::loseControl(); }
    // It polls every 5 ms and returns only once go is set. A test that forgot to set it would
    // leave the queue blocked and the later waits would run out.
    void do_command() override {
        while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Atomic because the test's thread writes it while the thread that runs the queue reads it.
    std::atomic<bool> go{false};
};
}  // namespace

// A daemon's last report is answered and queued; its shutdown notice, which comes after it, is
// applied after the report: the report never takes the stopped daemon up again. The machine's
// local queue is held while the notice comes, so both wait on it, and the state after both is
// the notice's.
TEST_F(DaemonStatusTest, AShutdownNoticeIsAppliedAfterTheReportsBeforeIt) {
    for (const bool schedd : {true, false}) {
        SCOPED_TRACE(schedd ? "job-queue daemon" : "execution daemon");
        cmMachine* n1 = machine("n1");
        auto* holder = new QueueHolder;
        // The test keeps a reference of its own because it still has to set go after handing the
        // holder to the queue, whatever the queue does with its own.
        holder->get_ref(nullptr);
        // The holder must be queued before either request is served. Otherwise the report could be
        // applied at once and the order of report and notice would not be tested.
        n1->localQueue()->enqueue(holder, n1);
        {
            RequestPair p;
            if (schedd) {
                ASSERT_TRUE(p.send([](GnStream& s) {
                    return RequestPair::block(s, [](GnStream& b) { return routeRecord(b, record("n1")); });
                }));
                // Version 129 is below the one from which this report is answered, so there is no
                // reply to read here.
                EXPECT_EQ(p.serve<ScheddInfoInboundTransaction>(n1, 19, 129), 1);
            } else {
                ASSERT_TRUE(p.send([](GnStream& s) { return startdReport(s, "n1"); }));
                EXPECT_EQ(p.serve<StartdInfoInboundTransaction>(n1, 20), 1);
            }
        }
        {
            // The notice is served while the report before it still waits on the queue: its
            // connection is not held for the report.
            RequestPair p;
            ASSERT_TRUE(p.send());
            if (schedd)
                p.serve<ScheddShutdownCommand>(n1, 24);
            else
                p.serve<StartdShutdownCommand>(n1, 27);
        }
        // go is set before the reference is dropped, since the holder may be gone afterwards. From
        // here the queue runs the report and then the notice.
        holder->go = true;
        holder->rel_ref(nullptr);
        ASSERT_TRUE(drained(n1));
        if (schedd) {
            // Applied in the wrong order, the report would come last and leave the daemon
            // connected, or "Idle" for the execution daemon, instead of down.
            EXPECT_FALSE(n1->cm_flags & (cmMachine::SCHEDD_UP | cmMachine::SCHEDD_CONNECTED));
            EXPECT_EQ(n1->schedd_state(), SCHEDD_DOWN);
        } else {
            EXPECT_EQ(n1->startd_state().str(), "Down");
            EXPECT_FALSE(n1->cm_flags & cmMachine::STARTD_AVAILABLE);
        }
        Machine::remove_machine(n1);
        n1->rel_ref(nullptr);
        machines.pop_back();
    }
}

// A relayed reset is taken only from a central manager of the main cluster (n1 here).
TEST_F(DaemonStatusTest, ScheddResetQueuesTheOrdersOfItsKindOnce) {
    // The configuration is loaded again with two clusters. n1 is the main cluster's central
    // manager and n2 is not, which is the difference the relayed cases turn on.
    ASSERT_EQ(config.load("MULTICLUSTER = 1\n" + std::string(kConfig) +
                          "me: type = cluster\n  local = TRUE\n  allow_scale_across_jobs = TRUE\n"
                          "main: type = cluster\n  central_managers = n1\n  main_scale_across_cluster = TRUE\n"),
              1);
    struct Case {
        const char* name;
        int command;
        bool fenced;
        int resets;
        // The commands expected in the order they reach the daemon. A second reset during the pass
        // adds 131 and 118 again but not 25: the first 25 is still unanswered and serves both,
        // giving 131, 25, 118, 131, 118.
        std::vector<int> orders;
        bool connected;
        const char* from = "n1";
    } cases[] = {
        {"own reset at 133", 22, false, 1, {131, 25, 118}, true},
        {"a second reset during the pass", 22, false, 2, {131, 25, 118, 131, 118}, true},
        {"relayed", 180, false, 1, {181, 182}, false},
        {"relayed by no central manager of the main cluster", 180, false, 1, {}, false, "n2"},
        {"fenced", 22, true, 1, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedCapture log(D_ALWAYS);
        cmMachine* m = machine(c.from);
        const bool refused = std::string(c.from) != "n1";
        m->setLastKnownVersion(133);
        if (c.fenced) m->fenced(1);
        // The daemon answers each order as it does; SendAllJobs only once every reset was
        // served, so that the second reset comes while the first pass is under way.
        ScheddScript daemon(m->scheddQueue());
        daemon.setVersion(133);
        std::atomic<bool> served{false};
        daemon.script(25, [&](GnStream& s, const ScheddScript::Order& o) {
            // The daemon's reply to command 25 waits here until the loop below has served its
            // resets, which keeps the first pass open while the second reset arrives. The time
            // limit keeps a failed test from hanging.
            waitUntil([&] { return served.load(); }, 20000);
            ScheddScript::noJobs(s, o);
        });
        for (int i = 0; i < c.resets; i++) {
            RequestPair p;
            ASSERT_TRUE(p.send());
            p.serve<ScheddResetCommand>(m, c.command);
            EXPECT_FALSE(p.answered());
        }
        served = true;
        EXPECT_EQ(daemon.commandsWhenIdle(), c.orders);
        EXPECT_EQ((m->cm_flags & cmMachine::SCHEDD_UP) != 0, !c.fenced && !refused);
        // Up and connected are separate: an accepted relayed reset marks the daemon up and
        // available but leaves it unconnected, so this flag has its own column in the table.
        EXPECT_EQ((m->cm_flags & cmMachine::SCHEDD_CONNECTED) != 0, c.connected);
        EXPECT_EQ(m->schedd_state(), c.fenced || refused ? SCHEDD_DOWN : SCHEDD_AVAIL);
        // The presence of the line is compared with refused, so the message must also be absent in
        // the cases that are accepted or fenced.
        EXPECT_EQ(has(log->all(),
                      "RemoteScheddReset from n2 refused: n2 is not a central manager of the main "
                      "cluster.\n"),
                  refused);
        Machine::remove_machine(m);
        m->rel_ref(nullptr);
        machines.pop_back();
    }
}

// ---------------------------------------------------------------------------------------------
// Machine cleaning and the orders to execution daemons

namespace {
// The body of CleanMach: the list of names as one string-array element.
bool cleanList(GnStream& s, std::vector<const char*> names) {
    Vector<string> v(0, 5);
    for (const char* n : names) v.insert(string(n));
    Element* e = Element::allocate_array(GN_STRING, &v, 0);
    // The result is taken before the element is given back, so a failed route releases it as well.
    bool ok = e->route(s) != 0;
    e->deallocate();
    return ok;
}
}  // namespace

TEST_F(DaemonStatusTest, CleanMachTellsTheStepsDaemonOnceAndLeavesStepsOfUnavailableMachinesAlone) {
    cmMachine* schedd = machine("n3");
    schedd->cm_flags |= cmMachine::SCHEDD_UP;
    cmMachine *n1 = machine("n1"), *n2 = machine("n2"), *idle = machine("rm2");
    // n1 and n2 count as available and rm2 does not. That flag alone separates the two machines to
    // be taken down from the one to be left as it is.
    n1->cm_flags |= cmMachine::STARTD_AVAILABLE;
    n2->cm_flags |= cmMachine::STARTD_AVAILABLE;
    cmStep* shared = makeStep("n3.1.0", nullptr, Step::RUNNING);
    cmStep* other = makeStep("n3.2.0", nullptr, Step::RUNNING);
    for (cmStep* s : {shared, other}) {
        // One reference is taken for each step that stores the pointer, two in all, apart from the
        // one the fixture releases.
        schedd->get_ref(nullptr);
        s->schedd_machine = schedd;
    }
    // The shared step runs on two of the listed machines. It must lead to a single order naming
    // both, not to one order for each machine.
    n1->enqueue_running(shared);
    n2->enqueue_running(shared);
    idle->enqueue_running(other);

    ScheddScript capture(schedd->scheddQueue());
    ScopedCapture log(D_ALWAYS | D_COMMAND);
    {
        RequestPair p;
        // The unknown name stands between n1 and n2 to show that it is only logged and the rest of
        // the list is still handled. rm2 is known but not available.
        ASSERT_TRUE(p.send([](GnStream& s) { return cleanList(s, {"n1", "nowhere", "n2", "rm2"}); }));
        EXPECT_EQ(p.serve<CleanMachCommand>(schedd, 21, 203, "boss", true), 1);
        const std::vector<uint32_t> answer = p.answer();
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(answer[0], 0u);
    }
    std::vector<ScheddScript::Order> orders = capture.ordersWhenIdle(1);
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].command, 2);
    // The step's identifier, then the names as one string array (count, growth step, texts).
    EXPECT_EQ(orders[0].body, Words().strEl("n3.1.0").i(GN_ARRAY).i(GN_STRING).i(2).i(5).str("n1").str("n2").w);
    EXPECT_TRUE(has(log->all(), "Machine nowhere not found\n"));
    EXPECT_TRUE(has(log->all(), "Queued MachineDownCommand for step n3.1.0 to n3\n"));
    // No names stay behind on the steps once the order has been sent.
    EXPECT_EQ(shared->down_machines.size(), 0);
    EXPECT_EQ(other->down_machines.size(), 0);
    for (cmMachine* m : {n1, n2}) {
        EXPECT_FALSE(m->cm_flags & cmMachine::STARTD_AVAILABLE);
        EXPECT_TRUE(m->cm_flags & cmMachine::VERIFY_JOBS_NEEDED);
        EXPECT_EQ(m->startd_state().str(), "Down");
    }
    EXPECT_FALSE(idle->cm_flags & cmMachine::VERIFY_JOBS_NEEDED);
    EXPECT_FALSE(idle->cm_flags & cmMachine::SCHEDD_CONNECTED);

    // The steps leave the running queues before the test drops its references, so the machines'
    // later cleanup meets no released step.
    n1->dequeue_running(shared);
    n2->dequeue_running(shared);
    idle->dequeue_running(other);
    shared->rel_ref(nullptr);
    other->rel_ref(nullptr);
}

// Through the central manager's command table: CleanMach from anyone but an administrator is
// answered -1, flush and resume are taken from an administrator or a daemon. A refused request
// changes nothing.
TEST_F(DaemonStatusTest, CleanMachFromANonAdministratorIsRefused) {
    cmMachine* n1 = machine("n1");
    n1->cm_flags |= cmMachine::STARTD_AVAILABLE | cmMachine::SCHEDD_CONNECTED;
    // The size is one more than the highest command number, so that number is itself a valid
    // index.
    process.setCommandTable(new CommandTable(GN_MAX_COMMAND + 1));
    registerNegotiatorCommands(*process.commandTable());
    ScopedCapture log(D_ALWAYS | D_COMMAND);
    // The cast gives both entries of the list one type; a bare nullptr would have its own and the
    // loop would not compile. The null user is a daemon's request, and it is refused here as well.
    for (const char* user : {"mallory", static_cast<const char*>(nullptr)}) {
        RequestPair p;
        ASSERT_TRUE(p.send([](GnStream& s) { return cleanList(s, {"n1"}); }));
        p.dispatch(process, n1, 21, user, false);
        const std::vector<uint32_t> answer = p.answer();
        ASSERT_FALSE(answer.empty());
        // The reply words are unsigned, so -1 arrives as 4294967295 and is cast back for the
        // comparison.
        EXPECT_EQ(static_cast<int32_t>(answer[0]), -1);
    }
    EXPECT_TRUE(has(log->all(), "CleanMachCommand: mallory is not an administrator; no machine is taken down.\n"))
        << log->all();
    EXPECT_TRUE(n1->cm_flags & cmMachine::STARTD_AVAILABLE);
    EXPECT_TRUE(n1->cm_flags & cmMachine::SCHEDD_CONNECTED);
}

TEST_F(DaemonStatusTest, FlushAndResumeGoToTheSendersExecutionDaemonForAnAdministratorOrADaemon) {
    cmMachine* n1 = machine("n1");
    // A suspended execution daemon is the one that a resume is sent on to.
    n1->set_startd_state(string("Suspend"));
    process.setCommandTable(new CommandTable(GN_MAX_COMMAND + 1));
    registerNegotiatorCommands(*process.commandTable());
    ScheddScript capture(n1->startdQueue());
    ScopedCapture log(D_ALWAYS | D_COMMAND);
    struct Case {
        int id;
        const char* user;  // null: a daemon
        bool admin;
    } cases[] = {{47, "boss", true}, {46, "mallory", false}, {46, "boss", true}, {47, nullptr, false}};
    for (const Case& c : cases) {
        RequestPair p;
        ASSERT_TRUE(p.send());
        p.dispatch(process, n1, c.id, c.user, c.admin);
        // No sender gets an answer, not even the refused one: a refusal shows only in the log.
        EXPECT_FALSE(p.answered());
    }
    // Four requests give three orders. The sequence 47, 46, 47 shows which one was dropped: with
    // mallory's resume let through it would be 47, 46, 46, 47.
    std::vector<ScheddScript::Order> orders = capture.ordersWhenIdle(3);
    ASSERT_EQ(orders.size(), 3u);
    EXPECT_EQ(orders[0].command, 47);
    EXPECT_EQ(orders[1].command, 46);
    EXPECT_EQ(orders[2].command, 47);
    EXPECT_TRUE(orders[0].body.empty());
    EXPECT_TRUE(orders[1].body.empty());
    EXPECT_TRUE(has(log->all(),
                    "Command 46 (Resume) from n1 refused: the sender is not an administrator or a "
                    "daemon (root or the daemon account): the user mallory is neither "));
}
