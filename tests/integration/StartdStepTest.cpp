// Gantr_startd running steps for real: started as a child with its configuration in a temporary
// directory and a private munged; the job-queue daemon played by a test client that sends
// StartStep over the framework and by a ScriptedPeer on the configured SCHEDD_STREAM_PORT that
// takes the StepStatus events; the central manager by another ScriptedPeer, which also takes
// the wall-clock limit notices. The grace period between SIGTERM and SIGKILL is short
// (STARTD_END_GRACE), a failed limit notice is sent again twice, 200 ms apart.

#include <algorithm>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "peers/common/StepExchange.h"
#include "stream/GnStream.h"
#include "support/DaemonChild.h"
#include "support/PeerChild.h"
#include "support/PlainUser.h"
#include "support/ScriptedPeer.h"
#include "support/TempDir.h"
#include "support/TorusControl.h"
#include "trans/CtlParms.h"

namespace {

constexpr int kWaitMs = 30000;

// A start as the test client sends it.
struct Start {
    std::string step = "host.1.0";
    int dispatch = 1234;
    std::string host;  // the job-queue host
    std::string owner;
    std::string group = "users";
    std::string program = "/bin/sh";
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string iwd;
    std::string input, output, error;
    int hard = 0, soft = 0, instances = 1;
    std::string command_file;
    std::vector<StepStart::Limit> limits;
    std::string shell;
    std::string job_class;
    std::string mh_partition;  // the torus partition
    // Fields written, in order; fewer leaves the start short of its last fields.
    int fields = 18;
};

bool writeStart(GnStream& s, Start st) {
    auto str = [&](std::string v) {
        string t(v.c_str());
        return s.route(t) != 0;
    };
    auto num = [&](int v) { return s.route(v) != 0; };
    auto list = [&](const std::vector<std::string>& l) {
        if (!num(static_cast<int>(l.size()))) return false;
        for (const auto& v : l)
            if (!str(v)) return false;
        return true;
    };
    std::vector<std::function<bool()>> parts = {
        [&] { return str(st.step); },
        [&] { return num(st.dispatch); },
        [&] { return str(st.host); },
        [&] { return str(st.owner); },
        [&] { return str(st.group); },
        [&] { return str(st.program); },
        [&] { return list(st.args); },
        [&] { return list(st.env); },
        [&] { return str(st.iwd); },
        [&] { return str(st.input); },
        [&] { return str(st.output); },
        [&] { return str(st.error); },
        [&] { return num(st.hard); },
        [&] { return num(st.soft); },
        [&] { return num(st.instances); },
        [&] { return str(st.command_file); },
        [&] {
            if (!num(static_cast<int>(st.limits.size()))) return false;
            for (StepStart::Limit l : st.limits)
                if (!s.route(l.resource) || !s.route(l.hard) || !s.route(l.soft)) return false;
            return true;
        },
        [&] { return str(st.shell); },
        [&] { return str(st.job_class); },
        [&] { return str(st.mh_partition); }};
    for (int i = 0; i < st.fields && i < static_cast<int>(parts.size()); ++i)
        if (!parts[static_cast<size_t>(i)]()) return false;
    return true;
}

// A StepStatus as the job-queue daemon's peer received it.
struct Reported {
    std::string step;
    int dispatch = 0;
    std::string machine;
    int event = -1;
    int wait_status = 0;
    std::string text;
    rusage64 usage;  // of an ended event
};

Reported decodeStatus(const ScriptedPeer::Request& r) {
    Reported out;
    std::unique_ptr<GnStream> s = r.bodyStream();
    StepStatusBody b;
    if (!s || !b.route(*s)) return out;
    out.step = b.step_id.c_str();
    out.dispatch = b.dispatch_time;
    out.machine = b.machine.c_str();
    out.event = b.event;
    out.wait_status = b.wait_status;
    out.text = b.text.c_str();
    out.usage = b.usage;
    return out;
}

std::string currentUser() {
    const passwd* pw = getpwuid(geteuid());
    return pw ? pw->pw_name : "";
}

class StartdStepTest : public ::testing::Test {
protected:
    void SetUp() override { schedd_port_ = ClusterDir::freePort(); }
    // A daemon that ran stops cleanly, without a sanitizer report.
    void TearDown() override {
        if (!started_) return;
        EXPECT_EQ(startd.stop(SIGTERM), 0) << startd.output();
        EXPECT_EQ(startd.output().find("Sanitizer"), std::string::npos) << startd.output();
    }
    void configure(bool schedd_here, int grace, const std::string& stanzas = "",
                   const std::string& more = "STARTD_TEST_CONTROLS = retry=200\n") {
        std::string globals = "SCHEDD_STREAM_PORT = " + std::to_string(schedd_port_) + "\n" +
                              "STARTD_END_GRACE = " + std::to_string(grace) + "\nSTARTD_LIMIT_NOTICE_RETRIES = 2\n" +
                              more;
        std::string machine = "    startd_runs_here = TRUE\n";
        machine += schedd_here ? "    schedd_runs_here = TRUE\n" : "    schedd_runs_here = FALSE\n";
        startd.configure(globals, machine, stanzas);
    }
    void start(bool schedd_here = true, int grace = 1, const std::string& stanzas = "",
               const std::string& more = "STARTD_TEST_CONTROLS = retry=200\n") {
        configure(schedd_here, grace, stanzas, more);
        ASSERT_TRUE(startd.useHere()) << startd.error();
        cm = std::make_unique<ScriptedPeer>();
        cm->answerAsCentralManager();
        ASSERT_TRUE(cm->start(startd.cmPort())) << cm->error();
        schedd = std::make_unique<ScriptedPeer>();
        schedd->answer(StepExchange::STEP_STATUS, ScriptedPeer::Answer::integer(1));
        ASSERT_TRUE(schedd->start(schedd_port_)) << schedd->error();
        ASSERT_TRUE(startd.start()) << startd.error();
        started_ = true;
        ASSERT_TRUE(cm->waitFor(20, 1, kWaitMs)) << startd.logText();
    }
    Start step(const std::string& id) {
        Start s;
        s.step = id;
        s.host = PeerChild::machineName();
        s.owner = currentUser();
        s.iwd = dir.path();
        return s;
    }
    ScriptedPeer::Reply send(const Start& s) {
        return ScriptedPeer::order("127.0.0.1", startd.port(), StepExchange::START_STEP,
                                   [s](GnStream& g) { return writeStart(g, s); }, true, kWaitMs);
    }
    // The answer's code and reason.
    static std::pair<int, std::string> answerOf(const ScriptedPeer::Reply& r) {
        std::unique_ptr<GnStream> s = r.stream();
        int code = 99;
        string reason;
        if (!s || !s->route(code)) return {99, ""};
        if (code != 0) s->route(reason);
        return {code, reason.c_str()};
    }
    // The events of one step that have arrived, in order.
    std::vector<Reported> events(const std::string& id) {
        std::vector<Reported> out;
        for (const auto& r : schedd->received(StepExchange::STEP_STATUS)) {
            Reported st = decodeStatus(r);
            if (st.step == id) out.push_back(st);
        }
        return out;
    }
    // Waits until the event of the step has arrived (the reports are queued, so they may come
    // after the order that caused them was answered).
    bool waitEvent(const std::string& id, int event) {
        return schedd->waitUntil(
            [&](const std::vector<ScriptedPeer::Request>& all) {
                for (const auto& r : all)
                    if (r.command == StepExchange::STEP_STATUS) {
                        Reported st = decodeStatus(r);
                        if (st.step == id && st.event == event) return true;
                    }
                return false;
            },
            kWaitMs);
    }
    bool waitEnded(const std::string& id) { return waitEvent(id, StepExchange::EVENT_ENDED); }
    std::string file(const std::string& name) { return DaemonChild::slurp(dir.path() + "/" + name); }
    // A StepSignal for `id` with `action`.
    ScriptedPeer::Reply signal(const std::string& id, int action) {
        return ScriptedPeer::order(
            "127.0.0.1", startd.port(), StepExchange::STEP_SIGNAL,
            [id, action](GnStream& g) {
                string t(id.c_str());
                int a = action;
                return g.route(t) && g.route(a);
            },
            true, kWaitMs);
    }
    static int codeOf(const ScriptedPeer::Reply& r) {
        std::unique_ptr<GnStream> s = r.stream();
        int code = 99;
        if (!s || !s->route(code)) return 99;
        return code;
    }
    // Starts a step whose program writes its pid to `pid_file`: the pid, -1 when the start was
    // refused or no pid came.
    int startWithPid(const Start& s, const std::string& pid_file) {
        return answerOf(send(s)).first == 0 ? pidIn(pid_file) : -1;
    }
    // The central manager's StepLimit order for `id` of `kind`; its answer, 99 when none came.
    int limitOrder(const std::string& id, int kind) {
        return codeOf(ScriptedPeer::order(
            "127.0.0.1", startd.port(), 90,
            [id, kind](GnStream& g) {
                string t(id.c_str());
                int k = kind;
                return g.route(t) && g.route(k);
            },
            true, kWaitMs));
    }
    // The StepLimit notices that reached the central manager: step id and kind.
    std::vector<std::pair<std::string, int>> notices() {
        std::vector<std::pair<std::string, int>> out;
        for (const auto& r : cm->received(90)) {
            std::unique_ptr<GnStream> b = r.bodyStream();
            string id;
            int kind = -1;
            if (b && b->route(id)) b->route(kind);
            out.emplace_back(id.c_str(), kind);
        }
        return out;
    }
    // The events of one kind, whatever their step.
    std::vector<Reported> eventsOf(int event) {
        std::vector<Reported> out;
        for (const auto& r : schedd->received(StepExchange::STEP_STATUS)) {
            Reported st = decodeStatus(r);
            if (st.event == event) out.push_back(st);
        }
        return out;
    }
    // Waits until `n` events of that kind have arrived.
    bool waitEvents(int event, size_t n) {
        return schedd->waitUntil(
            [&](const std::vector<ScriptedPeer::Request>& all) {
                size_t k = 0;
                for (const auto& r : all)
                    if (r.command == StepExchange::STEP_STATUS && decodeStatus(r).event == event) ++k;
                return k >= n;
            },
            kWaitMs);
    }
    // True once no process of the group is left.
    static bool groupGone(int pgid) {
        for (int waited = 0; waited < kWaitMs; waited += 20) {
            if (kill(-pgid, 0) != 0 && errno == ESRCH) return true;
            usleep(20000);
        }
        return false;
    }

