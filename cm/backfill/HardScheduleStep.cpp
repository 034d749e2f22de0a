// The fit of a step at one instant: whether the step, or its whole coscheduled set, gets what it
// asks for over the current range of virtual spaces, and on which machines. A set is fitted
// member by member, each earlier member's fit taken off the timeline for the later ones and
// given back before the answer; a single step is tried fabric by fabric with the placement its
// shape selects, the reuse state of one attempt handed on to the next.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/PreemptRules.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/sched/Accumulator.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/AdapterReq.h"
#include "job/GnSwitchAdapter.h"
#include "job/Node.h"
#include "job/Reservation.h"
#include "job/StepScheduleResult.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"

// In this file the calls through Tracker that change amounts or requirements stand between
// lockMachinesOf and unlockMachinesOf for the same step; a new call has to keep to that pairing.
typedef PreemptResourcesTracker Tracker;

namespace {

// A step without StepVars counts as not scaling across.
bool scaleAcross(cmStep* step) {
    return step->stepVars() && (step->stepVars()->flags & StepVars::SCALE_ACROSS) != 0;
}

int blockingOf(cmStep* step) { return step->stepVars() ? step->stepVars()->blocking : StepVars::BLOCKING_NONE; }

// One attempt per fabric, or one for a step that needs no fabric or whose adapter requirements
// begin with "sn_all" (it uses every fabric at once).
int attemptsFor(cmStep* step, int fabrics) {
    // Just the first adapter requirement is looked at, so "sn_all" further down the list does not
    // count. The result is 0 when a fabric is needed and the cluster lists none; do_schedule_step
    // answers that case before its loop, where the value is also a divisor.
    if (!step->requiresFabric()) return 1;
    UiLink<AdapterReq>* c = nullptr;
    AdapterReq* first = step->adapterReqs().next(c);
    if (first && first->name == "sn_all") return 1;
    return fabrics;
}

// Adds up instance_count over the tasks of every node: one node with tasks of 2 and 3 instances
// and another with a task of 4 give 9.
int taskTotal(cmStep* step) {
    int total = 0;
    for (Node* node : Hard::nodesOf(step)) {
        UiLink<Task>* c = nullptr;
        while (Task* t = node->tasks().next(c)) total += t->instance_count;
    }
    return total;
}

// Hands back a new vector that the caller owns. The nothrow form yields null when storage runs
// out, which is then reported through GN_EXCEPT with the caller's text.
BitVector* emptyBits(int width, const char* what) {
    BitVector* v = new (std::nothrow) BitVector(width, 0);
    if (!v) GN_EXCEPT(what);
    return v;
}

// Null counts as no bits, so the log lines can print a vector that was not allocated.
int setBits(const BitVector* v) { return v ? v->ones() : 0; }

}  // namespace

