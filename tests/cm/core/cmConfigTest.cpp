// The central manager's reading of its configuration: cm::config and cm::init_params over files
// that the library's reader puts in force, cmMachine::cmInit on the machines of the machine
// stanzas, the fair-share rates and the torus objects.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cfloat>
#include <climits>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cm/core/cm.h"
#include "cm/model/cmFairShare.h"
#include "cm/model/cmMachine.h"
#include "cm/torus/cmMhMachine.h"
#include "cm/torus/cmMhManager.h"
#include "config/Expr.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/FairShare.h"
#include "job/GnAdapter.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/LogText.h"
#include "support/TempDir.h"
#include "support/TestScheduler.h"
#include "trans/ProcessNames.h"

namespace {

// Records the machines it is told of.
class RecordingScheduler : public TestScheduler {
public:
    // Calls are kept in order with their arguments, so a test can compare the whole list at once.
    // The pointers are plain copies without a reference, so a machine must outlive the comparison
    // that uses it.
    void addMachine(int number, cmMachine& m) override { told.push_back({number, &m}); }
    std::vector<std::pair<int, cmMachine*>> told;
};

// Gives each test its own central manager, temporary directory and list of machines. The usual
// order is load, then machine for the stanzas the test needs, then config or process.init_params,
// because the later steps read what the earlier ones put in force. The configuration and the
// fair-share figures are static and outlast a test, so the destructor has to undo what would leak
// into the next one.
class CmConfigTest : public ::testing::Test {
protected:
    // The body runs while the members still exist, so the machines are taken out of the registry
    // and given back before process is destroyed.
    ~CmConfigTest() override {
        for (cmMachine* m : machines) {
            Machine::remove_machine(m);
            // One reference is given back for each entry that machine() put on the list. Entering
            // a machine twice would release it twice.
            m->rel_ref(nullptr);
        }
        FairShare::isOn = 0;
        // These are the starting values the fair-share test counts on: its first log line reports
        // a change from the largest double. A rate left over from an earlier test would alter that
        // text.
        cmFairShare::cpu_per_share = cmFairShare::cnode_seconds_per_share = DBL_MAX;
        cmFairShare::number_of_processors = cmFairShare::number_of_MH_cnodes = 0;
    }

    // Writes the configuration file and puts it in force: 1, or 0 when the reader refuses it.
    int load(const std::string& text) {
        // The stream is a temporary that ends with this statement, which flushes and closes the
        // file before the reader opens it. A named stream would need an explicit close here.
        std::ofstream(dir.file("gantrel.cfg")) << text;
        GnConfig::setConfigFile(dir.file("gantrel.cfg").c_str());
        GnConfigCM reader;
        return reader.read();
    }

    // The registered machine of that name, taken from its stanza as a reading of the
    // configuration takes the machines it knows; `init` false leaves it unconfigured.
    cmMachine* machine(const char* name, bool init = true) {
        // The cast yields null if the registry hands out a machine of another class. The failure
        // is recorded with EXPECT and an early return because ASSERT cannot be used in a function
        // that returns a value.
        cmMachine* m = dynamic_cast<cmMachine*>(GnMachine::allocate(string(name)));
        EXPECT_NE(m, nullptr);
        if (!m) return nullptr;
        machines.push_back(m);
        if (init) m->init(string(name));
        return m;
    }

    // The configuration hook as the framework runs it, with the configuration lock held for
    // reading, which config gives back held the same way.
    void config() {
        // cm::config starts by giving up a read lock on the configuration, takes the lock for
        // writing and ends by taking it for reading again. The caller must therefore hold exactly
        // one read lock on entry, and the count of 1 afterwards shows that one came back for the
        // unlock that follows.
        process.config_lock.read_lock("test");
        process.config();
        EXPECT_EQ(process.config_lock.sharedLocks(), 1);
        process.config_lock.unlock("test");
    }

    // Members are destroyed in reverse order, so the directory with the configuration and dump
    // files outlasts process.
    TempDir dir;
    cm process;
    std::vector<cmMachine*> machines;
};

// Every value differs from the others, so a parameter stored in the wrong member shows up. The
// rescan and hold values of 40 and 50 lie above the cycle delay of 2, which keeps them clear of
// the replacement by defaults.
const char kFirst[] =
    "NEGOTIATOR_CYCLE_DELAY = 2\nNEGOTIATOR_INTERVAL = 20\nNEGOTIATOR_RESCAN_QUEUE = 40\n"
    "NEGOTIATOR_PARALLEL_HOLD = 50\nNEGOTIATOR_REMOVE_COMPLETED = 60\nNEGOTIATOR_REJECT_DEFER = 70\n"
    "NEGOTIATOR_LOADAVG_INCREMENT = 1.5\nMACHINE_UPDATE_INTERVAL = 80\nMAX_TOP_DOGS = 4\nKWG_ENABLEMENT = TRUE\n";

}  // namespace

