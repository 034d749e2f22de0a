// The one-machine cluster over the configuration database: the central manager and both
// stand-ins read their configuration from data sources of their own (their configuration
// files are not named to them), and the commands read the job-queue daemon's; a job runs to
// its end.

#include <gtest/gtest.h>

#include <string>

#include "support/DaemonChild.h"
#include "support/OneMachineCluster.h"

namespace {

class ConfigDatabaseEndToEndTest : public OneMachineClusterTest {
protected:
    void SetUp() override {
        config_in_database = true;
        startCluster("STEP_NOTIFIER_DIR = " + DaemonChild::program("peers") + "\n");
    }
};

}  // namespace

TEST_F(ConfigDatabaseEndToEndTest, SampleJobRunsOverTheDataSources) {
    CommandRun submit;
    ASSERT_TRUE(submit.start(CommandRun::program("gnsubmit"), {"-s", jobFile("only", "")}, commandEnv()));
    const CommandResult r = submit.finish(4 * kWaitMs);
    EXPECT_EQ(r.status, 0) << r.out << r.err << schedd.logText() << cm.logText();
    const std::string prefix = "gnsubmit: The job \"";
    ASSERT_EQ(r.out.find(prefix), 0u) << r.out << r.err;
    const size_t end = r.out.find('"', prefix.size());
    ASSERT_NE(end, std::string::npos) << r.out;
    const std::string job = r.out.substr(prefix.size(), end - prefix.size());
    EXPECT_NE(schedd.logText().find("Step " + job + ".0: Running -> Completed.\n"), std::string::npos)
        << schedd.logText();
    EXPECT_TRUE(cm.waitForLog("@@@ JobCompleted stepid " + job + ".0\n", 0, kWaitMs)) << cm.logText();
}
