#include "support/NegotiatorChild.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/ScriptedPeer.h"
#include "support/Waiting.h"
#include "trans/NetProcess.h"
#include "trans/PeerIdentity.h"
#include "trans/ProcessNames.h"
#include "trans/TransSettings.h"

namespace {

// Start-up may take long under the sanitizers; the bound only keeps a broken build from hanging.
constexpr int kStartMs = 60000;
constexpr int kReplyMs = 30000;

// Three distinct free loopback ports.
std::vector<int> freePorts(size_t n) {
    std::set<int> ports;
    while (ports.size() < n) ports.insert(ClusterDir::freePort());
    return std::vector<int>(ports.begin(), ports.end());
}

// The connected socket of a TCP client of address:port, bound to `from` when given; -1 with
// the reason.
int connectFrom(const std::string& address, int port, const char* from, std::string& error) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (from) {
        if (inet_pton(AF_INET, from, &a.sin_addr) != 1 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            error = std::string("cannot bind to ") + from + ": " + std::strerror(errno);
            ::close(fd);
            return -1;
        }
    }
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        error = "cannot connect to " + address + " port " + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// The lines of a file of the kernel's socket tables, without the heading.
std::vector<std::string> tableLines(const char* path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

}  // namespace

NegotiatorChild::NegotiatorChild() {
    std::vector<int> ports = freePorts(3);
    stream_port_ = ports[0];
    collector_port_ = ports[1];
    master_port_ = ports[2];
    configure();
}

NegotiatorChild::~NegotiatorChild() {
    child_.stop(SIGKILL, 10000);
    TransSettings::current().munge_socket.clear();
}

std::string NegotiatorChild::program() { return DaemonChild::program("cm/Gantr_negotiator"); }

std::string NegotiatorChild::loopbackName() { return ClusterDir::loopbackName(); }

std::string NegotiatorChild::officialName() {
    // The framework finds the name when its first process object is made.
    if (NetProcess::OfficialHostname.empty()) NetProcess probe;
    return NetProcess::OfficialHostname.str();
}

std::string NegotiatorChild::unixPath() const { return dir_.comm() + "/" + NegotiatorUnixStreamFileName; }

void NegotiatorChild::configure(const std::string& globals, const std::string& stanzas, const std::string& debug) {
    globals_ = globals;
    stanzas_ = stanzas;
    debug_ = debug;
    std::string loopback = loopbackName(), official = officialName();
    std::string text =
        "COMM = @DIR@/comm\n"
        "LOG = @DIR@/log\n"
        "SPOOL = @DIR@/spool\n"
        "EXECUTE = @DIR@/execute\n"
        "NEGOTIATOR_LOG = $(LOG)/NegotiatorLog\n"
        "NEGOTIATOR_DEBUG = " +
        debug + "\nNEGOTIATOR_STREAM_PORT = " + std::to_string(stream_port_) +
        "\nCOLLECTOR_DGRAM_PORT = " + std::to_string(collector_port_) +
        "\nMASTER_STREAM_PORT = " + std::to_string(master_port_) + "\nCENTRAL_MANAGER_LIST = " + official + "\n" +
        globals + "\n" + loopback + ": type = machine\n" + stanzas;
    dir_.writeConfig(text);
}

bool NegotiatorChild::tcpListening(int port, const std::string& address) {
    char want[16];
    std::snprintf(want, sizeof want, ":%04X", static_cast<unsigned>(port));
    std::string local_want = want;
    // The table writes an IPv4 address as the hexadecimal of its 32 bits in host order.
    in_addr a{};
    if (!address.empty()) {
        if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
        std::snprintf(want, sizeof want, "%08X", static_cast<unsigned>(a.s_addr));
        local_want = want + local_want;
    }
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        if (!address.empty() && std::strcmp(table, "/proc/net/tcp6") == 0) continue;
        for (const std::string& line : tableLines(table)) {
            std::istringstream in(line);
            std::string slot, local, remote, state;
            in >> slot >> local >> remote >> state;
            const bool at = address.empty() ? local.size() >= 5 && local.compare(local.size() - 5, 5, local_want) == 0
                                            : local == local_want;
            if (state == "0A" && at) return true;
        }
    }
    return false;
}

bool NegotiatorChild::unixListening(const std::string& path) {
    // A daemon binds its socket as "<path>.XXXXXX/s" and renames it to path, then removes that
    // directory: the kernel's table keeps the name bound. The socket listens at path once path
    // is a socket and a listening socket bound so has its directory gone.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    // Num RefCount Protocol Flags Type St Inode Path; a listening socket has __SO_ACCEPTCON.
    for (const std::string& line : tableLines("/proc/net/unix")) {
        std::istringstream in(line);
        std::string num, refs, protocol, flags, type, state, inode, name;
        in >> num >> refs >> protocol >> flags >> type >> state >> inode >> name;
        if ((std::strtoul(flags.c_str(), nullptr, 16) & 0x10000) == 0) continue;
        if (name == path) return true;
        const bool renamed = name.size() > path.size() + 3 && name.compare(0, path.size() + 1, path + ".") == 0 &&
                             name.compare(name.size() - 2, 2, "/s") == 0;
        if (renamed && ::access(name.substr(0, name.size() - 2).c_str(), F_OK) != 0) return true;
    }
    return false;
}

