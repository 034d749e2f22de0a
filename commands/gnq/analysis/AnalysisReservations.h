#ifndef GANTREL_COMMANDS_GNQ_ANALYSIS_ANALYSISRESERVATIONS_H
#define GANTREL_COMMANDS_GNQ_ANALYSIS_ANALYSISRESERVATIONS_H

// The reservation part of the step analysis: the cluster's advance reservations fetched from
// the central manager into a table, the look-up by id, the check of the reservation a step asks
// for or is bound to, and the three tests of one machine's reservations against a step.
//
// Effective reservation: a recurring reservation that is not itself an occurrence stands for its
// current occurrence (first_occurrence) wherever its state or start is read; any other
// reservation for itself.
//
// Machine tests answer 1 (the machine passes), 0 (it fails; the reason is stored through the
// out-pointer as a heap text ending in "\n", which the caller frees) or -1 (it cannot be
// tested). Their texts are formatted into a string, so a long machine name or id is kept whole.
// Single-threaded.

#include "commands/gnq/analysis/AnalysisTables.h"

class GnMachine;
class Reservation;

struct GNQDS_RESERVATION {
    char* id;                  // the id the answer gave (malloc'd)
    Reservation* reservation;  // a private copy with its own current occurrence (one reference)
};

// ----- the table and the settings read with it (start values: null, 0, 0, 0)
extern SimpleVector<GNQDS_RESERVATION*>* global_vec_gnqds_reservation;
extern int gnqds_reservation_can_be_exceeded;
extern int gnqds_reservation_min_advance_time;
extern int gnqds_reservation_setup_time;

// Reads the three settings from the local cluster's configuration, then asks the central
// manager for every reservation. A new table of those whose id reads, or null: none, or the
// query failed (an error other than "nothing" prints 2512-301 and sets the return code 1).
SimpleVector<GNQDS_RESERVATION*>* GetAdvanceReservationInfo();
// Releases a table made above with its records and copies (null: nothing).
void FreeAdvanceReservationInfo(SimpleVector<GNQDS_RESERVATION*>* table);

// The first record of global_vec_gnqds_reservation whose reservation the id names (an
// occurrence id names its reservation); null for a null id or table, or when none does.
GNQDS_RESERVATION* Find_GNQDS_RESERVATION(const char* id);
// 1 when the reservation is known and the user may use it; 0 otherwise.
int IsAllowedToUseReservationID(const char* id, const char* user);
// The reservation that represents r's state and start (see above); null for null.
Reservation* EffectiveReservation(Reservation* r);

// The reservation the step asks for and the one it is bound to: 1 when one keeps the step from
// starting (the reason printed), 0 when none does, -1 when the check cannot be made (no step,
// no host-list machine, no owner, a record without its reservation).
int BasicReservationCheck(GNQ_STEP* step);

// The first reservation of the machine's list that is known (with its copy) and whose effective
// state is WAITING, respectively ACTIVE or ACTIVE_SHARED; null when none.
GNQDS_RESERVATION* MachineHasWaitingReservation(GnMachine* machine);
GNQDS_RESERVATION* MachineHasActiveReservation(GnMachine* machine);

// An active not-shared reservation of the machine that the step is not bound to.
int MachinesReservationTest1(GnMachine* machine, GNQ_STEP* step, char** text);
// The active reservation the step is bound to ends before the step's wall-clock limit would
// (unless the configuration lets steps run past their reservation).
int MachinesReservationTest2(GnMachine* machine, GNQ_STEP* step, char** text);
// A waiting reservation of the machine starts before the step's wall-clock limit would end.
int MachinesReservationTest3(GnMachine* machine, GNQ_STEP* step, char** text);

// The three tests over hostlist_machines: 0 as soon as a machine passes all three; 1 when none
// does (the summary and every collected text printed); -1 when a test cannot be made; 0 for a
// null step.
int BasicReservationCheck2(GNQ_STEP* step);

#endif
