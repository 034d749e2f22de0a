// The reuse weights of torus partitions: a partition's weight written into the components it
// occupies, a candidate's reuse weight vector built from what its components carry (on a
// machine built from the simulated control system, opened with dlopen as the bridge, with
// partitions booted there and read back), the vector's text form, and the preference between
// two candidates.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TorusCounts.h"
#include "cm/model/cmMhPartition.h"
#include "cm/model/cmMhPartitionManager.h"
#include "cm/torus/cmMhNodeCard.h"
#include "cm/torus/cmMhWire.h"

namespace {

const char kMachine[] = "SIZE = 4 x 2 x 1\nMACHINE_NAME = MH-reuse\n";

// A partition of no machine with the weights met, in order, each with the id of the partition
// that carries it.
struct Met {
    int weight;
    const char* id;
};
void meet(cmMhPartition& p, const std::vector<Met>& met) {
    for (const Met& m : met) p.reuse_weight_vector_insert(m.weight, string(m.id));
}

std::vector<std::string> texts(const std::vector<string>& v) {
    std::vector<std::string> out;
    for (const string& s : v) out.push_back(s.c_str());
    return out;
}

class TorusReuseWeightsTest : public TorusSimulator {
protected:
    void SetUp() override {
        TorusSimulator::SetUp();
        describe(kMachine);
        ASSERT_TRUE(build(machine));
    }
    // The partition booted in the control system and read into the table.
    cmMhPartition* booted(const TorusPartition& p) {
        EXPECT_EQ(defineAndBoot(p), 0) << p.id;
        if (!p.nodeCards.empty()) {
            EXPECT_EQ(ctl({"override", "partition", p.id, "10006", "32"}), 0) << why;
        }
        cmMhPartition* got = parts.getPartition(string(p.id.c_str()));
        EXPECT_EQ(got->loadResources(), 0);
        return got;
    }
    cmMhBP* bp(const char* id) { return *machine.bpHash.find(id); }
    cmMhNodeCard* nodeCard(const char* bpId, const char* id) { return *bp(bpId)->nodeCardsByName.find(id); }
    cmMhWire* wire(const char* id) { return *machine.wireHash.find(id); }

    cmMhMachine machine;
    cmMhPartitionManager parts{&machine};
};

}  // namespace

