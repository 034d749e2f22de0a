#include "peers/startd/Startd.h"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include "config/ConfigReader.h"
#include "config/ConfigValue.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMachineConfig.h"
#include "thread/Clock.h"
#include "thread/Credential.h"
#include "thread/ProcessMgr.h"
#include "log/dprintf.h"
#include "peers/common/CmNoticeOutboundTransaction.h"
#include "peers/common/StepExchange.h"
#include "peers/startd/StartStepInboundTransaction.h"
#include "peers/startd/StepRun.h"
#include "peers/startd/StepStatusOutboundTransaction.h"
#include "peers/startd/SendAllAdaptersOutboundTransaction.h"
#include "peers/startd/StartdInfoOutboundTransaction.h"
#include "peers/startd/StartdOrderInboundTransaction.h"
#include "peers/startd/StepLimitNoticeOutboundTransaction.h"
#include "peers/startd/StepLimitOrderInboundTransaction.h"
#include "peers/startd/StepSignalInboundTransaction.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "trans/CommandDriver.h"
#include "trans/CommandTable.h"
#include "trans/Machine.h"
#include "trans/MachineQueue.h"
#include "trans/ProcessNames.h"
#include "trans/TransSettings.h"

Startd* Startd::theStartd = nullptr;

Startd::Startd() { theStartd = this; }

Startd::~Startd() {
    // No order is served once the listeners and connections are gone, and no report is made
    // once the periodic report has stopped.
    shutdown();
    stopPeriodicReports();
    // A step still running is left to run; its process objects are forgotten by the process
    // manager as they go, outside state_lock_ (the manager's lock is taken under it when a
    // child ends).
    std::map<std::string, std::shared_ptr<StepRun>> steps;
    std::vector<std::shared_ptr<StepRun>> ended;
    {
        std::lock_guard<std::mutex> hold(state_lock_);
        steps.swap(steps_);
        ended.swap(ended_);
    }
    // The served machines' queues purge what waits and end their threads before their peers'
    // references go.
    for (auto& m : served_) {
        m->cm_queue.reset();
        m->schedd_queues.clear();
        for (Machine* peer : m->peers) peer->rel_ref(__PRETTY_FUNCTION__);
    }
    if (theStartd == this) theStartd = nullptr;
}

void Startd::serveMachines(int count, const string& list_file) {
    serve_count_ = count;
    serve_list_ = list_file;
}

