#ifndef GANTREL_UTIL_GENERICFUNCTOR_H
#define GANTREL_UTIL_GENERICFUNCTOR_H

// A functor over a member function of T, for the walks that apply one operation to every element
// of a collection (`traverse` over records that are not in a standard container).
//
// It holds the member-function pointer (of type M, returning R) and two argument arrays of types
// A and B. Applying it to an element calls the member function on that element: without
// arguments when the member takes none, else with the first array, else with both. A member
// function without arguments leaves the arrays unused.

#include <type_traits>

template <class T, class R, class M, class A, class B>
class GenericFunctor {
public:
    explicit GenericFunctor(M fn, A a = A(), B b = B()) : _fn(fn), _a(a), _b(b) {}

    R operator()(T* e) const {
        if constexpr (std::is_invocable_r_v<R, M, T*>) return (e->*_fn)();
        else if constexpr (std::is_invocable_r_v<R, M, T*, A>) return (e->*_fn)(_a);
        else return (e->*_fn)(_a, _b);
    }
    R operator()(T& e) const { return (*this)(&e); }

private:
    M _fn;
    A _a;
    B _b;
};

#endif
