// Steps that run into a reservation, and the setup of a reservation at its setup time: the
// overlap tests of one step against one reservation and against all of them, the preemption of
// the invading steps (the orders reach a scripted job-queue daemon), the setup mail and the
// mode-reset mail (handed to a recording mail program), and a mail program that hangs while
// the central manager goes on.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/ClassRec.h"
#include "cm/model/RunClassRec.h"
#include "cm/model/cmMhPartition.h"
#include "cm/model/cmReservation.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/reservation/ReservationAdmission.h"
#include "config/GnConfig.h"
#include "log/LocalMailer.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/LogText.h"
#include "support/MailRecorder.h"
#include "support/ReservationFixture.h"
#include "support/ScheddPeerSteps.h"
#include "support/TempDir.h"
#include "support/Waiting.h"
#include "thread/Clock.h"
#include "thread/Thread.h"
#include "torus/MhPartition.h"

namespace {

constexpr int64_t kStartMs = 1700000000000LL;
constexpr int32_t kStart = 1700000000;
constexpr int kWaitMs = 20000;
constexpr int kTerminate = 133;  // the vacate order
constexpr uint64_t kLines = D_ALWAYS | D_RESERVATION | D_SCHED | D_TRACE;
const char* const kRid = "schedd.example.1.r";

typedef JobStartPreemptCollection Collection;

// The central manager of ScheddPeerSteps under the backfill scheduler (Hard), a manual clock at kStart,
// registered machines node1 and node2 with running execution daemons, administrators "root"
// and "bob", reservation preemption by vacating, and mail handed to a recording program.
class ReservationSetup : public ScheddPeerSteps {
protected:
    ReservationSetup() : ScheddPeerSteps({kTerminate}) {}

    void SetUp() override {
        ScheddPeerSteps::SetUp();
        settings("TRUE", "vacate");
        delete process.scheduler;
        process.scheduler = hard = new Hard;
        Collection::theInstance()->scheduler = hard;
        Clock::set(&clock);
        for (const char* name : {"node1", "node2"}) {
            cmMachine* m = dynamic_cast<cmMachine*>(Machine::get_machine(name));
            ASSERT_NE(m, nullptr);
            serve(m);
        }
        j = job("schedd.example.1");
        LocalMailer::setMailProgram(mail.program().c_str());
    }
    void TearDown() override {
        emptyReservationTimers(process);
        Collection* c = Collection::theInstance();
        while (!c->startingList.empty()) c->removeStartingCMStep(c->startingList.front(), c->startingList.begin());
        for (PreemptPendingCMStepContainer* v : c->preemptPendingSet) delete v;
        c->preemptPendingSet.clear();
        c->toBePreemptedList.clear();
        Collection::forgetScheduler(hard);
        for (cmReservation* r : made) deactivateReservation(process, r);
        ScheddPeerSteps::TearDown();
        for (cmReservation* r : made) dropReservation(process, r);
        for (cmMachine* m : nodes) Machine::remove_machine(m);
        LocalMailer::setMailProgram(nullptr);
        Clock::set(nullptr);
    }

    // A registered machine with a running execution daemon that runs steps of class "batch".
    void serve(cmMachine* m) {
        m->startd_runs_here(1);
        m->set_startd_state("Idle");
        RunClassRec* rc = m->get_runclass(process.classpath.do_get(const_cast<char*>("batch")));
        rc->max = rc->avail = 8;
        m->max_starters = 8;
        machines.push_back(m);
        nodes.push_back(m);
    }
    // The configuration in force with these reservation preemption settings.
    void settings(const char* preemption, const char* method) {
        configure("", std::string("SYSPRIO = 0\nGANTR_ADMIN = root bob\nRESERVATION_PREEMPTION = ") + preemption +
                          "\nRESERVATION_PREEMPT_METHOD = " + method + "\n");
    }

