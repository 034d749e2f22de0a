// The backfill scheduler's checks before a held preemptor starts (its machines still on the
// server path, its job-start fit still served by CPUs and adapters) and the end of a step's
// examination in the pass, whose schedule result the job query then shows.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/cmCpuManager.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "cm/sched/Accumulator.h"
#include "cm/sched/Machine_Allocation.h"
#include "cm/service/UserCmd.h"
#include "config/GnConfig.h"
#include "job/AdapterReq.h"
#include "job/CpuUsage.h"
#include "job/GnSwitchAdapter.h"
#include "job/StepScheduleResult.h"
#include "job/VirtualSpaces.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/CapturePrinter.h"
#include "support/CountingAdapter.h"
#include "support/JobQueryPair.h"
#include "support/LogText.h"
#include "support/QueuedSteps.h"
#include "support/SpaceTable.h"
#include "support/Waiting.h"
#include "trans/CommandDriver.h"
#include "trans/QueryParms.h"

namespace {

constexpr uint64_t kLog = D_ALWAYS | D_SCHED | D_ERROR | D_LOCK | D_TRACE | D_COMMAND | D_FULLDEBUG | D_ADAPTER;
constexpr const char* kComplete = "int Hard::completeUsageDataForJobStart(cmStep*)";

class JobStart : public QueuedSteps, protected SpaceTable {
protected:
    void SetUp() override {
        fresh();
        QueuedSteps::SetUp();
        configure("MACHPRIO = Prio\ndefault: type = machine\n    START = TRUE\n");
        process.scheduler = hard = new Hard;
        kept = SchedulingReasons::reasons;
        SchedulingReasons::reasons = Vector<string>(0, 5);
        j = job("schedd.example.1");
    }
    void TearDown() override {
        emptyServerpath();
        SchedulingReasons::reasons = kept;
        GnSwitchAdapter::_use_fabric_global = 0;
        QueuedSteps::TearDown();
        fresh();
    }

    // A machine with `cpus` CPUs for resource sets, the first `busy` in use, and one adapter
    // "en0" with room for `windows` instances.
    cmMachine* host(const char* name, int cpus, int busy, int windows) {
        cmMachine* m = machine(name);
        m->set_rset_support_type(RSET_CONSUMABLE_CPUS);
        m->setConsumableCpus(1, cpus, 0);
        m->buildTopology(cpus, 2, 1);
        BitArray used(cpus, 0);
        for (int i = 0; i < busy; i++) used.set(i);
        m->cpuManager()->usedCpus.virtualAmounts[0] = used;
        m->addAdapter(new CountingAdapter("en0", windows));
        return m;
    }
    // An idle step of one one-task node per machine list entry, asking for a CPU of its own per
    // task (required, or `preferred`), with an adapter requirement on "en0" when `adapters`.
    cmStep* preemptor(const char* name, int nodes, bool adapters, bool preferred = false) {
        cmStep* s = step(j, name);
        s->stepVars()->rset_mode = StepVars::RSET_AFFINITY;
        s->stepVars()->wall_clock_limit().hard(600);
        s->rset_req.rsetType(RSET_CONSUMABLE_CPUS);
        if (preferred) s->rset_req.mcmReq().memoryAffinity = MCM_MEM_PREF;
        if (adapters) s->addAdapterReq(new AdapterReq(string("en0"), string("MPI"), 0, 0, AdapterReq::AVERAGE, 1));
        for (int n = 0; n < nodes; n++) addNode(s, 1, 1);
        return add(s);
    }
    // The step's job-start fit: one allocation per node on the given machines.
    Accumulator* startWith(cmStep* s, const std::vector<cmMachine*>& perNode, uint64_t fabric = 7) {
        Accumulator* acc = new Accumulator(static_cast<int>(perNode.size()));
        acc->fabric = fabric;
        for (size_t n = 0; n < perNode.size(); n++) {
            Machine_Allocation* a = new Machine_Allocation;
            a->get_ref(nullptr);
            a->machine = perNode[n];
            acc->runlist[n].insert_last(a);
        }
        acc->get_ref("test");
        s->accForJobStart = acc;
        return acc;
    }
    int complete(cmStep* s) {
        log->clear();
        int rc = hard->completeUsageDataForJobStart(s);
        text = log->all();
        return rc;
    }
    // No machine lock is left taken.
    void expectAllReleased() {
        for (cmMachine* m : machines) {
            ASSERT_TRUE(m->contextSemaphore().try_p()) << m->name().c_str();
            m->contextSemaphore().v();
        }
    }

