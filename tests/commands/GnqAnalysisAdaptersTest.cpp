// The step analysis's switch-adapter part: the fabric table, machine connectivity, the machines'
// adapter records, the requirement names, the switch requirement sums, the task counts by
// windows and adapter memory, and the adapter checks, over machines and adapters made by the
// test; and the same tables gathered from the fixture query server's machine file.

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "commands/gnq/analysis/AnalysisAdapters.h"
#include "commands/gnq/analysis/AnalysisGather.h"
#include "commands/gnq/analysis/AnalysisTables.h"
#include "commands/gnq/queue.h"
#include "job/GnAggregateAdapter.h"
#include "job/GnMachine.h"
#include "job/GnSwitchAdapter.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/Task.h"
#include "log/Printer.h"
#include "support/CapturePrinter.h"
#include "support/QueryCluster.h"
#include "support/TempDir.h"

namespace {

// A switch adapter: name, network id, port states, windows (used of them), adapter memory.
template <class A = GnSwitchAdapter>
A* sw(const char* name, uint64_t net, std::vector<int> ports = {1}, int windows = 0, int used = 0,
      uint64_t memory = 0) {
    // A template so that the aggregate adapter can be built the same way. The tests do not delete
    // the result; they hand it to a machine or to an aggregate.
    auto* a = new A;
    a->adapterName(name);
    a->networkType("switch");
    a->networkId(net);
    // In these tests 1 stands for a connected port and 0 for one that is not. An adapter with
    // ports {0, 1} still counts as connected.
    for (int p : ports) a->portStates().insert(p);
    // The window ids are 0 to windows - 1. The used count is set separately and does not say which
    // ids are taken: 8 windows with 2 used are later reported as 8 in total and 6 free.
    for (int w = 0; w < windows; ++w) a->windowIds().windowIds().insert(w);
    a->windowsUsed.setReal(used);
    a->totalMemory(memory);
    return a;
}

// An adapter that is no switch adapter. The multilink list names the adapters joined under it, as
// "en0,en1" for ml0, and stays empty for an ordinary one.
GnAdapter* plain(const char* name, const char* type, const char* multilink = "") {
    auto* a = new GnAdapter;
    a->adapterName(name);
    a->networkType(type);
    a->multilinkList(multilink);
    return a;
}

// One adapter requirement of a step.
GNQ_ADAPTER_REQ req(const char* name, int subsystem, int sharing = 0, int level = 0, int instances = 1, int qseg = 0) {
    // Fields not set below stay zero. The record keeps the caller's name pointer, so the name must
    // outlive it; the tests pass string literals. As used here, subsystem 1 is US and 0 is IP,
    // sharing 2 is not shared, and levels 1 and 2 are AVERAGE and HIGH.
    GNQ_ADAPTER_REQ r{};
    r.adapter = const_cast<char*>(name);
    r.subsystem = subsystem;
    r.sharing = sharing;
    r.comm_level = level;
    r.instances = instances;
    r.qseg_blocks = qseg;
    return r;
}

// A step record with adapter requirements and, optionally, one node type of min instances.
struct StepOf {
    // This C-style record points into the vectors and arrays beside it, so a StepOf must stay
    // where it was built: a copy would still point into the first object.
    _gnq_step s{};
    std::vector<GNQ_ADAPTER_REQ> reqs;
    std::vector<GNQ_ADAPTER_REQ*> ptrs;
    _gnq_node node{};
    _gnq_node* nodes[1] = {&node};
    Node* library_node = nullptr;
    explicit StepOf(std::vector<GNQ_ADAPTER_REQ> r, int min_tasks = 0) : reqs(std::move(r)) {
        // The addresses are taken once the vector is complete; adding a requirement later could
        // move the elements and leave these pointers dangling.
        for (auto& x : reqs) ptrs.push_back(&x);
        s.id_host = const_cast<char*>("ad-host");
        s.job_number = 3;
        s.adapter_req_count = static_cast<int>(reqs.size());
        s.adapter_reqs = ptrs.empty() ? nullptr : ptrs.data();
        // With min_tasks of 0 the record has no nodes at all. Otherwise min_tasks nodes with one
        // task instance each make the step's minimum, so a value of 4 is reported as "a minimum of
        // 4 tasks".
        if (min_tasks > 0) {
            s.job_type = 1;
            library_node = new Node;
            // The object's own reference on the node, given back in the destructor.
            library_node->get_ref(nullptr);
            auto* t = new Task;
            t->instances_per_node = 1;
            library_node->addTask(t);
            library_node->max_instances = min_tasks;
            node.node = library_node;
            node.min_instances = node.max_instances = min_tasks;
            s.nodes = nodes;
            s.node_count = 1;
        }
    }
    ~StepOf() {
        if (library_node) library_node->rel_ref(nullptr);
    }
    // Lets a test write &step where the analysis functions want a GNQ_STEP pointer. The address of
    // the StepOf itself is therefore not to be had with a plain &.
    GNQ_STEP* operator&() { return &s; }
};

// The analysis keeps its tables in globals, which the tests fill by hand or through
// gatherAdapters(). TearDown puts them back, so that a test that stops early does not pass its
// state on to the next one.
class GnqAnalysisAdapters : public ::testing::Test {
protected:
    void SetUp() override {
        printer_ = new CapturePrinter(0);
        // The fixture's own reference keeps the printer usable after TearDown has taken it out of
        // the default place, until the rel_ref there.
        printer_->get_ref();
        Printer::setDefPrinter(printer_);
    }
    void TearDown() override {
        // Goes first, while the machines that the table records point to are still held; the
        // references on the machines are dropped after it.
        FreeAnalysisTables();
        for (GnMachine* m : machines_) m->rel_ref(nullptr);
        machines_.clear();
        tavril_adapter_mode = 0;
        use_qseg_blocks_for_adapter_memory = 1;
        Host_List = nullptr;
        Host_List_len = 0;
        Printer::setDefPrinter(nullptr);
        printer_->rel_ref();
    }
    // A machine of the cluster with the adapters (the machine takes a reference on each).
    GNQ_MACH_INFO* machine(const char* name, std::vector<GnAdapter*> adapters) {
        auto* m = new GnMachine;
        // This is the reference that TearDown gives back through machines_.
        m->get_ref(nullptr);
        machines_.push_back(m);
        m->setName(string(name));
        for (GnAdapter* a : adapters) m->addAdapter(a);
        // The index passed is the size before the insertion, which is the position the record is
        // about to take in the cluster list.
        GNQ_MACH_INFO* r = NewMachInfo(m, cluster_all_machines.size());
        cluster_all_machines.insert(r);
        return r;
    }
    // The machines the test made, each with the test's reference.
    std::vector<GnMachine*> machines_;
    // The fabric table from the machines, then their adapter records and the names.
    void gatherAdapters() {
        // The machines must have been made before this. The host list is then pointed at the whole
        // cluster, so the connectivity step works on each machine of the test.
        GatherAnalysisAdapters();
        hostlist_machines = &cluster_all_machines;
        GetHostListConnectivityInfo();
    }
    template <class F>
    std::string printed(F call) {
        // Cleared first, so that the result holds just what this call printed and can be compared
        // with an empty string to prove silence.
        printer_->clear();
        call();
        return printer_->all();
    }
    CapturePrinter* printer_ = nullptr;
};

TEST_F(GnqAnalysisAdapters, NetworkIdTableAndConnectivity) {
    // The repeated 7 gets no second entry. Virtual numbers follow first appearance, so 7, 5 and 9
    // become 0, 1 and 2.
    uint64_t ids[] = {7, 5, 7, 9};
    Add_To_Cluster_Virt_To_Real_Network_ID(ids, 4);
    ASSERT_EQ(cluster_virt_to_real_network_id_size, 3);
    EXPECT_EQ(Real_NID(0), 7u);
    EXPECT_EQ(Real_NID(1), 5u);
    EXPECT_EQ(Real_NID(2), 9u);
    // A virtual number outside the table gives UINT64_MAX, since -1 is not available in an
    // unsigned result; the reverse lookup gives -1 for an unknown id.
    EXPECT_EQ(Real_NID(-1), UINT64_MAX);
    EXPECT_EQ(Real_NID(3), UINT64_MAX);
    EXPECT_EQ(Virtual_NID(9), 2);
    EXPECT_EQ(Virtual_NID(8), -1);

    // Only two of the three ids are fabrics: an adapter on id 9 names none.
    cluster_swf_count = 2;
    // Network 5 is virtual number 1, and one connected port of the two is enough to mark that
    // fabric. Network 9 is virtual number 2, which the count of 2 leaves out.
    GNQ_MACH_INFO* a = machine("a", {sw("a0", 5, {0, 1}), sw("a1", 9)});
    GNQ_MACH_INFO* unknown = machine("u", {sw("u0", 42)});
    GNQ_MACH_INFO* none = machine("n", {plain("en0", "ethernet")});
    // One entry per fabric, 1 where the machine is connected. The vector belongs to the caller,
    // hence the delete after each use.
    Vector<int>* v = GNQDS_MachineConnectivity(a->machine);
    ASSERT_EQ(v->size(), 2);
    EXPECT_EQ((*v)[0], 0);
    EXPECT_EQ((*v)[1], 1);
    delete v;
    EXPECT_EQ(MachineIsConnectedToFabric(a, 2), 0);
    // A switch adapter on an unknown network gives a vector of full length with zeros, while a
    // machine without switch adapters gives an empty one. Code that indexes by fabric has to check
    // the size first.
    v = GNQDS_MachineConnectivity(unknown->machine);
    EXPECT_EQ(v->size(), 2);
    EXPECT_EQ((*v)[0] + (*v)[1], 0);
    delete v;
    v = GNQDS_MachineConnectivity(none->machine);
    EXPECT_EQ(v->size(), 0);
    delete v;
    EXPECT_EQ(MachineIsConnectedToFabric(nullptr, 0), -1);

    // Starts at -1 so that the count of 0 expected further down cannot be a leftover.
    uint64_t* mine = nullptr;
    int n = -1;
    // The machine's own table is not cut at the fabric count: it holds 5 and also 9, in adapter
    // order. The array is the caller's to release with free.
    EXPECT_EQ(Create_Machine_Virtual_To_Real_Network_ID(a->machine, &mine, &n), 0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(mine[0], 5u);
    EXPECT_EQ(mine[1], 9u);
    std::free(mine);
    // Here mine still holds the address freed above, so the null expected next shows that the call
    // overwrites it.
    Create_Machine_Virtual_To_Real_Network_ID(none->machine, &mine, &n);
    EXPECT_EQ(mine, nullptr);
    EXPECT_EQ(n, 0);
}

TEST_F(GnqAnalysisAdapters, FabricListsAndNoFabric) {
    // No switch fabric: nothing per fabric, and the checks that need them pass.
    machine("p", {plain("en0", "ethernet")});
    gatherAdapters();
    EXPECT_EQ(cluster_swf_count, 0);
    EXPECT_EQ(fabricn_hostlist_machines, nullptr);
    Vector<int>* v = GNQDS_MachineConnectivity(cluster_all_machines[0]->machine);
    EXPECT_EQ(v->size(), 0);
    delete v;
    ASSERT_NE(cluster_switch_req_names, nullptr);
    // The four built-in names are there even without a switch adapter, in the order hpn0, hpns,
    // sn_single, sn_all.
    ASSERT_EQ(cluster_switch_req_names->size(), 4);
    EXPECT_EQ((*cluster_switch_req_names)[3], string("sn_all"));
    EXPECT_EQ(cluster_multilink_req_names, nullptr);
    StepOf step({req("sn_single", 1), req("en0", 0)}, 4);
    EXPECT_EQ(AdapterRequirementCheck3(&step), -1);  // no fabric lists to check against
    EXPECT_EQ(AdapterRequirementCheck1(&step), 0);
    EXPECT_EQ(AdapterRequirementCheck2(&step), 0);
    // Empties the tables so that a second cluster can be built in the same test. Machine p no
    // longer belongs to it, though machines_ holds its reference until TearDown.
    FreeAnalysisTables();

    // Machines x (fabric 11), y (11 and 12), z (12): each fabric's copies numbered from 0.
    machine("x", {sw("x0", 11)});
    machine("y", {sw("y0", 12), sw("y1", 11)});
    machine("z", {sw("z0", 12, {0})});  // its port is not connected
    machine("w", {sw("w0", 12)});
    gatherAdapters();
    ASSERT_EQ(cluster_swf_count, 2);
    ASSERT_NE(fabricn_hostlist_machines, nullptr);
    // The array ends with a null entry after its last fabric.
    EXPECT_EQ(fabricn_hostlist_machines[2], nullptr);
    SimpleVector<GNQ_MACH_INFO*>* f0 = fabricn_hostlist_machines[0];
    SimpleVector<GNQ_MACH_INFO*>* f1 = fabricn_hostlist_machines[1];
    ASSERT_EQ(f0->size(), 2);
    ASSERT_EQ(f1->size(), 2);
    EXPECT_EQ((*f0)[0]->machine->name(), string("x"));
    EXPECT_EQ((*f1)[0]->machine->name(), string("y"));
    EXPECT_EQ((*f1)[1]->machine->name(), string("w"));
    // The index is the place in this fabric's list, not in the cluster: w is number 3 of the
    // cluster but number 1 here.
    EXPECT_EQ((*f1)[0]->index, 0);
    EXPECT_EQ((*f1)[1]->index, 1);
    // The cluster records' blocking records are carried to the fabric lists' copies.
    int marker = 0;
    // Any distinct address will do, because the test just compares the pointer.
    auto* blocking = reinterpret_cast<GNQ_BLOCKING_RECORD*>(&marker);
    find_gnq_mach_info("w", &cluster_all_machines)->blocking = blocking;
    // The copies do not follow the cluster record by themselves; the update call must run after
    // the blocking records change.
    EXPECT_EQ((*f1)[1]->blocking, nullptr);
    EXPECT_EQ(Update_hostlist_fabricn_hostlist_machines(), 0);
    EXPECT_EQ((*f1)[1]->blocking, blocking);
    EXPECT_EQ((*f1)[0]->blocking, nullptr);
    // The marker is a local variable and no real blocking record, so it is taken off the cluster's
    // record before TearDown frees the tables.
    find_gnq_mach_info("w", &cluster_all_machines)->blocking = nullptr;
}

TEST_F(GnqAnalysisAdapters, MachineAdapterRecords) {
    uint64_t ids[] = {1, 2};
    Add_To_Cluster_Virt_To_Real_Network_ID(ids, 2);
    cluster_swf_count = 2;
    // Not ready, in exclusive use, and with 2 of 8 windows taken. Its record is still listed, but
    // with 0 free windows and exclusive 0, while the total of 8 is kept.
    GnSwitchAdapter* down = sw("d0", 2, {1}, 8, 2);
    down->setReady(false);
    down->exclusiveUse.setReal(1);
    // The aggregate is on network 1 and has one component on each network, so c0 and agg appear
    // under fabric 0 and c1 alone under fabric 1.
    auto* agg = sw<GnAggregateAdapter>("agg", 1);
    agg->addComponent(sw("c0", 1, {1}, 4));
    agg->addComponent(sw("c1", 2, {1}, 4));
    // Names are unique per fabric: the second s0 on network 1, with 3 windows, is dropped, while
    // the s0 on network 2 is kept. The adapter on network 99 belongs to no fabric and is left out.
    GNQ_MACH_INFO* m = machine("m", {sw("s0", 1, {1}, 8, 2), sw("s0", 1, {1}, 3), sw("s0", 2), down, agg,
                                     sw("off", 99), plain("en0", "ethernet"), plain("ml0", "multilink", "en0,en1")});
    SimpleVector<MACH_SW_ADAPTER*>** byFabric = GetSwitchAdapterInfo(m->machine);
    ASSERT_NE(byFabric, nullptr);
    auto names = [](SimpleVector<MACH_SW_ADAPTER*>* v) {
        std::string s;
        for (int i = 0; v && i < v->size(); ++i) s += std::string((*v)[i]->adapter_name) + " ";
        return s;
    };
    // The first s0 on fabric 0 only; the aggregate's components before the aggregate itself.
    EXPECT_EQ(names(byFabric[0]), "s0 c0 agg ");
    EXPECT_EQ(names(byFabric[1]), "s0 d0 c1 ");
    // 8 windows less the 2 in use; a total of 8 also shows that the first s0 was the one kept.
    EXPECT_EQ((*byFabric[0])[0]->free_windows, 6);
    EXPECT_EQ((*byFabric[0])[0]->total_windows, 8);
    MACH_SW_ADAPTER* d = (*byFabric[1])[1];
    EXPECT_EQ(d->free_windows, 0);
    EXPECT_EQ(d->exclusive, 0);
    EXPECT_EQ(d->total_windows, 8);
    // Hands the lists to the machine's record, from which the name lists and checks below work and
    // with which they are freed.
    m->switch_adapters = byFabric;

    // In this mode the aggregate's components are listed and nothing else: s0, d0 and agg itself
    // are gone.
    tavril_adapter_mode = 1;
    SimpleVector<MACH_SW_ADAPTER*>** tavril = GetSwitchAdapterInfo(m->machine);
    EXPECT_EQ(names(tavril[0]), "c0 ");
    EXPECT_EQ(names(tavril[1]), "c1 ");
    for (int f = 0; f < 2; ++f) {
        for (int i = 0; i < tavril[f]->size(); ++i) {
            // This second set was given to no record, so the test releases it by hand. The
            // strings, the records and the outer array go back with free, but each list is a C++
            // object and needs delete.
            std::free((*tavril[f])[i]->adapter_name);
            std::free((*tavril[f])[i]->network_type);
            std::free((*tavril[f])[i]);
        }
        delete tavril[f];
    }
    std::free(tavril);
    tavril_adapter_mode = 0;

    m->non_switch_adapters = GetNonSwitchAdapterInfo(m->machine);
    m->multilink_adapters = GetMultilinkAdapterInfo(m->machine);
    ASSERT_NE(m->non_switch_adapters, nullptr);
    ASSERT_EQ(m->non_switch_adapters->size(), 1);
    EXPECT_STREQ((*m->non_switch_adapters)[0]->adapter_name, "en0");
    ASSERT_NE(m->multilink_adapters, nullptr);
    ASSERT_EQ(m->multilink_adapters->size(), 1);
    EXPECT_STREQ((*m->multilink_adapters)[0]->adapter_name, "ml0");
    EXPECT_EQ(MachineHasAggegateAdapter(m->machine), 1);

    // A machine with adapters outside the fabrics only, and one without adapters.
    GNQ_MACH_INFO* bare = machine("bare", {});
    // Adapters that all lie outside the known fabrics give a null pointer, not an array of empty
    // lists.
    GNQ_MACH_INFO* far = machine("far", {sw("f0", 77)});
    EXPECT_EQ(GetSwitchAdapterInfo(far->machine), nullptr);
    EXPECT_EQ(GetNonSwitchAdapterInfo(bare->machine), nullptr);
    EXPECT_EQ(GetMultilinkAdapterInfo(bare->machine), nullptr);
    EXPECT_EQ(MachineHasAggegateAdapter(bare->machine), 0);
    EXPECT_EQ(getSwitchAdapterType(bare), GN_NO_SWITCH_ADAPTER);

    // Names: adapter names and network types once each.
    cluster_switch_req_names = GetClusterSwitchReqNames();
    cluster_non_switch_req_names = GetClusterNonSwitchReqNames();
    cluster_multilink_req_names = GetClusterMultilinkReqNames();
    auto all = [](Vector<string>* v) {
        std::string s;
        for (int i = 0; v && i < v->size(); ++i) s += std::string((*v)[i].c_str()) + " ";
        return s;
    };
    // The built-in names come first, then the network type, then the adapters fabric by fabric.
    // The name s0 is on both fabrics but is listed once.
    EXPECT_EQ(all(cluster_switch_req_names), "hpn0 hpns sn_single sn_all switch s0 c0 agg d0 c1 ");
    EXPECT_EQ(all(cluster_non_switch_req_names), "ethernet en0 ");
    EXPECT_EQ(all(cluster_multilink_req_names), "multilink ml0 ");
    // The Tavril mode leaves the adapter names out of the switch names and keeps the built-in
    // names and the network type.
    tavril_adapter_mode = 1;
    Vector<string>* tavrilNames = GetClusterSwitchReqNames();
    EXPECT_EQ(all(tavrilNames), "hpn0 hpns sn_single sn_all switch ");
    delete tavrilNames;
    tavril_adapter_mode = 0;

    // A machine without adapters passes for switch-only requests and fails for a plain one.
    StepOf switchOnly({req("sn_all", 1), req("s0", 0)});
    StepOf wantsEthernet({req("sn_all", 1), req("ethernet", 0)});
    StepOf wantsMultilink({req("ml0", 0)});
    EXPECT_EQ(NetworkTypeNamesOK(bare, &switchOnly), 1);
    EXPECT_EQ(NetworkTypeNamesOK(bare, &wantsEthernet), 0);
    EXPECT_EQ(NetworkTypeNamesOK(m, &wantsEthernet), 1);
    EXPECT_EQ(NetworkTypeNamesOK(m, &wantsMultilink), 1);
    EXPECT_EQ(NetworkTypeNamesOK(nullptr, &wantsMultilink), -1);
}

TEST_F(GnqAnalysisAdapters, SwitchRequirementSums) {
    // No machine is made, so the sums rest on the built-in names alone.
    cluster_switch_req_names = GetClusterSwitchReqNames();
    // The worked example: sn_single US shared AVERAGE 2 x 3 blocks, sn_all US not shared HIGH 1 x 4
    // blocks, sn_single IP not shared.
    StepOf step({req("sn_single", 1, 0, 1, 2, 3), req("sn_all", 1, 2, 2, 1, 4), req("sn_single", 0, 2)});
    REQ_SW_ADAPTER_INFO info{};
    ASSERT_EQ(ComputeSwitchRequirements(&step, &info), 0);
    // The six counters are three levels for shared windows followed by the same three for not
    // shared. The shared AVERAGE request for 2 instances goes to place 1, and the not shared HIGH
    // request goes to place 5.
    const int nonStriped[6] = {0, 2, 0, 0, 0, 0}, striped[6] = {0, 0, 0, 0, 0, 1};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(info.non_striped_us[k], nonStriped[k]) << k;
        EXPECT_EQ(info.striped_us[k], striped[k]) << k;
    }
    // Instances times blocks, added up: 2 x 3 + 1 x 4 = 10. The IP request has no blocks to add.
    EXPECT_EQ(info.qseg_blocks_per_task, 10);
    EXPECT_EQ(info.non_striped_ip, 1);
    // An IP request that is not shared is counted in both IP fields, so the second is a part of
    // the first and not an addition to it.
    EXPECT_EQ(info.non_striped_ip_not_shared, 1);
    EXPECT_EQ(info.striped_ip + info.striped_ip_not_shared, 0);
    REQ_SW_ADAPTER ns{}, st{};
    ASSERT_EQ(ComputeNonStripedAdapterRequirements(&info, &ns), 0);
    ASSERT_EQ(ComputeStripedAdapterRequirements(&info, &st), 0);
    // The non-striped form takes in the striped requests too: place 5 comes from sn_all, which
    // makes the total 2 + 1 = 3. The striped form holds sn_all alone, but both carry the full 10
    // blocks per task.
    const int nsForm[6] = {0, 2, 0, 0, 0, 1};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(ns.us_instances[k], nsForm[k]) << k;
        EXPECT_EQ(st.us_instances[k], striped[k]) << k;
    }
    EXPECT_EQ(ns.us_total, 3);
    EXPECT_EQ(ns.ip, 1);
    EXPECT_EQ(ns.ip_not_shared, 1);
    EXPECT_EQ(ns.qseg_blocks_per_task, 10);
    EXPECT_EQ(st.us_total, 1);
    EXPECT_EQ(st.ip + st.ip_not_shared, 0);
    EXPECT_EQ(st.qseg_blocks_per_task, 10);
    EXPECT_EQ(StepHasStripedAdapterReq(&info), 1);
    EXPECT_EQ(ComputeSwitchRequirements(nullptr, &info), -1);

