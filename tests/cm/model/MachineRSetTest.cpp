#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/model/cmCpuManager.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmMcmManager.h"
#include "cm/model/cmPCoreManager.h"
#include "job/AdapterReq.h"
#include "job/CpuUsage.h"
#include "job/StepScheduleResult.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/CaseName.h"
#include "support/CmSteps.h"
#include "support/SpaceTable.h"

namespace {

constexpr int kAll = 2147483647;

class MachineRSetTest : public SpaceTableTest {
protected:
    void SetUp() override {
        SpaceTableTest::SetUp();
        m = makeMachine("node1");
        step = makeStep("node1.1.0");
        StepScheduleResult::setCurrent(&result);
        StepScheduleResult::setupMachineScheduleResult("node1");
    }
    void TearDown() override {
        StepScheduleResult::setCurrent(nullptr);
        for (int i = 0; i < usages.size(); i++) delete usages[i];
        step->rel_ref(nullptr);
        m->rel_ref(nullptr);
        SpaceTableTest::TearDown();
    }
    // The machine's support type and its CPUs in two modules of one-CPU cores (none: a machine
    // without a CPU manager), the first `used` in use now, and which of the module and core
    // managers it keeps.
    void machineOf(RSetSupportType support, int cpus, int used = 0, bool mcm = true, bool pcore = true) {
        m->set_rset_support_type(support);
        m->buildTopology(cpus < 0 ? 4 : cpus, 2, 1);
        if (cpus < 0) {
            m->setCpuManager(nullptr);
        } else {
            BitArray busy(cpus, 0);
            for (int i = 0; i < used; i++) busy.set(i);
            m->cpuManager()->usedCpus.virtualAmounts[0] = busy;
        }
        if (!mcm) m->setMcmManager(nullptr);
        if (!pcore) m->setPCoreManager(nullptr);
    }
    // The step's request: its type, its core affinity (kind 2: `count` CPUs per task, 0 none)
    // with the parallel threads, and the module request's CPUs per task.
    void request(RSetSupportType type, int kind = 0, int count = 1, int threads = 0, int per_task = 1) {
        step->rset_req.rsetType(type);
        step->pcore_req = PCoreReq(kind, kind ? count : 0, 0, 0, threads);
        step->rset_req.mcmReq().cpuReq(per_task);
    }
    int check(int tasks, GnAdapter::_can_service_when when = GnAdapter::NOW) {
        rc = -7;
        pref = -7;
        return m->checkRSetUsage(step->rset_req, tasks, tasks + 2, usages, when, rc, pref);
    }
    // The numbers recorded for the machine, in order.
    std::vector<int> recorded() {
        std::vector<int> n;
        for (const StepScheduleResult::MachineResult& r : *result.machineResult("node1")) n.push_back(r.number);
        return n;
    }
    std::string closing(int r, int code) {
        return "AFNT:#Machine# finished checking RSET resources on node1, rc_usage=" + std::to_string(r) +
               ", reason code=" + std::to_string(code) + ".\n";
    }

