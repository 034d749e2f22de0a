// The set-up of a backfill pass: the timeline back to V0 at the pass time, the class counts, the
// idle-machine count and the machines with a free initiator taken from the machines as they are
// now, the torus machine refreshed from its control system and the steps, then the per-pass data
// of the waiting steps rebuilt.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/ClassRec.h"
#include "cm/model/RunClassRec.h"
#include "cm/model/ScaleAcrossStepData.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmFairShare.h"
#include "cm/model/cmMhPartition.h"
#include "cm/model/cmMhPartitionManager.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/torus/cmMhMachine.h"
#include "cm/torus/cmMhManager.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "job/StepVars.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"
#include "thread/Semaphore.h"
#include "torus/MhTypes.h"

namespace {

const char kSetUp[] = "void Hard::initializeResources(time_t&, int&, int&, int&, bool, string*)";

template <class T, class K, class F>
void forEach(BTreePath<T, K>& path, F f) {
    SimpleVector<BT_Path::PList> own(0, 5);
    for (void* e = path.locate_first(own); e; e = path.locate_next(own)) f(static_cast<T*>(e));
}

// The counts that do not depend on a machine: every class's free machines and initiators at 0,
// real and V0, and its pass working values cleared.
void resetClassCounts() {
    cmShared* c = cmShared::thecm;
    gn_lock_write(c->classpath.lock, kSetUp, "classpath");
    forEach(c->classpath.path, [](ClassRec* cls) {
        cls->avail_machines.setReal(0);
        cls->avail_machines.resetVirtual(0);
        cls->avail_initiators.setReal(0);
        cls->avail_initiators.resetVirtual(0);
        cls->preempt_dependency_seq = 0;
        cls->top_dogs = 0;
    });
    gn_lock_release(c->classpath.lock, kSetUp, "classpath");
}

// On the main cluster of a scale-across set, which has no machines of its own, a class's free
// initiators are what its task limit leaves (a negative limit is none).
void countScaleAcrossMainClasses() {
    cmShared* c = cmShared::thecm;
    gn_lock_write(c->classpath.lock, kSetUp, "classpath");
    forEach(c->classpath.path, [](ClassRec* cls) {
        const int limit = cls->max_total_tasks < 0 ? INT_MAX : cls->max_total_tasks;
        cls->avail_initiators.setReal(limit - cls->cur_total_tasks.getReal());
        cls->avail_initiators.resetVirtual(0);
        cls->top_dogs = 0;
    });
    gn_lock_release(c->classpath.lock, kSetUp, "classpath");
}

}  // namespace

void Hard::countMachineForPass(cmMachine* m, int& machinesFree, int& machinesDstgFree) {
    // The top-dog list is read by the daemon-information printers under the machine's shared
    // lock on their own thread, so emptying it takes the lock for writing.
    m->writeLockMachine(kSetUp);
    dprintfx(D_SCHED, "Machine %s with index number %d\n", m->name().c_str(), m->machineIndex());
    while (m->top_dogs.delete_first()) {
    }
    const int fr = m->max_starters - m->tasks_running.getReal();
    const int fv = m->max_starters - m->tasks_running.getVirtual(0);
    const int dr = m->dstg_max_starters - m->dstg_tasks_running.getReal();
    const int dv = m->dstg_max_starters - m->dstg_tasks_running.getVirtual(0);

    if (m->steps_running.getReal() == 0) free_machines.increaseReal(1, -1);
    if (m->steps_running.getVirtual(0) == 0) free_machines.increaseVirtual(1, 0, 0);
    if (fr > 0) machinesFree++;
    if (dr > 0) machinesDstgFree++;

    forEach(m->runclass_path, [&](RunClassRec* rc) {
        ClassRec* cls = rc->class_rec;
        if (!cls) return;
        const bool dstg = cls->isDataStage() != 0;
        const int kr = dstg ? dr : fr;
        const int kv = dstg ? dv : fv;
        if (kr <= 0) return;
        const int rr = rc->max - rc->count.getReal();
        const int rv = rc->max - rc->count.getVirtual(0);
        if (rr > 0) {
            cls->avail_machines.increaseReal(1);
            if (kv < 1 || rv < 1) cls->avail_machines.decreaseVirtual(1, 0, 0);
        }
        const int ir = std::max(0, std::min(kr, rr));
        const int iv = std::max(0, std::min(kv, rv));
        cls->avail_initiators.increaseReal(ir);
        cls->avail_initiators.increaseVirtual(iv - ir, 0, 0);
    });

    printResourceInventoryForMachine(m);
    m->releaseMachine(kSetUp);
}

