#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/protocol/JobStartCommand.h"
#include "cm/sched/Machine_Allocation.h"
#include "cm/model/Queues.h"
#include "cm/sched/Scheduler.h"
#include "cm/core/cm.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "job/AdapterReq.h"
#include "job/GnAdapter.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "model/Element.h"
#include "stream/GnStream.h"
#include "support/CapturePrinter.h"
#include "support/QueuedSteps.h"
#include "support/ScriptedPeer.h"
#include "support/SuiteMunge.h"
#include "support/TestScheduler.h"
#include "support/Waiting.h"
#include "thread/Clock.h"
#include "thread/Thread.h"
#include "trans/TransSettings.h"

namespace {

// The central manager with its job-queue machine, the steps of one job and the machines they are
// assigned to, as the default cycle hands them over: each call holds the locks the cycle holds.
class Start : public QueuedSteps {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        process.scheduler = new TestScheduler;
        process.loadavg_increment = 1.0;
        j = job("schedd.example.1");
    }
    void TearDown() override {
        for (cmStep* s : all) process.dequeue_minimum(s);
        gn_lock_write(process.serverpath.lock, "Start::TearDown", "serverpath");
        BTreeManager<cmMachine, cmMachine>::PathList own(0, 5);
        while (cmMachine* m = static_cast<cmMachine*>(process.serverpath.path.locate_first(own))) {
            process.serverpath.path.delete_element(own);
            m->rel_ref(nullptr);
        }
        gn_lock_release(process.serverpath.lock, "Start::TearDown", "serverpath");
        QueuedSteps::TearDown();
    }

    // An Idle step whose first node takes min to max machines.
    cmStep* parallel(const char* name, int min, int max) {
        cmStep* s = step(j, name);
        Node* n = addNode(s, min);
        n->max_instances = max;
        return add(s);
    }
    // A machine that has the run class of the step's class.
    cmMachine* node(const char* name, cmStep* s) {
        cmMachine* m = machine(name);
        m->writeLockMachine("Start::node");
        m->get_runclass(s->class_rec);
        m->releaseMachine("Start::node");
        return m;
    }
    // The machine in "serverpath" (which holds a reference), as an eligible machine stands there.
    void enter(cmMachine* m) {
        m->writeLockMachine("Start::enter");
        ASSERT_EQ(process.serverpath.do_enqueue(m, nullptr), 1);
        m->cm_flags |= cmMachine::ON_SERVERPATH;
        m->releaseMachine("Start::enter");
    }
    bool inAssigned(cmStep* s) {
        SimpleVector<Context*> held(0, 5);
        process.AssignedQueue.scan(&insert_context, &held, nullptr);
        bool found = false;
        for (int i = 0; i < held.size(); i++) {
            found = found || held[i] == s;
            held[i]->rel_ref(nullptr);
        }
        return found;
    }
    static bool inMinimum(cmStep* s) {
        SimpleVector<BT_Path::PList> own(0, 5);
        return cm::minimumpath.locate_value(own, s) == s;
    }
    static std::vector<std::string> names(Vector<cmMachine*>& v) {
        std::vector<std::string> out;
        for (int i = 0; i < v.size(); i++) out.push_back(v[i]->name().c_str());
        return out;
    }
    std::vector<std::string> order() {
        std::vector<std::string> out;
        BTreeManager<cmMachine, cmMachine>::PathList own(0, 5);
        for (void* e = process.serverpath.path.locate_first(own); e; e = process.serverpath.path.locate_next(own))
            out.push_back(static_cast<cmMachine*>(e)->name().c_str());
        return out;
    }
    static bool has(ScopedCapture& cap, const std::string& text) { return cap->all().find(text) != std::string::npos; }
    static size_t count(ScopedCapture& cap, const std::string& text) {
        size_t n = 0;
        const std::string all = cap->all();
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) n++;
        return n;
    }

    cmJob* j = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The assignment table

