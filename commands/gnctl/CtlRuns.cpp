#include "commands/gnctl/CtlRuns.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "api/ControlHosts.h"
#include "api/GnControlCommand.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "thread/Process.h"
#include "trans/CtlParms.h"
#include "trans/Machine.h"
#include "trans/NetProcess.h"

GnctlState gnctl;
const char* const GnctlName = "gnctl";

namespace {

constexpr uint64_t D_GNCTL = 0x80000;

// A child of the command: it keeps none of the command's descriptors besides 0, 1 and 2.
class CtlChild : public Process {
public:
    int initialize() override {
        for (int fd = 3; fd < 256; ++fd) ::close(fd);
        return Process::initialize();
    }
};

void printSent(const std::string& host) {
    if (!gnctl.silent)
        dprintfx(0x83, 8, 3, "%1$s: Sent %2$s command to host %3$s\n", GnctlName, gnctl.keyword.c_str(), host.c_str());
}

void printNotStarting(const std::string& host) {
    dprintfx(0x83, 8, 6, "%s: Not starting Gantrel on %s.\n", GnctlName, host.c_str());
}

void printTooLong(const std::string& host) {
    dprintfx(D_ALWAYS, "%s: The command for host %s would be longer than %d bytes; it is not run.\n", GnctlName,
             host.c_str(), static_cast<int>(kCommandBuffer - 1));
}

// The configured programs, or their installed places without a configuration.
std::string configuratorProgram() {
    const GnCluster* c = GnConfig::this_cluster;
    return c ? c->configurator.c_str() : GnCluster::kConfigurator;
}
std::string resmgrControlProgram() {
    const GnCluster* c = GnConfig::this_cluster;
    return c ? c->resmgr_control.c_str() : GnCluster::kResmgrControl;
}

// The remote shell's command: shell host [-n] text; the spawn result (-1: none ran).
int runRemote(const std::string& host, bool no_input, const std::string& text, int* status = nullptr,
              const std::string& shell = gnctl.rsh_cmd) {
    std::vector<std::string> argv = {shell, host};
    if (no_input) argv.push_back("-n");
    argv.push_back(text);
    return runProgram(argv, status);
}

}  // namespace

std::string shellQuote(const std::string& word) {
    std::string out = "'";
    for (char ch : word) {
        if (ch == '\'')
            out += "'\\''";
        else
            out += ch;
    }
    return out + "'";
}

bool composeShellText(const std::vector<std::string>& words, std::string& text) {
    text.clear();
    for (const std::string& w : words) {
        if (!text.empty()) text += ' ';
        text += shellQuote(w);
        if (text.size() >= kCommandBuffer) {
            text.clear();
            return false;
        }
    }
    return true;
}

int runProgram(const std::vector<std::string>& words, int* status) {
    if (status) *status = -1;
    if (words.empty()) return -1;
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    CtlChild child;
    const int pid = child.spawnv(nullptr, -1, nullptr, argv[0], argv.data());
    if (pid < 0) return -1;
    int st = 0;
    pid_t r;
    do {
        r = waitpid(pid, &st, 0);
    } while (r < 0 && errno == EINTR);
    if (status && r == pid && WIFEXITED(st)) *status = WEXITSTATUS(st);
    return pid;
}