    // STEP_SHARED counts as shared, level 7 as LOW; an unknown name adds nothing.
    StepOf odd({req("hpn0", 1, 1, 7, 1, 2), req("unknown", 1, 2, 1, 5, 5), req("unknown", 0, 2)});
    REQ_SW_ADAPTER_INFO oddInfo{};
    ASSERT_EQ(ComputeSwitchRequirements(&odd, &oddInfo), 0);
    const int oddCounts[6] = {1, 0, 0, 0, 0, 0};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(oddInfo.non_striped_us[k], oddCounts[k]) << k;
        EXPECT_EQ(oddInfo.striped_us[k], 0) << k;
    }
    EXPECT_EQ(oddInfo.qseg_blocks_per_task, 2);
    EXPECT_EQ(oddInfo.non_striped_ip + oddInfo.non_striped_ip_not_shared, 0);
    EXPECT_EQ(StepHasStripedAdapterReq(&oddInfo), 0);

    // A striped IP request alone; and the fixed tests.
    StepOf ipStriped({req("sn_all", 0, 2)});
    REQ_SW_ADAPTER_INFO ipInfo{};
    ComputeSwitchRequirements(&ipStriped, &ipInfo);
    EXPECT_EQ(ipInfo.striped_ip, 1);
    EXPECT_EQ(ipInfo.striped_ip_not_shared, 1);
    EXPECT_EQ(StepHasStripedAdapterReq(&ipInfo), 1);
    EXPECT_EQ(StepHas_hpn0_or_sn_single_Requirement(&ipStriped), 0);
    // The right name is not enough: the request has to be for US as well, so this IP request for
    // sn_single does not count.
    StepOf ipSingle({req("sn_single", 0)});
    EXPECT_EQ(StepHas_hpn0_or_sn_single_Requirement(&ipSingle), 0);
    EXPECT_EQ(StepHas_hpn0_or_sn_single_Requirement(&step), 1);
    EXPECT_EQ(StepHas_hpn0_or_sn_single_Requirement(&odd), 1);
    EXPECT_EQ(IsASwitchRequirement(nullptr), 0);
    EXPECT_EQ(IsAStripedRequirement("hpns"), 1);
    EXPECT_EQ(IsAStripedRequirement("sn_single"), 0);
}

