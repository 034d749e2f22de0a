// The start of the steps the backfill scheduler chooses, through the preemption coordinator:
// the start now of a step that needs nothing first (start order, or the resume order of a
// preempted step), the waiting preemptor whose victims are preempted by their method, its wait
// list, and the later start of the preemptors that have become independent. The job-queue
// daemon is a scripted one on loopback that records the orders it receives.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/ScaleAcrossStepData.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/ClusterAvailabilitySpace.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/ResourceUpdatingContainer.h"
#include "cm/sched/Accumulator.h"
#include "cm/service/UserCmd.h"
#include "cm/sched/Machine_Allocation.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/GnAggregateAdapter.h"
#include "job/GnNetworkUsage.h"
#include "job/StepVars.h"
#include "job/VirtualSpaces.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/CapturePrinter.h"
#include "support/LogText.h"
#include "support/ScheddPeerSteps.h"
#include "support/SpaceTable.h"
#include "support/Waiting.h"

namespace {

constexpr int kWaitMs = 20000;
typedef JobStartPreemptCollection Collection;

class StartStep : public BackfillPeerSteps {
protected:
    StartStep() : BackfillPeerSteps({3, 95, 96, 133}) {}

    // Dispatched: Pending, or Starting once the scripted daemon has acknowledged the start order
    // on the queue's thread (read under the step's lock, which that thread changes it under).
    static bool dispatched(cmStep* s) {
        s->readLock("StartStep::dispatched", __LINE__);
        const int state = s->state_code;
        s->unLock("StartStep::dispatched", __LINE__);
        return state == Step::PENDING || state == Step::STARTING;
    }
    static std::string id(cmStep* s) { return s->id().c_str(); }

    // A step of one one-task node on m, in `state`, with a wall-clock limit.
    cmStep* placed(const char* name, cmMachine* m, int state = Step::IDLE) {
        cmStep* s = timed(name, state);
        placeOn(s, m);
        return add(s);
    }
    // The step's job-start fit: its one node on m (no machine: a fit that cannot be checked).
    static void startWith(cmStep* s, cmMachine* m) {
        Accumulator* acc = new Accumulator(1);
        Machine_Allocation* a = new Machine_Allocation;
        a->get_ref(nullptr);
        a->machine = m;
        acc->runlist[0].insert_last(a);
        acc->get_ref("adjust accForJobStart");
        s->accForJobStart = acc;
    }

    // The registration as the backfill pass makes it: under the coordinator's lock, the step's
    // promotable read lock and the server path held as the cycle holds it.
    void registerStep(cmStep* s, std::vector<cmStep*> direct = {}, std::vector<cmStep*> donors = {}) {
        static const char* const fn = "StartStep::registerStep";
        std::vector<cmStep*> indirect;
        underQueues([&] {
            gn_lock_write(process.serverpath.lock, fn, "serverpath");
            gn_lock_read(coordinator()->lock, fn, "JobStartPreemptCollection");
            s->promotableReadLock(fn, __LINE__);
            coordinator()->addStartingCMStep(s, direct, indirect, donors);
            s->unLock(fn, __LINE__);
            gn_lock_release(coordinator()->lock, fn, "JobStartPreemptCollection");
            gn_lock_release(process.serverpath.lock, fn, "serverpath");
        });
    }
    void startStartable() {
        static const char* const fn = "StartStep::startStartable";
        underQueues([&] {
            gn_lock_write(process.serverpath.lock, fn, "serverpath");
            coordinator()->startStartableCMSteps();
            gn_lock_release(process.serverpath.lock, fn, "serverpath");
        });
    }

    ScopedCapture log{D_ALWAYS | D_SCHED | D_FULLDEBUG};
};

}  // namespace

