// cmMachine: the class initiators of a machine. The execution daemon reports, per class of the
// machine's run policy, the configured initiators, the initiators in use and the class's state;
// the run-class records hold what the central manager makes of that and what it counts itself.

#include <algorithm>
#include <string>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/model/RunClassRec.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmMachine.h"
#include "job/GnRunclass.h"
#include "job/GnRunpolicy.h"
#include "log/dprintf.h"
#include "thread/Semaphore.h"

namespace {

// A drained class, or one in the further state 0x4, offers no initiators; any of the three
// states counts the initiators in use beyond the class's maximum as draining.
constexpr int kNoInitiators = GnRunclass::DRAINED | GnRunclass::DRAIN_STATE_4;
constexpr int kDraining = GnRunclass::DRAINED | GnRunclass::DRAIN_STATE_4 | GnRunclass::DRAIN_STATE_8;

// The classes of the machine's run policy; none without a policy.
const SimpleVector<GnRunclass*>* policyClasses(const cmMachine& m) {
    GnRunpolicy* policy = m.runpolicy();
    return policy ? &policy->runclasses() : nullptr;
}

// The class record of the policy class (made when the class is new) and the machine's run class
// for it. The caller holds "classpath" for writing; `name` keeps the class name for the lookup
// and for the caller's log lines.
RunClassRec* runClassOf(cmMachine& m, std::string& name, ClassRec*& cls) {
    cls = cmShared::thecm->classpath.do_get(name.data());
    return m.get_runclass(cls);
}

}  // namespace

void cmMachine::set_initiators() {
    const char* const fn = __PRETTY_FUNCTION__;
    dprintfx(D_MACHREF, "Updating initiators for %s\n", name().c_str());

    SimpleVector<BT_Path::PList> own(0, 5);
    for (void* e = runclass_path.locate_first(own); e; e = runclass_path.locate_next(own))
        static_cast<RunClassRec*>(e)->max = 0;

    GnRunpolicy* policy = runpolicy();
    const int max_tasks = policy ? policy->get_max_tasks_per_machine() : -1;
    const int dstg_max_tasks = policy ? policy->get_dstg_max_tasks_per_machine() : -1;
    const SimpleVector<GnRunclass*>* classes = policyClasses(*this);

    Semaphore& classpath_lock = cmShared::thecm->classpath.lock;
    gn_lock_write(classpath_lock, fn, "classpath");
    int draining_total = 0;
    for (int i = 0; classes && i < classes->size(); i++) {
        GnRunclass* prc = (*classes)[i];
        std::string cname(prc->className.c_str());
        ClassRec* cls = nullptr;
        RunClassRec* rc = runClassOf(*this, cname, cls);
        rc->max = (prc->flags & kNoInitiators) ? 0 : prc->initiators;
        int excess = rc->max - prc->inUse;
        int draining = 0;
        if (excess < 0) {
            if (prc->flags & kDraining) {
                draining = -excess;
                draining_total += draining;
            }
            excess = 0;
        }
        rc->avail = excess;
        rc->run_stamp = 0;
        rc->defer_stamp = 0;
        dprintfx(D_ALWAYS, "machine %s,  class %s, count = %i, inuse = %i, draining = %i\n", name().c_str(),
                 cname.c_str(), rc->max, prc->inUse, draining);
    }
    gn_lock_release(classpath_lock, fn, "classpath");

    // A class that left the policy goes once nothing is counted on it any more.
    std::vector<RunClassRec*> gone;
    for (void* e = runclass_path.locate_first(own); e; e = runclass_path.locate_next(own)) {
        RunClassRec* rc = static_cast<RunClassRec*>(e);
        if (rc->max == 0 && rc->count.getReal() == 0) gone.push_back(rc);
    }
    for (RunClassRec* rc : gone) {
        if (runclass_path.locate_value(own, rc->class_rec->name)) runclass_path.delete_element(own);
        delete rc;
    }
    if (!gone.empty()) noteRunClasses();

    max_starters = 0;
    dstg_max_starters = 0;
    for (void* e = runclass_path.locate_first(own); e; e = runclass_path.locate_next(own)) {
        RunClassRec* rc = static_cast<RunClassRec*>(e);
        dprintfx(D_MACHREF, "\t\tclass %s   max=%d   count=%d\n", rc->className(), rc->max, rc->count.getReal());
        if (rc->class_rec->data_stage)
            dstg_max_starters += rc->max;
        else
            max_starters += rc->max;
    }
    max_starters += draining_total;

    // A configured maximum caps the sum only when it is a limit: a negative one means none.
    if (max_tasks >= 0 && max_tasks < max_starters) max_starters = max_tasks;
    if (dstg_max_tasks >= 0 && dstg_max_tasks < dstg_max_starters) dstg_max_starters = dstg_max_tasks;

    if (dstg_max_starters != 0) {
        dprintfx(D_MACHREF, "Max data staging starters is %d\n", dstg_max_starters);
        dprintfx(D_MACHREF, "Draining staging starters is %d\n", 0);
    }
    dprintfx(D_MACHREF, "Max starters is %d\n", max_starters);
    dprintfx(D_MACHREF, "Draining starters is %d\n", draining_total);
}