    // The pid a step's program wrote to `name` once it is there.
    // Waits until `name` holds `count` complete lines; false after the wait.
    bool linesIn(const std::string& name, size_t count) {
        for (int waited = 0; waited < kWaitMs; waited += 20) {
            std::string text = file(name);
            if (!text.empty() && text.back() == '\n' &&
                static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= count)
                return true;
            usleep(20000);
        }
        return false;
    }
    int pidIn(const std::string& name) {
        for (int waited = 0; waited < kWaitMs; waited += 20) {
            std::string text = file(name);
            if (!text.empty() && text.back() == '\n') return std::stoi(text);
            usleep(20000);
        }
        return -1;
    }
    // The process state letter in /proc/<pid>/stat ('?' when it cannot be read).
    static char procState(int pid) {
        std::string stat = DaemonChild::slurp("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
    }
    // Waits until `pid`'s state is `want` (or, with `negate`, is anything else).
    static bool waitState(int pid, char want, bool negate = false) {
        for (int waited = 0; waited < kWaitMs; waited += 20) {
            char c = procState(pid);
            if ((c == want) != negate && c != '?') return true;
            usleep(20000);
        }
        return false;
    }

    // The daemon's step store and the step directories in it.
    std::string store() { return startd.dir().file("execute/steps"); }
    std::vector<std::string> storeSteps() {
        std::vector<std::string> out;
        if (DIR* d = opendir(store().c_str())) {
            while (dirent* e = readdir(d))
                if (std::string(e->d_name).rfind("step.", 0) == 0) out.push_back(e->d_name);
            closedir(d);
        }
        return out;
    }
    // The parent of a process, 0 when it cannot be read.
    static int parentOf(int pid) {
        std::string stat = DaemonChild::slurp("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos) return 0;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        return ppid;
    }
    // What the open descriptors of a process name.
    static std::vector<std::string> descriptors(int pid) {
        std::vector<std::string> out;
        const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                char target[4096];
                const ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
                if (n > 0) out.emplace_back(target, static_cast<size_t>(n));
            }
            closedir(d);
        }
        return out;
    }
    // The arguments of a shell that writes its pid to pid.<tag>, waits for go.<tag> and exits
    // with `code`.
    static std::vector<std::string> waitsForGo(const std::string& tag, int code) {
        return {"-c", "echo $$ > pid." + tag + "; while [ ! -e go." + tag + " ]; do sleep 0.05; done; exit " +
                          std::to_string(code)};
    }
    void touch(const std::string& name) { std::ofstream(dir.path() + "/" + name) << "go\n"; }
    bool waitUntilEmpty() {
        for (int waited = 0; waited < kWaitMs; waited += 20) {
            if (storeSteps().empty()) return true;
            usleep(20000);
        }
        return false;
    }

    StartdChild startd;
    TempDir dir;
    int schedd_port_ = 0;
    bool started_ = false;
    std::unique_ptr<ScriptedPeer> cm;
    std::unique_ptr<ScriptedPeer> schedd;
};

}  // namespace

// The program runs with its arguments, environment and files, never through a shell of the
// daemon's: the error file gets what it writes, the input file is read, and the job-queue
// daemon hears "started", then "ended" with the raw wait status. Log lines name the
// environment's variables, not their values.
TEST_F(StartdStepTest, RunsTheProgramWithItsFilesAndReportsStartedThenEnded) {
    ASSERT_NO_FATAL_FAILURE(start());
    Start s = step("host.1.0");
    s.args = {"-c", "echo $GREETING >&2; exit 3"};
    s.env = {"GREETING=hi-there", "PATH=/bin:/usr/bin"};
    s.error = "err";
    ScriptedPeer::Reply r = send(s);
    ASSERT_TRUE(r.answered) << startd.logText();
    EXPECT_EQ(answerOf(r).first, 0) << answerOf(r).second;
    ASSERT_TRUE(waitEnded(s.step)) << startd.logText();
    std::vector<Reported> ev = events(s.step);
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].event, StepExchange::EVENT_STARTED);
    EXPECT_EQ(ev[1].event, StepExchange::EVENT_ENDED);
    EXPECT_EQ(ev[1].wait_status, 0x0300);
    EXPECT_EQ(ev[1].dispatch, 1234);
    EXPECT_EQ(ev[1].machine, PeerChild::machineName());
    EXPECT_EQ(file("err"), "hi-there\n");
    EXPECT_NE(startd.logText().find("environment: GREETING, PATH"), std::string::npos);
    EXPECT_EQ(startd.logText().find("hi-there"), std::string::npos);

    // Input read, output written (an output file from an earlier run is truncated).
    {
        FILE* f = fopen((dir.path() + "/in").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("a line\n", f);
        fclose(f);
        f = fopen((dir.path() + "/out").c_str(), "w");
        fputs("left over from before, longer than the answer\n", f);
        fclose(f);
    }
    Start t = step("host.1.1");
    t.args = {"-c", "read x; echo \"got $x\""};
    t.input = "in";
    t.output = "out";
    ASSERT_EQ(answerOf(send(t)).first, 0);
    ASSERT_TRUE(waitEnded(t.step)) << startd.logText();
    EXPECT_EQ(file("out"), "got a line\n");
    EXPECT_EQ(events(t.step).back().wait_status, 0);
}

// A step without a program runs its job command file text from a file of its own; a program
// that cannot be executed ends the instance with 127 and a log line with the cause, and no
// "started" is sent for it.
TEST_F(StartdStepTest, CommandFileRunsAndAMissingProgramEndsWith127) {
    ASSERT_NO_FATAL_FAILURE(start());
    Start s = step("host.2.0");
    s.program = "";
    s.command_file = "#!/bin/sh\necho \"from the file $0\" >&2\nexit 0\n";
    s.error = "err";
    ASSERT_EQ(answerOf(send(s)).first, 0);
    ASSERT_TRUE(waitEnded(s.step)) << startd.logText();
    std::string err = file("err");
    EXPECT_EQ(err.rfind("from the file /", 0), 0u) << err;
    // The file and its directory went with the step.
    std::string path = err.substr(std::string("from the file ").size());
    if (!path.empty() && path.back() == '\n') path.pop_back();
    EXPECT_NE(access(path.c_str(), F_OK), 0) << path;

    Start m = step("host.2.1");
    m.program = dir.path() + "/no-such-program";
    ASSERT_EQ(answerOf(send(m)).first, 0);
    ASSERT_TRUE(waitEnded(m.step)) << startd.logText();
    std::vector<Reported> ev = events(m.step);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].wait_status, 127 << 8);
    EXPECT_NE(startd.logText().find("the program \"" + m.program + "\" cannot be executed: No such file or directory"),
              std::string::npos)
        << startd.logText();
}

