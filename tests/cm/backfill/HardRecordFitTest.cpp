// Recording a backfill fit as a step's assignment and dropping it again, on queued steps of the
// process object and machines with consumable resources. The fits are accumulators filled as the
// placements fill them: per node a run list of allocations, each holding one reference.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/cmMhPartition.h"
#include "cm/model/cmStep.h"
#include "cm/sched/Accumulator.h"
#include "cm/sched/Machine_Allocation.h"
#include "cm/torus/cmMhWire.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/CpuUsage.h"
#include "job/GnResource.h"
#include "job/VirtualSpaces.h"
#include "support/CapturePrinter.h"
#include "support/LogText.h"
#include "support/QueuedSteps.h"
#include "support/SpaceTable.h"

namespace {

// The lock lines are captured together with the scheduler's own messages, so a single log shows
// how locking, promotion and recording follow each other.
constexpr uint64_t kLog = D_ALWAYS | D_SCHED | D_LOCK | D_TRACE;

// One allocation of a fit: the machine and the node's instances on it.
struct Use {
    // Null in the one case that builds an allocation without a machine; the fit is then expected
    // to be refused.
    cmMachine* machine;
    int runs = 1;
};
using Fit = std::vector<std::vector<Use>>;

// Holds what the tests share: one scheduler, one job, a cluster-wide licence and three machines.
// Fits and partitions are collected here with one reference each, so a test can hand them to the
// scheduler and leave their release to TearDown.
class RecordFit : public QueuedSteps, protected SpaceTable {
protected:
    void SetUp() override {
        fresh();
        QueuedSteps::SetUp();
        configure("default: type = machine\n    START = TRUE\n");
        process.scheduler = hard = new Hard;
        // The licence sits in the cluster's resource list and ConsumableMemory in each machine's,
        // which gives holdsResources both levels to examine.
        licence = new GnResource(string("licence"), 10);
        GnConfig::this_cluster->resourceList().addResource(licence);
        for (const char* name : {"A", "B", "C"}) {
            cmMachine* m = machine(name);
            m->resourceList().addResource(new GnResource(string("ConsumableMemory"), 1000));
            hosts.push_back(m);
        }
        j = job("schedd.example.1");
    }
    void TearDown() override {
        // Gives back the "test" reference that fit() took. The partitions' own references follow,
        // so a partition outlives the fits that point to it.
        for (Accumulator* a : fits) a->rel_ref("test");
        for (cmMhPartition* p : partitions) p->rel_ref(nullptr);
        // The steps leave their queues without assignments.
        for (cmStep* s : all) {
            s->writeLock("RecordFit::TearDown", __LINE__);
            // The single-step form is enough because the loop already visits the steps one by one,
            // each under its own write lock. Steps that were never assigned, or were already
            // dropped, pass through here too.
            hard->virtual_unassign_single_step(s);
            s->unLock("RecordFit::TearDown", __LINE__);
        }
        QueuedSteps::TearDown();
        fresh();
    }

    cmMachine* A() { return hosts[0]; }
    cmMachine* B() { return hosts[1]; }
    cmMachine* C() { return hosts[2]; }

