// The recurring schedule against a brute force over every minute, in a time zone with
// daylight-saving changes (US Eastern rules, given as a POSIX rule so that no zone file is
// needed): each case names its crontab and, written out by hand, which local times it allows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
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

void setZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
}

// checkHourOverlap against a reference made without the schedule's own walks: each crontab's
// starts listed from localInstant over every allowed local date and clock time (the crontabs of
// the table are plain lists: "*" or numbers joined by commas), then every pair of starts from
// the two first ones up to the horizon, two years after the later first one, compared.
struct PlainCrontab {
    std::set<int> field[5];  // an empty set for "*"

    explicit PlainCrontab(const std::string& text) {
        size_t i = 0;
        for (int f = 0; f < 5; ++f) {
            const size_t j = std::min(text.find(' ', i), text.size());
            const std::string word = text.substr(i, j - i);
            i = j + 1;
            if (word == "*") continue;
            size_t k = 0;
            while (k < word.size()) {
                const size_t comma = std::min(word.find(',', k), word.size());
                const int v = std::stoi(word.substr(k, comma - k));
                field[f].insert(f == 4 && v == 7 ? 0 : v);
                k = comma + 1;
            }
        }
    }
    static bool in(const std::set<int>& s, int v) { return s.empty() || s.count(v) > 0; }
    bool day(int mo, int d, int weekday) const {
        if (!in(field[3], mo)) return false;
        const bool dom = !field[2].empty(), dow = !field[4].empty();
        if (dom && dow) return field[2].count(d) > 0 || field[4].count(weekday) > 0;
        return in(field[2], d) && in(field[4], weekday);
    }
};

