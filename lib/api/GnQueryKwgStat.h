#ifndef GANTREL_API_GNQUERYKWGSTAT_H
#define GANTREL_API_GNQUERYKWGSTAT_H

// GnQueryKwgStat: the workload statistics query of gnq -w to the execution daemon of one
// machine (trans/KwgStatRequest.h). setRequest(QUERY_STEP_LIST, steps) names the step.

#include "api/GnQuery.h"

class KwgStat;

class GnQueryKwgStat : public GnQuery {
public:
    GnQueryKwgStat();
    ~GnQueryKwgStat() override = default;

    // Asks the daemon (GN_STARTD) of host. With a record, *err receives the code that rides
    // with it: 0 the figures follow, 2 the step does not run there, 3 the machine does not
    // enforce consumable resources. Without one, the codes of GnQuery::getObjs.
    KwgStat* getObjs(int daemon, const char* host, int* count, int* err);
};

#endif
