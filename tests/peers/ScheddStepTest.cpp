// Gantr_schedd starting steps for the central manager: the job-queue daemon and one to three
// Gantr_startd run for real as children, each on a loopback address of its own (-n, host
// table), with a private munged; the central manager is a ScriptedPeer in the test process on
// 127.0.0.1 that sends the step orders and answers the job-state reports.

#include <dirent.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "api/DeliverJob.h"
#include "job/FairShareData.h"
#include "job/FairShareHashtable.h"
#include "job/GnMachine.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "log/GnError.h"
#include "model/Element.h"
#include "model/ElementArray.h"
#include "peers/common/StepExchange.h"
#include "peers/schedd/JobSpool.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/DaemonChild.h"
#include "support/PeerChild.h"
#include "support/ScriptedPeer.h"
#include "support/TempDir.h"
#include "support/Waiting.h"
#include "trans/CtlParms.h"
#include "util/Vector.h"

namespace {

constexpr int kWaitMs = 30000;
const std::string kSchedd = "gn-schedd";
const std::string kScheddAddress = "127.0.0.2";
const char* const kExecs[] = {"gn-exec-a", "gn-exec-b", "gn-exec-c"};
const int kReports[] = {114, 9, 10, 11, 12, 8, 98, 99};

// A job report as the central manager received it.
struct Report {
    int command = 0;
    std::string step;
    int dispatch = -1;
    int code = -1;
    std::string machine;
    int words = 0;  // the body's length in XDR words
};

Report decodeReport(const ScriptedPeer::Request& r) {
    Report out;
    out.command = r.command;
    out.words = static_cast<int>(r.body.size());
    std::unique_ptr<GnStream> s = r.bodyStream();
    string step, machine;
    if (!s->route(step)) return out;
    out.step = step.str();
    if (r.command == 114 || r.command == 98 || r.command == 99 || !s->route(out.dispatch)) return out;
    if (r.command == 10) s->route(out.code);
    if (r.command == 11 && s->route(machine)) out.machine = machine.str();
    if (r.command == 12) s->route(out.code);  // the hold-and-vacate flag
    return out;
}

// The job of one step the tests submit: its job command file is the program it runs; each
// step has one node of one task, as a job command file's steps have.
Job* makeJob(const std::string& script, int steps = 1, const std::string& notify_address = "",
             const std::string& notify_program = "") {
    Job* job = Job::allocate();
    job->get_ref(nullptr);
    job->command_file = "#!/bin/sh\n" + script + "\n";
    job->notify_address = string(notify_address);
    job->notify_program = string(notify_program);
    for (int i = 0; i < steps; ++i) {
        Step* s = Step::allocate();
        s->step_name = string("step") + string(i);
        auto* node = new Node;
        node->addTask(new Task);
        s->addNode(node);
        job->addStep(s);
    }
    return job;
}

// The step a JobStart carries: its id, dispatch time and a node on each machine with `tasks`
// task instances.
Step* startForm(const std::string& id, int dispatch, const std::vector<std::string>& machines, int tasks = 1) {
    Step* s = Step::allocate();
    s->get_ref(nullptr);
    s->id(string(id));
    s->dispatch_time = dispatch;
    s->state_code = Step::PENDING;
    auto* node = new Node;
    auto* task = new Task;
    task->instances_per_node = tasks;
    node->addTask(task);
    for (const std::string& name : machines) {
        auto* m = new GnMachine;
        m->setName(string(name));
        Node::machine_cursor_t c = nullptr;
        node->addMachine(m, c)->count(1);
    }
    s->addNode(node);
    return s;
}

// The steps of a SendAllJobs answer, by id: state and dispatch time.
struct Held {
    int state = -1;
    int dispatch = -1;
    uint32_t flags = 0;
    int hold_time = -1, user_hold_start = -1, system_hold_start = -1;
    std::string messages;
    std::vector<std::string> machines;  // assigned to its nodes, with their instance counts
    rusage64 usage;                     // of its processes
};

class ScheddStepTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (const std::string& n : running_) {
            int st = schedd.stop(SIGTERM, n);
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << n << " " << st << schedd.output();
        }
        EXPECT_EQ(schedd.output().find("Sanitizer"), std::string::npos) << schedd.output();
    }
    // The configuration: the central manager on the loopback name, the job-queue daemon and the
    // execution daemons on addresses of their own.
    // With `loopback_startd` the central manager's machine runs an execution daemon too (one
    // the test plays).
    void configure(const std::string& controls = "", bool loopback_startd = false, const std::string& more = "") {
        std::string globals = more + "STARTD_STREAM_PORT = " + std::to_string(startd_port_) +
                              "\nSTARTD_LOG = $(LOG)/StartdLog\nSTARTD_DEBUG = D_FULLDEBUG\n"
                              "STEP_NOTIFIER_DIR = " + DaemonChild::program("peers") + "\n";
        if (!controls.empty()) globals += "SCHEDD_TEST_CONTROLS = " + controls + "\n";
        std::string stanzas = kSchedd + ": type = machine\n    schedd_runs_here = TRUE\n";
        std::string hosts = kScheddAddress + " " + kSchedd + "\n";
        for (int i = 0; i < 3; ++i) {
            stanzas += std::string(kExecs[i]) + ": type = machine\n    startd_runs_here = TRUE\n";
            hosts += "127.0.0." + std::to_string(3 + i) + " " + kExecs[i] + "\n";
        }
        schedd.writeHosts(hosts);
        schedd.configure(globals,
                         std::string("    schedd_runs_here = FALSE\n") +
                             (loopback_startd ? "    startd_runs_here = TRUE\n" : "    startd_runs_here = FALSE\n"),
                         stanzas);
    }
    void SetUp() override {
        startd_port_ = ClusterDir::freePort();
        while (startd_port_ == schedd.port() || startd_port_ == schedd.cmPort()) startd_port_ = ClusterDir::freePort();
    }
    // Starts the central manager, the job-queue daemon and `execs` execution daemons.
    void start(int execs, const std::string& controls = "retry=200", bool loopback_startd = false,
               const std::string& more = "") {
        configure(controls, loopback_startd, more);
        ASSERT_TRUE(schedd.useHere()) << schedd.error();
        cm = std::make_unique<ScriptedPeer>();
        cm->answerAsCentralManager();
        for (int id : kReports) cm->answer(id, ScriptedPeer::Answer::integer(1));
        ASSERT_TRUE(cm->start(schedd.cmPort())) << cm->error();
        ASSERT_NO_FATAL_FAILURE(startSchedd());
        for (int i = 0; i < execs; ++i) ASSERT_NO_FATAL_FAILURE(startExec(i));
    }
    void startSchedd(bool enable = true) {
        const size_t resets = cm->count(22);
        ASSERT_TRUE(schedd.start({}, kSchedd)) << schedd.error();
        running_.push_back(kSchedd);
        ASSERT_TRUE(cm->waitFor(22, resets + 1, kWaitMs)) << log();
        // As a central manager does after the reset: the daemon holds its job reports until then.
        if (enable) {
            ASSERT_NO_FATAL_FAILURE(enableQueue());
        }
    }
    // The daemon killed with SIGKILL and started again.
    void restartSchedd(bool enable = true) {
        schedd.stop(SIGKILL, kSchedd);
        running_.erase(std::find(running_.begin(), running_.end(), kSchedd));
        ASSERT_NO_FATAL_FAILURE(startSchedd(enable));
    }
    void enableQueue() { ASSERT_EQ(answerOf(order(118, [](GnStream&) { return true; })), 1) << log(); }
    void startExec(int i) {
        ASSERT_TRUE(schedd.startOther("Gantr_startd", "StartdLog", kExecs[i])) << schedd.error();
        running_.push_back(kExecs[i]);
    }
    std::string log() { return schedd.logText(kSchedd); }
    // Submits a job to the job-queue daemon; its number.
    int submit(const std::string& script, int steps = 1, const std::string& notify_address = "",
               const std::string& notify_program = "") {
        Job* job = makeJob(script, steps, notify_address, notify_program);
        GnError* error = nullptr;
        int rc = gn_deliver_job(job, kSchedd.c_str(), &error);
        delete error;
        int number = rc == 0 ? job->number : 0;
        job->rel_ref(nullptr);
        return number;
    }
    std::string stepId(int number, int index = 0) { return kSchedd + "." + std::to_string(number) + "." + std::to_string(index); }
    ScriptedPeer::Reply order(int command, const std::function<bool(GnStream&)>& body) {
        return ScriptedPeer::order(kScheddAddress, schedd.port(), static_cast<uint32_t>(command), body, true, kWaitMs);
    }
    static int answerOf(const ScriptedPeer::Reply& r) {
        return r.words.size() == 1 ? static_cast<int>(r.words[0]) : -99;
    }
    // JobStart of the step on the machines.
    ScriptedPeer::Reply jobStart(const std::string& id, int dispatch, const std::vector<std::string>& machines,
                                 int tasks = 1, const std::string& partition = std::string()) {
        Step* s = startForm(id, dispatch, machines, tasks);
        s->mh_partition = string(partition.c_str());
        ScriptedPeer::Reply r = order(3, [&](GnStream& g) {
            string sid(id.c_str());
            g.setRouteFlag(0x32000003);
            int rc = g.route(sid) && s->route(g);
            g.setRouteFlag(0);
            return rc != 0;
        });
        s->rel_ref(nullptr);
        return r;
    }
    // An order of a step id, then strings and integers.
    ScriptedPeer::Reply stepOrder(int command, const std::string& id, const std::vector<std::string>& texts,
                                  const std::vector<int>& numbers) {
        return order(command, [&](GnStream& g) {
            string sid(id.c_str());
            bool ok = g.route(sid) != 0;
            for (const std::string& t : texts) {
                string v(t.c_str());
                ok = ok && g.route(v);
            }
            for (int n : numbers) {
                int v = n;
                ok = ok && g.route(v);
            }
            return ok;
        });
    }
    // A StepStatus as an execution daemon on this process's address sends it; its answer.
    int status(const std::string& id, int dispatch, const std::string& machine, int event, int wait_status,
               const std::string& text, const rusage64& usage = {}) {
        return answerOf(order(StepExchange::STEP_STATUS, [&](GnStream& g) {
            StepStatusBody b{string(id.c_str()),   dispatch, string(machine.c_str()), event, wait_status,
                             string(text.c_str()), usage,    rusage64()};
            return b.route(g);
        }));
    }
    // The reports of one step that arrived, in order.
    std::vector<Report> reports(const std::string& id) {
        std::vector<Report> out;
        for (const ScriptedPeer::Request& r : cm->received())
            if (std::find(std::begin(kReports), std::end(kReports), r.command) != std::end(kReports)) {
                Report rep = decodeReport(r);
                if (rep.step == id) out.push_back(rep);
            }
        return out;
    }
    std::vector<int> commands(const std::string& id) {
        std::vector<int> out;
        for (const Report& r : reports(id)) out.push_back(r.command);
        return out;
    }
    bool waitReport(const std::string& id, int command, size_t n = 1) {
        return waitUntil(
            [&] {
                std::vector<int> c = commands(id);
                return static_cast<size_t>(std::count(c.begin(), c.end(), command)) >= n;
            },
            kWaitMs);
    }
    // The steps the daemon holds, from a SendAllJobs answer.
    std::map<std::string, Held> held() {
        std::map<std::string, Held> out;
        ScriptedPeer::Reply r = order(25, nullptr);
        std::unique_ptr<GnStream> s = r.stream();
        for (;;) {
            Element* e = nullptr;
            if (!Element::route_decode(*s, e)) break;
            Job* job = dynamic_cast<Job*>(e);
            if (!job) {
                e->deallocate();
                break;
            }
            job->get_ref(nullptr);
            for (Step* st : JobSpool::stepsOf(*job)) {
                Held h;
                h.state = st->state_code;
                h.dispatch = st->dispatch_time;
                h.flags = st->flags;
                h.hold_time = st->hold_time;
                h.user_hold_start = st->user_hold_start;
                h.system_hold_start = st->system_hold_start;
                h.usage = st->step_rusage;
                string m;
                h.messages = st->getMessages(m).str();
                UiLink<Node>* nc = nullptr;
                while (Node* node = st->nodes().next(nc)) {
                    Node::machine_cursor_t mc = nullptr;
                    while (auto* a = node->machines()._list.next(mc))
                        if (a->object)
                            h.machines.push_back(a->object->name().str() + "x" +
                                                 std::to_string(a->attribute ? a->attribute->count() : 0));
                }
                out[st->id().str()] = h;
            }
            job->rel_ref(nullptr);
        }
        return out;
    }
    // The pids the step's instances wrote to `file` once there are n of them.
    std::vector<int> pids(const std::string& file, size_t n) {
        std::vector<int> out;
        waitUntil(
            [&] {
                out.clear();
                std::ifstream in(dir.file(file));
                int p = 0;
                while (in >> p) out.push_back(p);
                return out.size() >= n;
            },
            kWaitMs);
        return out;
    }
    // The programs that the execution daemon of exec i runs, `n` of them once there are as many:
    // each leads a process group of its own, under its keeper, the daemon's child. A task that
    // was suspended as it started may be stopped before its script wrote its pid.
    std::vector<int> programs(int i, size_t n) {
        const pid_t daemon = schedd.child(kExecs[i]).pid();
        std::vector<int> out;
        waitUntil(
            [&] {
                out.clear();
                auto fields = [](int pid, int& parent, int& group) {
                    std::string stat = DaemonChild::slurp("/proc/" + std::to_string(pid) + "/stat");
                    size_t close = stat.rfind(')');
                    char state = 0;
                    return close != std::string::npos &&
                           std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &parent, &group) == 3;
                };
                if (DIR* d = opendir("/proc")) {
                    while (dirent* e = readdir(d)) {
                        const int pid = std::atoi(e->d_name);
                        int parent = 0, group = 0, grandparent = 0, unused = 0;
                        if (pid > 0 && fields(pid, parent, group) && group == pid && parent > 0 &&
                            fields(parent, grandparent, unused) && grandparent == daemon)
                            out.push_back(pid);
                    }
                    closedir(d);
                }
                return out.size() >= n;
            },
            kWaitMs);
        return out;
    }
    // A script that writes its pid to `file` and waits for "<file>.<pid>" to appear.
    std::string waiter(const std::string& file) {
        const std::string f = dir.file(file);
        return "echo $$ >> " + f + "\nwhile [ ! -e " + f + ".$$ ]; do sleep 0.05; done\nexit 0";
    }
    void release(const std::string& file, int pid) { std::ofstream(dir.file(file) + "." + std::to_string(pid)) << "go"; }
    static char procState(int pid) {
        std::string stat = DaemonChild::slurp("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
    }
    static bool waitState(int pid, char want) {
        return waitUntil([&] { return procState(pid) == want; }, kWaitMs);
    }
    // True when the process is stopped, or waits ('D') for a child that the group's SIGSTOP
    // reached before the child executed its program (a shell's vfork child).
    static bool stopped(int pid) {
        const char state = procState(pid);
        if (state == 'T') return true;
        if (state != 'D') return false;
        bool child_stopped = false;
        if (DIR* d = opendir("/proc")) {
            while (dirent* e = readdir(d)) {
                const int child = std::atoi(e->d_name);
                if (child <= 0) continue;
                std::string stat = DaemonChild::slurp("/proc/" + std::to_string(child) + "/stat");
                size_t close = stat.rfind(')');
                if (close == std::string::npos || close + 2 >= stat.size()) continue;
                std::istringstream rest(stat.substr(close + 2));
                char c = 0;
                int ppid = 0;
                rest >> c >> ppid;
                if (ppid == pid && c == 'T') child_stopped = true;
            }
            closedir(d);
        }
        return child_stopped;
    }
    static bool gone(int pid) { return waitUntil([&] { return kill(pid, 0) != 0 || procState(pid) == 'Z'; }, kWaitMs); }

    // Four steps on this machine end at once, each with 1.75 CPU seconds, while the central
    // manager takes two seconds over each fair-share table; the tables it received (153) once
    // every step's end was reported, after the usage was kept in the spool.
    std::vector<ScriptedPeer::Request> endsWithUsage(bool fair_share_on) {
        std::vector<ScriptedPeer::Request> none;
        start(0, "retry=200", true, fair_share_on ? "FAIR_SHARE_TOTAL_SHARES = 100\nFAIR_SHARE_INTERVAL = 24\n" : "");
        if (HasFatalFailure()) return none;
        ScriptedPeer::Answer slow = ScriptedPeer::Answer::integer(24);
        slow.delay_ms = 2000;
        cm->answer(153, slow);
        ScriptedPeer exec;
        exec.answer(StepExchange::START_STEP, ScriptedPeer::Answer::integer(0));
        EXPECT_TRUE(exec.start(startd_port_)) << exec.error();
        const std::string here = ScheddChild::machineName();
        const int steps = 4;
        const int n = submit("exit 0", steps);
        for (int i = 0; i < steps; ++i) {
            const std::string id = stepId(n, i);
            EXPECT_EQ(answerOf(jobStart(id, 100 + i, {here})), 1);
            EXPECT_TRUE(exec.waitFor(StepExchange::START_STEP, static_cast<size_t>(i) + 1, kWaitMs)) << log();
            EXPECT_EQ(status(id, 100 + i, here, StepExchange::EVENT_STARTED, 0, "started"), 1);
        }
        rusage64 used;
        used.ru_utime_sec = 1;
        used.ru_utime_usec = 750000;
        for (int i = 0; i < steps; ++i)
            EXPECT_EQ(status(stepId(n, i), 100 + i, here, StepExchange::EVENT_ENDED, 0, "ended", used), 1);
        // Each event's report is queued ahead of the table it sends: once the last report is
        // in, so is every table.
        for (int i = 0; i < steps; ++i) EXPECT_TRUE(waitReport(stepId(n, i), 10)) << log();
        // The user's record ("0 <cpu> ..."), aged to the last event's second: across a second
        // boundary it is a little under the 7 CPU seconds.
        const std::string table = DaemonChild::slurp(schedd.dir().spool() + "/" + kSchedd + "/fair_share");
        int type = -1;
        double cpu = -1;
        EXPECT_EQ(std::sscanf(table.c_str(), "%d %lf", &type, &cpu), 2) << table;
        EXPECT_EQ(type, 0) << table;
        EXPECT_NEAR(cpu, 7.0, 1e-3) << table;
        return cm->received(153);
    }

    ScheddChild schedd;
    TempDir dir;
    int startd_port_ = 0;
    std::vector<std::string> running_;
    std::unique_ptr<ScriptedPeer> cm;
};

}  // namespace

