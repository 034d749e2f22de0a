/*
 * Describes a switch in two tables, each built at its first call and shared by all later ones.
 */
#include "torus/MhSwitch.h"

const FieldTable<MhSwitch>& MhSwitch::fields() {
    static const FieldTable<MhSwitch> t{
        {SPEC_MH_SWITCH_ID, "MhSwitchId", &MhSwitch::_id},
        {SPEC_MH_SWITCH_BP_ID, "MhSwitchBPId", &MhSwitch::_bp_id},
    };
    return t;
}

// The connection list needs a row kind of its own, in the second brace, apart from the
// enumerations.
const MhForm<MhSwitch>& MhSwitch::form() {
    static const MhForm<MhSwitch> f{
        {mhEnumRow<MhSwitch, &MhSwitch::_state>(SPEC_MH_SWITCH_STATE, "MhSwitchState"),
         mhEnumRow<MhSwitch, &MhSwitch::_dimension>(SPEC_MH_SWITCH_DIMENSION, "MhSwitchDimension")},
        {mhListRow<MhSwitch, &MhSwitch::_connection_list>(SPEC_MH_SWITCH_CONNECTIONS, "MhSwitchConnections", 0)}};
    return f;
}
