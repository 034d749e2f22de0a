/*
 * Runs a negotiator's dispatch cycle inside one process, on made-up machines and queued steps, and
 * times it. Building the object installs a settable clock and a silent log, writes and reads a
 * temporary configuration, then enters machines first and steps after. A cycle does the pending
 * work and one scheduler pass; the orders it produces land in a local queue, which is then drained
 * by code that plays the job-queue daemon, acknowledging starts and later reporting completions.
 * The measuring loop moves the clock from one event to the next until no step is left, and its
 * figures become one summary line.
 */
#include "bench/SchedCycle.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "cm/backfill/Hard.h"
#include "cm/model/ClassRec.h"
#include "cm/protocol/JobStartCommand.h"
#include "cm/core/NegotiatorCommands.h"
#include "cm/model/RunClassRec.h"
#include "cm/core/cm.h"
#include "cm/model/TopDog.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmMachineGroup.h"
#include "cm/model/cmStep.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/Node.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "log/Printer.h"
#include "stream/GnStream.h"
#include "trans/Machine.h"
#include "trans/PeerIdentity.h"
#include "trans/TransactionName.h"

// Takes the place of the default printer during a run, so the cost of forming log lines stays in
// the timings while no output is made.
class SchedCycle::DiscardPrinter : public Printer {
public:
    DiscardPrinter() : Printer(D_ALWAYS_FLAG) {}

protected:
    // Returns the full length, so a caller that compares the count sees a complete write.
    int write(const char*, size_t len) override { return static_cast<int>(len); }
};

