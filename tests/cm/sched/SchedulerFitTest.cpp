// The scheduler's tests of one machine for a step: the machine fit check with its reasons, the
// image-size rule, the adapter readiness, and the resource-set and adapter usage checks.

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "cm/sched/Machine_Allocation.h"
#include "cm/model/RejectedStepMach.h"
#include "cm/sched/Scheduler.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmMcmManager.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmStep.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/AdapterReq.h"
#include "job/CpuUsage.h"
#include "job/GnAdapter.h"
#include "job/GnRunpolicy.h"
#include "job/GnSwitchAdapter.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/CountingAdapter.h"
#include "support/LogText.h"
#include "support/QueuedSteps.h"

namespace {

// A scheduler whose START_CLASS test refuses one machine, as the backfill scheduler's does after
// recording its own reason.
class FitScheduler : public Scheduler {
public:
    explicit FitScheduler(int k = HOLD_AND_DEFER) : Scheduler(k) {}
    // The cases call the checks directly, so there is nothing to dispatch.
    void do_dispatching() override {}
    using Scheduler::checkStartClass;
    // Refuses without recording a reason, which is why the "classless" case expects -1 and an
    // empty list. With `refused` left null no machine matches, and the test passes.
    int checkStartClass(cmStep*, cmMachine* m, bool) override { return m == refused ? -1 : 0; }
    cmMachine* refused = nullptr;
};

// Copies the scheduler's shared reason list into standard strings, so that a whole list can be
// compared in one expectation.
std::vector<std::string> reasonList() {
    std::vector<std::string> out;
    for (int i = 0; i < SchedulingReasons::reasons.size(); i++) out.push_back(SchedulingReasons::reasons[i].c_str());
    return out;
}

// The central manager with its configuration: every machine starts steps unless its stanza says
// otherwise. The reason list starts empty in each case and is given back afterwards.
class Fit : public QueuedSteps {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        // A machine takes the stanza of its own name, or the default one, whose START is TRUE. The
        // names "ex", "nostart" and "unknown" in the cases below therefore choose the behaviour
        // and must match these stanzas.
        configure(
            "default: type = machine\n    START = TRUE\n"
            "ex: type = machine\n    run_policy = exclusive\n    START = TRUE\n"
            "nostart: type = machine\n    START = FALSE\n"
            "unknown: type = machine\n    START = (NoSuchValue > 1)\n");
        process.scheduler = scheduler = new FitScheduler;
        // The reason list is static and outlives the fixture, so its content is put aside here and
        // restored in TearDown.
        kept = SchedulingReasons::reasons;
        SchedulingReasons::reasons = Vector<string>(0, 5);
        j = job("schedd.example.1");
    }
    // What a case has hung onto steps, machines and the central manager is taken off first; the
    // base class, which set these up, comes last.
    void TearDown() override {
        for (RejectedStepMach* r : rejections) {
            UiList<RejectedStepMach>::cursor_t c = nullptr;
            // The entry leaves the step's list before the reference on it is dropped, so the list
            // is not left with a pointer to a released object.
            r->step->rejected_machs.delete_elem(r, c);
            r->rel_ref(nullptr);
        }
        for (cmReservation* r : reservations) process.active_reservation_path.do_dequeue(r);
        for (Machine_Allocation* a : allocations) a->rel_ref(nullptr);
        SchedulingReasons::reasons = kept;
        QueuedSteps::TearDown();
    }

public:
    using QueuedSteps::process;

    // A machine that took its stanza's run policy, with room for any step's image and disk.
    cmMachine* node(const char* name) {
        cmMachine* m = machine(name);
        // This is where the machine gets its run policy: the "bare" machine further down skips the
        // call and has none.
        m->init(string(name));
        // 1 << 20 KB is 1 GB, more than a step asks for unless its case says so. Cases that test
        // these figures set them again afterwards.
        m->set_swap_space(1 << 20);
        m->set_disk(1 << 20);
        return m;
    }
    // An idle step of one node of `tasks` instances.
    cmStep* idle(const char* name, int tasks = 1) {
        cmStep* s = step(j, name);
        addNode(s, 1, tasks);
        return add(s);
    }
    // A null cursor starts at the head of the list, so one step of it gives the first node.
    Node* first(cmStep* s) {
        UiLink<Node>* c = nullptr;
        return s->nodes().next(c);
    }
    // The fixture holds the one reference taken here and releases it in TearDown.
    Machine_Allocation* allocationOn(cmMachine* m) {
        Machine_Allocation* a = new Machine_Allocation;
        a->get_ref(nullptr);
        a->machine = m;
        allocations.push_back(a);
        return a;
    }
    // Puts a rejection into the step's list and remembers it, since TearDown has to take it out
    // again by hand.
    void rejectedBy(cmStep* s, cmMachine* m) {
        RejectedStepMach* r = new RejectedStepMach(s, m);
        r->get_ref(nullptr);
        s->rejected_machs.insert_last(r);
        rejections.push_back(r);
    }
    // The requirements differ only in the network they name; the rest is the same for all of them.
    static AdapterReq* req(const char* network) {
        return new AdapterReq(string(network), string("MPI"), 0, 0, AdapterReq::AVERAGE, 1);
    }

