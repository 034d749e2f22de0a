#ifndef GANTREL_CM_CMRESERVATION_H
#define GANTREL_CM_CMRESERVATION_H

// cmReservation: the central manager's advance reservation, a reference-counted element of the
// reservation trees. Its trees, timers and requests are filled by the reservation work.

#include "job/Reservation.h"
#include "util/SimpleVector.h"
#include "util/string.h"

class cmReservation : public Reservation {
public:
    cmReservation() = default;

    // The names of the reserved machines. Filled by the reservation work.
    SimpleVector<string> reserved_nodes{0, 5};
};

// Compare function of "global_reservation_path": a stored reservation against a key string, the
// sign of strcmpx of the reservation's id and the key's text.
int reservation_id_compare(void* stored, void* key);

// The orders of the reservation trees and queues: reservations by start and by end time, and
// the machines in the order in which reservations take them. Until the reservation model brings
// the times, the reservations keep the identifier order and the machines the machine-priority
// order. Filled by the reservation work.
int reservation_start_time_compare(void* a, void* b);
int reservation_end_time_compare(void* a, void* b);
int RESmachine_prio_compare(void* a, void* b);

// Writes every reservation to the file at `path`, made afresh (cm/DumpFile.h), while the dump
// category (0x400000) is on; otherwise does nothing. The lines of the reservations are filled by
// the reservation work.
void print_cmReservation(char* path);

#endif
