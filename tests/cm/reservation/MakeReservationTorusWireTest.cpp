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

#include "job/RecurringSchedule.h"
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
    // A change of the reservation's compute nodes to `cnodes` (change code 21), of its first
    // occurrence alone with `first_only`; its answer.
    int changeCnodes(const std::string& id, int cnodes, bool first_only = false) {
        return change(id, [cnodes, first_only](GnChangeReservationParms* c) {
            if (first_only) c->first_occurrence_only = 1;
            c->node_change = 21;
            c->number_of_mh_cnodes = cnodes;
        });
    }
    // The last copy of the reservation the job-queue daemon got, once it got `n` copies of it
    // (the caller's to release); null when it got none.
    Reservation* sentCopy(const std::string& id, size_t n) {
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
        Reservation* last = nullptr;
        for (Reservation* r : all) {
            if (r->id.str() == id) {
                if (last) last->rel_ref(nullptr);
                last = r;
            } else {
                r->rel_ref(nullptr);
            }
        }
        return last;
    }
    // The id of the reservation that request `number` makes.
    std::string idOf(int number) {
        GnMakeReservationParms* p = request(number);
        const std::string id = reservationIdOf(*p);
        p->rel_ref(nullptr);
        return id;
    }
    // The partition size of that copy; -1 without a partition, -2 without a copy.
    int sentSize(const std::string& id, size_t n) {
        Reservation* r = sentCopy(id, n);
        if (!r) return -2;
        auto* part = dynamic_cast<MhPartition*>(r->mh_partition);
        const int size = part ? part->_size : -1;
        r->rel_ref(nullptr);
        return size;
    }
    // A torus request for `cnodes` compute nodes from `start` for `seconds`, by `owner`; its
    // answer.
    int makeTorus(int number, int cnodes, time_t start, int seconds, const char* owner = "ann",
                  RecurringSchedule* schedule = nullptr, time_t expiration = 0) {
        GnMakeReservationParms* p = request(number);
        p->data_type = 21;
        p->number_of_mh_cnodes = cnodes;
        p->owner = owner;
        p->start_time = static_cast<int>(start);
        p->duration = seconds;
        if (schedule) {
            p->setSchedule(schedule);
            p->start_time = 0;
            p->expiration = static_cast<int>(expiration);
        }
        const int answer = make(*p);
        p->rel_ref(nullptr);
        return answer;
    }
    std::string desc;
};

struct Released {
    std::vector<Reservation*> list;
    ~Released() {
        for (Reservation* r : list) r->rel_ref(nullptr);
    }
};

std::vector<std::string> bpsOf(Context* c) {
    std::vector<std::string> out;
    if (auto* p = dynamic_cast<MhPartition*>(c))
        for (int i = 0; i < p->_bp_ids.size(); i++) out.push_back(p->_bp_ids[i].c_str());
    return out;
}

bool disjoint(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (const std::string& x : a)
        for (const std::string& y : b)
            if (x == y) return false;
    return true;
}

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
    EXPECT_EQ(changeCnodes(id, 1024), 0) << cm.logText().substr(mark);
    EXPECT_EQ(sentSize(id, 3), 1024);

    mark = cm.logText().size();
    EXPECT_EQ(changeCnodes(id, 8 * 512 + 1), RESERVATION_NO_RESOURCES) << cm.logText().substr(mark);
    // A no-op change sends the copy again: the partition is the one of 1024 compute nodes.
    EXPECT_EQ(change(id,
                     [](GnChangeReservationParms* c) {
                         c->owner_change = 1;
                         c->new_owner = "ann";
                     }),
              0);
    EXPECT_EQ(sentSize(id, 4), 1024);
}

