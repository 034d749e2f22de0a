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
#include "peers/common/PeerTimer.h"
#include "peers/common/StepExchange.h"
#include "peers/startd/KwgStatInboundTransaction.h"
#include "peers/startd/StartStepInboundTransaction.h"
#include "peers/startd/StepKeeper.h"
#include "peers/startd/StepRun.h"
#include "peers/startd/StepStatusOutboundTransaction.h"
#include "peers/startd/SendAllAdaptersOutboundTransaction.h"
#include "peers/startd/StartdInfoOutboundTransaction.h"
#include "peers/startd/StartdOrderInboundTransaction.h"
#include "peers/startd/StepLimitNoticeOutboundTransaction.h"
#include "peers/startd/StepLimitOrderInboundTransaction.h"
#include "peers/startd/StartdCkptUpdateInboundTransaction.h"
#include "peers/startd/StepSignalInboundTransaction.h"
#include "peers/startd/StepStatusOutboundTransaction.h"
#include "peers/startd/SuspendInboundTransaction.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "trans/CommandDriver.h"
#include "trans/CommandSenders.h"
#include "trans/CommandTable.h"
#include "trans/KeptCommands.h"
#include "trans/KwgStatRequest.h"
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
    adopt_timer_.reset();
    // A step still running is left to run under its keepers, and kept in the store for the
    // next start; its process objects are forgotten by the process manager as they go, outside
    // state_lock_ (the manager's lock is taken under it when a child ends).
    std::map<std::string, std::shared_ptr<StepRun>> steps;
    std::vector<std::shared_ptr<StepRun>> ended, resumed, ended_at_start;
    {
        std::lock_guard<std::mutex> hold(state_lock_);
        steps.swap(steps_);
        ended.swap(ended_);
        resumed.swap(resumed_);
        ended_at_start.swap(ended_at_start_);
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
    // The job-queue daemon's starts and signals may follow one another on a connection.
    keepConnections(table, MachineQueue::STARTD_STREAM);
    // The reports of the checkpoints it ordered, from this machine's master.
    table.set(93, "CkptUpdate", daemon, CommandDriver<StartdCkptUpdateInboundTransaction>::run);
    // The administrator's controls, relayed by this machine's master or sent directly.
    const CommandSenders::Class control = CommandSenders::ADMINISTRATOR_OR_DAEMON;
    table.set(48, "Suspend", control, CommandDriver<SuspendInboundTransaction>::run);
    table.set(61, "AcctEvent", control, CommandDriver<AcctEventInboundTransaction>::run);
    // A step's CPU and memory figures are no secret: any user may ask (gnq -w).
    table.set(KwgStatRequest::COMMAND, "QueryKwgStat", CommandSenders::ANY_USER,
              CommandDriver<KwgStatInboundTransaction>::run);
}

void Startd::stampConfiguration() {
    timeval now{};
    gettimeofday(&now, nullptr);
    const GnCluster* c = GnConfig::this_cluster;
    torus_jobs_.configure(c);
    std::lock_guard<std::mutex> hold(state_lock_);
    state_.config_time = static_cast<int32_t>(now.tv_sec);
    state_.config_usec = static_cast<int32_t>(now.tv_usec);
    state_.execute_dir = c ? absolutePath(c->execute_dir) : string();
}

bool Startd::start() {
    if (d_count > 0) dprintfx(D_ALWAYS, "%s: started with -d.\n", myName());
    stampConfiguration();
    if (!resolveServed()) return false;
    openStore();
    recoverSteps();
    return true;
}

void Startd::openStore() {
    // The keepers run this program again, under its name.
    StepRun::setKeeperName(program_name.empty() ? string(myName()) : program_name);
    const GnCluster* c = GnConfig::this_cluster;
    const string execute = c ? absolutePath(c->execute_dir) : string();
    string why;
    if (!store_->open(execute.empty() ? execute : execute + "/" + ownFileName("steps"), why)) {
        dprintfx(D_ALWAYS, "%s: %s; no step can start.\n", myName(), why.c_str());
        return;
    }
    if (store_->kept())
        dprintfx(D_ALWAYS, "%s: the running steps are kept in %s.\n", myName(), store_->path().c_str());
    else
        dprintfx(D_ALWAYS, "%s: no EXECUTE directory is configured; the running steps are not kept across a restart.\n",
                 myName());
}

