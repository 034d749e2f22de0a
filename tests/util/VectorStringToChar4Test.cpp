/*
 * Checks that a list of texts is joined with a separator into a newly allocated C string, which
 * the caller releases with free.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "util/SimpleVector.h"
#include "util/cstr.h"

TEST(VectorStringToChar4Test, JoinsAndBounds) {
    // max limits the characters of the result, separators included: "abc def" with 5 becomes "abc
    // d". A max of 0 means no limit.
    struct Case {
        std::initializer_list<const char*> texts;
        const char* sep;
        int max;
        const char* expect;
    } cases[] = {
        {{}, " ", 2048, ""},
        {{"a"}, " ", 2048, "a"},
        {{"ConsumableCpus", "Memory", "RDMA"}, " ", 2048, "ConsumableCpus Memory RDMA"},
        {{"ab", "cd", "ef"}, ", ", 0, "ab, cd, ef"},
        {{"abc", "def"}, " ", 5, "abc d"},
        {{"abcdef"}, " ", 3, "abc"},
        {{"x", "y"}, nullptr, 0, "xy"},
    };
    for (const Case& c : cases) {
        SimpleVector<string> list;
        for (const char* t : c.texts) list.insert(string(t));
        char* joined = VectorStringToChar4(list, c.sep, c.max);
        ASSERT_NE(joined, nullptr);
        EXPECT_STREQ(joined, c.expect);
        std::free(joined);
    }
}
