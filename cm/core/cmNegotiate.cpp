// cm: the default negotiation. Every dispatch cycle of the default scheduler walks the server
// path; each machine looks at the idle steps of the classes it serves and takes, of the steps it
// can run, the one that ranks first; that step gets the machine and is started once it has all
// the machines it needs.
//
// Stamps keep a machine from testing again what it tested before: a run class is scanned only
// when it was never scanned, when its class has new or changed steps (the rescan flag) or when
// its defer time has passed, and within a scan only the steps stamped since the run class's last
// complete scan are tested.
//
// Before the machines choose, the cycle looks for the idle steps that this cluster cannot run
// as it stands (a class no machine serves, more machines than serve the class, a scale-across
// step outside a scale-across setup): each shows why in its messages and the machines pass it
// over, so that it holds no machine and no start order goes out for it.

#include <climits>
#include <cstdint>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/model/GroupRec.h"
#include "cm/sched/Machine_Allocation.h"
#include "cm/model/Queues.h"
#include "cm/model/RejectedStepMach.h"
#include "cm/model/RunClassRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/model/UserRec.h"
#include "cm/core/cm.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmStep.h"
#include "config/Expr.h"
#include "config/ExprText.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMachineConfig.h"
#include "job/Node.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "thread/Clock.h"

namespace {

// The negotiation lines (bit 14).
constexpr uint64_t kNegotiation = D_MACHINE;

const char kNegotiateSteps[] =
    "int cm::negotiate_steps(Machine_Allocation*, RunClassRec*, BTreePath<cmStep, cmStep>*, cmStep*&, int)";

// What the tests made of one step.
enum Verdict { PASSED_OVER, DEFERRED, TAKEN };

constexpr uint32_t kBlockedBy = Step::MAX_JOBS_SCHEDULED | Step::MAXJOBS_USER | Step::MAXJOBS_GROUP;

// Sets the one blocked-by mark, clearing the other two.
void blockedBy(cmStep* step, uint32_t mark) { step->flags = (step->flags & ~kBlockedBy) | mark; }

// Kilobyte amounts: a negative one counts as none, and products and sums that would pass the
// 64-bit range stay at its top, whatever a machine reported.
long long kb(long long v) { return v < 0 ? 0 : v; }
long long kbSum(long long a, long long b) {
    long long r;
    return __builtin_add_overflow(kb(a), kb(b), &r) ? LLONG_MAX : r;
}
long long kbProduct(long long a, long long b) {
    long long r;
    return __builtin_mul_overflow(a, b, &r) ? ((a < 0) != (b < 0) ? LLONG_MIN : LLONG_MAX) : r;
}

// Whether the machine has the memory for the step's image: by the cluster's VM_IMAGE_ALGORITHM
// free paging space and free real memory (and free large pages for a step that asks for them),
// or paging space alone. Refusals are logged in the scheduling category.
bool memoryFits(cmStep* step, cmMachine* m, GnCluster* cluster) {
    StepVars* vars = step->stepVars();
    const long long image = vars ? vars->image_size : 0;
    const int large_page = vars ? vars->large_page : 0;
    const char* sid = step->id().c_str();
    const char* mname = m->name().c_str();
    const long long swap = m->get_swap_space();
    if (cluster && cluster->vm_image_algorithm == "free_paging_space_plus_free_real_memory") {
        const long long real = kbProduct(m->get_free_real_memory(), 1024);
        const long long large = kbProduct(m->get_large_page_size(), m->get_large_page_free()) / 1024;
        if (large_page == 2) {
            if (large >= image) return true;
            dprintfx(D_SCHED,
                     "Step %s has specified large_page = M. The free Large Page memory (%lld KB) of machine %s is less "
                     "than the image_size requirement (%lld KB) of step.\n",
                     sid, large, mname, image);
            return false;
        }
        if (large_page == 1) {
            if (kbSum(kbSum(swap, real), large) >= image) return true;
            dprintfx(D_SCHED,
                     "Sum of swap space (%lld KB), free real memory (%lld KB), and free Large Page memory (%lld KB) of "
                     "machine %s is less than  image_size requirement (%lld KB) of Step %s.\n",
                     swap, real, large, mname, image, sid);
            return false;
        }
        if (kbSum(swap, real) >= image) return true;
        dprintfx(D_SCHED,
                 "Sum of swap space (%lld KB), and free real memory (%lld KB) of machine %s is less than image_size "
                 "requirement (%lld KB) of Step %s.\n",
                 swap, real, mname, image, sid);
        return false;
    }
    if (large_page == 2) {
        dprintfx(D_SCHED,
                 "Step %s has specified large_page = M. Machine %s can not be used for this step unless "
                 "vm_image_algorithm = free_paging_space_plus_free_real_memory.\n",
                 sid, mname);
        return false;
    }
    if (swap >= image) return true;
    dprintfx(D_SCHED, "Swap space (%lld KB) of %s does not meet image_size requirement (%lld KB) of Step %s.\n", swap,
             mname, image, sid);
    return false;
}

// Whether the step's PREFERENCES hold on the machine; true without any. A text that cannot be
// evaluated (or is not one expression) counts as false.
bool preferencesHold(cmStep* step, Node* node, cmMachine* m) {
    if (!node || node->preferences.empty()) return true;
    ExprText text;
    text.format("PREFERENCES = %s", node->preferences.c_str());
    Expr* expr = text.scan();
    int value = 1;
    int rc = expr ? evaluate_bool(expr, &value, step, m, nullptr) : -1;
    free_expr(expr);
    if (rc < 0) {
        dprintfx(D_SCHED, "Step %s has preferences which cannot yet be determined \n", step->id().c_str());
        return false;
    }
    return value != 0;
}

}  // namespace

