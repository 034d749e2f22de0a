// Data-staging scheduling under DSTG_TIME = JIT in the central manager's own process: the
// scheduling windows and their list, a window's hold on the backfill timeline, the placement of
// windows against each other, the decision of each step of a staging job, and the host lists
// the staging steps take from the application step's placement. The fits are the backfill
// scheduler's own, over six free machines of eight initiators; the pass stands at kNow.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cm/backfill/DstgSchedHelper.h"
#include "cm/backfill/SchedWindow.h"
#include "cm/backfill/SchedWindowAllocation.h"
#include "cm/model/cmShared.h"
#include "cm/preempt/ClusterAvailabilitySpace.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "job/Node.h"
#include "job/Task.h"
#include "job/VirtualSpaces.h"
#include "support/BackfillPlacement.h"
#include "support/FixedClock.h"
#include "support/SpaceTable.h"

namespace {

const time_t kNow = 100000;
constexpr uint32_t IN = StepVars::DSTG_INBOUND;
constexpr uint32_t OUT = StepVars::DSTG_OUTBOUND;
constexpr uint32_t DEP = StepVars::DSTG_APPLICATION;
typedef DstgSchedHelper::_ret_codes Rc;

class DstgScheduling : public BackfillPlacement, protected SpaceTable {
protected:
    DstgScheduling() { registered_servers = true; }
    std::string settings() override { return timing + "DSTG_MIN_SCHEDULING_INTERVAL = 300\n"; }

    void SetUp() override {
        Clock::set(&clock);
        BackfillPlacement::SetUp();
        fresh();
        vs.reset(static_cast<int32_t>(kNow));
        hard->free_machines.setReal(6, 0);
        // On "serverpath", as the machine tree marks its members.
        for (cmMachine* m : servers) m->cm_flags |= cmMachine::ON_SERVERPATH;
        process.longest_wall_clock_limit = 1000;
        process.fastpath_interrupt_enabled = true;
        JobStartPreemptCollection::theInstance()->scheduler = hard;
        gn_lock_write(JobStartPreemptCollection::theInstance()->lock, "DstgScheduling", "JobStartPreemptCollection");
    }
    void TearDown() override {
        gn_lock_release(JobStartPreemptCollection::theInstance()->lock, "DstgScheduling", "JobStartPreemptCollection");
        dropHolds();
        dstg.removeAllSchedWindows();
        delete process.cluster_availability_vspace;
        process.cluster_availability_vspace = nullptr;
        process.resource_allocations.resize(0);
        fresh();
        BackfillPlacement::TearDown();
        Clock::set(nullptr);
    }

    // The window holds of the pass go, as at its end: under "Update Queues", which a start
    // order's give-up on the job-queue machine's thread takes to put its step back in the queues.
    void dropHolds() {
        underQueues([&] {
            SimpleVector<ResourceAllocation*>& list = process.resource_allocations;
            for (int i = list.size() - 1; i >= 0; i--)
                if (dynamic_cast<SchedWindowAllocation*>(list[i])) delete list[i];
        });
    }

    // A step of the staging job `dj` (made on first use), queued with its candidate map:
    // one node per shape, `limit` seconds of wall-clock limit, its master task's dstgNode.
    cmStep* staged(const char* name, int number, uint32_t flags, const std::vector<PlacementShape>& shapes,
                   int dstgNode = 0, int limit = 495, const char* dependency = nullptr) {
        if (!dj) dj = job("schedd.example.2");
        cmStep* s = step(dj, name);
        s->number = number;
        s->stepVars()->flags |= flags;
        if (dependency) s->stepVars()->dstg_dependency = dependency;
        for (const PlacementShape& sh : shapes) addNode(s, sh.min, sh.tasks)->max_instances = sh.max;
        if (Task* t = s->masterTask()) t->dstgNode = dstgNode;
        s->stepVars()->wall_clock_limit().hard(limit);
        s->stepVars()->wall_clock_limit().soft(limit);
        add(s);
        map(s);
        s->class_rec->avail_machines.setReal(6, 0);
        s->class_rec->avail_initiators.setReal(48, 0);
        return s;
    }
    // in (stages on every machine), app (waits for in), out (stages on the master machine).
    void threeSteps(const std::vector<PlacementShape>& appShape = {{1, 1, 8}}) {
        in = staged("in", 0, IN, {{1, 1, 1}}, 2);
        app = staged("app", 1, DEP, appShape, 0, 995, "in == 0");
        out = staged("out", 2, OUT, {{1, 1, 1}}, 1);
        dstg.resolveDstgDependencies(dj);
    }

