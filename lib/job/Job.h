#ifndef GANTREL_JOB_JOB_H
#define GANTREL_JOB_JOB_H

// Job: what a user submitted in one job command file: its identifier ("host.job"), name,
// owner, where it was submitted and which job-queue daemon holds it, and its steps in job
// order (one counted reference each; each step points back to its job).
//
// Reference counts are traced under the reference-count category as "+REF(JOB)" and
// "-REF(JOB)" lines naming the job as "name(address)".

#include <atomic>
#include <cstdint>

#include "job/JobStep.h"
#include "model/FieldTable.h"
#include "thread/Semaphore.h"
#include "util/Vector.h"

class ClusterInfo;
class TransAction;
class Step;

enum : GN_Specification {
    SPEC_JOB_NAME = 22001,
    SPEC_JOB_NUMBER = 22002,
    SPEC_JOB_QUEUED = 22003,
    SPEC_JOB_ID = 22004,
    SPEC_JOB_TYPE = 22005,
    SPEC_JOB_MODE = 22006,
    SPEC_JOB_QUEUE_KEY = 22008,
    SPEC_JOB_SCHEDD_HOST = 22009,
    SPEC_JOB_SUBMIT_HOST = 22010,
    SPEC_JOB_COMMAND_FILE = 22011,
    SPEC_JOB_STEP_COUNT = 22012,
    SPEC_JOB_STEP = 22013,
    SPEC_JOB_CLUSTER_INFO = 22014,
    SPEC_JOB_NOTIFY_PROGRAM = 22015,
    SPEC_JOB_NOTIFY_ADDRESS = 22016,
    SPEC_JOB_CLUSTER_INPUT_FILES = 22017,
    SPEC_JOB_CLUSTER_OUTPUT_FILES = 22018,
    SPEC_JOB_COMMAND_PATH = 22019,
    SPEC_CRED_FLAGS = 23001,
    SPEC_CRED_DCE_PRINCIPAL = 23002,
    SPEC_CRED_GROUP = 23003,
    SPEC_CRED_UNAME = 23004,
    SPEC_CRED_UID = 23005,
    SPEC_CRED_GID = 23006,
};

class Job : public FieldContext<Job> {
public:
    // Mode word.
    enum : int32_t { INTERACTIVE = 1 };
    // Credential flag that selects the credential form of the job maps.
    enum : uint32_t { CRED_FLAG_MAP = 0x2000 };
    // The owner's user or group id before one is known.
    static constexpr uint32_t NO_ID = 0xFFFFFFFF;

    // Makes every job that a decoder or creator makes; a program sets it to make its own
    // subclass. The context factory makes jobs (type 30) through it.
    static Job* (*_allocFcn)();
    static Job* allocate() { return _allocFcn(); }

    Job();
    ~Job() override;

    GN_Type sub_type() const override { return GN_JOB; }

    const string& id() const { return job_id; }
    const string& name() const { return job_name; }
    const string& owner() const { return uname; }

    // The most steps a job may have (MAX_JOB_STEPS of the configuration in force, which puts
    // it here). A job whose step count passes it is refused as it is decoded, before any of its
    // steps is made, and a job command file that defines more is refused as it is read.
    static int32_t stepLimit() { return _step_limit.load(std::memory_order_relaxed); }
    static void setStepLimit(int32_t n) { _step_limit.store(n, std::memory_order_relaxed); }
    // The reason a job of n steps is refused when n passes the limit.
    static string stepLimitReason(int n);

    // Steps in job order. addStep takes a reference and makes this the step's job.
    void addStep(Step* s);
    int removeStep(Step* s);
    StepList& steps() { return _steps; }
    int stepCount() { return _steps.size(); }

    // The co-scheduled steps of the job (their step variables carry the co-schedule flag), in
    // job order; every one of them.
    virtual JobStep* getFirstCoscheduleStep(UiLink<JobStep>*& cursor);
    virtual JobStep* getNextCoscheduleStep(UiLink<JobStep>*& cursor);
    // List identity: a job travels in lists, is keyed by its identifier (a new string element)
    // and matches a key of the same identifier.
    virtual int enableRoute() { return 1; }
    virtual Element* key() { return Element::allocate_string(job_id); }
    virtual int matches(Element* k);

    // The job's multi-cluster data, or null; the job holds one reference on it.
    ClusterInfo* clusterInfo() const { return _cluster_info; }
    void clusterInfo(ClusterInfo* c);

    Semaphore& jobLock() { return _job_lock; }
    static constexpr const char* JOB_LOCK_NAME = "job lock";

    // Reference counts, traced.
    int get_ref(const char* label) override;
    int rel_ref(const char* label) override;

    // Stream form: the job's fields, its cluster data when it has any, then its step count and
    // its steps, each routed under its read lock.
    // The transaction this thread runs, or null (the encoders ask it what an answer carries).
    static TransAction* runningTransaction();
    // Whether the answer being written carries the field: the running transaction asks for
    // no fields, for every field (an empty list) or names this one.
    static bool fieldWanted(GN_Specification id);
    // The route flag's top byte of the central manager's job replies.
    static constexpr uint32_t JOB_REPLY_FORM = 0x31;
    int encode(GnStream& s) override;
    int decode(GN_Specification id, GnStream& s) override;
    int insert(GN_Specification id, Element* e) override;

    string job_id;  // "host.job"
    string job_name;
    int32_t number = 0;
    int32_t queued = 0;  // when the job was queued
    int32_t job_type = 0;
    int32_t mode = 0;
    int32_t queue_key = 0;  // the job-queue daemon's key of the job
    string scheddHost;      // the job-queue daemon that holds the job; changes when it moves
    string submitHost;
    string command_file;  // the job command file text (left out of the central manager's job replies)
    // The absolute path the job command file was read from at submission. A step whose
    // executable is this path names no program of its own: it runs command_file, the text as
    // it was submitted, whatever became of the file since.
    string command_path;
    // The files copied to and from the cluster that runs a job of another cluster, one entry a
    // file as the job command file gave it ("local, remote").
    Vector<string> cluster_input_files{0, 5};
    Vector<string> cluster_output_files{0, 5};
    // The program the job-queue daemon runs to report each step's end, and the address it
    // passes to it; empty when the submitter asked for no reports.
    string notify_program;
    string notify_address;
    // The owner's credential.
    string uname;
    string group;
    uint32_t uid = NO_ID;
    uint32_t gid = NO_ID;
    string dce_principal;
    uint32_t cred_flags = 0;

    static const FieldTable<Job>& fields();

private:
    static const bool _registered;
    static std::atomic<int32_t> _step_limit;
    int decodeStepCount(GnStream& s);
    JobStep* nextCoscheduled(JobStep* from, UiLink<JobStep>*& cursor);
    Semaphore _job_lock;
    ClusterInfo* _cluster_info = nullptr;
    StepList _steps;
};

#endif
