#ifndef GANTREL_PEERS_SCHEDD_SCHEDD_H
#define GANTREL_PEERS_SCHEDD_SCHEDD_H

// Schedd: the stand-in job-queue daemon Gantr_schedd. It owns the users' jobs: it takes
// submissions (SubmitJobInboundTransaction), numbers and names each job, keeps it in its spool
// (JobSpool) and in memory, and reads the spool back at start.
//
// It runs where its machine stanza sets schedd_runs_here, serves on SCHEDD_STREAM_PORT and on
// the socket "schedd_unix_stream" in the communication directory, logs to SCHEDD_LOG and reads
// requests of at most SCHEDD_MAX_RECORD_SIZE bytes. Started with "-n <name>" it keeps its spool
// in the directory <SPOOL>/<name>.
//
// Towards the central manager, once it serves: ScheddReset (22), then ScheddInfo (19, every
// MACHINE_UPDATE_INTERVAL seconds after, with the queued steps' counts by state), and on SIGTERM
// or SIGINT ScheddShutdown (24). It answers the central manager's SendAllJobs (25),
// EnableNegotiatorQueue (118) and SendAllReservations (131). After its reset it sends no JobNew
// (7) until EnableNegotiatorQueue arrives: a job submitted meanwhile goes in a SendAllJobs answer
// or in a JobNew after the enable. Every job stays queued once told: the next SendAllJobs carries
// it again.
//
// The steps the central manager starts (ScheddSteps.cpp). It takes the central manager's step
// orders (StepOrderInboundTransaction): JobStart (3) starts the step on every machine the order
// names (StartStep to their execution daemons), JobFlags (4), JobPrio (5) and JobNotRun (65)
// change the step, MachineDown (2), PreemptJob (95), ResumeJob (96) and JobTerminate (133) act on
// the step's machines (StepSignal). From the execution daemons' answers and their StepStatus
// events (StepStatusInboundTransaction) it reports the step's state to the central manager
// (JobReportOutboundTransaction, queued with retries), each change in the spool first:
//   JobStarting (114)   every machine accepted the start (the step is Starting)
//   JobStarted (9)      every machine started its tasks (Running)
//   JobCompleted (10)   every task ended (Completed); the code is the first non-zero wait status
//   JobRejected (11)    a machine refused the start; the others' tasks were ended first (Idle)
//   JobVacated (12)     the tasks ended after a vacate, a MachineDown, the end of its tasks by
//                       one of its machines (an ended event "flushed", "stopped" or "lost") or a
//                       verify event of a machine that did not list the step (Idle; on hold
//                       after a vacate that holds)
//   JobRemoved (8)      the tasks ended after a remove, or at once for a step not running
//   JobPreempted (98)   every machine answered the suspend (Preempted); at once for a step none
//                       of whose tasks has started anywhere. Tasks that have not started when
//                       the suspend comes are suspended as they start, and their start is not
//                       reported until a resume
//   JobResumed (99)     every machine answered the resume (Running); at once for a step
//                       preempted before any task started
// Each report carries the dispatch time of the start. The owner is told of a step's start and
// of its end (Completed, Removed, and Not Run by the central manager's JobNotRun) as
// OwnerNotice says: by mail as the step's notification asks, the reasons of a step that did
// not run in its error or output file, and for a job with a notification address (gnsubmit
// -s) through the installed step notifier (StepNotifier). A job whose steps have all ended
// (Completed, Removed, Not Run) leaves the queue and the spool. At start the daemon goes on with
// the dispatches the spool holds: starts not yet answered are sent again, and so are the
// signals of a dispatch that is ending.
//
// Drain (45) and Resume (46) from this machine's master (ScheddDrainInboundTransaction): a
// drained daemon refuses every new submission (NOT_SERVED, "<daemon> on <machine> is drained")
// and reports its state in ScheddInfo as Draining while it holds jobs and Drained when it holds
// none; a resumed one takes submissions and reports itself available again. The mark is kept
// in memory only: a daemon started again is available.
//
// Fair share (ScheddFairShare): the daemon keeps its owners' and groups' usage in its spool,
// adds the CPU seconds of each machine's "ended" event of a step, sends the table
// (sendFairShareData, 153) after such an event and every MACHINE_UPDATE_INTERVAL seconds while
// fair share is on and it holds a record, and takes the central manager's FairShareOrder (155): reset empties it,
// restore replaces it.
//
// Test controls (SCHEDD_TEST_CONTROLS, PeerControls) of its own: "omit=N,..." leaves those job
// numbers out of SendAllJobs answers, "info=23" sends ScheddInfo as 23 in place of 19,
// "dispatch=STEP:TIME" gives the next report of step STEP that carries a dispatch time TIME in
// its place, "code=STEP:CODE" gives its next JobCompleted the code CODE, "notice=MS" sends the
// shutdown notice (24) before a SendAllJobs is answered and answers MS ms after it went; its
// after[ID] requests
// are 22 and 24. "transfer=MS" holds each move of a job to another cluster MS ms before the job
// is handed over. "usage=OWNER:GROUP:SECONDS,..." adds those CPU seconds to the fair-share
// table at start, as steps of that owner and group would. "resource_hold=NAME,..." submits the
// steps of those step names on resource-submission hold (Step::MODIFY_HOLD), as a step that
// lacks required consumable resources is held. "hold_reports=N,..." holds back the job-state
// reports of those command numbers while the control names them; once a configuration read
// again no longer names a number, its held reports go in the order they were queued. The retry
// control also sets the retry
// delay of its queues to the execution
// daemons.
//
// Lock rule: `queue_lock_` guards the queued jobs, the spool, the dispatches' progress and the
// state towards the central manager; it is held while a submission is numbered and while a
// step's change is made, never across a socket read or write nor a file write of the spool. It
// is taken by a QueueHold. The spool writes of the changes made under a hold, and the
// transactions queued under it, are its commit (JobSpool::Commit): entered before the lock is
// released, so in the order of the holds, and finished after, before the hold's caller goes on.
// The commits that arrive together are written as one group, with one flush of each file and
// one of the directory, and their transactions are queued once the whole group is on disk, in
// the order they were made (so a change is on disk before anything it led to is sent, and
// before the transaction that made it answers). A submission is numbered and its job encoded
// under the lock, written in a commit of its own after it, and queued (in memory, where the
// central manager and the queries find it) only once it is on disk, by that commit's follow-up,
// which takes the queue lock (so no one waits for a commit with the queue lock held). Besides
// that, a commit takes no other lock of the daemon.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "peers/common/PeerDaemon.h"
#include "peers/common/StepExchange.h"
#include "peers/schedd/JobSpool.h"
#include "peers/schedd/OwnerNotice.h"
#include "peers/schedd/ReservationCopies.h"
#include "peers/schedd/ScheddFairShare.h"
#include "peers/schedd/ScheddInfoOutboundTransaction.h"
#include "peers/schedd/SpoolTakeover.h"
#include "peers/schedd/StartdStepOutboundTransaction.h"
#include "peers/schedd/StepNotifier.h"
#include "peers/schedd/StepProgress.h"

