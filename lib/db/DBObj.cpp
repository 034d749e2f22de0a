/*
 * Builds SQL for a row from its table description and selection mask. Every statement getter first
 * passes described, then appends names and "?" marks to the text while bind checks each value and
 * queues it beside the text. Values are bound by position, so the order of the bind calls has to
 * match the order of the marks. A getter that fails returns through failed, so its caller sees an
 * empty text and a reason.
 */
#include "db/DBObj.h"

Obj::~Obj() {}

DBObj::~DBObj() {}

uint64_t DBObj::allColumns() const {
    const size_t n = columns().size();
    // Shifting a 64-bit value by 64 is undefined in C++, so a full table takes the all-ones mask
    // directly. Three columns give (1 << 3) - 1 = 7, bits 0 to 2.
    return n >= 64 ? ~0ULL : (1ULL << n) - 1;
}

bool DBObj::described(DBStatement& st) const {
    const char* table = tableName();
    if (!table || !*table) {
        st.error = "the row names no table";
        return false;
    }
    // The selection mask has 64 bits, and selected() answers false for an index past 63, so a
    // further column could never be chosen.
    if (columns().empty() || columns().size() > 64) {
        st.error = std::string("the table ") + table + " has no columns, or more than 64";
        return false;
    }
    return true;
}

bool DBObj::bind(DBStatement& st, const DBColumn& column, const DBValue& value) const {
    // A null passes for a column of either type; it skips the text checks too, since its type is
    // NONE.
    if (!value.isNull() && value.type() != column.type) {
        st.error = std::string("a value of the wrong type for the column ") + tableName() + "." + column.name;
        return false;
    }
    if (value.type() == DBValue::TEXT) {
        // The text's bytes, and no NUL within them: the driver takes a text up to a NUL.
        const std::string& t = value.asText();
        // Size counts bytes, not characters: in UTF-8 an accented letter that takes two bytes uses
        // up two of the column's size.
        if (t.size() > static_cast<size_t>(column.size)) {
            st.error = std::string("a text of ") + std::to_string(t.size()) + " bytes is longer than the column " +
                       tableName() + "." + column.name + " (" + std::to_string(column.size) + ")";
            return false;
        }
        if (t.find('\0') != std::string::npos) {
            st.error = std::string("a text for the column ") + tableName() + "." + column.name + " holds a NUL";
            return false;
        }
    }
    st.values.push_back(value);
    // Only the address is kept, so the array behind columns() must outlive the statement. A table
    // class should return a span over static storage, not over a temporary.
    st.valueColumns.push_back(&column);
    return true;
}

// Expects a text without a where clause. On failure the text may already hold part of the clause,
// so callers discard the statement.
bool DBObj::addKey(DBStatement& st) const {
    const std::span<const DBColumn> cols = columns();
    bool first = true;
    for (size_t i = 0; i < cols.size(); i++) {
        if (!cols[i].key) continue;
        st.text += first ? " where " : " and ";
        st.text += cols[i].name;
        st.text += " = ?";
        first = false;
        if (!bind(st, cols[i], getValue(static_cast<int>(i)))) return false;
    }
    // Still true here means that no key column was met and no clause was added. Reporting success
    // would let a delete or update meant for one row reach the whole table.
    if (first) st.error = std::string("the table ") + tableName() + " has no key";
    return !first;
}

// Appends to the caller's statement in place and does not undo its work on failure: the text may
// then end in a partial clause, and the caller must not run it. With no conditions it succeeds and
// leaves the text as it was, matching every row.
bool DBObj::addConditions(DBStatement& st, const DBWhere& where) const {
    const std::span<const DBColumn> cols = columns();
    bool first = true;
    for (const DBWhere::Condition& c : where.conditions()) {
        // The index comes from the caller of DBWhere::equal, which does not check it, so both ends
        // are tested before it is used on the span.
        if (c.column < 0 || static_cast<size_t>(c.column) >= cols.size()) {
            st.error = std::string("a condition on column ") + std::to_string(c.column) + ", which the table " +
                       tableName() + " does not have";
            return false;
        }
        const DBColumn& col = cols[static_cast<size_t>(c.column)];
        st.text += first ? " where " : " and ";
        st.text += col.name;
        st.text += " = ?";
        first = false;
        if (!bind(st, col, c.value)) return false;
    }
    return true;
}

