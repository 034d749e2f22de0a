#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cm/protocol/StepOrders.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/QueuedSteps.h"

namespace {

class CmAdmissionTest : public QueuedSteps {
protected:
    UserRec* user(const char* n = "ann") { return cm::do_get_user(const_cast<char*>(n)); }
    GroupRec* group(const char* n = "grp") { return cm::do_get_group(const_cast<char*>(n)); }
    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
        return n;
    }
    // A step that a machine runs, entered as a job-queue daemon hands it over.
    cmStep* running(cmJob* j, const char* name, const char* grp = "grp") {
        cmStep* s = step(j, name, Step::RUNNING, grp);
        placeOn(s, node());
        return add(s);
    }
    cmMachine* node() {
        if (!node_) node_ = machine("node1");
        return node_;
    }
    // Holds the step and releases it again, as the hold request does: out of its queues and
    // admission, then admitted and queued afresh.
    void holdAndRelease(cmStep* s) {
        change(s, [&] { s->flags |= Step::USER_HOLD; });
        underQueues([&] {
            s->writeLock("test", __LINE__);
            process.dequeue_step(s);
            s->flags &= ~Step::USER_HOLD;
            leave_not_queued_queues(s);
            process.add_to_user(s);
            process.enqueue_step(s);
            s->unLock("test", __LINE__);
        });
    }
    cmMachine* node_ = nullptr;
};

}  // namespace

TEST_F(CmAdmissionTest, UserAtMaxQueuedHoldsTheThirdStepBack) {
    configure("ann: type = user\n    max_steps_queued = 2\n");
    ScopedCapture cap(D_LIMITS);
    cmJob* j = job("schedd.example.1");
    cmStep* a = add(j, "a");
    cmStep* b = add(j, "b");
    cmStep* c = add(j, "c");
    for (cmStep* s : {a, b}) {
        EXPECT_EQ(s->state_code, Step::IDLE);
        EXPECT_TRUE(s->cm_flags & cmStep::QUEUED);
    }
    EXPECT_EQ(c->state_code, Step::NOTQUEUED);
    EXPECT_FALSE(c->cm_flags & cmStep::QUEUED);
    EXPECT_EQ(c->flags & cmStep::LIMIT_HOLDS, 0x20u);
    EXPECT_TRUE(user()->flags & UserRec::AT_MAX_QUEUED);
    EXPECT_EQ(user()->steps_queued, 2);
    EXPECT_EQ(inTree(c->class_rec->not_queued_steps), std::vector<cmStep*>{c});
    EXPECT_EQ(inTree(c->uclass->not_queued_steps), std::vector<cmStep*>{c});
    EXPECT_EQ(count(cap->all(), "Step schedd.example.1.c not queued; user ann at max queued.\n"), 1u);
}

// The idle count leaves out running steps: a running and an admitted idle step fill maxidle 1;
// once the idle step runs, the user's pass (as the job-started report runs it) lets the new one in.
TEST_F(CmAdmissionTest, MaxIdleCountsOnlyStepsThatAreNeitherRunningNorPreempted) {
    configure("ann: type = user\n    max_steps_idle = 1\n");
    cmJob* j = job("schedd.example.1");
    running(j, "r");
    cmStep* idle = add(j, "i");
    ASSERT_TRUE(idle->cm_flags & cmStep::QUEUED);
    cmStep* late = add(j, "n");
    EXPECT_EQ(late->state_code, Step::NOTQUEUED);
    EXPECT_EQ(late->flags & cmStep::LIMIT_HOLDS, 0x20u);

    placeOn(idle, node());
    moveTo(idle, Step::RUNNING);
    ASSERT_EQ(user()->running_count, 2);
    EXPECT_EQ(late->state_code, Step::NOTQUEUED);  // nothing runs the pass by itself
    underQueues([&] { user()->check_maxqueued_user(); });
    EXPECT_EQ(late->state_code, Step::IDLE);
    EXPECT_TRUE(late->cm_flags & cmStep::QUEUED);
    EXPECT_EQ(late->flags & cmStep::LIMIT_HOLDS, 0u);
    EXPECT_EQ(inTree(process.globalwaitpath), std::vector<cmStep*>{late});
    // With the new idle step the user is at its idle limit again.
    EXPECT_TRUE(user()->flags & UserRec::AT_MAX_QUEUED);
}

