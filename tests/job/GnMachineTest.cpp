/*
 * Checks how a machine record takes in, reports and passes on its values: through setters that
 * mark change bits, through lookups of adapters, classes and groups, through a stream into another
 * machine, and through a configuration stanza. Most tests build a local machine, act on it and
 * read the effect back from change bits, reference counts or captured log text. The stream and
 * list tests replace the static allocation functions that decoding uses, and restore them
 * afterwards so that later tests in the same process are unaffected. The list tests also share the
 * process-wide machine registry and take their names out of it at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <string>

#include "config/GnConfig.h"
#include "job/AdapterReq.h"
#include "job/CpuManager.h"
#include "job/GnAggregateAdapter.h"
#include "job/GnMachine.h"
#include "job/GnMachineGroup.h"
#include "job/GnRunpolicy.h"
#include "job/McmManager.h"
#include "job/PCoreManager.h"
#include "job/Status.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"
#include "model/AttributedList.h"
#include "model/ElementArray.h"
#include "support/CapturePrinter.h"
#include "support/RoundTrip.h"
#include "support/TempDir.h"

namespace {

// The bits of the change set that are on.
std::vector<int> changedIds(const GnMachine& m) {
    std::vector<int> ids;
    // Bit i stands for id changeFirstSpec() + i: with a first id of 25001, bit 12 reads as 25013.
    // The ids come out in ascending order, so callers can compare them with a literal vector.
    for (int i = 0; i < m.changeBits().size(); ++i)
        if (m.changeBits().test(i)) ids.push_back(m.changeFirstSpec() + i);
    return ids;
}

// Builds a string array element from literals. Callers deallocate the element right after passing
// it to a setter and read the machine's list later, so the machine must not depend on the element
// staying alive.
Element* texts(std::initializer_list<const char*> l) {
    auto* v = new Vector<string>(0, 5);
    for (const char* t : l) v->insert(t);
    return Element::allocate_array(GN_STRING, v, 1);
}

// The two codes are the words that open a machine on the stream (0x11, then 6), so a peer could no
// longer read the record if either changed here alone. The name is asked through a Context
// reference because generic code holds machines by that base.
TEST(GnMachineTest, TypeCodesAndName) {
    GnMachine m;
    EXPECT_EQ(m.type(), 17);
    EXPECT_EQ(m.sub_type(), 6);
    EXPECT_STREQ(static_cast<const Context&>(m).type_name(), "GnMachine");
}

// Whether a machine's run policy is exclusive decides whether a running step holds it: a new
// policy counts as a change of what holds the machine only when that mode changes with it.
TEST(GnMachineTest, ANewRunPolicyCountsAsAChangeOnlyWhenItsExclusiveModeDiffers) {
    GnMachine m;
    struct Case {
        const char* name;
        bool counted;
    };
    // Each row is judged against the policy set by the row before, so the order matters. No policy
    // to shared is no change of mode, shared to exclusive is one, exclusive to another exclusive
    // is none, and exclusive to general is one again.
    const Case cases[] = {{"shared", false}, {"exclusive", true}, {"exclusive", false}, {"general", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* p = new GnRunpolicy(string(c.name));
        // The counter belongs to the whole process and is not reset, so only the difference across
        // the one call below means something.
        const uint64_t before = virtual_spaces().watchedChanges.load();
        m.setCurrentRunpolicy(p);
        EXPECT_EQ(m.runpolicy()->isExclusive(), std::string(c.name) == "exclusive");
        EXPECT_EQ(virtual_spaces().watchedChanges.load() != before, c.counted);
    }
    m.setCurrentRunpolicy(nullptr);
}

TEST(GnMachineTest, SettersRecordTheirBitOnlyForANewValue) {
    struct Case {
        int id;
        std::function<void(GnMachine&)> setNew;
    };
    // Each entry pairs an id with a call that sets a value other than the one a fresh machine
    // starts with. A new entry has to do the same, or its first call would mark nothing.
    std::vector<Case> cases = {
        {25005, [](GnMachine& m) { m.set_architecture("x86_64"); }},
        {25011, [](GnMachine& m) { m.set_custom_metric(7); }},
        {25013, [](GnMachine& m) { m.set_disk(123456789012LL); }},
        {25028, [](GnMachine& m) { m.set_keyboard_idle(30); }},
        {25030, [](GnMachine& m) { m.set_load_average(1.25); }},
        {25036, [](GnMachine& m) { m.set_tmp(99); }},
        {25040, [](GnMachine& m) { m.set_master_node_exclusive(1); }},
        {25053, [](GnMachine& m) { m.set_opsys("Linux"); }},
        {25082, [](GnMachine& m) { m.set_startd_configtime(1000); }},
        {25085, [](GnMachine& m) { m.set_startd_running(2); }},
        {25089, [](GnMachine& m) { m.set_startd_enteredstate(1001); }},
        {25090, [](GnMachine& m) { m.set_startd_state("Running"); }},
        {25115, [](GnMachine& m) { m.set_pages_paged_in(5); }},
        {25116, [](GnMachine& m) { m.set_pages_paged_out(6); }},
        {25117, [](GnMachine& m) { m.set_pages_freed(7); }},
        {25118, [](GnMachine& m) { m.set_pages_scanned(8); }},
        {25119, [](GnMachine& m) { m.set_free_real_memory(2048); }},
        {25131, [](GnMachine& m) { m.set_hierarchical_level_delay(2.5); }},
        {25135, [](GnMachine& m) { m.set_large_page_free(4); }},
        {25148, [](GnMachine& m) { m.set_startd_microsec_time(500); }},
        {25087, [](GnMachine& m) { m.startd_runs_here(1); }},
        {25074, [](GnMachine& m) { m.schedd_runs_here(1); }},
        {25007, [](GnMachine& m) { m.set_cpus(8); }},
        {25014, [](GnMachine& m) { m.set_real_memory(4096); }},
        {25004,
         [](GnMachine& m) {
             // Every call builds a new element, so the second run of this entry shows that feature
             // lists are compared by their texts and not by address.
             Element* e = texts({"gpu"});
             m.set_feature_list(e);
             e->deallocate();
         }},
    };
    for (const Case& c : cases) {
        // A fresh machine per case keeps one setter's bit out of the next case's result. Comparing
        // the whole list of ids also catches a setter that marks a second bit besides its own.
        GnMachine m;
        c.setNew(m);
        EXPECT_EQ(changedIds(m), std::vector<int>{c.id}) << c.id;
        // Clears the bits but leaves the stored value, so a bit found after the repeated call can
        // come from that call alone.
        m.changeBits().reset(0);
        c.setNew(m);  // the same value again
        EXPECT_TRUE(m.changeBits().isEmpty()) << c.id;
    }
}

TEST(GnMachineTest, SetDiskStoresAndMarksOnlyAChange) {
    GnMachine m;
    m.set_disk(5000);
    EXPECT_EQ(m.get_disk(), 5000);
    EXPECT_TRUE(m.isChanged(25013));
    // Clearing empties the set without narrowing the ids it covers: the later change to 5001 is
    // recorded again with no new initChangeSet().
    m.changeBits().reset(0);
    m.set_disk(5000);
    EXPECT_FALSE(m.isChanged(25013));
    m.set_disk(5001);
    EXPECT_TRUE(m.isChanged(25013));
    m.set_disk(5001);  // a bit set earlier stays set
    EXPECT_TRUE(m.isChanged(25013));
}

TEST(GnMachineTest, AChangeOutsideTheChangeSetStoresTheValueWithoutABit) {
    GnMachine m;
    // The disk id lies at offset 25013 - 25014 = -1 here, so a setter that checked the upper end
    // alone would reach in front of the bits.
    m.initChangeSet(25014, 100);  // first id above 25013
    m.set_disk(1);
    EXPECT_EQ(m.get_disk(), 1);
    EXPECT_TRUE(m.changeBits().isEmpty());
    m.initChangeSet(25001, 12);  // 25013 is bit 12, one past the set
    m.set_disk(2);
    EXPECT_EQ(m.get_disk(), 2);
    EXPECT_TRUE(m.changeBits().isEmpty());
    // The size is still 12: an id past the end is passed over and the set does not grow to fit it.
    EXPECT_EQ(m.changeBits().size(), 12);
    // Thirteen bits cover ids 25001 to 25013, so the same setter now finds its place at bit 12,
    // the last one.
    m.initChangeSet(25001, 13);
    m.set_disk(3);
    EXPECT_EQ(changedIds(m), std::vector<int>{25013});
}

TEST(GnMachineTest, DoublesCompareNumericallyAndTheDelayIsNeverNegative) {
    GnMachine m;
    // A fresh delay is 0.0, and neither a negative number nor NaN moves it. Since the value stays
    // the same, no bit is marked either.
    m.set_hierarchical_level_delay(-5.0);
    EXPECT_TRUE(m.changeBits().isEmpty());
    m.set_hierarchical_level_delay(std::nan(""));
    EXPECT_TRUE(m.changeBits().isEmpty());
    EXPECT_EQ(m.get_hierarchical_level_delay(), 0.0);
    m.set_hierarchical_level_delay(2.5);
    EXPECT_EQ(m.get_hierarchical_level_delay(), 2.5);
    EXPECT_TRUE(m.isChanged(25131));

    // The load average has no such floor: NaN is stored and marked, and the -1.0 further down
    // reads back as it was given.
    m.set_load_average(std::nan(""));
    EXPECT_TRUE(m.isChanged(25030));
    m.changeBits().reset(0);
    m.set_load_average(std::nan(""));  // NaN never equals: stored and marked again
    EXPECT_TRUE(m.isChanged(25030));
    m.set_load_average(-1.0);
    EXPECT_EQ(m.get_load_average(), -1.0);
}

TEST(GnMachineTest, HeartbeatLinesOnlyWithTheDetailCategory) {
    GnMachine m;
    m.setName("node1");
    {
        // This capture sits in its own block so that it ends before the next one starts. With the
        // adapter category alone, both the setter and the getter stay silent.
        ScopedCapture cap(D_ADAPTER);
        m.setMachineHeartbeatStatusValue(HB_UP);
        EXPECT_EQ(m.machineHeartbeatStatusValue(), HB_UP);
        EXPECT_EQ(cap->all(), "");
    }
    ScopedCapture cap(D_ADAPTER | D_FULLDEBUG);
    m.setMachineHeartbeatStatusValue(HB_DOWN);
    EXPECT_EQ(m.machineHeartbeatStatusValue(), HB_DOWN);
    auto lines = cap->lines();
    // One line comes from the setter and one from the getter in the check above, because reading
    // the status logs as well. Another read before lines() is called would raise the count.
    // HB_DOWN prints as 2, and both texts carry the full method signature, so changing a signature
    // changes the log.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "virtual void GnMachine::setMachineHeartbeatStatusValue(HeartbeatStatus_t): node1 heartbeat state is set "
              "to  2\n");
    EXPECT_EQ(lines[1], "HB: virtual HeartbeatStatus_t GnMachine::machineHeartbeatStatusValue() const: node1 heartbeat "
                        "state is 2\n");
}

TEST(GnMachineTest, StepNameList) {
    GnMachine m;
    m.append_step("h.1.0");
    Element* e = texts({"h.2.0", "h.3.0"});
    // Appending keeps what is there: one name and then two more make three.
    m.append_step_list(e);
    e->deallocate();
    EXPECT_EQ(m.stepList().size(), 3);
    // A setter for the list also takes a single string element, not just an array. It replaces the
    // three names with this one, and a null element below empties the list.
    Element* one = Element::allocate_string("h.4.0");
    m.set_step_list(one);
    one->deallocate();
    ASSERT_EQ(m.stepList().size(), 1);
    EXPECT_EQ(m.stepList()[0], "h.4.0");
    m.set_step_list(nullptr);
    EXPECT_EQ(m.stepList().size(), 0);
}

TEST(GnMachineTest, StatusFromTheExecutionDaemonState) {
    GnMachine m;
    // The status depends on two inputs. With no status time recorded it is unknown, with time 100
    // it is up, and a daemon state of "Down" makes it down although the time is still 100.
    m.evaluateMachineStatus();
    EXPECT_EQ(m.machineHeartbeatStatusValue(), HB_UNKNOWN);
    m.last_status_time(100);
    m.evaluateMachineStatus();
    EXPECT_EQ(m.machineHeartbeatStatusValue(), HB_UP);
    m.set_startd_state("Down");
    m.evaluateMachineStatus();
    EXPECT_EQ(m.machineHeartbeatStatusValue(), HB_DOWN);
}

// Builds a switch adapter with windows numbered from 0 to windows - 1 and one port state per port.
// Callers pass the result to addAdapter() or addComponent() and do not delete it themselves.
GnSwitchAdapter* switchAdapter(const char* name, uint64_t net, int windows, int ports) {
    auto* a = new GnSwitchAdapter;
    a->adapterName(name);
    a->networkId(net);
    for (int w = 0; w < windows; ++w) a->windowIds().windowIds().insert(w);
    for (int p = 0; p < ports; ++p) a->portStates().insert(1);
    return a;
}

TEST(GnMachineTest, AdapterLookups) {
    GnMachine m;
    auto* en = new GnAdapter;
    en->adapterName("en0");
    en->networkType("ethernet");
    m.addAdapter(en);
    auto* agg = new GnAggregateAdapter;
    agg->adapterName("sn0");
    agg->addComponent(switchAdapter("sn0a", 1, 2, 1));
    m.addAdapter(agg);
    m.addAdapter(switchAdapter("ib0", 2, 4, 2));

    // The "sn_single" request passes over the ethernet adapter and yields the aggregate, which
    // stands before ib0 in the list. A request can also name an adapter directly, and one that
    // fits nothing gets null.
    AdapterReq any("sn_single", "MPI", 1, 0, AdapterReq::AVERAGE, 1);
    AdapterReq byName("ib0", "MPI", 1, 0, AdapterReq::AVERAGE, 1);
    AdapterReq none("hpn9", "MPI", 1, 0, AdapterReq::AVERAGE, 1);
    EXPECT_EQ(m.get_adapter(any), agg);
    EXPECT_EQ(m.get_adapter(byName)->adapterName(), "ib0");
    EXPECT_EQ(m.get_adapter(none), nullptr);

    // The number after the colon is a port index counted from 0. ib0 has two ports, so "ib0:1" is
    // the last that resolves, while 2 is past the end and "x" is no number. Without a colon the
    // name alone decides.
    EXPECT_EQ(m.get_adapter_and_port("ib0")->adapterName(), "ib0");
    EXPECT_EQ(m.get_adapter_and_port("ib0:1")->adapterName(), "ib0");
    EXPECT_EQ(m.get_adapter_and_port("ib0:2"), nullptr);
    EXPECT_EQ(m.get_adapter_and_port("ib0:x"), nullptr);

    SimpleVector<GnSwitchAdapter*> sw;
    // The aggregate counts as one switch adapter and its component sn0a is not listed on its own,
    // so the result is sn0 and ib0.
    m.getSwitchAdapters(sw);
    ASSERT_EQ(sw.size(), 2);
    EXPECT_EQ(sw[0], agg);
    EXPECT_EQ(m.aggregateAdapters().size(), 1u);

    // Scrubbing drops the adapters whose current flag is 0, which takes the list from three to
    // two. The other two stay because nothing has cleared their flag; en is not used again after
    // this.
    en->isCurrent(0);
    m.scrubAdapterList();
    EXPECT_EQ(m.adapterList().count, 2);
    // Cleared after the scrub, so the aggregate is still in the list and makeAdaptersCurrent() can
    // set its flag back to 1.
    agg->isCurrent(0);
    m.makeAdaptersCurrent();
    EXPECT_EQ(agg->isCurrent(), 1);
}

TEST(GnMachineTest, PrimaryAdapterInformation) {
    GnMachine m;
    string a, p;
    // The answer is -1 both for a machine without a primary adapter and for a null machine. Once
    // one is set, the answer is 0 and the two strings receive the adapter name and the second
    // value.
    EXPECT_EQ(getPrimaryAdapterInfo(&m, a, p), -1);
    EXPECT_EQ(getPrimaryAdapterInfo(nullptr, a, p), -1);
    m.setPrimaryAdapter("ib0", "fabric1");
    EXPECT_EQ(getPrimaryAdapterInfo(&m, a, p), 0);
    EXPECT_EQ(a, "ib0");
    EXPECT_EQ(p, "fabric1");
}

TEST(GnMachineTest, RunPolicyAndGroupsAreHeldByReference) {
    GnMachine m;
    auto* p = new GnRunpolicy("general");
    p->addRunclass(new GnRunclass("small", 2));
    m.setCurrentRunpolicy(p);
    // A new policy starts with no reference, so the 1 seen here is the machine's own.
    EXPECT_EQ(p->display_ref(), 1);
    EXPECT_EQ(m.get_runclass("small")->initiators, 2);
    GnRunpolicy more("general");
    more.addRunclass(new GnRunclass("large", 1));
    // Adding merges into the policy already held: runpolicy() is still p, and the class "large" is
    // now found through the machine. The machine must not hold the argument itself, which lives on
    // the stack.
    m.addCurrentRunpolicy(&more);
    EXPECT_EQ(m.runpolicy(), p);
    EXPECT_NE(m.get_runclass("large"), nullptr);

    auto* g = new GnMachineGroup("rack");
    auto* i = new GnMachineGroupInstance;
    m.set_machine_group(g);
    m.set_machine_group_instance(i);
    // The getter takes a reference for its caller, hence 2: one for the machine and one for got.
    // Each non-null result has to be released, or the group would outlive the machine.
    GnMachineGroup* got = m.get_machine_group();
    EXPECT_EQ(got, g);
    EXPECT_EQ(g->display_ref(), 2);
    got->rel_ref(nullptr);
    m.set_machine_group(nullptr);  // the machine's reference was the last: the group goes
    EXPECT_EQ(m.get_machine_group(), nullptr);
    // This getter hands out a reference too, which the rel_ref() below gives back. The machine
    // keeps its own.
    EXPECT_EQ(m.get_machine_group_instance(), i);
    i->rel_ref(nullptr);
}

// The program's own classes, as a central manager registers them.
class OwnMachine : public GnMachine {};
// These subclasses add nothing. They differ from their bases in dynamic type alone, which is what
// lets a dynamic_cast tell whether a decoder went through the registered function or made a base
// object itself.
class OwnCpuManager : public CpuManager {};
class OwnMcmManager : public McmManager {};
class OwnMcm : public GnMcm {};
class OwnPCoreManager : public PCoreManager {};
class OwnPCore : public GnPCore {};

// Registers a function for each class a machine record can contain, so that decoding makes the
// Own... types, and supplies a filled machine to send. Registration happens before each test
// because the functions are static and shared by the process.
class MachineStreamTest : public testing::Test {
protected:
    void SetUp() override {
        saved = Machine::_allocFcn;
        Machine::_allocFcn = [] { return static_cast<Machine*>(new OwnMachine); };
        CpuManager::registerAlloc([] { return static_cast<CpuManager*>(new OwnCpuManager); });
        McmManager::registerAlloc([] { return static_cast<McmManager*>(new OwnMcmManager); });
        PCoreManager::registerAlloc([] { return static_cast<PCoreManager*>(new OwnPCoreManager); });
        GnMcm::registerAlloc([] { return static_cast<GnMcm*>(new OwnMcm); });
        GnPCore::registerAlloc([] { return static_cast<GnPCore*>(new OwnPCore); });
    }
    // The machine function goes back to what it was before SetUp(), and the others go back to
    // null. GoogleTest runs this after a failed ASSERT as well, so a broken test does not leave
    // its factories behind.
    void TearDown() override {
        Machine::_allocFcn = saved;
        CpuManager::registerAlloc(nullptr);
        McmManager::registerAlloc(nullptr);
        PCoreManager::registerAlloc(nullptr);
        GnMcm::registerAlloc(nullptr);
        GnPCore::registerAlloc(nullptr);
    }

    // A machine with a value in every field.
    static GnMachine* fullMachine() {
        // Returned without a reference: the caller takes one with get_ref(), and the matching
        // rel_ref() disposes of the machine. A field added to the record should get a value here
        // too, or the byte comparison below would not exercise it.
        auto* m = new GnMachine;
        m->setName("node7.example");
        m->addAlias("node7");
        m->set_architecture("x86_64");
        m->set_opsys("Linux");
        m->set_machine_speed(1.5);
        Element* f = texts({"gpu", "ssd"});
        m->set_feature_list(f);
        f->deallocate();
        Element* p = texts({"1"});
        m->set_pool_list(p);
        p->deallocate();
        m->set_cpus(8);
        // The memory figures agree with each other: 64 pages of 16 << 20 come to 1024 << 20, and
        // 16384 - 1024 leaves the 15360 set as real memory.
        m->set_large_page_size(16LL << 20);
        m->set_large_page_count(64);
        m->set_large_page_real_memory(1024);
        m->set_large_page_free(32);
        m->set_total_real_memory(16384);
        m->set_real_memory(15360);
        m->set_free_real_memory(8000);
        m->set_subnet("10.0.0");
        // Swap space, disk and execute space get 2^33, 2^34 and 2^31. None fits a signed 32-bit
        // integer, so a narrower type anywhere on the way would change the number.
        m->set_swap_space(1LL << 33);
        m->set_custom_metric(3);
        m->set_disk(1LL << 34);
        m->set_tmp(1LL << 30);
        m->set_execute_space(1LL << 31);
        m->set_load_average(0.75);
        m->set_master_node_exclusive(1);
        m->set_pages_freed(1);
        m->set_pages_paged_in(2);
        m->set_pages_paged_out(3);
        m->set_pages_scanned(4);
        m->set_startd_configtime(1700000000);
        m->set_startd_microsec_time(123456);
        m->set_startd_enteredstate(1700000100);
        m->set_startd_running(2);
        m->set_startd_state("Running");
        m->set_keyboard_idle(600);
        m->set_hierarchical_level_delay(0.25);
        m->append_step("node7.1.0");
        m->get_reservation_list().insert("node7.3.r");
        m->startd_runs_here(1);
        m->schedd_runs_here(1);
        m->schedd_state(SCHEDD_DRAINING);
        m->fenced(1);
        m->startdConfigured(1);
        m->adapterStateChanged(1);
        m->reservationPermitted(0);
        m->scheddPublic(1);
        m->setMachineHeartbeatStatusValue(HB_UP);
        m->last_status_time(1700000200);
        m->masterPriority(5);
        m->level(2);
        m->set_submit_only(1);
        // Count c gets 10 + c, so no two counts are alike and a decoder that mixed up two of them
        // would write a different record afterwards.
        for (int c = 0; c < GnMachine::JOB_COUNTS; ++c) m->jobCount(static_cast<GnMachine::JobCount>(c), 10 + c);
        m->runningTasks(6);
        m->setEnforcement(1, 1, 0, 1, 0);
        m->setConsumableCpus(1, 8, 1);
        m->set_smt_state(SMT_ENABLED);
        m->set_rset_support_type(RSET_MCM_AFFINITY);
        m->jobExecution(0);
        m->setPrimaryAdapter("ib0", "fabric1");
        m->steps_running.setReal(2);

        auto* en = new GnAdapter;
        en->adapterName("en0");
        en->networkType("ethernet");
        m->addAdapter(en);
        auto* agg = new GnAggregateAdapter;
        agg->adapterName("sn0");
        agg->networkId(11);
        agg->addComponent(switchAdapter("sn0a", 11, 4, 1));
        agg->addComponent(switchAdapter("sn0b", 11, 4, 1));
        m->addAdapter(agg);

        auto* lic = new GnResource("ConsumableMemory", 16384);
        // The 512 is charged to the step named in the step list above, so the test can ask for the
        // use by step after decoding and not just for the total.
        lic->consume(512, "node7.1.0");
        m->resourceList().addResource(lic);

        auto* policy = new GnRunpolicy("general");
        policy->machineMode = "batch";
        policy->maxStarters = 4;
        policy->addRunclass(new GnRunclass("small", 4));
        m->setCurrentRunpolicy(policy);

        // Eight CPUs in two modules with two threads per core give four cores, the counts the test
        // expects after decoding. This comes before the next two lines, which reach into module 1
        // and the CPU manager of this topology.
        m->buildTopology(8, 2, 2);
        // The module gets the same aggregate object that the machine lists. Decoding has to join
        // the two again instead of giving the module a separate adapter.
        m->mcmManager()->getMCM(1)->addAdapter(agg);
        m->cpuManager()->usedCpus.realAmount.set(3);
        return m;
    }

    Machine* (*saved)();
};

TEST_F(MachineStreamTest, MachineWithAdaptersAndCpuManagersTravelsIntoFactoryMadeSubclasses) {
    GnMachine* sent = fullMachine();
    // Both machines are held by a reference for the length of the test, and the rel_ref() calls at
    // the end let them go.
    sent->get_ref("test");
    std::vector<char> bytes = encodeRecord(*sent);
    auto* got = dynamic_cast<GnMachine*>(decodeRecord(bytes));
    ASSERT_NE(got, nullptr);
    got->get_ref("test");

    // Each cast checks one registered function: machine, three managers, then a module and a core
    // inside their managers.
    EXPECT_NE(dynamic_cast<OwnMachine*>(got), nullptr);
    ASSERT_NE(got->cpuManager(), nullptr);
    EXPECT_NE(dynamic_cast<OwnCpuManager*>(got->cpuManager()), nullptr);
    ASSERT_NE(got->mcmManager(), nullptr);
    EXPECT_NE(dynamic_cast<OwnMcmManager*>(got->mcmManager()), nullptr);
    ASSERT_NE(got->pcoreManager(), nullptr);
    EXPECT_NE(dynamic_cast<OwnPCoreManager*>(got->pcoreManager()), nullptr);
    ASSERT_EQ(got->mcmManager()->count(), 2);
    EXPECT_NE(dynamic_cast<OwnMcm*>(got->mcmManager()->getMCM(0)), nullptr);
    ASSERT_EQ(got->pcoreManager()->cores().size(), 4);
    EXPECT_NE(dynamic_cast<OwnPCore*>(got->pcoreManager()->cores()[0]), nullptr);
    // The parts must point back to the decoded machine and not to the sender's. Module 1 and core
    // 3 are the last of two and four, so an owner set on the first entry alone would not pass.
    EXPECT_EQ(got->cpuManager()->machine(), got);
    EXPECT_EQ(got->mcmManager()->getMCM(1)->machine(), got);
    EXPECT_EQ(got->pcoreManager()->cores()[3]->machine(), got);

    // The module's adapter is the decoded machine's own aggregate.
    ASSERT_EQ(got->aggregateAdapters().size(), 1u);
    ASSERT_EQ(got->mcmManager()->getMCM(1)->adapters().size(), 1u);
    EXPECT_EQ(got->mcmManager()->getMCM(1)->adapters().front(), got->aggregateAdapters().front());
    ASSERT_EQ(got->adapterList().count, 2);
    // typeid demands exactly GnAdapter, where a dynamic_cast would also accept a switch adapter.
    // It shows as well that the list keeps its order, ethernet first.
    EXPECT_EQ(typeid(*got->adapterList().listFirst->elem), typeid(GnAdapter));
    EXPECT_EQ(got->aggregateAdapters().front()->components().count, 2);
    ASSERT_NE(got->runpolicy(), nullptr);
    EXPECT_EQ(got->get_runclass("small")->initiators, 4);
    EXPECT_EQ(got->resourceList().getResource("ConsumableMemory", 0)->amountUsedByStep("node7.1.0"), 512u);

    // Every field: the decoded machine writes the very record it was read from.
    EXPECT_EQ(encodeRecord(*got), bytes);
    EXPECT_EQ(got->get_load_average(), 0.75);
    EXPECT_EQ(got->get_disk(), 1LL << 34);
    EXPECT_EQ(got->aliases().size(), 1u);
    EXPECT_EQ(got->machineHeartbeatStatusValue(), HB_UP);
    EXPECT_TRUE(got->isChanged(25013));  // decoding records the reported values as changes

    got->rel_ref("test");
    sent->rel_ref("test");
}

TEST_F(MachineStreamTest, AdapterListRefusesOtherRecords) {
    GnMachine sent;
    sent.setName("n");
    auto* a = new GnAdapter;
    a->adapterName("en0");
    sent.addAdapter(a);
    std::vector<char> bytes = encodeRecord(sent);
    // The adapter's header (17, 66) is the only one with sub-type 66: make it a resource (202).
    bool patched = false;
    // The stream consists of big-endian four-byte words, so bytes[i + 3] and bytes[i + 7] are the
    // low bytes of two neighbouring words. The bound i + 8 keeps both words inside the buffer, and
    // the test of bytes[i + 6] rules out a larger number that merely ends in 66.
    for (size_t i = 4; i + 8 <= bytes.size(); i += 4)
        if (bytes[i + 3] == 17 && bytes[i + 7] == 66 && bytes[i + 6] == 0) {
            bytes[i + 7] = static_cast<char>(202);
            patched = true;
            break;
        }
    // Without this check, an unpatched record would decode normally and the failure below would
    // point at the wrong cause.
    ASSERT_TRUE(patched);
    // One entry of the wrong kind fails the whole machine; the decoder does not just skip that
    // adapter.
    EXPECT_EQ(decodeRecord(bytes), nullptr);
}

class MachineConfigTest : public testing::Test {
protected:
    TempDir dir;
};

TEST_F(MachineConfigTest, ReInitTakesTheStanzaOnlyOnceAConfigurationIsInForce) {
    GnMachine m;
    m.setName("node1");
    // A count of 0 stands for a process that has read no configuration. reInit() then answers 0
    // and leaves the machine without a policy. The count is put back before the real reading
    // below.
    int saved = GnConfig::global_config_count;
    GnConfig::global_config_count = 0;
    EXPECT_EQ(m.reInit(), 0);
    EXPECT_EQ(m.runpolicy(), nullptr);
    GnConfig::global_config_count = saved;

    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before read() opens it.
    std::ofstream(dir.file("gantrel.cfg")) << "CENTRAL_MANAGER_LIST = node1\n"
                                              "node1: type = machine\n"
                                              "  class = small(4) large(1)\n"
                                              "  MAX_STARTERS = 5\n"
                                              "  machine_mode = batch\n"
                                              "  START = (LoadAvg < 2.0)\n"
                                              "  resources = ConsumableCpus(8) ConsumableMemory(16384)\n"
                                              "  adapter_stanzas = ib0 eth0\n"
                                              "  feature = gpu\n"
                                              "  cpus = 8\n"
                                              "  mcm_count = 2\n"
                                              "  smt_threads = 2\n"
                                              "ib0: type = adapter\n"
                                              "  adapter_name = ib0\n"
                                              "  network_type = infiniband\n"
                                              "  network_id = 3\n"
                                              "  windows = 16\n"
                                              "eth0: type = adapter\n"
                                              "  adapter_name = eth0\n"
                                              "  network_type = ethernet\n";
    // The path has to be set before read(), and read() has to succeed before reInit(), which takes
    // the stanza whose name matches the machine's, node1.
    GnConfig::setConfigFile(dir.file("gantrel.cfg").c_str());
    GnConfigCM cfg;
    ASSERT_EQ(cfg.read(), 1);
    EXPECT_EQ(m.reInit(), 1);

    ASSERT_NE(m.runpolicy(), nullptr);
    EXPECT_EQ(m.runpolicy()->get_machine_mode(), "batch");
    // MAX_STARTERS in the stanza is what the policy reports as its limit of tasks per machine.
    EXPECT_EQ(m.runpolicy()->get_max_tasks_per_machine(), 5);
    EXPECT_NE(m.runpolicy()->startExpr.find("LoadAvg"), -1);
    ASSERT_NE(m.get_runclass("large"), nullptr);
    EXPECT_EQ(m.get_runclass("small")->initiators, 4);
    ASSERT_NE(m.resourceList().getResource("ConsumableMemory", 0), nullptr);
    EXPECT_EQ(m.resourceList().getResource("ConsumableMemory", 0)->total(), 16384ull << 20);  // megabytes, in bytes
    ASSERT_EQ(m.get_feature_list().size(), 1);
    EXPECT_EQ(m.get_cpus(), 8);
    // There is no separate switch for this state in the stanza: smt_threads = 2 is enough to
    // enable it.
    EXPECT_EQ(m.get_smt_state(), SMT_ENABLED);
    ASSERT_NE(m.cpuManager(), nullptr);
    EXPECT_EQ(m.cpuManager()->cpuCount(), 8);
    // Eight CPUs shared by mcm_count = 2 give four to each module, so module 1 has CPUs 4 to 7.
    EXPECT_EQ(string(m.mcmManager()->getMCM(1)->cpus()), "4-7");
    EXPECT_EQ(m.pcoreManager()->threadsPerCore(), 2);
    ASSERT_EQ(m.adapterList().count, 2);
    // The adapters follow the order of adapter_stanzas. The infiniband stanza becomes a switch
    // adapter with its network id and 16 windows, and the ethernet one a plain GnAdapter.
    auto* ib = dynamic_cast<GnSwitchAdapter*>(m.adapterList().listFirst->elem);
    ASSERT_NE(ib, nullptr);
    EXPECT_EQ(ib->networkId(), 3u);
    EXPECT_EQ(ib->windowCount(), 16);
    EXPECT_EQ(typeid(*m.adapterList().listLast->elem), typeid(GnAdapter));
    EXPECT_EQ(m.adapterList().listLast->elem->networkTypeCode(), 1);

    // A second reading keeps one copy of everything.
    EXPECT_EQ(m.reInit(), 1);
    EXPECT_EQ(m.adapterList().count, 2);
    EXPECT_EQ(m.resourceList().count(), 2);
}

// The machine registry makes GnMachine records while it lives (a list's decode makes the
// machines it does not know through the registry).
struct MakeGnMachines {
    // The member initializer runs before the constructor body, so it catches the earlier function
    // before the body replaces it. The destructor then restores it even when an ASSERT leaves the
    // test early.
    Machine* (*saved)() = Machine::_allocFcn;
    MakeGnMachines() {
        Machine::_allocFcn = []() -> Machine* { return new GnMachine; };
    }
    ~MakeGnMachines() { Machine::_allocFcn = saved; }
};

// A step's machine list in its fast form names each machine by its key only: the receiver
// resolves the name to its own record of that machine (made when it has none), and the step's
// status on the machine travels beside it.
TEST(GnMachineListTest, FastFormResolvesMachinesByNameAndCarriesTheirStatus) {
    MakeGnMachines makes;
    // allocate() enters the machine in the registry under this name and leaves a reference with
    // the caller, released at the end of the test.
    GnMachine* known = GnMachine::allocate(string("fastlist-a"));
    ASSERT_NE(known, nullptr);
    known->set_load_average(2.5);

    AttributedList<GnMachine, Status> sent;
    // Made with new and just named, so the registry does not know it. The receiver therefore finds
    // no "fastlist-b" and has to make its own record.
    auto* other = new GnMachine;
    other->get_ref("test");
    other->setName("fastlist-b");
    other->set_load_average(9.0);
    for (GnMachine* m : {known, other}) {
        AttributedList<GnMachine, Status>::cursor_t at = nullptr;
        // An association brings its own Status, which is why the lines below can write through
        // attribute without creating one.
        sent._list.insert_last(new AttributedList<GnMachine, Status>::AttributedAssociation(*m), at);
    }
    sent._list.listFirst->elem->attribute->state = 3;
    sent._list.listLast->elem->attribute->messages.insert("node down");

    GnStream out(nullptr, false);
    ASSERT_TRUE(sent.routeFastPath(out));
    // Ends the record, so that output() holds a complete one for the decoding stream.
    out.endofrecord(TRUE);
    auto in = decodingStream(out.output());
    AttributedList<GnMachine, Status> got;
    ASSERT_TRUE(got.routeFastPath(*in));

    ASSERT_EQ(got._list.count, 2);
    auto* first = got._list.listFirst->elem;
    auto* second = got._list.listLast->elem;
    EXPECT_EQ(first->object, known) << "a known machine is the receiver's own record";
    EXPECT_EQ(first->object->get_load_average(), 2.5) << "the record is not overwritten";
    EXPECT_EQ(first->attribute->state, 3);
    ASSERT_NE(second->object, other);
    EXPECT_STREQ(second->object->name().c_str(), "fastlist-b");
    EXPECT_EQ(second->object->get_load_average(), 0.0) << "a made record holds no sender values";
    ASSERT_EQ(second->attribute->messages.size(), 1);
    EXPECT_STREQ(second->attribute->messages[0].c_str(), "node down");

    // Kept because the list entry that points to the machine is deleted next, while the registry
    // still has to give up the record by this pointer.
    GnMachine* made = second->object;
    while (got._list.listFirst) delete got._list.delete_first();
    while (sent._list.listFirst) delete sent._list.delete_first();
    other->rel_ref("test");
    Machine::remove_machine(made);
    // This returns the reference allocate() took, under the label it was taken with, before the
    // name leaves the registry.
    known->rel_ref("static GnMachine* GnMachine::allocate(const string&)");
    Machine::remove_machine(known);
}

// A list read with detached objects (a reader that decodes beside other threads, without the
// lock of the registered records) gives each entry a record of its own with the sender's
// values, whether the list locates or makes its machines; the registered record of that name is
// neither returned nor written, and the entry's record goes with the list.
TEST(GnMachineListTest, ADetachedDecodeLeavesTheRegisteredRecordAlone) {
    MakeGnMachines makes;
    GnMachine* known = GnMachine::allocate(string("detached-a"));
    ASSERT_NE(known, nullptr);
    known->set_load_average(2.5);

    // Shares its name with the registered machine but is not registered itself. The loads 9.0 and
    // 2.5 then tell whether a decoded entry took the sender's values or the registry's record.
    auto* copy = new GnMachine;
    copy->get_ref("test");
    copy->setName("detached-a");
    copy->set_load_average(9.0);
    AttributedList<GnMachine, Status> sent;
    AttributedList<GnMachine, Status>::cursor_t at = nullptr;
    sent._list.insert_last(new AttributedList<GnMachine, Status>::AttributedAssociation(*copy), at);
    sent._list.listFirst->elem->attribute->state = 4;

    for (int locate : {0, 1}) {
        SCOPED_TRACE(locate);
        sent.locate = locate;
        GnStream out(nullptr, false);
        ASSERT_TRUE(sent.route(out));
        out.endofrecord(TRUE);
        auto in = decodingStream(out.output());
        // Set before route(), since the list decides while decoding whether to consult the
        // registry or to make a record of its own.
        in->_decode_detached = true;
        AttributedList<GnMachine, Status> got;
        ASSERT_TRUE(got.route(*in));
        ASSERT_EQ(got._list.count, 1);
        GnMachine* mine = got._list.listFirst->elem->object;
        EXPECT_NE(mine, known);
        EXPECT_NE(mine, copy);
        EXPECT_STREQ(mine->name().c_str(), "detached-a");
        EXPECT_EQ(mine->get_load_average(), 9.0) << "the entry's record holds the sender's values";
        EXPECT_EQ(got._list.listFirst->elem->attribute->state, 4);
        // With a single reference, deleting the list entry is enough to free the record. It was
        // never registered, so unlike in the previous test no remove_machine() follows for it.
        EXPECT_EQ(mine->display_ref(), 1) << "the association's reference only";
        EXPECT_EQ(known->get_load_average(), 2.5) << "the registered record is not written";
        EXPECT_EQ(Machine::find_machine("detached-a", 0), known) << "the registry still names its own record";
        while (got._list.listFirst) delete got._list.delete_first();
    }

    while (sent._list.listFirst) delete sent._list.delete_first();
    // Only the test's own reference is left once the list's entry is gone, and the registry has no
    // entry for this copy to remove.
    copy->rel_ref("test");
    known->rel_ref("static GnMachine* GnMachine::allocate(const string&)");
    Machine::remove_machine(known);
}

}  // namespace

