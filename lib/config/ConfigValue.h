#ifndef GANTREL_CONFIG_CONFIGVALUE_H
#define GANTREL_CONFIG_CONFIGVALUE_H

// Conversions of configuration values into typed values. Each returns false with the reason
// in `why` when the text is not a value of the type; the output is then unchanged.

#include <cstdint>

#include "util/SimpleVector.h"
#include "util/string.h"

class Expr;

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
    // The statement "<keyword> = <text>" parsed; null with the reason when it does not parse.
    static Expr* to_expr(const string& keyword, const string& text, string& why);
};

#endif
