// The make-reservation request end to end: the real Gantr_negotiator with SCHEDULER_TYPE =
// BACKFILL, one stand-in execution daemon serving three machines (node0001 .. node0003), and the
// job-queue daemon of the loopback host played by the test over TCP: reset first so that it is
// up, its steps sent as JobNew, its make requests as 123. Its orders (the reservation's data,
// 124) come to a scripted peer on the job-queue port.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "job/Reservation.h"
#include "job/StepVars.h"
#include "model/Element.h"
#include "stream/GnStream.h"
#include "support/LogText.h"
#include "support/MakeReservation.h"
#include "support/ReservationCluster.h"

namespace {

struct Released {
    std::vector<Reservation*> list;
    ~Released() {
        for (Reservation* r : list) r->rel_ref(nullptr);
    }
};

class MakeReservationWireTest : public ReservationClusterTest {
protected:
    // Makes `p` (given back here), the job-queue daemon's `count`th reservation; `*made` is the
    // copy it got, held by `got`.
    void makeAndReadBack(GnMakeReservationParms* p, size_t count, Released& got, Reservation** made) {
        const std::string id = reservationIdOf(*p);
        EXPECT_EQ(make(*p), 0) << cm.logText();
        p->rel_ref(nullptr);
        ASSERT_TRUE(schedd.waitFor(124, count, kWaitMs)) << cm.logText();
        sentReservations(&got.list);
        ASSERT_EQ(got.list.size(), count);
        *made = got.list[count - 1];
        ASSERT_EQ((*made)->id.str(), id);
    }
};

}  // namespace

TEST_F(MakeReservationWireTest, ARequestByCountIsMadeOnceAndReported) {
    startCluster();
    GnMakeReservationParms* p = request(1, 2);
    const std::string id = reservationIdOf(*p);
    EXPECT_EQ(make(*p), 0);
    ASSERT_TRUE(
        cm.waitForLog("RES: Adding reservation " + id + ": schedd=" + me + "; cur_total_reservations = 1 ", 0, kWaitMs))
        << cm.logText();
    ASSERT_TRUE(schedd.waitFor(124, 1, kWaitMs)) << cm.logText();
    Released got;
    ASSERT_EQ(sentReservations(&got.list), std::vector<std::string>{id});
    Reservation* r = got.list[0];
    EXPECT_EQ(r->state, Reservation::WAITING);
    EXPECT_EQ(r->reserved_nodes.size(), 2);
    EXPECT_EQ(r->owner.str(), "ann");
    EXPECT_EQ(r->group.str(), "grp");
    // Neither binding bit asked for: firm.
    EXPECT_EQ(r->mode & Reservation::RESERVATION_FIRM_BINDING, Reservation::RESERVATION_FIRM_BINDING);

    // The same request again: answered 0, nothing made.
    const size_t mark = cm.logText().size();
    EXPECT_EQ(make(*p), 0);
    ASSERT_TRUE(cm.waitForLog("RES: MakeReservationCmd: reservation " + id + " is already created.\n", mark, kWaitMs))
        << cm.logText().substr(mark);
    const std::string after = cm.logText().substr(mark);
    EXPECT_FALSE(has(after, "RES: Adding reservation")) << after;
    p->rel_ref(nullptr);
}

TEST_F(MakeReservationWireTest, AnotherSchedulerIsRefusedBeforeTheBodyIsRead) {
    startCluster("GANTREL_DEFAULT");
    GnMakeReservationParms* p = request(1);
    EXPECT_EQ(make(*p), RESERVATION_SCHEDULER_NOT_SUPPORTED);
    const std::string log = cm.logText();
    EXPECT_TRUE(has(log, "Advance Reservation does not support the GANTREL_DEFAULT scheduler.\n")) << log;
    EXPECT_FALSE(has(log, "Received request to make reservation")) << log;
    p->rel_ref(nullptr);
}

