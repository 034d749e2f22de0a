/*
 * Pins down how the signed width of a DISPLAY_RECORD shapes text. The magnitude is the field size
 * that short values are padded to; a positive width also cuts longer values, a negative one lets
 * them run over, and 0 neither pads nor cuts. Resizing and separators work from the same field, so
 * a change to the sign rule shows up in several tests here.
 */
#include <gtest/gtest.h>

#include <string>

#include "commands/common/DisplayRecord.h"
#include "support/CapturePrinter.h"

TEST(DisplayRecordTest, ValuesFollowTheWidthRule) {
    struct Case {
        int width;
        const char* value;
        // Nonzero puts the padding on the left. It does not change which end is cut: "abcdefg" in
        // width 5 is "abcde" either way.
        int right;
        const char* out;
    } cases[] = {
        {5, "abcdefg", 0, "abcde"},    // cut
        {-5, "abcdefg", 0, "abcdefg"}, // never cut
        {-5, "ab", 0, "ab   "},
        {0, "ab", 0, "ab"},
        {5, "ab", 1, "   ab"},
        {-5, "ab", 1, "   ab"},
        {5, "abcdefg", 1, "abcde"},
        {3, nullptr, 0, "   "},
        {0, "%d", 0, "%d"},            // a value is never a format
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " " + (c.value ? c.value : "(null)"));
        DISPLAY_RECORD rec{};
        set_disp_rec(&rec, "Id", 14, 757, c.width);
        // The old text must be gone afterwards: printing replaces the buffer rather than appending
        // to it.
        string out("left over");
        print_with_width(out, &rec, c.value, c.right);
        EXPECT_EQ(out.str(), c.out);
    }
}

TEST(DisplayRecordTest, RecordsWidenKeepingTheirSign) {
    DISPLAY_RECORD rec{};
    set_disp_rec(&rec, "Running On", 14, 763, -11);
    EXPECT_STREQ(rec.header, "Running On");
    EXPECT_EQ(rec.msg_set, 14);
    EXPECT_EQ(rec.msg_number, 763);
    struct Case {
        int width;
        int n;
        int wide;
    } cases[] = {
        {-11, 3, -11}, {-11, 14, -14}, {0, 4, 4}, {5, -9, 9}, {-5, -9, -9}, {12, 3, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " " + std::to_string(c.n));
        // The record is shared by the cases and resizing writes to it, so the width is set afresh
        // each time.
        rec.width = c.width;
        EXPECT_EQ(resize_disp_rec(&rec, c.n), c.wide);
        EXPECT_EQ(rec.width, c.wide);
    }
    rec.width = 5;
    EXPECT_EQ(resize_disp_rec(&rec, "Running On"), 10);
    // A null text leaves the width at the 10 reached from the length of "Running On".
    EXPECT_EQ(resize_disp_rec(&rec, static_cast<const char*>(nullptr)), 10);
    rec.width = -2;
    EXPECT_EQ(resize_disp_rec(&rec, "Size"), -4);
}

TEST(DisplayRecordTest, SeparatorsRepeatTheirPiece) {
    struct Case {
        int width;
        const char* out;
    } cases[] = {
        {-16, "----------------"}, {0, "-"}, {1, "-"}, {-1, "-"}, {3, "---"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        DISPLAY_RECORD rec{};
        set_disp_rec(&rec, "ST", 14, 760, c.width);
        string out("left over");
        print_separator(out, &rec, "-");
        EXPECT_EQ(out.str(), c.out);
    }
    DISPLAY_RECORD rec{};
    set_disp_rec(&rec, "ST", 14, 760, 2);
    string out;
    // The width counts pieces, not characters: 2 of "=-" make four characters.
    print_separator(out, &rec, "=-");
    EXPECT_EQ(out.str(), "=-=-");
}

TEST(DisplayRecordTest, NewLinePrintsAnEmptyLine) {
    ScopedCapture out(0);
    NewLine();
    EXPECT_EQ(out->all(), "\n");
}
