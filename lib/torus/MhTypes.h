#ifndef GANTREL_TORUS_MHTYPES_H
#define GANTREL_TORUS_MHTYPES_H

// The program's own codes of the torus components, their texts, and the converters between
// them and the control system's codes (RmTypes.h). The job and partition states live with the
// step model (job/MhStates.h); their texts come from there.
//
// enum_to_string gives one fixed text per value and "UNKNOWN" for any other. mh_code_known
// tells whether an integer that arrived from a peer is a value of the enumeration, before it
// is taken as one.

#include <cstdint>

#include "job/MhStates.h"
#include "torus/RmTypes.h"

enum mh_bp_state_t : int32_t { MH_BP_UP = 0, MH_BP_DOWN = 1, MH_BP_MISSING = 2, MH_BP_ERROR = 3, MH_BP_NAV = 4 };

enum mh_node_card_state_t : int32_t {
    MH_NODE_CARD_UP = 0,
    MH_NODE_CARD_DOWN = 1,
    MH_NODE_CARD_MISSING = 2,
    MH_NODE_CARD_ERROR = 3,
    MH_NODE_CARD_NAV = 4,
};

enum mh_quarter_t : int32_t { MH_Q1 = 0, MH_Q2 = 1, MH_Q3 = 2, MH_Q4 = 3, MH_Q_NAV = 4 };

enum mh_switch_state_t : int32_t {
    MH_SWITCH_UP = 0,
    MH_SWITCH_DOWN = 1,
    MH_SWITCH_MISSING = 2,
    MH_SWITCH_ERROR = 3,
    MH_SWITCH_NAV = 4,
};

// The tables by dimension are indexed X, Y, Z; a switch of no dimension has 3.
enum mh_switch_dimension_t : int32_t { MH_DIM_X = 0, MH_DIM_Y = 1, MH_DIM_Z = 2, MH_DIM_NONE = 3 };

enum mh_wire_state_t : int32_t {
    MH_WIRE_UP = 0,
    MH_WIRE_DOWN = 1,
    MH_WIRE_MISSING = 2,
    MH_WIRE_ERROR = 3,
    MH_WIRE_NAV = 4,
};

enum mh_port_t : int32_t {
    MH_PORT_S0 = 0,
    MH_PORT_S1 = 1,
    MH_PORT_S2 = 2,
    MH_PORT_S3 = 3,
    MH_PORT_S4 = 4,
    MH_PORT_S5 = 5,
    MH_PORT_NAV = 6,
};

// MESH before TORUS, as the tables by connection are indexed. A step may ask for
// PREFER_TORUS: a torus when one can be had, else a mesh.
enum mh_connection_t : int32_t { MH_MESH = 0, MH_TORUS = 1, MH_CONNECTION_NAV = 2, MH_PREFER_TORUS = 3 };

enum mh_node_mode_t : int32_t { MH_COPROCESSOR = 0, MH_VIRTUAL_NODE = 1 };

const char* enum_to_string(mh_bp_state_t v);
const char* enum_to_string(mh_node_card_state_t v);
const char* enum_to_string(mh_quarter_t v);
const char* enum_to_string(mh_switch_state_t v);
const char* enum_to_string(mh_switch_dimension_t v);
const char* enum_to_string(mh_wire_state_t v);
const char* enum_to_string(mh_port_t v);
const char* enum_to_string(mh_connection_t v);
const char* enum_to_string(mh_node_mode_t v);

template <class E>
bool mh_code_known(int v);

// Control-system codes to the program's. A code the control system does not define gives the
// program's "not available" value (for a partition state: NOT_AVAILABLE, which no step uses).
mh_bp_state_t rm_to_MhBPState_t(rm_BP_state s);
mh_node_card_state_t rm_to_MhNodeCardState_t(rm_nodecard_state s);
mh_quarter_t rm_to_MhQuarter_t(rm_quarter q);
mh_switch_state_t rm_to_MhSwitchState_t(rm_switch_state s);
mh_switch_dimension_t rm_to_MhSwitchDimension_t(rm_dimension d);
mh_wire_state_t rm_to_MhWireState_t(rm_wire_state s);
mh_partition_state_t rm_to_MhPartitionState_t(rm_partition_state s);
mh_connection_t rm_to_MhConnection_t(rm_connection_type c);
mh_port_t rm_to_MhPort_t(rm_port_id p);
mh_job_state_t rm_to_MhJobState_t(rm_job_state s);
// Megabytes of a memory code; 0 for a code the control system does not define.
int64_t rm_to_MhMemoryMB(rm_BP_computenode_memory m);

// The program's codes back to the control system's. PREFER_TORUS is a wish of a step, not a
// connection the control system can make: it gives RM_NAV, like any value outside the
// enumeration.
rm_connection_type MhConnection_t_to_rm(mh_connection_t c);
rm_port_id MhPort_t_to_rm(mh_port_t p);

#endif
