#ifndef GANTREL_CM_RESERVATION_RESERVATIONMACHINES_H
#define GANTREL_CM_RESERVATION_RESERVATIONMACHINES_H

// The machines a reservation will hold for one window [begin_time, end_time): the gathering that
// classifies every machine of "serverpath" for the window and fills the reservation machine
// index (RESserverpath, in RESmachine_prio_compare order), and the four selections over it.
//
// The make and change requests call these with "serverpath" held for reading, "Update Queues"
// and the preemption coordinator's lock held, after they have set the timeline's current range
// of virtual spaces to the window: the reserved-status amounts consulted are those of the range.
// Each machine evaluation takes that machine's lock; the index's shared search path is used
// without its lock (only these functions use it, under the callers' "Update Queues").
//
// Every selection returns a new vector (capacity 0, increment 5) that the caller owns and frees,
// or null; the machines in it carry no reference of the vector's.

#include "cm/model/cmMachine.h"
#include "util/SimpleVector.h"
#include "util/string.h"

class cmReservation;
class cmStep;

// The order of the reservation machine index; -1 places a first: the machines of the
// reservation being changed first, then the higher class, then the earlier latest_end_time,
// then the order of "serverpath".
int RESmachine_prio_compare(void* a, void* b);

// Empties the reservation machine index under its write lock, giving back the reference each
// insertion took.
void clearReservationMachines();

// Empties the index, classifies every machine of "serverpath" for the window and enters those
// whose class is at least `who_can_reserve`. The number of machines in the index after.
int gatherMachinesAvailableForReservation(int begin_time, int end_time, cmReservation* existing_res,
                                          RESPrio who_can_reserve);

// The first n machines of the index; null when it holds fewer. 0 gives an empty vector.
SimpleVector<cmMachine*>* selectMachinesForReservation(int n);

// The machines of the host list, in its order. ["all"] or ["free"] alone: every machine the
// gathering for the window finds (null, rc 0, when none). Otherwise each name is evaluated for
// the window: an unknown name sets rc -11 (the walk goes on only when unavailable hosts are
// allowed), a machine below the level sets rc -12 (not permitted) or -13 and ends the walk.
// Null when more than `allowed_unavailable` names were not selected.
SimpleVector<cmMachine*>* selectMachinesForReservation(SimpleVector<string>& hosts, int& rc, int begin_time,
                                                       int end_time, cmReservation* existing_res,
                                                       RESPrio who_can_reserve, int allowed_unavailable);

// Exactly n machines of the index: with mode below 1 those not named, with mode 1 or more the
// named ones first (each must be in the index), then the others in index order. Null otherwise.
SimpleVector<cmMachine*>* selectMachinesForReservation(int n, SimpleVector<string>& names, int mode);

// The machines on which the backfill scheduler would place the step over the current range,
// each once; null for a torus step or when the step cannot be placed. The caller holds the
// step's lock for reading, promotable to write.
SimpleVector<cmMachine*>* selectMachinesForReservation(cmStep* step);

#endif
