#ifndef GANTREL_UTIL_SEQUENCEUTILS_H
#define GANTREL_UTIL_SEQUENCEUTILS_H

// Helpers for code that works on std::vector instead of SimpleVector.

#include <vector>

#include "util/SimpleVector.h"

// Makes the target hold exactly the source's used elements, in order.
template <class T>
void convertToStdVector(const SimpleVector<T>& source, std::vector<T>& target) {
    target.clear();
    target.resize(static_cast<size_t>(source.size()));
    for (int i = 0; i < source.size(); i++) target[static_cast<size_t>(i)] = source[i];
}

// Appends the value unless an equal one is already there.
template <class T>
void insert_unique(const T& value, std::vector<T>& target) {
    for (const T& e : target)
        if (e == value) return;
    target.push_back(value);
}

// Steps the k values at comb_first to the next k-element combination of the universe
// [first, last) in the lexicographic order of their positions; the combination holds distinct
// universe values in the universe's order. Returns 1 when advanced, 0 when it was the last
// combination (left unchanged). comb_last is passed through; k alone bounds the combination.
// A first value that is not in the universe, or k below 1, also answers 0 and changes nothing.
template <class It, class CombIt>
int next_combination(It first, It last, CombIt comb_first, CombIt comb_last, int k) {
    if (k < 1) return 0;
    It p = first;
    while (p != last && !(*p == *comb_first)) ++p;
    if (p == last || last - p <= k) return 0;
    if (k == 1) {
        *comb_first = *(p + 1);
        return 1;
    }
    if (next_combination(p, last, comb_first + 1, comb_last, k - 1)) return 1;
    for (int i = 0; i < k; i++) *(comb_first + i) = *(p + 1 + i);
    return 1;
}

#endif
