// gnrmres runs as a program on the one-machine cluster under the backfill scheduler: the
// reservations made with gnmkres are cancelled by identifier, by owner and by occurrence, as the
// central manager carries the request out, and by the word "all", which for a plain user means
// his own reservations only; a central manager that does not answer gives -5.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "job/Reservation.h"
#include "support/JobControlCluster.h"
#include "support/ReservationCommandCluster.h"

namespace {

const char kSent[] = "gnrmres: The request to remove reservations has been sent to the central manager.\n";

// The line the central manager logs for a reservation that gnrmres cancels.
std::string cancelled(const std::string& rid) {
    return "RES: RemoveReservationCmd: the state of Reservation " + rid + " has been changed to CANCEL.\n";
}

class GnrmresClusterTest : public ReservationCommandClusterTest {};

// The same cluster with root its administrator and the plain users nobody and daemon, who run
// the commands as themselves (the tests run as root; elsewhere they skip).
class GnrmresUsersTest : public ReservationCommands<JobControlClusterTest> {
protected:
    std::string globals() override { return JobControlClusterTest::globals() + reservationKeywords(); }
    std::string stanzas() override {
        return JobControlClusterTest::stanzas() + reservationStanzas({"nobody", "daemon"});
    }
    // A reservation of one node in `hours` hours made by `user` with gnmkres -q; the test stops
    // when it is refused.
    void makeAs(const std::string& user, int hours) {
        const CommandResult r = as(user, "gnmkres", makeArgs({"-q", "-n", "1"}, hours));
        ASSERT_EQ(r.status, 0) << user << ": " << r.out << r.err << cm.logText();
    }
    std::string refused(const std::string& user, const std::string& rid) {
        return "RES: RemoveReservationCmd: " + user + " has no permission to remove reservation " + rid + ".\n";
    }
    std::string status(const std::string& rid) {
        const CommandResult q = command("gnqres", {"-l", "-R", rid});
        const std::string key = "           Status: ";
        const size_t at = q.out.find(key);
        return at == std::string::npos ? q.out : q.out.substr(at + key.size(), q.out.find('\n', at) - at - key.size());
    }
};

}  // namespace

// -R with one identifier cancels that one only; -u with the owner under -q, after a window
// given by its end alone, cancels the rest and prints nothing.
TEST_F(GnrmresClusterTest, RemovesByIdentifierAndOwner) {
    makeOne(2);
    makeOne(3);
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
    makeOne(2);
    makeOne(3);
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
    CommandResult r = command("gnmkres", {"-q", "-t", dailyCrontabAhead(), "-d", "60", "-n", "1", "-e", exp_date, exp_clock});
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

// -R all of a plain user cancels his own reservation only and says the request was sent; the
// others' stay, each refused in the central manager's log. The same word of the administrator
// then cancels the rest.
TEST_F(GnrmresUsersTest, AllOfAPlainUserIsHisOwn) {
    makeAs("nobody", 2);
    makeOne(3);
    makeAs("daemon", 4);
    CommandResult q = command("gnqres", {"-l", "-R", id(1)});
    ASSERT_TRUE(has(q.out, "            Owner: nobody\n")) << q.out;
    q = command("gnqres", {"-l", "-R", id(3)});
    ASSERT_TRUE(has(q.out, "            Owner: daemon\n")) << q.out;
    // The standard listing by owner holds that owner's reservations only, each waiting.
    using Listed = std::map<std::string, std::pair<std::string, std::string>>;
    q = command("gnqres", {"-u", "daemon"});
    EXPECT_EQ(q.status, 0) << q.out << q.err;
    EXPECT_EQ(listedReservations(q.out), (Listed{{id(3), {"daemon", "W"}}})) << q.out;
    q = command("gnqres", {"-u", "nobody", "root"});
    EXPECT_EQ(listedReservations(q.out), (Listed{{id(1), {"nobody", "W"}}, {id(2), {"root", "W"}}})) << q.out;

    size_t mark = cm.logText().size();
    CommandResult r = as("nobody", "gnrmres", {"-R", "all"});
    EXPECT_EQ(r.status, 0) << r.out << r.err << cm.logText();
    EXPECT_EQ(r.out, kSent);
    // The central manager walks its reservations in the order of their identifiers: once the
    // last one is refused, the request is done.
    ASSERT_TRUE(cmLogs(refused("nobody", id(3)), mark)) << cm.logText().substr(mark);
    const std::string log = cm.logText().substr(mark);
    EXPECT_TRUE(has(log, cancelled(id(1)))) << log;
    EXPECT_TRUE(has(log, refused("nobody", id(2)))) << log;
    EXPECT_FALSE(has(log, cancelled(id(2)))) << log;
    EXPECT_FALSE(has(log, cancelled(id(3)))) << log;
    EXPECT_EQ(status(id(2)), "WAITING");
    EXPECT_EQ(status(id(3)), "WAITING");

    mark = cm.logText().size();
    r = command("gnrmres", {"-R", "all"});
    EXPECT_EQ(r.status, 0) << r.out << r.err << cm.logText();
    EXPECT_EQ(r.out, kSent);
    EXPECT_TRUE(cmLogs(cancelled(id(2)), mark)) << cm.logText().substr(mark);
    EXPECT_TRUE(cmLogs(cancelled(id(3)), mark)) << cm.logText().substr(mark);
    EXPECT_FALSE(has(cm.logText().substr(mark), "has no permission")) << cm.logText().substr(mark);
}
