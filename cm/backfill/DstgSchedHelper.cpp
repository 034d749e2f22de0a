#include "cm/backfill/DstgSchedHelper.h"

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cm/backfill/SchedWindow.h"
#include "cm/model/ClassRec.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "config/ConfigValue.h"
#include "config/Expr.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/Job.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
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

int DstgSchedHelper::checkScheduleDstgStep(cmStep*) { return 0; }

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
    // The scheduling window of the ended step goes here (removeSchedWindowForStep). Filled by the
    // scheduling-window work: no step has a window before it.
    return 1;
}

int DstgSchedHelper::countOfSchedWindows() {
    lock.p();
    int n = sched_windows.size();
    lock.v();
    return n;
}

// Filled by the scheduling-window work.
void DstgSchedHelper::insertSchedWindowVirtualSpaces(cmStep*, time_t, time_t) {}

void DstgSchedHelper::removeAllSchedWindows() {
    lock.p();
    for (int i = 0; i < sched_windows.size(); i++) delete sched_windows[i];
    sched_windows.clear();
    lock.v();
}
