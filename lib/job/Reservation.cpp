/*
 * Keeps one advance reservation as a record: its times, mode, access lists, bound steps,
 * recurrence, alternates, and counted links to a partition and a current occurrence. Plain members
 * travel through the table in fields(), while derived or composite ones are handled case by case
 * in fetch, encode and insert, whose stream order must agree. Decoding fills a temporary record
 * that copyData then takes over whole, so a failed read changes nothing. Many setters work under
 * the reservation's write lock, but copyData, setFirstOccurrence, the list changes and the queries
 * take none themselves. The comparators and occurrence-id helpers at the end order and look up
 * reservations.
 */
#include "job/Reservation.h"

#include <algorithm>
#include <cstdlib>

#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "log/dprintf.h"
#include "model/ElementArray.h"
#include "model/FieldValue.h"
#include "thread/Clock.h"
#include "util/cstr.h"

namespace {

// Allocator handed to the context factory, through which a reservation can be made from its type
// code alone.
Context* makeReservation() { return new Reservation; }

// Reduces a comparison result of any size to -1, 0 or 1, so the comparators below have a fixed
// range of results.
int compare_sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

bool listed(const SimpleVector<string>& list, const string& name) { return list.locate(name, 0) >= 0; }

// True when the two lists share a name. "all" in the asked-for list matches even when the other
// list is empty, which is why it is tested before the loop.
bool meets(const SimpleVector<string>& list, const SimpleVector<string>& have) {
    if (listed(list, "all")) return true;
    for (int i = 0; i < have.size(); ++i)
        if (listed(list, have[i])) return true;
    return false;
}

// The list change shared by users and groups: kind - first is 0 replace, 1 extend, 2 reduce.
int changeList(Vector<string>& list, int how, const Vector<string>& names) {
    switch (how) {
    case 0: list = names; return 0;
    // Membership is tested again after each insertion, so a name repeated in the request goes in
    // once: extending {a, b} by {b, c, c} adds a single c.
    case 1:
        for (int i = 0; i < names.size(); ++i)
            if (!listed(list, names[i])) list.insert(names[i]);
        return 0;
    // Each name is searched for until it is no longer found, so duplicates already in the list go
    // too. A name that is not there changes nothing.
    case 2:
        for (int i = 0; i < names.size(); ++i)
            for (int at; (at = list.locate(names[i], 0)) >= 0;) list.remove(at);
        return 0;
    default: return -1;
    }
}

// A torus partition is the torus layer's record: any other context under its ids is refused.
Context* partitionOf(Element* e) {
    if (!e || e->type() != GN_CONTEXT || e->sub_type() != GN_MH_PARTITION) return nullptr;
    return static_cast<Context*>(e);
}

string listText(const SimpleVector<string>& v) {
    string out;
    for (int i = 0; i < v.size(); ++i) out += (i ? " " : "") + v[i];
    return out;
}

// Like listText, joins with single blanks and gives an empty string for an empty list; each number
// goes through the string constructor first.
string numbersText(const SimpleVector<int>& v) {
    string out;
    for (int i = 0; i < v.size(); ++i) out += (i ? " " : "") + string(v[i]);
    return out;
}

// Lead time between setup and start as the cluster configures it, or 0 while no cluster is
// configured.
int32_t clusterSetupTime() {
    const GnCluster* c = GnConfig::this_cluster;
    return c ? c->reservation_setup_time : 0;
}

// Labels for counted links. The same constant is passed to get_ref and to the matching rel_ref, so
// that a reference trace shows both sides of a link under one name.
const char* kSetFirstOccurrence = "void Reservation::setFirstOccurrence(Reservation*)";
const char* kSetPartition = "void Reservation::setReservationMhPartition(MhPartition*)";
const char* kAddAlternate = "void Reservation::addAlternate(time_t, MhPartition*)";

}  // namespace

// Maps specification ids to members that need no conversion. The table is a function-local static,
// so it is built on first use and can be reached during static initialization, as _registered
// does. An id that needs a computed value, a check of its own or several members gets a case in
// fetch or insert as well.
const FieldTable<Reservation>& Reservation::fields() {
    static const FieldTable<Reservation> t{
        {SPEC_RES_ID, "ReservationId", &Reservation::id},
        {SPEC_RES_START_TIME, "ReservationStartTime", &Reservation::start_time},
        {SPEC_RES_NODES, "ReservationNodes", &Reservation::reserved_nodes},
        {SPEC_RES_STATE, "ReservationState", &Reservation::state},
        {SPEC_RES_OWNER, "ReservationOwner", &Reservation::owner},
        {SPEC_RES_GROUP, "ReservationGroup", &Reservation::group},
        {SPEC_RES_CREATION_TIME, "ReservationCreationTime", &Reservation::creation_time},
        {SPEC_RES_MODIFIED_BY, "ReservationModifiedBy", &Reservation::modified_by},
        {SPEC_RES_MODIFICATION_TIME, "ReservationModificationTime", &Reservation::modification_time},
        {SPEC_RES_USERS, "ReservationUsers", &Reservation::users},
        {SPEC_RES_GROUPS, "ReservationGroups", &Reservation::groups},
        {SPEC_RES_EXPIRATION, "ReservationExpiration", &Reservation::expiration},
        {SPEC_RES_TYPE, "ReservationType", &Reservation::reservation_type},
        {SPEC_RES_DURATION_SECONDS, "ReservationDurationSeconds", &Reservation::duration},
        {SPEC_RES_MODE, "ReservationMode", &Reservation::mode},
        {SPEC_RES_SCHEDD_HOST, "ReservationScheddHost", &Reservation::schedd_host},
        {SPEC_RES_SUBMIT_HOST, "ReservationSubmitHost", &Reservation::submit_host},
        {SPEC_RES_SETUP_TIME, "ReservationSetupTime", &Reservation::setup_time},
        {SPEC_RES_UPDATE_COUNT, "ReservationUpdateCount", &Reservation::update_count},
        {SPEC_RES_ACTUAL_START_TIME, "ReservationActualStartTime", &Reservation::actual_start_time},
        {SPEC_RES_ACTUAL_END_TIME, "ReservationActualEndTime", &Reservation::actual_end_time},
        {SPEC_RES_OCCURRENCE_ID, "ReservationOccurrenceId", &Reservation::occurrence_id},
        {SPEC_RES_LEAD_TIME, "ReservationLeadTime", &Reservation::lead_time},
    };
    return t;
}