int cm::negotiate_steps(Machine_Allocation* allocation, RunClassRec* runclass, BTreePath<cmStep, cmStep>* idle,
                        cmStep*& candidate, int pass) {
    if (!allocation || !allocation->machine || !runclass || !idle)
        GN_EXCEPT("Invalid entry to negotiate_steps (%p %p %p).", static_cast<void*>(allocation),
                  static_cast<void*>(runclass), static_cast<void*>(idle));
    cmMachine* machine = allocation->machine;
    const char* mname = machine->name().c_str();
    GnCluster* cluster = GnConfig::this_cluster;

    // START comes from the machine's configuration record; a machine without one cannot be
    // judged by it, which refuses every step for now.
    GnMachineConfig* config = dynamic_cast<GnMachineConfig*>(GnConfig::get_stanza(machine->name(), GN_STANZA_MACHINE));
    const Expr* start = config ? config->start_expr : nullptr;

    // One step's tests, in their order; the caller holds the step's write lock.
    auto examine = [&](cmStep* step) -> Verdict {
        const char* sid = step->id().c_str();
        if (runclass->run_stamp > step->rescan_time) {
            dprintfx(kNegotiation, "Step %s bypassed by machine %s, run_stamp=%f,step_stamp=%f.\n", sid, mname,
                     runclass->run_stamp, step->rescan_time);
            return PASSED_OVER;
        }
        dprintfx(kNegotiation, "Machine %s looking at step %s:\n", mname, sid);
        steps_tested.fetch_add(1, std::memory_order_relaxed);
        if (!step->cannot_run.empty()) {
            dprintfx(kNegotiation, "\tStep %s cannot run on this cluster; step skipped\n", sid);
            return PASSED_OVER;
        }

        UiList<RejectedStepMach>::cursor_t rc = nullptr;
        for (RejectedStepMach* r = step->rejected_machs.next(rc); r; r = step->rejected_machs.next(rc)) {
            if (r->machine != machine) continue;
            dprintfx(kNegotiation, "\tStep %s was recently rejected by machine %s", sid, mname);
            dprintfx(kNegotiation | D_ERROR, " - step skipped\n");
            return PASSED_OVER;
        }
        if (step->flags & Step::SCHEDD_DOWN) GN_EXCEPT("Schedd for step %s is not available.", sid);

        // The running limits of the step's job-queue daemon, user and group.
        if (cmMachine* schedd = step->schedd_machine) {
            int scheduled = schedd->steps_scheduled.getVirtual();
            if (schedd->max_jobs_scheduled >= 0 && scheduled >= schedd->max_jobs_scheduled) {
                dprintfx(kNegotiation, "\tSchedd on machine %s running %d steps with maximum", schedd->name().c_str(),
                         scheduled);
                dprintfx(kNegotiation, " of %d; step skipped\n", schedd->max_jobs_scheduled);
                blockedBy(step, Step::MAX_JOBS_SCHEDULED);
                return PASSED_OVER;
            }
        }
        if (UserRec* u = step->user_rec) {
            if (u->maxjobs >= 0 && u->steps_running.getVirtual() >= u->maxjobs) {
                dprintfx(kNegotiation, "\tUser %s running %d real steps, %d virtual steps with maximum of %d;", u->name,
                         u->steps_running.getReal(), u->steps_running.getVirtual(), u->maxjobs);
                dprintfx(kNegotiation, " step skipped\n");
                blockedBy(step, Step::MAXJOBS_USER);
                return PASSED_OVER;
            }
        }
        if (GroupRec* g = step->group_rec) {
            if (g->max_steps_running >= 0 && g->steps_running.getVirtual() >= g->max_steps_running) {
                dprintfx(kNegotiation, "\tGroup %s running %d real steps, %d virtual steps with maximum of %d;",
                         g->name, g->steps_running.getReal(), g->steps_running.getVirtual(), g->max_steps_running);
                dprintfx(kNegotiation, " step skipped\n");
                blockedBy(step, Step::MAXJOBS_GROUP);
                return PASSED_OVER;
            }
        }
        step->flags &= ~kBlockedBy;

        int value = 0;
        if (!start || evaluate_bool(start, &value, step, machine, nullptr) < 0 || value == 0) {
            dprintfx(kNegotiation, "\tStart expression could not be evaluated or evaluated to FALSE\n");
            return DEFERRED;
        }

        // A machine configured master_node_exclusive serves only as the first machine of a
        // parallel step, and the first machine of a step whose class requires a master is one.
        const bool master_only = (machine->cm_flags & cmMachine::MASTER_NODE_EXCLUSIVE) != 0;
        if (step->run_mach_count > 0) {
            if (master_only) {
                dprintfx(kNegotiation, "\tSkip master only machine for step with machines assigned\n");
                return PASSED_OVER;
            }
            for (int i = 0; i < step->run_mach_count; i++) {
                if (step->run_mach[i] != machine) continue;
                dprintfx(kNegotiation, "\tMachine %s already assigned to step %s;", mname, sid);
                dprintfx(kNegotiation, " step skipped\n");
                return PASSED_OVER;
            }
        } else if (step->job_type != Step::PARALLEL && step->job_type != Step::PVM && master_only) {
            dprintfx(kNegotiation, "\tThis machine can only be used as a parallel job master\n");
            return PASSED_OVER;
        } else if (step->class_rec && (step->class_rec->flags & ClassRec::CLASS_MASTER_NODE) && !master_only) {
            dprintfx(kNegotiation, "\tThis machine is not reserved for master use only, and job requires a master\n");
            return DEFERRED;
        }

        UiList<Node>::cursor_t nc = nullptr;
        Node* node = step->nodes().next(nc);
        if (step->adapterReqCount() > 0 &&
            check_adapter_usage(step, node, allocation, static_cast<GnAdapter::_can_service_when>(0), 2) == 0) {
            dprintfx(kNegotiation, "\tUser space step cannot be assigned, adapter not available.\n");
            return DEFERRED;
        }

        // The node's consumable resources: the floating ones of the cluster and the machine's
        // own. The node fits only when both suffice; otherwise both resolutions are taken back.
        if (cluster) {
            cluster->initializeResourceReqState(node, 0);
            cluster->resourceList().initResolveResources();
            machine->resourceList().initResolveResources();
            int floating = cluster->resolveResources(node, 0, nullptr, 0, 0);
            int own = cluster->resolveResources(node, 0, machine, 0, 0);
            if (floating < 0 || own < 0) {
                cluster->undoResolveResources(node, machine, 0, 0);
                cluster->undoResolveResources(node, nullptr, 0, 0);
                return DEFERRED;
            }
        }

        if (!memoryFits(step, machine, cluster)) return PASSED_OVER;
        StepVars* vars = step->stepVars();
        const long long disk = vars ? vars->disk : 0;
        if (machine->get_disk() < disk) {
            dprintfx(D_SCHED, "\tdisk space %lld does not meet required value %lld\n", machine->get_disk(), disk);
            return PASSED_OVER;
        }

        // The user's texts stay one sub-expression each, whatever their length: a text that is
        // not one expression by itself cannot be evaluated and never changes the statement.
        int requirements = machine->checkStepRequirements(step);
        if (requirements == -8) {
            dprintfx(D_SCHED, "\tRequirements cannot yet be determined for step %s\n", sid);
            return DEFERRED;
        }
        bool holds = requirements == 0;
        if (holds && pass != 0) holds = preferencesHold(step, node, machine);
        if (!holds) {
            dprintfx(kNegotiation, "\tRequirements FALSE; step skipped\n");
            return PASSED_OVER;
        }
        return TAKEN;
    };

    int result = 0;
    SimpleVector<BT_Path::PList> walk(0, 5);
    for (cmStep* step = static_cast<cmStep*>(idle->locate_first(walk)); step && result != 1;
         step = static_cast<cmStep*>(idle->locate_next(walk))) {
        step->writeLock(kNegotiateSteps, __LINE__);
        switch (examine(step)) {
        case TAKEN:
            if (!candidate || step_prio_compare(candidate, step) > 0) candidate = step;
            result = 1;
            break;
        case DEFERRED: result = -1; break;
        case PASSED_OVER: break;
        }
        step->unLock(kNegotiateSteps, __LINE__);
    }
    if (config) config->rel_ref(kNegotiateSteps);
    return result;
}

