// Data-staging jobs end to end on the one-machine cluster: the real central manager, the
// stand-in job-queue daemon on this host and the stand-in execution daemon gn-node-a (classes
// small and data_stage), all with the central manager's private munged. nobody submits a job of
// three steps with gnsubmit: stage_in (an inbound staging step of class data_stage), compute
// (it waits for stage_in) and stage_out (an outbound staging step that waits for compute). The
// tests run as root; elsewhere they skip.

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

#include "support/JobControlCluster.h"

namespace {

const std::string kStagingJob =
    "#GN dstg_step = in\n#GN class = data_stage\n#GN wall_clock_limit = 5:00\n#GN end_step\n"
    "#GN step_name = compute\n#GN class = small\n#GN dstg_dependency = (stage_in == 0)\n#GN end_step\n"
    "#GN step_name = stage_out\n#GN dstg_step = out\n#GN class = data_stage\n"
    "#GN dstg_dependency = (compute == 0)\n#GN end_step\n";
const std::string kScript = "sleep 1\necho staged\n";

class GnDataStagingEndToEndTest : public JobControlClusterTest {
protected:
    GnDataStagingEndToEndTest() {
        node_lines =
            "    startd_runs_here = TRUE\n    schedd_runs_here = FALSE\n"
            "    START = (LoadAvg < 1000.0)\n    MAX_STARTERS = 2\n    max_dstg_starters = 1\n"
            "    class = small(2) data_stage(1)\n";
    }
    // Ended steps stay in the central manager's queues, where gnq shows them.
    std::string globals() override {
        return "GANTR_ADMIN = root\nNEGOTIATOR_REMOVE_COMPLETED = 600\nDSTG_TIME = " + dstg_time + "\n";
    }
    std::string stanzas() override { return "data_stage: type = class\n"; }

    // Submits the staging job as nobody; the job's identifier (host.N).
    std::string submitStagingJob(const std::string& script = kScript) {
        const std::string first = submitAs("nobody", "stage_in", kStagingJob, script);
        return first.empty() ? first : first.substr(0, first.rfind('.'));
    }

    // Where the central manager's log first shows the step entering `state`; npos when it
    // does not.
    size_t entered(const std::string& step, const std::string& state) {
        const std::string log = cm.logText();
        const std::string head = "GN: Step " + step + ": state change ";
        const std::string tail = "->" + state + "(new)\n";
        for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
            const size_t end = log.find('\n', at);
            if (end == std::string::npos) break;
            const std::string line = log.substr(at, end + 1 - at);
            if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0) return at;
        }
        return std::string::npos;
    }
    bool enters(const std::string& step, const std::string& state) {
        return waitUntil([&] { return entered(step, state) != std::string::npos; }, kWaitMs);
    }
    // Waits until the step is queued or beyond (Idle, Pending, Starting, Running or Completed):
    // the backfill pass may start a queued step before gnq sees it Idle.
    bool released(const std::string& step) {
        std::string last;
        const bool ok = waitUntil(
            [&] {
                last = state(step);
                return last == "I" || last == "P" || last == "ST" || last == "R" || last == "C";
            },
            kWaitMs);
        if (!ok) ADD_FAILURE() << step << " is " << last << ", not queued";
        return ok;
    }

    std::string dstg_time = "AT_SUBMIT";
};

// The default scheduler: the application step starts only once the inbound step completed, the
// outbound step only once the application step ended, and the job completes.
TEST_F(GnDataStagingEndToEndTest, TheDefaultSchedulerRunsTheStepsInTheirOrder) {
    const std::string job = submitStagingJob();
    ASSERT_FALSE(job.empty());
    const std::string in = job + ".0", app = job + ".1", out = job + ".2";
    for (const std::string& s : {in, app, out}) ASSERT_TRUE(reaches(s, "C")) << cm.logText();

    // Both dependent steps were held back as Not Queued before the inbound step ended.
    ASSERT_TRUE(enters(app, "Not Queued")) << cm.logText();
    ASSERT_TRUE(enters(out, "Not Queued")) << cm.logText();
    EXPECT_LT(entered(app, "Not Queued"), entered(in, "Completed"));
    EXPECT_LT(entered(out, "Not Queued"), entered(in, "Completed"));
    // Each step is dispatched only after the one it waits for completed.
    EXPECT_LT(entered(in, "Completed"), entered(app, "Pending")) << cm.logText();
    EXPECT_LT(entered(app, "Completed"), entered(out, "Pending")) << cm.logText();
    EXPECT_NE(entered(app, "Pending"), std::string::npos);
    EXPECT_NE(entered(out, "Pending"), std::string::npos);
}

// A failed inbound step (here removed by its owner while it waits) takes its application step
// down for the job's owner; the end of the application step then releases the outbound step.
// Under the backfill scheduler the road runs through the coordinator's step-ended handler.
class GnDataStagingBackfillTest : public GnDataStagingEndToEndTest {
protected:
    GnDataStagingBackfillTest() { scheduler_type = "BACKFILL"; }
};

