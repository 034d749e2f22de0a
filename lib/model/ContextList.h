#ifndef GANTREL_MODEL_CONTEXTLIST_H
#define GANTREL_MODEL_CONTEXTLIST_H

// ContextList<Object>: a list of contexts that travels between the daemons as one context.
//
// A list either owns its elements (removing one deletes it) or counts references on them
// (linking one takes a reference, removing one releases it), or neither. Decoding merges the
// arriving elements into the list by the stream's list-update mode: 0 replace, 1 update and
// append, 2 update only. With the locate flag set, an element the list does not hold is first
// looked up among the objects the receiver already knows (Object::locate, where the element
// class has one).
//
// Which elements the list deletes: the owns flag that a peer sends governs only the elements
// that the decode itself creates. An element the list held before a decode keeps the way it
// was held, and one linked by locate belongs to the receiver's own tables: neither is ever
// deleted because of a received flag (a counting list still releases the one reference it
// holds). The list records these exceptions per element until it is next emptied.
//
// Attributes: 5003 the owns flag, 5004 the locate flag (fetch and insert); 5001 the elements
// and 5002 the update mode exist only on the wire.
//
// Tagged form, inside the context framing: [5004, locate] (left out towards peers below 100),
// 5003, owns, 5002, mode, 5001, then (key, element) for every element whose enableRoute() is
// non-zero, then the string ENDOFCONTEXTLIST.
// Fast form (routeFastPath): locate, owns, mode as XDR ints, then (key, type code, the
// element's fast form) triples and the end marker. Towards peers below 200: [locate] (from
// 100 on), owns, mode, the count of triples, the triples, and no marker.
//
// What the list needs of Object: key(), matches(Element*), enableRoute(), sub_type(), route,
// routeFastPath, contextReadLock/contextUnLock, get_ref/rel_ref, a virtual destructor, and
// optionally a static Object* locate(Element&) that returns an object with one reference
// held for the caller.
//
// Decoding charges every element it makes and every link it adds against the record being read
// (charge_decoded, NetStream::charge): a list of tiny elements fails once the record's decode
// budget is spent.
//
// The list takes no lock; its owner serialises its use.

#include <concepts>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unordered_map>

#include "log/dprintf.h"
#include "model/Context.h"
#include "model/ListStream.h"
#include "stream/GnStream.h"
#include "util/PeerVersion.h"
#include "util/UiList.h"

inline constexpr const char ENDOFCONTEXTLIST[] = ".end of context list.";

template <class Object>
class ContextList : public Context {
public:
    typedef typename UiList<Object>::cursor_t cursor_t;

    // A new list is empty, counts references and neither owns nor locates.
    ContextList() = default;
    ~ContextList() override { removeAll(label(L_CLEAR)); }

    int route(GnStream& s) override;
    int encode(GnStream& s) override;
    int decode(GN_Specification id, GnStream& s) override;
    Element* fetch(GN_Specification id) override;
    Element* fetch(const char* name) override { return Context::fetch(name); }
    int insert(GN_Specification id, Element* value) override;
    int routeFastPath(GnStream& s) override;

    // Hooks called after an element joins or leaves the list.
    virtual void actionOnInsert(Object*) {}
    virtual void actionOnDelete(Object*) {}
    virtual int encodeFastPath(GnStream& s);
    virtual int decodeFastPath(GnStream& s);
    virtual int encodeFastPathToPreKeldar(GnStream& s);

    // Appends e (the cursor ends on the new link); a non-null element gets the insert hook and,
    // on a counting list, a reference. A null element is linked bare.
    void insert_last(Object* e, cursor_t& c);
    // Removes every element: an owned one is deleted, otherwise a counting list releases it.
    void clearList() { removeAll(label(L_CLEAR)); }
    // Removes every element without deleting any (a counting list releases each); the list is
    // empty and the cursor null afterwards.
    void destroy(cursor_t& c);

    int32_t _owns_elements = 0;
    int32_t _locate_elements = 0;
    bool _count_references = true;
    UiList<Object> _list;

private:
    // The labels of the reference traces and messages: each operation's signature with the
    // instance's element type.
    enum LabelId { L_CLEAR, L_INSERT_LAST, L_DESTROY, L_DECODE, L_DECODE_FAST, L_ENCODE, L_INSERT, L_COUNT };
    static const char* label(LabelId which) {
        static const char* const signatures[L_COUNT] = {
            "void ContextList<Object>::clearList()",
            "void ContextList<Object>::insert_last(Object*, typename UiList<Element>::cursor_t&)",
            "void ContextList<Object>::destroy(typename UiList<Element>::cursor_t&)",
            "int ContextList<Object>::decode(GN_Specification, GnStream&)",
            "int ContextList<Object>::decodeFastPath(GnStream&)",
            "int ContextList<Object>::encode(GnStream&)",
            "int ContextList<Object>::insert(GN_Specification, Element*)",
        };
        static const LabelTable<L_COUNT> texts(signatures, {{"Object", typeNameOf<Object>()}});
        return texts[which];
    }

