/*
 * Checks how named resources and the requirements against them are looked up, staged, charged to
 * steps, resolved, displayed and sent. The fixture holds a machine list, a cluster list and a
 * requirement list; a functor passed to the requirement list's traversal carries amounts into the
 * other two. Each resource's counters work on the space table that the base fixture provides, so a
 * test of projected use first sets the table's current range. Resolution has an order to keep:
 * initResolveResources or initFuture sets the starting point, then resolve and undoResolve move
 * from it.
 */
#include <gtest/gtest.h>

#include "job/GnResourceList.h"
#include "job/ResourceReqList.h"
#include "job/Step.h"
#include "support/RoundTrip.h"
#include "support/SpaceTable.h"

namespace {

// Stages requirements the way the central manager's staging functor does: scope bit 1 or 2
// searches the machine's list, bit 1 or 4 then the cluster's when the machine has none.
struct Stage : ResourceReqFunctor {
    // The lists are held by reference, so they must outlive the functor, and staged amounts land
    // directly in them.
    Stage(GnResourceList& m, GnResourceList& c, int sc, int n) : machine(m), cluster(c), scope(sc), count(n) {}
    bool operator()(GnResourceReq* req) override {
        // Counted before the state test, so requirements that are skipped count as visited too.
        ++visited;
        // States are kept per level, so the level is chosen before the state is read.
        req->set_mpl_id(0);
        if (req->state() == GnResourceReq::REQ_NONE) return true;
        // Scope 1 tries the machine and then the cluster, 2 the machine alone, 4 the cluster
        // alone.
        GnResource* r = (scope & 3) ? machine.getResource(req->name(), 0) : nullptr;
        if (!r && (scope & 5)) r = cluster.getResource(req->name(), 0);
        // A negative count takes amounts back through modulo 2^64 arithmetic: -1 times 2 adds 2^64
        // - 2, which lowers the requirement by 2.
        if (r) r->amount().increaseRequirement(static_cast<uint64_t>(static_cast<int64_t>(count)) * req->amount());
        // Returning false ends the traversal; a stopAfter of 0 sets no limit.
        return stopAfter == 0 || visited < stopAfter;
    }
    GnResourceList& machine;
    GnResourceList& cluster;
    int scope;
    int count;
    int visited = 0;
    int stopAfter = 0;
};

class ResourceTest : public SpaceTableTest {
protected:
    void SetUp() override {
        // This override replaces the base's SetUp, so the base's has to be called explicitly.
        SpaceTableTest::SetUp();
        // Memory is in both lists with different totals, while licenses are in the cluster's
        // alone; this lets the tests tell a machine hit from a fall back to the cluster.
        machine.addResource(new GnResource("ConsumableMemory", 1000));
        cluster.addResource(new GnResource("ConsumableMemory", 5000));
        cluster.addResource(new GnResource("Licenses", 20));
        reqs.add("ConsumableMemory", 2)->state(GnResourceReq::REQ_MACHINE);
        reqs.add("Licenses", 5)->state(GnResourceReq::REQ_FLOATING);
        // Neither list has a resource of this name, so it adds to the visit count and stages
        // nothing.
        reqs.add("Unstaged", 1);
    }
    // The name must be in the list, since the lookup result is used without a null test.
    unsigned long long staged(GnResourceList& l, const char* name) { return l.getResource(name, 0)->getAmountRequirement(); }
    GnResourceList machine, cluster;
    ResourceReqList reqs;
};

TEST_F(ResourceTest, ScopeOneTraversalChangesOnlyTheMachinesResourceOfThatName) {
    Stage s(machine, cluster, 1, 3);
    EXPECT_TRUE(reqs.traverse(s));
    EXPECT_EQ(s.visited, 3);
    // 3 times the 2 required. The cluster's memory stays at 0 because the machine's was found
    // first.
    EXPECT_EQ(staged(machine, "ConsumableMemory"), 6u);
    EXPECT_EQ(staged(cluster, "ConsumableMemory"), 0u);
    EXPECT_EQ(staged(cluster, "Licenses"), 15u);  // the machine has none: the cluster's

    // Staged amounts add up across passes. Scope 2 never reaches the cluster, so its licenses keep
    // the earlier 15.
    Stage machineOnly(machine, cluster, 2, 1);
    reqs.traverse(machineOnly);
    EXPECT_EQ(staged(cluster, "Licenses"), 15u);

    // The cluster's memory goes from 0 to 1 * 2, and the stop after one visit makes traverse
    // itself return false.
    Stage first(machine, cluster, 4, 1);
    first.stopAfter = 1;
    EXPECT_FALSE(reqs.traverse(first));
    EXPECT_EQ(first.visited, 1);
    EXPECT_EQ(staged(cluster, "ConsumableMemory"), 2u);
}

TEST_F(ResourceTest, RequirementLookupAddAndStates) {
    GnResourceReq* mem = reqs.getResourceReq("consumablememory", 0);
    ASSERT_NE(mem, nullptr);
    // Names match without regard to case, and adding a known name replaces its amount, 2 by 7,
    // instead of making a fourth entry.
    EXPECT_EQ(reqs.add("CONSUMABLEMEMORY", 7), mem);
    EXPECT_EQ(mem->amount(), 7u);
    EXPECT_EQ(reqs.count(), 3);
    EXPECT_EQ(reqs.getResourceReq("absent", 0), nullptr);

    // Three levels, so the valid ones are 0 to 2.
    GnResourceReq multi("Licenses", 1, 3);
    multi.set_mpl_id(2);
    multi.state(GnResourceReq::REQ_NOT_ENOUGH);
    multi.set_mpl_id(5);  // not a level: ignored
    EXPECT_EQ(multi.mplId(), 2);
    multi.resetStates();
    EXPECT_EQ(multi.state(), GnResourceReq::REQ_NONE);
    EXPECT_EQ(multi.savedStates()[2], GnResourceReq::REQ_NONE);

    struct Case {
        const char* name;
        uint64_t amount;
        const char* text;
    } cases[] = {
        {"ConsumableCpus", 4, " ConsumableCpus(4)"},
        {"consumableMEMORY", 1536ULL << 20, " consumableMEMORY(1.5 gb)"},
        {"ConsumableVirtualMemory", 512, " ConsumableVirtualMemory(512 b)"},
        {"ConsumableLargePageMemory", 2048, " ConsumableLargePageMemory(2 kb)"},
    };
    // Memory amounts get a unit whatever the case of their name, and 1536 << 20 bytes read as 1.5
    // gb; CPUs stay a plain number. The leading "x" shows that format appends.
    for (const Case& c : cases) {
        string out("x");
        EXPECT_EQ(GnResourceReq(c.name, c.amount).format(out), string("x") + c.text);
    }
}

TEST_F(ResourceTest, ConsumptionPerStepAndLevel) {
    GnResource r("Licenses", 10, 2);
    r.consume(3, "h.1.0");
    r.consume(2, "h.1.0");
    r.consume(4, "h.2.0");
    EXPECT_EQ(r.amount().getReal(), 9u);
    EXPECT_EQ(r.amountUsedByStep("h.1.0"), 5u);
    string u;
    EXPECT_EQ(r.usageString(u), "h.1.0(5) h.2.0(4)");
    r.set_mpl_id(1);
    r.consume(7, "h.3.0");
    // The largest use of the two levels: 3 + 2 + 4 = 9 on level 0 against 7 on level 1.
    EXPECT_EQ(r.get_max_used(), 9u);
    r.set_mpl_id(0);
    r.deleteUsage("h.1.0");
    // Deleting the same step again takes nothing more off: 9 - 5 leaves 4.
    r.deleteUsage("h.1.0");
    EXPECT_EQ(r.amount().getReal(), 4u);
    // The maximum follows current use and is no high-water mark: with level 0 down to 4, level 1's
    // 7 is the largest.
    EXPECT_EQ(r.get_max_used(), 7u);
    EXPECT_EQ(r.amountUsedByStep("h.1.0"), 0u);
    Step* step = Step::allocate();
    step->id("h.2.0");
    EXPECT_EQ(r.amountUsedByStep(step), 4u);
    // The cast picks the overload for steps; a null step counts as using nothing.
    EXPECT_EQ(r.amountUsedByStep(static_cast<Step*>(nullptr)), 0u);
    step->get_ref(nullptr);
    step->rel_ref(nullptr);

    EXPECT_EQ(r.flags() & GnResource::CHANGED, 0);
    // Setting the total it already has does not mark the resource as changed; a different one
    // does.
    r.initial(10);
    EXPECT_EQ(r.flags() & GnResource::CHANGED, 0);
    r.initial(12);
    EXPECT_EQ(r.flags() & GnResource::CHANGED, GnResource::CHANGED);
    EXPECT_EQ(r.total(), 12u);
}

TEST_F(ResourceTest, ResolutionTestsRealOrProjectedUse) {
    // Two spaces with the current range on space 1 alone, so projected use is read there.
    identity(2, 1, 1);
    GnResource* r = cluster.getResource("Licenses", 0);
    r->amount().increaseVirtual(15, 1, 1);  // a future step holds 15 of 20 in space 1
    // Real use becomes 4, and the charge also reaches space 1, which then holds 15 + 4 = 19.
    r->consume(4, "h.1.0");

    cluster.initResolveResources();
    // Real use counts here: 20 - 4 = 16. Resolving 10 leaves 6, so 7 more is refused without
    // changing what is resolved; undoing 4 brings 10 back.
    EXPECT_EQ(r->availableForResolution(), 16u);
    EXPECT_TRUE(r->resolve(10));
    EXPECT_FALSE(r->resolve(7));
    EXPECT_EQ(r->resolved(), 10u);
    r->undoResolve(4);
    EXPECT_EQ(r->availableForResolution(), 10u);

    // Starts over with nothing resolved and measures against projected use.
    cluster.initFuture();
    EXPECT_EQ(r->resolved(), 0u);
    EXPECT_EQ(r->availableForResolution(), 1u);  // 20 - (15 + 4)
    EXPECT_FALSE(r->resolve(2));
}

TEST_F(ResourceTest, DisplayMarksAndBits) {
    // Lower case on purpose: "Licenses" must still be found in this list.
    Vector<string> scheduleBy(0, 5);
    scheduleBy.insert("licenses");
    GnResource r("Licenses", 20);
    r.consume(5, "h.1.0");
    struct Case {
        int flags;
        const char* name;
        int bits;
        const char* text;
    } cases[] = {
        {0, "Licenses", 0, "Licenses(15,20)"},
        {GnResource::FROM_STARTD, "Licenses", 2, "Licenses+(15,20)"},
        {GnResource::FROM_STARTD | GnResource::GENERATED, "Other", 7, "Other*+<(20,20)"},
    };
    for (const Case& c : cases) {
        GnResource x(c.name, 20);
        if (string(c.name) == "Licenses") x.consume(5, "h.1.0");
        x.setFlags(c.flags);
        string text;
        // With 1 as the last argument the text gives what is left and the total, 20 - 5 and 20;
        // with 0 it gives the total alone.
        EXPECT_EQ(x.display(text, scheduleBy, 1), c.bits) << c.text;
        EXPECT_EQ(text, c.text);
    }
    string totalOnly;
    r.display(totalOnly, scheduleBy, 0);
    EXPECT_EQ(totalOnly, "Licenses(20)");
}

TEST_F(ResourceTest, ListsTravelWithEveryField) {
    GnResource* lic = cluster.getResource("Licenses", 0);
    // Kind, flags, usage and level are moved off their initial values, so a field lost on the way
    // would show.
    lic->kind(GnResource::PREEMPTABLE);
    lic->setFlags(GnResource::ALL | GnResource::FROM_STARTD);
    lic->consume(3, "h.1.0");
    lic->consume(1, "h.2.0");
    GnResource* multi = new GnResource("Slots", 8, 3);
    multi->set_mpl_id(2);
    multi->consume(6, "h.3.0");
    cluster.addResource(multi);

    GnResourceList got;
    ASSERT_NE(roundTrip(cluster, &got), nullptr);
    ASSERT_EQ(got.count(), 3);
    UiLink<GnResource>* a = nullptr;
    UiLink<GnResource>* b = nullptr;
    // Both lists are walked in step. The sent list ends the loop, and the null test on x stops the
    // test before a missing entry is used.
    for (GnResource *x = got.getFirstResource(a), *y = cluster.getFirstResource(b); y;
         x = got.getNextResource(a), y = cluster.getNextResource(b)) {
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->name(), y->name());
        EXPECT_EQ(x->total(), y->total());
        EXPECT_EQ(x->initialTotal(), y->initialTotal());
        EXPECT_EQ(x->flags(), y->flags());
        EXPECT_EQ(x->kind(), y->kind());
        EXPECT_EQ(x->levels(), y->levels());
        EXPECT_EQ(x->mplId(), y->mplId());
        // Every level is compared, not just the selected one, as "Slots" has its use on level 2 of
        // 3.
        for (int l = 0; l < y->levels(); ++l) EXPECT_EQ(x->amount(l).getReal(), y->amount(l).getReal());
        string ux, uy;
        EXPECT_EQ(x->usageString(ux), y->usageString(uy));
        EXPECT_EQ(x->display_ref(), 1);
    }

