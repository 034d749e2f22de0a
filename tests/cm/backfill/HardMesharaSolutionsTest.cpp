// The backfill scheduler's choice between the candidate partitions of a torus search, with
// partition reuse set off or on by the configuration: the candidate taken at once, remembered,
// ignored or preferred, and the references of the candidates that are not kept given up.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/cmMhPartition.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/ConfigFile.h"

namespace {

class MesharaSolutions : public ::testing::Test {
protected:
    void TearDown() override {
        for (cmMhPartition* p : watched) p->rel_ref(nullptr);
    }
    void reuse(bool on) {
        ASSERT_EQ(config.load(std::string("SYSPRIO = 0\nTORUS_PARTITION_REUSE = ") + (on ? "TRUE" : "FALSE") + "\n"),
                  1);
    }
    // A candidate meeting those weights (each of a partition of its own): one reference is the
    // search's, one the test's, which watches whether the search gave its own up.
    cmMhPartition* candidate(const char* id, const std::vector<int>& weights) {
        cmMhPartition* p = new cmMhPartition;
        p->_id = id;
        p->get_ref(nullptr);
        p->get_ref(nullptr);
        watched.push_back(p);
        for (size_t i = 0; i < weights.size(); ++i)
            p->reuse_weight_vector_insert(weights[i], string((std::string(id) + "-" + std::to_string(i)).c_str()));
        return p;
    }
    static bool givenUp(cmMhPartition* p) { return p->display_ref() == 1; }
    // One offer of cur, its log in `log`.
    bool offer(cmMhPartition* cur, cmMhPartition*& best) {
        ScopedCapture cap(D_FULLDEBUG);
        const bool taken = Hard::evaluate_and_compare_meshara_solutions(cur, best, "schedule_meshara_by_shape");
        log = cap->all();
        EXPECT_EQ(cur, nullptr);
        return taken;
    }

    ConfigFile config;
    std::vector<cmMhPartition*> watched;
    std::string log;
};

}  // namespace

// With reuse off the first candidate ends the search, whatever its components carry.
TEST_F(MesharaSolutions, WithReuseOffTheFirstCandidateIsTaken) {
    reuse(false);
    cmMhPartition* best = nullptr;
    cmMhPartition* first = candidate("C1", {3});
    EXPECT_TRUE(offer(first, best));
    EXPECT_EQ(best, first);
    EXPECT_FALSE(givenUp(first));
    EXPECT_EQ(log, "MH: schedule_meshara_by_shape: solution found!\n");
    best->rel_ref(nullptr);
}

// With reuse on, the candidates are weighed: the first is remembered, a worse one given up, a
// better one replaces the best, and one that disturbs no weighted partition ends the search.
TEST_F(MesharaSolutions, WithReuseOnTheCandidateThatDisturbsLeastIsKept) {
    reuse(true);
    cmMhPartition* best = nullptr;
    cmMhPartition* c1 = candidate("C1", {3});
    EXPECT_FALSE(offer(c1, best));
    EXPECT_EQ(best, c1);
    EXPECT_EQ(log, "MH: schedule_meshara_by_shape: cur reuse_weight_vector={3},|W2|=0,|W1|=0; remembered cur.\n");

    cmMhPartition* c2 = candidate("C2", {2, 5});
    EXPECT_FALSE(offer(c2, best));
    EXPECT_EQ(best, c1);
    EXPECT_TRUE(givenUp(c2));
    EXPECT_EQ(log,
              "MH: schedule_meshara_by_shape: cur reuse_weight_vector {2, 5},|W2|=1,|W1|=0 not pref. to prev "
              "{3},|W2|=0,|W1|=0; ignore cur.\n");

    // Only a departing partition on its components: still weighed, not taken at once.
    cmMhPartition* c3 = candidate("C3", {1});
    EXPECT_FALSE(offer(c3, best));
    EXPECT_EQ(best, c3);
    EXPECT_TRUE(givenUp(c1));
    EXPECT_EQ(log,
              "MH: schedule_meshara_by_shape: cur reuse_weight_vector {1},|W2|=0,|W1|=1 pref. to prev "
              "{3},|W2|=0,|W1|=0; remember cur.\n");

    cmMhPartition* c4 = candidate("C4", {});
    EXPECT_TRUE(offer(c4, best));
    EXPECT_EQ(best, c4);
    EXPECT_TRUE(givenUp(c3));
    EXPECT_EQ(log,
              "MH: schedule_meshara_by_shape: cur solution not interfering with reusable partitions! Will use "
              "it.\n");
    EXPECT_FALSE(givenUp(c4));
    best->rel_ref(nullptr);
}

// A first candidate free of weighted partitions is taken with no best before it.
TEST_F(MesharaSolutions, AnUnweightedFirstCandidateIsTakenAtOnce) {
    reuse(true);
    cmMhPartition* best = nullptr;
    cmMhPartition* c1 = candidate("C1", {0, 0});
    EXPECT_TRUE(offer(c1, best));
    EXPECT_EQ(best, c1);
    best->rel_ref(nullptr);
}