void Hard::initializeResources(time_t& now, int& machinesFree, int& machinesDstgFree, int& domains,
                               bool skipPersistent, string* reservationId) {
    cmShared* c = cmShared::thecm;
    JobStartPreemptCollection* coordinator = JobStartPreemptCollection::theInstance();
    dprintfx(D_TRACE, "initializeResources: Entered\n");

    VirtualSpaces& vs = virtual_spaces();
    vs.reset(static_cast<int32_t>(std::min<time_t>(now, VirtualSpaces::END_OF_TIME)));

    GnCluster* cluster = GnConfig::this_cluster;
    const bool saMain = cluster && cluster->isScaleAcrossMain();
    if (!saMain) {
        resetClassCounts();
        machinesFree = 0;
        machinesDstgFree = 0;
        free_machines.setReal(0);
        free_machines.resetVirtual(0);
        // The run classes move their class's counts without "classpath": the caller holds the
        // machine tree and the queues, which keeps the other writers of those counts out.
        forEach(c->serverpath.path, [&](cmMachine* m) { countMachineForPass(m, machinesFree, machinesDstgFree); });
        initializeMesharaResources(reservationId);
    } else {
        countScaleAcrossMainClasses();
        machinesFree = 0;
        // The pass reads this count with the other one; nothing counts it on the main cluster.
        machinesDstgFree = 0;
    }

    initializeStepJustArrived();

    printResourceInventoryForCluster();
    dprintfx(D_SCHED, "\t\t# of idle machines available (R, V0): (%d, %d) \n", free_machines.getReal(),
             free_machines.getVirtual(0));
    dprintfx(D_SCHED, "\t\t# of machines which have free initiators: %d \n", machinesFree);
    dprintfx(D_SCHED, "\t\t# of machines which have free dstg initiators: %d \n", machinesDstgFree);
    dprintfx(D_ALWAYS, "GN: Resource inventory completed\n");
    dprintfx(D_SCHED, "num_domains is %d, NumberOfBits %d\n", domains, NumberOfBits);

    coordinator->removePreemptSuccessCMSteps();

    // The occurrences with their own (alternate) resources come back onto the timeline; those of
    // a reservation being changed are set aside.
    gn_lock_write(coordinator->lock, kSetUp, "JobStartPreemptCollection");
    recover_alt_resource_reservation_occurrence(reservationId);
    gn_lock_release(coordinator->lock, kSetUp, "JobStartPreemptCollection");

    c->discardClusterAvailabilityVSpace();
    forgetEnteredOccurrences();

    computeLongestWallClockLimit();

    if (cluster && cluster->scale_across) {
        if (saMain) {
            initializeScaleAcrossStepsMain();
        } else {
            initializeStepQueuePositions();
            initializeScaleAcrossIdleStepHash();
        }
        c->scale_across_time_base = vs.timeOf(0);
    }

    // The persistent top dogs come back onto the rebuilt timeline.
    if (!skipPersistent) initializePersistentTopDogs();

    initializeStepPreemptDependencies();
    dprintfx(D_TRACE, "initializeResources: Exiting(%d)\n", 1);
}

namespace {

const char kRefresh[] = "void Hard::initializeMesharaResources(String*)";

// The working lists of one torus refresh, each element held by one reference until the refresh
// ends: the torus steps of the step path (with their ids and, from the control system's job
// list, their jobs' ids and states), the reserved partitions, the starting torus steps and the
// partitions being freed. The partitions are held because the lists outlive the locks under
// which they were gathered.
class TorusRefresh {
public:
    TorusRefresh(Hard& scheduler, cmShared& c, cmMhManager& m, cmMhMachine& mh, cmMhPartitionManager& parts)
        : hard(scheduler), process(c), manager(m), machine(mh), partitions(parts) {}
    ~TorusRefresh() {
        for (cmStep* s : starting) s->rel_ref(kRefresh);
        for (MhPartition* p : reserved) p->rel_ref(kRefresh);
        for (cmMhPartition* p : freeing) p->rel_ref(kRefresh);
    }
    TorusRefresh(const TorusRefresh&) = delete;
    TorusRefresh& operator=(const TorusRefresh&) = delete;

