#ifndef GANTREL_JOB_VIRTUALSPACES_H
#define GANTREL_JOB_VIRTUALSPACES_H

// The process-wide table of virtual spaces: the instants of the backfill timeline at which every
// resource amount keeps a projected value. Space V0 is the start of the current pass; later
// spaces are future instants in ascending time.
//
// A space is known by its number (its position in time order); its time and every amount's
// projected value for it live under a storage slot that `vsMap` gives for the number. Adding or
// reordering spaces only rewrites `vsMap`, so no amount ever moves a value. Entries of `vsMap`
// at `count` and above are parked slots that the next addition reuses first.
//
// The current range `first`..`last` (both included) is the implicit argument of every amount
// operation that names no space. Whoever needs another range saves both ends, sets them, makes
// its calls and restores both before it returns (`VirtualSpaceRange` does that for a scope).
//
// The table takes no lock: only threads that hold the preemption coordinator's lock for writing
// change it.

#include <atomic>
#include <cstdint>
#include <vector>

#include "util/SimpleVector.h"

class VirtualSpaces {
public:
    SimpleVector<int32_t> times;       // seconds of the system clock, by slot
    SimpleVector<int32_t> vsMap;       // space number -> slot
    SimpleVector<int32_t> spareSlots;  // slots free for reuse, taken from the end
    int32_t first;                     // current range, "cVS" in the logs
    int32_t last;
    int32_t count;                     // live spaces V0 .. V(count - 1)
    uint64_t resets = 0;               // counted up by every reset: the pass a table belongs to
    // Counted up by every change of a watched amount (`ResourceAmount::watch`) and of whatever
    // else decides whether a machine is held by other steps (its run policy's exclusive mode), in
    // any thread: a count taken over those amounts stands while this does not move.
    std::atomic<uint64_t> watchedChanges{0};

    // The latest time a space can have; the spare second slot of a fresh pass carries it.
    static constexpr int32_t END_OF_TIME = 2147483647;

    // Until the first pass sets it up, the table is a pass set up at time 0.
    VirtualSpaces();
    VirtualSpaces(const VirtualSpaces&) = delete;
    VirtualSpaces& operator=(const VirtualSpaces&) = delete;

    // The slot of a space, or -1 when `vsMap` holds no entry for that number. Inline: every
    // change of a counter over a range of spaces looks up each space's slot.
    int slot(int space) const { return space < 0 || space >= vsMap.size() ? -1 : vsMap[space]; }

    // What a new or moved space p starts from: the slot of p and that of its predecessor, or
    // the real amount for V0. Looked up once for a sweep that resets every amount.
    struct SpaceCopy {
        int from;  // the predecessor's slot (-1 for none)
        int to;    // p's slot (-1 for none: nothing is written)
        bool fromReal;
    };
    SpaceCopy copyInto(int p) const { return {p == 0 ? -1 : slot(p - 1), slot(p), p == 0}; }
    // The copies of a sweep into new spaces, in ascending order, and what every amount of the
    // sweep would otherwise work out again from them: whether each copies a slot (none the real
    // amount) and one past the largest slot they write.
    struct SpaceCopies {
        std::vector<SpaceCopy> copies;
        bool fromSlots = true;
        int slotBound = 0;
    };
    SpaceCopies copiesInto(const std::vector<int>& spaces) const;

    // The time of a space; 0 for a number without a slot.
    int32_t timeOf(int space) const {
        const int s = slot(space);
        return s < 0 || s >= times.size() ? 0 : times[s];
    }
    // Sets the time of a space; a number without a slot is left alone.
    void setTime(int space, int32_t t);

    // Makes `vsMap` hold at least n entries: each new entry is the last spare slot (taken off
    // `spareSlots`), or with no spare slot left the slot numbered by the length of `vsMap`.
    // Neither `count` nor the range changes.
    void reserveSpaces(int n);

    // Pass set-up: the map and the spare slots are emptied, V0 gets the time `now` and the slot
    // after it the time END_OF_TIME; one live space, current range [0, 0]. `resets` counts it.
    void reset(int32_t now);

    // The last live space that begins before t: the space before the first one whose time is
    // not before t, at least 0; count - 1 when every live space begins before t. The live spaces
    // are in time order (equal times side by side) whenever a caller asks.
    int lastSpaceBefore(int32_t t) const;
};

// The one table of the process.
VirtualSpaces& virtual_spaces();

// Saves the current range of a table for the lifetime of the object and puts it back when the
// object goes; the two-position form also sets a new range at once.
class VirtualSpaceRange {
public:
    explicit VirtualSpaceRange(VirtualSpaces& vs);
    VirtualSpaceRange(VirtualSpaces& vs, int32_t first, int32_t last);
    ~VirtualSpaceRange();
    VirtualSpaceRange(const VirtualSpaceRange&) = delete;
    VirtualSpaceRange& operator=(const VirtualSpaceRange&) = delete;

private:
    VirtualSpaces& _vs;
    int32_t _first;
    int32_t _last;
};

#endif
