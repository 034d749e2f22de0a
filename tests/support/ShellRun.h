#ifndef GANTREL_TESTS_SHELLRUN_H
#define GANTREL_TESTS_SHELLRUN_H

// Runs a shell command line and keeps what it wrote on standard output (a command that wants its
// errors kept too redirects them itself) and its exit status.

#include <sys/wait.h>

#include <cstdio>
#include <string>

struct ScriptRun {
    int status = -1;     // the exit status; -1 when it did not exit (or did not start)
    std::string output;  // standard output
};

inline ScriptRun runShell(const std::string& cmd) {
    ScriptRun r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

#endif