TEST_F(Start, AssignmentFollowsTheStepsMinimumAndMaximum) {
    struct Case {
        int min, max;
        // Per machine given: the result, whether the step is then in the assigned and minimum
        // queues, and the machines handed out for the load adjustment.
        struct Turn {
            int rc;
            bool assigned, minimum;
            std::vector<std::string> out;
        };
        std::vector<Turn> turns;
    };
    const std::vector<Case> cases = {
        {1, 1, {{1, false, false, {"m1"}}}},
        {2, 4,
         {{0, true, false, {}},
          {0, false, true, {"m1", "m2"}},
          {0, false, true, {"m3"}},
          {1, false, false, {"m4"}}}},
        {3, 3, {{0, true, false, {}}, {0, true, false, {}}, {1, false, false, {"m1", "m2", "m3"}}}},
        {1, 3, {{0, false, true, {"m1"}}}},
    };
    int k = 0;
    for (const Case& c : cases) {
        std::string name = "s" + std::to_string(k++);
        SCOPED_TRACE(name);
        cmStep* s = parallel(name.c_str(), c.min, c.max);
        for (size_t t = 0; t < c.turns.size(); t++) {
            cmMachine* m = node(("m" + std::to_string(t + 1)).c_str(), s);
            Vector<cmMachine*> out(0, 5);
            EXPECT_EQ(assign(s, m, &out), c.turns[t].rc) << "machine " << t + 1;
            EXPECT_EQ(inAssigned(s), c.turns[t].assigned) << "machine " << t + 1;
            EXPECT_EQ(inMinimum(s), c.turns[t].minimum) << "machine " << t + 1;
            EXPECT_EQ(names(out), c.turns[t].out) << "machine " << t + 1;
            EXPECT_EQ(s->run_mach_count, static_cast<int>(t + 1));
            EXPECT_EQ(s->run_mach[t], m);
            EXPECT_TRUE(m->cm_flags & cmMachine::ASSIGNED);
            EXPECT_EQ(m->steps_running.getReal(), 1);
        }
        EXPECT_EQ(s->first_machine->name(), string("m1"));
        EXPECT_EQ(s->state_code, Step::IDLE);
    }
}

TEST_F(Start, AStepBelowItsMinimumGivesItsMachinesBackWhenTheHoldPasses) {
    ManualClock clock;
    Clock::set(&clock);
    process.Max_CM_cycle_delay = 60;
    cmStep* s = parallel("0", 2, 2);
    cmMachine* m = node("m1", s);
    process.AssignedQueue.delay = 30;
    Vector<cmMachine*> out(0, 5);
    ASSERT_EQ(assign(s, m, &out), 0);
    ASSERT_TRUE(inAssigned(s));
    posted();
    {
        ScopedCapture cap(D_FULLDEBUG | D_SCHED);
        process.AssignedQueue.update_interval(1000);
        clock.advance(31000);
        EXPECT_TRUE(waitUntil([&] { return !inAssigned(s); }, 20000));
        process.AssignedQueue.update_interval(0);
        process.AssignedQueue.wait_till_inactive();
        EXPECT_EQ(count(cap, "Released processors held by step schedd.example.1.0\n"), 1u);
        EXPECT_EQ(count(cap, "AssignedQueue::process requests NEGOTIATOR CYCLE\n"), 1u);
    }
    Clock::set(nullptr);
    EXPECT_EQ(s->state_code, Step::IDLE);
    EXPECT_EQ(s->run_mach_count, 0);
    UiLink<Node>* nc = nullptr;
    EXPECT_EQ(s->nodes().next(nc)->machineCount(), 0);
    EXPECT_EQ(m->steps_running.getReal(), 0);
    EXPECT_TRUE(posted());
    EXPECT_FALSE(posted());
}

// ---------------------------------------------------------------------------------------------
// The adapter check

TEST_F(Start, AdapterCheckPassesWithoutRequirementsAndRecordsItsReasonOnce) {
    cmStep* s = parallel("0", 1, 1);
    cmMachine* bare = node("bare", s);
    Machine_Allocation* a = new Machine_Allocation;
    a->get_ref(nullptr);
    allocations.push_back(a);
    a->machine = bare;
    UiLink<Node>* nc = nullptr;
    Node* first = s->nodes().next(nc);
    EXPECT_EQ(process.check_adapter_usage(s, first, a, GnAdapter::NOW, 0), 2147483647);

    // A requirement that no adapter of the machines serves: refused on each, the reason once.
    s->addAdapterReq(new AdapterReq(string("ethernet"), string("MPI"), 0, 0, AdapterReq::AVERAGE, 1));
    int before = SchedulingReasons::reasons.size();
    for (const char* n : {"x1", "x1", "x2"}) {
        cmMachine* m = machine(n);
        a->machine = m;
        EXPECT_EQ(process.check_adapter_usage(s, first, a, GnAdapter::NOW, 0), 0) << n;
    }
    EXPECT_EQ(SchedulingReasons::reasons.size(), before + 2);
    EXPECT_EQ(SchedulingReasons::reasons[before],
              string("Machine x1 cannot be used: cannot meet the adapter requirement.\n"));
    Vector<string> kept(0, 5);
    for (int i = 0; i < before; i++) kept.insert(SchedulingReasons::reasons[i]);
    SchedulingReasons::reasons = kept;
}

