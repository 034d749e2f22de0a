#ifndef GANTREL_API_GNQUERYJOBS_H
#define GANTREL_API_GNQUERYJOBS_H

// GnQueryJobs: the job query of the commands (command id 31; 147 asks the central manager, as
// the job-queue daemons do, which daemon holds each job). The answer holds jobs, each with the
// steps the daemon selected.

#include "api/GnQuery.h"

class Job;

class GnQueryJobs : public GnQuery {
public:
    static constexpr int COMMAND = 31;
    static constexpr int COMMAND_SCHEDD = 147;

    GnQueryJobs();
    ~GnQueryJobs() override = default;

    Job* getObjs(int daemon, const char* host, int* count, int* err);
    Job* nextObj();
};

#endif
