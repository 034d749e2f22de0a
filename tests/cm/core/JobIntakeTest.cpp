// The intake of new jobs in the central manager's own process: JobNew and RecurringJobArrived
// run through their drivers on a memory stream from the job-queue machine (marked up as its
// reset leaves it), the orders sent back reach a scripted job-queue daemon on loopback, and the
// pending work takes the jobs into the trees and queues.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cm/protocol/JobNewCommand.h"
#include "cm/protocol/RecurringJobArrivedCommand.h"
#include "cm/sched/Scheduler.h"
#include "cm/model/cmReservation.h"
#include "cm/reservation/ReservationAdmission.h"
#include "cm/reservation/ReservationQueues.h"
#include "config/ClusterInfo.h"
#include "job/AdapterReq.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "model/Element.h"
#include "support/CapturePrinter.h"
#include "support/ScheddPeerSteps.h"
#include "support/Waiting.h"
#include "support/XdrWords.h"
#include "trans/CommandDriver.h"

namespace {

constexpr int kWaitMs = 20000;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

class JobIntakeTest : public ScheddPeerSteps {
protected:
    JobIntakeTest() : ScheddPeerSteps({65, 108}) {}

    void SetUp() override {
        ScheddPeerSteps::SetUp();
        process.Max_CM_cycle_delay = 0;
    }

    void TearDown() override {
        gn_lock_write(process.new_jobs_list_lock, "JobIntakeTest", "new_jobs_list");
        for (int i = 0; i < process.new_jobs_list.size(); i++) process.new_jobs_list[i]->rel_ref(nullptr);
        process.new_jobs_list.clear();
        gn_lock_release(process.new_jobs_list_lock, "JobIntakeTest", "new_jobs_list");
        process.immediate_steps_list.clear();
        ScheddPeerSteps::TearDown();
    }

    // A job as its job-queue daemon sends it, held by the test: steps named `names`, each with
    // one node of one task, of class `cls`.
    cmJob* outgoing(const char* number, std::vector<const char*> names, const char* cls = "batch",
                    const char* host = kSchedd) {
        std::string id = std::string(kSchedd) + "." + number;
        cmJob* j = makeJob(id.c_str());
        j->scheddHost = host;
        j->queued = 1700000000;
        for (const char* name : names) {
            cmStep* s = makeStep((id + "." + name).c_str(), j);
            s->step_name = name;
            s->stepVars()->group_name = "grp";
            s->stepVars()->class_name = cls;
            addNode(s);
            s->rel_ref(nullptr);
        }
        return j;
    }
    static cmStep* stepOf(cmJob* j, int index = 0) {
        UiLink<JobStep>* c = nullptr;
        JobStep* s = j->steps().getFirstJobStep(c);
        while (s && index-- > 0) s = j->steps().getNextJobStep(c);
        return static_cast<cmStep*>(s);
    }
    // The body of a JobNew: the jobs, then the end element. The jobs are released.
    static std::vector<uint32_t> body(std::vector<cmJob*> list) {
        std::vector<uint32_t> w = encodedWords([&](GnStream& s) {
            for (cmJob* j : list)
                if (!j->route(s)) return 0;
            ElementInt end(-1);
            return end.route(s);
        });
        for (cmJob* j : list) j->rel_ref(nullptr);
        return w;
    }

    struct Answer {
        bool failed = false;          // the request was counted as failed
        std::vector<uint32_t> words;  // what was answered
    };
    // Runs the request from the machine on a memory stream holding the body.
    Answer request(int command, const std::vector<uint32_t>& words, cmMachine* from = nullptr) {
        if (!from) from = schedd;
        std::unique_ptr<GnStream> s = decodingStream(words);
        s->setCommandWord(static_cast<uint32_t>(command));
        s->setPeerRouteFlag(static_cast<uint32_t>(command));
        int failed = from->transactionCounter().getCount(TransActionCounter::FAILED_INBOUND);
        if (command == 171)
            CommandDriver<RecurringJobArrivedCommand>::run(*s, from, nullptr);
        else
            CommandDriver<JobNewCommand>::run(*s, from, nullptr);
        Answer a;
        a.failed = from->transactionCounter().getCount(TransActionCounter::FAILED_INBOUND) != failed;
        a.words = recordWords(s->output());
        return a;
    }

    // Takes the job the intake put in "jobpath" into the fixture's care: its steps are
    // terminated and the job released at the end.
    cmJob* adopt(const std::string& id) {
        string key(id.c_str());
        cmJob* j = process.jobpath.find(&key);
        if (!j) return nullptr;
        jobs.push_back(j);
        UiLink<JobStep>* c = nullptr;
        for (JobStep* s = j->steps().getFirstJobStep(c); s; s = j->steps().getNextJobStep(c))
            all.push_back(static_cast<cmStep*>(s));
        return j;
    }
    cmStep* known(const std::string& id) {
        string key(id.c_str());
        cmStep* s = process.global_steppath.find_r(&key);
        if (s) s->rel_ref(nullptr);
        return s;
    }
    int listed() {
        gn_lock_read(process.new_jobs_list_lock, "JobIntakeTest", "new_jobs_list");
        int n = process.new_jobs_list.size();
        gn_lock_release(process.new_jobs_list_lock, "JobIntakeTest", "new_jobs_list");
        return n;
    }
    std::vector<ScriptedPeer::Request> notRun(size_t n) {
        EXPECT_TRUE(daemon.waitFor(65, n, kWaitMs));
        return daemon.received(65);
    }
};

std::string job_id(const char* number) { return std::string("schedd.example.") + number; }

}  // namespace

