#ifndef GANTREL_CM_HARDMESHARA_H
#define GANTREL_CM_HARDMESHARA_H

// What the backfill scheduler's searches for a new torus partition share (by size and shape in
// HardMesharaPlacement.cpp, small partitions in HardMesharaSmall.cpp). They run under
// "mh_machine.lock" and "mh_part_manager.lock", which their caller holds.

#include <cstdint>

class Accumulator;
class cmMhMachine;
class cmMhPartition;

namespace mhsearch {

// The process's scheduling torus machine.
cmMhMachine* machine();
// The compute nodes of one of its base partitions.
int64_t cnodesPerBP(const cmMhMachine& m);
// Whether candidates carry their reuse weight vectors: partition reuse is on, or partitions are
// on their way to being freed (the partition manager's terminating-and-available list).
bool weighCandidates();
// The size a request of MH_SIZE compute nodes comes to on the machine, in 64 bits (MH_SIZE may
// be the largest int): `requested` is MH_SIZE raised to the configured and the machine's
// minimum; `allowed` one of the small sizes 16 to 256 while `requested` is at most 256, else
// MH_SIZE itself rounded up to whole base partitions of `perBP` compute nodes; `bps` that in base
// partitions (0 for a small size).
struct SizeRequest {
    int64_t requested = 0, allowed = 0, bps = 0;
};
SizeRequest sizeRequest(int32_t mhSize, const cmMhMachine& m, int64_t perBP);
// A new, empty candidate of the machine, with the search's one reference (taken with `label`).
cmMhPartition* newCandidate(cmMhMachine* m, const char* label);
// The best candidate put into the attempt's torus partition slot, which takes its own reference
// (giving back what it held); the search's reference is given back and best is null.
void keepBest(Accumulator* acc, cmMhPartition*& best, const char* label);

}  // namespace mhsearch

#endif
