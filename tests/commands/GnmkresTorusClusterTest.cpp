// gnmkres and gnqres run as programs on the one-machine cluster under the backfill scheduler with
// torus support, the built simulator as the control system's bridge (2x2x2 base partitions of
// 512 compute nodes): a reservation of compute nodes holds a partition that the control system
// does not know; a torus step bound to it runs on its base partition once it is active; a base
// partition of it that is down at its setup is mailed to the owner and the administrators.

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "support/MailRecorder.h"
#include "support/ReservationCommandCluster.h"
#include "support/TorusControl.h"
#include "support/Waiting.h"

namespace {

class GnmkresTorusClusterTest : public ReservationCommands<OneMachineClusterTest> {
protected:
    void SetUp() override {
        desc = cm.dir().file("machine.desc");
        std::ofstream(desc) << "SIZE = 2 x 2 x 2\nMACHINE_NAME = MH-mkres\n";
        cm.extra_env.push_back("GANTREL_MAIL_PROGRAM=" + mail.program());
        startCluster(reservationKeywords() + "GANTR_ADMIN = " + kAdmin +
                         "\nTORUS_SUPPORT = TRUE\nTORUS_BRIDGE_LIBRARY = " GANTREL_TORUS_SIM "\nTORUS_BRIDGE_CONFIG = " +
                         desc + "\n",
                     reservationStanzas());
    }

    // The first minute (the start word's unit) that begins at least `lead` seconds from now.
    static time_t minuteAfter(int lead) {
        const time_t t = time(nullptr) + lead + 59;
        return t - t % 60;
    }
    // gnmkres -c 512 for a reservation of 30 minutes starting at `start` (a minute) and going
    // when idle: the base partition it holds, as gnqres -l lists it; empty when the request was
    // refused or the reservation holds other than one base partition.
    std::string reserveAt(time_t start) {
        const auto [date, clock] = dateTimeAt(start);
        const CommandResult r = command("gnmkres", {"-t", date, clock, "-d", "30", "-c", "512", "-i", "yes"});
        EXPECT_EQ(r.status, 0) << r.out << r.err << cm.logText();
        const CommandResult listed = command("gnqres", {"-l", "-R", id(1)});
        const std::string head = "MH BPs: 1\n";
        const size_t at = listed.out.find(head);
        EXPECT_NE(at, std::string::npos) << listed.out;
        if (r.status != 0 || at == std::string::npos) return "";
        const size_t name = listed.out.find_first_not_of(' ', at + head.size());
        return listed.out.substr(name, listed.out.find('\n', name) - name);
    }

    static constexpr const char* kAdmin = "gnresadmin";
    std::string desc;
    MailRecorder mail{cm.dir().file("")};
};

}  // namespace

TEST_F(GnmkresTorusClusterTest, ComputeNodesAreReservedOnAPartition) {
    CommandResult r = make({"-c", "512"});
    ASSERT_EQ(r.status, 0) << r.out << r.err << cm.logText();
    EXPECT_EQ(r.out, "gnmkres: The reservation " + id(1) + " has been successfully made.\n");
    EXPECT_FALSE(has(cm.logText(), "Meshara is absent")) << cm.logText();

    // The reservation's data, with its partition, reaches the job-queue daemon, which reads it.
    ASSERT_TRUE(cm.waitForLog("Transaction ChangeReservation (124) ended", 0, 60000)) << cm.logText();
    EXPECT_FALSE(has(cm.logText(), "failed to send the Reservation object to Schedd")) << cm.logText();
    EXPECT_FALSE(has(cm.logText(), "Error receiving ack from Schedd")) << cm.logText();
    EXPECT_TRUE(has(schedd.logText(), "Order ChangeReservation (124) from localhost: reservation " + id(1) +
                                          ", state WAITING.\n"))
        << schedd.logText();

    // gnqres decodes the reservation with its partition and lists the torus values.
    const CommandResult listed = command("gnqres", {"-l"});
    ASSERT_EQ(listed.status, 0) << listed.out << listed.err;
    EXPECT_TRUE(has(listed.out, "MH C-nodes: 512")) << listed.out;
    EXPECT_TRUE(has(listed.out, "MH BPs: 1\n                   R000\n")) << listed.out;
    EXPECT_TRUE(has(listed.out, "MH Shape: 1x1x1\n")) << listed.out;

    // More than the machine holds: refused.
    r = make({"-c", "8192"});
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "2512-876")) << r.out;

    std::string why, out;
    ASSERT_EQ(torusControl(desc, {"show"}, why, &out), 0) << why;
    EXPECT_FALSE(has(out, "Gantrel Partition")) << out;
}

