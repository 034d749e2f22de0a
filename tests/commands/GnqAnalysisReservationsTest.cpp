// The step analysis's reservation table, gathered in this process from the fixture query
// server's reservations (fixture.1.r one-time and WAITING; fixture.2.r recurring, its current
// occurrence fixture.2.r.1 ACTIVE; a-very-long-job-queue-host.example.com.3.r in SETUP), the
// checks of a step's reservations and of its machines' reservations, the blocking records of
// every machine and the step's message lists. The clock stands where each case puts it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "commands/common/CommandRoutines.h"
#include "commands/gnq/analysis/AnalysisAdapters.h"
#include "commands/gnq/analysis/AnalysisBlocking.h"
#include "commands/gnq/analysis/AnalysisGather.h"
#include "commands/gnq/analysis/AnalysisReservations.h"
#include "commands/gnq/analysis/AnalysisTables.h"
#include "commands/gnq/queue.h"
#include "job/GnMachine.h"
#include "job/Reservation.h"
#include "log/Printer.h"
#include "support/AnalysisServer.h"
#include "support/AnalysisStep.h"
#include "support/CapturePrinter.h"
#include "support/FixedClock.h"
#include "support/QueryCluster.h"
#include "support/TempDir.h"

namespace {

// fixture.1.r starts at 1893578400; fixture.2.r's own window is [1894005000, 1894008600).
constexpr time_t kNow = 1893570000;
constexpr int64_t kToWaitingStart = 1893578400 - kNow;    // 8400
// The same kind of boundary for the end of fixture.2.r's window: a limit of 438600 ends with the
// reservation, and 438601 overruns it by one second.
constexpr int64_t kToActiveEnd = 1894008600 - kNow;       // 438600
// The host part of this ID contains dots and hyphens itself, so the table and the look-ups are
// also tried with an ID that has more than one dot before its number.
const char kLong[] = "a-very-long-job-queue-host.example.com.3.r";

// One machine for each situation the reservation look-ups tell apart. rv-waiting names the unknown
// nobody.9.r first, so a look-up that stopped at an unknown ID would miss fixture.1.r behind it.
const char kMachines[] =
    "rv-free startdhere=1 startd=Idle class=batch:4:0\n"
    "rv-active startdhere=1 startd=Idle class=batch:4:0 reservation=fixture.2.r\n"
    "rv-waiting startdhere=1 startd=Idle class=batch:4:0 reservation=nobody.9.r reservation=fixture.1.r\n"
    "rv-setup startdhere=1 startd=Idle class=batch:4:0 reservation=a-very-long-job-queue-host.example.com.3.r\n";

// Each machine is set up to pass or to stop at a particular check. Some carry a second fault to
// pin down the order of the checks: bl-down also has a waiting reservation, and bl-active and
// bl-waiting have swap=1, too little for a step with a real image size.
const char kBlockingMachines[] =
    "bl-ok startdhere=1 maxstarters=8 startd=Idle class=batch:4:0 execspace=1000 swap=100000 plain=eth0\n"
    "bl-down startdhere=1 maxstarters=8 startd=Down class=batch:4:0 reservation=fixture.1.r\n"
    "bl-drain startdhere=1 maxstarters=8 startd=Drain class=batch:4:0\n"
    "bl-busy startdhere=1 maxstarters=8 startd=Busy class=batch:4:0 execspace=1000 swap=100000\n"
    "bl-susp startdhere=1 maxstarters=8 startd=Suspend class=batch:4:0\n"
    "bl-flush startdhere=1 maxstarters=8 startd=Flush class=batch:4:0\n"
    "bl-active startdhere=1 maxstarters=8 startd=Idle class=batch:4:0 reservation=fixture.2.r execspace=1000 swap=1\n"
    "bl-waiting startdhere=1 maxstarters=8 startd=Idle class=batch:4:0 reservation=fixture.1.r execspace=1000 swap=1\n"
    "bl-sfalse startdhere=1 maxstarters=8 startd=Idle class=batch:4:0 execspace=1000 swap=100000 start=(1==0)\n"
    "bl-sbad startdhere=1 maxstarters=8 startd=Idle class=batch:4:0 execspace=1000 swap=100000 start=((1==1\n"
    "bl-batch startdhere=1 maxstarters=8 startd=Idle class=batch:4:0 execspace=1000 swap=100000 mode=batch\n"
    "bl-inter startdhere=1 maxstarters=8 startd=Idle class=batch:4:0 execspace=1000 swap=100000 mode=interactive\n"
    "bl-other startdhere=1 maxstarters=8 startd=Idle class=other:2:0 execspace=1000 swap=100000\n"
    "bl-sc startdhere=1 maxstarters=8 startd=Idle class=batch:4:0 execspace=1000 swap=100000\n"
    "bl-run startdhere=1 maxstarters=8 startd=Idle class=batch:4:0 class=other:2:0 execspace=1000 swap=100000\n"
    "bl-small startdhere=1 maxstarters=8 startd=Idle class=batch:4:0 execspace=10 swap=1\n";

// A batch step runs on bl-sc, a step of class other on bl-run.
const char kBlockingJobs[] =
    "1.0 owner=alice class=batch group=grp type=serial task=ordinary:bl-sc\n"
    "2.0 owner=bob class=other group=grp type=serial task=ordinary:bl-run\n";

// Adds a controlled clock and reservation helpers to the server fixture. A case calls serve first,
// which fills the global tables, and then runs the checks on StepRecord objects against those
// tables.
class GnqAnalysisReservationsTest : public AnalysisServerTest {
protected:
    void TearDown() override {
        // The clock is process-wide and points at clock_, a member of this object, so it has to be
        // detached before the fixture is destroyed. The return code is global as well and would
        // otherwise carry over into the next case.
        Clock::set(nullptr);
        set_rc(0);
        AnalysisServerTest::TearDown();
    }
    // The fixture server over the machines (and jobs), with the further keywords; the clock
    // stands at kNow once the tables are gathered.
    void serve(const std::string& globals, const char* machines = kMachines, const char* jobs = "",
               const std::vector<std::string>& options = {}) {
        serveFiles(globals, machines, jobs, "", options);
        Clock::set(&clock_);
    }
    void gather(std::vector<const char*> hosts) {
        // Gathers without the fixed clock, in the same order as serve, and then sets it again so
        // that later reservation checks measure from kNow.
        Clock::set(nullptr);
        AnalysisServerTest::gather(hosts);
        Clock::set(&clock_);
    }
    // Uses EXPECT because a fatal ASSERT can not be used in a function that returns a value. After
    // a failed look-up the caller gets null and goes on with it.
    GnMachine* machine(const char* name) {
        GNQ_MACH_INFO* r = find_gnq_mach_info(name, &cluster_all_machines);
        EXPECT_NE(r, nullptr) << name;
        return r ? r->machine : nullptr;
    }
    // A machine test's answer and text ("" for none).
    struct Tested {
        int rc;
        std::string text;
    };
    Tested test(int (*t)(GnMachine*, GNQ_STEP*, char**), const char* name, GNQ_STEP* step) {
        char* text = nullptr;
        // The order inside the braces matters: a braced initializer list is evaluated from left to
        // right, so t has filled in text before text is read. With parentheses the order would not
        // be guaranteed.
        Tested out{t(machine(name), step, &text), text ? text : ""};
        // The machine tests hand over an allocated text that the caller must free. When a test
        // passes, text is still null and free does nothing.
        std::free(text);
        return out;
    }

