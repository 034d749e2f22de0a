// The central manager's query handlers in process: a job query served on one end of a socket
// pair, the reply read from the other, against jobs and steps held in the process's trees.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/service/UserCmd.h"
#include "cm/core/cm.h"
#include "cm/model/cmMachine.h"
#include "config/GnCluster.h"
#include "model/TypeCodes.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/CmSteps.h"
#include "support/ConfigFile.h"
#include "support/JobQueryPair.h"
#include "support/CapturePrinter.h"
#include "thread/Thread.h"
#include "trans/CommandDriver.h"
#include "trans/QueryParms.h"

namespace {

// What one list reply held: the jobs with their step identifiers, then the ending integer.
struct Answer {
    bool ok = false;
    std::vector<std::pair<std::string, std::vector<std::string>>> jobs;
    std::vector<std::string> command_files;
    int first_step_nodes = -1;  // the node count of the first job's first step
    // The first step's machine-status entries ("name:STATE") and the steps it waits to preempt.
    std::vector<std::string> first_step_machines;
    std::vector<std::string> first_step_waits;
    int end = -99;
};

class UserCmdTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(config.load("GANTR_ADMIN = root boss\n"), 1);
        job = makeJob("h.1", "ann");
        job->command_file = "# @ queue\n";
        for (const char* id : {"h.1.0", "h.1.1"}) {
            cmStep* s = makeStep(id, job);
            steps.push_back(s);
        }
        string key = job->job_id;
        process.jobpath.do_enqueue(job, &key);
        for (cmStep* s : steps) {
            string k = s->id();
            process.global_steppath.do_enqueue(s, &k);
        }
    }
    void TearDown() override {
        for (cmStep* s : steps) {
            string k = s->id();
            process.global_steppath.do_dequeue(&k);
        }
        string key = job->job_id;
        process.jobpath.do_dequeue(&key);
        for (cmStep* s : steps) s->rel_ref(nullptr);
        job->rel_ref(nullptr);
    }

    // The query sent as `user` under `command` and served (with `other_thread`, on a thread of
    // its own while this one holds the process-wide control), its answer read back.
    Answer ask(QueryParms& p, const char* user, int command = 31, bool other_thread = false) {
        Answer a;
        const std::optional<int> end = serveJobQuery(
            p, user,
            [&a](Job& j) {
                std::vector<std::string> ids;
                UiLink<JobStep>* c = nullptr;
                for (JobStep* js = j.steps().getFirstJobStep(c); js; js = j.steps().getNextJobStep(c)) {
                    Step* st = dynamic_cast<Step*>(js);
                    if (a.jobs.empty() && ids.empty()) {
                        a.first_step_nodes = st->nodes().count;
                        for (auto* k = st->machine_list._list.listFirst; k; k = k->next)
                            a.first_step_machines.push_back(k->elem->object->name().str() + ":" +
                                                            k->elem->attribute->stateName());
                        for (int i = 0; i < st->preempt_wait_steps.size(); ++i)
                            a.first_step_waits.push_back(st->preempt_wait_steps[i].str());
                    }
                    ids.push_back(st->id().str());
                }
                a.jobs.push_back({j.job_id.str(), ids});
                a.command_files.push_back(j.command_file.str());
            },
            command, other_thread);
        a.ok = end.has_value();
        if (end) a.end = *end;
        return a;
    }

    ConfigFile config;
    cm process;
    cmJob* job = nullptr;
    std::vector<cmStep*> steps;
};

using Steps = std::vector<std::string>;

// The 32 field ids of gnq's standard listing.
const std::vector<int> kStandardListing = {22013, 22001, 22003, 22002, 22010, 22009, 6001,  40006,
                                           40012, 23004, 42003, 40051, 40052, 40010, 40002, 40048,
                                           40082, 40084, 40085, 40086, 40087, 40088, 40097, 40089,
                                           40090, 42061, 42062, 42063, 42064, 42065, 42066, 42073};

}  // namespace