// A JobNew is answered 1; the steps of the job enter "global_steppath" in identifier order
// compared as text and are queued Idle: in the request's own tap with a negotiator interval of
// 0, at the next pending-work pass with a positive one (the tap posts the dispatch event).
TEST_F(JobIntakeTest, NewJobIsAnsweredAndItsStepsEnterInIdentifierOrder) {
    for (int interval : {0, 10}) {
        SCOPED_TRACE(interval);
        ScopedCapture log(D_ALWAYS | D_STEP | D_COMMAND);
        process.Max_CM_cycle_delay = interval;
        process.dispatch_event.reset();
        const char* number = interval ? "11" : "10";
        std::string id = job_id(number);
        int steps_before = process.global_steppath.count();
        Answer a = request(7, body({outgoing(number, {"2", "10"})}));
        EXPECT_FALSE(a.failed);
        EXPECT_EQ(a.words, (std::vector<uint32_t>{1}));
        EXPECT_TRUE(has(log->all(), "@@@ JobNew jobid " + id + "\n"));
        if (interval) {
            EXPECT_EQ(listed(), 1);
            EXPECT_EQ(process.global_steppath.count(), steps_before);
            EXPECT_TRUE(process.dispatch_event.isPosted());
            process.processPendingWork();
        }
        EXPECT_EQ(listed(), 0);
        ASSERT_NE(adopt(id), nullptr);
        std::string text = log->all();
        size_t ten = text.find("Step " + id + ".10 added to global_steppath.\n");
        size_t two = text.find("Step " + id + ".2 added to global_steppath.\n");
        ASSERT_NE(ten, std::string::npos);
        ASSERT_NE(two, std::string::npos);
        EXPECT_LT(ten, two);
        EXPECT_TRUE(has(text, "Job " + id + " added to jobpath.\n"));
        for (const char* name : {".2", ".10"}) {
            cmStep* s = known(id + name);
            ASSERT_NE(s, nullptr) << name;
            EXPECT_EQ(s->state_code, Step::IDLE) << name;
            EXPECT_TRUE(s->cm_flags & cmStep::QUEUED) << name;
        }
    }
}

