// The central manager's processor-core and multi-chip-module managers: the task counters of
// cores and modules staged, applied and charged from CPU usages, the lookups over module ids and
// the text forms.

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/model/cmCpuManager.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmMcmManager.h"
#include "cm/model/cmPCoreManager.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/CpuUsage.h"
#include "job/GnAggregateAdapter.h"
#include "job/PCoreReq.h"
#include "support/CmSteps.h"
#include "support/HeldCpuUsage.h"
#include "support/SpaceTable.h"

namespace {

using Usage = HeldCpuUsage;

// Builds a topology per test and keeps the managers under test at hand. The text forms depend on
// the cluster in the global this_cluster, so the fixture puts its own there and restores the old
// one afterwards; the machine is released before the base class takes down the space table.
class CoreModuleManagerTest : public SpaceTableTest {
protected:
    void SetUp() override {
        SpaceTableTest::SetUp();
        saved = GnConfig::this_cluster;
        GnConfig::this_cluster = &cluster;
    }
    void TearDown() override {
        GnConfig::this_cluster = saved;
        if (m) m->rel_ref(nullptr);
        SpaceTableTest::TearDown();
    }
    // A machine of `cpus` CPUs in `mcms` modules with `threads` CPUs per core.
    void machine(int cpus, int mcms, int threads) {
        m = makeMachine("node1");
        m->buildTopology(cpus, mcms, threads);
        // The casts give null unless the machine made its managers as the central manager's own
        // kinds. An ASSERT leaves just this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
        // to stop as well.
        cores = dynamic_cast<cmPCoreManager*>(m->pcoreManager());
        mcm = dynamic_cast<cmMcmManager*>(m->mcmManager());
        cpu = dynamic_cast<cmCpuManager*>(m->cpuManager());
        ASSERT_NE(cores, nullptr);
        ASSERT_NE(mcm, nullptr);
        ASSERT_NE(cpu, nullptr);
    }
    cmPCore* core(int i) { return dynamic_cast<cmPCore*>(cores->cores()[i]); }
    cmMcm* module(int id) { return dynamic_cast<cmMcm*>(mcm->getMCM(id)); }

    // Every counter of every core and module, real and at each live position, with the staged
    // requirements.
    std::vector<int> counters() {
        // The values follow in a fixed order for each counter: real, staged, then one for each of
        // the vs.count positions. Two snapshots of one machine can therefore be compared whole,
        // which also catches a change in a core or module that a test does not look at.
        std::vector<int> out;
        auto add = [&](const ResourceAmount<int>& a) {
            out.push_back(a.getReal());
            out.push_back(a.getAmountRequirement());
            for (int p = 0; p < vs.count; p++) out.push_back(a.getVirtual(p));
        };
        for (int i = 0; i < cores->cores().size(); i++) {
            add(core(i)->tasksRunning);
            add(core(i)->coreBoundTasks);
        }
        UiLink<GnMcm>* c = nullptr;
        for (GnMcm* x = mcm->getFirstMCM(c); x; x = mcm->getNextMCM(c)) add(x->tasksRunning);
        return out;
    }

