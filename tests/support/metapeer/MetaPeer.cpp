// The test peer of the scale-across list runs: another cluster's central manager, played by a
// program that sends lists through the library's central-manager queue with the real
// MetaOutboundTransaction and tells on its standard output what became of them. The tests run it
// beside the central managers of a cluster set, as the host of the set's host table whose
// central manager it stands in for. With -L it also takes the lists that central managers send
// to it, so that it can play the main cluster toward a local one: synchronise, order, and record
// the answers.
//
//   test_meta_peer [-n HOST] [-V VERSION] [-R VERSION] [-a] [-r MS] [-p PORT] [-t CLUSTER]
//                  [-L ADDRESS:PORT] ARGUMENT...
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
//     -L A:P      listens at address A, port P for scale-across lists (command 172), answers
//                 each with 0 and writes what it holds (see below)
// An ARGUMENT is an element of the list being built or a step of the run:
//     KIND or KIND:STEP    the element of that class with that step id (none: the dispatch
//                 cycle); KIND one of OrderSynchronize, OrderUnSynchronize, OrderForScheduling,
//                 ResponseSynchronize, ResponseStepArrived, ResponseForScheduling
//     OrderForScheduling:STEP/ORDER   the scheduling envelope holding one order, ORDER one of
//                 MaxSubStep=D1,D2,...     the proposed start deltas (empty: none)
//                 AssignResources=S[@I]    the first share of the last maximal sub-step answer
//                                          taken (an empty share without one), start delta S,
//                                          index delta I (default S)
//                 StartStep=D              dispatch time D
//                 SchedulingAid=D          delta to the prior reference instant D
//                 UnassignResources
//     send        the list built so far goes out as one transaction, and the run goes on once
//                 the queue holds nothing more
//     wait:KIND   the list built so far goes out, then the run waits (up to three minutes) for one
//                 more received element of KIND (Synchronize, MaxSubStep, SchedulingAid) than it
//                 has waited for before
// The list left at the end goes out last.
//
// It reads the configuration GANTR_CONFIG names and signs with the MUNGE daemon of
// GANTREL_MUNGE_SOCKET. On standard output: every log line of the categories D_ALWAYS,
// D_FULLDEBUG and D_SCHED; after each attempt that reached the transaction,
// "attempt N: delivered, extra record yes|no" (whether one more record followed the
// acknowledgement's and the ones the transaction read) or "attempt N: failed"; "down hook:
// CLUSTER" and "up hook: CLUSTER" when the process object's hooks are called; for each element
// received with -L "received KIND for STEP", the scheduling answers as
// "received MaxSubStep for STEP: N allocations" followed by one line
// "  allocation S/I: G groups, NODES nodes, TASKS tasks" per share (start and index delta), and
// "received SchedulingAid for STEP: consumes [..] releases [..] flags F"; "finished" once the
// queue holds nothing more. Exit status 0 then, 1 when the queue did not empty or an awaited
// element did not come within a minute, 2 on a usage or configuration error.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cm/core/cm.h"
#include "cm/scaleacross/MetaData.h"
#include "cm/scaleacross/MetaResourceAllocation.h"
#include "cm/scaleacross/MetaTransaction.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "trans/PeerIdentity.h"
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

// What the listener received: the count of each kind, and the last maximal sub-step share.
struct Received {
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, int> counts;
    MetaResourceAllocation* last_share = nullptr;  // one reference
};
Received g_received;

std::string deltas(Vector<int>& v) {
    std::string text = "[";
    for (int i = 0; i < v.size(); i++) text += (i ? "," : "") + std::to_string(v[i]);
    return text + "]";
}

