#ifndef GANTREL_TORUS_MHPARTITION_H
#define GANTREL_TORUS_MHPARTITION_H

// MhPartition: a block of the torus machine that the control system boots for a job: whole
// base partitions (a large partition) or node cards of one base partition (a small one), with
// the switches and wires that join them, the I/O nodes that serve them, its users, owner and
// boot images.
//
// Ownership: the partition owns its texts, id lists, switch records and count table. Its
// switch list owns its members (they are deleted with the partition) and counts one reference
// on each (taken as one is linked; a holder that empties the list with destroy releases it);
// it does not look members up by key. This differs from the machine's lists, which only count.
//
// Names in the id lists: base partitions, wires and node cards by their ids; the I/O nodes of
// a small partition as "<node card id>-<I/O node id>" (the base partition is the partition's
// one base partition).

#include "job/StepVars.h"
#include "model/ContextList.h"
#include "torus/MhElement.h"
#include "torus/MhSwitch.h"
#include "util/Hashtable.h"
#include "util/Vector.h"

enum : GN_Specification {
    SPEC_MH_PT_ID = 11701,
    SPEC_MH_PT_STATE = 11702,
    SPEC_MH_PT_BP_IDS = 11703,
    SPEC_MH_PT_WIRE_IDS = 11704,
    SPEC_MH_PT_NODE_CARD_IDS = 11705,
    SPEC_MH_PT_USERS = 11706,
    SPEC_MH_PT_SWITCHES = 11707,
    SPEC_MH_PT_CONNECTION = 11708,
    SPEC_MH_PT_NODE_MODE = 11709,
    SPEC_MH_PT_OWNER = 11710,
    SPEC_MH_PT_MLOADER_IMAGE = 11711,
    SPEC_MH_PT_BLRTS_IMAGE = 11712,
    SPEC_MH_PT_LINUX_IMAGE = 11713,
    SPEC_MH_PT_RAMDISK_IMAGE = 11714,
    SPEC_MH_PT_DESCRIPTION = 11715,
    SPEC_MH_PT_SMALL = 11716,
    SPEC_MH_PT_SIZE = 11717,
    SPEC_MH_PT_SHAPE = 11718,
    SPEC_MH_PT_IONODE_COUNT = 11719,
    SPEC_MH_PT_CNLOAD_IMAGE = 11720,
    SPEC_MH_PT_IOLOAD_IMAGE = 11721,
    SPEC_MH_PT_IONODE_NAMES = 11722,
    SPEC_MH_PT_PARTITION_TYPE = 11723,
    SPEC_MH_PT_LINUX_MLOADER_IMAGE = 11724,
    SPEC_MH_PT_LINUX_CNLOAD_IMAGE = 11725,
    SPEC_MH_PT_LINUX_IOLOAD_IMAGE = 11726,
};

// The torus values of the reservation that holds the partition, which the reservation asks its
// partition for (the reservation's own field ids): compute nodes, connection, shape (three
// integers), base-partition names and the partition's name.
enum : GN_Specification {
    SPEC_MH_PT_RES_CNODES = 3815,
    SPEC_MH_PT_RES_CONNECTION = 3816,
    SPEC_MH_PT_RES_SHAPE = 3817,
    SPEC_MH_PT_RES_BPS = 3818,
    SPEC_MH_PT_RES_NAME = 3819,
};

// The description that marks the partitions this system defines.
inline constexpr const char gn_mh_partition[] = "Gantrel Partition";

class MhPartition : public MhElement<MhPartition> {
public:
    MhPartition();
    ~MhPartition() override;

    GN_Type sub_type() const override { return GN_MH_PARTITION; }
    const char* type_name() const override { return "MhPartition"; }
    const string& keyText() const { return _id; }

    // Whether the two partitions share torus hardware: a wire; a base partition that one of
    // them, being large, takes whole; a node card (of the same base partition) that one of them
    // uses whole, that is without naming any I/O node of it; or an I/O node. Small partitions
    // of different base partitions never share anything but wires. False for a null partition.
    bool overlapWith(MhPartition* other);

    // A reservation's partition travels in the reservation's tagged form: its entries as in the
    // fast form.
    int encode(GnStream& s) override { return encodeEntries(s); }

    using MhElement<MhPartition>::fetch;
    // The reservation's torus values (SPEC_MH_PT_RES_*) besides the partition's own fields.
    Element* fetch(GN_Specification id) override;

    static const FieldTable<MhPartition>& fields();
    static const MhForm<MhPartition>& form();

    string _id;
    mh_partition_state_t _state = MH_PARTITION_FREE;
    Vector<string> _bp_ids;
    Vector<string> _wire_ids;
    Vector<string> _node_card_ids;  // small partitions
    Vector<string> _users;
    ContextList<MhSwitch> _switches;
    mh_connection_t _connection = MH_MESH;
    mh_node_mode_t _node_mode = MH_COPROCESSOR;
    string _owner;
    string _mloader_image;
    string _blrts_image;
    string _linux_image;
    string _ramdisk_image;
    string _description;
    int32_t _small = 0;  // node cards of one base partition
    int32_t _size = 0;   // compute nodes
    Size3D _shape;       // base partitions
    Hashtable<string, int>* _count_table = nullptr;
    int32_t _ionode_count = 0;
    string _cnload_image;
    string _ioload_image;
    Vector<string> _ionode_names;
    // High-throughput type: 0 HPC, 1 SMP ("s"), 2 dual ("d"), 3 virtual node ("v"), 4 Linux
    // SMP ("l").
    int32_t _partition_type = 0;
    string _linux_mloader_image;
    string _linux_cnload_image;
    string _linux_ioload_image;

private:
    // Whether this small partition uses the node card whole: it names none of its I/O nodes.
    bool usesWhole(const string& nodeCard) const;
};

#endif
