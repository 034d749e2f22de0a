#ifndef GANTREL_TESTS_CMSTEPS_H
#define GANTREL_TESTS_CMSTEPS_H

// Small builders of central-manager jobs, steps and machines for the cm tests. Each built object
// starts with one reference held by the test (released with rel_ref); a step added to a job is
// held by the job's step list as well. A machine needs the process object (cm::thecm).

#include "cm/core/cm.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "job/GnMachineGroupInstance.h"
#include "job/Node.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "trans/MachineQueue.h"

inline cmJob* makeJob(const char* id, const char* owner = "ann") {
    cmJob* j = new cmJob;
    j->get_ref(nullptr);
    j->job_id = id;
    j->job_name = id;
    j->uname = owner;
    return j;
}

// A step with its step variables (flags word `svflags`), in state `state`, added to `job` when
// one is given.
inline cmStep* makeStep(const char* id, cmJob* job = nullptr, int state = Step::IDLE, uint32_t svflags = 0) {
    cmStep* s = new cmStep;
    s->get_ref(nullptr);
    s->id(id);
    s->state_code = state;
    StepVars* v = new StepVars;
    v->flags = svflags;
    s->stepVars(v);
    if (job) job->addStep(s);
    return s;
}

// A machine of that name.
inline cmMachine* makeMachine(const char* name) {
    cmMachine* m = new cmMachine;
    m->get_ref(nullptr);
    m->setName(name);
    return m;
}

// Gives up the test's reference on a machine that took execution-daemon reports: first it leaves
// the machine-group instance its reports put it in, and its queued orders to its execution
// daemon are dropped.
inline void releaseReportedMachine(cmMachine* m) {
    if (GnMachineGroupInstance* i = m->get_machine_group_instance()) {
        i->delete_machine(m);
        m->set_machine_group_instance(nullptr);
        i->rel_ref(nullptr);
    }
    m->startdQueue()->purgeAll();
    m->rel_ref(nullptr);
}

// Appends a node of `min` instances with one task of `per_node` instances per node.
inline Node* addNode(Step* s, int min = 1, int per_node = 1) {
    Node* n = new Node;
    n->min_instances = min;
    Task* t = new Task;
    t->instances_per_node = per_node;
    n->addTask(t);
    s->addNode(n);
    return n;
}

// Takes a received step in as the intake does: under "Update Queues" and "global_steppath",
// links it to its records (cmStep::initialize) and enters it into "global_steppath". Its job is
// in "jobpath" already. False when the step tree refused it.
inline bool initializeStep(cm& process, cmStep* s) {
    static const char* const fn = "initializeStep";
    gn_lock_write(process.update_queues_lock, fn, "Update Queues");
    gn_lock_write(process.global_steppath.lock, fn, "global_steppath");
    s->initialize();
    string key = s->id();
    bool entered = process.global_steppath.do_enqueue(s, &key) == 1;
    gn_lock_release(process.global_steppath.lock, fn, "global_steppath");
    gn_lock_release(process.update_queues_lock, fn, "Update Queues");
    return entered;
}

#endif
