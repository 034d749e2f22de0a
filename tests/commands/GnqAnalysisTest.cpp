// The step analysis's tables, gathered in this process from the fixture query server's answers:
// its machines (-m: states, run policies with their classes, starters and drain marks, resources
// with what is in use) and its running steps (-j), with the cluster record of its configuration.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "commands/common/CommandRoutines.h"
#include "commands/gnq/analysis/AnalysisActivity.h"
#include "commands/gnq/analysis/AnalysisGather.h"
#include "commands/gnq/analysis/AnalysisResources.h"
#include "commands/gnq/analysis/AnalysisTables.h"
#include "commands/gnq/queue.h"
#include "job/GnMachine.h"
#include "log/Printer.h"
#include "support/AnalysisText.h"
#include "support/QueryCluster.h"
#include "support/TempDir.h"

namespace {

const char kMachines[] =
    // min(4 - 2, 3 - 3): the starters are taken by batch (2) and small (1)
    "an-a startdhere=1 startd=Idle maxstarters=3 class=batch:4:0 class=small:2:0 "
    "resource=ConsumableMemory:100 inuse=ConsumableMemory:90 resource=Unscheduled:5\n"
    // a machine that is down still stages data, one starter's worth
    "an-down startdhere=1 startd=Down maxstarters=4 dstgstarters=1 class=batch:4:0 class=data_stage:2:0 "
    "resource=ConsumableMemory:10 inuse=ConsumableMemory:12\n"
    // no starter limit
    "an-free startdhere=1 startd=Idle maxstarters=-1 class=batch:4:0 "
    "resource=ConsumableMemory:50 inuse=ConsumableMemory:10\n"
    "an-drained startdhere=1 startd=Idle maxstarters=5 class=batch:4:0:1\n"
    "an-busy startdhere=1 startd=Busy maxstarters=5 class=batch:4:0\n"
    // no execution daemon: only a data-staging class (of any letter case) offers initiators
    "an-nostartd startd=Idle maxstarters=5 class=batch:4:0 class=Data_Stage:2:0\n"
    "an-nopolicy startdhere=1 startd=Idle\n"
    "an-par startdhere=1 startd=Running maxstarters=8 class=par:6:0\n"
    "an-ser startdhere=1 startd=Running maxstarters=8 class=ser:3:0\n"
    "an-big startdhere=1 startd=Idle resource=ConsumableMemory:1000\n";

const char kJobs[] =
    "1.0 owner=alice class=batch group=staff type=serial task=ordinary:an-a,an-a\n"
    "2.0 owner=alice class=small group=staff type=serial task=ordinary:an-a\n"
    "3.0 owner=carol class=batch group=ops type=serial task=ordinary:an-free\n"
    // the master task of a parallel step is not counted
    "4.0 owner=bob class=par group=dev type=parallel node=n task=master:an-par task=ordinary:an-par,an-par\n"
    // a serial step's master-type task is; an instance without a machine and one on a machine
    // the central manager does not know count nowhere
    "5.0 owner=bob class=ser group=dev type=serial task=master:an-ser,-,an-elsewhere\n"
    // requirements: ConsumableCpus on the node and on the task, Lic floating, Other floating
    // but not scheduled by, Unscheduled not scheduled by, ConsumableVirtualMemory of amount 0
    "6.0 owner=dave class=batch group=ops type=serial need=ConsumableCpus:2 task=ordinary:an-elsewhere "
    "need=ConsumableCpus:2 need=ConsumableMemory:300 need=Lic:1 need=Other:1 need=Unscheduled:3 "
    "need=ConsumableVirtualMemory:0\n"
    // a parallel step whose first node holds only its master task
    "7.0 owner=dave class=batch group=ops type=parallel node=m task=master:an-elsewhere need=ConsumableMemory:1 "
    "node=w task=ordinary:an-elsewhere need=ConsumableMemory:1\n"
    // a step that holds no machine is not active
    "8.0 owner=erin class=batch group=ops type=serial task=ordinary:-\n";

const char kGlobals[] =
    "SCHEDULE_BY_RESOURCES = ConsumableMemory ConsumableCpus Lic ConsumableVirtualMemory\n"
    "FLOATING_RESOURCES = Lic(4) Other(2)\n"
    "SYSPRIO_THRESHOLD_TO_IGNORE_STEP = -500\n";

std::string requirements(SimpleVector<REQUIRED_RES*>* list) {
    if (!list) return "null";
    std::string out;
    for (int i = 0; i < list->size(); ++i)
        out += (i ? " " : "") + std::string((*list)[i]->name) + ":" + analysisAmount((*list)[i]->amount);
    return out;
}

// A machine's classes as "name available/configured/drained ..."; "none" for an empty list.
std::string classes(GNQ_MACH_INFO* m) {
    std::string out;
    for (int i = 0; m && m->classes && i < m->classes->size(); ++i) {
        GNQ_MACH_CLASS* c = (*m->classes)[i];
        out += (i ? " " : "") + std::string(c->name) + " " + std::to_string(c->available) + "/" +
               std::to_string(c->configured) + "/" + std::to_string(c->drained);
    }
    return out.empty() ? "none" : out;
}

std::string records(SimpleVector<GNQ_MACH_ACTIVE_RECORD*>* list) {
    std::string out;
    for (int i = 0; list && i < list->size(); ++i)
        out += (i ? " " : "") + std::string((*list)[i]->name) + ":" + std::to_string((*list)[i]->count);
    return out;
}

std::string steps(GNQ_MACH_INFO* m) {
    std::string out;
    for (int i = 0; m && m->active_jobsteps && i < m->active_jobsteps->size(); ++i) {
        GNQ_MACH_ACTIVE_JOBSTEP* s = (*m->active_jobsteps)[i];
        out += (i ? " " : "") + std::string(s->step_id) + ":" + std::to_string(s->count);
        EXPECT_NE(s->step, nullptr);
    }
    return out;
}

GNQ_MACH_INFO* machine(const char* name) { return find_gnq_mach_info(name, &cluster_all_machines); }

GNQ_STEP* activeStep(const std::string& id) {
    for (int i = 0; i < global_active_jobsteps.size(); ++i)
        if (id == global_active_jobsteps[i]->step_id) return global_active_jobsteps[i]->step;
    return nullptr;
}

class GnqAnalysisTest : public QueryClusterTest {
protected:
    void TearDown() override {
        FreeAnalysisTables();
        Host_List = nullptr;
        Host_List_len = 0;
        Cmd_Debug = 0;
        QueryClusterTest::TearDown();
    }

