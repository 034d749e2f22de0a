#ifndef GANTREL_TORUS_MHBP_H
#define GANTREL_TORUS_MHBP_H

// MhBP: a base partition of the torus machine, with its node cards.
//
// The node-card list holds one counted reference per node card and never deletes one. A base
// partition that goes releases its node cards first to last (each of them its I/O nodes)
// before its own fields go. The route flag says whether the base partition is written with its
// machine's base-partition list (MhMachine::enableBPRoute).

#include "job/StepVars.h"
#include "model/ContextList.h"
#include "torus/MhElement.h"
#include "torus/MhNodeCard.h"

enum : GN_Specification {
    SPEC_MH_BP_ID = 11101,
    SPEC_MH_BP_STATE = 11102,
    SPEC_MH_BP_BRIDGE_LOCATION = 11103,
    SPEC_MH_BP_LOCATION = 11104,
    SPEC_MH_BP_PARTITION_ID = 11105,
    SPEC_MH_BP_PARTITION_STATE = 11106,
    SPEC_MH_BP_SUB_DIVIDED_BUSY = 11107,
    SPEC_MH_BP_DRAINED = 11108,
    SPEC_MH_BP_NODE_CARDS = 11109,
    SPEC_MH_BP_IO_NODE_COUNT = 11110,
    SPEC_MH_BP_MIN_PARTITION_SIZE = 11111,
    SPEC_MH_BP_CNODE_MEMORY = 11112,
};

class MhBP : public MhElement<MhBP> {
public:
    MhBP() = default;
    ~MhBP() override;

    GN_Type sub_type() const override { return GN_MH_BP; }
    const string& keyText() const { return _id; }
    int enableRoute() override { return _route; }

    void basePartitionState(rm_BP_state s) { _state = rm_to_MhBPState_t(s); }
    void currentPartitionState(rm_partition_state s) { _partition_state = rm_to_MhPartitionState_t(s); }
    void basePartitionCnodeMemory(rm_BP_computenode_memory m) { _cnode_memory_mb = rm_to_MhMemoryMB(m); }
    // The memory of one compute node in megabytes (0 when the control system did not tell).
    int64_t get_real_memory() const { return _cnode_memory_mb; }

    static const FieldTable<MhBP>& fields();
    static const MhForm<MhBP>& form();

    string _id;
    mh_bp_state_t _state = MH_BP_UP;
    Size3D _bridge_location;  // as the control system reports it: the place in the machine's grid
    Size3D _location;         // in wiring order
    string _partition_id;     // the partition currently on the base partition
    mh_partition_state_t _partition_state = MH_PARTITION_FREE;
    int32_t _sub_divided_busy = 0;  // in use by small partitions
    int32_t _drained = 0;           // named in the drain file
    ContextList<MhNodeCard> _node_card_list;
    int32_t _route = 1;
    int32_t _io_node_count = 0;       // over all its node cards
    int32_t _min_partition_size = 0;  // compute nodes
    int64_t _cnode_memory_mb = 0;
};

#endif
