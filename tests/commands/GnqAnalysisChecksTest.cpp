// The step analysis's checks of one step against the tables gathered in this process from the
// fixture query server's answers (machines with their states, classes, resources, sizes,
// START texts and running steps; active steps), and records made by the test where a check
// reads a list the test can state more plainly. Outputs are compared as printed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "commands/common/CommandRoutines.h"
#include "commands/gnq/analysis/AnalysisChecks.h"
#include "commands/gnq/analysis/AnalysisGather.h"
#include "commands/gnq/analysis/AnalysisReports.h"
#include "commands/gnq/analysis/AnalysisResources.h"
#include "commands/gnq/analysis/AnalysisTables.h"
#include "commands/gnq/queue.h"
#include "config/Expr.h"
#include "job/GnMachine.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/Task.h"
#include "log/Printer.h"
#include "support/AnalysisServer.h"
#include "support/AnalysisStep.h"
#include "support/CapturePrinter.h"
#include "support/QueryCluster.h"
#include "support/TempDir.h"

namespace {

// One line describes one machine, and the tests rely on small differences between lines. ck-drain2
// and ck-drain0 differ in startdrunning alone, which decides between Draining and Drained. ck-k63
// and ck-k64 sit on either side of the running step limit. The first literal of ck-mem ends in a
// blank, not a newline, so its resource terms belong to the same machine; a newline there would
// split the record.
const char kMachines[] =
    "ck-down startdhere=1 startd=Down maxstarters=3 class=batch:4:0 start=(1==1)\n"
    "ck-idle startdhere=1 startd=Idle maxstarters=8 class=batch:4:0\n"
    "ck-busy startdhere=1 startd=Busy maxstarters=3 class=batch:4:0\n"
    "ck-drain2 startdhere=1 startd=Drain startdrunning=2 maxstarters=3 class=batch:4:0\n"
    "ck-drain0 startdhere=1 startd=Drain startdrunning=0 maxstarters=3 class=batch:4:0\n"
    "ck-noclass startdhere=1 startd=Idle maxstarters=3 class=batch:0:0\n"
    "ck-other startdhere=1 startd=Idle maxstarters=3 class=other:2:0\n"
    "ck-k63 startdhere=1 startd=Idle enforce=1 stepsrunning=63\n"
    "ck-k64 startdhere=1 startd=Idle enforce=1 stepsrunning=64\n"
    "ck-k70 startdhere=1 startd=Idle enforce=1 stepsrunning=70\n"
    "ck-noenf startdhere=1 startd=Idle enforce=0 stepsrunning=99\n"
    "ck-sfalse startdhere=1 startd=Idle start=(1==0)\n"
    "ck-sfalse2 startdhere=1 startd=Idle start=(Cpus<0)\n"
    "ck-strue startdhere=1 startd=Idle start=(1==1)\n"
    "ck-sbad startdhere=1 startd=Idle start=((1==1\n"
    "ck-sc startdhere=1 startd=Idle maxstarters=9 class=A:5:0 class=B:5:0\n"
    "ck-sc3 startdhere=1 startd=Idle maxstarters=9 class=A:5:0 class=B:5:0\n"
    "ck-mem startdhere=1 startd=Idle swap=1000 freereal=2 lpsize=2048 lpfree=3 execspace=500 "
    "resource=ConsumableMemory:100 inuse=ConsumableMemory:90\n"
    "ck-disk startdhere=1 startd=Idle swap=-5 freereal=0 execspace=800\n";

// A host stands in the task list once for each task placed on it. Job 2.0 therefore puts four B
// tasks on ck-sc and three on ck-sc3, and 3.0 puts six M tasks on ck-idle. The START_CLASS test
// and the max_total_tasks test are built on these counts, so a host added or dropped here moves
// their limits.
const char kJobs[] =
    "1.0 owner=alice class=A group=grp type=serial task=ordinary:ck-sc,ck-sc3\n"
    "2.0 owner=bob class=B group=grp type=serial task=ordinary:ck-sc,ck-sc,ck-sc,ck-sc,ck-sc3,ck-sc3,ck-sc3\n"
    "3.0 owner=carol class=M group=grp type=serial task=ordinary:ck-idle,ck-idle,ck-idle,ck-idle,ck-idle,ck-idle\n";

// Several tests append further settings to this text, so its last line must keep its newline.
// Otherwise the appended keyword would run into the START_CLASS expression.
const char kGlobals[] =
    "SCHEDULE_BY_RESOURCES = ConsumableMemory\n"
    "START_CLASS[A] = A < 2 && allclasses < 5\n";

// Limits stand on M (10), tight (3) and dave (2). The other stanzas carry none, so a step that is
// in one of them passes that stage of the max_total_tasks check and goes on to the next.
const char kStanzas[] =
    "M: type = class\n    max_total_tasks = 10\n"
    "A: type = class\n"
    "grp: type = group\n"
    "tight: type = group\n    max_total_tasks = 3\n"
    "carol: type = user\n"
    "alice: type = user\n"
    "dave: type = user\n    max_total_tasks = 2\n";

// Adds two sources of machine records to the server fixture: machine() looks up a record in the
// gathered tables, which this class does not own, and classRecord() builds one by hand, which it
// frees at the end of the test.
class GnqAnalysisChecksTest : public AnalysisServerTest {
protected:
    // Takes the hand-made records apart in the reverse order of their making: name, class block,
    // vector, then the record itself. The names, class blocks and records go back with free, while
    // the vectors were made with new and need delete. The machine pointer is left alone, because a
    // test that sets it borrows it from a gathered record.
    void TearDown() override {
        for (GNQ_MACH_INFO* r : made_) {
            if (r->classes) {
                for (int i = 0; i < r->classes->size(); ++i) {
                    std::free((*r->classes)[i]->name);
                    std::free((*r->classes)[i]);
                }
                delete r->classes;
            }
            delete r->active_jobsteps;
            delete r->active_classes;
            delete r->active_users;
            delete r->active_groups;
            std::free(r);
        }
        AnalysisServerTest::TearDown();
    }

