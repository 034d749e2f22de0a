#ifndef GANTREL_TESTS_HELDCONFIGURATION_H
#define GANTREL_TESTS_HELDCONFIGURATION_H

// A configuration held in the database for a test: a database of TestDatabase's (SQLite by
// default) whose data sources take the configuration files the test names, and a master
// configuration file for each that names its data source (GantrDB). A program started with
// GANTREL_MASTER_CONFIG naming that file reads its configuration from the database; the
// variable counts only for root, so such tests run as root and skip otherwise.
//
// MasterConfigOverride: GANTREL_MASTER_CONFIG set in the test's own process while it lives.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "db/ConfigDatabase.h"
#include "support/TestDatabase.h"

class MasterConfigOverride {
public:
    explicit MasterConfigOverride(const std::string& file) { setenv("GANTREL_MASTER_CONFIG", file.c_str(), 1); }
    ~MasterConfigOverride() { unsetenv("GANTREL_MASTER_CONFIG"); }
    MasterConfigOverride(const MasterConfigOverride&) = delete;
    MasterConfigOverride& operator=(const MasterConfigOverride&) = delete;
};

class HeldConfiguration {
public:
    explicit HeldConfiguration(DbKind kind = DbKind::SQLITE) : db_(kind) {}

    // The database and its first data source; false with the reason (the test skips) when the
    // test does not run as root or the database is not installed.
    bool set(std::string& why) {
        if (getuid() != 0) {
            why = "the master configuration file is chosen for root only: run as root";
            return false;
        }
        return db_.set(why, true);
    }

    // Another SQLite data source of the test's ODBC configuration, on its own database file.
    std::string addSource(const std::string& name, std::string& why) {
        return db_.sources().addSqlite(name, name + ".db", why);
    }

    // Writes the master configuration file `master` naming the data source (with the further
    // lines), mode 0644.
    static void writeMaster(const std::string& master, const std::string& dsn, const std::string& more = "") {
        std::ofstream(master) << "GantrUserid = gantr\n" << more << "GantrDB = " << dsn << "\n";
        chmod(master.c_str(), 0644);
    }

    // Loads the files into the data source; false with the reason.
    static bool load(const std::string& dsn, const std::vector<std::string>& files, std::string& why) {
        string error;
        const int rc = ConfigDatabase::load(dsn.c_str(), files, error);
        why = "load: " + std::to_string(rc) + " " + error.str();
        return rc == ConfigDatabase::OK;
    }

    TestDatabase& db() { return db_; }
    const char* dsn() const { return db_.dsn(); }

private:
    TestDatabase db_;
};

#endif