namespace {
// The cycle's walk loads each machine's parts a few machines ahead of its turn, each stage once
// the one before it has had time to arrive (cmMachine::prefetchForWalk).
void prefetchMachine(const std::vector<cmMachine*>& all, size_t i) {
    constexpr size_t kDistance[] = {8, 4, 2};
    for (int stage = 0; stage < 3; stage++)
        if (i + kDistance[stage] < all.size()) all[i + kDistance[stage]]->prefetchForWalk(stage);
}

// A machine that runs as many steps as it has starters takes none in this cycle.
bool busyMachine(cmMachine* m) { return m->steps_running.getVirtual() >= m->max_starters + m->dstg_max_starters; }

// A class that runs as many steps as it may (a negative maximum is no limit).
bool classFull(ClassRec* cls) {
    return cls->max_steps_running >= 0 && cls->steps_running.getVirtual() >= cls->max_steps_running;
}

// A run class never scanned, or one that must be scanned again.
bool runClassNeedsScan(RunClassRec* rc) { return rc->run_stamp == 0 || (rc->flags & RunClassRec::RUNCLASS_RESCAN); }

// A run class the passes would scan: room on the machine and in its class, and a scan due.
bool runClassOpen(RunClassRec* rc) {
    return rc->count.getVirtual() < rc->max && !classFull(rc->class_rec) && runClassNeedsScan(rc);
}

// The scheduling lines of one run class of a machine's turn: its figures and, when it has no
// room on the machine or in its class, why. True when it has room.
bool checkRunClass(RunClassRec* rc) {
    ClassRec* cls = rc->class_rec;
    const int used = rc->count.getVirtual();
    dprintfx(D_SCHED, "\tChecking class %s max=%d count=%d steps=%d\n", cls->className(), rc->max, used,
             cls->idle_steps.tree.count());
    const bool room = used < rc->max;
    if (room && !classFull(cls)) return true;
    if (room)
        dprintfx(D_SCHED, "\t\tClass %s is busy: steps_running(real, virt)=(%d, %d), max=%d\n", cls->className(),
                 cls->steps_running.getReal(), cls->steps_running.getVirtual(), cls->max_steps_running);
    else
        dprintfx(D_SCHED, "\t\tRunClass %s is busy: steps_running=%d, max=%d\n", cls->className(), used, rc->max);
    return false;
}

// The lines of a machine's turn that ends before a scan: the cycle's first walk writes them for
// the machines it passes over, a pass for a machine that became busy or unavailable since.
void logBusyMachine(cmMachine* m) {
    // Most machines of a busy cell pass here: the figures are read only for a line written.
    if (!dprintf_flag_is_set(D_SCHED)) return;
    dprintfx(D_SCHED, "Machine %s is busy: steps_running(real, virt)=(%d, %d), max_starters=%d, dstg_max_starters=%d\n",
             m->name().c_str(), m->steps_running.getReal(), m->steps_running.getVirtual(), m->max_starters,
             m->dstg_max_starters);
}

// A machine that a reservation in setup or active holds now: it takes no step of this
// scheduler.
bool reservedMachine(cmMachine* m) { return m->reservation_use.getReal() >= 1; }

// Names the reservation that holds the machine when one of the machine's reservations is in
// setup or active; the caller holds the machine's lock and "Update Queues", under which the
// reservation states change.
void logReservedMachine(cmMachine* m) {
    string holder;
    SimpleVector<BT_Path::PList> own(0, 5);
    BTreePath<cmReservation, cmReservation>& path = m->reservation_path.path;
    for (auto* r = static_cast<cmReservation*>(path.locate_first(own)); r && holder.empty();
         r = static_cast<cmReservation*>(path.locate_next(own)))
        if (r->state == Reservation::SETUP || r->state == Reservation::ACTIVE) holder = r->id;
    if (holder.empty())
        dprintfx(D_SCHED, "Machine %s is reserved.\n", m->name().c_str());
    else
        dprintfx(D_SCHED, "Machine %s is reserved by reservation %s.\n", m->name().c_str(), holder.c_str());
}

void logUnavailableMachine(cmMachine* m) { dprintfx(D_SCHED, "Machine %s is no longer available.\n", m->name().c_str()); }

void collectClass(ClassRec* cls, void* out, void*) { static_cast<std::vector<ClassRec*>*>(out)->push_back(cls); }

// The classes whose idle steps the cycle looks at for what this cluster cannot run as it
// stands: those whose count of serving machines changed, those with new or changed steps (their
// rescan mark, so this runs before the marks are cleared) and, when `all` (the configuration
// was read again), every class. "classpath" is held for the walk only.
std::vector<ClassRec*> classesDueALook(cm& c, ServingMachines& serving, bool all) {
    std::set<std::string> changed;
    serving.end(changed);
    std::vector<ClassRec*> classes;
    SimpleVector<BT_Path::PList> walk(0, 5);
    c.classpath.scan(walk, &collectClass, &classes, nullptr);
    std::vector<ClassRec*> due;
    for (ClassRec* cls : classes) {
        const char* name = cls->className();
        if (all || (cls->flags & ClassRec::CLASS_RESCAN) || (name && changed.count(name) != 0)) due.push_back(cls);
    }
    return due;
}

// The look at the idle steps of those classes, one step lock at a time. A step with a reason
// shows it in its messages, and the machines pass it over until a later look finds none; a step
// whose start its job-queue daemon refused keeps that reason. A step that loses its reason is
// stamped, so that the machines that passed it over look at it again from the next cycle on.
// The caller holds "serverpath" and "Update Queues".
void lookForStepsThatCannotRun(cm& c, const std::vector<ClassRec*>& classes, const ServingMachines& serving) {
    static const char fn[] = "void cm::do_negotiations()";
    for (ClassRec* cls : classes) {
        const int machines = serving.serving(cls->className());
        SimpleVector<BT_Path::PList> steps(0, 5);
        for (cmStep* step = static_cast<cmStep*>(cls->idle_steps.path.locate_first(steps)); step;
             step = static_cast<cmStep*>(cls->idle_steps.path.locate_next(steps))) {
            step->writeLock(fn, __LINE__);
            if (!step->start_refused) {
                const bool had = !step->cannot_run.empty();
                step->showCannotRun(Scheduler::cannotRunHere(step, machines));
                if (had && step->cannot_run.empty()) c.mark_rescan(step);
            }
            step->unLock(fn, __LINE__);
        }
    }
}
}  // namespace

