#ifndef GANTREL_TESTS_DAEMONCHILD_H
#define GANTREL_TESTS_DAEMONCHILD_H

// Programs the tests run for real, and the directory they run in.
//
// ClusterDir: a one-machine cluster in a temporary directory: comm/, log/, spool/, execute/ and
// the configuration file gantrel.cfg, which a program started with configEnv() in its
// environment reads (GANTR_CONFIG).
//
// DaemonChild: one program run as a child of the test: its arguments, the test's environment
// with some entries put in, its standard output and error appended to a file; stopped by its
// pid with a signal and reaped. Waits poll with a bound, never sleep a fixed time.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/TempDir.h"

class ClusterDir {
public:
    ClusterDir();

    const std::string& path() const { return dir_.path(); }
    std::string file(const std::string& name) const { return dir_.file(name); }
    std::string comm() const { return file("comm"); }
    std::string log() const { return file("log"); }
    std::string spool() const { return file("spool"); }
    std::string configFile() const { return file("gantrel.cfg"); }
    // Writes the configuration file: `text` with every "@DIR@" replaced by the directory.
    void writeConfig(const std::string& text) const;
    // "GANTR_CONFIG=<configuration file>"; for a configuration held in the database
    // (holdInDatabase), "GANTREL_MASTER_CONFIG=<master configuration file>" in its place, so
    // that a program finds no configuration file to fall back on.
    std::string configEnv() const {
        return master_config_.empty() ? "GANTR_CONFIG=" + configFile() : "GANTREL_MASTER_CONFIG=" + master_config_;
    }
    // The programs read their configuration from the data source that the master configuration
    // file `master` names (HeldConfiguration writes it).
    void holdInDatabase(const std::string& master) { master_config_ = master; }

    // A port of the socket type that nothing was bound to on the address a moment ago (TCP on
    // every address by default: the daemons listen on all of them, and a port bound on any one
    // address, 127.0.0.1 or another loopback one, keeps them from it), outside the range the
    // kernel hands out to outgoing connections, that no other test program has handed out lately.
    static int freePort(int type = SOCK_STREAM, uint32_t address = INADDR_ANY);
    // The name the framework gives a TCP peer from 127.0.0.1.
    static std::string loopbackName();

private:
    TempDir dir_;
    std::string master_config_;
};

class DaemonChild {
public:
    DaemonChild() = default;
    // A child still running is killed (SIGKILL) and reaped.
    ~DaemonChild();
    DaemonChild(const DaemonChild&) = delete;
    DaemonChild& operator=(const DaemonChild&) = delete;

    // Starts `program` with `args` after argv[0] (the program's file name) and the test's
    // environment with each "NAME=value" of `env` put in (replacing NAME). Standard output and
    // error go to the end of `output`. False when no child could be made; a program that
    // cannot be executed ends with status 127.
    bool start(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::string& output);
    // Starts as start() does and polls `ready` (every 10 ms, up to ms) until it holds or the
    // child has ended. True when the child runs and is ready; otherwise a running child is
    // killed (SIGKILL) and false.
    bool startUntilReady(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, const std::string& output,
                         const std::function<bool()>& ready, int ms);

    pid_t pid() const { return pid_; }
    // True while the child has not ended (an ended child is reaped here).
    bool running();
    // Waits up to ms for the child to end; true then, with its wait status in status().
    bool wait(int ms);
    // Sends sig and waits up to ms for the end, then SIGKILL. The wait status (that of the
    // child that ended last when none runs, -1 when none ran).
    int stop(int sig, int ms = 30000);
    // The wait status of the child that ended last.
    int status() const { return status_; }

    // The build tree the test programs were built in, wherever it is (CMake names it), and a
    // program of it by its path there: a test runs the programs of its own build. While a
    // PlainUser lives, program names the program's place where every user can reach it
    // (OpenPrograms).
    static std::string buildDir();
    static std::string program(const std::string& relative);

    // The bytes of a file, empty when it cannot be read; its size, 0 when missing.
    static std::string slurp(const std::string& path);
    static size_t fileSize(const std::string& path);
    // The most resident memory the process of pid has had (VmHWM), in bytes; -1 when it cannot
    // be read.
    static int64_t peakResident(pid_t pid);
    // Waits up to ms until the file holds `text` at or after byte `from`.
    static bool waitForText(const std::string& path, const std::string& text, size_t from, int ms);

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

#endif