namespace {

// Besides naming the job-queue machine, this is the first part of job ids: workload id 7 becomes
// job "schedd.bench.7" and its step "schedd.bench.7.0".
constexpr const char* kSchedd = "schedd.bench";
constexpr const char* kClass = "batch";
// Doubles as the tag on locks and references, so a get_ref(kFn) has to be matched by a
// rel_ref(kFn).
constexpr const char* kFn = "SchedCycle";
// The job-queue daemon speaks this version.
constexpr int kVersion = 203;

// Host time in milliseconds since the epoch. It only gives the simulated clock its starting value;
// durations are measured with wallUs().
int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// One integer field of a workload line; false unless the whole word is a number in range.
bool field(const std::string& word, int64_t lo, int64_t hi, int64_t& out) {
    // On any refusal out is left as it was. "+5" gives 5, while "-" alone and "5x" are refused.
    if (word.empty()) return false;
    size_t at = 0;
    if (word[0] == '-' || word[0] == '+') at = 1;
    if (at == word.size()) return false;
    for (size_t k = at; k < word.size(); k++)
        if (word[k] < '0' || word[k] > '9') return false;
    // At most 18 characters, sign included, keeps the value below the int64_t limit of about
    // 9.2e18, so std::stoll cannot throw for overflow. Leading zeros count towards the 18.
    if (word.size() > 18) return false;
    int64_t v = std::stoll(word);
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

// A memory stream holding the records of `enc`, positioned to decode the first.
std::unique_ptr<GnStream> decoding(const GnStream& enc) {
    // The datum only points into enc's buffer. The callers declare enc before the stream returned
    // here, so enc is destroyed after it; keep that order.
    datum d;
    d.data = const_cast<char*>(enc.output().data());
    d.len = static_cast<int>(enc.output().size());
    auto s = std::make_unique<GnStream>(&d, true);
    s->setRemoteVersion(kVersion);
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The workload

bool SchedCycle::parseWorkload(const std::string& text, const std::string& name, std::vector<WorkStep>& steps,
                               std::string& error) {
    // The result is all or nothing: steps is emptied here and again on a bad line, so a caller
    // never sees part of a workload. Repeated ids pass this parser and are caught in addStep,
    // where the job cannot be entered twice.
    steps.clear();
    std::istringstream in(text);
    std::string line;
    // The number also counts blank and comment lines, so an error message points at the real line
    // of the text.
    for (int number = 1; std::getline(in, line); number++) {
        size_t first = line.find_first_not_of(" \t\r");
        // Counting '\r' as blank lets an empty line with a CRLF ending be skipped too.
        if (first == std::string::npos || line[first] == '#') continue;
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string one; words >> one;) w.push_back(one);
        WorkStep s;
        int64_t nodes = 0, limit = 0;
        const char* why = nullptr;
        // Exactly four words are needed, so a remark after the numbers makes the line fail. "7 100
        // 4 30" is step 7 with priority 100, on 4 nodes, limited to 30 minutes.
        if (w.size() != 4)
            why = "expected \"id priority nodes time_limit_min\"";
        else if (!field(w[0], 0, INT32_MAX, s.id))
            why = "bad id";
        else if (!field(w[1], INT32_MIN, INT32_MAX, s.priority))
            why = "bad priority";
        else if (!field(w[2], 1, 1 << 20, nodes))
            why = "bad node count";
        else if (!field(w[3], 0, 1 << 20, limit))
            why = "bad time limit";
        if (why) {
            error = name + ":" + std::to_string(number) + ": " + why + ": " + line;
            steps.clear();
            return false;
        }
        s.nodes = static_cast<int>(nodes);
        s.limit_min = static_cast<int>(limit);
        steps.push_back(s);
    }
    // A text of nothing but comments is an error, not an empty workload.
    if (steps.empty()) {
        error = name + ": no step";
        return false;
    }
    return true;
}

bool SchedCycle::readWorkload(const std::string& path, std::vector<WorkStep>& steps, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    // The text is read whole and parsed with the path as its name, so messages start with
    // "path:line:".
    std::ostringstream text;
    text << in.rdbuf();
    return parseWorkload(text.str(), path, steps, error);
}

// Accepts a whole decimal number within lo and hi, and leaves out untouched otherwise. end == text
// means there were no digits, and *end means something follows them. strtol turns an overflowing
// number into LONG_MAX or LONG_MIN, which the range test refuses when the bounds lie inside those
// values.
bool SchedCycle::countOption(const char* text, long lo, long hi, long& out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || !end || *end || v < lo || v > hi) return false;
    out = v;
    return true;
}

// The environment variable overrides the built-in directory; set but empty, it counts as unset. A
// workload that cannot be read or parsed is thrown as an exception here, not returned as false.
std::vector<SchedCycle::WorkStep> SchedCycle::sharedWorkload(const char* compiled_dir, const char* name) {
    const char* env = std::getenv("GANTREL_BENCH_INPUTS");
    const std::string dir = env && *env ? env : compiled_dir;
    std::vector<WorkStep> steps;
    std::string error;
    if (!readWorkload(dir + "/" + name, steps, error)) throw std::runtime_error(error);
    return steps;
}

// ---------------------------------------------------------------------------------------------
// The state

int SchedCycle::OrderQueue::enqueue(OutboundTransAction* t, Machine*) {
    // Orders are parked in the list instead of being sent, and a null order is refused with 0. The
    // reference taken under "MachineQueue" keeps the order alive until deliverOrders releases it
    // under the same tag.
    if (!t) return 0;
    t->get_ref("MachineQueue");
    t->enqueued(this);
    orders.push_back(t);
    return 1;
}

// The order of the steps matters: printer and clock before the configuration is read, the
// configuration before the scheduler is created from it, the class record before the machines that
// use it, and the machines before the steps.
SchedCycle::SchedCycle(int machines, const std::vector<WorkStep>& steps, Sched sched,
                       const std::string& extra_keywords, const std::string& extra_stanzas)
    : clock_(nowMs()), table_(GN_MAX_COMMAND + 1), sched_(sched) {
    // The log lines are made as the daemon makes them and then dropped.
    log_ = new DiscardPrinter;
    // This reference is the object's own. The destructor gives it back only after the printer is
    // no longer the default.
    log_->get_ref();
    Printer::setDefPrinter(log_);
    Clock::set(&clock_);
    configure(extra_keywords, extra_stanzas);
    process_ = std::make_unique<cm>();
    cm& c = *process_;
    GnCluster* cluster = GnConfig::this_cluster;
    // The dispatch loop's settings as the configuration gives them.
    c.Min_CM_cycle_delay = cluster->min_cycle_delay < 0 ? 0 : cluster->min_cycle_delay;
    c.Max_CM_cycle_delay = cluster->negotiator_interval < 0 ? 0 : cluster->negotiator_interval;
    // A rescan interval below the least cycle delay is replaced by three times that delay: with a
    // delay of 5, a configured 2 becomes 15, while 5 stays 5.
    c.rescan_queue_interval = cluster->rescan_queue_interval < c.Min_CM_cycle_delay ? 3 * c.Min_CM_cycle_delay
                                                                                      : cluster->rescan_queue_interval;
    c.loadavg_increment = cluster->loadavg_increment;
    c.createScheduler();
    // Checked once here because addMachine and cycle later use static_cast to Hard without a test
    // of their own.
    if (sched_ == Sched::Backfill && !dynamic_cast<Hard*>(c.scheduler))
        throw std::runtime_error("the configuration did not give the backfill scheduler");
    registerNegotiatorCommands(table_);

    Machine* m = Machine::get_machine(kSchedd);
    schedd_ = dynamic_cast<cmMachine*>(m);
    if (!schedd_) throw std::runtime_error("the job-queue machine is no cmMachine");
    orders_ = std::make_unique<OrderQueue>(schedd_);
    schedd_->writeLockMachine(kFn);
    schedd_->cm_flags |= cmMachine::SCHEDD_CONNECTED | cmMachine::SCHEDD_UP;
    // Start orders for this machine now go to orders_, which cycle() counts and deliverOrders()
    // empties. The queue has to be detached again before orders_ is destroyed, as teardown does.
    schedd_->scheddOrderQueue(orders_.get());
    schedd_->releaseMachine(kFn);

    gn_lock_write(c.classpath.lock, kFn, "classpath");
    class_ = c.classpath.do_get(const_cast<char*>(kClass));
    gn_lock_release(c.classpath.lock, kFn, "classpath");
    // The memory figures are growth of the resident set in kB, read before the machines, between
    // the two loads and after the steps. They cover everything the process gained in that span, so
    // other work placed between the readings would be charged to them.
    const long rss0 = statusKb("VmRSS");
    for (int i = 1; i <= machines; i++) addMachine(i);
    const long rss1 = statusKb("VmRSS");
    steps_.reserve(steps.size());
    jobs_.reserve(steps.size());
    for (const WorkStep& w : steps) addStep(w);
    machines_kb_ = rss1 - rss0;
    steps_kb_ = statusKb("VmRSS") - rss1;
}

// teardown goes first because it still runs cycle code that reads the clock and may log. The
// configuration file is removed before its directory, since rmdir only takes an empty one.
SchedCycle::~SchedCycle() {
    teardown();
    Clock::set(nullptr);
    Printer::setDefPrinter(nullptr);
    log_->rel_ref();
    if (!config_dir_.empty()) {
        std::remove((config_dir_ + "/gantrel.cfg").c_str());
        rmdir(config_dir_.c_str());
    }
}

void SchedCycle::configure(const std::string& keywords, const std::string& stanzas) {
    // A writable array, since mkdtemp puts the chosen name in place of the X characters.
    char dir[] = "/tmp/gantrel-cycle-XXXXXX";
    if (!mkdtemp(dir)) throw std::runtime_error("no temporary directory");
    config_dir_ = dir;
    const std::string path = config_dir_ + "/gantrel.cfg";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before cfg.read() opens it. Extra keywords go ahead of the first stanza and extra stanzas go
    // last, so each must be passed in its own argument.
    std::ofstream(path) << (sched_ == Sched::Backfill ? "SCHEDULER_TYPE = BACKFILL\n" : "")
                        << "SYSPRIO = 0\n"
                           "MACHPRIO = 0 - (LoadAvg)\n"
                        << keywords
                        << "default: type = machine\n"
                           "    START = TRUE\n"
                           "    MAX_STARTERS = 1\n"
                           "batch: type = class\n"
                        << stanzas;
    GnConfig::setConfigFile(path.c_str());
    GnConfigCM cfg;
    if (cfg.read() != 1 || !GnConfig::this_cluster) throw std::runtime_error("the configuration was refused");
}

// Names are padded to four digits: 7 gives "node0007", and 12345 gives "node12345". The machine is
// kept in machines_ so that teardown can take it out and release it.
void SchedCycle::addMachine(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "node%04d", n);
    Machine* base = Machine::get_machine(name);
    cmMachine* m = dynamic_cast<cmMachine*>(base);
    if (!m) throw std::runtime_error("a machine is no cmMachine");
    machines_.push_back(m);
    // What the execution daemon's report gives: 16 CPUs, one initiator of the class, and with
    // it one starter; the server-path update then takes the machine in.
    m->writeLockMachine(kFn);
    m->consumable_cpus = 16;
    m->max_starters = 1;
    m->get_runclass(class_)->max = 1;
    m->cm_flags |= cmMachine::SERVERPATH_CHANGE;
    // The run policy of the machines' stanza, which the report sets and the backfill
    // scheduler's grouping and fit read.
    if (sched_ == Sched::Backfill && !m->runpolicy()) m->init(string(name));
    m->releaseMachine(kFn);
    cmMachine::do_update_serverpath({m});
    // After the report's update, with "serverpath" released, the backfill scheduler groups the
    // machine: identical machines share one group.
    if (sched_ == Sched::Backfill) static_cast<Hard*>(process_->scheduler)->groupMachine(m);
}

