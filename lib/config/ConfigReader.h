#ifndef GANTREL_CONFIG_CONFIGREADER_H
#define GANTREL_CONFIG_CONFIGREADER_H

// The configuration file reader. It turns the text of one configuration file into its raw
// form: the global keywords and the stanzas with their keyword lines, each value with the
// line it came from. It checks the syntax only; what a keyword means is for the records that
// are built from the raw form.
//
// The format:
//
//   # a comment line (a '#' that is the first non-blank character of a line)
//   KEYWORD = value                  global keywords, before the first stanza; a keyword
//   START_CLASS[batch] = ...         given per class carries the class in brackets
//   name: type = machine             a stanza header: machine, class, user, group, cluster
//       keyword = value              or adapter; the stanza's lines follow it up to the
//       keyword = a long \           next stanza header
//           value continued          a '\' at the end of a line joins the next line to it
//   other = $(KEYWORD) more          $(NAME): the value of an earlier keyword of the same
//                                    stanza, else of an earlier global keyword
//
// Keywords and the type word are compared without regard to case; stanza names (and the name
// in a keyword's brackets) exactly. A
// stanza named "default" holds the values the other stanzas of its type do not set. A keyword
// given twice keeps its last value. A bad line makes the whole file fail with the file name
// and line number in the message, so that a caller never applies half a file.

#include <vector>

#include "util/string.h"

enum class ConfigStanzaKind { Machine, Class, User, Group, Cluster, Adapter };

// The type word of a stanza kind ("machine", ...); and back (false for an unknown word).
const char* config_stanza_kind_name(ConfigStanzaKind kind);
bool config_stanza_kind_from_name(const char* word, ConfigStanzaKind* kind);

// One `keyword = value` line, the value stripped and substituted.
struct ConfigEntry {
    string keyword;  // as written
    string value;
    int line = 0;    // the line the entry starts on
};

// One stanza: its header and its lines in file order.
struct ConfigStanzaText {
    string name;
    ConfigStanzaKind kind = ConfigStanzaKind::Machine;
    int line = 0;
    std::vector<ConfigEntry> entries;

    // The last entry of a keyword (case ignored), or null.
    const ConfigEntry* find(const char* keyword) const;
};

// A whole file.
struct ConfigFileText {
    string file;
    std::vector<ConfigEntry> globals;
    std::vector<ConfigStanzaText> stanzas;

    const ConfigEntry* global(const char* keyword) const;
    const ConfigStanzaText* stanza(const char* name, ConfigStanzaKind kind) const;
};

class ConfigReader {
public:
    // Reads the file at `path` into `out`. On failure returns false, leaves `out` as it was
    // and sets `error` to "<file>, line <n>: <reason>" (or the reason the file cannot be read).
    static bool read_file(const char* path, ConfigFileText& out, string& error);
    // The same for a text in memory; `file` names it in messages.
    static bool read_text(const char* text, const char* file, ConfigFileText& out, string& error);

private:
    class Pass;
};

#endif
