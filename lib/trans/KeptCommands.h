#ifndef GANTREL_TRANS_KEPTCOMMANDS_H
#define GANTREL_TRANS_KEPTCOMMANDS_H

// The commands whose connection carries the next transaction, by the daemon that receives them,
// named by the kind of the machine queue that sends to it (MachineQueue::Kind). Both ends read
// this one table: a receiver registers its daemon's entries in its command table (the
// connection stays open after such a request, NetProcess), and a lane keeps its connection after
// a transaction whose command id has an entry for its queue's kind
// (OutboundTransAction::keepsConnection). A command id means different things to different
// daemons, so an entry holds for its receiving daemon only.
//
// An entry is only for a command whose exchange both ends finish with the same record: the
// receiver's handler reads nothing after the request's record and writes its answer whole, and
// the sender reads that answer whole (or, one-way, reads none). A one-way command's connection
// stays open after a request that failed too (CommandTable::keepConnection).

#include <span>

#include "trans/MachineQueue.h"

class CommandTable;

struct KeptCommand {
    MachineQueue::Kind receiver;
    int id;
    bool one_way;
};

// Every entry, grouped by receiving daemon; an id appears at most once for a daemon.
std::span<const KeptCommand> keptCommands();
// The entry of id for the daemon a queue of kind sends to, or null.
const KeptCommand* keptCommand(MachineQueue::Kind kind, int id);
// Registers in table the entries of the daemon a queue of kind sends to.
void keepConnections(CommandTable& table, MachineQueue::Kind kind);

#endif
