#ifndef GANTREL_CONFIG_GNCONFIGSTATS_H
#define GANTREL_CONFIG_GNCONFIGSTATS_H

// A configuration held in the database and its change times.
//
// GnConfigDBStats: the database's change times as `GnConfig::getDBTimes` reads them: the
// number of the last change (it grows by one at every change of the configuration's rows) and
// its time in seconds.
//
// GnConfigStats: the statistics record of a configuration read from the database: the change
// times it was read at and the master configuration file as it was then, so that a daemon can
// tell when its configuration is out of date. A configuration read from a file has none.
//
// Both are reference counted like every context.

#include <cstdint>

#include "model/Context.h"
#include "util/string.h"

class GnConfigDBStats : public Context {
public:
    GnConfigDBStats(int64_t serial, int64_t time) : change_serial(serial), change_time(time) {}
    const char* type_name() const override { return "GnConfigDBStats"; }

    int64_t change_serial;
    int64_t change_time;
};

// Stream form of GnConfigStats: a context of sub-type GN_CONFIG_STATS whose entries are the
// fields below, by the ids of ConfigStatsField.
class GnConfigStats : public Context {
public:
    static constexpr GN_Type GN_CONFIG_STATS = 181;
    enum ConfigStatsField : GN_Specification {
        STATS_DATABASE = 181001,
        STATS_CHANGE_SERIAL,
        STATS_CHANGE_TIME,
        STATS_MASTER_FILE,
        STATS_MASTER_MTIME,
        STATS_MASTER_SIZE,
    };

    GnConfigStats() = default;
    GnConfigStats(const string& dsn, int64_t serial, int64_t time, const string& master_file);
    const char* type_name() const override { return "GnConfigStats"; }
    GN_Type sub_type() const override { return GN_CONFIG_STATS; }
    int encode(GnStream& s) override;
    int insert(GN_Specification id, Element* e) override;

    // Non-zero when the master configuration file is not as it was at the reading (changed,
    // made or removed).
    virtual int isMasterFileChanged() const;
    // Non-zero when the database holds a newer configuration than the one read.
    virtual int isOlderThan(const GnConfigDBStats* db) const;

    string database;            // the data source read
    int64_t change_serial = 0;  // the database's change times at the reading
    int64_t change_time = 0;
    string master_file;
    int64_t master_mtime_ns = -1;  // -1: the file did not exist
    int64_t master_size = -1;

    // The modification time (nanoseconds) and size of a file; -1 for both when it does not exist.
    static void fileStamp(const char* path, int64_t& mtime_ns, int64_t& size);
};

#endif
