#ifndef GANTREL_TRANS_COMMANDTABLE_H
#define GANTREL_TRANS_COMMANDTABLE_H

// The command table: for each command id the name of the command and the driver that serves
// it. Entry n serves command id n; an entry without a driver, or an id beyond the table,
// serves nothing. The table is filled before the listeners start and read without a lock
// afterwards.

#include <vector>

#include "util/string.h"

class GnStream;
class Machine;

class CommandTable {
public:
    typedef int (*Driver)(GnStream& stream, Machine* machine, void* context);
    struct Entry {
        string name;
        Driver driver = nullptr;
    };

    explicit CommandTable(int count);
    virtual ~CommandTable();

    int count() const { return static_cast<int>(entries_.size()); }
    // Stores name and driver at id; 0 (and nothing stored) for an id outside the table.
    int set(int id, const char* name, Driver driver);
    // The driver of id, or null.
    Driver driver(int id) const;
    // The name of id; empty for an id outside the table.
    const string& name(int id) const;

private:
    std::vector<Entry> entries_;
};

#endif
