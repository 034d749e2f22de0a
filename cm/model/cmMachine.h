#ifndef GANTREL_CM_CMMACHINE_H
#define GANTREL_CM_CMMACHINE_H

// cmMachine: the central manager's model of one execution machine and, when the machine runs a
// job-queue daemon, of that daemon. The library makes every machine through the machine
// allocator that the central manager registers, so each machine it learns of is a cmMachine.
//
// On top of the library's GnMachine record it keeps the machine's number (its index in the
// process object's machine table and in every bit map over machines), the steps pending and
// running on it, its run classes, its reservations, the counters that the scheduler and the
// preemption tracker raise and lower in real and projected form, the load-average model and
// MACHPRIO, the state of its daemons, its machine group and lazily built summaries.
//
// Locks. The machine's own lock is the Context lock of the record, taken for writing around
// every change of its trees, counters and flags and logged under the lock category with the
// caller's signature and the machine's name. The four plain step and run-class trees take no
// reference on what they hold and no lock of their own: the machine's lock guards them.
// "schedd_steppath" and "reservation_path" are locked B-tree managers that hold one reference
// per element. A machine takes one machine lock at a time; "Update Queues" comes before it.

#include <atomic>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/model/Queues.h"
#include "cm/model/RunClassRec.h"
#include "job/GnAdapter.h"
#include "job/GnAdapterManager.h"
#include "job/GnMachine.h"
#include "job/ResourceAmount.h"
#include "util/BTree.h"
#include "util/BTreeManager.h"
#include "util/SimpleVector.h"
#include "util/UiList.h"
#include "util/string.h"

class cmStep;
class cmReservation;
class cmMachineGroup;
class TopDog;
class SchedWindowAllocation;
class Step;
class GnSwitchAdapter;
class GnAggregateAdapter;
class GnStream;
class RSetReq;
class MachineQueue;
class RSetUsage;
class GnStream;

// A machine's class for a reservation window, and a requester's level: a machine serves a
// requester when its class is at least the requester's level (4 everyone, 3 administrators).
enum RESPrio : int {
    RESPRIO_NOT_PERMITTED = 0,  // the machine does not permit reservations
    RESPRIO_RESERVED = 1,       // another reservation holds it in the window
    RESPRIO_STEPS_RUNNING = 2,  // steps on it end after the window begins
    RESPRIO_ADMIN = 3,          // only preemptable steps do, and reservation priority is "high"
    RESPRIO_ANYONE = 4          // free for the window
};
// Whether a machine can serve a reservation whose setup begins, and why not.
enum RESAvailability : int {
    RES_AVAILABLE = 0,
    RES_NOT_IN_MACHINE_LIST = 1,  // no machine of that name (given by the setup itself)
    RES_STARTD_NOT_RUNNING = 2,   // no execution daemon configured, or it is "Down"
    RES_NONPREEMPTABLE_STEPS = 3, // an unbound nonpreemptable step is on the machine
    RES_STARTD_FLUSH = 4,
    RES_STARTD_DRAIN = 5,
    RES_STARTD_SUSPEND = 6
};
// Which assigned steps runningStepsEndtime counts.
enum StepSubset : int { ALL_ASSIGNED_STEPS = 0, NONPREEMPTABLE_STEPS = 1 };

// The role in which a step uses a machine when its resources are counted.
enum _cm_machine_type { CM_EXECUTION_MACHINE = 0, CM_SCHEDD_MACHINE = 1, CM_RESERVED_MACHINE = 2 };

// The summary of one multi-chip module, as machines compare their module layouts: its CPU count
// and, per network id, the number of the module's aggregate adapters on that network. Every
// construction, copy and destruction is logged.
class GnMcmSummary {
public:
    GnMcmSummary();
    GnMcmSummary(const GnMcmSummary& o);
    GnMcmSummary& operator=(const GnMcmSummary& o) = default;
    ~GnMcmSummary();

    // By numCpus, then by the network map as an ordered sequence of (netId, numPorts).
    bool operator<(const GnMcmSummary& o) const;

    int numCpus;
    std::map<uint64_t, int> ports;
};

