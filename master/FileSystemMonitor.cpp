#include "master/FileSystemMonitor.h"

#include <sys/vfs.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "log/dprintf.h"
#include "master/Threshhold.h"
#include "thread/Thread.h"
#include "util/ScaledNumber.h"

FileSystemStatSource* FileSystemMonitor::stat_source = nullptr;

namespace {

string scaled(int64_t value, const char* unit) {
    ScaledNumber n;
    n.createUnitLabels(string(unit));
    n = value;
    return n.format(0);
}

bool same_id(const FileSystemStatus& a, const FileSystemStatus& b) { return a.id[0] == b.id[0] && a.id[1] == b.id[1]; }

// The monitor of `list` whose file system has the id of `st`; null when none has.
FileSystemMonitor* find(UiList<FileSystemMonitor>& list, const FileSystemStatus& st) {
    UiList<FileSystemMonitor>::cursor_t c = nullptr;
    while (FileSystemMonitor* m = list.next(c))
        if (same_id(m->status, st)) return m;
    return nullptr;
}

}  // namespace

int FileSystemMonitor::readStatus(const char* dir, FileSystemStatus& out) {
    if (stat_source) return stat_source->stat(dir, out);
    struct statfs st {};
    if (::statfs(dir, &st) != 0) return -1;
    out.type = static_cast<int64_t>(st.f_type);
    out.block_size = static_cast<int64_t>(st.f_bsize);
    out.free_blocks = static_cast<int64_t>(st.f_bfree);
    out.free_inodes = static_cast<int64_t>(st.f_ffree);
    std::memcpy(out.id, &st.f_fsid, sizeof out.id);
    return 0;
}

FileSystemMonitor::FileSystemMonitor(const string& dir) {
    directories.insert(dir);
    // A failure is not reported here: the first check reads again.
    readStatus(dir.c_str(), status);
}

FileSystemMonitor::~FileSystemMonitor() {
    while (Threshhold* t = thresholds.delete_first()) delete t;
}

void FileSystemMonitor::addDir(const string& dir) {
    for (int i = 0; i < directories.size(); ++i)
        if (directories[i] == dir) return;
    directories.insert(dir);
}

void FileSystemMonitor::addThreshhold(Threshhold* t) { thresholds.insert_last(t); }

int FileSystemMonitor::refresh() {
    if (directories.size() == 0) return 1;
    return readStatus(directories[0].c_str(), status) == 0 ? 1 : 0;
}

#define GANTREL_FS_SWITCH(Name)                                 \
    void FileSystemMonitor::Name(int on) {                      \
        UiList<Threshhold>::cursor_t c = nullptr;               \
        while (Threshhold* t = thresholds.next(c)) t->Name(on); \
    }
GANTREL_FS_SWITCH(setLogs)
GANTREL_FS_SWITCH(setSavelogs)
GANTREL_FS_SWITCH(setSchedd)
GANTREL_FS_SWITCH(setStartd)
GANTREL_FS_SWITCH(setHistory)
GANTREL_FS_SWITCH(setReservationHistory)
#undef GANTREL_FS_SWITCH

bool FileSystemMonitor::begin(const char* fn) {
    if (!refresh()) {
        const int err = errno;
        dprintfx(D_ALWAYS, "%s: statfs failed trying to check a FileSystemMonitor for %s.\nError was %s\n", fn,
                 directories.size() > 0 ? directories[0].c_str() : "", std::strerror(err));
        return false;
    }
    if (description.empty()) {
        char id[32];
        std::snprintf(id, sizeof id, "%x %x", status.id[0], status.id[1]);
        description = "Filesystem ID = ";
        description += id;
        description += "\nDirectory(ies) =";
        for (int i = 0; i < directories.size(); ++i) {
            if (i > 0) description += ", ";
            description += directories[i];
        }
    }
    return true;
}

void FileSystemMonitor::runThresholds(int64_t value) {
    UiList<Threshhold>::cursor_t c = nullptr;
    while (Threshhold* t = thresholds.next(c)) t->check(value, description);
}

FileSystemSizeMonitor* FileSystemSizeMonitor::create(const string& dir, UiList<FileSystemMonitor>& list) {
    static const char fn[] =
        "static FileSystemSizeMonitor* FileSystemSizeMonitor::create(string&, UiList<FileSystemMonitor>&)";
    FileSystemStatus st;
    if (readStatus(dir.c_str(), st) != 0) {
        const int err = errno;
        dprintfx(D_ALWAYS, "%s: statfs failed trying to locate a FileSystemSizeMonitor for %s.\nError was %s\n", fn,
                 dir.c_str(), std::strerror(err));
        return nullptr;
    }
    dprintfx(D_FULLDEBUG, "%s: FileSystem id for %s is %x-%x\n", fn, dir.c_str(), st.id[0], st.id[1]);
    if (FileSystemMonitor* m = find(list, st)) {
        m->addDir(dir);
        return static_cast<FileSystemSizeMonitor*>(m);
    }
    dprintfx(D_FULLDEBUG, "%s: creating new FileSystemSizeMonitor\n", fn);
    auto* m = new FileSystemSizeMonitor(dir);
    list.insert_last(m);
    return m;
}

