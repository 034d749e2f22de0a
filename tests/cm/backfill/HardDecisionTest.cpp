// The backfill pass in process: the decision on one waiting step (each outcome of its message
// table), the walk of a queue, the fast-path interrupt and a whole pass cut short by its deadline.
// Six machines m1 .. m6 of eight initiators of class "batch"; the pass stands at kNow. A fast-path
// arrival is the flag the job receiver raises, raised here when the fit logs its end.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/model/TopDog.h"
#include "cm/model/cmReservation.h"
#include "cm/preempt/ClusterAvailabilitySpace.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/GnAggregateAdapter.h"
#include "job/GnNetworkUsage.h"
#include "job/StepVars.h"
#include "job/VirtualSpaces.h"
#include "support/BackfillPlacement.h"
#include "support/FixedClock.h"
#include "support/JobQueryPair.h"
#include "support/LogText.h"
#include "support/SpaceTable.h"

namespace {

const time_t kNow = 1000;

// A clock that moves ten seconds on at every reading.
class RunningClock : public Clock {
public:
    explicit RunningClock(time_t t) : t_(t) {}
    void gettimeofday(struct timeval* tv) override {
        tv->tv_sec = t_;
        tv->tv_usec = 0;
        t_ += 10;
    }
    bool manual() const override { return true; }

private:
    time_t t_;
};

// Keeps the log like CapturePrinter and, once a trigger is set, raises the fast-path flag of the
// process, as the job receiver does, each time a line holding the trigger is written.
class ArrivalPrinter : public CapturePrinter {
public:
    ArrivalPrinter(uint64_t flags, cm& process) : CapturePrinter(flags), process_(process) {}
    std::string trigger;

protected:
    int write(const char* text, size_t len) override {
        if (!trigger.empty() && std::string(text, len).find(trigger) != std::string::npos)
            process_.fastpath_step_arrived = true;
        return CapturePrinter::write(text, len);
    }

private:
    cm& process_;
};

class Decision : public BackfillPlacement, protected SpaceTable {
protected:
    void SetUp() override {
        BackfillPlacement::SetUp();
        fresh();
        clock = std::make_unique<FixedClock>(kNow);
        Clock::set(clock.get());
        process.longest_wall_clock_limit = 200;
        // The log with the entry and exit lines.
        arrival = new ArrivalPrinter(kPlacementLog | D_COMMAND, process);
        arrival->get_ref();
        Printer::setDefPrinter(arrival);
        GnCluster* c = GnConfig::this_cluster;
        saved = {c->sysprio_threshold_to_ignore_step, c->preemption_support, c->negotiator_cycle_time_limit};
    }
    void TearDown() override {
        GnCluster* c = GnConfig::this_cluster;
        c->sysprio_threshold_to_ignore_step = saved[0];
        c->preemption_support = saved[1];
        c->negotiator_cycle_time_limit = saved[2];
        process.fastpath_step_arrived = false;
        process.fastpath_interrupted = false;
        Printer::setDefPrinter(&*log);
        arrival->rel_ref();
        // The timeline and the top dogs as the next pass's set-up would leave them.
        Hard::clearReservationVirtualSpace();
        delete process.cluster_availability_vspace;
        process.cluster_availability_vspace = nullptr;
        std::vector<TopDog*> dogs;
        for (int k = 0; k < process.resource_allocations.size(); k++)
            if (auto* d = dynamic_cast<TopDog*>(process.resource_allocations[k])) dogs.push_back(d);
        for (int k = 0; k < process.top_dogs.size(); k++)
            if (std::find(dogs.begin(), dogs.end(), process.top_dogs[k]) == dogs.end())
                dogs.push_back(process.top_dogs[k]);
        process.resource_allocations.resize(0);
        process.top_dogs.resize(0);
        for (cmMachine* m : servers) m->top_dogs.destroy();
        for (TopDog* d : dogs) {
            if (d->step) {
                d->step->top_dog = nullptr;
                d->step->is_top_dog = 0;
            }
            delete d;
        }
        Clock::set(nullptr);
        fresh();
        BackfillPlacement::TearDown();
    }

public:
    // The process's global MAX_TOP_DOGS, for the cases of the outcome table.
    int& maxTopDogs() { return process.max_top_dogs; }
    // A step of `tasks` tasks running on the machine until `end`.
    cmStep* running(cmMachine* m, time_t end, int tasks = 8) {
        cmStep* s = add(step(j, ("r" + std::to_string(++runs)).c_str()));
        placeOn(s, m, tasks);
        moveTo(s, Step::RUNNING);
        s->expected_end_time = static_cast<int32_t>(end);
        return s;
    }
    // Busy machines without a data-staging initiator: no machine has a free initiator.
    void noFreeInitiators() {
        busyMachines();
        for (cmMachine* m : servers) m->dstg_max_starters = 0;
    }
    // m1 .. m6 busy until kNow + 100 * i; with `room`, m6 keeps four initiators free.
    void busyMachines(bool room = false) {
        for (int i = 1; i <= 6; i++) running(at(i), kNow + 100 * i, room && i == 6 ? 4 : 8);
    }
protected:
    // A waiting step of one node of eight tasks on one machine, 100 s of wall-clock limit.
    cmStep* wide(const std::function<void(cmStep*)>& prepare = nullptr) {
        return waiting({{1, 1, 8}}, [&](cmStep* st) {
            st->stepVars()->wall_clock_limit().hard(100);
            st->stepVars()->wall_clock_limit().soft(100);
            if (prepare) prepare(st);
        });
    }