// ---------------------------------------------------------------------------------------------
// Values

TEST_F(CmConfigTest, TheSampleFileIsTakenAndEachValueLogged) {
    // The path points into the source tree, so this test depends on the values in the shipped
    // sample. Changing that file means changing the expectations below.
    GnConfig::setConfigFile(GANTREL_SOURCE_DIR "/etc/gantrel.cfg");
    GnConfigCM reader;
    ASSERT_EQ(reader.read(), 1);
    cmMachine* m = machine("localhost");
    // Cleared beforehand so that the 1 expected of both further down can be put down to this call
    // of config.
    Terse = Silent = 0;

    ScopedCapture log(D_FULLDEBUG);
    config();
    // The log is copied before the checks, so all of them look at the same text.
    const std::string all = log->all();
    for (const char* line : {"Min_CM_cycle_delay = 1\n", "Max_CM_cycle_delay = 30\n", "CM Rescan Queue Interval = 90\n",
                             "Negotiator Parallel Hold Interval = 300\n", "CM Remove Completed Interval = 0\n",
                             "CM Reject Defer Interval = 120\n", "CM Loadavg Increment = 0.500000\n",
                             "Machine Update Interval = 300\n", "CM Recalculate sysprio Interval = 0\n",
                             "Machine Number index is 0, adapter list size is 0\n"})
        EXPECT_EQ(count(all, line), 1) << line;
    // The absence of "Invalid" and "not specified" shows that the sample's values were accepted as
    // written and that no default had to step in. No adapter line may appear because the machine's
    // adapter list is empty.
    for (const char* absent :
         {"Local CM polling Interval", "KWG(init_params)", "not specified", "Invalid", "The adapter"})
        EXPECT_FALSE(has(all, absent)) << absent;
    EXPECT_TRUE(
        inOrder(all, {"Min_CM_cycle_delay", "Max_CM_cycle_delay", "The BACKFILL scheduler will be used",
                      "CM Rescan Queue Interval", "Negotiator Parallel Hold Interval", "CM Remove Completed Interval",
                      "CM Reject Defer Interval", "CM Loadavg Increment", "Machine Update Interval",
                      "CM Recalculate sysprio Interval", "Machine Number index is 0"}));

    EXPECT_EQ(process.Min_CM_cycle_delay, 1);
    EXPECT_EQ(process.Max_CM_cycle_delay, 30);
    EXPECT_EQ(process.max_top_dogs, 2);
    EXPECT_EQ(process.rescan_queue_interval, 90);
    EXPECT_EQ(process.AssignedQueue.delay, 300);
    EXPECT_EQ(process.InactiveQueue.delay, 0);
    EXPECT_EQ(process.RejectQueue.delay, 120);
    EXPECT_EQ(process.loadavg_increment, 0.5);
    // Timers hold milliseconds while the queue delays above hold seconds: the same setting of 300
    // seconds is 300000 here but would be 300 in a queue's delay.
    EXPECT_EQ(process.MonitorMachines.interval, 300000);
    EXPECT_EQ(process.Rebalance.interval, 0);
    EXPECT_EQ(process.MonitorLocalCMs.interval, 0);
    EXPECT_EQ(process.CleanMhPartitions.interval, 0);
    EXPECT_EQ(process.mh_manager, nullptr);
    // This is the largest 32-bit integer, which stays in place when the workload-manager setting
    // has not lowered it. The reconfiguration test shows the lowered value, 64.
    EXPECT_EQ(process.max_steps_running_per_machine, 2147483647);
    // The sample file asks for the backfill scheduler.
    ASSERT_NE(process.scheduler, nullptr);
    EXPECT_EQ(process.scheduler->kind, Scheduler::BACKFILL_SCHEDULER);
    EXPECT_EQ(*GnConfig::categories, 2);
    EXPECT_EQ(Terse, 1);
    EXPECT_EQ(Silent, 1);
    EXPECT_STREQ(GnConfig::this_cluster->dump_dir.c_str(), "/var/gantrel/log");

    EXPECT_EQ(m->consumable_cpus, 4);
    EXPECT_EQ(m->max_jobs_scheduled, -1);
    EXPECT_EQ(m->cm_flags & cmMachine::MASTER_NODE_EXCLUSIVE, 0);
}