void Startd::recoverSteps() {
    bool watch = false;
    // Without a store kept from before, the daemon cannot tell what ran here: its job-queue
    // daemons hear what runs now.
    verify_at_start_ = !store_->kept();
    for (const string& name : store_->steps()) {
        const int dir = store_->openStep(name);
        StepRecord record;
        string why;
        if (dir < 0 || !StepStore::readRecord(dir, record, why)) {
            dprintfx(D_ALWAYS, "%s: the step kept in %s cannot be read (%s); it is dropped.\n", myName(), name.c_str(),
                     dir < 0 ? std::strerror(errno) : why.c_str());
            if (dir >= 0) ::close(dir);
            store_->remove(name);
            verify_at_start_ = true;
            continue;
        }
        Served* m = served(record.machine);
        if ((served_.empty() && record.machine != machineName()) || (!served_.empty() && !m)) {
            dprintfx(D_ALWAYS, "%s: step %s kept in %s ran on machine %s, which is not served here; it is dropped.\n",
                     myName(), record.start.step_id.c_str(), name.c_str(), record.machine.c_str());
            ::close(dir);
            store_->remove(name);
            continue;
        }
        auto run = std::make_shared<StepRun>(record, *store_, name, dir);
        const int running = run->recover();
        dprintfx(D_ALWAYS, "Step %s of %s (dispatch time %d) is taken up: %d of %d task instances still run.\n",
                 record.start.step_id.c_str(), record.start.schedd_host.c_str(), record.start.dispatch_time, running,
                 record.start.instances);
        const string key = stepKey(record.machine, record.start.step_id);
        bool twice = false;
        {
            std::lock_guard<std::mutex> hold(state_lock_);
            if (running == 0) {
                ended_at_start_.push_back(run);
                continue;
            }
            twice = steps_.count(key.c_str()) != 0;
            if (!twice) {
                resumed_.push_back(run);
                steps_[key.c_str()] = run;
                ++(m ? m->running : state_.running);
                (m ? m->tasks : state_.tasks) += record.start.instances;
            }
        }
        if (twice) {
            // Two records of one step (no start makes them): the one taken up first runs on.
            run->signalGroups(SIGKILL);
            store_->remove(name);
            continue;
        }
        watch = true;
        run->startLimits();
        // An end the daemon before began and did not see through is begun again.
        if (run->endCause() != StepRun::BY_ORDER) run->end(endGraceMs(), run->endCause());
    }
    if (watch) {
        adopt_timer_ = std::make_unique<PeerTimer>([this] { watchAdopted(); });
        adopt_timer_->update_interval(kAdoptWatchMs);
    }
}

