// The backfill placement by nodes on the process object's machines: machines on "serverpath"
// with their run classes and starters, steps of class "batch" with their candidate maps built by
// the map builder, and one attempt's accumulator per call. Each case ends with every machine
// group's cache emptied and every allocation given back (the accumulator's release frees them;
// LeakSanitizer checks that nothing stays).

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/ClassRec.h"
#include "cm/model/RunClassRec.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmMachineGroup.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmStep.h"
#include "cm/sched/Accumulator.h"
#include "cm/sched/Machine_Allocation.h"
#include "job/StepScheduleResult.h"
#include "job/StepVars.h"
#include "support/BackfillPlacement.h"

namespace {

struct Shape {
    int min;
    int max;
    int tasks = 1;
};

class ByNodes : public BackfillPlacement {
protected:
    void SetUp() override {
        BackfillPlacement::SetUp();
        for (int i = 1; i <= 6; i++) servers.push_back(server(("m" + std::to_string(i)).c_str()));
    }
    void TearDown() override {
        if (acc) acc->rel_ref("test");
        acc = nullptr;
        for (cmMachineGroup* g : groups) {
            process.globalMachineGroup.remove(g->number);
            g->rel_ref("table");
        }
        for (cmMachine* m : servers) m->setMachineGroup(nullptr);
        BackfillPlacement::TearDown();
    }

    cmMachine* at(int i) { return servers[i - 1]; }

    // A waiting step with one node per shape; `prepare` runs before the step is queued.
    cmStep* waiting(const std::vector<Shape>& shapes, const std::function<void(cmStep*)>& prepare = nullptr) {
        cmStep* s = step(j, ("s" + std::to_string(++steps)).c_str());
        for (const Shape& sh : shapes) addNode(s, sh.min, sh.tasks)->max_instances = sh.max;
        if (prepare) prepare(s);
        return add(s);
    }
    // The candidate map as the map builder makes it, then node n narrowed to `only` (machine
    // numbers 1..6) where a case names them.
    void map(cmStep* s, const std::vector<std::vector<int>>& only = {}) {
        static const char* const fn = "ByNodes::map";
        gn_lock_write(process.serverpath.lock, fn, "serverpath");
        s->writeLock(fn, __LINE__);
        hard->do_create_vector_map(s);
        s->unLock(fn, __LINE__);
        gn_lock_release(process.serverpath.lock, fn, "serverpath");
        for (size_t n = 0; n < only.size(); n++) {
            if (only[n].empty()) continue;
            BitVector* v = s->step_vector[static_cast<int>(n)];
            for (int i = 1; i <= 6; i++)
                if (std::find(only[n].begin(), only[n].end(), i) == only[n].end()) v->clear(at(i)->machineIndex());
        }
        s->max_tasks_bound = 1000;
    }
    // One call on a fresh attempt (the attempt of the previous call is given back first).
    int place(cmStep* s, int mode = 0) {
        freshAttempt(s);
        return placeAgain(s, mode);
    }
    // A call on the attempt as it stands (its reuse state inherited).
    int placeAgain(cmStep* s, int mode = 0) {
        static const char* const fn = "ByNodes::place";
        log->clear();
        s->promotableReadLock(fn, __LINE__);
        int rc = hard->schedule_by_nodes(s, acc, 0, mode);
        s->unLock(fn, __LINE__);
        text = log->all();
        expectCachesEmpty();
        return rc;
    }
    cmMachineGroup* group(const std::vector<cmMachine*>& members) {
        cmMachineGroup* g = new cmMachineGroup;
        g->get_ref("table");
        g->number = static_cast<int>(groups.size()) + 1;
        g->name = string("mg") + string(g->number);
        process.globalMachineGroup.insert(g->number, g);
        for (cmMachine* m : members) {
            if (m->machineIndex() >= g->members.size()) g->members.resize(m->machineIndex() + 1);
            g->members.set(m->machineIndex());
            g->machines.insert(m->machineIndex(), m);
            m->setMachineGroup(g);
        }
        groups.push_back(g);
        return g;
    }
    // Between calls every group holds -255 and no sample in each entry, and only the
    // references of the table and its members.
    void expectCachesEmpty() {
        for (cmMachineGroup* g : groups) {
            for (int rc : g->sampleRcs) EXPECT_EQ(rc, -255) << g->name.c_str();
            for (CountedRecord* a : g->sampleMachAllocs) EXPECT_EQ(a, nullptr) << g->name.c_str();
            EXPECT_EQ(g->display_ref(), 1 + static_cast<int>(g->machines.size())) << g->name.c_str();
        }
    }
    cmReservation* reservation(const char* id, const std::vector<int>& members) {
        std::vector<cmMachine*> held;
        for (int i : members) held.push_back(at(i));
        return BackfillPlacement::reservation(id, held);
    }

