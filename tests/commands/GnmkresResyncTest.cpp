// Reservations made with gnmkres on the one-machine cluster outlive a restart of either side:
// the job-queue daemon keeps a copy of each in its spool and sends them all at its reset; a
// central manager that still holds them keeps its own, one that was restarted takes them back
// from those copies. gnqres lists the same reservations, in the same words, throughout.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "job/Reservation.h"
#include "support/LogText.h"
#include "support/ReservationCommandCluster.h"

namespace {

class GnmkresResyncTest : public ReservationCommandClusterTest {
protected:
    // The daemons report every second: a restarted central manager hears from both soon.
    void SetUp() override {
        startCluster(reservationKeywords() + "MACHINE_UPDATE_INTERVAL = 1\n", reservationStanzas());
    }

    // The job-queue daemon's log holds `text` at or after byte `from`.
    bool scheddLogs(const std::string& text, size_t from = 0) {
        return DaemonChild::waitForText(schedd.logFile(), text, from, kWaitMs);
    }
    // The central manager's line that ends a merge of `received` reservations, from `from` on.
    bool merged(int received, size_t from) {
        return cmLogs("RES_SYNC: Received " + std::to_string(received) + " reservations from schedd on " +
                          ScheddChild::machineName() + ", sent 0.\n",
                      from);
    }
    // What gnqres says of the reservations: the standard listing (owner and state by
    // identifier) and each one's long listing.
    struct Listing {
        std::map<std::string, std::pair<std::string, std::string>> listed;
        std::vector<std::string> details;
    };
    Listing listing(const std::vector<std::string>& ids) {
        Listing l;
        const CommandResult all = command("gnqres", {});
        EXPECT_EQ(all.status, 0) << all.out << all.err;
        l.listed = listedReservations(all.out);
        for (const std::string& rid : ids) {
            const CommandResult r = command("gnqres", {"-l", "-R", rid});
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            l.details.push_back(r.out);
        }
        return l;
    }
    // The time of the long listing's line `label` (": " and a local time as gnqres prints it);
    // -1 when it has none.
    static time_t listedTime(const std::string& details, const std::string& label) {
        const std::string head = label + ": ";
        const size_t at = details.find(head);
        if (at == std::string::npos) return -1;
        tm t{};
        if (!strptime(details.c_str() + at + head.size(), "%a %b %d %H:%M:%S %Y", &t)) return -1;
        t.tm_isdst = -1;
        return mktime(&t);
    }
    // gnqres lists the reservations as `made`.
    void expectListedAsMade(const Listing& made, const std::vector<std::string>& ids) {
        const Listing now = listing(ids);
        EXPECT_EQ(now.listed, made.listed);
        ASSERT_EQ(now.details.size(), made.details.size());
        for (size_t i = 0; i < made.details.size(); i++) EXPECT_EQ(now.details[i], made.details[i]);
    }
    // So, and the first one still holds the machine: a request for its hour is refused.
    void expectHeldAsMade(const Listing& made, const std::vector<std::string>& ids) {
        expectListedAsMade(made, ids);
        const CommandResult r = make({"-n", "1"}, 2);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(has(r.out, std::string("gnmkres: 2512-876 The reservation has not been created. "
                                           "gn_make_reservation() returns ") +
                                   reservation_rc(RESERVATION_NO_RESOURCES) + ".\n"))
            << r.out;
    }
};

// The same cluster with the reservations' setup ten seconds before their start, and the
// backfill scheduler, so that a reservation made now is active within the next minute or so.
class GnmkresActiveResyncTest : public GnmkresResyncTest {
protected:
    GnmkresActiveResyncTest() {
        setup_time = "10";
        scheduler_type = "BACKFILL";
    }
    // Whether the central manager has sent the job-queue daemon a start order for the step.
    bool startOrdered(const std::string& step, size_t from) {
        return cm.logText().find("Sent JobStart (3) to schedd on " + ScheddChild::machineName() + " for step " + step +
                                     ",",
                                 from) != std::string::npos;
    }
};

}  // namespace

