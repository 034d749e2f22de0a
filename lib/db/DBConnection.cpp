/*
 * Builds and masks connect strings, opens connections and runs prepared statements on them through
 * the table of calls that odbc() returns. DBConnectString settles at construction which of the two
 * connect calls open uses and which texts must be masked later. A statement goes through execute,
 * then rowCount or fetch, then closeStatement, which the caller owes for a handle it got. Driver
 * errors mostly flow through failure, which traces them by way of diagnostics and hide and sets
 * broken_ on a lost link; the pool reads that flag when the connection comes back.
 */
#include "db/DBConnection.h"

#include <strings.h>

#include <cstring>

#include "db/DBLibrary.h"
#include "db/DBObj.h"
#include "db/DBOdbc.h"
#include "db/DBTrace.h"

namespace {

// A fixed length, so the trace does not give away how long a password is.
constexpr const char* kMask = "*****";

// Whether an attribute of a connect string is a password.
bool isPasswordKey(std::string key) {
    while (!key.empty() && key.front() == ' ') key.erase(0, 1);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    // The blanks around the key are gone and case is ignored, so " pwd " counts as a password key
    // too.
    return strcasecmp(key.c_str(), "PWD") == 0 || strcasecmp(key.c_str(), "PASSWORD") == 0;
}

// The connect string with its password values masked; each value found is added to secrets.
// An attribute is key=value up to the next ';', or key={value} where the braces may hold ';'
// and "}}" stands for '}'.
std::string maskPasswords(const std::string& text, std::vector<std::string>& secrets) {
    // For example "DSN=db;PWD={a;b}}c};X=1" gives "DSN=db;PWD=*****;X=1" and adds "a;b}c" to
    // secrets: the ';' inside the braces does not end the value, and "}}" is read as one '}'. The
    // unquoted form is what is kept, since that is how a driver message would spell it.
    std::string shown;
    size_t at = 0;
    while (at < text.size()) {
        const size_t eq = text.find('=', at);
        const size_t semi = text.find(';', at);
        // With the next ';' before the next '=', the '=' belongs to a later attribute; without
        // this test "A;PWD=x" would be read as the key "A;PWD" and its password would stay in
        // sight.
        if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
            // An attribute without a value: kept as it is.
            const size_t end = semi == std::string::npos ? text.size() : semi + 1;
            shown += text.substr(at, end - at);
            at = end;
            continue;
        }
        const std::string key = text.substr(at, eq - at);
        size_t v = eq + 1, end;
        while (v < text.size() && text[v] == ' ') v++;
        std::string value;
        if (v < text.size() && text[v] == '{') {
            end = v + 1;
            while (end < text.size()) {
                if (text[end] == '}') {
                    // The doubled brace has to be tested before the closing one, or a value would
                    // end in the middle of an escaped '}'.
                    if (end + 1 < text.size() && text[end + 1] == '}') {
                        value += '}';
                        end += 2;
                        continue;
                    }
                    end++;
                    break;
                }
                value += text[end++];
            }
        } else {
            end = text.find(';', v);
            if (end == std::string::npos) end = text.size();
            value = text.substr(v, end - v);
        }
        if (isPasswordKey(key)) {
            shown += key + "=" + kMask;
            // An empty value must stay out of secrets: hide searches for each entry, and an empty
            // one is found at every position.
            if (!value.empty()) secrets.push_back(value);
        } else {
            // Copied from the source text, not rebuilt from key and value, so braces and blanks
            // stay as they were written.
            shown += text.substr(at, end - at);
        }
        at = end;
        if (at < text.size() && text[at] == ';') {
            shown += ';';
            at++;
        }
    }
    return shown;
}

// Whether a value may be added to a connect string as key=value.
bool plainValue(const std::string& v) { return v.find_first_of(";{}") == std::string::npos; }