void SchedCycle::addStep(const WorkStep& w) {
    cm& c = *process_;
    std::string jid = std::string(kSchedd) + "." + std::to_string(w.id);
    cmJob* j = new cmJob;
    // The benchmark's own reference to the job, given back in teardown once the job's steps are
    // removed.
    j->get_ref(kFn);
    j->job_id = jid.c_str();
    j->job_name = jid.c_str();
    j->uname = "bench";
    j->scheddHost = kSchedd;
    j->queued = static_cast<int32_t>(Clock::time());
    string key = j->id();
    // Any result but 1 is taken as an id already entered, which is where a workload with a
    // repeated id fails.
    if (c.jobpath.enqueue(j, &key) != 1) throw std::runtime_error("duplicate job " + jid);
    jobs_.push_back(j);

    cmStep* s = new cmStep;
    s->get_ref(kFn);
    s->id((jid + ".0").c_str());
    s->step_name = "0";
    s->state_code = Step::IDLE;
    // The file's priority is the user priority: the user's order and the system order agree.
    s->prio = static_cast<int32_t>(w.priority);
    StepVars* v = new StepVars;
    v->priority = static_cast<int32_t>(w.priority);
    v->group_name = "bench";
    v->class_name = kClass;
    // The file gives minutes and the limit is kept in seconds, so 30 becomes 1800. Hard and soft
    // limits are equal.
    v->wall_clock_limit().hard(int64_t(w.limit_min) * 60);
    v->wall_clock_limit().soft(int64_t(w.limit_min) * 60);
    s->stepVars(v);
    Node* node = new Node;
    // Equal minimum and maximum make the node count exact: the step asks for w.nodes machines, no
    // fewer and no more.
    node->min_instances = w.nodes;
    node->max_instances = w.nodes;
    Task* t = new Task;
    t->instances_per_node = 1;
    node->addTask(t);
    s->addNode(node);
    j->addStep(s);
    // The building reference goes once the job has the step. From here this code holds none of its
    // own: steps_ keeps a bare pointer, and teardown uses it before taking the step out of its
    // job.
    s->rel_ref(kFn);

    // The intake: linked to its records and in "global_steppath", then into the queues.
    gn_lock_write(c.update_queues_lock, kFn, "Update Queues");
    // Taken inside "Update Queues" and released before add_step_queue, which still runs under the
    // outer lock. Keep this nesting when adding work here.
    gn_lock_write(c.global_steppath.lock, kFn, "global_steppath");
    s->initialize();
    string skey = s->id();
    bool entered = c.global_steppath.do_enqueue(s, &skey) == 1;
    gn_lock_release(c.global_steppath.lock, kFn, "global_steppath");
    if (entered) c.add_step_queue(s);
    gn_lock_release(c.update_queues_lock, kFn, "Update Queues");
    // Thrown only after both locks are released, so a duplicate leaves neither of them held.
    if (!entered) throw std::runtime_error("duplicate step " + jid);
    steps_.push_back(s);
}