// A dependency that is false makes the step Not Run, tells the user why and leaves one order
// for the job-queue daemon on its queue.
TEST_F(CmAdmissionTest, FalseDependencyMakesTheStepNotRunAndTellsItsJobQueueDaemon) {
    cmJob* j = job("schedd.example.1");
    cmStep* s = step(j, "b");
    s->dependency = "1 == 2";
    add(s);
    EXPECT_EQ(s->state_code, Step::NOTRUN);
    EXPECT_FALSE(s->flags & Step::DEPENDENCY);
    EXPECT_EQ(s->Step::completion_code, 1002);
    string messages;
    s->getMessages(messages);
    EXPECT_NE(std::string(messages.c_str()).find(": 2544-869 Step schedd.example.1.b was marked \"not runnable\" at "),
              std::string::npos);
    EXPECT_NE(std::string(messages.c_str()).find(" due to dependency.\n"), std::string::npos);
    EXPECT_EQ(schedd->scheddQueue()->pending(), 1);
    Element* e = j->fetch("machine.b");
    ASSERT_NE(e, nullptr);
    e->deallocate();
    EXPECT_EQ(user()->steps_queued, 0);
    EXPECT_EQ(inTree(s->uclass->not_queued_steps), std::vector<cmStep*>{s});
}

// The user's text is one sub-expression of the statement: a text that would close it and add
// a true alternative is refused, and the step waits as dependent instead of being queued.
TEST_F(CmAdmissionTest, DependencyTextCannotReachOutsideItsParentheses) {
    cmJob* j = job("schedd.example.1");
    int n = 0;
    for (const char* text : {"1) || (1", "1 == 2) || (1", "x = 1"}) {
        SCOPED_TRACE(text);
        cmStep* s = step(j, ("d" + std::to_string(n++)).c_str());
        s->dependency = text;
        add(s);
        EXPECT_EQ(s->state_code, Step::NOTQUEUED);
        EXPECT_FALSE(s->cm_flags & cmStep::QUEUED);
        EXPECT_TRUE(s->flags & Step::DEPENDENCY);
        EXPECT_EQ(s->flags & cmStep::LIMIT_HOLDS, 0u);
    }
    EXPECT_EQ(user()->steps_queued, 3);
    EXPECT_EQ(user()->dependent_steps_queued, 3);
    EXPECT_EQ(schedd->scheddQueue()->pending(), 0);
    EXPECT_EQ(process.globalwaitpath.count(), 0);
}

// Of two steps of one user in one class, the later one with the higher user priority takes the
// earlier one's SYSPRIO key, queue-date key and StepCnt, and the system queues list it first; a
// step whose SYSPRIO is fixed keeps its keys.
TEST_F(CmAdmissionTest, UserPriorityHandsOutTheUsersSortKeysInItsOwnOrder) {
    configure("", "SYSPRIO = 1000 - UserTotalJobs * 100");
    for (bool fixed : {false, true}) {
        SCOPED_TRACE(fixed ? "fixed" : "free");
        cmStep* a = step(job(fixed ? "schedd.example.3" : "schedd.example.1", "ann", 1700000000), "a");
        cmStep* b = step(job(fixed ? "schedd.example.4" : "schedd.example.2", "ann", 1700000500), "b");
        a->prio = 50;
        b->prio = 60;
        if (fixed) b->flags |= Step::FIXED_PRIORITY;
        add(a);
        int a_key = a->q_sysprio, a_date = a->prio_queue_date, a_cnt = a->StepCnt;
        arrive(b);
        int b_key = b->q_sysprio, b_date = b->prio_queue_date, b_cnt = b->StepCnt;
        ASSERT_GT(a_key, b_key);
        underQueues([&] { process.add_step_queue(b); });
        if (!fixed) {
            EXPECT_EQ(b->q_sysprio, a_key);
            EXPECT_EQ(b->prio_queue_date, a_date);
            EXPECT_EQ(b->StepCnt, a_cnt);
            EXPECT_EQ(a->q_sysprio, b_key);
            EXPECT_EQ(a->prio_queue_date, b_date);
            EXPECT_EQ(a->StepCnt, b_cnt);
            EXPECT_EQ(inTree(process.globalwaitpath), (std::vector<cmStep*>{b, a}));
            EXPECT_EQ(inTree(a->class_rec->idle_steps), (std::vector<cmStep*>{b, a}));
            EXPECT_EQ(inTree(a->gclass->idle_steps), (std::vector<cmStep*>{b, a}));
        } else {
            EXPECT_EQ(b->q_sysprio, b_key);
            EXPECT_EQ(b->StepCnt, b_cnt);
            EXPECT_EQ(a->StepCnt, a_cnt);
            EXPECT_EQ(inTree(process.globalwaitpath).front(), a);
        }
        EXPECT_EQ(inTree(a->uclass->idle_steps), (std::vector<cmStep*>{b, a}));
        terminate(a);
        terminate(b);
    }
}