TEST_F(GnqAnalysisAdapters, WindowAndMemoryCounts) {
    uint64_t ids[] = {1};
    Add_To_Cluster_Virt_To_Real_Network_ID(ids, 1);
    cluster_swf_count = 1;
    GNQ_MACH_INFO* two = machine("two", {sw("a", 1, {1}, 3), sw("b", 1, {1}, 3)});
    GNQ_MACH_INFO* used = machine("used", {sw("a", 1, {1}, 8, 2)});
    GnSwitchAdapter* held = sw("x", 1, {1}, 8);
    held->exclusiveUse.setReal(1);
    GNQ_MACH_INFO* exclusive = machine("excl", {held});
    GnSwitchAdapter* blocks = sw("q", 1, {1}, 4, 0, 100);
    GNQ_MACH_INFO* qseg = machine("qseg", {blocks});
    GnSwitchAdapter* free145 = sw("u", 1, {1}, 4, 0, 0);
    free145->kind(GN_ADAPTER_145);
    GNQ_MACH_INFO* unlimited = machine("unl", {sw("q", 1, {1}, 4, 0, 50), free145});
    // The records are made once, before the Tavril mode is switched on; the later differences
    // therefore come from the counting and not from different lists.
    for (GNQ_MACH_INFO* r : {two, used, exclusive, qseg, unlimited}) r->switch_adapters = GetSwitchAdapterInfo(r->machine);

    REQ_SW_ADAPTER task2{};
    task2.us_instances[0] = 2;
    REQ_SW_ADAPTER task1{}, notShared{};
    task1.us_instances[0] = 1;
    notShared.us_instances[4] = 1;
    // Two adapters with 3 windows each serve one whole task of 2 windows apiece, which makes 2;
    // the third window of each is left over.
    EXPECT_EQ(TaskCountUserSpaceWindows(two, &task2, 0), 2);
    EXPECT_EQ(TaskCountUserSpaceWindows(used, &task1, 0), 6);
    // Place 4 is a not shared request. The adapter has windows in use already, so it can serve
    // none, although 6 are free.
    EXPECT_EQ(TaskCountUserSpaceWindows(used, &notShared, 0), 0);
    EXPECT_EQ(TaskCountUserSpaceWindows(exclusive, &task1, 0), 0);
    // No requirement means no limit, given as INT_MAX and not 0, so that taking the smaller of
    // several limits still works. An empty requirement is treated the same way.
    EXPECT_EQ(TaskCountUserSpaceWindows(two, nullptr, 0), INT_MAX);
    // A fabric that the machine has no adapters on serves no task.
    EXPECT_EQ(TaskCountUserSpaceWindows(two, &task1, 1), 0);
    REQ_SW_ADAPTER empty{};
    EXPECT_EQ(TaskCountUserSpaceWindows(two, &empty, 0), INT_MAX);

    // Outside the Tavril mode adapter memory never limits.
    REQ_SW_ADAPTER tenBlocks = task1;
    tenBlocks.qseg_blocks_per_task = 10;
    EXPECT_EQ(TaskCountUserSpaceMemory(qseg, &tenBlocks, nullptr, 0), INT_MAX);
    EXPECT_EQ(TaskCountUserSpaceMemoryPreTavril(qseg, &tenBlocks, nullptr, 0), INT_MAX);
    tavril_adapter_mode = 1;
    // Same machine and task as above, but the windows now count together: 6 / 2 = 3, where the
    // other mode gave 2.
    EXPECT_EQ(TaskCountUserSpaceWindows(two, &task2, 0), 3);
    // The adapter's memory of 100 at 10 blocks per task serves 10 tasks.
    EXPECT_EQ(TaskCountUserSpaceMemory(qseg, &tenBlocks, nullptr, 0), 10);
    // One adapter of kind GN_ADAPTER_145 lifts the limit for the machine, even beside an adapter
    // whose 50 would allow just 5 tasks.
    EXPECT_EQ(TaskCountUserSpaceMemory(unlimited, &tenBlocks, nullptr, 0), INT_MAX);
    EXPECT_EQ(TaskCountUserSpaceMemory(qseg, &task1, nullptr, 0), INT_MAX);  // no blocks per task

    // The older rule: per-level amounts from the bounds and the step's 4 tasks.
    StepOf step({}, 4);
    // The older rule needs the library's step as well as the record, so the node built by StepOf
    // is put into a Step and linked from s.step.
    Step* library = new Step;
    library->get_ref(nullptr);
    library->addNode(step.library_node);
    step.s.step = library;
    // The lower and upper bound used below: each of the three amounts is expected to stay within
    // 10 and 40.
    blocks->memoryBounds(10, 40);
    blocks->memoryPerWindow(5);
    int64_t low = 0, average = 0, high = 0;
    ASSERT_EQ(ComputeAdapterMemoryRequirements(&step, blocks, &low, &average, &high), 0);
    // The windows' need for the 4 tasks, raised to the lower bound of 10 if it is smaller. The
    // average is an even share, 100 / 4 = 25, which already lies within the bounds, but is cut to
    // x when x is less.
    int64_t x = std::max<int64_t>(static_cast<int64_t>(blocks->memoryPerTask(1)) * 4, 10);
    EXPECT_EQ(low, 10);
    EXPECT_EQ(average, std::min<int64_t>(std::max<int64_t>(std::min<int64_t>(100 / 4, 40), 10), x));
    EXPECT_EQ(high, std::min<int64_t>(x, 40));
    REQ_SW_ADAPTER lowTask{};
    lowTask.us_instances[0] = 1;
    // A LOW request needs the lower bound of 10 per task, so the memory of 100 serves 10 tasks.
    EXPECT_EQ(TaskCountUserSpaceMemoryPreTavril(qseg, &lowTask, &step, 0), 100 / 10);
    // A task needing no adapter memory at all is not limited by it.
    blocks->memoryBounds(0, 0);
    EXPECT_EQ(TaskCountUserSpaceMemoryPreTavril(qseg, &lowTask, &step, 0), INT_MAX);
    EXPECT_EQ(ComputeAdapterMemoryRequirements(nullptr, blocks, &low, &average, &high), -1);
    // Released before the StepOf goes out of scope; step.s.step must not be followed after this.
    library->rel_ref(nullptr);

    REQ_SW_ADAPTER ip{};
    ip.ip = ip.ip_not_shared = 1;
    // An IP request that is not shared fails where windows are in use and passes on the idle
    // machine. For the shared US request an adapter in exclusive use is the obstacle, while used
    // windows are not.
    EXPECT_EQ(MachineCanMeetNonUserSpaceSwitchRequirement(used, &ip, 0), 0);
    EXPECT_EQ(MachineCanMeetNonUserSpaceSwitchRequirement(two, &ip, 0), 1);
    EXPECT_EQ(MachineCanMeetNonUserSpaceSwitchRequirement(exclusive, &task1, 0), 0);
    EXPECT_EQ(MachineCanMeetNonUserSpaceSwitchRequirement(used, &task1, 0), 1);
    EXPECT_EQ(MachineCanMeetNonUserSpaceSwitchRequirement(used, nullptr, 0), 1);
    // With no adapters on the asked fabric this answers -1, unlike the window count, which answers
    // 0.
    EXPECT_EQ(MachineCanMeetNonUserSpaceSwitchRequirement(used, &task1, 1), -1);
}

