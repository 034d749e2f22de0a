// The step analysis's tables from the real central manager over the wire: the one-machine
// cluster's Gantr_negotiator answering this process's cluster, machine and job queries, before
// and while a step that asks for a floating resource runs on gn-node-a, whose task instance in
// the central manager's job answer takes one of the class's initiators there.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "api/ApiError.h"
#include "api/ApiProcess.h"
#include "commands/gnq/analysis/AnalysisGather.h"
#include "commands/gnq/analysis/AnalysisResources.h"
#include "commands/gnq/analysis/AnalysisTables.h"
#include "config/GnConfig.h"
#include "job/GnMachine.h"
#include "job/GnRunpolicy.h"
#include "commands/gnq/analysis/AnalysisReservations.h"
#include "job/Reservation.h"
#include "support/AnalysisText.h"
#include "support/OneMachineCluster.h"
#include "support/ReservationCommandCluster.h"
#include "trans/TransSettings.h"

namespace {

// The floating resources the central manager answers now.
std::string floating() {
    SimpleVector<CONSUM_RES*>* list = GetClusterFloatingResources();
    std::string out = analysisResources(list);
    FreeConsumResList(list);
    return out;
}

// gn-node-a's state, whether an execution daemon runs there, and its classes as "name
// available/configured/drained", from a gathering of every table.
std::string nodeA() {
    GatherAnalysisTables();
    GNQ_MACH_INFO* m = find_gnq_mach_info("gn-node-a", &cluster_all_machines);
    if (!m) return "no gn-node-a";
    std::string out = m->machine->startd_state().str() + " " + std::to_string(m->machine->startd_runs_here());
    for (int i = 0; i < m->classes->size(); ++i) {
        GNQ_MACH_CLASS* c = (*m->classes)[i];
        out += " " + std::string(c->name) + " " + std::to_string(c->available) + "/" + std::to_string(c->configured) +
               "/" + std::to_string(c->drained);
    }
    return out;
}

class GnqAnalysisClusterTest : public OneMachineClusterTest {
protected:
    // The cluster with the floating resource, this process a command of it.
    void start() {
        startCluster(
            "FLOATING_RESOURCES = Lic(4)\nSCHEDULE_BY_RESOURCES = Lic ConsumableMemory\n"
            "SYSPRIO_THRESHOLD_TO_IGNORE_STEP = -300\n");
        if (HasFatalFailure()) return;
        becomeCommand();
    }
    // This process a command of the started cluster.
    void becomeCommand() {
        // Signed as the cluster's commands are, with the central manager's munged.
        TransSettings::current().munge_socket = cm.mungeSocket();
        GnConfig::setConfigFile(schedd.dir().configFile().c_str());
        ApiProcess::create(1);
        ASSERT_NE(GnConfig::this_cluster, nullptr);
    }
    void TearDown() override {
        FreeAnalysisTables();
        delete ApiProcess::theApiProcess;
        struct Uninstall : GnConfigApi {
            using GnConfig::install;
        };
        Uninstall::install(nullptr);
        ApiError::clearPending();
        TransSettings::current().munge_socket.clear();
        OneMachineClusterTest::TearDown();
    }
};

// The cluster open to reservations, this process a command of it.
class GnqAnalysisReservationCluster : public ReservationCommands<GnqAnalysisClusterTest> {
protected:
    void SetUp() override {
        startCluster(reservationKeywords() + "RESERVATION_CAN_BE_EXCEEDED = FALSE\n", reservationStanzas());
        if (HasFatalFailure()) return;
        becomeCommand();
    }
};

bool lists(const Vector<string>& list, const std::string& name) {
    for (int i = 0; i < list.size(); ++i)
        if (list[i] == name.c_str()) return true;
    return false;
}

}  // namespace

