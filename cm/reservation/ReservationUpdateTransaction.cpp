#include "cm/reservation/ReservationUpdateTransaction.h"

#include "cm/model/cmMachine.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "trans/Machine.h"
#include "trans/MachineQueue.h"

int resendWhileScheddUp(OutboundTransAction& t, const char* fn) {
    cmMachine* m = dynamic_cast<cmMachine*>(t.machine());
    const char* host = m ? m->name().c_str() : (t.queue() ? t.queue()->host().c_str() : "");
    if (!m) return 0;
    m->contextSemaphore().pr();
    const bool up = (m->cm_flags & cmMachine::SCHEDD_UP) != 0;
    m->contextSemaphore().v();
    if (!up)
        dprintfx(D_ALWAYS,
                 "RES: %s: Schedd on %s is down. The update is dropped: the Schedd's reset synchronizes its "
                 "reservations.\n",
                 fn, host);
    return up ? 1 : 0;
}

ReservationUpdateTransaction::ReservationUpdateTransaction(int command)
    : OutboundTransAction(command, GN_STREAM_SOCKET) {
    setUpperRoute(3);
    setLowerRoute(2);
}

int ReservationUpdateTransaction::reInit(int) {
    return resendWhileScheddUp(*this, "virtual int ReservationUpdateTransaction::reInit(int)");
}

ReservationUpdateTransaction::Ending ReservationUpdateTransaction::endAndReadAck(int& ack) {
    ack = -1;
    status = stream->endofrecord(TRUE);
    if (!status) return EOR_FAILED;
    stream->decode();
    status = stream->skiprecord() && stream->route(ack) && stream->skiprecord();
    return status ? ACKNOWLEDGED : ACK_FAILED;
}

void queueReservationUpdate(OutboundTransAction* t, const char* host) {
    Machine* found = Machine::get_machine(host);
    cmMachine* m = dynamic_cast<cmMachine*>(found);
    if (m) {
        m->queueToSchedd(t);
    } else {
        dprintfx(D_ALWAYS, "RES: No job-queue daemon machine %s for transaction %d.\n", host, t->command());
        t->get_ref(nullptr);
        t->rel_ref(nullptr);
    }
    if (found) found->rel_ref(nullptr);
}
