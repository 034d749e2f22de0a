// What the backfill scheduler leaves in the steps it examines, read back through the job query
// on a socket pair: limit flags, messages and considered-at times, single and over a
// coscheduled set; the pass deadline; and the choice of the member through which a queue's walk
// dispatches a coscheduled set.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <map>
#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/ClassRec.h"
#include "cm/model/RunClassRec.h"
#include "cm/model/cmStep.h"
#include "cm/service/UserCmd.h"
#include "job/Job.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/CapturePrinter.h"
#include "support/FixedClock.h"
#include "support/JobQueryPair.h"
#include "support/LogText.h"
#include "support/QueuedSteps.h"
#include "support/SpaceTable.h"
#include "trans/CommandDriver.h"
#include "trans/QueryParms.h"

namespace {

constexpr time_t kNow = 20000;
constexpr time_t kV0 = 19990;

// One step as the job query shows it.
struct Shown {
    std::string messages;
    time_t considered = -1;
    uint32_t flags = 0;
};

class QueryData : public QueuedSteps, protected SpaceTable {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        configure("NEGOTIATOR_CYCLE_TIME_LIMIT = 30\nbatch: type = class\nann: type = user\n    max_total_tasks = 1\n");
        process.scheduler = hard = new Hard;
        fresh();
        identity(1, 0, 0);
        vs.setTime(0, static_cast<int32_t>(kV0));
        Clock::set(&clock);
        node = machine("node1");
        node->get_runclass(process.classpath.do_get(const_cast<char*>("batch")));
    }
    void TearDown() override {
        Clock::set(nullptr);
        fresh();
        QueuedSteps::TearDown();
    }

    cmStep* make(cmJob* jb, const char* name, int state, bool cosched, int minTasks = 1) {
        cmStep* s = step(jb, name, state);
        if (state == Step::IDLE) {
            addNode(s, minTasks, 1);
        } else {
            placeOn(s, node);
            s->preemptingStepId = "schedd.example.9.0";
        }
        s->stepVars()->wall_clock_limit().hard(3600);
        if (cosched) s->stepVars()->flags |= StepVars::COSCHEDULE;
        return add(s);
    }
    // A coscheduled job of steps in the given states.
    std::vector<cmStep*> set(const char* id, const std::vector<int>& states) {
        cmJob* jb = job(id);
        std::vector<cmStep*> out;
        for (size_t i = 0; i < states.size(); i++) out.push_back(make(jb, std::to_string(i).c_str(), states[i], true));
        return out;
    }

    // The job query (every job) served on one end of a socket pair; the steps by id.
    std::map<std::string, Shown> query() {
        std::map<std::string, Shown> out;
        QueryParms p;
        p.get_ref(nullptr);
        p.queryFlags = QueryParms::QUERY_ALL;
        const bool answered = serveJobQuery(p, "ann", [&out](Job& jb) {
                                  UiLink<JobStep>* c = nullptr;
                                  for (JobStep* js = jb.steps().getFirstJobStep(c); js;
                                       js = jb.steps().getNextJobStep(c)) {
                                      Step* st = dynamic_cast<Step*>(js);
                                      string m;
                                      out[st->id().str()] =
                                          Shown{st->getMessages(m).str(), st->consideredAt(), st->flags};
                                  }
                              }).has_value();
        if (!answered) ADD_FAILURE() << "the answer did not decode";
        return out;
    }
    // Runs f as the pass does: the step held as a promotable read lock around it.
    template <class F>
    void held(cmStep* s, F f) {
        s->promotableReadLock("QueryData::held", __LINE__);
        f();
        s->unLock("QueryData::held", __LINE__);
    }

    // Whether nothing holds the step's lock: it can be taken for writing at once.
    static bool unlocked(cmStep* s) {
        if (!s->tryWriteLock("QueryData::unlocked", __LINE__)) return false;
        s->unLock("QueryData::unlocked", __LINE__);
        return true;
    }

    FixedClock clock{kNow};
    Hard* hard = nullptr;
    cmMachine* node = nullptr;
};

}  // namespace

// No deadline never ends a pass, nor one that is now; one second past ends it with the line.
TEST_F(QueryData, TheDeadlineEndsThePassOnlyOnceItHasPassed) {
    struct Case {
        long deadline;
        bool up;
    } cases[] = {{0, false}, {kNow + 5, false}, {kNow, false}, {kNow - 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deadline);
        ScopedCapture cap(D_ALWAYS);
        EXPECT_EQ(hard->do_dispatching_time_is_up(c.deadline, "globalwait"), c.up);
        EXPECT_EQ(has(cap->all(),
                      "Exceeded NEGOTIATOR_CYCLE_TIME_LIMIT of 30, ending this dispatching cycle without "
                      "examining steps in the globalwait queue.\n"),
                  c.up);
    }
}

