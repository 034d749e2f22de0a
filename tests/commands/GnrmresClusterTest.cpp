// gnrmres runs as a program on the one-machine cluster under the backfill scheduler: the
// reservations made with gnmkres are cancelled by identifier, by owner and by occurrence, as the
// central manager carries the request out; a central manager that does not answer gives -5.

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

const char kSent[] = "gnrmres: The request to remove reservations has been sent to the central manager.\n";

class GnrmresClusterTest : public OneMachineClusterTest {
protected:
    void SetUp() override {
        scheduler_type = "BACKFILL";
        cm_debug = "D_FULLDEBUG D_COMMAND D_RESERVATION";
        node_lines += "    reservation_permitted = TRUE\n";
        startCluster("MAX_RESERVATIONS = 5\nRESERVATION_MIN_ADVANCE_TIME = 0\nRESERVATION_SETUP_TIME = 60\n",
                     me() + ": type = user\n    max_reservations = 10\n" + myGroup() +
                         ": type = group\n    max_reservations = 10\n");
    }
    // A one-time reservation of one node in `hours` hours, for 30 minutes.
    void make(int hours) {
        const auto [date, clock] = dateTimeIn(hours * 3600);
        const CommandResult r = command("gnmkres", {"-q", "-t", date, clock, "-d", "30", "-n", "1"});
        ASSERT_EQ(r.status, 0) << r.out << r.err << cm.logText();
    }
    std::string id(int number) const { return ScheddChild::machineName() + "." + std::to_string(number) + ".r"; }
    std::string cancelled(const std::string& rid) const {
        return "RES: RemoveReservationCmd: the state of Reservation " + rid + " has been changed to CANCEL.\n";
    }
};

}  // namespace

// -R with one identifier cancels that one only; -u with the owner under -q, after a window
// given by its end alone, cancels the rest and prints nothing.
TEST_F(GnrmresClusterTest, RemovesByIdentifierAndOwner) {
    make(2);
    make(3);
    size_t mark = cm.logText().size();
    CommandResult r = command("gnrmres", {"-R", id(1)});
    EXPECT_EQ(r.status, 0) << r.out << r.err << cm.logText();
    EXPECT_EQ(r.out, kSent);
    EXPECT_TRUE(cmLogs(cancelled(id(1)), mark)) << cm.logText();
    EXPECT_FALSE(has(cm.logText().substr(mark), cancelled(id(2)))) << cm.logText();

    mark = cm.logText().size();
    const auto [date, clock] = dateTimeIn(10 * 3600);
    r = command("gnrmres", {"-q", "-e", date, clock, "-u", me()});
    EXPECT_EQ(r.status, 0) << r.out << r.err << cm.logText();
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(cmLogs(cancelled(id(2)), mark)) << cm.logText();
}

// -R all cancels every reservation of the user.
TEST_F(GnrmresClusterTest, RemovesAll) {
    make(2);
    make(3);
    const size_t mark = cm.logText().size();
    const CommandResult r = command("gnrmres", {"-R", "all"});
    EXPECT_EQ(r.status, 0) << r.out << r.err << cm.logText();
    EXPECT_EQ(r.out, kSent);
    EXPECT_TRUE(cmLogs(cancelled(id(1)), mark)) << cm.logText();
    EXPECT_TRUE(cmLogs(cancelled(id(2)), mark)) << cm.logText();
}

// One occurrence of a recurring reservation goes and the reservation runs on; an identifier with
// an occurrence before a window passes the command's checks and reaches the central manager.
TEST_F(GnrmresClusterTest, RemovesOneOccurrence) {
    const auto [exp_date, exp_clock] = dateTimeIn(5 * 86400);
    CommandResult r = command("gnmkres", {"-q", "-t", "0 9 * * *", "-d", "60", "-n", "1", "-e", exp_date, exp_clock});
    ASSERT_EQ(r.status, 0) << r.out << r.err << cm.logText();
    size_t mark = cm.logText().size();
    r = command("gnrmres", {"-R", id(1) + ".1"});
    EXPECT_EQ(r.status, 0) << r.out << r.err << cm.logText();
    EXPECT_EQ(r.out, kSent);
    EXPECT_TRUE(cmLogs(cancelled(id(1)), mark)) << cm.logText();
    const CommandResult q = command("gnqres", {"-l", "-R", id(1)});
    EXPECT_TRUE(has(q.out, "           Status: WAITING\n")) << q.out;
    EXPECT_TRUE(has(q.out, "    Canceled OIDs: 1 \n")) << q.out;

    const auto [b_date, b_clock] = dateTimeIn(60);
    const auto [e_date, e_clock] = dateTimeIn(10 * 86400);
    mark = cm.logText().size();
    r = command("gnrmres", {"-R", id(1) + ".2", "-b", b_date, b_clock, "-e", e_date, e_clock});
    EXPECT_EQ(r.status, 0) << r.out << r.err << cm.logText();
    EXPECT_EQ(r.out, kSent);
    EXPECT_TRUE(cmLogs("RES: Got RemoveReservationCmd from API\n", mark)) << cm.logText();
}

// A central manager that cannot be reached: the library's message naming it, then 2512-867, and
// status 1.
TEST_F(GnrmresClusterTest, NoCentralManager) {
    cm.stop();
    const CommandResult r = command("gnrmres", {"-R", id(1)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("gnrmres: ", 0), 0u) << r.out;
    EXPECT_TRUE(has(r.out.substr(0, r.out.find('\n')), "Gantr_negotiator")) << r.out;
    EXPECT_TRUE(has(r.out, "gnrmres: 2512-867 Unable to complete the request. gn_remove_reservation() returns "))
        << r.out;
    ASSERT_TRUE(cm.start()) << cm.error();
}