// The driver's diagnostic records of a handle, "[SQLSTATE] message" each, passwords masked;
// linkGone tells whether one says the connection to the database is lost (SQLSTATE class 08).
std::string diagnostics(const OdbcCalls* c, SQLSMALLINT type, SQLHANDLE h, const DBConnectString& how,
                        bool& linkGone) {
    std::string out;
    linkGone = false;
    if (!c || !h) return "no handle";
    // ODBC numbers diagnostic records from 1; the loop ends at the first number that has no
    // record, or after eight.
    for (SQLSMALLINT i = 1; i <= 8; i++) {
        SQLCHAR state[6] = {0};
        SQLCHAR msg[1024] = {0};
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        if (!odbcOk(c->GetDiagRec(type, h, i, state, &native, msg, sizeof msg, &len))) break;
        if (std::strncmp(reinterpret_cast<char*>(state), "08", 2) == 0) linkGone = true;
        // One trace line: the driver's line ends and tabs become single blanks.
        std::string m;
        for (const char* p = reinterpret_cast<char*>(msg); *p; p++) {
            const bool blank = *p == '\n' || *p == '\r' || *p == '\t' || *p == ' ';
            if (!blank)
                m += *p;
            else if (!m.empty() && m.back() != ' ')
                m += ' ';
        }
        while (!m.empty() && (m.back() == ' ' || m.back() == ';')) m.pop_back();
        out += out.empty() ? "" : "; ";
        out += "[" + std::string(reinterpret_cast<char*>(state)) + "] " + m;
    }
    // Masking runs over the joined text of the records, so callers can trace the result as it is.
    return how.hide(out.empty() ? "the driver gives no reason" : out);
}

}  // namespace

// Leaves connect_ empty when a plain name comes without a database, which is how open knows to use
// SQLConnect. A database forces the connect string form, as SQLConnect has no argument for it: the
// name "prod", user "u" and database "cfg" become "DSN=prod;UID=u;DATABASE=cfg". shown_ is built
// in step with connect_, but masked.
DBConnectString::DBConnectString(const char* dsn, const char* user, const char* password, const char* database)
    : dsn_(dsn ? dsn : ""), user_(user ? user : ""), password_(password ? password : "") {
    const std::string db = database ? database : "";
    if (dsn_.empty()) {
        error_ = "no data source name";
        return;
    }
    // Recorded before the two forms part, so that hide covers a password handed to SQLConnect as
    // well.
    if (!password_.empty()) secrets_.push_back(password_);
    if (dsn_.find('=') == std::string::npos && db.empty()) {
        // SQLConnect: the name, the user and the password go to the driver manager apart.
        shown_ = dsn_;
        if (!user_.empty()) shown_ += " as " + user_;
        if (!password_.empty()) shown_ += " with a password";
        return;
    }
    connect_ = dsn_.find('=') == std::string::npos ? "DSN=" + dsn_ : dsn_;
    shown_ = maskPasswords(connect_, secrets_);
    // The entries refer to the members and to the local db instead of copying them, which is fine
    // while the table lives no longer than this constructor.
    const struct {
        const char* key;
        const std::string& value;
        const char* what;
        bool secret;
    } added[] = {{"UID", user_, "user name", false},
                 {"PWD", password_, "password", true},
                 {"DATABASE", db, "database name", false}};
    for (const auto& a : added) {
        if (a.value.empty()) continue;
        if (!plainValue(a.value)) {
            // The attributes added so far stay in connect_, so a caller has to ask valid() before
            // using the string.
            error_ = std::string("the ") + a.what + " holds ';', '{' or '}', which a connect string cannot carry";
            return;
        }
        // A string that ends in ';' already gets no second one: "DSN=prod;" and "DSN=prod" both
        // become "DSN=prod;UID=u".
        const std::string sep = connect_.empty() || connect_.back() == ';' ? "" : ";";
        connect_ += sep + a.key + "=" + a.value;
        shown_ += sep + a.key + "=" + (a.secret ? kMask : a.value);
    }
}

// The search resumes behind the mask just written. A password such as "*" would otherwise be found
// again inside the mask, and the loop would not end.
std::string DBConnectString::hide(const std::string& text) const {
    std::string out = text;
    for (const std::string& s : secrets_) {
        for (size_t at = out.find(s); at != std::string::npos; at = out.find(s, at + std::strlen(kMask)))
            out.replace(at, s.size(), kMask);
    }
    return out;
}

std::shared_ptr<DBEnvironment> DBEnvironment::make() {
    void* env = DBLibrary::allocEnvironment();
    if (!env) return nullptr;
    return std::shared_ptr<DBEnvironment>(new DBEnvironment(env));
}

// ODBC wants the connections of an environment freed before it. The shared pointers see to that: a
// connection frees its own handle in its destructor body, and its env_ member lets go after that.
DBEnvironment::~DBEnvironment() { DBLibrary::freeEnvironment(env_); }

