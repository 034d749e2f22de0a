#ifndef GANTREL_TESTS_TESTDATABASE_H
#define GANTREL_TESTS_TESTDATABASE_H

// The configuration database of a test, on either of the two databases the layer serves:
// SQLite through its ODBC driver on a database file, or PostgreSQL through its ODBC driver on a
// server of the test's own (PostgresServer). Both are reached through a data source of the
// test's own ODBC configuration (OdbcSources), dsn(). set() loads the driver manager and makes
// the data source; the destructor terminates the process's connection pool.
//
// TraceCapture: the layer's trace, turned on and written to the process log (vvdprintf) for the
// object's lifetime, kept by a CapturePrinter of the database category.
//
// TestRow: a table class of the tests' own, beside TGN_Cluster: a key of two columns (an
// integer and a short text) and a text and an integer to set.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "db/DBLibrary.h"
#include "db/DBConnectionPool.h"
#include "db/DBObj.h"
#include "db/DBTrace.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/OdbcSources.h"
#include "support/PostgresServer.h"

enum class DbKind { SQLITE, POSTGRESQL };

inline std::string kindName(const ::testing::TestParamInfo<DbKind>& info) {
    return info.param == DbKind::SQLITE ? "SQLite" : "PostgreSQL";
}
inline void PrintTo(DbKind kind, std::ostream* os) { *os << (kind == DbKind::SQLITE ? "SQLite" : "PostgreSQL"); }

class TraceCapture {
public:
    TraceCapture() : capture_(D_ALWAYS | D_DATABASE) {
        dbtrace_config(1);
        dbtrace_register(vvdprintf);
    }
    ~TraceCapture() {
        dbtrace_register(nullptr);
        dbtrace_config(0);
    }
    std::string all() { return capture_->all(); }
    void clear() { capture_->clear(); }

private:
    ScopedCapture capture_;
};

class TestDatabase {
public:
    explicit TestDatabase(DbKind kind) : kind_(kind) {}
    ~TestDatabase() { DBConnectionPool::terminate(); }

    // Loads the driver manager and makes the data source; false with the reason when the
    // database's driver or server programs are not installed (the test skips) or it fails.
    // credentials: the PostgreSQL data source holds the user and password itself, for callers
    // that connect by its name alone.
    bool set(std::string& why, bool credentials = false) {
        if (!DBLibrary::init("libodbc.so")) {
            why = "the ODBC driver manager (package unixodbc) does not load";
            return false;
        }
        if (kind_ == DbKind::SQLITE) {
            dsn_ = sources_.addSqlite("gantrel", "config.db", why);
            return !dsn_.empty();
        }
        if (OdbcSources::postgresDriver().empty()) {
            why = "the PostgreSQL ODBC driver (psqlodbcw.so, package odbc-postgresql) is not installed";
            return false;
        }
        server_ = std::make_unique<PostgresServer>();
        if (!server_->start()) {
            why = server_->error();
            return false;
        }
        std::vector<std::string> attributes = server_->odbcAttributes();
        if (credentials) {
            attributes.push_back(std::string("Username=") + PostgresServer::user());
            attributes.push_back(std::string("Password=") + PostgresServer::password());
        }
        dsn_ = sources_.add("gantrel", OdbcSources::postgresDriver(), attributes);
        return true;
    }

    DbKind kind() const { return kind_; }
    const char* dsn() const { return dsn_.c_str(); }
    // The user and password the data source takes: null for SQLite, which has none.
    const char* user() const { return kind_ == DbKind::POSTGRESQL ? PostgresServer::user() : nullptr; }
    const char* password() const { return kind_ == DbKind::POSTGRESQL ? PostgresServer::password() : nullptr; }
    // Opens the process's pool on the data source.
    bool openPool(int min, int max) { return DBConnectionPool::init(dsn(), user(), password(), nullptr, min, max); }

    OdbcSources& sources() { return sources_; }
    PostgresServer* server() { return server_.get(); }

private:
    DbKind kind_;
    std::string dsn_;
    OdbcSources sources_;
    std::unique_ptr<PostgresServer> server_;
};

class TestRow : public DBObj {
public:
    enum Column { ROW_ID, PART, NOTE, AMOUNT };
    static constexpr int PART_SIZE = 16;
    static constexpr int NOTE_SIZE = 64;

    TestRow() = default;
    TestRow(int64_t id, const char* p, const char* n, int64_t a) : rowID(id), part(p), note(n), amount(a) {}

    const char* tableName() const override { return "GnTestRow"; }
    std::span<const DBColumn> columns() const override {
        static const DBColumn cols[] = {{"rowID", DBValue::INT64, 0, true},
                                        {"part", DBValue::TEXT, PART_SIZE, true},
                                        {"note", DBValue::TEXT, NOTE_SIZE, false},
                                        {"amount", DBValue::INT64, 0, false}};
        return cols;
    }
    DBValue getValue(int column) const override {
        switch (column) {
        case ROW_ID: return DBValue(rowID);
        case PART: return DBValue(part);
        case NOTE: return DBValue(note);
        case AMOUNT: return DBValue(amount);
        default: return DBValue();
        }
    }
    bool setValue(int column, const DBValue& v) override {
        switch (column) {
        case ROW_ID: rowID = v.asInt(); return true;
        case PART: part = string(v.asText()); return true;
        case NOTE: note = string(v.asText()); return true;
        case AMOUNT: amount = v.asInt(); return true;
        default: return false;
        }
    }

    int64_t rowID = 0;
    string part;
    string note;
    int64_t amount = 0;
};

#endif