// The rows pin down one rule: a rescan or hold interval below the cycle delay is replaced by three
// or five times that delay, and one equal to it is kept. With a delay of 10, a rescan of 9 becomes
// 30 and a hold of 0 becomes 50, while 10 stays 10 for either. With a delay of 0, an interval of 0
// is not below it and stands.
TEST_F(CmConfigTest, CycleDelaysAndIntervalsOutOfRangeGetTheirDefaults) {
    struct Case {
        const char* text;
        // Where a row leaves out NEGOTIATOR_INTERVAL, max is its default of 60. It is not raised
        // to meet the delay: the last row expects a minimum of 1000000000 beside a maximum of 60.
        // In that row three and five times the delay would be 3000000000 and 5000000000, both past
        // INT32_MAX.
        int min, max, rescan, hold;
        // The complete set of complaints for the row, not a sample: the closing count in the loop
        // fails on an extra one as well as on a missing one.
        std::vector<std::string> messages;
    } cases[] = {
        {"NEGOTIATOR_CYCLE_DELAY = 10\nNEGOTIATOR_RESCAN_QUEUE = 29\nNEGOTIATOR_PARALLEL_HOLD = 60\n", 10, 60, 29, 60,
         {}},
        {"NEGOTIATOR_CYCLE_DELAY = 10\nNEGOTIATOR_RESCAN_QUEUE = 9\nNEGOTIATOR_PARALLEL_HOLD = 10\n", 10, 60, 30, 10,
         {"Invalid Negotiator Rescan Queue Interval = 9 specified, default will be used.\n"}},
        {"NEGOTIATOR_CYCLE_DELAY = 10\nNEGOTIATOR_RESCAN_QUEUE = 10\nNEGOTIATOR_PARALLEL_HOLD = 0\n", 10, 60, 10, 50,
         {"Negotiator Parallel Hold Interval not specified, default of 50 will be used.\n"}},
        {"NEGOTIATOR_CYCLE_DELAY = 0\nNEGOTIATOR_RESCAN_QUEUE = 0\nNEGOTIATOR_PARALLEL_HOLD = 0\n", 0, 60, 0, 0, {}},
        // Negative cycle delays count as 0.
        {"NEGOTIATOR_CYCLE_DELAY = -5\nNEGOTIATOR_INTERVAL = -1\nNEGOTIATOR_RESCAN_QUEUE = 0\n"
         "NEGOTIATOR_PARALLEL_HOLD = 0\n",
         0, 0, 0, 0,
         {"Invalid Negotiator Cycle Delay = -5 specified, 0 will be used.\n",
          "Invalid Negotiator Interval = -1 specified, 0 will be used.\n"}},
        // Defaults that would pass the 32-bit range are held there.
        {"NEGOTIATOR_CYCLE_DELAY = 1000000000\nNEGOTIATOR_RESCAN_QUEUE = 5\nNEGOTIATOR_PARALLEL_HOLD = 5\n", 1000000000,
         60, INT32_MAX, INT32_MAX,
         {"Invalid Negotiator Rescan Queue Interval = 5 specified, default will be used.\n",
          "Negotiator Parallel Hold Interval not specified, default of 2147483647 will be used.\n"}},
    };
    // All rows run on the same process object, so each reading must also overwrite what the row
    // before it left behind.
    for (const Case& c : cases) {
        // The reader accepts numbers that are out of range; correcting them is the work of
        // init_params. A value of the wrong kind is what makes the reader refuse a file.
        ASSERT_EQ(load(c.text), 1) << c.text;
        ScopedCapture log(D_FULLDEBUG);
        process.init_params();
        const std::string all = log->all();
        EXPECT_EQ(process.Min_CM_cycle_delay, c.min) << c.text;
        EXPECT_EQ(process.Max_CM_cycle_delay, c.max) << c.text;
        EXPECT_EQ(process.rescan_queue_interval, c.rescan) << c.text;
        EXPECT_EQ(process.AssignedQueue.delay, c.hold) << c.text;
        EXPECT_TRUE(has(all, "CM Rescan Queue Interval = " + std::to_string(c.rescan) + "\n")) << c.text;
        EXPECT_TRUE(has(all, "Negotiator Parallel Hold Interval = " + std::to_string(c.hold) + "\n")) << c.text;
        for (const std::string& m : c.messages) EXPECT_EQ(count(all, m), 1) << c.text << m;
        // The comma in "not specified, default" matters: the messages about missing MACHPRIO and
        // SYSPRIO read "not specified in config file" and must not be counted. A rescan complaint
        // is counted once, by "Invalid ", since its text has "= 9 specified" without the "not".
        EXPECT_EQ(count(all, "Invalid ") + count(all, "not specified, default"), static_cast<int>(c.messages.size()))
            << c.text;
    }
}