    // The fixture server over the machines and jobs above, this process a command of its
    // cluster; the tables gathered for the whole cluster.
    void serve(const std::string& globals = kGlobals, const char* machines = kMachines) {
        serveFiles(globals, machines, kJobs, kStanzas);
    }
    // Searches the whole cluster's table, so a name is found whatever list the test last passed to
    // gather. A misspelt name records a failure but does not stop the test: null is returned, and
    // a caller that goes straight on to ->machine would crash.
    GNQ_MACH_INFO* machine(const char* name) {
        GNQ_MACH_INFO* r = find_gnq_mach_info(name, &cluster_all_machines);
        EXPECT_NE(r, nullptr) << name;
        return r;
    }
    // A record without a machine with one class: configured, available, drained.
    GNQ_MACH_INFO* classRecord(const char* cls, int configured, int available, int drained = 0) {
        // Relies on NewMachInfo to create the classes vector, since the insert below goes through
        // it unchecked. The class block and its name must stay allocations that free can release,
        // because TearDown frees both.
        GNQ_MACH_INFO* r = NewMachInfo(nullptr, 0);
        auto* c = AnalysisBlock<GNQ_MACH_CLASS>();
        c->name = AnalysisText(cls);
        c->configured = configured;
        c->available = available;
        c->drained = drained;
        r->classes->insert(c);
        // Registers the record for TearDown. The lists that the tests build from these records
        // hold plain pointers to them, so a record has to outlive such a list.
        made_.push_back(r);
        return r;
    }

    // Owns the records from classRecord until TearDown. Records from machine() must not be put
    // here, as they belong to the gathered tables.
    std::vector<GNQ_MACH_INFO*> made_;
};

// Common head of the unavailability reports for class batch with a host list. The tests append one
// reason line per machine to it; the report without a host list has other wording and is written
// out in full.
const char kNone[] =
    "SUMMARY\n\nThe class of this job step is \"batch\".\n"
    "No machine in the specified host list can start a job step of this class at the present time.\n\nANALYSIS\n\n";

}  // namespace

TEST_F(GnqAnalysisChecksTest, AvailabilityReportsEveryMachineOnlyWhenNoneCanStartTheClass) {
    ASSERT_NO_FATAL_FAILURE(serve());
    StepRecord step("batch");
    // ck-down cannot start anything, but ck-idle has four batch initiators. One suitable machine
    // is enough for 0, and then the reason for ck-down is not printed either.
    gather({"ck-down", "ck-idle"});
    EXPECT_EQ(printed([&] { EXPECT_EQ(MachineAvailabilityCheck(&step), 0); }), "");

    // With no machine left that can start the class, each one gets its own reason, in the order of
    // the list. ck-noclass names batch with zero initiators and ck-other does not name it at all;
    // both count as not supporting the class.
    gather({"ck-down", "ck-drain2", "ck-drain0", "ck-noclass", "ck-other"});
    EXPECT_EQ(printed([&] { EXPECT_EQ(MachineAvailabilityCheck(&step), 1); }),
              std::string(kNone) +
                  "   ck-down : The state of the startd daemon on this machine is Down.\n"
                  "   ck-drain2 : The state of the startd daemon on this machine is Draining.\n"
                  "   ck-drain0 : The state of the startd daemon on this machine is Drained.\n"
                  "   ck-noclass : This machine does not support job class = batch.\n"
                  "   ck-other : This machine does not support job class = batch.\n");

    // Without a host list the cluster's wording; a drained class keeps its free initiator, one
    // without a free initiator says so.
    HostListOf list({classRecord("batch", 4, 1, 1), classRecord("batch", 4, 0)});
    (*list.list[0]).machine = machine("ck-idle")->machine;
    (*list.list[1]).machine = machine("ck-sc")->machine;
    // The earlier gather left a host list behind, and clearing it selects the cluster wording. The
    // two records borrow the machines of ck-idle and ck-sc so that the report has names to print.
    // The first has 1 of 4 initiators available and 1 drained, and it is the drained count that
    // decides its message.
    Host_List = nullptr;
    EXPECT_EQ(printed([&] { EXPECT_EQ(MachineAvailabilityCheck(&step), 1); }),
              "SUMMARY\n\nThe class of this job step is \"batch\".\n"
              "No machine in the Gantrel cluster can start a job step of this class at the present time.\n\nANALYSIS\n\n"
              "   ck-idle : Job class = batch on this machine is in Drained/Draining state.\n"
              "   ck-sc : No initiator of job class = batch is available on this machine at the present time.\n");
    (*list.list[0]).machine = nullptr;
    (*list.list[1]).machine = nullptr;
    // A missing step gives -1, which keeps bad input apart from the verdicts 0 (can start
    // somewhere) and 1 (nowhere).
    EXPECT_EQ(MachineAvailabilityCheck(nullptr), -1);
}

TEST_F(GnqAnalysisChecksTest, BusyIsAvailableUnlessTheClusterSaysOtherwise) {
    ASSERT_NO_FATAL_FAILURE(serve());
    StepRecord step("batch");
    gather({"ck-busy"});
    EXPECT_EQ(printed([&] { EXPECT_EQ(MachineAvailabilityCheck(&step), 0); }), "");
}

TEST_F(GnqAnalysisChecksTest, BusyIsUnavailableWhenTheClusterSaysSo) {
    // The added setting is the sole difference from the test before it: the same ck-busy, with
    // four batch initiators, turns from available to unavailable.
    ASSERT_NO_FATAL_FAILURE(serve(std::string(kGlobals) + "BUSY_STATE_UNAVAILABLE = 1\n"));
    StepRecord step("batch");
    gather({"ck-busy"});
    EXPECT_EQ(printed([&] { EXPECT_EQ(MachineAvailabilityCheck(&step), 1); }),
              std::string(kNone) + "   ck-busy : The state of the startd daemon on this machine is Busy.\n");
}

TEST_F(GnqAnalysisChecksTest, RunningStepLimitUnderEnforcement) {
    // Both settings are needed to reach the limit. The next test leaves out KWG_ENABLEMENT, and
    // the same overloaded machines then pass.
    ASSERT_NO_FATAL_FAILURE(serve(std::string(kGlobals) + "KWG_ENABLEMENT = TRUE\nENFORCE_RESOURCE_USAGE = ConsumableMemory\n"));
    StepRecord step("batch");
    // One machine below the limit clears the step: ck-k63 runs 63 steps and still has room for
    // one, so ck-k64 is not reported.
    gather({"ck-k63", "ck-k64"});
    EXPECT_EQ(printed([&] { EXPECT_EQ(CheckMachineForKWGLimit(&step), 0); }), "");
    // ck-noenf runs 99 steps, far over 64, but has enforce=0, so the limit does not apply to it
    // and it counts as usable.
    gather({"ck-noenf", "ck-k64"});
    EXPECT_EQ(CheckMachineForKWGLimit(&step), 0);
    // The limit is reached at 64 running steps, not at 65, which is why ck-k64 is reported beside
    // ck-k70.
    gather({"ck-k64", "ck-k70"});
    EXPECT_EQ(printed([&] { EXPECT_EQ(CheckMachineForKWGLimit(&step), 1); }),
              "\nSUMMARY\n\nAll machines in the specified host list have exceeded the maximum number of steps running when "
              "consumable resources are enforced.\n\nANALYSIS\n\n"
              "   ck-k64 : The maximum number of steps (64) that can be running when consumable resources are enforced "
              "has been exceeded.\n"
              "   ck-k70 : The maximum number of steps (64) that can be running when consumable resources are enforced "
              "has been exceeded.\n");
    EXPECT_EQ(CheckMachineForKWGLimit(nullptr), -1);
}

