#ifndef GANTREL_TESTS_TESTSCHEDULER_H
#define GANTREL_TESTS_TESTSCHEDULER_H

// A scheduler of the given kind whose dispatch cycle does nothing, for tests that need the
// process object's scheduler (or a base to record calls on) without a scheduling pass.

#include "cm/sched/Scheduler.h"

class TestScheduler : public Scheduler {
public:
    explicit TestScheduler(int k = HOLD_AND_DEFER) : Scheduler(k) {}
    void do_dispatching() override {}
};

#endif
