// The remove-reservation request end to end: reservations made over 123 on the real
// Gantr_negotiator under the backfill scheduler, removed through gn_remove_reservation_xtnd by
// this test process as a command of the cluster's user root, an administrator or not by the
// cluster's GANTR_ADMIN. The removal orders
// (125) reach the scripted job-queue daemon and are decoded here.

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "api/ApiError.h"
#include "api/RemoveReservation.h"
#include "support/LogText.h"
#include "support/ReservationCluster.h"

namespace {

// cnt may hold one reservation; everyone else five.
const char kRemovalAccounts[] =
    "batch: type = class\n"
    "ann: type = user\n    max_reservations = 5\n"
    "root: type = user\n    max_reservations = 5\n"
    "cnt: type = user\n    max_reservations = 1\n"
    "grp: type = group\n    max_reservations = 10\n";

struct Order {
    std::string id;
    int end = 0;
    int type = -1;
    std::vector<int> pending;
};

class RemoveReservationWireTest : public ReservationClusterTest {
protected:
    void startRemoving(const std::string& admin, const std::string& scheduler = "BACKFILL") {
        apiFromStart = true;
        startCluster(scheduler, "GANTR_ADMIN = " + admin + "\nNEGOTIATOR_REMOVE_COMPLETED = 2\n", kRemovalAccounts);
        if (!HasFatalFailure()) useApiHere();
    }

    // A reservation of one machine by `owner` of grp, an hour ahead; recurring on `crontab`
    // (its expiration four days on) when one is given. Its id, or empty when refused.
    std::string reserve(int number, const std::string& owner, const char* crontab = nullptr, int* rc = nullptr) {
        GnMakeReservationParms* p =
            newMakeRequest(me, number, owner, "grp", static_cast<int>(time(nullptr)) + 3600, 600);
        if (crontab) {
            RecurringSchedule s(crontab, time(nullptr) + 3600);
            p->setSchedule(&s);
            p->expiration = static_cast<int>(time(nullptr)) + 4 * 86400;
        }
        const std::string id = reservationIdOf(*p);
        const int answer = make(*p);
        p->rel_ref(nullptr);
        if (rc) *rc = answer;
        return answer == 0 ? id : std::string();
    }

    // The central manager's answer to a removal of the ids, with the time texts, asked by this
    // process as a command of the cluster.
    int remove(std::vector<std::string> ids, const char* begin = nullptr, const char* end = nullptr) {
        std::vector<char*> list;
        for (std::string& id : ids) list.push_back(id.data());
        list.push_back(nullptr);
        GN_remove_reservation_param record;
        EXPECT_EQ(gn_init_remove_reservation_param(410, &record), 0);
        record.ID = list.data();
        record.begin = const_cast<char*>(begin);
        record.end = const_cast<char*>(end);
        GnError* error = nullptr;
        const int rc = gn_remove_reservation_xtnd(410, &error, &record);
        gn_error(&error, 0);
        return rc;
    }

