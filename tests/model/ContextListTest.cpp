/*
 * Checks how ContextList takes in, releases and deletes its elements, what it writes for each peer
 * version, and how it merges what it reads. Tests fill lists with raw item pointers through add,
 * then clear, encode or decode them and look at the contents, the reference counts and which items
 * are still alive. Items are tracked by serial, since a pointer cannot be followed once a list may
 * have deleted its element. Decodes read either the words of a sender list or words written by
 * hand, among them damaged ones. The known objects and the reference labels are shared between
 * tests and are emptied by the tests that use them.
 */
#include "model/ContextList.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/ListFixtures.h"

namespace {

// A list that counts its hook calls.
template <class T>
struct HookedList : ContextList<T> {
    void actionOnInsert(T*) override { ++inserted; }
    void actionOnDelete(T*) override { ++deleted; }
    // Counts elements, not links: a null element adds a link but calls no hook, so three
    // insertions with one null give 2.
    int inserted = 0;
    int deleted = 0;
};

template <class T>
void add(ContextList<T>& l, T* e) {
    // insert_last takes the cursor by reference and needs a variable, though no caller here uses
    // the position.
    typename ContextList<T>::cursor_t c = nullptr;
    l.insert_last(e, c);
}

// Reads id and value of each element without a null check, so it is not for a list that holds a
// bare link.
template <class T>
std::vector<std::pair<int, int>> contents(ContextList<T>& l) {
    std::vector<std::pair<int, int>> r;
    for (UiLink<T>* k = l._list.listFirst; k; k = k->next) r.emplace_back(k->elem->id, k->elem->value);
    return r;
}

// Gives back a test's own reference, or deletes an item nobody holds.
void drop(ListItem* e) {
    // rel_ref deletes the item when the count reaches 0, so an item at 0 is first raised to 1 and
    // then released. An item at 1 just loses the test's reference.
    if (e->display_ref() == 0) e->get_ref("test");
    e->rel_ref("test");
}

}  // namespace

