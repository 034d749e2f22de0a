// The orders that resynchronise a restarted job-queue daemon, in the central manager's own
// process: each is queued on the job-queue machine's stream queue, which sends it to a
// job-queue daemon played by the test on a Unix socket, and the test checks what went out,
// what the central manager made of the answer and when the order is sent again.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "cm/protocol/EnableNegotiatorQueueOutboundTransaction.h"
#include "cm/protocol/RefetchJobsOutboundTx.h"
#include "cm/protocol/SendAllJobsCommand.h"
#include "cm/reservation/SendAllReservationsOutboundTransaction.h"
#include "cm/core/cm.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "log/dprintf.h"
#include "model/Element.h"
#include "stream/GnStream.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"
#include "support/ScheddScript.h"
#include "support/Waiting.h"
#include "support/XdrWords.h"
#include "trans/MachineQueue.h"

namespace {

constexpr int kWaitMs = 20000;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// A central manager without a configuration, one job-queue machine "node1" marked up with a
// send-all under way, and its daemon played by the test.
struct ResyncOrdersTest : ::testing::Test {
    void SetUp() override {
        cluster = new GnCluster();
        saved = GnConfig::this_cluster;
        GnConfig::this_cluster = cluster;
        machine = new cmMachine();
        machine->setName(string("node1"));
        machine->cm_flags |= cmMachine::SCHEDD_UP | cmMachine::SEND_ALL_ACTIVE;
        machine->scheddQueue()->setRetryDelay(10);
        daemon = new ScheddScript(machine->scheddQueue());
    }
    void TearDown() override {
        machine->scheddQueue()->purgeAll();
        machine->scheddQueue()->waitIdle(kWaitMs);
        delete daemon;
        for (cmStep* s : steps) {
            machine->schedd_steppath.dequeue(s);
            s->rel_ref(nullptr);
        }
        delete machine;
        GnConfig::this_cluster = saved;
        delete cluster;
    }
    // A step of the daemon, in its `schedd_steppath` only.
    cmStep* daemonStep(const char* id) {
        cmStep* s = makeStep(id);
        EXPECT_EQ(machine->schedd_steppath.enqueue(s, s), 1);
        steps.push_back(s);
        return s;
    }
    bool verifyMark(cmStep* s) {
        s->writeLock("ResyncOrdersTest", __LINE__);
        bool on = (s->cm_flags & cmStep::VERIFY) != 0;
        s->unLock("ResyncOrdersTest", __LINE__);
        return on;
    }
    void setVerify(cmStep* s, bool on) {
        s->writeLock("ResyncOrdersTest", __LINE__);
        if (on)
            s->cm_flags |= cmStep::VERIFY;
        else
            s->cm_flags &= ~cmStep::VERIFY;
        s->unLock("ResyncOrdersTest", __LINE__);
    }
    // Marks the daemon down as its shutdown notice does.
    void daemonDown() {
        machine->writeLockMachine("ResyncOrdersTest");
        machine->cm_flags &= ~cmMachine::SCHEDD_UP;
        machine->releaseMachine("ResyncOrdersTest");
    }
    uint32_t flags() {
        machine->writeLockMachine("ResyncOrdersTest");
        uint32_t f = machine->cm_flags;
        machine->releaseMachine("ResyncOrdersTest");
        return f;
    }
    void queue(OutboundTransAction* t) { machine->queueToSchedd(t); }
    bool idle() { return machine->scheddQueue()->waitIdle(kWaitMs); }
    bool logs(ScopedCapture& cap, const std::string& text, size_t n = 1) {
        return waitUntil([&] { return count(cap->all(), text) >= n; }, kWaitMs);
    }

