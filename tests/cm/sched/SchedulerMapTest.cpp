// The step's candidate-machine map: the test of one machine in its order, the reason counts and
// texts, the reuse of cached results, the widening of the bit vectors, the group broadcast and
// the not-enough-resources result; then the per-node fit (check_resources,
// get_free_machine_slots).

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/sched/Machine_Allocation.h"
#include "cm/model/RunClassRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmMachineGroup.h"
#include "cm/model/cmStep.h"
#include "job/AdapterReq.h"
#include "job/GnResource.h"
#include "job/GnResourceList.h"
#include "job/Job.h"
#include "job/StepScheduleResult.h"
#include "job/StepVars.h"
#include "support/CountingAdapter.h"
#include "support/LogText.h"
#include "support/QueuedSteps.h"

namespace {

// A scheduler whose affinity and adapter answers can be scripted per node number; a node
// without a script gets the base's answer.
class MapScheduler : public Scheduler {
public:
    MapScheduler() : Scheduler(HOLD_AND_DEFER) {}
    // Dispatching is empty here, so a request for it starts nothing and the tests call the map
    // build and the fit checks themselves.
    void do_dispatching() override {}
    // The scripted answer of the affinity check: `rc` is what the check returns and `tasks` goes
    // out through its reference argument. The cases use {-1, 0} for a refusal and {0, 3} for a
    // success that has room for three.
    struct Rset {
        int rc;
        int tasks;
    };
    int check_rset_usage(Node* node, Machine_Allocation* a, GnAdapter::_can_service_when when, int& tasks) override {
        // Recorded before the lookup, so calls that go on to the base are in the list as well and
        // the check on the service time covers both kinds.
        rsetWhen.push_back(when);
        auto it = rset.find(node->number);
        if (it == rset.end()) return Scheduler::check_rset_usage(node, a, when, tasks);
        tasks = it->second.tasks;
        return it->second.rc;
    }
    int check_adapter_usage(cmStep* s, Node* node, Machine_Allocation* a, GnAdapter::_can_service_when when,
                            int level) override {
        // Counted whether the answer is scripted or comes from the base, so a count of zero proves
        // that the adapter check was not entered at all.
        adapterCalls++;
        auto it = adapters.find(node->number);
        if (it == adapters.end()) return Scheduler::check_adapter_usage(s, node, a, when, level);
        return it->second;
    }
    // Both scripts are keyed by node number, not by step. Since waiting() numbers the nodes of
    // each step from 0, an entry left behind would also answer for the next step, which is why the
    // table loops clear the maps for each case.
    std::map<int, Rset> rset;
    std::map<int, int> adapters;
    std::vector<int> rsetWhen;
    int adapterCalls = 0;
};

// The central manager with machines of three modes, steps of class "batch" unless a case says
// otherwise, the map's scheduler and a schedule result that names the machines each build tests.
class Map : public QueuedSteps {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        configure(
            "default: type = machine\n    START = TRUE\n"
            "inter: type = machine\n    machine_mode = interactive\n    START = TRUE\n"
            "bat: type = machine\n    machine_mode = batch\n    START = TRUE\n");
        process.scheduler = scheduler = new MapScheduler;
        // The reason list is static and outlives the fixture. It is kept aside here, replaced by
        // an empty one for the test and put back in TearDown.
        kept = SchedulingReasons::reasons;
        SchedulingReasons::reasons = Vector<string>(0, 5);
        // The builds report the machines they test to the current schedule result, which is how
        // tested() knows them. The pointer refers to a member of this fixture, so TearDown must
        // clear it before the fixture goes away.
        StepScheduleResult::setCurrent(&result);
        j = job("schedd.example.1");
    }
    void TearDown() override {
        StepScheduleResult::setCurrent(nullptr);
        // Detaches each machine from the group that group() may have given it, before the path is
        // emptied; for a machine without a group this changes nothing.
        for (cmMachine* m : machines) m->setMachineGroup(nullptr);
        // Gives back the one reference that allocationOn() took for each allocation.
        for (Machine_Allocation* a : allocations) a->rel_ref(nullptr);
        emptyServerpath();
        SchedulingReasons::reasons = kept;
        QueuedSteps::TearDown();
    }

public:
    using QueuedSteps::process;

