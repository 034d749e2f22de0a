#include "api/GnQueryMachines.h"

#include "job/GnMachine.h"

GnQueryMachines::GnQueryMachines() : GnQuery(COMMAND, GN_MACHINE) {}

// The answer holds machines only: GnQuery refuses every other kind of object.
GnMachine* GnQueryMachines::getObjs(int daemon, const char* host, int* count, int* err) {
    return dynamic_cast<GnMachine*>(GnQuery::getObjs(daemon, host, count, err));
}

GnMachine* GnQueryMachines::nextObj() { return dynamic_cast<GnMachine*>(GnQuery::nextObj()); }
