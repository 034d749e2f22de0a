/*
 * Builds, configures and takes down the central manager's process object, which other code reaches
 * through cm::thecm. The constructor registers allocators, so that the framework creates this
 * program's own kinds of steps, jobs and machines. config() then locks out readers of the
 * configuration and the queues and has init_params apply the cluster record to delays, timers,
 * scheduler, expressions and torus bridge. Both can run again on a reconfiguration, so lasting
 * objects are made only when absent. A separate thread copies the bridge's messages from a pipe to
 * the log; the destructor ends timers, connections and that thread before it deletes what they
 * use.
 */
#include "cm/core/cm.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "cm/sched/API_scheduler.h"
#include "cm/model/ClassRec.h"
#include "cm/model/DumpFile.h"
#include "cm/model/GroupRec.h"
#include "cm/backfill/Hard.h"
#include "cm/sched/HoldandDefer.h"
#include "cm/preempt/ClusterAvailabilitySpace.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/scaleacross/MetaData.h"
#include "cm/scaleacross/MetaResourceAllocation.h"
#include "cm/model/Queues.h"
#include "cm/sched/Scheduler.h"
#include "cm/model/UserRec.h"
#include "cm/model/cmCpuManager.h"
#include "cm/model/cmFairShare.h"
#include "cm/model/cmFairShareHashtable.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmMcmManager.h"
#include "cm/torus/MhBridgeCalls.h"
#include "cm/torus/cmMhMachine.h"
#include "cm/torus/cmMhManager.h"
#include "cm/model/cmMhPartitionManager.h"
#include "cm/model/cmPCoreManager.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmStep.h"
#include "config/Expr.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMachineConfig.h"
#include "job/FairShare.h"
#include "log/dprintf.h"
#include "trans/Machine.h"
#include "log/gnexcept.h"
#include "thread/FileDesc.h"
#include "thread/SemaphoreConfig.h"
#include "thread/Thread.h"
#include "trans/ProcessNames.h"
#include "util/cstr.h"

// Null until the constructor runs and again after the destructor, which is why print_cmStep tests
// it before use.
cm* cm::thecm = nullptr;

namespace {

// The scale-across records the context factory makes for the central manager, in the order they
// are registered.
struct Allocator {
    GN_Type type;
    ContextFactory::allocator_t make;
};
const Allocator kScaleAcrossAllocators[] = {
    {GN_META_RESOURCE_ALLOCATION, MetaResourceAllocation::createNew},
    {GN_TASK_ALLOCATION, TaskAllocation::createNew},
    {GN_TASK_NODE_ALLOCATION, TaskNodeAllocation::createNew},
    {GN_META_DATA, MetaData::createNew},
    {GN_META_ORDER, MetaOrder::createNew},
    {GN_META_RESPONSE, MetaResponse::createNew},
    {GN_ORDER_FOR_SCHEDULING, MetaOrderForScheduling::createNew},
    {GN_RESPONSE_FOR_SCHEDULING, MetaResponseForScheduling::createNew},
    {GN_ORDER_ASSIGN_RESOURCES, MetaOrderAssignResources::createNew},
    {GN_ORDER_UNASSIGN_RESOURCES, MetaOrderUnassignResources::createNew},
    {GN_ORDER_START_STEP, MetaOrderStartStep::createNew},
    {GN_ORDER_SCHEDULE_MAX_SUBSTEP, MetaOrderScheduleMaxSubStep::createNew},
    {GN_ORDER_SYNCHRONIZE, MetaOrderSynchronize::createNew},
    {GN_ORDER_UNSYNCHRONIZE, MetaOrderUnSynchronize::createNew},
    {GN_ORDER_SCHEDULING_AID, MetaOrderSchedulingAid::createNew},
    {GN_RESPONSE_STEP_ARRIVED, MetaResponseStepArrived::createNew},
    {GN_RESPONSE_MAX_SUBSTEP, MetaResponseMaxSubStep::createNew},
    {GN_RESPONSE_SCHEDULING_AID, MetaResponseSchedulingAid::createNew},
    {GN_RESPONSE_SYNCHRONIZE, MetaResponseSynchronize::createNew},
};

}  // namespace

