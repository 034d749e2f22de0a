/*
 * Feeds whole command lines to the option parser and compares everything it reports with expected
 * event strings. The helper parse() calls next() until it returns -1 and turns each letter, with
 * its value or word list, into one string, so a test is mostly a table of words and events. The
 * option string decides how the same words are split, which is why the tests use the strings of
 * three commands and a much shorter one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/GnGetOpt.h"

namespace {

// Every option the parser reports for the words, as "<letter>", "<letter>=<value>" and
// "<letter>[<word> <word>]" (bare-word runs as '@'), then "end".
std::vector<std::string> parse(const char* options, std::vector<std::string> words) {
    // The pointers lead into the strings held by words, so words has to outlive the parser. The
    // closing null is not part of the count the parser is given.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    GnGetOpt opt(static_cast<int>(words.size()), argv.data(), options);
    std::vector<std::string> out;
    // Starting from a letter other than zero shows that next() itself clears it when it returns
    // -1.
    char c = 'x';
    for (int rc; (rc = opt.next(&c)) != -1;) {
        EXPECT_EQ(rc, static_cast<unsigned char>(c));
        std::string ev(1, c);
        if (opt.value()) ev += std::string("=") + opt.value();
        char** list = opt.list();
        if (list) {
            int n = 0;
            ev += "[";
            for (char** w = list; *w; ++w, ++n) ev += (n ? " " : "") + std::string(*w);
            ev += "]";
            EXPECT_EQ(n, opt.listsize());
            EXPECT_EQ(opt.list(), nullptr);  // handed over once
            // The caller owns the list once list() has returned it. freelist takes the address of
            // the pointer so that it can also null it.
            GnGetOpt::freelist(&list);
            EXPECT_EQ(list, nullptr);
        } else {
            EXPECT_EQ(opt.listsize(), 0);
        }
        out.push_back(ev);
    }
    EXPECT_EQ(c, 0);
    out.push_back("end");
    return out;
}

typedef std::vector<std::string> Events;

// The mark after a letter sets what it takes: ':' one value, '^' a list of words, '#' a list whose
// first word may start with '-' (so "-t -30" gives t[-30]), and "!%" a list that ends at the first
// word without '%', so "-f %id %st fixture.1" leaves fixture.1 as a bare word.
const char* const kGnq = "DX^j^h^u^c^xdspblr!%f!%wR^W";
const char* const kGnstatus = "DlaRMFr!%f!%h^X^CbB^P^W";
const char* const kGnchres = "qt#d#n#h#j:f:c:U#G#s:i:u:g:m:oe^R:F:";

}  // namespace

TEST(GnGetOptTest, OptionStringsOfTheCommandsAreWellFormed) {
    for (const char* s : {kGnq, kGnstatus, kGnchres, "?Hv", ""}) {
        std::vector<char*> none = {nullptr};
        EXPECT_EQ(GnGetOpt(0, none.data(), s).check_valid_optlist(), 0) << s;
    }
    for (const char* s : {"a!b", "aba", ":a", "a^:", "a!", "%a", "a@"}) {
        std::vector<char*> none = {nullptr};
        EXPECT_EQ(GnGetOpt(0, none.data(), s).check_valid_optlist(), -1) << s;
    }
}

TEST(GnGetOptTest, GnqWordsGiveLettersListsAndBareWords) {
    struct Case {
        std::vector<std::string> words;
        Events expected;
    } cases[] = {
        {{"gnq", "-lW", "-u", "alice", "bob", "-f", "%id", "%st", "fixture.1", "fixture.2.0", "-Xeast", "west", "-x"},
         {"l", "W", "u[alice bob]", "f[%id %st]", "@[fixture.1 fixture.2.0]", "X[east west]", "x", "end"}},
        // A list option with no words after it; a letter the string does not name is a flag.
        {{"gnq", "-h", "-s", "-k", "-R", "r1", "-"}, {"h", "s", "k", "R[r1 -]", "end"}},
        {{"gnq"}, {"end"}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse(kGnq, c.words), c.expected);
}

TEST(GnGetOptTest, GnstatusWordsGiveCategoryAndHostLists) {
    struct Case {
        std::vector<std::string> words;
        Events expected;
    } cases[] = {
        {{"gnstatus", "-r", "%n", "%sca", "m9", "-hm1", "m2", "-B", "all", "-q"},
         {"r[%n %sca]", "@[m9]", "h[m1 m2]", "B[all]", "q", "end"}},
        {{"gnstatus", "-Cl", "-X", "all", "-f"}, {"C", "l", "X[all]", "f", "end"}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse(kGnstatus, c.words), c.expected);
}

TEST(GnGetOptTest, GnchresWordsGiveValuesAndSignedLists) {
    EXPECT_EQ(parse(kGnchres,
                    {"gnchres", "-t",  "-30",        "-d", "+",  "15", "-h",    "-host1", "host2", "-U", "+ann", "bob",
                     "-s",      "yes", "-Rhost.5.r", "-j", "-o", "-e", "06/01", "12:00",  "-q",    "-m", "soft"}),
              (Events{"t[-30]", "d[+ 15]", "h[-host1 host2]", "U[+ann bob]", "s=yes", "R=host.5.r", "j", "o",
                      "e[06/01 12:00]", "q", "m=soft", "end"}));
    // A value may be a lone "-"; a missing one at the end is none.
    EXPECT_EQ(parse(kGnchres, {"gnchres", "-f", "-", "-n", "-", "4", "-R"}), (Events{"f=-", "n[- 4]", "R", "end"}));
}

TEST(GnGetOptTest, FirstPassSeesOnlyItsLetters) {
    // The string names neither l nor u, so both count as plain flags, and bob, which would be the
    // value list of -u under the full string, comes out as a bare word.
    EXPECT_EQ(parse("?Hv", {"gnq", "-l", "-u", "bob", "-v", "-?"}), (Events{"l", "u", "@[bob]", "v", "?", "end"}));
}

TEST(GnGetOptTest, GetStringsCopiesTheListEachTime) {
    std::vector<std::string> words = {"gnstatus", "-P", "p1", "p2"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    GnGetOpt opt(4, argv.data(), kGnstatus);
    ASSERT_EQ(opt.next(), 'P');
    char** a = opt.get_strings();
    char** b = opt.get_strings();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a, b);
    EXPECT_STREQ(a[1], "p2");
    EXPECT_EQ(a[2], nullptr);
    EXPECT_NE(a[0], argv[2]);  // copies, not the argument words
    GnGetOpt::freelist(&a);
    GnGetOpt::freelist(&b);
    EXPECT_EQ(opt.next(), -1);
    EXPECT_EQ(opt.get_strings(), nullptr);
}
