// gnchres runs as a program on the one-machine cluster under the backfill scheduler: changes to a
// reservation made with gnmkres, as the central manager carries them out or refuses them.

#include <gtest/gtest.h>
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "job/Reservation.h"
#include "support/OneMachineCluster.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// "mm/dd/yyyy" and "HH:MM" of now + seconds, in the local time the commands read.
std::pair<std::string, std::string> dateTimeIn(int seconds) {
    const time_t t = time(nullptr) + seconds;
    tm local{};
    localtime_r(&t, &local);
    char date[32], clock[16];
    std::snprintf(date, sizeof date, "%02d/%02d/%04d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
    std::snprintf(clock, sizeof clock, "%02d:%02d", local.tm_hour, local.tm_min);
    return {date, clock};
}

std::string myGroup() {
    const group* g = getgrgid(getegid());
    return g ? g->gr_name : "root";
}

class GnchresClusterTest : public OneMachineClusterTest {
protected:
    void SetUp() override {
        scheduler_type = "BACKFILL";
        cm_debug = "D_FULLDEBUG D_COMMAND D_RESERVATION";
        node_lines += "    reservation_permitted = TRUE\n";
        startCluster("MAX_RESERVATIONS = 5\nRESERVATION_MIN_ADVANCE_TIME = 0\nRESERVATION_SETUP_TIME = 60\n",
                     me() + ": type = user\n    max_reservations = 10\n" + myGroup() +
                         ": type = group\n    max_reservations = 10\n");
        const auto [date, clock] = dateTimeIn(2 * 3600);
        const CommandResult r = command("gnmkres", {"-q", "-t", date, clock, "-d", "30", "-n", "1"});
        ASSERT_EQ(r.status, 0) << r.out << r.err << cm.logText();
    }
    std::string id() const { return ScheddChild::machineName() + ".1.r"; }
    std::string sent() const { return "gnchres: The request to change reservation " + id() + " has been sent to Gantrel.\n"; }
};

}  // namespace

// -d + 30 makes the 30 minutes 60; -s yes sets SHARED; -o with -d is taken by the command.
TEST_F(GnchresClusterTest, ChangesDurationAndShared) {
    CommandResult r = command("gnchres", {"-R", id(), "-d", "+", "30"});
    EXPECT_EQ(r.status, 0) << r.out << r.err << cm.logText();
    EXPECT_EQ(r.out, sent());
    r = command("gnqres", {"-l", "-R", id()});
    EXPECT_TRUE(has(r.out, "         Duration: 60 minutes\n")) << r.out;
    EXPECT_TRUE(has(r.out, "           SHARED: no\n")) << r.out;

    r = command("gnchres", {"-q", "-R", id(), "-s", "yes"});
    EXPECT_EQ(r.status, 0) << r.out << r.err << cm.logText();
    EXPECT_EQ(r.out, "");
    r = command("gnqres", {"-l", "-R", id()});
    EXPECT_TRUE(has(r.out, "           SHARED: yes\n")) << r.out;
}

// A change the central manager refuses as not valid (-18): the usage, then 2512-867, status 1.
TEST_F(GnchresClusterTest, RefusedChange) {
    const CommandResult r = command("gnchres", {"-R", id(), "-d", "-", "60"});
    EXPECT_EQ(r.status, 1) << r.out << cm.logText();
    const std::string usage = "Usage: gnchres { -? | -H | -v |";
    const std::string refused = std::string("gnchres: 2512-867 Unable to complete the request. "
                                            "gn_change_reservation() returns ") +
                                reservation_rc(RESERVATION_REQUEST_DATA_NOT_VALID) + ".\n";
    ASSERT_TRUE(has(r.out, usage)) << r.out;
    ASSERT_TRUE(has(r.out, refused)) << r.out;
    EXPECT_LT(r.out.find(usage), r.out.find(refused)) << r.out;
    const CommandResult q = command("gnqres", {"-l", "-R", id()});
    EXPECT_TRUE(has(q.out, "         Duration: 30 minutes\n")) << q.out;
}
