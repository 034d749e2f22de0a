#ifndef GANTREL_TESTS_WIREJOB_H
#define GANTREL_TESTS_WIREJOB_H

// A job as a job-queue daemon sends it to the central manager in JobNew: one step of class
// `klass` with one node of one task, owned by `owner`, whose job-queue host is `host`. The
// caller holds the one reference.

#include <string>

#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"

inline Job* makeWireJob(const std::string& id, const std::string& host, const char* owner = "ann",
                        const char* klass = "batch") {
    Job* j = Job::allocate();
    j->get_ref(nullptr);
    j->job_id = id.c_str();
    j->job_name = id.c_str();
    j->uname = owner;
    j->scheddHost = host.c_str();
    Step* s = Step::allocate();
    s->id(string((id + ".0").c_str()));
    s->step_name = "0";
    auto* v = new StepVars;
    v->class_name = klass;
    s->stepVars(v);
    auto* n = new Node;
    n->addTask(new Task);
    s->addNode(n);
    j->addStep(s);
    return j;
}

#endif
