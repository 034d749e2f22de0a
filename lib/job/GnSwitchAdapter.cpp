/*
 * Tracks windows and memory of a switch adapter on top of what the base adapter tracks, and
 * answers how much more work fits. Each change of use calls the base class first and then applies
 * the window count and the memory derived from it, so both counters move together. Requirements
 * are gathered first and then added to the virtual or real counts, while chargeUsage and
 * releaseUsage change the real counts directly. canService judges by the virtual counts;
 * freeWindows, availableMemory and the service counts built on them use the real ones.
 */
#include "job/GnSwitchAdapter.h"

#include <climits>

#include "job/AdapterReq.h"
#include "job/GnNetworkUsage.h"
#include "model/FieldValue.h"
#include "stream/GnStream.h"
#include "util/cstr.h"

uint64_t GnSwitchAdapter::_use_fabric_global = 0;

GnSwitchAdapter::GnSwitchAdapter() : windowsUsed(AMOUNT_USED), memoryUsed(AMOUNT_USED) { networkType("switch"); }

GnSwitchAdapter::~GnSwitchAdapter() {}

// A kind of 0 matches nothing, so a query for code 0 does not succeed by accident.
bool GnSwitchAdapter::isType(GN_Type code) const { return code == GN_ADAPTER_67 || (kind() != 0 && code == kind()); }

Element* GnSwitchAdapter::fetch(GN_Specification id) {
    switch (id) {
    case SPEC_NETWORK_ID: return fieldElement(_network_id);
    case SPEC_READY: return Element::allocate_int(_ready ? 1 : 0);
    case SPEC_WINDOWS_USED: return Element::allocate_int(windowsUsed.getReal());
    case SPEC_WINDOW_CONNECTIVITY: return Element::allocate_float(_window_connectivity);
    case SPEC_TOTAL_MEMORY: return fieldElement(_total_memory);
    case SPEC_MEMORY_LOWER: return fieldElement(_memory_lower);
    case SPEC_MEMORY_UPPER: return fieldElement(_memory_upper);
    case SPEC_MEMORY_PER_WINDOW: return fieldElement(_memory_per_window);
    case SPEC_MEMORY_USED: return fieldElement(static_cast<uint64_t>(memoryUsed.getReal()));
    default: return GnAdapter::fetch(id);
    }
}

int GnSwitchAdapter::insert(GN_Specification id, Element* e) {
    int rc = 0;
    int v = 0;
    uint64_t u = 0;
    double d = 0;
    switch (id) {
    case SPEC_NETWORK_ID: rc = fieldValue(e, _network_id); break;
    case SPEC_READY: rc = fieldValue(e, _ready); break;
    case SPEC_WINDOWS_USED:
        // The value passes through a local because the counter is changed by its setter, and only
        // when the element could be converted.
        if ((rc = fieldValue(e, v))) windowsUsed.setReal(v);
        break;
    case SPEC_WINDOW_CONNECTIVITY:
        if ((rc = fieldValue(e, d))) _window_connectivity = static_cast<float>(d);
        break;
    case SPEC_TOTAL_MEMORY: rc = fieldValue(e, _total_memory); break;
    case SPEC_MEMORY_LOWER: rc = fieldValue(e, _memory_lower); break;
    case SPEC_MEMORY_UPPER: rc = fieldValue(e, _memory_upper); break;
    case SPEC_MEMORY_PER_WINDOW: rc = fieldValue(e, _memory_per_window); break;
    case SPEC_MEMORY_USED:
        if ((rc = fieldValue(e, u))) memoryUsed.setReal(u);
        break;
    default: return GnAdapter::insert(id, e);
    }
    if (e) e->deallocate();
    return rc;
}

int GnSwitchAdapter::encode(GnStream& s) {
    if (!GnAdapter::encode(s)) return 0;
    for (GN_Specification id = SPEC_NETWORK_ID; id <= SPEC_MEMORY_USED; ++id) {
        // The windows sit in the middle of the tag range but are a structure with their own stream
        // form, so the tag is written by hand and the loop goes on with the next one.
        if (id == SPEC_WINDOWS) {
            int w = SPEC_WINDOWS;
            if (!s.route(w) || !_windows.route(s)) return 0;
            continue;
        }
        if (!route_variable(s, id)) return 0;
    }
    return 1;
}

int GnSwitchAdapter::decode(GN_Specification id, GnStream& s) {
    // The same route call serves both directions, since GnWindowIds asks the stream whether it
    // encodes or decodes.
    if (id == SPEC_WINDOWS) return _windows.route(s);
    return GnAdapter::decode(id, s);
}