bool Startd::resolveServed() {
    if (serve_count_ == 0 && serve_list_.empty()) return true;
    std::vector<string> names;
    if (!serve_list_.empty()) {
        std::ifstream in(serve_list_.c_str());
        if (!in) {
            dprintfx(D_ALWAYS, "%s: cannot read the machine list %s.\n", myName(), serve_list_.c_str());
            return false;
        }
        std::string line;
        while (std::getline(in, line) && (serve_count_ == 0 || static_cast<int>(names.size()) < serve_count_)) {
            const size_t b = line.find_first_not_of(" \t\r");
            if (b == std::string::npos || line[b] == '#') continue;
            const size_t e = line.find_last_not_of(" \t\r");
            names.push_back(string(line.substr(b, e - b + 1).c_str()));
        }
        if (serve_count_ > 0 && static_cast<int>(names.size()) < serve_count_) {
            dprintfx(D_ALWAYS, "%s: the machine list %s names %d machines, fewer than the %d asked for.\n", myName(),
                     serve_list_.c_str(), static_cast<int>(names.size()), serve_count_);
            return false;
        }
    } else {
        for (int i = 1; i <= serve_count_; ++i) {
            char name[32];
            snprintf(name, sizeof name, "node%04d", i);
            names.push_back(string(name));
        }
    }
    if (names.empty()) {
        dprintfx(D_ALWAYS, "%s: the machine list %s names no machine.\n", myName(), serve_list_.c_str());
        return false;
    }
    Machine* cm = Machine::get_machine(cmHost().c_str());
    if (!cm) {
        dprintfx(D_ALWAYS, "%s: the central manager %s is not known.\n", myName(), cmHost().c_str());
        return false;
    }
    for (const string& name : names) {
        auto m = std::make_unique<Served>();
        m->name = name;
        string why;
        if (!hostTableAddress(name, &m->addr, &m->len, why)) {
            dprintfx(D_ALWAYS, "%s: machine %s: %s.\n", myName(), name.c_str(), why.c_str());
            cm->rel_ref(__PRETTY_FUNCTION__);
            return false;
        }
        GnConfig* stanza = GnConfig::find_stanza(name, GN_STANZA_MACHINE);
        auto* machine = dynamic_cast<GnMachineConfig*>(stanza);
        const bool runs = machine && runsHere(*machine);
        if (stanza) stanza->rel_ref(__PRETTY_FUNCTION__);
        const string numeric = GnSocket::numericHost(reinterpret_cast<sockaddr*>(&m->addr), m->len);
        if (!runs || served_by_address_.count(numeric.c_str())) {
            dprintfx(D_ALWAYS, "%s: machine %s %s.\n", myName(), name.c_str(),
                     !runs ? "has no machine stanza that runs an execution daemon" : "shares its address with another");
            cm->rel_ref(__PRETTY_FUNCTION__);
            return false;
        }
        m->cm_queue = std::make_unique<MachineQueue>(MachineQueue::CM_STREAM, cm);
        m->cm_queue->setSource(reinterpret_cast<sockaddr*>(&m->addr), m->len);
        m->cm_queue->setRetryDelay(defaultRetryMs());
        cm->get_ref(__PRETTY_FUNCTION__);
        m->peers.push_back(cm);
        served_by_address_[numeric.c_str()] = m.get();
        served_by_name_[name.c_str()] = m.get();
        served_.push_back(std::move(m));
    }
    cm->rel_ref(__PRETTY_FUNCTION__);
    // The connection bounds are those of one machine's daemon for each machine served: a
    // job-queue daemon that starts a wide step opens one connection to each of its machines.
    TransSettings& cfg = TransSettings::current();
    const int64_t n = static_cast<int64_t>(served_.size());
    cfg.max_connections = static_cast<int>(std::min<int64_t>(cfg.max_connections * n, 1 << 20));
    cfg.max_connections_per_peer = static_cast<int>(std::min<int64_t>(cfg.max_connections_per_peer * n, 1 << 20));
    dprintfx(D_ALWAYS, "%s: serves %d machines, %s to %s; at most %d connections, %d from one peer.\n", myName(),
             static_cast<int>(served_.size()), served_.front()->name.c_str(), served_.back()->name.c_str(),
             cfg.max_connections, cfg.max_connections_per_peer);
    return true;
}

Startd::Served* Startd::served(const string& machine) const {
    if (served_.empty()) return nullptr;
    auto it = served_by_name_.find(machine.c_str());
    return it == served_by_name_.end() ? nullptr : it->second;
}

std::vector<string> Startd::machineNames() const {
    std::vector<string> names;
    if (served_.empty()) names.push_back(machineName());
    for (const auto& m : served_) names.push_back(m->name);
    return names;
}

string Startd::machineOf(GnStream& stream) {
    if (served_.empty()) return machineName();
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    const int fd = stream.get_fd();
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return string();
    auto it = served_by_address_.find(GnSocket::numericHost(reinterpret_cast<sockaddr*>(&local), len).c_str());
    return it == served_by_address_.end() ? string() : it->second->name;
}

void Startd::toCm(const string& machine, OutboundTransAction* t) {
    Served* m = served(machine);
    if (!m) {
        queueNegotiator(t);
        return;
    }
    m->cm_queue->enqueue(t, m->cm_queue->machine());
}

