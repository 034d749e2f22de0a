#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"
#include "support/Waiting.h"
#include "thread/ArgList.h"
#include "thread/FileDesc.h"
#include "thread/Process.h"
#include "thread/ProcessMgr.h"
#include "thread/Semaphore.h"
#include "thread/Thread.h"

namespace {

// Notes, in terminated(), the status it sees and whether the event was already posted.
class WatchedProcess : public Process {
public:
    explicit WatchedProcess(Event* e) : e_(e) {}
    void terminated() override {
        status_at_terminated = wait_status;
        posted_at_terminated = e_->isPosted();
        terminated_on = Thread::running()->name();
    }
    void exec_failure() override {
        const char msg[] = "exec failed\n";
        (void)!::write(2, msg, sizeof msg - 1);
    }
    int status_at_terminated = -2;
    bool posted_at_terminated = true;
    std::string terminated_on;

private:
    Event* e_;
};

std::string read_all(FileDesc* fd) {
    string s;
    Process::reportStdErr(fd, "test", 1, s);
    return s.str();
}

}  // namespace

TEST(ProcessTest, ChildIsReapedAndItsStatusStoredBeforeTheEvent) {
    Event e;
    WatchedProcess p(&e);
    int pid = p.spawnl(&e, -1, nullptr, "/bin/sh", "sh", "-c", "exit 3", nullptr);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(p.pid, pid);
    ASSERT_EQ(e.wait(10000), 0);
    ASSERT_TRUE(e.isPosted());
    ASSERT_TRUE(WIFEXITED(p.wait_status));
    EXPECT_EQ(WEXITSTATUS(p.wait_status), 3);
    EXPECT_EQ(p.status_at_terminated, p.wait_status);
    EXPECT_FALSE(p.posted_at_terminated);
    EXPECT_EQ(p.terminated_on, "signal thread");
    EXPECT_EQ(p.kill(SIGTERM), -1);  // reaped: its process id may belong to another process now
}

TEST(ProcessTest, KillEndsTheChildInItsOwnProcessGroup) {
    // The parent ignores SIGTERM; the child does not inherit that.
    Thread::origin_thread->set_signal_disposition(SIGTERM);
    Event e;
    Process p;
    int pid = p.spawnl(&e, -1, nullptr, "/bin/sleep", "sleep", "30", nullptr);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(eventually([&] { return getpgid(pid) == pid; }));
    EXPECT_EQ(p.kill(SIGTERM), 0);
    ASSERT_EQ(e.wait(10000), 0);
    ASSERT_TRUE(e.isPosted());
    ASSERT_TRUE(WIFSIGNALED(p.wait_status));
    EXPECT_EQ(WTERMSIG(p.wait_status), SIGTERM);
}

TEST(ProcessTest, OpenRunsTheCommandLineWithoutAShell) {
    TempDir dir;
    std::string marker = dir.file("made-by-shell");
    std::string line = "echo a;touch " + marker + " $(id) 'q'";
    Event e;
    Process p;
    FileDesc* fds[3];
    ASSERT_EQ(p.open(&e, fds, "/bin/echo", line.c_str()), 0);
    std::string out = read_all(fds[1]);
    ASSERT_EQ(e.wait(10000), 0);
    EXPECT_EQ(out, "a;touch " + marker + " $(id) 'q'\n");
    struct stat st;
    EXPECT_NE(stat(marker.c_str(), &st), 0);
    for (FileDesc* f : fds) delete f;
}

TEST(ProcessTest, OpenGivesTheChildsStandardErrorAndInput) {
    Event e;
    WatchedProcess p(&e);
    FileDesc* fds[3];
    ASSERT_EQ(p.open(&e, fds, "/bin/ls", "ls /nonexistent-gantrel-path"), 0);
    std::string err = read_all(fds[2]);
    ASSERT_EQ(e.wait(10000), 0);
    EXPECT_NE(err.find("/nonexistent-gantrel-path"), std::string::npos);
    EXPECT_TRUE(WIFEXITED(p.wait_status));
    EXPECT_NE(WEXITSTATUS(p.wait_status), 0);
    for (FileDesc* f : fds) delete f;

    // The first descriptor feeds the child's standard input.
    Event e2;
    Process cat;
    ASSERT_EQ(cat.open(&e2, fds, "/bin/cat", "cat"), 0);
    ASSERT_EQ(fds[0]->write("fed\n", 4), 4);
    fds[0]->close();
    EXPECT_EQ(read_all(fds[1]), "fed\n");
    ASSERT_EQ(e2.wait(10000), 0);
    for (FileDesc* f : fds) delete f;
}

