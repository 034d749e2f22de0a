#ifndef GANTREL_JOB_RESERVATIONPARMS_H
#define GANTREL_JOB_RESERVATIONPARMS_H

// The parameter records of the reservation requests, one definition for both ends: the make
// request (the command to its job-queue daemon, which adds its host and reservation number and
// passes it on to the central manager), the change, the bind and the remove request.
//
// Each is a CmdParms, so that its requester is the connection's user whatever the record says.
// The make record also names the owner and whether the requester is an administrator: decoded
// from a connection of a plain user (neither root nor the daemon account) both are that
// connection's; only a daemon that forwards a request it received speaks for its owner.
//
// Stream form: CmdParms's entries, then one tagged entry per member in the order of the
// declarations below (ids 122501-122599 make, 122601-122699 change, 122701-122799 bind,
// 122801-122899 remove). A schedule travels, when the record has one, as its crontab text and
// then its numbering (job/RecurringSchedule.h); a text that is not a crontab fails the decode.

#include <cstdint>

#include "job/RecurringSchedule.h"
#include "trans/CmdParms.h"
#include "util/Vector.h"

enum : GN_Type {
    GN_MAKE_RESERVATION_PARMS = 230,
    GN_CHANGE_RESERVATION_PARMS = 231,
    GN_BIND_PARMS = 232,
    GN_REMOVE_RESERVATION_PARMS = 233,
};

// What the records share: the optional schedule, and the log of the members.
template <class T>
class ReservationParmsBase : public FieldContext<T, CmdParms> {
public:
    using FieldContext<T, CmdParms>::FieldContext;
    ~ReservationParmsBase() override { delete schedule; }

    // Writes "<title>: <member> = <value>" per member under the reservation category.
    void printData() const;
    // A copy of the schedule (replacing one held), or none.
    void setSchedule(const RecurringSchedule* s);

    RecurringSchedule* schedule = nullptr;  // owned; null for none

protected:
    int encodeSchedule(GnStream& s, GN_Specification text_id, GN_Specification numbering_id);
    Element* fetchSchedule(GN_Specification id, GN_Specification text_id, GN_Specification numbering_id);
    // False when the id is neither of the schedule's; else true with what insert answers in rc.
    bool insertSchedule(GN_Specification id, Element* e, GN_Specification text_id, GN_Specification numbering_id,
                        int& rc);
};

class GnMakeReservationParms : public ReservationParmsBase<GnMakeReservationParms> {
public:
    enum : GN_Specification {
        SPEC_START_TIME = 122501,
        SPEC_DURATION,
        SPEC_DATA_TYPE,
        SPEC_MH_CNODES,
        SPEC_NODES,
        SPEC_NODE_LIST,
        SPEC_JOB_COMMAND_FILE,
        SPEC_JOB_STEP,
        SPEC_MODE,
        SPEC_USER_LIST,
        SPEC_GROUP_LIST,
        SPEC_GROUP,
        SPEC_SUBMIT_HOST,
        SPEC_EXPIRATION,
        SPEC_SCHEDULE,
        SPEC_SCHEDULE_NUMBERING,
        SPEC_RESERVATION_NUMBER,
        SPEC_SCHEDD_HOST,
        SPEC_IS_ADMINISTRATOR,
        SPEC_OWNER,
    };

    explicit GnMakeReservationParms(CmdType type = 0);

    GN_Type sub_type() const override { return GN_MAKE_RESERVATION_PARMS; }
    const char* type_name() const override { return "GnMakeReservationParms"; }
    int route(GnStream& s) override;
    using Context::fetch;
    int encode(GnStream& s) override;
    Element* fetch(GN_Specification id) override;
    int insert(GN_Specification id, Element* e) override;
    static const FieldTable<GnMakeReservationParms>& fields();

    int32_t start_time = 0;       // seconds since the epoch; of the first occurrence when recurring
    int32_t duration = 0;         // seconds
    int32_t data_type = 0;        // how the resources are asked for (RESERVATION_BY_...)
    int32_t number_of_mh_cnodes = 0;
    int32_t number_of_nodes = 0;
    Vector<string> node_list{0, 5};
    string job_command_file;      // a job command file whose first step decides the resources
    string job_step;
    int32_t mode = 0;
    Vector<string> user_list{0, 5};
    Vector<string> group_list{0, 5};
    string group;                 // the owning group
    string submit_host;
    int32_t expiration = 0;       // recurring only: 0 none given, -1 never
    int32_t reservation_number = 0;
    string schedd_host;
    int32_t is_administrator = 0;
    string owner;

private:
    static const bool _registered;
};

