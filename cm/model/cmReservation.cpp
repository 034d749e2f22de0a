/*
 * Maintains a reservation's machines and the reservation counts of its user, group and the
 * cluster. The machines are held as names in reserved_nodes, as entries in the resnodespath queue
 * and as bits in reservation_bitmap; addMachine and removeMachine keep these in line under the
 * reservation's lock, and the bulk operations are built on them. Both update the machine's own
 * reservation list after the lock is released. initializeCM ties a reservation to its schedd
 * machine and its records, and createFirstOccurrence derives a copy that machines do not list
 * among their reservations.
 */
#include "cm/model/cmReservation.h"

#include <new>

#include "cm/model/DumpFile.h"
#include "cm/model/GroupRec.h"
#include "cm/model/Queues.h"
#include "cm/model/UserRec.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmShared.h"
#include "log/dprintf.h"
#include "thread/Semaphore.h"
#include "trans/Machine.h"
#include "util/cstr.h"

namespace {

// Reservation lines, and the lines of a reservation's machine index (queue membership too).
constexpr uint64_t kRes = D_RESERVATION;
constexpr uint64_t kResQueue = D_RESERVATION | D_LIMITS;

// The lookup gives a reference, which passes to the caller with a non-null result and must be
// released there. For a machine of another class it is released here and the answer is null, as
// for an unknown name.
cmMachine* knownMachine(const string& name) {
    Machine* m = Machine::find_machine(name.c_str(), 1);
    if (!m) return nullptr;
    if (auto* c = dynamic_cast<cmMachine*>(m)) return c;
    m->rel_ref(nullptr);
    return nullptr;
}

}  // namespace

int cmReservation::cur_total_reservations = 0;

cmReservation::cmReservation() { dprintfx(kRes, "RES: A new cmReservation object has been created.\n"); }

cmReservation::cmReservation(const Reservation& r) : Reservation(r) {
    dprintfx(kRes, "RES: A new cmReservation object has been created.\n");
}

// Gives back the reference initializeCM stored. The user, group and cluster counts are not changed
// here.
cmReservation::~cmReservation() {
    dprintfx(kRes, "RES: cmReservation destructor entered for %s.\n", id.c_str());
    if (schedd_machine) schedd_machine->rel_ref("cmReservation::schedd_machine");
    schedd_machine = nullptr;
}

void cmReservation::setData(Reservation* r) {
    Reservation::setData(r);
    // The record pointers are dropped rather than taken over, so a copy is counted for no user or
    // group until initializeCM is run on it.
    user_rec = nullptr;
    group_rec = nullptr;
    include_first_occurrence = true;
    dprintfx(kRes, "RES: set cmReservation date from %s\n", r ? r->id.c_str() : "");
}

// Raises the counts by one on each call, so it should run once for each reservation to be counted.
// A null record is looked up by the owner or group name, and if none is found that count is
// skipped.
void cmReservation::initializeCM(UserRec* u, GroupRec* g) {
    // Fetched before the old reference is released, so that when both are the same machine it
    // stays referenced throughout.
    Machine* daemon = Machine::get_machine(schedd_host.c_str());
    if (schedd_machine) schedd_machine->rel_ref("cmReservation::schedd_machine");
    schedd_machine = daemon;
    user_rec = u ? u : cmShared::do_get_user(const_cast<char*>(owner.c_str()));
    group_rec = g ? g : cmShared::do_get_group(const_cast<char*>(group.c_str()));
    if (user_rec) user_rec->cur_total_reservations++;
    if (group_rec) group_rec->cur_total_reservations++;
    cur_total_reservations++;
    dprintfx(kRes,
             "RES: Adding reservation %s: schedd=%s; cur_total_reservations = %d for cluster, %d for User %s, %d for "
             "Group %s\n",
             id.c_str(), schedd_machine ? schedd_machine->name().c_str() : "", cur_total_reservations,
             user_rec ? user_rec->cur_total_reservations : 0, user_rec && user_rec->name ? user_rec->name : "",
             group_rec ? group_rec->cur_total_reservations : 0, group_rec && group_rec->name ? group_rec->name : "");
}

// Takes no lock itself; addMachine and removeMachine call it with the write lock held. `at` may be
// null and is set only when the name is found.
bool cmReservation::listed(const string& name, int* at) const {
    for (int i = 0; i < reserved_nodes.size(); i++)
        if (reserved_nodes[i] == name) {
            if (at) *at = i;
            return true;
        }
    return false;
}

// For a recurring reservation the answer is null as long as no first occurrence has been created,
// so callers must check it.
cmReservation* cmReservation::currentOccurrence() {
    if (reservation_type != RESERVATION_RECURRING) return this;
    return dynamic_cast<cmReservation*>(first_occurrence);
}

