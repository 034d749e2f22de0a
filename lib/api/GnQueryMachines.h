#ifndef GANTREL_API_GNQUERYMACHINES_H
#define GANTREL_API_GNQUERYMACHINES_H

// GnQueryMachines: the machine query of the commands (command id 32). setRequest's data filter
// tells the daemon how much of each machine to send (1: what the one-line listings show).

#include "api/GnQuery.h"

class GnMachine;

class GnQueryMachines : public GnQuery {
public:
    static constexpr int COMMAND = 32;

    GnQueryMachines();
    ~GnQueryMachines() override = default;

    GnMachine* getObjs(int daemon, const char* host, int* count, int* err);
    GnMachine* nextObj();
};

#endif