// The machine's summaries, built on first use and kept until they are cleaned.
typedef std::map<string, uint64_t> ResourceListSummary_t;
struct AdapterSummary_t {
    std::vector<string> names;  // non-switch and striped adapters, sorted
    std::map<uint64_t, std::pair<int, int> > networks;  // netId -> (ready, not ready)
};
typedef std::vector<GnMcmSummary> McmMgrSummary_t;
typedef std::vector<string> FeatureListSummary_t;
typedef std::vector<int> PoolListSummary_t;
typedef std::map<string, std::pair<int, int> > RunclassSummary_t;

// The six cached summaries of a machine or a machine group: each null until it is first built.
// clear() frees them and nulls the pointers, logging each one it frees when it is given the
// owner's name (a machine's, or with `owner` "machineGroup" a group's); the destructor frees them
// without a line.
struct MachineSummaries {
    MachineSummaries() = default;
    MachineSummaries(const MachineSummaries&) = delete;
    MachineSummaries& operator=(const MachineSummaries&) = delete;
    ~MachineSummaries() { clear(); }
    void clear(const char* machine = nullptr, const char* owner = "machine");

    ResourceListSummary_t* p_rlSummary = nullptr;
    AdapterSummary_t* p_adpSummary = nullptr;
    McmMgrSummary_t* p_mcmMgrSummary = nullptr;
    FeatureListSummary_t* p_flSummary = nullptr;
    PoolListSummary_t* p_plSummary = nullptr;
    RunclassSummary_t* p_runclassSummary = nullptr;
};

class cmMachine : public GnMachine {
public:
    // Bits of the record's cm_flags word.
    enum {
        SCHEDD_CONNECTED = 0x1,               // the job-queue daemon is connected
        SCHEDD_UP = 0x2,                      // the job-queue daemon is up
        STARTD_AVAILABLE = 0x4,               // the execution daemon is available
        SERVERPATH_CHANGE = 0x8,              // the machine must change its server-path membership
        VERIFY_JOBS_NEEDED = 0x10,            // ask the execution daemon to verify its jobs on return
        SEND_ALL_ACTIVE = 0x20,               // a send-all verification pass is active
        ON_SERVERPATH = 0x40,                 // the machine stands in the server path
        ASSIGNED = 0x80,                      // given to a step in the current dispatch cycle
        INITIATOR_HOLD = 0x100,               // initiators not yet accounted for after a restart
        SCHEDD_HEARD_FROM = 0x200,            // the job-queue daemon has been heard from
        MASTER_NODE_EXCLUSIVE = 0x400,        // master_node_exclusive: only as a master node
        STARTD_REPORTED = 0x1000,             // the first execution-daemon report is processed
        JOBS_UNVERIFIED = 0x2000,             // a verify-jobs request is outstanding
        INITIATORS_UNACCOUNTED = 0x4000,      // some initiators are not accounted for
        INITIATORS_STILL_UNACCOUNTED = 0x8000 // they were not at the previous check either
    };

    // A switch adapter's window count and connectivity as they were before an execution-daemon
    // report was applied. The adapter is kept by name: decoding the report replaces the
    // machine's adapter objects, so the state is compared with the adapter of that name after
    // the decode.
    class AdapterState {
    public:
        AdapterState(GnSwitchAdapter* adapter, cmMachine* machine);
        // 1 when the current adapter's window count or window connectivity differs from the
        // snapshot (an unordered connectivity counts as a difference); logs the change.
        int changed(GnSwitchAdapter* current);

        string adapter_name;
        cmMachine* machine;
        int window_count;
        float window_connectivity;
    };

    // Takes the next machine number and table slot under "MachineNumber"; starts with the
    // execution daemon "Down", the job-queue daemon down (7) and cm_flags INITIATOR_HOLD.
    cmMachine();
    // Deletes the processor managers first, then frees the cached summaries and the run
    // classes. The machine group keeps the machine's reference: the link changes only through
    // setMachineGroup.
    ~cmMachine() override;

    // 25154: an array element over build_reservation_list(), which the element owns; any other
    // id: the base's.
    Element* fetch(GN_Specification spec) override;
    // The base's value of the attribute of that name; null for a name it does not know.
    Element* fetch(const char* name) override;
    void initAdapters() override;
    // A new list of the identifiers of the reservations that include the machine, in the order
    // of its reservation tree; the caller owns it. Takes no lock: the caller holds the
    // machine's.
    Vector<string>* build_reservation_list() override;
    // The reservation that holds the machine in a virtual space: at space 0 the first active
    // reservation (in the active tree's order) that lists the machine, under that tree's read
    // lock; at a later space the reservation of the first reservation allocation of that space
    // on the backfill timeline, which the caller's pass holds. Empty for a negative space, a
    // space beyond the timeline and when none is found.
    string getOverlapReservationID(int space) const;