cm::cm()
    : GnNetProcess(1),
      cmShared(),
      userpreemptedpath(step_id_compare),
      pending_status_steps(0, 5),
      pending_status_commands(0, 5),
      pending_status_steps_fastpath(0, 5),
      pending_status_commands_fastpath(0, 5),
      pending_status_update_lock(1, 0),
      RESserverpath(RESmachine_prio_compare),
      orphanpath(step_compare),
      _scale_across_lock(1, 0),
      bridge_log_pipe{nullptr, nullptr},
      queue_dirty_flags_lock(1, 0),
      reconfig_lock(1, 0),
      scale_across_idle_steps(19),
      dispatch_cycle_sync(_scale_across_lock, dispatch_cycle_sync_event, dispatch_cycle_sync_timer, "") {
    // Both pointers are set before anything else in the body, so code called from here on can
    // already find the object.
    thecm = this;
    cmShared::thecm = this;
    process_kind = 3;
    start_time = time(nullptr);
    work_flag = 0;
    for (const Allocator& a : kScaleAcrossAllocators) context_factory().add_context_allocator(a.type, a.make);
    // From here on a Step made through the framework is a cmStep, and jobs and machines follow
    // suit. The unchecked casts to cmStep in the delay queues count on this.
    Step::_allocFcn = allocStep;
    Job::_allocFcn = allocJob;
    Machine::_allocFcn = alloccmMachine;
    CpuManager::registerAlloc(cmCpuManager::allocCpuMgr);
    McmManager::registerAlloc(cmMcmManager::allocMcmMgr);
    PCoreManager::registerAlloc(cmPCoreManager::allocPCoreMgr);
    GnMcm::registerAlloc(cmMcm::allocMcm);
    GnPCore::registerAlloc(cmPCore::allocPCore);
    // The type of scheduler comes from the configuration, so init_params creates it later; until
    // then incMachineIndex does nothing.
    scheduler = nullptr;
    MachineNumber = 0;
    cumulative_dispatch_time = 0.0;
    fair_share_table = new cmFairShareHashtable("globalCMFairShareHashtable");
    bridge_log_pipe[0] = bridge_log_pipe[1] = nullptr;
    max_top_dogs = 1;
    dispatch_cycle_sync.name = "[dispatch cycle]";
}

cm::~cm() {
    // The monitor and rebalance passes walk the trees and queues declared after their timers,
    // which go first: every timer is stopped, and an action under way awaited, before anything
    // goes.
    stopTimers();
    // The listeners (the collector's is a member) and the connections end first.
    NetProcess::shutdown();
    // The inactive queue's runs take "Update Queues", which goes before the queue.
    InactiveQueue.stop();
    stopMhBridgeLog();
    // The pass's timeline space holds steps and reservations; it goes while they stand.
    discardClusterAvailabilityVSpace();
    // The scheduler goes while every tree and queue it may reach still stands.
    delete scheduler;
    scheduler = nullptr;
    // The synchronisation timer must not post its event once that is gone.
    dispatch_cycle_sync_timer.cancel();
    delete fair_share_table;
    fair_share_table = nullptr;
    // The partition manager was built on mh_machine and therefore goes before it. Deleting a null
    // pointer does nothing, so objects that were never made need no test.
    delete mh_partition_manager;
    mh_partition_manager = nullptr;
    delete mh_query_machine;
    mh_query_machine = nullptr;
    delete mh_machine;
    mh_machine = nullptr;
    delete mh_manager;
    mh_manager = nullptr;
    // Each pointer is cleared only while it still names this object, so a different object
    // registered there stays reachable.
    if (thecm == this) thecm = nullptr;
    if (cmShared::thecm == this) cmShared::thecm = nullptr;
}

ClusterAvailabilityVSpace* cm::getClusterAvailabilityVSpace() {
    // The space is built on first demand and then shared by later calls until
    // discardClusterAvailabilityVSpace deletes it; callers must not delete it or keep the pointer
    // beyond that.
    if (cluster_availability_vspace) return cluster_availability_vspace;
    // The cast gives null when there is no scheduler or when the one in force is not a Hard.
    cluster_availability_vspace = new ClusterAvailabilityVSpace(dynamic_cast<Hard*>(scheduler));
    cluster_availability_vspace_time = time(nullptr);
    // The member is already set here, so a call to this getter from within initialize would get
    // this same space instead of building a second one.
    cluster_availability_vspace->initialize();
    return cluster_availability_vspace;
}

void cm::discardClusterAvailabilityVSpace() {
    delete cluster_availability_vspace;
    // Without this reset the next getter call would hand out the deleted space; with it, a new one
    // is built with a new creation time.
    cluster_availability_vspace = nullptr;
}

