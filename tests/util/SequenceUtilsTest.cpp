/*
 * Checks helpers over sequences: stepping through combinations, copying a SimpleVector into a
 * std::vector and appending a value only if it is absent. The combination tests share a walker
 * that feeds each result back in as the next starting point.
 */
#include <gtest/gtest.h>

#include <vector>

#include "util/SequenceUtils.h"
#include "util/string.h"

namespace {

// Every combination that next_combination visits from the first one, the first included.
template <class T>
std::vector<std::vector<T>> walk(const std::vector<T>& universe, int k) {
    // The first combination is the first k elements, so k must not exceed the size of the
    // universe.
    std::vector<T> comb(universe.begin(), universe.begin() + k);
    std::vector<std::vector<T>> seen{comb};
    // comb is advanced in place, so each state is copied into seen before the next call overwrites
    // it; a return of 0 ends the walk.
    while (next_combination(universe.begin(), universe.end(), comb.begin(), comb.end(), k)) {
        seen.push_back(comb);
        if (seen.size() > 1000) break;  // a broken walk must not loop forever
    }
    EXPECT_EQ(comb, seen.back()) << "the last call leaves the combination unchanged";
    return seen;
}

}  // namespace

// The rightmost position that can still move advances and those after it restart behind it: after
// {1, 4} the 4 is already last, so 1 becomes 2 and the next pair is {2, 3}.
TEST(SequenceUtilsTest, CombinationWalkVisitsEachOnceInOrder) {
    struct Case {
        std::vector<int> universe;
        int k;
        std::vector<std::vector<int>> expect;
    } cases[] = {
        {{1, 2, 3, 4}, 2, {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}},
        {{7, 8, 9}, 1, {{7}, {8}, {9}}},
        {{5, 6, 7}, 3, {{5, 6, 7}}},
        {{1, 2, 3, 4, 5}, 3,
         {{1, 2, 3}, {1, 2, 4}, {1, 2, 5}, {1, 3, 4}, {1, 3, 5}, {1, 4, 5},
          {2, 3, 4}, {2, 3, 5}, {2, 4, 5}, {3, 4, 5}}},
        // Values need not be sorted: the universe's order is the order.
        {{40, 10, 30}, 2, {{40, 10}, {40, 30}, {10, 30}}},
    };
    for (const Case& c : cases) EXPECT_EQ(walk(c.universe, c.k), c.expect) << "k " << c.k;

    // Over object pointers, as the core managers walk their cores.
    int cores[3];
    std::vector<int*> universe{&cores[0], &cores[1], &cores[2]};
    EXPECT_EQ(walk(universe, 2),
              (std::vector<std::vector<int*>>{{&cores[0], &cores[1]}, {&cores[0], &cores[2]},
                                              {&cores[1], &cores[2]}}));
}

TEST(SequenceUtilsTest, CombinationOutsideTheUniverseEndsTheWalk) {
    std::vector<int> universe{1, 2, 3};
    // 9 is not in the universe, so there is no position to advance from: the call returns 0 and
    // leaves comb as it was.
    std::vector<int> comb{9};
    EXPECT_EQ(next_combination(universe.begin(), universe.end(), comb.begin(), comb.end(), 1), 0);
    EXPECT_EQ(comb, std::vector<int>{9});
}

TEST(SequenceUtilsTest, ConvertToStdVector) {
    std::vector<int> target{1, 2, 3, 4, 5};
    convertToStdVector(SimpleVector<int>(), target);
    EXPECT_TRUE(target.empty());

    // Room for 10 but only three used: the conversion must go by the count, not the capacity, and
    // replace the old contents of the target.
    SimpleVector<string> src(10, 5);
    src.insert(string("a"));
    src.insert(string("b"));
    src.insert(string("c"));
    std::vector<string> texts{"old"};
    convertToStdVector(src, texts);
    EXPECT_EQ(texts, (std::vector<string>{"a", "b", "c"}));
    EXPECT_EQ(src.size(), 3);
}

TEST(SequenceUtilsTest, InsertUnique) {
    struct Case {
        int value;
        std::vector<int> after;
    } cases[] = {{4, {1, 4, 2}}, {5, {1, 4, 2, 5}}, {1, {1, 4, 2}}};
    // Each row starts from a fresh unsorted vector; a new value goes to the end and the existing
    // order stays.
    for (const Case& c : cases) {
        std::vector<int> v{1, 4, 2};
        insert_unique(c.value, v);
        EXPECT_EQ(v, c.after) << c.value;
    }
}
