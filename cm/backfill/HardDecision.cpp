// The decision on one waiting step in the backfill pass: passed over, started now, started by
// preemption, made a top dog, or left waiting with the reasons the job query shows.

#include <vector>

#include "cm/backfill/DstgSchedHelper.h"
#include "cm/backfill/Hard.h"
#include "cm/model/ClassRec.h"
#include "cm/model/PreemptRules.h"
#include "cm/model/TopDog.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/sched/Accumulator.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "job/StepScheduleResult.h"
#include "job/StepVars.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"

namespace {

// Passed as the caller's name to the lock and reference calls and to the lock log lines, so what
// the helpers below do is traced under the decision itself.
const char kDecisionFn[] = "void Hard::do_dispatching_schedule_step(cmStep*, int&, time_t&, cmReservation*)";

// A step without StepVars counts as having no flag set, so callers need no null test of their own.
bool hasFlag(cmStep* s, uint32_t bit) {
    StepVars* v = s->stepVars();
    return v && v->isSet(bit);
}

// Whether the local cluster's record names a multi-cluster setup, and whether this is the main
// cluster of it (its multi-cluster record carries the main bit).
bool multiClusterNamed() {
    GnCluster* cluster = GnConfig::this_cluster;
    return cluster && cluster->multicluster != 0;
}
bool mainCluster() {
    // This test also covers a null `this_cluster`, which the next statement dereferences.
    if (!multiClusterNamed()) return false;
    GnMCluster* own = GnConfig::this_cluster->getMCluster();
    if (!own) return false;
    // The bit is read before the reference is given back, as the record may not outlive the
    // release.
    const bool main = (own->flags & GnMCluster::MAIN) != 0;
    own->rel_ref(kDecisionFn);
    return main;
}

// The head followed by every collected reason in list order; the list is emptied.
string collect(const char* head) {
    // Taking the reasons also empties the shared list, so each call returns just what was added
    // since the last one. The decision relies on this to keep the reasons of the fit apart from
    // those of the later top-dog search.
    string text = head;
    for (int i = 0; i < SchedulingReasons::reasons.size(); i++) text += SchedulingReasons::reasons[i];
    SchedulingReasons::reasons.clear();
    return text;
}

// The steps of the step's coscheduled set in the job's order, or the step alone.
std::vector<cmStep*> setOf(cmStep* step) {
    if (!hasFlag(step, StepVars::COSCHEDULE)) return {step};
    std::vector<cmStep*> set = coscheduledSteps(step);
    // With an empty set the step still stands for itself, so a change run over the set reaches at
    // least the step.
    if (set.empty()) set.push_back(step);
    return set;
}

// Runs `change` on every step of the set: the step itself under its promoted lock, each other
// member under its own write lock.
template <class F>
void changeSet(cmStep* step, F change) {
    // The caller must hold the read lock of `step` and no lock on the other members: `step` is
    // promoted and demoted back to read, the others are locked and unlocked whole. The write locks
    // are taken one after another, so `change` may touch just the member it is given, and other
    // threads can see a set that is changed in part.
    for (cmStep* s : setOf(step)) {
        if (s == step) {
            s->promoteLock(kDecisionFn, __LINE__);
            change(s);
            s->demoteLock(kDecisionFn, __LINE__);
        } else {
            s->writeLock(kDecisionFn, __LINE__);
            change(s);
            s->unLock(kDecisionFn, __LINE__);
        }
    }
}

// The preemption record of a resume (now) or of a resume expected at `expected`, and its log
// entry, under the step's promoted lock.
void recordResume(cmStep* step, time_t now, time_t expected, int place) {
    // Read once, so that the lines around the promotion and the demotion are either all written or
    // all left out, even if the flag changes in between.
    const bool lines = dprintf_flag_is_set(D_LOCK);
    const char* id = step->id().c_str();
    if (lines)
        dprintfx(D_LOCK, "%s-%d: Attempting to promote lock on Step %s to write, value = %d\n", kDecisionFn, place, id,
                 step->stepLockValue());
    step->promoteLock(kDecisionFn, __LINE__);
    if (lines)
        dprintfx(D_LOCK, "%s: Promoted to Step write lock, value = %d\n", kDecisionFn, step->stepLockValue());
    // The log entry is generated from the step, so the fields are filled first and the lock is
    // kept until the entry is made. For a resume now the caller passes the same time twice; for a
    // top dog `expected` is its start time.
    step->preempt_by = "N/A";
    step->preempt_time = static_cast<int32_t>(now);
    step->preempt_resume_time = static_cast<int32_t>(expected);
    step->preempt_cause = 1;
    step->preempt_event = 1;
    step->generatePreemptionLog();
    if (lines)
        dprintfx(D_LOCK, "%s-%d: Demoting lock on Step %s to read, value = %d\n", kDecisionFn, place, id,
                 step->stepLockValue());
    step->demoteLock(kDecisionFn, __LINE__);
}

}  // namespace

