/*
 * Takes a snapshot of one founding machine's attributes and summaries, then admits or keeps other
 * machines by comparing them with that snapshot, not with one another. The order is init, then
 * addMachine for the founder as well, since init enrols nobody; canGroup screens later candidates
 * and isIn rechecks members. Three isGroupable tests do the comparing through small helpers that
 * return true for a difference, so a chain of them joined by || ends at the first mismatch.
 * Membership is keyed by machine number in the bit arrays and the table, while references between
 * group and machines govern lifetime.
 */
#include "cm/model/cmMachineGroup.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "cm/model/CountedRecord.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/GnRunpolicy.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"

namespace {

// Group numbers, process-wide: the first group initialised is number 1.
std::atomic<int> next_group_number{1};

// The exclusive mark of the log lines. A machine that reported no run policy is not exclusive.
char mark(const cmMachine* m) { return m->isExclusive() ? 'E' : 'S'; }

// One attribute difference: the line is built only while the category is on.
bool differs(const char* label, const string& machine, const string& group) {
    if (dprintf_flag_is_set(D_FULLDEBUG))
        dprintfx(D_FULLDEBUG, "CMP_MACH_ATTR(\"%s\"),\t[%s] vs. [%s],\trc = %d.\n", label, machine.c_str(),
                 group.c_str(), 1);
    // The result is fixed at true so that a caller can log the difference and return its verdict
    // in one statement.
    return true;
}

bool intDiffers(const char* label, long long machine, long long group) {
    // Both sides are widened to long long, so int attributes and 64-bit memory sizes share this
    // one test without losing high bits.
    if (machine == group) return false;
    // Leaves before any formatting when the line would not be printed; the verdict is the same
    // either way.
    if (!dprintf_flag_is_set(D_FULLDEBUG)) return true;
    // The longest value, -9223372036854775808, takes 20 characters and a terminator, so 32 bytes
    // are enough.
    char m[32], g[32];
    snprintf(m, sizeof m, "%lld", machine);
    snprintf(g, sizeof g, "%lld", group);
    return differs(label, string(m), string(g));
}

// Exact equality: an unordered comparison is a difference too.
bool doubleDiffers(const char* label, double machine, double group) {
    // A NaN is unequal even to itself, so a group whose snapshot held one would match no machine,
    // its founder included.
    if (machine == group) return false;
    if (!dprintf_flag_is_set(D_FULLDEBUG)) return true;
    char m[40], g[40];
    // Seventeen significant digits tell any two different doubles apart. 1.0 and the next double
    // above it print as 1 and 1.0000000000000002, whereas a shorter format could log two
    // equal-looking values as a difference.
    snprintf(m, sizeof m, "%.17g", machine);
    snprintf(g, sizeof g, "%.17g", group);
    return differs(label, string(m), string(g));
}

bool textDiffers(const char* label, const string& machine, const string& group) {
    if (strcmpx(machine.c_str(), group.c_str()) == 0) return false;
    return differs(label, machine, group);
}

// Summaries compare entry by entry in their stored (sorted) order.
bool summaryDiffers(const char* label, bool same) {
    // The caller has already done the comparison, so the log can name the summary that differs but
    // not show its contents.
    if (same) return false;
    dprintfx(D_FULLDEBUG, "CMP_MACH_SUMM(\"%s\"),\trc = %d.\n", label, 1);
    return true;
}

bool sameModules(const McmMgrSummary_t& a, const McmMgrSummary_t& b) {
    // Passing both end iterators makes lists of unequal length compare as different instead of
    // reading past the shorter one. Position counts: modules with 4 and 8 CPUs do not match
    // modules with 8 and 4.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const GnMcmSummary& x, const GnMcmSummary& y) {
        return x.numCpus == y.numCpus && x.ports == y.ports;
    });
}

bool sameAdapters(const AdapterSummary_t& a, const AdapterSummary_t& b) {
    return a.names == b.names && a.networks == b.networks;
}

}  // namespace

