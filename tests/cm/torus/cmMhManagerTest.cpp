// The torus bridge manager over the built simulator (opened with dlopen as the control system's
// bridge): the control system's jobs (made with "job add") read into the table by partition,
// and the drain file named by GN_BP_DRAIN_FILE marking the base partitions of a loaded machine.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cm/model/cmMhBP.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/LogText.h"
#include "support/TorusSimulator.h"

namespace {

class TorusManagerTest : public TorusSimulator {
protected:
    void SetUp() override {
        TorusSimulator::SetUp();
        describe("SIZE = 2 x 2 x 1\n");
        ASSERT_TRUE(build(machine));
    }
    void TearDown() override {
        unsetenv("GN_BP_DRAIN_FILE");
        TorusSimulator::TearDown();
    }
    int loadJobs() {
        ScopedCapture cap(D_ALWAYS | D_SCHED);
        int rc = manager.loadJobs(jobIds, dbJobIds, jobStates);
        log = cap->all();
        return rc;
    }
    // The job the table gives for the partition, "-" for none.
    std::string jobOf(const char* partition) {
        string* job = manager.partitionToJob(partition);
        return job ? job->c_str() : "-";
    }
    // The ids of the drained base partitions, by the base partitions' marks, and checked against
    // the machine's table of them.
    std::vector<std::string> drained() {
        std::vector<std::string> ids;
        UiList<MhBP>::cursor_t c = nullptr;
        for (MhBP* e = machine._bp_list._list.next(c); e; e = machine._bp_list._list.next(c)) {
            cmMhBP* bp = static_cast<cmMhBP*>(e);
            EXPECT_EQ(bp->drained, bp->_drained == 1) << bp->_id.c_str();
            EXPECT_EQ(bp->drained, machine.drainedBpHash.find(bp->_id) != nullptr) << bp->_id.c_str();
            if (bp->drained) ids.push_back(bp->_id.c_str());
        }
        EXPECT_EQ(machine.drainedBpHash.size(), ids.size());
        return ids;
    }
    int readDrainFile() {
        ScopedCapture cap(D_ALWAYS | D_FULLDEBUG | D_SCHED);
        int rc = manager.readBPDrainFile(&machine);
        log = cap->all();
        return rc;
    }

    cmMhMachine machine;
    Vector<string> jobIds;
    Vector<int> dbJobIds, jobStates;
    std::string log;
};

}  // namespace

TEST_F(TorusManagerTest, TheJobsHoldingPartitionsAreTabledByPartition) {
    // No job: an empty table.
    manager.jobsByPartition.insert(string("P-stale"), string("J-stale"));
    EXPECT_EQ(loadJobs(), 0);
    EXPECT_EQ(manager.jobsByPartition.size(), 0u);
    EXPECT_TRUE(has(log, "MH: loadJobs() retrieved 0 jobs total.\n")) << log;

    // Idle (0), terminated (3) and failed (5) jobs and jobs without a partition hold none; of
    // two jobs on one partition the later is taken.
    const std::vector<std::vector<std::string>> jobs = {
        {"J-run", "P1", "2"},  {"J-idle", "P0", "0"},  {"J-end", "P3", "3"}, {"J-killed", "P4", "4"},
        {"J-err", "P5", "5"},  {"J-dying", "P6", "6"}, {"J-none", "", "2"},  {"J-deploy", "P7", "7"},
        {"J-later", "P1", "1"},
    };
    for (const auto& j : jobs) ASSERT_EQ(ctl({"job", "add", j[0], j[1], j[2]}), 0) << why;
    for (const char* id : {"J-run", "X-unknown", "J-err"}) {
        jobIds.insert(string(id));
        dbJobIds.insert(-7);
        jobStates.insert(-7);
    }
    EXPECT_EQ(loadJobs(), 0);
    EXPECT_TRUE(has(log, "MH: loadJobs() retrieved 9 jobs total.\n")) << log;
    EXPECT_TRUE(has(log, "GN: MH: DBJobID=\"1\" JobID=\"J-run\" JobState=2 PT=\"P1\"\n")) << log;
    EXPECT_TRUE(has(log, "GN: MH: DBJobID=\"7\" JobID=\"J-none\" JobState=2 PT=\"\"\n")) << log;
    const std::vector<std::pair<const char*, const char*>> table = {
        {"P0", "-"}, {"P1", "J-later"}, {"P3", "-"}, {"P4", "J-killed"}, {"P5", "-"},
        {"P6", "J-dying"}, {"", "-"}, {"P7", "J-deploy"}};
    for (auto [partition, job] : table) EXPECT_EQ(jobOf(partition), job) << partition;
    EXPECT_EQ(manager.jobsByPartition.size(), 4u);
    EXPECT_EQ(dbJobIds[0], 1);
    EXPECT_EQ(jobStates[0], 2);
    EXPECT_EQ(dbJobIds[1], -7);  // not listed: the caller's value stays
    EXPECT_EQ(jobStates[1], -7);
    EXPECT_EQ(dbJobIds[2], 5);
    EXPECT_EQ(jobStates[2], 5);
    EXPECT_EQ(dbJobIds.size(), 3);

    // A read that fails part-way keeps the jobs read before it; a list that cannot be had
    // leaves the table alone.
    const char* fn = "MhManager::return_codes cmMhManager::loadJobs(Vector<string>&, Vector<int>&, Vector<int>&)";
    ASSERT_EQ(ctl({"fail", "rm_get_data:11002", "1"}), 0) << why;
    EXPECT_EQ(loadJobs(), 1);
    EXPECT_TRUE(has(log, std::string("MH: ERROR in ") + fn +
                             ": Unable to read job info from queried data (rm_get_data)\n"))
        << log;
    EXPECT_EQ(manager.jobsByPartition.size(), 1u);
    EXPECT_EQ(jobOf("P1"), "J-run");
    ASSERT_EQ(ctl({"fail", "rm_get_data:12002", "1"}), 0) << why;
    EXPECT_EQ(loadJobs(), 1);
    EXPECT_EQ(manager.jobsByPartition.size(), 0u);
    EXPECT_EQ(loadJobs(), 0);
    ASSERT_EQ(ctl({"fail", "rm_get_jobs", "1"}), 0) << why;
    EXPECT_EQ(loadJobs(), 1);
    EXPECT_TRUE(has(log, std::string("MH: ERROR in ") + fn +
                             ": Unable to read job list data from database (rm_get_jobs)\n"))
        << log;
    EXPECT_EQ(jobOf("P1"), "J-later");
}

