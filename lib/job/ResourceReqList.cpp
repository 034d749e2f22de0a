/*
 * Edits and searches a list of resource requirements by walking it with a cursor that starts null,
 * and registers a maker so that the context factory can build an empty list from its type code.
 */
#include "job/ResourceReqList.h"

#include "util/cstr.h"

namespace {
Context* makeResourceReqList() { return new ResourceReqList; }
struct RegisterResourceReqList {
    RegisterResourceReqList() { context_factory().add_context_allocator(GN_RESOURCE_REQ_LIST, makeResourceReqList); }
} registerResourceReqList;
}  // namespace

void ResourceReqList::append(GnResourceReq* r) {
    if (!r) return;
    cursor_t c = nullptr;
    insert_last(r, c);
}

void ResourceReqList::replaceWith(const ResourceReqList& from) {
    clearList();
    UiLink<GnResourceReq>* c = nullptr;
    for (GnResourceReq* r = from.getFirst(c); r; r = from.getNext(c)) append(new GnResourceReq(r->name(), r->amount(), 1));
}

GnResourceReq* ResourceReqList::getResourceReq(const string& name, int mpl) {
    cursor_t c = nullptr;
    while (GnResourceReq* r = _list.next(c))
        if (stricmp(r->name().c_str(), name.c_str()) == 0) {
            // The lookup changes what it finds: the level stays selected on the requirement after
            // the call, so a search is not a read-only act.
            r->set_mpl_id(mpl);
            return r;
        }
    return nullptr;
}

GnResourceReq* ResourceReqList::add(const string& name, uint64_t amount) {
    // Level 0 is selected before the amount is set, and stays selected on an existing requirement.
    GnResourceReq* r = getResourceReq(name, 0);
    if (r) {
        r->amount(amount);
        return r;
    }
    r = new GnResourceReq(name, amount, 1);
    append(r);
    return r;
}

GnResourceReq* ResourceReqList::getFirst(cursor_t& c) const {
    c = nullptr;
    return _list.next(c);
}

GnResourceReq* ResourceReqList::getNext(cursor_t& c) const { return _list.next(c); }

bool ResourceReqList::traverse(ResourceReqFunctor& f) {
    cursor_t c = nullptr;
    while (GnResourceReq* r = _list.next(c))
        if (!f(r)) return false;
    return true;
}
