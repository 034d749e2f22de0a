#ifndef GANTREL_UTIL_SIMPLEVECTOR_H
#define GANTREL_UTIL_SIMPLEVECTOR_H

// The growable array that values and object pointers are kept in.
//
// Elements are held by value in one block of `capacity` slots, of which the first `count` are in
// use. Every slot of the block holds a constructed T: class values are default-constructed, plain
// values and pointers start zeroed. The vector may grow while its increment is 1 or more; growth
// doubles the capacity, or jumps to the requested index + 1 when that is further. A vector whose
// increment is below 1 is fixed: it never grows. No index is ever an error: out-of-range indexes
// are answered with slot 0 or the last slot, as the operations below say.
//
// Pointer elements are never deleted by the vector; their owner releases what they point to.
// The vector takes no lock: its owner serialises every use.

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "util/GenericVector.h"
#include "util/cstr.h"
#include "util/string.h"

// Equality used by find and locate when no compare function is given: texts compare equal under
// strcmpx, every other type by its own ==.
template <class T>
inline bool vector_element_equal(const T& a, const T& b) {
    return a == b;
}
inline bool vector_element_equal(const string& a, const string& b) {
    return strcmpx(a.c_str(), b.c_str()) == 0;
}

template <class T>
class SimpleVector : public GenericVector {
public:
    // compare(searched value, element): 0 means "matches".
    typedef int (*find_compare_t)(const T&, const T&);
    // The C library's sort convention: negative, 0, positive.
    typedef int (*sort_compare_t)(const T*, const T*);

    SimpleVector() : SimpleVector(0, 5) {}
    SimpleVector(int capacity, int increment)
        : _capacity(capacity), _count(0), _increment(increment), _storage(nullptr) {
        if (_capacity > 0) _storage = allocate(_capacity);
        else _capacity = 0;
    }
    SimpleVector(const SimpleVector& o)
        : _capacity(o._capacity), _count(0), _increment(o._increment), _storage(nullptr) {
        if (_capacity > 0) _storage = allocate(_capacity);
        for (int i = 0; i < o._count; i++) _storage[i] = o._storage[i];
        _count = o._count;
    }
    ~SimpleVector() override { clear(); }

    // Copy: takes the source's capacity, count and increment and a block of its own.
    SimpleVector& operator=(const SimpleVector& o) {
        if (this == &o) return *this;
        T* block = o._capacity > 0 ? allocate(o._capacity) : nullptr;
        std::unique_ptr<T[]> guard(block);
        for (int i = 0; i < o._count; i++) block[i] = o._storage[i];
        guard.release();
        delete[] _storage;
        _storage = block;
        _capacity = o._capacity > 0 ? o._capacity : 0;
        _count = o._count;
        _increment = o._increment;
        return *this;
    }

    int size() const override { return _count; }
    int capacity() const { return _capacity; }
    int increment() const { return _increment; }

    // Growing access. A negative index gives slot 0. An index at or past the capacity grows the
    // vector to hold it; when growth is refused (a fixed vector) the last slot is returned and
    // the count stays. An index at or past the count makes the vector use slots up to it.
    T& operator[](int i) {
        if (i < 0) return slot(0);
        if (i >= _capacity) {
            if (resize(i) < 0) return slot(_capacity - 1);
        }
        if (i >= _count) _count = i + 1;
        return _storage[i];
    }

    // Read access: slot i inside the capacity, slot 0 otherwise. Never grows.
    const T& operator[](int i) const {
        if (i < 0 || i >= _capacity) return slot(0);
        return _storage[i];
    }

    // Sets the number of used slots to n; returns n, or -1 when n is negative or a fixed vector
    // would have to grow. Growth leaves room for index n; shrinking releases nothing.
    int resize(int n) {
        if (n < 0) return -1;
        if (n < _capacity) {
            _count = n;
            return n;
        }
        if (_increment < 1) return -1;
        if (n == INT_MAX) throw std::bad_alloc();
        long long want = 2LL * _capacity;
        if (n >= want) want = static_cast<long long>(n) + 1;
        if (want > INT_MAX) want = INT_MAX;
        int newCapacity = static_cast<int>(want);
        T* block = allocate(newCapacity);
        for (int i = 0; i < _count; i++) block[i] = std::move(_storage[i]);
        delete[] _storage;
        _storage = block;
        _capacity = newCapacity;
        _count = n;
        return n;
    }

    // Stores the value at index count (growing when it may); returns the count before the call.
    // On a full fixed vector this overwrites the last element.
    int insert(const T& v) {
        int at = _count;
        if (inStorage(&v)) {
            T copy = v;
            (*this)[at] = std::move(copy);
        } else {
            (*this)[at] = v;
        }
        return at;
    }

    // Appends all of the other's elements in their order. The last slot is written first, so the
    // vector grows once to its final count.
    SimpleVector& insert(const SimpleVector& other) {
        int n = _count;
        for (int j = other._count - 1; j >= 0; j--) {
            T& to = (*this)[n + j];  // grow first: `other` may be this vector
            to = other[j];
        }
        return *this;
    }

