#ifndef GANTREL_TESTS_SPACETABLE_H
#define GANTREL_TESTS_SPACETABLE_H

// Lays out the process's virtual-space table for a test and sets it up as a fresh pass at time 0
// again when the test ends, so that no test sees another's table. reset keeps the times of the
// slots beyond the first two (a new pass overwrites them); a test starts without them.

#include <gtest/gtest.h>

#include <vector>

#include "job/ResourceAmount.h"
#include "job/VirtualSpaces.h"

// The table's layout helpers, for a fixture that has another base.
class SpaceTable {
protected:
    VirtualSpaces& vs = virtual_spaces();

    void fresh() {
        vs.times.resize(0);
        vs.reset(0);
    }

    // vsMap as given, `count` live spaces, current range [first, last], the spare slots as given.
    void layout(const std::vector<int>& map, int count, int first, int last,
                const std::vector<int>& spares = {}) {
        vs.vsMap.resize(0);
        for (int s : map) vs.vsMap.insert(s);
        vs.spareSlots.resize(0);
        for (int s : spares) vs.spareSlots.insert(s);
        vs.count = count;
        vs.first = first;
        vs.last = last;
    }
    // Spaces 0 .. n-1 in slots 0 .. n-1.
    void identity(int n, int first, int last) {
        std::vector<int> map;
        for (int s = 0; s < n; s++) map.push_back(s);
        layout(map, n, first, last);
    }
};

// Sets a counter's projected values of spaces 0.. one space at a time (to 0, then up by the
// value), each under the slot the table gives it.
template <class T, class V>
void putSpaces(ResourceAmount<T>& a, const std::vector<V>& values) {
    for (size_t i = 0; i < values.size(); i++) {
        const int p = static_cast<int>(i);
        a.decreaseVirtual(a.getVirtual(p), p, p);
        a.increaseVirtual(static_cast<T>(values[i]), p, p);
    }
}

class SpaceTableTest : public testing::Test, protected SpaceTable {
protected:
    void SetUp() override { fresh(); }
    void TearDown() override { fresh(); }
};

#endif