    // Whether a step bound to the reservation (occurrence parts cut on both sides) is among
    // the machine's assigned steps. Takes the machine's lock.
    bool runningBoundSteps(string reservation_id);
    // The latest expected end of the machine's assigned steps, leaving out those bound to
    // `existing_res` and, for NONPREEMPTABLE_STEPS, preemptable ones; 0 when none counts.
    // Stored in latest_end_time. The caller holds the machine's lock.
    int runningStepsEndtime(StepSubset subset, cmReservation* existing_res);
    // Whether the machine is ready when a reservation's setup begins: the execution daemon's
    // configuration and state, then the unbound nonpreemptable steps among the assigned ones
    // (each logged). A step bound to any existing reservation counts as ready. The caller
    // holds the machine's lock.
    RESAvailability prepareForReservationUse();
    // The machine's class for the window [begin_time, end_time) as the requester
    // `who_can_reserve` sees it, over the current range of virtual spaces; stored in RESprio.
    // Takes the machine's lock. end_time is only logged.
    RESPrio availableForReservation(int begin_time, int end_time, cmReservation* existing_res, RESPrio who_can_reserve);

    // Takes the machine's negotiator bookkeeping from its current configuration and tells the
    // scheduler of it (cm::incMachineIndex). Repeatable: it runs at every reading of the
    // configuration. The caller holds the machine's lock.
    void cmInit(string name);

    void set_connected(int on);
    // Whether the machine's run policy is "exclusive"; a machine without a run policy is not.
    bool isExclusive() const;
    // Releases the current group and takes a reference on the new one; nothing for the same.
    void setMachineGroup(cmMachineGroup* g);
    // 1 when the reported swap, disk or load average moved enough for the scheduler to look at
    // the machine again, else `changed`.
    int update_from_context(int changed);
    // Copies the reported values of an execution-daemon record through the change-marking
    // setters.
    void update_status_from_startd(GnMachine* src);
    // Applies one execution-daemon report: the machine-group instance record, then the machine
    // record decoded into this machine. Marks the daemon available, keeps drains, rebuilds the
    // initiators on a new configuration, asks for a dispatch cycle when that matters, runs the
    // first-report recovery once and reconciles the consumable resources on every report.
    // Non-zero when both records were read, 0 otherwise. Called with no lock held.
    int startdInfo(GnStream& stream);
    // Marks the machine pending in its machine group (when it has one) under the group's lock,
    // logged naming `caller`. The caller holds the machine's lock.
    void setPendingInGroup(const char* caller);
    // Reads the instance record and keeps the machine in its instance of its machine group, or
    // moves it to a similar or a new instance; an instance left without members leaves the
    // group. Non-zero when the record was read. The caller holds "serverpath" for reading.
    int receive_machine_group_instance(GnStream& stream);

    // Step trees. The pending and running trees hold the steps whose first machine this is;
    // every machine of a queued step gets it in its assigned-step tree. 1 when inserted, 0 when
    // it was already there (the assigned trees are completed either way).
    int enqueue_pending(cmStep* step);
    int enqueue_running(cmStep* step);
    // 1 when found and removed, else 0. The assigned trees are left alone.
    int dequeue_pending(cmStep* step);
    int dequeue_running(cmStep* step);

    // Scan callbacks over schedd_steppath.
    static void set_verify_on(cmStep* step, void* a, void* b);
    static void set_verify_off(cmStep* step, void* a, void* b);
    // Appends a step that carries the verify mark to a SimpleVector<cmStep*> with one reference.
    static void add_verify_steps(cmStep* step, void* out, void* b);

    // The step's REQUIREMENTS on this machine: 0 met or none, -9 false, -8 not evaluable.
    int checkStepRequirements(cmStep* step);
    // The machine's run class of the class, made on first use. Never null.
    RunClassRec* get_runclass(ClassRec* cls);