// A one-step job running "exit 3": JobStart is answered 1, then come JobStarting, JobStarted
// with the start's dispatch time and JobCompleted with the code 0x0300; the job then leaves
// the queue and the spool. A JobStart for a step the daemon does not hold is answered 0.
TEST_F(ScheddStepTest, StepRunsToItsEndAndTheJobLeavesTheQueue) {
    ASSERT_NO_FATAL_FAILURE(start(1));
    const int n = submit("exit 3");
    ASSERT_GT(n, 0);
    const std::string id = stepId(n);
    EXPECT_EQ(answerOf(jobStart(kSchedd + ".99.0", 5000, {kExecs[0]})), 0);
    EXPECT_EQ(answerOf(jobStart(id, 5000, {kExecs[0]})), 1);
    ASSERT_TRUE(waitReport(id, 10)) << log();
    EXPECT_EQ(commands(id), (std::vector<int>{114, 9, 10}));
    std::vector<Report> r = reports(id);
    EXPECT_EQ(r[1].dispatch, 5000);
    EXPECT_EQ(r[2].dispatch, 5000);
    EXPECT_EQ(r[2].code, 0x0300);
    EXPECT_TRUE(held().empty()) << log();
    EXPECT_EQ(DaemonChild::fileSize(schedd.dir().spool() + "/" + kSchedd + "/" + JobSpool::jobFileName(n)), 0u);
    // A StepStatus from a machine that runs no execution daemon is closed unanswered.
    EXPECT_EQ(status(id, 5000, ScheddChild::machineName(), StepExchange::EVENT_ENDED, 0, "ended"), -99);
    EXPECT_TRUE(DaemonChild::waitForText(schedd.logFile(kSchedd),
                                         "refused and closed: the machine " + ScheddChild::machineName() +
                                             " runs no execution daemon",
                                         0, kWaitMs))
        << log();
}