    // Clock::set receives the address of this member, so it must live for as long as the clock is
    // set. TearDown ends that.
    FixedClock clock_{kNow};
};

// Turns a missing entry into the word "null", so found and missing reservations can be compared as
// strings and a failure prints readable IDs.
std::string idOf(GNQDS_RESERVATION* r) { return r ? r->id : "null"; }

}  // namespace

TEST_F(GnqAnalysisReservationsTest, TableSettingsAndLookUps) {
    // A fatal assertion inside serve only leaves serve itself. The wrapper makes the case stop
    // here as well, instead of going on with tables that were never gathered.
    ASSERT_NO_FATAL_FAILURE(serve("RESERVATION_CAN_BE_EXCEEDED = FALSE\nRESERVATION_MIN_ADVANCE_TIME = 7\n"
                                  "RESERVATION_SETUP_TIME = 120\n"));
    EXPECT_EQ(gnqds_reservation_can_be_exceeded, 0);
    EXPECT_EQ(gnqds_reservation_min_advance_time, 7);
    EXPECT_EQ(gnqds_reservation_setup_time, 120);
    ASSERT_NE(global_vec_gnqds_reservation, nullptr);
    // Fatal, because the loop below indexes the entries up to 2. The loop also fixes their order
    // in the table.
    ASSERT_EQ(global_vec_gnqds_reservation->size(), 3);
    const char* ids[] = {"fixture.1.r", "fixture.2.r", kLong};
    for (int i = 0; i < 3; ++i) {
        GNQDS_RESERVATION* r = (*global_vec_gnqds_reservation)[i];
        EXPECT_STREQ(r->id, ids[i]);
        ASSERT_NE(r->reservation, nullptr);
        EXPECT_EQ(r->reservation->id, ids[i]);
    }
    // The recurring reservation holds its own copy of its current occurrence, marked so.
    Reservation* recurring = (*global_vec_gnqds_reservation)[1]->reservation;
    ASSERT_NE(recurring->first_occurrence, nullptr);
    EXPECT_TRUE(recurring->first_occurrence->is_occurrence);
    EXPECT_EQ(recurring->first_occurrence->id, "fixture.2.r.1");
    // A recurring reservation is judged by its current occurrence and a one-time reservation by
    // itself. Here fixture.2.r resolves to fixture.2.r.1, whose state is ACTIVE.
    EXPECT_EQ(EffectiveReservation(recurring), recurring->first_occurrence);
    EXPECT_EQ(EffectiveReservation(recurring)->state, Reservation::ACTIVE);
    EXPECT_EQ(EffectiveReservation((*global_vec_gnqds_reservation)[0]->reservation),
              (*global_vec_gnqds_reservation)[0]->reservation);

    // An ID with an occurrence number finds the whole recurring reservation, even for an
    // occurrence that is not the current one: fixture.2.r.4 gives fixture.2.r. A mere beginning of
    // an ID, such as fixture.1, finds nothing, and a null ID is accepted and finds nothing.
    struct Find {
        const char* id;
        const char* found;
    } finds[] = {{"fixture.1.r", "fixture.1.r"}, {"fixture.2.r.4", "fixture.2.r"}, {"fixture.2.r", "fixture.2.r"},
                 {"fixture.1", "null"},          {"nobody.9.r", "null"},           {nullptr, "null"}};
    for (const Find& f : finds) EXPECT_EQ(idOf(Find_GNQDS_RESERVATION(f.id)), f.found) << (f.id ? f.id : "null");

    // fixture.1.r: alice's, for alice and bob.
    EXPECT_EQ(IsAllowedToUseReservationID("fixture.1.r", "alice"), 1);
    EXPECT_EQ(IsAllowedToUseReservationID("fixture.1.r", "bob"), 1);
    EXPECT_EQ(IsAllowedToUseReservationID("fixture.1.r", "carol"), 0);
    // An unknown reservation, a null ID and a null user all answer 0, the same as a user who is
    // not on the list, so callers can not tell these cases apart by the result.
    EXPECT_EQ(IsAllowedToUseReservationID("nobody.9.r", "alice"), 0);
    EXPECT_EQ(IsAllowedToUseReservationID(nullptr, "alice"), 0);
    EXPECT_EQ(IsAllowedToUseReservationID("fixture.1.r", nullptr), 0);

    // A machine's reservations: the unknown one is passed over; SETUP is neither.
    EXPECT_EQ(idOf(MachineHasActiveReservation(machine("rv-active"))), "fixture.2.r");
    EXPECT_EQ(idOf(MachineHasWaitingReservation(machine("rv-active"))), "null");
    EXPECT_EQ(idOf(MachineHasWaitingReservation(machine("rv-waiting"))), "fixture.1.r");
    EXPECT_EQ(idOf(MachineHasActiveReservation(machine("rv-waiting"))), "null");
    EXPECT_EQ(idOf(MachineHasActiveReservation(machine("rv-setup"))), "null");
    EXPECT_EQ(idOf(MachineHasWaitingReservation(machine("rv-setup"))), "null");
    EXPECT_EQ(idOf(MachineHasWaitingReservation(machine("rv-free"))), "null");
    // A null machine is answered with null, like a machine without a reservation.
    EXPECT_EQ(idOf(MachineHasActiveReservation(nullptr)), "null");
}

