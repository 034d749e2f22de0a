// The backfill scheduler's torus placement of a step that names its partition: the partition is
// checked against the step (this system's own reusable ones are never named, a user not allowed
// on it, an external job on it, a small partition without its node cards or with other than one
// base partition, a component not usable now) and, for a high-throughput request, booted in the
// requested mode at once. The caller holds "mh_machine.lock" and "mh_part_manager.lock" for
// writing, in that order.

#include "cm/backfill/Hard.h"
#include "cm/backfill/HardMeshara.h"
#include "cm/model/cmMhPartition.h"
#include "cm/model/cmStep.h"
#include "cm/sched/Accumulator.h"
#include "cm/torus/cmMhMachine.h"
#include "job/Job.h"
#include "job/MhStates.h"
#include "job/StepVars.h"
#include "log/dprintf.h"

namespace {

const char* const kByPartition = "schedule_meshara_by_partition";

string ownerOf(cmStep* step) {
    Job* job = step->job();
    return job ? job->owner() : string();
}

// The named partition booted for a high-throughput step: its users (MH_USER_LIST without "ALL",
// or the job's owner), the owner, the boot images of its type, then the boot. False at the first
// that fails; what was set before stays.
bool bootForStep(cmMhPartition* p, cmStep* step, const StepVars* vars) {
    const string owner = ownerOf(step);
    if (p->ClearUsers() != MhManager::SUCCESS) return false;
    if (vars->mh_user_list.size() == 0) {
        if (p->addUser(owner) != MhManager::SUCCESS) return false;
    } else {
        for (int i = 0; i < vars->mh_user_list.size(); i++) {
            if (vars->mh_user_list[i] == "ALL") continue;
            if (p->addUser(vars->mh_user_list[i]) != MhManager::SUCCESS) return false;
        }
    }
    return p->setOwner(owner) == MhManager::SUCCESS && p->SetImageForHTC() == MhManager::SUCCESS &&
           p->createPartition() == MhManager::SUCCESS;
}

}  // namespace

int Hard::schedule_meshara_by_partition(cmStep* step, Accumulator* acc, cmMhPartition* part, int mode) {
    dprintfx(D_TRACE, "schedule_meshara_by_partition: Entered\n");
    const char* sid = step->id().c_str();
    const char* pid = part->_id.c_str();
    const StepVars* vars = step->stepVars();
    const int type = vars ? vars->mh_partition_type : MH_PARTITION_HPC;
    string text;
    auto refuse = [&](int point) {
        dprintfx(D_SCHED, "MH: %s: %s", kByPartition, text.c_str());
        dprintfx(D_TRACE, "schedule_meshara_by_partition: Exiting(%d)\n", point);
        return -1;
    };

    if (part->_owned) {
        dprintfx(D_SCHED, "MH: %s: step %s explicitly requests reusable partition \"%s\". Not allowed.\n", kByPartition,
                 sid, pid);
        addReason(text, "Explicitly requested reusable partition %s. Not allowed.\n", pid);
        dprintfx(D_TRACE, "schedule_meshara_by_partition: Exiting(%d)\n", 1);
        return -1;
    }
    const string owner = ownerOf(step);
    if (mode != 1 && !part->checkUser(owner)) {
        addReason(text, "User \"%s\" is not allowed to use requested partition \"%s\".\n", owner.c_str(), pid);
        return refuse(2);
    }
    if (!part->_job_id.empty() && !part->_step) {
        addReason(text, "Requested partition %s is busy running an external job %s.\n", pid, part->_job_id.c_str());
        return refuse(3);
    }
    if (part->_small && part->_node_card_ids.size() == 0) {
        addReason(text, "Requested small partition \"%s\" has no nodecards assigned.\n", pid);
        return refuse(4);
    }
    if (part->_small && part->_bp_ids.size() != 1) {
        addReason(text, "Requested small partition \"%s\" has %d BPs assigned (must have 1).\n", pid,
                  part->_bp_ids.size());
        return refuse(5);
    }
    cmMhMachine* m = part->_machine;
    if (m) m->initializeRequirementsOnResources(part);
    if (!m || m->test_schedule_with_requirements(step, part, false, mode, mode == 1) != MhManager::SUCCESS) {
        addReason(text, "Partition \"%s\" needs component that is not usable at the moment.\n", pid);
        return refuse(6);
    }

    if (type == MH_PARTITION_HPC) {
        // Weighed as a candidate so that the step, once given it, collects the partitions that
        // must be freed before it can run.
        if (mhsearch::weighCandidates()) part->compute_reuse_weight_vector();
    } else {
        if (part->setPartitionTypeForHTC(static_cast<mh_partition_type_t>(type)) != MhManager::SUCCESS) {
            addReason(text, "Failed to set specified boot type to partition \"%s\".\n", pid);
            return refuse(7);
        }
        if (part->_state == MH_PARTITION_FREE && !bootForStep(part, step, vars)) {
            addReason(text, "Failed to boot partition \"%s\" in the specified mode.\n", pid);
            return refuse(8);
        }
    }

    acc->setPartition(part);
    dprintfx(D_SCHED, "MH: %s: partition \"%s\" is available for step \"%s\".\n", kByPartition, pid, sid);
    dprintfx(D_TRACE, "schedule_meshara_by_partition: Exiting(%d)\n", 0);
    return 0;
}