class CkptUpdateData;
class GnModifyParms;
class GnMoveJobParms;
class Job;
class Machine;
class OutboundTransAction;
class PeerTimer;
class Reservation;
class ReservationNumbers;
class Step;

class Schedd : public PeerDaemon {
public:
    Schedd();
    ~Schedd() override;

    const char* myName() override;
    GnDaemonSettings& daemonSettings(GnCluster& cluster) override;
    bool runsHere(const GnMachineConfig& machine) override;
    const char* runsHereKeyword() override { return "schedd_runs_here"; }
    const char* unixSocketName() override;
    int streamPort() override;
    void registerCommands(CommandTable& table) override;
    bool start() override;
    void reconfigured() override;
    void serving() override;
    void stopping() override;
    const char* testControlsKeyword() override { return "SCHEDD_TEST_CONTROLS"; }
    const char* const* ownControls() override;
    void requestAfterOrder(int request) override;
    void periodicReport() override {
        queueScheddInfo();
        sendFairShare();
    }

    // The fair-share usage of the steps run here (ScheddFairShare); null before start.
    ScheddFairShare* fairShare() { return fair_share_.get(); }
    // Queues a sendFairShareData (153) with the table, while fair share is on, the table holds
    // a record and the daemon does not stop, and unless one is on its way already: `changed`
    // (the table has taken a step's usage) queues it all the same, so that the central manager
    // has the new table without waiting for the next interval; one that waits in the queue
    // takes the new table in place of the one it had.
    void sendFairShare(bool changed = false);

