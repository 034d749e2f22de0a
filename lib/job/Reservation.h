#ifndef GANTREL_JOB_RESERVATION_H
#define GANTREL_JOB_RESERVATION_H

// Reservation: an advance reservation of machines, or of a torus partition, for a time window,
// once or recurring on a schedule: the record that the commands, the job-queue daemons and the
// central manager route. A recurring reservation stands for a series of occurrences; its
// current occurrence (first_occurrence) is an occurrence object of its own, whose identifier is
// the reservation's followed by "." and the occurrence number.
//
// Identifiers: the owning job-queue daemon's host, ".", its reservation number, ".r".
//
// Ownership: reference-counted; the traced get_ref and rel_ref write "+REF(RES): <id>: count
// incremented to <n>, label <label>." (or decremented) under the reference category, and a
// release below zero aborts. The record holds one reference on its current occurrence, on its
// torus partition and on each alternate partition.
//
// Lock: the reservation lock, a reader/writer lock that guards the fields; every taking and
// release is written under the lock category as
//   "RES: <caller>: Attempting to lock Reservation <id> for write, value = <v>"  (or "for read")
//   "RES: <caller>: Got Reservation write lock, value = <v>"                      (or "read lock")
//   "RES: <caller>: Releasing lock on Reservation <id> , value = <v>"
// The setters take it for writing under their own signatures; setData, the list changes and
// the stream form take no lock of their own: their callers hold it.
//
// Torus partitions are the torus layer's records (type 135); the record keeps them as contexts
// and asks its partition for the torus values 3815 to 3819 by those ids. Without a partition
// they are 0, 2 (no connection), no shape, no base partitions and no name.
//
// Stream form: a context (sub-type 100) with tagged entries under the field ids below. The ids
// of what gn_get_data answers carry those values; values that travel in another unit or form
// travel under ids of their own (the duration in seconds, the mode word, the schedule's
// numbering after its text), and the current occurrence nests as a whole reservation. Bound steps travel as the
// step names (3804) followed by their occurrence numbers (3830, as many); the alternates as the
// times (3841) followed by one host list (3842) or partition (3843) entry per alternate, in
// order. Codes outside their enumerations (state, mode, type) and lists that do not pair fail
// the decode, which then leaves the reservation as it was.

#include <cstdint>
#include <ctime>
#include <utility>

#include "job/RecurringSchedule.h"
#include "model/FieldTable.h"
#include "thread/Semaphore.h"
#include "util/Vector.h"
#include "util/string.h"

class LocalMailer;

// Return codes of the reservation requests: 0 accepted, negative refused.
enum : int {
    RESERVATION_OK = 0,
    RESERVATION_LIMIT_EXCEEDED = -1,
    RESERVATION_TOO_CLOSE = -2,
    RESERVATION_CREATE_FAILED = -3,
    RESERVATION_REQUEST_NOT_RECEIVED = -5,
    RESERVATION_GROUP_LIMIT_EXCEEDED = -6,
    RESERVATION_USER_LIMIT_EXCEEDED = -7,
    RESERVATION_HOST_NOT_FOUND = -11,
    RESERVATION_HOST_NOT_PERMITTED = -12,
    RESERVATION_NO_RESOURCES = -13,
    RESERVATION_SCHEDULER_NOT_SUPPORTED = -14,
    RESERVATION_JOBSTEP_NOT_EXIST = -15,
    RESERVATION_JOBSTEP_NOT_IDLE = -16,
    RESERVATION_NOT_EXIST = -17,
    RESERVATION_REQUEST_DATA_NOT_VALID = -18,
    RESERVATION_NO_PERMISSION = -19,
    RESERVATION_TOO_LONG = -20,
    RESERVATION_STATE_NOT_CHANGEABLE = -21,
    RESERVATION_JOBSTEP_COSCHEDULED = -32,
    RESERVATION_EXPIRE_TOO_LONG = -37,
    RESERVATION_OCCURRENCE_ORDER = -38,
    RESERVATION_OCCURRENCE_OVERLAP = -39,
    RESERVATION_SOFT_BINDING_RECURRING = -40,
    RESERVATION_JOBSTEP_SCALE_ACROSS = -41,
};

