// The process object's scans for the request handlers: the steps of one job, and the call made
// once for the whole cluster.

#include "cm/UserCmd.h"
#include "cm/cm.h"
#include "cm/cmJob.h"
#include "cm/cmStep.h"
#include "log/dprintf.h"

// Accepted steps enter the list with the reference from the tree lookup still held, so the caller
// has to release each one. A missing argument or unknown job leaves the list as it was.
void cm::scan_steps(Vector<cmStep*>* list, string* job_id, UserCommand* command) {
    static const char fn[] = "void cm::scan_steps(Vector<cmStep*>*, String*, UserCommand*)";
    if (!thecm || !list || !job_id || !command) return;
    cmJob* job = thecm->jobpath.find(job_id);
    if (!job) return;
    UiLink<JobStep>* cur = nullptr;
    for (JobStep* js = job->steps().getFirstJobStep(cur); js; js = job->steps().getNextJobStep(cur)) {
        Step* listed = dynamic_cast<Step*>(js);
        if (!listed) continue;
        string id = listed->id();
        dprintfx(D_LOCK, "%s: Attempting to acquire read lock for global_steppath\n", fn);
        cmStep* s = thecm->global_steppath.find_r(&id);
        dprintfx(D_LOCK, "%s: Acquired, and released read lock for global_steppath\n", fn);
        if (!s) continue;
        if (command->check_step(s))
            list->insert(s);
        else
            s->rel_ref(fn);
    }
    // Released only after the walk, which reads the job's own step list.
    job->rel_ref(fn);
}

// The callback runs once with a null machine, so it must accept one; its result is the answer.
int cm::send_cluster_status(int (*fn)(cmMachine*, void*), void* data) { return fn(nullptr, data); }
