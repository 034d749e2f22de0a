#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cm/backfill/SchedWindowAllocation.h"
#include "cm/model/ClassRec.h"
#include "cm/model/ReservationAllocation.h"
#include "cm/model/RunClassRec.h"
#include "cm/model/TopDog.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/GnAdapter.h"
#include "job/GnAggregateAdapter.h"
#include "job/GnNetworkUsage.h"
#include "job/GnResource.h"
#include "job/GnResourceReq.h"
#include "job/Node.h"
#include "job/NodeMachineUsage.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/QueuedSteps.h"
#include "support/SpaceTable.h"
#include "thread/Clock.h"

namespace {

typedef PreemptResourcesTracker Tracker;

// Two machines in "serverpath": alpha with a switch adapter (network 7) and 1000 of a consumable,
// beta with an ethernet adapter; both carry the run classes of the steps placed on them. The
// steps of user "ann" and group "grp" come in classes "batch" and "short". The timeline has V0
// to V2 at 1000, 2000 and 3000.
class PrintersTest : public QueuedSteps, protected SpaceTable {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        fresh();
        j = job("schedd.example.1");
        alpha = node("alpha", 2.0f);
        beta = node("beta", 1.0f);
        GnAggregateAdapter* sn = new GnAggregateAdapter();
        sn->adapterName(string("sn0"));
        sn->networkId(7);
        alpha->addAdapter(sn);
        alpha->resourceList().addResource(new GnResource(string("ConsumableMemory"), 1000));
        GnAdapter* en = new GnAdapter();
        en->adapterName(string("en0"));
        en->networkType(string("ethernet"));
        beta->addAdapter(en);
        for (cmMachine* m : {alpha, beta}) ASSERT_EQ(process.serverpath.enqueue(m, nullptr), 1);
    }
    void TearDown() override {
        JobStartPreemptCollection* c = JobStartPreemptCollection::theInstance();
        while (!c->startingList.empty()) c->removeStartingCMStep(c->startingList.front(), c->startingList.begin());
        for (PreemptPendingCMStepContainer* v : c->preemptPendingSet) delete v;
        c->preemptPendingSet.clear();
        process.resource_allocations.resize(0);
        for (cmMachine* m : {alpha, beta}) {
            m->top_dogs.destroy();
            m->sched_windows.destroy();
        }
        topDogs.clear();
        emptyServerpath();
        fresh();
        QueuedSteps::TearDown();
    }

    cmMachine* node(const char* name, float prio) {
        cmMachine* m = machine(name);
        m->cm_flags |= cmMachine::STARTD_REPORTED;
        m->max_starters = 8;
        m->machprio = prio;
        return m;
    }
    // The three spaces of the timeline, the current range V0 to V2.
    void timeline() {
        identity(3, 0, 2);
        for (int v = 0; v < 3; v++) vs.setTime(v, 1000 * (v + 1));
    }

    // A step of class `cls` queued Idle, one node per entry of `tasks` on the machine beside it;
    // each task asks for 10 of the consumable, and the step uses network 7. The machines get the
    // class's run class. The step belongs to `owner`, by default the fixture's job (which ends
    // with its last step).
    cmStep* placed(const char* name, const char* cls, std::vector<std::pair<cmMachine*, int>> tasks, uint32_t flags = 0,
                   cmJob* owner = nullptr) {
        cmStep* s = step(owner ? owner : j, name, Step::IDLE, "grp", cls);
        s->stepVars()->flags |= flags;
        for (auto [m, n] : tasks) {
            Node* nd = addNode(s, 1, n);
            Node::machine_cursor_t c = nullptr;
            nd->addMachine(m, c)->count(1);
            UiLink<Task>* tc = nullptr;
            for (Task* t = nd->tasks().next(tc); t; t = nd->tasks().next(tc))
                t->addResourceReq(string("ConsumableMemory"), 10)->state(GnResourceReq::REQ_MACHINE);
        }
        ContextList<GnNetworkUsage>::cursor_t uc = nullptr;
        s->networkUsages.insert_last(new GnNetworkUsage(7, 0, string("mpi"), 0, 1, 1, 0, false, 0), uc);
        add(s);
        for (auto [m, n] : tasks) {
            m->writeLockMachine("PrintersTest::placed");
            m->get_runclass(s->class_rec);
            m->releaseMachine("PrintersTest::placed");
        }
        return s;
    }
    // The step reported running: the queues count it on its machines and records. (Its start
    // order is not sent: with no job-queue daemon to take it, the order's failure would put the
    // step back to Idle at a moment of its own.)
    void started(cmStep* s) { moveTo(s, Step::RUNNING); }
    TopDog* topDog(cmStep* s, int space, time_t start) {
        topDogs.push_back(std::make_unique<TopDog>(s));
        TopDog* t = topDogs.back().get();
        t->virtualSpace = space;
        t->startTime = start;
        return t;
    }

