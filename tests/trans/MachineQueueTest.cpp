#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "thread/Thread.h"
#include "support/MungeDaemon.h"
#include "support/Waiting.h"
#include "trans/Machine.h"
#include "trans/MachineQueue.h"
#include "trans/OutboundTransAction.h"
#include "trans/PeerIdentity.h"
#include "trans/TransSettings.h"

namespace {

std::mutex g_m;
std::vector<std::string> g_events;
void note(const std::string& e) {
    std::lock_guard<std::mutex> g(g_m);
    g_events.push_back(e);
}
std::vector<std::string> events() {
    std::lock_guard<std::mutex> g(g_m);
    return g_events;
}

// Sends one int and reads one int back; gives up after `retries` failed attempts.
class Order : public OutboundTransAction {
public:
    Order(int command, int retries, SocketType type = GN_STREAM_SOCKET)
        : OutboundTransAction(command, type), retries_(retries) {}
    ~Order() override { note("deleted"); }
    void enqueued(MachineQueue* q) override {
        OutboundTransAction::enqueued(q);
        note("enqueued");
    }
    void dequeued() override {
        note("dequeued");
        OutboundTransAction::dequeued();
    }
    int reInit(int failures) override {
        note("reInit " + std::to_string(failures));
        return failures <= retries_ ? 1 : 0;
    }
    void do_command() override {
        note(stream ? "command" : "local command");
        if (!stream) return;
        int v = 41, answer = 0;
        status = stream->route(v) && stream->endofrecord(TRUE);
        if (status && socketType() == GN_STREAM_SOCKET) {
            stream->decode();
            status = stream->skiprecord() && stream->route(answer) && answer == 42;
        }
    }

private:
    int retries_;
};

class MachineQueueTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        munge = new MungeDaemon;
        ASSERT_TRUE(munge->start()) << munge->error();
    }
    static void TearDownTestSuite() { delete munge; }
    void SetUp() override {
        TransSettings::current().munge_socket = munge->socket();
        std::lock_guard<std::mutex> g(g_m);
        g_events.clear();
    }
    void TearDown() override { TransSettings::current().munge_socket.clear(); }
    static MungeDaemon* munge;
};
MungeDaemon* MachineQueueTest::munge = nullptr;

// A port on which nothing listens.
int deadPort() {
    string e;
    GnSocket* s = GnSocket::listenTcp("127.0.0.1", 0, 1, &e);
    int p = s->localPort();
    delete s;
    return p;
}

}  // namespace

TEST_F(MachineQueueTest, UnreachablePeerIsRetriedWhileReInitSaysSoThenDropped) {
    Machine* m = Machine::get_machine("unreachable-peer");
    m->transactionCounter().clear();  // the machine outlives the case: a repeat counts afresh
    MachineQueue* q = m->scheddQueue();
    q->setDestination("127.0.0.1", deadPort());
    q->setRetryDelay(5);
    ASSERT_EQ(q->enqueue(new Order(90, 2), m), 1);
    ASSERT_TRUE(q->waitIdle(20000));
    std::vector<std::string> want = {"enqueued", "reInit 1", "reInit 2", "reInit 3", "dequeued", "deleted"};
    EXPECT_EQ(events(), want);
    TransActionCounter& c = m->transactionCounter();
    EXPECT_EQ(c.getCount(TransActionCounter::FAILED_CONNECTIONS), 3);
    EXPECT_EQ(c.getCount(TransActionCounter::OUTBOUND), 3);
    EXPECT_EQ(c.getCount(TransActionCounter::FAILED_OUTBOUND), 3);
    EXPECT_EQ(c.getCount(TransActionCounter::CONNECTIONS), 0);
    m->rel_ref(nullptr);
}

