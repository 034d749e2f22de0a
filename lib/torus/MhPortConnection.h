#ifndef GANTREL_TORUS_MHPORTCONNECTION_H
#define GANTREL_TORUS_MHPORTCONNECTION_H

// MhPortConnection: a connection through a switch, from one of its ports to another, and the
// partition that uses it. It has no id: its key is an empty text.

#include "torus/MhElement.h"

enum : GN_Specification {
    SPEC_MH_PC_TO_PORT = 11601,
    SPEC_MH_PC_FROM_PORT = 11602,
    SPEC_MH_PC_PARTITION_ID = 11603,
    SPEC_MH_PC_PARTITION_STATE = 11604,
};

class MhPortConnection : public MhElement<MhPortConnection> {
public:
    MhPortConnection() = default;
    ~MhPortConnection() override = default;

    GN_Type sub_type() const override { return GN_MH_PORT_CONNECTION; }
    const string& keyText() const {
        static const string none;
        return none;
    }

    void fromSwitchPort(rm_port_id p) { _from_port = rm_to_MhPort_t(p); }
    void toSwitchPort(rm_port_id p) { _to_port = rm_to_MhPort_t(p); }
    void currentPartitionState(rm_partition_state s) { _partition_state = rm_to_MhPartitionState_t(s); }

    static const FieldTable<MhPortConnection>& fields();
    static const MhForm<MhPortConnection>& form();

    mh_port_t _to_port = MH_PORT_S0;
    mh_port_t _from_port = MH_PORT_S0;
    string _partition_id;
    mh_partition_state_t _partition_state = MH_PARTITION_FREE;
};

#endif
