/*
 * Builds jobs on the sending side, passes them through encoding and decoding, and checks what
 * initialisation leaves in the central manager's copies. A test fills a job with sent() and
 * step(), receive() encodes it and puts the decoded copy in "jobpath", and arrive() initialises
 * the copy's steps; arrived() does both. Values for the outgoing job have to be set before
 * receive(), since later changes do not reach the copy. The account records, `process` and the
 * machine registry are shared by the jobs of one test, so totals and reference counts add up over
 * them.
 */
#include <gtest/gtest.h>
#include <sys/time.h>

#include <climits>
#include <iterator>
#include <string>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/model/GroupRec.h"
#include "cm/model/ScaleAcrossStepData.h"
#include "cm/model/UserRec.h"
#include "cm/core/cm.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "job/Node.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/CmRecords.h"
#include "support/CmSteps.h"
#include "support/ConfigFile.h"
#include "support/RoundTrip.h"
#include "trans/Machine.h"

namespace {

// Outgoing jobs name this one machine, so their steps share a single registry entry and TearDown
// has one name to look up.
const char kSchedd[] = "schedd.example";

// Users, groups and classes with stanzas of their own and the "default" stanzas that the others
// take. SYSPRIO reads the user's and the group's step totals.
const char kConfig[] =
    "SYSPRIO = UserTotalJobs * 100 + GroupTotalJobs\n"
    "default: type = user\n"
    "    priority = 5\n"
    "    max_steps_queued = 7\n"
    "ann: type = user\n"
    "    priority = 20\n"
    "default: type = group\n"
    "    priority = 3\n"
    "    max_steps_idle = 9\n"
    "grp: type = group\n"
    "    priority = 30\n"
    "default: type = class\n"
    "    priority = 1\n"
    "    max_steps_running = 11\n"
    "batch: type = class\n"
    "    priority = 40\n";

// Jobs as the intake takes them in: built as a job-queue daemon sends them, encoded into a
// record and decoded by the central manager's allocators, entered in "jobpath" under their
// identifier; then each step is initialised under "Update Queues" and "global_steppath" and
// entered in that tree, as the new-job processing does. Everything is given back when the test
// ends: the steps leave their trees and their jobs, the jobs "jobpath", the records their trees
// and the job-queue machine the registry.
class CmStepArrivalTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(config.load(kConfig), 1); }
    void TearDown() override {
        // Received jobs go first: their steps point to the account and class records and hold
        // references to the job-queue machine, which are removed further down.
        for (cmJob* j : received) leave(j);
        for (cmJob* j : outgoing) j->rel_ref(nullptr);
        forgetAccountRecords();
        forgetClassRecords(process);
        // The lookup finds nothing when a test stopped before the machine was made.
        if (Machine* m = Machine::find_machine(kSchedd, 0)) Machine::remove_machine(m);
    }

    // A job of `owner` on the job-queue daemon's machine, queued at `queued`, as it is sent.
    cmJob* sent(const char* id, const char* owner = "ann", int32_t queued = 1700000000) {
        cmJob* j = makeJob(id, owner);
        j->scheddHost = kSchedd;
        j->queued = queued;
        // The list takes over the reference that makeJob() gave. TearDown releases it, so a test
        // must not.
        outgoing.push_back(j);
        return j;
    }
    // A step of the job (held by the job only) of group and class, in `state`.
    static cmStep* step(cmJob* j, const char* id, int state = Step::UNEXPANDED, const char* group = "grp",
                        const char* cls = "batch", uint32_t svflags = 0) {
        cmStep* s = makeStep(id, j, state, svflags);
        s->stepVars()->group_name = group;
        s->stepVars()->class_name = cls;
        // The returned pointer outlives this release because the job still holds the step and
        // `outgoing` keeps the job until TearDown. A test can go on to set fields or add nodes
        // through it.
        s->rel_ref(nullptr);
        return s;
    }
    // The job as the intake decodes it, in "jobpath".
    cmJob* receive(cmJob* j) {
        // The record is a snapshot of the job at this moment, with the steps and nodes it has by
        // now.
        Element* e = decodeRecord(encodeRecord(*j));
        cmJob* got = dynamic_cast<cmJob*>(e);
        // ASSERT macros need a void function, so the failure is noted here and null returned for
        // the caller to assert on. A null from the decoder ends here too, as the cast of null
        // gives null.
        EXPECT_NE(got, nullptr);
        if (!got) return nullptr;
        // The test's own reference, given back at the end of leave(). "jobpath" takes another,
        // which is why the tests below count both.
        got->get_ref(nullptr);
        string key = got->id();
        EXPECT_EQ(process.jobpath.enqueue(got, &key), 1);
        received.push_back(got);
        return got;
    }
    void arrive(cmJob* j) {
        // Steps are taken in the order of the job's list; the arrival numbers follow from it.
        for (cmStep* s : steps(j)) EXPECT_TRUE(initializeStep(process, s));
    }
    cmJob* arrived(cmJob* j) {
        cmJob* got = receive(j);
        if (got) arrive(got);
        return got;
    }
    static std::vector<cmStep*> steps(cmJob* j) {
        // Copied out instead of walked in place, so that leave() can remove steps while it goes
        // through the result.
        std::vector<cmStep*> out;
        UiLink<JobStep>* c = nullptr;
        for (JobStep* s = j->steps().getFirstJobStep(c); s; s = j->steps().getNextJobStep(c))
            out.push_back(static_cast<cmStep*>(s));
        return out;
    }
    // The step leaves the step tree and its job's list, which destroys it.
    void drop(cmJob* j, cmStep* s) {
        // The key is copied and the tree entry taken out while the step still exists. An entry
        // left behind would point to freed storage once removeStep() has run. After drop() the
        // caller may not dereference `s`.
        string key = s->id();
        process.global_steppath.dequeue(&key);
        j->removeStep(s);
    }
    void leave(cmJob* j) {
        // Each initialised step holds a reference to the job, so the steps go first, then the
        // entry in "jobpath" and last the test's reference. That one keeps `j` alive for id() and
        // for the dequeue.
        for (cmStep* s : steps(j)) drop(j, s);
        string key = j->id();
        process.jobpath.dequeue(&key);
        j->rel_ref(nullptr);
    }
    static std::vector<std::string> linesWith(CapturePrinter& p, const std::string& text) {
        std::vector<std::string> out;
        for (const std::string& l : p.lines())
            if (l.find(text) != std::string::npos) out.push_back(l);
        return out;
    }

    ConfigFile config;
    cm process;
    // Both lists hold plain pointers; destroying them releases nothing, so the references are
    // given back in TearDown.
    std::vector<cmJob*> outgoing;
    std::vector<cmJob*> received;
};

}  // namespace