MachineQueue* Startd::scheddQueueFor(const string& machine, const string& host, Machine*& peer) {
    peer = Machine::get_machine(host.c_str());
    if (!peer) return nullptr;
    Served* m = served(machine);
    if (!m) return peer->scheddQueue();
    std::lock_guard<std::mutex> hold(state_lock_);
    std::unique_ptr<MachineQueue>& q = m->schedd_queues[peer->name().c_str()];
    if (!q) {
        q = std::make_unique<MachineQueue>(MachineQueue::SCHEDD_STREAM, peer);
        q->setSource(reinterpret_cast<sockaddr*>(&m->addr), m->len);
        peer->get_ref(__PRETTY_FUNCTION__);
        m->peers.push_back(peer);
    }
    return q.get();
}

string Startd::stepKey(const string& machine, const string& step_id) const {
    return served_.empty() ? step_id : machine + " " + step_id;
}

const char* Startd::myName() { return startdName; }

const char* const* Startd::ownControls() {
    static const char* const kOwnControls[] = {"refuse", nullptr};
    return kOwnControls;
}

GnDaemonSettings& Startd::daemonSettings(GnCluster& cluster) { return cluster.startd; }

bool Startd::runsHere(const GnMachineConfig& machine) { return machine.startd_runs_here != 0; }

const char* Startd::unixSocketName() { return StartdUnixStreamFileName; }

int Startd::streamPort() { return TransSettings::current().startdStreamPort(); }

void Startd::registerCommands(CommandTable& table) {
    // Orders come from the central manager or this machine's master, steps and their signals
    // from a job-queue daemon: daemons all. Each class checks the sending machine itself.
    const CommandSenders::Class daemon = CommandSenders::DAEMON;
    table.set(50, "VerifyJobs", daemon, CommandDriver<StartdOrderInboundTransaction>::run);
    table.set(47, "Flush", daemon, CommandDriver<StartdOrderInboundTransaction>::run);
    table.set(46, "Resume", daemon, CommandDriver<StartdOrderInboundTransaction>::run);
    table.set(90, "StepLimitCmd", daemon, CommandDriver<StepLimitOrderInboundTransaction>::run);
    table.set(StepExchange::START_STEP, "StartStep", daemon, CommandDriver<StartStepInboundTransaction>::run);
    table.set(StepExchange::STEP_SIGNAL, "StepSignal", daemon, CommandDriver<StepSignalInboundTransaction>::run);
}

void Startd::stampConfiguration() {
    timeval now{};
    gettimeofday(&now, nullptr);
    const GnCluster* c = GnConfig::this_cluster;
    std::lock_guard<std::mutex> hold(state_lock_);
    state_.config_time = static_cast<int32_t>(now.tv_sec);
    state_.config_usec = static_cast<int32_t>(now.tv_usec);
    state_.execute_dir = c ? absolutePath(c->execute_dir) : string();
}

bool Startd::start() {
    if (d_count > 0) dprintfx(D_ALWAYS, "%s: started with -d.\n", myName());
    stampConfiguration();
    return resolveServed();
}

void Startd::reconfigured() {
    stampConfiguration();
    dprintfx(D_ALWAYS, "%s: configuration read again; the machine is reported again.\n", myName());
    queueSendAllAdapters();
    queueStartdInfo();
}

void Startd::serving() {
    dprintfx(D_ALWAYS, "%s: the central manager is %s.\n", myName(), cmHost().c_str());
    queueSendAllAdapters();
    queueStartdInfo();
    startPeriodicReports();
}

