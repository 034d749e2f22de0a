// cm: the intake of jobs from job-queue daemons. receive_steps reads the jobs of one request
// off the daemon's stream and decides which of them the central manager already holds;
// process_received_steps, in the pending work, takes the new ones into "jobpath",
// "global_steppath" and the step queues and reconciles the copies of known ones;
// check_new_steps reports the new steps that the configured scheduler can never run.
//
// Locks: receive_steps takes only the leaf lock of "jobpath". process_received_steps and
// check_new_steps run with "Update Queues" held by their caller; below it they hold one lock of
// their own at a time (a machine's, a tree's, a step's), except that check_new_steps holds
// "global_steppath" for reading across its list and takes each failing step's write lock
// inside it, the order cmStep::initialize keeps as well.

#include <cstdlib>
#include <vector>

#include "cm/backfill/DstgSchedHelper.h"
#include "cm/model/Queues.h"
#include "cm/protocol/JobNewCommand.h"
#include "cm/protocol/RemoveDuplicateRemoteJobOutboundTransaction.h"
#include "cm/sched/Scheduler.h"
#include "cm/protocol/StepOrders.h"
#include "cm/core/cm.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "config/ClusterInfo.h"
#include "config/GnClass.h"
#include "config/GnConfig.h"
#include "job/AdapterReq.h"
#include "job/Node.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "model/Element.h"
#include "model/ListStream.h"
#include "stream/GnStream.h"
#include "trans/CommandSenders.h"
#include "trans/Machine.h"

namespace {

const char kReceiveLabel[] = "int cm::receive_steps(GnStream&, Vector<cmJob*>*, int)";

uint32_t step_var_flags(Step* s) {
    StepVars* v = s->stepVars();
    return v ? v->flags : 0;
}

// Marks the steps of a new job that take the backfill scheduler's fast path: a step of a
// fast-path class that is not a scale-across step, in a job without data-staging steps. A step
// whose class has no stanza of its own is not a fast-path step (its class record comes from the
// "default" class stanza when it is queued).
void mark_fastpath_steps(cm& c, cmJob* job) {
    static const char* const fn = kReceiveLabel;
    const uint32_t staging = StepVars::DSTG_APPLICATION | StepVars::DSTG_INBOUND | StepVars::DSTG_OUTBOUND;
    std::vector<cmStep*> steps = steps_in_order(job);
    bool staged = false;
    for (cmStep* s : steps) staged = staged || (step_var_flags(s) & staging) != 0;
    for (cmStep* s : steps) {
        StepVars* v = s->stepVars();
        string name = v ? v->class_name : string();
        GnConfig* stanza = GnConfig::find_stanza(name, GN_STANZA_CLASS);
        GnClass* klass = dynamic_cast<GnClass*>(stanza);
        if (!klass) {
            dprintfx(D_ALWAYS, "Step %s class %s not found; the step does not take the fast path.\n", s->id().c_str(),
                     name.c_str());
        } else if (klass->fast_path && !(step_var_flags(s) & StepVars::SCALE_ACROSS) && !staged) {
            s->fastpath = true;
            c.fastpath_step_arrived = true;
            dprintfx(D_ALWAYS, "Step %s belongs to fastpath class %s.\n", s->id().c_str(), name.c_str());
        }
        if (stanza) stanza->rel_ref(fn);
    }
}

// A job whose remote copy differs from the one held: both carry the job's cluster data, the
// received one names requested clusters and its queued time is another.
bool differing_remote_copy(cmJob* received, cmJob* held) {
    ClusterInfo* info = received->clusterInfo();
    return info && info->requested_clusters.size() > 0 && received->queued != held->queued;
}

}  // namespace

