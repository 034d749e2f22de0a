#ifndef GANTREL_CM_GROUPREC_H
#define GANTREL_CM_GROUPREC_H

// A group's record: the group's name (its key in cmShared::GroupList), the limits the group stanza
// sets, the counts of the group's steps in the queues, the counters of its running steps and
// tasks, its reservations, the at-max-queued mark, and one group-class record for every class in
// which the group has steps.
//
// The record is made by cmShared::do_get_group on first use and lives until the process ends. It has
// no lock for its limits, counts and marks: the queue code changes them under "Update Queues".
// The group-class tree's path owns a lock object, made and deleted with the record; the record
// never deletes its group-class records.

#include <cstdint>

#include "job/ResourceAmount.h"
#include "util/BTree.h"

class AuxClassRec;
class ClassRec;
class GnAccountStanza;

class GroupRec {
public:
    // Bits of flags.
    enum : uint32_t {
        AT_MAX_QUEUED = 0x1  // a step was held back at the group's queued or idle limit
    };

    // A record named by a copy of name (null: no name), with the limits of the group stanza of
    // the name, else of the "default" group stanza.
    explicit GroupRec(const char* name = nullptr);
    // Frees the name, the group-class tree and its path's lock; the group-class records stay.
    ~GroupRec();
    GroupRec(const GroupRec&) = delete;
    GroupRec& operator=(const GroupRec&) = delete;

    // Takes the eight limits of a group stanza, as UserRec::takeLimits does.
    void takeLimits(const GnAccountStanza& stanza);

    // The group's group-class record of the class, found by class name or made now: its step
    // trees ordered by step_prio_compare, its limits left at none.
    AuxClassRec* get_gclass(ClassRec* cls);

    // The group's queued and idle limits, as UserRec::test_maxqueued does for a user.
    int test_maxqueued(int with_dependent);
    // The group pass, as UserRec::check_maxqueued_user with the group's class-group records,
    // testing the group, then the step's user, then its class-user record.
    void check_maxqueued_group();
    // The detail lines of the queued, running and preempted counts against the limits.
    void logCounts() const;
    // Add n to steps_queued or dependent_steps_queued, with the count's line.
    void stepsQueuedBy(int n);
    void dependentStepsQueuedBy(int n);

    char* name;                           // owned
    ResourceAmount<int> steps_running;    // running steps; compared with max_steps_running
    ResourceAmount<int> cur_total_tasks;  // running tasks; compared with max_total_tasks
    int running_steps = 0;                // the group's steps on the running queues
    int max_steps_running = -1;           // negative: no limit
    int steps_queued = 0;                 // steps counted as queued
    int max_steps_queued = -1;            // negative: no limit
    int dependent_steps_queued = 0;       // of the queued steps, those with a dependency
    int max_steps_idle = -1;              // negative: no limit
    int total_steps = 0;                  // steps known to the central manager
    uint32_t flags = 0;                   // AT_MAX_QUEUED
    int max_total_tasks = -1;             // negative: no limit
    int max_reservations = 0;             // reservations the group may own
    int max_reservation_duration = -1;    // seconds
    int cur_total_reservations = 0;       // reservations the group owns
    int fair_shares = 0;                  // the configured fair-share allotment
    int sys_preempted_steps_queued = 0;   // the group's steps on the system-preempted queue
    int user_preempted_steps_queued = 0;  // the group's steps on the user-preempted queue
    int max_reservation_expiration = -1;  // seconds
    BTree group_classes;                  // group-class records by class name
    BTreePath<AuxClassRec, char> gclass_path;
};

// The order of cmShared::GroupList: the raw comparison of the record's name and the key text.
int group_name_compare(void* record, void* key);

#endif
