#ifndef GANTREL_CONFIG_MASTERCONFIG_H
#define GANTREL_CONFIG_MASTERCONFIG_H

// The master configuration file ("/etc/Gantr.cfg" unless the installation says otherwise):
// the few "keyword = value" lines that say where a machine's configuration comes from, among
// them GantrConfig (the configuration file) and GantrDB (the data source of a configuration
// held in the database; "none" for none).
//
// The daemons run as root the programs the configuration names, so the file is taken only
// when no one but its owner may write it and its owner is root or the process's own user; a
// file that others may write is refused with a line that says so.

#include "util/string.h"

class MasterConfig {
public:
    // The file's path: the build's ("/etc/Gantr.cfg"), or GANTREL_MASTER_CONFIG's when root
    // started the process (another user's environment never chooses it).
    static string path();

    // The syntax of the file's lines, which is the configuration reader's: a comment line (the
    // first non-blank character '#') and a blank line are no assignments.
    static bool isCommentLine(const char* line);
    static bool isBlankLine(const char* line);

    // Whether the file may be taken: 1 taken, 0 it does not exist, -1 refused (why says so).
    static int trusted(const char* file, string& why);
    // The value of a keyword (case ignored; the last line wins) of a file, stripped: true when
    // the keyword is there. A file that does not exist or is refused holds no keyword; a
    // refusal is logged once per call with its reason.
    static bool value(const char* file, const char* keyword, string& out);

    // The data source of the configuration held in the database: 1 with its name in dsn when
    // the file names one other than "none", 0 when it names none or does not exist, -1 when
    // the file is refused (why says so).
    static int database(string& dsn, string& why);
};

#endif