// Each refusal answers its code and leaves nothing behind: no reservation is added and none is
// reported.
TEST_F(MakeReservationWireTest, RefusalsAnswerTheirCodesAndLeaveNothing) {
    startCluster();
    const int now = static_cast<int>(time(nullptr));
    const std::string job = me + ".7";
    sendJob(job, 5, [](int i, Step* s) {
        if (i == 1) s->stepVars()->flags |= StepVars::COSCHEDULE;
        if (i == 2) s->stepVars()->flags |= StepVars::SCALE_ACROSS;
        if (i == 3) s->reservation_recurring = 1;
    });
    auto byStep = [&](GnMakeReservationParms* p, const std::string& step) {
        p->data_type = 9;
        p->job_step = step.c_str();
    };
    auto recurring = [](GnMakeReservationParms* p, const char* crontab, int expiration) {
        // Counted from an hour ahead, so that the first start leaves room for the setup.
        RecurringSchedule s(crontab, time(nullptr) + 3600);
        p->setSchedule(&s);
        p->expiration = expiration;
    };
    struct Case {
        const char* name;
        int expected;
        std::function<void(GnMakeReservationParms*)> edit;
    };
    const std::vector<Case> cases = {
        {"setup begins in the past", RESERVATION_TOO_CLOSE,
         [&](GnMakeReservationParms* p) { p->start_time = now + 200; }},
        {"group limit", RESERVATION_GROUP_LIMIT_EXCEEDED, [](GnMakeReservationParms* p) { p->group = "g0"; }},
        {"user limit", RESERVATION_USER_LIMIT_EXCEEDED, [](GnMakeReservationParms* p) { p->owner = "bo"; }},
        {"no such step", RESERVATION_JOBSTEP_NOT_EXIST, [&](GnMakeReservationParms* p) { byStep(p, job + ".9"); }},
        {"mode 16", RESERVATION_REQUEST_DATA_NOT_VALID, [](GnMakeReservationParms* p) { p->mode = 16; }},
        {"start 0", RESERVATION_REQUEST_DATA_NOT_VALID, [](GnMakeReservationParms* p) { p->start_time = 0; }},
        {"empty owner", RESERVATION_REQUEST_DATA_NOT_VALID, [](GnMakeReservationParms* p) { p->owner = ""; }},
        {"no count", RESERVATION_REQUEST_DATA_NOT_VALID, [](GnMakeReservationParms* p) { p->number_of_nodes = 0; }},
        {"neither record allows", RESERVATION_NO_PERMISSION,
         [](GnMakeReservationParms* p) {
             p->owner = "zed";
             p->group = "zgrp";
         }},
        {"another user's step", RESERVATION_NO_PERMISSION,
         [&](GnMakeReservationParms* p) {
             p->owner = "bob";
             byStep(p, job + ".0");
         }},
        {"too long", RESERVATION_TOO_LONG, [](GnMakeReservationParms* p) { p->duration = 7201; }},
        {"coscheduled step", RESERVATION_JOBSTEP_COSCHEDULED,
         [&](GnMakeReservationParms* p) { byStep(p, job + ".1"); }},
        {"expiration too far", RESERVATION_EXPIRE_TOO_LONG,
         [&](GnMakeReservationParms* p) { recurring(p, "0 3 * * *", now + 3 * 86400); }},
        {"occurrences overlap", RESERVATION_OCCURRENCE_OVERLAP,
         [&](GnMakeReservationParms* p) { recurring(p, "*/5 * * * *", now + 3600 * 3); }},
        {"soft binding of a recurring step", RESERVATION_SOFT_BINDING_RECURRING,
         [&](GnMakeReservationParms* p) {
             byStep(p, job + ".3");
             p->mode = Reservation::RESERVATION_SOFT_BINDING;
         }},
        {"scale-across step", RESERVATION_JOBSTEP_SCALE_ACROSS,
         [&](GnMakeReservationParms* p) { byStep(p, job + ".2"); }},
        {"too few machines", RESERVATION_NO_RESOURCES, [](GnMakeReservationParms* p) { p->number_of_nodes = 4; }},
        {"torus request", RESERVATION_NO_RESOURCES,
         [](GnMakeReservationParms* p) {
             p->data_type = 21;
             p->number_of_mh_cnodes = 32;
         }},
    };
    int number = 10;
    for (const Case& c : cases) {
        GnMakeReservationParms* p = request(number++);
        c.edit(p);
        EXPECT_EQ(make(*p), c.expected) << c.name;
        p->rel_ref(nullptr);
    }
    // A body that does not decode.
    ASSERT_EQ(sendCutBody(123), RESERVATION_REQUEST_NOT_RECEIVED);

    const std::string log = cm.logText();
    EXPECT_FALSE(has(log, "RES: Adding reservation")) << log;
    EXPECT_EQ(schedd.count(124), 0u);

    // The edges that pass: a setup that begins now (a few seconds' margin for the clock), a
    // duration equal to the limit, mode 15.
    GnMakeReservationParms* edge = request(40);
    edge->start_time = static_cast<int>(time(nullptr)) + 305;
    EXPECT_EQ(make(*edge), 0);
    edge->rel_ref(nullptr);
    edge = request(41);
    edge->duration = 7200;
    edge->mode = 15;
    EXPECT_EQ(make(*edge), 0);
    edge->rel_ref(nullptr);

    ASSERT_TRUE(schedd.waitFor(124, 2, kWaitMs)) << cm.logText();
    EXPECT_EQ(sentReservations(), (std::vector<std::string>{me + ".40.r", me + ".41.r"}));
}

