/*
 * Turns the text of a preempt rule into three parallel lists: class names, method numbers and
 * extent numbers. parse walks the text once with small helpers that share one offset, and
 * word_value maps each word or number to its index. The result is built in a local rule and copied
 * out at the end.
 */
#include "config/GnPreemptClass.h"

#include <cctype>

#include "util/cstr.h"

static const char* const kMethods[] = {"suspend", "vacate", "remove", "system_hold", "user_hold"};
static const char* const kExtents[] = {"all", "enough"};

// A word of `words` (any case) or its index written as a number.
template <size_t N>
static bool word_value(const string& w, const char* const (&words)[N], int& out) {
    // The index is the result, so the order of the words has to match the enum in the header:
    // "vacate" and "1" both give 1.
    for (size_t i = 0; i < N; ++i) {
        if (w.equalsNoCase(words[i]) || w == string(static_cast<int>(i))) {
            out = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

// On failure out is left as it was and why tells the reason. Blank text succeeds with no entries.
bool GnPreemptClass::parse(const string& text, GnPreemptClass& out, string& why) {
    GnPreemptClass rule;
    const char* s = text;
    int i = 0;
    auto blanks = [&] {
        while (std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    };
    // A run of characters that are neither blanks nor punctuation of the rule.
    auto word = [&] {
        blanks();
        const int start = i;
        while (s[i] && !std::isspace(static_cast<unsigned char>(s[i])) && s[i] != '(' && s[i] != ')' && s[i] != ',')
            ++i;
        return string(s + start, static_cast<size_t>(i - start));
    };
    auto punct = [&](char c) {
        blanks();
        if (s[i] != c) {
            why = string("expected '") + c + "' at offset " + string(i);
            return false;
        }
        ++i;
        return true;
    };
    blanks();
    while (s[i]) {
        const string name = word();
        if (name.empty()) {
            why = "expected a class name at offset " + string(i);
            return false;
        }
        if (!punct('(')) return false;
        const string method = word();
        if (!punct(',')) return false;
        const string extent = word();
        if (!punct(')')) return false;
        int m = 0, e = 0;
        if (!word_value(method, kMethods, m)) {
            why = "\"" + method + "\" is not a preempt method";
            return false;
        }
        if (!word_value(extent, kExtents, e)) {
            why = "\"" + extent + "\" is not ALL or ENOUGH";
            return false;
        }
        // The three lists grow together, after both words are known to be valid, so one index
        // describes one entry in all of them.
        rule.names.insert(name);
        rule.methods.insert(m);
        rule.extents.insert(e);
        blanks();
    }
    out = rule;
    return true;
}
