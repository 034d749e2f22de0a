#ifndef GANTREL_TORUS_MHELEMENT_H
#define GANTREL_TORUS_MHELEMENT_H

// MhElement<T>: what the torus element classes share.
//
// Fields: T's FieldTable holds its integer, text and Size3D fields; its MhForm adds the
// enumerated fields (integer elements whose value must be a code of the field's enumeration:
// any other fails the decode) and the lists it holds.
//
// Stream form: the picture of the torus machine travels in the elements' fast form (the lists'
// routeFastPath calls each element's routeFastPath), which is the tagged form without a header:
// field id, element, ..., for every field, then for every list its field id followed by the
// list's own fast form, closed by GN_END_OF_CONTEXT. A decoder takes only the ids of its class
// and fields of the kind they hold; a list takes only elements of its own class, so a picture
// cannot nest deeper than a machine's. After a list has been decoded it keeps the owns flag its
// holder gives it, whatever the sender's header said.
//
// encode answers 0 (failure): only the fast form writes these elements, except where a class
// says otherwise.
//
// Identity: key() is a new string element holding T::keyText(); matches() is always 0, so a
// decoded element never matches one already in a list; enableRoute() is 1.
//
// References: counted as every Context's. With D_REFCOUNT on, every change is logged as
// "+REF(<class>)" or "-REF(<class>)" with the key text, the new count and the label, after the
// change (a release that deletes the element still logs its key).
//
// The elements take no lock: they are read and changed under the lock of the machine that
// holds them.

#include <initializer_list>
#include <type_traits>
#include <vector>

#include "log/dprintf.h"
#include "model/ContextList.h"
#include "model/FieldTable.h"
#include "model/FieldValue.h"
#include "model/ListStream.h"
#include "torus/MhTypes.h"

template <class T>
struct MhEnumRow {
    GN_Specification id;
    const char* name;
    int (*get)(const T&);
    bool (*set)(T&, int);  // false, the field unchanged, for a value outside the enumeration
};

// The row of the enumerated member M of T.
template <class T, auto M>
MhEnumRow<T> mhEnumRow(GN_Specification id, const char* name) {
    return {id, name, [](const T& o) { return static_cast<int>(o.*M); },
            [](T& o, int v) {
                using E = std::remove_cvref_t<decltype(o.*M)>;
                if (!mh_code_known<E>(v)) return false;
                o.*M = static_cast<E>(v);
                return true;
            }};
}

template <class T>
struct MhListRow {
    GN_Specification id;
    const char* name;
    Context& (*list)(T&);
    int32_t& (*owns)(T&);  // the list's owns flag
    int owned;             // the value it keeps
};

template <class T>
class MhForm {
public:
    MhForm(std::initializer_list<MhEnumRow<T>> enums, std::initializer_list<MhListRow<T>> lists)
        : enums_(enums), lists_(lists) {
        for (const MhEnumRow<T>& r : enums_) register_specification_name(r.id, r.name);
        for (const MhListRow<T>& r : lists_) register_specification_name(r.id, r.name);
    }
    const MhEnumRow<T>* enumRow(GN_Specification id) const {
        for (const MhEnumRow<T>& r : enums_)
            if (r.id == id) return &r;
        return nullptr;
    }
    const MhListRow<T>* listRow(GN_Specification id) const {
        for (const MhListRow<T>& r : lists_)
            if (r.id == id) return &r;
        return nullptr;
    }
    const std::vector<MhEnumRow<T>>& enums() const { return enums_; }
    const std::vector<MhListRow<T>>& lists() const { return lists_; }

private:
    std::vector<MhEnumRow<T>> enums_;
    std::vector<MhListRow<T>> lists_;
};

// The list row of a ContextList member L of T.
template <class T, auto L>
MhListRow<T> mhListRow(GN_Specification id, const char* name, int owned) {
    return {id, name, [](T& o) -> Context& { return o.*L; }, [](T& o) -> int32_t& { return (o.*L)._owns_elements; },
            owned};
}

template <class T>
class MhElement : public FieldContext<T> {
public:
    using Context::fetch;

    Element* key() { return Element::allocate_string(self().keyText()); }
    int matches(Element*) { return 0; }
    virtual int enableRoute() { return 1; }

    int encode(GnStream&) override { return 0; }
    int routeFastPath(GnStream& s) override {
        if (s.encoding()) {
            int end = GN_END_OF_CONTEXT;
            return encodeEntries(s) && s.route(end);
        }
        if (!s.decoding()) return 1;
        for (;;) {
            int id = 0;
            if (!s.route(id)) return 0;
            if (id == GN_END_OF_CONTEXT) return 1;
            if (!knows(id) || !decode(id, s)) return 0;
        }
    }

    Element* fetch(GN_Specification id) override {
        if (const MhEnumRow<T>* r = T::form().enumRow(id)) return Element::allocate_int(r->get(self()));
        return FieldContext<T>::fetch(id);
    }

    // A value that does not fit its field (a text for an integer, a code outside an
    // enumeration) is refused, and so fails the decode of the entry.
    int insert(GN_Specification id, Element* e) override {
        int rc;
        if (const MhEnumRow<T>* r = T::form().enumRow(id)) {
            int v = 0;
            rc = fieldValue(e, v) && r->set(self(), v) ? 1 : Context::INSERT_REFUSED;
        } else {
            rc = T::fields().take(self(), id, e);
            if (rc < 0) return Context::insert(id, e);
            if (rc == 0) rc = Context::INSERT_REFUSED;
        }
        if (e) e->deallocate();
        return rc;
    }

    int decode(GN_Specification id, GnStream& s) override {
        if (const MhListRow<T>* r = T::form().listRow(id)) {
            int rc = r->list(self()).routeFastPath(s);
            r->owns(self()) = r->owned;
            return rc;
        }
        return FieldContext<T>::decode(id, s);
    }

    int get_ref(const char* label) override {
        bool traced = dprintf_flag_is_set(D_REFCOUNT);
        string name = traced ? self().keyText() : string();
        int n = Context::get_ref(label);
        if (traced) trace_reference(D_REFCOUNT, refKind(true), name.c_str(), n, label, true);
        return n;
    }
    int rel_ref(const char* label) override {
        bool traced = dprintf_flag_is_set(D_REFCOUNT);
        string name = traced ? self().keyText() : string();
        int n = Context::rel_ref(label);
        if (traced) trace_reference(D_REFCOUNT, refKind(false), name.c_str(), n, label, false);
        return n;
    }

protected:
    // Every field and list of the class, in the tagged form.
    int encodeEntries(GnStream& s) {
        if (!T::fields().encode(self(), s)) return 0;
        for (const MhEnumRow<T>& r : T::form().enums())
            if (!this->route_variable(s, r.id)) return 0;
        for (const MhListRow<T>& r : T::form().lists()) {
            int id = r.id;
            if (!s.route(id) || !r.list(self()).routeFastPath(s)) return 0;
        }
        return 1;
    }

private:
    T& self() { return static_cast<T&>(*this); }
    static bool knows(GN_Specification id) {
        return T::fields().row(id) || T::form().enumRow(id) || T::form().listRow(id);
    }
    static const char* refKind(bool increment) {
        static const string plus = string("+REF(") + typeNameOf<T>() + ")";
        static const string minus = string("-REF(") + typeNameOf<T>() + ")";
        return increment ? plus.c_str() : minus.c_str();
    }
};

#endif
