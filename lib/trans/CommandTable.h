#ifndef GANTREL_TRANS_COMMANDTABLE_H
#define GANTREL_TRANS_COMMANDTABLE_H

// The command table: for each command id the name of the command, who may send it
// (CommandSenders) and the driver that serves it. Entry n serves command id n; an entry without
// a driver, or an id beyond the table, serves nothing. A request from a sender the entry does
// not take reaches no driver (NetProcess::dispatch); the entry may name an integer that such a
// refused requester is answered with, for a request whose answer already has a refusal value,
// else the connection is closed without an answer. The table is filled before the listeners
// start and read without a lock afterwards.

#include <vector>

#include "trans/CommandSenders.h"
#include "util/string.h"

class GnStream;
class Machine;

class CommandTable {
public:
    typedef int (*Driver)(GnStream& stream, Machine* machine, void* context);
    struct Entry {
        string name;
        CommandSenders::Class senders = CommandSenders::DAEMON;
        Driver driver = nullptr;
        bool answers_refusal = false;
        int refusal_answer = 0;
        bool keeps_connection = false;
        bool one_way = false;
    };

    explicit CommandTable(int count);
    virtual ~CommandTable();

    int count() const { return static_cast<int>(entries_.size()); }
    // Stores name, senders and driver at id; 0 (and nothing stored) for an id outside the table.
    int set(int id, const char* name, CommandSenders::Class senders, Driver driver);
    // A sender that id does not take is answered `answer` before the connection is closed.
    // 0 for an id outside the table.
    int setRefusalAnswer(int id, int answer);
    // After a request of id that its driver served well the connection stays open and the next
    // first record is read from it (NetProcess), for a sender that keeps its connection (a
    // machine queue's lane, OutboundTransAction::keepsConnection); the daemons register theirs
    // from the table both ends read (keepConnections, KeptCommands.h). Only for a command whose
    // handler reads nothing after the request's record and writes its answer whole: the next
    // record is then the next transaction's. A request that fails closes the connection, so
    // that its sender, waiting for the answer, learns it at once; a one-way command (one_way:
    // the sender reads no answer and may have sent its next transaction behind it) keeps it
    // after a failure too. 0 for an id outside the table.
    int keepConnection(int id, bool one_way = false);
    // Whether the connection stays open after a request of id, served well or not.
    bool keepsConnection(int id, bool served) const;
    // The driver of id, or null.
    Driver driver(int id) const;
    // The name of id; empty for an id outside the table.
    const string& name(int id) const;
    // Who may send id.
    CommandSenders::Class senders(int id) const;
    // True, with the answer, when a refused sender of id is answered.
    bool refusalAnswer(int id, int& answer) const;

private:
    std::vector<Entry> entries_;
};

#endif