// Clearing or destructing an owning list deletes its elements even while the test holds a
// reference. Without ownership a counting list only gives its reference back: held goes from 2 to
// 1 and lives, sole goes from 1 to 0 and dies. destroy() does not act on ownership: with owns set
// and counting off, both items survive.
TEST(ContextListTest, RemovalFollowsOwnershipAndCounting) {
    enum Op { CLEAR, DESTROY, DESTRUCTOR };
    struct Case {
        const char* name;
        Op op;
        int owns;
        bool counts;
        bool heldAlive;  // the item the test holds a reference on as well survives (with that one)
        bool soleAlive;  // the item that only the list holds survives
    } cases[] = {
        {"clear owning", CLEAR, 1, true, false, false},
        {"clear counting", CLEAR, 0, true, true, false},
        {"clear neither", CLEAR, 0, false, true, true},
        {"destroy owning counting", DESTROY, 1, true, true, false},
        {"destroy owning only", DESTROY, 1, false, true, true},
        {"destructor owning", DESTRUCTOR, 1, true, false, false},
        {"destructor counting", DESTRUCTOR, 0, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* l = new HookedList<ListItem>;
        // Both flags are set before the first insertion, because an insertion takes a reference
        // only if counting is on at that moment.
        l->_owns_elements = c.owns;
        l->_count_references = c.counts;
        auto* held = new ListItem(1);
        auto* sole = new ListItem(2);
        // Copied now, because either item may be deleted before its survival is checked.
        const long heldSerial = held->serial, soleSerial = sole->serial;
        held->get_ref("test");
        add<ListItem>(*l, held);
        // The template argument is written out because T cannot be deduced from nullptr.
        add<ListItem>(*l, nullptr);  // a bare link in the middle does not stop the removal
        add<ListItem>(*l, sole);
        EXPECT_EQ(l->inserted, 2);
        EXPECT_EQ(l->_list.count, 3);
        EXPECT_EQ(held->display_ref(), c.counts ? 2 : 1);
        // destroy() gets a cursor on a real link, so the check that it comes back null means
        // something.
        ContextList<ListItem>::cursor_t cur = l->_list.listFirst;
        if (c.op == CLEAR) l->clearList();
        if (c.op == DESTROY) {
            l->destroy(cur);
            EXPECT_EQ(cur, nullptr);
        }
        // In the destructor cases the list and its counters are gone once it is deleted; they are
        // judged by the items alone.
        if (c.op != DESTRUCTOR) {
            EXPECT_EQ(l->_list.count, 0);
            EXPECT_EQ(l->deleted, 2);
        }
        delete l;
        EXPECT_EQ(ListItem::alive(heldSerial), c.heldAlive);
        EXPECT_EQ(ListItem::alive(soleSerial), c.soleAlive);
        if (c.heldAlive) {
            EXPECT_EQ(held->display_ref(), 1);
            drop(held);
        }
        // A surviving sole item has no holder left and would leak; drop takes a reference and
        // releases it again.
        if (c.soleAlive) {
            EXPECT_EQ(sole->display_ref(), 0);
            drop(sole);
        }
    }
}

TEST(ContextListTest, ReferenceLabelsAndRoutingLines) {
    auto* e = new ListItem(1);
    e->get_ref("test");
    // Cleared after the test's own get_ref, so the exact comparison below sees only labels from
    // the list's methods.
    ListItem::labels().clear();
    ContextList<ListItem> l;
    add(l, e);
    l.clearList();
    add(l, e);
    ContextList<ListItem>::cursor_t c = nullptr;
    // destroy() also accepts a null cursor and still empties the list.
    l.destroy(c);
    // Each reference is taken and given back under the full signature of the method that does it:
    // insert and clear, then insert and destroy. Renaming a method or changing its parameters
    // changes these texts.
    EXPECT_EQ(ListItem::labels(),
              (std::vector<std::string>{
                  "void ContextList<Object>::insert_last(Object*, typename UiList<Element>::cursor_t&) [with Object = "
                  "ListItem]",
                  "void ContextList<Object>::clearList() [with Object = ListItem]",
                  "void ContextList<Object>::insert_last(Object*, typename UiList<Element>::cursor_t&) [with Object = "
                  "ListItem]",
                  "void ContextList<Object>::destroy(typename UiList<Element>::cursor_t&) [with Object = ListItem]",
              }));
    e->rel_ref("test");

    ScopedCapture cap(D_ROUTE);
    // The list is empty by now, so the lines looked for come from its flags, not from elements.
    encodeList(l, TAGGED, 1);
    std::string log = cap->all();
    const char* fn = "int ContextList<Object>::encode(GnStream&) [with Object = ListItem]\n";
    EXPECT_NE(log.find(std::string("Routed ContextListLocate (5004) in ") + fn), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("Routed ContextListOwns (5003) in ") + fn), std::string::npos);
}

TEST(ContextListTest, FlagAttributesAndUnknownIds) {
    ScopedCapture cap(D_ALWAYS);
    ContextList<ListItem> l;
    l._locate_elements = 3;
    Element* e = l.fetch(SPEC_CTXLIST_LOCATE);
    int v = 0;
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->to_int(v));
    EXPECT_EQ(v, 3);  // the raw value
    e->deallocate();

    // An element that reports its own destruction, which shows that insert() consumes the value it
    // is given. The flag it points to has to outlive it.
    struct Probe : ElementInt {
        Probe(int v, bool* gone) : ElementInt(v), gone_(gone) {}
        ~Probe() override { *gone_ = true; }
        bool* gone_;
    };
    bool gone = false;
    EXPECT_EQ(l.insert(SPEC_CTXLIST_OWNS, new Probe(1, &gone)), 1);
    EXPECT_TRUE(gone);
    EXPECT_EQ(l._owns_elements, 1);
    e = l.fetch(SPEC_CTXLIST_OWNS);
    EXPECT_TRUE(e->to_int(v));
    EXPECT_EQ(v, 1);
    e->deallocate();
    EXPECT_TRUE(cap->all().empty());

    // The ids for the elements and for the update mode appear in a stream but cannot be fetched as
    // attributes: the answer is null and a message in the log.
    EXPECT_EQ(l.fetch(SPEC_CTXLIST_ELEMENTS), nullptr);
    EXPECT_EQ(l.fetch(SPEC_CTXLIST_MODE), nullptr);
    std::string log = cap->all();
    EXPECT_NE(log.find("2539-591 ContextListElements (5001) not recognized by fetch()\n"), std::string::npos) << log;
    EXPECT_NE(log.find("2539-591 ContextListUpdateMode (5002) not recognized by fetch()\n"), std::string::npos);

    cap->clear();
    gone = false;
    // An unknown id is reported twice, on stderr and in the log, so both are captured. insert()
    // still returns 1, deletes the value and leaves the owns flag as it was.
    testing::internal::CaptureStderr();
    EXPECT_EQ(l.insert(4711, new Probe(5, &gone)), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(gone);
    EXPECT_EQ(l._owns_elements, 1);
    EXPECT_EQ(err, "Unknown(4711)(4711) not recognized by int ContextList<Object>::insert(GN_Specification, "
                   "Element*) [with Object = ListItem]\n");
    EXPECT_NE(cap->all().find("2539-592 Unknown(4711) (4711) not recognized by insert()\n"), std::string::npos);
}