// The caller must hold its lock on the step: for a coscheduled step it is released here, each
// member is locked in turn, and a promotable read lock is taken again before the return. The
// answer is null, or an Accumulator carrying the reference taken in do_schedule_step; for a set it
// is the head of a chain, in member order, linked through coschedule_next.
Accumulator* Hard::schedule_step(cmStep* step, int mode) {
    static const char* const fn = "Accumulator* Hard::schedule_step(cmStep*, int)";
    dprintfx(D_COMMAND, "schedule_step: Entered\n");
    VirtualSpaces& vs = virtual_spaces();
    // The range of virtual spaces is shared state, and calculateInterfereTime moves its end for
    // each step it looks at. The end found on entry is put back before the return, or the caller's
    // next step would be tested over this one's range.
    const int keptLast = vs.last;

    if (!isCoscheduled(step)) {
        Accumulator* result = nullptr;
        if (mode == 1) {
            result = do_schedule_step(step, 1);
        } else {
            // Must come before the fit, which is tested up to the vs.last that this sets. Mode 1
            // skips it and uses the range as the caller left it.
            calculateInterfereTime(step, 0);
            result = do_schedule_step(step, mode);
            vs.last = keptLast;
        }
        dprintfx(D_COMMAND, "schedule_step: Exiting(%d)\n", __LINE__);
        return result;
    }

    // A set is preempted as a whole when the step passed in is: it resumes on its own resources,
    // which are suspended, and nothing is recorded for it.
    const bool preempted = step->state_code == Step::PREEMPTED;
    // The same method has to be used for taking a member's amounts off and for giving them back,
    // so it is chosen once for the whole set.
    const Tracker::_backfill_preempt_method method = preempted ? Tracker::SUSPEND : Tracker::TERMINATE;

    // The step is itself locked again as a member in the loop below, so the caller's lock is let
    // go first.
    step->unLock(fn, __LINE__);
    const std::vector<cmStep*> members = coscheduledSteps(step);
    Accumulator* first = nullptr;
    Accumulator* last = nullptr;
    // A set without members counts as a failure; both loops are then passed over and the answer is
    // null.
    bool failed = members.empty();
    for (size_t i = 0; i < members.size(); i++) {
        cmStep* member = members[i];
        dprintfx(D_SCHED, "schedule_step: looking at coschedule step %s\n", member->id().c_str());
        member->promotableReadLock(fn, __LINE__);
        if (mode != 1) calculateInterfereTime(member, 0);
        Accumulator* fit = do_schedule_step(member, mode);
        if (!fit) {
            // The earlier members' amounts are still off the timeline at this point. Leaving by
            // break rather than by return lets the undo loop give them back.
            member->unLock(fn, __LINE__);
            dprintfx(D_SCHED, "schedule_step: coschedule step %s can not be scheduled\n", member->id().c_str());
            failed = true;
            break;
        }
        // The head is kept for the answer and the tail for linking. The undo loop relies on this
        // order: the nth fit in the chain belongs to the nth member.
        if (!first)
            first = fit;
        else
            last->coschedule_next = fit;
        last = fit;
        // The later members see this member's machines as used.
        if (i + 1 < members.size()) {
            if (!preempted) virtual_assign_single_step(member, fit);
            // The amounts are taken off after the fit has been recorded for the member; the undo
            // below goes the other way round, amounts first and then the record.
            Tracker::lockMachinesOf(member, nullptr, false);
            Tracker::decreaseVirtualResourcesBy(member, method, false);
            Tracker::unlockMachinesOf(member);
        }
        member->unLock(fn, __LINE__);
    }

    // Undo: every member taken off above (one with a fit and a successor) is given back and its
    // recorded fit dropped, whatever the outcome.
    Accumulator* fit = first;
    // Walks members and fits side by side, so it stops at the first member without a fit. With
    // members A, B and C where C fails, the chain is A, B and both are undone; where all three
    // fit, A and B are undone and C, which was not taken off, ends the loop.
    for (size_t i = 0; i < members.size() && fit; i++, fit = fit->coschedule_next) {
        cmStep* member = members[i];
        const bool hasSuccessor = i + 1 < members.size();
        if (!hasSuccessor) break;
        member->promotableReadLock(fn, __LINE__);
        // A later member's calculateInterfereTime has moved the end of the range since this member
        // was taken off. It is worked out again for this member, without inserting spaces a second
        // time, so that the amounts go back over the range they came from.
        if (mode != 1) vs.last = computeLastInterferingVirtualSpace(member);
        Tracker::lockMachinesOf(member, nullptr, false);
        Tracker::increaseVirtualResourcesBy(member, method, false);
        Tracker::unlockMachinesOf(member);
        if (!preempted) {
            member->promoteLock(fn, __LINE__);
            virtual_unassign_single_step(member);
            member->demoteLock(fn, __LINE__);
        }
        member->unLock(fn, __LINE__);
    }

    // Gives the caller back the lock it came in with, on success and on failure.
    step->promotableReadLock(fn, __LINE__);
    Accumulator* result = first;
    if (failed) {
        string text;
        dprintfToBuf(text, D_SCHED, "Not enough resources to start all job steps in the set of coscheduled job steps.\n");
        // Reasons gathered while single members were tried are dropped, leaving one reason that
        // speaks for the set as a whole.
        SchedulingReasons::reasons.clear();
        SchedulingReasons::add(text);
        if (first) first->rel_ref("schedule failed.");
        result = nullptr;
    }
    vs.last = keptLast;
    dprintfx(D_COMMAND, "schedule_step: Exiting(%d)\n", __LINE__);
    return result;
}