// A set-up that fails tells why in one line of the step's error file (its output file when it
// has none, or when the error file is what failed), the instance ends with 127 and the log has
// the same line.
TEST_F(StartdStepTest, StartFailuresAreToldInTheStepsFiles) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string d = dir.path();
    std::ofstream(d + "/plain") << "echo never\n";
    ASSERT_EQ(chmod((d + "/plain").c_str(), 0644), 0);
    const char* const kNoFile = "No such file or directory";
    struct Case {
        const char* name;
        std::function<void(Start&)> change;
        const char* told_in;  // the file that gets the line
        std::string line;
    };
    const std::vector<Case> cases = {
        {"missing program", [&](Start& s) { s.program = d + "/none"; }, "err",
         "the program \"" + d + "/none\" cannot be executed: " + kNoFile},
        {"program without execute bit", [&](Start& s) { s.program = d + "/plain"; }, "err",
         "the program \"" + d + "/plain\" cannot be executed: Permission denied"},
        {"missing input file", [&](Start& s) { s.input = d + "/no-input"; }, "err",
         "the input file \"" + d + "/no-input\" cannot be opened: " + kNoFile},
        {"missing output directory", [&](Start& s) { s.output = d + "/nodir/out"; }, "err",
         "the output file \"" + d + "/nodir/out\" cannot be opened: " + kNoFile},
        {"missing initial directory", [&](Start& s) { s.iwd = d + "/nodir"; }, "err",
         "the initial directory \"" + d + "/nodir\" cannot be used: " + kNoFile},
        {"missing error directory", [&](Start& s) { s.error = d + "/nodir/err"; }, "out",
         "the error file \"" + d + "/nodir/err\" cannot be opened: " + kNoFile},
        {"no error file",
         [&](Start& s) {
             s.error = "";
             s.program = d + "/none";
         },
         "out", "the program \"" + d + "/none\" cannot be executed: " + kNoFile},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink((d + "/err").c_str());
        unlink((d + "/out").c_str());
        Start s = step("host.20." + std::to_string(n++));
        s.args = {"-c", "echo ran"};
        s.output = d + "/out";
        s.error = d + "/err";
        c.change(s);
        ASSERT_EQ(answerOf(send(s)).first, 0);
        ASSERT_TRUE(waitEnded(s.step)) << startd.logText();
        EXPECT_EQ(events(s.step).back().wait_status, 127 << 8);
        const std::string line = "Step " + s.step + " was not started: " + c.line;
        EXPECT_EQ(file(c.told_in), line + "\n");
        EXPECT_NE(startd.logText().find(line + "; it ends with status 127."), std::string::npos) << startd.logText();
    }
}

// The job command file text runs without an execute bit: by its "#!" interpreter, or, without
// one, by the job's shell or else the owner's login shell. The step's environment is a login's
// (HOME, USER, LOGNAME, SHELL, a default PATH) with the job's own variables on top.
TEST_F(StartdStepTest, TheScriptRunsByItsShellInTheOwnersLoginEnvironment) {
    ASSERT_NO_FATAL_FAILURE(start());
    const passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    const std::string user = pw->pw_name, home = pw->pw_dir, shell = pw->pw_shell;
    const std::string show = "echo \"$HOME|$USER|$LOGNAME|$SHELL|$PATH|$MODE\" > " + dir.path() + "/env.out\n";
    struct Case {
        const char* name;
        std::string text;
        std::string job_shell;
        std::vector<std::string> env;
        std::string expect;
    };
    const std::string login = home + "|" + user + "|" + user + "|" + shell + "|";
    std::vector<Case> cases = {
        {"interpreter line", "#!/bin/sh\n" + show, "", {}, login + "/usr/local/bin:/usr/bin:/bin|"},
        {"the job's shell", show, "/bin/sh", {"PATH=/bin", "MODE=fast"}, login + "/bin|fast"},
    };
    // Without either, the owner's login shell runs it, when that is a shell.
    if (shell == "/bin/sh" || shell == "/bin/bash" || shell == "/usr/bin/bash" || shell == "/bin/dash")
        cases.push_back({"the login shell", show, "", {"MODE=login"}, login + "/usr/local/bin:/usr/bin:/bin|login"});
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink((dir.path() + "/env.out").c_str());
        Start s = step("host.21." + std::to_string(n++));
        s.program = "";
        s.command_file = c.text;
        s.shell = c.job_shell;
        s.env = c.env;
        ASSERT_EQ(answerOf(send(s)).first, 0);
        ASSERT_TRUE(waitEnded(s.step)) << startd.logText();
        EXPECT_EQ(events(s.step).back().wait_status, 0) << startd.logText();
        EXPECT_EQ(file("env.out"), c.expect + "\n");
    }
}

// The process limits reach the step's processes hard and soft; a step past its CPU limit ends
// with the signal the kernel gives (SIGXCPU at the soft limit, SIGKILL at the hard one), and
// that is its wait status.
TEST_F(StartdStepTest, ProcessLimitsReachTheStepAndTheCpuLimitEndsIt) {
    ASSERT_NO_FATAL_FAILURE(start());
    Start s = step("host.22.0");
    s.limits = {{RLIMIT_NOFILE, 64, 32}, {RLIMIT_CORE, 0, 0}, {RLIMIT_STACK, 8 << 20, 4 << 20}, {RLIMIT_FSIZE, -1, -1}};
    s.args = {"-c", "ulimit -Hn; ulimit -Sn; ulimit -Hc; ulimit -Hs; ulimit -Ss; ulimit -Hf"};
    s.output = "out";
    ASSERT_EQ(answerOf(send(s)).first, 0);
    ASSERT_TRUE(waitEnded(s.step)) << startd.logText();
    EXPECT_EQ(file("out"), "64\n32\n0\n8192\n4096\nunlimited\n");

    struct Case {
        const char* name;
        int64_t hard, soft;
        int signal;
    };
    const Case cases[] = {{"soft below hard", 3, 1, SIGXCPU}, {"soft at hard", 1, 1, SIGKILL}};
    int n = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start busy = step("host.22." + std::to_string(n++));
        busy.limits = {{RLIMIT_CPU, c.hard, c.soft}, {RLIMIT_CORE, 0, 0}};
        busy.args = {"-c", "while :; do :; done"};
        ASSERT_EQ(answerOf(send(busy)).first, 0);
        ASSERT_TRUE(waitEnded(busy.step)) << startd.logText();
        const int status = events(busy.step).back().wait_status;
        EXPECT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), c.signal) << status;
    }
}

