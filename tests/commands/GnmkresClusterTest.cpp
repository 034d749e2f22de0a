// gnmkres and gnbind run as programs on the one-machine cluster under the backfill scheduler:
// the request made through this host's job-queue daemon, numbered by it across its restarts,
// listed by the central manager with its owner and modes; the refusals as the central manager
// answers them; the bindings of a queued step, and a bound step run inside its active reservation.

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "api/ApiConnection.h"
#include "api/ApiError.h"
#include "api/MakeReservation.h"
#include "job/Reservation.h"
#include "job/ReservationParms.h"
#include "stream/GnStream.h"
#include "support/ReservationCommandCluster.h"
#include "trans/PrivateCommands.h"

namespace {

class GnmkresClusterTest : public ReservationCommandClusterTest {
protected:
    GnmkresClusterTest() { max_reservations = 3; }
    // Whether a job's file of the job-queue daemon's spool ("job.<number>") holds the text.
    bool spoolHolds(const std::string& text) {
        std::error_code ec;
        for (const auto& f : std::filesystem::recursive_directory_iterator(schedd.dir().spool(), ec))
            if (f.is_regular_file() && f.path().filename().string().rfind("job.", 0) == 0 &&
                has(DaemonChild::slurp(f.path().string()), text)) return true;
        return false;
    }
    std::string made(int number) const {
        return "gnmkres: The reservation " + id(number) + " has been successfully made.\n";
    }
};

}  // namespace

// The first reservation is number 1 of this host's daemon, owned by the user; -q prints
// nothing; -s YES -i no without -m gives SHARED and firm binding; the numbers go on after a
// restart of the daemon; the fourth request passes MAX_RESERVATIONS and is refused.
TEST_F(GnmkresClusterTest, MakesNumbersAndRefuses) {
    CommandResult r = make({"-n", "1"});
    EXPECT_EQ(r.status, 0) << r.out << r.err << cm.logText();
    EXPECT_EQ(r.out, made(1));
    r = command("gnqres", {"-l", "-R", id(1)});
    EXPECT_TRUE(has(r.out, "            Owner: " + me() + "\n")) << r.out;
    EXPECT_TRUE(has(r.out, "           SHARED: no\n")) << r.out;
    EXPECT_TRUE(has(r.out, "   Binding Method: firm")) << r.out;

    r = make({"-q", "-h", "free", "-s", "YES", "-i", "no"}, 3);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    r = command("gnqres", {"-l", "-R", id(2)});
    EXPECT_TRUE(has(r.out, "           SHARED: yes\n")) << r.out;
    EXPECT_TRUE(has(r.out, "   REMOVE_ON_IDLE: no\n")) << r.out;
    EXPECT_TRUE(has(r.out, "   Binding Method: firm")) << r.out;

    const size_t mark = cm.logText().size();
    schedd.stop(SIGTERM);
    ASSERT_TRUE(schedd.start()) << schedd.error();
    ASSERT_TRUE(cmLogs("@@@ ScheddReset machine " + ScheddChild::machineName() + "\n", mark)) << cm.logText();
    r = make({"-n", "1", "-m", "soft"}, 4);
    EXPECT_EQ(r.status, 0) << r.out << r.err << cm.logText();
    EXPECT_EQ(r.out, made(3));

    r = make({"-n", "1"}, 5);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, std::string("gnmkres: 2512-876 The reservation has not been created. "
                                       "gn_make_reservation() returns ") +
                               reservation_rc(RESERVATION_LIMIT_EXCEEDED) + ".\n"))
        << r.out;
    // The refused request used its number all the same: none is given twice.
    r = command("gnqres", {"-R", id(4)});
    EXPECT_TRUE(has(r.out, "no reservation status")) << r.out;
}

// A recurring request is made with its schedule: the first occurrence given inside the word.
TEST_F(GnmkresClusterTest, RecurringWithExpiration) {
    const auto [date, clock] = dateTimeIn(2 * 86400);
    const auto [exp_date, exp_clock] = dateTimeIn(5 * 86400);
    const std::string daily = dailyCrontabAhead();
    const CommandResult r = command("gnmkres", {"-t", daily, "-d", "60", "-n", "1", "-e", exp_date, exp_clock});
    EXPECT_EQ(r.status, 0) << r.out << r.err << cm.logText();
    EXPECT_EQ(r.out, made(1));
    const CommandResult q = command("gnqres", {"-l", "-R", id(1)});
    // The listing spells the month field out: "0 H * 1,2,...,12 *".
    EXPECT_TRUE(has(q.out, "       Recurrence: " + daily.substr(0, daily.find(" *")) + " * ")) << q.out;
}

