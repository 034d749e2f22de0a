#include "trans/QueryParms.h"

#include "model/ElementArray.h"
#include "stream/GnStream.h"

namespace {
Context* makeQueryParms() { return new QueryParms; }
}  // namespace

const FieldTable<QueryParms>& QueryParms::fields() {
    static const FieldTable<QueryParms> t{
        {SPEC_QUERY_FLAGS, "QueryFlags", &QueryParms::queryFlags},
        {SPEC_DATA_FILTER, "QueryDataFilter", &QueryParms::dataFilter},
        {SPEC_USER_LIST, "QueryUserList", &QueryParms::userList},
        {SPEC_HOST_LIST, "QueryHostList", &QueryParms::hostList},
        {SPEC_GROUP_LIST, "QueryGroupList", &QueryParms::groupList},
        {SPEC_CLASS_LIST, "QueryClassList", &QueryParms::classList},
        {SPEC_STEP_LIST, "QueryStepList", &QueryParms::stepList},
        {SPEC_JOB_LIST, "QueryJobList", &QueryParms::jobList},
        {SPEC_EXTRA_LIST, "QueryExtraList", &QueryParms::extraList},
        {SPEC_RESERVATION_LIST, "QueryReservationList", &QueryParms::reservationList},
        {SPEC_BASE_PARTITION_LIST, "QueryBasePartitionList", &QueryParms::basePartitionList},
        {SPEC_RESERVATION_BASE_PARTITION_LIST, "QueryReservationBasePartitionList",
         &QueryParms::reservationBasePartitionList},
        {SPEC_EXTRA1, "QueryExtra1", &QueryParms::extra1},
        {SPEC_EXTRA2, "QueryExtra2", &QueryParms::extra2},
        {SPEC_EXTRA3, "QueryExtra3", &QueryParms::extra3},
        {SPEC_EXTRA4, "QueryExtra4", &QueryParms::extra4},
        {SPEC_QUERY_OPTIONS, "QueryOptions", &QueryParms::queryOptions},
    };
    return t;
}

const bool QueryParms::_registered =
    (QueryParms::fields(), register_specification_name(SPEC_SPECIFICATION_LIST, "QuerySpecificationList"),
     context_factory().add_context_allocator(GN_QUERY_PARMS, makeQueryParms), true);

QueryParms::QueryParms(CmdType type) : FieldContext(type) {}

int QueryParms::encode(GnStream& s) { return FieldContext::encode(s) && route_variable(s, SPEC_SPECIFICATION_LIST); }

Element* QueryParms::fetch(GN_Specification id) {
    if (id == SPEC_SPECIFICATION_LIST) return Element::allocate_array(GN_INTEGER, &specificationList, 0);
    return FieldContext::fetch(id);
}

int QueryParms::insert(GN_Specification id, Element* e) {
    if (id != SPEC_SPECIFICATION_LIST) return FieldContext::insert(id, e);
    const int rc = fieldValue(e, specificationList) ? 1 : 0;
    if (e) e->deallocate();
    return rc;
}

Vector<string>* QueryParms::listFor(int32_t flag) {
    switch (flag) {
    case QUERY_JOB_LIST: return &jobList;
    case QUERY_STEP_LIST: return &stepList;
    case QUERY_USER: return &userList;
    case QUERY_GROUP: return &groupList;
    case QUERY_CLASS_LIST: return &classList;
    case QUERY_HOST: return &hostList;
    case QUERY_RESERVATION_LIST: return &reservationList;
    case QUERY_MH_BASE_PARTITION: return &basePartitionList;
    case QUERY_MH_PARTITION: return &basePartitionList;
    default: return nullptr;
    }
}

int QueryParms::endListReply(GnStream& s, int value) {
    s.encode();
    ElementInt end(value);
    return end.route(s) && s.endofrecord(TRUE);
}
