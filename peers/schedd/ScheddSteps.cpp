// Schedd: the steps the central manager starts, from its orders through the execution daemons'
// answers and events to the job-state reports.

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <sstream>

#include "api/HistoryRecord.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "log/dprintf.h"
#include "peers/common/StepExchange.h"
#include "peers/common/StepUsage.h"
#include "peers/schedd/JobReportOutboundTransaction.h"
#include "peers/schedd/JobSpool.h"
#include "peers/schedd/Schedd.h"
#include "trans/Machine.h"
#include "trans/MachineQueue.h"

namespace {

// The states after which a step runs no more: its job leaves the queue once all its steps are in one.
bool ended(int state) {
    return state == Step::COMPLETED || state == Step::REMOVED || state == Step::NOTRUN || state == Step::CANCELED;
}

// With accounting on (ACCT = A_ON), the record of a step that has just ended goes to the
// history file, before the step gives its machines back.
void writeHistory(Step& step) {
    const GnCluster* c = GnConfig::this_cluster;
    if (!c || !c->acct_on) return;
    const string path = localHistoryFile();
    string why;
    if (path.empty()) why = "neither HISTORY nor SPOOL is set";
    else if (appendHistoryLine(path, HistoryRecord::ofStep(step, c->acct_detail != 0).toLine(), why) == 0) return;
    dprintfx(D_ALWAYS, "The history record of step %s was not written: %s.\n", step.id().c_str(), why.c_str());
}

// The signal that ends a dispatch heading for `end`.
int endAction(int end) { return end == StepProgress::VACATE ? StepExchange::VACATE : StepExchange::REMOVE; }

std::vector<std::string> words(const string& text) {
    std::vector<std::string> out;
    std::istringstream in(text.str());
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

// A limit in whole seconds as a StartStep carries it: 0 for none.
int limitSeconds(int64_t v) { return v <= 0 ? 0 : static_cast<int>(std::min<int64_t>(v, INT_MAX)); }

// What a job command file's "unlimited" stores.
constexpr int64_t kUnlimited = 2147483647;

// The kinds of limit the kernel sets on a process: GnLimit's kinds below this one follow its
// resource-limit numbers.
constexpr int kProcessKinds = GnLimit::LIMIT_NICE + 1;

// A process limit of the step as a StartStep carries it; false for one the job does not set.
// "unlimited" is -1. A value above it is taken as given: the size limits count bytes, and one of
// more than 2 GiB is a limit all the same.
bool processLimit(const GnLimit& l, StepStart::Limit& out) {
    if (l.kind() < 0 || l.kind() >= kProcessKinds || l.hard() < 0) return false;
    auto value = [](int64_t v) { return v == kUnlimited ? -1 : v; };
    out.resource = l.kind();
    out.hard = value(l.hard());
    out.soft = l.soft() < 0 ? out.hard : value(l.soft());
    return true;
}

// The process limits the step's job command file sets.
std::vector<StepStart::Limit> processLimits(const StepVars& v) {
    std::vector<StepStart::Limit> out;
    if (!v.holdsOtherLimits()) return out;
    StepStart::Limit l;
    for (int i = 0; i < StepVars::PROCESS_LIMITS; ++i)
        if (processLimit(v.processLimit(i), l)) out.push_back(l);
    for (int i = 0; i < StepVars::MORE_PROCESS_LIMITS; ++i)
        if (processLimit(v.moreProcessLimit(i), l)) out.push_back(l);
    return out;
}

// "STEP:VALUE" of a report control naming `id`; false when it names another step or does not
// read.
bool controlFor(const string& control, const string& id, int& value) {
    const std::string& c = control.str();
    const size_t colon = c.rfind(':');
    if (colon == std::string::npos || c.substr(0, colon) != id.str()) return false;
    char* end = nullptr;
    const long v = std::strtol(c.c_str() + colon + 1, &end, 10);
    if (end == c.c_str() + colon + 1 || *end || v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

// The machines the central manager gave the step's nodes: those of the start order's nodes,
// node by node, or none (the dispatch has ended). The step keeps them, in the spool too, so that
// the step's place travels with it to a central manager that fetches the daemon's jobs.
void assignMachines(Step& held, Step* sent) {
    std::vector<Node*> mine, theirs;
    UiLink<Node>* c = nullptr;
    while (Node* n = held.nodes().next(c)) mine.push_back(n);
    if (sent) {
        c = nullptr;
        while (Node* n = sent->nodes().next(c)) theirs.push_back(n);
    }
    for (size_t i = 0; i < mine.size(); ++i) {
        Node& n = *mine[i];
        for (;;) {
            Node::machine_cursor_t mc = nullptr;
            auto* a = n.machines()._list.next(mc);
            if (!a) break;
            if (!a->object || !n.removeMachine(a->object, mc)) {
                n.machines()._list.delete_elem(a, mc);
                delete a;
            }
        }
        if (i >= theirs.size()) continue;
        Node::machine_cursor_t from = nullptr;
        while (auto* a = theirs[i]->machines()._list.next(from)) {
            if (!a->object) continue;
            Node::machine_cursor_t to = nullptr;
            if (NodeMachineUsage* u = n.addMachine(a->object, to); u && a->attribute) u->count(a->attribute->count());
        }
    }
}

// The job number a step identifier "<machine>.<number>.<index>" names; 0 when it names none.
int jobNumberOfStep(const string& id) {
    const std::string& text = id.str();
    const size_t last = text.rfind('.');
    if (last == std::string::npos || last == 0) return 0;
    const size_t before = text.rfind('.', last - 1);
    const size_t from = before == std::string::npos ? 0 : before + 1;
    if (from == last || last - from > 9) return 0;
    int n = 0;
    for (size_t i = from; i < last; ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        n = n * 10 + (text[i] - '0');
    }
    return n;
}

}  // namespace

Step* Schedd::heldStep(const string& id, Job** job) {
    auto held = [&](Job* j) -> Step* {
        for (Step* s : JobSpool::stepsOf(*j))
            if (s->id() == id) {
                if (job) *job = j;
                return s;
            }
        return nullptr;
    };
    // Every event of a dispatch looks its step up: the job its identifier numbers first, the
    // whole queue only when that job does not hold it.
    const int number = jobNumberOfStep(id);
    auto it = number > 0 ? jobs_.find(number) : jobs_.end();
    if (it != jobs_.end())
        if (Step* s = held(it->second)) return s;
    for (auto& [n, j] : jobs_)
        if (n != number)
            if (Step* s = held(j)) return s;
    return nullptr;
}

void Schedd::setState(Step& step, int state) {
    if (step.state_code == state) return;
    dprintfx(D_ALWAYS, "Step %s: %s -> %s.\n", step.id().c_str(), Step::stateName(step.state_code),
             Step::stateName(state));
    step.previous_state = step.state_code;
    step.state_code = step.schedd_state = state;
    step.state_time = static_cast<int32_t>(std::time(nullptr));
}

void Schedd::keep(Job& job) {
    string why;
    std::vector<Step*> steps = JobSpool::stepsOf(job);
    // The file is written by the hold's commit, the job as it is now.
    Due due;
    due.job_id = job.id();
    if (!std::all_of(steps.begin(), steps.end(), [](Step* s) { return ended(s->state_code); })) {
        if (!spool_->prepareStore(job, due.change, why, &progress_))
            dprintfx(D_ALWAYS, "Job %s cannot be written to the spool: %s.\n", job.id().c_str(), why.c_str());
        else
            due_.push_back(std::move(due));
        return;
    }
    const int number = job.number;
    dprintfx(D_ALWAYS, "Job %s: every step has ended; it leaves the queue.\n", job.id().c_str());
    due.change = JobSpool::prepareRemove(number);
    due_.push_back(std::move(due));
    for (Step* s : steps) progress_.erase(s->id().str());
    waiting_.erase(number);
    auto it = jobs_.find(number);
    if (it != jobs_.end() && it->second == &job) {
        jobs_.erase(it);
        job.rel_ref(__PRETTY_FUNCTION__);
    }
}

void Schedd::queueReport(int command, const string& id, int dispatch_time, int code, const string& machine,
                         const string& cluster) {
    const PeerControls c = controls();
    int value = 0;
    auto once = [this](const char* name, const string& text) {
        return overrides_used_.insert(std::string(name) + "=" + text.str()).second;
    };
    if (command != 114 && command != 98 && command != 99 && controlFor(c.value("dispatch"), id, value) &&
        once("dispatch", c.value("dispatch"))) {
        dprintfx(D_ALWAYS, "The report of step %s carries dispatch time %d in place of %d (test control).\n",
                 id.c_str(), value, dispatch_time);
        dispatch_time = value;
    }
    if (command == 10 && controlFor(c.value("code"), id, value) && once("code", c.value("code"))) {
        dprintfx(D_ALWAYS, "The completion of step %s carries code %d in place of %d (test control).\n", id.c_str(),
                 value, code);
        code = value;
    }
    if (stopping_) return;
    const std::vector<int> held = c.numbers("hold_reports");
    if (std::find(held.begin(), held.end(), command) != held.end()) {
        dprintfx(D_ALWAYS, "%s (%d) for step %s held back (test control).\n",
                 JobReportOutboundTransaction::reportName(command), command, id.c_str());
        std::lock_guard<std::mutex> h(held_lock_);
        held_reports_.push_back({command, id, dispatch_time, code, machine, cluster});
        return;
    }
    // Until the central manager enables the queue it may not know the step yet: the jobs of a
    // SendAllJobs answer are taken in only when that order ends, and a report that overtook them
    // would be dropped there, leaving the step in the state of the answer (a step vacated while
    // its job was being sent would stay running there). The report waits with the held JobNews,
    // and goes behind them at the enable.
    if (cluster.empty() && !enabled_) {
        dprintfx(D_ALWAYS, "%s (%d) for step %s waits until the central manager enables the queue.\n",
                 JobReportOutboundTransaction::reportName(command), command, id.c_str());
        held_relays_.push_back(new JobReportOutboundTransaction(command, id, dispatch_time, code, machine));
        return;
    }
    if (!cluster.empty()) {
        dprintfx(D_ALWAYS, "%s (%d) for step %s queued to cluster %s.\n",
                 JobReportOutboundTransaction::reportName(command), command, id.c_str(), cluster.c_str());
        send(new JobReportOutboundTransaction(command, id, dispatch_time, code, machine), nullptr, cluster);
        return;
    }
    dprintfx(D_ALWAYS, "%s (%d) for step %s queued.\n", JobReportOutboundTransaction::reportName(command), command,
             id.c_str());
    send(new JobReportOutboundTransaction(command, id, dispatch_time, code, machine));
}

void Schedd::queueSignal(const string& id, int dispatch_time, const string& machine, int action) {
    if (stopping_) return;
    Machine* m = Machine::get_machine(machine.c_str());
    if (!m) return;
    const int retry = controls().retryMs();
    m->startdQueue()->setRetryDelay(retry >= 0 ? retry : defaultRetryMs());
    send(new StartdStepOutboundTransaction(id, dispatch_time, action), m);
}

void Schedd::queueLimits(const string& id, Step& step) {
    auto it = progress_.find(id.str());
    StepVars* v = step.stepVars();
    if (it == progress_.end() || it->second.end != StepProgress::RUN || !v) return;
    const StepProgress& p = it->second;
    const int hard = limitSeconds(v->wall_clock_limit().hard());
    const int soft = limitSeconds(v->wall_clock_limit().soft());
    for (const string& machine : p.activeMachines()) {
        Machine* m = Machine::get_machine(machine.c_str());
        if (m) send(new StartdStepOutboundTransaction(id, p.dispatch_time, hard, soft), m);
    }
}

void Schedd::queueStart(Job& job, Step& step, const StepProgress& p, const StepMachine& machine) {
    if (stopping_) return;
    StepStart o;
    o.step_id = step.id();
    o.dispatch_time = p.dispatch_time;
    o.schedd_host = machineName();
    o.owner = job.uname;
    o.group = job.group;
    if (Task* t = step.masterTask()) {
        o.program = t->taskVars().executable;
        for (const std::string& a : words(t->taskVars().arguments)) o.args.push_back(string(a));
    }
    // A step whose executable is the job command file runs the text kept at submission: the
    // file may have been changed or removed since, and need not be executable.
    if (!job.command_path.empty() && o.program == job.command_path && !job.command_file.empty()) o.program = string();
    if (StepVars* v = step.stepVars()) {
        for (int i = 0; i < v->environment.size(); ++i) o.env.push_back(v->environment[i]);
        o.iwd = v->iwd;
        o.input = v->input;
        o.output = v->output;
        o.error = v->error;
        o.hard_limit = limitSeconds(v->wall_clock_limit().hard());
        o.soft_limit = limitSeconds(v->wall_clock_limit().soft());
        o.limits = processLimits(*v);
        o.shell = v->shell;
        o.job_class = v->class_name;
    }
    o.mh_partition = step.mh_partition;
    o.instances = machine.tasks;
    o.command_file = job.command_file;
    Machine* m = Machine::get_machine(machine.name.c_str());
    if (!m) return;
    const int retry = controls().retryMs();
    m->startdQueue()->setRetryDelay(retry >= 0 ? retry : defaultRetryMs());
    send(new StartdStepOutboundTransaction(o), m);
}

void Schedd::endDispatch(const string& id, StepProgress& p, int end) {
    p.end = end;
    for (const string& machine : p.activeMachines()) queueSignal(id, p.dispatch_time, machine, endAction(end));
}

void Schedd::advance(Job& job, Step& step, StepProgress& p) {
    struct Report {
        int command;
        int dispatch_time;
        int code;
        string machine;
    };
    std::vector<Report> due;
    const string id = step.id();
    const int dispatch = p.dispatch_time;
    if (auto run = share_runs_.find(id.str()); run != share_runs_.end()) {
        advanceShares(job, step, p, run->second);
        return;
    }
    if (p.end == StepProgress::RUN) {
        // A step preempted before its tasks started stays Preempted while they start.
        if (!p.starting_sent && p.allAccepted()) {
            p.starting_sent = true;
            if (!p.suspend_on_start) {
                setState(step, Step::STARTING);
                due.push_back({114, dispatch, 0, string()});
            }
        }
        if (p.starting_sent && !p.started_sent && p.allStarted()) {
            p.started_sent = true;
            if (!p.suspend_on_start) {
                setState(step, Step::RUNNING);
                due.push_back({9, dispatch, 0, string()});
            }
        }
        if (p.signal_action >= 0 && p.signals_waiting == 0) {
            const bool suspended = p.signal_action == StepExchange::SUSPEND;
            p.signal_action = -1;
            setState(step, suspended ? Step::PREEMPTED : Step::RUNNING);
            due.push_back({suspended ? 98 : 99, dispatch, 0, string()});
        }
        if (p.started_sent && p.allDone()) {
            step.completion_code = p.code;
            step.completion_date = static_cast<int32_t>(std::time(nullptr));
            setState(step, Step::COMPLETED);
            writeHistory(step);
            assignMachines(step, nullptr);
            due.push_back({10, dispatch, p.code, string()});
            progress_.erase(id.str());
        }
    } else if (p.allDone()) {
        const int end = p.end;
        const string rejecting = p.rejecting;
        const int hold = p.hold_and_vacate ? 1 : 0;
        progress_.erase(id.str());
        if (end == StepProgress::REMOVE) {
            setState(step, Step::REMOVED);
            writeHistory(step);
        }
        step.dispatch_time = 0;
        step.host_list.clear();
        assignMachines(step, nullptr);
        if (end == StepProgress::REMOVE) {
            due.push_back({8, dispatch, 0, string()});
        } else {
            setState(step, Step::IDLE);
            due.push_back({end == StepProgress::REJECT ? 11 : 12, dispatch, end == StepProgress::REJECT ? 0 : hold,
                           rejecting});
        }
    }
    // Read before keep: a job whose last step has ended leaves the queue there. The owner hears
    // of the start and of the end (and a submitter that waits, of the end).
    std::vector<OwnerNotice::Notice> notices;
    for (const Report& r : due)
        if (r.command == 9 || r.command == 10 || r.command == 8)
            notices.push_back(OwnerNotice::of(r.command == 9    ? OwnerNotice::STARTED
                                              : r.command == 10 ? OwnerNotice::COMPLETED
                                                                : OwnerNotice::REMOVED,
                                              job, step));
    // The change is in the spool before any report of it goes.
    keep(job);
    for (const Report& r : due) queueReport(r.command, id, r.dispatch_time, r.code, r.machine);
    for (OwnerNotice::Notice& n : notices) owner_notice_.tell(std::move(n));
}

void Schedd::advanceShares(Job& job, Step& step, StepProgress& p, ShareRun& run) {
    struct Report {
        int command;
        int dispatch_time;
        int code;
        string cluster;  // empty: this daemon's central manager
    };
    std::vector<Report> due;
    const string id = step.id();
    auto every = [&p](const Share& share, auto test) {
        for (const string& name : share.machines) {
            const StepMachine* m = p.find(name);
            if (!m || !test(*m)) return false;
        }
        return true;
    };
    auto accepted = [](const StepMachine& m) {
        return m.state != StepMachine::QUEUED && m.state != StepMachine::REFUSED;
    };
    auto started = [](const StepMachine& m) {
        return m.state == StepMachine::STARTED || m.state == StepMachine::ENDED;
    };
    auto done = [](const StepMachine& m) { return m.done(); };
    bool finished = false;
    if (p.end == StepProgress::RUN) {
        // Each share as its own cluster's dispatch.
        for (auto& [cluster, share] : run.shares) {
            const string name(cluster);
            if (!share.starting_sent && every(share, accepted)) {
                share.starting_sent = true;
                due.push_back({114, share.dispatch_time, 0, name});
            }
            if (share.starting_sent && !share.started_sent && every(share, started)) {
                share.started_sent = true;
                due.push_back({9, share.dispatch_time, 0, name});
            }
            if (share.started_sent && !share.completed_sent && every(share, done)) {
                share.completed_sent = true;
                due.push_back({10, share.dispatch_time, p.code, name});
            }
        }
        // The whole step, once the main cluster has ordered it: started when every run
        // cluster's share has started, completed when all have completed.
        auto all = [&run](bool Share::*sent) {
            for (const string& cluster : run.run_clusters) {
                auto it = run.shares.find(cluster.str());
                if (it == run.shares.end() || !(it->second.*sent)) return false;
            }
            return true;
        };
        if (run.main_ordered && !run.started_sent && all(&Share::started_sent)) {
            run.started_sent = true;
            setState(step, Step::RUNNING);
            due.push_back({114, run.main_dispatch_time, 0, string()});
            due.push_back({9, run.main_dispatch_time, 0, string()});
        }
        if (run.started_sent && all(&Share::completed_sent) && p.allDone()) {
            step.completion_code = p.code;
            step.completion_date = static_cast<int32_t>(std::time(nullptr));
            setState(step, Step::COMPLETED);
            writeHistory(step);
            assignMachines(step, nullptr);
            due.push_back({10, run.main_dispatch_time, p.code, string()});
            finished = true;
        }
    } else if (p.allDone()) {
        // The dispatch ended short of its end: each cluster that holds a share, and the main
        // cluster once it ordered the start, hear that the step was vacated or removed.
        const int command = p.end == StepProgress::REMOVE ? 8 : 12;
        for (auto& [cluster, share] : run.shares) due.push_back({command, share.dispatch_time, 0, string(cluster)});
        if (run.main_ordered) due.push_back({command, run.main_dispatch_time, 0, string()});
        if (p.end == StepProgress::REMOVE) {
            setState(step, Step::REMOVED);
            writeHistory(step);
        } else {
            setState(step, Step::IDLE);
        }
        step.dispatch_time = 0;
        step.host_list.clear();
        assignMachines(step, nullptr);
        finished = true;
    }
    if (finished) {
        progress_.erase(id.str());
        share_runs_.erase(id.str());
    }
    keep(job);
    for (const Report& r : due) queueReport(r.command, id, r.dispatch_time, r.code, string(), r.cluster);
}

bool Schedd::jobStart(const string& id, Step& sent) {
    QueueHold hold(*this);
    Job* job = nullptr;
    Step* step = spool_ ? heldStep(id, &job) : nullptr;
    if (!step) {
        dprintfx(D_ALWAYS, "JobStart for step %s: no such step is queued here.\n", id.c_str());
        return false;
    }
    auto it = progress_.find(id.str());
    if (it != progress_.end()) {
        if (it->second.dispatch_time == sent.dispatch_time) {
            dprintfx(D_ALWAYS, "JobStart for step %s: the start of dispatch time %d is under way already.\n",
                     id.c_str(), sent.dispatch_time);
            return true;
        }
        dprintfx(D_ALWAYS, "JobStart for step %s: the step's dispatch of time %d is still under way; refused.\n",
                 id.c_str(), it->second.dispatch_time);
        return false;
    }
    if (ended(step->state_code)) {
        dprintfx(D_ALWAYS, "JobStart for step %s: the step is %s; refused.\n", id.c_str(), step->stateName());
        return false;
    }
    StepProgress p;
    p.dispatch_time = sent.dispatch_time;
    p.machines = StepProgress::machinesOf(sent);
    if (p.machines.empty() || p.machines.size() > static_cast<size_t>(StepProgress::kMaxMachines)) {
        dprintfx(D_ALWAYS, "JobStart for step %s names %d machines; refused.\n", id.c_str(),
                 static_cast<int>(p.machines.size()));
        return false;
    }
    step->dispatch_time = sent.dispatch_time;
    // The torus partition the central manager allocated goes to the execution daemons.
    step->mh_partition = sent.mh_partition;
    step->host_list.clear();
    assignMachines(*step, &sent);
    string names;
    for (const StepMachine& m : p.machines) {
        step->host_list.insert(m.name);
        names += " " + m.name + " (" + string(m.tasks) + ")";
    }
    step->completion_code = 0;
    setState(*step, Step::PENDING);
    StepProgress& kept = progress_[id.str()] = p;
    dprintfx(D_ALWAYS, "Step %s is started with dispatch time %d on%s.\n", id.c_str(), p.dispatch_time,
             names.c_str());
    keep(*job);
    for (const StepMachine& m : kept.machines) queueStart(*job, *step, kept, m);
    return true;
}

bool Schedd::jobFlags(const string& id, const std::vector<int>& values) {
    QueueHold hold(*this);
    Job* job = nullptr;
    Step* step = spool_ && !values.empty() ? heldStep(id, &job) : nullptr;
    if (!step) {
        dprintfx(D_ALWAYS, "JobFlags for step %s: no such step is queued here.\n", id.c_str());
        return false;
    }
    const uint32_t mask = Step::SCHEDD_FLAGS_MASK;
    step->flags = (step->flags & ~mask) | (static_cast<uint32_t>(values[0]) & mask);
    if (values.size() >= 3) {
        step->hold_time = values[1];
        step->user_hold_start = values[2];
    }
    if (values.size() >= 4) step->system_hold_start = values[3];
    dprintfx(D_ALWAYS, "Step %s: flags 0x%x kept.\n", id.c_str(), step->flags);
    keep(*job);
    return true;
}

bool Schedd::jobPrio(const string& id, int prio) {
    QueueHold hold(*this);
    Job* job = nullptr;
    Step* step = spool_ ? heldStep(id, &job) : nullptr;
    if (!step) {
        dprintfx(D_ALWAYS, "JobPrio for step %s: no such step is queued here.\n", id.c_str());
        return false;
    }
    step->prio = prio;
    keep(*job);
    return true;
}

bool Schedd::jobNotRun(const string& id, const string& messages) {
    QueueHold hold(*this);
    Job* job = nullptr;
    Step* step = spool_ ? heldStep(id, &job) : nullptr;
    if (!step) {
        dprintfx(D_ALWAYS, "JobNotRun for step %s: no such step is queued here.\n", id.c_str());
        return false;
    }
    step->setMessages(messages);
    const bool ending = !ended(step->state_code);
    setState(*step, Step::NOTRUN);
    if (ending) writeHistory(*step);
    // The owner hears why, in the step's error (or output) file and by mail, and a submitter
    // that waits hears of the end; read before keep, which may take the job out of the queue.
    std::optional<OwnerNotice::Notice> notice;
    if (ending) notice = OwnerNotice::of(OwnerNotice::NOT_RUN, *job, *step);
    keep(*job);
    if (notice) owner_notice_.tell(std::move(*notice));
    return true;
}

bool Schedd::machineDown(const string& id, const std::vector<string>& machines) {
    QueueHold hold(*this);
    Job* job = nullptr;
    Step* step = spool_ ? heldStep(id, &job) : nullptr;
    auto it = progress_.find(id.str());
    if (!step || it == progress_.end()) {
        dprintfx(D_ALWAYS, "MachineDown for step %s: no such step runs here.\n", id.c_str());
        return step != nullptr;
    }
    machinesGone(it->second, machines);
    vacateDispatch(*job, *step, it->second);
    return true;
}

bool Schedd::machinesGone(StepProgress& p, const std::vector<string>& machines) {
    // What ran on a machine that is down has gone with it.
    bool gone = false;
    for (const string& name : machines)
        if (StepMachine* m = p.find(name); m && !m->done()) {
            m->state = StepMachine::ENDED;
            gone = true;
        }
    return gone;
}

void Schedd::vacateDispatch(Job& job, Step& step, StepProgress& p) {
    if (p.end == StepProgress::RUN) endDispatch(step.id(), p, StepProgress::VACATE);
    advance(job, step, p);
}

int Schedd::purgeMachines(const std::vector<string>& names) {
    // The names as given and as the machines known by them are called.
    std::vector<string> machines;
    for (const string& name : names) {
        machines.push_back(name);
        if (Machine* m = Machine::get_machine(name.c_str())) {
            if (m->name() != name) machines.push_back(m->name());
            m->rel_ref(__PRETTY_FUNCTION__);
        }
    }
    QueueHold hold(*this);
    if (!spool_) return 0;
    std::vector<string> ids;
    for (auto& [id, p] : progress_) ids.push_back(string(id));
    int purged = 0;
    for (const string& id : ids) {
        Job* job = nullptr;
        Step* step = heldStep(id, &job);
        auto it = progress_.find(id.str());
        if (!step || it == progress_.end()) continue;
        if (!machinesGone(it->second, machines)) continue;
        dprintfx(D_ALWAYS, "Purge: step %s has tasks on a purged machine; it is vacated.\n", id.c_str());
        vacateDispatch(*job, *step, it->second);
        ++purged;
    }
    return purged;
}

bool Schedd::preemptJob(const string& id) {
    return signalRunningStep(id, StepExchange::SUSPEND, Step::PREEMPT_PENDING, "PreemptJob");
}

bool Schedd::resumeJob(const string& id) {
    return signalRunningStep(id, StepExchange::RESUME, Step::RESUME_PENDING, "ResumeJob");
}

bool Schedd::signalRunningStep(const string& id, int action, int pending_state, const char* order) {
    QueueHold hold(*this);
    Job* job = nullptr;
    Step* step = spool_ ? heldStep(id, &job) : nullptr;
    auto it = progress_.find(id.str());
    if (step && it != progress_.end() && it->second.end == StepProgress::RUN) {
        StepProgress& p = it->second;
        if (action == StepExchange::SUSPEND && !p.allStarted()) {
            // Tasks that have not started yet are suspended as they start; with none running
            // anywhere the step is preempted now.
            p.suspend_on_start = true;
            if (p.activeMachines().empty()) {
                setState(*step, Step::PREEMPTED);
                keep(*job);
                queueReport(98, id, p.dispatch_time, 0, string());
                return true;
            }
        } else if (action == StepExchange::RESUME && p.suspend_on_start) {
            p.suspend_on_start = false;
            if (p.activeMachines().empty()) {
                // Nothing was suspended: the start goes on as it was.
                setState(*step, p.starting_sent ? Step::STARTING : Step::PENDING);
                keep(*job);
                queueReport(99, id, p.dispatch_time, 0, string());
                return true;
            }
        }
    }
    if (!step || it == progress_.end() || it->second.end != StepProgress::RUN ||
        it->second.activeMachines().empty()) {
        dprintfx(D_ALWAYS, "%s for step %s: no such step runs here.\n", order, id.c_str());
        return step != nullptr;
    }
    StepProgress& p = it->second;
    const std::vector<string> active = p.activeMachines();
    p.signal_action = action;
    p.signals_waiting = static_cast<int>(active.size());
    setState(*step, pending_state);
    keep(*job);
    for (const string& m : active) queueSignal(id, p.dispatch_time, m, action);
    return true;
}

bool Schedd::jobTerminate(const string& id, int kind, bool tell_hold) {
    QueueHold hold(*this);
    Job* job = nullptr;
    Step* step = spool_ ? heldStep(id, &job) : nullptr;
    if (!step) {
        dprintfx(D_ALWAYS, "JobTerminate for step %s: no such step is queued here.\n", id.c_str());
        return false;
    }
    const int32_t now = static_cast<int32_t>(std::time(nullptr));
    if (kind == 2) {
        step->flags |= Step::USER_HOLD;
        step->user_hold_start = now;
    } else if (kind == 3) {
        step->flags |= Step::SYSTEM_HOLD;
        step->system_hold_start = now;
    }
    const int end = kind == 0 ? StepProgress::REMOVE : StepProgress::VACATE;
    auto it = progress_.find(id.str());
    if (it != progress_.end()) {
        if (tell_hold && kind == 2) it->second.hold_and_vacate = true;
        endDispatch(id, it->second, end);
        advance(*job, *step, it->second);
        return true;
    }
    // Not running: the report goes at once.
    const int dispatch = step->dispatch_time;
    std::optional<OwnerNotice::Notice> notice;
    if (end == StepProgress::REMOVE) {
        const bool ending = !ended(step->state_code);
        setState(*step, Step::REMOVED);
        if (ending) writeHistory(*step);
        if (ending) notice = OwnerNotice::of(OwnerNotice::REMOVED, *job, *step);
    }
    keep(*job);
    queueReport(end == StepProgress::REMOVE ? 8 : 12, id, dispatch, 0, string());
    if (notice) owner_notice_.tell(std::move(*notice));
    return true;
}

void Schedd::startAnswered(const string& id, int dispatch_time, const string& machine, int code,
                           const string& reason) {
    QueueHold hold(*this);
    Job* job = nullptr;
    Step* step = spool_ ? heldStep(id, &job) : nullptr;
    auto it = progress_.find(id.str());
    StepMachine* m = step && it != progress_.end() && it->second.dispatch_time == dispatch_time
                         ? it->second.find(machine)
                         : nullptr;
    if (!m || m->state != StepMachine::QUEUED) return;
    StepProgress& p = it->second;
    if (code == StepExchange::STARTED) {
        m->state = StepMachine::ACCEPTED;
        tasksTaken(id, p, machine);
    } else {
        m->state = StepMachine::REFUSED;
        dprintfx(D_ALWAYS, "Step %s: machine %s refused the start (%d): %s.\n", id.c_str(), machine.c_str(), code,
                 reason.c_str());
        if (p.end == StepProgress::RUN) {
            p.rejecting = machine;
            endDispatch(id, p, StepProgress::REJECT);
        }
    }
    advance(*job, *step, p);
}

void Schedd::tasksTaken(const string& id, StepProgress& p, const string& machine) {
    // The dispatch is ending meanwhile: so do its tasks here.
    if (p.end != StepProgress::RUN) queueSignal(id, p.dispatch_time, machine, endAction(p.end));
    // The step was preempted before its tasks here started: they are suspended now.
    else if (p.suspend_on_start) {
        if (p.signal_action == StepExchange::SUSPEND) ++p.signals_waiting;
        queueSignal(id, p.dispatch_time, machine, StepExchange::SUSPEND);
    }
}

bool Schedd::startWanted(const string& id, int dispatch_time, const string& machine) {
    QueueHold hold(*this);
    auto it = progress_.find(id.str());
    if (it == progress_.end() || it->second.dispatch_time != dispatch_time) return false;
    const StepMachine* m = it->second.find(machine);
    // A dispatch that is ending still takes the answer: the tasks may run there already.
    return m && m->state == StepMachine::QUEUED;
}

void Schedd::signalAnswered(const string& id, int dispatch_time, const string& machine, int action, int code) {
    // New limits change nothing of the dispatch; a machine that did not take them keeps the old
    // ones, and its limit notice reaches the central manager, which holds the new ones.
    if (action == StepExchange::LIMITS) return;
    if (action == StepExchange::CHECKPOINT) {
        // A machine that cannot order the checkpoint has its outcome now: it failed.
        if (code != 0)
            checkpointEnded(id, nullptr, machine, -1,
                            "The checkpoint of job step " + id + " cannot be ordered on " + machine + ".");
        return;
    }
    QueueHold hold(*this);
    Job* job = nullptr;
    Step* step = spool_ ? heldStep(id, &job) : nullptr;
    auto it = progress_.find(id.str());
    StepMachine* m = step && it != progress_.end() && it->second.dispatch_time == dispatch_time
                         ? it->second.find(machine)
                         : nullptr;
    if (!m) return;
    StepProgress& p = it->second;
    const bool ending = action == StepExchange::REMOVE || action == StepExchange::VACATE;
    if (ending && code != 0 && !m->done()) {
        // The machine runs nothing of the step (any more): nothing is left to end there.
        m->state = StepMachine::ENDED;
    } else if (ending && m->state == StepMachine::QUEUED) {
        m->state = StepMachine::ACCEPTED;
    } else if (!ending && action == p.signal_action && p.signals_waiting > 0) {
        --p.signals_waiting;
    } else {
        return;
    }
    advance(*job, *step, p);
}

int Schedd::stepStatus(const string& machine, const StepStatusBody& body) {
    FairShareCharge charge;
    int taken = 0;
    {
        QueueHold hold(*this);
        taken = stepStatusHeld(machine, body, charge);
    }
    // The table's own file is written outside the queue lock; the table goes once it holds
    // the step's usage.
    if (charge.cpu > 0.0 && fair_share_) {
        fair_share_->addUsage(charge.owner, charge.group, charge.cpu);
        sendFairShare(true);
    }
    return taken;
}

int Schedd::stepStatusHeld(const string& machine, const StepStatusBody& body, FairShareCharge& charge) {
    const string& id = body.step_id;
    const int dispatch_time = body.dispatch_time, event = body.event, wait_status = body.wait_status;
    const string& text = body.text;
    if (!spool_) return 0;
    if (event == StepExchange::EVENT_VERIFY) {
        // The steps the machine runs for this daemon; a dispatch held as started there that it
        // does not list has lost its tasks there and is vacated. One only accepted there may
        // have started after the list was made: its "started" event comes behind the list.
        const std::vector<std::string> listed = words(text);
        std::vector<std::string> lost;
        for (auto& [sid, p] : progress_)
            if (StepMachine* m = p.find(machine);
                m && m->state == StepMachine::STARTED && std::find(listed.begin(), listed.end(), sid) == listed.end())
                lost.push_back(sid);
        for (const std::string& sid : lost) {
            Job* job = nullptr;
            Step* step = heldStep(string(sid), &job);
            auto it = progress_.find(sid);
            if (!step || it == progress_.end()) continue;
            dprintfx(D_ALWAYS, "Step %s does not run on %s any more (verify event); it is vacated.\n", sid.c_str(),
                     machine.c_str());
            it->second.find(machine)->state = StepMachine::ENDED;
            if (it->second.end == StepProgress::RUN) endDispatch(string(sid), it->second, StepProgress::VACATE);
            advance(*job, *step, it->second);
        }
        return 1;
    }
    Job* job = nullptr;
    Step* step = heldStep(id, &job);
    auto it = progress_.find(id.str());
    StepMachine* m = step && it != progress_.end() && it->second.dispatch_time == dispatch_time
                         ? it->second.find(machine)
                         : nullptr;
    if (!m) {
        dprintfx(D_ALWAYS, "StepStatus from %s for step %s (dispatch time %d): no such dispatch runs there.\n",
                 machine.c_str(), id.c_str(), dispatch_time);
        return 0;
    }
    StepProgress& p = it->second;
    static const char* const kEvents[] = {"started", "ended", "refused"};
    dprintfx(D_ALWAYS, "StepStatus %s of step %s from %s (wait status 0x%04x).\n",
             event >= 0 && event < 3 ? kEvents[event] : "?", id.c_str(), machine.c_str(),
             static_cast<unsigned>(wait_status));
    switch (event) {
    case StepExchange::EVENT_STARTED:
        // Tasks that run where the dispatch has given the machine up: nothing wants them (the
        // execution daemon ends them on the answer 0).
        if (m->done()) {
            dprintfx(D_ALWAYS, "Step %s: machine %s is done with the dispatch of time %d; its start is not taken.\n",
                     id.c_str(), machine.c_str(), dispatch_time);
            return 0;
        }
        if (m->state != StepMachine::QUEUED && m->state != StepMachine::ACCEPTED) break;
        // The event may come before the start's answer, which then finds the machine past
        // QUEUED and does nothing: a dispatch that is ending meanwhile ends the tasks here, and
        // one preempted before they started suspends them, as soon as they are known to run.
        if (m->state == StepMachine::QUEUED) tasksTaken(id, p, machine);
        m->state = StepMachine::STARTED;
        break;
    case StepExchange::EVENT_ENDED: {
        if (m->done()) break;
        m->state = StepMachine::ENDED;
        if (wait_status != 0 && p.code == 0) p.code = wait_status;
        // What the step's programs used there adds to what it used elsewhere and in its
        // earlier dispatches; the machine's event is taken once, so it is counted once.
        rusage64 used = step->step_rusage;
        addUsage(used, body.usage);
        step->step_rusage = used;
        rusage64 starters = step->starter_rusage;
        addUsage(starters, body.starter);
        step->starter_rusage = starters;
        charge.owner = job->owner();
        if (StepVars* v = step->stepVars()) charge.group = v->group_name;
        charge.cpu = cpuSeconds(body.usage);
        dprintfx(D_ALWAYS, "Step %s used %d.%06d s user and %d.%06d s system time on %s.\n", id.c_str(),
                 body.usage.ru_utime_sec, body.usage.ru_utime_usec, body.usage.ru_stime_sec, body.usage.ru_stime_usec,
                 machine.c_str());
        // The machine ended the tasks there (its Flush, its execution daemon's stop, or tasks lost
        // with an execution daemon): the step is vacated.
        if (text != "ended" && p.end == StepProgress::RUN) endDispatch(id, p, StepProgress::VACATE);
        break;
    }
    case StepExchange::EVENT_REFUSED:
        if (m->done()) break;
        m->state = StepMachine::REFUSED;
        if (p.end == StepProgress::RUN) {
            p.rejecting = machine;
            endDispatch(id, p, StepProgress::REJECT);
        }
        break;
    default: return 0;
    }
    advance(*job, *step, p);
    return 1;
}

void Schedd::resumeDispatches() {
    QueueHold hold(*this);
    std::vector<std::string> ids;
    for (auto& entry : progress_) ids.push_back(entry.first);
    for (const std::string& sid : ids) {
        Job* job = nullptr;
        const string id(sid);
        Step* step = heldStep(id, &job);
        auto it = progress_.find(sid);
        if (!step || it == progress_.end()) {
            progress_.erase(sid);
            continue;
        }
        StepProgress& p = it->second;
        dprintfx(D_ALWAYS, "Step %s: the dispatch of time %d goes on.\n", sid.c_str(), p.dispatch_time);
        for (const StepMachine& m : p.machines) {
            if (p.end == StepProgress::RUN && m.state == StepMachine::QUEUED)
                queueStart(*job, *step, p, m);
            else if (p.end != StepProgress::RUN && !m.done())
                queueSignal(id, p.dispatch_time, m.name, endAction(p.end));
            else if (p.signal_action >= 0 && m.active())
                queueSignal(id, p.dispatch_time, m.name, p.signal_action);
        }
        if (p.signal_action >= 0) p.signals_waiting = static_cast<int>(p.activeMachines().size());
        advance(*job, *step, p);
    }
}
