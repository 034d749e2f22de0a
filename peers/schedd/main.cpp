// Gantr_schedd, the stand-in job-queue daemon:
//   Gantr_schedd [-f] [-c communication_directory] [-C working_directory]

#include "peers/schedd/Schedd.h"

int main(int argc, char** argv) {
    auto* daemon = new Schedd;
    int status = daemon->run(argc, argv);
    delete daemon;
    return status;
}