// Starts that are refused run nothing: each answers its code and reason and leaves no file.
TEST_F(StartdStepTest, RefusedStartsRunNothing) {
    ASSERT_NO_FATAL_FAILURE(start());
    struct Case {
        const char* name;
        std::function<void(Start&)> change;
        int code;
        const char* reason;
    };
    const bool root = geteuid() == 0;
    // A start that was read whole is reported "refused" too, with its code and reason; one
    // cut short is not. That one comes first: the events go out in order, so once the last one
    // arrived, one of it would have.
    std::vector<Case> cases = {
        {"missing fields", [](Start& s) { s.fields = 12; }, StepExchange::BAD_START, "hard wall-clock limit"},
        {"unknown owner", [](Start& s) { s.owner = "gantrel-no-such-user"; }, StepExchange::UNKNOWN_OWNER,
         "not known here"},
        {"negative hard limit", [](Start& s) { s.hard = -1; }, StepExchange::BAD_LIMIT, "negative"},
        {"negative soft limit", [](Start& s) { s.soft = -5; }, StepExchange::BAD_LIMIT, "negative"},
        {"no program, no file", [](Start& s) { s.program = ""; }, StepExchange::BAD_START, "neither"},
        {"unknown process limit",
         [](Start& s) {
             s.limits = {{40, 1, 1}};
         },
         StepExchange::BAD_LIMIT, "process limit 40"},
        {"soft above hard",
         [](Start& s) {
             s.limits = {{7, 10, 20}};
         },
         StepExchange::BAD_LIMIT, "process limit 7"},
        {"limit given twice",
         [](Start& s) {
             s.limits = {{7, 10, 10}, {7, 5, 5}};
         },
         StepExchange::BAD_LIMIT, "given twice"},
    };
    if (!root)
        cases.push_back({"another owner", [](Start& s) { s.owner = "root"; }, StepExchange::WRONG_OWNER, "root"});
    // The start of the dispatch that runs, sent again when its answer was lost, is answered 0
    // and runs nothing more.
    Start dup = step("host.3.dup");
    dup.args = {"-c", "echo $$ >> dup.pids; exec sleep 60"};
    ASSERT_EQ(answerOf(send(dup)).first, 0);
    ASSERT_TRUE(waitEvent(dup.step, StepExchange::EVENT_STARTED)) << startd.logText();
    ASSERT_TRUE(linesIn("dup.pids", 1)) << startd.logText();
    EXPECT_EQ(answerOf(send(dup)).first, 0);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start s = step("host.3." + std::to_string(n++));
        s.args = {"-c", "echo ran > ran"};
        c.change(s);
        ScriptedPeer::Reply r = send(s);
        ASSERT_TRUE(r.answered) << startd.logText();
        auto [code, reason] = answerOf(r);
        EXPECT_EQ(code, c.code);
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
    ASSERT_TRUE(waitEvents(StepExchange::EVENT_REFUSED, cases.size() - 1)) << startd.logText();
    std::vector<Reported> refused = eventsOf(StepExchange::EVENT_REFUSED);
    ASSERT_EQ(refused.size(), cases.size() - 1);
    // The scripted peer serves its connections side by side: the events are matched by step.
    for (size_t i = 1; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string id = "host.3." + std::to_string(i);
        auto it = std::find_if(refused.begin(), refused.end(), [&](const Reported& e) { return e.step == id; });
        ASSERT_NE(it, refused.end());
        const Reported& ev = *it;
        EXPECT_EQ(ev.wait_status, cases[i].code);
        EXPECT_EQ(ev.dispatch, 1234);
        EXPECT_EQ(ev.machine, PeerChild::machineName());
        EXPECT_NE(ev.text.find(cases[i].reason), std::string::npos) << ev.text;
    }
    // Nothing ran; the running step heard nothing but its start and ran once.
    EXPECT_NE(access((dir.path() + "/ran").c_str(), F_OK), 0);
    EXPECT_EQ(events(dup.step).size(), 1u);
    const std::string pids = file("dup.pids");
    EXPECT_EQ(std::count(pids.begin(), pids.end(), '\n'), 1) << pids;
    EXPECT_EQ(codeOf(signal(dup.step, StepExchange::REMOVE)), 0);
    EXPECT_TRUE(waitEnded(dup.step)) << startd.logText();
}

// Another dispatch of a step that runs here: its job-queue daemon holds one dispatch of a step
// at a time, so it has given the running one up (as after a restart that left it running
// unseen). The running one is ended first, its end reported under its own dispatch time, and
// the new one runs; the start is answered once the old one has gone.
TEST_F(StartdStepTest, AnotherDispatchOfARunningStepEndsTheRunningOneFirst) {
    ASSERT_NO_FATAL_FAILURE(start());
    Start first = step("host.18.0");
    first.args = {"-c", "echo $$ >> pids; exec sleep 60"};
    ASSERT_EQ(answerOf(send(first)).first, 0);
    ASSERT_TRUE(linesIn("pids", 1)) << startd.logText();
    Start next = first;
    next.dispatch = first.dispatch + 1;
    ASSERT_EQ(answerOf(send(next)).first, 0) << startd.logText();
    ASSERT_TRUE(linesIn("pids", 2)) << startd.logText();
    ASSERT_TRUE(waitEvents(StepExchange::EVENT_STARTED, 2)) << startd.logText();
    ASSERT_TRUE(waitEnded(first.step)) << startd.logText();
    const std::vector<Reported> ev = events(first.step);
    auto ended =
        std::find_if(ev.begin(), ev.end(), [](const Reported& e) { return e.event == StepExchange::EVENT_ENDED; });
    EXPECT_EQ(ended->dispatch, first.dispatch);
    EXPECT_TRUE(WIFSIGNALED(ended->wait_status) && WTERMSIG(ended->wait_status) == SIGTERM) << ended->wait_status;
    EXPECT_TRUE(groupGone(std::stoi(file("pids"))));
    EXPECT_EQ(codeOf(signal(first.step, StepExchange::REMOVE)), 0);
    ASSERT_TRUE(waitEvents(StepExchange::EVENT_ENDED, 2)) << startd.logText();
    EXPECT_EQ(events(first.step).back().dispatch, next.dispatch);
}

// A start from a machine whose stanza runs no job-queue daemon is closed unanswered and logged.
TEST_F(StartdStepTest, StartFromAMachineWithoutJobQueueDaemonIsClosed) {
    ASSERT_NO_FATAL_FAILURE(start(false));
    Start s = step("host.4.0");
    s.args = {"-c", "echo ran > ran"};
    ScriptedPeer::Reply r = send(s);
    EXPECT_FALSE(r.answered);
    EXPECT_TRUE(DaemonChild::waitForText(startd.logFile(), "runs no job-queue daemon", 0, kWaitMs))
        << startd.logText();
    EXPECT_NE(access((dir.path() + "/ran").c_str(), F_OK), 0);
}

// Flush ends every running step the way every end goes, SIGTERM, then SIGKILL for what still
// runs after the grace period, and a flushed machine refuses starts ("refused" reported).
TEST_F(StartdStepTest, FlushEndsEveryStepAndRefusesStarts) {
    ASSERT_NO_FATAL_FAILURE(start());
    Start a = step("host.5.0"), b = step("host.5.1");
    a.args = {"-c", "exec sleep 60"};
    // Each instance says when its trap is set, so the flush cannot reach a shell before it.
    b.args = {"-c", "trap '' TERM; echo $$ >> trapped.b; exec sleep 60"};
    b.instances = 2;
    ASSERT_EQ(answerOf(send(a)).first, 0);
    ASSERT_EQ(answerOf(send(b)).first, 0);
    ASSERT_TRUE(waitEvent(b.step, StepExchange::EVENT_STARTED)) << startd.logText();
    ASSERT_TRUE(linesIn("trapped.b", 2)) << startd.logText();
    ScriptedPeer::Reply f = ScriptedPeer::order("127.0.0.1", startd.port(), 47, nullptr, false, kWaitMs);
    ASSERT_TRUE(f.sent);
    ASSERT_TRUE(waitEnded(a.step)) << startd.logText();
    ASSERT_TRUE(waitEnded(b.step)) << startd.logText();
    int ws = events(a.step).back().wait_status;
    EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGTERM) << ws;
    ws = events(b.step).back().wait_status;
    EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGKILL) << ws;
    // The job-queue daemon tells a flushed step from one that ended of itself by the text.
    EXPECT_EQ(events(a.step).back().text, "flushed");
    EXPECT_EQ(events(b.step).back().text, "flushed");
    EXPECT_NE(startd.logText().find("Step host.5.1: 2 process groups still ran after SIGTERM; SIGKILL sent"),
              std::string::npos)
        << startd.logText();
    auto [code, reason] = answerOf(send(step("host.5.2")));
    EXPECT_EQ(code, StepExchange::FLUSHED) << reason;
    ASSERT_TRUE(waitEvent("host.5.2", StepExchange::EVENT_REFUSED)) << startd.logText();
    EXPECT_EQ(events("host.5.2").back().wait_status, StepExchange::FLUSHED);
}

