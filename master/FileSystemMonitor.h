#ifndef GANTREL_MASTER_FILESYSTEMMONITOR_H
#define GANTREL_MASTER_FILESYSTEMMONITOR_H

// The master's watch over the file systems that hold its directories: one free-space monitor
// (FileSystemSizeMonitor, free bytes) and one free-inode monitor (FileSystemInodeMonitor) per
// file system, each with its thresholds (Threshhold.h), and the timer that checks them all
// every configured number of minutes (FileSystemIntervalTimer). A monitor owns its thresholds
// and the timer its monitors; both are deleted through their bases.
//
// The status of a file system is read through FileSystemMonitor::stat_source: statfs unless a
// test feeds its own.

#include <cstdint>

#include "thread/IntervalTimer.h"
#include "util/UiList.h"
#include "util/Vector.h"
#include "util/string.h"

class Threshhold;

// What the monitors read of a file system.
struct FileSystemStatus {
    int64_t type = 0;
    int64_t block_size = 0;
    int64_t free_blocks = 0;  // every free block, those kept for the superuser too
    int64_t free_inodes = 0;
    uint32_t id[2] = {0, 0};
};

// Reads the status of the file system holding `dir`: 0, or -1 with errno set.
class FileSystemStatSource {
public:
    virtual ~FileSystemStatSource() = default;
    virtual int stat(const char* dir, FileSystemStatus& out) = 0;
};

class FileSystemMonitor {
public:
    // The file-system type whose inodes are not limited: no inode monitor is made for it.
    static constexpr int64_t kReiserType = 0x52654973;

    explicit FileSystemMonitor(const string& dir);
    virtual ~FileSystemMonitor();
    FileSystemMonitor(const FileSystemMonitor&) = delete;
    FileSystemMonitor& operator=(const FileSystemMonitor&) = delete;

    // Reads the status and runs the thresholds.
    virtual void check() = 0;

    // Appends `dir` unless the same text is there.
    void addDir(const string& dir);
    // The monitor owns the threshold from here.
    void addThreshhold(Threshhold* t);
    // Reads the status of the first directory again: 1, or 0 when it failed (errno tells why).
    int refresh();
    // Passed on to every threshold in list order.
    void setLogs(int on);
    void setSavelogs(int on);
    void setSchedd(int on);
    void setStartd(int on);
    void setHistory(int on);
    void setReservationHistory(int on);

    Vector<string> directories{0, 5};
    UiList<Threshhold> thresholds;
    string description;
    FileSystemStatus status;

    // The source of the status reads; null: statfs.
    static FileSystemStatSource* stat_source;
    static int readStatus(const char* dir, FileSystemStatus& out);

protected:
    // The check's common steps: refresh (false, its line logged, when it failed) and the
    // description built once.
    bool begin(const char* fn);
    void runThresholds(int64_t value);
};

class FileSystemSizeMonitor : public FileSystemMonitor {
public:
    using FileSystemMonitor::FileSystemMonitor;
    // The monitor of `list` on the file system holding `dir` (with `dir` added), else a new one
    // appended to the list; null when the file system cannot be read.
    static FileSystemSizeMonitor* create(const string& dir, UiList<FileSystemMonitor>& list);
    static FileSystemSizeMonitor* create(const string& dir);
    void check() override;
};

class FileSystemInodeMonitor : public FileSystemMonitor {
public:
    using FileSystemMonitor::FileSystemMonitor;
    // As the size monitor's; also null for a file system whose inodes are not limited.
    static FileSystemInodeMonitor* create(const string& dir, UiList<FileSystemMonitor>& list);
    static FileSystemInodeMonitor* create(const string& dir);
    void check() override;
};

// Checks the monitors every `minutes`: the first check runs in the construction; later ones on
// the timer's thread, without the process-wide control. The timer owns the monitors.
class FileSystemIntervalTimer : public IntervalTimer {
public:
    FileSystemIntervalTimer(UiList<FileSystemMonitor>& list, int minutes);
    ~FileSystemIntervalTimer() override;
    void IntervalAction() override { work(); }
    // Checks every monitor in order, the process-wide control given up meanwhile.
    void work();
    // Stops the period, waits for a check under way and deletes the timer; the static form is
    // the entry of the thread that disposes of an old timer.
    void destroy();
    static void destroy(void* timer);

    int period = 0;  // milliseconds
    FileSystemMonitor** monitors = nullptr;
    int count = 0;
};

#endif