    // Queues a submitted job: gives it the next number, names it "<machine>.<number>" and its
    // steps "<machine>.<number>.<index>", makes this machine its job-queue host, `submit_host`
    // its submitting host, now its queue date and `user` (with the user's ids and group from
    // the password database) its owner, starts its steps Idle (each preemptable unless it keeps
    // checkpoints or stages data), writes it to the spool and keeps it.
    // SubmitJobRequest::OK with the number once the job is on disk, or a negative code with the
    // message.
    int submit(Job& job, const string& user, const string& submit_host, int& number, string& message);

    // The jobs a SendAllJobs answer carries: copies of every queued job but those a test control
    // leaves out, in number order, each with a reference for the caller, made of the jobs as
    // they stood at one moment under the queue's lock. None of them waits for the enable any
    // more.
    std::vector<Job*> jobsToReport();
    // Copies of every queued job in number order, as they stood at one moment under the
    // queue's lock, each with a reference for the caller (the job query).
    std::vector<Job*> queuedJobs();
    // EnableNegotiatorQueue: from now on a new job goes to the central manager at once; the
    // jobs that wait for the enable go now.
    void enableNegotiatorQueue();
    // Queues a make-reservation relay (MakeReservationRelay) to the central manager, unless it
    // names a step of a job held here while the queue is not enabled: the central manager has
    // not taken that job yet, and would answer that the step does not exist. Such a relay is
    // held and queued by the enable, behind the JobNews it queues. A relay held when the daemon
    // stops is deleted (its waiting request is answered without the central manager's code).
    void relayAfterIntake(const string& step_id, OutboundTransAction* t);
    // Queues a ScheddInfo unless one is on its way already.
    void queueScheddInfo();
    // Queues a ScheddInfo when the queued steps' counts differ from the last one's, unless one
    // is on its way already (every second once the daemon serves: a change reaches gnstatus
    // without waiting for the machine-update interval).
    void tellChangedCounts();

    // ----- the steps the central manager starts (ScheddSteps.cpp)
    // The administrator's drain (true) or resume of the daemon; a ScheddInfo with the new
    // state follows.
    void setDrained(bool drained);
    // The state ScheddInfo reports: SCHEDD_AVAIL, or while drained SCHEDD_DRAINING with jobs
    // queued and SCHEDD_DRAINED without.
    int reportedState();