TEST_F(GnqAnalysisClusterTest, FloatingResourcesAndTheMachineAnswerBeforeAndWhileAStepRuns) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(floating(), "Lic(4,4)");
    ASSERT_NE(schedule_by_resources_list, nullptr);
    ASSERT_EQ(schedule_by_resources_list->size(), 2);
    EXPECT_EQ((*schedule_by_resources_list)[0], "Lic");
    EXPECT_EQ((*schedule_by_resources_list)[1], "ConsumableMemory");
    EXPECT_EQ(sysprio_threshold, -300);

    // MAX_STARTERS 2 and class small(2), nothing running.
    std::string node;
    EXPECT_TRUE(waitUntil([&] { return (node = nodeA()) == "Idle 1 small 2/2/0"; }, kWaitMs)) << node;
    EXPECT_EQ(scheduler_is_backfill, 0);
    // The run policy travels with the machine: its starters, data-staging maximum and START.
    GNQ_MACH_INFO* a = find_gnq_mach_info("gn-node-a", &cluster_all_machines);
    ASSERT_NE(a, nullptr);
    GnRunpolicy* policy = a->machine->runpolicy();
    ASSERT_NE(policy, nullptr);
    EXPECT_EQ(policy->get_max_tasks_per_machine(), 2);
    EXPECT_EQ(policy->get_dstg_max_tasks_per_machine(), 1);
    EXPECT_NE(policy->startExpr.str().find("LoadAvg"), std::string::npos) << policy->startExpr.str();
    EXPECT_EQ(global_active_jobsteps.size(), 0);

    const std::string flag = files.file("lic.go");
    std::string why;
    const std::string step = submitScript(
        "lic", "#!/bin/sh\n#GN step_name = lic\n#GN resources = Lic(1)\nwhile [ ! -e " + flag + " ]; do sleep 0.1; done\n",
        why);
    ASSERT_FALSE(step.empty()) << why;
    std::string now;
    EXPECT_TRUE(waitUntil([&] { return (now = floating()) == "Lic(4,3)"; }, kWaitMs)) << now << cm.logText();
    // The machine answer shows the machine running the step, the job answer the step's one task
    // instance there, which leaves one of the class's two initiators free.
    EXPECT_TRUE(waitUntil([&] { return (node = nodeA()) == "Running 1 small 1/2/0"; }, kWaitMs)) << node;
    ASSERT_EQ(global_active_jobsteps.size(), 1);
    GNQ_MACH_INFO* running = find_gnq_mach_info("gn-node-a", &cluster_all_machines);
    ASSERT_NE(running, nullptr);
    ASSERT_EQ(running->active_jobsteps->size(), 1);
    EXPECT_EQ(std::string((*running->active_jobsteps)[0]->step_id), step);
    EXPECT_EQ((*running->active_jobsteps)[0]->count, 1);

    std::ofstream(flag) << "go\n";
    EXPECT_TRUE(waitUntil([&] { return (now = floating()) == "Lic(4,4)"; }, kWaitMs)) << now;
}

// A reservation made with gnmkres enters the table with its id, state and machine, and the
// central manager's machine answer lists it among gn-node-a's reservations.
TEST_F(GnqAnalysisReservationCluster, AReservationMadeWithGnmkresAndTheMachineHoldingIt) {
    const CommandResult r = make({"-n", "1"});
    ASSERT_EQ(r.status, 0) << r.out << r.err << cm.logText();
    GatherAnalysisTables();
    EXPECT_EQ(gnqds_reservation_can_be_exceeded, 0);
    EXPECT_EQ(gnqds_reservation_setup_time, 60);
    EXPECT_EQ(gnqds_reservation_min_advance_time, 0);
    ASSERT_NE(global_vec_gnqds_reservation, nullptr);
    ASSERT_EQ(global_vec_gnqds_reservation->size(), 1);
    GNQDS_RESERVATION* made = Find_GNQDS_RESERVATION(id(1).c_str());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(std::string(made->id), id(1));
    EXPECT_EQ(made->reservation->state, Reservation::WAITING);
    EXPECT_TRUE(lists(made->reservation->reserved_nodes, "gn-node-a"));
    EXPECT_EQ(made->reservation->owner, me().c_str());

    GNQ_MACH_INFO* a = find_gnq_mach_info("gn-node-a", &cluster_all_machines);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(lists(a->machine->get_reservation_list(), id(1))) << a->machine->get_reservation_list().size();
    EXPECT_EQ(MachineHasWaitingReservation(a->machine), made);
    EXPECT_EQ(MachineHasActiveReservation(a->machine), nullptr);
}
