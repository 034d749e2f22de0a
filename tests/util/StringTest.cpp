/*
 * Checks the text class and the C-string helpers against fixed inputs and expected results. Larger
 * groups of inputs sit in local tables whose rows pass through one shared loop, so a new case
 * usually needs only a new row. Null, empty and out-of-range inputs appear beside ordinary ones,
 * because the helpers must answer them with a defined result. The tests share no state and can run
 * in any order.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "util/cstr.h"
#include "util/string.h"

TEST(StringTest, ConstructionAndConcatenation) {
    EXPECT_EQ(string(), "");
    // A null pointer must build the same empty text as the default constructor.
    EXPECT_EQ(string(static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(string(42), "42");
    EXPECT_EQ(string(-7L), "-7");
    EXPECT_EQ(string(2.5), "2.5");
    string s = "a";
    s += "b";
    s += string(3);
    EXPECT_EQ(s + "c", "ab3c");
    EXPECT_EQ("x" + s, "xab3");
    EXPECT_STREQ(static_cast<const char*>(s), "ab3");
    EXPECT_TRUE(string("abc") < string("abd"));
    EXPECT_EQ(string("Hello").compareNoCase("hELLO"), 0);
}

TEST(StringTest, EditingOperations) {
    // Each row carries its operation as a plain function pointer, which works because the lambdas
    // capture nothing. The text is passed by value, so an operation may edit its copy. The replace
    // row edits in place and then returns the text, since replace itself returns a count.
    struct Case {
        const char* in;
        const char* expect;
        string (*op)(string);
    } cases[] = {
        {"  padded \t", "padded", [](string s) { return s.strip(); }},
        {"", "", [](string s) { return s.strip(); }},
        {"host.domain.org", "host", [](string s) { return s.strtrunc('.'); }},
        {"nodots", "nodots", [](string s) { return s.strtrunc('.'); }},
        {"a,b,,c", "abc", [](string s) { s.replace(",", ""); return s; }},
        {"abc", "bcd", [](string s) { return s.plus(1); }},
        {"ab", "   ab", [](string s) { return s.margin(5); }},
        {"a\nbc\n", "  a\n  bc\n  ", [](string s) { return s.marginLines(2); }},
        {"a\nb", "a\nb", [](string s) { return s.marginLines(0); }},
        {"MiXed", "mixed", [](string s) { return s.toLower(); }},
    };
    for (const Case& c : cases) EXPECT_EQ(c.op(string(c.in)), c.expect) << c.in;
    string t("one two one");
    // The result is the number of replacements, here 2, and t itself is changed.
    EXPECT_EQ(t.replace("one", "1"), 2);
    EXPECT_EQ(t, "1 two 1");
    EXPECT_TRUE(t.contains("two"));
    EXPECT_FALSE(t.contains(static_cast<const char*>(nullptr)));
    EXPECT_EQ(t.substr(2, 3), "two");
    // A start beyond the end gives empty text, not an error.
    EXPECT_EQ(t.substr(99), "");
}

TEST(CStrTest, NullTolerantComparisons) {
    EXPECT_EQ(strcmpx(nullptr, nullptr), 0);
    EXPECT_LT(strcmpx(nullptr, "a"), 0);
    EXPECT_GT(strcmpx("a", nullptr), 0);
    EXPECT_EQ(strcmpx("abc", "abc"), 0);
    EXPECT_EQ(stricmp("ABC", "abc"), 0);
    EXPECT_NE(stricmp("ABC", "abd"), 0);
    EXPECT_EQ(strlenx(nullptr), 0);
    EXPECT_EQ(strdupx(nullptr), nullptr);
    char* d = strdupx("copy");
    EXPECT_STREQ(d, "copy");
    std::free(d);
    EXPECT_EQ(strchrx(nullptr, 'a'), nullptr);
    EXPECT_EQ(strstrx("abc", nullptr), nullptr);
}

TEST(CStrTest, Splitter) {
    // The text must be a writable array, as the splitter may cut it in place like strtok_r.
    char text[] = "a, b,,c";
    char* save = nullptr;
    std::vector<std::string> parts;
    // Only the first call passes the text; later calls pass null and continue from save. A run of
    // separators counts as one, so ",," yields no empty part.
    for (char* t = strtok_rx(text, ", ", &save); t; t = strtok_rx(nullptr, ", ", &save)) parts.push_back(t);
    EXPECT_EQ(parts, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(CStrTest, NumberParsing) {
    // Expected err is 0 for a number, 1 for text that is not a number, and 2 for a number outside
    // 32 bits. In the last case the value is clamped: 2147483648 is one above INT32_MAX and gives
    // INT32_MAX.
    struct Case {
        const char* text;
        int32_t value;
        int err;
    } cases[] = {
        {"12", 12, 0},          {"-5", -5, 0},           {" 7 ", 7, 0},
        {"abc", 0, 1},          {"", 0, 1},              {nullptr, 0, 1},
        {"12x", 0, 1},          {"2147483648", INT32_MAX, 2}, {"-99999999999", INT32_MIN, 2},
    };
    for (const Case& c : cases) {
        // Starts at a value no row expects, so a call that leaves err unwritten fails the check.
        int err = -1;
        EXPECT_EQ(atoi32x(c.text, &err), c.value) << (c.text ? c.text : "null");
        EXPECT_EQ(err, c.err) << (c.text ? c.text : "null");
    }
    EXPECT_TRUE(IsStringOfDigits("0123"));
    EXPECT_FALSE(IsStringOfDigits("-1"));
    EXPECT_FALSE(IsStringOfDigits(""));
    EXPECT_TRUE(isint("-1"));
    // Narrowing saturates at the nearer limit instead of dropping the high bits.
    EXPECT_EQ(i64toi32(5000000000LL), INT32_MAX);
    EXPECT_EQ(i64toi32(-5000000000LL), INT32_MIN);
    EXPECT_EQ(i64toi32(-1), -1);
}

// Numbers separated by single x: the count is that of the numbers, any other form gives 0.
TEST(CStrTest, DimensionsAreNumbersSeparatedByX) {
    // Only three numbers fit the output, yet "1x2x3x4" still reports 4, so a caller can tell that
    // there were too many. 4294967298 is 2^32 + 2 and would become 2 if cut to 32 bits; the row
    // demands a refusal.
    struct Case {
        const char* text;
        int count;
        int x, y, z;
    } cases[] = {
        {"2x2x1", 3, 2, 2, 1}, {"4X0X16", 3, 4, 0, 16}, {"2x2", 2, 2, 2, 0}, {"7", 1, 7, 0, 0},
        {"1x2x3x4", 4, 1, 2, 3}, {"2xx2x1", 0, 0, 0, 0}, {"x2x2", 0, 0, 0, 0}, {"2x2x", 0, 0, 0, 0},
        {"2x-2x1", 0, 0, 0, 0},  {"2x2x1 ", 0, 0, 0, 0}, {"2*2*1", 0, 0, 0, 0}, {"2x2x4294967298", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},        {nullptr, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "null");
        int n[3] = {0, 0, 0};
        ASSERT_EQ(parseDimension(c.text, n), c.count);
        // After a refusal the contents of n are left unchecked.
        if (c.count == 0) continue;
        EXPECT_EQ(n[0], c.x);
        EXPECT_EQ(n[1], c.y);
        EXPECT_EQ(n[2], c.z);
    }
}

TEST(CStrTest, PreemptLogTimeForm) {
    struct tm t {};
    // tm_year counts from 1900 and tm_mon from 0, so these fields mean March 2026.
    t.tm_year = 126;
    t.tm_mon = 2;
    t.tm_mday = 4;
    t.tm_hour = 5;
    t.tm_min = 6;
    t.tm_sec = 7;
    // A negative value lets mktime work out daylight saving itself, so the hour comes back as 5 in
    // local time.
    t.tm_isdst = -1;
    EXPECT_EQ(preemptLogTime(mktime(&t)), "03/04 05:06:07");
}

TEST(StringTest, PairsAndMapsOrderByText) {
    // Texts whose addresses run the other way from their bytes.
    std::vector<string> texts{string("zeta"), string("alpha")};
    std::pair<string, int> z(texts[0], 1), a(texts[1], 1);
    // Both numbers are 1, so the text alone decides the order.
    EXPECT_TRUE(a < z);
    EXPECT_TRUE((a <=> z) < 0);
    std::map<std::pair<string, int>, int> m;
    m[{string("b"), 1}] = 1;
    m[{string("a"), 2}] = 2;
    m[{string("b"), 1}] = 3;  // the same key found by text
    // The second write to {"b", 1} replaces the value 1 with 3 instead of adding an entry.
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m.begin()->first.first, "a");
    EXPECT_EQ(m.rbegin()->second, 3);
}
