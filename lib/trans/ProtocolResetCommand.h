#ifndef GANTREL_TRANS_PROTOCOLRESETCOMMAND_H
#define GANTREL_TRANS_PROTOCOLRESETCOMMAND_H

// The protocol reset (command 36, stream): a machine's protocol version is set again. The body
// is the version (XDR int) and the machine's name (XDR string), then the end of the record; no
// answer is sent. The receiver makes the version the named machine's last known protocol
// version, which the transactions it sends to that machine announce from then on. A body that
// does not decode, or names a machine the receiver has no record of, changes nothing.
//
// OutProtocolResetCommand carries two settings of its sender besides (`origin`, `scope`), which
// are not sent: the receiver has no use for them.

#include "trans/InboundTransAction.h"
#include "trans/OutboundTransAction.h"
#include "util/string.h"

class InProtocolResetCommand : public InboundTransAction {
public:
    static constexpr int kCommand = 36;

    InProtocolResetCommand(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    // Reads the body and sets the version; status 1 when the body decoded.
    void do_command() override;

    int value = 0;
    string name;
};

class OutProtocolResetCommand : public OutboundTransAction {
public:
    OutProtocolResetCommand(int origin_, int scope_, int value_, const string& name_)
        : OutboundTransAction(InProtocolResetCommand::kCommand, GN_STREAM_SOCKET),
          origin(origin_),
          scope(scope_),
          value(value_),
          name(name_) {}
    void do_command() override;

    int origin;
    int scope;
    int value;
    string name;
};

#endif
