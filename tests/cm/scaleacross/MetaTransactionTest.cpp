// The scale-across list between two central managers, both ends real: a MetaOutboundTransaction
// sends over a connected socket pair to the central manager's command-172 driver, which runs a
// MetaInboundTransaction for the peer machine the connection came from.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cm/core/cm.h"
#include "cm/scaleacross/MetaData.h"
#include "cm/scaleacross/MetaTransaction.h"
#include "cm/model/cmMachine.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "log/dprintf.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"
#include "support/ConfigFile.h"
#include "support/DaemonChild.h"
#include "support/DriverExchange.h"
#include "support/DaemonIdentity.h"
#include "support/LogText.h"
#include "support/ScriptedPeer.h"
#include "support/SuiteMunge.h"
#include "trans/CommandDriver.h"
#include "trans/MachineQueue.h"
#include "util/PeerVersion.h"

namespace {

class RecordingCm : public cm {
public:
    void startClusterUpThread(GnMCluster* c) override { up_threads.push_back(c->name().str()); }
    void startClusterDownThread(GnMCluster* c) override { down_threads.push_back(c->name().str()); }
    std::vector<std::string> up_threads, down_threads;
};

template <class T>
T* make(const char* step_id = "") {
    T* e = new T;
    e->_step_id = step_id;
    return e;
}

struct Delivery {
    int status = 0;         // the sender's status after its attempt
    bool extra = false;     // the receiver wrote one more record after the acknowledgement
};

// Sends t's list from the sender's end; the receiver runs the driver for `peer` at protocol
// version `version`. `answered` runs on the sender's side once its attempt has ended, before the
// receiver is waited for. The transaction is released afterwards.
Delivery deliver(MetaOutboundTransaction* t, Machine* peer, int version = 203,
                 const std::function<void()>& answered = {}) {
    Delivery d;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return d;
    GnStream client(new GnSocket(fds[0]), 20000);
    std::thread server([&] {
        GnStream s(new GnSocket(fds[1]), 20000);
        s.setRemoteVersion(version);
        s.decode();
        setDaemonIdentity(s);
        if (s.skiprecord()) CommandDriver<MetaInboundTransaction>::run(s, peer, nullptr);
    });
    t->get_ref("test");
    t->stream = &client;
    t->do_command();
    if (answered) answered();
    d.status = t->status;
    if (d.status) {
        // After the acknowledgement's record: one more (empty) record, or the end of the stream.
        client.decode();
        int word = 0;
        d.extra = client.skiprecord() && !client.route(word);
    }
    t->stream = nullptr;
    server.join();
    t->rel_ref("test");
    return d;
}

class MetaTransactionTest : public ::testing::Test {
protected:
    ~MetaTransactionTest() override {
        for (cmMachine* m : machines) {
            Machine::remove_machine(m);
            m->rel_ref(nullptr);
        }
        ScaleAcrossSynchronization::instance() = ScaleAcrossSynchronization();
        process.dispatchCycleStates().timer.cancel();
    }
    cmMachine* machine(const std::string& name) {
        cmMachine* m = dynamic_cast<cmMachine*>(Machine::get_machine(name.c_str()));
        EXPECT_NE(m, nullptr);
        machines.push_back(m);
        return m;
    }
    // This cluster as a local one ("me") of the set whose main cluster's manager is cm.main.
    void loadLocal(bool scale_across = true) {
        ASSERT_EQ(config.load(std::string("MULTICLUSTER = 1\n") +
                              (scale_across ? "SCALE_ACROSS_SCHEDULING = TRUE\n" : "") +
                              "me: type = cluster\n  local = TRUE\n  allow_scale_across_jobs = TRUE\n"
                              "main: type = cluster\n  central_managers = cm.main\n  main_scale_across_cluster = TRUE\n"),
                  1);
    }
    // This cluster as the main one; its local cluster's manager is cm.local.
    void loadMain() {
        ASSERT_EQ(config.load("MULTICLUSTER = 1\nSCALE_ACROSS_SCHEDULING = TRUE\n"
                              "me: type = cluster\n  local = TRUE\n  main_scale_across_cluster = TRUE\n"
                              "other: type = cluster\n  central_managers = cm.local\n  allow_scale_across_jobs = TRUE\n"),
                  1);
    }