TEST_F(GnqAnalysisAdapters, AdapterChecks) {
    // Fabric 0 serves 3 tasks (three machines with one window), fabric 1 serves 2.
    machine("a", {sw("s", 10, {1}, 1), sw("t", 20, {1}, 1)});
    machine("b", {sw("s", 10, {1}, 1), sw("t", 20, {1}, 1)});
    machine("c", {sw("s", 10, {1}, 1), plain("en0", "ethernet")});
    gatherAdapters();
    ASSERT_EQ(cluster_swf_count, 2);
    // Made of the host and job number set by StepOf and the step number, which stays zero in its
    // record.
    const std::string head = "\n===== EVALUATIONS FOR JOB STEP ad-host.3.0 =====\n";

    StepOf four({req("sn_single", 1)}, 4);
    std::string out;
    // A request that is not striped may use the better fabric, and even that one serves 3 tasks,
    // one short of the 4.
    out = printed([&] { EXPECT_EQ(AdapterRequirementCheck3(&four), 1); });
    EXPECT_EQ(out.rfind(head, 0), 0u) << out;
    EXPECT_NE(out.find("This job step has a minimum of 4 tasks.\n"
                       "The available adapter windows can support 3 tasks of this job step.\n"
                       "The available adapter windows of machines in the cluster are insufficient to meet the "
                       "requirement(s) of this job step.\n"),
              std::string::npos)
        << out;

    StepOf three({req("sn_single", 1)}, 3);
    // Exactly enough passes, and a check that passes prints nothing.
    EXPECT_EQ(printed([&] { EXPECT_EQ(AdapterRequirementCheck3(&three), 0); }), "");
    // Striped requests are held against every fabric in the Tavril mode only.
    StepOf stripedThree({req("sn_all", 1)}, 3);
    EXPECT_EQ(AdapterRequirementCheck3(&stripedThree), 0);
    tavril_adapter_mode = 1;
    // The step must fit on both fabrics, and fabric 1 serves 2 of its 3 tasks. This message comes
    // without the line on the minimum number of tasks.
    out = printed([&] { EXPECT_EQ(AdapterRequirementCheck3(&stripedThree), 1); });
    EXPECT_EQ(out.find("minimum"), std::string::npos) << out;
    EXPECT_NE(out.find("The available adapter windows of machines in the cluster are insufficient"), std::string::npos);
    StepOf stripedTwo({req("sn_all", 1)}, 2);
    EXPECT_EQ(AdapterRequirementCheck3(&stripedTwo), 0);
    // Setting the list here changes the wording only: hostlist_machines still covers the whole
    // cluster, so the counts are as before.
    const char* hosts[] = {"a", nullptr};
    Host_List = const_cast<char**>(hosts);
    Host_List_len = 1;
    out = printed([&] { EXPECT_EQ(AdapterRequirementCheck3(&stripedThree), 1); });
    EXPECT_NE(out.find("The available adapter windows of machines in the specified host list are insufficient"),
              std::string::npos)
        << out;
    // Cleared so that the messages tested below speak of the cluster again.
    Host_List = nullptr;
    Host_List_len = 0;
    tavril_adapter_mode = 0;

    // Memory is checked in the Tavril mode only: the qSeg blocks of adapters without memory.
    StepOf blocks({req("sn_single", 1, 0, 0, 1, 4)}, 2);
    EXPECT_EQ(AdapterRequirementCheck3(&blocks), 0);
    tavril_adapter_mode = 1;
    out = printed([&] { EXPECT_EQ(AdapterRequirementCheck3(&blocks), 1); });
    EXPECT_NE(out.find("The available adapter qSeg blocks can support 0 tasks of this job step.\n"
                       "The available adapter qSeg blocks of machines in the cluster is insufficient to meet the "
                       "requirement of this job step.\n"),
              std::string::npos)
        << out;
    tavril_adapter_mode = 0;

    // Names: an unknown IP name passes check 2, fails check 1; a US request on it fails check 2.
    StepOf unknownIp({req("fddi", 0)});
    EXPECT_EQ(printed([&] { EXPECT_EQ(AdapterRequirementCheck2(&unknownIp), 0); }), "");
    EXPECT_EQ(printed([&] { EXPECT_EQ(AdapterRequirementCheck1(&unknownIp), 1); }),
              "The network_type name \"fddi\" is not configured for this Gantrel cluster.\n");
    // A request may name an adapter, as en0 and s do, or a network type, as ethernet does.
    StepOf known({req("en0", 0), req("ethernet", 0), req("s", 1)});
    EXPECT_EQ(AdapterRequirementCheck1(&known), 0);
    StepOf usOnPlain({req("en0", 1)});
    out = printed([&] { EXPECT_EQ(AdapterRequirementCheck2(&usOnPlain), 1); });
    EXPECT_EQ(out.rfind(head, 0), 0u) << out;
    EXPECT_NE(out.find("This job step has requested a network type = en0 and an adapter mode = US.\n"
                       "This combination of network type and adapter mode is not supported by any machine in the "
                       "cluster.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(AdapterRequirementCheck1(nullptr), -1);
    EXPECT_EQ(AdapterRequirementCheck2(nullptr), -1);
}

// The tables gathered from the fixture server: switch adapters on networks 11 and 12, a plain
// adapter, and a host list whose machine reaches only network 11.
class GnqAnalysisAdaptersGathered : public QueryClusterTest {
protected:
    void TearDown() override {
        // The tables are freed before the base class takes down what they were gathered from.
        FreeAnalysisTables();
        Host_List = nullptr;
        Host_List_len = 0;
        QueryClusterTest::TearDown();
    }
    template <class F>
    std::string printed_(F call) {
        printer_->clear();
        call();
        return printer_->all();
    }
    TempDir files_;
    QueryServerChild server_;
};

TEST_F(GnqAnalysisAdaptersGathered, FabricsFromTheMachineFile) {
    // A switch entry reads name, network, ports, windows and memory, with the last one optional:
    // sw0:12:1:2:50 is checked below as 2 windows and 50 of memory. Two ports are joined by a
    // comma.
    std::ofstream(files_.file("machines"))
        << "ga-one startdhere=1 startd=Idle switch=sw0:11:1:4:100 plain=en0\n"
           "ga-two startdhere=1 startd=Idle switch=sw0:12:1:2:50 switch=sw1:11:0,1:3\n";
    std::ofstream(files_.file("jobs")) << "";
    configure(dir_, "127.0.0.1", "", "", "BACKFILL", "");
    ASSERT_TRUE(startServer(server_, dir_, {"-m", files_.file("machines"), "-j", files_.file("jobs")})) << server_.error();
    ASSERT_TRUE(becomeCommand(dir_));
    // Set before the tables are gathered, because the fabric lists are built from the hosts named
    // at that time.
    const char* hosts[] = {"ga-one", nullptr};
    Host_List = const_cast<char**>(hosts);
    Host_List_len = 1;
    ASSERT_EQ(GatherAnalysisTables(), 0);
    ASSERT_EQ(cluster_swf_count, 2);
    // The first machine in the file brings network 11, so it is fabric 0, and 12 follows as fabric
    // 1.
    EXPECT_EQ(Real_NID(0), 11u);
    EXPECT_EQ(Real_NID(1), 12u);
    GNQ_MACH_INFO* two = find_gnq_mach_info("ga-two", &cluster_all_machines);
    ASSERT_NE(two, nullptr);
    ASSERT_NE(two->switch_adapters, nullptr);
    ASSERT_NE(two->switch_adapters[1], nullptr);
    // The lists go by fabric and not by adapter order: sw0 of this machine is on network 12 and so
    // under 1, while sw1 is under 0.
    EXPECT_EQ((*two->switch_adapters[1])[0]->total_windows, 2);
    EXPECT_EQ((*two->switch_adapters[1])[0]->adapter->totalMemory(), 50u);
    EXPECT_EQ((*two->switch_adapters[0])[0]->total_windows, 3);
    GNQ_MACH_INFO* one = find_gnq_mach_info("ga-one", &cluster_all_machines);
    ASSERT_NE(one->non_switch_adapters, nullptr);
    // The names cover the whole cluster in spite of the host list: sw1 exists on ga-two, which is
    // not in it.
    EXPECT_EQ(IsANonSwitchRequirement("en0"), 1);
    EXPECT_EQ(IsASwitchRequirement("sw1"), 1);

    ASSERT_NE(fabricn_hostlist_machines, nullptr);
    ASSERT_EQ(fabricn_hostlist_machines[0]->size(), 1);
    // A fabric that no listed host reaches has an empty list and not a null entry.
    EXPECT_EQ(fabricn_hostlist_machines[1]->size(), 0);
    StepOf step({req("sn_all", 1)}, 1);
    // The argument 1 is the virtual number; the message gives the real network id, 12.
    std::string out = printed_([&] { Show_No_Connection_To_Fabric(&step, 1); });
    EXPECT_NE(out.find("However, the machines in host list are not connected to switch fabric number 12.\n"),
              std::string::npos)
        << out;
    // The message follows Host_List as it is at the call. The fabric lists still come from the
    // gathering with ga-one, so fabric 1 stays empty and only the wording changes.
    Host_List = nullptr;
    Host_List_len = 0;
    out = printed_([&] { Show_No_Connection_To_Fabric(&step, 1); });
    EXPECT_NE(out.find("However, the machines in the Gantrel cluster are not connected to switch fabric number 12.\n"),
              std::string::npos)
        << out;
}

}  // namespace
