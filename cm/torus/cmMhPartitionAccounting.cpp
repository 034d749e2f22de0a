// The partition manager's share of the torus accounting (cm/model/cmMhPartitionManager.h): the
// partitions that occupy the machine now, taken off its real amounts at every refresh, and the
// reusable ones, which count as free over the backfill timeline while the pass may hand them
// to its steps. The callers hold "mh_machine.lock" for writing and "mh_part_manager.lock" for
// reading; the top-dog search marks the reusable partitions its step needs under
// "mh_part_manager.lock" alone, for writing.

#include <utility>

#include "cm/model/cmMhPartition.h"
#include "cm/model/cmMhPartitionManager.h"
#include "cm/model/cmStep.h"
#include "cm/torus/cmMhMachine.h"
#include "cm/torus/cmMhManager.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"

namespace {

bool isPartitionTORUS(const cmMhPartition* p) { return p->_connection == MH_TORUS; }

// A partition that holds its components now: with no step, one that the control system has
// booted or is booting, freeing or holding in error; with a step, the step's unless the
// preemption coordinator is starting it, which charges the partition itself.
bool occupies(const cmMhPartition* p) {
    if (p->_step) return !p->_step->start_pending;
    return p->_state >= MH_PARTITION_CONFIGURING && p->_state <= MH_PARTITION_NOT_AVAILABLE;
}

}  // namespace

void cmMhPartitionManager::getReusablePartitions(std::vector<cmMhPartition*>& out) {
    for (auto it = partitions.begin(); it != partitions.end(); ++it)
        if ((*it)->isReusable()) out.push_back(*it);
    // The TORUS partitions to the front: each other one, from the front, changes places with
    // the nearest TORUS one from the back, until the two meet.
    size_t front = 0, back = out.size();
    while (front < back) {
        if (isPartitionTORUS(out[front])) {
            ++front;
            continue;
        }
        while (back > front + 1 && !isPartitionTORUS(out[back - 1])) --back;
        if (back <= front + 1) break;
        std::swap(out[front], out[back - 1]);
        ++front;
        --back;
    }
}

int cmMhPartitionManager::setupPartitionData(cmMhManager* manager) {
    if (!machine) return 0;
    machine->initializeRequirementsOnResources(nullptr);
    for (auto it = partitions.begin(); it != partitions.end(); ++it) {
        cmMhPartition* p = *it;
        if (occupies(p)) {
            machine->increaseRequirementsOnResourcesBy(p);
            dprintfx(D_ALWAYS, "GN: MH: -R(mh_part=%s)\n", p->_id.c_str());
        }
        if (string* job = manager ? manager->partitionToJob(p->_id) : nullptr) p->_job_id = *job;
    }
    machine->decreaseRealResourcesByRequirements(nullptr, nullptr);
    return 0;
}

void cmMhPartitionManager::decreaseVirtualByReusablePartitions() { applyReusablePartitions(false); }

void cmMhPartitionManager::increaseVirtualByReusablePartitions() { applyReusablePartitions(true); }

void cmMhPartitionManager::applyReusablePartitions(bool release) {
    VirtualSpaces& vs = virtual_spaces();
    const int first = vs.first;
    // A range from the present into the future: a partition that the top dog's partition
    // interferes with is freed for the top dog's start, and counts in the present only.
    const bool split = first == 0 && vs.last > 0;
    std::vector<cmMhPartition*> reusable;
    getReusablePartitions(reusable);
    if (reusable.empty() || !machine) return;
    auto apply = [this, release] {
        if (release)
            machine->increaseVirtualResourcesByRequirements(nullptr);
        else
            machine->decreaseVirtualResourcesByRequirements(nullptr);
    };

    machine->initializeRequirementsOnResources(nullptr);
    bool skipped = false;
    for (cmMhPartition* p : reusable) {
        if (split && p->_top_dog_interference) {
            skipped = true;
            continue;
        }
        machine->increaseRequirementsOnResourcesBy(p);
        dprintfx(D_FULLDEBUG, release ? "MH: +V(%s) (reusable)\n" : "MH: -V(%s) (reusable)\n", p->_id.c_str());
    }
    apply();
    if (!skipped) return;

    machine->initializeRequirementsOnResources(nullptr);
    for (cmMhPartition* p : reusable) {
        if (!p->_top_dog_interference) continue;
        machine->increaseRequirementsOnResourcesBy(p);
        dprintfx(D_FULLDEBUG,
                 release ? "MH: +V(%s) (reusable, interferes with top-dog)\n"
                         : "MH: -V(%s) (reusable, interferes with top-dog)\n",
                 p->_id.c_str());
    }
    VirtualSpaceRange present(vs, first, first);
    apply();
}

void cmMhPartitionManager::setReusablePartitionTopDogInterference(cmStep* step) {
    for (auto it = partitions.begin(); it != partitions.end(); ++it) (*it)->_top_dog_interference = false;
    if (!step) return;
    for (int i = 0; i < step->partitions_to_free.size(); ++i)
        if (cmMhPartition* p = findPartition(step->partitions_to_free[i])) p->_top_dog_interference = true;
}

MhManager::return_codes cmMhManager::setupPartitionData(cmMhPartitionManager* partitions) {
    if (!partitions) return SUCCESS;
    return static_cast<return_codes>(partitions->setupPartitionData(this));
}