    // Reservations that include the machine.
    void addReservation(cmReservation* res);
    void removeReservation(cmReservation* res);
    void requeueReservation(cmReservation* res);

    // Class initiators, under the machine's lock held by the caller; each takes "classpath"
    // for writing around its walk of the run policy's classes. A machine without a run policy
    // has no classes.
    // Rebuilds max, avail and the scan stamps of the run classes from the run policy, drops the
    // run classes that left it with nothing counted, and sums max_starters and
    // dstg_max_starters (with the draining initiators), capped by the configured maxima that
    // are not negative.
    void set_initiators();
    // Clears INITIATOR_HOLD once the counted and preempted initiators cover what the daemon
    // reports in use; raises INITIATORS_UNACCOUNTED while they do not. Leaves every avail at 0.
    void check_initiators();

    // The resource-set decision for one node of a step: the machine's answer to the request for
    // `tasks_needed` to `max_tasks` tasks at `when`. Appends the usages it finds to `usages`
    // (the caller owns them), sets rc_usage to the tasks it can serve (2147483647 when nothing
    // is measured, 0 when refused) and returns 0 pass, -1 too few, -2 refused, or the module
    // search's own code. Refusals are recorded in the step's schedule result for the machine.
    int checkRSetUsage(const RSetReq& req, int tasks_needed, int max_tasks, SimpleVector<RSetUsage*>& usages,
                       GnAdapter::_can_service_when when, int& rc_usage, int& pref_level) const;

    // Summaries, built on first use and kept until cleanAllSummary; the caller holds the
    // machine's lock.
    const ResourceListSummary_t& getResourceListSummary();
    const AdapterSummary_t& getAdapterSummary();
    const McmMgrSummary_t& getMcmMgrSummary();
    const FeatureListSummary_t& getFeatureListSummary();
    const PoolListSummary_t& getPoolListSummary();
    const RunclassSummary_t& getRunclassSummary();
    // Recomputes pcore_sibling_count on every call.
    int& getPCoreMgrSiblingCnt();
    // The START expression's text; empty, on every call, while the run policy has none.
    const string& getSTARTExpr();
    // Builds every summary not yet built, then the sibling count and the START text.
    void doAllSummary();
    // Frees every built summary, sets the sibling count to -1 and empties the START text.
    void cleanAllSummary();

    // The machine's lock, with its log lines under the caller's signature.
    void writeLockMachine(const char* caller);
    void releaseMachine(const char* caller);

    // The default cycle visits every machine in turn under its lock, and each part of a machine
    // it reads (the record, the run-class tree and records, the lock and its state) was a cache
    // miss reached through the one before it. The cycle loads a machine's parts a few machines
    // ahead: stage 0 the record's fields, stage 1 what they lead to (the run classes as last
    // noted, the lock object), stage 2 the lock's state. No stage reads what another thread may
    // be writing; an address noted before a change of the tree is only a wasted load.
    void prefetchForWalk(int stage) const;
    // Notes where the run-class tree's first records lie; called under the machine's lock after
    // a change of the tree.
    void noteRunClasses();

    int machineIndex() const { return machine_index; }
    BTree& pendingSteps() { return pending_steps; }
    BTree& runningSteps() { return running_steps; }
    BTree& assignedSteps() { return assigned_steps; }
    BTree& runClasses() { return runclasses; }

