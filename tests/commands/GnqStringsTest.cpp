// gnq's state words, step identifiers and time texts, and the library's short host names and
// elapsed-time texts they use.

#include "commands/gnq/QueueStrings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "commands/gnq/QueueRecords.h"
#include "commands/gnq/queue.h"
#include "util/cstr.h"

namespace {

// One row of the status table: the inputs state, flags and preemption text, then the expected long
// word, short form and the two values written through pointers.
struct StatusCase {
    int state;
    unsigned flags;
    const char* preemption;
    const char* long_word;
    const char* short_form;
    int active;
    int idle;
};

// Short names keep each table row on one line. M counts as a kind of system hold: together with U
// it gives the "User & System Hold" wording.
const unsigned U = GNQ_F_USER_HOLD, S = GNQ_F_SYSTEM_HOLD, M = GNQ_F_MOVE_HOLD, CK = GNQ_F_CHECKPOINTING;

// Hold flags change the word only in states 0, 15 and 17; state 1 with both holds is still
// "Pending". States 0 and 15 stay idle when held, while 17 uses the same words but is not idle.
// Checkpointing matters only in state 3. State 20 puts the preemption text into its long word, but
// 21 only says that the system started it. Codes outside the known range, here -1 and 23, give
// "Unknown".
const StatusCase kStatusCases[] = {
    {-1, 0, "", "Unknown", "?", 0, 0},
    {0, 0, "", "Idle", "I", 0, 1},
    {0, U, "", "User Hold", "H", 0, 1},
    {0, S, "", "System Hold", "S", 0, 1},
    {0, M, "", "System Hold (MoveJob)", "S", 0, 1},
    {0, U | S, "", "User & System Hold", "HS", 0, 1},
    {0, U | M, "", "User & System Hold (Move Job)", "HS", 0, 1},
    {0, CK, "", "Idle", "I", 0, 1},
    {1, U | S, "", "Pending", "P", 1, 0},
    {2, 0, "", "Starting", "ST", 1, 0},
    {3, 0, "", "Running", "R", 1, 0},
    {3, CK | U, "", "Checkpointing", "CK", 1, 0},
    {4, 0, "", "Complete Pending", "CP", 0, 0},
    {5, 0, "", "Reject Pending", "XP", 0, 0},
    {6, 0, "", "Remove Pending", "RP", 0, 0},
    {7, 0, "", "Vacate Pending", "VP", 0, 0},
    {8, 0, "", "Completed", "C", 0, 0},
    {9, 0, "", "Rejected", "X", 0, 0},
    {10, 0, "", "Removed", "RM", 0, 0},
    {11, 0, "", "Vacated", "V", 0, 0},
    {12, 0, "", "Canceled", "CA", 0, 0},
    {13, 0, "", "Not Run", "NR", 0, 0},
    {14, 0, "", "Terminated", "TX", 0, 0},
    {15, 0, "", "Idle", "I", 0, 1},
    {15, S | M, "", "System Hold (MoveJob)", "S", 0, 1},
    {15, U | S | M, "", "User & System Hold (Move Job)", "HS", 0, 1},
    {16, 0, "", "Submission Error", "SX", 0, 0},
    {17, 0, "", "User Hold", "H", 0, 0},
    {17, U, "", "User Hold", "H", 0, 0},
    {17, S, "", "System Hold", "S", 0, 0},
    {17, M, "", "System Hold (MoveJob)", "S", 0, 0},
    {17, U | S, "", "User & System Hold", "HS", 0, 0},
    {17, U | M, "", "User & System Hold (Move Job)", "HS", 0, 0},
    {18, 0, "", "Deferred", "D", 0, 0},
    {19, 0, "", "Not Queued", "NQ", 0, 0},
    {20, 0, "", "Preempted (user-initiated)", "E", 0, 0},
    {20, 0, "abc", "Preempted (system-initiated-abc)", "E", 0, 0},
    {21, 0, "", "Preempt Pending (user-initiated)", "EP", 0, 0},
    {21, 0, "abc", "Preempt Pending (system-initiated)", "EP", 0, 0},
    {22, 0, "", "Resume Pending", "MP", 0, 0},
    {23, U | S, "", "Unknown", "?", 0, 0},
};

TEST(GnqStepStatus, EveryCodeAndHoldCombination) {
    for (const StatusCase& c : kStatusCases) {
        SCOPED_TRACE("state " + std::to_string(c.state) + " flags " + std::to_string(c.flags));
        // 7 is neither of the expected values 0 and 1, so a call that leaves an output unset
        // fails. Both are reset before each further call for the same reason.
        int active = 7, idle = 7;
        string word = GetStepStatus(c.state, static_cast<int>(c.flags), 1, &active, &idle, c.preemption);
        EXPECT_STREQ(c.long_word, word.c_str());
        EXPECT_EQ(c.active, active);
        EXPECT_EQ(c.idle, idle);
        // Form 1 asks for the long word; each of these other values must give the short one, with
        // the same active and idle results.
        for (int form : {0, 2, 4, 8}) {
            active = 7;
            idle = 7;
            EXPECT_STREQ(c.short_form,
                         GetStepStatus(c.state, static_cast<int>(c.flags), form, &active, &idle, c.preemption).c_str());
            EXPECT_EQ(c.active, active);
            EXPECT_EQ(c.idle, idle);
        }
    }
}

TEST(GnqStepStatus, WordsAreOwnedAndALongPreemptionTextIsKeptWhole) {
    const std::string reason(200, 'r');
    int active = 0, idle = 0;
    string first = GetStepStatus(20, 0, 1, &active, &idle, reason.c_str());
    // A second call is made before the first result is read, so words kept in one shared buffer
    // would be overwritten and the test would fail.
    string second = GetStepStatus(3, 0, 1, &active, &idle, "");
    EXPECT_EQ("Preempted (system-initiated-" + reason + ")", std::string(first.c_str()));
    // 28 characters before the reason, 200 of reason and the closing bracket.
    EXPECT_EQ(229, first.length());
    EXPECT_STREQ("Running", second.c_str());
}

class GnqIdString : public ::testing::Test {
protected:
    void SetUp() override {
        // W_option is a global that changes how identifiers are cut, so it is saved, set to 0 for
        // each test and put back in TearDown.
        saved_ = W_option;
        W_option = 0;
        step_ = _gnq_step{};
    }
    void TearDown() override { W_option = saved_; }
    // The defaults are the bounds most checks use: 24 characters in all, 18 for the host and 5 for
    // the number part.
    std::string id(const std::string& host, int job, int step_number, int total = 24, int host_max = 18,
                   int number_max = 5) {
        // The record only points at the host text, so the text is kept in a member that outlives
        // the call.
        host_ = host;
        step_.id_host = host_.data();
        step_.job_number = job;
        step_.step_number = step_number;
        return CreateIdString(&step_, total, host_max, number_max);
    }
    int saved_ = 0;
    std::string host_;
    _gnq_step step_;
};

TEST_F(GnqIdString, ShortHostNamesAndCuts) {
    EXPECT_EQ("alpha.12.0", id("alpha", 12, 0));
    // The domain is dropped before any lengths are compared.
    EXPECT_EQ("alpha.12.0", id("alpha.example.org", 12, 0));
    // Only the host part is long: 24 - 4 - 1 characters of host, the last a dash.
    const std::string host30(30, 'h');
    std::string cut = id(host30, 12, 0);
    EXPECT_EQ(std::string(18, 'h') + "-.12.0", cut);
    EXPECT_EQ(24u, cut.size());
    // Both parts long: 18 characters of host and 5 of number, each ending in a dash.
    EXPECT_EQ(std::string(17, 'h') + "-.1234-", id(std::string(20, 'h'), 123456, 10));
    // Only the number part long: it gets what the host leaves.
    EXPECT_EQ("abc.1234567890.12345678", id("abc", 1234567890, 12345678));
    // The host and dot take 4 of the 24, leaving 20 for a number part of 21 characters, so it is
    // cut to 19 and a dash. The line before has 19 and fits whole.
    EXPECT_EQ("abc.1234567890.12345678-", id("abc", 1234567890, 1234567890));
    // The extended listing's bounds.
    EXPECT_EQ(std::string(11, 'h') + "-.12.0", id(host30, 12, 0, 17, 12, 4));
}

TEST_F(GnqIdString, WholeWithWAndEmptyHost) {
    W_option = 1;
    const std::string host40(40, 'h');
    // W_option lifts the length bounds, but the domain is still dropped.
    EXPECT_EQ(host40 + ".12.0", id(host40 + ".dom", 12, 0));
    W_option = 0;
    // Set directly, since id() always points the host at a string. The dot after the missing host
    // stays in the result.
    step_.id_host = nullptr;
    step_.job_number = 3;
    step_.step_number = 1;
    EXPECT_STREQ(".3.1", CreateIdString(&step_, 24, 18, 5));
}

TEST(GnqTimeString, MonthDayAndYear) {
    struct tm parts {};
    parts.tm_year = 2024 - 1900;
    parts.tm_mon = 2;
    parts.tm_mday = 5;
    parts.tm_hour = 9;
    parts.tm_min = 7;
    // Lets mktime work out daylight saving for itself. It reads the parts as local time, so the
    // expected texts hold in whatever zone the test runs.
    parts.tm_isdst = -1;
    long t = static_cast<long>(mktime(&parts));
    EXPECT_STREQ("03/05 09:07", CreateTimeString(&t, 0));
    EXPECT_STREQ("03/05 09:07", CreateTimeString(&t, 2));
    // Only form 1 adds the year; tm_mon counts from 0, so 2 is shown as 03.
    EXPECT_STREQ("03/05/2024 09:07", CreateTimeString(&t, 1));
}

TEST(GnqTruncString, ShorterTextIsReturnedItselfOtherwiseACopy) {
    char text[] = "abcdefghij";
    // The text has 10 characters, so a limit of 11 returns the same pointer, while a limit of 10,
    // equal to the length, already gives a copy with nothing cut.
    EXPECT_EQ(text, trunc_string(text, 11));
    char* copy = trunc_string(text, 10);
    EXPECT_NE(text, copy);
    EXPECT_STREQ("abcdefghij", copy);
    EXPECT_STREQ("abcd", trunc_string(text, 4));
    std::string big(5000, 'x');
    // A copy holds at most 4095 characters, even when the limit asked for is larger.
    EXPECT_EQ(4095u, std::strlen(trunc_string(big.data(), 5000)));
}

TEST(GnqLibraryTexts, TrimDomainAndFormatTime) {
    char name[] = "node1.example.org";
    EXPECT_STREQ("node1", trim_domain(name, 0));
    char plain[] = "node2";
    EXPECT_STREQ("node2", trim_domain(plain, 0));
    EXPECT_EQ(nullptr, trim_domain(nullptr, 0));
    // The fraction is dropped, not rounded, or this would show 5 seconds.
    EXPECT_STREQ("0:00:04", format_time(4.75).c_str());
    // 27 * 3600 + 46 * 60 + 40 = 100000. Hours run on past 24 and are not turned into days.
    EXPECT_STREQ("27:46:40", format_time(100000.0).c_str());
    // A negative time is shown as zero.
    EXPECT_STREQ("0:00:00", format_time(-3.0).c_str());
}

}  // namespace