    // The set-up of a pass at kNow, as the pass runs it.
    void setUpPass() { setUpPassAt(kNow); }
    // `work` under the pass's locks: "serverpath" and "Update Queues", and the coordinator's
    // lock when `coordinator`. The log is cleared first and read after.
    void underPass(const std::function<void()>& work, bool coordinator = true) {
        static const char* const fn = "Decision::underPass";
        JobStartPreemptCollection* c = JobStartPreemptCollection::theInstance();
        arrival->clear();
        gn_lock_write(process.serverpath.lock, fn, "serverpath");
        underQueues([&] {
            if (coordinator) gn_lock_write(c->lock, fn, "JobStartPreemptCollection");
            work();
            if (coordinator) gn_lock_release(c->lock, fn, "JobStartPreemptCollection");
        });
        gn_lock_release(process.serverpath.lock, fn, "serverpath");
        text = arrival->all();
    }
    // The decision on the step as the walk runs it.
    void decide(cmStep* s, cmReservation* r = nullptr) {
        static const char* const fn = "Decision::decide";
        underPass([&] {
            int position = 0;
            time_t ref = 0;
            s->promotableReadLock(fn, __LINE__);
            hard->do_dispatching_schedule_step(s, position, ref, r);
            hard->do_dispatching_post_schedule_step(s);
            s->unLock(fn, __LINE__);
        });
    }
    // The fast-path flag raised whenever a line holding `trigger` is logged.
    void arriveOn(const std::string& trigger) { arrival->trigger = trigger; }
    static std::string messages(cmStep* s) {
        string m;
        s->getMessages(m);
        return m.c_str();
    }
    bool logged(const std::string& line) const { return text.find(line) != std::string::npos; }
    static bool has(const std::string& t, const std::string& part) { return t.find(part) != std::string::npos; }
    size_t times(const std::string& line) const {
        size_t n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) n++;
        return n;
    }
    static std::string id(cmStep* s) { return s->id().c_str(); }

    std::unique_ptr<Clock> clock;
    std::vector<int> saved;
    ArrivalPrinter* arrival = nullptr;  // the default printer while the test runs
    int runs = 0;
};

const char kStartNow[] = "Not enough resources to start now.\n";
const char kBackfilled[] = "Not enough resources for this step to be backfilled.\n";
const char kGlobalLimit[] = "This step can not become a top-dog. Global MAX_TOP_DOGS limit of 0 reached.\n";
const char kTopDog[] = "This step is a top-dog.\n";
const char kNoPreemption[] = "BF PR: NO SOLUTION IN V0 :-(. Preemption not enabled. Trying top-dog\n";

