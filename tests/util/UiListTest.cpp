/*
 * Exercises an intrusive-style walk over a doubly linked list of object pointers, and the ordered
 * set that can be read through the same list interface. A cursor is a pointer to a link: null
 * stands before the first element, and next moves it on and returns the element there. Deletions
 * step the cursor back, so a walk can go on after them. The list owns its links but not the
 * objects, which the tests keep alive themselves.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/Set.h"
#include "util/UiList.h"

namespace {

struct Item {
    std::string name;
};

// Walks with a fresh cursor and checks the links both ways and the count.
template <class T>
std::vector<T*> contents(const UiList<T>& l) {
    std::vector<T*> out;
    // A local cursor leaves the list's own cursor where the test put it.
    typename UiList<T>::cursor_t c = nullptr;
    for (T* e = l.next(c); e; e = l.next(c)) out.push_back(e);
    std::vector<T*> back;
    // Walks from the tail and inserts at the front, so a sound list gives the same order as the
    // forward walk. A wrong previous link shows up as a difference.
    for (UiLink<T>* k = l.listLast; k; k = k->previous) back.insert(back.begin(), k->elem);
    EXPECT_EQ(out, back);
    EXPECT_EQ(static_cast<int>(out.size()), l.count);
    return out;
}

class UiListTest : public ::testing::Test {
protected:
    // Declared before the list, so the items outlive it when the fixture is destroyed.
    Item a{"a"}, b{"b"}, c{"c"}, d{"d"};
    UiList<Item> list;
    void fill() {
        list.insert_last(&a);
        list.insert_last(&b);
        list.insert_last(&c);
    }
};

}  // namespace

TEST_F(UiListTest, EmptyList) {
    UiList<Item>::cursor_t cur = nullptr;
    EXPECT_EQ(list.next(cur), nullptr);
    EXPECT_EQ(cur, nullptr);
    EXPECT_EQ(list.delete_first(), nullptr);
    EXPECT_EQ(list.delete_last(), nullptr);
    // With a null cursor there is nothing to delete, and the call must leave the empty list as it
    // is.
    list.delete_next(cur);
    EXPECT_EQ(list.delete_elem(&a), nullptr);
    list.destroy();
    EXPECT_EQ(list.count, 0);
}

TEST_F(UiListTest, WalkStopsOnTheLastLink) {
    fill();
    UiList<Item>::cursor_t cur = nullptr;
    EXPECT_EQ(list.next(cur), &a);
    EXPECT_EQ(list.next(cur), &b);
    EXPECT_EQ(list.next(cur), &c);
    EXPECT_EQ(list.next(cur), nullptr);
    // Asking again at the end gives null again. The cursor stays on the last link rather than
    // turning null, which would restart the walk.
    EXPECT_EQ(list.next(cur), nullptr);
    EXPECT_EQ(cur, list.listLast);

    // The own cursor walks the same way and needs a reset for a second walk.
    list.get_cur() = nullptr;
    EXPECT_EQ(list.next(), &a);
    list.get_cur() = list.listLast;
    EXPECT_EQ(list.next(), nullptr);
}

TEST_F(UiListTest, DeleteNextMovesTheCursorBack) {
    Item* abc[] = {&a, &b, &c};
    // Despite its name, delete_next removes the element the cursor is on, which is the one next
    // returned last. For at = 2 the cursor is on b; b goes, the cursor falls back to a, and the
    // following next gives c.
    struct Case {
        int at;                  // walk this many elements, then delete the one under the cursor
        std::vector<int> after;  // what is left, as indexes into a, b, c
        int cursorOn;            // element under the cursor afterwards, -1 = null cursor
        int following;           // what the next `next` returns, -1 = null
    } cases[] = {
        {2, {0, 2}, 0, 2},   // middle: cursor on the predecessor
        {1, {1, 2}, -1, 1},  // first: cursor null, next gives the new first
        {3, {0, 1}, 1, -1},  // last: cursor on the new last link
    };
    for (const Case& k : cases) {
        // The cases share one list, so it is emptied and refilled to a, b, c before each.
        list.destroy();
        fill();
        UiList<Item>::cursor_t cur = nullptr;
        for (int i = 0; i < k.at; i++) list.next(cur);
        list.delete_next(cur);
        std::vector<Item*> after;
        for (int i : k.after) after.push_back(abc[i]);
        EXPECT_EQ(contents(list), after) << "at " << k.at;
        if (k.cursorOn < 0) {
            EXPECT_EQ(cur, nullptr) << "at " << k.at;
        } else {
            ASSERT_NE(cur, nullptr) << "at " << k.at;
            EXPECT_EQ(cur->elem, abc[k.cursorOn]) << "at " << k.at;
        }
        EXPECT_EQ(list.next(cur), k.following < 0 ? nullptr : abc[k.following]) << "at " << k.at;
    }
}

TEST_F(UiListTest, DeleteUnwantedWhileWalking) {
    fill();
    list.insert_last(&d);
    UiList<Item>::cursor_t cur = nullptr;
    std::vector<Item*> seen;
    // Deleting a and then b leaves the cursor null each time, so next returns the new first
    // element. c is kept, and deleting d puts the cursor back on c, where next finds the end. No
    // element is skipped or seen twice.
    for (Item* e = list.next(cur); e; e = list.next(cur)) {
        seen.push_back(e);
        if (e != &c) list.delete_next(cur);
    }
    EXPECT_EQ(seen, (std::vector<Item*>{&a, &b, &c, &d}));
    EXPECT_EQ(contents(list), (std::vector<Item*>{&c}));
}

TEST_F(UiListTest, DeleteElem) {
    fill();
    UiList<Item>::cursor_t cur = nullptr;
    // d is not in the list, so the result is null and the count stays at 3.
    EXPECT_EQ(list.delete_elem(&d, cur), nullptr);
    EXPECT_EQ(list.count, 3);
    EXPECT_EQ(list.delete_elem(&b, cur), &b);
    ASSERT_NE(cur, nullptr);
    // The cursor lands on the predecessor of the removed element. Removing a, which has none, then
    // leaves it null.
    EXPECT_EQ(cur->elem, &a);
    EXPECT_EQ(list.delete_elem(&a, cur), &a);
    EXPECT_EQ(cur, nullptr);
    EXPECT_EQ(contents(list), (std::vector<Item*>{&c}));
    EXPECT_EQ(list.delete_last(), &c);
    EXPECT_EQ(list.listFirst, nullptr);
}

TEST_F(UiListTest, InsertBeforeAndAtTheEnds) {
    UiList<Item>::cursor_t cur = nullptr;
    // The cursor ends on the newly inserted link, which the following insertion relies on.
    list.insert_before(&b, cur);  // null cursor appends
    EXPECT_EQ(cur->elem, &b);
    list.insert_before(&a, cur);  // on the first link: prepends
    EXPECT_EQ(cur->elem, &a);
    cur = list.listLast;
    list.insert_last(&d, cur);
    cur = list.listLast;
    list.insert_before(&c, cur);  // between b and d
    EXPECT_EQ(cur->elem, &c);
    EXPECT_EQ(contents(list), (std::vector<Item*>{&a, &b, &c, &d}));
    list.insert_first(&d);
    // Without a cursor argument, insert_first moves the list's own cursor to the new link.
    EXPECT_EQ(list.get_cur(), list.listFirst);
    EXPECT_EQ(list.delete_first(), &d);
}

TEST_F(UiListTest, TransferAndMoveOnto) {
    fill();
    UiList<Item> receiver;
    receiver.insert_last(&d);
    // The receiver starts with contents of its own, to show that transfer replaces them rather
    // than appending.
    receiver.insert_last(&d);
    // Places the own cursor on b, so that its move to the receiver can be checked.
    list.get_cur() = list.listFirst->next;
    UiLink<Item>* first = list.listFirst;
    receiver.transfer(list);
    EXPECT_EQ(contents(receiver), (std::vector<Item*>{&a, &b, &c}));
    // The same link address proves that the links are handed over, not rebuilt.
    EXPECT_EQ(receiver.listFirst, first);
    EXPECT_EQ(receiver.get_cur()->elem, &b);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.listFirst, nullptr);
    EXPECT_EQ(list.get_cur(), nullptr);

    UiList<Item> more;
    more.insert_last(&d);
    // Inserting a whole list appends its elements and leaves the source empty.
    receiver.insert_last(more);
    EXPECT_EQ(contents(receiver), (std::vector<Item*>{&a, &b, &c, &d}));
    EXPECT_EQ(contents(more), std::vector<Item*>{});
    receiver.insert_last(more);  // an empty other list changes nothing
    EXPECT_EQ(receiver.count, 4);
    list.insert_last(receiver);
    EXPECT_EQ(contents(list), (std::vector<Item*>{&a, &b, &c, &d}));
}

TEST_F(UiListTest, DestroyLeavesTheObjects) {
    Item* owned = new Item{"live"};
    {
        UiList<Item> l;
        l.insert_last(owned);
        // The same object is linked twice; a list that deleted its elements would free it two
        // times.
        l.insert_last(owned);
    }
    EXPECT_EQ(owned->name, "live");  // still valid under AddressSanitizer
    delete owned;
}

TEST(SetTest, KeepsEachValueOnceInAscendingOrder) {
    // again10 has its own address but an equal value, so its refusal shows that values are
    // compared, not pointers.
    int v30 = 30, v10 = 10, v20 = 20, again10 = 10;
    Set<int> s;
    EXPECT_EQ(s.insert(&v30), 1);
    EXPECT_EQ(s.insert(&v10), 1);
    EXPECT_EQ(s.insert(&v20), 1);
    EXPECT_EQ(s.insert(&again10), 0);
    std::vector<int> order;
    for (int* p : contents(s)) order.push_back(*p);
    EXPECT_EQ(order, (std::vector<int>{10, 20, 30}));

    // A set of object pointers orders by address and holds each object once.
    Item objs[3];
    // The set keeps the addresses of these slots, so the array must outlive it. The fourth slot
    // repeats objs[0] and is refused, which makes three additions out of four.
    Item* slots[4] = {&objs[2], &objs[0], &objs[1], &objs[0]};
    Set<Item*> machines;
    int added = 0;
    // The reference matters: &p is then the slot's address in the array, not that of a loop
    // variable.
    for (Item*& p : slots) added += machines.insert(&p);
    EXPECT_EQ(added, 3);
    std::vector<Item*> seen;
    for (Item** p : contents(machines)) seen.push_back(*p);
    EXPECT_EQ(seen, (std::vector<Item*>{&objs[0], &objs[1], &objs[2]}));
}