// The count starts at zero, so somebody must take a reference before anyone gives one back: a
// release on a fresh group would bring it to -1 and abort. The attribute values are placeholders
// until init copies a machine's own, and the summary getters assert until then.
cmMachineGroup::cmMachineGroup()
    : name("UNKNOWN"),
      number(0),
      lock(1, 0),
      members(32, 0),
      pending(32, 0),
      counted_exclusive(32, 0),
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
    // Only the table is emptied here. The reference held on each machine is given back by
    // delMachine, and a member's link keeps the group's count above zero, so members have to leave
    // before this point is reached.
    machines.clear();
    cleanAllSummary();
    for (CountedRecord*& a : sampleMachAllocs) {
        // Each filled slot owns one reference on its record; an empty slot is null and is skipped.
        if (a) a->rel_ref(nullptr);
        a = nullptr;
    }
    dprintfx(D_FULLDEBUG, "destroy cmMachineGroup %s\n", name.c_str());
}

void cmMachineGroup::init(cmMachine& m) {
    GN_ASSERT_TEXT(countAll == 0, "countAll == 0");
    // fetch_add returns the value before the increment, so two groups initialised at once still
    // get different numbers. A group that is initialised again gets a new number and therefore a
    // new name.
    number = next_group_number.fetch_add(1);
    char buf[67];
    snprintf(buf, sizeof buf, "machGroup_%d[%p]", number, static_cast<void*>(this));
    // The text is formatted beforehand, so the lock covers just the assignment that get_ref and
    // rel_ref must not see half done.
    ref_lock.p();
    name = buf;
    ref_lock.v();
    dprintfx(D_FULLDEBUG, "name cmMachineGroup %s\n", name.c_str());

    // Must come before the copies and swaps: it resets pcore_sibling_count and start_expr, which
    // are filled further down, and it drops the old summaries so that the swaps do not hand them
    // to the machine.
    cleanAllSummary();
    // The summaries have to exist before the swaps below take them; a null one would trip the
    // assertion in its getter at the first comparison.
    m.doAllSummary();
    enforceResources = m.enforceResources();
    enforceCpu = m.enforceCpu();
    enforceMemory = m.enforceMemory();
    enforceVMemory = m.enforceVMemory();
    enforceLargePageMemory = m.enforceLargePageMemory();
    rset_support_type = m.get_rset_support_type();
    architecture = m.get_architecture();
    cpus = m.get_cpus();
    custom_metric = m.get_custom_metric();
    machine_speed = m.get_machine_speed();
    master_node_exclusive = m.get_master_node_exclusive();
    opsys = m.get_opsys();
    real_memory = m.get_real_memory();
    state_avail = m.check_state_avail();
    large_page_size = m.get_large_page_size();
    large_page_count = m.get_large_page_count();
    total_real_memory = m.get_total_real_memory();
    smt_state = m.get_smt_state();
    // The record keeps the level as a number; the group compares its decimal text.
    level = string(m.level());
    if (const GnRunpolicy* policy = m.runpolicy()) {
        machine_mode = policy->get_machine_mode();
        max_tasks_per_machine = policy->get_max_tasks_per_machine();
        dstg_max_tasks_per_machine = policy->get_dstg_max_tasks_per_machine();
    }
    pcore_sibling_count = m.pcore_sibling_count;
    start_expr = m.start_expr_text;

    // The summaries move over; the machine builds its own again when next asked.
    std::swap(summaries.p_rlSummary, m.summaries.p_rlSummary);
    std::swap(summaries.p_adpSummary, m.summaries.p_adpSummary);
    std::swap(summaries.p_mcmMgrSummary, m.summaries.p_mcmMgrSummary);
    std::swap(summaries.p_flSummary, m.summaries.p_flSummary);
    std::swap(summaries.p_plSummary, m.summaries.p_plSummary);
    std::swap(summaries.p_runclassSummary, m.summaries.p_runclassSummary);
    dprintfx(D_FULLDEBUG, "initialize cmMachineGroup %s, initial machine %s\n", name.c_str(), m.name().c_str());
}