    std::vector<cmMachine*> servers;
    std::vector<cmMachineGroup*> groups;
    int steps = 0;
};

// ---------------------------------------------------------------------------------------------
// Placement on six machines

TEST_F(ByNodes, TooFewCandidatesEndAtOnceUnlessTheStepScalesAcross) {
    for (bool across : {false, true}) {
        SCOPED_TRACE(across ? "scale-across" : "ordinary");
        cmStep* s = waiting({{2, 2}, {2, 2}}, [&](cmStep* x) {
            if (across) x->stepVars()->flags |= StepVars::SCALE_ACROSS;
        });
        map(s, {{1, 2, 3}, {1, 2, 3}});
        const int rc = place(s);
        ASSERT_NE(result.globalResult(), nullptr);
        EXPECT_EQ(result.globalResult()->number, 714);
        const std::string why = "Not enough machines to start step " + std::string(s->id().c_str()) +
                                ", available = 3, needed = 4\n";
        EXPECT_TRUE(reason(why));
        if (!across) {
            EXPECT_EQ(rc, -1);
            EXPECT_FALSE(has(text, "lock for machine"));
            EXPECT_FALSE(has(text, "is looking at Machine"));
        } else {
            EXPECT_TRUE(has(text, "Requesting shared lock for machine m1."));
            EXPECT_TRUE(has(text, "is looking at Machine m3"));
        }
    }
}

TEST_F(ByNodes, WalkOrderMastersAndBounds) {
    // A machine late in the path with a virtually preempted step is offered first.
    {
        at(6)->virtuallyPreemptedStepCount = 1;
        cmStep* s = waiting({{1, 1}});
        map(s);
        EXPECT_EQ(place(s), 0);
        EXPECT_EQ(run(0), std::vector<std::string>{"m6"});
        EXPECT_FALSE(has(text, "looking at Machine m1"));
        at(6)->virtuallyPreemptedStepCount = 0;
    }
    // A machine two nodes accept goes to node 0; node 1 takes the next.
    {
        cmStep* s = waiting({{1, 1}, {1, 1}});
        map(s);
        EXPECT_EQ(place(s), 0);
        EXPECT_EQ(run(0), std::vector<std::string>{"m1"});
        EXPECT_EQ(run(1), std::vector<std::string>{"m2"});
    }
    // min 2, max 8 and a bound of 5 tasks: five machines, then the walk ends and the minimum
    // accepts the placement.
    {
        cmStep* s = waiting({{2, 8}});
        map(s);
        s->max_tasks_bound = 5;
        EXPECT_EQ(place(s), 0);
        EXPECT_EQ(run(0).size(), 5u);
        EXPECT_EQ(acc->taskCount(), 5);
        // The sixth fitting machine is examined and ends the walk.
        EXPECT_TRUE(has(text, "looking at Machine m6"));
    }
    // A fixed count whose tasks would pass the bound ends the walk: min = max = 2, bound 1.
    {
        cmStep* s = waiting({{2, 2}});
        map(s);
        s->max_tasks_bound = 1;
        EXPECT_NE(place(s), 0);
        EXPECT_LE(acc->taskCount(), 1);
        EXPECT_EQ(run(0).size(), 1u);
        EXPECT_FALSE(has(text, "looking at Machine m3"));
        EXPECT_TRUE(has(text, "assigned_tasks(2) exceeded max_cluster_tasks_virtual(1)."));
    }
}

TEST_F(ByNodes, MasterMachineStandsFirstAndCountsNoTasks) {
    ClassRec* batch = process.classpath.do_get(const_cast<char*>("batch"));
    batch->flags |= ClassRec::CLASS_MASTER_NODE;
    at(3)->set_master_node_exclusive(1);
    {
        cmStep* s = waiting({{2, 2, 3}});
        map(s);
        EXPECT_EQ(place(s), 0);
        EXPECT_EQ(run(0), (std::vector<std::string>{"m3", "m1"}));
        EXPECT_EQ(acc->taskCount(), 3);
        EXPECT_EQ(acc->master, 0);
    }
    // Two one-machine nodes: the ordinary m1 fills node 0, the master may serve node 0 only.
    {
        cmStep* s = waiting({{1, 1}, {1, 1}});
        map(s, {{1, 3}, {1, 3}});
        EXPECT_EQ(place(s), -1);
        EXPECT_EQ(run(0), std::vector<std::string>{"m1"});
        EXPECT_TRUE(run(1).empty());
        EXPECT_TRUE(has(text, "\tNo need to try next fabric.\n"));
    }
    batch->flags &= ~ClassRec::CLASS_MASTER_NODE;
    at(3)->set_master_node_exclusive(0);
}

TEST_F(ByNodes, PreferencesTopUpFromTheNonPreferredInWalkOrder) {
    cmStep* s = waiting({{2, 2}}, [](cmStep* x) {
        UiLink<Node>* c = nullptr;
        Node* n = x->nodes().next(c);
        n->preferences = "Machine == \"m3\"";
        n->preference_count = 1;
    });
    map(s, {{1, 2, 3}});
    EXPECT_EQ(place(s), 0);
    EXPECT_EQ(run(0), (std::vector<std::string>{"m3", "m1"}));
    EXPECT_EQ(acc->non_pref_list[0].count, 1);
    EXPECT_TRUE(has(text, "calling preference_nodes"));
}

TEST_F(ByNodes, PreferenceTextIsEvaluatedWholeAndNeverReshaped) {
    // A text far beyond 4096 characters that holds on m2 only at its very end.
    std::string longText;
    for (int i = 0; i < 600; i++) longText += "(Machine == \"zz\") || ";
    longText += "(Machine == \"m2\")";
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> run;
    };
    const std::vector<Case> cases = {
        {"long text", longText, {"m2", "m1"}},
        // Closing the parenthesis cannot turn a false preference true: the text is refused and
        // every machine counts as not preferred.
        {"reshaping text", "1) || (1", {"m1", "m2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cmStep* s = waiting({{2, 2}}, [&](cmStep* x) {
            UiLink<Node>* cur = nullptr;
            Node* n = x->nodes().next(cur);
            n->preferences = c.text.c_str();
            n->preference_count = 1;
        });
        map(s, {{1, 2}});
        EXPECT_EQ(place(s), 0);
        EXPECT_EQ(run(0), c.run);
    }
    EXPECT_TRUE(has(text, "has preferences which cannot yet be determined"));
}

