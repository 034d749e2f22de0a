// The recurring schedule against a brute force over every minute, in a time zone with
// daylight-saving changes (US Eastern rules, given as a POSIX rule so that no zone file is
// needed): each case names its crontab and, written out by hand, which local times it allows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <set>
#include <tuple>
#include <vector>

#include "job/RecurringSchedule.h"
#include "util/DateTime.h"

namespace {

class ZoneTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        had_ = tz != nullptr;
        if (had_) old_ = tz;
        setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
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

time_t at(int y, int mo, int d, int h, int mi) {
    const int64_t t = localInstant(y, mo, d, h, mi);
    EXPECT_GE(t, 0) << y << "-" << mo << "-" << d << " " << h << ":" << mi;
    return static_cast<time_t>(t);
}

typedef std::function<bool(const struct tm&)> Allows;

// Every minute from `from` to `to`: the instants whose local time the case allows, a local time
// that repeats counted at its first instant only.
std::vector<time_t> bruteStarts(const Allows& allows, time_t from, time_t to) {
    std::vector<time_t> out;
    std::set<std::tuple<int, int, int, int, int>> seen;
    for (time_t t = from - from % 60; t <= to; t += 60) {
        struct tm lt {};
        localtime_r(&t, &lt);
        if (!allows(lt)) continue;
        if (!seen.insert({lt.tm_year, lt.tm_mon, lt.tm_mday, lt.tm_hour, lt.tm_min}).second) continue;
        if (t >= from) out.push_back(t);
    }
    return out;
}

struct Case {
    const char* crontab;
    Allows allows;
    time_t from, to;     // the window the brute force covers; the base time is `from`
    time_t expiration;   // for the interrupt queries; -1 none
};

class RecurringScheduleTest : public ZoneTest {};

TEST_F(RecurringScheduleTest, AnswersAsTheBruteForceOverEveryMinute) {
    const std::vector<Case> cases = {
        // 02:30 does not exist on 10 March 2024: that day has no start.
        {"30 2 * * *", [](const tm& t) { return t.tm_min == 30 && t.tm_hour == 2; }, at(2024, 3, 7, 0, 0),
         at(2024, 3, 14, 0, 0), -1},
        // 01:30 happens twice on 3 November 2024: one start.
        {"30 1 * * *", [](const tm& t) { return t.tm_min == 30 && t.tm_hour == 1; }, at(2024, 11, 1, 0, 0),
         at(2024, 11, 6, 0, 0), -1},
        {"*/20 1-2 * * *", [](const tm& t) { return t.tm_min % 20 == 0 && (t.tm_hour == 1 || t.tm_hour == 2); },
         at(2024, 11, 2, 0, 0), at(2024, 11, 5, 0, 0), at(2024, 11, 4, 1, 20)},
        // 29 February: leap years only.
        {"0 10 29 2 *", [](const tm& t) { return t.tm_min == 0 && t.tm_hour == 10 && t.tm_mday == 29 && t.tm_mon == 1; },
         at(2023, 1, 1, 0, 0), at(2029, 3, 1, 0, 0), at(2028, 2, 29, 10, 0)},
        // Both day fields: the 1st, the 15th or any Monday.
        {"15 9 1,15 * 1",
         [](const tm& t) {
             return t.tm_min == 15 && t.tm_hour == 9 && (t.tm_mday == 1 || t.tm_mday == 15 || t.tm_wday == 1);
         },
         at(2024, 1, 20, 0, 0), at(2024, 4, 1, 0, 0), -1},
        // Steps over a range, weekdays of the summer months, an expiration in the window.
        {"0 8-17/3 * 6-8 1-5",
         [](const tm& t) {
             return t.tm_min == 0 && t.tm_hour >= 8 && t.tm_hour <= 17 && (t.tm_hour - 8) % 3 == 0 && t.tm_mon >= 5 &&
                    t.tm_mon <= 7 && t.tm_wday >= 1 && t.tm_wday <= 5;
         },
         at(2024, 5, 28, 0, 0), at(2024, 6, 20, 0, 0), at(2024, 6, 12, 14, 0)},
        // Sunday as 7.
        {"45 23 * * 7", [](const tm& t) { return t.tm_min == 45 && t.tm_hour == 23 && t.tm_wday == 0; },
         at(2024, 2, 1, 0, 0), at(2024, 3, 30, 0, 0), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.crontab);
        const std::vector<time_t> starts = bruteStarts(c.allows, c.from, c.to);
        ASSERT_GE(starts.size(), 2u);
        RecurringSchedule s(c.crontab, c.from);
        ASSERT_TRUE(s.crontabSet());
        EXPECT_EQ(s.crontabText(), c.crontab);

        // Numbering both ways, and times that start nothing.
        for (size_t i = 0; i < starts.size(); ++i) {
            EXPECT_EQ(s.timeAtIndex(static_cast<int>(i)), starts[i]) << i;
            EXPECT_EQ(s.indexAtTime(starts[i]), static_cast<int>(i)) << i;
            EXPECT_EQ(s.indexAtTime(starts[i] + 1), -1);
        }
        // Asked out of order, from a fresh schedule.
        RecurringSchedule fresh(c.crontab, c.from);
        EXPECT_EQ(fresh.indexAtTime(starts.back()), static_cast<int>(starts.size()) - 1);
        EXPECT_EQ(fresh.timeAtIndex(0), starts[0]);
        EXPECT_EQ(fresh.indexAtTime(c.from - 86400 * 400), -1);

        // The first start at or after every probe, the last at or before.
        const time_t last = starts.back();
        // Probes a few thousand apart over the window (minutes apart over the short ones).
        const time_t probe = std::max<time_t>(13 * 60 + 7, (last - c.from) / 3000);
        for (time_t t = c.from; t <= last; t += probe) {
            auto next = std::lower_bound(starts.begin(), starts.end(), t);
            EXPECT_EQ(s.nextOccurrence(t), *next) << t;
            auto prev = std::upper_bound(starts.begin(), starts.end(), t);
            if (prev != starts.begin()) {
                EXPECT_EQ(s.previousOccurrence(t), *(prev - 1)) << t;
            }
        }
        for (time_t t : starts) EXPECT_EQ(s.nextOccurrence(t), t);

        // Windows against the occurrence spans: the interrupt ids and whether a window meets one.
        const int durations[] = {60, 3600, 5 * 3600};
        const int leads[] = {0, 900};
        const time_t stride = std::max<time_t>(97 * 60 + 11, (last - c.from) / 400);
        for (time_t b = c.from; b + 6 * 3600 <= last; b += stride) {
            for (int d : durations)
                for (int lead : leads)
                    for (time_t exp : {static_cast<time_t>(-1), c.expiration}) {
                        const time_t e = b + 2 * 3600;
                        auto live = [&](time_t st) { return exp <= 0 || st <= exp; };
                        int first = -1, lastId = -1, met = -1;
                        for (size_t i = 0; i < starts.size(); ++i) {
                            if (!live(starts[i])) continue;
                            if (first < 0 && starts[i] + d > b) first = static_cast<int>(i);
                            if (starts[i] - lead < e) lastId = static_cast<int>(i);
                            if (met < 0 && starts[i] - lead < e && starts[i] + d > b) met = static_cast<int>(i);
                        }
                        EXPECT_EQ(s.getFirstIncludeInterruptID(b, exp, d), first) << b << " " << d;
                        EXPECT_EQ(s.getLastInterruptID(e, exp, lead), lastId) << e << " " << lead;
                        int got = -2;
                        EXPECT_EQ(s.isInterruptRecurringReservation(b, e, exp, d, lead, &got), met >= 0 ? 1 : 0)
                            << b << " " << d << " " << lead;
                        if (met >= 0) {
                            EXPECT_EQ(got, met);
                        }
                    }
        }
    }
}

TEST_F(RecurringScheduleTest, BackOffAndRebaseKeepTheNumbering) {
    RecurringSchedule s("0 9 * * 1-5", at(2024, 4, 1, 0, 0));  // a Monday
    const time_t seventh = s.timeAtIndex(7);
    EXPECT_EQ(seventh, at(2024, 4, 10, 9, 0));
    EXPECT_EQ(s.backOffFirst(seventh, 7), at(2024, 4, 1, 9, 0));
    RecurringSchedule moved("0 9 * * 1-5", 0);
    moved.rebase(seventh, 7);
    EXPECT_EQ(moved.baseTime(), at(2024, 4, 1, 9, 0));
    EXPECT_EQ(moved.firstIndex(), 7);
    EXPECT_EQ(moved.firstTime(), seventh);
    EXPECT_EQ(moved.indexAtTime(at(2024, 4, 15, 9, 0)), 10);
    EXPECT_EQ(moved.timeAtIndex(2), at(2024, 4, 3, 9, 0));
    EXPECT_EQ(moved.timeAtIndex(-1), -1);
    // A count goes at most two million starts past the nearest known occurrence.
    RecurringSchedule minutes("* * * * *", at(2024, 4, 1, 0, 0));
    EXPECT_EQ(minutes.timeAtIndex(1000), at(2024, 4, 1, 16, 40));
    EXPECT_EQ(minutes.timeAtIndex(2001001), -1);
    // A schedule without starts has none to count.
    RecurringSchedule never("0 0 31 2 *", at(2024, 1, 1, 0, 0));
    EXPECT_TRUE(never.crontabSet());
    EXPECT_EQ(never.nextOccurrence(at(2024, 1, 1, 0, 0)), -1);
    EXPECT_EQ(never.timeAtIndex(0), -1);
    EXPECT_EQ(never.getFirstIncludeInterruptID(at(2024, 1, 1, 0, 0), -1, 60), -1);
}

TEST_F(RecurringScheduleTest, CrontabTextsAndTheirErrorCodes) {
    struct Bad {
        const char* text;
        int error;
    } bad[] = {
        {"", CRONTAB_FIELD_COUNT},          {"* * * *", CRONTAB_FIELD_COUNT},
        {"* * * * * *", CRONTAB_FIELD_COUNT}, {"60 * * * *", CRONTAB_OUT_OF_RANGE},
        {"* 24 * * *", CRONTAB_OUT_OF_RANGE}, {"* * 0 * *", CRONTAB_OUT_OF_RANGE},
        {"* * 32 * *", CRONTAB_OUT_OF_RANGE}, {"* * * 13 *", CRONTAB_OUT_OF_RANGE},
        {"* * * * 8", CRONTAB_OUT_OF_RANGE},  {"5-1 * * * *", CRONTAB_OUT_OF_RANGE},
        {"*/0 * * * *", CRONTAB_ZERO_STEP},   {"1-5/0 * * * *", CRONTAB_ZERO_STEP},
        {"a * * * *", CRONTAB_SYNTAX},        {"1- * * * *", CRONTAB_SYNTAX},
        {"1,,2 * * * *", CRONTAB_SYNTAX},     {"*/ * * * *", CRONTAB_SYNTAX},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.text);
        int error = -1;
        EXPECT_EQ(cvt_string_to_crontab(b.text, error), nullptr);
        EXPECT_EQ(error, b.error);
        RecurringSchedule s;
        EXPECT_EQ(s.setCrontab(b.text), b.error);
        EXPECT_FALSE(s.crontabSet());
    }
    auto list = [](const int* l) {
        std::vector<int> v;
        for (; l && *l != -1; ++l) v.push_back(*l);
        return v;
    };
    int error = -1;
    CRONTAB_T* c = cvt_string_to_crontab("  0,30   8-17/4 * 1-3,12 1-5,7 ", error);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(error, CRONTAB_OK);
    EXPECT_EQ(list(c->minutes), (std::vector<int>{0, 30}));
    EXPECT_EQ(list(c->hours), (std::vector<int>{8, 12, 16}));
    EXPECT_EQ(c->dom, nullptr);
    EXPECT_EQ(list(c->months), (std::vector<int>{1, 2, 3, 12}));
    EXPECT_EQ(list(c->dow), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    // The record's schedule is the text's.
    RecurringSchedule fromRecord(*c, at(2024, 1, 1, 0, 0));
    RecurringSchedule fromText("0,30 8-17/4 * 1-3,12 1-5,7", at(2024, 1, 1, 0, 0));
    for (int i = 0; i < 40; ++i) EXPECT_EQ(fromRecord.timeAtIndex(i), fromText.timeAtIndex(i)) << i;
    free_crontab(c);
}

// Spans [start - lead, start + duration) of the two schedules from their first starts over the
// horizon, by listing every start.
bool spansMeet(RecurringSchedule& a, int la, int da, RecurringSchedule& b, int lb, int db, int64_t days) {
    const time_t fa = a.timeAtIndex(a.firstIndex()), fb = b.timeAtIndex(b.firstIndex());
    const int64_t horizon = std::max(fa, fb) + days * 86400;
    std::vector<time_t> sa, sb;
    for (time_t t = fa; t >= 0 && t <= horizon; t = a.nextOccurrence(t + 1)) sa.push_back(t);
    for (time_t t = fb; t >= 0 && t <= horizon; t = b.nextOccurrence(t + 1)) sb.push_back(t);
    size_t j0 = 0;
    for (time_t x : sa) {
        while (j0 < sb.size() && sb[j0] + db <= x - la) ++j0;
        for (size_t j = j0; j < sb.size() && sb[j] - lb < x + da; ++j)
            if (x - la < sb[j] + db) return true;
    }
    return false;
}

TEST_F(RecurringScheduleTest, HourOverlapAndMismatchOfPairs) {
    const time_t base = at(2024, 3, 1, 0, 0);
    struct Pair {
        const char* a;
        int lead_a, dur_a;
        const char* b;
        int lead_b, dur_b;
        bool mismatch;
    } pairs[] = {
        {"0 8 * * *", 0, 3600, "0 20 * * *", 0, 3600, false},
        {"0 8 * * *", 0, 3600, "30 8 * * *", 0, 3600, false},
        {"0 8 * * 1", 0, 7200, "0 9 * * 2", 0, 7200, false},
        {"0 23 * * 1", 0, 7200, "30 0 * * 2", 0, 1800, false},     // across midnight
        {"0 8 * * *", 3600, 600, "30 6 * * *", 0, 1800, false},    // the setup touches the end
        {"0 8 * * *", 3600, 600, "30 6 * * *", 0, 1801, false},    // ... and reaches into it
        {"0 10 29 2 *", 0, 3600, "0 10 * * 3", 0, 3600, true},     // a 29 February on a Wednesday
        {"0 12 13 * *", 0, 3600, "0 12 * * 5", 0, 3600, true},     // a Friday the 13th
        {"0 6 1 * *", 0, 3600, "0 6 15 * *", 0, 3600, false},
        {"0 6 1 * *", 0, 3600, "0 6 * 1-12 *", 0, 3600, false},    // months alone: by date
        {"0 6 * * 1-5", 0, 3600, "0 6 * 2 *", 0, 3600, true},
        {"0 6 1 3 *", 0, 3600, "0 6 * 2 *", 0, 3600, true},        // may start on 29 February
        {"0 6 1 * 1", 0, 3600, "0 7 * * *", 0, 3600, false},       // against every day
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(std::string(p.a) + " / " + p.b + " dur " + std::to_string(p.dur_b));
        RecurringSchedule a(p.a, base), b(p.b, base);
        const bool twoYears = spansMeet(a, p.lead_a, p.dur_a, b, p.lead_b, p.dur_b, 731);
        EXPECT_EQ(checkHourOverlap(a, p.lead_a, p.dur_a, b, p.lead_b, p.dur_b), twoYears);
        EXPECT_EQ(checkHourOverlap(b, p.lead_b, p.dur_b, a, p.lead_a, p.dur_a), twoYears);
        EXPECT_EQ(checkMismatch(a, b), p.mismatch);
        EXPECT_EQ(checkMismatch(b, a), p.mismatch);
        // Without a mismatch a year shows what two do.
        if (!p.mismatch) {
            EXPECT_EQ(spansMeet(a, p.lead_a, p.dur_a, b, p.lead_b, p.dur_b, 366), twoYears);
        }
    }
    // The table holds pairs of both answers.
    RecurringSchedule morning("0 8 * * *", base), evening("0 20 * * *", base), late("30 8 * * *", base);
    EXPECT_FALSE(checkHourOverlap(morning, 0, 3600, evening, 0, 3600));
    EXPECT_TRUE(checkHourOverlap(morning, 0, 3600, late, 0, 3600));
}

}  // namespace