namespace {
// Names the ids that have no entry in the fields() table because their values are derived, nested
// or written by encode itself. A new id of that kind needs its name added here.
bool registerReservationNames() {
    static const struct {
        GN_Specification id;
        const char* name;
    } names[] = {
        {SPEC_RES_DURATION, "ReservationDuration"},
        {SPEC_RES_BOUND_STEPS, "ReservationBoundSteps"},
        {SPEC_RES_SHARED, "ReservationShared"},
        {SPEC_RES_REMOVE_ON_IDLE, "ReservationRemoveOnIdle"},
        {SPEC_RES_MH_CNODES, "ReservationMhCnodes"},
        {SPEC_RES_MH_CONNECTION, "ReservationMhConnection"},
        {SPEC_RES_MH_SHAPE, "ReservationMhShape"},
        {SPEC_RES_MH_BPS, "ReservationMhBPs"},
        {SPEC_RES_MH_PARTITION_NAME, "ReservationMhPartitionName"},
        {SPEC_RES_CANCELED_OCCURRENCES, "ReservationCanceledOccurrences"},
        {SPEC_RES_CANCELED_COUNT, "ReservationCanceledCount"},
        {SPEC_RES_RECURRENCE, "ReservationRecurrence"},
        {SPEC_RES_BINDING, "ReservationBinding"},
        {SPEC_RES_FIRST_OCCURRENCE, "ReservationFirstOccurrence"},
        {SPEC_RES_MH_PARTITION, "ReservationMhPartition"},
        {SPEC_RES_BOUND_STEP_OCCURRENCES_ENDED, "ReservationBoundStepOccurrenceList"},
        {SPEC_RES_BOUND_STEP_OCCURRENCES, "ReservationBoundStepOccurrences"},
        {SPEC_RES_IS_OCCURRENCE, "ReservationIsOccurrence"},
        {SPEC_RES_ALTERNATE_TIMES, "ReservationAlternateTimes"},
        {SPEC_RES_ALTERNATE_HOSTS, "ReservationAlternateHosts"},
        {SPEC_RES_ALTERNATE_PARTITION, "ReservationAlternatePartition"},
        {SPEC_RES_HISTORY_PENDING, "ReservationHistoryPendingOccurrences"},
        {SPEC_RES_SCHEDULE_NUMBERING, "ReservationScheduleNumbering"},
    };
    for (const auto& n : names) register_specification_name(n.id, n.name);
    return true;
}
}  // namespace

// Evaluated during static initialization for its side effects. The comma operators run the three
// steps from left to right: the field table, the remaining names, then the allocator for
// GN_RESERVATION; the stored value is simply true.
const bool Reservation::_registered = (Reservation::fields(), registerReservationNames(),
                                        context_factory().add_context_allocator(GN_RESERVATION, makeReservation), true);

Reservation::Reservation() = default;

// The base is default-constructed rather than copied, so the copy starts with a reference count of
// its own. copyData then adds a reference for each link the two records share.
Reservation::Reservation(const Reservation& r) : FieldContext() { copyData(r); }

Reservation::~Reservation() { releaseLinks(); }

// Gives back the references held on the current occurrence, the partition and the alternates. The
// links are emptied as well, so a second call releases nothing twice; copyData and the destructor
// both depend on that. Null alternates are skipped.
void Reservation::releaseLinks() {
    setFirstOccurrence(nullptr);
    if (mh_partition) mh_partition->rel_ref(kSetPartition);
    mh_partition = nullptr;
    for (int i = 0; i < alternate_partitions.size(); ++i)
        if (alternate_partitions[i]) alternate_partitions[i]->rel_ref(kAddAlternate);
    alternate_partitions.clear();
}

// Makes this record equal to r, links included, with a new reference taken for each link. The lock
// and the reference count stay those of this object, and no lock is taken here. A member added to
// the class must be added to this list too, or it is lost on every copy and every decode.
void Reservation::copyData(const Reservation& r) {
    if (&r == this) return;
    // The new links are taken before the old ones go: r may be reached only through them.
    Reservation* occ = r.first_occurrence;
    if (occ) occ->get_ref(kSetFirstOccurrence);
    Context* part = r.mh_partition;
    if (part) part->get_ref(kSetPartition);
    Vector<Context*> alternates = r.alternate_partitions;
    for (int i = 0; i < alternates.size(); ++i)
        if (alternates[i]) alternates[i]->get_ref(kAddAlternate);
    releaseLinks();
    first_occurrence = occ;
    mh_partition = part;
    alternate_partitions = alternates;

    id = r.id;
    reserved_nodes = r.reserved_nodes;
    bound_steps = r.bound_steps;
    users = r.users;
    groups = r.groups;
    schedd_host = r.schedd_host;
    submit_host = r.submit_host;
    owner = r.owner;
    group = r.group;
    start_time = r.start_time;
    setup_time = r.setup_time;
    duration = r.duration;
    mode = r.mode;
    state = r.state;
    creation_time = r.creation_time;
    modified_by = r.modified_by;
    modification_time = r.modification_time;
    update_count = r.update_count;
    actual_start_time = r.actual_start_time;
    actual_end_time = r.actual_end_time;
    occurrence_id = r.occurrence_id;
    is_occurrence = r.is_occurrence;
    alternate_times = r.alternate_times;
    alternate_hosts = r.alternate_hosts;
    lead_time = r.lead_time;
    expiration = r.expiration;
    schedule = r.schedule;
    canceled_occurrences = r.canceled_occurrences;
    HistoryPendingOccurrences = r.HistoryPendingOccurrences;
    reservation_type = r.reservation_type;
}

