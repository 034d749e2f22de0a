// The priority, favour-job and favour-user requests in process: the handlers served through
// their command-table drivers on one end of a socket pair, against steps queued as the intake
// queues them. The answer, the steps' keys, their places in the ordered trees, the orders
// queued for their job-queue daemon and the log tell what was done. Every step leaves the
// queues through them at the end, which stops the process on a tree that lost one.

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "cm/protocol/SendJobMapOutboundTransaction.h"
#include "cm/protocol/StepOrders.h"
#include "cm/service/PrioCommand.h"
#include "support/CapturePrinter.h"
#include "support/QueuedSteps.h"
#include "support/RequestPair.h"
#include "support/ScheddScript.h"
#include "trans/GnFavorjobParms.h"
#include "trans/GnFavoruserParms.h"
#include "trans/GnPrioParms.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
bool has(const std::vector<cmStep*>& steps, cmStep* s) {
    for (cmStep* t : steps)
        if (t == s) return true;
    return false;
}

struct Reply {
    bool answered = false;
    int code = 0;
};

Vector<string> words(const std::vector<std::string>& v) {
    Vector<string> out(0, 5);
    for (const std::string& w : v) out.insert(string(w.c_str()));
    return out;
}

class PrioCommandTest : public QueuedSteps {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        configure("GANTR_ADMIN = boss\n");
        ann = job("schedd.example.1", "ann");
        a0 = add(ann, "0");
        a1 = add(ann, "1");
        bob = job("schedd.example.2", "bob");
        b0 = add(bob, "0");
    }

    template <class Handler>
    Reply serve(Element& record, int command, const char* user) {
        RequestPair pair;
        EXPECT_TRUE(pair.ok());
        EXPECT_TRUE(pair.send([&](GnStream& s) { return record.route(s) != 0; }));
        pair.serve<Handler>(schedd, command, 203, user);
        Reply r;
        const std::vector<uint32_t> w = pair.answer();
        r.answered = !w.empty();
        if (r.answered) r.code = static_cast<int32_t>(w[0]);
        return r;
    }
    Reply prio(uint32_t type, int value, const std::vector<std::string>& steps, const char* user,
               const std::vector<std::string>& job_ids = {}) {
        GnPrioParms p;
        p.get_ref(nullptr);
        p.prio_type = type;
        p.prio_value = value;
        p.stepList = words(steps);
        p.jobList = words(job_ids);
        return serve<PrioCommand>(p, 38, user);
    }
    Reply favorJob(uint32_t type, const std::vector<std::string>& steps, const char* user) {
        GnFavorjobParms p;
        p.get_ref(nullptr);
        p.favor_type = type;
        p.stepList = words(steps);
        return serve<OrderJobCommand>(p, 42, user);
    }
    Reply favorUser(uint32_t type, const std::vector<std::string>& users, const char* user) {
        GnFavoruserParms p;
        p.get_ref(nullptr);
        p.favor_type = type;
        p.userList = words(users);
        return serve<OrderUserCommand>(p, 41, user);
    }

    // The orders of type T queued for the step's job-queue daemon.
    template <class T>
    static int orders(cmStep* s) {
        int n = 0;
        SemaphoreHold hold(s->activeTransactions_lock, false);
        UiList<OutboundTransAction>::cursor_t c = nullptr;
        for (OutboundTransAction* t = s->activeTransactions.next(c); t; t = s->activeTransactions.next(c))
            if (dynamic_cast<T*>(t)) ++n;
        return n;
    }
    static std::string id(cmStep* s) { return s->id().str(); }

    cmJob* ann = nullptr;
    cmJob* bob = nullptr;
    cmStep *a0 = nullptr, *a1 = nullptr, *b0 = nullptr;
};

}  // namespace

// The new priority: the value (type 0) or the old one plus it (type 1), held to 0..100 also
// where the sum leaves 32 bits; each change is told to the job-queue daemon.
TEST_F(PrioCommandTest, TheNewPriorityIsHeldToItsRange) {
    struct Case {
        const char* name;
        int before;
        uint32_t type;
        int value;
        int after;
    } cases[] = {
        {"set above", 10, GN_PRIO_ABSOLUTE, 150, 100}, {"set below", 10, GN_PRIO_ABSOLUTE, -5, 0},
        {"set zero", 50, GN_PRIO_ABSOLUTE, 0, 0},      {"raise past", 90, GN_PRIO_RELATIVE, 30, 100},
        {"lower past", 50, GN_PRIO_RELATIVE, -200, 0}, {"raise far", 90, GN_PRIO_RELATIVE, INT_MAX, 100},
        {"lower far", 5, GN_PRIO_RELATIVE, INT_MIN, 0}, {"within", 40, GN_PRIO_RELATIVE, 7, 47},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        change(a0, [&] { a0->prio = c.before; });
        const int sent = orders<JobPrioCommand>(a0);
        const Reply r = prio(c.type, c.value, {id(a0)}, "ann");
        ASSERT_TRUE(r.answered);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(a0->prio, c.after);
        EXPECT_EQ(orders<JobPrioCommand>(a0), sent + 1);
        EXPECT_EQ(a0->state_code, Step::IDLE);
        EXPECT_TRUE(a0->cm_flags & cmStep::QUEUED);
    }
}