void cm::stopTimers() {
    ControlReleased no_control;
    // The inactive queue's own stop also forgets its next run.
    InactiveQueue.stop();
    IntervalTimer* timers[] = {&MonitorMachines,       &Rebalance,
                               &ShowThreadCount,       &MonitorLocalCMs,
                               &CleanMhPartitions,     &RejectQueue,
                               &WallClockHardQueue,    &WallClockSoftQueue,
                               &AssignedQueue,         &DeferredQueue,
                               &ReservationSetupQueue, &ReservationStartQueue,
                               &ReservationEndQueue,   &ReservationRemoveQueue};
    // All intervals go to 0 before the first wait. Waiting inside this loop would leave the later
    // timers free to start new runs while an earlier action finishes.
    for (IntervalTimer* t : timers) t->update_interval(0);
    for (IntervalTimer* t : timers) t->wait_till_inactive();
}

Step* cm::allocStep() { return new cmStep; }

Job* cm::allocJob() { return new cmJob; }

Machine* cm::alloccmMachine() { return new cmMachine; }

// ---------------------------------------------------------------------------------------------
// Hooks of the framework

const char* cm::netprocessService() { return NegotiatorService; }

// Without a cluster record, as before the configuration is loaded, the port is 9614.
int cm::netprocessStreamPort() { return GnConfig::this_cluster ? GnConfig::this_cluster->stream_port : 9614; }

const char* cm::netprocessUnixPath() {
    if (strcmpx(unix_socket_path.c_str(), "") == 0) {
        unix_socket_path = commDirectory();
        unix_socket_path += "/";
        unix_socket_path += NegotiatorUnixStreamFileName;
    }
    // The pointer belongs to the member string and holds only as long as that string is unchanged.
    // A directory "/d" and a file name "f" give "/d/f".
    return unix_socket_path.c_str();
}

const char* cm::myName() { return cmName; }

const char* cm::myDebugName() { return "cm_debug"; }

void cm::form_logfilename(string& name) {
    if (GnConfig::this_cluster)
        name = GnConfig::this_cluster->negotiator.log;
    else
        name.clear();
}

// Gives a reference to the flags inside the cluster record, not a copy. A reconfiguration brings a
// new record, so the reference must not be kept across one.
string& cm::get_debugflags() {
    return GnConfig::this_cluster ? GnConfig::this_cluster->negotiator.debug : GnNetProcess::get_debugflags();
}

int cm::get_max_log_size() {
    return GnConfig::this_cluster ? GnConfig::this_cluster->negotiator.max_log_size : GnNetProcess::get_max_log_size();
}

int cm::get_max_logbuffer_size() {
    return GnConfig::this_cluster ? GnConfig::this_cluster->negotiator.max_log_buffer_size
                                  : GnNetProcess::get_max_logbuffer_size();
}

int cm::get_trunc_on_open() {
    return GnConfig::this_cluster ? GnConfig::this_cluster->negotiator.trunc_on_open
                                  : GnNetProcess::get_trunc_on_open();
}

int cm::init_cm() {
    cmChange(OfficialHostname);
    return 0;
}

void cm::init_cm_recovery() {}

int cm::init_resd() { return 0; }

int cm::transactionOrigin() { return 3; }

const char* cm::myDCEName() { return cmName_DCE; }

GnConfig* cm::allocateConfig() { return new GnConfigCM; }

int cm::default_timer_interval() { return 60; }

// ---------------------------------------------------------------------------------------------

void cm::incMachineIndex(cmMachine* machine) {
    // A machine that arrives before init_params has made the scheduler is not passed on here.
    if (scheduler) scheduler->addMachine(machine->machineIndex(), *machine);
}

// ---------------------------------------------------------------------------------------------
// Configuration