// The same job id again: a JobNew copy is marked at reception and reconciled with the held
// job, a RecurringJobArrived copy is not marked and is refused as a duplicate after all, and
// a remote copy whose queued time differs asks its daemon to remove it. Nothing new enters.
TEST_F(JobIntakeTest, SecondCopyOfAJobAddsNothing) {
    std::string id = job_id("20");
    ASSERT_FALSE(request(7, body({outgoing("20", {"0", "1"})})).failed);
    ASSERT_NE(adopt(id), nullptr);
    ASSERT_EQ(process.global_steppath.count(), 2);
    struct Case {
        const char* name;
        int command;
        bool remote;
        const char* logged;
        const char* not_logged;
    } cases[] = {
        {"JobNew", 7, false, " Deleting duplicate job %s and its job steps in cm::process_received_steps.\n",
         "is a duplicate after all"},
        {"RecurringJobArrived", 171, false,
         "Job %s is a duplicate after all, its already in jobpath Btree. Duplicate job ignored.\n",
         "already in jobpath Btree\n"},
        {"remote copy", 7, true, "Job %s is a duplicate after all, its already in jobpath Btree.",
         "already in jobpath Btree\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedCapture log(D_ALWAYS | D_FULLDEBUG | D_SCALEACROSS);
        cmJob* copy = outgoing("20", {"0", "1"});
        if (c.remote) {
            auto* info = new ClusterInfo;
            info->requested_clusters.insert(string("other"));
            copy->clusterInfo(info);
            copy->queued = 1700000999;
        }
        size_t removals = daemon.count(148);
        Answer a = request(c.command, body({copy}));
        EXPECT_FALSE(a.failed);
        EXPECT_EQ(a.words.back(), 1u);
        std::string text = log->all();
        char want[256];
        std::snprintf(want, sizeof want, c.logged, id.c_str());
        EXPECT_TRUE(has(text, want)) << text;
        EXPECT_FALSE(has(text, c.not_logged));
        EXPECT_EQ(process.global_steppath.count(), 2);
        EXPECT_EQ(process.jobpath.count(), 1);
        if (c.remote) {
            EXPECT_TRUE(daemon.waitFor(148, removals + 1, kWaitMs));
            EXPECT_TRUE(has(text, "Duplicate job " + id + " is a remote job that is not the same"));
        } else {
            EXPECT_EQ(daemon.count(148), removals);
        }
    }
}

// A job whose daemon is connected but not up is answered 1 and deleted; nothing is listed.
TEST_F(JobIntakeTest, JobsOfADaemonThatIsNotUpAreDeletedAfterTheAnswer) {
    ScopedCapture log(D_ALWAYS | D_FULLDEBUG);
    schedd->cm_flags &= ~static_cast<uint32_t>(cmMachine::SCHEDD_UP);
    std::string id = job_id("30");
    Answer a = request(7, body({outgoing("30", {"0"})}));
    EXPECT_FALSE(a.failed);
    EXPECT_EQ(a.words, (std::vector<uint32_t>{1}));
    EXPECT_TRUE(has(log->all(), "receive_steps:Deleting cm job " + id + " because schedd is down\n"));
    EXPECT_EQ(listed(), 0);
    EXPECT_EQ(process.jobpath.count(), 0);
}

// What cannot be read ends the request with status 0 and no answer, and keeps no job: a cut
// body, an element of another type, a job without a job-queue host, a job whose host is not
// the machine the request came from (the jobs after it are not read). Only the end marker is
// answered 1 and lists nothing, without asking for a dispatch cycle.
TEST_F(JobIntakeTest, BodiesThatCannotBeTakenAreRefusedWholeAndLeakNothing) {
    std::vector<uint32_t> whole = body({outgoing("40", {"0", "1"})});
    std::vector<uint32_t> cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
    std::vector<uint32_t> first = body({outgoing("41", {"0"})});
    first.pop_back();  // the end element's value...
    first.pop_back();  // ...and its type: a job, then the second body's list
    std::vector<uint32_t> then_cut = first;
    then_cut.insert(then_cut.end(), cut.begin(), cut.end());
    std::vector<uint32_t> other_host =
        body({outgoing("42", {"0"}, "batch", "elsewhere.example"), outgoing("43", {"0"})});
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        bool failed;
        const char* logged;
    } cases[] = {
        {"end marker only", Words().el(-1).w, false, nullptr},
        {"cut inside a job", cut, true, "Cannot receive Job from schedd\n"},
        {"a job, then one cut", then_cut, true, "Cannot receive Job from schedd\n"},
        {"a string element", Words().strEl("job").el(-1).w, true,
         "Encountered unrecognized element type attempting to receive Job from schedd\n"},
        {"no job-queue host", body({outgoing("44", {"0"}, "batch", "")}), true,
         "because get_machine returned NULL for the job's schedd host, .\n"},
        {"another host", other_host, true,
         "discarded because its schedd host, elsewhere.example, is not the machine it came from, schedd.example.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedCapture log(D_ALWAYS | D_COMMAND);
        process.Max_CM_cycle_delay = 10;
        process.dispatch_event.reset();
        Answer a = request(7, c.words);
        EXPECT_EQ(a.failed, c.failed);
        EXPECT_EQ(a.words, c.failed ? std::vector<uint32_t>{} : std::vector<uint32_t>{1});
        if (c.logged) {
            EXPECT_TRUE(has(log->all(), c.logged)) << log->all();
        }
        EXPECT_FALSE(has(log->all(), "@@@ JobNew jobid " + job_id("43")));
        EXPECT_EQ(listed(), 0);
        EXPECT_EQ(process.jobpath.count(), 0);
        // Only a job read asks for a dispatch cycle.
        if (!c.failed) {
            EXPECT_FALSE(process.dispatch_event.isPosted());
        }
    }
}

// The reception on its own: the jobs read before a failure stay in the caller's vector with
// their references, and a job is taken only from its own job-queue machine, by name or alias.
TEST_F(JobIntakeTest, ReceptionKeepsWhatItReadAndTakesJobsOnlyFromTheirHost) {
    std::vector<uint32_t> first = body({outgoing("50", {"0"})});
    first.pop_back();
    first.pop_back();
    first.push_back(55);  // a string element's type code, and no string
    Vector<cmJob*> jobs_read(0, 5);
    std::unique_ptr<GnStream> s = decodingStream(first);
    EXPECT_EQ(process.receive_steps(*s, &jobs_read, 7, schedd), 0);
    ASSERT_EQ(jobs_read.size(), 1);
    EXPECT_EQ(jobs_read[0]->display_ref(), 1);
    jobs_read[0]->rel_ref(nullptr);
    jobs_read.clear();

    schedd->addAlias(string("alias.example"));
    s = decodingStream(body({outgoing("51", {"0"}, "batch", "ALIAS.example")}));
    EXPECT_EQ(process.receive_steps(*s, &jobs_read, 7, schedd), 1);
    ASSERT_EQ(jobs_read.size(), 1);
    jobs_read[0]->rel_ref(nullptr);
    jobs_read.clear();

    cmMachine* stranger = machine("stranger.example");
    s = decodingStream(body({outgoing("52", {"0"})}));
    EXPECT_EQ(process.receive_steps(*s, &jobs_read, 7, stranger), 0);
    EXPECT_EQ(jobs_read.size(), 0);
}

// Under the backfill scheduler the steps of a fast-path class are marked at reception, unless
// the step is a scale-across step or its job has a data-staging step; a class without a stanza
// of its own is logged and not marked; the other schedulers mark nothing.
TEST_F(JobIntakeTest, FastPathStepsAreMarkedOnlyUnderTheBackfillScheduler) {
    configure("fast: type = class\n  fast_path = TRUE\nslow: type = class\n");
    struct Case {
        const char* name;
        int scheduler;
        const char* cls;
        uint32_t first_flags;   // of the first step's variables
        uint32_t second_flags;  // of the second step's variables
        bool marked;            // the first step
    } cases[] = {
        {"backfill, fast-path class", Scheduler::BACKFILL_SCHEDULER, "fast", 0, 0, true},
        {"default scheduler", Scheduler::HOLD_AND_DEFER, "fast", 0, 0, false},
        {"another class", Scheduler::BACKFILL_SCHEDULER, "slow", 0, 0, false},
        {"scale-across steps", Scheduler::BACKFILL_SCHEDULER, "fast", StepVars::SCALE_ACROSS, StepVars::SCALE_ACROSS,
         false},
        {"staging step in the job", Scheduler::BACKFILL_SCHEDULER, "fast", 0, StepVars::DSTG_INBOUND, false},
        {"class without stanza", Scheduler::BACKFILL_SCHEDULER, "nosuch", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedCapture log(D_ALWAYS);
        useScheduler(c.scheduler);
        process.fastpath_step_arrived = false;
        cmJob* j = outgoing("60", {"0", "1"}, c.cls);
        stepOf(j, 0)->stepVars()->flags |= c.first_flags;
        stepOf(j, 1)->stepVars()->flags |= c.second_flags;
        Vector<cmJob*> jobs_read(0, 5);
        std::unique_ptr<GnStream> s = decodingStream(body({j}));
        ASSERT_EQ(process.receive_steps(*s, &jobs_read, 7, schedd), 1);
        ASSERT_EQ(jobs_read.size(), 1);
        cmStep* first = stepOf(jobs_read[0]);
        EXPECT_EQ(first->fastpath, c.marked);
        EXPECT_EQ(process.fastpath_step_arrived.load(), c.marked);
        EXPECT_EQ(has(log->all(), "Step " + job_id("60") + ".0 belongs to fastpath class fast.\n"), c.marked);
        EXPECT_EQ(has(log->all(), "Step " + job_id("60") + ".0 class nosuch not found"),
                  std::string(c.cls) == "nosuch");
        jobs_read[0]->rel_ref(nullptr);
    }
}

// The new-step check: every reason of the configured scheduler is appended, in order and
// once per failed test (a parallel step of two nodes whose first node has a non-master task
// of 4 instances fails the task test twice); a failing step becomes Not Run and its daemon
// gets a JobNotRun with the messages; a passing one stays Idle.
TEST_F(JobIntakeTest, StepsTheSchedulerCanNeverRunBecomeNotRunAndAreReported) {
    auto twoNodes = [](cmStep* s) {
        s->job_type = Step::PARALLEL;
        UiList<Node>::cursor_t nc = nullptr;
        Node* n = s->nodes().next(nc);
        UiList<Task>::cursor_t tc = nullptr;
        n->tasks().next(tc)->type = Task::PARALLEL_MASTER;
        auto* t = new Task;
        t->instances_per_node = 4;
        n->addTask(t);
        addNode(s);
    };
    auto wallClock = [](cmStep* s) { s->stepVars()->wall_clock_limit().hard(3600); };
    struct Case {
        const char* name;
        int scheduler;
        std::function<void(cmStep*)> shape;
        std::vector<const char*> numbers;
    } cases[] = {
        {"parallel, tasks per node", Scheduler::HOLD_AND_DEFER, twoNodes, {"2544-852", "2544-852"}},
        {"two adapter requirements",
         Scheduler::HOLD_AND_DEFER,
         [](cmStep* s) {
             s->addAdapterReq(new AdapterReq(string("sn0"), string("MPI"), 0, 0, AdapterReq::LOW, 1));
             s->addAdapterReq(new AdapterReq(string("sn1"), string("MPI"), 0, 0, AdapterReq::LOW, 1));
         },
         {"2544-853"}},
        {"user space, two instances",
         Scheduler::HOLD_AND_DEFER,
         [](cmStep* s) { s->addAdapterReq(new AdapterReq(string("sn0"), string("MPI"), 1, 0, AdapterReq::LOW, 2)); },
         {"2544-878"}},
        {"task geometry", Scheduler::HOLD_AND_DEFER, [](cmStep* s) { s->task_geometry = "{(0)}"; }, {"2544-871"}},
        {"interactive", Scheduler::HOLD_AND_DEFER, [](cmStep* s) { s->job()->mode = Job::INTERACTIVE; }, {"2544-854"}},
        {"blocking",
         Scheduler::HOLD_AND_DEFER,
         [](cmStep* s) { s->stepVars()->blocking = StepVars::BLOCKING_UNLIMITED; },
         {"2544-872"}},
        {"restart on same nodes",
         Scheduler::HOLD_AND_DEFER,
         [](cmStep* s) { s->stepVars()->flags |= StepVars::RESTART_SAME_NODES; },
         {"2544-876"}},
        {"plain serial step", Scheduler::HOLD_AND_DEFER, [](cmStep*) {}, {}},
        {"backfill without wall clock", Scheduler::BACKFILL_SCHEDULER, [](cmStep*) {}, {"2544-851"}},
        {"backfill, wall clock, two nodes, blocking",
         Scheduler::BACKFILL_SCHEDULER,
         [&](cmStep* s) {
             twoNodes(s);
             wallClock(s);
             s->stepVars()->blocking = StepVars::BLOCKING_UNLIMITED;
         },
         {}},
        {"external scheduler", Scheduler::API_SCHEDULER, twoNodes, {}},
    };
    int number = 70;
    size_t reports = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedCapture log(D_ALWAYS);
        useScheduler(c.scheduler);
        std::string n = std::to_string(number++);
        std::string id = job_id(n.c_str()) + ".0";
        cmJob* j = outgoing(n.c_str(), {"0"});
        c.shape(stepOf(j));
        ASSERT_FALSE(request(7, body({j})).failed);
        ASSERT_NE(adopt(job_id(n.c_str())), nullptr);
        cmStep* s = known(id);
        ASSERT_NE(s, nullptr);
        string messages;
        s->getMessages(messages);
        std::string text = messages.str();
        size_t found = 0;
        for (const char* want : c.numbers) {
            size_t at = text.find(std::string(": ") + want + " ", found);
            EXPECT_NE(at, std::string::npos) << want << " in " << text;
            if (at != std::string::npos) found = at + 1;
        }
        EXPECT_EQ(count(text, "2544-"), c.numbers.size()) << text;
        if (c.numbers.empty()) {
            EXPECT_NE(s->state_code, Step::NOTRUN);
            continue;
        }
        EXPECT_EQ(s->state_code, Step::NOTRUN);
        EXPECT_TRUE(has(log->all(), "Step " + id + " cannot be scheduled because of the following reasons: "));
        std::vector<ScriptedPeer::Request> sent = notRun(++reports);
        ASSERT_EQ(sent.size(), reports);
        std::unique_ptr<GnStream> in = sent.back().bodyStream();
        string sent_id, sent_messages;
        ASSERT_TRUE(in->route(sent_id) && in->route(sent_messages));
        EXPECT_EQ(sent_id.str(), id);
        EXPECT_EQ(sent_messages.str(), text);
    }
}

// The check on its own: a step without its machine array fails under any scheduler but the
// external one, a step that is not Idle or Held is skipped without a message, and an immediate
// step that passes twice is listed once.
TEST_F(JobIntakeTest, CheckSkipsStepsThatAreNotWaitingAndListsImmediateStepsOnce) {
    cmJob* j = job("schedd.example.80");
    cmStep* bare = add(j, "0");
    cmStep* running = step(j, "1");
    placeOn(running, machine("exec.example"));
    add(running);
    cmStep* immediate = step(j, "2");
    immediate->flags |= Step::IMMEDIATE;
    add(immediate);
    moveTo(running, Step::RUNNING);
    delete[] bare->run_mach;
    bare->run_mach = nullptr;
    UiList<string> ids;
    for (cmStep* s : {bare, running, immediate}) ids.insert_last(new string(s->id()));
    for (int pass = 0; pass < 2; pass++) underQueues([&] { process.check_new_steps(&ids); });
    while (string* id = ids.delete_first()) delete id;

    EXPECT_EQ(bare->state_code, Step::NOTRUN);
    string messages;
    EXPECT_TRUE(has(bare->getMessages(messages).str(), "2544-850 Cannot allocate storage for array of machines."));
    EXPECT_EQ(running->state_code, Step::RUNNING);
    EXPECT_TRUE(running->getMessages(messages).empty());
    ASSERT_EQ(process.immediate_steps_list.size(), 1);
    EXPECT_EQ(process.immediate_steps_list[0], immediate);
    notRun(1);
}

// The change to Not Run waits for the step's write lock, which report reception holds while it
// writes the step.
TEST_F(JobIntakeTest, ChangeToNotRunWaitsForTheStepsLock) {
    ScopedCapture log(D_ALWAYS | D_LOCK);
    cmJob* j = job("schedd.example.81");
    cmStep* s = step(j, "0");
    s->stepVars()->flags |= StepVars::RESTART_SAME_NODES;
    add(s);
    UiList<string> ids;
    ids.insert_last(new string(s->id()));
    s->readLock("a report", __LINE__);
    std::thread check([&] { underQueues([&] { process.check_new_steps(&ids); }); });
    // The check waits for the write lock: its request is logged, the state is not changed yet.
    const std::string request = "Attempting to lock Step " + std::string(s->id().c_str()) + " for write";
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const std::string& line : log->lines())
                if (has(line, "void cm::check_new_steps(UiList<string>*)-") && has(line, request)) return true;
            return false;
        },
        kWaitMs));
    EXPECT_EQ(s->state_code, Step::IDLE);
    s->unLock("a report", __LINE__);
    check.join();
    EXPECT_EQ(s->state_code, Step::NOTRUN);
    while (string* id = ids.delete_first()) delete id;
    notRun(1);
}

