// The make-reservation request on a torus cluster end to end: the real Gantr_negotiator with
// SCHEDULER_TYPE = BACKFILL, TORUS_SUPPORT and the built simulator as its control system's bridge
// (a 2x2x2 machine of 512 compute nodes a base partition), the reservation cluster's stand-in
// execution daemon and the job-queue daemon played by the test. A request for compute nodes gets
// a partition that the control system does not know, and the reservation's data sent to the
// job-queue daemon carries it.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "job/Reservation.h"
#include "support/LogText.h"
#include "support/MakeReservation.h"
#include "support/ReservationCluster.h"
#include "support/TorusControl.h"
#include "torus/MhPartition.h"

namespace {

class MakeReservationTorusWireTest : public ReservationClusterTest {
protected:
    void startTorus() {
        desc = cm.dir().file("machine.desc");
        std::ofstream(desc) << "SIZE = 2 x 2 x 2\nMACHINE_NAME = MH-res\n";
        startCluster("BACKFILL", "TORUS_SUPPORT = TRUE\nTORUS_BRIDGE_LIBRARY = " GANTREL_TORUS_SIM
                                 "\nTORUS_BRIDGE_CONFIG = " +
                                     desc + "\n");
    }
    std::string desc;
};

struct Released {
    std::vector<Reservation*> list;
    ~Released() {
        for (Reservation* r : list) r->rel_ref(nullptr);
    }
};

TEST_F(MakeReservationTorusWireTest, ComputeNodesGetAPartitionNotInTheControlSystem) {
    startTorus();
    if (HasFatalFailure()) return;
    struct Case {
        int number, cnodes, rc;
        int size = 0;  // of the partition sent
    };
    for (const Case& c : {Case{1, 512, 0, 512}, Case{2, 1024, 0, 1024}, Case{3, 8 * 512 + 1, RESERVATION_NO_RESOURCES}}) {
        GnMakeReservationParms* p = request(c.number);
        p->data_type = 21;
        p->number_of_mh_cnodes = c.cnodes;
        const std::string id = reservationIdOf(*p);
        EXPECT_EQ(make(*p), c.rc) << c.cnodes << cm.logText();
        p->rel_ref(nullptr);
        const std::string line = "RES: MakeReservationCmd: selectMesharaResources: return code = " +
                                 std::to_string(c.rc);
        EXPECT_TRUE(cm.waitForLog(line, 0, kWaitMs)) << cm.logText();
    }
    const std::string log = cm.logText();
    EXPECT_FALSE(has(log, "Meshara is absent")) << log;
    EXPECT_TRUE(has(log, "RES: selectMesharaResourcesForReservation: 512 MH c-nodes have been selected")) << log;
    ASSERT_TRUE(schedd.waitFor(124, 2, kWaitMs)) << cm.logText();
    Released got;
    ASSERT_EQ(sentReservations(&got.list).size(), 2u);
    for (int i = 0; i < 2; i++) {
        auto* part = dynamic_cast<MhPartition*>(got.list[i]->mh_partition);
        ASSERT_NE(part, nullptr) << i;
        EXPECT_EQ(part->_size, 512 * (i + 1));
        EXPECT_EQ(part->_bp_ids.size(), i + 1);
    }
    // The control system defines no partition for a reservation.
    std::string why, out;
    ASSERT_EQ(torusControl(desc, {"show"}, why, &out), 0) << why;
    EXPECT_FALSE(has(out, "Gantrel Partition")) << out;
}

}  // namespace
