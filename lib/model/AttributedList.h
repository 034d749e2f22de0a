#ifndef GANTREL_MODEL_ATTRIBUTEDLIST_H
#define GANTREL_MODEL_ATTRIBUTEDLIST_H

// AttributedList<Object, Attribute>: objects paired with an attribute object each (a step's
// machines with their status, a node's machines with its usage of each, the peer clusters with
// their usage). The associations stand in `_list` in insertion order; an object is identified
// by its address. An association holds one reference on its object and one on its attribute,
// and the list deletes its associations with itself.
//
// Attributes: 2003 the locate flag (fetch and insert). Decoding resolves an object it does not
// hold by its key: with locate 0 through Object::allocate(key), otherwise through
// Object::locate(key), which returns the object with a reference for the caller.
//
// Tagged form, inside the context framing: [2003, locate] (left out towards peers below 100),
// 2002, mode, 2001, then (key, object, attribute) for every association whose object's
// enableRoute() is 1, then the string ".end of attributed list.".
// Fast form: the locate word and the mode word, then (key, the object's type code, the
// object's and the attribute's fast forms) entries and the end marker. Towards peers below 200:
// [locate] (from 100 on), mode, the count of entries, the entries, and no marker. The decoder
// reads the layout the encoder writes for the peer's version; a count that the record cannot
// hold ends the decode.
// The list-update mode merges as for context lists: 0 replace, 1 update and append, 2 update
// only (entries the list does not hold are read and thrown away).
//
// Decoding charges what a new entry makes (its object when made here, the association, the
// attribute, the link) against the record being read (NetStream::charge).
//
// The list takes no lock; its owner serialises its use.

#include <concepts>

#include "log/dprintf.h"
#include "model/Context.h"
#include "model/ListStream.h"
#include "stream/GnStream.h"
#include "util/PeerVersion.h"
#include "util/UiList.h"

inline constexpr const char ENDOFATTRIBUTEDLIST[] = ".end of attributed list.";

template <class Object, class Attribute>
class AttributedList : public Context {
public:
    class AttributedAssociation {
    public:
        // Pairs the object with a new default attribute; both get a reference.
        explicit AttributedAssociation(Object& o) : object(&o), attribute(new Attribute) {
            object->get_ref(label(L_CREATE));
            attribute->get_ref(label(L_CREATE));
        }
        ~AttributedAssociation() {
            if (attribute) attribute->rel_ref(label(L_DESTROY));
            if (object) object->rel_ref(label(L_DESTROY));
        }
        AttributedAssociation(const AttributedAssociation&) = delete;
        AttributedAssociation& operator=(const AttributedAssociation&) = delete;

        Object* object;
        Attribute* attribute;
    };
    typedef typename UiList<AttributedAssociation>::cursor_t cursor_t;

    AttributedList() = default;
    ~AttributedList() override { destroyAssociations(); }

    // Circular search for the association of that very object, starting at the cursor (the
    // first link when the cursor is null or holds nothing) and wrapping past the end. 1 with the
    // cursor on the association's link; 0 with the cursor where the search began.
    int find(Object& object, cursor_t& cursor);
    // Calls f with each object of the list, in list order.
    template <class F>
    void forEachObject(F f) const {
        cursor_t c = nullptr;
        for (AttributedAssociation* a = _list.next(c); a; a = _list.next(c))
            if (a->object) f(a->object);
    }

    int route(GnStream& s) override;
    int encode(GnStream& s) override;
    int decode(GN_Specification id, GnStream& s) override;
    Element* fetch(GN_Specification id) override;
    Element* fetch(const char* name) override { return Context::fetch(name); }
    int insert(GN_Specification id, Element* value) override;
    int routeFastPath(GnStream& s) override;
    virtual int encodeFastPath(GnStream& s);
    virtual int decodeFastPath(GnStream& s);
    virtual int encodeFastPathToPreKeldar(GnStream& s);

