// The file-system thresholds and monitors in the test process: the hysteresis of a threshold,
// the monitors that Master::start_fs_monitor builds from the configuration over a fed status
// source, their checks and the actions' texts, mails and switches. The master object knows no
// central manager, so that what it would send there is logged as not sent.

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "log/LocalMailer.h"
#include "master/FileSystemMonitor.h"
#include "master/Master.h"
#include "master/MasterFixture.h"
#include "master/Threshhold.h"
#include "support/CapturePrinter.h"
#include "support/MailRecorder.h"
#include "support/Waiting.h"

namespace {

// Records the actions it runs as "low <value>" and "high <value>".
class RecordingThreshhold : public Threshhold {
public:
    RecordingThreshhold(int64_t low, int64_t high) : Threshhold(string("Test"), string(""), low, high, nullptr) {}
    void lowAction(string&) override { actions.push_back("low " + std::to_string(current_value)); }
    void highAction(string&) override { actions.push_back("high " + std::to_string(current_value)); }
    std::vector<std::string> actions;
};

TEST(ThreshholdTest, RunsEachActionOnlyWhenItsMarkIsCrossedStrictly) {
    using Actions = std::vector<std::string>;
    const struct {
        const char* name;
        int64_t low, high;
        std::vector<long long> values;
        Actions actions;
    } cases[] = {
        {"equal to the low mark", 10, 20, {10}, {}},
        {"below the low mark", 10, 20, {9}, {"low 9"}},
        {"between the marks after the low action", 10, 20, {9, 15, 20}, {"low 9"}},
        {"above the high mark after the low action", 10, 20, {9, 15, 21}, {"low 9", "high 21"}},
        {"down again after the high action", 10, 20, {9, 21, 5}, {"low 9", "high 21", "low 5"}},
        {"from above the high mark to below the low mark", 10, 20, {25, 5}, {"low 5"}},
        {"crossed marks", 10, 5, {12, 7, 8, 3, 6}, {"low 7", "high 6"}},
    };
    for (const auto& c : cases) {
        RecordingThreshhold t(c.low, c.high);
        string description("d");
        for (long long v : c.values) t.check(v, description);
        EXPECT_EQ(t.actions, c.actions) << c.name;
        EXPECT_EQ(t.previous_value, c.values.back()) << c.name;
    }
}

// A status source that answers for the directories it was given.
class FedStatus : public FileSystemStatSource {
public:
    int stat(const char* dir, FileSystemStatus& out) override {
        std::lock_guard<std::mutex> hold(m_);
        auto it = status_.find(dir);
        if (it == status_.end()) {
            errno = ENOENT;
            return -1;
        }
        out = it->second;
        return 0;
    }
    void set(const std::string& dir, uint32_t id, int64_t free_bytes, int64_t free_inodes = 1000000,
             int64_t type = 0xef53) {
        std::lock_guard<std::mutex> hold(m_);
        FileSystemStatus& s = status_[dir];
        s.type = type;
        s.block_size = 1024;
        s.free_blocks = free_bytes / 1024;
        s.free_inodes = free_inodes;
        s.id[0] = id;
        s.id[1] = id + 1;
    }
    void drop(const std::string& dir) {
        std::lock_guard<std::mutex> hold(m_);
        status_.erase(dir);
    }

private:
    std::mutex m_;
    std::map<std::string, FileSystemStatus> status_;
};

class FileSystemMonitorTest : public MasterFixture {
protected:
    void SetUp() override {
        MasterFixture::SetUp();
        FileSystemMonitor::stat_source = &fed;
        mail = std::make_unique<MailRecorder>(dir.path());
        LocalMailer::setMailProgram(mail->program().c_str());
    }
    void TearDown() override {
        master.reset();
        capture.reset();
        FileSystemMonitor::stat_source = nullptr;
        LocalMailer::setMailProgram(LocalMailer::kDefaultProgram);
        MasterFixture::TearDown();
    }

