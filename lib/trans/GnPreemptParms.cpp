#include "trans/GnPreemptParms.h"

namespace {

Context* makeGnPreemptParms() { return new GnPreemptParms; }

}  // namespace

const FieldTable<GnPreemptParms>& GnPreemptParms::fields() {
    static const FieldTable<GnPreemptParms> t{
        {SPEC_STEP_ID, "GnPreemptParmsStepId", &GnPreemptParms::step_id},
        {SPEC_TYPE, "GnPreemptParmsType", &GnPreemptParms::type},
        {SPEC_METHOD, "GnPreemptParmsMethod", &GnPreemptParms::method},
        {SPEC_USER_LIST, "GnPreemptParmsUserList", &GnPreemptParms::userList},
        {SPEC_HOST_LIST, "GnPreemptParmsHostList", &GnPreemptParms::hostList},
        {SPEC_JOB_LIST, "GnPreemptParmsJobList", &GnPreemptParms::jobList},
        {SPEC_STEP_LIST, "GnPreemptParmsStepList", &GnPreemptParms::stepList},
    };
    return t;
}

const bool GnPreemptParms::_registered =
    (GnPreemptParms::fields(), context_factory().add_context_allocator(GN_PREEMPT_PARMS, makeGnPreemptParms), true);

GnPreemptParms::GnPreemptParms(CmdType command) : FieldContext(command) {}
