#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/protocol/JobStartCommand.h"
#include "cm/model/Queues.h"
#include "cm/model/RunClassRec.h"
#include "cm/core/cm.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "job/Node.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/QueuedSteps.h"
#include "support/ScriptedPeer.h"
#include "support/SuiteMunge.h"
#include "support/TestScheduler.h"
#include "support/Waiting.h"
#include "thread/Clock.h"
#include "trans/MachineQueue.h"
#include "trans/TransSettings.h"

namespace {

// The central manager with machines "node1" and "node2" (START true) in "serverpath", idle steps
// of class "batch" and, as the job-queue daemon, a peer that takes every start order without
// acknowledging it, so that a started step stays Pending. Each cycle runs as the dispatch thread
// runs it, with no lock held.
class Cycle : public QueuedSteps {
protected:
    static void SetUpTestSuite() { munge.start(); }
    static void TearDownTestSuite() { munge.stop(); }
    void SetUp() override {
        QueuedSteps::SetUp();
        configure("node1: type = machine\n    START = TRUE\nnode2: type = machine\n    START = TRUE\n");
        process.scheduler = new TestScheduler;
        process.rescan_queue_interval = 60;
        process.Max_CM_cycle_delay = 30;
        ASSERT_TRUE(peer.start()) << peer.error();
        peer.answer(3, ScriptedPeer::Answer::integer(0));
        schedd->scheddQueue()->setDestination("127.0.0.1", peer.port());
        schedd->writeLockMachine("Cycle::SetUp");
        schedd->cm_flags |= cmMachine::SCHEDD_UP;
        schedd->releaseMachine("Cycle::SetUp");
        j = job("schedd.example.1");
        posted();
    }
    void TearDown() override {
        schedd->scheddQueue()->purgeAll();
        schedd->scheddQueue()->waitIdle(20000);
        for (cmStep* s : all) process.dequeue_minimum(s);
        emptyServerpath();
        QueuedSteps::TearDown();
    }

    // An idle step whose node takes min to max machines.
    cmStep* idle(const char* name, int min = 1, int max = 1) {
        cmStep* s = step(j, name);
        Node* n = addNode(s, min);
        n->max_instances = max;
        return add(s);
    }
    static Node* firstNode(cmStep* s) {
        UiList<Node>::cursor_t c = nullptr;
        return s->nodes().next(c);
    }
    // A machine in "serverpath" with `starters` starters and the step's class with `max`
    // initiators.
    cmMachine* node(const char* name, cmStep* s, int starters = 1, int max = 1) {
        cmMachine* m = machine(name);
        m->writeLockMachine("Cycle::node");
        m->max_starters = starters;
        m->get_runclass(s->class_rec)->max = max;
        EXPECT_EQ(process.serverpath.do_enqueue(m, nullptr), 1);
        m->cm_flags |= cmMachine::ON_SERVERPATH;
        m->releaseMachine("Cycle::node");
        return m;
    }
    static RunClassRec* runclass(cmMachine* m, cmStep* s) { return m->get_runclass(s->class_rec); }

    // One pass over every machine of "serverpath", in its order, under the locks of the cycle.
    int walk(int pass) {
        static const char* const fn = "Cycle::walk";
        Vector<cmMachine*> taking(0, 5);
        gn_lock_write(process.serverpath.lock, fn, "serverpath");
        gn_lock_write(process.update_queues_lock, fn, "Update Queues");
        std::vector<cmMachine*> every;
        SimpleVector<BT_Path::PList> own(0, 5);
        for (cmMachine* m = static_cast<cmMachine*>(process.serverpath.path.locate_first(own)); m;
             m = static_cast<cmMachine*>(process.serverpath.path.locate_next(own)))
            every.push_back(m);
        int r = process.negotiate_machs(&taking, pass, every);
        gn_lock_release(process.update_queues_lock, fn, "Update Queues");
        gn_lock_release(process.serverpath.lock, fn, "serverpath");
        return r;
    }
    void rescan(cmStep* s) {
        underQueues([&] {
            s->writeLock("Cycle::rescan", __LINE__);
            process.mark_rescan(s);
            s->unLock("Cycle::rescan", __LINE__);
        });
    }
    static bool inMinimum(cmStep* s) {
        SimpleVector<BT_Path::PList> own(0, 5);
        return cm::minimumpath.locate_value(own, s) == s;
    }
    static bool has(ScopedCapture& cap, const std::string& text) { return cap->all().find(text) != std::string::npos; }
    static size_t count(ScopedCapture& cap, const std::string& text) {
        size_t n = 0;
        const std::string all = cap->all();
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) n++;
        return n;
    }

