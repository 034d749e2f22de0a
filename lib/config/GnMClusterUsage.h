#ifndef GANTREL_CONFIG_GNMCLUSTERUSAGE_H
#define GANTREL_CONFIG_GNMCLUSTERUSAGE_H

// GnMClusterUsage: what the local cluster's record keeps for one peer cluster beside it in its
// peer list: the peer's inbound job-queue machines (which take this cluster's jobs, and its
// contact requests with the peer's central manager) and its outbound job-queue machines (which
// send the peer's jobs here), as the peer's cluster stanza names them.

#include "model/Context.h"
#include "util/Vector.h"
#include "util/string.h"

class GnMClusterUsage : public Context {
public:
    GnMClusterUsage() = default;

    Vector<string> inbound_schedds;
    Vector<string> outbound_schedds;
};

#endif
