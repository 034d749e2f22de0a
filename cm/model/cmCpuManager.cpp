/*
 * Tracks the CPUs in use as bit sets, one for the real state and one for each virtual-space slot,
 * and builds task bindings from them. A set bit means in use, so the decrease functions set bits
 * and the increase functions clear them. Changes come directly from a usage, or are first
 * collected in usedCpus.requirement and then applied. Applying leaves the staged set filled, so a
 * new round starts with initializeRequirementsOnResources. The binding tests only read these sets
 * and join the spaces of the current range through usedInRange.
 */
#include "cm/model/cmCpuManager.h"

#include <algorithm>

#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/CpuUsage.h"
#include "job/GnMachine.h"
#include "job/StepScheduleResult.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"

namespace {

// Both CPU walks of the binding test end after this many visits.
constexpr int kMaxVisits = 10002;

// a = a without the bits of b (a ∩ ¬b, ¬b taken over the wider of the two).
void clearBits(BitArray& a, const BitArray& b) {
    BitArray not_b(b);
    // Widening has to come before the complement, so that positions beyond the width of b turn
    // into ones. With a = {1, 6} over 8 CPUs and b = {1} over 4, the result is {6}; complementing
    // first would leave position 6 at zero and lose it.
    not_b.resize(std::max(a.size(), b.size()));
    not_b.complement();
    a &= not_b;
}

}  // namespace

cmCpuManager::cmCpuManager() {
    usedCpus.realAmount.reset(0);
    for (int s = 0; s < usedCpus.vspaces.count; s++) usedCpus.virtualAmounts[s].reset(0);
}

cmCpuManager::~cmCpuManager() = default;

CpuManager* cmCpuManager::allocCpuMgr() { return new cmCpuManager(); }

// ---------------------------------------------------------------------------------------------
// Staging and applying

void cmCpuManager::initializeRequirementsOnResources() { usedCpus.requirement.reset(0); }

void cmCpuManager::increaseRequirementsOnResources(CpuUsage* usage) {
    if (!usage) return;
    const BitArray& cpus = usage->cpuBArray();
    if (cpus.size() >= usedCpus.requirement.size()) usedCpus.requirement.resize(cpus.size());
    usedCpus.requirement |= cpus;
}

void cmCpuManager::decreaseRequirementsOnResources(CpuUsage* usage) {
    if (!usage) return;
    const BitArray& cpus = usage->cpuBArray();
    if (cpus.size() >= usedCpus.requirement.size()) usedCpus.requirement.resize(cpus.size());
    clearBits(usedCpus.requirement, cpus);
}

void cmCpuManager::decreaseVirtualResourcesByRequirements() {
    const VirtualSpaces& vs = usedCpus.vspaces;
    for (int p = vs.first; p <= vs.last; p++) {
        const int slot = vs.slot(p);
        // A position without a slot has a negative number here and is skipped.
        if (slot >= 0) usedCpus.virtualAmounts[slot] |= usedCpus.requirement;
    }
}

void cmCpuManager::increaseVirtualResourcesByRequirements() {
    const VirtualSpaces& vs = usedCpus.vspaces;
    for (int p = vs.first; p <= vs.last; p++) {
        const int slot = vs.slot(p);
        if (slot >= 0) clearBits(usedCpus.virtualAmounts[slot], usedCpus.requirement);
    }
}

void cmCpuManager::decreaseRealResourcesByRequirements() {
    usedCpus.realAmount |= usedCpus.requirement;
    const VirtualSpaces& vs = usedCpus.vspaces;
    // Starts at 0 and not at vs.first, because a real change also counts in the spaces ahead of
    // the range. With a range of 2 to 4, positions 0 to 4 are changed.
    for (int p = 0; p <= vs.last; p++) {
        const int slot = vs.slot(p);
        if (slot >= 0) usedCpus.virtualAmounts[slot] |= usedCpus.requirement;
    }
}

void cmCpuManager::increaseRealResourcesByRequirements() {
    // Unlike increaseRealResources, this path does not touch lastFreedCpu, so the rotation in
    // check_usage keeps its starting point.
    clearBits(usedCpus.realAmount, usedCpus.requirement);
    const VirtualSpaces& vs = usedCpus.vspaces;
    for (int p = 0; p <= vs.last; p++) {
        const int slot = vs.slot(p);
        if (slot >= 0) clearBits(usedCpus.virtualAmounts[slot], usedCpus.requirement);
    }
}

// ---------------------------------------------------------------------------------------------
// Step accounting

void cmCpuManager::grow(int width) {
    // The width of the real set alone decides whether anything is widened.
    if (usedCpus.realAmount.size() >= width) return;
    usedCpus.realAmount.resize(width);
    // Only widened: a set that is wider already keeps its bits.
    for (int s = 0; s < usedCpus.vspaces.count; s++) {
        BitArray& set = usedCpus.virtualAmounts[s];
        if (set.size() < width) set.resize(width);
    }
    if (usedCpus.requirement.size() < width) usedCpus.requirement.resize(width);
}