TEST(ProcessTest, FailedExecRunsTheChildHookAndExits127) {
    Event e;
    WatchedProcess p(&e);
    FileDesc* fds[3];
    ASSERT_EQ(p.open(&e, fds, "/nonexistent/program", "program arg"), 0);
    EXPECT_EQ(read_all(fds[2]), "exec failed\n");
    ASSERT_EQ(e.wait(10000), 0);
    ASSERT_TRUE(WIFEXITED(p.wait_status));
    EXPECT_EQ(WEXITSTATUS(p.wait_status), 127);
    for (FileDesc* f : fds) delete f;
}

TEST(ProcessTest, IgnoredSignalsAreNotPassedOnToTheChild) {
    Thread::origin_thread->set_signal_disposition(SIGPIPE);
    Event e;
    Process p;
    FileDesc* fds[3];
    ASSERT_EQ(p.open(&e, fds, "/bin/grep", "grep SigIgn /proc/self/status"), 0);
    std::string out = read_all(fds[1]);
    ASSERT_EQ(e.wait(10000), 0);
    unsigned long long ignored = ~0ULL;
    ASSERT_EQ(sscanf(out.c_str(), "SigIgn: %llx", &ignored), 1) << out;
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u);
    for (FileDesc* f : fds) delete f;
}

TEST(ProcessTest, ChildrenWithoutAnEventAreLeftToTheirWaitpidCaller) {
    Event e;
    Process watched;  // sets the manager up and registers its SIGCHLD hook
    ASSERT_GT(watched.spawnl(&e, -1, nullptr, "/bin/true", "true", nullptr), 0);
    ASSERT_EQ(e.wait(10000), 0);

    ArgList args;
    ASSERT_EQ(args.make("/bin/sh -c false"), 3);
    Process p;
    int pid = p.spawnv(nullptr, -1, nullptr, args.argv()[0], args.argv());
    ASSERT_GT(pid, 0);
    int st = 0;
    pid_t r;
    while ((r = waitpid(pid, &st, 0)) < 0 && errno == EINTR) {
    }
    ASSERT_EQ(r, pid);
    EXPECT_EQ(WEXITSTATUS(st), 1);

    // A plain fork and waitpid beside the manager.
    pid_t raw = fork();
    if (raw == 0) _exit(4);
    ASSERT_GT(raw, 0);
    while ((r = waitpid(raw, &st, 0)) < 0 && errno == EINTR) {
    }
    ASSERT_EQ(r, raw);
    EXPECT_EQ(WEXITSTATUS(st), 4);
}

// Many watched children end while a child of other code has ended before them and is not yet
// waited for: each watched one is reaped with its own status, and the other stays for its
// owner's waitpid.
TEST(ProcessTest, WatchedChildrenAreReapedPastAnEndedChildOfOtherCode) {
    Event first;
    Process setup;  // sets the manager up and registers its SIGCHLD hook
    ASSERT_GT(setup.spawnl(&first, -1, nullptr, "/bin/true", "true", nullptr), 0);
    ASSERT_EQ(first.wait(10000), 0);

    pid_t raw = fork();
    if (raw == 0) _exit(9);
    ASSERT_GT(raw, 0);
    siginfo_t info = {};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(raw), &info, WEXITED | WNOWAIT), 0);

    constexpr int kChildren = 24;
    std::vector<std::unique_ptr<Event>> events;
    std::vector<std::unique_ptr<Process>> children;
    for (int i = 0; i < kChildren; ++i) {
        events.push_back(std::make_unique<Event>());
        children.push_back(std::make_unique<Process>());
        const std::string code = "exit " + std::to_string(i + 10);
        ASSERT_GT(children[i]->spawnl(events[i].get(), -1, nullptr, "/bin/sh", "sh", "-c", code.c_str(), nullptr), 0);
    }
    for (int i = 0; i < kChildren; ++i) {
        ASSERT_EQ(events[i]->wait(10000), 0) << "child " << i;
        EXPECT_TRUE(WIFEXITED(children[i]->wait_status));
        EXPECT_EQ(WEXITSTATUS(children[i]->wait_status), i + 10);
    }
    int st = 0;
    pid_t r;
    while ((r = waitpid(raw, &st, WNOHANG)) < 0 && errno == EINTR) {
    }
    ASSERT_EQ(r, raw);
    EXPECT_EQ(WEXITSTATUS(st), 9);
}

namespace {
extern "C" void swallow_signal(int) {}
}  // namespace