    cm process;
    GnCluster* cluster = nullptr;
    GnCluster* saved = nullptr;
    cmMachine* machine = nullptr;
    ScheddScript* daemon = nullptr;
    std::vector<cmStep*> steps;
};

// The words of a job element of "node1" with one step, as its daemon writes it.
std::vector<uint32_t> jobWords(const char* id, const char* host = "node1") {
    cmJob* j = makeJob(id);
    j->scheddHost = host;
    cmStep* s = makeStep((std::string(id) + ".0").c_str(), j);
    s->rel_ref(nullptr);
    std::vector<uint32_t> w = encodedWords([&](GnStream& st) { return j->route(st); });
    j->rel_ref(nullptr);
    return w;
}

// Writes the words and the end of the record as an answer.
void answerWords(GnStream& s, const std::vector<uint32_t>& words) {
    s.encode();
    for (uint32_t w : words) {
        int v = static_cast<int>(w);
        if (!s.route(v)) return;
    }
    s.endofrecord(TRUE);
}

std::vector<uint32_t> endElement() {
    return encodedWords([](GnStream& s) {
        ElementInt end(-1);
        return end.route(s);
    });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// SendAllJobs

// 181 names the local cluster; without a multi-cluster record the name is empty and the missing
// record is logged. 25 has no body.
TEST_F(ResyncOrdersTest, SendAllJobsBodyByCommand) {
    ScopedCapture cap(D_ALWAYS | D_FULLDEBUG);
    std::atomic<int> seen{0};
    daemon->script(181, [&](GnStream& s, const ScheddScript::Order& o) {
        if (seen++ == 0) return;  // the first attempt fails: the order comes again
        ScheddScript::noJobs(s, o);
    });
    queue(new SendAllJobsCommand(181, machine));
    ASSERT_TRUE(idle());
    queue(new SendAllJobsCommand(25, machine));
    ASSERT_TRUE(idle());
    std::vector<ScheddScript::Order> orders = daemon->orders();
    ASSERT_EQ(orders.size(), 3u);
    EXPECT_EQ(orders[0].command, 181);
    EXPECT_EQ(orders[0].body, (std::vector<uint32_t>{0}));  // an empty string
    EXPECT_EQ(orders[2].command, 25);
    EXPECT_EQ(orders[2].body, std::vector<uint32_t>{});
    EXPECT_TRUE(has(cap->all(),
                    "virtual void SendAllJobsCommand::do_command(): Unable to find local cluster information to send "
                    "with transaction RemoteSendAllJobs to schedd at node1.\n"))
        << cap->all();
    EXPECT_TRUE(has(cap->all(), "Sent SEND_ALL_JOBS (181) to node1\n"));
    EXPECT_TRUE(has(cap->all(), "Sent SEND_ALL_JOBS (25) to node1\n"));
    // The processed pass ends the send-all.
    EXPECT_FALSE(flags() & cmMachine::SEND_ALL_ACTIVE);
}

// No answer: sent again while the daemon is up, every one of its steps marked for verification
// again; once the daemon is down the order is cancelled, its marks and the send-all flag are
// cleared, and no step is terminated.
TEST_F(ResyncOrdersTest, SendAllJobsWithoutAnswerIsResentWhileTheDaemonIsUp) {
    cmStep* a = daemonStep("node1.1.0");
    cmStep* b = daemonStep("node1.2.0");
    ScopedCapture cap(D_ALWAYS);
    daemon->script(25, ScheddScript::none);
    queue(new SendAllJobsCommand(25, machine));
    ASSERT_TRUE(logs(cap, "Resending SendAllJobs to node1\n")) << cap->all();
    setVerify(a, false);
    setVerify(b, false);
    size_t sent = daemon->count(25);
    ASSERT_TRUE(daemon->waitFor(25, sent + 2));
    EXPECT_TRUE(verifyMark(a));
    EXPECT_TRUE(verifyMark(b));

    // Found down by the resend test or, when it fell between a failed read and the test of the
    // daemon, by the pass: either way the order ends.
    daemonDown();
    ASSERT_TRUE(waitUntil(
        [&] {
            std::string text = cap->all();
            return has(text, "Canceling SendAllJobs because schedd on node1 is down\n") ||
                   has(text, "Not continuing SendAllJobs because schedd on node1 went down.\n");
        },
        kWaitMs))
        << cap->all();
    ASSERT_TRUE(idle());
    EXPECT_FALSE(flags() & cmMachine::SEND_ALL_ACTIVE);
    EXPECT_FALSE(verifyMark(a));
    EXPECT_FALSE(verifyMark(b));
    for (cmStep* s : {a, b}) EXPECT_EQ(s->state_code, Step::IDLE);
    EXPECT_FALSE(has(cap->all(), "state change"));
}

// The daemon goes down after the order went out and before its answer is processed: the pass
// is given up, the received jobs go, no step is terminated and the order is not sent again.
TEST_F(ResyncOrdersTest, SendAllJobsForADaemonThatWentDownIsNotContinued) {
    cmStep* known = daemonStep("node1.1.0");
    setVerify(known, true);
    ScopedCapture cap(D_ALWAYS | D_FULLDEBUG);
    daemon->script(25, [&](GnStream& s, const ScheddScript::Order&) {
        daemonDown();
        std::vector<uint32_t> w = jobWords("node1.7");
        for (uint32_t e : endElement()) w.push_back(e);
        answerWords(s, w);
    });
    queue(new SendAllJobsCommand(25, machine));
    ASSERT_TRUE(idle());
    EXPECT_EQ(daemon->count(25), 1u);
    std::string text = cap->all();
    EXPECT_TRUE(has(text, "Not continuing SendAllJobs because schedd on node1 went down.\n")) << text;
    EXPECT_TRUE(has(text, "SendAllJobsCommand:Deleting cm job node1.7 because schedd is down\n")) << text;
    EXPECT_FALSE(has(text, "Resending SendAllJobs"));
    EXPECT_FALSE(has(text, "state change"));
    string key("node1.7");
    EXPECT_EQ(process.jobpath.find(&key), nullptr);
    EXPECT_EQ(known->state_code, Step::IDLE);
    EXPECT_FALSE(verifyMark(known));
    EXPECT_FALSE(flags() & cmMachine::SEND_ALL_ACTIVE);
}

// An answer that cannot be decoded releases the jobs read so far and fails the attempt; no
// step is terminated for it, and the next attempt is processed.
TEST_F(ResyncOrdersTest, SendAllJobsAnswerThatCannotBeDecodedFailsTheAttempt) {
    cmStep* gone = daemonStep("node1.1.0");
    setVerify(gone, true);
    ScopedCapture cap(D_ALWAYS | D_FULLDEBUG);
    std::atomic<int> seen{0};
    daemon->script(25, [&](GnStream& s, const ScheddScript::Order& o) {
        if (seen++ > 0) {
            // The daemon stops before the second answer is processed: the step stays.
            daemonDown();
            return ScheddScript::noJobs(s, o);
        }
        std::vector<uint32_t> w = jobWords("node1.8");
        w.push_back(17);  // a context header cut short
        answerWords(s, w);
    });
    queue(new SendAllJobsCommand(25, machine));
    ASSERT_TRUE(logs(cap, "Resending SendAllJobs to node1\n")) << cap->all();
    ASSERT_TRUE(idle());
    EXPECT_EQ(daemon->count(25), 2u);
    std::string text = cap->all();
    size_t failed = text.find("Cannot receive Job from schedd\n");
    size_t released = text.find("SendAllJobsCommand:Deleting cm job node1.8 because schedd is down\n");
    size_t resent = text.find("Resending SendAllJobs to node1\n");
    ASSERT_NE(failed, std::string::npos) << text;
    ASSERT_NE(released, std::string::npos) << text;
    EXPECT_LT(failed, released);
    EXPECT_LT(released, resent);
    EXPECT_EQ(count(text, "Deleting cm job node1.8"), 1u);
    EXPECT_FALSE(has(text, "state change"));
    EXPECT_EQ(gone->state_code, Step::IDLE);
}

// ---------------------------------------------------------------------------------------------
// EnableNegotiatorQueue, RefetchJobs and SendAllReservations

// Any integer completes EnableNegotiatorQueue; without one it is sent again while the daemon
// is up and cancelled once it is down.
TEST_F(ResyncOrdersTest, EnableNegotiatorQueueCompletesOnAnyReply) {
    ScopedCapture cap(D_ALWAYS);
    for (int value : {-7, 0, 1}) {
        daemon->script(118, [value](GnStream& s, const ScheddScript::Order&) { ScheddScript::integer(s, value); });
        queue(new EnableNegotiatorQueueOutboundTransaction(118, machine));
        ASSERT_TRUE(idle());
    }
    EXPECT_EQ(daemon->count(118), 3u);
    EXPECT_FALSE(has(cap->all(), "Resending"));

    daemon->script(182, ScheddScript::none);
    queue(new EnableNegotiatorQueueOutboundTransaction(182, machine));
    ASSERT_TRUE(logs(cap, "Resending EnableNegotiatorQueueOutboundTransaction to node1\n", 2)) << cap->all();
    EXPECT_TRUE(has(cap->all(),
                    "virtual void EnableNegotiatorQueueOutboundTransaction::do_command(): Failed to receive "
                    "acknowledgement from node1\n"));
    daemonDown();
    ASSERT_TRUE(logs(cap, "Canceling EnableNegotiatorQueueOutboundTransaction because schedd on node1 is down\n"))
        << cap->all();
    EXPECT_TRUE(idle());
}

// RefetchJobs sends the flag 0 and no list for an empty list, the flag 1 and the list for
// names; it is sent again while the daemon is up.
TEST_F(ResyncOrdersTest, RefetchJobsSendsItsListOnlyWhenItHasNames) {
    queue(new RefetchJobsOutboundTx());
    auto* two = new RefetchJobsOutboundTx();
    two->cluster_names.insert(string("west"));
    two->cluster_names.insert(string("north"));
    queue(two);
    ASSERT_TRUE(idle());
    std::vector<ScheddScript::Order> orders = daemon->orders();
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].command, 116);
    EXPECT_EQ(orders[0].body, (std::vector<uint32_t>{0}));
    std::unique_ptr<GnStream> body = decodingStream(orders[1].body);
    int flag = -1;
    Vector<string> names(0, 5);
    ASSERT_TRUE(body->route(flag) && body->route(names));
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(names.size(), 2);
    EXPECT_EQ(std::string(names[0].c_str()), "west");
    EXPECT_EQ(std::string(names[1].c_str()), "north");