    inline static SuiteMunge munge;
    MungeInForce munge_in_force{munge.socket()};
    ScriptedPeer peer;
    cmJob* j = nullptr;
};

constexpr uint64_t kLines = D_SCHED | D_MACHINE;

}  // namespace

// ---------------------------------------------------------------------------------------------
// The cycle

TEST_F(Cycle, WithoutMachinesNothingIsFoundNoCycleIsAskedForAndEachCycleIsTimed) {
    cmStep* s = idle("0");
    ScopedCapture cap(kLines);
    process.do_negotiations();
    process.do_negotiations();
    EXPECT_EQ(count(cap, "Count of available servers is 0\n"), 2u);
    EXPECT_FALSE(has(cap, "Looking for step to run"));
    EXPECT_FALSE(has(cap, "requests NEGOTIATOR CYCLE"));
    EXPECT_FALSE(posted());
    EXPECT_EQ(stateOf(s), Step::IDLE);
    // Both cycles are timed; the second line carries the total of both.
    EXPECT_EQ(count(cap, "Do_negotiations time = "), 2u);
    char total[64];
    std::snprintf(total, sizeof total, "cumulative = %f\n", process.cumulative_dispatch_time);
    EXPECT_TRUE(cap->lines().back().find(total) != std::string::npos) << cap->lines().back();
    EXPECT_EQ(process.work_flag, 0);
}

TEST_F(Cycle, AMachineStartsTheStepItChoseAndTheNextCycleIsAskedFor) {
    cmStep* s = idle("0");
    cmMachine* m = node("node1", s);
    process.work_flag = 1;
    ScopedCapture cap(kLines | D_FULLDEBUG);
    process.do_negotiations();
    EXPECT_TRUE(has(cap, "Looking for step to run on machine node1, pass=1\n"));
    EXPECT_TRUE(has(cap, "Machine node1 assigned to step schedd.example.1.0 as processor 1.\n"));
    EXPECT_TRUE(has(cap, "cm::do_negotiations requests NEGOTIATOR CYCLE\n"));
    EXPECT_TRUE(posted());
    EXPECT_EQ(process.work_flag, 0);
    EXPECT_EQ(stateOf(s), Step::PENDING);
    EXPECT_EQ(s->first_machine, m);
    // The machine's projected load rose once for the step.
    EXPECT_EQ(m->loadavg_adjustments, 1);
    ASSERT_TRUE(waitUntil([&] { return peer.received(3).size() == 1; }, 20000));
}

struct BusyCase {
    const char* name;
    int running;  // steps already counted on the machine: starters 1, data-staging starters 1
    bool busy;
};

class CycleBusy : public Cycle, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(CycleBusy, AMachineWhoseStartersAreAllInUseIsBusy) {
    cmStep* s = idle("0");
    cmMachine* m = node("node1", s, 1, 3);
    m->dstg_max_starters = 1;
    m->steps_running.increaseReal(GetParam().running);
    ScopedCapture cap(kLines);
    EXPECT_EQ(walk(0), GetParam().busy ? 0 : 1);
    char line[160];
    std::snprintf(line, sizeof line,
                  "Machine node1 is busy: steps_running(real, virt)=(%d, %d), max_starters=1, dstg_max_starters=1\n",
                  GetParam().running, GetParam().running);
    EXPECT_EQ(has(cap, line), GetParam().busy);
    EXPECT_EQ(stateOf(s), GetParam().busy ? Step::IDLE : Step::PENDING);
}

