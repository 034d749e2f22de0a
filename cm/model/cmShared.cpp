#include "cm/model/cmShared.h"

#include <new>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/model/GroupRec.h"
#include "cm/model/Queues.h"
#include "cm/model/UserRec.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmStep.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "thread/Semaphore.h"
#include "thread/Thread.h"
#include "trans/Machine.h"
#include "util/cstr.h"

cmShared* cmShared::thecm = nullptr;

// The process-wide trees, in this order (one translation unit, so they are built in it and
// destroyed in the reverse order).
BTree cmShared::UserList(32, -1, 0, 16, 16, user_name_compare);
BTree cmShared::GroupList(32, -1, 0, 16, 16, group_name_compare);
BTreePath<UserRec, char> cmShared::userpath(&cmShared::UserList);
BTreePath<GroupRec, char> cmShared::grouppath(&cmShared::GroupList);
BTree cmShared::HoldList(32, -1, 0, 16, 16, step_compare);
BTree cmShared::MinumumList(32, -1, 0, 16, 16, step_compare);
BTree cmShared::CompletedList(32, -1, 0, 16, 16, step_compare);
BTreePath<cmStep, cmStep> cmShared::holdpath(&cmShared::HoldList);
BTreePath<cmStep, cmStep> cmShared::minimumpath(&cmShared::MinumumList);
BTreePath<cmStep, cmStep> cmShared::completedpath(&cmShared::CompletedList);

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
    Rec* made = new (std::nothrow) Rec(name);
    if (!made) GN_EXCEPT("%s", no_storage);
    LockedScope hold(*path.current_lock, caller, lock_name, LockedScope::Write);
    if (Rec* r = static_cast<Rec*>(path.locate_value(path.list, name))) {
        delete made;
        return r;
    }
    if (!path.insert_element(path.list, made)) GN_EXCEPT("%s", no_storage);
    return made;
}

}  // namespace

cmShared::cmShared()
    : serverpath(machine_prio_compare),
      global_steppath(step_id_compare),
      jobpath(job_id_compare),
      classpath(class_name_compare),
      immediate_steps_list(0, 5),
      new_jobs_list(0, 5),
      new_jobs_list_lock(1, 0),
      machine_by_number(0, 5),
      top_dogs(0, 5),
      resource_allocations(0, 5),
      change_resource_allocations(0, 5),
      alt_resource_allocations(0, 5),
      persistent_top_dogs(0, 5),
      global_reservation_path(reservation_id_compare),
      active_reservation_path(reservation_start_time_compare),
      systempreemptedpath(step_prio_compare),
      globalwaitpath(step_prio_compare),
      fastpath(step_prio_compare),
      update_queues_lock(1, 0),
      machine_number_lock(1, 0),
      globalMachineGroup(19),
      globalMachineGroup_lock(1, 0) {}

cmShared::~cmShared() = default;

// The lock lines name the records' makers as the process object did.
UserRec* cmShared::do_get_user(char* name) {
    return get_record(userpath, "static UserRec* cmShared::do_get_user(char*)", "userpath", name,
                      "No storage for a user record.");
}

GroupRec* cmShared::do_get_group(char* name) {
    return get_record(grouppath, "static GroupRec* cmShared::do_get_group(char*)", "grouppath", name,
                      "No storage for a group record.");
}

int cmShared::createJobKey() { return job_keys.createJobKey(); }

int cmShared::recordJobKey(cmStep* step, int key) {
    return job_keys.recordJobKey(step, static_cast<unsigned int>(key));
}

int cmShared::returnJobKey(cmStep* step, int key) {
    return job_keys.returnJobKey(step, static_cast<unsigned int>(key));
}

int cmShared::send_cluster_status(int (*fn)(cmMachine*, void*), void* data) { return fn(nullptr, data); }

int cmShared::send_status(int (*fn)(cmMachine*, void*), void* data) {
    static const char fn_name[] = "static int cm::send_status(int (*)(cmMachine*, void*), void*)";
    std::vector<cmMachine*> current;
    gn_lock_read(Machine::MachineSync, fn_name, "MachineSync");
    SimpleVector<BT_Path::PList> path(0, 5);
    for (Machine* found = static_cast<Machine*>(Machine::machineNamePath.locate_first(path)); found;
         found = static_cast<Machine*>(Machine::machineNamePath.locate_next(path))) {
        cmMachine* m = dynamic_cast<cmMachine*>(found);
        if (!m || !m->isCurrent()) continue;
        m->get_ref(fn_name);
        current.push_back(m);
    }
    gn_lock_release(Machine::MachineSync, fn_name, "MachineSync");

    int result = 1;
    size_t next = 0;
    for (; next < current.size(); ++next) {
        cmMachine* m = current[next];
        const char* name = m->name().c_str();
        dprintfx(D_LOCK, " LOCK: Requested shared lock for cm_machine for machine %s in cm::send_status\n", name);
        m->contextSemaphore().pr();
        dprintfx(D_LOCK, " LOCK: Acquired shared lock for cm_machine for machine %s in cm::send_status\n", name);
        if (m->cm_flags & cmMachine::SCHEDD_HEARD_FROM) result = fn(m, data);
        m->contextSemaphore().v();
        dprintfx(D_LOCK, " LOCK: Released shared lock for cm_machine for machine %s in cm::send_status\n", name);
        m->rel_ref(fn_name);
        if (result == 0) break;
    }
    for (++next; next < current.size(); ++next) current[next]->rel_ref(fn_name);
    return result;
}

int job_id_compare(void* stored, void* key) {
    return compare_sign(strcmpx(static_cast<cmJob*>(stored)->id().c_str(), static_cast<string*>(key)->c_str()));
}

int step_id_compare(void* stored, void* key) {
    return compare_sign(strcmpx(static_cast<cmStep*>(stored)->id().c_str(), static_cast<string*>(key)->c_str()));
}

void lockUpdateQueues(const char* where) {
    dprintfx(D_LOCK, " LOCK: Update Queues lock requested for %s\n", where);
    // A synchronised local cluster's pass keeps this lock while it waits, the control given up,
    // for the main cluster's next order, which a listener thread brings in, and then takes the
    // control back: a thread waiting for the lock must not hold the control (that listener could
    // never run), nor may it hold the lock while it waits for the control (the pass, or the
    // dispatch loop, could be the holder waiting for it).
    gn_take_beside_control(cmShared::thecm->update_queues_lock, true);
    dprintfx(D_LOCK, " LOCK: Update Queues lock was acquired for %s\n", where);
}

void releaseUpdateQueues(const char* where) {
    cmShared::thecm->update_queues_lock.v();
    dprintfx(D_LOCK, " LOCK: Queues lock was released for %s\n", where);
}

void lockGnMachine(cmMachine* m, const char* where) {
    dprintfx(D_LOCK, " LOCK: Requested lock for gnmachine for machine %s in %s\n", m->name().c_str(), where);
    m->contextSemaphore().p();
    dprintfx(D_LOCK, " LOCK: Acquired lock for gnmachine for machine %s in %s\n", m->name().c_str(), where);
}

void releaseGnMachine(cmMachine* m, const char* where) {
    m->contextSemaphore().v();
    dprintfx(D_LOCK, " LOCK: Released lock for gnmachine for machine %s in %s\n\n", m->name().c_str(), where);
}