    cm process;  // registers the central manager's managers, modules and cores
    GnCluster cluster;
    GnCluster* saved = nullptr;
    cmMachine* m = nullptr;
    cmPCoreManager* cores = nullptr;
    cmMcmManager* mcm = nullptr;
    cmCpuManager* cpu = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Cores

TEST_F(CoreModuleManagerTest, UsageStagesOneTaskOnEveryCoreItTouches) {
    ASSERT_NO_FATAL_FAILURE(machine(8, 1, 2));  // cores {0,1} {2,3} {4,5} {6,7}
    // Only a strict request counts its tasks as core bound; with no affinity or with the CPU
    // fallback the tasks are counted as running and the bound count stays 0.
    struct Case {
        const char* name;
        PCoreReq req;
        int bound;  // staged bound tasks on a touched core
    } cases[] = {
        {"strict core affinity", PCoreReq(1, 1), 1},
        {"no core affinity", PCoreReq(0, 1), 0},
        {"CPU fallback", PCoreReq(1, 1, 0, 1), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // CPUs 1 and 2 lie on cores 0 and 1, CPU 7 on core 3, which gives the tasks 1, 1, 0, 1
        // below. The empty usage and the null one stage nothing.
        Usage two({1, 2}), none({}), one({7});
        cores->initializeRequirementsOnResources();
        cores->increaseRequirementsOnResources(two.u, c.req);
        cores->increaseRequirementsOnResources(none.u, c.req);
        cores->increaseRequirementsOnResources(nullptr, c.req);
        cores->increaseRequirementsOnResources(one.u, c.req);
        const int tasks[] = {1, 1, 0, 1};
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(core(i)->tasksRunning.getAmountRequirement(), tasks[i]) << i;
            EXPECT_EQ(core(i)->coreBoundTasks.getAmountRequirement(), tasks[i] * c.bound) << i;
        }
        // Takes back the first usage alone, so core 3 keeps the task of CPU 7 until the staged
        // amounts are reset.
        cores->decreaseRequirementsOnResources(two.u, c.req);
        EXPECT_EQ(core(0)->tasksRunning.getAmountRequirement(), 0);
        EXPECT_EQ(core(3)->tasksRunning.getAmountRequirement(), 1);
        cores->initializeRequirementsOnResources();
        EXPECT_EQ(core(3)->tasksRunning.getAmountRequirement(), 0);
        EXPECT_EQ(core(3)->coreBoundTasks.getAmountRequirement(), 0);
    }
}

TEST_F(CoreModuleManagerTest, StagedCoreTasksApplyToTheRangeAndToTheRealAmounts) {
    identity(4, 2, 3);
    ASSERT_NO_FATAL_FAILURE(machine(4, 1, 2));
    Usage u({0});
    PCoreReq strict(1, 1);
    cores->initializeRequirementsOnResources();
    cores->increaseRequirementsOnResources(u.u, strict);
    // The method names speak of the free resource: decreasing it raises tasksRunning, a counter of
    // use. The staged task lands at positions 2 and 3, the current range, and leaves 0 and 1
    // alone.
    cores->decreaseVirtualResourcesByRequirements();
    std::vector<int> expected = {0, 0, 1, 1};
    for (int p = 0; p < 4; p++) {
        EXPECT_EQ(core(0)->tasksRunning.getVirtual(p), expected[p]) << p;
        EXPECT_EQ(core(0)->coreBoundTasks.getVirtual(p), expected[p]) << p;
        EXPECT_EQ(core(1)->tasksRunning.getVirtual(p), 0) << p;
    }
    cores->increaseVirtualResourcesByRequirements();
    // Applied after the virtual change is undone, since a real change reaches the virtual
    // positions too: all four read 1, including 0 and 1 outside the range.
    cores->decreaseRealResourcesByRequirements();
    EXPECT_EQ(core(0)->tasksRunning.getReal(), 1);
    for (int p = 0; p < 4; p++) EXPECT_EQ(core(0)->tasksRunning.getVirtual(p), 1) << p;
    cores->increaseRealResourcesByRequirements();
    EXPECT_EQ(core(0)->tasksRunning.getReal(), 0);
    EXPECT_EQ(core(0)->coreBoundTasks.getReal(), 0);

    // The -1 leaves the virtual positions as they are. Position 0 then starts from the real 3,
    // while position 2 ends with the 5 that stands at position 1.
    core(0)->tasksRunning.setReal(3, -1);
    core(0)->tasksRunning.increaseVirtual(5, 1, 1);  // space 1 from 0 to 5
    cores->initializeVirtualResources(0);
    cores->initializeVirtualResources(2);
    EXPECT_EQ(core(0)->tasksRunning.getVirtual(0), 3);
    EXPECT_EQ(core(0)->tasksRunning.getVirtual(2), 5);
}

TEST_F(CoreModuleManagerTest, ChargeThenGiveBackRestoresCoresAndModules) {
    identity(3, 0, 2);
    ASSERT_NO_FATAL_FAILURE(machine(8, 2, 2));
    const std::vector<int> before = counters();
    Usage a({1, 2}), b({3, 4});
    for (const PCoreReq& req : {PCoreReq(1, 1), PCoreReq(0, 0), PCoreReq(2, 2, 0, 1)}) {
        cores->decreaseRealResources(a.u, req);
        mcm->decreaseRealResources(a.u);
        cores->decreaseRealResources(b.u, req);
        mcm->decreaseRealResources(b.u);
        // Both usages touch core 1, one with CPU 2 and the other with CPU 3, so it counts 2.
        // Module 0 has CPUs 0 to 3 and sees both; module 1 sees CPU 4 alone.
        EXPECT_EQ(core(1)->tasksRunning.getReal(), 2);  // CPUs 2 and 3
        EXPECT_EQ(core(1)->coreBoundTasks.getReal(), req.isStrict() ? 2 : 0);
        EXPECT_EQ(module(0)->tasksRunning.getReal(), 2);
        EXPECT_EQ(module(1)->tasksRunning.getReal(), 1);
        EXPECT_EQ(module(1)->tasksRunning.getVirtual(2), 1);
        // The same request has to be passed as for the charge: it decides whether the bound
        // counters move, and a different kind would leave them off balance.
        cores->increaseRealResources(a.u, req);
        mcm->increaseRealResources(a.u);
        cores->increaseRealResources(b.u, req);
        mcm->increaseRealResources(b.u);
        EXPECT_EQ(counters(), before);
    }
}

TEST_F(CoreModuleManagerTest, CoreCpusOfAListAreOredIntoTheMachinesWidth) {
    ASSERT_NO_FATAL_FAILURE(machine(8, 1, 2));
    // Starts with no bits, so the width of 8 must come from the manager, even for an empty core
    // list.
    BitArray cpus(0, 0);
    cores->getPCoreCpuArray({}, cpus);
    EXPECT_EQ(cpus.size(), 8);
    EXPECT_TRUE(cpus.isEmpty());
    cpus.set(7);
    cores->getPCoreCpuArray({core(0), core(2)}, cpus);
    EXPECT_EQ(string(cpus).str(), "0-1,4-5,7");  // not cleared first
}

TEST_F(CoreModuleManagerTest, TextFormsTellTasksOrTheCpusInUse) {
    ASSERT_NO_FATAL_FAILURE(machine(6, 2, 2));  // cores {0,1} {2,3} {4,5}; modules {0-2} {3-5}
    Usage in_use({5, 1});
    cpu->decreaseRealResources(in_use.u);
    // The counters are set apart from the CPUs in use to tell the two text forms from each other:
    // without consumable CPUs the text lists the used CPUs, 5 for core 2, and the counters do not
    // show.
    core(2)->tasksRunning.setReal(2);
    module(1)->tasksRunning.setReal(3);
    EXPECT_EQ(string(*core(2)).str(), "5");
    EXPECT_EQ(string(*core(1)).str(), "");
    EXPECT_EQ(string(*module(1)).str(), "5");
    EXPECT_EQ(string(*module(0)).str(), "1");
    // Another resource goes in first, so the lookup must not stop at it. With ConsumableCpus
    // present the same objects tell their task counts.
    cluster.consumable_resources.insert(string("ConsumableMemory"));
    cluster.consumable_resources.insert(string("ConsumableCpus"));
    EXPECT_EQ(string(*core(2)).str(), "Tasks Running = 2");
    EXPECT_EQ(string(*module(1)).str(), "Tasks Running = 3");
    cluster.consumable_resources.resize(0);
    cluster.consumable_resources.insert(string("consumablecpus"));  // the name is compared exactly
    EXPECT_EQ(string(*core(2)).str(), "5");
}

// ---------------------------------------------------------------------------------------------
// Modules

TEST_F(CoreModuleManagerTest, UsageStagesOneTaskOnEveryModuleItConcerns) {
    identity(2, 0, 1);
    ASSERT_NO_FATAL_FAILURE(machine(6, 3, 1));  // modules {0,1} {2,3} {4,5}
    // CPU 1 is in module 0 and CPU 4 in module 2; module 1 gets nothing, and neither the empty
    // usage nor the null one adds a task.
    Usage spread({1, 4}), empty({});
    mcm->initializeRequirementsOnResources();
    mcm->increaseRequirementsOnResources(spread.u);
    mcm->increaseRequirementsOnResources(empty.u);
    mcm->increaseRequirementsOnResources(nullptr);
    EXPECT_EQ(module(0)->tasksRunning.getAmountRequirement(), 1);
    EXPECT_EQ(module(1)->tasksRunning.getAmountRequirement(), 0);
    EXPECT_EQ(module(2)->tasksRunning.getAmountRequirement(), 1);
    mcm->decreaseVirtualResourcesByRequirements();
    EXPECT_EQ(module(0)->tasksRunning.getVirtual(1), 1);
    EXPECT_EQ(module(1)->tasksRunning.getVirtual(1), 0);
    mcm->increaseVirtualResourcesByRequirements();
    EXPECT_EQ(module(0)->tasksRunning.getVirtual(1), 0);

    // More taken off than staged: the bounded requirement is 0, nothing is applied.
    mcm->initializeRequirementsOnResources();
    mcm->decreaseRequirementsOnResources(spread.u);
    EXPECT_EQ(module(0)->tasksRunning.getAmountRequirement(), -1);
    const std::vector<int> before = counters();
    mcm->decreaseVirtualResourcesByRequirements();
    mcm->decreaseRealResourcesByRequirements();
    EXPECT_EQ(counters(), before);

    // The reset matters: a task staged on top of the -1 left above would come to 0 and nothing
    // would be applied.
    mcm->initializeRequirementsOnResources();
    mcm->increaseRequirementsOnResources(spread.u);
    mcm->decreaseRealResourcesByRequirements();
    EXPECT_EQ(module(2)->tasksRunning.getReal(), 1);
    EXPECT_EQ(module(2)->tasksRunning.getVirtual(0), 1);
    EXPECT_EQ(module(2)->tasksRunning.getVirtual(1), 1);
    mcm->increaseRealResourcesByRequirements();
    EXPECT_EQ(module(2)->tasksRunning.getReal(), 0);
    module(2)->tasksRunning.setReal(4, -1);
    mcm->initializeVirtualResources(0);
    EXPECT_EQ(module(2)->tasksRunning.getVirtual(0), 4);
}

TEST_F(CoreModuleManagerTest, ModuleLookupsOverIds) {
    ASSERT_NO_FATAL_FAILURE(machine(8, 4, 1));  // modules {0,1} {2,3} {4,5} {6,7}
    GnAggregateAdapter* adapters[3];
    for (int i = 0; i < 3; i++) {
        adapters[i] = new GnAggregateAdapter();
        adapters[i]->adapterName(string(("ib" + std::to_string(i)).c_str()));
        m->addAdapter(adapters[i]);
    }
    module(0)->addAdapter(adapters[0]);
    module(0)->addAdapter(adapters[1]);
    module(2)->addAdapter(adapters[1]);
    module(2)->addAdapter(adapters[2]);

    // Three set bits to begin with. The result has the machine's width and CPU 2 is off, so the
    // array is overwritten, while getPCoreCpuArray adds to what it is given. Module 5 does not
    // exist and is passed over.
    BitArray cpus = BitArray(3, 1);
    const std::vector<int> ids = {0, 5};
    mcm->mcmsCpuArray(ids.begin(), ids.end(), cpus);
    EXPECT_EQ(cpus.size(), 8);
    EXPECT_EQ(string(cpus).str(), "0-1");
    const std::vector<int> two = {2, 1};
    mcm->mcmsCpuArray(two.begin(), two.end(), cpus);
    EXPECT_EQ(string(cpus).str(), "2-5");

    // The old content is dropped. Module 0 gives adapters 0 and 1, module 7 is unknown, module 2
    // gives 1 and 2, so adapter 1 stands twice: shared adapters are not merged, and the order
    // follows the ids.
    std::list<GnAggregateAdapter*> list = {adapters[2]};
    const std::vector<int> with = {0, 7, 2};
    mcm->mcmsAdpList(with.begin(), with.end(), list);
    EXPECT_EQ(list, (std::list<GnAggregateAdapter*>{adapters[0], adapters[1], adapters[1], adapters[2]}));
    mcm->mcmsAdpList(ids.begin(), ids.begin(), list);
    EXPECT_TRUE(list.empty());
}
