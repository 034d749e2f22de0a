#ifndef GANTREL_CM_CMSHARED_H
#define GANTREL_CM_CMSHARED_H

// cmShared: the central manager's shared state. The process object (cm/core/cm.h) derives from
// it; the folders below the process object (the records, the schedulers, the preemption
// coordinator, the transactions, the request handlers, reservations, scale-across and torus)
// reach the cluster-wide trees, queues, locks and counters here, through cmShared::thecm, and
// never include the process object.
//
// What they ask of the process object itself, and what the records ask of the folders above
// them (the scheduler, the preemption tracker and coordinator, the orders to the daemons), are
// the pure virtual operations below, which the process object fills in. Each is documented
// where the process object defines it; the lines here say what it is for.
//
// The members are the process object's: it builds them (this base first, before its own
// members), sets cmShared::thecm with cm::thecm once it is built and clears both when it goes.
// Lock rules: those of the process object.

#include <atomic>
#include <ctime>

#include "cm/model/PendingMail.h"
#include "job/JobKeys.h"
#include "job/ResourceAmount.h"
#include "model/TimeDelayQueue.h"
#include "thread/Semaphore.h"
#include "trans/GnNetProcess.h"
#include "trans/TransactionName.h"
#include "util/BTree.h"
#include "util/BTreeManager.h"
#include "util/Hashtable.h"
#include "util/SimpleVector.h"
#include "util/Vector.h"
#include "util/string.h"

class ClassRec;
class ClusterAvailabilityVSpace;
class GnMCluster;
class Hard;
class GnStream;
class GroupRec;
class Machine;
class OutboundTransAction;
class PreemptCoordinator;
class ResourceAllocation;
class ScaleAcrossClusterStates;
class ScanSteps;
class Scheduler;
class TopDog;
class TorusRequirements;
class UserRec;
class cmFairShareHashtable;
class cmJob;
class cmMachine;
class cmMachineGroup;
class cmMhMachine;
class cmMhManager;
class cmMhPartitionManager;
class Reservation;
class cmReservation;
class cmStep;

class cmShared {
public:
    cmShared();
    virtual ~cmShared();
    cmShared(const cmShared&) = delete;
    cmShared& operator=(const cmShared&) = delete;

    // The process object, seen through its shared state; null while there is none.
    static cmShared* thecm;

    // ----- the process object's operations
    // The framework's process object this state belongs to.
    virtual GnNetProcess& netProcess() = 0;
    // Dispatch requests and the pending work (cm/core/DispatchThread.cpp).
    virtual void tapNegotiatorThread() = 0;
    virtual void postDispatchEvent() = 0;
    virtual void pendingStatusUpdate(cmStep* step, AllCommands cmd) = 0;
    // The default negotiation (cm/core/cmNegotiate.cpp).
    virtual void do_negotiations() = 0;
    // The intake of jobs (cm/core/cmIntake.cpp).
    virtual void process_received_steps(Vector<cmJob*>* jobs) = 0;
    virtual int receive_steps(GnStream& stream, Vector<cmJob*>* jobs, int kind, Machine* peer) = 0;
    virtual void distributed_step_arrived(string step_id) = 0;
    // Starts the thread that resets this central manager's view of a peer cluster: down when it
    // is marked up, then up (cm/core/ClusterState.cpp).
    virtual void startResetClusterThread(GnMCluster* cluster) = 0;
    // The local clusters' answers to the dispatch-cycle synchronisation (under _scale_across_lock).
    virtual ScaleAcrossClusterStates& dispatchCycleStates() = 0;
    // Forwards a scale-across job to the peer clusters that have not been sent it yet.
    virtual void distribute_job(cmJob* job) = 0;
    // The idle scale-across steps by step id, rebuilt at the start of a local cluster's pass;
    // it holds no references.
    virtual Hashtable<string, cmStep*>& scaleAcrossIdleSteps() = 0;
    // A request on a step that the main cluster distributed here, passed on to the main
    // cluster by its command program (cm/core/ScaleAcrossPeers.cpp).
    virtual void process_scale_across_step(cmStep* step, const char* command, const char* option) = 0;
    // A machine's number for the scheduler.
    virtual void incMachineIndex(cmMachine* machine) = 0;
    // The step queues by state and the idle admission (cm/core/cmQueues.cpp,
    // cm/core/cmAdmission.cpp).
    virtual void enqueue_step(cmStep* step) = 0;
    virtual void dequeue_step(cmStep* step) = 0;
    virtual void enqueue_step_system_preempted(cmStep* step) = 0;
    virtual int dequeue_userpreempted(cmStep* step) = 0;
    virtual void enqueue_step_user_preempted(cmStep* step) = 0;
    virtual int dequeue_systempreempted(cmStep* step) = 0;
    // The start of a step that holds all its machines: Pending, and its start order queued
    // (cm/core/cmStart.cpp).
    virtual void start_step(cmStep* step) = 0;
    // Whether the scheduler made at start is the external one.
    virtual bool apiSchedulerInUse() const = 0;
    virtual void add_to_user(cmStep* step) = 0;
    virtual void addmax_step(cmStep* step) = 0;
    virtual void show_queues(cmStep* step) = 0;
    virtual void show_queues_usergroup() = 0;
    virtual void update_queue_info() = 0;
    virtual double rescan_stamp() const = 0;
    virtual void mark_rescan(cmStep* step) const = 0;
    virtual void release_assigned(cmMachine* machine) = 0;
    // The scans for the request handlers (cm/core/cmScans.cpp) and the step look-up
    // (cm/core/cmLookup.cpp).
    virtual void scan_steps(Vector<cmStep*>* list, string* job_id, ScanSteps* visitor) = 0;
    virtual void scan_steps(Vector<cmStep*>* list, ScanSteps* visitor) = 0;
    virtual void scan_steps(Vector<cmStep*>* list, cmMachine* machine, ScanSteps* visitor) = 0;
    virtual void scan_steps(Vector<cmStep*>* list, UserRec* user, ScanSteps* visitor) = 0;
    virtual cmStep* find_step(const string& id, const char* fn) = 0;
    // The time-delay queues (cm/core/InactiveQueue.h, cm/core/ThreadQueues.h).
    virtual TimeDelayQueue& inactiveQueue() = 0;
    virtual TimeDelayQueue& rejectQueue() = 0;
    virtual TimeDelayQueue& wallClockHardQueue() = 0;
    virtual TimeDelayQueue& wallClockSoftQueue() = 0;
    // The four reservation queues (cm/reservation/ReservationQueues.h).
    virtual TimeDelayQueue& reservationSetupQueue() = 0;
    virtual TimeDelayQueue& reservationStartQueue() = 0;
    virtual TimeDelayQueue& reservationEndQueue() = 0;
    virtual TimeDelayQueue& reservationRemoveQueue() = 0;

