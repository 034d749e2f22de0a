#include <gtest/gtest.h>

#include "job/AdapterReq.h"
#include "job/GnAdapter_Allocation.h"
#include "job/GnAggregateAdapter.h"
#include "job/GnNetworkUsage.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/RoundTrip.h"
#include "support/SpaceTable.h"

namespace {

GnSwitchAdapter* switchAdapter(const char* name, uint64_t net, int windows) {
    auto* a = new GnSwitchAdapter;
    a->adapterName(name);
    a->networkId(net);
    for (int w = 0; w < windows; ++w) a->windowIds().windowIds().insert(100 + w);
    return a;
}

TEST(AdapterTypeTest, EachClassAnswersForItselfAndItsBases) {
    GnAdapter plain;
    GnSwitchAdapter sw;
    GnAggregateAdapter agg;
    struct Case {
        GnAdapter* a;
        GN_Type code;
        bool expect;
    } cases[] = {
        {&plain, 66, true}, {&plain, 67, false}, {&plain, 95, false}, {&plain, 93, false},
        {&sw, 67, true},    {&sw, 66, false},    {&sw, 95, false},    {&sw, 93, false},
        {&agg, 95, true},   {&agg, 67, true},    {&agg, 93, true},    {&agg, 66, false},
        {&sw, 145, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.a->isType(c.code), c.expect) << c.a->sub_type() << " asked " << c.code;
    sw.kind(145);
    plain.kind(99);
    EXPECT_TRUE(sw.isType(145));
    EXPECT_TRUE(sw.isType(67));
    EXPECT_TRUE(plain.isType(99));
    EXPECT_FALSE(plain.isType(145));
    EXPECT_EQ(agg.sub_type(), 95);
    EXPECT_NE(dynamic_cast<GnAdapterManager*>(static_cast<GnAdapter*>(&agg)), nullptr);
}

TEST(AdapterTypeTest, NetworkTypeCodes) {
    GnAdapter a;
    for (auto [type, code] : {std::pair{"ethernet", 1}, {"multilink", 2}, {"Ethernet", 0}, {"switch", 0}}) {
        a.networkType(type);
        EXPECT_EQ(a.networkTypeCode(), code) << type;
    }
}

TEST(AggregateAdapterTest, TraverseVisitsComponentsUntilTheFunctorStops) {
    GnAggregateAdapter agg;
    agg.addComponent(switchAdapter("sn0", 1, 4));
    agg.addComponent(switchAdapter("sn1", 2, 4));
    agg.addComponent(switchAdapter("sn2", 3, 4));
    struct Names : AdapterFunctor {
        explicit Names(int stopAt) : AdapterFunctor("test"), stop(stopAt) {}
        int operator()(GnSwitchAdapter* a) override {
            seen += a->adapterName();
            return --stop != 0;
        }
        int stop;
        string seen;
    };
    Names all(0);
    EXPECT_EQ(agg.traverse(all), 1);
    EXPECT_EQ(all.seen, "sn0sn1sn2");
    Names two(2);
    EXPECT_EQ(agg.traverse(two), 0);
    EXPECT_EQ(two.seen, "sn0sn1");
}

class AdapterAccountingTest : public SpaceTableTest {};

TEST_F(AdapterAccountingTest, UsageStagedAppliedAndCopiedPerSpace) {
    identity(3, 1, 2);
    GnSwitchAdapter a;
    a.memoryPerWindow(10);
    GnNetworkUsage u(0, 0, "MPI", 0, 2, 1, 0, true, 0);
    GnNetworkUsage ip(0, 0, "MPI", 1, 2, 1, 0, false, 1);

    a.increaseRequirementsOnResources(u, 3);
    a.increaseRequirementsOnResources(ip, 3);
    EXPECT_EQ(a.windowsUsed.getAmountRequirement(), 6);  // IP takes no windows
    EXPECT_EQ(a.useCount.getAmountRequirement(), 12);
    EXPECT_EQ(a.exclusiveUse.getAmountRequirement(), 1);
    EXPECT_EQ(a.memoryUsed.getAmountRequirement(), 60u);

    a.decreaseVirtualResourcesByRequirements();  // the step occupies spaces 1 and 2
    EXPECT_EQ(a.windowsUsed.getVirtual(0), 0);
    EXPECT_EQ(a.windowsUsed.getVirtual(1), 6);
    EXPECT_EQ(a.windowsUsed.getVirtual(2), 6);
    EXPECT_EQ(a.memoryUsed.getVirtual(2), 60u);
    EXPECT_EQ(a.windowsUsed.getReal(), 0);

    a.initializeVirtualResources(1);  // space 1 takes space 0's values
    EXPECT_EQ(a.windowsUsed.getVirtual(1), 0);
    EXPECT_EQ(a.exclusiveUse.getVirtual(1), 0);
    a.initializeVirtualResources(2);
    EXPECT_EQ(a.useCount.getVirtual(2), 0);

    a.decreaseRealResourcesByRequirements();  // and now really
    EXPECT_EQ(a.windowsUsed.getReal(), 6);
    a.initializeRequirementsOnResources();
    EXPECT_EQ(a.windowsUsed.getAmountRequirement(), 0);
    EXPECT_EQ(a.memoryUsed.getAmountRequirement(), 0u);

    a.releaseUsage(u, 3);
    EXPECT_EQ(a.windowsUsed.getReal(), 0);
    EXPECT_EQ(a.exclusiveUse.getReal(), 0);
    a.chargeUsage(u, 1);
    EXPECT_EQ(a.windowsUsed.getReal(), 2);
    EXPECT_EQ(a.useCount.getReal(), 6 + 2);  // the IP usage still holds its 6
    EXPECT_EQ(a.memoryUsed.getReal(), 20u);
}

TEST_F(AdapterAccountingTest, ServiceTestCountsWindowsPreemptedWindowsAndExclusiveUse) {
    identity(2, 0, 1);
    GnSwitchAdapter* a = switchAdapter("sn0", 7, 4);
    a->get_ref("test");
    a->totalMemory(100);
    a->memoryPerWindow(20);
    GnNetworkUsage u(7, 0, "MPI", 0, 1, 1, 0, false, 0);
    a->windowsUsed.increaseVirtual(1, 1, 1);  // one window taken in space 1 only

    EXPECT_TRUE(a->canService(u, 3, true));
    EXPECT_FALSE(a->canService(u, 4, true));
    a->windowIds().freePreemptedWindowCount = 1;
    EXPECT_FALSE(a->canService(u, 4, true));
    a->windowIds().setConsiderFlag(true);
    EXPECT_TRUE(a->canService(u, 4, true));
    a->windowIds().setConsiderFlag(false);

    a->memoryUsed.increaseVirtual(50, 0, 0);  // 50 left: two windows of 20
    EXPECT_TRUE(a->canService(u, 2, true));
    EXPECT_FALSE(a->canService(u, 3, true));

    GnNetworkUsage excl(7, 0, "MPI", 0, 1, 1, 0, true, 0);
    a->useCount.increaseVirtual(1, 0, 0);
    EXPECT_FALSE(a->canService(excl, 1, true));
    EXPECT_TRUE(a->canService(excl, 1, false));
    a->exclusiveUse.increaseVirtual(1, 1, 1);
    EXPECT_FALSE(a->canService(u, 1, true));

    a->setReady(false);
    EXPECT_FALSE(a->canService(u, 0, false));
    a->rel_ref("test");
}

TEST(AggregateAdapterTest, AffinityUsageSumsComponentsUpToTheNeed) {
    GnAggregateAdapter agg;
    agg.addComponent(switchAdapter("sn0", 1, 4));
    agg.addComponent(switchAdapter("sn1", 1, 2));
    AdapterReq us("sn_single", "MPI", 1, 0, AdapterReq::AVERAGE, 2);
    AdapterReq ip("sn_single", "MPI", 0, 0, AdapterReq::AVERAGE, 2);
    EXPECT_EQ(agg.check_affinity_usage(&us, 10, GnAdapter::NOW, nullptr, 0), 3);  // 4/2 + 2/2
    EXPECT_EQ(agg.check_affinity_usage(&us, 2, GnAdapter::NOW, nullptr, 0), 2);
    EXPECT_EQ(agg.check_affinity_usage(&us, 10, GnAdapter::IDEAL, nullptr, 0), 10);
    EXPECT_EQ(agg.check_affinity_usage(&ip, 5, GnAdapter::NOW, nullptr, 0), 5);
    EXPECT_EQ(agg.check_affinity_usage(nullptr, 5, GnAdapter::NOW, nullptr, 0), 0);
}

TEST(AdapterStreamTest, AggregateTravelsWithItsComponentsAsFactoryMadeClasses) {
    auto* sent = new GnAggregateAdapter;
    sent->get_ref("test");
    sent->adapterName("ml0");
    sent->networkId(0xFFFFFFFF00000001ULL);
    sent->setReady(false);
    sent->kind(99);
    sent->portStates().insert(1);
    sent->portStates().insert(0);
    sent->windowConnectivity(0.5f);
    sent->totalMemory(1ULL << 40);
    sent->memoryBounds(4096, 1ULL << 20);
    sent->memoryPerWindow(8192);
    sent->useCount.setReal(3);
    sent->windowsUsed.setReal(2);
    sent->windowIds().windowIds().insert(17);
    sent->windowIds().freePreemptedWindowCount = 4;
    sent->windowIds().setPreemptingStepUsedPreemptedWindow("h.2.0", "h.1.0", 3);
    sent->addComponent(switchAdapter("sn0", 11, 2));
    sent->addComponent(switchAdapter("sn1", 12, 3));

    auto* got = dynamic_cast<GnAggregateAdapter*>(roundTrip(*sent));
    ASSERT_NE(got, nullptr);
    got->get_ref("test");
    string a, b;
    EXPECT_EQ(got->to_string(a), sent->to_string(b));
    EXPECT_EQ(got->networkId(), sent->networkId());
    EXPECT_EQ(got->kind(), 99);
    EXPECT_FALSE(got->isPortConnected(1));
    EXPECT_TRUE(got->isPortConnected(0));
    EXPECT_EQ(got->numberOfPorts(), 2);
    EXPECT_FLOAT_EQ(got->windowConnectivity(), 0.5f);
    EXPECT_EQ(got->memoryLowerBound(), 4096u);
    EXPECT_EQ(got->memoryUpperBound(), 1ULL << 20);
    EXPECT_EQ(got->memoryPerWindow(), 8192u);
    EXPECT_EQ(got->windowIds().freePreemptedWindowCount, 4);
    EXPECT_EQ(got->windowIds().getPreemptingUsingPreemptedWindowCount("h.2.0", "h.1.0"), 3);
    ASSERT_EQ(got->components().count, 2);
    UiLink<GnSwitchAdapter>* c = nullptr;
    for (const char* name : {"sn0", "sn1"}) {
        GnSwitchAdapter* comp = got->components().next(c);
        EXPECT_EQ(typeid(*comp), typeid(GnSwitchAdapter));
        EXPECT_EQ(comp->adapterName(), name);
        EXPECT_EQ(comp->display_ref(), 1);
    }
    got->rel_ref("test");
    sent->rel_ref("test");
}

TEST(AdapterStreamTest, ComponentThatIsNotAPlainSwitchAdapterIsRefused) {
    GnAggregateAdapter inner;
    inner.adapterName("nested");
    std::vector<char> nested = encodeRecord(inner);
    GnAggregateAdapter outer;
    auto* comp = switchAdapter("nested", 1, 0);
    outer.addComponent(comp);
    std::vector<char> bytes = encodeRecord(outer);
    Element* control = decodeRecord(bytes);
    EXPECT_NE(control, nullptr) << "control";
    dropContext(static_cast<Context*>(control));
    // The component's header is the last context header of the record: make it say 95.
    for (size_t i = bytes.size() - 8; i >= 4; i -= 4) {
        if (bytes[i + 3] == 17 && bytes[i + 7] == 67 && bytes[i] == 0 && bytes[i + 4] == 0) {
            bytes[i + 7] = 95;
            break;
        }
    }
    EXPECT_EQ(decodeRecord(bytes), nullptr);
}

TEST(WindowIdsTest, PreemptorRecordsAreKeptMovedAndForgotten) {
    GnWindowIds w;
    w.setPreemptingStepUsedPreemptedWindow("p", "a", 2);
    w.setPreemptingStepUsedPreemptedWindow("p", "b", 3);
    w.setPreemptingStepUsedPreemptedWindow("q", "p", 4);
    w.setPreemptingStepUsedPreemptedWindow("x", "a", 1);
    EXPECT_EQ(w.getUsingPreemptedWindowCount("p"), 5);
    EXPECT_EQ(w.getPreemptingUsingPreemptedWindowCount("q", "p"), 4);

    // p ends while q uses 4 of its windows; q takes over 4 of the 5 p used (a's 2, then 2 of b's).
    w.transferPreemptingWindowList("q", "p", 4);
    EXPECT_EQ(w.getPreemptingUsingPreemptedWindowCount("q", "p"), 0);
    EXPECT_EQ(w.getUsingPreemptedWindowCount("p"), 0);
    EXPECT_EQ(w.getPreemptingUsingPreemptedWindowCount("q", "a"), 2);
    EXPECT_EQ(w.getPreemptingUsingPreemptedWindowCount("q", "b"), 2);
    EXPECT_EQ(w.getUsingPreemptedWindowCount("q"), 4);

    w.removePreemptingWindowElement("q", "a");
    EXPECT_EQ(w.getUsingPreemptedWindowCount("q"), 2);
    w.removePreemptingStep("q");
    EXPECT_EQ(w.getUsingPreemptedWindowCount("q"), 0);
    EXPECT_EQ(w.getUsingPreemptedWindowCount("x"), 1);
    w.setPreemptingStepUsedPreemptedWindow("x", "a", 0);
    EXPECT_EQ(w.getUsingPreemptedWindowCount("x"), 0);

    w.setPreemptingStepUsedPreemptedWindow("p", "b", 3);
    w.setPreemptingStepUsedPreemptedWindow("p", "a", 2);
    w.freePreemptedWindowCount = 5;
    w.preemptedStepStart(3);
    EXPECT_EQ(w.freePreemptedWindowCount, 2);
    string info;
    w.printInfo(info);
    EXPECT_EQ(info, "free preempted windows 2, pending need 0\n p uses 2 of a\n p uses 3 of b");
}

TEST(WindowIdsTest, ConsiderFlagIsSetUnderTheWindowListReadLock) {
    ScopedCapture cap(D_LOCK);
    GnWindowIds w;
    w.setConsiderFlag(true);
    EXPECT_TRUE(w.considerFlag());
    auto lines = cap->lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("LOCK: (void GnWindowIds::setConsiderFlag(bool)) Attempting to lock Adapter Window "
                             "List for read.",
                             0),
              0u);
    EXPECT_NE(lines[1].find("Got Adapter Window List read lock"), std::string::npos);
    EXPECT_NE(lines[2].find("Releasing lock on Adapter Window List"), std::string::npos);
}

TEST(NetworkUsageTest, FieldsTravelAndOutOfRangeCountsAreRefused) {
    GnNetworkUsage sent(GnNetworkUsage::ANY_NETWORK, 1, "mpi", 1, 3, 0, 70000, true, 2);
    string text;
    EXPECT_EQ(sent.to_string(text),
              "netId=-1 type=1 protocol=mpi mode=IP instances=3 windows=0 blocks=70000 exclusive=1 index=2");
    auto* got = dynamic_cast<GnNetworkUsage*>(roundTrip(sent));
    ASSERT_NE(got, nullptr);
    string again;
    EXPECT_EQ(got->to_string(again), text);
    dropContext(got);

    GnNetworkUsage u;
    EXPECT_EQ(u.insert(GnNetworkUsage::SPEC_INSTANCES, Element::allocate_int(70000)), 0);
    EXPECT_EQ(u.instancesPerTask, 1);
    EXPECT_EQ(u.windowsFor(4), 0);
    u.windowsPerInstance = 2;
    EXPECT_EQ(u.windowsFor(4), 8);
}

TEST(AdapterReqTest, FieldsTravelAndFormat) {
    AdapterReq sent("sn_single", "MPI", 1, 2, AdapterReq::HIGH, 4);
    sent.requirement = "network.MPI = sn_single,not_shared,US,HIGH,instances=4";
    sent.blocks = 3;
    sent.extraBlock = 1;
    sent.markSatisfied();
    string f;
    EXPECT_EQ(sent.format(f), "(sn_single,MPI,US,not_shared,instances=4,High)");
    auto* got = dynamic_cast<AdapterReq*>(roundTrip(sent));
    ASSERT_NE(got, nullptr);
    string g;
    EXPECT_EQ(got->format(g), f);
    EXPECT_EQ(got->requirement, sent.requirement);
    EXPECT_EQ(got->blocks, 3);
    EXPECT_EQ(got->extraBlock, 1);
    EXPECT_TRUE(got->isNotShared());
    EXPECT_EQ(got->satisfied, 0);  // a placement's count stays with the placement
    dropContext(got);
}

TEST(AdapterAllocationTest, TableKeyedByAdapterIdentity) {
    GnAdapter a, b;
    a.adapterName("en0");
    b.adapterName("en0");
    EXPECT_EQ(hashfunction<GnAdapter*>()(&a), hashfunction<string>()("en0"));
    AdapterAllocationTable table(19), other(19);
    GnAdapter_Allocation* x = GnAdapter_Allocation::createAdapterAllocation(a, table);
    EXPECT_EQ(x->table(), &table);
    table.insert(&a, x);
    EXPECT_EQ(table.find(&b), nullptr);  // same name, other adapter
    x->addSatisfiedReqs(2);
    string out, indent("\t");
    EXPECT_EQ(x->format(out, indent), "\tAdapter en0: 2 requirement(s) satisfied");
    x->clearSatisfiedReqs();
    EXPECT_EQ(x->satisfiedReqs(), 0);
    x->setTable(&other);
    EXPECT_EQ(x->table(), &other);
    delete x;
}

}  // namespace
