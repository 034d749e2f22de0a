#ifndef GANTREL_TORUS_MHNODECARD_H
#define GANTREL_TORUS_MHNODECARD_H

// MhNodeCard: a node card of a base partition, with its I/O nodes.
//
// The I/O-node list holds one counted reference per I/O node and never deletes one. A node
// card that goes releases its I/O nodes first to last, before its own fields go.

#include "model/ContextList.h"
#include "torus/MhElement.h"
#include "torus/MhIONode.h"

enum : GN_Specification {
    SPEC_MH_NC_ID = 11201,
    SPEC_MH_NC_FULL_NAME = 11202,
    SPEC_MH_NC_BP_ID = 11203,
    SPEC_MH_NC_STATE = 11204,
    SPEC_MH_NC_QUARTER = 11205,
    SPEC_MH_NC_IO_NODE_COUNT = 11206,
    SPEC_MH_NC_PARTITION_ID = 11207,
    SPEC_MH_NC_PARTITION_STATE = 11208,
    SPEC_MH_NC_SUB_DIVIDED_BUSY = 11209,
    SPEC_MH_NC_IO_NODES = 11210,
};

class MhNodeCard : public MhElement<MhNodeCard> {
public:
    MhNodeCard() = default;
    ~MhNodeCard() override;

    GN_Type sub_type() const override { return GN_MH_NODE_CARD; }
    const string& keyText() const { return _id; }

    void mhNodeCardState(rm_nodecard_state s) { _state = rm_to_MhNodeCardState_t(s); }
    void mhNodeCardQuarter(rm_quarter q) { _quarter = rm_to_MhQuarter_t(q); }
    void currentPartitionState(rm_partition_state s) { _partition_state = rm_to_MhPartitionState_t(s); }

    static const FieldTable<MhNodeCard>& fields();
    static const MhForm<MhNodeCard>& form();

    string _id;
    string _full_name;  // base partition id, "-", node card id
    string _bp_id;
    mh_node_card_state_t _state = MH_NODE_CARD_UP;
    mh_quarter_t _quarter = MH_Q1;
    int32_t _io_node_count = 0;
    string _partition_id;  // the partition currently on the card
    mh_partition_state_t _partition_state = MH_PARTITION_FREE;
    int32_t _sub_divided_busy = 0;  // in use by small partitions
    ContextList<MhIONode> _io_node_list;
};

#endif
