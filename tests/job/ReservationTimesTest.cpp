// The reservation commands' time texts and identifier forms.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "api/CommandServices.h"
#include "api/ProcId.h"
#include "job/ReservationTimes.h"
#include "util/DateTime.h"

namespace {

// Pins the process's time zone to US Eastern rules for each test, so expected instants and the
// days the clock changes do not depend on the machine that runs them. TZ belongs to the whole
// process, so TearDown has to put it back for the tests that follow.
class ReservationTimesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The value is copied before setenv, which may invalidate the pointer getenv returned.
        // had_ keeps an unset TZ apart from one set to an empty text.
        const char* tz = std::getenv("TZ");
        had_ = tz != nullptr;
        if (had_) old_ = tz;
        // Summer time runs from the second Sunday in March to the first Sunday in November. That
        // makes 02:30 on 03/10/2030 a time that does not exist and 01:30 on 11/03/2024 one that
        // occurs twice.
        setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
        // localtime_r need not reread TZ by itself, so each change of the variable is followed by
        // tzset.
        tzset();
    }
    void TearDown() override {
        if (had_) setenv("TZ", old_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    bool had_ = false;
    std::string old_;
};

TEST_F(ReservationTimesTest, DateAndTimeTexts) {
    // Rows without a year or a date take the missing part from the current day in the fixture's
    // zone.
    const time_t now = time(nullptr);
    struct tm today {};
    localtime_r(&now, &today);
    const int year = today.tm_year + 1900;
    struct Case {
        const char* text;
        int64_t want;  // -1: refused
    } cases[] = {
        {"07/04/2030 13:05", localInstant(2030, 7, 4, 13, 5)},
        {"7/4/30 13:05", localInstant(2030, 7, 4, 13, 5)},
        {"12/31/99 23:59", localInstant(1999, 12, 31, 23, 59)},
        {"02/29/2028 00:00", localInstant(2028, 2, 29, 0, 0)},
        {"  07/04 8:00 ", localInstant(year, 7, 4, 8, 0)},
        {"13:05", localInstant(year, today.tm_mon + 1, today.tm_mday, 13, 5)},
        {"02/29/2027 00:00", -1},  // no such day
        {"03/10/2030 02:30", -1},  // skipped by the change to summer time
        {"1305", -1},              // no ":"
        {"07/04/2030", -1},        // a date without its time
        {"24:00", -1},
        {"12:60", -1},
        {"13/01 10:00", -1},
        {"07/04/203 10:00", -1},
        {"07/04/2030 10:00 extra", -1},
        {"", -1},
    };
    // Two-digit years fall in either century: 30 reads as 2030 and 99 as 1999.
    for (const Case& c : cases) EXPECT_EQ(cvt_dateTime_to_utc(c.text, "gnmkres"), c.want) << c.text;
    // 01:30 on the day summer time ends is its first instant, two hours before 02:30.
    EXPECT_EQ(cvt_dateTime_to_utc("11/03/2024 01:30", "gnmkres") + 7200, cvt_dateTime_to_utc("11/03/2024 02:30", ""));
}

TEST_F(ReservationTimesTest, RecurringStartsAndFirstOccurrences) {
    struct Kind {
        const char* word;
        int sign;  // 0 one-time, 1 recurring, -1 neither
    } kinds[] = {
        {"10:00", 0},           {"12/24", 0},          {"12/24/2030 10:00", 0}, {"0 10 * * 1", 1},
        {"0 10 * * 1 10:00", 1}, {"*/5 8-17 1,15 * *", 1}, {"tomorrow", -1},       {"0 10 * *", -1},
        {"0 ten * * 1", -1},    {"", -1},
    };
    // Just the sign of the result is compared, so its size may vary.
    for (const Kind& k : kinds) {
        const int got = isRecurringReservation(k.word);
        EXPECT_EQ(got > 0 ? 1 : (got < 0 ? -1 : 0), k.sign) << k.word;
    }
    // Both outputs start with a marker, so the empty first occurrence expected below must have
    // been written by the call.
    string schedule("kept"), first("kept");
    EXPECT_EQ(parseCmdTimeInput(schedule, first, " 0  10 * *   1 "), 0);
    EXPECT_EQ(schedule, "0 10 * * 1");
    EXPECT_EQ(first, "");
    // The first five fields form the schedule, and the date and time after them become the first
    // occurrence.
    EXPECT_EQ(parseCmdTimeInput(schedule, first, "0 10 * * 1 12/23/2030 10:00"), 0);
    EXPECT_EQ(schedule, "0 10 * * 1");
    EXPECT_EQ(first, "12/23/2030 10:00");
    EXPECT_NE(parseCmdTimeInput(schedule, first, "0 10 * *"), 0);
    EXPECT_NE(parseCmdTimeInput(schedule, first, "0 10 * * 1 12/23/2030 10:00 more"), 0);
    EXPECT_EQ(schedule, "0 10 * * 1");  // a refusal leaves the parts

    int error = -1;
    // Minute 0 of hour 10 on Mondays. The test must release the result with free_crontab.
    CRONTAB_T* mondays = cvt_string_to_crontab("0 10 * * 1", error);
    ASSERT_NE(mondays, nullptr);
    EXPECT_EQ(compareFirstOccurrence("12/23/2030 10:00", mondays), 0);  // a Monday
    // 1 means a readable time the schedule does not hit, here a Tuesday and then a minute too
    // late; -1 means an incomplete time or no schedule.
    EXPECT_EQ(compareFirstOccurrence("12/24/2030 10:00", mondays), 1);
    EXPECT_EQ(compareFirstOccurrence("12/23/2030 10:01", mondays), 1);
    EXPECT_EQ(compareFirstOccurrence("12/23/2030", mondays), -1);
    EXPECT_EQ(compareFirstOccurrence("12/23/2030 10:00", nullptr), -1);
    free_crontab(mondays);
}

TEST_F(ReservationTimesTest, ReservationIdentifierForms) {
    const std::string here = thisHostName().str();
    struct Case {
        const char* text;
        int type;
        const char* full;  // null: refused
        int occurrence;
    } cases[] = {
        {"c1.example.12.r.3", RID_OCCURRENCE, "c1.example.12.r.3", 3},
        {"12.r.3", RID_OCCURRENCE, nullptr, 3},
        {"c1.example.12.r", RID_FULL, "c1.example.12.r", -1},
        {"c1.example.12", RID_PLAIN, "c1.example.12.r", -1},
        {"12", RID_PLAIN, nullptr, -1},
        {"c1.example.r", RID_NOT_VALID, nullptr, -1},
        {"c1..12.r", RID_NOT_VALID, nullptr, -1},
        {"", RID_NOT_VALID, nullptr, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseReservationIdType(c.text), c.type);
        string rid(c.text);
        // -5 is no expected result, so a -1 afterwards shows that formFullRid wrote it.
        int occurrence = -5;
        const int rc = formFullRid(rid, occurrence);
        // The type, not a null full text, decides whether refusal is expected: "12" has a null one
        // too, yet must become this host's name followed by ".12.r".
        if (c.type == RID_NOT_VALID) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(rid, c.text);  // left as it was
            continue;
        }
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(occurrence, c.occurrence);
        // Without a host the identifier is this machine's.
        const std::string want = c.full ? c.full
                                        : here + "." + (c.occurrence >= 0 ? std::string("12.r.3") : std::string("12.r"));
        EXPECT_EQ(rid.str(), want);
    }
}

}  // namespace
