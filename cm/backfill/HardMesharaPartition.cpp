// The backfill scheduler's torus placement of a step: a reusable partition that matches its
// request, else the partition it names, a new one of its size or a new one of its shape. A
// PREFER_TORUS step keeps a large reusable MESH partition in reserve and takes it only when the
// search finds no torus one. The partition a step names is checked against the step (this
// system's own reusable ones are never named, a user not allowed on it, an external job on it, a
// small partition without its node cards or with other than one base partition, a component not
// usable now) and, for a high-throughput request, booted in the requested mode at once. The
// search runs under "mh_machine.lock" and "mh_part_manager.lock", both for writing, in that order.

#include <memory>
#include <utility>

#include "cm/backfill/Hard.h"
#include "cm/backfill/HardMeshara.h"
#include "cm/model/cmMhPartition.h"
#include "cm/model/cmMhPartitionManager.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/sched/Accumulator.h"
#include "cm/torus/cmMhMachine.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/Job.h"
#include "job/MhStates.h"
#include "job/StepVars.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"
#include "thread/Semaphore.h"
#include "torus/MhTypes.h"

namespace {

const char* const kByPartition = "schedule_meshara_by_partition";
const char* const kSchedule = "int Hard::schedule_meshara(cmStep*, Accumulator*, int)";

// A reusable partition a PREFER_TORUS step keeps in reserve while it looks for a torus one.
bool largeMesh(const cmMhPartition* p) { return p && p->_size > 128 && p->_connection == MH_MESH; }

// The named partition booted for a high-throughput step: its users (MH_USER_LIST without "ALL",
// or the job's owner), the owner, the boot images of its type, then the boot. False at the first
// that fails; what was set before stays.
bool bootForStep(cmMhPartition* p, cmStep* step, const StepVars* vars) {
    const string owner = step->ownerName();
    return p->ClearUsers() == MhManager::SUCCESS && p->addStepUsers(vars->mh_user_list, owner) == MhManager::SUCCESS &&
           p->setOwner(owner) == MhManager::SUCCESS && p->SetImageForHTC() == MhManager::SUCCESS &&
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
    const string owner = step->ownerName();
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
        if (part->_state == MH_PARTITION_FREE) {
            if (!bootForStep(part, step, vars)) {
                addReason(text, "Failed to boot partition \"%s\" in the specified mode.\n", pid);
                return refuse(8);
            }
            // The step's lock is held for writing by the placement.
            step->mh_partition_type = part->_partition_type;
        }
    }

    acc->setPartition(part);
    dprintfx(D_SCHED, "MH: %s: partition \"%s\" is available for step \"%s\".\n", kByPartition, pid, sid);
    dprintfx(D_TRACE, "schedule_meshara_by_partition: Exiting(%d)\n", 0);
    return 0;
}

