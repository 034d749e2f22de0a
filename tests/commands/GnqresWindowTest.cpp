// The occurrence window of gnqres's long and raw listings over a recurring reservation (08:30
// UTC on Mondays, Wednesdays and Fridays from Monday 01/07/2030, an hour each), and the
// schedule's words and period counts that the future-occurrences section shows.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "commands/gnqres/ReservationListing.h"
#include "job/Reservation.h"

namespace {

constexpr int kMonday7 = 1894005000;  // 01/07/2030 08:30 UTC, occurrence 0
constexpr int kHour = 3600, kDay = 86400;
constexpr int kWednesday9 = kMonday7 + 2 * kDay;  // occurrence 1

class GnqresWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        res_ = new Reservation;
        res_->get_ref(nullptr);
        res_->reservation_type = Reservation::RESERVATION_RECURRING;
        res_->start_time = kMonday7;
        res_->duration = kHour;
        res_->schedule = RecurringSchedule(string("30 8 * * 1,3,5"), kMonday7);
    }
    void TearDown() override { res_->rel_ref(nullptr); }

    // first and last, each 77 when CalculateOid left it alone.
    std::pair<int, int> window(const int* begin, const int* end, time_t now = kMonday7 - kDay) {
        int first = 77, last = 77;
        const int rc = CalculateOid(res_, begin, end, &first, &last, now);
        EXPECT_EQ(rc, rc == -1 && first == 77 ? -1 : first);
        return {first, last};
    }

    Reservation* res_ = nullptr;
};

}  // namespace

TEST_F(GnqresWindowTest, RefusedArgumentsAndOneTimeReservations) {
    const int zero = 0, early = kMonday7, late = kMonday7 + kDay;
    EXPECT_EQ(window(&zero, nullptr), std::make_pair(77, 77));
    EXPECT_EQ(window(nullptr, &zero), std::make_pair(77, 77));
    EXPECT_EQ(window(&late, &early), std::make_pair(77, 77));
    int first = 77, last = 77;
    EXPECT_EQ(CalculateOid(nullptr, nullptr, nullptr, &first, &last), -1);
    res_->reservation_type = Reservation::RESERVATION_ONE_TIME;
    EXPECT_EQ(window(&early, &late), std::make_pair(0, 0));
}

TEST_F(GnqresWindowTest, FirstAndLastOccurrences) {
    const int before = kMonday7 - kDay;
    const int thursday10 = kMonday7 + 3 * kDay - 8 * kHour;  // 01/10 00:30
    const int tuesday15 = kMonday7 + 8 * kDay - 8 * kHour;   // 01/15 00:30
    const int sunday6 = kMonday7 - kDay;
    const struct {
        const char* what;
        const int* begin;
        const int* end;
        time_t now;
        int expiration;
        std::pair<int, int> expected;
    } cases[] = {
        // Neither time: the occurrence running now, one period's worth (-2) without expiration.
        {"before the series", nullptr, nullptr, before, -1, {0, -2}},
        {"occurrence 1 still runs", nullptr, nullptr, kWednesday9 + 30 * 60, -1, {1, -2}},
        {"occurrence 1 has ended", nullptr, nullptr, kWednesday9 + 2 * kHour, -1, {2, -2}},
        {"begin before the start", &sunday6, nullptr, 0, -1, {0, -2}},
        {"begin after occurrence 1", &thursday10, nullptr, 0, -1, {2, -2}},
        {"expired before the begin", &thursday10, nullptr, 0, kWednesday9, {-1, 1}},
        // An occurrence that starts at the expiration is the last one.
        {"expiration at a start", nullptr, nullptr, before, kWednesday9 + 2 * kDay, {0, 2}},
        {"end before the start", nullptr, &sunday6, 0, -1, {-1, -1}},
        {"begin and end", &thursday10, &tuesday15, 0, -1, {2, 3}},
        {"start inside the window", &sunday6, &tuesday15, 0, -1, {0, 3}},
        {"expiration bounds the end", &sunday6, &tuesday15, 0, kWednesday9 + kDay, {0, 1}},
        {"window before the series", &sunday6, &sunday6, 0, -1, {-1, -1}},
    };
    for (const auto& c : cases) {
        res_->expiration = c.expiration;
        EXPECT_EQ(window(c.begin, c.end, c.now), c.expected) << c.what;
    }
}