// A small partition writes its weight into its node cards, a large one into its base
// partitions and wires, not into their node cards; the candidates then meet those weights with
// the ids of the partitions on the components, as the control system reports them.
TEST_F(TorusReuseWeightsTest, PartitionsWriteTheirWeightsAndCandidatesMeetThem) {
    cmMhPartition* s1 = booted({"S1", {"R000"}, {{"N00", {"J00"}}, {"N01", {"J00"}}}});
    cmMhPartition* l2 = booted({"L2", {"R010", "R110"}, {}, {{"SX-R010", {{4, 0}}}, {"SX-R110", {{0, 3}}}}});
    cmMhPartition* d1 = booted({"D1", {"R300"}});
    ASSERT_TRUE(build(machine));  // the refresh reads the partitions now on the components
    s1->_reuse_weight = 3;
    l2->_reuse_weight = 2;
    d1->_reuse_weight = 1;
    for (cmMhPartition* p : {s1, l2, d1}) p->update_reuse_weights();

    EXPECT_EQ(nodeCard("R000", "N00")->reuseWeight, 3);
    EXPECT_EQ(nodeCard("R000", "N01")->reuseWeight, 3);
    EXPECT_EQ(nodeCard("R000", "N02")->reuseWeight, 0);
    EXPECT_EQ(bp("R000")->reuseWeight, 0);
    EXPECT_EQ(bp("R010")->reuseWeight, 2);
    EXPECT_EQ(bp("R110")->reuseWeight, 2);
    EXPECT_EQ(wire("WX-R010-R110")->reuseWeight, 2);
    EXPECT_EQ(nodeCard("R010", "N00")->reuseWeight, 0);
    EXPECT_EQ(bp("R300")->reuseWeight, 1);
    EXPECT_EQ(wire("WX-R000-R100")->reuseWeight, 0);

    // A large candidate meets the small partition through its base partition's node cards.
    cmMhPartition large(&machine);
    ASSERT_TRUE(linkPartition(large, {"C1", {"R000", "R010", "R110", "R300"}, {}, {}, {"WX-R010-R110"}, 2048}));
    large.compute_reuse_weight_vector();
    EXPECT_EQ(large._reuse_weight_vector, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(texts(large._weight_two_names), std::vector<std::string>{"L2"});
    EXPECT_EQ(texts(large._weight_one_names), std::vector<std::string>{"D1"});
    EXPECT_EQ(large.reuse_weight_vector_string(), "{1, 2, 3},|W2|=1,|W1|=1");
    // A small one only through its own node cards; a second computation starts afresh.
    cmMhPartition small(&machine);
    ASSERT_TRUE(linkPartition(small, {"C2", {"R000"}, {"N01", "N02"}, {}, {}, 64}));
    meet(small, {{5, "X"}, {1, "Y"}});
    small.compute_reuse_weight_vector();
    EXPECT_EQ(small.reuse_weight_vector_string(), "{3},|W2|=0,|W1|=0");
    // Nothing weighted on its components: an empty vector.
    cmMhPartition clear(&machine);
    ASSERT_TRUE(linkPartition(clear, {"C3", {"R100", "R200"}, {}, {}, {}, 1024}));
    clear.compute_reuse_weight_vector();
    EXPECT_TRUE(clear._reuse_weight_vector.empty());
    EXPECT_EQ(clear.reuse_weight_vector_string(), "{},|W2|=0,|W1|=0");
}

// Weights enter the vector once each, in order; 0 changes nothing; the ids of weights 1 and 2
// enter their sets once each, in the order met.
TEST(TorusReuseWeightVector, WeightsAndIdsEnterOnce) {
    cmMhPartition p;
    meet(p, {{5, "B"}, {0, "Z"}, {2, "A"}, {2, "A"}, {2, "C"}, {1, "D"}, {5, "E"}, {0, "Z"}});
    EXPECT_EQ(p._reuse_weight_vector, (std::vector<int>{1, 2, 5}));
    EXPECT_EQ(texts(p._weight_two_names), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(texts(p._weight_one_names), std::vector<std::string>{"D"});
    EXPECT_EQ(p.reuse_weight_vector_string(), "{1, 2, 5},|W2|=2,|W1|=1");

    cmMhPartition q;
    meet(q, {{2, "A"}, {5, "B"}, {2, "A"}});
    EXPECT_EQ(q.reuse_weight_vector_string(), "{2, 5},|W2|=1,|W1|=0");
    cmMhPartition none;
    meet(none, {{0, "A"}});
    EXPECT_EQ(none.reuse_weight_vector_string(), "{},|W2|=0,|W1|=0");
}

// Whether the new candidate is preferred to the best so far.
TEST(TorusReuseWeightVector, TheCandidateThatDisturbsLessIsPreferred) {
    struct Case {
        const char* name;
        std::vector<Met> best, candidate;
        bool preferred;
    };
    const Case cases[] = {
        {"lower highest weight", {{2, "A"}, {5, "B"}}, {{3, "C"}, {4, "D"}}, true},
        {"higher highest weight", {{3, "C"}, {4, "D"}}, {{2, "A"}, {5, "B"}}, false},
        {"equal top, more weights", {{3, "C"}}, {{2, "A"}, {3, "C"}}, false},
        {"equal top, fewer weights", {{2, "A"}, {3, "C"}}, {{3, "C"}}, true},
        {"lower second weight", {{2, "A"}, {4, "B"}}, {{1, "D"}, {4, "B"}}, true},
        {"none against some", {}, {{1, "D"}}, false},
        {"some against none", {{1, "D"}}, {}, true},
        {"none against none", {}, {}, false},
        {"equal {2}, more unclaimed partitions", {{2, "A"}}, {{2, "A"}, {2, "B"}}, false},
        {"equal {2}, fewer unclaimed partitions", {{2, "A"}, {2, "B"}}, {{2, "A"}}, true},
        {"equal {1}, fewer departing partitions", {{1, "A"}, {1, "B"}}, {{1, "C"}}, true},
        // An unclaimed reusable partition weighs 10000 departing ones.
        {"equal {1, 2}, more departing partitions",
         {{1, "A"}, {2, "B"}},
         {{1, "C"}, {1, "D"}, {1, "E"}, {2, "F"}},
         false},
        {"equal {1, 2}, one unclaimed less",
         {{1, "A"}, {2, "B"}, {2, "G"}},
         {{1, "C"}, {1, "D"}, {1, "E"}, {2, "F"}},
         true},
        // The sets count only for weights among the two lowest.
        {"equal {2, 3, 4}, the sets count",
         {{2, "A"}, {2, "B"}, {3, "C"}, {4, "D"}},
         {{2, "A"}, {3, "C"}, {4, "D"}},
         true},
        {"equal {1, 3, 4}, the same departing partition",
         {{1, "A"}, {3, "C"}, {4, "D"}},
         {{1, "A"}, {3, "C"}, {4, "D"}},
         false},
        {"equal {3, 4}: a tie keeps the best", {{3, "A"}, {4, "B"}}, {{4, "B"}, {3, "A"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cmMhPartition best, candidate;
        meet(best, c.best);
        meet(candidate, c.candidate);
        EXPECT_EQ(best.compare_reuse_weight_vector(&candidate), c.preferred);
    }
}
