#include "config/ConfigReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>
#include <string>
#include <string_view>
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

bool config_stanza_kind_from_name(const char* word, ConfigStanzaKind* kind) {
    for (const auto& k : kStanzaKinds) {
        if (stricmp(word, k.word) == 0) {
            *kind = k.kind;
            return true;
        }
    }
    return false;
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

static bool is_name(const string& s) {
    if (s.empty()) return false;
    const unsigned char first = static_cast<unsigned char>(s[0]);
    if (!std::isalpha(first) && first != '_') return false;
    for (int i = 1; i < s.length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (!std::isalnum(c) && c != '_') return false;
    }
    return true;
}

static bool is_stanza_name(const string& s);

// NAME, or NAME[index] for the keywords given per class ("START_CLASS[batch]").
static bool is_keyword(const string& s) {
    const int open = s.find('[');
    if (open < 0) return is_name(s);
    const string index = s.substr(open + 1, s.length() - open - 2);
    return s.endsWith("]") && is_name(s.substr(0, open)) && is_stanza_name(index) && !index.contains('[') &&
           !index.contains(']');
}

static bool is_stanza_name(const string& s) {
    if (s.empty()) return false;
    for (int i = 0; i < s.length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (std::isspace(c) || c == '=' || c == ':') return false;
    }
    return true;
}

// One pass over a file's text. Every failure sets `error_` and stops the pass.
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
            if (!continued) start = number;
            logical += physical;
            // A '\' that is the last non-blank character joins the next line.
            size_t last = logical.find_last_not_of(" \t");
            continued = last != std::string::npos && logical[last] == '\\';
            if (continued) {
                logical.resize(last);
                continue;
            }
            if (!line(string(logical), start)) return false;
            logical.clear();
        }
        if (continued) return line(string(logical), start);
        return true;
    }

    const string& error() const { return error_; }

private:
    bool fail(int at, const string& reason) {
        error_ = file_ + ", line " + at + ": " + reason;
        return false;
    }

    bool line(string text, int number) {
        text.strip();
        if (text.empty() || text[0] == '#') return true;
        const int colon = text.find(':');
        const int equals = text.find('=');
        if (colon >= 0 && (equals < 0 || colon < equals)) return header(text, colon, number);
        if (equals < 0) return fail(number, "expected \"KEYWORD = value\" or a stanza header \"name: type = kind\"");
        ConfigEntry entry;
        entry.keyword = text.substr(0, equals);
        entry.keyword.strip();
        if (!is_keyword(entry.keyword)) return fail(number, "\"" + entry.keyword + "\" is not a keyword");
        string value = text.substr(equals + 1);
        value.strip();
        if (!substitute(value, number, entry.value)) return false;
        entry.line = number;
        if (current_) current_->entries.push_back(std::move(entry));
        else out_.globals.push_back(std::move(entry));
        return true;
    }

    bool header(const string& text, int colon, int number) {
        string name = text.substr(0, colon);
        name.strip();
        if (!is_stanza_name(name)) return fail(number, "\"" + name + "\" is not a stanza name");
        string rest = text.substr(colon + 1);
        const int equals = rest.find('=');
        string word = equals < 0 ? rest : rest.substr(0, equals);
        word.strip();
        if (equals < 0 || !word.equalsNoCase("type"))
            return fail(number, "a stanza header reads \"name: type = kind\"");
        string kind_word = rest.substr(equals + 1);
        kind_word.strip();
        ConfigStanzaKind kind;
        if (!config_stanza_kind_from_name(kind_word, &kind))
            return fail(number, "\"" + kind_word +
                                    "\" is not a stanza type (machine, class, user, group, cluster or adapter)");
        // By name, not by a scan of the stanzas so far: a file of a thousand machines is read
        // by every command.
        auto [before, added] = seen_.try_emplace({static_cast<int>(kind), name.str()}, number);
        if (!added)
            return fail(number, "the " + string(config_stanza_kind_name(kind)) + " stanza \"" + name +
                                    "\" is already defined on line " + before->second);
        out_.stanzas.emplace_back();
        current_ = &out_.stanzas.back();
        current_->name = name;
        current_->kind = kind;
        current_->line = number;
        return true;
    }

    // Replaces every $(NAME) of `value` with the value of an earlier keyword.
    bool substitute(const string& value, int number, string& out) {
        out.clear();
        int pos = 0;
        while (true) {
            const int mark = value.find("$(", pos);
            if (mark < 0) break;
            const int close = value.find(')', mark + 2);
            if (close < 0) return fail(number, "\"$(\" without its \")\"");
            string name = value.substr(mark + 2, close - mark - 2);
            name.strip();
            const ConfigEntry* earlier = current_ ? current_->find(name) : nullptr;
            if (!earlier) earlier = out_.global(name);
            if (!is_keyword(name) || !earlier)
                return fail(number, "$(" + name + ") names no earlier keyword");
            out += value.substr(pos, mark - pos);
            out += earlier->value;
            pos = close + 1;
        }
        out += value.substr(pos);
        return true;
    }

    string file_;
    ConfigFileText& out_;
    ConfigStanzaText* current_ = nullptr;
    std::map<std::pair<int, std::string>, int> seen_;  // (kind, name) of each stanza read: its line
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
