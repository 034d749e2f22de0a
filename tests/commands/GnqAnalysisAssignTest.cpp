// The step analysis's trial assignment on one switch fabric and its fail reports, over the
// machines of the fixture query server gathered in this process: a blocking step's tasks handed
// out in blocks over the machines' capacities, a non-blocking step's machines screened and its
// node types matched, and the reports that print what the assignment stored.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "commands/gnq/analysis/AnalysisAdapters.h"
#include "commands/gnq/analysis/AnalysisAssign.h"
#include "commands/gnq/analysis/AnalysisBlocking.h"
#include "commands/gnq/analysis/AnalysisEntry.h"
#include "commands/gnq/analysis/AnalysisFailReports.h"
#include "commands/gnq/analysis/AnalysisReports.h"
#include "commands/gnq/analysis/AnalysisTables.h"
#include "job/GnMachine.h"
#include "job/StepVars.h"
#include "support/AnalysisServer.h"
#include "support/AnalysisStep.h"

namespace {

// as-all reaches the fabrics of networks 5, 20 and 30 (so they are fabrics 0, 1 and 2); as-a and as-b reach the fabrics
// of networks 5 and 30, as-c too but without a window on 5, as-d has no switch adapter, as-e reaches only network 20;
// as-f's aggregate adapter has a member on network 5.
const char kMachines[] =
    "as-all startdhere=1 maxstarters=8 startd=Idle class=batch:4:0 execspace=1000 swap=100000 switch=sw0:5:1:4 "
    "switch=sw1:20:1:4 switch=sw2:30:1:4\n"
    "as-a startdhere=1 maxstarters=8 startd=Idle class=batch:4:0 execspace=1000 swap=100000 switch=sw0:5:1:4 "
    "switch=sw2:30:1:4\n"
    "as-b startdhere=1 maxstarters=8 startd=Idle class=batch:4:0 execspace=1000 swap=100000 switch=sw0:5:1:4 "
    "switch=sw2:30:1:4\n"
    "as-c startdhere=1 maxstarters=8 startd=Idle class=batch:4:0 execspace=1000 swap=100000 switch=sw0:5:1:0 "
    "switch=sw2:30:1:4\n"
    "as-d startdhere=1 maxstarters=8 startd=Idle class=batch:4:0 execspace=1000 swap=100000\n"
    "as-e startdhere=1 maxstarters=8 startd=Idle class=batch:4:0 execspace=1000 swap=100000 switch=sw1:20:1:4\n"
    "as-f startdhere=1 maxstarters=8 startd=Idle class=batch:4:0 execspace=1000 swap=100000 aggregate=ag0:5:1:4 "
    "member=sw0:5:1:4\n"
    // Machines that fail the screening of a non-blocking step, each at a different check; sc-down
    // lacks the class too.
    "sc-down startdhere=1 maxstarters=8 startd=Down class=other:4:0 execspace=1000 swap=100000\n"
    "sc-res startdhere=1 maxstarters=8 startd=Idle class=other:4:0 execspace=1000 swap=100000 reservation=fixture.2.r\n"
    "sc-noclass startdhere=1 maxstarters=8 startd=Idle class=other:4:0 execspace=1000 swap=100000\n"
    "sc-full startdhere=1 maxstarters=8 startd=Idle class=batch:2:0 execspace=1000 swap=100000\n"
    "sc-inter startdhere=1 maxstarters=8 startd=Idle class=batch:4:0 execspace=1000 swap=100000 mode=interactive\n"
    "sc-start startdhere=1 maxstarters=8 startd=Idle class=batch:4:0 execspace=1000 swap=100000 start=(1==0)\n"
    // Machines that pass it but are short of initiators for a node type of 3. The cases set
    // the available initiators of sc-full and nt-avail (setAvailable).
    "nt-starters startdhere=1 maxstarters=2 startd=Idle class=batch:4:0 execspace=1000 swap=100000\n"
    "nt-conf startdhere=1 maxstarters=8 startd=Idle class=batch:2:0 execspace=1000 swap=100000\n"
    "nt-avail startdhere=1 maxstarters=8 startd=Idle class=batch:4:0 execspace=1000 swap=100000\n";

// A step of class batch with one node type of `total` tasks, blocked by `factor` (-1: UNLIMITED).
struct BlockingStep : StepRecord {
    BlockingStep(int factor, int total) : StepRecord("batch") {
        node(1, total, 1);
        auto* vars = new StepVars;
        vars->blocking = factor < 0 ? StepVars::BLOCKING_UNLIMITED : 2;
        vars->blocking_factor = factor;
        step()->stepVars(vars);
        s.blocking = const_cast<char*>(factor < 0 ? "UNLIMITED" : "blocked");
    }
};

// The texts of one fabric's list, joined.
std::string joined(Vector<char*>** list, int fabric = 0) {
    std::string out;
    for (int i = 0; list && list[fabric] && i < list[fabric]->size(); ++i) out += (*list[fabric])[i];
    return out;
}

class GnqAnalysisAssignTest : public AnalysisServerTest {
protected:
    void TearDown() override {
        tavril_adapter_mode = 0;
        use_qseg_blocks_for_adapter_memory = 1;
        AnalysisServerTest::TearDown();
    }
    void serve(const std::string& globals = "") { serveFiles(globals, kMachines, "", ""); }
    static GNQ_MACH_INFO* rec(const char* name) {
        GNQ_MACH_INFO* r = find_gnq_mach_info(name, &cluster_all_machines);
        EXPECT_NE(r, nullptr) << name;
        return r;
    }
    // The candidate list of the named machines.
    SimpleVector<GNQ_MACH_INFO*>* candidates(std::vector<const char*> names) {
        list_.clear();
        for (const char* n : names) list_.insert(rec(n));
        return &list_;
    }
    // The machines' blocking records made for the step, then their capacities set as given
    // (0: no initiator of the class).
    void capacities(GNQ_STEP* step, std::vector<std::pair<const char*, int>> caps) {
        ASSERT_EQ(CreateBlockingRecords(step), 0);
        for (auto& [name, cap] : caps) {
            GNQ_BLOCKING_RECORD* b = rec(name)->blocking;
            b->free_initiators = cap;
            b->usable = cap > 0;
            b->reason = cap > 0 ? BLOCK_NONE : BLOCK_NO_INITIATOR;
        }
    }
    // The machine's initiators of class batch left available.
    static void setAvailable(const char* name, int n) {
        GNQ_MACH_CLASS* c = find_gnq_mach_class("batch", rec(name)->classes);
        ASSERT_NE(c, nullptr) << name;
        c->available = n;
    }
    SimpleVector<GNQ_MACH_INFO*> list_{0, 5};
};

}  // namespace

