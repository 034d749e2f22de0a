/*
 * Checks how a step works out its system priority from the cluster's SYSPRIO expression, and the
 * lookups and scheduling state around it. calculate_sysprio first refreshes the step's stored
 * variables from the user, group and fair share records, then evaluates the expression against
 * them; fetch by name reads the stored values. Further tests cover fetch by number, the state
 * noted when a step arrives in a transaction, and the top dog data with its log. The cluster
 * pointer, the fair share switches and the running thread's transaction are shared beyond one
 * test, so they are put back afterwards.
 */
#include <gtest/gtest.h>

#include <string>

#include "cm/model/GroupRec.h"
#include "cm/model/TopDog.h"
#include "cm/model/UserRec.h"
#include "cm/core/cm.h"
#include "cm/model/cmFairShare.h"
#include "cm/model/cmFairShareData.h"
#include "cm/model/cmFairShareHashtable.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmStep.h"
#include "config/Expr.h"
#include "config/GnCluster.h"
#include "job/FairShare.h"
#include "log/dprintf.h"
#include "model/ElementArray.h"
#include "thread/Clock.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"
#include "support/FieldMessages.h"
#include "thread/Thread.h"
#include "trans/OutboundTransAction.h"


namespace {

bool has(CapturePrinter& p, const std::string& text) { return p.all().find(text) != std::string::npos; }

// A step of user "ann" and group "grp" with user and group records, under a cluster whose SYSPRIO
// the test sets.
class CmStepPriorityTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_cluster = GnConfig::this_cluster;
        GnConfig::this_cluster = &cluster;
        job = makeJob("p.1", "ann");
        step = makeStep("p.1.0", job);
        step->stepVars()->group_name = "grp";
        step->user_rec = &user;
        step->group_rec = &group;
        // The counts differ in digit or power of ten (3, 2, 7 for the user, 30, 20, 70 for the
        // group), so a sum shows which variables went into it.
        user.steps_queued = 3;
        user.steps_running.setReal(2);
        user.total_steps = 7;
        user.fair_shares = 100;
        group.steps_queued = 30;
        group.steps_running.setReal(20);
        group.total_steps = 70;
        group.fair_shares = 1000;
    }
    void TearDown() override {
        step->rel_ref(nullptr);
        job->rel_ref(nullptr);
        GnConfig::this_cluster = saved_cluster;
        // The switch and both rates are static and would otherwise carry over into the next test.
        FairShare::isOn = 0;
        cmFairShare::cpu_per_share = cmFairShare::cnode_seconds_per_share = 0.0;
    }
    void sysprio(const char* text) {
        // The expression set before is freed first, so a test may call this more than once.
        free_expr(cluster.sysprio);
        cluster.sysprio = scan(text);
        ASSERT_NE(cluster.sysprio, nullptr) << text;
    }
    void usage(const char* key, int used, int mh) {
        cmFairShareData* d = new cmFairShareData;
        d->label = key;
        // With a rate of 0 the usage below is 0 too and these preset shares stand. With a rate of
        // 5.0 and 20 shares the usage is 20.5 * 5 = 102.5, which divides back to 20.5 and
        // truncates to 20.
        d->used_shares = used;
        d->used_mh_shares = mh;
        // The usage those shares are worth at the rates in force, aged up to now: the lookup
        // ages the record and recomputes the shares of a kind whose rate is above 0 (half a
        // share more, so that a second's ageing truncates to the same shares).
        d->Cpu = (used + 0.5) * cmFairShare::cpu_per_share;
        d->Mhu = (mh + 0.5) * cmFairShare::cnode_seconds_per_share;
        d->time_stamp = static_cast<int32_t>(Clock::time());
        process.fair_share_table->insert(key, d, nullptr);
    }
    int valueOf(const char* name) {
        // The caller owns the element fetch returns and must deallocate it. EXPECT_NE does not
        // stop the function, hence the separate null check; -999 marks a failed lookup.
        Element* e = step->fetch(name);
        EXPECT_NE(e, nullptr) << name;
        if (!e) return -999;
        int v = -999;
        EXPECT_TRUE(e->to_int(v)) << name;
        e->deallocate();
        return v;
    }

    cm process;
    GnCluster cluster;
    GnCluster* saved_cluster = nullptr;
    UserRec user;
    GroupRec group;
    cmJob* job = nullptr;
    cmStep* step = nullptr;
};

}  // namespace