int cm::receive_steps(GnStream& stream, Vector<cmJob*>* jobs, int kind, Machine* peer) {
    static const char* const fn = kReceiveLabel;
    stream.decode();
    for (;;) {
        Element* e = nullptr;
        if (!Element::route_decode(stream, e)) {
            dprintfx(D_ALWAYS, "Cannot receive Job from schedd\n");
            return 0;
        }
        cmJob* job = e->type() == GN_CONTEXT && e->sub_type() == GN_JOB ? dynamic_cast<cmJob*>(e) : nullptr;
        if (!job) {
            bool end = e->type() == GN_INTEGER;
            if (!end)
                dprintfx(D_ALWAYS, "Encountered unrecognized element type attempting to receive Job from schedd\n");
            disposeUnlinked(e);
            return end ? 1 : 0;
        }
        work_flag = 1;

        // A job is taken only from its own job-queue daemon: the machine of the connection must
        // be the job's job-queue host, by name or alias. The connection is a daemon's: the
        // command table takes JobNew and RecurringJobArrived from daemons only, and a
        // SendAllJobs answer comes back on the connection this process made to the machine.
        // Any other job is treated as one whose host has no machine.
        cmMachine* schedd = dynamic_cast<cmMachine*>(peer);
        if (!schedd || job->scheddHost.empty()) {
            dprintfx(D_ALWAYS, "Job %s discarded because get_machine returned NULL for the job's schedd host, %s.\n",
                     job->name().c_str(), job->scheddHost.c_str());
            disposeUnlinked(job);
            return 0;
        }
        if (!CommandSenders::sameMachine(schedd, job->scheddHost)) {
            dprintfx(D_ALWAYS, "Job %s discarded because its schedd host, %s, is not the machine it came from, %s.\n",
                     job->name().c_str(), job->scheddHost.c_str(), schedd->name().c_str());
            disposeUnlinked(job);
            return 0;
        }
        if (kind == 181 && !receiveJobMaps(stream, job)) {
            disposeUnlinked(job);
            return 0;
        }
        jobs->insert(job);
        job->get_ref(fn);

        dprintfx(D_COMMAND, "@@@ JobNew jobid %s\n", job->id().c_str());
        if (dprintf_flag_is_set(D_STEP | D_FULLDEBUG)) {
            std::vector<cmStep*> steps = steps_in_order(job);
            dprintfx(D_STEP | D_FULLDEBUG, "Received Job %s from schedd, step count is %d \n", job->id().c_str(),
                     static_cast<int>(steps.size()));
            for (cmStep* s : steps)
                if (s->flags) dprintfx(D_STEP | D_FULLDEBUG, "Step %s has _flags of %x \n", s->id().c_str(), s->flags);
        }

        dprintfx(D_LOCK, " LOCK: Requested lock for jobpath in cm::receive_steps\n");
        jobpath.lock.p();
        dprintfx(D_LOCK, " LOCK: Acquired lock for jobpath in cm::receive_steps\n");
        string key = job->id();
        cmJob* held = jobpath.do_find(&key);
        if (!held) {
            dprintfx(D_ALWAYS, "Job %s is to be put in jobpath Btree\n", job->name().c_str());
            job->job_flags &= ~cmJob::IN_JOBPATH;
            if (cmStep::backfillRuns()) mark_fastpath_steps(*this, job);
            jobpath.lock.v();
            dprintfx(D_LOCK, " LOCK: Released lock for jobpath in cm::receive_steps\n\n");
            continue;
        }
        if (differing_remote_copy(job, held)) {
            dprintfx(D_ALWAYS,
                     "Duplicate job %s is a remote job that is not the same as the job currently on the queue. It will "
                     "be discarded\n",
                     job->name().c_str());
            schedd->queueToSchedd(new RemoveDuplicateRemoteJobOutboundTransaction(job->id()));
            dprintfx(D_SCALEACROSS,
                     "Sending RemoveDuplicateRemoteJobOutboundTransaction for job %s to schedd on machine %s\n",
                     job->name().c_str(), job->scheddHost.c_str());
            jobpath.lock.v();
            dprintfx(D_LOCK, " LOCK: Released lock for jobpath in cm::receive_steps\n\n");
        } else {
            jobpath.lock.v();
            dprintfx(D_LOCK, " LOCK: Released lock for jobpath in cm::receive_steps\n\n");
            if (kind != 171) {
                dprintfx(D_FULLDEBUG, "Job %s already in jobpath Btree\n", job->name().c_str());
                job->job_flags |= cmJob::IN_JOBPATH;
            }
        }
        held->rel_ref(fn);
    }
}

// ---------------------------------------------------------------------------------------------
// The new-step check

