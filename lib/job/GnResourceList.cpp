/*
 * Looks up and walks the resources in list order, and passes fit-check set-up and usage clean-up
 * on to each of them.
 */
#include "job/GnResourceList.h"

namespace {
Context* makeResourceList() { return new GnResourceList; }
struct RegisterResourceList {
    RegisterResourceList() { context_factory().add_context_allocator(GN_RESOURCE_LIST, makeResourceList); }
} registerResourceList;
}  // namespace

void GnResourceList::addResource(GnResource* r) {
    if (!r) return;
    cursor_t c = nullptr;
    insert_last(r, c);
}

// Returns the first match and changes its current level as a side effect. set_mpl_id ignores an
// index outside the resource's levels, so the earlier level then stays selected.
GnResource* GnResourceList::getResource(const string& name, int mpl) {
    cursor_t c = nullptr;
    while (GnResource* r = _list.next(c))
        if (r->name() == name) {
            r->set_mpl_id(mpl);
            return r;
        }
    return nullptr;
}

// Resets the caller's cursor, so a walk can start with any value in it; getNextResource continues
// from there.
GnResource* GnResourceList::getFirstResource(cursor_t& c) const {
    c = nullptr;
    return _list.next(c);
}

GnResource* GnResourceList::getNextResource(cursor_t& c) const { return _list.next(c); }

void GnResourceList::initResolveResources() {
    cursor_t c = nullptr;
    while (GnResource* r = _list.next(c)) r->initResolve(false);
}

void GnResourceList::initFuture() {
    cursor_t c = nullptr;
    while (GnResource* r = _list.next(c)) r->initResolve(true);
}

void GnResourceList::scrubResourceList() {
    cursor_t c = nullptr;
    while (GnResource* r = _list.next(c)) r->dropEmptyUsages();
}