// ---------------------------------------------------------------------------------------------
// Cycles

SchedCycle::Cycle SchedCycle::cycle() {
    cm& c = *process_;
    Cycle r;
    const double p0 = wallUs();
    // Timed apart from the pass, because the backfill figures are given both with and without it.
    c.processPendingWork();
    r.pending_us = wallUs() - p0;
    // Cleared after the pending work and before the pass, so a post found afterwards was made
    // since this point. That is what the asked result means: another cycle is wanted at once.
    c.dispatch_event.lock.p();
    c.dispatch_event.reset();
    c.dispatch_event.lock.v();
    Hard* hard = sched_ == Sched::Backfill ? static_cast<Hard*>(c.scheduler) : nullptr;
    // The scheduler's counters are running totals, so the pass's share is a difference: 120 before
    // and 150 after give 30 steps tested.
    const int64_t tested = c.steps_tested.load();
    const int64_t decided = hard ? hard->steps_decided : 0;
    const size_t before = orders_->orders.size();
    const double t0 = wallUs();
    c.scheduler->do_dispatching();
    r.us = wallUs() - t0;
    r.tested = c.steps_tested.load() - tested;
    if (hard) {
        r.decided = hard->steps_decided - decided;
        // The pass's top dogs, which its wrap-up keeps for the next pass.
        r.top_dogs = c.top_dogs.size();
    }
    // Must be read before deliverOrders, which empties the queue. It counts the orders the pass
    // added.
    r.started = static_cast<int>(orders_->orders.size() - before);
    c.dispatch_event.lock.p();
    r.asked = c.dispatch_event.isPosted() != 0;
    c.dispatch_event.lock.v();
    // Done after the timing ends, so the cost of acknowledging starts is not part of the cycle.
    deliverOrders();
    return r;
}

// Runs until the queue is empty, so orders added while one is being handled are delivered as well.
// An order that is not a start with command 3 gets no answer: it is only marked as dequeued and
// released. The result counts acknowledged starts.
int SchedCycle::deliverOrders() {
    int acknowledged = 0;
    while (!orders_->orders.empty()) {
        OutboundTransAction* t = orders_->orders.front();
        orders_->orders.pop_front();
        auto* start = dynamic_cast<JobStartCommand*>(t);
        if (start && start->command() == 3) {
            // The job-queue daemon's answer: the connection's first record is consumed by the
            // order's own skip to the answer, which is the next.
            GnStream answer(nullptr, false);
            int header = 0, one = 1;
            answer.route(header);
            answer.endofrecord(TRUE);
            answer.route(one);
            answer.endofrecord(TRUE);
            std::unique_ptr<GnStream> s = decoding(answer);
            s->encode();
            cmStep* step = start->step;
            t->start();
            t->status = 1;
            // The order only borrows the stream. The pointer is cleared after the command because
            // the stream is destroyed at the end of this block, while the order may live on.
            t->stream = s.get();
            t->executeCommand();
            t->stream = nullptr;
            // State and dispatch time are read under one lock so that they belong together. The
            // dispatch time is kept because both the start report and the completion report carry
            // it.
            step->readLock(kFn, __LINE__);
            const bool starting = step->state_code == Step::STARTING;
            const int32_t dispatched = step->dispatch_time;
            step->unLock(kFn, __LINE__);
            if (!starting) throw std::runtime_error("a start order was not acknowledged: " + std::string(step->id().c_str()));
            if (!report(9, step, dispatched, false)) throw std::runtime_error("JobStarted was refused");
            // Each step runs for the same run_s, so appending keeps running_ ordered by due time
            // as long as the clock never goes back. completeDue and nextDue rely on this and look
            // only at the front.
            running_.push_back(Running{Clock::time() + run_s, step, dispatched});
            started_++;
            acknowledged++;
        }
        t->dequeued();
        t->rel_ref("MachineQueue");
    }
    return acknowledged;
}