// Unlike an unknown id, which is reported and accepted, the id of the elements ends the process
// when inserted as an attribute. The statement runs in a child process, so the tests after it go
// on.
TEST(ContextListDeathTest, ElementsAsAnAttributeAbort) {
    EXPECT_DEATH(
        {
            ContextList<ListItem> l;
            l.insert(SPEC_CTXLIST_ELEMENTS, Element::allocate_int(1));
        },
        "");
}

TEST(ContextListTest, FastPathRoutesNothingInFreeMode) {
    ContextList<ListItem> l;
    auto* a = new ListItem(1, 2);
    add(l, a);
    GnStream s(nullptr, false);
    // Neither encoding nor decoding: the call returns 0 without touching the element. The stream
    // is then switched to encoding and its record closed, to show that nothing had been written.
    s.xdrs->x_op = XDR_FREE;
    EXPECT_EQ(l.routeFastPath(s), 0);
    s.encode();
    s.endofrecord(TRUE);
    EXPECT_EQ(s.output().size(), 4u);  // the record mark of an empty record
    EXPECT_EQ(a->overrideSeen, -1);
}

// The owns flag goes to each version tested, the locate flag not to 99 or 80. An override of 2
// sends the list's own value, 0 sends 0, and another value sends 1: with overrides 0 and 7 the
// list's locate 3 goes out as 0 and its owns 0 as 1. Fast layouts for 250 and unknown peers end
// with a marker; 150 and 80 have a count instead.
TEST(ContextListTest, EncodingsPerPeerVersion) {
    const int kNone = -1;
    Words key7 = Words().el(7);
    Words item7 = taggedItem(ListItem::kType, 7, 70);
    Words fast7 = Words().el(7).i(ListItem::kType).i(7).i(70);
    Words tail = Words().i(5002).el(1).i(5001).add(key7).add(item7).strEl(ENDOFCONTEXTLIST).i(0);
    Words empty = Words().i(5002).el(1).i(5001).strEl(ENDOFCONTEXTLIST).i(0);
    struct Case {
        const char* name;
        Form form;
        int version;
        int locateOverride, ownsOverride;
        bool routable;
        Words expect;
    } cases[] = {
        {"tagged 150", TAGGED, 150, 2, 2, true, Words().i(17).i(17).i(5004).el(3).i(5003).el(0).add(tail)},
        {"tagged unknown peer", TAGGED, kNone, 2, 2, true, Words().i(17).i(17).i(5004).el(3).i(5003).el(0).add(tail)},
        {"tagged 99", TAGGED, 99, 2, 2, true, Words().i(17).i(17).i(5003).el(0).add(tail)},
        {"tagged overrides 0 and 7", TAGGED, 250, 0, 7, true,
         Words().i(17).i(17).i(5004).el(0).i(5003).el(1).add(tail)},
        {"tagged overrides 7 and 0", TAGGED, 150, 7, 0, true,
         Words().i(17).i(17).i(5004).el(1).i(5003).el(0).add(tail)},
        {"tagged nothing routable", TAGGED, 150, 2, 2, false,
         Words().i(17).i(17).i(5004).el(3).i(5003).el(0).add(empty)},
        {"fast 250", FAST, 250, 2, 2, true, Words().i(3).i(0).i(1).add(fast7).strEl(ENDOFCONTEXTLIST)},
        {"fast unknown peer", FAST, kNone, 2, 2, true, Words().i(3).i(0).i(1).add(fast7).strEl(ENDOFCONTEXTLIST)},
        {"fast 250 overrides 0 and 5", FAST, 250, 0, 5, true,
         Words().i(0).i(1).i(1).add(fast7).strEl(ENDOFCONTEXTLIST)},
        {"fast 250 nothing routable", FAST, 250, 2, 2, false, Words().i(3).i(0).i(1).strEl(ENDOFCONTEXTLIST)},
        {"fast 150", FAST, 150, 2, 2, true, Words().i(3).i(0).i(1).i(1).add(fast7)},
        {"fast 150 overrides 7 and 0", FAST, 150, 7, 0, true, Words().i(1).i(0).i(1).i(1).add(fast7)},
        {"fast 150 nothing routable", FAST, 150, 2, 2, false, Words().i(3).i(0).i(1).i(0)},
        {"fast 80", FAST, 80, 2, 2, true, Words().i(0).i(1).i(1).add(fast7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedPeer peer(c.version);
        ContextList<ListItem> l;
        // Set to 3 rather than 1 to show that the list's own flag travels unchanged, while an
        // override is reduced to 0 or 1.
        l._locate_elements = 3;
        auto* a = new ListItem(7, 70);
        auto* off = new ListItem(8, 80);
        a->routable = c.routable;
        // This item never travels and is not counted: the fast form for 150 gives 1 with the first
        // item routable and 0 without it.
        off->routable = 0;
        add(l, a);
        add(l, off);
        int rc = 0;
        EXPECT_EQ(encodeList(l, c.form, 1, c.locateOverride, c.ownsOverride, &rc), c.expect.w);
        EXPECT_EQ(rc, 1);
        if (c.routable) {
            EXPECT_FALSE(a->routedUnlocked) << "an element is written under its read lock";
            // The lock taken for writing the element has been released again by the time the
            // encode returns.
            EXPECT_EQ(a->lockDepth, 0);
            EXPECT_EQ(a->overrideSeen, 2) << "nested lists send their own flags";
        }
    }
}

TEST(ContextListTest, ElementThatFailsToRouteFailsTheEncode) {
    for (Form f : {TAGGED, FAST}) {
        SCOPED_TRACE(formName(f));
        ContextList<ListItem> l;
        auto* a = new ListItem(1, 1);
        auto* b = new ListItem(2, 2);
        // The failing element stands first, so a value still at its initial -1 in the second shows
        // that the loop stopped there.
        a->failRoute = true;
        add(l, a);
        add(l, b);
        // Starts at 1 so that the 0 checked below has to come from the encode.
        int rc = 1;
        encodeList(l, f, 1, 2, 2, &rc);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(b->overrideSeen, -1) << "nothing after the failed element is written";
    }
}

// Mode 0 replaces, 1 updates matches and appends the rest, 2 updates matches and drops the rest.
// Any other mode, here 5, appends without looking for a match: the receiver keeps {2, 11} and gets
// a second item with id 2, {2, 20}.
TEST(ContextListTest, UpdateModesMergeIntoTheReceivingList) {
    typedef std::vector<std::pair<int, int>> Items;
    struct Case {
        int mode;
        Items expect;
        bool oldKept;  // the receiver's own elements are still linked (and in place)
    } cases[] = {
        {0, {{2, 20}, {3, 30}}, false},
        {1, {{1, 10}, {2, 20}, {3, 30}}, true},
        {2, {{1, 10}, {2, 20}}, true},
        {5, {{1, 10}, {2, 11}, {2, 20}, {3, 30}}, true},
    };
    for (Form f : {TAGGED, FAST}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(formName(f)) + " mode " + std::to_string(c.mode));
            ContextList<ListItem> sender;
            add(sender, new ListItem(2, 20));
            add(sender, new ListItem(3, 30));
            auto words = encodeList(sender, f, c.mode);

            ContextList<ListItem> receiver;
            // The test takes no reference on these two, so the list's is the only one. In mode 0
            // the receiver releases its old elements before it fills itself again, and both are
            // deleted.
            auto* one = new ListItem(1, 10);
            auto* two = new ListItem(2, 11);
            const long oneSerial = one->serial, twoSerial = two->serial;
            add(receiver, one);
            add(receiver, two);
            auto in = decodingStream(words);
            // No case sends 9, which makes a restored mode distinguishable from a received one.
            in->_list_update_mode = 9;
            ASSERT_EQ(routeList(receiver, *in, f), 1);
            EXPECT_EQ(contents(receiver), c.expect);
            // The tagged form puts the stream's mode back; the fast form leaves the received one.
            EXPECT_EQ(in->_list_update_mode, f == TAGGED ? 9 : c.mode);
            EXPECT_EQ(ListItem::alive(oneSerial), c.oldKept);
            EXPECT_EQ(ListItem::alive(twoSerial), c.oldKept);
            if (c.oldKept) {
                EXPECT_EQ(receiver._list.listFirst->next->elem, two) << "updated in place";
            }
            // Every item alive is held by one of the two lists: nothing leaked in mode 2.
            EXPECT_EQ(ListItem::live().size(), static_cast<size_t>(sender._list.count + receiver._list.count));
        }
    }
}