// An hourly reservation of half the machine over three occurrences. The second occurrence's
// window is held by A on one half and the third's by B, whose window meets A's between the two
// occurrences, so that B holds the other half: no half is free for all three, but one is for
// each occurrence alone. The whole machine is not free for the second occurrence: that request
// is refused with the occurrence named. The half request gets a partition per later occurrence,
// each clear of the reservation holding its window, and these are held on the timeline: the
// second occurrence leaves nothing free. A change of that reservation to the whole machine is
// refused the same way and leaves it as it was; a change to a quarter gets new ones.
TEST_F(MakeReservationTorusWireTest, ARecurringRequestGetsAPartitionPerOccurrence) {
    startTorus();
    if (HasFatalFailure()) return;
    RecurringSchedule hourly("0 * * * *", time(nullptr) + 3600);
    const time_t first = hourly.timeAtIndex(hourly.firstIndex());
    const time_t second = hourly.nextOccurrence(first + 60), third = hourly.nextOccurrence(second + 60);
    const int secondIndex = hourly.indexAtTime(second);
    const int half = 4 * 512;
    ASSERT_EQ(makeTorus(1, half, second, 2400), 0) << cm.logText();
    ASSERT_EQ(makeTorus(2, half, second + 1800, static_cast<int>(third + 600 - second - 1800)), 0) << cm.logText();
    ASSERT_TRUE(schedd.waitFor(124, 2, kWaitMs)) << cm.logText();
    Released held;
    sentReservations(&held.list);
    ASSERT_EQ(held.list.size(), 2u);
    const std::vector<std::string> a = bpsOf(held.list[0]->mh_partition), b = bpsOf(held.list[1]->mh_partition);
    ASSERT_EQ(a.size(), 4u);
    ASSERT_TRUE(disjoint(a, b));

    const std::string prefix = "RES: MakeReservationCmd: selectAltResourceForRecurringReservation: ";
    size_t mark = cm.logText().size();
    EXPECT_EQ(makeTorus(3, 8 * 512, 0, 600, "bob", &hourly, third + 60), RESERVATION_NO_RESOURCES);
    std::string log = cm.logText().substr(mark);
    EXPECT_TRUE(has(log, prefix + "No enough resource for " + std::to_string(secondIndex) + " occurrence.\n")) << log;
    EXPECT_TRUE(has(log, "RES: MakeReservationCmd: selectMesharaResources: return code = -13")) << log;

    mark = cm.logText().size();
    GnMakeReservationParms* p = request(4);
    const std::string id = reservationIdOf(*p);
    p->rel_ref(nullptr);
    ASSERT_EQ(makeTorus(4, half, 0, 600, "bob", &hourly, third + 60), 0) << cm.logText().substr(mark);
    Reservation* r = sentCopy(id, 1);
    ASSERT_NE(r, nullptr);
    held.list.push_back(r);
    EXPECT_EQ(bpsOf(r->mh_partition).size(), 4u);
    ASSERT_EQ(r->alternate_times.size(), 2);
    ASSERT_EQ(r->alternate_partitions.size(), 2);
    EXPECT_EQ(r->alternate_times[0], second);
    EXPECT_EQ(r->alternate_times[1], third);
    const std::vector<std::string> atSecond = bpsOf(r->alternate_partitions[0]);
    const std::vector<std::string> atThird = bpsOf(r->alternate_partitions[1]);
    EXPECT_EQ(atSecond.size(), 4u);
    EXPECT_TRUE(disjoint(atSecond, a));
    EXPECT_EQ(atThird.size(), 4u);
    EXPECT_TRUE(disjoint(atThird, b));
    // A and the second occurrence's partition hold the whole machine.
    EXPECT_EQ(makeTorus(5, 512, second, 600), RESERVATION_NO_RESOURCES) << cm.logText();

    const std::string changePrefix =
        "RES: ChangeReservationInboundTransaction: selectAltResourceForRecurringReservation: ";
    mark = cm.logText().size();
    EXPECT_EQ(changeCnodes(id, 8 * 512), RESERVATION_NO_RESOURCES);
    log = cm.logText().substr(mark);
    EXPECT_TRUE(has(log, changePrefix + "No enough resource for " + std::to_string(secondIndex) + " occurrence.\n"))
        << log;
    EXPECT_TRUE(has(log, "RES: ChangeReservationCmd: selectMesharaResources: return code = -13")) << log;
    EXPECT_EQ(makeTorus(6, 512, second, 600), RESERVATION_NO_RESOURCES) << cm.logText();

    mark = cm.logText().size();
    EXPECT_EQ(changeCnodes(id, 2 * 512), 0) << cm.logText().substr(mark);
    Reservation* changed = sentCopy(id, 2);
    ASSERT_NE(changed, nullptr);
    held.list.push_back(changed);
    EXPECT_EQ(bpsOf(changed->mh_partition).size(), 2u);
    ASSERT_EQ(changed->alternate_times.size(), 2);
    ASSERT_EQ(changed->alternate_partitions.size(), 2);
    EXPECT_EQ(changed->alternate_times[0], second);
    EXPECT_EQ(changed->alternate_times[1], third);
    EXPECT_TRUE(disjoint(bpsOf(changed->alternate_partitions[0]), a));
    EXPECT_TRUE(disjoint(bpsOf(changed->alternate_partitions[1]), b));
    EXPECT_EQ(bpsOf(changed->alternate_partitions[1]).size(), 2u);
    // The quarter held at the second occurrence leaves one quarter free there.
    EXPECT_EQ(makeTorus(7, 4 * 512, second, 600), RESERVATION_NO_RESOURCES) << cm.logText();
    EXPECT_EQ(makeTorus(8, 2 * 512, second, 600), 0) << cm.logText();
}

