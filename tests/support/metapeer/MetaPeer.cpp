// The test peer of the scale-across list runs: another cluster's central manager, played by a
// program that sends one list through the library's central-manager queue with the real
// MetaOutboundTransaction and tells on its standard output what became of it. The tests run it
// beside the central managers of a cluster set, as the host of the set's host table whose
// central manager it stands in for.
//
//   test_meta_peer [-n HOST] [-V VERSION] [-R VERSION] [-a] [-r MS] [-p PORT] [-t CLUSTER] ELEMENT...
//     -n HOST     the machine of the host table this peer is: its connections come from HOST's
//                 address (without -n the kernel chooses, 127.0.0.1 toward a loopback address)
//     -V VERSION  the protocol version it announces (default 203)
//     -R VERSION  the version it takes the receiving central manager to have announced last
//                 (default 203)
//     -a          the transaction fails on a refusal (_check_acceptance)
//     -r MS       the wait between two attempts (default 100)
//     -p PORT     the receiving central manager's port in place of the configured one
//     -t CLUSTER  queued on that cluster's central manager (GnMCluster::queueCM); without -t,
//                 on the main cluster's (MetaOutboundTransaction::queueMainCM)
//     ELEMENT     KIND or KIND:STEP, the element of that class with that step id (none: the
//                 dispatch cycle); KIND one of OrderSynchronize, OrderUnSynchronize,
//                 OrderForScheduling, ResponseSynchronize, ResponseStepArrived,
//                 ResponseForScheduling
//
// It reads the configuration GANTR_CONFIG names and signs with the MUNGE daemon of
// GANTREL_MUNGE_SOCKET. On standard output: every log line of the categories D_ALWAYS,
// D_FULLDEBUG and D_SCHED; after each attempt that reached the transaction,
// "attempt N: delivered, extra record yes|no" (whether one more record followed the
// acknowledgement's and the ones the transaction read) or "attempt N: failed"; "down hook:
// CLUSTER" and "up hook: CLUSTER" when the process object's hooks are called; "finished" once
// the queue holds nothing more. Exit status 0 then, 1 when the queue did not empty within a
// minute, 2 on a usage or configuration error.

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/scaleacross/MetaData.h"
#include "cm/scaleacross/MetaTransaction.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "trans/GnNetProcess.h"
#include "trans/Machine.h"
#include "trans/MachineQueue.h"
#include "trans/TransSettings.h"