// ---------------------------------------------------------------------------------------------
// The load adjustment

TEST_F(Start, StartedMachinesReturnToTheServerPathAtTheirNewPlace) {
    configure("MACHPRIO = 10.0 - LoadAvg\n");
    cmStep* s = parallel("0", 1, 1);
    cmMachine* a = node("a", s);
    cmMachine* b = node("b", s);
    cmMachine* c = node("c", s);
    for (cmMachine* m : {a, b, c}) enter(m);
    // The reported loads give the order a, b, c.
    a->set_load_average(0.0);
    b->set_load_average(0.5);
    c->set_load_average(3.5);
    for (cmMachine* m : {a, b, c}) m->adjust_loadavg(0);
    gn_lock_write(process.serverpath.lock, "test", "serverpath");
    for (cmMachine* m : {a, b, c}) {
        process.serverpath.do_dequeue(m);
        process.serverpath.do_enqueue(m, nullptr);
    }
    ASSERT_EQ(order(), (std::vector<std::string>{"a", "b", "c"}));

    // a listed twice rises by two starts, b by one; c carries the unavailable mark.
    c->cm_flags |= cmMachine::SERVERPATH_CHANGE;
    Vector<cmMachine*> ms(0, 5);
    for (cmMachine* m : {a, a, b, c}) ms.insert(m);
    process.adjust_loadavg_machs(&ms, nullptr);
    EXPECT_EQ(order(), (std::vector<std::string>{"b", "a"}));
    gn_lock_release(process.serverpath.lock, "test", "serverpath");
    EXPECT_FLOAT_EQ(a->loadavg, 2.0f);
    EXPECT_FLOAT_EQ(b->loadavg, 1.5f);
    EXPECT_FLOAT_EQ(c->loadavg, 4.5f);
    EXPECT_FALSE(c->cm_flags & (cmMachine::SERVERPATH_CHANGE | cmMachine::ON_SERVERPATH));
    EXPECT_TRUE(a->cm_flags & cmMachine::ON_SERVERPATH);
}

TEST_F(Start, AStartedStepRaisesEachMachineByTheTasksItRunsThere) {
    configure("MACHPRIO = 10.0 - LoadAvg\n");
    cmStep* s = step(j, "0");
    cmMachine* a = machine("a");
    cmMachine* b = machine("b");
    placeOn(s, a, 2);  // a node of two task instances on a
    placeOn(s, b, 1);  // and one of one on b
    placeOn(s, a, 1);  // a is used by a third node as well
    add(s);
    for (cmMachine* m : {a, b}) enter(m);
    gn_lock_write(process.serverpath.lock, "test", "serverpath");
    process.adjust_loadavg(s);
    gn_lock_release(process.serverpath.lock, "test", "serverpath");
    EXPECT_FLOAT_EQ(a->loadavg, 3.0f);
    EXPECT_FLOAT_EQ(b->loadavg, 1.0f);
    EXPECT_EQ(a->loadavg_adjustments, 2);
}

TEST(StartDeathTest, AMachineMissingFromTheServerPathStopsTheAdjustment) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            cm process;
            cmMachine* m = makeMachine("lost");
            Vector<cmMachine*> ms(0, 5);
            ms.insert(m);
            process.adjust_loadavg_machs(&ms, nullptr);
        },
        ::testing::ExitedWithCode(1), "Machine lost not found in server list.");
}