    // A machine that enters the server path as the update thread enters machines.
    cmMachine* onPath(const char* name, double prio) {
        cmMachine* m = machine(name);
        m->cm_flags = cmMachine::STARTD_AVAILABLE;
        m->set_startd_state(string("Idle"));
        m->max_starters = 1;
        m->addAttribute(string("Prio"), Element::allocate_float(prio));
        update(m);
        EXPECT_TRUE(settled(m, true, 2));
        return m;
    }
    static void update(cmMachine* m) {
        m->writeLockMachine("JobStart::update");
        m->update_serverpath();
        m->releaseMachine("JobStart::update");
    }
    // The update thread has ended: the machine is in the path (or out of it) and the thread's
    // own reference is gone, `refs` left.
    static bool settled(cmMachine* m, bool on, int refs) {
        return waitUntil(
            [&] {
                m->writeLockMachine("JobStart::settled");
                bool in = (m->cm_flags & cmMachine::ON_SERVERPATH) != 0;
                m->releaseMachine("JobStart::settled");
                return in == on && m->display_ref() == refs;
            },
            20000);
    }

    // The messages with which the job query answers the step.
    std::string queriedMessages(const char* stepId) {
        QueryParms p;
        p.get_ref(nullptr);
        p.queryFlags = QueryParms::QUERY_ALL;
        std::string found = "<step not answered>";
        serveJobQuery(p, "ann", [&](Job& job) {
            UiLink<JobStep>* c = nullptr;
            for (JobStep* js = job.steps().getFirstJobStep(c); js; js = job.steps().getNextJobStep(c)) {
                Step* st = dynamic_cast<Step*>(js);
                string m;
                if (st && st->id() == stepId) found = st->getMessages(m).c_str();
            }
        });
        return found;
    }