    int32_t locate = 0;
    UiList<AttributedAssociation> _list;

private:
    // The labels of the reference traces and messages: each operation's signature with the
    // instance's types.
    enum LabelId { L_CREATE, L_DESTROY, L_ENCODE, L_DECODE, L_DECODE_FAST, L_FETCH, L_COUNT };
    static const char* label(LabelId which) {
        static const char* const signatures[L_COUNT] = {
            "AttributedList<Object, Attribute>::AttributedAssociation::AttributedAssociation(Object&)",
            "AttributedList<Object, Attribute>::AttributedAssociation::~AttributedAssociation()",
            "int AttributedList<Object, Attribute>::encode(GnStream&)",
            "int AttributedList<Object, Attribute>::decode(GN_Specification, GnStream&)",
            "int AttributedList<Object, Attribute>::decodeFastPath(GnStream&)",
            "Element* AttributedList<Object, Attribute>::fetch(GN_Specification)",
        };
        static const LabelTable<L_COUNT> texts(
            signatures, {{"Object", typeNameOf<Object>()}, {"Attribute", typeNameOf<Attribute>()}});
        return texts[which];
    }

    void destroyAssociations() {
        while (_list.listFirst) delete _list.delete_first();
    }
    // The associations that travel, in list order: a walk ends at an association without an
    // object, and objects whose enableRoute() is not 1 stay behind.
    void routable(UiList<AttributedAssociation>& out);
    AttributedAssociation* findMatch(Element* key);
    // A new association for the object that the key names, appended; null when no object is
    // known or can be made for the key, or when the record cannot take what the association
    // makes (the object when it is made here, the association, its attribute and its link).
    AttributedAssociation* associate(GnStream& s, Element& key, const char* releaseLabel);
    template <class X>
    static int readInto(GnStream& s, X& e, bool fast) {
        if (fast) return e.routeFastPath(s);
        Element* p = &e;
        return Element::route_decode(s, p);
    }
    int decodeEntry(GnStream& s, Element& key, int mode, bool fast);
    int encodeTagged(GnStream& s, int locateOverride);
    int encodeFast(GnStream& s, int locateOverride, bool current);
    int encodeFastEntry(GnStream& s, AttributedAssociation& a);
};

// The attributed list whose objects appear once; it adds nothing to the list.
template <class Object, class Attribute>
class AttributedSet : public AttributedList<Object, Attribute> {
public:
    AttributedSet() = default;
    ~AttributedSet() override = default;
};

template <class Object, class Attribute>
int AttributedList<Object, Attribute>::find(Object& object, cursor_t& cursor) {
    if (_list.count == 0) return 0;
    if (cursor == nullptr || cursor->elem == nullptr) cursor = _list.listFirst;
    UiLink<AttributedAssociation>* start = cursor;
    if (start->elem && start->elem->object == &object) return 1;
    for (;;) {
        cursor = cursor->next ? cursor->next : _list.listFirst;
        if (cursor == start) return 0;
        if (cursor->elem && cursor->elem->object == &object) return 1;
    }
}

template <class Object, class Attribute>
Element* AttributedList<Object, Attribute>::fetch(GN_Specification id) {
    if (id == SPEC_ATTRLIST_LOCATE) return Element::allocate_int(locate);
    log_field_not_recognized(label(L_FETCH), id);
    log_field_null_element(label(L_FETCH), id);
    return nullptr;
}

template <class Object, class Attribute>
int AttributedList<Object, Attribute>::insert(GN_Specification id, Element* value) {
    int v = 0;
    if (id == SPEC_ATTRLIST_LOCATE && value && value->to_int(v)) locate = v;
    disposeUnlinked(value);
    return 1;
}

template <class Object, class Attribute>
int AttributedList<Object, Attribute>::route(GnStream& s) {
    if (!s.decoding()) return Context::route(s);
    // A list's mode governs its own entries only, not what follows the list.
    int saved = s._list_update_mode;
    int rc = Context::route(s);
    s._list_update_mode = saved;
    return rc;
}

