#ifndef GANTREL_CONFIG_CONFIGFIELD_H
#define GANTREL_CONFIG_CONFIGFIELD_H

// Keyword tables: one row per configuration keyword of a record type, naming the field that
// takes its value and how the text is converted. A record is filled from a stanza (or from the
// global keywords) by applying each entry to the row of its keyword.
//
//     static const ConfigField<GnClass> rows[] = {
//         GN_CONFIG_FIELD(GnClass, "priority", priority),
//         GN_CONFIG_SWITCH(GnClass, "master_node_requirement", master_node_requirement),
//     };
//
// The field's type chooses the conversion (int32_t, int64_t, uint64_t, double, string, an
// expression `Expr*`); GN_CONFIG_LIST fills a vector of strings (any vector derived from
// SimpleVector<string>), GN_CONFIG_SWITCH reads an int32_t as TRUE/FALSE and GN_CONFIG_CHOICE
// as one of a list of words (or its index).

#include <cstdint>
#include <type_traits>
#include <variant>

#include "config/ConfigReader.h"
#include "config/ConfigValue.h"
#include "config/Expr.h"
#include "util/SimpleVector.h"
#include "util/cstr.h"
#include "util/string.h"

template <class R>
struct ConfigField {
    enum Kind { Plain, Switch, Choice };
    using Accessor = std::variant<int32_t& (*)(R&), int64_t& (*)(R&), uint64_t& (*)(R&), double& (*)(R&),
                                  string& (*)(R&), SimpleVector<string>& (*)(R&), Expr*& (*)(R&),
                                  ConfigPair& (*)(R&), ConfigAmounts& (*)(R&)>;

    template <class F>
    ConfigField(const char* k, F f, Kind how = Plain, const char* const* choices = nullptr)
        : keyword(k), kind(how), words(choices), get(static_cast<std::invoke_result_t<F, R&> (*)(R&)>(f)) {}

    const char* keyword;
    Kind kind;
    const char* const* words;  // Choice: the null-ended words, the first meaning 0
    Accessor get;

    // Converts `text` into the field of `r`. False with the reason when the text does not fit.
    bool assign(R& r, const string& text, string& why) const {
        return std::visit([&](auto fn) { return store(fn(r), text, why); }, get);
    }

private:
    bool store(int32_t& f, const string& t, string& why) const {
        if (kind == Choice) return ConfigValue::to_choice(t, words, f, why);
        return kind == Switch ? ConfigValue::to_switch(t, f, why) : ConfigValue::to_int(t, f, why);
    }
    bool store(ConfigPair& f, const string& t, string& why) const { return ConfigValue::to_pair(t, f, why); }
    bool store(ConfigAmounts& f, const string& t, string& why) const { return ConfigValue::to_amounts(t, f, why); }
    bool store(int64_t& f, const string& t, string& why) const { return ConfigValue::to_int64(t, f, why); }
    bool store(uint64_t& f, const string& t, string& why) const { return ConfigValue::to_uint64(t, f, why); }
    bool store(double& f, const string& t, string& why) const { return ConfigValue::to_double(t, f, why); }
    bool store(string& f, const string& t, string&) const {
        f = t;
        return true;
    }
    bool store(SimpleVector<string>& f, const string& t, string&) const {
        ConfigValue::to_list(t, f);
        return true;
    }
    bool store(Expr*& f, const string& t, string& why) const {
        Expr* e = ConfigValue::to_expr(keyword, t, why);
        if (!e) return false;
        free_expr(f);
        f = e;
        return true;
    }
};

#define GN_CONFIG_FIELD(R, KEY, member) ConfigField<R>(KEY, [](R& r) -> auto& { return r.member; })
#define GN_CONFIG_LIST(R, KEY, member) \
    ConfigField<R>(KEY, [](R& r) -> SimpleVector<string>& { return r.member; })
#define GN_CONFIG_SWITCH(R, KEY, member) \
    ConfigField<R>(KEY, [](R& r) -> int32_t& { return r.member; }, ConfigField<R>::Switch)
#define GN_CONFIG_CHOICE(R, KEY, member, words) \
    ConfigField<R>(KEY, [](R& r) -> int32_t& { return r.member; }, ConfigField<R>::Choice, words)

// The row of a keyword (case ignored), or null.
template <class R, size_t N>
const ConfigField<R>* config_field(const ConfigField<R> (&rows)[N], const char* keyword) {
    for (const ConfigField<R>& row : rows)
        if (stricmp(row.keyword, keyword) == 0) return &row;
    return nullptr;
}

// Applies entries to a record. An entry without a row is refused when `strict` (stanza lines:
// a misspelt keyword must not pass unnoticed) and passed over otherwise (global keywords may be
// names for $(NAME) only). On failure `error` holds "<file>, line <n>: <reason>".
template <class R, size_t N>
bool config_apply(const ConfigField<R> (&rows)[N], R& r, const std::vector<ConfigEntry>& entries, const string& file,
                  bool strict, const char* what, string& error) {
    for (const ConfigEntry& e : entries) {
        const ConfigField<R>* row = config_field(rows, e.keyword);
        string why;
        if (!row && !strict) continue;
        if (!row) why = "\"" + e.keyword + "\" is not a keyword of " + what;
        if (!row || !row->assign(r, e.value, why)) {
            error = file + ", line " + e.line + ": " + (row ? e.keyword + ": " : string()) + why;
            return false;
        }
    }
    return true;
}

// Applies a stanza's type "default" and then its own lines (either may be null; a default
// stanza that is the record's own is applied once), refusing unknown keywords.
template <class R, size_t N>
bool config_apply_stanza(const ConfigField<R> (&rows)[N], R& r, const ConfigStanzaText* defaults,
                         const ConfigStanzaText* own, const string& file, const char* what, string& error) {
    if (defaults && defaults != own && !config_apply(rows, r, defaults->entries, file, true, what, error)) return false;
    return !own || config_apply(rows, r, own->entries, file, true, what, error);
}

#endif
