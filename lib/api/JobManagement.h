#ifndef GANTREL_API_JOBMANAGEMENT_H
#define GANTREL_API_JOBMANAGEMENT_H

// JobManagement: what a submission (gn_submit_xtnd) hands back to the command besides the
// job: the owner of the submitted job, which stays valid as long as this object holds it. The
// command reads the job, then destroys and deletes this object; the job goes with it.

class Job;

class JobManagement {
public:
    // Takes one reference on the job.
    explicit JobManagement(Job* job);
    ~JobManagement();
    JobManagement(const JobManagement&) = delete;
    JobManagement& operator=(const JobManagement&) = delete;

    // The submitted job; null after destroy.
    Job* job() const { return job_; }
    // Gives the job back; the destructor does it too.
    void destroy();

private:
    Job* job_;
};

#endif