// Each file is read on a machine whose marks the file before left; the base partitions are
// R000, R100, R010 and R110, in that order.
TEST_F(TorusManagerTest, TheDrainFileDrainsTheBasePartitionsItsPatternsMatchWhole) {
    const std::string longest = "(R100|" + std::string(247, 'x') + ")";  // 254 characters
    const std::string tooLong = "(R010|" + std::string(248, 'x') + ")";  // 255
    ASSERT_EQ(longest.size(), 254u);
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> drained;
        std::string logged = "";
    };
    const Case cases[] = {
        {"a pattern, blanks and a remark", "R000\n   \nR1.0 # not this one\n", {"R000"}},
        {"whole ids only", "R0\n00\nR.1\n", {}},
        {"a last line without a newline", "R.00\n\tR010", {"R000", "R100", "R010"}},
        {"blanks around a pattern", "  R1[01]0  \n", {"R100", "R110"}},
        {"an empty file", "", {}, "MH: readBPDrainFile: BPs drained: \n"},
        {"a line of 254 characters", longest + "\nR110\n", {"R100", "R110"}},
        {"a line of 255 characters ends the file", "R000\n" + tooLong + "\nR110\n", {"R000"}},
        {"a last line of 255 characters", "R000\n" + tooLong, {"R000"}},
        {"a pattern that is not an expression", "R(\nR010\n", {"R010"},
         "\"R(\" is not an expression: "},
        {"alternatives", "R000|R110\n# R100\n", {"R000", "R110"}, "MH: readBPDrainFile: BPs drained: R000 R110 \n"},
    };
    const std::string path = dir.file("drain");
    setenv("GN_BP_DRAIN_FILE", path.c_str(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(path, std::ios::trunc) << c.text;
        EXPECT_EQ(readDrainFile(), 0) << log;
        EXPECT_EQ(drained(), c.drained);
        EXPECT_TRUE(has(log, "GN_BP_DRAIN_FILE=" + path + "\n")) << log;
        if (!c.logged.empty()) {
            EXPECT_TRUE(has(log, c.logged)) << log;
        }
    }

    // No variable, an empty one, or a file that cannot be read: nothing is drained.
    const std::string missing = dir.file("none");
    const std::vector<std::pair<const char*, std::string>> unread = {
        {nullptr, "readBPDrainFile: Environment variable, GN_BP_DRAIN_FILE, is not set\n"},
        {"", "readBPDrainFile: Environment variable, GN_BP_DRAIN_FILE, is not set\n"},
        {missing.c_str(), "ERROR in int cmMhManager::readBPDrainFile(cmMhMachine*) const: Cannot open drain bp file, " +
                              missing + ". errno=2 [No such file or directory]\n"},
    };
    for (const auto& [value, line] : unread) {
        SCOPED_TRACE(line);
        std::ofstream(path, std::ios::trunc) << "R.*\n";
        setenv("GN_BP_DRAIN_FILE", path.c_str(), 1);
        ASSERT_EQ(readDrainFile(), 0);
        ASSERT_EQ(drained().size(), 4u);
        if (value)
            setenv("GN_BP_DRAIN_FILE", value, 1);
        else
            unsetenv("GN_BP_DRAIN_FILE");
        EXPECT_EQ(readDrainFile(), -1);
        EXPECT_TRUE(drained().empty());
        EXPECT_TRUE(has(log, line)) << log;
    }
}
