/*
 * Exercises a job step together with its nodes, tasks, job, queue and usage data, from locking and
 * trace output to host lists and staging return codes. The trace tests open a ScopedCapture for
 * one debug category and compare whole lines, so the order of the calls before the comparison is
 * part of what they check. Steps made by newStep carry one reference of the test's own, which the
 * closing rel_ref gives back; steps on the stack are used without one. Where a call must not
 * block, the test makes it while the lock is held or from a second thread, so a mistake there
 * shows up as a hang and not as a failed expectation.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "config/ClusterInfo.h"
#include "config/GnClass.h"
#include "job/Job.h"
#include "job/JobQueue.h"
#include "job/AdapterReq.h"
#include "job/CpuUsage.h"
#include "job/GnResourceReq.h"
#include "job/Node.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/Status.h"
#include "job/Step.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "support/CapturePrinter.h"
#include "support/RoundTrip.h"

namespace {

// The caller gets the step with a count of 1 and has to finish with rel_ref("test"), which deletes
// the step once no other holder is left.
Step* newStep(const char* id) {
    Step* s = new Step;
    s->id(id);
    s->get_ref("test");
    return s;
}

// The lock value is 1 when the lock is free and 0 when it is held for writing. A reader leaves it
// at 1, so the value alone does not tell a read hold from a free lock. The release line is written
// before the release, which is why it still shows 0 after a write hold.
TEST(StepTest, StepLockLinesCarryFixedLineNumbers) {
    Step* s = newStep("host.3.0");
    ScopedCapture cap(D_LOCK);
    s->contextLock(nullptr);  // no stream: locks normally
    EXPECT_EQ(s->stepLockValue(), 0);
    s->contextUnLock(nullptr);
    s->contextReadLock(nullptr);
    s->contextUnLock(nullptr);
    // The numbers after the function names are part of the expected text. They have to stay as
    // they are even when the code of Step moves to other lines.
    std::vector<std::string> want = {
        "virtual void Step::contextLock(GnStream*)-1588: Attempting to lock Step host.3.0 for write, value = 1\n",
        "virtual void Step::contextLock(GnStream*): Got Step write lock, value = 0\n",
        "virtual void Step::contextUnLock(GnStream*)-1602: Releasing lock on Step host.3.0 , value = 0\n",
        "virtual void Step::contextReadLock(GnStream*)-1595: Attempting to lock Step host.3.0 for read, value = 1\n",
        "virtual void Step::contextReadLock(GnStream*): Got Step read lock, value = 1\n",
        "virtual void Step::contextUnLock(GnStream*)-1602: Releasing lock on Step host.3.0 , value = 1\n",
    };
    EXPECT_EQ(cap->lines(), want);
    s->rel_ref("test");
}

// The lock, read lock and unlock calls each look at the stream's route flag, so a pair has to be
// made with streams that agree on it. Locking with a plain stream and unlocking with a flagged one
// leaves the lock held, as the middle part of the test shows.
TEST(StepTest, RouteFlagForUnlockedRoutingNeitherLocksNorLogs) {
    Step* s = newStep("host.3.1");
    ScopedCapture cap(D_LOCK);
    GnStream flagged(nullptr, false);
    flagged.setRouteFlag(Step::ROUTE_WITHOUT_STEP_LOCKS);
    s->contextLock(&flagged);
    EXPECT_EQ(s->stepLockValue(), 1);
    // Another thread can take the lock for writing at once.
    std::atomic<bool> got{false};
    // If the flagged contextLock had really taken the lock, writeLock would wait here and the join
    // below would not return.
    std::thread t([&] {
        s->writeLock("t", 1);
        got = true;
        s->unLock("t", 2);
    });
    t.join();
    EXPECT_TRUE(got);
    cap->clear();
    // A real hold is not released by the flagged stream's unlock.
    s->contextLock(nullptr);
    // The real hold has just logged its own lines. Dropping them leaves only the flagged calls to
    // be judged by the check for an empty capture.
    cap->clear();
    s->contextUnLock(&flagged);
    // This thread still holds the lock for writing, so a genuine read lock would block here.
    // Returning at once, with the value still 0, shows that the call was skipped.
    s->contextReadLock(&flagged);
    EXPECT_EQ(s->stepLockValue(), 0);
    EXPECT_TRUE(cap->lines().empty());
    // Any other route flag locks.
    GnStream plain(nullptr, false);
    plain.setRouteFlag(0x3100001F);
    // Ends the write hold that was taken through the null stream, taking the value from 0 back to
    // 1 before the step is released.
    s->contextUnLock(&plain);
    EXPECT_EQ(s->stepLockValue(), 1);
    s->rel_ref("test");
}

// The flag value is the same as in the test before, but it is stored as the peer's word and not as
// the local route flag. Only the local flag turns step locking off, so a word that came from the
// other side has no effect on it.
TEST(StepTest, UnlockedRoutingWordFromAPeerStillLocks) {
    Step* s = newStep("host.3.2");
    GnStream fromPeer(nullptr, false);
    fromPeer.setPeerRouteFlag(Step::ROUTE_WITHOUT_STEP_LOCKS);
    s->contextLock(&fromPeer);
    EXPECT_EQ(s->stepLockValue(), 0);  // held for writing
    // tryWriteLock reports failure and does not wait. It fails even for the thread that holds the
    // lock, so the lock cannot be taken twice by its owner.
    EXPECT_FALSE(s->tryWriteLock("test", 1));
    s->contextUnLock(&fromPeer);
    EXPECT_EQ(s->stepLockValue(), 1);
    s->rel_ref("test");
}

// These forms take the caller's name and a number and put them into the trace. The value follows
// the kind of hold: 1 under the promotable read, 0 after the promotion, and 1 again after the
// demotion, so the first release prints 1. The demotable write lock is released without being
// demoted, so its release prints 0.
TEST(StepTest, CallerTracedFormsAndNullStep) {
    Step* s = newStep("h.1.0");
    ScopedCapture cap(D_LOCK);
    s->promotableReadLock("f", 10);
    s->promoteLock("f", 11);
    s->demoteLock("f", 12);
    s->unLock("f", 13);
    s->demotableWriteLock("g", 20);
    s->unLock("g", 21);
    // The static forms accept a null step: they write one line and return without locking
    // anything, so callers need no check of their own.
    Step::writeLock(nullptr, "n", 30);
    Step::readLock(nullptr, "n", 31);
    Step::unLock(nullptr, "n", 32);
    std::vector<std::string> want = {
        "f-10: Attempting to lock Step h.1.0 for read_to_promote, value = 1\n",
        "f: Got promotable Step read lock, value = 1\n",
        "f-11: Attempting to promote lock on Step h.1.0 to write, value = 1\n",
        "f: Promoted to Step write lock, value = 0\n",
        "f-12: Demoting lock on Step h.1.0 to read, value = 0\n",
        "f-13: Releasing lock on Step h.1.0 , value = 1\n",
        "g-20: Attempting to lock Step h.1.0 for write_to_demote, value = 1\n",
        "g: Got demotable step write lock, value = 0\n",
        "g-21: Releasing lock on Step h.1.0 , value = 0\n",
        "n: Attempt to lock null Step exclusive at line 30\n",
        "n: Attempt to lock null Step shared at line 31\n",
        "n: Attempt to release lock on null Step at line 32\n",
    };
    EXPECT_EQ(cap->lines(), want);
    EXPECT_EQ(s->stepLockValue(), 1);
    s->rel_ref("test");
}

// Messages are joined exactly as given, so a caller who wants separate lines has to supply the
// newline. The text has a lock of its own, apart from the step lock.
TEST(StepTest, MessagesJoinWithoutSeparatorUnderMessagesLock) {
    Step* s = newStep("h.2.0");
    string out;
    {
        ScopedCapture cap(D_LOCK);
        s->messages("Not enough resources to start now.\n");
        s->messages("Second.");
        EXPECT_EQ(s->getMessages(out), "Not enough resources to start now.\nSecond.");
        std::vector<std::string> want = {
            "void Step::messages(const String&): Attempting to get messages lock, value = 1\n",
            "void Step::messages(const String&): Got messages lock, value = 0\n",
            "void Step::messages(const String&): Releasing messages lock, value = 0\n",
        };
        auto lines = cap->lines();
        // Each of the three calls writes three lines: attempt, success and release. The two
        // messages() calls fill indexes 0 to 5, so getMessages starts at 6. The assertion also
        // keeps the indexing below within bounds.
        ASSERT_EQ(lines.size(), 9u);
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), want);
        EXPECT_EQ(lines[6], "const String& Step::getMessages(String&): Getting read lock of messages lock, value = 1\n");
        EXPECT_EQ(lines[7], "const String& Step::getMessages(String&): Got messages lock for read, value = 1\n");
    }
    s->clearMessages();
    EXPECT_EQ(s->getMessages(out), "");
    s->setMessages("only");
    EXPECT_EQ(s->getMessages(out), "only");
    s->consideredAt(1700000000);
    s->estimatedStartTime(1700000500);
    EXPECT_EQ(s->consideredAt(), 1700000000);
    EXPECT_EQ(s->estimatedStartTime(), 1700000500);
    // The messages lock does not wait for the step lock.
    s->writeLock("t", 1);
    // This thread gives up the step lock only after the join, so a messages() call that needed
    // that lock would hang the test.
    std::thread t([&] { s->messages("!"); });
    t.join();
    s->unLock("t", 2);
    EXPECT_EQ(s->getMessages(out), "only!");
    s->rel_ref("test");
}

// The step is made without newStep so that its count starts at 0 and the first get_ref returns 1.
// The label only serves the trace, and a null label is printed as NULL. After the rel_ref the
// pointer must not be used again.
TEST(StepTest, ReferenceTraceNamesStepById) {
    Step* s = new Step;
    s->id("c1.example.12.0");
    ScopedCapture cap(D_REFCOUNT);
    EXPECT_EQ(s->get_ref("holder A"), 1);
    EXPECT_EQ(s->rel_ref(nullptr), 0);  // deletes; the line still names the step
    std::vector<std::string> want = {
        "+REF(STEP): c1.example.12.0: count incremented to 1, label holder A.\n",
        "-REF(STEP): c1.example.12.0: count decremented to 0, label NULL.\n",
    };
    EXPECT_EQ(cap->lines(), want);
}

// One code has two spellings, the step's own and the one in capitals from Status. Codes 0 and 15
// share the name Idle, and a code outside the known ones, such as -1, reads as Unknown.
// Running-like and idle-like are not opposites: Completed and Unknown are neither, while Preempted
// counts as running and Hold as idle.
TEST(StepTest, StateNamesAndStateClasses) {
    struct Row {
        int code;
        const char* name;
        const char* machineSide;
        bool running;
        bool idle;
    } rows[] = {
        {0, "Idle", "IDLE", false, true},
        {1, "Pending", "PENDING", true, false},
        {3, "Running", "RUNNING", true, false},
        {4, "Complete Pending", "COMPLETE_PENDING", false, false},
        {8, "Completed", "COMPLETED", false, false},
        {13, "Not Run", "NOT_RUN", false, false},
        {15, "Idle", "IDLE", false, true},
        {16, "Submission Error", "SUBMISSION_ERROR", false, false},
        {17, "Hold", "HOLD", false, true},
        {19, "Not Queued", "NOT_QUEUED", false, true},
        {20, "Preempted", "PREEMPTED", true, false},
        {22, "Resume Pending", "RESUME_PENDING", true, false},
        {23, "Unknown", "UNKNOWN", false, false},
        {-1, "Unknown", "UNKNOWN", false, false},
    };
    Step s;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        s.state_code = r.code;
        EXPECT_STREQ(s.stateName(), r.name);
        EXPECT_STREQ(Status::stateName(r.code), r.machineSide);
        EXPECT_EQ(s.isRunningLike(), r.running);
        EXPECT_EQ(s.isIdleLike(), r.idle);
    }
    // A Status that was never given a state already reports the idle one.
    EXPECT_STREQ(Status().stateName(), "IDLE");
}

TEST(StepTest, CollectionOfOneAndQueueHooks) {
    Step* s = newStep("h.5.0");
    UiLink<JobStep>* c = nullptr;
    // A step acts as a collection that holds just itself. The cursor stays null after the first
    // call, yet the next call returns null and does not start over, so a first/next loop ends
    // after one step.
    EXPECT_EQ(s->getFirstJobStep(c), s);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(s->getNextJobStep(c), nullptr);
    EXPECT_EQ(s->size(), 1);

    // addToQueue and getFromQueue hand the step to the queue's store and fetch and pass their
    // results back; the 7 is there to make that visible.
    struct Queue : JobQueue {
        int store(Step& st) override { stored = &st; return 7; }
        int fetch(Step& st) override { fetched = &st; return 0; }
        Step* stored = nullptr;
        Step* fetched = nullptr;
    } q;
    EXPECT_EQ(s->addToQueue(q), 7);
    EXPECT_EQ(s->getFromQueue(q), 0);
    EXPECT_EQ(q.stored, s);
    EXPECT_EQ(q.fetched, s);

    Step* b = newStep("h.5.1");
    s->addSucc(b);
    EXPECT_EQ(s->successors().count, 1);
    // The removed step is handed back to the caller. A second removal finds nothing in the list
    // and returns null.
    EXPECT_EQ(s->removeSucc(b), b);
    EXPECT_EQ(s->removeSucc(b), nullptr);

    Job* j = Job::allocate();
    j->get_ref("test");
    j->uname = "ann";
    j->addStep(s);
    // The owner is looked up through the job's uname and not kept in the step, so isOwner turns
    // false as soon as the job is gone.
    EXPECT_EQ(s->job(), j);
    EXPECT_TRUE(s->isOwner("ann"));
    EXPECT_FALSE(s->isOwner("bob"));
    // The class stanza and the cluster data are held with one reference each.
    auto* cls = new GnClass;
    cls->get_ref("test");
    s->jobClass(cls);
    EXPECT_EQ(cls->display_ref(), 2);
    auto* info = new ClusterInfo;
    info->get_ref("test");
    j->clusterInfo(info);
    EXPECT_EQ(info->display_ref(), 2);
    // Dropping the last job reference also gives back the job's hold on the cluster data, from 2
    // to 1, and clears the step's pointer to the job, which would otherwise dangle.
    j->rel_ref("test");  // the job goes; the step stays with its own reference
    EXPECT_EQ(info->display_ref(), 1);
    info->rel_ref("test");
    EXPECT_EQ(s->job(), nullptr);
    EXPECT_FALSE(s->isOwner("ann"));
    b->rel_ref("test");
    s->rel_ref("test");
    // Deleting the step gave back its reference on the class, from 2 to 1. The one that remains
    // belongs to the test.
    EXPECT_EQ(cls->display_ref(), 1);
    cls->rel_ref("test");
}

// A node of the step with one task per given type, each running `perMachine` instances on
// each of its machines (at most `machines`).
Node* addNode(Step& s, std::initializer_list<int> types, int perMachine = 1, int machines = 1) {
    auto* n = new Node;
    n->max_instances = machines;
    for (int type : types) {
        auto* t = new Task;
        t->type = type;
        t->instances_per_node = perMachine;
        // A name holds the node's index and then the task's, so the second task of the first node
        // is t0.1. Both counts are read before the object in question is added; adding the node
        // before this loop would shift its names by one.
        t->name = string("t") + string(s.nodeCount()) + "." + string(n->taskCount());
        n->addTask(t);
    }
    s.addNode(n);
    return n;
}

// Turns a missing task into text, so that the tables below can expect "none" without a special
// case for null.
std::string taskName(Task* t) { return t ? t->name.c_str() : "none"; }

// In a serial step the master is the first task of the first node that has tasks. In a parallel
// step it is the task of the master type wherever it stands, and the first task if there is none
// of that type. The other task is the first one that is not the master: with nodes {O} and {M, O}
// the master is t1.0 and the other is t0.0, not t1.1.
TEST(StepTest, MasterAndNonMasterTaskBySerialAndParallelSteps) {
    const int O = Task::ORDINARY, M = Task::PARALLEL_MASTER;
    struct Row {
        int jobType;
        std::vector<std::vector<int>> nodes;  // task types per node
        const char* master;
        const char* other;
    } rows[] = {
        {Step::SERIAL, {{O, O}}, "t0.0", "t0.1"},
        {Step::SERIAL, {{}, {O}}, "t1.0", "none"},          // the first node has no tasks
        {Step::PARALLEL, {{O}, {M, O}}, "t1.0", "t0.0"},    // the master is not first
        {Step::PARALLEL, {{M}}, "t0.0", "none"},
        {Step::PARALLEL, {{O, O}}, "t0.0", "t0.1"},         // no master-typed task
        {Step::SERIAL, {}, "none", "none"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.master);
        Step s;
        s.job_type = r.jobType;
        for (const auto& types : r.nodes) {
            // The nodes are built here because the types come from a vector, while addNode takes
            // an initializer list.
            auto* n = new Node;
            for (int type : types) {
                auto* t = new Task;
                t->type = type;
                t->name = string("t") + string(s.nodeCount()) + "." + string(n->taskCount());
                n->addTask(t);
            }
            s.addNode(n);
        }
        EXPECT_EQ(taskName(s.masterTask()), r.master);
        EXPECT_EQ(taskName(s.getAnyNonMasterTask()), r.other);
    }
}

TEST(StepTest, ResourceRequirementAndFabricOfTheStep) {
    Step s;
    addNode(s, {Task::ORDINARY});
    Node* second = addNode(s, {Task::ORDINARY});
    Task* t = nullptr;
    UiLink<Task>* tc = nullptr;
    t = second->tasks().next(tc);
    // The requirement is put on the second node, so the lookup by name has to go past the first
    // one. It returns the stored object itself, not a copy.
    GnResourceReq* licenses = t->addResourceReq(string("Licenses"), 2);
    EXPECT_EQ(s.getGnResourceReq(string("Licenses")), licenses);
    EXPECT_EQ(s.getGnResourceReq(string("ConsumableCpus")), nullptr);
    EXPECT_FALSE(s.requiresFabric());
    s.addAdapterReq(new AdapterReq("sn_single", "MPI", 1, 0, AdapterReq::HIGH, 1));
    EXPECT_TRUE(s.requiresFabric());
}

// Without an index a name is appended; with one it is written at that place. The indexed form
// returns 1 when the name was stored and 0 when the index is negative, which leaves the list
// unchanged.
TEST(StepTest, HostListEntriesByNameAndByIndex) {
    Step s;
    char a[] = "a", b[] = "b";
    s.addHostList(a);
    s.addHostList(b);
    s.addHostList(a);  // a name may appear more than once
    ASSERT_EQ(s.host_list.size(), 3);
    EXPECT_EQ(s.host_list[2], "a");
    string c("c");
    EXPECT_EQ(s.addHostList(c, 1), 1);  // replaces
    EXPECT_EQ(s.addHostList(c, 5), 1);  // grows with empty entries up to the index
    EXPECT_EQ(s.addHostList(c, -1), 0);
    std::vector<std::string> got;
    for (int i = 0; i < s.host_list.size(); ++i) got.push_back(s.host_list[i].c_str());
    // Writing at 5 takes the list from 3 entries to 6, with 3 and 4 left empty. The refused c at
    // -1 leaves no trace.
    EXPECT_EQ(got, (std::vector<std::string>{"a", "c", "a", "", "", "c"}));
}

// The nodes after expansion: host-list index, instance bounds, instances per machine, number.
std::vector<std::vector<int>> nodeShape(Step& s) {
    std::vector<std::vector<int>> out;
    UiLink<Node>* nc = nullptr;
    // A null cursor starts at the first node, and next() returns null after the last one, which
    // ends the loop.
    while (Node* n = s.nodes().next(nc))
        out.push_back({n->hostlist_index, n->minInstances(), n->maxInstances(), n->initiatorCount(0), n->number});
    return out;
}

TEST(StepTest, ExpandedHostListGivesEachMachineItsNode) {
    // Two nodes: the first on two machines with two instances each, the second on one with
    // one; the host list holds one entry per task instance.
    Step app;
    Node* first = addNode(app, {Task::ORDINARY}, 2, 2);
    Node* second = addNode(app, {Task::ORDINARY}, 1, 1);
    first->resource_reqs.add(string("ConsumableMemory"), 64);
    Node::machine_cursor_t mc = nullptr;
    auto* m = new GnMachine;
    first->addMachine(m, mc)->count(2);
    const char* hosts[] = {"a", "a", "b", "b", "c"};
    for (int j = 0; j < 5; ++j) {
        string h(hosts[j]);
        app.addHostList(h, j);
    }
    app.expandHostList();
    // The first node uses entries 0 to 3, two per machine, so its two nodes begin at 0 and 2, and
    // the second node begins at 4. Each result stands for one machine, with bounds of 1 and 1, and
    // the numbers run on from 0.
    EXPECT_EQ(nodeShape(app), (std::vector<std::vector<int>>{{0, 1, 1, 2, 0}, {2, 1, 1, 2, 1}, {4, 1, 1, 1, 2}}));
    UiLink<Node>* nc = nullptr;
    // The original node stays in place for its first machine. The copy goes directly behind it,
    // before the second node, so the nodes keep the order of the host list.
    EXPECT_EQ(app.nodes().next(nc), first);
    Node* copy = app.nodes().next(nc);
    EXPECT_EQ(app.nodes().next(nc), second);
    // The copy has the first node's tasks and requirements, but none of its machines.
    EXPECT_EQ(copy->step(), &app);
    UiLink<Task>* tc = nullptr;
    // The copied task has to point back to the copy; a link to the original node would lead to the
    // wrong host entry.
    EXPECT_EQ(copy->tasks().next(tc)->node(), copy);
    EXPECT_EQ(copy->resource_reqs.count(), 1);
    EXPECT_EQ(copy->machineCount(), 0);
    EXPECT_EQ(first->machineCount(), 1);

    // A staging step of one node for one machine, given every machine of the placement.
    Step staging;
    addNode(staging, {Task::ORDINARY});
    for (int k = 0; k < 3; ++k) {
        // Takes indexes 0, 2 and 4, so each of a, b and c is named once.
        string h(hosts[2 * k]);
        staging.addHostList(h, k);
    }
    staging.expandHostList();
    // The node was declared for one machine but the list has three entries. The number of nodes
    // follows the list: one entry for each, since a machine runs one instance.
    EXPECT_EQ(nodeShape(staging), (std::vector<std::vector<int>>{{0, 1, 1, 1, 0}, {1, 1, 1, 1, 1}, {2, 1, 1, 1, 2}}));

    // Without a host list the nodes keep their form.
    Step plain;
    addNode(plain, {Task::ORDINARY}, 1, 3);
    plain.expandHostList();
    // A hostlist_index of -1 marks a node that has no host entry, and its bounds stay at 1 to 3.
    EXPECT_EQ(nodeShape(plain), (std::vector<std::vector<int>>{{-1, 1, 3, 1, 0}}));
}

TEST(StepTest, SavedTaskGeometryKeepsTheFirstCopy) {
    Step s;
    s.task_geometry = "{(0,1) (2)}";
    s.saveTaskGeometry();
    s.task_geometry = "{(0) (1,2)}";
    // Something is already saved, so this call changes nothing, although the current geometry is a
    // different one by now.
    s.saveTaskGeometry();
    EXPECT_EQ(s.savedTaskGeometry(), "{(0,1) (2)}");
}

// The code is stored with the job as an attribute under the step's name, and only for inbound and
// outbound staging steps. Ordinary codes are wait statuses: 0x0300 is exit status 3 and 9 is
// signal 9. The codes 1001 and 1002 are kept whole; read as a wait status, 1001 would give signal
// 105.
TEST(StepTest, DataStagingStepsLeaveTheirReturnCodeWithTheJob) {
    struct Row {
        uint32_t varFlags;
        int32_t code;
        int want;  // -1: no attribute
    } rows[] = {
        {StepVars::DSTG_INBOUND, 0x0300, 3},   // exit status 3
        {StepVars::DSTG_OUTBOUND, 0, 0},
        {StepVars::DSTG_INBOUND, 9, 9},        // killed by signal 9
        {StepVars::DSTG_OUTBOUND, 1001, 1001}, // removed
        {StepVars::DSTG_INBOUND, 1002, 1002},  // not run
        {StepVars::DSTG_APPLICATION, 0x0100, -1},
        {0, 0x0100, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        Job* j = Job::allocate();
        j->get_ref("test");
        Step* s = new Step;
        s->step_name = "stage";
        auto* v = new StepVars;
        v->flags |= r.varFlags;
        s->stepVars(v);
        j->addStep(s);
        s->completion_code = r.code;
        s->setExitCodeForDstgSteps();
        Element* e = j->fetch("stage");
        int got = -1;
        if (e) {
            EXPECT_TRUE(e->to_int(got));
            // The element from fetch is the caller's to give back.
            e->deallocate();
        }
        EXPECT_EQ(got, r.want);
        // The test took no reference on the step, so the step is left to the job.
        j->rel_ref("test");
    }
    Step alone;  // without a job nothing happens
    alone.setExitCodeForDstgSteps();
}

TEST(StepTest, QueryDataClearsOnlyTheLimitReasons) {
    Step s;
    // Starting with all bits set makes both kinds of error visible, a bit that is wrongly kept and
    // one that is wrongly cleared. The mask is the sum of the eight bits in the first loop; 0x1000
    // lies between two of them and has to survive.
    s.flags = 0xFFFFFFFF;
    s.clearQueryData();
    EXPECT_EQ(s.flags, ~0x1C002F00u);
    for (uint32_t bit : {0x100u, 0x200u, 0x400u, 0x800u, 0x2000u, 0x4000000u, 0x8000000u, 0x10000000u})
        EXPECT_EQ(s.flags & bit, 0u) << bit;
    // The reason the query shows, the jobs-scheduled limit and the others stay.
    for (uint32_t bit : {0x1000u, 0x80000000u, 0x20000000u, 0x40000000u, 0x10u})
        EXPECT_EQ(s.flags & bit, bit) << bit;
}

TEST(StepTest, RemovedDispatchDataGivesBackMachinesAndUsages) {
    Step s;
    Node* n = addNode(s, {Task::ORDINARY});
    auto* m = new GnMachine;
    // The test's own references on the machine and the usage keep both alive after the removal, so
    // their counts can still be read.
    m->get_ref("test");
    auto* cpu = new CpuUsage;
    cpu->get_ref("test");
    Node::machine_cursor_t c = nullptr;
    n->addMachine(m, c)->addCpuUsage(cpu);
    auto* req = new AdapterReq("sn_single", "MPI", 1, 0, AdapterReq::HIGH, 1);
    s.addAdapterReq(req);
    // Marked before the removal so that the reset of both satisfied fields can be seen. The
    // requirement itself stays with the step.
    req->markSatisfied();
    EXPECT_EQ(cpu->display_ref(), 2);
    s.removeDispatchData();
    EXPECT_EQ(n->machineCount(), 0);
    EXPECT_EQ(m->display_ref(), 1);
    EXPECT_EQ(cpu->display_ref(), 1);
    EXPECT_EQ(req->satisfied, 0);
    EXPECT_FALSE(req->satisfiedMark);
    cpu->rel_ref("test");
    m->rel_ref("test");
}

// A usage block from a peer must have its eighteen counters, and time words that fit 32 bits;
// otherwise it is refused and the block stays as it was.
TEST(StepTest, UsageBlockEntriesOfTheWrongShapeAreRefused) {
    // Builds an array of n values: the given first one, then 1, 2 and so on up to n - 1. With
    // eighteen fields the last value is 17, which is what ru_nivcsw shows below.
    auto block = [](int n, int64_t first) {
        auto* v = new Vector<int64_t>(0, 5);
        for (int i = 0; i < n; ++i) v->insert(i ? i : first);
        return Element::allocate_array(GN_INT64, v, 1);
    };
    Step s;
    EXPECT_EQ(s.insert(SPEC_STEP_STEP_RUSAGE, block(rusage64::FIELDS, 7)), 1);
    EXPECT_EQ(s.step_rusage->ru_utime_sec, 7);
    EXPECT_EQ(s.step_rusage->ru_nivcsw, 17);
    // Three refusals follow: one value too few, a seconds word of 2^32, and a single integer in
    // place of an array. Each returns 0, and the 7 from the accepted block is still there
    // afterwards.
    EXPECT_EQ(s.insert(SPEC_STEP_STEP_RUSAGE, block(rusage64::FIELDS - 1, 8)), 0);
    EXPECT_EQ(s.insert(SPEC_STEP_STEP_RUSAGE, block(rusage64::FIELDS, int64_t(1) << 32)), 0);
    EXPECT_EQ(s.insert(SPEC_STEP_STEP_RUSAGE, Element::allocate_int(3)), 0);
    EXPECT_EQ(s.step_rusage->ru_utime_sec, 7);
    // This block was never sent, and reading it gives zeros.
    EXPECT_EQ(s.starter_rusage.get(), rusage64());
}

// Usage is kept only while it is not all zeros: a status sent without usage arrives holding no
// block and reads zeros, one sent with usage arrives with it, zeros arriving later free it, and a
// copy keeps its own values.
TEST(StepTest, UsageBlocksAreHeldOnlyForUsage) {
    Status idle;
    Status got;
    // The same target is used for all three trips, so the last one can show that arriving zeros
    // clear what the second one left.
    ASSERT_EQ(roundTrip(idle, &got), &got);
    EXPECT_FALSE(got.starter_rusage.held());
    EXPECT_FALSE(got.step_rusage.held());
    EXPECT_EQ(got.step_rusage.get(), rusage64());

    Status used;
    rusage64 u;
    u.ru_utime_sec = 2;
    // The limit of 32 bits applies to the time words only; this counter takes a value of 2^40 and
    // has to arrive unchanged.
    u.ru_nivcsw = int64_t(1) << 40;
    used.step_rusage = u;
    ASSERT_EQ(roundTrip(used, &got), &got);
    EXPECT_TRUE(got.step_rusage.held());
    EXPECT_EQ(got.step_rusage.get(), u);
    EXPECT_FALSE(got.starter_rusage.held());
    // Taken before the next trip frees the block in got. A copy that shared the block would not
    // read the old values at the end.
    UsageBlock copy = got.step_rusage;
    ASSERT_EQ(roundTrip(idle, &got), &got);
    EXPECT_FALSE(got.step_rusage.held());
    // Once the block is freed, the record is byte for byte that of a status which never had usage.
    EXPECT_EQ(encodeRecord(got), encodeRecord(idle));
    EXPECT_EQ(copy.get(), u);
}

}  // namespace