// On one of three coscheduled steps, each operation reaches all three, each member under its
// own write lock, and the caller gets its promotable read lock back.
TEST_F(QueryData, CoscheduledAnnotationsReachEveryMemberUnderItsOwnLock) {
    std::vector<cmStep*> s = set("schedd.example.1", {Step::IDLE, Step::IDLE, Step::IDLE});
    for (size_t i = 0; i < s.size(); i++) {
        s[i]->flags |=
            Step::MAX_TOTAL_TASKS_USER | Step::MAXJOBS_CLASS | Step::MAX_JOBS_SCHEDULED | Step::STRIPE_MIN_NETWORKS;
        s[i]->static_reasons = ("reason " + std::to_string(i) + "\n").c_str();
    }
    time_t when = 12345;
    {
        ScopedCapture cap(D_LOCK);
        held(s[1], [&] { hard->setConsideredAt(s[1], when); });
        const std::string log = cap->all();
        for (cmStep* m : s)
            EXPECT_EQ(count(log, "Attempting to lock Step " + std::string(m->id().c_str()) + " for write"), 1);
        EXPECT_TRUE(inOrder(log, {"Releasing lock on Step schedd.example.1.1", "for write", "for write", "for write",
                                  "Attempting to lock Step schedd.example.1.1 for read_to_promote"}));
    }
    held(s[2], [&] { hard->clearQueryData(s[2]); });
    held(s[0], [&] { hard->addStaticReasons(s[0]); });
    std::map<std::string, Shown> shown = query();
    for (size_t i = 0; i < s.size(); i++) {
        const Shown& q = shown[s[i]->id().c_str()];
        EXPECT_EQ(q.considered, when) << i;
        EXPECT_EQ(q.flags & (Step::QUERY_DATA_MASK | Step::MAX_JOBS_SCHEDULED), 0u) << i;
        EXPECT_NE(q.flags & Step::STRIPE_MIN_NETWORKS, 0u) << "other flags stay";
        EXPECT_EQ(q.messages, "reason " + std::to_string(i) + "\n");
    }
    for (cmStep* m : s) EXPECT_TRUE(unlocked(m)) << "every lock was given back";
}

// A plain step: the texts go to it alone, without its lock; replacing by empty static reasons
// or an empty text leaves the messages empty.
TEST_F(QueryData, APlainStepsMessagesAreItsOwn) {
    cmJob* jb = job("schedd.example.1");
    cmStep* a = make(jb, "a", Step::IDLE, false);
    cmStep* b = make(jb, "b", Step::IDLE, false);
    string first("first\n"), second("second\n"), empty;
    {
        ScopedCapture cap(D_LOCK);
        hard->setQueryMessage(a, first, true);
        hard->setQueryMessage(a, second, false);
        EXPECT_FALSE(has(cap->all(), "lock on Step")) << cap->all();
        EXPECT_FALSE(has(cap->all(), "to lock Step")) << cap->all();
    }
    EXPECT_EQ(query()[a->id().c_str()].messages, "first\nsecond\n");
    EXPECT_EQ(query()[b->id().c_str()].messages, "");
    hard->addStaticReasons(a);
    EXPECT_EQ(query()[a->id().c_str()].messages, "");
    hard->setQueryMessage(b, second, false);
    hard->setQueryMessage(b, empty, true);
    EXPECT_EQ(query()[b->id().c_str()].messages, "");
}

// The job-queue machine's max_jobs_scheduled stops the step; once that limit frees, the
// examination's clearing takes the flag away and the query no longer shows it.
TEST_F(QueryData, TheMaxJobsScheduledFlagGoesOnceTheLimitFrees) {
    cmStep* s = make(job("schedd.example.1"), "0", Step::IDLE, false);
    schedd->max_jobs_scheduled = 1;
    schedd->steps_scheduled.increaseReal(1);
    EXPECT_LT(hard->check_global_quotas(s), 0);
    EXPECT_NE(query()[s->id().c_str()].flags & Step::MAX_JOBS_SCHEDULED, 0u);
    schedd->steps_scheduled.decreaseReal(1);
    held(s, [&] { hard->clearQueryData(s); });
    EXPECT_EQ(hard->check_global_quotas(s), 0);
    EXPECT_EQ(query()[s->id().c_str()].flags & Step::MAX_JOBS_SCHEDULED, 0u);
}

