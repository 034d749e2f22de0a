// Gantr_startd running steps for real: started as a child with its configuration in a temporary
// directory and a private munged; the job-queue daemon played by a test client that sends
// StartStep over the framework and by a ScriptedPeer on the configured SCHEDD_STREAM_PORT that
// takes the StepStatus events; the central manager by another ScriptedPeer.

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "peers/common/StepExchange.h"
#include "stream/GnStream.h"
#include "support/DaemonChild.h"
#include "support/PeerChild.h"
#include "support/ScriptedPeer.h"
#include "support/TempDir.h"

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
    // Fields written, in order; fewer leaves the start short of its last fields.
    int fields = 16;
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
        [&] { return str(st.step); },   [&] { return num(st.dispatch); }, [&] { return str(st.host); },
        [&] { return str(st.owner); },  [&] { return str(st.group); },    [&] { return str(st.program); },
        [&] { return list(st.args); },  [&] { return list(st.env); },     [&] { return str(st.iwd); },
        [&] { return str(st.input); },  [&] { return str(st.output); },   [&] { return str(st.error); },
        [&] { return num(st.hard); },   [&] { return num(st.soft); },     [&] { return num(st.instances); },
        [&] { return str(st.command_file); }};
    for (int i = 0; i < st.fields && i < static_cast<int>(parts.size()); ++i)
        if (!parts[static_cast<size_t>(i)]()) return false;
    return true;
}

// A StepStatus as the job-queue daemon's peer received it.
struct Status {
    std::string step;
    int dispatch = 0;
    std::string machine;
    int event = -1;
    int wait_status = 0;
    std::string text;
};

Status decodeStatus(const ScriptedPeer::Request& r) {
    Status out;
    std::unique_ptr<GnStream> s = r.bodyStream();
    string step, machine, text;
    if (!s || !s->route(step) || !s->route(out.dispatch) || !s->route(machine) || !s->route(out.event) ||
        !s->route(out.wait_status) || !s->route(text))
        return out;
    out.step = step.c_str();
    out.machine = machine.c_str();
    out.text = text.c_str();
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
    void configure(bool schedd_here = true, const std::string& controls = "") {
        std::string globals = "SCHEDD_STREAM_PORT = " + std::to_string(schedd_port_) + "\n";
        if (!controls.empty()) globals += controls;
        std::string machine = "    startd_runs_here = TRUE\n";
        machine += schedd_here ? "    schedd_runs_here = TRUE\n" : "    schedd_runs_here = FALSE\n";
        startd.configure(globals, machine);
    }
    void start(bool schedd_here = true) {
        configure(schedd_here);
        ASSERT_TRUE(startd.useHere()) << startd.error();
        cm = std::make_unique<ScriptedPeer>();
        cm->answerAsCentralManager();
        ASSERT_TRUE(cm->start(startd.cmPort())) << cm->error();
        schedd = std::make_unique<ScriptedPeer>();
        schedd->answer(StepExchange::STEP_STATUS, ScriptedPeer::Answer::integer(0));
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
    std::vector<Status> events(const std::string& id) {
        std::vector<Status> out;
        for (const auto& r : schedd->received(StepExchange::STEP_STATUS)) {
            Status st = decodeStatus(r);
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
                        Status st = decodeStatus(r);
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
    // The pid a step's program wrote to `name` once it is there.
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
    std::vector<Status> ev = events(s.step);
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
    std::vector<Status> ev = events(m.step);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].wait_status, 127 << 8);
    EXPECT_NE(startd.logText().find("cannot execute the program: No such file or directory"), std::string::npos)
        << startd.logText();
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
    std::vector<Case> cases = {
        {"unknown owner", [](Start& s) { s.owner = "gantrel-no-such-user"; }, StepExchange::UNKNOWN_OWNER,
         "not known here"},
        {"negative hard limit", [](Start& s) { s.hard = -1; }, StepExchange::BAD_LIMIT, "negative"},
        {"negative soft limit", [](Start& s) { s.soft = -5; }, StepExchange::BAD_LIMIT, "negative"},
        {"missing fields", [](Start& s) { s.fields = 12; }, StepExchange::BAD_START, "hard wall-clock limit"},
        {"no program, no file", [](Start& s) { s.program = ""; }, StepExchange::BAD_START, "neither"},
    };
    if (!root)
        cases.push_back({"another owner", [](Start& s) { s.owner = "root"; }, StepExchange::WRONG_OWNER, "root"});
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
    // Nothing ran, nothing was reported.
    usleep(200000);
    EXPECT_NE(access((dir.path() + "/ran").c_str(), F_OK), 0);
    EXPECT_EQ(schedd->count(StepExchange::STEP_STATUS), 0u);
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

// Flush ends every running step, and a flushed machine refuses starts.
TEST_F(StartdStepTest, FlushEndsEveryStepAndRefusesStarts) {
    ASSERT_NO_FATAL_FAILURE(start());
    Start a = step("host.5.0"), b = step("host.5.1");
    a.args = b.args = {"-c", "exec sleep 60"};
    b.instances = 2;
    ASSERT_EQ(answerOf(send(a)).first, 0);
    ASSERT_EQ(answerOf(send(b)).first, 0);
    ScriptedPeer::Reply f = ScriptedPeer::order("127.0.0.1", startd.port(), 47, nullptr, false, kWaitMs);
    ASSERT_TRUE(f.sent);
    ASSERT_TRUE(waitEnded(a.step)) << startd.logText();
    ASSERT_TRUE(waitEnded(b.step)) << startd.logText();
    int ws = events(b.step).back().wait_status;
    EXPECT_TRUE(WIFSIGNALED(ws)) << ws;
    auto [code, reason] = answerOf(send(step("host.5.2")));
    EXPECT_EQ(code, StepExchange::FLUSHED) << reason;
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
    const passwd* pw = getpwnam("nobody");
    if (!pw) GTEST_SKIP() << "no user nobody here";
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    ASSERT_NO_FATAL_FAILURE(start());
    std::string work = dir.path() + "/work";
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    ASSERT_EQ(mkdir(work.c_str(), 0777), 0);
    ASSERT_EQ(chmod(work.c_str(), 0777), 0);
    Start s = step("host.6.0");
    s.owner = "nobody";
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
