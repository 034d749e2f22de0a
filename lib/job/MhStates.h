#ifndef GANTREL_JOB_MHSTATES_H
#define GANTREL_JOB_MHSTATES_H

// The torus machine's job and partition states as steps and partitions carry them, and their
// texts (the torus listing of gnq shows the first two characters of each).

enum mh_job_state_t {
    MH_JOB_IDLE = 0,
    MH_JOB_STARTING = 1,
    MH_JOB_RUNNING = 2,
    MH_JOB_TERMINATED = 3,
    MH_JOB_KILLED = 4,
    MH_JOB_ERROR = 5,
    MH_JOB_DYING = 6,
    MH_JOB_DEPLOYING = 7,
};

// 0 free; a partition can be reused only when booted (2); 5 and 6 make it unusable for a step.
enum mh_partition_state_t {
    MH_PARTITION_FREE = 0,
    MH_PARTITION_CONFIGURING = 1,
    MH_PARTITION_READY = 2,
    MH_PARTITION_BUSY = 3,
    MH_PARTITION_DEALLOCATING = 4,
    MH_PARTITION_ERROR = 5,
    MH_PARTITION_NOT_AVAILABLE = 6,
};

// The kind of partition a torus step asks for: 0 the default, for parallel work; the others
// for many small independent jobs.
enum mh_partition_type_t {
    MH_PARTITION_HPC = 0,
    MH_PARTITION_HTC_SMP = 1,
    MH_PARTITION_HTC_DUAL = 2,
    MH_PARTITION_HTC_VN = 3,
    MH_PARTITION_HTC_LINUX_SMP = 4,
};

// "UNKNOWN" for a value outside the enumeration.
const char* enum_to_string(mh_job_state_t s);
const char* enum_to_string(mh_partition_state_t s);
const char* enum_to_string(mh_partition_type_t t);

#endif
