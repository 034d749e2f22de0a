#ifndef GANTREL_CM_CM_H
#define GANTREL_CM_CM_H

// cm: the central manager's process object. Exactly one exists; cm::thecm points to it.
// Everything the daemon keeps for the whole cluster lives here: the trees of steps, jobs,
// machines, classes and reservations, the step queues by state, the time-delay queues, the
// interval timers, the locks that guard them, the buffers that carry work from the listener
// threads to the dispatch thread, the scheduler, the job keys, the fair-share table and the torus
// objects. The framework's process main drives the daemon through the hooks below.
//
// What the folders below the process object share of it is its base cmShared
// (cm/model/cmShared.h): the members they read and change, and the operations they call, which
// the process object fills in here (the ones marked override).
//
// Construction builds every member empty (timers and queues idle, events not posted) and
// registers the allocators, so that every step, job and machine the library decodes or creates
// from then on is a cmStep, cmJob or cmMachine, and every scale-across record and processor
// manager the central manager's own class. The destructor stops the monitor and rebalance
// timers first (waiting for a pass under way), then deletes the scheduler; the members then go
// in the reverse order of their declaration, the framework's base last.
//
// Lock rules (outermost first): the configuration lock, the lock of "serverpath",
// update_queues_lock ("Update Queues", over all step queues as a whole), the preemption
// coordinator's lock, a machine's lock, a step's lock. Each tree is changed under its own lock;
// new_jobs_list under new_jobs_list_lock; the four pending-status vectors under
// pending_status_update_lock; MachineNumber and machine_by_number under machine_number_lock;
// globalMachineGroup under globalMachineGroup_lock; queue_dirty_flags under
// queue_dirty_flags_lock; reconfig_flag under reconfig_lock; dispatch_cycle_sync under
// _scale_across_lock; immediate_steps_list under update_queues_lock; the posted state of
// dispatch_event under its own lock. The leaf locks are taken alone. work_flag, the fast-path
// arrival flag and the two cycle delays are atomic words, read and written without a lock.
// cm::thecm is written once, before any other thread.

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <future>
#include <mutex>
#include <vector>

#include "cm/model/cmShared.h"
#include "cm/torus/CleanMhPartitions.h"
#include "cm/scaleacross/MonitorLocalCMs.h"
#include "cm/core/MonitorMachines.h"
#include "cm/core/Rebalance.h"
#include "cm/reservation/ReservationQueues.h"
#include "cm/model/ScaleAcrossStepData.h"
#include "cm/core/ShowThreadCount.h"
#include "cm/core/ThreadQueues.h"
#include "job/GnAdapter.h"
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

class ClusterAvailabilityVSpace;
class FileDesc;
class GnMCluster;
class Job;
class Machine;
class Machine_Allocation;
class Node;
class RunClassRec;
class Step;
class cmJob;
class cmMachine;
class cmMachineGroup;
class cmStep;

class cm : public GnNetProcess, public cmShared {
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
    // "-n <name>" beside -f, -c and -C: the machine of the host table the central manager is
    // (its address bound by its listeners and connections), as its master passes it.
    int daemonOptions() override { return DAEMON_OPTION_N; }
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

    // ----- start-up, signals and stop
    // The library's initialisation (with the daemons' command line "-f", "-c <directory>",
    // "-C <value>"), the command table (registerNegotiatorCommands), then the configuration
    // file and the log it names. Without a configuration the daemon cannot run: logged, exit
    // status 1.
    void initialize(int argc, char** argv) override;
    // The framework's main, which returns once a stop has shut the framework down; while the
    // stop (shutdown, on the signal thread) is still under way this thread waits for it to end
    // the process, so that the process object is never deleted under it.
    int main(int argc, char** argv) override;
    // SIGINT, SIGTERM and SIGHUP reach the handlers below; SIGPIPE is ignored.
    void set_sigs() override;
    // In this order: the stream listener, the collector listener, the Unix-socket listener, the
    // up-notice to this host's master (queued; nothing waits for it), the thread-count report
    // every 300 s while the statistics category is on, the timers of the step queues and of the
    // four reservation queues (every second), the scale-across contacts, and last the dispatch
    // thread (startNegotiateThread).
    void startThreads() override;
    // The collector listener: the local cluster's collector port (9612 without one).
    void startCollectorConnectionThread();
    // Starts the dispatch thread "negotiateThread" holding the process-wide control. When it
    // cannot be started the reason is logged and the process stops with status 1
    // (shutdown_status).
    void startNegotiateThread();
    // A local scale-across cluster's first contact with the main cluster (a RemoteCMContact to
    // the main cluster's first inbound job-queue machine); once the contact is made the reset
    // notice (LocalCMReset) goes to the main cluster's central manager.
    void requestMainCMContact();

