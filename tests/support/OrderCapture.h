#ifndef GANTREL_TESTS_ORDERCAPTURE_H
#define GANTREL_TESTS_ORDERCAPTURE_H

// Stands in for a daemon that a machine queue sends orders to: a Unix socket in a temporary
// directory that the queue is pointed at (setDestination), and a thread that accepts the
// queue's connections one after the other and records, for each, the command and the words of
// its body (what followed the command word in the connection's first record). Each is
// answered with the integer 1, the acknowledgement of the orders that wait for one. orders() waits until the queue is idle and the expected connections came (or none
// came for 20 s) and returns what arrived.

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/ScriptedPeer.h"
#include "support/TempDir.h"
#include "trans/MachineQueue.h"
#include "trans/PeerIdentity.h"

class OrderCapture {
public:
    struct Order {
        int command = 0;
        std::vector<uint32_t> body;
    };

    // Points `queue` at the capture; `expected` connections are accepted.
    OrderCapture(MachineQueue* queue, int expected) : queue_(queue) {
        path_ = dir_.file("daemon");
        string e;
        listener_ = GnSocket::listenUnix(path_.c_str(), 8, &e);
        queue->setDestination("localhost", 0, path_.c_str());
        thread_ = std::thread([this, expected] {
            for (int i = 0; i < expected && listener_; i++) {
                // An order that never comes ends the wait: the test sees it missing.
                if (listener_->waitReadable(20000) != 1) return;
                GnSocket* s = listener_->accept();
                if (!s) return;
                GnStream in(s, 10000);
                string why;
                if (!PeerIdentity::readHeader(in, true, "daemon", why)) continue;
                Order o;
                o.command = in.commandId();
                o.body = ScriptedPeer::readWords(in, 4096);
                {
                    std::lock_guard<std::mutex> g(m_);
                    orders_.push_back(o);
                }
                // The acknowledgement of the orders that read one; the others close unread.
                int one = 1;
                in.encode();
                if (in.route(one)) in.endofrecord(TRUE);
            }
        });
    }
    ~OrderCapture() {
        if (thread_.joinable()) thread_.join();
        delete listener_;
    }
    OrderCapture(const OrderCapture&) = delete;
    OrderCapture& operator=(const OrderCapture&) = delete;

    // What arrived, once the queue has nothing left and the expected connections came.
    std::vector<Order> orders() {
        queue_->waitIdle(20000);
        if (thread_.joinable()) thread_.join();
        std::lock_guard<std::mutex> g(m_);
        return orders_;
    }
    std::vector<int> commands() {
        std::vector<int> out;
        for (const Order& o : orders()) out.push_back(o.command);
        return out;
    }

private:
    MachineQueue* queue_;
    TempDir dir_;
    std::string path_;
    GnSocket* listener_ = nullptr;
    std::thread thread_;
    std::mutex m_;
    std::vector<Order> orders_;
};

#endif