namespace {

// One reason why a step can never run: its plain text for the log and its numbered text (set
// 30) for the step's messages.
struct Reason {
    int number;
    const char* plain;
    const char* numbered;
};

const Reason kNoMachineArray = {1, "Cannot allocate storage for array of machines.\n",
                                "%s: 2544-850 Cannot allocate storage for array of machines.\n"};
const Reason kNoWallClock = {
    2, "Wall_clock_limit not specified, but is required when using Backfill scheduler.\n",
    "%s: 2544-851 Wall_clock_limit not specified, but is required when using this scheduler.\n"};
const Reason kTasksPerNode = {3, "The default scheduler does not support multiple tasks per node.\n",
                              "%s: 2544-852 The default scheduler does not support multiple tasks per node.\n"};
const Reason kAdapterReqs = {4, "The default scheduler does not support multiple adapter requirements.\n",
                             "%s: 2544-853 The default scheduler does not support multiple adapter requirements.\n"};
const Reason kTaskGeometry = {21, "The default scheduler does not support task geometry function.\n",
                              "%s: 2544-871 The default scheduler does not support task geometry function.\n"};
const Reason kInteractive = {5, "The default scheduler does not support interactive jobsteps.\n",
                             "%s: 2544-854 The default scheduler does not support interactive jobsteps.\n"};
const Reason kBlocking = {22, "The default scheduler does not support the blocking function.\n",
                          "%s: 2544-872 The default scheduler does not support the blocking function.\n"};
const Reason kAdapterInstances = {
    28, "The default scheduler does not support adapter requests for more than one instance.\n",
    "%s: 2544-878 The default scheduler does not support adapter requests for more than one instance.\n"};
const Reason kRestartSameNodes = {
    26, "The default scheduler does not support the restart on same node option.\n",
    "%s: 2544-876 The default scheduler does not support the restart on same node option.\n"};

// The first node's first task that is not a parallel step's master task runs more than one
// instance per node.
bool first_node_runs_tasks_per_node(cmStep* s) {
    UiList<Node>::cursor_t nc = nullptr;
    Node* first = s->nodes().next(nc);
    if (!first) return false;
    UiList<Task>::cursor_t tc = nullptr;
    for (Task* t = first->tasks().next(tc); t; t = first->tasks().next(tc))
        if (t->type != Task::PARALLEL_MASTER) return t->instances_per_node > 1;
    return false;
}

// Every reason the step fails under a scheduler of that kind, in the order of the tests; the
// tests do not stop at the first failure.
std::vector<const Reason*> reasons_against(cmStep* s, int kind) {
    std::vector<const Reason*> out;
    if (!s->run_mach) out.push_back(&kNoMachineArray);
    StepVars* v = s->stepVars();
    if (kind == Scheduler::BACKFILL_SCHEDULER) {
        if (!v || v->wall_clock_limit().hard() == -1) out.push_back(&kNoWallClock);
        return out;
    }
    if (s->nodeCount() > 1) out.push_back(&kTasksPerNode);
    if (first_node_runs_tasks_per_node(s)) out.push_back(&kTasksPerNode);
    if (s->adapterReqCount() > 1) out.push_back(&kAdapterReqs);
    // The geometry's task count does not travel with the step: its text does.
    if (s->task_geometry_count > 0 || !s->task_geometry.empty()) out.push_back(&kTaskGeometry);
    Job* j = s->job();
    if (j && j->mode == Job::INTERACTIVE) out.push_back(&kInteractive);
    if (v && v->blocking != StepVars::BLOCKING_NONE) out.push_back(&kBlocking);
    if (s->adapterReqCount() == 1) {
        UiList<AdapterReq>::cursor_t ac = nullptr;
        AdapterReq* r = s->adapterReqs().next(ac);
        if (r && r->mode == 1 && r->instances > 1) out.push_back(&kAdapterInstances);
    }
    if (v && (v->flags & StepVars::RESTART_SAME_NODES)) out.push_back(&kRestartSameNodes);
    return out;
}

}  // namespace

void cm::check_new_steps(UiList<string>* ids) {
    static const char* const fn = "void cm::check_new_steps(UiList<string>*)";
    int kind = scheduler ? scheduler->kind : Scheduler::HOLD_AND_DEFER;
    if (kind == Scheduler::API_SCHEDULER) return;

    dprintfx(D_LOCK, " LOCK: Requested read lock for global_steppath in cm::check_new_steps \n");
    global_steppath.lock.pr();
    dprintfx(D_LOCK, " LOCK: Acquired read lock for global_steppath in cm::check_new_steps \n");
    BTreeManager<cmStep, string>::PathList own(0, 5);
    ids->get_cur() = nullptr;
    for (string* id = ids->next(); id; id = ids->next()) {
        cmStep* s = global_steppath.do_find(own, id);
        if (!s) continue;
        if (s->state_code != Step::IDLE && s->state_code != Step::HOLD) {
            s->rel_ref(fn);
            continue;
        }
        dprintfx(D_FULLDEBUG, "Checking Step %s for scheduler-specific limitations in cm::check_new_steps\n",
                 s->id().c_str());
        s->clearMessages();
        std::vector<const Reason*> reasons = reasons_against(s, kind);
        if (reasons.empty()) {
            if (s->flags & Step::IMMEDIATE) {
                bool listed = false;
                for (int i = 0; i < immediate_steps_list.size() && !listed; i++) listed = immediate_steps_list[i] == s;
                if (!listed) immediate_steps_list.insert(s);
                dprintfx(D_FULLDEBUG, "Added Step %s to immediate_steps_list\n", s->id().c_str());
            }
            s->rel_ref(fn);
            continue;
        }
        string plain, numbered, one;
        for (const Reason* r : reasons) {
            plain += r->plain;
            dprintfToBuf(one, D_CATALOG | D_ERROR, 30, r->number, r->numbered, dprintf_command());
            numbered += one;
        }
        dprintfx(D_ALWAYS, "Step %s cannot be scheduled because of the following reasons: %s\n", s->id().c_str(),
                 plain.c_str());
        s->messages(numbered);
        cmMachine* schedd = s->schedd_machine;
        if (schedd) {
            schedd->queueToSchedd(new JobNotRunCommand(s));
            dprintfx(D_ALWAYS, "Sent JobNotRunCommand to schedd on %s for step %s that cannot be scheduled.\n",
                     schedd->name().c_str(), s->id().c_str());
        }
        // Report reception writes the step under its lock: so does the change to Not Run.
        s->writeLock(fn, __LINE__);
        dequeue_step(s);
        s->changeState(Step::NOTRUN);
        enqueue_step(s);
        s->unLock(fn, __LINE__);
        s->rel_ref(fn);
    }
    global_steppath.lock.v();
    dprintfx(D_LOCK, " LOCK: Released read lock for global_steppath in cm::check_new_steps \n\n");
}

