#ifndef GANTREL_TESTS_ODBCSOURCES_H
#define GANTREL_TESTS_ODBCSOURCES_H

// The test's own ODBC configuration: an odbcinst.ini and an odbc.ini in a temporary directory,
// which the driver manager reads through ODBCSYSINI and ODBCINI while the object lives (the
// variables' earlier values come back when it goes). Each data source names its driver by the
// driver's path, so nothing of the system's ODBC configuration is used. Make it before the test
// starts threads: it sets environment variables.
//
// The driver manager keeps what it has read of an odbc.ini for a while, by data source name and
// whatever the file: each data source therefore gets a name no other in the process had.

#include <string>
#include <vector>

#include "support/TempDir.h"

class OdbcSources {
public:
    OdbcSources();
    ~OdbcSources();
    OdbcSources(const OdbcSources&) = delete;
    OdbcSources& operator=(const OdbcSources&) = delete;

    // The path of an installed ODBC driver by its file name ("libsqlite3odbc.so"); empty when
    // it is not installed.
    static std::string driver(const std::string& file);
    // The SQLite and PostgreSQL drivers of the distribution's packages.
    static std::string sqliteDriver() { return driver("libsqlite3odbc.so"); }
    static std::string postgresDriver() { return driver("psqlodbcw.so"); }

    // Adds a data source on the driver's path with its "Key=value" attributes; its name: `base`
    // followed by a number of its own.
    std::string add(const std::string& base, const std::string& driverPath, const std::vector<std::string>& attributes);
    // Adds a data source on a SQLite database file of the directory; its name, or empty with the
    // reason when the SQLite driver is not installed.
    std::string addSqlite(const std::string& base, const std::string& database, std::string& why);

    const std::string& dir() const { return dir_.path(); }
    std::string file(const std::string& name) const { return dir_.file(name); }

private:
    struct Saved {
        const char* name;
        bool had;
        std::string value;
    };
    TempDir dir_;
    std::vector<Saved> saved_;
};

#endif