    // Whether removing e deletes it: its recorded exception, else the owns flag.
    bool owned(Object* e) const {
        if (_held_as) {
            auto it = _held_as->find(e);
            if (it != _held_as->end()) return it->second;
        }
        return _owns_elements != 0;
    }
    // Takes a new owns flag. When the flag changes, every element already linked keeps the way
    // it was held so far: a received flag governs only what is linked afterwards.
    void setOwns(int v);
    void removeAll(const char* releaseLabel);

    Object* findMatch(Element* key);
    // Links the object the receiver knows under `key` into `linked`, when the list locates and
    // the element class can (null when it knows none); the reference that locate handed over is
    // given back under `releaseLabel`. 0 when the record cannot take the link.
    int locateAndLink(GnStream& s, Element& key, const char* releaseLabel, Object*& linked);
    // Links a decoded element, or disposes of it when the update-only mode takes no new ones.
    // 0 (the element disposed of) when the record cannot take its link.
    int takeNew(GnStream& s, Object* e, int mode);
    // Charges the link of one more element against the record being decoded.
    static int chargeLink(GnStream& s) { return s.chargeBlock(sizeof(UiLink<Object>)); }

    int encodeTagged(GnStream& s, int locateOverride);
    int decodeElements(GnStream& s);
    int writeFastHeader(GnStream& s, int locateOverride, bool withLocate);
    int encodeFastElement(GnStream& s, Object& e);
    int encodeFastCurrent(GnStream& s, int locateOverride);
    int encodeFastPre(GnStream& s, int locateOverride);

    // Elements whose removal does not follow the owns flag: true = delete, false = never. Made
    // for the first such element: most lists never have one.
    std::unique_ptr<std::unordered_map<Object*, bool>> _held_as;
    std::unordered_map<Object*, bool>& heldAs() {
        if (!_held_as) _held_as = std::make_unique<std::unordered_map<Object*, bool>>();
        return *_held_as;
    }
};

template <class Object>
void ContextList<Object>::insert_last(Object* e, cursor_t& c) {
    // Records of an emptied list are stale (its links were freed behind its back).
    if (_list.count == 0) _held_as.reset();
    _list.insert_last(e, c);
    if (!e) return;
    actionOnInsert(e);
    if (_count_references) e->get_ref(label(L_INSERT_LAST));
}

template <class Object>
void ContextList<Object>::removeAll(const char* releaseLabel) {
    while (_list.listFirst) {
        Object* e = _list.delete_first();
        if (!e) continue;
        actionOnDelete(e);
        if (owned(e)) delete e;
        else if (_count_references) e->rel_ref(releaseLabel);
    }
    _held_as.reset();
}

template <class Object>
void ContextList<Object>::destroy(cursor_t& c) {
    while (_list.listFirst) {
        Object* e = _list.delete_first();
        if (!e) continue;
        actionOnDelete(e);
        if (_count_references) e->rel_ref(label(L_DESTROY));
    }
    _list.destroy(c);
    _held_as.reset();
}

template <class Object>
void ContextList<Object>::setOwns(int v) {
    bool was = _owns_elements != 0;
    if (was != (v != 0))
        for (UiLink<Object>* l = _list.listFirst; l; l = l->next)
            if (l->elem) heldAs().try_emplace(l->elem, was);
    _owns_elements = v;
}

template <class Object>
Element* ContextList<Object>::fetch(GN_Specification id) {
    switch (id) {
    case SPEC_CTXLIST_OWNS: return Element::allocate_int(_owns_elements);
    case SPEC_CTXLIST_LOCATE: return Element::allocate_int(_locate_elements);
    default:
        dprintfx(0x83, 32, 7, "%s: 2539-591 %s (%d) not recognized by fetch()\n", dprintf_command(),
                 specification_name(id), id);
        return nullptr;
    }
}