void Startd::watchAdopted() {
    std::vector<std::shared_ptr<StepRun>> runs;
    {
        std::lock_guard<std::mutex> hold(state_lock_);
        for (auto& [id, run] : steps_)
            if (run->hasAdopted()) runs.push_back(run);
    }
    for (auto& run : runs) {
        std::vector<StepRun::InstanceEnd> ends;
        run->pollAdopted(ends);
        for (const StepRun::InstanceEnd& end : ends) {
            const bool last = run->instanceEnded(end);
            instanceEnded(*run, last);
        }
    }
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
    // The steps taken up tell their state again: those that run their start (it may not have
    // been heard; an end that comes meanwhile waits for it), those that ended their end.
    std::vector<std::shared_ptr<StepRun>> resumed, ended;
    {
        std::lock_guard<std::mutex> hold(state_lock_);
        resumed.swap(resumed_);
        ended.swap(ended_at_start_);
    }
    for (auto& run : resumed) {
        queueStepStatus(run->machine(), run->request(), StepExchange::EVENT_STARTED, 0, "started", run->storeName());
        run->startReported();
    }
    for (auto& run : ended) reportEnded(*run);
    // Each job-queue daemon hears what runs here now when the store does not tell of every step
    // that ran here: what it holds as started here and is not listed has gone with the daemon
    // before this one.
    if (verify_at_start_)
        for (const string& m : machineNames()) queueVerifyEvents(m);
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
    int ended = endRunningSteps(StepRun::BY_STOP);
    if (ended == 0) return;
    dprintfx(D_ALWAYS, "%s: %d running steps are ended before it stops.\n", myName(), ended);
    const int64_t until = Clock::steady_ms() + 2 * static_cast<int64_t>(endGraceMs()) + 5000;
    for (;;) {
        ProcessQueuedInterrupt::process_manager->reap();
        watchAdopted();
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
        s.suspended = m->suspended;
        s.running = m->running;
        s.tasks = m->tasks;
    }
    // Each running step of the machine holds one initiator of its class.
    for (const auto& [key, run] : steps_) {
        if (!served_.empty() && run->machine() != machine) continue;
        const string& cls = run->request().job_class;
        if (cls.empty()) continue;
        ++s.class_in_use[cls.str()];
        s.class_steps[cls.str()].push_back(run->request().step_id);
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

int Startd::endRunningSteps(int cause, const string& machine) {
    std::vector<std::shared_ptr<StepRun>> runs;
    {
        std::lock_guard<std::mutex> hold(state_lock_);
        for (auto& [id, run] : steps_)
            if (machine.empty() || run->machine() == machine) runs.push_back(run);
    }
    for (auto& run : runs) run->end(endGraceMs(), static_cast<StepRun::Cause>(cause));
    return static_cast<int>(runs.size());
}

std::shared_ptr<StepRun> Startd::findStep(const string& machine, const string& step_id) {
    const string key = stepKey(machine, step_id);
    std::lock_guard<std::mutex> hold(state_lock_);
    auto it = steps_.find(key.c_str());
    return it == steps_.end() ? nullptr : it->second;
}

bool Startd::runsStep(const string& machine, const string& step_id) { return findStep(machine, step_id) != nullptr; }

std::vector<int> Startd::stepProcessGroups(const string& machine, const string& step_id) {
    std::shared_ptr<StepRun> run = findStep(machine, step_id);
    return run ? run->programGroups() : std::vector<int>();
}

void Startd::limitPassed(StepRun& run, int kind, int seconds) {
    const StepStart& s = run.request();
    const bool hard = kind == StepRun::HARD_LIMIT;
    const string key = stepKey(run.machine(), s.step_id);
    std::lock_guard<std::mutex> hold(state_lock_);
    auto it = steps_.find(key.c_str());
    if (it == steps_.end() || it->second.get() != &run || stopping_) return;
    dprintfx(D_ALWAYS, "Step %s has passed its %s wall-clock limit of %d seconds; the central manager is told.\n",
             s.step_id.c_str(), hard ? "hard" : "soft", seconds);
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
        n = run->holdForOrder(true);
        break;
    case StepExchange::RESUME:
        what = "resumed";
        n = run->holdForOrder(false);
        break;
    default: break;
    }
    dprintfx(D_ALWAYS, "Step %s %s: %d process groups signalled.\n", step_id.c_str(), what, n);
    return 0;
}

int Startd::limitStep(const string& machine, const string& step_id, int hard, int soft) {
    std::shared_ptr<StepRun> run = findStep(machine, step_id);
    if (!run) {
        dprintfx(D_ALWAYS, "StepSignal LIMITS for step %s: the step does not run here.\n", step_id.c_str());
        return -1;
    }
    if (hard < 0 || soft < 0) {
        dprintfx(D_ALWAYS, "StepSignal LIMITS for step %s: limits %d, %d are not valid; nothing changed.\n",
                 step_id.c_str(), hard, soft);
        return -1;
    }
    string why;
    if (!run->setLimits(hard, soft, why))
        dprintfx(D_ALWAYS, "Step %s: its new limits cannot be kept in its record (%s).\n", step_id.c_str(),
                 why.c_str());
    dprintfx(D_ALWAYS, "Step %s: wall-clock limits now %d and %d seconds from its start.\n", step_id.c_str(), hard,
             soft);
    return 0;
}

void Startd::dropFinished(std::vector<std::shared_ptr<StepRun>>& dropped) {
    auto done = std::stable_partition(ended_.begin(), ended_.end(), [](auto& r) { return !r->finished(); });
    dropped.assign(std::make_move_iterator(done), std::make_move_iterator(ended_.end()));
    ended_.erase(done, ended_.end());
}

int Startd::startStep(const string& machine, const StepStart& start, string& why) {
    auto run = std::make_shared<StepRun>(start, *store_);
    run->setMachine(machine);
    Served* m = served(machine);
    const string key = stepKey(machine, start.step_id);
    const std::vector<int> refuse = controls().numbers("refuse");
    retireOlderDispatch(key, start);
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
        if (m ? m->suspended : state_.suspended) {
            why = "the machine is in state Suspend";
            return StepExchange::SUSPENDED;
        }
        auto running = steps_.find(key.c_str());
        if (running != steps_.end()) {
            // The start of the dispatch that runs: its answer did not reach the job-queue daemon.
            if (running->second->request().dispatch_time == start.dispatch_time) {
                dprintfx(D_ALWAYS, "StartStep for step %s: the dispatch of time %d runs here already.\n",
                         start.step_id.c_str(), start.dispatch_time);
                return StepExchange::STARTED;
            }
            why = "another dispatch of the step runs here and did not end in time";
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
    // finds them to cancel; the step's control-system job is entered before a child runs, so
    // that its end, however soon, finds the job to end.
    run->startLimits();
    torus_jobs_.enter(start);
    if (!run->start(why)) {
        torus_jobs_.leave(start);
        run->startReported();
        if (!run->storeName().empty()) store_->remove(run->storeName());
        std::lock_guard<std::mutex> hold(state_lock_);
        steps_.erase(key.c_str());
        --(m ? m->running : state_.running);
        (m ? m->tasks : state_.tasks) -= start.instances;
        return StepExchange::NOT_RUN;
    }
    if (run->execed() > 0)
        queueStepStatus(machine, start, StepExchange::EVENT_STARTED, 0, "started", run->storeName());
    run->startReported();
    queueStartdInfo(machine);
    return StepExchange::STARTED;
}

void Startd::retireOlderDispatch(const string& key, const StepStart& start) {
    std::shared_ptr<StepRun> older;
    {
        std::lock_guard<std::mutex> hold(state_lock_);
        auto it = steps_.find(key.c_str());
        if (it == steps_.end() || it->second->request().dispatch_time == start.dispatch_time) return;
        older = it->second;
    }
    const int n = older->end(endGraceMs());
    dprintfx(D_ALWAYS,
             "Step %s: its job-queue daemon starts it with dispatch time %d; the dispatch of time %d that runs here "
             "is ended first (%d process groups signalled).\n",
             start.step_id.c_str(), start.dispatch_time, older->request().dispatch_time, n);
    // Its SIGKILL comes after the grace period; a bound keeps the start's answer within what the
    // job-queue daemon waits for.
    const int wait_ms = std::min(endGraceMs() + 5000, kRetireWaitMs);
    std::unique_lock<std::mutex> hold(state_lock_);
    steps_changed_.wait_for(hold, std::chrono::milliseconds(wait_ms), [&] {
        auto it = steps_.find(key.c_str());
        return it == steps_.end() || it->second != older;
    });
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
        steps_changed_.notify_all();
        --(m ? m->running : state_.running);
        (m ? m->tasks : state_.tasks) -= run.request().instances;
        // Kept until the process manager has posted its instances' events.
        ended_.push_back(kept);
    }
    reportEnded(run);
    queueStartdInfo(machine);
}

void Startd::reportEnded(StepRun& run) {
    run.cancelTimers();
    run.removeCommandFile();
    const int ws = run.endStatus();
    const char* text = run.endText();
    const rusage64 used = run.usage();
    const rusage64 starter = run.starterUsage();
    dprintfx(D_ALWAYS,
             "Step %s ended with wait status 0x%04x (%s); user %d.%06d s, system %d.%06d s; its starters user "
             "%d.%06d s, system %d.%06d s.\n",
             run.request().step_id.c_str(), static_cast<unsigned>(ws), text, used.ru_utime_sec, used.ru_utime_usec,
             used.ru_stime_sec, used.ru_stime_usec, starter.ru_utime_sec, starter.ru_utime_usec, starter.ru_stime_sec,
             starter.ru_stime_usec);
    torus_jobs_.leave(run.request());
    queueStepStatus(run.machine(), run.request(), StepExchange::EVENT_ENDED, ws, text, run.storeName(), used,
                    starter);
}

void Startd::startNotWanted(const string& machine, const string& step_id, int dispatch_time) {
    std::shared_ptr<StepRun> run = findStep(machine, step_id);
    if (!run || run->request().dispatch_time != dispatch_time) return;
    const int n = run->end(endGraceMs());
    dprintfx(D_ALWAYS,
             "Step %s: its job-queue daemon holds no dispatch of time %d on %s; it is ended (%d process groups "
             "signalled).\n",
             step_id.c_str(), dispatch_time, machine.c_str(), n);
}

void Startd::queueStepStatus(const string& machine, const StepStart& start, int event, int wait_status,
                             const string& text, const string& store_name, const rusage64& usage,
                             const rusage64& starter) {
    Machine* m = nullptr;
    MachineQueue* q = scheddQueueFor(machine, start.schedd_host, m);
    if (!m) {
        dprintfx(D_ALWAYS, "StepStatus %s of step %s: the job-queue host %s is unknown; it is not sent.\n",
                 StepStatusOutboundTransaction::eventName(event), start.step_id.c_str(), start.schedd_host.c_str());
        return;
    }
    std::function<void(int)> answered;
    if (event == StepExchange::EVENT_ENDED && !store_name.empty()) {
        // Once the job-queue daemon has the end, nothing of the step is left to keep.
        answered = [store = store_, store_name](int) { store->remove(store_name); };
    } else if (event == StepExchange::EVENT_STARTED) {
        answered = [machine, id = start.step_id, dispatch = start.dispatch_time](int answer) {
            if (answer != 0) return;
            if (Startd* daemon = Startd::theStartd) daemon->startNotWanted(machine, id, dispatch);
        };
    }
    const StepStatusBody body{start.step_id, start.dispatch_time, machine, event, wait_status, text, usage, starter};
    q->enqueue(new StepStatusOutboundTransaction(body, std::move(answered)), m);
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
                 endRunningSteps(StepRun::BY_FLUSH, m ? machine : string()));
    } else if (command == 46) {
        {
            std::lock_guard<std::mutex> hold(state_lock_);
            (m ? m->flushed : state_.flushed) = false;
            (m ? m->suspended : state_.suspended) = false;
            dprintfx(D_ALWAYS, "%s: resumed; %d steps running.\n", name, m ? m->running : state_.running);
        }
        holdSteps(machine, false);
    }
    // Every order asks for a fresh report: VerifyJobs for its own sake, Flush and Resume because
    // the machine's state changed.
    queueStartdInfo(machine);
    if (command == 50) queueVerifyEvents(machine);
}

