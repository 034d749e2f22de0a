/*
 * Picks a dialect by comparing the start of the driver's name without regard to case, so "sqlite3"
 * also gives SQLITE; a null or unknown name gives OTHER, which shares PostgreSQL's lock clause and
 * probe.
 */
#include "db/DBDialect.h"

#include <strings.h>

DBDialect DBDialect::of(const char* dbmsName) {
    if (dbmsName && strncasecmp(dbmsName, "SQLite", 6) == 0) return DBDialect(SQLITE);
    if (dbmsName && strncasecmp(dbmsName, "PostgreSQL", 10) == 0) return DBDialect(POSTGRESQL);
    return DBDialect(OTHER);
}

const char* DBDialect::name() const {
    switch (kind_) {
    case SQLITE: return "SQLite";
    case POSTGRESQL: return "PostgreSQL";
    case OTHER: break;
    }
    return "another database system";
}

const char* DBDialect::lockClause() const { return kind_ == SQLITE ? "" : " for update"; }

const char* DBDialect::probeStatement() const {
    return kind_ == SQLITE ? "select count(*) from sqlite_master" : "select 1";
}
