#ifndef GANTREL_JOB_RECORDLIST_H
#define GANTREL_JOB_RECORDLIST_H

// Entries whose value is a list of records: after the field id, the count as an XDR int, then
// each record in its own context form. The decoder checks the count against what the record
// can still hold (every context form takes at least its type code, sub-type and end id) before
// it makes anything, and makes each record with the maker the caller names, so that a program's
// registered subclasses are the ones built; each record made is charged against the record being
// read (charge_decoded).

#include <type_traits>

#include "model/Context.h"
#include "stream/GnStream.h"

// Writes or reads the count; 0 for a negative count or one the record cannot hold.
int route_record_count(GnStream& s, int& n);

// Reads one record into `made` (which the caller allocated and which is charged against the
// record being read); on failure the record is freed and null returned.
template <class T>
T* decode_record(GnStream& s, T* made) {
    static_assert(std::is_base_of_v<Context, T>);
    if (!made) return nullptr;
    Element* e = made;
    if (!charge_decoded(s, *made) || !Element::route_decode(s, e)) {
        delete made;
        return nullptr;
    }
    return made;
}

// Reads one record that the context factory makes from its header; null when the header names
// no registered class, a class other than T, or the record fails.
template <class T>
T* decode_factory_record(GnStream& s) {
    Element* e = nullptr;
    if (!Element::route_decode(s, e)) return nullptr;
    T* t = dynamic_cast<T*>(e);
    if (!t) {
        if (Context* c = dynamic_cast<Context*>(e)) {
            c->get_ref(nullptr);
            c->rel_ref(nullptr);
        } else {
            e->deallocate();
        }
    }
    return t;
}

// Reads one record that must be a context of sub-type `sub`, made by the context factory; the
// header is checked before anything is made, so a record of another class (a nested aggregate,
// say) is refused without being decoded. Null on any failure.
template <class T>
T* decode_factory_record(GnStream& s, GN_Type sub) {
    GN_Type t, st;
    if (!route_element_header(s, t, st) || t != GN_CONTEXT || st != sub) return nullptr;
    Context* c = Context::allocate_context(sub);
    T* made = dynamic_cast<T*>(c);
    if (!made) {
        delete c;
        return nullptr;
    }
    s.setPendingHeader(t, st);
    if (!charge_decoded(s, *made) || !made->route(s)) {
        int pt, ps;
        s.takePendingHeader(pt, ps);
        delete made;
        return nullptr;
    }
    return made;
}

#endif