int Startd::holdSteps(const string& machine, bool on) {
    std::vector<std::shared_ptr<StepRun>> runs;
    {
        std::lock_guard<std::mutex> hold(state_lock_);
        for (auto& [key, run] : steps_)
            if (run->machine() == machine) runs.push_back(run);
    }
    int n = 0;
    for (auto& run : runs) n += run->holdForMachine(on) > 0 ? 1 : 0;
    return n;
}

void Startd::suspendMachines(const string& machine) {
    // An order that reached no served machine's address (the master on the host of a daemon
    // that serves others) is for every machine the daemon serves.
    std::vector<string> machines = machine.empty() ? machineNames() : std::vector<string>{machine};
    for (const string& name : machines) {
        Served* m = served(name);
        {
            std::lock_guard<std::mutex> hold(state_lock_);
            (m ? m->suspended : state_.suspended) = true;
        }
        dprintfx(D_ALWAYS, "%s: suspended; it takes no new steps and %d running steps are stopped.\n",
                 m ? name.c_str() : myName(), holdSteps(name, true));
        queueStartdInfo(name);
    }
}

void Startd::captureEvent(const string& event) {
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> hold(state_lock_);
        for (auto& [key, run] : steps_)
            lines.push_back(std::string(run->request().step_id.c_str()) + " of " + run->request().owner.c_str() +
                            " on " + run->machine().c_str());
    }
    dprintfx(D_ALWAYS, "Accounting event \"%s\": %d steps running%s\n", event.c_str(), static_cast<int>(lines.size()),
             lines.empty() ? "." : ":");
    for (const std::string& l : lines)
        dprintfx(D_ALWAYS, "Accounting event \"%s\": step %s.\n", event.c_str(), l.c_str());
}

