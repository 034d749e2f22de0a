// The set-up of a backfill pass: the timeline back to V0 at the pass time, the class counts, the
// idle-machine count and the machines with a free initiator taken from the machines as they are
// now, then the per-pass data of the waiting steps rebuilt.

#include <algorithm>
#include <climits>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/ClassRec.h"
#include "cm/model/RunClassRec.h"
#include "cm/model/ScaleAcrossStepData.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "job/StepVars.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"
#include "thread/Semaphore.h"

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

// Filled by the torus work: the torus machine refreshed from the control system.
void Hard::initializeMesharaResources(string*) {}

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