void cm::do_negotiations() {
    static const char fn[] = "void cm::do_negotiations()";
    static const char where[] = "do_negotiations";
    Vector<cmMachine*> machines(0, 5);
    dprintfx(D_LOCK, " LOCK: Requested lock for serverpath in cm::do_negotiations\n");
    serverpath.lock.p();
    dprintfx(D_LOCK, " LOCK: Acquired lock for serverpath in cm::do_negotiations\n");
    lockUpdateQueues(where);
    const time_t now = Clock::time();
    const double started = rescan_stamp();
    ServingMachines* serving = scheduler ? &scheduler->serving_machines : nullptr;
    const bool reread = serving && serving->begin();

    // Run classes whose defer time has passed are scanned whole again; the others of a class
    // with new or changed steps are rescanned for those.
    //
    // This walk also notes the machines that may take a step: available, not busy, with a run
    // class the passes would scan. Within the cycle no machine's or class's step count goes
    // down (steps end on this thread, or under "Update Queues"), no run class is opened again
    // and the tree does not change under "serverpath", so the two passes visit only those
    // machines, in the tree's order: every other machine's turn would end without a scan. The
    // passes do the same work whatever is logged; the scheduling lines of the machines passed
    // over come from this walk, once a cycle: the unavailable or busy machine's line as its
    // turn would write it, or, for a machine with no run class due a scan, each run class's
    // figures and why it has no room. It counts, too, the machines that report each class, for
    // the look at what the cluster cannot run, which comes before the passes.
    std::vector<cmMachine*> open;
    SimpleVector<BT_Path::PList> walk(0, 5);
    SimpleVector<BT_Path::PList> classes(0, 5);
    std::vector<cmMachine*> all;
    all.reserve(static_cast<size_t>(serverpath.path.count()));
    for (cmMachine* m = static_cast<cmMachine*>(serverpath.path.locate_first(walk)); m;
         m = static_cast<cmMachine*>(serverpath.path.locate_next(walk)))
        all.push_back(m);
    for (size_t i = 0; i < all.size(); ++i) {
        prefetchMachine(all, i);
        cmMachine* m = all[i];
        m->writeLockMachine(fn);
        // Only a machine that is available and not busy is tested for a run class to scan.
        const bool unavailable = (m->cm_flags & cmMachine::SERVERPATH_CHANGE) != 0;
        const bool busy = !unavailable && busyMachine(m);
        bool scans = false;
        for (RunClassRec* rc = static_cast<RunClassRec*>(m->runclass_path.locate_first(classes)); rc;
             rc = static_cast<RunClassRec*>(m->runclass_path.locate_next(classes))) {
            if (rc->run_stamp != 0) {
                if (rc->defer_stamp != 0 && now - rc->defer_stamp > rescan_queue_interval) {
                    dprintfx(D_SCHED, "Machine %s class %s defer time passed, will rescan all steps\n",
                             m->name().c_str(), rc->className());
                    rc->run_stamp = 0;
                    rc->defer_stamp = 0;
                    rc->flags &= ~RunClassRec::RUNCLASS_RESCAN;
                } else if (rc->class_rec->flags & ClassRec::CLASS_RESCAN) {
                    rc->flags |= RunClassRec::RUNCLASS_RESCAN;
                }
            }
            if (!scans && !unavailable && !busy) scans = runClassOpen(rc);
            if (serving && rc->max > 0) serving->report(m->name(), rc->className(), rc->serving);
        }
        Scheduler::consumableResourceInventoryForMachine(m);
        if (unavailable) {
            logUnavailableMachine(m);
        } else if (busy) {
            logBusyMachine(m);
        } else if (scans) {
            open.push_back(m);
        } else if (dprintf_flag_is_set(D_SCHED)) {
            dprintfx(D_SCHED, "Machine %s has no class to scan\n", m->name().c_str());
            for (RunClassRec* rc = static_cast<RunClassRec*>(m->runclass_path.locate_first(classes)); rc;
                 rc = static_cast<RunClassRec*>(m->runclass_path.locate_next(classes)))
                checkRunClass(rc);
        }
        m->releaseMachine(fn);
    }
    const std::vector<ClassRec*> due = serving ? classesDueALook(*this, *serving, reread) : std::vector<ClassRec*>();
    classpath.scan(&ClassRec::set_scan_off, nullptr, nullptr);
    if (serving) lookForStepsThatCannotRun(*this, due, *serving);
    Scheduler::consumableResourceInventoryForCluster();
    dprintfx(D_SCHED, "Count of available servers is %d\n", serverpath.path.count());

    int found = negotiate_machs(&machines, 1, open);
    found += negotiate_machs(&machines, 0, open);
    if (machines.size() > 0) {
        adjust_loadavg_machs(&machines, nullptr);
        machines.clear();
    }

    if (found) {
        // Parallel steps keep gathering machines while any machine still takes work.
        dprintfx(D_SCHED, "cm::do_negotiations requests NEGOTIATOR CYCLE\n");
        postDispatchEvent();
    } else {
        // Nothing more to assign: the steps that hold their minimum of machines start.
        SimpleVector<BT_Path::PList> minimum(0, 5);
        while (cmStep* s = static_cast<cmStep*>(minimumpath.locate_first(minimum))) {
            s->writeLock(fn, __LINE__);
            start_step(s);
            s->unLock(fn, __LINE__);
            dequeue_minimum(s);
        }
    }

    serverpath.lock.v();
    dprintfx(D_LOCK, " LOCK: Released lock for serverpath in cm::do_negotiations\n");
    // Cleared under "Update Queues": a change after this cycle's queue work asks for the next.
    work_flag = 0;
    update_queues_lock.v();
    dprintfx(D_LOCK, " LOCK: Queues lock was released for %s\n", where);

    const double elapsed = (rescan_stamp() - started) / 1000000.0;
    cumulative_dispatch_time += elapsed;
    dprintfx(D_SCHED, "Do_negotiations time = %f seconds, cumulative = %f\n", elapsed, cumulative_dispatch_time);
}

