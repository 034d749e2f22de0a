/*
 * Holds a requirement of a named resource, with one current and one saved state per level.
 * setLevels keeps both state vectors and the level index in step, and the constructor and insert
 * go through it. Name, amount, level count and the floating mark travel on the stream; the states
 * do not.
 */
#include "job/GnResourceReq.h"

#include <cstdint>

#include "job/Consumables.h"
#include "model/FieldValue.h"
#include "util/ByteFormat.h"

namespace {
Context* makeResourceReq() { return new GnResourceReq; }
struct RegisterResourceReq {
    RegisterResourceReq() { context_factory().add_context_allocator(GN_RESOURCE_REQ, makeResourceReq); }
} registerResourceReq;

}  // namespace

GnResourceReq::GnResourceReq(const string& name, uint64_t amount, int levels) : GnResourceBase(name, true), _amount(amount) {
    setLevels(levels);
}

// Counts outside 1..MAX_LEVELS are clamped here, whereas insert refuses them. An index past the
// new end returns to 0, so that the state vectors can be indexed with it.
void GnResourceReq::setLevels(int n) {
    if (n < 1) n = 1;
    if (n > MAX_LEVELS) n = MAX_LEVELS;
    _levels = n;
    _req_state_v.resize(n);
    _saved_state_v.resize(n);
    if (_mpl_id >= n) _mpl_id = 0;
}

void GnResourceReq::resetStates() {
    for (int i = 0; i < _levels; ++i) _req_state_v[i] = REQ_NONE;
    // Only the current level's saved state is reset; those of the other levels keep their values.
    _saved_state_v[_mpl_id] = _req_state_v[_mpl_id];
}

// Appends to out without clearing it, so several requirements can be written one after another:
// amount 2 of "lic" adds " lic(2)".
string& GnResourceReq::format(string& out) const {
    out += " ";
    out += _name;
    out += "(";
    if (isMemoryResource(_name)) {
        string bytes;
        // The byte formatter is given a signed amount, so larger values are capped at INT64_MAX
        // rather than turning negative.
        out += AbbreviatedByteFormat3(bytes, _amount > INT64_MAX ? INT64_MAX : static_cast<int64_t>(_amount));
    } else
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
