/*
 * Checks how candidates for preemption are ordered. A StepPosition wraps a container, takes the
 * step from it and remembers its index in the list; a sorter orders pointers to such positions by
 * its own weight or predicate, with shared tie rules behind it. The best-fit comparison under the
 * weighted sorters is tested first by itself, then each sorter over one set of candidates. The
 * last test runs analyze, which looks for comparisons that contradict each other, over random
 * candidates and over a deliberate cycle.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cm/preempt/StepSorter.h"
#include "support/CapturePrinter.h"
#include "support/PreemptCandidates.h"

// Equal amounts compare false in both directions, whether short or sufficient; sorting needs this,
// as an element must not come before itself or its equal.
TEST(BestFit, TheTargetDecidesBetweenSmallestSufficientAndLargestShort) {
    struct Case {
        int target, a, b;
        bool before;
    } cases[] = {
        {5, 6, 7, true},  {5, 7, 6, false},  // both sufficient: the smaller first
        {5, 4, 3, true},  {5, 3, 4, false},  // both short: the larger first
        {5, 5, 9, true},  {5, 9, 5, false},  // reaching the target first
        {5, 4, 9, false}, {5, 9, 4, true},   // short never before sufficient
        {5, 5, 5, false}, {5, 4, 4, false}, {5, 6, 6, false}, {0, 0, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(greater_than_heuristic(c.target, c.a, c.b), c.before) << c.target << ": " << c.a << " vs " << c.b;

    // The amounts lie around 2^32, where a comparison cut to 32 bits would see t as 0 and t - 1 as
    // the largest value. For the pair t - 1 and 1 both fall short, so the larger goes first.
    const uint64_t t = uint64_t{1} << 32;
    struct Wide {
        uint64_t target, a, b;
        bool before;
    } wide[] = {
        {t, t, t - 1, true}, {t, t - 1, t, false}, {t, t + 1, t, false}, {t, t, t + 1, true},
        {t, t - 1, 1, true}, {t, t, t, false},
    };
    for (const Wide& c : wide)
        EXPECT_EQ(greater_than_heuristic(c.target, c.a, c.b), c.before) << c.a << " vs " << c.b;
}

namespace {

class Sorters : public PreemptCandidates {
protected:
    // Makes fresh positions on each call, with index i for list[i]. The fixture owns them until
    // the test ends, since a sorter is given plain pointers; the index stays with the candidate
    // when the order changes and is used to find its weight.
    std::vector<StepPosition*> positionsOf(const std::vector<ResourceUpdatingContainer*>& list) {
        std::vector<StepPosition*> out;
        for (size_t i = 0; i < list.size(); i++) {
            owned.push_back(std::make_unique<StepPosition>(list[i], static_cast<int>(i)));
            out.push_back(owned.back().get());
        }
        return out;
    }
    // The candidates' step names in the sorter's order.
    static std::string order(StepSorter& s) {
        // A candidate without a step is written as "-".
        std::string out;
        for (StepSorter::iterator i = s.begin(); i != s.end(); ++i)
            out += std::string(out.empty() ? "" : " ") + ((*i)->step ? (*i)->step->step_name.c_str() : "-");
        return out;
    }

    std::vector<std::unique_ptr<StepPosition>> owned;
};

}  // namespace

// Equal weights: fewer preemptions, then the earlier latest preemption, then the id in byte
// order.
TEST_F(Sorters, TiesGoByPreemptionsThenPreemptStartThenId) {
    cmJob* j = job("a");
    // Each step gets the same node, so the weights are equal and only the tie rules can separate
    // the candidates.
    auto named = [&](const char* name, int preempts, int start) {
        cmStep* s = step(j, name);
        addNode(s, 1, 2);
        add(s);
        s->preempt_count = preempts;
        s->preemptStart = start;
        return s;
    };
    cmStep* pre = make({.name = "pre"});
    std::vector<ResourceUpdatingContainer*> list = {
        running(named("late", 1, 500)), running(named("2", 0, 0)),  running(named("twice", 2, 10)),
        running(named("10", 0, 0)),     running(named("early", 1, 100)), running(named("1", 0, 0)),
    };
    // The three never preempted come first, as 1, 10, 2: the ids are compared as text, not as
    // numbers. "early" (100) goes before "late" (500), and "twice" comes last in spite of its
    // start at 10, because the number of preemptions is compared first.
    Global_initiators_Sorter sorter(pre, positionsOf(list), 1, true);
    sorter.sort();
    EXPECT_EQ(order(sorter), "1 10 2 early late twice");
    EXPECT_EQ(std::string(sorter.getWeightString(*sorter.begin()).c_str()), "2");
}

// Every sorter over one set of candidates: c0..c3 preempted 0..3 times, so that ties show as
// c0 c1 c2 c3. The preempting step is ann's, of group grp, class batch, through schedd.example.
TEST_F(Sorters, EachSorterOrdersByItsOwnCriterion) {
    cmStep* pre = make({.name = "pre", .tasks = 4});
    cmStep* plain = make({.name = "plain", .cls = "small"});  // a class without a rule
    cmStep* c[] = {
        make({.name = "c0", .tasks = 2, .owner = "bob", .group = "other", .cls = "small", .machines = 1}),
        make({.name = "c1", .tasks = 6, .cls = "medium", .machines = 3, .otherSchedd = true}),
        make({.name = "c2", .tasks = 1, .group = "other", .cls = "medium", .machines = 2}),
        make({.name = "c3", .tasks = 5, .owner = "bob", .cls = "small", .machines = 4, .otherSchedd = true}),
    };
    // The count is the first tie rule, so candidates that a sorter finds equal appear in the order
    // of their numbers.
    for (int i = 0; i < 4; i++) c[i]->preempt_count = i;
    // Listed in another order than the names, so a sorter that leaves the list as it is fails
    // every case.
    const std::vector<ResourceUpdatingContainer*> list = {running(c[2]), running(c[0]), running(c[3]), running(c[1])};
    const uint64_t t = uint64_t{1} << 32;

    typedef std::function<StepSorter*(cmStep*, const std::vector<StepPosition*>&)> Make;
    // The predicate sorters put the matching candidates first: c1 and c2 share the owner, c1 and
    // c3 the group, c0 and c2 the schedd. The weighted ones use best fit. With a target of 3
    // tasks, bob's c3 (5) is sufficient and goes before c0 (2); with 7 both are short and the
    // larger, c3, still leads. By group, c3 (5) goes before c1 (6), as both reach 3, and then c0
    // (2) before c2 (1), as both are short.
    struct Case {
        const char* name;  // the sorter's name
        cmStep* preemptor;
        // A function and not a finished sorter, because each case needs its own positions and its
        // own arguments.
        Make make;
        const char* order;
    } cases[] = {
        {"UserRec_stepsRunning_Sorter req=1", pre,
         [](cmStep* s, auto& p) { return new UserRec_stepsRunning_Sorter(s, p, 1); }, "c1 c2 c0 c3"},
        {"GroupRec_stepsRunning_Sorter req=1", pre,
         [](cmStep* s, auto& p) { return new GroupRec_stepsRunning_Sorter(s, p, 1); }, "c1 c3 c0 c2"},
        {"Machine_stepsScheduled_Sorter req=1", pre,
         [](cmStep* s, auto& p) { return new Machine_stepsScheduled_Sorter(s, p, 1); }, "c0 c2 c1 c3"},
        {"ALL_ENOUGH_Sorter req=1", pre, [](cmStep* s, auto& p) { return new ALL_ENOUGH_Sorter(s, p, 1); },
         "c0 c3 c1 c2"},
        // No candidate satisfies the predicate: the tie order.
        {"ALL_ENOUGH_Sorter req=1", plain, [](cmStep* s, auto& p) { return new ALL_ENOUGH_Sorter(s, p, 1); },
         "c0 c1 c2 c3"},
        // ann's first whatever their tasks, then bob's in best fit on 2 and 5 tasks.
        {"UserRec_tasksRunning_Sorter req_inits=3", pre,
         [](cmStep* s, auto& p) { return new UserRec_tasksRunning_Sorter(s, p, 3, true); }, "c1 c2 c3 c0"},
        {"UserRec_tasksRunning_Sorter req_inits=7", pre,
         [](cmStep* s, auto& p) { return new UserRec_tasksRunning_Sorter(s, p, 7, true); }, "c1 c2 c3 c0"},
        {"GroupRec_tasksRunning_Sorter req_inits=3", pre,
         [](cmStep* s, auto& p) { return new GroupRec_tasksRunning_Sorter(s, p, 3, true); }, "c3 c1 c0 c2"},
        {"Global_initiators_Sorter req_inits=2", pre,
         [](cmStep* s, auto& p) { return new Global_initiators_Sorter(s, p, 2, true); }, "c0 c3 c1 c2"},
        {"NumberNodes_Sorter req_nodes=2", pre,
         [](cmStep* s, auto& p) {
             NumberNodes_Sorter* n = new NumberNodes_Sorter(s, p, 2, false);
             // The weights are the machine counts, stored by each candidate's index and not by its
             // place in the sorter. With a target of 2 they are c2 = 2, c1 = 3, c3 = 4 and c0 = 1,
             // so c0 is the only one short and goes last.
             for (StepPosition* x : p) n->weights[static_cast<size_t>(x->index)] = stepMachineCount(x->step);
             return n;
         },
         "c2 c1 c3 c0"},
        // The whole 64-bit amount decides: 2^32 reaches the target, 2^32 - 1 does not.
        {"GnResource_floating_Sorter name=lic req=4294967296", pre,
         [t](cmStep* s, auto& p) {
             GnResource_floating_Sorter* f = new GnResource_floating_Sorter(s, p, 0, string("lic"), t);
             // In list order c2 has 7, c0 has 2^32 - 1, c3 has 2^32 and c1 twice that. c3 and c1
             // reach the target, the smaller first; c0 and c2 are short, the larger first.
             const uint64_t amounts[] = {7, t - 1, t, t * 2};  // c2 c0 c3 c1, as listed
             for (StepPosition* x : p) f->resourceWeights[static_cast<size_t>(x->index)] = amounts[x->index];
             return f;
         },
         "c3 c1 c0 c2"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The sorter is freed at the end of each round, while its positions stay with the fixture.
        std::unique_ptr<StepSorter> s(k.make(k.preemptor, positionsOf(list)));
        EXPECT_EQ(std::string(s->sorterName().c_str()), k.name);
        EXPECT_EQ(s->size(), 4);
        s->sort();
        EXPECT_EQ(order(*s), k.order);
    }

    // A predicate sorter's weight text is the predicate, read again.
    UserRec_stepsRunning_Sorter users(pre, positionsOf(list), 1);
    // After sorting, the two candidates of the same owner stand in front, so the weights read 1,
    // 1, 0, 0.
    users.sort();
    std::string weights;
    for (StepPosition* p : users) weights += users.getWeightString(p).c_str();
    EXPECT_EQ(weights, "1100");
    EXPECT_EQ(stepTaskCount(pre), 4);
    // Nodes and machines are counted separately: c3 has one node, although its four machines made
    // its weight 4 above.
    EXPECT_EQ(stepNodeCount(c[3]), 1);
}

// The container kinds a candidate takes its step from; the kinds that stand for no step give a
// candidate without one, and their line.
TEST_F(Sorters, CandidatesTakeTheStepOfEachSupportedKind) {
    cmStep* a = make({.name = "a"});
    cmStep* b = make({.name = "b"});
    // Made without an allocation and not as an owner; the test needs only its kind, which stands
    // for no step.
    ResourceUpdatingCMReservationContainer reservation(nullptr, 100, false);
    // A set takes both step and kind from its first member, so the set of b and a gives b. A top
    // dog is accepted by itself as kind 3 but not at the head of a set, and an empty set gives the
    // same message as such a head.
    struct Case {
        const char* what;
        ResourceUpdatingContainer* container;
        cmStep* step;
        int kind;
        const char* error;
    } cases[] = {
        {"running", running(a), a, 1, nullptr},
        {"starting", startingOf(b), b, 2, nullptr},
        {"top dog", topDogOf(a), a, 3, nullptr},
        {"a set led by a running step", set({member(b), member(a)}), b, 1, nullptr},
        {"a set led by a starting step",
         set({new ResourceUpdatingStartingCMStepContainer(starting.emplace_back(std::make_unique<StartingCMStepContainer>(a)).get(), 0, 100)}),
         a, 2, nullptr},
        {"a reservation", &reservation, nullptr, 0, "BF PR: ERROR - StepPosition constructor received RUC of unsupported type!\n"},
        {"a set led by a top dog",
         set({topDogs.emplace_back(std::make_unique<TopDog>(b))->createResourceUpdatingContainer()}), nullptr, 0,
         "BF PR: ERROR - StepPosition constructor received LIST with RUC of unsupported type!\n"},
        {"an empty set", set({}), nullptr, 0,
         "BF PR: ERROR - StepPosition constructor received LIST with RUC of unsupported type!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedCapture cap(D_ALWAYS);
        StepPosition p(c.container, 7);
        EXPECT_EQ(p.container, c.container);
        EXPECT_EQ(p.step, c.step);
        // The kind is 0 exactly where there is no step.
        EXPECT_EQ(p.containerKind, c.kind);
        EXPECT_EQ(p.index, 7);
        EXPECT_FALSE(p.placed);
        // The whole capture is compared, so a supported kind must write nothing and an unsupported
        // one just its single line.
        EXPECT_EQ(cap->all(), c.error ? c.error : "");
    }
}

// analyze finds nothing to report in any sorter's order over random candidates, and reports a
// comparison that is not a strict weak order.
TEST_F(Sorters, AnalyzeReportsOnlyBrokenOrders) {
    cmStep* pre = make({.name = "pre", .tasks = 3});
    std::vector<cmStep*> steps;
    std::vector<ResourceUpdatingContainer*> list;
    for (int i = 0; i < 7; i++) {
        // The remainders give tasks from 1 to 4, machines from 1 to 3 and two values each of owner
        // and class, so that several candidates share a value and the tie rules come into play.
        steps.push_back(make({.name = "c", .tasks = 1 + i % 4, .owner = i % 2 ? "bob" : "ann",
                              .cls = i % 3 ? "small" : "medium", .machines = 1 + i % 3}));
        // The seventh candidate is a top dog, so the orders are also checked over mixed kinds.
        list.push_back(i == 6 ? topDogOf(steps.back()) : running(steps.back()));
    }
    ResourceUpdatingCMReservationContainer none(nullptr, 100, false);
    list.push_back(&none);

    // A fixed seed gives the same candidates on each run, so a failing round can be repeated.
    std::mt19937 random(1);
    for (int round = 0; round < 30; round++) {
        SCOPED_TRACE(round);
        for (cmStep* s : steps) {
            // Only two values for each of the tie fields, which makes full ties down to the id
            // frequent.
            s->preempt_count = static_cast<int>(random() % 2);
            s->preemptStart = static_cast<int>(random() % 2) * 100;
        }
        // Targets run from 0 to 5 and the weights below from 0 to 4, so some rounds have all
        // candidates sufficient and others all short.
        const int target = static_cast<int>(random() % 6);
        std::vector<std::unique_ptr<StepSorterImpl>> sorters;
        sorters.emplace_back(new Global_initiators_Sorter(pre, positionsOf(list), target, false));
        for (StepPosition* p : sorters.back()->positions)
            sorters.back()->weights[static_cast<size_t>(p->index)] = static_cast<int>(random() % 5);
        sorters.emplace_back(new UserRec_tasksRunning_Sorter(pre, positionsOf(list), target, true));
        sorters.emplace_back(new ALL_ENOUGH_Sorter(pre, positionsOf(list), 1));
        GnResource_floating_Sorter* f = new GnResource_floating_Sorter(pre, positionsOf(list), 0, string("lic"), target);
        for (uint64_t& w : f->resourceWeights) w = random() % 5;
        sorters.emplace_back(f);
        // The capture starts after the sort, so it holds only what analyze writes: one line for
        // each of the eight candidates when nothing is broken.
        for (auto& s : sorters) {
            s->sort();
            ScopedCapture cap(D_ALWAYS);
            s->analyze();
            const std::string text = cap->all();
            EXPECT_EQ(text.find("SWO broken!"), std::string::npos) << s->sorterName() << "\n" << text;
            EXPECT_EQ(cap->lines().size(), list.size()) << s->sorterName();
            // The candidate without a step comes last.
            EXPECT_EQ((*(s->end() - 1))->step, nullptr);
        }
    }

    // A cycle of three: 0 before 1, 1 before 2, 2 before 0.
    class Cycle : public StepSorterImpl {
    public:
        using StepSorterImpl::StepSorterImpl;
        // The remainder closes the circle: index 2 gives (2 + 1) % 3 = 0 and so goes before 0,
        // while 0 against 2 gives 1, which is not 2.
        bool operator()(StepPosition* a, StepPosition* b) override { return (a->index + 1) % 3 == b->index; }
    };
    Cycle cycle(pre, positionsOf({list[0], list[1], list[2]}), 1, true);
    ScopedCapture cap(D_ALWAYS);
    // Called without sort(), as a cycle has no sorted order. The candidates stay as listed, so the
    // report names 0, 1 and 2 in that order.
    cycle.analyze();
    const std::string text = cap->all();
    EXPECT_NE(text.find("BF PR: analyze; SWO broken! 0 > 1 > 2 but 0 !> 2\n"), std::string::npos) << text;
    // The line of the first candidate is still written beside the report, with its id, weight and
    // tie fields.
    EXPECT_NE(text.find("BF PR: analyze; " + std::string(steps[0]->id().c_str()) +
                        " step_weight[0] = 1 preempts = " + std::to_string(steps[0]->preempt_count) +
                        " preemptStart = " + std::to_string(steps[0]->preemptStart) + "\n"),
              std::string::npos)
        << text;
}