    // ----- peer clusters marked up and down (cm/core/ClusterState.cpp)
    // The starters: each logs its line and starts a short thread for the record, which holds one
    // reference on it. A down request for a peer not marked up, and an up request for a peer
    // marked up, start nothing; an up request for a peer without contact only asks for contact.
    // A thread that cannot be started is logged and the peer keeps its state.
    void startClusterDownThread(GnMCluster* cluster) override;
    void startClusterUpThread(GnMCluster* cluster) override;
    void startResetClusterThread(GnMCluster* cluster) override;
    // On the main cluster, each polling period (MonitorLocalCMs): a poll (PollingLocalCM) to
    // every local cluster's central manager that is not marked up.
    void pollingLocalCM();
    // The thread bodies (the record as argument; its reference released at the end).
    static void markClusterUpThread(void* cluster);
    static void markClusterDownThread(void* cluster);
    static void resetClusterThread(void* cluster);
    // The marking. On the main cluster of a scale-across set each walks the scale-across steps
    // of "global_steppath" and moves their arrival states for the peer; the down walk tells each
    // job-queue daemon, in one ClusterDown notice, which of its steps changed; the up walk with
    // the peer's contact made re-arms the steps' timers and asks the job-queue daemons to send
    // the jobs again. Marking up ends with a contact request to the peer's central manager.
    void markClusterUp(GnMCluster* cluster);
    void markClusterDown(GnMCluster* cluster);
    // send_status callback: queues a RefetchJobs naming the cluster to the machine's job-queue
    // daemon when that daemon is up. Always 1.
    static int sendRefetchTx(cmMachine* machine, void* cluster);
    // "Killed by SIGTERM" / "Killed by SIGINT", then shutdown.
    void handleSigterm() override;
    void handleSigint() override;
    // The stop; never returns to its first caller (a later caller returns at once and leaves
    // the end to the first). A local scale-across cluster first tells the main cluster's
    // central manager that it goes (and waits until that notice is done); then the framework
    // stops its listeners and connections, the collector listener is stopped and closed, the
    // dispatch loop parks, the timers stop (stopTimers) and the process-wide records are
    // released (releaseAtStop; both once the loop has parked), printing stops and the process
    // exits with shutdown_status.
    void shutdown() override;
    // Stops every timer of the process object (the monitor, rebalance, thread-count, polling
    // and partition timers and the time-delay queues) and waits for an action under way, so
    // that no action reads the tables, the configuration or the locks that the exit's
    // destructors free. Takes no lock of its own and gives up the process-wide control while
    // it waits; an action that calls it does not wait for itself.
    void stopTimers();
    // The stop's release of the user and group records of the process-wide trees (with their
    // class-user and group-class records), which the exit would otherwise drop with the trees.
    // "Update Queues" is taken for writing and kept until the process ends: every change of the
    // queues and the records holds it, so nothing reads a record once it is freed. Runs once.
    void releaseAtStop();
    // Frees those records and empties both trees. The caller holds "Update Queues" (or runs
    // alone); each tree's path lock is taken for the walk.
    static void forgetAccountRecords();
    // Requests come from hosts the configuration knows: a machine stanza, the central-manager
    // list or the submit-only list names them, or a peer cluster's stanza names them among its
    // central managers or its inbound or outbound job-queue hosts (without regard to case). The
    // caller holds the configuration lock for reading, as a connection's thread does.
    bool peerHostKnown(const string& host) override;

    // ----- reconfiguration
    // SIGHUP: with a negotiator interval of 0 or less the reconfiguration runs at once, in the
    // calling thread; otherwise the reconfig flag is set and the dispatch event posted, and the
    // dispatch thread reconfigures between cycles.
    void handleSighup() override;
    // Called by the dispatch loop, which holds the configuration lock for reading and the
    // process-wide control: when the reconfig flag is set, gives both up, reconfigures, takes
    // them back and clears the flag. True when it reconfigured.
    bool performPendingReconfig();
    // The reconfiguration (cm/core/cmReconfig.cpp), under the configuration lock for writing,
    // "serverpath" (up to the fair-share rates) and "Update Queues": the fair-share records are
    // brought up to now, the configuration file is read again and init_params runs; a change of
    // this cluster's scale-across role is told to the main cluster's central manager
    // (LocalCMReset on becoming local, LocalCMShutdown with the old name on ceasing to be); the
    // fair-share rates are recomputed; every user, its class-user records and every group take
    // their limits again, a running limit raised above the running count (or lifted) marks
    // their queued steps for rescan, and marked records run their admission passes; the class
    // records are read again; machines take their job-queue daemon's job limit (with the same
    // rescan rule) and master-node exclusivity (a change resets their run classes' scan
    // memory), removed machines that were heard from go down when the drop switch is on, fenced
    // daemons that are up go down; the external scheduler's assigned steps are queued again for
    // rescan; every step's SYSPRIO is reset; a change from JIT to AT_SUBMIT staging removes the
    // data-staging windows. A file the reader refuses (logged with its file and line) leaves
    // the configuration in force and every record as it was. The caller holds no configuration
    // lock.
    void reconfig();
    // The reconfig flag under reconfig_lock.
    void setReconfigFlag(bool on);
    bool needsReconfig();

