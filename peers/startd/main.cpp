// Gantr_startd, the stand-in execution daemon:
//   Gantr_startd [-f] [-d] [-n name] [-c communication_directory] [-C working_directory]
//                [--machines N] [--machine-list FILE]
// and, run by the daemon itself, the keeper of a step's task instance (StepKeeper):
//   Gantr_startd --keep-step <step directory name> <instance> <directory fd> <report fd>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/Version.h"
#include "peers/startd/Startd.h"
#include "peers/startd/StepKeeper.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], StepKeeper::kOption) == 0) StepKeeper::main(argc, argv);
    // -v: the version banner, as the master lists it; nothing is started.
    if (print_version_if_asked(argc, argv)) return 0;
    // --machines and --machine-list are taken out before the daemon reads its command line.
    std::vector<char*> rest;
    int count = 0;
    const char* list = "";
    for (int i = 0; i < argc; ++i) {
        const bool machines = std::strcmp(argv[i], "--machines") == 0;
        if (machines || std::strcmp(argv[i], "--machine-list") == 0) {
            char* end = nullptr;
            const long n = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
            if (i + 1 >= argc || (machines && (*end != '\0' || n < 1 || n > 65000))) {
                std::fprintf(stderr, "%s: %s takes %s\n", argv[0], argv[i],
                             machines ? "a count from 1 to 65000" : "a file name");
                return 1;
            }
            if (machines) count = static_cast<int>(n);
            else list = argv[i + 1];
            ++i;
            continue;
        }
        rest.push_back(argv[i]);
    }
    rest.push_back(nullptr);
    auto* daemon = new Startd;
    daemon->serveMachines(count, list);
    int status = daemon->run(static_cast<int>(rest.size()) - 1, rest.data());
    delete daemon;
    return status;
}
