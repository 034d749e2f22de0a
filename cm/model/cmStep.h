#ifndef GANTREL_CM_CMSTEP_H
#define GANTREL_CM_CMSTEP_H

// cmStep: the central manager's job step. It adds to the library's step everything the central
// manager keeps about a step between its arrival and its end: the links to its job, to the
// machine of its job-queue daemon and to the user, group, class and class-user records it is
// counted against; the machines it runs on; the keys and dates of the priority orders; the
// scheduler's per-pass machine test results (the vector map); its wall-clock end times; its
// preemption state; the outbound transactions queued about it; its top dog, data-staging
// window, torus partition and scale-across record.
//
// Fields are changed under the step's lock or under "Update Queues", except activeTransactions
// (under its own lock) and the scale-across state (under _scale_across_lock).

#include <atomic>
#include <climits>
#include <cstdint>
#include <vector>

#include "job/GnNetworkUsage.h"
#include "job/Node.h"
#include "job/RefList.h"
#include "job/Step.h"
#include "thread/Semaphore.h"
#include "util/BTreeManager.h"
#include "util/BitVector.h"
#include "util/SimpleVector.h"
#include "util/UiList.h"
#include "util/Vector.h"
#include "util/string.h"

class Accumulator;
class GnMCluster;
class cmJob;
class cmMachine;
class cmMhBP;
class cmReservation;
class UserRec;
class GroupRec;
class ClassRec;
class AuxClassRec;
class RejectedStepMach;
class RunClassRec;
class OutboundTransAction;
class TopDog;
class cmMhPartition;
class SchedWindow;
class ScaleAcrossStepData;
class CountedRecord;

// A step's value per machine number, kept in a table by number: a number never written (or
// erased, or cleared) reads 0 through operator[], which writes it. The backfill pass keeps one
// for every step it decides, with an entry for every machine, so the table takes one byte an
// entry while every value written fits in one (reason codes and small task counts); the first
// that does not makes it four bytes an entry, with a mark of its own for what is written.
class MachineReasons {
public:
    // One machine's entry: reads as its value, an assignment writes it.
    class Entry {
    public:
        Entry(MachineReasons& table, size_t i) : table_(&table), i_(i) {}
        operator int() const { return table_->value(i_); }
        Entry& operator=(int v) {
            table_->store(i_, v);
            return *this;
        }
        Entry& operator=(const Entry& e) { return *this = static_cast<int>(e); }

    private:
        MachineReasons* table_;
        size_t i_;
    };

    Entry operator[](int machine) {
        const size_t i = static_cast<size_t>(machine);
        if (i >= size()) grow(i + 1);
        if (!written(i)) store(i, 0);
        return Entry(*this, i);
    }
    // The value written for the machine, `absent` when none.
    int find(int machine, int absent) const {
        const size_t i = static_cast<size_t>(machine);
        return i < size() && written(i) ? value(i) : absent;
    }
    void erase(int machine) {
        const size_t i = static_cast<size_t>(machine);
        if (i >= size()) return;
        if (wide_form_) {
            wide_[i] = 0;
            wide_written_[i] = 0;
        } else {
            small_[i] = kUnwritten;
        }
    }
    void clear() {
        small_.clear();
        wide_.clear();
        wide_written_.clear();
        wide_form_ = false;
    }
    // Entries for the machines below n, none written: writing them then needs no growth.
    void cover(int n) {
        const size_t want = static_cast<size_t>(n);
        if (size() < want) grow(want);
    }

private:
    static constexpr int8_t kUnwritten = INT8_MIN;
    static bool fitsSmall(int v) { return v > INT8_MIN && v <= INT8_MAX; }