std::vector<time_t> plainStarts(const std::string& crontab, time_t from, time_t to) {
    const PlainCrontab c(crontab);
    std::vector<std::pair<int, int>> clock;
    for (int h = 0; h < 24; ++h)
        for (int m = 0; m < 60; ++m)
            if (PlainCrontab::in(c.field[1], h) && PlainCrontab::in(c.field[0], m)) clock.emplace_back(h, m);
    std::vector<time_t> out;
    struct tm lt {};
    const time_t dayBefore = from - 86400;
    localtime_r(&dayBefore, &lt);
    struct tm day {};
    day.tm_year = lt.tm_year;
    day.tm_mon = lt.tm_mon;
    day.tm_mday = lt.tm_mday;
    day.tm_hour = 12;
    for (int n = 0; n < 1200; ++n) {
        struct tm d = day;
        d.tm_mday += n;
        d.tm_isdst = -1;
        const time_t noon = mktime(&d);  // normalizes the date and gives its weekday
        if (noon > to + 86400) break;
        if (!c.day(d.tm_mon + 1, d.tm_mday, d.tm_wday)) continue;
        for (const auto& [h, m] : clock) {
            const int64_t t = localInstant(d.tm_year + 1900, d.tm_mon + 1, d.tm_mday, h, m);
            if (t >= from && t <= to) out.push_back(static_cast<time_t>(t));
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Whether two starts at most `horizon`, of a's from fa and b's from fb, have meeting spans.
bool pairsMeet(const std::vector<time_t>& sa, int la, int da, const std::vector<time_t>& sb, int lb, int db,
               time_t fa, time_t fb, int64_t horizon) {
    for (time_t x : sa) {
        if (x < fa || x > horizon) continue;
        // x - la < y + db and y - lb < x + da: y in (x - la - db, x + da + lb).
        for (auto it = std::upper_bound(sb.begin(), sb.end(), static_cast<time_t>(x - la - db));
             it != sb.end() && *it < x + da + lb; ++it)
            if (*it >= fb && *it <= horizon) return true;
    }
    return false;
}

TEST_F(RecurringScheduleTest, HourOverlapAnswersAsEveryPairOfStarts) {
    struct Pair {
        const char* a;
        int lead_a, dur_a;
        const char* b;
        int lead_b, dur_b;
        bool newYork, utc;  // the answer in each zone
    } pairs[] = {
        {"0 8 * * *", 0, 3600, "0 9 * * *", 0, 3600, false, false},      // a ends as b begins
        {"0 8 * * *", 0, 3601, "0 9 * * *", 0, 3600, true, true},
        {"0 8 * * *", 0, 3600, "0 9 * * *", 1, 3600, true, true},        // b's setup reaches a
        // 01:00 standard time and 03:00 daylight time are an hour apart on the day of the spring
        // change, two hours on every other.
        {"0 3 * * *", 0, 3600, "0 1 * * *", 0, 3600, false, false},
        {"0 3 * * *", 0, 3600, "0 1 * * *", 0, 3601, true, false},
        {"0 3 * * *", 1, 3600, "0 1 * * *", 0, 3600, true, false},
        {"0 23 * * *", 0, 10800, "0 3 * * *", 0, 600, false, false},     // across midnight, and the change
        {"0 23 * * *", 0, 10801, "0 3 * * *", 0, 600, true, false},
        // 01:30 repeats in the autumn (one start, the first), 02:00 is skipped in the spring.
        {"30 1 * * *", 0, 1800, "0 2 * * *", 0, 1800, false, false},
        {"30 1 * * *", 0, 1801, "0 2 * * *", 0, 1800, true, true},
        // Hourly: touching every hour, then the setup a minute into the other.
        {"0 * * * *", 0, 1200, "20 * * * *", 0, 1200, false, false},
        {"0 * * * *", 0, 1200, "20 * * * *", 60, 1200, true, true},
        {"0 * * * *", 60, 1200, "30 2 * * *", 60, 3600, true, true},
        // Weekly against weekly and daily, across midnight into the next weekday.
        {"0 9 * * 1", 0, 7200, "0 11 * * 1", 0, 3600, false, false},
        {"0 9 * * 1", 0, 7200, "0 11 * * 1", 1, 3600, true, true},
        {"0 9 * * 1", 0, 7200, "0 11 * * 2", 0, 3600, false, false},
        {"0 9 * * 1", 0, 3600, "0 10 * * *", 0, 3600, false, false},
        {"0 9 * * 1", 0, 3601, "0 10 * * *", 0, 3600, true, true},
        {"0 23 * * 1", 0, 7200, "30 0 * * 2", 0, 1800, true, true},
        {"0 23 * * 1", 0, 7200, "0 1 * * 2", 0, 1800, false, false},
        {"0 23 * * 0", 0, 7200, "0 1 * * 2", 0, 1800, false, false},     // Sunday: a day too early
        {"0 1 * * 0,3", 0, 3601, "0 3 * * 0", 0, 3600, true, false},     // the spring change is on a Sunday
        // Only a later clock time of the later first start meets (Friday 14:00), and only across
        // the week's turn from Wednesday to Thursday.
        {"0 9,14 * * 1,5", 0, 3601, "0 15 * * 2,5", 0, 3600, true, true},
        {"0 9,14 * * 1,5", 0, 3600, "0 15 * * 2,5", 0, 3600, false, false},
        {"0 9,23 * * 3", 0, 7200, "30 0 * * 2,4", 0, 1800, true, true},
        {"0 9,23 * * 3", 0, 5400, "30 0 * * 2,4", 0, 1800, false, false},
        // By date: the same clock times on other days, other clock times, a leap day.
        {"0 6 1 * *", 0, 3600, "0 6 15 * *", 0, 3600, false, false},
        {"0 6 1 * *", 0, 3600, "0 7 15 * *", 0, 3600, false, false},
        {"0 6 1,15 * *", 0, 3600, "0 7 15 * *", 0, 3600, false, false},
        {"0 6 1,15 * *", 0, 3601, "0 7 15 * *", 0, 3600, true, true},
        {"0 10 29 2 *", 0, 3600, "0 11 * * *", 0, 3600, false, false},
        {"0 10 29 2 *", 0, 3600, "0 11 * * *", 1, 3600, true, true},
        {"0 6 * 2 *", 0, 3600, "0 6 * * 1", 0, 3600, true, true},        // February's Mondays
        {"0 6 * 7 *", 0, 3600, "0 6 * 1 *", 0, 3600, false, false},
    };
    for (const char* zone : {"America/New_York", "Europe/Berlin", "UTC", "EST5EDT,M3.2.0,M11.1.0"}) {
        setZone(zone);
        const time_t base = at(2024, 2, 20, 0, 0);
        std::map<std::string, std::vector<time_t>> starts;  // each crontab's, listed once
        for (const Pair& p : pairs) {
            SCOPED_TRACE(std::string(zone) + ": " + p.a + " (" + std::to_string(p.lead_a) + ", " +
                         std::to_string(p.dur_a) + ") / " + p.b + " (" + std::to_string(p.lead_b) + ", " +
                         std::to_string(p.dur_b) + ")");
            RecurringSchedule a(p.a, base), b(p.b, base);
            auto listed = [&](const char* crontab) -> const std::vector<time_t>& {
                auto it = starts.find(crontab);
                if (it == starts.end())
                    it = starts.emplace(crontab, plainStarts(crontab, base, base + 950 * 86400LL)).first;
                return it->second;
            };
            const std::vector<time_t>& sa = listed(p.a);
            const std::vector<time_t>& sb = listed(p.b);
            ASSERT_FALSE(sa.empty());
            ASSERT_FALSE(sb.empty());
            ASSERT_EQ(a.timeAtIndex(0), sa[0]);
            ASSERT_EQ(b.timeAtIndex(0), sb[0]);
            const int64_t horizon = std::max(sa[0], sb[0]) + 731LL * 86400;
            const bool want = pairsMeet(sa, p.lead_a, p.dur_a, sb, p.lead_b, p.dur_b, sa[0], sb[0], horizon);
            if (std::string(zone) == "America/New_York") {
                EXPECT_EQ(want, p.newYork);
            }
            if (std::string(zone) == "UTC") {
                EXPECT_EQ(want, p.utc);
            }
            EXPECT_EQ(checkHourOverlap(a, p.lead_a, p.dur_a, b, p.lead_b, p.dur_b), want);
            EXPECT_EQ(checkHourOverlap(b, p.lead_b, p.dur_b, a, p.lead_a, p.dur_a), want);
            // The schedule's own starts are the listed ones.
            std::vector<time_t> walked;
            for (time_t t = a.timeAtIndex(0); t >= 0 && t <= horizon; t = a.nextOccurrence(t + 1)) walked.push_back(t);
            EXPECT_EQ(walked, std::vector<time_t>(sa.begin(), std::upper_bound(sa.begin(), sa.end(),
                                                                              static_cast<time_t>(horizon))));
        }
    }
    // A first time that is not a start of the pattern (as a record may carry) is walked as one:
    // 08:40 meets the 09:00 that follows it, no 08:00 does.
    setZone("Europe/Berlin");
    const time_t base = at(2024, 2, 20, 0, 0);
    RecurringSchedule a("0 8 * * *", base), b("0 9 * * *", base);
    EXPECT_FALSE(checkHourOverlap(a, 0, 1800, b, 0, 600));
    a.setNumbering(base, 4, at(2024, 2, 24, 8, 40));
    EXPECT_TRUE(checkHourOverlap(a, 0, 1800, b, 0, 600));
    EXPECT_TRUE(checkHourOverlap(b, 0, 600, a, 0, 1800));
}

// The numbering the schedule keeps against a plain walk from occurrence 0 with nextOccurrence
// (the starts listed once, before any lookup), in zone files with daylight-saving changes. The
// lookups are asked as the backfill pass asks them, window after window, and out of order.
struct Reference {
    std::vector<time_t> starts;  // occurrence n starts at starts[n]

    int index(time_t t) const {
        const auto it = std::lower_bound(starts.begin(), starts.end(), t);
        return it != starts.end() && *it == t ? static_cast<int>(it - starts.begin()) : -1;
    }
    time_t time(int n) const { return n >= 0 && n < static_cast<int>(starts.size()) ? starts[n] : -1; }
    bool live(size_t i, time_t exp) const { return exp <= 0 || starts[i] <= exp; }
    int first(time_t begin, time_t exp, int duration) const {
        for (size_t i = 0; i < starts.size(); ++i)
            if (starts[i] + duration > begin) return live(i, exp) ? static_cast<int>(i) : -1;
        return -1;
    }
    int last(time_t end, time_t exp, int lead) const {
        int found = -1;
        for (size_t i = 0; i < starts.size() && starts[i] - lead < end; ++i)
            if (live(i, exp)) found = static_cast<int>(i);
        return found;
    }
};

Reference referenceWalk(const char* crontab, time_t base, time_t until) {
    const RecurringSchedule walker(crontab, base);
    Reference r;
    for (time_t t = walker.nextOccurrence(base); t >= 0 && t <= until; t = walker.nextOccurrence(t + 1))
        r.starts.push_back(t);
    return r;
}

// One window as the pass asks it: the first and last occurrence that meet [begin, end), each
// occurrence between by its number, and the number of each of those starts.
void askWindow(RecurringSchedule& s, const Reference& ref, time_t begin, time_t end, time_t exp, int duration,
               int lead) {
    const int first = s.getFirstIncludeInterruptID(begin, exp, duration);
    const int last = s.getLastInterruptID(end, exp, lead);
    ASSERT_EQ(first, ref.first(begin, exp, duration)) << begin;
    ASSERT_EQ(last, ref.last(end, exp, lead)) << end;
    for (int id = first; first >= 0 && id <= last; ++id) {
        ASSERT_EQ(s.timeAtIndex(id), ref.time(id)) << id;
        ASSERT_EQ(s.indexAtTime(ref.time(id)), id) << id;
    }
    int met = -2;
    const int meets = s.isInterruptRecurringReservation(begin - lead, end, exp, duration, lead, &met);
    const int want = ref.first(begin - lead, exp, duration);
    const bool wantMeets = want >= 0 && ref.time(want) - lead < end;
    ASSERT_EQ(meets, wantMeets ? 1 : 0) << begin;
    if (wantMeets) {
        ASSERT_EQ(met, want);
    }
}

struct KeptCase {
    const char* zone;
    const char* crontab;
    int year, month, day;  // the base time, local midnight
    int days;              // how far the reference walk lists starts
    int expireAfterDays;   // the expiration counted from the base; 0 none
};

TEST_F(RecurringScheduleTest, KeptNumberingAnswersAsAWalkFromOccurrenceZero) {
    const KeptCase cases[] = {
        // Hourly over the spring change in New York (02:00 does not exist on 10 March 2024).
        {"America/New_York", "0 * * * *", 2024, 3, 1, 30, 20},
        // Every 20 minutes over the autumn change (01:00-01:59 twice on 3 November 2024).
        {"America/New_York", "*/20 0-3 * * *", 2024, 10, 30, 10, 0},
        // Daily at a time the autumn change repeats, and one the spring change skips.
        {"America/New_York", "30 1 * * *", 2024, 1, 1, 400, 300},
        {"Europe/Berlin", "30 2 * * *", 2024, 3, 1, 250, 0},
        // Weekly and monthly over both of Berlin's changes.
        {"Europe/Berlin", "15 2 * * 0", 2024, 1, 1, 730, 400},
        {"Europe/Berlin", "0 12 1 * *", 2024, 1, 15, 1100, 0},
        {"America/New_York", "0 3 31 * *", 2024, 1, 1, 800, 500},
    };
    for (const KeptCase& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.crontab);
        setZone(c.zone);
        const time_t base = at(c.year, c.month, c.day, 0, 0);
        const time_t until = base + static_cast<time_t>(c.days) * 86400;
        const Reference ref = referenceWalk(c.crontab, base, until);
        ASSERT_GE(ref.starts.size(), 10u);
        const time_t exp = c.expireAfterDays ? base + static_cast<time_t>(c.expireAfterDays) * 86400 : -1;
        const time_t lastStart = ref.starts.back();

        RecurringSchedule s(c.crontab, base);
        // Before the first occurrence, at it, just after it, and an empty schedule's numbers.
        EXPECT_EQ(s.indexAtTime(base - 86400), -1);
        EXPECT_EQ(s.getLastInterruptID(ref.starts[0] - 60, exp, 0), -1);
        EXPECT_EQ(s.getFirstIncludeInterruptID(base - 3 * 86400, exp, 60), 0);

        // Windows forward over the span, as waiting steps of 5, 30 and 120 minutes from a moving
        // now; then the same windows backwards; then in a scrambled order.
        const int limits[] = {300, 1800, 7200};
        const time_t stride = std::max<time_t>(3600, (lastStart - base) / 150);
        std::vector<std::tuple<time_t, int>> windows;
        for (time_t now = base - 3600; now + 7200 < lastStart; now += stride)
            for (int limit : limits) windows.emplace_back(now, limit);
        auto ask = [&](const std::tuple<time_t, int>& w) {
            const auto [now, limit] = w;
            for (time_t e : {exp, static_cast<time_t>(-1)}) askWindow(s, ref, now, now + limit, e, 3600, 900);
        };
        for (const auto& w : windows) ask(w);
        for (auto it = windows.rbegin(); it != windows.rend(); ++it) ask(*it);
        for (size_t i = 0, j = 7; i < windows.size(); ++i, j = (j * 31 + 17) % windows.size()) ask(windows[j]);
        if (HasFatalFailure()) return;

        // Every start both ways, the times between starts, and past the listed span.
        for (size_t i = ref.starts.size(); i-- > 0;) {
            EXPECT_EQ(s.indexAtTime(ref.starts[i]), static_cast<int>(i));
            EXPECT_EQ(s.indexAtTime(ref.starts[i] + 60), ref.index(ref.starts[i] + 60));
            EXPECT_EQ(s.timeAtIndex(static_cast<int>(i)), ref.starts[i]);
        }
        EXPECT_GT(s.timeAtIndex(static_cast<int>(ref.starts.size())), lastStart);
        if (exp > 0) {
            EXPECT_EQ(s.getFirstIncludeInterruptID(exp + 3600, exp, 60), -1);
            EXPECT_EQ(s.getLastInterruptID(until, exp, 0), ref.last(until, exp, 0));
        }

        // Counted from a later occurrence, as after a change: below it the numbers come from
        // occurrence zero of the moved base.
        const int mid = static_cast<int>(ref.starts.size() / 2);
        RecurringSchedule moved(c.crontab, 0);
        moved.rebase(ref.starts[mid], mid);
        for (int id : {mid + 3, mid, mid - 1, 0, mid + 1, mid - 5})
            if (id >= 0) {
                EXPECT_EQ(moved.timeAtIndex(id), ref.time(id)) << id;
            }
        EXPECT_EQ(moved.indexAtTime(ref.starts[mid - 1]), mid - 1);
        EXPECT_EQ(moved.getFirstIncludeInterruptID(ref.starts[mid + 2], -1, 1), mid + 2);
    }
}

TEST_F(RecurringScheduleTest, KeptNumberingFollowsTheZoneAndChanges) {
    // The same schedule asked in another zone numbers that zone's starts.
    setZone("America/New_York");
    const time_t base = at(2024, 3, 1, 0, 0);
    RecurringSchedule s("0 9 * * *", base);
    const Reference ny = referenceWalk("0 9 * * *", base, base + 60 * 86400);
    for (size_t i = 0; i < ny.starts.size(); ++i) ASSERT_EQ(s.timeAtIndex(static_cast<int>(i)), ny.starts[i]);
    setZone("Europe/Berlin");
    const Reference berlin = referenceWalk("0 9 * * *", base, base + 60 * 86400);
    ASSERT_NE(berlin.starts[3], ny.starts[3]);
    for (int i : {3, 20, 0, 40})
        EXPECT_EQ(s.timeAtIndex(i), berlin.starts[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(s.indexAtTime(ny.starts[20]), -1);
    EXPECT_EQ(s.indexAtTime(berlin.starts[20]), 20);

    // A new crontab or base time numbers afresh.
    ASSERT_EQ(s.setCrontab("0 10 * * *"), CRONTAB_OK);
    const Reference ten = referenceWalk("0 10 * * *", base, base + 60 * 86400);
    EXPECT_EQ(s.timeAtIndex(20), ten.starts[20]);
    s.setBaseTime(base + 10 * 86400);
    EXPECT_EQ(s.timeAtIndex(0), ten.starts[10]);
    EXPECT_EQ(s.indexAtTime(ten.starts[20]), 10);

    // A minute schedule counted past the kept run (its oldest starts dropped), then back.
    RecurringSchedule minutes("* * * * *", base);
    EXPECT_EQ(minutes.timeAtIndex(40000), base + 40000 * 60);
    EXPECT_EQ(minutes.indexAtTime(base + 123 * 60), 123);
    EXPECT_EQ(minutes.timeAtIndex(39999), base + 39999 * 60);
    EXPECT_EQ(minutes.indexAtTime(base + 5 * 60 + 1), -1);
}

TEST_F(RecurringScheduleTest, AZoneScopeReadsTheZoneOnceAndTheNextScopeReadsItAgain) {
    setZone("America/New_York");
    const time_t base = at(2024, 3, 1, 0, 0);
    const Reference ny = referenceWalk("0 9 * * *", base, base + 60 * 86400);
    setZone("Europe/Berlin");
    const Reference berlin = referenceWalk("0 9 * * *", base, base + 60 * 86400);
    ASSERT_NE(berlin.starts[3], ny.starts[3]);

    setZone("America/New_York");
    RecurringSchedule s("0 9 * * *", base);
    {
        const RecurringSchedule::ZoneScope scope;
        EXPECT_EQ(s.timeAtIndex(3), ny.starts[3]);
        {
            const RecurringSchedule::ZoneScope inner;
            EXPECT_EQ(s.indexAtTime(ny.starts[20]), 20);
        }
        EXPECT_EQ(s.getFirstIncludeInterruptID(ny.starts[5], -1, 1), 5);
    }
    // The schedule was last checked in that scope: the next one, under another zone, counts anew.
    setZone("Europe/Berlin");
    {
        const RecurringSchedule::ZoneScope scope;
        EXPECT_EQ(s.timeAtIndex(3), berlin.starts[3]);
        EXPECT_EQ(s.indexAtTime(ny.starts[20]), -1);
        EXPECT_EQ(s.indexAtTime(berlin.starts[20]), 20);
    }
    // Outside a scope the variable is read at each lookup again.
    setZone("America/New_York");
    EXPECT_EQ(s.timeAtIndex(3), ny.starts[3]);
    setZone("Europe/Berlin");
    {
        const RecurringSchedule::ZoneScope scope;
        EXPECT_EQ(s.indexAtTime(berlin.starts[40]), 40);
    }
}

}  // namespace
