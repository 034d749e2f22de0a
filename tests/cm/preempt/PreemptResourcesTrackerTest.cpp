#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/model/ReservationAllocation.h"
#include "cm/model/TopDog.h"
#include "cm/model/GroupRec.h"
#include "cm/model/RunClassRec.h"
#include "cm/model/ScaleAcrossStepData.h"
#include "cm/model/UserRec.h"
#include "cm/model/cmCpuManager.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "cm/model/cmReservation.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/torus/cmMhMachine.h"
#include "torus/MhPartition.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "job/CpuUsage.h"
#include "job/GnAdapter.h"
#include "job/GnAggregateAdapter.h"
#include "job/GnNetworkUsage.h"
#include "job/GnResource.h"
#include "job/GnResourceReq.h"
#include "job/Node.h"
#include "job/NodeMachineUsage.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "support/CapturePrinter.h"
#include "support/QueuedSteps.h"
#include "support/SpaceTable.h"
#include "support/TestScheduler.h"

namespace {

typedef PreemptResourcesTracker Tracker;

// Two machines of the cluster, each with the run classes of "batch" and of the data-staging
// class, eight CPUs in two modules, two switch adapters (networks 7 and 8), an ethernet adapter
// and 1000 of a consumable that preemption does not release; the cluster has 100 of a floating
// resource that it does. Steps are linked to their records as the intake links them.
class TrackerTest : public QueuedSteps, protected SpaceTable {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        fresh();
        j = job("schedd.example.1");
        m1 = node("m1");
        m2 = node("m2");
        GnResource* licences = new GnResource(string("Licences"), 100);
        licences->kind(GnResource::PREEMPTABLE);
        cluster()->resourceList().addResource(licences);
        cluster()->adapter_preemption = 0;
    }
    void TearDown() override {
        process.resource_allocations.resize(0);
        topDogs.clear();
        process.scheduler = nullptr;
        fresh();
        QueuedSteps::TearDown();
    }

    static GnCluster* cluster() { return GnConfig::this_cluster; }

    cmMachine* node(const char* name) {
        cmMachine* m = machine(name);
        m->cm_flags |= cmMachine::STARTD_REPORTED;
        m->max_starters = 8;
        m->dstg_max_starters = 2;
        m->buildTopology(8, 2, 2);
        for (auto [adapter, net] : {std::pair{"sn0", 7}, std::pair{"sn1", 8}}) {
            GnAggregateAdapter* a = new GnAggregateAdapter();
            a->adapterName(string(adapter));
            a->networkId(net);
            m->addAdapter(a);
        }
        GnAdapter* en = new GnAdapter();
        en->adapterName(string("en0"));
        en->networkType(string("ethernet"));
        m->addAdapter(en);
        m->resourceList().addResource(new GnResource(string("ConsumableMemory"), 1000));
        return m;
    }

    // An Idle step of class `cls`, linked and queued: node A of two tasks on m1, node B of one
    // task on m1 and on m2 (so m1 runs three of its tasks, m2 one); each task asks for 10 of the
    // memory and 1 of the licences; one usage of network `net` and type `type`; two CPUs per
    // placement; the step variables' flags `flags`.
    cmStep* shared(const char* name, uint64_t net = 7, int type = 0, const char* cls = "batch", uint32_t flags = 0) {
        cmStep* s = step(j, name, Step::IDLE, "grp", cls);
        s->stepVars()->flags |= flags;
        Node* a = addNode(s, 1, 2);
        Node* b = addNode(s, 1, 1);
        int cpu = 0;
        auto place = [&](Node* n, cmMachine* m) {
            Node::machine_cursor_t c = nullptr;
            NodeMachineUsage* u = n->addMachine(m, c);
            u->count(1);
            BitArray set(8, 0);
            set.set(cpu++);
            set.set(cpu++);
            u->addCpuUsage(new CpuUsage(set));
        };
        place(a, m1);
        place(b, m1);
        place(b, m2);
        for (Node* n : {a, b}) {
            UiLink<Task>* tc = nullptr;
            for (Task* t = n->tasks().next(tc); t; t = n->tasks().next(tc)) {
                t->addResourceReq(string("ConsumableMemory"), 10)->state(GnResourceReq::REQ_MACHINE);
                t->addResourceReq(string("Licences"), 1)->state(GnResourceReq::REQ_FLOATING);
            }
        }
        usage(s, net, type);
        add(s);
        for (cmMachine* m : {m1, m2}) {
            m->writeLockMachine("TrackerTest::shared");
            m->get_runclass(s->class_rec);
            m->releaseMachine("TrackerTest::shared");
        }
        return s;
    }
    static void usage(cmStep* s, uint64_t net, int type = 0) {
        ContextList<GnNetworkUsage>::cursor_t uc = nullptr;
        s->networkUsages.insert_last(new GnNetworkUsage(net, type, string("mpi"), 0, 1, 1, 0, false, 0), uc);
    }

    static GnAdapter* adapter(cmMachine* m, const char* name) {
        UiList<GnAdapter>::cursor_t c = nullptr;
        for (GnAdapter* a = m->adapterList().next(c); a; a = m->adapterList().next(c))
            if (a->adapterName() == string(name)) return a;
        return nullptr;
    }
    static GnResource* memory(cmMachine* m) { return m->resourceList().getResource(string("ConsumableMemory"), 0); }
    static GnResource* licences() { return cluster()->resourceList().getResource(string("Licences"), 0); }
    static int cpusUsed(cmMachine* m) { return dynamic_cast<cmCpuManager*>(m->cpuManager())->usedCpus.realAmount.ones(); }

    // The local cluster made the main cluster of a scale-across set, and back.
    void scaleAcrossMain(bool on) {
        if (on) {
            mcluster = new GnMCluster();
            mcluster->get_ref(nullptr);
            mcluster->flags = GnMCluster::MAIN;
            cluster()->multicluster = 1;
            cluster()->mcluster = mcluster;
        } else {
            cluster()->mcluster = nullptr;
            cluster()->multicluster = 0;
            mcluster->rel_ref(nullptr);
            mcluster = nullptr;
        }
    }
    GnMCluster* mcluster = nullptr;

    // The step's machines' locks taken around f, as every caller of the tracker holds them.
    static void locked(cmStep* s, const std::function<void()>& f) {
        Tracker::lockMachinesOf(s, nullptr, false);
        f();
        Tracker::unlockMachinesOf(s);
    }
    static void stage(cmStep* s, Tracker::_backfill_preempt_method how, bool increase) {
        locked(s, [&] {
            Tracker::initializeRequirementsOnResources(s, how);
            if (increase) Tracker::increaseRequirementsOnResourcesBy(s, how);
            else Tracker::decreaseRequirementsOnResourcesBy(s, how);
        });
    }
    // Takes the step off a machine's recovery list, with the list's reference.
    static void offRecoveryList(cmMachine* m, cmStep* s) {
        UiList<Step>::cursor_t c = nullptr;
        while (m->unaccounted_recovery_steps_list.delete_elem(s, c)) {
            s->rel_ref(nullptr);
            c = nullptr;
        }
    }
    // Whether another thread takes the machine's lock within the deadline, and gives it back.
    static bool anotherThreadTakes(cmMachine* m) {
        auto f = std::async(std::launch::async, [m] {
            m->contextSemaphore().p();
            m->contextSemaphore().v();
        });
        return f.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    }
    static int occurrences(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
        return n;
    }

    cmJob* j = nullptr;
    cmMachine* m1 = nullptr;
    cmMachine* m2 = nullptr;
    TestScheduler scheduler;
    std::vector<std::unique_ptr<TopDog>> topDogs;  // go before the steps they hold
};

}  // namespace

TEST_F(TrackerTest, MethodNamesAndTheUndefinedOne) {
    EXPECT_STREQ(Tracker::toString(Tracker::SUSPEND), "SUSPEND");
    EXPECT_STREQ(Tracker::toString(Tracker::TERMINATE), "TERMINATE");
    EXPECT_STREQ(Tracker::toString(Tracker::ASSIGN_STEP), "ASSIGN_STEP");
    EXPECT_STREQ(Tracker::toString(Tracker::ASSIGN_SUSPENDED_STEP), "ASSIGN_SUSPENDED_STEP");
    EXPECT_STREQ(Tracker::toString(static_cast<Tracker::_backfill_preempt_method>(4)), "UNDEFINED");
}

