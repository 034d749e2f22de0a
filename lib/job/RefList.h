#ifndef GANTREL_JOB_REFLIST_H
#define GANTREL_JOB_REFLIST_H

// A cursor list of contexts that its owner holds one counted reference on each (a step's
// nodes, a node's tasks, a task's instances, a job's steps). Each element in the list points
// back to the owner through the list's link function, which the list calls with the owner
// when it takes the element and with null when it gives it up. Also the stream form such a
// list takes inside its owner's record: one count entry, then one entry per element in list order.
// The count entry empties the list, since the stream carries the whole list, and no more
// elements are taken than it announced.

#include "model/Context.h"
#include "stream/GnStream.h"
#include "util/UiList.h"

// Points `slot` at `v`, taking a reference on v and giving back the one held on the old object.
template <class T>
void replace_ref(T*& slot, T* v, const char* label) {
    if (v == slot) return;
    if (v) v->get_ref(label);
    if (slot) slot->rel_ref(label);
    slot = v;
}

template <class T, class Owner>
class RefList {
public:
    typedef void (*link_t)(T&, Owner*);
    RefList(Owner* owner, link_t link) : owner_(owner), link_(link) {}  // link may be null
    RefList(const RefList&) = delete;
    RefList& operator=(const RefList&) = delete;
    ~RefList() { clear(); }

    // The links, for walking with next(cursor); edits go through the operations below.
    UiList<T>& list() { return list_; }
    const UiList<T>& list() const { return list_; }
    int count() const { return list_.count; }

    void append(T* e) {
        if (!e) return;
        e->get_ref(__PRETTY_FUNCTION__);
        list_.insert_last(e);
        if (link_) link_(*e, owner_);
    }
    // Removes e and gives back the list's reference; 1 when it was there.
    int remove(T* e) {
        UiLink<T>* c = nullptr;
        if (!list_.delete_elem(e, c)) return 0;
        if (link_) link_(*e, nullptr);
        e->rel_ref(__PRETTY_FUNCTION__);
        return 1;
    }
    void clear() {
        while (T* e = list_.delete_first()) {
            if (link_) link_(*e, nullptr);
            e->rel_ref(__PRETTY_FUNCTION__);
        }
        pending_ = 0;
    }

    // Writes the count entry and the elements; `each` routes one element (so that the owner
    // can lock it around its route).
    template <class Each>
    int encode(GnStream& s, GN_Specification countId, GN_Specification elemId, Each each) {
        int id = countId;
        Element* n = Element::allocate_int(list_.count);
        int rc = s.route(id) && n->route(s);
        n->deallocate();
        UiLink<T>* c = nullptr;
        while (rc) {
            T* e = list_.next(c);
            if (!e) break;
            id = elemId;
            rc = s.route(id) && each(*e);
        }
        return rc;
    }
    int encode(GnStream& s, GN_Specification countId, GN_Specification elemId) {
        return encode(s, countId, elemId, [&](T& e) { return e.route(s); });
    }

    // The count entry's value (disposed of here): empties the list and expects that many
    // elements. 0 for a value that is not a count.
    int takeCount(Element* e) {
        int n = -1;
        int rc = e && e->type() == GN_INTEGER && e->to_int(n) && n >= 0;
        if (e) e->deallocate();
        if (!rc) return 0;
        clear();
        pending_ = n;
        return 1;
    }

    // Decodes one element entry into `fresh` (a new element, made by the owner) and appends
    // it; the element and its link are charged against the record being read. Fails, disposing
    // of `fresh`, when the count entry announced no more elements, the record cannot take the
    // element or it does not decode.
    int decodeElement(GnStream& s, T* fresh) {
        if (!fresh) return 0;
        fresh->get_ref(__PRETTY_FUNCTION__);
        Element* e = fresh;
        int rc = pending_ > 0 && charge_decoded(s, *fresh) && s.chargeBlock(sizeof(UiLink<T>)) &&
                 Element::route_decode(s, e);
        if (rc) {
            --pending_;
            append(fresh);
        }
        fresh->rel_ref(__PRETTY_FUNCTION__);
        return rc;
    }

private:
    Owner* owner_;
    link_t link_;
    UiList<T> list_;
    int pending_ = 0;
};

#endif
