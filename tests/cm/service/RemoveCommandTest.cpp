// The remove request in process: the central manager's RemoveCommand served through its
// command-table driver on one end of a socket pair, against steps queued as the intake queues
// them. The answer, the steps' states and counts, the orders for their job-queue daemon and the
// log tell what was done.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "cm/protocol/StepOrders.h"
#include "cm/service/RemoveCommand.h"
#include "support/CapturePrinter.h"
#include "support/QueuedSteps.h"
#include "support/RequestPair.h"
#include "support/ScheddScript.h"
#include "support/TempDir.h"
#include "trans/GnCancelParms.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Reply {
    bool answered = false;
    int code = 0;
};

struct Lists {
    std::vector<std::string> users, hosts, steps, jobs;
    std::string message;
};

class RemoveCommandTest : public QueuedSteps {
protected:
    static constexpr const char* kGlobals = "GANTR_ADMIN = boss\n";

    void SetUp() override {
        QueuedSteps::SetUp();
        configure(kGlobals);
        ann = job("schedd.example.1", "ann");
        ann->submitHost = "sub.example";
        a0 = add(ann, "0");
        a1 = add(ann, "1");
        bob = job("schedd.example.2", "bob");
        bob->submitHost = "sub.example";
        b0 = add(bob, "0");
    }

    Reply remove(const Lists& l, const char* user) {
        GnCancelParms p;
        p.get_ref(nullptr);
        for (const std::string& u : l.users) p.userList.insert(string(u.c_str()));
        for (const std::string& h : l.hosts) p.hostList.insert(string(h.c_str()));
        for (const std::string& s : l.steps) p.stepList.insert(string(s.c_str()));
        for (const std::string& j : l.jobs) p.jobList.insert(string(j.c_str()));
        p.message = l.message.c_str();
        RequestPair pair;
        EXPECT_TRUE(pair.ok());
        EXPECT_TRUE(pair.send([&](GnStream& s) { return p.route(s) != 0; }));
        pair.serve<RemoveCommand>(schedd, 39, 203, user);
        Reply r;
        const std::vector<uint32_t> words = pair.answer();
        r.answered = !words.empty();
        if (r.answered) r.code = static_cast<int32_t>(words[0]);
        return r;
    }

    // The JobTerminate orders queued for the step's job-queue daemon.
    static int terminateOrders(cmStep* s) {
        int n = 0;
        SemaphoreHold hold(s->activeTransactions_lock, false);
        UiList<OutboundTransAction>::cursor_t c = nullptr;
        for (OutboundTransAction* t = s->activeTransactions.next(c); t; t = s->activeTransactions.next(c))
            if (auto* o = dynamic_cast<JobTerminateCommand*>(t)) n += o->terminate_kind == cmStep::REMOVE;
        return n;
    }
    static std::string id(cmStep* s) { return s->id().str(); }
    static std::string job_id(cmJob* j) { return j->name().str(); }

    cmJob* ann = nullptr;
    cmJob* bob = nullptr;
    cmStep *a0 = nullptr, *a1 = nullptr, *b0 = nullptr;
};

}  // namespace

// The owner names his job: answer 0; each step goes Remove Pending and its job-queue daemon is
// sent the removal once. The same request again finds both removed.
TEST_F(RemoveCommandTest, TheOwnerRemovesEveryStepOfHisJob) {
    ScopedCapture log(D_ALWAYS | D_FULLDEBUG | D_COMMAND);
    Lists l;
    l.jobs = {job_id(ann)};
    Reply r = remove(l, "ann");
    ASSERT_TRUE(r.answered) << log->all();
    EXPECT_EQ(r.code, 0);
    for (cmStep* s : {a0, a1}) {
        EXPECT_EQ(s->state_code, Step::REMOVE_PENDING) << s->stateName();
        EXPECT_EQ(terminateOrders(s), 1);
        EXPECT_TRUE(has(log->all(), "Removed step " + id(s) + ", by user ann from machine schedd.example\n"));
    }
    EXPECT_EQ(b0->state_code, Step::IDLE);
    EXPECT_TRUE(has(log->all(), "Got Remove command.\n"));
    EXPECT_TRUE(has(log->all(), "@@@ Remove\n"));

    r = remove(l, "ann");
    EXPECT_TRUE(r.answered);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(has(log->all(), "Step " + id(a0) + " is completed or removed\n"));
    EXPECT_EQ(terminateOrders(a0), 1);
}

