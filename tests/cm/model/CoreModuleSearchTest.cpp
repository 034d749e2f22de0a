// The combination searches over a machine's processor cores and multi-chip modules: which tasks
// get which CPUs, the reasons stored when they do not, and that every CPU usage a search makes
// ends in the caller's hands or is released.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/model/cmCpuManager.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmMcmManager.h"
#include "cm/model/cmPCoreManager.h"
#include "job/AdapterReq.h"
#include "job/CpuUsage.h"
#include "job/PCoreReq.h"
#include "job/RSetReq.h"
#include "job/StepScheduleResult.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"
#include "support/SpaceTable.h"

namespace {

using Cpus = std::vector<int>;

Cpus bits(const BitArray& a) {
    Cpus out;
    for (int i = 0; i < a.size(); i++)
        if (a.test(i)) out.push_back(i);
    return out;
}

// Runs a search on a machine built by the test and collects what comes back. The searches store
// their reasons in the current StepScheduleResult, a global, under the machine's name, so SetUp
// installs one and opens its entry for node1. The vectors belong to the fixture, which gives back
// in TearDown whatever usages a search leaves there.
class SearchTest : public SpaceTableTest {
protected:
    void SetUp() override {
        SpaceTableTest::SetUp();
        result = std::make_unique<StepScheduleResult>();
        StepScheduleResult::setCurrent(result.get());
        StepScheduleResult::setupMachineScheduleResult("node1");
    }
    void TearDown() override {
        // Clears the global before the result it points to goes away.
        StepScheduleResult::setCurrent(nullptr);
        // A CpuUsage is reference counted and has the caller's reference released; an RSetUsage is
        // owned outright and deleted.
        for (int i = 0; i < cpuUsages.size(); i++) cpuUsages[i]->rel_ref(nullptr);
        for (int i = 0; i < usages.size(); i++) delete usages[i];
        if (m) m->rel_ref(nullptr);
        SpaceTableTest::TearDown();
    }
    // A machine of `cpus` CPUs in `mcms` modules with cores of `threads` CPUs, the given CPUs in
    // use in the current range.
    void machine(int cpus, int mcms, int threads, SmtStateType smt, bool consumable, const Cpus& used = {}) {
        m = makeMachine("node1");
        m->buildTopology(cpus, mcms, threads);
        m->set_smt_state(smt);
        m->setConsumableCpus(consumable ? 1 : 0, cpus, 0);
        cores = dynamic_cast<cmPCoreManager*>(m->pcoreManager());
        mcm = dynamic_cast<cmMcmManager*>(m->mcmManager());
        cpu = dynamic_cast<cmCpuManager*>(m->cpuManager());
        ASSERT_TRUE(cores && mcm && cpu);
        BitArray busy(cpus, 0);
        for (int c : used) busy.set(c);
        // Writes the mask in place rather than charging usages, so only the CPU manager knows of
        // the use: the task counters of cores and modules stay at 0.
        cpu->usedCpus.virtualAmounts[0] = busy;
    }
    std::vector<int> recorded() {
        // The message numbers in the order in which they were stored; an empty list means that the
        // search gave no reason.
        std::vector<int> n;
        if (const auto* r = result->machineResult("node1"))
            for (const StepScheduleResult::MachineResult& x : *r) n.push_back(x.number);
        return n;
    }
    std::string lastText() {
        const auto* r = result->machineResult("node1");
        return r && !r->empty() ? std::string(r->back().text.c_str()) : std::string();
    }
    std::vector<Cpus> cpuSets() {
        std::vector<Cpus> out;
        for (int i = 0; i < cpuUsages.size(); i++) out.push_back(bits(cpuUsages[i]->cpuBArray()));
        return out;
    }
    std::vector<Cpus> rsetSets() {
        std::vector<Cpus> out;
        for (int i = 0; i < usages.size(); i++) out.push_back(bits(usages[i]->cpuUsage()->cpuBArray()));
        return out;
    }