TEST_F(CmConfigTest, TimersTakeTheirIntervalsInMilliseconds) {
    ASSERT_EQ(load("MACHINE_UPDATE_INTERVAL = 45\nNEGOTIATOR_RECALCULATE_SYSPRIO_INTERVAL = 0\n"), 1);
    process.init_params();
    EXPECT_EQ(process.MonitorMachines.interval, 45000);
    // An interval of 0 leaves the recalculation idle: no period, never woken.
    EXPECT_EQ(process.Rebalance.interval, 0);
    // The state is checked beside the interval because the two change together: -1 with an
    // interval of 0, and 0 once the second file sets a period of 7000.
    EXPECT_EQ(process.Rebalance.thread_state, -1);

    ASSERT_EQ(load("NEGOTIATOR_RECALCULATE_SYSPRIO_INTERVAL = 7\n"), 1);
    // The same timer object is reconfigured here, so this also covers the step from idle to
    // running on a period without a restart.
    process.init_params();
    EXPECT_EQ(process.Rebalance.interval, 7000);
    EXPECT_EQ(process.Rebalance.thread_state, 0);

    // Seconds whose milliseconds pass the 32-bit range are held there.
    ASSERT_EQ(load("MACHINE_UPDATE_INTERVAL = 3000000\n"), 1);
    // 3000000 seconds are 3000000000 milliseconds, above the limit of 2147483647. Without the
    // clamp the product would not fit the 32-bit interval.
    process.init_params();
    EXPECT_EQ(process.MonitorMachines.interval, INT32_MAX);

    // The polling of the local clusters is set on the main cluster of a scale-across set only.
    auto cluster = [](int polling, const char* role) {
        // Builds a file with one local cluster stanza. The role line is the part that decides
        // whether the polling interval is taken over.
        return "MULTICLUSTER = 1\nLOCAL_CM_POLLING_INTERVAL = " + std::to_string(polling) +
               "\nme: type = cluster\n  local = TRUE\n  " + role + "\n";
    };
    ASSERT_EQ(load(cluster(20, "main_scale_across_cluster = TRUE")), 1);
    {
        ScopedCapture log(D_FULLDEBUG);
        process.init_params();
        EXPECT_EQ(count(log->all(), "Local CM polling Interval = 20\n"), 1);
    }
    EXPECT_EQ(process.MonitorLocalCMs.interval, 20000);
    for (const char* role : {"allow_scale_across_jobs = TRUE", "allow_scale_across_jobs = FALSE"}) {
        // The interval in the file is now 30, while the timer is expected to keep the 20000 from
        // the main cluster's reading. Had the file repeated 20, an unwanted update would go
        // unnoticed.
        ASSERT_EQ(load(cluster(30, role)), 1);
        ScopedCapture log(D_FULLDEBUG);
        process.init_params();
        EXPECT_FALSE(has(log->all(), "Local CM polling Interval")) << role;
        EXPECT_EQ(process.MonitorLocalCMs.interval, 20000) << role;
    }
}

TEST_F(CmConfigTest, MissingPriorityExpressionsGetTheirDefaults) {
    ASSERT_EQ(load("NEGOTIATOR_INTERVAL = 5\n"), 1);
    GnCluster* c = GnConfig::this_cluster;
    // Both expressions must be null after the reading, which proves that the defaults found later
    // were installed by init_params and not by the reader.
    ASSERT_EQ(c->machprio, nullptr);
    ASSERT_EQ(c->sysprio, nullptr);
    {
        ScopedCapture log(D_FULLDEBUG);
        process.init_params();
        EXPECT_EQ(count(log->all(), "\"MACHPRIO\" expression not specified in config file\n"), 1);
        EXPECT_EQ(count(log->all(), "\"SYSPRIO\" expression not specified in config file\n"), 1);
    }
    // The table copies the expression pointers, so it has to be built after init_params has run;
    // built earlier it would hold the nulls asserted above. The field is the number under which
    // isChanged answers for that expression.
    struct Default {
        Expr* installed;
        const char* text;
        int field;
    } defaults[] = {{c->machprio, "MACHPRIO = 0 - (LoadAvg)", 17023}, {c->sysprio, "SYSPRIO = 0", 17041}};
    for (const Default& d : defaults) {
        ASSERT_NE(d.installed, nullptr) << d.text;
        // The default is compared as formatted text of two parsed expressions, so spacing in the
        // literal has no influence. The formatted strings and the expected expression are released
        // here; the installed expression stays with the cluster.
        Expr* expected = scan(d.text);
        char* got = FormatExpression2(d.installed);
        char* want = FormatExpression2(expected);
        EXPECT_STREQ(got, want) << d.text;
        free(got);
        free(want);
        free_expr(expected);
        EXPECT_TRUE(c->isChanged(d.field)) << d.text;
    }

    // Present now: a second reading keeps them and says nothing.
    Expr* machprio = c->machprio;
    {
        ScopedCapture log(D_FULLDEBUG);
        process.init_params();
        EXPECT_FALSE(has(log->all(), "not specified in config file"));
    }
    // Comparing pointers shows that the very same expression object was kept. An equal expression
    // built anew would have passed a comparison of text.
    EXPECT_EQ(c->machprio, machprio);

    // Configured ones stay as they are, unmarked.
    ASSERT_EQ(load("MACHPRIO = 0 - (Cpus)\nSYSPRIO = 0 - (QDate)\n"), 1);
    // The pointer is fetched again because an accepted reading may put another cluster object in
    // force, and the old one must not be relied on after that.
    c = GnConfig::this_cluster;
    Expr* configured = c->machprio;
    process.init_params();
    EXPECT_EQ(c->machprio, configured);
    EXPECT_FALSE(c->isChanged(17023));
    EXPECT_FALSE(c->isChanged(17041));
}

