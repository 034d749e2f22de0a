#ifndef GANTREL_MODEL_FIELDIDS_H
#define GANTREL_MODEL_FIELDIDS_H

// Field ids: the keys of a context's entries on the wire and of fetch/insert.
// Ranges: 2xxx attributed lists, 5xxx context lists, 6xxx nodes, 17xxx cluster, 22xxx job,
// 23xxx credential and job-queue, 25xxx machine, 40xxx step, 42xxx step variables,
// 76xxx multi-cluster records, 108xxx fair share, 120xxx request parameter records.

typedef int GN_Specification;

enum : GN_Specification {
    // The end of a context's entries.
    GN_END_OF_CONTEXT = 0,

    SPEC_ATTRLIST_ENTRIES = 2001,
    SPEC_ATTRLIST_MODE = 2002,
    SPEC_ATTRLIST_LOCATE = 2003,

    SPEC_CTXLIST_ELEMENTS = 5001,
    SPEC_CTXLIST_MODE = 5002,
    SPEC_CTXLIST_OWNS = 5003,
    SPEC_CTXLIST_LOCATE = 5004,

    SPEC_CLUSTER_MACHPRIO = 17023,
    SPEC_CLUSTER_SCHEDULER_TYPE = 17038,
    SPEC_CLUSTER_SYSPRIO = 17041,
    SPEC_CLUSTER_PREEMPTION = 17080,

    SPEC_MACHINE_RESERVATIONS = 25154,

    SPEC_STEP_LAST_DISPATCH_TIME = 40003,
    SPEC_STEP_PREEMPT_WAIT_LIST = 40078,
    SPEC_STEP_QUEUE_POSITION = 40114,
    SPEC_STEP_QUEUE_POSITION2 = 40115,
    SPEC_STEP_MEMBER_CLUSTERS = 40120,
    SPEC_STEP_SA_ASSIGNED_NODES = 40123,
    SPEC_STEP_SA_ASSIGNED_TASKS = 40124,

    SPEC_MCLUSTER_UP = 76010,

    SPEC_FAIRSHARE_TABLE_NAME = 108001,
};

// Text name of a field id ("Unknown(<id>)" when none is registered), for messages.
const char* specification_name(GN_Specification id);
// Registers the name of a field id; later registrations of the same id replace earlier ones. The
// name is kept, not copied: a text that lives as long as the program (a literal).
void register_specification_name(GN_Specification id, const char* name);
// The id of a registered name (case-insensitive), or -1.
GN_Specification specification_id(const char* name);

// The two messages of a fetch that has no element for an id (catalogue set 31, numbers 3 and
// 4, category mask 0x20082); `fn` is the fetching operation's signature. Their default texts:
extern const char* const FIELD_NOT_RECOGNIZED_TEXT;
extern const char* const FIELD_NULL_ELEMENT_TEXT;
void log_field_not_recognized(const char* fn, GN_Specification id);
void log_field_null_element(const char* fn, GN_Specification id);

#endif