    size_t size() const { return wide_form_ ? wide_.size() : small_.size(); }
    bool written(size_t i) const { return wide_form_ ? wide_written_[i] != 0 : small_[i] != kUnwritten; }
    // An entry erased or cleared since it was taken reads 0, as one never written does.
    int value(size_t i) const {
        if (i >= size()) return 0;
        if (wide_form_) return wide_[i];
        return small_[i] == kUnwritten ? 0 : small_[i];
    }
    void grow(size_t n) {
        if (wide_form_) {
            wide_.resize(n, 0);
            wide_written_.resize(n, 0);
        } else {
            small_.resize(n, kUnwritten);
        }
    }
    void store(size_t i, int v) {
        if (i >= size()) grow(i + 1);
        if (!wide_form_ && !fitsSmall(v)) widen();
        if (wide_form_) {
            wide_[i] = v;
            wide_written_[i] = 1;
        } else {
            small_[i] = static_cast<int8_t>(v);
        }
    }
    void widen() {
        wide_.assign(small_.size(), 0);
        wide_written_.assign(small_.size(), 0);
        for (size_t i = 0; i < small_.size(); ++i) {
            if (small_[i] == kUnwritten) continue;
            wide_[i] = small_[i];
            wide_written_[i] = 1;
        }
        std::vector<int8_t>().swap(small_);
        wide_form_ = true;
    }

    std::vector<int8_t> small_;
    std::vector<int> wide_;
    std::vector<char> wide_written_;
    bool wide_form_ = false;
};

class cmStep : public Step {
public:
    // Bits of cm_flags.
    enum {
        VERIFY = 0x1,          // the job-queue daemon's send-all exchange has not confirmed the step
        RESCAN = 0x2,          // queuing as Idle stamps rescan_time and marks the class for rescan
        JUST_ARRIVED = 0x4,    // arrived under the backfill scheduler, no backfill pass yet
        QUEUED = 0x8,          // counted as queued in its user, group and class-user records
        IN_JOB = 0x10,         // counts as an active step of cm_job
        REAL_RESOURCES = 0x20  // the preemption tracker holds the step's real resource amounts
    };
    // Bits of the library step's flags word: any hold keeps the step out of the idle queues;
    // the not-queued reason bits say which record's queued or idle limit held it back.
    static constexpr uint32_t HOLDS = MOVING | SYSTEM_HOLD | USER_HOLD | MODIFY_HOLD;
    static constexpr uint32_t LIMIT_HOLDS = USER_LIMIT_HOLD | GROUP_LIMIT_HOLD | CLASS_USER_LIMIT_HOLD;

    // Seconds and microseconds of a time of day.
    struct TimeVal {
        int32_t tv_sec = 0;
        int32_t tv_usec = 0;
    };

    cmStep();
    ~cmStep() override;

    // The library's step form; on the main cluster of a scale-across setup, a job-query answer
    // also carries (entry 40120) the clusters that acknowledged a scale-across step.
    int encode(GnStream& s) override;
    // Field lookups: 40003 the last dispatch time, 40078 the preempt wait list; the others
    // are the library step's.
    Element* fetch(GN_Specification id) override;
    // The SYSPRIO variables by name, without regard to case; other names are the job step's.
    Element* fetch(const char* name) override;
    // Entries 40123 and 40124 (the scale-across step's node and task totals, making its
    // scale-across record when it has none) and 40003 (the dispatch time), each answering 1;
    // the others are the library step's.
    int insert(GN_Specification id, Element* value) override;
    // Notes the state in which a job-queue daemon that resends all its jobs knew the step.
    int verify_content() override;

    // Links a step that has just arrived to its job-queue machine, its user, group, class,
    // class-user, class-group and job records, and makes it ready for the queues: its machine
    // slots, priorities, arrival number, queueable state, node order, SYSPRIO and scale-across
    // record. Run once per step by the intake of new jobs, which holds "Update Queues" and
    // "global_steppath" for writing, after the step's job entered "jobpath". Takes the step's
    // lock, and inside it "classpath", then the lock of "jobpath", one after the other.
    void initialize();
    // The machine slots made again, empty, in the number initialize gives the nodes the step has
    // now (after its nodes were remade from a host list). The caller holds the step's write lock.
    void remakeMachineArray();
    // Makes the scale-across record of a scale-across step that has none.
    void initializeScaleAcrossStepData();
    // Moves the step to `state` with the state-change line, remembering the previous state and
    // stamping the state time; a step already in that state is left as it is.
    void changeState(int32_t state);
    // Whether the backfill scheduler is the process's scheduler.
    static bool backfillRuns();

