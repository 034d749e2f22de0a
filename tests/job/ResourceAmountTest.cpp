#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/SpaceTable.h"
#include "job/ResourceAmount.h"

namespace {

typedef ResourceAmount<int> IntAmount;
typedef ResourceAmountUnsigned<unsigned long long, long long> U64Amount;
constexpr unsigned long long U64_MAX = ULLONG_MAX;

class ResourceAmountTest : public SpaceTableTest {
protected:
    // The projected values of the live spaces, in space order.
    template <class T>
    std::vector<T> spaces(ResourceAmount<T>& a) {
        std::vector<T> out;
        for (int p = 0; p < vs.count; p++) out.push_back(a.getVirtual(p));
        return out;
    }
};

TEST_F(ResourceAmountTest, NewAmountsReadZeroEverywhereAndKeepTheirConnotation) {
    layout({0, 2, 1}, 3, 1, 2);
    struct Case {
        _amount_connotation c;
        int expected;
    };
    for (Case k : {Case{AMOUNT_AVAILABLE, AMOUNT_AVAILABLE}, Case{AMOUNT_USED, AMOUNT_USED},
                   Case{static_cast<_amount_connotation>(7), 7}}) {
        IntAmount a(k.c);
        EXPECT_EQ(a.getReal(), 0);
        EXPECT_EQ(spaces(a), (std::vector<int>{0, 0, 0}));
        EXPECT_EQ(a.getAmountRequirement(), 0);
        EXPECT_EQ(a.connotation, k.expected);
        EXPECT_EQ(a.virtualAmounts.increment(), 3);
        // The first write to the highest live slot grows the storage; the slots between read 0.
        a.increaseVirtual(4, 2, 2);
        EXPECT_EQ(spaces(a), (std::vector<int>{0, 0, 4}));
    }

    U64Amount u;
    EXPECT_EQ(u.connotation, AMOUNT_USED);
    EXPECT_EQ(u.getReal(), 0u);
    EXPECT_EQ(spaces(u), (std::vector<unsigned long long>{0, 0, 0}));

    identity(1, 0, 0);
    EXPECT_EQ(IntAmount(AMOUNT_USED).virtualAmounts.capacity(), 2);
}

TEST_F(ResourceAmountTest, BoundOverARangeFollowsTheConnotation) {
    identity(3, 0, 0);
    struct Case {
        _amount_connotation c;
        int p, q;
        int expected;
    };
    // Values 7, 3, 9 at spaces 0..2. Any non-zero connotation bounds like "used".
    const Case cases[] = {
        {AMOUNT_AVAILABLE, 0, 2, 3}, {AMOUNT_USED, 0, 2, 9},
        {static_cast<_amount_connotation>(5), 0, 2, 9},
        {AMOUNT_AVAILABLE, 1, 2, 3}, {AMOUNT_USED, 0, 1, 7},
        {AMOUNT_AVAILABLE, 2, 1, 9}, {AMOUNT_USED, 2, 1, 9},  // reversed: the value at p
        {AMOUNT_AVAILABLE, 1, 1, 3},
    };
    for (const Case& k : cases) {
        IntAmount a(k.c);
        putSpaces(a, std::vector<int>{7, 3, 9});
        EXPECT_EQ(a.getVirtual(k.p, k.q), k.expected) << k.c << " " << k.p << ".." << k.q;
        vs.first = k.p;
        vs.last = k.q;
        EXPECT_EQ(a.getVirtual(), k.expected) << "current range " << k.p << ".." << k.q;
    }
}

TEST_F(ResourceAmountTest, ChangesReachTheirSpaces) {
    struct Case {
        const char* what;
        int first, last;  // current range
        void (*apply)(IntAmount&);
        int real;
        std::vector<int> spaces;
    };
    // Real 10 and spaces 1, 2, 3, 4, 5. A real change reaches V0 to the end of the current range
    // (or the given space); a projected change its spaces only.
    const Case cases[] = {
        {"increaseReal(4)", 2, 3, [](IntAmount& a) { a.increaseReal(4); }, 14, {5, 6, 7, 8, 5}},
        {"increaseReal(4, -1)", 2, 3, [](IntAmount& a) { a.increaseReal(4, -1); }, 14, {1, 2, 3, 4, 5}},
        {"increaseReal(4, 0)", 2, 3, [](IntAmount& a) { a.increaseReal(4, 0); }, 14, {5, 2, 3, 4, 5}},
        {"decreaseReal(4)", 2, 3, [](IntAmount& a) { a.decreaseReal(4); }, 6, {-3, -2, -1, 0, 5}},
        {"decreaseReal(4, 4)", 2, 3, [](IntAmount& a) { a.decreaseReal(4, 4); }, 6, {-3, -2, -1, 0, 1}},
        {"setReal(8)", 2, 3, [](IntAmount& a) { a.setReal(8); }, 8, {8, 8, 8, 8, 5}},
        {"setReal(8, -1)", 2, 3, [](IntAmount& a) { a.setReal(8, -1); }, 8, {1, 2, 3, 4, 5}},
        {"increaseVirtual(1, 3, 2)", 1, 3, [](IntAmount& a) { a.increaseVirtual(1, 3, 2); }, 10, {1, 2, 3, 4, 5}},
        {"increaseVirtual(2, 0, 0)", 1, 3, [](IntAmount& a) { a.increaseVirtual(2, 0, 0); }, 10, {3, 2, 3, 4, 5}},
        {"increaseVirtual(2)", 1, 3, [](IntAmount& a) { a.increaseVirtual(2); }, 10, {1, 4, 5, 6, 5}},
        {"decreaseVirtual(1, 3, 4)", 1, 3, [](IntAmount& a) { a.decreaseVirtual(1, 3, 4); }, 10, {1, 2, 3, 3, 4}},
        {"decreaseVirtual(1)", 1, 3, [](IntAmount& a) { a.decreaseVirtual(1); }, 10, {1, 1, 2, 3, 5}},
        {"resetVirtual(0)", 1, 3, [](IntAmount& a) { a.resetVirtual(0); }, 10, {10, 2, 3, 4, 5}},
        {"resetVirtual(3)", 1, 3, [](IntAmount& a) { a.resetVirtual(3); }, 10, {1, 2, 3, 3, 5}},
    };
    for (const Case& k : cases) {
        layout({4, 0, 3, 1, 2}, 5, k.first, k.last);
        IntAmount a(AMOUNT_USED);
        a.setReal(10, -1);
        putSpaces(a, std::vector<int>{1, 2, 3, 4, 5});
        k.apply(a);
        EXPECT_EQ(a.getReal(), k.real) << k.what;
        EXPECT_EQ(spaces(a), k.spaces) << k.what;
    }
}

TEST_F(ResourceAmountTest, OneValueInMostLiveSpacesIsKeptOnceUntilManySpacesDiffer) {
    struct Case {
        const char* what;
        void (*apply)(IntAmount&);
        std::vector<int> spaces;
        bool uniform;
    };
    // Real and every space 6, current range 1..3; spaces 0..5 in slots 4, 0, 3, 1, 2, 5, so the
    // slots past the first write's reach must take the kept value too. Up to four spaces may
    // differ from the rest before the counter keeps its slots.
    const Case cases[] = {
        {"increaseReal(4, 5)", [](IntAmount& a) { a.increaseReal(4, 5); }, {10, 10, 10, 10, 10, 10}, true},
        {"increaseReal(4)", [](IntAmount& a) { a.increaseReal(4); }, {10, 10, 10, 10, 6, 6}, true},
        {"increaseReal(4, 4)", [](IntAmount& a) { a.increaseReal(4, 4); }, {10, 10, 10, 10, 10, 6}, false},
        {"decreaseVirtual(1, 0, 5)", [](IntAmount& a) { a.decreaseVirtual(1, 0, 5); }, {5, 5, 5, 5, 5, 5}, true},
        {"increaseVirtual(2)", [](IntAmount& a) { a.increaseVirtual(2); }, {6, 8, 8, 8, 6, 6}, true},
        {"setReal(6, 2)", [](IntAmount& a) { a.setReal(6, 2); }, {6, 6, 6, 6, 6, 6}, true},
        {"resetVirtual(3)", [](IntAmount& a) { a.resetVirtual(3); }, {6, 6, 6, 6, 6, 6}, true},
        {"setReal(9, -1), resetVirtual(0)", [](IntAmount& a) { a.setReal(9, -1), a.resetVirtual(0); },
         {9, 6, 6, 6, 6, 6}, true},
        {"a trial in space 4 given back",
         [](IntAmount& a) { a.increaseVirtual(3, 4, 4), a.decreaseVirtual(3, 4, 4); }, {6, 6, 6, 6, 6, 6}, true},
        {"four apart, three back, one more apart",
         [](IntAmount& a) { a.increaseVirtual(1, 1, 4), a.decreaseVirtual(1, 1, 3), a.increaseVirtual(1, 5, 5); },
         {6, 6, 6, 6, 7, 7}, true},
        {"three apart, then every space up",
         [](IntAmount& a) { a.increaseVirtual(1, 1, 3), a.increaseReal(2, 5); }, {8, 9, 9, 9, 8, 8}, true},
        {"two apart, then five spaces up", [](IntAmount& a) { a.increaseVirtual(1, 4, 5), a.increaseReal(2, 4); },
         {8, 8, 8, 8, 9, 7}, false},
    };
    for (const Case& k : cases) {
        layout({4, 0, 3, 1, 2, 5}, 6, 1, 3);
        IntAmount a(AMOUNT_USED);
        a.setReal(6, 5);
        ASSERT_TRUE(a.uniform);
        k.apply(a);
        EXPECT_EQ(spaces(a), k.spaces) << k.what;
        EXPECT_EQ(a.uniform, k.uniform) << k.what;
        // A copy reads the same, in either form, and a new space starts from its predecessor.
        IntAmount b(AMOUNT_USED);
        b.increaseVirtual(1, 1, 5);  // five spaces apart: b keeps its slots
        ASSERT_FALSE(b.uniform);
        b = a;
        EXPECT_EQ(spaces(b), k.spaces) << k.what;
        vs.reserveSpaces(7);
        vs.count = 7;
        b.resetVirtual(6);
        EXPECT_EQ(b.getVirtual(6), k.spaces[5]) << k.what;
    }

    // The 64-bit counter's real decrease stops at zero in the kept value as in the slots.
    layout({1, 0}, 2, 0, 1);
    U64Amount u;
    u.setReal(5, 1);
    u.decreaseReal(8, 1);
    EXPECT_EQ(spaces(u), (std::vector<unsigned long long>{0, 0}));
    EXPECT_TRUE(u.uniform);
    u.increaseReal(4, 1);
    u.decreaseReal(1, 0);
    EXPECT_EQ(spaces(u), (std::vector<unsigned long long>{3, 4}));
    EXPECT_EQ(u.getReal(), 3u);
}

struct CapacityCase {
    _amount_connotation c;
    int first, last;
    std::vector<long long> values;  // spaces 0..
    long long amount, limit;
    bool fits;
    int failedSpace;
};

template <class A, class T>
void checkCapacity(VirtualSpaces& vs, const CapacityCase& k) {
    A a;
    a.setAmountConnotation(k.c);
    putSpaces(a, k.values);
    vs.first = k.first;
    vs.last = k.last;
    int failed = 99;
    EXPECT_EQ(a.testVirtual(static_cast<T>(k.amount), static_cast<T>(k.limit), failed), k.fits)
        << "range " << k.first << ".." << k.last << " amount " << k.amount << " limit " << k.limit;
    EXPECT_EQ(failed, k.failedSpace) << "range " << k.first << ".." << k.last << " limit " << k.limit;
    EXPECT_EQ(a.testVirtual(static_cast<T>(k.amount), static_cast<T>(k.limit)), k.fits);
}

struct IntAvailable : IntAmount {
    using IntAmount::operator=;
    IntAvailable() : IntAmount(AMOUNT_AVAILABLE) {}
};

TEST_F(ResourceAmountTest, CapacityTestOfIntAmountsFindsTheEarliestFailingSpace) {
    const CapacityCase cases[] = {
        {AMOUNT_USED, 0, 2, {2, 5, 3}, 2, 6, false, 1},
        {AMOUNT_USED, 0, 2, {2, 5, 3}, 2, 7, true, -1},
        {AMOUNT_USED, 0, 2, {5, 2, 3}, 2, 6, false, 0},
        {AMOUNT_AVAILABLE, 1, 1, {9, 1, 9}, 2, 0, false, 1},
        {AMOUNT_AVAILABLE, 1, 1, {9, 2, 9}, 2, 0, true, -1},
        // The running minimum: space 2 is the first below the limit.
        {AMOUNT_AVAILABLE, 0, 2, {5, 4, 1}, 1, 1, false, 2},
        {AMOUNT_AVAILABLE, 0, 2, {5, 4, 2}, 1, 1, true, -1},
        // True values: no sum or difference fits by wrapping around 32 bits.
        {AMOUNT_USED, 0, 0, {INT_MAX}, 1, INT_MAX, false, 0},
        {AMOUNT_USED, 0, 0, {INT_MIN}, -1, INT_MIN, true, -1},
        {AMOUNT_AVAILABLE, 0, 0, {INT_MIN}, 1, INT_MIN, false, 0},
        {AMOUNT_AVAILABLE, 0, 0, {INT_MAX}, -1, INT_MAX, true, -1},
    };
    identity(3, 0, 0);
    for (const CapacityCase& k : cases) checkCapacity<IntAvailable, int>(vs, k);
}

TEST_F(ResourceAmountTest, CapacityTestOf64BitAmountsNeverWraps) {
    const long long maxAsSigned = static_cast<long long>(U64_MAX);  // converted back to U64_MAX
    const CapacityCase cases[] = {
        {AMOUNT_AVAILABLE, 0, 0, {1}, 2, 0, false, 0},
        {AMOUNT_AVAILABLE, 0, 0, {2}, 2, 0, true, -1},
        {AMOUNT_AVAILABLE, 0, 1, {8, 1}, 2, 0, false, 1},
        {AMOUNT_USED, 0, 0, {maxAsSigned - 1}, 5, maxAsSigned, false, 0},
        {AMOUNT_USED, 0, 0, {maxAsSigned - 5}, 5, maxAsSigned, true, -1},
        {AMOUNT_USED, 0, 1, {1, 6}, 4, 9, false, 1},
    };
    identity(2, 0, 0);
    for (const CapacityCase& k : cases) checkCapacity<U64Amount, unsigned long long>(vs, k);
}

TEST_F(ResourceAmountTest, StagedRequirementsMoveAmountsByConnotation) {
    struct Case {
        _amount_connotation c;
        void (*apply)(IntAmount&);
        const char* what;
        int real;
        std::vector<int> spaces;
    };
    // Real 10, spaces 10, 10, 10, 10; current range [1, 2]; requirement 3.
    const Case cases[] = {
        {AMOUNT_USED, [](IntAmount& a) { a.decreaseVirtualResourcesByRequirements(); }, "used, consume projected",
         10, {10, 13, 13, 10}},
        {AMOUNT_AVAILABLE, [](IntAmount& a) { a.decreaseVirtualResourcesByRequirements(); },
         "available, consume projected", 10, {10, 7, 7, 10}},
        {AMOUNT_USED, [](IntAmount& a) { a.increaseVirtualResourcesByRequirements(); }, "used, give back projected",
         10, {10, 7, 7, 10}},
        {AMOUNT_AVAILABLE, [](IntAmount& a) { a.increaseVirtualResourcesByRequirements(); },
         "available, give back projected", 10, {10, 13, 13, 10}},
        {AMOUNT_USED, [](IntAmount& a) { a.decreaseRealResourcesByRequirements(); }, "used, consume real", 13,
         {13, 13, 13, 10}},
        {AMOUNT_AVAILABLE, [](IntAmount& a) { a.decreaseRealResourcesByRequirements(); }, "available, consume real",
         7, {7, 7, 7, 10}},
        {AMOUNT_USED, [](IntAmount& a) { a.increaseRealResourcesByRequirements(); }, "used, give back real", 7,
         {7, 7, 7, 10}},
        {AMOUNT_AVAILABLE, [](IntAmount& a) { a.increaseRealResourcesByRequirements(); },
         "available, give back real", 13, {13, 13, 13, 10}},
    };
    for (const Case& k : cases) {
        identity(4, 1, 2);
        IntAmount a(k.c);
        a.setReal(10, 3);
        a.increaseRequirement(5);
        a.decreaseRequirement(2);
        k.apply(a);
        EXPECT_EQ(a.getReal(), k.real) << k.what;
        EXPECT_EQ(spaces(a), k.spaces) << k.what;
        EXPECT_EQ(a.getAmountRequirement(), 3) << k.what << ": the requirement stays staged";
    }
}

TEST_F(ResourceAmountTest, NegativeRequirementsApplyAsNothing) {
    identity(3, 0, 2);
    IntAmount a(AMOUNT_USED);
    a.decreaseRequirement(2);
    EXPECT_EQ(a.getAmountRequirement(), -2);
    EXPECT_EQ(a.getBoundedAmountRequirement(), 0);
    a.decreaseVirtualResourcesByRequirements();
    a.decreaseRealResourcesByRequirements();
    EXPECT_EQ(a.getReal(), 0);
    EXPECT_EQ(spaces(a), (std::vector<int>{0, 0, 0}));

    // The unsigned counter reads a requirement with its top bit set as negative.
    U64Amount u;
    u.decreaseRequirement(2);
    EXPECT_EQ(u.getAmountRequirement(), U64_MAX - 1);
    EXPECT_EQ(u.getBoundedAmountRequirement(), 0u);
    u.decreaseVirtualResourcesByRequirements();
    u.decreaseRealResourcesByRequirements();
    EXPECT_EQ(u.getReal(), 0u);
    EXPECT_EQ(spaces(u), (std::vector<unsigned long long>{0, 0, 0}));
    u.increaseRequirement(7);
    EXPECT_EQ(u.getBoundedAmountRequirement(), 5u);

    // The plain 64-bit counter takes its requirement as it is.
    ResourceAmount<unsigned long long> plain(AMOUNT_USED);
    plain.decreaseRequirement(2);
    EXPECT_EQ(plain.getBoundedAmountRequirement(), U64_MAX - 1);
}

TEST_F(ResourceAmountTest, UnsignedRealDecreaseStopsAtZero) {
    identity(3, 0, 1);
    struct Case {
        const char* what;
        void (*apply)(U64Amount&);
        unsigned long long real;
        std::vector<unsigned long long> spaces;
    };
    // Real 3, spaces 5, 6, 7; current range [0, 1].
    const Case cases[] = {
        {"decreaseReal(10)", [](U64Amount& a) { a.decreaseReal(10); }, 0, {2, 3, 7}},
        {"decreaseReal(10, 2)", [](U64Amount& a) { a.decreaseReal(10, 2); }, 0, {2, 3, 4}},
        {"decreaseReal(10, -1)", [](U64Amount& a) { a.decreaseReal(10, -1); }, 0, {5, 6, 7}},
        {"decreaseReal(2)", [](U64Amount& a) { a.decreaseReal(2); }, 1, {3, 4, 7}},
        // The base class's requirement operations reach the clamped form through the virtual table.
        {"give back a requirement of 10",
         [](U64Amount& a) {
             a.increaseRequirement(10);
             a.increaseRealResourcesByRequirements();
         },
         0, {2, 3, 7}},
        {"through a base reference",
         [](U64Amount& a) {
             ResourceAmount<unsigned long long>& base = a;
             base.decreaseReal(10);
         },
         0, {2, 3, 7}},
    };
    for (const Case& k : cases) {
        U64Amount a;
        a.setReal(3, -1);
        putSpaces(a, std::vector<unsigned long long>{5, 6, 7});
        k.apply(a);
        EXPECT_EQ(a.getReal(), k.real) << k.what;
        EXPECT_EQ(spaces(a), k.spaces) << k.what;
    }
}

TEST_F(ResourceAmountTest, TextFormNamesSlotsInSpaceOrder) {
    layout({0, 2, 1}, 3, 1, 2);
    IntAmount a(AMOUNT_AVAILABLE);
    a.setReal(5, -1);
    a.increaseRequirement(2);
    putSpaces(a, std::vector<int>{5, 4, 3});
    EXPECT_EQ(std::string(string(a).c_str()), "cVS:1 Real:5 Req:2 V0:5 V2:4 V1:3");

    a.setReal(-1, -1);
    a.decreaseRequirement(5);
    putSpaces(a, std::vector<int>{-7, 0, 2147483647});
    EXPECT_EQ(std::string(string(a).c_str()), "cVS:1 Real:-1 Req:-3 V0:-7 V2:0 V1:2147483647");

    identity(1, 0, 0);
    U64Amount u;
    u.decreaseRequirement(1);
    u.setReal(U64_MAX, 0);
    EXPECT_EQ(std::string(string(u).c_str()),
              "cVS:0 Real:18446744073709551615 Req:18446744073709551615 V0:18446744073709551615");
}

TEST_F(ResourceAmountTest, ValuesStayInTheirSlotsWhenTheTableChanges) {
    // Spaces 0, 1, 2 in slots 0, 2, 1; slot 3 is spare.
    layout({0, 2, 1}, 3, 0, 2, {3});
    IntAmount a(AMOUNT_USED);
    a.increaseVirtual(10, 1, 1);
    a.increaseVirtual(20, 2, 2);
    EXPECT_EQ(spaces(a), (std::vector<int>{0, 10, 20}));

    // Reordering spaces 1 and 2 moves no value: each slot keeps its own.
    vs.vsMap[1] = 1;
    vs.vsMap[2] = 2;
    EXPECT_EQ(spaces(a), (std::vector<int>{0, 20, 10}));

    // A fourth space reuses the spare slot; it starts from its predecessor and leaves the
    // others alone.
    vs.reserveSpaces(4);
    vs.count = 4;
    ASSERT_EQ(vs.slot(3), 3);
    a.resetVirtual(3);
    EXPECT_EQ(spaces(a), (std::vector<int>{0, 20, 10, 10}));
    a.increaseVirtual(1, 3, 3);
    EXPECT_EQ(spaces(a), (std::vector<int>{0, 20, 10, 11}));

    // A counter built now reads 0 in every live space, the spare slot taken included, and a
    // reset of that space starts from its predecessor.
    IntAmount b(AMOUNT_USED);
    EXPECT_EQ(spaces(b), (std::vector<int>{0, 0, 0, 0}));
    b.increaseReal(3, 2);
    b.resetVirtual(3);
    EXPECT_EQ(spaces(b), (std::vector<int>{3, 3, 3, 3}));
}

TEST_F(ResourceAmountTest, SpacesWithoutASlotReadZeroAndTakeNoWrite) {
    identity(6, 0, 7);  // the range runs past the table's map
    IntAmount a(AMOUNT_USED);
    a.increaseReal(5);
    a.increaseVirtual(1);
    a.increaseVirtual(1, 1, 7);  // five spaces apart from space 0: the counter keeps its slots
    EXPECT_EQ(a.getReal(), 5);
    EXPECT_EQ(spaces(a), (std::vector<int>{6, 7, 7, 7, 7, 7}));
    EXPECT_EQ(a.getVirtual(7), 0);
    EXPECT_EQ(a.getVirtual(-1), 0);
    EXPECT_EQ(a.virtualAmounts.size(), 6);
}

// A sweep's copies into several new spaces read as the copies made one by one, whether the
// counter keeps one value or its slots: new slots past the end of its storage, a new space after
// the one made just before it, V0 from the real amount and a predecessor in a slot the counter
// never wrote.
TEST_F(ResourceAmountTest, ASweepsCopiesReadAsCopiesMadeOneByOne) {
    struct Case {
        const char* what;
        std::vector<int> map;    // spaces 0..5 were in slots 0..5; new spaces take slots 6 and up
        std::vector<int> fresh;  // the new spaces, ascending
    };
    const Case cases[] = {
        {"between and after", {0, 1, 6, 7, 2, 3, 4, 5, 8, 9}, {2, 3, 8, 9}},
        {"V0, and after a slot never written", {6, 0, 1, 2, 3, 4, 5, 9, 7}, {0, 8}},
    };
    struct Form {
        const char* what;
        std::vector<int> values;  // spaces 0..5 before
        bool uniform;
    };
    const Form forms[] = {{"one value", {6, 6, 6, 6, 6, 6}, true},
                          {"one value and four apart", {6, 6, 1, 2, 3, 4}, true},
                          {"its slots", {1, 2, 3, 4, 5, 6}, false}};
    for (const Case& k : cases) {
        for (const Form& f : forms) {
            identity(6, 0, 5);
            IntAmount a(AMOUNT_USED);
            a.setReal(6, 5);
            a.setReal(40, -1);
            putSpaces(a, f.values);
            ASSERT_EQ(a.uniform, f.uniform) << f.what;
            ASSERT_LE(a.virtualAmounts.size(), 6);
            IntAmount one = a;
            const int n = static_cast<int>(k.map.size());
            layout(k.map, n, 0, n - 1);
            a.resetVirtual(vs.copiesInto(k.fresh));
            for (int p : k.fresh) one.resetVirtual(p);
            EXPECT_EQ(spaces(a), spaces(one)) << k.what << ", " << f.what;
            EXPECT_EQ(a.getVirtual(k.fresh.front()), k.fresh.front() == 0 ? 40 : f.values[1]) << k.what;
        }
    }
    // A change of a counter that keeps its slots reaches a space past the end of its storage.
    identity(6, 0, 5);
    IntAmount a(AMOUNT_USED);
    putSpaces(a, std::vector<int>{1, 2, 3, 4, 5, 6});
    ASSERT_FALSE(a.uniform);
    layout({0, 1, 2, 9, 3, -1, 4}, 7, 0, 6);
    a.increaseVirtual(10, 1, 6);
    EXPECT_EQ(spaces(a), (std::vector<int>{1, 12, 13, 10, 14, 0, 15}));
}

// Every change of a watched amount's values counts up the table's count of changes; a change
// of its staged requirement, a read, or any change of an amount not watched leaves it alone.
TEST_F(ResourceAmountTest, AWatchedAmountCountsEveryChangeOfItsValues) {
    struct Case {
        const char* what;
        std::function<void(IntAmount&)> change;
        bool counted;
    };
    const Case cases[] = {
        {"real and every space", [](IntAmount& a) { a.setReal(9); }, true},
        {"real raised", [](IntAmount& a) { a.increaseReal(1); }, true},
        {"real only", [](IntAmount& a) { a.decreaseReal(1, -1); }, true},
        {"spaces raised", [](IntAmount& a) { a.increaseVirtual(1, 1, 2); }, true},
        {"the range lowered", [](IntAmount& a) { a.decreaseVirtual(1); }, true},
        {"the requirement consumed",
         [](IntAmount& a) {
             a.increaseRequirement(1);
             a.decreaseVirtualResourcesByRequirements();
         },
         true},
        {"a space copied from its predecessor", [](IntAmount& a) { a.resetVirtual(3); }, true},
        {"new spaces copied in one sweep",
         [this](IntAmount& a) {
             layout({0, 1, 6, 7, 2, 3, 4, 5}, 8, 0, 7);
             a.resetVirtual(vs.copiesInto({2, 3}));
         },
         true},
        {"the connotation", [](IntAmount& a) { a.setAmountConnotation(AMOUNT_AVAILABLE); }, true},
        {"another amount's values", [](IntAmount& a) { a = IntAmount(AMOUNT_USED); }, true},
        {"the requirement only",
         [](IntAmount& a) {
             a.increaseRequirement(2);
             a.resetRequirement();
         },
         false},
        {"reads", [](IntAmount& a) { EXPECT_TRUE(a.testVirtual(1, 100)); EXPECT_EQ(a.getVirtual(), 6); }, false},
    };
    for (const Case& c : cases) {
        for (bool watched : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (watched ? ", watched" : ", not watched"));
            identity(6, 0, 5);
            IntAmount a(AMOUNT_USED);
            a.setReal(3, -1);
            putSpaces(a, std::vector<int>{1, 2, 3, 4, 5, 6});
            ASSERT_FALSE(a.uniform);
            if (watched) a.watch();
            const uint64_t before = vs.watchedChanges.load();
            c.change(a);
            EXPECT_EQ(vs.watchedChanges.load() != before, watched && c.counted);
        }
    }
}