// Sends a daemon's report through the same command table a real message would use: the fields are
// encoded into a memory stream, decoded by the handler, and the handler's reply is read back from
// that stream. It returns false when the command has no handler or the answer is not 1.
bool SchedCycle::report(int id, cmStep* step, int32_t dispatched, bool with_code) {
    GnStream body(nullptr, false);
    string sid = step->id();
    int when = dispatched, code = 0;
    body.route(sid);
    body.route(when);
    if (with_code) body.route(code);
    body.endofrecord(TRUE);
    std::unique_ptr<GnStream> s = decoding(body);
    s->setCommandWord(static_cast<uint32_t>(id));
    s->setPeerRouteFlag(static_cast<uint32_t>(id));
    // The job-queue daemon's own identity: the reports are taken from daemons only.
    string daemon;
    PeerIdentity::userName(getuid(), daemon);
    s->setIdentity(daemon, false, daemon);
    CommandTable::Driver d = table_.driver(id);
    if (!d) return false;
    d(*s, schedd_, nullptr);
    // The answer: one record holding 1.
    const std::vector<char>& out = s->output();
    // The reply must have at least 8 bytes; the first four are passed over and the next four must
    // spell 1 with the high byte first.
    return out.size() >= 8 && out[4] == 0 && out[5] == 0 && out[6] == 0 && out[7] == 1;
}