// RecurringJobArrived binds the job's steps to the reservation's current occurrence and answers
// its occurrence id before the acknowledgement: the first occurrence while it waits, the next
// one once it has begun, -1 (and no binding) for an unknown reservation.
TEST_F(JobIntakeTest, RecurringJobIsBoundToTheCurrentOccurrence) {
    process.Max_CM_cycle_delay = 10;
    auto* series = new cmReservation;
    series->id = "res.1";
    series->reservation_type = Reservation::RESERVATION_RECURRING;
    auto* occurrence = new cmReservation;
    occurrence->id = "res.1.4";
    occurrence->occurrence_id = 4;
    occurrence->get_ref(nullptr);
    series->setFirstOccurrence(occurrence);
    string key("res.1");
    ASSERT_EQ(process.global_reservation_path.enqueue(series, &key), 1);
    struct Case {
        const char* name;
        const char* reservation;
        int32_t state;
        int answered;
        const char* bound;
    } cases[] = {
        {"unknown reservation", "res.9", Reservation::WAITING, -1, ""},
        {"waiting occurrence", "res.1", Reservation::WAITING, 4, "res.1.4"},
        {"occurrence in set-up", "res.1", Reservation::SETUP, 5, "res.1.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        occurrence->state = c.state;
        cmJob* j = outgoing("90", {"0", "1"});
        for (int i = 0; i < 2; i++) {
            stepOf(j, i)->reservation_id = c.reservation;
            stepOf(j, i)->requested_reservation_id = "asked";
        }
        Answer a = request(171, body({j}));
        EXPECT_FALSE(a.failed);
        EXPECT_EQ(a.words, (std::vector<uint32_t>{static_cast<uint32_t>(c.answered), 1}));
        ASSERT_EQ(listed(), 1);
        cmJob* got = process.new_jobs_list[0];
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(stepOf(got, i)->reservation_id.str(), c.bound);
            EXPECT_TRUE(stepOf(got, i)->requested_reservation_id.empty());
        }
        got->rel_ref(nullptr);
        process.new_jobs_list.clear();
    }
    // From a daemon that is up, no job still answers -1 first.
    EXPECT_EQ(request(171, Words().el(-1).w).words, (std::vector<uint32_t>{static_cast<uint32_t>(-1), 1}));
    process.global_reservation_path.dequeue(&key);
    occurrence->rel_ref(nullptr);
}