TEST_F(Start, AMachineWhoseMachprioTurnsNaNStandsLast) {
    // 0 / 0 once the projected load reaches 1.
    configure("MACHPRIO = (1.0 - LoadAvg) / (1.0 - LoadAvg)\n");
    cmStep* s = parallel("0", 1, 1);
    cmMachine* a = node("a", s);
    cmMachine* b = node("b", s);
    cmMachine* c = node("c", s);
    for (cmMachine* m : {a, b, c}) {
        m->set_load_average(m == b ? 3.0 : 0.5);
        m->adjust_loadavg(0);
        enter(m);
    }
    gn_lock_write(process.serverpath.lock, "test", "serverpath");
    // The projection adds 0.5 per start: a reaches 1.0.
    process.loadavg_increment = 0.5;
    Vector<cmMachine*> ms(0, 5);
    ms.insert(a);
    {
        ScopedCapture cap(D_ALWAYS);
        process.adjust_loadavg_machs(&ms, nullptr);
        EXPECT_TRUE(has(cap, "Cannot evaluate \"MACHPRIO\" for machine a"));
    }
    EXPECT_FLOAT_EQ(a->machprio, -1.0e9f);
    EXPECT_EQ(order().back(), "a");
    EXPECT_EQ(order().size(), 3u);
    // The tree stays ordered: every machine is found again and moves as any other.
    ms.clear();
    ms.insert(b);
    ms.insert(c);
    process.adjust_loadavg_machs(&ms, nullptr);
    EXPECT_EQ(order().size(), 3u);
    gn_lock_release(process.serverpath.lock, "test", "serverpath");
}

// ---------------------------------------------------------------------------------------------
// The start and its order

class StartOrder : public Start {
protected:
    static void SetUpTestSuite() { munge.start(); }
    static void TearDownTestSuite() { munge.stop(); }
    void SetUp() override {
        Start::SetUp();
        schedd->scheddQueue()->setRetryDelay(10);
    }
    void TearDown() override {
        schedd->scheddQueue()->purgeAll();
        schedd->scheddQueue()->waitIdle(20000);
        Start::TearDown();
    }
    // A serial step on one machine of the server path, given its machine, then started.
    cmStep* started(const char* name, int64_t hard = -1, int64_t soft = -1) {
        cmStep* s = parallel(name, 1, 1);
        s->stepVars()->wall_clock_limit().hard(hard);
        s->stepVars()->wall_clock_limit().soft(soft);
        cmMachine* m = node((std::string("n") + name).c_str(), s);
        Vector<cmMachine*> out(0, 5);
        EXPECT_EQ(assign(s, m, &out), 1);
        start(s);
        return s;
    }
    void sendTo(ScriptedPeer& peer) { schedd->scheddQueue()->setDestination("127.0.0.1", peer.port()); }
    void scheddUp(bool up) {
        schedd->writeLockMachine("test");
        if (up) schedd->cm_flags |= cmMachine::SCHEDD_UP;
        else schedd->cm_flags &= ~static_cast<uint32_t>(cmMachine::SCHEDD_UP);
        schedd->releaseMachine("test");
    }

    inline static SuiteMunge munge;
    MungeInForce munge_in_force{munge.socket()};
};

