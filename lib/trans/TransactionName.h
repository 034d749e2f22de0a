#ifndef GANTREL_TRANS_TRANSACTIONNAME_H
#define GANTREL_TRANS_TRANSACTIONNAME_H

// Command ids: one number per request kind, shared by every program. The low 24 bits of a
// connection's command word are the id.

enum AllCommands : int {
    GN_MAX_COMMAND = 289  // highest id a command table has room for
};

// The text of a command id, for log lines; an id without a name of its own gives
// "Command <id>".
const char* transaction_name(AllCommands id);

#endif
