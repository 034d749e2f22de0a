/*
 * Holds one counted reference on a job from construction until destroy, which may run twice.
 */
#include "api/JobManagement.h"

#include "job/Job.h"

JobManagement::JobManagement(Job* job) : job_(job) {
    if (job_) job_->get_ref(__PRETTY_FUNCTION__);
}

JobManagement::~JobManagement() { destroy(); }

void JobManagement::destroy() {
    if (job_) job_->rel_ref(__PRETTY_FUNCTION__);
    job_ = nullptr;
}
