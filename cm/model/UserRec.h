#ifndef GANTREL_CM_USERREC_H
#define GANTREL_CM_USERREC_H

// A user's record: the user's name (its key in cmShared::UserList), the limits the user stanza sets,
// the counts of the user's steps in the queues, the counters of its running steps and tasks, its
// reservations, the favoured-user and at-max-queued marks, and one class-user record for every
// class in which the user has steps.
//
// The record is made by cmShared::do_get_user on first use and lives until the process ends. It has
// no lock for its limits, counts and marks: the queue code changes them under "Update Queues".
// The class-user tree's path owns a lock object, made and deleted with the record; the record
// never deletes its class-user records.

#include <cstdint>

#include "job/ResourceAmount.h"
#include "util/BTree.h"

class AuxClassRec;
class ClassRec;
class GnAccountStanza;

class UserRec {
public:
    // Bits of flags.
    enum : uint32_t {
        FAVORED_USER = 0x1,  // the user's steps sort before all others
        AT_MAX_QUEUED = 0x2  // a step was held back at the user's queued or idle limit
    };

    // A record named by a copy of name (null: no name), with the eight limits of the user stanza
    // of the name, else of the "default" user stanza.
    explicit UserRec(const char* name = nullptr);
    // Frees the name, the class-user tree and its path's lock; the class-user records stay.
    ~UserRec();
    UserRec(const UserRec&) = delete;
    UserRec& operator=(const UserRec&) = delete;

    // Takes the eight limits of a user stanza: the step and task limits, the reservation limits
    // and the fair shares.
    void takeLimits(const GnAccountStanza& stanza);

    // The user's class-user record of the class, found by class name or made now: its step
    // trees ordered by step_uprio_compare, its limits read by AuxClassRec::initialize.
    AuxClassRec* get_uclass(ClassRec* cls);

    // The user's queued and idle limits, traced: 1 when one more step may be queued, counting
    // the dependent queued steps when with_dependent is non-zero; else 0 with AT_MAX_QUEUED set.
    // The idle count is the queued count less the running and the preempted queued steps.
    int test_maxqueued(int with_dependent);
    // The user pass: while the user is below its limits, takes in the best held-back step of
    // its class-user records that the user, the step's group and its class-user record let
    // through; at the end AT_MAX_QUEUED says whether the limits, dependent steps counted, are
    // reached. Runs under "Update Queues"; called while AT_MAX_QUEUED is set.
    void check_maxqueued_user();
    // The detail lines of the queued, running and preempted counts against the limits.
    void logCounts() const;
    // Add n to steps_queued or dependent_steps_queued, with the count's line.
    void stepsQueuedBy(int n);
    void dependentStepsQueuedBy(int n);

    char* name;                           // owned
    ResourceAmount<int> steps_running;    // the user's running steps; compared with maxjobs
    ResourceAmount<int> cur_total_tasks;  // the user's running tasks; compared with max_total_tasks
    int running_count = 0;                // the user's steps on the running queues
    int maxjobs = -1;                     // running steps; negative: no limit
    int steps_queued = 0;                 // steps counted as queued
    int dependent_steps_queued = 0;       // of those, the steps with a dependency
    int maxqueued = -1;                   // queued steps; negative: no limit
    int maxidle = -1;                     // idle steps; negative: no limit
    int total_steps = 0;                  // steps known to the central manager
    uint32_t flags = 0;                   // FAVORED_USER, AT_MAX_QUEUED
    int max_total_tasks = -1;             // running tasks; negative: no limit
    int max_reservations = 0;             // reservations the user may own
    int max_reservation_duration = -1;    // seconds
    int cur_total_reservations = 0;       // reservations the user owns
    int fair_shares = 0;                  // the configured fair-share allotment
    int max_reservation_expiration = -1;  // seconds
    int sys_preempted_steps_queued = 0;   // the user's steps on the system-preempted queue
    int user_preempted_steps_queued = 0;  // the user's steps on the user-preempted queue
    BTree uclasses;                       // class-user records by class name
    BTreePath<AuxClassRec, char> uclass_path;
};

// The order of cmShared::UserList: the raw comparison of the record's name and the key text.
int user_name_compare(void* record, void* key);

#endif
