// Taking an independent waiting preemptor out of the collection and starting it, and preempting
// one victim by its method. This is the least form the report handlers need: the start hands an
// Idle step to the negotiator core's start without the verification, charging and resume of the
// full job start, which replaces this file.

#include <iterator>

#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "job/StepVars.h"
#include "log/dprintf.h"

namespace {
const char* idOf(cmStep* s) { return s ? s->id().c_str() : "(null)"; }
}  // namespace

void PreemptPendingCMStepContainer::preempt(const char* reason) {
    JobStartPreemptCollection* coordinator = JobStartPreemptCollection::theInstance();
    lock_step();
    if (reason)
        step->preemptingStepId = reason;
    else if (directPreemptor != coordinator->startingList.end() && *directPreemptor)
        step->preemptingStepId = (*directPreemptor)->step->id();
    switch (step->state_code) {
    case Step::RUNNING:
    case Step::PENDING:
        switch (preemptMethod) {
        case 0: step->preempt_hold(); break;
        case 1: step->terminate(string("Gantrel"), cmStep::VACATE); break;
        case 2: step->terminate(string("Gantrel"), cmStep::REMOVE); break;
        case 3: step->terminate(string("Gantrel"), cmStep::VACATE_SYSTEM_HOLD); break;
        default: step->terminate(string("Gantrel"), cmStep::VACATE_USER_HOLD); break;
        }
        break;
    case Step::STARTING:
    case Step::RESUME_PENDING:
        // It cannot be preempted before it runs: its start report preempts it.
        if (!preemptWhenStarted) coordinator->addToBePreemptedStep(this);
        break;
    default:
        dprintfx(D_ALWAYS, "BF PR: step %s in state %s cannot be preempted\n", idOf(step), step->stateName());
        break;
    }
    unlock_step();
}

void JobStartPreemptCollection::pullOutStartableCMStep(StartingCMStepContainer* c, cmStep* locked) {
    PreemptResourcesTracker::increaseVirtualResourcesWithLockingByExtra(c, locked);
    c->removePreemptSuccessDirectDependencies();
    c->step->preempt_wait_list.clear();
    c->step->wait_list_current = true;
}

void JobStartPreemptCollection::dispatchStartableCMStep(position_t position) {
    StartingCMStepContainer* c = *position;
    cmStep* step = c->step;
    // The record goes first, its remaining links cut, so that no victim keeps naming it.
    removeStartingCMStep(c, position);
    if (step->state_code == Step::IDLE && cmShared::thecm) cmShared::thecm->start_step(step);
}

void JobStartPreemptCollection::startStartableCMStep(position_t position, cmStep* locked) {
    pullOutStartableCMStep(*position, locked);
    dispatchStartableCMStep(position);
}

void JobStartPreemptCollection::startStartableCMSteps() {
    static const char* const fn = "void JobStartPreemptCollection::startStartableCMSteps()";
    dprintfx(D_SCHED, "BF PR: startStartableCMSteps()\n");
    gn_lock_write(lock, fn, "JobStartPreemptCollection");
    for (auto it = startingList.begin(); it != startingList.end();) {
        auto next = std::next(it);
        cmStep* s = (*it)->step;
        StepVars* vars = s->stepVars();
        const bool staged = vars && vars->isSet(StepVars::DSTG_APPLICATION) && !s->dstg_dependency_ids.empty();
        if ((*it)->isIndependent() && !staged) {
            dprintfx(D_SCHED, "BF PR:   starting startable step %s\n", idOf(s));
            startStartableCMStep(it, nullptr);
        }
        it = next;
    }
    gn_lock_release(lock, fn, "JobStartPreemptCollection");
}
