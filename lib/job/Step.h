#ifndef GANTREL_JOB_STEP_H
#define GANTREL_JOB_STEP_H

// Step: one job step, the unit the system queues, schedules and starts. A step is a job step
// that is a collection of exactly one job step (itself). It belongs to a job (not counted: the
// job holds the step), carries its nodes (one counted reference each) and its step variables.
//
// Locks. The step lock guards the step's contents; it is taken through contextLock,
// contextReadLock and contextUnLock (and the caller-traced forms below), each request, grant
// and release traced with the caller, a line number, the step's id and the lock's value. A
// stream whose route-flag word local code set to ROUTE_WITHOUT_STEP_LOCKS routes steps without
// their locks (a peer's word never does).
// The messages lock guards the message text and the two scheduling times; the two locks are
// independent.
//
// Reference counts are traced under the reference-count category as "+REF(STEP)" and
// "-REF(STEP)" lines naming the step by its id.

#include <atomic>
#include <cstdint>
#include <ctime>

#include "config/GnMCluster.h"
#include "job/GnClusterAttribute.h"
#include "job/GnMachine.h"
#include "job/GnNetworkUsage.h"
#include "job/JobStep.h"
#include "job/PCoreReq.h"
#include "job/RSetReq.h"
#include "job/RefList.h"
#include "job/Status.h"
#include "job/StepVars.h"
#include "model/AttributedList.h"
#include "model/ContextList.h"
#include "model/FieldTable.h"
#include "thread/Semaphore.h"
#include "util/SparseString.h"
#include "util/Vector.h"

class AdapterReq;
class GnClass;
class GnResourceReq;
class Job;
class JobQueue;
class Node;
class ResourceReqList;
class Task;

enum : GN_Specification {
    SPEC_STEP_ID = 40001,
    SPEC_STEP_NUMBER = 40002,
    SPEC_STEP_NAME = 40004,
    SPEC_STEP_STATE = 40005,
    SPEC_STEP_PREVIOUS_STATE = 40006,
    SPEC_STEP_STATE_TIME = 40007,
    SPEC_STEP_SCHEDD_STATE = 40008,
    SPEC_STEP_JOB_TYPE = 40009,
    SPEC_STEP_NODE_USAGE = 40010,
    SPEC_STEP_FLAGS = 40011,
    SPEC_STEP_PRIO = 40012,
    SPEC_STEP_CLASS_SYSPRIO = 40013,
    SPEC_STEP_GROUP_SYSPRIO = 40014,
    SPEC_STEP_USER_SYSPRIO = 40015,
    SPEC_STEP_SYSPRIO = 40016,
    SPEC_STEP_Q_SYSPRIO = 40017,
    SPEC_STEP_PREV_Q_SYSPRIO = 40018,
    SPEC_STEP_FIXED_PRIO = 40019,
    SPEC_STEP_MESSAGES = 40020,
    SPEC_STEP_CONSIDERED_AT = 40021,
    SPEC_STEP_ESTIMATED_START = 40022,
    SPEC_STEP_DEPENDENCY = 40023,
    SPEC_STEP_TASK_GEOMETRY = 40024,
    SPEC_STEP_DISPATCH_TIME = 40025,
    SPEC_STEP_COMPLETION_CODE = 40026,
    SPEC_STEP_COMPLETION_DATE = 40027,
    SPEC_STEP_JOB_KEY = 40028,
    SPEC_STEP_EXEC_SIZE = 40029,
    SPEC_STEP_RESERVATION_ID = 40030,
    SPEC_STEP_REQUESTED_RESERVATION = 40031,
    SPEC_STEP_RESERVATION_FLAGS = 40032,
    SPEC_STEP_PREEMPTABLE = 40033,
    SPEC_STEP_PREEMPT_METHOD = 40034,
    SPEC_STEP_PREEMPTING_STEP = 40035,
    SPEC_STEP_PREEMPTED_STEPS = 40036,
    SPEC_STEP_USER_HOLD_START = 40037,
    SPEC_STEP_SYSTEM_HOLD_START = 40038,
    SPEC_STEP_HOLD_TIME = 40039,
    SPEC_STEP_WALL_CLOCK_USED = 40040,
    SPEC_STEP_HOST_LIST = 40041,
    SPEC_STEP_RESMGR_ID = 40042,
    SPEC_STEP_MPL_ID = 40043,
    SPEC_STEP_VARS = 40044,
    SPEC_STEP_PCORE_REQ = 40045,
    SPEC_STEP_RSET_REQ = 40046,
    SPEC_STEP_ADAPTER_REQ_COUNT = 40047,
    SPEC_STEP_ADAPTER_REQ = 40048,
    SPEC_STEP_SAVED_TASK_GEOMETRY = 40049,
    SPEC_STEP_MH_CNODE_COUNT = 40050,
    SPEC_STEP_STARTER_RUSAGE = 40051,
    SPEC_STEP_STEP_RUSAGE = 40052,
    SPEC_STEP_RSET_NAME = 40053,
    SPEC_STEP_MACHINE_STATUS = 40054,
    SPEC_STEP_CKPT_START_TIME = 40055,
    SPEC_STEP_GOOD_CKPT_TIME = 40056,
    SPEC_STEP_CKPT_ELAPSE_TIME = 40057,
    SPEC_STEP_FAIL_CKPT_TIME = 40058,
    SPEC_STEP_CKPT_ACCUM_TIME = 40059,
    SPEC_STEP_CKPT_STATE = 40060,
    SPEC_STEP_TOP_DOG = 40061,
    SPEC_STEP_PREEMPT_REASON = 40062,
    SPEC_STEP_PREEMPT_LOG = 40063,
    SPEC_STEP_FANOUT = 40064,
    SPEC_STEP_RESERVATION_RECURRING = 40065,
    SPEC_STEP_HALVEX_JOB_ID = 40066,
    SPEC_STEP_VIP = 40067,
    SPEC_STEP_CLUSTER_ATTRIBUTES = 40121,
    // The torus data of a torus step: what it was given and the control system's job on it.
    SPEC_STEP_MH_SHAPE = 40082,
    SPEC_STEP_MH_CONNECTION = 40083,
    SPEC_STEP_MH_JOB_STATE = 40084,
    SPEC_STEP_MH_JOB_ID = 40085,
    SPEC_STEP_MH_PARTITION = 40086,
    SPEC_STEP_MH_PARTITION_STATE = 40087,
    SPEC_STEP_MH_BP_LIST = 40088,
    SPEC_STEP_MH_IONODES = 40089,
    SPEC_STEP_MH_ERROR_TEXT = 40090,
    SPEC_STEP_MH_NODE_CARDS = 40092,
    SPEC_STEP_MH_PARTITION_TYPE = 40093,
    SPEC_STEP_NODE_COUNT = 6000,
    SPEC_STEP_NODE = 6001,
};