// Until the DBConnection object exists, a failure has to free dbc by hand; from then on deleting
// the object disconnects and frees it. A connection counts as open once the probe statement has
// returned a row, not merely when the driver accepted the connect call.
DBConnection* DBConnection::open(const std::shared_ptr<DBEnvironment>& env,
                                 const std::shared_ptr<const DBConnectString>& how, uint64_t generation) {
    const OdbcCalls* c = odbc();
    if (!c || !env || !how) return nullptr;
    if (!how->valid()) {
        dbtrace("cannot connect to %s: %s", how->shown().c_str(), how->error().c_str());
        return nullptr;
    }
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!odbcOk(c->AllocHandle(SQL_HANDLE_DBC, env->handle(), &dbc))) {
        dbtrace("cannot connect to %s: the driver manager gives no connection handle", how->shown().c_str());
        return nullptr;
    }
    SQLRETURN rc;
    auto text = [](const std::string& s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str())); };
    if (how->connectString().empty()) {
        rc = c->Connect(dbc, text(how->dsn()), SQL_NTS, how->user().empty() ? nullptr : text(how->user()), SQL_NTS,
                        how->password().empty() ? nullptr : text(how->password()), SQL_NTS);
    } else {
        rc = c->DriverConnect(dbc, nullptr, text(how->connectString()), SQL_NTS, nullptr, 0, nullptr,
                              SQL_DRIVER_NOPROMPT);
    }
    if (!odbcOk(rc)) {
        bool gone = false;
        // The diagnostics belong to the handle, so they are read before it is freed.
        const std::string why = diagnostics(c, SQL_HANDLE_DBC, dbc, *how, gone);
        dbtrace("cannot connect to %s: %s", how->shown().c_str(), why.c_str());
        c->FreeHandle(SQL_HANDLE_DBC, dbc);
        return nullptr;
    }
    DBConnection* conn = new DBConnection(env, how, dbc, generation);
    SQLCHAR dbms[64] = {0};
    SQLSMALLINT len = 0;
    // The dialect has to be known before the probe, whose text comes from it. If the driver does
    // not name its database, the dialect set by the constructor stays.
    if (odbcOk(c->GetInfo(dbc, SQL_DBMS_NAME, dbms, sizeof dbms, &len)))
        conn->dialect_ = DBDialect::of(reinterpret_cast<char*>(dbms));
    DBStatement probe;
    probe.text = conn->dialect_.probeStatement();
    void* stmt = conn->execute(probe);
    const bool ok = stmt && odbcOk(c->Fetch(stmt));
    // Reports a failed fetch; when stmt is null, execute has traced the reason itself.
    if (stmt && !ok) conn->failure("cannot read the database of " + how->shown(), SQL_HANDLE_STMT, stmt);
    // Must come before the delete below, because the statement handle belongs to the connection.
    conn->closeStatement(stmt);
    if (!ok) {
        delete conn;
        return nullptr;
    }
    dbtrace("connected to %s (%s)", how->shown().c_str(), conn->dialect_.name());
    return conn;
}

// The handle may be freed once it is disconnected, hence the order. how_ can still be used for the
// trace, as members are destroyed after this body.
DBConnection::~DBConnection() {
    const OdbcCalls* c = odbc();
    if (!c || !dbc_) return;
    if (!odbcOk(c->Disconnect(dbc_))) {
        // A transaction still open is rolled back, then the connection closed.
        c->EndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
        c->Disconnect(dbc_);
    }
    c->FreeHandle(SQL_HANDLE_DBC, dbc_);
    dbtrace("closed a connection to %s", how_->shown().c_str());
}

// The diagnostics are collected before GetConnectAttr is called, since an ODBC call on a handle
// discards the records it held. broken_ is set here but not cleared, so later successes do not
// make the connection fit for the pool again.
void DBConnection::failure(const std::string& what, int handleType, void* handle) {
    bool gone = false;
    const OdbcCalls* c = odbc();
    const std::string why = diagnostics(c, static_cast<SQLSMALLINT>(handleType), handle, *how_, gone);
    // Not every driver says so with its SQLSTATE (PostgreSQL's gives HY000 for a server that
    // went away): the driver manager is asked as well.
    SQLUINTEGER dead = SQL_CD_FALSE;
    if (!gone && c && odbcOk(c->GetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)))
        gone = dead == SQL_CD_TRUE;
    if (gone) broken_ = true;
    dbtrace("%s: %s%s", what.c_str(), why.c_str(), gone ? " (the connection is lost)" : "");
}

// autocommit_ follows the driver: it changes after the call succeeded and keeps its old value on a
// failure. Under ODBC, turning automatic commit on commits a transaction that is still open, so
// roll back first when the work is not wanted.
bool DBConnection::setAutoCommit(bool on) {
    const OdbcCalls* c = odbc();
    // This attribute is an integer that ODBC takes in the pointer argument itself, not an address
    // to read it from.
    const SQLULEN value = on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
    if (!c || !odbcOk(c->SetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(value), 0))) {
        if (c) failure(std::string("cannot turn automatic commit ") + (on ? "on" : "off"), SQL_HANDLE_DBC, dbc_);
        return false;
    }
    autocommit_ = on;
    return true;
}