    // The CPUs the machine counts as consumable CPUs: its configured "ConsumableCpus" total.
    int consumable_cpus;
    int startd_configtime_seen;
    int startd_microsec_seen;
    float loadavg;
    int loadavg_adjustments;
    float machprio;
    float current_machprio;
    int monitor_misses;
    ResourceAmount<int> steps_scheduled;
    ResourceAmount<int> tasks_running;
    ResourceAmount<int> dstg_tasks_running;
    ResourceAmount<int> exclusive_use;
    UiList<TopDog> top_dogs;
    UiList<SchedWindowAllocation> sched_windows;
    int machine_marked;
    int virtuallyPreemptedStepCount;
    ResourceAmount<int> reservation_use;
    int last_max_jobs_scheduled;
    // Starters held by preemption: two counts of regular starters, then two of data-staging
    // starters; the first of each pair is the machine's preempt count.
    int preempt_starters[4];
    int max_starters;
    int dstg_max_starters;
    int64_t last_swap_space;
    int64_t last_disk;
    int last_change_time;
    // The working maximum of steps scheduled through this job-queue machine, taken from its
    // configuration; negative: no limit.
    int max_jobs_scheduled;

protected:
    // The run-class tree's first places (BT_Path::firstPlaces), for prefetchForWalk.
    std::atomic<const void*> runclass_places_[3] = {};
    int machine_index;
    BTree pending_steps;
    BTree running_steps;
    BTree runclasses;
    BTree assigned_steps;

public:
    BTreeManager<cmStep, cmStep> schedd_steppath;
    BTreePath<cmStep, cmStep> pending_steppath;
    BTreePath<cmStep, cmStep> running_steppath;
    BTreePath<RunClassRec, char> runclass_path;
    BTreePath<cmStep, cmStep> assigned_steppath;
    UiList<Step> preemption_recovery_steps_list;
    UiList<Step> unaccounted_recovery_steps_list;
    BTreeManager<cmReservation, cmReservation> reservation_path;
    // Written by availableForReservation for the window being evaluated: the machine's class
    // (RESPrio), the last end time runningStepsEndtime found (0 when no step counted), and 1
    // when the machine belongs to the reservation being changed. All three are rewritten by
    // every evaluation and read by the machine selection right after it.
    int RESprio;
    int latest_end_time;
    int already_reserved;
    cmMachineGroup* machine_group;
    string start_expr_text;
    int pcore_sibling_count;
    MachineSummaries summaries;

private:
    // Set by decodeReport for the first entry of the record it decodes.
    bool report_check_ = false;
    const char* report_sender_ = "";
    std::atomic<MachineQueue*> schedd_order_queue_{nullptr};
    int enqueue(cmStep* step, BTreePath<cmStep, cmStep>& path, const char* caller, const char* form);
    int dequeue(cmStep* step, BTreePath<cmStep, cmStep>& path, const char* caller);

public:
    // Machine status and job-queue daemon state.
    // What a heartbeat or an adapter report changed.
    enum StateChangeType_t { STATE_NO_CHANGE = 0, STATE_RESET_NEEDED = 1, STATE_STARTD_CHANGED = 2 };
    // Turns the heartbeat status into STARTD_AVAILABLE; a pending adapter-state change asks
    // for a reset whatever the heartbeat did. The caller holds the machine's lock.
    StateChangeType_t evalMachineStatus();
    // 1 when the machine may be offered to steps: it has starters, its initiators are
    // accounted for and START holds.
    int check_server_avail();
    // Models the load of n tasks just started and re-evaluates MACHPRIO with it.
    void adjust_loadavg(int n);
    // A transaction came from the machine's job-queue daemon: marks it heard from and, the
    // first time it is found up, resets it. Takes "Update Queues" and the machine's lock.
    void schedd_up();
    // The daemon came up or was reset (22 its own, 180 relayed): asks it again for its jobs,
    // marks its known steps for verification, enables its queue and asks for its reservations
    // when it is new enough. The caller holds "Update Queues" and the machine's lock.
    void schedd_reset(int command);
    // 1 while the job-queue daemon is up; otherwise ends the send-all verification.
    int check_schedd();
    // Whether the job-queue daemon's send-all exchange is under way: its SendAllJobs is queued
    // or waiting to take its answer in. Reads the flags under the machine's lock, held shared.
    bool sendAllActive();
    // Queues an order on the job-queue daemon's stream queue, or on the queue set in its place.
    void queueToSchedd(OutboundTransAction* t);
    // The queue that takes the job-queue daemon's orders in place of the stream queue (not
    // owned; null returns to the stream queue): a job-queue daemon served in this process.
    void scheddOrderQueue(MachineQueue* q) { schedd_order_queue_ = q; }
    // Applies one status report of the job-queue daemon read from the stream: a report that
    // disagrees with the daemon's up flag brings it up (schedd_reset) or down (schedd_down). A
    // fenced daemon's report is read and discarded. Non-zero when the record decoded, else 0
    // with nothing changed. Takes the machine's lock, and "Update Queues" before it for a
    // change; the caller holds neither.
    int scheddInfo(GnStream& stream);
    // The in-place decode of a machine record that one of the machine's own daemons (or a
    // region manager, for it) sent: the record must begin with its machine's name, and that
    // name must be this machine's name or one of its aliases, so that no peer speaks for another
    // machine. A record that does not is refused before any of its fields is taken: logged
    // naming `sender`, result 0. Otherwise the record is decoded into the machine (its name
    // kept as it is). The caller holds the machine's lock.
    int decodeReport(GnStream& stream, const char* sender);
    // Reads the header of a machine record and its first entry, which must be the machine's
    // name, from a decoding stream; false when the record does not begin so.
    static bool peekReportName(GnStream& stream, string& name);
    // Whether a record naming `named` belongs to this machine; logs the refusal otherwise.
    bool reportNamesMe(const string& named, const char* sender);
    // The record decode: the guard of decodeReport on the first entry, else the base's.
    int decode(GN_Specification id, GnStream& s) override;
    // The job-queue daemon is down: its queued steps that are not pending, starting, running or
    // vacate pending are queued again under the SCHEDD_DOWN mark, which every step it owns gets.
    // The caller holds "Update Queues" and the machine's lock; the lock is given up during the
    // walk of schedd_steppath and held again on return.
    void schedd_down();
    // The whole machine is down: its job-queue daemon, and its execution daemon when that is
    // marked available (the machine then leaves the server path). The caller holds "Update
    // Queues" and the machine's lock.
    void machine_down();
    // Ends a send-all exchange: the daemon's steps that still carry the verify mark are
    // terminated, and SEND_ALL_ACTIVE is cleared. The caller holds "Update Queues" but not the
    // machine's lock.
    void verify_steps();