// A null source leaves the record as it is.
void Reservation::setData(Reservation* r) {
    if (r) copyData(*r);
}

// Fills in a newly made reservation under the write lock. It leaves the reserved nodes, bound
// steps, alternates and links alone, so those are set separately.
void Reservation::setReservationAttributes(const string& host, int number, const string& submit, const string& who,
                                           const string& owning_group, time_t start, int length, int how,
                                           const Vector<string>& user_list, const Vector<string>& group_list,
                                           int st, time_t expires, const RecurringSchedule& recurrence, int type) {
    const char* fn =
        "void Reservation::setReservationAttributes(const String&, int, const String&, const String&, const String&, "
        "time_t, int, int, Vector<String>&, Vector<String>&, int, time_t, RecurringSchedule&, int)";
    writeLock(fn);
    schedd_host = host;
    // Host "c1" and number 7 give "c1.7.r". The closing ".r" is what cut_occurrence_id looks for
    // when it separates a base id from an occurrence number.
    id = host + "." + string(number) + ".r";
    submit_host = submit;
    owner = who;
    group = owning_group;
    // The lead time is read before setup_time is worked out from it, and it is kept in the record
    // so that later moves of the start can reuse it.
    lead_time = clusterSetupTime();
    start_time = i64toi32(start);
    // The subtraction is done in 64 bits and narrowed afterwards. A start of 10000 with a lead of
    // 600 gives a setup time of 9400.
    setup_time = i64toi32(static_cast<int64_t>(start) - lead_time);
    duration = length;
    mode = how;
    users = user_list;
    groups = group_list;
    state = st;
    expiration = i64toi32(expires);
    schedule = recurrence;
    reservation_type = type;
    // The record is filled once, when the reservation is made: that moment is its age, which
    // decides between two reservations that meet when a job-queue daemon's copies come back.
    creation_time = i64toi32(Clock::time());
    unLock(fn);
}

// Moves the start and keeps setup_time at start minus lead. With from_change nonzero the lead is
// read again from the cluster; with 0 the stored lead stays, so a changed configuration does not
// shift the setup. With a stored lead of 600, a start of 20000 gives a setup time of 19400.
void Reservation::setReservationStartTime(time_t start, int from_change) {
    underWriteLock("void Reservation::setReservationStartTime(time_t, int)", [&] {
        if (from_change) lead_time = clusterSetupTime();
        start_time = i64toi32(start);
        setup_time = i64toi32(static_cast<int64_t>(start) - lead_time);
    });
}

void Reservation::setReservationDuration(int d) {
    underWriteLock("void Reservation::setReservationDuration(int)", [&] { duration = d; });
}

void Reservation::setReservationExpiration(time_t t) {
    underWriteLock("void Reservation::setReservationExpiration(time_t)", [&] { expiration = i64toi32(t); });
}

void Reservation::setReservationStatus(int s) {
    underWriteLock("void Reservation::setReservationStatus(reservation_state_code)", [&] { state = s; });
}

// Sets or clears just the sharing bit; the other mode bits, such as the binding ones, keep their
// values.
void Reservation::setModeShared(bool on) {
    underWriteLock("void Reservation::setModeShared(Boolean)", [&] {
        mode = on ? (mode | RESERVATION_SHARED) : (mode & ~RESERVATION_SHARED);
    });
}

void Reservation::setModeRemoveOnIdle(bool on) {
    underWriteLock("void Reservation::setModeRemoveOnIdle(Boolean)", [&] {
        mode = on ? (mode | RESERVATION_REMOVE_ON_IDLE) : (mode & ~RESERVATION_REMOVE_ON_IDLE);
    });
}

void Reservation::setOccurrenceID(int n) {
    underWriteLock("void Reservation::setOccurrenceID(int)", [&] { occurrence_id = n; });
}

void Reservation::setActualReservationStartTime(time_t t) {
    underWriteLock("void Reservation::setActualReservationStartTime(time_t)",
                   [&] { actual_start_time = i64toi32(t); });
}

void Reservation::setActualReservationEndTime(time_t t) {
    underWriteLock("void Reservation::setActualReservationEndTime(time_t)", [&] { actual_end_time = i64toi32(t); });
}

void Reservation::reservationLastModifiedBy(const string& user) {
    underWriteLock("void Reservation::reservationLastModifiedBy(const String&)", [&] { modified_by = user; });
}

// Stamping a modification also counts it. Calling incrementReservationUpdateCount for the same
// change would count it twice.
void Reservation::setReservationModificationTime(time_t t) {
    underWriteLock("void Reservation::setReservationModificationTime(time_t)", [&] {
        modification_time = i64toi32(t);
        ++update_count;
    });
}

void Reservation::incrementReservationUpdateCount() {
    underWriteLock("void Reservation::incrementReservationUpdateCount()", [&] { ++update_count; });
}

void Reservation::setReservationMhPartition(Context* p) {
    underWriteLock(kSetPartition, [&] {
        // The new reference is taken before the old one is released, so setting the partition that
        // is already held cannot drop its count to 0 in between. Null just clears the link.
        if (p) p->get_ref(kSetPartition);
        if (mh_partition) mh_partition->rel_ref(kSetPartition);
        mh_partition = p;
    });
}

// Records an alternate start with its partition. The time is kept even when the partition is null,
// so there can be more times than partitions, but this method never adds a partition without a
// time.
void Reservation::addAlternate(time_t t, Context* partition) {
    underWriteLock(kAddAlternate, [&] {
        alternate_times.insert(i64toi32(t));
        if (partition) {
            partition->get_ref(kAddAlternate);
            alternate_partitions.insert(partition);
        }
    });
}