struct OutcomeCase {
    const char* name;
    // Prepares the cluster and the step before its map and the pass's set-up.
    std::function<void(Decision&, cmStep*)> prepare;
    bool insideReservation;
    std::vector<std::string> messages;  // found in this order
    std::vector<std::string> absent;
    std::vector<std::string> logLines;
    bool topDog;
    bool handedToTheCoordinator;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class DecisionOutcome : public Decision, public ::testing::WithParamInterface<OutcomeCase> {};

void roomOnM6(Decision& d, cmStep*) { d.busyMachines(true); }

const OutcomeCase kOutcomes[] = {
    {"QSysprioEqualToTheThreshold",
     [](Decision&, cmStep* s) { GnConfig::this_cluster->sysprio_threshold_to_ignore_step = s->q_sysprio; },
     false, {}, {"q_sysprio", kStartNow}, {}, false, true},
    {"QSysprioBelowTheThreshold",
     [](Decision&, cmStep* s) { GnConfig::this_cluster->sysprio_threshold_to_ignore_step = s->q_sysprio + 1; },
     false, {"can not be run because its q_sysprio (0) is below the threshold (1) specified by the "
             "SYSPRIO_THRESHOLD_TO_IGNORE_STEP keyword.\n"},
     {kStartNow}, {}, false, false},
    {"NoFreeInitiatorsWithoutAPreemptClassRule",
     [](Decision& d, cmStep*) {
         d.noFreeInitiators();
         d.maxTopDogs() = 0;
     },
     false, {kStartNow, kGlobalLimit}, {kBackfilled},
     {"There are no machines with available initiators, skipping step "}, false, false},
    {"NoFreeInitiatorsWithAPreemptClassRule",
     [](Decision& d, cmStep* s) {
         d.noFreeInitiators();
         d.maxTopDogs() = 0;
         s->class_rec->preempt_class = new PreemptClassRec;
     },
     false, {kStartNow, kBackfilled, kGlobalLimit}, {}, {kNoPreemption}, false, false},
    {"TheGlobalLimitBeforeTheClasss",
     [](Decision& d, cmStep* s) {
         d.busyMachines(true);
         d.maxTopDogs() = 0;
         s->class_rec->max_top_dogs = 0;
     },
     false, {kStartNow, kBackfilled, kGlobalLimit}, {"for class"}, {}, false, false},
    {"TheClassLimit",
     [](Decision& d, cmStep* s) {
         d.busyMachines(true);
         s->class_rec->max_top_dogs = 0;
     },
     false,
     {kStartNow, kBackfilled,
      "This step can not become a top-dog. MAX_TOP_DOGS limit of 0 reached for class \"batch\".\n"},
     {}, {}, false, false},
    {"InsideItsReservation", roomOnM6, true,
     {kStartNow, kBackfilled,
      "This step can not become a top-dog. No top-dogs are allowed for reservation-firm-bound steps.\n"},
     {kTopDog}, {}, false, false},
    {"SoftBoundOutsideItsReservation",
     [](Decision& d, cmStep* s) {
         d.busyMachines(true);
         s->reservation_flags = 8;
     },
     false, {kStartNow, kBackfilled}, {"can not become a top-dog", kTopDog}, {}, false, false},
    {"ATopDog", roomOnM6, false, {kStartNow, kTopDog}, {kBackfilled}, {kNoPreemption}, true, false},
    {"PreemptionSupport0",
     [](Decision& d, cmStep*) {
         d.busyMachines(true);
         GnConfig::this_cluster->preemption_support = 0;
     },
     false, {kStartNow, kTopDog}, {}, {kNoPreemption}, true, false},
    {"PreemptionSupport1",
     [](Decision& d, cmStep*) {
         d.busyMachines(true);
         GnConfig::this_cluster->preemption_support = 1;
     },
     false, {kStartNow, kTopDog}, {}, {kNoPreemption}, true, false},
    {"PreemptionSupport2",
     [](Decision& d, cmStep*) {
         d.busyMachines(true);
         GnConfig::this_cluster->preemption_support = 2;
     },
     false, {kStartNow, kTopDog}, {}, {"BF PR: NO SOLUTION IN V0 :-(. Trying preemption, then top-dog\n"}, true,
     false},
    {"AScaleAcrossStepWithoutAMultiClusterSetup",
     [](Decision& d, cmStep* s) {
         d.busyMachines(true);
         s->stepVars()->flags |= StepVars::SCALE_ACROSS;
     },
     false,
     {"This is a scale-across step but the current configuration does not support scale-across scheduling.\n"},
     {kStartNow}, {"SA: Skipping step "}, false, false},
};

}  // namespace