INSTANTIATE_TEST_SUITE_P(Tests, CycleBusy,
                         ::testing::Values(BusyCase{"below", 1, false}, BusyCase{"at_the_sum", 2, true},
                                           BusyCase{"above", 3, true}),
                         [](const ::testing::TestParamInfo<BusyCase>& i) { return std::string(i.param.name); });

// The cycle's first walk notes the machines that may take a step, and the two passes lock and
// visit only those, whatever is logged: the same cycles run once without the scheduling lines
// and once with them, on two sets of machines built alike, start the same steps on the same
// machines and visit the same machines. Passed over: a machine whose starters are all in use,
// one whose run class is full, one whose run class was scanned and needs no new scan, one no
// longer available. The scheduling lines of those come from the first walk, once a cycle.
TEST_F(Cycle, TheCycleDoesTheSameWorkWhetherOrNotTheSchedulingLinesAreWritten) {
    struct Outcome {
        std::vector<std::vector<std::string>> visits;  // per cycle, the machines a pass locked
        std::vector<std::string> placed;               // per step, its state and first machine
        std::vector<std::string> lines;                // what was logged, other threads' lines too
        std::string text() const {
            std::string all;
            for (const std::string& l : lines) all += l;
            return all;
        }
        bool operator==(const Outcome& o) const { return visits == o.visits && placed == o.placed; }
    };
    // Every machine of both sets may start steps.
    configure("default: type = machine\n    START = TRUE\n");
    // A round's steps belong to `jb`; its machines' names start with `set`.
    auto round = [&](cmJob* jb, const std::string& set, uint64_t flags) {
        std::vector<cmStep*> steps;
        for (const char* name : {"0", "1", "2", "3"}) {
            cmStep* st = step(jb, name);
            Node* n = addNode(st, 1);
            n->max_instances = std::string(name) == "3" ? 2 : 1;
            if (std::string(name) == "1") n->preferences = "Disk >= 0";
            if (std::string(name) == "2") n->requirements = "NoSuchValue == 1";
            steps.push_back(add(st));
        }
        std::vector<cmMachine*> nodes;
        for (int i = 1; i <= 6; ++i) nodes.push_back(node((set + "node" + std::to_string(i)).c_str(), steps[0], 2, 2));
        nodes[0]->steps_running.increaseReal(2);             // busy
        runclass(nodes[2], steps[0])->count.increaseReal(2);  // its run class is full
        runclass(nodes[3], steps[0])->run_stamp = 1;          // scanned; no step came since
        steps[0]->class_rec->flags &= ~ClassRec::CLASS_RESCAN;
        nodes[4]->cm_flags |= cmMachine::SERVERPATH_CHANGE;  // no longer available
        Outcome out;
        {
            ScopedCapture cap(flags | D_LOCK);
            for (int c = 0; c < 3; ++c) {
                cap->clear();
                process.do_negotiations();
                posted();
                std::vector<std::string> visited;
                const std::string lock = " LOCK: Requested lock for cm_machine for machine ";
                for (const std::string& l : cap->lines())
                    if (l.rfind(lock, 0) == 0) visited.push_back(l.substr(lock.size() + set.size(), 5));
                out.visits.push_back(visited);
                for (const std::string& l : cap->lines()) out.lines.push_back(l);
            }
        }
        for (cmStep* st : steps) {
            std::string where = "-";
            for (size_t i = 0; i < nodes.size(); ++i)
                if (st->first_machine == nodes[i]) where = "node" + std::to_string(i + 1);
            out.placed.push_back(std::to_string(stateOf(st)) + " " + where);
        }
        nodes[4]->cm_flags &= ~static_cast<uint32_t>(cmMachine::SERVERPATH_CHANGE);
        return out;
    };

    const Outcome quiet = round(j, "a-", 0);
    size_t orders = 0;  // one start order a step that started
    for (const std::string& p : quiet.placed) orders += p.find(" node") != std::string::npos;
    ASSERT_TRUE(waitUntil([&] { return peer.received(3).size() == orders; }, 20000)) << quiet.text();
    // The steps of the first set leave the queues before the second set is built.
    for (cmStep* st : all) terminate(st);
    emptyServerpath();
    const Outcome logged = round(job("schedd.example.2"), "b-", kLines);
    EXPECT_TRUE(quiet == logged) << quiet.text() << "\n-----\n" << logged.text();
    ASSERT_TRUE(waitUntil([&] { return peer.received(3).size() == 2 * orders; }, 20000)) << logged.text();

    // Only the two open machines were visited, once a pass, until both were busy; the refused
    // step waits, and the parallel one took a machine beside each single step.
    const std::vector<std::string> open = {"node2", "node6", "node2", "node6"};
    EXPECT_EQ(quiet.visits, (std::vector<std::vector<std::string>>{open, open, {}})) << quiet.text();
    const std::string pending = std::to_string(Step::PENDING);
    EXPECT_EQ(quiet.placed, (std::vector<std::string>{pending + " node2", pending + " node6",
                                                      std::to_string(Step::IDLE) + " -", pending + " node2"}));

    // With the lines: each machine passed over is named once a cycle, with its reason. Other
    // threads (the start orders' queue) may write between two lines of the cycle's.
    auto times = [&](const std::string& line) {
        return static_cast<size_t>(std::count(logged.lines.begin(), logged.lines.end(), line));
    };
    // How often `line` is followed by a class line (a tab first) that starts with `next`.
    auto classLineAfter = [&](const std::string& line, const std::string& next) {
        size_t n = 0;
        for (size_t i = 0; i < logged.lines.size(); ++i) {
            if (logged.lines[i] != line) continue;
            size_t k = i + 1;
            while (k < logged.lines.size() && logged.lines[k].rfind("\t", 0) != 0) k++;
            n += k < logged.lines.size() && logged.lines[k].rfind(next, 0) == 0;
        }
        return n;
    };
    const std::string text = logged.text();
    EXPECT_EQ(times("Machine b-node1 is busy: steps_running(real, virt)=(2, 2), max_starters=2, dstg_max_starters=0\n"),
              3u)
        << text;
    EXPECT_EQ(times("Machine b-node5 is no longer available.\n"), 3u);
    EXPECT_EQ(times("Machine b-node3 has no class to scan\n"), 3u);
    EXPECT_EQ(classLineAfter("Machine b-node3 has no class to scan\n", "\tChecking class batch max=2 count=2 steps="),
              3u);
    EXPECT_EQ(times("\t\tRunClass batch is busy: steps_running=2, max=2\n"), 3u);
    EXPECT_EQ(times("Machine b-node4 has no class to scan\n"), 3u);
    EXPECT_EQ(classLineAfter("Machine b-node4 has no class to scan\n", "\tChecking class batch max=2 count=0 steps="),
              3u);
    for (const char* name : {"b-node1", "b-node3", "b-node4", "b-node5"})
        EXPECT_EQ(text.find(std::string("Looking for step to run on machine ") + name + ","), std::string::npos) << name;
    // The open machines, busy after two cycles, are named busy by the third cycle's first walk.
    EXPECT_EQ(times("Looking for step to run on machine b-node2, pass=1\n"), 2u);
    for (const char* name : {"b-node2", "b-node6"})
        EXPECT_EQ(times(std::string("Machine ") + name +
                        " is busy: steps_running(real, virt)=(2, 2), max_starters=2, dstg_max_starters=0\n"),
                  1u)
            << name;
}

