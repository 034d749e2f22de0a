/*
 * Implements the plain value elements: making them, moving them over a stream and combining them
 * with operators. A header of one or two integers goes first on the stream, then the value. When
 * the reader has no object yet, route_decode reads the header, makes the matching object, parks
 * the header on the stream as pending and calls the object's own route, which takes the header
 * back before reading its value. The binary operators of the number and boolean classes lead to
 * numeric, which picks the working type; strings combine on their own. A null result means the
 * operator has no value for those operands.
 */
#include "model/Element.h"

#include <malloc.h>

#include <cmath>
#include <cstdio>

#include "log/dprintf.h"
#include "model/Context.h"
#include "model/ElementArray.h"
#include "stream/GnStream.h"

bool Element::trace_sdo = false;

Element* Element::allocate_int(int v) { return new ElementInt(v); }
Element* Element::allocate_int64(int64_t v) { return new ElementInt64(v); }
Element* Element::allocate_float(double v) { return new ElementFloat(v); }
Element* Element::allocate_string(const string& v) { return new ElementString(v); }
Element* Element::allocate_bool(bool v) { return new ElementBool(v); }

int route_element_header_out(GnStream& s, GN_Type type, GN_Type sub) {
    int t = type;
    if (!s.route(t)) return 0;
    // Only contexts and arrays carry a second code: an integer's header is the single number 29,
    // while an array of integers writes 14, then 29.
    if (type != GN_CONTEXT && type != GN_ARRAY) return 1;
    int st = sub;
    return s.route(st);
}

int route_element_header(GnStream& s, GN_Type& type, GN_Type& sub) {
    // A header that route_decode has already read is gone from the stream's data, so it must be
    // used up here first; otherwise the value's bytes would be read as a type code.
    if (s.takePendingHeader(type, sub)) return 1;
    int t = 0;
    if (!s.route(t)) return 0;
    type = t;
    // Types without a sub-type report the type code in both places, which matches the default
    // sub_type() that expectHeader compares with.
    sub = t;
    if (t != GN_CONTEXT && t != GN_ARRAY) return 1;
    int st = 0;
    if (!s.route(st)) return 0;
    sub = st;
    return 1;
}

namespace {
// Decodes the header of an element about to be read into `e` and checks it fits.
int expectHeader(GnStream& s, const Element& e) {
    GN_Type t, st;
    if (!route_element_header(s, t, st)) return 0;
    return t == e.type() && st == e.sub_type();
}
}  // namespace

namespace {
// One level of decode nesting on a stream, for the time of one route_decode.
class DecodeLevel {
public:
    // Counts the level on entry and gives it back in the destructor, so every return from
    // route_decode leaves the stream's depth as it found it. A copy would give the level back
    // twice, hence the deleted copy operations.
    explicit DecodeLevel(GnStream& s) : depth_(++s.decodeDepth()), s_(s) {}
    ~DecodeLevel() { --s_.decodeDepth(); }
    DecodeLevel(const DecodeLevel&) = delete;
    DecodeLevel& operator=(const DecodeLevel&) = delete;
    // With the limit at 64, the 64th nested decode still runs and the 65th is refused.
    bool tooDeep() const { return depth_ > Element::kMaxDecodeDepth; }

private:
    int depth_;
    GnStream& s_;
};
}  // namespace

namespace {
// The block the allocator gave out for an object made with new, found from its most derived
// part (the start of the block).
template <class T>
int64_t allocatedBlock(const T& made) {
    // malloc_usable_size needs an address that malloc gave out, so an object on the stack or
    // embedded in another object must not be passed here.
    return static_cast<int64_t>(malloc_usable_size(const_cast<void*>(dynamic_cast<const void*>(&made))));
}
}  // namespace

int64_t decoded_cost(const Element& made) {
    int64_t bytes = allocatedBlock(made) + NetStream::kAllocationOverhead;
    // Every element decoded is charged here: the array's type code stands for a cast that would
    // walk the class hierarchy of every element that is not one (only ElementArray gives it).
    if (made.type() == GN_ARRAY) {
        const auto& a = static_cast<const ElementArray&>(made);
        // An array that is only a view adds nothing for its vector, which belongs to someone else.
        if (a.owns() && a.vector()) bytes += allocatedBlock(*a.vector()) + NetStream::kAllocationOverhead;
    }
    return bytes;
}

int charge_decoded(GnStream& s, const Element& made) { return s.charge(decoded_cost(made)); }