// The record a command writes names another owner: the daemon relays the connection's user.
TEST_F(GnmkresClusterTest, OwnerComesFromTheConnection) {
    auto* p = new GnMakeReservationParms;
    p->get_ref(nullptr);
    p->start_time = static_cast<int>(time(nullptr)) + 7200;
    p->duration = 1800;
    p->data_type = 4;
    p->number_of_nodes = 1;
    p->owner = "mallory";
    p->is_administrator = 1;
    p->schedd_host = "elsewhere";
    p->reservation_number = 77;
    ApiConnection conn;
    ASSERT_EQ(conn.open(1, nullptr, PRIVATE_MAKE_RESERVATION, nullptr), 0);
    ASSERT_EQ(conn.send(*p, nullptr), 0);
    ASSERT_EQ(conn.awaitReply(nullptr), 0);
    int code = 1;
    Vector<string> messages(0, 5);
    string made_id;
    ASSERT_TRUE(readMakeReservationReply(*conn.stream(), code, messages, made_id));
    p->rel_ref(nullptr);
    ApiError::clearPending();
    EXPECT_EQ(code, 0) << cm.logText();
    EXPECT_EQ(std::string(made_id.c_str()), id(1));
    const CommandResult q = command("gnqres", {"-l", "-R", id(1)});
    EXPECT_TRUE(has(q.out, "            Owner: " + me() + "\n")) << q.out;
    EXPECT_FALSE(has(q.out, "mallory")) << q.out;
}

// A central manager that does not answer: -5 and 2512-874 naming gnqres. A job-queue daemon
// that cannot be reached: the library's message and status 1.
TEST_F(GnmkresClusterTest, NoAnswer) {
    cm.stop();
    CommandResult r = make({"-n", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, std::string("gnmkres: 2512-874 gn_make_reservation() returns ") + reservation_rc(-5) +
                               ". Please use gnqres to check whether the request has been granted.\n"))
        << r.out;
    schedd.stop(SIGTERM);
    r = make({"-n", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "gnmkres: 2512-876 The reservation has not been created.")) << r.out;
    // The library's own message comes first and names the daemon it could not reach.
    EXPECT_EQ(r.out.rfind("gnmkres: ", 0), 0u) << r.out;
    EXPECT_TRUE(has(r.out.substr(0, r.out.find('\n')), "Gantr_schedd")) << r.out;
    ASSERT_TRUE(cm.start()) << cm.error();
    ASSERT_TRUE(schedd.start()) << schedd.error();
}

// gnbind binds a queued step to a reservation and -r unbinds it; a bind the central manager
// refuses (no such reservation) prints 2512-867 and 2512-882.
TEST_F(GnmkresClusterTest, BindAndUnbind) {
    ASSERT_EQ(make({"-n", "1"}).status, 0);
    const std::string job = submit("waits", "#GN wall_clock_limit = 00:10:00\n#GN requirements = (Memory > 99999999)\n");
    ASSERT_FALSE(job.empty());
    const std::string step = job + ".0";
    // -m FIRM asks for firm binding (4); -m without a value leaves the method to the reservation (0).
    size_t mark = cm.logText().size();
    CommandResult r = command("gnbind", {"-m", "FIRM", "-R", id(1), step});
    EXPECT_EQ(r.status, 0) << r.out << cm.logText();
    EXPECT_TRUE(cmLogs("RES: GnBindParms: BindBindingMethod = 4\n", mark)) << cm.logText();
    mark = cm.logText().size();
    r = command("gnbind", {"-m", "-R", id(1), step});
    EXPECT_EQ(r.status, 0) << r.out << cm.logText();
    EXPECT_TRUE(cmLogs("RES: GnBindParms: BindBindingMethod = 0\n", mark)) << cm.logText();
    EXPECT_EQ(r.out, "gnbind: Request to bind job steps to reservation " + id(1) + " has been sent to Gantrel.\n");
    r = commandUntil("gnq", {"-l", step}, "     Reservation ID: " + id(1));
    EXPECT_TRUE(has(r.out, "     Reservation ID: " + id(1))) << r.out << cm.logText();
    // The job-queue daemon keeps the binding in its spool.
    EXPECT_TRUE(waitUntil([&] { return spoolHolds(id(1)); }, kWaitMs));

    r = command("gnbind", {"-r", step});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "gnbind: Request to unbind job steps from their respective reservations has been sent to "
                     "Gantrel.\n");
    r = commandUntil("gnq", {"-l", step}, "     Reservation ID:  \n");
    EXPECT_TRUE(has(r.out, "     Reservation ID:  \n")) << r.out;

    r = command("gnbind", {"-R", id(9), step});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "gnbind: 2512-867 Unable to complete the request. gn_bind() returns ")) << r.out;
    EXPECT_TRUE(has(r.out, "gnbind: 2512-882 Bind request failed. The job steps are not bound to reservation " +
                               id(9) + ".\n"))
        << r.out;
}

