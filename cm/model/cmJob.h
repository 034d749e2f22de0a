#ifndef GANTREL_CM_CMJOB_H
#define GANTREL_CM_CMJOB_H

// cmJob: the central manager's job. It adds to the library's job the counts by which the
// central manager knows when a job has no step left that may still run (it then waits in the
// inactive queue) and when it has no step at all (it then leaves "jobpath"), and narrows the
// walk over the job's co-scheduled steps to the steps that have not finished.
//
// The counts change only under the job's lock taken for writing. job_new leaves the inactive
// queue before it takes the job's lock; job_completed enters it while holding the lock.

#include <cstdint>
#include <vector>

#include "job/Job.h"
#include "trans/TransAction.h"
#include "util/BTreeManager.h"
#include "util/string.h"

struct datum;
class cmStep;

class cmJob : public Job {
public:
    // Bits of job_flags.
    enum {
        IN_JOBPATH = 0x1,  // the job was already in "jobpath" when it was received again
        RESENT = 0x2,      // received again in the job-queue daemon's answer to a send-all
        FORWARD_MAPS = 0x4  // a JobNew's scale-across job: its maps go to its job-queue daemon
                            // once the intake has taken it in
    };

    cmJob();
    ~cmJob() override;

    // The first, and the next, co-scheduled step that is not Completed, Removed, Canceled or
    // Not Run; null at the end.
    JobStep* getFirstCoscheduleStep(UiLink<JobStep>*& cursor) override;
    JobStep* getNextCoscheduleStep(UiLink<JobStep>*& cursor) override;

    // A step of the job has been initialised: leaves the inactive queue, counts the step.
    void job_new();
    // A step of the job stopped being active; at 0 the job enters the inactive queue.
    // Returns the active step count after the change.
    int job_completed();
    // A step of the job is terminated; at 0 the job leaves the inactive queue and "jobpath".
    void job_terminated();
    // A job whose steps are all terminated (it left "jobpath") gives its steps up: its list
    // releases them, and each step's reference on the job ends with the step. The caller holds
    // a reference on the job; a job with steps left is not changed. Returns the steps given up.
    int releaseSteps();

    // The whole job encoded, for the route flag `flag` and peer version 203, as one record in a
    // new buffer that the caller owns (its bytes are malloc'd); null, with nothing left
    // allocated, when the buffer cannot be made or the job does not encode. Holds the job's lock
    // for reading while it encodes.
    datum* prepareMap(RouteFlag_t flag);

    // When the job's stay in the inactive queue ends (written by that queue).
    int32_t inactive_due_sec = 0;
    int32_t inactive_due_usec = 0;
    int step_count = 0;    // steps known to the central manager
    int active_steps = 0;  // steps that may still run
    int job_flags = 0;
};

// The central manager's steps of a job, in the job's order; empty for null.
std::vector<cmStep*> steps_in_order(Job* job);

// "jobpath" gives out only jobs it holds: asking it for a missing job stops the process.
template <>
struct BTreeGetRule<cmJob, string> {
    static constexpr BTreeGetKind kind = BTREE_GET_MUST_EXIST;
    static constexpr const char* type_name = "cmJob";
    static const char* key_text(string* key) { return key ? key->c_str() : ""; }
};

#endif
