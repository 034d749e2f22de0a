/*
 * Encodes execution-daemon reports, feeds them to cmMachine::startdInfo and checks what the
 * machine keeps, replaces, logs and posts. A Report gives the plain values and a hook that edits a
 * throwaway source machine; the fixture routes an instance record and that source machine into
 * bytes, and the decoded stream goes to the target. The tests then read the target, the captured
 * log, the scheduler's counter and the dispatch event. A first report has effects that later ones
 * lack, so several tests send one to settle the machine before they measure. The cluster pointer
 * and the processor count are process-wide, so they are saved before a test and put back after it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cm/sched/Scheduler.h"
#include "cm/core/cm.h"
#include "cm/model/cmCpuManager.h"
#include "cm/model/cmFairShare.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmMcmManager.h"
#include "cm/model/cmPCoreManager.h"
#include "cm/model/cmStep.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/CpuUsage.h"
#include "job/GnMachineGroup.h"
#include "job/GnMachineGroupInstance.h"
#include "job/GnNetworkUsage.h"
#include "job/GnResource.h"
#include "job/GnResourceList.h"
#include "job/GnRunclass.h"
#include "job/GnRunpolicy.h"
#include "job/GnSwitchAdapter.h"
#include "job/GnAggregateAdapter.h"
#include "job/Node.h"
#include "job/NodeMachineUsage.h"
#include "job/PCoreReq.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "support/CapturePrinter.h"
#include "support/CmRecords.h"
#include "support/CmSteps.h"
#include "support/RoundTrip.h"
#include "support/TempDir.h"
#include "support/TestScheduler.h"
#include "trans/MachineQueue.h"

namespace {

// Counts what the report tells the scheduler.
class CountingScheduler : public TestScheduler {
public:
    void inform_changes(cmMachine* m) override {
        informed++;
        // Passes the call on to Scheduler's own version, so the change still takes effect and
        // counting does not replace it.
        Scheduler::inform_changes(m);
    }
    // Compared with a value read just before a report, because settling reports may raise it as
    // well.
    int informed = 0;
};

// The capture mask under which the instance test counts the log's "_mgi " lines.
constexpr uint64_t kInstanceLines = 0x30000;

// What an execution daemon reports: the instance data, then the machine's values.
struct Report {
    // Goes into both the instance record and the machine record, so changing it can also move the
    // machine to another instance.
    int cpus = 8;
    // In MB; sent as both the real and the total real memory.
    int64_t memory = 4096;
    string arch = "x86";
    double load = 0.5;
    // With 0 the report itself marks the daemon available and logs it; with 1 the machine becomes
    // available without that line.
    int heartbeat = 0;
    // Two default reports carry the same time, so the second one brings no new configuration. A
    // time of 0 counts as new in each report.
    int configtime = 100;
    string state = "Idle";
    // Called last, on the source machine and not on the target, so it can override the values
    // above or add adapters, classes, resources and managers. Empty means nothing to add.
    std::function<void(cmMachine&)> more;
};

// Googletest builds a new fixture for each test, so the cm, the machine list and the scheduler's
// count start afresh; the process-wide values are what SetUp and TearDown have to look after.
struct MachineReportTest : ::testing::Test {
    void SetUp() override {
        saved = GnConfig::this_cluster;
        cluster = new GnCluster();
        GnConfig::this_cluster = cluster;
        scheduler = new CountingScheduler;
        process.scheduler = scheduler;
        // Not 0, so that a requested cycle really posts dispatch_event; with 0 the request is
        // logged and nothing is posted.
        process.Max_CM_cycle_delay = 60;
        // First reports add to this static count, so tests expect an offset from the saved value,
        // such as processors + 8, and TearDown restores it.
        processors = cmFairShare::number_of_processors;
    }
    void TearDown() override {
        // Machines go first, while this_cluster still points to the test's cluster. The cluster is
        // deleted last, after the global pointer has moved back, so the pointer is not left
        // dangling.
        for (cmMachine* m : machines) releaseReportedMachine(m);
        // The group is looked up by name across tests. Left in place, it would bring old instances
        // into a test that expects to found default.1 and to count one instance.
        GnMachineGroup::remove_machine_group(string(GnMachineGroup::kDefaultName));
        forgetClassRecords(process);
        cmFairShare::number_of_processors = processors;
        GnConfig::this_cluster = saved;
        delete cluster;
    }

    // Records the machine for TearDown, which releases it; a test must not release it itself.
    cmMachine* machine(const char* name) {
        cmMachine* m = makeMachine(name);
        machines.push_back(m);
        return m;
    }

    // The report's bytes: the instance record, then the machine record.
    std::vector<char> encode(const cmMachine* target, const Report& r) {
        GnMachineGroupInstance inst;
        inst.cpus = r.cpus;
        inst.realMemory = r.memory;
        inst.arch = r.arch;
        // A separate machine that shares just the name with the target: what the target holds does
        // not leak into the report, and a test has to add to the source whatever should survive
        // the decode.
        cmMachine* src = makeMachine(target->name().c_str());
        src->set_cpus(r.cpus);
        src->set_real_memory(r.memory);
        src->set_total_real_memory(r.memory);
        src->set_load_average(r.load);
        src->setMachineHeartbeatStatusValue(static_cast<HeartbeatStatus_t>(r.heartbeat));
        src->set_startd_configtime(r.configtime);
        src->set_startd_state(r.state);
        // Runs after the plain setters, so the hook has the last word on a value.
        if (r.more) r.more(*src);
        // Both records go into one stream, the instance first, because startdInfo reads them in
        // that order; endofrecord closes the pair.
        GnStream out(nullptr, false);
        EXPECT_TRUE(inst.route(out));
        EXPECT_TRUE(src->route(out));
        out.endofrecord(TRUE);
        src->rel_ref(nullptr);
        return out.output();
    }
    // Returns startdInfo's result: nonzero when both records were read, 0 when one of them could
    // not be.
    int report(cmMachine* m, const Report& r = Report()) {
        auto in = decodingStream(encode(m, r));
        return m->startdInfo(*in);
    }
    // Reads the event and resets it, so a second call tells only of cycles posted since the first.
    bool takeCycle() {
        bool posted = process.dispatch_event.isPosted();
        process.dispatch_event.reset();
        return posted;
    }

    cm process;
    GnCluster* cluster = nullptr;
    // The cluster pointer found at SetUp; it may be null and is put back as it was.
    GnCluster* saved = nullptr;
    CountingScheduler* scheduler = nullptr;
    std::vector<cmMachine*> machines;
    int processors = 0;
};

// Resumes one character after each hit, so overlapping matches count too: "aa" is found twice in
// "aaa".
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// Gives the adapter the window ids 0 to windows - 1, so the window count equals the argument.
// Count and connectivity are the two values whose changes the adapter test looks for.
GnSwitchAdapter* switchAdapter(const char* name, int windows, float connectivity) {
    auto* a = new GnSwitchAdapter;
    a->adapterName(name);
    for (int i = 0; i < windows; i++) a->windowIds().windowIds().insert(i);
    a->windowConnectivity(connectivity);
    return a;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Availability, cycles and the first report

TEST_F(MachineReportTest, FirstReportMarksAvailableRequestsACycleAndCountsProcessorsOnce) {
    cmMachine* m = machine("node1");
    // Starts above 0 so that the reset by the first report can be seen.
    m->monitor_misses = 4;
    {
        // The scope ends this capture before the repeated report, whose log has to be judged
        // alone.
        ScopedCapture cap(D_ALWAYS | D_SCHED);
        Report r;
        r.load = 2.25;
        EXPECT_NE(report(m, r), 0);
        EXPECT_EQ(count(cap->all(), "Marking startd available in machine object for node1\n"), 1u);
        EXPECT_EQ(count(cap->all(), "StartdInfoInboundTx::do_command requests NEGOTIATOR CYCLE\n"), 1u);
    }
    EXPECT_TRUE(m->cm_flags & cmMachine::STARTD_AVAILABLE);
    EXPECT_TRUE(m->cm_flags & cmMachine::STARTD_REPORTED);
    EXPECT_EQ(m->monitor_misses, 0);
    EXPECT_FLOAT_EQ(m->loadavg, 2.25f);
    EXPECT_TRUE(takeCycle());
    // The default report has 8 CPUs. The count must still be processors + 8 after the second
    // report; adding on each report would give processors + 16.
    EXPECT_EQ(cmFairShare::number_of_processors, processors + 8);

    // The same report again: nothing to act on.
    int informed = scheduler->informed;
    ScopedCapture cap(D_ALWAYS | D_SCHED);
    Report r;
    r.load = 2.25;
    EXPECT_NE(report(m, r), 0);
    EXPECT_EQ(cap->all().find("Marking startd available"), std::string::npos);
    EXPECT_EQ(cap->all().find("requests NEGOTIATOR CYCLE"), std::string::npos);
    EXPECT_FALSE(takeCycle());
    EXPECT_EQ(scheduler->informed, informed);
    EXPECT_EQ(cmFairShare::number_of_processors, processors + 8);
}

TEST_F(MachineReportTest, HeartbeatUpMarksAvailableWithoutTheMarkingLine) {
    cmMachine* m = machine("node1");
    // Must stay 3: the reset to 0 belongs to the path that logs the marking line, and a heartbeat
    // status of 1 does not take it.
    m->monitor_misses = 3;
    ScopedCapture cap(D_ALWAYS);
    Report r;
    r.heartbeat = 1;
    EXPECT_NE(report(m, r), 0);
    EXPECT_TRUE(m->cm_flags & cmMachine::STARTD_AVAILABLE);
    EXPECT_EQ(cap->all().find("Marking startd available"), std::string::npos);
    EXPECT_EQ(m->monitor_misses, 3);
    EXPECT_GE(scheduler->informed, 1);
}

TEST_F(MachineReportTest, NoIntervalLogsTheCycleButPostsNothing) {
    // The log line and the post are separate steps: the request is still logged, but without an
    // interval the event stays unposted.
    process.Max_CM_cycle_delay = 0;
    cmMachine* m = machine("node1");
    ScopedCapture cap(D_SCHED);
    EXPECT_NE(report(m), 0);
    EXPECT_NE(cap->all().find("requests NEGOTIATOR CYCLE"), std::string::npos);
    EXPECT_FALSE(takeCycle());
}

TEST_F(MachineReportTest, ConfigurationTimeZeroRebuildsTheInitiatorsEveryTime) {
    cmMachine* m = machine("node1");
    Report r;
    r.configtime = 0;
    // Sent outside the loop, as a first report may inform the scheduler for other reasons. Each
    // repeat must then add exactly one call, where a repeat with a known time of 100 adds none.
    report(m, r);
    for (int i = 0; i < 2; i++) {
        int informed = scheduler->informed;
        EXPECT_NE(report(m, r), 0);
        EXPECT_EQ(scheduler->informed, informed + 1);
    }
}

// ---------------------------------------------------------------------------------------------
// Switch adapters

TEST_F(MachineReportTest, AdapterChangesAreComparedByNameAfterTheDecode) {
    cmMachine* m = machine("node1");
    // The target gets the same adapters as the first report, so that report has no difference to
    // find.
    m->addAdapter(switchAdapter("sn0", 2, 1.0f));
    m->addAdapter(switchAdapter("sn1", 2, 1.0f));
    Report same;
    same.more = [](cmMachine& s) {
        s.addAdapter(switchAdapter("sn0", 2, 1.0f));
        s.addAdapter(switchAdapter("sn1", 2, 1.0f));
    };
    // Settles the machine; the count read next is the base for the checks below.
    report(m, same);
    int informed = scheduler->informed;
    {
        ScopedCapture cap(D_SCHED);
        report(m, same);
        EXPECT_EQ(cap->all().find("has changed"), std::string::npos);
        EXPECT_EQ(scheduler->informed, informed);
    }
    {
        // Both window counts move: the first adapter's line, one call.
        Report both;
        both.more = [](cmMachine& s) {
            s.addAdapter(switchAdapter("sn0", 4, 1.0f));
            s.addAdapter(switchAdapter("sn1", 4, 1.0f));
        };
        ScopedCapture cap(D_SCHED);
        report(m, both);
        EXPECT_EQ(count(cap->all(), "Adapter window count of"), 1u);
        EXPECT_NE(cap->all().find("Adapter window count of sn0 on node1 has changed from 2 to 4"), std::string::npos);
        // The base is still the one read before the unchanged report, which added nothing, so two
        // changed adapters together cost one call.
        EXPECT_EQ(scheduler->informed, informed + 1);
    }
    {
        Report connectivity;
        // Keeps the counts at 4, which the previous report left, so the connectivity of sn1 is the
        // one difference.
        connectivity.more = [](cmMachine& s) {
            s.addAdapter(switchAdapter("sn0", 4, 1.0f));
            s.addAdapter(switchAdapter("sn1", 4, 0.5f));
        };
        ScopedCapture cap(D_SCHED);
        report(m, connectivity);
        EXPECT_NE(cap->all().find("Adapter window connectivity of sn1 on node1 has changed from 1.000000 to 0.500000"),
                  std::string::npos);
    }
    {
        // A report that drops an adapter frees the old objects: the comparison must not touch them.
        Report dropped;
        // sn1 keeps its last values but now stands first, where sn0 was. Matching by position
        // would set its connectivity of 0.5 against sn0's 1.0 and log a change; matching by name
        // finds none.
        dropped.more = [](cmMachine& s) { s.addAdapter(switchAdapter("sn1", 4, 0.5f)); };
        ScopedCapture cap(D_SCHED);
        informed = scheduler->informed;
        EXPECT_NE(report(m, dropped), 0);
        EXPECT_EQ(cap->all().find("has changed"), std::string::npos);
        EXPECT_EQ(scheduler->informed, informed);
        EXPECT_EQ(m->adapterList().count, 1);
    }
}

// ---------------------------------------------------------------------------------------------
// Drains and verification

struct DrainCase {
    // The state the machine holds when the report arrives, the state the daemon sends, and the
    // state that must remain.
    const char* before;
    const char* reported;
    const char* after;
};

class ReportDrain : public MachineReportTest, public ::testing::WithParamInterface<DrainCase> {};

TEST_P(ReportDrain, DrainSurvivesUntilFlush) {
    const DrainCase& c = GetParam();
    cmMachine* m = machine("node1");
    // Set before the report because the decode brings in the daemon's state: a held Drain has to
    // outlive a reported Idle, and a reported Flush is what replaces it.
    m->set_startd_state(c.before);
    Report r;
    r.state = c.reported;
    report(m, r);
    EXPECT_EQ(m->startd_state(), string(c.after));
}

INSTANTIATE_TEST_SUITE_P(States, ReportDrain,
                         ::testing::Values(DrainCase{"Drain", "Idle", "Drain"}, DrainCase{"Drain", "Flush", "Flush"},
                                           DrainCase{"Idle", "Drain", "Drain"}));

TEST_F(MachineReportTest, DrainedClassKeepsItsMarkWhenThePolicyIsReplaced) {
    TempDir dir;
    std::ofstream(dir.file("gantrel.cfg")) << "CENTRAL_MANAGER_LIST = node1\n"
                                              "default: type = class\n";
    GnConfig::setConfigFile(dir.file("gantrel.cfg").c_str());
    GnConfigCM cfg;
    // An assertion, since the class records the rest of the test relies on come from this file.
    ASSERT_EQ(cfg.read(), 1);
    cmMachine* m = machine("node1");
    // The configuration time is known: the initiators are not rebuilt.
    m->startd_configtime_seen = 100;
    m->startd_microsec_seen = 0;
    auto* policy = new GnRunpolicy;
    auto* batch = new GnRunclass("batch", 2);
    // The three classes cover the cases: batch is in both policies and carries the mark, gone is
    // in the old one alone, short in the new one alone.
    batch->flags |= GnRunclass::DRAINED;
    policy->addRunclass(batch);
    policy->addRunclass(new GnRunclass("gone", 1));
    m->setCurrentRunpolicy(policy);
    Report r;
    r.more = [](cmMachine& s) {
        auto* p = new GnRunpolicy;
        p->addRunclass(new GnRunclass("batch", 4));
        p->addRunclass(new GnRunclass("short", 1));
        s.setCurrentRunpolicy(p);
    };
    report(m, r);
    // The old policy is compared by address and not read again, since the report has replaced it.
    ASSERT_NE(m->runpolicy(), policy);
    ASSERT_NE(m->runpolicy()->get_runclass(string("batch")), nullptr);
    EXPECT_TRUE(m->runpolicy()->get_runclass(string("batch"))->isDrained());
    // Just the mark is carried over: the count is the reported 4, not the old 2.
    EXPECT_EQ(m->runpolicy()->get_runclass(string("batch"))->initiators, 4);
    EXPECT_FALSE(m->runpolicy()->get_runclass(string("short"))->isDrained());
    EXPECT_EQ(m->runpolicy()->get_runclass(string("gone")), nullptr);
}

TEST_F(MachineReportTest, VerifyJobsGoesOnlyToAnUnavailableDaemon) {
    TempDir dir;
    for (bool available : {false, true}) {
        cmMachine* m = machine(available ? "up1" : "down1");
        // Nothing in the test creates this path, and the long retry delay leaves a queued request
        // in place, so pending() can count it.
        m->startdQueue()->setDestination("localhost", 0, (dir.path() + "/none").c_str());
        m->startdQueue()->setRetryDelay(600000);
        // Both machines need verification and differ just in STARTD_AVAILABLE before the report
        // arrives.
        m->cm_flags |= cmMachine::VERIFY_JOBS_NEEDED | (available ? cmMachine::STARTD_AVAILABLE : 0);
        report(m);
        if (available) {
            // An available daemon is sent nothing and the need stays recorded; for the unavailable
            // one a request is queued and the bit is cleared.
            EXPECT_EQ(m->startdQueue()->pending(), 0);
            EXPECT_TRUE(m->cm_flags & cmMachine::VERIFY_JOBS_NEEDED);
            EXPECT_FALSE(m->cm_flags & cmMachine::JOBS_UNVERIFIED);
        } else {
            // JOBS_UNVERIFIED replaces the bit; the initiator check of the same report clears it
            // again, as nothing runs on the machine.
            EXPECT_EQ(m->startdQueue()->pending(), 1);
            EXPECT_FALSE(m->cm_flags & cmMachine::VERIFY_JOBS_NEEDED);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Consumable resources

namespace {

// Resource totals are in bytes while reports give memory in MB: 4096 MB is 4096 * 1048576 =
// 4294967296. The 64-bit type matters, as that product does not fit an int.
constexpr int64_t MB = 1 << 20;

struct ConsumableCase {
    const char* what;
    const char* resource;
    // A count for CPUs, bytes for the two memory resources.
    uint64_t configured;
    bool all;                // the resource was configured as ALL
    bool enforce;            // the workload-manager enforcement of the resource is on
    // Set on the machine beforehand and sent in the report's record as well.
    int consumable_cpus;
    int cpus;                // reported
    int64_t memory;          // reported, MB
    int64_t swap;            // reported, KB
    // Checked against both the total and the initial total, which must move together.
    uint64_t expected;
    int expected_consumable_cpus;
    // Whether the report under test, not the settling one before it, informs the scheduler.
    bool informed;
};

}  // namespace

class ReportConsumables : public MachineReportTest, public ::testing::WithParamInterface<ConsumableCase> {};

TEST_P(ReportConsumables, ReconcilesWithTheReport) {
    const ConsumableCase& c = GetParam();
    cluster->kwg_enablement = c.enforce ? 1 : 0;
    cluster->enforce_cpus = cluster->enforce_memory = cluster->enforce_vmemory = c.enforce ? 1 : 0;
    cmMachine* m = machine("node1");
    m->consumable_cpus = c.consumable_cpus;
    // Settles availability and the initiators, so that the calls counted later come from the
    // resource alone.
    Report first;
    report(m, first);
    int informed = scheduler->informed;

    Report r;
    r.cpus = c.cpus;
    r.memory = c.memory;
    r.more = [&c](cmMachine& s) {
        s.set_swap_space(c.swap);
        s.setEnforcement(c.enforce ? 1 : 0, 1, 1, 1, 1);
        // The last argument marks the CPUs as configured with ALL, in step with the flag set on
        // the resource below.
        s.setConsumableCpus(1, c.consumable_cpus, c.all ? 1 : 0);
        auto* res = new GnResource(c.resource, c.configured);
        // 0x2 is the resource's mark for ALL.
        if (c.all) res->setFlags(0x2);
        s.resourceList().addResource(res);
    };
    ScopedCapture cap(D_FULLDEBUG);
    EXPECT_NE(report(m, r), 0);
    GnResource* res = m->resourceList().getResource(string(c.resource), 0);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->total(), c.expected);
    EXPECT_EQ(res->initialTotal(), c.expected);
    EXPECT_EQ(m->consumable_cpus, c.expected_consumable_cpus);
    EXPECT_EQ(scheduler->informed > informed, c.informed);
    // Bit 0x1 is expected when the total was changed or the resource is ALL. MemoryNeverRises
    // keeps 8192 MB and so has it clear; MemoryFallsToTheReport ends at 4096 MB and has it set.
    EXPECT_EQ((res->flags() & 0x1) != 0, c.expected != c.configured || c.all);
}

// An enforced resource ends at the smaller of the configured and the reported amount: CPUs at
// min(8, 16) = 8 or min(8, 4) = 4, memory at min(8192, 4096) MB. An ALL resource follows the
// report upwards too, from 8 to 16. For virtual memory, swap is added first: 2048 * 1024 KB is
// 2048 MB, and 4096 + 2048 = 6144 MB, still below 8192. The machine's consumable_cpus moves in the
// ALL case but stays 8 when enforced CPUs fall to 4.
INSTANTIATE_TEST_SUITE_P(
    Table, ReportConsumables,
    ::testing::Values(
        ConsumableCase{"CpusAllFollowTheReport", "ConsumableCpus", 8, true, false, 8, 16, 4096, 0, 16, 16, true},
        ConsumableCase{"EnforcedCpusStayAtTheConfiguredCount", "ConsumableCpus", 8, false, true, 8, 16, 4096, 0, 8, 8,
                       false},
        ConsumableCase{"EnforcedCpusFallToTheReport", "ConsumableCpus", 8, false, true, 8, 4, 4096, 0, 4, 8, true},
        ConsumableCase{"MemoryFallsToTheReport", "ConsumableMemory", 8192 * MB, false, true, 0, 8, 4096, 0, 4096 * MB,
                       0, false},
        ConsumableCase{"MemoryNeverRises", "ConsumableMemory", 8192 * MB, false, true, 0, 8, 16384, 0, 8192 * MB, 0,
                       false},
        ConsumableCase{"NoEnforcementLeavesMemory", "ConsumableMemory", 8192 * MB, false, false, 0, 8, 4096, 0,
                       8192 * MB, 0, false},
        ConsumableCase{"NoSwapComparesRealMemoryAlone", "ConsumableVirtualMemory", 8192 * MB, false, true, 0, 8, 4096,
                       0, 4096 * MB, 0, false},
        ConsumableCase{"SwapAddsToRealMemory", "ConsumableVirtualMemory", 8192 * MB, false, true, 0, 8, 4096,
                       2048 * 1024, 6144 * MB, 0, false}),
    [](const ::testing::TestParamInfo<ConsumableCase>& i) { return std::string(i.param.what); });

// ---------------------------------------------------------------------------------------------
// The recovery lists of the first report

namespace {

// Separates the two results of a recovery: the use count left on the adapter and the number of
// times the window recovery ran. Either can be 0 while the other is not.
struct RecoveryCase {
    const char* what;
    int state;
    int preemption_support;
    bool waits;       // also on preemption_recovery_steps_list
    int uses;         // windows charged on the adapter
    size_t windows;   // window recoveries run
};

}  // namespace

class ReportRecovery : public MachineReportTest, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(ReportRecovery, ChargesEveryNodeOnTheMachineOnce) {
    const RecoveryCase& c = GetParam();
    cluster->preemption_support = c.preemption_support;
    cmMachine* m = machine("node1");
    GnAggregateAdapter* sn = new GnAggregateAdapter();
    sn->adapterName(string("sn0"));
    // The same network id as the step's network usage below, which is how the usage belongs to
    // this adapter.
    sn->networkId(7);
    m->addAdapter(sn);
    cmStep* s = makeStep("host.1.0", nullptr, c.state);
    // Two nodes of one step on the same machine: the expected use count of 4 is 2 for each, so
    // skipping a node would leave 2 and charging twice would give 8.
    for (int i = 0; i < 2; i++) {
        Node* n = addNode(s, 1, 2);
        Node::machine_cursor_t mc = nullptr;
        n->addMachine(m, mc)->count(1);
    }
    ContextList<GnNetworkUsage>::cursor_t uc = nullptr;
    s->networkUsages.insert_last(new GnNetworkUsage(7, 0, string("mpi"), 0, 1, 1, 0, false, 0), uc);
    // Each list entry gets its own reference beside the one from makeStep. The count is 2 or 3
    // before the report and must be back at 1 once the lists are empty.
    s->get_ref(nullptr);
    m->unaccounted_recovery_steps_list.insert_last(s);
    if (c.waits) {
        s->get_ref(nullptr);
        m->preemption_recovery_steps_list.insert_last(s);
    }
    Report r;
    // The adapter stays in the report, so that the recovery finds it after the decode.
    r.more = [](cmMachine& src) {
        GnAggregateAdapter* a = new GnAggregateAdapter();
        a->adapterName(string("sn0"));
        a->networkId(7);
        src.addAdapter(a);
    };
    // All bits set, so every log category is captured whichever one a recovery line uses.
    ScopedCapture cap(~0ULL);
    EXPECT_NE(report(m, r), 0);
    std::string log = cap->all();
    EXPECT_EQ(m->unaccounted_recovery_steps_list.count, 0);
    EXPECT_EQ(m->preemption_recovery_steps_list.count, 0);
    EXPECT_EQ(count(log, "Removing step host.1.0 from unaccounted_recovery_steps_list.\n"), 1u);
    EXPECT_EQ(count(log, "Removing step host.1.0 from preemption_recovery_steps_list.\n"), c.waits ? 1u : 0u);
    UiList<GnAdapter>::cursor_t ac = nullptr;
    // Fetched from the list again instead of using sn, because decoding a report can replace the
    // adapter objects.
    GnAdapter* now = m->adapterList().next(ac);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->useCount.getReal(), c.uses);
    EXPECT_EQ(count(log, "void cmStep::recoveryStepWindowResourcesOnMachine(cmMachine*): Got Step write lock"),
              c.windows);
    EXPECT_EQ(s->display_ref(), 1) << "the lists gave back their references";
    s->rel_ref(nullptr);
}

// A running step is charged whether or not it also waits. A preempted one ends with no use at
// support level 0, after its windows were recovered; at level 3 it keeps its 4 uses and no window
// recovery runs.
INSTANTIATE_TEST_SUITE_P(
    Table, ReportRecovery,
    ::testing::Values(RecoveryCase{"RunningStepOnlyUnaccounted", Step::RUNNING, 0, false, 4, 0},
                      RecoveryCase{"RunningStepWaitingOnTheMachine", Step::RUNNING, 0, true, 4, 2},
                      RecoveryCase{"PreemptedStepKeepsNoWindows", Step::PREEMPTED, 0, true, 0, 2},
                      RecoveryCase{"PreemptedStepKeepsWindowsAtLevel3", Step::PREEMPTED, 3, true, 4, 0}),
    [](const ::testing::TestParamInfo<RecoveryCase>& i) { return std::string(i.param.what); });

// ---------------------------------------------------------------------------------------------
// The CPU, core and module managers of later reports

// Every report replaces the machine's managers with the daemon's: the steps the machine counts
// as running are charged on the new ones again, a step given back at its preemption is not, and
// a report without managers leaves the counts as they are.
TEST_F(MachineReportTest, LaterReportsKeepTheRunningStepsCpusCoresAndModulesInUse) {
    cmMachine* m = machine("node1");
    Report r;
    r.more = [](cmMachine& src) { src.buildTopology(8, 2, 2); };  // modules 0-3, 4-7; cores of two
    ASSERT_NE(report(m, r), 0);
    // A step assigned to the machine with two-CPU usages from each of `cpus`, charged there
    // unless its preemption gave them back.
    auto holding = [&](const char* id, const std::vector<int>& cpus, bool released) {
        cmStep* s = makeStep(id, nullptr, Step::RUNNING);
        s->pcore_req = PCoreReq(1, 1);
        Node::machine_cursor_t mc = nullptr;
        NodeMachineUsage* u = addNode(s, 1, 1)->addMachine(m, mc);
        u->count(1);
        // Each start c gives one usage of the CPUs c and c + 1, a whole core: {0, 4} takes cores 0
        // and 2, one in each module.
        for (int c : cpus) {
            BitArray set(8, 0);
            set.set(c);
            set.set(c + 1);
            u->addCpuUsage(new CpuUsage(set));
        }
        // Added only if it is not there yet, so the step is not listed twice among those assigned
        // to the machine.
        if (!m->assigned_steppath.locate_value(m->assigned_steppath.list, s))
            m->assigned_steppath.insert_element(m->assigned_steppath.list, s);
        s->preempted_resources_released = released;
        // The released step stays assigned and keeps its usages, but is not charged. A later
        // report that went by assignment alone would wrongly charge CPUs 6 and 7.
        if (released) return s;
        const CpuUsageList& usages = u->cpuUsages();
        for (size_t i = 0; i < usages.size(); i++) {
            // All three managers are charged with the same usages, as the checks read each of
            // them. What decreases is the free amount: usedCpus grows.
            dynamic_cast<cmCpuManager*>(m->cpuManager())->decreaseRealResources(usages[i]);
            dynamic_cast<cmMcmManager*>(m->mcmManager())->decreaseRealResources(usages[i]);
            dynamic_cast<cmPCoreManager*>(m->pcoreManager())->decreaseRealResources(usages[i], s->pcore_req);
        }
        return s;
    };
    cmStep* running = holding("host.1.0", {0, 4}, false);
    cmStep* preempted = holding("host.2.0", {6}, true);

    auto expectCharged = [&](const char* when) {
        SCOPED_TRACE(when);
        // Looked up on each call, since a report may have replaced the managers and an earlier
        // pointer would be stale.
        auto* now = dynamic_cast<cmCpuManager*>(m->cpuManager());
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(string(now->usedCpus.realAmount).str(), "0-1,4-5");
        const SimpleVector<GnPCore*>& cores = m->pcoreManager()->cores();
        ASSERT_EQ(cores.size(), 4);
        // Tasks for the cores 0-1, 2-3, 4-5 and 6-7. The last 0 is the released step's core.
        const int tasks[] = {1, 0, 1, 0};
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(cores[i]->tasksRunning.getReal(), tasks[i]) << i;
            EXPECT_EQ(cores[i]->coreBoundTasks.getReal(), tasks[i]) << i;
        }
        EXPECT_EQ(m->mcmManager()->getMCM(0)->tasksRunning.getReal(), 1);
        EXPECT_EQ(m->mcmManager()->getMCM(1)->tasksRunning.getReal(), 1);
    };
    // A failed ASSERT inside the lambda leaves just the lambda; this wrapper makes it end the
    // test.
    ASSERT_NO_FATAL_FAILURE(expectCharged("charged"));
    const CpuManager* before = m->cpuManager();
    ASSERT_NE(report(m, r), 0);
    EXPECT_NE(m->cpuManager(), before);
    ASSERT_NO_FATAL_FAILURE(expectCharged("after a report with managers"));
    // A default report has no hook, so its source machine was given no topology.
    ASSERT_NE(report(m), 0);
    ASSERT_NO_FATAL_FAILURE(expectCharged("after a report without managers"));

    for (cmStep* s : {running, preempted}) {
        // The steps leave the machine's path before their reference is given back, so the machine
        // released in TearDown does not still list them. locate_value also sets the position that
        // delete_element then removes.
        if (m->assigned_steppath.locate_value(m->assigned_steppath.list, s))
            m->assigned_steppath.delete_element(m->assigned_steppath.list);
        s->rel_ref(nullptr);
    }
}

// The running-step count is the central manager's (raised at a start, lowered at an end): a
// report between the two, whatever count of its own the execution daemon's record carries,
// leaves it, so that the end does not take it below 0.
TEST_F(MachineReportTest, LaterReportsKeepTheCentralManagersRunningStepCount) {
    cmMachine* m = machine("node1");
    ASSERT_NE(report(m), 0);
    m->steps_running.setReal(1);
    // One value below the machine's 1 and one above it, so both a plain overwrite and a smaller-of
    // or larger-of rule would show.
    for (int reported : {0, 3}) {
        SCOPED_TRACE(reported);
        Report r;
        r.more = [reported](cmMachine& src) { src.steps_running.setReal(reported); };
        ASSERT_NE(report(m, r), 0);
        EXPECT_EQ(m->steps_running.getReal(), 1);
        EXPECT_EQ(m->steps_running.getVirtual(0), 1);
    }
}

// The time of the last status event and the running-step count are the central manager's own
// (the machine monitor measures silence from the one, the starts and ends move the other):
// neither a peer's report record (an execution daemon's adapter list) nor a machine record
// inside a job a job-queue daemon sends again sets them.
TEST_F(MachineReportTest, APeersMachineRecordLeavesTheCentralManagersTimeAndRunningCount) {
    cmMachine* m = machine("node1");
    // Built by hand, not with encode: both decoders below take a machine record without an
    // instance record in front.
    cmMachine* src = makeMachine("node1");
    src->last_status_time(77);
    src->steps_running.setReal(1);
    GnStream out(nullptr, false);
    ASSERT_TRUE(src->route(out));
    out.endofrecord(TRUE);
    src->rel_ref(nullptr);
    const std::vector<char> bytes = out.output();

    // Differs from the record's 77, so an overwrite would show; in the same way the record's
    // running count of 1 differs from the target's 0.
    m->last_status_time(1000);
    auto report = decodingStream(bytes);
    ASSERT_NE(m->decodeReport(*report, "node1"), 0);
    EXPECT_EQ(m->last_status_time(), 1000);
    EXPECT_EQ(m->steps_running.getReal(), 0);

    // A new stream over the same bytes, because the first decode has consumed its own.
    auto record = decodingStream(bytes);
    // Points at the existing machine, so the decode goes into it; the check on into confirms that
    // no other object was put in its place.
    Element* into = m;
    ASSERT_TRUE(Element::route_decode(*record, into));
    EXPECT_EQ(into, m);
    EXPECT_EQ(m->last_status_time(), 1000);
    EXPECT_EQ(m->steps_running.getReal(), 0);
}

// ---------------------------------------------------------------------------------------------
// Machine-group instances

TEST_F(MachineReportTest, InstancesAreFoundedJoinedKeptAndLeft) {
    cmMachine* a = machine("node1");
    cmMachine* b = machine("node2");
    ScopedCapture cap(kInstanceLines);
    report(a);
    // The lookup hands out a reference, which the test gives back at its end.
    GnMachineGroup* group = GnMachineGroup::find_machine_group(string(GnMachineGroup::kDefaultName));
    ASSERT_NE(group, nullptr);
    // Each successful call takes a reference as well. founded and joined are the same object held
    // twice, hence the two releases in a row further down.
    GnMachineGroupInstance* founded = a->get_machine_group_instance();
    ASSERT_NE(founded, nullptr);
    EXPECT_EQ(founded->name(), string("default.1"));
    EXPECT_EQ(founded->size(), 1);
    EXPECT_EQ(group->instanceCount(), 1);

    report(b);
    GnMachineGroupInstance* joined = b->get_machine_group_instance();
    EXPECT_EQ(joined, founded);
    EXPECT_EQ(founded->size(), 2);

    // One move for each machine so far; the repeated report from node1 must leave this number
    // unchanged.
    size_t moves = count(cap->all(), "_mgi ");
    EXPECT_EQ(moves, 2u);
    report(a);
    EXPECT_EQ(count(cap->all(), "_mgi "), moves) << "a matching report moves nothing";
    GnMachineGroupInstance* kept = a->get_machine_group_instance();
    EXPECT_EQ(kept, founded);
    if (kept) kept->rel_ref(nullptr);
    founded->rel_ref(nullptr);
    founded->rel_ref(nullptr);
    joined = nullptr;

    // node2 leaves for an instance of its own; then node1, the only member left, changes too
    // and its old instance leaves the group.
    Report bigger;
    // 16 CPUs no longer match the 8 of default.1, and node1's 32 below match neither instance, so
    // the two machines end up apart.
    bigger.cpus = 16;
    report(b, bigger);
    Report other;
    other.cpus = 32;
    report(a, other);
    GnMachineGroupInstance* ia = a->get_machine_group_instance();
    GnMachineGroupInstance* ib = b->get_machine_group_instance();
    EXPECT_NE(ia, ib);
    // Each machine has an instance of its own; default.1 would make it three if it stayed in the
    // group after losing its last member.
    EXPECT_EQ(group->instanceCount(), 2);
    EXPECT_EQ(ia->size(), 1);
    EXPECT_EQ(ib->size(), 1);
    EXPECT_NE(ia->name(), string("default.1"));
    EXPECT_NE(ib->name(), string("default.1"));
    EXPECT_EQ(count(cap->all(), "removing machine node1 from cur_mgi default.1.\n"), 1u);
    EXPECT_EQ(count(cap->all(), "adding machine node2 to similar_mgi default.1.\n"), 1u);
    ia->rel_ref(nullptr);
    ib->rel_ref(nullptr);
    group->rel_ref(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Unreadable reports

TEST_F(MachineReportTest, AnUnreadableInstanceRecordAppliesNothing) {
    cmMachine* m = machine("node1");
    std::vector<char> bytes = encode(m, Report());
    // Cuts the stream inside the instance record, so the read fails before the machine record is
    // reached.
    bytes.resize(12);
    auto in = decodingStream(bytes);
    ScopedCapture cap(D_ALWAYS);
    EXPECT_EQ(m->startdInfo(*in), 0);
    EXPECT_NE(cap->all().find("Cannot receive GnMachineGroupInstance update info from startd at node1"),
              std::string::npos);
    // No trace of the report may remain: no availability, no instance, no cycle.
    EXPECT_FALSE(m->cm_flags & cmMachine::STARTD_AVAILABLE);
    EXPECT_EQ(m->get_machine_group_instance(), nullptr);
    EXPECT_FALSE(takeCycle());
}

TEST_F(MachineReportTest, AnUnreadableMachineRecordStillReconcilesTheConsumables) {
    cmMachine* m = machine("node1");
    // The machine's own count, used by the reconciling when no report could be read: the ALL
    // resource of 8 follows it down to 4.
    m->set_cpus(4);
    m->setConsumableCpus(1, 8, 1);
    auto* cpus = new GnResource("ConsumableCpus", 8);
    cpus->setFlags(0x2);
    m->resourceList().addResource(cpus);
    // The instance record alone, then a machine record cut short.
    GnMachineGroupInstance inst;
    GnStream out(nullptr, false);
    ASSERT_TRUE(inst.route(out));
    // A lone integer where the machine record should be: the instance record reads well and the
    // failure comes at the second step.
    int garbage = 12345;
    ASSERT_TRUE(out.route(garbage));
    out.endofrecord(TRUE);
    auto in = decodingStream(out.output());
    ScopedCapture cap(D_ALWAYS);
    EXPECT_EQ(m->startdInfo(*in), 0);
    EXPECT_NE(cap->all().find("Cannot receive machine update info from startd at node1\n"), std::string::npos);
    EXPECT_FALSE(m->cm_flags & cmMachine::STARTD_AVAILABLE);
    // The reconciling does not count as a report, so neither flag may be set.
    EXPECT_FALSE(m->cm_flags & cmMachine::STARTD_REPORTED);
    EXPECT_EQ(m->resourceList().getResource(string("ConsumableCpus"), 0)->total(), 4u);
    EXPECT_EQ(m->consumable_cpus, 4);
}
