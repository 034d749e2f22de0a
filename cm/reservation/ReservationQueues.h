#ifndef GANTREL_CM_RESERVATIONQUEUES_H
#define GANTREL_CM_RESERVATIONQUEUES_H

// The four time-delay queues of reservations: set-up and start in start-time order, end and
// removal in end-time order. They stay idle until reservations are queued. Their time stamps
// and processing are filled by the reservation work.

#include "model/TimeDelayQueue.h"

// Filled by the reservation work.
class ReservationSetupQueue : public TimeDelayQueue {
public:
    ReservationSetupQueue();
    ~ReservationSetupQueue() override;
};

// Filled by the reservation work.
class ReservationStartQueue : public TimeDelayQueue {
public:
    ReservationStartQueue();
    ~ReservationStartQueue() override;
};

// Filled by the reservation work.
class ReservationEndQueue : public TimeDelayQueue {
public:
    ReservationEndQueue();
    ~ReservationEndQueue() override;
};

// Filled by the reservation work.
class ReservationRemoveQueue : public TimeDelayQueue {
public:
    ReservationRemoveQueue();
    ~ReservationRemoveQueue() override;
};

#endif
