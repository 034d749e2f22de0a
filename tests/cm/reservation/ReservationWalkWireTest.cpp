// Reservations that run out of work, end to end: the real Gantr_negotiator with SCHEDULER_TYPE =
// BACKFILL makes them on the job-queue daemon's request (played by the test over TCP), its
// timers make them active seconds later, and its next backfill pass ends them: the idle
// REMOVE_ON_IDLE one is removed (remove order 125 to the daemon), the idle SHARED one is shared
// (the whole reservation, 124, in state ACTIVE_SHARED).

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "job/Reservation.h"
#include "stream/GnStream.h"
#include "support/LogText.h"
#include "support/MakeReservation.h"
#include "support/ReservationCluster.h"
#include "support/Waiting.h"

namespace {

class ReservationWalkWireTest : public ReservationClusterTest {};

}  // namespace

TEST_F(ReservationWalkWireTest, IdleReservationsAreRemovedOrSharedByThePass) {
    // No setup lead: a reservation may start seconds from now (20, so that a loaded machine still
    // makes both before their start).
    startCluster("BACKFILL", "RESERVATION_SETUP_TIME = 0\n");
    const int start = static_cast<int>(time(nullptr)) + 20;
    GnMakeReservationParms* idle = request(1);
    idle->start_time = start;
    idle->mode = Reservation::RESERVATION_REMOVE_ON_IDLE;
    GnMakeReservationParms* shared = request(2);
    shared->start_time = start;
    shared->mode = Reservation::RESERVATION_SHARED;
    const std::string idleId = reservationIdOf(*idle);
    const std::string sharedId = reservationIdOf(*shared);
    ASSERT_EQ(make(*idle), 0) << cm.logText();
    ASSERT_EQ(make(*shared), 0) << cm.logText();

    ASSERT_TRUE(cm.waitForLog(
        "RES: Reservation " + idleId + " with REMOVE_ON_IDLE mode set is now idle and will be removed.\n", 0, kWaitMs))
        << cm.logText();
    ASSERT_TRUE(cm.waitForLog("RES: Reservation " + sharedId +
                                  " with SHARED mode set has no more schedulable steps and will be shared.\n",
                              0, kWaitMs))
        << cm.logText();
    ASSERT_TRUE(cm.waitForLog("RES: REMOVE_ON_IDLE: the state of Reservation " + idleId + " has been changed to CANCEL.\n",
                              0, kWaitMs))
        << cm.logText();

    // The remove order names the removed reservation.
    ASSERT_TRUE(schedd.waitFor(125, 1, kWaitMs)) << cm.logText();
    std::vector<std::string> removed;
    for (const ScriptedPeer::Request& q : schedd.received(125)) {
        string id;
        if (q.bodyStream()->route(id)) removed.push_back(id.c_str());
    }
    EXPECT_EQ(removed, std::vector<std::string>{idleId});

    // The shared reservation is sent whole in state ACTIVE_SHARED. An order encodes the
    // reservation as it is when it is sent, so the start's order may carry that state too.
    auto sharedSends = [&] {
        std::vector<Reservation*> got;
        const std::vector<std::string> ids = sentReservations(&got);
        int n = 0;
        for (size_t i = 0; i < ids.size(); i++)
            if (ids[i] == sharedId && got[i]->state == Reservation::ACTIVE_SHARED) n++;
        for (Reservation* r : got) r->rel_ref(nullptr);
        return n;
    };
    ASSERT_TRUE(waitUntil([&] { return sharedSends() > 0; }, kWaitMs)) << cm.logText();
    ASSERT_TRUE(cm.waitForLog("send reservation_id " + idleId + " to Schedd.\n", 0, kWaitMs)) << cm.logText();

    // Two later passes leave both alone and send nothing more.
    const size_t mark = cm.logText().size();
    ASSERT_TRUE(cm.waitForLog("do_dispatching: Exiting(1)\n", mark, kWaitMs)) << cm.logText().substr(mark);
    ASSERT_TRUE(cm.waitForLog("do_dispatching: Exiting(1)\n", cm.logText().size(), kWaitMs));
    const std::string later = cm.logText().substr(mark);
    EXPECT_FALSE(has(later, " with SHARED mode set ")) << later;
    EXPECT_FALSE(has(later, " with REMOVE_ON_IDLE mode set ")) << later;
    EXPECT_FALSE(has(later, "send the entire object of reservation " + sharedId)) << later;
    EXPECT_EQ(schedd.received(125).size(), 1u);
    idle->rel_ref(nullptr);
    shared->rel_ref(nullptr);
}
