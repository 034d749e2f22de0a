#ifndef GANTREL_TESTS_COMMANDS_COMMANDRUN_H
#define GANTREL_TESTS_COMMANDS_COMMANDRUN_H

// A built command run as a real program: its argument vector, the test's environment with
// some entries put in, and what it wrote on standard output and standard error (each kept in
// its own file) with its exit status.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/DaemonChild.h"
#include "support/PlainUser.h"
#include "support/TempDir.h"

struct CommandResult {
    std::string out;
    std::string err;
    int status = -1;  // the exit status; -1 when the program did not exit normally
};

class CommandRun {
public:
    // <build>/commands/<name>.
    static std::string program(const std::string& name) { return DaemonChild::program("commands/" + name); }

    // Runs the program with `args` after argv[0] and each "NAME=value" of `env` put in.
    static CommandResult run(const std::string& path, const std::vector<std::string>& args,
                             const std::vector<std::string>& env) {
        CommandRun c;
        if (!c.start(path, args, env)) return CommandResult();
        return c.finish();
    }

    // The same with `input` as the program's standard input, in the background until finish;
    // with a user the program runs as that user.
    bool start(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::string& input = std::string(), const PlainUser* user = nullptr) {
        const std::string in = dir_.file("in"), out = dir_.file("out"), err = dir_.file("err");
        {
            const int fd = open(in.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0) return false;
            const bool written = write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
            close(fd);
            if (!written) return false;
        }
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            const int i = open(in.c_str(), O_RDONLY);
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (i < 0 || o < 0 || e < 0 || dup2(i, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(126);
            if (user && !user->become()) _exit(126);
            for (const std::string& kv : env) {
                const size_t eq = kv.find('=');
                setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
            }
            std::vector<std::string> words = {path};
            words.insert(words.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (std::string& w : words) argv.push_back(w.data());
            argv.push_back(nullptr);
            execv(path.c_str(), argv.data());
            _exit(127);
        }
        return true;
    }
    // True while the program started runs.
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        pid_t r;
        do {
            r = waitpid(pid_, &status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == 0) return true;
        if (r == pid_) {
            status_ = status;
            pid_ = -pid_;
        }
        return false;
    }
    // Waits for the end (SIGKILL after ms: a command that hangs ends as not exited normally)
    // and gives what it wrote with its status.
    CommandResult finish(int ms = 120000) {
        CommandResult r;
        for (int waited = 0; running(); waited += 10) {
            if (waited >= ms) kill(pid_, SIGKILL);
            usleep(10000);
        }
        if (pid_ < 0) r.status = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
        pid_ = 0;
        r.out = DaemonChild::slurp(dir_.file("out"));
        r.err = DaemonChild::slurp(dir_.file("err"));
        return r;
    }

    CommandRun() = default;
    ~CommandRun() {
        if (running()) {
            kill(pid_, SIGKILL);
            finish();
        }
    }
    CommandRun(const CommandRun&) = delete;
    CommandRun& operator=(const CommandRun&) = delete;

private:
    TempDir dir_;
    pid_t pid_ = 0;  // negated once reaped
    int status_ = 0;
};

#endif
