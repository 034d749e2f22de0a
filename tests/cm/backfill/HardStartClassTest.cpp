// The backfill scheduler's START_CLASS tests: the class's own rule and the cluster's rule for all
// classes on one machine, with and without staged requirements; the whole-step form over the
// machines the step holds; and the machine fit check refusing a machine by the rules.

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/ClassRec.h"
#include "cm/model/RunClassRec.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/LogText.h"
#include "support/QueuedSteps.h"
#include "support/SpaceTable.h"

namespace {

const char* const kRules =
    "START_CLASS[A] = (allclasses - debug < 4) && (B < 2)\n"
    "START_CLASS[Z] = (B < 0)\n"
    "START_CLASS[allclasses] = (A < 1)\n"
    "default: type = machine\n    START = TRUE\n"
    "A: type = class\nB: type = class\nZ: type = class\ndebug: type = class\nplain: type = class\n";

std::vector<std::string> reasonList() {
    std::vector<std::string> out;
    for (int i = 0; i < SchedulingReasons::reasons.size(); i++) out.push_back(SchedulingReasons::reasons[i].c_str());
    return out;
}

class StartClass : public QueuedSteps, protected SpaceTable {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        fresh();
        configure(kRules);
        process.scheduler = hard = new Hard;
        kept = SchedulingReasons::reasons;
        SchedulingReasons::reasons = Vector<string>(0, 5);
        j = job("schedd.example.1");
    }
    void TearDown() override {
        SchedulingReasons::reasons = kept;
        fresh();
        QueuedSteps::TearDown();
    }

    // A step of the class, linked to its records, on no machine yet.
    cmStep* stepOf(const char* name, const char* cls) {
        cmStep* s = step(j, name, Step::IDLE, "grp", cls);
        add(s);
        return s;
    }
public:
    // The machine's record of the class, with `tasks` running there.
    RunClassRec* running(cmMachine* m, const char* cls, int tasks) {
        RunClassRec* rc = m->get_runclass(process.classpath.do_get(const_cast<char*>(cls)));
        rc->count.increaseReal(tasks);
        return rc;
    }

protected:
    Hard* hard = nullptr;
    Vector<string> kept{0, 5};
    cmJob* j = nullptr;
};

TEST_F(StartClass, RulesOnOneMachine) {
    struct Case {
        const char* name;
        const char* cls;
        std::function<void(StartClass&, cmMachine*)> prepare;
        bool withRequirements;
        int result;
        const char* reason;  // the only text recorded; null for none
    };
    const Case cases[] = {
        // 5 tasks running, 2 of them of the uncounted class: 3 counted against 4.
        {"uncounted", "A",
         [](StartClass& t, cmMachine* m) {
             m->tasks_running.increaseReal(5);
             t.running(m, "debug", 2);
         },
         false, 0, nullptr},
        // A staged task is ignored without the flag ...
        {"stagedignored", "A",
         [](StartClass& t, cmMachine* m) {
             m->tasks_running.increaseReal(5);
             m->tasks_running.increaseRequirement(1);
             t.running(m, "debug", 2);
         },
         false, 0, nullptr},
        // ... and reaches the limit with it.
        {"staged", "A",
         [](StartClass& t, cmMachine* m) {
             m->tasks_running.increaseReal(5);
             m->tasks_running.increaseRequirement(1);
             t.running(m, "debug", 2);
         },
         true, -1,
         "Step schedd.example.1.staged cannot run on machine staged because of the START_CLASS[A] constraint of 4 "
         "for \"allclasses\". Total tasks running = 3, req = 1.\n"},
        {"oneB", "A", [](StartClass& t, cmMachine* m) { t.running(m, "B", 1); }, false, 0, nullptr},
        {"twoB", "A", [](StartClass& t, cmMachine* m) { t.running(m, "B", 2); }, false, -1,
         "Step schedd.example.1.twoB cannot run on machine twoB because of the START_CLASS[A] constraint of 2 for "
         "class B. Class B tasks running = 2, req = 0.\n"},
        // A staged task of B counts with the flag.
        {"oneBstaged", "A",
         [](StartClass& t, cmMachine* m) { t.running(m, "B", 1)->count.increaseRequirement(1); }, true, -1,
         "Step schedd.example.1.oneBstaged cannot run on machine oneBstaged because of the START_CLASS[A] "
         "constraint of 2 for class B. Class B tasks running = 1, req = 1.\n"},
        // Limit 0: a record of the class is enough, no task of it runs.
        {"zeroRecord", "Z", [](StartClass& t, cmMachine* m) { t.running(m, "B", 0); }, false, -1,
         "Step schedd.example.1.zeroRecord cannot run on machine zeroRecord because of the START_CLASS[Z] "
         "constraint of 0 for class B. Class B tasks running = 0, req = 0.\n"},
        // No record of the named class: the entry allows the start.
        {"zeroNoRecord", "Z", [](StartClass&, cmMachine* m) { m->tasks_running.increaseReal(9); }, false, 0,
         nullptr},
        // The cluster's entry for A never holds back a step of A ...
        {"ownClass", "A", [](StartClass& t, cmMachine* m) { t.running(m, "A", 1); }, false, 0, nullptr},
        // ... but holds back a step of another class.
        {"otherClass", "plain", [](StartClass& t, cmMachine* m) { t.running(m, "A", 1); }, false, -1,
         "Step schedd.example.1.otherClass cannot run on machine otherClass because of the "
         "START_CLASS[\"allclasses\"] constraint of 1 for class A. Class A tasks running = 1, req = 0.\n"},
        {"otherStaged", "plain",
         [](StartClass& t, cmMachine* m) { t.running(m, "A", 0)->count.increaseRequirement(1); }, true, -1,
         "Step schedd.example.1.otherStaged cannot run on machine otherStaged because of the "
         "START_CLASS[\"allclasses\"] constraint of 1 for class A. Class A tasks running = 0, req = 1.\n"},
        {"otherNone", "plain", [](StartClass& t, cmMachine* m) { t.running(m, "A", 0); }, false, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SchedulingReasons::reasons = Vector<string>(0, 5);
        cmStep* s = stepOf(c.name, c.cls);
        cmMachine* m = machine(c.name);
        c.prepare(*this, m);
        ScopedCapture cap(D_SCHED);
        EXPECT_EQ(hard->checkStartClass(s, m, c.withRequirements), c.result);
        std::vector<std::string> expected;
        if (c.reason) expected.push_back(c.reason);
        EXPECT_EQ(reasonList(), expected);
        if (c.reason) {
            EXPECT_EQ(count(cap->all(), c.reason), 1);
        }
    }
}

// The machine's name is part of the text: one machine failing twice is listed once, two
// machines twice.
TEST_F(StartClass, EachMachineIsListedOnce) {
    cmStep* s = stepOf("0", "A");
    cmMachine* m1 = machine("m1");
    cmMachine* m2 = machine("m2");
    running(m1, "B", 2);
    running(m2, "B", 3);
    EXPECT_EQ(hard->checkStartClass(s, m1, false), -1);
    EXPECT_EQ(hard->checkStartClass(s, m1, false), -1);
    EXPECT_EQ(reasonList().size(), 1u);
    EXPECT_EQ(hard->checkStartClass(s, m2, false), -1);
    std::vector<std::string> got = reasonList();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[1].find("on machine m2 "), std::string::npos);
}