TEST_F(CmStepArrivalTest, TransientArrivalStatesBecomeQueueableOnesWithOneLineEach) {
    struct Case {
        int arriving;
        int queued;
    };
    // The row number is the step's suffix: h.1.2 arrives as REMOVE_PENDING. The RUNNING row is the
    // control, a state that arrival has to leave as it is.
    const Case cases[] = {{Step::UNEXPANDED, Step::IDLE},
                          {Step::PENDING, Step::STARTING},
                          {Step::REMOVE_PENDING, Step::REMOVED},
                          {Step::COMPLETE_PENDING, Step::RUNNING},
                          {Step::RUNNING, Step::RUNNING}};
    cmJob* j = sent("h.1");
    for (size_t i = 0; i < std::size(cases); i++) {
        cmStep* s = step(j, ("h.1." + std::to_string(i)).c_str(), cases[i].arriving);
        // Marker values that show whether arrival wrote the fields: IDLE is none of the arriving
        // states, and 1000 lies far before the present.
        s->previous_state = Step::IDLE;
        s->state_time = 1000;
        s->schedd_state = cases[i].arriving;
    }
    cmJob* got = receive(j);
    ASSERT_NE(got, nullptr);
    ScopedCapture cap(D_ALWAYS);
    // Read before the arrival, so a change within the same second still passes the "not earlier"
    // check.
    int32_t before = static_cast<int32_t>(time(nullptr));
    arrive(got);

    std::vector<cmStep*> s = steps(got);
    ASSERT_EQ(s.size(), std::size(cases));
    for (size_t i = 0; i < s.size(); i++) {
        SCOPED_TRACE(s[i]->id().c_str());
        EXPECT_EQ(s[i]->state_code, cases[i].queued);
        EXPECT_EQ(s[i]->schedd_state, cases[i].queued);
        bool mapped = cases[i].arriving != cases[i].queued;
        // A mapped step remembers the transient state, not the one before it: h.1.1 arrives
        // PENDING with IDLE as its previous state and ends STARTING with PENDING as its previous
        // state.
        EXPECT_EQ(s[i]->previous_state, mapped ? cases[i].arriving : Step::IDLE);
        if (mapped) {
            EXPECT_GE(s[i]->state_time, before);
        } else {
            EXPECT_EQ(s[i]->state_time, 1000);
        }
        // Arrival numbers follow the order in which the steps are taken.
        if (i > 0) {
            EXPECT_EQ(s[i]->StepCnt, s[i - 1]->StepCnt + 1);
        }
    }
    // Four lines for five steps, as h.1.4 keeps its state. "old" is the previous state the step
    // arrived with, "cur" the state it arrived in and "new" the one it is queued in.
    EXPECT_EQ(
        linesWith(*cap, "state change"),
        (std::vector<std::string>{"GN: Step h.1.0: state change Idle(old)->Idle(cur)->Idle(new)\n",
                                  "GN: Step h.1.1: state change Idle(old)->Pending(cur)->Starting(new)\n",
                                  "GN: Step h.1.2: state change Idle(old)->Remove Pending(cur)->Removed(new)\n",
                                  "GN: Step h.1.3: state change Idle(old)->Complete Pending(cur)->Running(new)\n"}));
    // The job counts every step, as an active one.
    EXPECT_EQ(got->step_count, 5);
    // The step that became REMOVED is among the five as well.
    EXPECT_EQ(got->active_steps, 5);
    // The steps share the user ann and the group grp, so the records reached through the first
    // step hold the totals of all five.
    EXPECT_EQ(s[0]->user_rec->total_steps, 5);
    EXPECT_EQ(s[0]->group_rec->total_steps, 5);
}

