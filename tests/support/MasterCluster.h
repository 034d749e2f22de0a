#ifndef GANTREL_TESTS_MASTERCLUSTER_H
#define GANTREL_TESTS_MASTERCLUSTER_H

// The one-machine cluster as scripts/run-local starts it, for the tests that need the real
// master: etc/run-local.cfg.in written into a temporary directory (ports that were free, this
// host the only machine, running the job-queue and the execution daemon, the build's programs),
// a private munged, and the built Gantr_master started as root with -f, which starts the
// central manager and the two stand-ins. The commands run as programs over the configuration.
// A test stops a master or a daemon by its pid and may start another master on the same
// configuration (the same ports and sockets). The destructor stops the master it runs with
// SIGTERM, then kills, by pid, every process left whose environment names the configuration.

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands/CommandRun.h"
#include "support/DaemonChild.h"
#include "support/MungeDaemon.h"
#include "support/Waiting.h"

class MasterCluster {
public:
    static constexpr int kWaitMs = 120000;

    MasterCluster() {
        ::chmod(dir_.comm().c_str(), 01777);
        for (const char* sub : {"home", "work"}) ::mkdir(dir_.file(sub).c_str(), 0755);
        char name[HOST_NAME_MAX + 1] = {};
        ::gethostname(name, sizeof name - 1);
        host_ = name;
    }
    ~MasterCluster() {
        if (master_ && master_->running()) master_->stop(SIGTERM, 60000);
        for (pid_t p : processes()) ::kill(p, SIGKILL);
    }
    MasterCluster(const MasterCluster&) = delete;
    MasterCluster& operator=(const MasterCluster&) = delete;

    static bool isRoot() { return ::geteuid() == 0; }
    const std::string& host() const { return host_; }
    ClusterDir& dir() { return dir_; }
    // Where the tests' jobs run and keep their files.
    std::string work() const { return dir_.file("work"); }

    // Writes the configuration with `globals` put in before the first stanza and starts the
    // private munged. False with the reason.
    bool configure(const std::string& globals, std::string& why) {
        const std::filesystem::path top = std::filesystem::path(GANTREL_SOURCE_DIR);
        std::string text = DaemonChild::slurp((top / "etc/run-local.cfg.in").string());
        if (text.empty()) {
            why = "etc/run-local.cfg.in cannot be read";
            return false;
        }
        replace(text, "@DIR@", dir_.path());
        replace(text, "@BUILD@", DaemonChild::buildDir());
        replace(text, "@USER@", "root");
        replace(text, "@HOST@", host_);
        for (const char* key : {"MASTER_STREAM_PORT", "NEGOTIATOR_STREAM_PORT", "SCHEDD_STREAM_PORT",
                                "STARTD_STREAM_PORT"})
            replace(text, std::string("@") + key + "@", std::to_string(port(key, SOCK_STREAM)));
        for (const char* key : {"MASTER_DGRAM_PORT", "COLLECTOR_DGRAM_PORT"})
            replace(text, std::string("@") + key + "@", std::to_string(port(key, SOCK_DGRAM)));
        const size_t stanza = text.find("\n" + host_ + ": type = machine");
        if (stanza == std::string::npos) {
            why = "no machine stanza in etc/run-local.cfg.in";
            return false;
        }
        text.insert(stanza + 1, globals);
        std::ofstream(dir_.file("hosts")) << "127.0.0.1 " << host_ << "\n";
        std::ofstream(dir_.configFile()) << text;
        if (!munge_.start()) {
            why = "munged: " + munge_.error();
            return false;
        }
        return true;
    }

