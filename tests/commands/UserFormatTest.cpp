/*
 * Checks how GetUserFormatList turns a run of "%name" words into category codes: its result, the
 * codes it stores, how far it moves the cursor and the messages it prints. The fixture installs
 * checkThree as the category checker before each of its tests and sets it back to null afterwards.
 * The last test stays outside the fixture and so meets no checker. Each test passes the address of
 * a cursor into a null-terminated word array, then compares where the cursor stopped.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "commands/common/UserFormat.h"
#include "support/CapturePrinter.h"
#include "util/cstr.h"

namespace {

// A command's category table: three names.
int checkThree(char* name, int* chosen, int chosen_count, int* code) {
    // names and codes are parallel arrays, and the 3 in the loop is their shared length; a new
    // category needs an entry in both and a larger bound.
    static const char* const names[] = {"jn", "o", "st"};
    static const int codes[] = {0x1, 0x8, 0x10};
    for (int i = 0; i < 3; ++i) {
        // The names carry no "%", so the word "%jn" has to arrive here as "jn".
        if (strcmpx(name, names[i]) != 0) continue;
        *code = codes[i];
        // The code is already written when the scan for duplicates starts, so a repeated "%jn" is
        // still listed as 0x1 although the answer is -2.
        for (int j = 0; j < chosen_count; ++j)
            if (chosen[j] == codes[i]) return -2;
        return 0;
    }
    *code = -1;
    return -1;
}

class UserFormatTest : public ::testing::Test {
protected:
    void SetUp() override { setCheckUserFormat(checkThree); }
    // The checker outlives a test; left installed, it would give the test without a table a known
    // "%jn".
    void TearDown() override { setCheckUserFormat(nullptr); }
};

struct Case {
    const char* what;
    std::vector<std::string> words;
    std::vector<int> codes;
    int result;
    // Index of the word the cursor must stop at, which is also the number of words consumed.
    int cursor;
    int invalid;    // 2512-296 messages
    int duplicate;  // 2512-293 messages
};

int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

TEST_F(UserFormatTest, CategoryWordsBecomeCodesInTheirOrder) {
    // A bad word does not end the reading. In the last case "%zz" and "%yy" are unknown and the
    // second and third "%o" are duplicates, so all five words are consumed with two messages of
    // each kind.
    const Case cases[] = {
        {"three categories", {"%jn", "%o", "%st"}, {0x1, 0x8, 0x10}, 0, 3, 0, 0},
        {"a repeated category", {"%jn", "%jn"}, {0x1, 0x1}, -1, 2, 0, 1},
        {"an unknown category", {"%zz"}, {-1}, -1, 1, 1, 0},
        {"case matters", {"%JN", "%o"}, {-1, 0x8}, -1, 2, 1, 0},
        {"stops at a word without %", {"%o", "-u", "%jn"}, {0x8}, 0, 1, 0, 0},
        {"no category word", {"-u"}, {}, 0, 0, 0, 0},
        {"no word", {}, {}, -1, 0, 0, 0},
        {"every bad word its message", {"%zz", "%o", "%o", "%yy", "%o"}, {-1, 0x8, 0x8, -1, 0x8}, -1, 5, 2, 2},
    };
    ScopedCapture out(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One capture serves the whole table, so messages of the previous case would be counted
        // again without this.
        out->clear();
        std::vector<char*> words;
        for (const std::string& w : c.words) words.push_back(strdupx(w.c_str()));
        words.push_back(nullptr);
        // Taken after the last push_back, since growing the vector may move its storage.
        char** cursor = words.data();
        int chosen[kUserFormatSlots] = {};
        // Starting at -1 shows that the count is set even for an empty list, where 0 is expected.
        int count = -1;
        EXPECT_EQ(GetUserFormatList(&cursor, chosen, &count), c.result);
        EXPECT_EQ(std::vector<int>(chosen, chosen + count), c.codes);
        EXPECT_EQ(cursor, words.data() + c.cursor);
        EXPECT_EQ(occurrences(out->all(), "2512-296 An invalid category associated with -f or -r option"), c.invalid);
        EXPECT_EQ(occurrences(out->all(), "2512-293 A duplicate category associated with -f or -r option"),
                  c.duplicate);
        for (char* w : words) std::free(w);
    }
}

// A list longer than the chosen array is read whole but stored only as far as the array goes.
TEST_F(UserFormatTest, LongListStaysInsideTheChosenArray) {
    std::vector<char*> words;
    // Even positions hold "%jn" and odd ones "%o", so slot 31 must be 0x8; from the third word on
    // each is a duplicate, hence the -1.
    for (int i = 0; i < 40; ++i) words.push_back(strdupx(i % 2 ? "%o" : "%jn"));
    words.push_back(nullptr);
    char** cursor = words.data();
    std::vector<int> chosen(kUserFormatSlots, 0);  // exactly the array's size: the sanitizer sees a write past it
    int count = 0;
    EXPECT_EQ(GetUserFormatList(&cursor, chosen.data(), &count), -1);
    EXPECT_EQ(count, kUserFormatSlots);
    EXPECT_EQ(cursor, words.data() + 40);
    EXPECT_EQ(chosen[0], 0x1);
    EXPECT_EQ(chosen[31], 0x8);
    for (char* w : words) std::free(w);
}

// A command that has not handed over its table knows no category.
TEST(UserFormatNoTableTest, EveryCategoryIsUnknown) {
    ScopedCapture out(0);
    char jn[] = "%jn";
    char* words[] = {jn, nullptr};
    char** cursor = words;
    int chosen[kUserFormatSlots] = {};
    int count = 0;
    EXPECT_EQ(GetUserFormatList(&cursor, chosen, &count), -1);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(chosen[0], -1);
    EXPECT_NE(out->all().find("2512-296"), std::string::npos);
}
