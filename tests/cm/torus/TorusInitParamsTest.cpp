// The central manager's torus set-up in cm::init_params on a configuration naming the built
// simulator as the control system's bridge: the thread that copies the control system's
// messages from a real pipe into the log (made once, while the detail category is on), the
// message level handed to the control system by category, the end of the thread, and the
// partition clean-up timer that the set-up arms.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/model/cmMhPartitionManager.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/LogText.h"
#include "support/TempDir.h"
#include "support/TorusControl.h"
#include "support/TorusSimulator.h"
#include "support/Waiting.h"
#include "thread/FileDesc.h"
#include "thread/SemaphoreConfig.h"
#include "thread/Thread.h"
#include "torus/MhManager.h"

namespace {

class TorusInitParamsTest : public ::testing::Test {
protected:
    void SetUp() override {
        desc = dir.file("machine.desc");
        std::ofstream(desc) << "SIZE = 2 x 1 x 1\nMACHINE_NAME = MH-log\n";
        // As the daemon's start does: its threads hold the configuration lock for reading.
        Thread::config_lock = &process.config_lock;
        ASSERT_EQ(loadTorusConfiguration(dir, desc), 1);
        ASSERT_EQ(ctl({"partition", "add", "P1", "Other Partition", "R000"}), 0) << why;
    }
    int ctl(std::vector<std::string> args) { return torusControl(desc, args, why); }
    static rm_bridge_ops ops() { return TorusSimulator::ops(); }
    // Boots and frees P1 through the bridge: the control system writes its messages.
    static void bootAndFree() {
        ASSERT_EQ(ops().pm_create_partition("P1"), 0);
        ASSERT_EQ(ops().pm_destroy_partition("P1"), 0);
    }
    // Writes a line into the pipe as the control system does and waits for it in the log: every
    // message written before it has been logged then.
    ::testing::AssertionResult through(CapturePrinter& log, const std::string& line) {
        std::fputs(line.c_str(), process.bridge_log_stream);
        std::fflush(process.bridge_log_stream);
        if (waitUntil([&] { return has(log.all(), line); }, 10000)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "not logged: " << line << log.all();
    }
    static bool logged(CapturePrinter& log, const std::string& text) {
        return waitUntil([&] { return has(log.all(), text); }, 10000);
    }

    TempDir dir;
    std::string desc, why;
    cm process;
};

}  // namespace

TEST_F(TorusInitParamsTest, TheLogThreadIsMadeOnceAndTheLevelFollowsTheCategories) {
    {
        // Without the detail category there is no log.
        ScopedCapture log(D_ALWAYS);
        process.init_params();
        EXPECT_EQ(process.bridge_log_fd, -1);
        EXPECT_EQ(process.bridge_log_pipe[0], nullptr);
    }
    FileDesc* readEnd = nullptr;
    FILE* stream = nullptr;
    {
        // The torus category: every message.
        ScopedCapture log(D_ALWAYS | D_FULLDEBUG | D_TORUS | D_LOCK);
        process.init_params();
        ASSERT_GE(process.bridge_log_fd, 0);
        ASSERT_NE(process.bridge_log_pipe[0], nullptr);
        ASSERT_NE(process.bridge_log_stream, nullptr);
        EXPECT_EQ(process.bridge_log_fd, process.bridge_log_pipe[1]->fd());
        readEnd = process.bridge_log_pipe[0];
        stream = process.bridge_log_stream;
        // The thread waits without the configuration lock: a reconfiguration can take it.
        EXPECT_TRUE(logged(*log, "LOCK: void cm::startMhBridgeLog(FileDesc*): Unlocked Configuration")) << log->all();
        ASSERT_EQ(process.config_lock.try_p(), 1);
        process.config_lock.v();
        bootAndFree();
        EXPECT_TRUE(through(*log, "level 4: 100%d\n"));
        for (const char* line : {"pm_create_partition: booting partition P1\n",
                                 "pm_create_partition: partition P1 CONFIGURING for 0 s\n", "partition P1 is READY\n",
                                 "pm_destroy_partition: freeing partition P1\n", "partition P1 is FREE\n"})
            EXPECT_TRUE(has(log->all(), line)) << line << log->all();
    }
    {
        // The detail category alone: the main messages. The pipe and the thread are those made
        // before.
        ScopedCapture log(D_FULLDEBUG);
        const int threads = Thread::active_thread_list.count();
        process.init_params();
        EXPECT_EQ(Thread::active_thread_list.count(), threads);
        EXPECT_EQ(process.bridge_log_pipe[0], readEnd);
        EXPECT_EQ(process.bridge_log_stream, stream);
        bootAndFree();
        EXPECT_TRUE(through(*log, "level 3\n"));
        EXPECT_TRUE(has(log->all(), "pm_destroy_partition: freeing partition P1\n")) << log->all();
        EXPECT_FALSE(has(log->all(), "CONFIGURING for")) << log->all();
    }
    {
        // Neither: none. The log's lines are of both categories (0x20002).
        ScopedCapture log(D_ERROR);
        process.init_params();
        EXPECT_EQ(process.bridge_log_pipe[0], readEnd);
        bootAndFree();
        EXPECT_TRUE(through(*log, "level 0\n"));
        EXPECT_FALSE(has(log->all(), "partition P1")) << log->all();
    }
}

// A line longer than the buffer is logged in pieces of 4095 bytes; what is left waits for the
// rest of its line.
TEST_F(TorusInitParamsTest, ALongMessageIsLoggedInPiecesOf4095Bytes) {
    ScopedCapture log(D_FULLDEBUG);
    process.init_params();
    ASSERT_GE(process.bridge_log_fd, 0);
    const std::string text(5000, 'a');
    std::fputs(text.c_str(), process.bridge_log_stream);
    std::fflush(process.bridge_log_stream);
    ASSERT_TRUE(logged(*log, std::string(4095, 'a') + "\n"));
    EXPECT_TRUE(through(*log, "tail\n"));
    const std::vector<std::string> lines = log->lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], std::string(4095, 'a') + "\n");
    EXPECT_EQ(lines.back(), std::string(905, 'a') + "tail\n");
}

