#ifndef GANTREL_TESTS_SCHEDDSCRIPT_H
#define GANTREL_TESTS_SCHEDDSCRIPT_H

// A job-queue daemon played by the test for a machine's job-queue stream queue (or, answering
// as below, any daemon a machine queue sends its orders to): a Unix socket in a temporary
// directory that the queue is pointed at, and a thread that accepts the queue's connections one
// after the other until the object goes. For each it records the command and
// the words of its body (the rest of the connection's first record) and answers as the script
// for that command says. Without a script it answers as a daemon does:
//   25, 181       no jobs: the end element (an integer element -1), end of record;
//   131           at a version above 132 (setVersion) no reservations: the end element, end
//                 of record, then the central manager's record is read and kept (reply); at
//                 132 or lower the integer 1;
//   any other     the integer 1, end of record.
// A script writes its answer on the encoding stream, the record end included; it may write
// nothing, and the connection is then closed unanswered.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/Element.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/ScriptedPeer.h"
#include "support/TempDir.h"
#include "trans/MachineQueue.h"
#include "trans/PeerIdentity.h"

class ScheddScript {
public:
    struct Order {
        int command = 0;
        std::vector<uint32_t> body;
        std::vector<uint32_t> reply;  // 131 above 132: the central manager's second record
    };
    using Script = std::function<void(GnStream&, const Order&)>;

    explicit ScheddScript(MachineQueue* queue) : queue_(queue) {
        path_ = dir_.file("schedd");
        string e;
        listener_ = GnSocket::listenUnix(path_.c_str(), 8, &e);
        queue->setDestination("localhost", 0, path_.c_str());
        thread_ = std::thread([this] { serve(); });
    }
    ~ScheddScript() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        delete listener_;
    }
    ScheddScript(const ScheddScript&) = delete;
    ScheddScript& operator=(const ScheddScript&) = delete;

    void script(int command, Script s) {
        std::lock_guard<std::mutex> g(m_);
        scripts_[command] = std::move(s);
    }
    void setVersion(int v) { version_ = v; }

    // Orders that close the connection unanswered, and the end element with no jobs before it.
    static void none(GnStream&, const Order&) {}
    static void noJobs(GnStream& s, const Order&) {
        ElementInt end(-1);
        s.encode();
        if (end.route(s)) s.endofrecord(TRUE);
    }
    static void integer(GnStream& s, int value) {
        s.encode();
        if (s.route(value)) s.endofrecord(TRUE);
    }

    std::vector<Order> orders() {
        std::lock_guard<std::mutex> g(m_);
        return orders_;
    }
    std::vector<int> commands() {
        std::vector<int> out;
        for (const Order& o : orders()) out.push_back(o.command);
        return out;
    }
    size_t count(int command) {
        size_t n = 0;
        for (const Order& o : orders()) n += o.command == command;
        return n;
    }
    // Waits up to ms until `n` orders of that command arrived.
    bool waitFor(int command, size_t n, int ms = 20000) {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] {
            size_t k = 0;
            for (const Order& o : orders_) k += o.command == command;
            return k >= n;
        });
    }
    // The orders once `expected` of them came (waited for up to 20 s) and the queue has
    // nothing left.
    std::vector<Order> ordersWhenIdle(size_t expected = 0) {
        {
            std::unique_lock<std::mutex> g(m_);
            cv_.wait_for(g, std::chrono::milliseconds(20000), [&] { return orders_.size() >= expected; });
        }
        queue_->waitIdle(20000);
        return orders();
    }
    std::vector<int> commandsWhenIdle(size_t expected = 0) {
        std::vector<int> out;
        for (const Order& o : ordersWhenIdle(expected)) out.push_back(o.command);
        return out;
    }

private:
    void serve() {
        while (!stop_ && listener_) {
            if (listener_->waitReadable(50) != 1) continue;
            GnSocket* sock = listener_->accept();
            if (!sock) return;
            GnStream in(sock, 10000);
            string why;
            if (!PeerIdentity::readHeader(in, true, "schedd", why)) continue;
            Order o;
            o.command = in.commandId();
            o.body = ScriptedPeer::readWords(in, 4096);
            Script s;
            {
                std::lock_guard<std::mutex> g(m_);
                auto it = scripts_.find(o.command);
                if (it != scripts_.end()) s = it->second;
            }
            // Recorded before it is answered: the central manager may be done once it has the
            // answer.
            size_t at;
            {
                std::lock_guard<std::mutex> g(m_);
                at = orders_.size();
                orders_.push_back(o);
                cv_.notify_all();
            }
            if (s) {
                s(in, o);
            } else if (o.command == 25 || o.command == 181) {
                noJobs(in, o);
            } else if (o.command == 131 && version_ > 132) {
                noJobs(in, o);
                in.decode();
                std::vector<uint32_t> reply;
                if (in.skiprecord()) reply = ScriptedPeer::readWords(in, 4096);
                std::lock_guard<std::mutex> g(m_);
                orders_[at].reply = reply;
            } else {
                integer(in, 1);
            }
        }
    }

    MachineQueue* queue_;
    TempDir dir_;
    std::string path_;
    GnSocket* listener_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<int> version_{0};
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    std::map<int, Script> scripts_;
    std::vector<Order> orders_;
};

#endif
