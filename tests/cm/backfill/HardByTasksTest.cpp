// The backfill placements of a step that asks for tasks, packing (blocking unlimited) and
// blocking by a factor, on the process object's machines (support/BackfillPlacement.h). A
// machine's free task slots are its MAX_STARTERS; its run class allows 8.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "job/AdapterReq.h"
#include "support/BackfillPlacement.h"
#include "support/CountingAdapter.h"

namespace {

// Machine name and task count in the order of the run list, so comparing two of these checks which
// machine was taken first as well as how many tasks it got.
typedef std::vector<std::pair<std::string, int>> Placed;

// One row of the tables that check() runs. In the tables here rc is 0 when every task is placed, 1
// when tasks are left over but some machine counts as reusable, and -1 when no machine does.
struct Case {
    const char* name;
    int tasks;
    int factor;                    // 0 packing, else blocking by it
    std::vector<int> free;         // free slots of m1, m2, ...
    std::vector<int> candidates;   // node 0's candidates among m1..m6; empty: all
    int bound;                     // the attempt's task bound
    // Runs last before the placement, so it can change the map and the bound that check() has set;
    // null leaves them alone.
    std::function<void(cmStep*)> prepare;  // after the map
    int rc;
    Placed placed;
    // Pieces of log text, each searched for after the end of the one before. A "%s" stands for the
    // step's id, which is known only once the step exists.
    std::vector<std::string> lines;    // in this order in the log
    std::vector<std::string> reasons;  // among the scheduling reasons
    std::vector<std::string> absent;   // nowhere in the log
};

// Fixture for both task placements. tasksStep() picks the strategy along with the step, the test
// narrows the map and the slots, and place() leaves its result in the accumulator, the log and the
// scheduling reasons, which check() compares with a Case.
class ByTasks : public BackfillPlacement {
protected:
    // A step of `tasks` tasks in its first node: packed (factor 0) or blocked by `factor`.
    cmStep* tasksStep(int tasks, int factor, const std::function<void(cmStep*)>& prepare = nullptr) {
        // Building a step also switches the fixture's strategy, so a test that changes between
        // packing and blocking needs a new step from here before place().
        strategy = factor == 0 ? &Hard::schedule_by_packing : &Hard::schedule_by_blocking;
        return waiting({{tasks, tasks}}, [&](cmStep* x) {
            // Blocked steps get 2 here whatever the factor; the size of a block comes from
            // blocking_factor, as the log line "has blocking factor = 4" of the ten by four case
            // shows.
            x->stepVars()->blocking = factor == 0 ? StepVars::BLOCKING_UNLIMITED : 2;
            x->stepVars()->blocking_factor = factor;
            // This prepare runs while the step is being built, before map(), unlike the one in
            // Case.
            if (prepare) prepare(x);
        });
    }
    // Sets all six machines back to 8 first, so counts from an earlier case or factor do not
    // linger. slots({2, 2}) gives m1 and m2 two slots and leaves m3 to m6 at 8. The list may hold
    // at most six entries.
    void slots(const std::vector<int>& free) {
        for (int i = 1; i <= 6; i++) at(i)->max_starters = 8;
        for (size_t i = 0; i < free.size(); i++) at(static_cast<int>(i) + 1)->max_starters = free[i];
    }
    // Node 0's run list: machine and tasks.
    Placed placed() {
        Placed out;
        UiLink<Machine_Allocation>* c = nullptr;
        while (Machine_Allocation* a = acc->runlist[0].next(c)) out.emplace_back(a->machine->name().c_str(), a->runs);
        return out;
    }
    std::string id(cmStep* s) { return s->id().c_str(); }

