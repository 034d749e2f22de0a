#ifndef GANTREL_TESTS_MASTER_MASTERRUN_H
#define GANTREL_TESTS_MASTER_MASTERRUN_H

// Runs the built Gantr_master as a real program: a configuration in a temporary directory (its
// communication directory, log directory, installation home and two free ports), the program
// started with the test's arguments and environment (as another user when asked), its standard
// output and error kept in files, and every process it made stopped by its pid at the end.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/DaemonChild.h"
#include "support/PlainUser.h"
#include "support/TempDir.h"
#include "support/TestDaemonRun.h"
#include "support/Waiting.h"
#include "trans/NetProcess.h"

class MasterRun {
public:
    MasterRun() {
        comm_ = dir_.file("comm");
        mkdir(comm_.c_str(), 0700);
        chmod(comm_.c_str(), 01777);  // every user may use it; the sticky bit guards the entries
        mkdir(dir_.file("log").c_str(), 0755);
        mkdir(dir_.file("home").c_str(), 0755);
        stream_port_ = freePort(SOCK_STREAM);
        dgram_port_ = freePort(SOCK_DGRAM);
    }
    ~MasterRun() {
        for (pid_t p : started_) {
            for (pid_t c : children(p)) ::kill(c, SIGKILL);
            ::kill(p, SIGKILL);
            int st;
            waitpid(p, &st, 0);
        }
        // A master that left its terminal, and the daemons it started, are no longer children
        // of the test: they are found by the configuration their environment names.
        for (pid_t p : usingConfig()) ::kill(p, SIGKILL);
    }
    MasterRun(const MasterRun&) = delete;
    MasterRun& operator=(const MasterRun&) = delete;

    static bool isRoot() { return geteuid() == 0; }
    static std::string program() { return DaemonChild::program("master/Gantr_master"); }

    const TempDir& dir() const { return dir_; }
    const std::string& comm() const { return comm_; }
    std::string home() const { return dir_.file("home"); }
    std::string config() const { return dir_.file("gantrel.cfg"); }
    std::string logFile() const { return dir_.file("log/MasterLog"); }
    std::string errorLog() const { return dir_.file("errorlog"); }
    int streamPort() const { return stream_port_; }
    int dgramPort() const { return dgram_port_; }

    // This machine runs neither a job-queue nor an execution daemon (and the central manager
    // only where CENTRAL_MANAGER_LIST names it first).
    static constexpr const char* kNoDaemons =
        "default: type = machine\n    schedd_runs_here = FALSE\n    startd_runs_here = FALSE\n";

    // Writes the configuration: the master's settings, the extra lines (a keyword given again
    // there wins), then the machine stanzas.
    void writeConfig(const std::string& extra = "", const std::string& machines = kNoDaemons) {
        std::ofstream f(config());
        f << "COMM = " << comm_ << "\n"
          << "LOG = " << dir_.file("log") << "\n"
          << "MASTER = " << program() << "\n"
          << "MASTER_LOG = $(LOG)/MasterLog\n"
          << "MASTER_DEBUG = D_LOCK D_FULLDEBUG\n"
          << "MASTER_STREAM_PORT = " << stream_port_ << "\n"
          << "MASTER_DGRAM_PORT = " << dgram_port_ << "\n"
          << "GANTR_ADMIN = root\n"
          << "GantrUserid = root\n"
          << "GantrHome = " << home() << "\n"
          // The central manager is elsewhere, and the daemons' ports are free: the start-up
          // report refuses a start while one is in use. The extra lines may say otherwise.
          << "CENTRAL_MANAGER_LIST = 127.0.0.2\n"
          << "NEGOTIATOR_STREAM_PORT = " << freePort(SOCK_STREAM) << "\n"
          << "SCHEDD_STREAM_PORT = " << freePort(SOCK_STREAM) << "\n"
          << "STARTD_STREAM_PORT = " << freePort(SOCK_STREAM) << "\n"
          << extra << machines;
    }

    // The name the master gives this host.
    static std::string hostName() {
        NetProcess probe;
        return NetProcess::OfficialHostname.c_str();
    }