    cm process;  // registers the central manager's managers, modules and cores
    cmMachine* m = nullptr;
    cmPCoreManager* cores = nullptr;
    cmMcmManager* mcm = nullptr;
    cmCpuManager* cpu = nullptr;
    std::unique_ptr<StepScheduleResult> result;
    Vector<CpuUsage*> cpuUsages{0, 5};
    SimpleVector<RSetUsage*> usages{0, 5};
};

// ---------------------------------------------------------------------------------------------
// The core search

const char* const kFormatA =
    "The \" %s \"  requirement of this job step cannot be satisfied on this machine because of  the following reason "
    ": \" %s \".  The resource requirement can be satisfied for only %d of the %d tasks requested.\n";

// The tests compare whole texts, so the doubled spaces and the newline in the format have to stay
// as they are.
std::string formatA(const char* what, const char* why, int met, int needed) {
    char buf[512];
    snprintf(buf, sizeof buf, kFormatA, what, why, met, needed);
    return buf;
}

struct CoreCase {
    const char* name;
    int cpus, threads;
    SmtStateType smt;
    bool consumable;
    Cpus used;
    // A first argument of 1 asks for whole cores and 2 for CPUs; the second is how many a task
    // gets. The third is CPUs per core, the fourth allows a fallback to plain CPUs and the fifth
    // gives the parallel threads.
    PCoreReq req;
    // A when of 0 respects the CPUs in use, 1 ignores them.
    int minTasks, maxTasks, when;
    // The number of tasks bound, or 0 when minTasks cannot be met. When use is ignored it is a
    // count alone: 5 tasks are granted on four cores and no usage is made.
    int expect;
    std::vector<Cpus> sets;  // the CPUs of the usages handed back
    int reason;              // the result stored, 0 none
    std::string text;        // its text when given
};

TEST_F(SearchTest, CoreSearchCases) {
    // In the case with three CPUs a task, the first task takes cores 0 and 1 but only CPUs 0 to 2;
    // CPU 3 stays unused because a core serves one task, and the second starts at core 2 with 4, 5
    // and 6. In the fallback case each task gets two CPUs, a core's worth, though no core is
    // wholly free.
    const CoreCase cases[] = {
        {"SMT not supported without fallback", 8, 2, SMT_NOT_SUPPORTED, true, {}, PCoreReq(1, 1), 1, 1, 0, 0, {}, 796,
         formatA("processor core affinity", "SMT is not support on this machine", 0, 1)},
        {"CPUs per core need SMT: format B", 8, 2, SMT_DISABLED, true, {}, PCoreReq(1, 1, 2), 2, 2, 0, 0, {}, 796,
         "The \" processor core affinity \"  requirement of this job step cannot be satisfied on this machine because "
         "of  the following reason : \" SMT is not enabled on this machine \". The resource requirement can be "
         "satisfied for only 0 of the 2 tasks requested.\n"},
        {"CPUs spread over cores without SMT take whole cores", 8, 2, SMT_DISABLED, true, {}, PCoreReq(2, 4), 1, 1,
         0, 1, {{0, 1, 2, 3, 4, 5, 6, 7}}, 0, ""},
        {"three CPUs a task over pairs of cores", 8, 2, SMT_ENABLED, true, {}, PCoreReq(2, 3), 2, 2, 0, 2,
         {{0, 1, 2}, {4, 5, 6}}, 0, ""},
        {"a partly used core fails and is tried again", 8, 2, SMT_ENABLED, true, {1}, PCoreReq(1, 1), 3, 3, 0, 3,
         {{2, 3}, {4, 5}, {6, 7}}, 0, ""},
        {"single cores exhausted: two cores a task", 8, 2, SMT_ENABLED, true, {1, 3, 5, 7}, PCoreReq(2, 2), 1, 1, 0,
         1, {{0, 2}}, 0, ""},
        {"whole cores do not grow", 8, 2, SMT_ENABLED, true, {1, 3, 5, 7}, PCoreReq(1, 1), 1, 1, 0, 0, {}, 796,
         formatA("processor core affinity", "not enough processor cores available on this machine", 0, 1)},
        {"ignoring use without consumable CPUs", 8, 2, SMT_ENABLED, false, {}, PCoreReq(1, 1), 1, 5, 1, 5, {}, 0, ""},
        {"fallback binds plain CPUs", 8, 2, SMT_ENABLED, true, {1, 3, 5, 7}, PCoreReq(1, 1, 0, 1), 2, 2, 0, 2,
         {{0, 2}, {4, 6}}, 0, ""},
        {"too few CPUs for the parallel threads", 8, 1, SMT_DISABLED, true, {}, PCoreReq(1, 1, 0, 0, 4), 1, 1, 0, 0,
         {}, 791,
         formatA("Parallel Threads",
                 "The number of cpus from requested Cores are not enough to bind requested Parallel Threads", 0, 1)},
        {"cores smaller than the CPUs per core", 8, 2, SMT_ENABLED, true, {}, PCoreReq(1, 1, 4), 1, 1, 0, 0, {}, 796,
         formatA("processor core affinity", "The number of cpus per core requested cannot be met", 0, 1)},
        {"a task larger than the machine", 8, 2, SMT_ENABLED, true, {}, PCoreReq(2, 2147483647), 1, 1, 0, 0, {}, 796,
         formatA("processor core affinity", "not enough processor cores available on this machine", 0, 1)},
        {"CPUs per core from each core", 8, 2, SMT_ENABLED, true, {}, PCoreReq(1, 2, 1), 2, 2, 0, 2,
         {{0, 2}, {4, 6}}, 0, ""},
    };
    for (const CoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(machine(c.cpus, 1, c.threads, c.smt, c.consumable, c.used));
        // A value no case expects from the search, so that an untouched output can be told from a
        // written 0.
        int met = -7;
        EXPECT_EQ(cores->check_usage(c.req, c.minTasks, c.maxTasks, cpuUsages, nullptr, c.when, met), c.expect);
        EXPECT_EQ(cpuSets(), c.sets);
        // One reference each, the caller's: with a higher count the usage would outlive its
        // release in TearDown.
        for (int i = 0; i < cpuUsages.size(); i++) EXPECT_EQ(cpuUsages[i]->display_ref(), 1);
        EXPECT_EQ(recorded(), c.reason ? std::vector<int>{c.reason} : std::vector<int>{});
        if (!c.text.empty()) {
            EXPECT_EQ(lastText(), c.text);
        }
        if (c.text.find("not enough processor cores") != std::string::npos) {
            EXPECT_EQ(met, 0);
        }
        // Each case needs a new machine and result, so the fixture is taken down and set up by
        // hand. The pointer and the vector are emptied in between, as the next TearDown would
        // otherwise release the same machine and usages again.
        TearDown();
        m = nullptr;
        cpuUsages.resize(0);
        SetUp();
    }
}

TEST_F(SearchTest, PlacedCoresAreMarkedAndTheMaskComesFromEachCore) {
    // CPU 1 is in use, so one CPU per core gives the lowest free one of each: 0 from core 0, then
    // 2, 4 and 6. Asking for 2 leaves core 0 out, and asking for 0 gives an empty mask.
    ASSERT_NO_FATAL_FAILURE(machine(8, 1, 2, SMT_ENABLED, true, {1}));
    EXPECT_EQ(bits(cores->getCpusPerPCoreMask(1, 0)), (Cpus{0, 2, 4, 6}));
    EXPECT_EQ(bits(cores->getCpusPerPCoreMask(2, 0)), (Cpus{2, 3, 4, 5, 6, 7})) << "core 1 has one usable CPU";
    EXPECT_EQ(bits(cores->getCpusPerPCoreMask(2, 1)), (Cpus{0, 1, 2, 3, 4, 5, 6, 7})) << "use ignored";
    EXPECT_EQ(cores->getCpusPerPCoreMask(0, 0).ones(), 0);

    int met = -7;
    // Core 0 is partly used, so the two tasks go to cores 1 and 2. The search notes them in
    // tasksRunningAcc and does not charge the real counters.
    EXPECT_EQ(cores->check_usage(PCoreReq(1, 1), 2, 2, cpuUsages, nullptr, 0, met), 2);
    std::vector<int> acc;
    for (int i = 0; i < 4; i++) acc.push_back(cores->cores()[i]->tasksRunningAcc);
    EXPECT_EQ(acc, (std::vector<int>{0, 1, 1, 0}));
    EXPECT_EQ(met, -7) << "written only on failure";
    EXPECT_EQ(cores->cores()[1]->tasksRunning.getReal(), 0) << "the counters stay";
}

TEST_F(SearchTest, ACallerMaskBoundsTheCoresAndAnEmptyOneIsRefused) {
    ASSERT_NO_FATAL_FAILURE(machine(8, 1, 2, SMT_ENABLED, true));
    int met = 0;
    // A mask without bits is refused with a text of its own. With CPUs 4 and 5 set just core 2 is
    // open, so one task is bound out of at most four, which is enough for a minimum of 1.
    BitArray mask(8, 0);
    EXPECT_EQ(cores->check_usage(PCoreReq(1, 1), 1, 1, cpuUsages, &mask, 0, met), 0);
    EXPECT_EQ(lastText(), "This machine cannot meet the \" processor core affinity \" request of this step. The number "
                          "of tasks meeting the requirement = 0, needed = 1 .\n");
    mask.set(4);
    mask.set(5);
    EXPECT_EQ(cores->check_usage(PCoreReq(1, 1), 1, 4, cpuUsages, &mask, 0, met), 1);
    EXPECT_EQ(cpuSets(), (std::vector<Cpus>{{4, 5}}));
}

TEST_F(SearchTest, TheCombinationLimitEndsTheSearch) {
    // Every core has one of its two CPUs in use, so no set of five whole cores binds a task and
    // C(20, 5) combinations exceed the limit.
    Cpus odd;
    // Uses CPUs 1, 3 and so on up to 39, one on each of the 20 cores; C(20, 5) is 15504.
    for (int c = 1; c < 40; c += 2) odd.push_back(c);
    ASSERT_NO_FATAL_FAILURE(machine(40, 1, 2, SMT_ENABLED, true, odd));
    ScopedCapture cap(D_FULLDEBUG);
    int met = -7;
    EXPECT_EQ(cores->check_usage(PCoreReq(1, 5), 1, 1, cpuUsages, nullptr, 0, met), 0);
    EXPECT_NE(cap->all().find("AFNT:#cmPCoreManager# The maximium iterations over processor core combinations "
                              "reached. Could not find enough processor cores.\n"),
              std::string::npos);
    EXPECT_EQ(met, 0);
    EXPECT_EQ(recorded(), std::vector<int>{796});
    EXPECT_EQ(cpuUsages.size(), 0);
}

TEST_F(SearchTest, AMachineWithoutCoresBindsNoTaskByCores) {
    ASSERT_NO_FATAL_FAILURE(machine(4, 1, 1, SMT_ENABLED, true));
    m->setPCoreManager(new cmPCoreManager);
    // The old pointer refers to the manager just replaced, so it is read again from the machine.
    cores = dynamic_cast<cmPCoreManager*>(m->pcoreManager());
    int met = -7;
    EXPECT_EQ(cores->check_usage(PCoreReq(2, 2), 1, 1, cpuUsages, nullptr, 0, met), 0);
    EXPECT_EQ(met, 0);
    EXPECT_EQ(recorded(), std::vector<int>{796});
    // The fallback needs no cores: it takes two free CPUs a task from the machine's four.
    EXPECT_EQ(cores->check_usage(PCoreReq(2, 2, 0, 1), 2, 2, cpuUsages, nullptr, 0, met), 2) << "the fallback binds";
    EXPECT_EQ(cpuSets(), (std::vector<Cpus>{{0, 1}, {2, 3}}));
}


// ---------------------------------------------------------------------------------------------
// The module search

class ModuleSearchTest : public SearchTest {
protected:
    void TearDown() override {
        // The tests pass the address of a local adapter request, which is gone when the fixture's
        // members are destroyed, so the pointer is taken out first.
        rset.mcmReq().setAdpReq(nullptr, -1);
        SearchTest::TearDown();
    }
    // The module request: memory and adapter options, CPUs per task and task distribution.
    McmReq& ask(AffinityOption_t memory, AffinityOption_t adapter, int perTask,
                AffinityOption_t spread = MCM_NOT_GIVEN) {
        McmReq& r = rset.mcmReq();
        r.memoryAffinity = memory;
        r.adapterAffinity = adapter;
        r.taskDistribution = spread;
        r.cpuReq(perTask);
        rset.setPCoreReq(&pcore);
        return r;
    }
    int search(int minTasks, int maxTasks, int when = 0) {
        placed = -7;
        pref = -7;
        // Answers a status, not a number of tasks as the core search does: the count comes back in
        // placed. In these tests 0 lets the step go on, -2 means no free CPU, -1 another lack, and
        // 1 that the next network should be tried.
        return mcm->check_usage(rset, rset.mcmReq(), minTasks, maxTasks, usages, nullptr, when, placed, pref);
    }
    std::vector<Cpus> moduleIds() {
        // The modules a usage is tied to: one id when a single module served the task, two when it
        // spans a pair.
        std::vector<Cpus> out;
        for (int i = 0; i < usages.size(); i++) {
            const CpuUsageMcmIds& ids = usages[i]->cpuUsage()->mcmIds();
            Cpus v(ids.begin(), ids.end());
            out.push_back(v);
        }
        return out;
    }
    void expectHeldOnce() {
        for (int i = 0; i < usages.size(); i++) EXPECT_EQ(usages[i]->cpuUsage()->display_ref(), 1) << i;
    }

