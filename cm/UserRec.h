#ifndef GANTREL_CM_USERREC_H
#define GANTREL_CM_USERREC_H

// A user's record: the counts of the user's steps and the configured fair shares. Its limits,
// class-user records and admission pass are filled by the user-record work.

#include "job/ResourceAmount.h"

class UserRec {
public:
    UserRec() : steps_running(AMOUNT_USED), cur_total_tasks(AMOUNT_USED) {}

    ResourceAmount<int> steps_running;    // the user's running steps
    ResourceAmount<int> cur_total_tasks;  // the user's running tasks
    int steps_queued = 0;                 // steps counted as queued
    int total_steps = 0;                  // steps known to the central manager
    int fair_shares = 0;                  // the configured fair-share allotment
};

#endif