// Ownership goes with each element as it was inserted, not with the flag's latest value. The
// receiver adopts owns 1 from the stream, but the three items it held before are only released,
// never deleted, while the element made by the decode is owned.
TEST(ContextListTest, ReceivedOwnsFlagNeverDeletesElementsHeldElsewhere) {
    for (Form f : {TAGGED, FAST}) {
        for (int mode : {0, 1}) {
            SCOPED_TRACE(std::string(formName(f)) + " mode " + std::to_string(mode));
            ContextList<ListItem> sender;
            sender._owns_elements = 1;
            add(sender, new ListItem(9, 90));
            auto words = encodeList(sender, f, mode);

            ContextList<ListItem> receiver;  // counts references, owns nothing
            std::vector<ListItem*> foreign;
            for (int i = 1; i <= 3; ++i) {
                foreign.push_back(new ListItem(i, i));
                foreign.back()->get_ref("test");
                add(receiver, foreign.back());
            }
            auto in = decodingStream(words);
            ASSERT_EQ(routeList(receiver, *in, f), 1);
            EXPECT_EQ(receiver._owns_elements, 1);
            for (ListItem* e : foreign) {
                ASSERT_TRUE(ListItem::alive(e->serial));
                // In mode 0 the old elements have already been released, leaving the test's
                // reference; in mode 1 they are still linked and the list's reference comes on
                // top.
                EXPECT_EQ(e->display_ref(), mode == 0 ? 1 : 2);
            }
            // The new element is last in both modes: alone after mode 0, behind the three others
            // after mode 1.
            ListItem* made = receiver._list.listLast->elem;
            ASSERT_EQ(made->id, 9);
            const long madeSerial = made->serial;
            receiver.clearList();
            EXPECT_FALSE(ListItem::alive(madeSerial)) << "the decode's own element follows the received flag";
            for (ListItem* e : foreign) {
                ASSERT_TRUE(ListItem::alive(e->serial));
                EXPECT_EQ(e->display_ref(), 1);
                e->rel_ref("test");
            }
        }
    }
}

