#ifndef GANTREL_CM_CMRESERVATION_H
#define GANTREL_CM_CMRESERVATION_H

// cmReservation: the central manager's advance reservation, a reference-counted element of the
// reservation trees. Its trees, timers and requests are filled by the reservation work. The
// orders of the reservation indexes and queues are the library's (job/Reservation.h).

#include "cm/model/Queues.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "job/Reservation.h"
#include "util/BitVector.h"
#include "util/BTreeManager.h"
#include "util/string.h"

// The key order of a reservation's machine index: by machine index, the highest first (1 when
// a has the lower index, -1 when the higher, 0 when equal).
inline int machine_index_compare(void* a, void* b) {
    const int i = static_cast<cmMachine*>(a)->machineIndex();
    const int j = static_cast<cmMachine*>(b)->machineIndex();
    return i < j ? 1 : i > j ? -1 : 0;
}

class cmReservation : public Reservation {
public:
    cmReservation() = default;

    // "resnodespath": the reserved machines that the central manager knows, by machine index;
    // the index holds one reference on each, which its owners give back before the reservation
    // goes.
    BTreeManager<cmMachine, cmMachine> resnodespath{machine_index_compare};
    // "reswaitpath": the steps bound to the reservation that wait to run, best system
    // priority first (lock "reswaitpath.lock"); one reference on each, given back by the
    // binding's dequeue before the reservation goes.
    BTreeManager<cmStep, cmStep> reswaitpath{step_prio_compare};
    // The reserved machines by machine number; its torus partition is the record's
    // mh_partition.
    BitVector reservation_bitmap;
    // Whether the backfill scheduler takes the reservation's current occurrence into its
    // timeline when it collects the reservations in progress.
    bool include_first_occurrence = true;

    // Links a machine to the reservation: its name in reserved_nodes when absent and the
    // reservation in the machine's reservation tree; the machine index, the bit map and the
    // reservation's lock are to come. Filled by the reservation work.
    void addMachine(cmMachine* m);
};

// The order in which reservations take machines: until the reservation work brings it, the
// machine-priority order.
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