    // ----- the torus control system's messages
    // Body of the thread "cm::mhBridgeLogThread": startMhBridgeLog on the process object with
    // the pipe's read end.
    static void mhBridgeLogThread(void* negotiator, void* readEnd);
    // Copies each line that arrives on the pipe into the log ("%s\n", categories 0x20002), a
    // line longer than 4095 bytes in pieces of 4095, without the configuration lock. Returns
    // when a read fails or the pipe is closed, having handed the control system no stream.
    void startMhBridgeLog(FileDesc* readEnd);
    // The set-up's pipe, its stream and the log thread, made while the detail category is on
    // until the thread runs (init_params).
    void startMhBridgeLogThread();
    // The process object's end: the control system gets no stream, the pipe is closed and the
    // log thread awaited.
    void stopMhBridgeLog();

    // ----- the dispatch thread and the pending work
    // Body of the thread "negotiateThread": the dispatch loop on the process object `arg`.
    static void negotiateThread(void* arg);
    // The dispatch loop; returns only when an exception leaves it (its timer is cancelled
    // then). Cycles start at most Max_CM_cycle_delay apart, start to start; a request that ends
    // a wait early has its pending work done at once and moves the next cycle to
    // Min_CM_cycle_delay after the end of the last one, or to at once for waiting immediate
    // steps or an arrived fast-path step. With a maximum of 0 every cycle waits for a post. The
    // caller holds the configuration lock for reading (as a thread the framework starts does);
    // the loop gives it up, and the process-wide control, while it waits.
    void startNegotiations();
    // Asks for a dispatch cycle when the work flag is set (and clears it): posts the dispatch
    // event when the negotiator interval is positive, else runs the pending work in the
    // caller's thread. Called when a job-changing transaction ends.
    void tapNegotiatorThread() override;
    // Posts the dispatch event with code 1 unless it is already posted, under the event's lock.
    void postDispatchEvent() override;
    // The stop and the dispatch loop: once shutdown has begun the loop parks at its next step
    // (before its pending work and before a cycle), giving up the process-wide control and
    // the configuration lock, and never runs again; the stop waits for that (at most
    // kDispatchParkWaitMs) so that the exit's destructors free nothing a cycle still reads.
    // awaitDispatchParked is true when the loop has parked.
    void parkDispatchIfStopping();
    bool awaitDispatchParked();
    static constexpr int kDispatchParkWaitMs = 30000;
    // Applies the buffered job-state reports (fast-path ones first), then hands the new jobs to
    // the scheduler's processNewJobs, under "Update Queues" (and, with the backfill scheduler,
    // the preemption coordinator's lock around the reports). With nothing buffered it takes only
    // the read locks of the two counts.
    void processPendingWork();
    // Buffers one job-state report: the step carries the reference its handler took, which the
    // pending work releases after the report's effect. Sets the work flag.
    void pendingStatusUpdate(cmStep* step, AllCommands cmd) override;
    // Moves every buffered report into the two vectors (emptied first), fast-path ones first,
    // each buffer in arrival order; returns how many.
    int pendingStatusUpdates(SimpleVector<cmStep*>& steps, SimpleVector<AllCommands>& cmds);
    // Takes the reports out and runs each in order; returns how many.
    int processPendingStatusUpdates();
    // Runs the effect of one report and releases the step's reference.
    void processPendingStatusUpdate(cmStep* step, AllCommands cmd);

    // Takes "serverpath" and then "Update Queues" for writing, their lock lines naming `where`
    // (the configuration's and the reconfiguration's order).
    void lockServerpathAndQueues(const char* where);