TEST_P(DecisionOutcome, LeavesItsMessages) {
    const OutcomeCase& c = GetParam();
    cmStep* s = wide();
    c.prepare(*this, s);
    map(s);
    cmReservation* r = c.insideReservation ? reserve("r1", {}) : nullptr;
    setUpPass();
    decide(s, r);
    const std::string m = messages(s);
    for (size_t i = 1; i < c.messages.size(); i++)
        EXPECT_TRUE(inOrder(m, {c.messages[i - 1], c.messages[i]})) << m << text;
    for (const std::string& t : c.messages) EXPECT_TRUE(has(m, t)) << t << "\n" << m << text;
    for (const std::string& t : c.absent) EXPECT_FALSE(has(m, t)) << t << "\n" << m;
    for (const std::string& t : c.logLines) EXPECT_TRUE(logged(t)) << t << "\n" << text;
    EXPECT_EQ(s->top_dog != nullptr, c.topDog) << text;
    EXPECT_EQ(logged("BF PR: addStartingCMStep(" + id(s) + ")\n"), c.handedToTheCoordinator) << text;
    EXPECT_EQ(stateOf(s), Step::IDLE);
    EXPECT_TRUE(logged("do_dispatching_schedule_step: Exiting(")) << text;
}

INSTANTIATE_TEST_SUITE_P(Table, DecisionOutcome, ::testing::ValuesIn(kOutcomes),
                         [](const ::testing::TestParamInfo<OutcomeCase>& i) { return std::string(i.param.name); });

// The fit that starts an idle step becomes its job-start accumulator; the one stored before is
// given back.
TEST_F(Decision, AFitBecomesTheJobStartAccumulatorAndTheOldOneIsReleased) {
    cmStep* s = wide();
    map(s);
    auto* old = new Accumulator(1);
    old->get_ref("test");
    old->get_ref("stored");
    s->accForJobStart = old;
    setUpPass();
    decide(s);
    EXPECT_TRUE(logged("BF PR: addStartingCMStep(" + id(s) + ")\n")) << text;
    ASSERT_NE(s->accForJobStart, nullptr);
    EXPECT_NE(s->accForJobStart, old);
    EXPECT_EQ(old->display_ref(), 1);
    old->rel_ref("test");
}

// A fast-path arrival pending at the start of the decision stops it at once: the step's messages
// stay as they were and the decision is marked interrupted.
TEST_F(Decision, APendingArrivalStopsTheDecisionAtLocation1) {
    busyMachines(true);
    cmStep* s = wide();
    map(s);
    setUpPass();
    s->setMessages(string("kept\n"));
    process.fastpath_interrupt_enabled = true;
    process.fastpath_step_arrived = true;
    decide(s);
    EXPECT_EQ(messages(s), "kept\n");
    EXPECT_TRUE(process.fastpath_interrupted);
    EXPECT_TRUE(logged("FASTPATH: do_dispatching() interrupted in location 1 (before schedule_step)\n")) << text;
    EXPECT_FALSE(logged("Looking at step ")) << text;
    EXPECT_EQ(s->top_dog, nullptr);
}

