#ifndef GANTREL_CM_USERREC_H
#define GANTREL_CM_USERREC_H

// A user's record: the user's name (its key in cm::UserList), the favoured-user mark, the counts
// of the user's steps and the configured fair shares. Its limits, class-user records and
// admission pass are filled by the user-record work.

#include <cstdint>

#include "job/ResourceAmount.h"

class UserRec {
public:
    // Bits of flags.
    enum : uint32_t {
        FAVORED_USER = 0x1  // the user's steps sort before all others
    };

    // A record named by a copy of name (null: no name).
    explicit UserRec(const char* name = nullptr);
    ~UserRec();
    UserRec(const UserRec&) = delete;
    UserRec& operator=(const UserRec&) = delete;

    char* name;                           // owned
    ResourceAmount<int> steps_running;    // the user's running steps
    ResourceAmount<int> cur_total_tasks;  // the user's running tasks
    int steps_queued = 0;                 // steps counted as queued
    int total_steps = 0;                  // steps known to the central manager
    uint32_t flags = 0;                   // FAVORED_USER
    int fair_shares = 0;                  // the configured fair-share allotment
};

// The order of cm::UserList: the raw comparison of the record's name and the key text.
int user_name_compare(void* record, void* key);

#endif