class Step : public FieldContext<Step, JobStep> {
public:
    // State codes.
    enum : int32_t {
        IDLE = 0,
        PENDING = 1,
        STARTING = 2,
        RUNNING = 3,
        COMPLETE_PENDING = 4,
        REJECT_PENDING = 5,
        REMOVE_PENDING = 6,
        VACATE_PENDING = 7,
        COMPLETED = 8,
        REJECTED = 9,
        REMOVED = 10,
        VACATED = 11,
        CANCELED = 12,
        NOTRUN = 13,
        TERMINATED = 14,
        UNEXPANDED = 15,  // the idle state a step arrives in; shown as Idle
        SUBMISSION_ERR = 16,
        HOLD = 17,
        DEFERRED = 18,
        NOTQUEUED = 19,
        PREEMPTED = 20,
        PREEMPT_PENDING = 21,
        RESUME_PENDING = 22,
    };

    // Bits of the flags word. SCHEDD_FLAGS_MASK selects the bits sent to job-queue daemons;
    // QUERY_DATA_MASK the scheduling reasons a query's data clears.
    enum : uint32_t {
        MOVING = 0x2,
        FAVORED = 0x4,
        SYSTEM_HOLD = 0x8,
        USER_HOLD = 0x10,
        USER_LIMIT_HOLD = 0x20,
        GROUP_LIMIT_HOLD = 0x40,
        CLASS_USER_LIMIT_HOLD = 0x80,
        MAX_TOTAL_TASKS_USER = 0x100,
        MAX_TOTAL_TASKS_GROUP = 0x200,
        MAX_TOTAL_TASKS_CLASS = 0x400,
        MAX_TOTAL_TASKS_CLASS_USER = 0x800,
        QUERY_MARK_1000 = 0x1000,  // a reason the job query shows; set by its writer
        MAXJOBS_CLASS_USER = 0x2000,
        MODIFY_HOLD = 0x8000,
        IMMEDIATE = 0x10000,
        FIXED_PRIORITY = 0x200000,
        STRIPE_MIN_NETWORKS = 0x400000,  // the step's tasks are striped over the fewest networks
        SCHEDD_DOWN = 0x2000000,
        MAXJOBS_CLASS = 0x4000000,
        MAXJOBS_USER = 0x8000000,
        MAXJOBS_GROUP = 0x10000000,
        QUERY_MARK_20000000 = 0x20000000,  // a reason the job query shows; set by its writer
        DEPENDENCY = 0x40000000,
        MAX_JOBS_SCHEDULED = 0x80000000,
        SCHEDD_FLAGS_MASK = 0x1ffd01f,
        QUERY_DATA_MASK = 0x1C002F00,
    };