// A step that needs nothing first is checked, charged, put on the pass's timeline and started:
// its daemon receives the start order and its machine's load grows. The run-time extension that
// a local cluster's synchronisation gave it (120 s) goes: its timeline end is its limit + 5.
TEST_F(StartStep, AStepThatNeedsNothingStartsAtOnce) {
    cmMachine* m = onPath("node1.example");
    // The pass makes its space under the coordinator's lock.
    gn_lock_write(coordinator()->lock, "test", "JobStartPreemptCollection");
    ClusterAvailabilityVSpace* space = process.getClusterAvailabilityVSpace();
    gn_lock_release(coordinator()->lock, "test", "JobStartPreemptCollection");
    ASSERT_EQ(process.currentClusterAvailabilityVSpace(), space);
    cmStep* s = placed("0", m);
    startWith(s, m);
    s->wall_clock_extension = 120;
    const float before = m->loadavg;
    vs.first = 2;
    vs.last = 3;

    registerStep(s);

    EXPECT_TRUE(dispatched(s)) << s->stateName();
    EXPECT_EQ(s->accForJobStart, nullptr);
    EXPECT_EQ(s->start_pending, 0);
    EXPECT_TRUE(coordinator()->startingList.empty());
    EXPECT_GT(m->loadavg, before);
    EXPECT_EQ(vs.first, 2);
    EXPECT_EQ(vs.last, 3);
    const int at = space->findCMStepContainer(s);
    ASSERT_GE(at, 0);
    EXPECT_EQ(s->wall_clock_extension, 0);
    EXPECT_EQ(space->at(at)->getExpectedEndTime(), vs.timeOf(0) + 600 + 5);
    ASSERT_TRUE(daemon.waitFor(3, 1, kWaitMs));
    EXPECT_EQ(orderedSteps(3), std::vector<std::string>{id(s)});
    EXPECT_TRUE(has(log->all(), "BF PR: dispatching start order for " + id(s) + "\n"));
}

// A preempted step is resumed: Resume Pending, one resume order with its id, no start order and
// no change of load.
TEST_F(StartStep, APreemptedStepIsResumedWithOneOrder) {
    cmMachine* m = onPath("node1.example");
    cmStep* s = placed("0", m, Step::PREEMPTED);
    s->preemptingStepId = "schedd.example.1.9";
    const float before = m->loadavg;

    registerStep(s);

    EXPECT_EQ(s->state_code, Step::RESUME_PENDING);
    EXPECT_EQ(std::string(s->preemptingStepId.c_str()), "");
    ASSERT_TRUE(daemon.waitFor(96, 1, kWaitMs));
    EXPECT_EQ(orderedSteps(96), std::vector<std::string>{id(s)});
    EXPECT_EQ(daemon.count(3), 0u);
    EXPECT_EQ(m->loadavg, before);
    EXPECT_TRUE(has(log->all(), "BF PR: dispatching resume order for " + id(s) + "\n"));
}

// A step whose machine left the server path, or whose job-start fit no longer holds, is not
// started: it stays Idle in its queue, and the range of the timeline is as it was.
TEST_F(StartStep, AStepWhoseChecksFailIsNotStarted) {
    cmMachine* m = onPath("node1.example");
    cmMachine* gone = machine("gone.example");
    cmStep* away = placed("0", gone);
    cmStep* unfit = placed("1", m);
    startWith(unfit, nullptr);
    vs.first = 1;
    vs.last = 1;

    registerStep(away);
    registerStep(unfit);

    const std::string text = log->all();
    EXPECT_TRUE(has(text, "BF PR: WARNING in void JobStartPreemptCollection::dispatchStartSingleCMStepTransaction("
                          "cmStep*) - some resources of step " +
                              id(away) + " are not available\n"))
        << text;
    EXPECT_TRUE(has(text, "some resources of step " + id(unfit) + " are not available, rc = -1.\n")) << text;
    for (cmStep* s : {away, unfit}) {
        EXPECT_EQ(s->state_code, Step::IDLE);
        EXPECT_EQ(s->run_mach_count, 0) << "the assignment is dropped";
    }
    EXPECT_EQ(unfit->accForJobStart, nullptr);
    EXPECT_EQ(vs.first, 1);
    EXPECT_EQ(vs.last, 1);
    EXPECT_EQ(daemon.count(3), 0u);
}

