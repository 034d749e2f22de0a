#ifndef GANTREL_MODEL_ROUTABLECONTAINER_H
#define GANTREL_MODEL_ROUTABLECONTAINER_H

// Routable standard vectors: a standard vector C of values or of object pointers with a stream
// form, for the lists a record carries on the wire.
//
// RoutableContainerBase<C,T> is the vector with one virtual operation, route, which in this
// base form routes nothing and fails (0). The lists are made as one of its two subclasses,
// which route them: RoutableContainer<C,T> holds values (T the value type, such as int),
// RoutablePtrContainer<C,T> object pointers (T the pointer type, which travels in the element
// form VectorElementForm<T> gives it: a decoded pointer is a new object holding one reference
// for its slot). Neither takes or gives references while it holds pointers: their holder does.
//
// Stream form: that of a Vector of the same elements (util/Vector.h): the count, a growth
// increment, then the elements in order, each in its element form. A standard vector has no
// increment: it sends 5, what a Vector made with the default increment sends, and drops the one
// it reads, so that a list that was a Vector keeps its form on the wire and in a spool.
//
// Decoding checks the count against what the record can still hold and charges every element
// against the record's decode budget as it arrives, so that memory follows the bytes received.
// A decode that fails leaves the container as it was; a pointer container gives back (rel_ref)
// the objects it made for the elements read before the failure.

#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "stream/GnStream.h"
#include "util/Vector.h"

template <class C, class T>
class RoutableContainerBase : public C {
public:
    using C::C;
    RoutableContainerBase() = default;
    RoutableContainerBase(const RoutableContainerBase&) = default;
    RoutableContainerBase& operator=(const RoutableContainerBase&) = default;
    virtual ~RoutableContainerBase() = default;

    virtual int route(GnStream&) { return 0; }

protected:
    // The increment a Vector made with the default one sends.
    static constexpr int kIncrement = 5;

    // The stream form above, in the stream's direction.
    int routeElements(GnStream& s) {
        if (!s.decoding()) {
            if (this->size() > static_cast<size_t>(std::numeric_limits<int>::max())) return 0;
            int n = static_cast<int>(this->size());
            int increment = kIncrement;
            if (!s.route(n) || !s.route(increment)) return 0;
            for (T& e : *this)
                if (!VectorElementForm<T>::route(s, e)) return 0;
            return 1;
        }
        int n = 0, increment = 0;
        if (!s.route(n) || n < 0) return 0;
        if (static_cast<int64_t>(n) * VectorElementForm<T>::min_bytes + 4 > s.remaining()) return 0;
        if (!s.route(increment)) return 0;
        C got;
        for (int i = 0; i < n; i++) {
            T e{};
            if (!s.charge(static_cast<int64_t>(sizeof(T))) || !VectorElementForm<T>::route(s, e)) {
                giveBack(got);
                return 0;
            }
            got.push_back(std::move(e));
        }
        static_cast<C&>(*this) = std::move(got);
        return 1;
    }

private:
    static void giveBack(C& made) {
        if constexpr (std::is_pointer_v<T>) {
            for (T p : made)
                if (p) p->rel_ref("RoutablePtrContainer::route");
        }
    }
};

template <class C, class T>
class RoutableContainer : public RoutableContainerBase<C, T> {
    static_assert(!std::is_pointer_v<T>, "a container of object pointers is a RoutablePtrContainer");

public:
    using RoutableContainerBase<C, T>::RoutableContainerBase;
    int route(GnStream& s) override { return this->routeElements(s); }
};

template <class C, class T>
class RoutablePtrContainer : public RoutableContainerBase<C, T> {
    static_assert(std::is_pointer_v<T>, "a container of values is a RoutableContainer");

public:
    using RoutableContainerBase<C, T>::RoutableContainerBase;
    int route(GnStream& s) override { return this->routeElements(s); }
};

#endif
