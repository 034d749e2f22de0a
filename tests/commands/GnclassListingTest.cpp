// gnclass's row texts, the quote removal and the texts of the long record.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "commands/gnclass/ClassListing.h"
#include "commands/gnclass/ClassLong.h"

namespace {

// -W is the run's: each case starts and ends with it clear and the columns as at a cluster's start.
class GnclassListingTest : public ::testing::Test {
protected:
    void SetUp() override {
        W_option = 0;
        init_default_disp_recs();
    }
    void TearDown() override { W_option = 0; }
    static std::string row(const char* name, int64_t job, int64_t proc, int free, int max, const char* text) {
        return FormatClassShortRecord(4, name, job, proc, free, max, text).str();
    }
};

}  // namespace

// Each value's text in its column: names, the CPU limits' three forms, the slot counts' clamps
// and the long description's cut.
TEST_F(GnclassListingTest, RowTexts) {
    EXPECT_EQ(row("small", 90061, 2147483646, 4, 4, "short"),
              "small               1+01:01:01 24855+03:14:06     4     4 short                ");
    EXPECT_EQ(row("data_stage", 2147483647, -1, -5, 12345, ""),
              "*data_stage          unlimited      undefined     0 9999+                      ");
    EXPECT_EQ(row("sixteencharclass", 0, 5, 10000, 9999, "%s %d"),
              "sixteencharcla-       00:00:00       00:00:05 9999+  9999 %s %d                ");
    const std::string long_text(300, 'x');
    EXPECT_EQ(row("c", 0, 0, 0, 0, long_text.c_str()),
              "c                     00:00:00       00:00:00     0     0 " + std::string(255, 'x') + "-");
    // A name of exactly 15 is whole.
    EXPECT_EQ(row("fifteencharclas", 0, 0, 0, 0, "").substr(0, 16), "fifteencharclas ");
}

// Under -W nothing is cut and measuring (mode 8) widens Name, Free, Max and Description to the
// widest text, keeping the CPU columns and each width's sign.
TEST_F(GnclassListingTest, WideningUnderW) {
    W_option = 1;
    const std::string long_text(300, 'y');
    EXPECT_EQ(FormatClassShortRecord(8, "sixteencharclass", 0, 0, 12345, 123456, long_text.c_str()).str(), "");
    EXPECT_EQ(dispRecs[0].width, 16);
    EXPECT_EQ(dispRecs[1].width, 14);
    EXPECT_EQ(dispRecs[2].width, 14);
    EXPECT_EQ(dispRecs[3].width, 5);
    EXPECT_EQ(dispRecs[4].width, 6);
    EXPECT_EQ(dispRecs[5].width, -300);
    EXPECT_EQ(row("sixteencharclass", 0, 0, 12345, 123456, long_text.c_str()),
              "sixteencharclass       00:00:00       00:00:00 12345 123456 " + long_text);
    // Measuring a narrower row narrows nothing.
    FormatClassShortRecord(8, "a", 0, 0, 1, 1, "");
    EXPECT_EQ(dispRecs[0].width, 16);
    EXPECT_EQ(dispRecs[5].width, -300);
}

TEST_F(GnclassListingTest, RemoveQuotes) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {nullptr, ""},        {"", ""},   {"plain", "plain"}, {"\"quoted\"", "quoted"},
        {"\"open", "open"},   {"\"", ""}, {"\"\"", ""},       {"in \"the\" middle", "in \"the\" middle"},
        {"\"a\"b\"", "a\"b"},
    };
    for (const auto& c : cases) EXPECT_STREQ(RemoveQuotes(c.in), c.out) << (c.in ? c.in : "(null)");
    // The buffer grows for a longer text.
    const std::string big = "\"" + std::string(1000, 'q') + "\"";
    EXPECT_EQ(std::string(RemoveQuotes(big.c_str())), std::string(1000, 'q'));
}

TEST_F(GnclassListingTest, ListsAndClassUserNames) {
    EXPECT_STREQ(strings_to_string(nullptr), "");
    char* empty[] = {nullptr};
    EXPECT_STREQ(strings_to_string(empty), "");
    char a[] = "alice", b[] = "bob";
    char* two[] = {a, b, nullptr};
    EXPECT_STREQ(strings_to_string(two), "alice bob ");

    const struct {
        const char* user;
        const char* padded;
    } cases[] = {
        {"u1", "             User u1"},
        {"abcdefghijklmn", " User abcdefghijklmn"},
        {"abcdefghijklmno", "User abcdefghijklmno"},
        {"abcdefghijklmnopqrst", "User abcdefghijklmno"},
    };
    for (const auto& c : cases) {
        char* padded = pad_class_user_name(c.user, 20);
        EXPECT_STREQ(padded, c.padded) << c.user;
        std::free(padded);
    }
}
