#ifndef GANTREL_MASTER_MASTERCOMMANDS_H
#define GANTREL_MASTER_MASTERCOMMANDS_H

// The master's command table: 227 entries by command number, of which the master serves 25,
// each with its name, who may send it (CommandSenders) and the framework's driver of its
// transaction class (CommandDriver<T>::run). A number whose class is not entered has no
// driver: the framework refuses it and logs it, and no master code runs. A sender the entry
// does not take is refused the same way before anything of its body is read; a refused control
// request is answered -1, the control request's own answer to one who is not an
// administrator.

#include "trans/CommandTable.h"

class MasterCommands {
public:
    static constexpr int kEntries = 227;
    static constexpr int kServed = 25;

    // A new table with the served entries in place, in the order they are entered.
    static CommandTable* makeTable();
};

#endif
