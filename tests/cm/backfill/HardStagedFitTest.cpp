// The backfill scheduler's fit test with staged requirements: the preemptor gate, the record
// rows, the machine checks with their adapters and consumables, and the coscheduled set in
// end-time order with each member's requirements staged for the next.

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/ClassRec.h"
#include "cm/model/RunClassRec.h"
#include "cm/model/UserRec.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "job/GnAdapter.h"
#include "job/GnAggregateAdapter.h"
#include "job/GnNetworkUsage.h"
#include "job/GnResource.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/LogText.h"
#include "support/QueuedSteps.h"
#include "support/SpaceTable.h"

namespace {

typedef PreemptResourcesTracker Tracker;
const char* const kSolution = ") - There is solution.\n";

class StagedFit : public QueuedSteps, protected SpaceTable {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        fresh();
        configure("START_CLASS[batch] = (batch < 5)\n"
                  "default: type = machine\n    START = TRUE\n"
                  "ex: type = machine\n    run_policy = exclusive\n    START = TRUE\n"
                  "batch: type = class\n");
        process.scheduler = hard = new Hard;
        kept = SchedulingReasons::reasons;
        j = job("schedd.example.1");
        identity(1, 0, 0);
        vs.setTime(0, 1000);
    }
    void TearDown() override {
        SchedulingReasons::reasons = kept;
        fresh();
        QueuedSteps::TearDown();
    }

public:
    // A machine in the server path with room for every step; no limit of its own.
    cmMachine* host(const char* name) {
        cmMachine* m = machine(name);
        m->cm_flags |= cmMachine::ON_SERVERPATH;
        m->max_starters = -1;
        return m;
    }
    // An idle step of class batch with one node of `tasks` instances on m (none without m).
    cmStep* on(const char* name, cmMachine* m, int tasks = 1, uint32_t svflags = 0, cmJob* in = nullptr) {
        cmStep* s = step(in ? in : j, name, Step::IDLE, "grp", "batch");
        s->stepVars()->flags |= svflags;
        if (m) placeOn(s, m, tasks);
        add(s);
        if (m) m->get_runclass(s->class_rec)->max = -1;
        s->class_rec->avail_initiators.setReal(100);
        return s;
    }
    bool test(cmStep* s, Tracker::_backfill_preempt_method how = Tracker::TERMINATE) {
        return hard->do_test_schedule_with_requirements(s, how, false);
    }

    Hard* hard = nullptr;
    Vector<string> kept{0, 5};
    cmJob* j = nullptr;
};

