/*
 * Turns enumeration values into texts, tests incoming integers and converts codes between the
 * control system and the program. Texts and most tests search the same small tables, so a value
 * has a text exactly when it counts as known; partition states are tested by range instead. Nearly
 * all converters go through sameCode, which relies on both sides numbering their values alike.
 */
#include "torus/MhTypes.h"

namespace {

struct Text {
    int value;
    const char* text;
};

// Searches by value, not by index, so the order of a table's rows is free and any integer may be
// asked for; null means no row matches.
template <int N>
const char* textOf(const Text (&table)[N], int v) {
    for (const Text& t : table)
        if (t.value == v) return t.text;
    return nullptr;
}

// Serves base partitions, node cards, switches and wires, whose states share the numbers 0 to 4. A
// row added for one of them would also become known for the other three.
const Text kComponentStates[] = {{0, "UP"}, {1, "DOWN"}, {2, "MISSING"}, {3, "ERROR"}, {4, "NAV"}};
const Text kQuarters[] = {{MH_Q1, "Q1"}, {MH_Q2, "Q2"}, {MH_Q3, "Q3"}, {MH_Q4, "Q4"}, {MH_Q_NAV, "NAV"}};
const Text kDimensions[] = {{MH_DIM_X, "X"}, {MH_DIM_Y, "Y"}, {MH_DIM_Z, "Z"}, {MH_DIM_NONE, "NONE"}};
const Text kPorts[] = {{MH_PORT_S0, "S0"}, {MH_PORT_S1, "S1"}, {MH_PORT_S2, "S2"}, {MH_PORT_S3, "S3"},
                       {MH_PORT_S4, "S4"}, {MH_PORT_S5, "S5"}, {MH_PORT_NAV, "NAV"}};
const Text kConnections[] = {
    {MH_MESH, "MESH"}, {MH_TORUS, "TORUS"}, {MH_CONNECTION_NAV, "NAV"}, {MH_PREFER_TORUS, "PREFER_TORUS"}};
const Text kNodeModes[] = {{MH_COPROCESSOR, "COPROCESSOR"}, {MH_VIRTUAL_NODE, "VIRTUAL_NODE"}};

template <int N>
const char* textOrUnknown(const Text (&table)[N], int v) {
    const char* t = textOf(table, v);
    return t ? t : "UNKNOWN";
}

// A control-system code whose value the program's enumeration shares, from 0 up to `last`;
// anything else gives `otherwise`.
template <class To>
To sameCode(int v, int last, To otherwise) {
    // The cast keeps the number, so a code added on one side must get the same number on the
    // other. With last 4, code 3 stays 3, while 5 and -1 give otherwise.
    return v >= 0 && v <= last ? static_cast<To>(v) : otherwise;
}

}  // namespace

const char* enum_to_string(mh_bp_state_t v) { return textOrUnknown(kComponentStates, v); }
const char* enum_to_string(mh_node_card_state_t v) { return textOrUnknown(kComponentStates, v); }
const char* enum_to_string(mh_quarter_t v) { return textOrUnknown(kQuarters, v); }
const char* enum_to_string(mh_switch_state_t v) { return textOrUnknown(kComponentStates, v); }
const char* enum_to_string(mh_switch_dimension_t v) { return textOrUnknown(kDimensions, v); }
const char* enum_to_string(mh_wire_state_t v) { return textOrUnknown(kComponentStates, v); }
const char* enum_to_string(mh_port_t v) { return textOrUnknown(kPorts, v); }
const char* enum_to_string(mh_connection_t v) { return textOrUnknown(kConnections, v); }
const char* enum_to_string(mh_node_mode_t v) { return textOrUnknown(kNodeModes, v); }