    // The fixture server over the machines and jobs above, this process a command of its
    // cluster with the further global keywords; the tables gathered from its answers.
    void gather(const std::string& globals, const std::vector<std::string>& extra = {}) {
        std::ofstream(files_.file("machines")) << kMachines;
        std::ofstream(files_.file("jobs")) << kJobs;
        configure(dir_, "127.0.0.1", "", "", "BACKFILL", kGlobals + globals);
        std::vector<std::string> args = {"-m", files_.file("machines"), "-j", files_.file("jobs")};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(startServer(server_, dir_, args)) << server_.error();
        ASSERT_TRUE(becomeCommand(dir_));
        printer_->clear();
        EXPECT_EQ(GatherAnalysisTables(), 0);
    }

    TempDir files_;
    QueryServerChild server_;
};

}  // namespace

TEST_F(GnqAnalysisTest, ClassInitiatorsFollowStateStartersActivityAndDrainMarks) {
    ASSERT_NO_FATAL_FAILURE(gather(""));
    ASSERT_EQ(cluster_all_machines.size(), 10);
    EXPECT_EQ(hostlist_machines, &cluster_all_machines);
    EXPECT_EQ(scheduler_is_backfill, 1);
    const std::map<std::string, std::string> expected = {
        {"an-a", "batch 0/4/0 small 0/2/0"},
        {"an-down", "batch 0/4/0 data_stage 1/2/0"},
        {"an-free", "batch 3/4/0"},
        {"an-drained", "batch 0/4/2"},
        {"an-busy", "batch 4/4/0"},
        {"an-nostartd", "batch 0/4/0 Data_Stage 2/2/0"},
        {"an-nopolicy", "none"},
        {"an-par", "par 4/6/0"},
        {"an-ser", "ser 2/3/0"},
        {"an-big", "none"},
    };
    for (int i = 0; i < cluster_all_machines.size(); ++i) {
        GNQ_MACH_INFO* m = cluster_all_machines[i];
        EXPECT_EQ(m->index, i);
        const std::string name = m->machine->name().str();
        ASSERT_TRUE(expected.count(name)) << name;
        EXPECT_EQ(classes(m), expected.at(name)) << name;
    }
    EXPECT_EQ(AvailableInitiatorsCount("data_stage", machine("an-down")), 1);
    EXPECT_EQ(ConfiguredInitiatorsCount("batch", machine("an-drained")), 4);
    EXPECT_EQ(AvailableInitiatorsCount("nosuch", machine("an-free")), 0);
    EXPECT_EQ(AvailableInitiatorsCount("batch", nullptr), 0);
}

