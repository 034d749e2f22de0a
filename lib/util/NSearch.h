#ifndef GANTREL_UTIL_NSEARCH_H
#define GANTREL_UTIL_NSEARCH_H

// An n-ary search for the lowest passing index of an interval, where passing is monotone (once
// an index passes, every higher one is taken to pass too) and each test is costly: the space
// answers for several indexes at once, so that one answer narrows the interval n + 1 ways.

#include <vector>

// What the search asks. lowestCandidate gets indexes of the searched interval in ascending
// order and answers the position in that list of the first one that passes, or -1 when none
// does.
class nSearchSpace {
public:
    virtual ~nSearchSpace() = default;
    virtual int lowestCandidate(const std::vector<int>& candidates) = 0;
};

// Searches [begin, end] for its lowest passing index, offering at most n indexes per call (n
// below 1 counts as 1). Answers that index, which it has offered in some call; -1 when no index
// it offered passed (always for an empty interval, without a call). For an interval of s
// indexes it makes at most ceil(log_{n+1}(s + 1)) calls: each call cuts what is left into n + 1
// parts around its n indexes and keeps one part.
int n_search(int begin, int end, int n, nSearchSpace* space);

#endif