TEST_F(Cycle, AnUnavailableMachineTakesNothing) {
    cmStep* s = idle("0");
    cmMachine* m = node("node1", s);
    m->cm_flags |= cmMachine::SERVERPATH_CHANGE;
    ScopedCapture cap(kLines);
    EXPECT_EQ(walk(0), 0);
    EXPECT_TRUE(has(cap, "Machine node1 is no longer available.\n"));
    EXPECT_EQ(stateOf(s), Step::IDLE);
    m->cm_flags &= ~static_cast<uint32_t>(cmMachine::SERVERPATH_CHANGE);
}

TEST_F(Cycle, AFullClassOrRunClassIsBusyAndANegativeClassMaximumIsNoLimit) {
    cmStep* s = idle("0");
    cmMachine* m = node("node1", s, 4, 1);
    s->class_rec->max_steps_running = 0;
    {
        ScopedCapture cap(kLines);
        EXPECT_EQ(walk(0), 0);
        EXPECT_TRUE(has(cap, "\tChecking class batch max=1 count=0 steps=1\n"));
        EXPECT_TRUE(has(cap, "\t\tClass batch is busy: steps_running(real, virt)=(0, 0), max=0\n"));
    }
    s->class_rec->max_steps_running = -1;
    runclass(m, s)->max = 0;
    {
        ScopedCapture cap(kLines);
        EXPECT_EQ(walk(0), 0);
        EXPECT_TRUE(has(cap, "\t\tRunClass batch is busy: steps_running=0, max=0\n"));
    }
    runclass(m, s)->max = 1;
    EXPECT_EQ(walk(0), 1);
    EXPECT_EQ(stateOf(s), Step::PENDING);
}