TEST_F(GnqAnalysisTest, BusyIsUnavailableOnlyWhenTheClusterSaysSo) {
    ASSERT_NO_FATAL_FAILURE(gather("BUSY_STATE_UNAVAILABLE = 1\n"));
    EXPECT_EQ(classes(machine("an-busy")), "batch 0/4/0");
    EXPECT_EQ(classes(machine("an-free")), "batch 3/4/0");
}

TEST_F(GnqAnalysisTest, ActivityCountsTaskInstancesPerStepClassGroupAndUser) {
    ASSERT_NO_FATAL_FAILURE(gather(""));
    // 8.0 holds no machine; the others are active, keyed by their step ids, owned by their jobs'.
    ASSERT_EQ(global_active_jobsteps.size(), 7);
    EXPECT_STREQ(global_active_jobsteps[0]->step_id, "fixture.1.0");
    EXPECT_STREQ(global_active_jobsteps[3]->owner, "bob");
    EXPECT_EQ(activeStep("fixture.8.0"), nullptr);
    struct Case {
        const char* machine;
        std::string steps, classes, groups, users;
    } cases[] = {
        {"an-a", "fixture.1.0:2 fixture.2.0:1", "batch:2 small:1", "staff:3", "alice:3"},
        {"an-free", "fixture.3.0:1", "batch:1", "ops:1", "carol:1"},
        {"an-par", "fixture.4.0:2", "par:2", "dev:2", "bob:2"},
        {"an-ser", "fixture.5.0:1", "ser:1", "dev:1", "bob:1"},
        {"an-big", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.machine);
        GNQ_MACH_INFO* m = machine(c.machine);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(steps(m), c.steps);
        EXPECT_EQ(records(m->active_classes), c.classes);
        EXPECT_EQ(records(m->active_groups), c.groups);
        EXPECT_EQ(records(m->active_users), c.users);
    }
    EXPECT_EQ(machine("unknown"), nullptr);
    // Steps, not instances: 1.0 has two instances on an-a, 3.0 one, 6.0 and 7.0 none on a
    // machine the central manager knows.
    EXPECT_EQ(ActiveJobStepsOfClass("batch"), 4);
    EXPECT_EQ(ActiveJobStepsOfUser("alice"), 2);
    EXPECT_EQ(ActiveJobStepsOfGroup("dev"), 2);
    EXPECT_EQ(ActiveJobStepsOfUser(nullptr), 0);
    EXPECT_EQ(ActiveJobStepsOfClass("Batch"), 0);
}