template <class Object>
int ContextList<Object>::insert(GN_Specification id, Element* value) {
    int v = 0;
    switch (id) {
    case SPEC_CTXLIST_OWNS:
        if (value && value->to_int(v)) setOwns(v);
        break;
    case SPEC_CTXLIST_LOCATE:
        if (value && value->to_int(v)) _locate_elements = v;
        break;
    case SPEC_CTXLIST_ELEMENTS:
        // The elements never arrive as an attribute: the decoders read them themselves.
        std::abort();
    default:
        std::fprintf(stderr, "%s(%d) not recognized by %s\n", specification_name(id), id, label(L_INSERT));
        dprintfx(0x83, 32, 8, "%s: 2539-592 %s (%d) not recognized by insert()\n", dprintf_command(),
                 specification_name(id), id);
        break;
    }
    disposeUnlinked(value);
    return 1;
}

template <class Object>
int ContextList<Object>::route(GnStream& s) {
    if (!s.decoding()) return Context::route(s);
    // A list's mode governs its own elements only, not the entries that follow the list.
    int saved = s._list_update_mode;
    int rc = Context::route(s);
    s._list_update_mode = saved;
    return rc;
}

template <class Object>
int ContextList<Object>::routeFastPath(GnStream& s) {
    if (s.encoding()) return encodeFastPath(s);
    if (s.decoding()) return decodeFastPath(s);
    return 0;
}

template <class Object>
int ContextList<Object>::encode(GnStream& s) {
    return withOwnLocateFlags(s, [&](int saved) { return encodeTagged(s, saved); });
}

template <class Object>
int ContextList<Object>::encodeTagged(GnStream& s, int locateOverride) {
    bool locateSent = true;
    if (peerProtocolVersion() >= 100) {
        if (locateOverride == 2)
            locateSent = routeListOwnEntry(*this, s, SPEC_CTXLIST_LOCATE, label(L_ENCODE));
        else
            locateSent = routeListIntEntry(s, SPEC_CTXLIST_LOCATE, listHeaderFlag(locateOverride, 0));
    }
    if (s._owns_override == 2) {
        if (locateSent) routeListOwnEntry(*this, s, SPEC_CTXLIST_OWNS, label(L_ENCODE));
    } else {
        routeListIntEntry(s, SPEC_CTXLIST_OWNS, listHeaderFlag(s._owns_override, 0));
    }
    int rc = routeListIntEntry(s, SPEC_CTXLIST_MODE, s._list_update_mode);
    int elements = SPEC_CTXLIST_ELEMENTS;
    s.route(elements);
    cursor_t c = nullptr;
    for (Object* e = _list.next(c); e; e = _list.next(c)) {
        if (!e->enableRoute()) continue;
        if (!rc) break;
        rc = routeListKey(s, e->key());
        if (!rc) break;
        e->contextReadLock(&s);
        rc = e->route(s);
        e->contextUnLock(&s);
    }
    if (rc) rc = routeListEndMarker(s, ENDOFCONTEXTLIST);
    return rc;
}

template <class Object>
int ContextList<Object>::decode(GN_Specification id, GnStream& s) {
    switch (id) {
    case SPEC_CTXLIST_MODE: {
        int mode = 0;
        if (!readListInt(s, mode)) return 0;
        s._list_update_mode = mode;
        if (mode == 0) removeAll(label(L_CLEAR));
        return 1;
    }
    case SPEC_CTXLIST_ELEMENTS: return decodeElements(s);
    default: return Context::decode(id, s);
    }
}

template <class Object>
Object* ContextList<Object>::findMatch(Element* key) {
    cursor_t c = nullptr;
    for (Object* e = _list.next(c); e; e = _list.next(c))
        if (e->matches(key)) return e;
    return nullptr;
}

template <class Object>
int ContextList<Object>::locateAndLink(GnStream& s, Element& key, const char* releaseLabel, Object*& linked) {
    linked = nullptr;
    if constexpr (requires { { Object::locate(key) } -> std::convertible_to<Object*>; }) {
        if (!_locate_elements) return 1;
        Object* o = Object::locate(key);
        if (!o) return 1;
        if (!chargeLink(s)) {
            o->rel_ref(releaseLabel);
            return 0;
        }
        cursor_t c = nullptr;
        insert_last(o, c);
        // A located object belongs to the receiver's tables: this list never deletes it.
        if (_owns_elements) heldAs()[o] = false;
        o->rel_ref(releaseLabel);
        linked = o;
    } else {
        (void)s;
        (void)key;
        (void)releaseLabel;
    }
    return 1;
}

template <class Object>
int ContextList<Object>::takeNew(GnStream& s, Object* e, int mode) {
    if (mode == 2) {
        // An update-only list takes no new elements.
        disposeUnlinked(e);
        return 1;
    }
    if (!chargeLink(s)) {
        disposeUnlinked(e);
        return 0;
    }
    cursor_t c = nullptr;
    insert_last(e, c);
    return 1;
}

