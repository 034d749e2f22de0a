#ifndef GANTREL_CM_JOBBINDOUTBOUNDTRANSACTION_H
#define GANTREL_CM_JOBBINDOUTBOUNDTRANSACTION_H

// JobBindOutboundTransaction (126): a step's binding, for the job-queue daemon that holds the
// step. Body: the step identifier and its reservation_id (strings; the id empty after an
// unbinding) and its binding method (int), copied when the order is built; end of record;
// answer: one integer. Holds no reference on the step and takes no lock.

#include "cm/reservation/ReservationUpdateTransaction.h"
#include "util/string.h"

class cmStep;

class JobBindOutboundTransaction : public ReservationUpdateTransaction {
public:
    explicit JobBindOutboundTransaction(cmStep* step);
    void do_command() override;

    string step_id;
    string reservation_id;
    int binding_method;
};

// Queues the step's binding as it is now on the stream queue of the step's job-queue daemon.
// The caller holds the step's lock or "Update Queues".
void sendJobBindInfo(cmStep* step);

#endif