bool cmReservation::holdsMachinesAt(time_t now) const {
    switch (state) {
    case SETUP:
    case ACTIVE: return true;
    // A waiting reservation holds its machines from setup_time up to, but not including, its end.
    // With setup at 900, start at 1000 and duration 60, the answer is true for 900 to 1059 and
    // false at 1060.
    case WAITING: return setup_time <= now && now < static_cast<time_t>(start_time) + duration;
    default: return false;
    }
}

void cmReservation::addMachine(cmMachine* m) {
    static const char* const fn = "void cmReservation::addMachine(cmMachine*)";
    if (!m) {
        dprintfx(kRes, "RES: cmReservation::addMachine: reservation %s: cm_machine==NULL\n", id.c_str());
        return;
    }
    const string name = m->name();
    writeLock(fn);
    // Name and queue are checked separately, because a name can be listed without its machine
    // being queued: removeMachine can keep it, and addMachines stores names of unknown machines.
    // Such a machine is then queued without a second name.
    if (!listed(name, nullptr)) {
        reserved_nodes.insert(name);
        dprintfx(kRes, "RES: cmReservation::addMachine: %s has been added to reserved_nodes of reservation %s.\n",
                 name.c_str(), id.c_str());
    }
    if (cmMachine* found = resnodespath.find(m)) {
        dprintfx(kResQueue,
                 "RES: cmReservation::addMachine: %s (index %d)  was already enqueued to resnodespath of reservation "
                 "%s.\n",
                 name.c_str(), m->machineIndex(), id.c_str());
        // find hands out a reference on a hit, which has to be given back.
        found->rel_ref(nullptr);
        unLock(fn);
        return;
    }
    const int ok = resnodespath.enqueue(m, m);
    reservation_bitmap.set(m->machineIndex());
    dprintfx(
        kResQueue,
        "RES: cmReservation::addMachine: %s (index %d)  has been enqueued to resnodespath of reservation %s(%s).\n",
        name.c_str(), m->machineIndex(), id.c_str(), ok ? "OK" : "FAILED");
    unLock(fn);
    // An occurrence object holds its machines but is not one of the machine's reservations.
    if (!is_occurrence) m->addReservation(this);
}

// A machine whose name is not in reserved_nodes is left alone, even in the queue, so names must
// not be cleared before their machines are removed. A nonzero keepName takes out only the queue
// entry and the bit.
void cmReservation::removeMachine(cmMachine* m, int keepName) {
    static const char* const fn = "void cmReservation::removeMachine(cmMachine*, int)";
    if (!m) {
        dprintfx(kRes, "RES: cmReservation::removeMachine: reservation %s: cm_machine==NULL\n", id.c_str());
        return;
    }
    const string name = m->name();
    writeLock(fn);
    int at = -1;
    if (!listed(name, &at)) {
        dprintfx(kRes, "RES: cmReservation::removeMachine: %s is not found in reserved_nodes of reservation %s.\n",
                 name.c_str(), id.c_str());
        unLock(fn);
        return;
    }
    if (keepName == 0) {
        reserved_nodes.remove(at);
        dprintfx(kRes,
                 "RES: cmReservation::removeMachine: %s has been removed from reserved_nodes of reservation %s.\n",
                 name.c_str(), id.c_str());
    }
    cmMachine* found = resnodespath.find(m);
    if (!found) {
        unLock(fn);
        return;
    }
    reservation_bitmap.clear(m->machineIndex());
    const int ok = resnodespath.dequeue(m);
    dprintfx(kResQueue,
             "RES: cmReservation::removeMachine: %s (index %d)  has been dequeued from resnodespath of reservation "
             "%s(%s).\n",
             name.c_str(), m->machineIndex(), id.c_str(), ok ? "OK" : "FAILED");
    unLock(fn);
    if (!is_occurrence) m->removeReservation(this);
    // The reference from find is held until the machine's own list has been updated.
    found->rel_ref(nullptr);
}

void cmReservation::addMachines(Vector<string>& names) {
    static const char* const fn = "void cmReservation::addMachines(Vector<string>&)";
    for (int i = 0; i < names.size(); i++) {
        const string name = names[i];
        if (cmMachine* m = knownMachine(name)) {
            addMachine(m);
            m->rel_ref(nullptr);
            continue;
        }
        writeLock(fn);
        // A name without a known machine is kept as a name only, with no queue entry and no bit.
        reserved_nodes.insert(name);
        unLock(fn);
    }
}

void cmReservation::addMachines(SimpleVector<cmMachine*>* list) {
    if (!list) return;
    // Null entries are logged and skipped by addMachine.
    for (int i = 0; i < list->size(); i++) addMachine((*list)[i]);
}

void cmReservation::removeMachines(SimpleVector<cmMachine*>* list) {
    if (!list) return;
    for (int i = 0; i < list->size(); i++) removeMachine((*list)[i], 0);
}

