// A daemon stand-in for the master's tests: the master starts it as one of its daemons. It is
// reached through a link named as the daemon's configured program and steered by the control
// file beside that link ("<program>.control"); each start records itself in
// "<program>.run.<n>" (n = 1, 2, ...): "pid <pid>", then "arg <word>" for each argument
// (argv[0] first) and "env <entry>" for each environment entry. Each SIGHUP it gets appends
// "hup <pid>" to "<program>.hup" (as a daemon reads its configuration again, it goes on).
//
// Control file lines (all optional):
//   log <path>            the file its log lines are appended to
//   lines <n>             log lines written at each start ("<argv0> run <k> line <i>")
//   run <k> <action>      what start k does
//   default <action>      what every other start does (else: sleep)
//   listen <port>         while it sleeps, it is a recording peer on that TCP port
//   address <ip>          the address it listens on (else every interface)
//   answer <n>            the recording peer answers each request it recorded with the integer n
// An action is one of "sleep" (until a signal ends it), "ignoreterm" (sleep, SIGTERM
// ignored), "exit <code>", "signal <number>" (killed by that signal), optionally after
// "after <file>" (it first waits until the file exists). A stand-in whose parent goes away
// ends itself (status 0), so none outlives its test.
//
// A recording peer serves one connection at a time: it establishes the connection's identity
// from its first record as the daemons do (the MUNGE credential, checked with the MUNGE daemon
// that GANTREL_MUNGE_SOCKET names), then appends one line to "<program>.requests":
// "request <command id> <user>", followed, when the body is a control parameter record, by
// " code <n> event <name> classes <name>,<name>..." and, when the record names machines,
// " machines <name>,<name>..."; a connection whose identity does not hold appends
// "refused <reason>". Without "answer" no answer is sent. "listening <port>" is the file's first
// line, written once the port is open.

#include <fcntl.h>
#include <signal.h>
#include <sys/auxv.h>
#include <unistd.h>

#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "trans/CtlParms.h"
#include "trans/PeerIdentity.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

pid_t g_parent = 0;
// The SIGHUP record's path and line, made before the handler is set.
char g_hup_path[4096];
char g_hup_line[64];
size_t g_hup_len = 0;

void on_hup(int) {
    int saved = errno;
    int fd = ::open(g_hup_path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
        ssize_t n = ::write(fd, g_hup_line, g_hup_len);
        (void)n;
        ::close(fd);
    }
    errno = saved;
}

// Sleeps a little; ends the process once its parent is gone.
void nap() {
    if (getppid() != g_parent) std::exit(0);
    usleep(20000);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Claims the next run number and writes the run's record (complete once it has its name).
int record_run(const std::string& base, int argc, char** argv) {
    int k = 1;
    for (;; ++k) {
        std::string claim = base + ".claim." + std::to_string(k);
        int fd = ::open(claim.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) {
            ::close(fd);
            break;
        }
        if (errno != EEXIST) return k;
    }
    std::string record = base + ".run." + std::to_string(k);
    std::string tmp = record + ".tmp";
    {
        std::ofstream out(tmp);
        out << "pid " << getpid() << "\n";
        for (int i = 0; i < argc; ++i) out << "arg " << (argv[i] ? argv[i] : "") << "\n";
        for (char** e = environ; e && *e; ++e) out << "env " << *e << "\n";
    }
    std::rename(tmp.c_str(), record.c_str());
    return k;
}

void append_line(const std::string& path, const std::string& line) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return;
    ssize_t n = ::write(fd, line.data(), line.size());
    (void)n;
    ::close(fd);
}

