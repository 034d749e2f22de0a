/*
 * Runs AttributedList through searches, reference counting, encoding and decoding, in both the
 * tagged and the fast form. Expected streams are spelled out word by word with Words; decodes read
 * either what a sender list has just encoded or a hand-made stream, and ScopedPeer sets the peer
 * version that decides the layout. Results are mostly compared as (object id, attribute value)
 * pairs in link order. KnownItem::known() and ListItem::labels() are shared by the tests, so a
 * test that fills the known objects empties them before releasing its references, and one that
 * reads labels clears them first.
 */
#include "model/AttributedList.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/FieldMessages.h"
#include "support/ListFixtures.h"


namespace {

typedef AttributedList<KnownItem, ListItem> MachineList;
typedef MachineList::AttributedAssociation Association;

// Appends an association of o; its attribute gets the value given.
Association* associate(MachineList& l, KnownItem* o, int attributeValue = 0) {
    // The association is built from the object alone and brings its own attribute, whose value is
    // then overwritten. The raw pointer goes to the list: no test deletes an association, it goes
    // with its list.
    auto* a = new Association(*o);
    a->attribute->value = attributeValue;
    MachineList::cursor_t c = nullptr;
    l._list.insert_last(a, c);
    return a;
}

// Follows the links from the first one, so a comparison checks the order as well as the values. It
// dereferences the association, its object and its attribute unchecked and therefore suits only
// lists without bare links.
std::vector<std::pair<int, int>> contents(MachineList& l) {
    std::vector<std::pair<int, int>> r;
    for (UiLink<Association>* k = l._list.listFirst; k; k = k->next)
        r.emplace_back(k->elem->object->id, k->elem->attribute->value);
    return r;
}

}  // namespace

// A hit moves the cursor to the link found, and a miss leaves it on the link where the search
// began. On an empty list a null cursor stays null.
TEST(AttributedListTest, FindSearchesCircularlyFromTheCursor) {
    KnownItem m1(1), m2(2), m3(3), m4(4);
    // These objects live on the stack while associations take and release references on them. The
    // test's own reference keeps the count above zero when the lists go; otherwise the last
    // release would delete a stack object.
    for (KnownItem* m : {&m1, &m2, &m3, &m4}) m->get_ref("test");
    MachineList empty;
    MachineList::cursor_t c = nullptr;
    EXPECT_EQ(empty.find(m1, c), 0);
    EXPECT_EQ(c, nullptr);

    MachineList three;
    UiLink<Association>* link[3];
    KnownItem* objs[] = {&m1, &m2, &m3};
    for (int i = 0; i < 3; ++i) {
        associate(three, objs[i]);
        // insert_last appends, so the last link is the one just made; link[i] then belongs to
        // objs[i].
        link[i] = three._list.listLast;
    }
    c = link[1];
    EXPECT_EQ(three.find(m1, c), 1);  // wraps past m3
    EXPECT_EQ(c, link[0]);
    c = link[1];
    EXPECT_EQ(three.find(m4, c), 0);
    EXPECT_EQ(c, link[1]);
    // The link under the cursor takes part in the search too: m3 is found with the cursor already
    // on it.
    c = link[2];
    EXPECT_EQ(three.find(m3, c), 1);
    EXPECT_EQ(c, link[2]);

    MachineList one;
    associate(one, &m1);
    c = nullptr;
    EXPECT_EQ(one.find(m1, c), 1);
    EXPECT_EQ(c, one._list.listFirst);
    // A null cursor starts at the first link. After a miss it rests on that link and does not go
    // back to null.
    c = nullptr;
    EXPECT_EQ(one.find(m2, c), 0);
    EXPECT_EQ(c, one._list.listFirst);
}

