#ifndef GANTREL_MODEL_ELEMENT_H
#define GANTREL_MODEL_ELEMENT_H

// Element: everything that travels on a stream or sits in the object model. An element
// travels as its type code then its value; a context (sub-type after the type code) as its
// tagged entries: field id, element, ..., end marker.
//
// The value elements here (integer, 64-bit integer, float, string, boolean) are the
// temporary values that fetch and the expression evaluator hand around; they are released
// with deallocate().

#include <cstdint>

#include "model/FieldIds.h"
#include "model/TypeCodes.h"
#include "util/Vector.h"
#include "util/string.h"

class GnStream;
class GenericVector;
class Context;
template <class T> class Vector;
class ELEM;

// Operators of the expression value model.
enum Operator {
    OP_PLUS, OP_MINUS, OP_MULTIPLY, OP_DIVIDE,
    OP_LT, OP_LE, OP_GT, OP_GE, OP_EQ, OP_NE,
    OP_AND, OP_OR,
};

class Element {
public:
    virtual ~Element() {}
    virtual GN_Type type() const = 0;
    virtual GN_Type sub_type() const { return type(); }
    virtual const char* type_name() const { return type_to_string(sub_type()); }
    virtual string& to_string(string& out) {
        out.clear();
        return out;
    }
    virtual int to_int(int&) { return 0; }
    virtual int to_int64(long long&) { return 0; }
    virtual int to_float(double&) { return 0; }
    virtual int to_vector(GenericVector&) { return 0; }
    virtual int to_ELEM(ELEM*&) { return 0; }
    virtual void deallocate() { delete this; }
    // The element's whole stream form (type code, then value), in the stream's direction.
    virtual int route(GnStream& s) = 0;
    virtual Element* arithmetic(Element*, Operator) { return nullptr; }
    virtual Element* logical(Element*, Operator) { return nullptr; }
    virtual Element* unary_plus() { return nullptr; }
    virtual Element* unary_minus() { return nullptr; }
    virtual Element* unary_not() { return nullptr; }
    virtual Element* eval(Vector<Context*>&) { return nullptr; }
    // The base answers the element itself; value elements answer a new copy, so that a
    // fetched value can always be deallocated by its taker.
    virtual Element* copy() { return this; }

    static Element* allocate_int(int v);
    static Element* allocate_int64(int64_t v);
    static Element* allocate_float(double v);
    static Element* allocate_string(const string& v);
    static Element* allocate_bool(bool v);
    // An array element over a vector of values of elemType (29 integers, 55 strings, 88 64-bit
    // integers, 27 floats). With own = 1 the element owns the vector and deletes it.
    static Element* allocate_array(GN_Type elemType, GenericVector* v, int own = 0);

    // Reads one element. Given null, creates the element the stream describes (contexts
    // through the context factory), charges it (charge_decoded) and returns it in e; given an
    // element, decodes into it. Non-zero on success; on failure e is left as it was given
    // (anything made is freed).
    // An element nested more than kMaxDecodeDepth decodes deep fails the route.
    static int route_decode(GnStream& s, Element*& e);

    // The deepest nesting a decode follows. The deepest record the daemons send (a job, its
    // steps, their nodes, tasks and task instances, with the lists between them) nests about a
    // dozen contexts; 64 leaves room for that and keeps the recursion, a few frames a level,
    // far below any thread's stack however a peer nests its bytes.
    static constexpr int kMaxDecodeDepth = 64;

    // Set to log each encoded variable ("SDO encode var: %s(%d)\n").
    static bool trace_sdo;
};

// What an object that a decoder made costs: the block the allocator gave out for it (objects of
// the model are made with new, whose blocks come from malloc) with the allocator's bookkeeping,
// and an array element's own vector.
int64_t decoded_cost(const Element& made);
// Charges an object that a decoder made against the record it reads (NetStream::charge). 0 when
// the record's decode budget cannot take it; the decoder then disposes of the object and fails.
// Every decoder that makes an object charges it here before it decodes into it or keeps it.
int charge_decoded(GnStream& s, const Element& made);

