#include "model/Context.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "util/OnDemand.h"
#include "util/cstr.h"

Context::Context() = default;

Context::~Context() {
    Extras* x = extras_.load(std::memory_order_acquire);
    if (!x) return;
    for (int i = 0; i < x->values.size(); ++i)
        if (x->values[i]) x->values[i]->deallocate();
    delete x;
}

Context::Extras& Context::makeExtras() {
    return madeOnDemand(extras_, [] { return new Extras; });
}

int Context::route(GnStream& s) {
    if (s.encoding()) {
        if (!route_element_header_out(s, type(), sub_type()) || !encode(s)) return 0;
        int end = GN_END_OF_CONTEXT;
        return s.route(end);
    }
    if (!s.decoding()) return 1;
    GN_Type t, st;
    if (!route_element_header(s, t, st) || t != type() || st != sub_type()) return 0;
    for (;;) {
        int id = 0;
        if (!s.route(id)) return 0;
        if (id == GN_END_OF_CONTEXT) return 1;
        if (!decode(id, s)) return 0;
    }
}

int Context::encode(GnStream&) { return 1; }

int Context::decode(GN_Specification id, GnStream& s) {
    Element* e = nullptr;
    if (!Element::route_decode(s, e)) return 0;
    // A decoded context is held across insert: a field that keeps it takes a reference of its
    // own, and one that no field takes dies with this release instead of leaking.
    Context* held = e->type() == GN_CONTEXT ? static_cast<Context*>(e) : nullptr;
    if (held) held->get_ref(nullptr);
    // A value element is gone once insert has given its value to the field.
    const int64_t carrier = held ? 0 : decoded_cost(*e);
    int rc = insert(id, e);
    if (held) held->rel_ref(nullptr);
    s.refund(carrier);
    return rc == INSERT_REFUSED ? 0 : 1;
}

Element* Context::fetch(GN_Specification) { return nullptr; }

Element* Context::fetch(const char* name) {
    if (!name) return nullptr;
    if (Extras* x = extras_.load(std::memory_order_acquire))
        for (int i = 0; i < x->names.size(); ++i)
            if (stricmp(x->names[i].c_str(), name) == 0 && x->values[i]) return x->values[i]->copy();
    GN_Specification id = specification_id(name);
    return id >= 0 ? fetch(id) : nullptr;
}

int Context::insert(GN_Specification id, Element* e) {
    int rc = Context::do_insert(id, e);
    if (e) e->deallocate();
    return rc;
}

// The base stores nothing: a field no class claims is dropped (decode still succeeds, so that
// newer peers can add fields).
int Context::do_insert(GN_Specification, Element*) { return 0; }

int Context::get_ref(const char*) { return ++ref_count_; }

// Only the release that reached 0 deletes: it saw the count no other release can see again.
int Context::rel_ref(const char*) {
    int n = --ref_count_;
    if (n < 0) std::abort();
    if (n == 0) delete this;
    return n;
}

int Context::route_variable(GnStream& s, GN_Specification id) {
    Element* e = fetch(id);
    if (!e) return 0;
    int idv = id;
    int rc = s.route(idv) && e->route(s);
    e->deallocate();
    return rc;
}

void Context::addAttribute(const string& name, Element* value) {
    Extras& x = extras();
    for (int i = 0; i < x.names.size(); ++i)
        if (x.names[i] == name) {
            if (x.values[i]) x.values[i]->deallocate();
            x.values[i] = value;
            return;
        }
    x.names.insert(name);
    x.values.insert(value);
}

Context* Context::allocate_context(GN_Type type) { return context_factory().allocate_context(type); }

namespace {
std::mutex g_factory_lock;
std::map<GN_Type, ContextFactory::allocator_t>& allocators() {
    static std::map<GN_Type, ContextFactory::allocator_t> m;
    return m;
}
}  // namespace

void ContextFactory::add_context_allocator(GN_Type type, allocator_t fn) {
    std::lock_guard<std::mutex> g(g_factory_lock);
    allocators()[type] = fn;
}

ContextFactory::allocator_t ContextFactory::allocator(GN_Type type) const {
    std::lock_guard<std::mutex> g(g_factory_lock);
    auto it = allocators().find(type);
    return it == allocators().end() ? nullptr : it->second;
}

Context* ContextFactory::allocate_context(GN_Type type) const {
    allocator_t fn = allocator(type);
    return fn ? fn() : nullptr;
}

ContextFactory& context_factory() {
    static ContextFactory f;
    return f;
}

void trace_reference(uint64_t writeMask, const char* kind, const char* name, int count, const char* label,
                     bool increment) {
    dprintfx(writeMask, "%s: %s: count %s to %d, label %s.\n", kind, name ? name : "", increment ? "incremented" : "decremented",
             count, label ? label : "NULL");
}
