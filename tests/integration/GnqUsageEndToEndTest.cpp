// The usage of a step that ran, end to end on the one-machine cluster (support/JobControlCluster.h)
// with fair share on at the central manager: nobody submits with gnsubmit a job of two steps
// whose first burns CPU on gn-node-a and whose second waits (class big). The execution stand-in
// measures what the step's program used, and what the program's keeper (the step's starter)
// used itself, and sends both with the step's end; the job-queue stand-in keeps them as the
// step's usage and its starter's, which gnq -x -l shows in the step's detail block, and adds the
// program's CPU seconds to nobody's and his group's fair-share records, whose table it sends to
// the central manager at once.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/JobControlCluster.h"
#include "util/cstr.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class GnqUsageEndToEndTest : public JobControlClusterTest {
protected:
    GnqUsageEndToEndTest() { cm_debug += " D_FAIRSHARE"; }
    std::string globals() override {
        return "GANTR_ADMIN = root\nFAIR_SHARE_TOTAL_SHARES = 100\nFAIR_SHARE_INTERVAL = 24\n";
    }
    std::string stanzas() override { return "big: type = class\nburners: type = group\n"; }
};

// A busy loop of the shell's own: CPU time in user mode, measured by the kernel.
const char kBurn[] = "i=0\nwhile [ $i -lt 300000 ]; do i=$((i+1)); done\n";

}  // namespace

TEST_F(GnqUsageEndToEndTest, AFinishedStepShowsItsUsageAndRaisesItsOwnersFairShare) {
    const size_t cm_mark = cm.logText().size();
    const std::string step = submitAs("nobody", "burn",
                                      "#GN group = burners\n#GN end_step\n#GN step_name = later\n#GN class = big\n"
                                      "#GN end_step\n",
                                      kBurn);
    ASSERT_FALSE(step.empty());
    const std::string job = step.substr(0, step.rfind('.'));

    // What the execution stand-in measured, as it logged the end.
    const std::string ended = "Step " + step + " ended with wait status 0x0000 (ended); user ";
    ASSERT_TRUE(DaemonChild::waitForText(startd.logFile("gn-node-a"), ended, 0, kWaitMs))
        << startd.logText("gn-node-a");
    const std::string startd_log = startd.logText("gn-node-a");
    int user_s = -1, user_us = -1, system_s = -1, system_us = -1;
    ASSERT_EQ(std::sscanf(startd_log.c_str() + startd_log.find(ended) + ended.size(), "%d.%d s, system %d.%d s.",
                          &user_s, &user_us, &system_s, &system_us),
              4)
        << startd_log;
    EXPECT_GT(user_s * 1000000 + user_us, 0) << "the loop ran in user mode";

    // The job-queue stand-in takes it for the step, and its CPU seconds for nobody's and
    // burners' fair share.
    ASSERT_TRUE(scheddLogs("Step " + step + " used ")) << schedd.logText();
    char cpu[64];
    std::snprintf(cpu, sizeof cpu, "%.3f", user_s + system_s + (user_us + system_us) / 1000000.0);
    EXPECT_TRUE(scheddLogs("Fair share: USER_nobody now has " + std::string(cpu) + " CPU seconds."))
        << schedd.logText();
    EXPECT_TRUE(scheddLogs("Fair share: GROUP_burners now has " + std::string(cpu) + " CPU seconds."))
        << schedd.logText();
    const std::string machine = ScheddChild::machineName();
    EXPECT_TRUE(scheddLogs("sendFairShareData of " + machine + " (2 records) answered 24 by ")) << schedd.logText();
    // The table went once it was in the spool.
    const std::string table = DaemonChild::slurp(schedd.dir().spool() + "/fair_share");
    EXPECT_TRUE(has(table, " nobody\n") && has(table, " burners\n")) << table;
    EXPECT_TRUE(cmLogs("@@@ sendFairShareData machine " + machine, cm_mark)) << cm.logText().substr(cm_mark);
    EXPECT_TRUE(cmLogs("Add record for USER_nobody into ", cm_mark)) << cm.logText().substr(cm_mark);
    EXPECT_TRUE(cmLogs("Add record for GROUP_burners into ", cm_mark)) << cm.logText().substr(cm_mark);

    // The first step's detail block names its machine and what it used; the waiting step has
    // none.
    const CommandResult r = commandUntil("gnq", {"-x", "-l", job}, "\n       Running Host: gn-node-a\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const size_t detail = r.out.find("--------------- Detail for ");
    ASSERT_NE(detail, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("--------------- Detail for ", detail + 1), std::string::npos) << r.out;
    EXPECT_LT(r.out.find("===== Job Step " + step + " ====="), detail) << r.out;
    EXPECT_GT(r.out.find("===== Job Step " + job + ".1 ====="), detail) << r.out;
    auto time = [](int s, int us) {
        char micros[16];
        std::snprintf(micros, sizeof micros, ".%06d\n", us);
        return std::string(format_time(s).c_str()) + micros;
    };
    int total_s = user_s + system_s, total_us = user_us + system_us;
    if (total_us > 999999) {
        total_us -= 1000000;
        ++total_s;
    }
    const std::string block = r.out.substr(detail);
    EXPECT_TRUE(has(block, "\n       Running Host: gn-node-a\n")) << r.out;
    // The starter block is the keeper's own usage, which is not all zeros (a process that ran
    // has a resident set and took page reclaims), and not the step's.
    int starter_rss = 0, starter_minflt = 0;
    const size_t rss = block.find("\n     Starter maxrss: "), minflt = block.find("\n     Starter minflt: ");
    ASSERT_NE(rss, std::string::npos) << r.out;
    ASSERT_NE(minflt, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(block.c_str() + rss, "\n     Starter maxrss: %d", &starter_rss), 1) << r.out;
    ASSERT_EQ(std::sscanf(block.c_str() + minflt, "\n     Starter minflt: %d", &starter_minflt), 1) << r.out;
    EXPECT_GT(starter_rss, 0) << r.out;
    EXPECT_GT(starter_minflt, 0) << r.out;
    EXPECT_FALSE(has(block, "\n  Starter User Time: " + time(user_s, user_us))) << r.out;
    EXPECT_TRUE(has(block, "\n     Step User Time: " + time(user_s, user_us))) << r.out;
    EXPECT_TRUE(has(block, "\n   Step System Time: " + time(system_s, system_us))) << r.out;
    EXPECT_TRUE(has(block, "\n    Step Total Time: " + time(total_s, total_us))) << r.out;
    EXPECT_FALSE(has(block, "\n        Step maxrss: 0\n")) << r.out;
    EXPECT_FALSE(has(block, "\n        Step minflt: 0\n")) << r.out;
}