TEST(AttributedListTest, AssociationsHoldOneReferenceOnEachSide) {
    // The object starts with the test's reference, and the association adds the second. The
    // attribute is made by the association and has that one reference, so it dies with the set
    // while the object drops back to 1.
    auto* m = new KnownItem(1);
    m->get_ref("test");
    long attributeSerial = 0;
    ListItem::labels().clear();
    {
        AttributedSet<KnownItem, ListItem> set;
        Association* a = associate(set, m);
        // The serial is copied while the attribute exists; after the set is gone the pointer may
        // not be followed, but alive() can still be asked by serial.
        attributeSerial = a->attribute->serial;
        EXPECT_EQ(m->display_ref(), 2);
        EXPECT_EQ(a->attribute->display_ref(), 1);
        EXPECT_TRUE(ListItem::sawLabel("AttributedList<Object, Attribute>::AttributedAssociation::AttributedAssociation("
                                       "Object&) [with Object = KnownItem, Attribute = ListItem]"));
    }
    EXPECT_FALSE(ListItem::alive(attributeSerial));
    EXPECT_EQ(m->display_ref(), 1);
    EXPECT_TRUE(ListItem::sawLabel("AttributedList<Object, Attribute>::AttributedAssociation::~AttributedAssociation() "
                                   "[with Object = KnownItem, Attribute = ListItem]"));
    m->rel_ref("test");
}

// The locate flag is written only for peers from 100 on and for unknown ones. An override of 2
// sends the list's own value 3, 0 sends 0, and 7 is sent as 1. In the fast form, 250 and unknown
// peers get entries closed by a marker, whereas 150, 99 and 80 get a count in front and no marker.
TEST(AttributedListTest, EncodingsPerPeerVersion) {
    const int kNone = -1;
    // One entry is the key, then the object (id 7, value 0), then the attribute (id 0, value 70).
    // The fast entry below carries the same values with a type code for the object but none for
    // the attribute.
    Words entry = Words().el(7).add(taggedItem(KnownItem::kType, 7, 0)).add(taggedItem(ListItem::kType, 0, 70));
    Words tail = Words().i(2002).el(1).i(2001).add(entry).strEl(ENDOFATTRIBUTEDLIST).i(0);
    Words fastEntry = Words().el(7).i(KnownItem::kType).i(7).i(0).i(0).i(70);
    struct Case {
        const char* name;
        Form form;
        int version;
        int locateOverride;
        Words expect;
    } cases[] = {
        {"tagged 150", TAGGED, 150, 2, Words().i(17).i(17).i(2003).el(3).add(tail)},
        {"tagged unknown peer", TAGGED, kNone, 2, Words().i(17).i(17).i(2003).el(3).add(tail)},
        {"tagged 250", TAGGED, 250, 2, Words().i(17).i(17).i(2003).el(3).add(tail)},
        {"tagged 99", TAGGED, 99, 2, Words().i(17).i(17).add(tail)},
        {"tagged 80", TAGGED, 80, 2, Words().i(17).i(17).add(tail)},
        {"tagged override 0", TAGGED, 250, 0, Words().i(17).i(17).i(2003).el(0).add(tail)},
        {"fast 250", FAST, 250, 2, Words().i(3).i(1).add(fastEntry).strEl(ENDOFATTRIBUTEDLIST)},
        {"fast unknown peer", FAST, kNone, 2, Words().i(3).i(1).add(fastEntry).strEl(ENDOFATTRIBUTEDLIST)},
        {"fast 250 override 7", FAST, 250, 7, Words().i(1).i(1).add(fastEntry).strEl(ENDOFATTRIBUTEDLIST)},
        {"fast 150", FAST, 150, 2, Words().i(3).i(1).i(1).add(fastEntry)},
        {"fast 99", FAST, 99, 2, Words().i(1).i(1).add(fastEntry)},
        {"fast 80", FAST, 80, 2, Words().i(1).i(1).add(fastEntry)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedPeer peer(c.version);
        MachineList l;
        l.locate = 3;
        auto* on = new KnownItem(7);
        auto* off = new KnownItem(8);
        off->routable = 2;  // only 1 travels
        associate(l, on, 70);
        // This association appears in none of the expected streams, and the count of the older
        // fast layouts is 1 although the list has two links: the count covers what travels, not
        // what is linked.
        associate(l, off, 80);
        int rc = 0;
        EXPECT_EQ(encodeList(l, c.form, 1, c.locateOverride, 2, &rc), c.expect.w);
        EXPECT_EQ(rc, 1);
        if (c.form == TAGGED) {
            // The object sees 2 even where the list was given override 0, so an override reaches
            // the outer list only.
            EXPECT_EQ(on->overrideSeen, 2) << "nested lists send their own flags";
        }
    }
}

// Mode 0 replaces the list, mode 1 updates matching entries and appends the others, mode 2 updates
// matches and drops the others. In mode 1, entry 2 goes from 11 to 20 in its old place and 3 is
// appended; in mode 2, 3 is read but not kept.
TEST(AttributedListTest, UpdateModesMergeIntoTheReceivingList) {
    typedef std::vector<std::pair<int, int>> Entries;
    struct Case {
        int mode;
        Entries expect;
    } cases[] = {
        {0, {{2, 20}, {3, 30}}},
        {1, {{1, 10}, {2, 20}, {3, 30}}},
        {2, {{1, 10}, {2, 20}}},
    };
    for (Form f : {TAGGED, FAST}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(formName(f)) + " mode " + std::to_string(c.mode));
            MachineList sender;
            associate(sender, new KnownItem(2), 20);
            associate(sender, new KnownItem(3), 30);
            auto words = encodeList(sender, f, c.mode);

            MachineList receiver;
            associate(receiver, new KnownItem(1), 10);
            Association* two = associate(receiver, new KnownItem(2), 11);
            auto in = decodingStream(words);
            // A value that no case sends, so the check after the decode can tell a restored mode
            // from a received one: the tagged form puts 9 back, the fast form leaves the mode it
            // read.
            in->_list_update_mode = 9;
            ASSERT_EQ(routeList(receiver, *in, f), 1);
            EXPECT_EQ(contents(receiver), c.expect);
            EXPECT_EQ(in->_list_update_mode, f == TAGGED ? 9 : c.mode);
            if (c.mode != 0) {
                EXPECT_EQ(receiver._list.listFirst->next->elem, two) << "updated in place";
            }
            // Each association holds two items: nothing was left over from mode 2's scratch.
            EXPECT_EQ(ListItem::live().size(), static_cast<size_t>(2 * (sender._list.count + receiver._list.count)));
        }
    }
}

