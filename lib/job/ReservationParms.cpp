/*
 * Moves the make, change, bind and remove requests between their members and tagged stream
 * entries, and can log them by member. Each record's table ties an id and a log name to a plain
 * member, while static initialisation registers an allocator under the record's type code. The
 * optional schedule is no plain member, so the make and change records put their own encode, fetch
 * and insert in front of the table's and hand the two schedule ids to shared helpers. Order
 * matters there: the crontab text has to arrive before the numbering, which is refused while no
 * schedule is held. The make record also settles its owner once its entries are decoded.
 */
#include "job/ReservationParms.h"

#include "log/dprintf.h"
#include "model/ElementArray.h"
#include "model/FieldValue.h"
#include "stream/GnStream.h"
#include "trans/CommandSenders.h"

namespace {
// Allocators with the plain signature the context factory takes. Each record starts with command
// type 0 and the defaults of its member declarations.
Context* makeMake() { return new GnMakeReservationParms; }
Context* makeChange() { return new GnChangeReservationParms; }
Context* makeBind() { return new GnBindParms; }
Context* makeRemove() { return new GnRemoveReservationParms; }

// The first and last member ids of each record, for its log.
template <class T>
struct MemberIds;
// The general template has no body, so printData does not compile for a record that lacks a
// specialisation here.
template <>
struct MemberIds<GnMakeReservationParms> {
    static constexpr GN_Specification first = GnMakeReservationParms::SPEC_START_TIME,
                                      last = GnMakeReservationParms::SPEC_OWNER;
};
template <>
struct MemberIds<GnChangeReservationParms> {
    // The schedule ids close this enum, whereas in the make record they lie inside the range. An
    // id appended after them has to become the new last, or the log leaves it out.
    static constexpr GN_Specification first = GnChangeReservationParms::SPEC_RESERVATION_ID,
                                      last = GnChangeReservationParms::SPEC_SCHEDULE_NUMBERING;
};
template <>
struct MemberIds<GnBindParms> {
    static constexpr GN_Specification first = GnBindParms::SPEC_JOB_LIST, last = GnBindParms::SPEC_BINDING_METHOD;
};
template <>
struct MemberIds<GnRemoveReservationParms> {
    static constexpr GN_Specification first = GnRemoveReservationParms::SPEC_HOST_LIST,
                                      last = GnRemoveReservationParms::SPEC_END_TIME;
};
}  // namespace

// Walks the id range one by one and asks the record's own fetch for each value, so the ids must
// stay contiguous. For the bind record that is 122701 to 122705, five log lines.
template <class T>
void ReservationParmsBase<T>::printData() const {
    // Tested first so that no elements are built when the category is off.
    if (!dprintf_flag_is_set(D_RESERVATION)) return;
    // fetch is not a const method, hence the cast.
    T& self = const_cast<T&>(static_cast<const T&>(*this));
    for (GN_Specification id = MemberIds<T>::first; id <= MemberIds<T>::last; ++id) {
        Element* e = self.fetch(id);
        string text;
        // A null element still gives a log line, with an empty value. A fetched element belongs to
        // this loop and is given back once its text is taken.
        if (e) {
            e->to_string(text);
            e->deallocate();
        }
        dprintfx(D_RESERVATION, "RES: %s: %s = %s\n", self.type_name(), specification_name(id), text.c_str());
    }
}

template <class T>
void ReservationParmsBase<T>::setSchedule(const RecurringSchedule* s) {
    // The copy is made before the old schedule is deleted, so passing the record's own schedule
    // works, and the old one is still held if the copy throws. The caller keeps ownership of s.
    RecurringSchedule* copy = s ? new RecurringSchedule(*s) : nullptr;
    delete schedule;
    schedule = copy;
}

template <class T>
int ReservationParmsBase<T>::encodeSchedule(GnStream& s, GN_Specification text_id, GN_Specification numbering_id) {
    // Having no schedule is a success that writes nothing. Otherwise the text goes first, because
    // insertSchedule takes a numbering only into a schedule already held.
    if (!schedule) return 1;
    return this->route_variable(s, text_id) && this->route_variable(s, numbering_id);
}