void cmMachineGroup::addMachine(cmMachine* m) {
    // A repeated add must stop here, or the machine would be counted twice and given a second
    // reference that a single delMachine could not undo.
    if (isGrouped(m)) return;
    m->setMachineGroup(this);
    // This number is the key everywhere: machine 5 has bit 5 in members, entry 5 in the table, and
    // perhaps bit 5 in pending and counted_exclusive.
    const int n = m->machineIndex();
    machines.insert(n, m);
    m->get_ref("void cmMachineGroup::addMachine(cmMachine*)");
    members.set(n);
    countAll++;
    if (m->isExclusive()) {
        counted_exclusive.set(n);
        countExclusive++;
    }
    dprintfx(D_FULLDEBUG, "add machine, [\"%s\":%c] to   group, [\"%s\":%d:%d]\n", m->name().c_str(), mark(m),
             name.c_str(), countAll.load(), countExclusive.load());
}

// The caller holds a reference of its own on the group: the machine's link gives its one up.
void cmMachineGroup::delMachine(cmMachine* m) {
    if (!isGrouped(m)) return;
    m->setMachineGroup(nullptr);
    const int n = m->machineIndex();
    machines.remove(n);
    m->rel_ref("void cmMachineGroup::delMachine(cmMachine*)");
    members.clear(n);
    // Without this, a machine that joined later under the same number would start out marked
    // pending.
    pending.clear(n);
    countAll--;
    // What the member added when it joined, whatever its mode is now.
    if (counted_exclusive.test(n)) {
        // For example, a machine joins as exclusive and countExclusive goes from 0 to 1. It turns
        // shared and then leaves: its bit is still set, so the count returns to 0, where a test of
        // its present mode would have left it at 1.
        counted_exclusive.clear(n);
        countExclusive--;
    }
    dprintfx(D_FULLDEBUG, "del machine, [\"%s\":%c] from group, [\"%s\":%d:%d]\n", m->name().c_str(), mark(m),
             name.c_str(), countAll.load(), countExclusive.load());
}

bool cmMachineGroup::canGroup(cmMachine* m) {
    GN_ASSERT_TEXT(m->machine_group == nullptr, "cm_machine->getMachineGroup()==__null");
    // The static test reads the machine's summaries and attributes only if the dynamic one passed.
    // A machine without a run policy is refused by the dynamic test at once.
    const bool rc = isGroupable_dynamic(m) && isGroupable_static(m) && isGroupable_config(m);
    dprintfx(D_FULLDEBUG, "cmMachineGroup::can [\"%s\":%c] be grouped into [\"%s\":%d:%d]? rc = %s\n",
             m->name().c_str(), mark(m), name.c_str(), countAll.load(), countExclusive.load(), rc ? "true" : "false");
    return rc;
}

bool cmMachineGroup::isIn(cmMachine* m) {
    GN_ASSERT_TEXT(m->machine_group != nullptr, "cm_machine->getMachineGroup()!=__null");
    // The assertion only shows that the machine has some group. One linked to a different group
    // fails the member bit here and yields false, with no attributes compared.
    const bool rc = isGrouped(m) && isGroupable_dynamic(m) && isGroupable_static(m);
    dprintfx(D_FULLDEBUG, "cmMachineGroup::is [\"%s\":%c] in [\"%s\":%d:%d]? rc = %s\n", m->name().c_str(),
             mark(m), name.c_str(), countAll.load(), countExclusive.load(), rc ? "true" : "false");
    return rc;
}

// The name is copied with the count, under ref_lock: once the count is given back, another
// holder's release may destroy the group before the trace line is written, and a group being
// reused is renamed while its former members still release it.
int cmMachineGroup::get_ref(const char* label) {
    ref_lock.p();
    const string shown = name;
    // The new count is kept in a local, so the line logged after the unlock shows this call's own
    // result and not another holder's later change.
    int n = ++ref_count;
    ref_lock.v();
    dprintfx(D_REFCOUNT, "+REF(cmMachineGroup): %s: count incremented to %d, label %s.\n", shown.c_str(), n,
             label ? label : "NULL");
    return n;
}

int cmMachineGroup::rel_ref(const char* label) {
    ref_lock.p();
    const string shown = name;
    int n = --ref_count;
    // The semaphore is a member of the group, so it has to be released before the delete below
    // destroys it.
    ref_lock.v();
    dprintfx(D_REFCOUNT, "-REF(cmMachineGroup): %s: count decremented to %d, label %s.\n", shown.c_str(), n,
             label ? label : "NULL");
    if (n < 0) abort();
    // Because the decrement was made under the lock, just one caller can see zero and delete.
    // After this the object is gone, and only the local n may be used.
    if (n == 0) delete this;
    return n;
}