void cmReservation::removeAllMachines() {
    static const char* const fn = "void cmReservation::removeAllMachines()";
    readLock(fn);
    // The names are copied because removeMachine takes the write lock itself, so this lock cannot
    // be held across the loop.
    Vector<string> names(reserved_nodes);
    unLock(fn);
    for (int i = names.size() - 1; i >= 0; i--) {
        if (cmMachine* m = knownMachine(names[i])) {
            // With keepName 1 the names stay in reserved_nodes; replaceMachines clears them
            // itself.
            removeMachine(m, 1);
            m->rel_ref(nullptr);
        }
    }
}

void cmReservation::replaceMachines(SimpleVector<cmMachine*>* list) {
    static const char* const fn = "void cmReservation::replaceMachines(SimpleVector<cmMachine*>*)";
    // Has to come before the names are cleared, since it finds the machines through them. A null
    // list leaves the reservation without machines.
    removeAllMachines();
    writeLock(fn);
    reserved_nodes.clear();
    unLock(fn);
    addMachines(list);
}

// An empty owner or group name leaves that half unchanged. The reservation only moves between
// records, so the cluster count stays as it is.
void cmReservation::changeReservationOwnerGroup(string new_owner, UserRec* user, string new_group, GroupRec* groupRec) {
    static const char* const fn =
        "void cmReservation::changeReservationOwnerGroup(string, UserRec*, string, GroupRec*)";
    writeLock(fn);
    if (!new_owner.empty()) {
        dprintfx(kRes,
                 "RES: cmReservation::changeReservationOwnerGroup: The owner of reservation %s has been changed from "
                 "%s to %s.\n",
                 id.c_str(), owner.c_str(), new_owner.c_str());
        // Lowering the old record before raising the new one also works when both are the same: 3
        // goes to 2 and back to 3.
        if (user_rec) user_rec->cur_total_reservations--;
        user_rec = user;
        if (user_rec) user_rec->cur_total_reservations++;
        owner = new_owner;
    }
    if (!new_group.empty()) {
        dprintfx(kRes,
                 "RES: cmReservation::changeReservationOwnerGroup: The group owner of reservation %s has been changed "
                 "from %s to %s.\n",
                 id.c_str(), group.c_str(), new_group.c_str());
        if (group_rec) group_rec->cur_total_reservations--;
        group_rec = groupRec;
        if (group_rec) group_rec->cur_total_reservations++;
        group = new_group;
    }
    unLock(fn);
}

string& cmReservation::to_string(string& out) {
    Reservation::to_string(out);
    out += "\n\t RES: reservation_bitmap = ";
    out += static_cast<string>(reservation_bitmap);
    out += "\n\t RES: resnodespath.count() = ";
    out += string(resnodespath.count());
    out += "\n\t RES: reswaitpath.count() = ";
    out += string(reswaitpath.count());
    out += "\n\t RES: resrunningstepspath.count() = ";
    out += string(resrunningstepspath.count());
    out += "\n";
    return out;
}

// Replaces any earlier first occurrence. If the allocation fails, the answer is -1 and the
// reservation is left with none.
int cmReservation::createFirstOccurrence(int number) {
    static const char* const fn = "int cmReservation::createFirstOccurrence(int)";
    writeLock(fn);
    setFirstOccurrence(nullptr);
    auto* occ = new (std::nothrow) cmReservation;
    if (!occ) {
        unLock(fn);
        return -1;
    }
    // The copy is taken while first_occurrence is empty: the occurrence must not hold itself.
    occ->setData(this);
    // Marks the copy so that addMachine and removeMachine do not enter it in the machines'
    // reservation lists.
    occ->is_occurrence = true;
    // -1 means no number, and the id stays that of the reservation; otherwise an id "r1" with
    // number 3 becomes "r1.3".
    if (number != -1) {
        occ->setOccurrenceID(number);
        occ->id = occ->id + "." + string(number);
    }
    // This reference belongs to first_occurrence, which is set directly below.
    occ->get_ref(fn);
    first_occurrence = occ;
    unLock(fn);
    return 0;
}

void print_cmReservation(char* path) {
    static const char fn[] = "void print_cmReservation(char*)";
    cmShared* c = cmShared::thecm;
    // Does nothing without a central manager object or when the dump flag is off.
    if (!c || !dprintf_flag_is_set(D_DUMP)) return;
    DumpFile file(path);
    string text;
    // Held for the whole walk, file writes included, because `walk` keeps a position in the tree
    // between calls.
    gn_lock_read(c->global_reservation_path.lock, fn, "global_reservation_path.lock");
    SimpleVector<BT_Path::PList> walk(0, 5);
    BTreePath<cmReservation, string>& index = c->global_reservation_path.path;
    for (auto* r = static_cast<cmReservation*>(index.locate_first(walk)); r;
         r = static_cast<cmReservation*>(index.locate_next(walk))) {
        r->to_string(text);
        text += "\n";
        file.write(text);
    }
    file.close();
    gn_lock_release(c->global_reservation_path.lock, fn, "global_reservation_path.lock");
}