// What this machine's master relays of an administrator's controls: Suspend makes the machine
// "Suspend" (no new step, the running ones stopped) until the central manager's Resume, which
// continues them but for one its job-queue daemon holds suspended; AcctEvent logs the event with
// the running steps; Dumplogs writes the kept log lines out; CMnotify reports the machine again.
TEST_F(StartdStepTest, TheMastersControlsAreServed) {
    ASSERT_NO_FATAL_FAILURE(start(true, 1, "", "STARTD_TEST_CONTROLS = retry=200\nSTARTD_LOG_BUFFER = 65536\n"));
    Start a = step("host.30.0"), b = step("host.30.1");
    a.args = waitsForGo("a", 0);
    b.args = waitsForGo("b", 0);
    // The shells' own state tells that they were stopped. dash starts its sleeps with vfork: a
    // stop that reaches the child between vfork and exec leaves the shell waiting for it, never
    // stopped itself (seen about once in fifty runs). bash forks.
    a.program = b.program = "/bin/bash";
    const int pa = startWithPid(a, "pid.a"), pb = startWithPid(b, "pid.b");
    ASSERT_GT(pa, 0) << startd.logText();
    ASSERT_GT(pb, 0) << startd.logText();
    ASSERT_EQ(codeOf(signal(b.step, StepExchange::SUSPEND)), 0);
    ASSERT_TRUE(waitState(pb, 'T')) << startd.logText();

    ASSERT_TRUE(ScriptedPeer::order("127.0.0.1", startd.port(), 48, nullptr, false, kWaitMs).sent);
    ASSERT_TRUE(DaemonChild::waitForText(
        startd.logFile(), "suspended; it takes no new steps and 2 running steps are stopped.\n", 0, kWaitMs))
        << startd.logText();
    EXPECT_TRUE(waitState(pa, 'T')) << startd.logText();
    auto [code, reason] = answerOf(send(step("host.30.2")));
    EXPECT_EQ(code, StepExchange::SUSPENDED) << reason;
    EXPECT_NE(reason.find("Suspend"), std::string::npos) << reason;

    // The capture names its event and the steps that run.
    ASSERT_TRUE(ScriptedPeer::order(
                    "127.0.0.1", startd.port(), 61,
                    [](GnStream& g) {
                        auto* p = new CtlParms(0);
                        p->get_ref(nullptr);
                        p->control_code = CtlParms::CTL_CAPTURE;
                        p->event_name = "nightly";
                        const int ok = p->route(g);
                        p->rel_ref(nullptr);
                        return ok != 0;
                    },
                    false, kWaitMs)
                    .sent);
    ASSERT_TRUE(
        DaemonChild::waitForText(startd.logFile(), "Accounting event \"nightly\": 2 steps running:\n", 0, kWaitMs))
        << startd.logText();
    EXPECT_NE(startd.logText().find("Accounting event \"nightly\": step " + a.step + " of " + a.owner),
              std::string::npos)
        << startd.logText();

    // The dump writes what the buffer kept, once.
    ASSERT_TRUE(ScriptedPeer::order("127.0.0.1", startd.port(), 170, nullptr, false, kWaitMs).sent);
    ASSERT_TRUE(DaemonChild::waitForText(startd.logFile(), "=== End of buffered log lines ===\n", 0, kWaitMs))
        << startd.logText();
    EXPECT_NE(startd.logText().find("=== Start of buffered log lines ===\n"), std::string::npos);

    // The central manager that was started again hears of the machine at once.
    const size_t adapters = cm->received(120).size();
    ASSERT_TRUE(ScriptedPeer::order(
                    "127.0.0.1", startd.port(), 67,
                    [](GnStream& g) {
                        string none;
                        return g.route(none) != 0;
                    },
                    false, kWaitMs)
                    .sent);
    EXPECT_TRUE(cm->waitFor(120, adapters + 1, kWaitMs)) << startd.logText();

    // Resume continues the step the machine stopped, not the one its job-queue daemon holds.
    ASSERT_TRUE(ScriptedPeer::order("127.0.0.1", startd.port(), 46, nullptr, false, kWaitMs).sent);
    EXPECT_TRUE(waitState(pa, 'T', true)) << startd.logText();
    EXPECT_EQ(procState(pb), 'T');
    EXPECT_EQ(answerOf(send(step("host.30.3"))).first, 0);
    ASSERT_TRUE(waitEnded("host.30.3")) << startd.logText();
    ASSERT_EQ(codeOf(signal(b.step, StepExchange::RESUME)), 0);
    touch("go.a");
    touch("go.b");
    EXPECT_TRUE(waitEnded(a.step)) << startd.logText();
    EXPECT_TRUE(waitEnded(b.step)) << startd.logText();
}

// A daemon started before its central manager listens makes its first contact soon after the
// central manager is there, not after the queue's retry delay (30 s by default).
TEST_F(StartdStepTest, TheFirstContactIsTriedAgainSoon) {
    configure(true, 1, "", "");
    ASSERT_TRUE(startd.useHere()) << startd.error();
    schedd = std::make_unique<ScriptedPeer>();
    ASSERT_TRUE(schedd->start(schedd_port_)) << schedd->error();
    ASSERT_TRUE(startd.start()) << startd.error();
    started_ = true;
    ASSERT_TRUE(DaemonChild::waitForText(startd.logFile(), "SendAllAdapters (120) failed 2 times; it is sent again.\n",
                                         0, kWaitMs))
        << startd.logText();
    cm = std::make_unique<ScriptedPeer>();
    cm->answerAsCentralManager();
    ASSERT_TRUE(cm->start(startd.cmPort())) << cm->error();
    // Well within the 30 s a retry would otherwise wait.
    EXPECT_TRUE(cm->waitFor(120, 1, 15000)) << startd.logText();
}

// StepSignal on running steps: suspend stops the processes, resume lets them run again, remove
// ends the step with SIGTERM and vacate, against a program that ignores SIGTERM, with SIGKILL
// after the grace; "ended" carries the signal's wait status. A step that does not run is -1.
TEST_F(StartdStepTest, StepSignalSuspendsResumesAndEndsAStep) {
    ASSERT_NO_FATAL_FAILURE(start());
    Start a = step("host.7.0");
    a.args = {"-c", "echo $$ > pid.a; exec sleep 60"};
    ASSERT_EQ(answerOf(send(a)).first, 0);
    int pid = pidIn("pid.a");
    ASSERT_GT(pid, 0) << startd.logText();
    ASSERT_TRUE(waitEvent(a.step, StepExchange::EVENT_STARTED)) << startd.logText();

    ASSERT_EQ(codeOf(signal(a.step, StepExchange::SUSPEND)), 0) << startd.logText();
    EXPECT_TRUE(waitState(pid, 'T')) << procState(pid);
    ASSERT_EQ(codeOf(signal(a.step, StepExchange::RESUME)), 0) << startd.logText();
    EXPECT_TRUE(waitState(pid, 'T', true)) << procState(pid);
    EXPECT_EQ(events(a.step).size(), 1u);  // still only "started"

    ASSERT_EQ(codeOf(signal(a.step, StepExchange::REMOVE)), 0) << startd.logText();
    ASSERT_TRUE(waitEnded(a.step)) << startd.logText();
    int ws = events(a.step).back().wait_status;
    EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGTERM) << ws;
    // Ended steps, like steps never started, are not run here.
    EXPECT_EQ(codeOf(signal(a.step, StepExchange::RESUME)), -1);
    EXPECT_EQ(codeOf(signal("host.7.99", StepExchange::REMOVE)), -1);

    // A step that ignores SIGTERM: vacate ends it with SIGKILL after the grace.
    Start b = step("host.7.1");
    b.args = {"-c", "trap '' TERM; echo $$ > pid.b; exec sleep 60"};
    ASSERT_EQ(answerOf(send(b)).first, 0);
    pid = pidIn("pid.b");
    ASSERT_GT(pid, 0) << startd.logText();
    ASSERT_EQ(codeOf(signal(b.step, StepExchange::VACATE)), 0) << startd.logText();
    ASSERT_TRUE(waitEnded(b.step)) << startd.logText();
    ws = events(b.step).back().wait_status;
    EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGKILL) << ws;
    EXPECT_NE(startd.logText().find("SIGKILL sent"), std::string::npos) << startd.logText();
}

// A StepSignal from a machine whose stanza runs no job-queue daemon is closed unanswered and
// logged.
TEST_F(StartdStepTest, StepSignalFromAMachineWithoutJobQueueDaemonIsClosed) {
    ASSERT_NO_FATAL_FAILURE(start(false));
    ScriptedPeer::Reply r = signal("host.8.0", StepExchange::REMOVE);
    EXPECT_FALSE(r.answered);
    EXPECT_TRUE(DaemonChild::waitForText(startd.logFile(), "StepSignal from", 0, kWaitMs)) << startd.logText();
    EXPECT_NE(startd.logText().find("runs no job-queue daemon"), std::string::npos) << startd.logText();
}