    // A one-time reservation of ann from kStart + start, with a setup lead of 60 s, over the
    // named machines (a name no machine has is listed as it is), in global_reservation_path.
    cmReservation* reservation(const char* id, int start, const std::vector<std::string>& on, int state = 0) {
        cmReservation* r =
            handMadeReservation(process, kSchedd, {.id = id, .start = kStart + start, .lead = 60, .state = state});
        Vector<string> names(0, 5);
        for (const std::string& n : on) names.insert(string(n.c_str()));
        r->addMachines(names);
        indexReservation(process, r);
        made.push_back(r);
        return r;
    }
    // An hourly recurring reservation of 30 minutes on node1 with a lead of `lead` s, its
    // occurrence 0 the first full hour after kStart (kStart + 2800), made current.
    cmReservation* hourly(const char* id, int lead = 60) {
        RecurringSchedule every(string("0 * * * *"), kStart);
        cmReservation* r = reservation(id, static_cast<int>(every.timeAtIndex(0)) - kStart, {"node1"});
        r->reservation_type = Reservation::RESERVATION_RECURRING;
        r->schedule = every;
        r->lead_time = lead;
        r->setup_time = r->start_time - lead;
        EXPECT_EQ(r->createFirstOccurrence(0), 0);
        return r;
    }
    int32_t at_index(cmReservation* r, int n) { return static_cast<int32_t>(r->schedule.timeAtIndex(n)); }

    // A step of the job placed on the machine, bound to `bound` when it names a reservation,
    // queued and moved to `state`, ending at `end`.
    cmStep* on(cmMachine* m, int32_t end, int state = Step::RUNNING, int preemptable = 1, const char* bound = "") {
        cmStep* s = step(j, ("s" + std::to_string(++steps)).c_str());
        placeOn(s, m);
        s->reservation_id = string(bound);
        add(s);
        if (state != Step::IDLE) moveTo(s, state);
        if (s->run_mach_count == 0) {
            delete[] s->run_mach;
            s->run_mach = new cmMachine*[1];
            s->run_mach_capacity = 1;
            s->run_mach[s->run_mach_count++] = m;
            s->first_machine = m;
        }
        s->expected_end_time = end;
        s->preemptable = preemptable;
        return s;
    }
    // Moves the clock to the absolute time t once the timers are idle, then waits for cond.
    bool when(int32_t t, const std::function<bool()>& cond) { return timersAt(process, clock, t, cond, kWaitMs); }
    // The reservation on the setup timer, the timers armed, the clock moved to its setup time,
    // then the setup's end awaited (the reservation on the start timer).
    bool setUpOnTheTimer(cmReservation* r) {
        if (process.ReservationSetupQueue.enqueue(r) != 1) return false;
        for (TimeDelayQueue* q : reservationTimers(process)) q->update_interval(1000);
        return when(r->setup_time, [&] {
            for (const std::string& id : queuedIds(process.ReservationStartQueue))
                if (id == r->id.c_str()) return true;
            return false;
        });
    }
    static int stateOf(Reservation* r) {
        r->readLock("ReservationSetup::stateOf");
        const int st = r->state;
        r->unLock("ReservationSetup::stateOf");
        return st;
    }
    std::string preempted(cmReservation* r) {
        std::string out;
        underQueues([&] { out = r->preemptInvadingSteps().c_str(); });
        return out;
    }
    // The step ids of the vacate orders the daemon received.
    std::vector<std::string> vacated() {
        std::vector<std::string> ids;
        for (const auto& q : daemon.received(kTerminate)) {
            std::unique_ptr<GnStream> body = q.bodyStream();
            string v;
            if (body->route(v)) ids.push_back(v.c_str());
        }
        return ids;
    }

    ManualClock clock{kStartMs};
    Hard* hard = nullptr;
    TempDir dir;
    MailRecorder mail{dir.path()};
    cmJob* j = nullptr;
    int steps = 0;
    std::vector<cmMachine*> nodes;
    std::vector<cmReservation*> made;
};

}  // namespace

