#ifndef GANTREL_UTIL_BYTEFORMAT_H
#define GANTREL_UTIL_BYTEFORMAT_H

// Short texts of byte counts, for listings of memory amounts.

#include <cstdint>

#include "util/string.h"

// Replaces text with the byte count in the largest unit that keeps it at least 1, with up to
// three decimals and no trailing zeros: "512 b", "1.5 kb", "2 gb", "8 eb". A negative count
// takes a leading "-". Returns text.
string& AbbreviatedByteFormat3(string& text, int64_t bytes);

// Replaces text with the byte count in the largest unit that keeps it at least 1, with two
// decimals: "2.00 KB", "1.50 GB", "8.00 EB"; a count below 1024 in whole bytes: "512 bytes". A
// negative count takes a leading "-". Returns text.
string& AbbreviatedByteFormat2(string& text, int64_t bytes);

#endif
