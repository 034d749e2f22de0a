#ifndef GANTREL_CM_GROUPREC_H
#define GANTREL_CM_GROUPREC_H

// A group's record: the group's name (its key in cm::GroupList), the counts of the group's
// steps and the configured fair shares. Its limits and group-class records are filled by the
// group-record work.

#include "job/ResourceAmount.h"

class GroupRec {
public:
    // A record named by a copy of name (null: no name).
    explicit GroupRec(const char* name = nullptr);
    ~GroupRec();
    GroupRec(const GroupRec&) = delete;
    GroupRec& operator=(const GroupRec&) = delete;

    char* name;  // owned
    ResourceAmount<int> steps_running;
    ResourceAmount<int> cur_total_tasks;
    int steps_queued = 0;
    int total_steps = 0;
    int fair_shares = 0;
};

// The order of cm::GroupList: the raw comparison of the record's name and the key text.
int group_name_compare(void* record, void* key);

#endif
