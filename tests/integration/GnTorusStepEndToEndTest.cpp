// Torus steps placed, started and ended by the backfill scheduler, end to end: the real
// Gantr_negotiator with SCHEDULER_TYPE = BACKFILL, TORUS_SUPPORT and the built simulator as its
// bridge on a 2x2x2 description of 4x4x8 base partitions (128 compute nodes each) in the test's
// directory, the stand-in job-queue daemon and the stand-in execution daemon of gn-node-a. Jobs
// go in with gnsubmit and are read with gnq and gnstatus, all run as programs; the simulated
// control system is read and armed by its control program on the same state file.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/OneMachineCluster.h"
#include "support/TorusControl.h"
#include "support/Waiting.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kShapeStep = "#GN job_type = meshara\n#GN mh_shape = 2x1x1\n";

class GnTorusStepEndToEndTest : public OneMachineClusterTest {
protected:
    void SetUp() override {
        scheduler_type = "BACKFILL";
        cm_debug += " D_SCHED";
    }

    // Starts the cluster on the description with the further description lines and global
    // keywords; the negotiator reads GN_BP_DRAIN_FILE from `drained` when it names base
    // partitions.
    void startTorus(const std::string& descLines = "", const std::string& globals = "",
                    const std::string& drained = "") {
        desc_ = files.file("machine.desc");
        std::ofstream(desc_) << "SIZE = 2 x 2 x 2\nBP_CNODES = 4 4 8\nMACHINE_NAME = MH-e2e\n" << descLines;
        if (!drained.empty()) {
            const std::string file = files.file("drained");
            std::ofstream(file) << drained;
            cm.extra_env.push_back("GN_BP_DRAIN_FILE=" + file);
        }
        startCluster("GANTR_ADMIN = root\nTORUS_SUPPORT = TRUE\nTORUS_BRIDGE_LIBRARY = " GANTREL_TORUS_SIM
                     "\nTORUS_BRIDGE_CONFIG = " +
                     desc_ + "\n" + globals);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(cmLogs("MH: torus machine MH-e2e: the control system's bridge is loaded\n")) << cm.logText();
    }

    // The control program's show.
    std::string show() {
        std::string why, out;
        EXPECT_EQ(torusControl(desc_, {"show"}, why, &out), 0) << why;
        return out;
    }
    // Waits until show holds (or, with want false, no longer holds) the text.
    bool showUntil(const std::string& text, bool want = true) {
        return waitUntil([&] { return has(show(), text) == want; }, 30000);
    }
    // Moves the simulator's clock on past its boot and free delays.
    void advance(int seconds) {
        std::string why;
        EXPECT_EQ(torusControl(desc_, {"advance", std::to_string(seconds)}, why), 0) << why;
    }

    // Submits a waiting job of the torus lines (it ends once `name`.go appears); its step id once
    // the central manager has it.
    std::string submitTorus(const std::string& name, const std::string& lines = kShapeStep) {
        const std::string job = submitWaiting(name, "", lines);
        EXPECT_FALSE(job.empty());
        if (job.empty()) return job;
        EXPECT_TRUE(cmLogs("@@@ JobNew jobid " + job + "\n")) << cm.logText();
        return job + ".0";
    }
    // The id of the new partition the scheduler gave the step, from its line (and what it uses
    // in `uses`); empty when the line does not come.
    std::string newPartition(const std::string& step, std::string* uses = nullptr) {
        const std::string head = "GN: MH: Step " + step + ": assign new partition ";
        if (!cmLogs(head)) return "";
        const std::string log = cm.logText();
        const size_t at = log.find(head) + head.size();
        const std::string rest = log.substr(at, log.find('\n', at) - at);
        const size_t blank = rest.find(' ');
        if (uses) *uses = rest.substr(rest.find("which uses ") + 11);
        return rest.substr(0, blank);
    }
    void release(const std::string& name) { std::ofstream(files.file(name + ".go")) << "go\n"; }
    bool running(const std::string& step) { return cmLogs("GN: Step " + step + ": Running from Schedd\n"); }
    bool completed(const std::string& step) { return cmLogs("Step " + step + " enqueued COMPLETED"); }

