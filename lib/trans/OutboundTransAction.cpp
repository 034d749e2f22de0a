/*
 * Ties an outgoing order to the machine queue that holds it. enqueued and dequeued set and clear
 * one atomic queue pointer, and the peer machine, its version, requeueing, purging and connection
 * keeping all go through it, so off a queue they fall back to a default or do nothing.
 */
#include "trans/OutboundTransAction.h"

#include "thread/Thread.h"
#include "trans/KeptCommands.h"
#include "trans/Machine.h"
#include "trans/MachineQueue.h"

OutboundTransAction::OutboundTransAction(int command, SocketType type) : _command(command), _socket_type(type) {}

OutboundTransAction::~OutboundTransAction() = default;

int OutboundTransAction::remoteVersion() {
    Machine* m = machine();
    return m ? m->getLastKnownVersion() : TransAction::remoteVersion();
}

RouteFlag_t OutboundTransAction::routeFlag() {
    // Command 0x12 with lower route 3 and upper route 1 gives 0x13000012; the masks keep an
    // oversized value out of its neighbour's bits.
    return (static_cast<uint32_t>(_command) & 0xFFFFFFu) | (static_cast<uint32_t>(_lower_route & 0xF) << 24) |
           (static_cast<uint32_t>(_upper_route & 0xF) << 28);
}

void OutboundTransAction::executeCommand() {
    while (!reExecute()) {
    }
    Thread::loseControl();
}

void OutboundTransAction::enqueued(MachineQueue* q) { _queue = q; }

void OutboundTransAction::dequeued() { _queue = nullptr; }

int OutboundTransAction::requeue() {
    // Loaded once, so a dequeued on another thread cannot turn the pointer null between test and
    // use.
    MachineQueue* q = _queue;
    return q ? q->enqueue(this, q->machine()) : 0;
}

void OutboundTransAction::purge() {
    if (MachineQueue* q = _queue.load()) q->remove(this);
}

bool OutboundTransAction::keepsConnection() const {
    MachineQueue* q = _queue.load();
    return q && keptCommand(q->kind(), _command);
}

int OutboundTransAction::reInit(int) { return _reinit_rc; }

Machine* OutboundTransAction::machine() const {
    MachineQueue* q = _queue.load();
    return q ? q->machine() : nullptr;
}