    ScopedCapture cap(D_ALWAYS);
    daemon->script(116, ScheddScript::none);
    queue(new RefetchJobsOutboundTx());
    ASSERT_TRUE(logs(cap, "Failed to send tranaaction to schedd on node1.\n", 2)) << cap->all();
    daemonDown();
    ASSERT_TRUE(logs(cap, "Schedd on node1 is down. transaction will not be retried.\n")) << cap->all();
    EXPECT_TRUE(idle());
}

// Above 132 the daemon's elements are read up to its end element and answered with -1; an
// element of another kind fails that attempt only. At 132 an empty order is answered with an
// integer.
TEST_F(ResyncOrdersTest, SendAllReservationsExchangeByVersion) {
    ScopedCapture cap(D_ALWAYS | D_SCHED | D_RESERVATION);
    machine->setLastKnownVersion(133);
    daemon->setVersion(133);
    queue(new SendAllReservationsOutboundTransaction(machine));
    ASSERT_TRUE(idle());
    // The daemon keeps the central manager's record once it has read it.
    ASSERT_TRUE(waitUntil([&] { return !daemon->orders().empty() && !daemon->orders()[0].reply.empty(); }, kWaitMs));
    std::vector<ScheddScript::Order> orders = daemon->orders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].body, std::vector<uint32_t>{});
    EXPECT_EQ(orders[0].reply, endElement());
    EXPECT_TRUE(has(cap->all(), "RES_SYNC: Received 0 reservations from schedd on node1, sent 0.\n")) << cap->all();

    std::atomic<int> seen{0};
    daemon->script(131, [&](GnStream& s, const ScheddScript::Order& o) {
        if (seen++ > 0) {
            ScheddScript::noJobs(s, o);
            s.decode();
            s.skiprecord();
            ScriptedPeer::readWords(s, 16);
            return;
        }
        std::vector<uint32_t> w = encodedWords([](GnStream& st) {
            ElementString text(string("no reservation"));
            return text.route(st);
        });
        answerWords(s, w);
    });
    queue(new SendAllReservationsOutboundTransaction(machine));
    ASSERT_TRUE(idle());
    EXPECT_EQ(daemon->count(131), 3u);
    EXPECT_TRUE(has(cap->all(), "RES_SYNC: Received unexpected data type (55:")) << cap->all();
    EXPECT_TRUE(has(cap->all(), "RES_SYNC: Error receiving reservations from schedd on node1.\n"));

    machine->setLastKnownVersion(132);
    daemon->script(131, [](GnStream& s, const ScheddScript::Order&) { ScheddScript::integer(s, 5); });
    queue(new SendAllReservationsOutboundTransaction(machine));
    ASSERT_TRUE(idle());
    EXPECT_EQ(daemon->count(131), 4u);
    EXPECT_TRUE(has(cap->all(),
                    "RES:virtual void SendAllReservationsOutboundTransaction::do_command(): The Schedd version is 132. "
                    "The Schedd on node1 will use the ReservationSync transaction to synchronize reservation data.\n"))
        << cap->all();
}

