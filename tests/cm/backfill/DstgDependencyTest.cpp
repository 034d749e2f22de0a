// The data-staging dependencies of a staging job in the central manager's own process: the
// roles of its steps, the steps that admission holds back in the not queued queues, and their
// release or removal as the steps they wait for end. Jobs are taken in as the intake takes them
// (dependencies resolved, then each step initialised and entered into the queues); the ends go
// through dequeue, change, follow-up, enqueue under "Update Queues" and the ended step's lock,
// as the job-state reports do.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cm/backfill/DstgSchedHelper.h"
#include "cm/protocol/StepOrders.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/QueuedSteps.h"

namespace {

constexpr uint32_t IN = StepVars::DSTG_INBOUND;
constexpr uint32_t OUT = StepVars::DSTG_OUTBOUND;
constexpr uint32_t DEP = StepVars::DSTG_APPLICATION;

// One step of a staging job: its name, its data-staging marks and its dstg_dependency.
struct Spec {
    const char* name;
    uint32_t flags;
    const char* dependency;
};

class DstgDependencyTest : public QueuedSteps {
protected:
    DstgSchedHelper& dstg = *DstgSchedHelper::instance();

    void timing(const char* when) { configure(std::string("DSTG_TIME = ") + when + "\n"); }

    // The job of the steps, numbered in order, taken in as the intake takes a new job.
    std::vector<cmStep*> stagingJob(const char* id, const std::vector<Spec>& specs) {
        cmJob* j = job(id);
        std::vector<cmStep*> out;
        for (const Spec& sp : specs) {
            cmStep* s = step(j, sp.name);
            s->number = static_cast<int32_t>(out.size());
            s->stepVars()->flags |= sp.flags;
            if (sp.dependency) s->stepVars()->dstg_dependency = sp.dependency;
            out.push_back(s);
        }
        dstg.resolveDstgDependencies(j);
        for (cmStep* s : out) add(s);
        return out;
    }
    // in, app (waits for in), out (waits for app): the three-step staging job.
    std::vector<cmStep*> threeSteps(const char* id = "schedd.example.1") {
        return stagingJob(id, {{"in", IN, nullptr}, {"app", DEP, "in == 0"}, {"out", OUT | DEP, "app == 0"}});
    }

    // The step ends in `state`: out of its queue, changed, followed up, queued in its new state
    // (`after`, when the state is one no queue takes).
    void end(cmStep* s, int state, int after = -1) {
        change(s, [&] {
            s->changeState(state);
            dstg.checkDstgDependentSteps(s);
            if (after >= 0) s->changeState(after);
        });
    }

