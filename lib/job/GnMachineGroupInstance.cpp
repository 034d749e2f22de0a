#include "job/GnMachineGroupInstance.h"

#include "model/FieldValue.h"

namespace {
const char* const kMembers = "memberMachinesLock";
Context* makeInstance() { return new GnMachineGroupInstance; }
struct RegisterInstance {
    RegisterInstance() { context_factory().add_context_allocator(GN_MACHINE_GROUP_INSTANCE, makeInstance); }
} registerInstance;

bool sameFeatures(const Vector<string>& a, const Vector<string>& b) {
    if (a.size() != b.size()) return false;
    for (int i = 0; i < a.size(); ++i)
        if (!b.find(a[i]) || !a.find(b[i])) return false;
    return true;
}
}  // namespace

GnMachineGroupInstance::GnMachineGroupInstance() : features(0, 5), _members_lock(1, 0) {}

GnMachineGroupInstance::GnMachineGroupInstance(const GnMachineGroupInstance& o)
    : Context(), cpus(o.cpus), realMemory(o.realMemory), arch(o.arch), opsys(o.opsys), features(o.features),
      _name(o._name), _members_lock(1, 0) {}

int GnMachineGroupInstance::similar_machine_group_instance(GnMachineGroupInstance* o) const {
    if (!o) return 0;
    return cpus == o->cpus && realMemory == o->realMemory && arch == o->arch && opsys == o->opsys &&
           sameFeatures(features, o->features);
}

void GnMachineGroupInstance::add_machine(GnMachine* m) {
    if (!m) return;
    WRITE_LOCK(_members_lock, kMembers);
    if (!_members.find(m)) _members.insert(m);
    RELEASE_LOCK(_members_lock, kMembers);
}

void GnMachineGroupInstance::delete_machine(GnMachine* m) {
    WRITE_LOCK(_members_lock, kMembers);
    int i = _members.locate(m, 0);
    if (i >= 0) _members.remove(i);
    RELEASE_LOCK(_members_lock, kMembers);
}

int GnMachineGroupInstance::size() {
    READ_LOCK(_members_lock, kMembers);
    int n = _members.size();
    RELEASE_LOCK(_members_lock, kMembers);
    return n;
}

bool GnMachineGroupInstance::hasMachine(GnMachine* m) {
    READ_LOCK(_members_lock, kMembers);
    bool found = _members.find(m);
    RELEASE_LOCK(_members_lock, kMembers);
    return found;
}

Element* GnMachineGroupInstance::fetch(GN_Specification id) {
    switch (id) {
    case SPEC_NAME: return Element::allocate_string(_name);
    case SPEC_CPUS: return Element::allocate_int(cpus);
    case SPEC_REAL_MEMORY: return Element::allocate_int64(realMemory);
    case SPEC_ARCH: return Element::allocate_string(arch);
    case SPEC_OPSYS: return Element::allocate_string(opsys);
    case SPEC_FEATURES: return Element::allocate_array(GN_STRING, &features, 0);
    default: return Context::fetch(id);
    }
}

int GnMachineGroupInstance::insert(GN_Specification id, Element* e) {
    int rc = 0;
    switch (id) {
    case SPEC_NAME: rc = fieldValue(e, _name); break;
    case SPEC_CPUS: rc = fieldValue(e, cpus); break;
    case SPEC_REAL_MEMORY: rc = fieldValue(e, realMemory); break;
    case SPEC_ARCH: rc = fieldValue(e, arch); break;
    case SPEC_OPSYS: rc = fieldValue(e, opsys); break;
    case SPEC_FEATURES: rc = fieldValue(e, features); break;
    default: return Context::insert(id, e);
    }
    if (e) e->deallocate();
    return rc;
}

int GnMachineGroupInstance::encode(GnStream& s) {
    for (GN_Specification id = SPEC_NAME; id <= SPEC_FEATURES; ++id)
        if (!route_variable(s, id)) return 0;
    return 1;
}
