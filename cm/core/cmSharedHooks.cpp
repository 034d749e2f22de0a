// cm: the process object's side of its shared state (cm/model/cmShared.h): the time-delay queues
// and the framework's process object as the folders below it see them, and the calls of the
// records into the folders above them, each handed on to the scheduler, the preemption
// coordinator and tracker, or the order it makes.

#include "cm/backfill/DstgSchedHelper.h"
#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/model/cmReservation.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/protocol/EnableNegotiatorQueueOutboundTransaction.h"
#include "cm/protocol/SendAllJobsCommand.h"
#include "cm/protocol/StepOrders.h"
#include "cm/reservation/ReservationQueues.h"
#include "cm/reservation/SendAllReservationsOutboundTransaction.h"
#include "cm/sched/Scheduler.h"
#include "cm/torus/cmMhMachine.h"

// Most hooks here pass a call straight to the part that does the work and keep nothing themselves.
// The queue hooks return references to this object's own members, so callers work on the live
// queues, not on copies. Those that need the scheduler test for it first and do nothing, or return
// null, when there is none. The functions at the end build a new outbound order per call and only
// return it; queueing it is left to the caller.
GnNetProcess& cm::netProcess() { return *this; }

TimeDelayQueue& cm::inactiveQueue() { return InactiveQueue; }

TimeDelayQueue& cm::rejectQueue() { return RejectQueue; }

TimeDelayQueue& cm::wallClockHardQueue() { return WallClockHardQueue; }

TimeDelayQueue& cm::wallClockSoftQueue() { return WallClockSoftQueue; }

void cm::informScheduler(cmMachine* machine) {
    if (scheduler) scheduler->inform_changes(machine);
}

void cm::manageWallclockQueue(cmStep* step) {
    if (scheduler) scheduler->manage_wallclockqueue(step);
}

// Points into the scheduler's own counter, so a change made through it is seen there at once. Null
// when no scheduler exists, which callers must test for.
ResourceAmount<int>* cm::freeMachines() { return scheduler ? &scheduler->free_machines : nullptr; }

bool cm::backfillRunning() { return Scheduler::backfillRunning(); }

// The cast gives null for a scheduler that is not a Hard and also for no scheduler at all, so one
// test covers both and the call then does nothing.
void cm::groupMachine(cmMachine* machine) {
    if (Hard* hard = dynamic_cast<Hard*>(scheduler)) hard->groupMachine(machine);
}

PreemptCoordinator* cm::coordinator() { return JobStartPreemptCollection::theInstance(); }

void cm::stageTermination(cmStep* step, bool real) { PreemptResourcesTracker::stageTermination(step, real); }

void cm::checkDstgDependentSteps(cmStep* step) { DstgSchedHelper::instance()->checkDstgDependentSteps(step); }

// With `single` set only this step is given to the single-step variant. A null `backfill` makes
// the call a no-op.
void cm::virtualUnassign(Hard* backfill, cmStep* step, bool single) {
    if (!backfill) return;
    if (single)
        backfill->virtual_unassign_single_step(step);
    else
        backfill->virtual_unassign_step(step);
}

void cm::setReservationStatus(cmReservation* reservation, int state) { reservation->setReservationStatus(state); }

// The leading :: picks the free function of the same name. Without it the member would call itself
// without end; the same holds for the reservation hooks below that use it.
void cm::sendReservationData(cmReservation* reservation) { ::sendReservationData(reservation); }

void cm::sendReservationRemoveOrder(Reservation* reservation) { ::sendReservationRemoveOrder(reservation); }

void cm::processRecurringReservation(const string& id, bool same) { ::processRecurringReservation(id, same); }

void cm::beginReservationWork() { ::beginReservationWork(); }

void cm::endReservationWork() { ::endReservationWork(); }

void cm::lockMachinesOf(cmStep* step) { PreemptResourcesTracker::lockMachinesOf(step, nullptr, false); }

void cm::unlockMachinesOf(cmStep* step) { PreemptResourcesTracker::unlockMachinesOf(step); }

// The scheduling torus machine, made with the configuration when torus support is on.
TorusRequirements* cm::torusRequirements() { return mh_machine; }

// Returned as a bare pointer that is recorded nowhere here, so a caller that drops it loses the
// order.
OutboundTransAction* cm::newSendAllReservations(cmMachine* machine) {
    return new SendAllReservationsOutboundTransaction(machine);
}

OutboundTransAction* cm::newEnableNegotiatorQueue(int command, cmMachine* machine) {
    return new EnableNegotiatorQueueOutboundTransaction(command, machine);
}

OutboundTransAction* cm::newSendAllJobs(int command, cmMachine* machine) {
    return new SendAllJobsCommand(command, machine);
}

OutboundTransAction* cm::newVerifyJobs() { return new VerifyJobsOutboundTransaction; }

OutboundTransAction* cm::newPreemptJob(const string& step_id, const string& preempted_by, int code) {
    return new PreemptJobOutboundTransaction(step_id, preempted_by, code);
}

OutboundTransAction* cm::newResumeJob(const string& step_id) { return new ResumeJobOutboundTransaction(step_id); }

OutboundTransAction* cm::newJobTerminate(cmStep* step, const string& requester, int kind) {
    return new JobTerminateCommand(step, requester, kind);
}

OutboundTransAction* cm::newJobNotRun(cmStep* step) { return new JobNotRunCommand(step); }
