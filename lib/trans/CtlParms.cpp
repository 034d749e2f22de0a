#include "trans/CtlParms.h"

namespace {
Context* makeCtlParms() { return new CtlParms; }
}  // namespace

const FieldTable<CtlParms>& CtlParms::fields() {
    static const FieldTable<CtlParms> t{
        {SPEC_CONTROL_CODE, "CtlParmsControlCode", &CtlParms::control_code},
        {SPEC_CLASS_LIST, "CtlParmsClassList", &CtlParms::classList},
        {SPEC_EVENT_NAME, "CtlParmsEventName", &CtlParms::event_name},
        {SPEC_MACHINE_LIST, "CtlParmsMachineList", &CtlParms::machineList},
    };
    return t;
}

const bool CtlParms::_registered =
    (CtlParms::fields(), context_factory().add_context_allocator(GN_CTL_PARMS, makeCtlParms), true);

CtlParms::CtlParms(CmdType type) : FieldContext(type) {}