    // The printer's lines ("BF PR:", "MH:" and "GN: MH:") of one call; what other threads log
    // meanwhile is left out.
    static std::string capture(uint64_t flags, void (*print)()) {
        ScopedCapture cap(flags);
        print();
        return printerLines(*cap);
    }
    static std::string printerLines(CapturePrinter& cap) {
        std::string out;
        for (const std::string& l : cap.lines())
            if (l.rfind("BF PR:", 0) == 0 || l.rfind("MH:", 0) == 0 || l.rfind("GN: MH:", 0) == 0) out += l;
        return out;
    }
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        size_t from = 0;
        for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
            out.push_back(text.substr(from, at - from));
        return out;
    }
    static bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

    cmJob* j = nullptr;
    cmMachine* alpha = nullptr;
    cmMachine* beta = nullptr;
    std::vector<std::unique_ptr<TopDog>> topDogs;
};

}  // namespace

TEST_F(PrintersTest, AmountTextByWidthAndSpaces) {
    struct Case {
        int spaces;
        int width;
        const char* text;
    };
    const Case cases[] = {
        {1, 1, " 5,  7"}, {1, 0, "5,7"}, {3, 1, " 5,  7, 12, -3"}, {3, 0, "5,7,12,-3"}, {3, 2, "5,7,12,-3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.spaces) + " spaces, width " + std::to_string(c.width));
        identity(c.spaces, 0, c.spaces - 1);
        ResourceAmount<int> a(AMOUNT_USED);
        a.realAmount = 5;
        const int values[] = {7, 12, -3};
        putSpaces(a, std::vector<int>(values, values + c.spaces));
        EXPECT_STREQ(Tracker::resourceAmountToString(a, c.width).c_str(), c.text);
    }
    identity(3, 0, 2);
    ResourceAmount<unsigned long long> big(AMOUNT_USED);
    big.realAmount = 5000000000ULL;
    putSpaces(big, std::vector<unsigned long long>{3, 0, 18446744073709551615ULL});
    EXPECT_STREQ(Tracker::resourceAmountToString(big).c_str(), "5000000000,  3,  0, 18446744073709551615");
}

// The whole inventory of the fixture: a running step over both machines, a top dog on alpha and
// a window allocation without a window on beta; the timeline's list holds an empty entry, the
// top dog, the window allocation (no line of its own there) and a reservation occurrence, whose
// start is its stored start less the setup lead.
TEST_F(PrintersTest, InventoryMatchesTheGoldenText) {
    timeline();
    cmStep* run = placed("0", "batch", {{alpha, 2}, {beta, 1}});
    started(run);
    cmStep* waiting = placed("1", "short", {{beta, 1}});
    TopDog* t = topDog(waiting, 1, 2000);
    t->usage.increaseVirtual(1, 1, 2);
    alpha->top_dogs.insert_last(t);
    SchedWindowAllocation window;
    window.virtualSpace = 2;
    beta->sched_windows.insert_last(&window);
    process.resource_allocations.insert(nullptr);
    process.resource_allocations.insert(t);
    process.resource_allocations.insert(&window);
    cmReservation* r = new cmReservation;
    r->get_ref(nullptr);
    r->id = "res.example.7";
    r->lead_time = 300;
    r->duration = 3600;
    ReservationAllocation occurrence(r);
    r->rel_ref(nullptr);
    occurrence.virtualSpace = 2;
    occurrence.startTime = 3000;
    process.resource_allocations.insert(&occurrence);

    ManualClock clock(1700000123000LL);
    Clock::set(&clock);
    const std::string text = capture(D_ALWAYS, Tracker::printInventory);
    Clock::set(nullptr);

    const char* const golden = R"(BF PR: inventory, START
BF PR: inventory, ClassRec ::name                      = [batch]
BF PR: inventory,          ::steps_running   (r,v0,v1) =  1,  1,  1,  1
BF PR: inventory,          ::num_node_avail  (r,v0,v1) =  0,  0,  0,  0
BF PR: inventory,          ::num_init_avail  (r,v0,v1) =  0,  0,  0,  0
BF PR: inventory,          ::cur_total_tasks (r,v0,v1) =  3,  3,  3,  3
BF PR: inventory, ClassRec ::name                      = [short]
BF PR: inventory,          ::steps_running   (r,v0,v1) =  0,  0,  0,  0
BF PR: inventory,          ::num_node_avail  (r,v0,v1) =  0,  0,  0,  0
BF PR: inventory,          ::num_init_avail  (r,v0,v1) =  0,  0,  0,  0
BF PR: inventory,          ::cur_total_tasks (r,v0,v1) =  0,  0,  0,  0
BF PR: inventory, GroupRec ::name                      = [grp]
BF PR: inventory,          ::steps_running   (r,v0,v1) =  1,  1,  1,  1
BF PR: inventory,          ::cur_total_tasks (r,v0,v1) =  3,  3,  3,  3
BF PR: inventory, UserRec  ::name                      = [ann]
BF PR: inventory,          ::steps_running   (r,v0,v1) =  1,  1,  1,  1
BF PR: inventory,          ::cur_total_tasks (r,v0,v1) =  3,  3,  3,  3
BF PR: inventory, cmMachine::name (SCHEDD/EXEC)        = [alpha]
BF PR: inventory,          ::steps_scheduled (r,v0,v1) =  0,  0,  0,  0
BF PR: inventory,          ::steps_running   (r,v0,v1) =  1,  1,  1,  1
BF PR: inventory,          ::tasks_running   (r,v0,v1) =  2,  2,  2,  2
BF PR: inventory,          ::dstg_tasks_run  (r,v0,v1) =  0,  0,  0,  0
BF PR: inventory,          ::exclusive_use   (r,v0,v1) =  0,  0,  0,  0
BF PR: inventory,          ::RCR->count(r,v0,v1), name =  2,  2,  2,  2 [batch]
BF PR: inventory,          ::GNR->used (r,v0,v1), name = 20, 20, 20, 20 [ConsumableMemory]
BF PR: inventory,          ::adapter->name,type,isCur? = [sn0,switch,1]
BF PR: inventory,          ::       ->use_count r,v0,v1=  2,  2,  2,  2
BF PR: inventory,          ::       ->exclusive r,v0,v1=  0,  0,  0,  0
BF PR: inventory,          ::       ->avail.windows r,v=  0,  0
BF PR: inventory,          ::       ->memory    r,v0,v1=  0,  0,  0,  0
BF PR: inventory, TopDog=schedd.example.1.1 VS=V1 start=2000 end=2004
BF PR: inventory, cmMachine::name (SCHEDD/EXEC)        = [beta]
BF PR: inventory,          ::steps_scheduled (r,v0,v1) =  0,  0,  0,  0
BF PR: inventory,          ::steps_running   (r,v0,v1) =  1,  1,  1,  1
BF PR: inventory,          ::tasks_running   (r,v0,v1) =  1,  1,  1,  1
BF PR: inventory,          ::dstg_tasks_run  (r,v0,v1) =  0,  0,  0,  0
BF PR: inventory,          ::exclusive_use   (r,v0,v1) =  0,  0,  0,  0
BF PR: inventory,          ::RCR->count(r,v0,v1), name =  1,  1,  1,  1 [batch]
BF PR: inventory,          ::RCR->count(r,v0,v1), name =  0,  0,  0,  0 [short]
BF PR: inventory,          ::adapter->name,type,isCur? = [en0,ethernet,1]
BF PR: inventory,          ::       ->use_count r,v0,v1=  0,  0,  0,  0
BF PR: inventory,          ::       ->exclusive r,v0,v1=  0,  0,  0,  0
BF PR: inventory, SchedWindowAllocation=No Name VS=V2 start=1700000123 end=0
BF PR: inventory, V0: TIME = 1000 vsMap[0] = 0
BF PR: inventory, V1: TIME = 2000 vsMap[1] = 1
BF PR: inventory, V2: TIME = 3000 vsMap[2] = 2
BF PR: inventory, TopDog in resource_allocation_list[1]=schedd.example.1.1 (0,0,1,1) VS=V1 start=2000 end=2004
BF PR: inventory, ReservationAllocation in resource_allocation_list[3]=res.example.7 VS=V2 start=2700 end=6600
BF PR: inventory, virtual space = V0..2
)";
    const std::vector<std::string> got = lines(text), want = lines(golden);
    for (size_t i = 0; i < std::max(got.size(), want.size()); i++)
        EXPECT_EQ(i < got.size() ? got[i] : "(none)", i < want.size() ? want[i] : "(none)") << "line " << i + 1;

    // With V0 alone an amount is its real value and that of V0.
    identity(1, 0, 0);
    EXPECT_TRUE(has(capture(D_ALWAYS, Tracker::printInventory),
                    "BF PR: inventory,          ::tasks_running   (r,v0,v1) =  2,  2\n"));
}