    // Makes the scheduler of the local cluster's scheduler type while there is none (later
    // readings keep it, so a changed type takes effect at the next start): 2 API_scheduler with
    // api_scheduler_in_use set, 1 Hard, recorded in the preemption coordinator (made when
    // missing), any other type HoldandDefer; api_scheduler_in_use is cleared for those. Logs the
    // choice and runs scheduler_init for HoldandDefer and Hard. Called by init_params, under the
    // locks it holds.
    void createScheduler();
    // The default negotiation (cm/core/cmNegotiate.cpp). One dispatch cycle of the default
    // scheduler, on the dispatch thread with none of the queue, machine or step locks held:
    // under "serverpath" and "Update Queues" (both for writing, for the whole cycle) the run
    // classes whose defer time passed are opened again, the classes' rescan marks become the
    // run classes' rescan flags and are cleared, then every machine chooses a step in the
    // preference pass and in the requirement pass; the machines that took work have their
    // projected loads raised. A cycle that chose a step asks for the next one at once; one that
    // chose nothing starts the steps waiting at their minimum of machines. The cycle's time is
    // added to cumulative_dispatch_time.
    void do_negotiations() override;
    // One walk over the machines of `walk` (machines of "serverpath", in its order: those the
    // cycle's first walk noted as able to take a step, see do_negotiations), pass 1 the
    // preference pass, 0 the requirement pass: each available machine that is not busy picks,
    // over its open run classes that need a scan, the best step it can run (negotiate_steps),
    // which is given the machine (assign_step) and started once it has all it needs
    // (start_step). Machines whose projected load must rise are appended to `machines`. 1 when
    // some machine chose a step. The caller holds "serverpath" and "Update Queues" for writing.
    int negotiate_machs(Vector<cmMachine*>* machines, int pass, const std::vector<cmMachine*>& walk);
    // The walk of one class's idle steps (`idle`, best first) for the allocation's machine: the
    // first step that passes every test becomes this class's find and replaces `candidate` when
    // it ranks before it (step_prio_compare). Steps stamped before the run class's run_stamp,
    // and steps the machine rejected, are passed over untested. 1 when a step was found; -1
    // when none was and some step was refused for a reason that may change (START, the master
    // rule of a class that needs a master, adapters, consumable resources, REQUIREMENTS that
    // cannot be evaluated); 0 otherwise. A step passed over by the job-queue daemon's, its
    // user's or its group's running limit carries that limit's blocked-by mark alone
    // (MAX_JOBS_SCHEDULED, MAXJOBS_USER, MAXJOBS_GROUP); one that passes the three carries none.
    // The caller holds "serverpath", "Update Queues" and the machine's lock for writing; each
    // step's write lock is taken and released here.
    int negotiate_steps(Machine_Allocation* allocation, RunClassRec* runclass, BTreePath<cmStep, cmStep>* idle,
                        cmStep*& candidate, int pass);
    // Takes received jobs into the model and queues their steps; the caller holds
    // "Update Queues" (and, for the new-jobs list, "new_jobs_list") for writing and releases
    // the list's job references afterwards. In list order each job is dropped when its
    // job-queue daemon is not up; a copy of a held job (its IN_JOBPATH mark) has its known
    // steps reconciled and is dropped; a new job enters "jobpath", then its steps in identifier
    // order (compared as text) "global_steppath" and their queues, and check_new_steps runs on
    // them. A recurring job's occurrence whose predecessor is inactive first terminates the
    // predecessor's steps; one whose predecessor is still active is taken as a copy. Last, the
    // steps taken in that may hold machines have their window bookkeeping rebuilt, and the
    // jobs a JobNew marked for it have their maps forwarded (JobNewCommand::forwardNewJobMaps).
    void process_received_steps(Vector<cmJob*>* jobs) override;
    // Reads the jobs of one request of kind `kind` (the command id: 7 JobNew, 171
    // RecurringJobArrived, 25 or 181 SendAllJobs, the last followed by each job's maps) off the
    // stream up to the end marker, appending each to `jobs` with a reference for the vector.
    // A job is taken only when `peer`, the machine the connection was authenticated for, is
    // the job's job-queue host by name or alias. A job id already in "jobpath" gets its
    // IN_JOBPATH mark (not for 171), unless it is a remote copy that differs from the held
    // one, for which the daemon is asked to remove its copy; under the backfill scheduler a
    // new job's fast-path steps are marked. 1 when the end marker was read; 0 when a read
    // fails, an element is of another type or a job is refused (that job is deleted, the rest
    // of the stream is not read): the jobs appended so far stay in the vector. Takes only the
    // lock of "jobpath", alone.
    int receive_steps(GnStream& stream, Vector<cmJob*>* jobs, int kind, Machine* peer) override;
    // The new-step check, on the identifiers of one new job's steps: each Idle or Held step
    // that the configured scheduler can never run gets the numbered reasons in its messages,
    // is reported to its job-queue daemon (JobNotRunCommand) and becomes Not Run under its
    // write lock; an immediate step that passes is listed in immediate_steps_list once. Nothing
    // with the external scheduler. The caller holds "Update Queues"; "global_steppath" is held
    // for reading across the list.
    void check_new_steps(UiList<string>* ids);
    // The scale-across hand-overs of the intake (cm/core/ScaleAcrossDistribution.cpp).
    // receiveJobMaps marks the job's first step as this cluster's copy and reads the two map
    // buffers that follow a job in a SendAllJobs answer of kind 181, decoding each present one
    // onto the job; a buffer that would change the job's id, owner or job-queue host is refused
    // ("Cannot apply") and the job kept as it was. 0 when a buffer cannot be read.
    // processNewScaleAcrossStep (a step just taken in): on the main cluster the step is
    // reconciled with its own arrived-cluster list and, when it was already dispatched, gets
    // its main node back; on a local cluster a distributed copy reports its arrival.
    // processDuplicateScaleAcrossStep (a known step a resynchronising daemon sent again): on the
    // main cluster an Idle step leaves the preemption coordinator and the step is reconciled
    // with the copy; on a local cluster a distributed copy reports its arrival again. Both run
    // with "Update Queues" held and take the coordinator's and the step's locks.
    int receiveJobMaps(GnStream& stream, cmJob* job);
    void processNewScaleAcrossStep(cmStep* step);
    void processDuplicateScaleAcrossStep(cmStep* known, cmStep* received);
    // Main cluster: decides which peer clusters get the job's copy (the job's requested list,
    // or every local scale-across cluster for an empty list or "any") and orders the job's
    // job-queue daemon to forward it to those up and contacted and not yet sent to
    // (DistributeJob), arming the first step's arrival timer. The reasons a requested cluster
    // is left out go to the step's distribution message, emptied first. insert_sending_list is
    // the decision for one cluster, with the step's _scale_across_lock held for writing.
    void distribute_job(cmJob* job) override;
    void insert_sending_list(cmStep* step, GnMCluster* cluster, Vector<string>& sending);
    // A share of a scale-across step that the main cluster distributed here arrived, or was
    // vacated and is Idle again: the main cluster's central manager is told that it is on this
    // cluster (a MetaResponseStepArrived whose refusal counts as a failed delivery).
    void distributed_step_arrived(string step_id) override;
    ScaleAcrossClusterStates& dispatchCycleStates() override { return dispatch_cycle_sync; }
    Hashtable<string, cmStep*>& scaleAcrossIdleSteps() override { return scale_across_idle_steps; }
    // Passes a request on a step that the main cluster of a scale-across setup distributed here
    // on to the main cluster: runs RELEASEDIR/bin/<command> with `option` (when given), "-X",
    // the main cluster's name and the step's identifier, each word one argument (no shell),
    // and waits for its end without the process-wide control; a failed start or an
    // unsuccessful end is logged. Nothing is forwarded (and only the first case is logged)
    // with an empty RELEASEDIR, without scale-across scheduling, or without a multi-cluster
    // record or a main cluster. The step is not changed. The caller holds no lock.
    void process_scale_across_step(cmStep* step, const char* command, const char* option) override;