    // The central manager's step orders: each makes its change, writes it to the spool and
    // queues what it leaves for the execution daemons and the central manager. False (logged,
    // nothing changed) for a step the daemon does not hold, and for a JobStart that cannot
    // start the step.
    bool jobStart(const string& id, Step& sent);
    bool jobFlags(const string& id, const std::vector<int>& values);
    bool jobPrio(const string& id, int prio);
    bool jobNotRun(const string& id, const string& messages);
    bool machineDown(const string& id, const std::vector<string>& machines);
    // RemoveDuplicateRemoteJob: the job of that id leaves the queue and the spool, whatever
    // its steps' states (the central manager keeps another copy). False (logged) for a job the
    // daemon does not hold.
    bool removeDuplicateJob(const string& job_id);
    // The administrator's purge of machines that are gone for good (gnctl purge): every step
    // with tasks on one of them is taken as ended there, as after a MachineDown of that
    // machine, so that it is vacated and goes back to the queue. The number of steps.
    int purgeMachines(const std::vector<string>& machines);
    // The central manager has (re)started: it hears the daemon's reset and its ScheddInfo, and
    // so asks for the jobs again.
    void centralManagerUp() override;
    bool preemptJob(const string& id);
    bool resumeJob(const string& id);
    // `tell_hold`: the JobVacated of a hold (kind 2) tells the central manager of the hold (the
    // daemon's own hold after a checkpoint, which the central manager did not order).
    bool jobTerminate(const string& id, int kind, bool tell_hold = false);
    // An execution daemon's answer to a StartStep (0, or a refusal code) or a StepSignal (0, or
    // -1: it does not run the step) of the dispatch of `dispatch_time`.
    void startAnswered(const string& id, int dispatch_time, const string& machine, int code, const string& reason);
    void signalAnswered(const string& id, int dispatch_time, const string& machine, int action, int code);
    // Whether the dispatch still waits for the start's answer of `machine`: a start whose
    // dispatch has ended or given the machine up is not sent again.
    bool startWanted(const string& id, int dispatch_time, const string& machine);
    // A StepStatus event of `machine`; 1 when it concerned a dispatch held for that machine.
    // The usage of an "ended" event taken for a machine of the dispatch is added to the step's
    // usage (its step_rusage, and its starters' to its starter_rusage, both kept in the spool
    // with it) and its CPU seconds to the fair-share
    // table under the job's owner and the step's group; the table then goes to the central
    // manager.
    int stepStatus(const string& machine, const StepStatusBody& body);

    // ----- checkpoints (ScheddCheckpoint.cpp)
    // What a waiting checkpoint request is told once the checkpoint has ended on every
    // machine of its step (or the daemon stops).
    struct CkptOutcome {
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
        bool no_status = false;  // the daemon stopped before the outcome came
        int completion_code = 0;
        string text;
    };
    // A user's checkpoint request (gnckpt) for a step held here that runs, from its owner or
    // an administrator: a StepSignal of CHECKPOINT to each of the step's active machines and
    // the central manager's CkptUpdate of the start. 0 with the outcome to wait for (when the
    // request waits), or -1 with the reason; nothing is changed on a refusal.
    int checkpointRequest(const string& step_id, int kind, bool wait, const string& user, bool administrator,
                          std::shared_ptr<CkptOutcome>& outcome, string& why);
    // The outcome of one machine: a CkptUpdate of its execution daemon (events 3 and 4; the
    // start, 1, is only logged), or a StepSignal of CHECKPOINT answered -1. Once every machine
    // has ended: the central manager's CkptUpdate of the end, the waiting requests told, and on
    // success the step vacated (kind 1) or put on user hold and vacated (kind 2).
    void checkpointEnded(const string& step_id, Machine* from, const string& machine, int result,
                         const string& text);
    void checkpointReport(Machine* from, const string& user, CkptUpdateData& record);
    // The central manager's forward of a change to a step (ScheddModifyJob.h): the change in
    // the daemon's copy, written to the spool. False (logged) for a step it does not hold or a
    // keyword it does not change.
    bool modifyStep(GnModifyParms* record);

    // ----- the move of a job to another cluster (ScheddMove.cpp, JobTransfer.h)
    // The central manager's move order: a job whose steps all wait is handed to the target
    // cluster's first inbound job-queue daemon; anything else is refused (refuseMove).
    void moveJob(GnMoveJobParms* record);
    // The target daemon's answer: on success the job's steps are reported removed and the job
    // leaves the queue and the spool, and the command is told the new job's name; otherwise
    // the move is refused.
    void transferAnswered(const string& job_id, GnMoveJobParms* record, int code, const string& new_id,
                          const string& message, const char* target);
    // The job stays: the central manager is asked to release the move mark (the hold request of
    // type 3 from a job-queue daemon) and the command is told why.
    void refuseMove(const string& job_id, GnMoveJobParms* record, const string& why);