    RSetReq rset;
    PCoreReq pcore;
    int placed = 0, pref = 0;
};

TEST_F(ModuleSearchTest, RequiredMemoryFillsTheModulesInTurn) {
    // Modules 0-3 and 4-7; three CPUs free on the first, two on the second.
    struct Case {
        const char* name;
        AffinityOption_t spread;
        // Without distribution the first module gives CPUs 0, 1 and 2 before the second is asked,
        // so the fourth task gets 4; with it the modules take turns.
        std::vector<Cpus> sets;
    } cases[] = {
        {"as many as a module takes", MCM_NOT_GIVEN, {{0}, {1}, {2}, {4}}},
        {"one task a module per pass", MCM_DISTRIBUTE, {{0}, {4}, {1}, {5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(machine(8, 2, 1, SMT_DISABLED, true, {3, 6, 7}));
        ask(MCM_MEM_REQ, MCM_NOT_GIVEN, 1, c.spread);
        ScopedCapture cap(D_SCHED);
        EXPECT_EQ(search(4, 4), 0);
        EXPECT_EQ(placed, 4);
        EXPECT_EQ(pref, 0);
        EXPECT_EQ(rsetSets(), c.sets);
        expectHeldOnce();
        EXPECT_NE(cap->all().find("AFNT:#McmManager# finished checking mcm resources on node1, total_insts_met 4 \n"),
                  std::string::npos);
        EXPECT_TRUE(recorded().empty());
        TearDown();
        m = nullptr;
        usages.resize(0);
        SetUp();
    }
}

TEST_F(ModuleSearchTest, OneModuleIsTriedAloneAndAPreferenceSpansModules) {
    // Memory preferred, a task of 3 CPUs on two modules of 2: only the pair places it.
    ASSERT_NO_FATAL_FAILURE(machine(4, 2, 1, SMT_DISABLED, true));
    ask(MCM_MEM_PREF, MCM_NOT_GIVEN, 3);
    EXPECT_EQ(search(1, 1), 0);
    EXPECT_EQ(placed, 1);
    EXPECT_EQ(pref, -1);
    EXPECT_EQ(rsetSets(), (std::vector<Cpus>{{0, 1, 2}}));
    // One usage tied to both modules: the task's third CPU, number 2, comes from the second.
    EXPECT_EQ(moduleIds(), (std::vector<Cpus>{{0, 1}}));
    expectHeldOnce();
    EXPECT_TRUE(recorded().empty());

    // The same on one module of 2 CPUs: no combination of several, the preference is missed.
    TearDown();
    m = nullptr;
    usages.resize(0);
    SetUp();
    ASSERT_NO_FATAL_FAILURE(machine(2, 1, 1, SMT_DISABLED, true));
    ask(MCM_MEM_PREF, MCM_NOT_GIVEN, 3);
    EXPECT_EQ(search(1, 1), 0);
    // A missed preference is no failure: the status is 0 although no task was placed. Message 814
    // is stored for it, where a missed requirement stores 815.
    EXPECT_EQ(placed, 0);
    EXPECT_EQ(usages.size(), 0);
    EXPECT_EQ(recorded(), std::vector<int>{814});
}

TEST_F(ModuleSearchTest, APreferenceShortOfTheMinimumStillLetsTheStepRun) {
    // Leaves CPUs 3 and 7, one in each module, for four tasks wanted. The two that fit are handed
    // back, whereas a requirement would have released them.
    ASSERT_NO_FATAL_FAILURE(machine(8, 2, 1, SMT_DISABLED, true, {0, 1, 2, 4, 5, 6}));
    ask(MCM_MEM_PREF, MCM_NOT_GIVEN, 1);
    EXPECT_EQ(search(4, 4), 0);
    EXPECT_EQ(placed, 2);
    EXPECT_EQ(pref, 2) << "the size of the last combination";
    EXPECT_EQ(rsetSets(), (std::vector<Cpus>{{3}, {7}}));
    expectHeldOnce();
    ASSERT_EQ(recorded(), std::vector<int>{814});
    // The placed count, not 0.
    EXPECT_EQ(lastText(),
              "The \" memory/adapter affinity \"  preference of this job step cannot be satisfied on this machine. The "
              "resource preference can be satisfied for only 2 of the 4 tasks requested. This job step can run on "
              "this machine because the request is a preference. The SMT status for this machine is \" "
              "SMT_DISABLED \". \n");
}

TEST_F(ModuleSearchTest, RequirementsNotMetNameTheLackingResource) {
    // No machine here has an adapter, so an adapter requirement fails however many CPUs are free;
    // for sn_single the status is 1 rather than -1, as the next fabric is still to be tried. In
    // the last case CPUs 3 and 7 are free, 2 against a minimum of 3.
    struct Case {
        const char* name;
        Cpus used;
        AffinityOption_t memory, adapter;
        const char* network;  // the adapter requirement's network, null none
        int minTasks;
        int expect;
        const char* lacking;
        const char* log;
    } cases[] = {
        {"no free CPU", {0, 1, 2, 3, 4, 5, 6, 7}, MCM_MEM_REQ, MCM_NOT_GIVEN, nullptr, 1, -2,
         "memory/adapter affinity(cpu)", "AFNT:#McmManager# FAIL on machine node1! NO free CPU resource.\n"},
        {"adapter unservable", {}, MCM_NOT_GIVEN, MCM_SNI_REQ, "sn_all", 2, -1, "memory/adapter affinity(adp)",
         "AFNT:#McmManager# FAIL on machine node1! CPU resource is sufficient. (sn_all)\n"},
        {"adapter unservable on sn_single", {}, MCM_NOT_GIVEN, MCM_SNI_REQ, "sn_single", 2, 1,
         "memory/adapter affinity(adp)",
         "AFNT:#McmManager# FAIL on machine node1! CPU resource is sufficient, try next fabric.\n"},
        // The modules' tables as the search left them: every free CPU taken.
        {"too few CPUs", {0, 1, 2, 4, 5, 6}, MCM_MEM_REQ, MCM_NOT_GIVEN, nullptr, 3, -1, "memory/adapter affinity(cpu)",
         "AFNT:#McmManager# FAIL on machine node1! CPU resource is not sufficient, 2 (can provid) < 3 (minimal "
         "required).\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(machine(8, 2, 1, SMT_DISABLED, true, c.used));
        // Still alive at the TearDown below, which takes its address out of the request.
        AdapterReq adapter;
        if (c.network) {
            adapter.name = c.network;
            rset.mcmReq().setAdpReq(&adapter, 0);
        }
        ask(c.memory, c.adapter, 1);
        ScopedCapture cap(D_SCHED);
        EXPECT_EQ(search(c.minTasks, 4), c.expect);
        EXPECT_EQ(placed, 0);
        EXPECT_EQ(usages.size(), 0) << "usages placed before the failure are released";
        ASSERT_EQ(recorded(), std::vector<int>{815});
        // The text counts the tasks the free CPUs could take, 2 in the last case, while placed is
        // 0 since nothing is handed over.
        const int met = std::string(c.name) == "too few CPUs" ? 2 : 0;
        EXPECT_EQ(lastText(), "The \" " + std::string(c.lacking) +
                                  " \"  requirement of this job step cannot be satisfied by this machine. The resource "
                                  "requirement can be satisfied for only " +
                                  std::to_string(met) + " of the " + std::to_string(c.minTasks) +
                                  " tasks requested. The SMT status for this machine is \" SMT_DISABLED \". \n");
        EXPECT_NE(cap->all().find(c.log), std::string::npos);
        TearDown();
        m = nullptr;
        usages.resize(0);
        SetUp();
    }
}

TEST_F(ModuleSearchTest, ASpanningUsageOverAModuleUsageIsReleased) {
    // Both affinities preferred and no adapter: only once memory is preferred too do the pair's
    // tasks count, and the module usages are taken before the spanning ones over the same CPUs.
    ASSERT_NO_FATAL_FAILURE(machine(4, 2, 1, SMT_DISABLED, true));
    AdapterReq adapter;
    adapter.name = "sn_all";
    rset.mcmReq().setAdpReq(&adapter, 0);
    ask(MCM_MEM_PREF, MCM_SNI_PREF, 2);
    EXPECT_EQ(search(2, 2), 0);
    EXPECT_EQ(placed, 2);
    EXPECT_EQ(pref, -2);
    EXPECT_EQ(rsetSets(), (std::vector<Cpus>{{0, 1}, {2, 3}}));
    // One module id each shows that the module usages were kept; a usage spanning the pair would
    // carry both ids.
    EXPECT_EQ(moduleIds(), (std::vector<Cpus>{{0}, {1}}));
    expectHeldOnce();
}

TEST_F(ModuleSearchTest, IgnoringUseAsksOnlyTheCapacity) {
    // Every CPU is in use, yet three tasks are granted: with when at 1 the search looks at
    // capacity alone and makes no usages.
    ASSERT_NO_FATAL_FAILURE(machine(8, 2, 1, SMT_DISABLED, false, {0, 1, 2, 3, 4, 5, 6, 7}));
    ask(MCM_MEM_PREF, MCM_NOT_GIVEN, 1);
    ScopedCapture cap(D_TRACE);
    EXPECT_EQ(search(1, 3, 1), 0);
    EXPECT_EQ(placed, 3);
    EXPECT_EQ(usages.size(), 0);
    EXPECT_NE(cap->all().find("cmMcmManager::check_usage: Exiting(175)\n"), std::string::npos);
    m->setConsumableCpus(1, 8, 0);
    EXPECT_EQ(search(1, 3, 1), 0);
    EXPECT_EQ(placed, 3) << "every CPU counts when use is ignored";
    // A maximum of 0 cannot reach the minimum of 1.
    EXPECT_EQ(search(1, 0, 1), -1);
}

TEST_F(ModuleSearchTest, AManagerWithoutModulesPlacesNothing) {
    ASSERT_NO_FATAL_FAILURE(machine(4, 1, 1, SMT_DISABLED, true));
    // The new manager has no modules, so no CPU can be found through it although the machine has
    // four free: the answer is that of a full machine.
    m->setMcmManager(new cmMcmManager);
    mcm = dynamic_cast<cmMcmManager*>(m->mcmManager());
    ask(MCM_MEM_REQ, MCM_NOT_GIVEN, 1);
    ScopedCapture cap(D_SCHED);
    EXPECT_EQ(search(1, 2), -2);
    EXPECT_EQ(placed, 0);
    EXPECT_EQ(usages.size(), 0);
    EXPECT_NE(cap->all().find("NO free CPU resource"), std::string::npos);
}

TEST_F(ModuleSearchTest, CombinationsGoFromSinglesToPairsToTheFirstTripleToAll) {
    ASSERT_NO_FATAL_FAILURE(machine(4, 4, 1, SMT_DISABLED, true));
    std::vector<int> candidates{0, 1, 2, 3};
    std::vector<int> comb{0};
    std::vector<std::vector<int> > seen{comb};
    // Both calls move comb on in place and return 0 when there is no successor. From {3} the first
    // one fails and the second goes on to {0, 1}; from {2, 3} it reaches the first triple, after
    // which the loop itself jumps to all candidates. That makes 4 singles, 6 pairs, one triple and
    // the full set, 12 in all.
    while (true) {
        // The body is empty because the condition has already put the next module into comb.
        if (comb.size() == 1 && mcm->getNextSingleMcmCombination(candidates, comb)) {
        } else if (comb.size() <= 2) {
            if (!mcm->getNextMultiMcmCombination(candidates, comb)) break;
        } else if (comb.size() < candidates.size()) {
            comb = candidates;
        } else {
            break;
        }
        seen.push_back(comb);
    }
    EXPECT_EQ(seen, (std::vector<std::vector<int> >{
                        {0}, {1}, {2}, {3}, {0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}, {0, 1, 2}, {0, 1, 2, 3}}));
    std::vector<int> last{1, 2, 3};
    std::vector<int> three{1, 2, 3};
    EXPECT_EQ(mcm->getNextMultiMcmCombination(three, last), 0) << "all candidates: no next";
    std::vector<int> pair{2, 0};
    EXPECT_EQ(mcm->getNextSingleMcmCombination(candidates, pair), 0) << "only for one module";
}

}  // namespace
