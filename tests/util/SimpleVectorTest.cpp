/*
 * Exercises a growable array whose capacity, count and growth increment are separate: an increment
 * of 0 fixes the capacity. Small helpers build vectors by insertion and copy the used part into a
 * std::vector for comparison. The cases cover growth, access outside the range, removal, sorting,
 * handing over and copying storage, searching, and insertion from the vector itself.
 */
#include <gtest/gtest.h>

#include <vector>

#include "util/SimpleVector.h"
#include "util/string.h"

namespace {

// Takes the vector by const reference, so indexing uses the read access, which never changes the
// count.
template <class T>
std::vector<T> used(const SimpleVector<T>& v) {
    std::vector<T> out;
    for (int i = 0; i < v.size(); i++) out.push_back(v[i]);
    return out;
}

SimpleVector<int> ints(std::initializer_list<int> values, int capacity = 0, int increment = 5) {
    SimpleVector<int> v(capacity, increment);
    for (int x : values) v.insert(x);
    return v;
}

SimpleVector<string> texts(std::initializer_list<const char*> values) {
    SimpleVector<string> v;
    for (const char* x : values) v.insert(string(x));
    return v;
}

// The difference must fit in an int, as it does for the small numbers sorted here.
int numeric(const int* a, const int* b) { return *a - *b; }
int textOrder(const string* a, const string* b) { return a->compare(*b); }
int noCase(const string& a, const string& b) { return a.compareNoCase(b.c_str()); }

}  // namespace

// Growth leaves room for index n, not just n elements. From capacity 4, n = 5 needs 6 slots and
// doubling to 8 is enough; n = 20 needs 21, more than 8, so the capacity becomes 21. For the same
// reason a fixed vector of 3 refuses n = 3.
TEST(SimpleVectorTest, ResizeFollowsTheGrowthRule) {
    struct Case {
        int capacity, increment, fill, n;
        int result, capacityAfter, countAfter;
    } cases[] = {
        {4, 5, 0, 5, 5, 8, 5},      // doubles
        {4, 5, 0, 20, 20, 21, 20},  // jumps to n + 1
        {0, 5, 0, 0, 0, 1, 0},      // room for index n
        {8, 5, 5, 2, 2, 8, 2},      // shrinking keeps the block
        {8, 5, 5, -1, -1, 8, 5},    // negative count refused
        {3, 0, 3, 3, -1, 3, 3},     // a fixed vector never grows
        {3, 0, 3, 1, 1, 3, 1},      // but it may shrink
    };
    for (const Case& c : cases) {
        SimpleVector<int> v(c.capacity, c.increment);
        for (int i = 0; i < c.fill; i++) v.insert(i);
        EXPECT_EQ(v.resize(c.n), c.result) << "capacity " << c.capacity << " n " << c.n;
        EXPECT_EQ(v.capacity(), c.capacityAfter) << "capacity " << c.capacity << " n " << c.n;
        EXPECT_EQ(v.size(), c.countAfter) << "capacity " << c.capacity << " n " << c.n;
    }
}

TEST(SimpleVectorTest, GrowingAndReadAccess) {
    SimpleVector<int> v;
    // Writable access past the count grows the vector and raises the count to index + 1, here 10.
    // Access to a lower index leaves the count alone, and a negative index answers with slot 0.
    v[9] = 42;
    EXPECT_EQ(v.capacity(), 10);
    EXPECT_EQ(v.size(), 10);
    EXPECT_EQ(v[0], 0);  // slots used without being written start zeroed
    v[3] = 3;
    EXPECT_EQ(v.size(), 10);
    EXPECT_EQ(&v[-4], &v[0]);
    EXPECT_EQ(v.size(), 10);

    const SimpleVector<int>& r = v;
    // Read access cannot grow, so an index at the capacity or below 0 answers with slot 0.
    EXPECT_EQ(&r[v.capacity()], &r[0]);
    EXPECT_EQ(&r[-1], &r[0]);
    EXPECT_EQ(r[9], 42);
    EXPECT_EQ(v.size(), 10);

    // Read access inside the capacity but past the count does not change the count.
    SimpleVector<int> w(8, 5);
    const SimpleVector<int>& rw = w;
    (void)rw[5];
    EXPECT_EQ(w.size(), 0);
}

