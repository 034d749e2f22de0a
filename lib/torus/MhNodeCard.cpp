/*
 * Releases the card's I/O nodes while its other members are still alive, and describes the card's
 * data to the shared element code: plain values in the field table, three enums and the I/O node
 * list in the form.
 */
#include "torus/MhNodeCard.h"

MhNodeCard::~MhNodeCard() {
    UiList<MhIONode>::cursor_t c = nullptr;
    _io_node_list.destroy(c);
}

const FieldTable<MhNodeCard>& MhNodeCard::fields() {
    // _io_node_count is a stored value with its own row; nothing here derives it from the length
    // of _io_node_list, so code that changes one must see to the other.
    static const FieldTable<MhNodeCard> t{
        {SPEC_MH_NC_ID, "MhNodeCardId", &MhNodeCard::_id},
        {SPEC_MH_NC_FULL_NAME, "MhNodeCardFullName", &MhNodeCard::_full_name},
        {SPEC_MH_NC_BP_ID, "MhNodeCardBPId", &MhNodeCard::_bp_id},
        {SPEC_MH_NC_IO_NODE_COUNT, "MhNodeCardIONodeCount", &MhNodeCard::_io_node_count},
        {SPEC_MH_NC_PARTITION_ID, "MhNodeCardPartitionId", &MhNodeCard::_partition_id},
        {SPEC_MH_NC_SUB_DIVIDED_BUSY, "MhNodeCardSubDividedBusy", &MhNodeCard::_sub_divided_busy},
    };
    return t;
}

const MhForm<MhNodeCard>& MhNodeCard::form() {
    static const MhForm<MhNodeCard> f{
        {mhEnumRow<MhNodeCard, &MhNodeCard::_state>(SPEC_MH_NC_STATE, "MhNodeCardState"),
         mhEnumRow<MhNodeCard, &MhNodeCard::_quarter>(SPEC_MH_NC_QUARTER, "MhNodeCardQuarter"),
         mhEnumRow<MhNodeCard, &MhNodeCard::_partition_state>(SPEC_MH_NC_PARTITION_STATE,
                                                              "MhNodeCardPartitionState")},
        {mhListRow<MhNodeCard, &MhNodeCard::_io_node_list>(SPEC_MH_NC_IO_NODES, "MhNodeCardIONodes", 0)}};
    return f;
}
