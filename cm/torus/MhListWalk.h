#ifndef GANTREL_CM_MHLISTWALK_H
#define GANTREL_CM_MHLISTWALK_H

// Walks a component list of the library's machine part in its order, each element as the
// central manager's class that the machine made it of.

#include "model/ContextList.h"

namespace mhlist {

template <class C, class E, class F>
void each(ContextList<E>& list, F f) {
    typename UiList<E>::cursor_t c = nullptr;
    for (E* e = list._list.next(c); e; e = list._list.next(c)) f(static_cast<C*>(e));
}

// The same with a step that answers an int: the walk stops at the first non-zero answer, which
// it returns; 0 when every step answered 0.
template <class C, class E, class F>
int eachUntil(ContextList<E>& list, F f) {
    typename UiList<E>::cursor_t c = nullptr;
    for (E* e = list._list.next(c); e; e = list._list.next(c))
        if (int rc = f(static_cast<C*>(e))) return rc;
    return 0;
}

}  // namespace mhlist

#endif