    // Tells the scheduler, when there is one, of the machine and its number.
    void incMachineIndex(cmMachine* machine) override;

    // ----- step queues by state (cm/core/cmQueues.cpp) and idle admission (cm/core/cmAdmission.cpp)
    // Every change of a step's state is dequeue_step, the change, enqueue_step. The callers hold
    // "Update Queues" and the step's write lock (add_step_queue, update_step_queue and
    // addmax_step take the step's lock themselves); an operation takes, one at a time, the
    // locks of the trees it changes, of the step's machines and of the other steps it reorders
    // or marks. A step whose state and queues disagree stops the process.
    //
    // Puts the step into the queues of its state; an Idle step becomes Hold, Deferred or Not
    // Queued here when it is held, deferred or not admitted.
    void enqueue_step(cmStep* step) override;
    // Takes the step out of the queues of its state; a Hold, Deferred or Not Queued step is Idle
    // afterwards.
    void dequeue_step(cmStep* step) override;
    void enqueue_step_idle(cmStep* step);
    // The fast-path and global wait queues: an insertion marks the queue for the position
    // refresh, a removal clears the step's waiting-queue kind and position.
    void enqueue_fastpath(cmStep* step);
    void enqueue_globalwait(cmStep* step);
    void dequeue_fastpath(cmStep* step);
    void dequeue_globalwait(cmStep* step);
    // The preempted queues, counted in the user's and the group's preempted-queued counts.
    void enqueue_systempreempted(cmStep* step);
    void enqueue_userpreempted(cmStep* step);
    void enqueue_step_system_preempted(cmStep* step) override;
    void enqueue_step_user_preempted(cmStep* step) override;
    int dequeue_systempreempted(cmStep* step) override;  // 1 removed, 0 absent
    bool apiSchedulerInUse() const override { return api_scheduler_in_use != 0; }
    int dequeue_userpreempted(cmStep* step) override;  // 1 removed, 0 absent
    void dequeue_preempted(cmStep* step);
    // The hold, completed and minimum paths: 1 inserted, 0 already there; true when removed.
    int enqueue_hold(cmStep* step);
    int enqueue_completed(cmStep* step);
    int enqueue_minimum(cmStep* step);
    bool dequeue_hold(cmStep* step);
    bool dequeue_completed(cmStep* step);
    bool dequeue_minimum(cmStep* step);
    // The placements of the states that take more than one tree. enqueue_step_running answers 1
    // when it discarded a never counted step without machines (it is Terminated then);
    // enqueue_step_completed answers 1 for a Completed step already queued Completed. A nested
    // completion (1) does not release the completing step's dependents.
    int enqueue_step_running(cmStep* step);
    void enqueue_step_preempted(cmStep* step);
    int enqueue_step_completed(cmStep* step, int nested);
    void enqueue_step_terminated(cmStep* step);