    // ----- what the records ask of the folders above them
    // The scheduler's (nothing, or null, while there is no scheduler): told of a change to what
    // the machine offers; the step's wall-clock queues kept by its state; the count of free
    // machines; whether the backfill scheduler runs; the backfill scheduler's regrouping of a
    // machine after its execution daemon's report.
    virtual void informScheduler(cmMachine* machine) = 0;
    virtual void manageWallclockQueue(cmStep* step) = 0;
    virtual ResourceAmount<int>* freeMachines() = 0;
    virtual bool backfillRunning() = 0;
    virtual void groupMachine(cmMachine* machine) = 0;
    // The preemption coordinator (made on first use) and the preemption tracker's staging of
    // the amounts a step that ends gives back, applied to the real amounts when `real`.
    virtual PreemptCoordinator* coordinator() = 0;
    virtual void stageTermination(cmStep* step, bool real) = 0;
    // The data-staging scheduler's follow-up of a step that stopped running: the steps of its
    // job that wait for it are released or removed (DstgSchedHelper::checkDstgDependentSteps).
    virtual void checkDstgDependentSteps(cmStep* step) = 0;
    // The backfill scheduler `scheduler` drops what it recorded for the step over the current
    // range (Hard::virtual_unassign_step, or with `single` virtual_unassign_single_step, which
    // leaves its coscheduled set alone); nothing without a scheduler.
    virtual void virtualUnassign(Hard* scheduler, cmStep* step, bool single) = 0;
    // The preemption tracker's write locks of the machines of a step (each machine once, in
    // node order) and their release, and the torus machine's staging of partitions (null
    // without torus support).
    virtual void lockMachinesOf(cmStep* step) = 0;
    virtual void unlockMachinesOf(cmStep* step) = 0;
    virtual TorusRequirements* torusRequirements() = 0;
    // The backfill pass's timeline space (cm/preempt/ClusterAvailabilitySpace.h): made and
    // collected on first use; the one a pass now uses (null when none, none made); discarding
    // it (the next use collects a fresh one); whether a
    // fast-path arrival is to interrupt the pass (interrupts allowed and a fast-path step
    // arrived); the longest remaining wall-clock limit of the waiting steps, in seconds.
    virtual ClusterAvailabilityVSpace* getClusterAvailabilityVSpace() = 0;
    virtual ClusterAvailabilityVSpace* currentClusterAvailabilityVSpace() = 0;
    virtual void discardClusterAvailabilityVSpace() = 0;
    virtual bool fastpathInterruptPending() = 0;
    // Whether a fast-path arrival may interrupt timeline searches at all; a reservation request
    // turns it off while it searches, so that its searches run to their end.
    virtual void setFastpathInterruptEnabled(bool on) = 0;
    virtual int longestWallClockLimit() = 0;
    // The orders the records queue to the daemons, made new: SendAllReservations,
    // EnableNegotiatorQueue (118 or 182), SendAllJobs (25 or 181), VerifyJobs, PreemptJob and
    // JobTerminate (a cmStep termination kind).
    virtual OutboundTransAction* newSendAllReservations(cmMachine* machine) = 0;
    virtual OutboundTransAction* newEnableNegotiatorQueue(int command, cmMachine* machine) = 0;
    virtual OutboundTransAction* newSendAllJobs(int command, cmMachine* machine) = 0;
    virtual OutboundTransAction* newVerifyJobs() = 0;
    virtual OutboundTransAction* newPreemptJob(const string& step_id, const string& preempted_by, int code) = 0;
    virtual OutboundTransAction* newJobTerminate(cmStep* step, const string& requester, int kind) = 0;
    // The resume order of a preempted step (ResumeJob, command 96).
    virtual OutboundTransAction* newResumeJob(const string& step_id) = 0;
    // The not-run report of a step (JobNotRun, command 65), carrying its messages as they are.
    virtual OutboundTransAction* newJobNotRun(cmStep* step) = 0;
    // The reservation's state with its effects (cmReservation::setReservationStatus, defined with
    // the reservations), its updates to its job-queue daemon (the whole reservation, its removal)
    // and the next occurrence of a recurring reservation (cm/reservation/ReservationQueues.h).
    virtual void setReservationStatus(cmReservation* reservation, int state) = 0;
    virtual void sendReservationData(cmReservation* reservation) = 0;
    virtual void sendReservationRemoveOrder(Reservation* reservation) = 0;
    virtual void processRecurringReservation(const string& id, bool same) = 0;
    // Reservation work under "Update Queues" outside a timer's firing: between the two calls the
    // dispatch request and the mail it makes wait until the end, made once the lock is given up.
    virtual void beginReservationWork() = 0;
    virtual void endReservationWork() = 0;
    // The step's machines take its tasks into their load average and their place in the
    // priority-ordered machine tree.
    virtual void adjust_loadavg(cmStep* step) = 0;