// ---------------------------------------------------------------------------------------------
// Reconfiguration and bad input

TEST_F(CmConfigTest, AReconfigurationTakesTheNewValuesAndKeepsTheOnceOnlyOnes) {
    ASSERT_EQ(load(kFirst), 1);
    // This capture spans both readings, so the counts at the end of the test add up the lines from
    // config and from the later init_params.
    ScopedCapture log(D_FULLDEBUG);
    config();
    // The value of 64 goes with KWG_ENABLEMENT = TRUE in the first file. The second file leaves
    // that line out, and 64 is still expected after it.
    EXPECT_EQ(process.max_steps_running_per_machine, 64);
    EXPECT_EQ(count(log->all(), "KWG(init_params): max_steps_running_per_machine is being set to 64.\n"), 1);

    ASSERT_EQ(load("NEGOTIATOR_CYCLE_DELAY = 3\nNEGOTIATOR_INTERVAL = 30\nNEGOTIATOR_RESCAN_QUEUE = 41\n"
                   "NEGOTIATOR_PARALLEL_HOLD = 51\nNEGOTIATOR_REMOVE_COMPLETED = 61\nNEGOTIATOR_REJECT_DEFER = 71\n"
                   "NEGOTIATOR_LOADAVG_INCREMENT = 2.5\nMACHINE_UPDATE_INTERVAL = 81\nMAX_TOP_DOGS = 5\n"),
              1);
    // init_params is called directly and not through config, which is what lets the banner check
    // tell the two apart.
    process.init_params();
    EXPECT_EQ(process.Min_CM_cycle_delay, 3);
    EXPECT_EQ(process.Max_CM_cycle_delay, 30);
    EXPECT_EQ(process.max_top_dogs, 5);
    EXPECT_EQ(process.rescan_queue_interval, 41);
    EXPECT_EQ(process.AssignedQueue.delay, 51);
    EXPECT_EQ(process.InactiveQueue.delay, 61);
    EXPECT_EQ(process.RejectQueue.delay, 71);
    EXPECT_EQ(process.loadavg_increment, 2.5);
    EXPECT_EQ(process.MonitorMachines.interval, 81000);
    // The workload-manager cap is only ever raised.
    EXPECT_EQ(process.max_steps_running_per_machine, 64);

    // The banner comes from config alone.
    const std::string all = log->all();
    // One banner consists of a title between two rows of asterisks, so two rows and one title mean
    // a single banner. The cycle delay, counted below, is logged twice, once for each reading.
    EXPECT_EQ(count(all, "*************************************************\n"), 2);
    EXPECT_EQ(count(all, "***       GANTR_NEGOTIATOR STARTING UP        ***\n"), 1);
    EXPECT_TRUE(inOrder(all, {"*************************************************\n",
                              "***       GANTR_NEGOTIATOR STARTING UP        ***\n",
                              "*************************************************\n", "\n", "Min_CM_cycle_delay = 3"}));
    EXPECT_EQ(count(all, "Min_CM_cycle_delay = "), 2);
}

TEST_F(CmConfigTest, AFileWithAValueOfTheWrongKindLeavesTheConfigurationInForce) {
    ASSERT_EQ(load(kFirst), 1);
    GnCluster* in_force = GnConfig::this_cluster;
    process.init_params();
    {
        ScopedCapture log(D_ALWAYS);
        EXPECT_EQ(load("NEGOTIATOR_CYCLE_DELAY = 9\nNEGOTIATOR_INTERVAL = soon\n"), 0);
        EXPECT_TRUE(has(log->all(), "gantrel.cfg, line 2")) << log->all();
    }
    EXPECT_EQ(GnConfig::this_cluster, in_force);
    // Running init_params again after the refusal shows that it still works from the first file:
    // the delay is 2 and not 9.
    process.init_params();
    EXPECT_EQ(process.Min_CM_cycle_delay, 2);
    EXPECT_EQ(process.Max_CM_cycle_delay, 20);
    EXPECT_EQ(process.rescan_queue_interval, 40);
}

// ---------------------------------------------------------------------------------------------
// Machines