TEST_F(StartOrder, TheStartMakesTheStepPendingAndSendsItsIdentifierAndForm) {
    ScriptedPeer peer;
    ASSERT_TRUE(peer.start()) << peer.error();
    peer.answer(3, ScriptedPeer::Answer::integer(0));
    sendTo(peer);
    scheddUp(true);
    time_t before = Clock::time();
    cmStep* s = started("0", 3600, 2147483000LL);
    time_t after = Clock::time();
    EXPECT_EQ(s->state_code, Step::PENDING);
    EXPECT_GE(s->dispatch_time, before);
    EXPECT_LE(s->dispatch_time, after);
    EXPECT_NE(s->job_key, Step::NO_JOB_KEY);
    EXPECT_GE(s->expected_end_time, before + 3600);
    EXPECT_LE(s->expected_end_time, after + 3600);
    EXPECT_EQ(s->soft_limit_end_time, 2147483647);
    EXPECT_EQ(s->start_count, 1);
    EXPECT_EQ(s->started_by_default, 1);
    SimpleVector<Context*> hard(0, 5), soft(0, 5);
    process.WallClockHardQueue.scan(&insert_context, &hard, nullptr);
    process.WallClockSoftQueue.scan(&insert_context, &soft, nullptr);
    ASSERT_EQ(hard.size(), 1);
    ASSERT_EQ(soft.size(), 1);
    EXPECT_EQ(hard[0], s);
    EXPECT_EQ(soft[0], s);
    hard[0]->rel_ref(nullptr);
    soft[0]->rel_ref(nullptr);
    // The queues hold it until its end; this one is ended by the test.
    process.WallClockHardQueue.dequeue(s);
    process.WallClockSoftQueue.dequeue(s);

    ASSERT_TRUE(peer.waitFor(3, 1, 20000));
    ScriptedPeer::Request r = peer.received(3)[0];
    EXPECT_EQ(r.word, 0x32000003u);
    std::unique_ptr<GnStream> body = r.bodyStream();
    string id;
    ASSERT_TRUE(body->route(id));
    EXPECT_EQ(id, s->id());
    Element* e = nullptr;
    ASSERT_TRUE(Element::route_decode(*body, e));
    cmStep* form = dynamic_cast<cmStep*>(e);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->id(), s->id());
    EXPECT_EQ(form->state_code, Step::PENDING);
    form->get_ref(nullptr);
    form->rel_ref(nullptr);
    peer.stop();

    // Started again while it is Pending: no state-change line; limits of -1 set no end.
    cmStep* t = started("1");
    EXPECT_EQ(t->expected_end_time, 0);
    EXPECT_EQ(t->soft_limit_end_time, 0);
    {
        ScopedCapture cap(D_ALWAYS);
        start(t);
        EXPECT_FALSE(has(cap, "state change"));
    }
    EXPECT_EQ(t->start_count, 2);
}

TEST_F(StartOrder, TheAcknowledgementMovesOnlyAPendingStepAndOnlyOnOne) {
    ScriptedPeer peer;
    ASSERT_TRUE(peer.start()) << peer.error();
    sendTo(peer);
    peer.answer(3, ScriptedPeer::Answer::integer(1));
    cmStep* acked = started("0");
    ASSERT_TRUE(schedd->scheddQueue()->waitIdle(20000));
    EXPECT_EQ(stateOf(acked), Step::STARTING);

    peer.answer(3, ScriptedPeer::Answer::integer(0));
    cmStep* refused = started("1");
    ASSERT_TRUE(schedd->scheddQueue()->waitIdle(20000));
    EXPECT_EQ(stateOf(refused), Step::PENDING);
    EXPECT_EQ(peer.count(3), 2u);

    // Removed before the answer comes: left Removed.
    ScriptedPeer::Answer late = ScriptedPeer::Answer::integer(1);
    late.delay_ms = 300;
    peer.answer(3, late);
    cmStep* removed = started("2");
    ASSERT_TRUE(peer.waitFor(3, 3, 20000));
    moveTo(removed, Step::REMOVED);
    ASSERT_TRUE(schedd->scheddQueue()->waitIdle(20000));
    EXPECT_EQ(stateOf(removed), Step::REMOVED);
    peer.stop();
}

TEST_F(StartOrder, TheOrderGoesOutAndIsAnsweredWhileTheDispatchCycleHoldsTheControl) {
    ScriptedPeer peer;
    ASSERT_TRUE(peer.start()) << peer.error();
    sendTo(peer);
    peer.answer(3, ScriptedPeer::Answer::integer(1));
    // The dispatch cycle runs holding the process-wide control; the orders of its starts do not
    // wait for it at their reads and writes.
    Thread::gainControl();
    cmStep* s = started("0");
    const bool idle = schedd->scheddQueue()->waitIdle(20000);
    const int state = stateOf(s);
    Thread::loseControl();
    EXPECT_TRUE(idle);
    EXPECT_EQ(state, Step::STARTING);
    EXPECT_EQ(peer.count(3), 1u);
    peer.stop();
}