TEST_F(MakeReservationWireTest, TheClusterLimitIsCountedFromTheReservationsMade) {
    startCluster("BACKFILL", "MAX_RESERVATIONS = 1\n");
    GnMakeReservationParms* p = request(1);
    EXPECT_EQ(make(*p), 0);
    p->rel_ref(nullptr);
    p = request(2);
    EXPECT_EQ(make(*p), RESERVATION_LIMIT_EXCEEDED);
    p->rel_ref(nullptr);
    ASSERT_TRUE(
        cm.waitForLog("RESERVATION_LIMIT_EXCEEDED: MAX_RESERVATIONS = 1, cur_total_reservations = 1\n", 0, kWaitMs))
        << cm.logText();
}

// A second reservation for the same window gets the machines the first left, or -13.
TEST_F(MakeReservationWireTest, AWindowMeetingAWaitingReservationGetsOtherMachines) {
    startCluster();
    GnMakeReservationParms* first = request(1, 2);
    ASSERT_EQ(make(*first), 0);
    GnMakeReservationParms* tooMany = request(2, 2);
    tooMany->start_time = first->start_time + 300;
    EXPECT_EQ(make(*tooMany), RESERVATION_NO_RESOURCES);
    GnMakeReservationParms* one = request(3, 1);
    one->start_time = first->start_time + 300;
    EXPECT_EQ(make(*one), 0);
    ASSERT_TRUE(schedd.waitFor(124, 2, kWaitMs)) << cm.logText();
    Released got;
    ASSERT_EQ(sentReservations(&got.list), (std::vector<std::string>{reservationIdOf(*first), reservationIdOf(*one)}));
    const std::vector<std::string> a = names(got.list[0]->reserved_nodes), b = names(got.list[1]->reserved_nodes);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_NE(b[0], a[0]);
    EXPECT_NE(b[0], a[1]);

    // A host list naming a machine the first holds.
    GnMakeReservationParms* listed = request(4);
    listed->data_type = 6;
    listed->node_list.insert(string(a[0].c_str()));
    EXPECT_EQ(make(*listed), RESERVATION_NO_RESOURCES);
    // After the first's window, the same machine is free.
    listed->start_time = first->start_time + 7200;
    EXPECT_EQ(make(*listed), 0);
    for (GnMakeReservationParms* p : {first, tooMany, one, listed}) p->rel_ref(nullptr);
}

// The request is taken only from the daemon whose reservations it makes: not from a machine
// that runs no job-queue daemon, nor for another host's daemon.
TEST_F(MakeReservationWireTest, OnlyTheRequestsOwnJobQueueHostIsServed) {
    startCluster();
    GnMakeReservationParms* p = request(1);
    p->schedd_host = "node0001";
    p->submit_host = "node0001";
    EXPECT_EQ(make(*p, "127.0.0.2"), RESERVATION_NO_PERMISSION);
    ASSERT_TRUE(cm.waitForLog("runs no job-queue daemon.\n", 0, kWaitMs)) << cm.logText();
    EXPECT_EQ(make(*p), RESERVATION_NO_PERMISSION);
    ASSERT_TRUE(cm.waitForLog("it names the job-queue daemon of node0001.\n", 0, kWaitMs)) << cm.logText();
    const std::string log = cm.logText();
    EXPECT_FALSE(has(log, "RES: Adding reservation")) << log;
    EXPECT_FALSE(has(log, "checkRequest")) << log;
    p->rel_ref(nullptr);
}

// Without an expiration a recurring request takes the smaller limit that one of its records
// sets, though the other sets none.
TEST_F(MakeReservationWireTest, AMissingExpirationTakesTheLimitThatIsSet) {
    startCluster();
    GnMakeReservationParms* p = request(1);
    p->owner = "lim";
    p->group = "lgrp";
    RecurringSchedule s("0 3 * * *", time(nullptr) + 3600);
    p->setSchedule(&s);
    p->expiration = 0;
    EXPECT_EQ(make(*p), 0);
    ASSERT_TRUE(schedd.waitFor(124, 1, kWaitMs)) << cm.logText();
    Released got;
    sentReservations(&got.list);
    ASSERT_EQ(got.list.size(), 1u);
    const int first = got.list[0]->start_time;
    EXPECT_EQ(got.list[0]->reservation_type, Reservation::RESERVATION_RECURRING);
    EXPECT_EQ(got.list[0]->expiration, first + 86400);
    p->rel_ref(nullptr);
}