TEST(AttributedListTest, LocatingReceiverResolvesKeysAmongKnownObjects) {
    // Indexed by the form, so the strings must stand in the order of the Form enumerators.
    const std::string labels[] = {
        "int AttributedList<Object, Attribute>::decode(GN_Specification, GnStream&) [with Object = KnownItem, "
        "Attribute = ListItem]",
        "int AttributedList<Object, Attribute>::decodeFastPath(GnStream&) [with Object = KnownItem, Attribute = "
        "ListItem]",
    };
    for (Form f : {TAGGED, FAST}) {
        SCOPED_TRACE(formName(f));
        MachineList sender;
        // The flag travels with the list and the receiver adopts it, which makes it look up the
        // keys. Key 5 resolves to the known object; key 6 resolves to nothing and makes the decode
        // return 0, with the first entry left in the list.
        sender.locate = 1;
        associate(sender, new KnownItem(5, 55), 50);
        associate(sender, new KnownItem(6, 66), 60);
        auto words = encodeList(sender, f, 0);

        auto* known = new KnownItem(5);
        known->get_ref("test");
        KnownItem::known().push_back(known);
        // On the heap so that it can be deleted before the end of the loop body, to show that the
        // association then gives its reference back.
        auto* receiver = new MachineList;
        ListItem::labels().clear();
        auto in = decodingStream(words);
        EXPECT_EQ(routeList(*receiver, *in, f), 0) << "a key that names no known object ends the decode";
        EXPECT_EQ(receiver->locate, 1);
        ASSERT_EQ(receiver->_list.count, 1);
        EXPECT_EQ(receiver->_list.listFirst->elem->object, known);
        EXPECT_EQ(known->value, 55);
        EXPECT_EQ(receiver->_list.listFirst->elem->attribute->value, 50);
        EXPECT_EQ(known->display_ref(), 2) << "the test's and the association's";
        EXPECT_TRUE(ListItem::sawLabel(labels[f]));
        // The known objects are plain pointers that add no reference, as the count of 2 above
        // shows. The pointer must be out of the list before the object's last reference is
        // released.
        KnownItem::known().clear();
        delete receiver;
        EXPECT_EQ(known->display_ref(), 1);
        known->rel_ref("test");
    }
}