int GnSwitchAdapter::freeWindows() const {
    // More windows can be counted as used than the adapter has: with 4 windows and 6 in use the
    // result is 0, not -2.
    int free = windowCount() - windowsUsed.getReal();
    return free > 0 ? free : 0;
}

uint64_t GnSwitchAdapter::availableMemory() const {
    unsigned long long used = memoryUsed.getReal();
    // Compared before subtracting, because the unsigned difference would wrap to a huge amount
    // when more is used than exists.
    return used >= _total_memory ? 0 : _total_memory - used;
}

uint64_t GnSwitchAdapter::memoryPerTask(int instances) const {
    return instances > 0 ? memoryOf(instances) : 0;
}

int GnSwitchAdapter::windowsOf(const GnNetworkUsage& u, int tasks) const {
    int64_t w = u.windowsFor(tasks);
    // Caps the 64-bit count at the largest int instead of letting the conversion change its value.
    return w > 2147483647 ? 2147483647 : static_cast<int>(w);
}

uint64_t GnSwitchAdapter::memoryOf(int windows) const {
    if (windows <= 0) return 0;
    // The 128-bit product cannot wrap. Three windows of 2^63 bytes exceed 64 bits and give the
    // largest 64-bit value, so an oversized demand still looks too big to fit.
    unsigned __int128 m = static_cast<unsigned __int128>(windows) * _memory_per_window;
    return m > ~0ULL ? ~0ULL : static_cast<uint64_t>(m);
}

bool GnSwitchAdapter::canService(const GnNetworkUsage& u, int n, bool honourExclusive) {
    if (!_ready) return false;
    if (honourExclusive) {
        if (exclusiveUse.getVirtual() > 0) return false;
        if (u.exclusive && useCount.getVirtual() > 0) return false;
    }
    // A usage that needs no further windows passes here, even when windows or memory are already
    // overcommitted.
    if (n <= 0) return true;
    // Unlike freeWindows this may be negative, so free preempted windows first make up for any
    // overcommitment: 8 windows, 10 in use and 3 free preempted ones leave 1. The 64-bit type
    // keeps the sums from overflowing.
    int64_t free = static_cast<int64_t>(windowCount()) - windowsUsed.getVirtual();
    if (_windows.considerFlag()) free += _windows.freePreemptedWindowCount;
    if (free < n) return false;
    unsigned long long used = memoryUsed.getVirtual();
    uint64_t freeMemory = used >= _total_memory ? 0 : _total_memory - used;
    // A memory need of 0 per window means that memory sets no limit.
    return _memory_per_window == 0 || memoryOf(n) <= freeMemory;
}

int GnSwitchAdapter::check_affinity_usage(AdapterReq* req, int maxTasks, int when, GnAggregateAdapter*, int) {
    if (!req || maxTasks <= 0 || !_ready) return 0;
    // Also keeps an instance count of 0 away from the division below. With 10 free windows and 4
    // instances per task, 2 tasks fit, whatever larger number was asked for.
    if (!req->isUserSpace() || req->instances == 0 || when == IDEAL) return maxTasks;
    int tasks = freeWindows() / req->instances;
    return tasks < maxTasks ? tasks : maxTasks;
}

// Besides the names the base class accepts, these two network names match without regard to case.
bool GnSwitchAdapter::matchesRequirement(const AdapterReq& req) const {
    return GnAdapter::matchesRequirement(req) || stricmp(req.name.c_str(), "sn_single") == 0 ||
           stricmp(req.name.c_str(), "sn_all") == 0;
}

int GnSwitchAdapter::serviceCount(const AdapterReq& req, int when, string& why) {
    // The base count acts as a gate, and it is the answer for requirements that take no windows.
    // For user-space tasks the count from windowServiceCount is returned instead.
    int n = GnAdapter::serviceCount(req, when, why);
    if (n <= 0) return 0;
    if (!_ready) {
        why = "it is not ready";
        return 0;
    }
    if (_searched_network != 0 && _searched_network != _network_id) {
        why = "it is not on network ";
        why += static_cast<unsigned long long>(_searched_network);
        return 0;
    }
    if (!req.isUserSpace() || req.instances == 0) return n;
    return windowServiceCount(req, when, why);
}

