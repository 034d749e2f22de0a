#ifndef GANTREL_DB_DBOBJ_H
#define GANTREL_DB_DBOBJ_H

// Rows of the configuration tables and the statements made from them.
//
// A table class derives from DBObj and describes its table: the table's name, its columns
// (name, type, the longest text, whether the column belongs to the key) and how a column's value
// is read from and written to the row. DBObj builds every statement from that description over
// the row's selection mask, one bit per column (bit 0 the first): the statement's text holds
// only the table's and the columns' names and a "?" for each value; the values travel beside it
// and are bound as parameters, so no value can change what a statement does. A text longer than
// its column is refused when the statement is built, never cut.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "util/string.h"

// The root of the layer's objects.
class Obj {
public:
    virtual ~Obj();
};

// A column's value: a 64-bit integer, a text, or SQL's null.
class DBValue {
public:
    enum Type { NONE, INT64, TEXT };

    DBValue() = default;
    DBValue(int64_t v) : type_(INT64), int_(v) {}
    DBValue(int v) : type_(INT64), int_(v) {}
    DBValue(const string& v) : type_(TEXT), text_(v.str()) {}
    DBValue(const char* v) : type_(TEXT), text_(v ? v : "") {}

    Type type() const { return type_; }
    bool isNull() const { return type_ == NONE; }
    int64_t asInt() const { return int_; }
    const std::string& asText() const { return text_; }

private:
    Type type_ = NONE;
    int64_t int_ = 0;
    std::string text_;
};

// A column of a table: its name, its type (INT64 or TEXT), for a text its size (the most bytes
// a value may have), and whether it belongs to the table's key.
struct DBColumn {
    const char* name;
    DBValue::Type type;
    int size;
    bool key;
};

// A statement: its text with a "?" for each value, the values to bind in that order, and for a
// select the columns its result rows give, in order. An empty text is no statement: `error`
// then says why.
struct DBStatement {
    std::string text;
    std::vector<DBValue> values;
    std::vector<const DBColumn*> valueColumns;  // the column each value is for
    std::vector<int> resultColumns;
    std::string error;

    bool empty() const { return text.empty(); }
};

// Conditions on a query: each a column of the row's table (by its index) that must equal a
// value; all of them hold together.
class DBWhere {
public:
    DBWhere& equal(int column, const DBValue& value) {
        conditions_.push_back({column, value});
        return *this;
    }
    struct Condition {
        int column;
        DBValue value;
    };
    const std::vector<Condition>& conditions() const { return conditions_; }

private:
    std::vector<Condition> conditions_;
};

class DBObj : public Obj {
public:
    DBObj() = default;
    ~DBObj() override;

    // What each table class supplies: its table's name, its columns (at most 64), and the
    // row's value of a column and the setting of one (false when the value does not fit the
    // column; a null sets the column's empty value).
    virtual const char* tableName() const = 0;
    virtual std::span<const DBColumn> columns() const = 0;
    virtual DBValue getValue(int column) const = 0;
    virtual bool setValue(int column, const DBValue& value) = 0;

    // The statements of the row over its selection mask. byKey: only the row whose key columns
    // hold the row's key values; otherwise every row of the table.
    //   delete: removes the rows;
    //   insert: a row of the selected columns' values;
    //   update: sets the selected columns (with byKey, the key columns are what finds the row
    //           and are not set);
    //   select: reads the selected columns.
    // An empty statement, with the reason in its error, when there is nothing to build from (no
    // table, no selected column, byKey without key columns) or a value does not fit its column.
    virtual DBStatement getDeleteStatement(bool byKey);
    virtual DBStatement getInsertStatement();
    virtual DBStatement getUpdateStatement(bool byKey);
    virtual DBStatement getSelectStatement(bool byKey);
    // The table's creation ("create table if not exists"), in types both of our databases take.
    DBStatement getCreateStatement() const;
    // Adds the conditions of `where` to a statement of this row's table that has no where
    // clause yet; false, with the reason in the statement's error, for a column the table does
    // not have or a value that does not fit its column.
    bool addConditions(DBStatement& st, const DBWhere& where) const;

    // The selection mask: bit i selects column i. Every column is selected at first.
    uint64_t selection() const { return selection_; }
    void setSelection(uint64_t mask) { selection_ = mask; }
    bool selected(int column) const { return column >= 0 && column < 64 && (selection_ >> column & 1) != 0; }

    // The mask of every column of the table.
    uint64_t allColumns() const;

private:
    // Appends " where k = ? and ..." for the key columns; false without key columns.
    bool addKey(DBStatement& st) const;
    // Adds a value for a column to the statement; false when it does not fit the column.
    bool bind(DBStatement& st, const DBColumn& column, const DBValue& value) const;
    // Whether the table is described well enough to build from; false with the reason.
    bool described(DBStatement& st) const;

    uint64_t selection_ = ~0ULL;
};

#endif