TEST_F(Cycle, AMachineThatTookAStepInThePreferencePassWaitsForTheNextCycle) {
    cmStep* a = idle("0");
    cmStep* b = idle("1");
    firstNode(a)->preferences = "Disk >= 0";
    firstNode(b)->preferences = "Disk < 0";
    cmMachine* m = node("node1", a, 2, 2);
    {
        ScopedCapture cap(kLines);
        process.do_negotiations();
        EXPECT_TRUE(has(cap, "Looking for step to run on machine node1, pass=1\n")) << cap->all();
        EXPECT_FALSE(has(cap, "Looking for step to run on machine node1, pass=0\n")) << cap->all();
        EXPECT_EQ(stateOf(a), Step::PENDING) << cap->all();
        EXPECT_EQ(stateOf(b), Step::IDLE) << cap->all();
    }
    EXPECT_TRUE(m->cm_flags & cmMachine::ASSIGNED);
    // The first start order may still be on its way: its step form, with the machine's record,
    // is encoded under the machine's lock, which the next cycle takes too.
    {
        // Its preferences unmet, the second step is taken in the requirement pass.
        ScopedCapture cap(kLines);
        process.do_negotiations();
        EXPECT_TRUE(has(cap, "Looking for step to run on machine node1, pass=0\n")) << cap->all();
        EXPECT_EQ(stateOf(b), Step::PENDING) << cap->all();
    }
}

// ---------------------------------------------------------------------------------------------
// Stamps and the defer time

