#include "job/GnResourceReq.h"

#include <cstdio>

#include "job/FieldValue.h"
#include "util/cstr.h"

namespace {
Context* makeResourceReq() { return new GnResourceReq; }
struct RegisterResourceReq {
    RegisterResourceReq() { context_factory().add_context_allocator(GN_RESOURCE_REQ, makeResourceReq); }
} registerResourceReq;

// A byte count in the largest unit that keeps it at least 1: "512 b", "1.5 kb", "2 gb".
string abbreviatedBytes(uint64_t bytes) {
    static const char* const units[] = {"b", "kb", "mb", "gb", "tb", "pb", "eb"};
    int u = 0;
    double v = static_cast<double>(bytes);
    while (v >= 1024.0 && u < 6) {
        v /= 1024.0;
        ++u;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    // Trailing zeros of the fraction, and a bare point, say nothing.
    string text(buf);
    while (text.endsWith("0")) text = text.substr(0, text.length() - 1);
    if (text.endsWith(".")) text = text.substr(0, text.length() - 1);
    return text + " " + units[u];
}
}  // namespace

GnResourceReq::GnResourceReq(const string& name, uint64_t amount, int levels) : _name(name), _amount(amount) {
    setLevels(levels);
}

void GnResourceReq::setLevels(int n) {
    if (n < 1) n = 1;
    if (n > MAX_LEVELS) n = MAX_LEVELS;
    _levels = n;
    _req_state_v.resize(n);
    _saved_state_v.resize(n);
    if (_mpl_id >= n) _mpl_id = 0;
}

int GnResourceReq::matches(Element* key) {
    if (!key || key->type() != GN_STRING) return 0;
    string n;
    return stricmp(key->to_string(n).c_str(), _name.c_str()) == 0;
}

void GnResourceReq::set_mpl_id(int i) {
    if (i >= 0 && i < _levels) _mpl_id = i;
}

void GnResourceReq::resetStates() {
    for (int i = 0; i < _levels; ++i) _req_state_v[i] = REQ_NONE;
    _saved_state_v[_mpl_id] = _req_state_v[_mpl_id];
}

string& GnResourceReq::format(string& out) const {
    out += " ";
    out += _name;
    out += "(";
    if (stricmp(_name.c_str(), "ConsumableMemory") == 0 || stricmp(_name.c_str(), "ConsumableVirtualMemory") == 0 ||
        stricmp(_name.c_str(), "ConsumableLargePageMemory") == 0)
        out += abbreviatedBytes(_amount);
    else
        out += static_cast<unsigned long long>(_amount);
    out += ")";
    return out;
}

Element* GnResourceReq::fetch(GN_Specification id) {
    switch (id) {
    case SPEC_NAME: return Element::allocate_string(_name);
    case SPEC_AMOUNT: return fieldElement(_amount);
    case SPEC_LEVELS: return Element::allocate_int(_levels);
    case SPEC_FLOATING: return Element::allocate_int(_floating ? 1 : 0);
    default: return Context::fetch(id);
    }
}

int GnResourceReq::insert(GN_Specification id, Element* e) {
    int rc = 0;
    switch (id) {
    case SPEC_NAME: rc = fieldValue(e, _name); break;
    case SPEC_AMOUNT: rc = fieldValue(e, _amount); break;
    case SPEC_LEVELS: {
        int n = 0;
        rc = fieldValue(e, n) && n >= 1 && n <= MAX_LEVELS;
        if (rc) setLevels(n);
        break;
    }
    case SPEC_FLOATING: rc = fieldValue(e, _floating); break;
    default: return Context::insert(id, e);
    }
    if (e) e->deallocate();
    return rc;
}

int GnResourceReq::encode(GnStream& s) {
    for (GN_Specification id = SPEC_NAME; id <= SPEC_FLOATING; ++id)
        if (!route_variable(s, id)) return 0;
    return 1;
}
