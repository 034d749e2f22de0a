#ifndef GANTREL_TRANS_INBOUNDTRANSACTION_H
#define GANTREL_TRANS_INBOUNDTRANSACTION_H

// InboundTransAction: the base of every received request. It serves one request on the
// connection's stream, whose peer identity the listener has already established, for the
// peer machine the connection came from; the driver stores the listener's context in it.

#include "trans/TransAction.h"
#include "util/string.h"

class GnStream;
class Machine;

class InboundTransAction : public TransAction {
public:
    InboundTransAction(GnStream& stream, Machine* machine);
    ~InboundTransAction() override;

    int enableRoute(Element*) override { return 1; }
    // The version the peer announced in the connection's first record.
    int remoteVersion() override;
    // The route-flag word of the stream: the command word of the request.
    RouteFlag_t routeFlag() override;
    void do_command() override {}
    // 0: the transaction runs.
    virtual int commandFilter() { return 0; }
    // Sets the failure flag and returns 1.
    virtual int validateFailure();

    // Puts the authenticated peer user in place of the requester name a request carried:
    // what a client states about itself is never taken as its identity.
    void replaceRequesterName(string& requester);

    GnStream* stream;
    Machine* machine;
    void* context = nullptr;
    int failure = 0;
};

#endif
