#include "support/DaemonChild.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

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

// Whether nothing is bound to `port` on any local address; with the listeners' own
// SO_REUSEADDR, so that a connection of an earlier test waiting out its close does not count.
bool portIsFree(int port, int* bound) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof a;
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
              ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    if (ok && bound) *bound = ntohs(a.sin_port);
    ::close(fd);
    return ok;
}

// The first port of the range the kernel takes outbound connections' ports from.
int ephemeralLow() {
    int low = 32768, high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    return low;
}

}  // namespace

int ClusterDir::freePort() {
    // A port below the range of outbound connections' ports: a daemon's listener on a port of
    // that range fails when some process on the host has meanwhile connected from it, which a
    // loaded host shared by many test runs does now and then.
    static std::mutex lock;
    static std::mt19937 pick(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    const int low = 10000, high = ephemeralLow() - 1;
    for (int attempt = 0; high - low > 1000 && attempt < 200; ++attempt) {
        int port;
        {
            std::lock_guard<std::mutex> hold(lock);
            port = std::uniform_int_distribution<int>(low, high)(pick);
        }
        if (portIsFree(port, nullptr)) return port;
    }
    int port = -1;
    return portIsFree(0, &port) ? port : -1;
}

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