void cmCpuManager::decreaseRealResources(CpuUsage* usage) {
    if (!usage) return;
    const BitArray& cpus = usage->cpuBArray();
    grow(cpus.size());
    usedCpus.realAmount |= cpus;
    const VirtualSpaces& vs = usedCpus.vspaces;
    for (int p = 0; p <= vs.last; p++) {
        const int slot = vs.slot(p);
        if (slot >= 0) usedCpus.virtualAmounts[slot] |= cpus;
    }
}

void cmCpuManager::increaseRealResources(CpuUsage* usage) {
    if (!usage) return;
    const BitArray& cpus = usage->cpuBArray();
    // Giving back CPUs 2 and 5 stores 5, so the next rotation starts at CPU 6. A usage without
    // CPUs keeps the earlier value.
    if (!cpus.isEmpty()) lastFreedCpu = cpus.findLastOne();
    grow(cpus.size());
    clearBits(usedCpus.realAmount, cpus);
    const VirtualSpaces& vs = usedCpus.vspaces;
    for (int p = 0; p <= vs.last; p++) {
        const int slot = vs.slot(p);
        if (slot >= 0) clearBits(usedCpus.virtualAmounts[slot], cpus);
    }
}

void cmCpuManager::initializeVirtualResources(int p) {
    const VirtualSpaces& vs = usedCpus.vspaces;
    const int slot = vs.slot(p);
    if (slot < 0) return;
    if (p == 0) {
        usedCpus.virtualAmounts[slot] = usedCpus.realAmount;
        return;
    }
    // The predecessor must already hold its final set, so several new spaces have to be set up in
    // ascending order. A predecessor without a slot, or with one past the end of the sets, counts
    // as having nothing in use.
    const int from = vs.slot(p - 1);
    const SimpleVector<BitArray>& sets = usedCpus.virtualAmounts;
    BitArray previous = from >= 0 && from < sets.size() ? sets[from] : BitArray();
    usedCpus.virtualAmounts[slot] = previous;
}

// ---------------------------------------------------------------------------------------------
// The binding test

BitArray cmCpuManager::usedInRange() const {
    const VirtualSpaces& vs = usedCpus.vspaces;
    const SimpleVector<BitArray>& sets = usedCpus.virtualAmounts;
    BitArray used;
    for (int p = vs.first; p <= vs.last; p++) {
        const int slot = vs.slot(p);
        if (slot >= 0 && slot < sets.size()) used |= sets[slot];
    }
    return used;
}