    reqs.getResourceReq("Licenses", 0)->setFloatingResource(true);
    ResourceReqList gotReqs;
    ASSERT_NE(roundTrip(reqs, &gotReqs), nullptr);
    ASSERT_EQ(gotReqs.count(), 3);
    UiLink<GnResourceReq>* c = nullptr;
    UiLink<GnResourceReq>* d = nullptr;
    for (GnResourceReq *x = gotReqs.getFirst(c), *y = reqs.getFirst(d); y; x = gotReqs.getNext(c), y = reqs.getNext(d)) {
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->name(), y->name());
        EXPECT_EQ(x->amount(), y->amount());
        EXPECT_EQ(x->levels(), y->levels());
        EXPECT_EQ(x->isFloatingResource(), y->isFloatingResource());
    }
}

TEST_F(ResourceTest, LevelCountsAPeerCannotBackAreRefused) {
    GnResource r;
    // insert still returns 0 for a count it does not take; the refusal shows in the level count,
    // which stays at 1.
    EXPECT_EQ(r.insert(GnResource::SPEC_MPL_ID, Element::allocate_int(1 << 30)), 0);
    EXPECT_EQ(r.levels(), 1);
    GnResourceReq q;
    EXPECT_EQ(q.insert(GnResourceReq::SPEC_LEVELS, Element::allocate_int(-1)), 0);
    EXPECT_EQ(q.levels(), 1);
}

}  // namespace
