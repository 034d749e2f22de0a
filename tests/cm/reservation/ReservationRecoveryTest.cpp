// The conflict rules of the resynchronisation on hand-made pairs: a reservation received from a
// job-queue daemon against one the central manager holds.

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "cm/model/cmReservation.h"
#include "torus/MhPartition.h"

namespace {

// Seconds between setup and start: a reservation built here for 08:00 gets its setup time at
// 07:59.
constexpr int kLead = 60;
constexpr int kHour = 3600;
constexpr int kDay = 86400;

// Midnight, local time, of a calendar day.
time_t day(int year, int month, int mday) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = mday;
    // With -1, mktime itself works out whether daylight saving time applies on that date. A fixed
    // 0 or 1 could shift the result by an hour away from local midnight.
    t.tm_isdst = -1;
    return mktime(&t);
}

const time_t kMonday = day(2027, 1, 4);

// Builds reservations by hand, without queues or daemons. The members are public because the
// lambdas of the conflict table reach them through a plain reference to this class, which
// protected access would not allow from a TEST_F body.
class ReservationRecoveryTest : public ::testing::Test {
public:
    void TearDown() override {
        // Drops one reference per entry in candidates, on top of the one held through made. The
        // tests therefore count on recover_reservation taking a reference for an entry it adds; a
        // change there has to be matched here.
        for (cmReservation* c : candidates) c->rel_ref(nullptr);
        for (cmReservation* r : made) r->rel_ref(nullptr);
    }

    // `created` serves as the age in the conflict rules: the smaller number is the older
    // reservation, so 10 beats 20 when neither state decides.
    cmReservation* oneTime(const char* id, time_t start, int duration, int created, int state = Reservation::WAITING,
                           const char* host = "node1") {
        auto* r = new cmReservation;
        // The reference that made holds until TearDown.
        r->get_ref(nullptr);
        made.push_back(r);
        r->id = id;
        r->start_time = static_cast<int32_t>(start);
        r->duration = duration;
        r->lead_time = kLead;
        r->setup_time = static_cast<int32_t>(start - kLead);
        r->creation_time = created;
        r->state = state;
        r->reserved_nodes.insert(string(host));
        return r;
    }

    // A recurring reservation on `crontab`, numbered from `base`, whose current occurrence
    // starts at `current`.
    cmReservation* recurring(const char* id, const char* crontab, time_t base, time_t current, int duration,
                             int created, int occurrence_state = Reservation::WAITING, const char* host = "node1") {
        // The state goes both to the series and to its current occurrence below, so the two agree.
        cmReservation* r = oneTime(id, current, duration, created, occurrence_state, host);
        r->reservation_type = Reservation::RESERVATION_RECURRING;
        EXPECT_EQ(r->schedule.setCrontab(crontab), 0) << crontab;
        r->schedule.setBaseTime(base);
        auto* occ = new cmReservation;
        occ->id = id;
        occ->start_time = r->start_time;
        occ->setup_time = r->setup_time;
        occ->duration = duration;
        occ->state = occurrence_state;
        occ->is_occurrence = true;
        // Needs the crontab and the base time set above. `current` must fall exactly on the
        // schedule, or the index is -1 and the next check fails: for "0 8 * * *" from Monday
        // midnight, Monday 08:00 is found but 08:10 is not.
        occ->occurrence_id = r->schedule.indexAtTime(current);
        EXPECT_NE(occ->occurrence_id, -1) << id;
        r->setFirstOccurrence(occ);
        return r;
    }

    std::vector<cmReservation*> made;
    std::vector<cmReservation*> candidates;
};