    // Runs f as the pass runs the decision: "Update Queues" and "serverpath" held, the step's
    // lock as a promotable read lock, the range at V0.
    template <class F>
    auto asPass(cmStep* s, F f) {
        static const char* const fn = "DstgScheduling::asPass";
        decltype(f()) r{};
        underQueues([&] {
            gn_lock_write(process.serverpath.lock, fn, "serverpath");
            s->promotableReadLock(fn, __LINE__);
            r = f();
            s->unLock(fn, __LINE__);
            gn_lock_release(process.serverpath.lock, fn, "serverpath");
        });
        return r;
    }
    int decide(cmStep* s) {
        log->clear();
        int rc = asPass(s, [&] { return static_cast<int>(dstg.checkScheduleDstgStep(s)); });
        text = log->all();
        return rc;
    }
    SchedWindowAllocation* plan(cmStep* s) {
        return asPass(s, [&] { return dstg.scheduleDstgStep(s); });
    }
    int place(SchedWindowAllocation* a) {
        log->clear();
        int rc = asPass(a->windowStep(), [&] { return a->computeNewStartTime(); });
        text = log->all();
        return rc;
    }
    // The listed window of the step, or null.
    SchedWindow* windowOf(cmStep* s) {
        int i = dstg.findSchedWindowInList(s);
        return i < 0 ? nullptr : dstg.sched_windows[i];
    }
    bool logged(const std::string& line) const { return text.find(line) != std::string::npos; }
    static std::string id(cmStep* s) { return s->id().c_str(); }
    static std::string messages(cmStep* s) {
        string m;
        s->getMessages(m);
        return m.c_str();
    }
    static std::vector<std::string> hosts(cmStep* s) {
        std::vector<std::string> out;
        for (int i = 0; i < s->host_list.size(); i++) out.push_back(s->host_list[i].c_str());
        return out;
    }
    static bool listedOn(cmMachine* m, SchedWindowAllocation* a) {
        UiList<SchedWindowAllocation>::cursor_t c = nullptr;
        for (SchedWindowAllocation* w = m->sched_windows.next(c); w; w = m->sched_windows.next(c))
            if (w == a) return true;
        return false;
    }

