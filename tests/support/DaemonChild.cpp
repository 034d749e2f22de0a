#include "support/DaemonChild.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "stream/GnSocket.h"
#include "support/OpenPrograms.h"
#include "support/Waiting.h"

extern char** environ;

ClusterDir::ClusterDir() {
    for (const char* sub : {"comm", "log", "spool", "execute"}) ::mkdir(file(sub).c_str(), 0755);
}

void ClusterDir::writeConfig(const std::string& text) const {
    std::string out = text;
    for (size_t at = out.find("@DIR@"); at != std::string::npos; at = out.find("@DIR@", at + path().size()))
        out.replace(at, 5, path());
    std::ofstream(configFile(), std::ios::trunc) << out;
}

namespace {

// The low end of the range the kernel takes ports from for outgoing connections and for
// binds to port 0.
int ephemeralLow() {
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0, high = 0;
    if (in >> low >> high && low > 2048) return low;
    return 32768;
}

bool portFree(int port, int type, uint32_t address) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// The ports this process handed out, each held by an exclusive lock on a file named after it
// in a directory that every test program shares, so that no other test program hands out the
// same port while a test here may still bind it, also while the daemon that uses it is stopped
// and restarted. The oldest leases go first: a test uses a few ports and tests in one process
// run one after another, so the last kLeases cover the tests still running.
class PortLeases {
public:
    // False when another process holds `port`; true when this process now holds it, or when
    // the shared directory cannot be used (then only the bind check guards the port).
    bool take(int port) {
        if (!usable()) return true;
        std::string file = kDir + std::string("/") + std::to_string(port);
        int fd = ::open(file.c_str(), O_CREAT | O_RDONLY | O_CLOEXEC, 0666);
        if (fd < 0) return true;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return false;
        }
        held_.push_back(fd);
        if (held_.size() > kLeases) {
            ::close(held_.front());
            held_.pop_front();
        }
        return true;
    }

private:
    static constexpr const char* kDir = "/tmp/gantrel-test-ports";
    static constexpr size_t kLeases = 64;
    bool usable() {
        if (checked_) return usable_;
        checked_ = true;
        // Made open to every user (with the sticky bit) so that runs as different users share it.
        if (::mkdir(kDir, 0777) == 0) ::chmod(kDir, 01777);
        struct stat st {};
        usable_ = ::stat(kDir, &st) == 0 && S_ISDIR(st.st_mode) && ::access(kDir, W_OK) == 0;
        return usable_;
    }
    std::deque<int> held_;
    bool checked_ = false;
    bool usable_ = false;
};

}  // namespace

// A port from the kernel's own range could be taken by any outgoing connection of the tests
// running beside this one between this check and the daemon's bind; ports are taken below that
// range instead, at random, and leased across test programs (PortLeases) so that two programs
// running at once never hand out the same one.
int ClusterDir::freePort(int type, uint32_t address) {
    static std::mutex lock;
    static std::mt19937 pick(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    static PortLeases leases;
    int high = ephemeralLow();
    int low = std::max(1024, high - 16000);
    std::lock_guard<std::mutex> g(lock);
    std::uniform_int_distribution<int> any(low, high - 1);
    for (int tries = 0; tries < 200; ++tries) {
        int port = any(pick);
        if (portFree(port, type, address) && leases.take(port)) return port;
    }
    return -1;
}

std::string ClusterDir::loopbackName() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return GnSocket::peerName(reinterpret_cast<sockaddr*>(&a), sizeof a).str();
}

std::string DaemonChild::buildDir() { return GANTREL_TEST_BUILD_DIR; }

std::string DaemonChild::program(const std::string& relative) { return OpenPrograms::place(relative); }

DaemonChild::~DaemonChild() {
    if (running()) stop(SIGKILL, 10000);
}

bool DaemonChild::start(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& env, const std::string& output) {
    if (running()) return false;
    // Everything the child needs is made before the fork: after it only exec may run.
    std::vector<std::string> words;
    size_t slash = program.rfind('/');
    words.push_back(slash == std::string::npos ? program : program.substr(slash + 1));
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> vars;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& v : env) replaced = replaced || v.substr(0, v.find('=')) == name;
        if (!replaced) vars.push_back(entry);
    }
    vars.insert(vars.end(), env.begin(), env.end());
    std::vector<char*> argv, envp;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) return false;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
        // The test's signal mask (a thread package may block signals) is not the daemon's.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    ::close(out);
    if (pid < 0) return false;
    pid_ = pid;
    status_ = -1;
    return true;
}

bool DaemonChild::startUntilReady(const std::string& program, const std::vector<std::string>& args,
                                  const std::vector<std::string>& env, const std::string& output,
                                  const std::function<bool()>& ready, int ms) {
    if (!start(program, args, env, output)) return false;
    bool ok = waitUntil([&] { return !running() || ready(); }, ms);
    if (ok && running()) return true;
    stop(SIGKILL);
    return false;
}

bool DaemonChild::running() {
    if (pid_ <= 0) return false;
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == 0) return true;
    if (r == pid_) status_ = st;
    pid_ = -1;
    return false;
}

bool DaemonChild::wait(int ms) {
    return waitUntil([&] { return !running(); }, ms);
}

int DaemonChild::stop(int sig, int ms) {
    if (!running()) return status_;
    ::kill(pid_, sig);
    if (!wait(ms)) {
        ::kill(pid_, SIGKILL);
        int st = 0;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        status_ = st;
        pid_ = -1;
    }
    return status_;
}

std::string DaemonChild::slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int64_t DaemonChild::peakResident(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) {
            std::istringstream words(line.substr(6));
            int64_t kb = -1;
            words >> kb;
            return kb < 0 ? -1 : kb * 1024;
        }
    return -1;
}

size_t DaemonChild::fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

bool DaemonChild::waitForText(const std::string& path, const std::string& text, size_t from, int ms) {
    return waitUntil(
        [&] {
            std::string all = slurp(path);
            return all.size() > from && all.find(text, from) != std::string::npos;
        },
        ms);
}
