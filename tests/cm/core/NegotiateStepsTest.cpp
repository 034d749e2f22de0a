/*
 * Drives the central manager's negotiate_steps for one machine over a class queue of idle steps
 * and checks its result, the candidate it leaves, the marks on the steps and the log. The
 * NegotiateSteps fixture configures the machines, queues steps through idle() and wraps each call
 * in negotiate(), which builds the allocation and holds the machine's lock. A result of 1 means a
 * step was found, 0 that nothing was found, and -1 that the class is deferred because a refusal
 * may change later. Parameterized tables cover a single step's conditions, memory, consumable
 * resources and ranking; the plain tests cover the walk over several steps, long expressions and
 * adapters. Conditions must be set after idle() and before negotiate().
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/model/GroupRec.h"
#include "cm/sched/Machine_Allocation.h"
#include "cm/model/RejectedStepMach.h"
#include "cm/model/RunClassRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/model/UserRec.h"
#include "cm/core/cm.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/AdapterReq.h"
#include "job/GnResource.h"
#include "job/Node.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/QueuedSteps.h"

namespace {

// The three limit marks negotiate_steps may leave on a step. Tests mask with it so that other bits
// in the step's flags cannot affect the comparison.
constexpr uint32_t kBlockedBy = Step::MAX_JOBS_SCHEDULED | Step::MAXJOBS_USER | Step::MAXJOBS_GROUP;

// The central manager with machines "node1" (START true), "node2" (START false) and "node3"
// (a START naming nothing the machine or the step knows), and idle steps of class "batch" with
// one node each, entered through the queues as the intake enters them.
class NegotiateSteps : public QueuedSteps {
public:
    using QueuedSteps::machine;

protected:
    // The base fixture is set up first, then the stanzas are loaded, and only then is node1 looked
    // up, so that the pointer is to a configured machine. The class "master" exists for the cases
    // that need a master node requirement.
    void SetUp() override {
        QueuedSteps::SetUp();
        configure(
            "node1: type = machine\n    START = TRUE\n"
            "node2: type = machine\n    START = FALSE\n"
            "node3: type = machine\n    START = (NoSuchValue > 1)\n"
            "master: type = class\n    master_node_requirement = TRUE\n");
        node1 = machine("node1");
    }
    // Undoes what the tests attached to the steps before the base fixture's teardown runs. The
    // rejection records are unlinked from their steps before the reference taken in reject() is
    // dropped, because r->step is read through the record.
    void TearDown() override {
        for (RejectedStepMach* r : rejections) {
            UiList<RejectedStepMach>::cursor_t c = nullptr;
            r->step->rejected_machs.delete_elem(r, c);
            r->rel_ref(nullptr);
        }
        // Cases write machine pointers straight into run_mach without taking a reference there.
        // Zeroing the count makes the base teardown see steps with no machines assigned.
        for (cmStep* s : all) s->run_mach_count = 0;
        QueuedSteps::TearDown();
    }

    // An idle step of the class with one node of one task instance, in its class queue.
    cmStep* idle(const char* name, const char* cls = "batch") {
        // A job without steps would never leave "jobpath": it is made with its first step.
        if (!j) j = job("j.1");
        // The step name is relative to the job: "a" is logged as j.1.a, which is the form the
        // expected log lines use.
        cmStep* s = step(j, name, Step::IDLE, "grp", cls);
        addNode(s);
        add(s);
        // A precondition for the tests: negotiate() walks this class's idle_steps, so a step
        // missing from the queue would look like a refusal instead of a setup error.
        EXPECT_TRUE(s->class_rec && s->class_rec->idle_steps.contains(s)) << name;
        return s;
    }

public:
    // negotiate_steps for the machine over the step's class queue, under the machine's lock.
    int negotiate(cmMachine* m, ClassRec* cls, cmStep*& candidate, int pass = 0) {
        // One label serves the reference and the lock, so that each acquisition and its release
        // carry the same text.
        static const char* const label = "NegotiateSteps::negotiate";
        // The allocation is reference counted: it is created on the heap, held by get_ref for the
        // length of the call and given up by rel_ref, not by delete.
        auto* a = new Machine_Allocation;
        a->get_ref(label);
        a->machine = m;
        // The write lock is taken before the run class is fetched and stamped, and held until
        // negotiate_steps has returned.
        m->writeLockMachine(label);
        RunClassRec* rc = m->get_runclass(cls);
        // A step whose rescan_time is older than this stamp is bypassed. The fixture's default of
        // 0.0 lets the steps through; the stamped_before_the_scan case sets it to rescan_time + 1.
        rc->run_stamp = run_stamp;
        // The candidate is passed by reference and is both input and output: an earlier find goes
        // in and may be replaced. Pass 0 tests requirements, pass 1 tests preferences.
        int r = process.negotiate_steps(a, rc, &cls->idle_steps.path, candidate, pass);
        m->releaseMachine(label);
        a->rel_ref(label);
        return r;
    }

    // Records that the machine recently refused the step. The fixture keeps its own reference and
    // the pointer in rejections, so TearDown can find the record and remove it from the step's
    // list.
    void reject(cmStep* s, cmMachine* m) {
        auto* r = new RejectedStepMach(s, m);
        r->get_ref(nullptr);
        UiList<RejectedStepMach>::cursor_t c = nullptr;
        s->rejected_machs.insert_first(r, c);
        rejections.push_back(r);
    }

    // A consumable resource of `total`, of the machine or (no machine) of the cluster.
    static GnResource* offer(cmMachine* m, const char* name, uint64_t total) {
        // The object put in the list is also the one returned, so a test can read resolved() on it
        // after the negotiation.
        auto* r = new GnResource(string(name), total);
        (m ? m->resourceList() : GnConfig::this_cluster->floating_resource_list).addResource(r);
        return r;
    }

    cmMachine* node1 = nullptr;
    // Made by the first idle() call and shared by the later ones, so the steps of a test all
    // belong to job j.1.
    cmJob* j = nullptr;
    double run_stamp = 0.0;
    std::vector<RejectedStepMach*> rejections;
    ClassRec empty_class{"empty"};  // outlives the machines' run classes
};

// ---------------------------------------------------------------------------------------------
// One step, one test that refuses it or lets it pass

struct Case {
    // Becomes the test's name, so it must be unique and hold only letters, digits and underscores.
    // It also picks the class: a name starting with "master" gets the class "master".
    const char* name;
    // Sets the conditions up on the fixture, its step and its machine; it may choose the machine.
    std::function<void(NegotiateSteps&, cmStep*, cmMachine*&)> setup;
    // 0 for the requirement pass, 1 for the preference pass; a node's preferences count only in
    // the latter.
    int pass;
    // 1 takes the step, 0 refuses it without deferring the class, -1 refuses it and defers the
    // class.
    int result;
    uint32_t blocked_by;  // the blocked-by marks the step carries afterwards
    const char* line;     // a line the refusal logs (empty: none checked)
};

class NegotiateStepsCase : public NegotiateSteps, public ::testing::WithParamInterface<Case> {};

// Queues a single step, applies the case's setup and negotiates once, so the result can only come
// from that step.
TEST_P(NegotiateStepsCase, RefusesOrTakesTheStep) {
    const Case& c = GetParam();
    // rfind with position 0 matches a prefix only: "master_class_on_an_ordinary_machine" selects
    // the class "master", while "serial_step_on_a_master_only_machine" stays in "batch".
    cmStep* s = idle("a", std::string(c.name).rfind("master", 0) == 0 ? "master" : "batch");
    // A mark left by an earlier cycle: the limit tests leave only their own, a pass clears it.
    s->flags |= Step::MAXJOBS_GROUP;
    // A local copy goes to the setup by reference, so a case can redirect the negotiation to
    // node2, say, without changing the fixture's node1.
    cmMachine* m = node1;
    c.setup(*this, s, m);

    // Capturing starts after the setup, so a matching line must come from the negotiation itself.
    ScopedCapture cap(D_ALWAYS | D_MACHINE | D_SCHED | D_ERROR);
    cmStep* candidate = nullptr;
    EXPECT_EQ(negotiate(m, s->class_rec, candidate, c.pass), c.result);
    EXPECT_EQ(candidate, c.result == 1 ? s : nullptr);
    // Shows how far the step got. A step refused before the limit tests keeps the old
    // MAXJOBS_GROUP mark; user_limit ends with MAXJOBS_USER alone; a step refused later, as in
    // start_false, carries no mark because the limit tests have already cleared it.
    EXPECT_EQ(s->flags & kBlockedBy, c.blocked_by);
    if (*c.line) {
        EXPECT_NE(cap->all().find(c.line), std::string::npos) << cap->all();
    }
}

// Setup for cases that need nothing beyond what the fixture and the chosen class provide.
void none(NegotiateSteps&, cmStep*, cmMachine*&) {}

// A null cursor starts the list from its head. The result is null for a step without nodes, so
// callers rely on idle() having added one.
Node* firstNode(cmStep* s) {
    UiList<Node>::cursor_t c = nullptr;
    return s->nodes().next(c);
}

// Limits and sizes are tested at their boundary, most of them paired with a case that passes. An
// expression that cannot be determined defers the class when it is START or the requirements, but
// undeterminable preferences give 0.
const Case kCases[] = {
    {"taken", none, 0, 1, 0, "Machine node1 looking at step j.1.a:"},
    {"stamped_before_the_scan", [](NegotiateSteps& f, cmStep* s, cmMachine*&) { f.run_stamp = s->rescan_time + 1; }, 0,
     0, Step::MAXJOBS_GROUP, "Step j.1.a bypassed by machine node1"},
    {"recently_rejected", [](NegotiateSteps& f, cmStep* s, cmMachine*& m) { f.reject(s, m); }, 0, 0,
     Step::MAXJOBS_GROUP, "\tStep j.1.a was recently rejected by machine node1"},
    {"rejected_by_another_machine", [](NegotiateSteps& f, cmStep* s, cmMachine*&) { f.reject(s, f.machine("node9")); },
     0, 1, 0, ""},
    {"schedd_limit",
     [](NegotiateSteps&, cmStep* s, cmMachine*&) {
         // One step scheduled against a maximum of one: reaching the limit is enough to refuse, it
         // need not be exceeded.
         s->schedd_machine->max_jobs_scheduled = 1;
         s->schedd_machine->steps_scheduled.increaseReal(1);
     },
     0, 0, Step::MAX_JOBS_SCHEDULED, "\tSchedd on machine schedd.example running 1 steps with maximum"},
    {"user_limit",
     [](NegotiateSteps&, cmStep* s, cmMachine*&) {
         s->user_rec->maxjobs = 2;
         // Only the real count is raised, yet the expected line reports 2 virtual steps as well,
         // so a real step counts in both figures.
         s->user_rec->steps_running.increaseReal(2);
     },
     0, 0, Step::MAXJOBS_USER, "\tUser ann running 2 real steps, 2 virtual steps with maximum of 2;"},
    {"group_limit", [](NegotiateSteps&, cmStep* s, cmMachine*&) { s->group_rec->max_steps_running = 0; }, 0, 0,
     Step::MAXJOBS_GROUP, "\tGroup grp running 0 real steps, 0 virtual steps with maximum of 0;"},
    {"no_limits_never_refuse",
     [](NegotiateSteps&, cmStep* s, cmMachine*&) {
         // A limit of -1 means no limit: five running steps under all three still let the step
         // through. This differs from 0, which refuses even when nothing is running, as
         // group_limit shows.
         s->schedd_machine->max_jobs_scheduled = -1;
         s->user_rec->maxjobs = -1;
         s->group_rec->max_steps_running = -1;
         s->schedd_machine->steps_scheduled.increaseReal(5);
         s->user_rec->steps_running.increaseReal(5);
         s->group_rec->steps_running.increaseReal(5);
     },
     0, 1, 0, ""},
    {"start_false", [](NegotiateSteps& f, cmStep*, cmMachine*& m) { m = f.machine("node2"); }, 0, -1, 0,
     "\tStart expression could not be evaluated or evaluated to FALSE"},
    {"start_undeterminable", [](NegotiateSteps& f, cmStep*, cmMachine*& m) { m = f.machine("node3"); }, 0, -1, 0,
     "\tStart expression could not be evaluated or evaluated to FALSE"},
    {"start_missing", [](NegotiateSteps& f, cmStep*, cmMachine*& m) { m = f.machine("nostanza"); }, 0, -1, 0,
     "\tStart expression could not be evaluated or evaluated to FALSE"},
    {"assigned_step_on_a_master_only_machine",
     [](NegotiateSteps& f, cmStep* s, cmMachine*& m) {
         // The assigned machine is node9, not the one negotiating, so the refusal comes from the
         // step having machines at all and not from it already holding this one.
         s->run_mach[0] = f.machine("node9");
         s->run_mach_count = 1;
         m->cm_flags |= cmMachine::MASTER_NODE_EXCLUSIVE;
     },
     0, 0, 0, "\tSkip master only machine for step with machines assigned"},
    {"step_already_holds_the_machine",
     [](NegotiateSteps&, cmStep* s, cmMachine*& m) {
         // Here the negotiating machine itself is in the step's list, so it is skipped even though
         // the machine is not reserved for masters.
         s->run_mach[0] = m;
         s->run_mach_count = 1;
     },
     0, 0, 0, "\tMachine node1 already assigned to step j.1.a; step skipped"},
    {"serial_step_on_a_master_only_machine",
     [](NegotiateSteps&, cmStep*, cmMachine*& m) { m->cm_flags |= cmMachine::MASTER_NODE_EXCLUSIVE; }, 0, 0, 0,
     "\tThis machine can only be used as a parallel job master"},
    {"parallel_step_on_a_master_only_machine",
     [](NegotiateSteps&, cmStep* s, cmMachine*& m) {
         // The same machine flag as in the serial case, so the job type alone turns the refusal
         // into a fit.
         s->job_type = Step::PARALLEL;
         m->cm_flags |= cmMachine::MASTER_NODE_EXCLUSIVE;
     },
     0, 1, 0, ""},
    {"master_class_on_an_ordinary_machine", none, 0, -1, 0,
     "\tThis machine is not reserved for master use only, and job requires a master"},
    {"master_class_on_a_master_only_machine",
     [](NegotiateSteps&, cmStep* s, cmMachine*& m) {
         s->job_type = Step::PVM;
         m->cm_flags |= cmMachine::MASTER_NODE_EXCLUSIVE;
     },
     0, 1, 0, ""},
    {"disk_short",
     [](NegotiateSteps&, cmStep* s, cmMachine*& m) {
         s->stepVars()->disk = 2048;
         // One unit short: 2047 against 2048 refuses, and the next case shows that an equal amount
         // is enough.
         m->set_disk(2047);
     },
     0, 0, 0, "\tdisk space 2047 does not meet required value 2048"},
    {"disk_enough",
     [](NegotiateSteps&, cmStep* s, cmMachine*& m) {
         s->stepVars()->disk = 2048;
         m->set_disk(2048);
     },
     0, 1, 0, ""},
    {"requirements_false", [](NegotiateSteps&, cmStep* s, cmMachine*&) { firstNode(s)->requirements = "Disk < 0"; }, 0,
     0, 0, "\tRequirements FALSE; step skipped"},
    {"requirements_true", [](NegotiateSteps&, cmStep* s, cmMachine*&) { firstNode(s)->requirements = "Disk >= 0"; }, 0,
     1, 0, "requirement str REQUIREMENTS = (Disk >= 0)"},
    {"requirements_undeterminable",
     [](NegotiateSteps&, cmStep* s, cmMachine*&) { firstNode(s)->requirements = "NoSuchValue == 1"; }, 0, -1, 0,
     "\tRequirements cannot yet be determined for step j.1.a"},
    {"requirements_that_do_not_parse",
     [](NegotiateSteps&, cmStep* s, cmMachine*&) { firstNode(s)->requirements = "(Disk >= "; }, 0, -1, 0,
     "\tRequirements cannot yet be determined for step j.1.a"},
    // Written into "REQUIREMENTS = (%s)" this text would read (Disk < 0) || (1): true.
    {"requirements_cannot_close_their_parenthesis",
     [](NegotiateSteps&, cmStep* s, cmMachine*&) { firstNode(s)->requirements = "Disk < 0) || (1"; }, 0, -1, 0,
     "\tRequirements cannot yet be determined for step j.1.a"},
    {"preferences_false_in_the_preference_pass",
     [](NegotiateSteps&, cmStep* s, cmMachine*&) { firstNode(s)->preferences = "Disk < 0"; }, 1, 0, 0,
     "\tRequirements FALSE; step skipped"},
    {"preferences_false_in_the_requirement_pass",
     [](NegotiateSteps&, cmStep* s, cmMachine*&) { firstNode(s)->preferences = "Disk < 0"; }, 0, 1, 0, ""},
    {"preferences_true_in_the_preference_pass",
     [](NegotiateSteps&, cmStep* s, cmMachine*&) { firstNode(s)->preferences = "Disk >= 0"; }, 1, 1, 0, ""},
    {"no_preferences_in_the_preference_pass", none, 1, 1, 0, ""},
    {"preferences_undeterminable",
     [](NegotiateSteps&, cmStep* s, cmMachine*&) { firstNode(s)->preferences = "NoSuchValue == 1"; }, 1, 0, 0,
     "Step j.1.a has preferences which cannot yet be determined"},
    {"preferences_that_do_not_parse",
     [](NegotiateSteps&, cmStep* s, cmMachine*&) { firstNode(s)->preferences = "1) || (1"; }, 1, 0, 0,
     "Step j.1.a has preferences which cannot yet be determined"},
};

INSTANTIATE_TEST_SUITE_P(Tests, NegotiateStepsCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// Memory for the step's image

struct MemoryCase {
    const char* name;
    bool plus_real;       // VM_IMAGE_ALGORITHM free_paging_space_plus_free_real_memory
    int large_page;       // 2 "M", 1 "Y", 0 none
    long long image;      // KB
    long long swap;       // KB
    long long free_real;  // MB
    long long page_size;  // bytes
    long long pages_free;
    bool fits;
    const char* line;
};

class NegotiateStepsMemory : public NegotiateSteps, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(NegotiateStepsMemory, ImageSizeAgainstTheMachinesMemory) {
    const MemoryCase& c = GetParam();
    // The algorithm is a cluster-wide setting, so it is written to the cluster's configuration and
    // not to the machine or the step.
    GnConfig::this_cluster->vm_image_algorithm =
        c.plus_real ? "free_paging_space_plus_free_real_memory" : "free_paging_space";
    cmStep* s = idle("a");
    s->stepVars()->image_size = c.image;
    s->stepVars()->large_page = c.large_page;
    node1->set_swap_space(c.swap);
    // Given in MB while image and swap are in KB: a value of 2 counts as 2048 KB in the sum and in
    // the expected log line.
    node1->set_free_real_memory(c.free_real);
    // Free large page memory is the page size in bytes times the free pages, expressed in KB: 16
    // MB pages with 4 free give 65536 KB.
    node1->set_large_page_size(c.page_size);
    node1->set_large_page_free(c.pages_free);

    ScopedCapture cap(D_SCHED);
    cmStep* candidate = nullptr;
    // A machine without the memory refuses for good: the class is not deferred.
    EXPECT_EQ(negotiate(node1, s->class_rec, candidate), c.fits ? 1 : 0);
    if (*c.line) {
        EXPECT_NE(cap->all().find(c.line), std::string::npos) << cap->all();
    }
}

// Large pages of 16 MB: 4 free pages are 65536 KB.
constexpr long long kPage = 16LL << 20;

// Equality fits and one KB more does not. With "Y" the sum is 4096 + 2048 + 65536 = 71680 KB, so
// 71681 is refused. With "M" only large pages count: 65537 KB is refused despite ample swap and
// real memory. Negative swap counts as zero, so -5000 with 2 MB real still holds 2048 KB. The last
// case uses values whose conversion and product exceed 64 bits and must still fit a 1 KB image.
const MemoryCase kMemoryCases[] = {
    {"paging_space_equal", false, 0, 4096, 4096, 0, 0, 0, true, ""},
    {"paging_space_short", false, 0, 4097, 4096, 64, 0, 0, false,
     "Swap space (4096 KB) of node1 does not meet image_size requirement (4097 KB) of Step j.1.a."},
    {"paging_space_y_ignores_real_memory", false, 1, 4097, 4096, 64, kPage, 4, false, "Swap space (4096 KB)"},
    {"paging_space_m_never_fits", false, 2, 0, 4096, 64, kPage, 4, false,
     "Step j.1.a has specified large_page = M. Machine node1 can not be used for this step unless "
     "vm_image_algorithm = free_paging_space_plus_free_real_memory."},
    {"plus_real_sum_equal", true, 0, 4096 + 2048, 4096, 2, 0, 0, true, ""},
    {"plus_real_sum_short", true, 0, 4096 + 2049, 4096, 2, kPage, 4, false,
     "Sum of swap space (4096 KB), and free real memory (2048 KB) of machine node1 is less than image_size "
     "requirement (6145 KB) of Step j.1.a."},
    {"plus_real_negative_swap_counts_none", true, 0, 2048, -5000, 2, 0, 0, true, ""},
    {"plus_real_y_sum_equal", true, 1, 4096 + 2048 + 65536, 4096, 2, kPage, 4, true, ""},
    {"plus_real_y_sum_short", true, 1, 4096 + 2048 + 65537, 4096, 2, kPage, 4, false,
     "Sum of swap space (4096 KB), free real memory (2048 KB), and free Large Page memory (65536 KB) of machine "
     "node1 is less than  image_size requirement (71681 KB) of Step j.1.a."},
    {"plus_real_m_large_pages_equal", true, 2, 65536, 0, 0, kPage, 4, true, ""},
    {"plus_real_m_large_pages_short", true, 2, 65537, 1 << 20, 1 << 10, kPage, 4, false,
     "Step j.1.a has specified large_page = M. The free Large Page memory (65536 KB) of machine node1 is less "
     "than the image_size requirement (65537 KB) of step."},
    {"plus_real_huge_values_saturate", true, 1, 1, 1LL << 62, 1LL << 62, 1LL << 62, 1LL << 62, true, ""},
};

INSTANTIATE_TEST_SUITE_P(Tests, NegotiateStepsMemory, ::testing::ValuesIn(kMemoryCases),
                         [](const ::testing::TestParamInfo<MemoryCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------------
// Consumable resources: the cluster's floating ones and the machine's own

struct ConsumableCase {
    const char* name;
    uint64_t licenses;  // floating, the step asks for 2
    uint64_t cpus;      // the machine's, the step asks for 1
    int result;
};

class NegotiateStepsConsumables : public NegotiateSteps, public ::testing::WithParamInterface<ConsumableCase> {};

// The step's one task asks for a floating and a machine resource at once. Besides the result, the
// amounts set aside are checked, because a partial reservation left by a refusal would withhold
// resources from other steps.
TEST_P(NegotiateStepsConsumables, BothTheFloatingAndTheMachinesResourcesMustSuffice) {
    const ConsumableCase& c = GetParam();
    cmStep* s = idle("a");
    UiList<Task>::cursor_t tc = nullptr;
    // Requests belong to a task, so they go on the only task of the step's only node; with a
    // single instance the step needs exactly 2 licenses and 1 CPU.
    Task* t = firstNode(s)->tasks().next(tc);
    ASSERT_NE(t, nullptr);
    t->addResourceReq(string("Licenses"), 2);
    t->addResourceReq(string("ConsumableCpus"), 1);
    // A null machine puts the licenses in the cluster's floating list; the CPUs go to node1's own
    // list.
    GnResource* licenses = offer(nullptr, "Licenses", c.licenses);
    GnResource* cpus = offer(node1, "ConsumableCpus", c.cpus);

    cmStep* candidate = nullptr;
    EXPECT_EQ(negotiate(node1, s->class_rec, candidate), c.result);
    // A fit leaves both set aside for the step; a refusal takes back what either resolution set
    // aside.
    EXPECT_EQ(licenses->resolved(), c.result == 1 ? 2u : 0u);
    // In floating_short the machine has 4 CPUs to spare, but 1 license for a request of 2 must
    // leave the CPUs at 0 too. In machine_short it is the sufficient licenses that must end at 0.
    EXPECT_EQ(cpus->resolved(), c.result == 1 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Tests, NegotiateStepsConsumables,
                         ::testing::Values(ConsumableCase{"both_enough", 2, 1, 1},
                                           ConsumableCase{"floating_short", 1, 4, -1},
                                           ConsumableCase{"machine_short", 4, 0, -1},
                                           ConsumableCase{"both_short", 1, 0, -1}),
                         [](const ::testing::TestParamInfo<ConsumableCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// The walk over the class queue and the candidate over the classes

TEST_F(NegotiateSteps, AnEmptyQueueFindsNothingAndKeepsTheCandidate) {
    // This step is in no class queue; it stands for a find from a class negotiated before. The
    // test owns its reference and drops it at the end.
    cmStep* earlier = makeStep("other.1.0");
    cmStep* candidate = earlier;
    EXPECT_EQ(negotiate(node1, &empty_class, candidate), 0);
    EXPECT_EQ(candidate, earlier);
    earlier->rel_ref(nullptr);
}

// Step a defers, b is taken and c is never reached. The result is 1, not -1, since a find
// outweighs the deferral met on the way to it.
TEST_F(NegotiateSteps, TheWalkStopsAtTheFirstStepTakenAndADeferralBeforeItDoesNotCount) {
    cmStep* a = idle("a");
    cmStep* b = idle("b");
    cmStep* c = idle("c");
    firstNode(a)->requirements = "NoSuchValue == 1";
    // The mark is a tracer: had the walk reached c, its limit tests would have cleared it, as no
    // user limit applies. Finding it unchanged confirms, along with the log, that c was not looked
    // at.
    c->flags |= Step::MAXJOBS_USER;
    ScopedCapture cap(D_MACHINE);
    cmStep* candidate = nullptr;
    EXPECT_EQ(negotiate(node1, a->class_rec, candidate), 1);
    EXPECT_EQ(candidate, b);
    EXPECT_EQ(cap->all().find("looking at step j.1.c"), std::string::npos);
    EXPECT_EQ(c->flags & kBlockedBy, Step::MAXJOBS_USER);
}

// Both steps are refused with a definite FALSE first, giving 0. Making only b undeterminable turns
// the result into -1, so one refusal that may change is enough to defer the class.
TEST_F(NegotiateSteps, ARefusalThatMayChangeDefersAndOneThatWillNotDoesNot) {
    cmStep* a = idle("a");
    cmStep* b = idle("b");
    firstNode(a)->requirements = "Disk < 0";
    firstNode(b)->requirements = "Disk < 0";
    cmStep* candidate = nullptr;
    EXPECT_EQ(negotiate(node1, a->class_rec, candidate), 0);
    firstNode(b)->requirements = "NoSuchValue == 1";
    EXPECT_EQ(negotiate(node1, a->class_rec, candidate), -1);
    EXPECT_EQ(candidate, nullptr);
}

struct RankCase {
    const char* name;
    // Added to the find's q_sysprio to make the earlier candidate's. A higher key ranks first, so
    // +1 keeps the earlier step and -1 lets the find replace it.
    int sysprio_delta;  // the earlier candidate's SYSPRIO key against the find's
    bool replaced;
};

class NegotiateStepsRank : public NegotiateSteps, public ::testing::WithParamInterface<RankCase> {};

TEST_P(NegotiateStepsRank, TheFindReplacesOnlyACandidateThatRanksAfterIt) {
    cmStep* s = idle("a");
    cmStep* earlier = makeStep("other.1.0");
    earlier->q_sysprio = s->q_sysprio + GetParam().sysprio_delta;
    // The remaining keys are copied from the find, so the two steps differ in q_sysprio alone and
    // a delta of 0 is a true tie.
    earlier->prio_queue_date = s->prio_queue_date;
    earlier->StepCnt = s->StepCnt;
    cmStep* candidate = earlier;
    // The result is 1 even where the earlier candidate stays: it reports that this class had a
    // fitting step, not that the candidate changed.
    EXPECT_EQ(negotiate(node1, s->class_rec, candidate), 1);
    EXPECT_EQ(candidate, GetParam().replaced ? s : earlier);
    earlier->rel_ref(nullptr);
}

// The tie goes to the earlier candidate, so the order in which classes are negotiated decides
// between steps of equal rank.
INSTANTIATE_TEST_SUITE_P(Tests, NegotiateStepsRank,
                         ::testing::Values(RankCase{"earlier_ranks_first", 1, false},
                                           RankCase{"equal_rank_keeps_the_earlier", 0, false},
                                           RankCase{"find_ranks_first", -1, true}),
                         [](const ::testing::TestParamInfo<RankCase>& i) { return std::string(i.param.name); });

// The requirements are one sub-expression whatever their length: a text far longer than a fixed
// work buffer is evaluated to its last term.
TEST_F(NegotiateSteps, ALongRequirementsTextIsEvaluatedWhole) {
    // Each term is 15 characters, so the loop stops after 2667 terms at 40005 characters. They are
    // all true, which leaves the final term to decide: if the text were cut anywhere before it,
    // the two calls below could not give different results.
    std::string text;
    while (text.size() < 40000) text += "(Disk >= 0) && ";
    cmStep* a = idle("a");
    firstNode(a)->requirements = (text + "(Disk < 0)").c_str();
    cmStep* candidate = nullptr;
    EXPECT_EQ(negotiate(node1, a->class_rec, candidate), 0);
    firstNode(a)->requirements = (text + "(Disk >= 0)").c_str();
    EXPECT_EQ(negotiate(node1, a->class_rec, candidate), 1);
    EXPECT_EQ(candidate, a);
}

TEST_F(NegotiateSteps, StartAndRequirementsReadTheMachineTheStepAndTheJob) {
    // Replaces node1's START after SetUp has fetched the machine, and negotiate() still uses that
    // pointer. START is false for step a and true for b, so the walk must pass over a and go on.
    configure("node1: type = machine\n    START = (StepName != \"a\") && (Disk >= 0)\n");
    cmStep* a = idle("a");
    cmStep* b = idle("b");
    // Each term reads from a different object. StepName is the short name "b" and JobName is
    // "j.1", not the combined j.1.b of the log lines. A wrong value in one of them would refuse b
    // and leave no candidate.
    firstNode(b)->requirements = "(Machine == \"node1\") && (JobName == \"j.1\") && (StepName == \"b\")";
    cmStep* candidate = nullptr;
    EXPECT_EQ(negotiate(node1, a->class_rec, candidate), 1);
    EXPECT_EQ(candidate, b);
}

}  // namespace

namespace {

// A machine whose adapters cannot serve the step may have them later: the class is deferred.
TEST_F(NegotiateSteps, AnAdapterTheMachineCannotServeDefersTheClass) {
    cmStep* s = idle("a");
    // The step asks for an adapter that node1's stanza does not define, which is the only thing
    // standing between it and a fit.
    s->addAdapterReq(new AdapterReq(string("ethernet"), string("MPI"), 0, 0, AdapterReq::AVERAGE, 1));
    // The reasons are static and outlive the fixture. They are copied before the negotiation and
    // put back at the end, so that this refusal does not show up in later tests; the checks
    // between are EXPECTs, which do not leave the test early.
    Vector<string> kept = SchedulingReasons::reasons;
    cmStep* candidate = nullptr;
    {
        // The block ends the capture before the remaining checks and the restoring of the reasons.
        ScopedCapture cap(D_MACHINE);
        EXPECT_EQ(negotiate(node1, s->class_rec, candidate), -1);
        EXPECT_NE(cap->all().find("\tUser space step cannot be assigned, adapter not available.\n"), std::string::npos);
    }
    EXPECT_EQ(candidate, nullptr);
    SchedulingReasons::reasons = kept;
}

}  // namespace
