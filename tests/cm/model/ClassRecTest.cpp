/*
 * Exercises the class, class-user and running-class records with no configuration read: admission
 * against the queued and idle limits, counters and their log lines, name comparison, the class
 * tree, and scans over a class's steps. Records are built directly, given limits and counts
 * through their fields, and then asked; some answers are checked together with captured log lines.
 * The step tests also need a live central manager, from whose start time the rescan stamps are
 * counted, and reference-counted steps placed in the class's trees.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/model/Queues.h"
#include "cm/model/RunClassRec.h"
#include "cm/model/ScanSteps.h"
#include "cm/model/UserRec.h"
#include "cm/core/cm.h"
#include "cm/model/cmStep.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "util/BTreeManager.h"

namespace {

// Steps of equal priority sort by their arrival numbers, given here in the order of creation.
cmStep* newStep(const char* id) {
    // Static, so the numbers go on rising over all tests of the process and no two steps tie.
    static int arrivals = 0;
    cmStep* s = new cmStep();
    s->id(string(id));
    s->StepCnt = ++arrivals;
    s->get_ref(nullptr);
    return s;
}

// Inserts a step into a record's step tree at its place.
void put(StepTree& t, cmStep* s) {
    // Holds the path that locate_value fills and insert_element then uses, so the lookup has to
    // come first on the same list. A null answer means that no equal step is in the tree.
    SimpleVector<BT_Path::PList> pl(0, 5);
    ASSERT_EQ(t.path.locate_value(pl, s), nullptr);
    ASSERT_EQ(t.path.insert_element(pl, s), 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The queued and idle admission test of a class-user record

struct MaxQueuedCase {
    // with_dependent is the argument of the call, the others are set into the record: 1 counts
    // dependent steps against the queued limit, 0 leaves them out.
    int max_queued, max_idle, queued, dependent, idle, with_dependent;
    int expected;
};

void PrintTo(const MaxQueuedCase& c, std::ostream* os) {
    *os << "max_queued " << c.max_queued << " max_idle " << c.max_idle << " queued " << c.queued << " dependent "
        << c.dependent << " idle " << c.idle << " with_dependent " << c.with_dependent;
}

class TestMaxQueued : public ::testing::TestWithParam<MaxQueuedCase> {};

TEST_P(TestMaxQueued, AdmitsBelowBothLimitsAndMarksWhenStopped) {
    const MaxQueuedCase& c = GetParam();
    ClassRec cls("batch");
    AuxClassRec r(&cls, step_prio_compare);
    r.max_steps_queued = c.max_queued;
    r.max_steps_idle = c.max_idle;
    r.steps_queued = c.queued;
    r.dependent_steps_queued = c.dependent;
    r.steps_idle = c.idle;
    EXPECT_EQ(r.test_maxqueued(c.with_dependent), c.expected);
    EXPECT_EQ(r.limit_hit, c.expected ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, TestMaxQueued,
    ::testing::Values(
        // 5 queued of which 2 dependent: 3 < 5 without the dependent ones, 5 >= 5 with them.
        MaxQueuedCase{5, -1, 5, 2, 0, 0, 1}, MaxQueuedCase{5, -1, 5, 2, 0, 1, 0},
        // The queued limit is reached at equality.
        MaxQueuedCase{3, -1, 2, 0, 0, 1, 1}, MaxQueuedCase{3, -1, 3, 0, 0, 1, 0},
        // An idle limit of 0 stops every step; -1 never does.
        MaxQueuedCase{-1, 0, 0, 0, 0, 0, 0}, MaxQueuedCase{-1, -1, 100, 0, 100, 1, 1},
        MaxQueuedCase{-1, 2, 0, 0, 1, 0, 1}, MaxQueuedCase{-1, 2, 0, 0, 2, 0, 0},
        // The idle limit stops admission even when the queued limit leaves room.
        MaxQueuedCase{10, 1, 0, 0, 1, 1, 0}));

// The first call refuses, since 1 queued reaches the limit of 1; the second admits at 0 queued,
// yet the mark stays 1. Whoever wants to know about one call alone must reset limit_hit before it.
TEST(AuxClassRec, LimitHitMarkIsNeverClearedByTheTest) {
    ClassRec cls("batch");
    AuxClassRec r(&cls, step_prio_compare);
    r.max_steps_queued = 1;
    r.steps_queued = 1;
    EXPECT_EQ(r.test_maxqueued(1), 0);
    r.steps_queued = 0;
    EXPECT_EQ(r.test_maxqueued(1), 1);
    EXPECT_EQ(r.limit_hit, 1);
}

// A limit of -1 means no limit, so a new record admits steps until someone sets one. The owner is
// null when the record is built directly; get_uclass fills it in.
TEST(AuxClassRec, NewRecordHasNoLimitsAndZeroCounts) {
    ClassRec cls("batch");
    AuxClassRec r(&cls, step_prio_compare);
    EXPECT_EQ(r.limit_hit, 0);
    EXPECT_EQ(r.max_steps_queued, -1);
    EXPECT_EQ(r.max_steps_idle, -1);
    EXPECT_EQ(r.max_steps_running, -1);
    EXPECT_EQ(r.max_total_tasks, -1);
    EXPECT_EQ(r.stepsIdle() + r.stepsQueued() + r.dependentStepsQueued(), 0);
    EXPECT_EQ(r.steps_running.getReal(), 0);
    EXPECT_EQ(r.cur_total_tasks.connotation, AMOUNT_USED);
    EXPECT_EQ(r.class_rec, &cls);
    EXPECT_EQ(r.owner, nullptr);
}

TEST(AuxClassRec, CountersLogTheirNewValues) {
    // Opened before the first counter call so that every line is caught. The record has no owner,
    // which is why the lines name the user NULL.
    ScopedCapture cap(D_LIMITS);
    ClassRec cls("batch");
    AuxClassRec r(&cls, step_prio_compare);
    r.incrementStepsIdle();
    r.incrementStepsIdle();
    r.decrementStepsIdle();
    r.incrementStepsQueued();
    r.decrementStepsQueued();
    r.decrementStepsQueued();
    r.incrementDependentStepsQueued();
    r.decrementDependentStepsQueued();
    EXPECT_EQ(r.stepsIdle(), 1);
    // No floor: the counts go where the callers take them.
    EXPECT_EQ(r.stepsQueued(), -1);
    EXPECT_EQ(r.dependentStepsQueued(), 0);
    std::vector<std::string> expected = {
        "class-user batch-NULL steps_idle incremented to 1.\n",
        "class-user batch-NULL steps_idle incremented to 2.\n",
        "class-user batch-NULL steps_idle decremented to 1.\n",
        "class-user batch-NULL steps_queued incremented to 1.\n",
        "class-user batch-NULL steps_queued decremented to 0.\n",
        "class-user batch-NULL steps_queued decremented to -1.\n",
        "class-user batch-NULL dependent_steps_queued incremented to 1.\n",
        "class-user batch-NULL dependent_steps_queued decremented to 0.\n",
    };
    EXPECT_EQ(cap->lines(), expected);
}

TEST(AuxClassRec, TestLineCarriesTheRecordsValues) {
    ScopedCapture cap(D_LIMITS);
    ClassRec cls("small");
    AuxClassRec r(&cls, step_prio_compare);
    // Four different values, so that a field printed in the wrong place shows. With the argument 0
    // the queued test sees 3 - 1 = 2, below 4, so the step is admitted: the line is written then
    // too, not just on refusal.
    r.max_steps_queued = 4;
    r.steps_queued = 3;
    r.dependent_steps_queued = 1;
    r.steps_idle = 2;
    r.test_maxqueued(0);
    ASSERT_EQ(cap->lines().size(), 1u);
    EXPECT_EQ(cap->lines()[0], "test_maxqueued(0): class small user NULL (0): 3 queued (4 max) 1 dependent 2 idle (-1 max).\n");
}

// ---------------------------------------------------------------------------------------------
// Class records and the class tree

TEST(ClassRec, DataStageMarkIgnoresCaseAndNameIsOwnCopy) {
    char name[] = "Data_Stage";
    ClassRec ds(name);
    // Ten characters and the terminator, exactly the length of the array. The record must still
    // read the old name, which proves that it keeps no pointer to the caller's buffer.
    std::strcpy(name, "xxxxxxxxxx");
    EXPECT_STREQ(ds.name, "Data_Stage");
    EXPECT_EQ(ds.data_stage, 1);
    ClassRec batch("batch");
    EXPECT_EQ(batch.data_stage, 0);
    EXPECT_EQ(batch.flags, 0u);
    EXPECT_EQ(batch.avail_machines.connotation, AMOUNT_AVAILABLE);
    EXPECT_EQ(batch.avail_initiators.connotation, AMOUNT_AVAILABLE);
    EXPECT_EQ(batch.steps_running.connotation, AMOUNT_USED);
    EXPECT_EQ(batch.cur_total_tasks.connotation, AMOUNT_USED);
    EXPECT_EQ(batch.preempt_class, nullptr);
    EXPECT_EQ(batch.start_class, nullptr);
}

// No test of this program reads a configuration: records take the values a "default" stanza
// has when the file sets none.
TEST(ClassRec, RecordsMadeBeforeAnyConfigurationTakeTheBuiltInValues) {
    ClassRec cls("batch");
    EXPECT_EQ(cls.max_steps_running, -1);
    EXPECT_EQ(cls.max_top_dogs, 1);
    EXPECT_EQ(cls.max_total_tasks, -1);
    UserRec user("ann");
    EXPECT_EQ(user.maxqueued, -1);
    EXPECT_EQ(user.max_reservations, 0);
    AuxClassRec* uc = user.get_uclass(&cls);
    EXPECT_EQ(uc->max_steps_queued, -1);
    EXPECT_EQ(uc->owner, &user);
    delete uc;
}

TEST(ClassRec, ClassTreeMakesEachRecordOnceAndScansInNameOrder) {
    BTreeManager<ClassRec, char> classpath(class_name_compare);
    char beta[] = "beta", alpha[] = "alpha";
    // beta goes in before alpha, so the scan can print alpha first only if the tree sorts by name.
    // do_get makes a record for a new name and returns the existing one otherwise.
    ClassRec* b = classpath.do_get(beta);
    ClassRec* a = classpath.do_get(alpha);
    EXPECT_EQ(classpath.do_get(beta), b);
    EXPECT_NE(a, b);
    EXPECT_EQ(classpath.count(), 2);
    EXPECT_EQ(classpath.do_find(alpha), a);
    {
        ScopedCapture cap(D_ALWAYS);
        classpath.do_scan(nullptr, nullptr, nullptr);
        std::vector<std::string> expected = {"\t\tClass alpha\n", "\t\tClass beta\n"};
        EXPECT_EQ(cap->lines(), expected);
    }
    delete a;
    delete b;
}

TEST(ClassRec, SetScanOffClearsOnlyTheRescanFlag) {
    ClassRec cls("batch");
    cls.flags = ClassRec::CLASS_MASTER_NODE | ClassRec::CLASS_RESCAN;
    ClassRec::set_scan_off(&cls, nullptr, nullptr);
    EXPECT_EQ(cls.flags, static_cast<uint32_t>(ClassRec::CLASS_MASTER_NODE));
}

// EXPECT_EXIT runs each call in a child process, since a refused argument ends the process with
// status 1. set_scan_off wants a record and no second argument; scan takes the vector and the
// visitor together or neither, so one alone is refused.
TEST(ClassRecDeathTest, ScanCallbacksRefuseWrongArguments) {
    ClassRec cls("batch");
    int x = 0;
    EXPECT_EXIT(ClassRec::set_scan_off(&cls, &x, nullptr), ::testing::ExitedWithCode(1),
                "Invalid entry to ClassRec::set_scan_off");
    EXPECT_EXIT(ClassRec::set_scan_off(nullptr, nullptr, nullptr), ::testing::ExitedWithCode(1),
                "Invalid entry to ClassRec::set_scan_off");
    EXPECT_EXIT(ClassRec::scan(&cls, &x, nullptr), ::testing::ExitedWithCode(1), "Invalid entry to ClassRec::scan");
}

// Gives each test three steps, jobs 1 to 3 in order of arrival, and a live central manager. The
// fixture holds one reference to each step until TearDown, which keeps it alive while it sits in a
// class's trees.
class ClassRecSteps : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* id : {"h.1.0", "h.2.0", "h.3.0"}) steps.push_back(newStep(id));
    }
    void TearDown() override {
        for (cmStep* s : steps) s->rel_ref(nullptr);
    }
    cm process;
    std::vector<cmStep*> steps;
};

// Accepts the steps whose id does not name job 2.
class SkipJob2 : public ScanSteps {
public:
    // A nonzero answer accepts the step. Of the fixture's ids only h.2.0 contains ".2.", so jobs 1
    // and 3 pass.
    int check_step(cmStep* s) override { return std::strstr(s->id().c_str(), ".2.") == nullptr; }
};

TEST_F(ClassRecSteps, ScanHandsIdleThenNotQueuedStepsToTheVisitor) {
    ClassRec cls("batch");
    // Put in backwards, but the tree orders them by arrival: job 2, then job 3. The visitor drops
    // job 2, so job 3 comes out first, and job 1 follows although it arrived earliest, because the
    // idle tree is scanned before the other.
    put(cls.idle_steps, steps[2]);
    put(cls.idle_steps, steps[1]);
    put(cls.not_queued_steps, steps[0]);
    SimpleVector<cmStep*> out(0, 5);
    SkipJob2 visitor;
    ClassRec::scan(&cls, &out, &visitor);
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[0], steps[2]);
    EXPECT_EQ(out[1], steps[0]);
    // The scan adds a reference to each step it puts into the vector, and the caller has to give
    // it back; the fixture's own reference remains.
    for (int i = 0; i < out.size(); i++) out[i]->rel_ref(nullptr);
}

TEST_F(ClassRecSteps, RescanStampsEveryIdleStepAndSetsTheFlag) {
    ClassRec empty("empty");
    empty.rescan_class();
    EXPECT_EQ(empty.flags, static_cast<uint32_t>(ClassRec::CLASS_RESCAN));

    ClassRec cls("batch");
    put(cls.idle_steps, steps[0]);
    put(cls.idle_steps, steps[1]);
    put(cls.not_queued_steps, steps[2]);
    // Moves the start ten seconds back to give the stamps a known lower bound; the upper bound of
    // 20 seconds leaves room for a slow run.
    process.start_time = time(nullptr) - 10;
    cls.rescan_class();
    EXPECT_TRUE(cls.flags & ClassRec::CLASS_RESCAN);
    // Microseconds since the central manager started: at least the ten seconds it has run.
    EXPECT_GE(steps[0]->rescan_time, 10e6);
    EXPECT_LT(steps[0]->rescan_time, 20e6);
    EXPECT_GE(steps[1]->rescan_time, steps[0]->rescan_time);
    EXPECT_EQ(steps[2]->rescan_time, 0.0);
    EXPECT_EQ(steps[0]->stepLockValue(), 1);  // released again
}

TEST(RunClassRec, NewRecordIsEmptyAndNamedByItsClass) {
    ClassRec cls("batch");
    RunClassRec rc(&cls);
    EXPECT_EQ(rc.max + rc.avail + rc.preempted_tasks + rc.flags + rc.defer_stamp, 0);
    EXPECT_EQ(rc.run_stamp, 0.0);
    EXPECT_EQ(rc.count.getReal(), 0);
    // The comparison takes the record first and the name second and gives a sign as strcmp does:
    // batch against c is negative, batch against a positive.
    EXPECT_EQ(runclass_name_compare(&rc, const_cast<char*>("batch")), 0);
    EXPECT_LT(runclass_name_compare(&rc, const_cast<char*>("c")), 0);
    AuxClassRec ar(&cls, step_prio_compare);
    EXPECT_GT(auxclass_name_compare(&ar, const_cast<char*>("a")), 0);
}