    // A parallel step with one node per entry of `maxima` (minimum and maximum instances).
    cmStep* parallel(const char* name, const std::vector<int>& maxima, uint32_t flags = 0) {
        cmStep* s = step(j, name);
        s->job_type = Step::PARALLEL;
        s->stepVars()->flags |= flags;
        s->stepVars()->wall_clock_limit().hard(3600);
        // Minimum and maximum are both k, so {2, 1} makes one node of exactly two instances and
        // one of exactly one. The sum of the maxima matters to the tests: a single node of 2
        // refuses three allocations.
        for (int k : maxima) addNode(s, k, 1)->max_instances = k;
        return add(s);
    }
    // The accumulator of a fit with `lists` node lists (one per node of the fit by default).
    Accumulator* fit(const Fit& nodes, int lists = -1) {
        // A negative count means one list per node. An explicit count must not be below
        // nodes.size(), since the loop below indexes runlist by every entry of the fit.
        Accumulator* acc = new Accumulator(lists < 0 ? static_cast<int>(nodes.size()) : lists);
        // Paired with the rel_ref("test") in TearDown; the caller gets a borrowed pointer and must
        // not release it.
        acc->get_ref("test");
        for (size_t n = 0; n < nodes.size(); n++) {
            for (const Use& u : nodes[n]) {
                Machine_Allocation* a = new Machine_Allocation;
                // This reference belongs to the run list the allocation is inserted into, so
                // nothing here releases it.
                a->get_ref(nullptr);
                a->machine = u.machine;
                a->runs = u.runs;
                acc->runlist[n].insert_last(a);
            }
        }
        fits.push_back(acc);
        return acc;
    }
    void record(cmStep* s, Accumulator* acc) {
        // The recording promotes this lock to change the step, so a plain read lock would not do.
        // For a coscheduled set the scheduler releases it and takes it again before returning,
        // which keeps the unLock below balanced.
        s->promotableReadLock("RecordFit::record", __LINE__);
        hard->virtual_assign_step(s, acc);
        s->unLock("RecordFit::record", __LINE__);
    }
    void drop(cmStep* s) {
        // Dropping starts from a write lock, unlike recording. Passing one member of a coscheduled
        // set drops the other members as well.
        s->writeLock("RecordFit::drop", __LINE__);
        hard->virtual_unassign_step(s);
        s->unLock("RecordFit::drop", __LINE__);
    }
    static std::vector<std::string> machineList(cmStep* s) {
        std::vector<std::string> out;
        // The list has one entry per allocation, in node order: a machine serving two nodes
        // appears twice, and one running two instances for a node appears once.
        for (int i = 0; i < s->run_mach_count; i++) out.push_back(s->run_mach[i]->name().c_str());
        return out;
    }
    // "name:count" of every machine usage of node n.
    static std::vector<std::string> usagesOf(cmStep* s, int n) {
        std::vector<std::string> out;
        UiList<Node>::cursor_t nc = nullptr;
        Node* node = s->nodes().next(nc);
        // The first next() gives node 0 and the loop advances n more times, so n = 1 ends on the
        // second node. n must be the index of a node the step has, as the result is used without a
        // check.
        for (int i = 0; i < n && node; i++) node = s->nodes().next(nc);
        Node::machine_cursor_t mc = nullptr;
        // Each list entry pairs a machine (object) with the node's usage of it (attribute); the
        // count is the number of instances, for example "B:2".
        for (auto* a = node->machines()._list.next(mc); a; a = node->machines()._list.next(mc))
            out.push_back(std::string(a->object->name().c_str()) + ":" + std::to_string(a->attribute->count()));
        return out;
    }
    // Whether any resource of the cluster or of the machines holds a usage of the step.
    bool holdsResources(cmStep* s) {
        // The cluster's licence is asked first, then every resource of the three machines, whether
        // or not the step was assigned to them.
        if (licence->amountUsedByStep(s) != 0) return true;
        for (cmMachine* m : hosts) {
            UiLink<GnResource>* c = nullptr;
            for (GnResource* r = m->resourceList().getFirstResource(c); r; r = m->resourceList().getNextResource(c))
                if (r->amountUsedByStep(s) != 0) return true;
        }
        return false;
    }
    void consumeEverywhere(cmStep* s) {
        // Books usage under the step's id by hand: 1 of the 10 licences and 100 of the 1000 memory
        // on each machine. This gives a later drop something to remove at both levels.
        licence->consume(1, s->id());
        for (cmMachine* m : hosts) {
            UiLink<GnResource>* c = nullptr;
            for (GnResource* r = m->resourceList().getFirstResource(c); r; r = m->resourceList().getNextResource(c))
                r->consume(100, s->id());
        }
    }