namespace {

const char kConfig[] = "virtual void cm::config()";
const char kInitParams[] = "virtual int cm::init_params()";

// v x k, held within the signed 32-bit range.
int32_t times(int32_t v, int k) { return i64toi32(static_cast<int64_t>(v) * k); }

// A timer interval configured in seconds, in the milliseconds the timer takes.
int milliseconds(int32_t seconds) { return times(seconds, 1000); }

// A cycle delay: a negative value is logged and taken as 0.
int32_t cycle_delay(int32_t v, const char* what) {
    if (v >= 0) return v;
    dprintfx(D_ALWAYS, "Invalid %s = %d specified, 0 will be used.\n", what, v);
    return 0;
}

// A time-delay queue's delay, set under the queue's own lock.
void set_delay(TimeDelayQueue& q, int32_t seconds) {
    // For the reject and assigned queues, whose set_timestamp stores a finished due time, the new
    // delay counts only for contexts stamped after this change.
    q.timer_lock.p();
    q.delay = seconds;
    q.timer_lock.v();
}

// Installs the default of an expression the configuration does not give, and marks its field
// changed in the cluster record.
void default_expression(GnCluster& cluster, Expr*& slot, const char* name, const char* text, int field) {
    // An expression given in the configuration is left alone. As slot refers to the record's own
    // pointer, the parsed default lands in the record itself.
    if (slot) return;
    dprintfx(D_ALWAYS, "\"%s\" expression not specified in config file\n", name);
    Expr* e = scan(text);
    free_expr(slot);
    slot = e;
    cluster.setChanged(field);
}

// Runs f on every registered central-manager machine whose stanza is current, under
// "MachineSync" held for reading and the machine's own lock held for writing.
template <class F>
void each_current_machine(const char* caller, const char* where, F f) {
    // The lock order is "MachineSync" first, then one machine at a time. f runs with both held, so
    // it must not ask for either of them again.
    gn_lock_read(Machine::MachineSync, caller, "MachineSync");
    SimpleVector<BT_Path::PList> path(0, 5);
    for (Machine* m = static_cast<Machine*>(Machine::machineNamePath.locate_first(path)); m;
         m = static_cast<Machine*>(Machine::machineNamePath.locate_next(path))) {
        cmMachine* machine = dynamic_cast<cmMachine*>(m);
        if (!machine || !machine->isCurrent()) continue;
        const char* name = machine->name().c_str();
        dprintfx(D_LOCK, " LOCK: Requested lock for cm_machine for machine %s in %s\n", name, where);
        machine->contextSemaphore().p();
        dprintfx(D_LOCK, " LOCK: Acquired lock for cm_machine for machine %s in %s\n", name, where);
        f(machine);
        machine->contextSemaphore().v();
        dprintfx(D_LOCK, " LOCK: Released lock for cm_machine for machine %s in %s\n", name, where);
    }
    gn_lock_release(Machine::MachineSync, caller, "MachineSync");
}

// The file of a debug dump in the configured dump directory ("/tmp" when it is empty).
std::string dump_path(const GnCluster& cluster, const char* file) {
    std::string dir = cluster.dump_dir.empty() ? "/tmp" : cluster.dump_dir.c_str();
    return dir + "/" + file;
}

}  // namespace

// Expects config_lock held for reading and returns with it held that way again. The read hold is
// given up before the write lock is requested, because a thread that kept it would wait for
// itself. The write lock lasts until the machines' limits are set, longer than the serverpath and
// queue locks, which cover only init_params and the fair share rates.
void cm::config() {
    GnNetProcess* process = GnNetProcess::theGnNetProcess;
    if (process) {
        process->config_lock.unlock(kConfig);
        process->config_lock.write_lock(kConfig);
    }
    lockServerpathAndQueues("cm::config");

    init_params();

    FairShare::takeConfiguration();
    cmFairShare::recalculateRates("cm::config");

    dprintfx(D_LOCK, " LOCK: Released lock for config_lock in cm::config\n\n");
    update_queues_lock.v();
    dprintfx(D_LOCK, " LOCK: Queues lock was released for %s\n", "cm::config");
    serverpath.lock.v();
    dprintfx(D_LOCK, " LOCK: Released lock for serverpath in cm::config\n\n");

    Terse = 1;
    Silent = 1;

    // The working limits of the machines come from their stanzas.
    each_current_machine(kConfig, "cm::config", [](cmMachine* m) {
        // A machine without a stanza of its own keeps the limits it had.
        GnConfig* found = GnConfig::find_stanza(m->name(), GN_STANZA_MACHINE);
        if (GnMachineConfig* stanza = dynamic_cast<GnMachineConfig*>(found)) {
            m->max_jobs_scheduled = stanza->max_jobs_scheduled;
            if (stanza->master_node_exclusive)
                m->cm_flags |= cmMachine::MASTER_NODE_EXCLUSIVE;
            else
                m->cm_flags &= ~cmMachine::MASTER_NODE_EXCLUSIVE;
        }
        // The reference is given back whenever a stanza was found, even one that is not a
        // GnMachineConfig, hence the test on found and not on stanza.
        if (found) found->rel_ref(kConfig);
    });

    dprintfx(D_ALWAYS, "*************************************************\n");
    dprintfx(D_ALWAYS, "***       GANTR_NEGOTIATOR STARTING UP        ***\n");
    dprintfx(D_ALWAYS, "*************************************************\n");
    dprintfx(D_ALWAYS, "\n");

    if (process) {
        process->config_lock.unlock(kConfig);
        process->config_lock.read_lock(kConfig);
    }
}

