#include "trans/GnPrioParms.h"

#include "trans/GnCancelParms.h"

namespace {

Context* makeGnPrioParms() { return new GnPrioParms; }

}  // namespace

const FieldTable<GnPrioParms>& GnPrioParms::fields() {
    static const FieldTable<GnPrioParms> t{
        {SPEC_PRIO_TYPE, "GnPrioParmsType", &GnPrioParms::prio_type},
        {SPEC_PRIO_VALUE, "GnPrioParmsValue", &GnPrioParms::prio_value},
        {SPEC_STEP_LIST, "GnPrioParmsStepList", &GnPrioParms::stepList},
        {SPEC_JOB_LIST, "GnPrioParmsJobList", &GnPrioParms::jobList},
    };
    return t;
}

const bool GnPrioParms::_registered = (GnPrioParms::fields(), context_factory().add_context_allocator(GN_PRIO_PARMS, makeGnPrioParms), true);

GnPrioParms::GnPrioParms(CmdType type) : FieldContext(type) {}

int GnPrioParms::setGnPrioParms(GnPrioType type, int value, char** steps, char** jobs) {
    if (type != GN_PRIO_ABSOLUTE && type != GN_PRIO_RELATIVE) return -1;
    Vector<string> s = parmsWordsOf(steps), j = parmsWordsOf(jobs);
    if (s.size() == 0 && j.size() == 0) return -2;
    prio_type = type;
    prio_value = value;
    stepList = s;
    jobList = j;
    return 0;
}