    // ----- the takeover of another job-queue daemon's spool (ScheddTakeover.cpp, SpoolTakeover.h)
    // --take-spool: the machine of the daemon whose spool this one takes over and the spool's
    // directory; called before run.
    void takeSpool(const string& machine, const string& directory);

    // ----- the central manager's reservation updates (ScheddReservations.cpp)
    // The reservation copies of the spool, read at start.
    bool loadReservations(const string& dir);
    // The copy of a reservation replaced by the one sent (ChangeReservation), or removed, or
    // given the ended occurrences (RemoveReservation); a step's binding (JobBind), false
    // (logged) for a step the daemon does not hold. Each change is in the spool before it
    // returns.
    void keepReservation(Reservation* r);
    // The resynchronisation of the reservations with the central manager: the copies kept,
    // each routed, then the end element and the end of record (sendReservations); the central
    // manager's reservations read up to its end element -1, each kept, and the rest of its
    // record skipped (takeReservations, false when they do not read; what read is kept; the
    // order's name begins its lines).
    bool sendReservations(GnStream& s);
    bool takeReservations(GnStream& s, const char* order, int& count);
    // ReservationSync (132), sent by a daemon of version 90 to 132 once the central manager
    // has told it so (its empty SendAllReservations).
    void sendReservationSync();
    void removeReservation(const string& id, const std::vector<int>& pending);
    bool jobBind(const string& id, const string& reservation_id, int method);

    // The numbers of the make requests it relays (MakeReservationRelay.h); null before start.
    ReservationNumbers* reservationNumbers() { return reservation_numbers_.get(); }

    // ----- the forwarding of the main cluster's scale-across jobs (ScheddDistribution.cpp)
    // Sends a copy of the job, its first step marked as that cluster's copy, to the central
    // manager of each named peer cluster (logged, and nothing sent, for a job not held or a
    // name no peer carries).
    void distributeJob(const string& job_id, const std::vector<string>& clusters);
    // The forwarding of the job to the cluster was given up: DistributeFail to the central
    // manager, reason 2 once the "forward_failures" control's count is reached, else 1.
    void forwardingGivenUp(const string& job_id, const string& step_id, const string& cluster);
    // Whether the job was forwarded to the cluster; keeps the cluster's map buffers of it.
    bool forwardedTo(const string& job_id, const string& cluster);
    // A local cluster's start order (109) for its share of a forwarded job's step, when the job
    // was forwarded to that cluster: the share's tasks are started on the machines it names
    // (that cluster's execution daemons) with the dispatch time the main cluster ordered, and
    // the share's progress goes to that cluster's central manager. False (logged) otherwise.
    bool scaleAcrossJobStart(const string& step_id, const string& cluster, int dispatch_time, Step& sent);
    // The main cluster's start order (110) of a scale-across step held here: the clusters that
    // took a share of it. The step is reported started to this daemon's central manager once
    // every run cluster's share has started, and completed once all have completed. False
    // (logged) for a step not held here or an order that names no run cluster.
    bool scaleAcrossMainStart(const string& step_id, int dispatch_time, const std::vector<string>& run_clusters);
    // Whether the machine runs a share of a scale-across step held here (its execution daemon's
    // reports are taken although it is a machine of a peer cluster).
    bool runsShareOn(const string& machine);
    void keepJobMaps(const string& job_id, const string& cluster, const std::vector<char>& job_map,
                     const std::vector<char>& cred_map);
    // Whether some job was forwarded to the cluster.
    bool forwardsTo(const string& cluster);
    // The cluster's central manager enabled this daemon's queue (182): the copies held for it
    // go. Its relayed reset (180) could not be sent: they go too, to fail and be reported.
    void peerQueueEnabled(const string& cluster);
    void peerResetGivenUp(const string& cluster);
    // Writes the SendAllJobs answer for the peer cluster, with each job's maps (181) or without
    // (25): see ScheddDistribution.h.
    bool answerPeerSendAll(GnStream& s, const string& cluster, bool with_maps);
    // Sends the relayed reset (180) to the central manager of each of the clusters that a job
    // was forwarded to (of every such cluster when `clusters` is empty); a named cluster no job
    // was forwarded to is logged and left alone. `why` names the cause in the log.
    void resetPeers(const std::vector<string>& clusters, const char* why);
    // Gives the first step of the copy of a job for its central manager the clusters that sent
    // their maps of that job back (the step's arrived-cluster list); nothing when there are none.
    void addArrivedClusters(Job& copy);