// One step on node1 against one reservation: the end against the setup begin, the states
// that never overlap, the binding, the machines, an end past the 32-bit range.
TEST_F(ReservationSetup, OverlapWithOneTimeReservation) {
    cmReservation* r = reservation(kRid, 600, {"node1"});
    reservation("schedd.example.9.r", 6000, {"node2"});
    const int32_t setup = r->setup_time;
    struct Case {
        const char* name;
        int32_t end;
        int add;
        int state;
        const char* bound;
        cmMachine* machine;
        bool overlap;
    } cases[] = {
        {"before the setup begin", setup - 1, 0, Reservation::WAITING, "", nodes[0], false},
        {"at the setup begin", setup, 0, Reservation::WAITING, "", nodes[0], true},
        {"added time reaches it", setup - 60, 60, Reservation::WAITING, "", nodes[0], true},
        {"in SETUP", setup + 10, 0, Reservation::SETUP, "", nodes[0], true},
        {"in ACTIVE", setup + 10, 0, Reservation::ACTIVE, "", nodes[0], true},
        {"in ACTIVE_SHARED", setup + 10, 0, Reservation::ACTIVE_SHARED, "", nodes[0], false},
        {"in CANCEL", setup + 10, 0, Reservation::CANCEL, "", nodes[0], false},
        {"in COMPLETE", setup + 10, 0, Reservation::COMPLETE, "", nodes[0], false},
        {"bound to it", setup + 10, 0, Reservation::WAITING, kRid, nodes[0], false},
        {"bound to another", setup + 10, 0, Reservation::WAITING, "schedd.example.9.r", nodes[0], true},
        {"on another machine", setup + 10, 0, Reservation::WAITING, "", nodes[1], false},
        {"end overflows", INT32_MAX - 10, 100, Reservation::WAITING, "", nodes[0], true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r->state = c.state;
        cmStep* s = on(c.machine, c.end, Step::RUNNING, 1, c.bound);
        EXPECT_EQ(s->overlapWith(r, c.add), c.overlap);
    }
    EXPECT_FALSE(on(nodes[0], setup + 10)->overlapWith(nullptr, 0));
}

// Over torus hardware: a running step whose partition shares a base partition with the
// reservation's runs into it though their machines differ; one on other base partitions, or
// without a partition, does not.
TEST_F(ReservationSetup, OverlapOverTorusPartitions) {
    cmReservation* r = reservation(kRid, 600, {"node2"});
    auto* held = new MhPartition;
    for (const char* bp : {"R000", "R010"}) held->_bp_ids.insert(string(bp));
    r->setReservationMhPartition(held);
    const auto torusStep = [&](std::initializer_list<const char*> bps) {
        cmStep* s = on(nodes[0], r->setup_time + 10);
        auto* p = new cmMhPartition;
        for (const char* bp : bps) p->_bp_ids.insert(string(bp));
        s->mhPartition(p);
        return s;
    };
    ScopedCapture cap(D_RESERVATION);
    EXPECT_TRUE(torusStep({"R010", "R011"})->overlapWith(r, 0));
    EXPECT_TRUE(has(cap->all(), "overlaps with reservation schedd.example.1.r over MH resources.\n")) << cap->all();
    EXPECT_FALSE(torusStep({"R100"})->overlapWith(r, 0));
    EXPECT_FALSE(on(nodes[0], r->setup_time + 10)->overlapWith(r, 0));
    // Ended before the setup begins: no overlap, whatever it holds.
    cmStep* early = torusStep({"R000"});
    early->expected_end_time = r->setup_time - 1;
    EXPECT_FALSE(early->overlapWith(r, 0));
}

// A step on node1 that ends after several occurrences of an hourly reservation: the step's own
// occurrence and the later ones are not tested, removed occurrences are skipped, and an
// occurrence whose setup has begun is tested against its alternate machines only.
TEST_F(ReservationSetup, OverlapWithRecurringReservationWalksTheOccurrencesInTheWindow) {
    cmReservation* r = hourly(kRid);
    const int32_t late = at_index(r, 5) + 10;
    {
        SCOPED_TRACE("bound to occurrence 3, occurrences 0 to 2 removed but 2");
        r->canceled_occurrences.insert(0);
        r->canceled_occurrences.insert(1);
        ScopedCapture cap(kLines);
        EXPECT_TRUE(on(nodes[0], late, Step::RUNNING, 1, "schedd.example.1.r.3")->overlapWith(r, 0));
        EXPECT_TRUE(has(cap->all(), "overlaps with reservation schedd.example.1.r occurrence id 2.\n")) << cap->all();
        r->canceled_occurrences.insert(2);
        EXPECT_FALSE(on(nodes[0], late, Step::RUNNING, 1, "schedd.example.1.r.3")->overlapWith(r, 0));
        EXPECT_TRUE(on(nodes[0], late)->overlapWith(r, 0));
        r->canceled_occurrences.clear();
    }
    {
        SCOPED_TRACE("bound to the whole series");
        EXPECT_FALSE(on(nodes[0], late, Step::RUNNING, 1, kRid)->overlapWith(r, 0));
    }
    {
        SCOPED_TRACE("ends before the first setup");
        EXPECT_FALSE(on(nodes[0], r->first_occurrence->setup_time)->overlapWith(r, 0));
        EXPECT_TRUE(on(nodes[0], r->first_occurrence->setup_time + 1)->overlapWith(r, 0));
    }
    {
        SCOPED_TRACE("the setup of occurrence 0 has begun: its alternate machine node2 only");
        cmReservation* soon = hourly("schedd.example.2.r", 3600);
        Vector<string> alt(0, 5);
        alt.insert(string("node2"));
        soon->addAlternate(at_index(soon, 0), alt);
        const int32_t end = at_index(soon, 0) - 10;  // before the setup of occurrence 1 begins
        EXPECT_FALSE(on(nodes[0], end)->overlapWith(soon, 0));
        EXPECT_TRUE(on(nodes[1], end)->overlapWith(soon, 0));
    }
}

// Against every reservation: an end equal to the setup begin is skipped, a later one overlaps;
// a step that is not running answers false without looking at the reservations.
TEST_F(ReservationSetup, OverlapWithReservationTestsRunningStepsAgainstEveryReservation) {
    cmReservation* r = reservation(kRid, 600, {"node2"});
    reservation("schedd.example.2.r", 600, {"node1"}, Reservation::ACTIVE_SHARED);
    EXPECT_FALSE(on(nodes[1], r->setup_time)->overlapWithReservation(0));
    EXPECT_TRUE(on(nodes[1], r->setup_time)->overlapWithReservation(1));
    EXPECT_FALSE(on(nodes[0], r->setup_time + 100)->overlapWithReservation(0));
    EXPECT_FALSE(on(nodes[1], r->setup_time + 100, Step::RUNNING, 1, kRid)->overlapWithReservation(0));
    ScopedCapture cap(D_LOCK);
    EXPECT_FALSE(on(nodes[1], r->setup_time + 100, Step::IDLE)->overlapWithReservation(0));
    EXPECT_FALSE(has(cap->all(), "global_reservation_path")) << cap->all();
}

// At the setup time of a reservation over node1 and node2: the preemptable running step on node1
// is vacated (the daemon receives the order) with a preemption-log entry naming the
// reservation; the step on a third machine is left alone; a Starting step goes on the
// to-be-preempted list once; nothing is mailed when everything is available.
TEST_F(ReservationSetup, TheSetupTimerPreemptsTheInvadingSteps) {
    cmReservation* r = reservation(kRid, 600, {"node1", "node2"});
    cmStep* victim = on(nodes[0], r->setup_time + 100);
    cmMachine* other = dynamic_cast<cmMachine*>(Machine::get_machine("node3"));
    ASSERT_NE(other, nullptr);
    serve(other);
    cmStep* elsewhere = on(other, r->setup_time + 100);
    cmStep* starting = on(nodes[1], r->setup_time + 100, Step::STARTING);
    ScopedCapture cap(kLines);
    ASSERT_TRUE(setUpOnTheTimer(r)) << cap->all();
    EXPECT_EQ(stateOf(r), Reservation::SETUP);
    ASSERT_TRUE(daemon.waitFor(kTerminate, 1, kWaitMs)) << cap->all();
    EXPECT_EQ(vacated(), std::vector<std::string>{victim->id().c_str()});
    EXPECT_NE(std::string(victim->preempt_log.c_str()).find("#" + std::string(kRid) + "#"), std::string::npos)
        << victim->preempt_log.c_str();
    EXPECT_TRUE(std::string(elsewhere->preempt_log.c_str()).empty());
    Collection* c = Collection::theInstance();
    EXPECT_NE(c->findToBePreemptedStep(starting), c->toBePreemptedList.end());
    EXPECT_TRUE(has(cap->all(), "RES: void cmReservation::setupReservation(): invading_steps = \n"));
    EXPECT_TRUE(has(cap->all(), "RES: void cmReservation::setupReservation(): MH Availability = \n"));
    // Examined again, the Starting step is not added a second time.
    EXPECT_EQ(preempted(r), "");
    EXPECT_EQ(c->toBePreemptedList.size(), 1u);
    EXPECT_TRUE(mail.mails().empty());
}

// Under the suspend method a step that cannot be suspended is left alone without a report; a
// nonpreemptable one is reported; with reservation preemption off nothing is examined.
TEST_F(ReservationSetup, WhatIsPreemptedByMethodAndSwitch) {
    cmReservation* r = reservation(kRid, 600, {"node1"});
    cmStep* stuck = on(nodes[0], r->setup_time + 100);
    stuck->suspendable = 0;
    cmStep* fixed = on(nodes[0], r->setup_time + 100, Step::RUNNING, 0);
    settings("TRUE", "suspend");
    EXPECT_EQ(preempted(r), std::string(fixed->id().c_str()) + "\n");
    EXPECT_TRUE(std::string(stuck->preempt_log.c_str()).empty());
    EXPECT_EQ(Collection::theInstance()->preemptPendingSet.size(), 0u);
    settings("FALSE", "vacate");
    ScopedCapture cap(kLines);
    EXPECT_EQ(preempted(r), "");
    EXPECT_FALSE(has(cap->all(), "overlap")) << cap->all();
}

// A waiting preemptor that overlaps is taken back: it leaves the starting list and, Idle, loses
// its virtual assignment, with a preemption-log entry of the waiting kind.
TEST_F(ReservationSetup, AWaitingPreemptorIsTakenBack) {
    cmReservation* r = reservation(kRid, 600, {"node1"});
    cmStep* waiting = on(nodes[0], r->setup_time + 100, Step::IDLE);
    Collection* c = Collection::theInstance();
    gn_lock_write(c->lock, "test", "JobStartPreemptCollection");
    c->insertStartingCMStepContainer(new StartingCMStepContainer(waiting));
    gn_lock_release(c->lock, "test", "JobStartPreemptCollection");
    ScopedCapture cap(kLines);
    EXPECT_EQ(preempted(r), "");
    EXPECT_TRUE(c->startingList.empty());
    EXPECT_EQ(waiting->run_mach_count, 0);
    EXPECT_TRUE(has(cap->all(), "BF PR: virtual_unassign_step(" + std::string(waiting->id().c_str()) + ")"))
        << cap->all();
    EXPECT_NE(std::string(waiting->preempt_log.c_str()).find("#" + std::string(kRid) + "#"), std::string::npos);
}

// The setup mail: one mail to the administrators and the owner with the subject, the head, a
// line for the machine whose execution daemon is down, one for the unknown name, one for the
// machine that runs a nonpreemptable step, and the section of that invading step; the
// reservation stays in SETUP.
TEST_F(ReservationSetup, TheSetupMailListsWhatIsNotAvailable) {
    nodes[1]->set_startd_state("Down");
    cmReservation* r = reservation(kRid, 600, {"node1", "node2", "nosuch.example"});
    cmStep* fixed = on(nodes[0], r->setup_time + 100, Step::RUNNING, 0);
    ScopedCapture cap(kLines);
    ASSERT_TRUE(setUpOnTheTimer(r)) << cap->all();
    EXPECT_EQ(stateOf(r), Reservation::SETUP);
    ASSERT_TRUE(mail.waitMails(1));
    const MailRecorder::Mail m = mail.mails()[0];
    const std::vector<std::string> args{
        "-s", std::string(dprintf_command()) + ": 2544-800 Action Required for Reservation " + kRid, "root", "bob",
        "ann"};
    EXPECT_EQ(m.args, args);
    EXPECT_TRUE(has(m.body, ": 2544-801\nReservation \"" + std::string(kRid) + "\" (owner=ann)\nis scheduled to start at "))
        << m.body;
    EXPECT_TRUE(has(m.body, "and one or more reserved resources are not available for use.\n\nThe following machines "
                            "are not available:\n\n"));
    EXPECT_TRUE(has(m.body, "   node2:\t2544-803 Startd is not running.\n")) << m.body;
    EXPECT_TRUE(has(m.body, "   nosuch.example:\t2544-802 This machine is not in the Central Manager's machine list.\n"));
    EXPECT_TRUE(has(m.body, "   node1:\t2544-804 One or more nonpreemptable steps are running.\n"));
    EXPECT_TRUE(has(m.body, "2544-813 The following nonpreemptable steps are running:\n\n" +
                                std::string(fixed->id().c_str()) + "\n"));
    EXPECT_EQ(mail.mails().size(), 1u);
}

// The machine's answers for a reservation, by daemon state and steps; state texts are compared
// exactly, and a nonpreemptable step bound to any reservation does not count.
TEST_F(ReservationSetup, PrepareForReservationUse) {
    reservation("schedd.example.5.r", 6000, {});
    struct Case {
        int runs;
        const char* state;
        int preemptable;
        const char* bound;
        RESAvailability expect;
    } cases[] = {
        {0, "Idle", 1, "", RES_STARTD_NOT_RUNNING},   {1, "Down", 1, "", RES_STARTD_NOT_RUNNING},
        {1, "Suspend", 1, "", RES_STARTD_SUSPEND},    {1, "Flush", 1, "", RES_STARTD_FLUSH},
        {1, "Drain", 1, "", RES_STARTD_DRAIN},        {1, "Draining", 1, "", RES_AVAILABLE},
        {1, "Busy", 0, "", RES_NONPREEMPTABLE_STEPS}, {1, "Busy", 0, "schedd.example.5.r", RES_AVAILABLE},
        {1, "Busy", 0, "schedd.example.6.r", RES_NONPREEMPTABLE_STEPS},
    };
    cmMachine* m = nodes[0];
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + c.bound);
        // The binding is named only: the queues do not bind the step.
        cmStep* s = on(m, kStart + 100, Step::RUNNING, c.preemptable);
        s->reservation_id = string(c.bound);
        m->writeLockMachine("test");
        m->startd_runs_here(c.runs);
        m->set_startd_state(c.state);
        EXPECT_EQ(m->prepareForReservationUse(), c.expect);
        // The running step stays among the machine's assigned steps: made preemptable and
        // unbound, it counts in no later case.
        s->preemptable = 1;
        s->reservation_id = string("");
        m->releaseMachine("test");
    }
}

