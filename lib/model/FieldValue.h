#ifndef GANTREL_MODEL_FIELDVALUE_H
#define GANTREL_MODEL_FIELDVALUE_H

// Reading the value of a decoded entry into a field: each returns true and stores the value
// when the element holds one of that kind, else leaves the field as it was. 64-bit unsigned
// values travel bit for bit in 64-bit integer elements.

#include <cstdint>

#include "model/Element.h"
#include "util/Vector.h"
#include "util/string.h"

inline bool fieldValue(Element* e, int& v) {
    int x;
    if (!e || !e->to_int(x)) return false;
    v = x;
    return true;
}

inline bool fieldValue(Element* e, int64_t& v) {
    long long x;
    if (!e || !e->to_int64(x)) return false;
    v = x;
    return true;
}

inline bool fieldValue(Element* e, uint64_t& v) {
    long long x;
    if (!e || !e->to_int64(x)) return false;
    v = static_cast<uint64_t>(x);
    return true;
}

inline bool fieldValue(Element* e, double& v) {
    double x;
    if (!e || !e->to_float(x)) return false;
    v = x;
    return true;
}

inline bool fieldValue(Element* e, bool& v) {
    int x;
    if (!e || !e->to_int(x)) return false;
    v = x != 0;
    return true;
}

inline bool fieldValue(Element* e, string& v) {
    if (!e || e->type() != GN_STRING) return false;
    e->to_string(v);
    return true;
}

// An array of ints or of texts; an array of another element type is refused.
inline bool fieldValue(Element* e, Vector<int>& v) {
    if (!e || e->type() != GN_ARRAY || e->sub_type() != GN_INTEGER) return false;
    return e->to_vector(v) != 0;
}

inline bool fieldValue(Element* e, Vector<string>& v) {
    if (!e || e->type() != GN_ARRAY || e->sub_type() != GN_STRING) return false;
    return e->to_vector(v) != 0;
}

// A value in a narrower unsigned field: refused when it does not fit.
template <class U>
inline bool fieldValueNarrow(Element* e, U& v) {
    int64_t x;
    if (!fieldValue(e, x) || x < 0 || static_cast<uint64_t>(x) > static_cast<uint64_t>(static_cast<U>(~U(0))))
        return false;
    v = static_cast<U>(x);
    return true;
}

inline Element* fieldElement(uint64_t v) { return Element::allocate_int64(static_cast<int64_t>(v)); }

#endif
