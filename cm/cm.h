#ifndef GANTREL_CM_CM_H
#define GANTREL_CM_CM_H

// cm: the central manager's process object. Exactly one exists; cm::thecm points to it.
// Everything the daemon keeps for the whole cluster lives here: the trees of steps, jobs,
// machines, classes and reservations, the step queues by state, the time-delay queues, the
// interval timers, the locks that guard them, the buffers that carry work from the listener
// threads to the dispatch thread, the scheduler, the job keys, the fair-share table and the torus
// objects. The framework's process main drives the daemon through the hooks below.
//
// Construction builds every member empty (timers and queues idle, events not posted) and
// registers the allocators, so that every step, job and machine the library decodes or creates
// from then on is a cmStep, cmJob or cmMachine, and every scale-across record and processor
// manager the central manager's own class. The destructor deletes the scheduler first; the
// members then go in the reverse order of their declaration, the framework's base last.
//
// Lock rules (outermost first): the configuration lock, the lock of "serverpath",
// update_queues_lock ("Update Queues", over all step queues as a whole), the preemption
// coordinator's lock, a machine's lock, a step's lock. Each tree is changed under its own lock;
// new_jobs_list under new_jobs_list_lock; the four pending-status vectors under
// pending_status_update_lock; MachineNumber and machine_by_number under machine_number_lock;
// globalMachineGroup under globalMachineGroup_lock; queue_dirty_flags under
// queue_dirty_flags_lock; reconfig_flag under reconfig_lock; dispatch_cycle_sync under
// _scale_across_lock. The leaf locks are taken alone. work_flag and the fast-path flags are plain
// words, read and written without a lock. cm::thecm is written once, before any other thread.

#include <cstdio>
#include <ctime>

#include "cm/CleanMhPartitions.h"
#include "cm/MonitorLocalCMs.h"
#include "cm/MonitorMachines.h"
#include "cm/Rebalance.h"
#include "cm/ReservationQueues.h"
#include "cm/ScaleAcrossStepData.h"
#include "cm/ShowThreadCount.h"
#include "cm/ThreadQueues.h"
#include "job/JobKeys.h"
#include "thread/Semaphore.h"
#include "thread/Timer.h"
#include "trans/GnNetProcess.h"
#include "trans/ListenInfo.h"
#include "trans/TransactionName.h"
#include "util/BTree.h"
#include "util/BTreeManager.h"
#include "util/Hashtable.h"
#include "util/SimpleVector.h"
#include "util/UiList.h"
#include "util/Vector.h"
#include "util/string.h"

class ClassRec;
class ClusterAvailabilityVSpace;
class FileDesc;
class GroupRec;
class Job;
class Machine;
class ResourceAllocation;
class Scheduler;
class Step;
class TopDog;
class UserRec;
class cmFairShareHashtable;
class cmJob;
class cmMachine;
class cmMachineGroup;
class cmMhManager;
class cmMhMachine;
class cmMhPartitionManager;
class cmReservation;
class cmStep;

class cm : public GnNetProcess {
public:
    cm();
    ~cm() override;
    cm(const cm&) = delete;
    cm& operator=(const cm&) = delete;

    static cm* thecm;

    // The allocators given to the library, so that decoded steps, jobs and machines are the
    // central manager's own classes.
    static Step* allocStep();
    static Job* allocJob();
    static Machine* alloccmMachine();

    // ----- hooks of the framework: names, service, logging, start-up steps
    const char* netprocessService() override;
    // The configured stream port; 9614 without a configuration.
    int netprocessStreamPort() override;
    // "<communication directory>/<socket file name>", made on the first call and kept in
    // unix_socket_path.
    const char* netprocessUnixPath() override;
    const char* myName() override;
    const char* myDebugName() override;
    // The log settings of the negotiator in the local cluster record.
    void form_logfilename(string& name) override;
    string& get_debugflags() override;
    int get_max_log_size() override;
    int get_max_logbuffer_size() override;
    int get_trunc_on_open() override;
    // The central manager is its own central manager: the framework's set-up of one is skipped.
    int init_cm() override;
    void init_cm_recovery() override;
    int init_resd() override;
    int transactionOrigin() override;
    const char* myDCEName() override;
    GnConfig* allocateConfig() override;
    int default_timer_interval() override;
    // Takes the configuration into the process object at start-up. The caller holds the
    // configuration lock for reading; config exchanges it for the write lock, takes "serverpath"
    // and "Update Queues", runs init_params and recomputes the fair-share rates; then, with those
    // two released, gives every current machine its configured scheduling limits and logs the
    // start-up banner; it returns holding the configuration lock for reading again.
    void config() override;
    // Reads the parameters of the local cluster record into the process object, its time-delay
    // queues, its timers and its current machines. Every reconfiguration runs it again; what is
    // made once (the scheduler, the torus objects) is made at the first call. The caller holds
    // the configuration lock for writing, "serverpath" and "Update Queues". Returns 0.
    int init_params() override;
    // Makes the scheduler of the local cluster's scheduler type while there is none (later
    // readings keep it, so a changed type takes effect at the next start): 2 API_scheduler with
    // api_scheduler_in_use set, 1 Hard, recorded in the preemption coordinator (made when
    // missing), any other type HoldandDefer; api_scheduler_in_use is cleared for those. Logs the
    // choice and runs scheduler_init for HoldandDefer and Hard. Called by init_params, under the
    // locks it holds.
    void createScheduler();
    // One dispatch cycle of the default scheduler. Filled by the negotiation work.
    void do_negotiations();
    // Takes received jobs into the model and queues their steps; the caller holds
    // "new_jobs_list" for writing and releases the list's job references afterwards. Filled by
    // the step-arrival work.
    void process_received_steps(Vector<cmJob*>* jobs);

