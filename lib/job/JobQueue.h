#ifndef GANTREL_JOB_JOBQUEUE_H
#define GANTREL_JOB_JOBQUEUE_H

// Where a job-queue daemon keeps its steps between runs. The store behind it (a spool file,
// a test's memory) is the implementer's; steps reach it through Step::addToQueue and
// Step::getFromQueue.

class Step;

class JobQueue {
public:
    virtual ~JobQueue() {}
    // Saves the step; non-zero on success.
    virtual int store(Step& s) = 0;
    // Fills the step (found by its identifier) from the queue; non-zero on success.
    virtual int fetch(Step& s) = 0;
};

#endif
