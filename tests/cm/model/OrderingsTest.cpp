// The orders of the central manager's trees and queues.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/model/GroupRec.h"
#include "cm/core/InactiveQueue.h"
#include "cm/model/Queues.h"
#include "cm/model/RejectedStepMach.h"
#include "cm/model/UserRec.h"
#include "cm/core/cm.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "support/CmSteps.h"
#include "util/cstr.h"

namespace {

// Two steps with the same keys; each case changes some of them.
struct StepPair {
    // Both steps start equal in each numeric sort key, so a case that changes one key shows the
    // effect of that key alone. The identifiers differ on purpose: step_prio_compare still answers
    // 0 for an unchanged pair, while the date orders fall back on "h.1.0" before "h.2.0".
    StepPair() : a(makeStep("h.1.0")), b(makeStep("h.2.0")) {
        for (cmStep* s : {a, b}) {
            s->q_sysprio = 10;
            s->prio_queue_date = 1000;
            s->StepCnt = 7;
        }
    }
    // The pair owns the reference that makeStep handed out for each step and gives it back here,
    // so a test must not release these steps itself.
    ~StepPair() {
        a->rel_ref(nullptr);
        b->rel_ref(nullptr);
    }
    // A copy would hold the same two pointers and its destructor would release both steps a second
    // time.
    StepPair(const StepPair&) = delete;
    StepPair& operator=(const StepPair&) = delete;
    cmStep* a;
    cmStep* b;
};

// The result of cmp(a, b), checked to be the opposite of cmp(b, a).
int ordered(int (*cmp)(void*, void*), void* a, void* b) {
    // The result is handed on unnormalised. Callers that expect an exact value, -1 or strcmpx's
    // own, compare it directly; the others pass it through compare_sign first.
    int r = cmp(a, b);
    int back = cmp(b, a);
    // Only the signs have to mirror each other, not the magnitudes: -25 one way and 1 the other
    // would pass.
    EXPECT_EQ(r<0, back> 0);
    EXPECT_EQ(r == 0, back == 0);
    return r;
}

}  // namespace

TEST(StepPrioCompare, KeysDecideInTheirOrder) {
    // The user records are declared before the loop, so they outlive each StepPair whose steps
    // point at them.
    UserRec plain("ann");
    UserRec favored("bob");
    favored.flags |= UserRec::FAVORED_USER;
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas below can't capture anything; the two user
        // records therefore arrive as arguments.
        void (*change)(cmStep* a, cmStep* b, UserRec* plain, UserRec* favored);
        int expected;  // sign of compare(a, b)
    };
    const Case cases[] = {
        {"all keys equal", [](cmStep*, cmStep*, UserRec*, UserRec*) {}, 0},
        {"favoured step first whatever its SYSPRIO",
         [](cmStep* a, cmStep* b, UserRec*, UserRec*) {
             // The SYSPRIO values pull the other way, 100 against -100, so -1 can only come from
             // the flag being compared first.
             a->flags |= Step::FAVORED;
             a->q_sysprio = -100;
             b->q_sysprio = 100;
         },
         -1},
        {"favoured second", [](cmStep*, cmStep* b, UserRec*, UserRec*) { b->flags |= Step::FAVORED; }, 1},
        {"both favoured: the next key",
         [](cmStep* a, cmStep* b, UserRec*, UserRec*) {
             a->flags |= Step::FAVORED;
             b->flags |= Step::FAVORED;
             // With the flag set on both sides it decides nothing, and 11 on b against the default
             // 10 on a puts b first.
             b->q_sysprio = 11;
         },
         1},
        {"step of a favoured user first",
         [](cmStep* a, cmStep* b, UserRec* p, UserRec* f) {
             // The record's flag outranks SYSPRIO: a goes first with -5 although b keeps 10.
             a->user_rec = f;
             b->user_rec = p;
             a->q_sysprio = -5;
         },
         -1},
        {"favoured step before a favoured user's",
         [](cmStep* a, cmStep* b, UserRec*, UserRec* f) {
             // Both kinds of favour meet here. The step's own flag on a is compared before the
             // flag of b's user, so a still wins.
             b->user_rec = f;
             a->flags |= Step::FAVORED;
         },
         -1},
        {"a step without a user record is no favoured user's",
         [](cmStep*, cmStep* b, UserRec*, UserRec* f) { b->user_rec = f; }, 1},
        {"SYSPRIO -5 after 3",
         [](cmStep* a, cmStep* b, UserRec*, UserRec*) {
             // The key is signed. Read as unsigned, -5 would become a huge number and go before 3.
             a->q_sysprio = -5;
             b->q_sysprio = 3;
         },
         1},
        {"larger SYSPRIO first even with a later date",
         [](cmStep* a, cmStep*, UserRec*, UserRec*) {
             a->q_sysprio = 11;
             // The date 5000 is later than b's 1000 and would put a second if dates were compared
             // before SYSPRIO.
             a->prio_queue_date = 5000;
         },
         -1},
        {"earlier queue date first",
         [](cmStep* a, cmStep*, UserRec*, UserRec*) {
             // One second earlier is enough, 999 against 1000, and the StepCnt of 100 against 7
             // doesn't get a say.
             a->prio_queue_date = 999;
             a->StepCnt = 100;
         },
         -1},
        {"smaller StepCnt first", [](cmStep* a, cmStep*, UserRec*, UserRec*) { a->StepCnt = 8; }, 1},
        {"StepCnt compared unsigned",
         [](cmStep* a, cmStep* b, UserRec*, UserRec*) {
             // As an unsigned number -1 is the largest value there is, so a sorts behind the step
             // with 1; a signed comparison would put it in front.
             a->StepCnt = -1;
             b->StepCnt = 1;
         },
         1},
        {"the last computed SYSPRIO is not a key", [](cmStep* a, cmStep*, UserRec*, UserRec*) { a->sysprio = 99; }, 0},
    };
    for (const Case& c : cases) {
        StepPair p;
        c.change(p.a, p.b, &plain, &favored);
        EXPECT_EQ(compare_sign(ordered(step_prio_compare, p.a, p.b)), c.expected) << c.what;
        // A step must compare equal to itself whatever keys the case has set, or a lookup by this
        // order could miss it.
        EXPECT_EQ(step_prio_compare(p.a, p.a), 0) << c.what;
    }
}