    // The node listing: per node its heading, five lines and its machines' usage.
    string& format(string& out, string& indent);
    // Top-dog state, kept under the step's lock by the backfill scheduler.
    void setTopDogData(TopDog* t);
    void clearTopDogData();
    // Logs how the top dog's start time moved since the previous pass.
    void printTopDogData(TopDog* t);

    // Job keys. dispatched gives back the key the step holds, stores the dispatch time and,
    // for a time other than 0, keeps it as the last dispatch time and takes a new key.
    void dispatched(long t);
    // The key now kept in the step, or -1 for a step that takes no key of its own.
    int createJobKey();
    void recordJobKey();
    void returnJobKey();

    // The outbound transactions queued about the step.
    void enqueued(OutboundTransAction* t);
    void dequeued(OutboundTransAction* t);
    void purgeTransActions();

    // Lowers oldest_version to the lowest last known version of the step's machines.
    void updateOldestGNVersion();
    // The scale-across record; the step must have one.
    ScaleAcrossStepData& getScaleAcross();
    // On the main cluster: waits until the local clusters acknowledged the step or time out.
    void waitForDistribute();
    // Brings the arrival states of this (kept) step into line with the arrived-cluster list of
    // `received` (this step itself for a new step). An empty list makes every entry NOT_SENT
    // and distributes the job again unless the step is held; otherwise the entries are
    // replaced by the listed clusters, SENT when up and contacted (the arrival timer armed),
    // TIMEOUT when not. Defined with the distribution (cm/core/ScaleAcrossDistribution.cpp).
    void reconcileStepClusters(cmStep* received);
    // Appends to out every cluster that answered the process object's dispatch-cycle
    // synchronisation and holds this step (both RECEIVED), in the order of the former. No lock.
    void getScaleAcrossActiveSynchronizedClusters(std::vector<GnMCluster*>& out);

    // Times. The end-time adjustments hold their result at 2147483647 (no end).
    void adj_expected_end_time(int d);
    void adj_soft_limit_end_time(int d);
    void updateWallClockUsed() override;
    int expectedWallClockRemaining();
    long expectedEndTime(long start);
    bool overlapsTimeRegion(long from, long to);
    bool willEndBy(long t);
    bool isSchedulable();
    bool dependencyCanBeEvaluated();
    void transformStep();

    // System priority: the cluster's SYSPRIO over the step; 0 when it cannot be evaluated.
    int calculate_sysprio();
    void get_fair_share_values();

    // Machines, reservation, co-schedule marks and torus tests.
    void removeMachines();
    bool usesMachine(cmMachine* m);
    bool usesMachine(Vector<string>& names);
    bool usesMachine(BTreeManager<cmMachine, cmMachine>& tree);
    bool sharesMachinesWithStep(cmStep* other);
    // Sets machine_marked to `value` on every machine of every node: the marks that
    // sharesMachinesWithStep sets and reads.
    void markMachines(int value);
    // The bound reservation with a reference for the caller, or null.
    cmReservation* getReservation();
    // The same; for a recurring reservation its current occurrence.
    cmReservation* getCurrentReservation();
    // Whether the step, holding its machines (or torus partition) until its hard wall-clock end
    // plus add_time seconds, runs into that reservation, or (running steps only) into any known
    // reservation (cm/reservation/StepOverlap.cpp). A step never runs into the reservation it is
    // bound to, nor into the occurrences from the one it is bound to on. overlapWith takes no
    // lock; overlapWithReservation reads "global_reservation_path" under its lock.
    bool overlapWith(cmReservation* reservation, int add_time);
    bool overlapWithReservation(int add_time);
    void turnOnScheduleForNowOnCoscheduleStep();
    void turnOffScheduleForNowOnCoscheduleStep();
    void mhPartition(cmMhPartition* p);
    bool mhRequirementsSatisfied(cmMhBP* bp);
    bool interferingPartitionsAreFree();

    // The arrival counter; its next value is a step's StepCnt.
    static int GlobalStepCnt;