// A preemptor with a Running victim waits; the victim is preempted by its method: the preempt
// order or the terminate order with the method's code, and its new state.
TEST_F(StartStep, VictimsArePreemptedByTheirMethod) {
    struct Case {
        int method;
        int command;
        int code;  // the terminate order's code
        int state;
    };
    const Case cases[] = {{0, 95, -1, Step::PREEMPT_PENDING},
                          {1, 133, 1, Step::VACATE_PENDING},
                          {2, 133, 0, Step::REMOVE_PENDING},
                          {3, 133, 3, Step::VACATE_PENDING},
                          {4, 133, 2, Step::VACATE_PENDING}};
    cmMachine* m = onPath("node1.example");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        cmStep* v = placed(("v" + std::to_string(n)).c_str(), m, Step::RUNNING);
        cmStep* p = placed(("p" + std::to_string(n)).c_str(), m);
        n++;
        (*coordinator()->getPreemptPendingCMStepContainer(v))->preemptMethod = c.method;
        const size_t sent = daemon.count(c.command);

        registerStep(p, {v});

        EXPECT_EQ(v->state_code, c.state);
        EXPECT_EQ(std::string(v->preemptingStepId.c_str()), id(p));
        EXPECT_EQ(p->state_code, Step::IDLE);
        EXPECT_EQ(p->start_pending, 1);
        EXPECT_FALSE(p->wait_list_current);
        ASSERT_TRUE(daemon.waitFor(c.command, sent + 1, kWaitMs));
        std::unique_ptr<GnStream> body = daemon.received(c.command)[sent].bodyStream();
        string victim;
        ASSERT_TRUE(body->route(victim));
        EXPECT_EQ(std::string(victim.c_str()), id(v));
        if (c.command == 133) {
            string requester;
            int code = -1;
            ASSERT_TRUE(body->route(requester));
            ASSERT_TRUE(body->route(code));
            EXPECT_EQ(std::string(requester.c_str()), "Gantrel");
            EXPECT_EQ(code, c.code);
        }
    }
    EXPECT_EQ(daemon.count(3), 0u) << "no preemptor started";
}

// The job query rebuilds the wait list of a step whose list is stale: a waiting preemptor's
// names its direct victims in order and its messages are cleared; a step that waits for nothing
// gets an empty list and keeps its messages.
TEST_F(StartStep, TheJobQueryShowsTheDirectVictimsInOrder) {
    cmMachine* m = onPath("node1.example");
    cmStep* v1 = placed("v1", m, Step::RUNNING);
    cmStep* v2 = placed("v2", m, Step::RUNNING);
    cmStep* p = placed("p", m);
    cmStep* free = placed("f", m);
    registerStep(p, {v1, v2});
    for (cmStep* s : {p, free}) s->messages(string("Not enough machines.\n"));
    free->preempt_wait_list.insert(string("stale"));
    free->wait_list_current = false;

    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    GnStream server(new GnSocket(fds[0]));
    ::close(fds[1]);
    QueryJobs query(server, nullptr);
    EXPECT_EQ(query.check_step(p), 1);
    EXPECT_EQ(query.check_step(free), 1);

    ASSERT_EQ(p->preempt_wait_list.size(), 2);
    EXPECT_EQ(std::string(p->preempt_wait_list[0].c_str()), id(v1));
    EXPECT_EQ(std::string(p->preempt_wait_list[1].c_str()), id(v2));
    EXPECT_TRUE(p->wait_list_current);
    string text;
    EXPECT_EQ(std::string(p->getMessages(text).c_str()), "");
    EXPECT_EQ(free->preempt_wait_list.size(), 0);
    EXPECT_TRUE(free->wait_list_current);
    text = "";
    EXPECT_EQ(std::string(free->getMessages(text).c_str()), "Not enough machines.\n");
}

// A victim still starting goes once on the to-be-preempted list, however often it is chosen;
// one in a state that cannot be preempted is logged and left.
TEST_F(StartStep, VictimsThatCannotBePreemptedNowAreLeft) {
    cmMachine* m = onPath("node1.example");
    cmStep* starting = placed("s", m, Step::STARTING);
    cmStep* idle = placed("i", m);
    cmStep* p1 = placed("p1", m);
    cmStep* p2 = placed("p2", m);

    registerStep(p1, {starting, idle});
    registerStep(p2, {starting});

    Collection* c = coordinator();
    ASSERT_EQ(c->toBePreemptedList.size(), 1u);
    EXPECT_EQ(c->toBePreemptedList[0]->step, starting);
    EXPECT_EQ(starting->state_code, Step::STARTING);
    EXPECT_EQ(idle->state_code, Step::IDLE);
    EXPECT_EQ(count(log->all(), "add step " + id(starting) + " to the to-be-preempted list"), 1);
    EXPECT_TRUE(has(log->all(), "BF PR: step " + id(idle) + " state Idle != R/P/MP/ST so cannot preempt.\n"));
    EXPECT_EQ(daemon.count(95), 0u);
}

