#ifndef GANTREL_CM_GROUPREC_H
#define GANTREL_CM_GROUPREC_H

// A group's record: the counts of the group's steps and the configured fair shares. Its limits
// and group-class records are filled by the group-record work.

#include "job/ResourceAmount.h"

class GroupRec {
public:
    GroupRec() : steps_running(AMOUNT_USED), cur_total_tasks(AMOUNT_USED) {}

    ResourceAmount<int> steps_running;
    ResourceAmount<int> cur_total_tasks;
    int steps_queued = 0;
    int total_steps = 0;
    int fair_shares = 0;
};

#endif
