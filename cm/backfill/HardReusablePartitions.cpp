// Reusable torus partitions: with partition reuse on, a partition that this system defined and
// booted stays booted after its step, and a later step whose request it matches exactly gets it
// unchanged. At the start of every pass the idle torus steps claim the reusable partitions they
// could take, which weighs them (the claimed ones by the queue position of their step) for the
// searches of new partitions.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/backfill/HardMeshara.h"
#include "cm/model/cmMhPartition.h"
#include "cm/model/cmMhPartitionManager.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/sched/Accumulator.h"
#include "cm/torus/cmMhMachine.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "torus/MhTypes.h"

namespace {

const char kCheck[] = "check_meshara_reusable_partition";
const char kCheckFn[] = "int Hard::check_meshara_reusable_partition(cmStep*, cmMhPartition*)";
const char kByReusable[] = "schedule_meshara_by_reusable_partition";
const char kPreschedule[] = "void Hard::preschedule_meshara_reusable_partitions(BTreeManager<cmStep, cmStep>&)";

// The partitions of a collection, each held by one reference until the collection goes: the
// table they came from may be replaced meanwhile.
class HeldPartitions {
public:
    // Takes one reference for each partition, so the caller must still hold the lock that guards
    // the source table when it builds this object. The destructor drops the same references on
    // every way out, early returns included.
    explicit HeldPartitions(std::vector<cmMhPartition*> ps) : list(std::move(ps)) {
        for (cmMhPartition* p : list) p->get_ref(kPreschedule);
    }
    ~HeldPartitions() {
        for (cmMhPartition* p : list) p->rel_ref(kPreschedule);
    }
    // A copy would share the pointers without taking references of its own, and the two
    // destructors would then release each one twice.
    HeldPartitions(const HeldPartitions&) = delete;
    HeldPartitions& operator=(const HeldPartitions&) = delete;
    std::vector<cmMhPartition*> list;
};

// The cast on the first factor makes the whole multiplication 64-bit, so large dimensions do not
// overflow int. Any zero dimension gives 0.
int64_t product(const Size3D& s) { return static_cast<int64_t>(s.x) * s.y * s.z; }

// Whether a request of MH_SIZE compute nodes needs exactly the partition's size.
bool sizeFits(cmStep* step, const StepVars& v, const cmMhPartition& part) {
    const cmMhMachine* machine = part._machine;
    const int64_t perBP = machine ? product(machine->_bp_size) : 0;
    // A null machine leaves perBP at 0, so this return also guards the dereferences of machine
    // below.
    if (perBP <= 0) return false;
    const mhsearch::SizeRequest r = mhsearch::sizeRequest(v.mh_size, *machine, perBP);
    const int64_t machineBPs = product(machine->_size);
    if (r.bps > machineBPs) {
        dprintfx(D_SCHED,
                 "MH: %s: step %s requests more c-nodes than this machine physically contains (step req %lld, mh has "
                 "%lld)\n",
                 kCheck, step->id().c_str(), static_cast<long long>(r.requested),
                 static_cast<long long>(perBP * machineBPs));
        return false;
    }
    // The allowed size stands as it is unless the request comes to at least one whole BP; then the
    // size is recomputed from BPs.
    int64_t needed = r.allowed;
    if (r.bps > 0) {
        needed = r.bps * perBP;
        const size_t n = static_cast<size_t>(r.bps);
        // The first shape listed for this BP count decides the real size, and it may differ from
        // the plain count. With perBP 512 and bps 3, needed is 1536; if the list at index 3 began
        // with 2x2x1, it would be 2048. An index past the table or an empty list keeps the plain
        // product.
        if (n < machine->sizeToShapes.size() && !machine->sizeToShapes[n].empty())
            needed = product(*machine->sizeToShapes[n].front()) * perBP;
    }
    dprintfx(D_FULLDEBUG, "MH: %s: req_size=%d; actual_size=%lld c-nodes\n", kCheck, v.mh_size,
             static_cast<long long>(needed));
    // Only equality passes: a larger partition is refused just like a smaller one.
    if (needed == part._size) return true;
    dprintfx(D_FULLDEBUG, "MH: %s: need %lld; \"%s\" has %d c-nodes; can't use it.\n", kCheck,
             static_cast<long long>(needed), part._id.c_str(), part._size);
    return false;
}

// Whether the partition's shape is the requested one or, with MH_ROTATE, one of its valid
// orientations on the machine.
bool shapeFits(const StepVars& v, cmMhPartition& part) {
    const Size3D& want = v.mh_shape;
    const bool rotate = v.isSet(StepVars::MH_ROTATE);
    cmMhMachine::ShapeList orientations;
    // Without a machine there is nothing to work out rotations on, so even a rotatable request
    // falls back to its literal shape.
    if (rotate && part._machine) {
        part._machine->addValidRotationsOf(want, orientations);
    } else {
        auto alone = std::make_unique<Size3D>();
        alone->x = want.x;
        alone->y = want.y;
        alone->z = want.z;
        orientations.push_back(std::move(alone));
    }
    const Size3D& has = part._shape;
    dprintfx(D_FULLDEBUG, "MH: %s: req_shape=%dx%dx%d BPs, rotate=%s; \"%s\" shape=%dx%dx%d\n", kCheck, want.x, want.y,
             want.z, rotate ? "T" : "F", part._id.c_str(), has.x, has.y, has.z);
    for (const auto& s : orientations) {
        // Axes are compared in order, so a 1x2x4 request matches a 4x2x1 partition only if that
        // orientation is in the list. An empty list matches nothing.
        if (s->x == has.x && s->y == has.y && s->z == has.z) return true;
        dprintfx(D_FULLDEBUG, "MH: %s: req_shape %dx%dx%d doesn't fit partition shape %dx%dx%d\n", kCheck, want.x,
                 want.y, want.z, has.x, has.y, has.z);
    }
    dprintfx(D_FULLDEBUG, "MH: %s: no shape fits partition shape.\n", kCheck);
    return false;
}

}  // namespace

