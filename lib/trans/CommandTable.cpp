#include "trans/CommandTable.h"

CommandTable::CommandTable(int count) : entries_(count > 0 ? static_cast<size_t>(count) : 0) {}

CommandTable::~CommandTable() = default;

int CommandTable::set(int id, const char* name, Driver serve) {
    if (id < 0 || id >= count()) return 0;
    entries_[static_cast<size_t>(id)].name = name;
    entries_[static_cast<size_t>(id)].driver = serve;
    return 1;
}

CommandTable::Driver CommandTable::driver(int id) const {
    if (id < 0 || id >= count()) return nullptr;
    return entries_[static_cast<size_t>(id)].driver;
}

const string& CommandTable::name(int id) const {
    static const string none;
    if (id < 0 || id >= count()) return none;
    return entries_[static_cast<size_t>(id)].name;
}
