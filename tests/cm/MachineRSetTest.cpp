#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/cm.h"
#include "cm/cmCpuManager.h"
#include "cm/cmMachine.h"
#include "cm/cmMcmManager.h"
#include "cm/cmPCoreManager.h"
#include "job/AdapterReq.h"
#include "job/CpuUsage.h"
#include "job/StepScheduleResult.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/CaseName.h"
#include "support/CmSteps.h"
#include "support/SpaceTable.h"

namespace {

// Processor managers that answer as their contracts say: the tasks they were asked for, each
// with a usage of its own. They stand in for the real searches on the paths of the decision
// that reach them, and note what they were given.
CpuUsage* newUsage() {
    CpuUsage* u = new CpuUsage(BitArray(1, 1));
    u->get_ref(nullptr);  // the list's reference
    return u;
}

class FixtureCpuManager : public cmCpuManager {
public:
    int check_usage(const int& cpusPerTask, const int& minTasks, const int&, Vector<CpuUsage*>& usages,
                    const BitArray* mask, const int& when) const override {
        calls++;
        per_task = cpusPerTask;
        seen_when = when;
        with_mask = mask != nullptr;
        for (int i = 0; i < minTasks; i++) usages.insert(newUsage());
        return minTasks;
    }
    mutable int calls = 0, per_task = -1, seen_when = -1;
    mutable bool with_mask = false;
};

class FixturePCoreManager : public cmPCoreManager {
public:
    int check_usage(const PCoreReq&, const int& minTasks, const int&, Vector<CpuUsage*>& usages, const BitArray*,
                    const int&, int& pref_level) const override {
        calls++;
        for (int i = 0; i < minTasks; i++) usages.insert(newUsage());
        pref_level = 1;
        return minTasks;
    }
    mutable int calls = 0;
};

class FixtureMcmManager : public cmMcmManager {
public:
    int check_usage(const RSetReq&, McmReq& req, const int& minTasks, const int&, SimpleVector<RSetUsage*>& usages, cmMcm*, const int&,
                    int& rc_usage, int& pref_level) const override {
        calls++;
        seen = req;
        CpuUsage* u = new CpuUsage(BitArray(1, 1));
        usages.insert(new RSetUsage(u));
        rc_usage = minTasks;
        pref_level = 2;
        return 0;
    }
    mutable int calls = 0;
    mutable McmReq seen;
};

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
    // The machine's support type, its CPUs (none: no CPU manager) with the first `used` in use
    // now, and which of the other two managers it has.
    void machineOf(RSetSupportType support, int cpus, int used = 0, bool mcm = true, bool pcore = true) {
        m->set_rset_support_type(support);
        if (cpus >= 0) {
            cpu = new FixtureCpuManager;
            cpu->setCpuCount(cpus);
            BitArray busy(cpus, 0);
            for (int i = 0; i < used; i++) busy.set(i);
            cpu->usedCpus.virtualAmounts[0] = busy;
            m->setCpuManager(cpu);
        }
        if (mcm) m->setMcmManager(mcmMgr = new FixtureMcmManager);
        if (pcore) m->setPCoreManager(core = new FixturePCoreManager);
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
    FixtureCpuManager* cpu = nullptr;
    FixtureMcmManager* mcmMgr = nullptr;
    FixturePCoreManager* core = nullptr;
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
    EXPECT_EQ(cpu->calls + mcmMgr->calls + core->calls, 0);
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
    EXPECT_EQ(cpu->calls, 0);
}

// The table of the measured paths: which manager answers, what the machine's CPUs allow and
// what a machine lacking a manager gets.
struct RSetCase {
    const char* what;
    RSetSupportType type, support;
    int kind;         // core affinity kind of the request, 0 none
    bool consumable;  // consumable CPUs enabled on the machine
    SmtStateType smt;
    int cpus, used;  // CPUs of the CPU manager (-1: none) and how many are in use
    int per_task;    // module request's CPUs per task
    int tasks;       // tasks needed
    GnAdapter::_can_service_when when;
    int code, rc;
    const char* answered;  // the manager that answered: "cpu", "core", "mcm" or ""
    bool mcm = true, pcore = true;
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
    std::string answered = cpu && cpu->calls         ? "cpu"
                           : core && core->calls     ? "core"
                           : mcmMgr && mcmMgr->calls ? "mcm"
                                                     : "";
    EXPECT_EQ(answered, c.answered);
    EXPECT_TRUE(recorded().empty()) << "these paths leave the reasons to the managers";
    if (answered == "cpu") {
        EXPECT_EQ(cpu->per_task, step->rset_req.cpuReq(0));
        EXPECT_EQ(cpu->seen_when, static_cast<int>(c.when));
        EXPECT_FALSE(cpu->with_mask);
    }
    if (answered == "cpu" || answered == "core") {
        // Every placed usage is the caller's holder's alone.
        ASSERT_EQ(usages.size(), c.tasks);
        for (int i = 0; i < usages.size(); i++) EXPECT_EQ(usages[i]->cpuUsage()->display_ref(), 1);
    }
    if (answered == "") {
        EXPECT_EQ(usages.size(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MeasuredPaths,
    ::testing::Values(RSetCase{"cpu set on a cpu machine", RSET_CONSUMABLE_CPUS, RSET_CONSUMABLE_CPUS, 0, false,
                               SMT_DISABLED, 8, 0, 2, 3, GnAdapter::NOW, 0, 3, "cpu"},
                      RSetCase{"unmeasured set", RSET_USER_DEFINED, RSET_USER_DEFINED, 0, false, SMT_DISABLED, 8, 0, 1,
                               3, GnAdapter::NOW, 0, kAll, ""},
                      RSetCase{"task affinity passes on a module machine", RSET_USER_DEFINED, RSET_MCM_AFFINITY, 2,
                               true, SMT_DISABLED, 8, 0, 1, 3, GnAdapter::NOW, 0, kAll, ""},
                      RSetCase{"no set on an unmeasured machine", RSET_NONE, RSET_USER_DEFINED, 0, true, SMT_DISABLED,
                               8, 0, 1, 3, GnAdapter::NOW, 0, kAll, ""},
                      RSetCase{"no set on a cpu machine", RSET_NONE, RSET_CONSUMABLE_CPUS, 0, false, SMT_DISABLED, 8, 0,
                               1, 2, GnAdapter::IDEAL, 0, 2, "cpu"},
                      RSetCase{"no set on a module machine with task affinity", RSET_NONE, RSET_MCM_AFFINITY, 2, true,
                               SMT_DISABLED, 8, 0, 1, 2, GnAdapter::NOW, 0, 2, "core"},
                      RSetCase{"no set without consumable cpus", RSET_NONE, RSET_MCM_AFFINITY, 0, false, SMT_DISABLED,
                               8, 0, 1, 2, GnAdapter::NOW, 0, kAll, ""},
                      RSetCase{"no set with consumable cpus", RSET_NONE, RSET_MCM_AFFINITY, 0, true, SMT_DISABLED, 8, 0,
                               1, 2, GnAdapter::NOW, 0, 2, "cpu"},
                      RSetCase{"module cpus short by less than a task", RSET_MCM_AFFINITY, RSET_MCM_AFFINITY, 0, true,
                               SMT_ENABLED, 4, 1, 2, 2, GnAdapter::NOW, -1, 0, ""},
                      RSetCase{"module cpus short of one task", RSET_MCM_AFFINITY, RSET_MCM_AFFINITY, 0, true,
                               SMT_ENABLED_BY_DEFAULT, 4, 3, 2, 2, GnAdapter::NOW, -2, 0, ""},
                      RSetCase{"module cpus just enough", RSET_MCM_AFFINITY, RSET_MCM_AFFINITY, 0, true, SMT_ENABLED, 4,
                               0, 2, 2, GnAdapter::NOW, 0, 2, "mcm"},
                      RSetCase{"busy cpus count nothing for the ideal machine", RSET_MCM_AFFINITY, RSET_MCM_AFFINITY, 0,
                               true, SMT_ENABLED, 4, 4, 2, 2, GnAdapter::IDEAL, 0, 2, "mcm"},
                      RSetCase{"module request without a cpu manager", RSET_MCM_AFFINITY, RSET_MCM_AFFINITY, 0, true,
                               SMT_ENABLED, -1, 0, 2, 2, GnAdapter::NOW, 0, 2, "mcm"},
                      // A machine that reported no manager for the path is refused like the other refusals.
                      RSetCase{"cpu set without a cpu manager", RSET_CONSUMABLE_CPUS, RSET_CONSUMABLE_CPUS, 0, true,
                               SMT_DISABLED, -1, 0, 1, 2, GnAdapter::NOW, -2, 0, ""},
                      RSetCase{"no set on a cpu machine without a cpu manager", RSET_NONE, RSET_CONSUMABLE_CPUS, 0,
                               true, SMT_DISABLED, -1, 0, 1, 2, GnAdapter::NOW, -2, 0, ""},
                      RSetCase{"task affinity without a core manager", RSET_NONE, RSET_MCM_AFFINITY, 2, true,
                               SMT_DISABLED, 8, 0, 1, 2, GnAdapter::NOW, -2, 0, "", true, false},
                      RSetCase{"module request without a module manager", RSET_MCM_AFFINITY, RSET_MCM_AFFINITY, 0, true,
                               SMT_ENABLED, 8, 0, 1, 2, GnAdapter::NOW, -2, 0, "", false, true}),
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
    EXPECT_EQ(mcmMgr->calls, 0);
}

TEST_F(MachineRSetTest, ModuleSearchGetsAnAdjustedCopyOfTheModuleRequest) {
    machineOf(RSET_MCM_AFFINITY, 8);
    m->set_smt_state(SMT_ENABLED);
    request(RSET_MCM_AFFINITY);
    AdapterReq adapters;
    McmReq& asked = step->rset_req.mcmReq();
    asked.setAdpReq(&adapters, 0);
    asked.memoryAffinity = MCM_MEM_NONE;
    asked.adapterAffinity = MCM_SNI_REQ;
    asked.taskDistribution = MCM_DISTRIBUTE;

    adapters.instances = 1;
    EXPECT_EQ(check(2), 0);
    EXPECT_EQ(mcmMgr->seen.adapterAffinity, MCM_SNI_REQ) << "one instance keeps the adapter affinity";
    EXPECT_EQ(mcmMgr->seen.memoryAffinity, MCM_MEM_NONE);
    EXPECT_EQ(rc, 2);
    EXPECT_EQ(pref, 2);
    EXPECT_EQ(usages.size(), 1);

    adapters.instances = 2;
    EXPECT_EQ(check(2), 0);
    EXPECT_EQ(mcmMgr->seen.adapterAffinity, MCM_SNI_NONE);
    EXPECT_EQ(mcmMgr->seen.memoryAffinity, MCM_MEM_PREF);
    EXPECT_EQ(asked.adapterAffinity, MCM_SNI_REQ) << "the request itself is not changed";
    EXPECT_EQ(asked.memoryAffinity, MCM_MEM_NONE);

    asked.taskDistribution = MCM_NOT_GIVEN;
    EXPECT_EQ(check(2), 0);
    EXPECT_EQ(mcmMgr->seen.memoryAffinity, MCM_MEM_NONE) << "no distribution, no memory preference";
    asked.setAdpReq(nullptr, -1);
}

}  // namespace