TEST_F(MachineQueueTest, PurgeRemovesQueuedTransactions) {
    Machine* m = Machine::get_machine("purged-peer");
    MachineQueue* q = m->startdQueue();
    q->setDestination("127.0.0.1", deadPort());
    q->setRetryDelay(60000);  // the first order waits for its retry until it is removed
    Order* first = new Order(90, 100);
    q->enqueue(first, m);
    q->enqueue(new Order(91, 100), m);
    q->enqueue(new Order(92, 100), m);
    // Once the first has failed, the other two wait behind it.
    for (int i = 0; i < 2000 && events().size() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(q->pending(), 3);
    EXPECT_EQ(q->purge(), 2);
    EXPECT_EQ(q->pending(), 1);
    first->purge();  // the running one stops waiting for its retry
    ASSERT_TRUE(q->waitIdle(20000));
    int deleted = 0, dequeued = 0;
    for (const std::string& e : events()) {
        deleted += e == "deleted";
        dequeued += e == "dequeued";
    }
    EXPECT_EQ(deleted, 3);
    EXPECT_EQ(dequeued, 3);
    m->rel_ref(nullptr);
}

// purgeAll takes the queued ones off and ends the running one's wait for its retry: the
// queue is idle without a purge of the running one.
TEST_F(MachineQueueTest, PurgeAllEndsTheRunningOnesRetryToo) {
    Machine* m = Machine::get_machine("purged-all-peer");
    MachineQueue* q = m->cmQueue();
    q->setDestination("127.0.0.1", deadPort());
    q->setRetryDelay(600000);
    q->enqueue(new Order(90, 100), m);
    q->enqueue(new Order(91, 100), m);
    for (int i = 0; i < 2000 && events().size() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(q->pending(), 2);
    EXPECT_EQ(q->purgeAll(), 1);
    ASSERT_TRUE(q->waitIdle(20000));
    int deleted = 0, retries = 0;
    for (const std::string& e : events()) {
        deleted += e == "deleted";
        retries += e.rfind("reInit", 0) == 0;
    }
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(retries, 1);  // no attempt after the purge
    m->rel_ref(nullptr);
}

// purgeAll while lanes wake to take what was just queued: nothing escapes it to be attempted
// unmarked (the marking of the running ones and the emptying of the queue are one step), so the
// queue is idle at once, round after round.
TEST_F(MachineQueueTest, PurgeAllLeavesNothingToATakingLane) {
    Machine* m = Machine::get_machine("purge-race-peer");
    MachineQueue* q = m->cmQueue();
    q->setDestination("127.0.0.1", deadPort());
    q->setRetryDelay(10);
    q->setLanes(4);
    for (int round = 0; round < 200; ++round) {
        for (int k = 0; k < 4; ++k) {
            auto* o = new Order(90, 1000000);
            o->setOrderKey(string(std::to_string(k).c_str()));
            q->enqueue(o, m);
        }
        q->purgeAll();
        ASSERT_TRUE(q->waitIdle(10000)) << "round " << round << ": " << q->pending() << " still there";
    }
    m->rel_ref(nullptr);
}

TEST_F(MachineQueueTest, ConnectedAttemptSendsTheRouteFlagAndCounts) {
    string e;
    GnSocket* listener = GnSocket::listenTcp("127.0.0.1", 0, 4, &e);
    ASSERT_NE(listener, nullptr);
    std::atomic<uint32_t> word{0};
    std::atomic<int> value{0};
    std::thread peer([&] {
        GnStream s(listener->accept(), 10000);
        string why;
        if (!PeerIdentity::readHeader(s, false, "queue", why)) return;
        word = s.commandWord();
        int v = 0, answer = 42;
        if (s.route(v)) value = v;
        s.encode();
        s.route(answer);
        s.endofrecord(TRUE);
    });
    Machine* m = Machine::get_machine("answering-peer");
    m->transactionCounter().clear();  // the machine outlives the case: a repeat counts afresh
    MachineQueue* q = m->scheddQueue();
    q->setDestination("127.0.0.1", listener->localPort());
    Order* o = new Order(3, 0);
    o->setUpperRoute(3);
    o->setLowerRoute(2);
    q->enqueue(o, m);
    ASSERT_TRUE(q->waitIdle(20000));
    peer.join();
    delete listener;
    EXPECT_EQ(word.load(), 0x32000003u);
    EXPECT_EQ(value.load(), 41);
    std::vector<std::string> want = {"enqueued", "command", "dequeued", "deleted"};
    EXPECT_EQ(events(), want);
    TransActionCounter& c = m->transactionCounter();
    EXPECT_EQ(c.getCount(TransActionCounter::CONNECTIONS), 1);
    EXPECT_EQ(c.getCount(TransActionCounter::OUTBOUND), 1);
    EXPECT_EQ(c.getCount(TransActionCounter::FAILED_OUTBOUND), 0);
    m->rel_ref(nullptr);
}

TEST_F(MachineQueueTest, AnOrderOnAKeptConnectionThePeerClosedGoesAgainAtOnceOnANewOne) {
    // The peer answers the first order, lets the second reach the connection, then closes it
    // unread: the second order fails on the kept connection and goes on a new one without the
    // retry delay and without counting as a failure of the peer.
    string e;
    GnSocket* listener = GnSocket::listenTcp("127.0.0.1", 0, 4, &e);
    ASSERT_NE(listener, nullptr);
    std::atomic<int> served{0};
    auto serve = [&](GnStream& s) {
        string why;
        if (!PeerIdentity::readHeader(s, false, "queue", why)) return false;
        int v = 0, answer = 42;
        if (!s.route(v) || v != 41) return false;
        s.encode();
        s.route(answer);
        s.endofrecord(TRUE);
        served++;
        return true;
    };
    std::thread peer([&] {
        {
            GnStream first(listener->accept(), 10000);
            if (!serve(first) || first.socket()->waitReadable(15000) != 1) return;
        }
        if (listener->waitReadable(15000) != 1) return;
        GnStream second(listener->accept(), 10000);
        serve(second);
    });
    Machine* m = Machine::get_machine("closing-kept-peer");
    m->transactionCounter().clear();
    MachineQueue* q = m->scheddQueue();
    q->setDestination("127.0.0.1", listener->localPort());
    q->setLanes(1);
    q->setRetryDelay(60000);
    q->enqueue(new Order(3, 1), m);
    q->enqueue(new Order(3, 1), m);
    EXPECT_TRUE(q->waitIdle(20000));
    peer.join();
    delete listener;
    EXPECT_EQ(served.load(), 2);
    const std::vector<std::string> seen = events();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "command"), 3);
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const std::string& x) { return x.rfind("reInit", 0) == 0; }), 0);
    EXPECT_EQ(m->transactionCounter().getCount(TransActionCounter::CONNECTIONS), 2);
    m->rel_ref(nullptr);
}

