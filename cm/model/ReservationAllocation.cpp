#include "cm/model/ReservationAllocation.h"

#include <climits>

#include "cm/model/cmReservation.h"

time_t ReservationAllocation::expectedEndTime() {
    if (!reservation) return startTime;
    // Start and duration are 32-bit values on the wire; an end past the largest one is open.
    const long long end = static_cast<long long>(startTime) + reservation->duration;
    return end > INT_MAX ? static_cast<time_t>(INT_MAX) : static_cast<time_t>(end);
}