    FitScheduler* scheduler = nullptr;
    Vector<string> kept{0, 5};
    cmJob* j = nullptr;
    std::vector<RejectedStepMach*> rejections;
    std::vector<cmReservation*> reservations;
    std::vector<Machine_Allocation*> allocations;
};

// ---------------------------------------------------------------------------------------------
// The machine fit

TEST_F(Fit, EachMachineGetsTheReasonOfItsFirstFailingTest) {
    // The name serves for the machine, for the step and for the choice of the stanza, so it shows
    // up in the expected texts.
    struct Case {
        const char* machine;
        std::function<void(Fit&, cmStep*, cmMachine*)> prepare;
        int result;
        const char* reason;  // the only reason recorded; null for none
    };
    const Case cases[] = {
        {"gone",
         [](Fit&, cmStep* s, cmMachine* m) {
             m->cm_flags |= cmMachine::SERVERPATH_CHANGE;
             // A second failure on purpose: the list must hold the availability reason alone,
             // which shows that the checks stop at the first one that fails.
             s->stepVars()->image_size = 1LL << 40;  // too small as well
         },
         -1, "Machine gone is no longer available.\n"},
        {"owned", [](Fit&, cmStep*, cmMachine* m) { m->exclusive_use.increaseReal(1); }, -1,
         "Machine owned is being used exclusively by another step.\n"},
        {"ex", [](Fit&, cmStep*, cmMachine* m) { m->steps_running.increaseReal(1); }, -1,
         "Machine ex is running steps. It could not run more because of its exclusive mode.\n"},
        {"busy",
         [](Fit&, cmStep* s, cmMachine* m) {
             m->steps_running.increaseReal(1);
             s->node_usage = Step::NOT_SHARED;
         },
         -1, "Machine busy is running steps. This step asks for not shared nodes.\n"},
        {"sliced",
         [](Fit&, cmStep* s, cmMachine* m) {
             m->steps_running.increaseReal(1);
             // Another usage value than in "busy", but it leads to the same text.
             s->node_usage = Step::NOT_SHARED_STEP;
         },
         -1, "Machine sliced is running steps. This step asks for not shared nodes.\n"},
        {"shared", [](Fit&, cmStep*, cmMachine* m) { m->steps_running.increaseReal(3); }, 0, nullptr},
        {"held",
         [](Fit& f, cmStep*, cmMachine* m) {
             cmReservation* r = new cmReservation;
             r->id = "east.7.r";
             r->reserved_nodes.insert(string("held"));
             // The assertion only leaves this lambda; the loop below would still go on to its own
             // expectations.
             ASSERT_EQ(f.process.active_reservation_path.do_enqueue(r, nullptr), 1);
             f.reservations.push_back(r);
             // The case sets both sides: the reservation that lists the machine by name, and the
             // machine's own count of reservations using it.
             m->reservation_use.increaseReal(1);
         },
         -1, "This step cannot run on machine held because it would overlap with reservation east.7.r\n"},
        {"crowded",
         [](Fit& f, cmStep*, cmMachine* m) {
             f.process.max_steps_running_per_machine = 2;
             m->steps_running.increaseReal(2);
             // Puts the machine under the limit. With 2 steps running and 2 allowed, one more
             // would be too many, whereas "roomy" has no such setting and passes with 5.
             m->setEnforcement(1, 0, 0, 0, 0);
         },
         -1,
         "Machine crowded has 2 steps running. Scheduling a new step would exceed the number of allowed steps 2.\n"},
        {"roomy",
         [](Fit& f, cmStep*, cmMachine* m) {
             f.process.max_steps_running_per_machine = 2;
             m->steps_running.increaseReal(5);  // above the limit, but not under the facility
         },
         0, nullptr},
        {"nostart", [](Fit&, cmStep*, cmMachine*) {}, -1,
         "The START expression of machine nostart could not be evaluated or evaluated to FALSE.\n"},
        {"unknown", [](Fit&, cmStep*, cmMachine*) {}, -1,
         "The START expression of machine unknown could not be evaluated or evaluated to FALSE.\n"},
        {"classless", [](Fit& f, cmStep*, cmMachine* m) { f.scheduler->refused = m; }, -1, nullptr},
        {"small",
         [](Fit&, cmStep* s, cmMachine* m) {
             // One below the 100 the step asks for, the smallest shortfall.
             m->set_disk(99);
             s->stepVars()->disk = 100;
         },
         -1, "\tdisk space 99 does not meet required value 100\n"},
        {"refuser", [](Fit& f, cmStep* s, cmMachine* m) { f.rejectedBy(s, m); }, -1,
         "\tStep schedd.example.1.refuser was recently rejected by machine refuser\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.machine);
        SchedulingReasons::reasons = Vector<string>(0, 5);
        // "crowded" and "roomy" lower this limit for the whole process, so each round starts
        // without one.
        process.max_steps_running_per_machine = INT_MAX;
        cmStep* s = idle(c.machine);
        cmMachine* m = node(c.machine);
        // Runs after the step and the machine exist, so that a case can change what idle() and
        // node() have set.
        c.prepare(*this, s, m);
        ScopedCapture cap(D_SCHED | D_FULLDEBUG);
        EXPECT_EQ(scheduler->check_machine(s, m, false), c.result);
        std::vector<std::string> expected;
        if (c.reason) expected.push_back(c.reason);
        // Comparing the whole list also catches a second reason that a later test might have
        // added.
        EXPECT_EQ(reasonList(), expected);
        // The result is logged for passing and for refused machines alike.
        EXPECT_TRUE(has(cap->all(), "check_machine result is " + std::to_string(c.result) + ".\n"));
        if (c.reason) {
            EXPECT_TRUE(has(cap->all(), c.reason));
        }
    }
}

TEST_F(Fit, AReasonMetTwiceIsListedOnceAndARejectionIsLogged) {
    cmStep* s = idle("0");
    cmMachine* gone = node("gone");
    gone->cm_flags |= cmMachine::SERVERPATH_CHANGE;
    cmMachine* refuser = node("refuser");
    rejectedBy(s, refuser);
    ScopedCapture cap(D_SCHED);
    // The second round meets the same two reasons. The list must stay at two entries, while the
    // log line of the rejection is written both times.
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(scheduler->check_machine(s, gone, false), -1);
        EXPECT_EQ(scheduler->check_machine(s, refuser, false), -1);
    }
    EXPECT_EQ(reasonList(), (std::vector<std::string>{"Machine gone is no longer available.\n",
                                                      "\tStep schedd.example.1.0 was recently rejected by machine "
                                                      "refuser\n"}));
    EXPECT_EQ(count(cap->all(), "Machine refuser has been rejected before and will not be used.\n"), 2);
    // The tests that name the step in the log line.
    cmMachine* owned = node("owned");
    owned->exclusive_use.increaseReal(1);
    EXPECT_EQ(scheduler->check_machine(s, owned, false), -1);
    // The log puts the step in front of the reason, while the list holds the bare text, as in the
    // "owned" case above.
    EXPECT_TRUE(has(cap->all(), "Step schedd.example.1.0: Machine owned is being used exclusively by another step.\n"));
}

