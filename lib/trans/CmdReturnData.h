#ifndef GANTREL_TRANS_CMDRETURNDATA_H
#define GANTREL_TRANS_CMDRETURNDATA_H

// Return data: what a daemon tells a command about its request after the request's own reply
// (a refusal found later, the outcome of an order carried out by another daemon). The command
// listens on a TCP port of its own and names it in its request (RemoteCmdParms); the daemon
// connects there and writes one record:
//   int return type, int data type, int command id, int return code, string text; end of record.
// Nothing is answered. The text is at most CmdReturnData::MAX_TEXT bytes.
//
// GnNetProcess::sendCmdReturnData (declared with the process object) sends one such record,
// connecting and writing within CmdReturnData::TIMEOUT_MS each; 1 when it was written.

#include "util/string.h"

class GnStream;

struct CmdReturnData {
    static constexpr int MAX_TEXT = 8192;
    static constexpr int TIMEOUT_MS = 5000;

    int return_type = 0;
    int data_type = 0;
    int command = 0;
    int return_code = 0;
    string text;

    // The record on an encoding stream, ended. 0 when it could not be written.
    int write(GnStream& s);
    // One record from a decoding stream; 0 (with the record left as it was) when it does not
    // decode whole or its text is too long.
    int read(GnStream& s);
};

#endif