TEST(StepUprioCompare, UserPriorityOrdersWithinTheClassUserQueue) {
    // The steps of the cases share the job "early", so the job's queue date ties there and the
    // later keys get to decide.
    cmJob* early = makeJob("h.1");
    cmJob* late = makeJob("h.2");
    early->queued = 100;
    late->queued = 200;
    struct Case {
        const char* what;
        void (*change)(cmStep* a, cmStep* b);
        int expected;
    };
    const Case cases[] = {
        {"same keys: step identifiers", [](cmStep*, cmStep*) {}, -1},
        {"favoured first", [](cmStep*, cmStep* b) { b->flags |= Step::FAVORED; }, 1},
        {"higher user priority first whatever the SYSPRIO",
         [](cmStep* a, cmStep* b) {
             a->prio = 5;
             // The user priority of 5 beats 4 before the SYSPRIO of 1000 on b is looked at.
             b->prio = 4;
             b->sysprio = 1000;
         },
         -1},
        {"higher last computed SYSPRIO first", [](cmStep* a, cmStep* b) { b->sysprio = a->sysprio + 1; }, 1},
        {"the SYSPRIO sort key is not a key", [](cmStep* a, cmStep*) { a->q_sysprio = -50; }, -1},
    };
    for (const Case& c : cases) {
        // New steps for each case, since the change made by one would otherwise carry over into
        // the next.
        cmStep* a = makeStep("h.1.0", early);
        cmStep* b = makeStep("h.1.1", early);
        c.change(a, b);
        EXPECT_EQ(compare_sign(ordered(step_uprio_compare, a, b)), c.expected) << c.what;
        a->rel_ref(nullptr);
        b->rel_ref(nullptr);
    }
    // The job's queue date comes before the identifiers.
    cmStep* a = makeStep("h.2.0", late);
    // The identifiers alone would put h.2.0 before h.9.0. The jobs' dates, 200 for a and 100 for
    // b, turn that round, which gives 1.
    cmStep* b = makeStep("h.9.0", early);
    EXPECT_EQ(compare_sign(ordered(step_uprio_compare, a, b)), 1);
    a->rel_ref(nullptr);
    b->rel_ref(nullptr);
    early->rel_ref(nullptr);
    late->rel_ref(nullptr);
}