// A daily request for two machines over three days, where the second day's start is held on
// node0001 and the third day's on node0002: no two machines are free for the whole range, but
// two are for each day alone. The first day gets two machines, and each later day whose two
// differ from them is kept as an alternate. A request for the machine left free over the whole
// range gets no alternates.
TEST_F(MakeReservationWireTest, ARecurringRequestShortOfMachinesGetsAlternatesPerOccurrence) {
    startCluster();
    RecurringSchedule daily("0 3 * * *", time(nullptr) + 3600);
    const time_t first = daily.timeAtIndex(daily.firstIndex());
    const time_t second = daily.nextOccurrence(first + 60), third = daily.nextOccurrence(second + 60);
    int number = 1;
    for (const auto& [host, start] : {std::pair<const char*, time_t>{"node0001", second}, {"node0002", third}}) {
        GnMakeReservationParms* p = request(number++);
        p->data_type = 6;
        p->node_list.insert(string(host));
        p->start_time = static_cast<int>(start);
        ASSERT_EQ(make(*p), 0) << host;
        p->rel_ref(nullptr);
    }
    GnMakeReservationParms* p = request(number++, 2);
    p->owner = "bob";
    p->setSchedule(&daily);
    p->expiration = static_cast<int>(third + 3600);
    Released got;
    Reservation* r = nullptr;
    ASSERT_NO_FATAL_FAILURE(makeAndReadBack(p, 3, got, &r));
    const std::vector<std::string> firstChoice = names(r->reserved_nodes);
    ASSERT_EQ(firstChoice.size(), 2u);
    ASSERT_GE(r->alternate_times.size(), 1);
    ASSERT_EQ(r->alternate_hosts.size(), r->alternate_times.size());
    for (int i = 0; i < r->alternate_times.size(); i++) {
        const time_t at = r->alternate_times[i];
        const std::vector<std::string> hosts = names(r->alternate_hosts[i]);
        EXPECT_TRUE(at == second || at == third) << at;
        ASSERT_EQ(hosts.size(), 2u);
        EXPECT_NE(hosts, firstChoice);
        const std::string held = at == second ? "node0001" : "node0002";
        EXPECT_TRUE(hosts[0] != held && hosts[1] != held) << held;
    }
    // A day the first choice can serve is no alternate.
    const bool firstHoldsBoth = (firstChoice[0] == "node0001" || firstChoice[1] == "node0001") &&
                                (firstChoice[0] == "node0002" || firstChoice[1] == "node0002");
    EXPECT_EQ(r->alternate_times.size(), firstHoldsBoth ? 2 : 1);

    // One machine, node0003, is free over the whole range: no alternates.
    GnMakeReservationParms* one = request(number++, 1);
    one->owner = "bob";
    one->start_time = 0;
    RecurringSchedule later("30 4 * * *", time(nullptr) + 3600);
    one->setSchedule(&later);
    one->expiration = static_cast<int>(third + 7200);
    EXPECT_EQ(make(*one), 0);
    one->rel_ref(nullptr);
    ASSERT_TRUE(schedd.waitFor(124, 4, kWaitMs)) << cm.logText();
    Released all;
    sentReservations(&all.list);
    ASSERT_EQ(all.list.size(), 4u);
    EXPECT_EQ(all.list[3]->alternate_times.size(), 0);
    EXPECT_EQ(all.list[3]->reserved_nodes.size(), 1);
}