// Many steps of one user with user priorities and system keys that tie and differ, arriving in
// an order that sends the exchanges both ways: after each arrival, the sort keys of the user's
// steps are those that the exchange with the neighbours in the user's order gives, taken over a
// copy of that order, and the system queue holds the steps in the order of their keys.
TEST_F(CmAdmissionTest, ArrivalAmongManyQueuedStepsExchangesKeysAlongTheUsersOrder) {
    configure("", "SYSPRIO = QDate - 1700000000");
    struct Key {
        int prio, date;
        int32_t cnt;
        bool operator<(const Key& o) const { return std::tie(prio, date, cnt) < std::tie(o.prio, o.date, o.cnt); }
        bool operator==(const Key& o) const { return prio == o.prio && date == o.date && cnt == o.cnt; }
    };
    auto key = [](const cmStep* s) { return Key{s->q_sysprio, s->prio_queue_date, s->StepCnt}; };
    // The system order of two keys: higher key first, then the earlier date, then the count.
    auto after = [](const Key& x, const Key& y) {
        if (x.prio != y.prio) return x.prio < y.prio ? 1 : -1;
        if (x.date != y.date) return x.date > y.date ? 1 : -1;
        if (x.cnt != y.cnt) return static_cast<uint32_t>(x.cnt) > static_cast<uint32_t>(y.cnt) ? 1 : -1;
        return 0;
    };
    int exchanged_back = 0, exchanged_forward = 0;
    for (int i = 0; i < 90; i++) {
        SCOPED_TRACE(i);
        std::string id = "schedd.example." + std::to_string(100 + i / 2);
        cmJob* j = i % 2 == 0 ? job(id.c_str(), "ann", 1700000000 + (i * 37 % 11) * 100) : jobs.back();
        cmStep* s = step(j, i % 2 == 0 ? "a" : "b");
        s->prio = (i * 7 % 3) * 10;
        std::vector<cmStep*> before = inTree(process.globalwaitpath);
        std::map<cmStep*, Key> keys;
        std::multiset<Key> had;
        for (cmStep* b : before) had.insert(keys[b] = key(b));
        add(s);
        ASSERT_EQ(s->state_code, Step::IDLE);
        // The new step's own key is the one that none of the others had before.
        std::multiset<Key> now;
        for (cmStep* b : before) now.insert(key(b));
        now.insert(key(s));
        for (const Key& k : had) now.erase(now.find(k));
        ASSERT_EQ(now.size(), 1u);
        keys[s] = *now.begin();

        std::vector<cmStep*> order = inTree(s->uclass->idle_steps);
        ASSERT_EQ(order.size(), before.size() + 1);
        size_t at = std::find(order.begin(), order.end(), s) - order.begin();
        if (at > 0 && after(keys[order[at - 1]], keys[s]) > 0) {
            cmStep* cur = s;
            for (size_t k = at; k-- > 0 && after(keys[order[k]], keys[cur]) > 0; cur = order[k]) {
                std::swap(keys[cur], keys[order[k]]);
                exchanged_back++;
            }
        }
        if (at + 1 < order.size() && after(keys[order[at + 1]], keys[s]) < 0) {
            cmStep* cur = s;
            for (size_t k = at + 1; k < order.size() && after(keys[order[k]], keys[cur]) < 0; cur = order[k++]) {
                std::swap(keys[cur], keys[order[k]]);
                exchanged_forward++;
            }
        }
        for (cmStep* b : order) EXPECT_TRUE(key(b) == keys[b]) << b->id().c_str();
        std::vector<cmStep*> system = order;
        std::sort(system.begin(), system.end(), [&](cmStep* x, cmStep* y) { return after(keys[x], keys[y]) < 0; });
        EXPECT_EQ(inTree(process.globalwaitpath), system);
        EXPECT_EQ(inTree(s->gclass->idle_steps), system);
        if (HasFailure()) break;
    }
    EXPECT_GT(exchanged_back, 10);
    EXPECT_GT(exchanged_forward, 10);
}

