// gnmkres and gnqres run as programs on the one-machine cluster under the backfill scheduler with
// torus support, the built simulator as the control system's bridge (2x2x2 base partitions of
// 512 compute nodes): a reservation of compute nodes holds a partition that the control system
// does not know.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/ReservationCommandCluster.h"
#include "support/TorusControl.h"
#include "support/Waiting.h"

namespace {

class GnmkresTorusClusterTest : public ReservationCommands<OneMachineClusterTest> {
protected:
    void SetUp() override {
        desc = cm.dir().file("machine.desc");
        std::ofstream(desc) << "SIZE = 2 x 2 x 2\nMACHINE_NAME = MH-mkres\n";
        startCluster(reservationKeywords() +
                         "TORUS_SUPPORT = TRUE\nTORUS_BRIDGE_LIBRARY = " GANTREL_TORUS_SIM "\nTORUS_BRIDGE_CONFIG = " +
                         desc + "\n",
                     reservationStanzas());
    }
    std::string desc;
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