// Each change is in the spool before what it led to is sent: when the central manager hears
// of the start, of the running step and of its end, the job's file already holds that state or
// a later one (and at the end is gone), though the file is written after the queue lock is
// released.
TEST_F(ScheddStepTest, TheSpoolHoldsEachChangeBeforeItsReportIsSent) {
    ASSERT_NO_FATAL_FAILURE(start(1));
    // The step runs until the test lets it end, so that it is still running when JobStarted
    // arrives.
    const int n = submit(waiter("w"));
    ASSERT_GT(n, 0);
    const std::string id = stepId(n);
    const std::string file = schedd.dir().spool() + "/" + kSchedd + "/" + JobSpool::jobFileName(n);
    // Report -> the step's state in the file as it arrived (-1: no file). Shared with the
    // answers, which the peer's threads may still run after the waits below saw the request.
    struct Seen {
        std::mutex lock;
        std::map<int, int> states;
    };
    auto seen = std::make_shared<Seen>();
    for (int command : {114, 9, 10}) {
        ScriptedPeer::Answer a;
        a.write = [seen, file, command](GnStream& g, const ScriptedPeer::Request&) {
            int state = -1;
            const std::string text = DaemonChild::slurp(file);
            if (!text.empty()) {
                string why;
                Job* job = JobSpool::decodeJob(std::vector<char>(text.begin(), text.end()), why);
                std::vector<Step*> steps = job ? JobSpool::stepsOf(*job) : std::vector<Step*>{};
                state = steps.empty() ? -2 : steps[0]->state_code;
                if (job) job->rel_ref(nullptr);
            }
            {
                std::lock_guard<std::mutex> hold(seen->lock);
                seen->states[command] = state;
            }
            int one = 1;
            return g.route(one) != 0;
        };
        cm->answer(command, a);
    }
    EXPECT_EQ(answerOf(jobStart(id, 5000, {kExecs[0]})), 1);
    ASSERT_TRUE(waitReport(id, 9)) << log();
    std::vector<int> pid = pids("w", 1);
    ASSERT_EQ(pid.size(), 1u);
    release("w", pid[0]);
    ASSERT_TRUE(waitReport(id, 10)) << log();
    // The report is recorded as it arrives, before its answer has looked at the file.
    ASSERT_TRUE(waitUntil(
        [&] {
            std::lock_guard<std::mutex> hold(seen->lock);
            return seen->states.count(10) == 1;
        },
        kWaitMs))
        << log();
    std::lock_guard<std::mutex> hold(seen->lock);
    std::map<int, int>& states = seen->states;
    // The step may have run on by then (a later state is kept as well); an earlier one never is.
    EXPECT_TRUE(states[114] == Step::STARTING || states[114] == Step::RUNNING) << states[114] << log();
    EXPECT_EQ(states[9], Step::RUNNING) << log();
    EXPECT_EQ(states[10], -1) << log();
}

