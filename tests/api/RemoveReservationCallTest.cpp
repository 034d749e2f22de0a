// The remove call's own refusals, made before anything is sent: no daemon runs here, so a
// request that went out would fail with GN_API_NO_CONNECTION or GN_API_NO_ANSWER instead.

#include <gtest/gtest.h>

#include "api/ApiCodes.h"
#include "api/RemoveReservation.h"
#include "job/Reservation.h"

// Version 410 is accepted and 409 refused; a null record or parameter is refused even with the
// right version.
TEST(RemoveReservationCall, TheRecordIsPreparedOnlyForThisVersion) {
    GN_remove_reservation_param record;
    // Set before the calls, so that the null check further down shows the successful one clears
    // it.
    record.begin = const_cast<char*>("x");
    EXPECT_EQ(gn_init_remove_reservation_param(409, &record), GN_API_BAD_ARGUMENT);
    EXPECT_EQ(gn_init_remove_reservation_param(410, nullptr), GN_API_BAD_ARGUMENT);
    ASSERT_EQ(gn_init_remove_reservation_param(410, &record), 0);
    EXPECT_EQ(record.ID, nullptr);
    EXPECT_EQ(record.begin, nullptr);
    EXPECT_EQ(record.end, nullptr);
    EXPECT_EQ(gn_remove_reservation_xtnd(410, nullptr, nullptr), GN_API_BAD_ARGUMENT);
}

TEST(RemoveReservationCall, ATimeTextThatIsNoTimeIsNotSent) {
    struct Case {
        const char* begin;
        const char* end;
    };
    // Covers a bad begin alone, a bad end alone (month 13, day 40) and a bad end beside a begin,
    // so neither field can go unchecked.
    for (const Case& c : {Case{"0800", nullptr}, Case{nullptr, "13/40/2026 10:00"}, Case{"10:00", "soon"}}) {
        GN_remove_reservation_param record;
        ASSERT_EQ(gn_init_remove_reservation_param(410, &record), 0);
        // The identifier list is filled and ends with a null, which leaves the times as the ground
        // for refusal.
        char all[] = "all";
        char* ids[] = {all, nullptr};
        record.ID = ids;
        record.begin = const_cast<char*>(c.begin);
        record.end = const_cast<char*>(c.end);
        EXPECT_EQ(gn_remove_reservation_xtnd(410, nullptr, &record), RESERVATION_REQUEST_DATA_NOT_VALID)
            << (c.begin ? c.begin : "-") << " " << (c.end ? c.end : "-");
    }
}
