#ifndef GANTREL_TESTS_SMALLFILESYSTEM_H
#define GANTREL_TESTS_SMALLFILESYSTEM_H

// A file system of the test's own: a tmpfs of a few hundred kilobytes mounted on a directory
// (made when missing), which a test fills to the last block with a file of its own and frees
// again. Mounting needs root: mounted() is false elsewhere, and the test skips. The destructor
// removes the filler and unmounts (lazily, should a process still hold a file there).

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

class SmallFileSystem {
public:
    SmallFileSystem(const std::string& dir, size_t bytes) : dir_(dir) {
        ::mkdir(dir_.c_str(), 0755);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        mounted_ = ::geteuid() == 0 && ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted_) error_ = "cannot mount a tmpfs on " + dir_ + ": " + std::to_string(errno);
    }
    ~SmallFileSystem() {
        if (!mounted_) return;
        free();
        ::umount2(dir_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

    // Writes the filler until the file system has no block left; true when it ended on ENOSPC.
    bool fill() {
        const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        const std::vector<char> block(4096, 'x');
        int err = 0;
        for (;;) {
            if (::write(fd, block.data(), block.size()) >= 0) continue;
            err = errno;
            if (err != EINTR) break;
        }
        // The last bytes of a block that a whole one no longer fits in.
        while (::write(fd, block.data(), 1) == 1) {
        }
        ::close(fd);
        return err == ENOSPC;
    }
    // Space again: the filler goes.
    void free() { ::unlink(filler().c_str()); }

private:
    std::string filler() const { return dir_ + "/.filler"; }

    std::string dir_;
    bool mounted_ = false;
    std::string error_;
};

#endif