// One-time pairs, and a one-time reservation against a recurring one either way round.
TEST_F(ReservationRecoveryTest, ConflictTable) {
    const time_t t = kMonday + 8 * kHour;
    // The two flags give three outcomes in the table: true/false means no collision, true/true
    // that the received reservation wins, false/false that the existing one does. The members are
    // factories so that a pair is built only when its case runs.
    struct Case {
        const char* name;
        std::function<cmReservation*(ReservationRecoveryTest&)> received;
        std::function<cmReservation*(ReservationRecoveryTest&)> existing;
        bool stays;        // the received reservation may stay
        bool existingOut;  // the existing one became a candidate for removal
    };
    using T = ReservationRecoveryTest;
    // Worked times: the existing reservation runs 08:00 to 09:00. One starting at 09:00 collides,
    // one starting at 09:00:01 does not, although its setup time of 08:59:01 lies inside the
    // other; the setup lead plays no part in the comparison. In the daily rows, two days and 600 s
    // later is Wednesday 08:10, inside that day's occurrence, while Wednesday 10:00 lies after its
    // end.
    const Case cases[] = {
        {"touching ends, received older", [&](T& f) { return f.oneTime("n", t + kHour, kHour, 10); },
         [&](T& f) { return f.oneTime("e", t, kHour, 20); }, true, true},
        {"touching ends, existing older", [&](T& f) { return f.oneTime("n", t + kHour, kHour, 20); },
         [&](T& f) { return f.oneTime("e", t, kHour, 10); }, false, false},
        {"equal ages keep the existing one", [&](T& f) { return f.oneTime("n", t, kHour, 10); },
         [&](T& f) { return f.oneTime("e", t, kHour, 10); }, false, false},
        {"one second apart", [&](T& f) { return f.oneTime("n", t + kHour + 1, kHour, 10); },
         [&](T& f) { return f.oneTime("e", t, kHour, 20); }, true, false},
        {"different hosts", [&](T& f) { return f.oneTime("n", t, kHour, 10); },
         [&](T& f) { return f.oneTime("e", t, kHour, 20, Reservation::WAITING, "node2"); }, true, false},
        {"active existing wins over an older one", [&](T& f) { return f.oneTime("n", t, kHour, 10); },
         [&](T& f) { return f.oneTime("e", t, kHour, 20, Reservation::ACTIVE_SHARED); }, false, false},
        {"active received beats a waiting older one",
         [&](T& f) { return f.oneTime("n", t, kHour, 20, Reservation::ACTIVE); },
         [&](T& f) { return f.oneTime("e", t, kHour, 10); }, true, true},
        {"received recurring in SETUP removes an older waiting one",
         [&](T& f) { return f.recurring("n", "0 8 * * *", kMonday, t, kHour, 20, Reservation::SETUP); },
         [&](T& f) { return f.oneTime("e", t + 600, 600, 10); }, true, true},
        {"received recurring waiting and newer is discarded",
         [&](T& f) { return f.recurring("n", "0 8 * * *", kMonday, t, kHour, 20); },
         [&](T& f) { return f.oneTime("e", t + 2 * kDay + 600, 600, 10); }, false, false},
        {"received recurring meets nothing between its occurrences",
         [&](T& f) { return f.recurring("n", "0 8 * * *", kMonday, t, kHour, 10); },
         [&](T& f) { return f.oneTime("e", t + 2 * kDay + 2 * kHour, 600, 20); }, true, false},
        {"existing recurring loses to an older received one",
         [&](T& f) { return f.oneTime("n", t + 2 * kDay + 600, 600, 10); },
         [&](T& f) { return f.recurring("e", "0 8 * * *", kMonday, t, kHour, 20); }, true, true},
        {"existing recurring not waiting wins", [&](T& f) { return f.oneTime("n", t + 600, 600, 10); },
         [&](T& f) { return f.recurring("e", "0 8 * * *", kMonday, t, kHour, 20, Reservation::ACTIVE); }, false, false},
        {"a cancelled occurrence meets nothing", [&](T& f) { return f.oneTime("n", t + 2 * kDay + 600, 600, 10); },
         [&](T& f) {
             cmReservation* e = f.recurring("e", "0 8 * * *", kMonday, t, kHour, 20);
             // The current occurrence is Monday's, so two further on is Wednesday 08:00 to 09:00,
             // the only one the received reservation at Wednesday 08:10 could meet.
             e->canceled_occurrences.insert(e->first_occurrence->occurrence_id + 2);
             return e;
         },
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cmReservation* n = c.received(*this);
        cmReservation* e = c.existing(*this);
        // candidates keeps its entries from case to case, so growth is measured instead of the
        // total size.
        const size_t before = candidates.size();
        EXPECT_EQ(recover_reservation(n, e, candidates), c.stays);
        // Fatal on a mismatch, because back() below needs an entry.
        ASSERT_EQ(candidates.size(), before + (c.existingOut ? 1 : 0));
        if (c.existingOut) {
            EXPECT_EQ(candidates.back(), e);
            EXPECT_EQ(e->HistoryPendingOccurrences.size(), 0);
        }
    }
}

// Two recurring reservations whose occurrences never meet in the 366 days compared (a Friday
// the 13th against Fridays, from just after one whose next comes fourteen months later) still
// collide when their schedules can meet later and they share a host; a losing one is a
// candidate once, however often it loses.
TEST_F(ReservationRecoveryTest, RecurringPairsBeyondTheHorizon) {
    const time_t base = day(2026, 1, 1);
    cmReservation* probe = recurring("probe", "0 8 13 * *", base, day(2026, 1, 13) + 8 * kHour, kHour, 0);
    // The first 13th after 14 August 2027 is Monday 13 September 2027. Friday 13 August has just
    // passed and the next Friday the 13th is 13 October 2028, more than 366 days ahead.
    const time_t e13 = probe->schedule.nextOccurrence(day(2027, 8, 14));
    cmReservation* fridays = recurring("probe2", "0 8 * * 5", base, day(2026, 1, 2) + 8 * kHour, kHour, 0);
    // Friday 17 September 2027, the first Friday after that 13th.
    const time_t friday = fridays->schedule.nextOccurrence(e13);
    ASSERT_GT(e13, 0);
    ASSERT_GT(friday, e13);

    // Created at 20 against 10 for both Friday series, so this one loses wherever a collision is
    // found.
    cmReservation* e = recurring("e", "0 8 13 * *", base, e13, kHour, 20);
    cmReservation* shared = recurring("n", "0 8 * * 5", base, friday, kHour, 10);
    cmReservation* apart = recurring("m", "0 8 * * 5", base, friday, kHour, 10, Reservation::WAITING, "node2");

    // On node2 the schedules could still meet in October 2028, but no host is shared.
    EXPECT_TRUE(recover_reservation(apart, e, candidates));
    EXPECT_TRUE(candidates.empty());
    EXPECT_TRUE(recover_reservation(shared, e, candidates));
    // Repeated on purpose: the second loss must not add a second entry.
    EXPECT_TRUE(recover_reservation(shared, e, candidates));
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0], e);

    // An expiration within the horizon leaves nothing beyond it to count: no collision.
    cmReservation* e2 = recurring("e2", "0 8 13 * *", base, e13, kHour, 20);
    // Expires about 22 December 2027, well before the Friday the 13th on which the two could meet.
    e2->expiration = static_cast<int32_t>(e13 + 100 * kDay);
    EXPECT_TRUE(recover_reservation(shared, e2, candidates));
    // Still only the entry for the earlier series, so this one was not made a candidate.
    EXPECT_EQ(candidates.size(), 1u);
}