TEST(SimpleVectorTest, FixedVectorOverwritesItsLastSlot) {
    SimpleVector<int> v = ints({1, 2, 3}, 3, 0);
    // There is no room for a fourth element, so 9 replaces the 3 in the last slot and the count
    // stays at 3.
    EXPECT_EQ(v.insert(9), 3);
    EXPECT_EQ(used(v), (std::vector<int>{1, 2, 9}));
    EXPECT_EQ(v.resize(3), -1);
    v[7] = 8;  // growth refused: the last slot answers
    EXPECT_EQ(used(v), (std::vector<int>{1, 2, 8}));

    // A fixed vector without any slot gives a scratch slot and stays empty.
    SimpleVector<string> none(0, 0);
    // The write must land somewhere valid although the vector owns no slot; the value is not kept.
    none[0] = "lost";
    none.insert(string("lost"));
    EXPECT_EQ(none.size(), 0);
    EXPECT_EQ(none.capacity(), 0);
}

TEST(SimpleVectorTest, RemoveAndFastRemove) {
    struct Case {
        bool fast;
        int index;
        int result;
        std::vector<string> after;
    } cases[] = {
        {false, 0, 0, {"b", "c"}},
        {false, 1, 0, {"a", "c"}},
        {false, 3, -1, {"a", "b", "c"}},
        {false, -1, -1, {"a", "b", "c"}},
        {true, 0, 0, {"c", "b"}},
        {true, 2, 0, {"a", "b"}},
        {true, 3, -1, {"a", "b", "c"}},
        {true, -1, -1, {"a", "b", "c"}},
    };
    // remove closes the gap in order, while fast_remove moves the last element into it: taking
    // index 0 from a, b, c leaves b, c or c, b. An index outside the used range gives -1 and
    // changes nothing.
    for (const Case& c : cases) {
        SimpleVector<string> v = texts({"a", "b", "c"});
        int r = c.fast ? v.fast_remove(c.index) : v.remove(c.index);
        EXPECT_EQ(r, c.result) << (c.fast ? "fast_remove " : "remove ") << c.index;
        EXPECT_EQ(used(v), c.after) << (c.fast ? "fast_remove " : "remove ") << c.index;
    }
    SimpleVector<string> empty;
    EXPECT_EQ(empty.remove(0), -1);
    EXPECT_EQ(empty.fast_remove(0), -1);

    // The old last slot keeps its value after an ordered removal.
    SimpleVector<string> v = texts({"a", "b", "c"});
    v.remove(0);
    // Slot 2 now lies past the count of 2 but inside the capacity. The const reference reads it
    // without raising the count again.
    const SimpleVector<string>& r = v;
    EXPECT_EQ(r[2], "c");
}

TEST(SimpleVectorTest, QsortWithAndWithoutUnique) {
    struct Case {
        int unique;
        std::vector<int> in, out;
    } cases[] = {
        {1, {3, 1, 3, 2, 1}, {1, 2, 3}},
        {0, {3, 1, 3, 2, 1}, {1, 1, 2, 3, 3}},
        {1, {5, 5, 5}, {5}},
        {1, {4}, {4}},
        {1, {}, {}},
    };
    for (const Case& c : cases) {
        SimpleVector<int> v;
        for (int x : c.in) v.insert(x);
        // Duplicates can be dropped once sorting has made them neighbours: 3, 1, 3, 2, 1 becomes
        // 1, 1, 2, 3, 3 and then 1, 2, 3.
        v.qsort(c.unique, numeric);
        EXPECT_EQ(used(v), c.out);
    }
    // Class values take the sort that copies by assignment.
    SimpleVector<string> s = texts({"pear", "apple", "pear", "fig"});
    s.qsort(1, textOrder);
    EXPECT_EQ(used(s), (std::vector<string>{"apple", "fig", "pear"}));
}