// ---------------------------------------------------------------------------------------------
// Taking received jobs into the model

namespace {

const char kProcessLabel[] = "void cm::process_received_steps(Vector<cmJob*>*)";

// Whether the job-queue daemon of the job's host is up; the machine's lock is held for the
// test. A scale-across part that the main cluster distributed to this cluster is not tested.
bool schedd_is_up(cmJob* job, const std::vector<cmStep*>& steps) {
    static const char* const fn = kProcessLabel;
    const uint32_t distributed = StepVars::SCALE_ACROSS | StepVars::SCALE_ACROSS_LOCAL_COPY;
    if (!steps.empty() && (step_var_flags(steps.front()) & distributed) == distributed) return true;
    Machine* found = Machine::get_machine(job->scheddHost.c_str());
    cmMachine* m = dynamic_cast<cmMachine*>(found);
    if (!m) {
        // Reception refuses jobs without a job-queue machine; a job of another kind of machine
        // cannot have a daemon that is up.
        if (found) found->rel_ref(fn);
        dprintfx(D_ALWAYS, "%s: Schedd on %s has been marked down.  Job %s will be deleted.\n", fn,
                 job->scheddHost.c_str(), job->id().c_str());
        return false;
    }
    m->writeLockMachine(fn);
    bool up = (m->cm_flags & cmMachine::SCHEDD_UP) != 0;
    if (!up)
        dprintfx(D_ALWAYS, "%s: Schedd on %s has been marked down.  Job %s will be deleted.\n", fn, m->name().c_str(),
                 job->id().c_str());
    m->releaseMachine(fn);
    m->rel_ref(fn);
    return up;
}

// While the intake takes a new job's steps in, it counts as one of the job's steps itself. A
// step that arrives Pending or Running without machines is discarded as it is queued
// (terminated, out of "global_steppath"), and a job whose known steps are all terminated leaves
// "jobpath": without this count the discard of a job's first step would take the job out of
// "jobpath" while its later steps are still to be taken in, each of which finds its job there.
// The job keeps those steps, as it does when a later step is the one discarded.
void hold_in_jobpath(cmJob* job) {
    job->jobLock().p();
    job->step_count++;
    job->jobLock().v();
}

// The intake's count goes once every step of the job is in. A job whose steps were all
// discarded leaves "jobpath" with it, and gives its steps up: they and the job would hold each
// other otherwise.
void release_from_jobpath(cmJob* job) {
    job->job_terminated();
    job->releaseSteps();
}

}  // namespace

