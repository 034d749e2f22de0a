/*
 * Gives a network usage its field-by-field form: fetch turns one field into an element, insert
 * takes one back, and encode puts the fields on a stream in id order. A static object registers
 * the allocator under the type's sub-type code. Apart from that, windowsFor computes the window
 * demand for a number of tasks and to_string writes the fields as one line of text.
 */
#include "job/GnNetworkUsage.h"

#include "model/FieldValue.h"

namespace {
Context* makeGnNetworkUsage() { return new GnNetworkUsage; }
struct RegisterGnNetworkUsage {
    RegisterGnNetworkUsage() { context_factory().add_context_allocator(GN_NETWORK_USAGE, makeGnNetworkUsage); }
} registerGnNetworkUsage;
}  // namespace

Element* GnNetworkUsage::fetch(GN_Specification id) {
    switch (id) {
    case SPEC_NETWORK_ID: return fieldElement(networkId);
    case SPEC_NETWORK_TYPE: return Element::allocate_int(networkType);
    case SPEC_PROTOCOL: return Element::allocate_string(protocol);
    case SPEC_IP_MODE: return Element::allocate_int(ipMode);
    case SPEC_INSTANCES: return Element::allocate_int(instancesPerTask);
    case SPEC_WINDOWS: return Element::allocate_int(windowsPerInstance);
    case SPEC_BLOCKS: return fieldElement(static_cast<uint64_t>(blockCount));
    case SPEC_EXCLUSIVE: return Element::allocate_int(exclusive ? 1 : 0);
    case SPEC_INDEX: return Element::allocate_int(index);
    default: return Context::fetch(id);
    }
}

// Ids handled here release the element after the conversion, whether or not it succeeded. Any
// other id hands the element to the base and returns at once, so it is not released here as well.
int GnNetworkUsage::insert(GN_Specification id, Element* e) {
    int rc = 0;
    switch (id) {
    case SPEC_NETWORK_ID: rc = fieldValue(e, networkId); break;
    case SPEC_NETWORK_TYPE: rc = fieldValue(e, networkType); break;
    case SPEC_PROTOCOL: rc = fieldValue(e, protocol); break;
    case SPEC_IP_MODE: rc = fieldValue(e, ipMode); break;
    case SPEC_INSTANCES: rc = fieldValueNarrow(e, instancesPerTask); break;
    case SPEC_WINDOWS: rc = fieldValueNarrow(e, windowsPerInstance); break;
    case SPEC_BLOCKS: rc = fieldValueNarrow(e, blockCount); break;
    case SPEC_EXCLUSIVE: rc = fieldValue(e, exclusive); break;
    case SPEC_INDEX: rc = fieldValue(e, index); break;
    default: return Context::insert(id, e);
    }
    if (e) e->deallocate();
    return rc;
}

int GnNetworkUsage::encode(GnStream& s) {
    // Relies on the enum ids being consecutive: a field whose id lies outside this range would not
    // travel. The first failure ends the record with 0.
    for (GN_Specification id = SPEC_NETWORK_ID; id <= SPEC_INDEX; ++id)
        if (!route_variable(s, id)) return 0;
    return 1;
}

int64_t GnNetworkUsage::windowsFor(int tasks) const {
    if (ipMode == 1 || tasks <= 0) return 0;
    // The cast comes first so that the whole product is 64-bit: 65535 instances times 65535
    // windows already exceeds a 32-bit int. With 2 instances, 3 windows and 4 tasks the result is
    // 24.
    return static_cast<int64_t>(instancesPerTask) * windowsPerInstance * tasks;
}

string& GnNetworkUsage::to_string(string& out) {
    out = "netId=";
    if (networkId == ANY_NETWORK) out += "-1";
    else out += string(static_cast<unsigned long long>(networkId));
    out += " type=";
    out += networkType;
    out += " protocol=";
    out += protocol;
    out += ipMode == 1 ? " mode=IP" : " mode=US";
    out += " instances=";
    out += static_cast<int>(instancesPerTask);
    out += " windows=";
    out += static_cast<int>(windowsPerInstance);
    out += " blocks=";
    out += static_cast<unsigned>(blockCount);
    out += " exclusive=";
    out += exclusive ? 1 : 0;
    out += " index=";
    out += index;
    return out;
}
