/*
 * Describes a port connection in two tables: its one text member is a plain field row, its three
 * enumerations are form rows.
 */
#include "torus/MhPortConnection.h"

const FieldTable<MhPortConnection>& MhPortConnection::fields() {
    static const FieldTable<MhPortConnection> t{
        {SPEC_MH_PC_PARTITION_ID, "MhPortConnectionPartitionId", &MhPortConnection::_partition_id},
    };
    return t;
}

// The second brace is the place for list rows, empty because a port connection holds no list.
const MhForm<MhPortConnection>& MhPortConnection::form() {
    static const MhForm<MhPortConnection> f{
        {mhEnumRow<MhPortConnection, &MhPortConnection::_to_port>(SPEC_MH_PC_TO_PORT, "MhPortConnectionToPort"),
         mhEnumRow<MhPortConnection, &MhPortConnection::_from_port>(SPEC_MH_PC_FROM_PORT, "MhPortConnectionFromPort"),
         mhEnumRow<MhPortConnection, &MhPortConnection::_partition_state>(SPEC_MH_PC_PARTITION_STATE,
                                                                          "MhPortConnectionPartitionState")},
        {}};
    return f;
}