    // Job types.
    enum : int32_t { SERIAL = 0, PARALLEL = 1, PVM = 2, NQS = 3, TORUS_JOB = 4 };
    // Node-usage modes; the last two use the machines exclusively.
    enum : int32_t { SHARED = 0, NOT_SHARED_STEP = 3, NOT_SHARED = 4 };
    bool usesMachinesExclusively() const { return node_usage == NOT_SHARED_STEP || node_usage == NOT_SHARED; }

    static constexpr uint32_t NO_JOB_KEY = 0xFFFFFFFF;
    static constexpr uint32_t ROUTE_WITHOUT_STEP_LOCKS = 0x27000000;

    // Makes every step that a decoder or creator makes; a program sets it to make its own
    // subclass. The context factory makes steps (type 50) through it.
    static Step* (*_allocFcn)();
    static Step* allocate() { return _allocFcn(); }

    Step();
    ~Step() override;

    GN_Type sub_type() const override { return GN_STEP; }
    string& to_string(string& out) override;

    // Identity.
    virtual const string& id() const { return _id; }
    void id(const string& v) { _id = v; }
    virtual const string& resmgrid() const { return resmgr_id; }
    // The job is set when the job's list takes the step and cleared when it gives the step up,
    // under the job's lock; readers that hold a reference on the step read it without that lock.
    virtual Job* job() const { return _job.load(std::memory_order_acquire); }
    void job(Job* j) { _job.store(j, std::memory_order_release); }
    // The step's class stanza, or null; the step holds one reference on it. It does not
    // travel: each process finds the class by the step variables' class name.
    GnClass* jobClass() const { return _job_class; }
    void jobClass(GnClass* c);
    // True when the step's job's owner is `user`.
    bool isOwner(const char* user) const;
    // The user name of the step's job's owner; empty when the step has no job.
    string ownerName() const;

    // State names ("Idle", "Remove Pending", ...); "Unknown" for a code outside 0 to 22.
    static const char* stateName(int code);
    const char* stateName() const { return stateName(state_code); }
    // Pending, Starting, Running, Preempted, Preempt Pending, Resume Pending.
    bool isRunningLike() const;
    // Idle (and the idle state a step arrives in), Hold, Deferred, Not Queued: not dispatched.
    bool isIdleLike() const;

    // A collection of one job step.
    JobStep* getFirstJobStep(UiLink<JobStep>*&) override { return this; }
    JobStep* getNextJobStep(UiLink<JobStep>*&) override { return nullptr; }
    int size() override { return 1; }

    // The queue's store and fetch with the step itself.
    int addToQueue(JobQueue& q);
    int getFromQueue(JobQueue& q);

    // Messages and scheduling times, under the messages lock.
    void setMessages(const string& m);
    void clearMessages();
    void messages(const string& m);  // appends, no separator
    // The first occurrence of `old` in the messages (nothing when it is empty or not there)
    // gives way to `now`, appended, and `considered` becomes the time the step was last
    // considered: one change under the messages lock.
    void replaceMessage(const string& old, const string& now, time_t considered);
    const string& getMessages(string& out);
    void estimatedStartTime(time_t t);
    time_t estimatedStartTime();
    void consideredAt(time_t t);
    time_t consideredAt();