void cm::process_received_steps(Vector<cmJob*>* jobs) {
    static const char* const fn = kProcessLabel;
    // The steps taken into the model by this call, each once with its collection reference.
    std::vector<cmStep*> recovery;

    for (int j = 0; j < jobs->size(); j++) {
        cmJob* job = (*jobs)[j];
        if (!job) continue;
        std::vector<cmStep*> steps = steps_in_order(job);
        if (!schedd_is_up(job, steps)) continue;

        // The steps in identifier order, compared as text, each with a collection reference.
        if (!steps.empty()) std::qsort(steps.data(), steps.size(), sizeof(cmStep*), step_compare_qsort);
        UiList<string> ids;
        for (cmStep* s : steps) {
            s->get_ref(fn);
            ids.insert_last(new string(s->id()));
        }
        auto release_steps = [&](std::vector<cmStep*>& left) {
            for (cmStep* s : left) s->rel_ref(fn);
            left.clear();
        };
        auto free_ids = [&] {
            while (string* id = ids.delete_first()) delete id;
        };

        string key = job->id();
        cmJob* found = jobpath.find(&key);
        UiLink<JobStep>* cursor = nullptr;
        cmStep* first = static_cast<cmStep*>(job->steps().getFirstJobStep(cursor));
        if (found && first && first->recurring_mark) {
            if (!InactiveQueue.dequeue(found))
                job->job_flags |= cmJob::IN_JOBPATH;  // the earlier occurrence is still active
            else
                terminate_job(found, fn);  // the earlier occurrence is over: its steps end
        }
        if (found) found->rel_ref(fn);

        if (job->job_flags & cmJob::IN_JOBPATH) {
            // A copy of a job already held: the known steps are brought into line with it.
            std::vector<cmStep*> unknown;
            for (cmStep* received : steps) {
                string id = received->id();
                dprintfx(D_LOCK,
                         " LOCK: Requested read lock for global_steppath in cm::process_received_steps "
                         "(duplicate) \n");
                BTreeManager<cmStep, string>::PathList own(0, 5);
                global_steppath.lock.pr();
                dprintfx(D_LOCK,
                         " LOCK: Acquired read lock for global_steppath in cm::process_received_steps "
                         "(duplicate)\n");
                cmStep* known = global_steppath.do_find(own, &id);
                global_steppath.lock.v();
                dprintfx(D_LOCK,
                         " LOCK: Released read lock for global_steppath in cm::process_received_steps "
                         "(duplicate) \n\n");
                if (!known) {
                    unknown.push_back(received);
                    continue;
                }
                update_step_queue(known, received);
                if (job->job_flags & cmJob::RESENT) processDuplicateScaleAcrossStep(known, received);
                received->rel_ref(fn);
                known->rel_ref(fn);
            }
            dprintfx(D_ALWAYS, " Deleting duplicate job %s and its job steps in cm::process_received_steps.\n",
                     job->id().c_str());
            release_steps(unknown);
            free_ids();
            continue;
        }

        if (!jobpath.enqueue(job, &key)) {
            dprintfx(D_ALWAYS,
                     "Job %s is a duplicate after all, its already in jobpath Btree. Duplicate job ignored.\n",
                     job->id().c_str());
            dprintfx(D_ALWAYS, "Deleting duplicate job %s and its job steps in cm::process_received_steps.\n",
                     job->id().c_str());
            release_steps(steps);
            free_ids();
            continue;
        }
        dprintfx(D_STEP, "Job %s added to jobpath.\n", job->id().c_str());
        // A job that came without steps is left as it was taken.
        const bool held = !steps.empty();
        if (held) hold_in_jobpath(job);
        // Each dependent step learns the identifiers of the steps it waits for before any is
        // admitted.
        DstgSchedHelper::instance()->resolveDstgDependencies(job);
        for (cmStep* s : steps) {
            string id = s->id();
            gn_lock_write(global_steppath.lock, fn, "global_steppath");
            if (global_steppath.path.locate_value(global_steppath.path.list, &id))
                GN_EXCEPT("Step %s already in step queue, but its job object is not found.", id.c_str());
            s->initialize();
            global_steppath.do_enqueue(s, &id);
            gn_lock_release(global_steppath.lock, fn, "global_steppath");
            dprintfx(D_STEP, "Step %s added to global_steppath.\n", id.c_str());
            s->recordJobKey();
            processNewScaleAcrossStep(s);
            add_step_queue(s);
            work_flag = 1;
        }
        check_new_steps(&ids);
        if (held) release_from_jobpath(job);
        for (cmStep* s : steps) {
            bool listed = false;
            for (cmStep* r : recovery) listed = listed || r == s;
            if (listed)
                s->rel_ref(fn);
            else
                recovery.push_back(s);
        }
        free_ids();
    }
    // A JobNew's distributed copies are in "jobpath" now: their maps can go to their daemons.
    JobNewCommand::forwardNewJobMaps(jobs);

    for (cmStep* s : recovery) {
        switch (s->state_code) {
        case Step::COMPLETE_PENDING:
        case Step::REMOVE_PENDING:
        case Step::COMPLETED:
        case Step::CANCELED:
        case Step::NOTRUN:
        case Step::TERMINATED: break;
        default:
            s->writeLock(fn, __LINE__);
            s->recoveryStepWindowResources();
            s->unLock(fn, __LINE__);
            break;
        }
        s->rel_ref(fn);
    }
}
