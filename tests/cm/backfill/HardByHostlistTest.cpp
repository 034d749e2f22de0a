// The backfill placements by host list and by task geometry on the process object's machines:
// machines known to the machine registry (so that host names and aliases resolve) and on
// "serverpath", with their run classes and starters; steps of class "batch" taken in by the
// intake (which orders a task-geometry step's rows) with their candidate maps built by the map
// builder; one attempt's accumulator per call, or the same one handed on as the next network
// fabric gets it. Every call's lock lines are checked to hold one machine lock at a time and to
// give every one back; the accumulator's release gives back every allocation it holds
// (LeakSanitizer checks that nothing stays).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/ClassRec.h"
#include "cm/model/RunClassRec.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmStep.h"
#include "cm/sched/Accumulator.h"
#include "cm/sched/Machine_Allocation.h"
#include "job/AdapterReq.h"
#include "job/GnAdapter.h"
#include "job/Job.h"
#include "job/StepScheduleResult.h"
#include "job/StepVars.h"
#include "support/BackfillPlacement.h"

namespace {

typedef std::vector<std::vector<std::string>> Runs;

// The step asks for the network of adapter "en0".
void needsAdapter(cmStep* s) {
    s->addAdapterReq(new AdapterReq(string("en0"), string("MPI"), 0, 0, AdapterReq::AVERAGE, 1));
}

class Placement : public BackfillSetting {
protected:
    void SetUp() override {
        BackfillSetting::SetUp();
        for (int i = 1; i <= 6; i++) server(("m" + std::to_string(i)).c_str());
    }
    void TearDown() override {
        for (cmMachine* m : resPath) process.RESserverpath.dequeue(m);
        BackfillSetting::TearDown();
    }

    // Every machine of these cases is known to the machine registry.
    cmMachine* server(const char* name, const char* stanza = "default", bool listed = true) {
        return BackfillSetting::server(name, stanza, true, listed);
    }
    cmMachine* at(int i) { return machines[i - 1]; }

    // A waiting step of one-instance nodes with that many tasks each; `prepare` runs before
    // the intake takes it in.
    cmStep* waiting(const std::vector<int>& tasks, const std::function<void(cmStep*)>& prepare = nullptr,
                    cmJob* of = nullptr) {
        cmStep* s = step(of ? of : j, ("s" + std::to_string(++steps)).c_str());
        for (int t : tasks) addNode(s, 1, t);
        if (prepare) prepare(s);
        return add(s);
    }
    // A step whose node i is tied to host-list entry i.
    cmStep* listed(const std::vector<std::string>& hosts, const std::function<void(cmStep*)>& prepare = nullptr,
                   cmJob* of = nullptr) {
        return waiting(
            std::vector<int>(hosts.size(), 1),
            [&](cmStep* s) {
                int i = 0;
                UiLink<Node>* c = nullptr;
                while (Node* n = s->nodes().next(c)) n->hostlist_index = i++;
                for (const std::string& h : hosts) s->host_list.insert(string(h.c_str()));
                if (prepare) prepare(s);
            },
            of);
    }
    // A task-geometry step (its rows ordered by the intake) with its candidate map.
    cmStep* geometry(const std::vector<int>& tasks, const std::function<void(cmStep*)>& prepare = nullptr) {
        cmStep* s = waiting(tasks, [&](cmStep* x) {
            x->task_geometry = "{(0)(1)}";
            if (prepare) prepare(x);
        });
        static const char* const fn = "Placement::geometry";
        gn_lock_write(process.serverpath.lock, fn, "serverpath");
        s->writeLock(fn, __LINE__);
        hard->do_create_vector_map(s);
        s->unLock(fn, __LINE__);
        gn_lock_release(process.serverpath.lock, fn, "serverpath");
        return s;
    }

