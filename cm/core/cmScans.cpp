// The process object's scans for the request handlers and timers: the steps of one job, the
// steps of one job-queue daemon, the steps of one user, the steps of every queue.

#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/model/UserRec.h"
#include "cm/protocol/CollectorCmd.h"
#include "cm/model/ScanSteps.h"
#include "cm/core/cm.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "log/dprintf.h"
#include "trans/Machine.h"

void cm::scan_steps(Vector<cmStep*>* list, string* job_id, ScanSteps* command) {
    static const char fn[] = "void cm::scan_steps(Vector<cmStep*>*, String*, UserCommand*)";
    if (!thecm || !list || !job_id || !command) return;
    cmJob* job = thecm->jobpath.find(job_id);
    if (!job) return;
    // The identifiers are taken from the job's list under its lock (a finished job gives its
    // steps up under it), and each step is found and checked after the lock is given back: a
    // check may take the step's lock, and a step's state change takes the job's lock while it
    // holds the step's.
    std::vector<string> ids;
    job->jobLock().pr();
    UiLink<JobStep>* cur = nullptr;
    for (JobStep* js = job->steps().getFirstJobStep(cur); js; js = job->steps().getNextJobStep(cur))
        if (Step* listed = dynamic_cast<Step*>(js)) ids.push_back(listed->id());
    job->jobLock().v();
    for (string& id : ids) {
        dprintfx(D_LOCK, "%s: Attempting to acquire read lock for global_steppath\n", fn);
        cmStep* s = thecm->global_steppath.find_r(&id);
        dprintfx(D_LOCK, "%s: Acquired, and released read lock for global_steppath\n", fn);
        if (!s) continue;
        if (command->check_step(s))
            list->insert(s);
        else
            s->rel_ref(fn);
    }
    job->rel_ref(fn);
}

void cm::scan_steps(Vector<cmStep*>* list, cmMachine* machine, ScanSteps* visitor) {
    if (!list || !machine || !visitor) return;
    // A path list of its own, so that scans of one machine's tree go on side by side.
    BTreeManager<cmStep, cmStep>::PathList own(0, 5);
    machine->schedd_steppath.scan(own, &ScanSteps::update_list, list, visitor);
}

void cm::scan_steps(Vector<cmStep*>* list, UserRec* user, ScanSteps* visitor) {
    if (!list || !user || !visitor) return;
    auto scanTree = [&](StepTree& steps) {
        SimpleVector<BT_Path::PList> own(0, 5);
        for (void* e = steps.path.locate_first(own); e; e = steps.path.locate_next(own))
            ScanSteps::update_step_list(static_cast<cmStep*>(e), list, visitor);
    };
    SimpleVector<BT_Path::PList> records(0, 5);
    for (auto* r = static_cast<AuxClassRec*>(user->uclass_path.locate_first(records)); r;
         r = static_cast<AuxClassRec*>(user->uclass_path.locate_next(records))) {
        scanTree(r->idle_steps);
        scanTree(r->not_queued_steps);
    }
}

void cm::scan_steps(Vector<cmStep*>* list, ScanSteps* visitor) {
    static const char fn[] = "void cm::scan_steps(Vector<cmStep*>*, ScanSteps*)";
    static const char where[] = "scan_steps - all";
    auto scanTree = [&](BTreePath<cmStep, cmStep>& steps) {
        SimpleVector<BT_Path::PList> own(0, 5);
        for (void* e = steps.locate_first(own); e; e = steps.locate_next(own))
            ScanSteps::update_step_list(static_cast<cmStep*>(e), list, visitor);
    };
    lockUpdateQueues(where);

    gn_lock_read(Machine::MachineSync, fn, "MachineSync");
    SimpleVector<BT_Path::PList> path(0, 5);
    for (Machine* found = static_cast<Machine*>(Machine::machineNamePath.locate_first(path)); found;
         found = static_cast<Machine*>(Machine::machineNamePath.locate_next(path))) {
        cmMachine* m = dynamic_cast<cmMachine*>(found);
        if (!m || !m->isCurrent()) continue;
        m->writeLockMachine(fn);
        scanTree(m->running_steppath);
        scanTree(m->pending_steppath);
        m->releaseMachine(fn);
    }
    gn_lock_release(Machine::MachineSync, fn, "MachineSync");

    classpath.scan(&ClassRec::scan, list, visitor);
    dprintfx(D_LOCK, " LOCK: classpath released for scan_steps - all\n");
    DeferredQueue.scan(&ScanSteps::update_context_list, list, visitor);
    dprintfx(D_LOCK, " LOCK: deferred released for scan_steps - all\n");
    scanTree(holdpath);
    scanTree(completedpath);
    releaseUpdateQueues(where);
}