TEST_F(CmConfigTest, CurrentMachinesAreInitialisedAndToldToTheSchedulerAtEachReading) {
    ASSERT_EQ(load("n1: type = machine\n  resources = ConsumableCpus(16)\n"
                   "  max_jobs_scheduled = 3\n  master_node_exclusive = TRUE\n"
                   "n2: type = machine\n  resources = ConsumableCpus(8)\n  max_jobs_scheduled = 5\n"
                   "  master_node_exclusive = TRUE\n"),
              1);
    cmMachine* n1 = machine("n1");
    // The central manager's machines learn their adapters from the execution daemons.
    for (const char* name : {"eth0", "ib0"}) {
        GnAdapter* a = new GnAdapter;
        // The first letter of the name selects the settings: eth0 becomes a current ethernet
        // adapter and ib0 an infiniband one that is not current. The log check below thus sees
        // both values of isCurrent.
        a->adapterName(string(name));
        a->networkType(string(name[0] == 'e' ? "ethernet" : "infiniband"));
        a->isCurrent(name[0] == 'e');
        n1->addAdapter(a);
    }
    cmMachine* n2 = machine("n2");
    // Without init this machine is in the registry but not current, so config has to pass over it
    // and leave its fields at 0 and -1.
    cmMachine* stray = machine("stray", false);  // known, but in no stanza
    EXPECT_TRUE(n1->isCurrent());
    EXPECT_FALSE(stray->isCurrent());
    auto* sched = new RecordingScheduler;
    // The recorder must be installed before config runs, since config is what reports the machines
    // to it. These files ask for no scheduler, and the same object is read again after the second
    // reading.
    process.scheduler = sched;

    {
        ScopedCapture log(D_FULLDEBUG);
        config();
        // The indexes are asked of the machines, so the test does not depend on which numbers the
        // registry gave them.
        EXPECT_TRUE(inOrder(log->all(), {
            "Machine Number index is " + std::to_string(n1->machineIndex()) + ", adapter list size is 2\n",
            "The adapter \"eth0\" is in machine n1 with type ethernet and isCurrent = 1\n",
            "The adapter \"ib0\" is in machine n1 with type infiniband and isCurrent = 0\n",
            "Machine Number index is " + std::to_string(n2->machineIndex()) + ", adapter list size is 0\n",
        })) << log->all();
        // The trailing comma ends the number. Without it an index of 1 would also match a line for
        // index 12.
        EXPECT_FALSE(has(log->all(), "Machine Number index is " + std::to_string(stray->machineIndex()) + ","));
    }
    EXPECT_EQ(n1->consumable_cpus, 16);
    EXPECT_EQ(n1->max_jobs_scheduled, 3);
    EXPECT_NE(n1->cm_flags & cmMachine::MASTER_NODE_EXCLUSIVE, 0);
    EXPECT_EQ(n2->consumable_cpus, 8);
    EXPECT_EQ(n2->max_jobs_scheduled, 5);
    EXPECT_EQ(stray->consumable_cpus, 0);
    EXPECT_EQ(stray->max_jobs_scheduled, -1);
    EXPECT_EQ(stray->cm_flags & cmMachine::MASTER_NODE_EXCLUSIVE, 0);
    // Comparing the full list checks the order and rules out both a second report of a machine and
    // a report of stray.
    std::vector<std::pair<int, cmMachine*>> expected = {{n1->machineIndex(), n1}, {n2->machineIndex(), n2}};
    EXPECT_EQ(sched->told, expected);

    // Once more on the same machine: the same state, told again.
    n1->cmInit(string("n1"));
    // Still 16 and not 32: a repeated cmInit sets the count from the resource list and does not
    // add to it. The scheduler has then been told three times, twice by config and once by this
    // call.
    EXPECT_EQ(n1->consumable_cpus, 16);
    EXPECT_EQ(sched->told.size(), 3u);

    // A reading that drops n2 and n1's resource and exclusive use. The machines are taken from
    // the new stanzas, as a reconfiguration takes them, before the parameters are read.
    ASSERT_EQ(load("n1: type = machine\n  max_jobs_scheduled = 7\n"), 1);
    // The reading itself takes n2 out of the current machines, before config has run.
    EXPECT_FALSE(n2->isCurrent());
    // The old resources are emptied before init applies the new stanza, which has none. config
    // then finds no ConsumableCpus for n1 and the count drops from 16 to 0.
    n1->resourceList().clearList();
    n1->init(string("n1"));
    // Emptied so that the list compared at the end holds the reports of this reading alone.
    sched->told.clear();
    config();
    EXPECT_EQ(n1->consumable_cpus, 0);
    EXPECT_EQ(n1->max_jobs_scheduled, 7);
    EXPECT_EQ(n1->cm_flags & cmMachine::MASTER_NODE_EXCLUSIVE, 0);
    // n2 is no longer configured: it keeps what it had.
    EXPECT_EQ(n2->consumable_cpus, 8);
    EXPECT_EQ(n2->max_jobs_scheduled, 5);
    EXPECT_NE(n2->cm_flags & cmMachine::MASTER_NODE_EXCLUSIVE, 0);
    expected = {{n1->machineIndex(), n1}};
    EXPECT_EQ(sched->told, expected);
}