TEST_F(CmStepArrivalTest, StepIsLinkedToItsRecordsOrToRecordsOfTheDefaultStanzas) {
    struct Case {
        const char* user;
        const char* group;
        const char* cls;
        int user_prio, group_prio, class_prio;
    };
    // The second names a user, group and class that the configuration does not know.
    const Case cases[] = {{"ann", "grp", "batch", 20, 30, 40}, {"zed", "nogroup", "noclass", 5, 3, 1}};
    // Jobs of both cases stay until TearDown and name the same machine, so its expected count
    // grows: 1 + 1 = 2 in the first pass, 1 + 2 = 3 in the second.
    int arrived_steps = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        std::string id = std::string("j.") + c.user;
        cmJob* j = sent(id.c_str(), c.user, 1700000100);
        cmStep* out = step(j, (id + ".0").c_str(), Step::UNEXPANDED, c.group, c.cls);
        out->q_sysprio = 9;
        // Two nodes, so that step_vector has to get two entries and run_mach has more than one
        // slot to look at.
        addNode(out, 1, 2);
        addNode(out, 1, 1);
        cmJob* got = arrived(j);
        ASSERT_NE(got, nullptr);
        cmStep* s = steps(got)[0];
        arrived_steps++;

        ASSERT_NE(s->schedd_machine, nullptr);
        EXPECT_STREQ(s->schedd_machine->name().c_str(), kSchedd);
        EXPECT_EQ(s->schedd_machine->display_ref(), 1 + arrived_steps);  // the registry's and each step's
        EXPECT_EQ(s->cm_job, got);
        EXPECT_EQ(got->display_ref(), 3);  // the test's, "jobpath"'s and the step's
        ASSERT_NE(s->user_rec, nullptr);
        ASSERT_NE(s->group_rec, nullptr);
        ASSERT_NE(s->class_rec, nullptr);
        EXPECT_STREQ(s->user_rec->name, c.user);
        EXPECT_STREQ(s->group_rec->name, c.group);
        EXPECT_STREQ(s->class_rec->name, c.cls);
        // Pointers are compared, not names: the step has to refer to the very record a lookup
        // returns, or its totals would be kept in a record that nobody else reads.
        EXPECT_EQ(s->user_rec, cm::do_get_user(const_cast<char*>(c.user)));
        EXPECT_EQ(s->class_rec, process.classpath.do_find(const_cast<char*>(c.cls)));
        // uclass and gclass are found in the user's and the group's record by class, so they have
        // to agree with the class record the step is linked to.
        EXPECT_EQ(s->uclass, s->user_rec->get_uclass(s->class_rec));
        EXPECT_EQ(s->uclass->owner, s->user_rec);
        EXPECT_EQ(s->gclass, s->group_rec->get_gclass(s->class_rec));
        EXPECT_EQ(s->gclass->class_rec, s->class_rec);
        // Limits and priorities come from the stanza of the name, else from "default".
        EXPECT_EQ(s->user_rec->maxqueued, 7);
        // The limits are equal in both cases because no named stanza sets one. grp has a stanza
        // with a priority only, so its max_steps_idle is still the 9 of "default": the defaults
        // are taken field by field, not stanza by stanza.
        EXPECT_EQ(s->group_rec->max_steps_idle, 9);
        EXPECT_EQ(s->class_rec->max_steps_running, 11);
        EXPECT_EQ(s->userSysprio, c.user_prio);
        EXPECT_EQ(s->groupSysprio, c.group_prio);
        EXPECT_EQ(s->classSysprio, c.class_prio);

        // Compared as a whole, not as a bit: no other mark may be set, JUST_ARRIVED included.
        EXPECT_EQ(s->cm_flags, cmStep::IN_JOB);
        EXPECT_EQ(s->queued_state, -1);
        EXPECT_EQ(s->queue_date, 1700000100);
        EXPECT_EQ(s->prio_queue_date, 1700000100);
        // QDate counts from the manager's start, while the two dates above keep the job's absolute
        // time.
        EXPECT_EQ(s->QDate, 1700000100 - process.start_time);
        EXPECT_EQ(s->exec_size, s->execSize());
        EXPECT_EQ(s->state_change_tv.tv_sec, 0);
        EXPECT_EQ(s->assigned_due_tv.tv_sec, 0);
        struct timeval now;
        // Read after the arrival, which makes it an upper bound. rescan_time is in microseconds
        // since start_time: 2 seconds and 5 microseconds after the start give 2000005.
        gettimeofday(&now, nullptr);
        EXPECT_GT(s->rescan_time, 0.0);
        EXPECT_LE(s->rescan_time, (now.tv_sec - process.start_time) * 1000000.0 + now.tv_usec);
        ASSERT_NE(s->run_mach, nullptr);
        // The slots are there from arrival on but empty, and run_mach_count says that none is
        // filled.
        EXPECT_EQ(s->run_mach[0], nullptr);
        EXPECT_EQ(s->run_mach[1], nullptr);
        EXPECT_EQ(s->run_mach_count, 0);
        ASSERT_EQ(s->step_vector.size(), 2);
        EXPECT_EQ(s->step_vector[0], nullptr);
        EXPECT_EQ(s->step_vector[1], nullptr);
        // SYSPRIO sees the user's and the group's first step.
        EXPECT_EQ(s->sysprio, 101);
        // 101 is 1 * 100 + 1. The second case gives the same, because zed and nogroup have records
        // of their own and the totals of ann and grp do not enter. The 9 the step arrived with
        // moves to prev_q_sysprio.
        EXPECT_EQ(s->q_sysprio, 101);
        EXPECT_EQ(s->prev_q_sysprio, 9);
    }
}

