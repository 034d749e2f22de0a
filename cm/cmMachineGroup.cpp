/*
 * Keeps the group's lifetime, its pending marks and the walk over its members. A group starts with
 * no reference; holders take and give back references under `ref_lock`, and the release that
 * reaches zero deletes the object. Membership and pending tests read one bit at the machine's
 * index, while the walk reads the table of machines.
 */
#include "cm/cmMachineGroup.h"

#include <cstdlib>

#include "log/dprintf.h"

// The count starts at 0, so the creator holds no reference yet: a release before the first get_ref
// would make it -1 and abort.
cmMachineGroup::cmMachineGroup()
    : name("UNKNOWN"),
      number(0),
      lock(1, 0),
      members(32, 0),
      pending(32, 0),
      machines(19),
      countAll(0),
      countExclusive(0),
      ref_lock(1, 0),
      ref_count(0),
      enforceResources(0),
      enforceCpu(0),
      enforceMemory(0),
      enforceVMemory(0),
      enforceLargePageMemory(0),
      rset_support_type(3),
      architecture("UNKNOWN"),
      cpus(0),
      custom_metric(0),
      machine_speed(1.0),
      master_node_exclusive(0),
      opsys("UNKNOWN"),
      real_memory(0),
      state_avail(0),
      large_page_size(0),
      large_page_count(0),
      total_real_memory(0),
      smt_state(2),
      level("UNKNOWN"),
      machine_mode("UNKNOWN"),
      max_tasks_per_machine(0),
      dstg_max_tasks_per_machine(0),
      pcore_sibling_count(0),
      sampleMachAllocs(2, nullptr),
      sampleRcs(2, -255),
      free_machine_slots(-1) {
    dprintfx(D_FULLDEBUG, "new cmMachineGroup %p\n", static_cast<void*>(this));
}

cmMachineGroup::~cmMachineGroup() {
    machines.clear();
    summaries.clear();
    // The sample allocations are released by the machine-group work, which fills them (filled
    // by the machine-group work).
    dprintfx(D_FULLDEBUG, "destroy cmMachineGroup %s\n", name.c_str());
}

// The name is copied before the count changes: once the count is given back, another holder's
// release may destroy the group before the trace line is written.
int cmMachineGroup::get_ref(const char* label) {
    const string shown = name;
    ref_lock.p();
    int n = ++ref_count;
    ref_lock.v();
    dprintfx(D_REFCOUNT, "+REF(cmMachineGroup): %s: count incremented to %d, label %s.\n", shown.c_str(), n,
             label ? label : "NULL");
    return n;
}

int cmMachineGroup::rel_ref(const char* label) {
    const string shown = name;
    ref_lock.p();
    int n = --ref_count;
    ref_lock.v();
    dprintfx(D_REFCOUNT, "-REF(cmMachineGroup): %s: count decremented to %d, label %s.\n", shown.c_str(), n,
             label ? label : "NULL");
    // Both tests use the local copy `n`, as `ref_count` may change once `ref_lock` is given back.
    // The lock is a member, so it must be released before the group deletes itself; after that
    // only locals may be touched.
    if (n < 0) abort();
    if (n == 0) delete this;
    return n;
}

bool cmMachineGroup::isPending(cmMachine* m) const { return pending.test(m->machineIndex()); }

void cmMachineGroup::setPending(cmMachine* m) {
    // The array grows on demand: with 32 bits, index 40 resizes it to 41, so that bit 40 exists
    // before it is set.
    if (m->machineIndex() >= pending.size()) pending.resize(m->machineIndex() + 1);
    pending.set(m->machineIndex());
}

bool cmMachineGroup::isGrouped(cmMachine* m) const { return members.test(m->machineIndex()); }

cmMachine* cmMachineGroup::getFirstMachine(MachineTable::iterator& it) {
    it = machines.begin();
    return getNextMachine(it);
}

cmMachine* cmMachineGroup::getNextMachine(MachineTable::iterator& it) {
    // An empty table ends here at once, so getFirstMachine needs no test of its own.
    if (it.atEnd()) return nullptr;
    cmMachine* m = *it;
    ++it;
    return m;
}
