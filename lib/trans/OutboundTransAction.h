#ifndef GANTREL_TRANS_OUTBOUNDTRANSACTION_H
#define GANTREL_TRANS_OUTBOUNDTRANSACTION_H

// OutboundTransAction: an order sent to a peer. Its creator builds it with its command id and
// socket type, fills it and hands it to a machine queue, keeping no pointer to it. The queue's
// thread connects, writes the connection's first record up to the command word (the route
// flag), runs do_command on the connected stream and, after a failed attempt (status 0), asks
// reInit whether to try again: non-zero retries, 0 gives the transaction up.

#include <atomic>

#include "trans/TransAction.h"
#include "util/string.h"

class GnStream;
class MachineQueue;
class Machine;

enum SocketType { GN_STREAM_SOCKET = 1, GN_DGRAM_SOCKET = 2 };

class OutboundTransAction : public TransAction {
public:
    OutboundTransAction(int command, SocketType type);
    ~OutboundTransAction() override;

    int enableRoute(Element*) override { return 1; }
    // The last version the peer machine announced.
    int remoteVersion() override;
    // The command id in bits 0-23, the lower route field in 24-27, the upper in 28-31.
    RouteFlag_t routeFlag() override;

    // One attempt on the connected stream: executions until the handler wants no more, then
    // the process-wide control is given up.
    virtual void executeCommand();
    // The queue took the transaction; the base remembers the queue.
    virtual void enqueued(MachineQueue* q);
    // The transaction left its queue for good; the base forgets the queue.
    virtual void dequeued();
    // Puts the transaction back on its queue; 0 when it has none or the queue refuses it.
    virtual int requeue();
    // Called by the queue before each attempt.
    virtual void start() {}
    // Whether the connection may carry the queue's next transaction once this one has succeeded.
    // The default: while the transaction is on a queue, when its command id is one the daemon
    // that queue's kind sends to keeps its connection after (KeptCommands.h), the table its
    // receiver registers from; else a connection of its own.
    virtual bool keepsConnection() const;
    // Takes the transaction off its queue: no further attempt is made.
    virtual void purge();
    virtual void cancel() {}
    // After a failed attempt: 1 to try again, 0 to give up. The argument is the number of
    // failed attempts so far.
    virtual int reInit(int);

    int command() const { return _command; }
    SocketType socketType() const { return _socket_type; }
    MachineQueue* queue() const { return _queue.load(); }
    // The peer machine of the queue holding the transaction, or null.
    Machine* machine() const;
    void setUpperRoute(int v) { _upper_route = v & 0xF; }
    void setLowerRoute(int v) { _lower_route = v & 0xF; }
    // The transactions of one key keep their order on a queue that sends several at once
    // (MachineQueue); one with no key (the default) is sent alone, in order with all. Set
    // before the transaction is queued.
    const string& orderKey() const { return _order_key; }
    void setOrderKey(const string& key) { _order_key = key; }

    // The connected stream during an attempt, else null.
    GnStream* stream = nullptr;

protected:
    int _command;
    SocketType _socket_type;
    // Set by the queuing thread, cleared on the queue's thread, read by purge from any thread.
    std::atomic<MachineQueue*> _queue{nullptr};
    int _upper_route = 0;
    int _lower_route = 0;
    int _reinit_rc = 1;
    string _order_key;
};

#endif