    std::string timing = "DSTG_TIME = JIT\n";
    FixedClock clock{kNow};
    DstgSchedHelper& dstg = *DstgSchedHelper::instance();
    cmJob* dj = nullptr;
    cmStep* in = nullptr;
    cmStep* app = nullptr;
    cmStep* out = nullptr;
};

// A window's step, name, range and references, and the list that owns the windows.
TEST_F(DstgScheduling, WindowsAndTheirList) {
    cmStep* a = staged("a", 0, 0, {{1, 1, 1}}, 0, 95);
    cmStep* b = staged("b", 1, 0, {{1, 1, 1}}, 0, 95);
    cmStep* c = staged("c", 2, 0, {{1, 1, 1}}, 0, 95);
    const int held = a->display_ref();

    auto* w = new SchedWindow(a, kNow + 10);
    EXPECT_EQ(w->name().str(), id(a));
    EXPECT_EQ(w->startTime, kNow + 10);
    EXPECT_EQ(w->endTime, kNow + 10 + a->expectedWallClockRemaining());
    EXPECT_EQ(w->createTime, kNow);
    EXPECT_EQ(a->sched_window, w);
    EXPECT_EQ(a->display_ref(), held + 1);
    log->clear();
    EXPECT_EQ(w->assignStep(b), 0);
    EXPECT_NE(log->all().find("ERROR: Step (" + id(b) + ") being assigned to SchedWindow (" + id(a) + "). Step(" +
                              id(a) + ") was already assigned to this window.\n"),
              std::string::npos);
    EXPECT_EQ(w->step(), a);
    EXPECT_EQ(b->sched_window, nullptr);

    // The window holds the placement it is given, and gives it back when it goes.
    freshAttempt(a);
    w->accumulator(acc);
    EXPECT_EQ(acc->display_ref(), 2);

    ASSERT_TRUE(dstg.insertSchedWindowInList(w, a));
    EXPECT_EQ(w->display_ref(), 1);
    auto* second = new SchedWindow;
    EXPECT_FALSE(dstg.insertSchedWindowInList(second, a));
    EXPECT_EQ(second->display_ref(), 0);
    EXPECT_EQ(second->unassignStep(), 0);
    second->get_ref(nullptr);
    second->rel_ref(nullptr);

    auto* wb = new SchedWindow(b, kNow);
    auto* wc = new SchedWindow(c, kNow);
    ASSERT_TRUE(dstg.insertSchedWindowInList(wb, b));
    ASSERT_TRUE(dstg.insertSchedWindowInList(wc, c));
    EXPECT_EQ(dstg.countOfSchedWindows(), 3);
    EXPECT_FALSE(dstg.removeSchedWindowInList(nullptr));

    // The last entry moves into the place of the removed one, whose release ends the window.
    EXPECT_TRUE(dstg.removeSchedWindowInList(a));
    ASSERT_EQ(dstg.countOfSchedWindows(), 2);
    EXPECT_EQ(dstg.sched_windows[0], wc);
    EXPECT_EQ(dstg.sched_windows[1], wb);
    EXPECT_EQ(a->sched_window, nullptr);
    EXPECT_EQ(a->display_ref(), held);
    EXPECT_EQ(acc->display_ref(), 1);
    EXPECT_FALSE(dstg.removeSchedWindowInList(a));

    // An unassigned window is named "No Name"; the removal of all writes one line per window.
    EXPECT_EQ(wb->unassignStep(), 1);
    EXPECT_EQ(wb->name().str(), "No Name");
    EXPECT_EQ(b->sched_window, nullptr);
    EXPECT_EQ(wb->assignStep(b), 1);
    log->clear();
    EXPECT_EQ(dstg.removeAllSchedWindows(), 0);
    EXPECT_EQ(dstg.countOfSchedWindows(), 0);
    EXPECT_NE(log->all().find("DSTG: Removing SW[0]: ("), std::string::npos);
    EXPECT_NE(log->all().find("DSTG: Removing SW[1]: ("), std::string::npos);
    EXPECT_EQ(b->sched_window, nullptr);
    EXPECT_EQ(c->sched_window, nullptr);
    log->clear();
    EXPECT_EQ(dstg.removeAllSchedWindows(), 0);
    EXPECT_EQ(log->all().find("Removing SW"), std::string::npos);

    // The orders by start time.
    auto* early = new SchedWindow(b, kNow);
    auto* late = new SchedWindow(c, kNow + 5);
    SchedWindowAllocation ea(early), la(late), none;
    EXPECT_EQ(schedWindowCompare(early, late), -1);
    EXPECT_EQ(schedWindowCompare(late, early), 1);
    EXPECT_EQ(schedWindowCompare(early, early), 0);
    EXPECT_EQ(schedWindowAllocationCompare(&ea, &la), -1);
    EXPECT_EQ(schedWindowAllocationCompare(&none, &ea), 0);
    EXPECT_EQ(schedWindowAllocationCompare(&la, &none), 1);
    for (SchedWindow* x : {early, late}) {
        x->get_ref(nullptr);
        x->rel_ref(nullptr);
    }
    ea.window = la.window = nullptr;
}

// A placed window holds its step's resources on the timeline from its own space, is listed on
// its machines, and leaves every record (and its space) when it is deleted.
TEST_F(DstgScheduling, AWindowsHoldOnTheTimeline) {
    cmStep* s = staged("s", 0, 0, {{6, 6, 8}}, 0, 95);
    auto* w = new SchedWindow(s, kNow + 50);
    ASSERT_TRUE(dstg.insertSchedWindowInList(w, s));
    auto* a = new SchedWindowAllocation(w);
    EXPECT_EQ(a->expectedEndTime(), w->endTime);
    EXPECT_EQ(dstg.findSchedWindowAllocationInResourceList(s), nullptr);
    vs.first = vs.last = 0;

    ASSERT_EQ(place(a), 1) << text;
    EXPECT_EQ(vs.first, 0);
    EXPECT_EQ(vs.last, 0);
    ASSERT_GE(a->virtualSpace, 1);
    EXPECT_EQ(vs.timeOf(a->virtualSpace), kNow + 50);
    ASSERT_NE(w->accumulator(), nullptr);
    EXPECT_TRUE(logged("DSTG: " + id(s) + " will be scheduled in V1 at " + std::to_string(kNow + 50) + "\n")) << text;
    EXPECT_EQ(dstg.findSchedWindowAllocationInResourceList(s), nullptr);

    a->recordUsage();
    EXPECT_EQ(dstg.findSchedWindowAllocationInResourceList(s), a);
    ClusterAvailabilityVSpace* space = process.currentClusterAvailabilityVSpace();
    ASSERT_NE(space, nullptr);
    EXPECT_GE(space->findSchedWindowAllocationContainer(a), 0);
    // The machines' initiators are taken from the window's start on, not before it.
    int listed = 0;
    for (cmMachine* m : servers) listed += listedOn(m, a) ? 1 : 0;
    EXPECT_EQ(listed, 0) << "the step is not assigned: its nodes name no machines";
    const int spaces = vs.count;

    delete a;
    EXPECT_EQ(dstg.findSchedWindowAllocationInResourceList(s), nullptr);
    EXPECT_EQ(space->findSchedWindowAllocationContainer(a), -1);
    EXPECT_EQ(vs.count, spaces - 1);
    EXPECT_EQ(process.resource_allocations.size(), 0);
}

// A window that starts before V0 gets no space, one whose step does not fit gets no placement:
// each logs its always-written line and leaves the current range as it was.
TEST_F(DstgScheduling, AWindowThatCannotBePlacedLeavesTheRangeAsItWas) {
    struct Case {
        const char* what;
        int machines;  // nodes of eight tasks
        time_t start;
        std::string line;
    } cases[] = {
        {"before V0", 1, kNow - 10,
         "DSTG: addVirtualSpace could not create a virtual space at " + std::to_string(kNow - 10) + " for step "},
        {"too wide", 7, kNow + 10, "DSTG: Unable to schedule step "},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        cmStep* s = staged(("s" + std::to_string(n)).c_str(), n, 0, {{c.machines, c.machines, 8}}, 0, 95);
        auto* w = new SchedWindow(s, static_cast<long>(c.start));
        ASSERT_TRUE(dstg.insertSchedWindowInList(w, s));
        SchedWindowAllocation a(w);
        vs.first = 0;
        vs.last = 0;
        EXPECT_EQ(place(&a), 0);
        EXPECT_TRUE(logged(c.line)) << text;
        EXPECT_EQ(vs.first, 0);
        EXPECT_EQ(vs.last, 0);
        EXPECT_EQ(w->accumulator(), nullptr);
    }
}

// A staging step that runs where its placement is (dstgNode 2), with the host list that its
// application step's placement gave it on the data-staging road: each placement of its
// own window makes the list that placement's machines again, so over two passes the list keeps
// its length and its machines, and the second fit (by host list) meets no repeats.
TEST_F(DstgScheduling, AStagingStepsHostListIsItsLastPlacement) {
    cmStep* s = staged("stager", 0, 0, {{2, 2, 1}}, 2, 95);
    const std::vector<std::string> given = {servers[0]->name().c_str(), servers[1]->name().c_str()};
    for (size_t k = 0; k < given.size(); k++) {
        string name(given[k].c_str());
        s->addHostList(name, static_cast<int>(k));
    }
    s->expandHostList();
    auto* w = new SchedWindow(s, static_cast<long>(kNow + 50));
    ASSERT_TRUE(dstg.insertSchedWindowInList(w, s));
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass);
        SchedWindowAllocation a(w);
        ASSERT_EQ(place(&a), 1) << text;
        EXPECT_EQ(hosts(s), given);
    }
}