// Leaves the commit mode alone: with automatic commit off, the next statement starts a new
// transaction. After a failure the connection is marked broken when the link is gone; in other
// cases the caller has to decide whether to discard it.
bool DBConnection::endTransaction(bool commit) {
    const OdbcCalls* c = odbc();
    if (!c || !odbcOk(c->EndTran(SQL_HANDLE_DBC, dbc_, commit ? SQL_COMMIT : SQL_ROLLBACK))) {
        if (c) failure(commit ? "commit failed" : "rollback failed", SQL_HANDLE_DBC, dbc_);
        return false;
    }
    return true;
}

// st.values and st.valueColumns run in parallel: value i is bound as parameter i + 1 with the type
// and size of column i. The returned handle is still open, and the caller must pass it to
// closeStatement.
void* DBConnection::execute(const DBStatement& st) {
    const OdbcCalls* c = odbc();
    if (!c) return nullptr;
    if (st.empty()) {
        dbtrace("no statement: %s", st.error.c_str());
        return nullptr;
    }
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!odbcOk(c->AllocHandle(SQL_HANDLE_STMT, dbc_, &stmt))) {
        failure("cannot make a statement for \"" + st.text + "\"", SQL_HANDLE_DBC, dbc_);
        return nullptr;
    }
    // Traces first and frees after, because the driver's reason is read from the statement handle.
    auto fail = [&](const char* what) {
        failure(std::string(what) + " \"" + st.text + "\"", SQL_HANDLE_STMT, stmt);
        c->FreeHandle(SQL_HANDLE_STMT, stmt);
        return nullptr;
    };
    if (!odbcOk(c->Prepare(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(st.text.c_str())), SQL_NTS)))
        return fail("cannot prepare");
    // The bound buffers stay in place until the execution is done.
    const size_t n = st.values.size();
    // Sized once and not grown later: BindParameter keeps the addresses of these elements and the
    // driver reads them during Execute, so a reallocation would leave it with dangling pointers.
    std::vector<int64_t> ints(n);
    std::vector<SQLLEN> lengths(n);
    for (size_t i = 0; i < n; i++) {
        const DBValue& v = st.values[i];
        const bool isInt = st.valueColumns[i]->type == DBValue::INT64;
        SQLPOINTER data = nullptr;
        SQLLEN bufLen = 0;
        if (v.isNull()) {
            // A NULL is told by the length indicator; data stays null and the column still gives
            // the SQL type.
            lengths[i] = SQL_NULL_DATA;
        } else if (isInt) {
            ints[i] = v.asInt();
            data = &ints[i];
        } else {
            data = const_cast<char*>(v.asText().data());
            bufLen = static_cast<SQLLEN>(v.asText().size());
            lengths[i] = bufLen;
        }
        // The declared size of the column, not the length of this value. It is raised to 1 where
        // the column gives none, as ODBC drivers may reject a character parameter of size 0.
        const SQLULEN size = isInt ? 0 : static_cast<SQLULEN>(st.valueColumns[i]->size > 0 ? st.valueColumns[i]->size : 1);
        if (!odbcOk(c->BindParameter(stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT,
                                     isInt ? SQL_C_SBIGINT : SQL_C_CHAR, isInt ? SQL_BIGINT : SQL_VARCHAR, size, 0,
                                     data, bufLen, &lengths[i])))
            return fail("cannot bind a value of");
    }
    dbtrace("executing \"%s\"", st.text.c_str());
    const SQLRETURN rc = c->Execute(stmt);
    // A statement that changes no row answers SQL_NO_DATA: it did run.
    if (!odbcOk(rc) && rc != SQL_NO_DATA) return fail("cannot execute");
    // Drops the bindings before ints and lengths go out of scope; the results stay on the handle
    // for fetch.
    c->FreeStmt(stmt, SQL_RESET_PARAMS);
    return stmt;
}

int64_t DBConnection::rowCount(void* stmt) {
    const OdbcCalls* c = odbc();
    SQLLEN n = -1;
    if (!c || !stmt || !odbcOk(c->RowCount(stmt, &n))) return -1;
    return n;
}

