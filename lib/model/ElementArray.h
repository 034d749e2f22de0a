#ifndef GANTREL_MODEL_ELEMENTARRAY_H
#define GANTREL_MODEL_ELEMENTARRAY_H

// An array element: a vector of values of one element type (29 integers, 55 strings,
// 88 64-bit integers, 27 floats). Its stream form is type 14, the element type, then the
// vector's own form. With the ownership word set it deletes its vector.

#include "model/Element.h"

class ElementArray : public Element {
public:
    ElementArray(GN_Type elemType, GenericVector* v, int own);
    ~ElementArray() override;
    GN_Type type() const override { return GN_ARRAY; }
    GN_Type sub_type() const override { return elem_type_; }
    // A view of the same vector that does not own it.
    Element* copy() override { return new ElementArray(elem_type_, vec_, 0); }
    // Hands the values over to `out`, which must hold the same element type.
    int to_vector(GenericVector& out) override;
    string& to_string(string& out) override;
    int route(GnStream& s) override;

    GenericVector* vector() const { return vec_; }
    int owns() const { return own_; }

    // A new empty vector for an element type, or null for a type without an array form.
    static GenericVector* make_vector(GN_Type elemType);

private:
    GN_Type elem_type_;
    GenericVector* vec_;
    int own_;  // ownership word: 1 when the element deletes the vector
};

#endif