TEST_F(MachineQueueTest, WaitingForASlowPeerHoldsNoControl) {
    string e;
    GnSocket* listener = GnSocket::listenTcp("127.0.0.1", 0, 4, &e);
    ASSERT_NE(listener, nullptr);
    std::promise<void> stalled, release;
    std::thread peer([&] {
        GnStream s(listener->accept(), 10000);
        string why;
        int v = 0, answer = 42;
        bool read = PeerIdentity::readHeader(s, false, "queue", why) && s.route(v);
        stalled.set_value();
        release.get_future().wait();
        if (!read) return;
        s.encode();
        s.route(answer);
        s.endofrecord(TRUE);
    });
    Machine* m = Machine::get_machine("slow-answering-peer");
    MachineQueue* q = m->scheddQueue();
    q->setDestination("127.0.0.1", listener->localPort());
    q->enqueue(new Order(3, 0), m);
    ASSERT_EQ(stalled.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the order now waits for the answer
    // Another thread takes the control while the order waits on its peer.
    auto other = std::async(std::launch::async, [] {
        Thread::gainControl();
        Thread::loseControl();
    });
    EXPECT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    release.set_value();
    other.wait();
    ASSERT_TRUE(q->waitIdle(20000));
    peer.join();
    delete listener;
    std::vector<std::string> want = {"enqueued", "command", "dequeued", "deleted"};
    EXPECT_EQ(events(), want);
    m->rel_ref(nullptr);
}

TEST_F(MachineQueueTest, LocalQueueRunsWithoutConnection) {
    Machine* m = Machine::get_machine("local-peer");
    m->localQueue()->enqueue(new Order(20, 0), m);
    ASSERT_TRUE(m->localQueue()->waitIdle(20000));
    std::vector<std::string> want = {"enqueued", "local command", "dequeued", "deleted"};
    EXPECT_EQ(events(), want);
    EXPECT_EQ(m->transactionCounter().getCount(TransActionCounter::CONNECTIONS), 0);
    m->rel_ref(nullptr);
}

TEST_F(MachineQueueTest, DatagramCarriesTheIdentityAndTheRecord) {
    string e;
    GnSocket* udp = GnSocket::udp("127.0.0.1", 0, &e);
    ASSERT_NE(udp, nullptr);
    Machine* m = Machine::get_machine("dgram-peer");
    MachineQueue* q = m->masterDgramQueue();
    q->setDestination("127.0.0.1", udp->localPort());
    q->enqueue(new Order(68, 0, GN_DGRAM_SOCKET), m);
    ASSERT_EQ(udp->waitReadable(20000), 1);
    std::vector<char> buf(65536);
    int n = udp->recvfrom(buf.data(), static_cast<unsigned>(buf.size()), 0, nullptr, nullptr);
    ASSERT_GT(n, 0);
    datum d;
    d.len = n;
    d.data = buf.data();
    GnStream s(&d, true);
    string why;
    ASSERT_EQ(PeerIdentity::readHeader(s, false, "dgram", why), 1) << why.c_str();
    int v = 0;
    EXPECT_EQ(s.commandId(), 68);
    EXPECT_TRUE(s.route(v));
    EXPECT_EQ(v, 41);
    ASSERT_TRUE(q->waitIdle(20000));
    delete udp;
    m->rel_ref(nullptr);
}

TEST_F(MachineQueueTest, DeletingAQueueReleasesWhatItHeld) {
    auto* q = new MachineQueue(MachineQueue::SCHEDD_STREAM, nullptr);
    q->setDestination("127.0.0.1", deadPort());
    q->setRetryDelay(60000);
    q->enqueue(new Order(90, 100), nullptr);
    q->enqueue(new Order(91, 100), nullptr);
    for (int i = 0; i < 2000 && events().size() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    delete q;
    int deleted = 0;
    for (const std::string& ev : events()) deleted += ev == "deleted";
    EXPECT_EQ(deleted, 2);
    Order* late = new Order(92, 0);
    late->get_ref(nullptr);
    EXPECT_EQ(late->requeue(), 0);  // on no queue
    late->rel_ref(nullptr);
}

namespace {

// Sends its tag and reads one int back; tried again after every failed attempt.
class KeyedOrder : public OutboundTransAction {
public:
    KeyedOrder(const char* key, int tag) : OutboundTransAction(90, GN_STREAM_SOCKET), tag_(tag) {
        if (*key) setOrderKey(key);
    }
    int reInit(int) override { return 1; }
    void do_command() override {
        int v = tag_, answer = 0;
        status = stream->route(v) && stream->endofrecord(TRUE);
        if (!status) return;
        stream->decode();
        status = stream->skiprecord() && stream->route(answer) && answer == 42;
    }

private:
    int tag_;
};

// A daemon that serves each connection on a thread of its own: it notes "arrive <tag>", waits
// until the tag is let go, answers 42 and notes "answer <tag>". A tag in refuse_once has its
// first connection closed unanswered.
class LanePeer {
public:
    LanePeer() {
        string e;
        listener_ = GnSocket::listenTcp("127.0.0.1", 0, 16, &e);
        accepting_ = std::thread([this] {
            while (GnSocket* s = listener_->accept()) {
                std::lock_guard<std::mutex> g(m_);
                if (stopping_) {
                    delete s;
                    break;
                }
                served_.emplace_back([this, s] { serve(s); });
            }
        });
    }
    ~LanePeer() {
        {
            std::lock_guard<std::mutex> g(m_);
            stopping_ = true;
            for (int t = 0; t < 100; ++t) released_.push_back(t);
        }
        cv_.notify_all();
        string e;
        delete GnSocket::connectTcp("127.0.0.1", port(), 5000, &e);  // ends the accept loop
        accepting_.join();
        for (std::thread& t : served_) t.join();
        delete listener_;
    }
    int port() const { return listener_->localPort(); }
    void release(int tag) {
        {
            std::lock_guard<std::mutex> g(m_);
            released_.push_back(tag);
        }
        cv_.notify_all();
    }
    std::vector<int> refuse_once;

private:
    void serve(GnSocket* sock) {
        GnStream s(sock, 20000);
        string why;
        int tag = -1;
        if (!PeerIdentity::readHeader(s, false, "lanes", why) || !s.route(tag)) return;
        note("arrive " + std::to_string(tag));
        std::unique_lock<std::mutex> g(m_);
        auto refused = std::find(refuse_once.begin(), refuse_once.end(), tag);
        if (refused != refuse_once.end()) {
            refuse_once.erase(refused);
            return;
        }
        cv_.wait(g, [&] { return std::find(released_.begin(), released_.end(), tag) != released_.end(); });
        g.unlock();
        int answer = 42;
        s.encode();
        if (s.route(answer) && s.endofrecord(TRUE)) note("answer " + std::to_string(tag));
    }

    GnSocket* listener_;
    std::thread accepting_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<int> released_;
    std::vector<std::thread> served_;
    bool stopping_ = false;
};

bool noted(const std::string& e) {
    std::vector<std::string> all = events();
    return std::find(all.begin(), all.end(), e) != all.end();
}

// Where e stands among the events; -1 when it is not there (or is there fewer than `nth` times).
int position(const std::string& e, int nth = 1) {
    std::vector<std::string> all = events();
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i] == e && --nth == 0) return static_cast<int>(i);
    return -1;
}

}  // namespace

