#include "job/VirtualSpaces.h"

#include <algorithm>

VirtualSpaces::VirtualSpaces() : first(0), last(0), count(0) { reset(0); }

void VirtualSpaces::setTime(int space, int32_t t) {
    int s = slot(space);
    if (s >= 0) times[s] = t;
}

void VirtualSpaces::reserveSpaces(int n) {
    while (vsMap.size() < n) {
        int32_t s;
        int spares = spareSlots.size();
        if (spares > 0) {
            s = spareSlots[spares - 1];
            spareSlots.resize(spares - 1);
        } else {
            s = vsMap.size();
        }
        vsMap.insert(s);
    }
}

void VirtualSpaces::reset(int32_t now) {
    // The blocks stay allocated: the next pass grows into the same storage.
    resets++;
    vsMap.resize(0);
    spareSlots.resize(0);
    reserveSpaces(1);
    count = 1;
    first = 0;
    last = 0;
    reserveSpaces(2);
    count = 2;
    for (int i = 0; i < count; i++) vsMap[i] = i;
    setTime(0, now);
    setTime(1, END_OF_TIME);
    count = 1;
}

VirtualSpaces::SpaceCopies VirtualSpaces::copiesInto(const std::vector<int>& spaces) const {
    SpaceCopies all;
    all.copies.reserve(spaces.size());
    for (int space : spaces) {
        const SpaceCopy c = copyInto(space);
        all.copies.push_back(c);
        if (c.fromReal || c.from < 0) all.fromSlots = false;
        all.slotBound = std::max(all.slotBound, c.to + 1);
    }
    return all;
}

int VirtualSpaces::lastSpaceBefore(int32_t t) const {
    // The live spaces stand in time order, so the first one not before t is found by halving:
    // a pass with reservations holds thousands of spaces, and every container that enters the
    // timeline asks for its end.
    int lo = 0;
    int hi = count > 0 ? count : 0;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (timeOf(mid) < t) lo = mid + 1;
        else hi = mid;
    }
    return lo > 0 ? lo - 1 : 0;
}

VirtualSpaces& virtual_spaces() {
    static VirtualSpaces table;
    return table;
}

VirtualSpaceRange::VirtualSpaceRange(VirtualSpaces& vs) : _vs(vs), _first(vs.first), _last(vs.last) {}

VirtualSpaceRange::VirtualSpaceRange(VirtualSpaces& vs, int32_t first, int32_t last)
    : VirtualSpaceRange(vs) {
    vs.first = first;
    vs.last = last;
}

VirtualSpaceRange::~VirtualSpaceRange() {
    _vs.first = _first;
    _vs.last = _last;
}