int Hard::schedule_meshara(cmStep* step, Accumulator* acc, int mode) {
    const char* sid = step->id().c_str();
    const GnCluster* cluster = GnConfig::this_cluster;
    string text;
    if (!cluster || !cluster->torus_support) {
        dprintfx(D_SCHED, "MH: schedule_meshara(%s) - No resource available. Meshara is not configured.\n", sid);
        addReason(text, "No resource available. Meshara is not configured.\n");
        return -1;
    }
    dprintfx(D_TRACE, "schedule_meshara: Entered\n");
    cmShared* process = cmShared::thecm;
    cmMhMachine* m = mhsearch::machine();
    cmMhPartitionManager* pm = process ? process->mh_partition_manager : nullptr;
    if (!cluster->torus_active || !m || !pm) {
        dprintfx(D_SCHED, "MH: schedule_meshara(%s) - No resource available. Meshara is configured but not active.\n",
                 sid);
        addReason(text, "No resource available. Meshara is configured but not active.\n");
        dprintfx(D_TRACE, "schedule_meshara: Exiting(%d)\n", 1);
        return -1;
    }
    StepVars* v = step->stepVars();
    if (!v) {
        addReason(text, "Job did not request partition/size/shape\n");
        dprintfx(D_TRACE, "schedule_meshara: Exiting(%d)\n", 2);
        return -1;
    }
    const bool rotate = v->isSet(StepVars::MH_ROTATE);
    const auto conn = static_cast<mh_connection_t>(v->mh_connection);
    if (dprintf_flag_is_set(D_FULLDEBUG)) {
        dprintfx(D_FULLDEBUG, "MH: schedule_meshara(%s) step requests the following:\n", sid);
        dprintfx(D_FULLDEBUG, "MH:    - Partition : \"%s\"\n", v->mh_partition.c_str());
        dprintfx(D_FULLDEBUG, "MH:    - Size      : %d compute nodes\n", v->mh_size);
        dprintfx(D_FULLDEBUG, "MH:    - Shape     : %dx%dx%d BPs\n", v->mh_shape.x, v->mh_shape.y, v->mh_shape.z);
        dprintfx(D_FULLDEBUG, "MH:    - Connection: %s\n", enum_to_string(conn));
        dprintfx(D_FULLDEBUG, "MH:    - Rotate    : %s\n", rotate ? "TRUE" : "FALSE");
        dprintfx(D_FULLDEBUG, "MH:    - Req       : %s\n", v->mh_requirements.c_str());
    }

    gn_lock_write(m->lock, kSchedule, "mh_machine.lock");
    gn_lock_write(pm->partitionLock, kSchedule, "mh_part_manager.lock");
    int rc = -1;
    cmMhPartition* fallback = nullptr;  // one reference, taken over from acc
    if (cluster->torus_partition_reuse && mode != 1 && v->mh_partition_type == MH_PARTITION_HPC) {
        // The caller holds the step's lock for writing.
        step->partitions_to_free.clear();
        if (virtual_spaces().first == 0 && v->mh_partition.empty() &&
            schedule_meshara_by_reusable_partition(step, acc) == 0) {
            if (conn == MH_PREFER_TORUS && largeMesh(acc->partition))
                fallback = acc->takePartition();
            else
                rc = 0;
        }
    }

    if (rc != 0) {
        if (!v->mh_partition.empty()) {
            const char* pid = v->mh_partition.c_str();
            dprintfx(D_SCHED, "MH: Scheduling meshara step %s by Partition = \"%s\"\n", sid, pid);
            // A partition the table does not hold is read from the control system and entered
            // only when it is there.
            cmMhPartition* part = pm->findPartition(v->mh_partition);
            bool loaded = part && part->_loaded;
            if (!loaded) {
                if (part ? part->loadResources() == 0 : (part = pm->loadPartition(v->mh_partition)) != nullptr) {
                    loaded = true;
                    dprintfx(D_SCHED, "MH: Partition \"%s\" successfully loaded from database.\n", pid);
                } else {
                    dprintfx(D_ALWAYS, "MH: ERROR in %s: step %s requests partition %s but it is not found.\n",
                             kSchedule, sid, pid);
                    addReason(text, "Requested partition %s not in DXQ\n", pid);
                }
            } else {
                dprintfx(D_SCHED, "MH: Partition \"%s\" is found in cmMhPartitionManager.\n", pid);
            }
            if (loaded) rc = schedule_meshara_by_partition(step, acc, part, mode);
        } else if (v->mh_size > 0) {
            dprintfx(D_SCHED, "MH: Scheduling meshara step %s by size = %d c-nodes\n", sid, v->mh_size);
            rc = schedule_meshara_by_size(step, acc, mode);
        } else if (v->mh_shape.x > 0) {
            dprintfx(D_SCHED, "MH: Scheduling meshara step %s by shape = %dx%dx%d BPs, rotate = %s\n", sid,
                     v->mh_shape.x, v->mh_shape.y, v->mh_shape.z, rotate ? "YES" : "NO");
            cmMhMachine::ShapeList shapes;
            if (rotate) {
                m->addValidRotationsOf(v->mh_shape, shapes);
                m->sortShapesByRotationPreference(shapes);
            } else {
                auto alone = std::make_unique<Size3D>();
                alone->x = v->mh_shape.x;
                alone->y = v->mh_shape.y;
                alone->z = v->mh_shape.z;
                shapes.push_back(std::move(alone));
            }
            rc = schedule_meshara_by_shapes(step, shapes, acc, mode);
        } else {
            dprintfx(D_ALWAYS, "MH: ERROR in %s: step %s does not request to be scheduled by partition/size/shape\n",
                     kSchedule, sid);
            addReason(text, "Job did not request partition/size/shape\n");
        }
    }

    if (fallback) {
        if (rc == -1 || (acc->partition && acc->partition->_connection == MH_MESH)) {
            dprintfx(D_SCHED, "MH: TORUS not found for PREFER_TORUS step %s. Reusable MESH partition %s can be used.\n",
                     sid, fallback->_id.c_str());
            acc->setPartition(fallback);
        }
        fallback->rel_ref(nullptr);
        rc = 0;
    }
    gn_lock_release(pm->partitionLock, kSchedule, "mh_part_manager.lock");
    gn_lock_release(m->lock, kSchedule, "mh_machine.lock");
    dprintfx(D_TRACE, "schedule_meshara: Exiting(%d)\n", rc == 0 ? 0 : 3);
    return rc;
}
