#ifndef GANTREL_CONFIG_CONFIGVALUE_H
#define GANTREL_CONFIG_CONFIGVALUE_H

// Conversions of configuration values into typed values. Each returns false with the reason
// in `why` when the text is not a value of the type; the output is then unchanged.

#include <cstdint>

#include "util/SimpleVector.h"
#include "util/Vector.h"
#include "util/string.h"

class Expr;

// Two numbers written "first, second" (a limit's hard and soft value, a range's low and high
// mark). "unlimited" stands for -1; a lone number sets both.
struct ConfigPair {
    int64_t first = -1;
    int64_t second = -1;
};

// Named amounts written "name(amount) name(amount) ..." (resources, run classes), read as a
// job's resource statements are: memory resources in bytes, a bare number being megabytes.
struct ConfigAmounts {
    Vector<string> names;
    Vector<long long> amounts;

    int count() const { return names.size(); }
    // The amount of a name, or -1.
    long long amount(const char* name) const;
};

class ConfigValue {
public:
    // An optionally signed decimal integer that fits the type.
    static bool to_int(const string& text, int32_t& out, string& why);
    static bool to_int64(const string& text, int64_t& out, string& why);
    static bool to_uint64(const string& text, uint64_t& out, string& why);
    static bool to_double(const string& text, double& out, string& why);
    // TRUE, FALSE, YES, NO, ON, OFF (any case), or an integer (non-zero is true).
    static bool to_switch(const string& text, int32_t& out, string& why);
    // Words separated by blanks or commas; an empty text gives an empty list.
    static void to_list(const string& text, SimpleVector<string>& out);
    static bool to_pair(const string& text, ConfigPair& out, string& why);
    static bool to_amounts(const string& text, ConfigAmounts& out, string& why);
    // The index of `text` in a null-ended word list (any case), or the index written as a number.
    static bool to_choice(const string& text, const char* const* words, int32_t& out, string& why);
    // The statement "<keyword> = <text>" parsed; null with the reason when it does not parse.
    static Expr* to_expr(const string& keyword, const string& text, string& why);
};

#endif