template <class T>
Element* ReservationParmsBase<T>::fetchSchedule(GN_Specification id, GN_Specification text_id,
                                                GN_Specification numbering_id) {
    // The text id is answered even without a schedule, by an empty string, which insertSchedule
    // reads back as none. The numbering has no such empty form and gives null, as does an id that
    // is neither of the two.
    if (id == text_id) return Element::allocate_string(schedule ? schedule->crontabText() : string());
    if (id == numbering_id) return schedule ? schedule->numberingElement() : nullptr;
    return nullptr;
}

template <class T>
bool ReservationParmsBase<T>::insertSchedule(GN_Specification id, Element* e, GN_Specification text_id,
                                             GN_Specification numbering_id, int& rc) {
    // On a foreign id the element is left untouched, since the caller passes it on to the table's
    // insert. For the schedule's own ids it is released here on success and on failure alike.
    if (id != text_id && id != numbering_id) return false;
    rc = 1;
    if (id == text_id) {
        string text;
        // The text is parsed into a local schedule, so a refused crontab leaves the held one as it
        // was. Three results are possible: 0 when the element gives no string, INSERT_REFUSED when
        // the string is not a crontab, and 1 when it is taken or, being empty, clears the
        // schedule. An accepted text replaces the whole schedule, including a numbering taken
        // earlier.
        RecurringSchedule got;
        if (!fieldValue(e, text)) rc = 0;
        else if (text.empty()) setSchedule(nullptr);
        else if (got.setCrontab(text) != CRONTAB_OK) rc = Context::INSERT_REFUSED;
        else setSchedule(&got);
    } else if (!schedule || !schedule->takeNumbering(e)) {
        // A numbering without its schedule, or one out of range.
        rc = Context::INSERT_REFUSED;
    }
    if (e) e->deallocate();
    return true;
}

// The member bodies of the base template are in this source file, so these instantiations are what
// other sources link against. A new record type needs a line here as well as its MemberIds.
template class ReservationParmsBase<GnMakeReservationParms>;
template class ReservationParmsBase<GnChangeReservationParms>;
template class ReservationParmsBase<GnBindParms>;
template class ReservationParmsBase<GnRemoveReservationParms>;

// ---------------------------------------------------------------------------------------------

const FieldTable<GnMakeReservationParms>& GnMakeReservationParms::fields() {
    // The function-local static is built on the first call, so the table is ready even when
    // another static initialiser asks for it. The two schedule ids are left out because no member
    // pointer fits them; fetch and insert below serve them.
    typedef GnMakeReservationParms P;
    static const FieldTable<P> t{
        {SPEC_START_TIME, "MakeResStartTime", &P::start_time},
        {SPEC_DURATION, "MakeResDuration", &P::duration},
        {SPEC_DATA_TYPE, "MakeResDataType", &P::data_type},
        {SPEC_MH_CNODES, "MakeResMhCnodes", &P::number_of_mh_cnodes},
        {SPEC_NODES, "MakeResNodes", &P::number_of_nodes},
        {SPEC_NODE_LIST, "MakeResNodeList", &P::node_list},
        {SPEC_JOB_COMMAND_FILE, "MakeResJobCommandFile", &P::job_command_file},
        {SPEC_JOB_STEP, "MakeResJobStep", &P::job_step},
        {SPEC_MODE, "MakeResMode", &P::mode},
        {SPEC_USER_LIST, "MakeResUserList", &P::user_list},
        {SPEC_GROUP_LIST, "MakeResGroupList", &P::group_list},
        {SPEC_GROUP, "MakeResGroup", &P::group},
        {SPEC_SUBMIT_HOST, "MakeResSubmitHost", &P::submit_host},
        {SPEC_EXPIRATION, "MakeResExpiration", &P::expiration},
        {SPEC_RESERVATION_NUMBER, "MakeResReservationNumber", &P::reservation_number},
        {SPEC_SCHEDD_HOST, "MakeResScheddHost", &P::schedd_host},
        {SPEC_IS_ADMINISTRATOR, "MakeResIsAdministrator", &P::is_administrator},
        {SPEC_OWNER, "MakeResOwner", &P::owner},
    };
    return t;
}