// The form carries the machines' whole records, which the cycle and the machines' reports change
// under each machine's lock: while a machine of the step is held for writing the form is not read
// (nor sent), and it goes out once the machine is let go. The queue sends one order at a time:
// the second step's order waits behind the first, whose answer comes a second late, while the
// test takes the second step's machine.
TEST_F(StartOrder, TheFormWaitsForAMachineHeldForWritingAndGoesOutWhenItIsLetGo) {
    ScriptedPeer peer;
    ASSERT_TRUE(peer.start()) << peer.error();
    sendTo(peer);
    ScriptedPeer::Answer late = ScriptedPeer::Answer::integer(1);
    late.delay_ms = 1000;
    peer.answer(3, late);
    cmStep* first = started("0");
    ASSERT_TRUE(peer.waitFor(3, 1, 20000));
    cmStep* second = parallel("1", 1, 1);
    cmMachine* m = node("n1", second);
    Vector<cmMachine*> out(0, 5);
    ASSERT_EQ(assign(second, m, &out), 1);
    start(second);
    m->writeLockMachine("test");
    const bool sent_while_held = peer.waitFor(3, 2, 2500);
    m->releaseMachine("test");
    EXPECT_FALSE(sent_while_held);
    EXPECT_TRUE(peer.waitFor(3, 2, 20000));
    ASSERT_TRUE(schedd->scheddQueue()->waitIdle(20000));
    EXPECT_EQ(stateOf(first), Step::STARTING);
    EXPECT_EQ(stateOf(second), Step::STARTING);
    EXPECT_EQ(peer.count(3), 2u);
    peer.stop();
}

TEST_F(StartOrder, AnOrderToADaemonMarkedDownIsGivenUpAndTheStepIsIdleAgain) {
    process.Max_CM_cycle_delay = 60;
    scheddUp(true);
    ScopedCapture cap(D_ALWAYS | D_SCALEACROSS | D_SCHED);
    // Nothing answers: retried while the daemon is up, the count staying 0.
    ScriptedPeer peer;
    ASSERT_TRUE(peer.start()) << peer.error();
    peer.answer(3, ScriptedPeer::Answer::none());
    sendTo(peer);
    cmStep* s = started("0");
    ASSERT_NE(s->job_key, Step::NO_JOB_KEY);
    ASSERT_TRUE(waitUntil([&] { return count(cap, "will retry. Retry count = 0.\n") >= 2; }, 20000));
    EXPECT_EQ(stateOf(s), Step::PENDING);
    posted();

    // The daemon stops and is marked down: the order is given up.
    peer.stop();
    scheddUp(false);
    ASSERT_TRUE(schedd->scheddQueue()->waitIdle(20000));
    EXPECT_TRUE(has(cap, "Job schedd.example.1.0 Cannot contact schedd on schedd.example because schedd is down."));
    EXPECT_EQ(stateOf(s), Step::IDLE);
    EXPECT_TRUE(s->cm_flags & cmStep::QUEUED);
    EXPECT_EQ(s->job_key, Step::NO_JOB_KEY);
    EXPECT_EQ(s->dispatch_time, 0);
    EXPECT_EQ(count(cap, "JobStartCommand::reInit: requests NEGOTIATOR CYCLE\n"), 1u);
    EXPECT_TRUE(posted());
    SimpleVector<Context*> hard(0, 5);
    process.WallClockHardQueue.scan(&insert_context, &hard, nullptr);
    EXPECT_EQ(hard.size(), 0);

    // With an interval of 0 nothing is posted.
    process.Max_CM_cycle_delay = 0;
    schedd->scheddQueue()->setDestination("127.0.0.1", ClusterDir::freePort());
    cmStep* t = started("1");
    ASSERT_TRUE(schedd->scheddQueue()->waitIdle(20000));
    EXPECT_EQ(stateOf(t), Step::IDLE);
    EXPECT_FALSE(posted());
}