// Reads in parts of up to 511 bytes, as the buffer also holds a NUL. The indicator gives the bytes
// left before the call: a text of 1200 bytes reports 1200, 689 and 178, and 511 + 511 + 178 are
// appended. Returns 0 for a text or a NULL, 1 for one over the limit, -1 on a driver failure. The
// caller has checked that the library is loaded.
int DBConnection::readText(void* stmt, int at, int limit, std::string& out, bool& null) {
    const OdbcCalls* c = odbc();
    out.clear();
    null = false;
    char buf[512];
    for (;;) {
        SQLLEN ind = 0;
        const SQLRETURN rc = c->GetData(stmt, static_cast<SQLUSMALLINT>(at), SQL_C_CHAR, buf, sizeof buf, &ind);
        // Reached when an earlier part reported no total and turned out to be the last one.
        if (rc == SQL_NO_DATA) return 0;
        if (!odbcOk(rc)) return -1;
        if (ind == SQL_NULL_DATA) {
            null = true;
            return 0;
        }
        // A part that filled the buffer ends with its NUL: more of the text follows.
        const bool more = rc == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof buf));
        out.append(buf, more ? sizeof buf - 1 : static_cast<size_t>(ind));
        // Checked after each part, so an oversized text is not read to its end: with a limit of
        // 8192 the reading stops at the 17th part at the latest.
        if (out.size() > static_cast<size_t>(limit)) return 1;
        if (!more) return 0;
    }
}

// Result column i + 1 goes into the row's column st.resultColumns[i]: with {0, 2}, the second
// result column fills column 2. Columns are read in ascending order, which many drivers demand of
// SQLGetData. After -1 the row may be partly filled and should not be used.
int DBConnection::fetch(void* stmt, const DBStatement& st, DBObj& row) {
    const OdbcCalls* c = odbc();
    if (!c || !stmt) return -1;
    const SQLRETURN rc = c->Fetch(stmt);
    if (rc == SQL_NO_DATA) return 1;
    if (!odbcOk(rc)) {
        failure("cannot fetch a row of \"" + st.text + "\"", SQL_HANDLE_STMT, stmt);
        return -1;
    }
    const auto cols = row.columns();
    for (size_t i = 0; i < st.resultColumns.size(); i++) {
        const int index = st.resultColumns[i];
        if (index < 0 || static_cast<size_t>(index) >= cols.size()) {
            dbtrace("a row of %s has no column %d to read into", row.tableName(), index);
            return -1;
        }
        const DBColumn& col = cols[static_cast<size_t>(index)];
        const int at = static_cast<int>(i + 1);
        DBValue value;
        if (col.type == DBValue::INT64) {
            int64_t v = 0;
            SQLLEN ind = 0;
            if (!odbcOk(c->GetData(stmt, static_cast<SQLUSMALLINT>(at), SQL_C_SBIGINT, &v, sizeof v, &ind))) {
                failure(std::string("cannot read the column ") + col.name, SQL_HANDLE_STMT, stmt);
                return -1;
            }
            // For a NULL, value stays as default constructed, and setValue gets it like any other.
            if (ind != SQL_NULL_DATA) value = DBValue(v);
        } else {
            std::string text;
            bool null = false;
            const int r = readText(stmt, at, col.size, text, null);
            if (r < 0) {
                failure(std::string("cannot read the column ") + col.name, SQL_HANDLE_STMT, stmt);
                return -1;
            }
            if (r > 0) {
                // Traced directly and not through failure, since the driver reported no error and
                // the link is not in doubt.
                dbtrace("the database holds a text longer than the column %s.%s (%d): the row is refused",
                        row.tableName(), col.name, col.size);
                return -1;
            }
            if (!null) value = DBValue(string(text));
        }
        // The row object has the last word on a value; its refusal ends the fetch as a failure.
        if (!row.setValue(index, value)) {
            dbtrace("the row of %s does not take the value of its column %s", row.tableName(), col.name);
            return -1;
        }
    }
    return 0;
}

// Takes null, so callers can pass on what execute returned without a test. Freeing the handle also
// closes its open cursor.
void DBConnection::closeStatement(void* stmt) {
    const OdbcCalls* c = odbc();
    if (c && stmt) c->FreeHandle(SQL_HANDLE_STMT, stmt);
}

// A failure gives the empty string without a trace and does not mark the connection broken.
std::string DBConnection::databaseName() {
    const OdbcCalls* c = odbc();
    if (!c) return std::string();
    SQLCHAR name[4096] = {0};
    SQLSMALLINT len = 0;
    if (!odbcOk(c->GetInfo(dbc_, SQL_DATABASE_NAME, name, sizeof name, &len))) return std::string();
    return std::string(reinterpret_cast<char*>(name));
}
