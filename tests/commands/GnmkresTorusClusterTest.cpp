// gnmkres and gnqres run as programs on the one-machine cluster under the backfill scheduler with
// torus support, the built simulator as the control system's bridge (2x2x2 base partitions of
// 512 compute nodes): a reservation of compute nodes holds a partition that the control system
// does not know.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/ReservationCommandCluster.h"
#include "support/TorusControl.h"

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

    // The reservation's data, with its partition, reaches the job-queue daemon.
    ASSERT_TRUE(cm.waitForLog("Transaction ChangeReservation (124) ended", 0, 60000)) << cm.logText();
    EXPECT_FALSE(has(cm.logText(), "failed to send the Reservation object to Schedd")) << cm.logText();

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
