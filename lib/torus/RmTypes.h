#ifndef GANTREL_TORUS_RMTYPES_H
#define GANTREL_TORUS_RMTYPES_H

// The codes of the torus machine's control system, as its bridge hands them out and takes them
// in. The program never stores them: the converters of MhTypes.h turn them into the program's
// own enumerations and back. Every enumeration ends with a "not available" value that the
// control system reports for a component it cannot read.

enum rm_BP_state : int { RM_BP_UP = 0, RM_BP_DOWN = 1, RM_BP_MISSING = 2, RM_BP_ERROR = 3, RM_BP_NAV = 4 };

enum rm_nodecard_state : int {
    RM_NODECARD_UP = 0,
    RM_NODECARD_DOWN = 1,
    RM_NODECARD_MISSING = 2,
    RM_NODECARD_ERROR = 3,
    RM_NODECARD_NAV = 4,
};

enum rm_switch_state : int {
    RM_SWITCH_UP = 0,
    RM_SWITCH_DOWN = 1,
    RM_SWITCH_MISSING = 2,
    RM_SWITCH_ERROR = 3,
    RM_SWITCH_NAV = 4,
};

enum rm_wire_state : int { RM_WIRE_UP = 0, RM_WIRE_DOWN = 1, RM_WIRE_MISSING = 2, RM_WIRE_ERROR = 3, RM_WIRE_NAV = 4 };

// A state mask of the partition list selects these by bit: bit (1 << state).
enum rm_partition_state : int {
    RM_PARTITION_FREE = 0,
    RM_PARTITION_CONFIGURING = 1,
    RM_PARTITION_READY = 2,
    RM_PARTITION_BUSY = 3,
    RM_PARTITION_DEALLOCATING = 4,
    RM_PARTITION_ERROR = 5,
    RM_PARTITION_NAV = 6,
};

enum rm_connection_type : int { RM_MESH = 0, RM_TORUS = 1, RM_NAV = 2 };

// Ports of a switch: 0 and 1 face its own base partition, 2 to 5 the cables.
enum rm_port_id : int {
    RM_PORT_S0 = 0,
    RM_PORT_S1 = 1,
    RM_PORT_S2 = 2,
    RM_PORT_S3 = 3,
    RM_PORT_S4 = 4,
    RM_PORT_S5 = 5,
    RM_PORT_NAV = 6,
};

enum rm_dimension : int { RM_DIM_X = 0, RM_DIM_Y = 1, RM_DIM_Z = 2, RM_DIM_NAV = 3 };

enum rm_quarter : int { RM_Q1 = 0, RM_Q2 = 1, RM_Q3 = 2, RM_Q4 = 3, RM_Q_NAV = 4 };

enum rm_job_state : int {
    RM_JOB_IDLE = 0,
    RM_JOB_STARTING = 1,
    RM_JOB_RUNNING = 2,
    RM_JOB_TERMINATED = 3,
    RM_JOB_KILLED = 4,
    RM_JOB_ERROR = 5,
    RM_JOB_DYING = 6,
    RM_JOB_DEPLOYING = 7,
    RM_JOB_NAV = 8,
};

// The memory of one compute node of a base partition.
enum rm_BP_computenode_memory : int {
    RM_MEMSIZE_256 = 0,
    RM_MEMSIZE_512 = 1,
    RM_MEMSIZE_1024 = 2,
    RM_MEMSIZE_2048 = 3,
    RM_MEMSIZE_4096 = 4,
    RM_MEMSIZE_NAV = 5,
};

#endif
