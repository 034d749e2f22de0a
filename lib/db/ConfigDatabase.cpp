/*
 * Keeps a configuration in database tables and converts it to and from the raw text form that the
 * configuration reader makes of files. Apart from initPool and installReader, a public call opens
 * a Session, has missing tables made, and works on rows through the session's TxObject. New
 * configuration content is checked by building a ConfigSet before any row is written, and goes in
 * as one transaction together with a higher change number. Line numbers shared by the
 * configuration tables preserve the order of lines across them. installReader offers these calls
 * to GnConfig.
 */
#include "db/ConfigDatabase.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "config/ConfigSet.h"
#include "config/GnConfig.h"
#include "config/GnConfigDatabase.h"
#include "config/MasterConfig.h"
#include "db/ConfigTables.h"
#include "db/DBConnection.h"
#include "db/DBConnectionPool.h"
#include "db/DBLibrary.h"
#include "db/DBTrace.h"
#include "db/TGN_Cluster.h"
#include "db/TxObject.h"
#include "log/dprintf.h"

namespace {

// The position in this list is the index into Rows::stanzas. fromText indexes by the enum value
// instead, so the list has to follow the order of the enum.
constexpr ConfigStanzaKind kKinds[] = {ConfigStanzaKind::Machine, ConfigStanzaKind::Class,
                                       ConfigStanzaKind::User,    ConfigStanzaKind::Group,
                                       ConfigStanzaKind::Cluster, ConfigStanzaKind::Adapter};
constexpr int kKindCount = sizeof kKinds / sizeof kKinds[0];
// The index of the machine stanzas in kKinds; it has to move if that list is reordered.
constexpr int kMachine = 0;

const char kDefault[] = "default";

// Every row of the configuration tables, each table in its line order.
struct Rows {
    std::vector<TGN_Cluster> globals;
    std::vector<TGN_Stanza> stanzas[kKindCount];

