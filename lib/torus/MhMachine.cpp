/*
 * Registers the torus classes with the context factory, selects the base partitions to route and
 * describes the machine's data to the shared element code. Registration runs during static
 * initialization, so the factory can make these objects by type number before any machine has been
 * constructed. The field table covers single values and sizes, the form covers the four lists, and
 * enableBPRoute only changes flags on elements already in the base partition list.
 */
#include "torus/MhMachine.h"

namespace {
template <class T>
Context* make() {
    // Each class gets its own instance of this function, so a plain function pointer can stand for
    // its constructor. T must derive from Context and have a default constructor.
    return new T;
}

bool registerTorusClasses() {
    context_factory().add_context_allocator(GN_MH_MACHINE, make<MhMachine>);
    context_factory().add_context_allocator(GN_MH_BP, make<MhBP>);
    context_factory().add_context_allocator(GN_MH_NODE_CARD, make<MhNodeCard>);
    context_factory().add_context_allocator(GN_MH_IO_NODE, make<MhIONode>);
    context_factory().add_context_allocator(GN_MH_SWITCH, make<MhSwitch>);
    context_factory().add_context_allocator(GN_MH_WIRE, make<MhWire>);
    context_factory().add_context_allocator(GN_MH_PORT_CONNECTION, make<MhPortConnection>);
    context_factory().add_context_allocator(GN_MH_PARTITION, make<MhPartition>);
    return true;
}
// The bool exists to give the call a place in static initialization.
const bool registered = registerTorusClasses();
}  // namespace

MhMachine::MhMachine() {
    (void)registered;
    // One base partition per cell is the start value: 8 compute nodes along a dimension give 8 / 8
    // = 1.
    _bps_per_cell.x = _bps_per_cell.y = _bps_per_cell.z = 1;
}

void MhMachine::enableBPRoute(Vector<string>* ids) {
    UiList<MhBP>::cursor_t c = nullptr;
    // The flag is rewritten on every element, so calls do not add up: with only B1 in ids, B1 gets
    // 1 and B2 gets 0, whatever they had before. An empty list that is not null clears them all.
    for (MhBP* bp = _bp_list._list.next(c); bp; bp = _bp_list._list.next(c))
        bp->_route = !ids || ids->find(bp->_id) ? 1 : 0;
}

const FieldTable<MhMachine>& MhMachine::fields() {
    typedef FieldRow<MhMachine>::object_t object_t;
    // The sizes are objects inside the machine, so their rows return a reference to the member
    // itself, not a copy. _initialized and _spare have no row.
    static const FieldTable<MhMachine> t{
        {SPEC_MH_MACHINE_BP_SIZE, "MhMachineBPSize", object_t([](MhMachine& m) -> Context& { return m._bp_size; })},
        {SPEC_MH_MACHINE_CELL_SIZE, "MhMachineCellSize",
         object_t([](MhMachine& m) -> Context& { return m._cell_size; })},
        {SPEC_MH_MACHINE_BPS_PER_CELL, "MhMachineBPsPerCell",
         object_t([](MhMachine& m) -> Context& { return m._bps_per_cell; })},
        {SPEC_MH_MACHINE_SIZE, "MhMachineSize", object_t([](MhMachine& m) -> Context& { return m._size; })},
        {SPEC_MH_MACHINE_SIZE_IN_CELLS, "MhMachineSizeInCells",
         object_t([](MhMachine& m) -> Context& { return m._size_in_cells; })},
        {SPEC_MH_MACHINE_MLOADER_IMAGE, "MhMachineMloaderImage", &MhMachine::_mloader_image},
        {SPEC_MH_MACHINE_MHRTS_IMAGE, "MhMachineMhrtsImage", &MhMachine::_mhrts_image},
        {SPEC_MH_MACHINE_LINUX_IMAGE, "MhMachineLinuxImage", &MhMachine::_linux_image},
        {SPEC_MH_MACHINE_RAMDISK_IMAGE, "MhMachineRamdiskImage", &MhMachine::_ramdisk_image},
        {SPEC_MH_MACHINE_CN_LOAD_IMAGE, "MhMachineCnLoadImage", &MhMachine::_cn_load_image},
        {SPEC_MH_MACHINE_IO_LOAD_IMAGE, "MhMachineIoLoadImage", &MhMachine::_io_load_image},
        {SPEC_MH_MACHINE_LINUX_MODE_MLOADER_IMAGE, "MhMachineLinuxModeMloaderImage",
         &MhMachine::_linux_mode_mloader_image},
        {SPEC_MH_MACHINE_LINUX_MODE_CN_LOAD_IMAGE, "MhMachineLinuxModeCnLoadImage",
         &MhMachine::_linux_mode_cn_load_image},
        {SPEC_MH_MACHINE_LINUX_MODE_IO_LOAD_IMAGE, "MhMachineLinuxModeIoLoadImage",
         &MhMachine::_linux_mode_io_load_image},
        {SPEC_MH_MACHINE_NAME, "MhMachineName", &MhMachine::_name},
        {SPEC_MH_MACHINE_JOB_COUNT, "MhMachineJobCount", &MhMachine::_job_count},
        {SPEC_MH_MACHINE_RUNNING_JOB_COUNT, "MhMachineRunningJobCount", &MhMachine::_running_job_count},
        {SPEC_MH_MACHINE_MIN_PARTITION_SIZE, "MhMachineMinPartitionSize", &MhMachine::_min_partition_size},
        {SPEC_MH_MACHINE_LAST_UPDATE, "MhMachineLastUpdate", &MhMachine::_last_update},
    };
    return t;
}

const MhForm<MhMachine>& MhMachine::form() {
    static const MhForm<MhMachine> f{
        {},
        {mhListRow<MhMachine, &MhMachine::_bp_list>(SPEC_MH_MACHINE_BPS, "MhMachineBPs", 0),
         mhListRow<MhMachine, &MhMachine::_switch_list>(SPEC_MH_MACHINE_SWITCHES, "MhMachineSwitches", 0),
         mhListRow<MhMachine, &MhMachine::_wire_list>(SPEC_MH_MACHINE_WIRES, "MhMachineWires", 0),
         mhListRow<MhMachine, &MhMachine::_partition_list>(SPEC_MH_MACHINE_PARTITIONS, "MhMachinePartitions", 0)}};
    return f;
}
