// The scheduler's tests of a step against the cluster as a whole: the global resource check with
// its bounds, the task bound of the candidate map, the START_CLASS rule reader, what the cluster
// cannot run as it stands and the global quotas.

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/model/GroupRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/sched/ServingMachines.h"
#include "cm/model/UserRec.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "job/GnResource.h"
#include "job/GnResourceList.h"
#include "job/StepScheduleResult.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/LogText.h"
#include "support/QueuedSteps.h"
#include "support/TestScheduler.h"

namespace {

// The job-count flags that the quota tests compare. Masking a step's flags with it and testing for
// one exact bit also shows a bit left over from an earlier failed quota, which a test of the
// single bit would miss.
constexpr uint32_t kQuotaBits = Step::MAXJOBS_CLASS_USER | Step::MAXJOBS_CLASS | Step::MAXJOBS_USER |
                                Step::MAXJOBS_GROUP | Step::MAX_JOBS_SCHEDULED;

// Copied into a standard vector so that a test can compare the whole list at once, which proves
// the order of the reasons and that no other was added. Where only the presence of one reason
// matters, listed() is enough.
std::vector<std::string> reasonList() {
    std::vector<std::string> out;
    for (int i = 0; i < SchedulingReasons::reasons.size(); i++) out.push_back(SchedulingReasons::reasons[i].c_str());
    return out;
}

bool listed(const std::string& reason) {
    for (const std::string& r : reasonList())
        if (r == reason) return true;
    return false;
}

// The central manager with steps of user "ann", group "grp" and class "batch", whose class has
// room on 100 machines with 100 initiators. The reason list starts empty and is given back.
class Global : public QueuedSteps {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        useKind(Scheduler::BACKFILL_SCHEDULER);
        // The list is static and outlives the test, so it is copied before it is replaced.
        // TearDown puts the copy back.
        kept = SchedulingReasons::reasons;
        SchedulingReasons::reasons = Vector<string>(0, 5);
        j = job("schedd.example.1");
    }
    void TearDown() override {
        SchedulingReasons::reasons = kept;
        QueuedSteps::TearDown();
    }
    // Replaces the scheduler of the process, so a reference taken from scheduler() before the call
    // is dead after it. The tests therefore call scheduler() anew each time. Steps and their
    // records stay as they are, which lets a test check the same step under two kinds of
    // scheduler.
    void useKind(int kind) {
        delete process.scheduler;
        process.scheduler = new TestScheduler(kind);
    }
    Scheduler& scheduler() { return *process.scheduler; }

    // A step of one node of min to max machines with `per` task instances each, with a
    // wall-clock limit, in the queues.
    cmStep* parallel(const char* name, int min, int max, int per = 1) {
        // The name becomes the last part of the step's identifier: "0" gives schedd.example.1.0,
        // the form the expected messages use. A test with several steps needs a different name for
        // each.
        cmStep* s = step(j, name);
        Node* n = addNode(s, min, per);
        n->max_instances = max;
        // check_global_quotas refuses a step without a wall-clock limit, so every step gets one
        // here and the tests that want that refusal set it back to -1.
        s->stepVars()->wall_clock_limit().hard(3600);
        add(s);
        // The records are looked at only after add(). These are EXPECTs because the ASSERT macros
        // return without a value and do not compile in a function that returns a pointer.
        EXPECT_NE(s->user_rec, nullptr);
        EXPECT_NE(s->group_rec, nullptr);
        EXPECT_NE(s->class_rec, nullptr);
        EXPECT_NE(s->uclass, nullptr);
        // Set again on each call, on the record of the class. A test that lowers these counts has
        // to do so after its last call of parallel(), or the 100 comes back.
        s->class_rec->avail_machines.setReal(100);
        s->class_rec->avail_initiators.setReal(100);
        return s;
    }
    // Returns true when the step is to be bypassed. The bounds start at -77, a value no test
    // expects, so an output the check leaves unwritten cannot pass for a result.
    bool check(cmStep* s, int& nodes, int& tasks) {
        nodes = tasks = -77;
        return scheduler().globalResource_check(s, nodes, tasks);
    }