// A job submitted for step reports (gnsubmit -s) has the installed step notifier report each
// completed step to its notification address; the program the job names is never run.
TEST_F(ScheddStepTest, ACompletedStepIsReportedToTheJobsNotificationAddress) {
    ASSERT_NO_FATAL_FAILURE(start(1));
    string why;
    std::unique_ptr<GnSocket> listener(GnSocket::listenTcp("127.0.0.1", 0, 5, &why));
    ASSERT_TRUE(listener) << why.c_str();
    const std::string marker = dir.file("own-program-ran"), own = dir.file("own");
    std::ofstream(own) << "#!/bin/sh\ntouch " << marker << "\n";
    chmod(own.c_str(), 0755);
    const int n = submit("exit 0", 2, "127.0.0.1:" + std::to_string(listener->localPort()), own);
    ASSERT_GT(n, 0);
    const std::string first = stepId(n, 0), second = stepId(n, 1);
    ASSERT_EQ(answerOf(jobStart(first, 6000, {kExecs[0]})), 1);
    ASSERT_TRUE(waitReport(first, 10)) << log();
    auto readReport = [&] {
        std::string text;
        if (listener->waitReadable(kWaitMs) != 1) return text;
        std::unique_ptr<GnSocket> conn(listener->accept());
        char buf[256];
        for (int got; conn && conn->waitReadable(kWaitMs) > 0 && (got = conn->read(buf, sizeof buf, nullptr)) > 0;)
            text.append(buf, static_cast<size_t>(got));
        return text;
    };
    EXPECT_EQ(readReport(), "FOOBAR " + first + "\n") << log();
    // The second step's completion, which takes the job out of the queue, is reported too.
    ASSERT_EQ(answerOf(jobStart(second, 6001, {kExecs[0]})), 1);
    ASSERT_TRUE(waitReport(second, 10)) << log();
    EXPECT_EQ(readReport(), "FOOBAR " + second + "\n") << log();
    EXPECT_TRUE(held().empty()) << log();
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
    // A job that asked for no reports gets none.
    const int m = submit("exit 0");
    ASSERT_EQ(answerOf(jobStart(stepId(m), 6002, {kExecs[0]})), 1);
    ASSERT_TRUE(waitReport(stepId(m), 10)) << log();
    EXPECT_EQ(listener->waitReadable(500), 0);
}

// A step on two machines is reported started only once both started, and completed only once
// both ended; a machine that refuses the start (one in state Flush) gets the step rejected
// with its name, after the tasks on the other machine were ended.
TEST_F(ScheddStepTest, StepOnTwoMachinesWaitsForBothAndARefusalRejectsIt) {
    ASSERT_NO_FATAL_FAILURE(start(1, "retry=1000"));
    const int n = submit(waiter("two"));
    ASSERT_GT(n, 0);
    const std::string id = stepId(n);
    // The second machine's daemon is not there yet: its start is tried again until it is.
    ASSERT_EQ(answerOf(jobStart(id, 6000, {kExecs[0], kExecs[1]})), 1);
    ASSERT_EQ(pids("two", 1).size(), 1u) << log();
    ASSERT_TRUE(DaemonChild::waitForText(schedd.logFile(kSchedd), "StartStep for step " + id + " to " + kExecs[1] +
                                                                      " failed 1 times", 0, kWaitMs))
        << log();
    EXPECT_TRUE(commands(id).empty());
    ASSERT_NO_FATAL_FAILURE(startExec(1));
    ASSERT_TRUE(waitReport(id, 9)) << log();
    EXPECT_EQ(commands(id), (std::vector<int>{114, 9}));
    std::vector<int> p = pids("two", 2);
    ASSERT_EQ(p.size(), 2u);
    release("two", p[0]);
    ASSERT_TRUE(gone(p[0]));
    ASSERT_TRUE(DaemonChild::waitForText(schedd.logFile(kSchedd), "StepStatus ended of step " + id, 0, kWaitMs))
        << log();
    EXPECT_EQ(commands(id), (std::vector<int>{114, 9})) << log();
    release("two", p[1]);
    ASSERT_TRUE(waitReport(id, 10)) << log();
    EXPECT_EQ(reports(id).back().code, 0);

    // The second machine flushed: it refuses the next start, and the first one's tasks end.
    const int m = submit(waiter("refused"));
    const std::string refused = stepId(m);
    ASSERT_TRUE(ScriptedPeer::order("127.0.0.4", startd_port_, 47, nullptr, false, kWaitMs).sent);
    ASSERT_TRUE(DaemonChild::waitForText(schedd.logFile(kExecs[1]), "flushed", 0, kWaitMs));
    ASSERT_EQ(answerOf(jobStart(refused, 6100, {kExecs[0], kExecs[1]})), 1);
    ASSERT_TRUE(waitReport(refused, 11)) << log();
    const Report rejected = reports(refused).back();
    EXPECT_EQ(rejected.machine, kExecs[1]);
    EXPECT_EQ(rejected.dispatch, 6100);
    std::vector<int> started = pids("refused", 1);
    if (!started.empty()) {
        EXPECT_TRUE(gone(started[0]));
    }
    EXPECT_EQ(held().at(refused).state, Step::IDLE);
}