    // The step lock through the stream-taking forms (fixed trace line numbers 1588, 1595,
    // 1602); nothing at all on a stream whose route flag is ROUTE_WITHOUT_STEP_LOCKS.
    void contextLock(GnStream* s) override;
    void contextReadLock(GnStream* s) override;
    void contextUnLock(GnStream* s) override;
    // The step lock with the caller's signature and source line in the trace.
    void writeLock(const char* caller, int line);
    // The write lock when it is free at once (the grant line only then); false otherwise.
    bool tryWriteLock(const char* caller, int line);
    // The read lock when no writer holds it (the grant line only then); false otherwise.
    bool tryReadLock(const char* caller, int line);
    void readLock(const char* caller, int line);
    void promotableReadLock(const char* caller, int line);
    void promoteLock(const char* caller, int line);
    void demoteLock(const char* caller, int line);
    // A promotable read hold promoted at once: a write hold that can be demoted.
    void demotableWriteLock(const char* caller, int line);
    void unLock(const char* caller, int line);
    // The same for a step that may be missing: a null step is not locked and only logged.
    static void writeLock(Step* s, const char* caller, int line);
    static void readLock(Step* s, const char* caller, int line);
    static void promotableReadLock(Step* s, const char* caller, int line);
    static void unLock(Step* s, const char* caller, int line);
    int stepLockValue() const { return _step_lock.value(); }

    // Reference counts, traced.
    int get_ref(const char* label) override;
    int rel_ref(const char* label) override;

    // Makes the step's accounting key: distinct from every key this process made before.
    void createAcctKey();
    // Returns a step that went back to idle to the shape in which it waits: the data of its
    // last dispatch is dropped.
    virtual void restoreStepToIdle(bool keep);
    // Recomputes the wall-clock time used; a program's step class computes it from its own
    // end times, the base keeps the value it was given.
    virtual void updateWallClockUsed() {}

    // Nodes, each held with one reference; a node added here belongs to this step.
    void addNode(Node* e);
    int removeNode(Node* e);
    UiList<Node>& nodes() { return _nodes.list(); }
    // The step's consumable requirements replaced by copies of `wanted`: every node's list
    // (`node_level`, the node_resources statement) or every task's (resources), a parallel
    // step's master task passed over.
    void replaceResourceRequirements(const ResourceReqList& wanted, bool node_level);
    int nodeCount() const { return _nodes.count(); }

    // Adapter requirements, each held with one reference, in statement order.
    void addAdapterReq(AdapterReq* r);
    UiList<AdapterReq>& adapterReqs() { return _adapter_reqs.list(); }
    int adapterReqCount() const { return _adapter_reqs.count(); }
    // The networks the step uses, one usage per network requirement, made when the step is
    // placed; the list holds one reference on each.
    ContextList<GnNetworkUsage> networkUsages;

    // The step's master task: for a parallel step its task of type PARALLEL_MASTER, for any
    // other step (and a parallel step without one) the first task of its first node that has
    // tasks; null when the step has no tasks.
    Task* masterTask();
    // The first task of the step, in node and task order, that is not its master task; null
    // when there is none.
    Task* getAnyNonMasterTask();
    // The requirement of that name of the first task that has one, in node and task order (a
    // per-task amount); null when no task asks for it.
    GnResourceReq* getGnResourceReq(const string& name);
    // True when the step asks for a network (it has at least one adapter requirement), so that
    // its placement is tried on the cluster's fabrics.
    bool requiresFabric() const { return _adapter_reqs.count() > 0; }

    // The scheduling reasons a query shows are cleared before the step is examined again: the
    // bits of QUERY_DATA_MASK; every other flag stays.
    void clearQueryData() { flags &= ~static_cast<uint32_t>(QUERY_DATA_MASK); }
    // Forgets the last SYSPRIO evaluation (the value and the previous queue priority), so
    // that the next evaluation starts afresh. The queue priority itself stays: it is the key
    // under which the queues hold the step.
    void resetSysprio();
    // Drops the step's torus data: what it was given (the compute nodes, the partition with its
    // state, shape, connection, base partitions, node cards, I/O nodes and type) and the torus
    // job's id, state and error text. A program's step class that keeps more of it resets that
    // too and calls this.
    virtual void resetMhStepData();
    // Drops only what the step was given of a partition: compute nodes, id, state, shape,
    // connection, base partitions, node cards, I/O nodes and type.
    void resetMhPartitionData();
    // The return code of a completion code: the exit status of a process that ended normally
    // (the wait status's bits 8 to 15), else the code itself (signals, and the 1001 and 1002 of
    // steps that did not run to an end).
    static int32_t returnCode(int32_t completionCode);
    // Run right after the completion code is set. For an inbound or outbound data-staging step
    // the code's return code becomes the step's job attribute named by the step's name, against
    // which the application step's data-staging dependency is judged; other steps are left alone.
    void setExitCodeForDstgSteps();