class GnChangeReservationParms : public ReservationParmsBase<GnChangeReservationParms> {
public:
    enum : GN_Specification {
        SPEC_RESERVATION_ID = 122601,
        SPEC_NODE_LIST,
        SPEC_USER_LIST,
        SPEC_GROUP_LIST,
        SPEC_START_TIME,
        SPEC_DURATION,
        SPEC_NODES,
        SPEC_MH_CNODES,
        SPEC_JOB_STEP,
        SPEC_NEW_GROUP,
        SPEC_NEW_OWNER,
        SPEC_START_TIME_CHANGE,
        SPEC_DURATION_CHANGE,
        SPEC_NODE_CHANGE,
        SPEC_SHARED_MODE,
        SPEC_REMOVE_ON_IDLE_MODE,
        SPEC_USER_LIST_CHANGE,
        SPEC_GROUP_LIST_CHANGE,
        SPEC_GROUP_CHANGE,
        SPEC_OWNER_CHANGE,
        SPEC_BINDING_METHOD,
        SPEC_EXPIRATION,
        SPEC_FIRST_OCCURRENCE_ONLY,
        SPEC_SCHEDULE,
        SPEC_SCHEDULE_NUMBERING,
    };

    explicit GnChangeReservationParms(CmdType type = 0);

    GN_Type sub_type() const override { return GN_CHANGE_RESERVATION_PARMS; }
    const char* type_name() const override { return "GnChangeReservationParms"; }
    using Context::fetch;
    int encode(GnStream& s) override;
    Element* fetch(GN_Specification id) override;
    int insert(GN_Specification id, Element* e) override;
    static const FieldTable<GnChangeReservationParms>& fields();

    // The kinds are -1 for no change of that kind.
    string reservation_id;
    Vector<string> node_list{0, 5};
    Vector<string> user_list{0, 5};
    Vector<string> group_list{0, 5};
    int32_t start_time = 0;    // a new start, or the shift in seconds
    int32_t duration = 0;      // a new duration, or the change in seconds
    int32_t number_of_nodes = 0;
    int32_t number_of_mh_cnodes = 0;
    string job_step;
    string new_group;
    string new_owner;
    int32_t start_time_change = -1;
    int32_t duration_change = -1;
    int32_t node_change = -1;
    int32_t shared_mode = -1;
    int32_t remove_on_idle_mode = -1;
    int32_t user_list_change = -1;
    int32_t group_list_change = -1;
    int32_t group_change = -1;
    int32_t owner_change = -1;
    int32_t binding_method = 0;
    int32_t expiration = 0;
    int32_t first_occurrence_only = 0;

private:
    static const bool _registered;
};

class GnBindParms : public ReservationParmsBase<GnBindParms> {
public:
    enum : GN_Specification {
        SPEC_JOB_LIST = 122701,
        SPEC_STEP_LIST,
        SPEC_RESERVATION_ID,
        SPEC_UNBIND,
        SPEC_BINDING_METHOD,
    };

    explicit GnBindParms(CmdType type = 0);

    GN_Type sub_type() const override { return GN_BIND_PARMS; }
    const char* type_name() const override { return "GnBindParms"; }
    static const FieldTable<GnBindParms>& fields();

    Vector<string> job_list{0, 5};
    Vector<string> step_list{0, 5};
    string reservation_id;
    int32_t unbind = 0;
    int32_t binding_method = 0;  // 4 firm, 8 soft, 0 the reservation's

private:
    static const bool _registered;
};

class GnRemoveReservationParms : public ReservationParmsBase<GnRemoveReservationParms> {
public:
    enum : GN_Specification {
        SPEC_HOST_LIST = 122801,
        SPEC_BP_LIST,
        SPEC_USER_LIST,
        SPEC_GROUP_LIST,
        SPEC_RESERVATION_LIST,
        SPEC_BEGIN_TIME,
        SPEC_END_TIME,
    };

    explicit GnRemoveReservationParms(CmdType type = 0);

    GN_Type sub_type() const override { return GN_REMOVE_RESERVATION_PARMS; }
    const char* type_name() const override { return "GnRemoveReservationParms"; }
    static const FieldTable<GnRemoveReservationParms>& fields();

    Vector<string> host_list{0, 5};
    Vector<string> bp_list{0, 5};
    Vector<string> user_list{0, 5};
    Vector<string> group_list{0, 5};
    Vector<string> reservation_list{0, 5};  // "all" alone: every reservation
    int32_t begin_time = 0;                 // 0 or less: not given
    int32_t end_time = 0;

private:
    static const bool _registered;
};

#endif