// Returns null when the step does not fit, otherwise an Accumulator holding one reference for the
// caller. Early refusals come first, since they need no placement; then each attempt gets an
// Accumulator of its own, and the first complete one ends the search. Apart from the answer it
// leaves max_tasks_bound, totalTasks and the global fabric number set.
Accumulator* Hard::do_schedule_step(cmStep* step, int mode) {
    dprintfx(D_COMMAND, "do_schedule_step: Entered\n");
    const char* id = step->id().c_str();
    VirtualSpaces& vs = virtual_spaces();

    // A Preempted step resumes where it was: only its own resources are tested again.
    if (step->state_code == Step::PREEMPTED) {
        Tracker::lockMachinesOf(step, nullptr, false);
        // The test reads the requirement amounts, so they are initialized for this step right
        // before it, under the same machine locks.
        Tracker::initializeRequirementsOnResources(step, Tracker::SUSPEND);
        const bool fits = do_test_schedule_with_requirements(step, Tracker::SUSPEND, true);
        Tracker::unlockMachinesOf(step);
        if (!fits) {
            dprintfx(D_COMMAND, "do_schedule_step: Exiting(%d)\n", __LINE__);
            return nullptr;
        }
        if (step->schedule_now && (step->cm_flags & cmStep::REAL_RESOURCES) == 0) {
            // Its windows leave the pool of windows that preemption freed; the pass gives them
            // back when the step does not start after all.
            step->preemptedStepStarted();
            step->preempted_windows_taken = true;
        }
        // No machines are filled in here: being non-null is the whole answer. It is a real
        // Accumulator all the same, so schedule_step can chain it like any other fit.
        Accumulator* acc = new (std::nothrow) Accumulator(1);
        if (!acc) GN_EXCEPT("No storage for an Accumulator.");
        acc->get_ref("superficial acc to tell that the step could be scheduled.");
        dprintfx(D_COMMAND, "do_schedule_step: Exiting(%d)\n", __LINE__);
        return acc;
    }

    if (!stepWCLLessThanReservationDuration(step, 0)) {
        dprintfx(D_COMMAND, "do_schedule_step: Exiting(%d)\n", __LINE__);
        return nullptr;
    }

    const int blocking = blockingOf(step);
    if (mode == 1) {
        // Mode 1 makes neither the idle-machine test nor the global resource check, so the
        // cluster's task limit is the bound as it stands.
        step->max_tasks_bound = step->max_cluster_tasks;
    } else {
        // A quick refusal for a step that shares no machine: the sum of its nodes' minimum
        // instances must not exceed the idle machines. Nodes with minimums of 2 and 3 need 5, so 4
        // idle machines refuse the step. A scale-across step goes on regardless, as it may place
        // just a share of its tasks here.
        if (blocking == StepVars::BLOCKING_NONE && step->node_usage == Step::NOT_SHARED_STEP) {
            int needed = 0;
            for (Node* node : nodesOf(step)) needed += node->minInstances();
            const int available = free_machines.getVirtual();
            if (needed > available && !scaleAcross(step)) {
                StepScheduleResult::storeGlobalScheduleResult(714, "Not enough %s to start step %s, available = %d, needed = %d\n",
                                                              "idle machines", id, available, needed);
                string text;
                dprintfToBuf(text, D_SCHED,
                             "Not enough %s to start step %s which specified \"node_usage = not_shared\", available = %d, "
                             "needed = %d\n",
                             "idle machines", id, available, needed);
                SchedulingReasons::add(text);
                dprintfx(D_SCHED, "do_schedule_step: %s", text.c_str());
                dprintfx(D_COMMAND, "do_schedule_step: Exiting(%d)\n", __LINE__);
                return nullptr;
            }
        }
        // INT_MAX stands for no limit. If the check leaves maxTasks alone, the minimum below
        // yields max_cluster_tasks; if it lowers it to 48 and the cluster limit is 64, the bound
        // is 48. A non-zero return refuses the step.
        int maxNodes = INT_MAX;
        int maxTasks = INT_MAX;
        if (globalResource_check(step, maxNodes, maxTasks)) {
            dprintfx(D_COMMAND, "do_schedule_step: Exiting(%d)\n", __LINE__);
            return nullptr;
        }
        step->max_tasks_bound = std::min(step->max_cluster_tasks, maxTasks);
    }

    GnCluster* cluster = GnConfig::this_cluster;
    if (cluster) cluster->resourceList().initResolveResources();

    Vector<unsigned long long> fabrics(0, 5);
    if (cluster) cluster->get_networkid_list_copy(fabrics);
    const int fabricCount = fabrics.size();
    dprintfx(D_SCHED, "schedule_step:: num_fabrics = %d.\n", fabricCount);

    const int attempts = attemptsFor(step, fabricCount);
    if (attempts == 0) {
        // Without a fabric id no attempt could place the step; say so rather than leave the
        // step waiting without a word.
        string text;
        dprintfToBuf(text, D_SCHED, "Step %s requires a network fabric, but the cluster has none.\n", id);
        SchedulingReasons::add(text);
        dprintfx(D_SCHED, "do_schedule_step: %s", text.c_str());
        dprintfx(D_COMMAND, "do_schedule_step: Exiting(%d)\n", __LINE__);
        return nullptr;
    }
    // Shifts the starting fabric from one call to the next, so that successive steps do not all
    // begin with the same one.
    fabricRotation++;

    const std::vector<Node*> nodes = nodesOf(step);
    const int nodeCount = static_cast<int>(nodes.size());
    const bool acrossClusters = scaleAcross(step);
    Accumulator* previous = nullptr;
    Accumulator* complete = nullptr;
    for (int i = 0; i < attempts; i++) {
        // Filled in once and kept in the step; later attempts and later calls reuse the stored
        // total unless it is still 0.
        if (step->totalTasks == 0) step->totalTasks = taskTotal(step);
        // Every node has its slot even when the step counts fewer tasks than nodes.
        Accumulator* acc = new (std::nothrow) Accumulator(std::max(step->totalTasks, nodeCount));
        if (!acc) GN_EXCEPT("No storage for an Accumulator.");
        // This reference either passes to the caller with the result or is released when the
        // attempt is given up.
        acc->get_ref("start do_schedule_step");

        // The first attempt starts with nothing checked. Each later one takes over what the
        // attempt before it learned about the machines.
        if (!previous) {
            for (int n = 0; n < nodeCount; n++) {
                acc->checkHistory[n] = emptyBits(NumberOfBits, "No storage for an BitVector checkHistory[n].");
                acc->reusable[n] = emptyBits(NumberOfBits, "No storage for an BitVector reusable[n].");
            }
            acc->unusable = emptyBits(NumberOfBits, "No storage for an BitVector unusable.");
        } else {
            for (int n = 0; n < nodeCount; n++) {
                acc->checkHistory[n] = previous->checkHistory[n];
                acc->reusable[n] = previous->reusable[n];
                // The vectors are moved, not shared: each has one owner at a time, and the old
                // Accumulator must no longer point to them when its reference is released below.
                previous->checkHistory[n] = nullptr;
                previous->reusable[n] = nullptr;
                dprintfx(D_SCHED, "%s: inherit machine resource check state for Node %d: checkHistory[%d], reusable[%d]\n",
                         id, n, setBits(acc->checkHistory[n]), setBits(acc->reusable[n]));
            }
            acc->unusable = previous->unusable;
            previous->unusable = nullptr;
            dprintfx(D_SCHED, "%s: inherit machine resource check state: unusable[%d]\n", id, setBits(acc->unusable));
            previous->rel_ref("after resuing old acc");
            previous = nullptr;
        }

        // Goes round the list from the rotating start. With 3 attempts and fabricRotation at 7 the
        // indexes are 1, 2, 0, so each fabric is tried at most once. With a single attempt the
        // index is 0.
        const uint64_t fabric =
            fabricCount == 0 ? 0 : fabrics[static_cast<int>((fabricRotation + static_cast<uint64_t>(i)) % attempts)];
        acc->fabric = fabric;
        // Global state for the adapter code, set before any placement is tried. It keeps the last
        // attempted fabric after the return, which on success is the one stored in the result.
        GnSwitchAdapter::_use_fabric_global = fabric;
        dprintfx(D_SCHED, "Attempting fabric number %llu [%d] for step %s.\n", static_cast<unsigned long long>(fabric), i,
                 id);

        int rc;
        const char* strategy;
        // The order of these tests is the precedence: blocking goes before a host list, and a host
        // list before task geometry. A step that has both a host list and a blocking factor is
        // therefore placed by schedule_by_blocking.
        if (blocking != StepVars::BLOCKING_NONE && blocking != StepVars::BLOCKING_UNLIMITED) {
            strategy = "schedule_by_blocking";
            rc = schedule_by_blocking(step, acc, fabric, mode);
        } else if (blocking == StepVars::BLOCKING_UNLIMITED) {
            strategy = "schedule_by_packing";
            rc = schedule_by_packing(step, acc, fabric, mode);
        } else if (step->host_list.size() > 0) {
            strategy = "schedule_by_hostlist";
            rc = schedule_by_hostlist(step, acc, fabric, mode);
        } else if (step->task_geometry_count > 0) {
            strategy = "schedule_by_task_geometry";
            rc = schedule_by_task_geometry(step, acc, fabric, mode);
        } else {
            strategy = "schedule_by_nodes";
            rc = schedule_by_nodes(step, acc, fabric, mode);
        }
        dprintfx(D_SCHED, "%s: %s returns %d.\n", id, strategy, rc);

        // 0 is a complete placement, 1 lets the next fabric be tried, and any other value ends the
        // search.
        if (rc == 0) {
            complete = acc;
            break;
        }
        dprintfx(D_SCHED, "%s: Get partial accumulator for step %s when cVS=%d, maximum tasks = %d.\n", id, id, vs.first,
                 acc->task_count);
        // This return hands out a non-null result although the placement is incomplete; task_count
        // tells how much of the step it covers. Without a single placed task the search goes on as
        // for other steps.
        if (acrossClusters && acc->task_count > 0) {
            // This cluster's share of a scale-across step: what it can place now.
            dprintfx(D_COMMAND, "do_schedule_step: Exiting(%d)\n", __LINE__);
            return acc;
        }
        // Set before the test of rc, so that the last failed attempt is released after the loop
        // whichever way the loop ends.
        previous = acc;
        if (rc != 1) break;
    }
    // On success there is no older attempt left to release, because the successful one has already
    // taken over its vectors and dropped its reference.
    if (!complete) {
        if (previous) previous->rel_ref("clean up acc_old");
        dprintfx(D_COMMAND, "do_schedule_step: Exiting(%d)\n", __LINE__);
        return nullptr;
    }

    if (mode == 1) {
        dprintfx(D_SCHED,
                 "AR: Hard::schedule_step: Machines with enough resources to run step %s have been selected.\n", id);
    } else if (vs.first == 0) {
        // Virtual space 0 is the present, so messages about why the step had to wait no longer
        // apply. A start in a later space keeps them.
        dprintfx(D_SCHED, "Step %s can start NOW, virtual space V%d..%d\n", id, vs.first, vs.last);
        step->clearMessages();
    } else {
        dprintfx(D_SCHED, "Step %s can start in FUTURE, V%d..%d\n", id, vs.first, vs.last);
    }
    dprintfx(D_COMMAND, "do_schedule_step: Exiting(%d)\n", __LINE__);
    return complete;
}

