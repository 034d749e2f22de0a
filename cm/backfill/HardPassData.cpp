// What the backfill pass stores in the waiting steps and class records before it dispatches:
// the just-arrived marks cleared, the longest remaining wall-clock time, the queue positions
// and the preemption dependencies.

#include <algorithm>
#include <functional>

#include "cm/backfill/Hard.h"
#include "cm/model/ClassRec.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "thread/Clock.h"
#include "thread/Semaphore.h"
#include "util/cstr.h"

namespace {

typedef BTreeManager<cmStep, cmStep> StepQueue;

// Every step of the queue in key order, on a search path of the caller's own.
void forEachStep(StepQueue& queue, const std::function<void(cmStep*)>& f) {
    SimpleVector<BT_Path::PList> own(0, 5);
    for (void* e = queue.path.locate_first(own); e; e = queue.path.locate_next(own)) f(static_cast<cmStep*>(e));
}

// The waiting steps bound to the active reservations, reservation after reservation, with the
// reservation whose bound steps they are. A recurring reservation is the one of its id in
// global_reservation_path (held by the look-up's reference for the walk), passed over when the
// index has none; another is held by a reference of its own when `hold` is set, else by the path
// lock alone.
void forEachBoundStep(const char* fn, bool hold, const std::function<void(cmReservation*, cmStep*)>& f) {
    cmShared* c = cmShared::thecm;
    if (!c) return;
    gn_lock_read(c->active_reservation_path.lock, fn, "active_reservation_path.lock");
    SimpleVector<BT_Path::PList> own(0, 5);
    for (void* e = c->active_reservation_path.path.locate_first(own); e;
         e = c->active_reservation_path.path.locate_next(own)) {
        cmReservation* r = static_cast<cmReservation*>(e);
        cmReservation* walked = r;
        bool held = false;
        if (r->reservation_type == Reservation::RESERVATION_RECURRING) {
            string id = r->id;
            walked = c->global_reservation_path.find(&id);
            if (!walked) continue;
            held = true;
        } else if (hold) {
            r->get_ref(nullptr);
            held = true;
        }
        forEachStep(walked->reswaitpath, [&](cmStep* s) { f(walked, s); });
        if (held) walked->rel_ref(nullptr);
    }
    gn_lock_release(c->active_reservation_path.lock, fn, "active_reservation_path.lock");
}

bool hasVarFlag(cmStep* s, uint32_t flag) {
    StepVars* v = s->stepVars();
    return v && v->isSet(flag);
}

}  // namespace

void Hard::initializeStepJustArrived() {
    static const char* const fn = "void Hard::initializeStepJustArrived()";
    dprintfx(D_TRACE, "initializeStepJustArrived: Entered\n");
    auto clear = [](cmStep* s) {
        s->writeLock(fn, __LINE__);
        s->clearJustArrived();
        s->unLock(fn, __LINE__);
    };
    // With no step carrying the mark the walk would change nothing.
    if (!cmStep::anyJustArrived()) {
        dprintfx(D_TRACE, "initializeStepJustArrived: Exiting(%d)\n", 0);
        return;
    }
    if (cmShared* c = cmShared::thecm) {
        for (StepQueue* q : {&c->fastpath, &c->systempreemptedpath, &c->globalwaitpath}) forEachStep(*q, clear);
        forEachBoundStep(fn, false, [&](cmReservation*, cmStep* s) { clear(s); });
    }
    dprintfx(D_TRACE, "initializeStepJustArrived: Exiting(%d)\n", 0);
}

int Hard::computeLongestWallClockLimit(StepQueue& queue) {
    dprintfx(D_TRACE, "computeLongestWallClockLimit(BTreeManager): Entered\n");
    int longest = 0;
    forEachStep(queue, [&](cmStep* s) { longest = std::max(longest, s->expectedWallClockRemaining()); });
    dprintfx(D_TRACE, "computeLongestWallClockLimit(BTreeManager): Exiting(%d)\n", 0);
    return longest;
}

void Hard::computeLongestWallClockLimit() {
    static const char* const fn = "void Hard::computeLongestWallClockLimit()";
    dprintfx(D_TRACE, "computeLongestWallClockLimit(void): Entered\n");
    cmShared* c = cmShared::thecm;
    if (c) {
        c->longest_wall_clock_limit = 0;
        int longest = std::max(computeLongestWallClockLimit(c->systempreemptedpath),
                               computeLongestWallClockLimit(c->globalwaitpath));
        const bool overrun = GnConfig::this_cluster && GnConfig::this_cluster->reservation_overrun != 0;
        const long now = static_cast<long>(Clock::time());
        forEachBoundStep(fn, true, [&](cmReservation* r, cmStep* s) {
            long v = s->expectedWallClockRemaining();
            const long end = static_cast<long>(r->start_time) + r->duration;
            if (!overrun && !s->willEndBy(end)) v = end - now;
            longest = static_cast<int>(std::max(static_cast<long>(longest), v));
        });
        c->longest_wall_clock_limit = std::max(longest, 0);
    }
    dprintfx(D_TRACE, "computeLongestWallClockLimit(void): Exiting(%d)\n", 0);
}