    // Tells the scheduler, when there is one, of the machine and its number.
    void incMachineIndex(cmMachine* machine);

    // The job keys of dispatched steps, from job_keys.
    int createJobKey();
    int recordJobKey(cmStep* step, int key);
    int returnJobKey(cmStep* step, int key);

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

    // ----- scalars, lists and timers
    time_t start_time = 0;                          // epoch of the daemon's rescan stamps
    int rescan_queue_interval = 0;                  // seconds; set with the configuration
    double loadavg_increment = 0.0;                 // load added per started step; set with the configuration
    int work_flag = 0;                              // 1: a change needs a dispatch cycle
    int MachineNumber = 0;                          // the number the next cmMachine receives
    UiList<cmMachine> machine_down_candidate_list;  // machines that missed their status updates
    Scheduler* scheduler = nullptr;                 // made once with the configuration; owned
    int Min_CM_cycle_delay = 0;                     // seconds; set with the configuration
    int Max_CM_cycle_delay = 0;                     // seconds: the negotiator interval
    double cumulative_dispatch_time = 0.0;          // seconds spent in dispatch cycles
    class ShowThreadCount ShowThreadCount;
    class MonitorMachines MonitorMachines;
    class Rebalance Rebalance;
    class CleanMhPartitions CleanMhPartitions;
    class MonitorLocalCMs MonitorLocalCMs;

    // ----- indexes, step queues and time-delay queues
    BTreeManager<cmMachine, cmMachine> serverpath;       // every machine in machine-priority order
    BTreeManager<cmStep, string> global_steppath;        // every step by step identifier
    BTreeManager<cmJob, string> jobpath;                 // every job by job identifier
    class InactiveQueue InactiveQueue;                   // jobs whose steps have all ended
    class RejectQueue RejectQueue;                       // machines' rejections of steps
    class WallClockHardQueue WallClockHardQueue;         // running steps by hard wall-clock end
    class WallClockSoftQueue WallClockSoftQueue;         // running steps by soft wall-clock end
    BTreeManager<ClassRec, char> classpath;              // class records by class name
    Vector<cmStep*> immediate_steps_list;                // immediate steps waiting for a cycle
    Vector<cmJob*> new_jobs_list;                        // received jobs not yet queued
    Semaphore new_jobs_list_lock;                        // "new_jobs_list"
    Vector<cmMachine*> machine_by_number;                // machines by machine number
    BTreeManager<cmStep, string> userpreemptedpath;      // user-preempted steps
    BTreeManager<cmStep, cmStep> systempreemptedpath;    // system-preempted steps
    BTreeManager<cmStep, cmStep> globalwaitpath;         // the global wait queue of idle steps
    Hashtable<int, cmMachineGroup*> globalMachineGroup;  // machine groups by key
    Semaphore globalMachineGroup_lock;
    BTreeManager<cmStep, cmStep> fastpath;                          // idle steps of fast-path classes
    bool fastpath_step_arrived = false;                             // a fast-path step arrived since the last cycle
    SimpleVector<TopDog*> top_dogs;                                 // top dogs of the last backfill pass
    SimpleVector<ResourceAllocation*> resource_allocations;         // on the backfill timeline
    SimpleVector<ResourceAllocation*> change_resource_allocations;  // of a reservation being changed
    SimpleVector<TopDog*> persistent_top_dogs;                      // top dogs kept from pass to pass
    int max_top_dogs = 1;                                           // set with the configuration
    int dispatch_cycle_count = 0;                                   // number of the backfill dispatch cycle
    SimpleVector<cmStep*> pending_status_steps;                     // steps of buffered job-state reports
    SimpleVector<AllCommands> pending_status_commands;              // their command ids, same order
    SimpleVector<cmStep*> pending_status_steps_fastpath;            // the same for fast-path steps,
    SimpleVector<AllCommands> pending_status_commands_fastpath;     // drained first
    Semaphore pending_status_update_lock;                           // "pending_status_update_lock"
    BTreeManager<cmMachine, cmMachine> RESserverpath;               // machines in reservation order
    BTreeManager<cmStep, cmStep> orphanpath;                        // steps whose reservation is missing or not theirs
    BTreeManager<cmReservation, string> global_reservation_path;    // every reservation by id
    BTreeManager<cmReservation, cmReservation> active_reservation_path;  // active ones by start
    class ReservationSetupQueue ReservationSetupQueue;
    class ReservationStartQueue ReservationStartQueue;
    class ReservationEndQueue ReservationEndQueue;
    class ReservationRemoveQueue ReservationRemoveQueue;

