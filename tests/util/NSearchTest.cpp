// The n-ary search over tables of predicates: the result, what each call offers and how many
// calls it takes.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "util/NSearch.h"

namespace {

// Answers by a predicate on the index and keeps every list it was offered.
class Space : public nSearchSpace {
public:
    explicit Space(std::function<bool(int)> p) : passes(std::move(p)) {}
    int lowestCandidate(const std::vector<int>& candidates) override {
        offered.push_back(candidates);
        for (size_t i = 0; i < candidates.size(); i++)
            if (passes(candidates[i])) return static_cast<int>(i);
        return -1;
    }
    bool wasOffered(int index) const {
        for (const auto& list : offered)
            for (int i : list)
                if (i == index) return true;
        return false;
    }
    std::function<bool(int)> passes;
    std::vector<std::vector<int>> offered;
};

// The calls an interval of `size` indexes may take: the least k with (n + 1)^k >= size + 1.
// Each call leaves at most floor(size / (n + 1)) indexes: its n indexes cut the rest into n + 1
// parts, the longest of them ceil((size - n) / (n + 1)) long.
int callBound(long size, int n) {
    int k = 0;
    for (long reach = 1; reach < size + 1; reach *= n + 1) k++;
    return k;
}

// Every list is non-empty, ascending, inside [begin, end] and at most n long.
void expectListsInside(const Space& space, int begin, int end, int n) {
    for (const auto& list : space.offered) {
        ASSERT_FALSE(list.empty());
        EXPECT_LE(static_cast<int>(list.size()), n);
        for (size_t i = 0; i < list.size(); i++) {
            EXPECT_GE(list[i], begin);
            EXPECT_LE(list[i], end);
            if (i > 0) {
                EXPECT_LT(list[i - 1], list[i]);
            }
        }
    }
}

}  // namespace

// Monotone predicates: every threshold position of intervals of 1 to 40 indexes, at an offset
// and from 0, with nothing passing as the last case (threshold past the end) and everything
// passing as the first. The lowest passing index comes back and was offered; the calls stay
// within the bound.
TEST(NSearchTest, FindsTheLowestPassingIndexWithinTheCallBound) {
    for (int n : {1, 2, 3, 4}) {
        for (int begin : {0, 7}) {
            for (int size = 1; size <= 40; size++) {
                const int end = begin + size - 1;
                for (int threshold = begin; threshold <= end + 1; threshold++) {
                    SCOPED_TRACE("n=" + std::to_string(n) + " [" + std::to_string(begin) + ", " +
                                 std::to_string(end) + "] threshold " + std::to_string(threshold));
                    Space space([threshold](int i) { return i >= threshold; });
                    const int result = n_search(begin, end, n, &space);
                    if (threshold > end) {
                        EXPECT_LT(result, 0);
                    } else {
                        EXPECT_EQ(result, threshold);
                        EXPECT_TRUE(space.wasOffered(threshold));
                    }
                    expectListsInside(space, begin, end, n);
                    EXPECT_LE(static_cast<int>(space.offered.size()), callBound(size, n));
                    EXPECT_GE(space.offered.size(), 1u);
                }
            }
        }
    }
}

// The cases the top-dog search meets: one entry, an interval of up to n entries (one call that
// offers all of them), and n = 4 over a longer interval.
TEST(NSearchTest, ShortIntervalsAreAskedInOneCall) {
    struct Case {
        int begin, end, threshold;
        int result;
        std::vector<std::vector<int>> offered;
    } cases[] = {
        {0, 0, 0, 0, {{0}}},
        {0, 0, 1, -1, {{0}}},
        {2, 3, 3, 3, {{2, 3}}},
        {2, 3, 4, -1, {{2, 3}}},
        {0, 3, 0, 0, {{0, 1, 2, 3}}},
        // Ten indexes: four points leave parts of one and two indexes; a threshold at 8 is in
        // the last part, which the second call offers whole.
        {0, 9, 8, 8, {{1, 3, 5, 7}, {8, 9}}},
        {0, 9, 2, 2, {{1, 3, 5, 7}, {2}}},
        {0, 9, 10, -1, {{1, 3, 5, 7}, {8, 9}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("[" + std::to_string(k.begin) + ", " + std::to_string(k.end) + "] threshold " +
                     std::to_string(k.threshold));
        Space space([&k](int i) { return i >= k.threshold; });
        EXPECT_EQ(n_search(k.begin, k.end, 4, &space), k.result);
        EXPECT_EQ(space.offered, k.offered);
    }
}

// Whatever the predicate: a result of 0 or more is an offered index that passed; a negative
// result means nothing offered passed. An empty interval, or no space, asks nothing.
TEST(NSearchTest, TheResultIsAnOfferedPassingIndexOrNothingPassed) {
    const std::set<int> pass_sets[] = {{}, {5}, {0, 17}, {3, 4, 30}, {12, 13, 14, 15, 16, 17, 18, 19, 20}, {31}};
    for (const std::set<int>& passing : pass_sets) {
        Space space([&passing](int i) { return passing.count(i) > 0; });
        const int result = n_search(0, 31, 4, &space);
        bool anyOfferedPassed = false;
        for (const auto& list : space.offered)
            for (int i : list) anyOfferedPassed = anyOfferedPassed || passing.count(i) > 0;
        if (result >= 0) {
            EXPECT_TRUE(passing.count(result) > 0) << result;
            EXPECT_TRUE(space.wasOffered(result)) << result;
        } else {
            EXPECT_FALSE(anyOfferedPassed);
        }
        expectListsInside(space, 0, 31, 4);
    }

    Space none([](int) { return true; });
    EXPECT_LT(n_search(3, 2, 4, &none), 0);
    EXPECT_TRUE(none.offered.empty());
    EXPECT_LT(n_search(0, 5, 4, nullptr), 0);
}

// Indexes at the top of the int range are offered without wrapping.
TEST(NSearchTest, TheTopOfTheIndexRange) {
    const int top = 2147483647;
    Space space([top](int i) { return i == top; });
    EXPECT_EQ(n_search(top - 9, top, 4, &space), top);
    expectListsInside(space, top - 9, top, 4);
    Space none([](int) { return false; });
    EXPECT_LT(n_search(top - 9, top, 4, &none), 0);
    EXPECT_LE(static_cast<int>(none.offered.size()), callBound(10, 4));
}
