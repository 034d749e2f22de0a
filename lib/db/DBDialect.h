#ifndef GANTREL_DB_DBDIALECT_H
#define GANTREL_DB_DBDIALECT_H

// Where SQLite and PostgreSQL differ for the layer, in one place. A connection's dialect comes
// from the name its driver gives the database system. Everything else the layer sends (the
// column types, "create table if not exists", bound parameters) both take alike.

class DBDialect {
public:
    enum Kind { SQLITE, POSTGRESQL, OTHER };

    // The dialect of a database system by its driver's name for it ("SQLite", "PostgreSQL").
    static DBDialect of(const char* dbmsName);

    Kind kind() const { return kind_; }
    const char* name() const;
    // What a query that locks the rows it reads ends with. SQLite has no row locks: a
    // transaction there locks the whole database once it writes, so nothing is added.
    const char* lockClause() const;
    // A statement that reads the database itself, run on every new connection: SQLite opens
    // any file and reports a file that is no database only when it is first read.
    const char* probeStatement() const;

private:
    explicit DBDialect(Kind k) : kind_(k) {}
    Kind kind_;
};

#endif