// The same against a recurring reservation admitted as the make request admits it: the steps,
// naming the reservation or an earlier occurrence of it, are bound to its waiting occurrence 0,
// to number 1 once 0 has begun, and to occurrence 1 once the end of 0 has made it.
TEST_F(JobIntakeTest, RecurringJobIsBoundToTheOccurrenceOfARecurringReservation) {
    process.Max_CM_cycle_delay = 10;
    auto* r = new cmReservation;
    r->get_ref(nullptr);
    r->id = "schedd.example.7.r";
    r->schedd_host = kSchedd;
    r->owner = "ann";
    r->reservation_type = Reservation::RESERVATION_RECURRING;
    r->schedule = RecurringSchedule(string("0 * * * *"), 1700000000);
    r->start_time = static_cast<int32_t>(r->schedule.timeAtIndex(0));
    r->duration = 1800;
    underQueues([&] { EXPECT_FALSE(enqueue_reservation(r, false)); });
    Reservation* zero = r->first_occurrence;
    ASSERT_NE(zero, nullptr);
    struct Case {
        const char* name;
        const char* reservation;
        std::function<void()> before;
        int answered;
        const char* bound;
    } cases[] = {
        {"waiting occurrence 0", "schedd.example.7.r", [] {}, 0, "schedd.example.7.r.0"},
        {"occurrence 0 active", "schedd.example.7.r.0", [&] { zero->state = Reservation::ACTIVE; }, 1,
         "schedd.example.7.r.1"},
        {"occurrence 1 made", "schedd.example.7.r.0",
         [&] { underQueues([] { processRecurringReservation(string("schedd.example.7.r.0"), false); }); }, 1,
         "schedd.example.7.r.1"},
    };
    int n = 92;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        cmJob* j = outgoing(std::to_string(n++).c_str(), {"0", "1"});
        for (int i = 0; i < 2; i++) stepOf(j, i)->reservation_id = c.reservation;
        Answer a = request(171, body({j}));
        EXPECT_FALSE(a.failed);
        EXPECT_EQ(a.words, (std::vector<uint32_t>{static_cast<uint32_t>(c.answered), 1}));
        ASSERT_EQ(listed(), 1);
        cmJob* got = process.new_jobs_list[0];
        for (int i = 0; i < 2; i++) EXPECT_EQ(stepOf(got, i)->reservation_id.str(), c.bound);
        got->rel_ref(nullptr);
        process.new_jobs_list.clear();
    }
    EXPECT_EQ(r->first_occurrence->occurrence_id, 1);
    underQueues([&] {
        std::vector<Context*> waiting;
        process.ReservationSetupQueue.scan(
            [](Context* q, void* o, void*) { static_cast<std::vector<Context*>*>(o)->push_back(q); }, &waiting,
            nullptr);
        for (Context* q : waiting) process.ReservationSetupQueue.dequeue(q);
        string key = r->id;
        process.global_reservation_path.dequeue(&key);
    });
    r->rel_ref(nullptr);
}