TEST_F(Cycle, ADeferredClassWaitsForANewStepOrItsDeferTimeAndKeepsItsFirstRefusalTime) {
    cmStep* s = idle("0");
    firstNode(s)->requirements = "NoSuchValue == 1";
    cmMachine* m = node("node1", s);
    RunClassRec* rc = runclass(m, s);

    time_t before = Clock::time();
    process.do_negotiations();
    EXPECT_GE(rc->defer_stamp, before);
    EXPECT_LE(rc->defer_stamp, Clock::time());
    EXPECT_GT(rc->run_stamp, 0.0);
    EXPECT_EQ(rc->flags & RunClassRec::RUNCLASS_RESCAN, 0);

    // Nothing changed: the class is not scanned again.
    const int first = static_cast<int>(time(nullptr)) - 5;
    rc->defer_stamp = first;
    {
        ScopedCapture cap(kLines);
        process.do_negotiations();
        EXPECT_TRUE(has(cap, "\tChecking class batch"));
        EXPECT_FALSE(has(cap, "looking at step"));
    }
    // A stamped step opens the class again; the second refusal keeps the time of the first.
    rescan(s);
    {
        ScopedCapture cap(kLines);
        process.do_negotiations();
        EXPECT_TRUE(has(cap, "Machine node1 looking at step schedd.example.1.0:\n"));
    }
    EXPECT_EQ(rc->defer_stamp, first);
    // Once more than rescan_queue_interval has passed, every step is looked at again and the
    // defer time starts anew.
    rc->defer_stamp = static_cast<int>(Clock::time()) - process.rescan_queue_interval - 1;
    before = Clock::time();
    {
        ScopedCapture cap(kLines);
        process.do_negotiations();
        EXPECT_TRUE(has(cap, "Machine node1 class batch defer time passed, will rescan all steps\n"));
        EXPECT_TRUE(has(cap, "Machine node1 looking at step schedd.example.1.0:\n"));
    }
    EXPECT_GE(rc->defer_stamp, before);
    EXPECT_EQ(stateOf(s), Step::IDLE);
}

TEST_F(Cycle, AScanThatFindsAStepChangesNoStampAndThePreferencePassNone) {
    cmStep* s = idle("0");
    cmMachine* m = node("node1", s);
    RunClassRec* rc = runclass(m, s);
    const int deferred = static_cast<int>(time(nullptr)) - 5;

    // The preference pass refuses the step and leaves the stamps.
    firstNode(s)->preferences = "Disk < 0";
    EXPECT_EQ(walk(1), 0);
    EXPECT_EQ(rc->run_stamp, 0.0);
    EXPECT_EQ(rc->defer_stamp, 0);

    rc->run_stamp = 1.0;  // before the step's stamp
    rc->defer_stamp = deferred;
    rc->flags |= RunClassRec::RUNCLASS_RESCAN;
    EXPECT_EQ(walk(0), 1);
    EXPECT_EQ(stateOf(s), Step::PENDING);
    EXPECT_EQ(rc->run_stamp, 1.0);
    EXPECT_EQ(rc->defer_stamp, deferred);
    EXPECT_TRUE(rc->flags & RunClassRec::RUNCLASS_RESCAN);
}

TEST_F(Cycle, ARefusalThatWillNotChangeStampsTheClassWithoutADeferTime) {
    cmStep* s = idle("0");
    firstNode(s)->requirements = "Disk < 0";
    cmMachine* m = node("node1", s);
    RunClassRec* rc = runclass(m, s);
    rc->defer_stamp = 12345;  // left by a scan before the class was opened again
    {
        ScopedCapture cap(kLines);
        EXPECT_EQ(walk(0), 0);
        EXPECT_TRUE(has(cap, "\t\tRunClass done scanning, run_stamp="));
    }
    EXPECT_GT(rc->run_stamp, 0.0);
    EXPECT_EQ(rc->defer_stamp, 0);
}

// ---------------------------------------------------------------------------------------------
// Steps the cluster cannot run as it stands