TEST_F(GnDataStagingBackfillTest, AtSubmitTheRemovedInboundStepRemovesItsDependants) {
    const std::string job = submitStagingJob();
    ASSERT_FALSE(job.empty());
    const std::string in = job + ".0", app = job + ".1", out = job + ".2";
    ASSERT_TRUE(released(in));
    ASSERT_TRUE(reaches(app, "NQ"));
    ASSERT_TRUE(reaches(out, "NQ"));

    const CommandResult r = as("nobody", "gncancel", {in});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(reaches(in, "CA"));
    // The application step named the inbound step: removed; the outbound step waits for the
    // application step, whose end releases it.
    EXPECT_TRUE(reaches(app, "CA"));
    EXPECT_TRUE(cmLogs("DSTG: " + app + " state is Removed. Removing dependency of outbound step\n"))
        << cm.logText();
    EXPECT_TRUE(released(out));
}

class GnDataStagingJitTest : public GnDataStagingEndToEndTest {
protected:
    GnDataStagingJitTest() {
        scheduler_type = "BACKFILL";
        dstg_time = "JIT";
    }
};

// Just in time the application step is queued at once (the scheduler plans it), while the
// outbound step still waits for the application step.
TEST_F(GnDataStagingJitTest, TheOutboundStepWaitsForTheApplicationStep) {
    const std::string job = submitStagingJob();
    ASSERT_FALSE(job.empty());
    const std::string in = job + ".0", app = job + ".1", out = job + ".2";
    ASSERT_TRUE(released(in));
    ASSERT_TRUE(reaches(app, "I"));
    ASSERT_TRUE(reaches(out, "NQ"));

    const CommandResult r = as("nobody", "gncancel", {app});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(reaches(app, "CA"));
    EXPECT_TRUE(cmLogs("DSTG: " + app + " state is Removed. Removing dependency of outbound step\n"))
        << cm.logText();
    EXPECT_TRUE(released(out));
    // The inbound step is not removed with the application step.
    EXPECT_EQ(entered(in, "Removed"), std::string::npos) << cm.logText();
}

// Just in time the backfill pass runs the whole job in its order through the data-staging road
// of its decision: the inbound step first, the application step only once the inbound step
// completed, the outbound step once the application step ended.
TEST_F(GnDataStagingJitTest, TheBackfillPassRunsTheJobInItsOrder) {
    const std::string job = submitStagingJob();
    ASSERT_FALSE(job.empty());
    const std::string in = job + ".0", app = job + ".1", out = job + ".2";
    for (const std::string& s : {in, app, out}) ASSERT_TRUE(reaches(s, "C")) << cm.logText();

    EXPECT_TRUE(cmLogs("DSTG: checkScheduleDstgStep() is looking at " + in + "\n")) << cm.logText();
    EXPECT_TRUE(cmLogs("DSTG: checkScheduleDstgStep() is looking at " + app + "\n")) << cm.logText();
    EXPECT_LT(entered(in, "Completed"), entered(app, "Pending")) << cm.logText();
    EXPECT_LT(entered(app, "Completed"), entered(out, "Pending")) << cm.logText();
    EXPECT_NE(entered(app, "Pending"), std::string::npos);
    EXPECT_NE(entered(out, "Pending"), std::string::npos);
}

// While the inbound step runs, the application step's gnq -s says what it waits for and when the
// data-staging road planned it to start (the start is `ctime` text, whose newline comes before the
// message's period). Each step of the job holds on while the file "hold" is there (a minute at
// most), so the inbound step runs until the case removes it.
TEST_F(GnDataStagingJitTest, WhileTheInboundStepRunsGnqSTellsWhatTheApplicationStepWaitsFor) {
    const std::string hold = jobs_ + "/hold";
    std::ofstream(hold).put('\n');
    const std::string job = submitStagingJob("i=0\nwhile [ -e " + hold +
                                             " ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\necho staged\n");
    ASSERT_FALSE(job.empty());
    const std::string in = job + ".0", app = job + ".1", out = job + ".2";
    ASSERT_TRUE(reaches(in, "R")) << cm.logText();

    const std::string waits =
        "This application step is dependent on completion of the inbound data staging step " + in + ".";
    CommandResult r;
    EXPECT_TRUE(waitUntil(
        [&] {
            r = command("gnq", {"-s", app});
            return r.out.find(waits) != std::string::npos;
        },
        kWaitMs))
        << r.out << r.err << cm.logText();
    const size_t start = r.out.find("This step has been scheduled to start at ");
    ASSERT_NE(start, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\n.\n", start), r.out.find('\n', start)) << r.out;
    EXPECT_EQ(state(in), "R");
    EXPECT_EQ(state(app), "I");

    ASSERT_EQ(unlink(hold.c_str()), 0);
    for (const std::string& s : {in, app, out}) EXPECT_TRUE(reaches(s, "C")) << cm.logText();
}

}  // namespace