// A reservation of every compute node of the machine sets its base partitions aside: a torus
// step whose run would reach into the reservation's window is refused each of them, and gnq -s
// says so; one that ends before the window begins runs.
TEST_F(GnmkresTorusClusterTest, AStepThatWouldRunIntoTheReservationIsRefusedItsBasePartitions) {
    const CommandResult made = make({"-c", "4096"});
    ASSERT_EQ(made.status, 0) << made.out << made.err << cm.logText();
    ASSERT_TRUE(cm.waitForLog("Transaction ChangeReservation (124) ended", 0, 60000)) << cm.logText();

    const std::string torus = "#GN job_type = meshara\n#GN mh_size = 512\n";
    const std::string longJob = submitWaiting("long", "", torus, "4:00:00");
    ASSERT_FALSE(longJob.empty());
    const std::string step = longJob + ".0";
    std::string why;
    EXPECT_TRUE(waitUntil(
        [&] {
            why = command("gnq", {"-s", step}).out;
            return has(why, "is set aside for advance reservation.");
        },
        60000))
        << why << cm.logText();
    for (const char* bp : {"R000", "R001", "R010", "R011", "R100", "R101", "R110", "R111"})
        EXPECT_TRUE(has(why, "BP \"" + std::string(bp) + "\" is set aside for advance reservation.")) << why;

    const std::string shortJob = submitWaiting("short", "", torus, "20:00");
    ASSERT_FALSE(shortJob.empty());
    EXPECT_TRUE(cm.waitForLog("GN: Step " + shortJob + ".0: Running from Schedd\n", 0, 60000)) << cm.logText();
    EXPECT_FALSE(has(cm.logText(), "GN: Step " + step + ": Running from Schedd\n")) << cm.logText();
    std::ofstream(files.file("short.go")) << "go\n";
    std::ofstream(files.file("long.go")) << "go\n";
}

namespace {

// No setup lead: a reservation may start at the next minute.
class GnmkresTorusActiveTest : public GnmkresTorusClusterTest {
protected:
    GnmkresTorusActiveTest() { setup_time = "0"; }
};

}  // namespace

