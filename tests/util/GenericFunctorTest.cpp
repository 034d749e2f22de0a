// GenericFunctor: applying it calls the member function on the element, with no argument, the
// first array, or both, as the member takes them.

#include <gtest/gtest.h>

#include <vector>

#include "util/GenericFunctor.h"

namespace {

struct Counter {
    void bump() { calls++; }
    int add(int* by) { return total += *by; }
    void scale(int* by, int* times) { total = (total + *by) * *times; }
    int calls = 0;
    int total = 0;
};

}  // namespace

TEST(GenericFunctorTest, CallsTheMemberOnEachElement) {
    std::vector<Counter> all(3);
    GenericFunctor<Counter, void, void (Counter::*)(), int****, int*****> bump(&Counter::bump);
    for (Counter& c : all) bump(&c);
    bump(all[1]);
    EXPECT_EQ(all[0].calls, 1);
    EXPECT_EQ(all[1].calls, 2);
    EXPECT_EQ(all[2].calls, 1);

    int two = 2, three = 3;
    GenericFunctor<Counter, int, int (Counter::*)(int*), int*, int*> add(&Counter::add, &two);
    EXPECT_EQ(add(all[0]), 2);
    EXPECT_EQ(add(all[0]), 4);
    GenericFunctor<Counter, void, void (Counter::*)(int*, int*), int*, int*> scale(&Counter::scale, &two, &three);
    scale(all[0]);
    EXPECT_EQ(all[0].total, 18);
    EXPECT_EQ(all[2].total, 0);
}
