/*
 * Builds machines with known adapters, resources, features, run classes and processor modules, and
 * checks the summaries made from them. A summary is built when first asked for or by doAllSummary,
 * then kept in the machine until cleanAllSummary frees it. Building and cleaning both write log
 * lines, so the tests count captured lines to tell a new build from a kept answer. Machines come
 * from makeMachine, some then set up from a configuration file, or from a GnMachine record sent
 * through roundTrip. They are reference counted, and giving up the last reference runs the
 * teardown whose order the last test checks.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/model/cmCpuManager.h"
#include "cm/model/cmMachine.h"
#include "config/GnConfig.h"
#include "job/GnAggregateAdapter.h"
#include "job/GnResource.h"
#include "job/GnRunpolicy.h"
#include "job/GnSwitchAdapter.h"
#include "log/dprintf.h"
#include "model/ElementArray.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"
#include "support/RoundTrip.h"
#include "support/TempDir.h"

namespace {

// Like the builders below, this returns a new object that the caller hands on to a machine or
// manager; the tests do not delete it themselves.
GnAdapter* plainAdapter(const char* name) {
    GnAdapter* a = new GnAdapter;
    a->adapterName(name);
    return a;
}

GnSwitchAdapter* switchAdapter(const char* name, uint64_t net, bool ready) {
    GnSwitchAdapter* a = new GnSwitchAdapter;
    a->adapterName(name);
    a->networkId(net);
    a->setReady(ready);
    return a;
}

// A switch adapter by type, but its kind makes the summary list it by name. It is ready and on
// network 9, so counting it as an ordinary switch would show up as an entry for 9.
GnSwitchAdapter* stripedAdapter(const char* name) {
    GnSwitchAdapter* a = switchAdapter(name, 9, true);
    a->kind(GN_ADAPTER_99);
    return a;
}

// The manager has a network id of its own, the same 7 its parts use in these tests, so counting it
// along with them would change the totals.
GnAggregateAdapter* manager(const char* name, std::initializer_list<GnSwitchAdapter*> parts) {
    GnAggregateAdapter* a = new GnAggregateAdapter;
    a->adapterName(name);
    a->networkId(7);
    for (GnSwitchAdapter* p : parts) a->addComponent(p);
    return a;
}

void setFeatures(GnMachine* m, std::initializer_list<const char*> names) {
    Vector<string>* v = new Vector<string>(0, 5);
    for (const char* n : names) v->insert(string(n));
    Element* e = Element::allocate_array(GN_STRING, v, 1);
    m->set_feature_list(e);
    // The element is released as soon as the machine has taken the list, so features read later
    // must not depend on it.
    e->deallocate();
}

// Each pair is a class name and its count: {"small", 4} is summarised as {"small", {0, 4}}, the 0
// being the class flags.
GnRunpolicy* policy(std::initializer_list<std::pair<const char*, int>> classes) {
    GnRunpolicy* p = new GnRunpolicy;
    for (const auto& c : classes) p->addRunclass(new GnRunclass(c.first, c.second));
    return p;
}

int countOf(const std::vector<std::string>& lines, const std::string& text) {
    int n = 0;
    // The comparison adds 0 or 1, so a line that holds the text twice still counts once.
    for (const std::string& l : lines) n += l.find(text) != std::string::npos;
    return n;
}

// A CPU manager that says when it goes, so that the teardown order shows in the log.
class TracedCpuManager : public cmCpuManager {
public:
    // Logs at D_FULLDEBUG, the level the teardown test captures; the override makes it run on
    // deletion through a base pointer too.
    ~TracedCpuManager() override { dprintfx(D_FULLDEBUG, "traced CPU manager deleted\n"); }
};

class MachineSummariesTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Gives back one reference per recorded machine. A machine that a test releases itself
        // must not be in the list, or it would be released twice.
        for (cmMachine* m : machines) m->rel_ref(nullptr);
    }
    // Records the machine for release in TearDown; a test that needs to watch a machine being
    // destroyed calls makeMachine directly.
    cmMachine* machine(const char* name) {
        machines.push_back(makeMachine(name));
        return machines.back();
    }
    // A machine that keeps every summary busy.
    cmMachine* busyMachine(const char* name) {
        cmMachine* m = machine(name);
        m->resourceList().addResource(new GnResource("ConsumableCpus", 8));
        m->addAdapter(plainAdapter("en0"));
        setFeatures(m, {"b"});
        m->setCurrentRunpolicy(policy({{"small", 4}}));
        // This topology has two modules, which the cleaning test relies on when it expects two
        // GnMcmSummary deletions.
        m->buildTopology(4, 2, 2);
        return m;
    }
    cm process;
    std::vector<cmMachine*> machines;
};

TEST_F(MachineSummariesTest, ConfiguredMachineSummarisesItsResourcesFeaturesClassesAndStart) {
    TempDir dir;
    std::ofstream(dir.file("gantrel.cfg")) << "CENTRAL_MANAGER_LIST = node1\n"
                                              "node1: type = machine\n"
                                              "  resources = ConsumableCpus(8) RDMA(4) ConsumableMemory(1024)\n"
                                              "  feature = b a c\n"
                                              "  class = small(4) large(1)\n"
                                              "  START = (LoadAvg < 2.0)\n"
                                              "  cpus = 8\n"
                                              "  smt_threads = 2\n";
    // The file has to be named and read before reInit, which sets the machine up from what was
    // read.
    GnConfig::setConfigFile(dir.file("gantrel.cfg").c_str());
    GnConfigCM cfg;
    ASSERT_EQ(cfg.read(), 1);
    cmMachine* m = machine("node1");
    ASSERT_EQ(m->reInit(), 1);
    // The class drain request marks the class in the run policy.
    m->runpolicy()->get_runclass("large")->flags = GnRunclass::DRAINED;

    ScopedCapture cap(D_FULLDEBUG);
    // Kept as a reference, not a copy, so that its address can be compared with that of the second
    // answer.
    const ResourceListSummary_t& rl = m->getResourceListSummary();
    // The total is read back from the resource instead of being written as 1024, so the check
    // follows the amount the machine really holds.
    uint64_t memory = m->resourceList().getResource("ConsumableMemory", 0)->total();
    // RDMA(4) is configured as well, yet the summary leaves it out.
    EXPECT_EQ(rl, (ResourceListSummary_t{{"ConsumableCpus", 8}, {"ConsumableMemory", memory}}));
    // The file lists b a c; the summary comes out sorted, which lets machines that report in
    // different orders compare equal.
    EXPECT_EQ(m->getFeatureListSummary(), (FeatureListSummary_t{"a", "b", "c"}));
    // The 2 for large is the DRAINED flag set above and the 1 its count; small has no flags and a
    // count of 4.
    EXPECT_EQ(m->getRunclassSummary(), (RunclassSummary_t{{"large", {2, 1}}, {"small", {0, 4}}}));
    EXPECT_NE(m->getSTARTExpr().find("LoadAvg"), -1);
    EXPECT_EQ(countOf(cap->lines(), "\trunpolicy, <large, 2, 1>\n"), 1);

    // A second call answers the same summary without building it again.
    EXPECT_EQ(&m->getResourceListSummary(), &rl);
    EXPECT_EQ(countOf(cap->lines(), "Summary ResourceList on machine node1.\n"), 1);

    m->doAllSummary();
    // Matches the smt_threads = 2 of the configuration; before the processor summary is built the
    // value is -1.
    EXPECT_EQ(m->pcore_sibling_count, 2);
    for (const char* h : {"Summary Adapter on machine node1.\n", "Summary McmMgr on machine node1.\n",
                          "Summary PoolList on machine node1.\n"})
        EXPECT_EQ(countOf(cap->lines(), h), 1) << h;
    // This summary was already built by the call above, so doAllSummary fills in just the ones
    // still lacking.
    EXPECT_EQ(countOf(cap->lines(), "Summary FeatureList on machine node1.\n"), 1);

    // Emptied, the cache builds anew from what the machine has now.
    m->cleanAllSummary();
    EXPECT_EQ(m->pcore_sibling_count, -1);
    EXPECT_EQ(m->start_expr_text, string(""));
    // The clean freed the summary that rl refers to, so rl must not be read from here on.
    m->resourceList().addResource(new GnResource("Licenses", 3));
    EXPECT_EQ(m->getResourceListSummary().count("Licenses"), 1u);
    EXPECT_EQ(countOf(cap->lines(), "Summary ResourceList on machine node1.\n"), 2);
}

TEST_F(MachineSummariesTest, AdapterSummaryNamesNonSwitchAndStripedAdaptersAndCountsSwitchesPerNetwork) {
    cmMachine* m = machine("node1");
    m->addAdapter(plainAdapter("en0"));
    m->addAdapter(stripedAdapter("st0"));
    m->addAdapter(switchAdapter("sn0", 7, true));
    m->addAdapter(manager("ml0", {switchAdapter("sn1", 7, true), switchAdapter("sn2", 7, false)}));
    ScopedCapture cap(D_FULLDEBUG);
    const AdapterSummary_t& a = m->getAdapterSummary();
    EXPECT_EQ(a.names, (std::vector<string>{"en0", "st0"}));
    // The three switch adapters on network 7, one direct and two inside ml0, share one entry whose
    // counts add up to 3. The manager adds nothing itself, and the striped adapter leaves no entry
    // for network 9.
    EXPECT_EQ(a.networks, (std::map<uint64_t, std::pair<int, int>>{{7, {2, 1}}}));
    std::vector<std::string> want = {"Summary Adapter on machine node1.\n",
                                     "\tnonSwitchAdp/striped en0\n",
                                     "\tnonSwitchAdp/striped st0\n",
                                     "\tgeneralSwitchFabric sn0, netId = 7, isReady = T\n",
                                     "\taggFabric ml0->sn1, netId = 7, isReady = T\n",
                                     "\taggFabric ml0->sn2, netId = 7, isReady = F\n"};
    // Compares the whole captured log, so an extra, lost or reordered line fails, not just a wrong
    // one.
    EXPECT_EQ(cap->lines(), want);
}

// Two machines that report the same things in other orders summarise alike; the second one is
// a decoded machine record, as the execution daemons' reports make them.
TEST_F(MachineSummariesTest, MachinesReportingTheSameInOtherOrdersSummariseAlike) {
    cmMachine* a = machine("node1");
    a->resourceList().addResource(new GnResource("ConsumableCpus", 8));
    a->resourceList().addResource(new GnResource("ConsumableMemory", 1024));
    a->addAdapter(plainAdapter("en0"));
    a->addAdapter(stripedAdapter("st0"));
    a->addAdapter(switchAdapter("sn0", 7, true));
    a->addAdapter(switchAdapter("sn1", 7, false));
    setFeatures(a, {"b", "a", "c"});
    a->setCurrentRunpolicy(policy({{"small", 4}, {"large", 1}}));

    GnMachine* sent = new GnMachine;
    // The record is reference counted and on the heap, so the test takes a reference whose release
    // below disposes of it.
    sent->get_ref(nullptr);
    sent->setName("node2");
    sent->resourceList().addResource(new GnResource("ConsumableMemory", 1024));
    sent->resourceList().addResource(new GnResource("ConsumableCpus", 8));
    sent->addAdapter(switchAdapter("sn1", 7, false));
    sent->addAdapter(stripedAdapter("st0"));
    sent->addAdapter(switchAdapter("sn0", 7, true));
    sent->addAdapter(plainAdapter("en0"));
    setFeatures(sent, {"c", "a", "b"});
    sent->setCurrentRunpolicy(policy({{"large", 1}, {"small", 4}}));
    cmMachine* b = dynamic_cast<cmMachine*>(roundTrip(*sent));
    // The sent record is given up before the comparison, so the decoded machine has to stand on
    // its own data.
    sent->rel_ref(nullptr);
    ASSERT_NE(b, nullptr);
    b->get_ref(nullptr);
    // Added only after the null check and with a reference taken, because TearDown releases
    // whatever is in the list.
    machines.push_back(b);

    a->doAllSummary();
    b->doAllSummary();
    EXPECT_EQ(a->getResourceListSummary(), b->getResourceListSummary());
    EXPECT_EQ(a->getAdapterSummary().names, b->getAdapterSummary().names);
    EXPECT_EQ(a->getAdapterSummary().networks, b->getAdapterSummary().networks);
    EXPECT_EQ(a->getFeatureListSummary(), b->getFeatureListSummary());
    EXPECT_EQ(a->getRunclassSummary(), b->getRunclassSummary());
    // Just the number of processor manager summaries is compared, not their contents.
    EXPECT_EQ(a->getMcmMgrSummary().size(), b->getMcmMgrSummary().size());
    EXPECT_EQ(a->getPoolListSummary(), b->getPoolListSummary());
}

// A record that reports no run policy, adapters, resources or processor managers is set up and
// summarised as empty, and goes without touching what it never had.
TEST_F(MachineSummariesTest, RecordWithoutPolicyAdaptersResourcesOrManagersIsEmpty) {
    GnMachine sent;
    sent.setName("bare");
    cmMachine* m = dynamic_cast<cmMachine*>(roundTrip(sent));
    ASSERT_NE(m, nullptr);
    m->get_ref(nullptr);
    // The null policy and manager are the point of this test; if decoding supplied empty ones, the
    // calls below would prove nothing.
    ASSERT_EQ(m->runpolicy(), nullptr);
    ASSERT_EQ(m->cpuManager(), nullptr);

    m->doAllSummary();
    EXPECT_TRUE(m->getResourceListSummary().empty());
    EXPECT_TRUE(m->getAdapterSummary().names.empty());
    EXPECT_TRUE(m->getAdapterSummary().networks.empty());
    EXPECT_TRUE(m->getMcmMgrSummary().empty());
    EXPECT_TRUE(m->getFeatureListSummary().empty());
    EXPECT_TRUE(m->getPoolListSummary().empty());
    EXPECT_TRUE(m->getRunclassSummary().empty());
    // With no processor manager there is nothing to count, so the value stays at its unbuilt -1
    // even after doAllSummary.
    EXPECT_EQ(m->pcore_sibling_count, -1);
    EXPECT_EQ(m->getSTARTExpr(), string(""));

    m->set_initiators();
    EXPECT_EQ(m->max_starters, 0);
    EXPECT_EQ(m->dstg_max_starters, 0);
    EXPECT_EQ(m->runClasses().count(), 0);
    m->check_initiators();
    // Without a run policy the check leaves both marks set, so a bare record does not pass as one
    // whose initiators are accounted for.
    EXPECT_TRUE(m->cm_flags & cmMachine::INITIATORS_UNACCOUNTED);
    EXPECT_TRUE(m->cm_flags & cmMachine::INITIATOR_HOLD);
    m->rel_ref(nullptr);
}

TEST_F(MachineSummariesTest, CleaningFreesEachBuiltSummaryAndLogsNothingWhenNoneIsBuilt) {
    cmMachine* m = busyMachine("node1");
    {
        ScopedCapture cap(D_FULLDEBUG);
        m->cleanAllSummary();
        EXPECT_TRUE(cap->lines().empty());
    }
    // Both are set by hand while no summary exists, which shows that cleaning resets them in any
    // case and not just together with a summary.
    m->start_expr_text = "left over";
    m->pcore_sibling_count = 5;
    m->cleanAllSummary();
    EXPECT_EQ(m->pcore_sibling_count, -1);
    EXPECT_EQ(m->start_expr_text, string(""));

    m->doAllSummary();
    // Opened after the build, so the log holds nothing but what cleaning writes.
    ScopedCapture cap(D_FULLDEBUG);
    m->cleanAllSummary();
    std::vector<std::string> cleaned;
    // Keeps the lines that start with "clean " and cuts each at the next space, searching from
    // position 6, just past that prefix. What follows the summary's name is dropped, leaving for
    // example "clean AdapterSummary".
    for (const std::string& l : cap->lines())
        if (l.rfind("clean ", 0) == 0) cleaned.push_back(l.substr(0, l.find(' ', 6)));
    EXPECT_EQ(cleaned,
              (std::vector<std::string>{"clean ResourceListSummary", "clean AdapterSummary", "clean McmMgrSummary",
                                        "clean FeatureListSummary", "clean PoolListSummary", "clean RunclassSummary"}));
    EXPECT_EQ(countOf(cap->lines(), "delete GnMcmSummary "), 2) << "one per module";
    // Six in all, one per summary; the two module deletions do not carry this ending.
    EXPECT_EQ(countOf(cap->lines(), " on machine node1\n"), 6);
}

// Whatever it built, a machine leaves nothing behind (the sanitizer build checks the memory),
// and its processor managers go before its summaries.
TEST_F(MachineSummariesTest, DestroyedMachineDeletesItsManagersFirstThenItsSummaries) {
    // Made without the fixture's helper, because the test itself gives up the reference below and
    // TearDown must not do so again.
    cmMachine* built = makeMachine("node1");
    built->resourceList().addResource(new GnResource("ConsumableCpus", 8));
    built->setCpuManager(new TracedCpuManager);
    built->doAllSummary();
    cmMachine* plain = makeMachine("node2");

    ScopedCapture cap(D_FULLDEBUG);
    built->rel_ref(nullptr);
    std::vector<std::string> lines = cap->lines();
    // One line from the manager and six from the summaries; the check also guards the indexing
    // that follows.
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0], "traced CPU manager deleted\n");
    EXPECT_EQ(lines[1].rfind("clean ResourceListSummary ", 0), 0u);
    EXPECT_EQ(countOf(lines, "clean "), 6);

    // Emptied so that the count below covers the second machine alone, which never built a summary
    // and so has none to clean.
    cap->clear();
    plain->rel_ref(nullptr);
    EXPECT_EQ(countOf(cap->lines(), "clean "), 0);
}

}  // namespace