FileSystemSizeMonitor* FileSystemSizeMonitor::create(const string& dir) { return new FileSystemSizeMonitor(dir); }

void FileSystemSizeMonitor::check() {
    static const char fn[] = "virtual void FileSystemSizeMonitor::check()";
    if (!begin(fn)) return;
    // Saturated rather than wrapped on an absurd report.
    const int64_t value = status.block_size > 0 && status.free_blocks > INT64_MAX / status.block_size
                              ? INT64_MAX
                              : status.block_size * status.free_blocks;
    dprintfx(D_FULLDEBUG, "%s: FileSystemMonitor for %s is %s bytes\n", fn, description.c_str(),
             scaled(value, "B").c_str());
    runThresholds(value);
}

FileSystemInodeMonitor* FileSystemInodeMonitor::create(const string& dir, UiList<FileSystemMonitor>& list) {
    static const char fn[] =
        "static FileSystemInodeMonitor* FileSystemInodeMonitor::create(string&, UiList<FileSystemMonitor>&)";
    FileSystemStatus st;
    if (readStatus(dir.c_str(), st) != 0) {
        const int err = errno;
        dprintfx(D_ALWAYS, "%s: statfs failed trying to locate a FileSystemInodeMonitor for %s.\nError was %s\n", fn,
                 dir.c_str(), std::strerror(err));
        return nullptr;
    }
    if (st.type == kReiserType) {
        dprintfx(D_ALWAYS,
                 "Inode monitoring will not be performed on %1$s because it is a Reiser Filesystem which does not "
                 "limit the number of inodes.\n",
                 dir.c_str());
        return nullptr;
    }
    dprintfx(D_FULLDEBUG, "%s: FileSystem id for %s is %x-%x.  Type is %x\n", fn, dir.c_str(), st.id[0], st.id[1],
             static_cast<unsigned>(st.type));
    if (FileSystemMonitor* m = find(list, st)) {
        m->addDir(dir);
        return static_cast<FileSystemInodeMonitor*>(m);
    }
    dprintfx(D_FULLDEBUG, "%s: creating new FileSystemInodeMonitor\n", fn);
    auto* m = new FileSystemInodeMonitor(dir);
    list.insert_last(m);
    return m;
}

FileSystemInodeMonitor* FileSystemInodeMonitor::create(const string& dir) { return new FileSystemInodeMonitor(dir); }

void FileSystemInodeMonitor::check() {
    static const char fn[] = "virtual void FileSystemInodeMonitor::check()";
    if (!begin(fn)) return;
    const int64_t value = status.free_inodes;
    dprintfx(D_FULLDEBUG, "%s: FileSystemMonitor for %s is %s\n", fn, description.c_str(), scaled(value, "").c_str());
    runThresholds(value);
}

// ----- the timer

FileSystemIntervalTimer::FileSystemIntervalTimer(UiList<FileSystemMonitor>& list, int minutes) {
    if (minutes > INT_MAX / 60000) {
        dprintfx(D_ALWAYS, "The file system monitor interval of %d minutes is too long; it is held at %d ms.\n",
                 minutes, INT_MAX);
        period = INT_MAX;
    } else {
        period = minutes * 60000;
    }
    count = list.count;
    monitors = count > 0 ? new FileSystemMonitor*[count] : nullptr;
    UiList<FileSystemMonitor>::cursor_t c = nullptr;
    for (int i = 0; i < count; ++i) monitors[i] = list.next(c);
    work();
    update_interval(period);
}

FileSystemIntervalTimer::~FileSystemIntervalTimer() {
    update_interval(0);
    wait_till_inactive();
    // Nothing else refers to the monitors once the timer goes.
    for (int i = 0; i < count; ++i) delete monitors[i];
    delete[] monitors;
}

void FileSystemIntervalTimer::work() {
    const bool had = Thread::hasControl();
    Thread::loseControl();
    for (int i = 0; i < count; ++i) monitors[i]->check();
    if (had) Thread::gainControl();
}

void FileSystemIntervalTimer::destroy() {
    update_interval(0);
    wait_till_inactive();
    delete this;
}

void FileSystemIntervalTimer::destroy(void* timer) {
    if (timer) static_cast<FileSystemIntervalTimer*>(timer)->destroy();
}