// SYSPRIO is evaluated once per queue date: at the admission that gives the step a new queue
// date, and not again when it is admitted again with that date.
TEST_F(CmAdmissionTest, SysprioIsComputedOncePerQueueDate) {
    configure("ann: type = user\n    max_steps_queued = 1\n");
    cmJob* j = job("schedd.example.1");
    cmStep* a = add(j, "a");
    cmStep* b = add(j, "b");
    ASSERT_EQ(b->state_code, Step::NOTQUEUED);
    ScopedCapture cap(D_FULLDEBUG);
    terminate(a);  // the slot goes to b, which the pass admits with today's queue dates
    EXPECT_EQ(b->state_code, Step::IDLE);
    EXPECT_GE(b->queue_date, static_cast<int32_t>(time(nullptr)) - 5);
    EXPECT_EQ(b->prio_queue_date, b->queue_date);
    EXPECT_EQ(count(cap->all(), "SYSPRIO for step schedd.example.1.b is"), 1u);
    cap->clear();
    holdAndRelease(b);
    EXPECT_EQ(b->state_code, Step::IDLE);
    EXPECT_TRUE(b->cm_flags & cmStep::QUEUED);
    EXPECT_EQ(count(cap->all(), "SYSPRIO for step schedd.example.1.b is"), 0u);
}

TEST_F(CmAdmissionTest, ResentCopyChangesReportsOrLeavesTheStepByTheStatesTable) {
    enum Action { NOTHING, REPORT, CHANGE };
    struct Row {
        int current;
        int received;
        Action action;
        int after;
    };
    std::vector<Row> rows = {
        {Step::PENDING, Step::IDLE, NOTHING, Step::PENDING},
        {Step::PENDING, Step::RUNNING, CHANGE, Step::RUNNING},
        {Step::STARTING, Step::IDLE, REPORT, Step::STARTING},
        {Step::STARTING, Step::RUNNING, CHANGE, Step::RUNNING},
        {Step::RUNNING, Step::STARTING, REPORT, Step::RUNNING},
        {Step::RUNNING, Step::PENDING, REPORT, Step::RUNNING},  // Pending counts as Starting
        {Step::RUNNING, Step::UNEXPANDED, REPORT, Step::RUNNING},
        {Step::RUNNING, Step::COMPLETED, CHANGE, Step::COMPLETED},
        {Step::RUNNING, Step::RUNNING, NOTHING, Step::RUNNING},
        {Step::IDLE, Step::RUNNING, REPORT, Step::IDLE},
        {Step::HOLD, Step::IDLE, NOTHING, Step::HOLD},
        {Step::HOLD, Step::RUNNING, REPORT, Step::HOLD},
        {Step::REMOVE_PENDING, Step::RUNNING, NOTHING, Step::REMOVE_PENDING},
    };
    int n = 0;
    for (const Row& r : rows) {
        std::string name = std::string(Step::stateName(r.current)) + " <- " + Step::stateName(r.received);
        SCOPED_TRACE(name);
        cmJob* j = job(("schedd.example." + std::to_string(++n)).c_str());
        bool placed = r.current != Step::IDLE && r.current != Step::HOLD && r.current != Step::REMOVE_PENDING;
        cmStep* s = step(j, "s", placed ? Step::RUNNING : Step::IDLE);
        if (placed) placeOn(s, node());
        if (r.current == Step::HOLD) s->flags |= Step::USER_HOLD;
        add(s);
        if (s->state_code != r.current) moveTo(s, r.current);
        ASSERT_EQ(s->state_code, r.current);
        cmStep* copy = makeStep(s->id().c_str(), nullptr, r.received);
        copy->Step::completion_code = 0x0100;
        process.work_flag = 0;
        ScopedCapture cap(D_ALWAYS | D_FULLDEBUG);
        underQueues([&] { process.update_step_queue(s, copy); });
        copy->rel_ref(nullptr);
        EXPECT_EQ(s->state_code, r.after);
        std::string log = cap->all();
        EXPECT_EQ(log.find("differs from Schedd status") != std::string::npos, r.action == REPORT);
        EXPECT_EQ(log.find("Changing status of step") != std::string::npos, r.action == CHANGE);
        EXPECT_EQ(process.work_flag, r.action == CHANGE ? 1 : 0);
        if (r.after == Step::COMPLETED) {
            EXPECT_EQ(s->Step::completion_code, 0x0100);
        }
    }
}

TEST_F(CmAdmissionTest, StepOfADaemonBackUpIsQueuedAgain) {
    cmStep* s = step(job("schedd.example.1"), "s");
    s->flags |= Step::SCHEDD_DOWN;
    add(s);
    ASSERT_EQ(s->state_code, Step::NOTQUEUED);
    s->cm_flags |= cmStep::VERIFY;
    cmStep* copy = makeStep(s->id().c_str(), nullptr, Step::IDLE);
    underQueues([&] { process.update_step_queue(s, copy); });
    copy->rel_ref(nullptr);
    EXPECT_EQ(s->state_code, Step::IDLE);
    EXPECT_FALSE(s->flags & Step::SCHEDD_DOWN);
    EXPECT_FALSE(s->cm_flags & cmStep::VERIFY);
    EXPECT_TRUE(s->cm_flags & cmStep::QUEUED);
    EXPECT_EQ(inTree(process.globalwaitpath), std::vector<cmStep*>{s});
    EXPECT_EQ(process.work_flag, 1);
}