// -f submits the job command file, makes the reservation by its first step and binds its
// steps; the submission's message follows the success message.
TEST_F(GnmkresClusterTest, JobCommandFile) {
    const std::string file = jobFile("byfile", "#GN wall_clock_limit = 00:10:00\n");
    const CommandResult r = make({"-f", file});
    EXPECT_EQ(r.status, 0) << r.out << r.err << cm.logText();
    const std::string job = ScheddChild::machineName() + ".1";
    EXPECT_EQ(r.out, made(1) + "gnmkres: The job \"" + job + "\" has been submitted.\n");
    const CommandResult q = commandUntil("gnq", {"-l", job + ".0"}, "     Reservation ID: " + id(1));
    EXPECT_TRUE(has(q.out, "     Reservation ID: " + id(1))) << q.out << cm.logText();
}

namespace {

// No setup lead: a reservation may start within the next minutes.
class GnmkresBackfillTest : public GnmkresClusterTest {
protected:
    GnmkresBackfillTest() { setup_time = "0"; }
    // Where the central manager's log says it sent the step's start order; npos when it did not.
    size_t startOrderAt(const std::string& step) {
        return cm.logText().find("Sent JobStart (3) to schedd on " + ScheddChild::machineName() + " for step " + step +
                                 ",");
    }
};

}  // namespace

