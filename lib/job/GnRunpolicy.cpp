/*
 * Keeps a machine's run policy and its list of run classes, and moves both through a stream. The
 * plain fields go one by one through fetch and insert, while the run classes follow as a counted
 * list that encode writes and decode rebuilds. Every entry of the list holds one reference, taken
 * in addRunclass and dropped in clearRunclasses, which the destructor and decode both use.
 */
#include "job/GnRunpolicy.h"

#include "job/RecordList.h"
#include "model/FieldValue.h"
#include "stream/GnStream.h"

namespace {
const char* const kLabel = "GnRunpolicy run classes";
Context* makeRunpolicy() { return new GnRunpolicy; }
struct RegisterRunpolicy {
    RegisterRunpolicy() { context_factory().add_context_allocator(GN_RUNPOLICY, makeRunpolicy); }
} registerRunpolicy;
}  // namespace

GnRunpolicy::~GnRunpolicy() { clearRunclasses(); }

void GnRunpolicy::clearRunclasses() {
    // The reference goes back under the same label that addRunclass took it with, and before the
    // list forgets the pointer.
    for (int i = 0; i < _runclasses.size(); ++i) _runclasses[i]->rel_ref(kLabel);
    _runclasses.resize(0);
}

// A null class is ignored. Names are not compared here, so of two classes with one name
// get_runclass finds the one added first.
void GnRunpolicy::addRunclass(GnRunclass* c) {
    if (!c) return;
    c->get_ref(kLabel);
    _runclasses.insert(c);
}

GnRunclass* GnRunpolicy::get_runclass(const string& name) const {
    for (int i = 0; i < _runclasses.size(); ++i)
        if (_runclasses[i]->className == name) return _runclasses[i];
    return nullptr;
}

// Classes that only this policy has stay as they are, and a class held by both keeps its object
// and place. With A and B here and B and C in the other, the result is A, B with the other's
// values, and C.
void GnRunpolicy::mergeRunclasses(const GnRunpolicy& o) {
    if (this == &o) return;
    for (int i = 0; i < o._runclasses.size(); ++i) {
        const GnRunclass* from = o._runclasses[i];
        GnRunclass* to = get_runclass(from->className);
        if (!to) {
            // A fresh object keeps the two policies from sharing a class. It has no name of its
            // own until copyValues below fills it in.
            to = new GnRunclass;
            addRunclass(to);
        }
        to->copyValues(*from);
    }
}

Element* GnRunpolicy::fetch(GN_Specification id) {
    switch (id) {
    case SPEC_NAME: return Element::allocate_string(policyName);
    case SPEC_MACHINE_MODE: return Element::allocate_string(machineMode);
    case SPEC_START: return Element::allocate_string(startExpr);
    case SPEC_SUSPEND: return Element::allocate_string(suspendExpr);
    case SPEC_CONTINUE: return Element::allocate_string(continueExpr);
    case SPEC_VACATE: return Element::allocate_string(vacateExpr);
    case SPEC_KILL: return Element::allocate_string(killExpr);
    case SPEC_MAX_STARTERS: return Element::allocate_int(maxStarters);
    case SPEC_DSTG_MAX_STARTERS: return Element::allocate_int(dstgMaxStarters);
    case SPEC_STARTERS_IN_USE: return Element::allocate_int(startersInUse);
    case SPEC_PRESTARTED: return Element::allocate_int(prestartedStarters);
    default: return Context::fetch(id);
    }
}

int GnRunpolicy::insert(GN_Specification id, Element* e) {
    int rc = 0;
    switch (id) {
    case SPEC_NAME: rc = fieldValue(e, policyName); break;
    case SPEC_MACHINE_MODE: rc = fieldValue(e, machineMode); break;
    case SPEC_START: rc = fieldValue(e, startExpr); break;
    case SPEC_SUSPEND: rc = fieldValue(e, suspendExpr); break;
    case SPEC_CONTINUE: rc = fieldValue(e, continueExpr); break;
    case SPEC_VACATE: rc = fieldValue(e, vacateExpr); break;
    case SPEC_KILL: rc = fieldValue(e, killExpr); break;
    case SPEC_MAX_STARTERS: rc = fieldValue(e, maxStarters); break;
    case SPEC_DSTG_MAX_STARTERS: rc = fieldValue(e, dstgMaxStarters); break;
    case SPEC_STARTERS_IN_USE: rc = fieldValue(e, startersInUse); break;
    case SPEC_PRESTARTED: rc = fieldValue(e, prestartedStarters); break;
    default: return Context::insert(id, e);
    }
    if (e) e->deallocate();
    return rc;
}

int GnRunpolicy::encode(GnStream& s) {
    // The loop ends before SPEC_RUNCLASSES, because the classes are a list of records and not a
    // single element.
    for (GN_Specification id = SPEC_NAME; id <= SPEC_PRESTARTED; ++id)
        if (!route_variable(s, id)) return 0;
    // The tag goes out first, then the count, then the records; decode is entered with the tag
    // already known and reads the rest in that order.
    int id = SPEC_RUNCLASSES;
    int n = _runclasses.size();
    if (!s.route(id) || !route_record_count(s, n)) return 0;
    for (int i = 0; i < n; ++i)
        if (!_runclasses[i]->route(s)) return 0;
    return 1;
}

int GnRunpolicy::decode(GN_Specification id, GnStream& s) {
    if (id != SPEC_RUNCLASSES) return Context::decode(id, s);
    int n = 0;
    if (!route_record_count(s, n)) return 0;
    // The old classes are dropped only once the count has been read, so a failure there leaves the
    // list alone. A failure in a later record returns 0 with the classes read up to then in the
    // list.
    clearRunclasses();
    for (int i = 0; i < n; ++i) {
        GnRunclass* c = decode_factory_record<GnRunclass>(s, GN_RUNCLASS);
        if (!c) return 0;
        addRunclass(c);
    }
    return 1;
}
