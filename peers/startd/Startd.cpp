#include "peers/startd/Startd.h"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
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
    if (theStartd == this) theStartd = nullptr;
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
    table.set(50, "VerifyJobs", CommandDriver<StartdOrderInboundTransaction>::run);
    table.set(47, "Flush", CommandDriver<StartdOrderInboundTransaction>::run);
    table.set(46, "Resume", CommandDriver<StartdOrderInboundTransaction>::run);
    table.set(90, "StepLimitCmd", CommandDriver<StepLimitOrderInboundTransaction>::run);
    table.set(StepExchange::START_STEP, "StartStep", CommandDriver<StartStepInboundTransaction>::run);
    table.set(StepExchange::STEP_SIGNAL, "StepSignal", CommandDriver<StepSignalInboundTransaction>::run);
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
    return true;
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
    sendShutdownNotice(27);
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
    std::set<std::string> hosts;
    {
        std::lock_guard<std::mutex> hold(state_lock_);
        for (auto& run : ended_) hosts.insert(run->request().schedd_host.c_str());
    }
    for (const std::string& host : hosts) {
        Machine* m = Machine::find_machine(host.c_str(), 1);
        if (!m) continue;
        if (!m->scheddQueue()->waitIdle(TransSettings::current().connect_timeout_ms + 5000))
            dprintfx(D_ALWAYS, "%s: the events to %s did not go out in time.\n", myName(), host.c_str());
        m->rel_ref(__PRETTY_FUNCTION__);
    }
}

Startd::State Startd::state() {
    std::lock_guard<std::mutex> hold(state_lock_);
    return state_;
}

void Startd::queueStartdInfo() {
    std::lock_guard<std::mutex> hold(state_lock_);
    if (stopping_ || StartdInfoOutboundTransaction::waiting() > 0) return;
    queueNegotiator(new StartdInfoOutboundTransaction(machineName()));
}