    // Host list. addHostList(name) appends the name (a name may appear more than once: one
    // entry stands for one node's machine). addHostList(name, index) puts the name at the
    // index, replacing what was there and growing the list with empty entries up to it; a
    // negative index is refused (0).
    void addHostList(char* name);
    int addHostList(string& name, int index);
    // Ties the nodes to the host list, one node per machine: walking the entries from the first,
    // each node in turn takes, for each machine it may have (its maximum), the next run of
    // entries, one per task instance it runs there; the node (or, for its further machines, a
    // copy of it placed after it) gets exactly one machine and the host-list index of the run's
    // first entry. Entries left after the last node go to further copies of the last node.
    // Nodes left without entries keep their form. The nodes are numbered again in order.
    void expandHostList();
    // Keeps a copy of the task geometry as the user gave it, before the placement ties the
    // step's nodes to machines; the first copy stays when it is called again.
    void saveTaskGeometry();
    const string& savedTaskGeometry() const { return saved_task_geometry; }
    // Drops what a placement put on the step: every node's machines with their usage records
    // (and the CPU usages these hold) and the adapter requirements' satisfied marks.
    void removeDispatchData();

    int32_t mplID() const { return mpl_id; }
    void mplID(int32_t v) { mpl_id = v; }
    int64_t execSize() const { return exec_size; }  // kilobytes

    // Stream form. A decoded step links its resource-set request to its core request and to
    // the adapter requirement it names, then passes verify_content.
    using Context::fetch;
    int route(GnStream& s) override;
    int encode(GnStream& s) override;
    int decode(GN_Specification id, GnStream& s) override;
    Element* fetch(GN_Specification id) override;
    int insert(GN_Specification id, Element* e) override;

