#ifndef GANTREL_TESTS_MUNGEDAEMON_H
#define GANTREL_TESTS_MUNGEDAEMON_H

// A private MUNGE daemon for tests: its own key, socket, pid, seed and log files in a
// temporary directory. start() makes the key, starts munged in the foreground as a child of
// the calling thread and waits for its socket; stop() (and the destructor) kills it by its pid
// and reaps it. The daemon is killed as well when the thread that started it ends, so start it
// from a thread that outlives its use (a suite's set-up or the test body).

#include <sys/types.h>
#include <unistd.h>

#include <string>

#include "support/TempDir.h"

class MungeDaemon {
public:
    MungeDaemon() = default;
    ~MungeDaemon() { stop(); }
    MungeDaemon(const MungeDaemon&) = delete;
    MungeDaemon& operator=(const MungeDaemon&) = delete;

    // True when the daemon answers on its socket; error() tells why not.
    bool start();
    // A started daemon for the caller to delete, or null when it did not start (elsewhere than
    // as root).
    static MungeDaemon* startedOrNull() {
        if (geteuid() != 0) return nullptr;
        auto* m = new MungeDaemon;
        if (m->start()) return m;
        delete m;
        return nullptr;
    }
    void stop();

    const std::string& socket() const { return socket_; }
    const std::string& error() const { return error_; }
    const std::string& dir() const { return dir_.path(); }

    // The path of a program in PATH, /usr/sbin or /sbin; empty when there is none.
    static std::string findProgram(const char* name);

private:
    TempDir dir_;
    std::string socket_;
    std::string error_;
    pid_t pid_ = -1;
};

#endif