    // A waiting step with one node per entry, each of one instance with that many tasks.
    cmStep* waiting(const char* name, std::vector<int> tasks, const char* cls = "batch",
                    const std::function<void(cmStep*)>& prepare = nullptr) {
        cmStep* s = step(j, name, Step::IDLE, "grp", cls);
        int number = 0;
        // Nodes are numbered from 0 in the order of the entries: {6, 2} gives node 0 with six
        // tasks and node 1 with two. The scripted answers and nodeOf() rely on this order.
        for (int t : tasks) addNode(s, 1, t)->number = number++;
        // Runs before the step is added to the queue, so host lists, requirements, flags or a task
        // geometry are already in place when the step arrives.
        if (prepare) prepare(s);
        return add(s);
    }
    // A machine on "serverpath" with its stanza's run policy, `initiators` free initiators of the
    // class (no run class when negative) and `starters` starters, data-staging ones as well.
    cmMachine* server(const char* name, int initiators = 4, int starters = 4, const char* cls = "batch",
                      const char* stanza = nullptr) {
        cmMachine* m = machine(name);
        // The machine is initialised under the stanza's name to take over that stanza's mode, and
        // is then given its own name, which is the one the reasons and tested() show.
        m->init(string(stanza ? stanza : name));
        m->setName(name);
        // With a negative count get_runclass is not called, so the machine is left without a run
        // class for `cls`, the state behind code -1.
        if (initiators >= 0) {
            RunClassRec* rc = m->get_runclass(process.classpath.do_get(const_cast<char*>(cls)));
            rc->max = rc->avail = initiators;
        }
        // Both starter limits begin equal, so the kind of class makes no difference until a case
        // changes one of them.
        m->max_starters = m->dstg_max_starters = starters;
        // Swap space and disk are far above the 5 that the fit tests ask for, so a disk refusal
        // appears only where a test sets the disk to 0.
        m->set_swap_space(1 << 20);
        m->set_disk(1 << 20);
        EXPECT_EQ(process.serverpath.do_enqueue(m, nullptr), 1);
        return m;
    }
    // One build under the locks its callers hold; the schedule result starts empty.
    void build(cmStep* s) {
        static const char* const fn = "Map::build";
        // Drops what an earlier build recorded. Without it tested() would also return machines of
        // the build before, and the reuse tests could not tell a cached result from a new test.
        StepScheduleResult::transferScheduleResult(nullptr);
        // The path lock is taken before the step's lock and released after it, the same nesting as
        // in the co-scheduling test.
        gn_lock_write(process.serverpath.lock, fn, "serverpath");
        s->writeLock(fn, __LINE__);
        scheduler->do_create_vector_map(s);
        s->unLock(fn, __LINE__);
        gn_lock_release(process.serverpath.lock, fn, "serverpath");
    }
    // The machines the last build tested.
    std::set<std::string> tested() const {
        std::set<std::string> out;
        for (const auto& e : result.machineResults()) out.insert(e.first.c_str());
        return out;
    }
    static int tasksOf(cmStep* s, cmMachine* m) {
        // INT_MIN stands for a machine without any entry. It differs from each code and from 0, so
        // a machine that was never recorded cannot pass for one that was tested and found nothing.
        return s->machine_reasons.find(m->machineIndex(), INT_MIN);
    }
    // There is one bit vector per entry of the step, normally one per node, and the machine's
    // index selects the bit. The index must be below the vector's width.
    static bool bit(cmStep* s, int entry, cmMachine* m) { return s->step_vector[entry]->test(m->machineIndex()); }
    static std::string reasons(cmStep* s) { return s->static_reasons.c_str(); }
    static bool endsWith(const std::string& text, const std::string& tail) {
        return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    }
    // The list has only a cursor, so the node is reached by stepping: for i = 1 the first next()
    // gives node 0 and one turn of the loop gives node 1. Past the end the result is null, which
    // the callers do not test, so i must name an existing node.
    static Node* nodeOf(cmStep* s, int i) {
        UiList<Node>::cursor_t c = nullptr;
        Node* n = s->nodes().next(c);
        while (n && i-- > 0) n = s->nodes().next(c);
        return n;
    }
    static Task* firstTask(cmStep* s) {
        UiList<Task>::cursor_t c = nullptr;
        return nodeOf(s, 0)->tasks().next(c);
    }
    // Builds a group by hand and keeps its three views in step: the member bits, the map from
    // index to machine and each machine's pointer to the group. A member missing from one of them
    // would leave the group inconsistent.
    cmMachineGroup* group(std::vector<cmMachine*> members) {
        cmMachineGroup* g = new cmMachineGroup;
        for (cmMachine* m : members) {
            // The bits are addressed by machine index, so the vector must be one longer than the
            // highest index: a machine with index 5 needs six bits before bit 5 can be set.
            if (m->machineIndex() >= g->members.size()) g->members.resize(m->machineIndex() + 1);
            g->members.set(m->machineIndex());
            g->machines.insert(m->machineIndex(), m);
            m->setMachineGroup(g);
        }
        return g;
    }
    RunClassRec* runClass(cmMachine* m, cmStep* s) { return m->get_runclass(s->class_rec); }
    // Takes the step's class away from a machine that server() gave it to, for the cases where the
    // class is missing although the step is already queued.
    void dropRunClass(cmMachine* m, cmStep* s) {
        SimpleVector<BT_Path::PList> own(0, 5);
        // The lookup leaves the position of the record in `own`, and delete_element removes what
        // that position names, so the two calls must use the same list with nothing in between.
        RunClassRec* rc = static_cast<RunClassRec*>(m->runclass_path.locate_value(own, s->class_rec->name));
        ASSERT_NE(rc, nullptr);
        m->runclass_path.delete_element(own);
        // Freed only after it has left the path, so the path never holds a pointer to a deleted
        // record.
        delete rc;
    }
    // An adapter requirement that the machine's adapter matches and that the scripted adapter
    // check answers with `tasks`.
    void needAdapters(cmStep* s, cmMachine* m, int tasks) {
        m->addAdapter(new CountingAdapter("en0", 1));
        s->addAdapterReq(new AdapterReq(string("en0"), string("MPI"), 0, 0, AdapterReq::AVERAGE, 1));
        // The script is for node number 0, so the helper suits steps whose only node is the first
        // one.
        scheduler->adapters[0] = tasks;
    }
    Machine_Allocation* allocationOn(cmMachine* m) {
        Machine_Allocation* a = new Machine_Allocation;
        // The fixture holds this reference until TearDown, so the allocation stays valid for the
        // whole test even if a check takes and drops references of its own.
        a->get_ref(nullptr);
        a->machine = m;
        allocations.push_back(a);
        return a;
    }

    // These members and the helpers above are public because the case lambdas receive the fixture
    // as a Map&. A test class derived from Map may not reach protected members through a reference
    // to the base.
    MapScheduler* scheduler = nullptr;
    StepScheduleResult result;
    Vector<string> kept{0, 5};
    cmJob* j = nullptr;
    std::vector<Machine_Allocation*> allocations;
};

// ---------------------------------------------------------------------------------------------
// The test of one machine

