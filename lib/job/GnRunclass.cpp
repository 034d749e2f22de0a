/*
 * Registers a factory for run class records and moves their fields as tagged elements. fetch
 * builds an element for one tag, insert stores one back, and encode sends the tags in ascending
 * order; copyValues is the direct path between two objects.
 */
#include "job/GnRunclass.h"

#include "model/FieldValue.h"

namespace {
Context* makeRunclass() { return new GnRunclass; }
struct RegisterRunclass {
    RegisterRunclass() { context_factory().add_context_allocator(GN_RUNCLASS, makeRunclass); }
} registerRunclass;
}  // namespace

Element* GnRunclass::fetch(GN_Specification id) {
    switch (id) {
    case SPEC_NAME: return Element::allocate_string(className);
    case SPEC_INITIATORS: return Element::allocate_int(initiators);
    case SPEC_MAXIMUM: return Element::allocate_int(maximum);
    case SPEC_IN_USE: return Element::allocate_int(inUse);
    case SPEC_FLAGS: return Element::allocate_int(flags);
    case SPEC_RUNNING_STEPS: return Element::allocate_array(GN_STRING, &runningSteps, 0);
    default: return Context::fetch(id);
    }
}

// For the tags listed here the element is released whether or not its value could be stored; the
// default branch returns earlier and leaves the element to the base class.
int GnRunclass::insert(GN_Specification id, Element* e) {
    int rc = 0;
    switch (id) {
    case SPEC_NAME: rc = fieldValue(e, className); break;
    case SPEC_INITIATORS: rc = fieldValue(e, initiators); break;
    case SPEC_MAXIMUM: rc = fieldValue(e, maximum); break;
    case SPEC_IN_USE: rc = fieldValue(e, inUse); break;
    case SPEC_FLAGS: rc = fieldValue(e, flags); break;
    case SPEC_RUNNING_STEPS: rc = fieldValue(e, runningSteps); break;
    default: return Context::insert(id, e);
    }
    if (e) e->deallocate();
    return rc;
}

int GnRunclass::encode(GnStream& s) {
    // Relies on the tags being consecutive: a new field travels only if its tag lies between these
    // two.
    for (GN_Specification id = SPEC_NAME; id <= SPEC_RUNNING_STEPS; ++id)
        if (!route_variable(s, id)) return 0;
    return 1;
}

// Lists the fields by hand, so a new field must be added here too, or GnRunpolicy::mergeRunclasses
// will not carry it over.
void GnRunclass::copyValues(const GnRunclass& o) {
    if (this == &o) return;
    className = o.className;
    initiators = o.initiators;
    maximum = o.maximum;
    inUse = o.inUse;
    flags = o.flags;
    runningSteps = o.runningSteps;
}