    // Links to other records.
    cmMachine* schedd_machine = nullptr;  // machine of the job-queue daemon; one reference
    cmMachine* first_machine = nullptr;   // the machine in run_mach[0]; no reference
    UserRec* user_rec = nullptr;
    GroupRec* group_rec = nullptr;
    ClassRec* class_rec = nullptr;
    AuxClassRec* uclass = nullptr;   // class-user record
    AuxClassRec* gclass = nullptr;   // class-group record
    cmJob* cm_job = nullptr;         // one reference
    // The machines assigned to the step, one slot per machine use (the sum of the nodes'
    // maximum machine counts); run_mach_count slots are in use, run_mach_capacity exist. Owned
    // by the step.
    cmMachine** run_mach = nullptr;
    int run_mach_capacity = 0;

    // The last preemption event, written before each preemption-log entry.
    string preempt_by;
    int32_t preempt_time = -1;
    int32_t preempt_resume_time = -1;
    int preempt_event = 1;  // 0 preempted, 1 resumed
    int preempt_cause = 0;  // 0 to 3

    // Why this cluster cannot run the step as it stands, as its messages show it; the default
    // cycle's machines pass over a step with a reason. start_refused: the step's job-queue daemon
    // refused to start it, a reason that stays while the step lives. Under the step's lock.
    string cannot_run;
    bool start_refused = false;
    // Shows `reason` in the step's messages in place of the one shown before, with the time it
    // was considered, and logs it; an empty reason takes the old one away. Nothing changes when
    // the messages show the reason already. The caller holds the step's write lock.
    void showCannotRun(const string& reason);

    // The candidate-machine map (Scheduler::do_create_vector_map) keeps its reasons here, one a
    // line, and in vector_map_time the time of its last build (0: every machine is tested next).
    string static_reasons;
    Vector<string> down_machines;
    UiList<RejectedStepMach> rejected_machs;
    int32_t vector_map_time = 0;
    int32_t queue_date = 0;
    int32_t prio_queue_date = 0;
    int32_t queued_time = 0;
    int64_t exec_size = 0;
    int StepCnt = 0;
    int queued_state = 0;
    TimeVal state_change_tv;
    TimeVal assigned_due_tv;
    double rescan_time = 0.0;
    // Per node (one entry for a task-geometry step) the candidate machines by number; owned.
    SimpleVector<BitVector*> step_vector;
    // The process's MachineNumber when the map was last built or kept.
    int vector_machine_number = -1;
    int run_mach_count = 0;
    int cm_flags = 0;
    // The just-arrived mark (JUST_ARRIVED) is set and cleared through these, under the step's
    // write lock, so that the process knows how many steps carry it: a pass set-up with none
    // to clear does not lock every waiting step to look.
    void markJustArrived();
    void clearJustArrived();
    static bool anyJustArrived() { return just_arrived_steps_.load() > 0; }
    static std::atomic<int> just_arrived_steps_;
    int start_pending = 0;  // 1 while held by the preemption coordinator as a starting step
    // Set by the backfill pass on a step that must wait in the coordinator even when it
    // preempts nothing.
    unsigned char mustWaitForPreemptionDependencies = 0;
    Vector<int> node_order;
    // For a task-geometry step, by machine number: the place in node_order of the first task
    // group the machine can serve, -1 when none.
    Vector<int> max_machine_tasks;
    // Above 0: the next map build starts from empty bit vectors; the build resets it.
    int recreate_step_vector = 0;
    // By machine number: above 0 the step's tasks the machine can take, 0 nothing found (tested
    // again at every build), negative the reason code that excludes it.
    MachineReasons machine_reasons;
    int max_cluster_tasks = 0;
    int machine_usable = 0;  // machines with a positive task count in the last build
    // The task bound of one scheduling attempt: max_cluster_tasks, lowered by the attempt.
    int max_tasks_bound = 0;
    // Set by the backfill pass on every member of a coscheduled set but the one it reaches first
    // in a queue (the primary, which dispatches the set); cleared before each queue is walked.
    bool coschedule_secondary = false;
    bool recurring_mark = false;
    Semaphore _scale_across_lock;
    // Outbound transactions queued about the step; each entry holds one reference.
    UiList<OutboundTransAction> activeTransactions;
    int32_t expected_end_time = 0;
    int32_t soft_limit_end_time = 0;
    // Set by cm::start_step: 1 when a scheduler other than the backfill one started the step,
    // and the number of times the step was started.
    int started_by_default = 0;
    int start_count = 0;
    // The job key as decimal text (-1 without one), written when the start order is sent.
    string job_key_text;