TEST_F(GnqAnalysisReservationsTest, AFailedQueryLeavesNoTableAndEveryIdUnknown) {
    ASSERT_NO_FATAL_FAILURE(serve(""));
    // Stopping the server after the tables are gathered makes just the next query fail, while the
    // table from the first gathering stays in the global.
    ASSERT_EQ(server_.stop(), 0);
    printer_->clear();
    // The function returns its result and leaves the global table alone. That is why the case
    // itself releases the old table and stores the new, null one.
    SimpleVector<GNQDS_RESERVATION*>* table = GetAdvanceReservationInfo();
    EXPECT_EQ(table, nullptr);
    EXPECT_NE(printer_->all().find(": 2512-301 An error occurred while receiving data from the Gantr_negotiator daemon"),
              std::string::npos)
        << printer_->all();
    // A null table alone does not show a failure, since a server without reservations gives null
    // too. The return code of 1 and the printed message make the difference.
    EXPECT_EQ(get_rc(), 1);
    // The table left null: every named reservation is unknown.
    FreeAdvanceReservationInfo(global_vec_gnqds_reservation);
    // Stored after the old table has been freed. In the other order the old table would be lost,
    // and without this line the global would point at freed memory.
    global_vec_gnqds_reservation = table;
    EXPECT_EQ(Find_GNQDS_RESERVATION("fixture.1.r"), nullptr);
    StepRecord step("batch");
    step.s.reservation_id = const_cast<char*>("fixture.2.r");
    // The lambda runs while output is captured, so the inner EXPECT checks the return value and
    // the outer one the text of the same call.
    EXPECT_EQ(printed([&] { EXPECT_EQ(BasicReservationCheck(&step), 1); }),
              "The reservation ID of this job step is fixture.2.r. This reservation is not known to the Central Manager at "
              "the present time.\n");
}

TEST_F(GnqAnalysisReservationsTest, NoReservationIsNoErrorAndNoTable) {
    printer_->clear();
    // With this option the server answers without reservations, and the gathering itself must
    // already leave the table null and the return code 0.
    ASSERT_NO_FATAL_FAILURE(serve("", kMachines, "", {"-N"}));
    EXPECT_EQ(global_vec_gnqds_reservation, nullptr);
    EXPECT_EQ(get_rc(), 0);
    printer_->clear();
    // Asked directly, the query gives null again but prints nothing and keeps the return code at
    // 0, in contrast to the failed query in the case above.
    EXPECT_EQ(GetAdvanceReservationInfo(), nullptr);
    EXPECT_EQ(printer_->all(), "");
    EXPECT_EQ(get_rc(), 0);
    // The machine still names fixture.2.r, but without a table the ID can not be resolved, so the
    // machine counts as having no active reservation.
    EXPECT_EQ(idOf(MachineHasActiveReservation(machine("rv-active"))), "null");
}

TEST_F(GnqAnalysisReservationsTest, TheStepsRequestedAndBoundReservation) {
    ASSERT_NO_FATAL_FAILURE(serve(""));
    const std::string req = "The requested reservation ID of this job step is ";
    const std::string bound = "The reservation ID of this job step is ";
    // The results are 0 when nothing keeps the step back, 1 when its reservation does, and -1 for
    // unusable input. A missing owner gives -1 even for a step without any reservation, so the
    // owner is needed in every case. Result 1 usually comes with a line, but the earlier
    // occurrence fixture.2.r.0 gives 1 and prints nothing.
    struct Case {
        const char* requested;
        const char* bound;
        const char* owner;
        int result;
        std::string out;
    } cases[] = {
        {"MAKERES", nullptr, "carol", 1, req + "MAKERES. This reservation can not be made at the present time.\n"},
        {"nobody.9.r", nullptr, "carol", 1,
         req + "nobody.9.r. This reservation is not known to the Central Manager at the present time.\n"},
        {"fixture.1.r", nullptr, "carol", 1,
         req + "fixture.1.r. However, the owner of this job step (carol) is not allowed to use this reservation.\n"},
        {"fixture.1.r", nullptr, "bob", 0, ""},
        {nullptr, nullptr, "carol", 0, ""},
        {"fixture.1.r", nullptr, nullptr, -1, ""},
        {nullptr, nullptr, nullptr, -1, ""},
        {nullptr, "nobody.9.r", "carol", 1,
         bound + "nobody.9.r. This reservation is not known to the Central Manager at the present time.\n"},
        {nullptr, "fixture.1.r", "carol", 1,
         bound + "fixture.1.r. The job step can not start since the state of this reservation is: WAITING.\n"},
        {nullptr, kLong, "carol", 1,
         bound + kLong + ". The job step can not start since the state of this reservation is: SETUP.\n"},
        // The active occurrence is 1: a later one is named, the step may start in the active one
        // or in the reservation as a whole, an earlier one keeps it back without a line.
        {nullptr, "fixture.2.r.5", "carol", 1,
         "The step is bound to fixture.2.r.5, which starts later than the currently active occurrence, fixture.2.r.1.\n"},
        {nullptr, "fixture.2.r.1", "carol", 0, ""},
        {nullptr, "fixture.2.r", "carol", 0, ""},
        {nullptr, "fixture.2.r.0", "carol", 1, ""},
        {"fixture.2.r", "fixture.2.r.1", "bob", 0, ""},
    };
    for (const Case& c : cases) {
        // A new step for each case, so a requested or bound ID from one case can not influence the
        // next.
        StepRecord step("batch");
        step.s.requested_res_id = const_cast<char*>(c.requested);
        step.s.reservation_id = const_cast<char*>(c.bound);
        step.job.owner = const_cast<char*>(c.owner);
        const std::string what = std::string(c.requested ? c.requested : "-") + " " + (c.bound ? c.bound : "-");
        EXPECT_EQ(printed([&] { EXPECT_EQ(BasicReservationCheck(&step), c.result) << what; }), c.out) << what;
    }
    // A cancelled or completed reservation keeps nothing back.
    Reservation* one = Find_GNQDS_RESERVATION("fixture.1.r")->reservation;
    for (int state : {Reservation::CANCEL, Reservation::COMPLETE}) {
        one->state = state;
        StepRecord step("batch");
        step.s.reservation_id = const_cast<char*>("fixture.1.r");
        EXPECT_EQ(printed([&] { EXPECT_EQ(BasicReservationCheck(&step), 0); }), "") << state;
    }
    StepRecord step("batch");
    EXPECT_EQ(BasicReservationCheck(nullptr), -1);
    // With an empty machine list the check answers -1 and prints nothing, although a step without
    // a reservation otherwise gets 0. BasicReservationCheck2 treats the empty list differently and
    // answers 1.
    HostListOf none({});
    EXPECT_EQ(printed([&] { EXPECT_EQ(BasicReservationCheck(&step), -1); }), "");
}

