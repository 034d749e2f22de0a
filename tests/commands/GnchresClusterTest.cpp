// gnchres runs as a program on the one-machine cluster under the backfill scheduler: changes to a
// reservation made with gnmkres, as the central manager carries them out or refuses them.

#include <gtest/gtest.h>

#include <string>

#include "job/Reservation.h"
#include "support/ReservationCommandCluster.h"

namespace {

// Each case starts with the reservation 1 of one node in two hours, for 30 minutes.
class GnchresClusterTest : public ReservationCommandClusterTest {
protected:
    void SetUp() override {
        ReservationCommandClusterTest::SetUp();
        if (HasFatalFailure()) return;
        makeOne(2);
    }
    std::string sent() const {
        return "gnchres: The request to change reservation " + id(1) + " has been sent to Gantrel.\n";
    }
};

}  // namespace

// -d + 30 makes the 30 minutes 60; -s yes sets SHARED; -o with -d is taken by the command.
TEST_F(GnchresClusterTest, ChangesDurationAndShared) {
    CommandResult r = command("gnchres", {"-R", id(1), "-d", "+", "30"});
    EXPECT_EQ(r.status, 0) << r.out << r.err << cm.logText();
    EXPECT_EQ(r.out, sent());
    r = command("gnqres", {"-l", "-R", id(1)});
    EXPECT_TRUE(has(r.out, "         Duration: 60 minutes\n")) << r.out;
    EXPECT_TRUE(has(r.out, "           SHARED: no\n")) << r.out;

    r = command("gnchres", {"-q", "-R", id(1), "-s", "yes"});
    EXPECT_EQ(r.status, 0) << r.out << r.err << cm.logText();
    EXPECT_EQ(r.out, "");
    r = command("gnqres", {"-l", "-R", id(1)});
    EXPECT_TRUE(has(r.out, "           SHARED: yes\n")) << r.out;
}

// A change the central manager refuses as not valid (-18): the usage, then 2512-867, status 1.
TEST_F(GnchresClusterTest, RefusedChange) {
    const CommandResult r = command("gnchres", {"-R", id(1), "-d", "-", "60"});
    EXPECT_EQ(r.status, 1) << r.out << cm.logText();
    const std::string usage = "Usage: gnchres { -? | -H | -v |";
    const std::string refused = std::string("gnchres: 2512-867 Unable to complete the request. "
                                            "gn_change_reservation() returns ") +
                                reservation_rc(RESERVATION_REQUEST_DATA_NOT_VALID) + ".\n";
    ASSERT_TRUE(has(r.out, usage)) << r.out;
    ASSERT_TRUE(has(r.out, refused)) << r.out;
    EXPECT_LT(r.out.find(usage), r.out.find(refused)) << r.out;
    const CommandResult q = command("gnqres", {"-l", "-R", id(1)});
    EXPECT_TRUE(has(q.out, "         Duration: 30 minutes\n")) << q.out;
}
