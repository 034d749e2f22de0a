#include "config/ConfigReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "util/FdRead.h"
#include "util/cstr.h"

static const struct {
    ConfigStanzaKind kind;
    const char* word;
} kStanzaKinds[] = {
    {ConfigStanzaKind::Machine, "machine"}, {ConfigStanzaKind::Class, "class"},
    {ConfigStanzaKind::User, "user"},       {ConfigStanzaKind::Group, "group"},
    {ConfigStanzaKind::Cluster, "cluster"}, {ConfigStanzaKind::Adapter, "adapter"},
};

const char* config_stanza_kind_name(ConfigStanzaKind kind) {
    for (const auto& k : kStanzaKinds)
        if (k.kind == kind) return k.word;
    return "unknown";
}

// Whether the text is the word, case ignored.
static bool equals_no_case(std::string_view a, const char* b) {
    return a.size() == std::strlen(b) && strnicmp(a.data(), b, static_cast<int>(a.size())) == 0;
}

// The stanza kind of a type word, or null.
static const ConfigStanzaKind* stanza_kind_named(std::string_view word) {
    for (const auto& k : kStanzaKinds)
        if (equals_no_case(word, k.word)) return &k.kind;
    return nullptr;
}

bool config_stanza_kind_from_name(const char* word, ConfigStanzaKind* kind) {
    const ConfigStanzaKind* found = stanza_kind_named(word ? word : "");
    if (found) *kind = *found;
    return found != nullptr;
}

static const ConfigEntry* last_entry(const std::vector<ConfigEntry>& entries, const char* keyword) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->keyword.equalsNoCase(keyword)) return &*it;
    return nullptr;
}

const ConfigEntry* ConfigStanzaText::find(const char* keyword) const { return last_entry(entries, keyword); }

const ConfigEntry* ConfigFileText::global(const char* keyword) const { return last_entry(globals, keyword); }

const ConfigStanzaText* ConfigFileText::stanza(const char* name, ConfigStanzaKind kind) const {
    for (const ConfigStanzaText& s : stanzas)
        if (s.kind == kind && s.name == name) return &s;
    return nullptr;
}

// The character classes of the C locale, in which every program runs, without a call each: a
// file of a thousand machine stanzas is read by every command.
static bool blank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
static bool letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static bool letter_or_digit(unsigned char c) { return letter(c) || (c >= '0' && c <= '9'); }