// Placed again, a window keeps the minimum interval from the other windows' holds: a requested
// start within the interval after another start moves to that start plus the interval, within
// it before another start moves to that start; an equal start stays. A new window keeps its
// requested start. The requested start is the inbound step's expected end (kNow + 500).
TEST_F(DstgScheduling, AWindowPlacedAgainKeepsTheMinimumInterval) {
    threeSteps();
    cmStep* other = staged("other", 3, 0, {{1, 1, 1}}, 0, 95);
    const time_t t = kNow + 500;
    struct Case {
        time_t other;
        time_t expected;
    } cases[] = {{t + 100, t + 100}, {t - 100, t + 200}, {t, t}, {t + 300, t}, {t - 300, t}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.other - t);
        auto* w = new SchedWindow(other, static_cast<long>(c.other));
        ASSERT_TRUE(dstg.insertSchedWindowInList(w, other));
        dstg.insertSchedWindowVirtualSpaces(nullptr, kNow, kNow + 5000);
        ASSERT_NE(dstg.findSchedWindowAllocationInResourceList(other), nullptr);

        SchedWindowAllocation* fresh = plan(app);
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(windowOf(app)->startTime, t) << "a new window keeps its requested start";
        SchedWindowAllocation* again = plan(app);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(dstg.findSchedWindowAllocationInResourceList(app), again);
        EXPECT_EQ(windowOf(app)->startTime, c.expected);
        EXPECT_EQ(vs.timeOf(again->virtualSpace), c.expected);
        dropHolds();
        dstg.removeAllSchedWindows();
    }
}