// Run as root, the program runs with the owner's user and group id, and its files belong to
// the owner.
TEST_F(StartdStepTest, AsRootTheProgramRunsAsItsOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the daemon changes to the owner's ids only as root";
    PlainUser owner;
    std::string why;
    ASSERT_TRUE(PlainUser::find(owner, why)) << why;
    const uid_t uid = owner.uid;
    const gid_t gid = owner.gid;
    ASSERT_NO_FATAL_FAILURE(start());
    std::string work = dir.path() + "/work";
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    ASSERT_EQ(mkdir(work.c_str(), 0777), 0);
    ASSERT_EQ(chmod(work.c_str(), 0777), 0);
    Start s = step("host.6.0");
    s.owner = owner.name;
    s.iwd = work;
    s.args = {"-c", "id -u; id -g"};
    s.env = {"PATH=/bin:/usr/bin"};
    s.output = "out";
    ASSERT_EQ(answerOf(send(s)).first, 0);
    ASSERT_TRUE(waitEnded(s.step)) << startd.logText();
    EXPECT_EQ(DaemonChild::slurp(work + "/out"), std::to_string(uid) + "\n" + std::to_string(gid) + "\n");
    struct stat st{};
    ASSERT_EQ(stat((work + "/out").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_gid, gid);
}

// A hard wall-clock limit: once it passes, the central manager hears kind 2, and its order ends
// the step (one that ignores SIGTERM with SIGKILL after the grace period); the order is answered
// 1 for a step that runs here, 0 otherwise.
TEST_F(StartdStepTest, HardLimitIsReportedAndTheOrderEndsTheStep) {
    // A longer grace: the order must come before the daemon ends the step on its own.
    ASSERT_NO_FATAL_FAILURE(start(true, 5));
    cm->answer(90, ScriptedPeer::Answer::integer(1));
    Start s = step("host.9.0");
    s.hard = 2;
    s.args = {"-c", "trap '' TERM; echo $$ > pid.h; exec sleep 60"};
    int pid = startWithPid(s, "pid.h");
    ASSERT_GT(pid, 0) << startd.logText();
    ASSERT_TRUE(cm->waitFor(90, 1, kWaitMs)) << startd.logText();
    EXPECT_EQ(notices(), (std::vector<std::pair<std::string, int>>{{s.step, 2}}));
    EXPECT_EQ(events(s.step).size(), 1u);  // still running: the notice alone ends nothing
    EXPECT_EQ(limitOrder(s.step, 2), 1) << startd.logText();
    ASSERT_TRUE(waitEnded(s.step)) << startd.logText();
    int ws = events(s.step).back().wait_status;
    EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGKILL) << ws;
    EXPECT_TRUE(groupGone(pid));
    std::string log = startd.logText();
    EXPECT_NE(log.find("Step host.9.0 ended at the central manager's hard wall-clock limit order"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("ended all the same"), std::string::npos) << log;
    EXPECT_NE(log.find("answer 1"), std::string::npos) << log;
    EXPECT_EQ(limitOrder(s.step, 2), 0);
    EXPECT_EQ(limitOrder("host.9.99", 3), 0);
    EXPECT_EQ(cm->count(90), 1u);
}

// Against a central manager that never answers the notice: it is sent again twice and then
// given up, and the step is ended all the same once the grace period has passed.
TEST_F(StartdStepTest, HardLimitWithoutOrderEndsTheStepAfterTheGrace) {
    ASSERT_NO_FATAL_FAILURE(start());
    Start s = step("host.10.0");
    s.hard = 1;
    s.args = {"-c", "echo $$ > pid.h; exec sleep 60"};
    int pid = startWithPid(s, "pid.h");
    ASSERT_GT(pid, 0) << startd.logText();
    ASSERT_TRUE(waitEnded(s.step)) << startd.logText();
    int ws = events(s.step).back().wait_status;
    EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGTERM) << ws;
    EXPECT_TRUE(groupGone(pid));
    EXPECT_NE(startd.logText().find("Step host.10.0: no order came within 1000 ms of its hard wall-clock limit; it is "
                                    "ended all the same"),
              std::string::npos)
        << startd.logText();
    const std::string given_up = "StepLimit (90) for step host.10.0 is given up after 3 attempts";
    ASSERT_TRUE(DaemonChild::waitForText(startd.logFile(), given_up, 0, kWaitMs))
        << startd.logText();
    EXPECT_EQ(notices(), (std::vector<std::pair<std::string, int>>(3, {s.step, 2})));
}

// A soft wall-clock limit: the central manager hears kind 3; its order (of any kind but 2) sends
// SIGXCPU once and leaves the step running.
TEST_F(StartdStepTest, SoftLimitOrderSendsSigxcpuOnce) {
    ASSERT_NO_FATAL_FAILURE(start());
    cm->answer(90, ScriptedPeer::Answer::integer(1));
    Start s = step("host.11.0");
    s.soft = 1;
    s.args = {"-c", "ulimit -c 0; trap 'echo xcpu >> got' XCPU; echo $$ > pid.s; while :; do sleep 0.05; done"};
    ASSERT_GT(startWithPid(s, "pid.s"), 0) << startd.logText();
    ASSERT_TRUE(cm->waitFor(90, 1, kWaitMs)) << startd.logText();
    EXPECT_EQ(notices(), (std::vector<std::pair<std::string, int>>{{s.step, 3}}));
    EXPECT_EQ(limitOrder(s.step, 3), 1);
    EXPECT_EQ(limitOrder(s.step, 7), 1);
    ASSERT_TRUE(DaemonChild::waitForText(startd.logFile(), "(kind 7): SIGXCPU to 0 process groups", 0, kWaitMs))
        << startd.logText();
    EXPECT_TRUE(DaemonChild::waitForText(dir.path() + "/got", "xcpu\n", 0, kWaitMs));
    EXPECT_NE(startd.logText().find("(kind 3): SIGXCPU to 1 process groups"), std::string::npos) << startd.logText();
    EXPECT_EQ(events(s.step).size(), 1u);  // still running
    EXPECT_EQ(cm->count(90), 1u);
    EXPECT_EQ(codeOf(signal(s.step, StepExchange::REMOVE)), 0);
    ASSERT_TRUE(waitEnded(s.step)) << startd.logText();
    EXPECT_EQ(file("got"), "xcpu\n");
}

// After VerifyJobs each job-queue daemon hears the steps that run for it, and with none running
// an empty list; the "default" machine stanza names no daemon.
TEST_F(StartdStepTest, VerifyJobsListsTheRunningStepsToTheirJobQueueDaemon) {
    ASSERT_NO_FATAL_FAILURE(start(true, 1, "default: type = machine\n    schedd_runs_here = TRUE\n"));
    Start a = step("host.12.0"), b = step("host.12.1");
    a.args = b.args = {"-c", "exec sleep 60"};
    ASSERT_EQ(answerOf(send(a)).first, 0);
    ASSERT_EQ(answerOf(send(b)).first, 0);
    ASSERT_TRUE(ScriptedPeer::order("127.0.0.1", startd.port(), 50, nullptr, false, kWaitMs).sent);
    ASSERT_TRUE(waitEvents(StepExchange::EVENT_VERIFY, 1)) << startd.logText();
    Reported v = eventsOf(StepExchange::EVENT_VERIFY)[0];
    EXPECT_EQ(v.step, "");
    EXPECT_EQ(v.machine, PeerChild::machineName());
    EXPECT_EQ(v.wait_status, 2);
    EXPECT_EQ(v.text, "host.12.0 host.12.1");
    for (const Start* s : {&a, &b}) {
        EXPECT_EQ(codeOf(signal(s->step, StepExchange::REMOVE)), 0);
        ASSERT_TRUE(waitEnded(s->step)) << startd.logText();
    }
    ASSERT_TRUE(ScriptedPeer::order("127.0.0.1", startd.port(), 50, nullptr, false, kWaitMs).sent);
    ASSERT_TRUE(waitEvents(StepExchange::EVENT_VERIFY, 2)) << startd.logText();
    v = eventsOf(StepExchange::EVENT_VERIFY)[1];
    EXPECT_EQ(v.wait_status, 0);
    EXPECT_EQ(v.text, "");
    EXPECT_EQ(startd.logText().find("Verify event to default"), std::string::npos) << startd.logText();
}

// On SIGTERM the daemon ends every running step through the grace period, reports each "ended"
// with its wait status, and only then tells the central manager that it stops.
TEST_F(StartdStepTest, SigtermEndsAndReportsEveryStepBeforeTheShutdownNotice) {
    ASSERT_NO_FATAL_FAILURE(start());
    Start a = step("host.13.0"), b = step("host.13.1");
    a.args = {"-c", "exec sleep 60"};
    b.args = {"-c", "trap '' TERM; echo $$ > pid.b; exec sleep 60"};
    ASSERT_EQ(answerOf(send(a)).first, 0);
    ASSERT_GT(startWithPid(b, "pid.b"), 0) << startd.logText();  // its trap is set
    started_ = false;
    EXPECT_EQ(startd.stop(SIGTERM), 0) << startd.output();
    EXPECT_EQ(startd.output().find("Sanitizer"), std::string::npos) << startd.output();
    std::vector<Reported> ea = events(a.step), eb = events(b.step);
    ASSERT_EQ(ea.size(), 2u) << startd.logText();
    ASSERT_EQ(eb.size(), 2u) << startd.logText();
    EXPECT_TRUE(WIFSIGNALED(ea[1].wait_status) && WTERMSIG(ea[1].wait_status) == SIGTERM) << ea[1].wait_status;
    EXPECT_TRUE(WIFSIGNALED(eb[1].wait_status) && WTERMSIG(eb[1].wait_status) == SIGKILL) << eb[1].wait_status;
    EXPECT_TRUE(cm->waitFor(27, 1, kWaitMs));  // the daemon may end before the peer has read it
    EXPECT_EQ(cm->count(27), 1u);
    std::string log = startd.logText();
    size_t shutdown = log.find("(27) sent");
    ASSERT_NE(shutdown, std::string::npos) << log;
    for (const Start* s : {&a, &b}) {
        size_t sent = log.find("StepStatus ended of step " + s->step);
        EXPECT_LT(sent, shutdown) << log;
    }
}