// What each method stages on each object, raising and lowering, with and without adapters
// released at preemption.
TEST_F(TrackerTest, EachMethodStagesWhatTheMethodTableSays) {
    struct Case {
        Tracker::_backfill_preempt_method how;
        bool increase;
        int adapterPreemption;
        int records;      // user's, group's and class's steps_running
        int classUser;    // class-user record's steps_running
        int scheduled;    // job-queue machine's steps_scheduled
        long long mem;    // m1's memory (not preemptable)
        long long lic;    // the floating licences (preemptable)
        int sn0;          // m1's adapter of network 7
    };
    const Case cases[] = {
        {Tracker::SUSPEND, true, 0, 1, 1, 1, 0, 4, 0},
        {Tracker::TERMINATE, true, 0, 1, 1, 1, 30, 4, 3},
        {Tracker::ASSIGN_STEP, true, 0, 0, 1, 0, 30, 4, 0},
        {Tracker::ASSIGN_SUSPENDED_STEP, true, 0, 0, 1, 0, 0, 4, 0},
        {Tracker::SUSPEND, true, 1, 1, 1, 1, 0, 4, 3},
        {Tracker::ASSIGN_STEP, true, 1, 0, 1, 0, 30, 4, 3},
        {Tracker::ASSIGN_SUSPENDED_STEP, true, 1, 0, 1, 0, 0, 4, 3},
        {Tracker::SUSPEND, false, 0, -1, -1, -1, 0, -4, 0},
        {Tracker::TERMINATE, false, 0, -1, -1, -1, -30, -4, -3},
        {Tracker::ASSIGN_STEP, false, 0, -1, -1, -1, -30, -4, -3},
        {Tracker::ASSIGN_SUSPENDED_STEP, false, 0, -1, -1, -1, 0, -4, 0},
        {Tracker::ASSIGN_SUSPENDED_STEP, false, 1, -1, -1, -1, 0, -4, -3},
    };
    cmStep* s = shared("0");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Tracker::toString(c.how)) + (c.increase ? " raised" : " lowered") +
                     (c.adapterPreemption ? ", adapters released at preemption" : ""));
        cluster()->adapter_preemption = c.adapterPreemption;
        stage(s, c.how, c.increase);
        EXPECT_EQ(s->user_rec->steps_running.getAmountRequirement(), c.records);
        EXPECT_EQ(s->group_rec->steps_running.getAmountRequirement(), c.records);
        EXPECT_EQ(s->class_rec->steps_running.getAmountRequirement(), c.records);
        EXPECT_EQ(s->uclass->steps_running.getAmountRequirement(), c.classUser);
        EXPECT_EQ(s->schedd_machine->steps_scheduled.getAmountRequirement(), c.scheduled);
        EXPECT_EQ(static_cast<long long>(memory(m1)->amount().getAmountRequirement()), c.mem);
        EXPECT_EQ(static_cast<long long>(licences()->amount().getAmountRequirement()), c.lic);
        EXPECT_EQ(adapter(m1, "sn0")->useCount.getAmountRequirement(), c.sn0);
        // Every method stages the tasks and the machines, each machine once per node.
        const int sign = c.increase ? 1 : -1;
        EXPECT_EQ(s->user_rec->cur_total_tasks.getAmountRequirement(), sign * 4);
        EXPECT_EQ(s->uclass->cur_total_tasks.getAmountRequirement(), sign * 4);
        EXPECT_EQ(m1->steps_running.getAmountRequirement(), sign * 2);
        EXPECT_EQ(m1->tasks_running.getAmountRequirement(), sign * 3);
        EXPECT_EQ(m2->tasks_running.getAmountRequirement(), sign * 1);
        EXPECT_EQ(m1->get_runclass(s->class_rec)->count.getAmountRequirement(), sign * 3);
    }
}

TEST_F(TrackerTest, ExclusiveUseOfAMachineIsStagedOnceAndNeverBelowZero) {
    cmStep* s = shared("0");
    s->node_usage = Step::NOT_SHARED_STEP;
    stage(s, Tracker::TERMINATE, true);
    EXPECT_EQ(m1->exclusive_use.getAmountRequirement(), 1);  // both nodes name it
    EXPECT_EQ(m2->exclusive_use.getAmountRequirement(), 1);
    // Lowering on m1 goes from 1 to 0 for the first node and stays at 0 for the second.
    locked(s, [&] { Tracker::decreaseRequirementsOnResourcesBy(s, Tracker::TERMINATE); });
    EXPECT_EQ(m1->exclusive_use.getAmountRequirement(), 0);
    EXPECT_EQ(m2->exclusive_use.getAmountRequirement(), 0);
}

// A step of the data-staging class counts its tasks as data-staging tasks, and in its run class
// only when it is an inbound or outbound staging step.
TEST_F(TrackerTest, ADataStagingClassCountsDataStagingTasks) {
    for (uint32_t flags : {0u, static_cast<uint32_t>(StepVars::DSTG_INBOUND)}) {
        SCOPED_TRACE(flags ? "inbound staging step" : "no staging flag");
        cmStep* s = shared(flags ? "in" : "none", 7, 0, "data_stage", flags);
        ASSERT_TRUE(s->class_rec->isDataStage());
        stage(s, Tracker::TERMINATE, true);
        EXPECT_EQ(m1->tasks_running.getAmountRequirement(), 0);
        EXPECT_EQ(m1->dstg_tasks_running.getAmountRequirement(), 3);
        EXPECT_EQ(m1->get_runclass(s->class_rec)->count.getAmountRequirement(), flags ? 3 : 0);
    }
}

TEST_F(TrackerTest, TheNetworkIdOfAUsageChoosesTheAdapters) {
    struct Case {
        uint64_t net;
        int type;
        int sn0, sn1, en0;  // the requirement staged on each adapter of m2 (one task there)
    };
    const Case cases[] = {
        {0, 0, 1, 1, 0},                            // every switch adapter
        {8, 0, 0, 1, 0},                            // the switch adapter of that network
        {GnNetworkUsage::ANY_NETWORK, 1, 0, 0, 1},  // the first adapter of the usage's type
        {GnNetworkUsage::ANY_NETWORK, 2, 0, 0, 0},  // none is multilink
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        cmStep* s = shared(std::to_string(n++).c_str(), c.net, c.type);
        // What an earlier case staged stays on the adapters its usage chose.
        for (const char* name : {"sn0", "sn1", "en0"}) adapter(m2, name)->initializeRequirementsOnResources();
        stage(s, Tracker::TERMINATE, true);
        EXPECT_EQ(adapter(m2, "sn0")->useCount.getAmountRequirement(), c.sn0);
        EXPECT_EQ(adapter(m2, "sn1")->useCount.getAmountRequirement(), c.sn1);
        EXPECT_EQ(adapter(m2, "en0")->useCount.getAmountRequirement(), c.en0);
    }
}

// A start with the projected amounts following the real ones up to V2, m2's execution daemon
// not reported yet.
TEST_F(TrackerTest, AStartTakesTheStepOffTheRealAmountsOnceForEveryMachine) {
    identity(4, 0, 2);
    // A start takes adapters when they are released at preemption.
    cluster()->adapter_preemption = 1;
    m2->cm_flags &= ~cmMachine::STARTD_REPORTED;
    cmStep* s = shared("0");
    const int refs = s->display_ref();
    const int userSteps = s->user_rec->steps_running.getReal();
    const int scheduled = s->schedd_machine->steps_scheduled.getReal();
    locked(s, [&] { Tracker::decreaseRealResourcesBy(s, Tracker::ASSIGN_STEP); });

    // Real value and V0 to V2 only; m1, named by both nodes, is applied once.
    auto applied = [](const ResourceAmount<int>& a, int v, const char* what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(a.getReal(), v);
        for (int space = 0; space <= 2; space++) EXPECT_EQ(a.getVirtual(space), v);
        EXPECT_EQ(a.getVirtual(3), 0);
    };
    applied(m1->tasks_running, 3, "m1 tasks");
    applied(m1->steps_running, 2, "m1 steps");
    applied(m1->get_runclass(s->class_rec)->count, 3, "m1 run class");
    applied(m2->tasks_running, 1, "m2 tasks");
    applied(s->user_rec->cur_total_tasks, 4, "user tasks");
    applied(s->uclass->steps_running, 1, "class-user steps");
    applied(adapter(m1, "sn0")->useCount, 3, "m1 adapter");
    EXPECT_EQ(s->user_rec->steps_running.getReal(), userSteps);
    EXPECT_EQ(s->schedd_machine->steps_scheduled.getReal(), scheduled);
    EXPECT_EQ(memory(m1)->amount().getReal(), 30u);
    EXPECT_EQ(licences()->amount().getReal(), 4u);
    EXPECT_EQ(cpusUsed(m1), 4);

    // m2 takes its counters and consumables; its processors and adapters wait for its report.
    EXPECT_EQ(memory(m2)->amount().getReal(), 10u);
    EXPECT_EQ(cpusUsed(m2), 0);
    EXPECT_EQ(adapter(m2, "sn0")->useCount.getReal(), 0);
    EXPECT_EQ(m2->unaccounted_recovery_steps_list.count, 1);
    EXPECT_EQ(m1->unaccounted_recovery_steps_list.count, 0);
    EXPECT_EQ(s->display_ref(), refs + 1);

    EXPECT_TRUE(m1->cm_flags & cmMachine::ASSIGNED);
    EXPECT_TRUE(m2->cm_flags & cmMachine::ASSIGNED);
    EXPECT_TRUE(s->cm_flags & cmStep::REAL_RESOURCES);
    EXPECT_TRUE(s->windows_held);
    offRecoveryList(m2, s);
}

