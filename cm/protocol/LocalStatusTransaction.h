#ifndef GANTREL_CM_LOCALSTATUSTRANSACTION_H
#define GANTREL_CM_LOCALSTATUSTRANSACTION_H

// The buffered status requests of the execution daemons, the region managers and the job-queue
// daemons (StartdInfo 20, SendAllAdapters 120, SendHeartbeatStatus 206, ScheddInfo 19): the
// listener thread reads the rest of the request as one counted byte block and queues a local
// transaction of the same command on the sending machine's local-processing queue, whose thread
// decodes the block later. No connection is made for it.
//
// LocalStatusTransaction: the base of those local transactions. It holds the sending machine
// (no reference: the machine outlives its queues) and owns the buffer: do_command frees its
// bytes once decoded, the destructor deletes the holder (and bytes never decoded). A local
// transaction runs once: its failures are logged where they happen and never tried again.
//
// A daemon's shutdown notice (ScheddShutdown 24, StartdShutdown 27) takes effect on the same
// queue, as a local transaction without a buffer: the reports received before the notice are
// applied before it, so that none of them takes the stopped daemon up again, and the listener
// thread waits for none of them.

#include "trans/OutboundTransAction.h"

class GnStream;
class cmMachine;
struct datum;

class LocalStatusTransaction : public OutboundTransAction {
public:
    LocalStatusTransaction(int command, cmMachine* machine, datum* buffer);
    ~LocalStatusTransaction() override;

    int reInit(int) override { return 0; }

    // Reads the rest of the request on `s` into a new buffer; null when it cannot be read.
    static datum* receiveBuffer(GnStream& s);

protected:
    // Frees the buffer's bytes through the stream's free mode; the holder stays.
    void freeBuffer(GnStream& s);

    cmMachine* status_machine;  // the sending machine
    datum* buffer;              // owned; null for a shutdown notice
};

#endif