    // One call on a fresh attempt, or on the attempt as it stands (its reuse state handed on).
    int place(cmStep* s, bool byGeometry, int mode = 0) {
        freshAttempt(s);
        return placeAgain(s, byGeometry, mode);
    }
    int placeAgain(cmStep* s, bool byGeometry, int mode = 0) {
        static const char* const fn = "Placement::place";
        log->clear();
        s->promotableReadLock(fn, __LINE__);
        int rc =
            byGeometry ? hard->schedule_by_task_geometry(s, acc, 0, mode) : hard->schedule_by_hostlist(s, acc, 0, mode);
        s->unLock(fn, __LINE__);
        text = log->all();
        expectOneLockAtATime();
        return rc;
    }
    // Every "Acquired" is followed by the release of the same machine before the next one.
    void expectOneLockAtATime() {
        std::string held;
        size_t at = 0;
        int acquired = 0;
        while ((at = text.find(": ", at)) != std::string::npos) {
            const size_t end = text.find('\n', at);
            const std::string line = text.substr(at, end - at);
            at = end;
            const std::string acq = ": Acquired shared lock for machine ";
            const std::string rel = ": Released lock for machine ";
            if (line.rfind(acq, 0) == 0) {
                EXPECT_EQ(held, "") << "a second lock while one is held";
                held = line.substr(acq.size());
                acquired++;
            } else if (line.rfind(rel, 0) == 0) {
                EXPECT_EQ(held, line.substr(rel.size()));
                held.clear();
            }
        }
        EXPECT_EQ(held, "") << "a lock not given back";
        lockCount = acquired;
    }
    Runs runs() {
        Runs out;
        for (int n = 0; n < acc->max_nodes; n++) {
            out.emplace_back();
            UiLink<Machine_Allocation>* c = nullptr;
            while (Machine_Allocation* a = acc->runlist[n].next(c)) out.back().push_back(a->machine->name().c_str());
        }
        return out;
    }
    static std::vector<std::string> reasons() {
        std::vector<std::string> out;
        for (int i = 0; i < SchedulingReasons::reasons.size(); i++)
            out.push_back(SchedulingReasons::reasons[i].c_str());
        return out;
    }
    cmReservation* reservation(const char* id, const std::vector<int>& members, bool holding = false) {
        std::vector<cmMachine*> held;
        for (int i : members) held.push_back(at(i));
        return reserve(id, held, holding);
    }
    void onReservationPath(const std::vector<int>& members) {
        for (int i : members) {
            EXPECT_EQ(process.RESserverpath.enqueue(at(i), at(i)), 1);
            resPath.push_back(at(i));
        }
    }
    // An adapter "en0" on the machine; busy: another step uses it exclusively now, so it can
    // serve the step in principle but not at present.
    GnAdapter* adapter(cmMachine* m, bool busy) {
        GnAdapter* a = new GnAdapter;
        a->adapterName(string("en0"));
        if (busy) a->exclusiveUse.increaseReal(1);
        m->addAdapter(a);
        return a;
    }

