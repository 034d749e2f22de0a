// The backfill placement by nodes on the process object's machines (support/BackfillPlacement.h):
// steps of one node shape per node, their maps narrowed per node where a case names machines.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "job/VirtualSpaces.h"
#include "support/BackfillPlacement.h"

namespace {

using ByNodes = BackfillPlacement;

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

// Four of the six machines are used exclusively by other steps. The count of the machines no
// other step holds is walked once and given again to the next step that asks it of the same
// machines in the same state; whatever it read changes, it is walked again.
TEST_F(ByNodes, TheCountOfUnheldMachinesIsWalkedAgainOnlyWhenWhatItReadChanged) {
    for (int i = 1; i <= 4; i++) at(i)->exclusive_use.setReal(1);
    VirtualSpaces& vs = virtual_spaces();
    struct Case {
        const char* what;
        std::function<void()> change;
        bool notShared;
        std::vector<int> only;  // the candidates, all six when empty
        int available;
        bool walked;
    };
    const Case cases[] = {
        {"the first step", [] {}, false, {}, 2, true},
        {"the next step of the same shape", [] {}, false, {}, 2, false},
        {"a machine taken in the range", [&] { at(5)->exclusive_use.increaseVirtual(1); }, false, {}, 1, true},
        {"and again", [] {}, false, {}, 1, false},
        {"the machine given back", [&] { at(5)->exclusive_use.decreaseVirtual(1); }, false, {}, 2, true},
        {"a step that asks for machines of its own", [] {}, true, {}, 2, true},
        {"a step running on a free machine", [&] { at(6)->steps_running.increaseReal(1); }, true, {}, 1, true},
        {"fewer candidates", [&] { at(6)->steps_running.decreaseReal(1); }, false, {1, 2, 3, 4, 5}, 1, true},
        {"a range of two spaces",
         [&] {
             vs.reserveSpaces(2);
             vs.count = 2;
             vs.last = 1;
         },
         false, {}, 2, true},
        {"the range of one space again",
         [&] {
             vs.last = 0;
             vs.count = 1;
         },
         false, {}, 2, true},
        {"the next pass", [&] { setUpPassAt(1000); }, false, {}, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        cmStep* s = waiting({{3, 3}}, [&](cmStep* x) {
            if (c.notShared) x->node_usage = Step::NOT_SHARED_STEP;
        });
        map(s, {c.only});
        EXPECT_EQ(place(s), -1);
        const std::string why = std::string("Not enough ") +
                                (c.notShared ? "idle machines" : "machines not used exclusively by other steps") +
                                " to start step " + s->id().c_str() + ", available = " + std::to_string(c.available) +
                                ", needed = 3\n";
        EXPECT_TRUE(reason(why)) << why;
        EXPECT_EQ(has(text, "Requesting shared lock for machine"), c.walked) << text;
        EXPECT_FALSE(has(text, "is looking at Machine"));
    }
}

TEST_F(ByNodes, ATorusStepWithoutTorusSupportFindsNoPartitionAndFails) {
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
    EXPECT_TRUE(reason("No resource available. Meshara is not configured.\n"));
    EXPECT_FALSE(reason("Not enough machines to start step " + std::string(s->id().c_str()) +
                        ", available = 1, needed = 1\n"));
}

}  // namespace
