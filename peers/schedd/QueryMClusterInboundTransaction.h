#ifndef GANTREL_PEERS_SCHEDD_QUERYMCLUSTERINBOUNDTRANSACTION_H
#define GANTREL_PEERS_SCHEDD_QUERYMCLUSTERINBOUNDTRANSACTION_H

// The multicluster query (trans/MClusterQuery.h): this daemon's version, then one record for
// each cluster stanza of its configuration, the local one first and marked Local, then the
// ending integer. A configuration without multicluster operation or without a local stanza
// answers the version and the ending integer alone; so does a body that cannot be read.

#include "trans/InboundTransAction.h"

class QueryMClusterInboundTransaction : public InboundTransAction {
public:
    QueryMClusterInboundTransaction(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override;
};

#endif
