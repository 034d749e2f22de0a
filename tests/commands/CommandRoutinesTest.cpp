#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "commands/common/CommandRoutines.h"

TEST(CommandRoutinesTest, Clamps) {
    struct Case {
        int value, cap, p, z;
    } cases[] = {
        {-5, 9, 0, -1}, {12, 9, 9, 9}, {9, 9, 9, 9}, {3, 9, 3, 3}, {0, 9, 0, 0}, {INT_MIN, 9, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(p_imax(c.value, c.cap), c.p);
        EXPECT_EQ(z_imax(c.value, c.cap), c.z);
    }
    EXPECT_EQ(p_dmax(-0.5, 9.0), 0.0);
    EXPECT_EQ(p_dmax(12.5, 9.0), 9.0);
    EXPECT_EQ(p_dmax(2.5, 9.0), 2.5);
}

// The answer is the verifier's for the first argument outside ASCII, whichever it is; arguments
// past argc are not looked at.
TEST(CommandRoutinesTest, CommandLineCheckFindsTheFirstArgumentOutsideAscii) {
    char prog[] = "gnq", opt[] = "-u", ascii[] = "alice", utf8[] = "j\xc3\xbcrgen", high[] = "\xff";
    struct Case {
        const char* what;
        std::vector<char*> args;
        int argc;
        bool refused;
    } cases[] = {
        {"all ASCII", {prog, opt, ascii}, 3, false},
        {"UTF-8 argument", {prog, opt, utf8, ascii}, 4, true},
        {"a program name outside ASCII", {utf8, opt}, 2, true},
        {"the last argument", {prog, opt, ascii, high}, 4, true},
        {"past argc", {prog, opt, utf8}, 2, false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.args.push_back(nullptr);
        const int rc = NLS_CommandLineCheck(c.argc, c.args.data(), "gnq");
        if (c.refused)
            EXPECT_NE(rc, 0);
        else
            EXPECT_EQ(rc, 0);
    }
}

// Once an argument is refused no later one is read: the word after it lies on a page that cannot
// be read, so looking at it would end the test.
TEST(CommandRoutinesTest, CommandLineCheckStopsAtTheRefusedArgument) {
    const long page = sysconf(_SC_PAGESIZE);
    void* unreadable = mmap(nullptr, static_cast<size_t>(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(unreadable, MAP_FAILED);
    char prog[] = "gnq", utf8[] = "j\xc3\xbcrgen";
    char* args[] = {prog, utf8, static_cast<char*>(unreadable), nullptr};
    EXPECT_NE(NLS_CommandLineCheck(3, args, "gnq"), 0);
    munmap(unreadable, static_cast<size_t>(page));
}

TEST(CommandRoutinesTest, ReturnCodeIsKept) {
    EXPECT_EQ(get_rc(), 0);
    set_rc(1);
    EXPECT_EQ(get_rc(), 1);
    set_rc(0);
    EXPECT_EQ(get_rc(), 0);
}

TEST(CommandRoutinesDeathTest, FatalEndsPrintTheirMessageAndExitWithOne) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(InternalErrors(), ::testing::ExitedWithCode(1), "2512-176 Internal errors detected\\. Exiting\\.");
    EXPECT_EXIT(OutOfMemory(), ::testing::ExitedWithCode(1), "2512-010 Unable to allocate memory\\.");
}