// The counterpart of the test above: the received 0 applies to the new element, while a and b,
// inserted under owns 1, are still deleted by clearList().
TEST(ContextListTest, PreviouslyOwnedElementsStayOwnedWhenThePeerSendsOwnsZero) {
    for (Form f : {TAGGED, FAST}) {
        SCOPED_TRACE(formName(f));
        ContextList<ListItem> sender;
        add(sender, new ListItem(9, 90));
        auto words = encodeList(sender, f, 1);

        ContextList<ListItem> receiver;
        receiver._owns_elements = 1;
        // With counting off no reference is taken on a and b, so their deletion can only come from
        // ownership.
        receiver._count_references = false;
        auto* a = new ListItem(1, 1);
        auto* b = new ListItem(2, 2);
        const long aSerial = a->serial, bSerial = b->serial;
        add(receiver, a);
        add(receiver, b);
        auto in = decodingStream(words);
        ASSERT_EQ(routeList(receiver, *in, f), 1);
        EXPECT_EQ(receiver._owns_elements, 0);
        ListItem* made = receiver._list.listLast->elem;
        receiver.clearList();
        EXPECT_FALSE(ListItem::alive(aSerial));
        EXPECT_FALSE(ListItem::alive(bSerial));
        ASSERT_TRUE(ListItem::alive(made->serial)) << "received as not owned: left to its holders";
        // After the clear nothing else deletes this element, so the test has to.
        drop(made);
    }
}