// The top-dog search's walk records the holds of the windows that start strictly inside its
// horizon and have none yet.
TEST_F(DstgScheduling, TheTopDogWalkHoldsWindowsStrictlyInsideItsHorizon) {
    const time_t from = kNow + 10, to = kNow + 1000;
    struct Case {
        time_t start;
        bool held;
    } cases[] = {{from, false}, {from + 1, true}, {to - 1, true}, {to, false}, {kNow + 500, true}};
    std::vector<cmStep*> windowed;
    int n = 0;
    for (const Case& c : cases) {
        cmStep* s = staged(("w" + std::to_string(n)).c_str(), n, 0, {{1, 1, 1}}, 0, 95);
        n++;
        windowed.push_back(s);
        ASSERT_TRUE(dstg.insertSchedWindowInList(new SchedWindow(s, static_cast<long>(c.start)), s));
    }
    dstg.insertSchedWindowVirtualSpaces(nullptr, from, to);
    const int recorded = process.resource_allocations.size();
    for (size_t i = 0; i < windowed.size(); i++) {
        SchedWindowAllocation* a = dstg.findSchedWindowAllocationInResourceList(windowed[i]);
        EXPECT_EQ(a != nullptr, cases[i].held) << cases[i].start - kNow;
        if (a) {
            EXPECT_EQ(vs.timeOf(a->virtualSpace), cases[i].start);
        }
    }
    // A window that has its hold gets no second one.
    dstg.insertSchedWindowVirtualSpaces(nullptr, from, to);
    EXPECT_EQ(process.resource_allocations.size(), recorded);
}