    std::vector<cmMachine*> resPath;
    int lockCount = 0;
    int steps = 0;
};

// ---------------------------------------------------------------------------------------------
// Placement by host list

struct HostCase {
    const char* name;
    std::vector<std::string> hosts;
    // The world before the call and the step's own settings.
    std::function<void(Placement&)> world;
    std::function<void(cmStep*)> prepare;
    int mode;
    int rc;
    Runs runs;
    // SchedulingReasons::reasons after the call, whole; "%s" stands for the step id.
    std::vector<std::string> reasons;
    std::vector<std::string> logged;
    std::vector<std::string> notLogged;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

class HostList : public Placement, public ::testing::WithParamInterface<HostCase> {
public:
    using Placement::adapter;
    using Placement::at;
    using Placement::onReservationPath;
    using Placement::reservation;
    using Placement::server;
};

std::string withStep(const std::string& t, cmStep* s) {
    const size_t at = t.find("%s");
    return at == std::string::npos ? t : t.substr(0, at) + s->id().c_str() + t.substr(at + 2);
}

TEST_P(HostList, PlacesEachNodeOnItsNamedMachine) {
    const HostCase& c = GetParam();
    if (c.world) c.world(*this);
    cmStep* s = listed(c.hosts, c.prepare);
    EXPECT_EQ(place(s, false, c.mode), c.rc);
    EXPECT_EQ(runs(), c.runs);
    std::vector<std::string> expected;
    for (const std::string& r : c.reasons) expected.push_back(withStep(r, s));
    EXPECT_EQ(reasons(), expected);
    for (const std::string& l : c.logged) EXPECT_TRUE(has(text, withStep(l, s))) << l;
    for (const std::string& l : c.notLogged) EXPECT_FALSE(has(text, withStep(l, s))) << l;
    int placed = 0;
    for (const auto& r : c.runs) placed += static_cast<int>(r.size());
    EXPECT_EQ(acc->taskCount(), placed);
    EXPECT_EQ(s->totalTasks, static_cast<int>(c.hosts.size()));
}

const auto busyAdapter = [](Placement& p, int i) {
    static_cast<HostList&>(p).adapter(static_cast<HostList&>(p).at(i), true);
};
const auto freeAdapter = [](Placement& p, int i) {
    static_cast<HostList&>(p).adapter(static_cast<HostList&>(p).at(i), false);
};

INSTANTIATE_TEST_SUITE_P(
    Cases, HostList,
    ::testing::Values(
        HostCase{"named", {"m1", "m3"}, nullptr, nullptr, 0, 0, {{"m1"}, {"m3"}}, {}, {}, {}},
        HostCase{"alias",
                 {"other.example"},
                 [](Placement& p) { static_cast<HostList&>(p).at(3)->addAlias(string("other.example")); },
                 nullptr,
                 0,
                 0,
                 {{"m3"}},
                 {},
                 {},
                 {}},
        // The unknown host stops the later nodes from getting a machine, but their checks run.
        HostCase{
            "unknown host",
            {"m1", "nosuch", "m3"},
            nullptr,
            nullptr,
            0,
            -1,
            {{"m1"}, {}, {}},
            {"Machine nosuch in hostlist is not in the cluster.\n"},
            {"schedule_by_hostlist:Step %s is looking at Machine m3\n", "schedule_by_hostlist: machine m3 mode is"},
            {"Checking resources on machine m3"}},
        // Two refusals: the first alone, then both together; the alias names the machine.
        HostCase{"two refusals",
                 {"nosuch", "away.example"},
                 [](Placement& p) {
                     static_cast<HostList&>(p).server("m7", "default", false)->addAlias(string("away.example"));
                 },
                 nullptr,
                 0,
                 -1,
                 {{}, {}},
                 {"Machine nosuch in hostlist is not in the cluster.\n",
                  "Machine nosuch in hostlist is not in the cluster.\nMachine m7 in hostlist is unavailable.\n"},
                 {},
                 {}},
        // Node 0's entry lies outside the host list: no machine for it and none after it.
        HostCase{"index outside the list",
                 {"m1", "m2"},
                 nullptr,
                 [](cmStep* s) {
                     UiLink<Node>* c = nullptr;
                     s->nodes().next(c)->hostlist_index = 9;
                 },
                 0,
                 -1,
                 {{}, {}},
                 {"Machine  in hostlist is not in the cluster.\n"},
                 {"host list index is 9, machine is \n"},
                 {"Checking resources"}},
        HostCase{"soft binding",
                 {"m1"},
                 [](Placement& p) { static_cast<HostList&>(p).reservation("res.1.r", {3}); },
                 [](cmStep* s) {
                     s->reservation_id = "res.1.r";
                     s->reservation_flags = 8;
                 },
                 0,
                 0,
                 {{"m1"}},
                 {},
                 {},
                 {}},
        HostCase{"firm binding",
                 {"m1", "m3"},
                 [](Placement& p) { static_cast<HostList&>(p).reservation("res.1.r", {3}); },
                 [](cmStep* s) {
                     s->reservation_id = "res.1.r";
                     s->reservation_flags = 4;
                 },
                 0,
                 -1,
                 {{}, {}},
                 {"Machine m1 in hostlist is not in reservation res.1.r.\n"},
                 {"RES(schedule_by_hostlist): Machine m1 is not in reservation res.1.r.\n"},
                 {}},
        // The overlap, affinity and adapter failures end only their own node's turn.
        HostCase{"overlap",
                 {"m1", "m2"},
                 [](Placement& p) { static_cast<HostList&>(p).reservation("res.2.r", {1}, true); },
                 nullptr,
                 0,
                 -1,
                 {{}, {"m2"}},
                 {"This step cannot run on machine m1 because it would overlap with reservation res.2.r\n"},
                 {"RES(schedule_by_hostlist): Step %s: This step cannot run on machine m1"},
                 {}},
        HostCase{"affinity",
                 {"m1", "m2"},
                 [](Placement& p) {
                     static_cast<HostList&>(p).at(1)->set_rset_support_type(RSET_MCM_AFFINITY);
                     static_cast<HostList&>(p).at(2)->set_rset_support_type(RSET_USER_DEFINED);
                 },
                 [](cmStep* s) {
                     s->stepVars()->rset_mode = StepVars::RSET_AFFINITY;
                     s->rset_req.rsetType(RSET_USER_DEFINED);
                 },
                 0,
                 -1,
                 {{}, {"m2"}},
                 {"Machine m1 cannot be used: cannot meet the affinity requirement.\n"},
                 {"MCM check fails in machine m1 for step %s\n",
                  " LOCK: Released lock for cm_machine for machine m1 in Hard::schedule_by_hostlist\n"},
                 {}},
        // m1 has no adapter for the network at all: no other fabric helps.
        HostCase{"adapter check",
                 {"m1", "m2"},
                 [](Placement& p) { freeAdapter(p, 2); },
                 needsAdapter,
                 0,
                 -1,
                 {{}, {"m2"}},
                 {"Machine m1 cannot be used: cannot meet the adapter requirement.\n"},
                 {"Adapter check fails in machine m1 for step %s\n"},
                 {}},
        // m1's adapter could serve but is taken now: another fabric may help.
        HostCase{"adapter shortfall",
                 {"m1", "m2"},
                 [](Placement& p) {
                     busyAdapter(p, 1);
                     freeAdapter(p, 2);
                 },
                 needsAdapter,
                 0,
                 1,
                 {{}, {"m2"}},
                 {"Machine m1 cannot be used: cannot meet the adapter requirement.\n"},
                 {"by_hostlist: There are 1 Node types failed(1 due to adapter resource)",
                  "Machine m1 is marked reusable for step %s.\n"},
                 {"Adapter check fails"}},
        HostCase{"batch step, interactive machine",
                 {"m5i", "m1"},
                 [](Placement& p) { static_cast<HostList&>(p).server("m5i", "inter"); },
                 nullptr,
                 0,
                 -1,
                 {{}, {}},
                 {"Batch step %s cannot run on machine m5i, machine mode is interactive\n"},
                 {"schedule_by_hostlist: machine m5i mode is interactive\n"},
                 {"Checking resources"}},
        // Mode 1: the machine must be on RESserverpath, and neither the overlap test nor the
        // resource check runs (m1 has no starter left).
        HostCase{"reservation selection",
                 {"m1", "m2"},
                 [](Placement& p) {
                     HostList& h = static_cast<HostList&>(p);
                     h.reservation("res.3.r", {1}, true);
                     h.at(1)->max_starters = 0;
                     h.onReservationPath({1});
                 },
                 nullptr,
                 1,
                 -1,
                 {{"m1"}, {}},
                 {"Machine m2 in hostlist is unavailable.\n"},
                 {},
                 {"Checking resources", "overlap"}}),
    [](const ::testing::TestParamInfo<HostCase>& i) {
        std::string n = i.param.name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST_F(Placement, AnInteractiveStepIsRefusedABatchMachine) {
    server("m7b", "bat");
    cmJob* ij = job("schedd.example.2");
    ij->mode = Job::INTERACTIVE;
    cmStep* s = listed({"m7b", "m1"}, nullptr, ij);
    EXPECT_EQ(place(s, false), -1);
    EXPECT_EQ(runs(), (Runs{{}, {}}));
    EXPECT_EQ(reasons(),
              std::vector<std::string>{"Interactive step cannot run on machine m7b, machine mode is batch.\n"});
    EXPECT_TRUE(has(text, "Interactive step " + std::string(s->id().c_str()) + " cannot run on machine m7b"));
}

TEST_F(Placement, AFloatingShortageEndsTheCallBeforeAnyLookup) {
    configure(
        "FLOATING_RESOURCES = lic(1)\n"
        "default: type = machine\n    START = TRUE\n");
    cmStep* s = listed({"m1"}, [](cmStep* x) {
        UiLink<Node>* c = nullptr;
        x->nodes().next(c)->resource_reqs.add("lic", 2);
    });
    EXPECT_EQ(place(s, false), -1);
    EXPECT_EQ(reasons(), std::vector<std::string>{"Floating consumable resources are not sufficient.\n"});
    EXPECT_EQ(runs(), (Runs{{}}));
    EXPECT_EQ(lockCount, 0);
    EXPECT_FALSE(has(text, "host list index is"));
    EXPECT_EQ(s->totalTasks, 0);
}

TEST_F(Placement, AStepWithoutNodesIsPlaced) {
    cmStep* s = listed({});
    EXPECT_EQ(place(s, false), 0);
    EXPECT_EQ(lockCount, 0);
}

TEST_F(Placement, TheNextFabricChecksOnlyWhatCanChange) {
    GnAdapter* en0 = adapter(at(1), true);
    adapter(at(2), false);
    at(2)->max_starters = 0;
    cmStep* s = listed({"m1", "m2"}, needsAdapter);
    // m1: only its adapter is short; m2: no starter, not reusable.
    EXPECT_EQ(place(s, false), -1);
    EXPECT_EQ(runs(), (Runs{{}, {}}));

    // The adapter is free on the next fabric; a reservation now holding m1 is not looked at
    // again, and m2, examined and not reusable, is passed over without a check.
    en0->exclusiveUse.decreaseReal(1);
    reservation("res.4.r", {1}, true);
    SchedulingReasons::reasons = Vector<string>(0, 5);
    EXPECT_EQ(placeAgain(s, false), -1);
    EXPECT_EQ(runs(), (Runs{{"m1"}, {}}));
    EXPECT_TRUE(has(text, "Checking resources on machine m1"));
    EXPECT_FALSE(has(text, "Checking resources on machine m2"));
    EXPECT_FALSE(has(text, "overlap"));
    EXPECT_FALSE(has(text, "machine m1 mode is"));
    EXPECT_TRUE(reasons().empty());
}

// ---------------------------------------------------------------------------------------------
// Placement by task geometry

TEST_F(Placement, TheMasterNodeTakesOnlyAMasterMachine) {
    ClassRec* batch = process.classpath.do_get(const_cast<char*>("batch"));
    batch->flags |= ClassRec::CLASS_MASTER_NODE;
    for (int i : {3, 4}) {
        at(i)->set_master_node_exclusive(1);
        at(i)->virtuallyPreemptedStepCount = 1;
    }
    // Rows 0, 1 and 2 name nodes 0, 1 and 2: the top row starts at 1, so m1 takes node 1 at
    // once; m3 is offered first and takes the master node; m4 is looked at and passed over.
    cmStep* s = geometry({1, 1, 1});
    EXPECT_EQ(place(s, true), 0);
    EXPECT_EQ(runs(), (Runs{{"m3"}, {"m1"}, {"m2"}}));
    EXPECT_TRUE(inOrder(text, {"looking at Machine m3", "looking at Machine m4", "looking at Machine m1"}));
    EXPECT_FALSE(has(text, "Check_all_nodes: Machine m4"));
    EXPECT_FALSE(has(text, "Process_secondary_nodes"));
    EXPECT_EQ(acc->taskCount(), 2);
    EXPECT_EQ(acc->master, 0);
    batch->flags &= ~ClassRec::CLASS_MASTER_NODE;
}

TEST_F(Placement, ARowBelowTheTopRowWaitsForTheTopRow) {
    // Rows: node 0 (four tasks), then node 1 (one). m1 has one starter and may serve row 1
    // only; it waits as a candidate until m2 fills row 0, then the top row moves down to it.
    at(1)->max_starters = 1;
    cmStep* s = geometry({4, 1});
    ASSERT_EQ(s->max_machine_tasks[at(1)->machineIndex()], 1);
    EXPECT_EQ(place(s, true), 0);
    EXPECT_EQ(runs(), (Runs{{"m2"}, {"m1"}}));
    EXPECT_TRUE(inOrder(text, {"Process_secondary_nodes: Step", "Check_all_nodes: Machine m2",
                               "Move_top_row_down: Moving one row down"}));
    EXPECT_EQ(acc->top_row, 2);
    EXPECT_EQ(acc->taskCount(), 5);
}

TEST_F(Placement, PreferencesKeepOthersInReserveForTheEnd) {
    // A text far beyond 4096 characters that holds on m2 only at its very end.
    std::string longText;
    for (int i = 0; i < 600; i++) longText += "(Machine == \"zz\") || ";
    longText += "(Machine == \"m2\")";
    struct Case {
        const char* name;
        std::string preference;
        Runs runs;
        int reserve;
    };
    const std::vector<Case> cases = {
        // m4 is preferred: m1 to m3 wait in reserve, m4 is placed.
        {"preferred found", "Machine == \"m4\"", {{"m4"}}, 3},
        // None is preferred: the walk ends short and the reserve supplies the first.
        {"none preferred", "Machine == \"zz\"", {{"m1"}}, 5},
        {"long text", longText, {{"m2"}}, 1},
        // Closing the parenthesis cannot make every machine preferred: the text is refused and
        // none counts as preferred.
        {"reshaping text", "1) || (1", {{"m1"}}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cmStep* s = geometry({1}, [&](cmStep* x) {
            UiLink<Node>* cur = nullptr;
            Node* n = x->nodes().next(cur);
            n->preferences = c.preference.c_str();
            n->preference_count = 1;
        });
        EXPECT_EQ(place(s, true), 0);
        EXPECT_EQ(runs(), c.runs);
        EXPECT_EQ(acc->non_pref_list[0].count, c.reserve);
        EXPECT_TRUE(has(text, "has preference - machine m1 is saved in non pref. list, seq 0"));
    }
    EXPECT_TRUE(has(text, "has preferences which cannot yet be determined"));
}

TEST_F(Placement, ThePreferenceIsTracedAsEvaluated) {
    cmStep* s = geometry({1}, [](cmStep* x) {
        UiLink<Node>* cur = nullptr;
        Node* n = x->nodes().next(cur);
        n->preferences = "Machine == \"m2\"";
        n->preference_count = 1;
    });
    EXPECT_EQ(place(s, true), 0);
    const std::string sid = s->id().c_str();
    EXPECT_TRUE(inOrder(text, {"Step " + sid + " has preferences PREFERENCES = (Machine == \"m2\"), prefer = 0 \n",
                               "Step " + sid + " has preferences PREFERENCES = (Machine == \"m2\"), prefer = 1 \n"}));
}

TEST_F(Placement, TheWalkOffersVirtuallyPreemptedMachinesFirst) {
    at(5)->virtuallyPreemptedStepCount = 1;
    cmStep* s = geometry({1});
    EXPECT_EQ(place(s, true), 0);
    EXPECT_EQ(runs(), (Runs{{"m5"}}));
    EXPECT_FALSE(has(text, "looking at Machine m1"));
    EXPECT_EQ(lockCount, 1);
}

TEST_F(Placement, RowsAMachineCannotServeArePassedOver) {
    struct Case {
        const char* name;
        std::function<void(cmStep*)> change;
        int rc;
        Runs runs;
    };
    const std::vector<Case> cases = {
        // m1's first row lies beyond the step's rows: it is examined and left.
        {"qualified above every row",
         [&](cmStep* s) { s->max_machine_tasks[at(1)->machineIndex()] = 5; },
         0,
         {{"m2"}, {"m3"}}},
        // A machine the map gave no row, however it got into the candidates.
        {"no row", [&](cmStep* s) { s->max_machine_tasks[at(1)->machineIndex()] = -1; }, 0, {{"m2"}, {"m3"}}},
        // Row 1 names no node of the step: node 1 never gets a machine.
        {"row naming no node", [](cmStep* s) { s->node_order[1] = 7; }, -1, {{"m1"}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cmStep* s = geometry({1, 1});
        c.change(s);
        EXPECT_EQ(place(s, true), c.rc);
        EXPECT_EQ(runs(), c.runs);
        EXPECT_TRUE(has(text, "looking at Machine m1"));
    }
    EXPECT_TRUE(has(text, "by_task_geo: Node 1 has 0 reusable machines, requires 1 as minimal.\n"));
    EXPECT_TRUE(has(text, "\tNo need to try next fabric.\n"));
}

TEST_F(Placement, AGeometryStepShortOfAdaptersOnOneFabricIsPlacedOnTheNext) {
    std::vector<GnAdapter*> en0;
    for (int i = 1; i <= 6; i++) en0.push_back(adapter(at(i), true));
    cmStep* s = geometry({1, 1}, needsAdapter);
    // Every machine fits both nodes but for its adapter: another fabric may help.
    EXPECT_EQ(place(s, true), 1);
    EXPECT_EQ(runs(), (Runs{{}, {}}));
    EXPECT_TRUE(has(text, "by_task_geo: Node 1 has 6 reusable machines, requires 1 as minimal.\n"));
    // On the next fabric the adapters serve; the machines are known reusable for both nodes.
    for (GnAdapter* a : en0) a->exclusiveUse.decreaseReal(1);
    EXPECT_EQ(placeAgain(s, true), 0);
    EXPECT_EQ(runs(), (Runs{{"m1"}, {"m2"}}));
}

}  // namespace
