#ifndef GANTREL_CM_RESERVATION_RESERVATIONSTEPBINDING_H
#define GANTREL_CM_RESERVATION_RESERVATIONSTEPBINDING_H

// The binding of the job step a make or change request was sent for. A step that asks for
// "MAKERES" or belongs to a recurring job brings every step of its job that does the same (a
// torus step only to a reservation with a partition, another step only to one without);
// otherwise the step alone is bound. Each bound step leaves its queues, takes the reservation's
// id and binding method, is queued again (and so filed with the reservation) and reported to
// its job-queue daemon (126). `command` names the request in the log lines
// ("MakeReservationCmd", "ChangeReservationCmd"). The caller holds "Update Queues" and no step
// lock.

#include "util/string.h"

class cmReservation;
class cmStep;

void bindRequestSteps(cmReservation* r, cmStep* step, const char* command);

// The job step a request names may have been submitted by the command just before and not be
// in the step index yet: looks for it once a second, up to ten times, with the process-wide
// control given up meanwhile so that the daemon serves others, and logs the count at which it
// was found. `fn` names the caller in that line. The caller holds no lock.
void waitForRequestStep(const string& job_step, const char* fn);

#endif