    Vector<string> kept{0, 5};
    cmJob* j = nullptr;
};

// ---------------------------------------------------------------------------------------------
// The global resource check

TEST_F(Global, AUserWithoutLimitNeverBlocksAndOneOverItsLimitGoesNegative) {
    // Two to four machines with 2 task instances each make 4 tasks at least and 8 at most. The 50
    // tasks in use do not lower the 8, because the user has no limit yet.
    cmStep* s = parallel("0", 2, 4, 2);
    s->user_rec->cur_total_tasks.increaseReal(50);
    int nodes, tasks;
    EXPECT_FALSE(check(s, nodes, tasks));
    EXPECT_EQ(nodes, 4);
    EXPECT_EQ(tasks, 8);
    EXPECT_TRUE(reasonList().empty());

    // Usage falls to 50 - 45 = 5 against a limit of 3, so the room is 3 - 5 = -2. The check hands
    // out that negative number as it is and does not raise it to 0; the node bound stays at 4.
    s->user_rec->max_total_tasks = 3;
    s->user_rec->cur_total_tasks.decreaseReal(45);
    {
        ScopedCapture cap(D_CONSUMABLE | D_SCHED);
        EXPECT_TRUE(check(s, nodes, tasks));
        EXPECT_TRUE(has(cap->all(),
                        "globalResource_check:: Step schedd.example.1.0's nodes required[min/max] = 2/4, "
                        "tasks required[min/max] = 4/8.\n"));
        EXPECT_TRUE(has(cap->all(), "globalResource_check:: UserRec ann, max_total_tasks = 3, cur_total_tasks = 5.\n"));
        EXPECT_TRUE(has(cap->all(), "globalResource_check:: The step schedd.example.1.0 will be bypassed: "));
    }
    EXPECT_EQ(nodes, 4);
    EXPECT_EQ(tasks, -2);
    EXPECT_TRUE(s->flags & Step::MAX_TOTAL_TASKS_USER);
    // The limit that failed comes first, then the summary with the final bounds.
    EXPECT_EQ(reasonList(),
              (std::vector<std::string>{"max_total_tasks(3) exceeded for user ann. 5 in use, 4 needed for this step.\n",
                                        "Global resources could not meet the minimum nodes and/or tasks requirements: "
                                        "maximum possible nodes = 4, max possible tasks = -2\n"}));
}

TEST_F(Global, AClassInitiatorFailureStillLowersByTheRecordsButRunsNoQuota) {
    cmStep* s = parallel("0", 4, 4);
    s->stepVars()->wall_clock_limit().hard(-1);  // the quotas would refuse it
    s->class_rec->avail_initiators.setReal(3);
    s->user_rec->max_total_tasks = 4;  // 1 + 4 needed: it would fail the step
    s->user_rec->cur_total_tasks.increaseReal(1);
    s->group_rec->max_total_tasks = 10;
    s->group_rec->cur_total_tasks.increaseReal(8);
    s->class_rec->max_total_tasks = 20;
    StepScheduleResult result;
    // The check records its failure in the current result. The pointer is taken back right after
    // the call, since the result is a local of this test.
    StepScheduleResult::setCurrent(&result);
    int nodes, tasks;
    ScopedCapture cap(D_CONSUMABLE | D_SCHED);
    EXPECT_TRUE(check(s, nodes, tasks));
    StepScheduleResult::setCurrent(nullptr);
    EXPECT_EQ(nodes, 4);
    // The smallest room wins: 3 initiators, 4 - 1 = 3 for the user, 10 - 8 = 2 for the group and
    // 20 - 0 = 20 for the class. The records are thus still read after the initiators have failed
    // the step.
    EXPECT_EQ(tasks, 2);
    EXPECT_TRUE(inOrder(cap->all(), {"UserRec ann, max_total_tasks = 4, cur_total_tasks = 1.\n",
                                     "GroupRec grp, max_total_tasks = 10, cur_total_tasks = 8.\n",
                                     "ClassRec batch, max_total_tasks = 20, cur_total_tasks = 0.\n"}));
    // Neither the quota check nor its "Job step ... limit is" line may appear in the log. Had the
    // quotas run, the missing wall-clock limit would have added its own reason to the list as
    // well.
    EXPECT_FALSE(has(cap->all(), "check_global_quotas") || has(cap->all(), "Job step"));
    // The user's room of 3 and the group's of 2 are both below the 4 tasks needed, yet no flag is
    // set: after the initiator failure the records only lower the bound.
    EXPECT_EQ(s->flags & (Step::MAX_TOTAL_TASKS_USER | Step::MAX_TOTAL_TASKS_GROUP), 0u);
    const std::string text =
        "Not enough class initiators to start step schedd.example.1.0, initiators available = 3, "
        "initiators needed = 4\n";
    EXPECT_EQ(reasonList(), (std::vector<std::string>{text,
                                                      "Global resources could not meet the minimum nodes and/or tasks "
                                                      "requirements: maximum possible nodes = 4, max possible tasks = "
                                                      "2\n"}));
    // The result keeps the initiator message, the cause, and not the summary that follows it in
    // the reason list.
    ASSERT_NE(result.globalResult(), nullptr);
    EXPECT_EQ(result.globalResult()->number, 714);
    EXPECT_EQ(result.globalResult()->text, string(text.c_str()));
}

