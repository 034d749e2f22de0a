#include "config/GnConfigStats.h"

#include <sys/stat.h>

#include "model/Element.h"
#include "stream/GnStream.h"

namespace {

Context* makeConfigStats() { return new GnConfigStats; }

[[maybe_unused]] const bool registered =
    (context_factory().add_context_allocator(GnConfigStats::GN_CONFIG_STATS, makeConfigStats), true);

// One entry: the id, then the element (given up afterwards).
int entry(GnStream& s, GN_Specification id, Element* e) {
    int v = id;
    const int ok = s.route(v) && e->route(s);
    e->deallocate();
    return ok;
}

}  // namespace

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

int GnConfigStats::encode(GnStream& s) {
    return entry(s, STATS_DATABASE, Element::allocate_string(database)) &&
           entry(s, STATS_CHANGE_SERIAL, Element::allocate_int64(change_serial)) &&
           entry(s, STATS_CHANGE_TIME, Element::allocate_int64(change_time)) &&
           entry(s, STATS_MASTER_FILE, Element::allocate_string(master_file)) &&
           entry(s, STATS_MASTER_MTIME, Element::allocate_int64(master_mtime_ns)) &&
           entry(s, STATS_MASTER_SIZE, Element::allocate_int64(master_size));
}

int GnConfigStats::insert(GN_Specification id, Element* e) {
    if (!e) return 0;
    long long n = 0;
    int rc = 1;
    switch (id) {
    case STATS_DATABASE: e->to_string(database); break;
    case STATS_MASTER_FILE: e->to_string(master_file); break;
    case STATS_CHANGE_SERIAL:
    case STATS_CHANGE_TIME:
    case STATS_MASTER_MTIME:
    case STATS_MASTER_SIZE:
        if (!e->to_int64(n)) {
            rc = INSERT_REFUSED;
            break;
        }
        (id == STATS_CHANGE_SERIAL ? change_serial
         : id == STATS_CHANGE_TIME ? change_time
         : id == STATS_MASTER_MTIME ? master_mtime_ns
                                    : master_size) = n;
        break;
    default: rc = Context::do_insert(id, e);
    }
    e->deallocate();
    return rc;
}
