#ifndef GANTREL_TESTS_DAEMONSTANDIN_H
#define GANTREL_TESTS_DAEMONSTANDIN_H

// The test side of the daemon stand-in program (tests/support/standin): a link to the program
// under the name a test configures as a daemon's program, the control file that says what
// each start of it does, and the records its starts leave (see DaemonStandIn.cpp for both
// formats).

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/DaemonChild.h"
#include "support/Waiting.h"

class DaemonStandIn {
public:
    // One start: its process id, arguments (argv[0] first) and environment.
    struct Run {
        int pid = -1;
        std::vector<std::string> args, env;
    };

    // The stand-in reached as path (the link is made here).
    explicit DaemonStandIn(std::string path) : path_(std::move(path)) {
        ok_ = symlink(std::filesystem::absolute(program()).c_str(), path_.c_str()) == 0;
    }

    // The built program.
    static std::string program() { return DaemonChild::program("tests/test_daemon_standin"); }

    bool ok() const { return ok_; }
    const std::string& path() const { return path_; }

    // Writes the control file.
    void control(const std::string& text) const { std::ofstream(path_ + ".control") << text; }

    // The starts recorded so far.
    int runs() const {
        int n = 0;
        while (access((path_ + ".run." + std::to_string(n + 1)).c_str(), F_OK) == 0) ++n;
        return n;
    }
    bool waitRuns(int n, int ms = 30000) const {
        return waitUntil([&] { return runs() >= n; }, ms);
    }
    // The SIGHUPs its starts got: one "hup <pid>" line each.
    std::string hups() const {
        std::ifstream in(path_ + ".hup");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The recording peer's lines, in order: "listening <port>", then one "request ..." or
    // "refused ..." per connection.
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        std::ifstream in(path_ + ".requests");
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // The "request" lines of one command id, without "request <id> ".
    std::vector<std::string> requests(int command) const {
        const std::string head = "request " + std::to_string(command) + " ";
        std::vector<std::string> out;
        for (const std::string& line : requests())
            if (line.rfind(head, 0) == 0) out.push_back(line.substr(head.size()));
        return out;
    }
    bool waitListening(int ms = 30000) const {
        return waitUntil([&] { return !requests().empty(); }, ms);
    }
    bool waitRequests(int command, size_t n, int ms = 30000) const {
        return waitUntil([&] { return requests(command).size() >= n; }, ms);
    }
    Run run(int k) const {
        Run r;
        std::ifstream in(path_ + ".run." + std::to_string(k));
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("pid ", 0) == 0) r.pid = std::atoi(line.c_str() + 4);
            if (line.rfind("arg ", 0) == 0) r.args.push_back(line.substr(4));
            if (line.rfind("env ", 0) == 0) r.env.push_back(line.substr(4));
        }
        return r;
    }

private:
    std::string path_;
    bool ok_ = false;
};

#endif