// The mode-reset mail of a re-created reservation whose modes were cleared: subject and text
// with the old and new mode names, sent once the caller gives up its locks.
TEST_F(ReservationSetup, TheModeResetMail) {
    cmReservation* r = reservation(kRid, 600, {"node1"}, Reservation::WAITING);
    r->mode = Reservation::RESERVATION_SHARED;
    underQueues([&] { r->modeResetMail(Reservation::RESERVATION_REMOVE_ON_IDLE); });
    EXPECT_TRUE(mail.mails().empty());
    process.pending_mail.send();
    ASSERT_TRUE(mail.waitMails(1));
    const MailRecorder::Mail m = mail.mails()[0];
    EXPECT_EQ(m.args[1], std::string(dprintf_command()) + ": 2544-808 Mode Reset For Reservation " + kRid);
    EXPECT_EQ(m.body, "2544-809 Reservation " + std::string(kRid) +
                          " was received from the\nSchedd on schedd.example in state WAITING\nwith mode "
                          "REMOVE_ON_IDLE after a Central Manager restart.\nThe reservation's mode has been set to "
                          "SHARED.\nThe mode can be restored to its previous value using the gnchres command.\n");
}

// A mail program that hangs: the setup goes on to SETUP, and meanwhile "Update Queues" and the
// control can be taken and a dispatch cycle runs; the mail arrives once the program is let go.
TEST_F(ReservationSetup, AHangingMailProgramStopsNothing) {
    const std::string gate = dir.path() + "/go";
    const std::string hang = dir.path() + "/hang";
    std::ofstream(hang) << "#!/bin/sh\nwhile [ ! -e '" << gate << "' ]; do sleep 0.05; done\nexec '" << mail.program()
                        << "' \"$@\"\n";
    chmod(hang.c_str(), 0755);
    LocalMailer::setMailProgram(hang.c_str());
    cmReservation* r = reservation(kRid, 600, {"nosuch.example"});
    ASSERT_EQ(process.ReservationSetupQueue.enqueue(r), 1);
    for (TimeDelayQueue* q : reservationTimers(process)) q->update_interval(1000);
    ASSERT_TRUE(when(r->setup_time, [&] { return stateOf(r) == Reservation::SETUP; }));
    std::atomic<bool> done{false};
    std::thread other([&] {
        Thread::gainControl();
        lockUpdateQueues("test");
        releaseUpdateQueues("test");
        process.do_negotiations();
        Thread::loseControl();
        done = true;
    });
    const bool went_on = waitUntil([&] { return done.load(); }, kWaitMs);
    EXPECT_TRUE(mail.mails().empty());
    std::ofstream(gate) << "";
    other.join();
    EXPECT_TRUE(went_on);
    EXPECT_TRUE(mail.waitMails(1));
}
