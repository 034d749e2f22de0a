#include "trans/StartParms.h"

#include "model/ElementArray.h"
#include "model/FieldValue.h"

namespace {

Context* makeStartParms() { return new StartParms; }

// The lists that are not plain fields of the table, in stream order after it.
const GN_Specification kListIds[] = {StartParms::SPEC_UNUSED_INTS, StartParms::SPEC_UNUSED_IDS,
                                     StartParms::SPEC_NETWORK_IDS, StartParms::SPEC_WINDOWS_PER_INSTANCE,
                                     StartParms::SPEC_INSTANCES_PER_TASK, StartParms::SPEC_EXCLUSIVE};

}  // namespace

const FieldTable<StartParms>& StartParms::fields() {
    static const FieldTable<StartParms> t{
        {SPEC_STEP_ID, "StartParmsStepId", &StartParms::stepId},
        {SPEC_MACHINES, "StartParmsMachines", &StartParms::machines},
        {SPEC_PROTOCOLS, "StartParmsProtocols", &StartParms::protocols},
        {SPEC_SUBSYSTEMS, "StartParmsSubsystems", &StartParms::subsystems},
        {SPEC_DEVICES, "StartParmsDevices", &StartParms::devices},
        {SPEC_NETWORK_TYPES, "StartParmsNetworkTypes", &StartParms::networkTypes},
    };
    return t;
}

const bool StartParms::_registered =
    (StartParms::fields(), register_specification_name(SPEC_UNUSED_INTS, "StartParmsUnusedInts"),
     register_specification_name(SPEC_UNUSED_IDS, "StartParmsUnusedIds"),
     register_specification_name(SPEC_NETWORK_IDS, "StartParmsNetworkIds"),
     register_specification_name(SPEC_WINDOWS_PER_INSTANCE, "StartParmsWindowsPerInstance"),
     register_specification_name(SPEC_INSTANCES_PER_TASK, "StartParmsInstancesPerTask"),
     register_specification_name(SPEC_EXCLUSIVE, "StartParmsExclusive"),
     context_factory().add_context_allocator(GN_START_PARMS, makeStartParms), true);

StartParms::StartParms(CmdType type) : FieldContext(type) {}

Vector<int>* StartParms::intList(GN_Specification id) {
    switch (id) {
    case SPEC_UNUSED_INTS: return &unusedInts;
    case SPEC_WINDOWS_PER_INSTANCE: return &windowsPerInstance;
    case SPEC_INSTANCES_PER_TASK: return &instancesPerTask;
    case SPEC_EXCLUSIVE: return &exclusive;
    default: return nullptr;
    }
}

Vector<uint64_t>* StartParms::idList(GN_Specification id) {
    switch (id) {
    case SPEC_UNUSED_IDS: return &unusedIds;
    case SPEC_NETWORK_IDS: return &networkIds;
    default: return nullptr;
    }
}

int StartParms::encode(GnStream& s) {
    if (!FieldContext::encode(s)) return 0;
    for (GN_Specification id : kListIds)
        if (!route_variable(s, id)) return 0;
    return 1;
}

Element* StartParms::fetch(GN_Specification id) {
    if (Vector<int>* v = intList(id)) return Element::allocate_array(GN_INTEGER, v, 0);
    if (Vector<uint64_t>* v = idList(id)) {
        auto* bits = new Vector<int64_t>(0, 5);
        for (int i = 0; i < v->size(); i++) bits->insert(static_cast<int64_t>((*v)[i]));
        return Element::allocate_array(GN_INT64, bits, 1);
    }
    return FieldContext::fetch(id);
}

int StartParms::insert(GN_Specification id, Element* e) {
    Vector<int>* ints = intList(id);
    Vector<uint64_t>* ids = idList(id);
    if (!ints && !ids) return FieldContext::insert(id, e);
    int rc = 0;
    if (ints) {
        rc = fieldValue(e, *ints) ? 1 : 0;
    } else if (e && e->type() == GN_ARRAY && e->sub_type() == GN_INT64) {
        Vector<int64_t> bits(0, 5);
        if (e->to_vector(bits)) {
            ids->clear();
            for (int i = 0; i < bits.size(); i++) ids->insert(static_cast<uint64_t>(bits[i]));
            rc = 1;
        }
    }
    if (e) e->deallocate();
    return rc;
}
