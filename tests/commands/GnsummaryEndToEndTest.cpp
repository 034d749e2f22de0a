// gnsummary over the history that the one-machine cluster's job-queue daemon writes with
// ACCT = A_ON: a job of the test's user and one that "nobody" submits run to their end, and a
// job that waits (its class has no machine) is removed by the central manager's JobTerminate.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "stream/GnStream.h"
#include "support/OneMachineCluster.h"
#include "support/PlainUser.h"
#include "support/ScriptedPeer.h"
#include "support/Waiting.h"
#include "trans/TransSettings.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class GnsummaryEndToEndTest : public OneMachineClusterTest {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "submits a second user's job as nobody";
        std::string why;
        if (!PlainUser::named("nobody", nobody_, why)) GTEST_SKIP() << why;
        history = files.file("history");
        startCluster("ACCT = A_ON\nHISTORY = " + history + "\n", "big: type = class\n");
    }

    // The lines of the history file.
    std::vector<std::string> historyLines() {
        std::vector<std::string> out;
        std::ifstream in(history);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    // Made before SetUp starts the cluster: its daemons lie where nobody can reach them too.
    PlainUser nobody_;
    std::string history;
};

TEST_F(GnsummaryEndToEndTest, BothUsersAndTheRemovedStep) {
    // nobody reads the configuration and the job command file, and reaches the job-queue
    // daemon's socket.
    for (const std::string& dir : {files.path(), schedd.dir().path(), schedd.dir().comm()}) chmod(dir.c_str(), 0755);
    chmod(schedd.dir().configFile().c_str(), 0644);
    const std::string theirs = jobFile("theirs", "");
    chmod(theirs.c_str(), 0755);
    CommandRun nobody;
    ASSERT_TRUE(nobody.start(CommandRun::program("gnsubmit"), {theirs}, commandEnv(), "", &nobody_));
    const CommandResult submitted = nobody.finish(120000);
    ASSERT_EQ(submitted.status, 0) << submitted.out << submitted.err;

    const std::string mine = submit("mine", "");
    const std::string waiting = submit("waits", "#GN class = big\n");
    ASSERT_FALSE(mine.empty());
    ASSERT_FALSE(waiting.empty());
    // The two that can run end; the waiting one is still queued.
    ASSERT_TRUE(waitUntil([&] { return historyLines().size() == 2; }, kWaitMs)) << schedd.logText();

    // The central manager's remove order for the waiting step, signed as the cluster's daemons
    // sign.
    TransSettings::current().munge_socket = cm.mungeSocket();
    const ScriptedPeer::Reply removed =
        ScriptedPeer::order(PeerChild::machineName(), schedd.port(), 133,
                            [&](GnStream& g) {
                                string id((waiting + ".0").c_str()), by("root");
                                int kind = 0;
                                return g.route(id) && g.route(by) && g.route(kind);
                            },
                            true, kWaitMs);
    ASSERT_TRUE(removed.answered) << removed.error << "\n" << schedd.logText();
    ASSERT_TRUE(waitUntil([&] { return historyLines().size() == 3; }, kWaitMs)) << schedd.logText();
    struct stat st {};
    ASSERT_EQ(stat(history.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    const std::string me = OneMachineClusterTest::me();
    CommandResult r = command("gnsummary", {"-d", "user", history});
    EXPECT_EQ(r.status, 0) << r.out;
    // The test's user: two steps, the removed one not run; nobody: one.
    auto row = [](const std::string& key, int steps, int not_run) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "%-24s %8d %8d ", key.c_str(), steps, not_run);
        return std::string(buf);
    };
    EXPECT_TRUE(has(r.out, "\n" + row(me, 2, 1))) << r.out;
    EXPECT_TRUE(has(r.out, "\n" + row("nobody", 1, 0))) << r.out;
    EXPECT_TRUE(has(r.out, "\n" + row("TOTAL", 3, 1))) << r.out;
    r = command("gnsummary", {"-u", "nobody", "-d", "user", "-d", "class", history});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(has(r.out, "\n" + me + " ")) << r.out;
    EXPECT_TRUE(has(r.out, "\n" + row("nobody", 1, 0))) << r.out;
    EXPECT_TRUE(has(r.out, "\n" + row("small", 1, 0))) << r.out;
    // The long form names the removed step, which never ran, and where the others ran.
    r = command("gnsummary", {"-l", "-x", "-c", "big", history});
    EXPECT_TRUE(has(r.out, "         Step ID: " + waiting + ".0\n")) << r.out;
    EXPECT_TRUE(has(r.out, "           State: Removed\n")) << r.out;
    EXPECT_TRUE(has(r.out, "   Dispatch Time: (none)\n")) << r.out;
    r = command("gnsummary", {"-l", "-c", "small", history});
    EXPECT_TRUE(has(r.out, "       Allocated: gn-node-a")) << r.out;
    EXPECT_TRUE(has(r.out, "           State: Completed\n")) << r.out;
}

}  // namespace
