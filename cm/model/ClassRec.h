#ifndef GANTREL_CM_CLASSREC_H
#define GANTREL_CM_CLASSREC_H

// The central manager's accounting records of a job class:
//  - `ClassRec`, one per class name, in the process object's class tree "classpath";
//  - `StartClassRec` and `PreemptClassRec`, the parsed START_CLASS and PREEMPT_CLASS rules that
//    a class record owns;
//  - `AuxClassRec`, the record of one class for one user (class-user record) or for one group
//    (class-group record), with its queued and idle limits and its two step trees.
// The record of one class on one machine, `RunClassRec`, is in cm/model/RunClassRec.h.
//
// None of them is reference counted and none has a lock of its own for its counters: callers
// change and test them under the central manager's queue locks. Their step trees hold the
// steps without references; the queue code inserts and removes them.

#include <cstdint>
#include <functional>
#include <new>

#include "job/ResourceAmount.h"
#include "model/TypeCodes.h"
#include "util/BTree.h"
#include "util/BTreeManager.h"
#include "util/SimpleVector.h"
#include "util/UiList.h"
#include "util/string.h"

class ClassRec;
class GnConfig;
class UserRec;
class cmStep;

// The parsed START_CLASS rule of one class. Entry lists are aligned by position.
class StartClassRec {
public:
    StartClassRec() : limits(0, 5) {}
    // Deletes the owned class-name texts of both text lists, then empties every list.
    ~StartClassRec();
    StartClassRec(const StartClassRec&) = delete;
    StartClassRec& operator=(const StartClassRec&) = delete;

    UiList<string> class_names;       // owned; "allclasses" stands for all classes together
    UiList<ClassRec> classes;         // the record of each entry; null for "allclasses" and
                                      // for a class without a record when the rule was read
    SimpleVector<int> limits;         // the number of each entry
    UiList<string> excluded_classes;  // owned; left out of the "allclasses" total
};

// The parsed PREEMPT_CLASS rule of one class. Entry lists are aligned by position.
class PreemptClassRec {
public:
    PreemptClassRec() : methods(0, 5), types(0, 5), positions(0, 5) {}
    // Deletes the owned class-name texts, then empties every list.
    ~PreemptClassRec();
    PreemptClassRec(const PreemptClassRec&) = delete;
    PreemptClassRec& operator=(const PreemptClassRec&) = delete;

    UiList<string> class_names;  // owned; "allclasses" stands for all classes
    UiList<ClassRec> classes;    // null for "allclasses"
    SimpleVector<int> methods;   // first number of each entry
    SimpleVector<int> types;     // second number of each entry
    SimpleVector<int> positions; // index of each entry in the configured rule
};

// A step tree of a record: a plain B-tree (32, -1, 0, 0, 0, 0, 16, 16) with its own search path
// and the path's lock object. The tree holds its steps without references.
struct StepTree {
    explicit StepTree(BTree::compare_t compare) : tree(32, -1, 0, 0, 0, 0, 16, 16, compare), path(&tree) {}
    StepTree(const StepTree&) = delete;
    StepTree& operator=(const StepTree&) = delete;

    // Through the tree's own path list: whether the step is there; its insertion (false when it
    // is there already); its removal (false when it is not there).
    bool contains(cmStep* step) { return path.locate_value(path.list, step) != nullptr; }
    bool insert(cmStep* step) { return !contains(step) && path.insert_element(path.list, step); }
    bool remove(cmStep* step) { return contains(step) && path.delete_element(path.list) != nullptr; }

    BTree tree;
    BTreePath<cmStep, cmStep> path;
};

// Whether a record's limits let one more step be queued: the queued count below the maximum
// of queued steps and the idle count below the maximum of idle steps, a negative maximum
// being no limit.
inline bool queue_limits_allow(int queued, int max_queued, int idle, int max_idle) {
    return (max_queued < 0 || queued < max_queued) && (max_idle < 0 || idle < max_idle);
}

