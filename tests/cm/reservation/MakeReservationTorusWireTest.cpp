// The make-reservation request on a torus cluster end to end: the real Gantr_negotiator with
// SCHEDULER_TYPE = BACKFILL, TORUS_SUPPORT and the built simulator as its control system's bridge
// (a 2x2x2 machine of 512 compute nodes a base partition), the reservation cluster's stand-in
// execution daemon and the job-queue daemon played by the test. A request for compute nodes gets
// a partition that the control system does not know, and the reservation's data sent to the
// job-queue daemon carries it; a change of the window or of the size gets a partition for the
// changed reservation.

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "job/Reservation.h"
#include "job/ReservationParms.h"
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
        startCluster("BACKFILL", "GANTR_ADMIN = root\nTORUS_SUPPORT = TRUE\nTORUS_BRIDGE_LIBRARY = " GANTREL_TORUS_SIM
                                 "\nTORUS_BRIDGE_CONFIG = " +
                                     desc + "\n");
    }
    // A change request (124) from this host; its answer.
    int change(const std::string& id, const std::function<void(GnChangeReservationParms*)>& edit) {
        auto* p = new GnChangeReservationParms;
        p->get_ref(nullptr);
        p->reservation_id = id.c_str();
        edit(p);
        std::vector<uint32_t> reply;
        std::string error;
        EXPECT_TRUE(cm.request(
            NegotiatorChild::STREAM, 124, [&](GnStream& s) { return p->route(s) != 0; }, &reply, nullptr, &error))
            << error;
        p->rel_ref(nullptr);
        return reply.empty() ? 1 : static_cast<int32_t>(reply[0]);
    }
    // The partition size of the last copy of the reservation the job-queue daemon got, once it
    // got `n` copies of it; -1 without a partition.
    int sentSize(const std::string& id, size_t n) {
        std::vector<Reservation*> all;
        for (int i = 0; i < 600; i++) {
            for (Reservation* r : all) r->rel_ref(nullptr);
            all.clear();
            sentReservations(&all);
            size_t copies = 0;
            for (Reservation* r : all) copies += r->id.str() == id;
            if (copies >= n) break;
            usleep(100 * 1000);
        }
        int size = -2;
        for (Reservation* r : all) {
            if (r->id.str() == id) {
                auto* part = dynamic_cast<MhPartition*>(r->mh_partition);
                size = part ? part->_size : -1;
            }
            r->rel_ref(nullptr);
        }
        return size;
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
    for (const Case& c :
         {Case{1, 512, 0, 512}, Case{2, 1024, 0, 1024}, Case{3, 8 * 512 + 1, RESERVATION_NO_RESOURCES}}) {
        GnMakeReservationParms* p = request(c.number);
        p->data_type = 21;
        p->number_of_mh_cnodes = c.cnodes;
        const std::string id = reservationIdOf(*p);
        EXPECT_EQ(make(*p), c.rc) << c.cnodes << cm.logText();
        p->rel_ref(nullptr);
        const std::string line =
            "RES: MakeReservationCmd: selectMesharaResources: return code = " + std::to_string(c.rc);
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

// A change of the duration alone asks for the present partition by 0 compute nodes and keeps its
// size; a change of the compute nodes gets a partition of the new size; a size the machine does
// not have is refused and the reservation keeps its partition.
TEST_F(MakeReservationTorusWireTest, AChangeGetsAPartitionForTheChangedReservation) {
    startTorus();
    if (HasFatalFailure()) return;
    GnMakeReservationParms* p = request(1);
    p->data_type = 21;
    p->number_of_mh_cnodes = 512;
    const std::string id = reservationIdOf(*p);
    ASSERT_EQ(make(*p), 0) << cm.logText();
    p->rel_ref(nullptr);
    ASSERT_EQ(sentSize(id, 1), 512);

    size_t mark = cm.logText().size();
    EXPECT_EQ(change(id,
                     [](GnChangeReservationParms* c) {
                         c->duration_change = 2;
                         c->duration = 900;
                     }),
              0)
        << cm.logText().substr(mark);
    std::string log = cm.logText().substr(mark);
    EXPECT_TRUE(has(log, "RES: selectMesharaResourcesForReservation: existing_res->reservation_id = " + id + "\n"))
        << log;
    EXPECT_FALSE(has(log, "Look to reserve at least")) << log;
    EXPECT_EQ(sentSize(id, 2), 512);

    mark = cm.logText().size();
    EXPECT_EQ(change(id,
                     [](GnChangeReservationParms* c) {
                         c->node_change = 21;
                         c->number_of_mh_cnodes = 1024;
                     }),
              0)
        << cm.logText().substr(mark);
    EXPECT_EQ(sentSize(id, 3), 1024);

    mark = cm.logText().size();
    EXPECT_EQ(change(id,
                     [](GnChangeReservationParms* c) {
                         c->node_change = 21;
                         c->number_of_mh_cnodes = 8 * 512 + 1;
                     }),
              RESERVATION_NO_RESOURCES)
        << cm.logText().substr(mark);
    // A no-op change sends the copy again: the partition is the one of 1024 compute nodes.
    EXPECT_EQ(change(id,
                     [](GnChangeReservationParms* c) {
                         c->owner_change = 1;
                         c->new_owner = "ann";
                     }),
              0);
    EXPECT_EQ(sentSize(id, 4), 1024);
}

}  // namespace
