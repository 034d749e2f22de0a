#ifndef GANTREL_UTIL_UILIST_H
#define GANTREL_UTIL_UILIST_H

// The cursor list: a doubly linked list of pointers to objects that others own.
//
// A cursor is a pointer to a link: null stands before the first link, otherwise it stands on the
// link whose element `next` returned last. Every walking and editing operation exists on an
// explicit cursor held by the caller and on the list's own cursor (reached through the virtual
// get_cur(), which a derived list may move elsewhere). The list allocates and frees only its
// links; it never deletes, copies or compares the objects (elements match by pointer). It takes
// no lock and does not track cursors: a cursor whose link was removed through another path must
// be set to null by its holder before it is used again.

template <class T>
class UiLink {
public:
    UiLink* next;      // null on the last link
    UiLink* previous;  // null on the first link
    T* elem;
};

template <class T>
class UiList {
public:
    typedef UiLink<T>* cursor_t;

    UiList() : listFirst(nullptr), listLast(nullptr), count(0), _cursor(nullptr) {}
    UiList(const UiList&) = delete;
    UiList& operator=(const UiList&) = delete;
    virtual cursor_t& get_cur() { return _cursor; }
    virtual ~UiList() { destroy(_cursor); }

    // Moves the cursor on and returns the element there; null (cursor unchanged) when the cursor
    // is on the last link or the list is empty. A stored null element ends a walk there too.
    T* next(cursor_t& c) const {
        if (c == listLast) return nullptr;
        c = c ? c->next : listFirst;
        return c->elem;
    }
    T* next() { return next(get_cur()); }

    void insert_first(T* e, cursor_t& c) {
        UiLink<T>* l = new UiLink<T>{listFirst, nullptr, e};
        if (listFirst) listFirst->previous = l;
        else listLast = l;
        listFirst = l;
        count++;
        c = l;
    }
    void insert_first(T* e) { insert_first(e, get_cur()); }

    void insert_last(T* e, cursor_t& c) {
        UiLink<T>* l = new UiLink<T>{nullptr, listLast, e};
        if (listLast) listLast->next = l;
        else listFirst = l;
        listLast = l;
        count++;
        c = l;
    }
    void insert_last(T* e) { insert_last(e, get_cur()); }

    // Moves every link of the other list, in order, to the end of this one; the other is left
    // empty with a null own cursor. No link is copied or freed.
    void insert_last(UiList& other) {
        if (&other == this || other.count == 0) return;
        if (listLast) {
            listLast->next = other.listFirst;
            other.listFirst->previous = listLast;
        } else {
            listFirst = other.listFirst;
        }
        listLast = other.listLast;
        count += other.count;
        other.listFirst = other.listLast = nullptr;
        other.count = 0;
        other.get_cur() = nullptr;
    }

    // Puts the element before the cursor's link; a null cursor appends. The cursor ends on the
    // new link.
    void insert_before(T* e, cursor_t& c) {
        if (c == nullptr) {
            insert_last(e, c);
        } else if (c == listFirst) {
            insert_first(e, c);
        } else {
            UiLink<T>* l = new UiLink<T>{c, c->previous, e};
            c->previous->next = l;
            c->previous = l;
            count++;
            c = l;
        }
    }
    void insert_before(T* e) { insert_before(e, get_cur()); }

    // Unlink and free the first (last) link and return its element; null on an empty list. No
    // cursor is changed.
    T* delete_first() {
        UiLink<T>* l = listFirst;
        if (l == nullptr) return nullptr;
        listFirst = l->next;
        if (listFirst) listFirst->previous = nullptr;
        else listLast = nullptr;
        count--;
        T* e = l->elem;
        delete l;
        return e;
    }
    T* delete_last() {
        UiLink<T>* l = listLast;
        if (l == nullptr) return nullptr;
        listLast = l->previous;
        if (listLast) listLast->next = nullptr;
        else listFirst = nullptr;
        count--;
        T* e = l->elem;
        delete l;
        return e;
    }

    // Removes the link under the cursor. The cursor moves back so that the following `next`
    // returns the element that followed the removed one.
    void delete_next(cursor_t& c) {
        if (c == nullptr) return;
        if (c == listFirst) {
            delete_first();
            c = nullptr;
        } else if (c == listLast) {
            delete_last();
            c = listLast;
        } else {
            UiLink<T>* l = c;
            l->previous->next = l->next;
            l->next->previous = l->previous;
            c = l->previous;
            count--;
            delete l;
        }
    }
    void delete_next() { delete_next(get_cur()); }

    // Removes the first link holding that very pointer and returns it, or null when absent. The
    // cursor ends before the removed link's successor (or on the last link when absent).
    T* delete_elem(T* e, cursor_t& c) {
        c = nullptr;
        for (;;) {
            T* x = next(c);
            if (x == nullptr) return nullptr;
            if (x == e) {
                delete_next(c);
                return e;
            }
        }
    }
    T* delete_elem(T* e) { return delete_elem(e, get_cur()); }

    // Frees every link, never the elements; the given cursor becomes null.
    void destroy(cursor_t& c) {
        while (listFirst) delete_first();
        c = nullptr;
    }
    void destroy() { destroy(get_cur()); }

    // Destroys this list's links and takes over the source's links, count and own cursor; the
    // source is left empty.
    void transfer(UiList& source) {
        if (&source == this) return;
        destroy();
        listFirst = source.listFirst;
        listLast = source.listLast;
        count = source.count;
        get_cur() = source.get_cur();
        source.listFirst = source.listLast = nullptr;
        source.count = 0;
        source.get_cur() = nullptr;
    }

    UiLink<T>* listFirst;
    UiLink<T>* listLast;
    int count;

private:
    cursor_t _cursor;
};

#endif