// Two arrivals during one decision: each is served, the step is decided again after each, and
// the rerun after the second runs to its end (the step starts) although a third arrives.
TEST_F(Decision, TwoArrivalsAreServedTwiceAndTheSecondRerunRunsToItsEnd) {
    cmStep* s = wide();
    map(s);
    setUpPass();
    arriveOn("schedule_step: Exiting(");
    process.fastpath_interrupt_enabled = true;
    // The first arrival cut the walk's decision short.
    process.fastpath_step_arrived = true;
    process.fastpath_interrupted = true;
    underPass([&] {
        int position = 0;
        time_t ref = 0;
        hard->do_dispatching_process_interrupt(s, position, ref, nullptr);
    });
    EXPECT_EQ(times("FASTPATH: do_dispatching processing fastpath interrupt\n"), 2u) << text;
    EXPECT_EQ(times("FASTPATH: do_dispatching() interrupted in location 2 (after schedule_step, before "
                    "virtual_assign)\n"),
              1u)
        << text;
    EXPECT_EQ(times("BF PR: addStartingCMStep(" + id(s) + ")\n"), 1u) << text;
    EXPECT_FALSE(process.fastpath_interrupted);
    EXPECT_TRUE(process.fastpath_interrupt_enabled);
    // The last arrival is left for the next cycle.
    EXPECT_TRUE(process.fastpath_step_arrived);
}

// A Preempted step whose fit takes its windows out of the free preempted-window pool gives them
// back when the decision stops at location 2 (the rerun takes them again): the pool's count is
// the same after the interrupted decision as before it.
TEST_F(Decision, AnInterruptAtLocation2GivesAPreemptedStepsWindowsBack) {
    cmMachine* m = at(1);
    m->cm_flags |= cmMachine::ON_SERVERPATH;
    auto* sw = new GnAggregateAdapter;
    sw->adapterName(string("sw0"));
    sw->networkId(7);
    for (int w = 0; w < 8; w++) sw->windowIds().windowIds().insert(w);
    m->addAdapter(sw);
    cmStep* s = step(j, "p", Step::RUNNING);
    s->preemptingStepId = "schedd.example.9.0";
    s->stepVars()->wall_clock_limit().hard(100);
    placeOn(s, m, 4);
    add(s);
    moveTo(s, Step::PREEMPTED);
    // Its counts were given back at its preemption; its user-space usage needs one window a task.
    underQueues([&] {
        s->writeLock("Decision", __LINE__);
        s->decrement_count();
        ContextList<GnNetworkUsage>::cursor_t uc = nullptr;
        s->networkUsages.insert_last(new GnNetworkUsage(0, 0, "MPI", 0, 1, 1, 0, false, 0), uc);
        s->unLock("Decision", __LINE__);
    });
    setUpPass();
    const int before = sw->windowIds().freePreemptedWindowCount;
    arriveOn("schedule_step: Exiting(");
    process.fastpath_interrupt_enabled = true;
    decide(s);
    EXPECT_TRUE(inOrder(text, {"cmStep::preemptedStepStarted: on network sw0, decrease 4 window count",
                               "cmStep::emptyPreemptedStep: on network sw0, increase 4 window count",
                               "FASTPATH: do_dispatching() interrupted in location 2 (after schedule_step, "
                               "before virtual_assign)\n"}))
        << text;
    EXPECT_EQ(sw->windowIds().freePreemptedWindowCount, before);
    EXPECT_FALSE(s->preempted_windows_taken);
    EXPECT_TRUE(process.fastpath_interrupted);
    EXPECT_FALSE(logged("BF PR: addStartingCMStep(")) << text;
}

// Of a coscheduled set of three only the member met first is decided; the other two are passed
// over and each still advances the position, so the step behind the set is decided at index 3.
TEST_F(Decision, TheWalkDecidesOneMemberOfACoscheduledSetAndCountsTheOthers) {
    std::vector<cmStep*> set;
    for (int k = 0; k < 3; k++)
        set.push_back(wide([](cmStep* st) { st->stepVars()->flags |= StepVars::COSCHEDULE; }));
    cmStep* plain = wide();
    for (cmStep* st : set) map(st);
    map(plain);
    setUpPass();
    underPass(
        [&] {
            time_t deadline = 0;
            hard->do_dispatching(process.globalwaitpath, deadline, nullptr);
        },
        false);
    EXPECT_TRUE(logged("RES: scheduling outside reservation.\n")) << text;
    EXPECT_EQ(times("BF PR: do_dispatching considering "), 2u) << text;
    EXPECT_TRUE(logged("BF PR: do_dispatching considering " + id(set[0]) + "\n")) << text;
    EXPECT_TRUE(logged("Scheduling step " + id(plain) + ", index 3, NumberOfBits ")) << text;
    EXPECT_TRUE(logged("do_dispatching(BTreeManager): Exiting(")) << text;
}

