#include "job/GnResourceList.h"

#include "job/RecordList.h"
#include "stream/GnStream.h"

namespace {
const char* const kLabel = "GnResourceList resources";
Context* makeResourceList() { return new GnResourceList; }
struct RegisterResourceList {
    RegisterResourceList() { context_factory().add_context_allocator(GN_RESOURCE_LIST, makeResourceList); }
} registerResourceList;
}  // namespace

GnResourceList::~GnResourceList() { clearResources(); }

void GnResourceList::clearResources() {
    while (GnResource* r = _resources.delete_first()) r->rel_ref(kLabel);
}

void GnResourceList::addResource(GnResource* r) {
    if (!r) return;
    r->get_ref(kLabel);
    _resources.insert_last(r);
}

GnResource* GnResourceList::getResource(const string& name, int mpl) {
    UiLink<GnResource>* c = nullptr;
    while (GnResource* r = _resources.next(c))
        if (r->name() == name) {
            r->set_mpl_id(mpl);
            return r;
        }
    return nullptr;
}

GnResource* GnResourceList::getFirstResource(UiLink<GnResource>*& c) const {
    c = nullptr;
    return _resources.next(c);
}

GnResource* GnResourceList::getNextResource(UiLink<GnResource>*& c) const { return _resources.next(c); }

void GnResourceList::initResolveResources() {
    UiLink<GnResource>* c = nullptr;
    while (GnResource* r = _resources.next(c)) r->initResolve(false);
}

void GnResourceList::initFuture() {
    UiLink<GnResource>* c = nullptr;
    while (GnResource* r = _resources.next(c)) r->initResolve(true);
}

void GnResourceList::scrubResourceList() {
    UiLink<GnResource>* c = nullptr;
    while (GnResource* r = _resources.next(c)) r->dropEmptyUsages();
}

int GnResourceList::encode(GnStream& s) {
    int id = SPEC_RESOURCES;
    int n = _resources.count;
    if (!s.route(id) || !route_record_count(s, n)) return 0;
    UiLink<GnResource>* c = nullptr;
    while (GnResource* r = _resources.next(c))
        if (!r->route(s)) return 0;
    return 1;
}

int GnResourceList::decode(GN_Specification id, GnStream& s) {
    if (id != SPEC_RESOURCES) return Context::decode(id, s);
    int n = 0;
    if (!route_record_count(s, n)) return 0;
    clearResources();
    for (int i = 0; i < n; ++i) {
        GnResource* r = decode_factory_record<GnResource>(s, GN_RESOURCE);
        if (!r) return 0;
        addResource(r);
    }
    return 1;
}