// The selection paths: every job, a job list, a step list; the steps that travel are the
// selected ones.
TEST_F(UserCmdTest, JobQueryAnswersTheSelectedJobWithTheSelectedSteps) {
    struct Case {
        const char* name;
        int flags;
        std::vector<const char*> jobs, steps;
        Steps expected;
    } cases[] = {
        {"all", QueryParms::QUERY_ALL, {}, {}, {"h.1.0", "h.1.1"}},
        {"job list", 0, {"h.1"}, {}, {"h.1.0", "h.1.1"}},
        {"step list", 0, {}, {"h.1.1"}, {"h.1.1"}},
        {"owner filter", QueryParms::QUERY_USER, {}, {}, {"h.1.0", "h.1.1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueryParms p;
        p.get_ref(nullptr);
        p.queryFlags = c.flags;
        for (const char* j : c.jobs) p.jobList.insert(string(j));
        for (const char* s : c.steps) p.stepList.insert(string(s));
        if (c.flags & QueryParms::QUERY_USER) p.userList.insert(string("ann"));
        Answer a = ask(p, "ann");
        ASSERT_TRUE(a.ok);
        ASSERT_EQ(a.jobs.size(), 1u);
        EXPECT_EQ(a.jobs[0].first, "h.1");
        EXPECT_EQ(a.jobs[0].second, c.expected);
        EXPECT_EQ(a.command_files[0], "") << "the central manager's answer carries no command file";
        EXPECT_EQ(a.end, 0);
    }
    for (cmStep* s : steps) EXPECT_EQ(s->display_ref(), 3) << "a reference was kept or lost";
}

// Unknown jobs and steps are logged and answer nothing; a filter that names nobody drops every
// step; the ending integer is 1 for an administrator only.
TEST_F(UserCmdTest, UnknownNamesAndEmptyFiltersAnswerTheEndingIntegerAlone) {
    ScopedCapture log(D_ALWAYS);
    QueryParms p;
    p.get_ref(nullptr);
    p.jobList.insert(string("h.9"));
    p.stepList.insert(string("h.1.7"));
    Answer a = ask(p, "boss");
    ASSERT_TRUE(a.ok);
    EXPECT_TRUE(a.jobs.empty());
    EXPECT_EQ(a.end, 1);
    EXPECT_NE(log->all().find("Job h.9 does not exist"), std::string::npos) << log->all();
    EXPECT_NE(log->all().find("Step h.1.7 does not exist"), std::string::npos);

    QueryParms q;
    q.get_ref(nullptr);
    q.queryFlags = QueryParms::QUERY_CLASS_LIST;
    q.user_name = "boss";  // the record names an administrator; the connection is ann's
    Answer b = ask(q, "ann");
    ASSERT_TRUE(b.ok);
    EXPECT_TRUE(b.jobs.empty());
    EXPECT_EQ(b.end, 0);
}

// The job query gives up the process-wide control: it is served while another thread holds it.
TEST_F(UserCmdTest, JobQueryIsServedWhileTheControlIsHeldElsewhere) {
    QueryParms p;
    p.get_ref(nullptr);
    p.queryFlags = QueryParms::QUERY_ALL;
    Answer a = ask(p, "ann", 147, true);
    ASSERT_TRUE(a.ok);
    ASSERT_EQ(a.jobs.size(), 1u);
}

// A step-state effect holds a step for writing and then takes one of the step's machines for
// writing (a completion marks its machines for a rescan). A job query served meanwhile, for every
// job or for a list, must not hold that machine while it waits for the step, or each waits on
// the other for ever: here the effect gives its step up after 10 s without the machine.
TEST_F(UserCmdTest, AJobQueryHoldsNoMachineWhileItWaitsForAStep) {
    GnMachine* m = GnMachine::allocate(string("ucmd-lock-m1"));
    ASSERT_NE(m, nullptr);
    auto* entry = new Step::machine_list_t::AttributedAssociation(*m);
    entry->attribute->state = Step::RUNNING;
    Step::machine_list_t::cursor_t at = nullptr;
    steps[0]->machine_list._list.insert_last(entry, at);
    m->rel_ref("static GnMachine* GnMachine::allocate(const string&)");
    for (bool all : {true, false}) {
        SCOPED_TRACE(all ? "every job" : "a job list");
        QueryParms p;
        p.get_ref(nullptr);
        if (all)
            p.queryFlags = QueryParms::QUERY_ALL;
        else
            p.jobList.insert(string("h.1"));
        steps[0]->writeLock("effect", __LINE__);
        bool got_machine = false;
        std::thread effect([&] {
            // The query has begun by now; then the machine, as the completion takes it.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!(got_machine = m->contextSemaphore().try_p()) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (got_machine) m->contextSemaphore().v();
            steps[0]->unLock("effect", __LINE__);
        });
        Answer a = ask(p, "ann");
        effect.join();
        EXPECT_TRUE(got_machine);
        ASSERT_TRUE(a.ok);
        ASSERT_EQ(a.jobs.size(), 1u);
        EXPECT_EQ(a.first_step_machines, (std::vector<std::string>{"ucmd-lock-m1:RUNNING"}));
    }
}

// The machine query's filter under QUERY_ALL alone: a machine goes once it has reported.
TEST_F(UserCmdTest, MachineFilterTakesAMachineOnceItReported) {
    ASSERT_EQ(config.load("GANTR_ADMIN = root\nhost1: type = machine\n"), 1);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    GnStream s(new GnSocket(fds[0]));
    close(fds[1]);
    QueryMachines q(s, nullptr);
    q.request_type = QueryParms::QUERY_ALL;
    cmMachine* m = makeMachine("host1");
    EXPECT_EQ(q.enableRoute(m), 0);
    m->cm_flags |= cmMachine::SCHEDD_HEARD_FROM;
    EXPECT_EQ(q.enableRoute(m), 1);
    q.request_type = QueryParms::QUERY_ALL | QueryParms::QUERY_HOST;
    EXPECT_EQ(q.enableRoute(m), 0) << "the router decides, and it names no host";
    q.router.addHost(string("host1"));
    EXPECT_EQ(q.enableRoute(m), 1);
    m->rel_ref(nullptr);
}

// Option bit 0: every examined step's class maxjobs mark follows its class record; without it
// the mark stays as it was.
TEST_F(UserCmdTest, OptionBitZeroRefreshesTheClassMaxjobsMark) {
    ClassRec cls("batch");
    cls.max_steps_running = 1;
    cls.steps_running.setReal(1);
    steps[0]->class_rec = &cls;
    steps[1]->flags |= Step::MAXJOBS_CLASS;  // its class (none) has room
    QueryParms p;
    p.get_ref(nullptr);
    p.jobList.insert(string("h.1"));
    ASSERT_TRUE(ask(p, "ann").ok);
    EXPECT_FALSE(steps[0]->flags & Step::MAXJOBS_CLASS) << "without the option the mark is kept";
    EXPECT_TRUE(steps[1]->flags & Step::MAXJOBS_CLASS);
    p.queryOptions = 1;
    ASSERT_TRUE(ask(p, "ann").ok);
    EXPECT_TRUE(steps[0]->flags & Step::MAXJOBS_CLASS);
    EXPECT_FALSE(steps[1]->flags & Step::MAXJOBS_CLASS);
    cls.steps_running.setReal(0);
    ASSERT_TRUE(ask(p, "ann").ok);
    EXPECT_FALSE(steps[0]->flags & Step::MAXJOBS_CLASS);
    steps[0]->class_rec = nullptr;
}

// The requested field list: one that does not name a job's steps (22013) leaves them out, one
// that names them keeps them, and a step's nodes (6001) follow the same rule.
TEST_F(UserCmdTest, AFieldListLeavesOutWhatItDoesNotName) {
    addNode(steps[0]);
    struct Case {
        const char* name;
        std::vector<int> specs;
        Steps expected;
        int nodes;  // of the first step, -1 when it is not sent
    } cases[] = {
        {"every field", {}, {"h.1.0", "h.1.1"}, 1},
        {"queue positions only", {40114}, {}, -1},
        {"steps without nodes", {22013}, {"h.1.0", "h.1.1"}, 0},
        {"steps and nodes", {22013, 6001}, {"h.1.0", "h.1.1"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueryParms p;
        p.get_ref(nullptr);
        p.jobList.insert(string("h.1"));
        for (int id : c.specs) p.specificationList.insert(id);
        Answer a = ask(p, "ann");
        ASSERT_TRUE(a.ok);
        ASSERT_EQ(a.jobs.size(), 1u);
        EXPECT_EQ(a.jobs[0].second, c.expected);
        EXPECT_EQ(a.first_step_nodes, c.nodes);
    }
}

// Queue positions are brought up to date before an answer that may carry them: a query with no
// field list or one naming a position field; gnq's standard listing names neither and leaves
// them as they were, and the job-queue daemon's look-up (147) never refreshes them.
TEST_F(UserCmdTest, QueuePositionsAreRefreshedOnlyForAnAnswerThatCarriesThem) {
    struct Case {
        const char* name;
        std::vector<int> specs;
        int command;
        bool refreshed;
    } cases[] = {
        {"every field", {}, 31, true},
        {"the first position field", {22013, 40114}, 31, true},
        {"the second position field", {40115}, 31, true},
        {"the standard listing", kStandardListing, 31, false},
        {"the job-queue daemon's look-up", {}, 147, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        process.queue_dirty_flags = 2;  // the global wait queue changed
        QueryParms p;
        p.get_ref(nullptr);
        p.jobList.insert(string("h.1"));
        for (int id : c.specs) p.specificationList.insert(id);
        ASSERT_TRUE(ask(p, "ann", c.command).ok);
        EXPECT_EQ(process.queue_dirty_flags, c.refreshed ? 0 : 2);
    }
    process.queue_dirty_flags = 0;
}

// The field lists of gnq's standard listing and of its evaluation listing (-s) keep what the
// query records and the evaluation read: the steps, their nodes, their machine-status lists and
// the central manager's own list of steps to preempt first (40078).
TEST_F(UserCmdTest, TheListingsFieldListsKeepWhatTheirRecordsRead) {
    addNode(steps[0]);
    GnMachine* m = GnMachine::allocate(string("ucmd-fields-m1"));
    ASSERT_NE(m, nullptr);
    auto* entry = new Step::machine_list_t::AttributedAssociation(*m);
    entry->attribute->state = Step::RUNNING;
    Step::machine_list_t::cursor_t at = nullptr;
    steps[0]->machine_list._list.insert_last(entry, at);
    m->rel_ref("static GnMachine* GnMachine::allocate(const string&)");
    steps[0]->preempt_wait_list.insert(string("h.9.0"));
    const std::vector<int> standard = kStandardListing;
    const std::vector<int> evaluation = {22013, 22001, 22009, 23003, 22010, 6001,  40006, 23004, 40007, 40091,
                                         40010, 40034, 40075, 40076, 40078, 40107, 40108, 40109, 42073, 42045};
    std::vector<int> preemption = standard;
    preemption.push_back(40128);
    for (const std::vector<int>* specs : std::vector<const std::vector<int>*>{&standard, &preemption, &evaluation}) {
        SCOPED_TRACE(specs->size());
        QueryParms p;
        p.get_ref(nullptr);
        p.jobList.insert(string("h.1"));
        for (int id : *specs) p.specificationList.insert(id);
        Answer a = ask(p, "ann");
        ASSERT_TRUE(a.ok);
        ASSERT_EQ(a.jobs.size(), 1u);
        EXPECT_EQ(a.jobs[0].second, (Steps{"h.1.0", "h.1.1"}));
        EXPECT_EQ(a.first_step_nodes, 1);
        EXPECT_EQ(a.first_step_machines, (std::vector<std::string>{"ucmd-fields-m1:RUNNING"}));
        EXPECT_EQ(a.first_step_waits, (std::vector<std::string>{"h.9.0"}));
    }
}

// The selections that take no visitor: by class and by group (up to the list's first empty
// name, one reference each), every step of every job (no reference); and the routing of each
// listed step's job.
TEST_F(UserCmdTest, ClassGroupAndJobListSelectionsAndTheStepListRoute) {
    steps[0]->stepVars()->class_name = "small";
    steps[0]->stepVars()->group_name = "staff";
    steps[1]->stepVars()->class_name = "large";
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    GnStream server(new GnSocket(fds[0]));
    GnStream client(new GnSocket(fds[1]));
    UserCommand u(server, nullptr);
    auto ids = [](Vector<cmStep*>& list) {
        Steps out;
        for (int i = 0; i < list.size(); ++i) out.push_back(list[i]->id().str());
        return out;
    };
    ScopedCapture log(D_ALWAYS);
    struct Case {
        const char* name;
        std::vector<const char*> classes, groups;
        Steps by_class, by_group;
    } cases[] = {
        {"one each", {"large"}, {"staff"}, {"h.1.1"}, {"h.1.0"}},
        {"an empty name ends the list", {"nothing", "", "small"}, {"", "staff"}, {}, {}},
        {"both classes", {"small", "large"}, {}, {"h.1.0", "h.1.1"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        u.class_list.clear();
        u.group_list.clear();
        for (const char* n : c.classes) u.class_list.insert(string(n));
        for (const char* n : c.groups) u.group_list.insert(string(n));
        Vector<cmStep*> by_class(0, 5), by_group(0, 5);
        u.scan_classlist(&by_class);
        u.scan_grouplist(&by_group);
        EXPECT_EQ(ids(by_class), c.by_class);
        EXPECT_EQ(ids(by_group), c.by_group);
        u.release_refs(&by_class);
        u.release_refs(&by_group);
    }
    EXPECT_TRUE(log->all().find("No groups in the grouplist\n") != std::string::npos) << log->all();
    for (cmStep* s : steps) EXPECT_EQ(s->display_ref(), 3) << "a reference was kept or lost";

    Vector<cmStep*> all(0, 5);
    u.scan_joblist(&all);
    EXPECT_EQ(ids(all), (Steps{"h.1.0", "h.1.1"}));
    for (cmStep* s : steps) EXPECT_EQ(s->display_ref(), 3) << "the job list takes no reference";

    // Each listed step's job goes once per entry, with a plain route flag.
    server.encode();
    ASSERT_EQ(u.route_steplist(&all), 1);
    ASSERT_TRUE(server.endofrecord(TRUE));
    client.decode();
    ASSERT_TRUE(client.skiprecord());
    int jobs = 0;
    for (int i = 0; i < 2; ++i) {
        Element* e = nullptr;
        ASSERT_TRUE(Element::route_decode(client, e));
        Job* j = dynamic_cast<Job*>(e);
        ASSERT_NE(j, nullptr);
        j->get_ref(nullptr);
        EXPECT_EQ(j->job_id, "h.1");
        jobs += j->stepCount();
        j->rel_ref(nullptr);
    }
    EXPECT_EQ(jobs, 4);
}

// A job whose last step has ended lets its steps go under the job's lock (cmJob::releaseSteps),
// while a job query served meanwhile may have found the job through one of those steps. The
// query reads the job's step list under the same lock, so it answers the job with all of its
// steps or with none, and never walks the list while it empties (under ThreadSanitizer the
// walk without the lock is a data race; without a sanitizer it may read a freed step).
TEST_F(UserCmdTest, AJobLettingItsStepsGoIsAnsweredWholeOrEmpty) {
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        const std::string jid = "r." + std::to_string(round);
        cmJob* j = makeJob(jid.c_str(), "ann");
        std::vector<std::string> ids;
        for (int i = 0; i < 8; ++i) {
            ids.push_back(jid + "." + std::to_string(i));
            cmStep* s = makeStep(ids.back().c_str(), j);
            string k = s->id();
            process.global_steppath.do_enqueue(s, &k);
            s->rel_ref(nullptr);  // the job's list and the tree hold it
        }
        string key = j->job_id;
        process.jobpath.do_enqueue(j, &key);

        // Every job (found through its steps) and the job by name, in turn.
        QueryParms p;
        p.get_ref(nullptr);
        if (round % 2 == 0)
            p.queryFlags = QueryParms::QUERY_ALL;
        else
            p.jobList.insert(string(jid.c_str()));
        std::thread release([&] {
            // Somewhere inside the query's work, a different place each round.
            std::this_thread::sleep_for(std::chrono::microseconds(25 * (round % 16)));
            j->step_count = 0;
            EXPECT_EQ(j->releaseSteps(), 8);
        });
        Answer a = ask(p, "ann");
        release.join();
        ASSERT_TRUE(a.ok);
        for (const auto& [answered, its_steps] : a.jobs) {
            if (answered == "h.1") continue;  // the fixture's own job, in every answer of all
            EXPECT_EQ(answered, jid);
            if (!its_steps.empty()) {
                EXPECT_EQ(its_steps, ids);
            }
        }

        for (const std::string& id : ids) {
            string k(id.c_str());
            process.global_steppath.do_dequeue(&k);
        }
        process.jobpath.do_dequeue(&key);
        j->rel_ref(nullptr);
    }
}
