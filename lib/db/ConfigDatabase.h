#ifndef GANTREL_DB_CONFIGDATABASE_H
#define GANTREL_DB_CONFIGDATABASE_H

// The configuration held in the database: the work on its tables (ConfigTables.h, TGN_Cluster)
// that gn_config and the configuration object ask for.
//
// Every call works on the process's connection pool when it is open (the master opens one at
// its configuration), else on a pool of one connection opened for the call and closed after it.
// Work that changes rows runs in one transaction: it is all written or, on any failure, rolled
// back, and the tables hold what they held before. A SQLite database file that others may write
// is not used: the daemons run as root the programs that the configuration names.
//
// Results: OK (0) or one of the negative codes below; the reason is in `error`.

#include <cstdint>
#include <string>
#include <vector>

#include "config/ConfigReader.h"
#include "util/string.h"

class ConfigDatabase {
public:
    enum Code {
        OK = 0,
        BAD_ARGUMENT = -1,       // a version, operation or list that the call does not take
        NO_CONNECTION = -2,      // the data source cannot be reached
        BAD_CONFIGURATION = -3,  // the configuration reader refuses the files or the changed rows
        FAILED = -4,             // a statement failed: the transaction is rolled back
        NOT_ASSIGNMENTS = -5,    // a keyword list that does not form "keyword=value" assignments
        NO_MACHINE = -6,         // a host with no machine stanza
        NO_DATA = -7,            // the database holds no configuration
        NOT_TRUSTED = -8,        // a database file or master configuration file others may write
        NOT_PERMITTED = -9,      // the caller may not change the configuration
        NO_DRIVER_MANAGER = -10,  // the ODBC driver manager does not load
        NO_DATA_SOURCE = -11,     // the master configuration file names no data source (GantrDB)
        NO_FILES = -12,           // no configuration file to load
    };

    // Replaces the configuration of the tables with that of the files (read and checked by the
    // configuration reader first: BAD_CONFIGURATION, and nothing written, on any error).
    static int load(const char* dsn, const std::vector<std::string>& files, string& error);
    // Sets "keyword=value" assignments for each host: "default" is the default machine stanza,
    // where a global keyword is set too; other hosts need a machine stanza of their own, and a
    // global keyword is refused for them. The changed configuration must build, else nothing is
    // written. caller: the user who asks, who must be an administrator of the stored
    // configuration (GANTR_ADMIN); null for root.
    static int setValues(const char* dsn, const std::vector<std::string>& assignments,
                         const std::vector<std::string>& hosts, string& error, const char* caller = nullptr);
    // "host:keyword=value" for each host and keyword: "NULL" when unset, "#default#value" when a
    // machine takes the default stanza's value.
    static int showValues(const char* dsn, const std::vector<std::string>& keywords,
                          const std::vector<std::string>& hosts, std::vector<std::string>& results, string& error);

    // The configuration of the tables in the raw form a file gives, each row also as one raw
    // buffer (the table, the stanza, the keyword and the value, each ended by a zero byte), with
    // the change times.
    static int read(const char* dsn, ConfigFileText& text, std::vector<std::string>* raw, int64_t& serial,
                    int64_t& time, string& error);
    // The change times (0 and 0 before any change).
    static int times(const char* dsn, int64_t& serial, int64_t& time, string& error);

    // The registered hosts.
    static int registerHost(const char* dsn, const char* peer, const char* local, string& error);
    static int deregisterHost(const char* dsn, const char* peer, string& error);
    static int registeredHosts(const char* dsn, std::vector<std::string>& hosts, string& error);

    // Opens the process's pool on the data source; true when it is open (also when it was).
    static bool initPool(const char* dsn, int min, int max);

    // Makes the configuration object read a configuration held in the database through this
    // layer (GnConfig::setDatabase); every program that links the library does so at its start.
    static void installReader();
};

#endif
