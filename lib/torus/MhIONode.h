#ifndef GANTREL_TORUS_MHIONODE_H
#define GANTREL_TORUS_MHIONODE_H

// MhIONode: an I/O node of a node card, and the partition currently on it.

#include "torus/MhElement.h"

enum : GN_Specification {
    SPEC_MH_IONODE_ID = 11301,
    SPEC_MH_IONODE_FULL_NAME = 11302,
    SPEC_MH_IONODE_NODE_CARD_ID = 11303,
    SPEC_MH_IONODE_IP_ADDRESS = 11304,
    SPEC_MH_IONODE_PARTITION_ID = 11305,
    SPEC_MH_IONODE_PARTITION_STATE = 11306,
};

class MhIONode : public MhElement<MhIONode> {
public:
    MhIONode() = default;
    ~MhIONode() override = default;

    GN_Type sub_type() const override { return GN_MH_IO_NODE; }
    const string& keyText() const { return _id; }

    static const FieldTable<MhIONode>& fields();
    static const MhForm<MhIONode>& form();

    string _id;
    string _full_name;     // node card _full_name, "-", I/O node id
    string _node_card_id;
    string _ip_address;
    string _partition_id;  // the partition currently on the I/O node
    mh_partition_state_t _partition_state = MH_PARTITION_FREE;
};

#endif