TEST_F(GnqAnalysisTest, ResourceInventoriesOfMachinesHostListAndCluster) {
    static char a[] = "an-a", f[] = "an-free", none[] = "no-such-host";
    static char* hosts[] = {a, f, none, a, nullptr};
    Host_List = hosts;
    Host_List_len = 4;
    ASSERT_NO_FATAL_FAILURE(gather(""));
    // Only the resources the cluster schedules by, with nothing free where more is in use than
    // there is.
    EXPECT_EQ(analysisResources(machine("an-a")->consumable_resources), "ConsumableMemory(100,10)");
    EXPECT_EQ(analysisResources(machine("an-down")->consumable_resources), "ConsumableMemory(10,0)");
    EXPECT_EQ(analysisResources(machine("an-drained")->consumable_resources), "null");
    // The host list: the known hosts once each, numbered in their own list, sharing the lists.
    ASSERT_NE(hostlist_machines, &cluster_all_machines);
    ASSERT_EQ(hostlist_machines->size(), 2);
    EXPECT_EQ((*hostlist_machines)[1]->index, 1);
    EXPECT_EQ((*hostlist_machines)[1]->machine, machine("an-free")->machine);
    EXPECT_EQ((*hostlist_machines)[1]->classes, machine("an-free")->classes);
    EXPECT_EQ(AvailableInitiatorsCount("batch", (*hostlist_machines)[1]), 3);
    EXPECT_EQ(analysisResources(hostlist_max_machine_resources), "ConsumableMemory(100,40)");
    EXPECT_EQ(analysisResources(hostlist_total_machine_resources), "ConsumableMemory(150,50)");
    // The cluster's floating resources it schedules by, and its threshold.
    EXPECT_EQ(analysisResources(cluster_floating_resources), "Lic(4,4)");
    ASSERT_NE(schedule_by_resources_list, nullptr);
    EXPECT_EQ(schedule_by_resources_list->size(), 4);
    EXPECT_EQ(sysprio_threshold, -500);
    EXPECT_NE(is_a_floating_resource("Lic"), nullptr);
    EXPECT_EQ(is_a_floating_resource("Other"), nullptr);
    EXPECT_NE(GetMachineConsResByName(machine("an-a")->machine, "Unscheduled"), nullptr);
    EXPECT_EQ(GetMachineConsResByName(machine("an-a")->machine, "unscheduled"), nullptr);
}

TEST_F(GnqAnalysisTest, StepRequirementsAndTheTasksAMachineCanHold) {
    ASSERT_NO_FATAL_FAILURE(gather(""));
    GNQ_STEP* step = activeStep("fixture.6.0");
    ASSERT_NE(step, nullptr);
    SimpleVector<REQUIRED_RES*>*node = nullptr, *floating = nullptr, *on_machine = nullptr;
    CreateNodeConsResRequirements(step, &node);
    CreateTaskConsResRequirements(step, node, &floating, &on_machine);
    // ConsumableCpus, asked per node and per task, is a node requirement only.
    EXPECT_EQ(requirements(node), "ConsumableCpus:2");
    EXPECT_EQ(requirements(floating), "Lic:1");
    EXPECT_EQ(requirements(on_machine), "ConsumableMemory:300");
    EXPECT_EQ(TaskCountMachineConsumRes(on_machine, machine("an-big")->consumable_resources), 3);
    EXPECT_EQ(TaskCountMachineConsumRes(on_machine, machine("an-down")->consumable_resources), 0);
    EXPECT_EQ(TaskCountMachineConsumRes(nullptr, machine("an-big")->consumable_resources), INT64_MAX);
    EXPECT_EQ(TaskCountMachineConsumRes(on_machine, nullptr), 0);
    // A resource the machine lacks holds no task; an amount that truncates to 0 cannot be counted.
    on_machine->insert(NewRequiredRes("ConsumableCpus", 1));
    EXPECT_EQ(TaskCountMachineConsumRes(on_machine, machine("an-big")->consumable_resources), 0);
    auto* half = new SimpleVector<REQUIRED_RES*>(0, 5);
    half->insert(NewRequiredRes("ConsumableMemory", 0.5L));
    EXPECT_EQ(TaskCountMachineConsumRes(half, machine("an-big")->consumable_resources), -1);
    FreeRequiredResList(half);
    FreeRequiredResList(node);
    FreeRequiredResList(floating);
    FreeRequiredResList(on_machine);

    // Without a node requirement the task's ConsumableCpus is the machine's.
    CreateTaskConsResRequirements(step, nullptr, &floating, &on_machine);
    EXPECT_EQ(requirements(on_machine), "ConsumableCpus:2 ConsumableMemory:300");
    FreeRequiredResList(floating);
    FreeRequiredResList(on_machine);

    // A parallel step whose first node has only its master task has no task requirements.
    GNQ_STEP* parallel = activeStep("fixture.7.0");
    ASSERT_NE(parallel, nullptr);
    SimpleVector<REQUIRED_RES*> untouched(0, 5);
    floating = on_machine = &untouched;
    CreateTaskConsResRequirements(parallel, nullptr, &floating, &on_machine);
    EXPECT_EQ(floating, nullptr);
    EXPECT_EQ(on_machine, nullptr);
}

