/*
 * Pairs each pointer that a reservation occurrence stores with a reference, and works out the span
 * of time the occurrence covers. The setup lead moves the start back but leaves the end alone, so
 * the span is the lead plus the duration.
 */
#include "cm/model/ReservationAllocation.h"

#include <climits>

#include "cm/model/cmMachine.h"
#include "cm/model/cmReservation.h"
#include "thread/Semaphore.h"
#include "torus/MhPartition.h"

// createResourceUpdatingContainer is defined with the containers (cm/preempt).

ReservationAllocation::ReservationAllocation(cmReservation* r) : reservation(r) {
    if (!reservation) return;
    reservation->get_ref(nullptr);
    // The cast gives null for a partition of another type; no reference is then taken, and the
    // destructor's null test matches that.
    partition = dynamic_cast<MhPartition*>(reservation->mh_partition);
    if (partition) partition->get_ref(nullptr);
}

ReservationAllocation::~ReservationAllocation() {
    if (reservation) reservation->rel_ref(nullptr);
    if (partition) partition->rel_ref(nullptr);
    for (int i = 0; i < machines.size(); i++) machines[i]->rel_ref(nullptr);
}

void ReservationAllocation::addMachine(cmMachine* m) {
    if (!m) return;
    m->get_ref(nullptr);
    machines.insert(m);
}

void ReservationAllocation::addReservedMachines(cmReservation* r) {
    if (!r) return;
    SimpleVector<BT_Path::PList> own(0, 5);
    SemaphoreHold hold(r->resnodespath.lock, false);
    for (void* e = r->resnodespath.path.locate_first(own); e; e = r->resnodespath.path.locate_next(own))
        addMachine(static_cast<cmMachine*>(e));
}

time_t ReservationAllocation::getStartTime() {
    return reservation ? startTime - reservation->lead_time : startTime;
}

time_t ReservationAllocation::expectedEndTime() {
    if (!reservation) return startTime;
    // Start and duration are 32-bit values on the wire; an end past the largest one is open.
    const long long end = static_cast<long long>(startTime) + reservation->duration;
    // A start of 2147480000 with a duration of 7200 sums to 2147487200, so 2147483647 is returned.
    return end > INT_MAX ? static_cast<time_t>(INT_MAX) : static_cast<time_t>(end);
}
