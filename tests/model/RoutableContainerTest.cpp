#include "model/RoutableContainer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/XdrWords.h"
#include "util/Vector.h"

namespace {

typedef RoutableContainer<std::vector<int>, int> Ints;
typedef RoutableContainer<std::vector<string>, string> Texts;

}  // namespace

// The base form routes nothing, in either direction.
TEST(RoutableContainerTest, TheBaseFormFails) {
    RoutableContainerBase<std::vector<int>, int> base;
    base.push_back(7);
    int rc = -1;
    EXPECT_TRUE(encodedWords([&](GnStream& s) { return base.route(s); }, &rc).empty());
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(base.route(*decodingStream({1, 5, 7})), 0);
    EXPECT_EQ(base, std::vector<int>{7});
}

// Values travel in a Vector's form, increment 5 included: either reads what the other wrote.
TEST(RoutableContainerTest, ValuesRoundTripInTheFormOfAVector) {
    Ints sent;
    sent.push_back(7);
    sent.push_back(-2);
    const std::vector<uint32_t> words = encodedWords([&](GnStream& s) { return sent.route(s); });
    EXPECT_EQ(words, (std::vector<uint32_t>{2, 5, 7, static_cast<uint32_t>(-2)}));

    Vector<int> as_vector(0, 5);
    ASSERT_TRUE(as_vector.route(*decodingStream(words)));
    ASSERT_EQ(as_vector.size(), 2);
    EXPECT_EQ(as_vector[1], -2);
    as_vector.insert(11);
    Ints got;
    got.push_back(99);
    ASSERT_TRUE(got.route(*decodingStream(encodedWords([&](GnStream& s) { return as_vector.route(s); }))));
    EXPECT_EQ(got, (std::vector<int>{7, -2, 11}));

    Texts texts;
    texts.push_back(string("a"));
    texts.push_back(string("bcdef"));
    Texts texts_got;
    ASSERT_TRUE(texts_got.route(*decodingStream(encodedWords([&](GnStream& s) { return texts.route(s); }))));
    EXPECT_EQ(texts_got, texts);

    Ints empty;
    EXPECT_EQ(encodedWords([&](GnStream& s) { return empty.route(s); }), (std::vector<uint32_t>{0, 5}));
}

// A count below 0 or more than the record holds, and a record cut off in the elements, fail the
// route and leave the container as it was.
TEST(RoutableContainerTest, ABadCountOrACutRecordChangesNothing) {
    const std::vector<std::vector<uint32_t>> bad = {
        {static_cast<uint32_t>(-1), 5},
        {0x7fffffff, 5, 1, 2},
        {3, 5, 1, 2},
        {2},
    };
    for (const std::vector<uint32_t>& words : bad) {
        SCOPED_TRACE(words[0]);
        Ints got;
        got.push_back(4);
        EXPECT_EQ(got.route(*decodingStream(words)), 0);
        EXPECT_EQ(got, std::vector<int>{4});
    }
}
