#include "job/GnMachineGroup.h"

#include "model/FieldValue.h"

namespace {
const char* const kLabel = "GnMachineGroup instances";
const char* const kSync = "GnMachineGroupSync";

int group_compare(void* stored, void* key) {
    return static_cast<GnMachineGroup*>(stored)->name().compare(*static_cast<string*>(key));
}

Context* makeGroup() { return new GnMachineGroup; }
struct RegisterGroup {
    RegisterGroup() { context_factory().add_context_allocator(GN_MACHINE_GROUP, makeGroup); }
} registerGroup;
}  // namespace

BTreeManager<GnMachineGroup, string> GnMachineGroup::machinegroupNamePath(group_compare);
Semaphore GnMachineGroup::GnMachineGroupSync(1, 0);

GnMachineGroup::~GnMachineGroup() {
    while (GnMachineGroupInstance* i = _instances.delete_first()) i->rel_ref(kLabel);
}

GnMachineGroupInstance* GnMachineGroup::find_similar_machine_group_instance(GnMachineGroupInstance* i) {
    std::lock_guard<std::mutex> g(_instances_lock);
    UiLink<GnMachineGroupInstance>* c = nullptr;
    while (GnMachineGroupInstance* x = _instances.next(c))
        if (x != i && x->similar_machine_group_instance(i)) {
            x->get_ref("GnMachineGroup::find_similar_machine_group_instance");
            return x;
        }
    return nullptr;
}

string& GnMachineGroup::generate_machine_group_instance_name(string& out) {
    std::lock_guard<std::mutex> g(_instances_lock);
    out = _name + "." + _next_instance++;
    return out;
}

void GnMachineGroup::add_machine_group_instance(GnMachineGroupInstance* i) {
    if (!i) return;
    std::lock_guard<std::mutex> g(_instances_lock);
    UiLink<GnMachineGroupInstance>* c = nullptr;
    while (GnMachineGroupInstance* x = _instances.next(c))
        if (x == i) return;
    i->get_ref(kLabel);
    _instances.insert_last(i);
}

void GnMachineGroup::delete_machine_group_instance(const string& name) {
    GnMachineGroupInstance* gone = nullptr;
    {
        std::lock_guard<std::mutex> g(_instances_lock);
        UiLink<GnMachineGroupInstance>* c = nullptr;
        while (GnMachineGroupInstance* x = _instances.next(c))
            if (x->name() == name) {
                _instances.delete_next(c);
                gone = x;
                break;
            }
    }
    if (gone) gone->rel_ref(kLabel);
}

int GnMachineGroup::instanceCount() {
    std::lock_guard<std::mutex> g(_instances_lock);
    return _instances.count;
}

GnMachineGroup* GnMachineGroup::find_machine_group(const string& name) {
    READ_LOCK(GnMachineGroupSync, kSync);
    // A reader walks with a path list of its own.
    BTreeManager<GnMachineGroup, string>::PathList pl;
    GnMachineGroup* g = machinegroupNamePath.do_find(pl, const_cast<string*>(&name));
    RELEASE_LOCK(GnMachineGroupSync, kSync);
    return g;
}

int GnMachineGroup::add_machine_group(GnMachineGroup* g) {
    if (!g) return 0;
    WRITE_LOCK(GnMachineGroupSync, kSync);
    int rc = machinegroupNamePath.do_enqueue(g, &g->_name);
    RELEASE_LOCK(GnMachineGroupSync, kSync);
    return rc;
}

int GnMachineGroup::remove_machine_group(const string& name) {
    WRITE_LOCK(GnMachineGroupSync, kSync);
    int rc = machinegroupNamePath.do_dequeue(const_cast<string*>(&name));
    RELEASE_LOCK(GnMachineGroupSync, kSync);
    return rc;
}

const char* const GnMachineGroup::kDefaultName = "default";

GnMachineGroup* GnMachineGroup::default_machine_group() {
    static const char* const label = "static GnMachineGroup* GnMachineGroup::default_machine_group()";
    const string name(kDefaultName);
    WRITE_LOCK(GnMachineGroupSync, kSync);
    BTreeManager<GnMachineGroup, string>::PathList pl;
    GnMachineGroup* g = machinegroupNamePath.do_find(pl, const_cast<string*>(&name));
    if (!g) {
        g = new GnMachineGroup(name);
        g->get_ref(label);
        machinegroupNamePath.do_enqueue(g, &g->_name);
    }
    RELEASE_LOCK(GnMachineGroupSync, kSync);
    return g;
}

Element* GnMachineGroup::fetch(GN_Specification id) {
    if (id == SPEC_NAME) return Element::allocate_string(_name);
    return Context::fetch(id);
}

int GnMachineGroup::insert(GN_Specification id, Element* e) {
    if (id != SPEC_NAME) return Context::insert(id, e);
    int rc = fieldValue(e, _name);
    if (e) e->deallocate();
    return rc;
}

int GnMachineGroup::encode(GnStream& s) { return route_variable(s, SPEC_NAME); }