    // Steps 4 to 20; false when the machine does not load (steps 21 and 22 follow either way).
    bool run(string* reservationId);

private:
    // 4, 5: the machine and its drain marks.
    bool loadMachine();
    // 6: the torus steps of the step path.
    void collectTorusSteps();
    // 7, 8: the partitions and the control system's jobs.
    void loadPartitionsAndJobs();
    // 9: each torus step with its partition again.
    void attachSteps();
    void attach(size_t i);
    // 10: the partitions of the set-up and active reservations.
    void collectReservedPartitions(string* reservationId);
    // 11: the partition data.
    void setupPartitionData();
    // 12: with reuse off, every reusable partition freed.
    void freeReusablePartitions();
    // 13, 14: the starting torus steps and the partitions being freed.
    void collectStartingAndFreeing();
    void freeing_add(cmMhPartition* p);
    // 15 to 17: the accounting of the partitions being freed, of the starting steps and of the
    // reserved partitions.
    void account();

    Hard& hard;
    cmShared& process;
    cmMhManager& manager;
    cmMhMachine& machine;
    cmMhPartitionManager& partitions;
    std::vector<cmStep*> steps;  // one reference each until its attachment
    Vector<string> stepIds{0, 5};
    Vector<int> dbJobIds{0, 5};
    Vector<int> jobStates{0, 5};
    std::vector<MhPartition*> reserved;
    std::vector<cmStep*> starting;
    std::vector<cmMhPartition*> freeing;
};

bool TorusRefresh::run(string* reservationId) {
    if (!loadMachine()) return false;
    collectTorusSteps();
    loadPartitionsAndJobs();
    attachSteps();
    collectReservedPartitions(reservationId);
    setupPartitionData();
    if (!GnConfig::this_cluster->torus_partition_reuse) freeReusablePartitions();
    collectStartingAndFreeing();
    account();

    hard.preschedule_meshara_reusable_partitions(process.globalwaitpath);

    gn_lock_write(machine.lock, kRefresh, "mh_machine.lock");
    gn_lock_read(partitions.partitionLock, kRefresh, "mh_part_manager.lock");
    partitions.increaseVirtualByReusablePartitions();
    gn_lock_release(partitions.partitionLock, kRefresh, "mh_part_manager.lock");
    gn_lock_release(machine.lock, kRefresh, "mh_machine.lock");

    if (dprintf_flag_is_set(D_SCHED)) {
        // The counters it lists change under the machine's lock on other threads too.
        gn_lock_read(machine.lock, kRefresh, "mh_machine.lock");
        PreemptResourcesTracker::printMesharaInventory();
        gn_lock_release(machine.lock, kRefresh, "mh_machine.lock");
    }
    return true;
}

bool TorusRefresh::loadMachine() {
    gn_lock_write(machine.lock, kRefresh, "mh_machine.lock");
    const int rc = manager.loadResources(&machine, 1);
    gn_lock_release(machine.lock, kRefresh, "mh_machine.lock");
    if (rc != 0) {
        dprintfx(D_ALWAYS, "MH: ERROR on loading Meshara resources (code=%d)\n", rc);
        return false;
    }
    gn_lock_write(machine.lock, kRefresh, "mh_machine.lock");
    manager.readBPDrainFile(&machine);
    manager.cleanPartitionData(&machine);
    gn_lock_release(machine.lock, kRefresh, "mh_machine.lock");
    return true;
}

void TorusRefresh::collectTorusSteps() {
    gn_lock_read(process.global_steppath.lock, kRefresh, "global_steppath");
    forEach(process.global_steppath.path, [this](cmStep* s) {
        if (s->job_type != Step::TORUS_JOB) return;
        s->get_ref(kRefresh);
        steps.push_back(s);
        stepIds.insert(s->id());
        dbJobIds.insert(-1);
    });
    gn_lock_release(process.global_steppath.lock, kRefresh, "global_steppath");
}

void TorusRefresh::loadPartitionsAndJobs() {
    gn_lock_read(machine.lock, kRefresh, "mh_machine.lock");
    gn_lock_write(partitions.partitionLock, kRefresh, "mh_part_manager.lock");
    partitions.loadPartitions();
    gn_lock_release(partitions.partitionLock, kRefresh, "mh_part_manager.lock");
    gn_lock_release(machine.lock, kRefresh, "mh_machine.lock");

    gn_lock_write(manager.managerLock, kRefresh, "mh_manager.lock");
    manager.loadJobs(stepIds, dbJobIds, jobStates);
    gn_lock_release(manager.managerLock, kRefresh, "mh_manager.lock");
}

void TorusRefresh::attachSteps() {
    for (size_t i = 0; i < steps.size(); ++i) {
        cmStep* s = steps[i];
        s->writeLock(kRefresh, __LINE__);
        gn_lock_write(partitions.partitionLock, kRefresh, "mh_part_manager.lock");
        attach(i);
        gn_lock_release(partitions.partitionLock, kRefresh, "mh_part_manager.lock");
        s->unLock(kRefresh, __LINE__);
        s->rel_ref(kRefresh);
    }
    steps.clear();
}

// The step and the partition manager are locked. The machine's model is changed only by the
// loads of the refresh (its callers hold "Update Queues", one refresh at a time): its tables
// are read here without its lock.
void TorusRefresh::attach(size_t i) {
    cmStep* s = steps[i];
    const char* sid = s->id().c_str();
    if (cmMhPartition* held = s->mh_partition) {
        if (held->_in_control_system) {
            // The reload made a new object of the control system's partition.
            s->mhPartition(nullptr);
        } else {
            // The scheduler made it: the step keeps it, linked to the model as it is now. A
            // load that wiped the model and built it again took its components away.
            if (!held->linksCurrent()) {
                if (held->relinkComponents()) {
                    dprintfx(D_FULLDEBUG, "MH: step %s: partition %s linked again to the rebuilt machine\n", sid,
                             held->_id.c_str());
                } else {
                    dprintfx(D_ALWAYS,
                             "MH: step %s: partition %s names components the rebuilt machine lacks; the step gives "
                             "it up\n",
                             sid, held->_id.c_str());
                    s->mhPartition(nullptr);
                    s->resetMhPartitionData();
                    s->mh_resources_held = false;
                }
            }
            return;
        }
    }
    const string id = static_cast<Step*>(s)->mh_partition;
    if (id.empty() || !s->mh_resources_held) return;
    cmMhPartition* p = partitions.findPartition(id);
    dprintfx(D_FULLDEBUG, "MH: step's assigned partition id = %s; it is %sin the cmMhPartitionManager\n", id.c_str(),
             p ? "" : "not ");
    if (!p) {
        p = partitions.loadPartition(id);
        if (!p) {
            dprintfx(D_FULLDEBUG, "MH: ERROR in %s: cannot load step's %s partition %s. Maybe it is not in database.\n",
                     kRefresh, sid, id.c_str());
            dprintfx(D_FULLDEBUG, "MH: partition %s was not found in database.\n", id.c_str());
            return;
        }
    }
    p->describeOn(*s);
    s->mhPartition(p);
    p->_step = s;
    const int at = static_cast<int>(i);
    if (dbJobIds[at] != -1) {
        s->mh_job_id = dbJobIds[at];
        if (at < jobStates.size())
            s->mh_job_state = rm_to_MhJobState_t(static_cast<rm_job_state>(jobStates[at]));
    }
    dprintfx(D_FULLDEBUG, "MH: step %s assigned to partition %s\n", sid, id.c_str());
}

void TorusRefresh::collectReservedPartitions(string* reservationId) {
    gn_lock_read(process.global_reservation_path.lock, kRefresh, "global_reservation_path.lock");
    forEach(process.global_reservation_path.path, [&](cmReservation* r) {
        if (reservationId && r->id == *reservationId) return;
        const bool recurring = r->reservation_type == Reservation::RESERVATION_RECURRING;
        // A recurring reservation lives in its current occurrence.
        cmReservation* live = r;
        if (recurring && !r->is_occurrence) {
            if (!r->first_occurrence) return;
            live = dynamic_cast<cmReservation*>(r->first_occurrence);
            if (!live) {
                dprintfx(D_RESERVATION, "%s: dynamic_cast to NULL\n", kRefresh);
                return;
            }
        }
        dprintfx(D_RESERVATION, "%s: %s reservation: %s\n", kRefresh, recurring ? "Recurring" : "One time",
                 r->id.c_str());
        if (live->state != Reservation::SETUP && live->state != Reservation::ACTIVE) return;
        MhPartition* p = dynamic_cast<MhPartition*>(live->mh_partition);
        if (!p) return;
        if (std::find(reserved.begin(), reserved.end(), p) == reserved.end()) {
            p->get_ref(kRefresh);
            reserved.push_back(p);
        }
        dprintfx(D_FULLDEBUG, "MH: reservation %s assigned to partition %s\n", live->id.c_str(), p->_id.c_str());
    });
    gn_lock_release(process.global_reservation_path.lock, kRefresh, "global_reservation_path.lock");
}

void TorusRefresh::setupPartitionData() {
    gn_lock_write(machine.lock, kRefresh, "mh_machine.lock");
    gn_lock_read(manager.managerLock, kRefresh, "cmMhManager.lock");
    gn_lock_write(partitions.partitionLock, kRefresh, "mh_part_manager.lock");
    manager.setupPartitionData(&partitions);
    partitions.reinitTerminatingAndAvailablePartitions();
    gn_lock_release(partitions.partitionLock, kRefresh, "mh_part_manager.lock");
    gn_lock_release(manager.managerLock, kRefresh, "cmMhManager.lock");
    gn_lock_release(machine.lock, kRefresh, "mh_machine.lock");
}

void TorusRefresh::freeReusablePartitions() {
    std::vector<cmMhPartition*> reusable;
    gn_lock_read(partitions.partitionLock, kRefresh, "mh_part_manager.lock");
    partitions.getReusablePartitions(reusable);
    for (cmMhPartition* p : reusable) p->get_ref(kRefresh);
    gn_lock_release(partitions.partitionLock, kRefresh, "mh_part_manager.lock");
    // The control system is called without a torus lock.
    for (cmMhPartition* p : reusable) {
        p->destroyPartition();
        gn_lock_write(partitions.partitionLock, kRefresh, "mh_part_manager.lock");
        partitions.addTerminatingAndAvailablePartition(p->_id);
        gn_lock_release(partitions.partitionLock, kRefresh, "mh_part_manager.lock");
        p->rel_ref(kRefresh);
    }
}

void TorusRefresh::freeing_add(cmMhPartition* p) {
    if (std::find(freeing.begin(), freeing.end(), p) != freeing.end()) return;
    p->get_ref(kRefresh);
    freeing.push_back(p);
}

void TorusRefresh::collectStartingAndFreeing() {
    JobStartPreemptCollection* coordinator = JobStartPreemptCollection::theInstance();
    gn_lock_read(coordinator->lock, kRefresh, "JobStartPreemptCollection");
    gn_lock_write(machine.lock, kRefresh, "mh_machine.lock");
    for (StartingCMStepContainer* container : coordinator->startingList) {
        cmStep* s = container->step;
        if (!s || s->job_type != Step::TORUS_JOB || !s->mh_partition) continue;
        s->get_ref(kRefresh);
        starting.push_back(s);
        for (int k = 0; k < s->partitions_to_free.size(); ++k) {
            const string id = s->partitions_to_free[k];
            gn_lock_read(partitions.partitionLock, kRefresh, "mh_part_manager.lock");
            cmMhPartition* p = partitions.findPartition(id);
            if (p) p->get_ref(kRefresh);
            gn_lock_release(partitions.partitionLock, kRefresh, "mh_part_manager.lock");
            if (!p) continue;
            if (p->_state == MH_PARTITION_READY) {
                p->destroyPartition();
                gn_lock_write(partitions.partitionLock, kRefresh, "mh_part_manager.lock");
                partitions.addTerminatingAndAvailablePartition(id);
                gn_lock_release(partitions.partitionLock, kRefresh, "mh_part_manager.lock");
            }
            if (p->_state != MH_PARTITION_FREE) freeing_add(p);
            p->rel_ref(kRefresh);
        }
    }
    gn_lock_release(machine.lock, kRefresh, "mh_machine.lock");
    gn_lock_release(coordinator->lock, kRefresh, "JobStartPreemptCollection");

    gn_lock_read(partitions.partitionLock, kRefresh, "mh_part_manager.lock");
    for (const string& id : partitions.terminatingAndAvailablePartitions)
        if (cmMhPartition* p = partitions.findPartition(id)) freeing_add(p);
    gn_lock_release(partitions.partitionLock, kRefresh, "mh_part_manager.lock");
}

void TorusRefresh::account() {
    // The machine's lock keeps the accounting of reservations on other threads (the tracker's
    // entry points, which take it) off the counters while the refresh sets them.
    gn_lock_write(machine.lock, kRefresh, "mh_machine.lock");
    for (cmMhPartition* p : freeing) {
        p->_reuse_weight = 1;
        p->update_reuse_weights();
    }
    // A starting step's own partition is not being freed, whatever lists it.
    auto startingOn = [this](cmMhPartition* p) {
        for (cmStep* s : starting) {
            cmMhPartition* own = s->mh_partition;
            if (own == p || (own && !own->_id.empty() && own->_id == p->_id)) return true;
        }
        return false;
    };
    for (auto it = freeing.begin(); it != freeing.end();) {
        if (!startingOn(*it)) {
            ++it;
            continue;
        }
        (*it)->rel_ref(kRefresh);
        it = freeing.erase(it);
    }

    machine.initializeRequirementsOnResources(nullptr);
    for (cmMhPartition* p : freeing) {
        machine.increaseRequirementsOnResourcesBy(p);
        dprintfx(D_SCHED, "MH: +V0..0(mh_part=%s)\n", p->_id.c_str());
    }
    machine.increaseVirtualResourcesByRequirements(nullptr);
    machine.initializeRequirementsOnResources(nullptr);
    for (cmStep* s : starting) {
        machine.increaseRequirementsOnResourcesBy(s->mh_partition);
        dprintfx(D_SCHED, "MH: -V0..0(step=%s,mh_part=%s)\n", s->id().c_str(), s->mh_partition->_id.c_str());
    }
    machine.decreaseVirtualResourcesByRequirements(nullptr);
    for (MhPartition* p : reserved) machine.decreaseRealResourcesByReservedPartition(p);
    gn_lock_release(machine.lock, kRefresh, "mh_machine.lock");
}

}  // namespace