// Reads the header an element's route writes: the type code and, for contexts, the
// sub-type. A header already read by route_decode is taken from the stream instead.
int route_element_header(GnStream& s, GN_Type& type, GN_Type& sub);
int route_element_header_out(GnStream& s, GN_Type type, GN_Type sub);

class ElementInt : public Element {
public:
    explicit ElementInt(int v = 0) : value(v) {}
    GN_Type type() const override { return GN_INTEGER; }
    Element* copy() override { return new ElementInt(value); }
    string& to_string(string& out) override;
    int to_int(int& v) override { v = value; return 1; }
    int to_int64(long long& v) override { v = value; return 1; }
    int to_float(double& v) override { v = value; return 1; }
    int route(GnStream& s) override;
    Element* arithmetic(Element* o, Operator op) override;
    Element* logical(Element* o, Operator op) override;
    Element* unary_plus() override { return new ElementInt(value); }
    Element* unary_minus() override { return new ElementInt(-value); }
    Element* unary_not() override;
    int value;
};

class ElementInt64 : public Element {
public:
    explicit ElementInt64(int64_t v = 0) : value(v) {}
    GN_Type type() const override { return GN_INT64; }
    Element* copy() override { return new ElementInt64(value); }
    string& to_string(string& out) override;
    int to_int(int& v) override;
    int to_int64(long long& v) override { v = value; return 1; }
    int to_float(double& v) override { v = static_cast<double>(value); return 1; }
    int route(GnStream& s) override;
    Element* arithmetic(Element* o, Operator op) override;
    Element* logical(Element* o, Operator op) override;
    Element* unary_minus() override { return new ElementInt64(-value); }
    int64_t value;
};

class ElementFloat : public Element {
public:
    explicit ElementFloat(double v = 0) : value(v) {}
    GN_Type type() const override { return GN_FLOAT; }
    Element* copy() override { return new ElementFloat(value); }
    string& to_string(string& out) override;
    int to_int(int& v) override;
    int to_int64(long long& v) override;
    int to_float(double& v) override { v = value; return 1; }
    int route(GnStream& s) override;
    Element* arithmetic(Element* o, Operator op) override;
    Element* logical(Element* o, Operator op) override;
    Element* unary_minus() override { return new ElementFloat(-value); }
    double value;
};

class ElementString : public Element {
public:
    explicit ElementString(const string& v = string()) : value(v) {}
    GN_Type type() const override { return GN_STRING; }
    Element* copy() override { return new ElementString(value); }
    string& to_string(string& out) override { out = value; return out; }
    int route(GnStream& s) override;
    Element* arithmetic(Element* o, Operator op) override;
    Element* logical(Element* o, Operator op) override;
    string value;
};

class ElementBool : public Element {
public:
    explicit ElementBool(bool v = false) : value(v) {}
    GN_Type type() const override { return GN_BOOLEAN; }
    Element* copy() override { return new ElementBool(value); }
    string& to_string(string& out) override { out = value ? "TRUE" : "FALSE"; return out; }
    int to_int(int& v) override { v = value ? 1 : 0; return 1; }
    int to_int64(long long& v) override { v = value ? 1 : 0; return 1; }
    int to_float(double& v) override { v = value ? 1 : 0; return 1; }
    int route(GnStream& s) override;
    Element* logical(Element* o, Operator op) override;
    Element* unary_not() override { return new ElementBool(!value); }
    bool value;
};

// Vectors of element pointers (Vector<Element*>, Vector<cmJob*>, ...): each slot travels in
// the pointed-to element's form. Decoding makes each element (a null slot) or decodes into the
// object the slot already points to; an element of the wrong class fails the route.
template <class T>
    requires std::is_base_of_v<Element, T>
struct VectorElementForm<T*> {
    static constexpr int min_bytes = 4;
    static int route(GnStream& s, T*& e);
};

int route_element_slot(GnStream& s, Element*& e);

template <class T>
    requires std::is_base_of_v<Element, T>
int VectorElementForm<T*>::route(GnStream& s, T*& e) {
    Element* p = e;
    if (!route_element_slot(s, p)) return 0;
    if (p == e) return 1;
    T* typed = dynamic_cast<T*>(p);
    if (!typed) {
        if (p) p->deallocate();
        return 0;
    }
    e = typed;
    return 1;
}

#endif