    // The largest request record read.
    int64_t maxRecord() const { return max_record_.load(); }

    // A copy of the job, read under the queue's lock so that no order changes it meanwhile, with
    // a reference for the caller; null (logged) when it cannot be made.
    Job* copyOfJob(Job& job);

    static Schedd* theSchedd;

private:
    // The spool taken over (at start, with --take-spool): its checks and its jobs read; false
    // (logged) refuses the start.
    bool openTakenSpool();
    // Once the queue is enabled: MoveSpoolJobs for each job of the spool taken over that can be
    // taken, once.
    void moveTakenJobs();
    // The central manager's answer for a job of the spool taken over (number: its number there).
    void takenJobAnswered(int number, Job& job, int answer);
    // Queues a job taken over as this daemon's: a number of its own, this machine its job-queue
    // host, written to the spool; a JobNew follows when `tell`. False with the reason.
    bool adoptJob(Job& job, bool tell, string& why);
    std::unique_ptr<SpoolTakeover> taken_;

    // The job a store of copiesOfJobs or copyOfJob holds, with a reference; null (logged) when it
    // cannot be read.
    static Job* jobFromStore(const std::vector<char>& store);
    // Copies of the queued jobs `keep` takes (called under the queue's lock with each job's
    // number), in number order, each with a reference for the caller.
    std::vector<Job*> copiesOfJobs(const std::function<bool(int, Job&)>& keep);
    // Holds queue_lock_ for its scope; at its end the lock goes and the hold's commit is made.
    class QueueHold {
    public:
        explicit QueueHold(Schedd& daemon);
        ~QueueHold();
        QueueHold(const QueueHold&) = delete;
        QueueHold& operator=(const QueueHold&) = delete;

    private:
        Schedd& daemon_;
    };
    // What a hold leaves for its commit: a change of a job's file, or a transaction for a
    // machine's execution daemon (machine set, with a reference) or the central manager.
    struct Due {
        JobSpool::Change change;
        string job_id;
        OutboundTransAction* transaction = nullptr;
        Machine* machine = nullptr;
        string cluster;  // a peer cluster: the transaction goes to its central manager
    };
    // Queues the transaction (to the central manager when machine is null, to a peer cluster's
    // central manager when `cluster` names one) with the commit of this thread's hold, or at once
    // without one.
    void send(OutboundTransAction* t, Machine* machine = nullptr, const string& cluster = string());
    // Ends a hold: enters what it left as a commit, releases queue_lock_, then finishes it.
    void commit();

    // submit's part under the queue lock: the checks, the number and the names, and the commit
    // of the job's store entered (OK), or a negative code with the message.
    int numberJob(Job& job, const string& user, const string& submit_host, JobSpool::Commit& commit,
                  string& message);
    void takeSettings();
    // Adds the usage the "usage" test control names to the table.
    void seedUsage(ScheddFairShare& table);
    // Queues a JobNew for the job (with queue_lock_ held).
    void queueJobNew(Job* job);
    // The queued steps counted by state (with queue_lock_ held).
    ScheddInfoOutboundTransaction::JobCounts stepCounts();
    // Queues a ScheddInfo with the counts (with queue_lock_ held), unless the daemon stops or
    // one is on its way, or `changed_only` and the counts are those of the last one.
    void queueScheddInfoLocked(bool changed_only);
    // reportedState with queue_lock_ held.
    int reportedStateLocked() const;