TEST_F(GnqAnalysisChecksTest, RunningStepLimitIsNotLookedAtWithoutEnforcement) {
    // Enforced resources without the workload-manager facility enforce nothing.
    ASSERT_NO_FATAL_FAILURE(serve(std::string(kGlobals) + "ENFORCE_RESOURCE_USAGE = ConsumableMemory\n"));
    gather({"ck-k64", "ck-k70"});
    // The null step gives 0 here and not -1, since the cluster's enforcement settings are looked
    // at before the step is. Swapping those two tests in the check would break this expectation.
    EXPECT_EQ(printed([&] { EXPECT_EQ(CheckMachineForKWGLimit(nullptr), 0); }), "");
}

TEST_F(GnqAnalysisChecksTest, StartClassCountsTheMachinesActiveClasses) {
    ASSERT_NO_FATAL_FAILURE(serve());
    // ck-sc runs 1 A and 4 B (5 >= 5), ck-sc3 1 A and 3 B.
    EXPECT_EQ(EvalStartClassExpr("A", machine("ck-sc")), 0);
    // The rule is A < 2 && allclasses < 5. On ck-sc3 that is 1 < 2 and 1 + 3 = 4 < 5, so it holds.
    // On ck-sc the first half holds too, but 1 + 4 = 5 is not below 5.
    EXPECT_EQ(EvalStartClassExpr("A", machine("ck-sc3")), 1);
    EXPECT_EQ(EvalStartClassExpr("B", machine("ck-sc")), 1);  // B has no rule
    StepRecord step("A");
    gather({"ck-sc"});
    EXPECT_EQ(printed([&] { EXPECT_EQ(StartClassCheck(&step), 1); }),
              "This job step can not be started since the START_CLASS expression for class \"A\" evaluates to FALSE for all "
              "machines in the specified host list.\n");
    // Clearing Host_List changes the wording but not the machines judged. Those come from the last
    // gather, still ck-sc alone; otherwise ck-sc3 would let the step start and the result would be
    // 0.
    Host_List = nullptr;
    EXPECT_EQ(printed([&] { EXPECT_EQ(StartClassCheck(&step), 1); }),
              "This job step can not be started since the START_CLASS expression for class \"A\" evaluates to FALSE for all "
              "machines in the cluster.\n");
    // The expression has to be false on every gathered machine before the step is refused, so
    // adding ck-sc3 is enough to silence the report.
    gather({"ck-sc", "ck-sc3"});
    EXPECT_EQ(printed([&] { EXPECT_EQ(StartClassCheck(&step), 0); }), "");
    StepRecord other("B");
    EXPECT_EQ(StartClassCheck(&other), 0);
    EXPECT_EQ(StartClassCheck(nullptr), -1);
}

TEST_F(GnqAnalysisChecksTest, ActiveAndNotSharedStepsOfAMachine) {
    ASSERT_NO_FATAL_FAILURE(serve());
    GNQ_MACH_INFO* busy = machine("ck-sc");
    // ck-sc has steps of jobs 1.0 and 2.0 running, ck-mem has none. A null class name is an error,
    // -1, even when the machine does have active steps.
    EXPECT_EQ(MachineHasActiveStepsAfterPreemption("A", busy), 1);
    EXPECT_EQ(MachineHasActiveStepsAfterPreemption("A", machine("ck-mem")), 0);
    EXPECT_EQ(MachineHasActiveStepsAfterPreemption(nullptr, busy), -1);
    EXPECT_EQ(MachineHasNotSharedRunningTask("A", busy), 0);
    // The test goes on to use the entry at index 1, so it must stop here if the machine has fewer
    // than two active steps.
    ASSERT_GT(busy->active_jobsteps->size(), 1);
    GNQ_STEP* second = (*busy->active_jobsteps)[1]->step;
    // Either flag by itself marks a step as not sharing its machine. It is set on the second
    // active step, so a check that looked no further than the first would fail. The flag is
    // cleared again in each round, which keeps the two cases apart and leaves the gathered step as
    // it was.
    for (uint32_t flag : {GNQ_F_NOT_SHARED, GNQ_F_USAGE2}) {
        second->flags |= flag;
        EXPECT_EQ(MachineHasNotSharedRunningTask("A", busy), 1) << flag;
        second->flags &= ~flag;
    }
    EXPECT_EQ(MachineHasNotSharedRunningTask("A", machine("ck-mem")), 0);
    EXPECT_EQ(MachineHasNotSharedRunningTask("A", nullptr), -1);
}

TEST_F(GnqAnalysisChecksTest, StartExpressionsFalseOnEveryMachine) {
    ASSERT_NO_FATAL_FAILURE(serve());
    StepRecord step("batch");
    gather({"ck-sfalse", "ck-sfalse2"});
    // The report is compared in two pieces: its head exactly, up to ANALYSIS, and then the closing
    // sentence by search. What lies between them is not compared, so a change there does not show
    // up in this test.
    const std::string out = printed([&] { EXPECT_EQ(StartExprCheck(&step), 1); });
    EXPECT_EQ(out.substr(0, out.find("ANALYSIS")),
              "\n===== EVALUATIONS FOR JOB STEP ck-host.7.0 =====\n\nSUMMARY\n\nThe machines in the specified host list do "
              "not have sufficient resources to run this job step.\n\n");
    EXPECT_NE(out.find("\n\nThis job step can not be started since the START expression(s) of all the machine(s) in the "
                       "host list evaluate(s) to FALSE.\n"),
              std::string::npos)
        << out;
    Host_List = nullptr;
    EXPECT_NE(printed([&] { StartExprCheck(&step); })
                  .find("START expressions of all the machines in the cluster evaluate to FALSE.\n"),
              std::string::npos);
    struct Case {
        std::vector<const char*> hosts;
        const char* why;
    } cases[] = {
        {{"ck-sfalse", "ck-strue"}, "true on one machine"},
        {{"ck-sfalse", "ck-sbad"}, "a START that does not parse is not evaluated"},
        {{"ck-down", "ck-sfalse"}, "a Down first machine"},
        {{"ck-sfalse", "ck-idle"}, "a machine without START"},
    };
    // Each case puts ck-sfalse beside or behind a machine that prevents the verdict. The check
    // reports only when it finds START false on all the machines, so one such machine gives 0 and
    // no output at all.
    for (const Case& c : cases) {
        gather(c.hosts);
        EXPECT_EQ(printed([&] { EXPECT_EQ(StartExprCheck(&step), 0) << c.why; }), "") << c.why;
    }
    EXPECT_EQ(StartExprCheck(nullptr), -1);
}