    // Starts the program (the built one unless `path` names another) with args; env entries
    // ("NAME=value") are added to the test's own environment, which also points the program at
    // the configuration and the error log. With a user the child becomes that user before the
    // exec. The pid, or -1.
    pid_t start(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                const PlainUser* user = nullptr, const std::string& path = program()) {
        std::vector<std::string> words = {path};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<std::string> envs = {"GANTR_CONFIG=" + config(), "GANTREL_ERROR_LOG=" + errorLog()};
        envs.insert(envs.end(), env.begin(), env.end());
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "GANTR_CONFIG=", 13) != 0 && std::strncmp(*e, "GANTREL_ERROR_LOG=", 18) != 0)
                envs.emplace_back(*e);
        std::vector<char*> argv, envp;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        for (auto& e : envs) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string out = dir_.file("stdout"), err = dir_.file("stderr");
        pid_t pid = fork();
        if (pid < 0) return -1;
        if (pid == 0) {
            int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (o < 0 || e < 0) _exit(126);
            dup2(o, 1);
            dup2(e, 2);
            if (user && !user->become()) _exit(126);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        started_.push_back(pid);
        return pid;
    }

    // Waits up to ms for pid to end; its wait status, or -1 when it is still running.
    int wait(pid_t pid, int ms = 30000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            int st = 0;
            pid_t r = waitpid(pid, &st, WNOHANG);
            if (r == pid) {
                forget(pid);
                return st;
            }
            if (r < 0 || std::chrono::steady_clock::now() > until) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The exit status of pid, or -1 when it did not exit by itself within ms.
    int exitStatus(pid_t pid, int ms = 30000) {
        int st = wait(pid, ms);
        return st != -1 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    // True once something accepts connections on the master's stream port.
    bool waitListening(int ms = 30000) {
        return waitUntil(
            [this] {
                int fd = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(static_cast<uint16_t>(stream_port_));
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
                ::close(fd);
                return ok;
            },
            ms);
    }

    // True once the log file holds text.
    bool waitLog(const std::string& text, int ms = 30000) {
        return waitUntil([&] { return log().find(text) != std::string::npos; }, ms);
    }

    // The processes whose parent is pid.
    static std::vector<pid_t> children(pid_t pid) {
        std::vector<pid_t> out;
        DIR* d = opendir("/proc");
        if (!d) return out;
        while (dirent* e = readdir(d)) {
            pid_t p = static_cast<pid_t>(std::atoi(e->d_name));
            if (p <= 0) continue;
            std::ifstream st("/proc/" + std::string(e->d_name) + "/stat");
            std::string line;
            std::getline(st, line);
            // pid (comm) state ppid ...: comm may hold blanks, so read after its ")".
            size_t close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 1));
            char state;
            pid_t ppid = 0;
            rest >> state >> ppid;
            if (ppid == pid) out.push_back(p);
        }
        closedir(d);
        return out;
    }

    // The processes whose environment names this run's configuration (the master and the
    // daemons it started, wherever they were moved).
    std::vector<pid_t> usingConfig() const {
        std::vector<pid_t> out;
        const std::string entry = "GANTR_CONFIG=" + config();
        DIR* d = opendir("/proc");
        if (!d) return out;
        while (dirent* e = readdir(d)) {
            pid_t p = static_cast<pid_t>(std::atoi(e->d_name));
            if (p <= 0 || p == getpid()) continue;
            std::string env = slurp("/proc/" + std::string(e->d_name) + "/environ");
            for (size_t at = 0; at < env.size(); at = env.find('\0', at) + 1) {
                if (env.compare(at, entry.size() + 1, entry + '\0') == 0 ||
                    (env.compare(at, entry.size(), entry) == 0 && at + entry.size() == env.size())) {
                    out.push_back(p);
                    break;
                }
                if (env.find('\0', at) == std::string::npos) break;
            }
        }
        closedir(d);
        return out;
    }

    std::string out() const { return slurp(dir_.file("stdout")); }
    std::string err() const { return slurp(dir_.file("stderr")); }
    // Standard error without the lines the manager roles' set-up writes there at a fresh start
    // (the holders of the roles and this machine's region), which precede the report's.
    std::string reportErr() const {
        std::istringstream in(err());
        std::string out;
        for (std::string line; std::getline(in, line);) {
            bool role = false;
            for (const char* head : {"CentralManager = ", "ResourceManager = ", "No region definition.",
                                     "This machine is in region ", "Primary region manager machine is "})
                role = role || line.rfind(head, 0) == 0;
            if (!role) out += line + "\n";
        }
        return out;
    }
    std::string log() const { return slurp(logFile()); }

    // How often what stands in text.
    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    // A port nothing uses now, of the given socket type on every interface.
    static int freePort(int type) { return ClusterDir::freePort(type, INADDR_ANY); }

private:
    void forget(pid_t pid) {
        for (size_t i = 0; i < started_.size(); ++i)
            if (started_[i] == pid) {
                started_.erase(started_.begin() + static_cast<long>(i));
                return;
            }
    }

    TempDir dir_;
    std::string comm_;
    int stream_port_ = -1;
    int dgram_port_ = -1;
    std::vector<pid_t> started_;
};

#endif