// The reason list's index against a walk of the list: each add answers the first place of an equal
// text, or appends the text, through the index's growth, an emptied list, a list given whole (with
// texts in other places, texts listed twice, or of the same length as the one indexed), and places
// the list got without add.
TEST_F(Fit, AReasonIsFoundAtItsFirstPlaceWhateverBecameOfTheList) {
    // The reference to measure against: a plain search from the front that gives the first equal
    // text, or -1.
    auto walk = [](const std::string& text) {
        for (int i = 0; i < SchedulingReasons::reasons.size(); i++)
            if (SchedulingReasons::reasons[i].str() == text) return i;
        return -1;
    };
    // Failures are counted, so that hundreds of adds end in one expectation.
    int mismatches = 0;
    auto addAll = [&](const std::vector<std::string>& texts) {
        for (const std::string& text : texts) {
            // Taken before the add, and extended only when the text is new. The comparison
            // afterwards thus shows both a missing entry and one listed twice or moved.
            std::vector<std::string> expected = reasonList();
            int place = walk(text);
            if (place < 0) {
                place = static_cast<int>(expected.size());
                expected.push_back(text);
            }
            const int got = SchedulingReasons::add(string(text));
            if (got != place || reasonList() != expected) mismatches++;
        }
    };
    // Runs from `from` up to but not including `to`, in either direction: (0, 200) gives 0 to 199,
    // and (199, -1) gives 199 down to 0.
    auto refusals = [](int from, int to) {
        std::vector<std::string> out;
        for (int i = from; i != to; i += from < to ? 1 : -1)
            out.push_back("Machine node" + std::to_string(i) + " is being used exclusively by another step.\n");
        return out;
    };
    // Fills a list without going through add, so that the index learns nothing of these texts
    // beforehand.
    auto listOf = [](const std::vector<std::string>& texts) {
        Vector<string> v(0, 5);
        for (const std::string& t : texts) v.insert(string(t));
        return v;
    };

    addAll(refusals(0, 200));
    addAll(refusals(199, -1));
    // 150 to 199 are already listed and 200 to 259 are new, which makes 200 + 60 = 260 entries.
    addAll(refusals(150, 260));
    EXPECT_EQ(SchedulingReasons::reasons.size(), 260);

    // Emptied behind the index's back: places remembered from the 260 entries must not be answered
    // any more.
    SchedulingReasons::reasons.clear();
    addAll(refusals(100, 0));
    // 1 to 100 are found; 0 and 101 to 149 are new, so the list grows from 100 to 150.
    addAll(refusals(0, 150));
    EXPECT_EQ(SchedulingReasons::reasons.size(), 150);

    // The same texts in the opposite order, in a list as long as the one indexed.
    SchedulingReasons::reasons = listOf(refusals(149, -1));
    // Each text is present, but at the mirrored place: number 0 is now at 149. An index that
    // looked only at the length of the list would give the old places.
    addAll(refusals(0, 150));
    EXPECT_EQ(reasonList(), refusals(149, -1));

    SchedulingReasons::reasons = listOf({"", "", "b", "a", "b"});
    // "b" is listed at 2 and 4 and must be answered with 2. "c" is appended at 5 the first time
    // and found there the second time.
    addAll({"b", "", "a", "c", "b", "c"});
    EXPECT_EQ(reasonList(), (std::vector<std::string>{"", "", "b", "a", "b", "c"}));

    SchedulingReasons::reasons.insert(string("inserted\n"));
    // The text inserted directly is found at 6 and "c" still at 5, while "d" is new and goes to 7.
    addAll({"inserted\n", "c", "d"});
    EXPECT_EQ(reasonList(), (std::vector<std::string>{"", "", "b", "a", "b", "c", "inserted\n", "d"}));
    EXPECT_EQ(mismatches, 0);
}

