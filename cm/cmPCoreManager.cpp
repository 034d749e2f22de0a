/*
 * Counts the tasks on each processor core of a machine. The manager passes its accounting calls on
 * to its cores, and a core keeps two counters: tasks that touch it, and those among them with a
 * strict core request. Demand is either gathered task by task as a requirement and then applied in
 * one step to the virtual or real amounts, or booked for one task directly on the real amounts.
 * Gathering starts with a reset, or the previous round's demand would be applied again.
 */
#include "cm/cmPCoreManager.h"

#include "cm/cmCpuManager.h"
#include "job/CpuManager.h"
#include "job/CpuUsage.h"
#include "job/GnMachine.h"
#include "job/PCoreReq.h"

PCoreManager* cmPCoreManager::allocPCoreMgr() { return new cmPCoreManager(); }

GnPCore* cmPCore::allocPCore() { return new cmPCore(); }

namespace {

// Calls `op` on every core of the manager that is the central manager's own, in list order.
template <class Op>
void eachCore(const PCoreManager& mgr, Op op) {
    const SimpleVector<GnPCore*>& cores = mgr.cores();
    // A null entry or a core of another class fails the cast and is passed over, so it gets no
    // accounting.
    for (int i = 0; i < cores.size(); i++)
        if (cmPCore* c = dynamic_cast<cmPCore*>(cores[i])) op(*c);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The manager

void cmPCoreManager::initializeRequirementsOnResources() {
    eachCore(*this, [](cmPCore& c) { c.initializeRequirementsOnResources(); });
}

void cmPCoreManager::increaseRequirementsOnResources(CpuUsage* usage, const PCoreReq& req) {
    eachCore(*this, [&](cmPCore& c) { c.increaseRequirementsOnResources(usage, req); });
}

void cmPCoreManager::decreaseRequirementsOnResources(CpuUsage* usage, const PCoreReq& req) {
    eachCore(*this, [&](cmPCore& c) { c.decreaseRequirementsOnResources(usage, req); });
}

void cmPCoreManager::decreaseVirtualResourcesByRequirements() {
    eachCore(*this, [](cmPCore& c) { c.decreaseVirtualResourcesByRequirements(); });
}

void cmPCoreManager::increaseVirtualResourcesByRequirements() {
    eachCore(*this, [](cmPCore& c) { c.increaseVirtualResourcesByRequirements(); });
}

void cmPCoreManager::decreaseRealResourcesByRequirements() {
    eachCore(*this, [](cmPCore& c) { c.decreaseRealResourcesByRequirements(); });
}

void cmPCoreManager::increaseRealResourcesByRequirements() {
    eachCore(*this, [](cmPCore& c) { c.increaseRealResourcesByRequirements(); });
}

void cmPCoreManager::decreaseRealResources(CpuUsage* usage, const PCoreReq& req) {
    eachCore(*this, [&](cmPCore& c) { c.decreaseRealResources(usage, req); });
}

void cmPCoreManager::increaseRealResources(CpuUsage* usage, const PCoreReq& req) {
    eachCore(*this, [&](cmPCore& c) { c.increaseRealResources(usage, req); });
}

void cmPCoreManager::initializeVirtualResources(int p) {
    eachCore(*this, [p](cmPCore& c) { c.initializeVirtualResources(p); });
}

void cmPCoreManager::getPCoreCpuArray(const std::vector<GnPCore*>& list, BitArray& cpus) const {
    // Without a machine or CPU manager the array keeps the size it came with. The loop below only
    // adds bits, so CPUs set beforehand are not cleared by it.
    if (const CpuManager* cpu = machine() ? machine()->cpuManager() : nullptr) cpus.resize(cpu->cpuCount());
    for (GnPCore* c : list)
        if (c) cpus |= c->cpus;
}

// Filled by the core-combination search work.
int cmPCoreManager::check_usage(const PCoreReq&, const int&, const int&, Vector<CpuUsage*>&, const BitArray*,
                                const int&, int&) const {
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The core

bool cmPCore::touchedBy(const CpuUsage* usage) const {
    if (!usage) return false;
    // Works on a copy, since the intersection overwrites its left side. One shared CPU is enough:
    // a usage on CPUs 1 and 2 touches a core that has CPUs 2 and 3.
    BitArray common = usage->cpuBArray();
    common &= cpus;
    return !common.isEmpty();
}

void cmPCore::initializeRequirementsOnResources() {
    tasksRunning.resetRequirement();
    coreBoundTasks.resetRequirement();
}

// Counts tasks, not CPUs: a usage with two CPUs on this core and one on the next adds 1 to each
// core.
void cmPCore::increaseRequirementsOnResources(CpuUsage* usage, const PCoreReq& req) {
    if (!touchedBy(usage)) return;
    tasksRunning.increaseRequirement(1);
    if (req.isStrict()) coreBoundTasks.increaseRequirement(1);
}

// Needs the same usage and request as the matching increase; a different strictness would leave
// the two counters out of step.
void cmPCore::decreaseRequirementsOnResources(CpuUsage* usage, const PCoreReq& req) {
    if (!touchedBy(usage)) return;
    tasksRunning.decreaseRequirement(1);
    if (req.isStrict()) coreBoundTasks.decreaseRequirement(1);
}

void cmPCore::decreaseVirtualResourcesByRequirements() {
    tasksRunning.decreaseVirtualResourcesByRequirements();
    coreBoundTasks.decreaseVirtualResourcesByRequirements();
}

void cmPCore::increaseVirtualResourcesByRequirements() {
    tasksRunning.increaseVirtualResourcesByRequirements();
    coreBoundTasks.increaseVirtualResourcesByRequirements();
}

void cmPCore::decreaseRealResourcesByRequirements() {
    tasksRunning.decreaseRealResourcesByRequirements();
    coreBoundTasks.decreaseRealResourcesByRequirements();
}

void cmPCore::increaseRealResourcesByRequirements() {
    tasksRunning.increaseRealResourcesByRequirements();
    coreBoundTasks.increaseRealResourcesByRequirements();
}

// The counters hold tasks in use, not free room, so taking resources away raises them and giving
// them back lowers them.
void cmPCore::decreaseRealResources(CpuUsage* usage, const PCoreReq& req) {
    if (!touchedBy(usage)) return;
    tasksRunning.increaseReal(1);
    if (req.isStrict()) coreBoundTasks.increaseReal(1);
}

void cmPCore::increaseRealResources(CpuUsage* usage, const PCoreReq& req) {
    if (!touchedBy(usage)) return;
    tasksRunning.decreaseReal(1);
    if (req.isStrict()) coreBoundTasks.decreaseReal(1);
}

void cmPCore::initializeVirtualResources(int p) {
    tasksRunning.resetVirtual(p);
    coreBoundTasks.resetVirtual(p);
}

// Shows the real count; virtual bookings do not appear in the text.
cmPCore::operator string() const { return cmCpuManager::useText(machine(), cpus, tasksRunning.getReal()); }
