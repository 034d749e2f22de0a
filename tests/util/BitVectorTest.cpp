/*
 * Checks BitVector's single-bit access, resizing, set operators and text forms. The size is part
 * of the value throughout: setting a bit beyond it extends the vector, while testing or clearing
 * one there does not, and equality compares it along with the bits. Expected vectors in the tables
 * are therefore built with an explicit size.
 */
#include <gtest/gtest.h>

#include <vector>

#include "util/BitVector.h"

namespace {

// Every index passed in this file lies below the given size; a larger one would extend the vector
// and change what equality sees.
BitVector bits(int size, std::initializer_list<int> set) {
    BitVector v(size, 0);
    for (int i : set) v += i;
    return v;
}

}  // namespace

TEST(BitVectorTest, SetClearTestAndBounds) {
    BitVector v(40, 0);
    EXPECT_EQ(v.size(), 40);
    EXPECT_TRUE(v.isEmpty());
    EXPECT_EQ(v.findLastOne(), -1);
    v += 0;
    v += 33;
    v.set(39);
    EXPECT_TRUE(v == 33);
    EXPECT_TRUE(v != 32);
    EXPECT_EQ(v.ones(), 3);
    EXPECT_EQ(v.findLastOne(), 39);
    v -= 39;
    EXPECT_FALSE(v.test(39));
    EXPECT_EQ(v.findLastOne(), 33);
    // Past the size a bit reads clear; setting it extends the size.
    EXPECT_FALSE(v.test(40));
    EXPECT_FALSE(v.test(-1));
    v.clear(1000);
    EXPECT_EQ(v.size(), 40);
    v += 70;
    EXPECT_EQ(v.size(), 71);
    EXPECT_TRUE(v.test(70));
    // A negative index is ignored: bits 0, 33 and 70 remain, which gives the count of 3.
    v += -3;
    EXPECT_EQ(v.ones(), 3);

    BitVector all(37, 1);
    EXPECT_EQ(all.ones(), 37);
    EXPECT_FALSE(all.test(37));
    // Resetting to 0 clears the bits but keeps the length of 37.
    all.reset(0);
    EXPECT_TRUE(all.isEmpty());
    EXPECT_EQ(all.size(), 37);

    BitVector keys(65536, 0);
    keys += 65535;
    EXPECT_EQ(keys.findLastOne(), 65535);
}

TEST(BitVectorTest, ResizeKeepsBitsAndClearsNewOnes) {
    BitVector v(10, 1);
    v.resize(4);
    EXPECT_EQ(v.ones(), 4);
    // Growing from 4 to 64 stays within bits that were set before the cut, so stale ones at 4 to 9
    // would show up in the count.
    v.resize(64);
    EXPECT_EQ(v.ones(), 4);  // the bits cut off do not come back
    EXPECT_FALSE(v.test(9));
    v.resize(-5);
    EXPECT_EQ(v.size(), 0);
    EXPECT_TRUE(v.isEmpty());
}

TEST(BitVectorTest, UnionIntersectionComplement) {
    struct Case {
        const char* op;
        BitVector a, b;
        BitVector expect;
    } cases[] = {
        {"|", bits(8, {1, 2}), bits(8, {2, 5}), bits(8, {1, 2, 5})},
        {"&", bits(8, {1, 2}), bits(8, {2, 5}), bits(8, {2})},
        {"| longer", bits(4, {0}), bits(40, {35}), bits(40, {0, 35})},
        {"& longer", bits(40, {0, 35}), bits(4, {0, 3}), bits(40, {0})},
        {"~", bits(5, {0, 2}), BitVector(), bits(5, {1, 3, 4})},
    };
    // The first character of op picks the operator; the rest is only a label for failures. With
    // unequal sizes the result takes the longer one, and the shorter operand counts as clear
    // beyond its end: 40-bit {0, 35} & 4-bit {0, 3} gives {0} with size 40.
    for (const Case& c : cases) {
        std::string op = c.op;
        BitVector r = op[0] == '|' ? (c.a | c.b) : op[0] == '&' ? (c.a & c.b) : ~c.a;
        EXPECT_TRUE(r == c.expect) << op << ": " << r.output_vector() << " vs " << c.expect.output_vector();
    }
    // Equality is bitwise and includes the size.
    EXPECT_TRUE(bits(8, {3}) == bits(8, {3}));
    EXPECT_TRUE(bits(8, {3}) != bits(9, {3}));
    EXPECT_TRUE(bits(8, {3}) != bits(8, {4}));
}

TEST(BitVectorTest, TextForms) {
    struct Case {
        BitVector v;
        const char* list;
        const char* raw;
    } cases[] = {
        {bits(0, {}), "", ""},
        {bits(4, {}), "", "0000"},
        {bits(8, {0, 1, 2, 3, 7}), "0-3,7", "11110001"},
        {bits(6, {1, 3, 4}), "1,3-4", "010110"},
    };
    // The list form joins neighbours into ranges, even just two, as in "3-4". It is empty for
    // sizes 0 and 4 alike; the raw form, with bit 0 leftmost, tells them apart.
    for (const Case& c : cases) {
        EXPECT_EQ(string(c.v), c.list);
        EXPECT_EQ(c.v.output_vector(), c.raw);
    }
}
