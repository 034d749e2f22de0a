/*
 * Describes a wire in two tables: the four texts (its id, both end components and the partition
 * id) are field rows, the four enumerations form rows.
 */
#include "torus/MhWire.h"

const FieldTable<MhWire>& MhWire::fields() {
    static const FieldTable<MhWire> t{
        {SPEC_MH_WIRE_ID, "MhWireId", &MhWire::_id},
        {SPEC_MH_WIRE_FROM_COMPONENT, "MhWireFromComponent", &MhWire::_from_component},
        {SPEC_MH_WIRE_TO_COMPONENT, "MhWireToComponent", &MhWire::_to_component},
        {SPEC_MH_WIRE_PARTITION_ID, "MhWirePartitionId", &MhWire::_partition_id},
    };
    return t;
}

// Each end of the wire is split over both tables, component in the fields and port here, so a
// change to an end touches both.
const MhForm<MhWire>& MhWire::form() {
    static const MhForm<MhWire> f{
        {mhEnumRow<MhWire, &MhWire::_state>(SPEC_MH_WIRE_STATE, "MhWireState"),
         mhEnumRow<MhWire, &MhWire::_from_port>(SPEC_MH_WIRE_FROM_PORT, "MhWireFromPort"),
         mhEnumRow<MhWire, &MhWire::_to_port>(SPEC_MH_WIRE_TO_PORT, "MhWireToPort"),
         mhEnumRow<MhWire, &MhWire::_partition_state>(SPEC_MH_WIRE_PARTITION_STATE, "MhWirePartitionState")},
        {}};
    return f;
}