// Before the machines choose, the cycle names in its messages why a step cannot run here: its
// class that no machine serves, more machines than serve its class (node1 by its stanza and its
// report, node2 by its report alone), a scale-across step outside a scale-across setup. Those
// hold no machine and no order goes out for them; the step behind them runs. A third machine of
// the class takes the wide step's reason away, and the step is stamped for a new look.
TEST_F(Cycle, AStepTheClusterCannotRunSaysWhyHoldsNoMachineAndTheOthersRun) {
    configure("node1: type = machine\n    START = TRUE\n    class = batch(1)\nnode2: type = machine\n    START = TRUE\n");
    cmStep* wide = idle("0", 3, 3);
    cmStep* scale = step(j, "1");
    addNode(scale, 1);
    scale->stepVars()->flags |= StepVars::SCALE_ACROSS;
    add(scale);
    cmStep* elsewhere = step(j, "2", Step::IDLE, "grp", "nowhere");
    addNode(elsewhere, 1);
    add(elsewhere);
    cmStep* runs = idle("3");
    node("node1", wide);
    node("node2", wide);
    const time_t before = Clock::time();
    {
        ScopedCapture cap(kLines | D_ALWAYS);
        process.do_negotiations();
        EXPECT_TRUE(has(cap, "\tStep schedd.example.1.0 cannot run on this cluster; step skipped\n"));
        EXPECT_TRUE(has(cap, "Step schedd.example.1.1 cannot run on this cluster: Step schedd.example.1.1 is a "
                             "scale-across step"));
    }
    auto messages = [](cmStep* st) {
        string m;
        st->getMessages(m);
        return std::string(m.c_str());
    };
    EXPECT_EQ(messages(wide),
              "Not enough machines in the cluster to start step schedd.example.1.0: 2 machine(s) support job class "
              "batch, 3 needed.\n");
    EXPECT_EQ(messages(scale),
              "Step schedd.example.1.1 is a scale-across step, and this cluster takes no part in scale-across "
              "scheduling.\n");
    EXPECT_EQ(messages(elsewhere), "No machine in the cluster supports job class nowhere.\n");
    EXPECT_GE(wide->consideredAt(), before);
    for (cmStep* st : {wide, scale, elsewhere}) {
        EXPECT_EQ(stateOf(st), Step::IDLE) << st->id().c_str();
        EXPECT_EQ(st->run_mach_count, 0) << st->id().c_str();
    }
    EXPECT_EQ(stateOf(runs), Step::PENDING);
    EXPECT_EQ(messages(runs), "");
    ASSERT_TRUE(waitUntil([&] { return peer.received(3).size() == 1; }, 20000));
    EXPECT_EQ(peer.count(109), 0u);
    EXPECT_EQ(peer.count(110), 0u);

    // Another cycle keeps the reasons as they are.
    process.do_negotiations();
    EXPECT_EQ(messages(elsewhere), "No machine in the cluster supports job class nowhere.\n");

    node("node3", wide);
    const double stamp = wide->rescan_time;
    {
        ScopedCapture cap(D_SCHED);
        process.do_negotiations();
        EXPECT_TRUE(has(cap, "Step schedd.example.1.0 may run on this cluster again.\n"));
    }
    EXPECT_EQ(messages(wide), "");
    EXPECT_TRUE(wide->cannot_run.empty());
    EXPECT_GT(wide->rescan_time, stamp);
    EXPECT_EQ(messages(scale),
              "Step schedd.example.1.1 is a scale-across step, and this cluster takes no part in scale-across "
              "scheduling.\n");
}

// ---------------------------------------------------------------------------------------------
// Parallel steps and the minimum-servers queue

TEST_F(Cycle, AStepAtItsMinimumStartsOnlyInACycleThatChoseNothing) {
    cmStep* s = idle("0", 1, 2);
    cmMachine* m = node("node1", s, 2, 2);
    {
        ScopedCapture cap(kLines);
        process.do_negotiations();
        EXPECT_TRUE(has(cap, "cm::do_negotiations requests NEGOTIATOR CYCLE\n"));
    }
    EXPECT_TRUE(posted());
    EXPECT_TRUE(inMinimum(s));
    EXPECT_EQ(stateOf(s), Step::IDLE);
    EXPECT_EQ(s->run_mach_count, 1);

    // The one machine holds the step already: nothing is chosen, and the step starts.
    {
        ScopedCapture cap(kLines);
        process.do_negotiations();
        EXPECT_TRUE(has(cap, "\tMachine node1 already assigned to step schedd.example.1.0;"));
        EXPECT_FALSE(has(cap, "requests NEGOTIATOR CYCLE"));
    }
    EXPECT_FALSE(posted());
    EXPECT_FALSE(inMinimum(s));
    EXPECT_EQ(stateOf(s), Step::PENDING);
    EXPECT_EQ(s->first_machine, m);
}