TEST(DateOrders, EarlierFirstAndTiesNeverEqual) {
    // Declared first and so destroyed last: the machines, steps and records below are made and
    // released while it exists.
    cm process;
    cmMachine* m1 = makeMachine("m1");
    cmMachine* m2 = makeMachine("m2");
    struct Order {
        const char* what;
        int (*cmp)(void*, void*);
        // Each order reads a different date member, so the table pairs the compare function with a
        // setter for the member it reads.
        void (*date)(cmStep* s, int32_t d);
    };
    const Order orders[] = {
        {"deferred", step_date_compare, [](cmStep* s, int32_t d) { s->deferred_start_date = d; }},
        {"assigned", step_assigned_date_compare, [](cmStep* s, int32_t d) { s->assigned_due_tv.tv_sec = d; }},
        {"hard", step_wallclock_hard_date_compare, [](cmStep* s, int32_t d) { s->expected_end_time = d; }},
        {"soft", step_wallclock_soft_date_compare, [](cmStep* s, int32_t d) { s->soft_limit_end_time = d; }},
    };
    for (const Order& o : orders) {
        StepPair p;  // "h.1.0" and "h.2.0"
        o.date(p.a, 200);
        o.date(p.b, 100);
        EXPECT_EQ(ordered(o.cmp, p.a, p.b), 1) << o.what;
        // Taken as unsigned, -5 would be later than 100 and the answer would stay 1.
        o.date(p.a, -5);  // signed dates
        EXPECT_EQ(ordered(o.cmp, p.a, p.b), -1) << o.what;
        o.date(p.a, 100);
        EXPECT_EQ(ordered(o.cmp, p.a, p.b), -1) << o.what << ": equal dates go by identifier";
        // Zero is left for a step against itself. Two different steps with one date stay
        // distinguishable, so neither is taken for the other.
        EXPECT_EQ(o.cmp(p.a, p.a), 0) << o.what;
    }

    // Rejection records: due time, then the steps, then the machines' names.
    StepPair p;
    // The three records vary one key at a time: r[0] and r[1] share the step and differ in the
    // machine, while r[2] has the later step on m1.
    RejectedStepMach* r[] = {new RejectedStepMach(p.a, m2), new RejectedStepMach(p.a, m1),
                             new RejectedStepMach(p.b, m1)};
    for (RejectedStepMach* x : r) {
        // Each record gets a reference here, and the rel_ref loop at the end of the test gives it
        // back.
        x->get_ref(nullptr);
        x->due_time.tv_sec = 500;
    }
    EXPECT_GT(ordered(step_rejected_date_compare, r[0], r[1]), 0);  // m2 after m1
    // The tie on date and step falls through to the machine names, and that result is passed on
    // raw, not cut down to its sign.
    EXPECT_EQ(step_rejected_date_compare(r[1], r[0]), strcmpx("m1", "m2"));
    EXPECT_EQ(ordered(step_rejected_date_compare, r[0], r[2]), -1);  // h.1.0 before h.2.0
    // One second earlier than 500 now outweighs the step order that put r[0] first a line ago.
    r[2]->due_time.tv_sec = 499;
    EXPECT_EQ(ordered(step_rejected_date_compare, r[0], r[2]), 1);
    EXPECT_EQ(step_rejected_date_compare(r[0], r[0]), 0);
    for (RejectedStepMach* x : r) x->rel_ref(nullptr);
    m1->rel_ref(nullptr);
    m2->rel_ref(nullptr);
}

