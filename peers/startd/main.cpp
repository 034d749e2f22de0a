// Gantr_startd, the stand-in execution daemon:
//   Gantr_startd [-f] [-d] [-n name] [-c communication_directory] [-C working_directory]

#include "peers/startd/Startd.h"

int main(int argc, char** argv) {
    auto* daemon = new Startd;
    int status = daemon->run(argc, argv);
    delete daemon;
    return status;
}