    // Copies of the SYSPRIO variables, refreshed before each evaluation.
    int GroupQueuedJobs = 0;
    int GroupRunningJobs = 0;
    int GroupTotalJobs = 0;
    int GroupTotalShares = 0;
    int GroupUsedShares = 0;
    int GroupUsedMhShares = 0;
    int UserQueuedJobs = 0;
    int UserRunningJobs = 0;
    int UserTotalJobs = 0;
    int UserTotalShares = 0;
    int UserUsedShares = 0;
    int UserUsedMhShares = 0;
    int JobIsMeshara = 0;
    int QDate = -1;

    int host_count = 0;
    Semaphore activeTransactions_lock;
    TopDog* top_dog = nullptr;
    int soft_limit_reached = 0;
    int32_t last_dispatch_time = 0;
    int queue_position = 0;
    bool preempt_dependency = false;
    // Read by a machine's report (the recharge of its running steps) without the step's lock.
    std::atomic<bool> preempted_resources_released{false};
    // Set once the resource tracker has logged that the step lacks a record link: the backfill
    // fit stages the same step every pass, and one line per step is enough.
    std::atomic<bool> missing_links_logged{false};
    unsigned char suspendable = 1;  // 0: the step cannot be suspended where it runs
    int preempt_count = 0;
    Vector<string> preempt_wait_list;
    // Whether preempt_wait_list is current: a query reads it before it takes any lock, to know
    // whether to build the list again, while the dispatch thread sets it.
    std::atomic<bool> wait_list_current{true};
    // The torus partitions that share hardware with the step's partition and must be free.
    Vector<string> partitions_to_free;
    int vacated = 0;
    bool windows_held = false;
    bool mh_resources_held = false;
    cmMhPartition* mh_partition = nullptr;  // one reference
    bool fastpath = false;
    SchedWindow* sched_window = nullptr;
    // The identifiers of the steps of the job that the step's data-staging dependency names,
    // blank-separated, as its arrival resolved the step names of the expression; cut down as
    // those steps end. The expression in the step's variables stays as the user wrote it.
    string dstg_dependency_ids;
    // Seconds added to the step's expected run time: the local cluster's synchronisation of a
    // scale-across step without a top dog sets 120, by which its persistent top dog may still be
    // moved later; the main cluster's scheduling and the coordinator's registration set it to 0.
    int wall_clock_extension = 0;
    int completion_code = 0;
    ScaleAcrossStepData* _scale_across_step_data = nullptr;  // owned
    // Why the last distribution left requested clusters out, one line each; under
    // _scale_across_lock.
    string distribute_message;
    bool release_windows = true;
    bool takes_over_windows = false;
    bool schedule_now = false;
    bool top_dog_start_computed = false;
    bool try_preemption = false;
    bool preempted_windows_taken = false;
    int hold_and_vacate = 0;
    // The machine the last JobRejected report named, for its effect.
    string rejecting_machine;
    CountedRecord* accForJobStart = nullptr;  // an Accumulator (cm/sched/Accumulator.h); one reference
    // Node count kept by the scheduler for host-list placement.
    int max_nodes = 0;
    // The step's requested tasks (the sum of its nodes' task counts): 0 until the first fit
    // computes it, then kept.
    int totalTasks = 0;