    // Admission of an Idle step under its user's, group's and class-user record's queued and
    // idle limits: the step takes an admission slot (cmStep::QUEUED) or waits in the not queued
    // queues with its reason bits; its job-internal dependency is resolved first.
    void add_to_user(cmStep* step) override;
    // Exchanges the sort keys of two steps, unless one has its SYSPRIO fixed.
    void swap_key(cmStep* a, cmStep* b);
    // A step that left a running slot: the waiting steps of a job-queue daemon, user or group
    // that it brings from its running limit to one below are marked for rescan.
    void check_maxrunning(cmStep* step);
    // Reconciles a known step with the copy its job-queue daemon sent again.
    void update_step_queue(cmStep* current, cmStep* received);
    // Enters a new step: its job-queue daemon's step tree, admission, its queues.
    void add_step_queue(cmStep* step);
    // Gives back the step's admission slot and lets the records that were at their limits take
    // in held-back steps.
    void unqueue_step(cmStep* step);
    // Admits a held-back Not Queued step that a record's pass chose.
    void addmax_step(cmStep* step) override;

    // Listings of the admission queues (queue-limits category), and the refresh of the
    // waiting-queue kinds and positions of the queues that changed since the last one.
    void show_queues(cmStep* step) override;
    void show_queues_usergroup() override;
    void update_queue_info() override;
    // The steps of the job with that identifier that the command's check_step takes, in the
    // job's order, each with a reference for the list; nothing for an unknown job.
    void scan_steps(Vector<cmStep*>* list, string* job_id, ScanSteps* command) override;
    // The steps of every queue that the visitor's check_step takes, each with a reference for
    // the list: each current machine's running then pending steps (under "MachineSync" for
    // reading and the machine's lock), each class's waiting then not queued steps, the deferred
    // steps, the held and the completed steps. Takes "Update Queues" for the whole scan; the
    // preempted, global wait, fast-path and other time-delay queues are not visited.
    void scan_steps(Vector<cmStep*>* list, ScanSteps* visitor) override;
    // The steps of the machine's job-queue daemon (its schedd_steppath, under that tree's lock
    // held for reading) that the visitor's check_step takes, each with a reference for the list.
    void scan_steps(Vector<cmStep*>* list, cmMachine* machine, ScanSteps* visitor) override;
    // The steps of the user's class-user records that the visitor's check_step takes, each
    // with a reference for the list: record by record in class order, its queued tree, then
    // its not queued tree. The caller holds "Update Queues".
    void scan_steps(Vector<cmStep*>* list, UserRec* user, ScanSteps* visitor) override;
    // One machine monitor pass; `interval` in seconds. A machine that is connected or whose
    // execution daemon is up and that has not reported for more than `interval` seconds goes
    // down (cmMachine::machine_down); one that ran steps with its execution daemon up becomes a
    // candidate and is kept on machine_down_candidate_list at the end of the pass. A listed
    // machine whose execution daemon is up again leaves the list; the others count a miss and
    // their assigned steps are reported: each step's job-queue daemon, when up, gets one
    // MachineDownCommand naming every machine of the step reported in this pass. Machines whose
    // initiators are unaccounted for get a VerifyJobsOutboundTransaction every second pass.
    // The scan takes "MachineSync" and each machine's lock for reading only; "Update Queues" is
    // taken (before machine locks) only when a machine is stale or the list is not empty.
    void monitor_machines(int interval);
    // Scan actions. set_rescan_on(step, skip, null) marks an Idle step other than `skip` for
    // rescan under its write lock; set_queue_info(step, &kind, &counter) gives the step the
    // kind and the counter as its position and counts on.
    static void set_rescan_on(cmStep* step, void* skip, void* third);
    static void set_queue_info(cmStep* step, void* kind, void* counter);
    // Now, as microseconds since start_time: the rescan stamp of steps and run classes.
    double rescan_stamp() const override;
    // Stamps the step for rescan and marks its class.
    void mark_rescan(cmStep* step) const override;
    // Gives back the machines that the steps of AssignedQueue hold on the machine: each such
    // step is queued again, which takes it out of AssignedQueue with its assignments, and is
    // marked for rescan. Takes "Update Queues"; the caller holds "serverpath".
    void release_assigned(cmMachine* machine) override;
    // AssignedQueue's scan action: appends the step to the Vector<cmStep*> `steps`, with one
    // reference, once for each of its assigned machines that is `machine`. Takes the step's
    // read lock. A null argument stops the process.
    static void check_machine_assigned(Context* step, void* steps, void* machine);