// Id 5 is found among the known objects, updated and linked with a counted reference; id 6 is not,
// so the list makes a new element and the decode still succeeds. With owns 1 received, clearing
// deletes the made element but only releases the located one.
TEST(ContextListTest, LocatedObjectsAreLinkedAndNeverDeleted) {
    // Indexed by the form, so the order must follow the Form enumerators. The label looked for is
    // the one under which decode handles the reference that the lookup gave it.
    const std::string labels[] = {
        "int ContextList<Object>::decode(GN_Specification, GnStream&) [with Object = KnownItem]",
        "int ContextList<Object>::decodeFastPath(GnStream&) [with Object = KnownItem]",
    };
    for (Form f : {TAGGED, FAST}) {
        SCOPED_TRACE(formName(f));
        ContextList<KnownItem> sender;
        sender._owns_elements = 1;
        sender._locate_elements = 1;
        add(sender, new KnownItem(5, 55));
        add(sender, new KnownItem(6, 66));
        auto words = encodeList(sender, f, 0);

        // Its value starts at 0, so the 55 found later must have come from the stream.
        auto* known = new KnownItem(5, 0);
        known->get_ref("test");
        KnownItem::known().push_back(known);
        ContextList<KnownItem> receiver;
        ListItem::labels().clear();
        auto in = decodingStream(words);
        ASSERT_EQ(routeList(receiver, *in, f), 1);
        EXPECT_EQ(receiver._locate_elements, 1);
        EXPECT_EQ(receiver._owns_elements, 1);
        ASSERT_EQ(receiver._list.count, 2);
        EXPECT_EQ(receiver._list.listFirst->elem, known);
        EXPECT_EQ(known->value, 55) << "updated from the stream";
        EXPECT_EQ(known->display_ref(), 2) << "the test's and the list's; locate's was given back";
        EXPECT_TRUE(ListItem::sawLabel(labels[f]));
        KnownItem* made = receiver._list.listLast->elem;
        EXPECT_EQ(made->id, 6);
        const long madeSerial = made->serial;
        receiver.clearList();
        EXPECT_FALSE(ListItem::alive(madeSerial));
        ASSERT_TRUE(ListItem::alive(known->serial));
        EXPECT_EQ(known->display_ref(), 1);
        // The known objects are plain pointers without a reference of their own, so the list is
        // emptied before the object's last reference goes.
        KnownItem::known().clear();
        known->rel_ref("test");
    }
}

TEST(ContextListTest, PeerBelow100KeepsTheReceiversLocateFlag) {
    ContextList<ListItem> sender;
    std::vector<uint32_t> words;
    {
        // The version applies to the encode alone. The decode runs after this scope, so what keeps
        // the receiver's 4 is the absence of the flag from the words.
        ScopedPeer peer(99);
        words = encodeList(sender, TAGGED, 1);
    }
    ContextList<ListItem> receiver;
    receiver._locate_elements = 4;
    auto in = decodingStream(words);
    ASSERT_EQ(receiver.route(*in), 1);
    EXPECT_EQ(receiver._locate_elements, 4);
}