    // With queue_lock_ held (ScheddSteps.cpp):
    // The held step of that identifier and its job; null when none.
    Step* heldStep(const string& id, Job** job);
    // Moves the step to `state`.
    static void setState(Step& step, int state);
    // Writes the job's file, or, when every step has ended, takes the job out of the queue
    // and the spool.
    void keep(Job& job);
    // Moves the step along as its dispatch's progress has made due, writes the change (keep)
    // and queues the reports that became due. Job, step and p may be gone afterwards.
    void advance(Job& job, Step& step, StepProgress& p);
    // The dispatch's tasks on `machines` have gone with them; false when none of them had
    // tasks of the step that may run.
    bool machinesGone(StepProgress& p, const std::vector<string>& machines);
    // Ends the dispatch everywhere else, heading for a vacate, and moves the step along
    // (advance: job, step and p may be gone afterwards).
    void vacateDispatch(Job& job, Step& step, StepProgress& p);
    // Ends the dispatch's tasks everywhere they may run, heading for `end`.
    void endDispatch(const string& id, StepProgress& p, int end);
    // Queues the StartStep of the step for one machine, and a StepSignal.
    void queueStart(Job& job, Step& step, const StepProgress& p, const StepMachine& m);
    void queueSignal(const string& id, int dispatch_time, const string& machine, int action);
    // A machine's tasks of the dispatch are known to run (its start answered, or its "started"
    // event come first): the order that the dispatch's course since the start asks of them.
    void tasksTaken(const string& id, StepProgress& p, const string& machine);
    // The step's wall-clock limits (LIMITS) to each machine its running dispatch has, with the
    // queue lock held; nothing for a step that does not run.
    void queueLimits(const string& id, Step& step);
    // Suspends or resumes (action) a running step on every machine it is active on, marking it
    // pending_state, or a step whose tasks have not all started as JobPreempted and JobResumed
    // above tell; `order` names the central manager's order in the log. False for a step not
    // held here.
    bool signalRunningStep(const string& id, int action, int pending_state, const char* order);
    // Queues a job-state report of the step, as the test controls say; to the central manager of
    // `cluster` when it names a peer cluster.
    void queueReport(int command, const string& id, int dispatch_time, int code, const string& machine,
                     const string& cluster = string());
    // Goes on with the dispatches read from the spool.
    void resumeDispatches();
    // A step's usage for the fair-share table: its owner, its group and its CPU seconds.
    struct FairShareCharge {
        string owner;
        string group;
        double cpu = 0.0;
    };
    // stepStatus with queue_lock_ held; a step's usage to charge goes to `charge`.
    int stepStatusHeld(const string& machine, const StepStatusBody& body, FairShareCharge& charge);