    // ----- the job keys of dispatched steps, from job_keys
    int createJobKey();
    int recordJobKey(cmStep* step, int key);
    int returnJobKey(cmStep* step, int key);

    // Calls fn once for the cluster as a whole (no machine) and returns its result.
    static int send_cluster_status(int (*fn)(cmMachine*, void*), void* data);
    // Calls fn(machine, data) for each machine of the registry that belongs to the
    // configuration in force and whose job-queue daemon has been heard from, in name order,
    // each under its own lock held shared, and stops after the first call that returns 0. The
    // machines are collected under "MachineSync" held for reading (one reference each), which
    // is given back before the first call. The last call's result; 1 when no call was made.
    static int send_status(int (*fn)(cmMachine*, void*), void* data);

    // ----- process-wide trees, built before main runs
    static BTree UserList;                       // user records by name
    static BTree GroupList;                      // group records by name
    static BTreePath<UserRec, char> userpath;    // search path over UserList, with its lock
    static BTreePath<GroupRec, char> grouppath;  // search path over GroupList, with its lock
    static BTree HoldList;                       // held steps, by step identifier
    static BTree MinumumList;                    // steps waiting for their minimum, by identifier
    static BTree CompletedList;                  // completed steps, by identifier
    static BTreePath<cmStep, cmStep> holdpath;
    static BTreePath<cmStep, cmStep> minimumpath;
    static BTreePath<cmStep, cmStep> completedpath;
    // The record of the name, made from its stanza on first use. Each look-up and insertion
    // holds the path's lock (logged "userpath", "grouppath") alone; a record is never made under
    // it, and of two made at once for one name the first inserted is kept.
    static UserRec* do_get_user(char* name);
    static GroupRec* do_get_group(char* name);

    // ----- scalars
    time_t start_time = 0;                   // epoch of the daemon's rescan stamps
    double loadavg_increment = 0.0;          // load added per started step; set with the configuration
    std::atomic<int> work_flag{0};           // 1: a change needs a dispatch cycle
    int MachineNumber = 0;                   // the number the next cmMachine receives
    Scheduler* scheduler = nullptr;          // made once with the configuration; owned
    std::atomic<int> Min_CM_cycle_delay{0};  // seconds; set with the configuration
    std::atomic<int> Max_CM_cycle_delay{0};  // seconds: the negotiator interval
    // The backfill pass (cm/backfill/HardPass.cpp). fastpath_step_arrived is raised by the job
    // receivers on any thread and cleared by the dispatch thread; the others are written by the
    // dispatch thread only. fastpath_interrupt_enabled: a pending fast-path arrival may cut the
    // running work short (true outside passes); fastpath_interrupted: the decision of the current
    // step was cut short and is run again.
    std::atomic<bool> fastpath_step_arrived{false};
    std::atomic<bool> fastpath_interrupt_enabled{true};
    bool fastpath_interrupted = false;
    int dispatch_cycle_count = 0;     // number of the backfill cycle; 0 again after the largest int
    double dispatchTimeTotal = 0.0;   // seconds spent in all backfill passes
    int max_top_dogs = 1;             // the global MAX_TOP_DOGS; set with the configuration

