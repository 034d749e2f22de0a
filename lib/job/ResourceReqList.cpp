#include "job/ResourceReqList.h"

#include "job/RecordList.h"
#include "stream/GnStream.h"
#include "util/cstr.h"

namespace {
const char* const kLabel = "ResourceReqList requirements";
Context* makeResourceReqList() { return new ResourceReqList; }
struct RegisterResourceReqList {
    RegisterResourceReqList() { context_factory().add_context_allocator(GN_RESOURCE_REQ_LIST, makeResourceReqList); }
} registerResourceReqList;
}  // namespace

ResourceReqList::~ResourceReqList() { clearReqs(); }

void ResourceReqList::clearReqs() {
    while (GnResourceReq* r = _reqs.delete_first()) r->rel_ref(kLabel);
}

void ResourceReqList::append(GnResourceReq* r) {
    if (!r) return;
    r->get_ref(kLabel);
    _reqs.insert_last(r);
}

GnResourceReq* ResourceReqList::getResourceReq(const string& name, int mpl) {
    UiLink<GnResourceReq>* c = nullptr;
    while (GnResourceReq* r = _reqs.next(c))
        if (stricmp(r->name().c_str(), name.c_str()) == 0) {
            r->set_mpl_id(mpl);
            return r;
        }
    return nullptr;
}

GnResourceReq* ResourceReqList::add(const string& name, uint64_t amount) {
    GnResourceReq* r = getResourceReq(name, 0);
    if (r) {
        r->amount(amount);
        return r;
    }
    r = new GnResourceReq(name, amount, 1);
    append(r);
    return r;
}

GnResourceReq* ResourceReqList::getFirst(UiLink<GnResourceReq>*& c) const {
    c = nullptr;
    return _reqs.next(c);
}

GnResourceReq* ResourceReqList::getNext(UiLink<GnResourceReq>*& c) const { return _reqs.next(c); }

bool ResourceReqList::traverse(ResourceReqFunctor& f) {
    UiLink<GnResourceReq>* c = nullptr;
    while (GnResourceReq* r = _reqs.next(c))
        if (!f(r)) return false;
    return true;
}

int ResourceReqList::encode(GnStream& s) {
    int id = SPEC_REQUIREMENTS;
    int n = _reqs.count;
    if (!s.route(id) || !route_record_count(s, n)) return 0;
    UiLink<GnResourceReq>* c = nullptr;
    while (GnResourceReq* r = _reqs.next(c))
        if (!r->route(s)) return 0;
    return 1;
}

int ResourceReqList::decode(GN_Specification id, GnStream& s) {
    if (id != SPEC_REQUIREMENTS) return Context::decode(id, s);
    int n = 0;
    if (!route_record_count(s, n)) return 0;
    clearReqs();
    for (int i = 0; i < n; ++i) {
        GnResourceReq* r = decode_factory_record<GnResourceReq>(s, GN_RESOURCE_REQ);
        if (!r) return 0;
        append(r);
    }
    return 1;
}