// The permission flag tells of the last step examined since the last job's scan began: owned
// then foreign is refused whole; foreign then owned, and a last job that does not exist, are
// answered 0 and the owned steps removed. An administrator removes any step.
TEST_F(RemoveCommandTest, TheAnswerFollowsTheLastStepExamined) {
    // In the lists, "A" is the case's job of ann, "B" bob's, "X" a job that does not exist;
    // with ".0" its first step.
    struct Case {
        const char* name;
        std::vector<std::string> jobs, steps;
        const char* by;
        int code;
        bool ann_removed, bob_removed;
    } cases[] = {
        {"owned, foreign", {}, {"A.0", "B.0"}, "ann", -1, false, false},
        {"foreign, owned", {}, {"B.0", "A.0"}, "ann", 0, true, false},
        {"jobs owned, foreign", {"A", "B"}, {}, "ann", -1, false, false},
        {"jobs foreign, owned", {"B", "A"}, {}, "ann", 0, true, false},
        {"last job missing", {"A", "B", "X"}, {}, "ann", 0, true, false},
        {"administrator", {"A", "B"}, {}, "boss", 0, true, true},
        {"only unknown", {"X"}, {"X.0"}, "ann", 0, false, false},
    };
    int n = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string a = "schedd.example." + std::to_string(n++);
        const std::string b = "schedd.example." + std::to_string(n++);
        cmStep* as = add(job(a.c_str(), "ann"), "0");
        cmStep* bs = add(job(b.c_str(), "bob"), "0");
        auto named = [&](const std::string& w) {
            const std::string rest = w.substr(1);
            return (w[0] == 'A' ? a : w[0] == 'B' ? b : std::string("schedd.example.77")) + rest;
        };
        Lists l;
        for (const std::string& w : c.jobs) l.jobs.push_back(named(w));
        for (const std::string& w : c.steps) l.steps.push_back(named(w));
        ScopedCapture log(D_ALWAYS);
        const Reply r = remove(l, c.by);
        ASSERT_TRUE(r.answered);
        EXPECT_EQ(r.code, c.code) << log->all();
        EXPECT_EQ(as->state_code == Step::REMOVE_PENDING, c.ann_removed) << as->stateName();
        EXPECT_EQ(bs->state_code == Step::REMOVE_PENDING, c.bob_removed) << bs->stateName();
        EXPECT_EQ(terminateOrders(as), c.ann_removed ? 1 : 0);
        EXPECT_EQ(terminateOrders(bs), c.bob_removed ? 1 : 0);
        if (std::string(c.by) == "ann" && std::string(c.name) != "only unknown") {
            EXPECT_TRUE(has(log->all(), "User ann cannot remove step " + id(bs) + "\n")) << log->all();
        }
    }
}

// A step named by its job and by itself is terminated once; a request that names nothing is
// not answered.
TEST_F(RemoveCommandTest, AStepNamedTwiceIsRemovedOnceAndAnEmptyRequestIsNotAnswered) {
    ScopedCapture log(D_ALWAYS);
    Lists l;
    l.jobs = {job_id(ann)};
    l.steps = {id(a0)};
    Reply r = remove(l, "ann");
    EXPECT_TRUE(r.answered);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(terminateOrders(a0), 1);
    EXPECT_TRUE(has(log->all(), "Step " + id(a0) + " is completed or removed\n")) << log->all();

    r = remove(Lists(), "ann");
    EXPECT_FALSE(r.answered);
    EXPECT_TRUE(has(log->all(), "Unknown remove command type.\n"));
    EXPECT_EQ(b0->state_code, Step::IDLE);
}

// A user list selects that user's steps; with a host list only those of jobs submitted to a
// listed machine, and the steps filtered out never make the answer -1. A host list alone
// selects the steps its job-queue machines hold.
TEST_F(RemoveCommandTest, UserAndHostListsSelect) {
    Lists l;
    l.users = {"bob"};
    l.hosts = {"elsewhere.example"};
    Reply r = remove(l, "ann");
    EXPECT_TRUE(r.answered);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(b0->state_code, Step::IDLE);

    l.users = {"ann"};
    l.hosts = {"sub.example"};
    r = remove(l, "ann");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(a0->state_code, Step::REMOVE_PENDING);
    EXPECT_EQ(a1->state_code, Step::REMOVE_PENDING);
    EXPECT_EQ(b0->state_code, Step::IDLE);

    Lists h;
    h.hosts = {kSchedd};
    r = remove(h, "boss");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(b0->state_code, Step::REMOVE_PENDING);
}

namespace {

// The cluster under the external scheduler, with an interactive job of ann's.
class ExternalRemoveTest : public RemoveCommandTest {
protected:
    void SetUp() override {
        RemoveCommandTest::SetUp();
        configure(std::string(kGlobals) + "SCHEDULER_TYPE = API\n");
        ij = job("schedd.example.5", "ann");
        ij->job_type = Job::INTERACTIVE;
        i0 = add(ij, "0");
    }
    cmJob* ij = nullptr;
    cmStep* i0 = nullptr;
};

}  // namespace