TEST_F(CmConfigTest, LocksAreTakenInTheProcessWideOrder) {
    ASSERT_EQ(load("n1: type = machine\n"), 1);
    machine("n1");
    ScopedCapture log(D_LOCK);
    config();
    // Some lock messages carry the full signature of the function and others the short name
    // cm::config. A change to either declaration therefore changes the text expected here.
    const std::string cfg = "virtual void cm::config()";
    const std::string ip = "virtual int cm::init_params()";
    // The list follows the locks through config. The configuration lock goes from read to write,
    // then serverpath and the update queues are locked, and init_params visits the machines under
    // MachineSync. After the queues and serverpath are released, config makes a second pass over
    // the machines and goes back to a read lock. Code that takes several of these locks must keep
    // this order, since two threads taking them in opposite orders can block each other for good.
    EXPECT_TRUE(inOrder(log->all(), {
        "LOCK: " + cfg + ": Unlocked Configuration",
        "LOCK: " + cfg + ": Attempting to lock Configuration for write",
        cfg + ": Got Configuration write lock",
        " LOCK: Requested lock for serverpath in cm::config\n",
        " LOCK: Acquired lock for serverpath in cm::config\n",
        " LOCK: Update Queues lock requested for cm::config\n",
        " LOCK: Update Queues lock was acquired for cm::config\n",
        "LOCK: (" + ip + ") Attempting to lock MachineSync for read",
        " LOCK: Requested lock for cm_machine for machine n1 in cm::init_params\n",
        " LOCK: Acquired lock for cm_machine for machine n1 in cm::init_params\n",
        " LOCK: Released lock for cm_machine for machine n1 in cm::init_params\n",
        "LOCK: (" + ip + ") Releasing lock on MachineSync",
        " LOCK: Released lock for config_lock in cm::config\n\n",
        " LOCK: Queues lock was released for cm::config\n",
        " LOCK: Released lock for serverpath in cm::config\n\n",
        "LOCK: (" + cfg + ") Attempting to lock MachineSync for read",
        " LOCK: Requested lock for cm_machine for machine n1 in cm::config\n",
        " LOCK: Released lock for cm_machine for machine n1 in cm::config\n",
        "LOCK: (" + cfg + ") Releasing lock on MachineSync",
        "LOCK: " + cfg + ": Unlocked Configuration",
        "LOCK: " + cfg + ": Attempting to lock Configuration for read",
        cfg + ": Got Configuration read lock",
    }));
}

// ---------------------------------------------------------------------------------------------
// Fair share, torus, dumps

TEST_F(CmConfigTest, FairShareRatesAreRecomputedWhenFairShareIsOn) {
    // Set by hand because no machines are registered in this test. With 16 processors and an
    // interval of 24 the total is 460800 seconds, which is 1200 for each processor and unit of the
    // interval. Divided by 100 shares it gives the 4608 expected below.
    cmFairShare::number_of_processors = 16;
    // Without total shares fair share is off: neither computed nor logged.
    ASSERT_EQ(load("FAIR_SHARE_INTERVAL = 24\n"), 1);
    {
        ScopedCapture log(D_FAIRSHARE);
        config();
        EXPECT_FALSE(has(log->all(), "FAIRSHARE"));
    }
    EXPECT_EQ(FairShare::isOn, 0);
    // The rate is still at its starting value, which shows that config skipped the calculation
    // when fair share is off.
    EXPECT_EQ(cmFairShare::cpu_per_share, DBL_MAX);

    // Both the interval and the total shares above 0 turn it on.
    ASSERT_EQ(load("FAIR_SHARE_INTERVAL = 24\nFAIR_SHARE_TOTAL_SHARES = 100\n"), 1);
    {
        ScopedCapture log(D_FAIRSHARE);
        config();
        EXPECT_EQ(FairShare::isOn, 1);
        const std::string all = log->all();
        EXPECT_EQ(cmFairShare::cpu_per_share, 4608.0);
        // With no cnodes the total is 0, and 0 divided by 100 shares is 0. This differs from
        // having no shares, where the rate becomes the largest double.
        EXPECT_EQ(cmFairShare::cnode_seconds_per_share, 0.0);
        EXPECT_TRUE(inOrder(all, {
            "FAIRSHARE: cm::config: cpu_per_share has changed from 1.79769313e+308 seconds to 4608 seconds; "
            "total_effective_cpu = 460800 seconds.\n",
            "FAIRSHARE: cm::config: cnode_seconds_per_share has changed from 1.79769313e+308 seconds to 0 seconds; "
            "total_effective_cnode_seconds = 0 seconds.\n",
            "FAIRSHARE: cm::config: number_of_processors=16, cpu_per_share=4608 seconds\n",
            "FAIRSHARE: cm::config: number_of_MH_cnodes=0, cnode_seconds_per_share=0 seconds\n",
        })) << all;
    }
    // An unchanged rate says nothing; no shares make both the largest double, with a total of 0.
    {
        ScopedCapture log(D_FAIRSHARE);
        config();
        EXPECT_FALSE(has(log->all(), "has changed"));
    }
    // A total of 0 turns fair share off; the rates it would give are both the largest double.
    ASSERT_EQ(load("FAIR_SHARE_INTERVAL = 24\nFAIR_SHARE_TOTAL_SHARES = 0\n"), 1);
    {
        ScopedCapture log(D_FAIRSHARE);
        config();
        EXPECT_EQ(FairShare::isOn, 0);
        EXPECT_FALSE(has(log->all(), "FAIRSHARE")) << log->all();
        // config has left the rates alone, so the calculations are called directly. That is also
        // why the message reports a change from 4608, the value of the last reading that had
        // shares.
        cmFairShare::calculateCpuPerShare("cm::config");
        cmFairShare::calculateCnodeSecondsPerShare("cm::config");
        const std::string all = log->all();
        EXPECT_EQ(cmFairShare::cpu_per_share, DBL_MAX);
        EXPECT_EQ(cmFairShare::cnode_seconds_per_share, DBL_MAX);
        EXPECT_EQ(count(all, "FAIRSHARE: cm::config: cpu_per_share has changed from 4608 seconds to 1.79769313e+308 "
                             "seconds; total_effective_cpu = 0 seconds.\n"),
                  1)
            << all;
        // Both rates change here: the processor rate from 4608 and the cnode rate from 0, each to
        // the largest double.
        EXPECT_EQ(count(all, "has changed"), 2);
    }
    // The routine's own name labels a call without a caller.
    ASSERT_EQ(load("FAIR_SHARE_INTERVAL = 1\nFAIR_SHARE_TOTAL_SHARES = 1\n"), 1);
    ScopedCapture log(D_FAIRSHARE);
    // With a null caller the message is labelled with the routine's own signature. The numbers
    // follow the same rule as before: 16 processors and an interval of 1 make 19200 seconds, all
    // of it for the single share.
    cmFairShare::calculateCpuPerShare(nullptr);
    EXPECT_TRUE(has(log->all(), "FAIRSHARE: static void cmFairShare::calculateCpuPerShare(const char*): cpu_per_share "
                                "has changed from 1.79769313e+308 seconds to 19200 seconds"))
        << log->all();
}

