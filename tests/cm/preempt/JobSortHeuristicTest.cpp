/*
 * Checks how a list of preemption candidates is reordered when several constraints block one
 * preempting step. The fixture builds that step, a floating resource and labelled candidates, and
 * each test then sets limits on the user, group, machine and resource records. Constructing the
 * heuristic reads those limits and builds the sorters, so limits must be set first; the seed goes
 * in between construction and the sort, which rewrites the caller's list in place. Results are
 * judged by the final order, by the public sorter and position lists, and by the captured log
 * text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cm/preempt/JobSortHeuristic.h"
#include "cm/preempt/StepSorter.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/GnResource.h"
#include "job/GnResourceReq.h"
#include "support/CapturePrinter.h"
#include "support/PreemptCandidates.h"

namespace {

const uint64_t kLog = D_ALWAYS | D_FULLDEBUG | D_SCHED;

class Heuristic : public PreemptCandidates {
protected:
    void SetUp() override {
        // The base set-up runs first, and the resource then joins the cluster's floating list. The
        // raw pointer is kept because tests change its total later, after it is already in that
        // list.
        PreemptCandidates::SetUp();
        lic = new GnResource(string("lic"), 1000);
        GnConfig::this_cluster->floating_resource_list.addResource(lic);
    }

    // The preempting step: ann's, of grp, through schedd.example; one node of a parallel master
    // task (asking for 100 lic) and an ordinary task of three instances (2 lic each, and an
    // unknown floating resource): four tasks in all, 8 lic.
    cmStep* preemptor() {
        cmJob* j = job("schedd.example.pre", "ann");
        cmStep* s = step(j, "pre");
        Node* n = addNode(s, 1, 1);
        // A null cursor makes next() return the first task, the one addNode created. It becomes
        // the master, so the step has one master task plus the three instances added below.
        UiLink<Task>* c = nullptr;
        Task* master = n->tasks().next(c);
        master->type = Task::PARALLEL_MASTER;
        // The large master request is a trap: the tests expect a need of 8, which fits four tasks
        // times 2 lic. Counting the master's 100 would swamp that, and multiplying by the three
        // instances alone would give 6.
        master->addResourceReq(string("lic"), 100)->setFloatingResource(true);
        Task* t = new Task;
        t->instances_per_node = 3;
        // The cluster list gets no resource called ghost from this fixture, and no expected log
        // line or sorter mentions it, so a request for an unknown name must be passed over without
        // a constraint.
        t->addResourceReq(string("ghost"), 5)->setFloatingResource(true);
        t->addResourceReq(string("lic"), 2)->setFloatingResource(true);
        n->addTask(t);
        add(s);
        // No limit until a test sets one.
        s->user_rec->maxjobs = s->user_rec->max_total_tasks = -1;
        // With every limit at -1 and enough lic, the first case of the constraint table expects no
        // constraint to be found, so each test can switch on just the limits it wants.
        s->group_rec->max_steps_running = s->group_rec->max_total_tasks = -1;
        s->schedd_machine->max_jobs_scheduled = -1;
        return s;
    }
    // A candidate in a running container, labelled with its step name.
    ResourceUpdatingContainer* candidate(const Spec& spec) {
        ResourceUpdatingContainer* c = running(make(spec));
        // Labels are keyed by container pointer, so an order can be read back as names even after
        // the list has been rearranged.
        labels[c] = spec.name;
        return c;
    }
    std::string labelsOf(const std::vector<ResourceUpdatingContainer*>& list) {
        std::string out;
        // The count() test comes before the subscript so that an unlabelled container prints as
        // "?" and adds no empty entry to the map.
        for (ResourceUpdatingContainer* c : list) out += (out.empty() ? "" : " ") + (labels.count(c) ? labels[c] : "?");
        return out;
    }
    // The heuristic's lines, without their "BF PR: JSH" head, before the first placed candidate.
    static std::vector<std::string> jshLines(CapturePrinter& p) {
        std::vector<std::string> out;
        // rfind with position 0 is a prefix test. The head is 10 characters long, so the rest
        // keeps its leading blank, as in " - sorting 3 steps". Lines whose head is followed by "["
        // are dropped wherever they stand in the log.
        for (const std::string& l : p.lines())
            if (l.rfind("BF PR: JSH", 0) == 0 && l.rfind("BF PR: JSH [", 0) != 0) out.push_back(l.substr(10));
        return out;
    }
    static int placedLines(CapturePrinter& p) {
        int n = 0;
        // Each comparison adds 1 or 0. Callers expect the sum to equal the list size, one such
        // line for each container placed.
        for (const std::string& l : p.lines()) n += l.rfind("BF PR: JSH [", 0) == 0;
        return n;
    }
    // True when `after` holds each container of `before` exactly once.
    static bool permutation(std::vector<ResourceUpdatingContainer*> before, std::vector<ResourceUpdatingContainer*> after) {
        // Both lists are taken by value, so sorting by address leaves the caller's order alone.
        // Equal sorted lists hold the same pointers; the adjacent_find check also rejects a
        // pointer that occurs twice in both, so {a, a} against {a, a} gives false.
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        return before == after && std::adjacent_find(after.begin(), after.end()) == after.end();
    }

    GnResource* lic = nullptr;
    std::map<ResourceUpdatingContainer*, std::string> labels;
};

}  // namespace

// With no list, an empty one or a single candidate there is nothing to order, so construction must
// stop before any position or sorter is built, and sort() must still be callable.
TEST_F(Heuristic, ShortListsBuildAndLogNothing) {
    cmStep* pre = preemptor();
    ResourceUpdatingContainer* only = candidate({.name = "c0"});
    for (std::vector<ResourceUpdatingContainer*> list : {std::vector<ResourceUpdatingContainer*>{},
                                                         std::vector<ResourceUpdatingContainer*>{only}}) {
        const std::vector<ResourceUpdatingContainer*> before = list;
        // All flag bits are set, so the empty-text check covers every debug category and not just
        // those in kLog.
        ScopedCapture cap(~uint64_t{0});
        JobSortHeuristic h(pre, &list);
        h.sort();
        EXPECT_TRUE(h.positions.empty());
        EXPECT_TRUE(h.sorters.empty());
        EXPECT_EQ(list, before);
        EXPECT_EQ(cap->all(), "");
    }
    ScopedCapture cap(~uint64_t{0});
    // A null list pointer is a valid argument and must behave like a list too short to sort.
    JobSortHeuristic none(pre, nullptr);
    none.sort();
    EXPECT_TRUE(none.sorters.empty());
    EXPECT_EQ(cap->all(), "");
}

// Which constraints block the preempting step, as its lines and its sorters show them.
TEST_F(Heuristic, EachBlockingConstraintAddsItsSorter) {
    cmStep* pre = preemptor();
    // The containers are built once and shared by all cases; each case sorts its own copy, so
    // every one starts from the same order.
    const std::vector<ResourceUpdatingContainer*> list = {
        candidate({.name = "c0", .tasks = 2}),
        candidate({.name = "c1", .tasks = 3, .owner = "bob", .machines = 2}),
        candidate({.name = "c2", .tasks = 1, .group = "other", .otherSchedd = true}),
    };
    UserRec* user = pre->user_rec;
    GroupRec* group = pre->group_rec;
    cmMachine* queue = pre->schedd_machine;
    const std::string head = " for " + std::string(pre->id().c_str()) + ":\n";
    // Four is the one master task plus three instances. The task cases below measure their room
    // against this number: room for 4 is no constraint, room for 3 is reported as 1 more needed.
    const std::string need = " - Need in total 4 initiators\n";
    const std::string none = " - no global constraints found\n";
    const std::string fixed = " - StepSorter = ALL_ENOUGH_Sorter req=1\n";
    const std::string nodes = " - StepSorter = NumberNodes_Sorter req_nodes=1\n";
    // The count in this line is the number of sorters, so it is the blocking constraints of the
    // case plus the two that are present in every case.
    auto sorting = [](int n) { return " - sorting 3 steps for each of " + std::to_string(n) + " resource(s)\n"; };

    // Each row changes the limits through its lambda, which runs after the reset in the loop and
    // therefore reads the current counts. A running count equal to its limit blocks, while a limit
    // one higher does not. Overuse counts as nothing available: a total of 10 with 15 consumed
    // reports 0, so all 8 are required.
    struct Case {
        const char* what;
        std::function<void()> set;
        std::vector<std::string> middle;  // after the need line, before the sorting line
        std::vector<std::string> sorters;  // before the two that always come
    } cases[] = {
        {"no limit, every resource sufficient", [] {}, {none}, {}},
        {"user maxjobs equal to its running steps", [&] { user->maxjobs = user->steps_running.getVirtual(); },
         {" - too many user_rec->steps_running\n"}, {" - StepSorter = UserRec_stepsRunning_Sorter req=1\n"}},
        {"user maxjobs above its running steps", [&] { user->maxjobs = user->steps_running.getVirtual() + 1; }, {none}, {}},
        {"group limit reached", [&] { group->max_steps_running = group->steps_running.getVirtual(); },
         {" - too many group_rec->steps_running\n"}, {" - StepSorter = GroupRec_stepsRunning_Sorter req=1\n"}},
        {"job-queue machine limit reached", [&] { queue->max_jobs_scheduled = queue->steps_scheduled.getVirtual(); },
         {" - too many cm_machine->steps_scheduled\n"}, {" - StepSorter = Machine_stepsScheduled_Sorter req=1\n"}},
        {"user tasks fit exactly", [&] { user->max_total_tasks = user->cur_total_tasks.getVirtual() + 4; }, {none}, {}},
        {"user tasks one short", [&] { user->max_total_tasks = user->cur_total_tasks.getVirtual() + 3; },
         {" - too many user_rec->cur_total_tasks (need 1 more)\n"},
         {" - StepSorter = UserRec_tasksRunning_Sorter req_inits=1\n"}},
        {"group tasks none left", [&] {
             group->max_total_tasks = 2;
             // Brings the virtual count to exactly 2, whatever it was, so no task slot is left and
             // all 4 are needed. The loop resets limits but not this count, which is why later
             // rows must set theirs relative to the current value.
             group->cur_total_tasks.increaseVirtual(2 - group->cur_total_tasks.getVirtual());
         },
         {" - too many group_rec->cur_total_tasks (need 4 more)\n"},
         {" - StepSorter = GroupRec_tasksRunning_Sorter req_inits=4\n"}},
        {"floating resource available exactly", [&] { lic->initial(8); }, {none}, {}},
        {"floating resource one short", [&] { lic->initial(7); },
         {" - too many GnResource(lic) used (need 8, but 7 is available)\n"},
         {" - StepSorter = GnResource_floating_Sorter name=lic req=1\n"}},
        {"floating resource used beyond its total", [&] { lic->initial(10); lic->consume(15, string("other")); },
         {" - too many GnResource(lic) used (need 8, but 0 is available)\n"},
         {" - StepSorter = GnResource_floating_Sorter name=lic req=8\n"}},
        {"every constraint", [&] {
             user->maxjobs = user->steps_running.getVirtual();
             group->max_steps_running = group->steps_running.getVirtual();
             queue->max_jobs_scheduled = queue->steps_scheduled.getVirtual();
             // No room for the user means 4 more tasks are needed; the group's single free slot
             // below leaves 3 more.
             user->max_total_tasks = user->cur_total_tasks.getVirtual();
             group->max_total_tasks = group->cur_total_tasks.getVirtual() + 1;
             lic->initial(0);
         },
         {" - too many user_rec->steps_running\n", " - too many group_rec->steps_running\n",
          " - too many cm_machine->steps_scheduled\n", " - too many user_rec->cur_total_tasks (need 4 more)\n",
          " - too many group_rec->cur_total_tasks (need 3 more)\n",
          " - too many GnResource(lic) used (need 8, but 0 is available)\n"},
         {" - StepSorter = UserRec_stepsRunning_Sorter req=1\n", " - StepSorter = GroupRec_stepsRunning_Sorter req=1\n",
          " - StepSorter = Machine_stepsScheduled_Sorter req=1\n",
          " - StepSorter = UserRec_tasksRunning_Sorter req_inits=4\n",
          " - StepSorter = GroupRec_tasksRunning_Sorter req_inits=3\n",
          " - StepSorter = GnResource_floating_Sorter name=lic req=8\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        user->maxjobs = user->max_total_tasks = -1;
        group->max_steps_running = group->max_total_tasks = -1;
        queue->max_jobs_scheduled = -1;
        // Removes the 15 units consumed by the overuse row; restoring the total alone would leave
        // them counted against the rows that follow.
        lic->deleteUsage(string("other"));
        lic->initial(1000);
        c.set();

        std::vector<ResourceUpdatingContainer*> sorted = list;
        // The capture opens before construction, so lines logged by the constructor and by sort()
        // are both compared.
        ScopedCapture cap(kLog);
        JobSortHeuristic h(pre, &sorted);
        h.setSeed(7);
        h.sort();
        // The expected text is exact and ordered: head, need, blocking constraints, sorter count,
        // then one line per sorter, with the two standing sorters last.
        std::vector<std::string> want = {head, need};
        want.insert(want.end(), c.middle.begin(), c.middle.end());
        want.push_back(sorting(static_cast<int>(c.sorters.size()) + 2));
        want.insert(want.end(), c.sorters.begin(), c.sorters.end());
        want.push_back(fixed);
        want.push_back(nodes);
        EXPECT_EQ(jshLines(*cap), want);
        EXPECT_EQ(h.sorters.size(), c.sorters.size() + 2);
        EXPECT_EQ(placedLines(*cap), 3);
        EXPECT_TRUE(permutation(list, sorted)) << labelsOf(sorted);
    }
}

// The amounts a floating sorter weighs: each candidate's tasks times its own per-task amount.
TEST_F(Heuristic, TheFloatingSorterWeighsEachCandidatesAmount) {
    cmStep* pre = preemptor();
    std::vector<ResourceUpdatingContainer*> list = {candidate({.name = "c0", .tasks = 2}),
                                                    candidate({.name = "c1", .tasks = 3}),
                                                    candidate({.name = "c2", .tasks = 4})};
    UiLink<Node>* nc = nullptr;
    UiLink<Task>* tc = nullptr;
    static_cast<ResourceUpdatingCMStepContainer*>(list[0])->step->nodes().next(nc)->tasks().next(tc)->addResourceReq(
        string("lic"), 3);
    // The cursors still point into the first candidate's lists and must be cleared, or next()
    // would not start at the first node and task of the second.
    nc = nullptr;
    tc = nullptr;
    static_cast<ResourceUpdatingCMStepContainer*>(list[1])->step->nodes().next(nc)->tasks().next(tc)->addResourceReq(
        string("lic"), 1);
    // Against a need of 8 this leaves 3 missing, which becomes the sorter's target. The third
    // candidate asks for no lic at all.
    lic->initial(5);
    JobSortHeuristic h(pre, &list);
    ASSERT_EQ(h.sorters.size(), 3u);
    GnResource_floating_Sorter* f = dynamic_cast<GnResource_floating_Sorter*>(h.sorters[0]);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->resourceTarget, 3u);
    // Tasks times per-task amount: 2 x 3 = 6, 3 x 1 = 3, and 4 x 0 = 0. The plain task counts are
    // held separately in weights.
    EXPECT_EQ(f->resourceWeights, (std::vector<uint64_t>{6, 3, 0}));
    EXPECT_EQ(f->weights, (std::vector<int>{2, 3, 4}));
    f->sort();
    // c1 frees exactly the 3 that are missing, c0 frees 6 and overshoots, and c2 frees nothing and
    // so comes last.
    EXPECT_EQ(labelsOf({(*f->begin())->container, (*(f->begin() + 1))->container, (*(f->begin() + 2))->container}),
              "c1 c0 c2");
}

// A coscheduled preempting step has the extent sorter alone: its order, and no number drawn.
TEST_F(Heuristic, ACoscheduledPreemptorTakesTheExtentOrder) {
    cmStep* pre = preemptor();
    // The flag must be set before the heuristic is constructed, since the sorters already exist
    // when the constructor returns.
    pre->stepVars()->flags |= StepVars::COSCHEDULE;
    std::vector<ResourceUpdatingContainer*> list = {
        candidate({.name = "c0", .cls = "medium"}), candidate({.name = "c1", .cls = "small"}),
        candidate({.name = "c2", .cls = "medium"}), candidate({.name = "c3", .cls = "small"})};
    // Counts run 4, 3, 2, 1 from c0 to c3. Class decides first and fewer preemptions second: small
    // gives c3 (1) then c1 (3), medium gives c2 (2) then c0 (4).
    for (size_t i = 0; i < list.size(); i++) static_cast<ResourceUpdatingCMStepContainer*>(list[i])->step->preempt_count = 4 - static_cast<int>(i);
    std::vector<ResourceUpdatingContainer*> sorted = list;
    ScopedCapture cap(kLog);
    JobSortHeuristic h(pre, &sorted);
    ASSERT_EQ(h.sorters.size(), 1u);
    EXPECT_EQ(std::string(h.sorters[0]->sorterName().c_str()), "ALL_ENOUGH_Sorter req=1");
    h.sort();
    // With a single order there is no choice to make, so the result does not depend on a seed and
    // none is set.
    EXPECT_EQ(h.draws(), 0);
    EXPECT_EQ(labelsOf(sorted), "c3 c1 c2 c0");
    // This list has neither a need line nor a constraint line, unlike that of an ordinary
    // preempting step.
    EXPECT_EQ(jshLines(*cap), (std::vector<std::string>{" for " + std::string(pre->id().c_str()) + ":\n",
                                                       " - sorting 4 steps for each of 1 resource(s)\n",
                                                       " - StepSorter = ALL_ENOUGH_Sorter req=1\n"}));
}

// Two standing orders whose first choices differ: the first place goes to one of them, and over
// seeds to each; no candidate is placed twice.
TEST_F(Heuristic, TheMergeTakesTurnsAtRandom) {
    cmStep* pre = preemptor();
    // The extent sorter puts the small classes first (c0 first: fewest preemptions); the node
    // sorter (one node wanted) the candidate on one machine first, c3.
    const std::vector<ResourceUpdatingContainer*> list = {
        candidate({.name = "c0", .cls = "small", .machines = 3}), candidate({.name = "c1", .cls = "small", .machines = 2}),
        candidate({.name = "c2", .cls = "medium", .machines = 4}), candidate({.name = "c3", .cls = "medium", .machines = 1}),
        candidate({.name = "c4", .cls = "medium", .machines = 5})};
    for (size_t i = 0; i < list.size(); i++) static_cast<ResourceUpdatingCMStepContainer*>(list[i])->step->preempt_count = static_cast<int>(i);
    std::set<std::string> firsts, orders;
    for (unsigned seed = 1; seed <= 40; seed++) {
        std::vector<ResourceUpdatingContainer*> sorted = list;
        JobSortHeuristic h(pre, &sorted);
        h.setSeed(seed);
        h.sort();
        EXPECT_TRUE(permutation(list, sorted)) << labelsOf(sorted);
        EXPECT_GT(h.draws(), 0);
        const std::string order = labelsOf(sorted);
        // Labels here are two characters long, so this cuts out the first place.
        firsts.insert(order.substr(0, 2));
        orders.insert(order);
        for (StepPosition* p : h.positions) EXPECT_TRUE(p->placed);
    }
    EXPECT_EQ(firsts, (std::set<std::string>{"c0", "c3"}));
    // If chance decided the first place alone, two orders at most could appear; a third shows that
    // later places are drawn too.
    EXPECT_GT(orders.size(), 2u);
    // One seed gives one order.
    std::vector<std::string> again;
    for (int i = 0; i < 2; i++) {
        std::vector<ResourceUpdatingContainer*> sorted = list;
        JobSortHeuristic h(pre, &sorted);
        h.setSeed(11);
        h.sort();
        again.push_back(labelsOf(sorted));
        // A second sort finds every candidate placed and leaves the list as it is.
        const std::vector<ResourceUpdatingContainer*> once = sorted;
        h.sort();
        EXPECT_EQ(sorted, once);
    }
    EXPECT_EQ(again[0], again[1]);
}

// Over random limits, candidates and seeds, the merge gives back every container once, those
// that stand for no step (each logged) last; the process's rand() sequence is not touched.
TEST_F(Heuristic, TheMergeIsAlwaysAPermutation) {
    cmStep* pre = preemptor();
    std::vector<cmStep*> steps;
    std::vector<ResourceUpdatingContainer*> list;
    const char* classes[] = {"small", "medium", "batch"};
    for (int i = 0; i < 9; i++) {
        steps.push_back(make({.name = "c", .tasks = 1 + i % 4, .owner = i % 2 ? "bob" : "ann", .group = i % 3 ? "grp" : "other",
                              .cls = classes[i % 3], .machines = i % 3, .otherSchedd = i % 4 == 0}));
        // Mixes the container kinds: index 4 is a top dog, 3 and 8 are starting, the others
        // running. Index 7 is then replaced by a set that also includes the first step, so one
        // step is reachable through two different containers.
        list.push_back(i % 5 == 4 ? topDogOf(steps.back()) : i % 5 == 3 ? startingOf(steps.back()) : running(steps.back()));
        if (i == 7) list.back() = set({member(steps.back()), member(steps[0])});
    }
    ResourceUpdatingCMReservationContainer reservation(nullptr, 100, false);
    list.push_back(&reservation);
    // A set whose one member is a top dog made from the preempting step itself. The test expects
    // it to count as standing for no step, like the reservation above, though with a different
    // error line.
    list.push_back(set({topDogs.emplace_back(std::make_unique<TopDog>(pre))->createResourceUpdatingContainer()}));
    // Taken by pointer before the shuffling starts, because afterwards these two may sit anywhere
    // in the list.
    const std::set<ResourceUpdatingContainer*> stepless = {list[list.size() - 2], list.back()};

    std::mt19937 random(3);
    srand(99);
    // Records the first number after this seed, then seeds again. A rand() call anywhere in the
    // rounds would advance the sequence and make the last check fail; the test draws its own
    // numbers from the separate generator.
    const int expected = rand();
    srand(99);
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE(round);
        // Gives -1, 0 or 1, so rounds mix no limit with very tight ones. The task limits below
        // range from -1 to 4, around the 4 tasks needed.
        pre->user_rec->maxjobs = static_cast<int>(random() % 3) - 1;
        pre->group_rec->max_steps_running = static_cast<int>(random() % 3) - 1;
        pre->user_rec->max_total_tasks = static_cast<int>(random() % 6) - 1;
        pre->group_rec->max_total_tasks = static_cast<int>(random() % 6) - 1;
        // Totals run from 0 to 11 on both sides of the 8 needed: 7 or less blocks, 8 or more does
        // not.
        lic->initial(random() % 12);
        for (cmStep* s : steps) s->preempt_count = static_cast<int>(random() % 3);
        std::shuffle(list.begin(), list.end(), random);

        std::vector<ResourceUpdatingContainer*> sorted = list;
        ScopedCapture cap(kLog);
        JobSortHeuristic h(pre, &sorted);
        h.setSeed(static_cast<unsigned>(random()));
        h.sort();
        // Stops the test on failure, since the next check indexes the last two entries and relies
        // on them being distinct.
        ASSERT_TRUE(permutation(list, sorted));
        // Both containers without a step must fill the last two places, in either order.
        EXPECT_EQ(stepless.count(sorted[sorted.size() - 1]) + stepless.count(sorted[sorted.size() - 2]), 2u);
        const std::string text = cap->all();
        EXPECT_NE(text.find("BF PR: ERROR - StepPosition constructor received RUC of unsupported type!\n"), std::string::npos);
        EXPECT_NE(text.find("BF PR: ERROR - StepPosition constructor received LIST with RUC of unsupported type!\n"),
                  std::string::npos);
        // Containers without a step are logged as placed too, so the count covers the whole list.
        EXPECT_EQ(placedLines(*cap), static_cast<int>(list.size()));
    }
    EXPECT_EQ(rand(), expected);
}