    // Runs one case from a fresh step. Beyond the expected placement it checks the bookkeeping:
    // the task sum, the tasks left over, and the balance of references taken and released as the
    // log records them.
    void check(const Case& c) {
        SCOPED_TRACE(c.name);
        // The reasons are shared between placements; without the reset a text left by an earlier
        // case could satisfy this one.
        SchedulingReasons::reasons = Vector<string>(0, 5);
        slots(c.free);
        cmStep* s = tasksStep(c.tasks, c.factor);
        map(s, {c.candidates});
        s->max_tasks_bound = c.bound;
        // Has to follow map(): the "no candidate" case empties the candidate map that map()
        // filled.
        if (c.prepare) c.prepare(s);
        const int rc = place(s);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(placed(), c.placed);
        int sum = 0;
        for (const auto& p : c.placed) sum += p.second;
        EXPECT_EQ(acc->taskCount(), sum);
        // workers holds the tasks still without a machine: 10 tasks under a bound of 7 leave 3.
        EXPECT_EQ(acc->workers, c.tasks - sum);
        std::vector<std::string> lines;
        for (std::string l : c.lines) {
            size_t at = l.find("%s");
            // Replaces the first "%s" only, and in a copy, since the case is const.
            if (at != std::string::npos) l.replace(at, 2, id(s));
            lines.push_back(l);
        }
        size_t from = 0;
        for (const std::string& l : lines) {
            size_t found = text.find(l, from);
            EXPECT_NE(found, std::string::npos) << "not found in order: " << l;
            // Moving past the match enforces the order. After a miss the position stays, so the
            // remaining lines are still checked from the last one found.
            if (found != std::string::npos) from = found + l.size();
        }
        for (const std::string& r : c.reasons) EXPECT_TRUE(reason(r)) << r;
        for (const std::string& a : c.absent) EXPECT_FALSE(has(text, a)) << a;
        if (rc != 0) {
            ASSERT_NE(result.globalResult(), nullptr);
            // The ASSERT above leaves check() when there is no result, so this never dereferences
            // null, but the reference balance below is then skipped too.
            EXPECT_EQ(result.globalResult()->number, 714);
        }
        // Every allocation the call made was handed to the run list or given back.
        const std::string own = c.factor == 0 ? "int Hard::schedule_by_packing(cmStep*, Accumulator*, uint64_t, int)"
                                              : "int Hard::schedule_by_blocking(cmStep*, Accumulator*, uint64_t, int)";
        // An allocation's first reference is logged under the placement's own signature.
        const int made = count(text, "incremented to 1, label " + own + ".");
        // The last reference goes either in the placement itself or in delete_list(). What remains
        // must equal the machines in the run list: 2 for ten by four on two, 0 when nothing was
        // placed.
        const int released = count(text, "decremented to 0, label " + own + ".") +
                             count(text, "decremented to 0, label void Machine_Tasks::delete_list().");
        EXPECT_EQ(made - released, static_cast<int>(c.placed.size()));
        if (c.factor != 0) {
            // Blocking also takes one reference labelled "initial" per bit of NumberOfBits and
            // drops each under "out", so both counts must match that size exactly, on failing
            // paths as well.
            EXPECT_EQ(count(text, "incremented to 1, label initial."), hard->NumberOfBits);
            EXPECT_EQ(count(text, "decremented to 0, label out."), hard->NumberOfBits);
        }
    }