TEST_F(GnqAnalysisChecksTest, InitiatorsNeededConfiguredAndFree) {
    // A serial step needs one initiator even though no node was added to it.
    StepRecord serial("batch", 0);
    EXPECT_EQ(MinRequiredInitiators(&serial), 1);
    StepRecord unlimited("batch", 1);
    unlimited.s.blocking = const_cast<char*>("UNLIMITED");
    // With UNLIMITED blocking the need is taken from the second argument, the task count: 12 here,
    // although the first and last are 1.
    unlimited.node(1, 12, 1);
    EXPECT_EQ(MinRequiredInitiators(&unlimited), 12);
    StepRecord two("batch", 1);
    // The blocking text is a literal behind a cast, because the field is a plain char*. Nothing
    // may write to it or free it; the same holds for the group and owner names set this way
    // further down.
    two.s.blocking = const_cast<char*>("UNSPECIFIED");
    // The needs of the nodes are added up, and the last argument multiplies the instances: 2 × 2
    // for this node and 1 × 4 for the next make 8.
    two.node(2, 2, 2);
    two.node(1, 1, 4);
    EXPECT_EQ(MinRequiredInitiators(&two), 8);

    StepRecord step("batch", 1);
    step.s.blocking = const_cast<char*>("4");
    step.node(1, 4, 1);
    {
        // Configured initiators of batch are 6 + 4 = 10, enough for 4, but available ones are 1 +
        // 2 = 3. The nine of class other must not be counted, or the step would pass.
        HostListOf list({classRecord("batch", 6, 1), classRecord("batch", 4, 2), classRecord("other", 9, 9)});
        EXPECT_EQ(printed([&] { EXPECT_EQ(ClassGroupUserCheck(&step), 1); }),
                  "The class of this job step is \"batch\".\n"
                  "Total number of available initiators of this class on all machines in the cluster: 3\n"
                  "Minimum number of initiators of this class required by job step: 4\n"
                  "The number of available initiators of this class is not sufficient for this job step.\n");
    }
    {
        // Both totals are 3 here, below the 4 needed, yet the configured one alone is reported.
        // Configured initiators are judged first, and a shortage there ends the check.
        HostListOf list({classRecord("batch", 3, 3)});
        EXPECT_EQ(printed([&] { EXPECT_EQ(ClassGroupUserCheck(&step), 1); }),
                  "The class of this job step is \"batch\".\n"
                  "Total number of configured initiators of this class on all machines in the cluster: 3\n"
                  "Minimum number of initiators of this class required by job step: 4\n"
                  "The number of configured initiators of this class is not sufficient for this job step.\n");
    }
    {
        // Exactly as many as needed is enough: 4 configured, 4 available, 4 required.
        HostListOf list({classRecord("batch", 4, 4)});
        EXPECT_EQ(printed([&] { EXPECT_EQ(ClassGroupUserCheck(&step), 0); }), "");
    }
    StepRecord nameless(nullptr);
    EXPECT_EQ(ClassGroupUserCheck(&nameless), -1);
}

TEST_F(GnqAnalysisChecksTest, MaxTotalTasksOfClassThenGroupThenUser) {
    ASSERT_NO_FATAL_FAILURE(serve());
    // Class M: limit 10, 6 task instances of 3.0 in use.
    auto parallel = [](StepRecord& s, int tasks) {
        // Makes the step parallel with UNLIMITED blocking, so that the initiators required equal
        // the tasks given and the sums below can be read straight from the second argument.
        s.s.job_type = 1;
        s.s.blocking = const_cast<char*>("UNLIMITED");
        s.node(1, tasks, 1);
    };
    StepRecord four("M");
    // 6 in use + 4 required = 10 reaches the limit of M without going over it, so the step passes.
    parallel(four, 4);
    EXPECT_EQ(printed([&] { EXPECT_EQ(MaxTotalTasksChecks(&four), 0); }), "");
    StepRecord five("M");
    parallel(five, 5);
    // This step breaks two limits: 6 + 5 = 11 is over the 10 of class M, and 5 is over the 3 of
    // group tight. The class alone is reported, because it is judged first and the first limit
    // exceeded ends the check.
    five.s.group_name = const_cast<char*>("tight");
    EXPECT_EQ(printed([&] { EXPECT_EQ(MaxTotalTasksChecks(&five), 1); }),
              "This job step can not be started since the max_total_tasks limit of class \"M\" will be exceeded.\n"
              "max_total_tasks of \"M\": 10; Minimum initiator(s) required: 5; Initiator(s) of this class in use: 6.\n");
    // The same step passed a moment ago. Class M still allows it at 10, so the group now decides:
    // 0 in use + 4 required is over 3.
    four.s.group_name = const_cast<char*>("tight");
    EXPECT_EQ(printed([&] { EXPECT_EQ(MaxTotalTasksChecks(&four), 1); }),
              "This job step can not be started since the max_total_tasks limit of group \"tight\" will be exceeded.\n"
              "max_total_tasks of \"tight\": 3; Minimum initiator(s) required: 4; Initiator(s) of this group in use: 0.\n");
    StepRecord unknown("nosuchclass");  // the "default" class stanza, without a limit
    unknown.s.group_name = const_cast<char*>("tight");
    parallel(unknown, 4);
    EXPECT_EQ(printed([&] { EXPECT_EQ(MaxTotalTasksChecks(&unknown), 1); }),
              "This job step can not be started since the max_total_tasks limit of group \"tight\" will be exceeded.\n"
              "max_total_tasks of \"tight\": 3; Minimum initiator(s) required: 4; Initiator(s) of this group in use: 0.\n");
    StepRecord dave("M");
    // Three tasks bring class M to 6 + 3 = 9, within its limit, so the check gets as far as the
    // user, where 0 + 3 is over dave's 2.
    parallel(dave, 3);
    dave.job.owner = const_cast<char*>("dave");
    EXPECT_EQ(printed([&] { EXPECT_EQ(MaxTotalTasksChecks(&dave), 1); }),
              "This job step can not be started since the max_total_tasks limit of user \"dave\" will be exceeded.\n"
              "max_total_tasks of \"dave\": 2; Minimum initiator(s) required: 3; Initiator(s) of this user in use: 0.\n");
    StepRecord ownerless("M");
    ownerless.job.owner = nullptr;
    // Without an owner there is no user to look up, and the result is -1 rather than a pass.
    EXPECT_EQ(MaxTotalTasksChecks(&ownerless), -1);
}