// ---------------------------------------------------------------------------------------------
// The machine-group result cache

TEST_F(ByNodes, IdleMembersOfAGroupShareOneVerdict) {
    group({at(1), at(2)});
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failure" : "success");
        cmStep* s = waiting({{2, 2}}, [](cmStep* x) { x->node_usage = Step::NOT_SHARED; });
        map(s, {{1, 2, 3}});
        if (fails) at(1)->max_starters = at(2)->max_starters = 0;
        const int rc = place(s);
        const std::string code = fails ? "-1" : "0";
        EXPECT_TRUE(inOrder(text, {"by_nodes: save to   mg mg1, sampleMachAllocs[0] <== m1, rc = " + code,
                                   "by_nodes: pick from mg mg1, sampleMachAllocs[0] ==> m2, rc = " + code}));
        EXPECT_FALSE(has(text, "Checking resources on machine m2"));
        if (!fails) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(run(0), (std::vector<std::string>{"m1", "m2"}));
        } else {
            EXPECT_NE(rc, 0);
            at(1)->max_starters = at(2)->max_starters = 8;
        }
    }
}

TEST_F(ByNodes, APendingOrSharedMemberRunsItsOwnChecks) {
    cmMachineGroup* g = group({at(1), at(2)});
    {
        g->setPending(at(2));
        cmStep* s = waiting({{2, 2}}, [](cmStep* x) { x->node_usage = Step::NOT_SHARED; });
        map(s, {{1, 2, 3}});
        EXPECT_EQ(place(s), 0);
        EXPECT_TRUE(has(text, "by_nodes: save to   mg mg1, sampleMachAllocs[0] <== m1"));
        EXPECT_TRUE(has(text, "Checking resources on machine m2"));
        EXPECT_FALSE(has(text, "pick from mg"));
        EXPECT_FALSE(has(text, "<== m2"));
        g->unsetPending(at(2));
    }
    {
        // A shared step on machines that are not exclusive caches nothing.
        cmStep* s = waiting({{2, 2}});
        map(s, {{1, 2, 3}});
        EXPECT_EQ(place(s), 0);
        EXPECT_FALSE(has(text, "save to   mg"));
    }
}

// ---------------------------------------------------------------------------------------------
// Reservations

