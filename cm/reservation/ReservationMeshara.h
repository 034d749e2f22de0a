#ifndef GANTREL_CM_RESERVATION_RESERVATIONMESHARA_H
#define GANTREL_CM_RESERVATION_RESERVATIONMESHARA_H

// The torus partition a reservation will hold for one window [begin, end): the backfill
// scheduler's torus placement run in reservation mode for the reservation's job step, or for a
// made-up step ("fake_res_step") asking for a number of compute nodes. The partition returned is
// not defined in the control system; it carries one reference that belongs to the caller.
//
// The make and change requests call these after they have set up the timeline's current range of
// virtual spaces for the window. Lock order: the step's lock, then "mh_machine.lock" before
// "mh_part_manager.lock" (taken by the placement and here).

#include "cm/model/cmMachine.h"
#include "util/SimpleVector.h"
#include "util/string.h"

class cmReservation;
class cmStep;
class MhPartition;

// The partition on which the torus step could run in [begin, end), or null. With `existing` (a
// reservation being changed) the step is bound to it for the search, so that its own components
// are not counted as taken, and a step naming that reservation's id as its partition finds the
// reservation's present partition again. The step's hard wall-clock limit and reservation id are
// left as they were.
MhPartition* selectMesharaResourcesForReservation(cmStep* step, int begin, int end, cmReservation* existing,
                                                  RESPrio who);
// The same for at least `cnodes` compute nodes; with `cnodes` below 1 and `existing`, the
// existing reservation's present partition.
MhPartition* selectMesharaResourcesForReservation(int cnodes, int begin, int end, cmReservation* existing, RESPrio who);
// A list of base partitions is not searched: it is logged and null is returned.
MhPartition* selectMesharaResourcesForReservation(SimpleVector<string>& bpIds, int& count, int begin, int end,
                                                  cmReservation* existing, RESPrio who);

// The answer of a reservation request's torus selection once its recurring walk has run: the
// walk's code is only logged (under `prefix`, as every line here), since a failed walk has
// released every partition; without a partition the answer is -13, else 0.
int mesharaSelectionCode(int walk_code, const MhPartition* partition, const char* prefix);

// The made-up torus step of the compute-node search: a new job (number 0, id "<name>.0") holding
// the step, which is bound to `name`, of a class that may use every base partition, and has hard
// and soft wall-clock limits of `seconds`. The
// caller holds one reference on the job and one on the step; destroy gives back both.
cmStep* allocateMesharaReservationStep(string& name, int seconds);
void destroyMesharaReservationStep(cmStep* step);

// The backfill timeline reset to the present with a second space at `begin`, into which the torus
// counters are copied; then the partitions of the running torus steps that are gone by `begin`
// (or, for `who` 3 with RESERVATION_PRIORITY "high", preemptable) are given back in that space.
void prepareResourceSpaceForMesharaReservation(int begin, RESPrio who);

#endif
