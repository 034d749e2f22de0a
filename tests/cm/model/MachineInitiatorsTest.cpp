/*
 * Exercises how a machine turns its current run policy into class records and starter totals, and
 * how it decides whether the initiators in use are explained. A test gives the machine a policy,
 * through setPolicy() or a configuration file, then calls set_initiators() to rebuild the records.
 * The check_initiators() cases go on from there: they preset flags and preempted counts, run the
 * check, and read back flags, records and log text. The records belong to the class tree of the
 * fixture's process object, so tests reach them through that tree or the machine's own class path.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/model/RunClassRec.h"
#include "cm/core/cm.h"
#include "cm/model/cmMachine.h"
#include "config/GnConfig.h"
#include "job/GnRunpolicy.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/CaseName.h"
#include "support/CmRecords.h"
#include "support/CmSteps.h"
#include "support/TempDir.h"

namespace {

// One class of a run policy as the execution daemon reports it.
struct PolicyClass {
    const char* name;
    int initiators;
    // Initiators reported as busy. This is separate from the count kept in the class record, and
    // check_initiators() is about the two disagreeing.
    int in_use;
    // In the cases below, 0x2 brings the class maximum to 0, while 0x8 keeps the maximum and
    // treats only the use above it as draining.
    int flags;
};

// Derives from Test directly, so the parameterized suites add WithParamInterface; TestWithParam
// would bring in a second Test base.
class MachineInitiatorsTest : public ::testing::Test {
protected:
    void SetUp() override { m = makeMachine("node1"); }
    void TearDown() override {
        m->rel_ref(nullptr);
        // The class records live in the process object's class tree, which does not free them.
        forgetClassRecords(process);
    }
    // The default maximum of 10 lies above every class sum used here, so it caps nothing, and -1
    // leaves data staging unlimited. An empty class list is allowed and gives a policy without
    // classes.
    void setPolicy(const std::vector<PolicyClass>& classes, int max_starters = 10, int dstg_max = -1) {
        GnRunpolicy* p = new GnRunpolicy;
        p->maxStarters = max_starters;
        p->dstgMaxStarters = dstg_max;
        for (const PolicyClass& c : classes) {
            GnRunclass* rc = new GnRunclass(c.name, c.initiators);
            rc->inUse = c.in_use;
            rc->flags = c.flags;
            p->addRunclass(rc);
        }
        m->setCurrentRunpolicy(p);
    }
    // Finds the class on the machine's own path and gives null when it is not there, which is how
    // a test sees that a record was removed.
    RunClassRec* runClass(const char* name) {
        SimpleVector<BT_Path::PList> own(0, 5);
        char* key = const_cast<char*>(name);
        return static_cast<RunClassRec*>(m->runclass_path.locate_value(own, key));
    }
    cm process;
    cmMachine* m = nullptr;
};

struct StartersCase {
    const char* what;
    std::vector<PolicyClass> classes;
    int max_starters, dstg_max;
    int counted;  // tasks the central manager counts on the first class
    // Expected totals after capping; a cap lowers these but not the maximum of a class.
    int want_starters, want_dstg;
    // max and avail of the first class
    int first_max, first_avail;
    const char* line;  // a line the rebuild writes
};

class SetInitiators : public MachineInitiatorsTest, public ::testing::WithParamInterface<StartersCase> {};

TEST_P(SetInitiators, SumsTheClassesAndCapsByTheMaximaThatAreLimits) {
    const StartersCase& c = GetParam();
    setPolicy(c.classes, c.max_starters, c.dstg_max);
    // The record is fetched before the rebuild so its count can be preset. The same pointer is
    // read afterwards, so the rebuild has to update this record, not replace it.
    RunClassRec* first = m->get_runclass(process.classpath.do_get(const_cast<char*>(c.classes[0].name)));
    first->count.setReal(c.counted);
    // Nonzero stamps, so that the zeros expected below can come only from the rebuild.
    first->run_stamp = 5.0;
    first->defer_stamp = 5;

    // Must be open before the call, since both the line of the case and the lock line are searched
    // in what it captured.
    ScopedCapture cap(D_ALWAYS | D_MACHREF | D_LOCK);
    m->set_initiators();
    EXPECT_EQ(m->max_starters, c.want_starters);
    EXPECT_EQ(m->dstg_max_starters, c.want_dstg);
    EXPECT_EQ(first->max, c.first_max);
    EXPECT_EQ(first->avail, c.first_avail);
    EXPECT_EQ(first->run_stamp, 0.0);
    EXPECT_EQ(first->defer_stamp, 0);
    EXPECT_NE(cap->all().find(c.line), std::string::npos) << c.line;
    EXPECT_NE(cap->all().find("LOCK: (void cmMachine::set_initiators()) Attempting to lock classpath for write."),
              std::string::npos);
}

// Starters are the class maxima plus what is draining. Two classes give 4 + 2 = 6, and A has 4 - 1
// = 3 available. Drained: maximum 0 plus 3 in use gives 3. State 0x8: 2 plus the excess 3 - 2 = 1
// gives 3; without a state the same excess adds nothing, leaving 2. Availability stops at 0 when
// use exceeds the maximum. The class data_stage adds to the staging total only.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetInitiators,
    ::testing::Values(
        StartersCase{"two classes", {{"A", 4, 1, 0}, {"B", 2, 0, 0}}, 10, -1, 1, 6, 0, 4, 3, "Max starters is 6\n"},
        StartersCase{"capped", {{"A", 4, 1, 0}, {"B", 2, 0, 0}}, 5, -1, 1, 5, 0, 4, 3, "Max starters is 5\n"},
        // A negative maximum is no limit: neither sum is capped by it.
        StartersCase{"no limits", {{"A", 4, 1, 0}, {"B", 2, 0, 0}}, -1, -1, 1, 6, 0, 4, 3, "Draining starters is 0\n"},
        StartersCase{"drained",
                     {{"A", 4, 3, 0x2}},
                     10,
                     -1,
                     3,
                     3,
                     0,
                     0,
                     0,
                     "machine node1,  class A, count = 0, inuse = 3, draining = 3\n"},
        StartersCase{"state 0x8",
                     {{"A", 2, 3, 0x8}},
                     10,
                     -1,
                     3,
                     3,
                     0,
                     2,
                     0,
                     "machine node1,  class A, count = 2, inuse = 3, draining = 1\n"},
        StartersCase{"over without a state",
                     {{"A", 2, 3, 0}},
                     10,
                     -1,
                     3,
                     2,
                     0,
                     2,
                     0,
                     "machine node1,  class A, count = 2, inuse = 3, draining = 0\n"},
        StartersCase{"data staging",
                     {{"data_stage", 3, 0, 0}, {"A", 2, 0, 0}},
                     10,
                     -1,
                     0,
                     2,
                     3,
                     3,
                     3,
                     "Draining staging starters is 0\n"},
        StartersCase{"data staging capped",
                     {{"data_stage", 3, 0, 0}},
                     10,
                     2,
                     0,
                     0,
                     2,
                     3,
                     3,
                     "Max data staging starters is 2\n"}),
    caseName<StartersCase>);

TEST_F(MachineInitiatorsTest, ConfiguredClassesWithoutLimitsGiveEveryInitiator) {
    TempDir dir;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the configuration is read.
    std::ofstream(dir.file("gantrel.cfg")) << "CENTRAL_MANAGER_LIST = node1\n"
                                              "node1: type = machine\n"
                                              "  class = A(4) B(2)\n"
                                              "  MAX_STARTERS = -1\n"
                                              "  max_dstg_starters = -1\n";
    GnConfig::setConfigFile(dir.file("gantrel.cfg").c_str());
    GnConfigCM cfg;
    ASSERT_EQ(cfg.read(), 1);
    // Takes the machine's policy from the configuration just read, so it has to follow read().
    ASSERT_EQ(m->reInit(), 1);
    // Only the policy's in-use number is set, not the record's count, yet A drops to 4 - 1 = 3:
    // reported use alone lowers availability.
    m->runpolicy()->get_runclass("A")->inUse = 1;
    m->set_initiators();
    EXPECT_EQ(m->max_starters, 6);
    EXPECT_EQ(m->dstg_max_starters, 0);
    EXPECT_EQ(runClass("A")->avail, 3);
    EXPECT_EQ(runClass("B")->avail, 2);
}

TEST_F(MachineInitiatorsTest, AClassThatLeftThePolicyGoesOnlyWhenNothingIsCountedOnIt) {
    setPolicy({{"old", 2, 0, 0}, {"kept", 2, 0, 0}, {"stays", 1, 0, 0}});
    m->set_initiators();
    // Proves the record existed, so the null found later means it was removed.
    ASSERT_NE(runClass("old"), nullptr);
    // One counted task is the sole difference between "kept" and "old" when both leave the policy.
    runClass("kept")->count.setReal(1);

    setPolicy({{"stays", 1, 0, 0}});
    m->set_initiators();
    EXPECT_EQ(runClass("old"), nullptr);
    ASSERT_NE(runClass("kept"), nullptr);
    EXPECT_EQ(runClass("kept")->max, 0);
    // "kept" and "stays" remain; with its maximum at 0, "kept" adds nothing to the starters.
    EXPECT_EQ(m->runClasses().count(), 2);
    EXPECT_EQ(m->max_starters, 1);
}

struct AccountCase {
    const char* what;
    std::vector<PolicyClass> classes;
    // Matched to classes by index, so it must not be longer than that list.
    std::vector<int> counted;  // the central manager's count of each class
    int preempted, dstg_preempted;
    int flags_before;
    // Flags expected after the check. The still-unaccounted flag has no column, as it follows from
    // held and unverified.
    bool held, unaccounted, unverified;
    const char* line;
};

class CheckInitiators : public MachineInitiatorsTest, public ::testing::WithParamInterface<AccountCase> {};

TEST_P(CheckInitiators, ClearsTheHoldOnlyWhenCountsAndPreemptedInitiatorsCoverWhatIsInUse) {
    const AccountCase& c = GetParam();
    setPolicy(c.classes);
    std::vector<RunClassRec*> recs;
    for (size_t i = 0; i < c.counted.size(); i++) {
        RunClassRec* rc = m->get_runclass(process.classpath.do_get(const_cast<char*>(c.classes[i].name)));
        rc->count.setReal(c.counted[i]);
        recs.push_back(rc);
    }
    // Runs before the preempted numbers and flags are set, so the check starts from exactly the
    // values of the case.
    m->set_initiators();
    m->preempt_starters[0] = c.preempted;
    m->preempt_starters[2] = c.dstg_preempted;
    // Every case starts on hold with INITIATORS_UNACCOUNTED clear, so finding that flag set
    // afterwards shows the check raised it.
    m->cm_flags = cmMachine::INITIATOR_HOLD | cmMachine::INITIATORS_STILL_UNACCOUNTED | c.flags_before;

    ScopedCapture cap(D_ALWAYS | D_MACHREF | D_FULLDEBUG);
    m->check_initiators();
    EXPECT_EQ((m->cm_flags & cmMachine::INITIATOR_HOLD) != 0, c.held);
    EXPECT_EQ((m->cm_flags & cmMachine::INITIATORS_UNACCOUNTED) != 0, c.unaccounted);
    EXPECT_EQ((m->cm_flags & cmMachine::INITIATORS_STILL_UNACCOUNTED) != 0, c.held && !c.unverified);
    EXPECT_EQ((m->cm_flags & cmMachine::JOBS_UNVERIFIED) != 0, c.unverified);
    // Availability is 0 even where the hold is cleared: A with maximum 4 and 2 in use still ends
    // at 0.
    for (RunClassRec* rc : recs) EXPECT_EQ(rc->avail, 0) << rc->className();
    EXPECT_NE(cap->all().find(c.line), std::string::npos) << c.line;
}

// One short: 1 counted of 2 in use keeps the hold; a preempted initiator makes it 1 + 1 = 2 and
// clears it. An empty policy stays on hold although nothing is in use. With JOBS_UNVERIFIED set, a
// sum that reaches the use is not enough: 2 counted and 1 preempted against 2 in use stays on
// hold, while 0 and 1 against 1 clears both hold and flag.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckInitiators,
    ::testing::Values(
        AccountCase{
            "no classes", {}, {}, 0, 0, 0, true, true, false, "All initiators NOT accounted for; machine node1\n"},
        AccountCase{
            "one short", {{"A", 4, 2, 0}}, {1}, 0, 0, 0, true, true, false, "Class A initiators not accounted for.\n"},
        AccountCase{"covered by a preempted step",
                    {{"A", 4, 2, 0}},
                    {1},
                    1,
                    0,
                    0,
                    false,
                    false,
                    false,
                    "All initiators accounted for; machine node1\n"},
        AccountCase{"all counted",
                    {{"A", 4, 2, 0}, {"B", 2, 1, 0x2}},
                    {2, 1},
                    0,
                    0,
                    0,
                    false,
                    false,
                    false,
                    "\t\tclass B   max=0 count=1 avail=0\n"},
        // The data-staging total falls short, but the ordinary check that follows decides.
        AccountCase{"data staging short",
                    {{"data_stage", 4, 2, 0}},
                    {0},
                    0,
                    1,
                    0,
                    false,
                    false,
                    false,
                    "All data stage initiators NOT accounted for; machine node1\n"},
        AccountCase{"unverified jobs covered",
                    {{"A", 4, 1, 0}},
                    {0},
                    1,
                    0,
                    cmMachine::JOBS_UNVERIFIED,
                    false,
                    false,
                    false,
                    "All initiators accounted for; machine node1\n"},
        AccountCase{"unverified jobs not covered",
                    {{"A", 4, 2, 0}},
                    {2},
                    1,
                    0,
                    cmMachine::JOBS_UNVERIFIED,
                    true,
                    false,
                    true,
                    "Machine node1 has not yet verified all jobs after being down, not yet added to server path\n"}),
    caseName<AccountCase>);

}  // namespace