void Startd::ownKeywords(const ConfigFileText& text) {
    // A keyword's value in seconds (grace) or as a count, within [0, most].
    auto take = [&](const char* keyword, int fallback, int most, int scale, std::atomic<int>& into) {
        int32_t v = fallback / scale;
        const ConfigEntry* e = text.global(keyword);
        string why;
        if (e && (!ConfigValue::to_int(e->value, v, why) || v < 0 || v > most)) {
            dprintfx(D_ALWAYS, "%s: %s = \"%s\" is not a number from 0 to %d; %d is taken.\n", myName(), keyword,
                     e->value.c_str(), most, fallback / scale);
            v = fallback / scale;
        }
        into = v * scale;
    };
    take("STARTD_END_GRACE", kDefaultEndGraceMs, 86400, 1000, end_grace_ms_);
    take("STARTD_LIMIT_NOTICE_RETRIES", kDefaultLimitRetries, 1000, 1, limit_retries_);

    // The machine's resource-set support type and consumable-CPU mark.
    static const char* const kSupport[] = {"RSET_MCM_AFFINITY", "RSET_CONSUMABLE_CPUS", "RSET_USER_DEFINED",
                                           "RSET_NONE", nullptr};
    constexpr int32_t kNoSupport = 3;
    int32_t support = kNoSupport;
    string why;
    if (const ConfigEntry* e = text.global("STARTD_RSET_SUPPORT")) {
        if (!ConfigValue::to_choice(e->value, kSupport, support, why) || support < 0 || support > kNoSupport) {
            dprintfx(D_ALWAYS,
                     "%s: STARTD_RSET_SUPPORT = \"%s\" is not a resource-set support type; RSET_NONE is taken.\n",
                     myName(), e->value.c_str());
            support = kNoSupport;
        }
    }
    int32_t consumable = 0;
    if (const ConfigEntry* e = text.global("STARTD_CONSUMABLE_CPUS")) {
        if (!ConfigValue::to_switch(e->value, consumable, why)) {
            dprintfx(D_ALWAYS, "%s: STARTD_CONSUMABLE_CPUS = \"%s\" is not TRUE or FALSE; FALSE is taken.\n", myName(),
                     e->value.c_str());
            consumable = 0;
        }
    }
    std::lock_guard<std::mutex> hold(state_lock_);
    state_.rset_support = support;
    state_.consumable_cpus = consumable != 0;
}

void Startd::stopping() {
    {
        std::lock_guard<std::mutex> hold(state_lock_);
        if (stopping_) return;
        stopping_ = true;
    }
    endStepsForStop();
    if (served_.empty()) {
        sendShutdownNotice(27);
        return;
    }
    // Each served machine tells the central manager that it stops, from its own address; what
    // waits for the central manager is dropped first, as for the daemon's own machine.
    stopPeriodicReports();
    for (auto& m : served_) {
        m->cm_queue->purgeAll();
        m->cm_queue->enqueue(new CmNoticeOutboundTransaction(27, false), m->cm_queue->machine());
    }
    const int64_t until = Clock::steady_ms() + TransSettings::current().connect_timeout_ms + 5000;
    for (auto& m : served_) {
        const int64_t left = std::max<int64_t>(until - Clock::steady_ms(), 1);
        if (!m->cm_queue->waitIdle(static_cast<int>(left))) {
            dprintfx(D_ALWAYS, "%s: the queues to the central manager did not end in time.\n", myName());
            break;
        }
    }
}