void Hard::initializeMesharaResources(string* reservationId) {
    GnCluster* cluster = GnConfig::this_cluster;
    if (!cluster || !cluster->torus_support) return;
    JobStartPreemptCollection::theInstance();
    cmShared* c = cmShared::thecm;
    cmMhManager* manager = c ? c->mh_manager : nullptr;
    cmMhMachine* machine = c ? c->mh_machine : nullptr;
    cmMhPartitionManager* partitions = c ? c->mh_partition_manager : nullptr;
    if (!manager || !machine || !partitions) {
        dprintfx(D_ALWAYS, "MH: ERROR - Meshara is enabled but not configured properly.\n");
    } else {
        dprintfx(D_TRACE, "initializeMesharaResources: Entered\n");
        TorusRefresh(*this, *c, *manager, *machine, *partitions).run(reservationId);
    }
    // The compute nodes of the machine as it stands, loaded or not.
    if (machine) {
        const int64_t cnodes = static_cast<int64_t>(machine->_size.x) * machine->_size.y * machine->_size.z *
                               machine->_bp_size.x * machine->_bp_size.y * machine->_bp_size.z;
        cmFairShare::setNumberOfMhCnodes(static_cast<int>(std::min<int64_t>(cnodes, INT_MAX)), kRefresh);
    }
    dprintfx(D_TRACE, "initializeMesharaResources: Exiting(%d)\n", 3147);
}