// The resources of an occurrence are those of its alternate at that time, when it has one.
TEST_F(ReservationRecoveryTest, OverlapResourceTakesTheAlternateOfTheOccurrence) {
    const time_t t = kMonday + 8 * kHour;
    cmReservation* r = recurring("r", "0 8 * * *", kMonday, t, kHour, 0);
    Vector<string> other;
    other.insert(string("node3"));
    // alternate_times and alternate_hosts run in parallel: the entry at one position gives the
    // time, the other its machines. Here Tuesday's occurrence moves from node1 to node3.
    r->alternate_times.insert(static_cast<int>(t + kDay));
    r->alternate_hosts.insert(other);
    cmReservation* on1 = oneTime("a", t, kHour, 0);
    cmReservation* on3 = oneTime("b", t, kHour, 0, Reservation::WAITING, "node3");
    EXPECT_EQ(overlap_resource(r, t, on1, t), 1);
    // Each time argument belongs to the reservation before it and selects its resources. The two
    // times differ by a day here, yet the next check still expects 1, so this function compares
    // resources and leaves times to its caller.
    EXPECT_EQ(overlap_resource(r, t + kDay, on1, t), 0);
    EXPECT_EQ(overlap_resource(r, t + kDay, on3, t), 1);
    EXPECT_EQ(overlap_resource(on1, t, on3, t), 0);
}

// Torus reservations collide over their partitions whatever their hosts: two that share a base
// partition (or a wire) overlap, one on other base partitions does not; the older one of a
// colliding pair stays.
TEST_F(ReservationRecoveryTest, TorusReservationsCollideOverASharedBasePartition) {
    const time_t t = kMonday + 8 * kHour;
    // Attaches a partition and returns the same reservation, so the call can wrap oneTime.
    const auto holding = [](cmReservation* r, std::initializer_list<const char*> bps, const char* wire = nullptr) {
        auto* p = new MhPartition;
        for (const char* bp : bps) p->_bp_ids.insert(string(bp));
        if (wire) p->_wire_ids.insert(string(wire));
        r->setReservationMhPartition(p);
        return r;
    };
    // The four sit on different hosts, node1 to node4, so a reported overlap can come only from
    // the partitions: b shares R010 with this one, d only the wire W-X0, c nothing.
    cmReservation* a = holding(oneTime("a", t, kHour, 10), {"R000", "R010"}, "W-X0");
    cmReservation* b = holding(oneTime("b", t, kHour, 20, Reservation::WAITING, "node2"), {"R010", "R011"});
    cmReservation* c = holding(oneTime("c", t, kHour, 20, Reservation::WAITING, "node3"), {"R100"});
    cmReservation* d = holding(oneTime("d", t, kHour, 20, Reservation::WAITING, "node4"), {"R101"}, "W-X0");
    EXPECT_EQ(overlap_resource(a, t, b, t), 1);
    // The answer must not depend on the order of the arguments.
    EXPECT_EQ(overlap_resource(b, t, a, t), 1);
    EXPECT_EQ(overlap_resource(a, t, c, t), 0);
    EXPECT_EQ(overlap_resource(a, t, d, t), 1);
    EXPECT_TRUE(recover_reservation(a, b, candidates));
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates.back(), b);
    EXPECT_TRUE(recover_reservation(a, c, candidates));
    EXPECT_EQ(candidates.size(), 1u);
}

}  // namespace