// The user's max_total_tasks (1) is below the step's minimum (2): the map's build keeps the
// limit among the static reasons, so the query still shows it once they replace the messages.
TEST_F(QueryData, TheTaskLimitThatStopsTheStepSurvivesTheStaticReasons) {
    cmStep* s = make(job("schedd.example.1"), "0", Step::IDLE, false, 2);
    hard->create_vector_map(s);
    s->setMessages(string("left from before\n"));
    held(s, [&] { hard->addStaticReasons(s); });
    const std::string shown = query()[s->id().c_str()].messages;
    EXPECT_TRUE(has(shown, "max_total_tasks = 1 for user ann\n")) << shown;
    EXPECT_FALSE(has(shown, "left from before")) << shown;
}

// Which member of a coscheduled set a queue's walk dispatches, and the reasons of a set that
// waits. `order` is the walk's order of calls; the answers, the members' messages (%0, %1, %2
// stand for their ids), their secondary marks and considered-at times follow.
TEST_F(QueryData, ThePrimaryOfACoscheduledSet) {
    const std::string notSame =
        "Step %0 cannot be scheduled because coschedule step %1(state Preempted) is not in "
        "the same queue.\n";
    struct Case {
        const char* name;
        std::vector<int> states;
        int waiting;  // the member waiting to start after preemption, -1 none
        bool preemptedQueue;
        std::vector<bool> answers;  // one per member, in member order
        std::string message;        // every member's
        bool considered;
    } cases[] = {
        {"three schedulable members", {Step::IDLE, Step::IDLE, Step::IDLE}, -1, false, {true, false, false}, "", false},
        {"a member in another queue", {Step::IDLE, Step::PREEMPTED, Step::IDLE}, -1, false, {false, false, false}, notSame,
         true},
        {"a member waiting to start",
         {Step::PREEMPTED, Step::PREEMPTED},
         1,
         true,
         {false, false},
         "Step %0 cannot be scheduled because coschedule step %1(state Preempted) is waiting to be started.\n",
         true},
        {"a member not idle",
         {Step::PREEMPTED, Step::PREEMPT_PENDING},
         -1,
         true,
         {false, false},
         "Step %0 cannot be scheduled because coschedule step %1(state Preempt Pending) is not in Idle or Preempted "
         "state.\n",
         true},
        {"two blockers leave the later one's text",
         {Step::PREEMPTED, Step::PREEMPTED, Step::PREEMPT_PENDING},
         1,
         true,
         {false, false, false},
         "Step %0 cannot be scheduled because coschedule step %2(state Preempt Pending) is not in Idle or Preempted "
         "state.\n",
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string jobId = "schedd.example." + std::to_string(++n);
        std::vector<cmStep*> s = set(jobId.c_str(), c.states);
        if (c.waiting >= 0) s[c.waiting]->start_pending = 1;
        auto text = [&](std::string t) {
            for (size_t i = 0; i < s.size(); i++) {
                const std::string key = "%" + std::to_string(i);
                for (size_t at = t.find(key); at != std::string::npos; at = t.find(key))
                    t.replace(at, key.size(), s[i]->id().c_str());
            }
            return t;
        };
        BTreeManager<cmStep, cmStep>& queue = c.preemptedQueue ? process.systempreemptedpath : process.globalwaitpath;
        for (size_t i = 0; i < s.size(); i++) {
            ScopedCapture cap(D_TRACE);
            EXPECT_EQ(hard->isStepPrimaryCoSchedule(s[i], queue), c.answers[i]) << i;
            // A secondary answers at once.
            EXPECT_EQ(has(cap->all(), "isStepPrimaryCoSchedule: Exiting("), i == 0) << i;
        }
        std::map<std::string, Shown> shown = query();
        for (size_t i = 0; i < s.size(); i++) {
            const Shown& q = shown[s[i]->id().c_str()];
            EXPECT_EQ(q.messages, text(c.message)) << i;
            EXPECT_EQ(q.considered, c.considered ? kV0 : 0) << i;
            EXPECT_EQ(s[i]->coschedule_secondary, i > 0) << i;
            EXPECT_TRUE(unlocked(s[i])) << i;
        }
        for (cmStep* m : s) m->start_pending = 0;
    }
}

// A step that is not coscheduled is dispatched without a lock being taken.
TEST_F(QueryData, APlainStepIsItsOwnPrimary) {
    cmStep* s = make(job("schedd.example.1"), "0", Step::IDLE, false);
    ScopedCapture cap(D_LOCK | D_TRACE);
    EXPECT_TRUE(hard->isStepPrimaryCoSchedule(s, process.globalwaitpath));
    EXPECT_FALSE(has(cap->all(), "Step schedd.example.1.0")) << cap->all();
    EXPECT_TRUE(inOrder(cap->all(), {"isStepPrimaryCoSchedule: Entered\n", "isStepPrimaryCoSchedule: Exiting("}));
}