namespace {

// The scale-across steps of the idle queue, in its order.
std::vector<cmStep*> idleScaleAcrossSteps(cmShared* c) {
    std::vector<cmStep*> steps;
    forEach(c->globalwaitpath.path, [&](cmStep* s) {
        StepVars* vars = s->stepVars();
        if (vars && vars->isSet(StepVars::SCALE_ACROSS)) steps.push_back(s);
    });
    return steps;
}

// Whether the job's job-queue daemon is sending all its jobs again. Its SendAllJobs then stands
// on the daemon's queue and takes the jobs in under "Update Queues", which this pass holds: a
// distribution queued behind it would not go out before the pass's wait for the arrivals timed
// out, and dispatching would stop that long. Such a job is distributed by the first pass after
// the exchange, which asks for one when it ends.
bool scheddResynchronising(cmJob* job) {
    static const char fn[] = "bool scheddResynchronising(cmJob*)";
    cmMachine* m = dynamic_cast<cmMachine*>(Machine::find_machine(job->scheddHost.c_str(), 1));
    if (!m) return false;
    const bool active = m->sendAllActive();
    if (active)
        dprintfx(D_SCHED, "SA: Distribute: job %s waits for the next pass: the schedd on %s is sending all its jobs again.\n",
                 job->id().c_str(), m->name().c_str());
    m->rel_ref(fn);
    return active;
}

}  // namespace