// Returns 0 when the step can take the partition unchanged and -1 otherwise. It changes neither of
// them, and it does not look at whether the partition is currently held;
// schedule_meshara_by_reusable_partition tests that separately.
int Hard::check_meshara_reusable_partition(cmStep* step, cmMhPartition* part) {
    StepVars* v = step->stepVars();
    const char* sid = step->id().c_str();
    const char* pid = part->_id.c_str();
    if (!part->isReusable()) {
        dprintfx(D_SCHED, "MH: %s: partition \"%s\" is not reusable\n", kCheck, pid);
        return -1;
    }
    if (!v) return -1;
    // MH_PREFER_TORUS accepts whatever connection the partition was built with; every other
    // request must match it exactly.
    if (v->mh_connection != MH_PREFER_TORUS && v->mh_connection != part->_connection) {
        dprintfx(D_SCHED, "MH: %s: partition \"%s\" conn %s different from req conn %s\n", kCheck, pid,
                 enum_to_string(part->_connection), enum_to_string(static_cast<mh_connection_t>(v->mh_connection)));
        return -1;
    }
    if (part->isOnDrain(step)) return -1;
    bool usable = false;
    // The first form of request that is set decides: size, then shape, then partition name. A step
    // with both a size and a shape is judged by its size alone, and one that names a partition is
    // turned down here even if the name is this partition's.
    if (v->mh_size > 0) {
        usable = sizeFits(step, *v, *part);
    } else if (v->mh_shape.x > 0) {
        usable = shapeFits(*v, *part);
    } else if (!v->mh_partition.empty()) {
        dprintfx(D_FULLDEBUG, "MH: %s: can't use reusable: step requests partition \"%s\" explicitly\n", kCheck,
                 v->mh_partition.c_str());
    } else {
        dprintfx(D_ALWAYS, "MH: ERROR in %s: step %s does not request to be scheduled by partition/size/shape\n",
                 kCheckFn, sid);
    }
    if (!usable) return -1;
    dprintfx(D_SCHED, "MH: %s: step %s can use partition %s.\n", kCheck, sid, pid);
    return 0;
}