// Each machine's counters against a recount of the steps holding it, by the steps' states.
TEST_F(PrintersTest, AnalysisCountsTheStepsThatHoldTheirMachines) {
    struct Case {
        const char* what;
        int state;
        bool released;
        uint32_t flags;
        int steps, tasks, dstg;  // computed on alpha
    };
    const Case cases[] = {
        {"running", Step::RUNNING, false, 0, 2, 3, 0},
        {"preempt pending", Step::PREEMPT_PENDING, false, 0, 2, 3, 0},
        {"preempt pending, released", Step::PREEMPT_PENDING, true, 0, 0, 0, 0},
        {"preempted", Step::PREEMPTED, false, 0, 0, 0, 0},
        {"idle", Step::IDLE, false, 0, 0, 0, 0},
        {"inbound staging", Step::RUNNING, false, StepVars::DSTG_INBOUND, 2, 0, 3},
        {"outbound staging", Step::RUNNING, false, StepVars::DSTG_OUTBOUND, 2, 0, 3},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One step, alpha named by two of its nodes, in a job of its own that ends with it.
        cmJob* own = job(("schedd.example." + std::to_string(10 + n++)).c_str());
        cmStep* s = placed("0", "batch", {{alpha, 2}, {alpha, 1}}, c.flags, own);
        if (c.state != Step::IDLE) moveTo(s, c.state);
        s->preempted_resources_released = c.released;
        // Whatever the queues counted for the state, the recount is set beside it.
        const int steps = alpha->steps_running.getReal(), tasks = alpha->tasks_running.getReal(),
                  dstg = alpha->dstg_tasks_running.getReal();
        const std::string text = capture(D_ALWAYS, Tracker::printAnalysis);
        auto line = [](const char* counter, int computed, int real) {
            std::string out = std::string("BF PR:   ") + counter + "  (computed, real) = (" + std::to_string(computed) +
                              ", " + std::to_string(real) + ")\n";
            if (computed != real) out += std::string("BF PR: ERROR!!! ") + counter + " mismatch!\n";
            return out;
        };
        const std::string alphaPart = text.substr(0, text.find("BF PR: Analysis for machine beta:"));
        EXPECT_TRUE(has(alphaPart, "BF PR: Analysis for machine alpha:\n" + line("steps_running", c.steps, steps) +
                                       line("tasks_running", c.tasks, tasks) +
                                       line("dstg_tasks_running", c.dstg, dstg)))
            << text;
        EXPECT_TRUE(has(alphaPart, "BF PR:   virtuallyPreemptedStepCount     = (0)\n"));
        // beta holds nothing and counts nothing.
        EXPECT_FALSE(has(text.substr(alphaPart.size()), "ERROR")) << text;
        terminate(s);
    }
}