// Without adapter preemption a start stages no adapter use: the step takes no windows and is
// not marked as holding them, so its release gives none back.
TEST_F(TrackerTest, AStartWithoutAdapterPreemptionGivesBackNoWindowsItNeverTook) {
    cmStep* s = shared("0");
    GnAdapter* sn0 = adapter(m1, "sn0");
    locked(s, [&] { Tracker::decreaseRealResourcesBy(s, Tracker::ASSIGN_STEP); });
    EXPECT_EQ(sn0->useCount.getReal(), 0);
    EXPECT_FALSE(s->windows_held);
    EXPECT_TRUE(s->cm_flags & cmStep::REAL_RESOURCES);
    underQueues([&] {
        s->writeLock("TrackerTest", __LINE__);
        s->decrement_count();
        s->unLock("TrackerTest", __LINE__);
    });
    EXPECT_EQ(sn0->useCount.getReal(), 0);
    EXPECT_EQ(adapter(m2, "sn0")->useCount.getReal(), 0);
}

TEST_F(TrackerTest, AResumedStepThatStillHoldsItsAdaptersTakesNoneAgain) {
    cluster()->adapter_preemption = 1;
    for (bool held : {true, false}) {
        SCOPED_TRACE(held ? "adapters held" : "adapters given back");
        cmStep* s = shared(held ? "0" : "1");
        s->windows_held = held;
        const int before = adapter(m1, "sn0")->useCount.getReal();
        locked(s, [&] { Tracker::decreaseRealResourcesBy(s, Tracker::ASSIGN_SUSPENDED_STEP); });
        EXPECT_EQ(adapter(m1, "sn0")->useCount.getReal() - before, held ? 0 : 3);
        EXPECT_TRUE(s->windows_held);
        // The records take the resume whatever the adapters do.
        EXPECT_EQ(s->schedd_machine->steps_scheduled.getReal(), 0);
    }
}

// On the main cluster of a scale-across setup the machines belong to the local clusters.
TEST_F(TrackerTest, OnAScaleAcrossMainNoMachineSideObjectChanges) {
    scaleAcrossMain(true);
    ASSERT_TRUE(cluster()->isScaleAcrossMain());
    cmStep* s = shared("0");
    s->stepVars()->flags |= StepVars::SCALE_ACROSS;
    s->initializeScaleAcrossStepData();
    s->getScaleAcross()._assigned_task_count = 6;
    const int classInitiators = s->class_rec->avail_initiators.getReal();

    locked(s, [&] { Tracker::decreaseRealResourcesBy(s, Tracker::ASSIGN_STEP); });
    for (cmMachine* m : {m1, m2}) {
        SCOPED_TRACE(m->name().c_str());
        EXPECT_EQ(m->tasks_running.getReal(), 0);
        EXPECT_EQ(m->steps_running.getReal(), 0);
        EXPECT_EQ(m->get_runclass(s->class_rec)->count.getReal(), 0);
        EXPECT_EQ(memory(m)->amount().getReal(), 0u);
        EXPECT_EQ(adapter(m, "sn0")->useCount.getReal(), 0);
        EXPECT_EQ(cpusUsed(m), 0);
        EXPECT_EQ(m->unaccounted_recovery_steps_list.count, 0);
        EXPECT_TRUE(m->cm_flags & cmMachine::ASSIGNED);
    }
    // The records, the class's initiators and the floating resources take the whole step: the
    // first node's tasks, times the task total of all clusters.
    EXPECT_EQ(s->user_rec->cur_total_tasks.getReal(), 6);
    EXPECT_EQ(s->class_rec->avail_initiators.getReal(), classInitiators - 6);
    EXPECT_EQ(licences()->amount().getReal(), 6u);
    scaleAcrossMain(false);
}

// The main cluster's own steps, which are not scale-across steps, run on its machines and are
// counted there; they have no scale-across record to read.
TEST_F(TrackerTest, OnAScaleAcrossMainAPlainStepIsCountedOnItsMachines) {
    scaleAcrossMain(true);
    ASSERT_TRUE(cluster()->isScaleAcrossMain());
    cmStep* s = shared("0");
    ASSERT_EQ(s->_scale_across_step_data, nullptr);

    locked(s, [&] { Tracker::decreaseRealResourcesBy(s, Tracker::ASSIGN_STEP); });
    for (cmMachine* m : {m1, m2}) {
        SCOPED_TRACE(m->name().c_str());
        EXPECT_GT(m->tasks_running.getReal(), 0);
        EXPECT_GT(m->steps_running.getReal(), 0);
    }
    scaleAcrossMain(false);
}

TEST_F(TrackerTest, AStepLackingARecordLinkIsLoggedOnceAndStagedForTheOthers) {
    cmStep* linked = shared("0");
    // The line is written once per step identifier in the process: a run of its own each time.
    static int run = 0;
    const std::string name = "lacking" + std::to_string(++run);
    cmStep* s = step(j, name.c_str());
    Node* n = addNode(s, 1, 2);
    Node::machine_cursor_t c = nullptr;
    n->addMachine(m1, c)->count(1);
    s->user_rec = linked->user_rec;
    s->class_rec = linked->class_rec;
    ScopedCapture cap(D_ALWAYS);
    locked(s, [&] { Tracker::decreaseRealResourcesBy(s, Tracker::TERMINATE); });
    EXPECT_EQ(occurrences(cap->all(), "BF PR: step schedd.example.1." + name + " has no group, class-user, job-queue machine"),
              1);
    EXPECT_EQ(s->user_rec->steps_running.getAmountRequirement(), 1);
    EXPECT_EQ(m1->tasks_running.getReal(), 2);
    EXPECT_TRUE(s->cm_flags & cmStep::REAL_RESOURCES);
}

// ---------------------------------------------------------------------------------------------
// Machine locks

