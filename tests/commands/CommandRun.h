#ifndef GANTREL_TESTS_COMMANDS_COMMANDRUN_H
#define GANTREL_TESTS_COMMANDS_COMMANDRUN_H

// A built command run as a real program: its argument vector, the test's environment with
// some entries put in, and what it wrote on standard output and standard error (each kept in
// its own file) with its exit status.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/DaemonChild.h"
#include "support/TempDir.h"

struct CommandResult {
    std::string out;
    std::string err;
    int status = -1;  // the exit status; -1 when the program did not exit normally
};

class CommandRun {
public:
    // <build>/commands/<name>.
    static std::string program(const std::string& name) {
        const char* build = std::getenv("GANTREL_BUILD_DIR");
        return std::string(build ? build : ".") + "/commands/" + name;
    }

    // Runs the program with `args` after argv[0] and each "NAME=value" of `env` put in.
    static CommandResult run(const std::string& path, const std::vector<std::string>& args,
                             const std::vector<std::string>& env) {
        TempDir dir;
        const std::string out = dir.file("out"), err = dir.file("err");
        CommandResult r;
        const pid_t pid = fork();
        if (pid < 0) return r;
        if (pid == 0) {
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(126);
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
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = DaemonChild::slurp(out);
        r.err = DaemonChild::slurp(err);
        return r;
    }
};

#endif
