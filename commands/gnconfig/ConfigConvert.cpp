/*
 * Turns the words of a command into assignments, and copies chosen stanzas of a topology file into
 * two temporary files. The assignment conversion stands alone and works on one joined buffer,
 * scanned backwards. The stanza copy reads line by line, using the label test to find where a
 * stanza ends and a small splitter to part the label from the text after it. The two file names
 * are global because the cleanup runs as an exit handler, which takes no arguments.
 */
#include "commands/gnconfig/ConfigConvert.h"

#include <unistd.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/ConfigFileLines.h"
#include "log/dprintf.h"

// An empty name means that there is no file to remove, which is also the state at program start.
char topology_config[4096];
char topology_admin[4096];

// The words "A=1", "2" and "B=3" are joined to "A=1 2 B=3 " and give "A=1 2" and "B=3 "; the last
// assignment keeps the blank from the joining. No words, or only a null list, give null.
char** strings_convert(char** words, char separator) {
    std::string text;
    for (char** w = words; w && *w; ++w) {
        text += *w;
        text += ' ';
    }
    if (text.empty()) return nullptr;
    char* buf = static_cast<char*>(std::malloc(text.size() + 1));
    if (!buf) {
        dprintfx(0x83, 1, 9, "%1$s: 2512-010 Unable to allocate memory.\n", "char** strings_convert(char**, char)");
        std::exit(255);
    }
    std::memcpy(buf, text.c_str(), text.size() + 1);

    // From the end: a blank after (to the right of) a keyword ends the assignment before it.
    static const char kOperators[] = "!=><";
    // `open`: a separator was met and its keyword is not finished; `keyword`: at least one
    // character of that keyword was read; `pending`: value text was read that has no keyword yet;
    // `refused`: the words cannot be split.
    bool open = false, keyword = false, pending = false, refused = false;
    for (long i = static_cast<long>(text.size()) - 1; i >= 0 && !refused; --i) {
        const char c = buf[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            // A blank between keyword and separator comes while `keyword` is still false and is
            // passed over, so "A = 1" stays one assignment.
            if (keyword) {
                buf[i] = '\n';
                open = keyword = false;
            }
        } else if (c != separator) {
            if (open) {
                keyword = true;
                pending = false;
            } else {
                pending = true;
            }
        } else if (i == 0) {
            // A separator in first place has no keyword. Testing this first also keeps buf[i - 1]
            // in the next test inside the buffer.
            refused = true;
        } else if (std::strchr(kOperators, buf[i - 1])) {
            // The end of a two-character operator inside a value.
            if (open)
                refused = true;
            else {
                pending = true;
                // Steps over the operator's first character. In "R=m<=5" the "<=" and the "m"
                // count as value text, and the "=" after "R" is the one that opens the assignment.
                --i;
            }
        } else {
            if (open) {
                // Two separators with one word between them: "A=B=1" is cut in place of the first
                // "=", leaving "A" and "B=1". The new separator stays open for the keyword "A".
                if (keyword) {
                    buf[i] = '\n';
                    keyword = false;
                } else {
                    refused = true;
                }
            }
            open = true;
        }
    }
    // Text still pending at the front has no keyword: in "x A=1" the "x" is left over, so the
    // whole list is refused.
    if (refused || pending) {
        std::free(buf);
        return nullptr;
    }
    std::vector<std::string> pieces;
    std::string piece;
    for (const char* p = buf;; ++p) {
        if (*p == '\n' || *p == '\0') {
            if (!piece.empty()) {
                // A piece that lost its separator to the cut above gets it back, so the "A" of
                // "A=B=1" becomes "A=", an assignment with an empty value.
                if (piece.find(separator) == std::string::npos) piece += separator;
                pieces.push_back(piece);
            }
            piece.clear();
            if (*p == '\0') break;
        } else {
            piece += *p;
        }
    }
    std::free(buf);
    // The one extra zeroed entry is the null that ends the list.
    char** out = static_cast<char**>(std::calloc(pieces.size() + 1, sizeof(char*)));
    if (!out) {
        dprintfx(0x83, 1, 9, "%1$s: 2512-010 Unable to allocate memory.\n", "char** strings_convert(char**, char)");
        std::exit(255);
    }
    for (size_t i = 0; i < pieces.size(); ++i) out[i] = strdup(pieces[i].c_str());
    return out;
}

