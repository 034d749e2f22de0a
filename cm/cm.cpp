/*
 * Builds and tears down the central manager's process object, answers the framework's hooks for
 * it, and creates user and group records on demand. The constructor publishes the object and
 * registers the factories through which the library makes this daemon's own kinds of steps, jobs,
 * machines and scale-across records. The logging and port hooks read the local cluster record on
 * each call and fall back to a default while there is none. User and group look-ups share one
 * template that works on static trees, so the records do not belong to any cm instance. The
 * scheduler pointer stays null after construction, and code here that uses it tests for that.
 */
#include "cm/cm.h"

#include <new>

#include "cm/ClassRec.h"
#include "cm/GroupRec.h"
#include "cm/MetaData.h"
#include "cm/MetaResourceAllocation.h"
#include "cm/Queues.h"
#include "cm/Scheduler.h"
#include "cm/UserRec.h"
#include "cm/cmCpuManager.h"
#include "cm/cmFairShareHashtable.h"
#include "cm/cmJob.h"
#include "cm/cmMachine.h"
#include "cm/cmMcmManager.h"
#include "cm/cmMhMachine.h"
#include "cm/cmMhManager.h"
#include "cm/cmMhPartitionManager.h"
#include "cm/cmPCoreManager.h"
#include "cm/cmReservation.h"
#include "cm/cmStep.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "log/gnexcept.h"
#include "trans/ProcessNames.h"
#include "util/cstr.h"

cm* cm::thecm = nullptr;

// The process-wide trees and the reason texts of the fit checks, in this order (one translation
// unit, so they are built in it and destroyed in the reverse order).
BTree cm::UserList(32, -1, 0, 16, 16, user_name_compare);
BTree cm::GroupList(32, -1, 0, 16, 16, group_name_compare);
BTreePath<UserRec, char> cm::userpath(&cm::UserList);
BTreePath<GroupRec, char> cm::grouppath(&cm::GroupList);
BTree cm::HoldList(32, -1, 0, 16, 16, step_compare);
BTree cm::MinumumList(32, -1, 0, 16, 16, step_compare);
BTree cm::CompletedList(32, -1, 0, 16, 16, step_compare);
// These three paths are searched with a whole step as the key, unlike global_steppath and jobpath,
// whose key is an identifier string.
BTreePath<cmStep, cmStep> cm::holdpath(&cm::HoldList);
BTreePath<cmStep, cmStep> cm::minimumpath(&cm::MinumumList);
BTreePath<cmStep, cmStep> cm::completedpath(&cm::CompletedList);
// The lambda is called on the spot during static initialisation, so the vector already holds two
// entries when main starts.
Vector<string> SchedulingReasons::reasons = [] {
    Vector<string> v(0, 5);
    v.insert(string());
    v.insert(string());
    return v;
}();

