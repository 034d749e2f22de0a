/*
 * Releases the node cards when a base partition goes, and supplies the two tables from which
 * MhElement encodes, decodes, fetches and inserts its members.
 */
#include "torus/MhBP.h"

MhBP::~MhBP() {
    UiList<MhNodeCard>::cursor_t c = nullptr;
    _node_card_list.destroy(c);
}

const FieldTable<MhBP>& MhBP::fields() {
    typedef FieldRow<MhBP>::object_t object_t;
    // Built on the first call and shared by all base partitions; the locations go in as Context
    // references because they are objects, not plain values.
    static const FieldTable<MhBP> t{
        {SPEC_MH_BP_ID, "MhBPId", &MhBP::_id},
        {SPEC_MH_BP_BRIDGE_LOCATION, "MhBPBridgeLocation",
         static_cast<object_t>([](MhBP& b) -> Context& { return b._bridge_location; })},
        {SPEC_MH_BP_LOCATION, "MhBPLocation", static_cast<object_t>([](MhBP& b) -> Context& { return b._location; })},
        {SPEC_MH_BP_PARTITION_ID, "MhBPPartitionId", &MhBP::_partition_id},
        {SPEC_MH_BP_SUB_DIVIDED_BUSY, "MhBPSubDividedBusy", &MhBP::_sub_divided_busy},
        {SPEC_MH_BP_DRAINED, "MhBPDrained", &MhBP::_drained},
        {SPEC_MH_BP_IO_NODE_COUNT, "MhBPIONodeCount", &MhBP::_io_node_count},
        {SPEC_MH_BP_MIN_PARTITION_SIZE, "MhBPMinPartitionSize", &MhBP::_min_partition_size},
        {SPEC_MH_BP_CNODE_MEMORY, "MhBPCnodeMemory", &MhBP::_cnode_memory_mb},
    };
    return t;
}

const MhForm<MhBP>& MhBP::form() {
    // These rows are written after the whole field table, so state 11102 follows memory 11112;
    // decoding looks each id up and does not depend on that order. The final 0 is the owns flag
    // the list gets back after every decode.
    static const MhForm<MhBP> f{
        {mhEnumRow<MhBP, &MhBP::_state>(SPEC_MH_BP_STATE, "MhBPState"),
         mhEnumRow<MhBP, &MhBP::_partition_state>(SPEC_MH_BP_PARTITION_STATE, "MhBPPartitionState")},
        {mhListRow<MhBP, &MhBP::_node_card_list>(SPEC_MH_BP_NODE_CARDS, "MhBPNodeCards", 0)}};
    return f;
}