void targetPause() {
    timespec pause = {0, 100000000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

int execCommand(const std::string& shell, const std::string& host, const std::vector<std::string>& command) {
    if (host == NetProcess::OfficialHostname.c_str()) {
        runProgram(command);
        printSent(host);
        return 0;
    }
    std::string text;
    if (!composeShellText(command, text)) {
        printTooLong(host);
        return -1;
    }
    dprintfx(D_GNCTL, "Sending %s command to node %s\n", gnctl.keyword.c_str(), host.c_str());
    int status = -1;
    const int pid = runRemote(host, true, text, &status, shell);
    if (pid == -1 || status != 0)
        dprintfx(0x83, 8, 6, "%s: Unable to reach host %s.\n", GnctlName, host.c_str());
    else
        printSent(host);
    return pid;
}

int reconfigureRegisteredHosts(int code, int all, const std::string& host) {
    static const char fn[] = "int reconfigureRegisteredHosts(int, int, string)";
    const std::string service = configuratorProgram();
    std::vector<std::string> command;
    switch (code) {
    case CtlParms::CTL_RECONFIG: command = {service, "-u", "reconfig"}; break;
    case CtlParms::CTL_RECYCLE: command = {service, "-u", "recycle"}; break;
    case CtlParms::CTL_RMSHM: command = {service, "-d"}; break;
    default: command = {service, "-u", "stop"}; break;
    }
    if (!all) {
        execCommand(gnctl.rsh_cmd, host, command);
        return 0;
    }
    Vector<string> hosts(0, 5);
    const int n = getRegisteredHostNames(hosts);
    if (n <= 0) {
        dprintfx(D_GNCTL, "%s No registered hosts were found in the database\n", fn);
        return 0;
    }
    dprintfx(D_GNCTL, "%s Received %d registered hosts from the database\n", fn, n);
    for (int i = 0; i < hosts.size(); ++i) execCommand(gnctl.rsh_cmd, hosts[i].c_str(), command);
    return 0;
}

int startOnTarget(const std::string& target, bool drained, bool quiet, int argc, char** argv) {
    if (!GnConfig::this_cluster) return 1;
    const GnCluster& c = *GnConfig::this_cluster;
    int errors = 0;
    if (c.machine_list_only) {
        Machine* m = Machine::get_machine(target.c_str());
        if (!m) {
            dprintfx(0x83, 8, 14, "%1$s: 2512-188 Error allocating machine object for %2$s.\n", GnctlName,
                     target.c_str());
            errors = 1;
        }
        bool listed = false;
        for (int i = 0; m && !listed && i < c.machine_list.size(); ++i) listed = m->nameCompare(c.machine_list[i]) == 0;
        if (m) m->rel_ref(__PRETTY_FUNCTION__);
        if (!listed) {
            dprintfx(0x83, 8, 5, "%s: Host name %s not in machine list.\n", GnctlName, target.c_str());
            printNotStarting(target);
            return errors;
        }
    }

    if (Machine::nameCompare(string(target.c_str()), GnControlCommand::localMachineName()) == 0) {
        if (!gnctl.silent)
            dprintfx(0x83, 8, 2, "%1$s: Attempting to start Gantrel on host %2$s\n", GnctlName, target.c_str());
        std::vector<std::string> words = {GnControlCommand::masterProgram().c_str()};
        if (quiet) words.push_back("-q");
        if (drained) words.push_back("-d");
        const string& dir = c.master.third;
        if (!dir.empty() && dir != "/tmp") {
            words.push_back("-C");
            words.push_back(dir.c_str());
        }
        if (runProgram(words) == -1) printNotStarting(target);
        return errors;
    }

    // The same command line on the target, less the options that chose the targets.
    std::vector<std::string> words = {std::string(c.bin.c_str()) + "/gnctl"};
    for (int i = 1; i < argc; ++i) {
        const std::string w = argv[i];
        if (w == "-g") continue;
        if (w == "-h") {
            ++i;
            continue;
        }
        if (w.rfind("-h", 0) == 0) continue;  // -h<host>
        words.push_back(w);
    }
    std::string text;
    if (!composeShellText(words, text)) {
        printTooLong(target);
        return 1;
    }
    if (runRemote(target, true, text) == -1) printNotStarting(target);
    targetPause();
    return errors;
}

void runMasterCheck(const std::string& target, const char* flag) {
    const std::string master = GnControlCommand::masterProgram().c_str();
    if (target == GnControlCommand::localMachineName().c_str()) {
        runProgram({master, flag});
        return;
    }
    // The assignment's value is quoted, not the assignment: a quoted word is no assignment.
    const char* lang = std::getenv("LANG");
    std::string text;
    if (!composeShellText({master, flag}, text)) {
        printTooLong(target);
        return;
    }
    text = "LANG=" + shellQuote(lang ? lang : "") + " " + text;
    if (text.size() >= kCommandBuffer) {
        printTooLong(target);
        return;
    }
    runRemote(target, true, text);
}

void runRmshm(const std::string& target) {
    const std::string service = configuratorProgram();
    if (target == GnControlCommand::localMachineName().c_str()) {
        runProgram({service, "-d"});
        return;
    }
    std::string text;
    if (!composeShellText({service, "-d"}, text)) {
        printTooLong(target);
        return;
    }
    runRemote(target, false, text);
}

void runResourceManager(bool drain, bool all, const char* host) {
    std::vector<std::string> words = {resmgrControlProgram()};
    if (all) {
        words.push_back("-g");
    } else if (host) {
        words.push_back("-h");
        words.push_back(host);
    }
    words.push_back(drain ? "drain" : "resume");
    runProgram(words);
}