// Needs no membership check of its own: setPending asserts membership and delMachine clears the
// mark.
bool cmMachineGroup::isPending(cmMachine* m) const { return pending.test(m->machineIndex()); }

void cmMachineGroup::setPending(cmMachine* m) {
    GN_ASSERT_TEXT(isGrouped(m), "isGrouped(cm_machine)");
    pending.set(m->machineIndex());
    dprintfx(D_FULLDEBUG, "set machine, [\"%s\":%c], pending in group, [\"%s\":%d:%d]\n", m->name().c_str(),
             mark(m), name.c_str(), countAll.load(), countExclusive.load());
}

void cmMachineGroup::unsetPending(cmMachine* m) {
    GN_ASSERT_TEXT(isGrouped(m), "isGrouped(cm_machine)");
    pending.clear(m->machineIndex());
    dprintfx(D_FULLDEBUG, "unset machine, [\"%s\":%c], pending in group, [\"%s\":%d:%d]\n", m->name().c_str(),
             mark(m), name.c_str(), countAll.load(), countExclusive.load());
}

bool cmMachineGroup::isGrouped(cmMachine* m) const { return members.test(m->machineIndex()); }

cmMachine* cmMachineGroup::getFirstMachine(MachineTable::iterator& it) {
    it = machines.begin();
    return getNextMachine(it);
}

cmMachine* cmMachineGroup::getNextMachine(MachineTable::iterator& it) {
    // An empty table is at its end from the start, so getFirstMachine returns null as well. With
    // three members, the first call and two next calls give machines and the following call gives
    // null.
    if (it.atEnd()) return nullptr;
    cmMachine* m = *it;
    ++it;
    return m;
}

void cmMachineGroup::cleanAllSummary() {
    summaries.clear(name.c_str(), "machineGroup");
    // From here until the next init the group has nothing to compare with, so the grouping tests
    // must not run: the getters they use would assert.
    pcore_sibling_count = -1;
    start_expr = "";
}

const ResourceListSummary_t& cmMachineGroup::getResourceListSummary() const {
    // The reference returned points into the group's own summary, so callers must not keep it
    // across cleanAllSummary or init. The same holds for the five getters that follow.
    GN_ASSERT_TEXT(summaries.p_rlSummary != nullptr, "p_rlSummary != __null");
    return *summaries.p_rlSummary;
}

const AdapterSummary_t& cmMachineGroup::getAdapterSummary() const {
    GN_ASSERT_TEXT(summaries.p_adpSummary != nullptr, "p_adpSummary != __null");
    return *summaries.p_adpSummary;
}

const McmMgrSummary_t& cmMachineGroup::getMcmMgrSummary() const {
    GN_ASSERT_TEXT(summaries.p_mcmMgrSummary != nullptr, "p_mcmMgrSummary != __null");
    return *summaries.p_mcmMgrSummary;
}

const FeatureListSummary_t& cmMachineGroup::getFeatureListSummary() const {
    GN_ASSERT_TEXT(summaries.p_flSummary != nullptr, "p_flSummary != __null");
    return *summaries.p_flSummary;
}

const PoolListSummary_t& cmMachineGroup::getPoolListSummary() const {
    GN_ASSERT_TEXT(summaries.p_plSummary != nullptr, "p_plSummary != __null");
    return *summaries.p_plSummary;
}

const RunclassSummary_t& cmMachineGroup::getRunclassSummary() const {
    GN_ASSERT_TEXT(summaries.p_runclassSummary != nullptr, "p_runclassSummary != __null");
    return *summaries.p_runclassSummary;
}

