#ifndef GANTREL_TRANS_BINARYCONTROLCOMMAND_H
#define GANTREL_TRANS_BINARYCONTROLCOMMAND_H

// BinaryControlCommand: an on/off order to a local daemon, sent by the master: logging (111),
// saved logs (112), accounting (113) or reservation accounting (145) on or off. The body is one
// integer element, 1 for on and 0 for off, then the end of the record; the daemon answers one
// integer, which is read and not used. A failed attempt is tried again while retries_left is
// above 0 (its creator sets 3), so the order is sent at most four times.

#include "trans/OutboundTransAction.h"

class BinaryControlCommand : public OutboundTransAction {
public:
    enum : int { LOGS = 111, SAVELOGS = 112, ACCOUNTING = 113, RESERVATION_ACCOUNTING = 145 };

    // command: one of the four above; on_off 1 means on, any other value off.
    BinaryControlCommand(int command, int on_off) : OutboundTransAction(command, GN_STREAM_SOCKET), value(on_off) {}

    void do_command() override;
    int reInit(int) override;

    int value;
    int retries_left = 3;
};

#endif