    // Machines m1 and m2 with an adapter of no room, and the step asking for one.
    void adapterShortage(cmStep* s) {
        // The adapters stay on m1 and m2 for the rest of the test. Later cases are not affected
        // because their steps ask for no adapter.
        for (int i : {1, 2}) at(i)->addAdapter(new CountingAdapter("en0", 0));
        s->addAdapterReq(new AdapterReq(string("en0"), string("MPI"), 0, 0, AdapterReq::AVERAGE, 1));
    }
};

// ---------------------------------------------------------------------------------------------
// Packing

TEST_F(ByTasks, PackingFillsTheMachinesWithTheMostFreeSlotsFirst) {
    // The underscore keeps the name apart from the keyword short.
    const std::string short_ = "Not enough resources to run all tasks.\n";
    // Slots of 4, 6 and 4 are filled in the order 6, 4, 4: ten tasks go 6 to m2 and 4 to m1, which
    // comes before m3 in the path, and m3 is never reached. With a bound of 7, m2 still takes 6
    // but m1 only 1, and the 3 tasks left make the result 1.
    const std::vector<Case> cases = {
        {"six four four", 10, 0, {4, 6, 4}, {1, 2, 3}, 1000, nullptr, 0,
         {{"m2", 6}, {"m1", 4}},
         {"Machine m2[", "] assigned 6 tasks, tasks remaining = 4, remaining actual = 4\n", "Machine m1[",
          "] assigned 4 tasks, tasks remaining = 0, remaining actual = 0\n",
          "schedule_by_packing: Step %s can start 10 tasks, still needed 10\n"},
         {},
         {short_, "Machine m3["}},
        {"bound below the tasks", 10, 0, {4, 6, 4}, {1, 2, 3}, 7, nullptr, 1,
         {{"m2", 6}, {"m1", 1}},
         {"remaining actual = 0\n", "schedule_by_packing: Step %s can start 7 tasks, still needed 10\n",
          "by_packing: Node 0 has    reusable machines, requires 1 as minimal.\n"},
         {short_},
         {"No need to try next fabric"}},
        {"adapter shortage alone", 4, 0, {8, 8}, {1, 2}, 1000, [this](cmStep* s) { adapterShortage(s); }, 1, {},
         {"Machine m1 is marked reusable", "Machine m2 is marked reusable",
          "by_packing: Node 0 has    reusable machines"},
         {short_, "Machine m1 cannot be used: adapter requirement cannot be met.\n"},
         {"assigned"}},
        // m5 has a virtually preempted step: equal slots keep the first pass ahead, then path order.
        {"equal slots", 8, 0, {4, 4, 8, 8, 4}, {1, 2, 5}, 1000,
         [this](cmStep*) { at(5)->virtuallyPreemptedStepCount = 1; }, 0,
         {{"m5", 4}, {"m1", 4}},
         {},
         {},
         {"Machine m2["}},
        {"no candidate", 3, 0, {}, {}, 1000, [](cmStep* s) { s->step_vector[0]->reset(0); }, -1, {},
         {"by_packing: Node 0 has NO reusable machines, requires 1 as minimal.\n", "\tNo need to try next fabric.\n"},
         {short_},
         {"lock for machine"}},
    };
    for (const Case& c : cases) {
        check(c);
        // The "equal slots" case raises this count on m5; left at 1 it would put m5 ahead of its
        // equals in later cases.
        at(5)->virtuallyPreemptedStepCount = 0;
    }
}

TEST_F(ByTasks, ForAReservationTheFreeSlotsAreTheMapsCounts) {
    // mode 1: m1 is absent from the map's counts and m2 has a reason code; both offer code 0 and
    // no slot, are marked reusable and make the result 1. A reservation holding m1 is not tested.
    cmReservation* r = reservation("res.1.r", {1});
    // An active reservation in use on m1 makes an ordinary placement refuse the machine with the
    // overlap message; mode 1 has to ignore it.
    process.active_reservation_path.enqueue(r, r);
    at(1)->reservation_use.increaseReal(1);
    // In mode 1 the current machine path is RESserverpath, so the candidates must be queued there
    // as well as set in the map.
    for (int i : {1, 2, 3}) EXPECT_EQ(process.RESserverpath.enqueue(at(i), at(i)), 1);
    for (int factor : {0, 4}) {
        SCOPED_TRACE(factor);
        SchedulingReasons::reasons = Vector<string>(0, 5);
        cmStep* s = tasksStep(4, factor);
        map(s, {{1, 2, 3}});
        s->machine_reasons.erase(at(1)->machineIndex());
        s->machine_reasons[at(2)->machineIndex()] = -3;
        // A plain count of zero is the third way to offer no slot, next to the missing entry and
        // the negative code.
        s->machine_reasons[at(3)->machineIndex()] = 0;
        EXPECT_EQ(place(s, 1), 1);
        EXPECT_EQ(process.current_machine_path, &process.RESserverpath);
        EXPECT_TRUE(placed().empty());
        for (const char* m : {"m1", "m2", "m3"})
            EXPECT_TRUE(has(text, std::string("Machine ") + m + " is marked reusable")) << m;
        EXPECT_FALSE(has(text, "would overlap with reservation"));
        // With a count the machine takes the tasks, the reservation notwithstanding.
        cmStep* t = tasksStep(4, factor);
        map(t, {{1, 2, 3}});
        // Four slots on m1 hold all four tasks, which for factor 4 is exactly one block.
        t->machine_reasons[at(1)->machineIndex()] = 4;
        t->machine_reasons[at(2)->machineIndex()] = 0;
        t->machine_reasons[at(3)->machineIndex()] = -3;
        EXPECT_EQ(place(t, 1), 0);
        EXPECT_EQ(placed(), (Placed{{"m1", 4}}));
        EXPECT_FALSE(has(text, "would overlap with reservation"));
        // The slots come from the map's counts, so the MAX_STARTERS limit must not even appear in
        // the log.
        EXPECT_FALSE(has(text, "MAX_STARTERS"));
    }
    for (int i : {1, 2, 3}) process.RESserverpath.dequeue(at(i));
    at(1)->reservation_use.decreaseReal(1);
    process.active_reservation_path.dequeue(r);
}

// ---------------------------------------------------------------------------------------------
// Blocking

TEST_F(ByTasks, BlockingDealsOutBlocksOnePerMachineInEachSweepAndTheRemainderLast) {
    // The rows append the size, which is the tasks modulo the factor: 10 by 4 leaves 2, and 3 by 4
    // has no full block and leaves 3.
    const std::string remainder = "schedule_by_blocking : Assigning remainder block of ";
    // Expected only where a scale-across step has a remainder and no full block could be placed.
    const std::string sa = "SA: schedule_by_blocking : could not find any block, try remainder for SA job.\n";
    const auto across = [](cmStep* s) { s->stepVars()->flags |= StepVars::SCALE_ACROSS; };
    // Ten by four makes two full blocks, one each for m1 and m2; the remainder of 2 then goes to
    // m1, giving 6 and 4. A bound of 2 is below a block of 4, so no block fits. Only a
    // scale-across step may then place its remainder, and the result is still 1 because 8 of 10
    // tasks are left. Eight by four has no remainder to fall back on.
    const std::vector<Case> cases = {
        {"ten by four on two", 10, 4, {8, 8}, {1, 2}, 1000, nullptr, 0,
         {{"m1", 6}, {"m2", 4}},
         {"schedule_by_blocking: Step %s has blocking factor = 4, tasks = 10, remainder=2\n",
          "schedule_by_blocking: First block assignment of 4 tasks of Step %s to machine m1\n",
          "schedule_by_blocking: First block assignment of 4 tasks of Step %s to machine m2\n",
          remainder + "2 tasks to machine m1",
          "schedule_by_blocking: Subsequent block assignment of 2 more tasks of Step %s to machine m1\n",
          "] assigned 2 tasks, machine_total = 6, tasks remaining = 0\n",
          "schedule_by_blocking: Step %s can start 10 tasks, needed 10\n"},
         {},
         {}},
        {"twelve by four on three", 12, 4, {4, 4, 4}, {1, 2, 3}, 1000, nullptr, 0,
         {{"m1", 4}, {"m2", 4}, {"m3", 4}},
         {},
         {},
         {remainder}},
        {"three by four", 3, 4, {8}, {1}, 1000, nullptr, 0, {{"m1", 3}}, {remainder + "3 tasks to machine m1"}, {},
         {}},
        {"no room for a block", 8, 4, {3, 3, 3}, {1, 2, 3}, 1000, nullptr, 1, {},
         {"schedule_by_blocking: Step %s can start 0 tasks, needed 8\n",
          "by_blocking: Node 0 has    reusable machines, requires 1 as minimal.\n"},
         {},
         {"block assignment", sa, "Not enough resources to run all tasks."}},
        // A machine with room for two blocks takes its second one only in the next sweep.
        {"second block next sweep", 12, 4, {8, 4}, {1, 2}, 1000, nullptr, 0,
         {{"m1", 8}, {"m2", 4}},
         {"First block assignment of 4 tasks of Step %s to machine m1",
          "First block assignment of 4 tasks of Step %s to machine m2",
          "Subsequent block assignment of 4 more tasks of Step %s to machine m1"},
         {},
         {}},
        {"scale-across remainder", 10, 4, {8, 8}, {1, 2}, 2, across, 1, {{"m1", 2}},
         {sa, remainder + "2 tasks to machine m1", "schedule_by_blocking: Step %s can start 2 tasks, needed 10\n"},
         {},
         {}},
        {"not scale-across", 10, 4, {8, 8}, {1, 2}, 2, nullptr, 1, {}, {}, {}, {sa, "block assignment"}},
        {"scale-across without remainder", 8, 4, {8, 8}, {1, 2}, 2, across, 1, {}, {}, {}, {sa, "block assignment"}},
        {"adapter shortage alone", 4, 2, {8, 8}, {1, 2}, 1000, [this](cmStep* s) { adapterShortage(s); }, 1, {},
         {"Machine m1 is marked reusable", "Machine m2 is marked reusable"},
         {"Machine m1 cannot be used: adapter requirement cannot be met.\n"},
         {"block assignment"}},
    };
    for (const Case& c : cases) check(c);
}

TEST_F(ByTasks, ABlockingFactorBelowOneIsRefusedBeforeAnyMachine) {
    for (int factor : {0, -3}) {
        SCOPED_TRACE(factor);
        SchedulingReasons::reasons = Vector<string>(0, 5);
        // Built with a valid factor because tasksStep() takes 0 to mean packing; the invalid
        // factor is written over it afterwards.
        cmStep* s = tasksStep(8, 4);
        map(s);
        s->stepVars()->blocking_factor = factor;
        EXPECT_EQ(place(s), -1);
        const std::string why = "Step " + id(s) + " has an invalid blocking factor " + std::to_string(factor) + ".\n";
        EXPECT_TRUE(reason(why));
        ASSERT_NE(result.globalResult(), nullptr);
        EXPECT_EQ(result.globalResult()->number, 714);
        EXPECT_EQ(result.globalResult()->text, why.c_str());
        EXPECT_FALSE(has(text, "lock for machine"));
        // The refusal also comes before the references that blocking takes at its start.
        EXPECT_FALSE(has(text, "label initial."));
        EXPECT_TRUE(placed().empty());
    }
}

// ---------------------------------------------------------------------------------------------
// What both share

TEST_F(ByTasks, AFirmBoundStepKeepsToItsReservation) {
    reservation("res.2.r", {3, 4});
    for (int factor : {0, 2}) {
        // Binding 4 holds the step to the machines of its reservation; binding 8 lets it use
        // others too.
        for (int binding : {4, 8}) {
            SCOPED_TRACE(std::to_string(factor) + "/" + std::to_string(binding));
            SchedulingReasons::reasons = Vector<string>(0, 5);
            // Two slots each make four tasks need exactly two machines, so the result shows
            // plainly whether m1 and m2 were passed over.
            slots({2, 2, 2, 2});
            cmStep* s = tasksStep(4, factor, [&](cmStep* x) {
                x->reservation_id = "res.2.r";
                x->reservation_flags = binding;
            });
            map(s, {{1, 2, 3, 4}});
            EXPECT_EQ(place(s), 0);
            const std::string who = factor == 0 ? "schedule_by_packing" : "schedule_by_blocking";
            if (binding == 8) {
                EXPECT_EQ(placed(), (Placed{{"m1", 2}, {"m2", 2}}));
                EXPECT_FALSE(has(text, "is not in reservation"));
                continue;
            }
            EXPECT_EQ(placed(), (Placed{{"m3", 2}, {"m4", 2}}));
            EXPECT_TRUE(reason("Machine m1 is not in reservation res.2.r.\n"));
            const size_t refusal = text.find("RES(" + who + "): Machine m1 is not in reservation res.2.r.\n");
            // npos is the largest size_t, so without this check a missing refusal would pass the
            // "greater than" comparison below.
            ASSERT_NE(refusal, std::string::npos);
            if (factor != 0) {
                // The capacity walk refuses silently; the message comes from the sweeps.
                EXPECT_GT(refusal, text.find("AR: schedule_by_blocking: Machine m4 ["));
                // m1 is left out of the capacity count, not merely skipped when blocks are dealt
                // out.
                EXPECT_FALSE(has(text, "AR: schedule_by_blocking: Machine m1 ["));
            }
        }
    }
}

TEST_F(ByTasks, AReservationHoldingAMachineKeepsTheStepOff) {
    cmReservation* r = reservation("res.1.r", {1});
    process.active_reservation_path.enqueue(r, r);
    at(1)->reservation_use.increaseReal(1);
    for (int factor : {0, 2}) {
        SCOPED_TRACE(factor);
        SchedulingReasons::reasons = Vector<string>(0, 5);
        // m1 alone could hold both tasks and comes first in the path, so only the reservation can
        // move them to m2.
        slots({2, 2});
        cmStep* s = tasksStep(2, factor);
        map(s, {{1, 2}});
        EXPECT_EQ(place(s), 0);
        EXPECT_EQ(placed(), (Placed{{"m2", 2}}));
        EXPECT_TRUE(reason("This step cannot run on machine m1 because it would overlap with reservation res.1.r\n"));
    }
    at(1)->reservation_use.decreaseReal(1);
    process.active_reservation_path.dequeue(r);
}

TEST_F(ByTasks, IdleMembersOfAGroupShareOneVerdictAndSlotCount) {
    group({at(1), at(2)});
    for (int factor : {0, 3}) {
        SCOPED_TRACE(factor);
        // m2 has room for 8 of its own but takes m1's verdict of 3.
        slots({3, 8});
        // The step does not share its machines, which lets idle members of the group reuse a
        // verdict.
        cmStep* s = tasksStep(6, factor, [](cmStep* x) { x->node_usage = Step::NOT_SHARED; });
        map(s, {{1, 2}});
        EXPECT_EQ(place(s), 0);
        const std::string tag = factor == 0 ? "by_packing" : "by_blocking";
        EXPECT_TRUE(inOrder(text, {tag + ": save to   mg mg1, sampleMachAllocs[-] <== m1, rc = 0, free_machine_slots = 3\n",
                                   tag + ": pick from mg mg1, sampleMachAllocs[-] ==> m2, rc = 0, free_machine_slots = 3\n"}));
        // With its own 8 slots m2 would take all six tasks when packing. When blocking by 3 each
        // machine gets one block either way, so there the log lines above are what prove the
        // shared count.
        EXPECT_EQ(placed(), (Placed{{"m1", 3}, {"m2", 3}}));
        // The saved sample and the selected group must both be let go when the placement ends.
        EXPECT_TRUE(has(text, "label " + tag + ", release sampleMachAlloc, cleanup."));
        EXPECT_TRUE(has(text, "label " + tag + " finished, clean selected mg."));
    }
}

}  // namespace