// When its reads fail the thread ends, and the control system gets no stream: its calls return
// however much they have to say, nothing reaches the pipe any more, and a later set-up hands
// the stream out no more.
TEST_F(TorusInitParamsTest, ThePipeIsLeftUnwrittenOnceTheThreadHasEnded) {
    ScopedCapture log(D_ALWAYS | D_FULLDEBUG | D_TORUS | D_LOCK);
    process.init_params();
    ASSERT_GE(process.bridge_log_fd, 0);
    ASSERT_TRUE(logged(*log, "LOCK: void cm::startMhBridgeLog(FileDesc*): Unlocked Configuration")) << log->all();
    // The read end's descriptor is made one that cannot be read: a read under way returns the
    // next line, the one after fails.
    const int readFd = process.bridge_log_pipe[0]->fd();
    const int pipeEnd = dup(readFd);
    ASSERT_GE(pipeEnd, 0);
    const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(dup2(sink, readFd), readFd);
    close(sink);
    std::fputs("wake up\n", process.bridge_log_stream);
    std::fflush(process.bridge_log_stream);
    ASSERT_TRUE(logged(*log, "void cm::startMhBridgeLog(FileDesc*): read of bridge API messages failed, errno=9 "
                             "[Bad file descriptor]\n"))
        << log->all();
    ASSERT_EQ(process.bridge_log_gone.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(inOrder(log->all(), {"void cm::startMhBridgeLog(FileDesc*): Got Configuration read lock",
                                     "read of bridge API messages failed"}));
    // The wake-up line, unless the read under way took it.
    int waiting = -1;
    ASSERT_EQ(ioctl(pipeEnd, FIONREAD, &waiting), 0);
    const int left = waiting;

    // Far more than a pipe holds, at the torus level; then a reconfiguration and more.
    auto talk = std::async(std::launch::async, [this] {
        for (int i = 0; i < 400; ++i) bootAndFree();
        process.init_params();
        for (int i = 0; i < 10; ++i) bootAndFree();
    });
    const bool returned = talk.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_EQ(ioctl(pipeEnd, FIONREAD, &waiting), 0);
    EXPECT_EQ(waiting, left);
    if (!returned) {
        // The control system blocks in a full pipe: drained so that the test can end.
        char buffer[4096];
        fcntl(pipeEnd, F_SETFL, O_NONBLOCK);
        while (talk.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            while (read(pipeEnd, buffer, sizeof buffer) > 0) {
            }
    }
    EXPECT_TRUE(returned);
    talk.get();
    close(pipeEnd);
}

// The clean-up timer that the set-up arms: on its tick the partitions this system left behind
// and the table does not hold go, while torus support is configured and active; otherwise its
// action logs its two lines and nothing else.
TEST_F(TorusInitParamsTest, TheCleanUpTimerRemovesTheLeftoversOnItsTick) {
    process.init_params();
    EXPECT_EQ(process.CleanMhPartitions.interval, 600000);
    ASSERT_NE(process.mh_partition_manager, nullptr);
    GnCluster* cluster = GnConfig::this_cluster;
    ASSERT_EQ(cluster->torus_active, 1);
    ASSERT_EQ(ctl({"partition", "add", "G1", "Gantrel Partition", "R100"}), 0) << why;
    ASSERT_EQ(ctl({"partition", "add", "G2", "Gantrel Partition", "R100"}), 0) << why;
    cmMhPartitionManager* parts = process.mh_partition_manager;
    gn_lock_write(parts->partitionLock, "test", "mh_part_manager.lock");
    parts->getPartition("G2");
    gn_lock_release(parts->partitionLock, "test", "mh_part_manager.lock");
    const std::string lines = "CleanMhPartitions::IntervalAction: Entered\nCleanMhPartitions::IntervalAction: Exiting\n";
    for (auto [support, active] : {std::pair{1, 0}, std::pair{0, 1}}) {
        SCOPED_TRACE(support * 10 + active);
        cluster->torus_support = support;
        cluster->torus_active = active;
        ScopedCapture log(~0ULL);
        process.CleanMhPartitions.IntervalAction();
        EXPECT_EQ(log->all(), lines);
    }
    cluster->torus_support = cluster->torus_active = 1;
    auto gone = [] { return TorusSimulator::stateOf("G1") < 0; };
    EXPECT_FALSE(gone());
    ScopedCapture log(D_FULLDEBUG | D_COMMAND);
    process.CleanMhPartitions.update_interval(50);
    EXPECT_TRUE(waitUntil(gone, 10000));
    process.CleanMhPartitions.update_interval(0);
    process.CleanMhPartitions.wait_till_inactive();
    EXPECT_TRUE(inOrder(log->all(), {"CleanMhPartitions::IntervalAction: Entered\n", "MH: partition G1 removed\n",
                                     "CleanMhPartitions::IntervalAction: Exiting\n"}))
        << log->all();
    // The partition the table holds stays, and so does the partition of another description.
    EXPECT_EQ(TorusSimulator::stateOf("G2"), RM_PARTITION_FREE);
    EXPECT_EQ(TorusSimulator::stateOf("P1"), RM_PARTITION_FREE);
}
