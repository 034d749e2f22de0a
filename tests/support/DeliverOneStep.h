#ifndef GANTREL_TESTS_DELIVERONESTEP_H
#define GANTREL_TESTS_DELIVERONESTEP_H

// A job of one step ("step0", one node of one task, a script that exits 0) delivered to the
// job-queue daemon of `host` (null: this machine's) as gnsubmit delivers it; the step's id
// "<named>.<number>.0", with `named` the daemon's machine name as the test knows it.

#include <gtest/gtest.h>

#include <string>

#include "api/DeliverJob.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/Task.h"
#include "log/GnError.h"

inline std::string deliverOneStep(const char* host, const std::string& named) {
    Job* job = Job::allocate();
    job->get_ref(nullptr);
    job->command_file = "#!/bin/sh\nexit 0\n";
    Step* s = Step::allocate();
    s->step_name = "step0";
    auto* node = new Node;
    node->addTask(new Task);
    s->addNode(node);
    job->addStep(s);
    GnError* error = nullptr;
    const int rc = gn_deliver_job(job, host, &error);
    delete error;
    const int number = rc == 0 ? job->number : 0;
    job->rel_ref(nullptr);
    EXPECT_GT(number, 0);
    return named + "." + std::to_string(number) + ".0";
}

#endif