TEST_F(GnqAnalysisChecksTest, ImageSizeWithPagingSpacePlusRealMemory) {
    ASSERT_NO_FATAL_FAILURE(serve(std::string(kGlobals) + "VM_IMAGE_ALGORITHM = free_paging_space_plus_free_real_memory\n"));
    GnMachine* mem = machine("ck-mem")->machine;
    struct Case {
        int large_page;
        int64_t image;
        int ok;
    } cases[] = {
        {0, 3048, 1}, {0, 3049, 0},  // 1000 KB + 2 MB
        {2, 6, 1},    {2, 7, 0},     // "M": 2048 bytes × 3 free pages only
        {1, 3054, 1}, {1, 3055, 0},  // "Y": both
    };
    // The cases come in pairs, the largest image that fits and one KB more. Paging space plus real
    // memory is 1000 + 2 × 1024 = 3048 KB. The free large pages are 2048 × 3 = 6144 bytes, or 6
    // KB. With both counted the limit is 3054 KB.
    for (const Case& c : cases) {
        StepRecord step("batch");
        step.s.large_page = c.large_page;
        step.s.image_size = c.image;
        EXPECT_EQ(ImageSizeRequirementIsOK(mem, &step), c.ok) << c.large_page << " " << c.image;
    }
    StepRecord step("batch");
    // ck-disk has no free real memory, and its paging space of -5 counts as 0, so its limit is 0
    // KB. An image of 0 still fits and one of 1 does not; had -5 been used as it stands, even 0
    // would fail.
    step.s.image_size = 0;
    EXPECT_EQ(ImageSizeRequirementIsOK(machine("ck-disk")->machine, &step), 1);  // negative paging counts as 0
    step.s.image_size = 1;
    EXPECT_EQ(ImageSizeRequirementIsOK(machine("ck-disk")->machine, &step), 0);
    EXPECT_EQ(ImageSizeRequirementIsOK(nullptr, &step), -1);

    // The machines are judged one at a time. ck-disk can hold nothing, but ck-mem holds 3048 KB,
    // and that is enough for the step; one KB more fits nowhere.
    gather({"ck-disk", "ck-mem"});
    step.s.image_size = 3048;
    EXPECT_EQ(printed([&] { EXPECT_EQ(ImageSizeCheck(&step), 0); }), "");
    step.s.image_size = 3049;
    EXPECT_EQ(printed([&] { EXPECT_EQ(ImageSizeCheck(&step), 1); }),
              "The effective value of \"image_size\" of this job step: 3049 KB.\n"
              "No machine in the specified host list can meet the image_size requirement of this job step.\n");
    Host_List = nullptr;
    EXPECT_NE(printed([&] { ImageSizeCheck(&step); })
                  .find("No machine in the Gantrel cluster can meet the image_size requirement of this job step.\n"),
              std::string::npos);

    // The executable against the free execute directory (500 and 800 KB).
    step.step()->exec_size = 800;
    EXPECT_EQ(printed([&] { EXPECT_EQ(ExecDirectoryCheck(&step), 0); }), "");
    // One KB over the larger of the two directories. Their sizes are not added together: 801 would
    // fit into 500 + 800. The wording is that of the cluster because Host_List was cleared above.
    step.step()->exec_size = 801;
    EXPECT_EQ(printed([&] { EXPECT_EQ(ExecDirectoryCheck(&step), 1); }),
              "The size of the executable of this job step: 801 KB.\n"
              "No machine in the Gantrel cluster has enough disk space in the \"execute\" directory to support this job "
              "step.\n");
    EXPECT_EQ(ExecDirectoryCheck(nullptr), -1);
}

TEST_F(GnqAnalysisChecksTest, ImageSizeWithPagingSpaceOnly) {
    ASSERT_NO_FATAL_FAILURE(serve());
    GnMachine* mem = machine("ck-mem")->machine;
    StepRecord step("batch");
    // Without the VM_IMAGE_ALGORITHM setting, the 2 MB of free real memory on the same ck-mem no
    // longer count. The limit drops from 3048 to its 1000 KB of paging space.
    step.s.image_size = 1000;
    EXPECT_EQ(ImageSizeRequirementIsOK(mem, &step), 1);
    step.s.image_size = 1001;
    EXPECT_EQ(ImageSizeRequirementIsOK(mem, &step), 0);
    // The three free large pages are left out as well under this setting, so the limit is 0 KB and
    // no image but an empty one fits. In the test before, the same value allowed 6 KB.
    step.s.large_page = 2;  // "M": nothing counts
    step.s.image_size = 1;
    EXPECT_EQ(ImageSizeRequirementIsOK(mem, &step), 0);
    step.s.image_size = 0;
    EXPECT_EQ(ImageSizeRequirementIsOK(mem, &step), 1);
}

namespace {
// Builds a requirement list from name and amount pairs. The caller owns the list and releases it,
// entries included, with FreeRequiredResList.
SimpleVector<REQUIRED_RES*>* requirementsOf(std::vector<std::pair<const char*, long double>> reqs) {
    auto* list = new SimpleVector<REQUIRED_RES*>(0, 5);
    for (auto& [n, a] : reqs) list->insert(NewRequiredRes(n, a));
    return list;
}
// The numbers are the total and then the available amount, in that order; swapped, they would
// still compile and would alter the verdicts. The caller owns the list.
SimpleVector<CONSUM_RES*>* resourcesOf(std::vector<std::tuple<const char*, long double, long double>> res) {
    auto* list = new SimpleVector<CONSUM_RES*>(0, 5);
    for (auto& [n, t, a] : res) list->insert(NewConsumRes(n, t, a));
    return list;
}
}  // namespace

