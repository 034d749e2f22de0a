/*
 * Implements the array element, a typed wrapper around a vector it may or may not own. The element
 * type picks the vector's class when one is made, and later guides printing and the header check
 * that comes before the vector's own route.
 */
#include "model/ElementArray.h"

#include "stream/GnStream.h"
#include "util/Vector.h"

Element* Element::allocate_array(GN_Type elemType, GenericVector* v, int own) {
    // A vector made here has no other holder, so ownership is forced whatever the caller passed.
    if (!v) {
        v = ElementArray::make_vector(elemType);
        if (!v) return nullptr;
        own = 1;
    }
    return new ElementArray(elemType, v, own);
}

ElementArray::ElementArray(GN_Type elemType, GenericVector* v, int own) : elem_type_(elemType), vec_(v), own_(own) {}

ElementArray::~ElementArray() {
    // Views made by copy() share this vector, so the owner must outlive them.
    if (own_) delete vec_;
}

GenericVector* ElementArray::make_vector(GN_Type elemType) {
    switch (elemType) {
    case GN_INTEGER: return new Vector<int>(0, 5);
    case GN_STRING: return new Vector<string>(0, 5);
    case GN_INT64: return new Vector<int64_t>(0, 5);
    case GN_FLOAT: return new Vector<double>(0, 5);
    default: return nullptr;
    }
}

int ElementArray::to_vector(GenericVector& out) {
    if (!vec_) return 0;
    vec_->assign(&out);
    return 1;
}

string& ElementArray::to_string(string& out) {
    out.clear();
    if (!vec_) return out;
    out += "{";
    switch (elem_type_) {
    case GN_INTEGER: {
        // The cast relies on elem_type_ naming the vector's real class, as make_vector pairs them.
        // Values 1, 2, 3 print as {1 2 3}.
        auto& v = *static_cast<Vector<int>*>(vec_);
        for (int i = 0; i < v.size(); ++i) out += (i ? " " : "") + string(v[i]);
        break;
    }
    case GN_STRING: {
        auto& v = *static_cast<Vector<string>*>(vec_);
        for (int i = 0; i < v.size(); ++i) out += (i ? " " : "") + v[i];
        break;
    }
    default: break;
    }
    out += "}";
    return out;
}

int ElementArray::route(GnStream& s) {
    if (s.encoding()) return vec_ && route_element_header_out(s, GN_ARRAY, elem_type_) && vec_->route(s);
    if (!s.decoding()) return 1;
    GN_Type t, st;
    if (!route_element_header(s, t, st) || t != GN_ARRAY || st != elem_type_ || !vec_) return 0;
    return vec_->route(s);
}
