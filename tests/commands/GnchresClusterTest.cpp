// gnchres runs as a program on the one-machine cluster under the backfill scheduler: changes to a
// reservation made with gnmkres, as the central manager carries them out or refuses them.

#include <gtest/gtest.h>

#include <algorithm>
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

namespace {

// The text after `key` on its line of the listing; empty when there is none.
std::string lineValue(const std::string& listing, const std::string& key) {
    const size_t at = listing.find(key);
    if (at == std::string::npos) return std::string();
    return listing.substr(at + key.size(), listing.find('\n', at) - at - key.size());
}

}  // namespace

// -t + 30 with -i yes moves the start by the 30 minutes of the reservation, so that it starts
// where it ended, and sets REMOVE_ON_IDLE: both entries of one request are carried out.
TEST_F(GnchresClusterTest, MovesStartAndSetsRemoveOnIdle) {
    CommandResult q = command("gnqres", {"-l", "-R", id(1)});
    const std::string end = lineValue(q.out, "Expected End Time: ");
    ASSERT_FALSE(end.empty()) << q.out;
    ASSERT_TRUE(has(q.out, "   REMOVE_ON_IDLE: no\n")) << q.out;

    const CommandResult r = command("gnchres", {"-R", id(1), "-t", "+", "30", "-i", "yes"});
    EXPECT_EQ(r.status, 0) << r.out << r.err << cm.logText();
    EXPECT_EQ(r.out, sent());
    q = command("gnqres", {"-l", "-R", id(1)});
    EXPECT_EQ(lineValue(q.out, "       Start Time: "), end) << q.out;
    EXPECT_TRUE(has(q.out, "         Duration: 30 minutes\n")) << q.out;
    EXPECT_TRUE(has(q.out, "   REMOVE_ON_IDLE: yes\n")) << q.out;
}

// -U gives the reservation a list of users, -U - takes one off it again. A new owner (-u) is the
// administrator's to give: the test's user is not one, and the central manager refuses it
// without the usage; the owner stays.
TEST_F(GnchresClusterTest, UsersAndOwner) {
    CommandResult r = command("gnchres", {"-R", id(1), "-U", "nobody", "daemon"});
    EXPECT_EQ(r.status, 0) << r.out << r.err << cm.logText();
    EXPECT_EQ(r.out, sent());
    CommandResult q = command("gnqres", {"-l", "-R", id(1)});
    EXPECT_TRUE(inOrder(q.out, {"            Users: 2\n", "                   nobody\n",
                                "                   daemon\n", "           Groups: "}))
        << q.out;

    r = command("gnchres", {"-q", "-R", id(1), "-U", "-", "daemon"});
    EXPECT_EQ(r.status, 0) << r.out << r.err << cm.logText();
    EXPECT_EQ(r.out, "");
    q = command("gnqres", {"-l", "-R", id(1)});
    EXPECT_TRUE(inOrder(q.out, {"            Users: 1\n", "                   nobody\n", "           Groups: "}))
        << q.out;
    EXPECT_FALSE(has(q.out, "daemon\n")) << q.out;

    r = command("gnchres", {"-R", id(1), "-u", "nobody"});
    EXPECT_EQ(r.status, 1) << r.out << cm.logText();
    // The library's message of the refusal, then 2512-867 as the last line.
    const std::string refused = std::string("gnchres: 2512-867 Unable to complete the request. "
                                            "gn_change_reservation() returns ") +
                                reservation_rc(RESERVATION_NO_PERMISSION) + ".\n";
    EXPECT_TRUE(inOrder(r.out, {"gnchres: Gantr_negotiator ", "refused the request", refused})) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), refused.size())), refused) << r.out;
    EXPECT_FALSE(has(r.out, "Usage:")) << r.out;
    q = command("gnqres", {"-l", "-R", id(1)});
    EXPECT_TRUE(has(q.out, "            Owner: " + me() + "\n")) << q.out;
}

namespace {

// Two execution machines, so that the node count of a step shows in the reservation changed for
// it; reservation 2 of one node in four hours besides reservation 1.
class GnchresTwoMachineTest : public GnchresClusterTest {
protected:
    GnchresTwoMachineTest() { nodes = {"gn-node-a", "gn-node-b"}; }
    void SetUp() override {
        GnchresClusterTest::SetUp();
        if (HasFatalFailure()) return;
        makeOne(4);
    }
    std::string sentFor(int number) const {
        return "gnchres: The request to change reservation " + id(number) + " has been sent to Gantrel.\n";
    }
};

}  // namespace