// False only for a firmly bound step that would run past the end of its reservation while the
// cluster does not allow overrun. A reservation starting at 1000 with duration 600 ends at 1600,
// and the step must end by then. Mode 1, or a step without a current reservation, passes.
bool Hard::stepWCLLessThanReservationDuration(cmStep* step, int mode) {
    if (mode == 1) return true;
    cmReservation* reservation = step->getCurrentReservation();
    if (!reservation) return true;
    const bool firm = (step->reservation_flags & 4) != 0;
    const long end = firm ? static_cast<long>(reservation->start_time) + reservation->duration : INT32_MAX;
    // Without a cluster configuration overrun counts as not allowed, which is the stricter
    // reading.
    const bool overrun = GnConfig::this_cluster && GnConfig::this_cluster->reservation_overrun != 0;
    if (!overrun && firm && !step->willEndBy(end)) {
        string text;
        dprintfToBuf(text, D_SCHED | D_RESERVATION, "Step end time is beyond its reservation's end time.\n");
        SchedulingReasons::add(text);
        dprintfx(D_SCHED | D_RESERVATION, "RES: Step %s: %s", step->id().c_str(), text.c_str());
        // getCurrentReservation handed out a reference, so each path past the null test has to
        // release it.
        reservation->rel_ref(nullptr);
        return false;
    }
    reservation->rel_ref(nullptr);
    return true;
}

