#include "cm/protocol/CollectorCmd.h"

#include "cm/protocol/NegotiatorCmd.h"
#include "cm/core/cm.h"
#include "cm/model/cmMachine.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "stream/GnStream.h"

namespace {
// The job-queue daemon reset that a main cluster relays.
constexpr int REMOTE_SCHEDD_RESET = 180;
}  // namespace

void InboundColTransAction::log_trans_start() {
    static const char fn[] = "virtual void InboundColTransAction::log_trans_start()";
    TransAction::log_trans_start();
    cmMachine* m = dynamic_cast<cmMachine*>(machine);
    if (!m) GN_EXCEPT("InboundColTransAction created with gnmachine NULL.");
    if (stream->commandId() == REMOTE_SCHEDD_RESET) {
        noteRelayFromMainCluster(fn);
        return;
    }
    m->writeLockMachine(fn);
    m->cm_flags |= cmMachine::SCHEDD_HEARD_FROM;
    m->releaseMachine(fn);
}

void lockUpdateQueues(const char* where) {
    dprintfx(D_LOCK, " LOCK: Update Queues lock requested for %s\n", where);
    cm::thecm->update_queues_lock.p();
    dprintfx(D_LOCK, " LOCK: Update Queues lock was acquired for %s\n", where);
}

void releaseUpdateQueues(const char* where) {
    cm::thecm->update_queues_lock.v();
    dprintfx(D_LOCK, " LOCK: Queues lock was released for %s\n", where);
}

void lockGnMachine(cmMachine* m, const char* where) {
    dprintfx(D_LOCK, " LOCK: Requested lock for gnmachine for machine %s in %s\n", m->name().c_str(), where);
    m->contextSemaphore().p();
    dprintfx(D_LOCK, " LOCK: Acquired lock for gnmachine for machine %s in %s\n", m->name().c_str(), where);
}

void releaseGnMachine(cmMachine* m, const char* where) {
    m->contextSemaphore().v();
    dprintfx(D_LOCK, " LOCK: Released lock for gnmachine for machine %s in %s\n\n", m->name().c_str(), where);
}
