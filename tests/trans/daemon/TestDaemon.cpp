// A small daemon on the process framework, for the tests that run a real program: it serves
// command 40 on an ephemeral TCP port and on a Unix socket in the directory given with -d,
// writes the port to "<dir>/port" once it listens, and stops on SIGTERM. The other options set
// the connection settings (milliseconds and counts), the descriptor limit and the debug flags
// of its log on standard error.
//
//   trans_test_daemon -d DIR [-m MUNGE_SOCKET] [-f FIRST_RECORD_MS] [-r READ_TIMEOUT_MS]
//                     [-c MAX_CONNECTIONS] [-u MAX_PENDING] [-p MAX_PER_PEER] [-s SERVE_AT_ONCE]
//                     [-w SERVE_WAIT_MS] [-n MAX_DESCRIPTORS] [-D FLAGS]
//
// Besides 40 it serves the driver's test classes:
//   41  Traced: logs "Traced destroyed" when it goes.
//   42  Failing: stores status 0.
//   43  Counts: answers its peer machine's inbound and failed-inbound counts.
//   44  Idle: answers 0; its connection is kept for the client's next transaction.
//   50  Released (without the process-wide control) and 51 Kept (with it): the gates of
//       support/ControlGate.h that read a second record of their client (a socket wait, for
//       which a Kept request gives up the control) before they answer the most they saw at once.
// On SIGHUP it takes "Configuration" for writing, as a reconfiguration does, and logs
// "Configuration held for writing" once it has it.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "support/ControlGate.h"
#include "thread/Thread.h"
#include "trans/CommandDriver.h"
#include "trans/GnNetProcess.h"
#include "trans/InboundTransAction.h"
#include "trans/Machine.h"
#include "trans/ProcessNames.h"
#include "trans/TransActionCounter.h"
#include "trans/TransSettings.h"

namespace {

// Reads the name the client claims and answers with the authenticated name and 0.
class WhoAmI : public InboundTransAction {
public:
    WhoAmI(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override {
        string claimed;
        if (!stream->route(claimed)) {
            status = 0;
            return;
        }
        replaceRequesterName(claimed);
        int rc = 0;
        stream->encode();
        status = stream->route(claimed) && stream->route(rc) && stream->endofrecord(TRUE);
    }
};

class Traced : public InboundTransAction {
public:
    Traced(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    ~Traced() override { dprintfx(D_ALWAYS, "Traced destroyed\n"); }
};

class Failing : public InboundTransAction {
public:
    Failing(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override { status = 0; }
};

class Counts : public InboundTransAction {
public:
    Counts(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override {
        int in = machine->transactionCounter().getCount(TransActionCounter::INBOUND);
        int failed = machine->transactionCounter().getCount(TransActionCounter::FAILED_INBOUND);
        stream->encode();
        status = stream->route(in) && stream->route(failed) && stream->endofrecord(TRUE);
    }
};

string g_debug_flags;

class Idle : public InboundTransAction {
public:
    Idle(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override {
        int rc = 0;
        stream->encode();
        status = stream->route(rc) && stream->endofrecord(TRUE);
    }
};

class TestDaemon : public GnNetProcess {
public:
    TestDaemon() : GnNetProcess(1) {}
    const char* netprocessUnixPath() override {
        if (unix_path_.empty()) unix_path_ = commDirectory() + "/" + NegotiatorUnixStreamFileName;
        return unix_path_.c_str();
    }
    void initialize(int argc, char** argv) override {
        GnNetProcess::initialize(argc, argv);
        commandTable()->set(40, "WhoAmI", CommandSenders::ANY_USER, CommandDriver<WhoAmI>::run);
        commandTable()->set(41, "Traced", CommandSenders::ANY_USER, CommandDriver<Traced>::run);
        commandTable()->set(42, "Failing", CommandSenders::ANY_USER, CommandDriver<Failing>::run);
        commandTable()->set(43, "Counts", CommandSenders::ANY_USER, CommandDriver<Counts>::run);
        commandTable()->set(44, "Idle", CommandSenders::ANY_USER, CommandDriver<Idle>::run);
        commandTable()->keepConnection(44);
        commandTable()->set(50, "Released", CommandSenders::ANY_USER, CommandDriver<ControlGate<true, true>>::run);
        commandTable()->set(51, "Kept", CommandSenders::ANY_USER, CommandDriver<ControlGate<false, true>>::run);
    }
    string& get_debugflags() override { return g_debug_flags; }
    void set_sigs() override {
        registerSignal(SIGTERM);
        registerSignal(SIGHUP);
        GnNetProcess::set_sigs();
    }
    void handleSighup() override {
        CONFIG_WRITE_LOCK(config_lock);
        dprintfx(D_ALWAYS, "Configuration held for writing\n");
        CONFIG_UNLOCK(config_lock);
    }
    void startThreads() override {
        startStreamConnectionThread();
        startUnixConnectionThread();
        std::string dir = commDirectory().c_str();
        std::string tmp = dir + "/port.tmp";
        FILE* f = std::fopen(tmp.c_str(), "w");
        if (!f) return;
        std::fprintf(f, "%d\n", streamListenInfo().port);
        std::fclose(f);
        std::rename(tmp.c_str(), (dir + "/port").c_str());
    }
    void handleSigterm() override {
        dprintfx(D_ALWAYS, "Killed by SIGTERM\n");
        shutdown();
    }

private:
    string unix_path_;
};

}  // namespace

int main(int argc, char** argv) {
    TransSettings& cfg = TransSettings::current();
    cfg.listen_address = "127.0.0.1";
    cfg.stream_port = 0;
    int opt;
    while ((opt = getopt(argc, argv, "d:m:f:r:c:u:p:s:w:n:D:")) != -1) {
        switch (opt) {
        case 'd': cfg.comm_directory = optarg; break;
        case 'm': cfg.munge_socket = optarg; break;
        case 'f': cfg.first_record_timeout_ms = std::atoi(optarg); break;
        case 'r': cfg.read_timeout_ms = std::atoi(optarg); break;
        case 'c': cfg.max_connections = std::atoi(optarg); break;
        case 'u': cfg.max_pending_connections = std::atoi(optarg); break;
        case 'p': cfg.max_connections_per_peer = std::atoi(optarg); break;
        case 's': cfg.serve_at_once = std::atoi(optarg); break;
        case 'w': cfg.serve_wait_ms = std::atoi(optarg); break;
        case 'D': g_debug_flags = optarg; break;
        case 'n': {
            rlimit r{static_cast<rlim_t>(std::atoi(optarg)), static_cast<rlim_t>(std::atoi(optarg))};
            if (setrlimit(RLIMIT_NOFILE, &r) != 0) return 2;
            break;
        }
        default: break;
        }
    }
    if (cfg.comm_directory.empty()) {
        std::fprintf(stderr, "usage: %s -d DIR [-m MUNGE_SOCKET] [-f MS] [-r MS] [-c N] [-u N] [-p N] [-s N] [-w MS] [-n N] [-D FLAGS]\n",
                     argv[0]);
        return 2;
    }
    auto* d = new TestDaemon;
    int rc = d->main(argc, argv);
    delete d;
    return rc == 0 ? 0 : 1;
}