    // The machine tree the running placement strategy walks: "serverpath", or with
    // `reservation` the machines gathered for a reservation window (RESserverpath). It becomes
    // the process object's current machine path and stays so until the next strategy sets it.
    virtual BTreeManager<cmMachine, cmMachine>& useMachinePath(bool reservation) = 0;
    // The steps whose reservation cannot take them yet ("orphanpath"): one reference each.
    virtual BTreeManager<cmStep, cmStep>& orphanPath() = 0;

    // ----- indexes and lists
    BTreeManager<cmMachine, cmMachine> serverpath;                       // every machine in machine-priority order
    BTreeManager<cmStep, string> global_steppath;                        // every step by step identifier
    BTreeManager<cmJob, string> jobpath;                                 // every job by job identifier
    BTreeManager<ClassRec, char> classpath;                              // class records by class name
    Vector<cmStep*> immediate_steps_list;                                // immediate steps waiting for a cycle
    Vector<cmJob*> new_jobs_list;                                        // received jobs not yet queued
    Semaphore new_jobs_list_lock;                                        // "new_jobs_list"
    Vector<cmMachine*> machine_by_number;                                // machines by machine number
    SimpleVector<TopDog*> top_dogs;                                      // top dogs of the last backfill pass
    SimpleVector<ResourceAllocation*> resource_allocations;              // on the backfill timeline
    SimpleVector<ResourceAllocation*> change_resource_allocations;       // of a reservation being changed
    SimpleVector<ResourceAllocation*> alt_resource_allocations;          // set aside: alternates of a reservation in request
    SimpleVector<TopDog*> persistent_top_dogs;                           // top dogs kept from pass to pass
    BTreeManager<cmReservation, string> global_reservation_path;         // every reservation by id
    BTreeManager<cmReservation, cmReservation> active_reservation_path;  // active ones by start
    // The waiting-step queues the backfill pass dispatches, each in system-priority order:
    // steps preempted by a step (lock "Sys preempted path lock"), the global wait queue of idle
    // steps and the idle steps of fast-path classes.
    BTreeManager<cmStep, cmStep> systempreemptedpath;
    BTreeManager<cmStep, cmStep> globalwaitpath;
    BTreeManager<cmStep, cmStep> fastpath;

    // ----- shared tables and locks
    cmFairShareHashtable* fair_share_table = nullptr;      // "globalCMFairShareHashtable"; owned
    int max_steps_running_per_machine = 2147483647;        // per-machine cap of running steps
    int longest_wall_clock_limit = 0;                      // seconds; computed by the backfill scheduler
    time_t scale_across_time_base = 0;                     // V0 of the last backfill set-up with scale-across on
    Semaphore update_queues_lock;                          // "Update Queues"
    PendingMail pending_mail;                              // mail to send once the locks are given up
    Semaphore machine_number_lock;                         // "MachineNumber"
    JobKeys job_keys;                                      // job-key allocator
    cmMhPartitionManager* mh_partition_manager = nullptr;  // torus partitions by id; owned
    // The torus bridge manager and the two torus machines, made by the configuration on torus
    // systems and owned by the process object: the schedulers' machine ("mh_machine.lock") and
    // the status command's query machine ("mh_query_machine.lock").
    cmMhManager* mh_manager = nullptr;
    cmMhMachine* mh_machine = nullptr;
    cmMhMachine* mh_query_machine = nullptr;
    // The backfill scheduler's machine groups by group number, one reference held on each;
    // searched under globalMachineGroup_lock held for reading, changed under it held for
    // writing. Order: a machine's lock, then this one, then a group's lock.
    Hashtable<int, cmMachineGroup*> globalMachineGroup;
    Semaphore globalMachineGroup_lock;
};

// Compare functions of the indexes searched by identifier: a stored step or job against a key
// string, the sign of strcmpx of the identifier and the key's text.
int step_id_compare(void* stored, void* key);
int job_id_compare(void* stored, void* key);

// The lock lines of "Update Queues" and of a machine's lock, each logged naming `where`.
// Every taker of "Update Queues" goes through lockUpdateQueues: a holder may wait with the
// process-wide control given up, so a thread that has to wait for the lock gives the control
// up too.
void lockUpdateQueues(const char* where);
void releaseUpdateQueues(const char* where);
void lockGnMachine(cmMachine* m, const char* where);
void releaseGnMachine(cmMachine* m, const char* where);

#endif