// A torus step whose job command file names a reservation of 512 compute nodes that starts at
// the next minute waits for it, then runs while the reservation is active on the reservation's
// base partition, not on the one that a step left free meanwhile; the reservation goes once the
// step has ended.
TEST_F(GnmkresTorusActiveTest, ABoundStepRunsOnTheReservationsBasePartition) {
    const std::string torus = "#GN job_type = meshara\n#GN mh_size = 512\n";
    // A step runs on the first base partition while the reservation is made: the reservation
    // takes another.
    const std::string first = submitWaiting("first", "", torus);
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(cmLogs("GN: Step " + first + ".0: Running from Schedd\n")) << cm.logText();
    const time_t start = minuteAfter(5);
    const std::string bp = reserveAt(start);
    ASSERT_FALSE(bp.empty());
    // The line of the new partition the scheduler gave a step: what it uses follows "which uses ".
    const auto assigned = [&](const std::string& step) {
        const std::string log = cm.logText(), head = "GN: MH: Step " + step + ": assign new partition ";
        const size_t at = log.find(head);
        return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
    };
    const std::string firstLine = assigned(first + ".0");
    ASSERT_FALSE(firstLine.empty()) << cm.logText();
    EXPECT_FALSE(has(firstLine, " which uses " + bp + " ")) << firstLine;
    std::ofstream(files.file("first.go")) << "go\n";
    ASSERT_TRUE(cmLogs("Step " + first + ".0 enqueued COMPLETED")) << cm.logText();

    const std::string job = submitWaiting("bound", "", torus + "#GN reservation_id = " + id(1) + "\n");
    ASSERT_FALSE(job.empty());
    const std::string step = job + ".0";
    const std::string running = "GN: Step " + step + ": Running from Schedd\n";
    ASSERT_TRUE(cm.waitForLog(running, 0, 120000)) << cm.logText();
    // Bound steps start only inside the active reservation.
    EXPECT_GE(time(nullptr), start);
    CommandResult r = command("gnqres", {"-l", "-R", id(1)});
    EXPECT_TRUE(has(r.out, "           Status: ACTIVE\n")) << r.out;

    // Its partition is of the reservation's base partition.
    const std::string line = assigned(step);
    EXPECT_TRUE(has(line, " which uses " + bp + " ")) << line << "\n" << cm.logText();
    EXPECT_TRUE(has(cm.logText(), "RES: scheduling inside reservation " + id(1) + "\n")) << cm.logText();
    r = command("gnq", {"-l", step});
    EXPECT_TRUE(has(r.out, "     Reservation ID: " + id(1))) << r.out;
    EXPECT_TRUE(has(r.out, "Base Partition List: " + bp + "\n")) << r.out;

    const size_t mark = cm.logText().size();
    std::ofstream(files.file("bound.go")) << "go\n";
    EXPECT_TRUE(cmLogs("RES: REMOVE_ON_IDLE: the state of Reservation " + id(1) + " has been changed to CANCEL.\n",
                       mark))
        << cm.logText().substr(mark);
}

namespace {

// A setup lead that puts the setup of a reservation starting at the first minute at least
// kLead + 60 s after the fixture is made kLead seconds after that: the setup comes soon whatever
// the clock.
class GnmkresTorusSetupTest : public GnmkresTorusClusterTest {
protected:
    static constexpr int kLead = 20;
    GnmkresTorusSetupTest() : made(time(nullptr)), start(minuteAfter(kLead + 60)) {
        setup_time = std::to_string(start - made - kLead);
    }
    const time_t made;
    const time_t start;
};

}  // namespace

// The reservation's base partition goes down after the reservation is made: at its setup the
// owner and the administrators are mailed that it is not up.
TEST_F(GnmkresTorusSetupTest, ADownBasePartitionIsMailedAtTheSetup) {
    const std::string bp = reserveAt(start);
    ASSERT_FALSE(bp.empty());
    // The central manager reads the torus machine again at every pass (each two seconds).
    ASSERT_LT(time(nullptr), made + kLead - 5) << "too late to take the base partition down before the setup";
    std::string why;
    ASSERT_EQ(torusControl(desc, {"set", "bp", bp, "1" /* down */}, why), 0) << why;

    ASSERT_TRUE(cmLogs("RES: void cmReservation::setupReservation(): One or more machines are not available for "
                       "reservation " + id(1) + ".\n"))
        << cm.logText();
    ASSERT_TRUE(mail.waitMails(1)) << cm.logText();
    const MailRecorder::Mail m = mail.mails()[0];
    ASSERT_GE(m.args.size(), 2u);
    EXPECT_EQ(m.args[0], "-s");
    EXPECT_TRUE(has(m.args[1], ": 2544-800 Action Required for Reservation " + id(1))) << m.args[1];
    EXPECT_EQ(std::vector<std::string>(m.args.begin() + 2, m.args.end()),
              (std::vector<std::string>{kAdmin, me()}));
    EXPECT_TRUE(has(m.body, ": 2544-801\nReservation \"" + id(1) + "\" (owner=" + me() + ")\n")) << m.body;
    // No machine is reserved, so no machine line; the switches are up: the base partition alone.
    const std::string tail = "The following machines are not available:\n\n"
                             "2544-812 The following Meshara components are not in the UP state:\n\nBP       : " +
                             bp + " \n";
    EXPECT_TRUE(m.body.size() >= tail.size() && m.body.compare(m.body.size() - tail.size(), tail.size(), tail) == 0)
        << m.body;
    EXPECT_EQ(mail.mails().size(), 1u);
}