    std::string desc_;
};

// The main road with reuse off: the step asking for a 2x1x1 shape gets a new partition of two
// base partitions (turned along Z), which the control system boots (CONFIGURING, then READY) as
// "Gantrel Partition" for the job's owner; the step runs with the partition shown by gnq -l. When
// it ends the partition is freed and no longer held by the step.
TEST_F(GnTorusStepEndToEndTest, AShapeStepRunsOnANewPartitionThatIsFreedAtItsEnd) {
    // The boot lasts until the test moves the control system's clock on: CONFIGURING is seen
    // however slow the host.
    startTorus("BOOT_DELAY = 600\n");
    ASSERT_FALSE(HasFatalFailure());
    const std::string step = submitTorus("shape");
    ASSERT_TRUE(cmLogs("MH: Scheduling meshara step " + step + " by shape = 2x1x1 BPs, rotate = YES\n"))
        << cm.logText();
    std::string uses;
    const std::string id = newPartition(step, &uses);
    ASSERT_FALSE(id.empty()) << cm.logText();
    EXPECT_EQ(id.substr(0, 2), "GN") << id;
    EXPECT_EQ(uses.size(), std::string("R000 R100 ").size()) << uses;
    EXPECT_TRUE(showUntil("partition " + id + " 1 Gantrel Partition\n")) << show();
    advance(600);
    EXPECT_TRUE(showUntil("partition " + id + " 2 Gantrel Partition\n")) << show();
    ASSERT_TRUE(running(step)) << cm.logText();

    CommandResult r = command("gnstatus", {"-P", id});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "  Description: Gantrel Partition\n")) << r.out;
    // The job's owner has the partition: as its user, or as its owner when the negotiator runs
    // under the same user (a user is not added twice).
    EXPECT_TRUE(has(r.out, "  Users: " + me() + " \n") || has(r.out, "  Owner: " + me() + "\n")) << r.out;
    EXPECT_TRUE(has(r.out, "  Shape: 1x1x2\n")) << r.out;
    r = commandUntil("gnq", {"-l", step}, " MH Partition State: READY\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Partition Allocated: " + id + "\n")) << r.out;
    EXPECT_TRUE(has(r.out, " MH Partition State: READY\n")) << r.out;
    // A shape may be turned (job command files always allow it): of the orientations of 2x1x1
    // the one along Z is preferred.
    EXPECT_TRUE(has(r.out, "    Shape Requested: 2x1x1\n    Shape Allocated: 1x1x2\n")) << r.out;
    std::string bps = uses.substr(0, uses.size() - 1);
    bps[bps.find(' ')] = ',';
    EXPECT_TRUE(has(r.out, "Base Partition List: " + bps + "\n")) << r.out;

    release("shape");
    ASSERT_TRUE(completed(step)) << cm.logText();
    EXPECT_TRUE(showUntil("partition " + id + " 0 Gantrel Partition\n")) << show();
    EXPECT_FALSE(has(show(), "job " + step + " " + id + " 2\n")) << show();
}