    // A held scale-across step of that id.
    cmStep* heldStep(const char* id) {
        cmStep* s = makeStep(id);
        s->_scale_across_step_data = new ScaleAcrossStepData(s);
        string key(id);
        process.global_steppath.do_enqueue(s, &key);
        steps.push_back(s);
        return s;
    }
    void releaseSteps() {
        for (cmStep* s : steps) {
            s->getScaleAcross().timer.cancel();
            string key = s->id();
            process.global_steppath.do_dequeue(&key);
            s->rel_ref(nullptr);
        }
        steps.clear();
    }

    ConfigFile config;
    RecordingCm process;
    std::vector<cmMachine*> machines;
    std::vector<cmStep*> steps;
};

}  // namespace

TEST_F(MetaTransactionTest, KnownPeerIsAcknowledgedAndASynchronizeOrderIsApplied) {
    loadLocal();
    ASSERT_TRUE(GnConfig::this_cluster && GnConfig::this_cluster->isScaleAcrossLocal());
    ScopedCapture cap(D_ALWAYS | D_FULLDEBUG | D_SCHED);
    auto* t = new MetaOutboundTransaction;
    UiLink<MetaData>* c = nullptr;
    t->_meta_data_list.insert_last(make<MetaOrderSynchronize>("1.1.0"), c);  // before any general one
    t->_meta_data_list.insert_last(make<MetaOrderSynchronize>(), c);
    t->_meta_data_list.insert_last(make<MetaResponseSynchronize>(), c);    // refused at a local cluster
    t->_check_acceptance = 1;
    Delivery d = deliver(t, machine("cm.main"));
    std::string log = cap->all();
    EXPECT_TRUE(d.status) << log;
    EXPECT_FALSE(d.extra);
    EXPECT_TRUE(inOrder(log, {"synchronization on step 1.1.0 requested, but no general synchonization",
                              "SA: synchronization requested on [dispatch cycle]",
                              "SA: Timer started for [dispatch cycle]. Will timeout in 300 seconds",
                              "cm::tapNegotiatorThread requests NEGOTIATOR CYCLE",
                              "LOCAL does not accept MetaResponses."}))
        << log;
    // Each element is named by the name of its type id (both ends log at once: each end's lines
    // are in order).
    EXPECT_TRUE(inOrder(log, {"SA: MetaInboundTransaction: receive Synchronize for step 1.1.0 from cluster main\n",
                              "SA: MetaInboundTransaction: receive Synchronize for [dispatch cycle] from cluster main\n"}))
        << log;
    EXPECT_TRUE(inOrder(log, {"SA: MetaOutboundTransaction: sent Synchronize for step 1.1.0\n",
                              "SA: MetaOutboundTransaction: sent Synchronize for [dispatch cycle]\n"}))
        << log;
    EXPECT_TRUE(ScaleAcrossSynchronization::instance()._synchronized);
    EXPECT_TRUE(ScaleAcrossSynchronization::instance()._synchronize_response_pending);
    EXPECT_TRUE(process.dispatchCycleStates().timer.is_running());
    // The main cluster's record was not marked up: the up request is made for it.
    EXPECT_EQ(process.up_threads, std::vector<std::string>{"main"});
}

TEST_F(MetaTransactionTest, OldPeerReadsOneMoreEmptyRecord) {
    loadLocal();
    cmMachine* main_cm = machine("cm.main");
    for (int version : {180, 181}) {
        SCOPED_TRACE(version);
        auto* t = new MetaOutboundTransaction;
        UiLink<MetaData>* c = nullptr;
        t->_meta_data_list.insert_last(make<MetaOrderUnSynchronize>(), c);
        Delivery d = deliver(t, main_cm, version);
        EXPECT_TRUE(d.status);
        EXPECT_EQ(d.extra, version == 180);
    }
}