    std::mutex queue_lock_;
    std::vector<Due> due_;  // what the hold under way leaves for its commit
    std::unique_ptr<JobSpool> spool_;
    std::unique_ptr<ScheddFairShare> fair_share_;
    std::unique_ptr<ReservationCopies> reservations_;
    std::unique_ptr<ReservationNumbers> reservation_numbers_;
    std::shared_ptr<FairShareOutbox> fair_share_outbox_ = std::make_shared<FairShareOutbox>();
    std::atomic<bool> fair_share_on_{false};  // fair share is on in the configuration in force
    std::map<int, Job*> jobs_;  // one reference each
    // Under distribution_lock_: the clusters each job was forwarded to, the map buffers each
    // sent back, and how often each job's forwarding to each cluster was given up. Where a
    // thread holds both, it takes distribution_lock_ first and the queue lock (QueueHold) second.
    struct JobMaps {
        std::vector<char> job_map, cred_map;
    };
    std::mutex distribution_lock_;
    std::map<string, std::set<string>> forwarded_;
    std::map<std::pair<string, string>, JobMaps> job_maps_;
    std::map<std::pair<string, string>, int> forward_give_ups_;
    std::set<string> reset_sent_;  // the clusters sent the relayed reset
    // The number of each forwarded job, whose clusters and maps its file "forwarded.<number>"
    // in the spool keeps (ScheddDistribution.cpp).
    std::map<string, int> forwarded_numbers_;
    // Writes the job's forwarding file, with distribution_lock_ held; logged when it fails.
    void storeForwarding(const string& job_id);
    // Reads the forwarding files of the jobs loaded from the spool (at start, before serving);
    // the clusters they name get the relayed reset at the first enable of the queue.
    void loadForwarding();
    // The clusters due that reset (under distribution_lock_); a RefetchJobs naming one first
    // sends it in its place.
    std::set<string> start_resets_;
    // The clusters whose copies go at once (their queue enabled, or their reset given up), and
    // the copies held for the others until then, in order.
    std::set<string> peer_open_;
    std::map<string, std::vector<OutboundTransAction*>> held_forwards_;
    void openPeer(const string& cluster, const char* why);  // sends the held copies, once
    // When each cluster's first held copy was held. A central manager that holds this daemon up
    // already (the daemon started again) need not answer a second reset with its enable: the
    // copies go once they have waited kForwardHoldSeconds (releaseOverdueForwards, each second).
    std::map<string, std::chrono::steady_clock::time_point> held_since_;
    static constexpr int kForwardHoldSeconds = 20;
    void releaseOverdueForwards();
    bool enabled_ = false;      // EnableNegotiatorQueue came after the reset
    bool drained_ = false;      // the administrator drained the daemon
    bool stopping_ = false;     // ScheddShutdown is on its way: nothing more is queued
    std::set<int> waiting_;     // submitted since the reset, told in no SendAllJobs answer yet
    std::vector<OutboundTransAction*> held_relays_;  // relays and job reports, in order, until the enable
    ProgressMap progress_;      // the dispatches under way, by step identifier
    // A scale-across step run here across local clusters: one dispatch (progress_) holds the
    // machines of every share; this keeps which cluster each share is for, the dispatch time
    // that cluster gave it and what was reported to it, and the main cluster's start (110).
    // Not kept in the spool.
    struct Share {
        int dispatch_time = 0;
        std::vector<string> machines;
        bool starting_sent = false, started_sent = false, completed_sent = false;
    };
    struct ShareRun {
        std::map<std::string, Share> shares;  // by cluster name
        bool main_ordered = false;
        int main_dispatch_time = 0;
        std::vector<string> run_clusters;
        bool started_sent = false;
    };
    std::map<std::string, ShareRun> share_runs_;  // by step identifier (queue_lock_)
    // advance's part for a step run across local clusters.
    void advanceShares(Job& job, Step& step, StepProgress& p, ShareRun& run);
    std::set<std::string> overrides_used_;  // the report controls already applied
    // The reports held back by the hold_reports control, in order; under held_lock_ (taken
    // after queue_lock_ when both are held).
    struct HeldReport {
        int command;
        string id;
        int dispatch_time;
        int code;
        string machine;
        string cluster;  // a peer cluster's central manager, as queueReport was asked
    };
    std::mutex held_lock_;
    std::vector<HeldReport> held_reports_;
    std::set<std::string> transferring_;    // the jobs being handed to another cluster
    StepNotifier notifier_;                 // runs the step notifier of ended steps
    OwnerNotice owner_notice_{notifier_};   // tells owners of their steps' start and end
    ScheddInfoOutboundTransaction::JobCounts told_counts_{};  // those of the last ScheddInfo queued
    int told_state_ = SCHEDD_AVAIL;                            // and its state
    std::unique_ptr<PeerTimer> counts_timer_;                  // runs tellChangedCounts
    std::atomic<int64_t> max_record_{16 << 20};
    // The checkpoints under way, by step id (queue_lock_).
    struct Checkpoint {
        int kind = 0;
        int dispatch_time = 0;  // of the dispatch the checkpoint was asked of
        int32_t start_time = 0;
        std::set<std::string> waiting;  // the machines whose outcome is still due
        int completion_code = 0;
        string text;
        std::vector<std::shared_ptr<CkptOutcome>> requests;
    };
    std::map<std::string, Checkpoint> ckpts_;
    // Queues the central manager's CkptUpdate (with queue_lock_ held).
    void queueCkptUpdate(const string& step_id, int event, int32_t start, int32_t end, int result,
                         const string& text);
};

#endif
