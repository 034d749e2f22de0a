/*
 * Counts the tasks on each processor core and searches a machine's cores for room to bind new
 * ones. Accounting calls fan out from the manager through eachCore, and the per-usage ones change
 * a core's two counters only where touchedBy finds a shared CPU. Staged requirements add up until
 * initializeRequirementsOnResources clears them, and the ByRequirements calls apply the sum. The
 * search, check_usage, stands apart: it narrows the cores to candidates, offers combinations of
 * them to the CPU manager and returns usages, without staging anything in the counters.
 */
#include "cm/model/cmPCoreManager.h"

#include <algorithm>
#include <climits>

#include "cm/model/cmCpuManager.h"
#include "job/CpuManager.h"
#include "job/CpuUsage.h"
#include "job/GnMachine.h"
#include "job/PCoreReq.h"
#include "job/RSetReq.h"
#include "job/StepScheduleResult.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"
#include "util/SequenceUtils.h"

PCoreManager* cmPCoreManager::allocPCoreMgr() { return new cmPCoreManager(); }

// eachCore acts on cmPCore objects alone, so a core has to be of this class to take part in the
// accounting.
GnPCore* cmPCore::allocPCore() { return new cmPCore(); }

namespace {

// Calls `op` on every core of the manager that is the central manager's own, in list order.
template <class Op>
void eachCore(const PCoreManager& mgr, Op op) {
    const SimpleVector<GnPCore*>& cores = mgr.cores();
    // A null entry or a core of another class fails the cast and is skipped without a message.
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
    // The copy is worked out once and handed to every core, so all their counters take the space
    // from the same source.
    const VirtualSpaces::SpaceCopy copy = virtual_spaces().copyInto(p);
    eachCore(*this, [&copy](cmPCore& c) { c.initializeVirtualResources(copy); });
}

void cmPCoreManager::getPCoreCpuArray(const std::vector<GnPCore*>& list, BitArray& cpus) const {
    // Without a machine or a CPU manager the set keeps the width it came with. Null entries in the
    // list are passed over below.
    if (const CpuManager* cpu = machine() ? machine()->cpuManager() : nullptr) cpus.resize(cpu->cpuCount());
    for (GnPCore* c : list)
        if (c) cpus |= c->cpus;
}

// ---------------------------------------------------------------------------------------------
// The core search

namespace {

// The search examines at most this many combinations after the first one.
constexpr int kMaxCombinations = 10000;

// The two reason texts of the search: A has two blanks after the reason, B one.
const char* const kReasonA =
    "The \" %s \"  requirement of this job step cannot be satisfied on this machine because of  the following reason "
    ": \" %s \".  The resource requirement can be satisfied for only %d of the %d tasks requested.\n";
const char* const kReasonB =
    "The \" %s \"  requirement of this job step cannot be satisfied on this machine because of  the following reason "
    ": \" %s \". The resource requirement can be satisfied for only %d of the %d tasks requested.\n";
const char* const kCoreAffinity = "processor core affinity";

// SMT that is on by default counts the same as SMT that was switched on.
bool smtOn(SmtStateType s) { return s == SMT_ENABLED || s == SMT_ENABLED_BY_DEFAULT; }

// The CPUs of `cpus` that are not in use in any space of the current range (all of them when
// use is ignored).
BitArray usableOf(const BitArray& cpus, const CpuManager& cpu, bool ignoreUse) {
    BitArray usable = cpus;
    if (ignoreUse) return usable;
    const ResourceAmountDiscrete used = cpu.usedCpusBArray();
    const VirtualSpaces& vs = used.vspaces;
    BitArray busy;
    // Use is merged over the whole range: a CPU busy in just one space is ruled out. Positions
    // whose slot falls outside the array add nothing.
    for (int p = vs.first; p <= vs.last; p++) {
        const int slot = vs.slot(p);
        if (slot >= 0 && slot < used.virtualAmounts.size()) busy |= used.virtualAmounts[slot];
    }
    // Widened before the complement, so that CPUs past the end of the busy set also come out as
    // free. With 8 CPUs of which 1 and 2 are busy, the complement leaves 0 and 3 to 7.
    busy.resize(std::max(busy.size(), usable.size()));
    busy.complement();
    usable &= busy;
    return usable;
}

// Releases the usages from position `from` on; those before it stay.
void releaseFrom(Vector<CpuUsage*>& usages, int from) {
    for (int i = from; i < usages.size(); i++) usages[i]->rel_ref(nullptr);
    usages.resize(from);
}

}  // namespace

// Cores with too few usable CPUs add nothing, and the others add exactly cpusPerCore bits. For
// cpusPerCore 2, a core of CPUs 4 to 7 with 5 in use gives 4 and 6; if only 7 were free, it would
// give none. A missing CPU manager yields an empty mask of width 0.
BitArray cmPCoreManager::getCpusPerPCoreMask(const int& cpusPerCore, const int& when) const {
    const CpuManager* cpu = machine() ? machine()->cpuManager() : nullptr;
    const int n = cpu ? cpu->cpuCount() : 0;
    BitArray mask(n, 0);
    if (cpusPerCore == 0 || !cpu) return mask;
    const BitArray usable = usableOf(cpu->availCpusBArray(), *cpu, when == 1);
    const SimpleVector<GnPCore*>& list = cores();
    for (int k = 0; k < list.size(); k++) {
        // The core's lowest usable CPUs, when it has enough of them.
        BitArray taken(n, 0);
        int got = 0;
        for (int i = 0; i < n && got < cpusPerCore; i++)
            if (list[k]->cpus.test(i) && usable.test(i)) {
                taken.set(i);
                got++;
            }
        // The core's CPUs are collected in `taken` first, so a core that falls short leaves no
        // partial set in the mask.
        if (got == cpusPerCore) mask |= taken;
    }
    return mask;
}

// Works in three stages: checks that refuse the request outright, the search over core
// combinations, and plain CPU binding if the request permits it. Each return goes through `leave`,
// whose number in the trace tells which one was taken: 4, 7, 8 and 9 answer a task count, the
// others are refusals that answer 0.
int cmPCoreManager::check_usage(const PCoreReq& req, const int& minTasks, const int& maxTasks,
                                Vector<CpuUsage*>& usages, const BitArray* mask, const int& when, int& tasksMet) const {
    dprintfx(D_TRACE, "cmPCoreManager::check_usage: Entered\n");
    auto leave = [](int point, int result) {
        dprintfx(D_TRACE, "cmPCoreManager::check_usage: Exiting(%d)\n", point);
        return result;
    };
    const GnMachine* mach = machine();
    const cmCpuManager* cpu = mach ? dynamic_cast<const cmCpuManager*>(mach->cpuManager()) : nullptr;
    const SmtStateType smt = mach ? mach->get_smt_state() : SMT_NOT_SUPPORTED;
    const int threads = threadsPerCore();
    // A failed search gives back what it placed; what the caller's list held before stays.
    const int given = usages.size();

    // A request with cpuFallback passes this check, because it can still be met by plain CPU
    // binding at the end.
    if (!req.cpuFallback && smt == SMT_NOT_SUPPORTED) {
        StepScheduleResult::storeMachineResult(796, kReasonA, kCoreAffinity, "SMT is not support on this machine", 0,
                                               minTasks);
        return leave(1, 0);
    }
    // A null mask means no limit, while a mask that is present but empty leaves no CPU to bind to.
    if (mask && mask->isEmpty()) {
        StepScheduleResult::storeMachineResult(
            815, "This machine cannot meet the \" %s \" request of this step. The number of tasks meeting the "
                 "requirement = %d, needed = %d .\n",
            kCoreAffinity, 0, minTasks);
        return leave(2, 0);
    }
    // cpuFallback does not lift this condition: a number of CPUs per core can be asked for only
    // where SMT is on.
    if (req.cpusPerCore != 0 && !smtOn(smt)) {
        StepScheduleResult::storeMachineResult(796, kReasonB, kCoreAffinity, "SMT is not enabled on this machine", 0,
                                               minTasks);
        return leave(3, 0);
    }
    // Without SMT a core is one CPU, so CPUs spread over few cores are whole cores.
    const int kind = req.affinityKind == 2 && smt == SMT_DISABLED ? 1 : req.affinityKind;
    const bool consumable = mach && mach->isConsumableCpusEnabled();
    // When use is to be ignored, the core search runs only for a machine with consumable CPUs and
    // a request without fallback. Otherwise the answer is maxTasks at once, with nothing appended
    // to `usages`, so a caller must not expect one usage per task here.
    if (when == 1 && (!consumable || req.cpuFallback)) return leave(4, maxTasks);
    if (threads < req.cpusPerCore && !req.cpuFallback) {
        dprintfx(D_FULLDEBUG, "AFNT:#cmPCoreManager# not enough processor cores with sufficient cpus \n");
        StepScheduleResult::storeMachineResult(796, kReasonA, kCoreAffinity,
                                               "The number of cpus per core requested cannot be met", 0, minTasks);
        return leave(5, 0);
    }
    // With SMT on, the requested cores offer threads times affinityCount CPUs; with SMT off, one
    // CPU per core. For example, 2 cores of 4 threads give 8 CPUs, too few for 10 parallel
    // threads. The product is formed in 64 bits so that it cannot overflow an int. Where SMT is
    // not supported, the test is left out.
    const bool threads_short = smtOn(smt)             ? static_cast<long long>(threads) * req.affinityCount <
                                                            req.parallelThreads
                               : smt == SMT_DISABLED ? req.affinityCount < req.parallelThreads
                                                     : false;
    if (threads_short) {
        dprintfx(D_FULLDEBUG,
                 "AFNT:#cmPCoreManager# Not enough processor cores with sufficient cpus to bind all Parallel Threads. "
                 "\n");
        StepScheduleResult::storeMachineResult(
            791, kReasonA, "Parallel Threads",
            "The number of cpus from requested Cores are not enough to bind requested Parallel Threads", 0, minTasks);
        return leave(6, 0);
    }

    // Cores per combination (k) and CPUs per task (c; for whole cores set per combination). A
    // machine without cores gets a k that no candidate list reaches.
    int k = 0;
    int c = 0;
    // Kind 1 asks for affinityCount whole cores, the other kinds for affinityCount CPUs. A count
    // below 1 is taken as 1 in both cases.
    if (kind == 1) {
        k = std::max(req.affinityCount, 1);
    } else {
        c = std::max(req.affinityCount, 1);
        const int d = req.cpusPerCore != 0 ? std::min(req.cpusPerCore, threads) : threads;
        // Rounds up to the fewest cores that can hold c CPUs: for c = 5 and d = 2 this gives (5 +
        // 2 - 1) / 2 = 3 cores.
        k = d > 0 ? static_cast<int>((static_cast<long long>(c) + d - 1) / d) : INT_MAX;
    }

    // Candidates: the cores with enough usable CPUs, in list order.
    std::vector<GnPCore*> candidates;
    const SimpleVector<GnPCore*>& list = cores();
    // Without a CPU manager there are no candidates, and as k is at least 1 the search below,
    // which uses `cpu` unchecked, is then not entered.
    for (int i = 0; cpu && i < list.size(); i++) {
        BitArray usable = usableOf(list[i]->cpus, *cpu, when == 1);
        if (mask) usable &= *mask;
        // Even when no number per core is asked for, a core needs one usable CPU to qualify.
        if (usable.ones() >= std::max(req.cpusPerCore, 1)) candidates.push_back(list[i]);
    }

    int total = 0;
    if (static_cast<long long>(candidates.size()) >= k) {
        // Marks restart at 0 on the candidates; a core leaves the search once it is used, so its
        // mark ends at 0 or 1.
        for (GnPCore* core : candidates) core->setTasksRunningAcc(0);
        std::vector<GnPCore*> combination(candidates.begin(), candidates.begin() + k);
        // Computed once, as the loop changes no CPU's use. For cpusPerCore 0 this mask is empty,
        // which is why it is applied below only for a nonzero value.
        const BitArray per_core = getCpusPerPCoreMask(req.cpusPerCore, when);
        for (int counter = 0;; counter++) {
            BitArray x;
            for (GnPCore* core : combination) x |= core->cpus;
            if (req.cpusPerCore != 0) x &= per_core;
            // The task size is taken before the caller's mask is applied, so a mask that cuts into
            // the cores makes the combination fail. Two cores of 4 CPUs set c to 8; if the mask
            // leaves 6 of them, 6 < 8 and no task is placed.
            if (kind == 1) c = x.ones();
            if (mask) x &= *mask;
            bool more = true;
            int r = 0;
            // The minimum passed is 1, not minTasks, because each combination only has to
            // contribute something. New usages go straight into the caller's list, and a shortfall
            // is undone after the loop.
            if (c >= 1 && x.ones() >= c) r = cpu->check_usage(c, 1, maxTasks, usages, &x, when);
            total += r;
            if (r > 0) {
                // The cores of a placed task leave the search; it goes on from the first ones left.
                for (GnPCore* core : combination) {
                    core->setTasksRunningAcc(core->tasksRunningAcc + 1);
                    candidates.erase(std::find(candidates.begin(), candidates.end(), core));
                }
                // k keeps its value after a success, even if it was raised earlier, so later tasks
                // start from combinations of that size.
                more = static_cast<long long>(candidates.size()) >= k;
                if (more) combination.assign(candidates.begin(), candidates.begin() + k);
            } else if (!next_combination(candidates.begin(), candidates.end(), combination.begin(), combination.end(),
                                         k)) {
                // Kind 2 spreads a task over one core more once every k-combination failed.
                more = kind == 2 && static_cast<long long>(candidates.size()) > k;
                if (more) {
                    // The task size c stays the same while the combination grows. If c is 4 and
                    // each core has only 2 free CPUs, single cores fail, but a pair can hold the
                    // task.
                    k++;
                    combination.assign(candidates.begin(), candidates.begin() + k);
                }
            }
            // The counter runs over the whole search, successes included, and is not restarted per
            // task or when k grows. Reaching the limit is no failure in itself: the tasks placed
            // so far are still compared with minTasks below.
            if (counter > kMaxCombinations) {
                dprintfx(D_FULLDEBUG,
                         "AFNT:#cmPCoreManager# The maximium iterations over processor core combinations reached. "
                         "Could not find enough processor cores.\n");
                more = false;
            }
            if (total >= maxTasks) return leave(7, total);
            if (!more) break;
        }
    }

    if (total >= minTasks) return leave(8, total);
    // The fallback starts afresh: partial placements are given back and `total` is overwritten, so
    // the two searches never add up to reach minTasks.
    releaseFrom(usages, given);
    if (req.cpuFallback && cpu) {
        const int per_task = smtOn(smt) ? req.cpuReq(threads) : req.affinityCount;
        // Collected in a list of its own and then moved behind the caller's entries, so that
        // releaseFrom can cut back to `given` if this attempt falls short too.
        Vector<CpuUsage*> plain(0, 5);
        total = cpu->check_usage(per_task, minTasks, maxTasks, plain, mask, when);
        for (int i = 0; i < plain.size(); i++) usages.insert(plain[i]);
        if (total >= minTasks) return leave(9, total);
        releaseFrom(usages, given);
    }
    // Written on this exit alone, with the count from whichever search ran last.
    tasksMet = total;
    StepScheduleResult::storeMachineResult(796, kReasonA, kCoreAffinity,
                                           "not enough processor cores available on this machine", total, minTasks);
    return leave(10, 0);
}

// ---------------------------------------------------------------------------------------------
// The core

bool cmPCore::touchedBy(const CpuUsage* usage) const {
    if (!usage) return false;
    // Works on a copy, so the usage's own CPU set is not narrowed by the intersection.
    BitArray common = usage->cpuBArray();
    common &= cpus;
    return !common.isEmpty();
}

void cmPCore::initializeRequirementsOnResources() {
    tasksRunning.resetRequirement();
    coreBoundTasks.resetRequirement();
}

void cmPCore::increaseRequirementsOnResources(CpuUsage* usage, const PCoreReq& req) {
    if (!touchedBy(usage)) return;
    tasksRunning.increaseRequirement(1);
    if (req.isStrict()) coreBoundTasks.increaseRequirement(1);
}

// Must be given the same usage and request as the matching increase. A different strictness would
// change coreBoundTasks by a different amount than was staged.
void cmPCore::decreaseRequirementsOnResources(CpuUsage* usage, const PCoreReq& req) {
    if (!touchedBy(usage)) return;
    tasksRunning.decreaseRequirement(1);
    if (req.isStrict()) coreBoundTasks.decreaseRequirement(1);
}

// Here the names pass straight through to the counters, unlike the two per-usage real operations
// below, which turn the direction round.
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

// The counters hold use, not free amounts, so taking resources away raises them: a strict task
// starting on a core with counts 2 and 1 leaves 3 and 2.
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

// Both counters get the same copy, which keeps them in step for that space.
void cmPCore::initializeVirtualResources(const VirtualSpaces::SpaceCopy& copy) {
    tasksRunning.resetVirtual(copy);
    coreBoundTasks.resetVirtual(copy);
}

cmPCore::operator string() const { return cmCpuManager::useText(machine(), cpus, tasksRunning.getReal()); }
