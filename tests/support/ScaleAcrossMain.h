#ifndef GANTREL_TESTS_SCALEACROSSMAIN_H
#define GANTREL_TESTS_SCALEACROSSMAIN_H

// The main cluster of a scale-across set with the local clusters east and west, for the main
// side's exchanges in process: the backfill setting, a manual clock at kMainNow (the step's
// timer runs out only when a test moves the clock), the two peer records (no central manager
// of theirs is configured, so an order to them is dropped at once with its line), a captured
// log and one scale-across step "sa". The local clusters' answers are recorded as the inbound
// transaction records them: on the step's received list, the sender marked RECEIVED.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/model/ScaleAcrossStepData.h"
#include "cm/preempt/ClusterAvailabilitySpace.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/scaleacross/MetaData.h"
#include "cm/scaleacross/MetaResourceAllocation.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "support/BackfillPlacement.h"
#include "support/CapturePrinter.h"
#include "support/LogText.h"
#include "support/SpaceTable.h"
#include "support/Waiting.h"
#include "thread/Clock.h"
#include "thread/Thread.h"

class ScaleAcrossMainSetting : public BackfillSetting {
protected:
    static constexpr int32_t kMainNow = 1700000500;
    static constexpr int kMainTimeout = 7;

    std::string settings() override {
        return "SCALE_ACROSS_SCHEDULING = TRUE\nSCALE_ACROSS_SCHEDULING_TIMEOUT = 7\nMULTICLUSTER = 1\n"
               "main: type = cluster\n    local = TRUE\n    main_scale_across_cluster = TRUE\n"
               "east: type = cluster\n    allow_scale_across_jobs = TRUE\n"
               "west: type = cluster\n    allow_scale_across_jobs = TRUE\n";
    }
    void SetUp() override {
        BackfillSetting::SetUp();
        ASSERT_TRUE(GnConfig::this_cluster->isScaleAcrossMain());
        clock = std::make_unique<ManualClock>(static_cast<int64_t>(kMainNow) * 1000);
        Clock::set(clock.get());
        printer = new CapturePrinter(D_SCHED | D_FULLDEBUG | D_TRACE);
        printer->get_ref();
        Printer::setDefPrinter(printer);
        for (const char* name : {"east", "west"}) {
            GnMCluster* m = GnConfig::this_cluster->getRemoteCluster(string(name));
            ASSERT_NE(m, nullptr);
            clusters.push_back(m);
        }
        s = step(j, "sa");
        s->stepVars()->flags |= StepVars::SCALE_ACROSS;
        process.scale_across_time_base = kMainNow;
    }
    void TearDown() override {
        Printer::setDefPrinter(&*log);
        printer->rel_ref();
        for (GnMCluster* m : clusters) m->rel_ref(nullptr);
        BackfillSetting::TearDown();
        Clock::set(nullptr);
    }

    GnMCluster* cluster(const std::string& name) {
        for (GnMCluster* m : clusters)
            if (name == m->name().c_str()) return m;
        return nullptr;
    }
    // The step's timer armed as the main pass arms it, or cancelled.
    void stepTimer(bool armed) {
        ScaleAcrossClusterStates& states = s->getScaleAcross()._order_states;
        gn_lock_write(s->_scale_across_lock, "ScaleAcrossMainSetting", "_scale_across_lock");
        if (armed)
            states.startTimer(kMainTimeout);
        else
            states.stopTimer();
        gn_lock_release(s->_scale_across_lock, "ScaleAcrossMainSetting", "_scale_across_lock");
    }
    // Records e from the cluster as the inbound transaction does (the list takes e's
    // reference).
    void receive(MetaData* e, GnMCluster* from) {
        static const char* const fn = "ScaleAcrossMainSetting::receive";
        e->setSourceCluster(from);
        e->get_ref(fn);
        Thread::gainControl();
        gn_lock_write(s->_scale_across_lock, fn, "_scale_across_lock");
        s->getScaleAcross()._received_meta_data.push_back(e);
        s->getScaleAcross()._order_states.post(from);
        gn_lock_release(s->_scale_across_lock, fn, "_scale_across_lock");
        Thread::loseControl();
    }
    // Whether the n-th order to the cluster went out (and was dropped) within ms.
    bool orderedBy(const std::string& name, int ms, int n = 1) {
        return waitUntil(
            [&] { return count(printer->all(), "cluster " + name + " has no central manager to send to.\n") >= n; }, ms);
    }
    // How often the main side has begun a wait for answers.
    int waits() { return count(printer->all(), "SA: wait(), waiting for a post() to "); }
    std::string id() { return s->id().c_str(); }

    std::unique_ptr<ManualClock> clock;
    CapturePrinter* printer = nullptr;
    std::vector<GnMCluster*> clusters;
    cmStep* s = nullptr;
    std::string text;
};

// ScaleAcrossMainSetting with a pass: the step asks for two nodes of one task with a
// wall-clock limit, is queued, the pass is set up at kMainNow and the coordinator's lock is held
// for the test, as the pass holds it while it changes the timeline. The class's machines and
// initiators on the main cluster are what the test gives them (8 at first).
class ScaleAcrossMainPass : public ScaleAcrossMainSetting, protected SpaceTable {
protected:
    void SetUp() override {
        ScaleAcrossMainSetting::SetUp();
        fresh();
        addNode(s, 2, 1)->max_instances = 2;
        s->stepVars()->wall_clock_limit().hard(1000);
        s->stepVars()->wall_clock_limit().soft(1000);
        add(s);
        setUpPassAt(kMainNow);
        process.scale_across_time_base = kMainNow;
        gn_lock_write(JobStartPreemptCollection::theInstance()->lock, "ScaleAcrossMainPass", "JobStartPreemptCollection");
        locked = true;
        mainHas(8);
    }
    void TearDown() override {
        if (locked)
            gn_lock_release(JobStartPreemptCollection::theInstance()->lock, "ScaleAcrossMainPass",
                            "JobStartPreemptCollection");
        delete process.cluster_availability_vspace;
        process.cluster_availability_vspace = nullptr;
        ScaleAcrossMainSetting::TearDown();
        fresh();
    }
    // The class's machines and initiators in every space of the table.
    void mainHas(int n) {
        ClassRec* cls = s->class_rec;
        ASSERT_NE(cls, nullptr);
        cls->avail_machines.setReal(n, vs.count - 1);
        cls->avail_initiators.setReal(n, vs.count - 1);
    }
    // An offer of the cluster for the start delta t: `nodes` nodes of one task (none: nothing).
    static MetaResourceAllocation* offer(GnMCluster* c, int t, int nodes) {
        auto* a = new MetaResourceAllocation;
        a->_cluster_name = c->name();
        a->_start_time_delta = t;
        a->_index_start_time_delta = t;
        if (nodes > 0) {
            auto* g = new TaskNodeAllocation;
            g->_node_count = nodes;
            g->_tasks_per_node = 1;
            g->_node_set_id = 1;
            UiLink<TaskAllocation>* at = nullptr;
            a->_task_allocations.insert_last(g, at);
        }
        return a;
    }
    // The cluster's answer to a maximal sub-step order: one offer.
    void answerMaxSubStep(GnMCluster* c, int t, int nodes) {
        auto* answer = new MetaResponseMaxSubStep;
        UiLink<MetaResourceAllocation>* at = nullptr;
        answer->_max_sub_steps.insert_last(offer(c, t, nodes), at);
        receive(answer, c);
    }

    bool locked = false;
};

#endif
