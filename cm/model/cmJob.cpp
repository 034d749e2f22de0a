/*
 * Keeps the two counts that drive a job's life in the central manager. job_new raises both counts
 * for a step; job_completed lowers the active one and parks the job in the inactive queue at zero;
 * job_terminated lowers the other and takes the job out of the shared queues at zero. Only after
 * that does releaseSteps break the references between the job and its steps. The co-schedule walk
 * skips finished steps, and prepareMap encodes the job for sending under a read lock.
 */
#include "cm/model/cmJob.h"

#include <signal.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <vector>

#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "job/Node.h"
#include "job/Step.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "stream/GnStream.h"
#include "trans/TransactionName.h"

namespace {

// The cast is unchecked, so each step handed in has to be a Step. A null must be ruled out first,
// as both walks below do.
bool finished(JobStep* s) {
    int state = static_cast<Step*>(s)->state_code;
    return state == Step::COMPLETED || state == Step::REMOVED || state == Step::CANCELED || state == Step::NOTRUN;
}

}  // namespace

cmJob::cmJob() {}

cmJob::~cmJob() {}

// The cursor belongs to the base class's walk and moves past skipped steps too, so the next call
// goes on from the step returned here.
JobStep* cmJob::getFirstCoscheduleStep(UiLink<JobStep>*& cursor) {
    JobStep* s = Job::getFirstCoscheduleStep(cursor);
    while (s && finished(s)) s = Job::getNextCoscheduleStep(cursor);
    return s;
}

JobStep* cmJob::getNextCoscheduleStep(UiLink<JobStep>*& cursor) {
    JobStep* s;
    do {
        s = Job::getNextCoscheduleStep(cursor);
    } while (s && finished(s));
    return s;
}

void cmJob::job_new() {
    cmShared::thecm->inactiveQueue().dequeue(this);
    dprintfx(D_LOCK, " LOCK: Requested lock for cmJob for job %s in cmJob::job_new\n", name().c_str());
    jobLock().p();
    dprintfx(D_LOCK, " LOCK: Acquired lock for cmJob for job %s in cmJob::job_new\n", name().c_str());
    // With two steps the counts run 2/2; one job_completed makes them 2/1 and one job_terminated
    // 1/1, because each of those methods lowers a count of its own.
    step_count++;
    active_steps++;
    int min_instances = 0;
    int tasks = 0;
    UiLink<JobStep>* cursor = nullptr;
    // The node figures serve the log line below; a job without steps, or a first step without
    // nodes, is logged with zeros.
    if (Step* first = static_cast<Step*>(steps().getFirstJobStep(cursor))) {
        UiLink<Node>* nc = nullptr;
        if (Node* n = first->nodes().next(nc)) {
            min_instances = n->minInstances();
            tasks = n->initiatorCount(0);
        }
    }
    dprintfx(D_FULLDEBUG, "Job %s has %d active steps, min_instance %d, tasks # is %d\n", name().c_str(), active_steps,
             min_instances, tasks);
    jobLock().v();
    dprintfx(D_LOCK, " LOCK: Released lock for cmJob for job %s in cmJob::job_new\n\n", name().c_str());
}

int cmJob::job_completed() {
    dprintfx(D_LOCK, " LOCK: Requested lock for cmJob for job %s in cmJob::job_completed\n", name().c_str());
    jobLock().p();
    dprintfx(D_LOCK, " LOCK: Acquired lock for cmJob for job %s in cmJob::job_completed\n", name().c_str());
    active_steps--;
    dprintfx(D_FULLDEBUG, "Job %s has %d active steps\n", name().c_str(), active_steps);
    // Tested before the zero case: a completion without a matching job_new would take the count
    // from 0 to -1.
    if (active_steps < 0) GN_EXCEPT("Invalid active job count of %d for Job %s.", active_steps, name().c_str());
    if (active_steps == 0) {
        if (!cmShared::thecm->inactiveQueue().enqueue(this))
            GN_EXCEPT("Job %s already in inactive queue.", name().c_str());
        dprintfx(D_FULLDEBUG, "Job %s enqueued inactive\n", name().c_str());
    }
    // Copied while the lock is held, so the caller gets the count this call produced even if
    // another thread changes it straight after the release.
    int n = active_steps;
    jobLock().v();
    dprintfx(D_LOCK, " LOCK: Released lock for cmJob for job %s in cmJob::job_completed\n\n", name().c_str());
    return n;
}

