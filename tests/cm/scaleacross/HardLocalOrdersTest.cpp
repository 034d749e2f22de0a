// A local cluster's scheduling aid: the release and consume deltas its timeline gives a
// scale-across step after the reference instant, and the reference instant it adopts from the
// main cluster's order. The timeline is an availability space of plain containers with the
// start and end times of each case.

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/ScaleAcrossStepData.h"
#include "cm/preempt/ClusterAvailabilitySpace.h"
#include "cm/preempt/ResourceUpdatingContainer.h"
#include "cm/scaleacross/MetaData.h"
#include "support/BackfillPlacement.h"
#include "support/CapturePrinter.h"
#include "support/FixedClock.h"
#include "thread/Thread.h"

namespace {

constexpr int32_t T = 1000;

std::vector<int> values(Vector<int>& v) {
    std::vector<int> out;
    for (int i = 0; i < v.size(); i++) out.push_back(v[i]);
    return out;
}

class SchedulingAid : public BackfillSetting {
protected:
    void SetUp() override {
        BackfillSetting::SetUp();
        s = step(j, "sa");
        s->stepVars()->flags |= StepVars::SCALE_ACROSS;
        add(s);
    }
    // The aid of the step over containers of the given (start, end) times.
    void aidOver(std::initializer_list<std::pair<time_t, time_t>> times, int32_t previousTopDogStart, int extension) {
        ClusterAvailabilityVSpace space;
        for (auto [start, end] : times) {
            auto* c = new ResourceUpdatingContainerList;
            c->startTime = start;
            c->expectedEndTime = end;
            space.addResourceContainer(c);
        }
        s->getScaleAcross()._previous_top_dog_start = previousTopDogStart;
        s->wall_clock_extension = extension;
        auto* aid = new MetaResponseSchedulingAid;
        aid->get_ref(nullptr);
        Hard::fillSchedulingAid(aid, &space, s, T);
        consumes = values(aid->_resource_consume_time_deltas);
        releases = values(aid->_resource_release_time_deltas);
        aid->rel_ref(nullptr);
    }

    cmStep* s = nullptr;
    std::vector<int> consumes, releases;
};

}  // namespace

// The earliest instant X is the last top dog's start when it lies strictly within 120 s after
// T, else T + 120: a container that ends before X releases at X.
TEST_F(SchedulingAid, ReleasesBeforeTheEarliestInstantCountFromIt) {
    struct Case {
        int32_t previous;
        int release;
    } cases[] = {{1050, 50}, {1000, 120}, {1120, 120}, {1300, 120}, {0, 120}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.previous);
        aidOver({{900, 1000}}, k.previous, 0);
        EXPECT_EQ(releases, std::vector<int>{k.release});
        EXPECT_TRUE(consumes.empty());
    }
}

// Consumes are the starts after X less the run-time extension, the negative ones left out;
// releases the ends after X, each distinct value once; no container gives nothing.
TEST_F(SchedulingAid, ConsumesAndReleasesOfTheTimeline) {
    aidOver({{1300, 1900}, {1100, 1900}, {1040, 1900}}, 1050, 120);
    EXPECT_EQ(consumes, std::vector<int>{180});
    EXPECT_EQ(releases, std::vector<int>{900});

    aidOver({{900, 1060}, {900, 1100}, {900, 1500}}, 0, 0);
    EXPECT_TRUE(consumes.empty());
    EXPECT_EQ(releases, (std::vector<int>{120, 500}));

    aidOver({}, 0, 0);
    EXPECT_TRUE(consumes.empty());
    EXPECT_TRUE(releases.empty());
}

// The main cluster's delta counts from the step's previous reference instant; without one, or
// with the main cluster's -1, from this cluster's time of day.
TEST_F(SchedulingAid, TheReferenceInstantFollowsTheMainCluster) {
    FixedClock clock(5000);
    Clock::set(&clock);
    auto* printer = new CapturePrinter(D_SCHED);
    printer->get_ref();
    Printer::setDefPrinter(printer);
    struct Case {
        int32_t previous;
        int delta;
        int32_t now;
    } cases[] = {{880, 100, 980}, {0, 100, 5000}, {880, -1, 5000}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.delta);
        printer->clear();
        s->getScaleAcross()._previous_T_NOW = k.previous;
        auto* order = new MetaOrderSchedulingAid;
        order->get_ref(nullptr);
        order->_time_delta_to_prior_T_NOW = k.delta;
        Thread::gainControl();
        hard->get_scale_across_scheduling_aid_local(s, order);
        Thread::loseControl();
        order->rel_ref(nullptr);
        EXPECT_EQ(process.scale_across_time_base, k.now);
        EXPECT_NE(printer->all().find("SA: TD T_NOW = " + std::to_string(k.now) + ", previous T_NOW = " +
                                      std::to_string(k.previous) + ", delta = " + std::to_string(k.delta) +
                                      ", NOW = 5000\n"),
                  std::string::npos)
            << printer->all();
    }
    Printer::setDefPrinter(&*log);
    printer->rel_ref();
    Clock::set(nullptr);
}