void Hard::initializeScaleAcrossIdleStepHash() {
    cmShared* c = cmShared::thecm;
    if (!c) return;
    Hashtable<string, cmStep*>& idle = c->scaleAcrossIdleSteps();
    idle.clear();
    for (cmStep* s : idleScaleAcrossSteps(c)) idle.insert(s->id(), s);
}

void Hard::initializeScaleAcrossStepsMain() {
    dprintfx(D_TRACE, "initializeScaleAcrossStepsMain: Entered\n");
    cmShared* c = cmShared::thecm;
    if (!c) {
        dprintfx(D_TRACE, "initializeScaleAcrossStepsMain: Exiting(%d)\n", 1);
        return;
    }
    // The dispatch thread holds the process-wide control, which keeps the inbound side out:
    // the states are emptied without the lock.
    c->dispatchCycleStates().clear();
    // Every distribution is sent before the first wait, so that the clusters answer meanwhile.
    const std::vector<cmStep*> steps = idleScaleAcrossSteps(c);
    for (cmStep* s : steps)
        if (s->cm_job && !scheddResynchronising(s->cm_job)) c->distribute_job(s->cm_job);
    for (cmStep* s : steps) s->waitForDistribute();
    for (cmStep* s : steps) prepare_scale_across_step_main(s);
    dprintfx(D_TRACE, "initializeScaleAcrossStepsMain: Exiting(%d)\n", 2);
}