// A reservation of the machine that starts within the next minutes and goes when idle: of two
// jobs submitted after it, the step bound with gnbind starts inside it once it is active, the
// unbound one does not start on the machine while the reservation holds it (the machine has room
// for both) and starts once the reservation has gone, after its bound step ended.
TEST_F(GnmkresBackfillTest, BoundStepRunsInsideTheActiveReservation) {
    // The start word names a minute: the one 90 s ahead, between 30 and 90 s from now.
    const time_t at = time(nullptr) + 90;
    const time_t start = at - at % 60;
    const auto [date, clock] = dateTimeAt(at);
    CommandResult r = command("gnmkres", {"-t", date, clock, "-d", "30", "-n", "1", "-i", "yes"});
    ASSERT_EQ(r.status, 0) << r.out << r.err << cm.logText();
    ASSERT_EQ(r.out, made(1));

    // Listed waiting until its start.
    r = command("gnqres", {"-u", me()});
    if (time(nullptr) < start) {
        EXPECT_EQ(listedReservations(r.out)[id(1)].second, "W") << r.out;
    }

    const std::string bound = submitWaiting("bound");
    const std::string unbound = submitWaiting("unbound");
    ASSERT_FALSE(bound.empty());
    ASSERT_FALSE(unbound.empty());
    r = command("gnbind", {"-R", id(1), bound + ".0"});
    ASSERT_EQ(r.status, 0) << r.out << cm.logText();
    ASSERT_TRUE(cmLogs("RES: JobBindCmd: step " + bound + ".0\n")) << cm.logText();
    // Neither starts before the reservation does: both would run past its start. The unbound
    // one never starts while the reservation holds the machine either.
    const bool before = time(nullptr) < start;
    if (before) {
        EXPECT_EQ(startOrderAt(bound + ".0"), std::string::npos) << cm.logText();
    }
    EXPECT_EQ(startOrderAt(unbound + ".0"), std::string::npos) << cm.logText();

    // Once active, the reservation walk starts the bound step.
    ASSERT_TRUE(cm.waitForLog("Sent JobStart (3) to schedd on " + ScheddChild::machineName() + " for step " + bound +
                                  ".0,",
                              0, 4 * kWaitMs))
        << cm.logText();
    ASSERT_TRUE(
        DaemonChild::waitForText(schedd.logFile(), "Step " + bound + ".0: Starting -> Running.", 0, kWaitMs))
        << schedd.logText();
    r = command("gnqres", {"-l", "-R", id(1)});
    EXPECT_TRUE(has(r.out, "           Status: ACTIVE\n")) << r.out;
    r = command("gnqres", {});
    EXPECT_EQ(listedReservations(r.out)[id(1)], std::make_pair(me(), std::string("A"))) << r.out;
    // Two further passes leave the unbound step waiting.
    size_t mark = cm.logText().size();
    ASSERT_TRUE(cmLogs("do_dispatching_reservation: Exiting", mark)) << cm.logText().substr(mark);
    mark = cm.logText().size();
    ASSERT_TRUE(cmLogs("do_dispatching_reservation: Exiting", mark)) << cm.logText().substr(mark);
    EXPECT_EQ(startOrderAt(unbound + ".0"), std::string::npos) << cm.logText();

    // The bound step ends: the reservation is idle and goes, and the unbound step starts after.
    mark = cm.logText().size();
    std::ofstream(files.file("bound.go")) << "go\n";
    ASSERT_TRUE(
        DaemonChild::waitForText(schedd.logFile(), "Step " + bound + ".0: Running -> Completed.", 0, kWaitMs))
        << schedd.logText();
    const std::string gone = "RES: REMOVE_ON_IDLE: the state of Reservation " + id(1) + " has been changed to CANCEL.\n";
    ASSERT_TRUE(cmLogs(gone, mark)) << cm.logText().substr(mark);
    ASSERT_TRUE(cm.waitForLog("Sent JobStart (3) to schedd on " + ScheddChild::machineName() + " for step " + unbound +
                                  ".0,",
                              mark, kWaitMs))
        << cm.logText().substr(mark);
    EXPECT_GT(startOrderAt(unbound + ".0"), cm.logText().find(gone, mark)) << cm.logText().substr(mark);
    std::ofstream(files.file("unbound.go")) << "go\n";
    r = command("gnqres", {"-l", "-R", id(1)});
    EXPECT_FALSE(has(r.out, "           Status: ACTIVE\n")) << r.out;
}

// A reservation of the machine two hours ahead, waiting: of two steps submitted after it, the
// one of ten minutes starts, the one of three hours would run across the reservation and is
// refused the machine pass after pass. Once the reservation is removed it starts.
TEST_F(GnmkresClusterTest, AStepThatWouldRunAcrossAWaitingReservationDoesNotStart) {
    makeOne(2);
    const std::string longer = submitWaiting("longer", "", "", "03:00:00");
    const std::string shorter = submitWaiting("shorter");
    ASSERT_FALSE(longer.empty());
    ASSERT_FALSE(shorter.empty());
    const std::string sent = "Sent JobStart (3) to schedd on " + ScheddChild::machineName() + " for step ";
    ASSERT_TRUE(cmLogs(sent + shorter + ".0,")) << cm.logText();
    const std::string overlap =
        "This step cannot run on machine " + nodes[0] + " because it would overlap with reservation " + id(1) + "\n";
    ASSERT_TRUE(cmLogs(overlap)) << cm.logText();
    // The refusal is the long step's.
    const std::string text = cm.logText();
    const size_t at = text.find(overlap);
    const size_t line = text.rfind('\n', at);
    EXPECT_TRUE(has(text.substr(line, at - line), "Step " + longer + ".0: ")) << text.substr(line, at - line + overlap.size());
    // Two further passes leave it waiting.
    for (int pass = 0; pass < 2; pass++) {
        const size_t mark = cm.logText().size();
        ASSERT_TRUE(cmLogs(overlap, mark)) << cm.logText().substr(mark);
    }
    EXPECT_FALSE(has(cm.logText(), sent + longer + ".0,")) << cm.logText();
    CommandResult q = command("gnq", {"-l", longer + ".0"});
    EXPECT_TRUE(has(q.out, "             Status: Idle\n")) << q.out;

    const size_t mark = cm.logText().size();
    const CommandResult r = command("gnrmres", {"-q", "-R", id(1)});
    EXPECT_EQ(r.status, 0) << r.out << r.err << cm.logText();
    ASSERT_TRUE(cmLogs("RES: RemoveReservationCmd: the state of Reservation " + id(1) + " has been changed to CANCEL.\n",
                       mark))
        << cm.logText().substr(mark);
    ASSERT_TRUE(cm.waitForLog(sent + longer + ".0,", mark, kWaitMs)) << cm.logText().substr(mark);
    for (const char* name : {"longer", "shorter"}) std::ofstream(files.file(std::string(name) + ".go")) << "go\n";
    ASSERT_TRUE(DaemonChild::waitForText(schedd.logFile(), "Step " + longer + ".0: Running -> Completed.", 0, kWaitMs))
        << schedd.logText();
}