// JobTerminate: kind 0 on a running step ends its processes and sends JobRemoved, kind 1
// JobVacated (the step is Idle again); on a step that is not running the report goes at once.
TEST_F(ScheddStepTest, TerminateEndsTheProcessesThenReports) {
    ASSERT_NO_FATAL_FAILURE(start(1));
    const int n = submit(waiter("term"), 2);
    ASSERT_GT(n, 0);
    const std::string removed = stepId(n, 0), vacated = stepId(n, 1);
    ASSERT_EQ(answerOf(jobStart(removed, 7000, {kExecs[0]})), 1);
    ASSERT_TRUE(waitReport(removed, 9)) << log();
    std::vector<int> p = pids("term", 1);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(answerOf(stepOrder(133, removed, {"root"}, {0})), 1);
    EXPECT_TRUE(gone(p[0]));
    ASSERT_TRUE(waitReport(removed, 8)) << log();
    EXPECT_EQ(reports(removed).back().dispatch, 7000);

    ASSERT_EQ(answerOf(jobStart(vacated, 7100, {kExecs[0]})), 1);
    ASSERT_TRUE(waitReport(vacated, 9)) << log();
    p = pids("term", 2);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(answerOf(stepOrder(133, vacated, {"root"}, {1})), 1);
    EXPECT_TRUE(gone(p[1]));
    ASSERT_TRUE(waitReport(vacated, 12)) << log();
    EXPECT_EQ(reports(vacated).back().dispatch, 7100);
    EXPECT_EQ(reports(vacated).back().code, 0) << "the hold-and-vacate flag";
    EXPECT_EQ(held().at(vacated).state, Step::IDLE);

    // Not running: at once, kind 1 first (the step stays), then kind 0 (the job leaves).
    const size_t before = cm->count(12);
    EXPECT_EQ(answerOf(stepOrder(133, vacated, {"root"}, {1})), 1);
    ASSERT_TRUE(cm->waitFor(12, before + 1, kWaitMs));
    EXPECT_EQ(answerOf(stepOrder(133, vacated, {"root"}, {0})), 1);
    ASSERT_TRUE(waitReport(vacated, 8)) << log();
    EXPECT_TRUE(held().empty());
    // A kind out of range is a body that cannot be read: no answer.
    EXPECT_FALSE(stepOrder(133, vacated, {"root"}, {4}).answered);
}

// PreemptJob stops the processes and sends JobPreempted, ResumeJob continues them and sends
// JobResumed; JobNotRun leaves a step Not Run with its messages.
TEST_F(ScheddStepTest, PreemptResumeAndNotRun) {
    ASSERT_NO_FATAL_FAILURE(start(1));
    const int n = submit(waiter("pre"), 2);
    const std::string id = stepId(n, 0), other = stepId(n, 1);
    ASSERT_EQ(answerOf(jobStart(id, 8000, {kExecs[0]})), 1);
    ASSERT_TRUE(waitReport(id, 9)) << log();
    std::vector<int> p = pids("pre", 1);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(answerOf(stepOrder(95, id, {"gn-other.1.0"}, {0})), 1);
    ASSERT_TRUE(waitReport(id, 98)) << log();
    EXPECT_TRUE(waitUntil([&] { return stopped(p[0]); }, kWaitMs)) << procState(p[0]);
    EXPECT_EQ(held().at(id).state, Step::PREEMPTED);
    EXPECT_EQ(answerOf(stepOrder(96, id, {}, {})), 1);
    ASSERT_TRUE(waitReport(id, 99)) << log();
    EXPECT_TRUE(waitUntil([&] { return procState(p[0]) != 'T'; }, kWaitMs));
    EXPECT_EQ(held().at(id).state, Step::RUNNING);
    EXPECT_EQ(commands(id), (std::vector<int>{114, 9, 98, 99}));

    EXPECT_EQ(answerOf(stepOrder(65, other, {"no machine fits."}, {})), 1);
    Held h = held().at(other);
    EXPECT_EQ(h.state, Step::NOTRUN);
    EXPECT_EQ(h.messages, "no machine fits.");
    release("pre", p[0]);
    ASSERT_TRUE(waitReport(id, 10)) << log();
    EXPECT_TRUE(held().empty()) << "Completed and Not Run: the job has left";
    // Orders for a step no longer held are answered 1 and change nothing.
    EXPECT_EQ(answerOf(stepOrder(95, id, {""}, {0})), 1);
    EXPECT_EQ(answerOf(stepOrder(96, id, {}, {})), 1);
    EXPECT_EQ(answerOf(stepOrder(5, id, {}, {10})), 1);
}

// JobFlags is read by the version the daemon announces: one integer below 160, three from
// 160, four from 161; a body of another length is not answered and changes nothing. A vacate
// of an idle step is reported at once, without the hold-and-vacate flag at version 161; JobPrio
// and MachineDown of an idle step change nothing.
TEST_F(ScheddStepTest, JobFlagsBodiesFollowTheAnnouncedVersion) {
    ASSERT_NO_FATAL_FAILURE(start(0, "version=159"));
    const int n = submit("exit 0");
    const std::string id = stepId(n);
    struct Case {
        int version;
        std::vector<int> body;
        bool answered;
    } cases[] = {
        {159, {0x18 | 0x20}, true},          {159, {0x10, 30, 1000}, false},
        {160, {0x10, 30, 1000}, true},       {160, {0x8, 30, 1000, 2000}, false},
        {161, {0x8, 40, 1100, 2100}, true},  {161, {0x8, 40, 1100}, false},
    };
    int version = 159;
    Held last = held().at(id);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        if (c.version != version) {
            configure("version=" + std::to_string(c.version));
            size_t mark = DaemonChild::fileSize(schedd.logFile(kSchedd));
            ASSERT_EQ(kill(schedd.child(kSchedd).pid(), SIGHUP), 0);
            ASSERT_TRUE(DaemonChild::waitForText(schedd.logFile(kSchedd), "test controls in force: version=", mark,
                                                 kWaitMs));
            version = c.version;
        }
        ScriptedPeer::Reply r = stepOrder(4, id, {}, c.body);
        EXPECT_EQ(r.answered, c.answered);
        Held h = held().at(id);
        if (!c.answered) {
            EXPECT_EQ(h.flags, last.flags);
            continue;
        }
        EXPECT_EQ(answerOf(r), 1);
        EXPECT_EQ(h.flags, static_cast<uint32_t>(c.body[0]) & Step::SCHEDD_FLAGS_MASK);
        if (c.body.size() >= 3) {
            EXPECT_EQ(h.hold_time, c.body[1]);
            EXPECT_EQ(h.user_hold_start, c.body[2]);
        }
        if (c.body.size() >= 4) {
            EXPECT_EQ(h.system_hold_start, c.body[3]);
        }
        last = h;
    }
    // JobVacated from a daemon of version 201 or lower carries no hold-and-vacate flag.
    EXPECT_EQ(answerOf(stepOrder(133, id, {"root"}, {1})), 1);
    ASSERT_TRUE(waitReport(id, 12)) << log();
    EXPECT_EQ(reports(id).back().code, -1);
    EXPECT_EQ(reports(id).back().dispatch, 0);
    EXPECT_EQ(answerOf(stepOrder(5, id, {}, {77})), 1);
    ScriptedPeer::Reply down = order(2, [&](GnStream& g) {
        Element* sid = Element::allocate_string(string(id.c_str()));
        Vector<string> names(0, 5);
        names.insert(string(kExecs[0]));
        Element* list = Element::allocate_array(GN_STRING, &names);
        int ok = sid->route(g) && list->route(g);
        sid->deallocate();
        list->deallocate();
        return ok != 0;
    });
    EXPECT_EQ(answerOf(down), 1);
    EXPECT_EQ(held().at(id).state, Step::IDLE);
    EXPECT_EQ(commands(id), std::vector<int>{12});
}