    // A master over these configuration lines, its monitors built.
    Master& start(const std::string& lines) {
        EXPECT_TRUE(useConfig("LOG = /fs/log\n" + lines +
                              "default: type = machine\n    schedd_runs_here = TRUE\n    startd_runs_here = TRUE\n"));
        master.reset();
        capture.reset();
        capture = std::make_unique<ScopedCapture>(D_ALWAYS | D_FULLDEBUG);
        master = std::make_unique<Master>(1);
        initialize(*master, {});
        master->start_fs_monitor();
        return *master;
    }
    std::string log() { return (*capture)->all(); }
    bool logged(const std::string& text) { return log().find(text) != std::string::npos; }
    FileSystemIntervalTimer* timer() { return master->fs_timer; }
    static std::vector<std::string> kinds(FileSystemMonitor& m) {
        std::vector<std::string> out;
        UiList<Threshhold>::cursor_t c = nullptr;
        while (Threshhold* t = m.thresholds.next(c))
            out.push_back(dynamic_cast<TerminateThreshhold*>(t) ? "terminate"
                          : dynamic_cast<SuspendThreshhold*>(t) ? "suspend"
                          : dynamic_cast<NotifyThreshhold*>(t)  ? "notify"
                                                                : "?");
        return out;
    }
    static SuspendThreshhold* suspend(FileSystemMonitor& m) {
        UiList<Threshhold>::cursor_t c = nullptr;
        while (Threshhold* t = m.thresholds.next(c))
            if (auto* s = dynamic_cast<SuspendThreshhold*>(t)) return s;
        return nullptr;
    }
    // The subjects of the mails so far.
    std::vector<std::string> subjects() {
        std::vector<std::string> out;
        for (const MailRecorder::Mail& m : mail->mails()) {
            std::string subject;
            for (size_t i = 0; i + 1 < m.args.size(); ++i)
                if (m.args[i] == "-s") subject = m.args[i + 1];
            out.push_back(subject);
        }
        return out;
    }

    FedStatus fed;
    std::unique_ptr<MailRecorder> mail;
    std::unique_ptr<ScopedCapture> capture;
    std::unique_ptr<Master> master;
};

}  // namespace

// Log, spool and execute directories on one file system share one monitor of each kind; the
// history directory on another gets its own; every monitor has its three thresholds, the
// suspend ones with the switches of the directories they watch.
TEST_F(FileSystemMonitorTest, DirectoriesOfOneFileSystemShareTheirMonitors) {
    for (const char* d : {"/fs/log", "/fs/spool", "/fs/execute"}) fed.set(d, 7, int64_t{1} << 40);
    fed.set("/var/acct/", 9, int64_t{1} << 40);
    start("SPOOL = /fs/spool\nEXECUTE = /fs/execute\nACCT = A_ON\nHISTORY = /var/acct/history\nFS_INTERVAL = 1\n");
    ASSERT_NE(timer(), nullptr) << log();
    ASSERT_EQ(timer()->count, 4);
    EXPECT_EQ(timer()->period, 60000);
    EXPECT_TRUE(logged("\tNotify Interval = 1 minute\n")) << log();
    EXPECT_TRUE(logged("Initializing file system monitor for history directory: /var/acct/\n")) << log();
    // Free space first, in the order the file systems were met, then free inodes.
    EXPECT_NE(dynamic_cast<FileSystemSizeMonitor*>(timer()->monitors[0]), nullptr);
    EXPECT_NE(dynamic_cast<FileSystemSizeMonitor*>(timer()->monitors[1]), nullptr);
    EXPECT_NE(dynamic_cast<FileSystemInodeMonitor*>(timer()->monitors[2]), nullptr);
    EXPECT_NE(dynamic_cast<FileSystemInodeMonitor*>(timer()->monitors[3]), nullptr);
    for (int i = 0; i < 4; ++i) {
        FileSystemMonitor& m = *timer()->monitors[i];
        EXPECT_EQ(kinds(m), (std::vector<std::string>{"terminate", "suspend", "notify"})) << i;
        SuspendThreshhold* s = suspend(m);
        ASSERT_NE(s, nullptr);
        const bool shared = i % 2 == 0;
        EXPECT_EQ(s->logs && s->schedd && s->startd && !s->history, shared) << i;
        EXPECT_EQ(s->history && !s->logs, !shared) << i;
        EXPECT_EQ(m.description.c_str(), std::string(shared ? "Filesystem ID = 7 8\nDirectory(ies) =/fs/log, "
                                                              "/fs/spool, /fs/execute"
                                                            : "Filesystem ID = 9 a\nDirectory(ies) =/var/acct/"))
            << i;
    }
}