// Time and host list are added together, so they share an index as long as alternates are added in
// this form; nodesForOccurrence pairs them by that index.
void Reservation::addAlternate(time_t t, const Vector<string>& hosts) {
    underWriteLock("void Reservation::addAlternate(time_t, std::vector<String>&)", [&] {
        alternate_times.insert(i64toi32(t));
        alternate_hosts.insert(hosts);
    });
}

// Replaces the link without taking the lock, since it also runs inside releaseLinks and insert.
// The new reference is taken before the old one is released, so passing the occurrence already
// held is harmless, and null clears the link.
void Reservation::setFirstOccurrence(Reservation* occ) {
    // An occurrence that is the reservation itself would hold its own last reference.
    if (occ == this) return;
    if (occ) occ->get_ref(kSetFirstOccurrence);
    if (first_occurrence) first_occurrence->rel_ref(kSetFirstOccurrence);
    first_occurrence = occ;
}

// The three request codes must be consecutive and in the order replace, extend, reduce, because
// their distance from RESERVATION_USERLIST selects the change: 0, 1 or 2. A code outside that
// range returns -1 and leaves the users untouched.
int Reservation::changeUsers(int kind, const Vector<string>& names) {
    if (kind < RESERVATION_USERLIST || kind > RESERVATION_DEL_USERS) return -1;
    return changeList(users, kind - RESERVATION_USERLIST, names);
}

// Works like changeUsers, with its own run of three consecutive codes starting at
// RESERVATION_GROUPLIST.
int Reservation::changeGroups(int kind, const Vector<string>& names) {
    if (kind < RESERVATION_GROUPLIST || kind > RESERVATION_DEL_GROUPS) return -1;
    return changeList(groups, kind - RESERVATION_GROUPLIST, names);
}

// Takes out every occurrence of each name; a name that is not reserved is ignored.
void Reservation::removeReservedNodes(const SimpleVector<string>& names) {
    for (int i = 0; i < names.size(); ++i)
        for (int at; (at = reserved_nodes.locate(names[i], 0)) >= 0;) reserved_nodes.remove(at);
}

// Returns 1 for the owner, a listed user or a member of a listed group, otherwise 0. The owning
// group gives no access by itself unless it is also in groups. Empty names are ruled out first, so
// a blank user cannot match a blank owner or list entry.
int Reservation::canUse(const string& user, const string& step_group) const {
    if (!user.empty() && (user == owner || listed(users, user))) return 1;
    return !step_group.empty() && listed(groups, step_group) ? 1 : 0;
}