TEST_F(GnqAnalysisReservationsTest, MachineTestsOfActiveAndWaitingReservations) {
    // Exceeding is switched off because test 2 accepts any overrun while it is allowed. The cases
    // below switch it on for one call to show that.
    ASSERT_NO_FATAL_FAILURE(serve("RESERVATION_CAN_BE_EXCEEDED = FALSE\n"));
    // Three steps for three relations to a machine's reservation: no reservation, a different one,
    // and the same one. Each machine test answers 1 when it has no objection, 0 with a text when
    // it has one, and -1 for missing arguments.
    StepRecord none("batch"), other("batch"), bound("batch");
    other.s.reservation_id = const_cast<char*>("fixture.1.r");
    bound.s.reservation_id = const_cast<char*>("fixture.2.r");

    // Test 1: another's active not-shared reservation.
    EXPECT_EQ(test(MachinesReservationTest1, "rv-active", &other).rc, 0);
    EXPECT_EQ(test(MachinesReservationTest1, "rv-active", &other).text,
              "rv-active : Machine has an active not shared reservation (fixture.2.r). Job step has a different reservation "
              "(fixture.1.r).\n");
    EXPECT_EQ(test(MachinesReservationTest1, "rv-active", &none).rc, 0);
    EXPECT_EQ(test(MachinesReservationTest1, "rv-active", &none).text,
              "rv-active : Machine has an active not shared reservation (fixture.2.r). Job step has no reservation.\n");
    // The step is bound to the very reservation that is active on the machine, so test 1 lets it
    // through. Whether it also ends in time is left to test 2.
    EXPECT_EQ(test(MachinesReservationTest1, "rv-active", &bound).rc, 1);
    // Test 1 looks at active reservations only. The waiting one on this machine is the concern of
    // test 3.
    EXPECT_EQ(test(MachinesReservationTest1, "rv-waiting", &none).rc, 1);
    EXPECT_EQ(test(MachinesReservationTest1, "rv-free", &none).rc, 1);
    // Shared while active: no one is kept off.
    Reservation* occurrence = Find_GNQDS_RESERVATION("fixture.2.r")->reservation->first_occurrence;
    // The state is set on the occurrence and not on the recurring reservation, because the
    // occurrence is what counts as the reservation's current state. It is set back below, as test
    // 2 needs an active reservation.
    occurrence->state = Reservation::ACTIVE_SHARED;
    EXPECT_EQ(test(MachinesReservationTest1, "rv-active", &none).rc, 1);
    occurrence->state = Reservation::ACTIVE;

    // Test 2: the bound step's wall-clock limit against the reservation's own end.
    struct Wall {
        int64_t limit;
        int rc;
    } walls[] = {{kToActiveEnd - 1, 1}, {kToActiveEnd, 1}, {kToActiveEnd + 1, 0}};
    for (const Wall& w : walls) {
        bound.limits.wall_hard = w.limit;
        EXPECT_EQ(test(MachinesReservationTest2, "rv-active", &bound).rc, w.rc) << w.limit;
    }
    // Relies on the limit left by the last round of the loop, one second past the end. Changing
    // the order of the values would change what this line and the can-be-exceeded check below see.
    EXPECT_EQ(test(MachinesReservationTest2, "rv-active", &bound).text,
              "rv-active : Machine has an active reservation (fixture.2.r) that is incompatible with this job step.\n");
    // Not bound to it, or bound elsewhere: not this test's business.
    other.limits.wall_hard = none.limits.wall_hard = kToActiveEnd + 1;
    EXPECT_EQ(test(MachinesReservationTest2, "rv-active", &other).rc, 1);
    EXPECT_EQ(test(MachinesReservationTest2, "rv-active", &none).rc, 1);
    EXPECT_EQ(test(MachinesReservationTest2, "rv-free", &bound).rc, 1);
    // The global is set directly instead of serving again. The same overrunning step now passes,
    // and the setting is put back for the checks that follow.
    gnqds_reservation_can_be_exceeded = 1;
    EXPECT_EQ(test(MachinesReservationTest2, "rv-active", &bound).rc, 1);
    gnqds_reservation_can_be_exceeded = 0;

    // Test 3: a waiting reservation that starts before the step would end.
    none.limits.wall_hard = kToWaitingStart;
    EXPECT_EQ(test(MachinesReservationTest3, "rv-waiting", &none).rc, 1);
    none.limits.wall_hard = kToWaitingStart + 1;
    const Tested late = test(MachinesReservationTest3, "rv-waiting", &none);
    EXPECT_EQ(late.rc, 0);
    EXPECT_EQ(late.text, "rv-waiting : Machine has a waiting reservation (fixture.1.r) that is incompatible with this job step.\n");
    // Neither a reservation in SETUP nor an active one is a waiting one, so test 3 has no
    // objection even with the longer limit.
    EXPECT_EQ(test(MachinesReservationTest3, "rv-setup", &none).rc, 1);
    EXPECT_EQ(test(MachinesReservationTest3, "rv-active", &none).rc, 1);

    // Each of the three arguments is left out in turn. All three tests answer -1, and text stays
    // null, so a caller has nothing to free after an error.
    for (auto t : {MachinesReservationTest1, MachinesReservationTest2, MachinesReservationTest3}) {
        char* text = nullptr;
        EXPECT_EQ(t(nullptr, &none, &text), -1);
        EXPECT_EQ(t(machine("rv-free"), nullptr, &text), -1);
        EXPECT_EQ(t(machine("rv-free"), &none, nullptr), -1);
        EXPECT_EQ(text, nullptr);
    }
}