SchedCycle::Request SchedCycle::request(int id, Element& body, const char* user) {
    // Works like report() but takes any body and user, and times the handler alone. Without a
    // handler for the id, the result keeps its defaults.
    Request r;
    GnStream in(nullptr, false);
    body.route(in);
    in.endofrecord(TRUE);
    std::unique_ptr<GnStream> s = decoding(in);
    s->setCommandWord(static_cast<uint32_t>(id));
    s->setPeerRouteFlag(static_cast<uint32_t>(id));
    s->setIdentity(string(user), false, string(user));
    CommandTable::Driver d = table_.driver(id);
    if (!d) return r;
    const double t0 = wallUs();
    d(*s, schedd_, nullptr);
    r.us = wallUs() - t0;
    // The answer: one record holding the integer.
    const std::vector<char>& out = s->output();
    r.bytes = out.size();
    if (out.size() >= 8) {
        uint32_t v = 0;
        // Builds the integer from the high byte down: 0, 0, 1, 44 gives 300. The cast to unsigned
        // char stops a byte of 128 or more from being sign-extended over the others.
        for (int i = 4; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(out[static_cast<size_t>(i)]);
        r.answer = static_cast<int32_t>(v);
    }
    // Orders the request caused are delivered here, outside the measured time, so the next cycle
    // starts with an empty queue.
    deliverOrders();
    return r;
}

// Reports each step whose run has ended by the current simulated time and stops at the first that
// is not due. The entry is copied before it is popped because the report still needs it.
int SchedCycle::completeDue() {
    int n = 0;
    const int64_t now = Clock::time();
    while (!running_.empty() && running_.front().due <= now) {
        Running r = running_.front();
        running_.pop_front();
        if (!report(10, r.step, r.dispatched, true)) throw std::runtime_error("JobCompleted was refused");
        completed_++;
        n++;
    }
    return n;
}

// -1 means that nothing is running; measureRun tests for a negative value before using the time.
int64_t SchedCycle::nextDue() const { return running_.empty() ? -1 : running_.front().due; }

// Reads the class record's own tree, so it can be called only while class_ is set, that is before
// teardown.
int SchedCycle::idle() const { return class_->idle_steps.tree.count(); }

int SchedCycle::minCycleDelay() const { return process_->Min_CM_cycle_delay; }
int SchedCycle::maxCycleDelay() const { return process_->Max_CM_cycle_delay; }

// ---------------------------------------------------------------------------------------------
// Teardown: every step ends Terminated and in no tree, the jobs, machines and records go.

void SchedCycle::teardown() {
    // Without a process there is nothing to undo, so a second call returns at once.
    if (!process_) return;
    cm& c = *process_;
    c.processPendingWork();
    deliverOrders();
    // The steps still running end as they would: their completion reports release what they
    // hold (under the backfill scheduler a running step and its machines hold each other).
    if (sched_ == Sched::Backfill && !running_.empty()) {
        // Unlike completeDue, a refused report does not throw here, since this runs from the
        // destructor. The list is cleared only after the walk, and the work the reports leave
        // behind is done right after.
        for (const Running& r : running_) report(10, r.step, r.dispatched, true);
        running_.clear();
        c.processPendingWork();
        deliverOrders();
    }
    gn_lock_write(c.update_queues_lock, kFn, "Update Queues");
    for (cmStep* s : steps_) {
        s->writeLock(kFn, __LINE__);
        c.AssignedQueue.dequeue(s);
        c.dequeue_minimum(s);
        // The step leaves its queue while it still has the old state and enters again with the new
        // one. Changing the state first would make dequeue_step look at a step that no longer
        // matches where it is queued.
        if (s->state_code != Step::TERMINATED) {
            c.dequeue_step(s);
            s->changeState(Step::TERMINATED);
            c.enqueue_step(s);
        }
        s->unLock(kFn, __LINE__);
    }
    gn_lock_release(c.update_queues_lock, kFn, "Update Queues");
    deliverOrders();
    for (cmJob* j : jobs_) {
        // The steps are collected first because removing one during the walk would pull the link
        // from under the cursor.
        std::vector<cmStep*> steps;
        UiLink<JobStep>* cur = nullptr;
        for (JobStep* s = j->steps().getFirstJobStep(cur); s; s = j->steps().getNextJobStep(cur))
            steps.push_back(static_cast<cmStep*>(s));
        for (cmStep* s : steps) j->removeStep(s);
        j->rel_ref(kFn);
    }
    jobs_.clear();
    steps_.clear();
    running_.clear();

    // Placed after the steps are gone and before the machines are released, since it still goes
    // through machines_.
    if (sched_ == Sched::Backfill) dissolveBackfillState();

    gn_lock_write(c.serverpath.lock, kFn, "serverpath");
    BTreeManager<cmMachine, cmMachine>::PathList own(0, 5);
    while (cmMachine* m = static_cast<cmMachine*>(c.serverpath.path.locate_first(own))) {
        c.serverpath.path.delete_element(own);
        m->cm_flags &= ~static_cast<uint32_t>(cmMachine::ON_SERVERPATH);
        // Drops the reference belonging to the server path. The one held for machines_ is dropped
        // in the next loop, so a listed machine is still valid there.
        m->rel_ref(nullptr);
    }
    gn_lock_release(c.serverpath.lock, kFn, "serverpath");
    for (cmMachine* m : machines_) {
        Machine::remove_machine(m);
        m->rel_ref(nullptr);
    }
    machines_.clear();
    schedd_->scheddOrderQueue(nullptr);
    Machine::remove_machine(schedd_);
    schedd_->rel_ref(nullptr);
    schedd_ = nullptr;

    cm::forgetAccountRecords();
    BTreeManager<ClassRec, char>::PathList classes(0, 5);
    // Class records go after steps and machines, whose run classes were set up from them. class_
    // points at one of these records, so it is cleared as well.
    while (ClassRec* cls = static_cast<ClassRec*>(c.classpath.path.locate_first(classes))) {
        c.classpath.path.delete_element(classes);
        delete cls;
    }
    class_ = nullptr;
    // The process goes before the order queue it was feeding.
    process_.reset();
    orders_.reset();
}

void SchedCycle::dissolveBackfillState() {
    cm& c = *process_;
    // The top dogs of the last pass, and any still on the timeline: each once.
    std::set<TopDog*> dogs;
    // The same top dog can stand in more than one of these lists. Gathering them in a set means
    // each is deleted once.
    for (int i = 0; i < c.top_dogs.size(); i++) dogs.insert(c.top_dogs[i]);
    for (int i = 0; i < c.persistent_top_dogs.size(); i++) dogs.insert(c.persistent_top_dogs[i]);
    for (int i = 0; i < c.resource_allocations.size(); i++)
        if (auto* t = dynamic_cast<TopDog*>(c.resource_allocations[i])) dogs.insert(t);
    for (TopDog* t : dogs) {
        // Walking down from the end keeps the indexes still to be visited valid, whichever later
        // element fills the gap.
        for (int i = c.resource_allocations.size() - 1; i >= 0; i--)
            if (c.resource_allocations[i] == t) c.resource_allocations.fast_remove(i);
        // Repeated until nothing is found, so a top dog listed more than once on a machine leaves
        // no pointer behind when it is deleted.
        for (cmMachine* m : machines_)
            while (m->top_dogs.delete_elem(t)) {
            }
        delete t;
    }
    c.top_dogs.clear();
    c.persistent_top_dogs.clear();

    // The groups leave the table, each member its group.
    std::vector<cmMachineGroup*> groups;
    // Groups, and below them their members, are copied out first because the removals change the
    // tables being walked.
    for (auto it = c.globalMachineGroup.begin(); !it.atEnd(); ++it) groups.push_back(*it);
    for (cmMachineGroup* g : groups) {
        c.globalMachineGroup.remove(g->number);
        cmMachineGroup::MachineTable::iterator it;
        std::vector<cmMachine*> members;
        for (cmMachine* m = g->getFirstMachine(it); m; m = g->getNextMachine(it)) members.push_back(m);
        // A temporary reference keeps the group alive while its members leave and the table's
        // reference is dropped; the last release may destroy it.
        g->get_ref(kFn);
        for (cmMachine* m : members) g->delMachine(m);
        g->rel_ref(nullptr);  // the table's
        g->rel_ref(kFn);
    }
    for (cmMachine* m : machines_) m->setMachineGroup(nullptr);
}

// ---------------------------------------------------------------------------------------------
// One run and its summary line

long SchedCycle::statusKb(const char* key) {
    // Looks for a line such as "VmRSS:   1234 kB"; atol skips the blanks and stops at the unit,
    // giving 1234. The colon keeps a key from matching a longer name. A missing key or an
    // unreadable file gives 0.
    std::ifstream in("/proc/self/status");
    const std::string want = std::string(key) + ":";
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, want.size(), want) == 0) return std::atol(line.c_str() + want.size());
    return 0;
}

SchedCycle::Run SchedCycle::measure(int machines, const std::vector<WorkStep>& steps, Sched sched) {
    // Checked before anything is built: a step that needs more machines than exist could never
    // start, and the drain would run into its time limit.
    for (const WorkStep& w : steps)
        if (w.nodes > machines)
            throw std::runtime_error("step " + std::to_string(w.id) + " needs " + std::to_string(w.nodes) +
                                     " machines of the " + std::to_string(machines));
    SchedCycle s(machines, steps, sched);
    return s.measureRun();
}

