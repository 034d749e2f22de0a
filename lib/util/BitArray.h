#ifndef GANTREL_UTIL_BITARRAY_H
#define GANTREL_UTIL_BITARRAY_H

// The bit set that travels: a BitVector with a stream form. Used for CPU sets (bit i = logical
// CPU i) and machine-number bitmaps.
//
// Stream form: the size in bits as an XDR int, then (size + 31) / 32 XDR unsigned ints holding
// bits 0-31, 32-63, ... (bit i is bit i % 32 of its word).

#include "util/BitVector.h"

class GnStream;

class BitArray : public BitVector {
public:
    BitArray() : BitVector(0, 0) {}
    BitArray(int size, int value) : BitVector(size, value) {}
    BitArray(const BitVector& v) : BitVector(v) {}
    ~BitArray() override = default;
    BitArray(const BitArray&) = default;
    BitArray& operator=(const BitArray&) = default;

    // Writes or reads the bit set in the stream's direction; non-zero on success. A decode that
    // fails leaves the set as it was.
    virtual int route(GnStream& s);
};

#endif