TEST_F(CmStepArrivalTest, DependencyTextSetsTheMarkAndTaskGeometryOrdersTheNodes) {
    cmJob* j = sent("h.3");
    step(j, "h.3.0")->dependency = "(h.3.1 == 0)";
    step(j, "h.3.1");
    cmStep* geo = step(j, "h.3.2");
    geo->task_geometry = "{(0,1) (2,3,4,5) (6,7,8,9) (10)}";
    // One node for each group of the geometry, with as many tasks as the group has: (0,1) is 2,
    // (2,3,4,5) and (6,7,8,9) are 4 each, (10) is 1.
    for (int count : {2, 4, 4, 1}) addNode(geo, 1, count);
    cmJob* got = receive(j);
    ASSERT_NE(got, nullptr);
    ScopedCapture cap(D_SCHED);
    arrive(got);
    std::vector<cmStep*> s = steps(got);

    EXPECT_NE(s[0]->flags & Step::DEPENDENCY, 0u);
    EXPECT_EQ(s[1]->flags & Step::DEPENDENCY, 0u);
    EXPECT_EQ(s[2]->flags & Step::DEPENDENCY, 0u);
    EXPECT_EQ(linesWith(*cap, "has dependency"), std::vector<std::string>{"Step h.3.0 has dependency\n"});
    // Without a task geometry no order is made; the dependency alone leaves the vector empty.
    EXPECT_EQ(s[0]->node_order.size(), 0);
    ASSERT_EQ(s[2]->node_order.size(), 4);
    std::vector<int> order;
    for (int k = 0; k < 4; k++) order.push_back(s[2]->node_order[k]);
    // Nodes 1 and 2 have four tasks each and keep their order, then comes node 0 with two and node
    // 3 with one.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 0, 3}));
    std::string log = cap->all();
    // Looked for as one piece, so the ordering has to follow the geometry line with nothing logged
    // in between.
    EXPECT_NE(log.find("Step h.3.2 has task geometry {(0,1) (2,3,4,5) (6,7,8,9) (10)}\n"
                       "Ordering:\n1 2 0 3 \n End ordering.\n"),
              std::string::npos);
}

