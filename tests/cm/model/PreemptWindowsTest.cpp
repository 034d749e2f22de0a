/*
 * Checks the bookkeeping of adapter windows that preempted steps leave behind: a free count per
 * switch adapter, and records of how many windows a preemptor uses from each victim. The functions
 * under test reach machines, placements and steps through a site object, here FakeSite, which
 * keeps them in plain maps and vectors. A test makes machines and adapters, gives steps network
 * usages and placements, runs one operation, then reads the counts and the captured log. The last
 * part runs two recoveries in parallel threads to check that their locks can't deadlock and that
 * no window is counted twice.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cm/model/PreemptWindows.h"
#include "cm/model/cmStep.h"
#include "job/AdapterReq.h"
#include "job/GnAggregateAdapter.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"

namespace {

// Searches the whole captured text, so an expected string with several lines also proves that
// these lines followed each other directly.
bool has(CapturePrinter& p, const std::string& text) { return p.all().find(text) != std::string::npos; }

struct FakeMachine {
    explicit FakeMachine(const char* n) : name(n) {}
    string name;
    UiList<GnAdapter> adapters;
    bool reported = true;
    // A count of 1 means unlocked. Tests read the value afterwards to see that an operation gave
    // the lock back.
    Semaphore lock{1, 0};
    // Steps waiting for the machine's adapter report. Each entry carries a reference taken in
    // addRecoveryStep and given back in TearDown.
    std::vector<cmStep*> recovery;
};

// Machines, placements and a step tree kept by the test.
struct FakeSite {
    typedef FakeMachine Machine;

    // Returns a copy, and an empty vector for a step that was never placed, so asking doesn't add
    // an entry to the map.
    std::vector<WindowPlacement<FakeMachine>> placements(cmStep* s) {
        auto it = where.find(s);
        return it == where.end() ? std::vector<WindowPlacement<FakeMachine>>{} : it->second;
    }
    const string& machineName(FakeMachine* m) { return m->name; }
    UiList<GnAdapter>& adapters(FakeMachine* m) { return m->adapters; }
    bool adaptersReported(FakeMachine* m) { return m->reported; }
    void lockMachine(FakeMachine* m, const char* caller) {
        // Logged before the wait and again after it, with the caller's name in front, so a test
        // can tell from the log which operation locked which machine.
        dprintfx(D_LOCK, "%s: Requesting lock for machine %s.\n", caller, m->name.c_str());
        m->lock.p();
        dprintfx(D_LOCK, "%s: Acquired lock for machine %s.\n", caller, m->name.c_str());
    }
    void unlockMachine(FakeMachine* m, const char* caller) {
        m->lock.v();
        dprintfx(D_LOCK, "%s: Released lock for machine %s.\n", caller, m->name.c_str());
    }
    // Names each machine once, in the order of the placements. A step with two placements on one
    // machine would otherwise make lockMachinesOf take the same semaphore twice and wait for
    // itself forever.
    std::vector<FakeMachine*> machinesOf(cmStep* s) {
        std::vector<FakeMachine*> out;
        for (const auto& pl : placements(s))
            if (std::find(out.begin(), out.end(), pl.machine) == out.end()) out.push_back(pl.machine);
        return out;
    }
    void lockMachinesOf(cmStep* s) {
        for (FakeMachine* m : machinesOf(s)) m->lock.p();
    }
    // Works out the list of machines anew, so the placements must not change between locking and
    // unlocking.
    void unlockMachinesOf(cmStep* s) {
        for (FakeMachine* m : machinesOf(s)) m->lock.v();
    }
    void addRecoveryStep(FakeMachine* m, cmStep* s) {
        // The list outlives the call, so it needs a reference of its own.
        s->get_ref(nullptr);
        m->recovery.push_back(s);
    }
    cmStep* findStep(const string& id) {
        auto it = tree.find(id.str());
        if (it == tree.end()) return nullptr;
        // The caller receives a reference and has to give it back; the restart test checks the
        // count for that. An unknown identifier gives null and no reference.
        it->second->get_ref("find_r");
        return it->second;
    }
    int preemptionSupport() { return support; }

    std::map<const cmStep*, std::vector<WindowPlacement<FakeMachine>>> where;
    std::map<std::string, cmStep*> tree;
    // Passed on by preemptionSupport. With 3 the recovery does nothing at all, which the first
    // recovery case checks.
    int support = 0;
};

class PreemptWindowsTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (auto& m : machines) {
            // Gives back the references of the recovery lists, separate from the one per step
            // released further down.
            for (cmStep* s : m->recovery) s->rel_ref(nullptr);
            // Empties the list before the adapters are deleted below, so it never holds a pointer
            // to a deleted one. The adapters belong to owned_adapters, not to the list.
            while (m->adapters.delete_first()) {
            }
        }
        for (GnAdapter* a : owned_adapters) delete a;
        for (cmStep* s : steps) s->rel_ref(nullptr);
    }
    FakeMachine& machine(const char* name) {
        // Held through unique_ptr so that the address stays the same when the vector grows:
        // placements and tests keep pointers and references to the machine.
        machines.push_back(std::make_unique<FakeMachine>(name));
        return *machines.back();
    }
    // Adds a switch adapter on network `net`. The order of the calls matters, because a usage for
    // one network is served by the first adapter of that network in the list.
    GnAggregateAdapter* adapter(FakeMachine& m, const char* name, uint64_t net, bool ready = true) {
        GnAggregateAdapter* a = new GnAggregateAdapter;
        a->adapterName(name);
        a->networkId(net);
        a->setReady(ready);
        owned_adapters.push_back(a);
        m.adapters.insert_last(a);
        return a;
    }
    // An adapter without windows of interest here, told apart by its type string; used to see
    // which adapters a release leaves alone.
    GnAdapter* plainAdapter(FakeMachine& m, const char* name, const char* type) {
        GnAdapter* a = new GnAdapter;
        a->adapterName(name);
        a->networkType(type);
        owned_adapters.push_back(a);
        m.adapters.insert_last(a);
        return a;
    }
    // A step in the step tree.
    cmStep* step(const char* id, int state = Step::RUNNING) {
        cmStep* s = makeStep(id, nullptr, state);
        steps.push_back(s);
        // A second step with the same identifier takes over the tree entry. The earlier one stays
        // alive until TearDown but can no longer be found.
        site.tree[id] = s;
        return s;
    }
    GnNetworkUsage* usage(cmStep* s, uint64_t net = 0, int ip = 0, uint16_t instances = 1) {
        // With ip = 1 the windows per instance are 0, so the step takes no windows through this
        // usage; otherwise each instance takes one. The windows on an adapter are then tasks times
        // instances.
        GnNetworkUsage* u = new GnNetworkUsage(net, 0, "MPI", ip, instances, ip == 1 ? 0 : 1, 0, false, 0);
        ContextList<GnNetworkUsage>::cursor_t uc = nullptr;
        s->networkUsages.insert_last(u, uc);
        return u;
    }
    // Adds a placement and keeps those already there, so calling it for two machines spreads the
    // step over both.
    void place(cmStep* s, FakeMachine& m, int tasks, int node = 0) {
        WindowPlacement<FakeMachine> pl;
        pl.node = node;
        pl.machine = &m;
        pl.tasks = tasks;
        site.where[s].push_back(pl);
    }

    FakeSite site;
    std::vector<std::unique_ptr<FakeMachine>> machines;
    std::vector<GnAdapter*> owned_adapters;
    std::vector<cmStep*> steps;
};

int freeCount(GnSwitchAdapter* a) { return a->windowIds().freePreemptedWindowCount; }

}  // namespace

// ----- network usages

TEST_F(PreemptWindowsTest, BuildNetworkUsageFollowsTheRequirementNames) {
    // The expected usage for each requirement name, built with 42 as the network id. "sn_all"
    // gives id 0, which stands for all networks; "SN_Single" gives the id passed in and shows that
    // case is ignored.
    struct Case {
        const char* name;
        int mode, sharing;
        uint64_t net;
        int type;
    } cases[] = {
        {"sn_all", 1, 0, 0, 0},
        {"SN_Single", 1, 2, 42, 0},
        {"multilink", 0, 0, GnNetworkUsage::ANY_NETWORK, 2},
        {"ml0", 0, 0, GnNetworkUsage::ANY_NETWORK, 2},
        {"ib0a", 1, 0, 42, 0},
        {"ib0", 1, 0, GnNetworkUsage::ANY_NETWORK, 1},  // more than three characters are needed
        {"en0", 0, 0, GnNetworkUsage::ANY_NETWORK, 1},
    };
    cmStep* s = step("b.1.0");
    for (const Case& c : cases) {
        AdapterReq* r = new AdapterReq;
        r->name = c.name;
        r->protocol = "MPI";
        r->mode = c.mode;
        r->usage = c.sharing;
        r->instances = 3;
        s->addAdapterReq(r);
    }
    ScopedCapture cap(D_FULLDEBUG);
    // The results come in the order in which the requirements were added, so out[i] belongs to
    // cases[i].
    Vector<GnNetworkUsage*> out;
    cmStep::buildNetworkUsage(s, out, 42);
    ASSERT_EQ(out.size(), 7);
    for (int i = 0; i < out.size(); ++i) {
        const Case& c = cases[i];
        GnNetworkUsage* u = out[i];
        EXPECT_EQ(u->networkId, c.net) << c.name;
        EXPECT_EQ(u->networkType, c.type) << c.name;
        // The requirement's mode 0 turns into IP mode 1, and such a usage needs no windows, as the
        // next check shows.
        EXPECT_EQ(u->ipMode, c.mode == 0 ? 1 : 0) << c.name;
        EXPECT_EQ(u->windowsPerInstance, c.mode == 0 ? 0 : 1) << c.name;
        EXPECT_EQ(u->instancesPerTask, 3) << c.name;
        EXPECT_EQ(u->exclusive, c.sharing == 2) << c.name;
        EXPECT_EQ(u->index, i) << c.name;
        EXPECT_EQ(u->protocol, "MPI");
        // The usages in the output vector belong to the caller.
        delete u;
    }
    EXPECT_TRUE(has(*cap, "Step b.1.0 has adapter requirement. Build network usage, netId=0 type=0 protocol=MPI"));
}

TEST_F(PreemptWindowsTest, StepWithoutRequirementsGetsTheDefaultUsageOnlyWhenParallel) {
    cmStep* serial = step("s.1.0");
    Vector<GnNetworkUsage*> out;
    // The function returns the very vector it was given, and adds nothing for a step that isn't
    // parallel.
    EXPECT_EQ(&cmStep::buildNetworkUsage(serial, out, 5), &out);
    EXPECT_EQ(out.size(), 0);

    cmStep* parallel = step("p.1.0");
    // The job type is the only difference from the serial step above, so it alone brings in the
    // default usage.
    parallel->job_type = Step::PARALLEL;
    ScopedCapture cap(D_FULLDEBUG);
    cmStep::buildNetworkUsage(parallel, out, 5);
    ASSERT_EQ(out.size(), 1);
    GnNetworkUsage* u = out[0];
    // The id of 5 passed in isn't used for the default, which keeps 0.
    EXPECT_EQ(u->networkId, 0u);
    EXPECT_EQ(u->networkType, 1);
    EXPECT_EQ(u->ipMode, 1);
    EXPECT_EQ(u->protocol, "mpi");
    EXPECT_EQ(u->windowsPerInstance, 0);
    EXPECT_EQ(u->instancesPerTask, 1);
    EXPECT_TRUE(has(*cap, "Step p.1.0 no adapter requirement. Build network usage, netId=0 type=1 protocol=mpi"));
    delete u;
}

// The settlement of preempted windows when a step gives a machine back. The step's usage takes
// 4 windows (2 tasks of 2 instances); s is its preemptor's share of them, b the windows of
// victims that it uses itself.
TEST_F(PreemptWindowsTest, ReleaseSettlesThePreemptedWindowCount) {
    // The count starts at 10. With victims only, the 3 borrowed windows come back: 13. Released at
    // preemption, the step's own 4 go out: 6. With a preemptor's share of 2, the change is 2 - 4 =
    // -2: 8. A share of 5 is capped at the step's 4, so nothing changes.
    struct Case {
        const char* what;
        int share, borrowed;
        bool ip, atPreemption, held, settle;
        int wantFree;
        const char* log;  // empty: no settlement line
    } cases[] = {
        {"victims only", 0, 3, false, false, false, true, 13,
         "on network sw0, increase 3 in free preempted window count, remove step s.1.0 from preempting"},
        {"released at preemption", 0, 0, false, true, false, true, 6,
         "on network sw0, decrease 4 in free preempted window count.\n"},
        {"at preemption but still charged", 0, 0, false, true, true, true, 10, ""},
        {"plain end", 0, 0, false, false, false, true, 10, ""},
        {"preemptor uses part", 2, 0, false, false, false, true, 8,
         "decrease -2 in free preempted window count, erase step s.1.0 from preemptor p.1.0 list"},
        {"preemptor uses more than the step has", 5, 0, false, false, false, true, 10,
         "decrease 0 in free preempted window count, erase step s.1.0"},
        {"both", 2, 3, false, false, false, true, 9,
         "increase -1 in free preempted window count, transfer 2 window count to p.1.0"},
        {"no windows of its own", 2, 3, true, false, false, true, 10, ""},
        {"settlement off", 0, 3, false, false, false, false, 10, ""},
    };
    for (const Case& c : cases) {
        // A new machine and adapter for each case, so that neither the count nor the records of
        // the case before are seen.
        FakeMachine& m = machine("m1");
        GnAggregateAdapter* a = adapter(m, "sw0", 7);
        a->windowIds().freePreemptedWindowCount = 10;
        cmStep* s = step("s.1.0");
        // Two instances, and two tasks in the release below, make the 4 windows. An IP usage makes
        // it 0, and then nothing is settled even with a share and borrowed windows recorded.
        usage(s, 0, c.ip ? 1 : 0, 2);
        s->release_windows = c.settle;
        if (c.held) s->windows_held = true;
        if (c.borrowed) {
            s->preemptedStepIds.insert("v.1.0");
            // The first argument is the step that uses the windows, the second the victim they
            // came from. Here s is the user.
            a->windowIds().setPreemptingStepUsedPreemptedWindow("s.1.0", "v.1.0", c.borrowed);
        }
        if (c.share) {
            s->preemptingStepId = "p.1.0";
            // The same kind of record one level up: now s is the victim and p.1.0 uses its
            // windows.
            a->windowIds().setPreemptingStepUsedPreemptedWindow("p.1.0", "s.1.0", c.share);
        }
        ScopedCapture cap(D_FULLDEBUG);
        releaseStepNetwork(s, m.name, m.adapters, 2, false, c.atPreemption);
        EXPECT_EQ(freeCount(a), c.wantFree) << c.what;
        // This line is logged in each case, so a missing settlement line means that nothing was
        // settled, not that the call did nothing.
        EXPECT_TRUE(has(*cap, "cmStep::releaseNetwork step(s.1.0) on machine(m1) release task num(2), "
                              "exclusive_release(0) \n"))
            << c.what;
        if (*c.log) {
            EXPECT_TRUE(has(*cap, c.log)) << c.what << "\n" << cap->all();
        } else {
            EXPECT_FALSE(has(*cap, "in free preempted window count")) << c.what << "\n" << cap->all();
        }
        GnWindowIds& w = a->windowIds();
        // A case with a settlement line also changes the records; without one they have to stay as
        // they were.
        bool settled = *c.log != '\0';
        if (settled && c.share && c.borrowed) {
            EXPECT_EQ(w.getPreemptingUsingPreemptedWindowCount("p.1.0", "s.1.0"), 0) << c.what;
            // When s stands between p.1.0 and v.1.0, the record isn't just dropped. p.1.0 used 2
            // windows of s, and afterwards these 2 are recorded against v.1.0 instead, so the
            // windows still have a victim to go back to.
            EXPECT_EQ(w.getPreemptingUsingPreemptedWindowCount("p.1.0", "v.1.0"), 2) << c.what;
        } else if (settled && c.share) {
            EXPECT_EQ(w.getPreemptingUsingPreemptedWindowCount("p.1.0", "s.1.0"), 0) << c.what;
        } else if (settled && c.borrowed) {
            EXPECT_EQ(w.getUsingPreemptedWindowCount("s.1.0"), 0) << c.what;
        } else {
            // Without a settlement both records keep their numbers. In the "no windows of its own"
            // case that is 3 for s and 2 for p.1.0.
            EXPECT_EQ(w.getUsingPreemptedWindowCount("s.1.0"), c.borrowed) << c.what;
            EXPECT_EQ(w.getPreemptingUsingPreemptedWindowCount("p.1.0", "s.1.0"), c.share) << c.what;
        }
        site.tree.clear();
    }
}

TEST_F(PreemptWindowsTest, ReleaseGivesTheUsagesBackOnTheMatchingAdapters) {
    FakeMachine& m = machine("m1");
    GnAdapter* eth = plainAdapter(m, "en0", "ethernet");
    GnAdapter* ml = plainAdapter(m, "ml0", "multilink");
    GnAggregateAdapter* sw0 = adapter(m, "sw0", 7);
    GnAggregateAdapter* sw1 = adapter(m, "sw1", 8);
    GnAggregateAdapter* sw2 = adapter(m, "sw2", 8);
    cmStep* s = step("s.1.0");
    s->windows_held = true;
    // Id 0 reaches each switch adapter, id 8 only the first one of network 8. The multilink usage
    // needs its type changed below, since usage() makes no such kind.
    GnNetworkUsage* all = usage(s, 0);
    GnNetworkUsage* one = usage(s, 8);
    GnNetworkUsage* multi = usage(s, GnNetworkUsage::ANY_NETWORK, 1);
    multi->networkType = 2;
    // Charges by hand what a start of the step would have charged, so the release has something to
    // give back: sw1 gets 3 windows from each of two usages, hence 6.
    for (GnAdapter* a : std::vector<GnAdapter*>{sw0, sw1, sw2}) a->chargeUsage(*all, 3);
    sw1->chargeUsage(*one, 3);
    ml->chargeUsage(*multi, 3);
    ASSERT_EQ(sw1->windowsUsed.getReal(), 6);

    // An exclusive release gives nothing back on the adapters.
    releaseStepNetwork(s, m.name, m.adapters, 3, true, false);
    // Still 6, so the next release works on the full charge.
    EXPECT_EQ(sw1->windowsUsed.getReal(), 6);

    ScopedCapture cap(D_FULLDEBUG);
    releaseStepNetwork(s, m.name, m.adapters, 3, false, false);
    EXPECT_EQ(sw0->windowsUsed.getReal(), 0);
    EXPECT_EQ(sw1->windowsUsed.getReal(), 0);  // id 0 and the first adapter of network 8
    EXPECT_EQ(sw2->windowsUsed.getReal(), 0);  // network 8 went to sw1 alone
    EXPECT_EQ(ml->useCount.getReal(), 0);
    EXPECT_EQ(eth->useCount.getReal(), 0);
    EXPECT_TRUE(has(*cap, "cmStep::releaseNetwork on adapter(sw1) networkID(8) release task num(3)\n"));
    EXPECT_TRUE(has(*cap, "cmStep::releaseNetwork on adapter(ml0) release task num(3)\n"));
    // No usage of the step matches the ethernet adapter, so the release must not even mention it.
    EXPECT_FALSE(has(*cap, "on adapter(en0)"));
}

// ----- window walk

TEST_F(PreemptWindowsTest, WindowWalkReachesTheReadyAdaptersOfTheUsageNetwork) {
    FakeMachine& m = machine("m1");
    GnAggregateAdapter* a7 = adapter(m, "sw0", 7);
    GnAggregateAdapter* b7 = adapter(m, "sw1", 7);
    // Not ready, so the walk has to pass over it, both for the usage of all networks and for the
    // one that names network 8.
    GnAggregateAdapter* down8 = adapter(m, "sw2", 8, false);
    GnAggregateAdapter* up9 = adapter(m, "sw3", 9);
    cmStep* s = step("s.1.0", Step::PREEMPTED);
    usage(s, 0, 0, 2);  // every ready adapter, 2 instances
    usage(s, 8);        // only sw2, which is not ready
    usage(s, 7);        // the first adapter of network 7
    usage(s, GnNetworkUsage::ANY_NETWORK);  // no adapter
    usage(s, 0, 1);                         // takes no windows
    place(s, m, 3);

    ScopedCapture cap(D_FULLDEBUG);
    windowWalk(site, s, WINDOWS_GIVE);
    // For sw0, 3 tasks of 2 instances give 6, and the usage of network 7 adds 3. The second
    // adapter of that network gets only the 6, because a named network is served by its first
    // adapter.
    EXPECT_EQ(freeCount(a7), 6 + 3);
    EXPECT_EQ(freeCount(b7), 6);
    EXPECT_EQ(freeCount(down8), 0);
    EXPECT_EQ(freeCount(up9), 6);
    EXPECT_TRUE(has(*cap, "cmStep::emptyPreemptedStep: preempted Step s.1.0 back it's window count to free window.\n"));
    EXPECT_TRUE(has(*cap, "cmStep::emptyPreemptedStep: on network sw1, increase 6 window count in free preempted "
                          "window count.\n"));

    // Taking uses the same adapters and amounts as giving, so the counts return to exactly 0.
    windowWalk(site, s, WINDOWS_TAKE);
    EXPECT_EQ(freeCount(a7), 0);
    EXPECT_EQ(freeCount(up9), 0);
    EXPECT_TRUE(has(*cap, "cmStep::preemptedStepStarted: on network sw3, decrease 6 window count in free "
                          "preempted window count.\n"));
}

TEST_F(PreemptWindowsTest, UserSuspensionGivesWindowsUnderEachMachineLock) {
    FakeMachine& m1 = machine("m1");
    FakeMachine& m2 = machine("m2");
    GnAggregateAdapter* a = adapter(m1, "sw0", 7);
    GnAggregateAdapter* b = adapter(m2, "sw0", 7);
    cmStep* s = step("s.1.0");
    usage(s, 7);
    // One window per task: 2 on m1 and 5 on m2.
    place(s, m1, 2);
    place(s, m2, 5, 1);
    ScopedCapture cap(D_LOCK | D_ADAPTER);
    // This action locks each machine itself. A caller that already held one of these semaphores
    // would wait on it forever.
    windowWalk(site, s, WINDOWS_USER_SUSPEND);
    EXPECT_EQ(freeCount(a), 2);
    EXPECT_EQ(freeCount(b), 5);
    // The line about the 5 windows stands between "Acquired" and "Released", which shows that the
    // count is changed under the lock.
    EXPECT_TRUE(has(*cap, "void cmStep::userSuspendStep(): Requesting lock for machine m2.\n"
                          "void cmStep::userSuspendStep(): Acquired lock for machine m2.\n"
                          "cmStep::userSuspendStep: Step s.1.0, free 5 window to free preempted list on network sw0\n"
                          "void cmStep::userSuspendStep(): Released lock for machine m2.\n"));
    EXPECT_EQ(m1.lock.value(), 1);  // released again
}

TEST_F(PreemptWindowsTest, WindowFreeStepIsLeftAlone) {
    FakeMachine& m = machine("m1");
    GnAggregateAdapter* a = adapter(m, "sw0", 7);
    cmStep* s = step("s.1.0", Step::PREEMPTED);
    // An IP usage takes no windows, so the step has nothing to give or take although it has a
    // placement.
    usage(s, 0, 1);
    place(s, m, 4);
    // Captures on all debug flags, so the empty text below means that the walk didn't log a single
    // line.
    ScopedCapture cap(~0ULL);
    for (WindowAction act : {WINDOWS_TAKE, WINDOWS_GIVE, WINDOWS_USER_SUSPEND}) windowWalk(site, s, act);
    EXPECT_EQ(freeCount(a), 0);
    EXPECT_EQ(cap->all(), "");
}

// ----- restart gates and hand-over

TEST_F(PreemptWindowsTest, PreemptedStepWaitsWhileItsPreemptorHoldsIt) {
    // Waiting needs all of it together: the step is preempted, its preemptor is found in the tree,
    // lists the step as a victim, and hasn't ended. Each row with "true" breaks one of these
    // conditions.
    struct Case {
        int state;
        const char* preemptor;  // null: none known
        int preemptorState;
        bool listed;
        bool want;
    } cases[] = {
        {Step::RUNNING, "p.1.0", Step::RUNNING, true, true},  // not preempted
        {Step::PREEMPTED, nullptr, 0, false, true},
        {Step::PREEMPTED, "p.1.0", Step::RUNNING, true, false},
        {Step::PREEMPTED, "p.1.0", Step::RUNNING, false, true},
        {Step::PREEMPTED, "p.1.0", Step::COMPLETED, true, true},
        {Step::PREEMPTED, "p.1.0", Step::COMPLETE_PENDING, true, true},
        {Step::PREEMPTED, "p.1.0", Step::REMOVED, true, true},
        {Step::PREEMPTED, "p.1.0", Step::CANCELED, true, true},
    };
    for (const Case& c : cases) {
        // The first case leaves a p.1.0 in the tree. Without clearing it, the second case would
        // find a preemptor where it expects none.
        site.tree.clear();
        cmStep* s = step("s.1.0", c.state);
        // Set even when no such step exists, so the second case tests a name that leads nowhere.
        s->preemptingStepId = "p.1.0";
        cmStep* p = nullptr;
        if (c.preemptor) {
            p = step(c.preemptor, c.preemptorState);
            if (c.listed) p->preemptedStepIds.insert("s.1.0");
        }
        // Read after the setup and before the call, so a reference that the lookup keeps would
        // show as a difference.
        int refs = p ? p->display_ref() : 0;
        ScopedCapture cap(D_ALWAYS);
        EXPECT_EQ(preemptedStepStartable(site, s), c.want) << Step::stateName(c.preemptorState);
        if (p) {
            EXPECT_EQ(p->display_ref(), refs);  // the lookup's reference is given back
        }
        // The message has to appear exactly when the step must wait. The state in it is fixed to
        // Running because that is the preemptor's state in the one waiting case.
        EXPECT_EQ(has(*cap, "BF PR: do_dispatching PREEMPTED step should wait it's preemptor complete/canceled, but "
                            "s.1.0's preemptor in state Running\n"),
                  !c.want);
    }
}

TEST_F(PreemptWindowsTest, AbandonedPreemptorFreesOrHandsOverItsVictims) {
    // Runs the same setup twice: without a successor, where the victims' preemptor is cleared, and
    // with one, which takes the victims over.
    for (bool handOver : {false, true}) {
        site.tree.clear();
        FakeMachine& m = machine("m1");
        GnAggregateAdapter* a = adapter(m, "sw0", 7);
        GnAggregateAdapter* down = adapter(m, "sw1", 8, false);
        cmStep* p = step("p.1.0", Step::STARTING);
        cmStep* v1 = step("v.1.0", Step::PREEMPTED);
        cmStep* v2 = step("v.2.0", Step::PREEMPTED);
        cmStep* next = step("n.1.0", Step::STARTING);
        // The successor already has a victim of its own, so the test can see that the others are
        // appended and don't replace it: 1 + 2 = 3.
        next->preemptedStepIds.insert("x.1.0");
        usage(p, 0);
        place(p, m, 2);
        // The claim that the call acts on and then clears. The next test shows that without it
        // nothing changes.
        p->takes_over_windows = true;
        p->preemptedStepIds.insert("v.1.0");
        p->preemptedStepIds.insert("v.2.0");
        v1->preemptingStepId = v2->preemptingStepId = "p.1.0";
        // The windows that p.1.0 uses are what comes back: 2 + 1 = 3 on this adapter. Its own
        // need, 2 tasks with one window each, isn't the number that counts.
        a->windowIds().setPreemptingStepUsedPreemptedWindow("p.1.0", "v.1.0", 2);
        a->windowIds().setPreemptingStepUsedPreemptedWindow("p.1.0", "v.2.0", 1);
        down->windowIds().setPreemptingStepUsedPreemptedWindow("p.1.0", "v.2.0", 3);  // not ready: still counted

        ScopedCapture cap(D_FULLDEBUG | D_LOCK);
        removeStartingPreemptingStep(site, p, handOver ? next : nullptr);
        // An empty identifier means that the victim has no preemptor any more.
        const char* want = handOver ? "n.1.0" : "";
        EXPECT_EQ(v1->preemptingStepId, want);
        EXPECT_EQ(v2->preemptingStepId, want);
        // The count is the same with and without a successor: the windows go back to the free pool
        // either way, and only the victims change hands.
        EXPECT_EQ(freeCount(a), 3);
        EXPECT_EQ(freeCount(down), 3);
        EXPECT_EQ(a->windowIds().getUsingPreemptedWindowCount("p.1.0"), 0);
        EXPECT_EQ(p->preemptedStepIds.size(), 0);
        EXPECT_FALSE(p->takes_over_windows);
        ASSERT_EQ(next->preemptedStepIds.size(), handOver ? 3 : 1);
        if (handOver) {
            // Index 0 is x.1.0 from before, so the two victims follow at 1 and 2.
            EXPECT_EQ(next->preemptedStepIds[2], "v.2.0");
        }
        EXPECT_TRUE(has(*cap, "void cmStep::removeStartingPreemptingStep(cmStep*): Acquired lock for machine m1.\n"));
    }
}

TEST_F(PreemptWindowsTest, HandOverWithoutWindowsOrClaimChangesOnlyWhatItShould) {
    FakeMachine& m = machine("m1");
    GnAggregateAdapter* a = adapter(m, "sw0", 7);
    cmStep* v = step("v.1.0", Step::PREEMPTED);
    cmStep* next = step("n.1.0", Step::STARTING);
    // A preemptor without windows of its own: the victims are re-pointed, nothing is handed over.
    cmStep* ip = step("p.1.0", Step::STARTING);
    // With an IP usage the step has no windows, so the victims' identifiers aren't added to the
    // successor's list, although the victims themselves now name it.
    usage(ip, 0, 1);
    place(ip, m, 2);
    ip->takes_over_windows = true;
    ip->preemptedStepIds.insert("v.1.0");
    v->preemptingStepId = "p.1.0";
    removeStartingPreemptingStep(site, ip, next);
    EXPECT_EQ(v->preemptingStepId, "n.1.0");
    EXPECT_EQ(next->preemptedStepIds.size(), 0);
    // The claim is dropped even when there were no windows to hand over.
    EXPECT_FALSE(ip->takes_over_windows);

    // A Preempted step, or one without the claim: no change at all.
    for (int state : {int(Step::PREEMPTED), int(Step::STARTING)}) {
        // Each of the two steps fails one condition only: q.1.0 has the claim but is preempted,
        // r.1.0 is starting but has no claim.
        cmStep* p = step(state == Step::PREEMPTED ? "q.1.0" : "r.1.0", state);
        usage(p, 0);
        place(p, m, 2);
        p->takes_over_windows = state == Step::PREEMPTED;
        p->preemptedStepIds.insert("v.1.0");
        a->windowIds().setPreemptingStepUsedPreemptedWindow(p->id(), "v.1.0", 2);
        removeStartingPreemptingStep(site, p, nullptr);
        EXPECT_EQ(p->preemptedStepIds.size(), 1);
        // Still the successor from the first half of the test, so neither call touched the victim,
        // although both steps list it.
        EXPECT_EQ(v->preemptingStepId, "n.1.0");
        EXPECT_EQ(freeCount(a), 0);
    }
}

// ----- recovery after a restart

TEST_F(PreemptWindowsTest, RecoveryRebuildsTheFreeCountAndThePreemptorRecords) {
    // With no preemptor the step's 4 windows are all free. A preemptor that needs 6 and has 1
    // lacks 5, so all 4 are recorded as used and 0 stay free. One that needs 2 takes 2 and leaves
    // 4 - 2 = 2. For a running preemptor of 6 with a victim of 4, the free count is 6 - 4 = 2.
    struct Case {
        const char* what;
        int support, state;
        int own;              // windows of the recovering step
        int preemptor;        // windows of its preemptor there; -1: none
        int preemptorInPool;  // windows the preemptor already uses from the pool
        int victim;           // windows of its victim (the step is then a running preemptor); -1: none
        int wantFree, wantRecorded;
    } cases[] = {
        {"support 3", 3, Step::PREEMPTED, 4, -1, 0, -1, 0, 0},
        {"running without victims", 0, Step::RUNNING, 4, -1, 0, -1, 0, 0},
        {"preempted, no preemptor", 0, Step::PREEMPTED, 4, -1, 0, -1, 4, 0},
        {"preemptor needs more", 0, Step::PREEMPT_PENDING, 4, 6, 1, -1, 0, 4},
        {"preemptor needs less", 0, Step::PREEMPTED, 4, 2, 0, -1, 2, 2},
        {"running preemptor with victim", 0, Step::RUNNING, 6, -1, 0, 4, 2, 0},
    };
    for (const Case& c : cases) {
        site.tree.clear();
        // Set anew for each case, since the site is shared by all of them and the first case uses
        // 3.
        site.support = c.support;
        FakeMachine& m = machine("m1");
        GnAggregateAdapter* a = adapter(m, "sw0", 7);
        adapter(m, "sw1", 9);  // another network: reached by nothing
        cmStep* s = step("s.1.0", c.state);
        usage(s, 7);
        place(s, m, c.own);
        if (c.preemptor >= 0) {
            cmStep* p = step("p.1.0");
            usage(p, 0);
            place(p, m, c.preemptor);
            s->preemptingStepId = "p.1.0";
            // Recorded against another victim, x.1.0, so it lowers what the preemptor still needs
            // without counting as a window of s.
            if (c.preemptorInPool) a->windowIds().setPreemptingStepUsedPreemptedWindow("p.1.0", "x.1.0", 1);
        }
        if (c.victim >= 0) {
            cmStep* v = step("v.1.0", Step::PREEMPTED);
            usage(v, 0);
            place(v, m, c.victim);
            s->preemptedStepIds.insert("v.1.0");
        }
        ScopedCapture cap(D_FULLDEBUG);
        // A null machine stands for all machines the step is placed on.
        recoverStepWindows(site, s, static_cast<FakeMachine*>(nullptr));
        EXPECT_EQ(freeCount(a), c.wantFree) << c.what;
        EXPECT_EQ(a->windowIds().getPreemptingUsingPreemptedWindowCount("p.1.0", "s.1.0"), c.wantRecorded) << c.what;
        if (c.support == 3) {
            // Not only the counts but also the log stays untouched when the recovery is switched
            // off.
            EXPECT_EQ(cap->all(), "");
        }
        if (c.preemptor == 6) {
            EXPECT_TRUE(has(*cap, "void cmStep::recoveryStepWindowResources(): Step s.1.0's Preemptor p.1.0, residual 5 "
                                  "window need Step s.1.0 to fill in on machine m1 network sw0.\n"));
        }
        // Whichever way the case went, the machine's lock has to be free again.
        EXPECT_EQ(m.lock.value(), 1) << c.what;
    }
}

TEST_F(PreemptWindowsTest, MachineWithoutReportedAdaptersWaitsForItsReport) {
    FakeMachine& m1 = machine("m1");
    FakeMachine& m2 = machine("m2");
    // Nothing is known of m2's adapters yet, so its windows can't be counted, even though the test
    // has already put an adapter there.
    m2.reported = false;
    GnAggregateAdapter* a1 = adapter(m1, "sw0", 7);
    GnAggregateAdapter* a2 = adapter(m2, "sw0", 7);
    cmStep* s = step("s.1.0", Step::PREEMPTED);
    usage(s, 0);
    place(s, m1, 4);
    place(s, m2, 3, 1);
    int refs = s->display_ref();
    ScopedCapture cap(D_FULLDEBUG);
    recoverStepWindows(site, s, static_cast<FakeMachine*>(nullptr));
    // The machine that has reported is counted at once; one that hasn't doesn't hold up the
    // others.
    EXPECT_EQ(freeCount(a1), 4);
    EXPECT_EQ(freeCount(a2), 0);
    ASSERT_EQ(m2.recovery.size(), 1u);
    EXPECT_EQ(m2.recovery[0], s);
    // The extra reference belongs to the machine's recovery list and keeps the step alive until
    // the report arrives.
    EXPECT_EQ(s->display_ref(), refs + 1);
    EXPECT_TRUE(has(*cap, "Adding step s.1.0 to preemption_recovery_steps_list.\n"));

    // The report: the same rebuild on that machine alone, whatever its flag says.
    recoverStepWindows(site, s, &m2);
    EXPECT_EQ(freeCount(a2), 3);
    // Unchanged at 4: a recovery for m2 must not count the step's windows on m1 again.
    EXPECT_EQ(freeCount(a1), 4);
    EXPECT_TRUE(has(*cap, "void cmStep::recoveryStepWindowResourcesOnMachine(cmMachine*): Step s.1.0, add 3 window "
                          "to USING on machine m2 network sw0.\n"));
    EXPECT_EQ(s->stepLockValue(), 1);  // its own lock was taken and given back
}

// ----- the two recoveries side by side

namespace {

// A received step S recovered over all its machines (write-locked by its caller) while machine M's
// report recovers a step on M (M locked by its caller). `ownStep`: the report recovers S itself;
// otherwise it recovers T, the running preemptor of S on M, whose victim S is.
class RecoveryPairTest : public PreemptWindowsTest {
protected:
    // Plain pointers into what the fixture owns, so a World can be copied and dropped freely. `t`
    // stays null when the report recovers S itself.
    struct World {
        FakeMachine* m;
        FakeMachine* other;
        GnAggregateAdapter* a;
        GnAggregateAdapter* b;
        cmStep* s;
        cmStep* t;
    };
    World build(bool ownStep) {
        // The steps and machines of earlier rounds live on until TearDown. Clearing the tree and
        // the placements makes sure that a round finds only its own.
        site.tree.clear();
        site.where.clear();
        World w;
        w.m = &machine("M");
        w.other = &machine("N");
        w.a = adapter(*w.m, "sw0", 7);
        w.b = adapter(*w.other, "sw0", 7);
        w.s = step("s.1.0", Step::PREEMPTED);
        usage(w.s, 0);
        // S has 3 windows on N, which the report never touches, and 4 on M, where the two sides
        // meet.
        place(w.s, *w.other, 3);
        place(w.s, *w.m, 4, 1);
        w.t = nullptr;
        if (!ownStep) {
            w.t = step("t.1.0");
            usage(w.t, 0);
            // T needs 6 windows on M and its victim S has 4 there, which gives the 2 free windows
            // expected below.
            place(w.t, *w.m, 6);
            w.t->preemptedStepIds.insert("s.1.0");
            // The link is set in both directions: T lists S as its victim, and S names T as its
            // preemptor. So each recovery has a reason to look at the other step.
            w.s->preemptingStepId = "t.1.0";
        }
        return w;
    }
    // Runs both; `forced` holds S's and M's locks first on both sides, the order that closes the
    // cycle when either side waits blindly.
    void runPair(World& w, bool ownStep, bool forced) {
        // Neither thread passes the latch before the other has arrived. In the forced case they
        // arrive with their first lock already held, so each then goes for what the other holds;
        // otherwise they arrive with none and race from there.
        std::latch both(2);
        std::thread received([&] {
            if (!forced) both.arrive_and_wait();
            // The recovery over all machines expects its caller to hold the step's lock, so it is
            // taken before the call and given back after it.
            w.s->writeLock("received", __LINE__);
            if (forced) both.arrive_and_wait();
            recoverStepWindows(site, w.s, static_cast<FakeMachine*>(nullptr));
            w.s->unLock("received", __LINE__);
        });
        std::thread report([&] {
            if (!forced) both.arrive_and_wait();
            // On this side the caller holds the machine's lock instead, and the step's lock is
            // left to the recovery.
            w.m->lock.p();
            if (forced) both.arrive_and_wait();
            recoverStepWindows(site, ownStep ? w.s : w.t, w.m);
            w.m->lock.v();
        });
        // Both threads use w by reference, so they have to end before the caller checks the counts
        // and builds the next world.
        received.join();
        report.join();
    }
    // Runs the pair `rounds` times on a fresh world each; a round that does not finish within the
    // limit is a deadlock, and the program stops instead of hanging. Unforced rounds let the two
    // sides start together in any order.
    void rounds(bool ownStep, int rounds, bool forcedOnly) {
        // Runs the rounds on another thread so that this one can watch the time. A failed ASSERT
        // returns from the lambda only, which ends the remaining rounds.
        auto done = std::async(std::launch::async, [&] {
            for (int i = 0; i < rounds; ++i) {
                World w = build(ownStep);
                // Unless all rounds are to be forced, even ones are and odd ones aren't: 300
                // rounds give 150 of each.
                runPair(w, ownStep, forcedOnly || i % 2 == 0);
                // S's windows on M are counted once; on T's machine the pair settles to T's own
                // need beyond S's share, and T is recorded as using S's windows.
                if (ownStep) {
                    // 8 would mean that both sides had counted the 4 windows of S, and 0 that each
                    // had left them to the other.
                    ASSERT_EQ(freeCount(w.a), 4) << "round " << i;
                } else {
                    ASSERT_EQ(freeCount(w.a), 2) << "round " << i;
                    ASSERT_EQ(w.a->windowIds().getPreemptingUsingPreemptedWindowCount("t.1.0", "s.1.0"), 4)
                        << "round " << i;
                }
                // N is reached only by the recovery over all machines, so its 3 windows show that
                // this side ran to the end in spite of the meeting on M.
                ASSERT_EQ(freeCount(w.b), 3) << "round " << i;
                ASSERT_EQ(w.s->stepLockValue(), 1);
                ASSERT_EQ(w.m->lock.value(), 1);
            }
        });
        // The limit covers the whole batch of rounds together.
        if (done.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
            ADD_FAILURE() << "the two recoveries deadlocked";
            // Returning isn't possible here: the destructor of a future from std::async waits for
            // its thread, which would hang on the deadlock. Ending the program is the way out.
            std::abort();
        }
        // Passes on an exception thrown in the rounds, which would otherwise go unnoticed.
        done.get();
    }
};

}  // namespace

// The report meets the received step itself while that step's recovery waits for the machine: it
// leaves the machine to that recovery. (Run in the closing order only: when the report comes
// first, both sides count the step on the machine, which is the report's choice of steps.)
TEST_F(RecoveryPairTest, ReportOnTheStepsOwnMachineFinishesAndCountsOnce) { rounds(true, 300, true); }

// Both starting orders are run here, because the result doesn't depend on which side comes first:
// 2 windows free on M, and 4 recorded for T against S.
TEST_F(RecoveryPairTest, ReportRecoveringThePreemptorReadsTheParkedVictim) { rounds(false, 300, false); }