// An active reservation of the machine, made with gnmkres, and the central manager restarted
// while the machine's execution daemon is stopped: the reservation comes back from the
// job-queue daemon's copy naming a machine the new central manager does not know yet. The
// machine's first report makes it the reservation's again before it is scheduled: a step bound
// to nothing, submitted meanwhile, does not start there pass after pass; once the reservation is
// removed it starts.
TEST_F(GnmkresActiveResyncTest, AnActiveReservationHoldsItsMachineAgainFromItsFirstReport) {
    // The start word names a minute: the one 72 s ahead, between 12 and 72 s from now.
    const time_t at = time(nullptr) + 72;
    const auto [date, clock] = dateTimeAt(at);
    CommandResult r = command("gnmkres", {"-t", date, clock, "-d", "30", "-n", "1"});
    ASSERT_EQ(r.status, 0) << r.out << r.err << cm.logText();
    ASSERT_TRUE(DaemonChild::waitForText(schedd.logFile(), "Reservation " + id(1) + " is kept: state ACTIVE.\n", 0,
                                         2 * kWaitMs))
        << schedd.logText();

    ASSERT_EQ(startd.stop(SIGTERM, nodes[0]), 0);
    const int status = cm.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << cm.output();
    const size_t mark = cm.logText().size();
    ASSERT_TRUE(cm.start()) << cm.error();
    ASSERT_TRUE(merged(1, mark)) << cm.logText().substr(mark);
    EXPECT_EQ(listedReservations(command("gnqres", {}).out)[id(1)].second, "A");

    const std::string waiting = submitWaiting("unbound");
    ASSERT_FALSE(waiting.empty());
    ASSERT_TRUE(startd.start({}, nodes[0])) << startd.error();
    ASSERT_TRUE(cmLogs("set machine rescan in machine " + nodes[0] + " \n", mark)) << cm.logText().substr(mark);
    EXPECT_TRUE(cmLogs("RES: Machine " + nodes[0] + " is reserved again for reservation " + id(1) +
                           " in ACTIVE state.\n",
                       mark))
        << cm.logText().substr(mark);
    // Three passes with the machine up leave the step waiting.
    for (int pass = 0; pass < 3; ++pass) {
        const size_t before = cm.logText().size();
        ASSERT_TRUE(cmLogs("do_dispatching_reservation: Exiting", before)) << cm.logText().substr(before);
    }
    EXPECT_FALSE(startOrdered(waiting + ".0", mark)) << cm.logText().substr(mark);

    r = command("gnrmres", {"-R", id(1)});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(cm.waitForLog("Sent JobStart (3) to schedd on " + ScheddChild::machineName() + " for step " + waiting +
                                  ".0,",
                              mark, kWaitMs))
        << cm.logText().substr(mark);
    std::ofstream(files.file("unbound.go")) << "go\n";
}

// Two reservations of the machine in different hours, one shared: the job-queue daemon keeps
// both. Restarted, it sends both at its reset and the central manager, holding the same, keeps
// them as they were. The central manager restarted takes both back from the daemon's copies,
// before their machine has reported to it.
// No reset leaves the daemon unable to read the central manager's answer.
TEST_F(GnmkresResyncTest, ReservationsOutliveARestartOfEitherDaemon) {
    const time_t before = time(nullptr);
    ASSERT_EQ(make({"-n", "1"}, 2).status, 0) << cm.logText();
    ASSERT_EQ(make({"-n", "1", "-s", "YES"}, 4).status, 0) << cm.logText();
    const time_t after = time(nullptr);
    const std::vector<std::string> ids = {id(1), id(2)};
    for (const std::string& rid : ids)
        ASSERT_TRUE(scheddLogs("Reservation " + rid + " is kept: state WAITING.\n")) << schedd.logText();
    const Listing made = listing(ids);
    const std::pair<std::string, std::string> waiting = {me(), "W"};
    EXPECT_EQ(made.listed, (std::map<std::string, std::pair<std::string, std::string>>{{id(1), waiting},
                                                                                        {id(2), waiting}}));
    // Each is as old as its make request: the age that decides when two reservations meet.
    for (const std::string& d : made.details) {
        const time_t created = listedTime(d, "    Creation Time");
        EXPECT_GE(created, before) << d;
        EXPECT_LE(created, after) << d;
    }
    expectHeldAsMade(made, ids);

    // The job-queue daemon restarted.
    size_t mark = cm.logText().size();
    size_t schedd_mark = schedd.logText().size();
    ASSERT_EQ(schedd.stop(SIGTERM), 0);
    ASSERT_TRUE(schedd.start()) << schedd.error();
    ASSERT_TRUE(merged(2, mark)) << cm.logText().substr(mark);
    ASSERT_TRUE(scheddLogs("SendAllReservations: 0 reservations from the central manager are kept.\n", schedd_mark))
        << schedd.logText().substr(schedd_mark);
    std::string pass = cm.logText().substr(mark);
    for (const char* change : {"has been added to global_reservation_path", "Removing existing reservation",
                               "which was not received from schedd", "discarding newly received"})
        EXPECT_FALSE(has(pass, change)) << change << "\n" << pass;
    expectHeldAsMade(made, ids);

    // The central manager restarted: it holds nothing until the daemon's reset. The execution
    // daemon is stopped meanwhile, so that the reservations come back naming a machine the new
    // central manager does not know yet.
    ASSERT_EQ(startd.stop(SIGTERM, nodes[0]), 0);
    const int port = cm.streamPort();
    const int status = cm.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << cm.output();
    mark = cm.logText().size();
    schedd_mark = schedd.logText().size();
    ASSERT_TRUE(cm.start()) << cm.error();
    ASSERT_EQ(cm.streamPort(), port) << "the central manager came back on another port";
    ASSERT_TRUE(merged(2, mark)) << cm.logText().substr(mark);
    ASSERT_TRUE(scheddLogs("SendAllReservations: 0 reservations from the central manager are kept.\n", schedd_mark))
        << schedd.logText().substr(schedd_mark);
    pass = cm.logText().substr(mark);
    for (const std::string& rid : ids)
        EXPECT_EQ(count(pass, "Reservation " + rid + " has been added to global_reservation_path.\n"), 1)
            << rid << "\n" << pass;
    expectListedAsMade(made, ids);
    // The machine reports: the first one holds it again.
    ASSERT_TRUE(startd.start({}, nodes[0])) << startd.error();
    ASSERT_TRUE(cmLogs("set machine rescan in machine " + nodes[0] + " \n", mark)) << cm.logText().substr(mark);
    expectHeldAsMade(made, ids);

    EXPECT_FALSE(has(schedd.logText(), "cannot be read after")) << schedd.logText();
}