TEST_F(CmStepArrivalTest, NodeOrderPutsTheMostTasksFirstAndTheFirstOfEqualOnes) {
    struct Case {
        std::vector<int> counts;
        std::vector<int> order;
    };
    // In the last case nodes 0 and 2 tie at 3 and stay in that order, then node 3 with 2 and node
    // 1 with 1 follow: 0, 2, 3, 1.
    const Case cases[] = {{{5}, {0}}, {{1, 1, 1}, {0, 1, 2}}, {{1, 3, 2}, {1, 2, 0}}, {{3, 1, 3, 2}, {0, 2, 3, 1}}};
    // The jobs stay in "jobpath" until TearDown, so each case needs an identifier of its own.
    int n = 0;
    for (const Case& c : cases) {
        std::string id = "o." + std::to_string(n++);
        cmJob* j = sent(id.c_str());
        cmStep* out = step(j, (id + ".0").c_str());
        // The text does not match the task counts below. It has to be there for an order to be
        // made, but the order comes from the nodes.
        out->task_geometry = "{(0)}";
        for (int count : c.counts) addNode(out, 1, count);
        cmJob* got = arrived(j);
        ASSERT_NE(got, nullptr);
        cmStep* s = steps(got)[0];
        std::vector<int> order;
        for (int k = 0; k < s->node_order.size(); k++) order.push_back(s->node_order[k]);
        EXPECT_EQ(order, c.order) << id;
    }
}

TEST_F(CmStepArrivalTest, JustArrivedOnlyUnderTheBackfillScheduler) {
    cmJob* j = sent("h.4");
    step(j, "h.4.0");
    cmJob* got = arrived(j);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(steps(got)[0]->cm_flags & cmStep::JUST_ARRIVED, 0);

    // The stanzas are loaded again together with the new setting, so the second job's user, group
    // and class are still configured.
    ASSERT_EQ(config.load("SCHEDULER_TYPE = BACKFILL\n" + std::string(kConfig)), 1);
    if (!process.scheduler) process.createScheduler();
    if (!cmStep::backfillRuns()) GTEST_SKIP() << "the process does not run the backfill scheduler yet";
    // The mark is decided while a step arrives, so the change of scheduler needs a step that
    // arrives after it.
    cmJob* b = sent("h.5");
    step(b, "h.5.0");
    cmJob* gotb = arrived(b);
    ASSERT_NE(gotb, nullptr);
    EXPECT_NE(steps(gotb)[0]->cm_flags & cmStep::JUST_ARRIVED, 0);
}

