#ifndef GANTREL_CM_RESERVATION_RESERVATIONSCHEDULER_H
#define GANTREL_CM_RESERVATION_RESERVATIONSCHEDULER_H

#include "config/GnCluster.h"

// The type of the scheduler the process made at start; reservations exist only under the
// backfill scheduler. The configuration's SCHEDULER_TYPE may have been changed since, but the
// scheduler object is never replaced, so the object decides (ReservationBinding.cpp).
Sched_Type runningSchedulerType();

#endif