    // Global and stanza rows draw on one number sequence, so the maximum is taken over all of
    // them. A new line numbered from here sorts behind everything present; with no rows the result
    // is 0.
    int64_t lastOrder() const {
        int64_t last = 0;
        for (const TGN_Cluster& g : globals) last = std::max(last, g.clusterID);
        for (const auto& table : stanzas)
            for (const TGN_Stanza& s : table) last = std::max(last, s.lineOrder);
        return last;
    }
};

string dataSourceText(const char* dsn) { return string("the database ") + dsn; }

// The work of one call on a connection of the pool: the process's pool when it is open, else a
// pool of one connection for this call alone, closed at the end. Calls that open a pool of
// their own take turns.
class Session {
public:
    // Each early return leaves a failure code and a reason. Callers have to test code() before
    // they use tx(), which has no object behind it after some of these returns.
    Session(const char* dsn, string& error) {
        if (!dsn || !*dsn) {
            code_ = ConfigDatabase::NO_DATA_SOURCE;
            error = "no data source is named";
            return;
        }
        if (!DBLibrary::init("libodbc.so")) {
            code_ = ConfigDatabase::NO_DRIVER_MANAGER;
            error = "the ODBC driver manager libodbc.so does not load";
            return;
        }
        DBConnectionPool* pool = DBConnectionPool::Instance();
        if (!pool->isOpen()) {
            solo_ = std::unique_lock<std::mutex>(soloLock());
            // Asked again under the lock, because the pool may have been opened while this call
            // waited for its turn.
            if (!pool->isOpen()) {
                // A failed init is no error if the pool is open by then. The session goes on with
                // that pool and leaves owned_ false, so that it does not close a pool that
                // somebody else opened.
                if (!DBConnectionPool::init(dsn, nullptr, nullptr, nullptr, 1, 1) && !pool->isOpen()) {
                    code_ = ConfigDatabase::NO_CONNECTION;
                    error = string("cannot connect to the data source ") + dsn;
                    return;
                }
                owned_ = true;
            }
        }
        tx_ = std::make_unique<TxObject>(pool);
        DBConnection* conn = tx_->connection();
        if (!conn) {
            code_ = ConfigDatabase::NO_CONNECTION;
            error = string("no connection to the data source ") + dsn;
            return;
        }
        // A database file that others may write could make root run their programs.
        if (conn->dialect().kind() == DBDialect::SQLITE) {
            const std::string file = conn->databaseName();
            string why;
            if (file.empty() || MasterConfig::trusted(file.c_str(), why) < 0) {
                // With an empty name the file check was not called and gave no reason, so one is
                // supplied here.
                if (file.empty()) why = string("the database file of the data source ") + dsn + " is not known";
                dprintfx(D_ALWAYS, "%s.\n", why.c_str());
                code_ = ConfigDatabase::NOT_TRUSTED;
                error = why;
                return;
            }
        }
        code_ = ConfigDatabase::OK;
    }
    ~Session() {
        // The TxObject goes first because it works on a connection of the pool that the next line
        // may close. solo_ is released after this body, so the next call waiting for its turn
        // finds the pool already closed.
        tx_.reset();
        if (owned_) DBConnectionPool::terminate();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    int code() const { return code_; }
    TxObject& tx() { return *tx_; }

private:
    static std::mutex& soloLock() {
        static std::mutex m;
        return m;
    }
    std::unique_lock<std::mutex> solo_;
    std::unique_ptr<TxObject> tx_;
    bool owned_ = false;
    // Starts as a failure; the last statement of the constructor is the one place that sets OK.
    int code_ = ConfigDatabase::NO_CONNECTION;
};

// Returns FAILED so that a caller can set the text, trace it and return in one expression. The
// text goes through "%s", so a percent sign in it is printed as it is.
int failed(string& error, const std::string& what) {
    error = string(what.c_str());
    dbtrace("%s", what.c_str());
    return ConfigDatabase::FAILED;
}

// The configuration tables, made when they are not there.
int ensureTables(TxObject& tx, string& error) {
    // Callers that use a transaction run this before they switch autocommit off, so making the
    // tables is not part of the work that undo rolls back.
    TGN_Cluster globals;
    TGN_ChangeTime times;
    TGN_RegisteredHost hosts;
    for (DBObj* row : std::initializer_list<DBObj*>{&globals, &times, &hosts})
        if (tx.createTable(*row) != TxObject::OK)
            return failed(error, std::string("cannot make the table ") + row->tableName());
    for (ConfigStanzaKind k : kKinds) {
        TGN_Stanza s(k);
        if (tx.createTable(s) != TxObject::OK) return failed(error, std::string("cannot make the table ") + s.tableName());
    }
    return ConfigDatabase::OK;
}

// Every row of a table, in the order read.
template <class Row>
int readTable(TxObject& tx, Row row, std::vector<Row>& out, string& error) {
    // row is both the pattern, which for a stanza table carries the kind, and the buffer that each
    // fetch fills again; out receives copies. The loop ends at the first code other than OK, and
    // only FAILED among those is an error.
    int rc = tx.query(&row, nullptr, false);
    for (; rc == TxObject::OK; rc = tx.fetch(&row)) out.push_back(row);
    if (rc == TxObject::FAILED) return failed(error, std::string("cannot read the table ") + row.tableName());
    return ConfigDatabase::OK;
}

int readAll(TxObject& tx, Rows& rows, string& error) {
    if (readTable(tx, TGN_Cluster(), rows.globals, error) != ConfigDatabase::OK) return ConfigDatabase::FAILED;
    // Sorting here makes the result independent of the order in which the database returns rows.
    // Later steps rely on it: the last match in a table is the one with the highest line number.
    std::sort(rows.globals.begin(), rows.globals.end(),
              [](const TGN_Cluster& a, const TGN_Cluster& b) { return a.clusterID < b.clusterID; });
    for (int i = 0; i < kKindCount; ++i) {
        if (readTable(tx, TGN_Stanza(kKinds[i]), rows.stanzas[i], error) != ConfigDatabase::OK)
            return ConfigDatabase::FAILED;
        std::sort(rows.stanzas[i].begin(), rows.stanzas[i].end(),
                  [](const TGN_Stanza& a, const TGN_Stanza& b) { return a.lineOrder < b.lineOrder; });
    }
    // Global rows decide whether there is a configuration: stanza rows without a single global row
    // still count as none.
    if (rows.globals.empty()) {
        error = "the database holds no configuration";
        return ConfigDatabase::NO_DATA;
    }
    return ConfigDatabase::OK;
}

// The rows as the configuration reader's raw form of a file.
ConfigFileText toText(const Rows& rows, const char* dsn) {
    ConfigFileText text;
    text.file = dataSourceText(dsn);
    for (const TGN_Cluster& g : rows.globals) {
        ConfigEntry e;
        e.keyword = g.name;
        e.value = g.value;
        // The order number takes the place of a file's line number.
        e.line = static_cast<int>(g.clusterID);
        text.globals.push_back(e);
    }
    for (int i = 0; i < kKindCount; ++i) {
        // Maps a stanza name to its index in text.stanzas. An index stays valid when push_back
        // moves the vector's elements, where a pointer would not. The map is made anew for each
        // kind, so a machine and a class of the same name remain two stanzas.
        std::map<std::string, size_t> at;
        for (const TGN_Stanza& s : rows.stanzas[i]) {
            auto found = at.find(s.stanzaName.str());
            if (found == at.end()) {
                ConfigStanzaText stanza;
                stanza.name = s.stanzaName;
                stanza.kind = kKinds[i];
                stanza.line = static_cast<int>(s.lineOrder);
                text.stanzas.push_back(stanza);
                found = at.emplace(s.stanzaName.str(), text.stanzas.size() - 1).first;
            }
            // A header row has done its work by creating the stanza above; it adds no entry. This
            // is how a stanza without any lines is kept.
            if (s.isHeader()) continue;
            ConfigEntry e;
            e.keyword = s.keyword;
            e.value = s.value;
            e.line = static_cast<int>(s.lineOrder);
            text.stanzas[found->second].entries.push_back(e);
        }
    }
    // The stanzas were collected kind by kind; sorting by line puts them back into the mixed order
    // in which they were numbered.
    std::stable_sort(text.stanzas.begin(), text.stanzas.end(),
                     [](const ConfigStanzaText& a, const ConfigStanzaText& b) { return a.line < b.line; });
    return text;
}

// The raw form of files as rows, numbered in their line order.
Rows fromText(const ConfigFileText& text) {
    Rows rows;
    // One counter runs through globals, headers and entries. Two globals get 1 and 2, a following
    // stanza header 3, its single entry 4, and the next header 5, whichever tables the rows go to.
    int64_t order = 0;
    for (const ConfigEntry& e : text.globals) {
        TGN_Cluster g;
        g.clusterID = ++order;
        g.name = e.keyword;
        g.value = e.value;
        rows.globals.push_back(g);
    }
    for (const ConfigStanzaText& stanza : text.stanzas) {
        auto& table = rows.stanzas[static_cast<int>(stanza.kind)];
        TGN_Stanza header(stanza.kind);
        // The header takes a number ahead of its entries, so it sorts before them and gives the
        // stanza its line in toText.
        header.lineOrder = ++order;
        header.stanzaName = stanza.name;
        table.push_back(header);
        for (const ConfigEntry& e : stanza.entries) {
            TGN_Stanza line(stanza.kind);
            line.lineOrder = ++order;
            line.stanzaName = stanza.name;
            line.keyword = e.keyword;
            line.value = e.value;
            table.push_back(line);
        }
    }
    return rows;
}

// Whether the rows build a configuration, as a file's lines would.
int check(const ConfigFileText& text, string& error) {
    // The set is built for its verdict alone and destroyed on return; a null result means that
    // error holds the reason.
    std::unique_ptr<ConfigSet> set(ConfigSet::build(text, error));
    return set ? ConfigDatabase::OK : ConfigDatabase::BAD_CONFIGURATION;
}

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

// Records a change of the tables: the next change number, now.
int recordChange(TxObject& tx, const std::vector<std::string>& tables, string& error) {
    std::vector<TGN_ChangeTime> known;
    if (readTable(tx, TGN_ChangeTime(), known, error) != ConfigDatabase::OK) return ConfigDatabase::FAILED;
    int64_t serial = 0, when = now();
    // The new number is one above the highest of any table, not just of those that changed: with 4
    // and 7 on record, each table named in the call gets 8. The time is at least the latest one
    // stored, so a clock that was set back does not make it go backwards.
    for (const TGN_ChangeTime& t : known) {
        serial = std::max(serial, t.changeSerial);
        when = std::max(when, t.changeTime);
    }
    for (const std::string& table : tables) {
        TGN_ChangeTime t;
        t.table = string(table.c_str());
        t.changeSerial = serial + 1;
        t.changeTime = when;
        // Removing before inserting serves a table that already has a change row and one that has
        // none, and leaves one row per table.
        if (tx.remove(t, true) != TxObject::OK || tx.insert(t) != TxObject::OK)
            return failed(error, "cannot record the change of " + table);
    }
    return ConfigDatabase::OK;
}

// Ends a transaction that failed: rolled back, the failure's code returned.
int undo(TxObject& tx, int code) {
    // In undo(tx, failed(...)) the argument is evaluated first, so the error text is set before
    // the rollback starts.
    tx.rollback();
    return code;
}

// load replaces the content of all these tables, so it records a change for each, including those
// that end up empty.
std::vector<std::string> allTables() {
    std::vector<std::string> names = {TGN_Cluster().tableName()};
    for (ConfigStanzaKind k : kKinds) names.push_back(TGN_Stanza::tableOf(k));
    return names;
}

// The last global row of a keyword (case ignored), or null.
TGN_Cluster* findGlobal(Rows& rows, const string& keyword) {
    // The result points into rows.globals and holds only until that vector grows or is destroyed.
    TGN_Cluster* found = nullptr;
    for (TGN_Cluster& g : rows.globals)
        if (g.name.equalsNoCase(keyword)) found = &g;
    return found;
}

// A header row is enough for a match, so a machine stanza without any lines counts. Stanza names
// are compared with ==, while keywords go through equalsNoCase.
bool hasMachine(const Rows& rows, const string& name) {
    for (const TGN_Stanza& s : rows.stanzas[kMachine])
        if (s.stanzaName == name) return true;
    return false;
}

// The value of a keyword (case ignored; the last line wins) in a machine stanza.
const TGN_Stanza* findMachineValue(const Rows& rows, const string& name, const string& keyword) {
    const TGN_Stanza* found = nullptr;
    for (const TGN_Stanza& s : rows.stanzas[kMachine])
        if (!s.isHeader() && s.stanzaName == name && s.keyword.equalsNoCase(keyword)) found = &s;
    return found;
}

// Whether a user is among the administrators of the rows' configuration (GANTR_ADMIN, names
// separated by blanks or commas).
bool isAdministrator(Rows& rows, const char* user) {
    const TGN_Cluster* admins = findGlobal(rows, string("GANTR_ADMIN"));
    // No GANTR_ADMIN row, a null user or an empty user name all mean no.
    if (!admins || !user || !*user) return false;
    const std::string& list = admins->value.str();
    size_t at = 0;
    while (at < list.size()) {
        const size_t end = list.find_first_of(" \t,", at);
        // Neighbouring separators give empty names, which cannot match because user is not empty:
        // "u1, u2" is read as "u1", "" and "u2".
        const std::string name = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (name == user) return true;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return false;
}

// One "keyword=value" assignment: the keyword one word, the value stripped.
bool assignment(const std::string& text, string& keyword, string& value) {
    // The split is at the first '=', so "a = b=c" sets a to "b=c", and "a=" sets a to the empty
    // text. A keyword with a blank inside, as in "a b=c", is refused.
    const size_t eq = text.find('=');
    if (eq == std::string::npos) return false;
    keyword = string(text.substr(0, eq).c_str());
    value = string(text.substr(eq + 1).c_str());
    keyword.strip();
    value.strip();
    if (keyword.empty()) return false;
    for (int i = 0; i < keyword.length(); ++i)
        if (std::isspace(static_cast<unsigned char>(keyword[i]))) return false;
    return true;
}

}  // namespace

// Replaces the whole stored configuration by that of the files. The old rows are deleted and the
// new ones inserted in a single transaction, so a failure in between is rolled back and the
// previous configuration remains.
int ConfigDatabase::load(const char* dsn, const std::vector<std::string>& files, string& error) {
    if (files.empty()) {
        error = "no configuration file is named";
        return NO_FILES;
    }
    // Read and checked before the database is touched.
    ConfigFileText all;
    // The merged text carries the name of the first file, whichever file a line came from.
    all.file = string(files.front().c_str());
    for (const std::string& f : files) {
        ConfigFileText one;
        if (!ConfigReader::read_file(f.c_str(), one, error)) return BAD_CONFIGURATION;
        // Files are appended in the order given, so for a global keyword that stands in two of
        // them the row of the later file has the higher number.
        all.globals.insert(all.globals.end(), one.globals.begin(), one.globals.end());
        all.stanzas.insert(all.stanzas.end(), one.stanzas.begin(), one.stanzas.end());
    }
    // The files are checked together, not one by one, so a stanza may depend on what another file
    // supplies.
    if (check(all, error) != OK) return BAD_CONFIGURATION;
    const Rows rows = fromText(all);

    Session s(dsn, error);
    if (s.code() != OK) return s.code();
    TxObject& tx = s.tx();
    if (ensureTables(tx, error) != OK) return FAILED;
    if (!tx.setAutoCommit(false)) return failed(error, "cannot begin a transaction");
    TGN_Cluster g;
    // false selects every row of the table, where true elsewhere picks the row that matches the
    // object's key.
    if (tx.remove(g, false) != TxObject::OK) return undo(tx, failed(error, "cannot empty the table TGN_Cluster"));
    for (ConfigStanzaKind k : kKinds) {
        TGN_Stanza st(k);
        if (tx.remove(st, false) != TxObject::OK)
            return undo(tx, failed(error, std::string("cannot empty the table ") + st.tableName()));
    }
    for (TGN_Cluster row : rows.globals)
        if (tx.insert(row) != TxObject::OK) return undo(tx, failed(error, "cannot write the row of " + row.name.str()));
    for (const auto& table : rows.stanzas)
        for (TGN_Stanza row : table)
            if (tx.insert(row) != TxObject::OK)
                return undo(tx, failed(error, std::string("cannot write a row of ") + row.tableName()));
    if (recordChange(tx, allTables(), error) != OK) return undo(tx, FAILED);
    if (tx.commit() != TxObject::OK) return undo(tx, failed(error, "cannot commit the configuration"));
    return OK;
}

// Applies each assignment to each host, where "default" stands for the global keywords and the
// default machine stanza. The rows are read, changed in memory, checked as a whole and then
// written, all in one transaction. A null caller skips the administrator test; otherwise the name
// has to be in the stored GANTR_ADMIN.
int ConfigDatabase::setValues(const char* dsn, const std::vector<std::string>& assignments,
                              const std::vector<std::string>& hosts, string& error, const char* caller) {
    std::vector<std::pair<string, string>> changes;
    for (const std::string& a : assignments) {
        string k, v;
        if (!assignment(a, k, v)) {
            error = string("\"") + a.c_str() + "\" is no keyword=value assignment";
            return NOT_ASSIGNMENTS;
        }
        changes.emplace_back(k, v);
    }
    if (changes.empty()) {
        error = "no keyword=value assignment is given";
        return NOT_ASSIGNMENTS;
    }
    if (hosts.empty()) {
        error = "no host is named";
        return BAD_ARGUMENT;
    }

    Session s(dsn, error);
    if (s.code() != OK) return s.code();
    TxObject& tx = s.tx();
    if (ensureTables(tx, error) != OK) return FAILED;
    if (!tx.setAutoCommit(false)) return failed(error, "cannot begin a transaction");
    Rows rows;
    // Read inside the transaction that later writes, so the permission test and the changes work
    // on the same rows.
    if (int rc = readAll(tx, rows, error); rc != OK) return undo(tx, rc);
    // The configuration names the programs that root runs: only its administrators change it.
    if (caller && !isAdministrator(rows, caller)) {
        error = string(caller) + " is not a Gantrel administrator: only root and the administrators of the "
                                 "configuration (GANTR_ADMIN) may change it";
        return undo(tx, NOT_PERMITTED);
    }

    // The changes are made on the rows read, checked as a whole, and only then written.
    std::vector<bool> globalChanged(rows.globals.size(), false);
    // One flag per row as read, at the same index, so that the writing step updates just the rows
    // that were touched.
    std::vector<bool> machineChanged(rows.stanzas[kMachine].size(), false);
    std::vector<TGN_Stanza> added;
    int64_t order = rows.lastOrder();
    auto setMachine = [&](const string& name, const string& keyword, const string& value) {
        auto& table = rows.stanzas[kMachine];
        bool found = false;
        for (size_t i = 0; i < table.size(); ++i) {
            // The search goes on after a match: a keyword that stands several times in the stanza
            // gets the new value in each of its lines.
            if (table[i].isHeader() || table[i].stanzaName != name || !table[i].keyword.equalsNoCase(keyword)) continue;
            table[i].value = value;
            if (i < machineChanged.size()) machineChanged[i] = true;
            found = true;
        }
        if (found) return;
        TGN_Stanza line(ConfigStanzaKind::Machine);
        line.stanzaName = name;
        if (!hasMachine(rows, name)) {
            line.lineOrder = ++order;
            table.push_back(line);
            added.push_back(line);
        }
        line.lineOrder = ++order;
        line.keyword = keyword;
        line.value = value;
        table.push_back(line);
        added.push_back(line);
    };
    for (const std::string& h : hosts) {
        const string host(h.c_str());
        const bool isDefault = host == kDefault;
        if (!isDefault && !hasMachine(rows, host)) {
            error = string("the host ") + host + " has no machine stanza";
            return undo(tx, NO_MACHINE);
        }
        for (const auto& [keyword, value] : changes) {
            // A keyword counts as global when a global row already has it; any other keyword is
            // set in the machine stanza.
            TGN_Cluster* global = findGlobal(rows, keyword);
            if (global && !isDefault) {
                error = keyword + " is a global keyword: it is set for \"default\" only";
                return undo(tx, BAD_CONFIGURATION);
            }
            if (global) {
                // Every row of the keyword is changed, so it does not matter which of several a
                // reader takes.
                for (size_t i = 0; i < rows.globals.size(); ++i)
                    if (rows.globals[i].name.equalsNoCase(keyword)) {
                        rows.globals[i].value = value;
                        globalChanged[i] = true;
                    }
                continue;
            }
            setMachine(host, keyword, value);
        }
    }
    // Checked once after all the assignments, so values that are only valid together can be set in
    // one call. No row has been written up to here.
    if (check(toText(rows, dsn), error) != OK) return undo(tx, BAD_CONFIGURATION);

    std::vector<std::string> tables;
    for (size_t i = 0; i < globalChanged.size(); ++i) {
        if (!globalChanged[i]) continue;
        TGN_Cluster row = rows.globals[i];
        // Restricts the update to the value column; the number and the name of the row stay as
        // they are.
        row.setSelection(1u << TGN_Cluster::VALUE);
        if (tx.update(row, true) != TxObject::OK) return undo(tx, failed(error, "cannot change " + row.name.str()));
        // Only the global table can be in the list during this loop, so looking at the front is
        // enough to enter it once, however many rows change.
        if (tables.empty() || tables.front() != row.tableName()) tables.insert(tables.begin(), row.tableName());
    }
    // Added lines alone are reason enough to record a change of the machine table; the loop below
    // covers changed lines.
    bool machines = !added.empty();
    for (size_t i = 0; i < machineChanged.size(); ++i) {
        if (!machineChanged[i]) continue;
        TGN_Stanza row = rows.stanzas[kMachine][i];
        row.setSelection(1u << TGN_Stanza::VALUE);
        if (tx.update(row, true) != TxObject::OK) return undo(tx, failed(error, "cannot change " + row.keyword.str()));
        machines = true;
    }
    for (TGN_Stanza& row : added)
        if (tx.insert(row) != TxObject::OK) return undo(tx, failed(error, "cannot add " + row.keyword.str()));
    if (machines) tables.push_back(TGN_Stanza::tableOf(ConfigStanzaKind::Machine));
    // Part of the same transaction as the rows, so a new change number does not become visible
    // without the change it stands for.
    if (recordChange(tx, tables, error) != OK) return undo(tx, FAILED);
    if (tx.commit() != TxObject::OK) return undo(tx, failed(error, "cannot commit the change"));
    return OK;
}

// Gives one line per host and keyword, hosts in the outer loop. A value of 8 from the host's own
// stanza reads "node1:cpus=8", one inherited from the default stanza "node1:cpus=#default#8", and
// one found nowhere "node1:cpus=NULL". After a failure results is empty, because the lines are
// collected apart and moved over at the end.
int ConfigDatabase::showValues(const char* dsn, const std::vector<std::string>& keywords,
                               const std::vector<std::string>& hosts, std::vector<std::string>& results,
                               string& error) {
    results.clear();
    if (keywords.empty() || hosts.empty()) {
        error = keywords.empty() ? "no keyword is named" : "no host is named";
        return BAD_ARGUMENT;
    }
    Session s(dsn, error);
    if (s.code() != OK) return s.code();
    TxObject& tx = s.tx();
    if (ensureTables(tx, error) != OK) return FAILED;
    Rows rows;
    if (int rc = readAll(tx, rows, error); rc != OK) return rc;
    std::vector<std::string> out;
    for (const std::string& h : hosts) {
        const string host(h.c_str());
        const bool isDefault = host == kDefault;
        if (!isDefault && !hasMachine(rows, host)) {
            error = string("the host ") + host + " has no machine stanza";
            return NO_MACHINE;
        }
        for (const std::string& k : keywords) {
            const string keyword(k.c_str());
            std::string value = "NULL";
            const TGN_Stanza* own = findMachineValue(rows, host, keyword);
            // Skipped for "default", whose own stanza has just been searched; its values therefore
            // carry no "#default#" mark.
            const TGN_Stanza* byDefault = isDefault ? nullptr : findMachineValue(rows, string(kDefault), keyword);
            // Global keywords are looked up for "default" only, so asking an ordinary host for one
            // gives NULL unless a machine stanza has that keyword too.
            const TGN_Cluster* global = isDefault ? findGlobal(rows, keyword) : nullptr;
            if (own)
                value = own->value.str();
            else if (byDefault)
                value = "#default#" + byDefault->value.str();
            else if (global)
                value = global->value.str();
            out.push_back(h + ":" + k + "=" + value);
        }
    }
    results = std::move(out);
    return OK;
}

// Gives the configuration in raw text form with its newest change number and time, and on request
// the rows themselves. The outputs other than error are assigned after all reading has succeeded,
// so a failed call leaves the caller's earlier values in place.
int ConfigDatabase::read(const char* dsn, ConfigFileText& text, std::vector<std::string>* raw, int64_t& serial,
                         int64_t& time, string& error) {
    Session s(dsn, error);
    if (s.code() != OK) return s.code();
    TxObject& tx = s.tx();
    if (ensureTables(tx, error) != OK) return FAILED;
    // The rows and their change times as one transaction saw them.
    if (!tx.setAutoCommit(false)) return failed(error, "cannot begin a transaction");
    Rows rows;
    if (int rc = readAll(tx, rows, error); rc != OK) {
        error = dataSourceText(dsn) + ": " + error;
        return undo(tx, rc);
    }
    std::vector<TGN_ChangeTime> changes;
    if (readTable(tx, TGN_ChangeTime(), changes, error) != OK) return undo(tx, FAILED);
    // Nothing was written, so a rollback is enough to end the transaction.
    tx.rollback();
    // With no change on record both stay 0.
    serial = time = 0;
    for (const TGN_ChangeTime& c : changes) {
        serial = std::max(serial, c.changeSerial);
        time = std::max(time, c.changeTime);
    }
    text = toText(rows, dsn);
    if (raw) {
        raw->clear();
        auto add = [raw](const char* table, const string& stanza, const string& keyword, const string& value) {
            std::string r;
            // Each part ends with a zero byte, which keeps the borders visible: "ab" and "c" do
            // not give the same text as "a" and "bc". Callers have to use the string's length,
            // since c_str() would appear to end after the table name.
            for (const char* part : {table, stanza.c_str(), keyword.c_str(), value.c_str()}) {
                r += part;
                r += '\0';
            }
            raw->push_back(std::move(r));
        };
        // Global rows have no stanza, so an empty name holds its place and each record has four
        // parts.
        for (const TGN_Cluster& g : rows.globals) add(g.tableName(), string(), g.name, g.value);
        for (const auto& table : rows.stanzas)
            for (const TGN_Stanza& st : table) add(st.tableName(), st.stanzaName, st.keyword, st.value);
    }
    return OK;
}

// Reads the change table alone, so a caller can find out whether anything changed without reading
// the configuration. It also succeeds while no configuration is stored.
int ConfigDatabase::times(const char* dsn, int64_t& serial, int64_t& time, string& error) {
    Session s(dsn, error);
    if (s.code() != OK) return s.code();
    if (ensureTables(s.tx(), error) != OK) return FAILED;
    std::vector<TGN_ChangeTime> changes;
    if (readTable(s.tx(), TGN_ChangeTime(), changes, error) != OK) return FAILED;
    serial = time = 0;
    for (const TGN_ChangeTime& c : changes) {
        serial = std::max(serial, c.changeSerial);
        time = std::max(time, c.changeTime);
    }
    return OK;
}

// Replaces the row of the host, so registering again renews the time and the local name. Both
// steps share a transaction: if the insert fails, the earlier registration is rolled back into
// place.
int ConfigDatabase::registerHost(const char* dsn, const char* peer, const char* local, string& error) {
    if (!peer || !*peer) {
        error = "no host is named";
        return BAD_ARGUMENT;
    }
    Session s(dsn, error);
    if (s.code() != OK) return s.code();
    TxObject& tx = s.tx();
    if (ensureTables(tx, error) != OK) return FAILED;
    if (!tx.setAutoCommit(false)) return failed(error, "cannot begin a transaction");
    TGN_RegisteredHost row;
    row.hostName = peer;
    // A null local name is stored as an empty one.
    row.localName = local ? local : "";
    row.registered = now();
    if (tx.remove(row, true) != TxObject::OK || tx.insert(row) != TxObject::OK)
        return undo(tx, failed(error, std::string("cannot register the host ") + peer));
    if (tx.commit() != TxObject::OK) return undo(tx, failed(error, std::string("cannot register the host ") + peer));
    return OK;
}

int ConfigDatabase::deregisterHost(const char* dsn, const char* peer, string& error) {
    if (!peer || !*peer) {
        error = "no host is named";
        return BAD_ARGUMENT;
    }
    Session s(dsn, error);
    if (s.code() != OK) return s.code();
    if (ensureTables(s.tx(), error) != OK) return FAILED;
    TGN_RegisteredHost row;
    // The peer name is the key of the removal; the other columns are left unset. One statement
    // does the work, so no transaction is opened.
    row.hostName = peer;
    if (s.tx().remove(row, true) != TxObject::OK)
        return failed(error, std::string("cannot remove the registered host ") + peer);
    return OK;
}

int ConfigDatabase::registeredHosts(const char* dsn, std::vector<std::string>& hosts, string& error) {
    hosts.clear();
    Session s(dsn, error);
    if (s.code() != OK) return s.code();
    if (ensureTables(s.tx(), error) != OK) return FAILED;
    std::vector<TGN_RegisteredHost> rows;
    if (readTable(s.tx(), TGN_RegisteredHost(), rows, error) != OK) return FAILED;
    for (const TGN_RegisteredHost& r : rows) hosts.push_back(r.hostName.str());
    // Sorted by name, so the list does not depend on the order of the table.
    std::sort(hosts.begin(), hosts.end());
    return OK;
}

// Opens the process's pool, which later sessions then use instead of opening one of their own. If
// it is open already, the call succeeds and dsn, min and max have no effect.
bool ConfigDatabase::initPool(const char* dsn, int min, int max) {
    if (!dsn || !*dsn || !DBLibrary::init("libodbc.so")) return false;
    if (DBConnectionPool::Instance()->isOpen()) return true;
    // The second test covers a pool that was opened elsewhere between the check above and this
    // init.
    return DBConnectionPool::init(dsn, nullptr, nullptr, nullptr, min, max) || DBConnectionPool::Instance()->isOpen();
}

namespace {

// The configuration object's way to the tables.
class Reader : public GnConfigDatabase {
public:
    // The result codes shrink to true or false in this class; the distinction between them
    // survives only in the error text.
    bool read(const string& dsn, ConfigFileText& text, std::vector<std::string>& raw, int64_t& serial, int64_t& time,
              string& error) override {
        return ConfigDatabase::read(dsn.c_str(), text, &raw, serial, time, error) == ConfigDatabase::OK;
    }
    bool times(const string& dsn, int64_t& serial, int64_t& time, string& error) override {
        return ConfigDatabase::times(dsn.c_str(), serial, time, error) == ConfigDatabase::OK;
    }
    bool initPool(const string& dsn, int min, int max) override {
        return ConfigDatabase::initPool(dsn.c_str(), min, max);
    }
    bool registerHost(const string& dsn, const char* peer, const char* local, string& error) override {
        return ConfigDatabase::registerHost(dsn.c_str(), peer, local, error) == ConfigDatabase::OK;
    }
    bool deregisterHost(const string& dsn, const char* peer, string& error) override {
        return ConfigDatabase::deregisterHost(dsn.c_str(), peer, error) == ConfigDatabase::OK;
    }
};

}  // namespace

void ConfigDatabase::installReader() {
    // GnConfig is given a pointer, so the object has to outlive this call. Being static, it does,
    // and repeated calls hand over the same one.
    static Reader reader;
    GnConfig::setDatabase(&reader);
}