// Killed with SIGKILL, the daemon leaves its steps running under their keepers. Started again,
// before it serves, it takes them up from its store: a step that still runs sends "started"
// again, is listed to its job-queue daemon and can be ended; one that ends later and one that
// ended while no daemon ran report their real wait status (and usage); one whose keeper was killed
// meanwhile is "lost". A record that cannot be read is dropped, and the job-queue daemon then
// hears what runs. Each step's directory in the store goes once its end is delivered.
TEST_F(StartdStepTest, KilledDaemonTakesItsStepsUpWhenStartedAgain) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::vector<std::string> tags = {"runs", "later", "meanwhile", "lost"};
    const std::map<std::string, int> codes = {{"runs", 0}, {"later", 7}, {"meanwhile", 5}, {"lost", 0}};
    std::map<std::string, Start> steps;
    std::map<std::string, int> pids;
    for (size_t i = 0; i < tags.size(); ++i) {
        const std::string& tag = tags[i];
        Start s = step("host.14." + std::to_string(i));
        s.args = waitsForGo(tag, codes.at(tag));
        pids[tag] = startWithPid(s, "pid." + tag);
        ASSERT_GT(pids[tag], 0) << tag << startd.logText();
        ASSERT_TRUE(waitEvent(s.step, StepExchange::EVENT_STARTED)) << startd.logText();
        steps[tag] = s;
    }
    EXPECT_EQ(storeSteps().size(), 4u);

    started_ = false;
    startd.stop(SIGKILL);
    for (const std::string& tag : tags) EXPECT_EQ(kill(pids[tag], 0), 0) << tag << " runs on";
    // What runs on holds nothing of the daemon's: no socket (the port is free for the next
    // daemon), and the program not even its step's directory.
    for (const int pid : {pids["runs"], parentOf(pids["runs"])})
        for (const std::string& target : descriptors(pid)) {
            EXPECT_EQ(target.rfind("socket:", 0), std::string::npos) << pid << " " << target;
            if (pid == pids["runs"]) {
                EXPECT_EQ(target.find(store()), std::string::npos) << target;
            }
        }
    // One ends while no daemon runs; one loses its keeper (and its program is ended by hand).
    touch("go.meanwhile");
    ASSERT_TRUE(groupGone(pids["meanwhile"]));
    const int keeper = parentOf(pids["lost"]);
    ASSERT_GT(keeper, 1);
    ASSERT_EQ(kill(keeper, SIGKILL), 0);
    ASSERT_TRUE(waitState(keeper, 'Z') || kill(keeper, 0) != 0);
    kill(-pids["lost"], SIGKILL);
    ASSERT_TRUE(groupGone(pids["lost"]));
    // A record that cannot be read.
    const std::string bad = store() + "/step.00000000deadbeef";
    ASSERT_EQ(mkdir(bad.c_str(), 0700), 0);
    std::ofstream(bad + "/step") << "not a record";

    schedd->clear();
    ASSERT_TRUE(startd.start()) << startd.error();
    started_ = true;
    for (const char* tag : {"runs", "later"})
        ASSERT_TRUE(waitEvent(steps[tag].step, StepExchange::EVENT_STARTED)) << tag << startd.logText();
    ASSERT_TRUE(waitEnded(steps["meanwhile"].step)) << startd.logText();
    EXPECT_EQ(events(steps["meanwhile"].step).back().wait_status, 5 << 8);
    EXPECT_EQ(events(steps["meanwhile"].step).back().text, "ended");
    // Its usage was kept beside its status; the lost one has none.
    EXPECT_GT(events(steps["meanwhile"].step).back().usage.ru_maxrss, 0);
    ASSERT_TRUE(waitEnded(steps["lost"].step)) << startd.logText();
    EXPECT_EQ(events(steps["lost"].step).back().text, "lost");
    EXPECT_EQ(events(steps["lost"].step).back().usage, rusage64());
    ASSERT_TRUE(waitEvents(StepExchange::EVENT_VERIFY, 1)) << startd.logText();
    const Reported v = eventsOf(StepExchange::EVENT_VERIFY)[0];
    EXPECT_EQ(v.wait_status, 2);
    EXPECT_EQ(v.text, steps["runs"].step + " " + steps["later"].step);
    const std::string log = startd.logText();
    EXPECT_NE(log.find("the step kept in step.00000000deadbeef cannot be read"), std::string::npos) << log;
    EXPECT_NE(log.find("Step host.14.0 of " + PeerChild::machineName() + " (dispatch time 1234) is taken up: 1 of 1 "
                       "task instances still run"),
              std::string::npos)
        << log;

    touch("go.later");
    ASSERT_TRUE(waitEnded(steps["later"].step)) << startd.logText();
    EXPECT_EQ(events(steps["later"].step).back().wait_status, 7 << 8);
    EXPECT_EQ(codeOf(signal(steps["runs"].step, StepExchange::REMOVE)), 0) << startd.logText();
    ASSERT_TRUE(waitEnded(steps["runs"].step)) << startd.logText();
    const int ws = events(steps["runs"].step).back().wait_status;
    EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGTERM) << ws;
    EXPECT_TRUE(groupGone(pids["runs"]));
    EXPECT_TRUE(waitUntilEmpty()) << storeSteps().size();
}

// A "started" event that the job-queue daemon answers 0 (no dispatch of the step wants this
// machine) ends the step; its end is reported as any other.
TEST_F(StartdStepTest, AStepItsJobQueueDaemonDoesNotHoldIsEnded) {
    ASSERT_NO_FATAL_FAILURE(start());
    schedd->answer(StepExchange::STEP_STATUS, ScriptedPeer::Answer::integer(0));
    Start s = step("host.15.0");
    s.args = {"-c", "exec sleep 60"};
    ASSERT_EQ(answerOf(send(s)).first, 0);
    ASSERT_TRUE(waitEnded(s.step)) << startd.logText();
    const int ws = events(s.step).back().wait_status;
    EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGTERM) << ws;
    EXPECT_NE(startd.logText().find("Step host.15.0: its job-queue daemon holds no dispatch of time 1234"),
              std::string::npos)
        << startd.logText();
}

// A step store another user may write is not used (a planted step would have the daemon signal
// another's processes): starts are refused with the reason.
TEST_F(StartdStepTest, AStoreOthersMayWriteIsNotUsed) {
    ASSERT_EQ(mkdir(store().c_str(), 0700), 0);
    ASSERT_EQ(chmod(store().c_str(), 0777), 0);
    ASSERT_NO_FATAL_FAILURE(start());
    Start s = step("host.16.0");
    s.args = {"-c", "echo ran > ran"};
    auto [code, reason] = answerOf(send(s));
    EXPECT_EQ(code, StepExchange::NOT_RUN);
    EXPECT_NE(reason.find("is not the daemon's own"), std::string::npos) << reason;
    EXPECT_NE(access((dir.path() + "/ran").c_str(), F_OK), 0);
}

