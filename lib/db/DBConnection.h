#ifndef GANTREL_DB_DBCONNECTION_H
#define GANTREL_DB_DBCONNECTION_H

// One ODBC connection of the pool, and what it is opened with.
//
// DBConnectString: how to reach a data source, and how to write it in the trace. A plain data
// source name is connected to with SQLConnect, the user and the password passed apart, so that
// no character of theirs is parsed. A name holding "=" is a connect string, taken as the
// administrator wrote it; the user, the password and a database are then added as attributes,
// and a value holding ';', '{' or '}' is refused: the drivers do not agree on how to quote them,
// and such a value could add attributes of its own. The trace shows the connect string with
// every password masked, and driver messages with any password text masked.
//
// DBConnection: used by one thread at a time, the one whose TxObject holds it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/DBDialect.h"
#include "util/string.h"

class DBObj;
struct DBStatement;

class DBConnectString {
public:
    // dsn: a data source name, or an ODBC connect string; user, password, database: null or
    // empty when not given.
    DBConnectString(const char* dsn, const char* user, const char* password, const char* database);

    // False, with the reason, when the arguments cannot make a connect string.
    bool valid() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // SQLDriverConnect's string; empty for SQLConnect's name, user and password.
    const std::string& connectString() const { return connect_; }
    const std::string& dsn() const { return dsn_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    // The data source as the trace shows it: no password in it.
    const std::string& shown() const { return shown_; }
    // A text (a driver's message) with every password it holds masked.
    std::string hide(const std::string& text) const;

private:
    std::string dsn_, user_, password_, connect_, shown_, error_;
    std::vector<std::string> secrets_;
};

// An ODBC environment of the loaded driver manager, freed when its last holder goes: the pool
// and each connection opened on it hold it.
class DBEnvironment {
public:
    static std::shared_ptr<DBEnvironment> make();
    ~DBEnvironment();
    DBEnvironment(const DBEnvironment&) = delete;
    DBEnvironment& operator=(const DBEnvironment&) = delete;
    void* handle() const { return env_; }

private:
    explicit DBEnvironment(void* env) : env_(env) {}
    void* env_;
};

class DBConnection {
public:
    // Connects and reads the database once (DBDialect::probeStatement); null, with the
    // driver's message traced, when the data source cannot be reached or is no database.
    static DBConnection* open(const std::shared_ptr<DBEnvironment>& env,
                              const std::shared_ptr<const DBConnectString>& how, uint64_t generation);
    ~DBConnection();
    DBConnection(const DBConnection&) = delete;
    DBConnection& operator=(const DBConnection&) = delete;

    const DBDialect& dialect() const { return dialect_; }
    const DBConnectString& how() const { return *how_; }
    uint64_t generation() const { return generation_; }
    // A failure showed that the link to the database is gone: the pool closes the connection
    // when it is given back.
    bool broken() const { return broken_; }
    // Marks the connection to be closed when it is given back (it cannot be put back into a
    // state for the next taker).
    void discard() { broken_ = true; }

    // The database the driver says the connection is on (for SQLite the database file); empty
    // when it does not tell.
    std::string databaseName();

    bool autoCommit() const { return autocommit_; }
    bool setAutoCommit(bool on);
    // Commits (or rolls back) the open transaction; false with the failure traced.
    bool endTransaction(bool commit);

    // Prepares the statement, binds its values and executes it: its statement handle, for
    // rowCount, fetch and closeStatement; null with the driver's message traced.
    void* execute(const DBStatement& st);
    // The number of rows the executed statement changed; -1 when the driver does not tell.
    int64_t rowCount(void* stmt);
    // Reads the next result row into the row's columns that the select gives: 0 with a row, 1
    // when there are no more, -1 on a failure (a text longer than its column among them).
    int fetch(void* stmt, const DBStatement& st, DBObj& row);
    void closeStatement(void* stmt);

private:
    DBConnection(const std::shared_ptr<DBEnvironment>& env, const std::shared_ptr<const DBConnectString>& how,
                 void* dbc, uint64_t generation)
        : env_(env), how_(how), dbc_(dbc), generation_(generation), dialect_(DBDialect::of(nullptr)) {}
    // Traces what failed with the driver's diagnostics of the handle, and marks the connection
    // broken when they say the link is gone.
    void failure(const std::string& what, int handleType, void* handle);
    // Reads one text column whole, refusing one longer than `limit` bytes.
    int readText(void* stmt, int at, int limit, std::string& out, bool& null);

    std::shared_ptr<DBEnvironment> env_;
    std::shared_ptr<const DBConnectString> how_;
    void* dbc_;
    uint64_t generation_;
    DBDialect dialect_;
    bool broken_ = false;
    bool autocommit_ = true;
};

#endif