// A recurring job's new occurrence: with its predecessor inactive, the predecessor's steps are
// terminated and the new occurrence is taken in; with its predecessor still active it is a copy.
// A predecessor's step that the step tree no longer holds is only logged: no reference on it is
// given back.
TEST_F(JobIntakeTest, RecurringOccurrenceReplacesAnInactivePredecessor) {
    ScopedCapture log(D_ALWAYS | D_FULLDEBUG);
    auto arrive_occurrence = [&](const char* number) {
        cmJob* j = outgoing(number, {"0"});
        Vector<cmJob*> list(0, 5);
        std::unique_ptr<GnStream> s = decodingStream(body({j}));
        EXPECT_EQ(process.receive_steps(*s, &list, 171, schedd), 1);
        // The mark does not travel: the received copy gets it here.
        if (list.size() == 1) stepOf(list[0])->recurring_mark = true;
        underQueues([&] { process.process_received_steps(&list); });
        for (int i = 0; i < list.size(); i++) list[i]->rel_ref(nullptr);
    };

    // Inactive: its only step has completed.
    cmJob* before = job(job_id("91").c_str());
    cmStep* done = add(before, "0");
    moveTo(done, Step::COMPLETED);
    done->get_ref(nullptr);  // the predecessor lets its terminated step go
    arrive_occurrence("91");
    EXPECT_EQ(done->state_code, Step::TERMINATED);
    EXPECT_EQ(done->job(), nullptr);
    EXPECT_EQ(done->display_ref(), 1);
    EXPECT_TRUE(has(log->all(), "Terminating job " + job_id("91") + "\n"));
    cmJob* next = adopt(job_id("91"));
    ASSERT_NE(next, nullptr);
    EXPECT_NE(next, before);
    ASSERT_NE(known(job_id("91") + ".0"), nullptr);
    EXPECT_NE(known(job_id("91") + ".0"), done);
    all.erase(std::remove(all.begin(), all.end(), done), all.end());
    done->rel_ref(nullptr);

    // Active: its step is still Idle.
    cmJob* active = job(job_id("92").c_str());
    cmStep* idle = add(active, "0");
    arrive_occurrence("92");
    EXPECT_EQ(idle->state_code, Step::IDLE);
    EXPECT_EQ(known(job_id("92") + ".0"), idle);
    EXPECT_TRUE(has(log->all(), " Deleting duplicate job " + job_id("92") + " and its job steps"));

    // Inactive, with a step the step tree does not hold.
    cmJob* stale = job(job_id("93").c_str());
    cmStep* lost = step(stale, "0");
    ASSERT_EQ(process.InactiveQueue.enqueue(stale), 1);
    int refs = lost->display_ref();
    arrive_occurrence("93");
    EXPECT_TRUE(has(log->all(), "Step " + job_id("93") +
                                    ".0 was not terminated because it was not found in "
                                    "steppath queue.\n"));
    EXPECT_EQ(lost->display_ref(), refs);
    EXPECT_TRUE(has(log->all(), "Job " + job_id("93") + " is a duplicate after all"));
    // The stale job has no step that would take it out of "jobpath".
    string key(job_id("93").c_str());
    EXPECT_EQ(process.jobpath.dequeue(&key), 1);
}