    static bool held(cmStep* s) { return s->state_code == Step::NOTQUEUED && !(s->cm_flags & cmStep::QUEUED); }
    static bool queued(cmStep* s) { return s->state_code == Step::IDLE && (s->cm_flags & cmStep::QUEUED); }
    static std::string ids(cmStep* s) { return s->dstg_dependency_ids.str(); }
    // The requesters of the removal orders queued for the step's job-queue daemon.
    static std::vector<std::string> removals(cmStep* s) {
        std::vector<std::string> out;
        SemaphoreHold hold(s->activeTransactions_lock, false);
        UiList<OutboundTransAction>::cursor_t c = nullptr;
        for (OutboundTransAction* t = s->activeTransactions.next(c); t; t = s->activeTransactions.next(c))
            if (auto* o = dynamic_cast<JobTerminateCommand*>(t))
                if (o->terminate_kind == cmStep::REMOVE) out.push_back(o->requester.str());
        return out;
    }
};

// The roles within a job and whether admission holds each step back.
TEST_F(DstgDependencyTest, RolesAndWhichStepsAdmissionHolds) {
    struct Case {
        const char* what;
        const char* when;
        std::vector<Spec> steps;
        std::vector<bool> held;
        int in, app, out;  // index of the role's step, -1 for none
    } cases[] = {
        {"the staging job at submit", "AT_SUBMIT",
         {{"in", IN, nullptr}, {"app", DEP, "in == 0"}, {"out", OUT | DEP, "app == 0"}},
         {false, true, true}, 0, 1, 2},
        {"the staging job just in time: the scheduler plans the application step", "JIT",
         {{"in", IN, nullptr}, {"app", DEP, "in == 0"}, {"out", OUT | DEP, "app == 0"}},
         {false, false, true}, 0, 1, 2},
        {"a first step that is not inbound", "AT_SUBMIT",
         {{"first", 0, nullptr}, {"app", DEP, "first == 0"}}, {false, true}, -1, 1, -1},
        {"a dependent step number 2 is no application step, held just in time", "JIT",
         {{"in", IN, nullptr}, {"mid", 0, nullptr}, {"late", DEP, "in == 0"}}, {false, false, true}, 0, -1, -1},
        {"an outbound step that names nothing goes on", "JIT",
         {{"in", IN, nullptr}, {"out", OUT, nullptr}}, {false, false}, 0, -1, 1},
        {"an outbound step whose names are no steps goes on", "AT_SUBMIT",
         {{"in", IN, nullptr}, {"out", OUT | DEP, "nosuch == 0"}}, {false, false}, 0, -1, 1},
        {"an inbound step is never held", "AT_SUBMIT",
         {{"in", IN | DEP, "app == 0"}, {"app", DEP, "in == 0"}}, {false, true}, 0, 1, -1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        timing(c.when);
        const std::string id = "schedd.example." + std::to_string(++n);
        std::vector<cmStep*> s = stagingJob(id.c_str(), c.steps);
        for (size_t i = 0; i < s.size(); i++) {
            EXPECT_EQ(held(s[i]), c.held[i]) << s[i]->id().str() << " " << s[i]->stateName();
            if (!c.held[i]) {
                EXPECT_TRUE(queued(s[i])) << s[i]->id().str() << " " << s[i]->stateName();
            }
        }
        for (cmStep* any : s) {
            EXPECT_EQ(dstg.getDstgInStep(any), c.in < 0 ? nullptr : s[c.in]);
            EXPECT_EQ(dstg.getDstgAppStep(any), c.app < 0 ? nullptr : s[c.app]);
            EXPECT_EQ(dstg.getDstgOutStep(any), c.out < 0 ? nullptr : s[c.out]);
        }
    }
}

// The names of the expression become the identifiers of the job's steps, in the order written,
// without regard to case; a name that is no step of the job is left out with a log line. The
// expression itself stays as the user wrote it.
TEST_F(DstgDependencyTest, TheExpressionsNamesBecomeTheStepsIdentifiers) {
    timing("AT_SUBMIT");
    ScopedCapture log(D_ALWAYS);
    std::vector<cmStep*> s = stagingJob("schedd.example.1", {{"in", IN, nullptr},
                                                             {"app", 0, nullptr},
                                                             {"out", OUT | DEP, "(APP == 0) && (nosuch == 1 || In == 0)"}});
    EXPECT_EQ(ids(s[2]), "schedd.example.1.app schedd.example.1.in");
    EXPECT_EQ(std::string(s[2]->stepVars()->dstg_dependency.c_str()), "(APP == 0) && (nosuch == 1 || In == 0)");
    EXPECT_NE(log->all().find("DSTG: nosuch, named in the data-staging dependency of step schedd.example.1.out, is no "
                              "step of its job.\n"),
              std::string::npos)
        << log->all();
    EXPECT_TRUE(held(s[2]));
}

// What the end of one step of the three-step job does to the others.
TEST_F(DstgDependencyTest, TheEndOfAStepReleasesOrRemovesTheStepsThatWaitForIt) {
    struct Case {
        const char* what;
        const char* when;
        int ender;  // 0 in, 1 app
        int state;
        bool app_queued, app_removed, out_queued;
        const char* app_ids;
        const char* out_ids;
    } cases[] = {
        {"the inbound step completed", "AT_SUBMIT", 0, Step::COMPLETED, true, false, false, "", "J.app"},
        {"the inbound step rejected", "AT_SUBMIT", 0, Step::REJECTED, false, true, false, "J.in", "J.app"},
        {"the inbound step removed", "AT_SUBMIT", 0, Step::REMOVED, false, true, false, "J.in", "J.app"},
        {"the inbound step canceled", "AT_SUBMIT", 0, Step::CANCELED, false, true, false, "J.in", "J.app"},
        {"the inbound step not run", "AT_SUBMIT", 0, Step::NOTRUN, false, true, false, "J.in", "J.app"},
        {"the inbound step preempted: suspended, not ended", "AT_SUBMIT", 0, Step::PREEMPTED, false, false, false,
         "J.in", "J.app"},
        {"the inbound step vacated", "AT_SUBMIT", 0, Step::VACATED, false, false, false, "J.in", "J.app"},
        {"the application step completed", "JIT", 1, Step::COMPLETED, false, false, true, "J.in", ""},
        {"the application step removed", "JIT", 1, Step::REMOVED, false, false, true, "J.in", ""},
        {"the application step vacated", "JIT", 1, Step::VACATED, false, false, false, "J.in", "J.app"},
        {"the application step preempted", "JIT", 1, Step::PREEMPTED, false, false, false, "J.in", "J.app"},
        {"the application step rejected", "JIT", 1, Step::REJECTED, false, false, false, "J.in", "J.app"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        timing(c.when);
        const std::string id = "schedd.example." + std::to_string(++n);
        std::vector<cmStep*> s = threeSteps(id.c_str());
        auto expected = [&](std::string text) {
            for (size_t at; (at = text.find("J.")) != std::string::npos;) text.replace(at, 1, id);
            return text;
        };
        ScopedCapture log(D_FULLDEBUG);
        cmStep* ender = s[c.ender];
        // A state no queue takes, or one that needs machines, is left for Idle again.
        const bool queueable = c.state != Step::REJECTED && c.state != Step::VACATED && c.state != Step::PREEMPTED;
        end(ender, c.state, queueable ? -1 : Step::IDLE);

        cmStep* app = s[1];
        cmStep* out = s[2];
        if (c.ender == 0) {
            if (c.app_queued) {
                EXPECT_TRUE(queued(app)) << app->stateName();
            }
            if (c.app_removed) {
                EXPECT_EQ(app->state_code, Step::REMOVE_PENDING);
                EXPECT_EQ(removals(app), std::vector<std::string>{"ann"});
            } else {
                EXPECT_TRUE(removals(app).empty());
            }
            if (!c.app_queued && !c.app_removed) {
                EXPECT_TRUE(held(app)) << app->stateName();
            }
        }
        EXPECT_EQ(ids(app), expected(c.app_ids));
        EXPECT_EQ(ids(out), expected(c.out_ids));
        if (c.out_queued) {
            EXPECT_TRUE(queued(out)) << out->stateName();
            EXPECT_NE(log->all().find("DSTG: " + id + ".app state is " + Step::stateName(c.state) +
                                      ". Removing dependency of outbound step\n"),
                      std::string::npos)
                << log->all();
        } else {
            EXPECT_TRUE(held(out)) << out->stateName();
            EXPECT_TRUE(removals(out).empty());
        }
    }
}

// The release of a dependent step whose last identifier goes: queued again unless it has ended
// or is on its way out; an identifier the list lacks changes nothing.
TEST_F(DstgDependencyTest, RemovingTheLastIdentifierQueuesTheStepUnlessItEnded) {
    timing("AT_SUBMIT");
    struct Case {
        const char* what;
        int state;  // -1: still held
        bool requeued;
    } cases[] = {
        {"held", -1, true},
        {"canceled", Step::CANCELED, false},
        {"not run", Step::NOTRUN, false},
        {"removed", Step::REMOVED, false},
        {"remove pending", Step::REMOVE_PENDING, false},
        {"completed", Step::COMPLETED, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = "schedd.example." + std::to_string(++n);
        std::vector<cmStep*> s = threeSteps(id.c_str());
        cmStep* app = s[1];
        if (c.state >= 0) moveTo(app, c.state);
        const int before = app->state_code;
        underQueues([&] {
            app->writeLock("test", __LINE__);
            dstg.removeDstgDependency(app, s[2]);  // not named: nothing changes
            EXPECT_EQ(ids(app), id + ".in");
            EXPECT_EQ(app->state_code, before);
            dstg.removeDstgDependency(app, s[0]);
            app->unLock("test", __LINE__);
        });
        EXPECT_EQ(ids(app), "");
        if (c.requeued) {
            EXPECT_TRUE(queued(app)) << app->stateName();
        } else {
            EXPECT_EQ(app->state_code, before) << app->stateName();
        }
    }
}

// Identifiers leave a list as whole words: the end of step "a" leaves "ab" waited for, and the
// step goes on only when "ab" ends too.
TEST_F(DstgDependencyTest, AnIdentifierLeavesTheListAsAWholeWord) {
    timing("AT_SUBMIT");
    std::vector<cmStep*> s = stagingJob(
        "schedd.example.1", {{"in", IN, nullptr}, {"ab", 0, nullptr}, {"a", 0, nullptr}, {"out", OUT | DEP, "ab + a == 0"}});
    cmStep* out = s[3];
    ASSERT_EQ(ids(out), "schedd.example.1.ab schedd.example.1.a");
    end(s[2], Step::COMPLETED);
    EXPECT_EQ(ids(out), "schedd.example.1.ab");
    EXPECT_TRUE(held(out));
    end(s[1], Step::COMPLETED);
    EXPECT_EQ(ids(out), "");
    EXPECT_TRUE(queued(out));
}

// An inbound step suspended and resumed: its application step keeps waiting, also when it is
// admitted again meanwhile, and goes on when the inbound step completes. A Preempted inbound
// step has not ended for its dependants: its data is not staged yet, so the verification of a
// new admission keeps it in the list while it is still Preempted as after its resume.
TEST_F(DstgDependencyTest, APreemptedInboundStepKeepsItsApplicationStepWaiting) {
    timing("AT_SUBMIT");
    std::vector<cmStep*> s = threeSteps();
    cmStep* in = s[0];
    cmStep* app = s[1];
    // A new admission of the waiting step verifies its list against the job's steps.
    auto verify = [&] {
        underQueues([&] {
            app->writeLock("test", __LINE__);
            dstg.verifyDstgDependencies(app);
            app->unLock("test", __LINE__);
        });
    };
    // It ran on a machine, which it keeps while it is Preempted.
    placeOn(in, machine("stage-m"));
    moveTo(in, Step::RUNNING);
    end(in, Step::PREEMPTED);
    ASSERT_EQ(in->state_code, Step::PREEMPTED);
    EXPECT_TRUE(held(app));
    verify();
    EXPECT_EQ(ids(app), "schedd.example.1.in");
    EXPECT_TRUE(held(app));
    change(in, [&] { in->changeState(Step::IDLE); });
    verify();
    EXPECT_EQ(ids(app), "schedd.example.1.in");
    EXPECT_TRUE(held(app));
    end(in, Step::COMPLETED);
    EXPECT_TRUE(queued(app));
    EXPECT_EQ(ids(app), "");
}

// The dependants of a failed inbound step change under their own write locks while a query
// thread reads them under their read locks (the thread sanitizer watches the pair).
TEST_F(DstgDependencyTest, TheDependantsOfAFailedInboundStepChangeUnderTheirLocks) {
    timing("AT_SUBMIT");
    std::vector<cmStep*> s = stagingJob("schedd.example.1", {{"in", IN, nullptr},
                                                             {"app", DEP, "in == 0"},
                                                             {"check", DEP, "in == 0"},
                                                             {"out", OUT | DEP, "in + app == 0"}});
    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    long sum = 0;
    std::thread query([&] {
        while (!done) {
            for (size_t i = 1; i < s.size(); i++) {
                s[i]->readLock("query", __LINE__);
                sum += s[i]->state_code + s[i]->dstg_dependency_ids.length();
                s[i]->unLock("query", __LINE__);
            }
            rounds++;
            std::this_thread::yield();
        }
    });
    // The query reads the steps before and while they change.
    while (rounds < 2) std::this_thread::yield();
    end(s[0], Step::REMOVED);
    done = true;
    query.join();
    for (size_t i = 1; i < s.size(); i++) {
        EXPECT_EQ(s[i]->state_code, Step::REMOVE_PENDING) << s[i]->id().str();
        EXPECT_EQ(removals(s[i]).size(), 1u) << s[i]->id().str();
    }
}

using DstgDependencyDeathTest = DstgDependencyTest;

// A step still waiting for its dependency that carries an admission slot under AT_SUBMIT (here:
// admitted just in time, then the cluster changed to AT_SUBMIT) stops the process.
TEST_F(DstgDependencyDeathTest, AQueuedUnresolvedStepAtSubmitStopsTheProcess) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    timing("JIT");
    std::vector<cmStep*> s = threeSteps();
    ASSERT_TRUE(queued(s[1]));
    timing("AT_SUBMIT");
    EXPECT_DEATH(dstg.evaluateDstgDependency(s[1]), "Unresolved dependent step schedd.example.1.app was queued.");
}

}  // namespace