int Element::route_decode(GnStream& s, Element*& e) {
    DecodeLevel level(s);
    if (level.tooDeep()) {
        dprintfx(D_ERROR, "%s: elements nested more than %d deep are refused\n", dprintf_command(), kMaxDecodeDepth);
        return 0;
    }
    // The given object's route reads and checks the header itself. Nothing is made, so nothing is
    // charged at this point.
    if (e) return e->route(s);
    GN_Type t, st;
    if (!route_element_header(s, t, st)) return 0;
    Element* made = nullptr;
    switch (t) {
    case GN_INTEGER: made = new ElementInt; break;
    case GN_INT64: made = new ElementInt64; break;
    case GN_FLOAT: made = new ElementFloat; break;
    case GN_STRING: made = new ElementString; break;
    case GN_BOOLEAN: made = new ElementBool; break;
    // An element type without a vector form gives null and ends in the error below, like an
    // unknown type code.
    case GN_ARRAY: made = allocate_array(st, nullptr, 1); break;
    case GN_CONTEXT: made = Context::allocate_context(st); break;
    default: break;
    }
    if (!made) {
        dprintfx(D_ERROR, "%s: cannot decode an element of type %d(%d)\n", dprintf_command(), t, st);
        return 0;
    }
    // The object's route starts by asking for a header, so the one consumed above is put back for
    // it.
    s.setPendingHeader(t, st);
    // The charge comes first, so an object the budget cannot take is dropped before any of its
    // value is read.
    if (!charge_decoded(s, *made) || !made->route(s)) {
        int pt, ps;
        // If the charge failed, route never ran and the header is still parked; left there, the
        // next element read would take it for its own. The result is ignored because route may
        // already have used the header.
        s.takePendingHeader(pt, ps);
        if (t == GN_CONTEXT) {
            // A context that was never handed out dies with its first reference's release.
            Context* c = static_cast<Context*>(made);
            c->get_ref(nullptr);
            c->rel_ref(nullptr);
        } else {
            made->deallocate();
        }
        return 0;
    }
    e = made;
    return 1;
}

int route_element_slot(GnStream& s, Element*& e) {
    // A null slot has no stream form and fails the encoding. A stream that is neither encoding nor
    // decoding leaves the slot alone and reports success.
    if (s.encoding()) return e ? e->route(s) : 0;
    if (s.decoding()) return Element::route_decode(s, e);
    return 1;
}

// Integers.

string& ElementInt::to_string(string& out) {
    out = string(value);
    return out;
}

int ElementInt::route(GnStream& s) {
    if (s.encoding()) {
        if (trace_sdo) dprintfx(D_ALWAYS, "SDO encode var: %s(%d)\n", "integer", value);
        return route_element_header_out(s, GN_INTEGER, GN_INTEGER) && s.route(value);
    }
    if (s.decoding()) return expectHeader(s, *this) && s.route(value);
    return 1;
}

string& ElementInt64::to_string(string& out) {
    out = string(static_cast<long long>(value));
    return out;
}

int ElementInt64::to_int(int& v) {
    // Refuses rather than wraps: 3000000000 returns 0 and leaves v as it was.
    if (value > INT32_MAX || value < INT32_MIN) return 0;
    v = static_cast<int>(value);
    return 1;
}

int ElementInt64::route(GnStream& s) {
    if (s.encoding()) return route_element_header_out(s, GN_INT64, GN_INT64) && s.route(value);
    if (s.decoding()) return expectHeader(s, *this) && s.route(value);
    return 1;
}

string& ElementFloat::to_string(string& out) {
    out = string(value);
    return out;
}

int ElementFloat::to_int(int& v) {
    // The finite check is needed for NaN, which would pass both range comparisons. Values in range
    // lose their fraction towards zero, so -2.9 becomes -2.
    if (!std::isfinite(value) || value > INT32_MAX || value < INT32_MIN) return 0;
    v = static_cast<int>(value);
    return 1;
}

int ElementFloat::to_int64(long long& v) {
    // The bound lies a little below 2^63 (about 9.223e18), which keeps the cast within the range
    // of long long.
    if (!std::isfinite(value) || std::fabs(value) > 9.2e18) return 0;
    v = static_cast<long long>(value);
    return 1;
}

int ElementFloat::route(GnStream& s) {
    if (s.encoding()) return route_element_header_out(s, GN_FLOAT, GN_FLOAT) && s.route(value);
    if (s.decoding()) return expectHeader(s, *this) && s.route(value);
    return 1;
}

int ElementString::route(GnStream& s) {
    if (s.encoding()) {
        if (trace_sdo) dprintfx(D_ALWAYS, "SDO encode var: %s(%d)\n", value.c_str(), value.length());
        return route_element_header_out(s, GN_STRING, GN_STRING) && s.route(value);
    }
    if (s.decoding()) return expectHeader(s, *this) && s.route(value);
    return 1;
}

int ElementBool::route(GnStream& s) {
    // A boolean travels as an integer, 1 or 0; on reading, any non-zero number counts as true.
    int v = value ? 1 : 0;
    if (s.encoding()) return route_element_header_out(s, GN_BOOLEAN, GN_BOOLEAN) && s.route(v);
    if (s.decoding()) {
        if (!expectHeader(s, *this) || !s.route(v)) return 0;
        value = v != 0;
    }
    return 1;
}

// The value model: numbers combine in the widest kind of the two (integer, 64-bit, float);
// comparisons give booleans; texts compare with texts.

