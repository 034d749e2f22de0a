// Gantr_schedd, the stand-in job-queue daemon:
//   Gantr_schedd [-f] [-n name] [-c communication_directory] [-C working_directory]
//                [--take-spool MACHINE DIRECTORY]
// --take-spool: the administrator's takeover of the spool DIRECTORY of the job-queue daemon of
// MACHINE (peers/schedd/SpoolTakeover.h).

#include <cstdio>
#include <cstring>
#include <vector>

#include "api/Version.h"
#include "peers/schedd/Schedd.h"

int main(int argc, char** argv) {
    // -v: the version banner, as the master lists it; nothing is started.
    if (print_version_if_asked(argc, argv)) return 0;
    // --take-spool is taken out before the daemon reads its command line.
    std::vector<char*> rest;
    const char* machine = nullptr;
    const char* directory = nullptr;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--take-spool") == 0) {
            if (i + 2 >= argc || !*argv[i + 1] || !*argv[i + 2]) {
                std::fprintf(stderr, "%s: --take-spool takes a machine and a spool directory\n", argv[0]);
                return 1;
            }
            machine = argv[i + 1];
            directory = argv[i + 2];
            i += 2;
            continue;
        }
        rest.push_back(argv[i]);
    }
    rest.push_back(nullptr);
    auto* daemon = new Schedd;
    if (machine) daemon->takeSpool(machine, directory);
    int status = daemon->run(static_cast<int>(rest.size()) - 1, rest.data());
    delete daemon;
    return status;
}