// A found text converts to true and null to false. The header only declares the general template,
// so an enumeration without a specialization here fails to link.
template <> bool mh_code_known<mh_bp_state_t>(int v) { return textOf(kComponentStates, v); }
template <> bool mh_code_known<mh_node_card_state_t>(int v) { return textOf(kComponentStates, v); }
template <> bool mh_code_known<mh_quarter_t>(int v) { return textOf(kQuarters, v); }
template <> bool mh_code_known<mh_switch_state_t>(int v) { return textOf(kComponentStates, v); }
template <> bool mh_code_known<mh_switch_dimension_t>(int v) { return textOf(kDimensions, v); }
template <> bool mh_code_known<mh_wire_state_t>(int v) { return textOf(kComponentStates, v); }
template <> bool mh_code_known<mh_port_t>(int v) { return textOf(kPorts, v); }
template <> bool mh_code_known<mh_connection_t>(int v) { return textOf(kConnections, v); }
template <> bool mh_code_known<mh_node_mode_t>(int v) { return textOf(kNodeModes, v); }
// No text table for partition states exists here, so the test is a range with both ends included;
// it holds only while the states are numbered without gaps.
template <> bool mh_code_known<mh_partition_state_t>(int v) {
    return v >= MH_PARTITION_FREE && v <= MH_PARTITION_NOT_AVAILABLE;
}

mh_bp_state_t rm_to_MhBPState_t(rm_BP_state s) { return sameCode(s, RM_BP_NAV, MH_BP_NAV); }
mh_node_card_state_t rm_to_MhNodeCardState_t(rm_nodecard_state s) {
    return sameCode(s, RM_NODECARD_NAV, MH_NODE_CARD_NAV);
}
mh_quarter_t rm_to_MhQuarter_t(rm_quarter q) { return sameCode(q, RM_Q_NAV, MH_Q_NAV); }
mh_switch_state_t rm_to_MhSwitchState_t(rm_switch_state s) { return sameCode(s, RM_SWITCH_NAV, MH_SWITCH_NAV); }
mh_switch_dimension_t rm_to_MhSwitchDimension_t(rm_dimension d) { return sameCode(d, RM_DIM_NAV, MH_DIM_NONE); }
mh_wire_state_t rm_to_MhWireState_t(rm_wire_state s) { return sameCode(s, RM_WIRE_NAV, MH_WIRE_NAV); }
mh_partition_state_t rm_to_MhPartitionState_t(rm_partition_state s) {
    return sameCode(s, RM_PARTITION_NAV, MH_PARTITION_NOT_AVAILABLE);
}
// Code 3 is past RM_NAV (2) and gives MH_CONNECTION_NAV, so the control system's codes never turn
// into MH_PREFER_TORUS, which has the number 3.
mh_connection_t rm_to_MhConnection_t(rm_connection_type c) { return sameCode(c, RM_NAV, MH_CONNECTION_NAV); }
mh_port_t rm_to_MhPort_t(rm_port_id p) { return sameCode(p, RM_PORT_NAV, MH_PORT_NAV); }
// A job whose state the control system cannot tell is taken as failed.
mh_job_state_t rm_to_MhJobState_t(rm_job_state s) { return sameCode(s, RM_JOB_DEPLOYING, MH_JOB_ERROR); }

// Memory codes are positions, not sizes, so they are mapped one by one: code 1 gives 512.
// RM_MEMSIZE_NAV also ends in the default and gives 0.
int64_t rm_to_MhMemoryMB(rm_BP_computenode_memory m) {
    switch (m) {
    case RM_MEMSIZE_256: return 256;
    case RM_MEMSIZE_512: return 512;
    case RM_MEMSIZE_1024: return 1024;
    case RM_MEMSIZE_2048: return 2048;
    case RM_MEMSIZE_4096: return 4096;
    default: return 0;
    }
}

// The limit is MH_TORUS (1), not the last enumerator: MH_PREFER_TORUS (3) would otherwise be cast
// to a number that rm_connection_type does not have.
rm_connection_type MhConnection_t_to_rm(mh_connection_t c) { return sameCode(c, MH_TORUS, RM_NAV); }
rm_port_id MhPort_t_to_rm(mh_port_t p) { return sameCode(p, MH_PORT_NAV, RM_PORT_NAV); }