// gnchres -f submits the job command file and changes the reservation as -j of the job's first
// step changes another: the step needs both machines, and the reservation of one node holds two.
// The -f job's steps, submitted asking for the reservation, are all bound to it; the -j step
// alone is bound to its own.
TEST_F(GnchresTwoMachineTest, AJobCommandFileChangesTheReservationAsItsFirstStepWould) {
    const std::string lines = "#GN wall_clock_limit = 00:10:00\n#GN node_min = 2\n#GN node_max = 2\n";
    struct Case {
        const char* option;
        int reservation;
        int steps;  // of the job bound to the reservation
    };
    const Case cases[] = {{"-j", 1, 1}, {"-f", 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        CommandResult r;
        std::string job;
        if (std::string(c.option) == "-j") {
            job = gnsubmit(jobFile("byjob", lines + "#GN hold = user\n"));
            ASSERT_FALSE(job.empty());
            ASSERT_TRUE(cmLogs("@@@ JobNew jobid " + job + "\n")) << cm.logText();
            r = command("gnchres", {"-R", id(c.reservation), "-j", job + ".0"});
            EXPECT_EQ(r.out, sentFor(c.reservation));
        } else {
            const std::string file =
                jobFile("byfile", lines + "#GN end_step\n#GN step_name = second\n#GN wall_clock_limit = 00:05:00\n");
            r = command("gnchres", {"-R", id(c.reservation), "-f", file});
            job = ScheddChild::machineName() + ".2";
            EXPECT_EQ(r.out, "gnchres: The job \"" + job + "\" has been submitted.\n" + sentFor(c.reservation));
        }
        EXPECT_EQ(r.status, 0) << r.out << r.err << cm.logText();
        const CommandResult q = command("gnqres", {"-l", "-R", id(c.reservation)});
        EXPECT_TRUE(has(q.out, "            Nodes: 2\n")) << q.out;
        for (const std::string& node : nodes) EXPECT_TRUE(has(q.out, node)) << q.out;
        EXPECT_TRUE(has(q.out, "        Job Steps: " + std::to_string(c.steps) + "\n")) << q.out;
        for (int k = 0; k < c.steps; k++) {
            const std::string step = job + "." + std::to_string(k);
            EXPECT_TRUE(has(q.out, step)) << q.out;
            const CommandResult s = commandUntil("gnq", {"-l", step}, "     Reservation ID: " + id(c.reservation));
            EXPECT_TRUE(has(s.out, "     Reservation ID: " + id(c.reservation))) << s.out << cm.logText();
        }
    }
}

// A job command file that does not read is not submitted and the change is not sent; one whose
// first step no machine can take is submitted, and the central manager refuses the change, its
// steps left Not Queued. Either way the command reports the refusal and the reservation is as
// it was.
TEST_F(GnchresClusterTest, AJobCommandFileThatCannotBeHadLeavesTheReservation) {
    struct Case {
        const char* name;
        const char* lines;
        const char* message;  // of the library, before the refusal
        int code;
        bool submitted;
    };
    const Case cases[] = {
        {"bad", "#GN colour = red\n", "keyword \"colour\"", RESERVATION_JOBSTEP_NOT_EXIST, false},
        {"nomachine", "#GN requirements = (Memory > 99999999)\n", "has been submitted", RESERVATION_NO_RESOURCES,
         true},
    };
    const std::string before = command("gnqres", {"-l", "-R", id(1)}).out;
    ASSERT_TRUE(has(before, "        Job Steps: 0\n")) << before;
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = jobFile(c.name, std::string("#GN wall_clock_limit = 00:10:00\n") + c.lines);
        const CommandResult r = command("gnchres", {"-R", id(1), "-f", file});
        EXPECT_EQ(r.status, 1) << r.out << r.err << cm.logText();
        const std::string refused = std::string("gnchres: 2512-867 Unable to complete the request. "
                                                "gn_change_reservation() returns ") +
                                    reservation_rc(c.code) + ".\n";
        EXPECT_TRUE(inOrder(r.out, {c.message, refused})) << r.out << r.err;
        EXPECT_FALSE(has(r.out, "Usage:")) << r.out;
        const std::string job = ScheddChild::machineName() + "." + std::to_string(number + 1);
        EXPECT_EQ(has(r.out, "gnchres: The job \"" + job + "\" has been submitted.\n"), c.submitted) << r.out;
        if (c.submitted) {
            ++number;
            const CommandResult q = commandUntil("gnq", {"-l", job + ".0"}, "             Status: Not Queued\n");
            EXPECT_TRUE(has(q.out, "             Status: Not Queued\n")) << q.out << cm.logText();
            EXPECT_TRUE(has(q.out, "     Reservation ID:  \n")) << q.out;
        }
        EXPECT_EQ(command("gnqres", {"-l", "-R", id(1)}).out, before);
    }
}