// Each case changes one amount from a step that fits and names the line it fails with (null:
// it still fits).
TEST_F(StagedFit, RowsAndMachineChecks) {
    struct Case {
        const char* name;
        std::function<void(StagedFit&, cmStep*, cmMachine*)> prepare;
        const char* line;
    };
    const Case cases[] = {
        {"fits", [](StagedFit&, cmStep*, cmMachine*) {}, nullptr},
        // Limits below 0 skip their rows whatever the amounts.
        {"nolimits",
         [](StagedFit&, cmStep* s, cmMachine* m) {
             s->user_rec->steps_running.increaseRequirement(100);
             s->user_rec->cur_total_tasks.increaseRequirement(100);
             m->tasks_running.increaseRequirement(100);
         },
         nullptr},
        // Staged running steps reaching maxjobs fail row 2, one less passes.
        {"maxjobs",
         [](StagedFit&, cmStep* s, cmMachine*) {
             s->user_rec->steps_running.increaseRequirement(2);
             s->user_rec->maxjobs = s->user_rec->steps_running.getVirtual() + 2;
         },
         "UserRec::steps_running overbooked (step needs 1 req=2"},
        {"belowmaxjobs",
         [](StagedFit&, cmStep* s, cmMachine*) {
             s->user_rec->steps_running.increaseRequirement(1);
             s->user_rec->maxjobs = s->user_rec->steps_running.getVirtual() + 2;
         },
         nullptr},
        {"usertasks",
         [](StagedFit&, cmStep* s, cmMachine*) {
             s->user_rec->max_total_tasks = s->user_rec->cur_total_tasks.getVirtual() + 2;
         },
         "UserRec::cur_total_steps overbooked (step needs 3 req=0"},
        // Free class initiators virtually below 0 skip row 10; 0 or more are a bound.
        {"noinitiators", [](StagedFit&, cmStep* s, cmMachine*) { s->class_rec->avail_initiators.setReal(-1); },
         nullptr},
        {"fewinitiators", [](StagedFit&, cmStep* s, cmMachine*) { s->class_rec->avail_initiators.setReal(2); },
         "ClassRec::num_init_avail overbooked (step needs 3 req=0 max=2)"},
        {"offpath", [](StagedFit&, cmStep*, cmMachine* m) { m->cm_flags &= ~cmMachine::ON_SERVERPATH; },
         "machine offpath is not on serverpath"},
        {"starters",
         [](StagedFit&, cmStep*, cmMachine* m) {
             m->max_starters = 4;
             m->tasks_running.increaseRequirement(2);
         },
         "machine::tasks_running overbooked (mach=starters step needs 3 req=2 virt=0 max=4)"},
        {"runclass",
         [](StagedFit&, cmStep* s, cmMachine* m) {
             RunClassRec* rc = m->get_runclass(s->class_rec);
             rc->max = 3;
             rc->count.increaseRequirement(1);
         },
         "mach->rcr::count overbooked (mach=runclass rcr=batch step needs 3 req=1 virt=0 max=3)"},
        {"notshared",
         [](StagedFit&, cmStep* s, cmMachine* m) {
             s->node_usage = 3;
             m->steps_running.increaseRequirement(1);
         },
         "machine::exclusive overbooked (mach=notshared step needs exclusive=TRUE mach needs exclusive=FALSE req=0 "
         "virt=0 step_running_req=1 steps_running_virtual=0)"},
        {"owned", [](StagedFit&, cmStep*, cmMachine* m) { m->exclusive_use.increaseRequirement(1); },
         "machine::exclusive overbooked (mach=owned step needs exclusive=FALSE mach needs exclusive=FALSE req=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cmMachine* m = host(c.name);
        cmStep* s = on(c.name, m, 3);
        c.prepare(*this, s, m);
        ScopedCapture cap(D_SCHED);
        EXPECT_EQ(test(s), c.line == nullptr) << cap->all();
        if (c.line) {
            EXPECT_EQ(count(cap->all(), "PMPT LOG: test_schedule_with_requirements() - " + std::string(c.line)), 1)
                << cap->all();
            EXPECT_FALSE(has(cap->all(), kSolution));
        } else {
            EXPECT_TRUE(has(cap->all(), std::string("test_schedule_with_requirements(") + s->id().c_str() + kSolution));
        }
        // Undo what the case staged for the next one.
        Tracker::initializeRequirementsOnResources(s, Tracker::TERMINATE);
        s->user_rec->maxjobs = -1;
        s->user_rec->max_total_tasks = -1;
        s->class_rec->avail_initiators.setReal(100);
    }
}

// An exclusive machine passes until a staged step runs on it.
TEST_F(StagedFit, ExclusiveMachinePassesUntilAStagedStepRunsThere) {
    cmMachine* m = host("ex");
    m->init(string("ex"));
    m->cm_flags |= cmMachine::ON_SERVERPATH;
    m->max_starters = -1;
    cmStep* s = on("0", m);
    ASSERT_TRUE(m->isExclusive());
    EXPECT_TRUE(test(s));
    cmStep* other = on("1", nullptr);
    placeOn(other, m);
    Tracker::increaseRequirementsOnResourcesBy(other, Tracker::TERMINATE);
    ScopedCapture cap(D_SCHED);
    EXPECT_FALSE(test(s));
    EXPECT_TRUE(has(cap->all(), "mach needs exclusive=TRUE"));
}

// The START_CLASS rules count the staged tasks; their reason is recorded, with no line of the
// test's own.
TEST_F(StagedFit, StartClassCountsStagedTasks) {
    cmMachine* m = host("m");
    cmStep* s = on("0", m);
    m->get_runclass(s->class_rec)->count.increaseRequirement(5);
    SchedulingReasons::reasons = Vector<string>(0, 5);
    ScopedCapture cap(D_SCHED);
    EXPECT_FALSE(test(s));
    EXPECT_FALSE(has(cap->all(), "PMPT LOG"));
    ASSERT_EQ(SchedulingReasons::reasons.size(), 1);
    EXPECT_TRUE(has(SchedulingReasons::reasons[0].c_str(), "Class batch tasks running = 0, req = 5.\n"));
}

// The preemptor gate of a Preempted step.
TEST_F(StagedFit, PreemptedStepWaitsForItsPreemptor) {
    cmMachine* m = host("m");
    cmStep* s = on("0", m);
    cmStep* by = on("1", host("p"));
    moveTo(by, Step::RUNNING);
    by->expected_end_time = 995;  // expected end 1000
    by->preemptedStepIds.insert(s->id());
    change(s, [&] {
        s->changeState(Step::PREEMPTED);
        s->preemptingStepId = by->id();
    });
    const std::string line =
        "schedule preempted step to top dog, preemptor schedd.example.1.1 expect end time 1000, current virtual sapce "
        "time ";
    {
        vs.setTime(0, 999);
        ScopedCapture cap(D_SCHED);
        EXPECT_FALSE(test(s));
        EXPECT_TRUE(has(cap->all(), line + "999\n"));
        EXPECT_FALSE(has(cap->all(), kSolution));
    }
    {
        vs.setTime(0, 1000);
        ScopedCapture cap(D_SCHED);
        EXPECT_TRUE(test(s));
        EXPECT_TRUE(has(cap->all(), line + "1000\n"));
    }
    {
        // The preemptor's run-time extension lengthens its expected run: end 1120.
        by->wall_clock_extension = 120;
        const std::string extended =
            "schedule preempted step to top dog, preemptor schedd.example.1.1 expect end time 1120, current virtual "
            "sapce time ";
        for (int at : {1119, 1120}) {
            vs.setTime(0, at);
            ScopedCapture cap(D_SCHED);
            EXPECT_EQ(test(s), at == 1120) << at;
            EXPECT_TRUE(has(cap->all(), extended + std::to_string(at) + "\n")) << cap->all();
        }
        by->wall_clock_extension = 0;
    }
    {
        // An Idle preemptor that still lists the step: false, without a line.
        moveTo(by, Step::IDLE);
        // Leaving Running forgets the preemptor in the step: name it again.
        change(s, [&] { s->preemptingStepId = by->id(); });
        ScopedCapture cap(D_SCHED);
        EXPECT_FALSE(test(s));
        EXPECT_FALSE(has(cap->all(), "PMPT LOG"));
    }
    {
        // A preemptor id naming no step counts as gone.
        change(s, [&] { s->preemptingStepId = string("schedd.example.9.9"); });
        ScopedCapture cap(D_SCHED);
        EXPECT_TRUE(test(s));
        EXPECT_FALSE(has(cap->all(), "preempted step to top dog"));
    }
}

// A consumable with total 10 and 12 in use counts as 0 free; under SUSPEND a resource that
// preemption does not release plays no part.
TEST_F(StagedFit, ConsumablesOfTheMachine) {
    cmMachine* m = host("m");
    GnResource* r = new GnResource(string("Licences"), 10);
    m->resourceList().addResource(r);
    r->amount().setReal(12);
    cmStep* s = on("0", m);
    EXPECT_TRUE(test(s, Tracker::TERMINATE));
    r->consume(1, s->id());
    ScopedCapture cap(D_SCHED);
    EXPECT_FALSE(test(s, Tracker::TERMINATE));
    EXPECT_TRUE(has(cap->all(), "mach->gnres overbooked\n"));
    EXPECT_TRUE(test(s, Tracker::SUSPEND));
}

// Adapters: network 0 without a ready switch adapter passes; a specific network whose adapter
// is not ready fails without a line; a usage chosen by type needs an adapter of that type; the
// window list's lock is released every time it is taken.
TEST_F(StagedFit, NetworkUsages) {
    cmMachine* m = host("m");
    GnAggregateAdapter* sn = new GnAggregateAdapter();
    sn->adapterName(string("sn0"));
    sn->networkId(7);
    sn->setReady(false);
    m->addAdapter(sn);
    auto withUsage = [&](const char* name, uint64_t net, int type, int ip) {
        cmStep* s = on(name, m);
        UiList<GnNetworkUsage>::cursor_t c = nullptr;
        s->networkUsages.insert_last(new GnNetworkUsage(net, type, string("MPI"), ip, 1, 1, 0, false, 0), c);
        return s;
    };
    cmStep* any = withUsage("any", 0, 0, 0);
    cmStep* seven = withUsage("seven", 7, 0, 0);
    cmStep* ethernet = withUsage("ethernet", ~0ULL, 1, 1);
    {
        ScopedCapture cap(D_SCHED);
        EXPECT_TRUE(test(any));
        EXPECT_FALSE(test(seven));
        EXPECT_FALSE(has(cap->all(), "PMPT LOG: test_schedule_with_requirements() -"));
    }
    {
        ScopedCapture cap(D_SCHED);
        EXPECT_FALSE(test(ethernet));
        EXPECT_TRUE(has(cap->all(), "PMPT LOG: test_schedule_with_requirements() - ethernet/multilink network "
                                    "overbooked\n"));
    }
    GnAdapter* en = new GnAdapter();
    en->adapterName(string("en0"));
    en->networkType(string("ethernet"));
    m->addAdapter(en);
    EXPECT_TRUE(test(ethernet));

    // Ready but without windows: a usage that takes a window is refused by the adapter.
    sn->setReady(true);
    ScopedCapture cap(D_SCHED | D_LOCK);
    EXPECT_FALSE(test(seven));
    EXPECT_TRUE(has(cap->all(), "mach->adapters overbooked\n"));
    cmStep* ip = withUsage("ip", 7, 0, 1);
    EXPECT_TRUE(test(ip));
    const int requests = count(cap->all(), "Attempting to lock Adapter Window List");
    EXPECT_GE(requests, 2);
    EXPECT_EQ(count(cap->all(), "Releasing lock on Adapter Window List"), requests);

    // A window that a preempted step frees counts only while the step's top dog is searched;
    // the consider flag is reset after the check.
    sn->windowIds().freePreemptedWindowCount = 1;
    EXPECT_FALSE(test(seven));
    seven->top_dog_start_computed = true;
    EXPECT_TRUE(test(seven));
    EXPECT_FALSE(sn->windowIds().considerFlag());
    seven->top_dog_start_computed = false;
}

// A step without nodes has T = 0 and no machine check.
TEST_F(StagedFit, StepWithoutNodes) {
    cmStep* s = on("0", nullptr);
    s->class_rec->avail_initiators.setReal(0);
    ScopedCapture cap(D_SCHED | D_FULLDEBUG);
    EXPECT_TRUE(test(s));
    EXPECT_TRUE(has(cap->all(), "step schedd.example.1.0 used to run 0 tasks.\n"));
}

// The coscheduled set is tested in end-time order; each member passed is staged for the next,
// and the first failure ends the test.
TEST_F(StagedFit, CoscheduledSetInEndTimeOrder) {
    cmMachine* m = host("m");
    cmMachine* off = host("off");
    cmStep* late = on("late", m, 1, StepVars::COSCHEDULE);
    cmStep* early = on("early", m, 1, StepVars::COSCHEDULE);
    cmStep* middle = on("middle", m, 1, StepVars::COSCHEDULE);
    late->expected_end_time = 300;
    early->expected_end_time = 100;
    middle->expected_end_time = 200;
    {
        ScopedCapture cap(D_SCHED);
        EXPECT_TRUE(hard->test_schedule_with_requirements(late, Tracker::TERMINATE));
        const std::string log = cap->all();
        const size_t a = log.find("(schedd.example.1.early) - There");
        const size_t b = log.find("(schedd.example.1.middle) - There");
        const size_t c = log.find("(schedd.example.1.late) - There");
        ASSERT_NE(c, std::string::npos);
        EXPECT_LT(a, b);
        EXPECT_LT(b, c);
        EXPECT_EQ(m->steps_running.getAmountRequirement(), 3);
    }
    for (cmStep* s : {late, early, middle}) Tracker::initializeRequirementsOnResources(s, Tracker::TERMINATE);
    // The middle one moves to a machine that is off the server path.
    Node::machine_cursor_t mc = nullptr;
    UiLink<Node>* nc = nullptr;
    Node* n = middle->nodes().next(nc);
    n->removeMachine(m, mc);
    n->addMachine(off, mc)->count(1);
    off->cm_flags &= ~cmMachine::ON_SERVERPATH;
    ScopedCapture cap(D_SCHED);
    EXPECT_FALSE(hard->test_schedule_with_requirements(early, Tracker::TERMINATE));
    EXPECT_TRUE(has(cap->all(), "(schedd.example.1.early) - There"));
    EXPECT_FALSE(has(cap->all(), "(schedd.example.1.late) - There"));
    // The first one's requirements stay staged.
    EXPECT_EQ(m->steps_running.getAmountRequirement(), 1);
}

}  // namespace
