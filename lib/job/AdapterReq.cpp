/*
 * Moves an adapter requirement between its fields and tagged elements: fetch wraps the field of an
 * id in an element, insert stores an element's value in the field, and encode routes the ids in
 * sequence. An allocator registered during static initialization lets the context factory create
 * the object by its sub-type. format and levelName only produce text.
 */
#include "job/AdapterReq.h"

#include "model/FieldValue.h"

namespace {
Context* makeAdapterReq() { return new AdapterReq; }
struct RegisterAdapterReq {
    RegisterAdapterReq() { context_factory().add_context_allocator(GN_ADAPTER_REQ, makeAdapterReq); }
} registerAdapterReq;
}  // namespace

Element* AdapterReq::fetch(GN_Specification id) {
    switch (id) {
    case SPEC_NAME: return Element::allocate_string(name);
    case SPEC_PROTOCOL: return Element::allocate_string(protocol);
    case SPEC_MODE: return Element::allocate_int(mode);
    case SPEC_USAGE: return Element::allocate_int(usage);
    case SPEC_LEVEL: return Element::allocate_int(level);
    case SPEC_INSTANCES: return Element::allocate_int(instances);
    case SPEC_BLOCKS: return Element::allocate_int(blocks);
    case SPEC_EXTRA_BLOCK: return Element::allocate_int(extraBlock);
    case SPEC_REQUIREMENT: return Element::allocate_string(requirement);
    default: return Context::fetch(id);
    }
}

// Cases for this class's own ids break to the shared deallocate at the end, whether or not the
// value was accepted.
int AdapterReq::insert(GN_Specification id, Element* e) {
    int rc = 0;
    switch (id) {
    case SPEC_NAME: rc = fieldValue(e, name); break;
    case SPEC_PROTOCOL: rc = fieldValue(e, protocol); break;
    case SPEC_MODE: rc = fieldValue(e, mode); break;
    case SPEC_USAGE: rc = fieldValue(e, usage); break;
    case SPEC_LEVEL: {
        int l = 0;
        // Read into a local because level is an enumeration; only a positive rc lets the number
        // reach the field.
        rc = fieldValue(e, l);
        if (rc && (l < LOW || l > HIGH)) rc = INSERT_REFUSED;  // not a level the enumeration has
        if (rc > 0) level = static_cast<_service_class>(l);
        break;
    }
    case SPEC_INSTANCES: rc = fieldValueNarrow(e, instances); break;
    case SPEC_BLOCKS: rc = fieldValue(e, blocks); break;
    case SPEC_EXTRA_BLOCK: rc = fieldValue(e, extraBlock); break;
    case SPEC_REQUIREMENT: rc = fieldValue(e, requirement); break;
    // Returns ahead of the deallocate below, leaving the element to Context::insert.
    default: return Context::insert(id, e);
    }
    if (e) e->deallocate();
    return rc;
}

int AdapterReq::encode(GnStream& s) {
    // Relies on the ids being consecutive from SPEC_NAME to SPEC_REQUIREMENT; an id added after
    // the last one would not be sent.
    for (GN_Specification id = SPEC_NAME; id <= SPEC_REQUIREMENT; ++id)
        if (!route_variable(s, id)) return 0;
    return 1;
}

const char* AdapterReq::levelName(int l) {
    switch (l) {
    case LOW: return "Low";
    case AVERAGE: return "Average";
    case HIGH: return "High";
    default: return "Unknown";
    }
}

string& AdapterReq::format(string& out) const {
    static const char* const sharing[] = {"shared", "step_shared", "not_shared"};
    out += "(";
    out += name;
    out += ",";
    out += protocol;
    out += mode == 1 ? ",US," : ",IP,";
    // The range test guards the array index. A default object named sn_all with protocol MPI gives
    // "(sn_all,MPI,US,shared,instances=1,Average)".
    out += usage >= 0 && usage <= 2 ? sharing[usage] : "unknown";
    out += ",instances=";
    out += static_cast<int>(instances);
    out += ",";
    out += levelName(level);
    out += ")";
    return out;
}
