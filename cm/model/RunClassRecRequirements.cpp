// RunClassRec: the staged requirement of a run class applied with its machine's counters, and
// the class record's cluster-wide amounts kept in step with it.
//
// A class's free initiators on a machine are bounded twice: by the class's own maximum there
// (`max` less `count`) and by the machine's free starters of the class's kind, which the caller
// measured before and after applying the same step's requirement to the machine's counters. At
// every point (the real value or a virtual space) the class record's `avail_initiators` moves by
// the change of that bounded number, and `avail_machines` moves by one where the bounded number
// crosses between none and some.
//
// No lock is taken here: the caller holds the machine's lock, and the class record's amounts have
// no lock of their own.

#include <algorithm>

#include "cm/model/ClassRec.h"
#include "cm/model/RunClassRec.h"
#include "job/VirtualSpaces.h"

namespace {

// The run class's own free initiators at each point: the real value first when `real` is set,
// then the spaces first..last.
std::vector<int> ownFree(const RunClassRec& rc, bool real, int first, int last) {
    std::vector<int> out;
    out.reserve(static_cast<size_t>((real ? 1 : 0) + (last >= first ? last - first + 1 : 0)));
    if (real) out.push_back(rc.max - rc.count.getReal());
    for (int s = first; s <= last; s++) out.push_back(rc.max - rc.count.getVirtual(s));
    return out;
}

// The bounded free initiators at one position before and after the change.
struct Bounded {
    int before;
    int after;
    // What the change took (a decrease) or gave (an increase), never below 0.
    int loss() const { return std::max(before - after, 0); }
    int gain() const { return std::max(after - before, 0); }
    bool emptied() const { return before > 0 && after <= 0; }
    bool filled() const { return before <= 0 && after > 0; }
};

// The bounded values of every position that all four vectors hold.
std::vector<Bounded> bounded(const std::vector<int>& own_before, const std::vector<int>& own_after,
                             const std::vector<int>& free_before, const std::vector<int>& free_after) {
    size_t n = std::min({own_before.size(), own_after.size(), free_before.size(), free_after.size()});
    std::vector<Bounded> out(n);
    for (size_t p = 0; p < n; p++)
        out[p] = Bounded{std::min(own_before[p], free_before[p]), std::min(own_after[p], free_after[p])};
    return out;
}

// The two virtual operations over the current range (position k is the space first + k): the
// decrease takes the staged requirement and lowers the class's amounts by the bounded loss, the
// increase gives it back and raises them by the bounded gain.
void changeVirtual(RunClassRec& rc, bool give_back, const std::vector<int>& free_before,
                   const std::vector<int>& free_after) {
    const int first = virtual_spaces().first, last = virtual_spaces().last;
    std::vector<int> own_before = ownFree(rc, false, first, last);
    if (give_back) rc.count.increaseVirtualResourcesByRequirements();
    else rc.count.decreaseVirtualResourcesByRequirements();
    std::vector<int> own_after = ownFree(rc, false, first, last);
    std::vector<Bounded> b = bounded(own_before, own_after, free_before, free_after);
    ClassRec& cls = *rc.class_rec;
    for (size_t k = 0; k < b.size(); k++) {
        const int s = first + static_cast<int>(k);
        if (give_back) {
            if (b[k].filled()) cls.avail_machines.increaseVirtual(1, s, s);
            cls.avail_initiators.increaseVirtual(b[k].gain(), s, s);
        } else {
            if (b[k].emptied()) cls.avail_machines.decreaseVirtual(1, s, s);
            cls.avail_initiators.decreaseVirtual(b[k].loss(), s, s);
        }
    }
}

}  // namespace

void RunClassRec::decreaseRealResourcesByRequirements(std::vector<int>& free_before, std::vector<int>& free_after) {
    // Position 0 is the real value, position i + 1 space i, for the spaces 0 to the range's last.
    const int last = virtual_spaces().last;
    std::vector<int> own_before = ownFree(*this, true, 0, last);
    count.decreaseRealResourcesByRequirements();
    std::vector<int> own_after = ownFree(*this, true, 0, last);
    std::vector<Bounded> b = bounded(own_before, own_after, free_before, free_after);
    if (b.empty()) return;
    if (b[0].emptied()) class_rec->avail_machines.decreaseReal(1, -1);
    class_rec->avail_initiators.decreaseReal(b[0].loss(), -1);
    for (size_t p = 1; p < b.size(); p++) {
        const int s = static_cast<int>(p) - 1;
        if (b[p].emptied()) class_rec->avail_machines.decreaseVirtual(1, s, s);
        class_rec->avail_initiators.decreaseVirtual(b[p].loss(), s, s);
    }
}

void RunClassRec::decreaseVirtualResourcesByRequirements(std::vector<int>& free_before, std::vector<int>& free_after) {
    changeVirtual(*this, false, free_before, free_after);
}

void RunClassRec::increaseVirtualResourcesByRequirements(std::vector<int>& free_before, std::vector<int>& free_after) {
    changeVirtual(*this, true, free_before, free_after);
}
