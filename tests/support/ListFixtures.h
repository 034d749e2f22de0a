#ifndef GANTREL_TESTS_LISTFIXTURES_H
#define GANTREL_TESTS_LISTFIXTURES_H

// Fixtures of the list tests.
//
// Contexts: A ListItem has an id (its key) and a value, travels in the tagged
// form (ids 9111 and 9112) and in the fast form (the two ints), and records what the lists do to
// it: whether it is alive (by its serial number), its reference labels, and whether it was routed under its read lock.
// ListItemB is a second class a list may hold beside it; KnownItem is one that a receiver can
// locate among the objects it already knows, or allocate from a key.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/Context.h"
#include "stream/GnStream.h"
#include "support/XdrWords.h"
#include "util/PeerVersion.h"

class ListItem : public Context {
public:
    static constexpr GN_Type kType = 9101;
    static constexpr GN_Specification kId = 9111, kValue = 9112;

    explicit ListItem(int i = 0, int v = 0) : id(i), value(v), serial(++serials()) { live().insert(serial); }
    ~ListItem() override { live().erase(serial); }
    // Items are told apart by serial number: a new item may take a deleted one's address.
    static long& serials() {
        static long n = 0;
        return n;
    }
    static std::set<long>& live() {
        static std::set<long> s;
        return s;
    }
    static bool alive(long serial) { return live().count(serial) != 0; }
    static std::vector<std::string>& labels() {
        static std::vector<std::string> l;
        return l;
    }
    static bool sawLabel(const std::string& l) {
        return std::find(labels().begin(), labels().end(), l) != labels().end();
    }

    GN_Type sub_type() const override { return kType; }
    virtual Element* key() { return Element::allocate_int(id); }
    virtual int matches(Element* k) {
        int v = 0;
        return k->to_int(v) && v == id;
    }
    virtual int enableRoute() { return routable; }

    using Context::fetch;
    Element* fetch(GN_Specification f) override {
        if (f == kId) return Element::allocate_int(id);
        if (f == kValue) return Element::allocate_int(value);
        return nullptr;
    }
    int insert(GN_Specification f, Element* e) override {
        if (f == kId) e->to_int(id);
        if (f == kValue) e->to_int(value);
        e->deallocate();
        return 1;
    }
    int encode(GnStream& s) override {
        note(s);
        return !failRoute && route_variable(s, kId) && route_variable(s, kValue);
    }
    int routeFastPath(GnStream& s) override {
        note(s);
        return !failRoute && s.route(id) && s.route(value);
    }
    int get_ref(const char* l) override {
        labels().push_back(l ? l : "NULL");
        return Context::get_ref(l);
    }
    int rel_ref(const char* l) override {
        labels().push_back(l ? l : "NULL");
        return Context::rel_ref(l);
    }
    void contextReadLock(GnStream*) override { ++lockDepth; }
    void contextUnLock(GnStream*) override { --lockDepth; }

    int id;
    int value;
    const long serial;
    int routable = 1;
    bool failRoute = false;
    int lockDepth = 0;
    bool routedUnlocked = false;
    int overrideSeen = -1;  // the stream's locate override while this item was written

private:
    void note(GnStream& s) {
        if (!s.encoding()) return;
        if (lockDepth == 0) routedUnlocked = true;
        overrideSeen = s._locate_override;
    }
};

class ListItemB : public ListItem {
public:
    static constexpr GN_Type kType = 9102;
    using ListItem::ListItem;
    GN_Type sub_type() const override { return kType; }
};

class KnownItem : public ListItem {
public:
    static constexpr GN_Type kType = 9103;
    using ListItem::ListItem;
    GN_Type sub_type() const override { return kType; }
    // The objects a receiver knows, by id.
    static std::vector<KnownItem*>& known() {
        static std::vector<KnownItem*> k;
        return k;
    }
    static KnownItem* locate(Element& key) {
        for (KnownItem* k : known())
            if (k->matches(&key)) {
                k->get_ref("locate");
                return k;
            }
        return nullptr;
    }
    static KnownItem* allocate(Element& key) {
        int v = 0;
        return key.to_int(v) ? new KnownItem(v) : nullptr;
    }
};

inline const bool kListItemsRegistered = [] {
    context_factory().add_context_allocator(ListItem::kType, []() -> Context* { return new ListItem; });
    context_factory().add_context_allocator(ListItemB::kType, []() -> Context* { return new ListItemB; });
    context_factory().add_context_allocator(KnownItem::kType, []() -> Context* { return new KnownItem; });
    return true;
}();

// Makes the calling thread serve a peer of the given version (negative: no known peer).
struct ScopedPeer {
    explicit ScopedPeer(int v) { setPeerProtocolVersionOverride(v); }
    ~ScopedPeer() { setPeerProtocolVersionOverride(-1); }
};

// The two stream forms of a list.
enum Form { TAGGED, FAST };
inline const char* formName(Form f) { return f == TAGGED ? "tagged" : "fast"; }
template <class L>
int routeList(L& l, GnStream& s, Form f) {
    return f == TAGGED ? l.route(s) : l.routeFastPath(s);
}

// The words of the list in one form under the stream settings given; checks that the locate
// override is put back.
template <class L>
std::vector<uint32_t> encodeList(L& l, Form f, int mode, int locateOverride = 2, int ownsOverride = 2,
                                 int* rc = nullptr) {
    return encodedWords(
        [&](GnStream& s) {
            s._list_update_mode = mode;
            s._locate_override = locateOverride;
            s._owns_override = ownsOverride;
            int r = routeList(l, s, f);
            EXPECT_EQ(s._locate_override, locateOverride) << "the override is put back";
            return r;
        },
        rc);
}

// The tagged form of an item of the given class.
inline Words taggedItem(GN_Type sub, int id, int value) {
    return Words().i(17).i(sub).i(ListItem::kId).el(id).i(ListItem::kValue).el(value).i(0);
}

#endif