// An answer that holds nothing (-6) leaves every table empty, without a message.
TEST_F(GnqAnalysisTest, EmptyAnswersLeaveTheTablesEmptyAndSayNothing) {
    ASSERT_NO_FATAL_FAILURE(gather("", {"-R", "-6"}));
    EXPECT_EQ(cluster_all_machines.size(), 0);
    EXPECT_EQ(global_active_jobsteps.size(), 0);
    EXPECT_EQ(cluster_floating_resources, nullptr);
    EXPECT_EQ(hostlist_total_machine_resources, nullptr);
    EXPECT_EQ(GetClusterFloatingResources(), nullptr);
    EXPECT_EQ(printer_->all(), "");
}

// A refused machine query ends the command: 2512-301, status 1.
TEST_F(GnqAnalysisTest, RefusedMachineQueryEndsTheCommand) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::ofstream(files_.file("machines")) << kMachines;
    configure(dir_, "127.0.0.1", "", "", "BACKFILL", kGlobals);
    ASSERT_TRUE(startServer(server_, dir_, {"-m", files_.file("machines"), "-R", "-17"})) << server_.error();
    ASSERT_TRUE(becomeCommand(dir_));
    // The death test's child runs this case again with a server of its own, which it stops as
    // it exits.
    static QueryServerChild* own_server = nullptr;
    own_server = &server_;
    EXPECT_EXIT(
        {
            std::atexit([] { own_server->stop(); });
            Printer* err = newCommandPrinter(stderr, "gnq", 0x83, "gnq");
            Printer::setDefPrinter(err);
            GatherAnalysisTables();
        },
        ::testing::ExitedWithCode(1), "2512-301 An error occurred while receiving data from the Gantr_negotiator");
    EXPECT_EQ(cluster_all_machines.size(), 0);
}

// The small helpers every check uses.
TEST(GnqAnalysisHelpersTest, ClampAndMessageLists) {
    struct {
        int value, cap, want;
    } cases[] = {{-15, 100, -10}, {50, 100, 50}, {150, 100, 100}, {-7, 5, 0}, {3, -20, -20}, {100, 100, 100}};
    for (auto& c : cases) EXPECT_EQ(x_imax(c.value, c.cap), c.want) << c.value << " " << c.cap;
    EXPECT_EQ(CreateVecVecCharPtrs(0), nullptr);
    Vector<char*>** lists = CreateVecVecCharPtrs(3);
    ASSERT_NE(lists, nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lists[i]->size(), 0);
    lists[1]->insert(AnalysisText("a reason"));
    delete lists[2];
    lists[2] = nullptr;
    FreeVecVecCharPtr(lists, 3);
    FreeVecVecCharPtr(nullptr, 3);
    // An empty list is not searched; a class listed twice answers its first entry.
    SimpleVector<CONSUM_RES*> empty(0, 5);
    EXPECT_EQ(locate_consum_res_rec("x", &empty), nullptr);
    GNQ_MACH_INFO* m = NewMachInfo(nullptr, 0);
    for (int available : {-3, 5}) {
        auto* c = AnalysisBlock<GNQ_MACH_CLASS>();
        c->name = AnalysisText("twice");
        c->available = available;
        m->classes->insert(c);
    }
    EXPECT_EQ(AvailableInitiatorsCount("twice", m), 0);
    cluster_all_machines.insert(m);
    FreeAnalysisTables();
}