// Killed with SIGKILL while a step runs and started again, the daemon answers SendAllJobs with
// the step running, its dispatch time and the machines the start order gave it (a central
// manager that takes the step in needs its place), and still reports the completion when the
// step ends. A MachineDown of one of two machines then vacates the other's tasks and reports
// JobVacated; the vacated step is held without machines.
TEST_F(ScheddStepTest, RestartGoesOnWithTheRunningStep) {
    ASSERT_NO_FATAL_FAILURE(start(2));
    const int n = submit(waiter("restart"));
    const std::string id = stepId(n);
    ASSERT_EQ(answerOf(jobStart(id, 9000, {kExecs[0]})), 1);
    ASSERT_TRUE(waitReport(id, 9)) << log();
    std::vector<int> p = pids("restart", 1);
    ASSERT_EQ(p.size(), 1u);
    ASSERT_NO_FATAL_FAILURE(restartSchedd());
    Held h = held().at(id);
    EXPECT_EQ(h.state, Step::RUNNING);
    EXPECT_EQ(h.dispatch, 9000);
    EXPECT_EQ(h.machines, (std::vector<std::string>{std::string(kExecs[0]) + "x1"}));
    release("restart", p[0]);
    ASSERT_TRUE(waitReport(id, 10)) << log();
    EXPECT_EQ(reports(id).back().dispatch, 9000);

    const int m = submit(waiter("down"));
    const std::string down = stepId(m);
    ASSERT_EQ(answerOf(jobStart(down, 9100, {kExecs[0], kExecs[1]})), 1);
    ASSERT_TRUE(waitReport(down, 9)) << log();
    std::vector<int> q = pids("down", 2);
    ASSERT_EQ(q.size(), 2u);
    ScriptedPeer::Reply r = order(2, [&](GnStream& g) {
        Element* sid = Element::allocate_string(string(down.c_str()));
        Vector<string> names(0, 5);
        names.insert(string(kExecs[1]));
        Element* list = Element::allocate_array(GN_STRING, &names);
        int ok = sid->route(g) && list->route(g);
        sid->deallocate();
        list->deallocate();
        return ok != 0;
    });
    EXPECT_EQ(answerOf(r), 1);
    ASSERT_TRUE(waitReport(down, 12)) << log();
    EXPECT_EQ(reports(down).back().dispatch, 9100);
    EXPECT_EQ(held().at(down).state, Step::IDLE);
    EXPECT_TRUE(held().at(down).machines.empty());
    // The tasks on the machine still up were vacated; those of the other are left to it.
    EXPECT_TRUE(waitUntil([&] { return kill(q[0], 0) != 0 || kill(q[1], 0) != 0 || procState(q[0]) == 'Z' || procState(q[1]) == 'Z'; }, kWaitMs));
    for (int pid : q) release("down", pid);
}

// A step that ends after a restart of the daemon, before the central manager has enabled the
// queue again: its report waits (the central manager takes the jobs of its SendAllJobs only as
// that order ends) and goes once the enable comes.
TEST_F(ScheddStepTest, AReportWaitsForTheEnableAfterARestart) {
    ASSERT_NO_FATAL_FAILURE(start(1));
    const int n = submit(waiter("early"));
    const std::string id = stepId(n);
    ASSERT_EQ(answerOf(jobStart(id, 9200, {kExecs[0]})), 1);
    ASSERT_TRUE(waitReport(id, 9)) << log();
    std::vector<int> p = pids("early", 1);
    ASSERT_EQ(p.size(), 1u);
    ASSERT_NO_FATAL_FAILURE(restartSchedd(false));
    release("early", p[0]);
    const std::string waits = "JobCompleted (10) for step " + id + " waits until the central manager enables the queue.";
    ASSERT_TRUE(waitUntil([&] { return log().find(waits) != std::string::npos; }, kWaitMs)) << log();
    const std::vector<int> before = commands(id);
    EXPECT_EQ(std::count(before.begin(), before.end(), 10), 0) << "reported before the enable";
    ASSERT_NO_FATAL_FAILURE(enableQueue());
    ASSERT_TRUE(waitReport(id, 10)) << log();
    EXPECT_EQ(reports(id).back().dispatch, 9200);
}

// The test controls give the next report another dispatch time and the completion another
// code; a report the central manager does not answer stays queued and is sent again; a
// JobStart whose body cannot be read is not answered and starts nothing.
TEST_F(ScheddStepTest, ReportControlsRetriesAndBadBodies) {
    ASSERT_NO_FATAL_FAILURE(start(1, "retry=200 dispatch=" + kSchedd + ".1.0:4321 code=" + kSchedd + ".1.0:5"));
    cm->answer(114, ScriptedPeer::Answer::none());
    ASSERT_EQ(submit("exit 0"), 1);
    const std::string id = stepId(1);
    EXPECT_FALSE(order(3, [&](GnStream& g) {
                     string sid(id.c_str());
                     int junk = 7;
                     return g.route(sid) && g.route(junk);
                 }).answered);
    EXPECT_EQ(held().at(id).state, Step::IDLE);
    EXPECT_EQ(answerOf(jobStart(id, 3000, {kExecs[0]})), 1);
    ASSERT_TRUE(waitReport(id, 114, 2)) << log();
    cm->answer(114, ScriptedPeer::Answer::integer(1));
    ASSERT_TRUE(waitReport(id, 10)) << log();
    std::vector<Report> r = reports(id);
    std::vector<int> c = commands(id);
    EXPECT_EQ(std::vector<int>(c.begin(), c.begin() + 2), (std::vector<int>{114, 114}));
    ASSERT_GE(r.size(), 4u);
    const Report& started = r[r.size() - 2];
    EXPECT_EQ(started.command, 9);
    EXPECT_EQ(started.dispatch, 4321);
    EXPECT_EQ(r.back().dispatch, 3000);
    EXPECT_EQ(r.back().code, 5);
}

