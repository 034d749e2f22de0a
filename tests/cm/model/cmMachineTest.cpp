/*
 * Exercises cmMachine and the objects around it: numbering, step trees, requirements, updates from
 * reported values, reservations, machine groups, and summaries of pools, modules, adapters and
 * cores. A machine registers itself in the cm when it is made, so the fixtures hold a cm that
 * outlives their machines. The machine and step helpers record what they make, and TearDown
 * releases it. The usual check combines return values with tree counts, reference counts and
 * captured log lines, where the exact text and order of the lines also show the order in which
 * locks are taken. The overlap tests add active reservations and a timeline of allocations, which
 * their TearDown empties before the base class runs its own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/model/ReservationAllocation.h"
#include "cm/model/RunClassRec.h"
#include "cm/model/TopDog.h"
#include "cm/core/cm.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmMachineGroup.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmStep.h"
#include "job/GnAggregateAdapter.h"
#include "job/GnMcm.h"
#include "job/GnPCore.h"
#include "job/GnRunpolicy.h"
#include "job/GnSwitchAdapter.h"
#include "job/McmManager.h"
#include "job/Node.h"
#include "job/PCoreManager.h"
#include "log/dprintf.h"
#include "model/ElementArray.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"
#include "support/SpaceTable.h"
#include "util/cstr.h"

namespace {

// A step placed on the given machines, the first one first.
cmStep* placedStep(const char* id, std::initializer_list<cmMachine*> machines) {
    cmStep* s = makeStep(id);
    // run_mach_count serves as the write index and ends as the count, so it has to start at 0. For
    // {m1, m2} it ends at 2.
    s->run_mach = new cmMachine*[machines.size()];
    for (cmMachine* m : machines) s->run_mach[s->run_mach_count++] = m;
    // Reads the first entry, so the list must not be empty; the fixture's step() sends an empty
    // list to makeStep instead.
    s->first_machine = s->run_mach[0];
    return s;
}

bool inTree(BTree& tree, cmStep* s) {
    // The lookup uses a path and a position list of its own; a null result means that the step is
    // not in the tree.
    BT_Path path(&tree);
    SimpleVector<BT_Path::PList> pl(0, 5);
    return path.locate_value(pl, s) != nullptr;
}

// Hands every step of the machine's job-queue tree to a scan callback, in tree order, as a scan
// of the tree does.
void scanScheddSteps(cmMachine* m, void (*fn)(cmStep*, void*, void*), void* a) {
    SimpleVector<BT_Path::PList> pl(0, 5);
    BTreePath<cmStep, cmStep>& path = m->schedd_steppath.path;
    // The last argument is null for each step, as the callbacks demand: add_verify_steps ends the
    // process when it gets anything else there.
    for (void* e = path.locate_first(pl); e; e = path.locate_next(pl)) fn(static_cast<cmStep*>(e), a, nullptr);
}

int stepListCount(cmMachine* m, const char* id) {
    // Counts matches instead of stopping at the first, so that a step listed twice shows up as 2.
    int n = 0;
    for (int i = 0; i < m->stepList().size(); i++)
        if (m->stepList()[i] == string(id)) n++;
    return n;
}

class MachineTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Runs while process still exists, since members are destroyed after TearDown. A machine
        // needs that, because it clears its entry in machine_by_number when it is destroyed.
        for (cmStep* s : steps) s->rel_ref(nullptr);
        for (cmMachine* m : machines) m->rel_ref(nullptr);
    }
    cmMachine* machine(const char* name) {
        // The list takes over the reference that makeMachine returns. A test that releases a
        // machine itself must call makeMachine directly, or TearDown would release it a second
        // time.
        machines.push_back(makeMachine(name));
        return machines.back();
    }
    cmStep* step(const char* id, std::initializer_list<cmMachine*> on = {}) {
        steps.push_back(on.size() ? placedStep(id, on) : makeStep(id));
        return steps.back();
    }
    cm process;
    std::vector<cmMachine*> machines;
    std::vector<cmStep*> steps;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and numbering

TEST_F(MachineTest, NewMachineTakesTheNextNumberAndStartsDown) {
    cmMachine* a = machine("a");
    cmMachine* b = machine("b");
    EXPECT_EQ(a->machineIndex(), 0);
    EXPECT_EQ(b->machineIndex(), 1);
    EXPECT_EQ(process.MachineNumber, 2);
    EXPECT_EQ(process.machine_by_number[0], a);
    EXPECT_EQ(process.machine_by_number[1], b);

    EXPECT_EQ(a->cm_flags, cmMachine::INITIATOR_HOLD);
    EXPECT_EQ(a->schedd_state(), 7);
    EXPECT_EQ(a->startd_state(), string("Down"));
    // -1 stays until a core manager is set; a manager without cores gives 0, as the sibling count
    // test shows.
    EXPECT_EQ(a->pcore_sibling_count, -1);
    EXPECT_EQ(a->machine_group, nullptr);
    EXPECT_EQ(a->loadavg_adjustments + a->max_starters + a->dstg_max_starters + a->monitor_misses, 0);
    EXPECT_EQ(a->exclusive_use.connotation, AMOUNT_USED);
    EXPECT_EQ(a->reservation_use.connotation, AMOUNT_USED);
    EXPECT_EQ(a->steps_scheduled.connotation, AMOUNT_USED);
}

TEST_F(MachineTest, MachinesMadeOnManyThreadsGetDistinctConsecutiveNumbers) {
    constexpr int kThreads = 8, kEach = 25;
    // Sized before the threads start, and each thread appends only to its own entry, so the
    // numbering in the cm is the only state they contend for.
    std::vector<std::vector<cmMachine*>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&made, t] {
            for (int i = 0; i < kEach; i++) made[t].push_back(makeMachine("m"));
        });
    for (auto& th : threads) th.join();

    std::vector<int> numbers;
    for (auto& v : made)
        for (cmMachine* m : v) {
            // Runs after all joins, so the table is read without a lock. Each number has to lead
            // back to the very machine that carries it.
            numbers.push_back(m->machineIndex());
            EXPECT_EQ(process.machine_by_number[m->machineIndex()], m);
            machines.push_back(m);
        }
    // Threads interleave freely, so the numbers are sorted first. 8 threads with 25 machines each
    // must then give exactly 0 to 199; a duplicate or a gap shifts an entry and fails.
    std::sort(numbers.begin(), numbers.end());
    for (int i = 0; i < kThreads * kEach; i++) ASSERT_EQ(numbers[i], i);
    EXPECT_EQ(process.MachineNumber, kThreads * kEach);
    EXPECT_EQ(process.machine_by_number.size(), kThreads * kEach);
}

TEST_F(MachineTest, DestroyedMachineLeavesNoPointerInTheTable) {
    // Made without the fixture's helper, so the release below drops the last reference and
    // destroys the machine. Its slot stays in the table and reads null, which keeps the other
    // machines' numbers valid.
    cmMachine* m = makeMachine("gone");
    int n = m->machineIndex();
    ASSERT_EQ(process.machine_by_number[n], m);
    m->rel_ref(nullptr);
    EXPECT_EQ(process.machine_by_number[n], nullptr);
}

// ---------------------------------------------------------------------------------------------
// Step trees

TEST_F(MachineTest, EnqueueGoesToTheFirstMachineAndToEveryAssignedTree) {
    cmMachine* m1 = machine("m1");
    cmMachine* m2 = machine("m2");
    cmMachine* m3 = machine("m3");
    cmStep* s = step("h.1.0", {m1, m2, m3});

    // The call on m1 alone reaches all three machines, because the step's run_mach list tells
    // where it is assigned. Only m1 has it as pending.
    EXPECT_EQ(m1->enqueue_pending(s), 1);
    auto check = [&] {
        EXPECT_EQ(m1->pendingSteps().count(), 1);
        EXPECT_EQ(m2->pendingSteps().count() + m3->pendingSteps().count(), 0);
        for (cmMachine* m : {m1, m2, m3}) {
            EXPECT_EQ(m->assignedSteps().count(), 1);
            EXPECT_TRUE(inTree(m->assignedSteps(), s));
            EXPECT_EQ(stepListCount(m, "h.1.0"), 1);
        }
    };
    check();
    // A second enqueue finds the step and changes nothing.
    EXPECT_EQ(m1->enqueue_pending(s), 0);
    check();

    // Running is a tree of its own; the assigned trees already hold the step.
    EXPECT_EQ(m1->enqueue_running(s), 1);
    EXPECT_EQ(m1->runningSteps().count(), 1);
    EXPECT_EQ(m2->assignedSteps().count(), 1);

    // Leaving the pending tree leaves the assigned trees alone.
    EXPECT_EQ(m1->dequeue_pending(s), 1);
    EXPECT_EQ(m1->dequeue_pending(s), 0);
    EXPECT_EQ(m1->pendingSteps().count(), 0);
    EXPECT_EQ(m3->assignedSteps().count(), 1);
    EXPECT_EQ(m1->dequeue_running(s), 1);
    EXPECT_EQ(m1->dequeue_running(s), 0);
}

TEST_F(MachineTest, EnqueueLogsEachMachineLockOnItsOwn) {
    cmMachine* m1 = machine("m1");
    cmMachine* m2 = machine("m2");
    cmStep* s = step("h.2.0", {m1, m2});
    ScopedCapture cap(D_LOCK);
    m1->enqueue_running(s);
    m1->enqueue_pending(s);
    std::vector<std::string> l = cap->lines();
    // Each call writes nine lines: three for the lock of m1's own tree, then three for each of the
    // two machines. A machine's lock is released before the next one is requested, so one call
    // never holds two of them. The text is compared exactly: the request line of enqueue_running
    // has no "for" before cm_machine, while the one of enqueue_pending does.
    std::vector<std::string> expected = {
        "int cmMachine::enqueue_running(cmStep*): Requesting lock for machine m1.\n",
        "int cmMachine::enqueue_running(cmStep*): Acquired lock for machine m1.\n",
        "int cmMachine::enqueue_running(cmStep*): Released lock for machine m1.\n",
        " LOCK: Requested lock cm_machine[0] for machine m1 in cmMachine::enqueue_running\n",
        " LOCK: Acquired lock for cm_machine[0] for machine m1 in cmMachine::enqueue_running\n",
        " LOCK: Released lock for cm_machine[0] for machine m1 in cmMachine::enqueue_running\n\n",
        " LOCK: Requested lock cm_machine[1] for machine m2 in cmMachine::enqueue_running\n",
        " LOCK: Acquired lock for cm_machine[1] for machine m2 in cmMachine::enqueue_running\n",
        " LOCK: Released lock for cm_machine[1] for machine m2 in cmMachine::enqueue_running\n\n",
        "int cmMachine::enqueue_pending(cmStep*): Requesting lock for machine m1.\n",
        "int cmMachine::enqueue_pending(cmStep*): Acquired lock for machine m1.\n",
        "int cmMachine::enqueue_pending(cmStep*): Released lock for machine m1.\n",
        " LOCK: Requested lock for cm_machine[0] for machine m1 in cmMachine::enqueue_pending\n",
        " LOCK: Acquired lock for cm_machine[0] for machine m1 in cmMachine::enqueue_pending\n",
        " LOCK: Released lock for cm_machine[0] for machine m1 in cmMachine::enqueue_pending\n\n",
        " LOCK: Requested lock for cm_machine[1] for machine m2 in cmMachine::enqueue_pending\n",
        " LOCK: Acquired lock for cm_machine[1] for machine m2 in cmMachine::enqueue_pending\n",
        " LOCK: Released lock for cm_machine[1] for machine m2 in cmMachine::enqueue_pending\n\n",
    };
    EXPECT_EQ(l, expected);
    // A value of 1 is a free lock; one left held would read lower.
    EXPECT_EQ(m1->contextSemaphore().value(), 1);
    EXPECT_EQ(m2->contextSemaphore().value(), 1);
}

TEST_F(MachineTest, VerifyWalkMarksCollectsAndClears) {
    cmMachine* m = machine("schedd");
    cmStep* a = step("h.1.0");
    cmStep* b = step("h.2.0");
    cmStep* c = step("h.3.0");
    for (cmStep* s : {a, b, c}) ASSERT_EQ(m->schedd_steppath.enqueue(s, nullptr), 1);

    // The walk works in three passes: mark every step, clear the mark on those that are accounted
    // for, and collect those still marked. Here b is cleared by hand, so a and c remain.
    scanScheddSteps(m, cmMachine::set_verify_on, nullptr);
    for (cmStep* s : {a, b, c}) EXPECT_TRUE(s->cm_flags & cmStep::VERIFY);
    cmMachine::set_verify_off(b, nullptr, nullptr);
    b->cm_flags |= cmStep::RESCAN;  // other bits stay as they are

    // Collecting takes a reference for the receiver of the list. The count of a rises by one,
    // while b, which is passed over, keeps its count.
    int refsA = a->display_ref(), refsB = b->display_ref();
    SimpleVector<cmStep*> out(0, 5);
    scanScheddSteps(m, cmMachine::add_verify_steps, &out);
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[0], a);
    EXPECT_EQ(out[1], c);
    EXPECT_EQ(a->display_ref(), refsA + 1);
    EXPECT_EQ(b->display_ref(), refsB);

    scanScheddSteps(m, cmMachine::set_verify_off, nullptr);
    for (cmStep* s : {a, b, c}) EXPECT_FALSE(s->cm_flags & cmStep::VERIFY);
    EXPECT_TRUE(b->cm_flags & cmStep::RESCAN);
    // Gives back the references that add_verify_steps took; without this the collected steps would
    // never be freed.
    for (int i = 0; i < out.size(); i++) out[i]->rel_ref(nullptr);
    for (cmStep* s : {a, b, c}) m->schedd_steppath.dequeue(s);
    // The callbacks must leave the step's lock free, which is the value 1.
    EXPECT_EQ(a->stepLockValue(), 1);
}

TEST_F(MachineTest, VerifyCallbacksRefuseWrongArguments) {
    cmStep* s = step("h.1.0");
    int x = 0;
    // The two marking callbacks take a step and nothing else, while add_verify_steps needs the
    // result list as its second argument and null as its third. Each refusal ends a child process,
    // so s can be used again for the next one.
    EXPECT_EXIT(cmMachine::set_verify_on(s, &x, nullptr), ::testing::ExitedWithCode(1),
                "Invalid entry to set_verify_on");
    EXPECT_EXIT(cmMachine::set_verify_off(nullptr, nullptr, nullptr), ::testing::ExitedWithCode(1),
                "Invalid entry to set_verify_off");
    EXPECT_EXIT(cmMachine::add_verify_steps(s, nullptr, nullptr), ::testing::ExitedWithCode(1),
                "Invalid entry to add_verify_steps");
    SimpleVector<cmStep*> out(0, 5);
    EXPECT_EXIT(cmMachine::add_verify_steps(s, &out, &x), ::testing::ExitedWithCode(1),
                "Invalid entry to add_verify_steps");
}

// ---------------------------------------------------------------------------------------------
// REQUIREMENTS

struct RequirementCase {
    const char* text;
    // 0 when the text holds or is empty, -9 when it evaluates to false, -8 when it cannot be
    // evaluated or is refused.
    int expected;
};

class Requirements : public MachineTest, public ::testing::WithParamInterface<RequirementCase> {};

TEST_P(Requirements, EvaluatesOverMachineStepAndJob) {
    cmMachine* m = machine("node1");
    // One name comes from each of the three places that are searched: Memory from the machine,
    // StepTag from the step and JobTag from its job. With Memory at 1024, "Memory >= 512" gives 0
    // and "Memory >= 2048" gives -9.
    m->addAttribute("Memory", new ElementInt(1024));
    cmJob* job = makeJob("h.1");
    job->addAttribute("JobTag", new ElementInt(3));
    cmStep* s = makeStep("h.1.0", job);
    // Made directly because it needs a given job, and then added to the list so that TearDown
    // releases it.
    steps.push_back(s);
    s->addAttribute("StepTag", new ElementInt(5));
    addNode(s)->requirements = GetParam().text;
    EXPECT_EQ(m->checkStepRequirements(s), GetParam().expected);
    job->rel_ref(nullptr);
}

// The text is placed between parentheses. "Memory < 0) || (1 == 1" would turn into (Memory < 0) ||
// (1 == 1), which is well formed and true, so only a check of the text by itself can yield the -8.
INSTANTIATE_TEST_SUITE_P(
    Cases, Requirements,
    ::testing::Values(RequirementCase{"", 0}, RequirementCase{"Memory >= 512", 0},
                      RequirementCase{"Memory >= 2048", -9}, RequirementCase{"StepTag == 5 && JobTag == 3", 0},
                      RequirementCase{"NoSuchName > 1", -8},
                      // A text that would close the parenthesis and add to the statement is refused.
                      RequirementCase{"Memory < 0) || (1 == 1", -8}, RequirementCase{"1 == 1) || (1", -8}));

TEST_F(MachineTest, RequirementsAreEmbeddedWholeAndLogged) {
    cmMachine* m = machine("node1");
    cmStep* s = step("h.1.0");
    // Far beyond any fixed buffer, and taken whole.
    std::string word(30000, 'x');
    // Two words of 30000 characters and the 8 around them make 60008. A text cut short would lose
    // its closing quote and no longer evaluate to 0.
    std::string longText = "\"" + word + "\" == \"" + word + "\"";
    addNode(s)->requirements = longText.c_str();
    ScopedCapture cap(D_SCHED);
    EXPECT_EQ(m->checkStepRequirements(s), 0);
    ASSERT_EQ(cap->lines().size(), 1u);
    EXPECT_EQ(cap->lines()[0], "requirement str REQUIREMENTS = (" + longText + ") \n");

    // A step without a node has no requirement to fail, so any machine satisfies it.
    cmStep* none = step("h.2.0");
    EXPECT_EQ(m->checkStepRequirements(none), 0);
}

// ---------------------------------------------------------------------------------------------
// Run classes

TEST_F(MachineTest, RunClassIsMadeOnceAndWalkedInNameOrder) {
    cmMachine* m = machine("node1");
    ClassRec beta("beta"), alpha("alpha");
    // The first call for a class makes its record, and later calls find it. beta is asked for
    // before alpha, so the walk that gives alpha first shows an order by name, not by creation.
    RunClassRec* b = m->get_runclass(&beta);
    RunClassRec* a = m->get_runclass(&alpha);
    EXPECT_EQ(m->get_runclass(&beta), b);
    EXPECT_NE(a, b);
    // The record points at the caller's ClassRec and holds no copy of it.
    EXPECT_EQ(b->class_rec, &beta);
    BT_Path walk(&m->runClasses());
    SimpleVector<BT_Path::PList> pl(0, 5);
    EXPECT_EQ(walk.locate_first(pl), a);
    EXPECT_EQ(walk.locate_next(pl), b);
    EXPECT_EQ(walk.locate_next(pl), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Update from context

struct ContextCase {
    // Printed when a case fails. It has spaces and signs that a test name may not contain, so the
    // names are built from the case's index.
    const char* what;
    // Swap space and disk as last remembered and as now reported.
    long long swap_before, swap_now, disk_before, disk_now;
    // The load average that the machine goes by until an update takes over the reported one.
    float loadavg;
    double report;
    // adjustments is a countdown that each update lowers by one until it is 0; changed is the
    // caller's word that something else has changed.
    int adjustments, changed;
    // The return value of update_from_context: 1 for a change, otherwise 0.
    int expected;
    float loadavg_after;
    int adjustments_after;
};

class UpdateFromContext : public MachineTest, public ::testing::WithParamInterface<ContextCase> {};

// The load average follows two rules. Without adjustments, a difference larger than the increment
// in either direction counts as a change. While adjustments are left, a lower report is ignored
// and the old value stays, but a rise beyond the increment is taken over at once.
TEST_P(UpdateFromContext, CountsOnlyGrowthBeyondTheStepsAndLoadBeyondTheIncrement) {
    const ContextCase& c = GetParam();
    // Set before the update, since the load comparison reads it; the load cases are built around
    // 0.5.
    process.loadavg_increment = 0.5;
    cmMachine* m = machine("node1");
    m->last_swap_space = c.swap_before;
    m->last_disk = c.disk_before;
    m->set_swap_space(c.swap_now);
    m->set_disk(c.disk_now);
    m->loadavg = c.loadavg;
    m->set_load_average(c.report);
    m->loadavg_adjustments = c.adjustments;
    EXPECT_EQ(m->update_from_context(c.changed), c.expected) << c.what;
    EXPECT_FLOAT_EQ(m->loadavg, c.loadavg_after) << c.what;
    EXPECT_EQ(m->loadavg_adjustments, c.adjustments_after) << c.what;
    // The reported spaces are remembered only with a change.
    EXPECT_EQ(m->last_swap_space, c.expected ? c.swap_now : c.swap_before) << c.what;
    EXPECT_EQ(m->last_disk, c.expected ? c.disk_now : c.disk_before) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateFromContext,
    ::testing::Values(
        ContextCase{"swap +5120", 1000, 6120, 0, 0, 1.0f, 1.0, 0, 0, 0, 1.0f, 0},
        ContextCase{"swap +5121", 1000, 6121, 0, 0, 1.0f, 1.0, 0, 0, 1, 1.0f, 0},
        ContextCase{"swap shrinks", 90000, 0, 0, 0, 1.0f, 1.0, 0, 0, 0, 1.0f, 0},
        ContextCase{"disk +5120", 0, 0, 100, 5220, 1.0f, 1.0, 0, 0, 0, 1.0f, 0},
        ContextCase{"disk +5121", 0, 0, 100, 5221, 1.0f, 1.0, 0, 0, 1, 1.0f, 0},
        ContextCase{"disk from far below", 0, 0, std::numeric_limits<long long>::min(),
                    std::numeric_limits<long long>::max(), 1.0f, 1.0, 0, 0, 1, 1.0f, 0},
        ContextCase{"load up by the increment", 0, 0, 0, 0, 1.0f, 1.5, 0, 0, 0, 1.0f, 0},
        ContextCase{"load up beyond it", 0, 0, 0, 0, 1.0f, 1.51, 0, 0, 1, 1.51f, 0},
        ContextCase{"load down beyond it", 0, 0, 0, 0, 2.0f, 1.0, 0, 0, 1, 1.0f, 0},
        ContextCase{"drop while adjusting", 0, 0, 0, 0, 3.0f, 0.1, 2, 0, 0, 3.0f, 1},
        ContextCase{"rise while adjusting", 0, 0, 0, 0, 1.0f, 5.0, 2, 0, 1, 5.0f, 1},
        ContextCase{"caller knows of a change", 0, 10, 0, 20, 1.0f, 1.2, 0, 1, 1, 1.2f, 0},
        ContextCase{"caller's change while adjusting", 0, 0, 0, 0, 3.0f, 2.8, 1, 1, 1, 3.0f, 0}),
    [](const ::testing::TestParamInfo<ContextCase>& i) { return "case" + std::to_string(i.index); });

TEST_F(MachineTest, UpdateFromContextLogsTheComparison) {
    process.loadavg_increment = 0.5;
    cmMachine* m = machine("node1");
    m->loadavg = 1.0f;
    // A difference of 0.25 is under the increment of 0.5, hence NOT CHANGED in the log. The
    // message shows the figures with two decimals.
    m->set_load_average(1.25);
    ScopedCapture cap(D_MACHREF);
    m->update_from_context(0);
    std::vector<std::string> expected = {
        "Updating from context for node1\n",
        "Machine node1  loadavg =  1.25, old loadavg =  1.00, LoadAvgIncrement =  0.50, NOT CHANGED\n"};
    EXPECT_EQ(cap->lines(), expected);
}

TEST_F(MachineTest, StatusFromStartdCopiesTheReportedValues) {
    cmMachine* m = machine("node1");
    // A plain GnMachine plays the part of the report. Each value is different, so a field copied
    // into the wrong place would be noticed.
    GnMachine src;
    src.set_cpus(8);
    src.set_disk(1000);
    src.set_load_average(2.5);
    src.set_real_memory(4096);
    src.set_swap_space(2048);
    src.set_keyboard_idle(30);
    src.set_tmp(77);
    src.set_startd_configtime(1234);
    src.set_startd_enteredstate(99);
    src.set_startd_running(3);
    m->update_status_from_startd(&src);
    EXPECT_EQ(m->get_cpus(), 8);
    EXPECT_EQ(m->get_disk(), 1000);
    EXPECT_DOUBLE_EQ(m->get_load_average(), 2.5);
    EXPECT_EQ(m->get_real_memory(), 4096);
    EXPECT_EQ(m->get_swap_space(), 2048);
    EXPECT_EQ(m->get_keyboard_idle(), 30);
    EXPECT_EQ(m->get_tmp(), 77);
    EXPECT_EQ(m->get_startd_configtime(), 1234);
    EXPECT_EQ(m->get_startd_enteredstate(), 99);
    EXPECT_EQ(m->startd_running(), 3);
    // Copying also marks the field as changed, not just its value.
    EXPECT_TRUE(m->isChanged(GnMachine::SPEC_DISK));
}

// ---------------------------------------------------------------------------------------------
// Flags, group, fetch, adapters

TEST_F(MachineTest, SetConnectedTouchesOnlyItsBit) {
    cmMachine* m = machine("node1");
    m->cm_flags = cmMachine::SCHEDD_UP | cmMachine::INITIATOR_HOLD;
    // The argument counts only as zero or not zero: 5 sets the one connected bit and no other.
    m->set_connected(5);
    EXPECT_EQ(m->cm_flags, cmMachine::SCHEDD_UP | cmMachine::INITIATOR_HOLD | cmMachine::SCHEDD_CONNECTED);
    m->set_connected(0);
    EXPECT_EQ(m->cm_flags, cmMachine::SCHEDD_UP | cmMachine::INITIATOR_HOLD);
}

TEST_F(MachineTest, MachineGroupLinkHoldsOneReference) {
    cmMachine* m = machine("node1");
    cmMachineGroup* g = new cmMachineGroup;
    cmMachineGroup* h = new cmMachineGroup;
    // The test holds one reference on each group, so a linked group reads 2 and an unlinked one 1,
    // and neither is destroyed when the machine lets go.
    g->get_ref(nullptr);
    h->get_ref(nullptr);
    {
        // The capture ends with this block, so the one expected line belongs to the first link
        // only.
        ScopedCapture cap(D_REFCOUNT);
        m->setMachineGroup(g);
        ASSERT_EQ(cap->lines().size(), 1u);
        EXPECT_EQ(cap->lines()[0],
                  "+REF(cmMachineGroup): UNKNOWN: count incremented to 2, label void "
                  "cmMachine::setMachineGroup(cmMachineGroup*).\n");
    }
    // Linking the same group again must leave the count at 2; it would creep up if the old
    // reference were not balanced.
    m->setMachineGroup(g);
    EXPECT_EQ(g->display_ref(), 2);
    // Moving to another group gives back the reference on g and takes one on h; a null group only
    // gives back.
    m->setMachineGroup(h);
    EXPECT_EQ(g->display_ref(), 1);
    EXPECT_EQ(h->display_ref(), 2);
    m->setMachineGroup(nullptr);
    EXPECT_EQ(h->display_ref(), 1);
    EXPECT_EQ(m->machine_group, nullptr);
    g->rel_ref(nullptr);
    h->rel_ref(nullptr);
}

TEST_F(MachineTest, ExclusiveIsTheRunPolicyNamedExclusive) {
    cmMachine* m = machine("node1");
    // A machine that was never given a policy is not exclusive, so the missing policy has to be
    // handled before its name is read.
    EXPECT_FALSE(m->isExclusive());  // no run policy
    const struct {
        const char* policy;
        bool exclusive;
    } cases[] = {{"exclusive", true}, {"Exclusive", false}, {"shared", false}, {"", false}};
    for (const auto& c : cases) {
        // The name must match exactly, including case: "Exclusive" does not count.
        m->setCurrentRunpolicy(new GnRunpolicy(string(c.policy)));
        EXPECT_EQ(m->isExclusive(), c.exclusive) << c.policy;
    }
}

TEST_F(MachineTest, GroupReferenceCountTracesAndDeletesAtZero) {
    cmMachineGroup* g = new cmMachineGroup;
    ScopedCapture cap(D_REFCOUNT);
    // A new group starts with a count of 0, so somebody has to take a reference before the first
    // release. Both calls return the new count, and a null label is logged as NULL.
    EXPECT_EQ(g->get_ref(nullptr), 1);
    EXPECT_EQ(g->get_ref("holder"), 2);
    EXPECT_EQ(g->rel_ref("holder"), 1);
    EXPECT_EQ(g->rel_ref(nullptr), 0);  // deleted; LeakSanitizer would see it otherwise
    EXPECT_EQ(cap->lines(), (std::vector<std::string>{
                                "+REF(cmMachineGroup): UNKNOWN: count incremented to 1, label NULL.\n",
                                "+REF(cmMachineGroup): UNKNOWN: count incremented to 2, label holder.\n",
                                "-REF(cmMachineGroup): UNKNOWN: count decremented to 1, label holder.\n",
                                "-REF(cmMachineGroup): UNKNOWN: count decremented to 0, label NULL.\n",
                            }));
}

// Two holders let go at once: one release leaves 1, the other 0 and destroys the group exactly
// once. The count's lock orders them (the thread sanitizer sees an unguarded count), and neither
// touches the group once its count is given back (the sanitizers see a use after the free).
TEST_F(MachineTest, ConcurrentReleasesDestroyTheGroupOnce) {
    for (int round = 0; round < 50; round++) {
        cmMachineGroup* g = new cmMachineGroup;
        g->name = "rack-with-a-name-longer-than-the-small-buffer";
        // One reference for each of the two threads; the test keeps none, so the group must not be
        // touched after they start.
        g->get_ref(nullptr);
        g->get_ref(nullptr);
        int left[2] = {-1, -1};
        std::thread a([g, &left] { left[0] = g->rel_ref("a"); });
        std::thread b([g, &left] { left[1] = g->rel_ref("b"); });
        a.join();
        b.join();
        // A sum of 1 and a product of 0 leave just one outcome, 0 and 1 in either order, so the
        // test does not depend on which thread is first.
        EXPECT_EQ(left[0] + left[1], 1);
        EXPECT_EQ(left[0] * left[1], 0);
    }
}

TEST_F(MachineTest, ReservationListFieldListsTheMachinesReservationsInKeyOrder) {
    cmMachine* m = machine("node1");
    // What the record was given is not what the central manager answers.
    m->get_reservation_list().insert(string("stale.1.r"));
    std::vector<cmReservation*> held;
    for (const char* id : {"node2.7.r", "node1.3.r", "node1.12.r"}) {
        cmReservation* r = new cmReservation;
        r->id = id;
        // The test takes no reference of its own, so the machine's tree is the only holder, and
        // removeReservation further down frees each reservation.
        m->addReservation(r);
        held.push_back(r);
    }
    Element* e = m->fetch(GnMachine::SPEC_RESERVATION_LIST);
    ASSERT_NE(e, nullptr);
    ElementArray* a = dynamic_cast<ElementArray*>(e);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->sub_type(), GN_STRING);
    // The element owns the list built for this call, so deallocate releases both. Names copied
    // from it would be needed to use them later.
    EXPECT_EQ(a->owns(), 1);
    Vector<string>* list = static_cast<Vector<string>*>(a->vector());
    ASSERT_EQ(list->size(), 3);
    // Keys compare as text and not by number: "node1.12.r" comes before "node1.3.r" because '1'
    // sorts before '3'.
    EXPECT_EQ((*list)[0], string("node1.12.r"));
    EXPECT_EQ((*list)[1], string("node1.3.r"));
    EXPECT_EQ((*list)[2], string("node2.7.r"));
    EXPECT_EQ(m->get_reservation_list().size(), 1) << "answering the field leaves the record alone";
    e->deallocate();
    // Asking by name has to give the same list as asking by specification.
    Element* byName = m->fetch("MachineReservations");
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(static_cast<Vector<string>*>(dynamic_cast<ElementArray*>(byName)->vector())->size(), 3);
    byName->deallocate();
    for (cmReservation* r : held) m->removeReservation(r);

    // Called directly, the method returns a new vector that the caller deletes. Without
    // reservations it is empty, not null.
    Vector<string>* none = m->build_reservation_list();
    EXPECT_EQ(none->size(), 0);
    delete none;

    m->set_cpus(12);
    // Other specifications are still answered from the machine's record; an unknown name gives
    // null.
    Element* mine = m->fetch(GnMachine::SPEC_CPUS);
    ASSERT_NE(mine, nullptr);
    int v = 0;
    EXPECT_TRUE(mine->to_int(v));
    EXPECT_EQ(v, 12);
    mine->deallocate();
    EXPECT_EQ(m->fetch("NoSuchMachineAttribute"), nullptr);
}

// The reservation that holds a machine in a space: the active reservations now, the timeline's
// reservation allocations later.
class OverlapTest : public SpaceTableTest {
protected:
    void TearDown() override {
        for (cmReservation* r : active) {
            process.active_reservation_path.do_dequeue(r);
        }
        // The allocations point at reservations, so they are deleted before those are released.
        // Null entries are harmless to delete, and the resize leaves no dangling pointers in
        // process, which is destroyed later.
        for (int i = 0; i < process.resource_allocations.size(); i++) delete process.resource_allocations[i];
        process.resource_allocations.resize(0);
        for (cmReservation* r : held) r->rel_ref(nullptr);
        for (cmMachine* m : machines) m->rel_ref(nullptr);
        // The base class comes last, after all that the tests put on top of its space table is
        // gone.
        SpaceTableTest::TearDown();
    }
    cmMachine* machine(const char* name) {
        machines.push_back(makeMachine(name));
        return machines.back();
    }
    cmReservation* activeReservation(const char* id, std::initializer_list<const char*> nodes) {
        cmReservation* r = new cmReservation;
        r->id = id;
        for (const char* n : nodes) r->reserved_nodes.insert(string(n));
        // Unlike reservation(), this takes no reference for the test; the entry is tracked in
        // active so that TearDown can dequeue it.
        EXPECT_EQ(process.active_reservation_path.do_enqueue(r, nullptr), 1);
        active.push_back(r);
        return r;
    }
    ResourceAllocation* allocation(ResourceAllocation* a, int space) {
        // A null allocation is entered as it is and its space is ignored, which lets a test put a
        // gap into the timeline.
        if (a) a->virtualSpace = space;
        process.resource_allocations.insert(a);
        return a;
    }
    // A reservation held by the test.
    cmReservation* reservation(const char* id) {
        cmReservation* r = new cmReservation;
        r->get_ref(nullptr);
        // The id is what getOverlapReservationID returns for an allocation of this reservation.
        r->id = id;
        held.push_back(r);
        return r;
    }
    ReservationAllocation* reservationAllocation(cmReservation* r, int space) {
        ReservationAllocation* a = new ReservationAllocation(r);
        allocation(a, space);
        return a;
    }
    cm process;
    std::vector<cmMachine*> machines;
    std::vector<cmReservation*> active;
    std::vector<cmReservation*> held;
};

TEST_F(OverlapTest, NowTheFirstActiveReservationThatListsTheMachine) {
    cmMachine* node1 = machine("node1");
    cmMachine* node4 = machine("node4");
    // Entered as c, a, b but searched in order of id. a.1.r lists only node2, b.1.r lists node1
    // and is the first match, so c.1.r is never the answer.
    activeReservation("c.1.r", {"node1"});
    activeReservation("a.1.r", {"node2"});
    activeReservation("b.1.r", {"node3", "node1"});
    ScopedCapture cap(D_LOCK);
    EXPECT_EQ(node1->getOverlapReservationID(0), string("b.1.r"));
    EXPECT_NE(cap->all().find("Attempting to lock active_reservation_path.lock for read"), std::string::npos);
    EXPECT_NE(cap->all().find("Releasing lock on active_reservation_path.lock"), std::string::npos);
    // An empty id means that no reservation holds the machine. That also covers a space of -1,
    // which is neither now nor later.
    EXPECT_EQ(node4->getOverlapReservationID(0), string(""));
    EXPECT_EQ(node1->getOverlapReservationID(-1), string(""));
}

TEST_F(OverlapTest, LaterTheReservationAllocationOfThatSpace) {
    identity(4, 0, 3);
    cmMachine* m = machine("node1");
    EXPECT_EQ(m->getOverlapReservationID(1), string("")) << "an empty timeline holds nothing";

    // The null entry has to be passed over. In space 2 a TopDog stands before the reservation's
    // allocation, so the search must go on past an entry of the right space but the wrong kind.
    allocation(nullptr, 0);
    allocation(new TopDog, 2);
    reservationAllocation(reservation("x.1.r"), 1);
    reservationAllocation(reservation("y.1.r"), 2);
    allocation(new TopDog, 3);

    // Space 3 has only a TopDog and therefore gives an empty id, although the timeline does reach
    // it.
    EXPECT_EQ(m->getOverlapReservationID(2), string("y.1.r"));
    EXPECT_EQ(m->getOverlapReservationID(1), string("x.1.r"));
    EXPECT_EQ(m->getOverlapReservationID(3), string(""));
    EXPECT_EQ(m->getOverlapReservationID(4), string("")) << "beyond the timeline";
    EXPECT_EQ(m->getOverlapReservationID(-1), string(""));
}

TEST_F(MachineTest, AdapterStateSeesWindowCountAndConnectivityChanges) {
    cmMachine* m = machine("node1");
    GnSwitchAdapter sw;
    sw.adapterName("sn0");
    sw.windowIds().windowIds().insert(1);
    sw.windowConnectivity(1.0f);
    // The state keeps the window count and connectivity as they are now, and changed compares the
    // adapter with them later.
    cmMachine::AdapterState before(&sw, m);
    EXPECT_EQ(before.changed(&sw), 0);

    ScopedCapture cap(D_SCHED);
    sw.windowIds().windowIds().insert(2);
    EXPECT_EQ(before.changed(&sw), 1);
    // A new snapshot is needed for each check: against the first one, the window count alone would
    // already report a change.
    cmMachine::AdapterState counted(&sw, m);
    sw.windowConnectivity(0.5f);
    EXPECT_EQ(counted.changed(&sw), 1);
    cmMachine::AdapterState unordered(&sw, m);
    // NaN is not equal to any number, itself included, so it must count as a change; a test with
    // only less and greater would miss it.
    sw.windowConnectivity(std::nanf(""));
    EXPECT_EQ(unordered.changed(&sw), 1);
    // One line for each of the three changes. The comparison that found none ran before the
    // capture began.
    ASSERT_EQ(cap->lines().size(), 3u);
    EXPECT_EQ(cap->lines()[0],
              "Boolean cmMachine::startdInfo(GnStream&)::AdapterState::changed(GnSwitchAdapter*): Adapter window "
              "count of sn0 on node1 has changed from 1 to 2\n");
    EXPECT_EQ(cap->lines()[1],
              "Boolean cmMachine::startdInfo(GnStream&)::AdapterState::changed(GnSwitchAdapter*): Adapter window "
              "connectivity of sn0 on node1 has changed from 1.000000 to 0.500000\n");
}

// ---------------------------------------------------------------------------------------------
// Reservations

TEST_F(MachineTest, ReservationTreeKeepsOneEntryAndOneReference) {
    cmMachine* m = machine("node1");
    cmReservation* r = new cmReservation;
    r->id = "node1.1.r";
    r->get_ref(nullptr);
    ScopedCapture cap(D_RESERVATION);

    m->addReservation(r);
    // The second call finds the entry, logs that it was there already, and takes no further
    // reference. The count of 2 is the test's and the tree's.
    m->addReservation(r);
    EXPECT_EQ(m->reservation_path.count(), 1);
    EXPECT_EQ(r->display_ref(), 2);
    EXPECT_NE(cap->all().find("RES: ATTENTION: cmMachine::addReservation: reservation node1.1.r was already "
                              "enqueued to reservation_path of machine node1(OK).\n"),
              std::string::npos);

    m->removeReservation(r);
    EXPECT_EQ(m->reservation_path.count(), 0);
    EXPECT_EQ(r->display_ref(), 1);
    // Removing an absent reservation only logs. Dropping a reference here would destroy it while
    // the test still holds it.
    m->removeReservation(r);
    EXPECT_NE(cap->all().find("RES: ATTENTION: cmMachine::removeReservation: reservation node1.1.r is not "
                              "enqueued to reservation_path of machine node1.\n"),
              std::string::npos);

    // Requeueing a reservation that is not in the tree puts it there; requeueing it again
    // keeps one entry and one reference.
    m->requeueReservation(r);
    EXPECT_EQ(m->reservation_path.count(), 1);
    EXPECT_EQ(r->display_ref(), 2);
    m->requeueReservation(r);
    EXPECT_EQ(m->reservation_path.count(), 1);
    EXPECT_EQ(r->display_ref(), 2);

    cap->clear();
    // Null is refused with one message each, and the tree keeps the entry that requeueing left
    // there.
    m->addReservation(nullptr);
    m->removeReservation(nullptr);
    m->requeueReservation(nullptr);
    std::vector<std::string> nulls = {"RES: cmMachine::addReservation: machine node1: cm_res==NULL\n",
                                      "RES: cmMachine::removeReservation: machine node1: cm_res==NULL\n",
                                      "RES: cmMachine::requeueReservation: machine node1: cm_res==NULL\n"};
    EXPECT_EQ(cap->lines(), nulls);

    m->removeReservation(r);
    EXPECT_EQ(r->display_ref(), 1);
    r->rel_ref(nullptr);
}

TEST_F(MachineTest, RemovingTheLastHolderOfAReservationFreesItSafely) {
    cmMachine* m = machine("node1");
    cmReservation* r = new cmReservation;
    r->id = "r.only";
    // With no get_ref by the test, r may not be used after the removal below.
    m->addReservation(r);  // the tree holds the only reference
    ScopedCapture cap(D_RESERVATION);
    // The final message names the reservation although the dequeue drops its last reference, so
    // the id has to be taken while the object still exists.
    m->removeReservation(r);
    EXPECT_EQ(m->reservation_path.count(), 0);
    EXPECT_NE(cap->all().find("reservation r.only has been dequeued from reservation_path of machine node1(OK)"),
              std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Summaries

TEST_F(MachineTest, PoolListSummaryIsSortedAndBuiltOnce) {
    cmMachine* m = machine("node1");
    Vector<string>* pools = new Vector<string>(0, 5);
    // Entered as strings and out of order; the summary gives them as sorted integers.
    for (const char* p : {"5", "1", "3"}) pools->insert(string(p));
    Element* e = Element::allocate_array(GN_STRING, pools, 1);
    m->set_pool_list(e);
    // The element is released before the summary is asked for, so the machine must not depend on
    // it after set_pool_list.
    e->deallocate();
    const PoolListSummary_t& s = m->getPoolListSummary();
    EXPECT_EQ(s, (PoolListSummary_t{1, 3, 5}));
    // The same address shows that the second call returns the stored summary and builds no other.
    EXPECT_EQ(&m->getPoolListSummary(), &s);
}

TEST(GnMcmSummaryOrder, ByCpusThenNetworkMap) {
    auto rec = [](int cpus, std::map<uint64_t, int> ports) {
        GnMcmSummary r;
        r.numCpus = cpus;
        r.ports = ports;
        return r;
    };
    struct Case {
        GnMcmSummary lo, hi;
    };
    // The CPU count decides first, so 2 CPUs come before 4 whatever the ports say. With equal CPUs
    // the maps compare entry by entry, network before port count: {7, 2} is below {8, 1}, and a
    // map that is the beginning of a longer one is below it.
    std::vector<Case> cases = {
        {rec(2, {}), rec(4, {})},
        {rec(4, {{7, 1}}), rec(4, {{7, 2}})},
        {rec(4, {{7, 2}}), rec(4, {{8, 1}})},
        {rec(4, {{7, 1}}), rec(4, {{7, 1}, {9, 1}})},
        {rec(2, {{9, 5}}), rec(4, {{1, 1}})},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.lo < c.hi);
        EXPECT_FALSE(c.hi < c.lo);
    }
    // Equal records must not be less than each other; std::sort relies on such a strict order.
    GnMcmSummary same = rec(4, {{7, 1}});
    EXPECT_FALSE(same < rec(4, {{7, 1}}));

    McmMgrSummary_t sorted = {rec(4, {{7, 1}}), rec(2, {{9, 2}}), rec(4, {{7, 1}, {8, 1}}), rec(4, {})};
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::pair<int, std::map<uint64_t, int>>> got;
    for (const GnMcmSummary& r : sorted) got.emplace_back(r.numCpus, r.ports);
    EXPECT_EQ(got, (std::vector<std::pair<int, std::map<uint64_t, int>>>{
                       {2, {{9, 2}}}, {4, {}}, {4, {{7, 1}}}, {4, {{7, 1}, {8, 1}}}}));
}

TEST_F(MachineTest, ModuleSummaryCountsAdaptersPerNetworkAndSorts) {
    cmMachine* m = machine("node1");
    McmManager* mgr = McmManager::allocate();
    // The larger module is added first and has 4 CPUs against 2, so the summary has to reorder the
    // two.
    GnMcm* big = GnMcm::allocate();
    big->mcmId(0);
    for (int c = 0; c < 4; c++) big->cpus().set(c);
    const char* names[] = {"ib7a", "ib9", "ib7b"};
    uint64_t nets[] = {7, 9, 7};
    for (int i = 0; i < 3; i++) {
        GnAggregateAdapter* a = new GnAggregateAdapter;
        a->adapterName(names[i]);
        a->networkId(nets[i]);
        // Each adapter is added to the machine and to the module, and the summary counts those of
        // the module. Networks 7, 9 and 7 give {7: 2, 9: 1}.
        m->addAdapter(a);
        big->addAdapter(a);
    }
    GnMcm* small = GnMcm::allocate();
    small->mcmId(1);
    small->cpus().set(4);
    small->cpus().set(5);
    mgr->addMCM(big);
    mgr->addMCM(small);
    m->setMcmManager(mgr);

    ScopedCapture cap(D_FULLDEBUG);
    const McmMgrSummary_t& s = m->getMcmMgrSummary();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].numCpus, 2);
    // A module without adapters still has a record, with an empty port map.
    EXPECT_TRUE(s[0].ports.empty());
    EXPECT_EQ(s[1].numCpus, 4);
    EXPECT_EQ(s[1].ports, (std::map<uint64_t, int>{{7, 2}, {9, 1}}));
    EXPECT_EQ(&m->getMcmMgrSummary(), &s);
    EXPECT_EQ(cap->lines()[0], "Summary McmMgr on machine node1.\n");
    // The log shows the count as it grows: ib7b is the second adapter on network 7, hence 2.
    EXPECT_NE(cap->all().find("\tGnMcmSummary m1 <numCpus, netId, numPorts> = <4, 7, 2>, adpName = ib7b\n"),
              std::string::npos);
}

TEST(AdapterMgrSum, CountsReadyAndNotReadyAdaptersPerNetwork) {
    GnAggregateAdapter agg;
    agg.adapterName("agg0");
    // Two ready and one not ready on network 42 give the pair (2, 1), the ready count first.
    for (bool ready : {true, false, true}) {
        GnSwitchAdapter* a = new GnSwitchAdapter;
        a->adapterName("sn");
        a->networkId(42);
        a->setReady(ready);
        agg.addComponent(a);
    }
    GnSwitchAdapter* other = new GnSwitchAdapter;
    other->adapterName("sn9");
    // No call to setReady here, yet the expected pair is (1, 0): an adapter starts out ready.
    other->networkId(9);
    agg.addComponent(other);
    std::map<uint64_t, std::pair<int, int>> networks;
    // The sums go into the caller's map, which therefore has to outlive the traversal.
    AdapterMgrSum sum(&networks, &agg);
    ScopedCapture cap(D_FULLDEBUG);
    EXPECT_EQ(agg.traverse(sum), 1);
    EXPECT_EQ(networks[42], std::make_pair(2, 1));
    EXPECT_EQ(networks[9], std::make_pair(1, 0));
    EXPECT_EQ(cap->lines()[1], "\taggFabric agg0->sn, netId = 42, isReady = F\n");
}

TEST_F(MachineTest, SiblingCountFollowsTheFirstCore) {
    cmMachine* m = machine("node1");
    EXPECT_EQ(m->getPCoreMgrSiblingCnt(), -1);
    m->setPCoreManager(PCoreManager::allocate());
    // Three cases to tell apart: -1 without a manager, 0 with a manager that has no core, and
    // otherwise the CPU count of the first core.
    EXPECT_EQ(m->getPCoreMgrSiblingCnt(), 0);
    PCoreManager* mgr = PCoreManager::allocate();
    GnPCore* c0 = GnPCore::allocate();
    c0->cpus.set(0);
    c0->cpus.set(1);
    GnPCore* c1 = GnPCore::allocate();
    // The second core has 4 CPUs, so a result of 2 can only come from the first one.
    for (int i = 2; i < 6; i++) c1->cpus.set(i);
    mgr->addCore(c0);
    mgr->addCore(c1);
    m->setPCoreManager(mgr);
    // The result is a reference to the machine's own field, so a caller that writes through it
    // changes the machine.
    int& n = m->getPCoreMgrSiblingCnt();
    EXPECT_EQ(n, 2);
    EXPECT_EQ(&n, &m->pcore_sibling_count);
}

TEST_F(MachineTest, MachineTreeScanWritesEachMachineUnderItsReadLock) {
    // The tree orders machines by name, compared as text.
    BTreeManager<cmMachine, cmMachine> tree([](void* a, void* b) {
        return strcmpx(static_cast<cmMachine*>(a)->name().c_str(), static_cast<cmMachine*>(b)->name().c_str());
    });
    cmMachine* m = machine("node1");
    m->machprio = 2.5f;
    m->loadavg = 0.75f;
    tree.enqueue(m, nullptr);
    ScopedCapture cap(D_ALWAYS | D_LOCK);
    // Without a callback the scan prints each machine, and the log shows the shared lock held
    // around the line that reads its values.
    tree.scan(nullptr, nullptr, nullptr);
    std::vector<std::string> expected = {
        " LOCK: Requested shared lock for cmMachine for machine node1 in print_contents\n",
        " LOCK: Acquired shared lock for cmMachine for machine node1 in print_contents\n",
        "\t\tmachine node1   priority=2.500000   loadavg=0.750000\n",
        " LOCK: Released shared lock for cmMachine for machine node1 in print_contents\n\n"};
    EXPECT_EQ(cap->lines(), expected);
    // Taken out by hand so that the local tree no longer refers to the machine when both go away.
    tree.dequeue(m);
}

// ---------------------------------------------------------------------------------------------
// Machine groups

TEST_F(MachineTest, GroupWalkVisitsEveryMemberOnce) {
    cmMachineGroup* g = new cmMachineGroup;
    g->get_ref(nullptr);
    cmMachineGroup::MachineTable::iterator it;
    // On an empty group the walk ends at once, and the iterator need not be set up beforehand.
    EXPECT_EQ(g->getFirstMachine(it), nullptr);

    // A braced list is evaluated from left to right, so machines holds a, b and c in this order,
    // followed by d.
    std::vector<cmMachine*> members = {machine("a"), machine("b"), machine("c")};
    cmMachine* outsider = machine("d");
    for (cmMachine* m : members) {
        // A member is entered twice under the same machine number: in the table, which the walk
        // goes through, and in the members set.
        g->machines.insert(m->machineIndex(), m);
        g->members.set(m->machineIndex());
    }
    g->pending.set(members[1]->machineIndex());
    std::vector<cmMachine*> seen;
    for (cmMachine* m = g->getFirstMachine(it); m; m = g->getNextMachine(it)) seen.push_back(m);
    // Asking again after the end must still give null.
    EXPECT_EQ(g->getNextMachine(it), nullptr);
    // The walk promises no order, so both lists are sorted by address before they are compared.
    std::sort(seen.begin(), seen.end());
    std::sort(members.begin(), members.end());
    EXPECT_EQ(seen, members);

    EXPECT_TRUE(g->isGrouped(members[0]));
    EXPECT_FALSE(g->isGrouped(outsider));
    // members is in address order by now, so b, the pending one, is reached through machines,
    // which keeps the order of creation.
    EXPECT_TRUE(g->isPending(machines[1]));
    EXPECT_FALSE(g->isPending(machines[0]));
    g->rel_ref(nullptr);
}