// -f whose make the central manager refuses: the job stays submitted, and every step of it,
// asking for the reservation that was not made, is Not Queued; none of them is bound. Cases:
// a start already past (refused before the step is looked at), and a first step no machine
// can take (refused by the step's selection).
TEST_F(GnmkresClusterTest, JobCommandFileRefused) {
    struct Case {
        const char* name;
        int hours;
        const char* lines;
        int code;
    };
    const Case cases[] = {
        {"past", -1, "", RESERVATION_TOO_CLOSE},
        {"nomachine", 2, "#GN requirements = (Memory > 99999999)\n", RESERVATION_NO_RESOURCES},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = jobFile(c.name, std::string("#GN wall_clock_limit = 00:10:00\n") + c.lines +
                                                     "#GN end_step\n#GN step_name = second\n");
        const CommandResult r = make({"-f", file}, c.hours);
        EXPECT_EQ(r.status, 1) << r.out << r.err << cm.logText();
        const std::string job = ScheddChild::machineName() + "." + std::to_string(++number);
        EXPECT_TRUE(has(r.out, "gnmkres: The job \"" + job + "\" has been submitted.\n")) << r.out;
        EXPECT_TRUE(has(r.out, std::string("gnmkres: 2512-876 The reservation has not been created. "
                                           "gn_make_reservation() returns ") +
                                   reservation_rc(c.code) + ".\n"))
            << r.out;
        for (const std::string& step : {job + ".0", job + ".1"}) {
            const CommandResult q = commandUntil("gnq", {"-l", step}, "             Status: Not Queued\n");
            EXPECT_TRUE(has(q.out, "             Status: Not Queued\n")) << step << "\n" << q.out << cm.logText();
            EXPECT_TRUE(has(q.out, "     Reservation ID:  \n")) << q.out;
        }
    }
}

namespace {

// Two execution machines, so that the node count of a step shows in the reservation made for it.
class GnmkresTwoMachineTest : public GnmkresClusterTest {
protected:
    GnmkresTwoMachineTest() { nodes = {"gn-node-a", "gn-node-b"}; }
    // The machines the reservation's long listing names under "Nodes:".
    std::set<std::string> reservedNodes(const std::string& out) {
        std::set<std::string> names;
        for (const std::string& n : nodes)
            if (has(out, n)) names.insert(n);
        return names;
    }
};

}  // namespace

// gnmkres -j on a held step: the reservation holds the machines the backfill scheduler would give
// the step (one per node), and the step is bound to it. Cases: steps of one and of two nodes.
TEST_F(GnmkresTwoMachineTest, ByJobStep) {
    struct Case {
        const char* name;
        const char* lines;
        size_t nodes;
    };
    const Case cases[] = {
        {"one", "", 1},
        {"two", "#GN node_min = 2\n#GN node_max = 2\n", 2},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string job =
            gnsubmit(jobFile(c.name, std::string("#GN wall_clock_limit = 00:10:00\n#GN hold = user\n") + c.lines));
        ASSERT_FALSE(job.empty());
        ASSERT_TRUE(cmLogs("@@@ JobNew jobid " + job + "\n")) << cm.logText();
        const std::string step = job + ".0";
        // Each reservation in its own hours: the two would otherwise compete for the machines.
        CommandResult r = make({"-j", step}, 2 + 2 * number);
        ASSERT_EQ(r.status, 0) << r.out << r.err << cm.logText();
        EXPECT_EQ(r.out, made(++number));
        r = command("gnqres", {"-l", "-R", id(number)});
        EXPECT_TRUE(has(r.out, "            Nodes: " + std::to_string(c.nodes) + "\n")) << r.out;
        // The listing names the machines themselves, as many as the step has nodes.
        const size_t listed = r.out.find("            Nodes: ");
        ASSERT_NE(listed, std::string::npos) << r.out;
        EXPECT_EQ(reservedNodes(r.out.substr(listed)).size(), c.nodes) << r.out;
        EXPECT_TRUE(has(r.out, "        Job Steps: 1\n")) << r.out;
        EXPECT_TRUE(has(r.out, step)) << r.out;
        const CommandResult q = commandUntil("gnq", {"-l", step}, "     Reservation ID: " + id(number));
        EXPECT_TRUE(has(q.out, "     Reservation ID: " + id(number))) << q.out << cm.logText();
        EXPECT_TRUE(has(q.out, "             Status: User Hold\n")) << q.out;
    }
}

