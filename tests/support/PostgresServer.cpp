/*
 * Makes a throwaway PostgreSQL cluster and runs its server as a direct child of the test. start
 * settles the user first, because the directory's owner and every later spawn depend on it, then
 * runs initdb to its end and launches the server. spawn returns a bare pid, so whoever calls it
 * must reap the child; pid_ above zero means a server that stop still has to end. Clients,
 * sessions among them, reach the server through the socket in base_.
 */
#include "support/PostgresServer.h"

#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "support/DaemonChild.h"
#include "support/PlainUser.h"
#include "support/Waiting.h"

namespace {

// With TCP off, the number only forms the socket's file name, .s.PGSQL.5432, so servers in
// different directories do not collide.
constexpr int kPort = 5432;

// Waits for a child's end and its wait status; -1 when it has not ended within ms.
int reapWithin(pid_t pid, int ms) {
    // Stays -1 when waitpid fails, with ECHILD for instance: the wait then ends at once, and the
    // caller sees the same -1 as after a timeout.
    int status = -1;
    bool ended = waitUntil(
        [&] {
            pid_t r = waitpid(pid, &status, WNOHANG);
            return r == pid || (r < 0 && errno != EINTR);
        },
        ms);
    return ended ? status : -1;
}

}  // namespace

std::string PostgresServer::programDir() {
    // Debian keeps the server programs in a folder per major version; the newest is taken.
    glob_t g{};
    std::string found;
    if (glob("/usr/lib/postgresql/*/bin/postgres", 0, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc; i++) {
            std::string p = g.gl_pathv[i];
            std::string dir = p.substr(0, p.rfind('/'));
            // A folder counts only when both initdb and postgres in it can be executed.
            if (access((dir + "/initdb").c_str(), X_OK) == 0 && access(p.c_str(), X_OK) == 0 &&
                (found.empty() || dir.size() > found.size() || (dir.size() == found.size() && dir > found)))
                found = dir;
        }
    }
    globfree(&g);
    if (!found.empty()) return found;
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/usr/local/pgsql/bin"})
        if (access((std::string(dir) + "/postgres").c_str(), X_OK) == 0 &&
            access((std::string(dir) + "/initdb").c_str(), X_OK) == 0)
            return dir;
    return "";
}

pid_t PostgresServer::spawn(const std::vector<std::string>& argv, const std::string& log) const {
    // Everything the child uses is made before the fork: after it only system calls run.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The descriptor closes itself at exec, while the copies that dup2 puts on 1 and 2 stay open
    // for the program.
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) return -1;
    if (fchown(out, uid_, gid_) != 0 && switchUser_) {
        close(out);
        return -1;
    }
    const pid_t parent = getpid();
    auto body = [&]() -> int {
        sigset_t none;
        // A blocked signal stays blocked across exec. Had the calling thread blocked SIGINT, the
        // server would inherit that and stop's request would not reach it.
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Set here, after asUser has changed the user, because Linux clears this setting when the
        // effective user or group changes.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have ended between the fork and the prctl; the death signal would then
        // never come, so the child gives up by itself.
        if (getppid() != parent) return 126;
        dup2(out, 1);
        dup2(out, 2);
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        execv(args[0], args.data());
        return 127;
    };
    pid_t pid;
    if (switchUser_) {
        PlainUser u;
        u.uid = uid_;
        u.gid = gid_;
        pid = u.asUser(body);
    } else {
        pid = fork();
        if (pid == 0) _exit(body());
    }
    close(out);
    return pid;
}