// Needs a non-zero instance count, which serviceCount checks before calling. The smaller of two
// limits wins: 16 windows at 3 per task allow 5 tasks, but 1000 bytes at 100 per window allow only
// 3, so the result is 3.
int GnSwitchAdapter::windowServiceCount(const AdapterReq& req, int when, string& why) {
    bool ideal = when == IDEAL;
    int windows = ideal ? windowCount() : freeWindows();
    int tasks = windows / req.instances;
    if (tasks == 0) {
        why = "it has ";
        why += windows;
        why += ideal ? " windows, " : " free windows, ";
        why += static_cast<int>(req.instances);
        why += " are needed for a task";
        return 0;
    }
    // Returning here also keeps the division by the memory per task from dividing by 0.
    if (_memory_per_window == 0) return tasks;
    uint64_t memory = ideal ? _total_memory : availableMemory();
    uint64_t perTask = memoryPerTask(req.instances);
    uint64_t byMemory = memory / perTask;
    if (byMemory == 0) {
        why = "it has ";
        why += static_cast<unsigned long long>(memory);
        why += ideal ? " bytes of adapter memory, " : " bytes of free adapter memory, ";
        why += static_cast<unsigned long long>(perTask);
        why += " are needed for a task";
        return 0;
    }
    // The comparison is made in 64 bits, and the memory count is narrowed only when it is below an
    // int, so it always fits.
    return byMemory < static_cast<uint64_t>(tasks) ? static_cast<int>(byMemory) : tasks;
}

void GnSwitchAdapter::initializeRequirementsOnResources() {
    GnAdapter::initializeRequirementsOnResources();
    windowsUsed.resetRequirement();
    memoryUsed.resetRequirement();
}

void GnSwitchAdapter::increaseRequirementsOnResources(const GnNetworkUsage& u, int tasks) {
    GnAdapter::increaseRequirementsOnResources(u, tasks);
    int w = windowsOf(u, tasks);
    windowsUsed.increaseRequirement(w);
    memoryUsed.increaseRequirement(memoryOf(w));
}

// Works the amounts out anew instead of remembering them, so it undoes an increase exactly only
// for the same usage, task count and memory per window.
void GnSwitchAdapter::decreaseRequirementsOnResources(const GnNetworkUsage& u, int tasks) {
    GnAdapter::decreaseRequirementsOnResources(u, tasks);
    int w = windowsOf(u, tasks);
    windowsUsed.decreaseRequirement(w);
    memoryUsed.decreaseRequirement(memoryOf(w));
}

void GnSwitchAdapter::increaseVirtualResourcesByRequirements() {
    GnAdapter::increaseVirtualResourcesByRequirements();
    windowsUsed.increaseVirtualResourcesByRequirements();
    memoryUsed.increaseVirtualResourcesByRequirements();
}

void GnSwitchAdapter::decreaseVirtualResourcesByRequirements() {
    GnAdapter::decreaseVirtualResourcesByRequirements();
    windowsUsed.decreaseVirtualResourcesByRequirements();
    memoryUsed.decreaseVirtualResourcesByRequirements();
}

void GnSwitchAdapter::increaseRealResourcesByRequirements() {
    GnAdapter::increaseRealResourcesByRequirements();
    windowsUsed.increaseRealResourcesByRequirements();
    memoryUsed.increaseRealResourcesByRequirements();
}

void GnSwitchAdapter::decreaseRealResourcesByRequirements() {
    GnAdapter::decreaseRealResourcesByRequirements();
    windowsUsed.decreaseRealResourcesByRequirements();
    memoryUsed.decreaseRealResourcesByRequirements();
}

void GnSwitchAdapter::initializeVirtualResources(int i) {
    GnAdapter::initializeVirtualResources(i);
    // One space copy, taken from the window counter, resets both counters, so windows and memory
    // start from the same virtual space.
    const VirtualSpaces::SpaceCopy copy = windowsUsed.vspaces.copyInto(i);
    windowsUsed.resetVirtual(copy);
    memoryUsed.resetVirtual(copy);
}

// Skips the requirement step and changes the real counts at once; releaseUsage is its counterpart
// and must get the same usage and task count.
void GnSwitchAdapter::chargeUsage(const GnNetworkUsage& u, int tasks) {
    GnAdapter::chargeUsage(u, tasks);
    int w = windowsOf(u, tasks);
    windowsUsed.increaseReal(w);
    memoryUsed.increaseReal(memoryOf(w));
}

void GnSwitchAdapter::releaseUsage(const GnNetworkUsage& u, int tasks) {
    GnAdapter::releaseUsage(u, tasks);
    int w = windowsOf(u, tasks);
    windowsUsed.decreaseReal(w);
    memoryUsed.decreaseReal(memoryOf(w));
}

// Appends to the base text. Windows appear as free over total, as in 3/8, while the memory shown
// is only the part not in use.
string& GnSwitchAdapter::to_string(string& out) {
    GnAdapter::to_string(out);
    out += " network=";
    out += string(static_cast<unsigned long long>(_network_id));
    out += _ready ? " ready" : " not ready";
    out += " windows=";
    out += freeWindows();
    out += "/";
    out += windowCount();
    out += " memory=";
    out += string(static_cast<unsigned long long>(availableMemory()));
    return out;
}
