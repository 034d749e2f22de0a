// The torus partition of an advance reservation: the torus placement of the backfill scheduler
// run in reservation mode (components are judged over the reservation's window, a step bound to
// the reservation being changed may use that reservation's components) for the reservation's
// step or for a made-up step of the size asked for. A change that keeps the size asks for the
// reservation's present partition by the reservation's id: the partition is entered into the
// partition manager under that id for the search only.

#include "cm/reservation/ReservationMeshara.h"

#include <algorithm>

#include "cm/backfill/Hard.h"
#include "cm/backfill/HardMeshara.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMhPartition.h"
#include "cm/model/cmMhPartitionManager.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/sched/Accumulator.h"
#include "cm/torus/cmMhIONode.h"
#include "cm/torus/cmMhMachine.h"
#include "config/GnClass.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/StepVars.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"
#include "thread/Clock.h"
#include "thread/Semaphore.h"
#include "util/cstr.h"

namespace {

constexpr uint64_t kRes = D_RESERVATION;
// Every log line of the three searches starts with this prefix, which is passed as a %s argument
// and so is never read as a format itself.
const char* const kPfx = "RES: selectMesharaResourcesForReservation: ";
// Passed to the lock and reference calls as the holder's name, also by the two helpers that enter
// and remove the existing partition, because they run only as steps of that search.
const char* const kByStep =
    "MhPartition* selectMesharaResourcesForReservation(cmStep*, int, int, cmReservation*, RESPrio)";
const char* const kPrepare = "void prepareResourceSpaceForMesharaReservation(int, RESPrio)";

void logWho(RESPrio who, int begin, int end) {
    dprintfx(kRes, "%swho_can_reserve = %d, begin_time = %d, end_time = %d\n", kPfx, static_cast<int>(who), begin, end);
}

void logExisting(cmReservation* existing) {
    if (existing) dprintfx(kRes, "%sexisting_res->reservation_id = %s\n", kPfx, existing->id.c_str());
}

void logNames(const char* what, int count, const Vector<string>& names) {
    dprintfx(kRes, "RES: %s = %d\n", what, count);
    for (int i = 0; i < names.size(); i++) dprintfx(kRes, "RES: %s\n", names[i].c_str());
}

// What the search found, field by field. Only the I/O-node names that exist are logged: the count
// may be larger than the list, and reading past the list's end would grow it.
void logFound(MhPartition* p) {
    dprintfx(kRes, "%ssize = %d  shape = %dx%dx%d\n", kPfx, p->_size, p->_shape.x, p->_shape.y, p->_shape.z);
    dprintfx(kRes, "%s%d MH c-nodes have been selected - partition ID:%s.\n", kPfx, p->_size, p->_id.c_str());
    logNames("BPCount", p->_bp_ids.size(), p->_bp_ids);
    logNames("wireCount", p->_wire_ids.size(), p->_wire_ids);
    logNames("nodeCardCount", p->_node_card_ids.size(), p->_node_card_ids);
    dprintfx(kRes, "RES: ionodeCount = %d\n", p->_ionode_count);
    const Vector<string>& io = p->_ionode_names;
    // Bounded at both ends: a count of 4 with 2 names shows 2 of them, and a negative count shows
    // none. The count logged above is the raw one, so the log may announce more names than follow.
    const int shown = std::min(std::max(p->_ionode_count, 0), io.size());
    for (int i = 0; i < shown; i++) dprintfx(kRes, "RES: %s\n", io[i].c_str());
    dprintfx(kRes, "RES: switchCount = %d\n", p->_switches._list.count);
}

// The reservation's present partition entered into the partition manager under the reservation's
// id, so that a step naming that id finds it; false (with nothing left entered) when it cannot be
// copied or the reservation holds none.
bool enterExistingPartition(cmMhMachine* m, cmMhPartitionManager* pm, cmReservation* existing) {
    // The machine lock comes before the partition manager's, the order the placement uses too;
    // both are given back in reverse before the search starts, since the placement takes them
    // itself.
    gn_lock_write(m->lock, kByStep, "mh_machine.lock");
    gn_lock_write(pm->partitionLock, kByStep, "mh_part_manager.lock");
    cmMhPartition* part = pm->getPartition(existing->id);
    auto* source = dynamic_cast<MhPartition*>(existing->mh_partition);
    // With no partition of the right type, source is null and the copy is not tried. The entry was
    // asked for before this check, which is why the failure path has to remove it again.
    const bool ok = source && part->initializeFromMhPartition(source) == 1;
    if (!ok) {
        dprintfx(kRes, "%sunable to initialize partition from existing reservation\n", kPfx);
        pm->removePartition(existing->id);
    }
    gn_lock_release(pm->partitionLock, kByStep, "mh_part_manager.lock");
    gn_lock_release(m->lock, kByStep, "mh_machine.lock");
    return ok;
}

// Undoes enterExistingPartition once the search is over. It takes both locks itself, in the same
// order, so it is called with neither held; the step's lock may be held, as that one comes first.
void removeExistingPartition(cmMhMachine* m, cmMhPartitionManager* pm, cmReservation* existing) {
    gn_lock_write(m->lock, kByStep, "mh_machine.lock");
    gn_lock_write(pm->partitionLock, kByStep, "mh_part_manager.lock");
    pm->removePartition(existing->id);
    gn_lock_release(pm->partitionLock, kByStep, "mh_part_manager.lock");
    gn_lock_release(m->lock, kByStep, "mh_machine.lock");
}

template <class T, class K, class F>
void forEach(BTreePath<T, K>& path, F f) {
    // The walk keeps its position in a path list of its own instead of one shared through the
    // tree, so several readers can walk at once. The caller holds the tree's lock for the whole
    // walk.
    SimpleVector<BT_Path::PList> own(0, 5);
    for (void* e = path.locate_first(own); e; e = path.locate_next(own)) f(static_cast<T*>(e));
}

}  // namespace