// gnctl purge reaches the job-queue daemon as an administrator's Control: it is answered 0 and
// every step with tasks on a purged machine is vacated, as after that machine's MachineDown;
// another control code is answered -1 and changes nothing. CMnotify is taken from this
// machine's master only.
TEST_F(ScheddStepTest, PurgeVacatesTheStepsOfThePurgedMachines) {
    const passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    ASSERT_NO_FATAL_FAILURE(start(0, "retry=200", true, std::string("GANTR_ADMIN = ") + pw->pw_name + "\n"));
    ScriptedPeer exec;
    exec.answer(StepExchange::START_STEP, ScriptedPeer::Answer::integer(0));
    exec.answer(StepExchange::STEP_SIGNAL, ScriptedPeer::Answer::integer(0));
    ASSERT_TRUE(exec.start(startd_port_)) << exec.error();
    const std::string here = ScheddChild::machineName();
    const int n = submit("exit 0", 2);
    const std::string a = stepId(n, 0), b = stepId(n, 1);
    ASSERT_EQ(answerOf(jobStart(a, 100, {here})), 1);
    EXPECT_EQ(status(a, 100, here, StepExchange::EVENT_STARTED, 0, "started"), 1);
    ASSERT_TRUE(waitReport(a, 9)) << log();

    auto control = [&](int code, const std::vector<std::string>& machines) {
        return answerOf(order(71, [&](GnStream& g) {
            auto* p = new CtlParms(0);
            p->get_ref(nullptr);
            p->control_code = code;
            for (const std::string& m : machines) p->machineList.insert(string(m.c_str()));
            const int ok = p->route(g);
            p->rel_ref(nullptr);
            return ok != 0;
        }));
    };
    EXPECT_EQ(control(CtlParms::CTL_SUSPEND, {here}), -1);
    EXPECT_EQ(control(CtlParms::CTL_PURGE, {}), -1);
    EXPECT_EQ(control(CtlParms::CTL_PURGE, {"gn-no-such-machine"}), 0);
    EXPECT_EQ(held().at(a).state, Step::RUNNING);
    EXPECT_EQ(control(CtlParms::CTL_PURGE, {here}), 0);
    ASSERT_TRUE(waitReport(a, 12)) << log();
    EXPECT_EQ(held().at(a).state, Step::IDLE);
    EXPECT_EQ(held().at(b).state, Step::IDLE);
    EXPECT_NE(log().find("Purge of " + here + ": 1 steps vacated.\n"), std::string::npos) << log();

    // CMnotify is the word of this machine's master only: one from another machine is refused
    // and brings no reset.
    const size_t resets = cm->count(22);
    ASSERT_TRUE(ScriptedPeer::order(
                    kScheddAddress, schedd.port(), 67,
                    [](GnStream& g) {
                        string none;
                        return g.route(none) != 0;
                    },
                    false, kWaitMs)
                    .sent);
    EXPECT_TRUE(waitUntil([&] { return log().find("Order CMnotify (67) from ") != std::string::npos; }, kWaitMs));
    EXPECT_NE(log().find(" refused: the peer machine "), std::string::npos) << log();
    EXPECT_EQ(cm->count(22), resets);
}

// The execution daemon's events, played by the test on the central manager's machine: a verify
// event that does not list a started step vacates it, one that lists it changes nothing, and a
// step only accepted there (its "started" event may come behind the list) is left running; an
// ended event whose text says the machine ended the tasks ("flushed", "stopped", "lost")
// vacates the step; an event that names another machine than its connection's, or another
// dispatch time, is answered 0 and not taken. An ended event's usage is the step's and its
// owner's in the fair-share table, counted once.
TEST_F(ScheddStepTest, VerifyAndFlushEventsVacateTheStep) {
    ASSERT_NO_FATAL_FAILURE(start(0, "retry=200", true));
    ScriptedPeer exec;
    exec.answer(StepExchange::START_STEP, ScriptedPeer::Answer::integer(0));
    exec.answer(StepExchange::STEP_SIGNAL, ScriptedPeer::Answer::integer(0));
    ASSERT_TRUE(exec.start(startd_port_)) << exec.error();
    const std::string here = ScheddChild::machineName();
    const int n = submit("exit 0", 6);
    const std::string a = stepId(n, 0), accepted = stepId(n, 1), c = stepId(n, 2);

    ASSERT_EQ(answerOf(jobStart(a, 100, {here})), 1);
    ASSERT_TRUE(exec.waitFor(StepExchange::START_STEP, 1, kWaitMs)) << log();
    EXPECT_EQ(status(a, 100, here, StepExchange::EVENT_STARTED, 0, "started"), 1);
    ASSERT_TRUE(waitReport(a, 9)) << log();
    EXPECT_EQ(status("", 0, here, StepExchange::EVENT_VERIFY, 0, a + " " + accepted), 1);
    EXPECT_EQ(status("", 0, here, StepExchange::EVENT_VERIFY, 0, ""), 1);
    ASSERT_TRUE(waitReport(a, 12)) << log();
    EXPECT_EQ(commands(a), (std::vector<int>{114, 9, 12}));
    EXPECT_EQ(reports(a).back().dispatch, 100);

    ASSERT_EQ(answerOf(jobStart(accepted, 150, {here})), 1);
    ASSERT_TRUE(waitReport(accepted, 114)) << log();
    EXPECT_EQ(status("", 0, here, StepExchange::EVENT_VERIFY, 0, ""), 1);
    EXPECT_EQ(status(accepted, 150, here, StepExchange::EVENT_STARTED, 0, "started"), 1);
    ASSERT_TRUE(waitReport(accepted, 9)) << log();
    EXPECT_EQ(held().at(accepted).state, Step::RUNNING);

    int k = 3;
    for (const char* text : {"flushed", "stopped", "lost"}) {
        SCOPED_TRACE(text);
        const std::string v = stepId(n, k);
        const int dispatch = 200 + k++;
        ASSERT_EQ(answerOf(jobStart(v, dispatch, {here})), 1);
        EXPECT_EQ(status(v, dispatch, here, StepExchange::EVENT_STARTED, 0, "started"), 1);
        ASSERT_TRUE(waitReport(v, 9)) << log();
        EXPECT_EQ(status(v, dispatch, here, StepExchange::EVENT_ENDED, 9, text), 1);
        ASSERT_TRUE(waitReport(v, 12)) << log();
        EXPECT_EQ(held().at(v).state, Step::IDLE);
    }

    ASSERT_EQ(answerOf(jobStart(c, 300, {here})), 1);
    ASSERT_TRUE(waitReport(c, 114)) << log();
    EXPECT_EQ(status(c, 300, kExecs[0], StepExchange::EVENT_STARTED, 0, "started"), 0);
    EXPECT_EQ(status(c, 299, here, StepExchange::EVENT_STARTED, 0, "started"), 0);
    EXPECT_EQ(held().at(c).state, Step::STARTING);
    // An ended event whose usage no process could have does not read: closed unanswered, the
    // step as it was. The one that reads brings the step its usage and its owner the CPU
    // seconds in the fair-share table.
    rusage64 used;
    used.ru_utime_sec = 1;
    used.ru_utime_usec = 250000;
    used.ru_stime_sec = 0;
    used.ru_stime_usec = 500000;
    used.ru_minflt = 77;
    rusage64 bad = used;
    bad.ru_stime_usec = 1000000;
    EXPECT_EQ(status(c, 300, here, StepExchange::EVENT_ENDED, 0x0100, "ended", bad), -99);
    EXPECT_TRUE(DaemonChild::waitForText(schedd.logFile(kSchedd),
                                         "StepStatus from " + here + " cannot be read; closed.", 0, kWaitMs))
        << log();
    EXPECT_EQ(held().at(c).state, Step::STARTING);
    EXPECT_EQ(status(c, 300, here, StepExchange::EVENT_ENDED, 0x0100, "ended", used), 1);
    ASSERT_TRUE(waitReport(c, 10)) << log();
    EXPECT_EQ(commands(c), (std::vector<int>{114, 9, 10}));
    EXPECT_EQ(reports(c).back().code, 0x0100);
    EXPECT_EQ(held().at(c).usage, used);
    // The same event again is not counted twice.
    EXPECT_EQ(status(c, 300, here, StepExchange::EVENT_ENDED, 0x0100, "ended", used), 0);
    const std::string table = DaemonChild::slurp(schedd.dir().spool() + "/" + kSchedd + "/fair_share");
    EXPECT_EQ(table.rfind("0 1.75 0 ", 0), 0u) << table;
    const passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_NE(table.find(std::string(" ") + pw->pw_name + "\n"), std::string::npos) << table;
}