TEST_F(CmConfigTest, TorusObjectsAreMadeOnceWithTheCleanUpTimer) {
    ASSERT_EQ(load("TORUS_SUPPORT = FALSE\n"), 1);
    process.init_params();
    EXPECT_EQ(process.mh_manager, nullptr);
    // While torus support is off the clean-up timer stays without a period; turning it on sets
    // 600000 milliseconds, which is ten minutes.
    EXPECT_EQ(process.CleanMhPartitions.interval, 0);

    ASSERT_EQ(load("TORUS_SUPPORT = TRUE\n"), 1);
    process.init_params();
    ASSERT_NE(process.mh_manager, nullptr);
    ASSERT_NE(process.mh_machine, nullptr);
    ASSERT_NE(process.mh_query_machine, nullptr);
    // Two separate machine objects are required, so that work on one does not show in the other.
    ASSERT_NE(process.mh_machine, process.mh_query_machine);
    ASSERT_NE(process.mh_partition_manager, nullptr);
    EXPECT_EQ(process.CleanMhPartitions.interval, 600000);
    // The pointers are kept across a second init_params. Equal pointers afterwards mean that the
    // objects were reused and not replaced, so holders of the old pointers stay valid.
    cmMhManager* manager = process.mh_manager;
    cmMhMachine* scheduling = process.mh_machine;
    process.init_params();
    EXPECT_EQ(process.mh_manager, manager);
    EXPECT_EQ(process.mh_machine, scheduling);
    EXPECT_EQ(process.bridge_log_fd, -1);
}

TEST_F(CmConfigTest, TheDumpsGoToTheConfiguredDirectory) {
    const std::string dumps = dir.file("dumps");
    // The test creates the dump directory itself, which also makes the check for an empty
    // directory meaningful before any dump is written.
    ASSERT_EQ(mkdir(dumps.c_str(), 0700), 0);
    ASSERT_EQ(load("NEGOTIATOR_DUMP_DIR = " + dumps + "\n"), 1);
    {
        // Without the dump category nothing is written.
        ScopedCapture log(D_FULLDEBUG);
        process.init_params();
        EXPECT_TRUE(std::filesystem::is_empty(dumps));
    }
    // The dump category switches the files on: the same call of init_params wrote nothing under
    // the category used before.
    ScopedCapture log(D_DUMP);
    process.init_params();
    EXPECT_TRUE(std::filesystem::is_regular_file(dumps + "/CM.GnReservation"));
    std::ifstream in(dumps + "/CM.GnStep");
    std::stringstream text;
    // If the file could not be opened, the text would stay empty and fail the comparison, so no
    // separate check for its existence is needed. Two line ends are the whole dump when there are
    // no steps.
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "\n\n");
}