TEST_F(GnqAnalysisChecksTest, MachineAndFloatingTaskResources) {
    StepRecord step("batch");
    // The tables are set by hand, so no server is needed. The first holds the best values of a
    // single machine and the second the sums over the machines. One task of 600 ConsumableMemory
    // fails against the single machine's 500 even though 900 are free in total. For Disk, 2 per
    // task fits into 4, but 2 × 3 = 6 is over the 5 free in total.
    hostlist_max_machine_resources = resourcesOf({{"ConsumableMemory", 800, 500}, {"ConsumableCpus", 4, 2}, {"Disk", 9, 4}});
    hostlist_total_machine_resources = resourcesOf({{"ConsumableMemory", 1600, 900}, {"ConsumableCpus", 8, 5}, {"Disk", 18, 5}});
    cluster_floating_resources = resourcesOf({{"Lic", 10, 4}});
    struct Case {
        const char* name;
        long double amount;
        int tasks;
        int result;
        std::string tail;
    } cases[] = {
        {"ConsumableMemory", 600, 1, 1,
         "The maximum values of consumable resource \"ConsumableMemory\" on all machines: Total = 800; Available = 500\n"
         "The amount of available resource is not adequate to satisfy the requirement of this job step.\n"},
        // per machine only: 2 × 3 > 5 does not count for the four machine resources
        {"ConsumableCpus", 2, 3, 0, ""},
        {"Disk", 2, 3, 1,
         "Current status of consumable resource \"Disk\" on all machines: Total = 18; Available = 5\n"
         "The amount of available resource is not adequate to satisfy the requirement of this job step.\n"},
        {"Gone", 1, 1, 1, "No machine in this Gantrel cluster is configured to support this consumable resource.\n"},
    };
    for (const Case& c : cases) {
        auto* list = requirementsOf({{c.name, c.amount}});
        const std::string out = printed([&] { EXPECT_EQ(BasicMachineResRequirementCheck(&step, list, c.tasks), c.result) << c.name; });
        // The amounts in the cases are whole numbers, so the cast to int gives the text the report
        // prints. A fractional amount in a new case would be cut off here and would not be a fair
        // comparison.
        if (c.result)
            EXPECT_EQ(out, "This job step has the following machine consumable resource requirement:\nResource name = " +
                               std::string(c.name) + "; Resource requirement per task = " +
                               std::to_string(static_cast<int>(c.amount)) + "; Minimum number of tasks = " +
                               std::to_string(c.tasks) + "\n" + c.tail);
        else
            EXPECT_EQ(out, "");
        FreeRequiredResList(list);
    }
    const char* hosts[] = {"h1", nullptr};
    // Set by hand to get the host list wording; the figures still come from the tables above, so
    // h1 need not exist. The array is local to this test, which is why Host_List has to be cleared
    // before the test ends.
    Host_List = const_cast<char**>(hosts);
    auto* big = requirementsOf({{"ConsumableMemory", 600}});
    EXPECT_NE(printed([&] { BasicMachineResRequirementCheck(&step, big, 1); })
                  .find("The maximum values of consumable resource \"ConsumableMemory\" on all machines in host list: "
                        "Total = 800; Available = 500\n"),
              std::string::npos);
    FreeRequiredResList(big);
    Host_List = nullptr;

    auto* exact = requirementsOf({{"Lic", 2}});
    // Floating resources are judged against the whole need of the step: 2 × 2 = 4 uses up the 4
    // available and passes, 2 × 3 = 6 does not. The total of 10 plays no part in the verdict.
    EXPECT_EQ(printed([&] { EXPECT_EQ(FloatingResRequirementCheck(&step, exact, 2), 0); }), "");
    EXPECT_EQ(printed([&] { EXPECT_EQ(FloatingResRequirementCheck(&step, exact, 3), 1); }),
              "This job step has the following floating consumable resource requirement:\n"
              "Resource name = Lic; Resource requirement per task = 2; Minimum number of tasks = 3\n"
              "Current status of floating consumable resource \"Lic\": Total = 10; Available = 4\n"
              "The amount of available resource is not adequate to satisfy the requirement of this job step.\n");
    FreeRequiredResList(exact);
    auto* unknown = requirementsOf({{"Nope", 1}});
    // An unknown floating resource is an error, -1, whereas an unknown machine resource such as
    // Gone above counts as not satisfied and gives 1.
    EXPECT_EQ(FloatingResRequirementCheck(&step, unknown, 1), -1);
    FreeRequiredResList(unknown);
}

TEST_F(GnqAnalysisChecksTest, NodeResourcesAndOneMachinesTaskResources) {
    ASSERT_NO_FATAL_FAILURE(serve());
    StepRecord step("batch");
    gather({"ck-idle", "ck-mem"});  // ck-mem: ConsumableMemory 100, 90 in use
    // An amount below one unit. The check over the host list lets it pass without a word, while
    // the check of one machine answers -1, which is neither its 0 for met nor its 1 for not met.
    auto* small = requirementsOf({{"ConsumableMemory", 0.4L}});
    EXPECT_EQ(printed([&] { EXPECT_EQ(GlobalNodeResRequirementCheck(&step, small), 0); }), "");
    string failed;
    EXPECT_EQ(MachineNodeResRequirementCheck(machine("ck-mem")->machine, small, failed), -1);
    FreeRequiredResList(small);
    // ck-mem has 100 - 90 = 10 left, so a need of 10 just fits and 11 does not. ck-idle lists no
    // such resource and cannot make up for it.
    auto* ten = requirementsOf({{"ConsumableMemory", 10}});
    EXPECT_EQ(GlobalNodeResRequirementCheck(&step, ten), 0);
    EXPECT_EQ(MachineNodeResRequirementCheck(machine("ck-mem")->machine, ten, failed), 0);
    FreeRequiredResList(ten);
    auto* eleven = requirementsOf({{"ConsumableMemory", 11}});
    EXPECT_EQ(printed([&] { EXPECT_EQ(GlobalNodeResRequirementCheck(&step, eleven), 1); }),
              "This job step has the consumable resource requirement: ConsumableMemory(11)\n"
              "No machine in the specified host list can meet this requirement.\n");
    EXPECT_EQ(MachineNodeResRequirementCheck(machine("ck-mem")->machine, eleven, failed), 1);
    // When the requirement is not met, the out argument names it as resource(amount), the same
    // form the printed report uses.
    EXPECT_STREQ(failed.c_str(), "ConsumableMemory(11)");
    FreeRequiredResList(eleven);

    // 4 initiators per instance × 100 against 350 free.
    _gnq_node* node = step.node(1, 1, 4);
    auto* per_task = requirementsOf({{"ConsumableMemory", 100}, {"Lic", 1}});
    auto* resources = resourcesOf({{"ConsumableMemory", 400, 350}});
    Vector<char*> messages(0, 5);
    GnMachine* m = machine("ck-mem")->machine;
    // The result runs the other way round from the check above: 0 means the machine does not
    // satisfy the step, 1 that it does. Lic is missing too, but a single message is added, since
    // the first requirement that fails ends the check.
    EXPECT_EQ(MachineResRequirementCheck(&step, node, m, per_task, resources, 0, &messages), 0);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_STREQ(messages[0],
                 "ck-mem : Consumable resource limits of \"ConsumableMemory\" exceeded. Total = 400; Available = 350; "
                 "Required = (4)*(100).\n");
    (*per_task)[0]->amount = 80;
    // With the amount lowered to 80, 4 × 80 = 320 fits into 350 and the check gets as far as Lic.
    // Its message is appended behind the first one, as the vector is not emptied between calls.
    EXPECT_EQ(MachineResRequirementCheck(&step, node, m, per_task, resources, 0, &messages), 0);
    ASSERT_EQ(messages.size(), 2);
    EXPECT_STREQ(messages[1], "ck-mem : Consumable resource \"Lic\" is not defined on this machine.\n");
    // The message texts belong to the caller, who has to free them. The call after this adds none,
    // because a null requirement list is satisfied by any machine.
    FreeReasonTexts(messages);
    EXPECT_EQ(MachineResRequirementCheck(&step, node, m, nullptr, resources, 0, &messages), 1);
    FreeRequiredResList(per_task);
    FreeConsumResList(resources);
}