TEST_F(Global, TooFewClassMachinesFailUnlessTheStepIsBlocked) {
    cmStep* s = parallel("0", 3, 3);
    s->class_rec->avail_machines.setReal(2);
    int nodes, tasks;
    EXPECT_TRUE(check(s, nodes, tasks));
    EXPECT_EQ(nodes, 2);
    EXPECT_TRUE(listed("Not enough machines to start step schedd.example.1.0, available = 2, needed = 3\n"));

    // A blocking factor: the machine count is not tested, but still bounds the nodes.
    SchedulingReasons::reasons = Vector<string>(0, 5);
    s->stepVars()->blocking = 4;
    s->stepVars()->blocking_factor = 4;
    EXPECT_FALSE(check(s, nodes, tasks));
    EXPECT_EQ(nodes, 2);
    // The 2 machines bound only the nodes. The task bound remains the step's own 3, one for each
    // of its 3 node instances.
    EXPECT_EQ(tasks, 3);
    EXPECT_TRUE(reasonList().empty());
}

TEST_F(Global, ALocalScaleAcrossClusterNeedsOneNodeAndOneBlock) {
    configure(
        "SCALE_ACROSS_SCHEDULING = TRUE\nMULTICLUSTER = 1\nmain: type = cluster\n  local = TRUE\n"
        "  main_scale_across_cluster = TRUE\neast: type = cluster\n");
    // This cluster takes the part of a local cluster of the setup.
    GnMCluster* own = GnConfig::this_cluster->getMCluster();
    ASSERT_NE(own, nullptr);
    // The configuration makes this cluster the main one. Taking away MAIN and adding SCALE_ACROSS
    // turns it into a local one, which the ASSERT below confirms before any case relies on it. The
    // flags are written before rel_ref, and own is not used after it.
    own->flags = (own->flags & ~GnMCluster::MAIN) | GnMCluster::SCALE_ACROSS;
    own->rel_ref(nullptr);
    ASSERT_TRUE(GnConfig::this_cluster->isScaleAcrossLocal());
    struct Case {
        // The least number of tasks is the smallest block the step can be cut into. 10 tasks in
        // blocks of 4 are 4 + 4 + 2, so 2; 8 tasks divide evenly, so a full block of 4; with
        // unlimited blocking a single task will do. The least number of nodes is 1 in each case,
        // and the upper bounds stay those of the whole step.
        int tasks, blocking;
        const char* line;
    } cases[] = {
        {10, 4, "nodes required[min/max] = 1/10, tasks required[min/max] = 2/10.\n"},
        {8, 4, "nodes required[min/max] = 1/8, tasks required[min/max] = 4/8.\n"},
        {8, StepVars::BLOCKING_UNLIMITED, "nodes required[min/max] = 1/8, tasks required[min/max] = 1/8.\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        cmStep* s = parallel(std::to_string(n++).c_str(), c.tasks, c.tasks);
        s->stepVars()->flags |= StepVars::SCALE_ACROSS;
        s->stepVars()->blocking = c.blocking;
        s->stepVars()->blocking_factor = c.blocking;
        ScopedCapture cap(D_CONSUMABLE);
        int nodes, tasks;
        EXPECT_FALSE(check(s, nodes, tasks));
        EXPECT_TRUE(has(cap->all(), c.line)) << cap->all();
    }
    // A step that is not marked needs all of itself.
    cmStep* whole = parallel("whole", 10, 10);
    whole->stepVars()->blocking = 4;
    whole->stepVars()->blocking_factor = 4;
    ScopedCapture cap(D_CONSUMABLE);
    int nodes, tasks;
    // The return value is not looked at; the test is about the required counts in the log line.
    // They are 10 and 10 although the blocking is the same as in the first case.
    check(whole, nodes, tasks);
    EXPECT_TRUE(has(cap->all(), "nodes required[min/max] = 10/10, tasks required[min/max] = 10/10.\n"));
}

TEST_F(Global, ClassUserLimitsCountOnlyUnderTheBackfillScheduler) {
    cmStep* s = parallel("0", 4, 4);
    // Only the limit of the user within the class is set; it leaves room for 2 of the 4 tasks, and
    // 2 becomes the task bound.
    s->uclass->max_total_tasks = 2;
    int nodes, tasks;
    EXPECT_TRUE(check(s, nodes, tasks));
    EXPECT_TRUE(s->flags & Step::MAX_TOTAL_TASKS_CLASS_USER);
    EXPECT_EQ(tasks, 2);
    EXPECT_TRUE(listed("max_total_tasks(2) exceeded for class-user batch-ann. 0 in use, 4 needed for this step.\n"));

    useKind(Scheduler::HOLD_AND_DEFER);
    // Set by hand, next to the class-user flag that the first check left behind. The check then
    // passes with old flags on the step, and the assertion on the flags shows that a pass clears
    // them.
    s->flags |= Step::MAX_TOTAL_TASKS_USER;
    EXPECT_FALSE(check(s, nodes, tasks));
    EXPECT_EQ(tasks, 4);
    EXPECT_EQ(s->flags & 0xf00u, 0u);
}

TEST_F(Global, FloatingResourcesBoundTheTasks) {
    GnResourceList& floating = GnConfig::this_cluster->floating_resource_list;
    floating.addResource(new GnResource(string("lic"), 6));
    // The resource is in the list and resolved before a step asks for it.
    floating.initResolveResources();
    cmStep* s = parallel("0", 4, 5);
    UiLink<Node>* c = nullptr;
    // A null link starts the walk at the first node, the only one this step has. Each task asks
    // for 2 of the 6, so 6 / 2 = 3 tasks fit: fewer than the minimum of 4, and below the maximum
    // of 5.
    s->nodes().next(c)->resource_reqs.add("lic", 2);
    int nodes, tasks;
    ScopedCapture cap(D_CONSUMABLE);
    EXPECT_TRUE(check(s, nodes, tasks));
    EXPECT_EQ(tasks, 3);
    EXPECT_TRUE(listed("Floating resources allow 3 tasks now, 4 needed for this step.\n"));
    EXPECT_TRUE(has(cap->all(),
                    "Floating resource supports for step schedd.example.1.0 (STATE: Idle), "
                    "max_total_tasks = 3, required = 4.\n"));
    // Gives the same bound of 3 by itself, but leaves its explanation in the step's own messages
    // instead of the scheduler's reason list.
    EXPECT_EQ(scheduler().getMaxTasksPossibleOnCluster(s), 3);
    string messages;
    EXPECT_EQ(std::string(s->getMessages(messages).c_str()),
              "Floating consumable resources can only support 3 tasks\n");
}

TEST_F(Global, TheTaskBoundOfTheClusterNamesTheLimitsInTheWay) {
    cmStep* s = parallel("0", 4, 4);
    // INT_MAX stands for no bound: no limit is set on any of the records so far.
    EXPECT_EQ(scheduler().getMaxTasksPossibleOnCluster(s), INT_MAX);
    s->user_rec->max_total_tasks = 9;
    s->group_rec->max_total_tasks = 3;
    // The smaller of 9 and 3 counts.
    EXPECT_EQ(scheduler().getMaxTasksPossibleOnCluster(s), 3);
    s->class_rec->max_steps_running = 0;
    // The call before has already left a message on the step. Without clearing, the text compared
    // below would hold the messages of two calls.
    s->clearMessages();
    // A class that may run no step brings the bound to 0, whatever the task limits allow. The
    // group's limit is still named beside it; the user's 9 has room for the 4 tasks and is not.
    EXPECT_EQ(scheduler().getMaxTasksPossibleOnCluster(s), 0);
    string messages;
    EXPECT_EQ(std::string(s->getMessages(messages).c_str()),
              "max_total_tasks = 3 for group grp\nmaxjob = 0 for class batch\n");
}

TEST_F(Global, AStartClassRuleGivesTheLimitsOfItsEntries) {
    cmStep* s = parallel("0", 1, 1);
    StartClassRec rule;
    // Names and limits belong together by index. For class batch, "other" counts for neither
    // result, "batch" gives the class's own limit of 2, and of the two "allclasses" entries, 4 and
    // then 6, the result is 6.
    const char* names[] = {"other", "allclasses", "batch", "allclasses"};
    const int limits[] = {1, 4, 2, 6};
    int every = 0, own = 0;
    // Without a rule the answer is false, and the output is still written: every goes from 0 to
    // INT_MAX, so a caller can use it as a bound without testing the return value.
    EXPECT_FALSE(Scheduler::getStartClassConstraints(nullptr, s->class_rec, every, own));
    EXPECT_EQ(every, INT_MAX);
    rule.class_names.insert_last(new string(names[0]));
    rule.limits.insert(limits[0]);
    EXPECT_FALSE(Scheduler::getStartClassConstraints(&rule, s->class_rec, every, own));
    EXPECT_EQ(every, INT_MAX);
    EXPECT_EQ(own, INT_MAX);
    for (int i = 1; i < 4; i++) {
        rule.class_names.insert_last(new string(names[i]));
        rule.limits.insert(limits[i]);
    }
    EXPECT_TRUE(Scheduler::getStartClassConstraints(&rule, s->class_rec, every, own));
    EXPECT_EQ(every, 6);
    EXPECT_EQ(own, 2);
}

// ---------------------------------------------------------------------------------------------
// What the cluster cannot run as it stands

// A machine serves a class by its own stanza (one that runs an execution daemon and gives the
// class an initiator) or by the run classes it reports; a machine both count is counted once,
// "default" names no machine. The stanzas are read once a configuration; each count tells the
// classes whose number changed, one that no machine serves any more among them.
TEST_F(Global, TheMachinesOfAClassAreItsStanzasAndTheOthersThatReportIt) {
    configure(
        "default: type = machine\n    class = batch(9)\n"
        "m1: type = machine\n    class = batch(2) small(1)\n"
        "m2: type = machine\n    class = batch(0) small(1)\n"
        "m3: type = machine\n    startd_runs_here = FALSE\n    class = batch(4)\n");
    ServingMachines serving;
    // True means that the stanzas were read in this call, false that those of an earlier cycle
    // were kept. One cycle is begin(), then the reports, then end(), and serving() is asked after
    // that.
    EXPECT_TRUE(serving.begin());
    serving.report(string("m1"), "batch");
    serving.report(string("m2"), "small");
    serving.report(string("elsewhere"), "batch");
    serving.report(string("elsewhere"), "extra");
    std::set<std::string> changed;
    serving.end(changed);
    // In the first cycle each class that is served at all has changed, since its number rises from
    // 0.
    EXPECT_EQ(changed, (std::set<std::string>{"batch", "extra", "small"}));
    // m1 by its stanza, with its report adding nothing, and "elsewhere" by its report. m2 gives
    // batch no initiator, m3 runs no execution daemon and the default stanza is no machine.
    EXPECT_EQ(serving.serving("batch"), 2);
    EXPECT_EQ(serving.serving("small"), 2);
    EXPECT_EQ(serving.serving("extra"), 1);
    EXPECT_EQ(serving.serving("nowhere"), 0);

    // The next cycle: the same configuration, and the machine that reported is gone; m2's
    // report of small is its stanza's.
    EXPECT_FALSE(serving.begin());
    serving.report(string("m2"), "small");
    // Emptied before each end() so that the set holds the changes of this cycle alone.
    changed.clear();
    serving.end(changed);
    EXPECT_EQ(changed, (std::set<std::string>{"batch", "extra"}));
    // m1 sends no report in this cycle and still counts, because its stanza alone is enough.
    // Reports do not carry over: "elsewhere" has to report again to be counted.
    EXPECT_EQ(serving.serving("batch"), 1);
    EXPECT_EQ(serving.serving("extra"), 0);
    EXPECT_EQ(serving.serving("small"), 2);

    // A configuration read again is read anew: m2 now serves batch too, and its report of
    // batch, after one of a class no stanza gives, adds nothing; the others' reports count.
    configure("m1: type = machine\n    class = batch(2)\nm2: type = machine\n    class = batch(1)\n");
    EXPECT_TRUE(serving.begin());
    serving.report(string("elsewhere"), "small");
    serving.report(string("m2"), "batch");
    serving.report(string("elsewhere"), "batch");
    serving.report(string("m1"), "batch");
    serving.report(string("other"), "small");
    changed.clear();
    serving.end(changed);
    // small has a new set of machines, "elsewhere" and "other" instead of m1 and m2, but its
    // number is 2 as before. Only the number decides, so it is not listed.
    EXPECT_EQ(changed, (std::set<std::string>{"batch"}));
    // m1 and m2 by their stanzas and "elsewhere" by its report.
    EXPECT_EQ(serving.serving("batch"), 3);
    EXPECT_EQ(serving.serving("small"), 2);
}

// A run class keeps its machine's answer of the stanzas from cycle to cycle, and asks again once
// they are read anew: a machine the stanzas come to give the class counts once, by its stanza.
TEST_F(Global, AKeptAnswerOfTheStanzasIsAskedAgainOnceTheyAreReadAnew) {
    configure("m1: type = machine\n    class = batch(0)\n");
    ServingMachines serving;
    // Declared outside the loop because the caller owns it and hands the same one to each report
    // of this machine and class. That is what carries the answer from one cycle to the next.
    StanzaAnswer answer;
    std::set<std::string> changed;
    for (bool first : {true, false}) {
        EXPECT_EQ(serving.begin(), first);
        serving.report(string("m1"), "batch", answer);
        serving.end(changed);
        EXPECT_EQ(serving.serving("batch"), 1) << "by its report";
    }
    // The stanza now gives the class an initiator. If the kept answer were still used, m1 would
    // count once by its stanza and once more by its report, which makes 2.
    configure("m1: type = machine\n    class = batch(1)\n");
    EXPECT_TRUE(serving.begin());
    serving.report(string("m1"), "batch", answer);
    serving.end(changed);
    EXPECT_EQ(serving.serving("batch"), 1) << "by its stanza, not twice";
    EXPECT_TRUE(answer.by_stanza);
}

TEST_F(Global, WhatTheClusterCannotRunIsNamedAndWhatItCanHasNoReason) {
    struct Case {
        // Each step asks for min machines, and serving is passed in as the number of machines that
        // support its class. "blocked" has the same 3 against 2 as "wide", but its blocking lifts
        // the test of the count; "scale" has machines to spare, so that only its mark can refuse
        // it.
        const char* name;
        int min;
        int serving;
        bool scale_across;
        int blocking;
        const char* reason;  // %s: the step's identifier
    } cases[] = {
        {"fits", 2, 2, false, StepVars::BLOCKING_NONE, ""},
        {"class", 1, 0, false, StepVars::BLOCKING_NONE, "No machine in the cluster supports job class batch.\n"},
        {"wide", 3, 2, false, StepVars::BLOCKING_NONE,
         "Not enough machines in the cluster to start step %s: 2 machine(s) support job class batch, 3 needed.\n"},
        {"blocked", 3, 2, false, 4, ""},
        {"scale", 1, 2, true, StepVars::BLOCKING_NONE,
         "Step %s is a scale-across step, and this cluster takes no part in scale-across scheduling.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cmStep* s = parallel(c.name, c.min, c.min);
        if (c.scale_across) s->stepVars()->flags |= StepVars::SCALE_ACROSS;
        s->stepVars()->blocking = c.blocking;
        char expected[256];
        // Reasons without %s ignore the extra argument, so one call serves all the cases.
        std::snprintf(expected, sizeof expected, c.reason, s->id().c_str());
        EXPECT_EQ(std::string(Scheduler::cannotRunHere(s, c.serving).c_str()), expected);
    }

    // On a cluster of a scale-across setup a scale-across step may run.
    configure(
        "SCALE_ACROSS_SCHEDULING = TRUE\nMULTICLUSTER = 1\nmain: type = cluster\n  local = TRUE\n"
        "  allow_scale_across_jobs = TRUE\npeer: type = cluster\n  main_scale_across_cluster = TRUE\n");
    ASSERT_TRUE(GnConfig::this_cluster->isScaleAcrossLocal());
    cmStep* s = parallel("local", 1, 1);
    s->stepVars()->flags |= StepVars::SCALE_ACROSS;
    EXPECT_EQ(std::string(Scheduler::cannotRunHere(s, 1).c_str()), "");
}

// ---------------------------------------------------------------------------------------------
// The global quotas

TEST_F(Global, AStepWithoutWallClockLimitIsNotScheduledAndKeepsItsFlags) {
    cmStep* s = parallel("0", 1, 1);
    s->stepVars()->wall_clock_limit().hard(-1);
    // A limit of 0 would refuse the step too, and the flag set below is one that a completed check
    // would clear. Unchanged flags and a single reason show that the missing wall-clock limit ends
    // the check before any quota is looked at.
    s->user_rec->maxjobs = 0;
    s->flags |= Step::MAXJOBS_GROUP;
    const uint32_t before = s->flags;
    ScopedCapture cap(D_SCHED);
    EXPECT_EQ(scheduler().check_global_quotas(s), -1);
    EXPECT_EQ(s->flags, before);
    EXPECT_EQ(reasonList(),
              (std::vector<std::string>{"Step is not scheduled because wall_clock_limit is not specified.\n"}));
    EXPECT_TRUE(inOrder(cap->all(), {"Job step schedd.example.1.0 limit is -1\n",
                                     "Step schedd.example.1.0: check_global_quotas: Step is not scheduled"}));
}

TEST_F(Global, AUserAtMaxjobsCountsWhatRunsAndWhatIsReserved) {
    cmStep* s = parallel("0", 1, 1);
    s->user_rec->maxjobs = 2;
    s->user_rec->steps_running.increaseReal(1);
    // One step running out of 2 leaves room for this one. The virtual step added next brings the
    // count to 2, and there is no room left. The "2 is reserved" of the message includes the one
    // that is running.
    EXPECT_EQ(scheduler().check_global_quotas(s), 0);
    s->user_rec->steps_running.increaseVirtual(1);  // a hold of the timeline
    EXPECT_EQ(scheduler().check_global_quotas(s), -1);
    EXPECT_EQ(s->flags & kQuotaBits, static_cast<uint32_t>(Step::MAXJOBS_USER));
    EXPECT_EQ(reasonList(),
              (std::vector<std::string>{"maxjobs=2 is exceeded for user ann: 1 is running, 2 is reserved.\n"}));
    // The global check takes the quota's failure as a bypass with no room.
    int nodes, tasks;
    EXPECT_TRUE(check(s, nodes, tasks));
    // A failed quota gives 0 for both bounds, unlike a failed task limit, which leaves the room it
    // computed.
    EXPECT_EQ(nodes, 0);
    EXPECT_EQ(tasks, 0);
}

TEST_F(Global, EachQuotaLeavesOnlyItsOwnBit) {
    cmStep* s = parallel("0", 1, 1);
    // The limit below is set on the fixture's machine, so the test means something only if the
    // step points to that same machine.
    ASSERT_EQ(s->schedd_machine, schedd);
    schedd->max_jobs_scheduled = 0;
    EXPECT_EQ(scheduler().check_global_quotas(s), -1);
    EXPECT_EQ(s->flags & kQuotaBits, static_cast<uint32_t>(Step::MAX_JOBS_SCHEDULED));
    EXPECT_TRUE(
        listed("max_jobs_scheduled=0 is exceeded on Schedd machine schedd.example: 0 is running, 0 is "
               "reserved.\n"));

    // For these limits -1 means none and 0 admits no step at all. Lifting this one before setting
    // the next leaves a single cause, and the exact comparison of the bits then also proves that
    // the failed check cleared the bit of the one before.
    schedd->max_jobs_scheduled = -1;
    s->user_rec->maxjobs = 0;
    EXPECT_EQ(scheduler().check_global_quotas(s), -1);
    EXPECT_EQ(s->flags & kQuotaBits, static_cast<uint32_t>(Step::MAXJOBS_USER));

    struct Case {
        // Pointers to members, of which each case sets exactly one. The loop uses the one that is
        // not null to put the limit on the matching record.
        int GroupRec::*group;
        int ClassRec::*cls;
        int AuxClassRec::*uclass;
        uint32_t bit;
        const char* reason;
    } cases[] = {
        {&GroupRec::max_steps_running, nullptr, nullptr, Step::MAXJOBS_GROUP,
         "maxjobs=0 is exceeded for group grp: 0 is running, 0 is reserved.\n"},
        {nullptr, nullptr, &AuxClassRec::max_steps_running, Step::MAXJOBS_CLASS_USER,
         "maxjobs=0 is exceeded for class-user batch-ann: 0 is running, 0 is reserved.\n"},
        {nullptr, &ClassRec::max_steps_running, nullptr, Step::MAXJOBS_CLASS,
         "maxjobs=0 is exceeded for class batch: 0 is running, 0 is reserved.\n"},
    };
    s->user_rec->maxjobs = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        if (c.group) s->group_rec->*c.group = 0;
        if (c.cls) s->class_rec->*c.cls = 0;
        if (c.uclass) s->uclass->*c.uclass = 0;
        EXPECT_EQ(scheduler().check_global_quotas(s), -1);
        EXPECT_EQ(s->flags & kQuotaBits, c.bit);
        EXPECT_TRUE(listed(c.reason));
        // Taken back at once, or the next case would meet two limits and could fail for the wrong
        // one.
        if (c.group) s->group_rec->*c.group = -1;
        if (c.cls) s->class_rec->*c.cls = -1;
        if (c.uclass) s->uclass->*c.uclass = -1;
    }

    // Under another scheduler the class-user maxjobs is not tested and a pass clears the bits.
    useKind(Scheduler::HOLD_AND_DEFER);
    // The step still carries the class bit of the last case, so the zero below shows that it was
    // cleared as well as that the class-user limit was passed over.
    s->uclass->max_steps_running = 0;
    EXPECT_EQ(scheduler().check_global_quotas(s), 0);
    EXPECT_EQ(s->flags & kQuotaBits, 0u);
}

using GlobalDeathTest = Global;

// The suite name ends in DeathTest so that googletest runs it before the other suites. In the
// threadsafe style the child process starts the test program anew and runs this test from its
// beginning, SetUp included, up to the EXPECT_EXIT.
TEST_F(GlobalDeathTest, AStepOfAnUnavailableJobQueueDaemonIsFatal) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    cmStep* s = parallel("0", 1, 1);
    s->flags |= Step::SCHEDD_DOWN;
    // The call ends the child, which must exit with code 1 and print the message on standard
    // error. The text is a regular expression, so its dots match any character.
    EXPECT_EXIT(scheduler().check_global_quotas(s), testing::ExitedWithCode(1),
                "Schedd for step schedd.example.1.0 is not available.");
    // The parent never ran the fatal call, so its step still carries the flag. It is removed
    // before TearDown works on the step.
    s->flags &= ~Step::SCHEDD_DOWN;
}

}  // namespace
