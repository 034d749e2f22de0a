#ifndef GANTREL_TORUS_MHSWITCH_H
#define GANTREL_TORUS_MHSWITCH_H

// MhSwitch: the switch of one base partition in one dimension, with its port connections.
//
// Unlike the other components a switch also has the tagged form of a context (encode writes
// the same entries as the fast form), in which a partition's switch records travel. The
// connection list holds one counted reference per connection and never deletes one.

#include "model/ContextList.h"
#include "torus/MhElement.h"
#include "torus/MhPortConnection.h"

enum : GN_Specification {
    SPEC_MH_SWITCH_ID = 11401,
    SPEC_MH_SWITCH_STATE = 11402,
    SPEC_MH_SWITCH_BP_ID = 11403,
    SPEC_MH_SWITCH_DIMENSION = 11404,
    SPEC_MH_SWITCH_CONNECTIONS = 11405,
};

class MhSwitch : public MhElement<MhSwitch> {
public:
    MhSwitch() = default;
    ~MhSwitch() override = default;

    GN_Type sub_type() const override { return GN_MH_SWITCH; }
    const string& keyText() const { return _id; }
    int encode(GnStream& s) override { return encodeEntries(s); }

    void mhSwitchState(rm_switch_state s) { _state = rm_to_MhSwitchState_t(s); }
    void mhSwitchDimension(rm_dimension d) { _dimension = rm_to_MhSwitchDimension_t(d); }

    static const FieldTable<MhSwitch>& fields();
    static const MhForm<MhSwitch>& form();

    string _id;
    mh_switch_state_t _state = MH_SWITCH_UP;
    string _bp_id;
    mh_switch_dimension_t _dimension = MH_DIM_X;
    ContextList<MhPortConnection> _connection_list;
};

#endif