// A started step is counted on its machines as their counters count it (twice on alpha, which
// two of its nodes name); a counter set wrong is reported alone.
TEST_F(PrintersTest, AnalysisReportsACounterSetWrong) {
    cmStep* s = placed("0", "batch", {{alpha, 2}, {alpha, 1}, {beta, 1}});
    started(s);
    std::string text = capture(D_ALWAYS, Tracker::printAnalysis);
    EXPECT_TRUE(has(text,
                    "BF PR: Analysis for machine alpha:\n"
                    "BF PR:   steps_running  (computed, real) = (2, 2)\n"
                    "BF PR:   tasks_running  (computed, real) = (3, 3)\n"
                    "BF PR:   dstg_tasks_running  (computed, real) = (0, 0)\n"
                    "BF PR:   virtuallyPreemptedStepCount     = (0)\n"))
        << text;
    EXPECT_FALSE(has(text, "ERROR")) << text;
    // The inventory of a pass's state (V0 alone) runs from its first line to the range.
    const std::vector<std::string> inventory = lines(capture(D_ALWAYS, Tracker::printInventory));
    ASSERT_FALSE(inventory.empty());
    EXPECT_EQ(inventory.front(), "BF PR: inventory, START");
    EXPECT_EQ(inventory.back(), "BF PR: inventory, virtual space = V0..0");

    alpha->steps_running.realAmount = 5;
    text = capture(D_ALWAYS, Tracker::printAnalysis);
    EXPECT_TRUE(has(text,
                    "BF PR:   steps_running  (computed, real) = (2, 5)\n"
                    "BF PR: ERROR!!! steps_running mismatch!\n"
                    "BF PR:   tasks_running  (computed, real) = (3, 3)\n"))
        << text;
    EXPECT_EQ(text.find("ERROR"), text.rfind("ERROR")) << text;
}