// A freed running slot marks the waiting steps for rescan only when it brings the count from the
// limit to one below: for the job-queue daemon, the user and the group alike.
TEST_F(CmAdmissionTest, RunningLimitRescanFiresOnlyForTheStepThatLeavesTheLimit) {
    configure("u1: type = user\n    max_steps_running = 2\ng2: type = group\n    max_steps_running = 2\n");
    struct Case {
        const char* name;
        const char* owner;
        const char* grp;
        int daemon_limit;
    };
    std::vector<Case> cases = {
        {"user", "u1", "g1", -1}, {"group", "u2", "g2", -1}, {"job-queue daemon", "u3", "g3", 2}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        schedd->max_jobs_scheduled = c.daemon_limit;
        cmJob* j = job(("schedd.example." + std::to_string(++n)).c_str(), c.owner);
        cmStep* r1 = running(j, "r1", c.grp);
        cmStep* r2 = running(j, "r2", c.grp);
        cmStep* w = add(step(j, "w", Step::IDLE, c.grp));
        ASSERT_EQ(w->state_code, Step::IDLE);
        process.start_time -= 5;
        w->rescan_time = 0;
        w->class_rec->flags = 0;
        moveTo(r1, Step::COMPLETED);
        EXPECT_GE(w->rescan_time, 5e6);
        EXPECT_TRUE(w->class_rec->flags & ClassRec::CLASS_RESCAN);
        w->rescan_time = 0;
        moveTo(r2, Step::COMPLETED);
        EXPECT_EQ(w->rescan_time, 0.0);
        for (cmStep* s : {r1, r2, w}) terminate(s);
    }
    schedd->max_jobs_scheduled = -1;
}

// The release of a completing step's dependents evaluates them again: a step that a pass
// counted as dependent is queued once its dependency holds; one whose dependency turned false
// ends Not Run without releasing its own dependents.
TEST_F(CmAdmissionTest, CompletionReleasesTheDependentsOfTheStep) {
    cmJob* j = job("schedd.example.1");
    cmStep* a = add(j, "a");
    cmStep* b = step(j, "b");
    b->dependency = "a == 0";
    add(b);
    cmStep* c = step(j, "c");
    c->dependency = "a == 5";
    add(c);
    cmStep* d = step(j, "d");
    d->dependency = "c == 1002";
    add(d);
    for (cmStep* s : {b, c, d}) ASSERT_EQ(s->state_code, Step::NOTQUEUED);
    ASSERT_EQ(user()->dependent_steps_queued, 3);

    change(a, [&] { a->changeState(Step::COMPLETED); });
    EXPECT_EQ(b->state_code, Step::IDLE);
    EXPECT_TRUE(b->cm_flags & cmStep::QUEUED);
    EXPECT_FALSE(b->flags & Step::DEPENDENCY);
    EXPECT_EQ(c->state_code, Step::NOTRUN);
    EXPECT_EQ(c->Step::completion_code, 1002);
    EXPECT_EQ(schedd->scheddQueue()->pending(), 1);
    // d comes after a as well: taken out with the others, it is evaluated after c's nested
    // completion recorded c's return code, which does not walk c's own dependents again.
    EXPECT_EQ(d->state_code, Step::IDLE);
    EXPECT_TRUE(d->cm_flags & cmStep::QUEUED);
    EXPECT_EQ(user()->dependent_steps_queued, 0);
    EXPECT_EQ(user()->steps_queued, 2);
    Element* e = j->fetch("c");
    ASSERT_NE(e, nullptr);
    int rc = 0;
    EXPECT_TRUE(e->to_int(rc));
    EXPECT_EQ(rc, 1002);
    e->deallocate();
}

TEST(CmAdmissionDeathTest, AStepAlreadyInItsRecordsQueuesStopsTheAdmission) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            cm process;
            ClassRec cls("batch");
            UserRec u("ann");
            GroupRec g("grp");
            AuxClassRec uc(&cls, step_uprio_compare);
            AuxClassRec gc(&cls, step_prio_compare);
            cmStep* s = makeStep("h.1.0");
            s->user_rec = &u;
            s->group_rec = &g;
            s->class_rec = &cls;
            s->uclass = &uc;
            s->gclass = &gc;
            uc.idle_steps.insert(s);
            process.add_to_user(s);
        },
        ::testing::ExitedWithCode(1), "Step h.1.0 already in user class queue.");
}