template <class Object, class Attribute>
int AttributedList<Object, Attribute>::routeFastPath(GnStream& s) {
    if (s.encoding()) return encodeFastPath(s);
    if (s.decoding()) return decodeFastPath(s);
    return 0;
}

template <class Object, class Attribute>
void AttributedList<Object, Attribute>::routable(UiList<AttributedAssociation>& out) {
    cursor_t c = nullptr;
    for (AttributedAssociation* a = _list.next(c); a && a->object; a = _list.next(c))
        if (a->object->enableRoute() == 1) out.insert_last(a);
}

template <class Object, class Attribute>
int AttributedList<Object, Attribute>::encode(GnStream& s) {
    return withOwnLocateFlags(s, [&](int saved) { return encodeTagged(s, saved); });
}

template <class Object, class Attribute>
int AttributedList<Object, Attribute>::encodeTagged(GnStream& s, int locateOverride) {
    if (peerProtocolVersion() >= 100) {
        if (locateOverride == 2) routeListOwnEntry(*this, s, SPEC_ATTRLIST_LOCATE, label(L_ENCODE));
        else routeListIntEntry(s, SPEC_ATTRLIST_LOCATE, listHeaderFlag(locateOverride, 0));
    }
    int rc = routeListIntEntry(s, SPEC_ATTRLIST_MODE, s._list_update_mode);
    int entries = SPEC_ATTRLIST_ENTRIES;
    s.route(entries);
    UiList<AttributedAssociation> out;
    routable(out);
    cursor_t c = nullptr;
    for (AttributedAssociation* a = out.next(c); a && rc; a = out.next(c))
        rc = routeListKey(s, a->object->key()) && a->object->route(s) && (!a->attribute || a->attribute->route(s));
    out.destroy();
    if (rc) rc = routeListEndMarker(s, ENDOFATTRIBUTEDLIST);
    return rc;
}

template <class Object, class Attribute>
int AttributedList<Object, Attribute>::encodeFastPath(GnStream& s) {
    if (peerProtocolVersion() < 200) return encodeFastPathToPreKeldar(s);
    return withOwnLocateFlags(s, [&](int saved) { return encodeFast(s, saved, true); });
}

template <class Object, class Attribute>
int AttributedList<Object, Attribute>::encodeFastPathToPreKeldar(GnStream& s) {
    return withOwnLocateFlags(s, [&](int saved) { return encodeFast(s, saved, false); });
}

template <class Object, class Attribute>
int AttributedList<Object, Attribute>::encodeFast(GnStream& s, int locateOverride, bool current) {
    int loc = listHeaderFlag(locateOverride, locate);
    int mode = s._list_update_mode;
    int rc = 1;
    if (current || peerProtocolVersion() >= 100) rc = s.route(loc);
    rc = rc && s.route(mode);
    UiList<AttributedAssociation> out;
    routable(out);
    int count = out.count;
    if (!current) rc = rc && s.route(count);
    cursor_t c = nullptr;
    for (AttributedAssociation* a = out.next(c); a && rc; a = out.next(c)) rc = encodeFastEntry(s, *a);
    out.destroy();
    if (current && rc) rc = routeListEndMarker(s, ENDOFATTRIBUTEDLIST);
    return rc;
}

template <class Object, class Attribute>
int AttributedList<Object, Attribute>::encodeFastEntry(GnStream& s, AttributedAssociation& a) {
    if (!routeListKey(s, a.object->key())) return 0;
    int type = a.object->sub_type();
    return s.route(type) && a.object->routeFastPath(s) && (!a.attribute || a.attribute->routeFastPath(s));
}

template <class Object, class Attribute>
typename AttributedList<Object, Attribute>::AttributedAssociation* AttributedList<Object, Attribute>::findMatch(
    Element* key) {
    cursor_t c = nullptr;
    for (AttributedAssociation* a = _list.next(c); a; a = _list.next(c))
        if (a->object && a->object->matches(key)) return a;
    return nullptr;
}