// gnmkres -f of a job of two steps: the reservation is made by the first step, and every step of
// the job, each submitted asking for the reservation to be made, is bound to it; none still asks
// for "MAKERES".
TEST_F(GnmkresClusterTest, JobCommandFileBindsEveryStep) {
    const std::string file = jobFile("both", "#GN wall_clock_limit = 00:10:00\n#GN end_step\n#GN step_name = second\n"
                                             "#GN wall_clock_limit = 00:05:00\n");
    const CommandResult r = make({"-f", file});
    ASSERT_EQ(r.status, 0) << r.out << r.err << cm.logText();
    const std::string job = ScheddChild::machineName() + ".1";
    EXPECT_EQ(r.out, made(1) + "gnmkres: The job \"" + job + "\" has been submitted.\n");
    for (const std::string& step : {job + ".0", job + ".1"}) {
        SCOPED_TRACE(step);
        const CommandResult q = commandUntil("gnq", {"-l", step}, "     Reservation ID: " + id(1));
        EXPECT_TRUE(has(q.out, "     Reservation ID: " + id(1))) << q.out << cm.logText();
        EXPECT_FALSE(has(q.out, "MAKERES")) << q.out;
    }
    const CommandResult q = command("gnqres", {"-l", "-R", id(1)});
    EXPECT_TRUE(has(q.out, "        Job Steps: 2\n")) << q.out;
    EXPECT_FALSE(has(cm.logText(), "RES: MakeReservationCmd: Not binding step")) << cm.logText();
}

// gnmkres -j on an idle step that waits because a running job uses every initiator of both
// machines: now no machine has a free initiator of the class, but the reservation's window lies
// after that job's end, so the step is placed there on both machines and bound.
TEST_F(GnmkresTwoMachineTest, ByIdleStepWhileTheMachinesAreBusy) {
    const std::string running =
        submitWaiting("busy", "", "#GN node_min = 2\n#GN node_max = 2\n#GN tasks_per_node = 2\n");
    ASSERT_FALSE(running.empty());
    ASSERT_TRUE(DaemonChild::waitForText(schedd.logFile(), "Step " + running + ".0: Starting -> Running.", 0, kWaitMs))
        << schedd.logText() << cm.logText();

    const std::string job =
        gnsubmit(jobFile("idle", "#GN wall_clock_limit = 00:10:00\n#GN node_min = 2\n#GN node_max = 2\n"));
    ASSERT_FALSE(job.empty());
    const std::string step = job + ".0";
    CommandResult r = commandUntil("gnq", {"-l", step}, "             Status: Idle\n");
    ASSERT_TRUE(has(r.out, "             Status: Idle\n")) << r.out << cm.logText();

    r = make({"-j", step});
    EXPECT_EQ(r.status, 0) << r.out << r.err << cm.logText();
    EXPECT_EQ(r.out, made(1));
    r = command("gnqres", {"-l", "-R", id(1)});
    EXPECT_TRUE(has(r.out, "            Nodes: 2\n")) << r.out;
    EXPECT_TRUE(has(r.out, step)) << r.out;
    const CommandResult q = commandUntil("gnq", {"-l", step}, "     Reservation ID: " + id(1));
    EXPECT_TRUE(has(q.out, "     Reservation ID: " + id(1))) << q.out << cm.logText();
    std::ofstream(files.file("busy.go")) << "go\n";
    EXPECT_TRUE(
        DaemonChild::waitForText(schedd.logFile(), "Step " + running + ".0: Running -> Completed.", 0, kWaitMs))
        << schedd.logText();
}