    // ----- task assignment and the start of a step (cm/core/cmStart.cpp)
    // Gives the allocation's machine to the step as its next processor: 1 when the step is to be
    // started now, 0 while it waits for more machines (below its minimum in AssignedQueue, at
    // its minimum in minimumpath). `machines`, when given, receives the machines whose projected
    // load must rise now. The caller holds "serverpath", "Update Queues", the machine's and the
    // step's write locks.
    int assign_step(Machine_Allocation* allocation, cmStep* step, Vector<cmMachine*>* machines);
    // 0 when the allocation machine's adapters cannot serve all the step's adapter
    // requirements, else the fewest task instances a serving adapter reported (2147483647 when
    // none was asked). The last argument is not used.
    int check_adapter_usage(cmStep* step, Node* node, Machine_Allocation* allocation,
                            GnAdapter::_can_service_when when, int);
    // Makes the step Pending with its dispatch time and wall-clock end times, queues it again
    // and queues its start order (JobStartCommand) to its job-queue daemon. The caller holds
    // the step's write lock and none of its machines' locks.
    void start_step(cmStep* step) override;
    // Raises machine i's projected load by weights[i] starts (1 without weights) and puts it
    // back into "serverpath" at its new MACHPRIO; a machine marked SERVERPATH_CHANGE is left out
    // and its mark cleared. The caller holds "serverpath" for writing and no machine lock.
    void adjust_loadavg_machs(Vector<cmMachine*>* machines, Vector<int>* weights);
    // The same for every machine of a started step, weighted by the tasks it runs there.
    void adjust_loadavg(cmStep* step) override;

    // ----- what the shared state's users ask of the folders above them (cm/core/cmSharedHooks.cpp),
    // and the time-delay queues and the framework's process object as they see them
    GnNetProcess& netProcess() override;
    TimeDelayQueue& inactiveQueue() override;
    TimeDelayQueue& rejectQueue() override;
    TimeDelayQueue& wallClockHardQueue() override;
    TimeDelayQueue& wallClockSoftQueue() override;
    TimeDelayQueue& reservationSetupQueue() override { return ReservationSetupQueue; }
    TimeDelayQueue& reservationStartQueue() override { return ReservationStartQueue; }
    TimeDelayQueue& reservationEndQueue() override { return ReservationEndQueue; }
    TimeDelayQueue& reservationRemoveQueue() override { return ReservationRemoveQueue; }
    void informScheduler(cmMachine* machine) override;
    void manageWallclockQueue(cmStep* step) override;
    ResourceAmount<int>* freeMachines() override;
    bool backfillRunning() override;
    void groupMachine(cmMachine* machine) override;
    PreemptCoordinator* coordinator() override;
    void stageTermination(cmStep* step, bool real) override;
    void checkDstgDependentSteps(cmStep* step) override;
    void virtualUnassign(Hard* backfill, cmStep* step, bool single) override;
    void lockMachinesOf(cmStep* step) override;
    void unlockMachinesOf(cmStep* step) override;
    TorusRequirements* torusRequirements() override;
    // The pass's timeline space: the one held, or one made now (no containers, no step, the
    // backfill scheduler, times noted) and initialised, which collects its containers. The
    // caller holds the preemption coordinator's lock for writing.
    ClusterAvailabilityVSpace* getClusterAvailabilityVSpace() override;
    ClusterAvailabilityVSpace* currentClusterAvailabilityVSpace() override { return cluster_availability_vspace; }
    void discardClusterAvailabilityVSpace() override;
    bool fastpathInterruptPending() override { return fastpath_interrupt_enabled.load() && fastpath_step_arrived.load(); }
    void setFastpathInterruptEnabled(bool on) override { fastpath_interrupt_enabled = on; }
    int longestWallClockLimit() override { return longest_wall_clock_limit; }
    void setReservationStatus(cmReservation* reservation, int state) override;
    void sendReservationData(cmReservation* reservation) override;
    void sendReservationRemoveOrder(Reservation* reservation) override;
    void processRecurringReservation(const string& id, bool same) override;
    void beginReservationWork() override;
    void endReservationWork() override;
    OutboundTransAction* newSendAllReservations(cmMachine* machine) override;
    OutboundTransAction* newEnableNegotiatorQueue(int command, cmMachine* machine) override;
    OutboundTransAction* newSendAllJobs(int command, cmMachine* machine) override;
    OutboundTransAction* newVerifyJobs() override;
    OutboundTransAction* newPreemptJob(const string& step_id, const string& preempted_by, int code) override;
    OutboundTransAction* newResumeJob(const string& step_id) override;
    OutboundTransAction* newJobTerminate(cmStep* step, const string& requester, int kind) override;
    OutboundTransAction* newJobNotRun(cmStep* step) override;

    // ----- step look-ups (cm/core/cmLookup.cpp)
    // The step of that identifier in "global_steppath", with a reference for the caller, or
    // null. Takes the tree's read lock alone; the lock lines name `fn`.
    cmStep* find_step(const string& id, const char* fn) override;

    // ----- scalars, lists and timers
    int rescan_queue_interval = 0;                  // seconds; set with the configuration
    UiList<cmMachine> machine_down_candidate_list;  // machines down whose steps are to be reported; no references
    double cumulative_dispatch_time = 0.0;          // seconds spent in dispatch cycles
    std::atomic<int64_t> steps_tested{0};           // steps the negotiation tested, all cycles
    class ShowThreadCount ShowThreadCount;
    class MonitorMachines MonitorMachines;
    class Rebalance Rebalance;
    class CleanMhPartitions CleanMhPartitions;
    class MonitorLocalCMs MonitorLocalCMs;

