#ifndef GANTREL_CM_DUMPFILE_H
#define GANTREL_CM_DUMPFILE_H

// DumpFile: a debug dump written by the central manager, which runs as root, into a directory
// others may write to. The file is always made afresh: open never follows a symbolic link and
// never writes through a name that someone else placed there. A regular file already at the
// path (a previous dump, or a hard link planted in its place) is unlinked first and a new one
// created exclusively; anything else at the path (a symbolic link, a directory, a device) is
// left alone and nothing is written.
//
// A dump that cannot be opened is not an error for its caller: every write of a file that is
// not open does nothing, and the caller goes through its steps all the same.

#include <cstddef>
#include <cstdio>

class string;

class DumpFile {
public:
    // Opens `path` for writing as a new file (mode 0644 less the umask).
    explicit DumpFile(const char* path);
    // Closes the file.
    ~DumpFile();
    DumpFile(const DumpFile&) = delete;
    DumpFile& operator=(const DumpFile&) = delete;

    bool is_open() const { return fp_ != nullptr; }
    void write(const char* text, size_t len);
    void write(const string& text);
    // Closes now; 0, or -1 when the file was not open or the close failed.
    int close();

private:
    FILE* fp_ = nullptr;
};

#endif
