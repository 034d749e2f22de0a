// The main cluster's hand-over of a split that it cannot send whole: an allocation for a cluster
// that does not hold the step, or no allocation at all. Nothing is sent and nothing changes on
// the step: its arrival states, run clusters, dispatch time and totals stay as they were.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/model/ScaleAcrossStepData.h"
#include "cm/model/cmStep.h"
#include "cm/scaleacross/MetaResourceAllocation.h"
#include "cm/scaleacross/MetaScheduler.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"
#include "support/ConfigFile.h"
#include "support/LogText.h"

namespace {

class MetaSchedulerStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(config.load("MULTICLUSTER = 1\nSCALE_ACROSS_SCHEDULING = TRUE\n"
                              "me: type = cluster\n  local = TRUE\n  main_scale_across_cluster = TRUE\n"
                              "east: type = cluster\n  central_managers = cm.east\n  allow_scale_across_jobs = TRUE\n"),
                  1);
        east = GnConfig::this_cluster->getRemoteCluster(string("east"));
        ASSERT_NE(east, nullptr);
        step = makeStep("main.7.0");
        step->_scale_across_step_data = new ScaleAcrossStepData(step);
        step->getScaleAcross()._arrival_states.state(east, ScaleAcross::RECEIVED);
        printer = new CapturePrinter(D_SCHED);
        printer->get_ref();
        kept = Printer::getDefPrinter();
        Printer::setDefPrinter(printer);
    }
    void TearDown() override {
        Printer::setDefPrinter(kept.get());
        printer->rel_ref();
        allocations.clearList();
        if (step) step->rel_ref(nullptr);
        if (east) east->rel_ref(nullptr);
    }
    void share(const char* cluster) {
        auto* a = new MetaResourceAllocation;
        a->_cluster_name = cluster;
        UiLink<MetaResourceAllocation>* at = nullptr;
        allocations.insert_last(a, at);
    }

    ConfigFile config;
    GnMCluster* east = nullptr;
    cmStep* step = nullptr;
    CapturePrinter* printer = nullptr;
    PrinterHandle kept;
    ContextList<MetaResourceAllocation> allocations;
};

}  // namespace

// A start now and a top-dog assignment alike: a split that names a cluster without an arrival
// state for the step, or names none, is not sent in part.
TEST_F(MetaSchedulerStartTest, ASplitThatCannotGoOutWholeSendsNothing) {
    struct Case {
        std::vector<const char*> clusters;
        int delta;
        const char* line;
    } cases[] = {
        {{"east", "nowhere"}, 0, "SA: MetaScheduler::assign_step_main() ERROR: can not locate cluster nowhere in step_clusters\n"},
        {{"nowhere", "east"}, 120, "SA: MetaScheduler::assign_step_main() ERROR: can not locate cluster nowhere in step_clusters\n"},
        {{}, 0, "SA: MetaScheduler::assign_step_main() ERROR: no cluster holds a share of step main.7.0\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line);
        printer->clear();
        allocations.clearList();
        for (const char* c : k.clusters) share(c);
        // The pass decides a step under its promotable read hold, which a start now promotes.
        step->promotableReadLock("test", __LINE__);
        EXPECT_FALSE(MetaScheduler::assign_and_start_step_main(step, allocations, k.delta));
        step->unLock("test", __LINE__);
        const std::string log = printer->all();
        EXPECT_TRUE(has(log, k.line)) << log;
        EXPECT_TRUE(has(log, "SA: MetaScheduler::assign_step_main() step main.7.0 is not assigned: nothing is sent.\n"))
            << log;
        EXPECT_FALSE(has(log, "queue MetaOrderAssignResources")) << log;
        ScaleAcrossStepData& data = step->getScaleAcross();
        EXPECT_EQ(data._arrival_states.stateOf(east), ScaleAcross::RECEIVED);
        EXPECT_TRUE(data._run_clusters.empty());
        EXPECT_EQ(data._assigned_node_count, 0);
        EXPECT_EQ(step->dispatch_time, 0);
        // The allocations keep the start they were offered for.
        UiLink<MetaResourceAllocation>* c = nullptr;
        while (MetaResourceAllocation* a = allocations._list.next(c)) EXPECT_EQ(a->_start_time_delta, 0);
    }
}