    // The server path ("serverpath", in MACHPRIO order). machprio is the priority under which
    // the machine stands (or last stood) in it, the tree's key; current_machprio is the latest
    // MACHPRIO evaluation. A MACHPRIO that cannot be evaluated, or is not a number, is -1.0e9.
    // Re-evaluates MACHPRIO and whether the machine may take work, and hands a pending change of
    // its membership or place, once, to the server path's update thread. The caller holds the
    // machine's lock.
    void update_serverpath();
    // The update thread's work: takes "serverpath" once and then, for each machine in turn, the
    // machine's lock, and applies its pending entry, move or leave; a machine out of the path
    // afterwards gives back its assigned steps (cm::release_assigned). The caller holds no
    // server path or machine lock.
    static void do_update_serverpath(const std::vector<cmMachine*>& machines);
    // One machine's turn of do_update_serverpath, with "serverpath" held: takes the machine's
    // lock and applies its pending change.
    void apply_serverpath_change();
    // 1 when the execution daemon's state is exactly "Idle", "Running" or "Busy", else 0.
    int check_state_avail();

    // Machine resources counted by requirements.
    // Stages the step's amounts as decreases of the requirements of the counters it touches in
    // the role; `other` is the step whose class decides the run class.
    void decreaseRequirementsOnResources(_cm_machine_type type, cmStep* step, int tasks, int exclusive, cmStep* other,
                                         int dstg_tasks);
    // Apply the staged requirements of the role's counters (and of the run classes in the
    // execution role) to the projected values of the current range, or to the real values.
    void increaseVirtualResourcesByRequirements(_cm_machine_type type);
    void decreaseVirtualResourcesByRequirements(_cm_machine_type type);
    void decreaseRealResourcesByRequirements(_cm_machine_type type);
    // The usages the aggregate adapters find for the requirement, up to `need`.
    int checkAffinityAdapterUsage(AdapterReq* req, int need, const std::list<GnAggregateAdapter*>& adapters, int a,
                                  int b) const;
    // 1 when the machine lists the adapter.
    int hasAdapter(GnAdapter* adapter);
};

// Counts the switch adapters of an aggregate adapter into an adapter summary's network map.
class AdapterMgrSum : public AdapterFunctor {
public:
    AdapterMgrSum(std::map<uint64_t, std::pair<int, int> >* net_map, GnAggregateAdapter* aggregate)
        : networks(net_map), manager(aggregate) {}
    int operator()(GnSwitchAdapter* adapter) override;

    std::map<uint64_t, std::pair<int, int> >* networks;
    GnAggregateAdapter* manager;
};

// The line a scan of a machine tree without a visitor writes for each machine, under the
// machine's lock taken for reading.
template <>
struct BTreeScanLine<cmMachine, cmMachine> {
    static void print(cmMachine* m);
};

#endif
