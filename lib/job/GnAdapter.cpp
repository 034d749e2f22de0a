/*
 * Implements the plain adapter: its fields as elements and stream entries, its use counts, and the
 * test of how many task instances it can serve. The accounting methods move useCount and
 * exclusiveUse together. Planned use is reset, increased per usage and then applied to virtual or
 * real amounts, while chargeUsage and releaseUsage go straight to the real ones. canService walks
 * the step's requirements and leaves matching and counting to two virtual methods that derived
 * adapters can override.
 */
#include "job/GnAdapter.h"

#include <climits>

#include "job/AdapterReq.h"
#include "job/GnAdapter_Allocation.h"
#include "job/GnAggregateAdapter.h"
#include "job/GnNetworkUsage.h"
#include "job/GnSwitchAdapter.h"
#include "job/Node.h"
#include "job/Step.h"
#include "log/GnError.h"
#include "model/FieldValue.h"
#include "util/cstr.h"

namespace {
Context* makeAdapter() { return new GnAdapter; }
Context* makeSwitchAdapter() { return new GnSwitchAdapter; }
Context* makeAggregateAdapter() { return new GnAggregateAdapter; }

// Its constructor runs during static initialization, which registers the three adapter classes
// without a call from elsewhere.
struct RegisterAdapters {
    RegisterAdapters() { GnAdapter::registerAllocators(); }
} registerAdapters;
}  // namespace

void GnAdapter::registerAllocators() {
    context_factory().add_context_allocator(GN_ADAPTER_66, makeAdapter);
    context_factory().add_context_allocator(GN_ADAPTER_67, makeSwitchAdapter);
    context_factory().add_context_allocator(GN_ADAPTER_95, makeAggregateAdapter);
}

GnAdapter::GnAdapter() : useCount(AMOUNT_USED), exclusiveUse(AMOUNT_USED), _port_states(0, 5) {}

GnAdapter::~GnAdapter() {}

// A _kind of 0 means no code of its own, so isType(0) is false for an adapter that has none.
bool GnAdapter::isType(GN_Type code) const { return code == GN_ADAPTER_66 || (_kind != 0 && code == _kind); }

Element* GnAdapter::fetch(GN_Specification id) {
    switch (id) {
    case SPEC_NAME: return Element::allocate_string(_name);
    case SPEC_NETWORK_TYPE: return Element::allocate_string(_network_type);
    case SPEC_MULTILINK_LIST: return Element::allocate_string(_multilink_list);
    case SPEC_IS_CURRENT: return Element::allocate_int(_is_current);
    case SPEC_KIND: return Element::allocate_int(_kind);
    case SPEC_PORT_STATES: return Element::allocate_array(GN_INTEGER, &_port_states, 0);
    case SPEC_USE_COUNT: return Element::allocate_int(useCount.getReal());
    case SPEC_EXCLUSIVE_USE: return Element::allocate_int(exclusiveUse.getReal());
    default: return Context::fetch(id);
    }
}

// For the fields listed here the element is used up: it is deallocated whether or not its value
// could be read. With any other id it passes to Context::insert and is not touched here again.
int GnAdapter::insert(GN_Specification id, Element* e) {
    int rc = 0;
    int v = 0;
    switch (id) {
    case SPEC_NAME: rc = fieldValue(e, _name); break;
    case SPEC_NETWORK_TYPE: rc = fieldValue(e, _network_type); break;
    case SPEC_MULTILINK_LIST: rc = fieldValue(e, _multilink_list); break;
    case SPEC_IS_CURRENT: rc = fieldValue(e, _is_current); break;
    case SPEC_KIND: rc = fieldValue(e, _kind); break;
    case SPEC_PORT_STATES: rc = fieldValue(e, _port_states); break;
    case SPEC_USE_COUNT:
        // The amount changes only if the value could be read, so a failed insert keeps the old
        // use.
        if ((rc = fieldValue(e, v))) useCount.setReal(v);
        break;
    case SPEC_EXCLUSIVE_USE:
        if ((rc = fieldValue(e, v))) exclusiveUse.setReal(v);
        break;
    default: return Context::insert(id, e);
    }
    if (e) e->deallocate();
    return rc;
}

int GnAdapter::encode(GnStream& s) {
    // Relies on consecutive field ids: a field added between the two bounds is sent without a
    // change here, one added after SPEC_EXCLUSIVE_USE is not.
    for (GN_Specification id = SPEC_NAME; id <= SPEC_EXCLUSIVE_USE; ++id)
        if (!route_variable(s, id)) return 0;
    return 1;
}

int GnAdapter::networkTypeCode() const {
    if (_network_type == "ethernet") return 1;
    if (_network_type == "multilink") return 2;
    return 0;
}

bool GnAdapter::isPortConnected(int port) const {
    return port >= 0 && port < _port_states.size() && _port_states[port] == 1;
}

int GnAdapter::usesOf(const GnNetworkUsage& u, int tasks) {
    // Multiplied in 64 bits and capped: 100000 tasks of 30000 instances give 3000000000, which
    // becomes 2147483647 instead of overflowing an int.
    long long n = static_cast<long long>(tasks) * u.instancesPerTask;
    return n > 2147483647LL ? 2147483647 : static_cast<int>(n);
}