// A file system of the type without an inode limit gets no inode monitor; a history file
// without "/" is watched in "."; a directory that cannot be read gets no monitor and the others
// go on.
TEST_F(FileSystemMonitorTest, UnlimitedInodesAndUnreadableDirectoriesGetNoMonitor) {
    fed.set("/fs/log", 1, int64_t{1} << 40);
    fed.set("/fs/spool", 3, int64_t{1} << 40, 0, FileSystemMonitor::kReiserType);
    fed.set(".", 5, int64_t{1} << 40);
    start("SPOOL = /fs/spool\nEXECUTE = /fs/gone\nACCT = A_ON\nHISTORY = history\nFS_INTERVAL = 2\n");
    ASSERT_NE(timer(), nullptr) << log();
    EXPECT_TRUE(logged("\tNotify Interval = 2 minutes\n")) << log();
    EXPECT_TRUE(logged("Inode monitoring will not be performed on /fs/spool because it is a Reiser Filesystem"))
        << log();
    EXPECT_TRUE(logged("statfs failed trying to locate a FileSystemSizeMonitor for /fs/gone.\n")) << log();
    EXPECT_TRUE(logged("statfs failed trying to locate a FileSystemInodeMonitor for /fs/gone.\n")) << log();
    EXPECT_TRUE(logged("Initializing file system monitor for history directory: .\n")) << log();
    // Size: log, spool, "."; inodes: log, ".".
    ASSERT_EQ(timer()->count, 5);
    EXPECT_EQ(std::string(timer()->monitors[3]->directories[0].c_str()), "/fs/log");
    EXPECT_EQ(std::string(timer()->monitors[4]->directories[0].c_str()), ".");
}

// An interval below 1 ends monitoring: the old timer goes, no new one, no settings line. An
// interval whose milliseconds do not fit is held at the largest period.
TEST_F(FileSystemMonitorTest, IntervalBelowOneStopsMonitoringAndAHugeOneIsHeld) {
    fed.set("/fs/log", 1, int64_t{1} << 40);
    start("FS_INTERVAL = 1\n");
    ASSERT_NE(timer(), nullptr);
    (*capture)->clear();
    ASSERT_TRUE(useConfig("LOG = /fs/log\nFS_INTERVAL = 0\n"));
    master->start_fs_monitor();
    EXPECT_EQ(timer(), nullptr);
    EXPECT_TRUE(logged("Filesystem monitor interval is 0 minutes so no monitoring will occur.\n")) << log();
    EXPECT_FALSE(logged("Notify Interval")) << log();

    start("FS_INTERVAL = " + std::to_string(INT_MAX) + "\n");
    ASSERT_NE(timer(), nullptr);
    EXPECT_EQ(timer()->period, INT_MAX);
    EXPECT_TRUE(logged("minutes is too long")) << log();
}

// A check whose status cannot be read runs no threshold and changes none.
TEST_F(FileSystemMonitorTest, UnreadableCheckLeavesTheThresholdsAsTheyWere) {
    fed.set("/fs/log", 1, int64_t{1} << 40);
    start("FS_INTERVAL = 1\nFS_NOTIFY = 314572800, 419430400\n");
    ASSERT_NE(timer(), nullptr);
    FileSystemMonitor& m = *timer()->monitors[0];
    Threshhold* notify = m.thresholds.listLast->elem;
    EXPECT_EQ(notify->low_mark, 300LL << 20) << log();
    EXPECT_EQ(notify->previous_value, int64_t{1} << 40) << "the first check ran at the start";
    fed.drop("/fs/log");
    fed.set("/fs/other", 1, 1);
    timer()->work();
    EXPECT_TRUE(logged("statfs failed trying to check a FileSystemMonitor for /fs/log.\n")) << log();
    EXPECT_EQ(notify->previous_value, int64_t{1} << 40);
    EXPECT_EQ(notify->state, 1);
    EXPECT_TRUE(subjects().empty());
}

// In a suspend with only the job-queue and execution daemons' switches the drains go out, 1 and
// then 4, before the body is logged, and no log switch is turned; the resume sends the resume
// orders and its mail.
TEST_F(FileSystemMonitorTest, SuspendDrainsTheDaemonsBeforeItsBodyAndResumeResumesThem) {
    start("FS_INTERVAL = 0\n");
    SuspendThreshhold t(string("File System Size"), string("B"), 100, 200, master.get());
    t.setSchedd(1);
    t.setStartd(1);
    string description("Filesystem ID = 1 2\nDirectory(ies) =/fs/spool");
    (*capture)->clear();
    t.check(50, description);
    std::string text = log();
    const size_t drain = text.find("transaction Drain is not sent.");
    const size_t body = text.find(
        "Filesystem ID = 1 2\nDirectory(ies) =/fs/spool\nFile System Size has fallen below the specified lower "
        "Suspend threshhold of 100 B\nit is currently at 50 B\nSchedd is being drained\nStartd is being drained\n");
    EXPECT_NE(drain, std::string::npos) << text;
    EXPECT_LT(drain, body) << text;
    EXPECT_FALSE(logged("Logs being turned off")) << text;
    EXPECT_TRUE((*capture)->printingOn());
    ASSERT_TRUE(mail->waitMails(1));
    EXPECT_EQ(subjects(), std::vector<std::string>{"Gantrel suspended"});

    (*capture)->clear();
    t.check(150, description);
    EXPECT_TRUE(log().empty()) << log();
    t.check(250, description);
    text = log();
    EXPECT_LT(text.find("transaction Resume is not sent."),
              text.find("has risen above the upper Suspend threshhold of 200 B\nit is currently at 250 B\nSchedd is "
                        "being resumed\nStartd is being resumed\n"))
        << text;
    ASSERT_TRUE(mail->waitMails(2));
    EXPECT_EQ(subjects().back(), "Gantrel resumed");
}

