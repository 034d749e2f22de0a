#include "cm/backfill/DstgSchedHelper.h"

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/backfill/SchedWindow.h"
#include "cm/backfill/SchedWindowAllocation.h"
#include "cm/model/ClassRec.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/sched/Accumulator.h"
#include "config/ConfigValue.h"
#include "config/Expr.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Task.h"
#include "job/VirtualSpaces.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "thread/Clock.h"
#include "util/cstr.h"

DstgSchedHelper* DstgSchedHelper::me = nullptr;

namespace {

const char* const kLockLabel = "DstgSchedHelper";

enum DstgTime { JIT = 0, AT_SUBMIT = 1 };

int dstg_time() { return GnConfig::this_cluster ? GnConfig::this_cluster->dstg_time : JIT; }

bool marked(cmStep* s, uint32_t bit) {
    StepVars* v = s->stepVars();
    return v && v->isSet(bit);
}

// The identifiers of a dependency list, a blank-separated text.
std::vector<std::string> words_of(const string& list) {
    std::vector<std::string> out;
    std::istringstream in(list.c_str());
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Whether the list names the identifier as a whole word: "h.5.1" is not named by "h.5.10".
bool names(const string& list, const string& id) {
    for (const std::string& w : words_of(list))
        if (w == id.c_str()) return true;
    return false;
}

// The list without any word equal to the identifier.
string without(const string& list, const string& id) {
    std::string out;
    for (const std::string& w : words_of(list)) {
        if (w == id.c_str()) continue;
        if (!out.empty()) out += ' ';
        out += w;
    }
    return string(out.c_str());
}

bool blank(const string& list) {
    string s = list;
    return s.strip().empty();
}

// A step the dependency road leaves alone: it has ended or is on its way to its end, so it is
// neither queued again nor removed again.
bool finished(int state) {
    switch (state) {
    case Step::COMPLETED:
    case Step::REMOVE_PENDING:
    case Step::CANCELED:
    case Step::TERMINATED:
    case Step::NOTRUN:
    case Step::REMOVED: return true;
    default: return false;
    }
}

// The states whose steps no longer hold up the steps that wait for them. A Preempted step is
// suspended and resumes: it has not ended.
bool ended_for_dependants(int state) {
    switch (state) {
    case Step::COMPLETED:
    case Step::CANCELED:
    case Step::TERMINATED:
    case Step::NOTRUN:
    case Step::REMOVED: return true;
    default: return false;
    }
}

// Holds the step back as a dependent step.
int hold(cmStep* step) {
    enter_not_queued_queues(step);
    return 0;
}

// Runs f on another step of the ended step's job under that step's write lock; the ended step's
// own lock is its caller's.
template <class F>
void with_lock(cmStep* other, cmStep* ended, F f) {
    if (other == ended) {
        f();
        return;
    }
    other->writeLock(kLockLabel, __LINE__);
    f();
    other->unLock(kLockLabel, __LINE__);
}

}  // namespace

DstgSchedHelper* DstgSchedHelper::instance() {
    static std::once_flag made;
    static DstgSchedHelper helper;
    std::call_once(made, [] { me = &helper; });
    return me;
}

cmStep* DstgSchedHelper::getDstgInStep(cmStep* step) {
    std::vector<cmStep*> steps = steps_in_order(step->job());
    if (steps.empty() || !marked(steps[0], StepVars::DSTG_INBOUND)) return nullptr;
    return steps[0];
}

cmStep* DstgSchedHelper::getDstgOutStep(cmStep* step) {
    for (cmStep* s : steps_in_order(step->job()))
        if (marked(s, StepVars::DSTG_OUTBOUND)) return s;
    return nullptr;
}

cmStep* DstgSchedHelper::getDstgAppStep(cmStep* step) {
    for (cmStep* s : steps_in_order(step->job()))
        if (marked(s, StepVars::DSTG_APPLICATION) && !s->dstg_dependency_ids.empty() && s->number == 1) return s;
    return nullptr;
}

void DstgSchedHelper::resolveDstgDependencies(Job* job) {
    std::vector<cmStep*> steps = steps_in_order(job);
    for (cmStep* s : steps) {
        StepVars* v = s->stepVars();
        s->dstg_dependency_ids = string();
        if (!v || !v->isSet(StepVars::DSTG_APPLICATION) || v->dstg_dependency.empty()) continue;
        string why;
        Expr* e = ConfigValue::to_expr("dstg_dependency", string(v->dstg_dependency.c_str()), why);
        if (!e) {
            dprintfx(D_ALWAYS, "DSTG: The data-staging dependency of step %s cannot be read: %s\n", s->id().c_str(),
                     why.c_str());
            continue;
        }
        std::string ids;
        for (const std::string& name : expr_names(*e)) {
            cmStep* named = nullptr;
            for (cmStep* p : steps)
                if (!named && !p->step_name.empty() && stricmp(p->step_name.c_str(), name.c_str()) == 0) named = p;
            if (!named) {
                dprintfx(D_ALWAYS, "DSTG: %s, named in the data-staging dependency of step %s, is no step of its job.\n",
                         name.c_str(), s->id().c_str());
                continue;
            }
            if (!ids.empty()) ids += ' ';
            ids += named->id().c_str();
        }
        free_expr(e);
        s->dstg_dependency_ids = string(ids.c_str());
    }
}

int DstgSchedHelper::evaluateDstgDependency(cmStep* step) {
    const bool inbound = marked(step, StepVars::DSTG_INBOUND);
    const bool outbound = marked(step, StepVars::DSTG_OUTBOUND);
    const bool dependent = marked(step, StepVars::DSTG_APPLICATION);
    if (!inbound && !outbound && !(dependent && !step->dstg_dependency_ids.empty())) return 1;

    const int when = dstg_time();
    verifyDstgDependencies(step);
    const string& list = step->dstg_dependency_ids;
    // An inbound step goes on whatever it names; an outbound step waits while it names a step.
    if (outbound || inbound || !dependent || list.empty()) return outbound && !blank(list) ? hold(step) : 1;

    if (when == JIT) return !blank(list) && step->number > 1 ? hold(step) : 1;
    if (step->cm_flags & cmStep::QUEUED) GN_EXCEPT("Unresolved dependent step %s was queued.", step->id().c_str());
    return !blank(list) ? hold(step) : 1;
}

void DstgSchedHelper::verifyDstgDependencies(cmStep* step) {
    if (marked(step, StepVars::DSTG_INBOUND)) return;
    for (cmStep* p : steps_in_order(step->job())) {
        if (p == step || !ended_for_dependants(p->state_code)) continue;
        dprintfx(D_FULLDEBUG, "DSTG: removing %s from dstg dependencies of %s\n", p->id().c_str(), step->id().c_str());
        if (names(step->dstg_dependency_ids, p->id()))
            step->dstg_dependency_ids = without(step->dstg_dependency_ids, p->id());
    }
}

int DstgSchedHelper::removeDstgDependency(cmStep* dependent, cmStep* ended) {
    if (!names(dependent->dstg_dependency_ids, ended->id())) return 0;
    dependent->dstg_dependency_ids = without(dependent->dstg_dependency_ids, ended->id());
    if (!blank(dependent->dstg_dependency_ids) || finished(dependent->state_code)) return 0;

    cmShared& c = *cmShared::thecm;
    c.dequeue_step(dependent);
    if (!(dependent->cm_flags & cmStep::QUEUED)) {
        leave_not_queued_queues(dependent);
        dependent->flags &= ~cmStep::LIMIT_HOLDS;
    } else {
        leave_queued_queues(dependent);
    }
    c.add_to_user(dependent);
    c.enqueue_step(dependent);
    return 0;
}

int DstgSchedHelper::checkDstgDependentSteps(cmStep* ended) {
    if (marked(ended, StepVars::DSTG_OUTBOUND)) return 1;
    std::vector<cmStep*> steps = steps_in_order(ended->job());
    if (marked(ended, StepVars::DSTG_INBOUND)) {
        switch (ended->state_code) {
        case Step::COMPLETED:
            for (cmStep* p : steps) with_lock(p, ended, [&] { removeDstgDependency(p, ended); });
            break;
        case Step::CANCELED:
        case Step::REJECTED:
        case Step::TERMINATED:
        case Step::NOTRUN:
        case Step::REMOVED: {
            Job* job = ended->job();
            const string owner = job ? job->owner() : string();
            for (cmStep* p : steps) {
                if (p == ended) continue;
                with_lock(p, ended, [&] {
                    // A step already on its way out is not removed a second time.
                    if (names(p->dstg_dependency_ids, ended->id()) && !finished(p->state_code))
                        p->terminate(owner, cmStep::REMOVE);
                });
            }
            break;
        }
        default: break;
        }
    } else {
        switch (ended->state_code) {
        case Step::REJECTED:
        case Step::VACATED:
        case Step::VACATE_PENDING:
        case Step::REJECT_PENDING:
        case Step::IDLE:
        case Step::HOLD:
        case Step::PREEMPTED: return 1;
        default: break;
        }
        dprintfx(D_FULLDEBUG, "DSTG: %s state is %s. Removing dependency of outbound step\n", ended->id().c_str(),
                 ended->stateName());
        if (cmStep* out = getDstgOutStep(ended)) with_lock(out, ended, [&] { removeDstgDependency(out, ended); });
    }
    if (ended->sched_window) removeSchedWindowForStep(ended);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Scheduling windows

namespace {

const char* const kListLock = "_schedWindowListLock";

Hard* backfill() { return cmShared::thecm ? dynamic_cast<Hard*>(cmShared::thecm->scheduler) : nullptr; }

int sign(time_t a, time_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// The application step of a staging job as the road tells it: marked dependent, neither
// inbound nor outbound, step number 0 or 1.
bool application_step(cmStep* s) {
    return marked(s, StepVars::DSTG_APPLICATION) && !marked(s, StepVars::DSTG_INBOUND) &&
           !marked(s, StepVars::DSTG_OUTBOUND) && (s->number == 0 || s->number == 1);
}

int dstg_node(cmStep* s) {
    Task* t = s->masterTask();
    return t ? t->dstgNode : 0;
}

// The step's node-task total, computed again (the placement's attempt size).
void recompute_attempt_size(cmStep* s) {
    s->max_nodes = 0;
    UiLink<Node>* c = nullptr;
    while (Node* n = s->nodes().next(c)) s->max_nodes += n->taskCount();
}

// A fast-path arrival after a fit: the fit is given back and the pass is told to decide the step
// again. False when none is pending.
bool interrupted(Accumulator* acc, Hard* hard, const char* line) {
    cmShared* process = cmShared::thecm;
    if (!process || !process->fastpathInterruptPending()) return false;
    if (acc) acc->rel_ref("fastPath interrupt");
    if (hard) hard->dispatchInterrupted = true;
    dprintfx(D_SCHED, "%s", line);
    return true;
}

std::string ctime_text(time_t t) {
    char buf[64];
    return ctime_r(&t, buf) ? std::string(buf) : std::string();
}

}  // namespace

int schedWindowCompare(void* a, void* b) {
    return sign(static_cast<SchedWindow*>(a)->startTime, static_cast<SchedWindow*>(b)->startTime);
}

int schedWindowAllocationCompare(void* a, void* b) {
    auto start = [](void* p) {
        time_t t = 0;
        return static_cast<SchedWindowAllocation*>(p)->windowStartTime(t) ? t : Clock::time();
    };
    return sign(start(a), start(b));
}

int DstgSchedHelper::findSchedWindowInList(cmStep* step) {
    static const char* const fn = "int DstgSchedHelper::findSchedWindowInList(cmStep*)";
    gn_lock_read(lock, fn, kListLock);
    int found = -1;
    for (int i = 0; i < sched_windows.size() && found < 0; i++)
        if (sched_windows[i]->step() == step) found = i;
    gn_lock_release(lock, fn, kListLock);
    return found;
}

bool DstgSchedHelper::insertSchedWindowInList(SchedWindow* w, cmStep* step) {
    static const char* const fn = "bool_t DstgSchedHelper::insertSchedWindowInList(SchedWindow*, cmStep*)";
    if (!w || findSchedWindowInList(step) >= 0) return false;
    gn_lock_write(lock, fn, kListLock);
    sched_windows.insert(w);
    w->get_ref(nullptr);
    gn_lock_release(lock, fn, kListLock);
    return true;
}

bool DstgSchedHelper::removeSchedWindowInList(cmStep* step) {
    static const char* const fn = "bool_t DstgSchedHelper::removeSchedWindowInList(cmStep*)";
    if (findSchedWindowInList(step) < 0) return false;
    gn_lock_write(lock, fn, kListLock);
    // Looked up again under the write lock: the list may have changed since the look above.
    SchedWindow* w = nullptr;
    for (int i = 0; i < sched_windows.size() && !w; i++) {
        if (sched_windows[i]->step() != step) continue;
        w = sched_windows[i];
        dprintfx(D_FULLDEBUG, "DSTG: Removing schedwindow for %s\n", step->id().c_str());
        sched_windows.fast_remove(i);
    }
    gn_lock_release(lock, fn, kListLock);
    if (w) w->rel_ref(nullptr);
    return w != nullptr;
}

SchedWindowAllocation* DstgSchedHelper::findSchedWindowAllocationInResourceList(cmStep* step) {
    cmShared* process = cmShared::thecm;
    if (!process) return nullptr;
    SimpleVector<ResourceAllocation*>& list = process->resource_allocations;
    for (int k = 0; k < list.size(); k++) {
        auto* a = dynamic_cast<SchedWindowAllocation*>(list[k]);
        if (a && a->virtualSpace > 0 && a->window && a->window->step() == step) return a;
    }
    return nullptr;
}

void DstgSchedHelper::removeSchedWindowForStep(cmStep* step) {
    if (SchedWindowAllocation* a = findSchedWindowAllocationInResourceList(step)) delete a;
    const int i = findSchedWindowInList(step);
    if (i < 0) return;
    SchedWindow* w = i < sched_windows.size() ? sched_windows[i] : nullptr;
    if (!removeSchedWindowInList(step))
        dprintfx(D_FULLDEBUG, "DSTG: ERROR!! Remove could not find (%p) in schedWindowList\n", static_cast<void*>(w));
}

int DstgSchedHelper::countOfSchedWindows() { return sched_windows.size(); }

int DstgSchedHelper::removeAllSchedWindows() {
    static const char* const fn = "int DstgSchedHelper::removeAllSchedWindows()";
    gn_lock_write(lock, fn, kListLock);
    for (int i = 0; i < sched_windows.size(); i++) {
        SchedWindow* w = sched_windows[i];
        dprintfx(D_FULLDEBUG, "DSTG: Removing SW[%d]: (%p;%s;%d;%d)\n", i, static_cast<void*>(w), w->name().c_str(),
                 static_cast<int>(w->startTime), static_cast<int>(w->endTime));
        w->rel_ref(nullptr);
    }
    sched_windows.clear();
    const int left = sched_windows.size();
    gn_lock_release(lock, fn, kListLock);
    return left;
}

time_t DstgSchedHelper::getEarliestStartTime(cmStep* step) {
    const time_t now = Clock::time();
    cmStep* in = getDstgInStep(step);
    time_t result = now;
    if (!in || in == step) {
        result = now;
    } else if (!in->sched_window) {
        return static_cast<time_t>(in->expectedEndTime(static_cast<long>(now)));
    } else if (findSchedWindowInList(in) >= 0 && in->sched_window->startTime > now) {
        result = static_cast<time_t>(in->expectedEndTime(static_cast<long>(in->sched_window->startTime)));
    } else {
        result = in->state_code == Step::COMPLETED ? now : static_cast<time_t>(in->expectedEndTime(static_cast<long>(now)));
    }
    dprintfx(D_FULLDEBUG, "DSTG: (%s)Earliest Start Time=%d\n", step->id().c_str(), static_cast<int>(result));
    return result;
}

SchedWindowAllocation* DstgSchedHelper::scheduleDstgStep(cmStep* step) {
    const char* sid = step->id().c_str();
    dprintfx(D_SCHED, "DSTG: Attempting to schedule %s\n", sid);
    const time_t t = getEarliestStartTime(step);
    SchedWindowAllocation* alloc = nullptr;
    const int listed = findSchedWindowInList(step);
    if (listed < 0) {
        dprintfx(D_FULLDEBUG, "DSTG: Creating SchedWindow for %s with start time=%d.\n", sid, static_cast<int>(t));
        auto* w = new SchedWindow(step, static_cast<long>(t));
        if (!insertSchedWindowInList(w, step)) {
            dprintfx(D_FULLDEBUG, "DSTG: ERROR!! Insert found schedWindow(%p) already in the list.\n",
                     static_cast<void*>(w));
            // The list did not take it: nothing else holds the window. It goes with this call.
            w->get_ref(nullptr);
            w->rel_ref(nullptr);
            setQueryReport(step);
            return nullptr;
        }
        alloc = new SchedWindowAllocation(w);
    } else {
        SchedWindow* w = sched_windows[listed];
        if (SchedWindowAllocation* old = findSchedWindowAllocationInResourceList(step)) {
            dprintfx(D_FULLDEBUG, "DSTG: Recomputing SchedWindowAllocation for %s. WindowStartTime=%d New time=%d\n", sid,
                     static_cast<int>(old->window->startTime), static_cast<int>(t));
            delete old;
        } else {
            dprintfx(D_FULLDEBUG,
                     "DSTG: Creating SchedWindowAllocation from existing SchedWindow for %s. Previous start time %d; New "
                     "Start time %d\n",
                     sid, static_cast<int>(w->startTime), static_cast<int>(t));
        }
        alloc = new SchedWindowAllocation(w);
        const int m = GnConfig::this_cluster ? GnConfig::this_cluster->dstg_min_scheduling_interval : 0;
        dprintfx(D_FULLDEBUG, "DSTG: dstg_min_scheduling_interval = %d\n", m);
        bool moved = false;
        SimpleVector<ResourceAllocation*>& list = cmShared::thecm->resource_allocations;
        for (int k = 0; k < list.size() && !moved; k++) {
            auto* other = dynamic_cast<SchedWindowAllocation*>(list[k]);
            if (!other) continue;
            time_t s = 0;
            if (!other->windowStartTime(s)) s = Clock::time();
            dprintfx(D_FULLDEBUG, "DSTG: Found existing SchedWindowAllocation at = %d\n", static_cast<int>(s));
            if (t - m < s && s < t) {
                w->startTime = s + m;
                dprintfx(D_SCHED, "DSTG: (%s) Requested start time: %d; Modified by minInterval to: %d\n",
                         w->name().c_str(), static_cast<int>(t), static_cast<int>(s + m));
                moved = true;
            } else if (t < s && s < t + m) {
                w->startTime = s;
                dprintfx(D_SCHED, "DSTG: (%s) Requested start time: %d; Moved to existing window at: %d\n",
                         w->name().c_str(), static_cast<int>(t), static_cast<int>(s));
                moved = true;
            }
        }
        if (!moved) {
            w->startTime = t;
            dprintfx(D_SCHED, "DSTG: Start time for new SchedWindowAllocation: %d\n", static_cast<int>(t));
        }
    }
    SchedWindowAllocation* result = nullptr;
    if (alloc->computeNewStartTime() == 0) {
        delete alloc;
    } else {
        alloc->recordUsage();
        result = alloc;
    }
    setQueryReport(step);
    return result;
}

DstgSchedHelper::_ret_codes DstgSchedHelper::checkScheduleDstgStep(cmStep* step) {
    static const char* const fn = "DstgSchedHelper::_ret_codes DstgSchedHelper::checkScheduleDstgStep(cmStep*)";
    const char* sid = step->id().c_str();
    if (dstg_time() != JIT) {
        dprintfx(D_FULLDEBUG, "DSTG: (%s) dstg_time is AT_SUBMIT\n", sid);
        return NOT_DECIDED;
    }
    dprintfx(D_FULLDEBUG, "DSTG: checkScheduleDstgStep() is looking at %s\n", sid);
    Hard* hard = backfill();

    if (marked(step, StepVars::DSTG_INBOUND)) {
        dprintfx(D_FULLDEBUG, "DSTG: %s is a inbound dstg step\n", sid);
        cmStep* app = getDstgAppStep(step);
        if (!app) {
            dprintfx(D_ALWAYS, "DSTG: No application step is dependent on data staging. Check for JCF errors.\n");
            setQueryReport(step);
            return WAIT;
        }
        step->unLock(fn, __LINE__);
        app->promotableReadLock(fn, __LINE__);
        SchedWindowAllocation* alloc = scheduleDstgStep(app);
        app->unLock(fn, __LINE__);
        step->promotableReadLock(fn, __LINE__);
        if (!alloc) return WAIT;

        dprintfx(D_SCHED, "DSTG: %s dstgNode is %d\n", sid, dstg_node(step));
        if ((dstg_node(step) == 1 || dstg_node(step) == 2) && step->host_list.size() == 0)
            setHostListForStagingSteps(step, alloc->window);

        Accumulator* acc = hard ? hard->schedule_step(step, 0) : nullptr;
        if (interrupted(acc, hard,
                        "FASTPATH: do_dispatching() interrupted in location 4 part I (after schedule_step, before "
                        "scheduleDstgStep/startDstgStep, for Dstg job.)\n"))
            return WAIT;
        if (acc) {
            startDstgStep(step, acc);
            acc->rel_ref("dstg started");
            return STARTED;
        }
        SchedWindowAllocation* own = scheduleDstgStep(step);
        if (!own) {
            dprintfx(D_SCHED, "DSTG: Data staging step %s could not be scheduled in the future\n", sid);
            delete alloc;
            return WAIT;
        }
        time_t at = 0;
        if (!own->windowStartTime(at)) at = Clock::time();
        dprintfx(D_SCHED, "DSTG: Data staging step %s was scheduled in the future at %d\n", sid, static_cast<int>(at));
        return WAIT;
    }

    if (!application_step(step)) {
        if (!marked(step, StepVars::DSTG_OUTBOUND)) {
            StepVars* v = step->stepVars();
            dprintfx(D_FULLDEBUG, "DSTG: (%s:%s) will be scheduled now, or as TopDog.\n", sid,
                     v ? v->class_name.c_str() : "");
            return NOT_DECIDED;
        }
        dprintfx(D_SCHED, "DSTG: %s is an outbound data staging step\n", sid);
        Accumulator* acc = hard ? hard->schedule_step(step, 0) : nullptr;
        if (interrupted(acc, hard,
                        "FASTPATH: do_dispatching() interrupted in location 4 part III (after schedule_step, before "
                        "startDstgStep, for Dstg job.)\n"))
            return WAIT;
        if (!acc) return WAIT;
        startDstgStep(step, acc);
        acc->rel_ref("start dstg step");
        return STARTED;
    }

    dprintfx(D_SCHED, "DSTG: %s is an application step\n", sid);
    cmStep* in = getDstgInStep(step);
    if (!in) {
        dprintfx(D_FULLDEBUG, "DSTG: (%s) is an app step without a DstgIn Step. Will schedule NOW, then TopDog.\n", sid);
        return NOT_DECIDED;
    }
    const int own = findSchedWindowInList(step);
    if (findSchedWindowInList(in) < 0) {
        dprintfx(D_FULLDEBUG, "DSTG: Current state of dstgIn Step %s is %s.\n", in->id().c_str(), in->stateName());
        if (in->state_code == Step::COMPLETED) {
            removeSchedWindowForStep(step);
            return NOT_DECIDED;
        }
        if (in->state_code != Step::RUNNING) {
            dprintfx(D_FULLDEBUG, "DSTG: DstgIn step %s has no schedwindow. Current state is %s.\n", in->id().c_str(),
                     in->stateName());
            removeSchedWindowForStep(step);
            return WAIT;
        }
        if (own >= 0) {
            if (findSchedWindowAllocationInResourceList(step)) return WAIT;
            scheduleDstgStep(step);
            return PLANNED;
        }
    }
    if (own >= 0) {
        SchedWindow* w = sched_windows[own];
        if (w->accumulator() && w->startTime >= getEarliestStartTime(step)) {
            dprintfx(D_FULLDEBUG, "DSTG: (%s) appstep has already been scheduled at %d.\n", sid,
                     static_cast<int>(w->startTime));
            return PLANNED;
        }
    }
    dprintfx(D_FULLDEBUG, "DSTG: (%s) appstep will be scheduled in the future.\n", sid);
    scheduleDstgStep(step);
    return PLANNED;
}

void DstgSchedHelper::startDstgStep(cmStep* step, Accumulator* a) {
    static const char* const label = "adjust accForJobStart";
    dprintfx(D_SCHED, "DSTG: Attempting to start %s\n", step->id().c_str());
    if (Hard* hard = backfill()) hard->virtual_assign_step(step, a);
    if (step->accForJobStart != a) {
        if (a) a->get_ref(label);
        if (step->accForJobStart) step->accForJobStart->rel_ref(label);
        step->accForJobStart = a;
    }
    JobStartPreemptCollection::theInstance()->addStartingCMStep(step);
    removeSchedWindowForStep(step);
}

void DstgSchedHelper::insertSchedWindowVirtualSpaces(cmStep*, time_t from, time_t to) {
    static const char* const fn = "void DstgSchedHelper::insertSchedWindowVirtualSpaces(cmStep*, time_t, time_t)";
    gn_lock_read(lock, fn, kListLock);
    for (int i = 0; i < sched_windows.size(); i++) {
        SchedWindow* w = sched_windows[i];
        if (!(from < w->startTime && w->startTime < to)) continue;
        if (findSchedWindowAllocationInResourceList(w->step())) continue;
        auto* a = new SchedWindowAllocation(w);
        a->virtualSpace = Hard::addVirtualSpace(static_cast<long>(w->startTime));
        if (a->virtualSpace > 0) a->recordUsage();
        else delete a;
    }
    gn_lock_release(lock, fn, kListLock);
}

void DstgSchedHelper::setQueryReport(cmStep* step) {
    string reason;
    string detail;
    cmStep* app = getDstgAppStep(step);
    if (!app) {
        dprintfToBuf(reason, D_ERROR, "No data-staging dependent application step was found in this job.\n");
        dprintfToBuf(detail, D_ERROR,
                     "This step cannot be scheduled. Cancel and check for error in job command file before "
                     "re-submission.\n");
    } else if (SchedWindow* w = step->sched_window) {
        step->consideredAt(w->createTime);
        if (marked(step, StepVars::DSTG_INBOUND)) {
            dprintfToBuf(reason, D_ERROR,
                         "This step is an inbound data staging step. It can only be scheduled after (%s) can be "
                         "scheduled.\n",
                         app->id().c_str());
        } else if (application_step(step)) {
            cmStep* in = getDstgInStep(step);
            dprintfToBuf(reason, D_ERROR,
                         "This application step is dependent on completion of the inbound data staging step %s.\n",
                         in ? in->id().c_str() : "");
        }
        dprintfToBuf(detail, D_ERROR, "This step has been scheduled to start at %s.\n",
                     ctime_text(w->startTime).c_str());
    }
    Hard* hard = backfill();
    if (!hard) return;
    hard->setQueryMessage(step, reason, true);
    hard->setQueryMessage(step, detail, false);
}

void DstgSchedHelper::setHostListForStagingSteps(cmStep* step, SchedWindow* window) {
    static const char* const fn = "void DstgSchedHelper::setHostListForStagingSteps(cmStep*, SchedWindow*)";
    cmStep* app = getDstgAppStep(step);
    if (!app) {
        dprintfx(D_ALWAYS, "DSTG: No application step is dependent on data staging. Check for JCF errors.\n");
        return;
    }
    cmStep* in = getDstgInStep(step);
    cmStep* out = getDstgOutStep(step);
    if (!in && !out) {
        dprintfx(D_SCHED, "DSTG: ERROR Inbound and outbound staging steps for %s not found", step->id().c_str());
        return;
    }
    Accumulator* acc = window ? window->accumulator() : nullptr;
    if (!acc) {
        dprintfx(D_SCHED, "DSTG: ERROR Accumulator for %s not found",
                 window && window->step() ? window->step()->id().c_str() : "");
        return;
    }

    // The application step is read and changed under its write lock: the job query reads it
    // under its lock on another thread.
    const bool appIsStep = app == step;
    if (appIsStep) app->promoteLock(fn, __LINE__);
    else app->writeLock(fn, __LINE__);
    const char* aid = app->id().c_str();
    StepVars* vars = app->stepVars();
    const bool ownHosts = app->host_list.size() > 0;
    const bool geometry = app->task_geometry_count > 0;
    const bool noBlocking = !vars || vars->blocking == StepVars::BLOCKING_NONE;

    std::vector<std::pair<string, int>> pairs;
    if (ownHosts || geometry || noBlocking) {
        int i = 0;
        UiLink<Node>* nc = nullptr;
        for (Node* node = app->nodes().next(nc); node && i < acc->max_nodes; node = app->nodes().next(nc), i++) {
            UiLink<Machine_Allocation>* c = nullptr;
            while (Machine_Allocation* a = acc->runlist[i].next(c))
                if (a->machine) pairs.emplace_back(a->machine->name(), node->initiatorCount(0));
        }
    }
    if (pairs.empty()) {
        // A blocked step without host list or task geometry gives no machines to stage on: every
        // host list stays as it is.
        dprintfx(D_ALWAYS, "DSTG: The placement of %s gives no hosts for its staging steps; their host lists stay.\n",
                 aid);
        if (appIsStep) app->demoteLock(fn, __LINE__);
        else app->unLock(fn, __LINE__);
        return;
    }
    string master = pairs[0].first;
    dprintfx(D_FULLDEBUG, "DSTG: Master machine name is %s\n", master.c_str());

    if (!ownHosts && !geometry && noBlocking) {
        int j = 0;
        for (auto& p : pairs) {
            for (int k = 0; k < p.second; k++, j++) {
                dprintfx(D_FULLDEBUG, "DSTG: Adding host %s to hostlist of %s at index %d\n", p.first.c_str(), aid, j);
                app->addHostList(p.first, j);
            }
        }
        app->expandHostList();
        recompute_attempt_size(app);
    }
    if (geometry) {
        app->saveTaskGeometry();
        for (size_t k = 0; k < pairs.size(); k++) {
            dprintfx(D_FULLDEBUG, "DSTG: Adding host %s to hostlist of %s at index %d\n", pairs[k].first.c_str(), aid,
                     static_cast<int>(k));
            app->addHostList(pairs[k].first, static_cast<int>(k));
        }
        int j = 0;
        UiLink<Node>* nc = nullptr;
        for (Node* node = app->nodes().next(nc); node; node = app->nodes().next(nc), j++) {
            dprintfx(D_FULLDEBUG, "DSTG: %s Setting node[%d] to hostListIndex[%d]\n", aid, j, j);
            node->hostlist_index = j;
        }
    }
    app->remakeMachineArray();
    if (appIsStep) app->demoteLock(fn, __LINE__);
    else app->unLock(fn, __LINE__);

    for (cmStep* s : {in, out}) {
        if (!s) continue;
        const bool isStep = s == step;
        if (isStep) s->promoteLock(fn, __LINE__);
        else s->writeLock(fn, __LINE__);
        const char* id = s->id().c_str();
        if (dstg_node(s) == 1) {
            dprintfx(D_FULLDEBUG, "DSTG: Adding host %s to hostlist to run master task of %s\n", master.c_str(), id);
            s->addHostList(master, 0);
        } else {
            for (size_t k = 0; k < pairs.size(); k++) {
                dprintfx(D_FULLDEBUG, "DSTG: Adding host %s to hostlist of %s\n", pairs[k].first.c_str(), id);
                s->addHostList(pairs[k].first, static_cast<int>(k));
            }
            s->expandHostList();
            recompute_attempt_size(s);
        }
        s->remakeMachineArray();
        if (isStep) s->demoteLock(fn, __LINE__);
        else s->unLock(fn, __LINE__);
    }
}