    ScopedCapture log{kLog};
    Hard* hard = nullptr;
    Vector<string> kept{0, 5};
    cmJob* j = nullptr;
    std::string text;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The machines on the server path

TEST_F(JobStart, AMachineThatLeftTheServerPathFailsTheVerificationByName) {
    cmMachine* a = onPath("A", 2.0);
    cmMachine* b = onPath("B", 1.0);
    cmStep* s = step(j, "0");
    placeOn(s, a);
    placeOn(s, b);
    add(s);
    // A step without machines has nothing to lose.
    cmStep* none = add(j, "1");
    EXPECT_TRUE(hard->verify_assigned_resources(none));

    log->clear();
    EXPECT_TRUE(hard->verify_assigned_resources(s));
    EXPECT_TRUE(inOrder(log->all(), {"verify_assigned_resources: Entered\n", "verify_assigned_resources: Exiting(2)\n"}));

    // B's execution daemon goes away: the update thread takes B out of the path, and the
    // path's reference with it.
    const int refs = b->display_ref() - 1;
    b->writeLockMachine("test");
    b->cm_flags &= ~cmMachine::STARTD_AVAILABLE;
    b->update_serverpath();
    b->releaseMachine("test");
    ASSERT_TRUE(settled(b, false, refs));
    log->clear();
    EXPECT_FALSE(hard->verify_assigned_resources(s));
    EXPECT_TRUE(has(log->all(), "BF PR: verify_assigned_resources: machine B is not on server path\n"));
    EXPECT_FALSE(has(log->all(), "machine A is not"));
}

TEST_F(JobStart, TheScaleAcrossMainClusterTrustsItsLocalClusters) {
    configure("MULTICLUSTER = 1\n"
              "main: type = cluster\n    local = TRUE\n    allow_scale_across_jobs = TRUE\n"
              "    main_scale_across_cluster = TRUE\n"
              "east: type = cluster\n    allow_scale_across_jobs = TRUE\n");
    cmStep* s = step(j, "0");
    placeOn(s, machine("gone"));  // never on the server path
    add(s);
    log->clear();
    EXPECT_TRUE(hard->verify_assigned_resources(s));
    EXPECT_FALSE(has(log->all(), "verify_assigned_resources: Entered"));
}

// ---------------------------------------------------------------------------------------------
// The completion of the job-start fit

TEST_F(JobStart, WithoutAJobStartFitThereIsNothingToComplete) {
    cmStep* s = preemptor("0", 1, false);
    EXPECT_EQ(complete(s), -1);
    EXPECT_TRUE(inOrder(text, {"completeUsageDataForJobStart: Entered.\n", "complete usage data for step schedd.example.1.0\n",
                               "completeUsageDataForJobStart: Exiting(-1).\n"}));
    EXPECT_FALSE(has(text, "lock for machine"));

    // A fit with fewer node lists than the step has nodes is no fit to complete either.
    cmStep* two = preemptor("1", 2, false);
    cmMachine* m = host("m", 4, 0, 3);
    startWith(two, {m});
    EXPECT_EQ(complete(two), -1);
    EXPECT_TRUE(has(text, "BF PR: ERROR in int Hard::completeUsageDataForJobStart(cmStep*)"));
    EXPECT_FALSE(has(text, "lock for machine"));
}

TEST_F(JobStart, TheFitIsCheckedNodeByNodeAndTheLastFailureWins) {
    struct Case {
        const char* name;
        bool adapters;
        bool preferred;
        // Per node: CPUs busy on its machine (of 4) and adapter room there.
        std::vector<std::pair<int, int>> nodes;
        bool cpusHeld;  // node 0's allocation already holds its CPU usage
        int result;
        std::vector<std::string> lines;    // in this order
        std::vector<std::string> absent;
    } cases[] = {
        {"every node served", true, false, {{0, 3}, {2, 3}}, false, 0,
         {"completeUsageDataForJobStart is looking at mach n0.0\n", "check_rset_usage: Entered\n",
          "check_adapter_usage: Entered\n", "completeUsageDataForJobStart is looking at mach n0.1\n"},
         {"RSET check fails"}},
        {"CPU usages held: no second affinity check", false, false, {{4, 3}}, true, 0,
         {"completeUsageDataForJobStart is looking at mach n1.0\n"}, {"check_rset_usage: Entered"}},
        {"affinity as a preference only", true, true, {{4, 3}}, false, 0,
         {"AFNT : RSET check fails on machine n2.0 for step schedd.example.1.2, rc = ",
          ", still returning success since affinity is requested as preference.\n", "check_adapter_usage: Entered\n"},
         {}},
        {"affinity, then adapters, fail: -3", true, false, {{4, 3}, {0, 0}}, false, -3,
         {"AFNT : RSET check fails on machine n3.0 for step schedd.example.1.3, rc = -1.\n",
          "completeUsageDataForJobStart is looking at mach n3.1\n",
          "Machine n3.1 does not have free adapter to run the job step schedd.example.1.3.\n"},
         {}},
        {"affinity fails alone: -2", false, false, {{4, 3}, {0, 0}}, false, -2,
         {"AFNT : RSET check fails on machine n4.0 for step schedd.example.1.4, rc = -1.\n"},
         {"does not have free adapter", "check_adapter_usage: Entered"}},
        {"no adapter requirements: never -3", false, false, {{0, 0}, {0, 0}}, false, 0, {}, {"free adapter"}},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = std::to_string(k++);
        cmStep* s = preemptor(id.c_str(), static_cast<int>(c.nodes.size()), c.adapters, c.preferred);
        std::vector<cmMachine*> perNode;
        for (size_t n = 0; n < c.nodes.size(); n++) {
            std::string name = "n" + id + "." + std::to_string(n);
            perNode.push_back(host(name.c_str(), 4, c.nodes[n].first, c.nodes[n].second));
        }
        Accumulator* acc = startWith(s, perNode, 7);
        CpuUsage* held = nullptr;
        if (c.cpusHeld) {
            held = new CpuUsage;
            held->get_ref(nullptr);
            UiLink<Machine_Allocation>* ac = nullptr;
            acc->runlist[0].next(ac)->cpu_usages.push_back(held);
        }
        GnSwitchAdapter::_use_fabric_global = 0;
        EXPECT_EQ(complete(s), c.result);
        size_t at = 0;
        for (const std::string& line : c.lines) {
            size_t found = text.find(line, at);
            EXPECT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << text;
            if (found != std::string::npos) at = found + line.size();
        }
        for (const std::string& line : c.absent) EXPECT_FALSE(has(text, line)) << line;
        EXPECT_TRUE(has(text, "completeUsageDataForJobStart: Exiting(" + std::to_string(c.result) + ").\n"));
        EXPECT_EQ(GnSwitchAdapter::_use_fabric_global, 7u) << "the fit's fabric stays selected";
        EXPECT_EQ(virtual_spaces().first, 0);
        EXPECT_EQ(virtual_spaces().last, 0);
        for (cmMachine* m : perNode) {
            EXPECT_EQ(count(text, std::string(kComplete) + ": Acquired lock for machine " + m->name().c_str() + "."), 1);
            EXPECT_EQ(count(text, std::string(kComplete) + ": Released lock for machine " + m->name().c_str() + "."), 1);
        }
        expectAllReleased();
    }
}

// The checks found CPUs for a required affinity: they stay in the allocation for the start.
TEST_F(JobStart, CpusFoundByTheCheckStayWithTheFit) {
    cmStep* s = preemptor("0", 1, false);
    Accumulator* acc = startWith(s, {host("m", 4, 1, 3)});
    EXPECT_EQ(complete(s), 0);
    UiLink<Machine_Allocation>* ac = nullptr;
    Machine_Allocation* a = acc->runlist[0].next(ac);
    ASSERT_EQ(a->cpu_usages.size(), 1u);
    // A second completion has nothing left to check.
    EXPECT_EQ(complete(s), 0);
    EXPECT_FALSE(has(text, "check_rset_usage: Entered"));
}

// A machine that serves two nodes of the fit is locked once and released once.
TEST_F(JobStart, AMachineServingTwoNodesIsLockedOnce) {
    cmStep* s = preemptor("0", 2, true);
    cmMachine* m = host("both", 4, 0, 3);
    startWith(s, {m, m});
    EXPECT_EQ(complete(s), 0);
    EXPECT_EQ(count(text, "completeUsageDataForJobStart is looking at mach both\n"), 2);
    EXPECT_EQ(count(text, "Requesting lock for machine both."), 1);
    EXPECT_EQ(count(text, "Released lock for machine both."), 1);
    expectAllReleased();
}

// ---------------------------------------------------------------------------------------------
// The end of a step's examination

TEST_F(JobStart, ThePassesScheduleResultReachesTheJobQuery) {
    cmStep* s = add(j, "0");
    StepScheduleResult result;
    StepScheduleResult::setCurrent(&result);
    StepScheduleResult::storeGlobalScheduleResult(714, "Not enough %s to start step %s, available = %d, needed = %d\n",
                                                  "machines", s->id().c_str(), 1, 2);
    s->promotableReadLock("test", __LINE__);
    log->clear();
    hard->do_dispatching_post_schedule_step(s);
    text = log->all();
    s->unLock("test", __LINE__);
    StepScheduleResult::setCurrent(nullptr);

    EXPECT_TRUE(inOrder(text, {"do_dispatching_post_schedule_step: Entered\n",
                               "Attempting to promote lock on Step schedd.example.1.0 to write",
                               "Promoted to Step write lock", "Demoting lock on Step schedd.example.1.0 to read",
                               "do_dispatching_post_schedule_step: Exiting(1)\n"}));
    EXPECT_EQ(result.globalResult(), nullptr) << "the result went to the step";
    EXPECT_EQ(queriedMessages("schedd.example.1.0"),
              "Not enough machines to start step schedd.example.1.0, available = 1, needed = 2\n");
}