namespace {

// The scale-across records the context factory makes for the central manager, in the order they
// are registered.
struct Allocator {
    GN_Type type;
    ContextFactory::allocator_t make;
};
// The constructor walks this table once. A new scale-across record type needs a row here, or the
// context factory is given no maker for it.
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

// Members are built in the order the class declares them, not in the order written here.
// dispatch_cycle_sync is handed _scale_across_lock, the event and the timer, so those three must
// stay declared above it.
cm::cm()
    : GnNetProcess(1),
      serverpath(machine_prio_compare),
      global_steppath(step_id_compare),
      jobpath(job_id_compare),
      classpath(class_name_compare),
      immediate_steps_list(0, 5),
      new_jobs_list(0, 5),
      new_jobs_list_lock(1, 0),
      machine_by_number(0, 5),
      userpreemptedpath(step_id_compare),
      systempreemptedpath(step_prio_compare),
      globalwaitpath(step_prio_compare),
      globalMachineGroup(19),
      globalMachineGroup_lock(1, 0),
      fastpath(step_prio_compare),
      top_dogs(0, 5),
      resource_allocations(0, 5),
      change_resource_allocations(0, 5),
      persistent_top_dogs(0, 5),
      pending_status_steps(0, 5),
      pending_status_commands(0, 5),
      pending_status_steps_fastpath(0, 5),
      pending_status_commands_fastpath(0, 5),
      pending_status_update_lock(1, 0),
      RESserverpath(RESmachine_prio_compare),
      orphanpath(step_compare),
      global_reservation_path(reservation_id_compare),
      active_reservation_path(reservation_start_time_compare),
      _scale_across_lock(1, 0),
      update_queues_lock(1, 0),
      machine_number_lock(1, 0),
      bridge_log_pipe{nullptr, nullptr},
      queue_dirty_flags_lock(1, 0),
      reconfig_lock(1, 0),
      scale_across_idle_steps(19),
      dispatch_cycle_sync(_scale_across_lock, dispatch_cycle_sync_event, dispatch_cycle_sync_timer, "") {
    // The base class and all members are already constructed by this point, and their constructors
    // ran before the pointer was set. Code started from the rest of this body can reach the object
    // through it.
    thecm = this;
    start_time = time(nullptr);
    work_flag = 0;
    for (const Allocator& a : kScaleAcrossAllocators) context_factory().add_context_allocator(a.type, a.make);
    Step::_allocFcn = allocStep;
    Job::_allocFcn = allocJob;
    Machine::_allocFcn = alloccmMachine;
    CpuManager::registerAlloc(cmCpuManager::allocCpuMgr);
    McmManager::registerAlloc(cmMcmManager::allocMcmMgr);
    PCoreManager::registerAlloc(cmPCoreManager::allocPCoreMgr);
    GnMcm::registerAlloc(cmMcm::allocMcm);
    GnPCore::registerAlloc(cmPCore::allocPCore);
    // Until the configuration creates a scheduler, incMachineIndex does nothing because of this
    // null.
    scheduler = nullptr;
    MachineNumber = 0;
    cumulative_dispatch_time = 0.0;
    fair_share_table = new cmFairShareHashtable("globalCMFairShareHashtable");
    bridge_log_pipe[0] = bridge_log_pipe[1] = nullptr;
    max_top_dogs = 1;
    dispatch_cycle_sync.name = "[dispatch cycle]";
}

cm::~cm() {
    // The scheduler goes while every tree and queue it may reach still stands.
    delete scheduler;
    // Cleared at once so that an incMachineIndex call later in the teardown skips the deleted
    // scheduler.
    scheduler = nullptr;
    // The synchronisation timer must not post its event once that is gone.
    dispatch_cycle_sync_timer.cancel();
    delete fair_share_table;
    fair_share_table = nullptr;
    // Deleting a null pointer does nothing, so this also works when no torus objects were made.
    // Each of the four pointers is deleted separately, so no two may refer to the same object;
    // mh_machine and mh_query_machine share a type and need particular care.
    delete mh_partition_manager;
    mh_partition_manager = nullptr;
    delete mh_query_machine;
    mh_query_machine = nullptr;
    delete mh_machine;
    mh_machine = nullptr;
    delete mh_manager;
    mh_manager = nullptr;
    // The test leaves the pointer alone if it refers to some other instance.
    if (thecm == this) thecm = nullptr;
}

Step* cm::allocStep() { return new cmStep; }

Job* cm::allocJob() { return new cmJob; }

Machine* cm::alloccmMachine() { return new cmMachine; }

// ---------------------------------------------------------------------------------------------
// Hooks of the framework

const char* cm::netprocessService() { return NegotiatorService; }

// Only the presence of the cluster record is tested: a stream_port of 0 in it is returned as it
// stands, not replaced by the default.
int cm::netprocessStreamPort() { return GnConfig::this_cluster ? GnConfig::this_cluster->stream_port : 9614; }

const char* cm::netprocessUnixPath() {
    // An empty string marks the path as not yet built. Once it is built, a change of the
    // communication directory no longer affects it. The returned pointer refers to the member's
    // own buffer, so it is valid only while unix_socket_path stays unchanged.
    if (strcmpx(unix_socket_path.c_str(), "") == 0) {
        unix_socket_path = commDirectory();
        unix_socket_path += "/";
        unix_socket_path += NegotiatorUnixStreamFileName;
    }
    return unix_socket_path.c_str();
}

const char* cm::myName() { return cmName; }

const char* cm::myDebugName() { return "cm_debug"; }

// Without a cluster record the caller's string is emptied, so a name left from an earlier call
// does not survive.
void cm::form_logfilename(string& name) {
    if (GnConfig::this_cluster)
        name = GnConfig::this_cluster->negotiator.log;
    else
        name.clear();
}

// Returns a reference, not a copy: with a configuration, writing through it alters the cluster
// record itself, and it must not be kept beyond that record's life.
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
    // Machines passed in while there is no scheduler are not remembered here for later.
    if (scheduler) scheduler->addMachine(machine->machineIndex(), *machine);
}