// With TORUS_PARTITION_REUSE on the partition stays booted after its step, and a second step
// of the same request gets it unchanged.
TEST_F(GnTorusStepEndToEndTest, WithReuseASecondIdenticalStepGetsTheBootedPartition) {
    startTorus("", "TORUS_PARTITION_REUSE = TRUE\n");
    ASSERT_FALSE(HasFatalFailure());
    const std::string first = submitTorus("first");
    const std::string id = newPartition(first);
    ASSERT_FALSE(id.empty()) << cm.logText();
    ASSERT_TRUE(running(first)) << cm.logText();
    release("first");
    ASSERT_TRUE(completed(first)) << cm.logText();
    const size_t mark = cm.logText().size();

    const std::string second = submitTorus("second");
    ASSERT_TRUE(cmLogs(
        "MH: schedule_meshara_by_reusable_partition: step " + second + " can use reusable partition \"" + id + "\"\n",
        mark))
        << cm.logText().substr(mark);
    ASSERT_TRUE(running(second)) << cm.logText().substr(mark);
    EXPECT_FALSE(has(cm.logText().substr(mark), "GN: MH: Step " + second + ": assign new partition"));
    EXPECT_TRUE(has(show(), "partition " + id + " 2 Gantrel Partition\n")) << show();
    const CommandResult r = commandUntil("gnq", {"-l", second}, "Partition Allocated: " + id + "\n");
    EXPECT_TRUE(has(r.out, "Partition Allocated: " + id + "\n")) << r.out;
    release("second");
    ASSERT_TRUE(completed(second)) << cm.logText();
    EXPECT_TRUE(has(show(), "partition " + id + " 2 Gantrel Partition\n")) << show();
}

// A boot that the control system refuses returns the step to Idle with the partition's id in
// its messages and leaves nothing of the partition behind; the next pass places and starts the
// step on a new one.
TEST_F(GnTorusStepEndToEndTest, AFailedBootReturnsTheStepToIdleAndALaterPassStartsIt) {
    startTorus();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(torusControlProgram(desc_, {"fail", "pm_create_partition", "1"}), 0);
    const std::string step = submitTorus("boot");
    const std::string id = newPartition(step);
    ASSERT_FALSE(id.empty()) << cm.logText();
    ASSERT_TRUE(cmLogs("MH: ERROR booting partition or adding user. Step returned back to idle queue\n"))
        << cm.logText();
    const CommandResult r = commandUntil("gnq", {"-s", step}, "Error booting partition or adding user " + id);
    EXPECT_TRUE(has(r.out, "Error booting partition or adding user " + id + ". Step returned to idle.\n")) << r.out;
    EXPECT_FALSE(has(show(), "partition " + id + " ")) << show();
    ASSERT_TRUE(running(step)) << cm.logText();
    release("boot");
    EXPECT_TRUE(completed(step)) << cm.logText();
}

// A step asking for more compute nodes than the machine has waits with the reason in gnq -s; a
// base partition named in the drain file is never part of a new partition.
TEST_F(GnTorusStepEndToEndTest, TooLargeAStepWaitsAndADrainedBasePartitionIsNotUsed) {
    startTorus("", "", "R000\n");
    ASSERT_FALSE(HasFatalFailure());
    const std::string big = submitTorus("big", "#GN job_type = meshara\n#GN mh_size = 2048\n");
    const CommandResult r = commandUntil("gnq", {"-s", big}, "physically contains");
    EXPECT_TRUE(has(r.out, "request more c-nodes than this machine physically contains (step req 2048, mh has 1024)"))
        << r.out;

    const std::string step = submitTorus("shape");
    std::string uses;
    ASSERT_FALSE(newPartition(step, &uses).empty()) << cm.logText();
    EXPECT_FALSE(has(uses, "R000")) << uses;
    ASSERT_TRUE(running(step)) << cm.logText();
    release("shape");
    EXPECT_TRUE(completed(step)) << cm.logText();
}