// A coscheduled set that becomes a top dog brings every step of its job into the top-dog query
// once the pass's wrap-up has listed it.
TEST_F(Decision, ACoscheduledTopDogBringsItsWholeSetIntoTheTopDogQuery) {
    busyMachines();
    std::vector<cmStep*> set;
    for (int k = 0; k < 3; k++)
        set.push_back(wide([](cmStep* st) { st->stepVars()->flags |= StepVars::COSCHEDULE; }));
    for (cmStep* st : set) map(st);
    setUpPass();
    underPass(
        [&] {
            time_t deadline = 0;
            hard->do_dispatching(process.globalwaitpath, deadline, nullptr);
            hard->do_dispatching_post_process();
        },
        false);
    EXPECT_TRUE(has(messages(set[0]), "This coschedule step is a top-dog.\n")) << messages(set[0]) << text;
    arrival->clear();
    QueryParms p;
    p.get_ref(nullptr);
    p.queryFlags = QueryParms::QUERY_TOP_DOG;
    std::vector<std::string> answered;
    const std::optional<int> end = serveJobQuery(p, "ann", [&answered](Job& jb) {
        UiLink<JobStep>* c = nullptr;
        for (JobStep* js = jb.steps().getFirstJobStep(c); js; js = jb.steps().getNextJobStep(c))
            answered.push_back(dynamic_cast<Step*>(js)->id().str());
    });
    ASSERT_TRUE(end.has_value());
    std::sort(answered.begin(), answered.end());
    std::vector<std::string> ids{id(set[0]), id(set[1]), id(set[2])};
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(answered, ids);
    text = arrival->all();
    // Each member's top dog offers the whole set; the answer holds each step once.
    EXPECT_TRUE(logged("TD: QUERY_TOP_DOG: 9 top dogs were found.\n")) << text;
    for (cmStep* st : set) EXPECT_TRUE(logged("TD: QUERY_TOP_DOG: step " + id(st) + ": start time = ")) << text;
}

// A pass whose deadline has passed before the fast-path walk examines no queue, logs the deadline
// line of each, never tests the second walk of the preempted steps, and still ends with its
// timing line; a cycle number at the largest int becomes 0.
TEST_F(Decision, APassPastItsDeadlineExaminesNoQueueAndEndsAsUsual) {
    cmStep* s = wide();
    map(s);
    GnConfig::this_cluster->negotiator_cycle_time_limit = 1;
    process.dispatch_cycle_count = INT_MAX;
    clock = std::make_unique<RunningClock>(kNow);
    Clock::set(clock.get());
    arrival->clear();
    hard->do_dispatching();
    text = arrival->all();
    EXPECT_TRUE(logged("NEGOTIATOR_CYCLE_TIME_LIMIT is set to 1 seconds\n")) << text;
    const std::string exceeded = "Exceeded NEGOTIATOR_CYCLE_TIME_LIMIT of 1, ending this dispatching cycle without "
                                 "examining steps in the ";
    EXPECT_TRUE(inOrder(text, {exceeded + "fastpath steps queue.\n", exceeded + "preempted steps queue.\n",
                               exceeded + "global wait queue.\n",
                               "GN: Do_hard_dispatching_time = "}))
        << text;
    EXPECT_FALSE(logged("preempted steps (2)")) << text;
    EXPECT_FALSE(logged("BF PR: do_dispatching considering ")) << text;
    EXPECT_TRUE(logged(" Cycle 2147483647 End.\n")) << text;
    EXPECT_EQ(process.dispatch_cycle_count, 0);
    EXPECT_EQ(stateOf(s), Step::IDLE);
}