// A change of the first occurrence alone holds that occurrence's new partition in its window in
// place of the reservation's half: grown to the whole machine it leaves nothing free there, while
// the second occurrence keeps the half; shrunk to a quarter it leaves a half and a quarter free.
TEST_F(MakeReservationTorusWireTest, AChangedFirstOccurrenceHoldsItsOwnPartition) {
    startTorus();
    if (HasFatalFailure()) return;
    RecurringSchedule hourly("0 * * * *", time(nullptr) + 3600);
    const time_t first = hourly.timeAtIndex(hourly.firstIndex());
    const time_t second = hourly.nextOccurrence(first + 60);
    const int half = 4 * 512, quarter = 2 * 512;
    GnMakeReservationParms* p = request(1);
    const std::string id = reservationIdOf(*p);
    p->rel_ref(nullptr);
    ASSERT_EQ(makeTorus(1, half, 0, 600, "bob", &hourly, second + 60), 0) << cm.logText();
    ASSERT_EQ(sentSize(id, 1), half);
    Released held;
    // The size of the first occurrence's partition in the `n`th copy sent.
    auto occurrenceSize = [&](size_t n) {
        Reservation* r = sentCopy(id, n);
        if (!r) return -2;
        held.list.push_back(r);
        auto* part = r->first_occurrence ? dynamic_cast<MhPartition*>(r->first_occurrence->mh_partition) : nullptr;
        return part ? part->_size : -1;
    };

    size_t mark = cm.logText().size();
    ASSERT_EQ(changeCnodes(id, 8 * 512, true), 0) << cm.logText().substr(mark);
    EXPECT_EQ(occurrenceSize(2), 8 * 512);
    EXPECT_EQ(makeTorus(2, 512, first, 600), RESERVATION_NO_RESOURCES) << cm.logText();
    EXPECT_EQ(makeTorus(3, half, second, 600), 0) << cm.logText();

    mark = cm.logText().size();
    ASSERT_EQ(changeCnodes(id, quarter, true), 0) << cm.logText().substr(mark);
    EXPECT_EQ(occurrenceSize(3), quarter);
    EXPECT_EQ(makeTorus(4, half, first, 600), 0) << cm.logText();
    EXPECT_EQ(makeTorus(5, quarter, first, 600), 0) << cm.logText();
    EXPECT_EQ(makeTorus(6, 512, first, 600), RESERVATION_NO_RESOURCES) << cm.logText();
}

// An hourly reservation of half the machine over four occurrences. M holds one half from the
// first occurrence to past its end, L the other half from the end of M (meeting it) to past the
// third occurrence, Z a half at the fourth: the first occurrence gets L's half, the second and
// the third M's, the fourth the half Z leaves. Nothing begins between the second occurrence and
// the third, whose spaces are the same, and the third is given the second's partition: held
// there, it leaves nothing free beside L.
TEST_F(MakeReservationTorusWireTest, AnOccurrenceLikeThePreviousOneGetsItsPartition) {
    startTorus();
    if (HasFatalFailure()) return;
    RecurringSchedule hourly("0 * * * *", time(nullptr) + 3600);
    const time_t first = hourly.timeAtIndex(hourly.firstIndex());
    const time_t second = hourly.nextOccurrence(first + 60), third = hourly.nextOccurrence(second + 60);
    const time_t fourth = hourly.nextOccurrence(third + 60);
    const int half = 4 * 512;
    ASSERT_EQ(makeTorus(1, half, first, 2400), 0) << cm.logText();
    ASSERT_EQ(makeTorus(2, half, first + 1800, static_cast<int>(third + 1800 - first - 1800)), 0) << cm.logText();
    ASSERT_EQ(makeTorus(3, half, fourth, 600), 0) << cm.logText();
    ASSERT_TRUE(schedd.waitFor(124, 3, kWaitMs)) << cm.logText();
    // Each by its id: the job-queue daemon may get the three in any order.
    Released held;
    for (int number = 1; number <= 3; number++) {
        Reservation* made = sentCopy(idOf(number), 1);
        ASSERT_NE(made, nullptr) << number;
        held.list.push_back(made);
    }
    const std::vector<std::string> m = bpsOf(held.list[0]->mh_partition), l = bpsOf(held.list[1]->mh_partition);
    const std::vector<std::string> z = bpsOf(held.list[2]->mh_partition);
    ASSERT_EQ(m.size(), 4u);
    ASSERT_TRUE(disjoint(m, l));

    const std::string id = idOf(4);
    ASSERT_EQ(makeTorus(4, half, 0, 600, "bob", &hourly, fourth + 60), 0) << cm.logText();
    Reservation* r = sentCopy(id, 1);
    ASSERT_NE(r, nullptr);
    held.list.push_back(r);
    EXPECT_TRUE(disjoint(bpsOf(r->mh_partition), m));
    EXPECT_EQ(makeTorus(5, half, third, 600), RESERVATION_NO_RESOURCES) << cm.logText();
    std::vector<time_t> times;
    for (int i = 0; i < r->alternate_times.size(); i++) times.push_back(r->alternate_times[i]);
    ASSERT_EQ(times, (std::vector<time_t>{second, third, fourth}));
    ASSERT_EQ(r->alternate_partitions.size(), 3);
    EXPECT_EQ(bpsOf(r->alternate_partitions[0]), m);
    EXPECT_EQ(bpsOf(r->alternate_partitions[1]), m);
    EXPECT_TRUE(disjoint(bpsOf(r->alternate_partitions[2]), z));
}

}  // namespace