TEST_F(ByNodes, AReservationHoldingAMachineKeepsTheStepOff) {
    cmReservation* r = reservation("res.1.r", {1});
    process.active_reservation_path.enqueue(r, r);
    at(1)->reservation_use.increaseReal(1);
    cmStep* s = waiting({{1, 1}});
    map(s);
    EXPECT_EQ(place(s), 0);
    EXPECT_EQ(run(0), std::vector<std::string>{"m2"});
    EXPECT_TRUE(reason("This step cannot run on machine m1 because it would overlap with reservation res.1.r\n"));
    EXPECT_TRUE(has(text, "RES(schedule_by_nodes): Step "));
    // Selecting machines for a reservation tests neither the overlap nor the capacity. (A new
    // step: a promotable read hold released unpromoted keeps its step from a second one.)
    SchedulingReasons::reasons = Vector<string>(0, 5);
    cmStep* t = waiting({{1, 1}});
    map(t);
    at(1)->max_starters = 0;
    for (int i : {1, 2}) EXPECT_EQ(process.RESserverpath.enqueue(at(i), at(i)), 1);
    EXPECT_EQ(place(t, 1), 0);
    EXPECT_EQ(process.current_machine_path, &process.RESserverpath);
    for (int i : {1, 2}) process.RESserverpath.dequeue(at(i));
    EXPECT_EQ(run(0), std::vector<std::string>{"m1"});
    EXPECT_FALSE(has(text, "Checking resources on machine"));
    EXPECT_FALSE(reason("This step cannot run on machine m1 because it would overlap with reservation res.1.r\n"));
    at(1)->reservation_use.decreaseReal(1);
    process.active_reservation_path.dequeue(r);
}

TEST_F(ByNodes, AFirmBoundStepTakesOnlyTheReservationsMachines) {
    reservation("res.2.r", {3, 4});
    for (int binding : {4, 8}) {
        SCOPED_TRACE(binding);
        cmStep* s = waiting({{2, 2}}, [&](cmStep* x) {
            x->reservation_id = "res.2.r";
            x->reservation_flags = binding;
        });
        map(s);
        EXPECT_EQ(place(s), 0);
        if (binding == 4) {
            EXPECT_EQ(run(0), (std::vector<std::string>{"m3", "m4"}));
            EXPECT_TRUE(reason("Machine m1 is not in reservation res.2.r.\n"));
        } else {
            EXPECT_EQ(run(0), (std::vector<std::string>{"m1", "m2"}));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Whether another fabric may help

TEST_F(ByNodes, ReusableCountsDecideWhetherAnotherFabricHelps) {
    // Node 0 takes three machines and node 1 has one: no fabric can give node 1 two.
    {
        cmStep* s = waiting({{2, 3}, {2, 2}});
        map(s, {{1, 2, 3}, {4}});
        EXPECT_EQ(place(s), -1);
        EXPECT_TRUE(inOrder(text, {"by_nodes: Node 0 has 3 reusable machines, requires 2 as minimal.\n",
                                   "by_nodes: Node 1 has 1 reusable machines, requires 2 as minimal.\n",
                                   "\tNo need to try next fabric.\n"}));
    }
    // Node 1 has one machine of its own and one marked on an earlier fabric: try the next.
    {
        cmStep* s = waiting({{2, 2}, {2, 2}});
        map(s, {{1, 2}, {3, 4}});
        at(4)->max_starters = 0;
        if (acc) acc->rel_ref("test");
        acc = new Accumulator(2);
        acc->get_ref("test");
        acc->reusable[1] = new BitVector(64, 0);
        acc->reusable[1]->set(at(5)->machineIndex());
        EXPECT_EQ(placeAgain(s), 1);
        EXPECT_TRUE(has(text, "by_nodes: Node 1 has 2 reusable machines, requires 2 as minimal.\n"));
        EXPECT_FALSE(has(text, "No need to try next fabric"));
        at(4)->max_starters = 8;
    }
}

TEST_F(ByNodes, ATorusStepFindsNoPartitionAndFails) {
    cmStep* s = waiting({{1, 1}});
    map(s);
    s->job_type = Step::TORUS_JOB;
    EXPECT_EQ(place(s), 1);
    EXPECT_EQ(run(0), std::vector<std::string>{"m1"});
    EXPECT_TRUE(has(text, "MH: not enough meshara resources for step " + std::string(s->id().c_str())));
    EXPECT_TRUE(has(text, "Promoted to Step write lock"));
    ASSERT_NE(result.globalResult(), nullptr);
    EXPECT_EQ(result.globalResult()->number, 714);
    // The torus selection's own reason stands; the placement adds none of its own.
    EXPECT_TRUE(reason("There is no torus machine to run step " + std::string(s->id().c_str()) + ".\n"));
    EXPECT_FALSE(reason("Not enough machines to start step " + std::string(s->id().c_str()) +
                        ", available = 1, needed = 1\n"));
}

}  // namespace
