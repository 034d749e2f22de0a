// The texts of the torus codes and the converters between the control system's codes and the
// program's.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "torus/MhTypes.h"

namespace {

// One enum type with its expected texts. The functions take int and not the enum, so that types of
// different enums fit in one table and values outside an enum can be passed.
struct TextCase {
    const char* what;
    std::vector<std::string> texts;  // of the values 0, 1, ...
    std::string (*text)(int);
    bool (*known)(int);
};

template <class E>
TextCase textCase(const char* what, std::vector<std::string> texts) {
    // Neither lambda captures anything, so both convert to the plain function pointers of
    // TextCase; the enum type is fixed by the template argument.
    return {what, std::move(texts), [](int v) { return std::string(enum_to_string(static_cast<E>(v))); },
            [](int v) { return mh_code_known<E>(v); }};
}

TEST(MhTypesTest, EveryValueHasItsTextAndOthersAreUnknown) {
    // Shared by the four component states, which must therefore keep the same values in the same
    // order.
    const std::vector<std::string> states = {"UP", "DOWN", "MISSING", "ERROR", "NAV"};
    const TextCase cases[] = {
        textCase<mh_bp_state_t>("mh_bp_state_t", states),
        textCase<mh_node_card_state_t>("mh_node_card_state_t", states),
        textCase<mh_switch_state_t>("mh_switch_state_t", states),
        textCase<mh_wire_state_t>("mh_wire_state_t", states),
        textCase<mh_quarter_t>("mh_quarter_t", {"Q1", "Q2", "Q3", "Q4", "NAV"}),
        textCase<mh_switch_dimension_t>("mh_switch_dimension_t", {"X", "Y", "Z", "NONE"}),
        textCase<mh_port_t>("mh_port_t", {"S0", "S1", "S2", "S3", "S4", "S5", "NAV"}),
        textCase<mh_connection_t>("mh_connection_t", {"MESH", "TORUS", "NAV", "PREFER_TORUS"}),
        textCase<mh_node_mode_t>("mh_node_mode_t", {"COPROCESSOR", "VIRTUAL_NODE"}),
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The position in the list is the value of the enum, so a value added in the middle of an
        // enum shifts the texts after it and fails here.
        for (int v = 0; v < static_cast<int>(c.texts.size()); ++v) {
            EXPECT_EQ(c.text(v), c.texts[static_cast<size_t>(v)]) << v;
            EXPECT_TRUE(c.known(v)) << v;
        }
        // Below the range, the first value past it, and one far outside. For the five states this
        // probes -1, 5 and 1000; for the two node modes it probes -1, 2 and 1000. An enum that
        // gains a value without gaining a text here fails on the middle one.
        for (int v : {-1, static_cast<int>(c.texts.size()), 1000}) {
            EXPECT_EQ(c.text(v), "UNKNOWN") << v;
            EXPECT_FALSE(c.known(v)) << v;
        }
    }
    // For the partition states just the bounds are checked, not the texts: the last value is
    // known, and 7 and -1 are not.
    EXPECT_TRUE(mh_code_known<mh_partition_state_t>(MH_PARTITION_NOT_AVAILABLE));
    EXPECT_FALSE(mh_code_known<mh_partition_state_t>(7));
    EXPECT_FALSE(mh_code_known<mh_partition_state_t>(-1));
}

// A converter from the control system's codes: what each code gives, in code order, and what a
// code it does not define gives.
struct ConvertCase {
    // The index in to is the control system's code and the element is the value expected for it;
    // undefined is what a code outside the list must give.
    const char* what;
    std::vector<int> to;
    int undefined;
    int (*convert)(int);
};

template <class From, class To, To (*F)(From)>
ConvertCase convertCase(const char* what, std::vector<int> to, int undefined) {
    // The converter is a template argument and not a captured value. That keeps the lambda free of
    // captures, so it converts to the function pointer in ConvertCase.
    return {what, std::move(to), undefined, [](int v) { return static_cast<int>(F(static_cast<From>(v))); }};
}

TEST(MhTypesTest, ControlSystemCodesConvertToTheProgramsAndBack) {
    // In most rows the undefined value is also the last one listed, so an unknown code reads as
    // not available. Job states are different: they fall back to MH_JOB_ERROR, which also stands
    // in the list twice, for codes 5 and 8.
    const ConvertCase cases[] = {
        convertCase<rm_BP_state, mh_bp_state_t, rm_to_MhBPState_t>(
            "base partition state", {MH_BP_UP, MH_BP_DOWN, MH_BP_MISSING, MH_BP_ERROR, MH_BP_NAV}, MH_BP_NAV),
        convertCase<rm_nodecard_state, mh_node_card_state_t, rm_to_MhNodeCardState_t>(
            "node card state",
            {MH_NODE_CARD_UP, MH_NODE_CARD_DOWN, MH_NODE_CARD_MISSING, MH_NODE_CARD_ERROR, MH_NODE_CARD_NAV},
            MH_NODE_CARD_NAV),
        convertCase<rm_switch_state, mh_switch_state_t, rm_to_MhSwitchState_t>(
            "switch state", {MH_SWITCH_UP, MH_SWITCH_DOWN, MH_SWITCH_MISSING, MH_SWITCH_ERROR, MH_SWITCH_NAV},
            MH_SWITCH_NAV),
        convertCase<rm_wire_state, mh_wire_state_t, rm_to_MhWireState_t>(
            "wire state", {MH_WIRE_UP, MH_WIRE_DOWN, MH_WIRE_MISSING, MH_WIRE_ERROR, MH_WIRE_NAV}, MH_WIRE_NAV),
        convertCase<rm_quarter, mh_quarter_t, rm_to_MhQuarter_t>("quarter", {MH_Q1, MH_Q2, MH_Q3, MH_Q4, MH_Q_NAV},
                                                                 MH_Q_NAV),
        convertCase<rm_dimension, mh_switch_dimension_t, rm_to_MhSwitchDimension_t>(
            "dimension", {MH_DIM_X, MH_DIM_Y, MH_DIM_Z, MH_DIM_NONE}, MH_DIM_NONE),
        convertCase<rm_partition_state, mh_partition_state_t, rm_to_MhPartitionState_t>(
            "partition state",
            {MH_PARTITION_FREE, MH_PARTITION_CONFIGURING, MH_PARTITION_READY, MH_PARTITION_BUSY,
             MH_PARTITION_DEALLOCATING, MH_PARTITION_ERROR, MH_PARTITION_NOT_AVAILABLE},
            MH_PARTITION_NOT_AVAILABLE),
        convertCase<rm_connection_type, mh_connection_t, rm_to_MhConnection_t>(
            "connection", {MH_MESH, MH_TORUS, MH_CONNECTION_NAV}, MH_CONNECTION_NAV),
        convertCase<rm_port_id, mh_port_t, rm_to_MhPort_t>(
            "port", {MH_PORT_S0, MH_PORT_S1, MH_PORT_S2, MH_PORT_S3, MH_PORT_S4, MH_PORT_S5, MH_PORT_NAV},
            MH_PORT_NAV),
        convertCase<rm_job_state, mh_job_state_t, rm_to_MhJobState_t>(
            "job state",
            {MH_JOB_IDLE, MH_JOB_STARTING, MH_JOB_RUNNING, MH_JOB_TERMINATED, MH_JOB_KILLED, MH_JOB_ERROR,
             MH_JOB_DYING, MH_JOB_DEPLOYING, MH_JOB_ERROR},
            MH_JOB_ERROR),
    };
    for (const ConvertCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (int v = 0; v < static_cast<int>(c.to.size()); ++v) EXPECT_EQ(c.convert(v), c.to[static_cast<size_t>(v)]) << v;
        EXPECT_EQ(c.convert(-1), c.undefined);
        // Three past the first code that is not listed: the connection row has 3 entries, so 6 is
        // tried, and the job state row has 9, so 12 is tried.
        EXPECT_EQ(c.convert(static_cast<int>(c.to.size()) + 3), c.undefined);
    }

    // And back.
    for (rm_connection_type rc : {RM_MESH, RM_TORUS}) EXPECT_EQ(MhConnection_t_to_rm(rm_to_MhConnection_t(rc)), rc);
    EXPECT_EQ(MhConnection_t_to_rm(MH_PREFER_TORUS), RM_NAV);
    EXPECT_EQ(MhConnection_t_to_rm(MH_CONNECTION_NAV), RM_NAV);
    EXPECT_EQ(MhConnection_t_to_rm(static_cast<mh_connection_t>(42)), RM_NAV);
    // All the port codes, the not available one included, must come back unchanged.
    for (int p = RM_PORT_S0; p <= RM_PORT_NAV; ++p)
        EXPECT_EQ(MhPort_t_to_rm(rm_to_MhPort_t(static_cast<rm_port_id>(p))), p);
    EXPECT_EQ(MhPort_t_to_rm(static_cast<mh_port_t>(-2)), RM_PORT_NAV);

    // Indexed by the memory code itself, which holds while RM_MEMSIZE_256 is 0 and the codes
    // follow without a gap. The last entry, for a size that is not available, is 0 megabytes.
    const int64_t megabytes[] = {256, 512, 1024, 2048, 4096, 0};
    for (int m = RM_MEMSIZE_256; m <= RM_MEMSIZE_NAV; ++m)
        EXPECT_EQ(rm_to_MhMemoryMB(static_cast<rm_BP_computenode_memory>(m)), megabytes[m]);
}

}  // namespace