void cmJob::job_terminated() {
    dprintfx(D_LOCK, " LOCK: Requested lock for cmJob for job %s in cmJob::job_terminated\n", name().c_str());
    jobLock().p();
    dprintfx(D_LOCK, " LOCK: Acquired lock for cmJob for job %s in cmJob::job_terminated\n", name().c_str());
    // Only the call that brings the count to zero touches the queues; with two steps left the
    // first call just makes it 1.
    if (--step_count == 0) {
        cmShared::thecm->inactiveQueue().dequeue(this);
        // "jobpath" is keyed by the job's identifier. The caller holds a reference, so the job
        // outlives the tree's.
        string key = id();
        if (!cmShared::thecm->jobpath.dequeue(&key)) {
            dprintfx(D_ALWAYS, "Job %s, at location %x, not in jobpath queue.", name().c_str(),
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
            kill(getpid(), SIGBUS);
        }
        dprintfx(D_FULLDEBUG, "Job %s terminated\n", name().c_str());
    }
    jobLock().v();
    dprintfx(D_LOCK, " LOCK: Released lock for cmJob for job %s in cmJob::job_terminated\n\n", name().c_str());
}

int cmJob::releaseSteps() {
    static const char* const fn = "int cmJob::releaseSteps()";
    // Each step holds a reference on its job (cm_job) and the job's list one on each step: a
    // job out of every tree and its steps would keep each other alive. The list gives its
    // steps up (a step's job() answers null from then on); a step's reference on the job ends
    // with the step. The steps are freed only once the job's lock is given back.
    std::vector<Step*> held;
    jobLock().p();
    if (step_count == 0) {
        UiLink<JobStep>* cursor = nullptr;
        for (JobStep* s = steps().getFirstJobStep(cursor); s; s = steps().getNextJobStep(cursor)) {
            // The reference is taken before removeStep drops the list's own, so the step is still
            // alive when the loop after the unlock lets it go.
            s->get_ref(fn);
            held.push_back(static_cast<Step*>(s));
        }
        // Removal waits for a second loop because it changes the list that the cursor above is
        // walking.
        for (Step* s : held) removeStep(s);
    }
    jobLock().v();
    for (Step* s : held) s->rel_ref(fn);
    return static_cast<int>(held.size());
}

datum* cmJob::prepareMap(RouteFlag_t flag) {
    static const char* const fn = "datum* cmJob::prepareMap(RouteFlag_t)";
    const char* command = transaction_name(static_cast<AllCommands>(flag & 0xffffff));
    std::unique_ptr<datum> d(new (std::nothrow) datum);
    if (!d) {
        dprintfx(D_ALWAYS, "%s: SA: Unable to allocate a buffer to route %s data to for job %s.\n", fn, command,
                 name().c_str());
        return nullptr;
    }
    GnStream s(d.get(), false);
    s.setRouteFlag(flag);
    s.setRemoteVersion(203);
    dprintfx(D_LOCK, "%s: Attempting to lock Job %s for read, value = %d\n", fn, name().c_str(), jobLock().value());
    // A read lock is enough, since encoding only reads the job, and it keeps the writers of the
    // counts out until the whole job is in the stream.
    jobLock().pr();
    dprintfx(D_LOCK, "%s: Got Job read lock, value = %d\n", fn, jobLock().value());
    int rc = route(s);
    if (!rc) {
        dprintfx(D_ALWAYS, "%s: SA: Routing of %s data to buffer failed for job %s.\n", fn, command, name().c_str());
        s.xdrs->x_op = XDR_FREE;
    }
    dprintfx(D_LOCK, "%s: Releasing lock on Job %s , value = %d\n", fn, name().c_str(), jobLock().value());
    jobLock().v();
    // What was encoded becomes the buffer's one record; a failed encoding leaves no buffer.
    if (!rc || !s.endofrecord(TRUE)) return nullptr;
    s.takeOutput(d.get());
    // Ownership passes to the caller here; on the earlier returns the unique_ptr deletes the
    // buffer.
    return d.release();
}

std::vector<cmStep*> steps_in_order(Job* job) {
    std::vector<cmStep*> out;
    if (!job) return out;
    UiLink<JobStep>* c = nullptr;
    // Steps of another type fail the cast and are left out, so the result can be shorter than the
    // job's list.
    for (JobStep* e = job->steps().getFirstJobStep(c); e; e = job->steps().getNextJobStep(c))
        if (cmStep* s = dynamic_cast<cmStep*>(e)) out.push_back(s);
    return out;
}