void Startd::queueSendAllAdapters() {
    std::lock_guard<std::mutex> hold(state_lock_);
    if (!stopping_) queueNegotiator(new SendAllAdaptersOutboundTransaction(machineName()));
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

int Startd::endRunningSteps(bool by_flush) {
    std::vector<std::shared_ptr<StepRun>> runs;
    {
        std::lock_guard<std::mutex> hold(state_lock_);
        for (auto& [id, run] : steps_) runs.push_back(run);
    }
    for (auto& run : runs) run->end(endGraceMs(), by_flush);
    return static_cast<int>(runs.size());
}

std::shared_ptr<StepRun> Startd::findStep(const string& step_id) {
    std::lock_guard<std::mutex> hold(state_lock_);
    auto it = steps_.find(step_id.c_str());
    return it == steps_.end() ? nullptr : it->second;
}

bool Startd::runsStep(const string& step_id) { return findStep(step_id) != nullptr; }

void Startd::limitPassed(StepRun& run, int kind) {
    const StepStart& s = run.request();
    const bool hard = kind == StepRun::HARD_LIMIT;
    std::lock_guard<std::mutex> hold(state_lock_);
    auto it = steps_.find(s.step_id.c_str());
    if (it == steps_.end() || it->second.get() != &run || stopping_) return;
    dprintfx(D_ALWAYS, "Step %s has passed its %s wall-clock limit of %d seconds; the central manager is told.\n",
             s.step_id.c_str(), hard ? "hard" : "soft", hard ? s.hard_limit : s.soft_limit);
    queueNegotiator(new StepLimitNoticeOutboundTransaction(s.step_id, kind, limit_retries_));
}

bool Startd::stepLimit(const string& step_id, int kind) {
    std::shared_ptr<StepRun> run = findStep(step_id);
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

bool Startd::acceptJobQueueOrder(const char* command, Machine* peer, GnStream& stream) {
    string why;
    if (fromJobQueueDaemon(peer, stream.userName(), why)) return true;
    dprintfx(D_ALWAYS, "%s from %s (%s) refused and closed: %s.\n", command, peer ? peer->name().c_str() : "?",
             stream.getIdentity().c_str(), why.c_str());
    return false;
}

int Startd::signalStep(const string& step_id, int action) {
    std::shared_ptr<StepRun> run = findStep(step_id);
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

int Startd::startStep(const StepStart& start, string& why) {
    auto run = std::make_shared<StepRun>(start);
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
        if (state_.flushed) {
            why = "the machine is in state Flush";
            return StepExchange::FLUSHED;
        }
        if (steps_.count(start.step_id.c_str())) {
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
    dprintfx(D_ALWAYS, "Step %s of %s (group %s) from %s: %s, %d task instances, environment: %s.\n",
             start.step_id.c_str(), start.owner.c_str(), start.group.c_str(), start.schedd_host.c_str(),
             start.program.empty() ? "its job command file" : start.program.c_str(), start.instances,
             names.empty() ? "none" : names.c_str());
    {
        // Counted as running before its children start: one that ends at once finds it.
        std::lock_guard<std::mutex> hold(state_lock_);
        steps_[start.step_id.c_str()] = run;
        ++state_.running;
    }
    // The limits are armed before a child runs, so that the end of one that ends at once
    // finds them to cancel.
    run->startLimits();
    if (!run->start(why)) {
        run->startReported();
        std::lock_guard<std::mutex> hold(state_lock_);
        steps_.erase(start.step_id.c_str());
        --state_.running;
        return StepExchange::NOT_RUN;
    }
    if (run->execed() > 0) queueStepStatus(start, StepExchange::EVENT_STARTED, 0, "started");
    run->startReported();
    queueStartdInfo();
    return StepExchange::STARTED;
}

void Startd::startRefused(const StepStart& start, int code, const string& why) {
    if (code == StepExchange::RUNS_ALREADY || start.step_id.empty() || start.schedd_host.empty()) return;
    queueStepStatus(start, StepExchange::EVENT_REFUSED, code, why);
}

void Startd::instanceEnded(StepRun& run, bool last) {
    if (!last) return;
    // A program that ended at once may be reaped before its start has queued "started".
    run.waitStartReported(10000);
    std::shared_ptr<StepRun> kept;
    {
        std::lock_guard<std::mutex> hold(state_lock_);
        auto it = steps_.find(run.request().step_id.c_str());
        if (it == steps_.end() || it->second.get() != &run) return;
        kept = it->second;
        steps_.erase(it);
        --state_.running;
        // Kept until the process manager has posted its instances' events.
        ended_.push_back(kept);
    }
    run.cancelTimers();
    run.removeCommandFile();
    int ws = run.endStatus();
    dprintfx(D_ALWAYS, "Step %s ended with wait status 0x%04x.\n", run.request().step_id.c_str(),
             static_cast<unsigned>(ws));
    queueStepStatus(run.request(), StepExchange::EVENT_ENDED, ws, run.endedByFlush() ? "flushed" : "ended");
    queueStartdInfo();
}

void Startd::queueStepStatus(const StepStart& start, int event, int wait_status, const string& text) {
    Machine* m = Machine::get_machine(start.schedd_host.c_str());
    if (!m) {
        dprintfx(D_ALWAYS, "StepStatus %s of step %s: the job-queue host %s is unknown; it is not sent.\n",
                 StepStatusOutboundTransaction::eventName(event), start.step_id.c_str(), start.schedd_host.c_str());
        return;
    }
    m->scheddQueue()->enqueue(new StepStatusOutboundTransaction(start.step_id, start.dispatch_time, machineName(),
                                                                event, wait_status, text),
                              m);
    m->rel_ref(__PRETTY_FUNCTION__);
}

void Startd::takeOrder(int command) {
    if (command == 47) {
        {
            std::lock_guard<std::mutex> hold(state_lock_);
            state_.flushed = true;
        }
        dprintfx(D_ALWAYS, "%s: flushed; %d running steps are ended.\n", myName(), endRunningSteps(true));
    } else if (command == 46) {
        std::lock_guard<std::mutex> hold(state_lock_);
        state_.flushed = false;
        dprintfx(D_ALWAYS, "%s: resumed; %d steps running.\n", myName(), state_.running);
    }
    // Every order asks for a fresh report: VerifyJobs for its own sake, Flush and Resume because
    // the machine's state changed.
    queueStartdInfo();
    if (command == 50) queueVerifyEvents();
}

void Startd::queueVerifyEvents() {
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
        auto* machine = dynamic_cast<GnMachineConfig*>(stanza);
        if (machine && machine->schedd_runs_here) daemonOf(stanza->getMyName());
        stanza->rel_ref(__PRETTY_FUNCTION__);
    }
    std::vector<std::pair<string, string>> running;  // host, step id
    {
        std::lock_guard<std::mutex> hold(state_lock_);
        for (auto& [id, run] : steps_) running.emplace_back(run->request().schedd_host, run->request().step_id);
    }
    for (auto& [host, id] : running)
        if (std::vector<string>* ids = daemonOf(host)) ids->push_back(id);
    for (auto& [m, ids] : by_daemon) {
        string text;
        for (const string& id : ids) text += (text.empty() ? "" : " ") + id;
        dprintfx(D_ALWAYS, "Verify event to %s: %d steps%s%s.\n", m->name().c_str(), static_cast<int>(ids.size()),
                 ids.empty() ? "" : ": ", text.c_str());
        m->scheddQueue()->enqueue(
            new StepStatusOutboundTransaction(string(), 0, machineName(), StepExchange::EVENT_VERIFY,
                                              static_cast<int>(ids.size()), text),
            m);
        m->rel_ref(__PRETTY_FUNCTION__);
    }
}