    // Preemption rules, windows and network usages.
    // Rules: whether the step's class (each class of its co-scheduled set) has PREEMPT_CLASS
    // entries, and by which extent and method this step (with its set) may preempt a victim
    // (with its set): 1 and the strongest over the pairs, or 0.
    bool canPreempt();
    int getPreemptRuleForSingleStep(cmStep* victim, int& extent, int& method);
    int getPreemptRuleForStep(cmStep* victim, int& extent, int& method);
    int getPreemptRuleForStep(cmStep* victim, int& extent);
    int canPreemptStep(cmStep* victim);
    bool isStepPreemptable();
    // Whether no machine allocated to the first `nodes` node lists of the attempt (their run
    // lists, each walked from its start with the list's own cursor) has start-expression steps:
    // false at the first that has; true otherwise, and for nodes below 1 or no attempt. Defined
    // with the attempt record (cm/sched/Accumulator.cpp).
    bool AnyStartExprSteps(Accumulator* attempt, int nodes);
    // Network usages: appends one new usage per adapter requirement (a default one for a
    // parallel step without requirements) to out, which the caller owns.
    static Vector<GnNetworkUsage*>& buildNetworkUsage(cmStep* step, Vector<GnNetworkUsage*>& out,
                                                      unsigned long long netId);
    // Gives the usages back on the machine's adapters and settles the preempted windows there;
    // the caller holds the machine's lock.
    void releaseNetwork(cmMachine* m, int tasks, bool exclusive_release);
    void removeAdapters() {}
    // Restart gates and the windows of preempted steps.
    bool preemptedStepStartable();
    bool coscheduleStepStartable();
    void preemptedStepStarted();
    void emptyPreemptedStep();
    void userSuspendStep();
    void preemptedStepStartOnCoscheduleStep();
    void emptyPreemptedStepOnCoscheduleStep();
    void turnOnTryPreemptionOnCoscheduleStep();
    void turnOffTryPreemptionOnCoscheduleStep();
    void removeStartingPreemptingStep(cmStep* newPreemptor);

    // Preemption, hold and termination. The callers hold "Update Queues" and the step's write
    // lock; the final states come later from the job-queue daemon's reports.
    // Sends the preempt order (PreemptJobOutboundTransaction) to the job-queue daemon, sets the
    // work flag, gives back the step's resources at once outside the backfill scheduler, and
    // counts the preemption (preempt_count, preemptStart, no MPL id).
    void preempt();
    // preempt, then the step moves to Preempt Pending, into the user-preempted queue when
    // preemptingStepId is empty and the system-preempted one otherwise; queued_state keeps the
    // state before. The two are the same; only the caller's preemptingStepId differs.
    void preempt_hold();
    void preempt_nohold();
    // A user resumes a step a user preempted: it moves from the user-preempted to the
    // system-preempted queue in its state, gets an "R" entry in its preemption log and
    // preemptingStepId "user-initiated-unpreempted"; sets the work flag. A step not in the
    // user-preempted queue only logs "step %s not found in user preempted queue".
    void preempt_unhold();
    // The modes of terminate, as JobTerminateCommand sends them.
    enum { REMOVE = 0, VACATE = 1, VACATE_USER_HOLD = 2, VACATE_SYSTEM_HOLD = 3 };
    // Mode 0 removes the step (Remove Pending, work flag, its queued orders purged), any other
    // mode vacates it (Vacate Pending; 2 adds USER_HOLD, 3 SYSTEM_HOLD, with their start
    // times); either sends JobTerminateCommand with the requester and the mode.
    void terminate(const string& requester, int mode);
    // Appends one entry to preempt_log from the preempt_* fields: "event#time#by#expected#cause#"
    // and a line feed. A resume that follows a resume replaces it. Returns 0.
    int generatePreemptionLog();
    // Logs ("PMPT LOG:") what the step gives back when it is preempted: its share of its
    // job-queue machine, its user, group, class-user and class records, its consumable
    // resources and, per machine, its tasks and networks. Logs only.
    void log_preempted_resources();
    // Rebuilds the window bookkeeping after a restart: on all machines (the step write-locked by
    // the caller), or on one machine (that machine locked by the caller).
    void recoveryStepWindowResources();
    void recoveryStepWindowResourcesOnMachine(cmMachine* m);
    // Charges the step's use of a machine whose execution daemon reported for the first time
    // since the restart: per node that uses the machine, its CPU usages on the CPU, module and
    // core managers and its network usages on the adapters (not for a Preempted step unless
    // preempted steps keep their windows); with `windows` the window bookkeeping of the machine
    // is rebuilt per such node. The caller holds the machine's lock.
    void recoverUsageOnMachine(cmMachine* m, bool windows);

