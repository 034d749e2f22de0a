#include "support/MungeDaemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// Starts a program with its arguments as a child of ours and returns its pid, or -1. The
// child gets a clear signal mask (the test may block signals for its signal thread), its output
// on /dev/null, and SIGKILL when the thread that started it goes, so that a test killed on its
// time limit leaves no daemon behind. Only async-signal-safe calls run between fork and exec.
pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0) return pid;
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(126);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
    }
    execv(argv[0], argv.data());
    _exit(127);
}

// Waits for a child; its exit status, or -1 when it did not exit normally.
int reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool waitFor(const std::function<bool()>& ready, int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

std::string MungeDaemon::findProgram(const char* name) {
    std::vector<std::string> dirs;
    const char* path = std::getenv("PATH");
    std::stringstream ss(path ? path : "");
    for (std::string d; std::getline(ss, d, ':');)
        if (!d.empty()) dirs.push_back(d);
    dirs.push_back("/usr/sbin");
    dirs.push_back("/sbin");
    for (const std::string& d : dirs) {
        std::string p = d + "/" + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

bool MungeDaemon::start() {
    if (pid_ > 0) return true;
    std::string munged = findProgram("munged"), mungekey = findProgram("mungekey");
    if (munged.empty() || mungekey.empty()) {
        error_ = "munged or mungekey not installed";
        return false;
    }
    const std::string& d = dir_.path();
    std::string key = d + "/munge.key", log = d + "/munged.log";
    socket_ = d + "/munge.socket";
    pid_t keygen = spawn({mungekey, "--create", "--keyfile=" + key, "--bits=1024"});
    if (keygen < 0 || reap(keygen) != 0) {
        error_ = "mungekey failed";
        return false;
    }
    // In the foreground the daemon stays our child: we stop it by its pid and reap it
    // ourselves, without waiting for whoever adopts orphans to collect it.
    pid_ = spawn({munged, "--foreground", "--force", "--key-file=" + key, "--socket=" + socket_,
                  "--pid-file=" + d + "/munged.pid", "--log-file=" + log, "--seed-file=" + d + "/munged.seed",
                  "--num-threads=2"});
    if (pid_ < 0) {
        error_ = "cannot fork for munged";
        return false;
    }
    int status = 0;
    bool exited = false;
    bool up = waitFor(
        [&] {
            if (waitpid(pid_, &status, WNOHANG) == pid_) return exited = true;
            struct stat st {};
            return stat(socket_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
        },
        10000);
    if (exited) {
        pid_ = -1;
        error_ = (WIFEXITED(status) ? "munged exited with status " + std::to_string(WEXITSTATUS(status))
                                    : "munged ended by signal " + std::to_string(WTERMSIG(status))) +
                 "; see " + log;
        return false;
    }
    if (!up) {
        error_ = "munged socket did not appear; see " + log;
        stop();
        return false;
    }
    return true;
}

// SIGKILL: the daemon keeps nothing we need (its seed and socket go with the directory), and
// it cannot be blocked or ignored.
void MungeDaemon::stop() {
    if (pid_ <= 0) return;
    pid_t p = pid_;
    pid_ = -1;
    if (kill(p, SIGKILL) == 0) reap(p);
}