// Takes the first partition in the manager's order that passes all the tests, without comparing
// reuse weights. The accumulator is set only on success, so after -1 it is as the caller left it.
int Hard::schedule_meshara_by_reusable_partition(cmStep* step, Accumulator* acc) {
    cmShared* c = cmShared::thecm;
    cmMhPartitionManager* partitions = c ? c->mh_partition_manager : nullptr;
    cmMhMachine* machine = partitions ? partitions->machine : nullptr;
    std::vector<cmMhPartition*> reusable;
    if (partitions) partitions->getReusablePartitions(reusable);
    dprintfx(D_FULLDEBUG, "MH: %s: found %d total reusable partitions\n", kByReusable,
             static_cast<int>(reusable.size()));
    if (reusable.empty() || !machine) return -1;
    machine->initializeRequirementsOnResources(nullptr);
    for (cmMhPartition* p : reusable) {
        // A nonzero virtual exclusive count rules the partition out before the costlier matching
        // and resource tests.
        const int held = p->_exclusive.getVirtual();
        if (held != 0) {
            dprintfx(D_FULLDEBUG, "MH: %s: step %s can not use reusable partition \"%s\" (exclusiveVirt=%d)\n",
                     kByReusable, step->id().c_str(), p->_id.c_str(), held);
            continue;
        }
        if (check_meshara_reusable_partition(step, p) != 0) continue;
        if (machine->test_schedule_with_requirements(step, p, true, 0, false) != 0) continue;
        acc->setPartition(p);
        dprintfx(D_SCHED, "MH: %s: step %s can use reusable partition \"%s\"\n", kByReusable, step->id().c_str(),
                 p->_id.c_str());
        return 0;
    }
    return -1;
}

void Hard::preschedule_meshara_reusable_partitions(BTreeManager<cmStep, cmStep>& queue) {
    cmShared* c = cmShared::thecm;
    cmMhPartitionManager* partitions = c ? c->mh_partition_manager : nullptr;
    if (!partitions) return;
    std::vector<cmMhPartition*> found;
    gn_lock_read(partitions->partitionLock, kPreschedule, "mh_part_manager.lock");
    partitions->getReusablePartitions(found);
    // Built before the lock is released, so no partition can leave the table between being listed
    // and being referenced. The references last until the function returns, after the machine lock
    // has been given up.
    HeldPartitions reusable(std::move(found));
    gn_lock_release(partitions->partitionLock, kPreschedule, "mh_part_manager.lock");
    dprintfx(D_FULLDEBUG, "MH: Reusable partition count = %d\n", static_cast<int>(reusable.list.size()));
    if (reusable.list.empty()) return;

    // 2 marks a partition as unclaimed. The reset also wipes the weights of the previous pass,
    // which would otherwise look like claims.
    for (cmMhPartition* p : reusable.list) p->_reuse_weight = 2;

    // Each idle torus step claims one unclaimed partition it can use, in queue order.
    int counter = 2;
    gn_lock_read(queue.lock, kPreschedule, "idle_queue.lock");
    SimpleVector<BT_Path::PList> walk(0, 5);
    for (void* e = queue.path.locate_first(walk); e; e = queue.path.locate_next(walk)) {
        cmStep* step = static_cast<cmStep*>(e);
        if (step->job_type != Step::TORUS_JOB || step->start_pending) continue;
        step->writeLock(kPreschedule, __LINE__);
        dprintfx(D_SCHED, "MH: preschedule_meshara_reusable_partitions: step = %s\n", step->id().c_str());
        for (cmMhPartition* p : reusable.list)
            if (p->_reuse_weight == 2 && check_meshara_reusable_partition(step, p) == 0) {
                // Claims are numbered upwards from 3, so a claimed partition no longer equals 2
                // and later steps pass over it. The break keeps a step to one claim.
                p->_reuse_weight = ++counter;
                break;
            }
        step->unLock(kPreschedule, __LINE__);
    }
    gn_lock_release(queue.lock, kPreschedule, "idle_queue.lock");

    // The first claim weighs the most (counter), the last 3; the unclaimed ones keep 2.
    cmMhMachine* machine = partitions->machine;
    // Taken only after the queue lock is released, so the two are never nested here. It spans the
    // whole loop; with no machine the weights are still finished, without it.
    if (machine) gn_lock_write(machine->lock, kPreschedule, "mh_machine.lock");
    int i = 0;
    for (cmMhPartition* p : reusable.list) {
        // Mirrors the claim numbers within 3 to counter. After three claims counter is 5, and
        // weights 3, 4, 5 become 5, 4, 3. No claimed weight can fall to 2.
        if (p->_reuse_weight > 2) p->_reuse_weight = 3 - p->_reuse_weight + counter;
        // Must follow the final weight, and runs for unclaimed partitions too, since the reset to
        // 2 may have changed theirs.
        p->update_reuse_weights();
        dprintfx(D_FULLDEBUG, "MH: [%d] reuseWeight of partition %s is %d\n", i++, p->_id.c_str(), p->_reuse_weight);
    }
    if (machine) gn_lock_release(machine->lock, kPreschedule, "mh_machine.lock");
}