// A string key ends the list only if it is the marker; "x" is skipped as a key and its element is
// read. On a failure the elements completed before it stay linked, but the broken one is not: a
// stream cut inside element 2 leaves {1} and returns 0. Reaching the end without a marker is a
// failure too.
TEST(ContextListTest, TaggedDecodeOfMalformedStreams) {
    const GN_Type b = ListItemB::kType;
    Words head = Words().i(17).i(17).i(5002).el(1).i(5001);
    Words end = Words().strEl(ENDOFCONTEXTLIST).i(0);
    struct Case {
        const char* name;
        Words words;
        int rc;
        std::vector<int> ids;
    } cases[] = {
        {"string key other than the marker", Words().add(head).strEl("x").add(taggedItem(b, 4, 40)).add(end), 1, {4}},
        {"truncated inside the second element",
         Words().add(head).el(1).add(taggedItem(b, 1, 10)).el(2).i(17).i(b).i(ListItem::kId), 0, {1}},
        {"element of another class", Words().add(head).el(1).add(taggedItem(ListItem::kType, 1, 10)).add(end), 0, {}},
        {"no marker", Words().add(head).el(1).add(taggedItem(b, 1, 10)), 0, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list takes ListItemB, so an element sent with the type code of ListItem is refused
        // instead of being linked under the wrong type.
        ContextList<ListItemB> l;
        auto in = decodingStream(c.words.w);
        EXPECT_EQ(l.route(*in), c.rc);
        std::vector<int> ids;
        for (auto& p : contents(l)) ids.push_back(p.first);
        EXPECT_EQ(ids, c.ids);
    }
}

// For 150 a count follows the three header words and the decode stops at it, or earlier at a
// marker: count 5 with one element and the marker succeeds with {1}. Count 2 with one element and
// no marker fails but keeps that element, and a negative count reads none and succeeds.
TEST(ContextListTest, FastDecodeByTheSendersVersion) {
    const int kNone = -1;
    Words end = Words().strEl(ENDOFCONTEXTLIST);
    // One element in the fast form: key, type code, then id and value. The id appears twice
    // because the key repeats it.
    auto item = [](GN_Type t, int id, int v) { return Words().el(id).i(t).i(id).i(v); };
    struct Case {
        const char* name;
        int version;
        Words words;
        int rc;
        std::vector<int> ids;
        int modeAfter;
    } cases[] = {
        {"current form, classes side by side", kNone,
         Words().i(0).i(0).i(1).add(item(ListItem::kType, 1, 10)).add(item(ListItemB::kType, 2, 20)).add(end), 1,
         {1, 2}, 1},
        {"string key other than the marker", 250,
         Words().i(0).i(0).i(1).strEl("x").i(ListItem::kType).i(4).i(40).add(end), 1, {4}, 1},
        {"150 stops after count triples", 150,
         Words().i(0).i(0).i(1).i(1).add(item(ListItem::kType, 1, 10)).add(item(ListItem::kType, 2, 20)), 1, {1}, 1},
        {"150 marker ends before the count", 150, Words().i(0).i(0).i(1).i(5).add(item(ListItem::kType, 1, 10)).add(end),
         1, {1}, 1},
        {"150 count 0", 150, Words().i(0).i(0).i(1).i(0), 1, {}, 1},
        {"150 negative count", 150, Words().i(0).i(0).i(2).i(-3), 1, {}, 2},
        {"150 fewer triples than the count", 150, Words().i(0).i(0).i(1).i(2).add(item(ListItem::kType, 1, 10)), 0,
         {1}, 1},
        {"no header", 250, Words(), 0, {}, 1},
        {"header cut after locate", 250, Words().i(0), 0, {}, 1},
        {"unknown type code", 250, Words().i(0).i(0).i(1).add(item(7777, 1, 10)).add(end), 0, {}, 1},
        {"class that is no list element", 250, Words().i(0).i(0).i(1).add(item(KnownItem::kType + 50, 1, 10)), 0, {},
         1},
        {"truncated element", 250, Words().i(0).i(0).i(1).add(item(ListItem::kType, 1, 10)).el(2).i(ListItem::kType).i(2),
         0, {1}, 1},
    };
    // A registered class that is not a ListItem.
    struct Other : Context {
        GN_Type sub_type() const override { return KnownItem::kType + 50; }
    };
    // Registered so that the factory can make the object and the refusal comes from its class. An
    // unregistered code is a case of its own, 7777. The code is offset from KnownItem's so as not
    // to replace that registration.
    context_factory().add_context_allocator(KnownItem::kType + 50, []() -> Context* { return new Other; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedPeer peer(c.version);
        ContextList<ListItem> l;
        auto in = decodingStream(c.words.w);
        // Starts at 0 so that a missing mode word shows: those cases end at 1, the fallback of the
        // fast decode.
        in->_list_update_mode = 0;
        EXPECT_EQ(l.routeFastPath(*in), c.rc);
        std::vector<int> ids;
        for (auto& p : contents(l)) ids.push_back(p.first);
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(in->_list_update_mode, c.modeAfter);
        // Only the first case yields two elements. Its second must really be a ListItemB, which
        // shows that the type code in the stream picks the class, not the list's element type.
        if (c.ids.size() == 2) {
            EXPECT_NE(dynamic_cast<ListItemB*>(l._list.listLast->elem), nullptr);
        }
    }
}
