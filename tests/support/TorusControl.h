#ifndef GANTREL_TESTS_TORUSCONTROL_H
#define GANTREL_TESTS_TORUSCONTROL_H

// The simulated torus control system's controls (torus/sim/MhSimControl.h) as the torus tests
// make them on a description: in process, and by the control program gnmhctl run as a program
// (GANTREL_TORUS_CTL, which the torus tests' build defines).

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "torus/sim/MhSimControl.h"

// The control call in process: its answer, with its reason in why and, when out is given, what
// it printed.
inline int torusControl(const std::string& desc, const std::vector<std::string>& args, std::string& why,
                        std::string* out = nullptr) {
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    char reason[512] = "";
    int rc = rm_sim_control(desc.c_str(), static_cast<int>(argv.size()), argv.data(), stream, reason, sizeof reason);
    std::fclose(stream);
    if (out) *out = text ? text : "";
    std::free(text);
    why = reason;
    return rc;
}

#ifdef GANTREL_TORUS_CTL
// The control program run on the description: its exit status.
inline int torusControlProgram(const std::string& desc, std::vector<std::string> args) {
    std::vector<std::string> all = {GANTREL_TORUS_CTL, desc};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

#endif