namespace {

enum Kind { K_NONE, K_INT, K_INT64, K_FLOAT };

// Booleans count as integers, so 2 + TRUE gives 3. Null, strings, arrays and contexts have no
// numeric kind, which makes numeric answer null.
Kind kindOf(Element* e) {
    if (!e) return K_NONE;
    switch (e->type()) {
    case GN_INTEGER:
    case GN_BOOLEAN: return K_INT;
    case GN_INT64: return K_INT64;
    case GN_FLOAT: return K_FLOAT;
    default: return K_NONE;
    }
}

template <class T>
Element* makeNumber(T v);
// The size of the result picks the class, not the operands: 2000000000 + 2000000000 becomes an
// ElementInt64, while 64-bit 5 - 3 comes back as an ElementInt.
template <> Element* makeNumber<long long>(long long v) {
    if (v >= INT32_MIN && v <= INT32_MAX) return new ElementInt(static_cast<int>(v));
    return new ElementInt64(v);
}
template <> Element* makeNumber<double>(double v) { return new ElementFloat(v); }

template <class T>
Element* applyArith(T a, T b, Operator op) {
    switch (op) {
    case OP_PLUS: return makeNumber<T>(a + b);
    case OP_MINUS: return makeNumber<T>(a - b);
    case OP_MULTIPLY: return makeNumber<T>(a * b);
    case OP_DIVIDE:
        if (b == 0) return nullptr;  // no value: the expression cannot be evaluated
        // T decides the division: 7 / 2 is 3 in long long, but 7 / 2.0 is 3.5 in double.
        return makeNumber<T>(a / b);
    default: return nullptr;
    }
}

template <class T>
Element* applyCompare(T a, T b, Operator op) {
    switch (op) {
    case OP_LT: return new ElementBool(a < b);
    case OP_LE: return new ElementBool(a <= b);
    case OP_GT: return new ElementBool(a > b);
    case OP_GE: return new ElementBool(a >= b);
    case OP_EQ: return new ElementBool(a == b);
    case OP_NE: return new ElementBool(a != b);
    // Both operands are already evaluated by now, so AND and OR only test them for non-zero.
    case OP_AND: return new ElementBool(a != 0 && b != 0);
    case OP_OR: return new ElementBool(a != 0 || b != 0);
    default: return nullptr;
    }
}

Element* numeric(Element* a, Element* b, Operator op, bool logical) {
    Kind ka = kindOf(a), kb = kindOf(b);
    if (ka == K_NONE || kb == K_NONE) return nullptr;
    if (ka == K_FLOAT || kb == K_FLOAT) {
        // One float operand moves both sides to double, where integers beyond 2^53 can be rounded:
        // 9007199254740993 compares equal to 9007199254740992.0.
        double x = 0, y = 0;
        a->to_float(x);
        b->to_float(y);
        if (logical) return applyCompare(x, y, op);
        return applyArith(x, y, op);
    }
    long long x = 0, y = 0;
    a->to_int64(x);
    b->to_int64(y);
    if (!logical) {
        // Keep 32-bit arithmetic exact: compute in 64 bits, then narrow when it fits.
        if (op == OP_DIVIDE && y == 0) return nullptr;
    }
    if (logical) return applyCompare(x, y, op);
    return applyArith(x, y, op);
}

}  // namespace

Element* ElementInt::arithmetic(Element* o, Operator op) { return numeric(this, o, op, false); }
Element* ElementInt::logical(Element* o, Operator op) { return numeric(this, o, op, true); }
Element* ElementInt::unary_not() { return new ElementBool(value == 0); }
Element* ElementInt64::arithmetic(Element* o, Operator op) { return numeric(this, o, op, false); }
Element* ElementInt64::logical(Element* o, Operator op) { return numeric(this, o, op, true); }
Element* ElementFloat::arithmetic(Element* o, Operator op) { return numeric(this, o, op, false); }
Element* ElementFloat::logical(Element* o, Operator op) { return numeric(this, o, op, true); }
Element* ElementBool::logical(Element* o, Operator op) { return numeric(this, o, op, true); }

// Joins two strings, so "ab" + "c" gives "abc". A number on the right is not converted; the result
// is then null.
Element* ElementString::arithmetic(Element* o, Operator op) {
    if (op != OP_PLUS || !o || o->type() != GN_STRING) return nullptr;
    return new ElementString(value + static_cast<ElementString*>(o)->value);
}

Element* ElementString::logical(Element* o, Operator op) {
    if (!o || o->type() != GN_STRING) return nullptr;
    // One three-way comparison serves all six operators through the sign of c. AND and OR have no
    // meaning for strings and give null.
    int c = value.compare(static_cast<ElementString*>(o)->value);
    switch (op) {
    case OP_EQ: return new ElementBool(c == 0);
    case OP_NE: return new ElementBool(c != 0);
    case OP_LT: return new ElementBool(c < 0);
    case OP_LE: return new ElementBool(c <= 0);
    case OP_GT: return new ElementBool(c > 0);
    case OP_GE: return new ElementBool(c >= 0);
    default: return nullptr;
    }
}