    // ----- shared tables, locks and process state
    cmFairShareHashtable* fair_share_table = nullptr;      // "globalCMFairShareHashtable"; owned
    int max_steps_running_per_machine = 2147483647;        // per-machine cap of running steps
    int longest_wall_clock_limit = 0;                      // seconds; computed by the backfill scheduler
    Semaphore _scale_across_lock;                          // "_scale_across_lock"
    string unix_socket_path;                               // see netprocessUnixPath
    InetListenInfo collector_listen_info;                  // the collector listener
    Semaphore update_queues_lock;                          // "Update Queues"
    Semaphore machine_number_lock;                         // "MachineNumber"
    int api_scheduler_in_use = 0;                          // 1 with the external-program scheduler
    class AssignedQueue AssignedQueue;                     // parallel steps holding assigned machines
    class DeferredQueue DeferredQueue;                     // deferred steps waiting for their start date
    Event dispatch_event;                                  // what the dispatch thread waits on between cycles
    JobKeys job_keys;                                      // job-key allocator
    cmMhManager* mh_manager = nullptr;                     // torus bridge manager; owned
    cmMhMachine* mh_machine = nullptr;                     // the torus machine of the schedulers; owned
    cmMhMachine* mh_query_machine = nullptr;               // the torus machine of the machine query; owned
    cmMhPartitionManager* mh_partition_manager = nullptr;  // torus partitions by id; owned
    FileDesc* bridge_log_pipe[2];                          // read and write end of the torus bridge's log pipe
    FILE* bridge_log_stream = nullptr;                     // the pipe's write end for the bridge
    int bridge_log_fd = -1;                                // descriptor of the bridge's messages; -1: none
    int queue_dirty_flags = 0;                             // 1 systempreempted, 2 globalwait, 4 fastpath changed
    Semaphore queue_dirty_flags_lock;                      // "queue_dirty_flags"
    bool reconfig_flag = false;                            // a reconfiguration waits for the dispatch thread
    Semaphore reconfig_lock;
    bool fastpath_interrupt_enabled = true;  // a fast-path arrival may interrupt a backfill pass
    bool fastpath_interrupted = false;       // the running backfill pass was interrupted
    Timer dispatch_cycle_sync_timer;
    Event dispatch_cycle_sync_event;
    Hashtable<string, cmStep*> scale_across_idle_steps;                // idle scale-across steps by step id
    bool scale_across_sync_requested = false;                          // the main cluster asked for a synchronisation
    string scale_across_sync_step_id;                                  // its step; empty: the dispatch cycle itself
    bool scale_across_sync_response_pending = false;                   // an answer to the main cluster is due
    ScaleAcrossClusterStates dispatch_cycle_sync;                      // the local clusters' synchronisation answers
    time_t scale_across_sync_time = 0;                                 // the last synchronisation with the clusters
    ClusterAvailabilityVSpace* cluster_availability_vspace = nullptr;  // built per backfill pass
    time_t cluster_availability_vspace_time = 0;                       // when it was built
};

// Compare functions of the indexes searched by identifier: a stored step or job against a key
// string, the sign of strcmpx of the identifier and the key's text.
int step_id_compare(void* stored, void* key);
int job_id_compare(void* stored, void* key);

// Writes every step the process object knows to the file at `path`, made afresh
// (cm/DumpFile.h), while the dump category (0x400000) is on; otherwise returns at once, taking
// no lock. The file holds a line "orphanpath: <step id>" per step of orphanpath, two newlines,
// then each step of global_steppath as Step::to_string describes it, one per line. Takes the
// lock of orphanpath for writing and, after releasing it, that of global_steppath for reading.
void print_cmStep(char* path);

#endif