// Fixes the order of the two locks: serverpath, then "Update Queues". Code that takes both the
// other way round could deadlock with config().
void cm::lockServerpathAndQueues(const char* where) {
    dprintfx(D_LOCK, " LOCK: Requested lock for serverpath in %s\n", where);
    serverpath.lock.p();
    dprintfx(D_LOCK, " LOCK: Acquired lock for serverpath in %s\n", where);
    lockUpdateQueues(where);
}

// Turns the cluster record into working values, at the start and at each reconfiguration. config()
// calls it with the configuration, serverpath and queue locks held, so nothing here may request
// those again. Timers and delays are simply set anew, while the scheduler and the torus objects
// are created once and kept.
int cm::init_params() {
    GnNetProcess::init_params();
    GnConfig::print_CM_btree_info();
    GnCluster* c = GnConfig::this_cluster;
    // The hooks run only with a configuration in force; without one there is nothing to read.
    if (!c) return 0;

    std::string dump = dump_path(*c, "CM.GnReservation");
    print_cmReservation(dump.data());
    dump = dump_path(*c, "CM.GnStep");
    print_cmStep(dump.data());

    // Set before the rescan and hold intervals, which are compared with it and take their defaults
    // from it.
    Min_CM_cycle_delay = cycle_delay(c->min_cycle_delay, "Negotiator Cycle Delay");
    dprintfx(D_FULLDEBUG, "Min_CM_cycle_delay = %d\n", Min_CM_cycle_delay.load());
    // A value of 0 also stops the queue processing in ThreadQueues.cpp from posting dispatch
    // events.
    Max_CM_cycle_delay = cycle_delay(c->negotiator_interval, "Negotiator Interval");
    dprintfx(D_FULLDEBUG, "Max_CM_cycle_delay = %d\n", Max_CM_cycle_delay.load());
    max_top_dogs = c->max_top_dogs;

    // Made on the first pass only: a reconfiguration that names another scheduler type keeps the
    // one already running.
    if (!scheduler) createScheduler();

    int32_t rescan = c->rescan_queue_interval;
    // An interval below the minimum cycle delay is replaced by three times that delay: with a
    // minimum of 5, a rescan of 3 becomes 15, while 5 is kept.
    if (rescan < Min_CM_cycle_delay) {
        dprintfx(D_ALWAYS, "Invalid Negotiator Rescan Queue Interval = %d specified, default will be used.\n", rescan);
        rescan = times(Min_CM_cycle_delay, 3);
    }
    rescan_queue_interval = rescan;
    dprintfx(D_FULLDEBUG, "CM Rescan Queue Interval = %d\n", rescan_queue_interval);

    int32_t hold = c->parallel_hold_interval;
    // The same test with a factor of five: with a minimum of 5, a hold of 0 becomes 25.
    if (hold < Min_CM_cycle_delay) {
        hold = times(Min_CM_cycle_delay, 5);
        dprintfx(D_ALWAYS, "Negotiator Parallel Hold Interval not specified, default of %d will be used.\n", hold);
    }
    set_delay(AssignedQueue, hold);
    dprintfx(D_FULLDEBUG, "Negotiator Parallel Hold Interval = %d\n", hold);

    set_delay(InactiveQueue, c->remove_completed_interval);
    dprintfx(D_FULLDEBUG, "CM Remove Completed Interval = %d\n", c->remove_completed_interval);
    // Started after its delay is set, so the queue begins with the configured value.
    InactiveQueue.start();
    set_delay(RejectQueue, c->reject_defer_interval);
    dprintfx(D_FULLDEBUG, "CM Reject Defer Interval = %d\n", c->reject_defer_interval);

    loadavg_increment = c->loadavg_increment;
    dprintfx(D_FULLDEBUG, "CM Loadavg Increment = %f\n", loadavg_increment);

    MonitorMachines.update_interval(milliseconds(c->machine_update_interval));
    dprintfx(D_FULLDEBUG, "Machine Update Interval = %d\n", c->machine_update_interval);
    Rebalance.update_interval(milliseconds(c->recalculate_sysprio_interval));
    dprintfx(D_FULLDEBUG, "CM Recalculate sysprio Interval = %d\n", c->recalculate_sysprio_interval);
    if (c->recalculate_sysprio_interval > 0) Rebalance.wakeup();

    if (c->isScaleAcrossMain()) {
        MonitorLocalCMs.update_interval(milliseconds(c->local_cm_polling_interval));
        dprintfx(D_FULLDEBUG, "Local CM polling Interval = %d\n", c->local_cm_polling_interval);
    }

    // By this default a load of 0.5 gives -0.5 and a load of 2.5 gives -2.5, so the less loaded
    // machine has the higher value.
    default_expression(*c, c->machprio, "MACHPRIO", "MACHPRIO = 0 - (LoadAvg)", 17023);
    default_expression(*c, c->sysprio, "SYSPRIO", "SYSPRIO = 0", 17041);

    // cmInit gets a copy of the name, so its argument does not change even if the machine's own
    // name does during the call.
    each_current_machine(kInitParams, "cm::init_params", [](cmMachine* m) { m->cmInit(string(m->name())); });

    *GnConfig::categories = 2;

    if (c->kwg_enablement) {
        max_steps_running_per_machine = 64;
        dprintfx(D_FULLDEBUG, "KWG(init_params): max_steps_running_per_machine is being set to %d.\n",
                 max_steps_running_per_machine);
    }

    if (c->torus_support) {
        // A null manager marks the first pass with torus support. The four objects are made
        // together and live until the destructor, so one test stands for all of them.
        if (!mh_manager) {
            mh_manager = new cmMhManager;
            mh_machine = new cmMhMachine;
            mh_query_machine = new cmMhMachine;
            mh_partition_manager = new cmMhPartitionManager(mh_machine);
            // The control system's bridge (TORUS_BRIDGE_LIBRARY, opened on TORUS_BRIDGE_CONFIG)
            // gives the scheduling machine its name and images; the query machine takes its
            // name. A bridge that does not load leaves torus support inactive, with the reason
            // in the log, and the next load of a machine (cmMhManager::loadResources) loads it
            // again.
            MhManager::return_codes rc = mh_manager->initializeMh(mh_machine);
            mh_query_machine->_name = mh_machine->_name;
            if (rc == MhManager::SUCCESS)
                dprintfx(D_ALWAYS, "MH: torus machine %s: the control system's bridge is loaded\n",
                         mh_machine->_name.c_str());
            else
                dprintfx(D_ALWAYS,
                         "MH: ERROR - the control system's bridge is not loaded (rc=%d): torus support is not "
                         "active\n",
                         static_cast<int>(rc));
            // The timer takes milliseconds, so this is a run every ten minutes, set whether or not
            // the bridge loaded.
            CleanMhPartitions.update_interval(600000);
        } else if (rm_bridge_ops ops{}; MhManager::bridge(ops)) {
            // A reconfiguration brings a new cluster record: the bridge loaded at the start still
            // serves, and the record says so.
            c->torus_active = 1;
            dprintfx(D_ALWAYS, "MH: torus machine %s: the control system's bridge loaded at the start serves on\n",
                     mh_machine->_name.c_str());
        }
        startMhBridgeLogThread();
        // Reached on a reconfiguration too, so changed debug flags give the bridge a new message
        // level. The descriptor is 0 or more only once the log thread has been started.
        if (c->torus_active && bridge_log_fd >= 0) {
            // The control system's messages: with the torus category all, else with the detail
            // category the main ones, else none.
            const int level = dprintf_flag_is_set(D_TORUS) ? 4 : dprintf_flag_is_set(D_FULLDEBUG) ? 3 : 0;
            std::lock_guard<std::mutex> g(bridge_log_lock);
            // After the reading thread has ended, the stream must not be handed out again: nobody
            // would empty the pipe and the bridge's writes would block once it filled.
            if (!bridge_log_ended) mhbridge::sayMessageParams(bridge_log_stream, level);
        }
    }
    return 0;
}