TEST_F(CmStepArrivalTest, StepWithoutStorageForItsMachineSlotsHasNoneAndIsStillLinked) {
    cmJob* j = sent("h.6");
    cmStep* out = step(j, "h.6.0");
    // Two nodes of INT_MAX instances would add up to 4294967294, which an int cannot hold. The
    // line expected below reports 2147483647.
    for (int k = 0; k < 2; k++) addNode(out)->max_instances = INT_MAX;
    cmJob* got = receive(j);
    ASSERT_NE(got, nullptr);
    ScopedCapture cap(D_ALWAYS);
    arrive(got);
    cmStep* s = steps(got)[0];
    // A null run_mach is thus a state that a fully linked step can be in, and readers of the slots
    // have to reckon with it.
    EXPECT_EQ(s->run_mach, nullptr);
    EXPECT_EQ(linesWith(*cap, "Insufficient storage"),
              std::vector<std::string>{"Insufficient storage for run_mach array of 2147483647 nodes.\n"});
    EXPECT_EQ(s->cm_job, got);
    EXPECT_NE(s->cm_flags & cmStep::IN_JOB, 0);
    EXPECT_EQ(s->step_vector.size(), 2);
}

TEST_F(CmStepArrivalTest, OnlyAScaleAcrossStepGetsItsRecordAndKeepsIt) {
    cmJob* j = sent("h.7");
    step(j, "h.7.0", Step::UNEXPANDED, "grp", "batch", StepVars::SCALE_ACROSS);
    step(j, "h.7.1");
    cmJob* got = arrived(j);
    ASSERT_NE(got, nullptr);
    std::vector<cmStep*> s = steps(got);
    ScaleAcrossStepData* record = s[0]->_scale_across_step_data;
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->step, s[0]);
    // A second call has to leave the record alone; a new one would lose the state the first had
    // gathered.
    s[0]->initializeScaleAcrossStepData();
    EXPECT_EQ(s[0]->_scale_across_step_data, record);
    EXPECT_EQ(s[1]->_scale_across_step_data, nullptr);
}

TEST_F(CmStepArrivalTest, DestroyingALinkedStepGivesBackItsKeyAndExactlyItsJobAndMachineReferences) {
    cmJob* j = sent("h.8");
    step(j, "h.8.0");
    step(j, "h.8.1");
    cmJob* got = arrived(j);
    ASSERT_NE(got, nullptr);
    std::vector<cmStep*> s = steps(got);
    // Dispatched first, so that the step holds a key for its destruction to give back.
    s[0]->dispatched(1000);
    uint32_t key = s[0]->job_key;
    ASSERT_TRUE(process.job_keys.inUse(key));
    // Kept in a local, like the key, because s[0] cannot be read after drop(). The registry's
    // reference keeps the machine itself alive.
    cmMachine* m = s[0]->schedd_machine;
    EXPECT_EQ(m->display_ref(), 3);    // the registry's and each step's
    EXPECT_EQ(got->display_ref(), 4);  // the test's, "jobpath"'s and each step's

    ScopedCapture cap(D_STEP);
    drop(got, s[0]);
    char entering[128];
    // Only the address held in s[0] is printed; the step is gone by now.
    snprintf(entering, sizeof entering, "Entering cmStep destructor for Step (%p)h.8.0\n", static_cast<void*>(s[0]));
    EXPECT_EQ(linesWith(*cap, "Entering cmStep destructor"), std::vector<std::string>{entering});
    EXPECT_FALSE(process.job_keys.inUse(key));
    // Each count falls by exactly one, 3 to 2 here and 4 to 3 for the job. The other step, h.8.1,
    // still holds its own pair.
    EXPECT_EQ(m->display_ref(), 2);
    EXPECT_EQ(got->display_ref(), 3);
    EXPECT_EQ(got->stepCount(), 1);
}