// The step tree with the coordinator's records: a waiting preemptor, its victim, another step.
TEST_F(PrintersTest, StepPathMarksEachStepsRoleInPreemption) {
    cmStep* victim = placed("0", "batch", {{alpha, 2}});
    started(victim);
    cmStep* preemptor = placed("1", "batch", {{alpha, 1}, {beta, 1}});
    cmStep* other = placed("2", "short", {{beta, 1}});
    started(other);
    JobStartPreemptCollection* c = JobStartPreemptCollection::theInstance();
    WRITE_LOCK(c->lock, "JobStartPreemptCollection");
    StartingCMStepContainer* record = new StartingCMStepContainer(preemptor);
    c->insertStartingCMStepContainer(record);
    record->directDependencies.push_back(c->getPreemptPendingCMStepContainer(victim));
    (*record->directDependencies.front())->directPreemptor = c->findStartingStep(record);
    RELEASE_LOCK(c->lock, "JobStartPreemptCollection");

    const std::string text = capture(D_ALWAYS | D_SCHED, Tracker::printGlobalStepPath);
    const std::string want = std::string("BF PR: global_step_path:\n") + "BF PR:   - schedd.example.1.0(p) " +
                             victim->stateName() + "\n" +
                             "BF PR: VR Machine List for schedd.example.1.0\n"
                             "BF PR: VR    alpha has 2 tasks wind={}\n"
                             "BF PR:   - schedd.example.1.1(s) " +
                             preemptor->stateName() + "\n" +
                             "BF PR: VR Machine List for schedd.example.1.1\n"
                             "BF PR: VR    alpha has 1 tasks wind={}\n"
                             "BF PR: VR    beta has 1 tasks wind={}\n"
                             "BF PR:   - schedd.example.1.2(r) " +
                             other->stateName() + "\n" +
                             "BF PR: VR Machine List for schedd.example.1.2\n"
                             "BF PR: VR    beta has 1 tasks wind={}\n"
                             "BF PR: end of global_step_path\n";
    EXPECT_EQ(text, want);

    // The coordinator's own print lists the preemptor and its victim.
    ScopedCapture cap(D_ALWAYS | D_SCHED | D_FULLDEBUG);
    READ_LOCK(c->lock, "JobStartPreemptCollection");
    c->print();
    RELEASE_LOCK(c->lock, "JobStartPreemptCollection");
    const std::string records = printerLines(*cap);
    EXPECT_TRUE(has(records, "BF PR: StartingSet: \nBF PR: starting step schedd.example.1.1 in")) << records;
    EXPECT_TRUE(has(records, "BF PR: PreemptPendingSet: \nBF PR:     schedd.example.1.0 in state")) << records;
    EXPECT_TRUE(has(records, "BF PR:        Direct preemptor step:   schedd.example.1.1\n")) << records;
}

// The machine list is written under the scheduling category only; a node without a machine
// gives no machine line.
TEST_F(PrintersTest, MachineListOnlyUnderTheSchedulingCategory) {
    cmStep* s = placed("0", "batch", {{alpha, 2}});
    addNode(s, 1, 4);
    {
        ScopedCapture cap(D_ALWAYS);
        Tracker::printMachineList(s);
        EXPECT_EQ(printerLines(*cap), "");
    }
    ScopedCapture cap(D_SCHED);
    Tracker::printMachineList(s);
    EXPECT_EQ(printerLines(*cap),
              "BF PR: VR Machine List for schedd.example.1.0\nBF PR: VR    alpha has 2 tasks wind={}\n");
}