// A step that must wait though it preempts nothing is recorded, and the next start of the
// independent preemptors starts the independent ones in registration order, keeping one with a
// data-staging dependency.
TEST_F(StartStep, IndependentPreemptorsStartInRegistrationOrder) {
    cmMachine* m = onPath("node1.example");
    cmStep* first = placed("a", m);
    cmStep* staged = placed("b", m);
    cmStep* second = placed("c", m);
    staged->stepVars()->flags |= StepVars::DSTG_APPLICATION;
    staged->stepVars()->dstg_dependency = "b0 == 0";
    for (cmStep* s : {first, staged, second}) {
        s->mustWaitForPreemptionDependencies = 1;
        registerStep(s);
        EXPECT_EQ(s->state_code, Step::IDLE);
    }
    ASSERT_EQ(coordinator()->startingList.size(), 3u);

    startStartable();

    EXPECT_TRUE(dispatched(first)) << first->stateName();
    EXPECT_TRUE(dispatched(second)) << second->stateName();
    EXPECT_EQ(staged->state_code, Step::IDLE);
    ASSERT_EQ(coordinator()->startingList.size(), 1u);
    EXPECT_EQ(coordinator()->startingList.front()->step, staged);
    EXPECT_TRUE(inOrder(log->all(), {"BF PR:   starting startable step " + id(first) + "\n",
                                      "BF PR:   starting startable step " + id(second) + "\n"}));
    EXPECT_FALSE(has(log->all(), "starting startable step " + id(staged)));
    // The queue's orders may reach the daemon on connections of their own, in either order.
    ASSERT_TRUE(daemon.waitFor(3, 2, kWaitMs));
    std::vector<std::string> started = orderedSteps(3);
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, (std::vector<std::string>{id(first), id(second)}));
}

// A scale-across preemptor starts on its main cluster's word while a victim is still running:
// the victim's record no longer names the deleted record, and its later handling reads nothing
// freed.
TEST_F(StartStep, ADispatchedPreemptorLeavesNoVictimPointingAtIt) {
    cmMachine* m = onPath("node1.example");
    cmStep* v = placed("v", m, Step::STARTING);
    cmStep* p = timed("p");
    p->stepVars()->flags |= StepVars::SCALE_ACROSS;
    placeOn(p, m);
    add(p);
    registerStep(p, {v});
    Collection* c = coordinator();
    ASSERT_EQ(c->startingList.size(), 1u);
    p->initializeScaleAcrossStepData();
    p->_scale_across_step_data->_start_ordered = true;

    startStartable();

    EXPECT_TRUE(c->startingList.empty());
    Collection::pending_t r = c->findPreemptPendingStep(v);
    ASSERT_NE(r, c->preemptPendingSet.end());
    EXPECT_EQ((*r)->directPreemptor, c->startingList.end());
    // The victim runs and is preempted as the start report would: nothing dangles.
    moveTo(v, Step::RUNNING);
    (*r)->preemptMethod = 1;
    (*r)->preempt(nullptr);
    (*r)->print();
    EXPECT_EQ(v->state_code, Step::VACATE_PENDING);
    EXPECT_EQ(std::string(v->preemptingStepId.c_str()), "");
}