    cm process;
    cmMachine* m = nullptr;
    cmStep* step = nullptr;
    StepScheduleResult result;
    SimpleVector<RSetUsage*> usages{0, 5};
    int rc = 0, pref = 0;
};

TEST_F(MachineRSetTest, RequestTypeThatDoesNotMatchIsRefusedWithResult720) {
    machineOf(RSET_MCM_AFFINITY, 8);
    request(RSET_CONSUMABLE_CPUS);
    ScopedCapture cap(D_SCHED);
    EXPECT_EQ(check(2), -2);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(recorded(), std::vector<int>{720});
    EXPECT_EQ((*result.machineResult("node1"))[0].text,
              string("This step cannot run on this machine since the step's rset request type RSET_CONSUMABLE_CPUS "
                     "does not match with this machine's rset support type RSET_MCM_AFFINITY\n"));
    EXPECT_EQ(cap->all().find("finished checking"), std::string::npos) << "the type refusals write no closing line";
    EXPECT_EQ(usages.size(), 0);
}

TEST_F(MachineRSetTest, TaskAffinityNeedsAModuleMachineWhateverTheRequestType) {
    machineOf(RSET_CONSUMABLE_CPUS, 8);
    request(RSET_CONSUMABLE_CPUS, 2);
    EXPECT_EQ(check(3), -2);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(recorded(), std::vector<int>{815});
    EXPECT_EQ((*result.machineResult("node1"))[0].text,
              string("This machine cannot not meet the Task Affinity request of this step. The number of tasks "
                     "meeting the requirement = 0, needed = 3 .\n"));
    EXPECT_EQ(usages.size(), 0);
}

// The table of the measured paths: what the manager that answers places, what the machine's
// CPUs allow and what a machine lacking a manager gets.
struct RSetCase {
    const char* what;
    RSetSupportType type, support;
    int kind;         // core affinity kind of the request, 0 none
    bool consumable;  // consumable CPUs enabled on the machine
    SmtStateType smt;
    int cpus, used;  // CPUs of the CPU manager (-1: none) and how many are in use
    int per_task;    // module request's CPUs per task
    int tasks;       // tasks needed (at most two more are asked for)
    GnAdapter::_can_service_when when;
    int code, rc;
    int per_usage;  // CPUs of every usage handed back; 0 when none is
    bool mcm = true, pcore = true;
    int reason = 0;  // the reason the manager stores, 0 none
};

class MeasuredPaths : public MachineRSetTest, public ::testing::WithParamInterface<RSetCase> {};

TEST_P(MeasuredPaths, AnswerOfTheManagerOrOfTheCpuCount) {
    const RSetCase& c = GetParam();
    machineOf(c.support, c.cpus, c.used, c.mcm, c.pcore);
    m->setConsumableCpus(c.consumable ? 1 : 0, 8, 0);
    m->set_smt_state(c.smt);
    request(c.type, c.kind, 1, 0, c.per_task);
    ScopedCapture cap(D_SCHED);
    EXPECT_EQ(check(c.tasks, c.when), c.code);
    EXPECT_EQ(rc, c.rc);
    EXPECT_NE(cap->all().find(closing(c.rc, c.code)), std::string::npos);
    EXPECT_EQ(recorded(), c.reason ? std::vector<int>{c.reason} : std::vector<int>{});
    // One usage per placed task, each the caller's holder's alone.
    ASSERT_EQ(usages.size(), c.per_usage ? c.rc : 0);
    for (int i = 0; i < usages.size(); i++) {
        EXPECT_EQ(usages[i]->cpuUsage()->display_ref(), 1);
        EXPECT_EQ(usages[i]->cpuUsage()->cpuBArray().ones(), c.per_usage);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MeasuredPaths,
    ::testing::Values(RSetCase{"cpu set on a cpu machine", RSET_CONSUMABLE_CPUS, RSET_CONSUMABLE_CPUS, 0, false,
                               SMT_DISABLED, 8, 0, 2, 3, GnAdapter::NOW, 0, 5, 2},
                      RSetCase{"unmeasured set", RSET_USER_DEFINED, RSET_USER_DEFINED, 0, false, SMT_DISABLED, 8, 0, 1,
                               3, GnAdapter::NOW, 0, kAll, 0},
                      RSetCase{"task affinity passes on a module machine", RSET_USER_DEFINED, RSET_MCM_AFFINITY, 2,
                               true, SMT_DISABLED, 8, 0, 1, 3, GnAdapter::NOW, 0, kAll, 0},
                      RSetCase{"no set on an unmeasured machine", RSET_NONE, RSET_USER_DEFINED, 0, true, SMT_DISABLED,
                               8, 0, 1, 3, GnAdapter::NOW, 0, kAll, 0},
                      RSetCase{"no set on a cpu machine", RSET_NONE, RSET_CONSUMABLE_CPUS, 0, false, SMT_DISABLED, 8, 0,
                               1, 2, GnAdapter::IDEAL, 0, 4, 1},
                      RSetCase{"no set on a module machine with task affinity", RSET_NONE, RSET_MCM_AFFINITY, 2, true,
                               SMT_DISABLED, 8, 0, 1, 2, GnAdapter::NOW, 0, 4, 1},
                      RSetCase{"no set without consumable cpus", RSET_NONE, RSET_MCM_AFFINITY, 0, false, SMT_DISABLED,
                               8, 0, 1, 2, GnAdapter::NOW, 0, kAll, 0},
                      RSetCase{"no set with consumable cpus", RSET_NONE, RSET_MCM_AFFINITY, 0, true, SMT_DISABLED, 8, 0,
                               1, 2, GnAdapter::NOW, 0, 4, 1},
                      RSetCase{"module cpus short by less than a task", RSET_MCM_AFFINITY, RSET_MCM_AFFINITY, 0, true,
                               SMT_ENABLED, 4, 1, 2, 2, GnAdapter::NOW, -1, 0, 0},
                      RSetCase{"module cpus short of one task", RSET_MCM_AFFINITY, RSET_MCM_AFFINITY, 0, true,
                               SMT_ENABLED_BY_DEFAULT, 4, 3, 2, 2, GnAdapter::NOW, -2, 0, 0},
                      RSetCase{"module cpus just enough", RSET_MCM_AFFINITY, RSET_MCM_AFFINITY, 0, true, SMT_ENABLED, 4,
                               0, 2, 2, GnAdapter::NOW, 0, 2, 2},
                      RSetCase{"busy cpus count nothing for the ideal machine", RSET_MCM_AFFINITY, RSET_MCM_AFFINITY, 0,
                               true, SMT_ENABLED, 4, 4, 2, 2, GnAdapter::IDEAL, 0, 2, 0},
                      RSetCase{"module request without a cpu manager places nothing", RSET_MCM_AFFINITY,
                               RSET_MCM_AFFINITY, 0, true, SMT_ENABLED, -1, 0, 2, 2, GnAdapter::NOW, -2, 0, 0, true, true, 815},
                      // A machine that reported no manager for the path is refused like the other refusals.
                      RSetCase{"cpu set without a cpu manager", RSET_CONSUMABLE_CPUS, RSET_CONSUMABLE_CPUS, 0, true,
                               SMT_DISABLED, -1, 0, 1, 2, GnAdapter::NOW, -2, 0, 0},
                      RSetCase{"no set on a cpu machine without a cpu manager", RSET_NONE, RSET_CONSUMABLE_CPUS, 0,
                               true, SMT_DISABLED, -1, 0, 1, 2, GnAdapter::NOW, -2, 0, 0},
                      RSetCase{"task affinity without a core manager", RSET_NONE, RSET_MCM_AFFINITY, 2, true,
                               SMT_DISABLED, 8, 0, 1, 2, GnAdapter::NOW, -2, 0, 0, true, false},
                      RSetCase{"module request without a module manager", RSET_MCM_AFFINITY, RSET_MCM_AFFINITY, 0, true,
                               SMT_ENABLED, 8, 0, 1, 2, GnAdapter::NOW, -2, 0, 0, false, true}),
    caseName<RSetCase>);

TEST_F(MachineRSetTest, MissingManagerIsLogged) {
    machineOf(RSET_CONSUMABLE_CPUS, -1);
    request(RSET_CONSUMABLE_CPUS);
    ScopedCapture cap(D_SCHED);
    EXPECT_EQ(check(2), -2);
    EXPECT_NE(cap->all().find("AFNT:#cmMachine# machine node1 has no CPU manager to check the rset request\n"),
              std::string::npos);
}

// Why a machine the step names cannot serve it reaches the step's messages; for other machines
// only the schedule result (affinity without consumable CPUs) or the log (parallel threads).
TEST_F(MachineRSetTest, ReasonsReachTheStepOnlyWhenItNamesItsHosts) {
    machineOf(RSET_MCM_AFFINITY, 8);
    m->setConsumableCpus(0, 8, 0);
    request(RSET_MCM_AFFINITY, 2);
    const std::string text =
        "The \" processor core affinity \"  requirement of this job step cannot be satisfied on this machine because "
        "of  the following reason : \" ConsumableCpus is not configured on machine node1 \".  The resource "
        "requirement can be satisfied for only 0 of the 4 tasks requested.\n";
    ScopedCapture cap(D_SCHED);
    EXPECT_EQ(check(4), -2);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(recorded(), std::vector<int>{796});
    EXPECT_EQ(std::string((*result.machineResult("node1"))[0].text.c_str()), text);
    string messages;
    EXPECT_EQ(std::string(step->getMessages(messages).c_str()), "");
    EXPECT_NE(cap->all().find(text + ".\n"), std::string::npos);
    EXPECT_NE(cap->all().find(closing(0, -2)), std::string::npos);

    step->host_list.insert(string("node1"));
    EXPECT_EQ(check(4), -2);
    EXPECT_EQ(std::string(step->getMessages(messages).c_str()), text);

    // Too few CPUs per task for the parallel threads: no result, the message when named.
    m->setConsumableCpus(1, 8, 0);
    m->set_smt_state(SMT_DISABLED);
    request(RSET_MCM_AFFINITY, 2, 1, 2);
    step->clearMessages();
    EXPECT_EQ(check(4), -2);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(recorded().size(), 2u);
    EXPECT_EQ(std::string(step->getMessages(messages).c_str()),
              "Machine node1 has 1 cpu required, Not enough cpus to bind 2 Parallel Threads.\n");
    EXPECT_EQ(usages.size(), 0);
}

// The copy the module search gets shows in what it places: a task of 3 CPUs on modules of 2
// fits only on a usage that spans both, which only a preferred memory affinity makes.
TEST_F(MachineRSetTest, ModuleSearchGetsAnAdjustedCopyOfTheModuleRequest) {
    machineOf(RSET_MCM_AFFINITY, 4);
    m->setConsumableCpus(1, 4, 0);
    m->set_smt_state(SMT_ENABLED);
    request(RSET_MCM_AFFINITY, 0, 1, 0, 3);
    AdapterReq adapters;
    adapters.name = "sn_all";
    McmReq& asked = step->rset_req.mcmReq();
    asked.setAdpReq(&adapters, 0);
    asked.memoryAffinity = MCM_MEM_NONE;
    asked.adapterAffinity = MCM_SNI_REQ;
    asked.taskDistribution = MCM_DISTRIBUTE;

    adapters.instances = 1;
    EXPECT_EQ(check(1), -2) << "one instance keeps the adapter affinity, which no module serves";
    EXPECT_EQ(rc, 0);
    EXPECT_NE(std::string((*result.machineResult("node1")).back().text.c_str()).find("memory/adapter affinity(adp)"),
              std::string::npos);

    adapters.instances = 2;
    EXPECT_EQ(check(1), 0) << "no adapter affinity; the distribution prefers memory affinity";
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(pref, -1);
    ASSERT_EQ(usages.size(), 1);
    EXPECT_EQ(usages[0]->cpuUsage()->cpuBArray().ones(), 3);
    EXPECT_EQ(asked.adapterAffinity, MCM_SNI_REQ) << "the request itself is not changed";
    EXPECT_EQ(asked.memoryAffinity, MCM_MEM_NONE);

    asked.taskDistribution = MCM_NOT_GIVEN;
    EXPECT_EQ(check(1), -2) << "no distribution, no memory preference: nothing spans the modules";
    EXPECT_EQ(usages.size(), 1) << "the usage of the call before stays";
    asked.setAdpReq(nullptr, -1);
}

}  // namespace
