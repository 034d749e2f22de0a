/*
 * Checks BitArray's set operators and the record form that route writes and reads. Expected
 * records are spelled out as 32-bit words, the size first and then the bits, so a change of layout
 * fails even if encoding and decoding still agree with each other. The decoding tests also look at
 * the target array: a good record replaces its value, a malformed one leaves it as it was.
 */
#include <gtest/gtest.h>

#include <vector>

#include "XdrRecords.h"
#include "util/BitArray.h"

namespace {

BitArray bits(int size, std::initializer_list<int> set) {
    BitArray v(size, 0);
    for (int i : set) v += i;
    return v;
}

}  // namespace

TEST(BitArrayTest, ConstructionAndOperations) {
    BitArray empty(0, 0);
    EXPECT_EQ(empty.size(), 0);
    EXPECT_FALSE(empty.test(5));
    BitArray group(32, 0);
    EXPECT_EQ(group.size(), 32);
    group += 40;  // a machine number past the length
    EXPECT_TRUE(group == 40);
    EXPECT_TRUE(group != 3);

    BitArray cpus(8, 0);
    cpus += 1;
    cpus += 2;
    BitArray used(8, 0);
    used += 2;
    BitArray both = cpus & used;
    EXPECT_EQ(string(both), "2");
    // The complement of {2} holds 1 among its bits, so the intersection with {1, 2} leaves just 1.
    BitArray free = cpus & ~used;
    EXPECT_EQ(string(free), "1");
    EXPECT_EQ((cpus | used).ones(), 2);
}

TEST(BitArrayTest, StreamFormRoundTrip) {
    struct Case {
        BitArray v;
        std::vector<uint32_t> wire;
    } cases[] = {
        {BitArray(0, 0), {0}},
        {BitArray(3, 1), {3, 7}},
        {bits(40, {0, 33}), {40, 1, 2}},
    };
    // Bit i is bit i % 32 of data word i / 32: for {0, 33} the words are 1 and 2, after the size
    // 40. The target starts as five ones, so both its old size and its old bits must be replaced.
    for (Case& c : cases) {
        int rc = 0;
        XdrRecord r = XdrRecord::encode([&](GnStream& s) { return c.v.route(s); }, &rc);
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(r.words(), c.wire);
        BitArray back(5, 1);
        GnStream in(r.data(), true);
        ASSERT_EQ(back.route(in), 1);
        EXPECT_TRUE(back == c.v);
    }
}

// A record read again into the same array (a machine's report into the machine's own cores)
// gives the values of the last record, in the storage the array already had.
TEST(BitArrayTest, ARecordReadAgainIntoTheSameArrayKeepsItsStorage) {
    // The using-declaration makes the inherited words member public here, so that the test can
    // compare storage addresses.
    struct Peek : BitArray {
        using BitArray::words;
    };
    const BitArray sent[] = {bits(40, {0, 33}), bits(3, {1}), bits(64, {2, 63}), BitArray(0, 0), bits(40, {39})};
    Peek back;
    const uint32_t* storage = nullptr;
    for (const BitArray& v : sent) {
        BitArray copy = v;
        XdrRecord r = XdrRecord::encode([&](GnStream& s) { return copy.route(s); });
        GnStream in(r.data(), true);
        ASSERT_EQ(back.route(in), 1);
        EXPECT_TRUE(back == v) << string(v);
        // Size 64 is the largest sent, so the address is taken there; the later 40-bit record must
        // fit into the same storage. The empty array is not compared.
        if (v.size() == 64) storage = back.words().data();
        if (storage && v.size() > 0) {
            EXPECT_EQ(back.words().data(), storage) << string(v);
        }
    }
}

TEST(BitArrayTest, MalformedRecordsFailAndLeaveTheSet) {
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
    } cases[] = {
        {"negative size", {0xffffffffu}},
        {"more words than the record holds", {0x7fffffffu, 1}},
        {"word missing", {64, 1}},
        {"empty record", {}},
    };
    // A size of 64 needs two data words, so {64, 1} is one short. Four set bits beforehand make a
    // partial overwrite visible.
    for (const Case& c : cases) {
        XdrRecord r = XdrRecord::ofWords(c.words);
        BitArray v(4, 1);
        GnStream in(r.data(), true);
        EXPECT_EQ(v.route(in), 0) << c.what;
        EXPECT_TRUE(v == BitArray(4, 1)) << c.what;
    }
}
