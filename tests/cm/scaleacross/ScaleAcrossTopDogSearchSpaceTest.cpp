// The search for a scale-across step's earliest common start: the regions the consume instants
// cut, the scan of three regions per call and the n-ary search that follows (over a space that
// answers by a table), and one call of the step's search space on the main cluster: the main
// check on the probe virtual space, the trip decision, the proposals to each cluster and the
// split of the stored offers.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/ClassRec.h"
#include "cm/model/ScaleAcrossStepData.h"
#include "cm/scaleacross/MetaData.h"
#include "cm/scaleacross/MetaResourceAllocation.h"
#include "cm/scaleacross/ScaleAcrossTopDogSearchSpace.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "job/VirtualSpaces.h"
#include "support/BackfillPlacement.h"
#include "support/CapturePrinter.h"
#include "support/LogText.h"
#include "support/SpaceTable.h"
#include "thread/Clock.h"
#include "thread/Thread.h"

namespace {

typedef ScaleAcrossTopDogSearchSpace Search;

// Answers by the set of passing indexes and keeps every list it was offered.
class TableSpace : public nSearchSpace {
public:
    explicit TableSpace(std::set<int> p) : passing(std::move(p)) {}
    int lowestCandidate(const std::vector<int>& candidates) override {
        offered.push_back(candidates);
        for (size_t i = 0; i < candidates.size(); i++)
            if (passing.count(candidates[i])) return static_cast<int>(i);
        return -1;
    }
    std::set<int> passing;
    std::vector<std::vector<int>> offered;
};

class Regions : public ::testing::Test {
protected:
    ScopedCapture log{D_SCHED};
};

}  // namespace

// D = [10, 20, 30, 40], C = [75], W = 50: the ends of starts at 20 and 30 lie on both sides of 75,
// so the regions start at 0 and 2; a consume equal to the end of a start cuts after it, one
// equal to the end of the next start does not cut before that start.
TEST_F(Regions, AConsumeCutsBetweenTheStartsWhoseEndsLieOnItsTwoSides) {
    struct Case {
        std::vector<int> D, C;
        long W;
        std::vector<int> starts, ending;
    } cases[] = {
        {{10, 20, 30, 40}, {75}, 50, {0, 2}, {0}},
        {{10, 20, 30}, {60}, 50, {0, 1}, {0}},
        {{10, 20, 30}, {70}, 50, {0, 2}, {0}},
        {{10, 20, 30}, {55, 62, 65}, 50, {0, 1}, {1}},
        {{10, 20, 30}, {10, 200}, 50, {0}, {}},
        {{10, 20, 30, 40, 50}, {15, 25, 35, 45}, 0, {0, 1, 2, 3, 4}, {0, 1, 2, 3}},
        {{10}, {75}, 50, {0}, {}},
    };
    for (const Case& k : cases) {
        std::vector<int> starts, ending;
        Search::computeRegions(k.D, k.C, k.W, starts, ending);
        EXPECT_EQ(starts, k.starts);
        EXPECT_EQ(ending, k.ending);
    }
    log->clear();
    std::vector<int> starts, ending;
    Search::computeRegions({10, 20, 30, 40}, {75}, 50, starts, ending);
    EXPECT_TRUE(inOrder(log->all(), {"SA: Region  0: first_release_time_delta =   10, last_release_time_delta =   20 "
                                     "[consume_time_delta =   75]\n",
                                     "SA: Region  1: first_release_time_delta =   30, last_release_time_delta =   40 "
                                     "[consume_time_delta = 1000000000]\n"}))
        << log->all();
}

// The scan tests each region but the last at its last index, three per call, and the n-ary
// search (n = 4) then searches the region chosen, or the last region.
TEST_F(Regions, TheScanChoosesTheIntervalOfTheNarySearch) {
    struct Case {
        const char* what;
        std::vector<int> D, C;
        long W;
        std::set<int> passing;
        std::vector<std::vector<int>> offered;  // the scan's calls, then the search's
        const char* searchLine;
        int result;
    } cases[] = {
        {"delta 20 splits: region 0", {10, 20, 30, 40}, {75}, 50, {1, 2, 3}, {{1}, {0, 1}},
         "SA: TD n_search(begin=0, end=1, n=4) returns 1\n", 1},
        {"delta 20 does not split: region 1", {10, 20, 30, 40}, {75}, 50, {3}, {{1}, {2, 3}},
         "SA: TD n_search(begin=2, end=3, n=4) returns 3\n", 3},
        {"five regions, none passes: two scan calls, then the last region", {10, 20, 30, 40, 50},
         {15, 25, 35, 45}, 0, {}, {{0, 1, 2}, {3}, {4}}, "SA: TD n_search(begin=4, end=4, n=4) returns -1\n", -1},
        {"five regions, the second passes in the first call", {10, 20, 30, 40, 50}, {15, 25, 35, 45}, 0, {1, 2},
         {{0, 1, 2}, {1}}, "SA: TD n_search(begin=1, end=1, n=4) returns 1\n", 1},
        {"five regions, the fourth passes in the second call", {10, 20, 30, 40, 50}, {15, 25, 35, 45}, 0, {3, 4},
         {{0, 1, 2}, {3}, {3}}, "SA: TD n_search(begin=3, end=3, n=4) returns 3\n", 3},
        {"one entry: the search at once", {10}, {}, 50, {0}, {{0}}, "SA: TD n_search(begin=0, end=0, n=4) returns 0\n",
         0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        log->clear();
        TableSpace space(k.passing);
        EXPECT_EQ(Search::search(space, k.D, k.C, k.W), k.result);
        EXPECT_EQ(space.offered, k.offered);
        EXPECT_TRUE(has(log->all(), k.searchLine)) << log->all();
    }
    log->clear();
    TableSpace space({1});
    Search::search(space, {10, 20, 30, 40}, {75}, 50);
    EXPECT_TRUE(has(log->all(), "SA: Binary search region with first_release_time_delta =   10, "
                                "last_release_time_time_delta =   20\n"))
        << log->all();
}
