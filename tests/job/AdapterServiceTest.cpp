#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>

#include "job/AdapterReq.h"
#include "job/GnAdapter_Allocation.h"
#include "job/GnAggregateAdapter.h"
#include "job/Node.h"
#include "job/Step.h"
#include "log/GnError.h"
#include "support/SpaceTable.h"

namespace {

GnSwitchAdapter* switchAdapter(const char* name, int windows) {
    auto* a = new GnSwitchAdapter;
    a->adapterName(name);
    a->networkId(7);
    for (int w = 0; w < windows; ++w) a->windowIds().windowIds().insert(100 + w);
    return a;
}

// A step with one node and two adapter requirements: IP on "ethernet" and user space on
// "sn_single" with two instances per task. The machine's adapters: en0 (ethernet) and sn0 (a
// switch adapter with four windows), and an aggregate ml0 of two switch adapters (4 and 2 windows).
struct World {
    Step* step = new Step;
    Node* node = new Node;
    AdapterReq* ip = new AdapterReq("ethernet", "MPI", 0, 0, AdapterReq::AVERAGE, 1);
    AdapterReq* us = new AdapterReq("sn_single", "MPI", 1, 0, AdapterReq::AVERAGE, 2);
    GnAdapter* en0 = new GnAdapter;
    GnSwitchAdapter* sn0 = switchAdapter("sn0", 4);
    GnAggregateAdapter* ml0 = new GnAggregateAdapter;
    AdapterAllocationTable table;