TEST_F(CmStepPriorityTest, VariablesAreRefreshedAndLookedUpWithoutRegardToCase) {
    sysprio("SYSPRIO = userqueuedjobs * 10000 + USERRUNNINGJOBS * 1000 + UserTotalJobs + GroupQueuedJobs * 100");
    ScopedCapture cap(D_ALWAYS | D_FULLDEBUG);
    // 30000 + 2000 + 7 + 3000 = 35007, the figure in the log line.
    EXPECT_EQ(step->calculate_sysprio(), 3 * 10000 + 2 * 1000 + 7 + 30 * 100);
    EXPECT_TRUE(has(*cap, "SYSPRIO for step p.1.0 is 35007 \n"));
    struct Case {
        const char* name;
        int value;
    };
    const Case cases[] = {
        {"GroupQueuedJobs", 30}, {"grouprunningjobs", 20}, {"GroupTotalJobs", 70}, {"UserQueuedJobs", 3},
        {"UserRunningJobs", 2},  {"UserTotalJobs", 7},     {"JobIsMeshara", 0},    {"qdate", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(valueOf(c.name), c.value) << c.name;
    // This one shows up without another calculate_sysprio, unlike the counts, which stay as last
    // refreshed.
    step->hold_time = 45;
    EXPECT_EQ(valueOf("userholdtime"), 45);
    // Other names are the job step's own.
    step->addAttribute("StepOwn", Element::allocate_int(17));
    EXPECT_EQ(valueOf("StepOwn"), 17);
    EXPECT_EQ(step->fetch("NoSuchName"), nullptr);
}

TEST_F(CmStepPriorityTest, MissingRecordsKeepTheirCountsAndATorusStepStaysMarked) {
    sysprio("SYSPRIO = UserQueuedJobs + GroupQueuedJobs + JobIsMeshara * 1000");
    step->calculate_sysprio();
    // Without records there is nothing to refresh from, so the 3 and 30 of the first calculation
    // remain and the 99 set below is not seen.
    step->user_rec = nullptr;
    step->group_rec = nullptr;
    user.steps_queued = 99;
    step->job_type = Step::TORUS_JOB;
    EXPECT_EQ(step->calculate_sysprio(), 3 + 30 + 1000);
    // JobIsMeshara is set for a torus step but not reset when the type changes, so the sum stays 3
    // + 30 + 1000 = 1033.
    step->job_type = Step::SERIAL;
    EXPECT_EQ(step->calculate_sysprio(), 1033);
}

TEST_F(CmStepPriorityTest, UnevaluableExpressionGivesZeroAndFixedPriorityWins) {
    sysprio("SYSPRIO = UnknownVariable + 1");
    ScopedCapture cap(D_ALWAYS | D_FULLDEBUG);
    EXPECT_EQ(step->calculate_sysprio(), 0);
    EXPECT_TRUE(has(*cap, "Cannot evaluate \"SYSPRIO\" for step p.1.0\n"));
    // No expression at all cannot be evaluated either.
    free_expr(cluster.sysprio);
    cluster.sysprio = nullptr;
    EXPECT_EQ(step->calculate_sysprio(), 0);

    cap->clear();
    // The flag is honoured before anything else: the result is 42 although the cluster has no
    // expression at this point, and nothing is logged.
    step->flags |= Step::FIXED_PRIORITY;
    step->fixed_prio = 42;
    user.steps_queued = 55;
    EXPECT_EQ(step->calculate_sysprio(), 42);
    EXPECT_EQ(cap->all(), "");
    // The 3 was stored by the earlier calls, whose evaluation failed, so refreshing does not
    // depend on a usable expression. The 55 is ignored because a fixed priority skips the refresh.
    EXPECT_EQ(valueOf("UserQueuedJobs"), 3);  // nothing refreshed
}

TEST_F(CmStepPriorityTest, FairShareValues) {
    // Every fair share variable is summed once, and the inputs 1, 10, 2, 20, 100 and 1000 add up
    // to 1133 only if all six arrive.
    sysprio("SYSPRIO = UserUsedShares + GroupUsedShares + UserUsedMhShares + GroupUsedMhShares + UserTotalShares + "
            "GroupTotalShares");
    struct Case {
        int on;
        double cpu, cnode;
        int expected;
        bool logged;
    };
    // Fair share has to be on and at least one rate above 0; otherwise even the total shares count
    // as 0, as the first two rows show.
    const Case cases[] = {
        {0, 1.0, 1.0, 0, false},                            // fair share off
        {1, 0.0, 0.0, 0, false},                            // nothing counted
        {1, 1.0, 0.0, 1 + 10 + 2 + 20 + 100 + 1000, true},  // one rate is enough
        {1, 0.0, 5.0, 1133, true},
    };
    for (const Case& c : cases) {
        FairShare::isOn = c.on;
        cmFairShare::cpu_per_share = c.cpu;
        cmFairShare::cnode_seconds_per_share = c.cnode;
        usage("USER_ann", 1, 2);
        usage("GROUP_grp", 10, 20);
        ScopedCapture cap(D_ALWAYS | D_FULLDEBUG | D_FAIRSHARE);
        EXPECT_EQ(step->calculate_sysprio(), c.expected);
        EXPECT_EQ(has(*cap, "FAIRSHARE: void cmStep::get_fair_share_values(): Step p.1.0: USER_ann: total_shares = "
                            "100, used_shares = 1, used_mh_shares = 2; GROUP_grp: total_shares = 1000, used_shares = "
                            "10, used_mh_shares = 20\n"),
                  c.logged);
        // This line depends on the switch alone, so it also appears in the second row, where no
        // values were gathered.
        EXPECT_EQ(has(*cap, "FAIRSHARE: SYSPRIO for step p.1.0 is"), c.on == 1);
    }
    // An owner without a usage record has used nothing.
    job->uname = "bob";
    EXPECT_EQ(step->calculate_sysprio(), 10 + 20 + 100 + 1000);
}

TEST_F(CmStepPriorityTest, FieldLookupsOfTheStep) {
    Element* e = step->fetch(static_cast<GN_Specification>(40003));
    ASSERT_NE(e, nullptr);
    int v = -1;
    EXPECT_TRUE(e->to_int(v));
    EXPECT_EQ(v, 0);  // never dispatched
    e->deallocate();
    step->dispatched(1234);
    e = step->fetch(static_cast<GN_Specification>(40003));
    EXPECT_TRUE(e->to_int(v));
    EXPECT_EQ(v, 1234);
    e->deallocate();
    // A time of 0 does not overwrite the stored dispatch time.
    step->dispatched(0);
    e = step->fetch(static_cast<GN_Specification>(40003));
    EXPECT_TRUE(e->to_int(v));
    EXPECT_EQ(v, 1234);  // the last dispatch time stays
    e->deallocate();

    step->preempt_wait_list.insert("p.2.0");
    step->preempt_wait_list.insert("p.3.0");
    e = step->fetch(static_cast<GN_Specification>(40078));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(static_cast<int>(e->sub_type()), 55);
    // The element stands over the step's own list and does not own it.
    ElementArray* array = dynamic_cast<ElementArray*>(e);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->vector(), &step->preempt_wait_list);
    EXPECT_EQ(array->owns(), 0);
    e->deallocate();
    ASSERT_EQ(step->preempt_wait_list.size(), 2);
    EXPECT_EQ(step->preempt_wait_list[1], "p.3.0");

    // Ids of the library step are the library's.
    e = step->fetch(SPEC_STEP_ID);
    ASSERT_NE(e, nullptr);
    string id;
    EXPECT_EQ(e->to_string(id), "p.1.0");
    e->deallocate();

    ScopedCapture cap(D_ALWAYS | D_FULLDEBUG);
    EXPECT_EQ(step->fetch(static_cast<GN_Specification>(49999)), nullptr);
    // An unknown number logs two messages, first that the field is not recognized and then that
    // the element is null, both naming the function and the number.
    auto lines = cap->lines();
    ASSERT_EQ(lines.size(), 2u);
    const std::string fn = "virtual Element* cmStep::fetch(GN_Specification)";
    EXPECT_EQ(lines[0], fieldMessage(FIELD_NOT_RECOGNIZED_TEXT, fn, 49999));
    EXPECT_EQ(lines[1], fieldMessage(FIELD_NULL_ELEMENT_TEXT, fn, 49999));
    EXPECT_NE(lines[0].find("(49999)\n"), std::string::npos);
}

namespace {

class RoutedTransaction : public OutboundTransAction {
public:
    RoutedTransaction(int command, int lower, int upper) : OutboundTransAction(command, GN_STREAM_SOCKET) {
        setLowerRoute(lower);
        setUpperRoute(upper);
    }
    void do_command() override {}
};

}  // namespace

TEST_F(CmStepPriorityTest, ArrivalStateIsNotedOnlyFromASendAll) {
    // The flag holds the upper route 3 in its top four bits, the lower route 2 in the next four
    // and the command 25 (0x19) at the bottom.
    RoutedTransaction sendAll(25, 2, 3);  // route flag 0x32000019
    RoutedTransaction query(31, 1, 3);
    Thread* self = Thread::running();
    step->state_code = Step::RUNNING;
    step->schedd_state = Step::IDLE;
    // Neither a thread without a transaction nor one with another route may change schedd_state,
    // yet verify_content still returns 1.
    for (RoutedTransaction* t : {static_cast<RoutedTransaction*>(nullptr), &query}) {
        self->set_transaction(t);
        ScopedCapture cap(D_ALWAYS);
        EXPECT_EQ(step->verify_content(), 1);
        EXPECT_EQ(step->schedd_state, Step::IDLE);
        EXPECT_EQ(cap->all(), "");
    }
    self->set_transaction(&sendAll);
    ScopedCapture cap(D_ALWAYS);
    EXPECT_EQ(step->verify_content(), 1);
    EXPECT_EQ(step->schedd_state, Step::RUNNING);
    EXPECT_EQ(cap->all(), "GN: Step p.1.0: Running from Schedd\n");
    // The transactions are locals of this test while the thread lives on, so its pointer must not
    // be left on them.
    self->set_transaction(nullptr);
}

TEST_F(CmStepPriorityTest, TopDogStateAndItsLog) {
    TopDog td;
    // With persistent false the step takes over the start time and the mark but keeps no pointer
    // to the data.
    td.startTime = 1000;
    td.persistent = false;
    step->setTopDogData(&td);
    EXPECT_EQ(step->is_top_dog, 1);
    EXPECT_EQ(step->top_dog, nullptr);  // its resources are not on the timeline
    EXPECT_EQ(step->estimatedStartTime(), 1000);
    td.persistent = true;
    step->setTopDogData(&td);
    EXPECT_EQ(step->top_dog, &td);

    struct Case {
        time_t start;
        const char* text;
    };
    // Each row is compared with the 1000 stored by setTopDogData. Printing does not store the new
    // time, so 1100 is an increase of 100 and not of 160 from the row before.
    const Case cases[] = {
        {940, "TD: Step p.1.0 remains a top dog, start time decreased by 60 seconds. Start time is "},
        {1000, "TD: Step p.1.0 remains a top dog, no change in start time. Start time is "},
        {1100, "TD: Step p.1.0 remains a top dog, start time increased by 100 seconds. Start time is "},
    };
    for (const Case& c : cases) {
        td.startTime = c.start;
        char when[64];
        // ctime_r ends its text with a newline, which also ends the log line, so the whole capture
        // can be compared. It needs at least 26 bytes of buffer.
        ctime_r(&c.start, when);
        ScopedCapture cap(D_ALWAYS | D_SCHED);
        step->printTopDogData(&td);
        EXPECT_EQ(cap->all(), std::string(c.text) + when);
    }
    // Without the scheduling category nothing is read: no messages lock is taken.
    {
        // Lock messages are captured here so that a lock taken on the way would show up.
        ScopedCapture cap(D_ALWAYS | D_LOCK);
        step->printTopDogData(&td);
        EXPECT_EQ(cap->all(), "");
    }
    // Clearing also forgets the start time, so the next print has nothing to compare with and
    // calls the step a new top dog.
    step->clearTopDogData();
    EXPECT_EQ(step->is_top_dog, 0);
    EXPECT_EQ(step->top_dog, nullptr);
    EXPECT_EQ(step->estimatedStartTime(), 0);
    ScopedCapture cap(D_ALWAYS | D_SCHED);
    step->printTopDogData(&td);
    EXPECT_EQ(cap->lines().size(), 1u);
    EXPECT_TRUE(has(*cap, "TD: Step p.1.0 is a new top dog. Start time is "));
}