TEST_F(StartOrder, ScaleAcrossOrdersCarryTheirClusterFieldsAndAShareIsTriedSixTimes) {
    ScriptedPeer peer;
    ASSERT_TRUE(peer.start()) << peer.error();
    sendTo(peer);
    peer.answer(109, ScriptedPeer::Answer::integer(1));
    peer.answer(110, ScriptedPeer::Answer::integer(1));
    cmStep* s = parallel("0", 1, 1);
    s->dispatch_time = 1234;
    for (int command : {109, 110}) {
        JobStartCommand* order = new JobStartCommand(command, s);
        schedd->queueToSchedd(order);
        ASSERT_TRUE(schedd->scheddQueue()->waitIdle(20000));
    }
    ASSERT_EQ(peer.count(109), 1u);
    std::unique_ptr<GnStream> b109 = peer.received(109)[0].bodyStream();
    string id, cluster;
    int when = 0;
    ASSERT_TRUE(b109->route(id) && b109->route(cluster) && b109->route(when));
    EXPECT_EQ(id, s->id());
    EXPECT_EQ(cluster, string(""));
    EXPECT_EQ(when, 1234);
    ASSERT_EQ(peer.count(110), 1u);
    std::unique_ptr<GnStream> b110 = peer.received(110)[0].bodyStream();
    Vector<string> clusters(0, 5);
    clusters.insert(string("left over"));
    ASSERT_TRUE(b110->route(id) && b110->route(clusters));
    EXPECT_EQ(clusters.size(), 0);
    EXPECT_EQ(stateOf(s), Step::IDLE);  // no acknowledgement moves a scale-across step
    peer.stop();

    // A share distributed from the main cluster: five retries, given up at the sixth failure.
    s->stepVars()->flags |= StepVars::SCALE_ACROSS | StepVars::SCALE_ACROSS_LOCAL_COPY;
    JobStartCommand* share = new JobStartCommand(109, s);
    share->get_ref(nullptr);
    ScopedCapture cap(D_ALWAYS | D_SCALEACROSS);
    for (int i = 1; i <= 5; i++) EXPECT_EQ(share->reInit(i), 1) << i;
    EXPECT_EQ(share->reInit(6), 0);
    EXPECT_EQ(share->retry_count, 6);
    share->rel_ref(nullptr);
    EXPECT_TRUE(has(cap, "6 times, Giving up.\n"));
    EXPECT_TRUE(has(cap, "Step schedd.example.1.0 is not pending when"));
}

// A job-queue daemon that cannot serve a scale-across start refuses it with 0: the order is not
// tried again, and the step goes back to Idle with the refusal in its messages, which it keeps
// through the default cycle's looks, so that no machine takes it again.
TEST_F(StartOrder, AScaleAcrossStartTheDaemonRefusesIsNotTriedAgainAndTheStepKeepsTheRefusal) {
    ScriptedPeer peer;
    ASSERT_TRUE(peer.start()) << peer.error();
    sendTo(peer);
    scheddUp(true);
    peer.answer(109, ScriptedPeer::Answer::integer(0));
    cmStep* s = step(j, "0");
    addNode(s, 1);
    s->stepVars()->flags |= StepVars::SCALE_ACROSS;
    add(s);
    cmMachine* m = node("n0", s);
    ScopedCapture cap(D_ALWAYS | D_SCALEACROSS);
    Vector<cmMachine*> out(0, 5);
    ASSERT_EQ(assign(s, m, &out), 1);
    start(s);
    ASSERT_TRUE(peer.waitFor(109, 1, 20000));
    ASSERT_TRUE(schedd->scheddQueue()->waitIdle(20000));
    EXPECT_EQ(peer.count(109), 1u);
    EXPECT_FALSE(has(cap, "will retry"));
    const std::string refusal =
        "The job-queue daemon on schedd.example refused the scale-across start of step schedd.example.1.0.\n";
    EXPECT_TRUE(has(cap, refusal));
    EXPECT_EQ(stateOf(s), Step::IDLE);
    EXPECT_EQ(s->dispatch_time, 0);
    string messages;
    EXPECT_EQ(std::string(s->getMessages(messages).c_str()), refusal);
    EXPECT_TRUE(s->start_refused);

    // The default cycle's look leaves the refusal, and the machine passes the step over.
    enter(m);
    m->writeLockMachine("test");
    m->get_runclass(s->class_rec)->max = 2;
    m->max_starters = 2;
    m->releaseMachine("test");
    {
        ScopedCapture looked(D_MACHINE);
        process.do_negotiations();
        EXPECT_TRUE(has(looked, "\tStep schedd.example.1.0 cannot run on this cluster; step skipped\n"))
            << looked->all();
    }
    EXPECT_EQ(std::string(s->getMessages(messages).c_str()), refusal);
    EXPECT_EQ(stateOf(s), Step::IDLE);
    EXPECT_EQ(peer.count(109), 1u);
    peer.stop();
}