// On a local cluster of a scale-across set, a new scale-across job whose maps came from another
// cluster has both maps forwarded once in a SendJobMap as soon as the intake has put it in
// "jobpath": in the request itself with the external scheduler, at the pending-work pass of the
// dispatch thread otherwise (nothing is sent before it).
TEST_F(JobIntakeTest, ScaleAcrossJobOnALocalClusterForwardsItsMaps) {
    configure(
        "MULTICLUSTER = 1\nme: type = cluster\n  local = TRUE\n  allow_scale_across_jobs = TRUE\n"
        "main: type = cluster\n  central_managers = cm.main\n  main_scale_across_cluster = TRUE\n");
    const uint32_t copy = StepVars::SCALE_ACROSS | StepVars::SCALE_ACROSS_LOCAL_COPY;
    struct Case {
        int scheduler;
        int interval;
        const char* number;
    } cases[] = {
        {Scheduler::API_SCHEDULER, 0, "95"},
        {Scheduler::HOLD_AND_DEFER, 10, "96"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.number);
        ScopedCapture log(D_ALWAYS);
        useScheduler(k.scheduler);
        process.Max_CM_cycle_delay = k.interval;
        const size_t sent = daemon.count(108);
        cmJob* j = outgoing(k.number, {"0"});
        stepOf(j)->stepVars()->flags |= copy;
        ASSERT_FALSE(request(7, body({j})).failed);
        if (k.interval) {
            EXPECT_EQ(listed(), 1);
            EXPECT_EQ(daemon.count(108), sent);
            process.processPendingWork();
        }
        ASSERT_NE(adopt(job_id(k.number)), nullptr);
        ASSERT_TRUE(daemon.waitFor(108, sent + 1, kWaitMs));
        std::unique_ptr<GnStream> in = daemon.received(108).at(sent).bodyStream();
        string cluster, id;
        int job_map = 0, cred_map = 0;
        datum first, second;
        ASSERT_TRUE(in->route(cluster) && in->route(id) && in->route(job_map) && in->route(&first) &&
                    in->route(cred_map) && in->route(&second));
        EXPECT_EQ(cluster.str(), "me");
        EXPECT_EQ(id.str(), job_id(k.number));
        EXPECT_EQ(job_map, 1);
        EXPECT_EQ(cred_map, 1);
        EXPECT_GT(first.len, 0);
        EXPECT_GT(second.len, 0);
        std::free(first.data);
        std::free(second.data);
        EXPECT_FALSE(has(log->all(), "Unable to find new job")) << log->all();
        EXPECT_EQ(daemon.count(108), sent + 1);
    }
}

