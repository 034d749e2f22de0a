// The combination searches over a machine's processor cores and multi-chip modules: which tasks
// get which CPUs, the reasons stored when they do not, and that every CPU usage a search makes
// ends in the caller's hands or is released.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/cm.h"
#include "cm/cmCpuManager.h"
#include "cm/cmMachine.h"
#include "cm/cmMcmManager.h"
#include "cm/cmPCoreManager.h"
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

// Turns a CPU mask into the ascending list of its set positions, so that a failed comparison
// prints CPU numbers.
Cpus bits(const BitArray& a) {
    Cpus out;
    for (int i = 0; i < a.size(); i++)
        if (a.test(i)) out.push_back(i);
    return out;
}

// Holds one machine, the result object the searches report into, and the usages they hand back. A
// test calls machine() first, since the manager pointers are null until then.
class SearchTest : public SpaceTableTest {
protected:
    void SetUp() override {
        SpaceTableTest::SetUp();
        result = std::make_unique<StepScheduleResult>();
        // The result must be current before the next call, which is static and takes no result
        // object. The name node1 has to match the one machine() and recorded() use, or the reasons
        // would not be found.
        StepScheduleResult::setCurrent(result.get());
        StepScheduleResult::setupMachineScheduleResult("node1");
    }
    void TearDown() override {
        StepScheduleResult::setCurrent(nullptr);
        // The CPU usages are reference counted and this drops the reference the search handed
        // over, while the plain usages are deleted outright. The machine is null when a test
        // stopped before building it.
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
        // Starts with every CPU free and marks only those listed; for 8 CPUs and a used list of
        // {1}, CPU 1 alone is busy.
        BitArray busy(cpus, 0);
        for (int c : used) busy.set(c);
        cpu->usedCpus.virtualAmounts[0] = busy;
    }
    // The reason numbers stored for the machine in the order they were added, empty when it has no
    // entry.
    std::vector<int> recorded() {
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

    // Declared first, so it is constructed before the other members of this class and destroyed
    // after them.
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

std::string formatA(const char* what, const char* why, int met, int needed) {
    char buf[512];
    snprintf(buf, sizeof buf, kFormatA, what, why, met, needed);
    return buf;
}

// One search: the machine's shape and use, the request, and what must come back. In the request
// the first number picks the unit, 1 for whole cores and 2 for CPUs, and the second says how many
// a task needs; then come CPUs per core, the fallback flag and the parallel threads.
struct CoreCase {
    const char* name;
    int cpus, threads;
    SmtStateType smt;
    bool consumable;
    Cpus used;
    PCoreReq req;
    int minTasks, maxTasks, when;
    int expect;
    std::vector<Cpus> sets;  // the CPUs of the usages handed back
    int reason;              // the result stored, 0 none
    std::string text;        // its text when given
};

// With two CPUs a core, cores are {0,1}, {2,3}, {4,5} and {6,7}. Three CPUs a task therefore span
// two cores: the first task gets 0, 1 and 2, CPU 3 stays unused, and the second starts at 4. With
// SMT disabled, four CPUs need four cores, one CPU from each, and the usage covers all eight. When
// use is ignored without consumable CPUs, the answer is the maximum of 5 tasks, although there are
// four cores, and no usage is handed back.
TEST_F(SearchTest, CoreSearchCases) {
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
        {"CPUs per core from each core", 8, 2, SMT_ENABLED, true, {}, PCoreReq(1, 2, 1), 2, 2, 0, 2,
         {{0, 2}, {4, 6}}, 0, ""},
    };
    for (const CoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An ASSERT inside machine() returns only from machine(), so this check is what stops the
        // test before it uses a null manager.
        ASSERT_NO_FATAL_FAILURE(machine(c.cpus, 1, c.threads, c.smt, c.consumable, c.used));
        // An impossible count, so a write by the search can be told from none.
        int met = -7;
        EXPECT_EQ(cores->check_usage(c.req, c.minTasks, c.maxTasks, cpuUsages, nullptr, c.when, met), c.expect);
        EXPECT_EQ(cpuSets(), c.sets);
        // One reference means the list is the sole holder, so the release in TearDown is the last
        // one.
        for (int i = 0; i < cpuUsages.size(); i++) EXPECT_EQ(cpuUsages[i]->display_ref(), 1);
        EXPECT_EQ(recorded(), c.reason ? std::vector<int>{c.reason} : std::vector<int>{});
        if (!c.text.empty()) {
            EXPECT_EQ(lastText(), c.text);
        }
        if (c.text.find("not enough processor cores") != std::string::npos) {
            EXPECT_EQ(met, 0);
        }
        // Each case needs a clean result and machine, so the fixture is cycled by hand. The
        // pointer and the list are reset because TearDown releases what they refer to but leaves
        // them set; the framework's own TearDown at the end would release it all again.
        TearDown();
        m = nullptr;
        cpuUsages.resize(0);
        SetUp();
    }
}

TEST_F(SearchTest, PlacedCoresAreMarkedAndTheMaskComesFromEachCore) {
    ASSERT_NO_FATAL_FAILURE(machine(8, 1, 2, SMT_ENABLED, true, {1}));
    // CPU 1 is busy, so its core can still give one CPU but not two: asking for one yields CPU 0
    // from it, asking for two leaves the whole core out. A second argument of 1 disregards use.
    EXPECT_EQ(bits(cores->getCpusPerPCoreMask(1, 0)), (Cpus{0, 2, 4, 6}));
    EXPECT_EQ(bits(cores->getCpusPerPCoreMask(2, 0)), (Cpus{2, 3, 4, 5, 6, 7})) << "core 1 has one usable CPU";
    EXPECT_EQ(bits(cores->getCpusPerPCoreMask(2, 1)), (Cpus{0, 1, 2, 3, 4, 5, 6, 7})) << "use ignored";
    EXPECT_EQ(cores->getCpusPerPCoreMask(0, 0).ones(), 0);

    int met = -7;
    EXPECT_EQ(cores->check_usage(PCoreReq(1, 1), 2, 2, cpuUsages, nullptr, 0, met), 2);
    // The core at index 0 is partly used and is passed over, so the two tasks land on indexes 1
    // and 2. The search marks only the accumulated counter.
    std::vector<int> acc;
    for (int i = 0; i < 4; i++) acc.push_back(cores->cores()[i]->tasksRunningAcc);
    EXPECT_EQ(acc, (std::vector<int>{0, 1, 1, 0}));
    EXPECT_EQ(met, -7) << "written only on failure";
    EXPECT_EQ(cores->cores()[1]->tasksRunning.getReal(), 0) << "the counters stay";
}

TEST_F(SearchTest, ACallerMaskBoundsTheCoresAndAnEmptyOneIsRefused) {
    ASSERT_NO_FATAL_FAILURE(machine(8, 1, 2, SMT_ENABLED, true));
    int met = 0;
    // A mask with no bit set differs from a null one: null sets no bound, while this one permits
    // no CPU and gets its own message.
    BitArray mask(8, 0);
    EXPECT_EQ(cores->check_usage(PCoreReq(1, 1), 1, 1, cpuUsages, &mask, 0, met), 0);
    EXPECT_EQ(lastText(), "This machine cannot meet the \" processor core affinity \" request of this step. The number "
                          "of tasks meeting the requirement = 0, needed = 1 .\n");
    mask.set(4);
    mask.set(5);
    // Up to four tasks are allowed, but CPUs 4 and 5 form a single core, so one task is placed;
    // that meets the minimum of 1.
    EXPECT_EQ(cores->check_usage(PCoreReq(1, 1), 1, 4, cpuUsages, &mask, 0, met), 1);
    EXPECT_EQ(cpuSets(), (std::vector<Cpus>{{4, 5}}));
}

TEST_F(SearchTest, TheCombinationLimitEndsTheSearch) {
    // Every core has one of its two CPUs in use, so no set of five whole cores binds a task and
    // C(20, 5) combinations exceed the limit.
    Cpus odd;
    // Marks the second CPU of each of the 20 cores. Choosing 5 of 20 gives 15504 combinations,
    // none of which can succeed.
    for (int c = 1; c < 40; c += 2) odd.push_back(c);
    ASSERT_NO_FATAL_FAILURE(machine(40, 1, 2, SMT_ENABLED, true, odd));
    // The limit is reported only in the log, so capturing at this level has to begin before the
    // search.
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
    // Fetched again because the pointer set by machine() still refers to the manager just
    // replaced. The new one has no cores.
    cores = dynamic_cast<cmPCoreManager*>(m->pcoreManager());
    int met = -7;
    EXPECT_EQ(cores->check_usage(PCoreReq(2, 2), 1, 1, cpuUsages, nullptr, 0, met), 0);
    EXPECT_EQ(met, 0);
    EXPECT_EQ(recorded(), std::vector<int>{796});
    // The fourth number turns the fallback on: four free CPUs at two a task serve exactly two
    // tasks, without any core.
    EXPECT_EQ(cores->check_usage(PCoreReq(2, 2, 0, 1), 2, 2, cpuUsages, nullptr, 0, met), 2) << "the fallback binds";
    EXPECT_EQ(cpuSets(), (std::vector<Cpus>{{0, 1}, {2, 3}}));
}

}  // namespace