TEST_F(GnqAnalysisReservationsTest, ALongMachineNameIsKeptWhole) {
    // The name appears at the start of the answer, so a text buffer of a fixed smaller size would
    // cut it. The comparison covers the entire text, including what follows the name.
    const std::string name(3000, 'n');
    const std::string line = name + " startdhere=1 startd=Idle class=batch:4:0 reservation=fixture.2.r\n";
    ASSERT_NO_FATAL_FAILURE(serve("", line.c_str()));
    StepRecord none("batch");
    const Tested t = test(MachinesReservationTest1, name.c_str(), &none);
    EXPECT_EQ(t.rc, 0);
    EXPECT_EQ(t.text, name + " : Machine has an active not shared reservation (fixture.2.r). Job step has no reservation.\n");
}

TEST_F(GnqAnalysisReservationsTest, EveryMachineKeptOffPrintsEachTextAfterTheSummary) {
    ASSERT_NO_FATAL_FAILURE(serve("RESERVATION_CAN_BE_EXCEEDED = FALSE\n"));
    StepRecord step("batch");
    // At 8401 seconds the step without a reservation fails test 3 on rv-waiting, and it fails test
    // 1 on rv-active whatever its limit. One machine that passes all three tests is enough for
    // result 0 and no output.
    step.limits.wall_hard = kToWaitingStart + 1;
    // rv-free passes all three.
    EXPECT_EQ(printed([&] { EXPECT_EQ(BasicReservationCheck2(&step), 0); }), "");

    const std::string cluster =
        "All machines in the Gantrel cluster have one or more job reservations that are incompatible with this job step.\n\n";
    // A machine's own text already ends in a newline. The summary printing adds another, so a
    // blank line follows each machine.
    const std::string active =
        "rv-active : Machine has an active not shared reservation (fixture.2.r). Job step has no reservation.\n\n";
    const std::string waiting =
        "rv-waiting : Machine has a waiting reservation (fixture.1.r) that is incompatible with this job step.\n\n";
    {
        // This list stands in for the analysed machines until the end of the block. With rv-free
        // no longer among them, no machine passes.
        HostListOf list({find_gnq_mach_info("rv-active", &cluster_all_machines),
                         find_gnq_mach_info("rv-waiting", &cluster_all_machines)});
        EXPECT_EQ(printed([&] { EXPECT_EQ(BasicReservationCheck2(&step), 1); }), cluster + active + waiting);
        // With a host list its wording.
        const char* hosts[] = {"rv-active", "rv-waiting", nullptr};
        // The wording follows Host_List and not the list of machines: the machines are the same as
        // in the check above, yet the summary changes.
        Host_List = const_cast<char**>(hosts);
        EXPECT_EQ(printed([&] { EXPECT_EQ(BasicReservationCheck2(&step), 1); }),
                  "All machines in the specified host list have one or more job reservations that are incompatible with "
                  "this job step.\n\n" +
                      active + waiting);
        // Host_List points at the local array hosts, which ends with this block, so it must be
        // cleared here.
        Host_List = nullptr;
    }
    {
        // With no machines at all, none passes, so the result is 1 and the summary is printed with
        // no machine text after it.
        HostListOf empty({});
        EXPECT_EQ(printed([&] { EXPECT_EQ(BasicReservationCheck2(&step), 1); }), cluster);
    }
    {
        // An entry without a machine is an error. rv-active before it has already failed with a
        // text, yet nothing is printed, so the output has to wait until all entries have been
        // examined.
        GNQ_MACH_INFO bare{};
        HostListOf list({find_gnq_mach_info("rv-active", &cluster_all_machines), &bare});
        EXPECT_EQ(printed([&] { EXPECT_EQ(BasicReservationCheck2(&step), -1); }), "");
    }
    // A null step gives 0 here, whereas BasicReservationCheck gives -1 for it.
    EXPECT_EQ(BasicReservationCheck2(nullptr), 0);
}

// ----- message lists and blocking records