    // Plain fields.
    int32_t number = 0;  // the step's number within its job
    string step_name;
    int32_t state_code = IDLE;
    int32_t previous_state = IDLE;
    int32_t state_time = 0;
    int32_t schedd_state = IDLE;  // the state as the step's job-queue daemon last knew it
    int32_t job_type = SERIAL;
    int32_t node_usage = SHARED;
    uint32_t flags = 0;
    int32_t prio = 0;  // user priority
    int32_t classSysprio = 0;
    int32_t groupSysprio = 0;
    int32_t userSysprio = 0;
    int32_t sysprio = 0;
    int32_t q_sysprio = 0;
    int32_t prev_q_sysprio = 0;
    int32_t fixed_prio = 0;  // the value that goes with FIXED_PRIORITY
    SparseString dependency;
    SparseString task_geometry;
    int32_t dispatch_time = 0;
    int32_t completion_code = 0;
    int32_t completion_date = 0;
    uint32_t job_key = NO_JOB_KEY;
    int64_t exec_size = 0;
    SparseString reservation_id;
    SparseString requested_reservation_id;
    int32_t reservation_flags = 0;
    int32_t preemptable = 0;
    int32_t preempt_method = 0;
    SparseString preemptingStepId;
    Vector<string> preemptedStepIds{0, 5};
    int32_t user_hold_start = 0;
    int32_t system_hold_start = 0;
    int32_t hold_time = 0;
    int32_t wall_clock_used = 0;
    Vector<string> host_list{0, 5};
    SparseString resmgr_id;
    int32_t mpl_id = -1;  // the multiprogramming level of its resources; negative when none
    PCoreReq pcore_req;
    RSetReq rset_req;  // reads pcore_req
    SparseString rset_name;  // the set's name when the request is of type RSET_USER_DEFINED
    uint64_t acct_key = 0;            // the accounting key; 0 until createAcctKey makes one
    int32_t oldest_version = 203;     // the lowest protocol version among the step's machines
    int32_t is_top_dog = 0;           // 1 while the backfill scheduler holds the step as a top dog
    int32_t preemptStart = 0;         // when the step was last preempted
    int32_t ckpt_state = 0;           // 1 while a checkpoint of the step is in progress
    int32_t ckpt_start_time = 0;      // when the running checkpoint began
    int32_t good_ckpt_time = 0;       // when the last good checkpoint ended
    int32_t ckpt_elapse_time = 0;     // how long the last checkpoint took, in seconds
    int32_t fail_ckpt_time = 0;       // when the last checkpoint failed
    int32_t ckpt_accum_time = 0;      // the seconds all checkpoints of the step took
    // Why the system preempted the step (empty when its user did), and the step's preemption
    // history, one entry a line.
    SparseString preempt_reason;
    string preempt_log;
    // The ids of the steps that must be preempted before this one starts. The central manager's
    // step answers its own list under the same field.
    Vector<string> preempt_wait_steps{0, 5};
    int32_t fanout = 0;                 // hierarchical communication fan-out; 0: the configured one
    int32_t reservation_recurring = 0;  // 1 when the step is bound to a recurring reservation
    SparseString halvex_job_id;         // the step's Halvex job identifier
    SparseString vip;                   // the step's virtual IP address
    int32_t task_geometry_count = 0;  // above 0 when the step places its tasks by task geometry
    SparseString saved_task_geometry;  // see saveTaskGeometry
    // The torus partition the step was given, filled when it is attached to or started on one:
    // its compute nodes, id, state (mh_partition_state_t), shape in base partitions, connection
    // (mh_connection_t; -1 while it has none), base partitions, node cards (a small partition),
    // I/O nodes per base partition and high-throughput type; and the control system's job on
    // it: its id (0: none), state (mh_job_state_t) and error text.
    int32_t mh_cnode_count = 0;
    int32_t mh_job_state = 0;
    SparseString mh_partition;  // empty: none
    int32_t mh_partition_state = 0;
    Size3D mh_shape;
    int32_t mh_connection = -1;
    Vector<string> mh_bp_list{0, 5};
    Vector<string> mh_node_cards{0, 5};
    Vector<string> mh_ionodes{0, 5};
    int32_t mh_partition_type = 0;
    int32_t mh_job_id = 0;
    SparseString mh_error_text;
    UsageBlock starter_rusage;        // usage of the starter process that runs the step
    UsageBlock step_rusage;           // usage of the step's own processes
    // The peer clusters to which the step was last reported as distributed.
    ContextList<GnMCluster> member_clusters;
    // Of a scale-across step: for each cluster of member_clusters, in the same order, that
    // cluster's machines with the step's status on each. It travels after its id when it is
    // not empty.
    ContextList<GnClusterAttribute> cluster_attributes;

    // The machines assigned to the step with its status on each, walked with getFirstMachine
    // and getNextMachine on the caller's cursor. It travels in its tagged form after its id.
    typedef AttributedList<GnMachine, Status> machine_list_t;
    machine_list_t machine_list;
    GnMachine* getFirstMachine(machine_list_t::cursor_t& cursor);
    GnMachine* getNextMachine(machine_list_t::cursor_t& cursor);
    // Adds to the machine list every machine of the step's nodes that it does not hold yet, and
    // places the tasks' instances anew on the nodes' machines (placeTaskInstances).
    void refreshMachineList();
    // Makes the instances of every task follow its node's machines: for each machine, in list
    // order, and each node instance it runs, the task's instances per node instance, numbered
    // from 0 over the whole step; the master task of a parallel step once, on the first machine
    // of its node. A node without machines keeps no instance.
    void placeTaskInstances();

    static const FieldTable<Step>& fields();

protected:
    string _id;
    std::atomic<Job*> _job{nullptr};
    GnClass* _job_class = nullptr;
    RefList<Node, Step> _nodes;
    RefList<AdapterReq, Step> _adapter_reqs;

private:
    static const bool _registered;
    // Runs `work` under the messages lock taken for writing (or reading), with its three lines.
    template <class Work>
    void underMessagesLock(const char* caller, bool write, Work work);
    // One traced operation on the step lock: the request line, the operation, the grant line
    // (none when grant is null); the lines only when the lock category is on.
    template <class Take>
    void traceStepLock(const char* caller, int line, const char* request, Take take, const char* grant);

    Semaphore _messages_lock;
    string _messages;
    int32_t _considered_at = 0;
    int32_t _estimated_start = 0;
    Semaphore _step_lock;
};

#endif