// The idle interactive step listed first is reported not run with the reason, becomes Not Run
// and gives back its admission (its user's, group's and class's queued counts); a second
// listed step is left as it was. The request's own text replaces the reason.
TEST_F(ExternalRemoveTest, AnIdleInteractiveStepListedFirstBecomesNotRun) {
    struct Case {
        const char* name;
        std::string message;
        std::string reason;
    } cases[] = {
        {"default reason", "", "The job step was canceled by the external scheduler at: "},
        {"the sender's text", "not wanted here\n", "not wanted here\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cmStep* s = add(ij, c.name);
        ASSERT_TRUE(s->cm_flags & cmStep::QUEUED);
        const int user_queued = s->user_rec->steps_queued;
        const int class_queued = s->uclass->stepsQueued();
        ScheddScript capture(schedd->scheddQueue());
        ScopedCapture log(D_ALWAYS | D_FULLDEBUG);
        Lists l;
        l.steps = {id(s), id(a0)};
        l.message = c.message;
        const Reply r = remove(l, "ann");
        EXPECT_TRUE(r.answered);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(s->state_code, Step::NOTRUN) << s->stateName();
        EXPECT_EQ(a0->state_code, Step::IDLE);
        EXPECT_EQ(terminateOrders(s), 0);
        string messages;
        EXPECT_TRUE(has(s->getMessages(messages).str(), c.reason)) << messages.str();
        EXPECT_FALSE(s->cm_flags & cmStep::QUEUED);
        EXPECT_EQ(s->user_rec->steps_queued, user_queued - 1);
        EXPECT_EQ(s->uclass->stepsQueued(), class_queued - 1);
        EXPECT_TRUE(has(log->all(), "Got Remove command from external Scheduler.\n"));
        EXPECT_TRUE(has(log->all(), "Sent JobNotRunCommand to Schedd on schedd.example for immediate step " + id(s) +
                                        " that was not scheduled by the external scheduler.\n"))
            << log->all();
        const std::vector<ScheddScript::Order> orders = capture.ordersWhenIdle(1);
        ASSERT_EQ(orders.size(), 1u);
        EXPECT_EQ(orders[0].command, 65);
    }
    // Listed second, the idle interactive step is removed as any other.
    Lists l;
    l.steps = {id(a1), id(i0)};
    EXPECT_EQ(remove(l, "ann").code, 0);
    EXPECT_EQ(a1->state_code, Step::REMOVE_PENDING);
    EXPECT_EQ(i0->state_code, Step::REMOVE_PENDING);
}

namespace {

// A local cluster of a scale-across set; RELEASEDIR's bin/gncancel records its arguments.
class DistributedRemoveTest : public RemoveCommandTest {
protected:
    void SetUp() override {
        RemoveCommandTest::SetUp();
        const std::string bin = release.file("bin");
        ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
        args = release.file("args");
        std::ofstream(bin + "/gncancel") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args +
                                                "'\nexit 0\n";
        ASSERT_EQ(chmod((bin + "/gncancel").c_str(), 0755), 0);
        configure(std::string(kGlobals) + "RELEASEDIR = " + release.path() +
                  "\nSCALE_ACROSS_SCHEDULING = TRUE\nMULTICLUSTER = 1\n"
                  "me: type = cluster\n  local = TRUE\n  allow_scale_across_jobs = TRUE\n"
                  "main: type = cluster\n  central_managers = cm.main\n  main_scale_across_cluster = TRUE\n");
    }
    std::vector<std::string> recorded() {
        std::vector<std::string> out;
        std::ifstream in(args);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    TempDir release;
    std::string args;
};

}  // namespace

// A distributed step is not removed here: gncancel is run towards the main cluster with the
// step's identifier, and the step keeps its state.
TEST_F(DistributedRemoveTest, ADistributedStepIsPassedOnToTheMainCluster) {
    cmJob* j = job("schedd.example.9", "ann");
    cmStep* s = step(j, "0");
    s->stepVars()->flags |= StepVars::SCALE_ACROSS_LOCAL_COPY;
    add(s);
    ScopedCapture log(D_ALWAYS | D_FULLDEBUG);
    Lists l;
    l.steps = {id(s), id(a0)};
    EXPECT_EQ(remove(l, "ann").code, 0);
    EXPECT_EQ(s->state_code, Step::IDLE);
    EXPECT_EQ(terminateOrders(s), 0);
    EXPECT_EQ(a0->state_code, Step::REMOVE_PENDING);
    EXPECT_EQ(recorded(), (std::vector<std::string>{"-X", "main", id(s)})) << log->all();
    EXPECT_TRUE(has(log->all(), "SA: Generated cmd is " + release.path() + "/bin/gncancel -X main " + id(s)));
}