void Hard::prepare_scale_across_step_main(cmStep* step) {
    static const char fn[] = "void Hard::prepare_scale_across_step_main(cmStep*)";
    dprintfx(D_TRACE, "prepare_scale_across_step_main: Entered\n");
    std::vector<GnMCluster*> holders;
    gn_lock_read(step->_scale_across_lock, fn, "_scale_across_lock");
    for (StepCluster* e : step->getScaleAcross()._arrival_states.clusters)
        if (e->state == ScaleAcross::RECEIVED && e->cluster) {
            e->cluster->get_ref(fn);
            holders.push_back(e->cluster);
        }
    gn_lock_release(step->_scale_across_lock, fn, "_scale_across_lock");
    // The step's lock is given back first: the two _scale_across_locks are never held together.
    ScaleAcrossClusterStates& cycle = cmShared::thecm->dispatchCycleStates();
    gn_lock_write(cycle.lock, fn, "_scale_across_lock");
    // state() logs every change but NOT_SENT again, and NOT_FOUND for an added cluster.
    for (GnMCluster* m : holders) cycle.state(m, ScaleAcross::NOT_SENT);
    gn_lock_release(cycle.lock, fn, "_scale_across_lock");
    for (GnMCluster* m : holders) m->rel_ref(fn);
    dprintfx(D_TRACE, "prepare_scale_across_step_main: Exiting(%d)\n", 1);
}