// The road of a three-step job: the inbound step starts only with its application step planned
// in a window from the inbound step's expected end, on whose machines the staging steps are to
// run; while the inbound step runs the application step keeps its window; once it completed,
// the application step is decided like any other step.
TEST_F(DstgScheduling, TheRoadOfAThreeStepJob) {
    threeSteps();
    ASSERT_EQ(decide(in), Rc::STARTED) << text;
    EXPECT_TRUE(logged("BF PR: dispatching start order for " + id(in) + "\n")) << text;
    EXPECT_EQ(windowOf(in), nullptr) << "a started staging step has no window";
    SchedWindow* w = windowOf(app);
    ASSERT_NE(w, nullptr) << text;
    ASSERT_NE(w->accumulator(), nullptr);
    EXPECT_EQ(w->startTime, kNow + 500);
    ASSERT_NE(dstg.findSchedWindowAllocationInResourceList(app), nullptr);
    // The application step's placement is the staging steps' host list.
    std::vector<std::string> placed;
    UiLink<Machine_Allocation>* c = nullptr;
    while (Machine_Allocation* m = w->accumulator()->runlist[0].next(c)) placed.push_back(m->machine->name().c_str());
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(hosts(in), placed);
    EXPECT_EQ(hosts(out), placed);
    EXPECT_EQ(hosts(app), std::vector<std::string>(8, placed[0]));

    // The application step's query texts while the inbound step is on its way.
    const std::string query = messages(app);
    EXPECT_EQ(query.find("This application step is dependent on completion of the inbound data staging step " + id(in) +
                         ".\nThis step has been scheduled to start at "),
              0u)
        << query;
    const time_t start = w->startTime;
    char buf[64];
    EXPECT_NE(query.find(std::string(ctime_r(&start, buf)) + ".\n"), std::string::npos) << query;

    // The inbound step is on its way, not running (Pending, or Idle again once its start order
    // is given up): the application step's window goes.
    dropHolds();
    EXPECT_EQ(decide(app), Rc::WAIT) << text;
    EXPECT_EQ(windowOf(app), nullptr);
    schedd->scheddQueue()->purgeAll();
    schedd->scheddQueue()->waitIdle(20000);

    // An inbound step that runs: the application step is planned from its expected end, and
    // waits once its hold is recorded in the pass.
    dj = job("schedd.example.3");
    cmStep* running = staged("in", 0, IN, {}, 0, 495);
    placeOn(running, at(6), 1);
    moveTo(running, Step::RUNNING);
    cmStep* planned = staged("app", 1, DEP, {{1, 1, 8}}, 0, 995, "in == 0");
    dstg.resolveDstgDependencies(dj);
    EXPECT_EQ(decide(planned), Rc::PLANNED) << text;
    ASSERT_NE(windowOf(planned), nullptr);
    EXPECT_EQ(windowOf(planned)->startTime, kNow + 500);
    EXPECT_EQ(decide(planned), Rc::WAIT) << text;

    // Completed: its window goes and the ordinary decision takes over.
    moveTo(running, Step::COMPLETED);
    EXPECT_EQ(decide(planned), Rc::NOT_DECIDED) << text;
    EXPECT_EQ(windowOf(planned), nullptr);
    EXPECT_EQ(dstg.findSchedWindowAllocationInResourceList(planned), nullptr);
    EXPECT_EQ(planned->sched_window, nullptr);
}