// A user's or a group's counts and limits as its queued and idle test reads them.
struct QueueCounts {
    int queued;          // steps_queued
    int dependent;       // dependent_steps_queued
    int running;         // the steps on the running queues
    int sys_preempted;   // sys_preempted_steps_queued
    int user_preempted;  // user_preempted_steps_queued
    int max_queued;      // negative: no limit
    int max_idle;        // negative: no limit
};

// The queued and idle test of a user (`user` set) or a group record named `name`: writes the
// test's trace line, then tests the queued count (less the dependent steps unless c is set)
// and the idle count (that less the running and preempted steps) against the limits. A
// failing test sets `mark` in `flags`. 1 when the record has room.
int record_queue_test(bool user, int c, const char* name, uint32_t& flags, uint32_t mark, const QueueCounts& n);
// The detail lines of a user's or a group's counts against its limits.
void log_record_counts(bool user, const char* name, const QueueCounts& n);

class ClassRec {
public:
    // Bits of `flags`.
    enum {
        CLASS_MASTER_NODE = 0x1,  // copy of the class stanza's master-node setting
        CLASS_RESCAN = 0x2        // some step of the class needs a new scheduling look
    };

    // The record of the named class: its own copy of the name, empty trees, counters at 0; its
    // limits and master-node mark from the class stanza of the name, else the "default" class
    // stanza; then its PREEMPT_CLASS and START_CLASS rules. Made by the class tree's
    // find-or-create with "classpath" held for writing; classes that the PREEMPT_CLASS rule
    // names and that have no record yet are made on the way (see readPreemptClass).
    explicit ClassRec(const char* name);
    // Destroys the class's rules, frees its name, then its trees and counters. The steps in the
    // trees are not released.
    ~ClassRec();
    ClassRec(const ClassRec&) = delete;
    ClassRec& operator=(const ClassRec&) = delete;

    // Scan callbacks over the class tree. `scan` needs a class and two non-null arguments (a
    // `SimpleVector<cmStep*>*` and a `ScanSteps*`) and hands every idle step, then every not-queued
    // step, in tree order, to `ScanSteps::update_step_list`. `set_scan_off` needs a class and
    // two null arguments and clears the rescan flag. Any other call stops the process.
    static void scan(ClassRec* cls, void* list, void* visitor);
    static void set_scan_off(ClassRec* cls, void* a, void* b);

    // Replace the class's rule from the local cluster record: the old rule goes even when the
    // class has none now, and a rule that keeps no entry leaves the class without one. START_CLASS
    // entries link the records that the class tree holds now ("allclasses", in any case, and a
    // class without a record link none). PREEMPT_CLASS entries for "data_stage" (exact case)
    // are dropped; every other entry but "allclasses" (exact case) links its class's record,
    // made when it has none: a class whose record is still being made (a rule that names its
    // own class, or two rules that name each other) is linked to that record, so that every class
    // has exactly one. Both leave the class tree's shared search path at this class's name, where
    // the find-or-create that makes this record and the reconfiguration scan expect it.
    void readStartClass();
    void readPreemptClass();

    // Reconfiguration callback over the class tree (its scan holds "classpath" for writing): the
    // record takes the limits of its stanza again and reads both rules again; when the stanza's
    // master-node setting changed, every idle step of the class is stamped for rescan. A null
    // record or a non-null a or b stops the process.
    static void reconfig(ClassRec* cls, void* a, void* b);

    // Sets the rescan flag, then stamps every idle step of the class, under its write lock,
    // with the microseconds since the central manager started, so that machines that looked at
    // it before look at it again.
    void rescan_class();

    const char* className() const { return name; }
    int isDataStage() const { return data_stage; }