// Starts the reader of the bridge's messages at most once, and only with detail logging on. The
// pipe and the stream survive a failed attempt, so a later call goes on from the point that
// failed.
void cm::startMhBridgeLogThread() {
    static const char* const fn = "virtual void cm::init_params()";
    if (bridge_log_fd >= 0 || !dprintf_flag_is_set(D_FULLDEBUG)) return;
    if (!bridge_log_pipe[0]) {
        if (int rc = FileDesc::pipe(bridge_log_pipe)) {
            dprintfx(D_ALWAYS, "%s: Can not create pipe for bridge API, rc=%d\n", fn, rc);
            return;
        }
    }
    if (!bridge_log_stream) {
        bridge_log_stream = bridge_log_pipe[1]->fdopen("w");
        if (!bridge_log_stream) {
            // Saved first, because the logging call could change errno before it is printed.
            const int err = errno;
            dprintfx(D_ALWAYS, "%s: fdopen failed for fd=%d, errno=%d [%s]\n", fn, bridge_log_pipe[1]->fd(), err,
                     std::strerror(err));
            return;
        }
    }
    // The thread tells of its end through the promise, which it takes at its start.
    bridge_log_exit = new std::promise<void>;
    // The future stays with this object for stopMhBridgeLog to wait on. The promise passes to the
    // thread, whose exit hook deletes it; when the start fails, it is deleted here.
    bridge_log_gone = bridge_log_exit->get_future();
    int rc = Thread::start(Thread::default_attrs, &cm::mhBridgeLogThread, this, bridge_log_pipe[0], 0,
                           "cm::mhBridgeLogThread");
    if (rc < 0) {
        delete bridge_log_exit;
        bridge_log_exit = nullptr;
        // An empty future is not valid(), so stopMhBridgeLog does not wait for a thread that never
        // ran.
        bridge_log_gone = std::future<void>();
        dprintfx(D_ALWAYS, "Can not start new thread to log bridge API messages. rc = %d\n", rc);
        bridge_log_fd = -1;
        return;
    }
    bridge_log_fd = bridge_log_pipe[1]->fd();
}