void record(MetaData* e) {
    std::string kind = type_to_string(e->sub_type());
    const std::string step = e->_step_id.c_str();
    std::string line = "received " + kind + " for " + step;
    auto* wrapper = dynamic_cast<MetaResponseForScheduling*>(e);
    MetaData* inner = wrapper ? wrapper->_meta_data : nullptr;
    if (auto* max = dynamic_cast<MetaResponseMaxSubStep*>(inner)) {
        kind = "MaxSubStep";
        line = "received MaxSubStep for " + step + ": " + std::to_string(max->_max_sub_steps._list.count) +
               " allocations";
        UiList<MetaResourceAllocation>::cursor_t c = nullptr;
        for (MetaResourceAllocation* a = max->_max_sub_steps._list.next(c); a; a = max->_max_sub_steps._list.next(c)) {
            line += "\n  allocation " + std::to_string(a->_start_time_delta) + "/" +
                    std::to_string(a->_index_start_time_delta) + ": " +
                    std::to_string(a->_task_allocations._list.count) + " groups, " +
                    std::to_string(a->getNodeCount()) + " nodes, " + std::to_string(a->computeTotalTasks()) + " tasks";
            std::lock_guard<std::mutex> hold(g_received.lock);
            a->get_ref("test_meta_peer");
            if (g_received.last_share) g_received.last_share->rel_ref("test_meta_peer");
            g_received.last_share = a;
        }
    } else if (auto* aid = dynamic_cast<MetaResponseSchedulingAid*>(inner)) {
        kind = "SchedulingAid";
        line = "received SchedulingAid for " + step + ": consumes " + deltas(aid->_resource_consume_time_deltas) +
               " releases " + deltas(aid->_resource_release_time_deltas) + " flags " + std::to_string(aid->_flags);
    } else if (dynamic_cast<MetaResponseSynchronize*>(e)) {
        kind = "Synchronize";
    }
    say(line);
    std::lock_guard<std::mutex> hold(g_received.lock);
    g_received.counts[kind]++;
    g_received.changed.notify_all();
}

// One connection to the listener: the identity, one list, the answer 0.
void take_list(GnSocket* sock) {
    GnStream s(sock, 10000);
    s.decode();
    string error;
    if (!PeerIdentity::readHeader(s, false, "peer", error)) {
        say(std::string("refused a connection: ") + error.c_str());
        return;
    }
    if (s.commandId() != 172) {
        say("refused command " + std::to_string(s.commandId()));
        return;
    }
    ContextList<MetaData> list;
    if (!list.routeFastPath(s)) {
        say("unable to read a list");
        list.clearList();
        return;
    }
    s.encode();
    int ack = 0;
    if (s.route(ack)) s.endofrecord(TRUE);
    UiList<MetaData>::cursor_t c = nullptr;
    for (MetaData* e = list._list.next(c); e; e = list._list.next(c)) record(e);
    list.clearList();
}

std::atomic<bool> g_listening{true};

void listen_at(GnSocket* listener) {
    while (g_listening.load()) {
        if (listener->waitReadable(20) != 1) continue;
        if (GnSocket* c = listener->accept()) take_list(c);
    }
}

// Waits for one more element of the kind than `seen` counts; false after three minutes. An answer
// the cluster owed a stopped peer goes first, after its queue's retry delay (30 s), and a loaded
// host (the test programs run side by side, each with its daemons) can add as much again.
bool await(const std::string& kind, std::map<std::string, int>& seen) {
    std::unique_lock<std::mutex> hold(g_received.lock);
    const int want = ++seen[kind];
    return g_received.changed.wait_for(hold, std::chrono::minutes(3), [&] { return g_received.counts[kind] >= want; });
}

MetaData* scheduling_order(const std::string& text) {
    const size_t eq = text.find('=');
    const std::string what = text.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : text.substr(eq + 1);
    if (what == "MaxSubStep") {
        auto* o = new MetaOrderScheduleMaxSubStep;
        size_t at = 0;
        while (at < value.size()) {
            size_t comma = value.find(',', at);
            if (comma == std::string::npos) comma = value.size();
            o->_proposed_start_time_deltas.insert(std::atoi(value.substr(at, comma - at).c_str()));
            at = comma + 1;
        }
        return o;
    }
    if (what == "AssignResources") {
        auto* o = new MetaOrderAssignResources;
        auto* share = new MetaResourceAllocation;
        {
            std::lock_guard<std::mutex> hold(g_received.lock);
            if (g_received.last_share) {
                // The groups are shared with the share received; only the deltas differ.
                UiList<TaskAllocation>::cursor_t c = nullptr;
                UiLink<TaskAllocation>* at = nullptr;
                ContextList<TaskAllocation>& from = g_received.last_share->_task_allocations;
                for (TaskAllocation* g = from._list.next(c); g; g = from._list.next(c))
                    share->_task_allocations.insert_last(g, at);
            }
        }
        const size_t amp = value.find('@');
        share->_start_time_delta = std::atoi(value.substr(0, amp).c_str());
        share->_index_start_time_delta =
            amp == std::string::npos ? share->_start_time_delta : std::atoi(value.substr(amp + 1).c_str());
        o->setMetaResourceAllocation(share);
        return o;
    }
    if (what == "StartStep") {
        auto* o = new MetaOrderStartStep;
        o->_dispatch_time = std::atoi(value.c_str());
        return o;
    }
    if (what == "SchedulingAid") {
        auto* o = new MetaOrderSchedulingAid;
        o->_time_delta_to_prior_T_NOW = std::atoi(value.c_str());
        return o;
    }
    if (what == "UnassignResources") return new MetaOrderUnassignResources;
    return nullptr;
}