TEST_F(GnqAnalysisChecksTest, RequirementsJudgedOnMachinesThatAreUp) {
    ASSERT_NO_FATAL_FAILURE(serve());
    const char* kMiss =
        "The requirements specified in the job command file can not be met by any host in the specified (or defaulted "
        "to) list of Gantrel hosts.\n";
    struct Case {
        const char* requirements;
        int result;
        bool report;
    } cases[] = {
        {nullptr, 0, false},                          // "( 1 == 1 )"
        {"", 0, false},
        {"(Arch == \"nosuch\")", 1, true},
        {"Machine == machine.node5 && (Memory >= 0)", 0, false},  // the machine term is true
        // a term in parentheses keeps its ")": the rest decides
        {"(Machine == machine.node5) && (Memory >= 0)", 0, false},
        {"(Machine == machine.node5) && (Arch == \"nosuch\")", 1, true},
        {"(NoSuchName == 1)", 0, false},              // an evaluation error
        {"1) || (1", -1, false},                      // not one expression
        {"(Arch == \"nosuch\")\nSTEP_REQUIREMENTS = (1 == 1)", -1, false},
    };
    // The result and the output are checked apart, because silence has two meanings: 0 with no
    // output is a pass, also when the expression cannot be evaluated, and -1 with no output is
    // text that was not accepted as one expression. The serial and the parallel check must agree
    // on every case.
    for (const Case& c : cases) {
        StepRecord step("batch");
        step.node(1, 1, 1, c.requirements);
        EXPECT_EQ(printed([&] { EXPECT_EQ(SerialStepRequirementCheck(&step), c.result) << (c.requirements ? c.requirements : "null"); }),
                  c.report ? kMiss : "")
            << (c.requirements ? c.requirements : "null");
        EXPECT_EQ(ParallelStepRequirementCheck(&step), c.result);
    }
    StepRecord bare("batch");
    EXPECT_EQ(PVM3StepRequirementCheck(&bare), 0);
    EXPECT_EQ(SerialStepRequirementCheck(nullptr), -1);
}

TEST_F(GnqAnalysisChecksTest, RequirementsWhenEveryMachineIsDown) {
    ASSERT_NO_FATAL_FAILURE(serve(kGlobals, "ck-d1 startdhere=1 startd=Down\nck-d2 startdhere=1 startd=Down\n"));
    // This step states no requirements, which passed in the test before. With both machines Down
    // there is none left to judge it on, so even that counts as a miss.
    StepRecord step("batch");
    EXPECT_EQ(printed([&] { EXPECT_EQ(SerialStepRequirementCheck(&step), 1); }),
              "The requirements specified in the job command file can not be met by any host in the specified (or defaulted "
              "to) list of Gantrel hosts.\n");
}