void GnAdapter::initializeRequirementsOnResources() {
    useCount.resetRequirement();
    exclusiveUse.resetRequirement();
}

void GnAdapter::increaseRequirementsOnResources(const GnNetworkUsage& u, int tasks) {
    useCount.increaseRequirement(usesOf(u, tasks));
    // Exclusive use counts once per usage, not per task: 8 tasks of 2 instances add 16 to useCount
    // but 1 here.
    if (u.exclusive) exclusiveUse.increaseRequirement(1);
}

void GnAdapter::decreaseRequirementsOnResources(const GnNetworkUsage& u, int tasks) {
    useCount.decreaseRequirement(usesOf(u, tasks));
    if (u.exclusive) exclusiveUse.decreaseRequirement(1);
}

void GnAdapter::increaseVirtualResourcesByRequirements() {
    useCount.increaseVirtualResourcesByRequirements();
    exclusiveUse.increaseVirtualResourcesByRequirements();
}

void GnAdapter::decreaseVirtualResourcesByRequirements() {
    useCount.decreaseVirtualResourcesByRequirements();
    exclusiveUse.decreaseVirtualResourcesByRequirements();
}

void GnAdapter::increaseRealResourcesByRequirements() {
    useCount.increaseRealResourcesByRequirements();
    exclusiveUse.increaseRealResourcesByRequirements();
}

void GnAdapter::decreaseRealResourcesByRequirements() {
    useCount.decreaseRealResourcesByRequirements();
    exclusiveUse.decreaseRealResourcesByRequirements();
}

void GnAdapter::initializeVirtualResources(int i) {
    // One copy, worked out from useCount's spaces, resets both amounts, so they stay in step with
    // each other.
    const VirtualSpaces::SpaceCopy copy = useCount.vspaces.copyInto(i);
    useCount.resetVirtual(copy);
    exclusiveUse.resetVirtual(copy);
}

void GnAdapter::chargeUsage(const GnNetworkUsage& u, int tasks) {
    useCount.increaseReal(usesOf(u, tasks));
    if (u.exclusive) exclusiveUse.increaseReal(1);
}

void GnAdapter::releaseUsage(const GnNetworkUsage& u, int tasks) {
    useCount.decreaseReal(usesOf(u, tasks));
    if (u.exclusive) exclusiveUse.decreaseReal(1);
}

bool GnAdapter::matchesRequirement(const AdapterReq& req) const {
    // Without this test an empty requirement name would match an adapter whose own name or network
    // type is empty.
    if (req.name.length() == 0) return false;
    return req.name == _name || stricmp(req.name.c_str(), _network_type.c_str()) == 0;
}

int GnAdapter::serviceCount(const AdapterReq& req, int when, string& why) {
    // Tested for every service time, IDEAL included; only the use checks below are left out for
    // IDEAL.
    if (!_is_current) {
        why = "it is not current";
        return 0;
    }
    if (when != IDEAL) {
        if (exclusiveUse.getReal() > 0) {
            why = "another step uses it exclusively";
            return 0;
        }
        if (req.isNotShared() && useCount.getReal() > 0) {
            why = "the requirement is not shared and the adapter is in use by ";
            why += useCount.getReal();
            why += " task instance(s)";
            return 0;
        }
    }
    // Stands for any number; as the largest int it never lowers the minimum kept in canService.
    return INT_MAX;
}

int GnAdapter::canService(Node* node, GnAdapter_Allocation& alloc, int when, GnError*& err) {
    alloc.clearSatisfiedReqs();
    Step* step = node ? node->step() : nullptr;
    if (!step) return 0;
    int fewest = INT_MAX;
    int served = 0;
    UiLink<AdapterReq>* c = nullptr;
    while (AdapterReq* req = step->adapterReqs().next(c)) {
        if (req->satisfiedMark || !matchesRequirement(*req)) continue;
        string why;
        int n = serviceCount(*req, when, why);
        // A refused requirement stays unmarked, so another adapter can still take it, and it does
        // not pull the result to 0. If an override gives counts of 4, 0 and 7, one error is
        // chained, two requirements are marked and 4 is returned.
        if (n <= 0) {
            string text("Adapter ");
            text += _name;
            text += " cannot serve the adapter requirement ";
            req->format(text);
            text += " of step ";
            text += step->id();
            text += ": ";
            text += why;
            text += ".\n";
            GnError* e = new GnError(D_SCHED, 1, text);
            if (err) err->append(e);
            else err = e;
            continue;
        }
        req->markSatisfied();
        alloc.addSatisfiedReqs(1);
        ++served;
        if (n < fewest) fewest = n;
    }
    // With nothing served, fewest is still INT_MAX, which would read as no limit at all.
    return served ? fewest : 0;
}

string& GnAdapter::to_string(string& out) {
    // Assigns rather than appends, so text already in out is replaced.
    out = _name;
    out += "(";
    out += _network_type;
    out += ") use=";
    out += useCount.getReal();
    out += " exclusive=";
    out += exclusiveUse.getReal();
    out += " current=";
    out += _is_current;
    return out;
}
