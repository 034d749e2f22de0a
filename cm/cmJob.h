#ifndef GANTREL_CM_CMJOB_H
#define GANTREL_CM_CMJOB_H

// cmJob: the central manager's job. It adds to the library's job the counts by which the
// central manager knows when a job has no step left that may still run (it then waits in the
// inactive queue) and when it has no step at all (it then leaves "jobpath").
//
// The counts change only under the job's own lock taken for writing.

#include <cstdint>

#include "job/Context.h"

// The base becomes the library's Job when the job model lands (filled by the model work);
// until then a Context gives the job its reference count and lock.
class cmJob : public Context {
public:
    // Bits of job_flags.
    enum {
        IN_JOBPATH = 0x1,  // the job was already in "jobpath" when it was received again
        RESENT = 0x2       // received again in the job-queue daemon's answer to a send-all
    };

    cmJob();
    ~cmJob() override;

    // A step of the job has been initialised: leaves the inactive queue, counts the step.
    void job_new();
    // A step of the job stopped being active; at 0 the job enters the inactive queue.
    // Returns the active step count after the change.
    int job_completed();
    // A step of the job is terminated; at 0 the job leaves the inactive queue and "jobpath".
    void job_terminated();

    // When the job's stay in the inactive queue ends (written by that queue).
    int32_t inactive_due_sec = 0;
    int32_t inactive_due_usec = 0;
    int step_count = 0;    // steps known to the central manager
    int active_steps = 0;  // steps that may still run
    int job_flags = 0;
};

#endif