    World() {
        step->get_ref("test");
        step->id("c1.1.0");
        step->addNode(node);
        step->addAdapterReq(ip);
        step->addAdapterReq(us);
        en0->get_ref("test");
        en0->adapterName("en0");
        en0->networkType("ethernet");
        sn0->get_ref("test");
        ml0->get_ref("test");
        ml0->adapterName("ml0");
        ml0->addComponent(switchAdapter("ml0a", 4));
        ml0->addComponent(switchAdapter("ml0b", 2));
    }
    ~World() {
        ml0->rel_ref("test");
        sn0->rel_ref("test");
        en0->rel_ref("test");
        step->rel_ref("test");
    }
    AdapterReq* addReq(const char* name, int mode, int usage, uint16_t instances) {
        auto* r = new AdapterReq(name, "MPI", mode, usage, AdapterReq::AVERAGE, instances);
        step->addAdapterReq(r);
        return r;
    }
};

class AdapterServiceTest : public SpaceTableTest {};

TEST_F(AdapterServiceTest, CountsMarksAndReasonsPerAdapterAndServiceTime) {
    enum Which { EN0, SN0, ML0 };
    struct Case {
        const char* what;
        std::function<void(World&)> setup;
        Which adapter;
        int when;
        int expect;
        int satisfied;
        bool ipMarked, usMarked;
        const char* reason;  // part of the error text, or null when no error is expected
    } cases[] = {
        {"IP on the ethernet adapter serves any number", [](World&) {}, EN0, GnAdapter::NOW, INT_MAX, 1, true,
         false, nullptr},
        {"the switch adapter takes sn_single, not ethernet", [](World&) {}, SN0, GnAdapter::NOW, 2, 1, false,
         true, nullptr},
        {"user space limited by the free windows", [](World& w) { w.sn0->windowsUsed.setReal(1); }, SN0,
         GnAdapter::NOW, 1, 1, false, true, nullptr},
        {"IDEAL ignores the use but not the window count", [](World& w) { w.sn0->windowsUsed.setReal(3); }, SN0,
         GnAdapter::IDEAL, 2, 1, false, true, nullptr},
        {"PREEMPT counts like NOW", [](World& w) { w.sn0->windowsUsed.setReal(1); }, SN0, GnAdapter::PREEMPT, 1,
         1, false, true, nullptr},
        {"too few free windows", [](World& w) { w.sn0->windowsUsed.setReal(3); }, SN0, GnAdapter::NOW, 0, 0,
         false, false, "has 1 free windows, 2 are needed"},
        {"adapter memory limits the tasks",
         [](World& w) {
             w.sn0->memoryPerWindow(10);
             w.sn0->totalMemory(35);
         },
         SN0, GnAdapter::NOW, 1, 1, false, true, nullptr},
        {"too little free adapter memory",
         [](World& w) {
             w.sn0->memoryPerWindow(10);
             w.sn0->totalMemory(40);
             w.sn0->memoryUsed.setReal(25);
         },
         SN0, GnAdapter::NOW, 0, 0, false, false, "has 15 bytes of free adapter memory, 20 are needed"},
        {"not shared on a used adapter",
         [](World& w) {
             w.ip->usage = 2;
             w.en0->useCount.setReal(1);
         },
         EN0, GnAdapter::NOW, 0, 0, false, false, "not shared and the adapter is in use"},
        {"not shared on a used adapter, IDEAL",
         [](World& w) {
             w.ip->usage = 2;
             w.en0->useCount.setReal(1);
         },
         EN0, GnAdapter::IDEAL, INT_MAX, 1, true, false, nullptr},
        {"shared on an adapter another step holds exclusively", [](World& w) { w.sn0->exclusiveUse.setReal(1); },
         SN0, GnAdapter::NOW, 0, 0, false, false, "uses it exclusively"},
        {"a shared IP requirement on a used adapter", [](World& w) { w.en0->useCount.setReal(5); }, EN0,
         GnAdapter::NOW, INT_MAX, 1, true, false, nullptr},
        {"not current serves nothing", [](World& w) { w.en0->isCurrent(0); }, EN0, GnAdapter::IDEAL, 0, 0, false,
         false, "not current"},
        {"not ready serves nothing", [](World& w) { w.sn0->setReady(false); }, SN0, GnAdapter::NOW, 0, 0, false,
         false, "not ready"},
        {"a requirement another adapter took is left to it", [](World& w) { w.us->markSatisfied(); }, SN0,
         GnAdapter::NOW, 0, 0, false, true, nullptr},
        {"the aggregate sums its components' windows", [](World& w) { w.us->name = "ml0"; }, ML0, GnAdapter::NOW,
         3, 1, false, true, nullptr},
        {"a component that is not current adds nothing",
         [](World& w) {
             w.us->name = "ml0";
             UiLink<GnSwitchAdapter>* c = nullptr;
             w.ml0->components().next(c)->isCurrent(0);
         },
         ML0, GnAdapter::NOW, 1, 1, false, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        c.setup(w);
        GnAdapter* a = c.adapter == EN0 ? static_cast<GnAdapter*>(w.en0) : c.adapter == SN0 ? w.sn0 : w.ml0;
        std::unique_ptr<GnAdapter_Allocation> alloc(GnAdapter_Allocation::createAdapterAllocation(*a, w.table));
        alloc->addSatisfiedReqs(5);  // left from an earlier call: the count is this call's
        GnError* err = nullptr;
        EXPECT_EQ(a->canService(w.node, *alloc, c.when, err), c.expect);
        EXPECT_EQ(alloc->satisfiedReqs(), c.satisfied);
        EXPECT_EQ(w.ip->satisfiedMark, c.ipMarked);
        EXPECT_EQ(w.us->satisfiedMark, c.usMarked);
        string text;
        if (c.reason) {
            ASSERT_NE(err, nullptr);
            err->explain(text);
            EXPECT_NE(std::string(text.c_str()).find(c.reason), std::string::npos) << text.c_str();
            EXPECT_EQ(err->severity(), 1);
            EXPECT_EQ(err->mask(), D_SCHED);
        } else {
            EXPECT_EQ(err, nullptr);
        }
        delete err;
    }
}

TEST_F(AdapterServiceTest, SmallestCountOverTheServedRequirementsAndReasonsAppendedToTheCallersChain) {
    World w;
    AdapterReq* byName = w.addReq("sn0", 1, 0, 1);  // four tasks of one instance
    AdapterReq* unshared = w.addReq("SN_ALL", 0, 2, 1);
    w.sn0->useCount.setReal(1);  // so the not-shared requirement is refused
    std::unique_ptr<GnAdapter_Allocation> alloc(GnAdapter_Allocation::createAdapterAllocation(*w.sn0, w.table));
    GnError* err = new GnError(D_SCHED, 1, string("gathered before\n"));

    EXPECT_EQ(w.sn0->canService(w.node, *alloc, GnAdapter::NOW, err), 2);  // min(4/2, 4/1)
    EXPECT_EQ(alloc->satisfiedReqs(), 2);
    EXPECT_TRUE(w.us->satisfiedMark);
    EXPECT_TRUE(byName->satisfiedMark);
    EXPECT_EQ(byName->satisfied, 1);
    EXPECT_FALSE(unshared->satisfiedMark);
    EXPECT_FALSE(w.ip->satisfiedMark);

    string text;
    err->explain(text);
    EXPECT_EQ(std::string(text.c_str()),
              "gathered before\nAdapter sn0 cannot serve the adapter requirement (SN_ALL,MPI,IP,not_shared,"
              "instances=1,Average) of step c1.1.0: the requirement is not shared and the adapter is in use by 1 "
              "task instance(s).\n");
    delete err;
}

TEST_F(AdapterServiceTest, NodeWithoutStepOrStepWithoutRequirementsServesNothing) {
    World w;
    std::unique_ptr<GnAdapter_Allocation> alloc(GnAdapter_Allocation::createAdapterAllocation(*w.en0, w.table));
    GnError* err = nullptr;
    Node lonely;
    EXPECT_EQ(w.en0->canService(&lonely, *alloc, GnAdapter::NOW, err), 0);
    EXPECT_EQ(w.en0->canService(nullptr, *alloc, GnAdapter::NOW, err), 0);
    Step* bare = new Step;
    bare->get_ref("test");
    Node* n = new Node;
    bare->addNode(n);
    EXPECT_EQ(w.sn0->canService(n, *alloc, GnAdapter::NOW, err), 0);
    EXPECT_EQ(alloc->satisfiedReqs(), 0);
    EXPECT_EQ(err, nullptr);
    bare->rel_ref("test");
}

}  // namespace
