/*
 * Maps the torus job states, partition states and partition types to fixed texts, which are string
 * literals that the caller must not free.
 */
#include "job/MhStates.h"

const char* enum_to_string(mh_job_state_t s) {
    switch (s) {
    case MH_JOB_IDLE: return "IDLE";
    case MH_JOB_STARTING: return "STARTING";
    case MH_JOB_RUNNING: return "RUNNING";
    case MH_JOB_TERMINATED: return "TERMINATED";
    case MH_JOB_KILLED: return "KILLED";
    case MH_JOB_ERROR: return "ERROR";
    case MH_JOB_DYING: return "DYING";
    case MH_JOB_DEPLOYING: return "DEPLOYING";
    }
    // Reached only when no case matches. With no default label, compilers that check enum switches
    // can report an enumerator added without a text.
    return "UNKNOWN";
}

const char* enum_to_string(mh_partition_state_t s) {
    switch (s) {
    case MH_PARTITION_FREE: return "FREE";
    case MH_PARTITION_CONFIGURING: return "CONFIGURING";
    case MH_PARTITION_READY: return "READY";
    case MH_PARTITION_BUSY: return "BUSY";
    case MH_PARTITION_DEALLOCATING: return "DEALLOCATING";
    case MH_PARTITION_ERROR: return "ERROR";
    case MH_PARTITION_NOT_AVAILABLE: return "NOT_AVAILABLE";
    }
    // The enumerators end at 6, so a partition state of 7 gives this text.
    return "UNKNOWN";
}

const char* enum_to_string(mh_partition_type_t t) {
    switch (t) {
    case MH_PARTITION_HPC: return "HPC";
    case MH_PARTITION_HTC_SMP: return "HTC_SMP";
    case MH_PARTITION_HTC_DUAL: return "HTC_DUAL";
    case MH_PARTITION_HTC_VN: return "HTC_VN";
    case MH_PARTITION_HTC_LINUX_SMP: return "HTC_LINUX_SMP";
    }
    return "UNKNOWN";
}