    // ----- indexes, step queues and time-delay queues
    class InactiveQueue InactiveQueue;                   // jobs whose steps have all ended
    class RejectQueue RejectQueue;                       // machines' rejections of steps
    class WallClockHardQueue WallClockHardQueue;         // running steps by hard wall-clock end
    class WallClockSoftQueue WallClockSoftQueue;         // running steps by soft wall-clock end
    BTreeManager<cmStep, string> userpreemptedpath;      // user-preempted steps
    SimpleVector<cmStep*> pending_status_steps;                     // steps of buffered job-state reports
    SimpleVector<AllCommands> pending_status_commands;              // their command ids, same order
    SimpleVector<cmStep*> pending_status_steps_fastpath;            // the same for fast-path steps,
    SimpleVector<AllCommands> pending_status_commands_fastpath;     // drained first
    Semaphore pending_status_update_lock;                           // "pending_status_update_lock"
    BTreeManager<cmMachine, cmMachine> RESserverpath;               // machines in reservation order
    // The machine tree the running placement strategy walks: serverpath or RESserverpath.
    BTreeManager<cmMachine, cmMachine>* current_machine_path = &serverpath;
    BTreeManager<cmMachine, cmMachine>& useMachinePath(bool reservation) override {
        current_machine_path = reservation ? &RESserverpath : &serverpath;
        return *current_machine_path;
    }
    BTreeManager<cmStep, cmStep> orphanpath;                        // steps whose reservation is missing or not theirs
    BTreeManager<cmStep, cmStep>& orphanPath() override { return orphanpath; }
    class ReservationSetupQueue ReservationSetupQueue;
    class ReservationStartQueue ReservationStartQueue;
    class ReservationEndQueue ReservationEndQueue;
    class ReservationRemoveQueue ReservationRemoveQueue;

    // ----- shared tables, locks and process state
    Semaphore _scale_across_lock;                          // "_scale_across_lock"
    string unix_socket_path;                               // see netprocessUnixPath
    InetListenInfo collector_listen_info;                  // the collector listener
    int api_scheduler_in_use = 0;                          // 1 with the external-program scheduler
    class AssignedQueue AssignedQueue;                     // parallel steps holding assigned machines
    class DeferredQueue DeferredQueue;                     // deferred steps waiting for their start date
    Event dispatch_event;                                  // what the dispatch thread waits on between cycles
    FileDesc* bridge_log_pipe[2];                          // read and write end of the torus bridge's log pipe
    FILE* bridge_log_stream = nullptr;                     // the pipe's write end for the bridge
    int bridge_log_fd = -1;                                // descriptor of the bridge's messages; -1: none
    // The log thread's read loop has ended: the bridge gets no stream any more. Under
    // bridge_log_lock, with every hand-over of the stream.
    bool bridge_log_ended = false;
    std::mutex bridge_log_lock;
    std::promise<void>* bridge_log_exit = nullptr;          // kept by the log thread when it starts
    std::future<void> bridge_log_gone;                     // ready once the log thread has ended
    int queue_dirty_flags = 0;                             // 1 systempreempted, 2 globalwait, 4 fastpath changed
    Semaphore queue_dirty_flags_lock;                      // "queue_dirty_flags"
    bool reconfig_flag = false;                            // a reconfiguration waits for the dispatch thread
    Semaphore reconfig_lock;
    Timer dispatch_cycle_sync_timer;
    Event dispatch_cycle_sync_event;
    Hashtable<string, cmStep*> scale_across_idle_steps;                // idle scale-across steps by step id
    ScaleAcrossClusterStates dispatch_cycle_sync;                      // the local clusters' synchronisation answers
    ClusterAvailabilityVSpace* cluster_availability_vspace = nullptr;  // built per backfill pass
    time_t cluster_availability_vspace_time = 0;                       // when it was built
    std::atomic<int> shutdown_status{0};        // the exit status of the stop; 1 after a failed start
    std::atomic<bool> shutdown_started{false};  // shutdown is under way
    pthread_t dispatch_thread_id{};             // written before dispatch_running is set
    std::atomic<bool> dispatch_running{false};  // the dispatch loop has started
    std::atomic<bool> dispatch_parked{false};   // it has stopped for good at the shutdown
    std::atomic<bool> released_at_stop{false};  // releaseAtStop has run
    std::mutex dispatch_park_lock;              // with dispatch_parked_cv, the stop's wait for it
    std::condition_variable dispatch_parked_cv;
};

// Writes every step the process object knows to the file at `path`, made afresh
// (cm/model/DumpFile.h), while the dump category (0x400000) is on; otherwise returns at once, taking
// no lock. The file holds a line "orphanpath: <step id>" per step of orphanpath, two newlines,
// then each step of global_steppath as Step::to_string describes it, one per line. Takes the
// lock of orphanpath for writing and, after releasing it, that of global_steppath for reading.
void print_cmStep(char* path);

#endif