void cm::mhBridgeLogThread(void* negotiator, void* readEnd) {
    cm* self = static_cast<cm*>(negotiator);
    // The end of the thread, once it has given back everything it held, is told to the process
    // object, which waits for it before it goes.
    Thread::running()->set_exit_hook(
        [](void* p) {
            std::promise<void>* exit = static_cast<std::promise<void>*>(p);
            // The result lives in state shared with the future, so the promise can be deleted
            // right after this call even while the waiter is just waking up.
            exit->set_value();
            delete exit;
        },
        self->bridge_log_exit);
    self->startMhBridgeLog(static_cast<FileDesc*>(readEnd));
}

// Runs in the log thread until the pipe closes or a read fails. Bytes collect in buffer, with held
// counting those not yet logged; each complete line is logged and the rest moves to the front to
// wait for more.
void cm::startMhBridgeLog(FileDesc* readEnd) {
    static const char* const fn = "void cm::startMhBridgeLog(FileDesc*)";
    char buffer[4096];
    int held = 0;
    int got = 0;
    int err = 0;
    {
        // The reads wait for as long as the control system is silent: a reconfiguration, which
        // takes the configuration lock for writing, must not wait for them.
        ConfigReadReleased unlocked(Thread::config_lock, fn);
        for (;;) {
            // At most 4095 bytes are ever held, which leaves the last place of the buffer for the
            // terminating zero.
            got = readEnd->read(buffer + held, 4095 - held);
            if (got <= 0) {
                err = errno;
                break;
            }
            held += got;
            buffer[held] = '\0';
            while (char* newline = static_cast<char*>(std::memchr(buffer, '\n', static_cast<size_t>(held)))) {
                *newline = '\0';
                dprintfx(D_FULLDEBUG | D_ERROR, "%s\n", buffer);
                // With "ab\ncd" in the buffer held is 5 and line is 3. The move takes 3 bytes,
                // "cd" and its terminating zero, and held becomes 2.
                const int line = static_cast<int>(newline - buffer) + 1;
                std::memmove(buffer, newline + 1, static_cast<size_t>(held - line) + 1);
                held -= line;
            }
            // A full buffer without a newline is logged as it is and emptied. Otherwise the next
            // read would ask for 0 bytes, and its result of 0 would look like a closed pipe.
            if (held == 4095) {
                dprintfx(D_FULLDEBUG | D_ERROR, "%s\n", buffer);
                held = 0;
                buffer[0] = '\0';
            }
        }
        // Nobody reads the pipe from now on: a control system that kept writing into it would
        // block in its calls once it is full. It gets no stream, before the configuration lock
        // is waited for.
        std::lock_guard<std::mutex> g(bridge_log_lock);
        // The guard is destroyed before unlocked when the block ends, so the mutex is free while
        // the configuration lock is awaited. init_params takes the two the other way round, and
        // holding the mutex here could deadlock with it.
        bridge_log_ended = true;
        mhbridge::sayMessageParams(nullptr, 0);
    }
    // A result of 0 is the ordinary end, reached when the write end has been closed; a negative
    // one is a failed read.
    if (got == 0) {
        dprintfx(D_FULLDEBUG, "%s: the pipe of bridge API messages was closed\n", fn);
        return;
    }
    char reason[128];
    dprintfx(D_ALWAYS, "%s: read of bridge API messages failed, errno=%d [%s]\n", fn, err,
             strerror_r(err, reason, sizeof reason));
}

