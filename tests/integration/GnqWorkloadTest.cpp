// gnq -w end to end on the one-machine cluster: the execution daemon of gn-node-a answers the
// workload statistics of the steps it runs, read from /proc, as its configuration enforces
// consumable resources.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/OneMachineCluster.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The number after `label` in the block of text, or -1.
long long figure(const std::string& text, const std::string& label) {
    const size_t at = text.find(label);
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + label.size());
}

// A step that holds 60 MB and burns CPU until it is ended.
const char* const kBusy = "perl -e '$x = \"a\" x (60 * 1024 * 1024); while (1) { $y++ }'\n";

class GnqWorkloadTest : public OneMachineClusterTest {
protected:
    void start(const std::string& enforced) {
        startCluster("KWG_ENABLEMENT = TRUE\n" + enforced, "big: type = class\n");
    }
    CommandResult gnq(const std::vector<std::string>& args) { return command("gnq", args); }
    // Submits a job of one step running `program` and waits until it runs; its step id.
    std::string running(const std::string& name, const std::string& program) {
        const std::string job = submit(name, program);
        if (job.empty()) return job;
        const CommandResult r = commandUntil("gnq", {job}, " R  ");
        EXPECT_TRUE(has(r.out, " R  ")) << r.out << r.err << cm.logText();
        return job + ".0";
    }
};

}  // namespace

TEST_F(GnqWorkloadTest, FiguresOfARunningStepFromItsMachine) {
    ASSERT_NO_FATAL_FAILURE(start("ENFORCE_RESOURCE_USAGE = ConsumableCpus ConsumableMemory\n"));
    const std::string busy = running("busy", kBusy);
    ASSERT_FALSE(busy.empty());
    const std::string job = busy.substr(0, busy.rfind('.'));

    // The figures are live: the step's memory is resident, and its CPU total grows.
    CommandResult r;
    long long first_total = -1;
    ASSERT_TRUE(waitUntil(
        [&] {
            r = gnq({"-w", busy, "-h", "gn-node-a"});
            return figure(r.out, "\tResource: Real Memory\n\t\tsnapshot: ") >= 60 * 1024;
        },
        kWaitMs))
        << r.out << r.err << startd.logText("gn-node-a");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("===== Job Step " + busy + " =====\ngn-node-a:\n\tResource: CPU\n\t\tsnapshot: "), 0u)
        << r.out;
    for (const char* line : {"\n\t\ttotal: ", "\n\tResource: Real Memory\n\t\tsnapshot: ", "\n\t\thigh water: ",
                             "\n\tResource: Virtual Memory\n\t\tsnapshot: ",
                             "\n\tResource: Large Page Memory\n\t\tsnapshot: 0\n"})
        EXPECT_TRUE(has(r.out, line)) << line << "\n" << r.out;
    EXPECT_GE(figure(r.out, "\tResource: Virtual Memory\n\t\tsnapshot: "), 60 * 1024) << r.out;
    first_total = figure(r.out, "\t\ttotal: ");
    EXPECT_GE(first_total, 0) << r.out;
    ASSERT_TRUE(waitUntil(
        [&] {
            r = gnq({"-w", busy, "-h", "gn-node-a"});
            return figure(r.out, "\t\ttotal: ") > first_total;
        },
        kWaitMs))
        << r.out;

    // A step the machine does not run is said so, and is no failure.
    r = gnq({"-w", job + ".7", "-h", "gn-node-a"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "gn-node-a:\n\tStep " + job + ".7 is not currently running.\n");

    // Through the central manager: one banner and one block for the running step, nothing for
    // a waiting one.
    const std::string waiting = submit("waiting", "#GN class = big\n");
    r = gnq({"-w", job});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("===== Job Step " + busy + " =====\ngn-node-a:\n\tResource: CPU\n"), 0u) << r.out;
    EXPECT_EQ(r.out.find("===== Job Step ", 1), std::string::npos) << r.out;
    if (!waiting.empty()) {
        r = gnq({"-w", waiting});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "gnq: There is currently no job status to report.\n");
    }

    // Without the execution daemon: 2512-301 naming it and its machine. The daemon that
    // answered the queries ends clean.
    startd.stop(SIGTERM, "gn-node-a");
    EXPECT_EQ(startd.output().find("Sanitizer"), std::string::npos) << startd.output();
    r = gnq({"-w", busy, "-h", "gn-node-a"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out,
              "gnq: 2512-301 An error occurred while receiving data from the Gantr_startd daemon on host "
              "gn-node-a.\n");
}

// A cluster whose configuration has KWG_ENABLEMENT on but enforces no resource: the execution
// daemon answers that nothing is enforced.
TEST_F(GnqWorkloadTest, AMachineThatEnforcesNothingSaysSo) {
    ASSERT_NO_FATAL_FAILURE(start(""));
    const std::string busy = running("busy", "sleep 60\n");
    ASSERT_FALSE(busy.empty());
    const CommandResult r = gnq({"-w", busy, "-h", "gn-node-a"});
    EXPECT_EQ(r.status, 0) << r.err << startd.logText("gn-node-a");
    EXPECT_EQ(r.out, "gn-node-a:\n\tConsumable Resources are not being enforced.\n");
}