// The comma expression runs its calls in order during static initialisation and ends in true. The
// schedule's names are registered by hand because the table has no rows for them.
const bool GnMakeReservationParms::_registered =
    (GnMakeReservationParms::fields(), register_specification_name(SPEC_SCHEDULE, "MakeResSchedule"),
     register_specification_name(SPEC_SCHEDULE_NUMBERING, "MakeResScheduleNumbering"),
     context_factory().add_context_allocator(GN_MAKE_RESERVATION_PARMS, makeMake), true);

GnMakeReservationParms::GnMakeReservationParms(CmdType type) : ReservationParmsBase(type) {}

int GnMakeReservationParms::route(GnStream& s) {
    const int rc = CmdParms::route(s);
    string why;
    // This has to follow the decode, which would otherwise overwrite both members with the
    // sender's values. For example, a record naming another owner with is_administrator 1, sent by
    // a plain user who is no administrator, ends up with that user as owner and 0. It is done
    // whatever rc says; on encoding, the members stay as set.
    if (s.decoding() && !s.userName().empty() && !CommandSenders::daemonUser(s.userName(), why)) {
        owner = s.userName();
        is_administrator = s.isGantrelAdministrator() ? 1 : 0;
    }
    return rc;
}

int GnMakeReservationParms::encode(GnStream& s) {
    // The schedule entries follow everything the base writes, although their ids, 122515 and
    // 122516, fall in the middle of the enum. A failure in the base stops the schedule from being
    // written.
    return ReservationParmsBase::encode(s) && encodeSchedule(s, SPEC_SCHEDULE, SPEC_SCHEDULE_NUMBERING);
}

Element* GnMakeReservationParms::fetch(GN_Specification id) {
    // Null from the helper means either a foreign id or a numbering without a schedule; both go on
    // to the base fetch.
    if (Element* e = fetchSchedule(id, SPEC_SCHEDULE, SPEC_SCHEDULE_NUMBERING)) return e;
    return ReservationParmsBase::fetch(id);
}

int GnMakeReservationParms::insert(GN_Specification id, Element* e) {
    int rc = 0;
    // rc counts only when the helper claims the id; otherwise the element, still unreleased, goes
    // to the base.
    return insertSchedule(id, e, SPEC_SCHEDULE, SPEC_SCHEDULE_NUMBERING, rc) ? rc : ReservationParmsBase::insert(id, e);
}

// ---------------------------------------------------------------------------------------------

const FieldTable<GnChangeReservationParms>& GnChangeReservationParms::fields() {
    typedef GnChangeReservationParms P;
    // As in the make record, the schedule's text and numbering have no row here. The change kinds
    // are rows of their own beside the values they qualify, so a value such as start_time travels
    // separately from start_time_change.
    static const FieldTable<P> t{
        {SPEC_RESERVATION_ID, "ChangeResReservationId", &P::reservation_id},
        {SPEC_NODE_LIST, "ChangeResNodeList", &P::node_list},
        {SPEC_USER_LIST, "ChangeResUserList", &P::user_list},
        {SPEC_GROUP_LIST, "ChangeResGroupList", &P::group_list},
        {SPEC_START_TIME, "ChangeResStartTime", &P::start_time},
        {SPEC_DURATION, "ChangeResDuration", &P::duration},
        {SPEC_NODES, "ChangeResNodes", &P::number_of_nodes},
        {SPEC_MH_CNODES, "ChangeResMhCnodes", &P::number_of_mh_cnodes},
        {SPEC_JOB_STEP, "ChangeResJobStep", &P::job_step},
        {SPEC_NEW_GROUP, "ChangeResNewGroup", &P::new_group},
        {SPEC_NEW_OWNER, "ChangeResNewOwner", &P::new_owner},
        {SPEC_START_TIME_CHANGE, "ChangeResStartTimeChange", &P::start_time_change},
        {SPEC_DURATION_CHANGE, "ChangeResDurationChange", &P::duration_change},
        {SPEC_NODE_CHANGE, "ChangeResNodeChange", &P::node_change},
        {SPEC_SHARED_MODE, "ChangeResSharedMode", &P::shared_mode},
        {SPEC_REMOVE_ON_IDLE_MODE, "ChangeResRemoveOnIdleMode", &P::remove_on_idle_mode},
        {SPEC_USER_LIST_CHANGE, "ChangeResUserListChange", &P::user_list_change},
        {SPEC_GROUP_LIST_CHANGE, "ChangeResGroupListChange", &P::group_list_change},
        {SPEC_GROUP_CHANGE, "ChangeResGroupChange", &P::group_change},
        {SPEC_OWNER_CHANGE, "ChangeResOwnerChange", &P::owner_change},
        {SPEC_BINDING_METHOD, "ChangeResBindingMethod", &P::binding_method},
        {SPEC_EXPIRATION, "ChangeResExpiration", &P::expiration},
        {SPEC_FIRST_OCCURRENCE_ONLY, "ChangeResFirstOccurrenceOnly", &P::first_occurrence_only},
    };
    return t;
}