int Hard::initializeStepQueuePositions(StepQueue& queue, int first) {
    forEachStep(queue, [&](cmStep* s) { s->queue_position = first++; });
    return first;
}

void Hard::initializeStepQueuePositions() {
    static const char* const fn = "void Hard::initializeStepQueuePositions()";
    dprintfx(D_TRACE, "initializeStepQueuePositions: Entered\n");
    if (cmShared* c = cmShared::thecm) {
        int next = initializeStepQueuePositions(c->systempreemptedpath, 0);
        forEachBoundStep(fn, true, [&](cmReservation*, cmStep* s) { s->queue_position = next++; });
        initializeStepQueuePositions(c->globalwaitpath, next);
    }
    dprintfx(D_TRACE, "initializeStepQueuePositions: Exiting(%d)\n", 0);
}

void Hard::initializeStepPreemptDependencies() {
    static const char* const fn = "void Hard::initializeStepPreemptDependencies()";
    dprintfx(D_TRACE, "initializeStepPreemptDependencies: Entered\n");
    cmShared* c = cmShared::thecm;
    if (!c) {
        dprintfx(D_TRACE, "initializeStepPreemptDependencies: Exiting(%d)\n", 0);
        return;
    }
    gn_lock_read(c->systempreemptedpath.lock, fn, "Sys preempted path lock");
    // The system-preempted steps, then the global wait queue, at positions 1, 2, 3 ... with each
    // step under its read lock.
    auto walk = [&](const std::function<void(cmStep*, int)>& f) {
        int k = 0;
        for (StepQueue* q : {&c->systempreemptedpath, &c->globalwaitpath}) {
            forEachStep(*q, [&](cmStep* s) {
                s->readLock(fn, __LINE__);
                f(s, ++k);
                s->unLock(fn, __LINE__);
            });
        }
    };

    // Later preemptors overwrite earlier ones: each class named ends with the position of the
    // last step whose rule names it. Class records stay in "classpath" for the daemon's life, so
    // when none of them has a preemption rule no step's class has one and the walk would find
    // nothing: it is left out (it costs a lock on every waiting step).
    int anyClassPosition = 0;
    bool anyRule = false;
    bool anyPosition = false;
    gn_lock_read(c->classpath.lock, fn, "classpath");
    {
        SimpleVector<BT_Path::PList> own(0, 5);
        for (void* e = c->classpath.path.locate_first(own); e && !anyRule; e = c->classpath.path.locate_next(own)) {
            ClassRec* cls = static_cast<ClassRec*>(e);
            anyRule = cls->preempt_class != nullptr;
            anyPosition = anyPosition || cls->preempt_dependency_seq > 0;
        }
    }
    gn_lock_release(c->classpath.lock, fn, "classpath");
    // Without a rule or a class position the marking walk would mark no step; when the last one
    // left none marked either (a step starts unmarked), it would change nothing.
    if (!anyRule && !anyPosition && !preempt_dependencies_marked_) {
        gn_lock_release(c->systempreemptedpath.lock, fn, "Sys preempted path lock");
        dprintfx(D_TRACE, "initializeStepPreemptDependencies: Exiting(%d)\n", 0);
        return;
    }
    if (anyRule) walk([&](cmStep* s, int k) {
        PreemptClassRec* rule = s->class_rec ? s->class_rec->preempt_class : nullptr;
        if (!rule) return;
        UiList<string>::cursor_t nc = nullptr;
        UiList<ClassRec>::cursor_t cc = nullptr;
        for (string* name = rule->class_names.next(nc); name; name = rule->class_names.next(nc)) {
            ClassRec* named = rule->classes.next(cc);
            if (strcmpx(name->c_str(), "allclasses") == 0) {
                anyClassPosition = k;
            } else if (strcmpx(name->c_str(), "data_stage") == 0) {
                dprintfx(D_ALWAYS,
                         "BF PR: computeStepPreemptDependencies() %s Data staging steps cannot be preempted for %s\n",
                         s->id().c_str(), name->c_str());
            } else if (!named) {
                dprintfx(D_ALWAYS, "BF PR: computeStepPreemptDependencies() ERROR %s *pclass==NULL for %s!\n",
                         s->id().c_str(), name->c_str());
            } else {
                named->preempt_dependency_seq = k;
            }
        }
    });

    bool marked = false;
    walk([&](cmStep* s, int k) {
        // The step's own flags are read only when its class is named by a later preemptor.
        const bool byClass = s->class_rec && s->class_rec->preempt_dependency_seq > k &&
                             !hasVarFlag(s, StepVars::DSTG_INBOUND | StepVars::DSTG_OUTBOUND | StepVars::SCALE_ACROSS);
        s->preempt_dependency = byClass || k < anyClassPosition;
        marked = marked || s->preempt_dependency;
    });
    preempt_dependencies_marked_ = marked;
    gn_lock_release(c->systempreemptedpath.lock, fn, "Sys preempted path lock");
    dprintfx(D_TRACE, "initializeStepPreemptDependencies: Exiting(%d)\n", 0);
}
