#ifndef GANTREL_UTIL_SCALEDNUMBER_H
#define GANTREL_UTIL_SCALEDNUMBER_H

// A 64-bit amount with its unit, for the texts of marks and measured values: the amount is
// kept exactly and printed in the largest binary scale (steps of 1024) that keeps it at least 1,
// with the scale's letter before the unit: "512 B", "10 MB", "1.5 GB"; an amount without a unit
// (a count) prints as "900", "2 K", "1.25 M".

#include <cstdint>

#include "util/string.h"

class ScaledNumber {
public:
    ScaledNumber() = default;
    explicit ScaledNumber(int64_t value) : value_(value) {}

    // The unit every scale's label ends with ("B" for bytes; empty for a plain count).
    void createUnitLabels(const string& unit);
    ScaledNumber& operator=(int64_t value) {
        value_ = value;
        return *this;
    }
    operator long long() const { return value_; }
    int64_t value() const { return value_; }

    // The amount in its scale, a blank and the scale's label: with `decimals` decimals, or with
    // 0 up to two and no trailing zeros; an amount of less than 1024 units in whole units (a
    // count of single units without a label).
    string format(int decimals) const;

private:
    int64_t value_ = 0;
    string unit_;
};

#endif
