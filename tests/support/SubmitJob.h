#ifndef GANTREL_TESTS_SUBMITJOB_H
#define GANTREL_TESTS_SUBMITJOB_H

// Submits a job to the job-queue daemon of this host as a command does: `script` is written to
// `file` and made executable (without an executable keyword the job command file is the step's
// program). The identifier of the job's first step, or empty when the job was not queued, with
// the reason in `why`.

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "api/JobManagement.h"
#include "api/JobSubmission.h"
#include "job/Job.h"
#include "log/GnError.h"

inline std::string submitJob(const std::string& file, const std::string& script, std::string& why) {
    std::ofstream(file) << script;
    chmod(file.c_str(), 0755);
    JobManagement* jm = nullptr;
    Job* job = nullptr;
    GnError* error = nullptr;
    int rc = gn_submit_xtnd(file.c_str(), &jm, &job, nullptr, nullptr, 10, nullptr, &error, 1);
    std::string id;
    if (rc == 0 && job) id = job->scheddHost.str() + "." + std::to_string(job->number) + ".0";
    if (error) {
        string text;
        why = error->explain(text).str();
    }
    delete error;
    delete jm;
    return id;
}

#endif