// ---------------------------------------------------------------------------------------------
// The main cluster of a scale-across setup

namespace {

GnMCluster* clusterRecord(const char* name, int flags) {
    auto* m = new GnMCluster;
    m->get_ref(nullptr);
    Element* e = Element::allocate_string(string(name));
    m->do_insert(GnMCluster::SPEC_NAME, e);
    e->deallocate();
    m->flags = flags;
    return m;
}

}  // namespace

// A processed pass on the main cluster asks the daemon to refetch the jobs of the active peer
// clusters; 181 names the local cluster. Without an active peer no RefetchJobs goes.
TEST_F(ResyncOrdersTest, ProcessedPassOnTheMainClusterRefetchesForActivePeers) {
    cluster->scale_across = 1;
    GnMCluster* own = clusterRecord("east", GnMCluster::MAIN | GnMCluster::SCALE_ACROSS);
    struct Peer {
        const char* name;
        int flags;
    } peers[] = {{"west", GnMCluster::SCALE_ACROSS | GnMCluster::UP},
                 {"south", GnMCluster::SCALE_ACROSS},
                 {"north", GnMCluster::SCALE_ACROSS | GnMCluster::UP}};
    for (const Peer& p : peers) {
        GnMCluster* peer = clusterRecord(p.name, p.flags);
        own->addPeer(peer);
        peer->rel_ref(nullptr);
    }
    cluster->mcluster = own;  // the cluster record releases it

    queue(new SendAllJobsCommand(181, machine));
    ASSERT_TRUE(daemon->waitFor(116, 1));
    ASSERT_TRUE(idle());
    std::vector<ScheddScript::Order> orders = daemon->orders();
    ASSERT_EQ(orders.size(), 2u);
    std::unique_ptr<GnStream> name = decodingStream(orders[0].body);
    string sent;
    ASSERT_TRUE(name->route(sent));
    EXPECT_EQ(std::string(sent.c_str()), "east");
    std::unique_ptr<GnStream> body = decodingStream(orders[1].body);
    int flag = -1;
    Vector<string> names(0, 5);
    ASSERT_TRUE(body->route(flag) && body->route(names));
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(names.size(), 2);
    EXPECT_EQ(std::string(names[0].c_str()), "west");
    EXPECT_EQ(std::string(names[1].c_str()), "north");

    // No active peer: the pass queues no RefetchJobs.
    for (GnMCluster* peer : own->peers()) peer->flags &= ~GnMCluster::UP;
    queue(new SendAllJobsCommand(25, machine));
    ASSERT_TRUE(idle());
    EXPECT_EQ(daemon->commands(), (std::vector<int>{181, 116, 25}));
}