// The ":" may stand anywhere in the line, so gen_tmp_configs ends a stanza at whatever line holds
// one.
int is_label_line(const char* line) {
    if (!line || !*line || ckcommentln(line) || line[0] == '#' || blankline(line)) return 0;
    return std::strchr(line, ':') ? 1 : 0;
}

namespace {

// The label of a label line and the text after the character that ends it.
void split_label(const char* line, std::string& label, std::string& rest) {
    while (*line && std::isspace(static_cast<unsigned char>(*line))) ++line;
    const char* p = line;
    // The first character belongs to the label whatever it is. "gn-regions: a b" gives
    // "gn-regions" and " a b"; if a blank ends the label, a ":" after it stays in the rest.
    if (*p) ++p;
    while (*p && !std::isspace(static_cast<unsigned char>(*p)) && *p != ':') ++p;
    label.assign(line, static_cast<size_t>(p - line));
    rest = *p ? p + 1 : "";
}

}  // namespace

// Each branch reads on until `line` is the next label or null, which is what moves the outer loop
// forward. Configuration text is gathered in memory and written once at the end, while regions are
// written as they are met.
int gen_tmp_configs(const char* topology, const char* config, const char* admin) {
    FILE* in = topology ? std::fopen(topology, "r") : nullptr;
    if (!in) return 0;
    std::string text;
    int count = 0;
    bool regions = false;  // a gn-regions stanza was written to the administration file
    char* line = gn_getline(in);
    while (line && !is_label_line(line)) line = gn_getline(in);
    while (line) {
        std::string label, rest;
        split_label(line, label, rest);
        const bool config_stanza = strcasecmp(label.c_str(), "gn-config") == 0 || strcasecmp(label.c_str(), "gn-setup") == 0;
        if (config_stanza) {
            text += "# Automatically generated from stanza " + label + " of file " + topology + ".\n";
            // A gn-setup stanza is copied but not counted, so the result can be 0 although text
            // was written.
            if (strcasecmp(label.c_str(), "gn-config") == 0) ++count;
            text += "# " + label + ":\n";
            if (!rest.empty()) text += rest + "\n";
            for (line = gn_getline(in); line && !is_label_line(line); line = gn_getline(in)) text += std::string(line) + "\n";
        } else if (strcasecmp(label.c_str(), "gn-regions") == 0) {
            // Opened for appending, so several gn-regions stanzas collect in the same file.
            FILE* out = std::fopen(admin, "a+");
            if (!out) {
                dprintfx(0x83, 1, 55, "%1$s: 2512-409 unable to create file %2$s.\n",
                         "int gen_tmp_configs(const char*, const char*, const char*)", admin);
                std::fclose(in);
                return count;
            }
            std::fprintf(out, "\n# Automatically generated from stanza %s of file %s.\n", label.c_str(), topology);
            ++count;
            std::fprintf(out, "%s: ", label.c_str());
            if (!rest.empty()) std::fputs(rest.c_str(), out);
            std::fputs("\n", out);
            for (line = gn_getline(in); line && !is_label_line(line); line = gn_getline(in)) std::fprintf(out, "%s\n", line);
            std::fclose(out);
            regions = true;
        } else {
            // A stanza with another label is read and dropped, up to the next label.
            for (line = gn_getline(in); line && !is_label_line(line); line = gn_getline(in)) {
            }
        }
    }
    std::fclose(in);
    // The administration file is named only when a gn-regions stanza went into it.
    if (regions) text += std::string("ADMIN_FILE = ") + admin + "\n";
    if (FILE* out = std::fopen(config, "a+")) {
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }
    return count;
}

void atexit_cleanup_tmp_config() {
    // Each name is cleared after its file is removed, so a direct call followed by the one at exit
    // does no harm.
    for (char* name : {topology_config, topology_admin}) {
        if (!*name) continue;
        ::unlink(name);
        *name = '\0';
    }
}