TEST_F(GnqAnalysisAssignTest, BlocksRemainderAndUnlimited) {
    ASSERT_NO_FATAL_FAILURE(serve());
    const std::string none_d = "as-d : No initiator of job class \"batch\" is available.\n";
    struct Case {
        const char* name;
        int factor, total;
        std::vector<std::pair<const char*, int>> caps;
        bool host_list;
        int rc;
        std::string blocks, some, none, summary;
    } cases[] = {
        {"remainder fits",
         3,
         7,
         {{"as-a", 3}, {"as-b", 3}, {"as-d", 1}},
         false,
         1,
         "as-a : Number of tasks = 3*1 + 0\nas-b : Number of tasks = 3*1 + 0\n",
         "as-d : Number of tasks = 3*0 + 1\n",
         "",
         ""},
        {"remainder fails",
         3,
         7,
         {{"as-a", 3}, {"as-b", 3}, {"as-d", 0}},
         false,
         0,
         "as-a : Number of tasks = 3*1 + 0\nas-b : Number of tasks = 3*1 + 0\n",
         "",
         none_d,
         "This job step has (7 = 3*2 + 1) task(s).\n"
         "The 1 \"remainder\" task(s) can not be assigned to the machines in the Gantrel cluster.\n"},
        {"remainder fails in a host list",
         3,
         7,
         {{"as-a", 3}, {"as-b", 3}, {"as-d", 0}},
         true,
         0,
         "as-a : Number of tasks = 3*1 + 0\nas-b : Number of tasks = 3*1 + 0\n",
         "",
         none_d,
         "This job step has (7 = 3*2 + 1) task(s).\n"
         "The 1 \"remainder\" task(s) can not be assigned to the machines in the specified host list.\n"},
        // Two passes over one machine; its line shows the capacity before the hand-out.
        {"two passes",
         2,
         4,
         {{"as-a", 5}, {"as-b", 0}, {"as-d", 0}},
         false,
         1,
         "as-a : Number of tasks = 2*2 + 1\n",
         "",
         "as-b : No initiator of job class \"batch\" is available.\n" + none_d,
         ""},
        // Blocks that find no machine: no summary.
        {"blocks not placed",
         3,
         9,
         {{"as-a", 3}, {"as-b", 2}, {"as-d", 2}},
         false,
         0,
         "as-a : Number of tasks = 3*1 + 0\n",
         "as-b : Number of tasks = 3*0 + 2\nas-d : Number of tasks = 3*0 + 2\n",
         "",
         ""},
        {"unlimited fits",
         -1,
         10,
         {{"as-a", 4}, {"as-b", 4}, {"as-d", 2}},
         false,
         1,
         "",
         "as-a : Number of task(s) = 4\nas-b : Number of task(s) = 4\nas-d : Number of task(s) = 2\n",
         "",
         ""},
        {"unlimited fails",
         -1,
         10,
         {{"as-a", 4}, {"as-b", 4}, {"as-d", 1}},
         false,
         0,
         "",
         "as-a : Number of task(s) = 4\nas-b : Number of task(s) = 4\nas-d : Number of task(s) = 1\n",
         "",
         ""},
        {"unlimited without capacity",
         -1,
         1,
         {{"as-a", 1}, {"as-b", 4}, {"as-d", 0}},
         false,
         1,
         "",
         "as-a : Number of task(s) = 1\nas-b : Number of task(s) = 4\n",
         none_d,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host_List = c.host_list ? const_cast<char**>(hosts_.data()) : nullptr;
        BlockingStep step(c.factor, c.total);
        Set_GNQDS_MessageBuffers(&step);
        ASSERT_NO_FATAL_FAILURE(capacities(&step, c.caps));
        EXPECT_EQ(PseudoAssignBlockingStep(&step, 0, nullptr, nullptr, candidates({"as-a", "as-b", "as-d"}), nullptr),
                  c.rc);
        EXPECT_EQ(joined(step.s.msg_blocks), c.blocks);
        EXPECT_EQ(joined(step.s.msg_some), c.some);
        EXPECT_EQ(joined(step.s.msg_none), c.none);
        EXPECT_EQ(joined(step.s.msg_summary), c.summary);
        EXPECT_EQ(joined(step.s.msg_zero), "");
    }
    Host_List = nullptr;
}

TEST_F(GnqAnalysisAssignTest, BlockingBadInputAndNoMachine) {
    ASSERT_NO_FATAL_FAILURE(serve());
    BlockingStep step(3, 2);
    Set_GNQDS_MessageBuffers(&step);
    ASSERT_NO_FATAL_FAILURE(capacities(&step, {{"as-a", 3}}));
    // Fewer tasks than one block.
    EXPECT_EQ(PseudoAssignBlockingStep(&step, 0, nullptr, nullptr, candidates({"as-a"}), nullptr), -1);
    EXPECT_EQ(PseudoAssignBlockingStep(nullptr, 0, nullptr, nullptr, candidates({"as-a"}), nullptr), -1);
    EXPECT_EQ(PseudoAssignBlockingStep(&step, 0, nullptr, nullptr, nullptr, nullptr), -1);
    // A machine without its blocking record: -1, the lines written before stay.
    step.nodes[0]->max_instances = 3;
    step.s.msg_none[0]->insert(AnalysisText("earlier\n"));
    GNQ_BLOCKING_RECORD* kept = rec("as-b")->blocking;
    rec("as-b")->blocking = nullptr;
    EXPECT_EQ(PseudoAssignBlockingStep(&step, 0, nullptr, nullptr, candidates({"as-a", "as-b"}), nullptr), -1);
    rec("as-b")->blocking = kept;
    EXPECT_EQ(joined(step.s.msg_none), "earlier\n");
    EXPECT_EQ(joined(step.s.msg_blocks), "");
    // No candidate: the notice by fabric number, 0.
    SimpleVector<GNQ_MACH_INFO*> empty(0, 5);
    EXPECT_EQ(PseudoAssignBlockingStep(&step, 0, nullptr, nullptr, &empty, nullptr), 0);
    Host_List = const_cast<char**>(hosts_.data());
    EXPECT_EQ(PseudoAssignBlockingStep(&step, 0, nullptr, nullptr, &empty, nullptr), 0);
    Host_List = nullptr;
    EXPECT_EQ(joined(step.s.msg_zero),
              "The number of machines connected to switch fabric number 5 is zero.\n"
              "The number of machines in the specified host list connected to switch fabric number 5 "
              "is zero.\n");
    // A step without blocking, or a factor below 1.
    StepRecord plain("batch");
    plain.node(1, 3, 1);
    plain.step()->stepVars(new StepVars);
    plain.s.blocking = const_cast<char*>("blocked");
    Set_GNQDS_MessageBuffers(&plain);
    EXPECT_EQ(PseudoAssignBlockingStep(&plain, 0, nullptr, nullptr, candidates({"as-a"}), nullptr), -1);
    BlockingStep zero(0, 3);
    Set_GNQDS_MessageBuffers(&zero);
    EXPECT_EQ(PseudoAssignBlockingStep(&zero, 0, nullptr, nullptr, candidates({"as-a"}), nullptr), -1);
}

TEST_F(GnqAnalysisAssignTest, CapacityChecksOfTheFabric) {
    ASSERT_NO_FATAL_FAILURE(serve("KWG_ENABLEMENT = TRUE\nENFORCE_RESOURCE_USAGE = ConsumableMemory\n"));
    ASSERT_EQ(cluster_swf_count, 3);
    const int f5 = Virtual_NID(5);
    ASSERT_GE(f5, 0);
    GnMachine* a = rec("as-a")->machine;
    // A step without switch requirements: as-d, off every fabric, keeps its capacity, and so does
    // a requirement of neither kind.
    REQ_SW_ADAPTER neither{};
    for (REQ_SW_ADAPTER* req : {static_cast<REQ_SW_ADAPTER*>(nullptr), &neither}) {
        BlockingStep step(2, 4);
        Set_GNQDS_MessageBuffers(&step);
        ASSERT_NO_FATAL_FAILURE(capacities(&step, {{"as-c", 2}, {"as-d", 2}}));
        EXPECT_EQ(PseudoAssignBlockingStep(&step, f5, nullptr, nullptr, candidates({"as-c", "as-d"}), req), 1);
        EXPECT_EQ(joined(step.s.msg_blocks, f5),
                  "as-c : Number of tasks = 2*1 + 0\nas-d : Number of tasks = 2*1 + 0\n");
    }
    // 64 running steps where the machine enforces: reason 13.
    a->setEnforcement(1, 0, 0, 0, 0);
    a->steps_running.setReal(64);
    // User-space windows: as-d is off the fabric (16), as-c has no window on it (7).
    REQ_SW_ADAPTER us{};
    us.us_instances[0] = 1;
    us.us_total = 1;
    us.qseg_blocks_per_task = 1000000;
    {
        BlockingStep step(2, 4);
        Set_GNQDS_MessageBuffers(&step);
        ASSERT_NO_FATAL_FAILURE(capacities(&step, {{"as-a", 4}, {"as-b", 4}, {"as-c", 4}, {"as-d", 4}}));
        EXPECT_EQ(
            PseudoAssignBlockingStep(&step, f5, nullptr, nullptr, candidates({"as-a", "as-b", "as-c", "as-d"}), &us),
            1);
        EXPECT_EQ(rec("as-a")->blocking->reason, 13);
        EXPECT_EQ(rec("as-a")->blocking->usable, 0);
        EXPECT_EQ(rec("as-c")->blocking->reason, 7);
        EXPECT_EQ(rec("as-d")->blocking->reason, 16);
        // as-b's windows (4) bound its 4 initiators.
        EXPECT_EQ(joined(step.s.msg_blocks, f5), "as-b : Number of tasks = 2*2 + 0\n");
        EXPECT_EQ(
            joined(step.s.msg_none, f5),
            "as-a : The maximum number of steps (64) that can be running when consumable resources are enforced has "
            "been exceeded.\n"
            "as-c : The number of available user space adapter windows is insufficient.\n"
            "as-d : Machine has no adapter connected to the switch. Job step has switch adapter requirements.\n");
    }
    a->steps_running.setReal(63);
    // A remainder that fails with switch requests over several fabrics names the fabric.
    const int f30 = Virtual_NID(30);
    for (bool host_list : {false, true}) {
        Host_List = host_list ? const_cast<char**>(hosts_.data()) : nullptr;
        BlockingStep step(3, 7);
        Set_GNQDS_MessageBuffers(&step);
        ASSERT_NO_FATAL_FAILURE(capacities(&step, {{"as-a", 3}, {"as-b", 3}, {"as-c", 0}}));
        EXPECT_EQ(PseudoAssignBlockingStep(&step, f30, nullptr, nullptr, candidates({"as-a", "as-b", "as-c"}), &us), 0);
        EXPECT_EQ(
            joined(step.s.msg_summary, f30),
            "This job step has (7 = 3*2 + 1) task(s).\n" +
                std::string(host_list ? "The 1 \"remainder\" task(s) can not be assigned to the machines in host list "
                                        "connected to switch fabric 30.\n"
                                      : "The 1 \"remainder\" task(s) can not be assigned to the machines connected to "
                                        "switch fabric 30.\n"));
        EXPECT_EQ(joined(step.s.msg_summary, f5), "");
    }
    Host_List = nullptr;
    // Adapter memory counts where the adapters are aggregates (as-f's): qSeg blocks short (26),
    // or no ready adapter to size the memory by (22).
    tavril_adapter_mode = 1;
    gather({});
    const int fa = Virtual_NID(5);
    ASSERT_GE(fa, 0);
    for (int qseg : {1, 0}) {
        use_qseg_blocks_for_adapter_memory = qseg;
        BlockingStep step(2, 2);
        Set_GNQDS_MessageBuffers(&step);
        ASSERT_NO_FATAL_FAILURE(capacities(&step, {{"as-f", 4}}));
        EXPECT_EQ(PseudoAssignBlockingStep(&step, fa, nullptr, nullptr, candidates({"as-f"}), &us), 0);
        EXPECT_EQ(rec("as-f")->blocking->reason, qseg ? 26 : 22);
        EXPECT_EQ(joined(step.s.msg_none, fa),
                  qseg ? "as-f : The number of available user space adapter qSeg blocks is insufficient.\n"
                       : "as-f : The amount of available user space adapter memory is insufficient.\n");
    }
}

TEST_F(GnqAnalysisAssignTest, ScreeningOfANonBlockingStep) {
    ASSERT_NO_FATAL_FAILURE(serve());
    ASSERT_NO_FATAL_FAILURE(setAvailable("sc-full", 0));
    StepRecord step("batch");
    step.node(1, 1, 1);
    Set_GNQDS_MessageBuffers(&step);
    GNQ_MACH_INFO bare{};  // no library machine: passed over
    bare.basic_failed = 1;
    SimpleVector<GNQ_MACH_INFO*>* list =
        candidates({"sc-down", "sc-res", "sc-noclass", "sc-full", "sc-inter", "sc-start", "as-a"});
    list->insert(&bare);
    EXPECT_EQ(PseudoAssignNonBlockingStep(&step, 0, nullptr, nullptr, list, nullptr), 1);
    // One line each, the first failing check's; the reservation test's own text as it gave it.
    EXPECT_EQ(joined(step.s.msg_basic),
              "sc-down : The state of the Gantr_startd daemon on this machine is \"Down\".\n"
              "sc-res : Machine has an active not shared reservation (fixture.2.r). Job step has no reservation.\n"
              "sc-noclass : class = batch is not supported by this machine.\n"
              "sc-full : No initiator of class \"batch\" is currently available on this machine.\n"
              "sc-inter : Job step is batch. However, machine_mode of machine is interactive.\n"
              "sc-start : The START expression of this machine evaluates to FALSE.\n");
    for (const char* n : {"sc-down", "sc-res", "sc-noclass", "sc-full", "sc-inter", "sc-start"})
        EXPECT_EQ(rec(n)->basic_failed, 1) << n;
    EXPECT_EQ(rec("as-a")->basic_failed, 0);
    EXPECT_EQ(bare.basic_failed, 0);
    // Only as-a is tried for the node type.
    EXPECT_EQ(joined(step.nodes[0]->msg_node), "");
    EXPECT_EQ(joined(step.nodes[0]->assigned), "as-a\n");

    // Without a switch requirement the fabric checks do not run: as-d, on no fabric, passes;
    // with one it fails 738.
    REQ_SW_ADAPTER us{};
    us.us_instances[0] = 1;
    us.us_total = 1;
    const int f5 = Virtual_NID(5);
    for (REQ_SW_ADAPTER* req : {static_cast<REQ_SW_ADAPTER*>(nullptr), &us}) {
        Set_GNQDS_MessageBuffers(&step);
        PseudoAssignNonBlockingStep(&step, f5, nullptr, nullptr, candidates({"as-d"}), req);
        EXPECT_EQ(joined(step.s.msg_basic, f5),
                  req ? "as-d : This machine is not connected to the switch using switch fabric number 5.\n" : "");
    }
}

TEST_F(GnqAnalysisAssignTest, NodeTypesMatchedToMachines) {
    ASSERT_NO_FATAL_FAILURE(serve());
    // A (minimum 2) takes as-a and as-b; B (minimum 1) finds none left.
    {
        StepRecord step("batch");
        step.node(2, 2, 1);
        step.node(1, 1, 1);
        Set_GNQDS_MessageBuffers(&step);
        EXPECT_EQ(
            PseudoAssignNonBlockingStep(&step, 0, nullptr, nullptr, candidates({"sc-down", "as-a", "as-b"}), nullptr),
            0);
        EXPECT_EQ(joined(step.nodes[0]->assigned), "as-a\nas-b\n");
        EXPECT_EQ(joined(step.nodes[1]->assigned), "");
        EXPECT_EQ(count_available_machine(step.nodes[1]), 0);
        EXPECT_EQ(joined(step.s.msg_summary),
                  "The unassigned machine(s) can not meet the requirements of Node Type 1.\n"
                  "Minimum machine instance(s) required: 1; Number of machine(s) meeting requirements: 0.\n");
        // The failing machine is in no node-type line.
        for (_gnq_node* n : step.nodes) EXPECT_EQ(joined(n->msg_node), "");
    }
    // The first node type fails.
    {
        StepRecord step("batch");
        step.node(3, 3, 1);
        Set_GNQDS_MessageBuffers(&step);
        EXPECT_EQ(PseudoAssignNonBlockingStep(&step, 0, nullptr, nullptr, candidates({"as-a", "as-b"}), nullptr), 0);
        EXPECT_EQ(joined(step.s.msg_summary),
                  "The machine(s) available for assignment can not meet the requirements of Node Type 0.\n"
                  "Minimum machine instance(s) required: 3; Number of machine(s) meeting requirements: 2.\n");
    }
    // Initiators short of a node type of 3 per instance; a minimum of 0 still takes one machine;
    // the second call replaces the candidate vectors.
    {
        ASSERT_NO_FATAL_FAILURE(setAvailable("nt-avail", 2));
        StepRecord step("batch");
        step.node(0, 1, 1);
        step.node(1, 1, 3);
        for (int round = 0; round < 2; ++round) {
            Set_GNQDS_MessageBuffers(&step);
            EXPECT_EQ(PseudoAssignNonBlockingStep(&step, 0, nullptr, nullptr,
                                                  candidates({"nt-starters", "nt-conf", "nt-avail", "as-a"}), nullptr),
                      1);
        }
        EXPECT_EQ(joined(step.nodes[0]->assigned), "nt-starters\n");
        EXPECT_EQ(joined(step.nodes[1]->assigned), "as-a\n");
        EXPECT_EQ(joined(step.nodes[0]->msg_node), "");
        EXPECT_EQ(
            joined(step.nodes[1]->msg_node),
            "nt-starters : Machine max_starters = 2. Node Type 1 needs 3 initiator(s) to support 3 task(s).\n"
            "nt-conf : Machine has 2 configured initiator(s) of class \"batch\". Node Type 1 needs 3 initiator(s) of "
            "this class.\n"
            "nt-avail : Machine has 2 available initiator(s) of class \"batch\". Node Type 1 needs 3 initiator(s) of "
            "this class.\n");
    }
    // The candidate vectors: the next multiple of 32 above the number of machines.
    for (auto [n, bits] : {std::pair{31, 32}, std::pair{32, 64}}) {
        StepRecord step("batch");
        step.node(1, 1, 1);
        Set_GNQDS_MessageBuffers(&step);
        list_.clear();
        for (int i = 0; i < n; ++i) list_.insert(rec("as-a"));
        EXPECT_EQ(PseudoAssignNonBlockingStep(&step, 0, nullptr, nullptr, &list_, nullptr), 1);
        ASSERT_NE(NodeCandidates(step.nodes[0]), nullptr);
        EXPECT_EQ(NodeCandidates(step.nodes[0])->size(), bits) << n;
        EXPECT_EQ(count_available_machine(step.nodes[0]), n);
    }
    // No machine, a null step.
    StepRecord step("batch");
    step.node(1, 1, 1);
    Set_GNQDS_MessageBuffers(&step);
    EXPECT_EQ(PseudoAssignNonBlockingStep(&step, 0, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(joined(step.s.msg_zero), "The number of machines connected to switch fabric number 5 is zero.\n");
    EXPECT_EQ(PseudoAssignNonBlockingStep(nullptr, 0, nullptr, nullptr, candidates({"as-a"}), nullptr), -1);

    // A node record's release frees its candidates (AddressSanitizer reports one left).
    auto* record = new _gnq_node{};
    record->candidates = new BitVector(32, 0);
    Free_GNQ_NODE(record);
    EXPECT_EQ(record->candidates, nullptr);
    delete record;
}

namespace {

// A switch requirement of the step (sn_single is one on every cluster).
struct SwitchRequest {
    _gnq_adapter_req req{};
    GNQ_ADAPTER_REQ* list[1] = {&req};
    explicit SwitchRequest(StepRecord& step) {
        req.adapter = const_cast<char*>("sn_single");
        step.s.adapter_reqs = list;
        step.s.adapter_req_count = 1;
    }
};

}  // namespace

TEST_F(GnqAnalysisAssignTest, BlockingFailReports) {
    ASSERT_NO_FATAL_FAILURE(serve());
    ASSERT_EQ(cluster_swf_count, 3);
    ASSERT_EQ(Virtual_NID(5), 0);
    BlockingStep step(3, 7);
    Set_GNQDS_MessageBuffers(&step);
    ASSERT_NO_FATAL_FAILURE(capacities(&step, {{"as-a", 3}, {"as-b", 3}, {"as-d", 0}}));
    ASSERT_EQ(PseudoAssignBlockingStep(&step, 0, nullptr, nullptr, candidates({"as-a", "as-b", "as-d"}), nullptr), 0);
    const std::string banner = printed([&] { Print_GNQDS_Banner(&step, 0); });
    ASSERT_NE(banner, "");
    const std::string head = "\n" + banner + "   Blocking : 3\n   Total Tasks : 7\n";
    // No switch request: one section even over three fabrics.
    const std::string section =
        "\nStatus of machines in the Gantrel cluster:\n"
        "\nThe following machine(s) can run some blocks of 3 task(s) of this job step:\n\n"
        "   as-a : Number of tasks = 3*1 + 0\n   as-b : Number of tasks = 3*1 + 0\n"
        "\nThe following machine(s) can not run any task of this job step:\n\n"
        "   as-d : No initiator of job class \"batch\" is available.\n"
        "\nThis job step has (7 = 3*2 + 1) task(s).\n"
        "The 1 \"remainder\" task(s) can not be assigned to the machines in the Gantrel cluster.\n";
    EXPECT_EQ(printed([&] { Print_GNQDS_BlockingFailReport(&step); }), head + section);
    // No fabric has network id 0: the fabric-zero report ends after Total Tasks; once one has,
    // it reports that fabric.
    EXPECT_EQ(printed([&] { Print_GNQDS_BlockingFabricZeroFailReport(&step); }), head);
    cluster_virt_to_real_network_id[0] = 0;
    EXPECT_EQ(printed([&] { Print_GNQDS_BlockingFabricZeroFailReport(&step); }), head + section);
    cluster_virt_to_real_network_id[0] = 5;

    // UNLIMITED: no block lines, no summary.
    BlockingStep unlimited(-1, 10);
    Set_GNQDS_MessageBuffers(&unlimited);
    ASSERT_NO_FATAL_FAILURE(capacities(&unlimited, {{"as-a", 4}, {"as-d", 0}}));
    ASSERT_EQ(PseudoAssignBlockingStep(&unlimited, 0, nullptr, nullptr, candidates({"as-a", "as-d"}), nullptr), 0);
    unlimited.s.msg_summary[0]->insert(AnalysisText("never printed\n"));
    EXPECT_EQ(printed([&] { Print_GNQDS_BlockingFailReport(&unlimited); }),
              "\n" + banner +
                  "   Blocking : UNLIMITED\n   Total Tasks : 10\n"
                  "\nStatus of machines in the Gantrel cluster:\n"
                  "\nThe following machine(s) can run some tasks of this job step:\n\n   as-a : Number of task(s) = 4\n"
                  "\nThe following machine(s) can not run any task of this job step:\n\n"
                  "   as-d : No initiator of job class \"batch\" is available.\n");

    // A switch request in a host list: fabric 1 has no host-list machine, so fabrics 0 and 2.
    gather({"as-a", "as-b", "as-c", "as-d"});
    ASSERT_EQ(Virtual_NID(20), 1);
    BlockingStep sw(2, 4);
    SwitchRequest request(sw);
    Set_GNQDS_MessageBuffers(&sw);
    ASSERT_EQ(CreateBlockingRecords(&sw), 0);
    ASSERT_EQ(Update_hostlist_fabricn_hostlist_machines(), 0);
    REQ_SW_ADAPTER us{};
    us.us_instances[0] = 1;
    us.us_total = 1;
    ASSERT_EQ(fabricn_hostlist_machines[1]->size(), 0);
    for (int f : {0, 2}) PseudoAssignBlockingStep(&sw, f, nullptr, nullptr, fabricn_hostlist_machines[f], &us);
    const std::string swBanner = printed([&] { Print_GNQDS_Banner(&sw, 0); });
    EXPECT_EQ(printed([&] { Print_GNQDS_BlockingFailReport(&sw); }),
              "\n" + swBanner +
                  "   Blocking : 2\n   Total Tasks : 4\n"
                  "\nStatus of machines in host list connected to switch fabric number 5:\n"
                  "\nThe following machine(s) can run some blocks of 2 task(s) of this job step:\n\n"
                  "   as-a : Number of tasks = 2*2 + 0\n   as-b : Number of tasks = 2*2 + 0\n"
                  "\nThe following machine(s) can not run any task of this job step:\n\n"
                  "   as-c : The number of available user space adapter windows is insufficient.\n"
                  "\nStatus of machines in host list connected to switch fabric number 30:\n"
                  "\nThe following machine(s) can run some blocks of 2 task(s) of this job step:\n\n"
                  "   as-a : Number of tasks = 2*2 + 0\n   as-b : Number of tasks = 2*2 + 0\n"
                  "\nThe following machine(s) can not run any task of this job step:\n\n"
                  "   as-c : The number of available user space adapter windows is insufficient.\n");

    // The striped report of one fabric: the striped sentence by network id, and the no-block
    // line by fabric.
    BlockingStep striped(2, 4);
    SwitchRequest stripedRequest(striped);
    Set_GNQDS_MessageBuffers(&striped);
    ASSERT_EQ(CreateBlockingRecords(&striped), 0);
    ASSERT_NO_FATAL_FAILURE(capacities(&striped, {{"as-a", 1}}));
    PseudoAssignBlockingStep(&striped, 2, nullptr, nullptr, candidates({"as-a"}), &us);
    for (bool host_list : {true, false}) {
        if (!host_list) gather({});
        const std::string stripedHead =
            "\n" + printed([&] { Print_GNQDS_Banner(&striped, 0); }) + "   Blocking : 2\n   Total Tasks : 4\n\n";
        EXPECT_EQ(
            printed([&] { Print_GNQDS_StripedBlockingFailReport(&striped, 2); }),
            stripedHead +
                (host_list
                     ? "Job step has \"striped\" switch adapter requirements. However, machines in host list "
                       "connected to switch fabric number 30 can not meet these requirements.\n"
                       "\nStatus of machines in host list connected to switch fabric number 30:\n"
                       "\nNo machine in host list connected to switch fabric 30 can run a block of 2 task(s) of "
                       "this job step.\n"
                     : "Job step has \"striped\" switch adapter requirements. However, machines connected to "
                       "switch fabric number 30 can not meet these requirements.\n"
                       "\nStatus of machines connected to switch fabric number 30:\n"
                       "\nNo machine connected to switch fabric 30 can run a block of 2 task(s) of this job step.\n") +
                "\nThe following machine(s) can run some tasks of this job step:\n\n"
                "   as-a : Number of tasks = 2*0 + 1\n");
    }
    // Striped UNLIMITED: the some-tasks header right after the fabric header.
    BlockingStep stripedUnlimited(-1, 4);
    SwitchRequest unlimitedRequest(stripedUnlimited);
    Set_GNQDS_MessageBuffers(&stripedUnlimited);
    ASSERT_NO_FATAL_FAILURE(capacities(&stripedUnlimited, {{"as-a", 1}}));
    PseudoAssignBlockingStep(&stripedUnlimited, 2, nullptr, nullptr, candidates({"as-a"}), &us);
    EXPECT_EQ(printed([&] { Print_GNQDS_StripedBlockingFailReport(&stripedUnlimited, 2); }),
              "\n" + printed([&] { Print_GNQDS_Banner(&stripedUnlimited, 0); }) +
                  "   Blocking : UNLIMITED\n   Total Tasks : 4\n\n"
                  "Job step has \"striped\" switch adapter requirements. However, machines connected to switch fabric "
                  "number 30 "
                  "can not meet these requirements.\n"
                  "\nStatus of machines connected to switch fabric number 30:\n"
                  "The following machine(s) can run some tasks of this job step:\n\n   as-a : Number of task(s) = 1\n");
}

TEST_F(GnqAnalysisAssignTest, NonBlockingFailReports) {
    ASSERT_NO_FATAL_FAILURE(serve());
    ASSERT_NO_FATAL_FAILURE(setAvailable("nt-avail", 1));
    StepRecord step("batch");
    step.node(1, 1, 2);
    step.node(2, 2, 3);
    Set_GNQDS_MessageBuffers(&step);
    ASSERT_EQ(
        PseudoAssignNonBlockingStep(&step, 0, nullptr, nullptr,
                                    candidates({"sc-down", "nt-starters", "nt-conf", "nt-avail", "as-a"}), nullptr),
        0);
    const std::string banner = printed([&] { Print_GNQDS_Banner(&step, 0); });
    const std::string head = "\n" + banner +
                             "\nRequirements of Node Type 0 :\n\n   Minimum Instance(s) : 1\n"
                             "   Number of Initiator(s)/Task(s) : 2\n"
                             "\nRequirements of Node Type 1 :\n\n   Minimum Instance(s) : 2\n"
                             "   Number of Initiator(s)/Task(s) : 3\n";
    // Singular headers for one line, plural for several; every failure section before the
    // assignments; each summary line followed by an empty line.
    const std::string lists =
        "\nThe following machine is unable to meet the Basic Requirements.\n\n"
        "   sc-down : The state of the Gantr_startd daemon on this machine is \"Down\".\n"
        "\nThe following machine is unable to meet the requirements of Node Type 0.\n\n"
        "   nt-avail : Machine has 1 available initiator(s) of class \"batch\". Node Type 0 needs 2 initiator(s) of "
        "this "
        "class.\n"
        "\nThe following machines are unable to meet the requirements of Node Type 1.\n\n"
        "   nt-starters : Machine max_starters = 2. Node Type 1 needs 3 initiator(s) to support 3 task(s).\n"
        "   nt-conf : Machine has 2 configured initiator(s) of class \"batch\". Node Type 1 needs 3 initiator(s) of "
        "this "
        "class.\n"
        "   nt-avail : Machine has 1 available initiator(s) of class \"batch\". Node Type 1 needs 3 initiator(s) of "
        "this "
        "class.\n"
        "\nThe following machine(s) can be assigned to Node Type 0.\n\n   nt-starters\n";
    const std::string summary =
        "The unassigned machine(s) can not meet the requirements of Node Type 1.\n\n"
        "Minimum machine instance(s) required: 2; Number of machine(s) meeting requirements: 1.\n\n";
    EXPECT_EQ(printed([&] { Print_GNQDS_NonBlockingFailReport(&step); }),
              head + "\nStatus of machines in the Gantrel cluster:\n" + lists + "\n" + summary);
    // Fabric zero: the node types, then nothing while no fabric has network id 0.
    EXPECT_EQ(printed([&] { Print_GNQDS_NonBlockingFabricZeroFailReport(&step); }), head);
    cluster_virt_to_real_network_id[0] = 0;
    EXPECT_EQ(printed([&] { Print_GNQDS_NonBlockingFabricZeroFailReport(&step); }),
              head + "\nStatus of machines in the Gantrel cluster:\n" + lists + "\n" + summary);
    cluster_virt_to_real_network_id[0] = 5;

    // The striped report: the fabric's network id; an empty line closes it, summary or not.
    SwitchRequest request(step);
    const std::string swHead = "\n" + printed([&] { Print_GNQDS_Banner(&step, 0); }) + head.substr(1 + banner.size());
    const std::string stripedHeader =
        "\nJob step has \"striped\" switch adapter requirements. However, machines connected to switch fabric number 5 "
        "can "
        "not meet these requirements.\n\nStatus of machines connected to switch fabric number 5:\n";
    EXPECT_EQ(printed([&] { Print_GNQDS_StripedNonBlockingFailReport(&step, 0); }),
              swHead + stripedHeader + lists + "\n\n" + summary);
    // A cluster of one fabric: the status header alone, no striped sentence.
    cluster_swf_count = 1;
    EXPECT_EQ(printed([&] { Print_GNQDS_StripedNonBlockingFailReport(&step, 0); }),
              swHead + "\nStatus of machines in the Gantrel cluster:\n" + lists + "\n\n" + summary);
    cluster_swf_count = 3;
    // Two machines failing the basic requirements, and no summary.
    StepRecord two("batch");
    two.node(1, 1, 1);
    SwitchRequest twoRequest(two);
    Set_GNQDS_MessageBuffers(&two);
    ASSERT_EQ(
        PseudoAssignNonBlockingStep(&two, 0, nullptr, nullptr, candidates({"sc-down", "sc-inter", "as-a"}), nullptr),
        1);
    EXPECT_EQ(
        printed([&] { Print_GNQDS_StripedNonBlockingFailReport(&two, 0); }),
        "\n" + printed([&] { Print_GNQDS_Banner(&two, 0); }) +
            "\nRequirements of Node Type 0 :\n\n   Minimum Instance(s) : 1\n   Number of Initiator(s)/Task(s) : 1\n" +
            stripedHeader +
            "\nThe following machines are unable to meet the Basic Requirements.\n\n"
            "   sc-down : The state of the Gantr_startd daemon on this machine is \"Down\".\n"
            "   sc-inter : Job step is batch. However, machine_mode of machine is interactive.\n"
            "\nThe following machine(s) can be assigned to Node Type 0.\n\n   as-a\n\n");
}

// The analysis entry over the three fabrics: a step with a striped request of one user-space
// window per task passes every check and the non-striped placement; its striped form must fit on
// every fabric. Three instances do not fit on network 20's two machines: that fabric's striped
// fail report alone, no success. Two instances fit everywhere: the success summary.
TEST_F(GnqAnalysisAssignTest, AnalysedStepWithAStripedRequest) {
    ASSERT_NO_FATAL_FAILURE(serve());
    ASSERT_EQ(cluster_swf_count, 3);
    struct Case {
        int instances;
        int result;
    };
    for (const Case c : {Case{3, 0}, Case{2, 1}}) {
        SCOPED_TRACE(c.instances);
        StepRecord step("batch");
        step.node(c.instances, c.instances, 1);
        step.step();
        SwitchRequest request(step);
        request.req.adapter = const_cast<char*>("sn_all");
        request.req.subsystem = 1;
        request.req.instances = 1;
        int rc = -2;
        const std::string out = printed([&] { rc = AnalyseStep(&step); });
        EXPECT_EQ(rc, c.result) << out;
        EXPECT_EQ(out.find("===== EVALUATIONS"), out.rfind("===== EVALUATIONS")) << out;
        const std::string cannot =
            "However, machines connected to switch fabric number %s can not meet these requirements.";
        for (const char* net : {"5", "20", "30"}) {
            std::string line = cannot;
            line.replace(line.find("%s"), 2, net);
            EXPECT_EQ(out.find(line) != std::string::npos, c.result == 0 && std::string(net) == "20") << net << "\n"
                                                                                                      << out;
        }
        EXPECT_EQ(
            out.find("This Gantrel cluster has sufficient resources to run this job step.\n") != std::string::npos,
            c.result == 1)
            << out;
    }
}

// A step that passes and is placed but carries the central manager's messages: its banner line
// and SUMMARY alone, the messages standing for the verdict.
TEST_F(GnqAnalysisAssignTest, AnalysedStepWithTheCentralManagersMessages) {
    ASSERT_NO_FATAL_FAILURE(serve());
    StepRecord step("batch");
    step.node(1, 1, 1);
    step.step()->setMessages("maxjobs=1 is exceeded for user carol.\n");
    int rc = -2;
    const std::string out = printed([&] { rc = AnalyseStep(&step); });
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(out, "\n===== EVALUATIONS FOR JOB STEP ck-host.7.0 =====\n\nSUMMARY\n\n");
}
