#ifndef GANTREL_CM_RESERVATIONADMISSION_H
#define GANTREL_CM_RESERVATIONADMISSION_H

// The entry of a reservation into the central manager's bookkeeping, and the current occurrence
// it enters with. The callers hold "Update Queues".

class cmReservation;

// The record that carries the reservation's live state: the reservation itself when it is not
// recurring; otherwise its first_occurrence. For a new reservation (resync false) that is
// occurrence 0 made afresh at the reservation's start on its own resources. For a copy
// re-created from a job-queue daemon (resync true) the existing occurrence's number is kept
// unless it was cancelled; then the next uncancelled number is made, on the resources of the
// alternate whose time is its start when there is one. Null when no occurrence could be made or
// the number's start lies after the expiration. Both records go back to WAITING with one update
// more when an occurrence is made.
cmReservation* create_first_occurrence(cmReservation* reservation, bool resync);

// Admits a reservation the central manager does not hold yet: into global_reservation_path,
// its current occurrence onto the timer of its state (active ones into active_reservation_path
// too, after their invading steps are preempted), the SHARED and REMOVE_ON_IDLE modes a
// re-created copy no longer honours cleared (resync only, with one mode-reset mail), and the
// steps on the orphan path that name it queued again, which binds them. False when no current
// occurrence could be made (nothing is admitted); otherwise whether a mode was cleared.
// The mode-reset mail waits on cmShared::pending_mail: the caller sends it once it has given up
// "Update Queues" and the control.
bool enqueue_reservation(cmReservation* reservation, bool resync);

#endif