    char* name;       // own copy (strdupx, freed with free); key of the class tree
    uint32_t flags;
    int data_stage;   // 1 for the class named "data_stage" (case ignored)
    ResourceAmount<int> steps_running;     // amount used
    ResourceAmount<int> avail_machines;    // amount available: machines with a free initiator
    ResourceAmount<int> avail_initiators;  // amount available: free initiators in the cluster
    ResourceAmount<int> cur_total_tasks;   // amount used
    int preempt_dependency_seq;  // backfill pass working value
    int max_steps_running;       // maxjobs; negative: no limit
    int max_top_dogs;
    int top_dogs;
    int max_total_tasks;         // negative: no limit
    PreemptClassRec* preempt_class;  // owned, may be null
    StartClassRec* start_class;      // owned, may be null
    StepTree idle_steps;         // the "class queue", by step_prio_compare
    StepTree not_queued_steps;   // the "class not queued queue", by step_prio_compare
    int domain;                  // scheduling domain number, given by the scheduler's set-up
};

// A class-user record (owner: the user) or a class-group record (no owner).
class AuxClassRec {
public:
    // An empty record of the class: mark 0, the four limits -1 (none), counts 0, both step
    // trees empty and ordered by `order`.
    AuxClassRec(ClassRec* cls, int (*order)(void*, void*));
    AuxClassRec(const AuxClassRec&) = delete;
    AuxClassRec& operator=(const AuxClassRec&) = delete;

    // Makes the record the class-user record of `user`: links it and reads its four limits from
    // the user's sub-stanza of the class stanza (the class's own stanza, else the "default"
    // class; the user's sub-stanza, else the class's "default" one).
    void initialize(UserRec* user);
    // Reads the four limits again from the owner's sub-stanza, as initialize does; `no_class`
    // and `no_substanza` are the messages of the process's stop when not even a "default"
    // stanza is found.
    void readLimits(const char* no_class, const char* no_substanza);

    int stepsIdle() const { return steps_idle; }
    int stepsQueued() const { return steps_queued; }
    int dependentStepsQueued() const { return dependent_steps_queued; }

    // Add or subtract one and log the new value. The counts have no floor or ceiling.
    void incrementStepsIdle();
    void decrementStepsIdle();
    void incrementStepsQueued();
    void decrementStepsQueued();
    void incrementDependentStepsQueued();
    void decrementDependentStepsQueued();

    // 1 when one more step may be queued. The queued count includes the dependent steps when
    // with_dependent is non-zero. A limit that stops admission sets the limit-hit mark, which
    // this never clears.
    int test_maxqueued(int with_dependent);
    // The class-user pass: takes in the record's held-back steps (those with a not-queued
    // reason bit) one at a time in queue order, as far as the record's, the user's and the
    // group's limits allow; clears the limit-hit mark at the end when the limits leave room
    // with the dependent steps counted. Runs under "Update Queues".
    void check_maxqueued();
    // Takes in a held-back step that a pass chose: cm::addmax_step admits it when its
    // dependency can be evaluated now; otherwise it loses its reason bits and is counted as
    // queued and dependent in its user, group and class-user records while it stays in the not
    // queued queues, its limit release time (queued_time) now. `traced` logs the user's and
    // the group's count lines.
    static void takeIn(cmStep* step, bool traced);

    const char* className() const;
    // The owner's name for the log lines; "NULL" for a record without an owner.
    const char* ownerName() const;

    char limit_hit;  // 1 once a limit stopped admission
    int max_steps_queued;
    int max_steps_idle;
    int max_steps_running;
    int max_total_tasks;
    ResourceAmount<int> steps_running;    // amount used
    ResourceAmount<int> cur_total_tasks;  // amount used
    int steps_idle;
    int steps_queued;
    int dependent_steps_queued;
    ClassRec* class_rec;
    UserRec* owner;              // null for a class-group record
    StepTree idle_steps;         // "user class queue" / "group class queue"
    StepTree not_queued_steps;   // "class not queued queue"
};

// The name of a user record for log lines; "NULL" for none.
const char* user_rec_name(const UserRec* u);