    // Starts a master (none may run) and waits until the cluster is up; false with the reason.
    bool startMaster(std::string& why) {
        master_ = std::make_unique<DaemonChild>();
        if (!master_->start(DaemonChild::program("master/Gantr_master"), {"-f"},
                            {dir_.configEnv(), "GANTREL_MUNGE_SOCKET=" + munge_.socket(),
                             "GANTREL_ERROR_LOG=" + dir_.file("log/ErrorLog")},
                            dir_.file("master.out"))) {
            why = "the master did not start";
            return false;
        }
        if (!waitUp()) {
            why = "the cluster did not come up; gnstatus said:\n" + last_status_ + "\nthe master:\n" +
                  DaemonChild::slurp(dir_.file("master.out")) + log("MasterLog");
            return false;
        }
        return true;
    }
    DaemonChild& master() { return *master_; }
    // The private munged's socket, for requests this process signs (MungeInForce).
    std::string mungeSocket() const { return munge_.socket(); }
    // A port the configuration names ("MASTER_STREAM_PORT"); 0 when it names none.
    int configPort(const std::string& key) const {
        const std::string text = DaemonChild::slurp(dir_.configFile()), mark = "\n" + key + " = ";
        const size_t at = text.find(mark);
        return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + mark.size());
    }
    // What the masters and their daemons wrote on standard output and error (sanitizer
    // reports land there).
    std::string output() const { return DaemonChild::slurp(dir_.file("master.out")); }

    // True once gnstatus lists this machine with its job-queue daemon available and its
    // execution daemon neither down nor unknown (the test of scripts/run-local).
    bool waitUp() {
        return waitUntil(
            [&] {
                CommandResult r = command("gnstatus", {});
                last_status_ = r.out + r.err;
                std::istringstream in(r.out);
                for (std::string line; std::getline(in, line);) {
                    std::istringstream w(line);
                    std::vector<std::string> words;
                    for (std::string x; w >> x;) words.push_back(x);
                    if (words.size() > 4 && words[0] == host_.substr(0, 25) && words[1] == "Avail" &&
                        words[4] != "Down" && words[4].find('?') == std::string::npos)
                        return true;
                }
                return false;
            },
            kWaitMs);
    }

    // The pid the master's log last reported for the daemon `name` ("Gantr_startd"); 0 when none.
    int daemonPid(const std::string& name) const {
        const std::string text = log("MasterLog"), mark = " " + name + " started, pid = ";
        const size_t at = text.rfind(mark);
        return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + mark.size());
    }
    // How often the master's log reports the daemon started.
    size_t starts(const std::string& name) const {
        const std::string text = log("MasterLog"), mark = " " + name + " started, pid = ";
        size_t n = 0;
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) ++n;
        return n;
    }

    // The processes whose environment names this configuration (the master, its daemons and
    // their keepers), the test process aside.
    std::vector<pid_t> processes() const {
        std::vector<pid_t> out;
        const std::string entry = dir_.configEnv();
        DIR* d = ::opendir("/proc");
        if (!d) return out;
        while (dirent* e = ::readdir(d)) {
            const pid_t p = static_cast<pid_t>(std::atoi(e->d_name));
            if (p <= 0 || p == ::getpid()) continue;
            const std::string env = DaemonChild::slurp("/proc/" + std::string(e->d_name) + "/environ");
            for (size_t at = 0; at < env.size();) {
                const size_t end = env.find('\0', at);
                if (env.compare(at, end == std::string::npos ? std::string::npos : end - at, entry) == 0) {
                    out.push_back(p);
                    break;
                }
                if (end == std::string::npos) break;
                at = end + 1;
            }
        }
        ::closedir(d);
        return out;
    }
    // True while process `pid` runs (a zombie has ended).
    static bool alive(pid_t pid) {
        if (::kill(pid, 0) != 0) return false;
        const std::string stat = DaemonChild::slurp("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
    }

    // A command of the cluster run to its end.
    CommandResult command(const std::string& name, const std::vector<std::string>& args) {
        return CommandRun::run(CommandRun::program(name), args,
                               {dir_.configEnv(), "GANTREL_MUNGE_SOCKET=" + munge_.socket()});
    }
    // Submits the job command file `name`.cmd holding `script` with gnsubmit from the work
    // directory; the job's identifier, empty (with gnsubmit's output in `why`) when it failed.
    std::string submit(const std::string& name, const std::string& script, std::string& why) {
        const std::string file = work() + "/" + name + ".cmd";
        std::ofstream(file) << script;
        // The job command file is the step's program.
        ::chmod(file.c_str(), 0755);
        CommandResult r = command("gnsubmit", {file});
        const std::string prefix = "gnsubmit: The job \"";
        const size_t at = r.out.find(prefix);
        const size_t end = at == std::string::npos ? at : r.out.find('"', at + prefix.size());
        if (r.status != 0 || end == std::string::npos) {
            why = r.out + r.err;
            return std::string();
        }
        return r.out.substr(at + prefix.size(), end - at - prefix.size());
    }

    // A daemon's log in log/ ("ScheddLog", "StartdLog", "NegotiatorLog", "MasterLog").
    std::string log(const std::string& name) const { return DaemonChild::slurp(dir_.file("log/" + name)); }
    std::string logFile(const std::string& name) const { return dir_.file("log/" + name); }

private:
    static void replace(std::string& text, const std::string& what, const std::string& with) {
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
            text.replace(at, what.size(), with);
    }
    int port(const char*, int type) {
        int p;
        do {
            p = ClusterDir::freePort(type);
        } while (std::find(ports_.begin(), ports_.end(), p) != ports_.end());
        ports_.push_back(p);
        return p;
    }

    ClusterDir dir_;
    MungeDaemon munge_;
    std::string host_;
    std::vector<int> ports_;
    std::unique_ptr<DaemonChild> master_;
    std::string last_status_;
};

#endif
