#ifndef GANTREL_TORUS_MHMACHINE_H
#define GANTREL_TORUS_MHMACHINE_H

// MhMachine: the torus machine as the central manager reads it from the control system and
// sends it to the status command: its base partitions (in grid order, x fastest, then y, then
// z), switches and wires (in the control system's order) and, for a partition query, the
// partitions asked for.
//
// Each of the four lists holds one counted reference per element and never deletes one: an
// element that another holder still references outlives the machine.
//
// The picture of the machine is its fast form (routeFastPath, see MhElement.h), which carries
// every field but _initialized and every base partition whose route flag is set.
// enableBPRoute restricts the routed base partitions to some ids, and with null routes all of
// them again. Decoding a picture needs nothing but the library: every torus class is
// registered with the context factory here.

#include <ctime>

#include "job/StepVars.h"
#include "model/ContextList.h"
#include "torus/MhBP.h"
#include "torus/MhElement.h"
#include "torus/MhPartition.h"
#include "torus/MhSwitch.h"
#include "torus/MhWire.h"
#include "util/Vector.h"

enum : GN_Specification {
    SPEC_MH_MACHINE_BPS = 11001,
    SPEC_MH_MACHINE_SWITCHES = 11002,
    SPEC_MH_MACHINE_WIRES = 11003,
    SPEC_MH_MACHINE_PARTITIONS = 11004,
    SPEC_MH_MACHINE_BP_SIZE = 11005,
    SPEC_MH_MACHINE_CELL_SIZE = 11006,
    SPEC_MH_MACHINE_BPS_PER_CELL = 11007,
    SPEC_MH_MACHINE_SIZE = 11008,
    SPEC_MH_MACHINE_SIZE_IN_CELLS = 11009,
    SPEC_MH_MACHINE_MLOADER_IMAGE = 11010,
    SPEC_MH_MACHINE_MHRTS_IMAGE = 11011,
    SPEC_MH_MACHINE_LINUX_IMAGE = 11012,
    SPEC_MH_MACHINE_RAMDISK_IMAGE = 11013,
    SPEC_MH_MACHINE_CN_LOAD_IMAGE = 11014,
    SPEC_MH_MACHINE_IO_LOAD_IMAGE = 11015,
    SPEC_MH_MACHINE_LINUX_MODE_MLOADER_IMAGE = 11016,
    SPEC_MH_MACHINE_LINUX_MODE_CN_LOAD_IMAGE = 11017,
    SPEC_MH_MACHINE_LINUX_MODE_IO_LOAD_IMAGE = 11018,
    SPEC_MH_MACHINE_NAME = 11019,
    SPEC_MH_MACHINE_JOB_COUNT = 11020,
    SPEC_MH_MACHINE_RUNNING_JOB_COUNT = 11021,
    SPEC_MH_MACHINE_MIN_PARTITION_SIZE = 11022,
    SPEC_MH_MACHINE_LAST_UPDATE = 11023,
};

class MhMachine : public MhElement<MhMachine> {
public:
    MhMachine();
    ~MhMachine() override = default;

    GN_Type type() const override { return GN_CONTEXT; }
    GN_Type sub_type() const override { return GN_MH_MACHINE; }
    const char* type_name() const override { return "MhMachine"; }
    const string& keyText() const { return _name; }

    // With a list, only the base partitions whose ids are on it are routed; with null, all.
    void enableBPRoute(Vector<string>* ids);
    // Marks the machine as refreshed now (_last_update, seconds since the epoch).
    void setLastUpdate() { _last_update = static_cast<int64_t>(std::time(nullptr)); }

    static const FieldTable<MhMachine>& fields();
    static const MhForm<MhMachine>& form();

    ContextList<MhBP> _bp_list;
    ContextList<MhSwitch> _switch_list;
    ContextList<MhWire> _wire_list;
    ContextList<MhPartition> _partition_list;  // filled only for a partition query
    Size3D _bp_size;       // compute nodes of one base partition
    Size3D _cell_size;     // compute nodes of a cell
    Size3D _bps_per_cell;  // per dimension, 8 over _bp_size
    Size3D _size;          // base partitions
    Size3D _size_in_cells;
    // The boot images that new partitions take.
    string _mloader_image;
    string _mhrts_image;
    string _linux_image;
    string _ramdisk_image;
    string _cn_load_image;
    string _io_load_image;
    string _linux_mode_mloader_image;
    string _linux_mode_cn_load_image;
    string _linux_mode_io_load_image;
    string _name;
    int32_t _job_count = 0;          // torus steps; set only by the machine query
    int32_t _running_job_count = 0;  // of those, running or vacate pending
    bool _initialized = false;       // read from the control system in full
    int32_t _spare = 0;
    int32_t _min_partition_size = 0;  // the smallest of the base partitions', compute nodes
    int64_t _last_update = 0;
};

#endif