TEST_F(ResourceAmountTest, CopiesKeepEveryValueAcrossVectorGrowth) {
    layout({0, 2, 1}, 3, 1, 2);
    U64Amount src;
    src.setReal(9, 2);
    src.increaseVirtual(4, 2, 2);
    src.increaseRequirement(3);
    src.setAmountConnotation(AMOUNT_AVAILABLE);

    // Counters held by value in a growable array: growth copies them with their assignment.
    SimpleVector<U64Amount> held(1, 1);
    held[0] = src;
    for (int i = 1; i < 6; i++) held[i].setReal(static_cast<unsigned long long>(i), -1);
    ASSERT_GT(held.capacity(), 1);
    U64Amount& copy = held[0];
    EXPECT_EQ(copy.getReal(), 9u);
    EXPECT_EQ(spaces(copy), (std::vector<unsigned long long>{9, 9, 13}));
    EXPECT_EQ(copy.getAmountRequirement(), 3u);
    EXPECT_EQ(copy.connotation, AMOUNT_AVAILABLE);
    EXPECT_EQ(held[5].getReal(), 5u);
    EXPECT_EQ(held[5].connotation, AMOUNT_USED);

    // The copy owns its values.
    copy.increaseVirtual(1, 0, 0);
    EXPECT_EQ(src.getVirtual(0), 9u);
}

TEST_F(ResourceAmountTest, CpuSetAmountsStartEmptyAndCopyTheirSets) {
    identity(2, 0, 1);
    ResourceAmountDiscrete used;
    EXPECT_EQ(&used.vspaces, &vs);
    EXPECT_TRUE(used.realAmount.isEmpty());
    EXPECT_TRUE(used.requirement.isEmpty());
    EXPECT_EQ(used.virtualAmounts.capacity(), 2);
    EXPECT_EQ(used.virtualAmounts.increment(), 3);

    used.realAmount.set(1);
    used.virtualAmounts[vs.slot(1)].set(3);
    used.requirement.set(0);
    ResourceAmountDiscrete copy;
    copy = used;
    EXPECT_EQ(std::string(string(copy.realAmount).c_str()), "1");
    EXPECT_EQ(std::string(string(copy.virtualAmounts[1]).c_str()), "3");
    EXPECT_EQ(std::string(string(copy.requirement).c_str()), "0");
    copy.virtualAmounts[1].set(2);
    EXPECT_FALSE(used.virtualAmounts[1].test(2));
}

}  // namespace
