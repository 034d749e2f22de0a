#ifndef GANTREL_CM_CMRESERVATION_H
#define GANTREL_CM_CMRESERVATION_H

// cmReservation: the central manager's advance reservation, a reference-counted element of the
// reservation trees. Its trees, timers and requests are filled by the reservation work.

#include "job/Reservation.h"
#include "util/SimpleVector.h"
#include "util/string.h"

class cmMachine;

class cmReservation : public Reservation {
public:
    cmReservation() = default;

    // The names of the reserved machines. Filled by the reservation work.
    SimpleVector<string> reserved_nodes{0, 5};
    // Links a machine to the reservation: its name in reserved_nodes when absent and the
    // reservation in the machine's reservation tree; the machine index, the bit map and the
    // reservation's lock are to come. Filled by the reservation work.
    void addMachine(cmMachine* m);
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

class cmStep;

// A step's place in the queue of the reservation it names (a reservation or requested
// reservation identifier, binding state not 8), or in "orphanpath" when that reservation does
// not exist or is not of the step's torus kind; the removal takes it out again and clears the
// step's messages. Called by the step queues for every step they enter and leave. Filled by
// the reservation work.
void enqueue_step_reservation(cmStep* step);
void dequeue_step_reservation(cmStep* step);

// Writes every reservation to the file at `path`, made afresh (cm/model/DumpFile.h), while the dump
// category (0x400000) is on; otherwise does nothing. The lines of the reservations are filled by
// the reservation work.
void print_cmReservation(char* path);

#endif
