/*
 * Checks the stream form of the growable vector by encoding it into an in-memory XDR record,
 * comparing raw words, and decoding into another vector. The same route method serves both
 * directions; the stream decides which one runs. The form is the count, the increment, then the
 * elements, each in its own XDR form. Damaged records must make route return 0 and leave the
 * vector consistent. Decoded C texts belong to the caller, who frees them or routes the vector
 * once more in free mode.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "XdrRecords.h"
#include "util/BitArray.h"
#include "util/Vector.h"

namespace {

// Starts with no capacity and grows by increment. The default of 5 is the second word in many of
// the expected records below.
template <class T>
Vector<T> vec(std::initializer_list<T> values, int increment = 5) {
    Vector<T> v(0, increment);
    for (const T& x : values) v.insert(x);
    return v;
}

template <class T>
std::vector<T> used(const SimpleVector<T>& v) {
    std::vector<T> out;
    for (int i = 0; i < v.size(); i++) out.push_back(v[i]);
    return out;
}

// Takes a non-const reference because route also decodes and so cannot be const.
template <class V>
XdrRecord encoded(V& v) {
    int rc = 0;
    XdrRecord r = XdrRecord::encode([&](GnStream& s) { return v.route(s); }, &rc);
    EXPECT_EQ(rc, 1);
    return r;
}

// Returns route's own result, 1 for success and 0 for failure, so that tests can expect either.
template <class V>
int decode(const XdrRecord& r, V& into) {
    GnStream in(r.data(), true);
    return into.route(in);
}

// Gives the two's complement word of a negative number, so -2 becomes 0xFFFFFFFE.
uint32_t word(int v) { return static_cast<uint32_t>(v); }

}  // namespace

TEST(VectorTest, IntVectorsEncodeAsCountIncrementElements) {
    struct Case {
        std::vector<int> values;
        int increment;
        std::vector<uint32_t> wire;
    } cases[] = {
        {{7, -2}, 5, {2, 5, 7, word(-2)}},
        {{}, 5, {0, 5}},
        {{1, 2, 3}, 0, {3, 0, 1, 2, 3}},
        {{42}, 12, {1, 12, 42}},
    };
    for (const Case& c : cases) {
        // The capacity is set to the number of values up front, because a vector with increment 0
        // cannot grow to take them.
        Vector<int> v(static_cast<int>(c.values.size()), c.increment);
        for (int x : c.values) v.insert(x);
        XdrRecord r = encoded(v);
        EXPECT_EQ(r.words(), c.wire);

        // The target already holds six other values with a different capacity and increment.
        // Decoding must replace all of that, and the capacity afterwards is exactly the count.
        Vector<int> back(8, 3);
        for (int i = 0; i < 6; i++) back.insert(99);
        ASSERT_EQ(decode(r, back), 1);
        EXPECT_EQ(used(back), c.values);
        EXPECT_EQ(back.capacity(), static_cast<int>(c.values.size()));
        EXPECT_EQ(back.increment(), c.increment);
    }
}

TEST(VectorTest, DecodedVectorWithIncrementZeroIsFixed) {
    XdrRecord r = XdrRecord::ofWords({3, 0, 10, 20, 30});
    Vector<int> v;
    ASSERT_EQ(decode(r, v), 1);
    // The vector is full and may not grow, so the insertion overwrites the last slot: 30 becomes
    // 40 and the size stays 3.
    EXPECT_EQ(v.insert(40), 3);
    EXPECT_EQ(used(v), (std::vector<int>{10, 20, 40}));

    // A growable decoded vector grows again.
    XdrRecord g = XdrRecord::ofWords({1, 5, 10});
    // Decoding into the same vector also replaces its increment, so the 0 from the first record no
    // longer holds it fixed.
    ASSERT_EQ(decode(g, v), 1);
    v.insert(11);
    EXPECT_EQ(used(v), (std::vector<int>{10, 11}));
}

TEST(VectorTest, ElementForms) {
    {
        // The top bit is set, to show that the value survives as unsigned.
        Vector<unsigned> v = vec<unsigned>({0x80000001u});
        XdrRecord r = encoded(v);
        EXPECT_EQ(r.words(), (std::vector<uint32_t>{1, 5, 0x80000001u}));
        Vector<unsigned> back;
        ASSERT_EQ(decode(r, back), 1);
        EXPECT_EQ(used(back), used(v));
    }
    {
        // The high half travels first: 0x100000002 splits into the words 1 and 2.
        Vector<unsigned long long> v = vec<unsigned long long>({0x100000002ULL});
        XdrRecord r = encoded(v);
        EXPECT_EQ(r.words(), (std::vector<uint32_t>{1, 5, 1, 2}));  // one XDR hyper
        Vector<unsigned long long> back;
        ASSERT_EQ(decode(r, back), 1);
        EXPECT_EQ(used(back), used(v));
    }
    {
        Vector<int64_t> v = vec<int64_t>({-5000000000LL});
        Vector<int64_t> back;
        ASSERT_EQ(decode(encoded(v), back), 1);
        EXPECT_EQ(used(back), used(v));
        Vector<double> d = vec<double>({2.5, -0.125});
        Vector<double> dback;
        ASSERT_EQ(decode(encoded(d), dback), 1);
        EXPECT_EQ(used(dback), used(d));
    }
    {
        Vector<string> v = vec<string>({string("ab"), string("")});
        XdrRecord r = encoded(v);
        // A text is its length followed by its bytes, padded with zeros to four: "ab" gives 2 and
        // 0x61620000. The empty text is the length 0 alone.
        EXPECT_EQ(r.words(), (std::vector<uint32_t>{2, 5, 2, 0x61620000u, 0}));
        Vector<string> back;
        ASSERT_EQ(decode(r, back), 1);
        EXPECT_EQ(used(back), used(v));
    }
    {
        Vector<char*> v;
        // These elements are literals, so nothing may free them; only the decoded copies are
        // released below.
        v.insert(const_cast<char*>("one"));
        v.insert(const_cast<char*>("two"));
        Vector<char*> back;
        ASSERT_EQ(decode(encoded(v), back), 1);
        ASSERT_EQ(back.size(), 2);
        EXPECT_STREQ(back[0], "one");
        EXPECT_STREQ(back[1], "two");
        // The vector does not free its C texts, so each decoded one is released here.
        for (int i = 0; i < back.size(); i++) std::free(back[i]);
    }
}

TEST(VectorTest, NestedVectorsAndBitArraysRouteThemselves) {
    Vector<Vector<int>> outer;
    // Indexing past the end extends the vector, so no insert is needed.
    outer[0] = vec<int>({1, 2});
    outer[1] = vec<int>({}, 3);
    XdrRecord r = encoded(outer);
    // The outer vector gives 2, 5. The first inner one follows with 2, 5, 1, 2 and the empty one
    // with 0, 3, so each keeps its own increment.
    EXPECT_EQ(r.words(), (std::vector<uint32_t>{2, 5, 2, 5, 1, 2, 0, 3}));
    Vector<Vector<int>> back;
    ASSERT_EQ(decode(r, back), 1);
    ASSERT_EQ(back.size(), 2);
    EXPECT_EQ(used(back[0]), (std::vector<int>{1, 2}));
    EXPECT_EQ(back[1].increment(), 3);

    Vector<BitArray> sets;
    sets[0].set(33);
    sets[1] = BitArray(3, 1);
    Vector<BitArray> sback;
    ASSERT_EQ(decode(encoded(sets), sback), 1);
    ASSERT_EQ(sback.size(), 2);
    EXPECT_TRUE(sback[0] == sets[0]);
    EXPECT_TRUE(sback[1] == sets[1]);

    // Through the stream's dispatch on the base.
    Vector<int> v = vec<int>({4});
    // The cast makes the stream see only the base type, so the right form must be found at run
    // time.
    XdrRecord g = XdrRecord::encode([&](GnStream& s) { return s.route(static_cast<GenericVector&>(v)); });
    EXPECT_EQ(g.words(), (std::vector<uint32_t>{1, 5, 4}));
    SimpleVector<int> plain = vec<int>({9});
    XdrRecord none = XdrRecord::encode([&](GnStream& s) { return s.route(static_cast<GenericVector&>(plain)); });
    EXPECT_EQ(none.words(), std::vector<uint32_t>{});  // a plain vector has no stream form
}

TEST(VectorTest, MalformedRecordsFailTheDecode) {
    XdrRecord full = XdrRecord::ofWords({2, 5, 7, word(-2)});
    struct Case {
        const char* what;
        XdrRecord record;
        // When false, the earlier contents are simply not checked. {3, 5, 7} announces three
        // elements but has two words left after the count, so it is refused at once. {2, 5, 7} has
        // room for its count by that measure, but the increment uses one of the words and the
        // second element is missing.
        bool untouched;  // refused before the vector was changed
    } cases[] = {
        {"negative count", XdrRecord::ofWords({word(-1), 5}), true},
        {"count the record cannot hold", XdrRecord::ofWords({3, 5, 7}), true},
        {"huge count", XdrRecord::ofWords({0x7fffffffu, 5}), true},
        {"empty record", XdrRecord::ofWords({}), true},
        {"count without increment", XdrRecord::ofWords({0}), false},
        {"element missing", XdrRecord::ofWords({2, 5, 7}), false},
        {"bytes cut off", full.cut(4), false},
    };
    for (const Case& c : cases) {
        Vector<int> v = vec<int>({1, 2, 3});
        EXPECT_EQ(decode(c.record, v), 0) << c.what;
        if (c.untouched) {
            EXPECT_EQ(used(v), (std::vector<int>{1, 2, 3})) << c.what;
        }
        // Holds even after a failure, so the vector's size never exceeds its storage.
        EXPECT_LE(v.size(), v.capacity()) << c.what;
    }
}

TEST(VectorTest, FailedTextElementStopsTheRoute) {
    // Four texts announced; the third claims more bytes than the record holds.
    XdrRecord r = XdrRecord::ofWords({4, 5, 1, 0x61000000u, 1, 0x62000000u, 0x7fffffffu, 1, 0x63000000u});
    Vector<string> v;
    // After the count 4 and the increment 5, "a" and "b" decode, then the length 0x7fffffff fails.
    // The words behind it must not be read as a further text.
    EXPECT_EQ(decode(r, v), 0);
    // The vector holds what arrived, not the slots the count announced.
    ASSERT_EQ(v.size(), 2);
    EXPECT_EQ(v[0], "a");
    EXPECT_EQ(v[1], "b");

    // Texts decoded before a failure belong to the owner; free mode releases them.
    XdrRecord t = XdrRecord::ofWords({3, 5, 1, 0x61000000u, 2, 0x62620000u});
    // Three texts are announced but the record ends after "a" and "bb", so two allocated copies
    // remain to be released.
    Vector<char*> texts;
    GnStream in(t.data(), true);
    EXPECT_EQ(texts.route(in), 0);
    ASSERT_EQ(texts.size(), 2);
    EXPECT_STREQ(texts[0], "a");
    EXPECT_STREQ(texts[1], "bb");
    // Turning the same stream to free mode makes the next route release the texts instead of
    // reading. It also nulls the pointers, so no slot is left pointing at freed memory.
    in.xdrs->x_op = XDR_FREE;
    EXPECT_EQ(texts.route(in), 1);
    EXPECT_EQ(texts[0], nullptr);
    EXPECT_EQ(texts[1], nullptr);
}