enum : GN_Specification {
    SPEC_RES_ID = 3800,
    SPEC_RES_START_TIME = 3801,
    SPEC_RES_DURATION = 3802,  // minutes
    SPEC_RES_NODES = 3803,
    SPEC_RES_BOUND_STEPS = 3804,
    SPEC_RES_SHARED = 3805,
    SPEC_RES_REMOVE_ON_IDLE = 3806,
    SPEC_RES_STATE = 3807,
    SPEC_RES_OWNER = 3808,
    SPEC_RES_GROUP = 3809,
    SPEC_RES_CREATION_TIME = 3810,
    SPEC_RES_MODIFIED_BY = 3811,
    SPEC_RES_MODIFICATION_TIME = 3812,
    SPEC_RES_USERS = 3813,
    SPEC_RES_GROUPS = 3814,
    SPEC_RES_MH_CNODES = 3815,
    SPEC_RES_MH_CONNECTION = 3816,
    SPEC_RES_MH_SHAPE = 3817,
    SPEC_RES_MH_BPS = 3818,
    SPEC_RES_MH_PARTITION_NAME = 3819,
    SPEC_RES_EXPIRATION = 3820,
    SPEC_RES_CANCELED_OCCURRENCES = 3821,
    SPEC_RES_CANCELED_COUNT = 3822,
    SPEC_RES_RECURRENCE = 3823,
    SPEC_RES_TYPE = 3824,
    SPEC_RES_BINDING = 3825,
    SPEC_RES_FIRST_OCCURRENCE = 3826,
    SPEC_RES_MH_PARTITION = 3827,
    SPEC_RES_BOUND_STEP_OCCURRENCES_ENDED = 3829,  // ended by -1
    SPEC_RES_BOUND_STEP_OCCURRENCES = 3830,        // one per bound step
    SPEC_RES_DURATION_SECONDS = 3831,
    SPEC_RES_MODE = 3832,
    SPEC_RES_SCHEDD_HOST = 3833,
    SPEC_RES_SUBMIT_HOST = 3834,
    SPEC_RES_SETUP_TIME = 3835,
    SPEC_RES_UPDATE_COUNT = 3836,
    SPEC_RES_ACTUAL_START_TIME = 3837,
    SPEC_RES_ACTUAL_END_TIME = 3838,
    SPEC_RES_OCCURRENCE_ID = 3839,
    SPEC_RES_IS_OCCURRENCE = 3840,
    SPEC_RES_ALTERNATE_TIMES = 3841,
    SPEC_RES_ALTERNATE_HOSTS = 3842,
    SPEC_RES_ALTERNATE_PARTITION = 3843,
    SPEC_RES_LEAD_TIME = 3844,
    SPEC_RES_HISTORY_PENDING = 3845,
    SPEC_RES_SCHEDULE_NUMBERING = 3846,  // base time, first index, first time
};

// A bound step travels as its step name then its occurrence number.
template <>
struct VectorElementForm<std::pair<string, int>> {
    static constexpr int min_bytes = 8;
    static int route(GnStream& s, std::pair<string, int>& e) { return s.route(e.first) && s.route(e.second); }
};

class Reservation : public FieldContext<Reservation> {
public:
    // States (reservation_state_code).
    enum : int32_t { WAITING = 0, SETUP = 1, ACTIVE = 2, ACTIVE_SHARED = 3, CANCEL = 4, COMPLETE = 5 };
    // Mode bits; 4 and 8 are the binding method given to steps bound without one.
    enum : int32_t {
        RESERVATION_SHARED = 1,
        RESERVATION_REMOVE_ON_IDLE = 2,
        RESERVATION_FIRM_BINDING = 4,
        RESERVATION_SOFT_BINDING = 8,
        RESERVATION_MODE_BITS = 15,
    };
    // reservation_type.
    enum : int32_t { RESERVATION_ONE_TIME = 0, RESERVATION_RECURRING = 1 };
    // The kinds of changeUsers and changeGroups: the list replaced, extended or reduced.
    enum : int {
        RESERVATION_USERLIST = 11,
        RESERVATION_ADD_USERS = 12,
        RESERVATION_DEL_USERS = 13,
        RESERVATION_GROUPLIST = 14,
        RESERVATION_ADD_GROUPS = 15,
        RESERVATION_DEL_GROUPS = 16,
    };

