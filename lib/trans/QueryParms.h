#ifndef GANTREL_TRANS_QUERYPARMS_H
#define GANTREL_TRANS_QUERYPARMS_H

// QueryParms: the parameter record of every query (jobs, machines, the cluster record, ...),
// the one definition the commands encode and the daemons decode. After the requester of
// CmdParms it holds eighteen fields, in this order:
//
//    1 queryFlags               the query flags (below)
//    2 dataFilter               how much of each object the requester wants (machine query)
//    3 userList ... 8 jobList   user, host, group, class, step and job names
//    9 extraList                a further name list
//   10 reservationList          reservation identifiers
//   11 basePartitionList        torus base partitions, or torus partitions for the partition
//                              query (first entry "all": every one)
//   12 reservationBasePartitionList  torus base partitions of the reservation query
//   13-16 extra1 ... extra4     further words, -1 each
//   17 queryOptions             bit 0: refresh the class maxjobs marks of the examined steps
//   18 specificationList        the field ids the requester wants (empty: every field)
//
// Stream form: CmdParms's entries, then one tagged entry per field in the order above (ids
// 120101 to 120118).
//
// The answer of a query is one record, the list reply: the objects, each in its own stream
// form, then one integer element, then the end of record. The ending integer holds bits:
// END_ADMINISTRATOR when the requester is an administrator, END_REBUILDING on a job answer of
// the central manager that holds no job while it is still taking in the jobs of the job-queue
// daemons (after its start), which may hold some; a negative ending integer, alone in the record, refuses
// the query and is the reason (-17: the requester may not ask).

#include "trans/CmdParms.h"
#include "util/Vector.h"

class QueryParms : public FieldContext<QueryParms, CmdParms> {
public:
    // Bits of the ending integer of a list reply.
    enum : int32_t { END_ADMINISTRATOR = 0x1, END_REBUILDING = 0x2 };
    // Query flags; the list that goes with a flag is named beside it.
    enum : int32_t {
        QUERY_ALL = 0x1,
        QUERY_JOB_LIST = 0x2,            // jobList: whole-job identifiers
        QUERY_STEP_LIST = 0x4,           // stepList: step identifiers
        QUERY_USER = 0x8,                // userList
        QUERY_GROUP = 0x10,              // groupList
        QUERY_CLASS_LIST = 0x20,         // classList
        QUERY_HOST = 0x40,               // hostList
        QUERY_RESERVATION_LIST = 0x800,  // reservationList
        QUERY_EVALUATE = 0x1000,         // the step evaluation across clusters
        QUERY_MH_STEPS = 0x2000,
        QUERY_MH_BASE_PARTITION = 0x4000,  // basePartitionList
        QUERY_MH_PARTITION = 0x8000,       // basePartitionList: the torus partitions' ids
        QUERY_TOP_DOG = 0x10000,
    };
    // Every flag a query may carry.
    static constexpr int32_t kKnownFlags =
        0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x800 | 0x1000 | 0x2000 | 0x4000 | 0x8000 | 0x10000;

    enum : GN_Specification {
        SPEC_QUERY_FLAGS = 120101,
        SPEC_DATA_FILTER = 120102,
        SPEC_USER_LIST = 120103,
        SPEC_HOST_LIST = 120104,
        SPEC_GROUP_LIST = 120105,
        SPEC_CLASS_LIST = 120106,
        SPEC_STEP_LIST = 120107,
        SPEC_JOB_LIST = 120108,
        SPEC_EXTRA_LIST = 120109,
        SPEC_RESERVATION_LIST = 120110,
        SPEC_BASE_PARTITION_LIST = 120111,
        SPEC_RESERVATION_BASE_PARTITION_LIST = 120112,
        SPEC_EXTRA1 = 120113,
        SPEC_EXTRA2 = 120114,
        SPEC_EXTRA3 = 120115,
        SPEC_EXTRA4 = 120116,
        SPEC_QUERY_OPTIONS = 120117,
        SPEC_SPECIFICATION_LIST = 120118,
    };

    explicit QueryParms(CmdType type = 0);
    ~QueryParms() override = default;

    GN_Type sub_type() const override { return GN_QUERY_PARMS; }
    const char* type_name() const override { return "QueryParms"; }

    // The table's fields, then the list of field ids.
    int encode(GnStream& s) override;
    using Context::fetch;
    Element* fetch(GN_Specification id) override;
    int insert(GN_Specification id, Element* e) override;

    // The name list that goes with one query flag, or null for a flag without one.
    Vector<string>* listFor(int32_t flag);

    static const FieldTable<QueryParms>& fields();

    // Ends a list reply: the ending integer element, then the end of record. 0 on failure.
    static int endListReply(GnStream& s, int value);

    int32_t queryFlags = 0;
    int32_t dataFilter = 0;
    Vector<string> userList{0, 5};
    Vector<string> hostList{0, 5};
    Vector<string> groupList{0, 5};
    Vector<string> classList{0, 5};
    Vector<string> stepList{0, 5};
    Vector<string> jobList{0, 5};
    Vector<string> extraList{0, 5};
    Vector<string> reservationList{0, 5};
    Vector<string> basePartitionList{0, 5};
    Vector<string> reservationBasePartitionList{0, 5};
    int32_t extra1 = -1;
    int32_t extra2 = -1;
    int32_t extra3 = -1;
    int32_t extra4 = -1;
    int32_t queryOptions = 0;
    Vector<int> specificationList{0, 5};

private:
    static const bool _registered;
};

#endif