// Each builder leaves the statement empty, its error set, when it cannot be built.
namespace {
// Starts from a fresh statement so that partial text, values and column pointers are dropped and
// only the reason survives.
DBStatement failed(DBStatement& st) {
    DBStatement none;
    none.error = st.error.empty() ? "nothing to build the statement from" : st.error;
    return none;
}
}  // namespace

DBStatement DBObj::getDeleteStatement(bool byKey) {
    DBStatement st;
    if (!described(st)) return failed(st);
    st.text = std::string("delete from ") + tableName();
    // By now the text already reads as a delete of every row, so a failed addKey has to end in
    // failed() and not in returning st.
    if (byKey && !addKey(st)) return failed(st);
    return st;
}

DBStatement DBObj::getInsertStatement() {
    DBStatement st;
    if (!described(st)) return failed(st);
    const std::span<const DBColumn> cols = columns();
    std::string names, marks;
    for (size_t i = 0; i < cols.size(); i++) {
        if (!selected(static_cast<int>(i))) continue;
        names += names.empty() ? "" : ", ";
        names += cols[i].name;
        marks += marks.empty() ? "?" : ", ?";
        if (!bind(st, cols[i], getValue(static_cast<int>(i)))) return failed(st);
    }
    if (names.empty()) {
        st.error = std::string("no column of ") + tableName() + " is selected";
        return failed(st);
    }
    st.text = std::string("insert into ") + tableName() + " (" + names + ") values (" + marks + ")";
    return st;
}

DBStatement DBObj::getUpdateStatement(bool byKey) {
    DBStatement st;
    if (!described(st)) return failed(st);
    const std::span<const DBColumn> cols = columns();
    std::string sets;
    for (size_t i = 0; i < cols.size(); i++) {
        // With byKey the key columns are left out here, as addKey binds them for the where clause.
        if (!selected(static_cast<int>(i)) || (byKey && cols[i].key)) continue;
        sets += sets.empty() ? "" : ", ";
        sets += cols[i].name;
        sets += " = ?";
        if (!bind(st, cols[i], getValue(static_cast<int>(i)))) return failed(st);
    }
    // Selecting nothing but key columns also ends here when byKey is set.
    if (sets.empty()) {
        st.error = std::string("no column of ") + tableName() + " to set is selected";
        return failed(st);
    }
    st.text = std::string("update ") + tableName() + " set " + sets;
    // Must follow the loop above, because the set marks come first in the text. For a key a and a
    // selected column b, "set b = ? where a = ?" needs the values in the order b, a.
    if (byKey && !addKey(st)) return failed(st);
    return st;
}

DBStatement DBObj::getSelectStatement(bool byKey) {
    DBStatement st;
    if (!described(st)) return failed(st);
    const std::span<const DBColumn> cols = columns();
    std::string names;
    for (size_t i = 0; i < cols.size(); i++) {
        if (!selected(static_cast<int>(i))) continue;
        names += names.empty() ? "" : ", ";
        names += cols[i].name;
        // Maps a result position back to its table column: with mask 5 of three columns this holds
        // 0 and 2, so the second result column belongs to table column 2.
        st.resultColumns.push_back(static_cast<int>(i));
    }
    if (names.empty()) {
        st.error = std::string("no column of ") + tableName() + " is selected";
        return failed(st);
    }
    st.text = std::string("select ") + names + " from " + tableName();
    if (byKey && !addKey(st)) return failed(st);
    return st;
}

// bigint and varchar(n) are taken alike by SQLite and PostgreSQL; SQLite keeps any integer
// column in 64 bits and does not enforce the varchar's size, which bind() does for both.
DBStatement DBObj::getCreateStatement() const {
    DBStatement st;
    if (!described(st)) return failed(st);
    const std::span<const DBColumn> cols = columns();
    std::string body, key;
    for (const DBColumn& c : cols) {
        body += body.empty() ? "" : ", ";
        body += c.name;
        body += c.type == DBValue::INT64 ? " bigint" : " varchar(" + std::to_string(c.size) + ")";
        if (c.key) {
            body += " not null";
            key += key.empty() ? "" : ", ";
            key += c.name;
        }
    }
    // The key is declared once for the whole table, which also works when several columns form it.
    if (!key.empty()) body += ", primary key (" + key + ")";
    st.text = std::string("create table if not exists ") + tableName() + " (" + body + ")";
    return st;
}
