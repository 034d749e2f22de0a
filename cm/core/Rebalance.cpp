/*
 * Requeues waiting steps whose system priority has changed, in two phases over one list. The scan
 * gathers candidates through check_step while scanning is 1; then, with the update queues locked,
 * process_step evaluates each priority again and moves the step only if it still differs.
 */
#include "cm/core/Rebalance.h"

#include "cm/model/ClassRec.h"
#include "cm/protocol/CollectorCmd.h"
#include "cm/core/cm.h"
#include "cm/model/cmStep.h"
#include "log/dprintf.h"
#include "util/Vector.h"

namespace {

// The states in which a step is not waiting for a start: the rebalance leaves them alone.
bool notWaiting(int state) {
    switch (state) {
    case Step::PENDING:
    case Step::STARTING:
    case Step::RUNNING:
    case Step::REMOVE_PENDING:
    case Step::VACATE_PENDING:
    case Step::COMPLETED:
    case Step::REMOVED:
    case Step::CANCELED:
    case Step::NOTRUN: return true;
    // A state not listed above counts as waiting, so a new Step state is rebalanced unless it is
    // added here.
    default: return false;
    }
}

}  // namespace

int Rebalance::check_step(cmStep* step) {
    static const char fn[] = "virtual int Rebalance::check_step(cmStep*)";
    step->readLock(fn, __LINE__);
    int take = 0;
    if (!notWaiting(step->state_code)) {
        if (scanning == 1) {
            const int now = step->calculate_sysprio();
            if (now != step->sysprio) {
                dprintfx(D_FULLDEBUG, "Sysprio of step %s has changed from %d to %d\n", step->id().c_str(),
                         step->sysprio, now);
                take = 1;
            }
        } else {
            // Outside the scan the state alone decides, as process_step compares the priorities
            // itself.
            take = 1;
        }
    }
    step->unLock(fn, __LINE__);
    return take;
}

void Rebalance::process_step(cmStep* step) {
    static const char fn[] = "virtual void Rebalance::process_step(cmStep*)";
    cm* c = cm::thecm;
    step->writeLock(fn, __LINE__);
    const int prio = step->calculate_sysprio();
    if (prio == step->sysprio || !c) {
        step->unLock(fn, __LINE__);
        return;
    }
    // The step leaves its queues while sysprio still holds the old value, and is added again only
    // after the new one is stored.
    c->dequeue_step(step);
    if (step->cm_flags & cmStep::QUEUED) {
        leave_queued_queues(step);
    } else {
        leave_not_queued_queues(step);
        step->flags &= ~cmStep::LIMIT_HOLDS;
    }
    // With q_sysprio 100 and prio 120, prev_q_sysprio becomes 100 and q_sysprio 120; when they are
    // already equal, the earlier previous value survives.
    if (prio != step->q_sysprio) {
        step->prev_q_sysprio = step->q_sysprio;
        step->q_sysprio = prio;
    }
    step->sysprio = prio;
    c->add_to_user(step);
    c->enqueue_step(step);
    dprintfx(D_FULLDEBUG, "Changed sysprio of step %s to %d\n", step->id().c_str(), prio);
    step->unLock(fn, __LINE__);
}

void Rebalance::IntervalAction() {
    static const char where[] = "Rebalance::IntervalAction";
    dprintfx(D_COMMAND, "Rebalance::IntervalAction: Entered\n");
    dprintfx(D_FULLDEBUG, "Entering Rebalancing waiting jobs interval - %d secs \n", interval / 1000);
    cm* c = cm::thecm;
    if (c) {
        Vector<cmStep*> list(0, 5);
        scanning = 1;
        c->scan_steps(&list, this);
        scanning = 0;
        lockUpdateQueues(where);
        process_step_list(&list);
        releaseUpdateQueues(where);
    }
    dprintfx(D_COMMAND, "Rebalance::IntervalAction: Exiting\n");
}