int cm::negotiate_machs(Vector<cmMachine*>* machines, int pass, const std::vector<cmMachine*>& walk) {
    static const char fn[] = "int cm::negotiate_machs(Vector<cmMachine*>*, int)";
    const double stamp = rescan_stamp();
    const time_t now = Clock::time();
    int result = 0;
    // One path buffer serves every machine's run class walk.
    SimpleVector<BT_Path::PList> classes(0, 5);

    for (cmMachine* m : walk) {
        const char* mname = m->name().c_str();
        dprintfx(D_LOCK, " LOCK: Requested lock for cm_machine for machine %s in cm::negotiate_machs\n", mname);
        m->contextSemaphore().p();
        dprintfx(D_LOCK, " LOCK: Acquired lock for cm_machine for machine %s in cm::negotiate_machs\n", mname);

        // The turn of one machine; false when it ends before a scan.
        auto turn = [&]() -> bool {
            if (m->cm_flags & cmMachine::SERVERPATH_CHANGE) {
                logUnavailableMachine(m);
                return false;
            }
            // A machine that took a step in the preference pass takes none in the requirement
            // pass of the same cycle.
            if (pass)
                m->cm_flags &= ~cmMachine::ASSIGNED;
            else if (m->cm_flags & cmMachine::ASSIGNED)
                return false;
            if (busyMachine(m)) {
                logBusyMachine(m);
                return false;
            }
            if (reservedMachine(m)) {
                logReservedMachine(m);
                return false;
            }
            return true;
        };

        if (turn()) {
            // The machine's allocation record, made only when one of its run classes is scanned:
            // a busy cycle, or a free machine whose classes were all scanned before, makes none.
            Machine_Allocation* allocation = nullptr;
            dprintfx(D_SCHED, "Looking for step to run on machine %s, pass=%d\n", mname, pass);
            cmStep* chosen = nullptr;
            for (RunClassRec* rc = static_cast<RunClassRec*>(m->runclass_path.locate_first(classes)); rc;
                 rc = static_cast<RunClassRec*>(m->runclass_path.locate_next(classes))) {
                if (!checkRunClass(rc) || !runClassNeedsScan(rc)) continue;
                ClassRec* cls = rc->class_rec;

                if (!allocation) {
                    allocation = new Machine_Allocation;
                    allocation->get_ref(fn);
                    allocation->machine = m;
                }
                int r = negotiate_steps(allocation, rc, &cls->idle_steps.path, chosen, pass);
                // The preference pass leaves the stamps alone, and so does a scan that found a
                // step. The defer time counts from the first refusal that may change.
                if (pass == 0 && r != 1) {
                    const bool whole = rc->run_stamp == 0;
                    if (whole) rc->defer_stamp = 0;
                    if (r == -1 && (whole || rc->defer_stamp == 0)) rc->defer_stamp = static_cast<int>(now);
                    rc->flags &= ~RunClassRec::RUNCLASS_RESCAN;
                    rc->run_stamp = stamp;
                    dprintfx(D_SCHED, "\t\tRunClass done scanning, run_stamp=%f, defer_stamp=%d\n", rc->run_stamp,
                             rc->defer_stamp);
                }
            }

            if (chosen) {
                chosen->writeLock(fn, __LINE__);
                if (assign_step(allocation, chosen, machines)) {
                    // The start takes other locks: the machine is held again, for reading, only
                    // to end its turn.
                    m->contextSemaphore().v();
                    dprintfx(D_LOCK, " LOCK: Released lock for cm_machine for machine %s in cm::negotiate_machs\n",
                             mname);
                    start_step(chosen);
                    dprintfx(D_LOCK,
                             " LOCK: Requested shared lock for cm_machine for machine %s in cm::negotiate_machs\n",
                             mname);
                    m->contextSemaphore().pr();
                    dprintfx(D_LOCK,
                             " LOCK: Acquired shared lock for cm_machine for machine %s in cm::negotiate_machs\n",
                             mname);
                }
                chosen->unLock(fn, __LINE__);
                result = 1;
            }
            if (allocation) allocation->rel_ref(fn);
        }
        m->contextSemaphore().v();
        dprintfx(D_LOCK, " LOCK: Released lock for cm_machine for machine %s in cm::negotiate_machs\n", mname);
    }
    return result;
}
