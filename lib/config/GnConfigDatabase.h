#ifndef GANTREL_CONFIG_GNCONFIGDATABASE_H
#define GANTREL_CONFIG_GNCONFIGDATABASE_H

// What the configuration object needs of the configuration database, which lies above it:
// the database layer fills the hook (GnConfig::setDatabase) in every program that can read a
// database. Without it a configuration held in the database cannot be read.

#include <cstdint>
#include <string>
#include <vector>

#include "util/string.h"

struct ConfigFileText;

class GnConfigDatabase {
public:
    virtual ~GnConfigDatabase() = default;

    // Reads the configuration's rows of the data source into the raw form a file gives (its
    // name: `text.file`), each row also as one raw buffer, with the database's change times.
    // False with the reason.
    virtual bool read(const string& dsn, ConfigFileText& text, std::vector<std::string>& raw, int64_t& serial,
                      int64_t& time, string& error) = 0;
    // The database's change times; false with the reason.
    virtual bool times(const string& dsn, int64_t& serial, int64_t& time, string& error) = 0;
    // Opens the process's connection pool on the data source (min connections now, at most
    // max); true when it is open, also when it was already.
    virtual bool initPool(const string& dsn, int min, int max) = 0;
    // The registered hosts: a peer's name with the local machine's name, and its removal.
    virtual bool registerHost(const string& dsn, const char* peer, const char* local, string& error) = 0;
    virtual bool deregisterHost(const string& dsn, const char* peer, string& error) = 0;
};

#endif
