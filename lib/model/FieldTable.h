#ifndef GANTREL_MODEL_FIELDTABLE_H
#define GANTREL_MODEL_FIELDTABLE_H

// The plain fields of a model class, one row per field: its id, its registered name and the
// member that holds it. One table drives the class's fetch, insert and encode, so that the
// three cannot disagree, and registers the field names for messages and lookups by name.
//
// Kinds: signed and unsigned 32-bit integers and signed 64-bit integers (integer elements; an
// unsigned word travels as the int of the same bits), texts, text lists (string arrays), and
// fixed sub-objects: contexts the object always has, reached through an accessor, routed in
// their own form and decoded into in place.

#include <cstdint>
#include <initializer_list>
#include <variant>
#include <vector>

#include "model/Context.h"
#include "model/ElementArray.h"
#include "model/FieldValue.h"
#include "stream/GnStream.h"
#include "util/SparseString.h"
#include "util/Vector.h"
#include "util/string.h"

template <class T>
struct FieldRow {
    typedef Context& (*object_t)(T&);
    GN_Specification id;
    const char* name;
    std::variant<int32_t T::*, uint32_t T::*, int64_t T::*, string T::*, SparseString T::*, Vector<string> T::*,
                 object_t>
        member;
};

template <class T>
class FieldTable {
public:
    FieldTable(std::initializer_list<FieldRow<T>> rows) : rows_(rows) {
        for (const FieldRow<T>& r : rows_) register_specification_name(r.id, r.name);
    }

    const FieldRow<T>* row(GN_Specification id) const {
        for (const FieldRow<T>& r : rows_)
            if (r.id == id) return &r;
        return nullptr;
    }

    // A new element with the field's value (a sub-object answers itself), or null when the id
    // is not in the table.
    Element* fetch(T& obj, GN_Specification id) const {
        const FieldRow<T>* r = row(id);
        if (!r) return nullptr;
        return std::visit(
            [&](auto m) -> Element* {
                using M = decltype(m);
                if constexpr (std::is_same_v<M, int32_t T::*>) return Element::allocate_int(obj.*m);
                else if constexpr (std::is_same_v<M, uint32_t T::*>)
                    return Element::allocate_int(static_cast<int>(obj.*m));
                else if constexpr (std::is_same_v<M, int64_t T::*>) return Element::allocate_int64(obj.*m);
                else if constexpr (std::is_same_v<M, string T::*>) return Element::allocate_string(obj.*m);
                else if constexpr (std::is_same_v<M, SparseString T::*>) return Element::allocate_string((obj.*m).get());
                else if constexpr (std::is_same_v<M, Vector<string> T::*>)
                    return Element::allocate_array(GN_STRING, &(obj.*m), 0);
                else return &m(obj);
            },
            r->member);
    }

    // Stores an element into its field. Returns -1 when the id is not in the table, else 1 when
    // the field took the value and 0 when the element does not fit the field. The element is
    // not disposed of here.
    int take(T& obj, GN_Specification id, Element* e) const {
        const FieldRow<T>* r = row(id);
        if (!r) return -1;
        if (!e) return 0;
        return std::visit(
            [&](auto m) -> int {
                using M = decltype(m);
                if constexpr (std::is_same_v<M, uint32_t T::*>) {
                    // An unsigned word travels as the int of the same bits.
                    int v = 0;
                    if (!fieldValue(e, v)) return 0;
                    obj.*m = static_cast<uint32_t>(v);
                    return 1;
                } else if constexpr (std::is_same_v<M, typename FieldRow<T>::object_t>) {
                    // Sub-objects are decoded in place (decode below), never handed over.
                    return 0;
                } else if constexpr (std::is_same_v<M, SparseString T::*>) {
                    // An empty text arriving for one never set makes nothing.
                    string v;
                    if (!fieldValue(e, v)) return 0;
                    obj.*m = v;
                    return 1;
                } else {
                    return fieldValue(e, obj.*m) ? 1 : 0;
                }
            },
            r->member);
    }

    // The insert of a class whose table comes first: a field of the table takes the element,
    // which is then disposed of; any other id goes to `next` (the base class's insert, which
    // disposes of it in turn).
    template <class Next>
    int insert(T& obj, GN_Specification id, Element* e, Next next) const {
        int rc = take(obj, id, e);
        if (rc < 0) return next();
        if (e) e->deallocate();
        return rc;
    }

    // Decodes the value of a sub-object entry into the object's own sub-object. Returns -1 when
    // the id is not a sub-object of the table, else the result of the decoding.
    int decodeObject(T& obj, GN_Specification id, GnStream& s) const {
        const FieldRow<T>* r = row(id);
        if (!r || !std::holds_alternative<typename FieldRow<T>::object_t>(r->member)) return -1;
        Element* target = &std::get<typename FieldRow<T>::object_t>(r->member)(obj);
        return Element::route_decode(s, target);
    }

    // Writes every field of the table, in table order, through the object's own fetch; with
    // `except`, every field but that one.
    int encode(T& obj, GnStream& s, GN_Specification except = 0) const {
        for (const FieldRow<T>& r : rows_)
            if (r.id != except && !obj.route_variable(s, r.id)) return 0;
        return 1;
    }

private:
    std::vector<FieldRow<T>> rows_;
};

// A context whose fields are those of its class's table (T::fields()) on top of its base's:
// encode writes the base's entries then the table's, and fetch, insert and decode try the table
// before the base. Classes with more than plain fields override and call these.
template <class T, class Base = Context>
class FieldContext : public Base {
public:
    using Base::Base;
    using Context::fetch;
    int encode(GnStream& s) override { return Base::encode(s) && T::fields().encode(self(), s); }
    Element* fetch(GN_Specification id) override {
        Element* e = T::fields().fetch(self(), id);
        return e ? e : Base::fetch(id);
    }
    int insert(GN_Specification id, Element* e) override {
        return T::fields().insert(self(), id, e, [&] { return Base::insert(id, e); });
    }
    int decode(GN_Specification id, GnStream& s) override {
        int rc = T::fields().decodeObject(self(), id, s);
        return rc >= 0 ? rc : Base::decode(id, s);
    }

private:
    T& self() { return static_cast<T&>(*this); }
};

#endif
