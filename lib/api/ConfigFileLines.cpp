/*
 * Looks up keywords and classifies lines by handing the work to MasterConfig, so that the commands
 * and the configuration reader keep the same line rules. What is found comes back as a heap copy,
 * except the line reader's text, which lives in one static buffer.
 */
#include "api/ConfigFileLines.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

#include "config/MasterConfig.h"


#ifndef GANTR_DSN_FILE
#define GANTR_DSN_FILE "/etc/Gantr.cfgloc"
#endif

namespace {

const char* dsn_file() {
    // The real user id decides, so a set-user-ID program started by an ordinary user ignores the
    // variable.
    const char* v = getuid() == 0 ? std::getenv("GANTREL_DSN_FILE") : nullptr;
    return v && *v ? v : GANTR_DSN_FILE;
}

}  // namespace

const char* defcfgloc = dsn_file();

char* get_dsn(const char* path) {
    char* v = get_config_value(path, "GantrDB", 0);
    // An empty value or "none" in any case counts as no data source.
    if (v && (!*v || strcasecmp(v, "none") == 0)) {
        std::free(v);
        return nullptr;
    }
    return v;
}

char* get_gantr_cfg() {
    const string path = MasterConfig::path();
    if (access(path.c_str(), F_OK) != 0) return nullptr;
    return strdup(path.c_str());
}

char* get_config_value(const char* path, const char* keyword, int) {
    string v;
    if (!path || !keyword || !MasterConfig::value(path, keyword, v)) return nullptr;
    return strdup(v.c_str());
}

char* gn_getline(FILE* file) {
    static std::string line;
    if (!file) return nullptr;
    line.clear();
    int c = 0;
    // Tells an empty line, which gives "", from the end of the file, which gives null.
    bool any = false;
    while ((c = std::fgetc(file)) != EOF) {
        any = true;
        if (c == '\n') break;
        line += static_cast<char>(c);
    }
    if (!any) return nullptr;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line.data();
}

int ckcommentln(const char* line) { return MasterConfig::isCommentLine(line) ? 1 : 0; }

int blankline(const char* line) { return MasterConfig::isBlankLine(line) ? 1 : 0; }