// An hourly request for two machines over four occurrences, where node0003 is held at the first,
// node0001 from before the second to past the third and node0002 at the fourth: the first gets
// node0001 and node0002, each later one needs others. Nothing begins between the second
// occurrence and the third, whose spaces are the same, and the third is given the second's
// machines: node0003 is held there.
TEST_F(MakeReservationWireTest, AnOccurrenceLikeThePreviousOneGetsItsAlternate) {
    startCluster();
    RecurringSchedule hourly("0 * * * *", time(nullptr) + 3600);
    const time_t first = hourly.timeAtIndex(hourly.firstIndex());
    const time_t second = hourly.nextOccurrence(first + 60), third = hourly.nextOccurrence(second + 60);
    const time_t fourth = hourly.nextOccurrence(third + 60);
    auto onHost = [&](int number, const char* host, time_t start, int seconds) {
        GnMakeReservationParms* p = request(number);
        p->data_type = 6;
        p->node_list.insert(string(host));
        p->start_time = static_cast<int>(start);
        p->duration = seconds;
        const int answer = make(*p);
        p->rel_ref(nullptr);
        return answer;
    };
    ASSERT_EQ(onHost(1, "node0003", first, 600), 0) << cm.logText();
    ASSERT_EQ(onHost(2, "node0001", second - 600, static_cast<int>(third + 1200 - second + 600)), 0) << cm.logText();
    ASSERT_EQ(onHost(3, "node0002", fourth, 600), 0) << cm.logText();
    GnMakeReservationParms* p = request(4, 2);
    p->owner = "bob";
    p->start_time = 0;
    p->setSchedule(&hourly);
    p->expiration = static_cast<int>(fourth + 60);
    Released got;
    Reservation* r = nullptr;
    ASSERT_NO_FATAL_FAILURE(makeAndReadBack(p, 4, got, &r));
    EXPECT_EQ(names(r->reserved_nodes), (std::vector<std::string>{"node0001", "node0002"}));
    std::vector<time_t> times;
    std::vector<std::vector<std::string>> hosts;
    for (int i = 0; i < r->alternate_times.size(); i++) times.push_back(r->alternate_times[i]);
    for (int i = 0; i < r->alternate_hosts.size(); i++) {
        hosts.push_back(names(r->alternate_hosts[i]));
        std::sort(hosts.back().begin(), hosts.back().end());
    }
    EXPECT_EQ(times, (std::vector<time_t>{second, third, fourth}));
    const std::vector<std::string> free23{"node0002", "node0003"}, free4{"node0001", "node0003"};
    EXPECT_EQ(hosts, (std::vector<std::vector<std::string>>{free23, free23, free4}));
    EXPECT_EQ(onHost(5, "node0003", third, 600), RESERVATION_NO_RESOURCES) << cm.logText();
}

// A request by a step whose job's steps ask for the reservation being made ("MAKERES"): each
// step that asks is bound to the new reservation, one that does not is named in the log and left.
TEST_F(MakeReservationWireTest, ByAMakeresStepBindsTheJobsStepsThatAskForIt) {
    startCluster();
    const std::string job = me + ".8";
    sendJob(job, 3, [](int i, Step* s) {
        if (i != 1) s->requested_reservation_id = "MAKERES";
    });
    if (HasFatalFailure()) return;
    ASSERT_TRUE(cm.waitForQueued(job + ".2", kWaitMs)) << cm.logText();
    GnMakeReservationParms* p = request(8);
    const std::string id = reservationIdOf(*p);
    p->data_type = 9;
    p->job_step = (job + ".0").c_str();
    EXPECT_EQ(make(*p), 0) << cm.logText();
    p->rel_ref(nullptr);
    const std::string bound = "RES: MakeReservationCmd: Bind step ";
    ASSERT_TRUE(cm.waitForLog(bound + job + ".2 to reservation " + id + "\n", 0, kWaitMs)) << cm.logText();
    const std::string log = cm.logText();
    EXPECT_TRUE(has(log, bound + job + ".0 to reservation " + id + "\n")) << log;
    EXPECT_TRUE(has(log, "RES: MakeReservationCmd: Not binding step " + job + ".1 to reservation " + id +
                             "; requested_reservation_id is not MAKERES\n"))
        << log;
    EXPECT_FALSE(has(log, bound + job + ".1 ")) << log;
}

// gnmkres -f asks by the first step of the job it has just submitted, and the request may come
// before the central manager has taken the step in: it waits for the step and is made once the
// job comes.
TEST_F(MakeReservationWireTest, ARequestByAStepNotYetTakenInWaitsForIt) {
    startCluster();
    const std::string job = me + ".9";
    GnMakeReservationParms* p = request(9);
    p->data_type = 9;
    p->job_step = (job + ".0").c_str();
    const size_t from = cm.logText().size();
    int answer = 1;
    std::thread asking([&] { answer = make(*p); });
    const bool asked = cm.waitForLog("RES: Got MakeReservationCmd from Schedd\n", from, kWaitMs);
    if (asked) sendJob(job, 1, [](int, Step*) {});
    asking.join();
    p->rel_ref(nullptr);
    ASSERT_TRUE(asked) << cm.logText();
    EXPECT_EQ(answer, 0) << cm.logText();
    EXPECT_TRUE(has(cm.logText(), "Step " + job + ".0 is found at count ")) << cm.logText();
    EXPECT_TRUE(
        has(cm.logText(), "RES: MakeReservationCmd: Bind step " + job + ".0 only to reservation " + me + ".9.r\n"))
        << cm.logText();
}