TEST(SimpleVectorTest, AssignHandsTheBlockOver) {
    SimpleVector<string> a(4, 7);
    a.insert(string("x"));
    a.insert(string("y"));
    SimpleVector<string> b = texts({"old"});
    GenericVector& base = a;
    // The direction is from the object to the argument: b loses "old" and receives the elements,
    // capacity and increment of a, which is left empty but keeps its increment of 7.
    base.assign(&b);
    EXPECT_EQ(used(b), (std::vector<string>{"x", "y"}));
    EXPECT_EQ(b.capacity(), 4);
    EXPECT_EQ(b.increment(), 7);
    EXPECT_EQ(a.size(), 0);
    EXPECT_EQ(a.capacity(), 0);
    EXPECT_EQ(a.increment(), 7);
    a.insert(string("again"));  // the giver can grow again
    EXPECT_EQ(used(a), (std::vector<string>{"again"}));

    // A target of another element type is left alone.
    SimpleVector<int> other = ints({1});
    b.assign(&other);
    EXPECT_EQ(used(other), (std::vector<int>{1}));
    EXPECT_EQ(b.size(), 2);
}

TEST(SimpleVectorTest, CopyTakesCapacityCountAndIncrement) {
    SimpleVector<string> src(10, 3);
    src.insert(string("a"));
    src.insert(string("b"));
    SimpleVector<string> dst = texts({"z", "z", "z"});
    // The target's previous three elements and its own capacity do not survive; even an empty
    // source, further down, brings the capacity to 0.
    dst = src;
    EXPECT_EQ(dst.capacity(), 10);
    EXPECT_EQ(dst.size(), 2);
    EXPECT_EQ(dst.increment(), 3);
    src[0] = "changed";
    EXPECT_EQ(dst[0], "a");  // the copy has its own texts

    SimpleVector<string> copied(src);
    EXPECT_EQ(copied.capacity(), 10);
    EXPECT_EQ(used(copied), (std::vector<string>{"changed", "b"}));

    SimpleVector<string> empty(0, 2);
    dst = empty;
    EXPECT_EQ(dst.capacity(), 0);
    EXPECT_EQ(dst.size(), 0);
    EXPECT_EQ(dst.increment(), 2);
}

TEST(SimpleVectorTest, FindAndLocate) {
    SimpleVector<string> empty;
    // find answers 1 or 0 for present or absent, not a position; locate gives the index of the
    // first match at or after the given start, or -1.
    EXPECT_EQ(empty.find(string("a")), 0);
    EXPECT_EQ(empty.locate(string("a"), 0), -1);

    SimpleVector<string> v = texts({"Alpha", "beta", "alpha"});
    EXPECT_EQ(v.find(string("beta")), 1);
    EXPECT_EQ(v.find(string("BETA")), 0);
    EXPECT_EQ(v.find(string("BETA"), noCase), 1);
    EXPECT_EQ(v.locate(string("alpha"), 0), 2);
    EXPECT_EQ(v.locate(string("alpha"), 0, noCase), 0);
    // Starting at 1 skips "Alpha" in slot 0, which matched in the call before.
    EXPECT_EQ(v.locate(string("alpha"), 1, noCase), 2);
    EXPECT_EQ(v.locate(string("alpha"), v.size()), -1);

    EXPECT_EQ(v.find(texts({"x", "y"})), 0);
    // With a vector as argument, one shared element is enough: "x" is absent but "beta" is found.
    EXPECT_EQ(v.find(texts({"x", "beta"})), 1);

    SimpleVector<unsigned long long> big;
    // The low 32 bits of this value equal 1, so a comparison narrowed to 32 bits would wrongly
    // find 1ULL.
    big.insert(0x100000001ULL);
    EXPECT_EQ(big.find(1ULL), 0);
    EXPECT_EQ(big.find(0x100000001ULL), 1);
}

TEST(SimpleVectorTest, InsertAppendsAnotherVector) {
    SimpleVector<string> v = texts({"a"});
    v.insert(texts({"b", "c"}));
    EXPECT_EQ(used(v), (std::vector<string>{"a", "b", "c"}));
    // Source and target are one object, so the count rises during the append; still, just the
    // original three elements are added.
    v.insert(v);  // appending itself reads the elements after growing
    EXPECT_EQ(used(v), (std::vector<string>{"a", "b", "c", "a", "b", "c"}));

    // Inserting one of the vector's own elements while it grows.
    SimpleVector<string> g(1, 5);
    g.insert(string("first"));
    // g has one slot and it is taken, so this insert must grow while its argument refers to an
    // element in the old block. The value has to outlast that block for "first" to appear twice.
    g.insert(g[0]);
    EXPECT_EQ(used(g), (std::vector<string>{"first", "first"}));
}