    // The removal orders received so far, decoded.
    std::vector<Order> orders() {
        std::vector<Order> out;
        for (const ScriptedPeer::Request& q : schedd.received(125)) {
            auto body = q.bodyStream();
            GnStream& s = *body;
            Order o;
            string id;
            Vector<int> pending{0, 5};
            EXPECT_TRUE(s.route(id) && s.route(o.end) && s.route(o.type) && s.route(pending));
            o.id = id.str();
            for (int i = 0; i < pending.size(); i++) o.pending.push_back(pending[i]);
            out.push_back(o);
        }
        return out;
    }
    // Waits for `n` orders in all, and gives those after the first `from`.
    std::vector<Order> ordersAfter(size_t from, size_t n) {
        EXPECT_TRUE(schedd.waitFor(125, from + n, kWaitMs)) << cm.logText();
        std::vector<Order> all = orders();
        return std::vector<Order>(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
    }
    bool logs(const std::string& text, size_t from = 0) { return cm.waitForLog(text, from, kWaitMs); }
    static std::string cancelLine(const std::string& id) {
        return "RES: RemoveReservationCmd: the state of Reservation " + id + " has been changed to CANCEL.\n";
    }
    static std::string goneLine(const std::string& id) {
        return "Reservation " + id + " has been removed from global_reservation_path.";
    }
    // "mm/dd/yyyy HH:MM" of an instant, local time.
    static std::string timeText(time_t t) {
        struct tm tm {};
        localtime_r(&t, &tm);
        char buf[32];
        strftime(buf, sizeof buf, "%m/%d/%Y %H:%M", &tm);
        return buf;
    }
};

TEST_F(RemoveReservationWireTest, AnotherSchedulerAnswers14AndReadsNothing) {
    startRemoving("root", "GANTREL_DEFAULT");
    EXPECT_EQ(remove({"all"}), RESERVATION_SCHEDULER_NOT_SUPPORTED);
    const std::string log = cm.logText();
    EXPECT_TRUE(has(log, "Advance Reservation does not support the GANTREL_DEFAULT scheduler.\n")) << log;
    EXPECT_FALSE(has(log, "RES: RemoveReservationCmd: requestor=")) << log;
}

// A one-time reservation by id: off its queues, CANCEL, its order sent with its end, type 0
// and nothing pending, gone after the remove interval; named again it is ignored. "all" from
// the administrator then cancels the other one.
TEST_F(RemoveReservationWireTest, AOneTimeReservationByIdAndAllFromAnAdministrator) {
    startRemoving("root");
    const std::string a = reserve(1, "ann"), b = reserve(2, "ann");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    size_t mark = cm.logText().size();
    const int before = static_cast<int>(time(nullptr));
    EXPECT_EQ(remove({a, a}), 0);
    ASSERT_TRUE(logs(cancelLine(a), mark)) << cm.logText().substr(mark);
    ASSERT_TRUE(logs("RES: RemoveReservationCmd: Reservation " + a +
                         " is in the CANCEL state. Remove request is ignored.\n",
                     mark))
        << cm.logText().substr(mark);
    EXPECT_TRUE(has(cm.logText().substr(mark), "RES: RemoveReservationCmd: Reservation " + a +
                                                   " has been removed from the setup(OK), start(NOTOK), and end "
                                                   "queues(NOTOK) and active_reservation_path(NOTOK).\n"))
        << cm.logText().substr(mark);
    std::vector<Order> got = ordersAfter(0, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, a);
    EXPECT_EQ(got[0].type, 0);
    EXPECT_GE(got[0].end, before);
    EXPECT_TRUE(got[0].pending.empty());
    ASSERT_TRUE(logs(goneLine(a), mark)) << cm.logText().substr(mark);

    mark = cm.logText().size();
    EXPECT_EQ(remove({"all"}), 0);
    ASSERT_TRUE(logs(cancelLine(b), mark)) << cm.logText().substr(mark);
    got = ordersAfter(1, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, b);
    // Unknown ids are logged; the answer is 0 all the same.
    mark = cm.logText().size();
    EXPECT_EQ(remove({"nohost.9.r"}), 0);
    EXPECT_TRUE(logs("RES: RemoveReservationCmd: Reservation nohost.9.r does not exist.\n", mark));
}

// Without the administrator right: "all" takes the requester's own reservations and names each
// other one; "all" beside an id is an id like any other.
TEST_F(RemoveReservationWireTest, AUserRemovesOnlyHisOwn) {
    startRemoving("ann");
    const std::string mine = reserve(1, "root"), theirs = reserve(2, "ann");
    ASSERT_FALSE(mine.empty());
    ASSERT_FALSE(theirs.empty());
    size_t mark = cm.logText().size();
    EXPECT_EQ(remove({"all", theirs}), 0);
    ASSERT_TRUE(logs("RES: RemoveReservationCmd: root has no permission to remove reservation " + theirs + ".\n", mark))
        << cm.logText().substr(mark);
    EXPECT_TRUE(has(cm.logText().substr(mark), "RES: RemoveReservationCmd: Reservation all does not exist.\n"));
    EXPECT_FALSE(has(cm.logText().substr(mark), cancelLine(mine)));

    mark = cm.logText().size();
    EXPECT_EQ(remove({"all"}), 0);
    ASSERT_TRUE(logs(cancelLine(mine), mark)) << cm.logText().substr(mark);
    ASSERT_TRUE(logs("RES: RemoveReservationCmd: root has no permission to remove reservation " + theirs + ".\n", mark));
    EXPECT_FALSE(has(cm.logText().substr(mark), cancelLine(theirs)));
    std::vector<Order> got = ordersAfter(0, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, mine);
}

// The removals of a recurring reservation, each on a reservation of its own (daily at another
// hour), occurrence 0 current.
TEST_F(RemoveReservationWireTest, RecurringRemovalsCancelTheOccurrencesAsked) {
    startRemoving("root");
    const std::string whole = reserve(1, "ann", "0 3 * * *");
    const std::string current = reserve(2, "ann", "0 5 * * *");
    const std::string later = reserve(3, "ann", "0 7 * * *");
    const std::string ranged = reserve(4, "ann", "0 9 * * *");
    const std::string kept = reserve(5, "ann", "0 11 * * *");
    for (const std::string& id : {whole, current, later, ranged, kept}) ASSERT_FALSE(id.empty());

    // The plain id: the occurrence (with its number) and the reservation.
    size_t mark = cm.logText().size();
    EXPECT_EQ(remove({whole}), 0);
    std::vector<Order> got = ordersAfter(0, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].id, whole + ".0");
    EXPECT_EQ(got[0].pending, std::vector<int>{0});
    EXPECT_EQ(got[1].id, whole);
    EXPECT_TRUE(got[1].pending.empty());
    ASSERT_TRUE(logs(goneLine(whole), mark)) << cm.logText().substr(mark);