// A SIGCHLD that never reaches the signal thread (here a handler swallows it) still ends in the
// child being reaped and its event posted: the signal thread looks for ended children on its own.
TEST(ProcessTest, ChildWhoseSigchldIsLostIsReapedAnyway) {
    Event first;
    Process setup;  // sets the manager up and registers its SIGCHLD hook
    ASSERT_GT(setup.spawnl(&first, -1, nullptr, "/bin/true", "true", nullptr), 0);
    ASSERT_EQ(first.wait(10000), 0);

    struct sigaction swallow = {}, kept = {};
    swallow.sa_handler = swallow_signal;
    sigemptyset(&swallow.sa_mask);
    ASSERT_EQ(sigaction(SIGCHLD, &swallow, &kept), 0);
    Event e;
    Process p;
    int pid = p.spawnl(&e, -1, nullptr, "/bin/sh", "sh", "-c", "exit 5", nullptr);
    ASSERT_GT(pid, 0);
    // The child has ended (a zombie) once waitid sees it without reaping it.
    siginfo_t info = {};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    ASSERT_EQ(sigaction(SIGCHLD, &kept, nullptr), 0);
    ASSERT_EQ(e.wait(10000), 0);
    EXPECT_TRUE(WIFEXITED(p.wait_status));
    EXPECT_EQ(WEXITSTATUS(p.wait_status), 5);
}

// A vforked child holds its spawner until it executes its program; this one says it runs on
// one pipe, then waits for a byte on another. Only system calls before the exec, as vfork allows.
class HeldChild : public Process {
public:
    HeldChild(int ready_fd, int go_fd) : ready_fd_(ready_fd), go_fd_(go_fd) {}
    bool childMakesSystemCallsOnly() const override { return true; }
    int initialize() override {
        char c = 'r';
        return ::write(ready_fd_, &c, 1) == 1 && ::read(go_fd_, &c, 1) == 1 ? 0 : 1;
    }

private:
    int ready_fd_, go_fd_;
};

// While one thread's vforked child has not executed yet, another thread's spawn is made and
// its child reaped; the held one runs once it is let go.
TEST(ProcessTest, ASpawnDoesNotWaitForAnotherSpawnsChild) {
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    Event held_end, quick_end;
    HeldChild held(ready[1], go[0]);
    std::thread spawner([&] { held.spawnl(&held_end, -1, nullptr, "/bin/true", "true", nullptr); });
    // The child runs, and its spawner's thread waits in the vfork.
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    Process quick;
    auto quick_spawn = std::async(std::launch::async, [&] {
        return quick.spawnl(&quick_end, -1, nullptr, "/bin/sh", "sh", "-c", "exit 4", nullptr);
    });
    const bool spawned = quick_spawn.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    const bool ended = spawned && quick_end.wait(20000) == 0;
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    spawner.join();
    ASSERT_EQ(held_end.wait(20000), 0);
    for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
    ASSERT_TRUE(spawned);
    ASSERT_TRUE(ended);
    EXPECT_EQ(WEXITSTATUS(quick.wait_status), 4);
    EXPECT_TRUE(WIFEXITED(held.wait_status));
    EXPECT_EQ(WEXITSTATUS(held.wait_status), 0);
}

TEST(ProcessTest, ManagerSetsItselfUpOnFirstLock) {
    ProcessMgr m;
    EXPECT_EQ(m.initialized, 0);
    EXPECT_EQ(m.initial_code(), 0);
    m.lock();
    EXPECT_EQ(m.initialized, 1);
}

TEST(ArgListTest, SplitsAtBlanks) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    } cases[] = {
        {"a b  c", {"a", "b", "c"}},
        {"  lead\ttab ", {"lead", "tab"}},
        {"one", {"one"}},
        {"", {}},
        {nullptr, {}},
    };
    for (const Case& c : cases) {
        ArgList a;
        ASSERT_EQ(a.make(c.text), static_cast<int>(c.words.size()));
        for (size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(a.argv()[i], c.words[i]);
        EXPECT_EQ(a.argv()[c.words.size()], nullptr);
    }
}

TEST(FileDescTest, PipeReadAndStreamOnTheWriteEnd) {
    FileDesc* p[2];
    ASSERT_EQ(FileDesc::pipe(p), 0);
    FILE* fp = p[1]->fdopen("w");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(p[1]->fdopen("w"), fp);
    fprintf(fp, "bridge %d\n", 7);
    delete p[1];  // closes the stream, which closes the descriptor
    char buf[64];
    int n = p[0]->read(buf, sizeof buf);
    ASSERT_EQ(n, 9);
    EXPECT_EQ(std::string(buf, 9), "bridge 7\n");
    EXPECT_EQ(p[0]->read(buf, sizeof buf), 0);
    EXPECT_EQ(p[0]->close(), 0);
    EXPECT_LT(p[0]->read(buf, sizeof buf), 0);
    delete p[0];
}
