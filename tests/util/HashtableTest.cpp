#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "util/Hashtable.h"
#include "util/string.h"

namespace {

typedef Hashtable<int, int, hashfunction<int>, std::equal_to<int>> IntTable;
typedef Hashtable<string, string, hashfunction<string>, std::equal_to<string>> TextTable;

template <class T>
std::vector<int> values(const T& t) {
    std::vector<int> out;
    for (auto it = t.begin(); it != t.end(); ++it) out.push_back(*it);
    return out;
}

struct Adapter {
    string name;
};

}  // namespace

// Adapters of one name share a bucket; equality stays the pointer.
template <>
struct hashfunction<Adapter*> {
    uint32_t operator()(Adapter* a) const { return hashfunction<string>()(a->name); }
};

TEST(HashtableTest, ConstructionPicksThePrimeAtOrAboveTheHint) {
    struct Case {
        uint32_t hint, buckets, threshold;
    } cases[] = {{0, 17, 12}, {17, 17, 12}, {18, 47, 35}, {19, 47, 35}, {48, 113, 84}, {384, 743, 557}};
    for (const Case& c : cases) {
        IntTable t(c.hint);
        EXPECT_EQ(t.bucketCount(), c.buckets) << "hint " << c.hint;
        EXPECT_EQ(t.growthThreshold(), c.threshold) << "hint " << c.hint;
        EXPECT_EQ(t.size(), 0u);
    }
    // No usable prime: above the last one, or a prime above 1073741823.
    EXPECT_THROW(IntTable(811482054u), std::bad_alloc);
    EXPECT_THROW(IntTable(3246913404u), std::bad_alloc);
    // The growth from the largest usable count has nowhere to go.
    EXPECT_EQ(HashPrimes::atOrAbove(811482053u), 811482053u);
    EXPECT_THROW(HashPrimes::atOrAbove(811482054u), std::bad_alloc);
}

TEST(HashtableTest, GrowsWhenAnInsertionReachesTheThreshold) {
    IntTable t(19);
    struct Step {
        int distinct;  // insert keys until this many are held
        uint32_t buckets, threshold;
    } steps[] = {{34, 47, 35}, {35, 113, 84}, {83, 113, 84}, {84, 383, 287}};
    int next = 0;
    for (const Step& s : steps) {
        while (next < s.distinct) {
            t.insert(next, next * 10);
            next++;
        }
        EXPECT_EQ(t.size(), static_cast<uint32_t>(s.distinct));
        EXPECT_EQ(t.bucketCount(), s.buckets) << s.distinct << " keys";
        EXPECT_EQ(t.growthThreshold(), s.threshold) << s.distinct << " keys";
    }
    // Growth moved every node: each key still finds its value.
    for (int k = 0; k < next; k++) {
        ASSERT_NE(t.find(k), nullptr) << k;
        EXPECT_EQ(*t.find(k), k * 10);
    }
}

TEST(HashtableTest, ReplacingAPresentKeyCanGrowTheTable) {
    IntTable t(19);
    for (int k = 0; k < 34; k++) t.insert(k, k);
    EXPECT_EQ(t.bucketCount(), 47u);
    t.insert(5, 500);
    EXPECT_EQ(t.size(), 34u);
    EXPECT_EQ(t.bucketCount(), 113u);
    EXPECT_EQ(*t.find(5), 500);
}

TEST(HashtableTest, TextKeysHashByTimesFivePlusByte) {
    hashfunction<string> h;
    EXPECT_EQ(h(string("abc")), 3014u);
    EXPECT_EQ(h(string("")), 0u);
    EXPECT_EQ(h(string("\xff")), 255u);  // bytes count as unsigned

    TextTable t(19);
    EXPECT_EQ(t.bucketOf(string("")), 0u);
    t.insert(string(""), string("empty"));
    t.insert(string("abc"), string("first"));
    string v("second");
    t.insert(string("abc"), v);
    v = "changed";  // the table holds its own copy
    EXPECT_EQ(*t.find(string("abc")), "second");
    EXPECT_EQ(*t.find(string("")), "empty");
    EXPECT_EQ(t.find(string("abd")), nullptr);
    EXPECT_EQ(t.size(), 2u);
}

TEST(HashtableTest, CollidingKeysKeepInsertionOrderInTheirBucket) {
    IntTable t(19);  // 47 buckets: 5, 52 and 99 share bucket 5
    t.insert(52, 52);
    t.insert(1, 1);
    t.insert(5, 5);
    t.insert(99, 99);
    t.insert(46, 46);
    EXPECT_EQ(values(t), (std::vector<int>{1, 52, 5, 99, 46}));
    t.remove(5);
    EXPECT_EQ(values(t), (std::vector<int>{1, 52, 99, 46}));
    t.remove(5);  // a second removal changes nothing
    EXPECT_EQ(t.size(), 4u);
    EXPECT_EQ(*t.find(99), 99);

    // Adapters of one name: distinct keys in the same bucket.
    Adapter a1{"en0"}, a2{"en0"};
    Hashtable<Adapter*, int, hashfunction<Adapter*>, std::equal_to<Adapter*>> byAdapter(19);
    byAdapter.insert(&a1, 1);
    byAdapter.insert(&a2, 2);
    EXPECT_EQ(byAdapter.size(), 2u);
    EXPECT_EQ(byAdapter.bucketOf(&a1), byAdapter.bucketOf(&a2));
    EXPECT_EQ(*byAdapter.find(&a2), 2);
    EXPECT_EQ(values(byAdapter), (std::vector<int>{1, 2}));
}

TEST(HashtableTest, IterationOfEmptyAndEmptiedTables) {
    IntTable t(19);
    EXPECT_TRUE(t.begin() == t.end());
    EXPECT_TRUE(t.begin().atEnd());
    t.insert(7, 7);
    EXPECT_EQ(values(t), std::vector<int>{7});
    t.remove(7);
    EXPECT_TRUE(t.begin() == t.end());
    EXPECT_EQ(t.find(7), nullptr);

    for (int k = 0; k < 40; k++) t.insert(k, k);
    t.clear();
    EXPECT_EQ(t.size(), 0u);
    EXPECT_EQ(t.bucketCount(), 113u);  // emptying keeps the buckets
    EXPECT_TRUE(t.begin() == t.end());
    t.insert(112, 1);  // the last bucket
    EXPECT_EQ(values(t), std::vector<int>{1});
}