// Checks its input before changing anything, then lends the step the window's length and the
// reservation's id, runs the scheduler's placement into an accumulator, and puts both values back.
// Null covers bad input as well as a window in which the step does not fit; only the log tells
// them apart.
MhPartition* selectMesharaResourcesForReservation(cmStep* step, int begin, int end, cmReservation* existing,
                                                  RESPrio who) {
    if (!step) {
        dprintfx(kRes, "%sInvalid input: cm_step == NULL\n", kPfx);
        return nullptr;
    }
    if (step->job_type != Step::TORUS_JOB) {
        dprintfx(kRes, "%sInvalid input: %s is not a meshara step.\n", kPfx, step->id().c_str());
        return nullptr;
    }
    cmShared* process = cmShared::thecm;
    Hard* hard = process ? dynamic_cast<Hard*>(process->scheduler) : nullptr;
    StepVars* vars = step->stepVars();
    if (!hard || !vars) {
        dprintfx(kRes, "%sInvalid input: %s cannot be searched without the backfill scheduler.\n", kPfx,
                 step->id().c_str());
        return nullptr;
    }
    dprintfx(kRes, "%sLook for resources to run %s\n", kPfx, step->id().c_str());
    logWho(who, begin, end);
    logExisting(existing);

    cmMhMachine* m = mhsearch::machine();
    cmMhPartitionManager* pm = process->mh_partition_manager;
    // True only when the step names the reservation's own id as its partition, as the made-up step
    // does when no size is given. Any other step is placed without an entry in the partition
    // manager.
    const bool byExisting = existing && m && pm && existing->id == vars->mh_partition;
    if (byExisting && !enterExistingPartition(m, pm, existing)) return nullptr;

    // Held for writing until the limit and reservation id are restored, so that no other holder of
    // this lock sees the borrowed values. All returns lie before this point; a new one below it
    // would have to restore both fields and unlock.
    step->writeLock(kByStep, __LINE__);
    dprintfx(D_SCHED, "Computing resources for reservation.\n");
    const int64_t savedLimit = vars->wall_clock_limit().hard();
    // The step has to fit the whole window: begin 1000 and end 4600 give a limit of 3600 seconds.
    // The cast makes the subtraction 64 bits wide.
    vars->wall_clock_limit().hard(static_cast<int64_t>(end) - begin);
    const string savedReservation = step->reservation_id;
    if (existing) step->reservation_id = existing->id;

    Accumulator* acc = new Accumulator(1);
    acc->get_ref(kByStep);
    MhPartition* result = nullptr;
    // The placement has two ways of giving nothing: a code of -1, or another code with no
    // partition in the accumulator. Both leave result null and still pass through the cleanup
    // below.
    if (hard->schedule_meshara(step, acc, 1) == -1) {
        dprintfx(kRes, "%sstep %s can not be scheduled - not enough meshara resources.\n", kPfx, step->id().c_str());
    } else if (cmMhPartition* found = acc->takePartition()) {
        // The slot's reference becomes the caller's.
        if (!found->_id.empty() && found->_size < 32 && !found->_ionodes.empty()) {
            if (found->_ionode_names.size() == 0)
                found->_ionode_names.insert(found->_ionodes.front()->_id);
            else
                found->_ionode_names[0] = found->_ionodes.front()->_id;
        }
        result = found;
    }
    // Done whether or not a partition was found, otherwise the temporary entry would outlive the
    // search under the reservation's id.
    if (byExisting) removeExistingPartition(m, pm, existing);

    vars->wall_clock_limit().hard(savedLimit);
    if (existing) step->reservation_id = savedReservation;
    // The partition was taken out of the accumulator above, so giving the accumulator back does
    // not take the result with it.
    acc->rel_ref(kByStep);
    if (result) logFound(result);
    step->unLock(kByStep, __LINE__);
    return result;
}