// One connection of the recording peer.
void record_request(GnSocket* sock, const std::string& requests, const int* answer) {
    GnStream s(sock, 10000);
    s.decode();
    string error;
    if (!PeerIdentity::readHeader(s, false, "peer", error)) {
        append_line(requests, std::string("refused ") + error.c_str() + "\n");
        return;
    }
    std::string line = "request " + std::to_string(s.commandId()) + " " + s.userName().c_str();
    // A body without a control record (an empty one included) does not decode.
    auto* parms = new CtlParms;
    parms->get_ref(nullptr);
    Element* e = parms;
    if (Element::route_decode(s, e)) {
        line += " code " + std::to_string(parms->control_code) + " event " + parms->event_name.c_str() + " classes ";
        for (int i = 0; i < parms->classList.size(); ++i)
            line += std::string(i ? "," : "") + parms->classList[i].c_str();
        if (parms->machineList.size() > 0) line += " machines ";
        for (int i = 0; i < parms->machineList.size(); ++i)
            line += std::string(i ? "," : "") + parms->machineList[i].c_str();
    }
    parms->rel_ref(nullptr);
    append_line(requests, line + "\n");
    if (answer) {
        int value = *answer;
        s.encode();
        if (s.route(value)) s.endofrecord(TRUE);
    }
}

}  // namespace

int main(int argc, char** argv) {
    g_parent = getppid();
    // A parent that went away before this start leaves it with init for a parent, which never
    // goes: nothing would end it.
    if (g_parent == 1) return 0;
    const char* exec_path = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    const std::string base = exec_path ? exec_path : (argc > 0 ? argv[0] : "standin");
    std::snprintf(g_hup_path, sizeof g_hup_path, "%s.hup", base.c_str());
    g_hup_len =
        static_cast<size_t>(std::snprintf(g_hup_line, sizeof g_hup_line, "hup %d\n", static_cast<int>(getpid())));
    struct sigaction hup = {};
    hup.sa_handler = on_hup;
    sigaction(SIGHUP, &hup, nullptr);
    const int run = record_run(base, argc, argv);

    std::string log_path;
    int lines = 0, listen_port = 0, answer = 0;
    bool answers = false;
    std::string listen_address = "0.0.0.0";
    std::vector<std::string> fallback = {"sleep"}, own;
    std::istringstream control(read_file(base + ".control"));
    for (std::string line; std::getline(control, line);) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        std::vector<std::string> rest;
        for (std::string w; words >> w;) rest.push_back(w);
        if (rest.empty()) continue;
        if (key == "log")
            log_path = line.substr(line.find_first_not_of(' ', 3));  // the rest of the line, blanks and all
        else if (key == "lines")
            lines = std::atoi(rest[0].c_str());
        else if (key == "listen")
            listen_port = std::atoi(rest[0].c_str());
        else if (key == "address")
            listen_address = rest[0];
        else if (key == "answer") {
            answers = true;
            answer = std::atoi(rest[0].c_str());
        } else if (key == "default")
            fallback = rest;
        else if (key == "run" && rest.size() > 1 && std::atoi(rest[0].c_str()) == run)
            own.assign(rest.begin() + 1, rest.end());
    }
    const std::vector<std::string>& action = own.empty() ? fallback : own;

    if (!log_path.empty() && lines > 0) {
        std::ofstream out(log_path, std::ios::app);
        for (int i = 1; i <= lines; ++i)
            out << (argc > 0 ? argv[0] : "standin") << " run " << run << " line " << i << "\n";
    }

    size_t at = 0;
    if (action.size() >= 2 && action[0] == "after") {
        while (access(action[1].c_str(), F_OK) != 0) nap();
        at = 2;
    }
    const std::string what = at < action.size() ? action[at] : "sleep";
    const int value = at + 1 < action.size() ? std::atoi(action[at + 1].c_str()) : 0;
    if (what == "exit") std::exit(value);
    if (what == "signal") {
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        sigaction(value, &dfl, nullptr);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, value);
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        kill(getpid(), value);
        for (;;) nap();
    }
    if (what == "ignoreterm") signal(SIGTERM, SIG_IGN);
    GnSocket* listener = nullptr;
    if (listen_port > 0) {
        string error;
        listener = GnSocket::listenTcp(listen_address.c_str(), listen_port, 16, &error);
        if (listener) append_line(base + ".requests", "listening " + std::to_string(listen_port) + "\n");
    }
    for (;;) {
        if (!listener) {
            nap();
            continue;
        }
        if (getppid() != g_parent) std::exit(0);
        if (listener->waitReadable(20) != 1) continue;
        if (GnSocket* c = listener->accept()) record_request(c, base + ".requests", answers ? &answer : nullptr);
    }
}