// At version 150 the words are locate, mode and count, then the entries; at 250 there is no count.
// An entry cut short stays in the list as {4, 0} although the decode returns 0, so a failed decode
// may leave a partly filled association behind.
TEST(AttributedListTest, OldFastFormAndHeaderFailures) {
    Words entry = Words().el(4).i(KnownItem::kType).i(4).i(0).i(0).i(40);
    struct Case {
        const char* name;
        int version;
        Words words;
        int rc;
        std::vector<std::pair<int, int>> expect;
        int modeAfter;
    } cases[] = {
        {"150 count 0 after clearing", 150, Words().i(0).i(0).i(0), 1, {}, 0},
        {"150 count 0 keeps the list", 150, Words().i(0).i(1).i(0), 1, {{1, 10}}, 1},
        {"150 stops after count entries", 150, Words().i(0).i(1).i(1).add(entry).add(entry), 1, {{1, 10}, {4, 40}}, 1},
        {"no header", 250, Words(), 0, {{1, 10}}, 1},
        {"no mode", 250, Words().i(0), 0, {{1, 10}}, 1},
        {"entry cut short", 250, Words().i(0).i(1).el(4).i(KnownItem::kType).i(4), 0, {{1, 10}, {4, 0}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedPeer peer(c.version);
        MachineList l;
        associate(l, new KnownItem(1), 10);
        auto in = decodingStream(c.words.w);
        // Starting from 0 makes the fallback visible: without a mode word the stream ends up at 1,
        // and the list keeps {1, 10} where mode 0 would have cleared it.
        in->_list_update_mode = 0;
        EXPECT_EQ(l.routeFastPath(*in), c.rc);
        EXPECT_EQ(contents(l), c.expect);
        EXPECT_EQ(in->_list_update_mode, c.modeAfter);
    }
}

TEST(AttributedListTest, LocateAttribute) {
    ScopedCapture cap(D_ERROR | D_FULLDEBUG);
    MachineList l;
    EXPECT_EQ(l.insert(SPEC_ATTRLIST_LOCATE, Element::allocate_int(4)), 1);
    EXPECT_EQ(l.locate, 4);
    EXPECT_EQ(l.insert(4711, Element::allocate_int(9)), 1);  // accepted silently
    Element* e = l.fetch(SPEC_ATTRLIST_LOCATE);
    int v = 0;
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->to_int(v));
    EXPECT_EQ(v, 4);
    // A fetched element belongs to the caller, who has to give it back.
    e->deallocate();
    EXPECT_TRUE(cap->all().empty());
    EXPECT_EQ(l.fetch(4711), nullptr);
    // Fetching an unknown id yields null and exactly two messages in this order, whereas inserting
    // the same id above returned 1 and logged nothing.
    std::string fn = "Element* AttributedList<Object, Attribute>::fetch(GN_Specification) [with Object = KnownItem, "
                     "Attribute = ListItem]";
    std::string log = cap->all();
    EXPECT_EQ(log, fieldMessage(FIELD_NOT_RECOGNIZED_TEXT, fn, 4711) + fieldMessage(FIELD_NULL_ELEMENT_TEXT, fn, 4711));
    EXPECT_NE(log.find(" Unknown(4711)(4711)\n"), std::string::npos) << log;
}

// What a sender of each version writes, its receiver of the same version reads back: the
// entries, and the sender's locate flag except from a peer below 100, which sends none.
TEST(AttributedListTest, EachPeerVersionReadsTheLayoutItsSenderWrites) {
    const int kNone = -1;
    for (Form f : {TAGGED, FAST}) {
        for (int version : {80, 99, 150, 250, kNone}) {
            SCOPED_TRACE(std::string(formName(f)) + " " + std::to_string(version));
            ScopedPeer peer(version);
            MachineList sender;
            sender.locate = 3;
            associate(sender, new KnownItem(7), 70);
            associate(sender, new KnownItem(8), 80);
            auto words = encodeList(sender, f, 1);

            // The receiver's flag is not 0: it locates 7 among the objects it knows.
            auto* seven = new KnownItem(7);
            seven->get_ref("test");
            KnownItem::known().push_back(seven);
            {
                // The inner scope destroys the receiver, and with it the association's reference
                // on seven, before the known objects are emptied and the test lets go.
                MachineList receiver;
                receiver.locate = 5;
                associate(receiver, new KnownItem(8), 11);
                auto in = decodingStream(words);
                EXPECT_EQ(routeList(receiver, *in, f), 1);
                EXPECT_EQ(contents(receiver), (std::vector<std::pair<int, int>>{{8, 80}, {7, 70}}));
                EXPECT_EQ(receiver.locate, version >= 0 && version < 100 ? 5 : 3);
            }
            KnownItem::known().clear();
            seven->rel_ref("test");
        }
    }
}

// A peer below 100 writes the old fast form without a locate word: the first word is the mode.
TEST(AttributedListTest, OldFastFormOfAPeerBelow100HasNoLocateWord) {
    // The layout here is mode, count, entries. Reading a locate word would shift everything by
    // one: in the first case the mode 0 would be taken for the flag and the count 2 for the mode.
    ScopedPeer peer(80);
    Words entry = Words().el(4).i(KnownItem::kType).i(4).i(0).i(0).i(40);
    struct Case {
        const char* name;
        Words words;
        int rc;
        std::vector<std::pair<int, int>> expect;
        int modeAfter;
    } cases[] = {
        {"mode 0 clears, then two entries",
         Words().i(0).i(2).add(entry).add(Words().el(5).i(KnownItem::kType).i(5).i(0).i(0).i(50)),
         1,
         {{4, 40}, {5, 50}},
         0},
        {"mode 1 appends", Words().i(1).i(1).add(entry), 1, {{1, 10}, {4, 40}}, 1},
        {"mode 2 reads and drops", Words().i(2).i(1).add(entry), 1, {{1, 10}}, 2},
        {"count 0", Words().i(1).i(0), 1, {{1, 10}}, 1},
        {"no mode", Words(), 0, {{1, 10}}, 1},
    };
    // The list's flag is not 0: it locates 4 and 5 among the objects it knows.
    std::vector<KnownItem*> known = {new KnownItem(4), new KnownItem(5)};
    for (KnownItem* k : known) {
        k->get_ref("test");
        KnownItem::known().push_back(k);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MachineList l;
        l.locate = 6;
        associate(l, new KnownItem(1), 10);
        auto in = decodingStream(c.words.w);
        // The stream starts at a mode no case uses; the case without a mode word still ends at 1,
        // the fallback.
        in->_list_update_mode = 9;
        EXPECT_EQ(l.routeFastPath(*in), c.rc);
        EXPECT_EQ(contents(l), c.expect);
        EXPECT_EQ(l.locate, 6);
        EXPECT_EQ(in->_list_update_mode, c.modeAfter);
    }
    KnownItem::known().clear();
    for (KnownItem* k : known) k->rel_ref("test");
}

// The count of the old fast form is held against what the record still holds: a count that
// cannot be true reads no entry; entries appended before a failure stay.
TEST(AttributedListTest, OldFastFormCountIsCheckedAgainstTheRecord) {
    // In the first case an entry does follow, yet the impossible count stops the decode before
    // reading it. A count of 2 with one entry gets as far as the missing second one, so {4, 40}
    // stays and the result is still 0.
    ScopedPeer peer(150);
    Words entry = Words().el(4).i(KnownItem::kType).i(4).i(0).i(0).i(40);
    struct Case {
        const char* name;
        Words words;
        std::vector<std::pair<int, int>> expect;
    } cases[] = {
        {"a count far past the record", Words().i(0).i(1).i(0x7fffffff).add(entry), {{1, 10}}},
        {"a count one past the entries sent", Words().i(0).i(1).i(2).add(entry), {{1, 10}, {4, 40}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MachineList l;
        associate(l, new KnownItem(1), 10);
        auto in = decodingStream(c.words.w);
        EXPECT_EQ(l.routeFastPath(*in), 0);
        EXPECT_EQ(contents(l), c.expect);
    }
    EXPECT_EQ(ListItem::live().size(), 0u) << "nothing is left of the decodes";
}
