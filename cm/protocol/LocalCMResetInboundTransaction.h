#ifndef GANTREL_CM_LOCALCMRESETINBOUNDTRANSACTION_H
#define GANTREL_CM_LOCALCMRESETINBOUNDTRANSACTION_H

// LocalCMResetInboundTransaction (185, "LocalCMResetCmd"), on the main cluster: a local cluster's
// central manager was reset, so this central manager resets its view of that cluster (down when
// marked up, then up) on a thread of its own. Body: the cluster name (string). No answer.
//
// The notice is taken only from a central-manager host of the named cluster; from any other
// host it is logged and changes nothing. A name no peer record carries is ignored.

#include "trans/InboundTransAction.h"
#include "util/string.h"

class GnMCluster;

class LocalCMResetInboundTransaction : public InboundTransAction {
public:
    LocalCMResetInboundTransaction(GnStream& s, Machine* m) : InboundTransAction(s, m) {}

    void do_command() override;

    string cluster_name;
};

// Reads the cluster name of a 185 or 186 notice and finds its peer record (with a reference),
// logging the command line "@@@ <order> machine <peer>". Null when the body cannot be read, no
// peer record carries the name (`not_configured` true then), or the peer machine is not a
// central-manager host of that cluster (logged, refused).
GnMCluster* localCMNoticeCluster(InboundTransAction& t, string& name, const char* fn, const char* order,
                                 bool& not_configured);

#endif