// The end of a step takes its window with it; a step put on hold keeps it.
TEST_F(DstgScheduling, AStepsWindowGoesWhenItEnds) {
    struct Case {
        int state;
        bool kept;
    } cases[] = {{Step::COMPLETED, false}, {Step::REMOVED, false}, {Step::HOLD, true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        dj = job(("schedd.example." + std::to_string(30 + n++)).c_str());
        threeSteps();
        ASSERT_NE(plan(app), nullptr);
        change(app, [&] {
            app->changeState(c.state);
            dstg.checkDstgDependentSteps(app);
            // No queue takes a held step: it goes on waiting as Idle.
            if (c.state == Step::HOLD) app->changeState(Step::IDLE);
        });
        EXPECT_EQ(windowOf(app) != nullptr, c.kept);
        EXPECT_EQ(dstg.findSchedWindowAllocationInResourceList(app) != nullptr, c.kept);
        dropHolds();
        dstg.removeAllSchedWindows();
    }
}

// Outside the application and staging roles, under AT_SUBMIT, and for a job without an
// application step.
TEST_F(DstgScheduling, StepsTheRoadLeavesToTheOrdinaryDecisionOrHolds) {
    struct Case {
        const char* what;
        std::vector<uint32_t> flags;  // per step, numbered from 0
        int decided;                  // the step decided
        int rc;
        std::string line;
    } cases[] = {
        {"a dependent step number 2", {IN, 0, DEP}, 2, Rc::NOT_DECIDED, "will be scheduled now, or as TopDog.\n"},
        {"an application step without an inbound step", {0, DEP}, 1, Rc::NOT_DECIDED,
         "is an app step without a DstgIn Step. Will schedule NOW, then TopDog.\n"},
        {"an inbound step without an application step", {IN, 0}, 0, Rc::WAIT,
         "DSTG: No application step is dependent on data staging. Check for JCF errors.\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dj = nullptr;
        dj = job(("schedd.example." + std::to_string(10 + n++)).c_str());
        std::vector<cmStep*> s;
        for (size_t i = 0; i < c.flags.size(); i++)
            s.push_back(staged(("s" + std::to_string(i)).c_str(), static_cast<int>(i), c.flags[i], {{1, 1, 1}}, 0, 95,
                               c.flags[i] & DEP ? "s0 == 0" : nullptr));
        dstg.resolveDstgDependencies(dj);
        // In every pass alike.
        for (int pass = 0; pass < 2; pass++) {
            EXPECT_EQ(decide(s[c.decided]), c.rc) << text;
            EXPECT_TRUE(logged(c.line)) << text;
        }
        EXPECT_EQ(dstg.countOfSchedWindows(), 0);
        if (c.rc == Rc::WAIT) {
            EXPECT_EQ(messages(s[c.decided]),
                      "No data-staging dependent application step was found in this job.\n"
                      "This step cannot be scheduled. Cancel and check for error in job command file before "
                      "re-submission.\n");
        }
    }
}

// A fast-path arrival after a fit gives the fit back and has the pass decide the step again:
// nothing started, nothing held.
TEST_F(DstgScheduling, AFastPathArrivalAfterAFitWaits) {
    threeSteps();
    struct Case {
        cmStep* step;
        const char* line;
    } cases[] = {
        {in, "FASTPATH: do_dispatching() interrupted in location 4 part II (after schedule_step, for Dstg job.)\n"},
        {out, "FASTPATH: do_dispatching() interrupted in location 4 part III (after schedule_step, before "
              "startDstgStep, for Dstg job.)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(id(c.step));
        process.fastpath_step_arrived = true;
        hard->dispatchInterrupted = false;
        EXPECT_EQ(decide(c.step), Rc::WAIT);
        process.fastpath_step_arrived = false;
        EXPECT_TRUE(hard->dispatchInterrupted);
        EXPECT_TRUE(logged(c.line)) << text;
        EXPECT_EQ(stateOf(c.step), Step::IDLE);
        EXPECT_EQ(process.resource_allocations.size(), 0);
    }
}

class DstgAtSubmit : public DstgScheduling {
protected:
    DstgAtSubmit() { timing = "DSTG_TIME = AT_SUBMIT\n"; }
};

// Under AT_SUBMIT the road is closed: every step of the job gets 0 and no window is made.
TEST_F(DstgAtSubmit, EveryStepIsLeftToTheOrdinaryDecision) {
    threeSteps();
    for (cmStep* s : {in, app, out}) {
        EXPECT_EQ(decide(s), Rc::NOT_DECIDED);
        EXPECT_TRUE(logged("DSTG: (" + id(s) + ") dstg_time is AT_SUBMIT\n")) << text;
    }
    EXPECT_EQ(dstg.countOfSchedWindows(), 0);
    EXPECT_EQ(process.resource_allocations.size(), 0);
}

// The host lists the placement kept in the application step's window gives: nodes a, b (two
// task instances each) and c (one).
class DstgHostLists : public DstgScheduling {
protected:
    // The window of the application step with the placement a, b | c (by name).
    SchedWindow* windowOnAbc() {
        if (!a) {
            a = server("a", "default", true);
            b = server("b", "default", true);
            cc = server("c", "default", true);
        }
        auto* w = new SchedWindow(app, kNow + 500);
        EXPECT_TRUE(dstg.insertSchedWindowInList(w, app));
        freshAttempt(app);
        std::vector<std::vector<cmMachine*>> nodes = {{a, b}, {cc}};
        for (size_t i = 0; i < nodes.size(); i++) {
            for (cmMachine* m : nodes[i]) {
                auto* ma = new Machine_Allocation;
                ma->get_ref(nullptr);
                ma->machine = m;
                acc->runlist[i].insert_last(ma);
            }
        }
        w->accumulator(acc);
        return w;
    }
    void setHostLists(SchedWindow* w) {
        log->clear();
        asPass(in, [&] {
            dstg.setHostListForStagingSteps(in, w);
            return 0;
        });
        text = log->all();
    }
    static std::vector<int> indexes(cmStep* s) {
        std::vector<int> out;
        UiLink<Node>* c = nullptr;
        while (Node* n = s->nodes().next(c)) out.push_back(n->hostlist_index);
        return out;
    }
    cmMachine* a = nullptr;
    cmMachine* b = nullptr;
    cmMachine* cc = nullptr;
};

TEST_F(DstgHostLists, TheStagingStepsRunOnTheApplicationsMachines) {
    using V = std::vector<std::string>;
    struct Case {
        const char* what;
        std::function<void(cmStep*)> prepare;
        V app;
        V in, out;
    } cases[] = {
        {"no host list, no task geometry, no blocking", nullptr, {"a", "a", "b", "b", "c"}, {"a", "b", "c"}, {"a"}},
        {"a host list of its own", [](cmStep* s) { s->host_list.insert(string("x")); }, {"x"}, {"a", "b", "c"}, {"a"}},
        {"a task geometry", [](cmStep* s) { s->task_geometry_count = 2; }, {"a", "b", "c"}, {"a", "b", "c"}, {"a"}},
        {"blocking: no hosts, every list stays", [](cmStep* s) { s->stepVars()->blocking = StepVars::BLOCKING_UNLIMITED; },
         {}, {}, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dj = job(("schedd.example." + std::to_string(20 + n++)).c_str());
        in = staged("in", 0, IN, {{1, 1, 1}}, 2);
        app = staged("app", 1, DEP, {{2, 2, 2}, {1, 1, 1}}, 0, 995, "in == 0");
        out = staged("out", 2, OUT, {{1, 1, 1}}, 1);
        dstg.resolveDstgDependencies(dj);
        if (c.prepare) c.prepare(app);
        SchedWindow* w = windowOnAbc();
        setHostLists(w);
        EXPECT_EQ(hosts(app), c.app);
        EXPECT_EQ(hosts(in), c.in);
        EXPECT_EQ(hosts(out), c.out);
        if (c.in.empty()) {
            EXPECT_TRUE(logged("gives no hosts for its staging steps")) << text;
        } else {
            EXPECT_TRUE(logged("DSTG: Master machine name is a\n")) << text;
            // The machine slots follow the nodes the host lists made.
            for (cmStep* s : {app, in, out}) {
                int slots = 0;
                UiLink<Node>* nc = nullptr;
                while (Node* node = s->nodes().next(nc)) slots += node->maxInstances();
                EXPECT_EQ(s->run_mach_capacity, slots) << id(s);
            }
        }
        if (app->task_geometry_count > 0) {
            EXPECT_EQ(indexes(app), (std::vector<int>{0, 1}));
        }
        dstg.removeAllSchedWindows();
        if (acc) acc->rel_ref("test");
        acc = nullptr;
    }
}

// A window without a placement changes no host list.
TEST_F(DstgHostLists, AWindowWithoutAPlacementChangesNothing) {
    threeSteps();
    auto* w = new SchedWindow(app, kNow + 500);
    ASSERT_TRUE(dstg.insertSchedWindowInList(w, app));
    setHostLists(w);
    EXPECT_TRUE(logged("DSTG: ERROR Accumulator for " + id(app) + " not found")) << text;
    EXPECT_TRUE(hosts(app).empty());
    EXPECT_TRUE(hosts(in).empty());
    EXPECT_TRUE(hosts(out).empty());
}

// The job query reads the application step under its lock on its own thread while the host
// lists are written: the application step is changed under its write lock.
TEST_F(DstgHostLists, AQueryReadsTheApplicationStepMeanwhile) {
    threeSteps({{2, 2, 2}, {1, 1, 1}});
    SchedWindow* w = windowOnAbc();
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread query([&] {
        while (!done.load()) {
            app->readLock("query", __LINE__);
            int seen = app->host_list.size() + app->run_mach_capacity + app->nodeCount();
            UiLink<Node>* nc = nullptr;
            while (Node* node = app->nodes().next(nc)) seen += node->hostlist_index;
            app->unLock("query", __LINE__);
            if (seen >= 0) reads++;
        }
    });
    while (reads.load() == 0) std::this_thread::yield();
    setHostLists(w);
    const int before = reads.load();
    while (reads.load() == before) std::this_thread::yield();
    done = true;
    query.join();
    EXPECT_EQ(hosts(app), (std::vector<std::string>{"a", "a", "b", "b", "c"}));
}

}  // namespace