// The text without its leading and trailing white space.
static std::string_view stripped(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && blank(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && blank(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

static bool is_name(std::string_view s) {
    if (s.empty()) return false;
    const unsigned char first = static_cast<unsigned char>(s[0]);
    if (!letter(first) && first != '_') return false;
    for (size_t i = 1; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (!letter_or_digit(c) && c != '_') return false;
    }
    return true;
}

static bool is_stanza_name(std::string_view s) {
    if (s.empty()) return false;
    for (const char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (blank(c) || c == '=' || c == ':') return false;
    }
    return true;
}

// NAME, or NAME[index] for the keywords given per class ("START_CLASS[batch]").
static bool is_keyword(std::string_view s) {
    const size_t open = s.find('[');
    if (open == std::string_view::npos) return is_name(s);
    if (s.back() != ']') return false;
    const std::string_view index = s.substr(open + 1, s.size() - open - 2);
    return is_name(s.substr(0, open)) && is_stanza_name(index) && index.find_first_of("[]") == std::string_view::npos;
}

// One pass over a file's text. Every failure sets `error_` and stops the pass. A line is read
// where it lies in the text; only the keywords and values kept are copied (every command reads
// the configuration, and a site's file holds a stanza per machine).
class ConfigReader::Pass {
public:
    Pass(const char* file, ConfigFileText& out) : file_(file ? file : ""), out_(out) { out_.file = file_; }

    bool run(std::string_view text) {
        int number = 0;
        std::string logical;
        int start = 0;
        bool continued = false;
        for (size_t pos = 0; pos < text.size();) {
            const size_t end = std::min(text.find('\n', pos), text.size());
            std::string_view physical = text.substr(pos, end - pos);
            pos = end + 1;
            ++number;
            if (!physical.empty() && physical.back() == '\r') physical.remove_suffix(1);
            if (!continued) {
                start = number;
                // A line that does not go on is read in place.
                const size_t last = physical.find_last_not_of(" \t");
                if (last == std::string_view::npos || physical[last] != '\\') {
                    if (!line(physical, start)) return false;
                    continue;
                }
            }
            logical += physical;
            // A '\' that is the last non-blank character joins the next line.
            const size_t last = logical.find_last_not_of(" \t");
            continued = last != std::string::npos && logical[last] == '\\';
            if (continued) {
                logical.resize(last);
                continue;
            }
            if (!line(logical, start)) return false;
            logical.clear();
        }
        if (continued) return line(logical, start);
        return true;
    }

    const string& error() const { return error_; }

private:
    bool fail(int at, const string& reason) {
        error_ = file_ + ", line " + at + ": " + reason;
        return false;
    }

    bool line(std::string_view text, int number) {
        text = stripped(text);
        if (text.empty() || text[0] == '#') return true;
        const size_t colon = text.find(':');
        const size_t equals = text.find('=');
        if (colon != std::string_view::npos && colon < equals) return header(text, colon, number);
        if (equals == std::string_view::npos)
            return fail(number, "expected \"KEYWORD = value\" or a stanza header \"name: type = kind\"");
        const std::string_view keyword = stripped(text.substr(0, equals));
        if (!is_keyword(keyword)) return fail(number, "\"" + string(keyword) + "\" is not a keyword");
        ConfigEntry entry;
        if (!substitute(stripped(text.substr(equals + 1)), number, entry.value)) return false;
        entry.keyword = string(keyword);
        entry.line = number;
        if (current_) current_->entries.push_back(std::move(entry));
        else out_.globals.push_back(std::move(entry));
        return true;
    }

    bool header(std::string_view text, size_t colon, int number) {
        const std::string_view name = stripped(text.substr(0, colon));
        if (!is_stanza_name(name)) return fail(number, "\"" + string(name) + "\" is not a stanza name");
        const std::string_view rest = text.substr(colon + 1);
        const size_t equals = rest.find('=');
        if (equals == std::string_view::npos || !equals_no_case(stripped(rest.substr(0, equals)), "type"))
            return fail(number, "a stanza header reads \"name: type = kind\"");
        const std::string_view kind_word = stripped(rest.substr(equals + 1));
        const ConfigStanzaKind* kind = stanza_kind_named(kind_word);
        if (!kind)
            return fail(number, "\"" + string(kind_word) +
                                    "\" is not a stanza type (machine, class, user, group, cluster or adapter)");
        // By name, not by a scan of the stanzas so far: a file of a thousand machines is read
        // by every command.
        key_.assign(1, static_cast<char>(*kind)).append(name);
        auto [before, added] = seen_.try_emplace(key_, number);
        if (!added)
            return fail(number, "the " + string(config_stanza_kind_name(*kind)) + " stanza \"" + string(name) +
                                    "\" is already defined on line " + before->second);
        // A stanza most often has as many lines as the one before it.
        const size_t lines = current_ ? current_->entries.size() : 0;
        out_.stanzas.emplace_back();
        current_ = &out_.stanzas.back();
        current_->name = string(name);
        current_->kind = *kind;
        current_->line = number;
        current_->entries.reserve(lines);
        return true;
    }

    // The value with every $(NAME) replaced by the value of an earlier keyword.
    bool substitute(std::string_view value, int number, string& out) {
        size_t mark = value.find("$(");
        if (mark == std::string_view::npos) {
            out = string(value);
            return true;
        }
        std::string built;
        size_t pos = 0;
        for (; mark != std::string_view::npos; mark = value.find("$(", pos)) {
            const size_t close = value.find(')', mark + 2);
            if (close == std::string_view::npos) return fail(number, "\"$(\" without its \")\"");
            const std::string_view name = stripped(value.substr(mark + 2, close - mark - 2));
            const string name_text(name);
            const ConfigEntry* earlier = current_ ? current_->find(name_text) : nullptr;
            if (!earlier) earlier = out_.global(name_text);
            if (!is_keyword(name) || !earlier) return fail(number, "$(" + name_text + ") names no earlier keyword");
            built.append(value.substr(pos, mark - pos)).append(earlier->value.str());
            pos = close + 1;
        }
        built.append(value.substr(pos));
        out = string(std::move(built));
        return true;
    }

    string file_;
    ConfigFileText& out_;
    ConfigStanzaText* current_ = nullptr;
    // Each stanza read, by its kind (one byte) and name: the line of its header.
    std::unordered_map<std::string, int> seen_;
    std::string key_;
    string error_;
};

bool ConfigReader::read_text(const char* text, const char* file, ConfigFileText& out, string& error) {
    ConfigFileText parsed;
    Pass pass(file, parsed);
    if (!pass.run(text ? text : "")) {
        error = pass.error();
        return false;
    }
    out = std::move(parsed);
    return true;
}

bool ConfigReader::read_file(const char* path, ConfigFileText& out, string& error) {
    const int fd = ::open(path ? path : "", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = string(path) + ": cannot open the configuration file";
        return false;
    }
    std::string all;
    const int err = gn_read_all(fd, all);
    ::close(fd);
    if (err) {
        error = string(path) + ": cannot read the configuration file";
        return false;
    }
    return read_text(all.c_str(), path, out, error);
}