void Startd::endStepsForStop() {
    int ended = endRunningSteps();
    if (ended == 0) return;
    dprintfx(D_ALWAYS, "%s: %d running steps are ended before it stops.\n", myName(), ended);
    const int64_t until = Clock::steady_ms() + 2 * static_cast<int64_t>(endGraceMs()) + 5000;
    for (;;) {
        ProcessQueuedInterrupt::process_manager->reap();
        int left;
        {
            std::lock_guard<std::mutex> hold(state_lock_);
            left = static_cast<int>(steps_.size());
        }
        if (left == 0) break;
        if (Clock::steady_ms() >= until) {
            dprintfx(D_ALWAYS, "%s: %d steps did not end in time; they are left.\n", myName(), left);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Their "ended" events go out before the daemon does (a job-queue daemon that does not
    // take them holds it up for a bounded time only).
    std::set<std::pair<std::string, std::string>> hosts;  // machine, job-queue host
    {
        std::lock_guard<std::mutex> hold(state_lock_);
        for (auto& run : ended_) hosts.insert({run->machine().c_str(), run->request().schedd_host.c_str()});
    }
    for (const auto& [machine, host] : hosts) {
        Machine* m = nullptr;
        MachineQueue* q = scheddQueueFor(string(machine.c_str()), string(host.c_str()), m);
        if (!m) continue;
        if (!q->waitIdle(TransSettings::current().connect_timeout_ms + 5000))
            dprintfx(D_ALWAYS, "%s: the events to %s did not go out in time.\n", myName(), host.c_str());
        m->rel_ref(__PRETTY_FUNCTION__);
    }
}

Startd::State Startd::state(const string& machine) {
    Served* m = served(machine);
    std::lock_guard<std::mutex> hold(state_lock_);
    State s = state_;
    if (m) {
        s.flushed = m->flushed;
        s.running = m->running;
        s.tasks = m->tasks;
    }
    return s;
}

void Startd::queueStartdInfo(const string& machine) {
    if (machine.empty() && !served_.empty()) {
        for (auto& m : served_) queueStartdInfo(m->name);
        return;
    }
    Served* m = served(machine);
    std::lock_guard<std::mutex> hold(state_lock_);
    if (stopping_) return;
    if (!m) {
        if (StartdInfoOutboundTransaction::waiting() == 0) queueNegotiator(new StartdInfoOutboundTransaction(machineName()));
        return;
    }
    if (m->info_waiting == 0) toCm(machine, new StartdInfoOutboundTransaction(machine, &m->info_waiting));
}

void Startd::queueSendAllAdapters(const string& machine) {
    if (machine.empty() && !served_.empty()) {
        for (auto& m : served_) queueSendAllAdapters(m->name);
        return;
    }
    std::lock_guard<std::mutex> hold(state_lock_);
    if (!stopping_) toCm(machine, new SendAllAdaptersOutboundTransaction(machine.empty() ? machineName() : machine));
}

void Startd::requestAfterOrder(int request) {
    switch (request) {
    case 20: queueStartdInfo(); break;
    case 120: queueSendAllAdapters(); break;
    case 27: {
        std::lock_guard<std::mutex> hold(state_lock_);
        if (!stopping_) queueNegotiator(new CmNoticeOutboundTransaction(27, true));
        break;
    }
    default: dprintfx(D_ALWAYS, "%s: request %d is no request of this daemon; it is not sent.\n", myName(), request);
    }
}

int Startd::endRunningSteps(bool by_flush, const string& machine) {
    std::vector<std::shared_ptr<StepRun>> runs;
    {
        std::lock_guard<std::mutex> hold(state_lock_);
        for (auto& [id, run] : steps_)
            if (machine.empty() || run->machine() == machine) runs.push_back(run);
    }
    for (auto& run : runs) run->end(endGraceMs(), by_flush);
    return static_cast<int>(runs.size());
}

std::shared_ptr<StepRun> Startd::findStep(const string& machine, const string& step_id) {
    const string key = stepKey(machine, step_id);
    std::lock_guard<std::mutex> hold(state_lock_);
    auto it = steps_.find(key.c_str());
    return it == steps_.end() ? nullptr : it->second;
}

bool Startd::runsStep(const string& machine, const string& step_id) { return findStep(machine, step_id) != nullptr; }

void Startd::limitPassed(StepRun& run, int kind) {
    const StepStart& s = run.request();
    const bool hard = kind == StepRun::HARD_LIMIT;
    const string key = stepKey(run.machine(), s.step_id);
    std::lock_guard<std::mutex> hold(state_lock_);
    auto it = steps_.find(key.c_str());
    if (it == steps_.end() || it->second.get() != &run || stopping_) return;
    dprintfx(D_ALWAYS, "Step %s has passed its %s wall-clock limit of %d seconds; the central manager is told.\n",
             s.step_id.c_str(), hard ? "hard" : "soft", hard ? s.hard_limit : s.soft_limit);
    toCm(run.machine(), new StepLimitNoticeOutboundTransaction(s.step_id, kind, limit_retries_));
}

bool Startd::stepLimit(const string& machine, const string& step_id, int kind) {
    std::shared_ptr<StepRun> run = findStep(machine, step_id);
    if (!run) {
        dprintfx(D_ALWAYS, "StepLimit %d for step %s: the step does not run here.\n", kind, step_id.c_str());
        return false;
    }
    if (kind == StepRun::HARD_LIMIT) {
        int n = run->end(endGraceMs());
        dprintfx(D_ALWAYS,
                 "Step %s ended at the central manager's hard wall-clock limit order: %d process groups "
                 "signalled.\n",
                 step_id.c_str(), n);
    } else {
        int n = run->sendXcpuOnce();
        dprintfx(D_ALWAYS, "Step %s: soft wall-clock limit order (kind %d): SIGXCPU to %d process groups.\n",
                 step_id.c_str(), kind, n);
    }
    return true;
}

bool Startd::fromJobQueueDaemon(Machine* peer, const string& user, string& why) {
    if (!peer) {
        why = "the connection has no peer machine";
        return false;
    }
    GnConfig* stanza = GnConfig::find_stanza(peer->name(), GN_STANZA_MACHINE);
    auto* m = dynamic_cast<GnMachineConfig*>(stanza);
    bool runs = m && m->schedd_runs_here != 0;
    if (stanza) stanza->rel_ref(__PRETTY_FUNCTION__);
    if (!runs) {
        why = "the machine " + peer->name() + " runs no job-queue daemon";
        return false;
    }
    return fromDaemonUser(user, why);
}

bool Startd::acceptJobQueueOrder(const char* command, Machine* peer, GnStream& stream, string& machine) {
    string why;
    machine = machineOf(stream);
    if (machine.empty())
        why = "no machine served here has the address it was sent to";
    else if (fromJobQueueDaemon(peer, stream.userName(), why))
        return true;
    dprintfx(D_ALWAYS, "%s from %s (%s) refused and closed: %s.\n", command, peer ? peer->name().c_str() : "?",
             stream.getIdentity().c_str(), why.c_str());
    return false;
}

int Startd::signalStep(const string& machine, const string& step_id, int action) {
    std::shared_ptr<StepRun> run = findStep(machine, step_id);
    if (!run) {
        dprintfx(D_ALWAYS, "StepSignal %d for step %s: the step does not run here.\n", action, step_id.c_str());
        return -1;
    }
    const char* what = "?";
    int n = 0;
    switch (action) {
    case StepExchange::REMOVE:
    case StepExchange::VACATE:
        what = action == StepExchange::REMOVE ? "removed" : "vacated";
        n = run->end(endGraceMs());
        break;
    case StepExchange::SUSPEND:
        what = "suspended";
        n = run->signalGroups(SIGSTOP);
        break;
    case StepExchange::RESUME:
        what = "resumed";
        n = run->signalGroups(SIGCONT);
        break;
    default: break;
    }
    dprintfx(D_ALWAYS, "Step %s %s: %d process groups signalled.\n", step_id.c_str(), what, n);
    return 0;
}

void Startd::dropFinished(std::vector<std::shared_ptr<StepRun>>& dropped) {
    auto done = std::stable_partition(ended_.begin(), ended_.end(), [](auto& r) { return !r->finished(); });
    dropped.assign(std::make_move_iterator(done), std::make_move_iterator(ended_.end()));
    ended_.erase(done, ended_.end());
}

int Startd::startStep(const string& machine, const StepStart& start, string& why) {
    auto run = std::make_shared<StepRun>(start);
    run->setMachine(machine);
    Served* m = served(machine);
    const string key = stepKey(machine, start.step_id);
    const std::vector<int> refuse = controls().numbers("refuse");
    // Destroyed after state_lock_ is given up: a process object takes the process manager's
    // lock as it goes.
    std::vector<std::shared_ptr<StepRun>> dropped;
    {
        std::lock_guard<std::mutex> hold(state_lock_);
        dropFinished(dropped);
        if (!refuse.empty() && refused_by_control_ < refuse[0]) {
            ++refused_by_control_;
            why = "the start is refused (test control)";
            return StepExchange::NOT_RUN;
        }
        if (stopping_) {
            why = "the daemon is stopping";
            return StepExchange::NOT_RUN;
        }
        if (m ? m->flushed : state_.flushed) {
            why = "the machine is in state Flush";
            return StepExchange::FLUSHED;
        }
        if (steps_.count(key.c_str())) {
            why = "the step runs here already";
            return StepExchange::RUNS_ALREADY;
        }
    }
    Credential owner(start.owner);
    if (!owner.valid()) {
        why = "the owner " + start.owner + " is not known here";
        return StepExchange::UNKNOWN_OWNER;
    }
    if (geteuid() != 0 && start.owner != getProcessUidName()) {
        why = "the daemon does not run as root and runs steps of " + getProcessUidName() + " only";
        return StepExchange::WRONG_OWNER;
    }
    string names;
    for (const string& e : start.env) {
        const char* eq = strchr(e.c_str(), '=');
        string name = eq ? string(e.c_str(), static_cast<int>(eq - e.c_str())) : e;
        names += (names.empty() ? "" : ", ") + name;
    }
    dprintfx(D_ALWAYS, "Step %s of %s (group %s) from %s%s%s: %s, %d task instances, environment: %s.\n",
             start.step_id.c_str(), start.owner.c_str(), start.group.c_str(), start.schedd_host.c_str(),
             m ? " on " : "", m ? machine.c_str() : "",
             start.program.empty() ? "its job command file" : start.program.c_str(), start.instances,
             names.empty() ? "none" : names.c_str());
    {
        // Counted as running before its children start: one that ends at once finds it.
        std::lock_guard<std::mutex> hold(state_lock_);
        steps_[key.c_str()] = run;
        ++(m ? m->running : state_.running);
        (m ? m->tasks : state_.tasks) += start.instances;
    }
    // The limits are armed before a child runs, so that the end of one that ends at once
    // finds them to cancel.
    run->startLimits();
    if (!run->start(why)) {
        run->startReported();
        std::lock_guard<std::mutex> hold(state_lock_);
        steps_.erase(key.c_str());
        --(m ? m->running : state_.running);
        (m ? m->tasks : state_.tasks) -= start.instances;
        return StepExchange::NOT_RUN;
    }
    if (run->execed() > 0) queueStepStatus(machine, start, StepExchange::EVENT_STARTED, 0, "started");
    run->startReported();
    queueStartdInfo(machine);
    return StepExchange::STARTED;
}

void Startd::startRefused(const string& machine, const StepStart& start, int code, const string& why) {
    if (code == StepExchange::RUNS_ALREADY || start.step_id.empty() || start.schedd_host.empty()) return;
    queueStepStatus(machine, start, StepExchange::EVENT_REFUSED, code, why);
}

void Startd::instanceEnded(StepRun& run, bool last) {
    if (!last) return;
    // A program that ended at once may be reaped before its start has queued "started".
    run.waitStartReported(10000);
    std::shared_ptr<StepRun> kept;
    const string machine = run.machine();
    Served* m = served(machine);
    const string key = stepKey(machine, run.request().step_id);
    {
        std::lock_guard<std::mutex> hold(state_lock_);
        auto it = steps_.find(key.c_str());
        if (it == steps_.end() || it->second.get() != &run) return;
        kept = it->second;
        steps_.erase(it);
        --(m ? m->running : state_.running);
        (m ? m->tasks : state_.tasks) -= run.request().instances;
        // Kept until the process manager has posted its instances' events.
        ended_.push_back(kept);
    }
    run.cancelTimers();
    run.removeCommandFile();
    int ws = run.endStatus();
    dprintfx(D_ALWAYS, "Step %s ended with wait status 0x%04x.\n", run.request().step_id.c_str(),
             static_cast<unsigned>(ws));
    queueStepStatus(machine, run.request(), StepExchange::EVENT_ENDED, ws, run.endedByFlush() ? "flushed" : "ended");
    queueStartdInfo(machine);
}

void Startd::queueStepStatus(const string& machine, const StepStart& start, int event, int wait_status,
                             const string& text) {
    Machine* m = nullptr;
    MachineQueue* q = scheddQueueFor(machine, start.schedd_host, m);
    if (!m) {
        dprintfx(D_ALWAYS, "StepStatus %s of step %s: the job-queue host %s is unknown; it is not sent.\n",
                 StepStatusOutboundTransaction::eventName(event), start.step_id.c_str(), start.schedd_host.c_str());
        return;
    }
    q->enqueue(new StepStatusOutboundTransaction(start.step_id, start.dispatch_time, machine, event, wait_status, text),
               m);
    m->rel_ref(__PRETTY_FUNCTION__);
}

void Startd::takeOrder(const string& machine, int command) {
    Served* m = served(machine);
    if (!m && !served_.empty()) {
        dprintfx(D_ALWAYS, "Order %d is not taken: no machine served here has the address it was sent to.\n", command);
        return;
    }
    const char* name = m ? machine.c_str() : myName();
    if (command == 47) {
        {
            std::lock_guard<std::mutex> hold(state_lock_);
            (m ? m->flushed : state_.flushed) = true;
        }
        dprintfx(D_ALWAYS, "%s: flushed; %d running steps are ended.\n", name,
                 endRunningSteps(true, m ? machine : string()));
    } else if (command == 46) {
        std::lock_guard<std::mutex> hold(state_lock_);
        (m ? m->flushed : state_.flushed) = false;
        dprintfx(D_ALWAYS, "%s: resumed; %d steps running.\n", name, m ? m->running : state_.running);
    }
    // Every order asks for a fresh report: VerifyJobs for its own sake, Flush and Resume because
    // the machine's state changed.
    queueStartdInfo(machine);
    if (command == 50) queueVerifyEvents(machine);
}

void Startd::queueVerifyEvents(const string& machine) {
    // By job-queue daemon: the machine (a name and its aliases are one) and the ids of its steps.
    std::map<Machine*, std::vector<string>> by_daemon;
    auto daemonOf = [&](const string& host) -> std::vector<string>* {
        Machine* m = Machine::get_machine(host.c_str());
        if (!m) return nullptr;
        auto [it, added] = by_daemon.try_emplace(m);
        if (!added) m->rel_ref(__PRETTY_FUNCTION__);  // the map holds one reference
        return &it->second;
    };
    for (GnConfig* stanza : GnConfig::stanzas(GN_STANZA_MACHINE)) {
        auto* config = dynamic_cast<GnMachineConfig*>(stanza);
        if (config && config->schedd_runs_here) daemonOf(stanza->getMyName());
        stanza->rel_ref(__PRETTY_FUNCTION__);
    }
    std::vector<std::pair<string, string>> running;  // host, step id
    {
        std::lock_guard<std::mutex> hold(state_lock_);
        for (auto& [id, run] : steps_)
            if (run->machine() == machine) running.emplace_back(run->request().schedd_host, run->request().step_id);
    }
    for (auto& [host, id] : running)
        if (std::vector<string>* ids = daemonOf(host)) ids->push_back(id);
    for (auto& [m, ids] : by_daemon) {
        string text;
        for (const string& id : ids) text += (text.empty() ? "" : " ") + id;
        dprintfx(D_ALWAYS, "Verify event to %s: %d steps%s%s.\n", m->name().c_str(), static_cast<int>(ids.size()),
                 ids.empty() ? "" : ": ", text.c_str());
        Machine* peer = nullptr;
        if (MachineQueue* q = scheddQueueFor(machine, m->name(), peer))
            q->enqueue(new StepStatusOutboundTransaction(string(), 0, machine, StepExchange::EVENT_VERIFY,
                                                         static_cast<int>(ids.size()), text),
                       peer);
        if (peer) peer->rel_ref(__PRETTY_FUNCTION__);
        m->rel_ref(__PRETTY_FUNCTION__);
    }
}