// Returns 1 when the reservation passes every list that is not empty. Within one list a single
// match is enough: users {u1} with hosts {n1, n2} selects a reservation owned by u1 that holds n1
// or n2. The user and group lists are compared with the owner and owning group, not with those
// permitted to use the reservation.
int Reservation::selectReservation(const SimpleVector<string>& user_list, const SimpleVector<string>& group_list,
                                   const SimpleVector<string>& host_list, const SimpleVector<string>& bp_list) {
    // Nothing asked for selects nothing: a request whose lists came through empty must not
    // reach every reservation.
    if (user_list.size() == 0 && group_list.size() == 0 && host_list.size() == 0 && bp_list.size() == 0) return 0;
    if (user_list.size() > 0 && !listed(user_list, "all") && !listed(user_list, owner)) return 0;
    if (group_list.size() > 0 && !listed(group_list, "all") && !listed(group_list, group)) return 0;
    if (host_list.size() > 0 && !meets(host_list, reserved_nodes)) return 0;
    if (bp_list.size() > 0) {
        // Stays empty when there is no partition to read from, and then only "all" in bp_list can
        // match. The fetched element is deallocated once its values have been copied out.
        Vector<string> bps;
        if (Element* e = fetch(SPEC_RES_MH_BPS)) {
            fieldValue(e, bps);
            e->deallocate();
        }
        if (!meets(bp_list, bps)) return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Lock and references

void Reservation::writeLock(const char* caller) {
    dprintfx(D_LOCK, "RES: %s: Attempting to lock Reservation %s for write, value = %d\n", caller, id.c_str(),
             lock_.value());
    lock_.p();
    dprintfx(D_LOCK, "RES: %s: Got Reservation write lock, value = %d\n", caller, lock_.value());
}

void Reservation::readLock(const char* caller) {
    dprintfx(D_LOCK, "RES: %s: Attempting to lock Reservation %s for read, value = %d\n", caller, id.c_str(),
             lock_.value());
    lock_.pr();
    dprintfx(D_LOCK, "RES: %s: Got Reservation read lock, value = %d\n", caller, lock_.value());
}

void Reservation::unLock(const char* caller) {
    // Logged before the release, while the lock still covers the id that is printed. The same v()
    // ends both a read and a write hold.
    dprintfx(D_LOCK, "RES: %s: Releasing lock on Reservation %s , value = %d\n", caller, id.c_str(), lock_.value());
    lock_.v();
}

// Returns the new count. The trace line pairs with the one from rel_ref through the label and the
// reservation id.
int Reservation::get_ref(const char* label) {
    const string name = id;
    const int n = Context::get_ref(label);
    if (dprintf_flag_is_set(D_REFCOUNT)) trace_reference(D_REFCOUNT, "+REF(RES)", name.c_str(), n, label, true);
    return n;
}

int Reservation::rel_ref(const char* label) {
    // The identifier is copied first: the release that reaches 0 deletes the reservation.
    const string name = id;
    const int n = Context::rel_ref(label);
    // Works from the local copy and the returned count alone, because the object may be gone by
    // now.
    if (dprintf_flag_is_set(D_REFCOUNT)) trace_reference(D_REFCOUNT, "-REF(RES)", name.c_str(), n, label, false);
    return n;
}

// ---------------------------------------------------------------------------------------------
// Stream form and fields

int Reservation::route(GnStream& s) {
    if (!s.decoding()) return FieldContext::route(s);
    // The record stands for the whole reservation: what it leaves out (a current occurrence, a
    // partition) the reservation no longer has.
    Reservation read;
    // The qualified name bypasses virtual dispatch. A plain read.route(s) would land here again,
    // still decoding, and recurse without end.
    if (!read.Context::route(s)) return 0;
    copyData(read);
    return 1;
}

// Writes what the base class encodes, then the composite parts, and returns 0 at the first
// failure. The order is a contract with insert: step names before their occurrence numbers,
// recurrence text before its numbering, and alternate times before the hosts and partitions that
// belong to them. Reordering the list would make the reader refuse or discard values.
int Reservation::encode(GnStream& s) {
    if (!FieldContext::encode(s)) return 0;
    for (GN_Specification id_ : {SPEC_RES_IS_OCCURRENCE, SPEC_RES_BOUND_STEPS, SPEC_RES_BOUND_STEP_OCCURRENCES,
                                 SPEC_RES_CANCELED_OCCURRENCES, SPEC_RES_HISTORY_PENDING, SPEC_RES_RECURRENCE,
                                 SPEC_RES_SCHEDULE_NUMBERING, SPEC_RES_ALTERNATE_TIMES})
        if (!route_variable(s, id_)) return 0;
    // Each host list is sent under its own id, because the alternates form a list of lists and one
    // array element carries a single list.
    for (int i = 0; i < alternate_hosts.size(); ++i) {
        int entry = SPEC_RES_ALTERNATE_HOSTS;
        Element* e = Element::allocate_array(GN_STRING, &alternate_hosts[i], 0);
        const int rc = s.route(entry) && e->route(s);
        e->deallocate();
        if (!rc) return 0;
    }
    for (int i = 0; i < alternate_partitions.size(); ++i) {
        int entry = SPEC_RES_ALTERNATE_PARTITION;
        // Null alternates are not written, so the reader may end up with fewer partitions than
        // times, which insert accepts.
        if (alternate_partitions[i] && !(s.route(entry) && alternate_partitions[i]->route(s))) return 0;
    }
    int entry = SPEC_RES_MH_PARTITION;
    if (mh_partition && !(s.route(entry) && mh_partition->route(s))) return 0;
    entry = SPEC_RES_FIRST_OCCURRENCE;
    if (first_occurrence && !(s.route(entry) && first_occurrence->route(s))) return 0;
    return 1;
}

// Gives the value for an id as an element. Most cases build a new one, but the two links return
// the linked object itself, or null, without adding a reference.
Element* Reservation::fetch(GN_Specification spec) {
    switch (spec) {
    // Whole minutes, rounded down: 150 seconds gives 2. The exact figure is available under
    // SPEC_RES_DURATION_SECONDS.
    case SPEC_RES_DURATION: return Element::allocate_int(duration / 60);
    case SPEC_RES_SHARED: return Element::allocate_int(mode & RESERVATION_SHARED ? 1 : 0);
    case SPEC_RES_REMOVE_ON_IDLE: return Element::allocate_int(mode & RESERVATION_REMOVE_ON_IDLE ? 1 : 0);
    case SPEC_RES_BINDING: return Element::allocate_int(mode & (RESERVATION_FIRM_BINDING | RESERVATION_SOFT_BINDING));
    case SPEC_RES_IS_OCCURRENCE: return Element::allocate_int(is_occurrence ? 1 : 0);
    case SPEC_RES_CANCELED_COUNT: return Element::allocate_int(canceled_occurrences.size());
    // The last argument is 0 where the array is a member that stays with the reservation, and 1
    // below where the vector was created for the element alone.
    case SPEC_RES_CANCELED_OCCURRENCES: return Element::allocate_array(GN_INTEGER, &canceled_occurrences, 0);
    case SPEC_RES_HISTORY_PENDING: return Element::allocate_array(GN_INTEGER, &HistoryPendingOccurrences, 0);
    case SPEC_RES_ALTERNATE_TIMES: return Element::allocate_array(GN_INTEGER, &alternate_times, 0);
    case SPEC_RES_RECURRENCE: return Element::allocate_string(schedule.crontabText());
    case SPEC_RES_SCHEDULE_NUMBERING: return schedule.numberingElement();
    // Names and occurrence numbers go out as two parallel arrays, both in the order of
    // bound_steps, so position i in one belongs to position i in the other.
    case SPEC_RES_BOUND_STEPS: {
        auto* names = new Vector<string>(bound_steps.size(), 5);
        for (int i = 0; i < bound_steps.size(); ++i) names->insert(bound_steps[i].first);
        return Element::allocate_array(GN_STRING, names, 1);
    }
    case SPEC_RES_BOUND_STEP_OCCURRENCES:
    case SPEC_RES_BOUND_STEP_OCCURRENCES_ENDED: {
        auto* numbers = new Vector<int>(bound_steps.size() + 1, 5);
        for (int i = 0; i < bound_steps.size(); ++i) numbers->insert(bound_steps[i].second);
        // This variant closes the numbers with -1, for which the extra place was reserved: steps
        // bound to occurrences 3 and 4 give 3, 4, -1. The stream uses the other id, since insert
        // requires exactly one number for each step.
        if (spec == SPEC_RES_BOUND_STEP_OCCURRENCES_ENDED) numbers->insert(-1);
        return Element::allocate_array(GN_INTEGER, numbers, 1);
    }
    case SPEC_RES_MH_CNODES:
    case SPEC_RES_MH_CONNECTION:
    case SPEC_RES_MH_SHAPE:
    case SPEC_RES_MH_BPS:
    case SPEC_RES_MH_PARTITION_NAME:
        // The partition answers for its own attributes. Without one, each id still yields an
        // element of a fitting type, with 0, 2, an empty array or an empty string as its value.
        if (mh_partition) return mh_partition->fetch(spec);
        if (spec == SPEC_RES_MH_CNODES) return Element::allocate_int(0);
        if (spec == SPEC_RES_MH_CONNECTION) return Element::allocate_int(2);
        if (spec == SPEC_RES_MH_SHAPE) return Element::allocate_array(GN_INTEGER, nullptr);
        if (spec == SPEC_RES_MH_BPS) return Element::allocate_array(GN_STRING, nullptr);
        return Element::allocate_string(string());
    case SPEC_RES_FIRST_OCCURRENCE: return first_occurrence;
    case SPEC_RES_MH_PARTITION: return mh_partition;
    default: return FieldContext::fetch(spec);
    }
}

// Takes one value read for an id. Among the cases that finish here, 1 means stored, 0 means the
// element did not hold the expected kind of value, and INSERT_REFUSED means it did not fit the
// rules or the values already received.
int Reservation::insert(GN_Specification spec, Element* e) {
    // Every case here disposes of the element; INSERT_REFUSED for what no sender may send.
    auto drop = [&](int rc) {
        if (e) e->deallocate();
        return rc;
    };
    int v = 0;
    switch (spec) {
    case SPEC_RES_STATE:
        // Only the range is checked here; a value in range leaves the switch and is stored by
        // FieldContext::insert, which then receives the element. That is why this path does not
        // drop it. Mode and type follow the same pattern.
        if (fieldValue(e, v) && (v < WAITING || v > COMPLETE)) return drop(INSERT_REFUSED);
        break;
    case SPEC_RES_MODE:
        if (fieldValue(e, v) && (v < 0 || v > RESERVATION_MODE_BITS)) return drop(INSERT_REFUSED);
        break;
    case SPEC_RES_TYPE:
        if (fieldValue(e, v) && v != RESERVATION_ONE_TIME && v != RESERVATION_RECURRING) return drop(INSERT_REFUSED);
        break;
    case SPEC_RES_IS_OCCURRENCE: return drop(fieldValue(e, is_occurrence) ? 1 : 0);
    case SPEC_RES_CANCELED_OCCURRENCES: return drop(fieldValue(e, canceled_occurrences) ? 1 : 0);
    case SPEC_RES_HISTORY_PENDING: return drop(fieldValue(e, HistoryPendingOccurrences) ? 1 : 0);
    case SPEC_RES_BOUND_STEPS: {
        // The names come first; their occurrence numbers follow under their own id.
        Vector<string> names;
        if (!fieldValue(e, names)) return drop(0);
        bound_steps.clear();
        // -1 stands in for the occurrence until the numbers arrive. The old steps are cleared only
        // after the names were read, so an unreadable element leaves them in place.
        for (int i = 0; i < names.size(); ++i) insert_bound_step(bound_steps, names[i], -1);
        return drop(1);
    }
    case SPEC_RES_BOUND_STEP_OCCURRENCES: {
        Vector<int> numbers;
        if (!fieldValue(e, numbers)) return drop(0);
        // Numbers are matched to steps by position, so the counts must agree. After names a and b,
        // the numbers 3 and 4 give (a, 3) and (b, 4), while three numbers are refused and change
        // no pair.
        if (numbers.size() != bound_steps.size()) return drop(INSERT_REFUSED);
        for (int i = 0; i < numbers.size(); ++i) bound_steps[i].second = numbers[i];
        return drop(1);
    }
    case SPEC_RES_RECURRENCE: {
        // The text comes first; its numbering follows under its own id.
        string text;
        if (!fieldValue(e, text)) return drop(0);
        // Parsed into a fresh schedule and assigned only on success, so refused text keeps the old
        // one. Empty text is valid and leaves a default schedule, meaning no recurrence text.
        RecurringSchedule got;
        if (!text.empty() && got.setCrontab(text) != CRONTAB_OK) return drop(INSERT_REFUSED);
        schedule = got;
        return drop(1);
    }
    case SPEC_RES_SCHEDULE_NUMBERING: return drop(schedule.takeNumbering(e) ? 1 : INSERT_REFUSED);
    case SPEC_RES_ALTERNATE_TIMES: {
        // The times come first; each alternate's hosts or partition follows.
        Vector<int> times;
        if (!fieldValue(e, times)) return drop(0);
        alternate_times = times;
        // New times start a new set of alternates. Old hosts and partitions are dropped with their
        // references, otherwise they would count against the new times in the checks below.
        alternate_hosts.clear();
        for (int i = 0; i < alternate_partitions.size(); ++i)
            if (alternate_partitions[i]) alternate_partitions[i]->rel_ref(kAddAlternate);
        alternate_partitions.clear();
        return drop(1);
    }
    case SPEC_RES_ALTERNATE_HOSTS: {
        Vector<string> hosts;
        if (!fieldValue(e, hosts)) return drop(0);
        // Host lists and partitions together may not outnumber the times. With two times, two
        // entries are accepted and a third is refused, as is any entry that arrives before the
        // times.
        if (alternate_hosts.size() + alternate_partitions.size() >= alternate_times.size()) return drop(INSERT_REFUSED);
        alternate_hosts.insert(hosts);
        return drop(1);
    }
    case SPEC_RES_ALTERNATE_PARTITION: {
        Context* p = partitionOf(e);
        if (!p || alternate_hosts.size() + alternate_partitions.size() >= alternate_times.size())
            return drop(INSERT_REFUSED);
        // The element itself is kept here, under a counted reference, so unlike the array cases
        // success does not drop it.
        p->get_ref(kAddAlternate);
        alternate_partitions.insert(p);
        return 1;
    }
    case SPEC_RES_MH_PARTITION: {
        Context* p = partitionOf(e);
        if (!p) return drop(INSERT_REFUSED);
        p->get_ref(kSetPartition);
        if (mh_partition) mh_partition->rel_ref(kSetPartition);
        mh_partition = p;
        return 1;
    }
    case SPEC_RES_FIRST_OCCURRENCE: {
        // The type code only says that this is some context, so the dynamic cast decides whether
        // it is a reservation. The reservation itself is refused here because setFirstOccurrence
        // would ignore it silently and the call would still report success.
        Reservation* occ = e && e->type() == GN_CONTEXT ? dynamic_cast<Reservation*>(e) : nullptr;
        if (!occ || occ == this) return drop(INSERT_REFUSED);
        setFirstOccurrence(occ);
        return 1;
    }
    default: break;
    }
    return FieldContext::insert(spec, e);
}

// Replaces the contents of out with a readable dump and returns the same string. The linked
// occurrence is shown by id alone and the partition just as yes or no, so nested records are not
// printed.
string& Reservation::to_string(string& out) {
    out = "Reservation " + id + ": " + reservation_state(state) + (is_occurrence ? " (occurrence " : " (") +
          string(occurrence_id) + ")\n";
    out += "\towner = " + owner + ", group = " + group + ", schedd_host = " + schedd_host +
           ", submit_host = " + submit_host + "\n";
    out += "\tstart_time = " + string(start_time) + ", setup_time = " + string(setup_time) +
           ", lead_time = " + string(lead_time) + ", duration = " + string(duration) + "\n";
    out += "\tmode = " + string(mode) + ", type = " + string(reservation_type) +
           ", expiration = " + string(expiration) + ", schedule = \"" + schedule.crontabText() + "\"\n";
    out += "\tcreation_time = " + string(creation_time) + ", modified_by = " + modified_by +
           ", modification_time = " + string(modification_time) + ", update_count = " + string(update_count) + "\n";
    out += "\tactual_start_time = " + string(actual_start_time) +
           ", actual_end_time = " + string(actual_end_time) + "\n";
    out += "\treserved_nodes = " + listText(reserved_nodes) + "\n";
    out += "\tusers = " + listText(users) + "\n";
    out += "\tgroups = " + listText(groups) + "\n";
    string steps;
    // Each step is shown with its occurrence in parentheses, such as "a(3) b(-1)".
    for (int i = 0; i < bound_steps.size(); ++i)
        steps += (i ? " " : "") + bound_steps[i].first + "(" + string(bound_steps[i].second) + ")";
    out += "\tbound_steps = " + steps + "\n";
    out += "\tcanceled_occurrences = " + numbersText(canceled_occurrences) +
           ", HistoryPendingOccurrences = " + numbersText(HistoryPendingOccurrences) + "\n";
    out += "\talternate_times = " + numbersText(alternate_times) + "\n";
    out += "\tfirst_occurrence = " + (first_occurrence ? first_occurrence->id : string()) +
           ", mh_partition = " + string(mh_partition ? "yes" : "no") + "\n";
    return out;
}

// ---------------------------------------------------------------------------------------------

void insert_bound_step(Vector<Reservation::BoundStep>& steps, const string& step, int occurrence) {
    steps.insert(Reservation::BoundStep(step, occurrence));
}

// Step and occurrence must both match, because one step name may appear with several occurrences.
// Gives the first index, or -1 when there is none.
int locate_bound_step(const Vector<Reservation::BoundStep>& steps, const string& step, int occurrence) {
    for (int i = 0; i < steps.size(); ++i)
        if (steps[i].first == step && steps[i].second == occurrence) return i;
    return -1;
}

// Gives the constant's own name as text; an unknown code yields a fixed string rather than null,
// so the result can be printed directly.
const char* reservation_rc(int code) {
    switch (code) {
    case RESERVATION_OK: return "RESERVATION_OK";
    case RESERVATION_LIMIT_EXCEEDED: return "RESERVATION_LIMIT_EXCEEDED";
    case RESERVATION_TOO_CLOSE: return "RESERVATION_TOO_CLOSE";
    case RESERVATION_CREATE_FAILED: return "RESERVATION_CREATE_FAILED";
    case RESERVATION_REQUEST_NOT_RECEIVED: return "RESERVATION_REQUEST_NOT_RECEIVED";
    case RESERVATION_GROUP_LIMIT_EXCEEDED: return "RESERVATION_GROUP_LIMIT_EXCEEDED";
    case RESERVATION_USER_LIMIT_EXCEEDED: return "RESERVATION_USER_LIMIT_EXCEEDED";
    case RESERVATION_HOST_NOT_FOUND: return "RESERVATION_HOST_NOT_FOUND";
    case RESERVATION_HOST_NOT_PERMITTED: return "RESERVATION_HOST_NOT_PERMITTED";
    case RESERVATION_NO_RESOURCES: return "RESERVATION_NO_RESOURCES";
    case RESERVATION_SCHEDULER_NOT_SUPPORTED: return "RESERVATION_SCHEDULER_NOT_SUPPORTED";
    case RESERVATION_JOBSTEP_NOT_EXIST: return "RESERVATION_JOBSTEP_NOT_EXIST";
    case RESERVATION_JOBSTEP_NOT_IDLE: return "RESERVATION_JOBSTEP_NOT_IDLE";
    case RESERVATION_NOT_EXIST: return "RESERVATION_NOT_EXIST";
    case RESERVATION_REQUEST_DATA_NOT_VALID: return "RESERVATION_REQUEST_DATA_NOT_VALID";
    case RESERVATION_NO_PERMISSION: return "RESERVATION_NO_PERMISSION";
    case RESERVATION_TOO_LONG: return "RESERVATION_TOO_LONG";
    case RESERVATION_STATE_NOT_CHANGEABLE: return "RESERVATION_STATE_NOT_CHANGEABLE";
    case RESERVATION_JOBSTEP_COSCHEDULED: return "RESERVATION_JOBSTEP_COSCHEDULED";
    case RESERVATION_EXPIRE_TOO_LONG: return "RESERVATION_EXPIRE_TOO_LONG";
    case RESERVATION_OCCURRENCE_ORDER: return "RESERVATION_OCCURRENCE_ORDER";
    case RESERVATION_OCCURRENCE_OVERLAP: return "RESERVATION_OCCURRENCE_OVERLAP";
    case RESERVATION_SOFT_BINDING_RECURRING: return "RESERVATION_SOFT_BINDING_RECURRING";
    case RESERVATION_JOBSTEP_SCALE_ACROSS: return "RESERVATION_JOBSTEP_SCALE_ACROSS";
    default: return "UNDEFINED_RETURN_CODE";
    }
}

const char* reservation_state(int s) {
    switch (s) {
    case Reservation::WAITING: return "WAITING";
    case Reservation::SETUP: return "SETUP";
    case Reservation::ACTIVE: return "ACTIVE";
    case Reservation::ACTIVE_SHARED: return "ACTIVE_SHARED";
    case Reservation::CANCEL: return "CANCEL";
    case Reservation::COMPLETE: return "COMPLETE";
    default: return "UNDEFINED_STATE";
    }
}

// Expects one bit, not a whole mode: a value with several bits set falls through to
// "UNDEFINED_MODE", so a caller has to test the bits separately.
const char* reservation_mode(int bit) {
    switch (bit) {
    case Reservation::RESERVATION_SHARED: return "SHARED";
    case Reservation::RESERVATION_REMOVE_ON_IDLE: return "REMOVE_ON_IDLE";
    case Reservation::RESERVATION_FIRM_BINDING: return "FIRM";
    case Reservation::RESERVATION_SOFT_BINDING: return "SOFT";
    default: return "UNDEFINED_MODE";
    }
}

// Splits an occurrence id into its base and number: "c1.7.r.3" returns "c1.7.r" and sets
// occurrence to 3. Anything else comes back whole with occurrence -1. In "c1.7.r", for example,
// the last dot follows a 7 rather than an r, so the id is already a base.
string cut_occurrence_id(const string& rid, int& occurrence) {
    occurrence = -1;
    const int dot = rid.rfind('.');
    // "<base>.r.<digits>": the base ends in ".r" and the part after it is all digits.
    if (dot < 2 || rid[dot - 1] != 'r' || rid[dot - 2] != '.') return rid;
    const string number = rid.substr(dot + 1);
    if (!IsStringOfDigits(number.c_str())) return rid;
    int err = 0;
    const int n = atoi32x(number.c_str(), &err);
    // Digits that do not convert to a 32-bit number leave the id uncut, and occurrence is still -1
    // since it is assigned only after this check.
    if (err != 0) return rid;
    occurrence = n;
    return rid.substr(0, dot);
}

string cut_occurrence_id(const string& rid) {
    int ignored = -1;
    return cut_occurrence_id(rid, ignored);
}

// Compares a stored reservation with an id given as a string. Only the key is cut, so looking up
// "c1.7.r.3" finds the reservation stored as "c1.7.r"; this needs the stored ids to be base ids.
int reservation_id_compare(void* stored, void* key) {
    const string& have = static_cast<Reservation*>(stored)->id;
    return compare_sign(strcmpx(have.c_str(), cut_occurrence_id(*static_cast<string*>(key)).c_str()));
}

// Cuts both ids, so two occurrences of the same reservation compare as equal. For base ids this is
// the same order that reservation_id_compare searches by.
int reservation_compare(void* a, void* b) {
    return compare_sign(strcmpx(cut_occurrence_id(static_cast<Reservation*>(a)->id).c_str(),
                                cut_occurrence_id(static_cast<Reservation*>(b)->id).c_str()));
}

namespace {
// Orders by time and settles ties by the full id, so reservations with equal times still have a
// definite order. Times are compared, not subtracted, so a large difference cannot overflow the
// result.
int by_time_then_id(int64_t ta, int64_t tb, const Reservation* a, const Reservation* b) {
    if (ta != tb) return ta < tb ? -1 : 1;
    return compare_sign(strcmpx(a->id.c_str(), b->id.c_str()));
}
}  // namespace

int reservation_start_time_compare(void* a, void* b) {
    const auto* x = static_cast<Reservation*>(a);
    const auto* y = static_cast<Reservation*>(b);
    return by_time_then_id(x->start_time, y->start_time, x, y);
}

int reservation_end_time_compare(void* a, void* b) {
    const auto* x = static_cast<Reservation*>(a);
    const auto* y = static_cast<Reservation*>(b);
    // The end is summed in 64 bits: a start of 2147483000 plus 3600 seconds is 2147486600, beyond
    // the 32-bit limit of 2147483647, and would sort wrongly if it wrapped.
    return by_time_then_id(static_cast<int64_t>(x->start_time) + x->duration,
                           static_cast<int64_t>(y->start_time) + y->duration, x, y);
}

int reservation_setup_time_compare(void* a, void* b) {
    const auto* x = static_cast<Reservation*>(a);
    const auto* y = static_cast<Reservation*>(b);
    return by_time_then_id(x->setup_time, y->setup_time, x, y);
}

int reservation_actual_end_time_compare(void* a, void* b) {
    const auto* x = static_cast<Reservation*>(a);
    const auto* y = static_cast<Reservation*>(b);
    return by_time_then_id(x->actual_end_time, y->actual_end_time, x, y);
}

// Finds the hosts recorded for an alternate that starts exactly at the given time; the first match
// wins. Null means no such alternate, or one with no host list. The pointer leads into
// alternate_hosts, so it must not be used after that list changes.
const Vector<string>* Reservation::nodesForOccurrence(time_t start) const {
    // Times may outnumber host lists, as when alternates carry partitions, so the search stops at
    // the shorter of the two.
    const int n = std::min(alternate_times.size(), alternate_hosts.size());
    for (int i = 0; i < n; ++i)
        if (alternate_times[i] == start) return &alternate_hosts[i];
    return nullptr;
}
