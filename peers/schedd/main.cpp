// Gantr_schedd, the stand-in job-queue daemon:
//   Gantr_schedd [-f] [-c communication_directory] [-C working_directory]

#include "api/Version.h"
#include "peers/schedd/Schedd.h"

int main(int argc, char** argv) {
    // -v: the version banner, as the master lists it; nothing is started.
    if (print_version_if_asked(argc, argv)) return 0;
    auto* daemon = new Schedd;
    int status = daemon->run(argc, argv);
    delete daemon;
    return status;
}