const bool GnChangeReservationParms::_registered =
    (GnChangeReservationParms::fields(), register_specification_name(SPEC_SCHEDULE, "ChangeResSchedule"),
     register_specification_name(SPEC_SCHEDULE_NUMBERING, "ChangeResScheduleNumbering"),
     context_factory().add_context_allocator(GN_CHANGE_RESERVATION_PARMS, makeChange), true);

GnChangeReservationParms::GnChangeReservationParms(CmdType type) : ReservationParmsBase(type) {}

int GnChangeReservationParms::encode(GnStream& s) {
    // Here the written order agrees with the enum, as the schedule ids 122624 and 122625 are its
    // last.
    return ReservationParmsBase::encode(s) && encodeSchedule(s, SPEC_SCHEDULE, SPEC_SCHEDULE_NUMBERING);
}

Element* GnChangeReservationParms::fetch(GN_Specification id) {
    if (Element* e = fetchSchedule(id, SPEC_SCHEDULE, SPEC_SCHEDULE_NUMBERING)) return e;
    return ReservationParmsBase::fetch(id);
}

int GnChangeReservationParms::insert(GN_Specification id, Element* e) {
    int rc = 0;
    return insertSchedule(id, e, SPEC_SCHEDULE, SPEC_SCHEDULE_NUMBERING, rc) ? rc : ReservationParmsBase::insert(id, e);
}

// ---------------------------------------------------------------------------------------------

const FieldTable<GnBindParms>& GnBindParms::fields() {
    typedef GnBindParms P;
    static const FieldTable<P> t{
        {SPEC_JOB_LIST, "BindJobList", &P::job_list},
        {SPEC_STEP_LIST, "BindStepList", &P::step_list},
        {SPEC_RESERVATION_ID, "BindReservationId", &P::reservation_id},
        {SPEC_UNBIND, "BindUnbind", &P::unbind},
        {SPEC_BINDING_METHOD, "BindBindingMethod", &P::binding_method},
    };
    return t;
}

// No schedule names are registered, since this record has no ids for them. It also keeps the base
// encode, fetch and insert, so a schedule set on it is neither sent through encodeSchedule nor
// logged.
const bool GnBindParms::_registered =
    (GnBindParms::fields(), context_factory().add_context_allocator(GN_BIND_PARMS, makeBind), true);

GnBindParms::GnBindParms(CmdType type) : ReservationParmsBase(type) {}

// ---------------------------------------------------------------------------------------------

const FieldTable<GnRemoveReservationParms>& GnRemoveReservationParms::fields() {
    typedef GnRemoveReservationParms P;
    static const FieldTable<P> t{
        {SPEC_HOST_LIST, "RemoveResHostList", &P::host_list},
        {SPEC_BP_LIST, "RemoveResBasePartitionList", &P::bp_list},
        {SPEC_USER_LIST, "RemoveResUserList", &P::user_list},
        {SPEC_GROUP_LIST, "RemoveResGroupList", &P::group_list},
        {SPEC_RESERVATION_LIST, "RemoveResReservationList", &P::reservation_list},
        {SPEC_BEGIN_TIME, "RemoveResBeginTime", &P::begin_time},
        {SPEC_END_TIME, "RemoveResEndTime", &P::end_time},
    };
    return t;
}

// The same holds for the remove record: the table covers its whole id range, 122801 to 122807, and
// the inherited schedule has no id.
const bool GnRemoveReservationParms::_registered =
    (GnRemoveReservationParms::fields(),
     context_factory().add_context_allocator(GN_REMOVE_RESERVATION_PARMS, makeRemove), true);

GnRemoveReservationParms::GnRemoveReservationParms(CmdType type) : ReservationParmsBase(type) {}