// With reuse on, a step whose new partition takes the components of a kept partition waits
// until that one is freed, and starts after the free delay with the kept partition removed from
// the control system.
TEST_F(GnTorusStepEndToEndTest, ANewPartitionOverAKeptOneWaitsForItToBeFreed) {
    // The kept partition is freed once the test moves the control system's clock on: the wait
    // is seen however slow the host.
    startTorus("FREE_DELAY = 600\n", "TORUS_PARTITION_REUSE = TRUE\n");
    ASSERT_FALSE(HasFatalFailure());
    const std::string first = submitTorus("first");
    const std::string kept = newPartition(first);
    ASSERT_FALSE(kept.empty()) << cm.logText();
    ASSERT_TRUE(running(first)) << cm.logText();
    release("first");
    ASSERT_TRUE(completed(first)) << cm.logText();
    ASSERT_TRUE(has(show(), "partition " + kept + " 2 Gantrel Partition\n")) << show();

    const std::string whole = submitTorus("whole", "#GN job_type = meshara\n#GN mh_shape = 2x2x2\n");
    const std::string id = newPartition(whole);
    ASSERT_FALSE(id.empty()) << cm.logText();
    const CommandResult r =
        commandUntil("gnq", {"-s", whole}, "Step waiting on following partitions to become FREE:\n" + kept + "\n");
    EXPECT_TRUE(has(r.out, "Step waiting on following partitions to become FREE:\n" + kept + "\n")) << r.out;
    advance(600);
    ASSERT_TRUE(running(whole)) << cm.logText();
    EXPECT_FALSE(has(show(), "partition " + kept + " ")) << show();
    release("whole");
    EXPECT_TRUE(completed(whole)) << cm.logText();
}

// PREFER_TORUS with reuse on: a kept MESH partition of more than 128 compute nodes is held back
// while a torus one is looked for.
TEST_F(GnTorusStepEndToEndTest, APreferTorusStepFallsBackToAKeptMeshPartition) {
    startTorus("", "TORUS_PARTITION_REUSE = TRUE\n");
    ASSERT_FALSE(HasFatalFailure());
    const std::string first = submitTorus("first", kShapeStep + "#GN mh_connection = mesh\n");
    const std::string kept = newPartition(first);
    ASSERT_FALSE(kept.empty()) << cm.logText();
    ASSERT_TRUE(running(first)) << cm.logText();
    release("first");
    ASSERT_TRUE(completed(first)) << cm.logText();
    const size_t mark = cm.logText().size();

    const std::string second = submitTorus("second", kShapeStep + "#GN mh_connection = prefer_torus\n");
    ASSERT_TRUE(running(second)) << cm.logText().substr(mark);
    const std::string log = cm.logText().substr(mark);
    EXPECT_TRUE(has(log, "MH: TORUS not found for PREFER_TORUS step " + second + ". Reusable MESH partition " + kept +
                             " can be used.\n"))
        << log;
    release("second");
    EXPECT_TRUE(completed(second)) << cm.logText();
}

// A high-throughput step naming a free partition of another description gets it booted in its
// mode for the job's owner, and runs on it.
TEST_F(GnTorusStepEndToEndTest, AHighThroughputStepBootsTheFreePartitionItNames) {
    startTorus();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(torusControlProgram(desc_, {"partition", "add", "SITE-1", "site", "R000", "R001"}), 0);
    const std::string step =
        submitTorus("htc", "#GN job_type = meshara\n#GN mh_partition = SITE-1\n#GN mh_partition_type = htc_smp\n");
    ASSERT_TRUE(cmLogs("MH: Scheduling meshara step " + step + " by Partition = \"SITE-1\"\n")) << cm.logText();
    ASSERT_TRUE(running(step)) << cm.logText();
    EXPECT_TRUE(has(show(), "partition SITE-1 2 site\n")) << show();
    EXPECT_FALSE(has(cm.logText(), "GN: MH: Step " + step + ": assign new partition"));
    const CommandResult r = command("gnstatus", {"-P", "SITE-1"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "  Partition Type: HTC_SMP\n")) << r.out;
    EXPECT_TRUE(has(r.out, "  Partition State: READY\n")) << r.out;
    EXPECT_TRUE(has(r.out, "  Owner: " + me() + "\n")) << r.out;
    release("htc");
    EXPECT_TRUE(completed(step)) << cm.logText();
}

}  // namespace