bool PostgresServer::start() {
    if (running()) return true;
    const std::string bin = programDir();
    if (bin.empty()) {
        error_ = "the PostgreSQL server programs (initdb, postgres; package postgresql) are not installed";
        return false;
    }
    if (dir_.path().empty()) {
        error_ = "no temporary directory";
        return false;
    }
    uid_ = geteuid();
    gid_ = getegid();
    switchUser_ = false;
    if (geteuid() == 0) {
        PlainUser u;
        if (!PlainUser::find(u, error_)) return false;
        uid_ = u.uid;
        gid_ = u.gid;
        switchUser_ = true;
    }
    // The plain user passes through the test's directory into its own part of it.
    base_ = dir_.file("pg");
    // Mode 0711 lets the other user pass through without listing the directory. mkdir fails when
    // "pg" exists, so an object that got this far once cannot start a second server.
    if (chmod(dir_.path().c_str(), 0711) != 0 || mkdir(base_.c_str(), 0700) != 0 ||
        chown(base_.c_str(), uid_, gid_) != 0) {
        error_ = "cannot make the server's directory " + base_;
        return false;
    }
    const std::string pwfile = base_ + "/pwfile";
    std::ofstream(pwfile) << password() << "\n";
    if (chown(pwfile.c_str(), uid_, gid_) != 0 || chmod(pwfile.c_str(), 0600) != 0) {
        error_ = "cannot hand the password file to the server's user";
        return false;
    }
    // The password goes in by file and so stays off the command line. The scram setting makes
    // connections over the socket need it too.
    const pid_t init = spawn({bin + "/initdb", "-D", base_ + "/data", "-U", user(), "--auth=scram-sha-256",
                              "--pwfile=" + pwfile, "-E", "UTF8", "--locale=C", "--no-sync"},
                             base_ + "/initdb.log");
    const int st = init > 0 ? reapWithin(init, 120000) : -1;
    // The test for a real pid matters: kill with -1 would signal every process the test may
    // signal.
    if (st < 0 && init > 0) {
        kill(init, SIGKILL);
        reapWithin(init, 10000);
    }
    if (st < 0 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        error_ = "initdb failed: " + DaemonChild::slurp(base_ + "/initdb.log");
        return false;
    }
    pid_ = spawn({bin + "/postgres", "-D", base_ + "/data", "-k", base_, "-p", std::to_string(kPort), "-c",
                  "listen_addresses=", "-c", "fsync=off", "-c", "max_connections=20"},
                 base_ + "/server.log");
    if (pid_ <= 0) {
        error_ = "cannot start the server";
        pid_ = -1;
        return false;
    }
    const std::string socket = base_ + "/.s.PGSQL." + std::to_string(kPort);
    bool ended = false;
    const bool ready = waitUntil(
        [&] {
            int status = 0;
            // A server that dies early is reaped here, which ends the wait at once instead of
            // after 60 s. Its pid is then free for reuse, so stop must not be called on it.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                ended = true;
                return true;
            }
            // The socket file alone is not enough, as it can appear before the server takes
            // connections; the log line settles it.
            return access(socket.c_str(), F_OK) == 0 &&
                   serverLog().find("ready to accept connections") != std::string::npos;
        },
        60000);
    if (ended || !ready) {
        if (!ended) stop();
        pid_ = -1;
        error_ = "the server did not become ready: " + serverLog();
        return false;
    }
    return true;
}

bool PostgresServer::stop() {
    // Makes a second call harmless, such as the destructor's after an explicit stop.
    if (pid_ <= 0) return false;
    kill(pid_, SIGINT);
    if (reapWithin(pid_, 60000) < 0) {
        kill(pid_, SIGKILL);
        reapWithin(pid_, 10000);
    }
    pid_ = -1;
    return true;
}

std::vector<std::string> PostgresServer::odbcAttributes() const {
    // libpq takes a host that begins with a slash as the directory of a Unix socket, so the path
    // stands in for a server name.
    return {"Servername=" + base_, "Port=" + std::to_string(kPort), "Database=postgres"};
}

std::string PostgresServer::serverLog() const { return DaemonChild::slurp(base_ + "/server.log"); }

int PostgresServer::sessions() const {
    if (!running()) return -1;
    const std::string out = dir_.file("psql.out");
    // Removes the last answer, so that an old count cannot be read as the new one.
    std::remove(out.c_str());
    DaemonChild psql;
    if (!psql.start(programDir() + "/psql",
                    {"-h", base_, "-p", std::to_string(kPort), "-U", user(), "-d", "postgres", "-At", "-c",
                     "select count(*) from pg_stat_activity where backend_type = 'client backend' and pid <> "
                     "pg_backend_pid()"},
                    {std::string("PGPASSWORD=") + password()}, out) ||
        !psql.wait(60000) || !WIFEXITED(psql.status()) || WEXITSTATUS(psql.status()) != 0)
        return -1;
    try {
        // -At makes psql print the bare number, so "3" and a newline give 3; empty output makes
        // stoi throw and ends as -1.
        return std::stoi(DaemonChild::slurp(out));
    } catch (...) {
        return -1;
    }
}