    Hard* hard = nullptr;
    cmJob* j = nullptr;
    GnResource* licence = nullptr;
    std::vector<cmMachine*> hosts;
    // Each entry carries one "test" reference until TearDown.
    std::vector<Accumulator*> fits;
    // A test that adds a partition must have taken a reference on it first, because TearDown
    // releases one per entry.
    std::vector<cmMhPartition*> partitions;
};

// An absent text gives npos, the largest position, so the presence of both texts has to be
// established before two results are compared.
size_t at(const std::string& log, const std::string& text) { return log.find(text); }

// ---------------------------------------------------------------------------------------------
// Recording

TEST_F(RecordFit, AFitOfTwoNodesBecomesTheMachineListAndTheNodeUsagesUnderTheMachineLocks) {
    cmStep* s = parallel("0", {2, 1});
    // Three allocations for four instances: B runs two of them for node 0 but takes only one place
    // in the machine list.
    Accumulator* acc = fit({{{A()}, {B(), 2}}, {{C()}}});
    ScopedCapture log(kLog);
    record(s, acc);
    const std::string text = log->all();

    EXPECT_EQ(machineList(s), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(s->first_machine, A());
    EXPECT_EQ(usagesOf(s, 0), (std::vector<std::string>{"A:1", "B:2"}));
    EXPECT_EQ(usagesOf(s, 1), (std::vector<std::string>{"C:1"}));
    EXPECT_EQ(s->networkUsages._list.count, 1);
    EXPECT_TRUE(has(text, "BF PR: virtual_assign_single_step(schedd.example.1.0)\n"));
    EXPECT_TRUE(has(text, "virtual_assign_adapters: network usage size:1\n"));

    // Every machine is locked before the step changes, and released after the network usages.
    const char* fn = "void Hard::virtual_assign_single_step(cmStep*, Accumulator*)";
    // The machine lock lines start with the full signature of the recording method, so changing
    // its parameters changes the text expected here.
    const std::string p(fn);
    EXPECT_TRUE(inOrder(text, {p + ": Requesting lock for machine A.", p + ": Acquired lock for machine A.",
                               p + ": Requesting lock for machine B.", p + ": Acquired lock for machine B.",
                               p + ": Requesting lock for machine C.", p + ": Acquired lock for machine C.",
                               "Attempting to promote lock on Step schedd.example.1.0",
                               "virtual_assign_adapters: network usage size:1", p + ": Released lock for machine A.",
                               p + ": Released lock for machine B.", p + ": Released lock for machine C."}))
        << text;
    // find gives the first occurrence, so this also rules out a promotion that happened before the
    // last machine was locked; the ordered match above has shown that both texts are there.
    EXPECT_LT(at(text, p + ": Acquired lock for machine C."), at(text, "Attempting to promote lock on Step"));
    // The recording's range is its own: the table's range is as before.
    EXPECT_EQ(vs.first, 0);
    EXPECT_EQ(vs.last, 0);
    // The end is the start at 0 plus the hard limit of 3600 plus 5. The same 5 turns a limit of 90
    // into 95 in the interfering-space cases below.
    EXPECT_TRUE(has(text, "BF PR: last interfering virtual space for schedd.example.1.0 end=3605 is V0..0\n"));
}

TEST_F(RecordFit, RecordingTwiceReplacesAndDroppingLeavesNothingUnderTheStepsId) {
    cmStep* s = parallel("0", {2, 1});
    Accumulator* acc = fit({{{A()}, {B()}}, {{C()}}});
    // The affinity check chose a CPU set on C; the node's usage gets it.
    CpuUsage* cpus = new CpuUsage;
    // This reference stands for the allocation's hold on the CPU set; adding the pointer to the
    // vector does not count one by itself, as the final count of 1 shows.
    cpus->get_ref(nullptr);
    UiLink<Machine_Allocation>* c = nullptr;
    // With a null cursor next() returns the first entry, here the allocation of C, the only one of
    // node 1.
    acc->runlist[1].next(c)->cpu_usages.push_back(cpus);

    record(s, acc);
    // Recorded again without a drop in between. Appending instead of replacing would give six
    // machines, two network usages and doubled node usages.
    record(s, acc);
    EXPECT_EQ(machineList(s), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(s->networkUsages._list.count, 1);
    EXPECT_EQ(usagesOf(s, 0), (std::vector<std::string>{"A:1", "B:1"}));
    // The node's usage keeps the CPU set beyond the allocation's reference; how many references it
    // takes is left open, only their return is checked exactly after the drop.
    EXPECT_GT(cpus->display_ref(), 1);

    consumeEverywhere(s);
    // Without this check the same question after the drop could pass simply because nothing had
    // been booked.
    ASSERT_TRUE(holdsResources(s));
    ScopedCapture log(kLog);
    drop(s);
    EXPECT_TRUE(has(log->all(), "BF PR: virtual_unassign_step(schedd.example.1.0)\n"));
    EXPECT_EQ(s->run_mach_count, 0);
    EXPECT_EQ(s->networkUsages._list.count, 0);
    EXPECT_TRUE(usagesOf(s, 0).empty());
    EXPECT_TRUE(usagesOf(s, 1).empty());
    EXPECT_FALSE(holdsResources(s));
    EXPECT_EQ(cpus->display_ref(), 1) << "the allocation's reference only";
    // Dropping again finds nothing and changes nothing.
    drop(s);
    EXPECT_EQ(s->run_mach_count, 0);
}

TEST_F(RecordFit, AStepWithoutAdapterRequirementsGetsTheDefaultUsageOnce) {
    cmStep* s = parallel("0", {1});
    ScopedCapture log(kLog);
    record(s, fit({{{A()}}}));
    // Fatal on failure, because the first usage is dereferenced next.
    ASSERT_EQ(s->networkUsages._list.count, 1);
    UiList<GnNetworkUsage>::cursor_t uc = nullptr;
    GnNetworkUsage* u = s->networkUsages._list.next(uc);
    EXPECT_EQ(u->display_ref(), 1) << "held by the step's list alone";
    EXPECT_TRUE(inOrder(log->all(), {"virtual_assign_adapters: Entered\n",
                                     "BF PR: virtual_assign_adapters(): step schedd.example.1.0\n",
                                     "virtual_assign_adapters: network usage size:1\n",
                                     "virtual_assign_adapters: Exiting(1)\n"}));
}

// A machine that serves two nodes is locked once and released once, in the recording and (in
// the job-start tests) in the completion check.
TEST_F(RecordFit, AMachineServingTwoNodesIsLockedOnce) {
    cmStep* s = parallel("0", {1, 2});
    ScopedCapture log(kLog);
    record(s, fit({{{A()}}, {{A()}, {B()}}}));
    const std::string text = log->all();
    // A stays in the machine list twice, once per node, although its lock is requested only once.
    // Locking must therefore skip machines already seen, while recording must not.
    EXPECT_EQ(machineList(s), (std::vector<std::string>{"A", "A", "B"}));
    EXPECT_EQ(usagesOf(s, 0), (std::vector<std::string>{"A:1"}));
    EXPECT_EQ(usagesOf(s, 1), (std::vector<std::string>{"A:1", "B:1"}));
    EXPECT_EQ(count(text, "Requesting lock for machine A."), 1);
    EXPECT_EQ(count(text, "Released lock for machine A."), 1);
    // The lock is free again.
    A()->writeLockMachine("test");
    A()->releaseMachine("test");
}

// A fit that does not match its step is refused whole, before any lock or change.
TEST_F(RecordFit, AFitThatDoesNotMatchTheStepRecordsNothing) {
    struct Case {
        const char* name;
        const char* step;
        std::vector<int> nodes;
        // -1 asks for one list per node. The first case gives 1 for a step of two nodes, so the
        // second node has no list.
        int lists;
        bool machineless;
        int extra;  // allocations added to node 0 beyond one
    } cases[] = {
        {"fewer node lists than nodes", "lists", {1, 1}, 1, false, 0},
        {"an allocation without a machine", "machineless", {2}, -1, true, 0},
        {"more allocations than the machine list holds", "long", {2}, -1, false, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        cmStep* s = parallel(k.step, k.nodes);
        // The shape follows the explicit list count rather than the node count, which keeps fit()
        // inside the accumulator's lists.
        Fit shape(k.lists < 0 ? k.nodes.size() : static_cast<size_t>(k.lists));
        shape[0].push_back({A()});
        // Alternates B and C after A: two extras give A, B, C for a node that takes two.
        for (int i = 0; i < k.extra; i++) shape[0].push_back({i % 2 ? C() : B()});
        // A and the null entry make two allocations for a node of two, so the count is right and
        // only the missing machine can cause the refusal.
        if (k.machineless) shape[0].push_back({nullptr});
        Accumulator* acc = fit(shape, k.lists);
        ScopedCapture log(kLog);
        record(s, acc);
        EXPECT_TRUE(has(log->all(), "BF PR: ERROR in void Hard::virtual_assign_single_step(cmStep*, Accumulator*)"))
            << log->all();
        // The text is common to the request, acquire and release lines, so its absence shows that
        // the fit was refused before the first machine lock was requested.
        EXPECT_FALSE(has(log->all(), "lock for machine"));
        EXPECT_EQ(s->run_mach_count, 0);
        EXPECT_EQ(s->first_machine, nullptr);
        EXPECT_EQ(s->networkUsages._list.count, 0);
        EXPECT_TRUE(usagesOf(s, 0).empty());
    }
}

// ---------------------------------------------------------------------------------------------
// Coscheduled sets

TEST_F(RecordFit, ASetIsRecordedMemberByMemberAndDroppedWithItsFinishedMembers) {
    cmStep* first = parallel("0", {1}, StepVars::COSCHEDULE);
    cmStep* second = parallel("1", {1}, StepVars::COSCHEDULE);
    Accumulator* chain = fit({{{A()}}});
    Accumulator* next = fit({{{B()}}});
    next->get_ref("chain");  // the chain owns the rest of it
    // The chain runs parallel to the set: the head is the fit of the first member and
    // coschedule_next that of the second.
    chain->coschedule_next = next;

    ScopedCapture log(kLog);
    record(first, chain);
    EXPECT_EQ(machineList(first), std::vector<std::string>{"A"});
    EXPECT_EQ(machineList(second), std::vector<std::string>{"B"});
    // One member locked at a time: the passed step's lock goes first and comes back last.
    EXPECT_TRUE(inOrder(log->all(), {"Releasing lock on Step schedd.example.1.0 ",
                                     "Attempting to lock Step schedd.example.1.0 for read_to_promote",
                                     "BF PR: virtual_assign_single_step(schedd.example.1.0)",
                                     "Releasing lock on Step schedd.example.1.0 ",
                                     "Attempting to lock Step schedd.example.1.1 for read_to_promote",
                                     "BF PR: virtual_assign_single_step(schedd.example.1.1)",
                                     "Releasing lock on Step schedd.example.1.1 ",
                                     "Attempting to lock Step schedd.example.1.0 for read_to_promote"}));

    // The second member completes: dropping the set drops its fit too.
    second->state_code = Step::COMPLETED;
    // Empties the log so that the lock lines checked next can only come from the drop.
    log->clear();
    drop(first);
    EXPECT_EQ(first->run_mach_count, 0);
    EXPECT_EQ(second->run_mach_count, 0);
    EXPECT_TRUE(has(log->all(), "Attempting to lock Step schedd.example.1.0 for write_to_demote"));
    EXPECT_TRUE(has(log->all(), "Got demotable step write lock"));

    // Recording the set again passes over the completed member.
    Accumulator* again = fit({{{C()}}});
    record(first, again);
    EXPECT_EQ(machineList(first), std::vector<std::string>{"C"});
    EXPECT_EQ(second->run_mach_count, 0);
    second->state_code = Step::IDLE;
    // The link is cut before its reference is returned, so the head no longer points to the second
    // fit. Each fit is then left with the fixture's reference for TearDown.
    chain->coschedule_next = nullptr;
    next->rel_ref("chain");
}

// ---------------------------------------------------------------------------------------------
// Torus steps

TEST_F(RecordFit, ATorusStepTakesTheFitsPartitionOrKeepsItsOwn) {
    cmStep* s = parallel("0", {1});
    s->job_type = Step::TORUS_JOB;
    cmMhPartition* p = new cmMhPartition;
    p->get_ref(nullptr);
    p->_id = "GN26123020150101";
    partitions.push_back(p);

    Accumulator* withPartition = fit({{{A()}}});
    // setPartition takes the fit's own reference, one of the two still counted at the end of the
    // test.
    withPartition->setPartition(p);
    ScopedCapture log(kLog);
    record(s, withPartition);
    EXPECT_EQ(s->mh_partition, p);
    // cmStep has a member mh_partition that hides one of the same name in Step. The cast reaches
    // the Step member, which holds the partition's id as text, and the two have to change
    // together.
    EXPECT_EQ(static_cast<Step*>(s)->mh_partition.get(), string("GN26123020150101"));
    EXPECT_TRUE(s->mh_resources_held);
    EXPECT_TRUE(has(log->all(), "GN: MH: Step schedd.example.1.0: assigned partition GN26123020150101\n"));
    // Released after the partition's machine locks, before the partition.
    EXPECT_TRUE(inOrder(log->all(), {"Released lock for machine A.", "GN: MH: Step"}));

    // A fit without a partition: the integrity line, and the step keeps what it had.
    log->clear();
    // The step still has its partition from the first recording, so this shows that the error path
    // neither clears nor releases it.
    record(s, fit({{{B()}}}));
    EXPECT_TRUE(has(log->all(),
                    "MH: ERROR in void Hard::virtual_assign_single_step(cmStep*, Accumulator*): Accumulator object for "
                    "Meshara step schedd.example.1.0 does not contain a pointer to partition. Data integrity error.\n"));
    EXPECT_EQ(s->mh_partition, p);
    EXPECT_EQ(static_cast<Step*>(s)->mh_partition.get(), string("GN26123020150101"));
    EXPECT_TRUE(s->mh_resources_held);

    drop(s);
    EXPECT_EQ(s->mh_partition, nullptr);
    EXPECT_TRUE(static_cast<Step*>(s)->mh_partition.get().empty());
    EXPECT_FALSE(s->mh_resources_held);
    // The step's reference is gone after the drop. A count of 3 would mean the drop kept it, and 1
    // that it released one too many.
    EXPECT_EQ(p->display_ref(), 2) << "the test's and the fit's references only";
}

// A partition whose components carry reuse weights must wait for the partitions on them: their
// ids join the step's list once each; one whose weights were never computed adds none.
TEST_F(RecordFit, ATorusStepListsThePartitionsItsPartitionInterferesWith) {
    cmStep* s = parallel("0", {1});
    s->job_type = Step::TORUS_JOB;
    // Q is on the list beforehand, so the recording has to recognise an id that is already there
    // as well as one that two wires share.
    s->partitions_to_free.insert(string("Q"));
    // The idle wire gets neither a partition id nor a weight, and must add nothing to the list.
    cmMhWire q1, q2, r1, idle;
    q1._partition_id = q2._partition_id = "Q";
    r1._partition_id = "R";
    q1.reuseWeight = q2.reuseWeight = 2;
    r1.reuseWeight = 1;
    cmMhPartition* p = new cmMhPartition;
    p->get_ref(nullptr);
    p->_id = "GN-new";
    p->_wires = {&q1, &r1, &q2, &idle};
    partitions.push_back(p);

    Accumulator* unweighed = fit({{{A()}}});
    // The field is set directly instead of through setPartition, so the fit's reference has to be
    // taken by hand.
    p->get_ref(nullptr);
    unweighed->partition = p;
    record(s, unweighed);
    // The wires already carry weights, but the partition's weight vector has not been computed
    // yet, so the list still holds only Q.
    ASSERT_EQ(s->partitions_to_free.size(), 1);

    p->compute_reuse_weight_vector();
    ASSERT_FALSE(p->_reuse_weight_vector.empty());
    Accumulator* weighed = fit({{{A()}}});
    p->get_ref(nullptr);
    weighed->partition = p;
    record(s, weighed);
    // Q comes from two wires and was listed before, yet counts once; R is new and goes behind it,
    // giving Q, R.
    ASSERT_EQ(s->partitions_to_free.size(), 2);
    EXPECT_EQ(s->partitions_to_free[0], "Q");
    EXPECT_EQ(s->partitions_to_free[1], "R");
    drop(s);
    // The wires are local to this test while the partition lives until TearDown, so its pointers
    // to them must be removed before they go out of scope.
    p->_wires.clear();
}

// ---------------------------------------------------------------------------------------------
// The last interfering space

TEST_F(RecordFit, TheLastInterferingSpaceIsTheLastOneThatBeginsBeforeTheStepEnds) {
    // One step serves all the cases; only its limit and the table of spaces change. The end is the
    // first space's time plus the limit plus 5, and a space counts only if it begins strictly
    // before that: a limit of 195 ends at 200, exactly where V2 begins, so V1 is the answer.
    cmStep* s = parallel("0", {1});
    struct Case {
        const char* name;
        int64_t limit;
        int first;
        int expected;
    } cases[] = {
        {"ends before V1", 90, 0, 0},                  // 0 + 95 < 100
        {"ends between V1 and V2", 150, 0, 1},         // 155
        {"ends at V2: V2 does not interfere", 195, 0, 1},
        {"ends after every space", 5000, 0, 3},
        {"measured from the range's first space", 150, 1, 2},  // 100 + 155
        {"the sum held at the end of time", 2147483000LL, 2, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The table is set up again for each case, since the starting space differs. From V1 a
        // limit of 150 ends at 100 + 155 = 255, after V2 at 200 and before V3 at 300.
        identity(4, k.first, k.first);
        vs.setTime(0, 0);
        vs.setTime(1, 100);
        vs.setTime(2, 200);
        vs.setTime(3, 300);
        s->stepVars()->wall_clock_limit().hard(k.limit);
        EXPECT_EQ(hard->computeLastInterferingVirtualSpace(s), k.expected);
    }
    fresh();
}

// The coscheduled form is the largest of its members' results; a job without coscheduled steps
// gives 0.
TEST_F(RecordFit, TheCoscheduledFormTakesTheLargestOfItsMembers) {
    identity(4, 0, 0);
    for (int p = 0; p < 4; p++) vs.setTime(p, p * 100);
    // This has to run before the steps are added below, while the job has no coscheduled member.
    EXPECT_EQ(hard->computeLastInterferingVirtualSpace_coschedule(j), 0);
    cmStep* shortOne = parallel("0", {1}, StepVars::COSCHEDULE);
    cmStep* longOne = parallel("1", {1}, StepVars::COSCHEDULE);
    cmStep* middle = parallel("2", {1}, StepVars::COSCHEDULE);
    shortOne->stepVars()->wall_clock_limit().hard(50);
    longOne->stepVars()->wall_clock_limit().hard(250);
    middle->stepVars()->wall_clock_limit().hard(150);
    // The members end at 55, 255 and 155, which gives V0, V2 and V1. The longest is the second of
    // three, so taking just the first or the last member's result would not give 2.
    EXPECT_EQ(hard->computeLastInterferingVirtualSpace_coschedule(j), 2);
    // A null job is accepted and gives the same 0 as a job without members.
    EXPECT_EQ(hard->computeLastInterferingVirtualSpace_coschedule(nullptr), 0);
    fresh();
}

}  // namespace