// The machine lock is not recursive: a step whose two nodes name one machine locks it once.
TEST_F(TrackerTest, AMachineNamedByTwoNodesIsLockedOnceAndReleasedOnce) {
    cmStep* s = shared("0");
    ScopedCapture cap(D_LOCK);
    auto walk = std::async(std::launch::async, [&] {
        Tracker::lockMachinesOf(s, nullptr, false);
        const int free = m1->contextSemaphore().try_p();
        Tracker::unlockMachinesOf(s);
        return free;
    });
    ASSERT_EQ(walk.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the lock waits on itself";
    EXPECT_EQ(walk.get(), 0);  // held between the two
    EXPECT_EQ(occurrences(cap->all(), "Attempting to lock cm_machine for write"), 2);
    EXPECT_EQ(occurrences(cap->all(), "Releasing lock on cm_machine"), 2);
    EXPECT_TRUE(anotherThreadTakes(m1));
    EXPECT_TRUE(anotherThreadTakes(m2));
}

TEST_F(TrackerTest, StepsSharingAMachineLockedIntoOneTableLockItOnce) {
    cmStep* a = shared("0");
    cmStep* b = step(j, "1");
    placeOn(b, m1);
    ScopedCapture cap(D_LOCK);
    Tracker::MachineTable table(19);
    Tracker::lockMachinesOf(a, &table, false);
    Tracker::lockMachinesOf(b, &table, false);
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(occurrences(cap->all(), "Attempting to lock cm_machine for write"), 2);
    Tracker::unlockMachinesOf(&table);
    EXPECT_EQ(occurrences(cap->all(), "Releasing lock on cm_machine"), 2);
    EXPECT_EQ(table.size(), 2u);  // the table stays the caller's
    EXPECT_TRUE(anotherThreadTakes(m1));
    EXPECT_TRUE(anotherThreadTakes(m2));
}

TEST_F(TrackerTest, ACoscheduledLockWithoutATableTakesNothing) {
    cmStep* s = shared("0");
    ScopedCapture cap(D_LOCK);
    Tracker::lockMachinesOf(s, nullptr, true);
    EXPECT_EQ(occurrences(cap->all(), "Attempting to lock"), 0);
    for (cmMachine* m : {m1, m2}) {
        ASSERT_EQ(m->contextSemaphore().try_p(), 1);
        m->contextSemaphore().v();
    }
}

TEST_F(TrackerTest, ACoscheduledLockIntoATableTakesTheMachinesOfTheWholeSet) {
    cmStep* a = step(j, "a");
    cmStep* b = step(j, "b");
    placeOn(a, m1);
    placeOn(b, m2);
    for (cmStep* s : {a, b}) s->stepVars()->flags |= StepVars::COSCHEDULE;
    Tracker::MachineTable table(19);
    Tracker::lockMachinesOf(a, &table, true);
    EXPECT_EQ(table.size(), 2u);
    EXPECT_NE(table.find(string("m2")), nullptr);
    Tracker::unlockMachinesOf(&table);
    EXPECT_TRUE(anotherThreadTakes(m2));
    // Without the coschedule flag of the call, the step alone.
    Tracker::MachineTable own(19);
    Tracker::lockMachinesOf(a, &own, false);
    EXPECT_EQ(own.size(), 1u);
    Tracker::unlockMachinesOf(&own);
}

// ---------------------------------------------------------------------------------------------
// Projected amounts

namespace {

// Five spaces V0..V4; the cluster counts the two machines free in each of them.
class ProjectedTest : public TrackerTest {
protected:
public:
    typedef std::map<std::string, long long> Amounts;

protected:
    void SetUp() override {
        TrackerTest::SetUp();
        identity(5, 0, 4);
        process.scheduler = &scheduler;
        scheduler.free_machines.setReal(2, 4);
    }

    // Every amount a step of the fixture can touch, in space `space` (-1: the real values), and
    // each machine's virtuallyPreemptedStepCount.
    Amounts amounts(cmStep* s, int space) {
        Amounts out;
        auto put = [&](const std::string& k, const auto& a) {
            out[k] = static_cast<long long>(space < 0 ? a.getReal() : a.getVirtual(space));
        };
        for (cmMachine* m : {m1, m2, schedd}) {
            const std::string n = m->name().c_str();
            put(n + ".steps", m->steps_running);
            put(n + ".tasks", m->tasks_running);
            put(n + ".dstg", m->dstg_tasks_running);
            put(n + ".exclusive", m->exclusive_use);
            put(n + ".scheduled", m->steps_scheduled);
            put(n + ".reserved", m->reservation_use);
            out[n + ".preempted"] = m->virtuallyPreemptedStepCount;
            if (m == schedd) continue;
            put(n + ".runclass", m->get_runclass(s->class_rec)->count);
            for (const char* a : {"sn0", "sn1", "en0"}) put(n + "." + a, adapter(m, a)->useCount);
            put(n + ".memory", memory(m)->amount());
            const auto& cpus = dynamic_cast<cmCpuManager*>(m->cpuManager())->usedCpus;
            const int slot = vs.slot(space);
            out[n + ".cpus"] = space < 0 ? cpus.realAmount.ones()
                               : slot >= 0 && slot < cpus.virtualAmounts.size() ? cpus.virtualAmounts[slot].ones()
                                                                                : 0;
        }
        put("user.steps", s->user_rec->steps_running);
        put("user.tasks", s->user_rec->cur_total_tasks);
        put("group.steps", s->group_rec->steps_running);
        put("group.tasks", s->group_rec->cur_total_tasks);
        put("classuser.steps", s->uclass->steps_running);
        put("classuser.tasks", s->uclass->cur_total_tasks);
        put("class.steps", s->class_rec->steps_running);
        put("class.tasks", s->class_rec->cur_total_tasks);
        put("class.initiators", s->class_rec->avail_initiators);
        put("class.machines", s->class_rec->avail_machines);
        put("licences", licences()->amount());
        put("free", scheduler.free_machines);
        for (size_t i = 0; i < topDogs.size(); i++) put("topdog" + std::to_string(i), topDogs[i]->usage);
        return out;
    }
    // The keys whose values differ, "key: a / b" each; empty when the two agree.
    static std::string differences(const Amounts& a, const Amounts& b) {
        std::string out;
        for (const auto& [k, v] : a) {
            auto it = b.find(k);
            if (it == b.end() || it->second != v)
                out += k + ": " + std::to_string(v) + " / " + (it == b.end() ? "-" : std::to_string(it->second)) + "\n";
        }
        for (const auto& [k, v] : b)
            if (!a.count(k)) out += k + ": - / " + std::to_string(v) + "\n";
        return out;
    }
    static std::string differences(const std::vector<Amounts>& a, const std::vector<Amounts>& b) {
        std::string out;
        for (size_t i = 0; i < a.size() && i < b.size(); i++) {
            std::string d = differences(a[i], b[i]);
            if (!d.empty()) out += "V" + std::to_string(i) + ":\n" + d;
        }
        return out;
    }
    std::vector<Amounts> everySpace(cmStep* s) {
        std::vector<Amounts> out;
        for (int space = 0; space < 5; space++) out.push_back(amounts(s, space));
        return out;
    }

    // All resets first, then all additions, under the machines' locks.
    static void stageAll(const std::vector<cmStep*>& steps, Tracker::_backfill_preempt_method how) {
        for (cmStep* s : steps) locked(s, [&] { Tracker::initializeRequirementsOnResources(s, how); });
        for (cmStep* s : steps) locked(s, [&] { Tracker::increaseRequirementsOnResourcesBy(s, how); });
    }
    TopDog* topDog(cmStep* s) {
        topDogs.push_back(std::make_unique<TopDog>(s));
        return topDogs.back().get();
    }
    // A coscheduled set in the job's order: a, then `done` (two tasks on a machine m3 of its
    // own), then b.
    struct CoscheduledSet {
        cmMachine* m3;
        cmStep* a;
        cmStep* done;
        cmStep* b;
    };
    CoscheduledSet coscheduledSet() {
        cmMachine* m3 = node("m3");
        cmStep* a = shared("a", 7, 0, "batch", StepVars::COSCHEDULE);
        cmStep* done = step(j, "done");
        done->stepVars()->flags |= StepVars::COSCHEDULE;
        placeOn(done, m3, 2);
        add(done);
        return {m3, a, done, shared("b", 7, 0, "batch", StepVars::COSCHEDULE)};
    }
};

// The changes of one step of the fixture applied once: m1 runs three of its tasks (two nodes),
// m2 one; each machine is then busy, so the free count drops by two, and the run classes take
// the four tasks off the class's free initiators.
ProjectedTest::Amounts oneStep() {
    return {{"m1.steps", 2},   {"m1.tasks", 3},        {"m1.runclass", 3},    {"m1.memory", 30},    {"m1.cpus", 4},
            {"m1.preempted", -1}, {"m2.steps", 1},     {"m2.tasks", 1},       {"m2.runclass", 1},   {"m2.memory", 10},
            {"m2.cpus", 2},    {"m2.preempted", -1},   {"m1.sn0", 3},         {"m2.sn0", 1},        {"user.steps", 1},
            {"user.tasks", 4}, {"group.steps", 1},     {"group.tasks", 4},    {"classuser.steps", 1},
            {"classuser.tasks", 4}, {"class.steps", 1}, {"class.tasks", 4},   {"schedd.example.scheduled", 1},
            {"licences", 4},   {"free", -2}, {"class.initiators", -4}};
}

ProjectedTest::Amounts with(ProjectedTest::Amounts base, const ProjectedTest::Amounts& changes,
                            std::initializer_list<const char*> gone = {}) {
    for (const char* k : gone) base.erase(k);
    for (const auto& [k, v] : changes) base[k] = v;
    return base;
}

}  // namespace

// A decrease over V1..V3 changes exactly the listed amounts, in those spaces only, each object
// once; the increase with the same arguments then brings every amount back.
TEST_F(ProjectedTest, EachObjectIsAppliedOnceOverTheRangeAndThePairRestoresIt) {
    struct Case {
        const char* what;
        std::function<std::vector<cmStep*>()> make;  // the steps staged; the first is applied
        Tracker::_backfill_preempt_method staged, applied;
        int count;
        bool coschedule;
        Amounts changes;  // by the decrease, in each space of the range
    };
    int n = 0;
    auto name = [&n] { return std::to_string(n++); };
    const Case cases[] = {
        {"a machine in two nodes, with a top dog",
         [&] {
             cmStep* s = shared(name().c_str());
             topDog(s);
             return std::vector<cmStep*>{s};
         },
         Tracker::TERMINATE, Tracker::TERMINATE, 1, false, with(oneStep(), {{"topdog0", 1}})},
        {"count 0 moves no machine's preempted count",
         [&] { return std::vector<cmStep*>{shared(name().c_str())}; }, Tracker::TERMINATE, Tracker::TERMINATE, 0,
         false, with(oneStep(), {}, {"m1.preempted", "m2.preempted"})},
        {"two coscheduled steps on the same machines",
         [&] {
             cmStep* a = shared(name().c_str(), 7, 0, "batch", StepVars::COSCHEDULE);
             cmStep* b = shared(name().c_str(), 7, 0, "batch", StepVars::COSCHEDULE);
             return std::vector<cmStep*>{a, b};
         },
         Tracker::TERMINATE, Tracker::TERMINATE, 1, true,
         with(oneStep(), {{"m1.steps", 4},       {"m1.tasks", 6},        {"m1.runclass", 6},    {"m1.memory", 60},
                          {"m2.steps", 2},       {"m2.tasks", 2},        {"m2.runclass", 2},    {"m2.memory", 20},
                          {"m1.sn0", 6},         {"m2.sn0", 2},          {"user.steps", 2},     {"user.tasks", 8},
                          {"group.steps", 2},    {"group.tasks", 8},     {"classuser.steps", 2}, {"classuser.tasks", 8},
                          {"class.steps", 2},    {"class.tasks", 8},     {"schedd.example.scheduled", 2},
                          {"licences", 8},       {"class.initiators", -8}})},
        {"two usages that select one adapter",
         [&] {
             cmStep* s = shared(name().c_str(), 7);
             usage(s, 0);  // every switch adapter: sn0 again, and sn1
             return std::vector<cmStep*>{s};
         },
         Tracker::TERMINATE, Tracker::TERMINATE, 1, false,
         with(oneStep(), {{"m1.sn0", 6}, {"m2.sn0", 2}, {"m1.sn1", 3}, {"m2.sn1", 1}})},
        {"the job-queue machine also runs a node",
         [&] {
             cmStep* s = shared(name().c_str());
             schedd->max_starters = 8;
             placeOn(s, schedd);
             return std::vector<cmStep*>{s};
         },
         Tracker::TERMINATE, Tracker::TERMINATE, 1, false,
         with(oneStep(), {{"schedd.example.steps", 1}, {"schedd.example.tasks", 1}, {"schedd.example.preempted", -1},
                          {"user.tasks", 5}, {"group.tasks", 5}, {"classuser.tasks", 5}, {"class.tasks", 5},
                          {"free", -3}})},
        {"adapters not released at preemption: a suspension leaves them",
         [&] { return std::vector<cmStep*>{shared(name().c_str())}; }, Tracker::TERMINATE, Tracker::SUSPEND, 1, false,
         with(oneStep(), {}, {"m1.sn0", "m2.sn0"})},
        {"any network of type ethernet: the first ethernet adapter only",
         [&] { return std::vector<cmStep*>{shared(name().c_str(), GnNetworkUsage::ANY_NETWORK, 1)}; },
         Tracker::TERMINATE, Tracker::TERMINATE, 1, false,
         with(oneStep(), {{"m1.en0", 3}, {"m2.en0", 1}}, {"m1.sn0", "m2.sn0"})},
        {"a scale-across main: records, class initiators and floating resources only",
         [&] {
             cmStep* s = shared(name().c_str());
             scaleAcrossMain(true);
             s->stepVars()->flags |= StepVars::SCALE_ACROSS;
             s->initializeScaleAcrossStepData();
             s->getScaleAcross()._assigned_task_count = 6;
             return std::vector<cmStep*>{s};
         },
         Tracker::TERMINATE, Tracker::TERMINATE, 1, false,
         {{"user.steps", 1}, {"user.tasks", 6}, {"group.steps", 1}, {"group.tasks", 6}, {"classuser.steps", 1},
          {"classuser.tasks", 6}, {"class.steps", 1}, {"class.tasks", 6}, {"class.initiators", -6},
          {"schedd.example.scheduled", 1}, {"licences", 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<cmStep*> steps = c.make();
        cmStep* s = steps.front();
        stageAll(steps, c.staged);
        const std::vector<Amounts> before = everySpace(s);
        vs.first = 1;
        vs.last = 3;
        Tracker::MachineTable table(19);
        for (cmStep* each : steps) Tracker::lockMachinesOf(each, &table, false);
        Tracker::decreaseVirtualResourcesByRequirements(s, c.applied, c.count, c.coschedule);
        const std::vector<Amounts> during = everySpace(s);
        Tracker::increaseVirtualResourcesByRequirements(s, c.applied, c.count, c.coschedule);
        Tracker::unlockMachinesOf(&table);
        EXPECT_EQ(vs.first, 1);
        EXPECT_EQ(vs.last, 3);
        for (int space = 0; space < 5; space++) {
            SCOPED_TRACE("V" + std::to_string(space));
            Amounts expected = before[space];
            if (space >= 1 && space <= 3)
                for (const auto& [k, v] : c.changes) expected[k] += v;
            // The preempted count is the machine's, not a space's.
            for (const auto& [k, v] : c.changes)
                if (k.find(".preempted") != std::string::npos) expected[k] = before[space].at(k) + v;
            EXPECT_EQ(differences(during[space], expected), "");
            EXPECT_EQ(differences(everySpace(s)[space], before[space]), "");
        }
        if (mcluster) scaleAcrossMain(false);
        vs.first = vs.last = 0;
    }
}

// A machine that a step names again after a dozen other machines and adapters is applied once
// in each direction, like the others.
TEST_F(ProjectedTest, AMachineMetAgainAfterManyOthersIsAppliedOnce) {
    cmStep* s = shared("many");
    std::vector<cmMachine*> named{m1, m2};
    for (const char* name : {"x1", "x2", "x3", "x4", "x5", "x6"}) {
        named.push_back(node(name));
        placeOn(s, named.back());
    }
    cmMachine* again = named.back();
    placeOn(s, again);
    stageAll({s}, Tracker::TERMINATE);
    const std::vector<Amounts> before = everySpace(s);
    const int stepsBefore = again->steps_running.getVirtual(1);
    vs.first = 1;
    vs.last = 3;
    Tracker::MachineTable table(19);
    Tracker::lockMachinesOf(s, &table, false);
    Tracker::decreaseVirtualResourcesByRequirements(s, Tracker::TERMINATE, 1, false);
    for (cmMachine* m : named) EXPECT_EQ(m->virtuallyPreemptedStepCount, -1) << m->name().c_str();
    // One step for each of its two nodes there, as staged.
    EXPECT_EQ(again->steps_running.getVirtual(1), stepsBefore + 2);
    Tracker::increaseVirtualResourcesByRequirements(s, Tracker::TERMINATE, 1, false);
    Tracker::unlockMachinesOf(&table);
    for (cmMachine* m : named) EXPECT_EQ(m->virtuallyPreemptedStepCount, 0) << m->name().c_str();
    EXPECT_EQ(again->steps_running.getVirtual(1), stepsBefore);
    EXPECT_EQ(differences(everySpace(s), before), "");
    vs.first = vs.last = 0;
}

// A coscheduled set of three, one of them Completed with what it staged while it ran still on
// its machine: both directions pass over it, so the pair gives back nothing it did not take.
TEST_F(ProjectedTest, BothDirectionsPassOverAFinishedMemberOfACoscheduledSet) {
    auto [m3, a, done, b] = coscheduledSet();
    TopDog* held = topDog(b);
    stageAll({done}, Tracker::TERMINATE);
    ASSERT_EQ(m3->tasks_running.getAmountRequirement(), 2);
    moveTo(done, Step::COMPLETED);
    stageAll({a, b}, Tracker::TERMINATE);

    vs.first = 1;
    vs.last = 3;
    const std::vector<Amounts> before = everySpace(a);
    Tracker::MachineTable table(19);
    Tracker::lockMachinesOf(a, &table, true);
    Tracker::decreaseVirtualResourcesByRequirements(a, Tracker::TERMINATE, 1, true);
    EXPECT_EQ(m1->tasks_running.getVirtual(2), 6);
    EXPECT_EQ(held->usage.getVirtual(2), 1);
    EXPECT_EQ(m3->tasks_running.getVirtual(2), 0);
    Tracker::increaseVirtualResourcesByRequirements(a, Tracker::TERMINATE, 1, true);
    for (int space = 0; space < 5; space++) EXPECT_EQ(m3->tasks_running.getVirtual(space), 0) << space;
    EXPECT_EQ(m3->virtuallyPreemptedStepCount, 0);
    EXPECT_EQ(differences(everySpace(a), before), "");

    // Without the coschedule argument the given step is walked alone: b's top dog stays.
    Tracker::decreaseVirtualResourcesByRequirements(a, Tracker::TERMINATE, 1, false);
    EXPECT_EQ(held->usage.getVirtual(2), 0);
    Tracker::increaseVirtualResourcesByRequirements(a, Tracker::TERMINATE, 1, false);
    Tracker::unlockMachinesOf(&table);
    EXPECT_EQ(differences(everySpace(a), before), "");
}

// A space added between V2 and V3 (as V3) starts as a copy of V2, whatever the current range;
// V0 starts from the real values. Group-class records and allocations other than top dogs are
// not copied.
TEST_F(ProjectedTest, ANewSpaceStartsAsACopyOfItsPredecessor) {
    cmStep* s = shared("0");
    s->node_usage = Step::NOT_SHARED_STEP;
    TopDog* held = topDog(s);
    process.resource_allocations.insert(held);
    ReservationAllocation other;
    process.resource_allocations.insert(&other);
    for (cmMachine* m : {m1, m2, schedd}) ASSERT_EQ(process.serverpath.enqueue(m, nullptr), 1);
    AuxClassRec* groupClass = s->group_rec->get_gclass(s->class_rec);
    stageAll({s}, Tracker::TERMINATE);
    // Distinct values in V0, V2 and V3: the step occupies V0 once, V2 twice and V3 three times.
    for (auto [from, to] : {std::pair{0, 3}, std::pair{2, 3}, std::pair{3, 3}}) {
        vs.first = from;
        vs.last = to;
        locked(s, [&] { Tracker::decreaseVirtualResourcesByRequirements(s, Tracker::TERMINATE, 1, false); });
    }
    m1->reservation_use.increaseVirtual(1, 2, 2);
    m1->steps_scheduled.increaseVirtual(1, 2, 2);
    m1->dstg_tasks_running.increaseVirtual(1, 2, 2);
    s->class_rec->avail_machines.increaseVirtual(2, 2, 2);
    s->class_rec->avail_initiators.increaseVirtual(3, 2, 2);
    groupClass->steps_running.increaseVirtual(5, 3, 3);
    ASSERT_NE(amounts(s, 2), amounts(s, 3));
    ASSERT_NE(amounts(s, 0), amounts(s, -1));

    for (auto [first, last] : {std::pair{1, 1}, std::pair{4, 4}}) {
        SCOPED_TRACE("range V" + std::to_string(first));
        vs.first = first;
        vs.last = last;
        const Amounts v2 = amounts(s, 2);
        const Amounts v4 = amounts(s, 4);
        ScopedCapture cap(D_TRACE | D_LOCK);
        Tracker::initializeVirtualResourcesFromVirtualSpace(3);
        EXPECT_EQ(differences(amounts(s, 3), v2), "");
        EXPECT_EQ(differences(amounts(s, 4), v4), "");
        EXPECT_EQ(groupClass->steps_running.getVirtual(3), 5);
        EXPECT_EQ(vs.first, first);
        EXPECT_EQ(vs.last, last);
        EXPECT_NE(cap->all().find("initializeVirtualResourcesFromVirtualSpace: Entered\n"), std::string::npos);
        EXPECT_NE(cap->all().find("initializeVirtualResourcesFromVirtualSpace: Exiting\n"), std::string::npos);
        EXPECT_NE(cap->all().find("Attempting to lock classpath for read"), std::string::npos);
        EXPECT_EQ(occurrences(cap->all(), "Acquired lock for machine"), 3);
        EXPECT_EQ(occurrences(cap->all(), "Released lock for machine"), 3);
        // Make V3 differ again for the next round.
        vs.first = vs.last = 3;
        locked(s, [&] { Tracker::decreaseVirtualResourcesByRequirements(s, Tracker::TERMINATE, 1, false); });
    }

    vs.first = vs.last = 2;
    Tracker::initializeVirtualResourcesFromVirtualSpace(0);
    EXPECT_EQ(differences(amounts(s, 0), amounts(s, -1)), "");
    EXPECT_EQ(held->usage.getVirtual(0), 0);
    emptyServerpath();
}

// Steps arriving on another thread make user and group records while a new space is copied.
TEST_F(ProjectedTest, ANewSpaceIsCopiedWhileUsersAndGroupsAreMade) {
    cmStep* s = shared("0");
    std::atomic<bool> stop{false};
    auto maker = std::async(std::launch::async, [&] {
        int made = 0;
        while (!stop.load() || made < 50) {
            std::string name = "arriving" + std::to_string(made++);
            cmShared::do_get_user(name.data());
            cmShared::do_get_group(name.data());
        }
        return made;
    });
    for (int round = 0; round < 200; round++) Tracker::initializeVirtualResourcesFromVirtualSpace(1 + round % 3);
    stop = true;
    ASSERT_EQ(maker.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_GE(maker.get(), 50);
    EXPECT_EQ(s->user_rec->steps_running.getVirtual(1), s->user_rec->steps_running.getVirtual(0));
}

// A step without nodes, usages, top dog or record links, and a coscheduled set whose members
// have all finished: only the floating resources change; the missing links are logged once.
TEST_F(ProjectedTest, WhatAStepLacksIsPassedOverAndTheFloatingResourcesApplied) {
    const std::string name = "bare";
    cmStep* bare = step(j, name.c_str());
    cmStep* finished = step(j, "finished");
    finished->stepVars()->flags |= StepVars::COSCHEDULE;
    add(finished);
    moveTo(finished, Step::COMPLETED);
    vs.first = 1;
    vs.last = 3;
    licences()->amount().resetRequirement();
    licences()->amount().increaseRequirement(3);
    ScopedCapture cap(D_ALWAYS | D_TRACE);
    for (auto [s, coschedule] : {std::pair{bare, false}, std::pair{finished, true}}) {
        SCOPED_TRACE(s->id().c_str());
        const Amounts before = amounts(finished, 2);
        Tracker::decreaseVirtualResourcesByRequirements(s, Tracker::TERMINATE, 1, coschedule);
        EXPECT_EQ(differences(amounts(finished, 2), with(before, {{"licences", before.at("licences") + 3}})), "");
        Tracker::increaseVirtualResourcesByRequirements(s, Tracker::TERMINATE, 1, coschedule);
        EXPECT_EQ(differences(amounts(finished, 2), before), "");
    }
    EXPECT_EQ(occurrences(cap->all(),
                          "BF PR: step schedd.example.1." + name + " has no user, group, class, class-user, job-queue"),
              1);
    for (const char* line : {"decreaseVirtualResourcesByRequirements: Entered\n",
                             "decreaseVirtualResourcesByRequirements: Exiting\n",
                             "increaseVirtualResourcesByRequirements: Entered\n",
                             "increaseVirtualResourcesByRequirements: Exiting\n"})
        EXPECT_EQ(occurrences(cap->all(), line), 2) << line;
}

// ---------------------------------------------------------------------------------------------
// Entry points

namespace {

// The entry points over the fixture's five spaces, with the coordinator's records of a waiting
// preemptor and a reservation of the two machines.
class EntryPointTest : public ProjectedTest {
protected:
    void TearDown() override {
        JobStartPreemptCollection* c = JobStartPreemptCollection::theInstance();
        while (!c->startingList.empty()) c->removeStartingCMStep(c->startingList.front(), c->startingList.begin());
        for (PreemptPendingCMStepContainer* v : c->preemptPendingSet) delete v;
        c->preemptPendingSet.clear();
        for (cmReservation* r : reservations) {
            for (cmMachine* m : {m1, m2}) r->resnodespath.dequeue(m);
            r->rel_ref(nullptr);
        }
        delete process.mh_machine;
        process.mh_machine = nullptr;
        cluster()->torus_support = 0;
        ProjectedTest::TearDown();
    }

    // The changes of oneStep() in the spaces of a range, with or without the preempted counts.
    Amounts expectedIn(const std::vector<Amounts>& before, int space, int first, int last, const Amounts& changes,
                       int sign) {
        Amounts expected = before[space];
        for (const auto& [k, v] : changes) {
            const bool count = k.find(".preempted") != std::string::npos;
            if (count || (space >= first && space <= last)) expected[k] += sign * v;
        }
        return expected;
    }

    StartingCMStepContainer* waiting(cmStep* s) {
        JobStartPreemptCollection* c = JobStartPreemptCollection::theInstance();
        StartingCMStepContainer* r = new StartingCMStepContainer(s);
        c->insertStartingCMStepContainer(r);
        return r;
    }
    // v becomes a direct (or indirect) victim of r, preempted by `method`.
    void victim(StartingCMStepContainer* r, cmStep* v, bool direct, int method) {
        JobStartPreemptCollection* c = JobStartPreemptCollection::theInstance();
        JobStartPreemptCollection::pending_t p = c->getPreemptPendingCMStepContainer(v);
        (*p)->preemptMethod = method;
        if (direct) {
            r->directDependencies.push_back(p);
            (*p)->directPreemptor = c->findStartingStep(r);
        } else {
            r->indirectDependencies.push_back(p);
            (*p)->indirectPreemptors.push_back(c->findStartingStep(r));
        }
    }
    cmReservation* reservation(const char* id, std::initializer_list<cmMachine*> on) {
        cmReservation* r = new cmReservation;
        r->get_ref(nullptr);
        r->id = id;
        for (cmMachine* m : on) EXPECT_EQ(r->resnodespath.enqueue(m, m), 1);
        reservations.push_back(r);
        return r;
    }
    void range(int first, int last) {
        vs.first = first;
        vs.last = last;
    }
    // Each machine's reservation_use in V0..V4, the real value first.
    std::vector<int> reserved(cmMachine* m) {
        std::vector<int> out{m->reservation_use.getReal()};
        for (int s = 0; s < 5; s++) out.push_back(m->reservation_use.getVirtual(s));
        return out;
    }

    std::vector<cmReservation*> reservations;
};

}  // namespace

// From V0 the step counts as preempted once on each of its machines; from a later space not.
// Each increase after its decrease brings every amount back.
TEST_F(EntryPointTest, TheStepFormsChargeTheRangeAndCountFromV0Only) {
    cmStep* s = shared("0");
    for (auto [first, last] : {std::pair{0, 0}, std::pair{2, 3}}) {
        SCOPED_TRACE("V" + std::to_string(first) + "..V" + std::to_string(last));
        const Amounts changes = first == 0 ? oneStep() : with(oneStep(), {}, {"m1.preempted", "m2.preempted"});
        range(first, last);
        const std::vector<Amounts> before = everySpace(s);
        ScopedCapture cap(D_SCHED);
        locked(s, [&] { Tracker::decreaseVirtualResourcesBy(s, Tracker::TERMINATE, false); });
        for (int space = 0; space < 5; space++)
            EXPECT_EQ(differences(amounts(s, space), expectedIn(before, space, first, last, changes, 1)), "")
                << "V" << space;
        locked(s, [&] { Tracker::increaseVirtualResourcesBy(s, Tracker::TERMINATE, false); });
        EXPECT_EQ(differences(everySpace(s), before), "");
        const std::string range = std::to_string(first) + ".." + std::to_string(last);
        EXPECT_NE(cap->all().find("BF PR: VR -V" + range + "(schedd.example.1.0 by TERMINATE)\n"), std::string::npos);
        EXPECT_NE(cap->all().find("BF PR: VR +V" + range + "(schedd.example.1.0 by TERMINATE)\n"), std::string::npos);
        EXPECT_EQ(vs.first, first);
        EXPECT_EQ(vs.last, last);
    }
}

TEST_F(EntryPointTest, AnEmptyRangeLogsAndChangesNothing) {
    cmStep* s = shared("0");
    StartingCMStepContainer* r = waiting(s);
    cmReservation* res = reservation("e.1.r", {m1, m2});
    range(3, 2);
    const std::vector<Amounts> before = everySpace(s);
    ScopedCapture cap(D_SCHED);
    Tracker::decreaseVirtualResourcesWithLockingBy(s, Tracker::TERMINATE);
    Tracker::decreaseVirtualResourcesWithLockingByExtra(r, nullptr);
    Tracker::decreaseVirtualResourcesWithLockingBy(res);
    EXPECT_EQ(differences(everySpace(s), before), "");
    EXPECT_EQ(cap->all(), "BF PR: VR -V3..2(schedd.example.1.0 by TERMINATE)\n"
                          "BF PR: VR -eV3..2(schedd.example.1.0 by TERMINATE)\n"
                          "BF PR: VR -V3..2(e.1.r)\n");
}

// The locking step form reads the step's lock and writes its machines', and a null step only
// writes the null-step lines.
TEST_F(EntryPointTest, TheLockingStepFormTakesTheStepThenItsMachines) {
    cmStep* s = shared("0");
    range(1, 2);
    const std::vector<Amounts> before = everySpace(s);
    ScopedCapture cap(D_LOCK);
    Tracker::decreaseVirtualResourcesWithLockingBy(s, Tracker::TERMINATE);
    EXPECT_EQ(amounts(s, 1).at("m1.tasks"), before[1].at("m1.tasks") + 3);
    const std::string text = cap->all();
    const size_t step = text.find("Attempting to lock Step schedd.example.1.0 for read");
    const size_t machine = text.find("Attempting to lock cm_machine for write");
    const size_t release = text.find("Releasing lock on Step schedd.example.1.0");
    ASSERT_NE(step, std::string::npos);
    ASSERT_NE(machine, std::string::npos);
    ASSERT_NE(release, std::string::npos);
    EXPECT_LT(step, machine);
    EXPECT_LT(text.rfind("Releasing lock on cm_machine"), release);
    Tracker::increaseVirtualResourcesWithLockingBy(s, Tracker::TERMINATE);
    EXPECT_EQ(differences(everySpace(s), before), "");
    EXPECT_TRUE(anotherThreadTakes(m1));

    cap->clear();
    Tracker::decreaseVirtualResourcesWithLockingBy(static_cast<cmStep*>(nullptr), Tracker::TERMINATE);
    EXPECT_NE(cap->all().find(": Attempt to lock null Step shared at line "), std::string::npos);
    EXPECT_NE(cap->all().find(": Attempt to release lock on null Step at line "), std::string::npos);
    EXPECT_EQ(cap->all().find("cm_machine"), std::string::npos);
    EXPECT_EQ(differences(everySpace(s), before), "");
}

// The preemptor less what its direct victims free: a victim of the same shape frees all of
// it; an indirect victim frees nothing of it; no machine counts a preempted step.
TEST_F(EntryPointTest, TheExtraIsThePreemptorLessItsDirectVictims) {
    cmStep* p = shared("p");
    cmStep* v = shared("v");
    cmStep* w = shared("w");
    for (bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "a direct victim" : "an indirect victim");
        StartingCMStepContainer* r = waiting(p);
        victim(r, direct ? v : w, direct, 1);
        range(0, 2);
        const std::vector<Amounts> before = everySpace(p);
        const Amounts changes = direct ? Amounts{} : with(oneStep(), {}, {"m1.preempted", "m2.preempted"});
        ScopedCapture cap(D_SCHED);
        Tracker::decreaseVirtualResourcesWithLockingByExtra(r, nullptr);
        for (int space = 0; space < 5; space++)
            EXPECT_EQ(differences(amounts(p, space), expectedIn(before, space, 0, 2, changes, 1)), "") << "V" << space;
        Tracker::increaseVirtualResourcesWithLockingByExtra(r, nullptr);
        EXPECT_EQ(differences(everySpace(p), before), "");
        EXPECT_NE(cap->all().find("BF PR: VR -eV0..2(schedd.example.1.p by TERMINATE)\n"), std::string::npos);
        EXPECT_NE(cap->all().find("BF PR: VR +eV0..2(schedd.example.1.p by TERMINATE)\n"), std::string::npos);
        JobStartPreemptCollection::theInstance()->removeStartingCMStep(r);
    }
}

// A suspended victim keeps what suspension leaves it (its memory): the preemptor still needs it.
TEST_F(EntryPointTest, ASuspendedVictimFreesWhatSuspensionGivesUp) {
    cmStep* p = shared("p");
    cmStep* v = shared("v");
    StartingCMStepContainer* r = waiting(p);
    victim(r, v, true, 0);
    range(1, 1);
    const Amounts before = amounts(p, 1);
    Tracker::decreaseVirtualResourcesWithLockingByExtra(r, nullptr);
    const Amounts during = amounts(p, 1);
    EXPECT_EQ(during.at("m1.memory") - before.at("m1.memory"), 30);
    EXPECT_EQ(during.at("m1.tasks"), before.at("m1.tasks"));
    EXPECT_EQ(during.at("m1.sn0"), before.at("m1.sn0") + 3);  // adapters stay with a suspended step
    Tracker::increaseVirtualResourcesWithLockingByExtra(r, nullptr);
    EXPECT_EQ(differences(amounts(p, 1), before), "");
}

// The whole coscheduled set of the preemptor, a finished member passed over both ways: an
// increase after a decrease gives back exactly what was taken.
TEST_F(EntryPointTest, TheExtraOfACoscheduledPreemptorPassesOverAFinishedMemberBothWays) {
    auto [m3, a, done, b] = coscheduledSet();
    moveTo(done, Step::COMPLETED);
    StartingCMStepContainer* r = waiting(a);
    range(1, 3);
    const std::vector<Amounts> before = everySpace(a);
    Tracker::MachineTable table(19);
    Tracker::lockMachinesOf(a, &table, true);
    Tracker::decreaseVirtualResourcesByExtra(r);
    EXPECT_EQ(a->user_rec->cur_total_tasks.getVirtual(2) - before[2].at("user.tasks"), 8);  // a and b
    EXPECT_EQ(m1->tasks_running.getVirtual(2) - before[2].at("m1.tasks"), 6);
    EXPECT_EQ(m3->tasks_running.getVirtual(2), 0);
    Tracker::increaseVirtualResourcesByExtra(r);
    Tracker::unlockMachinesOf(&table);
    EXPECT_EQ(differences(everySpace(a), before), "");
}

// A preemptor with a null victim, or none of its own: the lock lines only.
TEST_F(EntryPointTest, AnExtraWithANullStepChargesNothing) {
    cmStep* p = shared("p");
    StartingCMStepContainer* r = waiting(p);
    victim(r, nullptr, true, 1);
    range(1, 1);
    const Amounts before = amounts(p, 1);
    ScopedCapture cap(D_LOCK | D_SCHED);
    Tracker::decreaseVirtualResourcesWithLockingByExtra(r, nullptr);
    EXPECT_EQ(differences(amounts(p, 1), before), "");
    EXPECT_NE(cap->all().find(": Attempt to lock null Step exclusive at line "), std::string::npos);
    EXPECT_NE(cap->all().find("Attempting to lock Step schedd.example.1.p for write"), std::string::npos);
    EXPECT_EQ(cap->all().find("BF PR: VR"), std::string::npos);
    EXPECT_EQ(cap->all().find("cm_machine"), std::string::npos);

    StartingCMStepContainer none(nullptr);
    cap->clear();
    Tracker::decreaseVirtualResourcesWithLockingByExtra(&none, nullptr);
    EXPECT_NE(cap->all().find(": Attempt to lock null Step exclusive at line "), std::string::npos);
    EXPECT_NE(cap->all().find(": Attempt to release lock on null Step at line "), std::string::npos);
    // The preemptor that is the caller's locked step is not locked again; its victims are.
    cmStep* v = shared("v");
    StartingCMStepContainer* own = waiting(v);
    victim(own, p, true, 1);
    v->writeLock("EntryPointTest", __LINE__);
    cap->clear();
    Tracker::decreaseVirtualResourcesWithLockingByExtra(own, v);
    v->unLock("EntryPointTest", __LINE__);
    EXPECT_EQ(cap->all().find("Attempting to lock Step schedd.example.1.v"), std::string::npos);
    EXPECT_NE(cap->all().find("Attempting to lock Step schedd.example.1.p for write"), std::string::npos);
    EXPECT_NE(cap->all().find("Releasing lock on Step schedd.example.1.p"), std::string::npos);
}

// A reservation of both machines over V1..V2: one reservation more on each there, under the
// machines' locks; the real forms move the real value and V0 to `last`.
TEST_F(EntryPointTest, AReservationTakesOneReservationOnEachOfItsMachines) {
    cmReservation* r = reservation("s.1.r", {m1, m2});
    range(1, 2);
    ScopedCapture cap(D_SCHED | D_LOCK);
    Tracker::decreaseVirtualResourcesWithLockingBy(r);
    for (cmMachine* m : {m1, m2}) EXPECT_EQ(reserved(m), (std::vector<int>{0, 0, 1, 1, 0, 0})) << m->name().c_str();
    EXPECT_NE(cap->all().find("BF PR: VR -V1..2(s.1.r)\n"), std::string::npos);
    EXPECT_EQ(occurrences(cap->all(), "Attempting to lock cm_machine for write"), 2);
    EXPECT_EQ(occurrences(cap->all(), "Releasing lock on cm_machine"), 2);
    // The machine-list form takes it off again; it takes no lock of its own.
    SimpleVector<cmMachine*> both(0, 5);
    both.insert(m1);
    both.insert(m2);
    cap->clear();
    Tracker::increaseVirtualResourcesBy(both);
    EXPECT_EQ(cap->all(), "");
    for (cmMachine* m : {m1, m2}) EXPECT_EQ(reserved(m), (std::vector<int>(6, 0)));

    range(3, 2);
    Tracker::decreaseRealResourcesWithLockingBy(r);
    for (cmMachine* m : {m1, m2}) EXPECT_EQ(reserved(m), (std::vector<int>{1, 1, 1, 1, 0, 0})) << m->name().c_str();
    EXPECT_NE(cap->all().find("BF PR: VR -R..V2(s.1.r)\n"), std::string::npos);
    Tracker::increaseRealResourcesWithLockingBy(r);
    for (cmMachine* m : {m1, m2}) EXPECT_EQ(reserved(m), (std::vector<int>(6, 0)));
    EXPECT_NE(cap->all().find("BF PR: VR +R..V2(s.1.r)\n"), std::string::npos);

    // With `last` below 0 the real forms stop before anything.
    range(0, -1);
    cap->clear();
    Tracker::decreaseRealResourcesWithLockingBy(r);
    EXPECT_EQ(cap->all(), "");
    EXPECT_EQ(reserved(m1), (std::vector<int>(6, 0)));
}

TEST_F(EntryPointTest, AReservationWithoutMachinesOrANullOneChangesNothing) {
    cmReservation* r = reservation("n.1.r", {});
    range(0, 4);
    ScopedCapture cap(D_SCHED | D_LOCK);
    Tracker::decreaseVirtualResourcesWithLockingBy(r);
    EXPECT_EQ(cap->all(), "BF PR: VR -V0..4(n.1.r)\n");
    cap->clear();
    Tracker::decreaseVirtualResourcesWithLockingBy(static_cast<cmReservation*>(nullptr));
    EXPECT_EQ(cap->all(), "");
    EXPECT_EQ(reserved(m1), (std::vector<int>(6, 0)));
}

// An occurrence charges its own machine list, whatever the reservation's index holds.
TEST_F(EntryPointTest, AnOccurrenceChargesItsOwnMachines) {
    cmReservation* r = reservation("o.1.r", {m1, m2});
    ReservationAllocation* a = new ReservationAllocation(r);
    a->addMachine(m2);
    range(1, 2);
    ScopedCapture cap(D_SCHED);
    Tracker::decreaseVirtualResourcesWithLockingBy(a);
    EXPECT_EQ(reserved(m2), (std::vector<int>{0, 0, 1, 1, 0, 0}));
    EXPECT_EQ(reserved(m1), (std::vector<int>(6, 0)));
    Tracker::increaseVirtualResourcesWithLockingBy(a);
    EXPECT_EQ(reserved(m2), (std::vector<int>(6, 0)));
    EXPECT_EQ(cap->all(), "BF PR: VR -V1..2(o.1.r)\nBF PR: VR +V1..2(o.1.r)\n");
    delete a;
}

// On a torus cluster the reservation's partition is what it holds, under "mh_machine.lock"
// after the machines' locks; its machines keep their counts.
TEST_F(EntryPointTest, ATorusReservationHoldsItsPartitionUnderTheTorusLock) {
    cmReservation* r = reservation("t.1.r", {m1});
    MhPartition* p = new MhPartition;
    r->setReservationMhPartition(p);
    cluster()->torus_support = 1;
    process.mh_machine = new cmMhMachine;
    range(1, 2);
    ScopedCapture cap(D_LOCK);
    Tracker::decreaseVirtualResourcesWithLockingBy(r);
    EXPECT_EQ(reserved(m1), (std::vector<int>(6, 0)));
    const std::string text = cap->all();
    const size_t machine = text.find("Attempting to lock cm_machine for write");
    const size_t torus = text.find("Attempting to lock mh_machine.lock for write");
    const size_t torusGone = text.find("Releasing lock on mh_machine.lock");
    const size_t machineGone = text.find("Releasing lock on cm_machine");
    ASSERT_NE(torus, std::string::npos);
    EXPECT_LT(machine, torus);
    EXPECT_LT(torusGone, machineGone);
    EXPECT_NE(machineGone, std::string::npos);
    // An occurrence holds a reference on the partition while it lives.
    const int refs = p->display_ref();
    ReservationAllocation* a = new ReservationAllocation(r);
    EXPECT_EQ(a->partition, p);
    EXPECT_EQ(p->display_ref(), refs + 1);
    delete a;
    EXPECT_EQ(p->display_ref(), refs);
}