// The order matters: the bridge loses its stream, the write end closes, the thread is awaited, and
// only then does the read end go. It also clears up a pipe whose thread was never started.
void cm::stopMhBridgeLog() {
    if (bridge_log_fd >= 0) {
        std::lock_guard<std::mutex> g(bridge_log_lock);
        // Skipped when the thread has ended by itself, since it has then already withdrawn the
        // stream under the same mutex.
        if (!bridge_log_ended) mhbridge::sayMessageParams(nullptr, 0);
        bridge_log_ended = true;
    }
    // Closing the write end (with its stream) ends the thread's read.
    bridge_log_stream = nullptr;
    delete bridge_log_pipe[1];
    bridge_log_pipe[1] = nullptr;
    // The thread reads through the FileDesc deleted next, so that object must stand until the exit
    // hook has reported the end.
    if (bridge_log_gone.valid()) bridge_log_gone.wait();
    delete bridge_log_pipe[0];
    bridge_log_pipe[0] = nullptr;
    bridge_log_fd = -1;
}

void cm::createScheduler() {
    if (scheduler) return;
    GnCluster* c = GnConfig::this_cluster;
    // With no cluster record, or with a type that has no case of its own, the default branch
    // chooses Hold_and_Defer.
    switch (c ? c->scheduler_type : GANTREL_DEFAULT) {
    case API:
        api_scheduler_in_use = 1;
        scheduler = new API_scheduler;
        dprintfx(D_ALWAYS, "The API scheduler will be used, the bitmap is currently %d bit long .\n",
                 scheduler->NumberOfBits);
        // Returns here, so scheduler_init is called only for the other two kinds.
        return;
    case BACKFILL: {
        api_scheduler_in_use = 0;
        Hard* hard = new Hard;
        scheduler = hard;
        // The preemption collection gets the same object as scheduler; cm still owns it and
        // deletes it in the destructor.
        JobStartPreemptCollection::theInstance()->scheduler = hard;
        dprintfx(D_ALWAYS, "The BACKFILL scheduler will be used, the bitmap is currently %d bit long .\n",
                 scheduler->NumberOfBits);
        break;
    }
    default:
        api_scheduler_in_use = 0;
        scheduler = new HoldandDefer;
        dprintfx(D_ALWAYS, "The Hold_and_Defer scheduler will be used.\n");
        break;
    }
    scheduler->scheduler_init();
}

// Writes first the ids of the orphan steps and then the full text of every step in the global
// tree. The two locks are taken one after the other, never together.
void print_cmStep(char* path) {
    static const char fn[] = "void print_cmStep(char*)";
    cm* c = cm::thecm;
    // Tested before the DumpFile is made, so without the dump category no file object is created.
    if (!c || !dprintf_flag_is_set(D_DUMP)) return;
    DumpFile file(path);
    string line;

    c->orphanpath.lock.p();
    BTreePath<cmStep, cmStep>& orphans = c->orphanpath.path;
    for (cmStep* s = static_cast<cmStep*>(orphans.locate_first(orphans.list)); s;
         s = static_cast<cmStep*>(orphans.locate_next(orphans.list))) {
        line = "orphanpath: ";
        line += s->id();
        line += "\n";
        file.write(line);
    }
    line = "\n\n";
    file.write(line);
    c->orphanpath.lock.v();

    gn_lock_read(c->global_steppath.lock, fn, "global_steppath");
    // This walk has a path of its own because the tree is only locked for reading, and other
    // readers may be walking it too. The orphan walk above uses the position stored with the tree,
    // under that tree's own lock.
    SimpleVector<BT_Path::PList> walk(0, 5);
    BTreePath<cmStep, string>& steps = c->global_steppath.path;
    for (cmStep* s = static_cast<cmStep*>(steps.locate_first(walk)); s;
         s = static_cast<cmStep*>(steps.locate_next(walk))) {
        s->to_string(line);
        line += "\n";
        file.write(line);
    }
    file.close();
    gn_lock_release(c->global_steppath.lock, fn, "global_steppath");
}
