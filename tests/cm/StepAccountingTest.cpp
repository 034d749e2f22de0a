/*
 * Builds steps by hand on two machines, charges them with increment_count, gives the charge back
 * with preempt_used_resources or decrement_count, and checks the counters on machines, classes,
 * user and group. The central idea is a snapshot: counters() is read before a charge and again
 * after the release, and the two must be equal. The fixture owns the cluster, machines and steps,
 * while a test sets the step's state and stages resources itself before it calls the accounting.
 * Further tests cover the links between preempting and preempted steps, the primary-adapter
 * information of parallel steps, and releases under the Hard scheduler.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cm/ClassRec.h"
#include "cm/GroupRec.h"
#include "cm/Hard.h"
#include "cm/RunClassRec.h"
#include "cm/UserRec.h"
#include "cm/cm.h"
#include "cm/cmJob.h"
#include "cm/cmMachine.h"
#include "cm/cmMhPartition.h"
#include "cm/cmStep.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/GnAggregateAdapter.h"
#include "job/GnNetworkUsage.h"
#include "job/GnResource.h"
#include "job/Node.h"
#include "job/NodeMachineUsage.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "support/CapturePrinter.h"
#include "support/SpaceTable.h"

namespace {

// Every counter the charge and the give-back move, read at one moment.
struct Counters {
    // Keys are dotted paths such as "node1.tasks_running" or "batch.cur_total_tasks". Equality
    // compares keys as well as numbers, so two snapshots match only if they cover the same
    // machines, classes and adapters.
    std::map<std::string, long long> values;
    bool operator==(const Counters& o) const { return values == o.values; }
};

// gtest prints both operands of a failed EXPECT_EQ through this operator. The map is sorted, so
// the two listings come out in the same order and can be compared row by row.
std::ostream& operator<<(std::ostream& os, const Counters& c) {
    for (const auto& [k, v] : c.values) os << "\n  " << k << " = " << v;
    return os;
}

// Default mode: two machines that have reported, each with one switch adapter and one
// consumable resource; two regular classes and the data-staging class; one user and group.
struct StepAccountingTest : SpaceTableTest {
    void SetUp() override {
        SpaceTableTest::SetUp();
        cluster = std::make_unique<GnCluster>();
        // The global pointer is put back in TearDown, because the cluster it is set to here dies
        // with the fixture.
        saved = GnConfig::this_cluster;
        GnConfig::this_cluster = cluster.get();
        cluster->scheduler_type = GANTREL_DEFAULT;
        for (const char* name : {"node1", "node2"}) {
            cmMachine* m = new cmMachine();
            // This reference is the fixture's own and is paired with the rel_ref in TearDown.
            m->get_ref(nullptr);
            m->setName(string(name));
            m->max_starters = 8;
            m->dstg_max_starters = 2;
            m->cm_flags |= cmMachine::STARTD_REPORTED;
            GnAggregateAdapter* a = new GnAggregateAdapter();
            a->adapterName(string("sn0"));
            // Must equal the network id given to GnNetworkUsage in runningStep; that match ties a
            // step's window use to this adapter.
            a->networkId(7);
            m->addAdapter(a);
            m->resourceList().addResource(new GnResource(string("ConsumableMemory"), 1000));
            machines.push_back(m);
        }
    }
    void TearDown() override {
        // Steps are let go before the machines their nodes were given, and this_cluster is
        // restored only after both, so the fixture's cluster is still in place while they are
        // released.
        for (cmStep* s : steps) s->rel_ref(nullptr);
        for (cmMachine* m : machines) m->rel_ref(nullptr);
        GnConfig::this_cluster = saved;
        SpaceTableTest::TearDown();
    }

    // A running step of the class with one node per machine, `tasks` tasks on each, one
    // windowed network usage on network 7, and `memory` of the consumable resource staged
    // per machine as the tracker stages it.
    cmStep* runningStep(const char* id, ClassRec* cls, int tasks, int usage = Step::SHARED) {
        // Only builds the step: nothing is charged until the test calls increment_count. With two
        // machines, tasks = 3 gives two nodes of three tasks each, six in all.
        cmStep* s = new cmStep();
        s->get_ref(nullptr);
        s->id(string(id));
        s->state_code = Step::RUNNING;
        s->node_usage = usage;
        s->class_rec = cls;
        s->user_rec = &user;
        s->group_rec = &group;
        s->stepVars(new StepVars());
        // The staging flag follows from the class, so a test gets a data-staging step just by
        // passing dstg.
        if (cls->isDataStage()) s->stepVars()->flags |= StepVars::DSTG_INBOUND;
        for (cmMachine* m : machines) {
            Node* n = new Node();
            Task* t = new Task();
            t->instances_per_node = tasks;
            n->addTask(t);
            Node::machine_cursor_t c = nullptr;
            // One instance of the node on this machine, so the machine's share of the step is
            // exactly `tasks`.
            n->addMachine(m, c)->count(1);
            s->addNode(n);
        }
        ContextList<GnNetworkUsage>::cursor_t uc = nullptr;
        s->networkUsages.insert_last(new GnNetworkUsage(7, 0, string("mpi"), 0, 1, 1, 0, false, 0), uc);
        // Registers the step for the rel_ref in TearDown, which pairs with the get_ref above.
        steps.push_back(s);
        return s;
    }
    // The tracker's staging of the consumable resources, which the charge consumes.
    void stageResources(int amount) {
        // The requirement sits on the machine's resource, not on the step, so it has to be staged
        // right before the increment_count it is meant for. The reset makes a new amount replace
        // the old one: 50 and then 100 asks for 100, not 150.
        for (cmMachine* m : machines) {
            GnResource* r = m->resourceList().getResource(string("ConsumableMemory"), 0);
            r->amount().resetRequirement();
            r->amount().increaseRequirement(amount);
        }
    }

    // Walks all machines and all three classes whether or not a step touched them, so that a
    // charge landing on the wrong class or machine shows up as a difference too.
    Counters counters() {
        Counters c;
        for (cmMachine* m : machines) {
            std::string p = m->name().c_str();
            c.values[p + ".tasks_running"] = m->tasks_running.getReal();
            c.values[p + ".dstg_tasks_running"] = m->dstg_tasks_running.getReal();
            c.values[p + ".steps_running"] = m->steps_running.getReal();
            c.values[p + ".exclusive_use"] = m->exclusive_use.getReal();
            // This is the length of a list of steps, not a counter of tasks: one waiting step adds
            // 1 however many tasks it has.
            c.values[p + ".unaccounted"] = m->unaccounted_recovery_steps_list.count;
            for (ClassRec* cls : {&batch, &small, &dstg}) {
                RunClassRec* rc = m->get_runclass(cls);
                c.values[p + "." + cls->className() + ".count"] = rc->count.getReal();
                c.values[p + "." + cls->className() + ".preempted"] = rc->preempted_tasks;
            }
            GnResource* r = m->resourceList().getResource(string("ConsumableMemory"), 0);
            c.values[p + ".memory_used"] = static_cast<long long>(r->amount().getReal());
            // A null cursor starts the walk at the first adapter; next returns null after the
            // last.
            UiList<GnAdapter>::cursor_t ac = nullptr;
            for (GnAdapter* a = m->adapterList().next(ac); a; a = m->adapterList().next(ac))
                c.values[p + "." + a->adapterName().c_str() + ".use"] = a->useCount.getReal();
        }
        for (ClassRec* cls : {&batch, &small, &dstg})
            c.values[std::string(cls->className()) + ".cur_total_tasks"] = cls->cur_total_tasks.getReal();
        c.values["user.cur_total_tasks"] = user.cur_total_tasks.getReal();
        c.values["group.cur_total_tasks"] = group.cur_total_tasks.getReal();
        return c;
    }

    // Declared first, so it is built before the other members and destroyed after them. Tests
    // reach the scheduler and the step path through it.
    cm process;
    std::unique_ptr<GnCluster> cluster;
    GnCluster* saved = nullptr;
    std::vector<cmMachine*> machines;
    std::vector<cmStep*> steps;
    // The classes, user and group are plain members to which steps hold bare pointers; TearDown
    // releases the steps while these still exist.
    ClassRec batch{"batch"};
    ClassRec small{"small"};
    ClassRec dstg{"data_stage"};
    UserRec user;
    GroupRec group;
};

}  // namespace

TEST_F(StepAccountingTest, ChargeRaisesWhatTheStepUsesOnEachMachine) {
    // NOT_SHARED is what makes exclusive_use rise to 1 below; the default usage is SHARED.
    cmStep* s = runningStep("node1.1.0", &batch, 3, Step::NOT_SHARED);
    stageResources(100);
    s->increment_count();
    for (cmMachine* m : machines) {
        EXPECT_EQ(m->tasks_running.getReal(), 3);
        EXPECT_EQ(m->steps_running.getReal(), 1);
        EXPECT_EQ(m->exclusive_use.getReal(), 1);
        EXPECT_EQ(m->get_runclass(&batch)->count.getReal(), 3);
        // The charge goes to the step's own class only.
        EXPECT_EQ(m->get_runclass(&small)->count.getReal(), 0);
        EXPECT_EQ(m->resourceList().getResource(string("ConsumableMemory"), 0)->amount().getReal(), 100u);
        UiList<GnAdapter>::cursor_t ac = nullptr;
        EXPECT_EQ(m->adapterList().next(ac)->useCount.getReal(), 3);  // one instance per task
    }
    // Totals run over both machines: 3 tasks on each of 2 machines make 6.
    EXPECT_EQ(batch.cur_total_tasks.getReal(), 6);
    EXPECT_EQ(user.cur_total_tasks.getReal(), 6);
    EXPECT_EQ(group.cur_total_tasks.getReal(), 6);
    EXPECT_EQ(s->run_mach_count, 2);
    EXPECT_EQ(s->first_machine, machines[0]);
    EXPECT_TRUE(s->windows_held);
}

TEST_F(StepAccountingTest, DataStagingTasksAreChargedAndGivenBackOnTheirOwnCounter) {
    Counters start = counters();
    cmStep* s = runningStep("node1.2.0", &dstg, 1);
    s->increment_count();
    EXPECT_EQ(machines[0]->dstg_tasks_running.getReal(), 1);
    EXPECT_EQ(machines[0]->tasks_running.getReal(), 0);
    // The preemption already takes the staging task off its counter, so the decrement_count that
    // follows must not take it off again; a second subtraction would leave -1 and fail the final
    // comparison.
    s->preempt_used_resources();
    EXPECT_EQ(machines[0]->dstg_tasks_running.getReal(), 0);
    EXPECT_EQ(machines[0]->tasks_running.getReal(), 0);  // not the regular counter
    s->decrement_count();
    EXPECT_EQ(counters(), start);
}

// The three roads of a step in default mode, each from a charge back to the starting counters,
// with a step of another class running beside it all the time.
TEST_F(StepAccountingTest, EveryRoadGivesBackExactlyWhatTheChargeTook) {
    cmStep* other = runningStep("node2.9.0", &small, 1);
    stageResources(50);
    other->increment_count();
    // Taken after the other step's charge, so the baseline on each machine already holds its 1
    // task and 50 of memory. A release that merely zeroed the counters would fail against it.
    Counters start = counters();

    {
        SCOPED_TRACE("completes");
        cmStep* s = runningStep("node1.3.0", &batch, 2, Step::NOT_SHARED_STEP);
        stageResources(100);
        s->increment_count();
        // Guards the comparison below: if the charge did nothing, returning to the start would
        // prove nothing.
        EXPECT_NE(counters(), start);
        s->state_code = Step::COMPLETED;
        s->decrement_count();
        // The other step's exclusive use is not the step's to keep: it is shared.
        EXPECT_EQ(counters(), start);
    }
    {
        SCOPED_TRACE("preempted, then removed");
        cmStep* s = runningStep("node1.4.0", &batch, 2);
        stageResources(100);
        s->increment_count();
        s->previous_state = Step::RUNNING;
        s->state_code = Step::PREEMPTED;
        s->preempt_used_resources();
        EXPECT_TRUE(s->preempted_resources_released);
        // The two tasks per machine are now counted as preempted on the class instead of running.
        EXPECT_EQ(machines[0]->get_runclass(&batch)->preempted_tasks, 2);
        s->previous_state = Step::PREEMPTED;
        s->state_code = Step::REMOVED;
        // Only what the preemption left is still to be returned. On node1 tasks_running went 1, 3,
        // 1; subtracting the step's 2 tasks again would give -1.
        s->decrement_count();
        EXPECT_EQ(counters(), start);
    }
    {
        SCOPED_TRACE("preempted, resumed, completed");
        cmStep* s = runningStep("node1.5.0", &batch, 2);
        stageResources(100);
        s->increment_count();
        s->state_code = Step::PREEMPTED;
        s->preempt_used_resources();
        // The resume charges the step again, as queuing it as running does.
        s->state_code = Step::RESUME_PENDING;
        // Clears the 100 staged for the first charge, so the second increment_count does not find
        // it again.
        stageResources(0);
        s->increment_count();
        // The new charge clears the released mark and takes the tasks off the preempted count, so
        // the decrement_count below has a running step's charge to return.
        EXPECT_FALSE(s->preempted_resources_released);
        EXPECT_EQ(machines[0]->get_runclass(&batch)->preempted_tasks, 0);
        s->state_code = Step::COMPLETED;
        s->decrement_count();
        EXPECT_EQ(counters(), start);
    }
}

TEST_F(StepAccountingTest, MachineWhoseDaemonHasNotReportedKeepsTheStepUncharged) {
    // Cleared before the charge, since increment_count is where the machine's report matters.
    machines[1]->cm_flags &= ~cmMachine::STARTD_REPORTED;
    Counters start = counters();
    cmStep* s = runningStep("node1.6.0", &batch, 2);
    s->increment_count();
    // The step waits on the machine's list of unaccounted steps, and the release has to take it
    // off again as well as lower the counts.
    EXPECT_EQ(machines[1]->unaccounted_recovery_steps_list.count, 1);
    EXPECT_EQ(machines[1]->tasks_running.getReal(), 2);  // the counts are charged all the same
    s->decrement_count();
    EXPECT_EQ(machines[1]->unaccounted_recovery_steps_list.count, 0);
    EXPECT_EQ(counters(), start);
}

TEST_F(StepAccountingTest, ReleaseHandsThePreemptedStepsOnToTheReleasedStepsPreemptor) {
    cmStep* p = runningStep("P", &batch, 1);
    cmStep* x = runningStep("X", &batch, 1);
    cmStep* q = runningStep("Q", &batch, 1);
    // Steps name each other by id string, so they must be in the global path for the release to
    // find them.
    for (cmStep* s : {p, x, q}) process.global_steppath.enqueue(s, &const_cast<string&>(s->id()));
    // Builds the chain P preempted X, X preempted Q. Each link is recorded on both sides: the
    // victim's preemptingStepId and the preemptor's preemptedStepIds.
    x->preemptingStepId = "P";
    p->preemptedStepIds.insert(string("X"));
    p->takes_over_windows = true;
    q->preemptingStepId = "X";
    x->preemptedStepIds.insert(string("Q"));
    x->increment_count();
    x->decrement_count();
    EXPECT_STREQ(q->preemptingStepId.c_str(), "P");
    // P's list held X and now holds Q: the released step is removed and its victim takes its
    // place, so the size stays 1.
    ASSERT_EQ(p->preemptedStepIds.size(), 1);
    EXPECT_STREQ(p->preemptedStepIds[0].c_str(), "Q");
    EXPECT_EQ(x->preemptedStepIds.size(), 0);
    EXPECT_TRUE(p->takes_over_windows);

    // A preemptor that does not list the step: its victims are left without a preemptor.
    cmStep* y = runningStep("Y", &batch, 1);
    process.global_steppath.enqueue(y, &const_cast<string&>(y->id()));
    // The link is one-sided this time: Y names P, but P's list holds only Q.
    y->preemptingStepId = "P";
    y->preemptedStepIds.insert(string("Q"));
    q->preemptingStepId = "Y";
    y->increment_count();
    y->decrement_count();
    EXPECT_STREQ(q->preemptingStepId.c_str(), "");
    // Y's own list is left as it was here, unlike X's above, which was emptied when its victims
    // were handed on.
    EXPECT_EQ(y->preemptedStepIds.size(), 1);
    // Takes the steps out of the path before TearDown releases them.
    for (cmStep* s : {p, x, q, y}) process.global_steppath.dequeue(&const_cast<string&>(s->id()));
}

// ---------------------------------------------------------------------------------------------
// Primary-adapter information of a halvex parallel step

TEST_F(StepAccountingTest, HalvexStepGetsThePxdHostsAndEveryMachinesPrimaryAdapter) {
    machines[0]->setPrimaryAdapter(string("ib0"), string("net-a"));
    machines[1]->setPrimaryAdapter(string("ib1"), string(""));
    cluster->default_physnet = "default-net";
    cmJob job;
    cmStep* s = runningStep("node1.7.0", &batch, 1);
    s->job(&job);
    s->job_type = Step::PARALLEL;
    StepVars* v = s->stepVars();
    v->flags |= StepVars::HALVEX;

    // Not checkpointable, not parallel or not halvex: nothing to do.
    v->ckpt_setting = StepVars::CKPT_NOT_CHECKPOINTABLE;
    // The call returns 0 both when it skips the step and when it succeeds, so the empty pxd_host
    // is what shows that it was skipped.
    EXPECT_EQ(s->halvexAddPxrPxdAdapterInfo(), 0);
    EXPECT_TRUE(s->pxd_host.empty());
    v->ckpt_setting = StepVars::CKPT_CHECKPOINTS;
    s->job_type = Step::SERIAL;
    EXPECT_EQ(s->halvexAddPxrPxdAdapterInfo(), 0);
    EXPECT_TRUE(s->pxd_host.empty());
    s->job_type = Step::PARALLEL;

    // A batch job: the PXD host is the step's first machine.
    EXPECT_EQ(s->halvexAddPxrPxdAdapterInfo(), 0);
    EXPECT_STREQ(s->pxd_host.c_str(), "node1");
    EXPECT_STREQ(s->pxd_adapter_name.c_str(), "ib0");
    EXPECT_STREQ(s->physical_network.c_str(), "net-a");
    std::vector<std::string> names;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node* n = s->nodes().next(nc); n; n = s->nodes().next(nc)) {
        Node::machine_cursor_t mc = nullptr;
        for (auto* a = n->machines()._list.next(mc); a; a = n->machines()._list.next(mc))
            names.push_back(a->attribute->primary_adapter_name.c_str());
    }
    // Each machine gets its own adapter name, in node order, not the PXD host's name repeated.
    EXPECT_EQ(names, (std::vector<std::string>{"ib0", "ib1"}));

    // A PXD host whose adapter has no physical network takes the cluster's default.
    std::swap(machines[0], machines[1]);
    // runningStep adds nodes in the order of the machines vector, so while the two are swapped
    // node2 becomes this step's first machine and hence its PXD host. The second swap restores the
    // order for the code below.
    cmStep* t = runningStep("node1.8.0", &batch, 1);
    std::swap(machines[0], machines[1]);
    t->job(&job);
    t->job_type = Step::PARALLEL;
    t->stepVars()->flags |= StepVars::HALVEX;
    t->stepVars()->ckpt_setting = StepVars::CKPT_CHECKPOINTS;
    EXPECT_EQ(t->halvexAddPxrPxdAdapterInfo(), 0);
    EXPECT_STREQ(t->pxd_host.c_str(), "node2");
    EXPECT_STREQ(t->physical_network.c_str(), "default-net");

    // A machine without primary-adapter information fails the step's information.
    machines[1]->setPrimaryAdapter(string(""), string(""));
    // The step's PXD host, node1, still has its adapter; node2 alone lacking one is enough to fail
    // the call.
    EXPECT_EQ(s->halvexAddPxrPxdAdapterInfo(), -1);
    // The job is a local that ends with this test body, while the steps live until TearDown, so
    // they are detached from it first.
    s->job(nullptr);
    t->job(nullptr);
}

TEST_F(StepAccountingTest, InteractiveHalvexStepNeedsItsSubmittingMachine) {
    cmJob job;
    // With this mode the host is looked up by submitHost rather than taken from the step's first
    // machine, and no machine is called "nowhere".
    job.mode = 1;
    job.submitHost = "nowhere";
    cmStep* s = runningStep("node1.9.0", &batch, 1);
    s->job(&job);
    s->job_type = Step::PARALLEL;
    s->stepVars()->flags |= StepVars::HALVEX;
    s->stepVars()->ckpt_setting = StepVars::CKPT_CHECKPOINTS;
    ScopedCapture cap(D_ALWAYS);
    EXPECT_EQ(s->halvexAddPxrPxdAdapterInfo(), -1);
    EXPECT_NE(cap->all().find("Cannot find machine nowhere."), std::string::npos);
    // The failed lookup leaves the field empty rather than holding the unknown name.
    EXPECT_TRUE(s->pxd_host.empty());
    s->job(nullptr);
}

TEST_F(StepAccountingTest, PreemptedStepKeepsItsWindowsWithPreemptionSupportThree) {
    cluster->preemption_support = 3;
    Counters start = counters();
    cmStep* s = runningStep("node1.10.0", &batch, 2);
    s->increment_count();
    s->state_code = Step::PREEMPTED;
    s->preempt_used_resources();
    EXPECT_TRUE(s->windows_held);
    // Preemption splits the charge here: the 2 tasks leave tasks_running, but the 2 window uses
    // stay on the adapter.
    EXPECT_EQ(counters().values["node1.sn0.use"], 2);
    EXPECT_EQ(counters().values["node1.tasks_running"], 0);
    // The resume charges the counts again but not the windows the step still holds.
    s->state_code = Step::RESUME_PENDING;
    s->increment_count();
    // Still 2; charging the windows again on resume would give 4, and the single release below
    // could not bring that back to the start.
    EXPECT_EQ(counters().values["node1.sn0.use"], 2);
    s->decrement_count();
    EXPECT_EQ(counters(), start);
}

TEST_F(StepAccountingTest, BackfillReleaseOfAStepWithoutRealResourcesChangesNothing) {
    // The scheduler object is replaced while the cluster's scheduler_type stays as SetUp left it.
    process.scheduler = new Hard;
    cmStep* s = runningStep("node1.11.0", &batch, 2);
    // A marker value: the step was never charged, so a release that wrongly subtracted its 2 tasks
    // would turn 5 into 3.
    machines[0]->tasks_running.setReal(5);
    Counters before = counters();
    ScopedCapture cap(D_STEP);
    s->decrement_count();
    EXPECT_EQ(counters(), before);
    EXPECT_NE(cap->all().find("Step node1.11.0 does not consume real resources. No action taken."), std::string::npos);
}

TEST_F(StepAccountingTest, ReleasedTorusStepLeavesItsPartitionAndItsSize) {
    cmMhPartition* part = new cmMhPartition();
    // The test keeps its own reference so that the partition can still be read after the step has
    // let go of it.
    part->get_ref(nullptr);
    cmStep* s = runningStep("node1.12.0", &batch, 1);
    s->job_type = Step::TORUS_JOB;
    s->mh_step_size = 32;
    s->mh_resources_held = true;
    s->mhPartition(part);
    // Step and partition point at each other, and the release has to clear both ends.
    part->step = s;
    s->increment_count();
    // Opened after the charge, so the captured text comes from the release alone.
    ScopedCapture cap(D_SCHED);
    s->decrement_count();
    EXPECT_EQ(part->step, nullptr);
    EXPECT_EQ(s->mh_partition, nullptr);
    EXPECT_EQ(s->mhStepSize(), 0);
    EXPECT_FALSE(s->mh_resources_held);
    // The message carries the old size, 32, so it is built before the size is reset. The state
    // reads Running because the test never changes it.
    EXPECT_NE(cap->all().find("step node1.12.0 in Running: mhStepSize=32 is to be reset to 0"), std::string::npos);
    EXPECT_NE(cap->all().find("step node1.12.0 clear network usage."), std::string::npos);
    EXPECT_EQ(s->networkUsages._list.count, 0);
    part->rel_ref(nullptr);
}

TEST_F(StepAccountingTest, BackfillReleaseOfAStepPreemptedBeforeKeepsTheCountsAndFreesTheResources) {
    process.scheduler = new Hard;
    cmStep* s = runningStep("node1.13.0", &batch, 2);
    // This test never calls increment_count, so the machine list and the REAL_RESOURCES flag are
    // set up by hand.
    s->refreshMachineList();
    s->cm_flags |= cmStep::REAL_RESOURCES;
    s->previous_state = Step::PREEMPTED;
    s->state_code = Step::REMOVED;
    // What the tracker charged for other steps stays; the step's own consumption goes back.
    machines[0]->tasks_running.setReal(5);
    // The step has 2 tasks on this machine, so an unwanted give-back would show as 3 here and in
    // tasks_running.
    machines[0]->get_runclass(&batch)->count.setReal(5);
    GnResource* memory = machines[0]->resourceList().getResource(string("ConsumableMemory"), 0);
    // Consumed under the step's id on node1, so the release has exactly 100 to return there.
    memory->consume(100, s->id());
    s->decrement_count();
    EXPECT_EQ(machines[0]->tasks_running.getReal(), 5);
    EXPECT_EQ(machines[0]->get_runclass(&batch)->count.getReal(), 5);
    EXPECT_EQ(memory->amount().getReal(), 0u);
    // The flag marks a step that still holds resources; clearing it is what turns the second
    // release into the logged no-op.
    EXPECT_FALSE(s->cm_flags & cmStep::REAL_RESOURCES);
    // Given back once: a second release only says so.
    ScopedCapture cap(D_STEP);
    s->decrement_count();
    EXPECT_NE(cap->all().find("does not consume real resources. No action taken."), std::string::npos);
}