// Builds a made-up step and hands it to the step search. With cnodes 0 and an existing reservation
// the step names that reservation's id, which makes the search enter its present partition; with
// cnodes 64 it asks for size 64 instead, still bound to the reservation.
MhPartition* selectMesharaResourcesForReservation(int cnodes, int begin, int end, cmReservation* existing,
                                                  RESPrio who) {
    if (cnodes < 1 && !existing) {
        dprintfx(kRes, "%sInvalid input: number_of_cnodes = %d and existing_res == NULL\n", kPfx, cnodes);
        return nullptr;
    }
    // Required even when a new size is asked for: a reservation that holds no torus partition
    // cannot be changed through this search.
    if (existing && !dynamic_cast<MhPartition*>(existing->mh_partition)) {
        dprintfx(kRes, "%sInvalid input: existing_res->getReservationMhPartition() == NULL\n", kPfx);
        return nullptr;
    }
    if (cnodes > 0) dprintfx(kRes, "%sLook to reserve at least %d c-nodes.\n", kPfx, cnodes);
    logWho(who, begin, end);
    string name("fake_res_step");
    cmStep* fake = allocateMesharaReservationStep(name, end - begin);
    if (existing) {
        // Replaces the made-up name the step was bound to when it was allocated.
        fake->reservation_id = existing->id;
        logExisting(existing);
    }
    if (cnodes < 1)
        fake->stepVars()->mh_partition = existing->id;
    else
        fake->stepVars()->mh_size = cnodes;
    MhPartition* result = selectMesharaResourcesForReservation(fake, begin, end, existing, who);
    // The made-up job and step go in either case; the result carries a reference of its own and
    // does not depend on them.
    destroyMesharaReservationStep(fake);
    return result;
}

MhPartition* selectMesharaResourcesForReservation(SimpleVector<string>& bpIds, int& count, int begin, int end,
                                                  cmReservation* existing, RESPrio who) {
    (void)count;
    if (bpIds.size() == 0) {
        dprintfx(kRes, "%sInvalid input: number of BPs = 0\n", kPfx);
        return nullptr;
    }
    dprintfx(kRes, "%sLook to reserve %d BPs.\n", kPfx, bpIds.size());
    logWho(who, begin, end);
    logExisting(existing);
    return nullptr;
}