// ---------------------------------------------------------------------------------------------
// The clock, the order queue and the tested-step count

namespace {

// The orders queued on it, kept until the test lets them go.
class KeptOrders : public MachineQueue {
public:
    explicit KeptOrders(Machine* m) : MachineQueue(SCHEDD_STREAM, m) {}
    ~KeptOrders() override {
        for (OutboundTransAction* t : orders) {
            t->dequeued();
            t->rel_ref("MachineQueue");
        }
    }
    int enqueue(OutboundTransAction* t, Machine*) override {
        t->get_ref("MachineQueue");
        t->enqueued(this);
        orders.push_back(t);
        return 1;
    }
    std::vector<OutboundTransAction*> orders;
};

struct ClockInForce {
    explicit ClockInForce(Clock* c) { Clock::set(c); }
    ~ClockInForce() { Clock::set(nullptr); }
};

}  // namespace

// The cycle and the start read the clock in force: a refused class's defer time, the dispatch
// time and the end of the wall-clock limit come from it, not from the host's clock.
TEST_F(Cycle, TheCycleAndTheStartTakeTheTimeOfTheClockInForce) {
    constexpr int64_t kNow = 1500000000;  // years before the host's time
    ManualClock clock(kNow * 1000);
    ClockInForce in_force(&clock);
    cmStep* refused = idle("0");
    firstNode(refused)->requirements = "NoSuchValue == 1";
    cmMachine* m = node("node1", refused);
    process.do_negotiations();
    EXPECT_EQ(runclass(m, refused)->defer_stamp, kNow);

    clock.advance(5000);
    cmStep* s = idle("1");
    s->stepVars()->wall_clock_limit().hard(600);
    rescan(s);
    process.do_negotiations();
    ASSERT_EQ(stateOf(s), Step::PENDING);
    EXPECT_EQ(s->dispatch_time, kNow + 5);
    EXPECT_EQ(s->expected_end_time, kNow + 605);
    EXPECT_EQ(s->state_time, kNow + 5);
    EXPECT_EQ(runclass(m, s)->defer_stamp, kNow);
    ASSERT_TRUE(waitUntil([&] { return peer.received(3).size() == 1; }, 20000));
    // Completed, the step leaves the wall-clock queue that its start put it in.
    change(s, [&] {
        s->changeState(Step::COMPLETED);
        process.scheduler->manage_wallclockqueue(s);
    });
}

// With a queue set in place of the job-queue daemon's stream queue, the start order goes there
// and nothing reaches the daemon; without it, the stream queue again. Each look of a machine at
// a step counts once.
TEST_F(Cycle, StartOrdersGoToTheQueueSetInPlaceOfTheStreamQueueAndTestedStepsAreCounted) {
    cmStep* a = idle("0");
    cmStep* b = idle("1");
    node("node1", a);
    KeptOrders kept(schedd);
    schedd->scheddOrderQueue(&kept);
    const int64_t before = process.steps_tested.load();
    process.do_negotiations();
    schedd->scheddOrderQueue(nullptr);
    EXPECT_EQ(process.steps_tested.load() - before, 1);
    ASSERT_EQ(kept.orders.size(), 1u);
    auto* order = dynamic_cast<JobStartCommand*>(kept.orders[0]);
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->step, a);
    EXPECT_EQ(order->command(), 3);
    EXPECT_EQ(stateOf(b), Step::IDLE);

    // The busy machine looks at nothing; the second machine tests the idle step.
    cmMachine* second = node("node2", b);
    process.do_negotiations();
    EXPECT_EQ(process.steps_tested.load() - before, 2);
    EXPECT_EQ(stateOf(b), Step::PENDING);
    EXPECT_EQ(b->first_machine, second);
    ASSERT_TRUE(waitUntil([&] { return peer.received(3).size() == 1; }, 20000));
    EXPECT_EQ(kept.orders.size(), 1u);
}
