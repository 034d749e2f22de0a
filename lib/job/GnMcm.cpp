#include "job/GnMcm.h"

#include <atomic>

#include "job/GnAggregateAdapter.h"
#include "model/FieldValue.h"
#include "stream/GnStream.h"

namespace {
std::atomic<GnMcm::alloc_t> g_alloc{nullptr};
}  // namespace

void GnMcm::registerAlloc(alloc_t fn) { g_alloc = fn; }

GnMcm* GnMcm::allocate() {
    alloc_t fn = g_alloc;
    return fn ? fn() : new GnMcm;
}

Element* GnMcm::fetch(GN_Specification id) {
    switch (id) {
    case SPEC_MCM_ID: return Element::allocate_int(_id);
    case SPEC_MCM_ADAPTERS: return Element::allocate_array(GN_STRING, &_adapter_names, 0);
    case SPEC_MCM_TASKS: return Element::allocate_int(tasksRunning.getReal());
    default: return Context::fetch(id);
    }
}

int GnMcm::insert(GN_Specification id, Element* e) {
    int rc = 0;
    int v = 0;
    switch (id) {
    case SPEC_MCM_ID: rc = fieldValue(e, _id); break;
    case SPEC_MCM_ADAPTERS:
        rc = fieldValue(e, _adapter_names);
        if (rc) _adapters.clear();
        break;
    case SPEC_MCM_TASKS:
        if ((rc = fieldValue(e, v))) tasksRunning.setReal(v);
        break;
    default: return Context::insert(id, e);
    }
    if (e) e->deallocate();
    return rc;
}

int GnMcm::encode(GnStream& s) {
    int cpusId = SPEC_MCM_CPUS;
    return route_variable(s, SPEC_MCM_ID) && s.route(cpusId) && _cpus.route(s) &&
           route_variable(s, SPEC_MCM_ADAPTERS) && route_variable(s, SPEC_MCM_TASKS);
}

int GnMcm::decode(GN_Specification id, GnStream& s) {
    if (id == SPEC_MCM_CPUS) return _cpus.route(s);
    return Context::decode(id, s);
}

void GnMcm::addAdapter(GnAggregateAdapter* a) {
    if (!a) return;
    _adapters.push_back(a);
    if (!_adapter_names.find(a->adapterName())) _adapter_names.insert(a->adapterName());
}

void GnMcm::linkAdapters(const std::list<GnAggregateAdapter*>& machineAdapters) {
    _adapters.clear();
    for (int i = 0; i < _adapter_names.size(); ++i)
        for (GnAggregateAdapter* a : machineAdapters)
            if (a && a->adapterName() == _adapter_names[i]) {
                _adapters.push_back(a);
                break;
            }
}

bool GnMcm::operator<(const GnMcm& o) const {
    if (_id != o._id) return _id < o._id;
    return string(_cpus) < string(o._cpus);
}

string& GnMcm::to_string(string& out, int) {
    out = string(*this);
    return out;
}

GnMcm::operator string() const {
    string out("MCM ");
    out += _id;
    out += ": CPUs(";
    out += string(_cpus);
    out += ") Tasks(";
    out += tasksRunning.getReal();
    out += ") Adapters(";
    for (int i = 0; i < _adapter_names.size(); ++i) {
        if (i) out += ",";
        out += _adapter_names[i];
    }
    out += ")";
    return out;
}
