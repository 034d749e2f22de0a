#ifndef GANTREL_DB_TXOBJECT_H
#define GANTREL_DB_TXOBJECT_H

// A unit of database work on one connection of the pool, held from construction to
// destruction: the rows' statements, and with automatic commit off a transaction that commit
// or rollback ends. Work that is neither committed nor rolled back when the object goes is
// rolled back, automatic commit is turned on again, and the connection goes back to the pool.
//
// Results: 0 (OK) when done (a query: a row was read), 1 (NO_DATA) when a query or fetch finds
// no (more) rows, -1 (FAILED) on a failure, whose reason is traced. One query's result rows are
// read at a time: the next statement, commit or rollback closes them.

#include <cstdint>
#include <string>

#include "db/DBConnectionPool.h"
#include "db/DBObj.h"

class DBConnection;

class TxObject {
public:
    static constexpr int OK = 0;
    static constexpr int NO_DATA = 1;
    static constexpr int FAILED = -1;

    // Takes a connection of the pool, waiting up to waitMs while all are taken (see
    // DBConnectionPool); connection() is null when none came.
    explicit TxObject(DBConnectionPool* pool, int waitMs = DBConnectionPool::DEFAULT_WAIT_MS);
    ~TxObject();
    TxObject(const TxObject&) = delete;
    TxObject& operator=(const TxObject&) = delete;

    DBConnection* connection() const { return conn_; }

    // Automatic commit on (each statement its own transaction) or off (a transaction until
    // commit or rollback); false without a connection or when the driver refuses.
    bool setAutoCommit(bool on);
    int commit();
    int rollback();

    // The row's table, made when it is not there.
    int createTable(DBObj& row);
    // The row's statements (DBObj's builders over its selection mask).
    int insert(DBObj& row);
    int update(DBObj& row, bool byKey);
    int remove(DBObj& row, bool byKey);
    // Reads the selected columns of the first row of the row's table that meets `where` (null:
    // any row) into the row; lock: the rows read stay locked until the transaction ends (see
    // DBDialect::lockClause). 0 when a row was read, NO_DATA when the table holds none.
    int query(DBObj* row, const DBWhere* where, bool lock);
    // The next row of the last query, into a row of the same table.
    int fetch(DBObj* row);
    // The rows the last insert, update or remove changed; -1 when the driver does not tell.
    int64_t rowCount() const { return rows_; }

private:
    // Executes a statement that gives no rows.
    int run(const DBStatement& st);
    void closeCursor();

    DBConnectionPool* pool_;
    DBConnection* conn_;
    void* cursor_ = nullptr;
    DBStatement cursorStatement_;
    std::string cursorTable_;
    int64_t rows_ = -1;
};

#endif