TEST(GnqAnalysisUtilities, MachineTermIsRelaxedWithTheLengthKept) {
    struct Case {
        const char* in;
        const char* out;  // null: none
    } cases[] = {
        {"Machine == machine.node5", "(T)                     "},
        // the name ends at a blank or at the parenthesis that closes the term
        {"(Machine == machine.node5) && (Memory > 64)", "((T)                     ) && (Memory > 64)"},
        {"Machine == machine.node5)", "(T)                     )"},
        {"machine.x || Machine\t==\t", "machine.x || (T)    \t  \t"},
        {"Machine == ", nullptr},
        {"Machine == \"node5\" && machine.x", nullptr},
        {"(Memory > 64)", nullptr},
        {"", nullptr},
        {nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // Returns a new string that the caller frees, or null when there is no term to relax.
        // Characters are overwritten in place: in the case with tabs, Machine becomes (T) and four
        // blanks, == becomes two blanks, and the tabs stay where they were.
        char* got = ModifyMachineRequirement(c.in);
        if (c.out) {
            ASSERT_NE(got, nullptr) << c.in;
            EXPECT_STREQ(got, c.out);
            // The length is compared apart from the text, so a wrong number of blanks in the table
            // cannot pass as the rule.
            EXPECT_EQ(std::strlen(got), std::strlen(c.in));
        } else {
            EXPECT_EQ(got, nullptr) << (c.in ? c.in : "null");
        }
        std::free(got);
    }
}

TEST(GnqAnalysisUtilities, HostNamesOfStepAndJobNames) {
    struct Case {
        char* (*fn)(const char*);
        const char* in;
        const char* out;
    } cases[] = {
        {stepname_to_hostname, "c1.host.12.0", "c1.host"},
        {stepname_to_hostname, "host.12", nullptr},
        {stepname_to_hostname, "ab", nullptr},
        {stepname_to_hostname, nullptr, nullptr},
        {jobname_to_hostname, "host.12", "host"},
        {jobname_to_hostname, "host.", "host"},
        {jobname_to_hostname, ".12", nullptr},
        {jobname_to_hostname, "h", nullptr},
    };
    // The step form drops the last two parts of the name and the job form the last one, so dots
    // inside the host name survive: c1.host.12.0 gives c1.host. A name with too few dots, or with
    // nothing before the dot, gives null, while an empty number, as in "host.", is accepted.
    for (const Case& c : cases) {
        char* got = c.fn(c.in);
        if (c.out) EXPECT_STREQ(got, c.out) << c.in;
        else EXPECT_EQ(got, nullptr) << (c.in ? c.in : "null");
        std::free(got);
    }
    // Starts zeroed, so the host name is null. No name can be formed without it, even when both
    // numbers are set.
    PROC_ID id{};
    id.job_number = 12;
    id.step_number = 3;
    EXPECT_EQ(procId_to_procName(&id), nullptr);
    id.host_name = const_cast<char*>("host");
    char* name = procId_to_procName(&id);
    EXPECT_STREQ(name, "host.12.3");
    std::free(name);
}

TEST(GnqAnalysisUtilities, NodeOrderAndCandidateSets) {
    StepRecord step("batch", 1);
    _gnq_node* four = step.node(1, 1, 4);
    _gnq_node* one = step.node(1, 1, 1);
    _gnq_node* two = step.node(1, 1, 2);
    std::vector<_gnq_node*> order = {one, four, two};
    // qsort hands the comparator pointers to the elements, which are pointers themselves, so it
    // has to look through two levels. Nodes with more initiators per instance come first: 4, 2, 1.
    std::qsort(order.data(), order.size(), sizeof(_gnq_node*), Comp_GNQ_NODE);
    EXPECT_EQ(order, (std::vector<_gnq_node*>{four, two, one}));

    auto* a = new BitVector(8, 0);
    auto* b = new BitVector(8, 1);
    a->set(1);
    a->set(4);
    a->set(6);
    four->candidates = a;
    one->candidates = b;
    EXPECT_EQ(count_available_machine(four), 3);
    // The first two machines set in the first node, 1 and 4, are taken from the second node's set
    // of 8, which leaves 6. Machine 6 is third in line and stays.
    remove_assigned_machines(four, one, 2);
    EXPECT_EQ(count_available_machine(one), 6);
    EXPECT_FALSE(b->test(1));
    EXPECT_FALSE(b->test(4));
    EXPECT_TRUE(b->test(6));
    remove_assigned_machines(four, one, 0);  // the first set bit only
    EXPECT_EQ(count_available_machine(one), 6);
    // Machine 1 is put back so that the next call has something to remove, which makes the count
    // 7. A number beyond the set bits takes them all: 1 and 6 go, 4 is already gone, and 5 remain.
    b->set(1);
    remove_assigned_machines(four, one, 99);
    EXPECT_EQ(count_available_machine(one), 5);
    EXPECT_FALSE(b->test(6));
    // This node was never given a candidate set, and that counts as no machine rather than as an
    // error.
    EXPECT_EQ(count_available_machine(two), 0);
}

TEST(GnqAnalysisUtilities, HostLinesSortedByTheirKeys) {
    auto* p = new CapturePrinter(0);
    // The test takes a reference of its own, so the printer lives until rel_ref at the end and its
    // captured text can still be read whatever happens to the default printer.
    p->get_ref();
    Printer::setDefPrinter(p);
    char texts[3][8] = {"low\n", "high\n", "mid\n"};
    // The first number is the key that differs: 9, 5, 1 is the printed order, the highest first.
    // The lines and their texts are local arrays, so nothing may free them.
    GNQ_HOST_LINE lines[3] = {{1, 0, 0, texts[0], 0}, {9, 0, 0, texts[1], 1}, {5, 0, 0, texts[2], 2}};
    for (GNQ_HOST_LINE& l : lines) query_host_lines.insert(&l);
    DisplayHostSortedOutput();
    EXPECT_EQ(p->all(), "high\nmid\nlow\n");
    // Displaying a line also takes its text away, so the same records cannot be printed twice.
    for (GNQ_HOST_LINE& l : lines) EXPECT_EQ(l.line, nullptr);
    // The list is shared by the process and holds addresses of local records, so it must be
    // emptied before this test returns.
    query_host_lines.clear();
    PrintBlankSpaces(3);
    EXPECT_EQ(p->all(), "high\nmid\nlow\n   ");
    Printer::setDefPrinter(nullptr);
    p->rel_ref();
}

TEST(GnqAnalysisReports, BannerVerdictsFollowTheHostList) {
    auto* p = new CapturePrinter(0);
    p->get_ref();
    Printer::setDefPrinter(p);
    StepRecord bare(nullptr);
    const char* one[] = {"h1", nullptr};
    const char* two[] = {"h1", "h2", nullptr};
    struct Case {
        const char** hosts;
        int len;
        int success;
        const char* verdict;
    } cases[] = {
        {nullptr, 0, 1,
         "This Gantrel cluster has sufficient resources to run this job step.\nDynamic constraints and other scheduling "
         "requirements may prevent the job step from running at the present time.\n"},
        {nullptr, 0, 0, "This Gantrel cluster does not have sufficient resources at the present time to run this job step.\n"},
        {one, 1, 1,
         "The machine in the specified host list has sufficient resources to run this job step.\nDynamic constraints and "
         "other scheduling requirements may prevent the job step from running at the present time.\n"},
        {one, 1, 0, "The machine in the specified host list does not have sufficient resources to run this job step.\n"},
        {two, 2, 1,
         "The machines in the specified host list have sufficient resources to run this job step.\nDynamic constraints "
         "and other scheduling requirements may prevent the job step from running at the present time.\n"},
        {two, 2, 0, "The machines in the specified host list do not have sufficient resources to run this job step.\n"},
    };
    // A null host list selects the cluster wording. With a list, its length chooses between
    // machine and machines, so Host_List and Host_List_len have to be set together.
    for (const Case& c : cases) {
        Host_List = const_cast<char**>(c.hosts);
        Host_List_len = c.len;
        p->clear();
        Print_GNQDS_Banner(&bare, c.success);
        EXPECT_EQ(p->all(), "\n===== EVALUATIONS FOR JOB STEP ck-host.7.0 =====\n\nSUMMARY\n\n" + std::string(c.verdict) +
                                "\nANALYSIS\n\nBasic Requirements :\n\n   Consumable Resource : \n            (Per-Node) : \n");
    }
    StepRecord step("batch", 1);
    // A step with a class and a node requirement gets the Class and Machine lines. The bare step
    // in the loop had neither, and its report went straight on to Consumable Resource.
    step.node(1, 1, 1, "(Memory > 64)");
    p->clear();
    Print_GNQDS_Banner(&step, 1);
    EXPECT_NE(p->all().find("Basic Requirements :\n\n   Class : batch\n   Machine : (Memory > 64)\n"), std::string::npos)
        << p->all();

    // The success report: the verdict only for a step without central-manager messages.
    p->clear();
    // The report below speaks of machines in the plural because Host_List still holds the two
    // hosts of the last case.
    step.step();
    Print_GNQDS_BlockingSuccessReport(&step);
    EXPECT_EQ(p->all(), "SUMMARY\n\nThe machines in the specified host list have sufficient resources to run this job "
                        "step.\nDynamic constraints and other scheduling requirements may prevent the job step from "
                        "running at the present time.\n");
    // With a message attached to the step, the heading is still printed but the favourable verdict
    // is held back.
    step.step()->messages("Not enough resources.\n");
    p->clear();
    Print_GNQDS_NonBlockingSuccessReport(&step);
    EXPECT_EQ(p->all(), "SUMMARY\n\n");
    // Both values are shared by the process, and the host arrays are local to this test. Left set,
    // Host_List would point to storage that is gone when the next test reads it.
    Host_List = nullptr;
    Host_List_len = 0;
    Printer::setDefPrinter(nullptr);
    p->rel_ref();
}
