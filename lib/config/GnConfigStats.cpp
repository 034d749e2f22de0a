#include "config/GnConfigStats.h"

#include <sys/stat.h>

GnConfigStats::GnConfigStats(const string& dsn, int64_t serial, int64_t time, const string& master)
    : database(dsn), change_serial(serial), change_time(time), master_file(master) {
    fileStamp(master_file.c_str(), master_mtime_ns, master_size);
}

void GnConfigStats::fileStamp(const char* path, int64_t& mtime_ns, int64_t& size) {
    struct stat st {};
    if (!path || ::stat(path, &st) != 0) {
        mtime_ns = size = -1;
        return;
    }
    mtime_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    size = st.st_size;
}

int GnConfigStats::isMasterFileChanged() const {
    int64_t mtime = 0, size = 0;
    fileStamp(master_file.c_str(), mtime, size);
    return mtime != master_mtime_ns || size != master_size ? 1 : 0;
}

int GnConfigStats::isOlderThan(const GnConfigDBStats* db) const {
    if (!db) return 0;
    return db->change_serial > change_serial || (db->change_serial == change_serial && db->change_time > change_time)
               ? 1
               : 0;
}