bool cmMachineGroup::isGroupable_config(cmMachine* m) {
    dprintfx(D_FULLDEBUG, "%s, %s vs. %s\n", "bool cmMachineGroup::isGroupable_config(cmMachine*)", m->name().c_str(),
             name.c_str());
    // The enforcement flags matter only while the cluster enforces consumable resources
    // through KWG.
    const GnCluster* cluster = GnConfig::this_cluster;
    // With no cluster configured, or enforcement off, machines with different flags may share a
    // group.
    if (!cluster || !cluster->kwg_enablement) return true;
    return !(intDiffers("enforceResources()", m->enforceResources(), enforceResources) ||
             intDiffers("enforceCpu()", m->enforceCpu(), enforceCpu) ||
             intDiffers("enforceMemory()", m->enforceMemory(), enforceMemory) ||
             intDiffers("enforceVMemory()", m->enforceVMemory(), enforceVMemory) ||
             intDiffers("enforceLargePageMemory()", m->enforceLargePageMemory(), enforceLargePageMemory));
}

bool cmMachineGroup::isGroupable_static(cmMachine* m) {
    dprintfx(D_FULLDEBUG, "%s, %s vs. %s\n", "bool cmMachineGroup::isGroupable_static(cmMachine*)", m->name().c_str(),
             name.c_str());
    // Each argument is evaluated only when its turn comes, so the log names the first difference
    // in this order and says nothing about later ones.
    if (summaryDiffers("getResourceListSummary()", m->getResourceListSummary() == getResourceListSummary()) ||
        intDiffers("get_smt_state()", m->get_smt_state(), smt_state) ||
        intDiffers("get_cpus()", m->get_cpus(), cpus) ||
        summaryDiffers("getMcmMgrSummary()", sameModules(m->getMcmMgrSummary(), getMcmMgrSummary())) ||
        intDiffers("getPCoreMgrSiblingCnt()", m->getPCoreMgrSiblingCnt(), pcore_sibling_count) ||
        intDiffers("get_real_memory()", m->get_real_memory(), real_memory) ||
        intDiffers("get_large_page_size()", m->get_large_page_size(), large_page_size) ||
        intDiffers("get_large_page_count()", m->get_large_page_count(), large_page_count) ||
        intDiffers("get_total_real_memory()", m->get_total_real_memory(), total_real_memory) ||
        intDiffers("check_state_avail()", m->check_state_avail(), state_avail) ||
        summaryDiffers("getFeatureListSummary()", m->getFeatureListSummary() == getFeatureListSummary()) ||
        summaryDiffers("getPoolListSummary()", m->getPoolListSummary() == getPoolListSummary()) ||
        intDiffers("get_rset_support_type()", m->get_rset_support_type(), rset_support_type) ||
        doubleDiffers("get_machine_speed()", m->get_machine_speed(), machine_speed) ||
        intDiffers("get_master_node_exclusive()", m->get_master_node_exclusive(), master_node_exclusive) ||
        textDiffers("get_opsys()", m->get_opsys(), opsys) ||
        textDiffers("get_architecture()", m->get_architecture(), architecture) ||
        textDiffers("level()", string(m->level()), level))
        return false;
    // A machine that reported no run policy has no machine mode to compare.
    const GnRunpolicy* policy = m->runpolicy();
    // Refuses the machine even though everything above matched, and without logging a difference.
    if (!policy) return false;
    return !(textDiffers("get_machine_mode()", policy->get_machine_mode(), machine_mode) ||
             textDiffers("getSTARTExpr()", m->getSTARTExpr(), start_expr));
}

bool cmMachineGroup::isGroupable_dynamic(cmMachine* m) {
    dprintfx(D_FULLDEBUG, "%s, %s vs. %s\n", "bool cmMachineGroup::isGroupable_dynamic(cmMachine*)",
             m->name().c_str(), name.c_str());
    const GnRunpolicy* policy = m->runpolicy();
    if (!policy) return false;
    // With a maximum of 4 on the machine and 8 in the group, intDiffers returns true, the chain
    // stops before the summaries are read, and the negation makes the result false.
    return !(intDiffers("get_max_tasks_per_machine()", policy->get_max_tasks_per_machine(), max_tasks_per_machine) ||
             intDiffers("get_dstg_max_tasks_per_machine()", policy->get_dstg_max_tasks_per_machine(),
                        dstg_max_tasks_per_machine) ||
             summaryDiffers("getRunclassSummary()", m->getRunclassSummary() == getRunclassSummary()) ||
             summaryDiffers("getAdapterSummary()", sameAdapters(m->getAdapterSummary(), getAdapterSummary())));
}
