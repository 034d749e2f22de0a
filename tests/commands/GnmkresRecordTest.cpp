// The make-request record as the library turns it into the request, and the time words rule of
// the reservation commands, as tables of cases.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "api/MakeReservation.h"
#include "commands/common/ReservationCommand.h"
#include "job/RecurringSchedule.h"
#include "job/ReservationParms.h"
#include "job/ReservationTimes.h"
#include "support/TempDir.h"

// Checks two conversions with tables of cases: joining a date word and a time word into one
// string, and filling a GnMakeReservationParms from a GN_MAKE_RESERVATION_PARM. Each row of the
// request tables gives the input, the expected return code and the expected results, which are
// compared only when the code is 0. Expected times are computed with cvt_dateTime_to_utc, so no
// epoch value is written into the tables.
TEST(GnmkresRecordTest, TimeWordsAreJoinedWithOneBlank) {
    const struct {
        const char* first;
        // Null and empty differ: null leaves the first word alone, while an empty word still
        // brings the blank, so "12/24/2030" and "" give "12/24/2030 ".
        const char* second;
        const char* joined;
    } cases[] = {
        {"10:00", nullptr, "10:00"},
        {"12/24", "10:00", "12/24 10:00"},
        {"12/24/2030", "", "12/24/2030 "},
    };
    for (const auto& c : cases) {
        char* text = rescmd::joinTimeWords(c.first, c.second);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.joined);
        // The caller owns the joined text and releases it with free, not delete.
        std::free(text);
    }
    // Without a first word the result is null, even when a second word is given.
    EXPECT_EQ(rescmd::joinTimeWords(nullptr, "10:00"), nullptr);
}

TEST(GnmkresRecordTest, MethodsBecomeTheRequest) {
    TempDir dir;
    const std::string hosts = dir.file("hosts");
    // Only two names count here: the comment line and the empty line are skipped, and the blanks
    // around node1 are trimmed.
    std::ofstream(hosts) << "# reserved\n  node1  \n\nnode2\n";
    int count = 3;
    char free_word[] = "free";
    // The list carries no length; the null pointer ends it.
    char* free_list[] = {free_word, nullptr};
    char step[] = "h.4.0";
    std::string host_file = hosts;
    std::string missing = dir.file("none");
    char start[] = "12/24/2030 10:00";
    const int at = cvt_dateTime_to_utc(start, "test");
    ASSERT_GT(at, 0);

    const struct {
        int data_type;
        // What this points to depends on data_type: an int for 4 and 21, a null-ended list for 6,
        // a step name for 9, the path of a host file for 22.
        void* data;
        int rc;
        // Differs from data_type for 22 alone: the host file is read at once and its names are
        // sent as a type 6 list.
        int sent_type;
        const char* first_node;
    } cases[] = {
        {4, &count, 0, 4, nullptr},
        {21, &count, 0, 21, nullptr},
        {6, free_list, 0, 6, "free"},
        {9, step, 0, 9, nullptr},
        {22, host_file.data(), 0, 6, "node1"},
        {22, missing.data(), -2, 0, nullptr},
        {7, &count, -2, 0, nullptr},
        {4, nullptr, -2, 0, nullptr},
    };
    for (const auto& c : cases) {
        GN_MAKE_RESERVATION_PARM r{};
        r.start_time = start;
        r.duration = 30;
        r.data_type = c.data_type;
        r.data = c.data;
        r.mode = 1 | 4;
        auto* p = new GnMakeReservationParms;
        // This reference is given up by rel_ref at the end of the pass; the test does not delete
        // the object itself.
        p->get_ref(nullptr);
        string why;
        EXPECT_EQ(fillMakeReservationParms(r, *p, why), c.rc) << c.data_type << " " << why.c_str();
        if (c.rc == 0) {
            EXPECT_EQ(p->data_type, c.sent_type);
            EXPECT_EQ(p->start_time, at);
            // The record gives minutes and the request holds seconds: 30 * 60 = 1800.
            EXPECT_EQ(p->duration, 1800);
            EXPECT_EQ(p->mode, 5);
            if (c.data_type == 4) {
                EXPECT_EQ(p->number_of_nodes, 3);
            }
            if (c.data_type == 21) {
                EXPECT_EQ(p->number_of_mh_cnodes, 3);
            }
            if (c.data_type == 9) {
                EXPECT_STREQ(p->job_step.c_str(), "h.4.0");
            }
            if (c.first_node) {
                ASSERT_GT(p->node_list.size(), 0);
                EXPECT_STREQ(p->node_list[0].c_str(), c.first_node);
            }
            if (c.data_type == 22) {
                EXPECT_EQ(p->node_list.size(), 2);
            }
        } else {
            EXPECT_FALSE(why.empty());
        }
        p->rel_ref(nullptr);
    }
}

// A recurring request carries its schedule, starts at its first occurrence at or after the
// given first start, and keeps its expiration; a one-time start that does not read is refused.
TEST(GnmkresRecordTest, StartsAndSchedules) {
    int nodes = 1;
    int error = 0;
    // Two rows share this schedule and it is freed once after the loop, so filling or releasing a
    // request must not free it.
    CRONTAB_T* daily = cvt_string_to_crontab(string("0 9 * * *"), error);
    ASSERT_NE(daily, nullptr);
    // Falls exactly on the daily 09:00 schedule, so the first occurrence at or after it is this
    // same time.
    char first[] = "12/24/2030 09:00";
    char expiration[] = "12/31/2030 09:00";
    char bad[] = "13/45/2030 10:00";
    const struct {
        char* start;
        CRONTAB_T* schedule;
        char* expires;
        int rc;
        int start_at;
        int expires_at;
    } cases[] = {
        {first, daily, expiration, 0, cvt_dateTime_to_utc(first, "t"), cvt_dateTime_to_utc(expiration, "t")},
        {bad, nullptr, nullptr, -2, 0, 0},
        {nullptr, nullptr, nullptr, -2, 0, 0},
        {first, daily, bad, -2, 0, 0},
    };
    for (const auto& c : cases) {
        GN_MAKE_RESERVATION_PARM r{};
        r.start_time = c.start;
        r.recurring = c.schedule;
        r.expiration = c.expires;
        r.duration = 60;
        r.data_type = 4;
        r.data = &nodes;
        auto* p = new GnMakeReservationParms;
        p->get_ref(nullptr);
        string why;
        EXPECT_EQ(fillMakeReservationParms(r, *p, why), c.rc) << why.c_str();
        if (c.rc == 0) {
            ASSERT_NE(p->schedule, nullptr);
            EXPECT_TRUE(p->schedule->crontabSet());
            // rfind with position 0 tests the prefix only: minute, hour and day of month are
            // compared, and the rest of the text is left open.
            EXPECT_EQ(std::string(p->schedule->crontabText().c_str()).rfind("0 9 * ", 0), 0u)
                << p->schedule->crontabText().c_str();
            EXPECT_EQ(p->start_time, c.start_at);
            EXPECT_EQ(p->expiration, c.expires_at);
        }
        p->rel_ref(nullptr);
    }
    free_crontab(daily);
}
