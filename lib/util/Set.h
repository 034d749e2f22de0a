#ifndef GANTREL_UTIL_SET_H
#define GANTREL_UTIL_SET_H

// An ordered set: a cursor list that holds each value once, in ascending order. Its elements
// point to values the caller holds (for a set of machine pointers: pointers to the slots of the
// caller's machine vector); the set frees its links, never the values. Pointer values compare as
// addresses, which is enough to make each object appear once.

#include <functional>

#include "util/UiList.h"

template <class T>
class Set : public UiList<T> {
public:
    Set() = default;
    ~Set() override { this->destroy(); }

    // Adds v in its place, walking on the set's own cursor, which ends on the new link. Returns 1
    // when added, 0 when an equal value was already there.
    int insert(T* v) {
        typename UiList<T>::cursor_t& c = this->get_cur();
        std::less<T> below;
        c = nullptr;
        for (T* e = this->next(c); e != nullptr; e = this->next(c)) {
            if (below(*e, *v)) continue;
            if (!below(*v, *e)) return 0;
            this->insert_before(v, c);
            return 1;
        }
        c = nullptr;
        this->insert_before(v, c);  // a null cursor appends
        return 1;
    }
};

#endif
