#include "api/GnQueryJobs.h"

#include "job/Job.h"

GnQueryJobs::GnQueryJobs() : GnQuery(COMMAND, GN_JOB) {}

// The answer holds jobs only: GnQuery refuses every other kind of object.
Job* GnQueryJobs::getObjs(int daemon, const char* host, int* count, int* err) {
    return dynamic_cast<Job*>(GnQuery::getObjs(daemon, host, count, err));
}

Job* GnQueryJobs::nextObj() { return dynamic_cast<Job*>(GnQuery::nextObj()); }