    // Step accounting.
    // Charges a step that enters the machine queues already placed: its machines' counts, its
    // records' task totals, consumable resources, CPU usages and adapter windows.
    void increment_count();
    // Charges `tasks` more tasks of the step on machine `m`, the counts that decrement_count
    // gives back: the run class's count (`rc` is the machine's run class of the step's class),
    // the machine's data-staging or regular tasks running and its steps running, and the
    // group, class and user task totals; the totals' log line names `fn`. The caller holds the
    // machine's write lock.
    void chargeTasks(cmMachine* m, RunClassRec* rc, int tasks, const char* fn);
    // Gives back everything charged for the step when it stops holding its machines, and hands
    // the steps it preempted on to its own preemptor.
    void decrement_count();
    // Gives back what a preempted step does not use while preempted; it keeps its machines.
    void preempt_used_resources();
    // A preempted step charged again by the backfill scheduler's resume: its tasks leave the
    // preempted tasks of its machines' run classes, as they do when a charge of the default
    // scheduler resumes it. Takes each machine's lock in turn.
    void leavePreemptedTasks();
    // Fills in the PXD host's and every machine's primary-adapter information of a halvex
    // parallel step: 0 when done or not needed, -1 on failure.
    int halvexAddPxrPxdAdapterInfo();
    // The step's counts were given back when it was preempted, and are not charged now.
    bool releasedAtPreemption() const;
    // An inbound or outbound data-staging step.
    bool isDataStagingStep();
    // The step's share of the torus machine, reset with the step's torus data.
    int32_t mhStepSize() const { return mh_step_size; }
    void resetMhStepData() override {
        mh_step_size = 0;
        Step::resetMhStepData();
    }
    int32_t mh_step_size = 0;
    // Seconds by which the end of the wall-clock limit moves past dispatch time plus limit.
    int32_t delay_totals[2] = {0, 0};
    // The PXD host of a halvex start with its primary-adapter items, and the physical network.
    string pxd_host;
    string pxd_adapter_name;
    string pxd_adapter_address;
    string physical_network;
    // The start date a Deferred step waits for in DeferredQueue (seconds; 0 when not deferred).
    int32_t deferred_start_date = 0;
    // The waiting queue in which the job query shows the step (1 system-preempted, 2 global
    // wait, 4 fast path; 0 none) and its place there from 1, read and written only under
    // waitingqueue_lock ("waitingqueue"), a leaf lock.
    int waiting_queue = 0;
    int waiting_queue_position = 0;
    Semaphore waitingqueue_lock{1, 0};
};

// The line a scan of a step tree without a visitor writes for each step.
template <>
struct BTreeScanLine<cmStep, cmStep> {
    static void print(cmStep* step) { dprintfx(D_ALWAYS, "\t\t\tFound step %s\n", step->id().c_str()); }
};

// Calls fn(node, machine, usage) for every machine assigned to every node of the step, in node
// and list order. (The machine type is a parameter so that this header needs only its name.)
template <class F, class Machine = cmMachine>
void for_each_node_machine(cmStep* step, F fn) {
    UiList<Node>::cursor_t nc = nullptr;
    for (Node* node = step->nodes().next(nc); node; node = step->nodes().next(nc)) {
        Node::machine_cursor_t mc = nullptr;
        for (auto* a = node->machines()._list.next(mc); a; a = node->machines()._list.next(mc)) {
            if (a->object) fn(node, static_cast<Machine*>(a->object), a->attribute);
        }
    }
}

// Takes a step's executable size and its user, group and class priorities from its stanzas (the
// "default" stanza of the type for a name without one of its own) and its SYSPRIO queue date.
void build_step_context(cmStep* step);

#endif