namespace {

std::mutex g_out;

void say(const std::string& line) {
    std::lock_guard<std::mutex> hold(g_out);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// The log, line by line on standard output.
class StdoutPrinter : public Printer {
public:
    explicit StdoutPrinter(uint64_t flags) : Printer(flags) {}

protected:
    int write(const char* text, size_t len) override {
        std::lock_guard<std::mutex> hold(g_out);
        std::fwrite(text, 1, len, stdout);
        std::fflush(stdout);
        return static_cast<int>(len);
    }
};

// The process object, whose cluster hooks the transaction calls: they are only told.
class PeerCm : public cm {
public:
    void startClusterDownThread(GnMCluster* c) override { say("down hook: " + std::string(c->name().c_str())); }
    void startClusterUpThread(GnMCluster* c) override { say("up hook: " + std::string(c->name().c_str())); }
};

// The real transaction; after each attempt that it delivered, one more record is looked for on
// the connection (the receiving central manager closes it once it has answered).
class ObservedTransaction : public MetaOutboundTransaction {
public:
    void do_command() override {
        MetaOutboundTransaction::do_command();
        const int n = ++attempts;
        if (!status) {
            say("attempt " + std::to_string(n) + ": failed");
            return;
        }
        stream->decode();
        int word = 0;
        const bool extra = stream->skiprecord() && !stream->route(word);
        say("attempt " + std::to_string(n) + ": delivered, extra record " + (extra ? "yes" : "no"));
    }
    std::atomic<int> attempts{0};
};

MetaData* element(const std::string& text) {
    const size_t colon = text.find(':');
    const std::string kind = text.substr(0, colon);
    MetaData* e = nullptr;
    if (kind == "OrderSynchronize")
        e = new MetaOrderSynchronize;
    else if (kind == "OrderUnSynchronize")
        e = new MetaOrderUnSynchronize;
    else if (kind == "OrderForScheduling")
        e = new MetaOrderForScheduling;
    else if (kind == "ResponseSynchronize")
        e = new MetaResponseSynchronize;
    else if (kind == "ResponseStepArrived")
        e = new MetaResponseStepArrived;
    else if (kind == "ResponseForScheduling")
        e = new MetaResponseForScheduling;
    if (e && colon != std::string::npos) e->_step_id = text.substr(colon + 1).c_str();
    return e;
}

int usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [-n HOST] [-V VERSION] [-R VERSION] [-a] [-r MS] [-p PORT] [-t CLUSTER] ELEMENT...\n",
                 program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string host, target;
    int announced = 203, receiver = 203, retry_ms = 100, port = 0;
    bool check = false;
    int opt;
    while ((opt = getopt(argc, argv, "n:V:R:ar:p:t:")) != -1) {
        switch (opt) {
        case 'n': host = optarg; break;
        case 'V': announced = std::atoi(optarg); break;
        case 'R': receiver = std::atoi(optarg); break;
        case 'a': check = true; break;
        case 'r': retry_ms = std::atoi(optarg); break;
        case 'p': port = std::atoi(optarg); break;
        case 't': target = optarg; break;
        default: return usage(argv[0]);
        }
    }
    if (optind >= argc) return usage(argv[0]);

    auto* printer = new StdoutPrinter(D_ALWAYS | D_FULLDEBUG | D_SCHED);
    printer->get_ref();
    Printer::setDefPrinter(printer);
    int rc = 0;
    {
        PeerCm process;
        GnConfigCM config;
        string why;
        if (!config.read() || !GnConfig::this_cluster) {
            say("the configuration cannot be read");
            rc = 2;
        } else if (!host.empty() && !GnNetProcess::useHostName(host.c_str(), why)) {
            say("cannot be " + host + ": " + why.c_str());
            rc = 2;
        }
        GnCluster* self = GnConfig::this_cluster;
        GnMCluster* to = nullptr;
        if (rc == 0) {
            if (!target.empty()) {
                to = self->getRemoteCluster(string(target.c_str()));
            } else {
                GnMCluster* own = self->getMCluster();
                for (GnMCluster* peer : own ? own->peers() : std::vector<GnMCluster*>())
                    if (!to && peer->flagIsSet(1)) {
                        to = peer;
                        to->get_ref("test_meta_peer");
                    }
                if (own) own->rel_ref("test_meta_peer");
            }
            if (!to || to->cm_machines.size() == 0) {
                say("no central manager to send to");
                rc = 2;
            }
        }
        Machine* cm_machine = nullptr;
        if (rc == 0) {
            TransSettings::current().protocol_version = announced;
            cm_machine = Machine::get_machine(to->cm_machines[0].c_str());
            cm_machine->setLastKnownVersion(receiver);
            MachineQueue* queue = cm_machine->cmQueue();
            queue->setRetryDelay(retry_ms);
            if (port > 0) queue->setDestination(cm_machine->name().c_str(), port);

            auto* t = new ObservedTransaction;
            t->_check_acceptance = check ? 1 : 0;
            UiLink<MetaData>* cursor = nullptr;
            for (int i = optind; i < argc && rc == 0; i++) {
                MetaData* e = element(argv[i]);
                if (!e) {
                    say(std::string("unknown element ") + argv[i]);
                    rc = 2;
                    break;
                }
                t->_meta_data_list.insert_last(e, cursor);
            }
            if (rc != 0) {
                t->get_ref("test_meta_peer");
                t->rel_ref("test_meta_peer");
            } else {
                if (target.empty())
                    t->queueMainCM();
                else
                    to->queueCM(t);
                if (queue->waitIdle(60000)) {
                    say("finished");
                } else {
                    say("the queue did not empty");
                    rc = 1;
                }
            }
        }
        if (cm_machine) cm_machine->rel_ref("test_meta_peer");
        if (to) to->rel_ref("test_meta_peer");
    }
    Printer::setDefPrinter(nullptr);
    printer->rel_ref();
    return rc;
}