TEST(IdentifierOrders, NormalisedBesideRawResults) {
    cmStep* a = makeStep("a.1.0");
    cmStep* z = makeStep("z.1.0");
    cmJob* ja = makeJob("a.1");
    cmJob* jz = makeJob("z.1");
    ClassRec ca("alpha");
    UserRec ua("alpha");
    GroupRec ga("alpha");
    // The key "m" lies between "a..." and "z...", so one key shows both signs.
    string key("m");
    // The C library's comparison may answer any negative value here (glibc's answers the
    // difference of the bytes): the normalised orders answer its sign, the raw ones the value.

    // Normalised: exactly -1, 0, +1.
    EXPECT_EQ(step_compare(a, z), -1);
    EXPECT_EQ(step_compare(z, a), 1);
    EXPECT_EQ(step_compare(a, a), 0);
    EXPECT_EQ(job_compare(ja, jz), -1);
    EXPECT_EQ(job_compare(jz, ja), 1);
    EXPECT_EQ(step_id_compare(a, &key), -1);
    EXPECT_EQ(step_id_compare(z, &key), 1);
    EXPECT_EQ(job_id_compare(ja, &key), -1);
    string same("a.1");
    EXPECT_EQ(job_id_compare(ja, &same), 0);
    EXPECT_EQ(compare_sign(-7), -1);

    // Raw: strcmpx's own value.
    EXPECT_EQ(class_name_compare(&ca, const_cast<char*>("zulu")), strcmpx("alpha", "zulu"));
    // The compare functions take void*, so the const of the literal has to be cast away to pass a
    // name as the key.
    EXPECT_EQ(user_name_compare(&ua, const_cast<char*>("zulu")), strcmpx("alpha", "zulu"));
    EXPECT_EQ(group_name_compare(&ga, const_cast<char*>("zulu")), strcmpx("alpha", "zulu"));
    EXPECT_EQ(user_name_compare(&ua, const_cast<char*>("alpha")), 0);
    EXPECT_EQ(group_name_compare(&ga, nullptr), 1);  // a null key sorts first
    // A record made without a name matches the null key, where the named group above sorts after
    // it.
    UserRec unnamed;
    EXPECT_EQ(user_name_compare(&unnamed, nullptr), 0);

    // Inactive jobs by due time, then identifier.
    ja->inactive_due_sec = 20;
    // The identifiers favour ja, yet 10 is due before 20, so jz goes first until the dates are
    // made equal below.
    jz->inactive_due_sec = 10;
    EXPECT_EQ(ordered(job_date_compare, ja, jz), 1);
    jz->inactive_due_sec = 20;
    EXPECT_EQ(ordered(job_date_compare, ja, jz), -1);

    // qsort over step pointers.
    cmStep* m = makeStep("m.1.0");
    // Neither sorted nor reversed, so the sort has to move the elements. qsort hands its compare
    // function the addresses of the array elements, here cmStep**, which is why step_compare
    // itself can't be passed.
    std::vector<cmStep*> v = {z, a, m};
    qsort(v.data(), v.size(), sizeof(cmStep*), step_compare_qsort);
    EXPECT_EQ(v, (std::vector<cmStep*>{a, m, z}));

    for (cmStep* s : {a, z, m}) s->rel_ref(nullptr);
    ja->rel_ref(nullptr);
    jz->rel_ref(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Machines

namespace {

class MachineOrder : public ::testing::Test {
protected:
    // Makes a machine with the given MACHPRIO. The fixture keeps the reference and TearDown gives
    // it back, so tests must not release what they get from here.
    cmMachine* machine(const char* name, float prio) {
        cmMachine* m = makeMachine(name);
        m->machprio = prio;
        made.push_back(m);
        return m;
    }
    void TearDown() override {
        for (cmMachine* m : made) m->rel_ref(nullptr);
    }
    // TearDown runs before the members are destroyed, so the machines are released while this
    // object still exists.
    cm process;
    std::vector<cmMachine*> made;
};

// Each <, > and == against a NaN is false, so a naive comparison would find it equal to any
// priority.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace

TEST_F(MachineOrder, HigherPriorityFirstThenName) {
    // The names run against the priorities: "b" goes before "a" only because 5.0 is larger than
    // 1.0.
    cmMachine* hi = machine("b", 5.0f);
    cmMachine* lo = machine("a", 1.0f);
    cmMachine* lo2 = machine("c", 1.0f);
    EXPECT_EQ(ordered(machine_prio_compare, hi, lo), -1);
    EXPECT_EQ(ordered(machine_prio_compare, lo, lo2), strcmpx("a", "c"));  // the raw value
    EXPECT_EQ(machine_prio_compare(lo, lo), 0);
}

// A MACHPRIO that is not a number sorts as -1.0e9, the value of one that cannot be evaluated.
TEST_F(MachineOrder, NotANumberSortsAsTheLowestPriority) {
    // The names are picked to expose a cycle. If a NaN tied with any priority and the name
    // decided, A would precede B and B would precede C, while C precedes A by 2.0 against 1.0.
    // Such an order has no first element and would corrupt a tree.
    cmMachine* b = machine("B", kNaN);
    cmMachine* a = machine("A", 1.0f);
    cmMachine* c = machine("C", 2.0f);
    cmMachine* failed = machine("F", -1.0e9f);
    // A real priority under -1.0e9 still sorts behind the NaN, so the NaN isn't simply placed
    // last.
    cmMachine* below = machine("Z", -2.0e9f);
    cmMachine* other = machine("A2", kNaN);
    EXPECT_EQ(ordered(machine_prio_compare, c, a), -1);
    EXPECT_EQ(ordered(machine_prio_compare, a, b), -1);
    EXPECT_EQ(ordered(machine_prio_compare, c, b), -1);                     // transitive: C < A < B, and C < B
    EXPECT_EQ(compare_sign(ordered(machine_prio_compare, b, failed)), -1);  // equal priority: "B" < "F"
    EXPECT_EQ(ordered(machine_prio_compare, b, below), -1);
    EXPECT_EQ(compare_sign(ordered(machine_prio_compare, other, b)), -1);  // two NaNs: by name
}

TEST_F(MachineOrder, ATreeOfRandomPrioritiesScansInOneConsistentOrder) {
    // The fixed seed gives the same numbers on each run with a given library, so a failure can be
    // repeated.
    std::mt19937 rng(27);
    std::uniform_int_distribution<int> pick(0, 9);
    std::uniform_real_distribution<float> prio(-50.0f, 50.0f);
    BTreeManager<cmMachine, cmMachine> tree(machine_prio_compare);
    std::vector<cmMachine*> all;
    for (int i = 0; i < 300; i++) {
        int k = pick(rng);
        // About a tenth each are NaN, -1.0e9 and 7.0. The rest are whole numbers between -50 and
        // 50, so ties are frequent and the name often has to decide.
        float p = k == 0 ? kNaN : (k == 1 ? -1.0e9f : (k == 2 ? 7.0f : std::round(prio(rng))));
        // 7919 shares no factor with 1000, so the 300 names are distinct and arrive out of order:
        // node0, node919, node838. Distinct names matter because two machines with equal priority
        // and name would compare as 0.
        cmMachine* m = machine(("node" + std::to_string((i * 7919) % 1000)).c_str(), p);
        all.push_back(m);
        ASSERT_EQ(tree.enqueue(m, nullptr), 1) << i;
    }
    ASSERT_EQ(tree.count(), 300);
    EXPECT_EQ(tree.tree.verify(), 1);

    // The scan visits every machine once, each strictly before the next.
    std::vector<cmMachine*> scanned;
    // Holds the position of the scan: locate_first sets it and each locate_next moves on from
    // there.
    SimpleVector<BT_Path::PList> pl(0, 5);
    for (void* e = tree.path.locate_first(pl); e; e = tree.path.locate_next(pl))
        scanned.push_back(static_cast<cmMachine*>(e));
    ASSERT_EQ(scanned.size(), all.size());
    for (size_t i = 1; i < scanned.size(); i++) EXPECT_LT(machine_prio_compare(scanned[i - 1], scanned[i]), 0) << i;
    // The same order as a sort by the compare function, and every machine is found again.
    std::vector<cmMachine*> sorted = all;
    // std::sort requires a strict weak ordering and has undefined behaviour without one, so the
    // treatment of NaN matters here as much as in the tree.
    std::sort(sorted.begin(), sorted.end(), [](cmMachine* x, cmMachine* y) { return machine_prio_compare(x, y) < 0; });
    EXPECT_EQ(scanned, sorted);
    for (cmMachine* m : all) {
        cmMachine* found = tree.find(m);
        EXPECT_EQ(found, m) << m->name().c_str();
        // A successful find comes with a reference of its own, which is given back at once.
        if (found) found->rel_ref(nullptr);
    }
    // Removal searches by the same order, so a machine that the compare function can't lead to
    // would show up here as a result other than 1.
    for (cmMachine* m : all) EXPECT_EQ(tree.dequeue(m), 1) << m->name().c_str();
    EXPECT_EQ(tree.count(), 0);
}

// ---------------------------------------------------------------------------------------------

TEST(InsertContext, CopiesWithAReferenceAndRefusesBadEntries) {
    cmStep* s = makeStep("h.1.0");
    SimpleVector<Context*> list(0, 5);
    insert_context(s, &list, nullptr);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0], s);
    // One reference from makeStep and one taken for the list.
    EXPECT_EQ(s->display_ref(), 2);
    // Gives back the list's reference. The one from makeStep stays until the end of the test,
    // since s is still passed to the calls below.
    s->rel_ref(nullptr);
    // EXPECT_EXIT runs the call in a child process, so the exit with code 1 doesn't end the test
    // program, and the list and the step here stay as they were.
    EXPECT_EXIT(insert_context(nullptr, &list, nullptr), ::testing::ExitedWithCode(1),
                "Invalid entry to insert_context");
    EXPECT_EXIT(insert_context(s, nullptr, nullptr), ::testing::ExitedWithCode(1), "Invalid entry to insert_context");
    // The third argument has to be null: the step and the list are the ones accepted above, and
    // only this argument differs.
    EXPECT_EXIT(insert_context(s, &list, &list), ::testing::ExitedWithCode(1), "Invalid entry to insert_context");
    s->rel_ref(nullptr);
}
