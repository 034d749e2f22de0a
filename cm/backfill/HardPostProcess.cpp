// The end of a backfill pass: the top dogs kept, published or dropped and the timeline emptied
// down to V0; then the immediate steps that the pass did not start are refused back to their
// job-queue daemons and become Not Run.

#include <unordered_set>

#include "cm/backfill/DstgSchedHelper.h"
#include "cm/backfill/Hard.h"
#include "cm/backfill/SchedWindowAllocation.h"
#include "cm/model/PreemptRules.h"
#include "cm/model/ReservationAllocation.h"
#include "cm/model/TopDog.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmMhPartitionManager.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/torus/cmMhMachine.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/Node.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"
#include "thread/Semaphore.h"

namespace {

const char kPostProcess[] = "void Hard::do_dispatching_post_process()";
const char kInteractive[] = "void Hard::interactive_steps_post_process()";

// The top dogs of the resource-allocation list, in list order.
std::vector<TopDog*> listedTopDogs(SimpleVector<ResourceAllocation*>& list) {
    std::vector<TopDog*> out;
    for (int i = 0; i < list.size(); i++)
        if (auto* t = allocationTopDog(list[i])) out.push_back(t);
    return out;
}

// Every machine the step's nodes use has its top-dog list emptied, under the machine's write
// lock: the daemon-information printers read that list under the machine's shared lock.
void emptyMachineTopDogLists(cmStep* step) {
    for (Node* node : Hard::nodesOf(step)) {
        Node::machine_cursor_t mc = nullptr;
        for (auto* a = node->machines()._list.next(mc); a; a = node->machines()._list.next(mc)) {
            auto* m = static_cast<cmMachine*>(a->object);
            if (!m) continue;
            m->writeLockMachine(kPostProcess);
            while (m->top_dogs.delete_first()) {
            }
            m->releaseMachine(kPostProcess);
        }
    }
}

// The reusable torus partitions counted as in use over the timeline again, with torus support
// on, active and reusing partitions: the pass's refresh counted them as free.
void countReusablePartitionsInUse() {
    GnCluster* cluster = GnConfig::this_cluster;
    if (!cluster || !cluster->torus_support || !cluster->torus_active || !cluster->torus_partition_reuse) return;
    cmShared* c = cmShared::thecm;
    cmMhPartitionManager* partitions = c ? c->mh_partition_manager : nullptr;
    if (!partitions || !partitions->machine) return;
    gn_lock_write(partitions->machine->lock, kPostProcess, "mh_machine.lock");
    gn_lock_read(partitions->partitionLock, kPostProcess, "mh_part_manager.lock");
    partitions->decreaseVirtualByReusablePartitions();
    gn_lock_release(partitions->partitionLock, kPostProcess, "mh_part_manager.lock");
    gn_lock_release(partitions->machine->lock, kPostProcess, "mh_machine.lock");
}

// An immediate step the pass did not start: a reason for the query when it has none, out of
// the preemption coordinator, reported to its job-queue daemon and Not Run.
void refuseImmediateStep(Hard& scheduler, cmShared& c, JobStartPreemptCollection& coordinator, cmStep* step) {
    const char* id = step->id().c_str();
    string text;
    step->getMessages(text);
    if (text.length() == 0) {
        dprintfToBuf(text, D_ALWAYS,
                     "Step %s was not considered to be run in this scheduling cycle due to its relatively low "
                     "priority or because there are not enough free resources.\n",
                     id);
        // A coscheduled step's reason goes to every member of its set, which gives up the
        // step's promotable read lock and takes it back: it is held around the call so that it
        // is neither released unheld nor left held.
        step->promotableReadLock(kInteractive, __LINE__);
        scheduler.setQueryMessage(step, text, true);
        step->unLock(kInteractive, __LINE__);
    }

    // The coordinator's handlers write the step (a persistent top dog of it is let go): under
    // its write lock, inside the coordinator's.
    gn_lock_write(coordinator.lock, kInteractive, "JobStartPreemptCollection");
    step->writeLock(kInteractive, __LINE__);
    JobStartPreemptCollection::position_t at = coordinator.terminateSuccessEventHandler(step);
    coordinator.postTerminateSuccessEventHandler(step, at);
    step->unLock(kInteractive, __LINE__);
    gn_lock_release(coordinator.lock, kInteractive, "JobStartPreemptCollection");

    if (cmMachine* schedd = step->schedd_machine) {
        schedd->queueToSchedd(c.newJobNotRun(step));
        dprintfx(D_ALWAYS,
                 "Sent JobNotRunCommand to schedd on %s for immediate step %s that was not scheduled in this cycle\n",
                 schedd->name().c_str(), id);
    } else {
        dprintfx(D_ALWAYS, "Immediate step %s has no known schedd machine: no JobNotRunCommand is sent.\n", id);
    }

    // The job query reads the state under the step's lock: the change takes it for writing.
    step->writeLock(kInteractive, __LINE__);
    c.dequeue_step(step);
    step->changeState(Step::NOTRUN);
    c.enqueue_step(step);
    step->unLock(kInteractive, __LINE__);
}

}  // namespace