// Marks on the timeline the period in which the step could get in the way of others, then sets
// vs.last to the last space it interferes with. Mode 1 leaves everything as it is.
void Hard::calculateInterfereTime(cmStep* step, int mode) {
    static const char* const fn = "void Hard::calculateInterfereTime(cmStep*, int)";
    VirtualSpaces& vs = virtual_spaces();
    const long t = vs.timeOf(vs.first);
    if (mode == 1) return;

    cmReservation* reservation = step->getCurrentReservation();
    if (!reservation) {
        // From the start of the current space for the wall clock time still left: at 500 with 3600
        // remaining the period is 500 to 4100.
        insert_reservation_virtual_space(t, t + step->expectedWallClockRemaining(), nullptr, -1, 0);
    } else {
        int occurrence = -1;
        // An id without an occurrence suffix leaves the occurrence at -1, the current one.
        const string rid = step->reservation_id;
        cut_occurrence_id(rid, occurrence);
        string* name = new string(reservation->id);
        const long resEnd = static_cast<long>(reservation->start_time) + reservation->duration;
        // Flag values other than 8 and 4 keep these defaults, which insert an unnamed, empty
        // period at t.
        long from = t;
        long to = t;
        string* insertName = nullptr;
        int insertOccurrence = -1;
        bool insert = true;
        if (step->reservation_flags == 8) {
            dprintfx(D_SCHED | D_RESERVATION, "%s: step %s soft bind to %s\n", fn, step->id().c_str(),
                     reservation->id.c_str());
            // A softly bound step may outlive its reservation, so its period is measured by its
            // own hard wall clock limit. Without StepVars the period is empty.
            const int64_t hard = step->stepVars() ? step->stepVars()->wall_clock_limit().hard() : 0;
            to = t + static_cast<int32_t>(hard);
            insertName = name;
            insertOccurrence = occurrence;
        } else if (step->reservation_flags == 4) {
            // For a firm binding the period of interest starts where the reservation ends and
            // reaches as far as the longest wall clock limit from now. With t at 1000 and a
            // longest limit of 5000 it ends at 6000: a reservation ending at 4000 gives 4000 to
            // 6000, one ending at 7000 inserts nothing.
            const cmShared* process = cmShared::thecm;
            const long longest = t + (process ? process->longest_wall_clock_limit : 0);
            from = resEnd;
            to = longest;
            insertName = name;
            insertOccurrence = occurrence;
            insert = from > 0 && to > 0 && resEnd < to;
        }
        reservation->rel_ref(nullptr);
        if (insert) insert_reservation_virtual_space(from, to, insertName, insertOccurrence, 0);
        delete name;
    }
    // Comes after the insertion, because a new space can change which one is the last to
    // interfere. It also runs when nothing was inserted.
    vs.last = computeLastInterferingVirtualSpace(step);
}
