#ifndef GANTREL_CM_CMRESERVATION_H
#define GANTREL_CM_CMRESERVATION_H

// cmReservation: the central manager's advance reservation, a reference-counted element of the
// reservation trees. Its trees, timers and requests are filled by the reservation work.

#include "job/Reservation.h"

class cmReservation : public Reservation {
public:
    cmReservation() = default;
};

// Compare function of "global_reservation_path": a stored reservation against a key string, the
// sign of strcmpx of the reservation's id and the key's text.
int reservation_id_compare(void* stored, void* key);

#endif