// A waiting preemptor needing 6 windows on an adapter takes over 4 from its suspended victim and
// 2 of the donor's 5; the 3 windows left become free preempted windows. When preemption does not
// release adapters, the suspended victim gives nothing and the donor still gives its windows.
TEST_F(StartStep, APreemptorTakesOverTheWindowsItsVictimsAndDonorsFree) {
    for (int release : {1, 0}) {
        SCOPED_TRACE(release);
        GnConfig::this_cluster->adapter_preemption = release;
        const std::string at = std::to_string(release);
        cmMachine* m = onPath(("node" + at + ".example").c_str());
        GnAggregateAdapter* sw = new GnAggregateAdapter;
        sw->adapterName(string("sw0"));
        sw->networkId(7);
        m->addAdapter(sw);
        auto windowed = [&](const std::string& name, int state, int tasks) {
            cmStep* s = timed((name + at).c_str(), state);
            placeOn(s, m, tasks);
            ContextList<GnNetworkUsage>::cursor_t uc = nullptr;
            s->networkUsages.insert_last(new GnNetworkUsage(0, 0, "MPI", 0, 1, 1, 0, false, 0), uc);
            return add(s);
        };
        cmStep* p = windowed("p", Step::IDLE, 6);
        cmStep* v = windowed("v", Step::RUNNING, 4);
        cmStep* d = windowed("d", Step::PREEMPTED, 5);
        const int before = sw->windowIds().freePreemptedWindowCount;

        registerStep(p, {v}, {d});

        GnWindowIds& w = sw->windowIds();
        EXPECT_EQ(w.pendingWindowNeed, 0);
        EXPECT_EQ(w.getPreemptingUsingPreemptedWindowCount(p->id(), d->id()), release ? 2 : 5);
        EXPECT_EQ(w.getPreemptingUsingPreemptedWindowCount(p->id(), v->id()), release ? 4 : 0);
        EXPECT_EQ(w.freePreemptedWindowCount - before, release ? 3 : 0);
        EXPECT_TRUE(p->takes_over_windows);
        EXPECT_EQ(std::string(d->preemptingStepId.c_str()), id(p));
        std::vector<std::string> follows;
        for (int i = 0; i < p->preemptedStepIds.size(); i++) follows.push_back(p->preemptedStepIds[i].c_str());
        EXPECT_EQ(follows, release ? (std::vector<std::string>{id(v), id(d)}) : std::vector<std::string>{id(d)});
    }
    GnConfig::this_cluster->adapter_preemption = 0;
}

// Until torus partitions are modelled, a torus step is not started: it loses its assignment and
// stays Idle.
TEST_F(StartStep, ATorusStepWithoutPartitionIsNotStarted) {
    cmMachine* m = onPath("node1.example");
    cmStep* s = timed("t");
    s->job_type = Step::TORUS_JOB;
    placeOn(s, m);
    add(s);

    registerStep(s);

    EXPECT_TRUE(has(log->all(), "MH: ERROR in void JobStartPreemptCollection::dispatchStartSingleCMStepTransaction("
                                "cmStep*): meshara step's partition is NULL!\n"));
    EXPECT_EQ(s->state_code, Step::IDLE);
    EXPECT_EQ(s->run_mach_count, 0);
    EXPECT_EQ(daemon.count(3), 0u);
}

// A waiting preemptor chosen as a victim is taken back: Idle, its record goes and nothing is
// preempted; Running on borrowed windows with a suspend record, it is vacated instead.
TEST_F(StartStep, AWaitingPreemptorTakenBackLosesItsRecord) {
    cmMachine* m = onPath("node1.example");
    cmStep* v = placed("v", m, Step::RUNNING);
    cmStep* idle = placed("i", m);
    cmStep* running = placed("r", m);
    registerStep(idle, {v});
    running->mustWaitForPreemptionDependencies = 1;
    registerStep(running);
    Collection* c = coordinator();
    ASSERT_EQ(c->startingList.size(), 2u);
    moveTo(running, Step::RUNNING);
    running->takes_over_windows = true;
    // The victim's own preempt order is the only one.
    ASSERT_TRUE(daemon.waitFor(95, 1, kWaitMs));

    underQueues([&] {
        c->preemptStartingCMStep(c->startingList.front());
        c->preemptStartingCMStep(c->startingList.front());
    });

    EXPECT_TRUE(c->startingList.empty());
    EXPECT_EQ(idle->state_code, Step::IDLE);
    EXPECT_EQ(idle->start_pending, 0);
    EXPECT_FALSE(has(log->all(), "Cannot preempt starting step"));
    EXPECT_EQ(running->state_code, Step::VACATE_PENDING);
    ASSERT_TRUE(daemon.waitFor(133, 1, kWaitMs));
    EXPECT_EQ(orderedSteps(133), std::vector<std::string>{id(running)});
    EXPECT_EQ(orderedSteps(95), std::vector<std::string>{id(v)});
}
