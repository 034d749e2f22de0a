#ifndef GANTREL_TESTS_TESTDAEMONRUN_H
#define GANTREL_TESTS_TESTDAEMONRUN_H

// The test daemon (tests/trans/daemon) run as a real program in a temporary directory: started
// with its options, asked over TCP or its Unix socket, stopped by its pid.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/DaemonChild.h"
#include "support/TempDir.h"
#include "support/Waiting.h"
#include "trans/PeerIdentity.h"
#include "trans/ProcessNames.h"

inline std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The daemon's request: the first record with the command word 40 and a claimed name, as the
// bytes of one record (unix_socket: without a credential).
inline std::vector<char> requestBytes(bool unix_socket, const char* claim = "root-claimed") {
    datum d;
    GnStream w(&d, false);
    string error, c = claim;
    if (!PeerIdentity::writeHeader(w, unix_socket, 40, error) || !w.route(c) || !w.endofrecord(TRUE)) return {};
    return w.output();
}

// The daemon's answer on the stream: its name and ending integer; false when none came.
inline bool readAnswer(GnStream& s, std::string& user, int& rc) {
    string name;
    s.decode();
    if (!(s.skiprecord() && s.route(name) && s.route(rc))) return false;
    user = name.str();
    return true;
}

// One request on a connected socket (taken over): the answer's name and ending integer; false
// when the daemon did not answer within timeout_ms.
inline bool ask(GnSocket* sock, bool unix_socket, std::string& user, int& rc, int timeout_ms = 10000) {
    if (!sock) return false;
    GnStream s(sock, timeout_ms);
    string error, claim = "root-claimed";
    if (!PeerIdentity::writeHeader(s, unix_socket, 40, error) || !s.route(claim) || !s.endofrecord(TRUE)) return false;
    return readAnswer(s, user, rc);
}

class TestDaemonRun {
public:
    TestDaemonRun() = default;
    TestDaemonRun(const TestDaemonRun&) = delete;
    TestDaemonRun& operator=(const TestDaemonRun&) = delete;
    ~TestDaemonRun() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Starts the daemon with -d and -m and the extra options; true once it listens.
    bool start(const std::string& munge_socket, const std::vector<std::string>& extra = {}) {
        log_ = dir_.file("daemon.log");
        std::string prog = program();
        if (access(prog.c_str(), X_OK) != 0) {
            error_ = prog + " cannot be run: " + std::strerror(errno);
            return false;
        }
        std::vector<std::string> args = {prog, "-d", dir_.path(), "-m", munge_socket};
        args.insert(args.end(), extra.begin(), extra.end());
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 2);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(prog.c_str(), argv.data());
            _exit(127);
        }
        // Up when it has written its port; a daemon that ends before that is not waited for.
        std::string port_file = dir_.file("port");
        int status = 0;
        bool exited = false;
        bool up = waitUntil(
            [&] {
                if (waitpid(pid_, &status, WNOHANG) == pid_) return exited = true;
                return access(port_file.c_str(), R_OK) == 0;
            },
            30000);
        if (exited) {
            pid_ = -1;
            error_ = "the daemon ended at start-up, status " + std::to_string(status);
            return false;
        }
        if (!up) return false;
        port_ = std::atoi(slurp(port_file).c_str());
        return port_ > 0;
    }

    // SIGTERM, then the exit status (-1 when it did not end within 30 s).
    int stop() {
        if (pid_ <= 0) return -1;
        kill(pid_, SIGTERM);
        int status = 0;
        bool ended = waitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 30000);
        if (!ended) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        return ended ? status : -1;
    }

    GnSocket* connect(bool unix_socket) const {
        string error;
        return unix_socket ? GnSocket::connectUnix(unixPath().c_str(), &error)
                           : GnSocket::connectTcp("127.0.0.1", port_, 5000, &error);
    }

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    const TempDir& dir() const { return dir_; }
    std::string unixPath() const { return dir_.file(NegotiatorUnixStreamFileName); }
    // The daemon's log, after the reason start() failed, when it knows one.
    std::string log() const { return error_.empty() ? slurp(log_) : error_ + "\n" + slurp(log_); }

    static std::string program() { return DaemonChild::program("tests/trans_test_daemon"); }

private:
    TempDir dir_;
    std::string log_;
    std::string error_;
    pid_t pid_ = -1;
    int port_ = 0;
};

#endif