// Without a rule of its class and without a cluster rule for all classes nothing holds a step
// back, however busy the machine.
TEST_F(StartClass, NoRuleAllowsAtOnce) {
    configure("START_CLASS[A] = (B < 1)\nA: type = class\nB: type = class\nplain: type = class\n");
    cmStep* s = stepOf("0", "plain");
    cmMachine* m = machine("m");
    m->tasks_running.increaseReal(50);
    running(m, "A", 20);
    running(m, "B", 20);
    EXPECT_EQ(hard->checkStartClass(s, m, true), 0);
    EXPECT_EQ(hard->checkStartClass(s, true), 0);
    EXPECT_TRUE(reasonList().empty());
}

// The whole-step form tests the nodes' machines in order and stops at the first refusal.
TEST_F(StartClass, WholeStepStopsAtTheFirstRefusingMachine) {
    cmStep* s = step(j, "0", Step::IDLE, "grp", "A");
    cmMachine* ok = machine("ok");
    cmMachine* bad1 = machine("bad1");
    cmMachine* bad2 = machine("bad2");
    running(bad1, "B", 2);
    running(bad2, "B", 2);
    placeOn(s, ok);
    placeOn(s, bad1);
    placeOn(s, bad2);
    add(s);
    EXPECT_EQ(hard->checkStartClass(s, false), -1);
    std::vector<std::string> got = reasonList();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("on machine bad1 "), std::string::npos);

    // The flag is passed on: a staged task of B on the good machine refuses it as well.
    SchedulingReasons::reasons = Vector<string>(0, 5);
    running(ok, "B", 1)->count.increaseRequirement(1);
    EXPECT_EQ(hard->checkStartClass(s, false), -1);
    EXPECT_NE(reasonList()[0].find("on machine bad1 "), std::string::npos);
    SchedulingReasons::reasons = Vector<string>(0, 5);
    EXPECT_EQ(hard->checkStartClass(s, true), -1);
    EXPECT_NE(reasonList()[0].find("on machine ok "), std::string::npos);

    // A step on no machine, or with no node at all, is allowed.
    cmStep* bare = step(j, "1", Step::IDLE, "grp", "A");
    addNode(bare);
    add(bare);
    cmStep* none = stepOf("2", "A");
    EXPECT_EQ(hard->checkStartClass(bare, true), 0);
    EXPECT_EQ(hard->checkStartClass(none, true), 0);
}

// Under the backfill scheduler the machine fit check refuses a machine by the rules.
TEST_F(StartClass, MachineFitCheckRefusesByTheRules) {
    process.max_steps_running_per_machine = INT_MAX;
    cmStep* s = step(j, "0", Step::IDLE, "grp", "A");
    addNode(s);
    add(s);
    cmMachine* m = machine("busy");
    m->init(string("busy"));
    m->set_swap_space(1 << 20);
    m->set_disk(1 << 20);
    EXPECT_EQ(hard->check_machine(s, m, false), 0);
    running(m, "B", 2);
    EXPECT_EQ(hard->check_machine(s, m, false), -1);
    EXPECT_EQ(reasonList(), (std::vector<std::string>{
                                "Step schedd.example.1.0 cannot run on machine busy because of the START_CLASS[A] "
                                "constraint of 2 for class B. Class B tasks running = 2, req = 0.\n"}));
}

}  // namespace