// Counts top dogs but stops at `enough`, so a test against a limit need not walk the whole list.
// With `enough` 1 the result just tells whether there is one; INT32_MAX gives the full count. A
// result equal to `enough` means "at least that many".
int Hard::topDogCount(int enough) {
    cmShared* c = cmShared::thecm;
    int count = 0;
    // From the end: a top dog is listed after the occurrences its search entered.
    for (int i = c->resource_allocations.size() - 1; i >= 0 && count < enough; i--) {
        TopDog* t = allocationTopDog(c->resource_allocations[i]);
        // The list also holds allocations that are not top dogs; they give null here.
        if (!t) continue;
        // The secondary members of a coscheduled set are left out, so that they do not use up the
        // limit: a primary with two secondaries counts as 1, not 3.
        if (t->step && t->step->coschedule_secondary && hasFlag(t->step, StepVars::COSCHEDULE)) continue;
        count++;
    }
    return count;
}

// Works through gates that can pass the step over, then a fit for a start now, then preemption,
// then a top-dog search, and ends at the first that settles the step. The caller must hold the
// step's read lock, since it is promoted here. Nothing is returned: the outcome shows in the start
// collection, the top-dog list, the step's query messages, or `fastpath_interrupted`, which tells
// that the step was left undecided. `position` serves the log alone.
void Hard::do_dispatching_schedule_step(cmStep* step, int& position, time_t& timeRef, cmReservation* reservation) {
    (void)timeRef;
    cmShared* c = cmShared::thecm;
    JobStartPreemptCollection* collection = JobStartPreemptCollection::theInstance();
    GnCluster* cluster = GnConfig::this_cluster;
    VirtualSpaces& vs = virtual_spaces();
    const char* id = step->id().c_str();
    auto exitAt = [](int n) { dprintfx(D_COMMAND, "do_dispatching_schedule_step: Exiting(%d)\n", n); };

    dprintfx(D_COMMAND, "do_dispatching_schedule_step: Entered\n");
    // Counted ahead of the gates, so steps that are passed over count too.
    steps_decided++;
    dprintfx(D_SCHED, "BF PR: do_dispatching considering %s\n", id);

    // Interrupt point 1.
    if (c->fastpath_interrupt_enabled && c->fastpath_step_arrived.load()) {
        c->fastpath_interrupted = true;
        dprintfx(D_SCHED, "FASTPATH: do_dispatching() interrupted in location 1 (before schedule_step)\n");
        exitAt(1);
        return;
    }
    if (step->cm_flags & cmStep::JUST_ARRIVED) {
        dprintfx(D_SCHED, "BF PR: do_dispatching skipping newly arrived step %s.\n", id);
        exitAt(2);
        return;
    }
    const bool scaleAcross = hasFlag(step, StepVars::SCALE_ACROSS);
    // A scale-across step goes on even as a top dog, and the initiator test further down makes
    // room for that case.
    if (step->top_dog && !scaleAcross) {
        dprintfx(D_SCHED, "BF PR: do_dispatching skipping step %s because it is already a top dog.\n", id);
        exitAt(3);
        return;
    }

    // The pass's scheduling result (when one is current), emptied for this step.
    StepScheduleResult::transferScheduleResult(nullptr);
    // The step's query data is emptied from here on. The exits above leave it as it was, so a step
    // skipped there keeps the reasons of its last decision.
    clearQueryData(step);
    SchedulingReasons::reasons.clear();
    vs.first = 0;
    // Taken once and used as "now" to the end, so the considered-at time and the resume record
    // agree even if the virtual spaces change during the attempt.
    time_t v0 = vs.timeOf(0);

    // Scale-across gates.
    const bool main = mainCluster();
    string text;
    // At most one text is set. The main cluster takes scale-across steps alone; another cluster
    // takes them just when a multi-cluster setup is named and the job is a local copy.
    if (main && !scaleAcross) {
        text = "This is not a scale-across step. The main cluster does not schedule non scale-across steps.\n";
    } else if (scaleAcross && !multiClusterNamed()) {
        text = "This is a scale-across step but the current configuration does not support scale-across scheduling.\n";
    } else if (scaleAcross && !main) {
        cmJob* job = step->cm_job;
        UiLink<JobStep>* cursor = nullptr;
        // The local-copy bit is looked up on the job's first step, not on the step being decided.
        // A missing job, first step or StepVars counts as no local copy, and the step is refused.
        JobStep* first = job ? job->steps().getFirstJobStep(cursor) : nullptr;
        StepVars* fv = first ? first->stepVars() : nullptr;
        if (!fv || !fv->isSet(StepVars::SCALE_ACROSS_LOCAL_COPY))
            text = "This is a scale-across step but the scheduling cluster is not the main cluster.\n";
    }
    if (!text.empty()) {
        dprintfx(D_SCHED, "SA: Skipping step %s. %s", id, text.c_str());
        setQueryMessage(step, text, true);
        setConsideredAt(step, v0);
        exitAt(4);
        return;
    }

    if (step->start_pending) {
        dprintfx(D_SCHED, "BF PR: step %s is on the JobStartPreemptCollection, skipping it.\n", id);
        exitAt(5);
        return;
    }
    bool preempted = false;
    // Just IDLE and PREEMPTED go on. `preempted` then steers the rest: such a step keeps its
    // machine map, gets no virtual assignment, and has its resume recorded.
    switch (step->state_code) {
    case Step::PREEMPT_PENDING:
        dprintfx(D_SCHED, "BF PR: do_dispatching_schedule_step(%s) skipping this PREEMPT_PENDING step.\n", id);
        exitAt(6);
        return;
    case Step::PREEMPTED:
        preempted = true;
        break;
    case Step::IDLE:
        break;
    default:
        dprintfx(D_ALWAYS,
                 "BF PR: do_dispatching expected step in PREEMPTED or IDLE state, but got step in state %s; ignoring "
                 "this step\n",
                 step->stateName());
        exitAt(7);
        return;
    }

    ClassRec* cls = step->class_rec;
    // With no free initiator of either kind a start now is out of reach, so the step goes on just
    // if something else may come of it: room for a top dog, a scale-across step that already is
    // one, a class with preemption, or the main cluster. With a limit of 2 and two top dogs, the
    // first test is 2 < 2 and fails.
    if (freeInitiatorMachines == 0 && freeDstgInitiatorMachines == 0) {
        const bool goesOn = topDogCount(c->max_top_dogs) < c->max_top_dogs || (scaleAcross && step->top_dog) ||
                            (cls && cls->preempt_class) || main;
        if (!goesOn) {
            string startNow = "Not enough resources to start now.\n";
            string limit;
            dprintfToBuf(limit, D_ALWAYS,
                         "This step can not become a top-dog. Global MAX_TOP_DOGS limit of %d reached.\n",
                         c->max_top_dogs);
            dprintfx(D_ALWAYS, "There are no machines with available initiators, skipping step %s.\n", id);
            addStaticReasons(step);
            string both = startNow + limit;
            setQueryMessage(step, both, false);
            setConsideredAt(step, v0);
            exitAt(8);
            return;
        }
    }

    // Without a cluster record the threshold is the lowest int, which no priority is below. The
    // test is strict: with a threshold of -100, a step at -100 goes on and one at -101 is refused.
    const int threshold = cluster ? cluster->sysprio_threshold_to_ignore_step : INT32_MIN;
    if (step->q_sysprio < threshold) {
        dprintfToBuf(text, D_ALWAYS,
                     "Step %s can not be run because its q_sysprio (%d) is below the threshold (%d) specified by the "
                     "SYSPRIO_THRESHOLD_TO_IGNORE_STEP keyword.\n",
                     id, step->q_sysprio, threshold);
        dprintfx(D_SCHED, "%s", text.c_str());
        setQueryMessage(step, text, true);
        setConsideredAt(step, v0);
        exitAt(9);
        return;
    }

    // A recurring step's soft binding becomes firm for good.
    if (step->reservation_recurring && step->reservation_flags == 8) {
        step->promoteLock(kDecisionFn, __LINE__);
        // From here on the step no longer counts as `soft` in the top-dog test below.
        step->reservation_flags = 4;
        step->demoteLock(kDecisionFn, __LINE__);
    }
    // A step bound to an occurrence that has not come yet is not tried in this pass.
    if (!arrivedOccurrenceDispatchingTime(step, reservation)) return;

    // The full count is needed just for the D_SCHED line; otherwise the walk stops at the first
    // top dog.
    const int dogs = topDogCount(dprintf_flag_is_set(D_SCHED) ? INT32_MAX : 1);
    if (dogs == 0) {
        dprintfx(D_SCHED, "BF PR: There are no top_dogs yet.\n");
    } else if (dprintf_flag_is_set(D_FULLDEBUG)) {
        for (int i = 0; i < c->resource_allocations.size(); i++) {
            TopDog* t = allocationTopDog(c->resource_allocations[i]);
            if (!t) continue;
            string counts;
            for (int v = 0; v < vs.count; v++) counts += std::to_string(t->usage.getVirtual(v)).c_str();
            dprintfx(D_FULLDEBUG, "BF PR: resource_allocation_list[%d](TopDog) %s is %s at vs %d time %d\n", i,
                     counts.c_str(), t->step ? t->step->id().c_str() : "", t->virtualSpace,
                     static_cast<int>(t->getStartTime()));
        }
    } else if (dprintf_flag_is_set(D_SCHED)) {
        dprintfx(D_SCHED, "BF PR: there are %d total top-dogs active.\n", dogs);
    }

    dprintfx(D_SCHED, "Looking at step %s\n", id);
    if (cluster) cluster->resourceList().initResolveResources();
    dprintfx(D_SCHED, "step %s's machine # %d, cmMachine's # %d, map time %d, domain_changed time %d\n", id,
             step->vector_machine_number, c->MachineNumber, step->vector_map_time, static_cast<int>(domain_changed));
    if (!preempted) {
        // The map is rebuilt when machines were added since, when a rebuild was asked for, or when
        // it is not newer than the last domain change. Equal times rebuild as well: with both at
        // 1000, whole seconds cannot tell which came first.
        if (step->vector_machine_number < c->MachineNumber || step->recreate_step_vector > 0 ||
            static_cast<time_t>(step->vector_map_time) <= domain_changed)
            create_vector_map(step);
        // With no usable machine in the map neither a fit nor a top-dog search is tried; the main
        // cluster is exempt and goes on.
        if (step->machine_usable == 0 && !main) {
            addStaticReasons(step);
            setConsideredAt(step, v0);
            return;
        }
    } else {
        dprintfx(D_SCHED, "step %s is PREEMPTED.\n", id);
    }

    dprintfx(D_SCHED, "Scheduling step %s, index %d, NumberOfBits %d\n", id, position, NumberOfBits);

    const bool coscheduled = hasFlag(step, StepVars::COSCHEDULE);
    // For a coscheduled step the question is put to the set as a whole. If the answer is no, `fit`
    // stays null and the step goes on to the tests for preemption and top dog.
    const bool startable = coscheduled ? step->coscheduleStepStartable() : step->preemptedStepStartable();
    Accumulator* fit = nullptr;
    // The steps whose fit took their windows out of the free preempted-window pool.
    std::vector<cmStep*> tookWindows;
    if (startable) {
        bool done = false;
        // Raised for the attempt alone and lowered again after it. An early return put between the
        // two would leave the whole set marked and the reservation's allocations off the timeline,
        // which is why the branches below set `done` instead.
        changeSet(step, [](cmStep* s) { s->schedule_now = true; });
        // The reservation the step may use leaves the timeline for the attempt, so that the fit
        // sees its machines free; everything set aside goes back right after the attempt.
        SimpleVector<ResourceAllocation*> setAside(0, 5);
        cmReservation* active = nullptr;
        reservation_prepare_schedule_step(step, reservation, setAside, active);
        if (scaleAcross) {
            // Why the distribution left requested clusters out ("Cluster X: ..."), then the
            // reasons the scheduling collects.
            gn_lock_read(step->_scale_across_lock, kDecisionFn, "_scale_across_lock");
            // Copied under its lock, so that the lock is not held while the message is stored and
            // the step is scheduled.
            string distributed = step->distribute_message;
            gn_lock_release(step->_scale_across_lock, kDecisionFn, "_scale_across_lock");
            setQueryMessage(step, distributed, true);
            schedule_scale_across_step(step);
            string reasons = collect("");
            setQueryMessage(step, reasons, false);
            setConsideredAt(step, v0);
            done = true;
        } else {
            bool staging = false;
            cmJob* job = step->cm_job;
            UiLink<JobStep>* cursor = nullptr;
            // One staging step is enough: the data-staging helper then gets to decide whichever
            // step of the job is at hand.
            for (JobStep* s = job ? job->steps().getFirstJobStep(cursor) : nullptr; s && !staging;
                 s = job->steps().getNextJobStep(cursor)) {
                StepVars* v = s->stepVars();
                staging = v && (v->isSet(StepVars::DSTG_INBOUND) || v->isSet(StepVars::DSTG_OUTBOUND) ||
                                v->isSet(StepVars::DSTG_APPLICATION));
            }
            if (staging) {
                const DstgSchedHelper::_ret_codes rc = DstgSchedHelper::instance()->checkScheduleDstgStep(step);
                // Tested before `rc`, whose value does not matter after an interruption. The flag
                // is used up here and passed on as `fastpath_interrupted`.
                if (dispatchInterrupted) {
                    // A fast-path arrival cut a staging fit short: the step is decided again
                    // once the arrival is served.
                    dispatchInterrupted = false;
                    c->fastpath_interrupted = true;
                    done = true;
                } else if (rc != DstgSchedHelper::NOT_DECIDED) {
                    // NOT_DECIDED alone lets the step go on to the ordinary fit; with other codes
                    // the helper has settled it.
                    done = true;
                }
            }
            if (!done) fit = schedule_step(step, 0);
        }
        // Runs whether or not the step is settled, so the timeline is whole again before the exit
        // below and before preemption or a top-dog search looks at it.
        reservation_post_schedule_step(setAside, active);
        setAside.resize(0);
        changeSet(step, [](cmStep* s) { s->schedule_now = false; });
        if (done) {
            exitAt(10);
            return;
        }
        // The fit has taken the windows back, so the mark on each step is cleared and kept in
        // `tookWindows` instead, where the second interrupt point finds the members it has to
        // undo.
        if (fit && preempted)
            changeSet(step, [&tookWindows](cmStep* s) {
                if (s->preempted_windows_taken) tookWindows.push_back(s);
                s->preempted_windows_taken = false;
                s->preemptingStepId = "";
            });
    }
    // A coscheduled fit can fail after some members took their windows. If two of three did and
    // the third found no place, those two are emptied again and the third, without the mark, is
    // left alone.
    if (!fit && preempted && coscheduled) {
        changeSet(step, [](cmStep* s) {
            if (!s->preempted_windows_taken) return;
            s->preempted_windows_taken = false;
            s->emptyPreemptedStep();
        });
    }

    // Interrupt point 2. A preempted step whose fit took its windows back gives them back before
    // it waits for the rerun, which takes them again.
    if (c->fastpath_interrupt_enabled && c->fastpath_step_arrived.load()) {
        if (fit) {
            changeSet(step, [&tookWindows](cmStep* s) {
                for (cmStep* t : tookWindows)
                    if (t == s) s->emptyPreemptedStep();
            });
            fit->rel_ref("fastPath interrupt");
        }
        c->fastpath_interrupted = true;
        dprintfx(D_SCHED,
                 "FASTPATH: do_dispatching() interrupted in location 2 (after schedule_step, before virtual_assign)\n");
        exitAt(11);
        return;
    }

    const time_t now = v0;
    if (fit) {
        if (!preempted) {
            virtual_assign_step(step, fit);
            // The step may already hold this fit after the assignment. If not, it takes a
            // reference of its own and gives up the one on its former accumulator; the release
            // further down then drops just the local reference.
            if (step->accForJobStart != fit) {
                step->promoteLock(kDecisionFn, __LINE__);
                fit->get_ref("adjust accForJobStart");
                if (step->accForJobStart) step->accForJobStart->rel_ref("adjust accForJobStart");
                step->accForJobStart = fit;
                step->demoteLock(kDecisionFn, __LINE__);
            }
        } else {
            recordResume(step, now, now, 1);
        }
        // The step is just handed over here; both the idle and the resumed step pass through the
        // same collection.
        collection->addStartingCMStep(step);
        fit->rel_ref("after step was started");
        exitAt(12);
        return;
    }

    // Empties the list now, so that the reasons of the failed fit are not repeated in the text of
    // the top-dog search.
    string startNow = collect("Not enough resources to start now.\n");
    const int support = cluster ? cluster->preemption_support : 0;
    // Values other than 0 and 1 switch preemption on; a missing cluster record counts as 0.
    const bool preemption = support != 0 && support != 1;
    dprintfx(D_SCHED, "BF PR: NO SOLUTION IN V0 :-(. %s\n",
             preemption ? "Trying preemption, then top-dog" : "Preemption not enabled. Trying top-dog");
    if (preemption && !scaleAcross && step->preemptedStepStartable()) {
        const bool enabled = c->fastpath_interrupt_enabled;
        // Switched off so that a fast-path arrival does not interrupt the preemption attempt
        // through this switch. It is put back before the result is tested, and just if it was on
        // before.
        c->fastpath_interrupt_enabled = false;
        const bool ok = schedule_step_using_preemption(step);
        if (enabled) c->fastpath_interrupt_enabled = true;
        if (ok) {
            exitAt(13);
            return;
        }
    }

    const bool soft = step->reservation_flags == 8;
    // A step without a class record has no class room and so cannot become a top dog here. The
    // limit is exclusive: with a maximum of 2, a class that has two top dogs is full.
    const bool classRoom = cls && cls->top_dogs < cls->max_top_dogs;
    if (!reservation && !soft && topDogCount(c->max_top_dogs) < c->max_top_dogs && classRoom) {
        TopDog* td = compute_top_dog_start_time(step);
        // A null result has two meanings. After an interrupt the search was cut short, so no
        // reasons are recorded; otherwise it found no place, and the step is told so.
        if (!td && c->fastpath_interrupted) {
            exitAt(14);
            return;
        }
        if (!td) {
            string none = collect("Not enough resources for this step as top-dog.\n");
            addStaticReasons(step);
            setQueryMessage(step, startNow, false);
            setQueryMessage(step, none, false);
            setConsideredAt(step, v0);
            exitAt(15);
            return;
        }
        // Unlike a resume now, the step is not handed to the start collection; just the time at
        // which it is expected to resume is recorded.
        if (preempted) recordResume(step, now, td->getStartTime(), 2);
        string became;
        dprintfToBuf(became, D_ALWAYS, "This%s step is a top-dog.\n", coscheduled ? " coschedule" : "");
        addStaticReasons(step);
        setQueryMessage(step, startNow, false);
        setQueryMessage(step, became, false);
        setConsideredAt(step, v0);
        exitAt(16);
        return;
    }

    string topDogText;
    // The first cause that applies is the one reported: the global limit, then the class limit,
    // then the reservation. A step kept out by its soft binding alone matches none of them, and
    // the text stays empty.
    if (topDogCount(c->max_top_dogs) >= c->max_top_dogs)
        dprintfToBuf(topDogText, D_ALWAYS,
                     "This step can not become a top-dog. Global MAX_TOP_DOGS limit of %d reached.\n",
                     c->max_top_dogs);
    else if (cls && cls->top_dogs >= cls->max_top_dogs)
        dprintfToBuf(topDogText, D_ALWAYS,
                     "This step can not become a top-dog. MAX_TOP_DOGS limit of %d reached for class \"%s\".\n",
                     cls->max_top_dogs, cls->name);
    else if (reservation)
        topDogText = "This step can not become a top-dog. No top-dogs are allowed for reservation-firm-bound steps.\n";
    if (!topDogText.empty()) dprintfx(D_SCHED, "BF PR: %s", topDogText.c_str());
    dprintfx(D_SCHED, "BF PR: Not enough resources for %s\n", id);
    string backfilled = "Not enough resources for this step to be backfilled.\n";
    addStaticReasons(step);
    // `startNow` still holds the reasons of the fit, collected before preemption was tried;
    // reasons added to the list since then are not part of these messages.
    setQueryMessage(step, startNow, false);
    setQueryMessage(step, backfilled, false);
    setQueryMessage(step, topDogText, false);
    setConsideredAt(step, v0);
    exitAt(17);
}
