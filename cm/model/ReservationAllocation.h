#ifndef GANTREL_CM_RESERVATIONALLOCATION_H
#define GANTREL_CM_RESERVATIONALLOCATION_H

// A reservation occurrence held on the backfill timeline: the resources of its reservation from
// the moment the occurrence's setup begins to its end. It holds one reference on its
// reservation, on the reservation's torus partition when there is one, and on each machine of
// its machine list (the machines the occurrence form of the preemption tracker charges).

#include "cm/model/ResourceAllocation.h"
#include "util/SimpleVector.h"

class MhPartition;
class cmMachine;
class cmReservation;

class ReservationAllocation : public ResourceAllocation {
public:
    ReservationAllocation() = default;
    // An occurrence of r (which may be null): a reference on r and on its torus partition.
    explicit ReservationAllocation(cmReservation* r);
    // Gives back the references on the reservation, the partition and each machine, in that
    // order.
    ~ReservationAllocation() override;
    ReservationAllocation(const ReservationAllocation&) = delete;
    ReservationAllocation& operator=(const ReservationAllocation&) = delete;

    // The stored start less the reservation's setup lead: the occurrence holds its machines
    // from the moment its setup begins.
    time_t getStartTime() override;
    // The stored start plus the reservation's duration (the lead is not taken off); 2147483647
    // when the sum would pass it.
    time_t expectedEndTime() override;
    // A reservation container for the occurrence, ending at expectedEndTime() now, that leaves
    // the allocation to its owner.
    ResourceUpdatingContainer* createResourceUpdatingContainer() override;

    // Appends a machine to the occurrence's list, with a reference.
    void addMachine(cmMachine* m);
    // Appends every reserved machine of r ("resnodespath", in its order, read under the path's
    // lock), each with a reference.
    void addReservedMachines(cmReservation* r);

    // Set when the occurrence carries a machine list of its own (the alternate resources of a
    // recurring reservation); the clearing of the reservation timeline keeps such allocations.
    bool ownMachines = false;
    SimpleVector<cmMachine*> machines{0, 5};
    MhPartition* partition = nullptr;
    cmReservation* reservation = nullptr;
};

#endif