MetaData* element(const std::string& text) {
    const size_t colon = text.find(':');
    const std::string kind = text.substr(0, colon);
    std::string step = colon == std::string::npos ? std::string() : text.substr(colon + 1);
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
    if (!e) return nullptr;
    const size_t slash = step.find('/');
    if (slash != std::string::npos) {
        auto* envelope = dynamic_cast<MetaOrderForScheduling*>(e);
        MetaData* inner = envelope ? scheduling_order(step.substr(slash + 1)) : nullptr;
        if (!inner) {
            e->get_ref("test_meta_peer");
            e->rel_ref("test_meta_peer");
            return nullptr;
        }
        step = step.substr(0, slash);
        inner->_step_id = step.c_str();
        envelope->setMetaData(inner);
    }
    if (colon != std::string::npos) e->_step_id = step.c_str();
    return e;
}

int usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [-n HOST] [-V VERSION] [-R VERSION] [-a] [-r MS] [-p PORT] [-t CLUSTER] [-L ADDRESS:PORT] "
                 "ARGUMENT...\n",
                 program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string host, target, listen;
    int announced = 203, receiver = 203, retry_ms = 100, port = 0;
    bool check = false;
    int opt;
    while ((opt = getopt(argc, argv, "n:V:R:ar:p:t:L:")) != -1) {
        switch (opt) {
        case 'n': host = optarg; break;
        case 'V': announced = std::atoi(optarg); break;
        case 'R': receiver = std::atoi(optarg); break;
        case 'a': check = true; break;
        case 'r': retry_ms = std::atoi(optarg); break;
        case 'p': port = std::atoi(optarg); break;
        case 't': target = optarg; break;
        case 'L': listen = optarg; break;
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

            // Every element is checked before anything goes out.
            for (int i = optind; i < argc && rc == 0; i++) {
                const std::string a = argv[i];
                if (a == "send" || a.rfind("wait:", 0) == 0) continue;
                MetaData* e = element(a);
                if (!e) {
                    say("unknown element " + a);
                    rc = 2;
                    break;
                }
                e->get_ref("test_meta_peer");
                e->rel_ref("test_meta_peer");
            }
            GnSocket* listener = nullptr;
            std::thread listening;
            if (rc == 0 && !listen.empty()) {
                const size_t colon = listen.rfind(':');
                string error;
                listener = GnSocket::listenTcp(listen.substr(0, colon).c_str(), std::atoi(listen.c_str() + colon + 1),
                                               16, &error);
                if (!listener) {
                    say(std::string("cannot listen at ") + listen + ": " + error.c_str());
                    rc = 2;
                } else {
                    listening = std::thread(listen_at, listener);
                }
            }
            ObservedTransaction* t = nullptr;
            UiLink<MetaData>* cursor = nullptr;
            std::map<std::string, int> seen;
            auto send = [&]() {
                if (!t) return;
                if (target.empty())
                    t->queueMainCM();
                else
                    to->queueCM(t);
                t = nullptr;
                if (!queue->waitIdle(60000)) {
                    say("the queue did not empty");
                    rc = 1;
                }
            };
            for (int i = optind; i < argc && rc == 0; i++) {
                const std::string a = argv[i];
                if (a == "send") {
                    send();
                } else if (a.rfind("wait:", 0) == 0) {
                    send();
                    if (rc == 0 && !await(a.substr(5), seen)) {
                        say("no " + a.substr(5) + " came");
                        rc = 1;
                    }
                } else {
                    if (!t) {
                        t = new ObservedTransaction;
                        t->_check_acceptance = check ? 1 : 0;
                        cursor = nullptr;
                    }
                    t->_meta_data_list.insert_last(element(a), cursor);
                }
            }
            if (rc == 0) send();
            if (t) {
                t->get_ref("test_meta_peer");
                t->rel_ref("test_meta_peer");
            }
            if (rc == 0) say("finished");
            if (listener) {
                g_listening = false;
                listening.join();
                delete listener;
            }
            if (g_received.last_share) g_received.last_share->rel_ref("test_meta_peer");
        }
        if (cm_machine) cm_machine->rel_ref("test_meta_peer");
        if (to) to->rel_ref("test_meta_peer");
    }
    Printer::setDefPrinter(nullptr);
    printer->rel_ref();
    return rc;
}
