/*
 * Makes processor cores, moves them to and from a stream, and copies or resets their values. Most
 * fields travel as elements through fetch and insert, but the CPU set is routed directly, so
 * encode and decode treat it separately. The machine pointer and the per-check task count stay out
 * of the stream.
 */
#include "job/GnPCore.h"

#include <atomic>

#include "model/FieldValue.h"
#include "stream/GnStream.h"

namespace {
std::atomic<GnPCore::alloc_t> g_alloc{nullptr};
}  // namespace

void GnPCore::registerAlloc(alloc_t fn) { g_alloc = fn; }

GnPCore* GnPCore::allocate() {
    // Read once into a local, so the null test and the call use the same pointer even if another
    // thread registers an allocator in between.
    alloc_t fn = g_alloc;
    return fn ? fn() : new GnPCore;
}

Element* GnPCore::fetch(GN_Specification id) {
    switch (id) {
    case SPEC_PCORE_ID: return Element::allocate_int(_id);
    case SPEC_PCORE_TASKS: return Element::allocate_int(tasksRunning.getReal());
    case SPEC_PCORE_BOUND_TASKS: return Element::allocate_int(coreBoundTasks.getReal());
    default: return Context::fetch(id);
    }
}

int GnPCore::insert(GN_Specification id, Element* e) {
    int rc = 0;
    int v = 0;
    switch (id) {
    case SPEC_PCORE_ID: rc = fieldValue(e, _id); break;
    case SPEC_PCORE_TASKS:
        // The counter is touched only when the conversion succeeded; a rejected element leaves the
        // old amount.
        if ((rc = fieldValue(e, v))) tasksRunning.setReal(v);
        break;
    case SPEC_PCORE_BOUND_TASKS:
        if ((rc = fieldValue(e, v))) coreBoundTasks.setReal(v);
        break;
    default: return Context::insert(id, e);
    }
    if (e) e->deallocate();
    return rc;
}

int GnPCore::encode(GnStream& s) {
    int cpusId = SPEC_PCORE_CPUS;
    // The CPU set has no element form, so its id is written by hand ahead of its bits; decode
    // relies on that id to recognise them. The chain stops at the first part that fails.
    return route_variable(s, SPEC_PCORE_ID) && s.route(cpusId) && cpus.route(s) && route_variable(s, SPEC_PCORE_TASKS) &&
           route_variable(s, SPEC_PCORE_BOUND_TASKS);
}

int GnPCore::decode(GN_Specification id, GnStream& s) {
    if (id == SPEC_PCORE_CPUS) return cpus.route(s);
    return Context::decode(id, s);
}

void GnPCore::copyValues(const GnPCore& o) {
    if (this == &o) return;
    _id = o._id;
    cpus = o.cpus;
    tasksRunning = o.tasksRunning;
    coreBoundTasks = o.coreBoundTasks;
    tasksRunningAcc = o.tasksRunningAcc;
}

void GnPCore::clearValues() {
    _id = 0;
    cpus = BitArray();
    tasksRunning.reset(AMOUNT_USED);
    coreBoundTasks.reset(AMOUNT_USED);
    tasksRunningAcc = 0;
}

GnPCore::operator string() const {
    string out("Core ");
    out += _id;
    out += ": CPUs(";
    out += string(cpus);
    out += ") Tasks(";
    out += tasksRunning.getReal();
    out += ") Bound(";
    out += coreBoundTasks.getReal();
    out += ")";
    return out;
}
