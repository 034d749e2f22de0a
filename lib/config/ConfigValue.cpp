/*
 * Converts the text of configuration values into numbers, switches, lists, pairs, amounts and
 * expressions. The converters work on local results and assign the output only once the whole text
 * has been accepted. The signed integer forms rest on to_int64(), and to_switch() and to_pair()
 * are built on them in turn.
 */
#include "config/ConfigValue.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <new>

#include "config/Expr.h"
#include "job/Consumables.h"
#include "util/cstr.h"

bool ConfigValue::to_int64(const string& text, int64_t& out, string& why) {
    int err = 0;
    const int64_t v = atoi64(text, &err);
    if (err == 1) {
        why = "\"" + text + "\" is not an integer";
        return false;
    }
    if (err == 2) {
        why = "\"" + text + "\" is out of range";
        return false;
    }
    out = v;
    return true;
}

bool ConfigValue::to_int(const string& text, int32_t& out, string& why) {
    int64_t v = 0;
    if (!to_int64(text, v, why)) return false;
    // 2147483648 passes the 64-bit conversion and is refused here.
    if (v > INT32_MAX || v < INT32_MIN) {
        why = "\"" + text + "\" is out of range";
        return false;
    }
    out = static_cast<int32_t>(v);
    return true;
}

bool ConfigValue::to_uint64(const string& text, uint64_t& out, string& why) {
    string t(text);
    t.strip();
    // The digit test has to come first, because strtoull accepts a minus sign and would turn "-1"
    // into the largest value.
    if (!IsStringOfDigits(t)) {
        why = "\"" + text + "\" is not an unsigned integer";
        return false;
    }
    // strtoull sets errno on an error but does not clear it on success, so an old ERANGE would
    // count against this text.
    errno = 0;
    const unsigned long long v = std::strtoull(t, nullptr, 10);
    if (errno == ERANGE) {
        why = "\"" + text + "\" is out of range";
        return false;
    }
    out = v;
    return true;
}

bool ConfigValue::to_double(const string& text, double& out, string& why) {
    string t(text);
    t.strip();
    char* end = nullptr;
    errno = 0;
    const double v = t.empty() ? 0 : std::strtod(t, &end);
    // The empty test comes first because `end` is still null then. "12abc" stops at the 'a' and
    // fails; strtod also reads "inf" and "nan", which isfinite refuses.
    if (t.empty() || *end != '\0' || !std::isfinite(v) || errno == ERANGE) {
        why = "\"" + text + "\" is not a number";
        return false;
    }
    out = v;
    return true;
}

bool ConfigValue::to_switch(const string& text, int32_t& out, string& why) {
    static const struct {
        const char* word;
        int32_t value;
    } words[] = {{"true", 1}, {"yes", 1}, {"on", 1}, {"false", 0}, {"no", 0}, {"off", 0}};
    string t(text);
    t.strip();
    for (const auto& w : words) {
        if (t.equalsNoCase(w.word)) {
            out = w.value;
            return true;
        }
    }
    int32_t v = 0;
    if (!to_int(t, v, why)) {
        why = "\"" + text + "\" is not TRUE or FALSE";
        return false;
    }
    // An integer is passed on as it stands: "2" gives 2, not 1, so callers should test for
    // non-zero.
    out = v;
    return true;
}

void ConfigValue::to_list(const string& text, SimpleVector<string>& out) {
    SimpleVector<string> words;
    // Split on a copy, since the tokenizer needs a buffer it can write to.
    char* copy = strdupx(text);
    char* save = nullptr;
    for (char* w = strtok_rx(copy, " \t,", &save); w; w = strtok_rx(nullptr, " \t,", &save)) words.insert(string(w));
    std::free(copy);
    out = words;
}

Expr* ConfigValue::to_expr(const string& keyword, const string& text, string& why) {
    // scan() parses whole statements, so the keyword is put in front. On failure `why` holds the
    // parser's reason, which the next line wraps.
    Expr* e = scan(keyword + " = " + text, why);
    if (!e) why = "\"" + text + "\" is not an expression: " + why;
    return e;
}

long long ConfigAmounts::amount(const char* name) const {
    // The first entry of a repeated name counts.
    for (int i = 0; i < names.size(); ++i)
        if (names[i] == name) return amounts[i];
    return -1;
}

static bool pair_number(const string& text, int64_t& out, string& why) {
    string t(text);
    t.strip();
    if (t.equalsNoCase("unlimited")) {
        out = -1;
        return true;
    }
    return ConfigValue::to_int64(t, out, why);
}

bool ConfigValue::to_pair(const string& text, ConfigPair& out, string& why) {
    const int comma = text.find(',');
    ConfigPair p;
    if (!pair_number(comma < 0 ? text : text.substr(0, comma), p.first, why)) return false;
    // "10" gives 10 and 10; "10, unlimited" gives 10 and -1.
    p.second = p.first;
    if (comma >= 0 && !pair_number(text.substr(comma + 1), p.second, why)) return false;
    out = p;
    return true;
}

bool ConfigValue::to_amounts(const string& text, ConfigAmounts& out, string& why) {
    // The entries are read as a job's resource statements are, so that machine, floating and
    // class amounts are in the units of the requirements (memory in bytes). Names here also
    // name run classes, so any name is taken; an amount must be valid and in range.
    int count = 0, result = 0;
    Vector<string> names;
    Vector<int64_t> amounts;
    Vector<int> nameMarks, amountMarks;
    ParseConsumableResourceNameCount(text, 1, count, names, amounts, nameMarks, amountMarks, result, 0);
    // Running out of memory is thrown, so that it is not reported as a fault in the text.
    if (result == CONSUMABLE_PARSE_MEMORY) throw std::bad_alloc();
    if (result != CONSUMABLE_PARSE_OK) {
        why = "expected \"name(amount) ...\" in \"" + text + "\"";
        return false;
    }
    ConfigAmounts a;
    for (int i = 0; i < count; ++i) {
        // Any mark spoils the whole text; the too-large bit only selects the message.
        if (amountMarks[i]) {
            why = "the amount of " + names[i] +
                  (amountMarks[i] & CONSUMABLE_AMOUNT_TOO_LARGE ? " is out of range" : " is not valid");
            return false;
        }
        a.names.insert(names[i]);
        a.amounts.insert(amounts[i]);
    }
    out = a;
    return true;
}

bool ConfigValue::to_choice(const string& text, const char* const* words, int32_t& out, string& why) {
    string t(text);
    t.strip();
    int n = 0;
    for (; words[n]; ++n) {
        // With the words "low", "mid", "high", both "MID" and "1" give 1. The number must match
        // exactly, so "01" is refused. After a loop without a match, n is the word count used for
        // the message.
        if (t.equalsNoCase(words[n]) || t == string(n)) {
            out = n;
            return true;
        }
    }
    why = "\"" + text + "\" is not one of";
    for (int i = 0; i < n; ++i) why += string(" ") + words[i];
    return false;
}