// With an end alone the window starts at the current occurrence.
TEST_F(GnqresWindowTest, EndAloneStartsAtTheCurrentOccurrence) {
    const int end = kMonday7 + 14 * kDay;
    EXPECT_EQ(window(nullptr, &end).first, 0);
    auto* occ = new Reservation;
    occ->get_ref(nullptr);
    occ->id = "h.2.r.3";
    res_->setFirstOccurrence(occ);
    occ->rel_ref(nullptr);
    EXPECT_EQ(window(nullptr, &end), std::make_pair(3, 5));
}

TEST_F(GnqresWindowTest, ScheduleWordsAndPeriods) {
    const struct {
        const char* crontab;
        int period;
        const char *times, *weekdays, *dates, *months;
        int per_period;
    } cases[] = {
        {"0 8,20 * * *", 0, "at 08:00, 20:00", "", "", "", 2},
        {"* * * * *", 0, "", "", "", "", 1440},
        {"30 8 * * 1,3,5", 1, "at 08:30", "Monday, Wednesday, Friday", "", "", 3},
        {"0 9 1,15 * *", 2, "at 09:00", "", "1, 15", "", 2},
        {"0 9 1 * 0", 2, "at 09:00", "Sunday", "1", "", 5},
        {"0 9 1 1,7 *", 3, "at 09:00", "", "1", "in January, July", 2},
    };
    for (const auto& c : cases) {
        const RecurringSchedule s{string(c.crontab)};
        EXPECT_EQ(s.period(), c.period) << c.crontab;
        EXPECT_EQ(s.timesOfTheDay().str(), c.times) << c.crontab;
        EXPECT_EQ(s.daysOfTheWeek().str(), c.weekdays) << c.crontab;
        EXPECT_EQ(s.daysOfTheMonth().str(), c.dates) << c.crontab;
        EXPECT_EQ(s.months().str(), c.months) << c.crontab;
        EXPECT_EQ(s.calcOccurrenceNumInOnePeriod(), c.per_period) << c.crontab;
    }
    EXPECT_EQ(RecurringSchedule().period(), -1);
}

// The per-occurrence machines come from the alternates kept for that start.
TEST_F(GnqresWindowTest, MachinesOfAnOccurrence) {
    Vector<string> hosts(0, 5);
    hosts.insert(string("fx-c"));
    res_->addAlternate(kWednesday9, hosts);
    ASSERT_NE(res_->nodesForOccurrence(kWednesday9), nullptr);
    EXPECT_EQ((*res_->nodesForOccurrence(kWednesday9))[0].str(), "fx-c");
    EXPECT_EQ(res_->nodesForOccurrence(kMonday7), nullptr);
}

TEST(GnqresNames, ShortFormsAndTorusTexts) {
    const struct {
        const char* in;
        int kind;
        const char* out;
    } cases[] = {
        {"fx-a.example.com", 4, "fx-a"},
        {"fx-a", 4, "fx-a"},
        {"fx-a.example.com.12.0", 8, "fx-a.12.0"},
        {"fx-a.12.0", 8, "fx-a.12.0"},
        {"alice.example.com", 1, "alice.example.com"},
    };
    for (const auto& c : cases) {
        std::string s = c.in;
        chop_domain(s.data(), c.kind);
        EXPECT_STREQ(s.c_str(), c.out) << c.in;
    }
    EXPECT_STREQ(enum_to_connection(0), "MESH");
    EXPECT_STREQ(enum_to_connection(1), "TORUS");
    EXPECT_STREQ(enum_to_connection(2), "");
    EXPECT_STREQ(enum_to_connection(7), "<unknown>");
    const int shape[] = {2, 1, 4};
    EXPECT_EQ(numbers_to_shape(shape), "2x1x4");
    EXPECT_EQ(numbers_to_shape(nullptr), "");
}