void Hard::do_dispatching_post_process() {
    cmShared* c = cmShared::thecm;
    dprintfx(D_TRACE, "do_dispatching_post_process: Entered\n");
    countReusablePartitionsInUse();

    JobStartPreemptCollection* coordinator = JobStartPreemptCollection::theInstance();
    coordinator->startStartableCMSteps();
    coordinator->removeStuckStartingCMSteps();

    SimpleVector<ResourceAllocation*>& list = c->resource_allocations;
    const std::vector<TopDog*> current = listedTopDogs(list);
    for (TopDog* t : current) {
        if (!t->step) continue;
        emptyMachineTopDogLists(t->step);
        // An idle step's fit holds only for its top dog's start in this pass; a persistent top
        // dog keeps it for the next one.
        if (t->step->state_code == Step::IDLE && !t->persistent) {
            t->step->writeLock(kPostProcess, __LINE__);
            virtual_unassign_single_step(t->step);
            t->step->unLock(kPostProcess, __LINE__);
        }
    }

    gn_lock_write(c->global_steppath.lock, kPostProcess, "global_steppath");
    // A coscheduled set counts once, by its primary.
    int count = 0;
    for (TopDog* t : current)
        if (t->step && !(isCoscheduled(t->step) && t->step->coschedule_secondary)) count++;
    dprintfx(D_SCHED, "TD: cm::thecm->countOfTopDogs() = %d.\n", count);

    for (TopDog* t : current) {
        printTopDogData(t);
        if (!t->persistent) continue;
        dprintfx(D_SCHED, "TD: TopDog %s will persist across dispatch cycles\n",
                 t->step ? t->step->id().c_str() : "");
        t->virtualSpace = -1;
        c->persistent_top_dogs.insert(t);
    }

    // A step that is a top dog again keeps its flag throughout: its data is overwritten, never
    // cleared first, so a query reading it between the two sees the messages of the pass with
    // the flag and the estimated start they go with.
    SimpleVector<TopDog*>& previous = c->top_dogs;
    std::unordered_set<const cmStep*> again;
    for (TopDog* t : current)
        if (t->step) again.insert(t->step);
    for (int i = 0; i < previous.size(); i++)
        if (!previous[i]->step || !again.count(previous[i]->step)) clearTopDogData(previous[i]);
    for (TopDog* t : current) setTopDogData(t);
    for (int i = 0; i < previous.size(); i++) {
        TopDog* old = previous[i];
        if (old->step && !old->step->is_top_dog) formerTopDog(old);
        if (!old->persistent) delete old;
    }
    previous.clear();
    for (TopDog* t : current) previous.insert(t);

    const int windows = DstgSchedHelper::instance()->countOfSchedWindows();
    if (windows != 0) dprintfx(D_SCHED, "DSTG: Total SchedWindows = %d.\n", windows);

    // Downwards, so that each removal's move of the last entry into the freed place brings an
    // entry already visited.
    for (int i = list.size() - 1; i >= 0; i--) {
        ResourceAllocation* a = list[i];
        if (allocationTopDog(a)) {
            list.fast_remove(i);
        } else if (dynamic_cast<SchedWindowAllocation*>(a)) {
            list.fast_remove(i);
            delete a;
        } else if (auto* r = dynamic_cast<ReservationAllocation*>(a); r && !r->ownMachines) {
            list.fast_remove(i);
            delete a;
        }
    }

    VirtualSpaces& vs = virtual_spaces();
    if (vs.vsMap.size() == 0) vs.reserveSpaces(1);
    vs.count = 1;
    forgetEnteredOccurrences();

    c->discardClusterAvailabilityVSpace();
    gn_lock_release(c->global_steppath.lock, kPostProcess, "global_steppath");
    dprintfx(D_TRACE, "do_dispatching_post_process: Exiting(%d)\n", 1);
}

void Hard::interactive_steps_post_process() {
    cmShared* c = cmShared::thecm;
    JobStartPreemptCollection* coordinator = JobStartPreemptCollection::theInstance();
    dprintfx(D_TRACE, "interactive_steps_post_process: Entered\n");
    std::vector<cmStep*> kept;
    Vector<cmStep*>& list = c->immediate_steps_list;
    for (int i = 0; i < list.size(); i++) {
        cmStep* step = list[i];
        if (step->cm_flags & cmStep::JUST_ARRIVED) {
            dprintfx(D_SCHED,
                     "Immediate step %s arrived during this cycle and will be considered for scheduling in the next "
                     "dispatching cycle.\n",
                     step->id().c_str());
            kept.push_back(step);
            continue;
        }
        // Started in this pass, or starting once its victims are gone.
        if (step->run_mach_count > 0 || step->start_pending) continue;
        refuseImmediateStep(*this, *c, *coordinator, step);
    }
    list.resize(0);
    for (cmStep* step : kept) list.insert(step);
    dprintfx(D_TRACE, "interactive_steps_post_process: Exiting(%d)\n", 1);
}
