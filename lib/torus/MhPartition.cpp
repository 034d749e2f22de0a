/*
 * Decides whether two partitions compete for the same hardware, and gives the partition's data to
 * the shared element code and to queries by specification. overlapWith compares id lists from
 * coarse to fine: wires, base partitions, node cards, then I/O nodes, using usesWhole to tell a
 * card taken entirely from one split by I/O node. fetch answers a few result specifications itself
 * and leaves the rest to the base class.
 */
#include "torus/MhPartition.h"

// Set at construction, before any switch can enter the list.
MhPartition::MhPartition() { _switches._owns_elements = 1; }

MhPartition::~MhPartition() { delete _count_table; }

namespace {
// Compares by text, and an empty list shares nothing with any other.
bool shareAny(const Vector<string>& a, const Vector<string>& b) {
    for (int i = 0; i < a.size(); ++i)
        if (b.find(a[i])) return true;
    return false;
}
}  // namespace

// A card counts as whole when none of the partition's I/O node names lies under it. The hyphen
// keeps N1 from matching N10-I0. The answer is also true for a card the partition does not have,
// so callers first check that it is on the list.
bool MhPartition::usesWhole(const string& nodeCard) const {
    string prefix = nodeCard + "-";
    for (int i = 0; i < _ionode_names.size(); ++i)
        if (_ionode_names[i].startsWith(prefix.c_str())) return false;
    return true;
}

bool MhPartition::overlapWith(MhPartition* other) {
    if (!other) return false;
    // A shared wire is a conflict whatever the sizes, even with no base partition in common.
    if (shareAny(_wire_ids, other->_wire_ids)) return true;
    // A partition that is not small takes its base partitions entirely, so one in common is
    // enough.
    if (!_small || !other->_small) return shareAny(_bp_ids, other->_bp_ids);
    // Two small partitions: only inside one base partition.
    if (!shareAny(_bp_ids, other->_bp_ids)) return false;
    // If both list card N0 and one of them names no I/O node on it, that one holds the whole card
    // and they overlap. If one names N0-I0 and the other N0-I1, neither is whole and the last
    // comparison finds nothing shared, so they can coexist.
    for (int i = 0; i < _node_card_ids.size(); ++i) {
        const string& nc = _node_card_ids[i];
        if (other->_node_card_ids.find(nc) && (usesWhole(nc) || other->usesWhole(nc))) return true;
    }
    return shareAny(_ionode_names, other->_ionode_names);
}

Element* MhPartition::fetch(GN_Specification id) {
    switch (id) {
    case SPEC_MH_PT_RES_CNODES: return Element::allocate_int(_size);
    case SPEC_MH_PT_RES_CONNECTION: return Element::allocate_int(_connection);
    case SPEC_MH_PT_RES_SHAPE: {
        // The order is fixed as x, y, z; a reader can tell the dimensions apart only by position.
        auto* shape = new Vector<int>(3, 5);
        shape->insert(_shape.x);
        shape->insert(_shape.y);
        shape->insert(_shape.z);
        return Element::allocate_array(GN_INTEGER, shape, 1);
    }
    // The ids are copied, so the element does not refer to the partition's own list.
    case SPEC_MH_PT_RES_BPS: return Element::allocate_array(GN_STRING, new Vector<string>(_bp_ids), 1);
    case SPEC_MH_PT_RES_NAME: return Element::allocate_string(_id);
    default: return MhElement<MhPartition>::fetch(id);
    }
}

const FieldTable<MhPartition>& MhPartition::fields() {
    typedef FieldRow<MhPartition>::object_t object_t;
    // _shape is an object inside the partition, so its row returns a reference to it.
    // _count_table, which the destructor deletes, has no row here or in the form.
    static const FieldTable<MhPartition> t{
        {SPEC_MH_PT_ID, "MhPartitionId", &MhPartition::_id},
        {SPEC_MH_PT_BP_IDS, "MhPartitionBPIds", &MhPartition::_bp_ids},
        {SPEC_MH_PT_WIRE_IDS, "MhPartitionWireIds", &MhPartition::_wire_ids},
        {SPEC_MH_PT_NODE_CARD_IDS, "MhPartitionNodeCardIds", &MhPartition::_node_card_ids},
        {SPEC_MH_PT_USERS, "MhPartitionUsers", &MhPartition::_users},
        {SPEC_MH_PT_OWNER, "MhPartitionOwner", &MhPartition::_owner},
        {SPEC_MH_PT_MLOADER_IMAGE, "MhPartitionMloaderImage", &MhPartition::_mloader_image},
        {SPEC_MH_PT_BLRTS_IMAGE, "MhPartitionBlrtsImage", &MhPartition::_blrts_image},
        {SPEC_MH_PT_LINUX_IMAGE, "MhPartitionLinuxImage", &MhPartition::_linux_image},
        {SPEC_MH_PT_RAMDISK_IMAGE, "MhPartitionRamdiskImage", &MhPartition::_ramdisk_image},
        {SPEC_MH_PT_DESCRIPTION, "MhPartitionDescription", &MhPartition::_description},
        {SPEC_MH_PT_SMALL, "MhPartitionSmall", &MhPartition::_small},
        {SPEC_MH_PT_SIZE, "MhPartitionSize", &MhPartition::_size},
        {SPEC_MH_PT_SHAPE, "MhPartitionShape",
         static_cast<object_t>([](MhPartition& p) -> Context& { return p._shape; })},
        {SPEC_MH_PT_IONODE_COUNT, "MhPartitionIONodeCount", &MhPartition::_ionode_count},
        {SPEC_MH_PT_CNLOAD_IMAGE, "MhPartitionCnloadImage", &MhPartition::_cnload_image},
        {SPEC_MH_PT_IOLOAD_IMAGE, "MhPartitionIoloadImage", &MhPartition::_ioload_image},
        {SPEC_MH_PT_IONODE_NAMES, "MhPartitionIONodeNames", &MhPartition::_ionode_names},
        {SPEC_MH_PT_PARTITION_TYPE, "MhPartitionType", &MhPartition::_partition_type},
        {SPEC_MH_PT_LINUX_MLOADER_IMAGE, "MhPartitionLinuxMloaderImage", &MhPartition::_linux_mloader_image},
        {SPEC_MH_PT_LINUX_CNLOAD_IMAGE, "MhPartitionLinuxCnloadImage", &MhPartition::_linux_cnload_image},
        {SPEC_MH_PT_LINUX_IOLOAD_IMAGE, "MhPartitionLinuxIoloadImage", &MhPartition::_linux_ioload_image},
    };
    return t;
}

const MhForm<MhPartition>& MhPartition::form() {
    static const MhForm<MhPartition> f{
        {mhEnumRow<MhPartition, &MhPartition::_state>(SPEC_MH_PT_STATE, "MhPartitionState"),
         mhEnumRow<MhPartition, &MhPartition::_connection>(SPEC_MH_PT_CONNECTION, "MhPartitionConnection"),
         mhEnumRow<MhPartition, &MhPartition::_node_mode>(SPEC_MH_PT_NODE_MODE, "MhPartitionNodeMode")},
        {mhListRow<MhPartition, &MhPartition::_switches>(SPEC_MH_PT_SWITCHES, "MhPartitionSwitches", 1)}};
    return f;
}