TEST_F(Map, EachMachineGetsItsTaskCountOrTheReasonOfItsFirstFailingTest) {
    struct Case {
        const char* name;
        std::vector<int> tasks;                             // tasks per node
        std::function<void(Map&, cmStep*)> prepareStep;     // before the step arrives
        std::function<void(Map&, cmStep*, cmMachine*)> prepare;
        int initiators;                                     // of the machine's run class; -1 none
        const char* stanza;
        // The expected entry in machine_reasons. A positive value is the number of tasks the
        // machine can take, 0 means nothing was found and no reason is given, and a negative value
        // is a code: -1 class, -2 mode, -3 consumable resources, -4 starters, -5 initiators, -6
        // affinity, -7 adapters, -8 requirements undetermined, -9 requirements not met.
        int result;
        std::vector<bool> bits;                             // per node
        const char* cls;
    };
    const auto none = [](Map&, cmStep*) {};
    const auto same = [](Map&, cmStep*, cmMachine*) {};
    // The count is whole instances times tasks per instance. In "tokensexact" two tasks need one
    // token each and the machine has two, so one instance fits and the result is 2, although four
    // initiators would allow 4. In "adaptercount" the scripted 1 is likewise one instance of two
    // tasks.
    const Case cases[] = {
        {"noclass", {1}, none, same, -1, "inter", -1, {false}, "batch"},
        {"batchoninter", {1}, none, same, 4, "inter", -2, {false}, "batch"},
        {"interonbatch", {1}, [](Map& f, cmStep*) { f.j->mode = Job::INTERACTIVE; }, same, 4, "bat", -2, {false},
         "batch"},
        {"interongeneral", {1}, [](Map& f, cmStep*) { f.j->mode = Job::INTERACTIVE; }, same, 4, "default", 4, {true},
         "batch"},
        {"tokensexact", {2},
         [](Map&, cmStep* s) { firstTask(s)->addResourceReq(string("tok"), 1); },
         [](Map&, cmStep*, cmMachine* m) { m->resourceList().addResource(new GnResource(string("tok"), 2)); }, 4,
         "default", 2, {true}, "batch"},
        {"tokensshort", {2},
         [](Map&, cmStep* s) { firstTask(s)->addResourceReq(string("tok"), 1); },
         [](Map&, cmStep*, cmMachine* m) { m->resourceList().addResource(new GnResource(string("tok"), 1)); }, 4,
         "default", -3, {false}, "batch"},
        {"initiatorsexact", {3}, none, same, 3, "default", 3, {true}, "batch"},
        {"initiatorsshort", {3}, none, same, 2, "default", -5, {false}, "batch"},
        // The starters of a data-staging class are the machine's data-staging starters.
        {"stagingstarters", {1}, none,
         [](Map&, cmStep*, cmMachine* m) {
             // The two limits differ on purpose: with 8 initiators the result 3 can come only from
             // the data-staging starters, while the ordinary limit would give 1.
             m->max_starters = 1;
             m->dstg_max_starters = 3;
         },
         8, "default", 3, {true}, "data_stage"},
        {"ordinarystarters", {1}, none,
         [](Map&, cmStep*, cmMachine* m) {
             // The mirror of the row before: for an ordinary class the result is 2, and neither
             // the 6 data-staging starters nor the 8 initiators matter.
             m->max_starters = 2;
             m->dstg_max_starters = 6;
         },
         8, "default", 2, {true}, "batch"},
        // Too few starters for a node's initiators: excluded with its own reason.
        {"startersshort", {2}, none, [](Map&, cmStep*, cmMachine* m) { m->max_starters = 1; }, 8, "default", -4,
         {false}, "batch"},
        // A negative MAX_STARTERS sets no limit.
        {"startersunlimited", {2}, none, [](Map&, cmStep*, cmMachine* m) { m->max_starters = -1; }, 8, "default", 8,
         {true}, "batch"},
        // Every limit unbounded: the product of tasks and instances stays at the largest int.
        {"overflow", {2}, none, [](Map&, cmStep*, cmMachine* m) { m->max_starters = -1; }, INT_MAX, "default",
         INT_MAX, {true}, "batch"},
        // A node with more tasks than the capacity is passed over without a reason.
        {"bignode", {6, 2}, none, same, 4, "default", 4, {false, true}, "batch"},
        {"aliasinhostlist", {1},
         [](Map&, cmStep* s) {
             s->host_list.insert(string("other.example"));
             // Ties the node to entry 0 of the step's host list. The machine's own name is not in
             // that list, so only its alias can make the match.
             nodeOf(s, 0)->hostlist_index = 0;
         },
         [](Map&, cmStep*, cmMachine* m) { m->addAlias(string("other.example")); }, 4, "default", 4, {true},
         "batch"},
        {"notinhostlist", {1},
         [](Map&, cmStep* s) {
             s->host_list.insert(string("elsewhere.example"));
             // The single entry names a host that is not on the path. The result is 0 and not a
             // code, so this machine adds no reason.
             nodeOf(s, 0)->hostlist_index = 0;
         },
         same, 4, "default", 0, {false}, "batch"},
        // The affinity and adapter failures of a node other than the last leave no reason.
        {"affinityfirst", {1, 1}, none,
         [](Map& f, cmStep*, cmMachine* m) {
             m->set_rset_support_type(RSET_MCM_AFFINITY);
             // Only node 0 is refused. Node 1 still fits, so the machine keeps its four tasks and
             // only the second bit is set.
             f.scheduler->rset[0] = {-1, 0};
         },
         4, "default", 4, {false, true}, "batch"},
        {"affinitylast", {1, 1}, none,
         [](Map& f, cmStep*, cmMachine* m) {
             m->set_rset_support_type(RSET_MCM_AFFINITY);
             // Here the last node is refused, and that decides for the whole machine: the result
             // is -6 and the bit of node 0 is off too, though no refusal was scripted for it.
             f.scheduler->rset[1] = {-1, 0};
         },
         4, "default", -6, {false, false}, "batch"},
        {"adapterfirst", {1, 1}, none, [](Map& f, cmStep*, cmMachine*) { f.scheduler->adapters[0] = 0; }, 4,
         "default", 4, {false, true}, "batch"},
        {"adapterlast", {1, 1}, none, [](Map& f, cmStep*, cmMachine*) { f.scheduler->adapters[1] = 0; }, 4,
         "default", -7, {false, false}, "batch"},
        // The adapter count bounds the tasks.
        {"adaptercount", {2}, none, [](Map& f, cmStep*, cmMachine*) { f.scheduler->adapters[0] = 1; }, 8, "default",
         2, {true}, "batch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scheduler->rset.clear();
        scheduler->adapters.clear();
        // All cases share one job, so the interactive mode that a case sets in prepareStep has to
        // be undone before the next step is made.
        j->mode = 0;
        cmStep* s = waiting(c.name, c.tasks, c.cls, [&](cmStep* st) { c.prepareStep(*this, st); });
        // Eight starters leave the initiators as the tighter or equal limit unless the case
        // changes the starters. Using the case's name for the machine lets the comparison with
        // tested() spot any other machine.
        cmMachine* m = server(c.name, c.initiators, 8, c.cls, c.stanza);
        c.prepare(*this, s, m);
        build(s);
        EXPECT_EQ(tasksOf(s, m), c.result);
        ASSERT_EQ(s->step_vector.size(), static_cast<int>(c.bits.size()));
        for (size_t i = 0; i < c.bits.size(); i++) EXPECT_EQ(bit(s, static_cast<int>(i), m), c.bits[i]) << i;
        EXPECT_EQ(tested(), std::set<std::string>{c.name});
        // Takes this machine off the path, so the next build meets only the machine of its own
        // case.
        emptyServerpath();
    }
    // The map tests machines at the service time that ignores their use.
    for (int w : scheduler->rsetWhen) EXPECT_EQ(w, GnAdapter::IDEAL);
}

TEST_F(Map, TheStarterReasonNamesTheMachine) {
    cmStep* s = waiting("s", {2});
    cmMachine* m = server("node1", 8, 1);
    build(s);
    EXPECT_EQ(tasksOf(s, m), -4);
    // The whole text is compared, so the order counts too: the minimum needed, the line for the
    // first machine with the code, the summary with the count, then the closing line.
    EXPECT_EQ(reasons(s),
              "Minimum initiators needed: 2 per machine, 2 total.\n"
              "Machine node1 cannot be used: MAX_STARTERS value is not large enough.\n"
              "1 machine cannot be used: MAX_STARTERS value is not large enough.\n"
              "No machine can be used to run this job step.\n");
}

TEST_F(Map, ATaskGeometryStepHasOneEntryAndTheFirstGroupThatFits) {
    cmStep* s = waiting("geo", {6, 2}, "batch", [](cmStep* st) {
        // Two groups of six and two tasks, matching the two nodes made above: tasks 0 to 5 belong
        // to node 0, tasks 6 and 7 to node 1.
        st->task_geometry = "{(0,1,2,3,4,5) (6,7)}";
        st->task_geometry_count = 2;
    });
    // The larger node is tried first.
    ASSERT_EQ(s->node_order.size(), 2);
    EXPECT_EQ(s->node_order[0], 0);
    cmMachine* big = server("big", 8, 8);
    cmMachine* small = server("small", 4);
    cmMachine* tiny = server("tiny", 1);
    build(s);
    ASSERT_GE(s->step_vector.size(), 1);
    EXPECT_TRUE(bit(s, 0, big));
    EXPECT_TRUE(bit(s, 0, small));
    EXPECT_FALSE(bit(s, 0, tiny));
    // For a geometry step this value is the index of the group that fits, not a task count. Eight
    // initiators hold the six tasks of group 0; four are too few for it but hold the two of group
    // 1; one holds neither, which gives -1.
    EXPECT_EQ(s->max_machine_tasks[big->machineIndex()], 0);
    EXPECT_EQ(s->max_machine_tasks[small->machineIndex()], 1);
    EXPECT_EQ(s->max_machine_tasks[tiny->machineIndex()], -1);
    EXPECT_EQ(tasksOf(s, tiny), -5);
}

// ---------------------------------------------------------------------------------------------
// Reasons

TEST_F(Map, ReasonsAreCountedWithTheFirstMachineAndASummary) {
    cmStep* s = waiting("s", {1}, "X");
    server("m1", -1);
    server("m2", -1);
    server("m3", -1);
    cmMachine* ok1 = server("ok1", 4, 4, "X");
    cmMachine* ok2 = server("ok2", 2, 4, "X");
    build(s);
    const std::string text = reasons(s);
    EXPECT_EQ(text.find("Minimum initiators needed: 1 per machine, 1 total.\n"), 0u) << text;
    // Three machines fail with the same code, but only the first gets a line of its own. The
    // plural summary says "do not", so it does not add to this count.
    EXPECT_EQ(count(text, "does not support job class X.\n"), 1) << text;
    EXPECT_EQ(count(text, "3 machines do not support job class X.\n"), 1) << text;
    // The usable machines give 4 and 2 tasks, limited by their initiators, which makes the 6 in
    // total.
    EXPECT_TRUE(endsWith(text, "2 machines can run at least 1 tasks per machine, 6 tasks total.\n")) << text;
    EXPECT_EQ(s->machine_usable, 2);
    EXPECT_EQ(tasksOf(s, ok1), 4);
    EXPECT_EQ(tasksOf(s, ok2), 2);
    // The first-machine line names the first machine of the walk that had the code.
    cmStep* one = waiting("one", {1}, "X");
    emptyServerpath();
    server("lone", -1);
    build(one);
    EXPECT_EQ(reasons(one),
              "Minimum initiators needed: 1 per machine, 1 total.\n"
              "Machine lone does not support job class X.\n"
              "1 machine does not support job class X.\n"
              "No machine can be used to run this job step.\n");
    EXPECT_EQ(one->machine_usable, 0);
}

TEST_F(Map, EveryCodeHasItsLines) {
    j->mode = Job::INTERACTIVE;
    // The requirement turns away only the machine called "req". Each machine below fails a
    // different test, so every code used here occurs exactly once and all summaries are in the
    // singular.
    cmStep* s = waiting("s", {2}, "batch", [](cmStep* st) { nodeOf(st, 0)->requirements = "(Machine != \"req\")"; });
    server("cls", -1);
    server("mode", 4, 4, "batch", "bat");
    // One initiator for a node of two tasks gives the initiator code; the next machine has
    // initiators enough but a single starter, which gives the starter code.
    server("init", 1);
    server("start", 4, 1);
    server("req", 4);
    build(s);
    const std::string text = reasons(s);
    for (const char* line :
         {"Machine cls does not support job class batch.\n", "Machine mode cannot run a interactive job.\n",
          "Machine init cannot be used: not enough class initiators in job class batch.\n",
          "Machine start cannot be used: MAX_STARTERS value is not large enough.\n",
          "Machine req cannot be used: REQUIREMENTS not met.\n", "1 machine does not support job class batch.\n",
          "1 machine cannot run a interactive job.\n", "1 machine does not have enough initiators for class batch.\n",
          "1 machine cannot be used: MAX_STARTERS value is not large enough.\n",
          "1 machine cannot be used: REQUIREMENTS not met.\n", "No machine can be used to run this job step.\n"})
        EXPECT_EQ(count(text, line), 1) << line << text;
    // The summaries come in the order of the codes.
    EXPECT_LT(text.find("1 machine does not support"), text.find("1 machine cannot run a interactive"));
    EXPECT_LT(text.find("1 machine cannot run a interactive"), text.find("1 machine cannot be used: MAX_ST"));
    // The machine short of starters was added after the one short of initiators, yet its summary
    // comes first: the order follows the codes, -4 before -5, and not the path.
    EXPECT_LT(text.find("1 machine cannot be used: MAX_ST"), text.find("1 machine does not have enough init"));
    EXPECT_LT(text.find("1 machine does not have enough init"), text.find("1 machine cannot be used: REQ"));
}

TEST_F(Map, UndeterminedRequirementsMakeTheNextBuildTestEveryMachine) {
    cmStep* s = waiting("s", {1}, "batch", [](cmStep* st) { nodeOf(st, 0)->requirements = "(NoSuchValue > 1)"; });
    cmMachine* m = server("node1", 4);
    build(s);
    EXPECT_EQ(tasksOf(s, m), -8);
    EXPECT_EQ(count(reasons(s), "Machine node1 cannot be used: REQUIREMENTS cannot be determined.\n"), 1);
    // The summary says "evaluated" where the line for the first machine says "determined", so the
    // two texts must be matched separately.
    EXPECT_EQ(count(reasons(s), "1 machine cannot be used: REQUIREMENTS cannot be evaluated.\n"), 1);
    // A map time of 0 marks the map as not reusable. The next build therefore tests node1 again
    // although nothing was reported as changed.
    EXPECT_EQ(s->vector_map_time, 0);
    build(s);
    EXPECT_EQ(tested(), std::set<std::string>{"node1"});
}

// ---------------------------------------------------------------------------------------------
// Reuse between builds

TEST_F(Map, ALaterBuildTestsOnlyChangedMachinesAndThoseCachedAtZero) {
    cmStep* s = waiting("s", {1});
    cmMachine* a = server("a", 4);
    cmMachine* b = server("b", 3);
    cmMachine* c = server("c", -1);
    build(s);
    EXPECT_EQ(tested(), (std::set<std::string>{"a", "b", "c"}));
    const std::string first = reasons(s);
    EXPECT_GT(s->vector_map_time, 0);

    // Nothing has changed, so the counts of a and b and also the refusal of c come from the
    // earlier build. A cached negative code is reused just like a positive count.
    build(s);
    EXPECT_TRUE(tested().empty());
    EXPECT_EQ(reasons(s), first);  // cached codes are counted again
    EXPECT_EQ(s->machine_usable, 2);
    EXPECT_TRUE(bit(s, 0, a));
    EXPECT_TRUE(bit(s, 0, b));

    // Reports b as changed, which makes the next build test b alone and leave the cached results
    // of a and c as they are.
    scheduler->inform_changes(b);
    build(s);
    EXPECT_EQ(tested(), std::set<std::string>{"b"});
    EXPECT_EQ(tasksOf(s, b), 3);

    // The flag forces a test of every machine. The build clears it again, so it works for one
    // build only.
    s->recreate_step_vector = 1;
    build(s);
    EXPECT_EQ(tested(), (std::set<std::string>{"a", "b", "c"}));
    EXPECT_EQ(s->recreate_step_vector, 0);
    EXPECT_EQ(tasksOf(s, c), -1);

    // A machine that found nothing is tested at every build.
    cmStep* h = waiting("h", {1}, "batch", [](cmStep* st) {
        st->host_list.insert(string("a"));
        nodeOf(st, 0)->hostlist_index = 0;
    });
    build(h);
    EXPECT_EQ(tasksOf(h, b), 0);
    // After the first build a holds a positive count, c holds -1 for its missing class and b holds
    // 0 because it is not in the host list. Only the 0 is not trusted as a cached result, so b
    // alone is tested.
    build(h);
    EXPECT_EQ(tested(), std::set<std::string>{"b"});
}

TEST_F(Map, BitVectorsWidenBy32WhenTheMachineNumbersReachTheirWidth) {
    cmStep* s = waiting("s", {1});
    cmMachine* m = server("first", 4);
    // The fillers only use up machine numbers. Stopping at 31 leaves the count just below the
    // width of 32, so the first map is not yet widened.
    for (int i = 0; process.MachineNumber < 31; i++) machine(("filler" + std::to_string(i)).c_str());
    build(s);
    EXPECT_EQ(s->step_vector[0]->size(), 32);
    EXPECT_EQ(scheduler->NumberOfBits, 32);
    EXPECT_EQ(s->vector_machine_number, 31);

    machine("thirty-second");
    ASSERT_EQ(process.MachineNumber, 32);
    cmStep* t = waiting("t", {1});
    build(t);
    // With 32 numbers the width of 32 has been reached, so a newly made map gets the next step of
    // 32 bits.
    EXPECT_EQ(t->step_vector[0]->size(), 64);
    EXPECT_EQ(scheduler->NumberOfBits, 64);
    // The older map is as wide as the machine numbers and is kept.
    build(s);
    EXPECT_EQ(s->step_vector[0]->size(), 32);
    EXPECT_TRUE(bit(s, 0, m));
    // With 33 numbers the older map is narrower than the numbers in use, so this build has to
    // widen it, and the bit of the first machine must still be set afterwards.
    machine("thirty-third");
    build(s);
    EXPECT_EQ(s->step_vector[0]->size(), 64);
    EXPECT_EQ(s->vector_machine_number, 33);
    EXPECT_TRUE(bit(s, 0, m));
}

// ---------------------------------------------------------------------------------------------
// Machine groups

TEST_F(Map, AGroupIsTestedOnceAndItsMembersTakeTheResult) {
    cmStep* s = waiting("s", {1}, "batch", [](cmStep* st) { nodeOf(st, 0)->requirements = "(Machine != \"g3\")"; });
    cmMachine* g1 = server("g1", 4);
    cmMachine* g2 = server("g2", 4);
    cmMachine* g3 = server("g3", 4);
    group({g1, g2, g3});
    build(s);
    // The size is checked and not the name, since it does not matter which member stands for the
    // group.
    EXPECT_EQ(tested().size(), 1u);
    EXPECT_EQ(tasksOf(s, g1), 4);
    EXPECT_EQ(tasksOf(s, g2), 4);
    // The requirement names a machine, so its answer differs within the group: g3 gets its own
    // code although only one member was recorded as tested.
    EXPECT_EQ(tasksOf(s, g3), -9);
    EXPECT_TRUE(bit(s, 0, g1));
    EXPECT_TRUE(bit(s, 0, g2));
    EXPECT_FALSE(bit(s, 0, g3));
    EXPECT_EQ(s->machine_usable, 2);
    EXPECT_EQ(count(reasons(s), "Machine g3 cannot be used: REQUIREMENTS not met.\n"), 1);

    // A pending member is tested by itself and passes nothing on.
    g2->machine_group->setPending(g2);
    s->recreate_step_vector = 1;
    build(s);
    // One test is for g2 by itself and one for the remaining members, which still share a result.
    EXPECT_EQ(tested().size(), 2u);
    EXPECT_EQ(tested().count("g2"), 1u);
    EXPECT_EQ(tasksOf(s, g2), 4);
    EXPECT_EQ(tasksOf(s, g3), -9);

    // A step with a host list gets no broadcast.
    cmStep* h = waiting("h", {1, 1}, "batch", [](cmStep* st) {
        st->host_list.insert(string("g1"));
        st->host_list.insert(string("g3"));
        nodeOf(st, 0)->hostlist_index = 0;
        // Each node is tied to its own host: node 0 to g1 and node 1 to g3. A shared result would
        // set wrong bits, so all three members are tested, and g2, which is in neither entry, ends
        // at 0.
        nodeOf(st, 1)->hostlist_index = 1;
    });
    build(h);
    EXPECT_EQ(tested(), (std::set<std::string>{"g1", "g2", "g3"}));
    EXPECT_TRUE(bit(h, 0, g1));
    EXPECT_FALSE(bit(h, 1, g1));
    EXPECT_TRUE(bit(h, 1, g3));
    EXPECT_EQ(tasksOf(h, g2), 0);
}

// ---------------------------------------------------------------------------------------------
// The cluster's bound

TEST_F(Map, TooFewTasksOnTheClusterBuildNoMap) {
    cmStep* s = waiting("s", {2}, "batch", [](cmStep*) {});
    cmMachine* m = server("node1", 4);
    // The class now allows one task in total while the step needs two. The step was queued before
    // this change, so the next line asks for a full rebuild.
    s->class_rec->max_total_tasks = 1;
    s->recreate_step_vector = 1;
    build(s);
    const std::string text = reasons(s);
    EXPECT_TRUE(endsWith(text, "The total resources in the cluster is not enough to run this step.\n")) << text;
    string messages;
    // getMessages hands out the same text that the build left in the static reasons, with nothing
    // added.
    EXPECT_EQ(std::string(s->getMessages(messages).c_str()), text);
    EXPECT_TRUE(tested().empty());
    // The step still has its bit vector when no map is built, so the bit can be read and has to be
    // off.
    EXPECT_FALSE(bit(s, 0, m));
    EXPECT_EQ(s->machine_usable, 0);
    EXPECT_EQ(s->max_cluster_tasks, 1);
    EXPECT_EQ(s->max_tasks_bound, 1);
    EXPECT_EQ(s->recreate_step_vector, 0);

    // A scale-across step is still built while the cluster can take some of its tasks.
    s->stepVars()->flags |= StepVars::SCALE_ACROSS;
    build(s);
    EXPECT_EQ(tested(), std::set<std::string>{"node1"});
    EXPECT_TRUE(bit(s, 0, m));
    EXPECT_EQ(s->machine_usable, 1);
    // The total is held to the cluster's bound of 1, although the machine alone could take four
    // tasks. That is how the total can be lower than the two tasks per machine.
    EXPECT_TRUE(endsWith(reasons(s), "1 machine can run at least 2 tasks per machine, 1 tasks total.\n"))
        << reasons(s);
    // With a bound of 0 the cluster can take none of the tasks, so even a scale-across step gets
    // no machine tested.
    s->class_rec->max_total_tasks = 0;
    build(s);
    EXPECT_TRUE(tested().empty());
    // The bound belongs to the class record and not to the step, so the 0 is not left standing
    // there.
    s->class_rec->max_total_tasks = -1;
}

TEST_F(Map, ACoScheduledStepBuildsTheMapsOfItsSet) {
    cmStep* a = waiting("a", {1}, "batch", [](cmStep* st) { st->stepVars()->flags |= StepVars::COSCHEDULE; });
    cmStep* b = waiting("b", {2}, "batch", [](cmStep* st) { st->stepVars()->flags |= StepVars::COSCHEDULE; });
    cmMachine* m = server("node1", 4);
    static const char* const fn = "Map.ACoScheduledStepBuildsTheMapsOfItsSet";
    gn_lock_write(process.serverpath.lock, fn, "serverpath");
    // create_vector_map is entered with a promotable read lock on the step, whereas
    // do_create_vector_map in build() runs under a write lock.
    a->promotableReadLock(fn, __LINE__);
    scheduler->create_vector_map(a);
    a->unLock(fn, __LINE__);
    gn_lock_release(process.serverpath.lock, fn, "serverpath");
    EXPECT_EQ(tasksOf(a, m), 4);
    // Only a was passed in, yet b has its result too. Four initiators hold two instances of its
    // two tasks, which makes 4.
    EXPECT_EQ(tasksOf(b, m), 4);
    EXPECT_TRUE(bit(b, 0, m));
}

// ---------------------------------------------------------------------------------------------
// The per-node fit

TEST_F(Map, CheckResourcesAnswersByItsTable) {
    struct Case {
        const char* name;
        std::function<void(Map&, cmStep*, cmMachine*)> prepare;
        // 0 means that the node fits and 1 that the adapter requirement is the only obstacle. The
        // other refusals give -1 or -2, and an affinity refusal passes on the scripted code.
        int result;
        std::vector<std::string> reasons;
    };
    const Case cases[] = {
        {"fits", [](Map&, cmStep*, cmMachine*) {}, 0, {}},
        // needed + v equal to MAX_STARTERS passes; one more fails.
        {"startersfull", [](Map&, cmStep*, cmMachine* m) { m->tasks_running.increaseReal(2); }, 0, {}},
        {"startersover", [](Map&, cmStep*, cmMachine* m) { m->tasks_running.increaseReal(3); }, -1,
         {"Machine startersover cannot be used: MAX_STARTERS = 4, 3 is in use, 3 is reserved, 2 is needed\n"}},
        {"nolimit",
         [](Map&, cmStep*, cmMachine* m) {
             m->max_starters = -1;
             m->tasks_running.increaseReal(100);
         },
         0, {}},
        {"noclass", [](Map& f, cmStep* s, cmMachine* m) { f.dropRunClass(m, s); }, -1,
         {"Machine noclass does not support job class batch.\n"}},
        {"classfull", [](Map& f, cmStep* s, cmMachine* m) { f.runClass(m, s)->count.increaseReal(3); }, -1,
         {"Machine classfull cannot be used: class initiators = 4 for class batch, 3 is in use, 3 is reserved, 2 is "
          "needed\n"}},
        {"fitrefused", [](Map&, cmStep*, cmMachine* m) { m->set_disk(0); }, -2, {"\tdisk space 0 does not meet required value 5\n"}},
        {"affinity",
         [](Map& f, cmStep*, cmMachine* m) {
             m->set_rset_support_type(RSET_MCM_AFFINITY);
             // The affinity is required here, so the scripted -2 comes back unchanged as the
             // result.
             f.scheduler->rset[0] = {-2, 0};
         },
         -2, {"Machine affinity cannot be used: cannot meet the affinity requirement.\n"}},
        {"preferred",
         [](Map& f, cmStep* s, cmMachine* m) {
             m->set_rset_support_type(RSET_MCM_AFFINITY);
             // With memory affinity only preferred, the same kind of refusal is ignored: the
             // result is 0 and no reason is listed.
             s->rset_req.mcmReq().memoryAffinity = MCM_MEM_PREF;
             f.scheduler->rset[0] = {-1, 0};
         },
         0, {}},
        {"adapters", [](Map& f, cmStep* s, cmMachine* m) { f.needAdapters(s, m, 0); }, 1,
         {"Machine adapters cannot be used: cannot meet the adapter requirement.\n"}},
        {"adaptersandtokens",
         [](Map& f, cmStep* s, cmMachine* m) {
             f.needAdapters(s, m, 0);
             // The machine has no such tokens. An adapter refusal does not end the check, so both
             // reasons are listed in this order and the result turns from 1 into -1.
             nodeOf(s, 0)->resource_reqs.add("tok", 1);
         },
         -1,
         {"Machine adaptersandtokens cannot be used: cannot meet the adapter requirement.\n",
          "Machine adaptersandtokens does not have enough consumable resources.\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scheduler->rset.clear();
        scheduler->adapters.clear();
        SchedulingReasons::reasons = Vector<string>(0, 5);
        // The node needs two tasks on a machine with four starters and four initiators: two
        // running make 2 + 2 = 4 and pass, three make 5 and fail.
        cmStep* s = waiting(c.name, {2});
        s->stepVars()->disk = 5;
        cmMachine* m = server(c.name, 4, 4);
        c.prepare(*this, s, m);
        EXPECT_EQ(scheduler->check_resources(nodeOf(s, 0), allocationOn(m), false), c.result);
        std::vector<std::string> got;
        for (int i = 0; i < SchedulingReasons::reasons.size(); i++) got.push_back(SchedulingReasons::reasons[i].c_str());
        EXPECT_EQ(got, c.reasons);
    }
}

// A refusal met again is listed once, and again after the list was emptied or changed, with its
// figures of the time.
TEST_F(Map, ARepeatedRefusalFollowsTheReasonList) {
    const std::string full3 = "Machine busy cannot be used: MAX_STARTERS = 4, 3 is in use, 3 is reserved, 2 is needed\n";
    const std::string full4 = "Machine busy cannot be used: MAX_STARTERS = 4, 4 is in use, 4 is reserved, 2 is needed\n";
    const std::string other = "another reason\n";
    cmStep* s = waiting("s", {2});
    cmMachine* m = server("busy", 4, 4);
    m->tasks_running.increaseReal(3);
    struct Case {
        const char* name;
        std::function<void()> before;
        int checks;
        std::vector<std::string> listed;
    };
    // The rows build on each other: the reason list and the running count carry over from one to
    // the next, so their order must not change. In "moved" the figures differ and a second line is
    // added; in "back" the old figures return and their line is already listed.
    const Case cases[] = {
        {"twice", [] { SchedulingReasons::reasons = Vector<string>(0, 5); }, 2, {full3}},
        {"again", [] {}, 1, {full3}},
        {"cleared", [] { SchedulingReasons::reasons.clear(); }, 1, {full3}},
        {"replaced",
         [&] {
             SchedulingReasons::reasons = Vector<string>(0, 5);
             SchedulingReasons::add(string(other.c_str()));
         },
         2, {other, full3}},
        {"moved", [&] { m->tasks_running.increaseReal(1); }, 2, {other, full3, full4}},
        {"back", [&] { m->tasks_running.decreaseReal(1); }, 1, {other, full3, full4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        // Every check gets a new allocation, so what keeps a repeated refusal from being listed
        // twice cannot depend on the allocation object.
        for (int i = 0; i < c.checks; i++)
            EXPECT_EQ(scheduler->check_resources(nodeOf(s, 0), allocationOn(m), false), -1);
        std::vector<std::string> got;
        for (int i = 0; i < SchedulingReasons::reasons.size(); i++) got.push_back(SchedulingReasons::reasons[i].c_str());
        EXPECT_EQ(got, c.listed);
    }
}

TEST_F(Map, CheckResourcesForAdaptersOnlySkipsCountsAndConsumables) {
    cmStep* s = waiting("s", {2});
    cmMachine* m = server("node1", 4, 1);
    // Five running tasks against one starter, and a token the machine does not have: the full
    // check must refuse this, while the check for adapters only does not look at either.
    m->tasks_running.increaseReal(5);
    nodeOf(s, 0)->resource_reqs.add("tok", 1);
    EXPECT_EQ(scheduler->check_resources(nodeOf(s, 0), allocationOn(m), true), 0);
    EXPECT_EQ(scheduler->check_resources(nodeOf(s, 0), allocationOn(m), false), -1);
}

TEST_F(Map, FreeMachineSlotsAreTheRoomLeft) {
    struct Case {
        const char* name;
        std::function<void(Map&, cmStep*, cmMachine*)> prepare;
        int result;
        // The count is compared on failure too. It is 4 when all starters are in use and 0 when a
        // required affinity is refused, so it tells the room left only together with a result of
        // 0.
        int slots;
        const char* reason;
    };
    const Case cases[] = {
        {"onerunning", [](Map&, cmStep*, cmMachine* m) { m->tasks_running.increaseReal(1); }, 0, 3, nullptr},
        {"startersfull", [](Map&, cmStep*, cmMachine* m) { m->tasks_running.increaseReal(4); }, -1, 4,
         "Machine startersfull cannot be used: MAX_STARTERS = 4, 4 is in use, 4 is reserved\n"},
        {"classatmax", [](Map& f, cmStep* s, cmMachine* m) { f.runClass(m, s)->count.increaseReal(8); }, -1, 4,
         "Machine classatmax cannot be used: class initiators = 8 for class batch, 8 is in use, 8 is reserved.\n"},
        {"classbounds", [](Map& f, cmStep* s, cmMachine* m) { f.runClass(m, s)->count.increaseReal(6); }, 0, 2, nullptr},
        {"nolimit", [](Map&, cmStep*, cmMachine* m) { m->max_starters = -1; }, 0, 8, nullptr},
        {"nolimitnoclass",
         [](Map& f, cmStep* s, cmMachine* m) {
             m->max_starters = -1;
             // The run class is still there and its avail stays at 8. The slots follow the raised
             // maximum and reach INT_MAX, since the starters set no limit either.
             f.runClass(m, s)->max = INT_MAX;
         },
         0, INT_MAX, nullptr},
        {"tokens",
         [](Map&, cmStep* s, cmMachine* m) {
             nodeOf(s, 0)->resource_reqs.add("tok", 1);
             // Two tokens at one per task leave two slots, fewer than the four free starters.
             m->resourceList().addResource(new GnResource(string("tok"), 2));
         },
         0, 2, nullptr},
        {"notokens", [](Map&, cmStep* s, cmMachine*) { nodeOf(s, 0)->resource_reqs.add("tok", 1); }, -1, 4,
         "Machine notokens does not have enough consumable resources.\n"},
        // A preference that finds no room keeps the slots found before.
        {"preferred",
         [](Map& f, cmStep* s, cmMachine* m) {
             m->set_rset_support_type(RSET_MCM_AFFINITY);
             s->rset_req.mcmReq().adapterAffinity = MCM_SNI_PREF;
             f.scheduler->rset[0] = {-1, 0};
         },
         0, 4, nullptr},
        {"required",
         [](Map& f, cmStep* s, cmMachine* m) {
             m->set_rset_support_type(RSET_MCM_AFFINITY);
             s->rset_req.mcmReq().memoryAffinity = MCM_MEM_REQ;
             // Unlike a preference, a required affinity without room sets the slots to 0 and
             // fails.
             f.scheduler->rset[0] = {-1, 0};
         },
         -1, 0, "Machine required cannot be used: cannot meet the affinity requirement.\n"},
        {"affinitybounds",
         [](Map& f, cmStep*, cmMachine* m) {
             m->set_rset_support_type(RSET_MCM_AFFINITY);
             f.scheduler->rset[0] = {0, 3};
         },
         0, 3, nullptr},
        {"adapters", [](Map& f, cmStep* s, cmMachine* m) { f.needAdapters(s, m, 0); }, 1, 4,
         "Machine adapters cannot be used: adapter requirement cannot be met.\n"},
        // Required adapter affinity: the affinity count bounds the slots, no adapter check runs.
        {"adapteraffinity",
         [](Map& f, cmStep* s, cmMachine* m) {
             // The adapter script answers 0, which would give the result 1 if the check ran. The
             // expected 0 therefore shows that the required adapter affinity takes its place.
             f.needAdapters(s, m, 0);
             m->set_rset_support_type(RSET_MCM_AFFINITY);
             s->rset_req.mcmReq().adapterAffinity = MCM_SNI_REQ;
             f.scheduler->rset[0] = {0, 2};
         },
         0, 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scheduler->rset.clear();
        scheduler->adapters.clear();
        scheduler->adapterCalls = 0;
        SchedulingReasons::reasons = Vector<string>(0, 5);
        cmStep* s = waiting(c.name, {1});
        // Eight initiators against four starters: normally the starters are the limit, so one
        // running task leaves 3. Six initiators in use leave 2, and then the class is the limit.
        cmMachine* m = server(c.name, 8, 4);
        c.prepare(*this, s, m);
        // No row expects -7, so a call that leaves the count unwritten shows up in the comparison.
        int slots = -7;
        EXPECT_EQ(scheduler->get_free_machine_slots(s, nodeOf(s, 0), allocationOn(m), slots, false), c.result);
        EXPECT_EQ(slots, c.slots);
        if (c.reason) {
            ASSERT_EQ(SchedulingReasons::reasons.size(), 1);
            EXPECT_STREQ(SchedulingReasons::reasons[0].c_str(), c.reason);
        } else {
            EXPECT_EQ(SchedulingReasons::reasons.size(), 0);
        }
        if (s->rset_req.mcmReq().adapterAffinity == MCM_SNI_REQ) {
            EXPECT_EQ(scheduler->adapterCalls, 0);
        }
    }
}

TEST_F(Map, TheFitFailsBeforeAnySlotIsCounted) {
    cmStep* s = waiting("s", {1});
    s->stepVars()->disk = 5;
    cmMachine* m = server("node1", 8, 4);
    // The step asks for disk space of 5, so the fit fails first. The count keeps its starting
    // value of -7, which shows that this refusal returns before the slots are written.
    m->set_disk(0);
    int slots = -7;
    EXPECT_EQ(scheduler->get_free_machine_slots(s, nodeOf(s, 0), allocationOn(m), slots, false), -2);
    EXPECT_EQ(slots, -7);
}

}  // namespace
