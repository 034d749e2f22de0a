/*
 * Drives outbound step orders through a machine's send queues to a scripted loopback peer, then
 * checks what arrived, how often, what was logged and which references remain. A test usually
 * scripts replies, queues an order, waits for the queue to go idle and reads the peer's records.
 * The peer serves on its own thread, so script and records are shared under a mutex. A failed
 * order is sent again, which is why one scripted failure usually means two requests, the second
 * answered with the default 1. The fixture swaps process-wide settings and puts them back after
 * each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cm/protocol/OutboundStepTransAction.h"
#include "cm/protocol/StepOrders.h"
#include "cm/core/cm.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "log/dprintf.h"
#include "model/Element.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"
#include "support/DaemonChild.h"
#include "support/SuiteMunge.h"
#include "support/Waiting.h"
#include "trans/MachineQueue.h"
#include "trans/PeerIdentity.h"
#include "trans/TransSettings.h"

namespace {

// What a peer read of one request.
struct Received {
    // The full command word, while readBody() picks the layout by commandId(). Preempt shows the
    // difference: it is recorded as 95 + 0x32000000 and is still read with the layout of 95.
    uint32_t word = 0;
    // Plain string fields and string elements both land here, in the order they were read.
    std::vector<std::string> texts;
    std::vector<int> ints;
    std::vector<std::pair<int, int>> element_types;  // (type, sub-type) of each element
    std::vector<std::string> array;                  // the values of a string array element
    bool body_ended = false;                         // nothing followed the expected body
};

// How a peer answers one request.
struct Reply {
    enum How { ANSWER, SILENT, SHORT, LATE } how = ANSWER;
    // Used by ANSWER and LATE only; the other two send no integer.
    int value = 1;
};

// A job-queue or execution daemon stand-in on loopback TCP. It checks each connection's MUNGE
// identity, reads the body by the command's layout, records it and answers as scripted: an
// integer, nothing (the connection is closed), an empty answer record, or an answer only after
// the sender gave up waiting. Without a script it answers 1.
class ScriptedPeer {
public:
    // A failure to listen is not reported here: no thread starts, and listening() returns false.
    // Tests assert listening() first, because port() dereferences the listener.
    explicit ScriptedPeer(int port = 0) {
        string e;
        listener_ = GnSocket::listenTcp("127.0.0.1", port, 8, &e);
        if (listener_) thread_ = std::thread([this] { serve(); });
    }
    // The flag must be set before the join, or serve() would never leave its loop. The listener
    // goes last because the thread uses it until it ends.
    ~ScriptedPeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        delete listener_;
    }
    bool listening() const { return listener_ != nullptr; }
    int port() const { return listener_->localPort(); }
    // Replaces replies not used yet. Replies are taken in order, one for each request whose body
    // could be read, and after the last one the peer falls back to answering 1.
    void script(std::vector<Reply> replies) {
        std::lock_guard<std::mutex> g(m_);
        script_.assign(replies.begin(), replies.end());
    }
    // Returns a copy, so the caller can look through it while serve() goes on appending.
    std::vector<Received> received() {
        std::lock_guard<std::mutex> g(m_);
        return received_;
    }
    // Counts requests since the peer was made, not since the call, so it returns at once if n have
    // already arrived. True means the requests were read, not that they were answered; false means
    // the time ran out.
    bool waitFor(size_t n, int ms = 20000) {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return received_.size() >= n; });
    }

private:
    // The body layouts of the orders: s a string, i an integer, * integers up to the record's
    // end, E an element.
    static const char* layout(int command) {
        // A command without a case, such as 50, is taken to have an empty body, and body_ended
        // then tells whether it really was empty.
        switch (command) {
        case 4: return "s*";
        case 5: return "si";
        case 65: return "ss";
        case 2: return "EE";
        case 133:
        case 95: return "ssi";
        case 96:
        case 200: return "s";
        default: return "";
        }
    }

    // Returns false as soon as an expected field cannot be read. serve() then drops the connection
    // without recording the request or using up a scripted reply, so a malformed body shows up as
    // a missing request.
    static bool readBody(GnStream& s, Received& r) {
        for (const char* p = layout(s.commandId()); *p; ++p) {
            if (*p == 's') {
                string t;
                if (!s.route(t)) return false;
                r.texts.push_back(t.str());
            } else if (*p == 'i') {
                int v = 0;
                if (!s.route(v)) return false;
                r.ints.push_back(v);
            } else if (*p == '*') {
                // Reading past the end of the record fails at once.
                for (int v = 0; s.route(v);) r.ints.push_back(v);
            } else {
                Element* e = nullptr;
                if (!Element::route_decode(s, e)) return false;
                r.element_types.emplace_back(e->type(), e->sub_type());
                // A string element joins the texts and an array's values go to the separate list.
                // A machine-down order for node3 and node4 gives the step identifier in texts and
                // {node3, node4} in array.
                string t;
                if (e->type() == GN_STRING) r.texts.push_back(e->to_string(t).str());
                Vector<string> v;
                if (e->type() == GN_ARRAY && e->to_vector(v))
                    for (int i = 0; i < v.size(); i++) r.array.push_back(v[i].str());
                e->deallocate();
            }
        }
        // Tries one integer more than the layout names; a failed read is taken as the end of the
        // body. After '*' the loop has already hit the end, so this read fails as well.
        int more = 0;
        r.body_ended = !s.route(more);
        return true;
    }

    // Handles one request per connection and one connection at a time, so the order of the records
    // is the order in which the requests were served.
    void serve() {
        while (!stop_) {
            // The short wait lets an idle thread notice stop_ soon after the destructor sets it.
            if (listener_->waitReadable(50) <= 0) continue;
            GnSocket* conn = listener_->accept();
            if (!conn) continue;
            GnStream s(conn, 10000);
            string why;
            // The identity header comes before the body and has to be read first. A connection
            // that fails here leaves no record and uses no scripted reply.
            if (!PeerIdentity::readHeader(s, false, "order sender", why)) continue;
            Received r;
            r.word = s.commandWord();
            if (!readBody(s, r)) continue;
            Reply reply;
            {
                // Taking the reply and recording the request under one lock keeps them paired. The
                // lock is released before answering, because a LATE reply can block for up to 20
                // seconds and the test must still be able to read the records.
                std::lock_guard<std::mutex> g(m_);
                if (!script_.empty()) {
                    reply = script_.front();
                    script_.pop_front();
                }
                received_.push_back(r);
            }
            // Waiters wake before the answer goes out, so a test returning from waitFor() may
            // still find the order waiting for its acknowledgement.
            cv_.notify_all();
            answer(s, conn, reply);
        }
    }

    static void answer(GnStream& s, GnSocket* conn, const Reply& reply) {
        int v = reply.value;
        s.encode();
        switch (reply.how) {
        case Reply::SILENT: return;
        // The sender gets a complete record with nothing in it, so its read of the integer fails
        // without waiting for a timeout.
        case Reply::SHORT: s.endofrecord(TRUE); return;
        case Reply::LATE: conn->waitReadable(20000); break;  // until the sender closes
        case Reply::ANSWER: break;
        }
        // The results are ignored: after LATE the sender has normally gone, and the write may
        // fail.
        s.route(v);
        s.endofrecord(TRUE);
    }

    GnSocket* listener_ = nullptr;
    // Written by the test's thread and read by serve() without the mutex, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Guards script_ and received_.
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Reply> script_;
    std::vector<Received> received_;
};

// An order without a step: one string, and 1 expected back.
std::atomic<int> g_stepless_deleted{0};
class SteplessOrder : public OutboundStepTransAction {
public:
    // Passes a null step to the base class. Command 200 is one that the peer reads as a single
    // string.
    SteplessOrder() : OutboundStepTransAction(200, GN_STREAM_SOCKET, nullptr) {}
    ~SteplessOrder() override { ++g_stepless_deleted; }
    void do_command() override {
        string text = "no step";
        int ack = -1;
        status = stream->route(text) && stream->endofrecord(TRUE);
        if (!status) return;
        // The stream is turned round only after the request record has ended. skiprecord() then
        // moves to the reply record before the integer is read, and any value but 1 leaves status
        // false.
        stream->decode();
        status = stream->skiprecord() && stream->route(ack) && ack == 1;
    }
};

// The process object, a job-queue machine whose queues retry quickly, and one step.
class StepOrdersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { munge.start(); }
    static void TearDownTestSuite() { munge.stop(); }
    void SetUp() override {
        saved_read_timeout = TransSettings::current().read_timeout_ms;
        cluster = new GnCluster();
        // The old pointer is saved before it is overwritten, so that TearDown() can put it back.
        saved_cluster = GnConfig::this_cluster;
        GnConfig::this_cluster = cluster;
        machine = new cmMachine();
        machine->setName(string("schedd-host"));
        // A short delay keeps tests that provoke retries fast. The test about two steps raises it
        // to hold an order back.
        machine->scheddQueue()->setRetryDelay(10);
        machine->startdQueue()->setRetryDelay(10);
        step = makeStep("schedd-host.7.0");
    }
    void TearDown() override {
        delete machine;  // its queues give back whatever a failed case left queued
        // With the machine and its queues gone, only the fixture's own reference may remain. A
        // higher count means that some order did not give its reference back.
        EXPECT_EQ(step->display_ref(), 1);
        step->rel_ref(nullptr);
        // The global pointer is restored before the cluster is deleted, so it never points at a
        // freed object.
        GnConfig::this_cluster = saved_cluster;
        delete cluster;
        TransSettings::current().read_timeout_ms = saved_read_timeout;
    }

    // Sends the order to the peer on the job-queue stream queue and waits until it is done.
    void sendToSchedd(ScriptedPeer& peer, OutboundTransAction* order) {
        // The destination is set before the order is queued, since sending may begin at once. It
        // is set on each call because each peer may listen on a different port.
        machine->scheddQueue()->setDestination("127.0.0.1", peer.port());
        machine->queueToSchedd(order);
        // Idle comes only after any retries, so the counts can be checked on return. A failed
        // assertion leaves this helper only; the calling test carries on.
        ASSERT_TRUE(machine->scheddQueue()->waitIdle(20000));
    }
    // The request the peer read last.
    static Received last(ScriptedPeer& peer) {
        std::vector<Received> all = peer.received();
        // With nothing received this gives a blank record, so the caller's comparisons fail
        // instead of reading past an empty vector.
        return all.empty() ? Received() : all.back();
    }
    // SetUp() makes a new machine for each test, so these counts start afresh each time.
    int counted(int kind) { return machine->transactionCounter().getCount(kind); }

    // Shared by all tests of the suite and started before the first fixture object exists, so
    // munge_in_force can ask it for its socket.
    inline static SuiteMunge munge;
    MungeInForce munge_in_force{munge.socket()};
    cm process;
    GnCluster* cluster = nullptr;
    GnCluster* saved_cluster = nullptr;
    cmMachine* machine = nullptr;
    cmStep* step = nullptr;
    int saved_read_timeout = 0;
};

bool contains(ScopedCapture& cap, const std::string& text) { return cap->all().find(text) != std::string::npos; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// The step's list and the references

TEST_F(StepOrdersTest, StepBaseWithoutStepTakesNoReferenceAndIsSentLikeAnyOther) {
    ScriptedPeer peer;
    ASSERT_TRUE(peer.listening());
    // The counter is a global and would keep its value if the test ran again in the same process.
    g_stepless_deleted = 0;
    sendToSchedd(peer, new SteplessOrder);
    ASSERT_EQ(peer.received().size(), 1u);
    EXPECT_EQ(last(peer).texts, std::vector<std::string>{"no step"});
    // One deletion by the time the queue is idle shows that nothing else still held the order.
    EXPECT_EQ(g_stepless_deleted.load(), 1);
    EXPECT_EQ(step->activeTransactions.count, 0);
    EXPECT_EQ(counted(TransActionCounter::FAILED_OUTBOUND), 0);
}

TEST_F(StepOrdersTest, QueuedOrdersStandOnTheStepListUntilTheStepIsPurged) {
    // Nothing listens: the first order is tried again and again, the other two wait behind it.
    machine->scheddQueue()->setDestination("127.0.0.1", ClusterDir::freePort());
    JobFlagsCommand* flags = new JobFlagsCommand(step);
    JobPrioCommand* prio = new JobPrioCommand(step);
    Vector<string> down;
    down.insert(string("node3"));
    MachineDownCommand* machines = new MachineDownCommand(step, down);
    // One reference from the fixture and one from each of the three orders.
    EXPECT_EQ(step->display_ref(), 4);
    prio->get_ref(nullptr);  // kept by the test past the purge

    machine->queueToSchedd(flags);
    machine->queueToSchedd(prio);
    machine->queueToSchedd(machines);
    EXPECT_EQ(step->activeTransactions.count, 3);
    EXPECT_EQ(prio->display_ref(), 3);  // the queue's, the step list's and the test's
    ASSERT_TRUE(waitUntil([&] { return counted(TransActionCounter::FAILED_CONNECTIONS) >= 3; }, 20000));
    // Still three after at least three failed connections: a failed attempt neither drops the
    // order nor lets those behind it overtake.
    EXPECT_EQ(machine->scheddQueue()->pending(), 3);

    step->purgeTransActions();
    EXPECT_EQ(step->activeTransactions.count, 0);
    // The queue can go idle although nothing was ever delivered, because the purge takes the
    // waiting orders away from it.
    ASSERT_TRUE(machine->scheddQueue()->waitIdle(20000));
    // The queue's own dequeued came after the purge and released nothing more.
    EXPECT_EQ(prio->display_ref(), 1);
    // The fixture's reference and that of the kept order; the other two orders are gone and have
    // returned theirs. Releasing the kept order below brings the count down to 1.
    EXPECT_EQ(step->display_ref(), 2);
    prio->rel_ref(nullptr);
    EXPECT_EQ(step->display_ref(), 1);
    step->purgeTransActions();  // nothing left: nothing happens
    EXPECT_EQ(step->display_ref(), 1);
}

TEST_F(StepOrdersTest, OrderToADaemonNotYetListeningIsRetriedUntilDelivered) {
    int port = ClusterDir::freePort();
    machine->scheddQueue()->setDestination("127.0.0.1", port);
    step->setMessages(string("not enough machines"));
    machine->queueToSchedd(new JobNotRunCommand(step));
    // Waiting for two failures before the peer starts proves that the order was retried, not
    // merely sent late.
    ASSERT_TRUE(waitUntil([&] { return counted(TransActionCounter::FAILED_CONNECTIONS) >= 2; }, 20000));
    ScriptedPeer peer(port);
    ASSERT_TRUE(peer.listening());
    ASSERT_TRUE(machine->scheddQueue()->waitIdle(20000));
    // The failed connections never reached a peer, so only the delivery counts.
    ASSERT_EQ(peer.received().size(), 1u);
    EXPECT_EQ(last(peer).texts, (std::vector<std::string>{"schedd-host.7.0", "not enough machines"}));
}

// A step's orders go one after the other, each step's beside the others': while the first order
// about one step waits for its retry, the next about that step waits behind it and an order
// about another step is delivered.
TEST_F(StepOrdersTest, AStepsOrdersKeepTheirOrderWhileAnotherStepsGoBeside) {
    ScriptedPeer peer;
    ASSERT_TRUE(peer.listening());
    // Only the first request goes unanswered, which makes the first order fail and wait for its
    // retry.
    peer.script({{Reply::SILENT, 0}});
    cmStep* other = makeStep("schedd-host.8.0");
    machine->scheddQueue()->setDestination("127.0.0.1", peer.port());
    // Long enough for the other step's order to be delivered while the first one waits.
    machine->scheddQueue()->setRetryDelay(2000);
    machine->queueToSchedd(new JobFlagsCommand(step));
    // Makes sure the first order has reached the peer before the others are queued; otherwise the
    // other step's order could arrive first and take the scripted silence.
    ASSERT_TRUE(peer.waitFor(1));
    machine->queueToSchedd(new JobNotRunCommand(step));
    machine->queueToSchedd(new JobPrioCommand(other));
    ASSERT_TRUE(peer.waitFor(4));
    // waitFor() may return before the fourth answer is sent, so the queue still has to finish.
    ASSERT_TRUE(machine->scheddQueue()->waitIdle(20000));
    // The flags order (4) fails, the other step's priority order (5) goes past it, the flags order
    // is repeated, and only then does the not-run order (65) for the first step follow.
    std::vector<std::pair<uint32_t, std::string>> got, want = {
        {4, "schedd-host.7.0"}, {5, "schedd-host.8.0"}, {4, "schedd-host.7.0"}, {65, "schedd-host.7.0"}};
    for (const Received& r : peer.received()) got.emplace_back(r.word, r.texts.empty() ? "" : r.texts[0]);
    EXPECT_EQ(got, want);
    other->rel_ref(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Bodies

TEST_F(StepOrdersTest, JobFlagsSendsTheKeptFlagsAndTheHoldTimesThePeerKnows) {
    ScriptedPeer peer;
    ASSERT_TRUE(peer.listening());
    // With every bit set, the value that arrives is exactly the mask of bits the order keeps, here
    // 0x1ffd01f.
    step->flags = 0xFFFFFFFFu;
    step->hold_time = 11;
    step->user_hold_start = 22;
    step->system_hold_start = 33;
    const int kept = 0x1ffd01f;
    // The versions sit on both sides of each change: 159 gets the flags alone, 160 adds two hold
    // times, 161 adds the third, and 203 shows that later versions get the same body as 161.
    struct Case {
        int version;
        std::vector<int> ints;
    } cases[] = {{159, {kept}}, {160, {kept, 11, 22}}, {161, {kept, 11, 22, 33}}, {203, {kept, 11, 22, 33}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        machine->setLastKnownVersion(c.version);
        ScopedCapture cap(D_ALWAYS | D_FULLDEBUG);
        sendToSchedd(peer, new JobFlagsCommand(step));
        Received r = last(peer);
        EXPECT_EQ(r.word, 4u);
        EXPECT_EQ(r.texts, std::vector<std::string>{"schedd-host.7.0"});
        EXPECT_EQ(r.ints, c.ints);
        EXPECT_TRUE(contains(cap, "Sent JOB_FLAGS (4) for schedd-host.7.0\n"));
        EXPECT_TRUE(contains(cap, "Sending _flags value 1ffd01f for schedd-host.7.0 to Schedd\n"));
    }
    EXPECT_EQ(peer.received().size(), 4u);
}

TEST_F(StepOrdersTest, StepOrdersSendTheirFields) {
    ScriptedPeer peer;
    ASSERT_TRUE(peer.listening());

    step->prio = 42;
    sendToSchedd(peer, new JobPrioCommand(step));
    Received r = last(peer);
    EXPECT_EQ(r.word, 5u);
    EXPECT_EQ(r.texts, std::vector<std::string>{"schedd-host.7.0"});
    EXPECT_EQ(r.ints, std::vector<int>{42});
    EXPECT_TRUE(r.body_ended);

    // The messages as they were when the order was built.
    step->setMessages(string("class limit reached"));
    JobNotRunCommand* not_run = new JobNotRunCommand(step);
    step->setMessages(string("changed afterwards"));
    sendToSchedd(peer, not_run);
    r = last(peer);
    EXPECT_EQ(r.word, 65u);
    EXPECT_EQ(r.texts, (std::vector<std::string>{"schedd-host.7.0", "class limit reached"}));
    EXPECT_TRUE(r.body_ended);

    // Identifier and machines as elements: a string, then an array of strings.
    Vector<string> down;
    down.insert(string("node3"));
    down.insert(string("node4"));
    sendToSchedd(peer, new MachineDownCommand(step, down));
    r = last(peer);
    EXPECT_EQ(r.word, 2u);
    EXPECT_EQ(r.element_types, (std::vector<std::pair<int, int>>{{GN_STRING, GN_STRING}, {GN_ARRAY, GN_STRING}}));
    EXPECT_EQ(r.texts, std::vector<std::string>{"schedd-host.7.0"});
    EXPECT_EQ(r.array, (std::vector<std::string>{"node3", "node4"}));
    EXPECT_TRUE(r.body_ended);

    // Preempt and resume go with route fields 3 and 2; an empty preempted-by text is sent empty.
    sendToSchedd(peer, new PreemptJobOutboundTransaction(step->id(), string(""), 7));
    r = last(peer);
    EXPECT_EQ(r.word, 95u + 0x32000000u);
    EXPECT_EQ(r.texts, (std::vector<std::string>{"schedd-host.7.0", ""}));
    EXPECT_EQ(r.ints, std::vector<int>{7});
    EXPECT_TRUE(r.body_ended);

    sendToSchedd(peer, new PreemptJobOutboundTransaction(step->id(), string("schedd-host.9.0"), 1));
    EXPECT_EQ(last(peer).texts, (std::vector<std::string>{"schedd-host.7.0", "schedd-host.9.0"}));

    sendToSchedd(peer, new ResumeJobOutboundTransaction(step->id()));
    r = last(peer);
    EXPECT_EQ(r.word, 96u + 0x32000000u);
    EXPECT_EQ(r.texts, std::vector<std::string>{"schedd-host.7.0"});
    EXPECT_TRUE(r.body_ended);
    // Six orders and six requests, so none was sent twice.
    EXPECT_EQ(peer.received().size(), 6u);
    EXPECT_EQ(counted(TransActionCounter::FAILED_OUTBOUND), 0);
}

TEST_F(StepOrdersTest, JobTerminateSendsItsKindAndNamesIt) {
    ScriptedPeer peer;
    ASSERT_TRUE(peer.listening());
    struct Case {
        int kind;
        const char* name;
    } cases[] = {{0, "JOB_REMOVE"}, {1, "JOB_VACATE"}, {2, "JOB_VACATE"}, {3, "JOB_VACATE"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        ScopedCapture cap(D_ALWAYS | D_FULLDEBUG);
        sendToSchedd(peer, new JobTerminateCommand(step, string("alice"), c.kind));
        Received r = last(peer);
        EXPECT_EQ(r.word, 133u);
        EXPECT_EQ(r.texts, (std::vector<std::string>{"schedd-host.7.0", "alice"}));
        EXPECT_EQ(r.ints, std::vector<int>{c.kind});
        EXPECT_TRUE(contains(cap, std::string("Sent ") + c.name + " (133) for schedd-host.7.0 by alice\n"));
    }
}

TEST_F(StepOrdersTest, VerifyJobsSendsAnEmptyRecordToTheExecutionDaemonAndReadsNothing) {
    ScriptedPeer peer;
    ASSERT_TRUE(peer.listening());
    // Closing without an answer shows that the order expects none: if it waited for an
    // acknowledgement it would fail and be sent again, and the single request below would become
    // two.
    peer.script({{Reply::SILENT, 0}});
    MachineQueue* q = machine->startdQueue();
    q->setDestination("127.0.0.1", peer.port());
    q->enqueue(new VerifyJobsOutboundTransaction, machine);
    ASSERT_TRUE(q->waitIdle(20000));
    ASSERT_TRUE(peer.waitFor(1));  // the order does not wait for the daemon to read it
    Received r = last(peer);
    EXPECT_EQ(peer.received().size(), 1u);
    EXPECT_EQ(r.word, 50u);
    EXPECT_TRUE(r.body_ended);
    EXPECT_EQ(counted(TransActionCounter::OUTBOUND), 1);
    EXPECT_EQ(counted(TransActionCounter::FAILED_OUTBOUND), 0);
}

// ---------------------------------------------------------------------------------------------
// Acknowledgements

TEST_F(StepOrdersTest, OrderWithoutAnAcknowledgementOfOneIsSentAgain) {
    // Far below the 20 seconds a LATE peer waits, so the sender gives up first. TearDown()
    // restores the old value.
    TransSettings::current().read_timeout_ms = 300;  // a late answer comes after the order gave up
    struct Case {
        const char* what;
        Reply reply;
        // A readable answer other than 1 causes a resend but no such line; the line belongs to
        // answers that could not be read.
        bool error_line;  // "Error receiving ..." logged
    } cases[] = {
        {"answered 0", {Reply::ANSWER, 0}, false},  {"answered 2", {Reply::ANSWER, 2}, false},
        {"no answer", {Reply::SILENT, 0}, true},    {"short answer", {Reply::SHORT, 0}, true},
        {"late answer", {Reply::LATE, 1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new peer for each case starts with no records, so the count is that case's alone.
        ScriptedPeer peer;
        ASSERT_TRUE(peer.listening());
        peer.script({c.reply});
        ScopedCapture cap(D_ALWAYS | D_FULLDEBUG);
        sendToSchedd(peer, new JobFlagsCommand(step));
        ASSERT_EQ(peer.received().size(), 2u);  // the second attempt was answered 1
        EXPECT_EQ(peer.received()[1].word, 4u);
        EXPECT_EQ(contains(cap, "Error receiving JOB_FLAGS ack from schedd-host\n"), c.error_line);
        // The request itself went out in each case, so the message about failing to send must not
        // appear.
        EXPECT_FALSE(contains(cap, "Cannot send JOB_FLAGS data"));
    }
}

TEST_F(StepOrdersTest, EveryOrderNamesItsPeerWhenTheAcknowledgementFails) {
    ScriptedPeer peer;
    ASSERT_TRUE(peer.listening());
    struct Case {
        const char* line;
        // A plain function pointer. The lambdas name their return type because one returning a
        // derived pointer would not convert to this type.
        OutboundTransAction* (*make)(cmStep*);
    } cases[] = {
        {"Error receiving JOB_PRIO ack from schedd-host\n", [](cmStep* s) -> OutboundTransAction* {
             return new JobPrioCommand(s);
         }},
        {"Error receiving JOB_NOTRUN ack from schedd-host\n", [](cmStep* s) -> OutboundTransAction* {
             return new JobNotRunCommand(s);
         }},
        {"Error receiving JOB_REMOVE ack from schedd-host\n", [](cmStep* s) -> OutboundTransAction* {
             return new JobTerminateCommand(s, string("root"), 0);
         }},
        {"Error receiving Preempt command ack from schedd-host\n", [](cmStep* s) -> OutboundTransAction* {
             return new PreemptJobOutboundTransaction(s->id(), string(""), 0);
         }},
        {"Error receiving Resume command ack from schedd-host\n", [](cmStep* s) -> OutboundTransAction* {
             return new ResumeJobOutboundTransaction(s->id());
         }},
        {"Error receiving MachineDown ack from schedd-host\n", [](cmStep* s) -> OutboundTransAction* {
             return new MachineDownCommand(s, Vector<string>());
         }},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        peer.script({{Reply::SHORT, 0}});
        // Captures without D_FULLDEBUG, so the failure line must be logged even when debug output
        // is off.
        ScopedCapture cap(D_ALWAYS);
        sendToSchedd(peer, c.make(step));
        // The peer is shared by all cases, so its total grows by a failed and a repeated attempt
        // each time: 2, 4 and so on up to 12.
        seen += 2;
        EXPECT_EQ(peer.received().size(), seen);
        EXPECT_TRUE(contains(cap, c.line));
    }
}

TEST_F(StepOrdersTest, MachineDownAnsweredZeroCountsAsDelivered) {
    ScriptedPeer peer;
    ASSERT_TRUE(peer.listening());
    // The same answer makes a flags order go out again. Here a 0 that can be read is enough, so
    // one request is expected and no failure is counted.
    peer.script({{Reply::ANSWER, 0}});
    Vector<string> down;
    down.insert(string("node3"));
    ScopedCapture cap(D_ALWAYS | D_FULLDEBUG);
    sendToSchedd(peer, new MachineDownCommand(step, down));
    EXPECT_EQ(peer.received().size(), 1u);
    EXPECT_TRUE(contains(cap, "Sent MachineDown transaction for schedd-host.7.0\n"));
    EXPECT_TRUE(contains(cap, "Received ack=0 from MachineDown for schedd-host.7.0\n"));
    EXPECT_EQ(counted(TransActionCounter::FAILED_OUTBOUND), 0);
}
