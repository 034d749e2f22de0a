#ifndef GANTREL_UTIL_VECTOR_H
#define GANTREL_UTIL_VECTOR_H

// The growable array with a stream form, so that lists of numbers, texts, bit sets and nested
// vectors travel inside records.
//
// Stream form, every field a multiple of four bytes: the count as an XDR int, the vector's
// growth increment as an XDR int, then the count elements in index order, each in its element
// type's form. No marker, no tag: the count says how many element forms follow.
//
// Decoding checks the count before it reads an element: a negative count, or one the rest of the
// record cannot hold (every element form takes some bytes), fails the route with 0 and leaves
// the vector as it was. The block then grows as the elements arrive, so that a count announced
// in a few bytes allocates nothing. A decoded vector has capacity = count and the sender's
// increment.

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "stream/GnStream.h"
#include "util/SimpleVector.h"

// The form of one element of a Vector<T>. Out of the box:
// - a type with a member route(GnStream&) routes itself (BitArray, nested vectors, ...);
// - int, unsigned, 64-bit integers, double, string and char* take the stream's value forms
//   (XDR int, unsigned int, hyper, double, and the stream's text form). A decoded char* is a
//   malloc'd text owned by the vector's owner; routing the vector in free mode frees them.
// Element types without a form of their own (object pointers that travel as elements)
// specialise this template beside their class: a static route(GnStream&, T&) returning non-zero
// on success, and min_bytes, the fewest bytes one element takes on the wire.
template <class T>
struct VectorElementForm {
    static constexpr int min_bytes =
        (std::is_arithmetic_v<T> && sizeof(T) == 8) || std::is_base_of_v<GenericVector, T> ? 8 : 4;

    static int route(GnStream& s, T& e) {
        if constexpr (requires { e.route(s); }) {
            return e.route(s);
        } else if constexpr (requires { s.route(e); }) {
            return s.route(e);
        } else {
            static_assert(sizeof(T) == 0,
                          "this element type has no stream form: specialise VectorElementForm<T>");
            return 0;
        }
    }
};

// 64-bit integer types the stream does not name directly travel through its 64-bit forms.
template <class T, class Wire>
struct VectorElementForm64 {
    static constexpr int min_bytes = 8;
    static int route(GnStream& s, T& e) {
        Wire w = static_cast<Wire>(e);
        if (!s.route(w)) return 0;
        if (s.decoding()) e = static_cast<T>(w);
        return 1;
    }
};
template <>
struct VectorElementForm<long long> : VectorElementForm64<long long, int64_t> {};
template <>
struct VectorElementForm<unsigned long long> : VectorElementForm64<unsigned long long, uint64_t> {};

template <class T>
class Vector : public SimpleVector<T> {
public:
    Vector() : SimpleVector<T>(0, 5) {}
    Vector(int capacity, int increment) : SimpleVector<T>(capacity, increment) {}
    Vector(const Vector&) = default;
    Vector& operator=(const Vector&) = default;
    ~Vector() override = default;

    // The count and the increment. Decoding checks the count against what the record can still
    // hold (0 on failure, the vector untouched) and hands it back in `announced`; the elements
    // then claim their slots as they arrive (route). Returns the result of routing the increment.
    int route_size(GnStream& s, int& announced) {
        int n = this->_count;
        if (!s.route(n) || n < 0) return 0;
        if (s.decoding()) {
            int64_t needed = static_cast<int64_t>(n) * VectorElementForm<T>::min_bytes + 4;
            if (needed > s.remaining()) return 0;
        }
        int inc = this->_increment;
        int rc = s.route(inc);
        if (rc && s.decoding()) {
            this->replaceStorage(0);
            this->_increment = inc;
        }
        announced = n;
        return rc;
    }

    // The whole vector; 0 at the first failing field, and later elements are not routed.
    // Decoding grows the block as the elements arrive, never to the count a peer merely
    // announces, and charges every slot against the record's decode budget, so that memory
    // follows the bytes received; the elements decoded before a failure stay in the vector. A
    // decoded vector has capacity = count.
    int route(GnStream& s) override {
        int n = 0;
        if (!route_size(s, n)) return 0;
        if (!s.decoding()) {
            for (int i = 0; i < this->_count; i++)
                if (!VectorElementForm<T>::route(s, this->_storage[i])) return 0;
            return 1;
        }
        if constexpr (!std::is_move_assignable_v<T>) {
            // Elements that cannot move (objects held by value) cannot follow the bytes as they
            // arrive: such a vector has no decoded form.
            return n == 0;
        }
        for (int i = 0; i < n; i++) {
            // Each slot is charged against the record as it arrives (the block is at most twice
            // the slots charged).
            if (!s.charge(static_cast<int64_t>(sizeof(T)))) return 0;
            if (i == this->_capacity) growForDecode(n);
            if (!VectorElementForm<T>::route(s, this->_storage[i])) return 0;
            this->_count = i + 1;
        }
        if (this->_capacity != n) growForDecode(n, n);
        return 1;
    }

private:
    // A block of `to` slots (default: twice the current one, at least 16, at most `limit`)
    // holding the elements decoded so far.
    void growForDecode(int limit, int to = 0) {
        if constexpr (std::is_move_assignable_v<T>) {
            if (to == 0) to = static_cast<int>(std::min<int64_t>(limit, std::max<int64_t>(16, 2LL * this->_capacity)));
            T* block = to > 0 ? this->allocate(to) : nullptr;
            for (int i = 0; i < this->_count; i++) block[i] = std::move(this->_storage[i]);
            delete[] this->_storage;
            this->_storage = block;
            this->_capacity = to;
        }
    }
};

#endif