    // Releases the block; the increment stays, so a growable vector can grow again.
    void clear() {
        delete[] _storage;
        _storage = nullptr;
        _capacity = 0;
        _count = 0;
    }

    // Hands this vector's block, capacity, count and increment to the target, whose own block is
    // released first; this vector is left empty with its increment. Nothing is copied. A target
    // of another element type, or this vector itself, is left alone.
    void assign(GenericVector* target) override {
        SimpleVector* to = dynamic_cast<SimpleVector*>(target);
        if (to == nullptr || to == this) return;
        if (to->_storage != nullptr) to->clear();
        to->_capacity = _capacity;
        to->_count = _count;
        to->_increment = _increment;
        to->_storage = _storage;
        _storage = nullptr;
        _capacity = 0;
        _count = 0;
    }

    // 1 when some used element matches the value, else 0.
    int find(const T& v, find_compare_t cmp = nullptr) const { return locate(v, 0, cmp) >= 0 ? 1 : 0; }

    // 1 as soon as one element of this vector is found in the other, else 0.
    int find(const SimpleVector& other, find_compare_t cmp = nullptr) const {
        for (int i = 0; i < _count; i++)
            if (other.find(_storage[i], cmp)) return 1;
        return 0;
    }

    // Index of the first matching element at or after `start`, or -1.
    int locate(const T& v, int start, find_compare_t cmp = nullptr) const {
        if (start < 0) start = 0;
        for (int i = start; i < _count; i++) {
            if (cmp ? cmp(v, _storage[i]) == 0 : vector_element_equal(v, _storage[i])) return i;
        }
        return -1;
    }

    // Removes element i keeping the order; 0, or -1 for an index outside the used slots.
    int remove(int i) {
        if (i < 0 || i >= _count) return -1;
        for (int j = i; j < _count - 1; j++) _storage[j] = _storage[j + 1];
        _count--;
        return 0;
    }

    // Removes element i by moving the last element into its slot; 0, or -1 as for remove.
    int fast_remove(int i) {
        if (i < 0 || i >= _count) return -1;
        if (i != _count - 1) _storage[i] = _storage[_count - 1];
        _count--;
        return 0;
    }

    // Sorts the used elements; with a non-zero unique flag then keeps only the first of each run
    // of neighbours that compare equal.
    void qsort(int unique, sort_compare_t cmp) {
        if (_count <= 1) return;
        if constexpr (std::is_trivially_copyable_v<T>) {
            SortContext ctx{cmp, sortContext()};
            sortContext() = &ctx;
            ::qsort(_storage, static_cast<size_t>(_count), sizeof(T), &sortTrampoline);
            sortContext() = ctx.outer;
        } else {
            // Class values cannot be moved bytewise; sort them by their own assignment.
            std::sort(_storage, _storage + _count, [cmp](const T& a, const T& b) { return cmp(&a, &b) < 0; });
        }
        if (!unique) return;
        int kept = 0;
        for (int i = 1; i < _count; i++) {
            if (cmp(&_storage[kept], &_storage[i]) != 0) {
                kept++;
                if (kept < i) _storage[kept] = _storage[i];
            }
        }
        _count = kept + 1;
    }

protected:
    int _capacity;   // slots in the block
    int _count;      // used slots 0 .. count-1; never above capacity
    int _increment;  // 1 or more: may grow; below 1: fixed
    T* _storage;     // the block, or null

    // A block of n slots, every one constructed: class values by their default constructor,
    // plain values and pointers zeroed.
    static T* allocate(int n) { return new T[static_cast<size_t>(n)](); }

    // Replaces the block with a fresh one of n slots holding nothing in use.
    void replaceStorage(int n) {
        T* block = n > 0 ? allocate(n) : nullptr;
        delete[] _storage;
        _storage = block;
        _capacity = n > 0 ? n : 0;
        _count = 0;
    }

private:
    // The slot named by an index, or a scratch slot when the vector has no storage at all, so
    // that an access to a vector without slots never touches memory outside a block.
    T& slot(int i) const {
        if (_storage == nullptr || _capacity <= 0) return scratch();
        return _storage[i];
    }
    static T& scratch() {
        static thread_local T s{};
        s = T();
        return s;
    }
    bool inStorage(const T* p) const {
        std::less<const T*> lt;
        return _storage != nullptr && !lt(p, _storage) && lt(p, _storage + _capacity);
    }

    struct SortContext {
        sort_compare_t cmp;
        SortContext* outer;
    };
    static SortContext*& sortContext() {
        static thread_local SortContext* ctx = nullptr;
        return ctx;
    }
    static int sortTrampoline(const void* a, const void* b) {
        return sortContext()->cmp(static_cast<const T*>(a), static_cast<const T*>(b));
    }
};

#endif