// A step named by its job and by itself is changed twice; the answer follows the last step
// examined (owned then foreign: -1, foreign then owned: 0, the changes made either way); only
// unknown names: -1; another request type: no answer and nothing changed.
TEST_F(PrioCommandTest, SelectionsAndAnswers) {
    ScopedCapture log(D_ALWAYS | D_FULLDEBUG);
    Reply r = prio(GN_PRIO_RELATIVE, 5, {id(a0)}, "ann", {ann->id().str()});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(a0->prio, 10);
    EXPECT_EQ(a1->prio, 5);
    EXPECT_EQ(orders<JobPrioCommand>(a0), 2);
    EXPECT_TRUE(has(log->all(), "Changed priority of step " + id(a0) + " to 10\n")) << log->all();

    r = prio(GN_PRIO_ABSOLUTE, 60, {id(a1), id(b0)}, "ann");
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(a1->prio, 60);
    EXPECT_EQ(b0->prio, 0);
    EXPECT_TRUE(has(log->all(), "User ann cannot change priority of step " + id(b0) + "\n"));
    r = prio(GN_PRIO_ABSOLUTE, 70, {id(b0), id(a1)}, "ann");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(a1->prio, 70);
    EXPECT_EQ(b0->prio, 0);
    r = prio(GN_PRIO_ABSOLUTE, 20, {id(b0)}, "boss");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(b0->prio, 20);

    r = prio(GN_PRIO_ABSOLUTE, 30, {"schedd.example.77.0"}, "ann", {"schedd.example.78"});
    EXPECT_TRUE(r.answered);
    EXPECT_EQ(r.code, -1);
    r = prio(2, 30, {id(a0)}, "ann");
    EXPECT_FALSE(r.answered);
    EXPECT_EQ(a0->prio, 10);
    EXPECT_TRUE(has(log->all(), "Unknown priority command type\n"));
}

// Within one user's class the higher user priority takes the better system key: after the
// change the later step goes ahead of the earlier in the class's idle queue.
TEST_F(PrioCommandTest, AHigherPriorityTakesTheUsersBetterPlace) {
    EXPECT_EQ(inTree(a0->class_rec->idle_steps).front(), a0);
    ASSERT_EQ(prio(GN_PRIO_ABSOLUTE, 50, {id(a1)}, "ann").code, 0);
    const std::vector<cmStep*> order = inTree(a0->class_rec->idle_steps);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0], a1);
    EXPECT_EQ(inTree(a0->uclass->idle_steps).front(), a1);
}

// Favour job: an administrator's only; the favoured step goes ahead of every other in the
// class's idle queue and its flags reach the job-queue daemon; twice is logged; -u clears it.
TEST_F(PrioCommandTest, AFavouredStepGoesFirst) {
    ScopedCapture log(D_ALWAYS | D_FULLDEBUG);
    Reply r = favorJob(GN_FAVOR_JOB, {id(b0)}, "ann");
    EXPECT_EQ(r.code, -1);
    EXPECT_TRUE(has(log->all(), "Gantrel administrator must issue ORDER_JOB command\n"));
    EXPECT_FALSE(b0->flags & Step::FAVORED);

    change(a0, [&] { a0->prio = 90; });
    r = favorJob(GN_FAVOR_JOB, {id(b0)}, "boss");
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(b0->flags & Step::FAVORED);
    EXPECT_EQ(inTree(b0->class_rec->idle_steps).front(), b0);
    EXPECT_EQ(orders<JobFlagsCommand>(b0), 1);
    EXPECT_TRUE(has(log->all(), "Ordered step " + id(b0) + "\n"));

    r = favorJob(GN_FAVOR_JOB, {id(b0)}, "boss");
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(has(log->all(), "Step " + id(b0) + " already ordered\n"));
    EXPECT_EQ(orders<JobFlagsCommand>(b0), 1);
    r = favorJob(5, {id(a0)}, "boss");
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(a0->flags & Step::FAVORED);
    EXPECT_TRUE(has(log->all(), "Unknown order step command flag\n"));

    r = favorJob(GN_UNFAVOR_JOB, {id(b0), id(a1)}, "boss");
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(b0->flags & Step::FAVORED);
    EXPECT_TRUE(has(log->all(), "Step " + id(a1) + " not ordered\n"));
    EXPECT_NE(inTree(b0->class_rec->idle_steps).front(), b0);
}

