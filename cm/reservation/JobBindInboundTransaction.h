#ifndef GANTREL_CM_RESERVATION_JOBBINDINBOUNDTRANSACTION_H
#define GANTREL_CM_RESERVATION_JOBBINDINBOUNDTRANSACTION_H

// JobBind (126): a user binds job steps to a reservation, or unbinds them from the reservation
// they are bound to or ask for. The request (a GnBindParms: job list, step list, reservation
// id with an optional occurrence suffix, unbind flag, binding method) is checked as a whole and
// answered with one integer (0, or a negative code of job/Reservation.h) before any step is
// looked at; the listed steps are then collected, widened to whole co-scheduled sets and whole
// recurring jobs, and each accepted one is dequeued, bound or unbound, enqueued again and
// reported to its job-queue daemon (126 outbound). A refused step is only logged.
//
// Request-level checks of a bind, in order: the scheduler made at start is the backfill one
// (-14, before the body is read); the body decodes and passes the user-command preparation
// (-5); the id is not empty, names a known reservation, an occurrence not passed, an occurrence
// only of a recurring one (-17); the reservation is not CANCEL or COMPLETE (-21); a requester
// who is no administrator is the owner or a listed user, or the reservation lists groups (-19;
// the group of each step is then tested per step).
//
// Runs under the process-wide control; "Update Queues" (write) over the processing of the list,
// each step's write lock in process_step. The destructor taps the negotiator thread.

#include "cm/service/UserCmd.h"
#include "util/string.h"

class cmReservation;

class JobBindInboundTransaction : public UserCommand {
public:
    JobBindInboundTransaction(GnStream& s, Machine* m) : UserCommand(s, m) {}
    ~JobBindInboundTransaction() override;

    void do_command() override;
    int check_step(cmStep* step) override;
    void process_step(cmStep* step) override;

private:
    // The request-level checks of a bind; 0 or the refusal's code.
    int checkBind();

    int unbind = 0;
    string reservation_id;
    string requestor;
    int isGNadmin = 0;
    string securityId;
    cmReservation* reservation = nullptr;  // one reference
    int binding_method = 0;
};

#endif