bool NegotiatorChild::bindFailed(size_t mark) const {
    const std::string log = logText();
    if (log.size() <= mark) return false;
    for (int port : {stream_port_, collector_port_})
        if (log.find("Cannot listen on port " + std::to_string(port) + ":", mark) != std::string::npos) return true;
    return false;
}

void NegotiatorChild::usePorts(int stream, int collector, int master) {
    stream_port_ = stream;
    collector_port_ = collector;
    master_port_ = master;
    fixed_ports_ = true;
}

bool NegotiatorChild::start(const std::vector<std::string>& args) {
    port_taken_ = false;
    if (shared_munge_.empty() && !munge_.start()) {
        error_ = munge_.error();
        return false;
    }
    std::vector<std::string> env = {dir_.configEnv(), "GANTREL_MUNGE_SOCKET=" + mungeSocket()};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    // A daemon of this host's name listens on every address; one of another name at its own.
    const std::string listen_at = address_ == "127.0.0.1" ? std::string() : address_;
    for (int attempt = 0;; ++attempt) {
        size_t mark = DaemonChild::fileSize(logFile());
        // Ready once it logged listening on both ports (a port another program listens on would
        // pass the listener check alone) and its Unix socket listens; a refused port ends the wait.
        auto ready = [&] {
            if (bindFailed(mark)) return true;
            std::string log = logText();
            return log.size() > mark && log.find("GANTR_NEGOTIATOR STARTING UP", mark) != std::string::npos &&
                   log.find("Listening on port " + std::to_string(stream_port_) + ".", mark) != std::string::npos &&
                   log.find("Listening on port " + std::to_string(collector_port_) + ".", mark) !=
                       std::string::npos &&
                   tcpListening(stream_port_, listen_at) && tcpListening(collector_port_, listen_at) &&
                   unixListening(unixPath());
        };
        bool started = child_.startUntilReady(program(), args.empty() ? defaultArgs() : args, env,
                                              dir_.file("negotiator.out"), ready, kStartMs);
        if (started && !bindFailed(mark)) return true;
        if (started && fixed_ports_) {
            child_.stop(SIGKILL, 10000);
            port_taken_ = true;
            error_ = "a port of Gantr_negotiator was taken; its log:\n" + logText().substr(mark);
            return false;
        }
        if (started && attempt < 2) {
            child_.stop(SIGKILL, 10000);
            std::vector<int> ports = freePorts(3);
            stream_port_ = ports[0];
            collector_port_ = ports[1];
            master_port_ = ports[2];
            configure(globals_, stanzas_, debug_);
            continue;
        }
        if (started) child_.stop(SIGKILL, 10000);
        error_ = "Gantr_negotiator did not get ready; its log:\n" + logText() + "its output:\n" + output();
        return false;
    }
}

bool NegotiatorChild::useHere() {
    if (shared_munge_.empty() && !munge_.start()) {
        error_ = munge_.error();
        return false;
    }
    // Set only when it changes: connection threads of this process read it meanwhile.
    const std::string socket = mungeSocket();
    if (!(TransSettings::current().munge_socket == socket.c_str())) TransSettings::current().munge_socket = socket.c_str();
    return true;
}

bool NegotiatorChild::waitForLog(const std::string& text, size_t from, int ms) const {
    return DaemonChild::waitForText(logFile(), text, from, ms);
}

bool NegotiatorChild::request(Listener where, uint32_t word, const std::function<bool(GnStream&)>& body,
                              std::vector<uint32_t>* reply, const char* from, std::string* error) {
    std::string why;
    GnSocket* sock = nullptr;
    if (where == UNIX) {
        string e;
        sock = GnSocket::connectUnix(unixPath().c_str(), &e);
        if (!sock) why = "cannot connect to " + unixPath() + ": " + e.str();
    } else {
        int fd = connectFrom(address_, where == STREAM ? stream_port_ : collector_port_, from, why);
        if (fd >= 0) sock = new GnSocket(fd);
    }
    bool ok = sock != nullptr;
    if (ok) {
        GnStream s(sock, kReplyMs);
        string e;
        ok = PeerIdentity::writeHeader(s, where == UNIX, word, e) && (!body || body(s)) && s.endofrecord(TRUE);
        if (!ok) why = "cannot send the request: " + e.str();
        if (ok && reply) {
            s.decode();
            if (s.skiprecord()) *reply = ScriptedPeer::readWords(s, ScriptedPeer::kMaxWords);
            ok = !reply->empty();
            if (!ok) why = "no answer";
        }
    }
    if (!ok && error) *error = why;
    return ok;
}