template <class Object, class Attribute>
typename AttributedList<Object, Attribute>::AttributedAssociation* AttributedList<Object, Attribute>::associate(
    GnStream& s, Element& key, const char* releaseLabel) {
    Object* o = nullptr;
    // Made here (no reference of the caller's to give back): a detached object, or what
    // allocate gives; located ones come with a reference.
    bool made = locate == 0;
    if constexpr (requires { { Object::detached(key) } -> std::convertible_to<Object*>; }) {
        if (s._decode_detached) {
            o = Object::detached(key);
            if (!o) return nullptr;
            made = true;
        }
    }
    if (!o && locate == 0) {
        if constexpr (requires { { Object::allocate(key) } -> std::convertible_to<Object*>; }) o = Object::allocate(key);
    } else if (!o) {
        if constexpr (requires { { Object::locate(key) } -> std::convertible_to<Object*>; }) o = Object::locate(key);
    }
    if (!o) return nullptr;
    auto* a = new AttributedAssociation(*o);
    if (!made) o->rel_ref(releaseLabel);  // the association holds its own reference now
    if ((made && !charge_decoded(s, *o)) || !charge_decoded(s, *a->attribute) ||
        !s.chargeBlock(sizeof(AttributedAssociation)) || !s.chargeBlock(sizeof(UiLink<AttributedAssociation>))) {
        delete a;  // a made object goes with it; a located one stays with the receiver's tables
        return nullptr;
    }
    cursor_t c = nullptr;
    _list.insert_last(a, c);
    return a;
}

template <class Object, class Attribute>
int AttributedList<Object, Attribute>::decodeEntry(GnStream& s, Element& key, int mode, bool fast) {
    AttributedAssociation* a = (mode == 1 || mode == 2) ? findMatch(&key) : nullptr;
    if (!a && mode == 2) {
        // An update-only list takes no new entries: the entry is read into scratch objects.
        Object* o = new Object;
        Attribute* at = new Attribute;
        int rc = charge_decoded(s, *o) && charge_decoded(s, *at) && readInto(s, *o, fast) && readInto(s, *at, fast);
        disposeUnlinked(o);
        disposeUnlinked(at);
        return rc;
    }
    if (!a) a = associate(s, key, fast ? label(L_DECODE_FAST) : label(L_DECODE));
    if (!a) return 0;
    return readInto(s, *a->object, fast) && readInto(s, *a->attribute, fast);
}

template <class Object, class Attribute>
int AttributedList<Object, Attribute>::decode(GN_Specification id, GnStream& s) {
    if (id == SPEC_ATTRLIST_MODE) {
        int mode = 0;
        if (!readListInt(s, mode)) return 0;
        s._list_update_mode = mode;
        if (mode == 0) destroyAssociations();
        return 1;
    }
    if (id != SPEC_ATTRLIST_ENTRIES) return Context::decode(id, s);
    const int mode = s._list_update_mode;
    return decodeListEntries(s, ENDOFATTRIBUTEDLIST, false,
                             [&](Element& key) { return decodeEntry(s, key, mode, false); });
}

template <class Object, class Attribute>
int AttributedList<Object, Attribute>::decodeFastPath(GnStream& s) {
    const int version = peerProtocolVersion();
    int loc = 0, mode = 1;
    // A sender below version 100 writes the mode word alone (encodeFastPathToPreKeldar): the
    // list keeps its own locate flag.
    if (version >= 100) {
        if (!readListHeaderWord(s, loc)) return 0;
        locate = loc;
    }
    if (!readListHeaderWord(s, mode)) return 0;
    s._list_update_mode = mode;
    if (mode == 0) destroyAssociations();
    // An old form's entry takes at least its key element (a type word and a value word) and the
    // object's type word: a count the record cannot hold is a lie, and nothing is read on it.
    constexpr int64_t kMinEntryBytes = 12;
    return decodeListEntries(
        s, ENDOFATTRIBUTEDLIST, version < 200,
        [&](Element& key) {
            int type = 0;  // read, not used: the object's class is the list's
            return s.route(type) && decodeEntry(s, key, mode, true);
        },
        kMinEntryBytes);
}

#endif