namespace {

// Find-or-create over one of the two record trees. The path's lock is a leaf: it is held for the
// look-up and again for the insertion, never while a record is made, since making one reads
// the configuration.
template <class Rec>
Rec* get_record(BTreePath<Rec, char>& path, const char* caller, const char* lock_name, char* name,
                const char* no_storage) {
    {
        LockedScope hold(*path.current_lock, caller, lock_name, LockedScope::Write);
        if (Rec* r = static_cast<Rec*>(path.locate_value(path.list, name))) return r;
    }
    // The nothrow form yields null when memory runs out, so the failure is raised with the
    // caller's own text instead of as bad_alloc.
    Rec* made = new (std::nothrow) Rec(name);
    if (!made) GN_EXCEPT("%s", no_storage);
    LockedScope hold(*path.current_lock, caller, lock_name, LockedScope::Write);
    // The lock was free while the record was made, so the name is looked up again. If threads A
    // and B both miss "ann" and A inserts first, B finds A's record here, deletes its own and
    // returns A's; without this step B would try to insert a second "ann".
    if (Rec* r = static_cast<Rec*>(path.locate_value(path.list, name))) {
        delete made;
        return r;
    }
    if (!path.insert_element(path.list, made)) GN_EXCEPT("%s", no_storage);
    return made;
}

}  // namespace

// The record stays in the tree and later calls return the same pointer, so callers must not delete
// it. The path's lock is already released on return. __PRETTY_FUNCTION__ is expanded here so that
// the lock is labelled with this function, not the template.
UserRec* cm::do_get_user(char* name) {
    return get_record(userpath, __PRETTY_FUNCTION__, "userpath", name, "No storage for a user record.");
}

GroupRec* cm::do_get_group(char* name) {
    return get_record(grouppath, __PRETTY_FUNCTION__, "grouppath", name, "No storage for a group record.");
}

int cm::createJobKey() { return job_keys.createJobKey(); }

// The key allocator works on unsigned keys, so a negative key wraps round: -1 arrives as
// 4294967295 where int has 32 bits.
int cm::recordJobKey(cmStep* step, int key) { return job_keys.recordJobKey(step, static_cast<unsigned int>(key)); }

int cm::returnJobKey(cmStep* step, int key) { return job_keys.returnJobKey(step, static_cast<unsigned int>(key)); }

// Both arguments arrive untyped. The key must point to a string object, not to characters, and the
// stored element must have been inserted as a cmJob pointer, or the casts misread memory.
int job_id_compare(void* stored, void* key) {
    return compare_sign(strcmpx(static_cast<cmJob*>(stored)->id().c_str(), static_cast<string*>(key)->c_str()));
}

// Orders global_steppath and userpreemptedpath, so a step can be found in either from its
// identifier alone, without a cmStep to compare with.
int step_id_compare(void* stored, void* key) {
    return compare_sign(strcmpx(static_cast<cmStep*>(stored)->id().c_str(), static_cast<string*>(key)->c_str()));
}