// A machine's START is judged by the text its run policy holds at each check, however often
// the same texts come back.
TEST_F(Fit, TheStartExpressionIsJudgedByItsTextAtEachCheck) {
    cmStep* s = idle("0");
    cmMachine* m = node("changing");
    GnRunpolicy* policy = m->runpolicy();
    ASSERT_NE(policy, nullptr);
    // The cases below write into the policy itself, so the configured text is kept and put back at
    // the end.
    const string configured = policy->startExpr;
    // Texts come back after others in between, so a remembered verdict has to belong to the text
    // and not to the machine. An unknown name and an expression that breaks off count as a
    // refusal, like FALSE.
    const struct {
        const char* text;
        int result;
    } cases[] = {
        {"TRUE", 0}, {"FALSE", -1}, {"(NoSuchValue > 1)", -1}, {"TRUE &&", -1}, {"TRUE", 0}, {"1 == 2", -1},
        {"FALSE", -1}, {"2 > 1", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        policy->startExpr = c.text;
        EXPECT_EQ(scheduler->check_machine(s, m, false), c.result);
    }
    policy->startExpr = configured;
}

// A machine reports no run policy: it is not exclusive and has no START to start steps by.
TEST_F(Fit, AMachineWithoutRunPolicyIsJudgedByEmptyValues) {
    cmStep* s = idle("0");
    cmMachine* bare = machine("bare");
    bare->set_swap_space(1 << 20);
    // An exclusive machine would be refused for this running step. That START is the only reason
    // given shows that a missing policy does not count as exclusive.
    bare->steps_running.increaseReal(1);
    ASSERT_EQ(bare->runpolicy(), nullptr);
    EXPECT_EQ(scheduler->check_machine(s, bare, false), -1);
    EXPECT_EQ(reasonList(),
              (std::vector<std::string>{
                  "The START expression of machine bare could not be evaluated or evaluated to FALSE.\n"}));
}

// The image-size rule over VM_IMAGE_ALGORITHM and large_page.
TEST_F(Fit, TheImageSizeRulePassesAtEqualityAndCountsNegativeFiguresAsNothing) {
    const char* kPlus = "free_paging_space_plus_free_real_memory";
    struct Case {
        const char* algorithm;
        // With the plus algorithm, 0 counts swap and real memory, 1 adds the free large pages, and
        // 2 counts the large pages alone. With free_paging_space, 0 and 1 look at swap only, and 2
        // is refused whatever the figures are.
        int large_page;
        // The units differ: swap and image are in KB, real memory in MB, the page size in bytes.
        // With a swap of -500 counted as 0, mode 1 has 0 + 1024 + 8 = 1032 KB, so an image of 1032
        // passes and one of 1033 fails.
        long long swap, real_mb, page_bytes, free_pages, image;
        const char* reason;  // null: passes
    } cases[] = {
        // swap 1000 KB + 1 MB real = 2024 KB; pages 4 x 2048 bytes = 8 KB.
        {kPlus, 0, 1000, 1, 2048, 4, 2024, nullptr},
        {kPlus, 0, 1000, 1, 2048, 4, 2025,
         "Sum of swap space (1000 KB), and free real memory (1024 KB) of machine m%d is less than image_size "
         "requirement (2025 KB) of Step schedd.example.1.%d.\n"},
        {kPlus, 1, 1000, 1, 2048, 4, 2032, nullptr},
        {kPlus, 1, -500, 1, 2048, 4, 1033,
         "Sum of swap space (0 KB), free real memory (1024 KB), and free Large Page memory (8 KB) of machine m%d is "
         "less than  image_size requirement (1033 KB) of Step schedd.example.1.%d.\n"},
        {kPlus, 1, -500, 1, 2048, 4, 1032, nullptr},
        {kPlus, 2, 1 << 20, 1, 2048, 4, 8, nullptr},
        {kPlus, 2, 1 << 20, 1, 2048, 4, 9,
         "Step schedd.example.1.%d has specified large_page = M. The free Large Page memory (8 KB) of machine m%d is "
         "less than the image_size requirement (9 KB) of step.\n"},
        {kPlus, 2, 1 << 20, 1, -2048, 4, 1,
         "Step schedd.example.1.%d has specified large_page = M. The free Large Page memory (0 KB) of machine m%d is "
         "less than the image_size requirement (1 KB) of step.\n"},
        {"free_paging_space", 0, 3000, 0, 0, 0, 3000, nullptr},
        {"free_paging_space", 1, 3000, 999, 0, 0, 3001,
         "Swap space (3000 KB) of m%d does not meet image_size requirement (3001 KB) of Step schedd.example.1.%d.\n"},
        {"free_paging_space", 2, 1 << 20, 1 << 20, 1 << 20, 1 << 20, 1,
         "Step schedd.example.1.%d has specified large_page = M. Machine m%d can not be used for this step unless "
         "vm_image_algorithm = free_paging_space_plus_free_real_memory.\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        SchedulingReasons::reasons = Vector<string>(0, 5);
        GnConfig::this_cluster->vm_image_algorithm = c.algorithm;
        // One number names both sides: the step is "1" and the machine "m1" in the second round.
        std::string name = std::to_string(n);
        cmStep* s = idle(name.c_str());
        s->stepVars()->large_page = c.large_page;
        s->stepVars()->image_size = c.image;
        cmMachine* m = node(("m" + name).c_str());
        // Replaces the ample swap space that node() has given the machine.
        m->set_swap_space(c.swap);
        m->set_free_real_memory(c.real_mb);
        m->set_large_page_size(c.page_bytes);
        m->set_large_page_free(c.free_pages);
        EXPECT_EQ(scheduler->check_machine(s, m, false), c.reason ? -1 : 0);
        std::vector<std::string> expected;
        if (c.reason) {
            // The texts name the step and the machine by the case's number, in their order.
            std::string text = c.reason;
            // The search goes on behind the inserted number. Both places get the same number, so
            // it does not matter whether a text names the machine or the step first.
            for (size_t at = text.find("%d"); at != std::string::npos; at = text.find("%d", at + name.size()))
                text.replace(at, 2, name);
            expected.push_back(text);
        }
        EXPECT_EQ(reasonList(), expected);
        n++;
    }
}

// ---------------------------------------------------------------------------------------------
// Adapter readiness

TEST_F(Fit, TheLastFailingAdapterRequirementDecidesAndAdaptersOnlySkipsTheOtherTests) {
    cmMachine* m = node("sw1");
    GnSwitchAdapter* sw = new GnSwitchAdapter;
    sw->adapterName(string("sn0"));
    // "sw1" has a switch adapter called sn0 and nothing called ib0; "plain" has no adapter at all.
    m->addAdapter(sw);
    cmMachine* plain = node("plain");

    // No adapter of that name, then no switch adapter: the "sn_single" failure is the last one.
    cmStep* a = idle("a");
    // The two steps carry the same requirements in opposite order. On "plain" both requirements
    // fail, so only the order can make the difference between the results 1 and -1.
    a->addAdapterReq(req("ib0"));
    a->addAdapterReq(req("sn_single"));
    cmStep* b = idle("b");
    b->addAdapterReq(req("sn_single"));
    b->addAdapterReq(req("ib0"));
    {
        ScopedCapture cap(D_ALWAYS);
        EXPECT_EQ(scheduler->check_machine(a, plain, false), 1);
        EXPECT_TRUE(has(cap->all(),
                        "int Scheduler::check_machine(cmStep*, cmMachine*, bool): Internal Error -- machine plain does "
                        "not satisfy adapter requirement for "));
    }
    EXPECT_EQ(scheduler->check_machine(b, plain, false), -1);
    EXPECT_EQ(reasonList(),
              (std::vector<std::string>{"Machine plain cannot be used: cannot meet the adapter requirement.\n"}));

    // A ready switch serves "sn_single"; a passing requirement after a failing one keeps the failure.
    EXPECT_EQ(scheduler->check_machine(b, m, false), -1);
    cmStep* c = idle("c");
    c->addAdapterReq(req("sn_single"));
    EXPECT_EQ(scheduler->check_machine(c, m, false), 0);
    // The adapter is still there and only its readiness is gone. The result is then 1 rather than
    // -1, and the reason names the adapter.
    sw->setReady(false);
    SchedulingReasons::reasons = Vector<string>(0, 5);
    EXPECT_EQ(scheduler->check_machine(c, m, false), 1);
    EXPECT_EQ(reasonList(), (std::vector<std::string>{"Machine sw1 cannot be used: adapter sn0 is not ready\n"}));

    // Adapters only: a machine no longer available whose adapters are ready.
    sw->setReady(true);
    m->cm_flags |= cmMachine::SERVERPATH_CHANGE;
    EXPECT_EQ(scheduler->check_machine(c, m, true), 0);
    // The same step and machine as in the line before: only the last argument decides whether the
    // lost availability counts.
    EXPECT_EQ(scheduler->check_machine(c, m, false), -1);
}

// ---------------------------------------------------------------------------------------------
// The resource-set check

// A module manager that finds room for every task asked, one usage each.
class RoomyMcmManager : public cmMcmManager {
public:
    // Stands in for the real search through the modules: it grants exactly the minimum number of
    // tasks and reports a preference of -3, a value the test can recognize in the allocation.
    int check_usage(const RSetReq&, McmReq&, const int& minTasks, const int&, SimpleVector<RSetUsage*>& usages, cmMcm*, const int&,
                    int& rc_usage, int& pref_level) const override {
        calls++;
        // New objects at each call, so the caller has to dispose of those it does not keep.
        for (int i = 0; i < minTasks; i++) usages.insert(new RSetUsage(new CpuUsage(BitArray(1, 1))));
        rc_usage = minTasks;
        pref_level = -3;
        return 0;
    }
    // Mutable because check_usage is const; it tells whether the machine was asked at all.
    mutable int calls = 0;
};

TEST_F(Fit, TheResourceSetCheckKeepsUsagesOnlyForServiceNow) {
    cmStep* s = idle("0", 2);
    cmMachine* m = node("mcm");
    m->set_rset_support_type(RSET_MCM_AFFINITY);
    RoomyMcmManager* mcm = new RoomyMcmManager;
    m->setMcmManager(mcm);
    // The machine's support type and the step's request are set to the same affinity type, so from
    // here on only the step's mode decides whether the manager is asked.
    s->rset_req.rsetType(RSET_MCM_AFFINITY);
    s->rset_req.mcmReq().memoryAffinity = MCM_MEM_PREF;

    // Another resource-set mode: the machine is not asked.
    s->stepVars()->rset_mode = 1;
    Machine_Allocation* a = allocationOn(m);
    // Starts at -1, so that the INT_MAX below can only come from the check. It means that resource
    // sets put no limit on the tasks.
    int tasks = -1;
    EXPECT_EQ(scheduler->check_rset_usage(first(s), a, GnAdapter::NOW, tasks), 0);
    EXPECT_EQ(tasks, INT_MAX);
    EXPECT_EQ(mcm->calls, 0);

    s->stepVars()->rset_mode = StepVars::RSET_AFFINITY;
    ScopedCapture cap(D_SCHED);
    // The manager is asked and the task count is 2, one per instance of the node, but nothing is
    // stored for a service time other than NOW.
    EXPECT_EQ(scheduler->check_rset_usage(first(s), a, GnAdapter::IDEAL, tasks), 0);
    EXPECT_EQ(tasks, 2);
    EXPECT_TRUE(a->cpu_usages.empty());
    EXPECT_EQ(scheduler->check_rset_usage(first(s), a, GnAdapter::NOW, tasks), 0);
    // One call for IDEAL and one for NOW; the earlier check in the other mode did not add any.
    EXPECT_EQ(mcm->calls, 2);
    ASSERT_EQ(a->cpu_usages.size(), 2u);
    EXPECT_EQ(a->rset_instances, 2);
    EXPECT_EQ(a->pref_level, -3);
    for (CpuUsage* u : a->cpu_usages) EXPECT_EQ(u->display_ref(), 1);  // the allocation's reference only
    EXPECT_EQ(count(cap->all(), "AFNT:#Scheduler# check_rset_usages PASSES rc_rset_ins 2 rc_reason = 0\n"), 2);
    // Both checks pass, but the preference is logged only once, just as only one of them stores
    // it.
    EXPECT_EQ(count(cap->all(), "AFNT:#Scheduler# check_rset_usages pref_level -3 \n"), 1);
}

// ---------------------------------------------------------------------------------------------
// The adapter usage check

TEST_F(Fit, TheAdapterUsageCheckChoosesItsPathByStateAndServiceTime) {
    // The adapter has room for 3, so a result of 3 means that it was asked, INT_MAX that no limit
    // applies, and 0 that the machine is refused.
    struct Case {
        const char* name;
        int state;
        // Sets REAL_RESOURCES on the step. The check then passes without a limit, even though the
        // step is preempted and service is asked for now.
        bool held;
        GnAdapter::_can_service_when when;
        // The cluster's preemption setting for this round. With 3 and service by PREEMPT, a
        // preempted step gets nothing, while an idle one still gets the adapter's 3.
        int preemption;
        int result;
    } cases[] = {
        {"held", Step::PREEMPTED, true, GnAdapter::NOW, 0, INT_MAX},
        {"idle", Step::IDLE, false, GnAdapter::NOW, 0, 3},
        {"preempted-now", Step::PREEMPTED, false, GnAdapter::NOW, 0, 0},
        {"preempted-now-own", Step::PREEMPTED, false, GnAdapter::NOW, 0, 1},
        {"preempted-ideal", Step::PREEMPTED, false, GnAdapter::IDEAL, 0, 3},
        {"preempted-sometime", Step::PREEMPTED, false, GnAdapter::SOMETIME, 0, 3},
        {"preempt-3", Step::PREEMPTED, false, GnAdapter::PREEMPT, 3, 0},
        {"idle-preempt-3", Step::IDLE, false, GnAdapter::PREEMPT, 3, 3},
    };
    cmMachine* m = node("ad");
    m->addAdapter(new CountingAdapter("en0", 3));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SchedulingReasons::reasons = Vector<string>(0, 5);
        GnConfig::this_cluster->preemption_support = c.preemption;
        cmStep* s = idle(c.name);
        s->addAdapterReq(req("en0"));
        // A started step is served on the machines it ran on, whatever their adapters hold.
        if (std::string(c.name).find("-own") != std::string::npos) {
            // Records one instance of the node on this machine, and that 1 is the result, not the
            // adapter's 3.
            Node::machine_cursor_t mc = nullptr;
            first(s)->addMachine(m, mc)->count(1);
        }
        s->state_code = c.state;
        if (c.held) s->cm_flags |= cmStep::REAL_RESOURCES;
        EXPECT_EQ(scheduler->check_adapter_usage(s, first(s), allocationOn(m), c.when, 2), c.result);
        std::vector<std::string> expected;
        // Only a result of 0 leaves a reason; each positive result must leave the list empty.
        if (c.result == 0) expected.push_back("Machine ad cannot be used: cannot meet the adapter requirement.\n");
        EXPECT_EQ(reasonList(), expected);
        // The step stays in the fixture until TearDown, so it is put back into the state in which
        // idle() made it.
        s->cm_flags &= ~cmStep::REAL_RESOURCES;
        s->state_code = Step::IDLE;
    }
    // The cluster configuration is reached through a static pointer, so the value would otherwise
    // carry over to later tests.
    GnConfig::this_cluster->preemption_support = 0;
}

TEST_F(Fit, AdaptersAreAskedUntilEveryRequirementIsServed) {
    cmMachine* m = node("three");
    // The rooms differ so that the result tells which one counted: en0 could serve 5 and en1 only
    // 2, and the step gets the smaller figure, 2.
    CountingAdapter* en0 = new CountingAdapter("en0", 5);
    CountingAdapter* en1 = new CountingAdapter("en1", 2);
    CountingAdapter* en2 = new CountingAdapter("en2", 1);
    for (GnAdapter* x : {static_cast<GnAdapter*>(en0), static_cast<GnAdapter*>(en1), static_cast<GnAdapter*>(en2)})
        m->addAdapter(x);
    cmStep* s = idle("two");
    s->addAdapterReq(req("en0"));
    s->addAdapterReq(req("en1"));
    Machine_Allocation* a = allocationOn(m);
    // The third adapter counted a requirement in an earlier pass: it is not asked and forgets it.
    a->getAdapterAllocation(*en2)->addSatisfiedReqs(1);
    ScopedCapture cap(D_ADAPTER);
    EXPECT_EQ(scheduler->check_adapter_usage(s, first(s), a, GnAdapter::NOW, 2), 2);
    EXPECT_EQ(a->getAdapterAllocation(*en2)->satisfiedReqs(), 0);
    // One call for en0 and one for en1 serve both requirements, which ends the loop before en2.
    EXPECT_EQ(count(cap->all(), "calling canService for step schedd.example.1.two on  adapter "), 2);
    EXPECT_FALSE(has(cap->all(), "adapter en2"));
    EXPECT_TRUE(has(cap->all(), "check_adapter_usage PASSES \n"));

    // No requirements: no adapter is asked, every instance is served.
    cmStep* none = idle("none");
    EXPECT_EQ(scheduler->check_adapter_usage(none, first(none), allocationOn(m), GnAdapter::NOW, 2), INT_MAX);
    // Still the two calls of the first step, so the second one added none.
    EXPECT_EQ(count(cap->all(), "calling canService"), 2);
}

TEST_F(Fit, AnAdapterRefusalExplainsAndFreesTheErrorChain) {
    cmMachine* m = node("full");
    // An adapter without any room, so the requirement is matched by name but cannot be served.
    m->addAdapter(new CountingAdapter("en0", 0));
    cmStep* s = idle("0");
    s->addAdapterReq(req("en0"));
    ScopedCapture cap(D_SCHED | D_ADAPTER);
    EXPECT_EQ(scheduler->check_adapter_usage(s, first(s), allocationOn(m), GnAdapter::NOW, 2), 0);
    // The order matters to whoever reads the log: first the machine and step concerned, then the
    // adapter's own explanation, then the conclusion and the final verdict.
    EXPECT_TRUE(inOrder(cap->all(), {"schedd.example.1.0: adapters on machine full cannot service adapter requirements "
                                     "for step in mpl 0.\n",
                                     "Adapter en0 cannot serve the adapter requirement ", "it has no room",
                                     "adapter on machine full cannot service step schedd.example.1.0 for mpl 0 \n",
                                     "check_adapter_usage FAILS \n"}));
    // The list gets only the general reason; which adapter refused, and why, is found in the log
    // alone.
    EXPECT_EQ(reasonList(),
              (std::vector<std::string>{"Machine full cannot be used: cannot meet the adapter requirement.\n"}));
}

using FitDeathTest = Fit;

// The threadsafe style runs the test again from its start in a new process, so the fixture is set
// up there once more before the statement is reached.
TEST_F(FitDeathTest, ANullAllocationStopsTheAdapterChecks) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    cmStep* s = idle("0");
    // The pattern is the text of the asserted condition with NULL already expanded, and __null is
    // how GCC and Clang define it in C++.
    EXPECT_DEATH(scheduler->check_adapter_usage(s, first(s), nullptr, GnAdapter::NOW, 2), "mach_alloc!=__null");
    // The two inner checks are called directly, because through check_adapter_usage the assertion
    // at its own entry would stop the process before they are reached.
    EXPECT_DEATH(scheduler->check_au_for_nonstarted_job(s, first(s), nullptr, GnAdapter::NOW, 0), "mach_alloc!=__null");
    EXPECT_DEATH(scheduler->check_au_for_started_job(s, first(s), nullptr, GnAdapter::NOW, 0), "mach_alloc!=__null");
}

}  // namespace