// Favour user: every step of the user, in whatever state, keeps its state and its queue and
// is placed again in its class-group tree; the idle one goes ahead of the other user's, but
// behind a favoured step. Nothing goes to the job-queue daemon. A user without steps gets a
// record with the mark; a second favour is logged.
TEST_F(PrioCommandTest, AFavouredUsersStepsGoAheadOfOthers) {
    cmMachine* node = machine("node1");
    cmStep* running = step(bob, "running", Step::RUNNING);
    placeOn(running, node, 1);
    add(running);
    cmStep* held = add(bob, "held");
    change(held, [&] { held->flags |= Step::USER_HOLD; });
    cmStep* deferred = step(bob, "deferred");
    deferred->stepVars()->start_date = static_cast<int32_t>(time(nullptr)) + 3600;
    add(deferred);
    ASSERT_EQ(held->state_code, Step::HOLD);
    ASSERT_EQ(deferred->state_code, Step::DEFERRED);

    ScopedCapture log(D_ALWAYS | D_FULLDEBUG);
    EXPECT_EQ(favorUser(GN_FAVOR_USER, {"bob"}, "ann").code, -1);
    EXPECT_TRUE(has(log->all(), "Gantrel administrator must issue ORDER_USER command\n"));
    EXPECT_EQ(favorUser(GN_FAVOR_USER, {"carol"}, "ann").code, -1);

    change(a0, [&] { a0->flags |= Step::FAVORED; });
    Reply r = favorUser(GN_FAVOR_USER, {"bob", "carol"}, "boss");
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(b0->user_rec->flags & UserRec::FAVORED_USER);
    EXPECT_TRUE(has(log->all(), "Ordered user bob\n")) << log->all();
    EXPECT_TRUE(has(log->all(), "Ordered user carol\n"));
    UserRec* carol = cmShared::do_get_user(const_cast<char*>("carol"));
    ASSERT_NE(carol, nullptr);
    EXPECT_TRUE(carol->flags & UserRec::FAVORED_USER);

    const std::vector<cmStep*> order = inTree(b0->class_rec->idle_steps);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0], a0);
    EXPECT_EQ(order[1], b0);
    EXPECT_EQ(running->state_code, Step::RUNNING);
    EXPECT_EQ(held->state_code, Step::HOLD);
    EXPECT_EQ(deferred->state_code, Step::DEFERRED);
    EXPECT_EQ(node->runningSteps().count(), 1);
    for (cmStep* s : {b0, running})
        EXPECT_TRUE(has(inTree(s->gclass->idle_steps), s)) << id(s);
    for (cmStep* s : {held, deferred})
        EXPECT_TRUE(has(inTree(s->gclass->not_queued_steps), s)) << id(s);
    for (cmStep* s : {b0, running, held, deferred}) {
        EXPECT_EQ(orders<JobFlagsCommand>(s), 0);
        EXPECT_EQ(orders<JobPrioCommand>(s), 0);
    }

    r = favorUser(GN_FAVOR_USER, {"bob"}, "boss");
    EXPECT_TRUE(has(log->all(), "User bob already ordered\n"));
    r = favorUser(GN_UNFAVOR_USER, {"bob"}, "boss");
    EXPECT_FALSE(b0->user_rec->flags & UserRec::FAVORED_USER);
    EXPECT_EQ(inTree(b0->class_rec->idle_steps)[2], b0);
    r = favorUser(GN_FAVOR_USER, {}, "boss");
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(has(log->all(), "No users in the userlist\n"));
    carol->flags &= ~static_cast<uint32_t>(UserRec::FAVORED_USER);
}

// On a scale-across local cluster a step that the main cluster distributed here is told by its
// job's map (108), not by the priority or flags order; another step by the order.
TEST_F(PrioCommandTest, ADistributedStepsDaemonIsSentTheJobMap) {
    configure("GANTR_ADMIN = boss\nSCALE_ACROSS_SCHEDULING = TRUE\nMULTICLUSTER = 1\n"
              "me: type = cluster\n  local = TRUE\n  allow_scale_across_jobs = TRUE\n"
              "main: type = cluster\n  central_managers = cm.main\n  main_scale_across_cluster = TRUE\n");
    cmJob* j = job("schedd.example.9", "ann");
    cmStep* s = step(j, "0");
    s->stepVars()->flags |= StepVars::SCALE_ACROSS_LOCAL_COPY;
    add(s);
    ScheddScript capture(schedd->scheddQueue());
    EXPECT_EQ(prio(GN_PRIO_ABSOLUTE, 70, {id(s), id(a0)}, "ann").code, 0);
    EXPECT_EQ(favorJob(GN_FAVOR_JOB, {id(s)}, "boss").code, 0);
    EXPECT_EQ(s->prio, 70);
    EXPECT_TRUE(s->flags & Step::FAVORED);
    EXPECT_EQ(orders<JobPrioCommand>(s), 0);
    EXPECT_EQ(orders<JobFlagsCommand>(s), 0);
    const std::vector<ScheddScript::Order> sent = capture.ordersWhenIdle(3);
    int maps = 0, prios = 0;
    for (const ScheddScript::Order& o : sent) {
        maps += o.command == 108;
        prios += o.command == 5;
    }
    EXPECT_EQ(maps, 2);
    EXPECT_EQ(prios, 1);
}
