/*
 * Keeps count of the tasks running on each multi-chip module of a machine. The manager holds no
 * counts itself: it passes every accounting call to all its modules, and each module decides from
 * its CPUs whether a usage concerns it. Changes are either staged as requirements and then applied
 * to the projected or real values, or made directly on the real value for one usage. The manager
 * also gathers the CPUs and adapters of chosen modules.
 */
#include "cm/cmMcmManager.h"

#include "cm/cmCpuManager.h"
#include "job/CpuManager.h"
#include "job/CpuUsage.h"
#include "job/GnMachine.h"

McmManager* cmMcmManager::allocMcmMgr() { return new cmMcmManager(); }

GnMcm* cmMcm::allocMcm() { return new cmMcm(); }

namespace {

// Calls `op` on every module of the manager that is the central manager's own, in id order.
template <class Op>
void eachMcm(const McmManager& mgr, Op op) {
    // The null cursor starts the walk at the first module. A module that is not a cmMcm has no
    // task counter and is passed over.
    UiLink<GnMcm>* c = nullptr;
    for (GnMcm* m = mgr.getFirstMCM(c); m; m = mgr.getNextMCM(c))
        if (cmMcm* mcm = dynamic_cast<cmMcm*>(m)) op(*mcm);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The manager

void cmMcmManager::initializeRequirementsOnResources() {
    eachMcm(*this, [](cmMcm& m) { m.initializeRequirementsOnResources(); });
}

void cmMcmManager::increaseRequirementsOnResources(CpuUsage* usage) {
    eachMcm(*this, [usage](cmMcm& m) { m.increaseRequirementsOnResources(usage); });
}

void cmMcmManager::decreaseRequirementsOnResources(CpuUsage* usage) {
    eachMcm(*this, [usage](cmMcm& m) { m.decreaseRequirementsOnResources(usage); });
}

void cmMcmManager::decreaseVirtualResourcesByRequirements() {
    eachMcm(*this, [](cmMcm& m) { m.decreaseVirtualResourcesByRequirements(); });
}

void cmMcmManager::increaseVirtualResourcesByRequirements() {
    eachMcm(*this, [](cmMcm& m) { m.increaseVirtualResourcesByRequirements(); });
}

void cmMcmManager::decreaseRealResourcesByRequirements() {
    eachMcm(*this, [](cmMcm& m) { m.decreaseRealResourcesByRequirements(); });
}

void cmMcmManager::increaseRealResourcesByRequirements() {
    eachMcm(*this, [](cmMcm& m) { m.increaseRealResourcesByRequirements(); });
}

void cmMcmManager::decreaseRealResources(CpuUsage* usage) {
    eachMcm(*this, [usage](cmMcm& m) { m.decreaseRealResources(usage); });
}

void cmMcmManager::increaseRealResources(CpuUsage* usage) {
    eachMcm(*this, [usage](cmMcm& m) { m.increaseRealResources(usage); });
}

void cmMcmManager::initializeVirtualResources(int p) {
    eachMcm(*this, [p](cmMcm& m) { m.initializeVirtualResources(p); });
}

void cmMcmManager::mcmsCpuArray(std::vector<int>::const_iterator first, std::vector<int>::const_iterator last,
                                BitArray& cpus) const {
    const CpuManager* cpu = machine() ? machine()->cpuManager() : nullptr;
    // The result is sized to the machine's CPU count, or to 0 without a machine or CPU manager,
    // and cleared, so nothing the caller left in it survives.
    cpus.resize(cpu ? cpu->cpuCount() : 0);
    cpus.reset(0);
    // Ids without a module are skipped, and naming a module twice makes no difference to the
    // union.
    for (auto id = first; id != last; ++id)
        if (const GnMcm* m = getMCM(*id)) cpus |= m->cpus();
}

void cmMcmManager::mcmsAdpList(std::vector<int>::const_iterator first, std::vector<int>::const_iterator last,
                               std::list<GnAggregateAdapter*>& adapters) const {
    adapters.clear();
    // Adapters follow the order of the ids. Unlike the CPU union, an id given twice lists its
    // adapters twice.
    for (auto id = first; id != last; ++id)
        if (const GnMcm* m = getMCM(*id)) adapters.insert(adapters.end(), m->adapters().begin(), m->adapters().end());
}

// Filled by the module-combination search work.
int cmMcmManager::check_usage(McmReq&, const int&, const int&, SimpleVector<RSetUsage*>&, cmMcm*, const int&,
                              int& rc_usage, int&) const {
    rc_usage = 0;
    return -2;
}

// ---------------------------------------------------------------------------------------------
// The module

bool cmMcm::concernedBy(const CpuUsage* usage) const {
    // One shared CPU is enough. A usage on CPUs 3 and 4 concerns both a module with CPUs 0-3 and
    // one with 4-7, and each counts a whole task, so the sum over modules can exceed the number of
    // tasks. A null usage concerns no module.
    if (!usage) return false;
    // The intersection is made in a copy, so the usage keeps its own CPUs.
    BitArray common = usage->cpuBArray();
    common &= cpus();
    return !common.isEmpty();
}

// Clears the staged amount only; tasks already counted as real or projected stay.
void cmMcm::initializeRequirementsOnResources() { tasksRunning.resetRequirement(); }

void cmMcm::increaseRequirementsOnResources(CpuUsage* usage) {
    if (concernedBy(usage)) tasksRunning.increaseRequirement(1);
}

void cmMcm::decreaseRequirementsOnResources(CpuUsage* usage) {
    if (concernedBy(usage)) tasksRunning.decreaseRequirement(1);
}

void cmMcm::decreaseVirtualResourcesByRequirements() { tasksRunning.decreaseVirtualResourcesByRequirements(); }

void cmMcm::increaseVirtualResourcesByRequirements() { tasksRunning.increaseVirtualResourcesByRequirements(); }

void cmMcm::decreaseRealResourcesByRequirements() { tasksRunning.decreaseRealResourcesByRequirements(); }

void cmMcm::increaseRealResourcesByRequirements() { tasksRunning.increaseRealResourcesByRequirements(); }

void cmMcm::decreaseRealResources(CpuUsage* usage) {
    // The direction turns round here: the method's name speaks of free resources, the counter of
    // tasks in use. Taking a usage off therefore adds a running task.
    if (concernedBy(usage)) tasksRunning.increaseReal(1);
}

void cmMcm::increaseRealResources(CpuUsage* usage) {
    // Must be called with the same CPUs as the matching decrease, or a different set of modules
    // would give the task back.
    if (concernedBy(usage)) tasksRunning.decreaseReal(1);
}

void cmMcm::initializeVirtualResources(int p) { tasksRunning.resetVirtual(p); }

// The text shows the real count, not a projected or staged one.
cmMcm::operator string() const { return cmCpuManager::useText(machine(), cpus(), tasksRunning.getReal()); }