// Measures in three parts: the first cycle on an untouched queue, repeated cycles with the
// machines busy, then the drain. A max_cycles above 0 skips the busy part and bounds the counted
// cycles; 0 or less sets no bound. after_first, if given, runs between the first cycle and the
// rest.
SchedCycle::Run SchedCycle::measureRun(const std::function<void()>& after_first, int max_cycles) {
    Run r;
    r.sched = sched_;
    const bool backfill = sched_ == Sched::Backfill;
    SchedCycle& s = *this;
    const int machines = static_cast<int>(machines_.size());
    const size_t queued = steps_.size();
    // The readings are in kB, so 2048 kB over 100 machines is about 20972 bytes each.
    r.bytes_per_machine = machines > 0 ? 1024.0 * static_cast<double>(s.machines_kb_) / machines : 0;
    r.bytes_per_step = queued == 0 ? 0 : 1024.0 * static_cast<double>(s.steps_kb_) / static_cast<double>(queued);
    r.cycle_delay_s = s.minCycleDelay();
    const int64_t t0 = s.now();

    // The default scheduler's cycle is its negotiation; the backfill scheduler's is the pending
    // work and the pass, the pass also counted alone.
    std::vector<double> main, passes;
    auto counted = [&](const Cycle& c) {
        main.push_back(backfill ? c.pending_us + c.us : c.us);
        if (backfill) passes.push_back(c.us);
    };
    Cycle first = s.cycle();
    counted(first);
    r.first_cycle_us = backfill ? first.pending_us + first.us : first.us;
    r.first_started = first.started;
    r.depth = first.tested;
    r.bf_first_cycle_us = first.us;
    r.bf_first_depth = first.decided;
    r.bf_first_top_dogs = first.top_dogs;
    // Steps the pass decided on that neither started nor became top dogs: 100 decided, 30 started
    // and 5 top dogs leave 65. Only the backfill summary prints it.
    r.bf_first_waiting = static_cast<int>(first.decided) - first.started - first.top_dogs;
    bool asked = first.asked;
    if (after_first) after_first();

    // Every machine busy: the cycle that follows at once, timed a few times over the same state.
    std::vector<double> busy;
    // The clock stands still here, so no step completes between these cycles. A cycle that starts
    // something sets i to -1, which the loop raises to 0, so the count begins again until seven in
    // a row start nothing or no step is idle.
    for (int i = 0; i < 7 && s.idle() > 0 && max_cycles <= 0; i++) {
        Cycle b = s.cycle();
        asked = b.asked;
        if (b.started > 0) {  // not busy yet: the cycle belongs to the drain
            counted(b);
            i = -1;
            continue;
        }
        busy.push_back(b.us);
    }
    if (!busy.empty()) {
        std::sort(busy.begin(), busy.end());
        // The median, less disturbed by a single slow cycle than a mean: of 7 samples it is the
        // fourth smallest, and of an even number the upper of the middle two.
        r.busy_cycle_us = busy[busy.size() / 2];
    }

    // The drain: the next cycle comes at once when the last one asked for it, otherwise with
    // the next completion report, never sooner than the least delay after the last cycle nor
    // later than the longest wait.
    int64_t last_start = t0;
    int started_before = s.started();
    // A bound on simulated seconds, not on real time, which ends a run whose steps never finish.
    const int64_t limit = t0 + 1000000;
    while (s.left() > 0 && (max_cycles <= 0 || static_cast<int>(main.size()) < max_cycles)) {
        int64_t next = s.now() + s.minCycleDelay();
        if (!asked) {
            int64_t due = s.nextDue();
            int64_t wait = due < 0 ? s.now() + s.maxCycleDelay() : due;
            // With now 1000, least delay 5 and longest wait 300: a completion due at 1002 gives
            // 1005, one due at 1120 gives 1120, and with nothing running the next cycle is at
            // 1300. The max with 1 keeps the clock moving when the longest wait is 0.
            next = std::max(next, std::min(wait, s.now() + std::max(1, s.maxCycleDelay())));
        }
        if (next > s.now()) s.advance(static_cast<int>(next - s.now()));
        if (s.now() > limit) throw std::runtime_error("the drain does not end");
        // Completions are reported before the cycle, so the machines they free can be used by the
        // pass that follows.
        s.completeDue();
        if (s.left() == 0) break;
        if (s.idle() == 0 && s.started() == static_cast<int>(queued)) {
            // Nothing is left to schedule, so no cycle is run and the loop only waits for
            // completions. Clearing asked makes the next turn go to the next due time; left true
            // with a least delay of 0, the clock would never move.
            asked = false;
            continue;
        }
        Cycle c = s.cycle();
        counted(c);
        asked = c.asked;
        if (s.started() > started_before) last_start = s.now();
        started_before = s.started();
    }
    r.all_started_s = static_cast<double>(last_start - t0);
    r.all_done_s = static_cast<double>(s.now() - t0);
    r.started = s.started();
    r.completed = s.completed();
    r.main_cycles = static_cast<int>(main.size());
    double sum = 0;
    for (double us : main) {
        sum += us;
        r.main_cycle_us_max = std::max(r.main_cycle_us_max, us);
    }
    r.main_cycle_us_mean = main.empty() ? 0 : sum / static_cast<double>(main.size());
    if (!passes.empty()) {
        double all = 0;
        for (double us : passes) {
            all += us;
            r.bf_cycle_us_max = std::max(r.bf_cycle_us_max, us);
        }
        r.bf_cycles = static_cast<int>(passes.size());
        r.bf_cycle_us_mean = all / static_cast<double>(passes.size());
        r.bf_cycle_us_last = passes.back();
    }
    // The peak of the whole process since it began, so runs made earlier in the same process are
    // included. Converted from kB to MB.
    r.rss_peak_mb = static_cast<double>(statusKb("VmHWM")) / 1024.0;
    return r;
}