    typedef std::pair<string, int> BoundStep;

    Reservation();
    // A copy of every field of r, references taken anew (the count and the lock are this one's).
    Reservation(const Reservation& r);
    ~Reservation() override;
    Reservation& operator=(const Reservation&) = delete;

    GN_Type sub_type() const override { return GN_RESERVATION; }
    const char* type_name() const override { return "Reservation"; }
    // A block of lines naming every field; replaces what out held.
    string& to_string(string& out) override;

    using Context::fetch;
    // Decoding reads the record into a new reservation and takes all of it, only when the
    // whole record read.
    int route(GnStream& s) override;
    int encode(GnStream& s) override;
    Element* fetch(GN_Specification id) override;
    int insert(GN_Specification id, Element* e) override;
    int get_ref(const char* label) override;
    int rel_ref(const char* label) override;

    static const FieldTable<Reservation>& fields();

    // Copies every field of r, its identifier included.
    virtual void setData(Reservation* r);
    // Fills a new reservation: its identifier "<schedd_host>.<number>.r", the lead time from the
    // cluster's RESERVATION_SETUP_TIME and the setup begin from it; its creation time is now.
    void setReservationAttributes(const string& schedd_host, int number, const string& submit_host,
                                  const string& owner, const string& group, time_t start, int duration, int mode,
                                  const Vector<string>& users, const Vector<string>& groups, int state,
                                  time_t expiration, const RecurringSchedule& schedule, int type);
    // The start, and with it the setup begin (start less lead_time). A change (from_change 1)
    // takes the lead anew from RESERVATION_SETUP_TIME, as the change chose resources for the new
    // window held that long; the occurrence code (0) keeps the reservation's lead.
    void setReservationStartTime(time_t start, int from_change);

    // The traced setters, each under the reservation's write lock.
    void setReservationDuration(int d);
    void setReservationExpiration(time_t t);
    void setReservationStatus(int s);
    void setModeShared(bool on);
    void setModeRemoveOnIdle(bool on);
    void setOccurrenceID(int n);
    void setActualReservationStartTime(time_t t);
    void setActualReservationEndTime(time_t t);
    void reservationLastModifiedBy(const string& user);
    // Also counts the change in update_count.
    void setReservationModificationTime(time_t t);
    void incrementReservationUpdateCount();
    void setReservationMhPartition(Context* p);
    void addAlternate(time_t t, Context* partition);
    void addAlternate(time_t t, const Vector<string>& hosts);
    // Takes no lock: the current occurrence, with a reference in place of the old one's.
    void setFirstOccurrence(Reservation* occ);

    // The user or group list replaced, extended (names not yet listed) or reduced by the kind
    // (RESERVATION_USERLIST ... RESERVATION_DEL_GROUPS); 0, or -1 for a kind of the other list
    // or none.
    int changeUsers(int kind, const Vector<string>& names);
    int changeGroups(int kind, const Vector<string>& names);
    // The names given (those of no known machine) leave reserved_nodes.
    void removeReservedNodes(const SimpleVector<string>& names);
    // Non-zero when the user may use the reservation: its owner, a listed user, or, with the
    // Gantrel group of the step that would use it, a listed group.
    int canUse(const string& user, const string& step_group = string()) const;
    // Non-zero when every non-empty list is met: the owner among the users, the owning group
    // among the groups, a reserved host among the hosts, a base partition of its torus
    // partition among the base partitions; "all" in a list meets it. Four empty lists match
    // nothing.
    int selectReservation(const SimpleVector<string>& user_list, const SimpleVector<string>& group_list,
                          const SimpleVector<string>& host_list, const SimpleVector<string>& bp_list);