// Two lanes: orders of other keys go beside a held one, at most two at once, and the next one
// of a key goes only once the one before it is answered.
TEST_F(MachineQueueTest, KeysGoBesideEachOtherEachInItsOrderUpToTheLanes) {
    LanePeer peer;
    MachineQueue q(MachineQueue::SCHEDD_STREAM, nullptr);
    q.setDestination("127.0.0.1", peer.port());
    q.setLanes(2);
    q.enqueue(new KeyedOrder("a", 1), nullptr);
    q.enqueue(new KeyedOrder("a", 2), nullptr);
    q.enqueue(new KeyedOrder("b", 3), nullptr);
    q.enqueue(new KeyedOrder("c", 4), nullptr);
    ASSERT_TRUE(waitUntil([] { return noted("arrive 1") && noted("arrive 3"); }, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(noted("arrive 2"));  // behind 1
    EXPECT_FALSE(noted("arrive 4"));  // both lanes busy
    peer.release(3);
    ASSERT_TRUE(waitUntil([] { return noted("arrive 4"); }, 20000));
    EXPECT_FALSE(noted("arrive 2"));
    peer.release(1);
    peer.release(4);
    ASSERT_TRUE(waitUntil([] { return noted("arrive 2"); }, 20000));
    peer.release(2);
    ASSERT_TRUE(q.waitIdle(20000));
    EXPECT_LT(position("answer 1"), position("arrive 2"));
    EXPECT_EQ(q.pending(), 0);
}

// An order without a key waits for everything queued before it, and what is queued after it
// waits for it, whatever its key.
TEST_F(MachineQueueTest, AnOrderWithoutKeyGoesAlone) {
    LanePeer peer;
    MachineQueue q(MachineQueue::SCHEDD_STREAM, nullptr);
    q.setDestination("127.0.0.1", peer.port());
    q.enqueue(new KeyedOrder("a", 1), nullptr);
    q.enqueue(new KeyedOrder("", 2), nullptr);
    q.enqueue(new KeyedOrder("b", 3), nullptr);
    ASSERT_TRUE(waitUntil([] { return noted("arrive 1"); }, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(noted("arrive 2"));
    EXPECT_FALSE(noted("arrive 3"));
    peer.release(1);
    ASSERT_TRUE(waitUntil([] { return noted("arrive 2"); }, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(noted("arrive 3"));
    peer.release(2);
    peer.release(3);
    ASSERT_TRUE(q.waitIdle(20000));
    EXPECT_LT(position("answer 1"), position("arrive 2"));
    EXPECT_LT(position("answer 2"), position("arrive 3"));
}

// A failed attempt is tried again on its lane after the retry delay; its key's next order waits
// for it, the other keys do not.
TEST_F(MachineQueueTest, AFailedOrderRetriesOnItsLaneWhileOtherKeysGoOn) {
    LanePeer peer;
    peer.refuse_once = {1};
    peer.release(1);
    peer.release(2);
    peer.release(3);
    MachineQueue q(MachineQueue::SCHEDD_STREAM, nullptr);
    q.setDestination("127.0.0.1", peer.port());
    q.setRetryDelay(500);
    q.enqueue(new KeyedOrder("a", 1), nullptr);
    q.enqueue(new KeyedOrder("a", 2), nullptr);
    q.enqueue(new KeyedOrder("b", 3), nullptr);
    ASSERT_TRUE(q.waitIdle(20000));
    ASSERT_GE(position("arrive 1", 2), 0);
    EXPECT_LT(position("answer 3"), position("arrive 1", 2));
    EXPECT_LT(position("answer 1"), position("arrive 2"));
    EXPECT_EQ(position("arrive 2", 2), -1);
}

namespace {

// A local transaction that notes its queue, its number and its thread, and counts how many run
// at once, in all and in its queue; one with a gate waits for it to open.
struct LocalRuns {
    std::mutex m;
    std::vector<std::vector<int>> order;  // by queue: the numbers in the order they ran
    std::vector<int> inside;              // by queue: how many run now
    std::vector<std::thread::id> threads;
    int running = 0, most = 0, overlaps = 0;
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    explicit LocalRuns(int queues) : order(queues), inside(queues) {}
};

class LocalStep : public OutboundTransAction {
public:
    LocalStep(LocalRuns& runs, int queue, int n, bool gated = false)
        : OutboundTransAction(20, GN_STREAM_SOCKET), runs_(runs), queue_(queue), n_(n), gated_(gated) {}
    ~LocalStep() override { note("deleted"); }
    // Without the process-wide control, so that transactions of different queues may overlap.
    void set_thread_control() override { Thread::loseControl(); }
    void do_command() override {
        {
            std::lock_guard<std::mutex> g(runs_.m);
            runs_.overlaps += runs_.inside[queue_]++ > 0;
            runs_.most = std::max(runs_.most, ++runs_.running);
            runs_.order[queue_].push_back(n_);
            if (std::find(runs_.threads.begin(), runs_.threads.end(), std::this_thread::get_id()) ==
                runs_.threads.end())
                runs_.threads.push_back(std::this_thread::get_id());
        }
        if (gated_) runs_.opened.wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::lock_guard<std::mutex> g(runs_.m);
        --runs_.inside[queue_];
        --runs_.running;
    }

private:
    LocalRuns& runs_;
    int queue_, n_;
    bool gated_;
};

}  // namespace

// Many local queues run on the few workers they share, several at once, each queue's
// transactions one at a time in their order.
TEST_F(MachineQueueTest, LocalQueuesShareAFewWorkersAndEachKeepsItsOrder) {
    constexpr int kQueues = 40, kEach = 6;
    LocalRuns runs(kQueues);
    std::vector<std::unique_ptr<MachineQueue>> queues;
    for (int i = 0; i < kQueues; i++) queues.push_back(std::make_unique<MachineQueue>(MachineQueue::LOCAL, nullptr));
    for (int n = 0; n < kEach; n++)
        for (int i = 0; i < kQueues; i++) ASSERT_EQ(queues[i]->enqueue(new LocalStep(runs, i, n), nullptr), 1);
    for (auto& q : queues) ASSERT_TRUE(q->waitIdle(20000));
    std::lock_guard<std::mutex> g(runs.m);
    for (int i = 0; i < kQueues; i++) EXPECT_EQ(runs.order[i], std::vector<int>({0, 1, 2, 3, 4, 5})) << i;
    EXPECT_EQ(runs.overlaps, 0);
    EXPECT_LE(static_cast<int>(runs.threads.size()), MachineQueue::kLocalWorkers);
    EXPECT_GT(runs.most, 1);  // the queues do not wait for each other
}

// Deleting a local queue drops what waits in it and returns once the transaction under way
// has ended.
TEST_F(MachineQueueTest, DeletingALocalQueueWaitsForItsTurnUnderWay) {
    LocalRuns runs(1);
    auto* q = new MachineQueue(MachineQueue::LOCAL, nullptr);
    q->enqueue(new LocalStep(runs, 0, 0, true), nullptr);
    q->enqueue(new LocalStep(runs, 0, 1), nullptr);
    ASSERT_TRUE(waitUntil(
        [&] {
            std::lock_guard<std::mutex> g(runs.m);
            return runs.running == 1;
        },
        20000));
    auto deleted = std::async(std::launch::async, [q] { delete q; });
    EXPECT_EQ(deleted.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    runs.gate.set_value();
    EXPECT_EQ(deleted.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    std::lock_guard<std::mutex> g(runs.m);
    EXPECT_EQ(runs.order[0], std::vector<int>({0}));  // the second was dropped
    const std::vector<std::string> seen = events();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "deleted"), 2);
}
