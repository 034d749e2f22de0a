#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "util/BTree.h"

namespace {

typedef SimpleVector<BT_Path::PList> PathList;

int int_compare(void* stored, void* key) {
    int a = *static_cast<int*>(stored), b = *static_cast<int*>(key);
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Stable storage for the key values that the tree points to.
struct Keys {
    explicit Keys(int n) : v(static_cast<size_t>(n)) {
        for (int i = 0; i < n; i++) v[static_cast<size_t>(i)] = i;
    }
    int* operator[](int k) { return &v[static_cast<size_t>(k)]; }
    std::vector<int> v;
};

int key_of(void* e) { return e ? *static_cast<int*>(e) : -1; }

std::vector<int> walk(BT_Path& p) {
    PathList pl(0, 5);
    std::vector<int> out;
    for (void* e = p.locate_first(pl); e; e = p.locate_next(pl)) out.push_back(key_of(e));
    return out;
}

// Inserts k when absent through one list, as the index does.
bool insert_key(BT_Path& p, PathList& pl, Keys& keys, int k) {
    if (p.locate_value(pl, keys[k])) return false;
    return p.insert_element(pl, keys[k]) == 1;
}

struct Shape {
    int max_fill, min_leaf, min_inner;
};

class BTreeShapeTest : public ::testing::TestWithParam<Shape> {};

// Random inserts, removals and probes against std::set, with the shape checked as it goes.
TEST_P(BTreeShapeTest, RandomOperationsAgreeWithStdSet) {
    const Shape s = GetParam();
    BTree tree(s.max_fill, -1, 0, 0, 0, 0, s.min_leaf, s.min_inner, int_compare);
    BT_Path path(&tree);
    PathList pl(0, 5);
    Keys keys(2000);
    std::set<int> ref;
    std::mt19937 rng(12345u + static_cast<unsigned>(s.max_fill));
    std::uniform_int_distribution<int> key(0, 1999), op(0, 99);

    for (int n = 0; n < 8000; n++) {
        int k = key(rng), o = op(rng);
        bool growing = n < 4000;
        if (o < (growing ? 55 : 25)) {
            bool absent = ref.insert(k).second;
            ASSERT_EQ(insert_key(path, pl, keys, k), absent) << "insert " << k;
            ASSERT_EQ(key_of(path.locate_next(pl)), ref.upper_bound(k) == ref.end() ? -1 : *ref.upper_bound(k));
        } else if (o < 80) {
            void* found = path.locate_value(pl, keys[k]);
            ASSERT_EQ(found != nullptr, ref.count(k) == 1) << "remove " << k;
            if (found) {
                ASSERT_EQ(path.delete_element(pl), found);
                ref.erase(k);
                // The list stands at the gap: next is what followed the removed key.
                auto after = ref.lower_bound(k);
                ASSERT_EQ(key_of(path.locate_next(pl)), after == ref.end() ? -1 : *after);
            } else {
                ASSERT_EQ(path.delete_element(pl), nullptr);
            }
        } else {
            // A probe: found or not, next is the first key above k.
            void* found = path.locate_value(pl, keys[k]);
            ASSERT_EQ(key_of(found), ref.count(k) ? k : -1);
            auto above = ref.upper_bound(k);
            ASSERT_EQ(key_of(path.locate_next(pl)), above == ref.end() ? -1 : *above);
        }
        ASSERT_EQ(tree.count(), static_cast<int>(ref.size()));
        if (n % 250 == 0 || n == 7999) {
            ASSERT_TRUE(tree.verify()) << "after operation " << n;
            ASSERT_EQ(walk(path), std::vector<int>(ref.begin(), ref.end()));
            // Every rank names the element of that index in key order, and a list that stands
            // there (or was put there by a search) says that rank and walks on from it.
            std::vector<int> sorted(ref.begin(), ref.end());
            PathList at(0, 5);
            for (int r = 0; r < static_cast<int>(sorted.size()); r++) {
                ASSERT_EQ(key_of(path.locate_rank(at, r)), sorted[static_cast<size_t>(r)]) << "rank " << r;
                ASSERT_EQ(path.rank(at), r);
                ASSERT_EQ(key_of(path.locate_next(at)), r + 1 < static_cast<int>(sorted.size()) ? sorted[r + 1] : -1);
                ASSERT_TRUE(path.locate_value(pl, keys[sorted[static_cast<size_t>(r)]]));
                ASSERT_EQ(path.rank(pl), r);
            }
            EXPECT_EQ(path.locate_rank(at, tree.count()), nullptr);
            EXPECT_EQ(path.locate_rank(at, -1), nullptr);
            EXPECT_EQ(path.rank(at), -1);
            EXPECT_EQ(path.locate_next(at), nullptr);
            // Balanced: no deeper than the fewest children per node allow.
            if (tree.count() > 1) {
                double bound = std::log(tree.count() / 2.0 + 1) / std::log(s.min_inner + 1.0) + 1;
                ASSERT_LE(tree.depth(), static_cast<int>(bound)) << "count " << tree.count();
            }
        }
    }
    // Empty it again completely.
    for (int k : std::vector<int>(ref.begin(), ref.end())) {
        ASSERT_TRUE(path.locate_value(pl, keys[k]));
        ASSERT_TRUE(path.delete_element(pl));
    }
    EXPECT_EQ(tree.count(), 0);
    EXPECT_EQ(tree.depth(), -1);
    EXPECT_TRUE(tree.verify());
    EXPECT_EQ(path.locate_first(pl), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Shapes, BTreeShapeTest,
                         ::testing::Values(Shape{64, 32, 32}, Shape{32, 16, 16}, Shape{2, 1, 1}, Shape{3, 1, 1},
                                           Shape{7, 3, 2}));

// A walk that removes as it goes keeps its place: every removal is followed by the element
// after it. Small nodes make the removals merge and rotate.
TEST(BTreeTest, WalkRemovingEveryOtherElement) {
    BTree tree(4, -1, 0, 0, 0, 0, 2, 1, int_compare);
    BT_Path path(&tree);
    PathList pl(0, 5);
    Keys keys(500);
    for (int k = 0; k < 500; k++) ASSERT_TRUE(insert_key(path, pl, keys, k));
    std::vector<int> seen;
    for (void* e = path.locate_first(pl); e; e = path.locate_next(pl)) {
        seen.push_back(key_of(e));
        if (key_of(e) % 2 == 0) {
            ASSERT_EQ(path.delete_element(pl), e);
        }
    }
    ASSERT_EQ(seen.size(), 500u);
    for (int i = 0; i < 500; i++) ASSERT_EQ(seen[static_cast<size_t>(i)], i);
    std::vector<int> rest = walk(path);
    ASSERT_EQ(rest.size(), 250u);
    for (size_t i = 0; i < rest.size(); i++) EXPECT_EQ(rest[i], 2 * static_cast<int>(i) + 1);
    EXPECT_TRUE(tree.verify());

    // Removing every element during one walk empties the tree.
    for (void* e = path.locate_first(pl); e; e = path.locate_first(pl)) ASSERT_EQ(path.delete_element(pl), e);
    EXPECT_EQ(tree.count(), 0);
    EXPECT_TRUE(tree.verify());
}

// The first places name what a walk reads first: nothing for an empty tree, the first element
// in a tree of one leaf, and below an inner root the first child, whose front is again the first
// element at the next level down.
TEST(BTreeTest, FirstPlacesLeadToTheFirstElement) {
    BTree tree(4, -1, 0, 0, 0, 0, 2, 1, int_compare);
    BT_Path path(&tree);
    PathList pl(0, 5);
    Keys keys(40);
    const void* places[3] = {&tree, &tree, &tree};
    path.firstPlaces(places);
    EXPECT_EQ(places[0], nullptr);
    EXPECT_EQ(places[1], nullptr);
    EXPECT_EQ(places[2], nullptr);

    for (int k : {3, 1, 2}) ASSERT_TRUE(insert_key(path, pl, keys, k));
    path.firstPlaces(places);
    EXPECT_NE(places[0], nullptr);
    EXPECT_NE(places[1], nullptr);
    EXPECT_EQ(places[2], keys[1]);

    for (int k = 4; k < 40; k++) ASSERT_TRUE(insert_key(path, pl, keys, k));
    ASSERT_TRUE(insert_key(path, pl, keys, 0));
    ASSERT_GT(tree.depth(), 0);
    path.firstPlaces(places);
    EXPECT_NE(places[2], nullptr);
    EXPECT_NE(places[2], keys[0]);  // a child node, not an element
    EXPECT_EQ(key_of(path.locate_first(pl)), 0);
}

TEST(BTreeTest, EndOfWalkAndListsThatStandNowhere) {
    BTree tree(32, -1, 0, 16, 16, int_compare);  // the short form
    BT_Path path(&tree);
    Keys keys(10);
    PathList fresh(0, 5);
    EXPECT_EQ(path.locate_next(fresh), nullptr);
    EXPECT_EQ(path.insert_element(fresh, keys[1]), 0);
    EXPECT_EQ(path.delete_element(fresh), nullptr);
    EXPECT_EQ(tree.count(), 0);

    PathList pl(0, 5);
    EXPECT_EQ(path.locate_first(pl), nullptr);     // empty tree: stands at the only gap
    EXPECT_EQ(path.insert_element(pl, keys[5]), 1);
    EXPECT_EQ(path.locate_next(pl), nullptr);
    EXPECT_EQ(path.locate_next(pl), nullptr);      // stays at the end
    EXPECT_EQ(path.insert_element(pl, keys[7]), 1);  // at the end: the last place
    EXPECT_EQ(walk(path), (std::vector<int>{5, 7}));

    // A list of another tree stands nowhere on this one.
    BTree other(32, -1, 0, 16, 16, int_compare);
    BT_Path otherPath(&other);
    ASSERT_EQ(path.locate_first(pl), keys[5]);
    EXPECT_EQ(otherPath.locate_next(pl), nullptr);
    EXPECT_EQ(otherPath.delete_element(pl), nullptr);
    EXPECT_EQ(other.count(), 0);

    // A fixed list with no room records nothing, and nothing is inserted through it.
    PathList fixed(1, 0);
    EXPECT_EQ(path.locate_value(fixed, keys[5]), keys[5]);
    EXPECT_EQ(path.insert_element(fixed, keys[6]), 0);
    EXPECT_EQ(tree.count(), 2);
}

// A list made before the tree was changed through another list takes its place up again by
// rank, and never reads nodes that a split or merge has freed (checked under ASan).
TEST(BTreeTest, StaleListTakesItsPlaceUpByRank) {
    BTree tree(2, -1, 0, 0, 0, 0, 1, 1, int_compare);
    BT_Path path(&tree);
    PathList writer(0, 5), reader(0, 5);
    Keys keys(400);
    for (int k = 0; k < 400; k += 2) ASSERT_TRUE(insert_key(path, writer, keys, k));
    ASSERT_EQ(path.locate_value(reader, keys[100]), keys[100]);  // rank 50

    // Removals below the reader's key, with merges everywhere.
    for (int k = 0; k < 40; k += 2) {
        ASSERT_TRUE(path.locate_value(writer, keys[k]));
        ASSERT_TRUE(path.delete_element(writer));
    }
    // Rank 50 now holds 140; the reader goes on from there.
    EXPECT_EQ(key_of(path.locate_next(reader)), 142);

    // Inserts that split the nodes under the reader.
    for (int k = 1; k < 400; k += 2) ASSERT_TRUE(insert_key(path, writer, keys, k));
    EXPECT_EQ(key_of(path.locate_next(reader)), 72);  // rank 52: twenty odd keys now lie below 40
    EXPECT_TRUE(tree.verify());
}

TEST(BTreeTest, LocateValueWithAnotherCompareFunction) {
    BTree tree(8, -1, 0, 0, 0, 0, 4, 4, int_compare);
    BT_Path path(&tree);
    PathList pl(0, 5);
    Keys keys(100);
    for (int k = 0; k < 100; k++) ASSERT_TRUE(insert_key(path, pl, keys, k));
    // Matches the decade of the key: same order, coarser equality.
    auto decade = [](void* stored, void* key) -> int {
        int a = *static_cast<int*>(stored) / 10, b = *static_cast<int*>(key) / 10;
        return a < b ? -1 : (a > b ? 1 : 0);
    };
    void* e = path.locate_value(pl, keys[47], decade);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(key_of(e) / 10, 4);
    EXPECT_EQ(path.locate_value(pl, keys[47], nullptr), keys[47]);
}

}  // namespace
