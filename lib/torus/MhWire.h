/*
 * Holds one wire's record: plain members that start as up, unused and on port S0, with setters
 * that take control-system codes for the two states.
 */
#ifndef GANTREL_TORUS_MHWIRE_H
#define GANTREL_TORUS_MHWIRE_H

// MhWire: a cable from a port of one switch to a port of another, and the partition using it.

#include "torus/MhElement.h"

// Each id stands in exactly one row of fields() or form(); a new member needs an id here and a row
// there.
enum : GN_Specification {
    SPEC_MH_WIRE_ID = 11501,
    SPEC_MH_WIRE_STATE = 11502,
    SPEC_MH_WIRE_FROM_COMPONENT = 11503,
    SPEC_MH_WIRE_FROM_PORT = 11504,
    SPEC_MH_WIRE_TO_COMPONENT = 11505,
    SPEC_MH_WIRE_TO_PORT = 11506,
    SPEC_MH_WIRE_PARTITION_ID = 11507,
    SPEC_MH_WIRE_PARTITION_STATE = 11508,
};

class MhWire : public MhElement<MhWire> {
public:
    MhWire() = default;
    ~MhWire() override = default;

    GN_Type sub_type() const override { return GN_MH_WIRE; }
    const string& keyText() const { return _id; }

    // Converts on the way in, so a code outside 0 to 4 is stored as MH_WIRE_NAV.
    void mhWireState(rm_wire_state s) { _state = rm_to_MhWireState_t(s); }
    void currentPartitionState(rm_partition_state s) { _partition_state = rm_to_MhPartitionState_t(s); }

    static const FieldTable<MhWire>& fields();
    static const MhForm<MhWire>& form();

    string _id;
    mh_wire_state_t _state = MH_WIRE_UP;
    string _from_component;
    // The ports have no converting setter: a control-system port must pass through rm_to_MhPort_t
    // before it is stored.
    mh_port_t _from_port = MH_PORT_S0;
    string _to_component;
    mh_port_t _to_port = MH_PORT_S0;
    string _partition_id;
    mh_partition_state_t _partition_state = MH_PARTITION_FREE;
};

#endif