TEST_F(MetaTransactionTest, UnknownSenderOrNonScaleAcrossClusterIsRefusedAndNothingApplied) {
    struct Case {
        const char* name;
        bool scale_across;
        const char* from;
        const char* line;
    } cases[] = {
        {"stranger", true, "stranger.example", "can not locate cluster with CM machine stranger.example"},
        {"switch off", false, "cm.main", "Non-scale-across cluster does not accept MetaTransactions."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        loadLocal(k.scale_across);
        ScopedCapture cap(D_ALWAYS | D_FULLDEBUG | D_SCHED);
        cmMachine* from = machine(k.from);
        for (int check : {0, 1}) {
            auto* t = new MetaOutboundTransaction;
            UiLink<MetaData>* c = nullptr;
            t->_meta_data_list.insert_last(make<MetaOrderSynchronize>(), c);
            t->_check_acceptance = check;
            Delivery d = deliver(t, from);
            EXPECT_EQ(d.status != 0, check == 0);
        }
        std::string log = cap->all();
        EXPECT_EQ(count(log, k.line), 2) << log;
        // Refused unread: nothing decoded, nothing applied.
        EXPECT_FALSE(has(log, "MetaInboundTransaction: receive")) << log;
        EXPECT_FALSE(has(log, "synchronization requested")) << log;
        EXPECT_TRUE(inOrder(log, {"SA: Receiving cluster was unable to accept the transaction.",
                                  "SA: Could not send the MetaOutboundTransaction"}))
            << log;
        EXPECT_FALSE(ScaleAcrossSynchronization::instance()._synchronized);
        EXPECT_TRUE(process.up_threads.empty());
    }
}

TEST_F(MetaTransactionTest, MainClusterRefusesOrdersAndTakesResponses) {
    loadMain();
    ASSERT_TRUE(GnConfig::this_cluster && GnConfig::this_cluster->isScaleAcrossMain());
    ScopedCapture cap(D_ALWAYS | D_FULLDEBUG | D_SCHED);
    auto* t = new MetaOutboundTransaction;
    UiLink<MetaData>* c = nullptr;
    t->_meta_data_list.insert_last(make<MetaOrderSynchronize>(), c);
    t->_meta_data_list.insert_last(make<MetaOrderUnSynchronize>(), c);
    t->_meta_data_list.insert_last(make<MetaResponseSynchronize>("9.9.0"), c);
    t->_meta_data_list.insert_last(make<MetaResponseStepArrived>("4.2.0"), c);
    Delivery d = deliver(t, machine("cm.local"));
    std::string log = cap->all();
    EXPECT_TRUE(d.status);
    EXPECT_EQ(count(log, "SA: MetaInboundTransaction(): ERROR - MAIN does not accept MetaOrders."), 2) << log;
    EXPECT_FALSE(has(log, "synchronization requested")) << log;
    EXPECT_TRUE(has(log, "SA: receive StepArrived for non-existing step 4.2.0 from other\n")) << log;
}

TEST_F(MetaTransactionTest, ForSchedulingOutsideAMatchingSynchronizationIsIgnored) {
    loadLocal();
    ScaleAcrossSynchronization& sync = ScaleAcrossSynchronization::instance();
    cmMachine* main_cm = machine("cm.main");
    struct Case {
        bool synchronized;
        const char* on;
        const char* step;
        const char* line;
    } cases[] = {
        {false, "", "B", "for step B but not synchronized. Request ignored."},
        {true, "", "B", "for step B but synchronized on [dispatch cycle]. Request ignored."},
        {true, "A", "B", "for step B but synchronized on different step A. Request ignored."},
        {true, "A", "", "receive ForScheduling request but no step id received."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line);
        sync._synchronized = k.synchronized;
        sync._synchronized_step_id = k.on;
        ScopedCapture cap(D_ALWAYS | D_SCHED);
        auto* t = new MetaOutboundTransaction;
        UiLink<MetaData>* c = nullptr;
        t->_meta_data_list.insert_last(make<MetaOrderForScheduling>(k.step), c);
        EXPECT_TRUE(deliver(t, main_cm).status);
        EXPECT_TRUE(has(cap->all(), k.line)) << cap->all();
    }
}

TEST_F(MetaTransactionTest, StoppedMainManagerIsTriedFourTimesThenReportedDown) {
    loadLocal();
    ScopedCapture cap(D_ALWAYS);
    cmMachine* main_cm = machine("cm.main");
    main_cm->cmQueue()->setDestination("127.0.0.1", ClusterDir::freePort());  // nothing listens
    main_cm->cmQueue()->setRetryDelay(10);
    auto* t = new MetaOutboundTransaction;
    UiLink<MetaData>* c = nullptr;
    t->_meta_data_list.insert_last(make<MetaResponseSynchronize>(), c);
    t->queueMainCM();
    ASSERT_TRUE(main_cm->cmQueue()->waitIdle(60000));
    std::string log = cap->all();
    EXPECT_EQ(count(log, "Could not send MetaOutboundTransaction to CM on cm.main."), 1) << log;
    EXPECT_EQ(process.down_threads, std::vector<std::string>{"main"});
}

TEST_F(MetaTransactionTest, QueuingWithoutAMainClusterReleasesTheTransaction) {
    loadMain();  // this cluster is the main one: no peer carries the main bit
    MetaData* e = make<MetaResponseSynchronize>();
    e->get_ref("test");
    auto* t = new MetaOutboundTransaction;
    UiLink<MetaData>* c = nullptr;
    t->_meta_data_list.insert_last(e, c);
    EXPECT_EQ(e->display_ref(), 2);
    t->queueMainCM();
    // The transaction is gone, and with it the list's reference on the element.
    EXPECT_EQ(e->display_ref(), 1);
    e->rel_ref("test");
}

TEST_F(MetaTransactionTest, StepSynchronizationMovesFromStepToStepAndRecordsTheInnerOrder) {
    loadLocal();
    cmStep* a = heldStep("A");
    cmStep* b = heldStep("B");
    ScopedCapture cap(D_ALWAYS | D_FULLDEBUG | D_SCHED);
    auto* t = new MetaOutboundTransaction;
    UiLink<MetaData>* c = nullptr;
    t->_meta_data_list.insert_last(make<MetaOrderSynchronize>(), c);
    t->_meta_data_list.insert_last(make<MetaOrderSynchronize>("A"), c);
    auto* envelope = make<MetaOrderForScheduling>("A");
    envelope->setMetaData(make<MetaOrderStartStep>());
    t->_meta_data_list.insert_last(envelope, c);
    t->_meta_data_list.insert_last(make<MetaOrderSynchronize>("B"), c);
    t->_meta_data_list.insert_last(make<MetaOrderForScheduling>("A"), c);  // now on B
    t->_meta_data_list.insert_last(make<MetaOrderSynchronize>("C"), c);    // not held here
    EXPECT_TRUE(deliver(t, machine("cm.main")).status);
    std::string log = cap->all();
    EXPECT_TRUE(inOrder(log, {"SA: synchronization requested on [dispatch cycle]", "SA: synchronization requested on step A",
                              "SA: Timer started for A. Will timeout in 300 seconds",
                              "SA: synchronization requested on step B", "SA: Timer started for B.",
                              "SA: unsynchronize the dispatch cycle on step A, keep synchronization on step B",
                              "SA: Timer canceled for A.",
                              "ForScheduling request for step A but synchronized on different step B. Request ignored.",
                              "for non-existing step C from main",
                              "SA: unsynchronize the dispatch cycle on step B, keep synchronization on step C",
                              "SA: Timer canceled for B."}))
        << log;
    // The inner order of the envelope reached A's record with the sender as its source.
    ScaleAcrossStepData& da = a->getScaleAcross();
    ASSERT_EQ(da._received_meta_data.size(), 1u);
    EXPECT_NE(dynamic_cast<MetaOrderStartStep*>(da._received_meta_data.front()), nullptr);
    ASSERT_NE(da._received_meta_data.front()->_source_cluster, nullptr);
    EXPECT_EQ(da._received_meta_data.front()->_source_cluster->name().str(), "main");
    EXPECT_FALSE(da.timer.is_running());
    EXPECT_FALSE(b->getScaleAcross().timer.is_running());
    // The order for C, not held, leaves the synchronisation on B.
    EXPECT_EQ(ScaleAcrossSynchronization::instance()._synchronized_step_id.str(), "B");
    releaseSteps();
}

// The sender sends its next list once it has the answer, maybe on another connection that
// another thread serves: the answer comes only once the list is in effect. Here the step's lock,
// held by the test, keeps the synchronisation on the step from arming its timer; the sender has
// no answer until the lock is let go, and then the timer runs.
TEST_F(MetaTransactionTest, TheAnswerComesOnceTheListIsInEffect) {
    loadLocal();
    cmStep* a = heldStep("A");
    ScaleAcrossStepData& da = a->getScaleAcross();
    auto* t = new MetaOutboundTransaction;
    UiLink<MetaData>* c = nullptr;
    t->_meta_data_list.insert_last(make<MetaOrderSynchronize>(), c);
    t->_meta_data_list.insert_last(make<MetaOrderSynchronize>("A"), c);
    Machine* main_cm = machine("cm.main");
    gn_lock_write(a->_scale_across_lock, "test", "_scale_across_lock");
    std::atomic<bool> answered{false};
    bool running_at_answer = false;
    int status = 0;
    std::thread sender([&] {
        status = deliver(t, main_cm, 203, [&] {
            running_at_answer = da.timer.is_running();
            answered = true;
        }).status;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const bool answered_while_held = answered;
    gn_lock_release(a->_scale_across_lock, "test", "_scale_across_lock");
    sender.join();
    EXPECT_FALSE(answered_while_held);
    EXPECT_TRUE(status);
    EXPECT_TRUE(running_at_answer);
    releaseSteps();
}

TEST_F(MetaTransactionTest, StepArrivalAtTheMainClusterMarksTheSenderReceived) {
    loadMain();
    cmStep* s = heldStep("4.2.0");
    GnMCluster* other = GnConfig::this_cluster->getRemoteCluster("cm.local");
    ASSERT_NE(other, nullptr);
    s->getScaleAcross()._arrival_states.state(other, ScaleAcross::SENT);
    auto* t = new MetaOutboundTransaction;
    UiLink<MetaData>* c = nullptr;
    t->_meta_data_list.insert_last(make<MetaResponseStepArrived>("4.2.0"), c);
    EXPECT_TRUE(deliver(t, machine("cm.local")).status);
    EXPECT_EQ(s->getScaleAcross()._arrival_states.stateOf(other), ScaleAcross::RECEIVED);
    other->rel_ref(nullptr);
    releaseSteps();
}

// The sender's side toward a peer of version 180: the acknowledgement's value is not looked
// at, but one more record must follow it. A refusing receiver of this system writes none, so
// the delivery fails on the skip, not on the refusal.
class OldPeerTransaction : public MetaOutboundTransaction {
public:
    int remoteVersion() override { return 180; }
};

TEST_F(MetaTransactionTest, TowardAnOldPeerOnlyTheStreamDecides) {
    loadLocal();
    struct Case {
        const char* from;
        bool delivered;
    } cases[] = {{"cm.main", true}, {"stranger.example", false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.from);
        cmMachine* from = machine(k.from);
        ScopedCapture cap(D_ALWAYS | D_FULLDEBUG);
        auto* t = new OldPeerTransaction;
        UiLink<MetaData>* c = nullptr;
        t->_meta_data_list.insert_last(make<MetaOrderUnSynchronize>(), c);
        t->_check_acceptance = 1;
        Delivery d = deliver(t, from, 180);
        std::string log = cap->all();
        EXPECT_EQ(d.status != 0, k.delivered) << log;
        EXPECT_FALSE(d.extra);  // a delivered list's extra record was the sender's to skip
        EXPECT_FALSE(has(log, "unable to accept the transaction")) << log;
        EXPECT_EQ(has(log, "unable to send skiprecord"), !k.delivered) << log;
    }
}

// A list cut short after an element's type id: from a known peer it fails to decode and gets no
// acknowledgement; from a host that is no peer it is never read and gets -1.
TEST_F(MetaTransactionTest, BrokenListIsNotAnsweredFromAPeerAndNeverReadFromAStranger) {
    loadLocal();
    struct Case {
        const char* from;
        bool answered;
        bool decoded;
    } cases[] = {{"cm.main", false, true}, {"stranger.example", true, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.from);
        cmMachine* from = machine(k.from);
        ScopedCapture cap(D_ALWAYS | D_FULLDEBUG | D_SCHED);
        DriverExchange x = DriverExchange::run(CommandDriver<MetaInboundTransaction>::run, from, [](GnStream& out) {
            int words[] = {0, 0, 0, 29, 0, GN_ORDER_SYNCHRONIZE};  // header, key element, type id
            for (int& w : words)
                if (!out.route(w)) return false;
            return true;
        });
        std::string log = cap->all();
        EXPECT_TRUE(x.sent);
        EXPECT_EQ(x.answered, k.answered) << log;
        if (k.answered) {
            EXPECT_EQ(x.answer, std::vector<uint32_t>{0xFFFFFFFFu});
        }
        EXPECT_EQ(has(log, "unable to receive the MetaData ContextList"), k.decoded) << log;
        EXPECT_FALSE(has(log, "synchronization requested")) << log;
        EXPECT_FALSE(ScaleAcrossSynchronization::instance()._synchronized);
    }
}

// The sender's side toward a central manager of version 180, played by a ScriptedPeer over TCP
// through the main cluster's central-manager queue: the acknowledgement's value is not looked
// at (-1 here, with the acceptance checked), but the record after it must come. With it the list
// is delivered at the first attempt, in the form such a peer reads; without it each attempt
// fails on the skip, four are made, and the main cluster is reported down. queueMainCM leaves
// the main cluster's record with the references it had.
class MetaTransactionPeerTest : public MetaTransactionTest {
protected:
    static void SetUpTestSuite() { munge.start(); }
    static void TearDownTestSuite() { munge.stop(); }
    inline static SuiteMunge munge;
    MungeInForce munge_in_force{munge.socket()};
};

TEST_F(MetaTransactionPeerTest, TowardAVersion180CentralManagerTheRecordAfterTheAnswerDecides) {
    struct Case {
        const char* name;
        bool extra_record;
        size_t attempts;
    } cases[] = {{"empty record after the answer", true, 1}, {"answer alone", false, 4}};
    loadLocal();
    cmMachine* main_cm = machine("cm.main");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        process.down_threads.clear();
        ScriptedPeer peer;
        ASSERT_TRUE(peer.start()) << peer.error();
        const bool extra = k.extra_record;
        ScriptedPeer::Answer refusal;
        refusal.write = [extra](GnStream& s, const ScriptedPeer::Request&) {
            int ack = -1;
            // The peer ends the record after the writer: a writer that ends one itself leaves
            // an empty record after it.
            return s.route(ack) && (!extra || s.endofrecord(TRUE));
        };
        peer.answer(172, refusal);
        main_cm->setLastKnownVersion(180);
        main_cm->cmQueue()->setDestination("127.0.0.1", peer.port());
        main_cm->cmQueue()->setRetryDelay(10);
        GnMCluster* main = GnConfig::this_cluster->getRemoteCluster(string("main"));
        ASSERT_NE(main, nullptr);
        const int refs = main->display_ref();

        ScopedCapture cap(D_ALWAYS | D_FULLDEBUG);
        auto* t = new MetaOutboundTransaction;
        UiLink<MetaData>* c = nullptr;
        t->_meta_data_list.insert_last(make<MetaResponseSynchronize>("3.1.0"), c);
        t->_check_acceptance = 1;
        t->queueMainCM();
        EXPECT_EQ(main->display_ref(), refs);
        ASSERT_TRUE(main_cm->cmQueue()->waitIdle(60000));
        const std::string log = cap->all();

        const std::vector<ScriptedPeer::Request> got = peer.received(172);
        ASSERT_EQ(got.size(), k.attempts) << log;
        EXPECT_FALSE(has(log, "unable to accept the transaction")) << log;
        EXPECT_EQ(count(log, "unable to send skiprecord"), static_cast<int>(k.extra_record ? 0 : 4)) << log;
        if (k.extra_record) {
            EXPECT_TRUE(has(log, "SA: MetaOutboundTransaction: sent Synchronize for step 3.1.0\n")) << log;
            EXPECT_TRUE(process.down_threads.empty());
        } else {
            EXPECT_EQ(count(log, "Could not send MetaOutboundTransaction to CM on cm.main."), 1) << log;
            EXPECT_EQ(process.down_threads, std::vector<std::string>{"main"});
        }
        // What the peer read decodes, in the form of a version-180 peer, into the one response.
        std::unique_ptr<GnStream> body = got.front().bodyStream();
        MetaTransaction received;
        setPeerProtocolVersionOverride(180);
        const int decoded = received._meta_data_list.routeFastPath(*body);
        setPeerProtocolVersionOverride(-1);
        ASSERT_TRUE(decoded);
        UiList<MetaData>::cursor_t at = nullptr;
        MetaData* e = received._meta_data_list._list.next(at);
        ASSERT_NE(dynamic_cast<MetaResponseSynchronize*>(e), nullptr);
        EXPECT_EQ(e->_step_id.str(), "3.1.0");
        EXPECT_EQ(received._meta_data_list._list.next(at), nullptr);
        received._meta_data_list.clearList();

        main->rel_ref(nullptr);
        peer.stop();
    }
    main_cm->setLastKnownVersion(203);
}