// The map buffers that follow a job sent again by the main cluster's job-queue daemon (181):
// the first step becomes this cluster's copy; a buffer of the same job is decoded onto it; a
// buffer of another job is refused with its line and changes nothing; an announcing integer
// that cannot be read fails the reception.
TEST_F(JobIntakeTest, JobMapBuffersApplyOnlyToTheirOwnJob) {
    ScopedCapture log(D_ALWAYS);
    cmJob* held = outgoing("97", {"0"});
    cmJob* same = outgoing("97", {"0"});
    same->notify_address = "mapped@example";
    // The map this cluster sent was made from its own copy, whose first step is marked so.
    stepOf(same)->stepVars()->flags |= StepVars::SCALE_ACROSS_LOCAL_COPY;
    cmJob* other = outgoing("98", {"0"});
    datum* own_map = same->prepareMap(0x3a000069);
    datum* foreign_map = other->prepareMap(0x3a000069);
    ASSERT_NE(own_map, nullptr);
    ASSERT_NE(foreign_map, nullptr);
    struct Case {
        datum* job_map;
        datum* cred_map;
        int rc;
        const char* notify;
        const char* line;
    } cases[] = {
        {nullptr, nullptr, 1, "", nullptr},
        {foreign_map, nullptr, 1, "", "Cannot apply job map buffer to job schedd.example.97.\n"},
        {own_map, nullptr, 1, "mapped@example", nullptr},
    };
    for (const Case& k : cases) {
        held->notify_address = "";
        std::vector<uint32_t> words = encodedWords([&](GnStream& s) {
            int rc = 1;
            for (datum* d : {k.job_map, k.cred_map}) {
                int present = d ? 1 : 0;
                rc = rc && s.route(present) && (!d || s.route(d));
            }
            return rc;
        });
        std::unique_ptr<GnStream> in = decodingStream(words);
        const size_t mark = log->all().size();
        EXPECT_EQ(process.receiveJobMaps(*in, held), k.rc);
        EXPECT_EQ(held->id().str(), job_id("97"));
        EXPECT_EQ(held->stepCount(), 1);
        EXPECT_EQ(held->notify_address.str(), k.notify);
        EXPECT_TRUE(stepOf(held)->stepVars()->isSet(StepVars::SCALE_ACROSS_LOCAL_COPY));
        if (k.line) {
            EXPECT_TRUE(has(log->all().substr(mark), k.line)) << log->all().substr(mark);
        }
    }
    std::unique_ptr<GnStream> empty = decodingStream(std::vector<uint32_t>());
    EXPECT_EQ(process.receiveJobMaps(*empty, held), 0);
    EXPECT_TRUE(has(log->all(), "Error encountered routing mapping buffer for job schedd.example.97.\n"));
    for (datum* d : {own_map, foreign_map}) {
        std::free(d->data);
        delete d;
    }
    for (cmJob* j : {held, same, other}) j->rel_ref(nullptr);
}
