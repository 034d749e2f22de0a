#include "util/NSearch.h"

#include <cstddef>
#include <cstdint>

int n_search(int begin, int end, int n, nSearchSpace* space) {
    if (!space || begin > end) return -1;
    if (n < 1) n = 1;
    // The lowest passing index, when there is one below `found`, lies in [lo, hi].
    int lo = begin, hi = end;
    int found = -1;
    std::vector<int> candidates;
    for (;;) {
        const int64_t size = static_cast<int64_t>(hi) - lo + 1;
        candidates.clear();
        if (size <= n) {
            for (int64_t i = lo; i <= hi; i++) candidates.push_back(static_cast<int>(i));
        } else {
            // n indexes with n + 1 gaps around them that differ in length by one at most.
            for (int64_t k = 1; k <= n; k++)
                candidates.push_back(static_cast<int>(lo + k * (size + 1) / (n + 1) - 1));
        }
        const int r = space->lowestCandidate(candidates);
        if (r >= 0 && r < static_cast<int>(candidates.size())) {
            // The ones before it failed: a lower passing index lies between them and it.
            found = candidates[static_cast<size_t>(r)];
            if (found == lo) break;
            if (r > 0) lo = candidates[static_cast<size_t>(r) - 1] + 1;
            hi = found - 1;
        } else {
            if (candidates.back() == hi) break;
            lo = candidates.back() + 1;
        }
        if (lo > hi) break;
    }
    return found;
}