// A stop cut short by SIGKILL (the step ignores SIGTERM, its SIGKILL was still to come) is
// seen through by the daemon started next: it ends the step again, SIGKILL after the grace
// period, and reports it "stopped", so that its job-queue daemon vacates it.
TEST_F(StartdStepTest, AStopCutShortIsSeenThroughByTheNextDaemon) {
    // A grace period that the first daemon does not live to see the end of.
    ASSERT_NO_FATAL_FAILURE(start(true, 3));
    Start s = step("host.17.0");
    s.args = {"-c", "trap '' TERM; echo $$ > pid.t; exec sleep 60"};
    const int pid = startWithPid(s, "pid.t");
    ASSERT_GT(pid, 0) << startd.logText();
    ASSERT_TRUE(waitEvent(s.step, StepExchange::EVENT_STARTED)) << startd.logText();
    ASSERT_EQ(kill(startd.child().pid(), SIGTERM), 0);
    ASSERT_TRUE(DaemonChild::waitForText(startd.logFile(), "1 running steps are ended before it stops", 0, kWaitMs))
        << startd.logText();
    started_ = false;
    startd.stop(SIGKILL);
    EXPECT_EQ(kill(pid, 0), 0) << "the step ignored its SIGTERM";

    EXPECT_TRUE(events(s.step).size() == 1u) << "the first daemon reported no end";
    ASSERT_TRUE(startd.start()) << startd.error();
    started_ = true;
    ASSERT_TRUE(waitEnded(s.step)) << startd.logText();
    const Reported e = events(s.step).back();
    EXPECT_EQ(e.text, "stopped");
    EXPECT_TRUE(WIFSIGNALED(e.wait_status) && WTERMSIG(e.wait_status) == SIGKILL) << e.wait_status;
    EXPECT_TRUE(groupGone(pid));
}

namespace {

// Torus steps on the simulated torus control system: a description in the test's directory,
// whose state the simulator's own control call reads back.
class StartdTorusStepTest : public StartdStepTest {
protected:
    static constexpr const char* kPartition = "GN2024010112000001";

    // The daemon on torus settings: TORUS_SUPPORT as `support`, the bridge library `library`.
    void startTorus(bool support, const std::string& library) {
        desc_ = dir.path() + "/machine.desc";
        std::ofstream(desc_) << "SIZE = 2 x 1 x 1\nBP_CNODES = 8 8 8\n";
        ASSERT_NO_FATAL_FAILURE(start(true, 1, "",
                                      "STARTD_TEST_CONTROLS = retry=200\nTORUS_SUPPORT = " +
                                          std::string(support ? "TRUE" : "FALSE") +
                                          "\nTORUS_BRIDGE_LIBRARY = " + library +
                                          "\nTORUS_BRIDGE_CONFIG = " + desc_ + "\n"));
    }
    // A torus step on kPartition: the start carries the class and the partition.
    Start torusStep(const std::string& id, std::vector<std::string> args) {
        Start s = step(id);
        s.args = std::move(args);
        s.fields = 20;
        s.mh_partition = kPartition;
        return s;
    }
    // The control system's jobs as its state shows them: "job ID PARTITION STATE" lines.
    std::vector<std::string> jobs() {
        std::string out, why;
        EXPECT_EQ(torusControl(desc_, {"show"}, why, &out), 0) << why;
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("job ", 0) == 0) lines.push_back(line);
        return lines;
    }
    std::string jobLine(const std::string& id, int state) {
        return "job " + id + " " + kPartition + " " + std::to_string(state);
    }

    std::string desc_;
};

constexpr int kJobRunning = 2;
constexpr int kJobTerminated = 3;

}  // namespace

// A torus step is a job of the control system on its partition, named by its id, while it
// runs, and terminated once it has ended, of itself or by its job-queue daemon's order; a step
// without a partition enters nothing. A job of the step's id that is there already makes the
// control system refuse the entry: the step runs without a job, and that other job is left as
// it was when the step ends.
TEST_F(StartdTorusStepTest, ATorusStepIsAControlSystemJobOnItsPartitionForItsLife) {
    ASSERT_NO_FATAL_FAILURE(startTorus(true, GANTREL_TORUS_SIM));
    Start s = torusStep("host.30.0", waitsForGo("torus", 0));
    ASSERT_GT(startWithPid(s, "pid.torus"), 0) << startd.logText();
    EXPECT_EQ(jobs(), std::vector<std::string>{jobLine(s.step, kJobRunning)}) << startd.logText();

    Start plain = step("host.30.1");
    plain.args = {"-c", "exit 0"};
    ASSERT_EQ(answerOf(send(plain)).first, 0);
    ASSERT_TRUE(waitEnded(plain.step)) << startd.logText();
    EXPECT_EQ(jobs().size(), 1u);

    touch("go.torus");
    ASSERT_TRUE(waitEnded(s.step)) << startd.logText();
    EXPECT_EQ(jobs(), std::vector<std::string>{jobLine(s.step, kJobTerminated)}) << startd.logText();

    Start removed = torusStep("host.30.2", {"-c", "exec sleep 60"});
    ASSERT_EQ(answerOf(send(removed)).first, 0) << startd.logText();
    ASSERT_TRUE(waitEvent(removed.step, StepExchange::EVENT_STARTED)) << startd.logText();
    EXPECT_EQ(jobs().back(), jobLine(removed.step, kJobRunning));
    EXPECT_EQ(codeOf(signal(removed.step, StepExchange::REMOVE)), 0);
    ASSERT_TRUE(waitEnded(removed.step)) << startd.logText();
    EXPECT_EQ(jobs().back(), jobLine(removed.step, kJobTerminated));

    std::string why;
    ASSERT_EQ(torusControl(desc_, {"job", "add", "host.30.3", "GNOTHER"}, why), 0) << why;
    Start refused = torusStep("host.30.3", {"-c", "exit 0"});
    ASSERT_EQ(answerOf(send(refused)).first, 0) << startd.logText();
    ASSERT_TRUE(waitEnded(refused.step)) << startd.logText();
    EXPECT_EQ(events(refused.step).back().wait_status, 0);
    EXPECT_EQ(jobs().back(), "job host.30.3 GNOTHER " + std::to_string(kJobRunning));
    const std::string log = startd.logText();
    EXPECT_NE(log.find("MH: Step host.30.0: control-system job host.30.0 entered on partition " +
                       std::string(kPartition)),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("MH: Step host.30.3: no control-system job is entered on partition " + std::string(kPartition) +
                       ": the control system refused job add"),
              std::string::npos)
        << log;
}

// A daemon started again after it was killed ends the control-system job of a torus step it
// takes up: the step's record keeps its partition.
TEST_F(StartdTorusStepTest, ATorusStepTakenUpEndsItsJob) {
    ASSERT_NO_FATAL_FAILURE(startTorus(true, GANTREL_TORUS_SIM));
    Start s = torusStep("host.31.0", waitsForGo("kept", 0));
    ASSERT_GT(startWithPid(s, "pid.kept"), 0) << startd.logText();
    started_ = false;
    startd.stop(SIGKILL);
    schedd->clear();
    ASSERT_TRUE(startd.start()) << startd.error();
    started_ = true;
    ASSERT_TRUE(waitEvent(s.step, StepExchange::EVENT_STARTED)) << startd.logText();
    EXPECT_EQ(jobs(), std::vector<std::string>{jobLine(s.step, kJobRunning)});
    touch("go.kept");
    ASSERT_TRUE(waitEnded(s.step)) << startd.logText();
    EXPECT_EQ(jobs(), std::vector<std::string>{jobLine(s.step, kJobTerminated)}) << startd.logText();
}

// Without its control call (a bridge library that is not there) a torus step runs and ends as
// any other, the reason logged; with torus support off nothing is entered and nothing logged.
TEST_F(StartdTorusStepTest, WithoutTheControlCallTheStepRunsWithoutAJob) {
    const std::string missing = dir.path() + "/no/such/libgnmhsim.so";
    ASSERT_NO_FATAL_FAILURE(startTorus(true, missing));
    Start s = torusStep("host.32.0", {"-c", "exit 0"});
    ASSERT_EQ(answerOf(send(s)).first, 0) << startd.logText();
    ASSERT_TRUE(waitEnded(s.step)) << startd.logText();
    EXPECT_EQ(events(s.step).front().event, StepExchange::EVENT_STARTED);
    EXPECT_EQ(events(s.step).back().wait_status, 0);
    EXPECT_TRUE(jobs().empty());
    const std::string log = startd.logText();
    EXPECT_NE(log.find("MH: Step host.32.0: no control-system job is entered on partition " + std::string(kPartition) +
                       ": cannot load bridge library " + missing + ": "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("the step runs without one."), std::string::npos) << log;
}

TEST_F(StartdTorusStepTest, WithTorusSupportOffNothingIsEntered) {
    ASSERT_NO_FATAL_FAILURE(startTorus(false, GANTREL_TORUS_SIM));
    Start s = torusStep("host.33.0", {"-c", "exit 0"});
    ASSERT_EQ(answerOf(send(s)).first, 0) << startd.logText();
    ASSERT_TRUE(waitEnded(s.step)) << startd.logText();
    EXPECT_EQ(events(s.step).back().wait_status, 0);
    EXPECT_TRUE(jobs().empty());
    EXPECT_EQ(startd.logText().find("MH:"), std::string::npos) << startd.logText();
}