// The fair-share table goes to the central manager after each ended event that brings usage,
// while fair share is on: events that come while one table is on its way and the next waits in
// the queue go with that next one, which carries the table as it is at the last of them.
TEST_F(ScheddStepTest, EndsThatComeWhileATableIsOnItsWayGoInOneTable) {
    const std::vector<ScriptedPeer::Request> sent = endsWithUsage(true);
    ASSERT_EQ(sent.size(), 2u) << log();
    // The second carries the usage of all four steps.
    std::unique_ptr<GnStream> body = sent[1].bodyStream();
    string name;
    ASSERT_TRUE(body->route(name));
    EXPECT_EQ(std::string(name.c_str()), kSchedd);
    FairShareHashtable t("received");
    ASSERT_TRUE(t.routeFastPath(*body, nullptr));
    double user_cpu = -1;
    for (auto it = t.records.begin(); it != t.records.end(); ++it)
        if ((*it)->type == FairShareData::TYPE_USER) user_cpu = (*it)->Cpu;
    EXPECT_NEAR(user_cpu, 7.0, 1e-3);
}

// While fair share is off the usage is kept and no table is sent: the central manager would
// read it and drop it.
TEST_F(ScheddStepTest, NoTableGoesWhileFairShareIsOff) {
    EXPECT_TRUE(endsWithUsage(false).empty()) << log();
}

// A preempt of a step whose tasks have not started: with none started anywhere it is reported
// Preempted at once, its task is suspended as it starts and its start is not reported; the
// resume continues it. A step with one task running and one not yet started is reported
// Preempted once the running one is suspended, and the other is suspended as it starts.
TEST_F(ScheddStepTest, APreemptBeforeTheTasksStart) {
    ASSERT_NO_FATAL_FAILURE(start(0, "retry=300"));
    const int n = submit(waiter("early"));
    const std::string id = stepId(n);
    ASSERT_EQ(answerOf(jobStart(id, 9000, {kExecs[0]})), 1);
    ASSERT_TRUE(DaemonChild::waitForText(schedd.logFile(kSchedd), "StartStep for step " + id + " to " + kExecs[0] +
                                                                      " failed 1 times", 0, kWaitMs))
        << log();
    EXPECT_EQ(answerOf(stepOrder(95, id, {""}, {0})), 1);
    ASSERT_TRUE(waitReport(id, 98)) << log();
    EXPECT_EQ(held().at(id).state, Step::PREEMPTED);
    ASSERT_NO_FATAL_FAILURE(startExec(0));
    std::vector<int> p = programs(0, 1);
    ASSERT_EQ(p.size(), 1u) << log();
    EXPECT_TRUE(waitUntil([&] { return stopped(p[0]); }, kWaitMs)) << procState(p[0]) << log();
    EXPECT_EQ(commands(id), (std::vector<int>{98})) << log();
    EXPECT_EQ(held().at(id).state, Step::PREEMPTED);
    EXPECT_EQ(answerOf(stepOrder(96, id, {}, {})), 1);
    ASSERT_TRUE(waitReport(id, 99)) << log();
    EXPECT_TRUE(waitUntil([&] { return procState(p[0]) != 'T'; }, kWaitMs));
    release("early", p[0]);
    ASSERT_TRUE(waitReport(id, 10)) << log();

    const int m = submit(waiter("half"));
    const std::string two = stepId(m);
    ASSERT_EQ(answerOf(jobStart(two, 9100, {kExecs[0], kExecs[1]})), 1);
    std::vector<int> first = pids("half", 1);
    ASSERT_EQ(first.size(), 1u) << log();
    EXPECT_EQ(answerOf(stepOrder(95, two, {""}, {0})), 1);
    ASSERT_TRUE(waitReport(two, 98)) << log();
    EXPECT_TRUE(waitUntil([&] { return stopped(first[0]); }, kWaitMs)) << procState(first[0]);
    ASSERT_NO_FATAL_FAILURE(startExec(1));
    std::vector<int> both = programs(1, 1);
    ASSERT_EQ(both.size(), 1u) << log();
    both.push_back(first[0]);
    for (int pid : both) EXPECT_TRUE(waitUntil([&] { return stopped(pid); }, kWaitMs)) << procState(pid);
    EXPECT_EQ(commands(two), (std::vector<int>{98})) << log();
    EXPECT_EQ(answerOf(stepOrder(96, two, {}, {})), 1);
    ASSERT_TRUE(waitReport(two, 99)) << log();
    for (int pid : both) release("half", pid);
    ASSERT_TRUE(waitReport(two, 10)) << log();
}

namespace {

// The last two fields of a StartStep body as an execution daemon reads them: the class and the
// torus partition ("?" when the body cannot be read that far).
std::pair<std::string, std::string> classAndPartition(const ScriptedPeer::Request& r) {
    std::unique_ptr<GnStream> g = r.bodyStream();
    string text;
    int n = 0;
    int64_t value = 0;
    auto skip = [&](int strings, int ints) {
        for (int i = 0; i < strings; ++i)
            if (!g->route(text)) return false;
        for (int i = 0; i < ints; ++i)
            if (!g->route(n)) return false;
        return true;
    };
    auto list = [&] { return g->route(n) && n >= 0 && skip(n, 0); };
    bool ok = g && skip(1, 1) && skip(4, 0) && list() && list() && skip(4, 3) && skip(1, 0) && g->route(n);
    for (int i = 0, limits = n; ok && i < limits; ++i) ok = g->route(n) && g->route(value) && g->route(value);
    string job_class, partition;
    ok = ok && skip(1, 0) && g->route(job_class) && g->route(partition);
    if (!ok) return {"?", "?"};
    return {job_class.c_str(), partition.c_str()};
}

}  // namespace

// The torus partition that the central manager's JobStart names goes with the step's start to
// the execution daemon, as the start's last field; a step without one sends it empty.
TEST_F(ScheddStepTest, TheStartCarriesTheStepsTorusPartition) {
    ASSERT_NO_FATAL_FAILURE(start(0, "retry=200", true));
    ScriptedPeer exec;
    exec.answer(StepExchange::START_STEP, ScriptedPeer::Answer::integer(0));
    ASSERT_TRUE(exec.start(startd_port_)) << exec.error();
    const std::string here = ScheddChild::machineName();
    const int n = submit("exit 0", 2);
    ASSERT_EQ(answerOf(jobStart(stepId(n, 0), 100, {here}, 1, "GN2024010112000001")), 1);
    ASSERT_TRUE(exec.waitFor(StepExchange::START_STEP, 1, kWaitMs)) << log();
    ASSERT_EQ(answerOf(jobStart(stepId(n, 1), 101, {here})), 1);
    ASSERT_TRUE(exec.waitFor(StepExchange::START_STEP, 2, kWaitMs)) << log();
    const std::vector<ScriptedPeer::Request> starts = exec.received(StepExchange::START_STEP);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(classAndPartition(starts[0]).second, "GN2024010112000001");
    EXPECT_EQ(classAndPartition(starts[1]).second, "");
    EXPECT_NE(classAndPartition(starts[1]).first, "?");
}