std::string SchedCycle::summary(const char* system, int machines, const std::vector<WorkStep>& steps, const Run& r) {
    double node_sum = 0;
    for (const WorkStep& w : steps) node_sum += w.nodes;
    const double mean_nodes = steps.empty() ? 0 : node_sum / static_cast<double>(steps.size());
    // The capacity ceiling of the cell: N / (mean nodes per step x run seconds).
    const double ceiling = mean_nodes > 0 ? machines / (mean_nodes * run_s) : 0;
    // When no simulated time passed, the count itself is returned in place of a division by zero:
    // 50 steps started at once print as 50.0.
    auto rate = [](int n, double s) { return s > 0 ? n / s : static_cast<double>(n); };
    // snprintf cuts a longer line at this size, so new fields or a long system name must still
    // fit. The array is copied into the returned string.
    char line[1536];
    if (r.sched == Sched::Backfill) {
        std::snprintf(line, sizeof line,
                      "%s nodes=%d jobs=%zu sched=backfill start_per_s=%.1f complete_per_s=%.1f "
                      "main_cycle_us_mean=%.0f bf_cycle_us_last=%.0f start_per_s_ceiling=%.1f main_cycle_us_max=%.0f "
                      "main_cycles=%d bf_cycles=%d bf_cycle_us_mean=%.0f bf_cycle_us_max=%.0f bf_first_cycle_us=%.0f "
                      "bf_first_depth=%lld bf_first_started=%d bf_first_top_dogs=%d bf_first_waiting=%d "
                      "busy_cycle_us=%.1f all_started_s=%.0f all_done_s=%.0f started=%d completed=%d cycle_delay_s=%d "
                      "run=true submit_mode=inproc cpus=16 node_sum=%.0f ctld_rss_peak_mb=%.0f bytes_per_machine=%.0f "
                      "bytes_per_step=%.0f",
                      system, machines, steps.size(), rate(r.started, r.all_started_s),
                      rate(r.completed, r.all_done_s), r.main_cycle_us_mean, r.bf_cycle_us_last, ceiling,
                      r.main_cycle_us_max, r.main_cycles, r.bf_cycles, r.bf_cycle_us_mean, r.bf_cycle_us_max,
                      r.bf_first_cycle_us, static_cast<long long>(r.bf_first_depth), r.first_started,
                      r.bf_first_top_dogs, r.bf_first_waiting, r.busy_cycle_us, r.all_started_s, r.all_done_s,
                      r.started, r.completed, r.cycle_delay_s, node_sum, r.rss_peak_mb, r.bytes_per_machine,
                      r.bytes_per_step);
        return line;
    }
    // bf_cycle_us_last is a fixed 0 here, so this key appears in the lines of both schedulers.
    // Arguments must follow the order of the format's fields, as in the backfill branch.
    std::snprintf(line, sizeof line,
                  "%s nodes=%d jobs=%zu sched=builtin start_per_s=%.1f complete_per_s=%.1f "
                  "main_cycle_us_mean=%.0f bf_cycle_us_last=0 start_per_s_ceiling=%.1f main_cycle_us_max=%.0f "
                  "main_cycles=%d first_cycle_us=%.0f first_started=%d depth=%lld busy_cycle_us=%.1f "
                  "all_started_s=%.0f all_done_s=%.0f started=%d completed=%d cycle_delay_s=%d run=true "
                  "submit_mode=inproc cpus=16 node_sum=%.0f ctld_rss_peak_mb=%.0f bytes_per_machine=%.0f "
                  "bytes_per_step=%.0f",
                  system, machines, steps.size(), rate(r.started, r.all_started_s),
                  rate(r.completed, r.all_done_s), r.main_cycle_us_mean, ceiling, r.main_cycle_us_max, r.main_cycles,
                  r.first_cycle_us, r.first_started, static_cast<long long>(r.depth), r.busy_cycle_us,
                  r.all_started_s, r.all_done_s, r.started, r.completed, r.cycle_delay_s, node_sum, r.rss_peak_mb,
                  r.bytes_per_machine, r.bytes_per_step);
    return line;
}

const char* SchedCycle::scheddName() { return kSchedd; }

// The wall clock of the host, whatever clock is in force: the cycle's cost.
double SchedCycle::wallUs() {
    using namespace std::chrono;
    // Microseconds with a fraction, from a clock that never goes back. Its zero point is
    // arbitrary, so only differences between two calls mean anything.
    return static_cast<double>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count()) / 1000.0;
}

std::string SchedCycle::daemonUser() {
    string name;
    // The same lookup that report() uses for its identity, so a request made under this name comes
    // from the daemon's own user. "root" stands in when the lookup fails.
    if (!PeerIdentity::userName(getuid(), name)) name = "root";
    return name.c_str();
}
