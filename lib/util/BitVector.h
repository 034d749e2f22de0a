#ifndef GANTREL_UTIL_BITVECTOR_H
#define GANTREL_UTIL_BITVECTOR_H

// A set of bits numbered from 0, with a size in bits. A bit at or past the size reads clear;
// setting one there extends the size to hold it, with the new bits clear. Used for machine and
// cluster change sets, candidate-machine maps and the job-key map.

#include <cstdint>
#include <vector>

#include "util/string.h"

class BitVector {
public:
    BitVector() : BitVector(0, 0) {}
    // `size` bits, all set when `value` is non-zero, else all clear.
    BitVector(int size, int value);
    virtual ~BitVector() = default;
    BitVector(const BitVector&) = default;
    BitVector& operator=(const BitVector&) = default;

    int size() const { return size_; }
    // Keeps the bits below n; bits added are clear. A negative n counts as 0.
    void resize(int n);

    void set(int i);
    void clear(int i);
    bool test(int i) const;
    // Every bit within the size set (value non-zero) or clear.
    void reset(int value);

    BitVector& operator+=(int i) { set(i); return *this; }
    BitVector& operator-=(int i) { clear(i); return *this; }
    // Bit tests.
    bool operator==(int i) const { return test(i); }
    bool operator!=(int i) const { return !test(i); }

    // Number of set bits; whether there is none; the highest set bit, -1 when none.
    int ones() const;
    bool isEmpty() const;
    int findLastOne() const;

    // Union and intersection; the result is as long as the longer operand.
    BitVector& operator|=(const BitVector& o);
    BitVector& operator&=(const BitVector& o);
    // The bits within the size flipped.
    void complement();

    // Same size and same bits.
    bool operator==(const BitVector& o) const { return size_ == o.size_ && words_ == o.words_; }
    bool operator!=(const BitVector& o) const { return !(*this == o); }

    // Every bit as '0' or '1', bit 0 first.
    string output_vector() const;
    // The set bits in ascending order, runs written as first-last: "0-3,7"; empty when none.
    operator string() const;

protected:
    // Raw words, 32 bits each, bit i in word i/32 at position i%32; bits past the size are 0.
    std::vector<uint32_t>& words() { return words_; }
    const std::vector<uint32_t>& words() const { return words_; }
    void setSizeAndWords(int size, const std::vector<uint32_t>& words);

private:
    void trimTail();
    int size_ = 0;
    std::vector<uint32_t> words_;
};

BitVector operator|(const BitVector& a, const BitVector& b);
BitVector operator&(const BitVector& a, const BitVector& b);
BitVector operator~(const BitVector& a);

#endif
