/*
 * Describes an I/O node's data to the shared element code through two static tables, built on
 * first use: one of its string fields, one for the partition state, which as an enum gets its own
 * kind of row.
 */
#include "torus/MhIONode.h"

const FieldTable<MhIONode>& MhIONode::fields() {
    static const FieldTable<MhIONode> t{
        {SPEC_MH_IONODE_ID, "MhIONodeId", &MhIONode::_id},
        {SPEC_MH_IONODE_FULL_NAME, "MhIONodeFullName", &MhIONode::_full_name},
        {SPEC_MH_IONODE_NODE_CARD_ID, "MhIONodeNodeCardId", &MhIONode::_node_card_id},
        {SPEC_MH_IONODE_IP_ADDRESS, "MhIONodeIpAddress", &MhIONode::_ip_address},
        {SPEC_MH_IONODE_PARTITION_ID, "MhIONodePartitionId", &MhIONode::_partition_id},
    };
    return t;
}

const MhForm<MhIONode>& MhIONode::form() {
    static const MhForm<MhIONode> f{
        {mhEnumRow<MhIONode, &MhIONode::_partition_state>(SPEC_MH_IONODE_PARTITION_STATE, "MhIONodePartitionState")},
        {}};
    return f;
}
