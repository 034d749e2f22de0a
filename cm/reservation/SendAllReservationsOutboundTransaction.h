#ifndef GANTREL_CM_SENDALLRESERVATIONSOUTBOUNDTRANSACTION_H
#define GANTREL_CM_SENDALLRESERVATIONSOUTBOUNDTRANSACTION_H

// SendAllReservationsOutboundTransaction: asks a restarted job-queue daemon for its
// reservations (command 131). Queued on the daemon machine's job-queue stream queue by its
// reset; runs under the process-wide control. What it exchanges depends on the version the
// daemon last announced:
//   above 132: the record ends with the command alone; the daemon answers with its
//              reservations up to an integer element and the end of its record; the central
//              manager answers with the reservations the daemon has to update, the integer
//              element -1 and the end of the record (syncReservations);
//   132 or lower: the record ends with the command alone and the daemon answers one integer
//              (such a daemon sends its reservations itself later).
// A failed attempt is sent again while the daemon is marked up (resendWhileScheddUp); a daemon
// marked down is asked again by its next reset.

#include <vector>

#include "trans/OutboundTransAction.h"
#include "util/string.h"

class GnStream;
class Reservation;
class cmMachine;

class SendAllReservationsOutboundTransaction : public OutboundTransAction {
public:
    explicit SendAllReservationsOutboundTransaction(cmMachine* machine)
        : OutboundTransAction(131, GN_STREAM_SOCKET), schedd_machine(machine) {}

    void do_command() override;
    int reInit(int) override;

    cmMachine* schedd_machine;  // not counted: the machine outlives its queues
};

// The reservation exchange with a job-queue daemon, on a stream positioned at the start of the
// daemon's part: reads the daemon's elements up to the end marker and the end of its
// record, merges them (process_reservations), and writes the reservations the daemon has to
// update and the integer element -1 (the caller ends the record). 1 when the whole exchange
// succeeded, 0 otherwise (the failure line of the stage logged). An element of another type or
// a record that does not read to its end releases what was received and merges nothing.
int syncReservations(GnStream& stream, const string& host);

// The merge of the reservations received from the job-queue daemon on `host` (the list holds
// one reference on each, given back here) with the central manager's, under "Update Queues".
// Only reservations whose schedd_host is that daemon are taken; a known one is answered with
// the central manager's copy when that is newer; a new one that is over or loses a conflict is
// refused (removal order; the removal mail after a conflict); any other is adopted and admitted,
// and the existing reservations it beat are cancelled, mailed and their daemons told. The
// mails (removals, mode resets) and the dispatch request of the removals are made once the lock
// is given up, before this returns. On return the list is the reply: one reference on each
// reservation to send back, in order.
void process_reservations(std::vector<Reservation*>& list, const string& host);

#endif
