// gnq's column table and its -f/-r categories, read through the shared GetUserFormatList.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "commands/common/UserFormat.h"
#include "commands/gnq/ColumnTable.h"
#include "support/CapturePrinter.h"
#include "util/cstr.h"

namespace {

// Category words as the option parser hands them over: a NULL-terminated array of C texts.
class Words {
public:
    explicit Words(const std::vector<std::string>& words) {
        for (const std::string& w : words) words_.push_back(strdupx(w.c_str()));
        words_.push_back(nullptr);
    }
    ~Words() {
        for (char* w : words_) std::free(w);
    }
    char** at(int i) { return words_.data() + i; }

private:
    std::vector<char*> words_;
};

int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

const char kInvalid[] = "2512-296 An invalid category";
const char kDuplicate[] = "2512-293 A duplicate category";

class GnqColumnTableTest : public ::testing::Test {
protected:
    void SetUp() override { setCheckUserFormat(CheckUserFormat); }
    void TearDown() override { setCheckUserFormat(nullptr); }

    // The words read into an array of exactly the caller's size on the heap, so that a write
    // past it is caught.
    int read(Words& words, std::vector<int>& codes, char*** cursor_out = nullptr) {
        std::unique_ptr<int[]> chosen(new int[kUserFormatSlots]);
        char** cursor = words.at(0);
        int count = -1;
        const int rc = GetUserFormatList(&cursor, chosen.get(), &count);
        codes.assign(chosen.get(), chosen.get() + count);
        if (cursor_out) *cursor_out = cursor;
        return rc;
    }
};

}  // namespace

TEST_F(GnqColumnTableTest, CategoryWordsGiveTheirCodesInOrder) {
    ScopedCapture out(0);
    std::vector<int> codes;
    Words three({"%jn", "%o", "%st"});
    EXPECT_EQ(read(three, codes), 0);
    EXPECT_EQ(codes, (std::vector<int>{0x1, 0x8, 0x10}));
    EXPECT_EQ(out->all(), "");

    Words twice({"%jn", "%jn"});
    EXPECT_EQ(read(twice, codes), -1);
    EXPECT_EQ(codes, (std::vector<int>{0x1, 0x1}));
    EXPECT_EQ(occurrences(out->all(), kDuplicate), 1);

    out->clear();
    Words unknown({"%zz", "%JN", "%Jn", "%"});
    EXPECT_EQ(read(unknown, codes), -1);
    EXPECT_EQ(codes, (std::vector<int>{-1, -1, -1, -1}));
    EXPECT_EQ(occurrences(out->all(), kInvalid), 4);

    char** cursor = nullptr;
    Words stop({"%o", "-u", "%jn"});
    EXPECT_EQ(read(stop, codes, &cursor), 0);
    EXPECT_EQ(codes, (std::vector<int>{0x8}));
    EXPECT_EQ(cursor, stop.at(1));
}

// Every name once, in the table's order: each selects the -f/-r record of its bit.
TEST_F(GnqColumnTableTest, EveryCategoryOnceIsAcceptedAndOwnsItsRecord) {
    init_default_disp_recs();
    std::vector<std::string> all;
    for (int i = 0; user_format_names[i]; ++i) all.push_back(std::string("%") + user_format_names[i]);
    ASSERT_EQ(all.size(), static_cast<size_t>(kCategories));
    Words words(all);
    std::vector<int> codes;
    ScopedCapture out(0);
    EXPECT_EQ(read(words, codes), 0);
    ASSERT_EQ(codes.size(), all.size());
    EXPECT_EQ(out->all(), "");
    unsigned seen = 0;
    for (int code : codes) {
        const unsigned bit = static_cast<unsigned>(code);
        EXPECT_EQ(bit & (bit - 1), 0u) << code;
        EXPECT_EQ(seen & bit, 0u) << code;
        seen |= bit;
        DISPLAY_RECORD* rec = category_disp_rec(code);
        ASSERT_NE(rec, nullptr) << code;
        EXPECT_GE(rec - dispRecs, kFirstCategoryRec);
        EXPECT_NE(rec - dispRecs, 35);
        EXPECT_NE(rec->header, nullptr);
        EXPECT_EQ(rec->msg_set, 14);
    }
    // Every bit but 0x80, which names no category.
    EXPECT_EQ(seen, 0xFFFFFF7Fu);
    EXPECT_EQ(category_disp_rec(0x80), nullptr);
    EXPECT_EQ(category_disp_rec(0x3), nullptr);
    EXPECT_EQ(std::string(category_disp_rec(0x1)->header), "Job Name");
    EXPECT_EQ(category_disp_rec(static_cast<int>(0x80000000u)), &dispRecs[59]);
}

// More words than the caller's array holds: every word is read and reported, the cursor moves
// past all of them, and no code is stored past the array.
TEST_F(GnqColumnTableTest, FortyWordsAreRefusedWithoutAWritePastTheArray) {
    std::vector<std::string> forty;
    for (int i = 0; user_format_names[i]; ++i) forty.push_back(std::string("%") + user_format_names[i]);
    for (int i = 0; i < 9; ++i) forty.push_back("%o");
    Words words(forty);
    std::vector<int> codes;
    char** cursor = nullptr;
    ScopedCapture out(0);
    EXPECT_EQ(read(words, codes, &cursor), -1);
    EXPECT_EQ(codes.size(), static_cast<size_t>(kUserFormatSlots));
    EXPECT_EQ(codes[kCategories], 0x8);
    EXPECT_EQ(cursor, words.at(40));
    EXPECT_EQ(occurrences(out->all(), kDuplicate), 9);

    Words unknown(std::vector<std::string>(40, "%zz"));
    out->clear();
    EXPECT_EQ(read(unknown, codes), -1);
    EXPECT_EQ(codes, std::vector<int>(kUserFormatSlots, -1));
    EXPECT_EQ(occurrences(out->all(), kInvalid), 40);
}

// Each pass starts from the tabled widths: what a listing widened is put back, record 35 is
// left as it was.
TEST_F(GnqColumnTableTest, InitPutsBackTheTabledWidthsAndLeavesRecord35Alone) {
    init_default_disp_recs();
    const DISPLAY_RECORD standard_id = dispRecs[0], running_on = dispRecs[6], torus_size = dispRecs[27];
    EXPECT_EQ(standard_id.width, 24);
    EXPECT_EQ(running_on.width, -11);
    resize_disp_rec(&dispRecs[0], 40);
    resize_disp_rec(&dispRecs[6], "a-much-longer-host-name");
    resize_disp_rec(&dispRecs[27], 9);
    // The same header in another listing keeps its own width.
    EXPECT_EQ(dispRecs[12].width, 17);
    EXPECT_EQ(dispRecs[20].width, 24);
    set_disp_rec(&dispRecs[35], "kept", 1, 2, 3);
    init_default_disp_recs();
    EXPECT_EQ(dispRecs[0].width, standard_id.width);
    EXPECT_EQ(dispRecs[6].width, running_on.width);
    EXPECT_EQ(dispRecs[27].width, torus_size.width);
    EXPECT_EQ(std::string(dispRecs[35].header), "kept");
    EXPECT_EQ(dispRecs[35].width, 3);
    set_disp_rec(&dispRecs[35], nullptr, 0, 0, 0);
}