int cmCpuManager::check_usage(const int& cpusPerTask, const int& minTasks, const int& maxTasks,
                              Vector<CpuUsage*>& usages, const BitArray* mask, const int& when) const {
    dprintfx(D_TRACE, "cmCpuManager::check_usage: Entered\n");
    const int c = cpusPerTask;
    const int lo = minTasks;
    const int hi = maxTasks;
    const int n = availableCpus.size();

    BitArray candidates = availableCpus;
    if (mask) candidates &= *mask;
    if (candidates.isEmpty()) {
        // The number in the Exiting traces names the exit taken, not the result: this one logs 1
        // and returns 0. No reason is stored here, even without a mask.
        dprintfx(D_TRACE, "cmCpuManager::check_usage: Exiting(%d)\n", 1);
        return 0;
    }

    const bool consumable = machine() && machine()->isConsumableCpusEnabled();
    int t = 0;
    // With 10 candidates, 4 CPUs per task and a maximum of 3, a consumable machine gets min(3, 10
    // / 4) = 2 tasks. Otherwise the maximum is taken as it is.
    if (when == 1) t = consumable && c != 0 ? std::min(hi, candidates.ones() / c) : hi;

    BitArray free_cpus = availableCpus;
    clearBits(free_cpus, usedInRange());

    if (when == 0) {
        if (consumable) {
            if (c != 0) {
                // Narrowing the candidates themselves, and not just the count, also keeps the
                // binding walk below off the CPUs in use.
                candidates &= free_cpus;
                t = std::min(hi, candidates.ones() / c);
            } else {
                t = hi;
            }
        } else if (c != 0) {
            // Over-subscription: the free CPUs first, then busy ones in rotation after the CPU
            // freed last, until enough tasks are covered.
            BitArray chosen = candidates;
            // For 8 candidate CPUs with 0 and 1 free, 2 CPUs per task, a maximum of 3 and
            // lastFreedCpu 3, the free pair covers one task. The walk then adds 4 and 5 for the
            // second and 6 and 7 for the third, and stops with {0, 1, 4, 5, 6, 7} chosen.
            chosen &= free_cpus;
            int k = chosen.ones() / c;
            int j = 0;
            int i = lastFreedCpu + 1;
            for (int visits = 0; k < hi; visits++) {
                if (i >= n) {
                    // Without a freed CPU the walk began at 0, so reaching the end means that
                    // every CPU has been visited once.
                    if (lastFreedCpu == -1) break;
                    i = 0;
                }
                // Back at the CPU freed last, the round is complete. If that number is n or higher
                // this test cannot match, and the visit limit below bounds the walk.
                if (i == lastFreedCpu) break;
                if (candidates.test(i) && !chosen.test(i)) {
                    chosen.set(i);
                    if (++j >= c) {
                        k++;
                        j = 0;
                    }
                }
                if (visits >= kMaxVisits - 1) break;
                i++;
            }
            // The choice replaces the candidates only if it covers the minimum; otherwise the
            // binding walk uses all of them. In both cases the task count is the maximum, since
            // busy CPUs may be shared.
            if (k >= lo) candidates = chosen;
            t = hi;
        } else {
            t = hi;
        }
    }

    // Any value of when other than 0 and 1 arrives with t = 0, so with a positive minimum it ends
    // here as a shortfall.
    if (t < lo) {
        if (mask) {
            dprintfx(D_TRACE, "cmCpuManager::check_usage: Exiting(%d)\n", 2);
            return t;
        }
        StepScheduleResult::storeMachineResult(
            815,
            "This machine cannot not meet the %s request of this step. The number of tasks meeting the requirement = "
            "%d, needed = %d.",
            "RSet/CPU", t, lo);
        dprintfx(D_TRACE, "cmCpuManager::check_usage: Exiting(%d)\n", 3);
        return 0;
    }
    if (when != 0 && when != 1) {
        dprintfx(D_TRACE, "cmCpuManager::check_usage: Exiting(%d)\n", 4);
        return t;
    }

    if (c != 0) {
        // Each candidate CPU in turn joins the task being filled; on a machine whose CPUs are
        // not consumable the walk starts again at CPU 0, handing the same CPUs to further tasks.
        BitArray task(n, 0);
        int in_task = 0;
        int made = 0;
        int i = 0;
        for (int visits = 0; made < hi && visits < kMaxVisits; visits++) {
            // A consumable machine stops after one round: candidates {0, 2, 3, 5, 6} with 2 CPUs
            // per task and a maximum of 4 give {0, 2} and {3, 5}, and the unfinished task with CPU
            // 6 is dropped. If not consumable, candidates {0, 1, 2, 3} with a maximum of 3 give
            // {0, 1}, {2, 3} and {0, 1} again.
            if (i >= n) {
                if (consumable) break;
                i = 0;
            }
            if (candidates.test(i)) {
                task.set(i);
                if (++in_task == c) {
                    CpuUsage* u = new CpuUsage(task);
                    u->get_ref(nullptr);
                    usages.insert(u);
                    made++;
                    task.reset(0);
                    in_task = 0;
                }
            }
            i++;
        }
    } else {
        // With no CPU count per task, each task gets a usage over the whole candidate set, so the
        // tasks share those CPUs.
        for (int k = 0; k < t; k++) {
            CpuUsage* u = new CpuUsage(candidates);
            u->get_ref(nullptr);
            usages.insert(u);
        }
    }
    dprintfx(D_TRACE, "cmCpuManager::check_usage: Exiting(%d)\n", 5);
    return t;
}

bool cmCpuManager::test_schedule_with_requirements(CpuUsage* usage) {
    const BitArray used = usedInRange();
    const BitArray& staged = usedCpus.requirement;
    // A null usage becomes an empty set, which leaves only the staged CPUs to be tested against
    // those in use. With {0, 1} in use, {2} staged and a usage of {2, 3}, the first two overlaps
    // are empty but the last is {2}, so the answer is false.
    BitArray cpus = usage ? usage->cpuBArray() : BitArray();
    BitArray used_staged = used;
    used_staged &= staged;
    BitArray used_usage = cpus;
    used_usage &= used;
    BitArray staged_usage = cpus;
    staged_usage &= staged;
    // The flag is tested first so that the four text forms are built only when they will be
    // logged.
    if (dprintf_flag_is_set(D_FULLDEBUG))
        dprintfx(D_FULLDEBUG,
                 "AFNT #cmCpuManager# %s:  used_cpus = %s used_req_cpus = %s  used_cu_cpus = %s req_cu_cpus %s \n",
                 "Boolean cmCpuManager::test_schedule_with_requirements(CpuUsage*)", string(used).c_str(),
                 string(used_staged).c_str(), string(used_usage).c_str(), string(staged_usage).c_str());
    return used_staged.isEmpty() && used_usage.isEmpty() && staged_usage.isEmpty();
}

string cmCpuManager::useText(const GnMachine* machine, const BitArray& cpus, int tasks) {
    BitArray used;
    // Only the real set is read, so virtual spaces do not show in the text. Without a machine or a
    // CPU manager the set stays empty.
    if (const CpuManager* mgr = machine ? machine->cpuManager() : nullptr) used = mgr->usedCpus.realAmount;
    const GnCluster* cluster = GnConfig::this_cluster;
    if (cluster && cluster->consumable_resources.find(string("ConsumableCpus"))) {
        string out("Tasks Running = ");
        out += tasks;
        return out;
    }
    // The task count is not used in this form; the text lists CPUs in use by any step, limited to
    // those asked about.
    used &= cpus;
    return string(used);
}
