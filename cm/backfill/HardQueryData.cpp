// What the backfill pass leaves in a step it examines for the job query (its limit flags, its
// messages and when it was considered), the pass deadline, and the choice of the member of a
// coscheduled set through which a queue's walk dispatches the set.

#include <functional>

#include "cm/backfill/Hard.h"
#include "cm/model/PreemptRules.h"
#include "cm/model/cmStep.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"
#include "thread/Clock.h"

namespace {

// Applies `change` to the step, or, for a coscheduled step, to every member of its set: the
// caller's lock on the step is released, each member is changed under its own write lock (one
// member at a time), and the step's lock is taken again as a promotable read lock.
void annotate(cmStep* step, const char* fn, const std::function<void(cmStep*)>& change) {
    if (!isCoscheduled(step)) {
        change(step);
        return;
    }
    step->unLock(fn, __LINE__);
    for (cmStep* member : coscheduledSteps(step)) {
        member->writeLock(fn, __LINE__);
        change(member);
        member->unLock(fn, __LINE__);
    }
    step->promotableReadLock(fn, __LINE__);
}

// Whether the step is in the queue: its first element, or found on a search path of this call.
bool inQueue(BTreeManager<cmStep, cmStep>& queue, cmStep* step, const char* fn) {
    gn_lock_read(queue.lock, fn, "idle_queue.lock");
    SimpleVector<BT_Path::PList> own(0, 5);
    bool found = queue.path.locate_first(own) == step;
    if (!found) {
        if (cmStep* s = queue.do_find(own, step)) {
            s->rel_ref(nullptr);
            found = true;
        }
    }
    gn_lock_release(queue.lock, fn, "idle_queue.lock");
    return found;
}

}  // namespace

void Hard::clearQueryData(cmStep* step) {
    // The job-queue machine's max_jobs_scheduled flag goes with the others: left set, the query
    // would go on naming that limit after it has freed.
    annotate(step, "void Hard::clearQueryData(cmStep*)", [](cmStep* s) {
        s->Step::clearQueryData();
        s->flags &= ~static_cast<uint32_t>(Step::MAX_JOBS_SCHEDULED);
    });
}

void Hard::addStaticReasons(cmStep* step) {
    annotate(step, "void Hard::addStaticReasons(cmStep*)", [](cmStep* s) { s->setMessages(s->static_reasons); });
}

void Hard::setConsideredAt(cmStep* step, time_t& when) {
    const time_t t = when;
    annotate(step, "void Hard::setConsideredAt(cmStep*, time_t&)", [t](cmStep* s) { s->consideredAt(t); });
}

bool Hard::do_dispatching_time_is_up(long deadline, const char* queue) {
    if (deadline == 0 || deadline >= static_cast<long>(Clock::time())) return false;
    const int limit = GnConfig::this_cluster ? GnConfig::this_cluster->negotiator_cycle_time_limit : 0;
    dprintfx(D_ALWAYS,
             "Exceeded NEGOTIATOR_CYCLE_TIME_LIMIT of %d, ending this dispatching cycle without examining steps in "
             "the %s queue.\n",
             limit, queue);
    return true;
}

void Hard::setQueryMessage(cmStep* step, string& text, bool replace) {
    annotate(step, "void Hard::setQueryMessage(cmStep*, String&, bool)", [&](cmStep* s) {
        if (replace) s->clearMessages();
        s->messages(text);
    });
}

bool Hard::isStepPrimaryCoSchedule(cmStep* step, BTreeManager<cmStep, cmStep>& queue) {
    static const char* const fn = "bool Hard::isStepPrimaryCoSchedule(cmStep*, BTreeManager<cmStep, cmStep>&)";
    dprintfx(D_TRACE, "isStepPrimaryCoSchedule: Entered\n");
    if (!isCoscheduled(step)) {
        dprintfx(D_TRACE, "isStepPrimaryCoSchedule: Exiting(%d)\n", 1);
        return true;
    }
    // Another member is this queue's primary.
    if (step->coschedule_secondary) return false;

    step->writeLock(fn, __LINE__);
    bool blocked = false;
    string reason;
    const char* sid = step->id().c_str();
    for (cmStep* member : coscheduledSteps(step)) {
        const char* mid = member->id().c_str();
        bool stated = false;
        if (!inQueue(queue, member, fn)) {
            dprintfToBuf(reason, D_SCHED,
                         "Step %s cannot be scheduled because coschedule step %s(state %s) is not in the same queue.\n",
                         sid, mid, member->stateName());
            stated = true;
            blocked = true;
        } else if (!member->isSchedulable()) {
            const bool waitingState = member->state_code == Step::IDLE || member->state_code == Step::PREEMPTED;
            if (!waitingState) {
                dprintfToBuf(reason, D_SCHED,
                             "Step %s cannot be scheduled because coschedule step %s(state %s) is not in Idle or "
                             "Preempted state.\n",
                             sid, mid, member->stateName());
                stated = true;
            } else if (member->start_pending) {
                dprintfToBuf(reason, D_SCHED,
                             "Step %s cannot be scheduled because coschedule step %s(state %s) is waiting to be "
                             "started.\n",
                             sid, mid, member->stateName());
                stated = true;
            }
            blocked = true;
        }
        if (stated) {
            dprintfx(D_SCHED, "%s", reason.c_str());
            setQueryMessage(step, reason, true);
        }
        if (member != step) member->coschedule_secondary = true;
    }
    if (blocked) {
        time_t v0 = virtual_spaces().timeOf(0);
        setConsideredAt(step, v0);
    }
    step->unLock(fn, __LINE__);
    dprintfx(D_TRACE, "isStepPrimaryCoSchedule: Exiting(%d)\n", blocked ? 2 : 3);
    return !blocked;
}