TEST_F(GnqAnalysisReservationsTest, MessageListsByKindAndFabrics) {
    ASSERT_NO_FATAL_FAILURE(serve(""));
    // No switch fabric is configured, yet each list must still hold one vector, which is why
    // msg_fabrics is 1 below and not 0.
    ASSERT_EQ(cluster_swf_count, 0);
    struct Case {
        const char* blocking;
        bool blocking_set;
    } cases[] = {{nullptr, false}, {"UNSPECIFIED", false}, {"UNLIMITED", true}, {"4", true}};
    // Null and UNSPECIFIED both count as no blocking, while UNLIMITED and a number count as
    // blocking. The kind decides which lists exist: msg_blocks, msg_some and msg_none for a
    // blocking step, msg_basic and msg_nb_extra for the others. The remaining lists exist for
    // both.
    for (const Case& c : cases) {
        StepRecord step("batch");
        step.node(1, 1, 1);
        step.node(1, 1, 1);
        step.s.blocking = const_cast<char*>(c.blocking);
        EXPECT_EQ(StepIsBlocking(&step), c.blocking_set);
        Set_GNQDS_MessageBuffers(&step);
        ASSERT_EQ(step.s.msg_fabrics, 1);
        // A list counts as empty only if it exists, has a first vector and that vector holds no
        // text, so a missing list fails the check as well.
        auto empty = [](Vector<char*>** list) { return list && list[0] && list[0]->size() == 0; };
        for (Vector<char*>** list : {step.s.msg_all, step.s.msg_zero, step.s.msg_summary}) EXPECT_TRUE(empty(list));
        for (Vector<char*>** list : {step.s.msg_blocks, step.s.msg_some, step.s.msg_none})
            EXPECT_EQ(list != nullptr, c.blocking_set) << (c.blocking ? c.blocking : "null");
        for (Vector<char*>** list : {step.s.msg_basic, step.s.msg_nb_extra})
            EXPECT_EQ(list != nullptr, !c.blocking_set) << (c.blocking ? c.blocking : "null");
        for (_gnq_node* n : step.nodes) {
            EXPECT_TRUE(empty(n->msg_node));
            EXPECT_TRUE(empty(n->assigned));
        }
        // A second run releases the texts of the first (AddressSanitizer finds any left).
        step.s.msg_zero[0]->insert(AnalysisText("zero\n"));
        step.nodes[1]->assigned[0]->insert(AnalysisText("bl-ok\n"));
        Set_GNQDS_MessageBuffers(&step);
        EXPECT_TRUE(empty(step.s.msg_zero));
        EXPECT_TRUE(empty(step.nodes[1]->assigned));
    }
    // Three fabrics: three vectors a list; a step that changed kind keeps no list of the other.
    cluster_swf_count = 3;
    StepRecord step("batch");
    step.node(1, 1, 1);
    Set_GNQDS_MessageBuffers(&step);
    EXPECT_EQ(step.s.msg_fabrics, 3);
    EXPECT_EQ(step.nodes[0]->msg_fabrics, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(step.s.msg_basic[i]->size(), 0);
    // The text goes into the last of the three vectors, so a release that handled only the first
    // vector would leave it behind.
    step.s.msg_basic[2]->insert(AnalysisText("bl-ok\n"));
    step.s.blocking = const_cast<char*>("UNLIMITED");
    // The step is now a blocking one. Its old non-blocking lists must be freed with the count they
    // were made with and set to null, even though the new kind never fills them.
    Set_GNQDS_MessageBuffers(&step);
    EXPECT_EQ(step.s.msg_basic, nullptr);
    EXPECT_EQ(step.s.msg_nb_extra, nullptr);
    ASSERT_NE(step.s.msg_none, nullptr);
    EXPECT_EQ(step.s.msg_none[2]->size(), 0);
    // The count is a global and is put back for later cases. The null step that follows must
    // simply be accepted.
    cluster_swf_count = 0;
    Set_GNQDS_MessageBuffers(nullptr);

    // The step record's release frees the lists with it.
    auto* record = new _gnq_step{};
    // This record is released by Free_GNQ_STEP, so the value is an allocated text and not a
    // literal as in the steps above.
    record->blocking = AnalysisText("2");
    Set_GNQDS_MessageBuffers(record);
    record->msg_none[0]->insert(AnalysisText("bl-down\n"));
    Free_GNQ_STEP(record);
    // Free_GNQ_STEP releases what the record holds and clears the pointer but leaves the record
    // itself, so it can still be read here and has to be deleted separately.
    EXPECT_EQ(record->msg_none, nullptr);
    delete record;
}

namespace {

// Runs CreateBlockingRecords over a cluster that has a machine for many of the checks, then reads
// the records through small helpers. Teardown and the fixed clock come from the base class.
class GnqAnalysisBlockingTest : public GnqAnalysisReservationsTest {
protected:
    void serveBlocking(const std::string& globals = "") {
        // The START_CLASS expression is true only while no batch step runs on the machine. On
        // bl-sc one is running, so 1 < 1 is false. The step on bl-run is of class other and does
        // not count, so 0 < 1 holds there.
        serve("RESERVATION_CAN_BE_EXCEEDED = FALSE\nSTART_CLASS[batch] = batch < 1\n" + globals, kBlockingMachines,
              kBlockingJobs);
    }
    // "machine:reason" of every cluster machine, "machine:+initiators" when usable.
    static std::string verdicts() {
        std::string out;
        for (int i = 0; i < cluster_all_machines.size(); ++i) {
            GNQ_MACH_INFO* r = cluster_all_machines[i];
            out += (i ? " " : "") + std::string(r->machine->name().c_str()) + ":";
            // A missing record is written as "none" and not dereferenced, so the comparison shows
            // which machine was left out.
            if (!r->blocking) {
                out += "none";
                continue;
            }
            EXPECT_STREQ(r->blocking->class_name, "batch");
            out += r->blocking->usable ? "+" + std::to_string(r->blocking->free_initiators)
                                       : std::to_string(r->blocking->reason);
        }
        return out;
    }
    // The batch step with its library step, its wall-clock limit reaching past fixture.1.r's start.
    static GNQ_STEP* reachingPastWaiting(StepRecord& step) {
        step.step();
        // One second past the start of fixture.1.r, so test 3 fails on bl-waiting. With the limit
        // at 8400 that machine would get past it.
        step.limits.wall_hard = kToWaitingStart + 1;
        return &step;
    }
    int reasonOf(const char* name) {
        GNQ_MACH_INFO* r = find_gnq_mach_info(name, &cluster_all_machines);
        // -100 is none of the reasons compared here. It keeps a missing machine or record apart
        // from 0, which a usable machine has.
        return r && r->blocking ? r->blocking->reason : -100;
    }
    std::string line(const char* name, GNQ_STEP* step, int fabric = 0) {
        // The text is allocated for the caller and freed below. A null answer becomes the word
        // "null", which lets a comparison fail instead of crashing.
        char* text = BlockingReasonText(find_gnq_mach_info(name, &cluster_all_machines), step, fabric);
        std::string out = text ? text : "null";
        std::free(text);
        return out;
    }
};

}  // namespace

TEST_F(GnqAnalysisBlockingTest, FirstFailingCheckOfEveryMachine) {
    ASSERT_NO_FATAL_FAILURE(serveBlocking());
    StepRecord step("batch");
    // Each record keeps the first check that fails, so the order of the checks shows in the
    // numbers. A usable machine shows its free initiators, here +4 from class=batch:4:0. bl-small
    // is still usable because this step does not yet ask for more than it has.
    ASSERT_EQ(CreateBlockingRecords(reachingPastWaiting(step)), 0);
    // Down before its waiting reservation; test 1 on bl-active, test 3 on bl-waiting, before their
    // image size; START false; a START that does not parse fails nothing; the batch step on the
    // interactive machine; no initiator of the class; START_CLASS false where a batch step runs.
    EXPECT_EQ(verdicts(),
              "bl-ok:+4 bl-down:1 bl-drain:2 bl-busy:+4 bl-susp:4 bl-flush:5 bl-active:23 bl-waiting:25 bl-sfalse:10 "
              "bl-sbad:+4 bl-batch:+4 bl-inter:11 bl-other:6 bl-sc:14 bl-run:+4 bl-small:+4");

    // Bound to the active reservation past its end: test 2. The image size comes after the
    // reservations, the executable's size before it.
    step.s.reservation_id = const_cast<char*>("fixture.2.r");
    // Being bound to fixture.2.r takes the step past test 1 on bl-active, and 438601 seconds make
    // it fail test 2, hence 24 instead of 23.
    step.limits.wall_hard = kToActiveEnd + 1;
    // An image of 50 exceeds the swap of 1 on both bl-active and bl-small. bl-active still reports
    // its reservation, which shows that the reservation is checked first.
    step.s.image_size = 50;
    // 100 is more than the 10 available on bl-small but fits into the 1000 on bl-active, so only
    // the first of these two stops at reason 17.
    step.library->exec_size = 100;
    ASSERT_EQ(CreateBlockingRecords(&step), 0);
    EXPECT_EQ(reasonOf("bl-active"), 24);
    EXPECT_EQ(reasonOf("bl-small"), 17);
    // With the executable's size out of the way, bl-small gets as far as the image check and
    // reports 18. bl-ok has swap=100000 and stays usable.
    step.library->exec_size = 0;
    ASSERT_EQ(CreateBlockingRecords(&step), 0);
    EXPECT_EQ(reasonOf("bl-small"), 18);
    EXPECT_EQ(reasonOf("bl-ok"), 0);
    // The same step is used again below, so the values are put back. Otherwise the size or
    // reservation checks could hide the reasons tested next.
    step.s.image_size = 0;
    step.s.reservation_id = nullptr;
    step.limits.wall_hard = kToWaitingStart + 1;

    // An interactive step on the batch-only machine; not_shared beside another step; a
    // not_shared step running there.
    step.s.job_mode = 1;
    step.s.node_usage = 2;
    ASSERT_EQ(CreateBlockingRecords(&step), 0);
    EXPECT_EQ(reasonOf("bl-batch"), 12);
    EXPECT_EQ(reasonOf("bl-inter"), 0);
    EXPECT_EQ(reasonOf("bl-run"), 21);
    EXPECT_EQ(line("bl-run", &step),
              "bl-run : This job step asks for \"node_usage = not_shared\". However, there is another job step running "
              "on this machine.\n");
    EXPECT_EQ(reasonOf("bl-ok"), 0);
    step.s.job_mode = 0;
    step.s.node_usage = 0;
    GNQ_MACH_INFO* run = find_gnq_mach_info("bl-run", &cluster_all_machines);
    ASSERT_GT(run->active_jobsteps->size(), 0);
    // This is the running step in the gathered tables, not a copy made for the test. The flag set
    // on it is therefore visible to the check and must be cleared again afterwards.
    GNQ_STEP* running = (*run->active_jobsteps)[0]->step;
    running->flags |= GNQ_F_NOT_SHARED;
    ASSERT_EQ(CreateBlockingRecords(&step), 0);
    // The opposite direction of reason 21: there the new step refuses company, here the running
    // step does.
    EXPECT_EQ(reasonOf("bl-run"), 15);
    EXPECT_EQ(line("bl-run", &step), "bl-run : A job step that asks for \"node_usage = not_shared\" is running on this machine.\n");
    running->flags &= ~GNQ_F_NOT_SHARED;

    // Requirements: false fails, one that cannot be evaluated fails nothing.
    struct Req {
        // An unknown name can not be evaluated and is let through, like the START of bl-sbad,
        // while a comparison that is plainly false gives reason 9. bl-down keeps reason 1 in both
        // rounds, so the daemon's state is checked before the requirements.
        const char* text;
        int reason;
    } reqs[] = {{"(Arch == \"nosuch\")", 9}, {"(NoSuchName == 1)", 0}};
    for (const Req& r : reqs) {
        StepRecord withReq("batch");
        withReq.node(1, 1, 1, r.text);
        withReq.limits.wall_hard = kToWaitingStart + 1;
        ASSERT_EQ(CreateBlockingRecords(&withReq), 0);
        EXPECT_EQ(reasonOf("bl-ok"), r.reason) << r.text;
        EXPECT_EQ(reasonOf("bl-down"), 1) << r.text;
    }

    // An adapter requirement only bl-ok's plain adapter meets.
    _gnq_adapter_req eth{};
    eth.adapter = const_cast<char*>("eth0");
    // eth and reqlist are locals lent to the step. They are destroyed before step, which was
    // declared earlier, so the step's pointer and count are cleared once the checks are done.
    GNQ_ADAPTER_REQ* reqlist[] = {&eth};
    step.s.adapter_reqs = reqlist;
    step.s.adapter_req_count = 1;
    ASSERT_EQ(CreateBlockingRecords(&step), 0);
    EXPECT_EQ(reasonOf("bl-ok"), 0);
    EXPECT_EQ(reasonOf("bl-run"), 19);
    // bl-active has no eth0 either, but it reports its reservation, so the reservation tests come
    // before the adapter requirement.
    EXPECT_EQ(reasonOf("bl-active"), 23);
    step.s.adapter_reqs = nullptr;
    step.s.adapter_req_count = 0;

    // A step without a class can not be matched with initiators, so it is refused with -1, like a
    // null step.
    StepRecord classless(nullptr);
    EXPECT_EQ(CreateBlockingRecords(&classless), -1);
    EXPECT_EQ(CreateBlockingRecords(nullptr), -1);
}

TEST_F(GnqAnalysisBlockingTest, BusyFailsWhenTheClusterSaysSo) {
    // Without this setting the same machine is usable with 4 initiators, as in the first case.
    // With it, Busy becomes reason 3 and the other machines are unaffected.
    ASSERT_NO_FATAL_FAILURE(serveBlocking("BUSY_STATE_UNAVAILABLE = 1\n"));
    StepRecord step("batch");
    ASSERT_EQ(CreateBlockingRecords(&step), 0);
    EXPECT_EQ(reasonOf("bl-busy"), 3);
    EXPECT_EQ(reasonOf("bl-ok"), 0);
}

TEST_F(GnqAnalysisBlockingTest, HostListMachinesShareTheClusterRecords) {
    ASSERT_NO_FATAL_FAILURE(serveBlocking());
    // Gathers again with two named hosts. The host list keeps the order of the names, which the
    // indexes below rely on.
    gather({"bl-down", "bl-ok"});
    StepRecord step("batch");
    ASSERT_EQ(CreateBlockingRecords(&step), 0);
    ASSERT_EQ(hostlist_machines->size(), 2);
    // Compares the pointers and not the contents: both entries must refer to the same record. Such
    // a record must be freed only once.
    EXPECT_EQ((*hostlist_machines)[0]->blocking, find_gnq_mach_info("bl-down", &cluster_all_machines)->blocking);
    EXPECT_EQ((*hostlist_machines)[1]->blocking, find_gnq_mach_info("bl-ok", &cluster_all_machines)->blocking);
    EXPECT_EQ((*hostlist_machines)[1]->blocking->usable, 1);
    // Built again, the old records are released and shared anew.
    ASSERT_EQ(CreateBlockingRecords(&step), 0);
    // The first run's records are gone by now, so a host-list entry that was not updated would
    // point at freed memory.
    EXPECT_EQ((*hostlist_machines)[0]->blocking, find_gnq_mach_info("bl-down", &cluster_all_machines)->blocking);

    // A host-list machine the cluster list does not hold.
    auto* elsewhere = new GnMachine;
    // The machine is reference counted. It is held by this reference and given up with rel_ref at
    // the end instead of being deleted.
    elsewhere->get_ref(nullptr);
    elsewhere->init(string("bl-elsewhere"));
    GNQ_MACH_INFO stranger{};
    stranger.machine = elsewhere;
    {
        // The bl-ok entry is read from the current host list before the new list takes its place,
        // as the argument is evaluated before the constructor runs.
        HostListOf list({(*hostlist_machines)[1], &stranger});
        EXPECT_EQ(CreateBlockingRecords(&step), -1);
        // The failure does not undo what was done before it: bl-ok already has its shared record,
        // while the stranger after it has none.
        EXPECT_EQ(list.list[0]->blocking, find_gnq_mach_info("bl-ok", &cluster_all_machines)->blocking);
        EXPECT_EQ(stranger.blocking, nullptr);
    }
    elsewhere->rel_ref(nullptr);
}

TEST_F(GnqAnalysisBlockingTest, EmptyClusterList) {
    ASSERT_NO_FATAL_FAILURE(serveBlocking());
    StepRecord step("batch");
    SimpleVector<GNQ_MACH_INFO*> kept(0, 5);
    cluster_all_machines.assign(&kept);
    // Both names now lead to the same empty list. With nothing to examine, the result is 0 and not
    // an error. A host-list entry that the empty cluster list can not supply gives -1 below.
    hostlist_machines = &cluster_all_machines;
    EXPECT_EQ(CreateBlockingRecords(&step), 0);
    GNQ_MACH_INFO bare{};
    {
        HostListOf list({&bare});
        EXPECT_EQ(CreateBlockingRecords(&step), -1);
    }
    // Undoes the exchange made above while the local kept still exists, so teardown finds the
    // cluster list as it was gathered.
    kept.assign(&cluster_all_machines);
}

TEST_F(GnqAnalysisBlockingTest, ReasonLines) {
    ASSERT_NO_FATAL_FAILURE(serveBlocking());
    StepRecord step("batch");
    ASSERT_EQ(CreateBlockingRecords(reachingPastWaiting(step)), 0);
    EXPECT_EQ(line("bl-down", &step), "bl-down : The state of Gantr_startd daemon is \"Down\".\n");
    EXPECT_EQ(line("bl-flush", &step), "bl-flush : The state of Gantr_startd daemon is \"Flush\".\n");
    EXPECT_EQ(line("bl-other", &step), "bl-other : No initiator of job class \"batch\" is available.\n");
    EXPECT_EQ(line("bl-sfalse", &step), "bl-sfalse : The START expression of this machine evaluates to FALSE.\n");
    EXPECT_EQ(line("bl-sc", &step), "bl-sc : The START_CLASS[batch] expression evaluates to FALSE on this machine.\n");
    EXPECT_EQ(line("bl-inter", &step),
              "bl-inter : Machine is configured to run only interactive jobs and can not run a batch job step.\n");
    // The reservation tests run again: their own text while they fail, the fixed line after.
    EXPECT_EQ(line("bl-active", &step),
              "bl-active : Machine has an active not shared reservation (fixture.2.r). Job step has no reservation.\n");
    EXPECT_EQ(line("bl-waiting", &step),
              "bl-waiting : Machine has a waiting reservation (fixture.1.r) that is incompatible with this job step.\n");
    // The record still says 25, but with a limit of 0 test 3 no longer fails when it is run again
    // and so gives no text. The fixed line, which names no reservation ID, takes its place.
    step.limits.wall_hard = 0;
    EXPECT_EQ(line("bl-waiting", &step),
              "bl-waiting : Machine has a waiting reservation that is not compatible with this job step.\n");
    // The same for test 1: the step is now bound to the machine's own reservation and passes,
    // while the record keeps reason 23 from before.
    step.s.reservation_id = const_cast<char*>("fixture.2.r");
    EXPECT_EQ(line("bl-active", &step),
              "bl-active : Machine has an active reservation that is not compatible with this job step.\n");
    step.s.reservation_id = nullptr;

    // The codes the assignment sets, by hand.
    GNQ_BLOCKING_RECORD* b = find_gnq_mach_info("bl-small", &cluster_all_machines)->blocking;
    // bl-small has no reservation, so reason 24 finds no text from test 2 and uses the fixed line.
    // The unknown code 99 falls back to the initiator line.
    struct Code {
        int reason;
        std::string text;
    } codes[] = {
        {13, "bl-small : The maximum number of steps (64) that can be running when consumable resources are enforced has "
             "been exceeded.\n"},
        {16, "bl-small : Machine has no adapter connected to the switch. Job step has switch adapter requirements.\n"},
        {17, "bl-small : The free disk space of Gantrel \"execute\" directory (= 10 KB) is less than the size of the "
             "executable of this job step (= 0 KB).\n"},
        {20, "bl-small : This machine can not meet the switch adapter requirement(s) of job step using switch fabric number "
             "18446744073709551615.\n"},
        {24, "bl-small : Machine has an active reservation that is not compatible with this job step.\n"},
        {26, "bl-small : The number of available user space adapter qSeg blocks is insufficient.\n"},
        {99, "bl-small : No initiator of job class \"batch\" is available.\n"},
    };
    for (const Code& c : codes) {
        b->reason = c.reason;
        EXPECT_EQ(line("bl-small", &step), c.text) << c.reason;
    }
    // Without a machine there is no line to write, and the answer is null instead of an empty
    // text.
    EXPECT_EQ(BlockingReasonText(nullptr, &step, 0), nullptr);
}
