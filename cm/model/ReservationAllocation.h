#ifndef GANTREL_CM_RESERVATIONALLOCATION_H
#define GANTREL_CM_RESERVATIONALLOCATION_H

// A reservation occurrence held on the backfill timeline: the resources of its reservation from
// the occurrence's start on. It names its reservation without a reference. Its machines and its
// torus partition are filled by the backfill work.

#include "cm/model/ResourceAllocation.h"

class cmReservation;

class ReservationAllocation : public ResourceAllocation {
public:
    // The start plus the reservation's duration; INT_MAX when the sum overflows.
    time_t expectedEndTime() override;
    // Made by the resource-updating containers' work; none yet.
    ResourceUpdatingContainer* createResourceUpdatingContainer() override { return nullptr; }

    cmReservation* reservation = nullptr;
};

#endif
