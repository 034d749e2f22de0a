#include "support/MungeDaemon.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// Runs a program with its arguments and waits for it; its exit status, or -1.
int run(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool waitFor(const std::function<bool()>& ready, int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
    std::string key = d + "/munge.key", pidfile = d + "/munged.pid";
    socket_ = d + "/munge.socket";
    if (run({mungekey, "--create", "--keyfile=" + key, "--bits=1024"}) != 0) {
        error_ = "mungekey failed";
        return false;
    }
    if (run({munged, "--force", "--key-file=" + key, "--socket=" + socket_, "--pid-file=" + pidfile,
             "--log-file=" + d + "/munged.log", "--seed-file=" + d + "/munged.seed", "--num-threads=2"}) != 0) {
        error_ = "munged did not start; see " + d + "/munged.log";
        return false;
    }
    bool up = waitFor(
        [&] {
            std::ifstream in(pidfile);
            pid_t p = -1;
            if (in >> p && p > 0) pid_ = p;
            struct stat st {};
            return pid_ > 0 && stat(socket_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
        },
        10000);
    if (!up) {
        error_ = "munged socket did not appear";
        stop();
        return false;
    }
    return true;
}

void MungeDaemon::stop() {
    if (pid_ <= 0) return;
    pid_t p = pid_;
    pid_ = -1;
    if (kill(p, SIGTERM) != 0) return;
    if (!waitFor([&] { return kill(p, 0) != 0; }, 10000)) kill(p, SIGKILL);
}