    // The current occurrence: cancelled, the next made; an occurrence below the new current
    // one changes nothing; then the plain id removes the reservation whole.
    mark = cm.logText().size();
    EXPECT_EQ(remove({current + ".0"}), 0);
    ASSERT_TRUE(logs("RES: processRecurringReservation: Create a new occurrence " + current + ".1 .\n", mark))
        << cm.logText().substr(mark);
    got = ordersAfter(2, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, current + ".0");
    EXPECT_EQ(got[0].pending, std::vector<int>{0});
    EXPECT_EQ(remove({current + ".0"}), 0);
    mark = cm.logText().size();
    EXPECT_EQ(remove({current}), 0);
    got = ordersAfter(3, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].id, current + ".1");
    EXPECT_EQ(got[1].id, current);
    EXPECT_TRUE(got[1].pending.empty());
    ASSERT_TRUE(logs(goneLine(current), mark)) << cm.logText().substr(mark);

    // Two later occurrences: one order names both, the reservation stays.
    mark = cm.logText().size();
    EXPECT_EQ(remove({later + ".2", later + ".1"}), 0);
    got = ordersAfter(5, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, later);
    EXPECT_EQ(got[0].pending, (std::vector<int>{2, 1}));
    ASSERT_TRUE(logs("Reservation " + later + " has removed some occurrence.\n", mark)) << cm.logText().substr(mark);
    EXPECT_FALSE(has(cm.logText().substr(mark), goneLine(later)));

    // A begin time alone cancels nothing.
    RecurringSchedule nine("0 9 * * *", time(nullptr) + 3600);
    const time_t first = nine.timeAtIndex(0), second = nine.timeAtIndex(1);
    mark = cm.logText().size();
    const std::string begin = timeText(first + 60);
    EXPECT_EQ(remove({ranged}, begin.c_str()), 0);
    ASSERT_TRUE(logs("RES: RemoveReservationCmd: Reservation " + ranged + ".0's requested occurrence has been cancelled\n",
                     mark))
        << cm.logText().substr(mark);
    // An end time alone: from the current occurrence to the last it includes.
    const std::string end = timeText(second);
    EXPECT_EQ(remove({ranged}, nullptr, end.c_str()), 0);
    got = ordersAfter(6, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].id, ranged + ".0");
    EXPECT_EQ(got[1].id, ranged);
    EXPECT_EQ(got[1].pending, (std::vector<int>{0, 1}));
    ASSERT_TRUE(logs("RES: processRecurringReservation: Create a new occurrence " + ranged + ".2 .\n", mark))
        << cm.logText().substr(mark);

    // An occurrence named in a request that is then dropped (its begin time is past the
    // expiration) is not taken as cancelled: named again, it is.
    EXPECT_EQ(remove({kept + ".1"}, timeText(time(nullptr) + 6 * 86400).c_str()), 0);
    EXPECT_EQ(remove({kept + ".1"}), 0);
    got = ordersAfter(8, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, kept);
    EXPECT_EQ(got[0].pending, std::vector<int>{1});
}

// A partial removal leaves the owner's count alone: cnt, who may hold one reservation, is still
// refused a second after removing a later occurrence or the current one, and may make one once
// the first is removed whole.
TEST_F(RemoveReservationWireTest, PartialRemovalsLeaveTheCountsAlone) {
    startRemoving("root");
    const std::string r = reserve(1, "cnt", "0 3 * * *");
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(remove({r + ".2"}), 0);
    ASSERT_TRUE(schedd.waitFor(125, 1, kWaitMs));
    int rc = 0;
    EXPECT_TRUE(reserve(2, "cnt", nullptr, &rc).empty());
    EXPECT_EQ(rc, RESERVATION_USER_LIMIT_EXCEEDED);
    EXPECT_EQ(remove({r + ".0"}), 0);
    ASSERT_TRUE(schedd.waitFor(125, 2, kWaitMs));
    EXPECT_TRUE(reserve(3, "cnt", nullptr, &rc).empty());
    EXPECT_EQ(rc, RESERVATION_USER_LIMIT_EXCEEDED);
    EXPECT_EQ(remove({r}), 0);
    ASSERT_TRUE(schedd.waitFor(125, 4, kWaitMs));
    EXPECT_FALSE(reserve(4, "cnt", nullptr, &rc).empty()) << rc << cm.logText();
    EXPECT_EQ(reserve(5, "cnt", nullptr, &rc), "");
    EXPECT_EQ(rc, RESERVATION_USER_LIMIT_EXCEEDED);
}

// A body that does not decode is answered -5 and removes nothing.
TEST_F(RemoveReservationWireTest, ACutBodyIsAnswered5) {
    startRemoving("root");
    const std::string a = reserve(1, "ann");
    ASSERT_FALSE(a.empty());
    ASSERT_EQ(sendCutBody(125), RESERVATION_REQUEST_NOT_RECEIVED);
    EXPECT_EQ(remove({"none.1.r"}), 0);
    ASSERT_TRUE(logs("RES: RemoveReservationCmd: Reservation none.1.r does not exist.\n"));
    EXPECT_FALSE(has(cm.logText(), cancelLine(a)));
    EXPECT_EQ(schedd.count(125), 0u);
}

}  // namespace
