/*
 * Runs the statements of row objects over one connection, borrowed from a pool for the object's
 * lifetime. Creating, inserting, updating and removing go through run, which closes its statement
 * at once. A query instead keeps its statement open as the single cursor that fetch reads from,
 * and any later statement or transaction call closes that cursor first.
 */
#include "db/TxObject.h"

#include "db/DBConnection.h"
#include "db/DBTrace.h"

// A null pool or a failed borrow leaves conn_ null; the operations then report failure and the
// destructor has nothing to return.
TxObject::TxObject(DBConnectionPool* pool, int waitMs)
    : pool_(pool), conn_(pool ? pool->getConnection(waitMs) : nullptr) {}

TxObject::~TxObject() {
    if (!conn_) return;
    closeCursor();
    // The next taker gets the connection as the pool gave it: nothing pending, automatic
    // commit on. One that cannot be brought back to that is closed instead.
    if (!conn_->autoCommit() && !(conn_->endTransaction(false) && conn_->setAutoCommit(true))) conn_->discard();
    pool_->giveBack(conn_);
}

bool TxObject::setAutoCommit(bool on) {
    if (!conn_) return false;
    closeCursor();
    return conn_->setAutoCommit(on);
}

int TxObject::commit() {
    if (!conn_) return FAILED;
    closeCursor();
    return conn_->endTransaction(true) ? OK : FAILED;
}

int TxObject::rollback() {
    if (!conn_) return FAILED;
    closeCursor();
    return conn_->endTransaction(false) ? OK : FAILED;
}

void TxObject::closeCursor() {
    if (!cursor_) return;
    conn_->closeStatement(cursor_);
    cursor_ = nullptr;
    cursorStatement_ = DBStatement();
    cursorTable_.clear();
}

int TxObject::run(const DBStatement& st) {
    // Reset first, so that a failed run does not leave the previous statement's count behind.
    rows_ = -1;
    if (!conn_) {
        dbtrace("no connection for \"%s\"", st.text.c_str());
        return FAILED;
    }
    closeCursor();
    void* stmt = conn_->execute(st);
    if (!stmt) return FAILED;
    // Read before the statement is closed, as the count belongs to it.
    rows_ = conn_->rowCount(stmt);
    conn_->closeStatement(stmt);
    return OK;
}

int TxObject::createTable(DBObj& row) { return run(row.getCreateStatement()); }

int TxObject::insert(DBObj& row) { return run(row.getInsertStatement()); }

int TxObject::update(DBObj& row, bool byKey) { return run(row.getUpdateStatement(byKey)); }

int TxObject::remove(DBObj& row, bool byKey) { return run(row.getDeleteStatement(byKey)); }

int TxObject::query(DBObj* row, const DBWhere* where, bool lock) {
    if (!row) return FAILED;
    if (!conn_) {
        dbtrace("no connection for a query of %s", row->tableName());
        return FAILED;
    }
    closeCursor();
    DBStatement st = row->getSelectStatement(false);
    // addConditions can leave half a where clause behind; emptying the text keeps that select from
    // running, and the error stays in st.
    if (!st.empty() && where && !row->addConditions(st, *where)) st.text.clear();
    // Comes last because the lock clause has to follow the where clause.
    if (!st.empty() && lock) st.text += conn_->dialect().lockClause();
    void* stmt = conn_->execute(st);
    if (!stmt) return FAILED;
    cursor_ = stmt;
    // Kept for as long as the cursor, since each fetch needs resultColumns to place the values in
    // the row.
    cursorStatement_ = std::move(st);
    cursorTable_ = row->tableName();
    // The first row is read here already, so callers use the row before calling fetch for the next
    // one.
    return fetch(row);
}

int TxObject::fetch(DBObj* row) {
    if (!cursor_ || !row) return FAILED;
    if (cursorTable_ != row->tableName()) {
        dbtrace("a row of %s cannot take the rows of %s", row->tableName(), cursorTable_.c_str());
        return FAILED;
    }
    const int r = conn_->fetch(cursor_, cursorStatement_, *row);
    // The end of the rows closes the cursor just as a failure does; another fetch after it gives
    // FAILED.
    if (r != OK) closeCursor();
    return r;
}
