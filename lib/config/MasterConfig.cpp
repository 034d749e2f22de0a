/*
 * Finds the master configuration file, decides whether it may be used, and reads keyword values
 * from it. value and database both put the file through trusted before they take anything from it.
 */
#include "config/MasterConfig.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "log/dprintf.h"

#ifndef GANTR_MASTER_CONFIG
#define GANTR_MASTER_CONFIG "/etc/Gantr.cfg"
#endif

string MasterConfig::path() {
    // getuid gives the real user, so the environment is not consulted when another user starts the
    // program, whatever its effective user is. An empty variable counts as unset.
    const char* v = getuid() == 0 ? std::getenv("GANTREL_MASTER_CONFIG") : nullptr;
    return string(v && *v ? v : GANTR_MASTER_CONFIG);
}

bool MasterConfig::isBlankLine(const char* line) {
    if (!line) return true;
    for (; *line; ++line)
        if (!std::isspace(static_cast<unsigned char>(*line))) return false;
    return true;
}

bool MasterConfig::isCommentLine(const char* line) {
    if (!line) return false;
    while (*line && std::isspace(static_cast<unsigned char>(*line))) ++line;
    return *line == '#';
}

int MasterConfig::trusted(const char* file, string& why) {
    struct stat st {};
    // A null name or a failed stat gives 0 and leaves why untouched.
    if (!file || ::stat(file, &st) != 0) return 0;
    if (!S_ISREG(st.st_mode)) {
        why = string(file) + " is not a regular file; it is not used";
        return -1;
    }
    if (st.st_mode & S_IWOTH) {
        why = string(file) + " may be written by others; it is not used";
        return -1;
    }
    if (st.st_uid != 0 && st.st_uid != geteuid()) {
        why = string(file) + " is owned by another user; it is not used";
        return -1;
    }
    return 1;
}

bool MasterConfig::value(const char* file, const char* keyword, string& out) {
    string why;
    const int t = trusted(file, why);
    if (t < 0) dprintfx(D_ALWAYS, "%s.\n", why.c_str());
    if (t <= 0) return false;
    std::ifstream in(file);
    bool found = false;
    // The loop does not stop at a match, which is how the last line wins.
    for (std::string line; std::getline(in, line);) {
        if (isCommentLine(line.c_str()) || isBlankLine(line.c_str())) continue;
        string text(line);
        const int eq = text.find('=');
        // A line without '=' or with nothing before it is skipped. The split is at the first '=',
        // so "a = b=c" gives the value "b=c".
        if (eq <= 0) continue;
        string k = text.substr(0, eq), v = text.substr(eq + 1);
        if (!k.strip().equalsNoCase(keyword)) continue;
        out = v.strip();
        found = true;
    }
    return found;
}

int MasterConfig::database(string& dsn, string& why) {
    const string file = path();
    // Checked here as well because value returns plain false for a refusal, while the caller needs
    // -1 and the reason.
    const int t = trusted(file.c_str(), why);
    if (t <= 0) return t;
    string v;
    if (!value(file.c_str(), "GantrDB", v) || v.empty() || v.equalsNoCase("none")) return 0;
    dsn = v;
    return 1;
}