void cmMachine::check_initiators() {
    const char* const fn = __PRETTY_FUNCTION__;
    const SimpleVector<GnRunclass*>* classes = policyClasses(*this);
    // The initiators held by preempted steps, ordinary and data-staging.
    const int preempted = preempt_starters[0];
    const int dstg_preempted = preempt_starters[2];

    Semaphore& classpath_lock = cmShared::thecm->classpath.lock;
    gn_lock_write(classpath_lock, fn, "classpath");
    bool complete = true;
    int in_use = 0, counted = 0, dstg_in_use = 0, dstg_counted = 0;
    for (int i = 0; classes && i < classes->size(); i++) {
        GnRunclass* prc = (*classes)[i];
        std::string cname(prc->className.c_str());
        ClassRec* cls = nullptr;
        RunClassRec* rc = runClassOf(*this, cname, cls);
        dprintfx(D_MACHREF, "cmMachine::check_initiators: class %s, max_count=%d,starter_inuse=%d\n", cname.c_str(),
                 rc->max, prc->inUse);
        const int real = rc->count.getReal();
        if (cls->data_stage) {
            dstg_in_use += prc->inUse;
            dstg_counted += real;
        } else {
            in_use += prc->inUse;
            counted += real;
        }
        if (prc->flags & kNoInitiators) rc->max = 0;
        rc->avail = std::max(0, rc->max - prc->inUse);
        dprintfx(D_MACHREF, "\t\tclass %s   max=%d count=%d avail=%d\n", cname.c_str(), rc->max, real, rc->avail);
        if (prc->inUse != real) {
            if (cls->data_stage) {
                if (dstg_preempted == 0) {
                    dprintfx(D_MACHREF, "Class %s dstg initiators not accounted for.\n", cname.c_str());
                    complete = false;
                }
            } else if (preempted == 0) {
                dprintfx(D_MACHREF, "Class %s initiators not accounted for.\n", cname.c_str());
                complete = false;
            }
        }
        // Free initiators are the scheduler's to work out; the check only logs them.
        rc->avail = 0;
    }
    gn_lock_release(classpath_lock, fn, "classpath");

    // Each total that is covered clears the hold and both marks; one that is not raises the
    // first mark. The ordinary total comes last and so decides.
    auto settle = [this](int held, int total, int used, const char* what) {
        if (held + total < used) {
            dprintfx(D_ALWAYS, "All %s NOT accounted for; machine %s\n", what, name().c_str());
            cm_flags |= INITIATORS_UNACCOUNTED;
        } else {
            dprintfx(D_ALWAYS, "All %s accounted for; machine %s\n", what, name().c_str());
            cm_flags &= ~(INITIATOR_HOLD | INITIATORS_UNACCOUNTED | INITIATORS_STILL_UNACCOUNTED);
        }
    };
    if (complete && classes && classes->size() > 0) {
        dprintfx(D_FULLDEBUG,
                 "cmMachine::check_initiator: total_dstg_starter_inuse=%d, total_dstg_runclass_count=%d, machine dstg "
                 "preempt count=%d\n",
                 dstg_in_use, dstg_counted, dstg_preempted);
        settle(dstg_preempted, dstg_counted, dstg_in_use, "data stage initiators");
        dprintfx(D_FULLDEBUG,
                 "cmMachine::check_initiator: total_starter_inuse=%d, total_runclass_count=%d, machine preempt "
                 "count=%d\n",
                 in_use, counted, preempted);
        settle(preempted, counted, in_use, "initiators");
    } else {
        dprintfx(D_ALWAYS, "All initiators NOT accounted for; machine %s\n", name().c_str());
        cm_flags |= INITIATORS_UNACCOUNTED;
    }

    if (cm_flags & JOBS_UNVERIFIED) {
        if (preempted >= in_use && dstg_preempted >= dstg_in_use) {
            cm_flags &= ~JOBS_UNVERIFIED;
        } else {
            cm_flags |= INITIATOR_HOLD;
            dprintfx(D_ALWAYS,
                     "Machine %s has not yet verified all jobs after being down, not yet added to server path\n",
                     name().c_str());
        }
    }
}