    // The machines kept for the occurrence that starts at `start` (an alternate of host names
    // at that time); null when none is kept.
    const Vector<string>* nodesForOccurrence(time_t start) const;

    // Mails the owner that the reservation was removed; the caller holds the reservation lock
    // for reading (ReservationRemoveMail.cpp). composeRemoveMail writes that mail into `mail`
    // without sending it, for a caller that sends it once its own locks are given up.
    void reservationRemoveMail();
    void composeRemoveMail(LocalMailer& mail) const;

    // The reservation lock, traced as above.
    void writeLock(const char* caller);
    void readLock(const char* caller);
    void unLock(const char* caller);

    // Fields.
    string id;  // reservation_id
    Vector<string> reserved_nodes{0, 5};
    Vector<BoundStep> bound_steps{0, 5};
    Vector<string> users{0, 5};
    Vector<string> groups{0, 5};
    string schedd_host;
    string submit_host;
    string owner;
    string group;
    int32_t start_time = 0;
    int32_t setup_time = 0;
    int32_t duration = 0;  // seconds
    int32_t mode = 0;
    int32_t state = WAITING;
    int32_t creation_time = 0;
    string modified_by;
    int32_t modification_time = 0;
    int32_t update_count = 0;
    int32_t actual_start_time = 0;
    int32_t actual_end_time = 0;
    Context* mh_partition = nullptr;  // one reference
    int32_t occurrence_id = 0;
    bool is_occurrence = false;
    Vector<int> alternate_times{0, 5};
    Vector<Vector<string>> alternate_hosts{0, 5};
    Vector<Context*> alternate_partitions{0, 5};  // one reference each
    int32_t lead_time = 0;
    int32_t expiration = -1;  // -1 none
    RecurringSchedule schedule;
    Vector<int> canceled_occurrences{0, 5};
    Reservation* first_occurrence = nullptr;  // one reference
    Vector<int> HistoryPendingOccurrences{0, 5};
    int32_t reservation_type = RESERVATION_ONE_TIME;

private:
    static const bool _registered;
    void copyData(const Reservation& r);
    void releaseLinks();
    template <class F>
    void underWriteLock(const char* caller, F change) {
        writeLock(caller);
        change();
        unLock(caller);
    }
    Semaphore lock_{1, 0};
};

// The step pairs of a reservation's bound_steps: insert_bound_step appends one;
// locate_bound_step gives the index of the pair of that step and occurrence, -1 when absent.
void insert_bound_step(Vector<Reservation::BoundStep>& steps, const string& step, int occurrence);
int locate_bound_step(const Vector<Reservation::BoundStep>& steps, const string& step, int occurrence);

// Texts of a return code (reservation_rc), a state and a mode bit, for messages.
const char* reservation_rc(int code);
const char* reservation_state(int state);
const char* reservation_mode(int bit);

// "<id>.r.<n>" gives "<id>.r" and n; anything else is its own base and -1 (only a number
// after ".r" is an occurrence: host names hold digits).
string cut_occurrence_id(const string& id);
string cut_occurrence_id(const string& id, int& occurrence);

// Orders of the reservation indexes, as B-tree compare functions.
// reservation_id_compare: a stored reservation against a key text; a key that names an
// occurrence finds its reservation.
int reservation_id_compare(void* stored, void* key);
// Two reservations by identifier, an occurrence counting as its reservation: 0 for an
// occurrence object and the reservation it belongs to.
int reservation_compare(void* a, void* b);
// Total orders by start time, or by end time (start plus duration), then by identifier.
int reservation_start_time_compare(void* a, void* b);
int reservation_end_time_compare(void* a, void* b);
// The same by setup begin (setup_time), and by actual end (actual_end_time), then by
// identifier.
int reservation_setup_time_compare(void* a, void* b);
int reservation_actual_end_time_compare(void* a, void* b);

#endif