template <class Object>
int ContextList<Object>::decodeElements(GnStream& s) {
    const int mode = s._list_update_mode;
    return decodeListEntries(s, ENDOFCONTEXTLIST, false, [&](Element& key) {
        Object* target = (mode == 1 || mode == 2) ? findMatch(&key) : nullptr;
        if (!target && mode != 2 && !locateAndLink(s, key, label(L_DECODE), target)) return 0;
        Element* got = target;
        if (!Element::route_decode(s, got)) return 0;
        if (target) return 1;
        Object* made = dynamic_cast<Object*>(got);
        if (!made) {
            // Something other than a list element: the stream is not this list's.
            disposeUnlinked(got);
            return 0;
        }
        return takeNew(s, made, mode);
    });
}

template <class Object>
int ContextList<Object>::writeFastHeader(GnStream& s, int locateOverride, bool withLocate) {
    int locate = listHeaderFlag(locateOverride, _locate_elements);
    int owns = listHeaderFlag(s._owns_override, _owns_elements);
    int mode = s._list_update_mode;
    if (withLocate && !s.route(locate)) return 0;
    return s.route(owns) && s.route(mode);
}

template <class Object>
int ContextList<Object>::encodeFastElement(GnStream& s, Object& e) {
    if (!routeListKey(s, e.key())) return 0;
    int type = e.sub_type();
    if (!s.route(type)) return 0;
    e.contextReadLock(&s);
    int rc = e.routeFastPath(s);
    e.contextUnLock(&s);
    return rc;
}

template <class Object>
int ContextList<Object>::encodeFastPath(GnStream& s) {
    if (peerProtocolVersion() < 200) return encodeFastPathToPreKeldar(s);
    return withOwnLocateFlags(s, [&](int saved) { return encodeFastCurrent(s, saved); });
}

template <class Object>
int ContextList<Object>::encodeFastCurrent(GnStream& s, int locateOverride) {
    int rc = writeFastHeader(s, locateOverride, true);
    cursor_t c = nullptr;
    for (Object* e = _list.next(c); e; e = _list.next(c)) {
        if (!e->enableRoute()) continue;
        if (!rc) break;
        rc = encodeFastElement(s, *e);
    }
    if (rc) rc = routeListEndMarker(s, ENDOFCONTEXTLIST);
    return rc;
}

template <class Object>
int ContextList<Object>::encodeFastPathToPreKeldar(GnStream& s) {
    return withOwnLocateFlags(s, [&](int saved) { return encodeFastPre(s, saved); });
}

template <class Object>
int ContextList<Object>::encodeFastPre(GnStream& s, int locateOverride) {
    int rc = writeFastHeader(s, locateOverride, peerProtocolVersion() >= 100);
    UiList<Object> routed;
    cursor_t c = nullptr;
    for (Object* e = _list.next(c); e; e = _list.next(c))
        if (e->enableRoute()) routed.insert_last(e);
    int count = routed.count;
    if (rc) rc = s.route(count);
    c = nullptr;
    for (Object* e = routed.next(c); e && rc; e = routed.next(c)) rc = encodeFastElement(s, *e);
    routed.destroy();
    return rc;
}

template <class Object>
int ContextList<Object>::decodeFastPath(GnStream& s) {
    int locate = 0, owns = 0, mode = 1;
    if (!readListHeaderWord(s, locate)) return 0;
    _locate_elements = locate;
    if (!readListHeaderWord(s, owns)) return 0;
    setOwns(owns);
    if (!readListHeaderWord(s, mode)) return 0;
    s._list_update_mode = mode;
    if (mode == 0) removeAll(label(L_CLEAR));
    return decodeListEntries(s, ENDOFCONTEXTLIST, peerProtocolVersion() < 200, [&](Element& key) {
        int type = 0;
        if (!s.route(type)) return 0;
        Object* target = (mode == 1 || mode == 2) ? findMatch(&key) : nullptr;
        if (!target && mode != 2 && !locateAndLink(s, key, label(L_DECODE_FAST), target)) return 0;
        if (target) return target->routeFastPath(s);
        Context* made = Context::allocate_context(type);
        Object* e = dynamic_cast<Object*>(made);
        if (!e) {
            // No class for that code, or one that is not a list element.
            disposeUnlinked(made);
            return 0;
        }
        if (!charge_decoded(s, *e) || !e->routeFastPath(s)) {
            disposeUnlinked(e);  // a new element that failed to decode is not kept
            return 0;
        }
        return takeNew(s, e, mode);
    });
}

#endif
