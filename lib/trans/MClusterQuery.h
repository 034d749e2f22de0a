#ifndef GANTREL_TRANS_MCLUSTERQUERY_H
#define GANTREL_TRANS_MCLUSTERQUERY_H

// The multicluster query of the commands to a job-queue daemon (gnstatus -C): the cluster
// stanzas of the daemon's configuration as it sees them.
//
// Request: a QueryParms record (trans/QueryParms.h) under COMMAND.
// Answer: the daemon's version (a text, its service level), then one multicluster record
// (config/GnMClusterRecord.h, object type GN_MCLUSTER_RECORD) per cluster stanza, the local
// one marked so, then the ending integer of QueryParms::endListReply. A daemon outside a
// multicluster answers its version and the ending integer; so does one that cannot read the
// request.

#include "model/TypeCodes.h"

struct MClusterQuery {
    static constexpr int COMMAND = 255;
    static constexpr GN_Type GN_MCLUSTER_RECORD = 256;
};

#endif
