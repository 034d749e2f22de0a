/*
 * Keeps one entry per command id in a vector whose size is fixed at construction, and checks the
 * range before each access by id. set writes the name, the senders and the driver, while
 * setRefusalAnswer and keepConnection write other fields of the same entry, so these calls may
 * come in any order. An id outside the table changes nothing and reads as an entry without a
 * driver.
 */
#include "trans/CommandTable.h"

// A negative count becomes an empty table, since the cast would turn it into a huge size.
CommandTable::CommandTable(int count) : entries_(count > 0 ? static_cast<size_t>(count) : 0) {}

CommandTable::~CommandTable() = default;

int CommandTable::set(int id, const char* name, CommandSenders::Class senders, Driver serve) {
    if (id < 0 || id >= count()) return 0;
    Entry& e = entries_[static_cast<size_t>(id)];
    e.name = name;
    e.senders = senders;
    e.driver = serve;
    return 1;
}

int CommandTable::setRefusalAnswer(int id, int answer) {
    if (id < 0 || id >= count()) return 0;
    Entry& e = entries_[static_cast<size_t>(id)];
    e.answers_refusal = true;
    e.refusal_answer = answer;
    return 1;
}

int CommandTable::keepConnection(int id, bool one_way) {
    if (id < 0 || id >= count()) return 0;
    Entry& e = entries_[static_cast<size_t>(id)];
    e.keeps_connection = true;
    e.one_way = one_way;
    return 1;
}

bool CommandTable::keepsConnection(int id, bool served) const {
    if (id < 0 || id >= count()) return false;
    const Entry& e = entries_[static_cast<size_t>(id)];
    // With one_way set, served=false still gives true; without it, a failed request gives false.
    return e.keeps_connection && (served || e.one_way);
}

CommandTable::Driver CommandTable::driver(int id) const {
    if (id < 0 || id >= count()) return nullptr;
    return entries_[static_cast<size_t>(id)].driver;
}

const string& CommandTable::name(int id) const {
    // Static, because the reference returned must outlive the call.
    static const string none;
    if (id < 0 || id >= count()) return none;
    return entries_[static_cast<size_t>(id)].name;
}

CommandSenders::Class CommandTable::senders(int id) const {
    // The same class that an entry has before set fills it.
    if (id < 0 || id >= count()) return CommandSenders::DAEMON;
    return entries_[static_cast<size_t>(id)].senders;
}

bool CommandTable::refusalAnswer(int id, int& answer) const {
    if (id < 0 || id >= count() || !entries_[static_cast<size_t>(id)].answers_refusal) return false;
    answer = entries_[static_cast<size_t>(id)].refusal_answer;
    return true;
}