TEST_F(PrintersTest, VirtuallyPreemptedCountsAndTorusWithoutItsMachine) {
    alpha->virtuallyPreemptedStepCount = 3;
    EXPECT_EQ(capture(D_ALWAYS, Tracker::printVirtuallyPreemptedStepCounts),
              "BF PR: alpha->virtuallyPreemptedStepCount = 3\nBF PR: beta->virtuallyPreemptedStepCount = 0\n");
    const char* const noTorus = "MH: inventory ERROR: cm::thecm->mhMachine() is NULL!\n";
    EXPECT_EQ(capture(D_ALWAYS | D_TORUS, Tracker::printMesharaInventory), noTorus);
    // The inventory shows the torus part only when torus support is on and the machine active.
    GnCluster* cluster = GnConfig::this_cluster;
    EXPECT_FALSE(has(capture(D_ALWAYS, Tracker::printInventory), noTorus));
    cluster->torus_support = 1;
    cluster->torus_active = 1;
    EXPECT_TRUE(has(capture(D_ALWAYS, Tracker::printInventory), noTorus));
    cluster->torus_active = 0;
    EXPECT_FALSE(has(capture(D_ALWAYS, Tracker::printInventory), noTorus));
    cluster->torus_support = 0;
}

// The printers change nothing: the inventory reads the same after all of them ran; an empty
// process prints only the frame lines.
TEST_F(PrintersTest, PrintersChangeNothingAndAnEmptyProcessPrintsItsFrame) {
    timeline();
    cmStep* s = placed("0", "batch", {{alpha, 2}, {beta, 1}});
    started(s);
    const std::string before = capture(D_ALWAYS, Tracker::printInventory);
    for (void (*print)() : {Tracker::printAnalysis, Tracker::printGlobalStepPath, Tracker::printMesharaInventory,
                            Tracker::printVirtuallyPreemptedStepCounts, Tracker::printInventory})
        capture(D_ALWAYS | D_SCHED | D_TORUS, print);
    EXPECT_EQ(capture(D_ALWAYS, Tracker::printInventory), before);
    EXPECT_EQ(s->state_code, Step::RUNNING);

    terminate(s);
    emptyServerpath();
    forgetAccountRecords();
    forgetClassRecords(process);
    fresh();
    EXPECT_EQ(capture(D_ALWAYS, Tracker::printInventory),
              "BF PR: inventory, START\nBF PR: inventory, V0: TIME = 0 vsMap[0] = 0\n"
              "BF PR: inventory, virtual space = V0..0\n");
    EXPECT_EQ(capture(D_ALWAYS | D_SCHED, Tracker::printGlobalStepPath),
              "BF PR: global_step_path:\nBF PR: end of global_step_path\n");
    EXPECT_EQ(capture(D_ALWAYS, Tracker::printAnalysis), "");
}

// The printers run while another thread submits, starts and ends steps and changes a machine's
// counters, as job-state reports and queries do without the process-wide control.
TEST_F(PrintersTest, PrintersRunBesideStepsComingAndGoing) {
    constexpr int kRounds = 60;
    std::atomic<int> rounds{0};
    std::thread other([&] {
        for (int i = 0; i < kRounds; i++) {
            cmJob* own = job(("schedd.example." + std::to_string(100 + i)).c_str());
            cmStep* s = placed("0", "batch", {{alpha, 1}, {beta, 2}}, 0, own);
            started(s);
            beta->writeLockMachine("PrintersTest::report");
            beta->virtuallyPreemptedStepCount++;
            beta->exclusive_use.increaseReal(1);
            beta->releaseMachine("PrintersTest::report");
            terminate(s);
            rounds++;
        }
    });
    int prints = 0;
    while (rounds < kRounds) {
        capture(D_ALWAYS | D_SCHED, Tracker::printAnalysis);
        capture(D_ALWAYS | D_SCHED, Tracker::printGlobalStepPath);
        capture(D_ALWAYS, Tracker::printInventory);
        capture(D_ALWAYS, Tracker::printVirtuallyPreemptedStepCounts);
        prints++;
    }
    other.join();
    EXPECT_GT(prints, 0);
    // Every step ended: the recount and the counters agree on both machines.
    const std::string text = capture(D_ALWAYS, Tracker::printAnalysis);
    EXPECT_FALSE(has(text, "ERROR")) << text;
    EXPECT_TRUE(has(text, "BF PR: Analysis for machine beta:\nBF PR:   steps_running  (computed, real) = (0, 0)\n"))
        << text;
    EXPECT_TRUE(has(text, "BF PR:   virtuallyPreemptedStepCount     = (" + std::to_string(kRounds) + ")\n")) << text;
}