// The step's membership of the queues of its class-user and class-group records: the queued
// queues hold its admission slot, the not queued queues hold it while it is not admitted.
// Leaving takes it out of both trees of the kind, stopping the process when either does not
// hold it ("Step %s not in user class queue." and the like); entering the not queued queues
// stops it when either holds it already.
void leave_queued_queues(cmStep* step);
void leave_not_queued_queues(cmStep* step);
void enter_not_queued_queues(cmStep* step);
// The step out of the queued queues when it holds the queued mark, otherwise out of the not
// queued queues with its not-queued reasons cleared: the admission judges it afresh.
void leave_class_queues(cmStep* step);
// Marks for rescan every Idle step other than `skip` in the queued queues of a user's
// class-user records or a group's class-group records, as cm::set_rescan_on does.
void rescan_queued(BTreePath<AuxClassRec, char>& records, cmStep* skip);

// The candidate of one round of the user or the group pass over the owner's class-user or
// class-group records: of each record, in class-name order, the first step of its not queued
// queue that carries a not-queued reason bit and that `qualifies(step, c)` lets through (c: 1
// for a step with a dependency); of these, the first by step_prio_compare, the earlier record's
// on a tie. Null when no record has one.
cmStep* best_held_back_step(BTreePath<AuxClassRec, char>& records, const std::function<bool(cmStep*, int)>& qualifies);

// The user or the group pass (Rec: UserRec or GroupRec) over the owner's class-user or
// class-group records, with `qualifies` as for best_held_back_step: nothing while the record is
// at its limit; otherwise, after the record's count lines, the candidate of each round is taken
// in (AuxClassRec::takeIn, traced) as long as the record has room; when no candidate is left,
// the record's mark is cleared if its limits leave room with the dependent steps counted.
template <class Rec>
void held_back_pass(Rec& rec, BTreePath<AuxClassRec, char>& records,
                    const std::function<bool(cmStep*, int)>& qualifies) {
    if (!rec.test_maxqueued(0)) return;
    rec.logCounts();
    for (;;) {
        if (!rec.test_maxqueued(0)) return;
        cmStep* chosen = best_held_back_step(records, qualifies);
        if (!chosen) break;
        AuxClassRec::takeIn(chosen, true);
    }
    if (rec.test_maxqueued(1)) rec.flags &= ~Rec::AT_MAX_QUEUED;
}

// Adds n to a user's or a group's count of queued or of dependent queued steps and writes the
// count's line, as "user ann steps_queued incremented to 3." (kind "user" or "group", what
// "steps_queued" or "dependent_steps_queued").
void queued_count_by(int& count, int n, const char* kind, const char* name, const char* what);

// The configuration stanza of a record, with a reference for the caller (rel_ref): the stanza
// of the name and type, else the type's "default" stanza. The reader gives every class, group
// and user type a "default" stanza (built in when the file has none), so with a configuration
// in force one is always found; before any configuration has been read, a built-in stanza of
// the type serves, with the values the reader gives a "default" stanza the file does not set.
// A configuration in force without either logs `missing` and aborts the process.
GnConfig* record_stanza(const char* name, GN_Type type, const char* missing);
// The same for a sub-stanza of a stanza: the one of the name, else the stanza's "default" one.
GnConfig* record_substanza(GnConfig* stanza, const char* name, GN_Type type, const char* missing);

// Tree orders: a stored record against a class-name text (strcmpx).
int class_name_compare(void* record, void* key);
int auxclass_name_compare(void* record, void* key);

// Class records are not reference counted; "classpath" makes a missing one.
template <>
struct BTreeElementRefs<ClassRec> : BTreeUncounted<ClassRec> {};

template <>
struct BTreeGetRule<ClassRec, char> {
    static constexpr BTreeGetKind kind = BTREE_GET_MAKE;
    static constexpr const char* type_name = "ClassRec";
    static const char* key_text(char* key) { return key; }
    static ClassRec* make(char* key) { return new (std::nothrow) ClassRec(key); }
};

template <>
struct BTreeScanLine<ClassRec, char> {
    static void print(ClassRec* cls);
};

#endif