// The log switch: turning on a log that is on writes nothing and answers 1; a terminate while
// the log is off writes its body and leaves the log off.
TEST_F(FileSystemMonitorTest, TerminateWritesItsBodyWithTheLogOffAndLeavesItOff) {
    start("FS_INTERVAL = 0\n");
    (*capture)->clear();
    EXPECT_EQ(master->enableLogs(1), 1);
    EXPECT_TRUE(log().empty()) << log();
    EXPECT_EQ(master->enableLogs(0), 1);
    EXPECT_TRUE(logged("Logs being turned off\n\n--------------------\n\n")) << log();
    EXPECT_FALSE((*capture)->printingOn());
    EXPECT_EQ(master->enableLogs(0), 0);

    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    const auto terminate = [&] {
        HeldShutdown held(*master);
        TerminateThreshhold t(string("Available Inodes"), string(), 10, 20, master.get());
        string description("Filesystem ID = 1 2\nDirectory(ies) =/fs/log");
        t.check(5, description);
        const std::string all = log();
        const bool ok = all.find(
                            "Gantrel is being terminated because Filesystem ID = 1 2\nDirectory(ies) "
                            "=/fs/log\nAvailable Inodes has fallen below the specified lower Terminate "
                            "threshhold of 10\nit is currently at 5\n") != std::string::npos &&
                        all.find("Resuming logs") != std::string::npos && !(*capture)->printingOn() &&
                        master->shuttingDown() && mail->waitMails(1) &&
                        subjects() == std::vector<std::string>{"Gantrel terminated"};
        if (!ok) {
            std::fprintf(stderr, "%s", all.c_str());
            _exit(3);
        }
        held.release();
        for (;;) pause();
    };
    EXPECT_EXIT(terminate(), ::testing::ExitedWithCode(0), "");
}

// One check below the three low marks runs terminate, suspend and notify in that order: the
// shutdown is asked for before the suspend mail, and the suspend turns the log off after its
// body, so that the notify body reaches only the mail.
TEST_F(FileSystemMonitorTest, OneCheckBelowEveryMarkRunsTerminateSuspendNotify) {
    fed.set("/fs/log", 1, int64_t{1} << 40);
    start(
        "FS_INTERVAL = 1\nFS_NOTIFY = 314572800, 419430400\nFS_SUSPEND = 209715200, 314572800\nFS_TERMINATE = "
        "104857600, 209715200\n");
    ASSERT_NE(timer(), nullptr);
    fed.set("/fs/log", 1, 50LL << 20);
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    const auto check = [&] {
        HeldShutdown held(*master);
        timer()->work();
        const std::string text = log();
        const size_t terminate = text.find(
            "Gantrel is being terminated because Filesystem ID = 1 2\nDirectory(ies) =/fs/log\nFile System Size "
            "has fallen below the specified lower Terminate threshhold of 100 MB\nit is currently at 50 MB\n");
        const size_t suspended = text.find("has fallen below the specified lower Suspend threshhold of 200 MB");
        const bool ok =
            terminate != std::string::npos && suspended != std::string::npos && terminate < suspended &&
            text.find("Notify threshhold") == std::string::npos && master->shuttingDown() && mail->waitMails(3) &&
            subjects() == std::vector<std::string>{"Gantrel terminated", "Gantrel suspended", "File System Size Low"} &&
            mail->mails()[2].body.find(
                "has fallen below the specified lower Notify threshhold of "
                "300 MB") != std::string::npos;
        if (!ok) {
            std::fprintf(stderr, "%s", text.c_str());
            _exit(3);
        }
        held.release();
        for (;;) pause();
    };
    EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}