// The partition alone decides the answer. A walk code of -12 with a null partition logs -12, then
// logs and returns -13. After a failed walk the caller must therefore pass null, since a pointer
// left over would turn the answer into 0.
int mesharaSelectionCode(int walk_code, const MhPartition* partition, const char* prefix) {
    if (walk_code != 0)
        dprintfx(D_ALWAYS, "%sreturn code = %d(%s).\n", prefix, walk_code, reservation_rc(walk_code));
    const int code = partition ? 0 : RESERVATION_NO_RESOURCES;
    dprintfx(D_ALWAYS, "%sreturn code = %d(%s).\n", prefix, code, reservation_rc(code));
    return code;
}

cmStep* allocateMesharaReservationStep(string& name, int seconds) {
    cmJob* job = new cmJob;
    job->get_ref(nullptr);
    job->number = 0;
    job->job_name = name;
    job->submitHost = name;
    job->job_id = name + "." + string(std::to_string(job->number).c_str());
    cmStep* step = new cmStep;
    step->get_ref(nullptr);
    // The step id extends the job id: the name "fake_res_step" gives job "fake_res_step.0" and
    // step "fake_res_step.0.0".
    step->id(job->job_id + ".0");
    step->job_type = Step::TORUS_JOB;
    step->reservation_id = name;
    StepVars* vars = new StepVars;
    vars->wall_clock_limit().hard(seconds);
    vars->wall_clock_limit().soft(seconds);
    step->stepVars(vars);
    // A class of no base-partition lists: the torus fit checks refuse a step without a class on
    // every base partition, and the components held for compute nodes are for any class (the
    // class of each bound step is checked when that step is placed).
    step->jobClass(new GnClass);
    job->addStep(step);
    return step;
}

void destroyMesharaReservationStep(cmStep* step) {
    if (!step) return;
    // The job is reached through the step, so it is released first; once the step's reference is
    // given back the pointer may no longer be valid.
    if (Job* job = step->job()) job->rel_ref(nullptr);
    step->rel_ref(nullptr);
}

void prepareResourceSpaceForMesharaReservation(int begin, RESPrio who) {
    cmShared* process = cmShared::thecm;
    Hard* hard = process ? dynamic_cast<Hard*>(process->scheduler) : nullptr;
    if (!hard) return;
    time_t now = Clock::time();
    int machinesFree = 0, machinesDstgFree = 0, domains = 0;
    hard->initializeResources(now, machinesFree, machinesDstgFree, domains, true, nullptr);

    VirtualSpaces& vs = virtual_spaces();
    // Space 0 stays the present and space 1 begins at the window's start. First and last are both
    // 1, so the current range is the window's space alone.
    vs.reserveSpaces(2);
    vs.count = 2;
    vs.first = 1;
    vs.last = 1;
    vs.setTime(1, begin);

    cmMhMachine* m = mhsearch::machine();
    if (!m) return;
    const GnCluster* cluster = GnConfig::this_cluster;
    const bool high = cluster && stricmp(cluster->reservation_priority.c_str(), "high") == 0;
    // The step tree is locked before the torus machine, and both stay locked until the sums are
    // applied, so the set of running steps and the counters match.
    gn_lock_read(process->global_steppath.lock, kPrepare, "global_steppath");
    gn_lock_write(m->lock, kPrepare, "mh_machine.lock");
    m->initializeVirtualResourcesFromVirtualSpace(1);
    // The requirements serve as a running sum: reset here, raised by the partition of each step
    // that will be gone, then added to the free amounts in one go after the walk.
    m->initializeRequirementsOnResources(nullptr);
    forEach(process->global_steppath.path, [&](cmStep* s) {
        if (s->job_type != Step::TORUS_JOB || !s->isRunningLike() || !s->mh_partition) return;
        // With begin 1000, a step expected to end at 999 gives its partition back, while one
        // ending at 1000 still counts as holding it. A step that runs on is given back only if it
        // is preemptable, the caller has administrator priority and the configured priority is
        // "high" in any letter case.
        if (s->expected_end_time < begin || (s->preemptable && who == RESPRIO_ADMIN && high))
            m->increaseRequirementsOnResourcesBy(s->mh_partition);
    });
    m->increaseVirtualResourcesByRequirements(nullptr);
    gn_lock_release(m->lock, kPrepare, "mh_machine.lock");
    gn_lock_release(process->global_steppath.lock, kPrepare, "global_steppath");
}