void Startd::centralManagerUp() {
    dprintfx(D_ALWAYS, "%s: the central manager %s is up; the machine is reported again.\n", myName(),
             cmHost().c_str());
    queueSendAllAdapters();
    queueStartdInfo();
}

void Startd::queueVerifyEvents(const string& machine) {
    // The job-queue daemons: those of the configuration and those a running step came from (a
    // name and its aliases are one), each with one reference and its queue from this machine.
    std::map<Machine*, MachineQueue*> daemons;
    std::map<std::string, Machine*> by_host;
    auto add = [&](const string& host) {
        if (by_host.count(host.c_str())) return;
        Machine* m = Machine::get_machine(host.c_str());
        if (!m) return;
        if (daemons.count(m)) {
            by_host[host.c_str()] = m;
            m->rel_ref(__PRETTY_FUNCTION__);  // the map holds one reference
            return;
        }
        Machine* peer = nullptr;
        MachineQueue* q = scheddQueueFor(machine, m->name(), peer);
        if (peer) peer->rel_ref(__PRETTY_FUNCTION__);
        if (!q) {
            m->rel_ref(__PRETTY_FUNCTION__);
            return;
        }
        daemons[m] = q;
        by_host[host.c_str()] = m;
    };
    for (GnConfig* stanza : GnConfig::stanzas(GN_STANZA_MACHINE)) {
        // The "default" stanza names no machine: it gives the others their values.
        auto* config = dynamic_cast<GnMachineConfig*>(stanza);
        if (config && config->schedd_runs_here && stanza->getMyName() != "default") add(stanza->getMyName());
        stanza->rel_ref(__PRETTY_FUNCTION__);
    }
    std::vector<string> hosts;
    {
        std::lock_guard<std::mutex> hold(state_lock_);
        for (auto& [id, run] : steps_)
            if (run->machine() == machine) hosts.push_back(run->request().schedd_host);
    }
    for (const string& host : hosts) add(host);
    {
        // The list is taken and queued as one under the state lock: a step that starts after it
        // has its "started" event queued behind this event.
        std::lock_guard<std::mutex> hold(state_lock_);
        std::map<Machine*, std::vector<string>> ids;
        for (auto& [m, q] : daemons) ids[m];
        for (auto& [id, run] : steps_) {
            if (run->machine() != machine) continue;
            auto it = by_host.find(run->request().schedd_host.c_str());
            if (it != by_host.end()) ids[it->second].push_back(run->request().step_id);
        }
        for (auto& [m, list] : ids) {
            string text;
            for (const string& id : list) text += (text.empty() ? "" : " ") + id;
            dprintfx(D_ALWAYS, "Verify event to %s: %d steps%s%s.\n", m->name().c_str(), static_cast<int>(list.size()),
                     list.empty() ? "" : ": ", text.c_str());
            daemons[m]->enqueue(new StepStatusOutboundTransaction(string(), 0, machine, StepExchange::EVENT_VERIFY,
                                                                  static_cast<int>(list.size()), text),
                                m);
        }
    }
    for (auto& [m, q] : daemons) m->rel_ref(__PRETTY_FUNCTION__);
}
