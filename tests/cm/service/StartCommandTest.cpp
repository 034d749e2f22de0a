// The start routines of the external scheduler's start request, in process over the central
// manager's model: steps queued as the intake queues them, machines with switch and aggregate
// adapters, run classes, the cluster's networks from its adapter stanzas, the default
// scheduler's adapter test, and the start and resume orders taken by a job-queue daemon played
// on the job-queue machine's stream queue. Each routine runs under the locks the request holds
// ("Update Queues" and the step's lock, both for writing).

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/model/RunClassRec.h"
#include "cm/model/UserRec.h"
#include "cm/service/StartCommand.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/AdapterReq.h"
#include "job/GnAggregateAdapter.h"
#include "job/GnNetworkUsage.h"
#include "job/GnSwitchAdapter.h"
#include "log/dprintf.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/CapturePrinter.h"
#include "support/QueuedSteps.h"
#include "support/ScheddScript.h"
#include "support/TestScheduler.h"

namespace {

// The handler's routines; the request's own handling is not part of these tests.
class Routines : public StartCommand {
public:
    explicit Routines(GnStream& s) : StartCommand(s, nullptr) {}
    void do_command() override {}
};

size_t count(const std::string& all, const std::string& text) {
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) n++;
    return n;
}

const char* const kVerify =
    "int StartCommand::verifyNetworkUsage(cmStep*, Vector<cmMachine*>*, Vector<GnNetworkUsage*>&, uint64_t&)";

class StartCommandTest : public QueuedSteps {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        configure(networks({11, 22, 33}));
        process.scheduler = new TestScheduler;
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        close(fds[1]);
        stream = new GnStream(new GnSocket(fds[0]));
        handler = new Routines(*stream);
        j = job("schedd.example.1");
    }
    void TearDown() override {
        delete handler;
        delete stream;
        for (GnNetworkUsage* u : held) u->rel_ref(nullptr);
        QueuedSteps::TearDown();
    }

    // The configuration with one adapter stanza per network id.
    static std::string networks(const std::vector<int>& ids) {
        std::string text = "GANTR_ADMIN = boss\n";
        for (int id : ids) {
            std::string n = std::to_string(id);
            text += "net" + n + ": type = adapter\n    adapter_name = sw" + n + "\n    network_type = switch\n" +
                    "    network_id = " + n + "\n";
        }
        return text;
    }

    // A step of the job with nodes of {max instances, tasks per instance}, not yet queued.
    cmStep* shaped(const char* name, const std::vector<std::pair<int, int>>& nodes, int type = Step::PARALLEL) {
        cmStep* s = step(j, name);
        s->job_type = type;
        for (auto [max, tasks] : nodes) addNode(s, 1, tasks)->max_instances = max;
        return s;
    }
    static AdapterReq* statement(cmStep* s, const char* network, int mode = 1,
                                 AdapterReq::_service_class level = AdapterReq::AVERAGE) {
        AdapterReq* r = new AdapterReq(network, "MPI", mode, 0, level, 1);
        s->addAdapterReq(r);
        return r;
    }
    // A machine on which the step's class runs with `max` initiators and `starters` starters.
    cmMachine* node(const char* name, cmStep* s, int max = 4, int starters = 8) {
        cmMachine* m = machine(name);
        m->writeLockMachine("StartCommandTest::node");
        m->get_runclass(s->class_rec)->max = max;
        m->max_starters = starters;
        m->releaseMachine("StartCommandTest::node");
        return m;
    }
    // An aggregate adapter of the network with that many windows.
    static GnAggregateAdapter* aggregate(cmMachine* m, const char* name, uint64_t net, int windows,
                                         const char* type = "switch") {
        GnAggregateAdapter* a = new GnAggregateAdapter;
        a->adapterName(name);
        a->networkType(type);
        a->networkId(net);
        for (int w = 0; w < windows; w++) a->windowIds().windowIds().insert(w);
        m->addAdapter(a);
        return a;
    }
    static GnAdapter* plain(cmMachine* m, const char* name, const char* type) {
        GnAdapter* a = new GnAdapter;
        a->adapterName(name);
        a->networkType(type);
        m->addAdapter(a);
        return a;
    }
    // A usage as the request converts it, held by the test as the handler holds it.
    GnNetworkUsage* given(uint64_t net, int type, int ip = 0) {
        GnNetworkUsage* u = new GnNetworkUsage(net, type, "MPI", ip, 1, ip ? 0 : 1, 0, false, 0);
        u->get_ref(nullptr);
        held.push_back(u);
        return u;
    }

    // Runs f under the request's locks.
    int asRequest(cmStep* s, const std::function<int()>& f) {
        static const char* const fn = "StartCommandTest::asRequest";
        int rc = 0;
        underQueues([&] {
            s->writeLock(fn, __LINE__);
            rc = f();
            s->unLock(fn, __LINE__);
        });
        return rc;
    }
    int start(cmStep* s, const std::vector<cmMachine*>& given_machines, Vector<GnNetworkUsage*>& usages) {
        Vector<cmMachine*> accepted(0, 5);
        for (cmMachine* m : given_machines) accepted.insert(m);
        int rc = asRequest(s, [&] { return handler->start_step_ext2(s, &accepted, usages); });
        // The handler gives back its reference on every usage of the list.
        for (int k = 0; k < usages.size(); k++) {
            bool brought = false;
            for (GnNetworkUsage* h : held) brought = brought || h == usages[k];
            if (!brought) usages[k]->rel_ref(nullptr);
        }
        return rc;
    }
    int verify(cmStep* s, const std::vector<cmMachine*>& given_machines, Vector<GnNetworkUsage*>& usages,
               unsigned long long& id) {
        Vector<cmMachine*> accepted(0, 5);
        for (cmMachine* m : given_machines) accepted.insert(m);
        return asRequest(s, [&] { return handler->verifyNetworkUsage(s, &accepted, usages, id); });
    }

    static std::vector<std::string> machinesOf(Node* n) {
        std::vector<std::string> out;
        Node::machine_cursor_t c = nullptr;
        for (auto* a = n->machines()._list.next(c); a && a->object; a = n->machines()._list.next(c))
            out.push_back(a->object->name().c_str());
        return out;
    }
    static std::vector<Node*> nodesOf(cmStep* s) {
        std::vector<Node*> out;
        UiLink<Node>* c = nullptr;
        for (Node* n = s->nodes().next(c); n; n = s->nodes().next(c)) out.push_back(n);
        return out;
    }
    static std::vector<uint64_t> usageIds(cmStep* s) {
        std::vector<uint64_t> out;
        UiList<GnNetworkUsage>::cursor_t c = nullptr;
        for (GnNetworkUsage* u = s->networkUsages._list.next(c); u; u = s->networkUsages._list.next(c))
            out.push_back(u->networkId);
        return out;
    }

    // A step running on its machines, charged as the queues charge it, then preempted by the
    // system (a preemptor named) or by its user, and reported Preempted.
    cmStep* preempted(const char* name, const std::vector<cmMachine*>& on, bool bySystem, uint32_t svflags = 0) {
        cmStep* s = step(j, name, Step::RUNNING);
        s->stepVars()->flags |= svflags;
        for (cmMachine* m : on) placeOn(s, m, 2);
        add(s);
        underQueues([&] {
            s->writeLock("StartCommandTest::preempted", __LINE__);
            s->preemptingStepId = bySystem ? "schedd.example.9.0" : "";
            s->preempt_nohold();
            s->unLock("StartCommandTest::preempted", __LINE__);
        });
        moveTo(s, Step::PREEMPTED);
        return s;
    }

    // The job-queue daemon takes the start orders and answers 0: the step stays Pending, and the
    // order's thread is done with the step once the queue is idle.
    static void takeStarts(ScheddScript& peer) {
        peer.script(3, [](GnStream& s, const ScheddScript::Order&) { ScheddScript::integer(s, 0); });
    }

    GnStream* stream = nullptr;
    Routines* handler = nullptr;
    cmJob* j = nullptr;
    std::vector<GnNetworkUsage*> held;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Given usages

TEST_F(StartCommandTest, GivenUsagesAreCheckedAgainstTheStatementsAndTheClusterNetworks) {
    cmStep* two = shaped("0", {{1, 1}});
    statement(two, "sn_single");
    statement(two, "sn_all");
    add(two);
    cmStep* implicit = add(shaped("1", {{1, 1}}));
    cmStep* serial = add(shaped("2", {{1, 1}}, Step::SERIAL));
    struct Case {
        const char* what;
        cmStep* step;
        std::vector<std::pair<uint64_t, int>> usages;  // id, type; ip mode 0
        int ip;
        int rc;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"three for two statements", two, {{11, 0}, {22, 0}, {33, 0}}, 0, -45,
         "rc = -45, Input network usages are not sufficient. has 3, requires 2\n"},
        {"switch id 0 and any multilink", two, {{0, 0}, {999, 2}}, 0, 0, nullptr},
        {"an unknown fabric", two, {{22, 0}, {77, 0}}, 0, -47, "rc = -47. Do not find required fabric 77 in this cluster.\n"},
        {"implicit parallel, user space", implicit, {{0, 1}}, 0, -46,
         "rc = -46, Input network usages for implicit parallel IP are not correct.\n"},
        {"implicit parallel, two", implicit, {{0, 1}, {0, 1}}, 1, -45,
         "rc = -45, Input network usages are not sufficient: has 2, requires 1 for implicit parallel IP.\n"},
        {"implicit parallel, IP", implicit, {{0, 1}}, 1, 0, nullptr},
        {"serial", serial, {{77, 0}, {0, 1}, {5, 2}}, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedCapture log(D_ADAPTER | D_FULLDEBUG);
        Vector<GnNetworkUsage*> usages(0, 5);
        for (auto [id, type] : c.usages) usages.insert(given(id, type, c.ip));
        unsigned long long chosen = 0;
        EXPECT_EQ(verify(c.step, {}, usages, chosen), c.rc);
        EXPECT_EQ(chosen, 0u);
        if (c.line) {
            EXPECT_EQ(count(log->all(), c.line), 1u) << log->all();
        }
        // The lookup of a given fabric visits no machine.
        EXPECT_EQ(count(log->all(), kVerify + std::string(": Requesting lock")), 0u);
    }

    // A refusal through the start changes nothing of the step.
    cmMachine* a = node("a", two);
    Vector<GnNetworkUsage*> three(0, 5);
    for (uint64_t id : {11, 22, 33}) three.insert(given(id, 0));
    EXPECT_EQ(start(two, {a}, three), -45);
    EXPECT_EQ(two->state_code, Step::IDLE);
    EXPECT_EQ(two->networkUsages._list.count, 0);
    EXPECT_EQ(nodesOf(two)[0]->machineCount(), 0);
    EXPECT_EQ(a->steps_running.getReal(), 0);
}

// ---------------------------------------------------------------------------------------------
// The network search

// The cluster's networks are 11, 22 and 33. Machine a has adapters on 11 and 22, b one on 22:
// 11 fails on b, 22 passes on both and is chosen, and only the adapters of 22 take a window.
TEST_F(StartCommandTest, WithoutUsagesTheFirstNetworkOnWhichTheMachinesPassIsChosen) {
    cmStep* s = shaped("0", {{2, 1}});
    AdapterReq* r = statement(s, "sn_single", 1, AdapterReq::HIGH);
    add(s);
    cmMachine* a = node("a", s);
    cmMachine* b = node("b", s);
    GnAggregateAdapter* a11 = aggregate(a, "sn0", 11, 4);
    GnAggregateAdapter* a22 = aggregate(a, "sn1", 22, 4);
    GnAggregateAdapter* b22 = aggregate(b, "sn0", 22, 4);
    ScheddScript schedd_peer(schedd->scheddQueue());
    takeStarts(schedd_peer);

    ScopedCapture log(D_ADAPTER | D_FULLDEBUG | D_LOCK);
    Vector<GnNetworkUsage*> usages(0, 5);
    ASSERT_EQ(start(s, {a, b}, usages), 0) << log->all();
    EXPECT_EQ(schedd_peer.commandsWhenIdle(1), std::vector<int>{3});
    const std::string text = log->all();
    EXPECT_EQ(count(text, std::string(kVerify) + ": network 22 could satisfy.\n"), 1u) << text;
    EXPECT_EQ(count(text, "could satisfy"), 1u) << text;
    // 11 was tried on a and b, 22 on both.
    EXPECT_EQ(count(text, std::string(kVerify) + ": Requesting lock for machine b"), 2u) << text;
    EXPECT_EQ(count(text, "Service Class = High\n"), 1u);
    EXPECT_EQ(count(text, "One or more network statements was changed to AVERAGE\n"), 1u);
    EXPECT_EQ(count(text, "COMM_LEVEL of network statements in schedd.example.1.0 was forced to AVERAGE because "
                         "external scheduler is active\n"),
              1u);
    EXPECT_EQ(r->commLevel(), AdapterReq::HIGH);
    // The adapters keep their networks and no search's selection.
    for (GnSwitchAdapter* sw : std::initializer_list<GnSwitchAdapter*>{a11, a22, b22}) EXPECT_EQ(sw->searchedNetwork(), 0u);
    EXPECT_EQ(a11->networkId(), 11u);
    EXPECT_EQ(b22->networkId(), 22u);
    // The start built the step's usage for the chosen network: the adapters of that network took
    // their window, the other one none.
    EXPECT_EQ(usageIds(s), std::vector<uint64_t>{22});
    EXPECT_EQ(a11->windowsUsed.getReal(), 0);
    EXPECT_EQ(a22->windowsUsed.getReal(), 1);
    EXPECT_EQ(b22->windowsUsed.getReal(), 1);
    EXPECT_EQ(s->state_code, Step::PENDING);
}

TEST_F(StartCommandTest, ARefusedSearchTriesItsCandidatesAndChangesNothing) {
    struct Case {
        const char* network;
        size_t visits;  // of the first machine: one per candidate tried
    };
    for (const Case& c : {Case{"sn_all", 1}, Case{"sn_single", 3}}) {
        SCOPED_TRACE(c.network);
        cmStep* s = shaped(c.network, {{2, 1}});
        AdapterReq* r = statement(s, c.network, 1, AdapterReq::LOW);
        add(s);
        // No windows: no network can serve the user-space statement.
        cmMachine* a = node((std::string("a-") + c.network).c_str(), s);
        cmMachine* b = node((std::string("b-") + c.network).c_str(), s);
        GnAggregateAdapter* on_a = aggregate(a, "sn0", 5, 0);
        aggregate(b, "sn0", 6, 4);
        ScopedCapture log(D_ADAPTER | D_FULLDEBUG | D_LOCK);
        Vector<GnNetworkUsage*> usages(0, 5);
        EXPECT_EQ(start(s, {a, b}, usages), -12);
        const std::string text = log->all();
        EXPECT_EQ(count(text, std::string(kVerify) + ": Requesting lock for machine " + a->name().c_str()), c.visits)
            << text;
        // A candidate's walk ends at its first failing machine.
        EXPECT_EQ(count(text, std::string(kVerify) + ": Requesting lock for machine " + b->name().c_str()), 0u);
        EXPECT_EQ(count(text, "could satisfy"), 0u);
        EXPECT_EQ(r->commLevel(), AdapterReq::LOW);
        EXPECT_EQ(on_a->networkId(), 5u);
        EXPECT_EQ(s->state_code, Step::IDLE);
        EXPECT_EQ(s->networkUsages._list.count, 0);
        EXPECT_EQ(a->steps_running.getReal(), 0);
    }
}

TEST_F(StartCommandTest, NothingIsSearchedWithoutNetworksOrWithoutAnythingToChoose) {
    cmStep* serial = add(shaped("0", {{1, 1}}, Step::SERIAL));
    cmMachine* a = node("a", serial);
    // 0, with no machine visited and no network chosen.
    auto nothingSearched = [&](cmStep* s) {
        ScopedCapture log(D_LOCK);
        Vector<GnNetworkUsage*> usages(0, 5);
        unsigned long long chosen = 0;
        EXPECT_EQ(verify(s, {a}, usages, chosen), 0);
        EXPECT_EQ(chosen, 0u);
        EXPECT_EQ(count(log->all(), kVerify), 0u);
    };
    nothingSearched(serial);
    // A cluster that lists no network: nothing is tried, "sn_all" alike.
    configure(networks({}));
    Vector<unsigned long long> ids(0, 5);
    GnConfig::this_cluster->get_networkid_list_copy(ids);
    ASSERT_EQ(ids.size(), 0);
    for (const char* network : {"sn_single", "sn_all"}) {
        SCOPED_TRACE(network);
        cmStep* s = shaped(network, {{1, 1}});
        statement(s, network);
        nothingSearched(add(s));
    }
}

// ---------------------------------------------------------------------------------------------
// Placement and charging

TEST_F(StartCommandTest, TheAcceptedMachinesBecomeNodeInstancesInOrderAndAreCharged) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> nodes;
        std::vector<const char*> accepted;
        std::vector<std::vector<std::string>> placed;
    };
    const std::vector<Case> cases = {
        {"0", {{2, 1}, {2, 1}}, {"A", "B", "C", "D"}, {{"A", "B"}, {"C", "D"}}},
        {"1", {{2, 1}, {1, 1}}, {"A", "B", "C"}, {{"A", "B"}, {"C"}}},
        // Two tasks per instance: the first task's entry of each instance.
        {"2", {{2, 2}}, {"A", "A", "B", "B"}, {{"A", "B"}}},
        // A list shorter than the nodes places what it holds.
        {"3", {{3, 1}, {1, 1}}, {"A"}, {{"A"}, {}}},
    };
    ScheddScript schedd_peer(schedd->scheddQueue());
    takeStarts(schedd_peer);
    size_t started = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cmStep* s = add(shaped(c.name, c.nodes));
        s->node_usage = Step::NOT_SHARED_STEP;
        std::map<std::string, cmMachine*> by_name;
        std::vector<cmMachine*> accepted;
        for (const char* n : c.accepted) {
            std::string name = std::string(n) + c.name;
            if (!by_name.count(name)) by_name[name] = node(name.c_str(), s, 1, 8);
            accepted.push_back(by_name[name]);
        }
        const int initiators = s->class_rec->avail_initiators.getReal();
        const int machines_free = s->class_rec->avail_machines.getReal();
        Vector<GnNetworkUsage*> usages(0, 5);
        ASSERT_EQ(start(s, accepted, usages), 0);
        EXPECT_EQ(schedd_peer.ordersWhenIdle(++started).size(), started);
        std::vector<Node*> nodes = nodesOf(s);
        int tasks = 0;
        size_t instances = 0;
        for (size_t k = 0; k < nodes.size(); k++) {
            std::vector<std::string> want;
            for (const std::string& n : c.placed[k]) want.push_back(n + c.name);
            EXPECT_EQ(machinesOf(nodes[k]), want) << "node " << k;
            tasks += nodes[k]->initiatorCount(0) * static_cast<int>(want.size());
            instances += want.size();
        }
        EXPECT_EQ(s->state_code, Step::PENDING);
        EXPECT_EQ(s->run_mach_count, static_cast<int>(instances));
        EXPECT_EQ(s->first_machine, accepted[0]);
        for (auto& [name, m] : by_name) {
            SCOPED_TRACE(name);
            bool used = false;
            for (Node* n : nodes)
                for (const std::string& p : machinesOf(n)) used = used || p == name;
            EXPECT_EQ(m->steps_running.getReal(), used ? 1 : 0);
            EXPECT_EQ(m->exclusive_use.getReal(), used ? 1 : 0);
            EXPECT_EQ((m->cm_flags & cmMachine::ASSIGNED) != 0, used);
        }
        int machine_tasks = 0;
        for (auto& [name, m] : by_name) {
            machine_tasks += m->tasks_running.getReal();
            BTreePath<RunClassRec, char> path(&m->runClasses());
            auto* rc = static_cast<RunClassRec*>(path.locate_value(path.list, s->class_rec->name));
            ASSERT_NE(rc, nullptr);
            EXPECT_EQ(rc->count.getReal(), m->tasks_running.getReal());
        }
        EXPECT_EQ(machine_tasks, tasks);
        EXPECT_EQ(s->class_rec->avail_initiators.getReal(), initiators - tasks);
        // One initiator per machine: each charged instance fills its machine's class.
        EXPECT_EQ(s->class_rec->avail_machines.getReal(), machines_free - static_cast<int>(instances));
    }
}

TEST_F(StartCommandTest, WindowsAreBookedByNetworkIdOnEveryMachineOnce) {
    struct Case {
        const char* name;
        uint64_t id;
        int type;
        std::vector<int> booked;  // windows on sn0 (22), sn1 (33), sn2 (22), the multilink adapter
        bool held_before;
    };
    const std::vector<Case> cases = {
        {"0", 0, 0, {1, 1, 1, 0}, false},
        {"1", 22, 0, {1, 0, 0, 0}, false},
        {"2", GnNetworkUsage::ANY_NETWORK, 2, {0, 0, 0, 1}, false},
        {"3", 0, 0, {0, 0, 0, 0}, true},
    };
    ScheddScript schedd_peer(schedd->scheddQueue());
    takeStarts(schedd_peer);
    size_t started = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cmStep* s = shaped(c.name, {{2, 1}});
        statement(s, "sn_single");
        add(s);
        s->windows_held = c.held_before;
        std::vector<std::vector<GnAdapter*>> adapters;
        std::vector<cmMachine*> on;
        for (const char* m : {"first", "last"}) {
            cmMachine* x = node((std::string(m) + c.name).c_str(), s);
            adapters.push_back({aggregate(x, "sn0", 22, 4), aggregate(x, "sn1", 33, 4), aggregate(x, "sn2", 22, 4),
                                plain(x, "ml0", "multilink")});
            on.push_back(x);
        }
        Vector<GnNetworkUsage*> usages(0, 5);
        usages.insert(given(c.id, c.type));
        ASSERT_EQ(start(s, on, usages), 0);
        EXPECT_EQ(schedd_peer.ordersWhenIdle(++started).size(), started);
        for (size_t m = 0; m < on.size(); m++) {
            for (size_t k = 0; k < 3; k++)
                EXPECT_EQ(static_cast<GnSwitchAdapter*>(adapters[m][k])->windowsUsed.getReal(), c.booked[k])
                    << "machine " << m << " adapter " << k;
            EXPECT_EQ(adapters[m][3]->useCount.getReal(), c.booked[3]) << "machine " << m;
        }
        EXPECT_TRUE(s->windows_held);
        EXPECT_EQ(usageIds(s), std::vector<uint64_t>{c.id});
        // Nothing was booked for the step that held its windows: its release gives none back.
        if (c.held_before) s->windows_held = false;
    }
}

// The step's class must run on every machine it is charged on.
using StartCommandDeathTest = StartCommandTest;

TEST_F(StartCommandDeathTest, AMachineWithoutTheStepsRunClassStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    cmStep* s = add(shaped("0", {{1, 1}}));
    cmMachine* bare = machine("bare");
    Vector<GnNetworkUsage*> usages(0, 5);
    EXPECT_EXIT(start(s, {bare}, usages), ::testing::ExitedWithCode(1),
                "Server run class record not found for step schedd\\.example\\.1\\.0");
    EXPECT_EQ(s->state_code, Step::IDLE);
}

TEST_F(StartCommandTest, AStepWithoutNodesIsAnsweredAndLeftAlone) {
    cmStep* s = add(shaped("0", {}));
    cmMachine* a = node("a", s);
    ScheddScript schedd_peer(schedd->scheddQueue());
    Vector<GnNetworkUsage*> usages(0, 5);
    usages.insert(given(11, 0));
    EXPECT_EQ(start(s, {a}, usages), 0);
    EXPECT_EQ(s->state_code, Step::IDLE);
    EXPECT_EQ(s->networkUsages._list.count, 0);
    EXPECT_EQ(a->steps_running.getReal(), 0);
    EXPECT_EQ(schedd_peer.count(3), 0u);
}

// ---------------------------------------------------------------------------------------------
// The reassignment of a preempted step

// A step with a network statement resumes on its own machines too: the adapter test of a
// started step passes on the machines it ran on, whatever their adapters hold now.
TEST_F(StartCommandTest, ASystemPreemptedStepIsResumedOnItsMachines) {
    ScheddScript schedd_peer(schedd->scheddQueue());
    struct Case {
        const char* name;
        uint32_t svflags;
        int counter;  // preempt_starters entry lowered
        bool network;  // an "sn_single" statement
    };
    size_t resumed = 0;
    for (const Case& c : {Case{"0", 0, 0, false}, Case{"1", StepVars::DSTG_INBOUND, 2, false}, Case{"2", 0, 0, true}}) {
        SCOPED_TRACE(c.name);
        cmMachine* a = machine((std::string("a") + c.name).c_str());
        cmMachine* b = machine((std::string("b") + c.name).c_str());
        cmStep* s = preempted(c.name, {a, b}, true, c.svflags);
        if (c.network) statement(s, "sn_single");
        ASSERT_EQ(s->state_code, Step::PREEMPTED);
        ASSERT_EQ(s->user_rec->sys_preempted_steps_queued, 1);
        ASSERT_EQ(a->preempt_starters[c.counter], 2);
        ASSERT_EQ(a->steps_running.getReal(), 0);
        ScopedCapture log(D_ALWAYS | D_FULLDEBUG);
        Vector<GnNetworkUsage*> usages(0, 5);
        ASSERT_EQ(start(s, {}, usages), 0) << log->all();
        EXPECT_EQ(s->state_code, Step::RESUME_PENDING);
        EXPECT_TRUE(s->preemptingStepId.empty());
        EXPECT_EQ(s->user_rec->sys_preempted_steps_queued, 0);
        EXPECT_EQ(s->mplID(), 0);
        for (cmMachine* m : {a, b}) {
            EXPECT_EQ(m->preempt_starters[c.counter], 0);
            EXPECT_EQ(m->preempt_starters[2 - c.counter], 0);
            // Charged once again, as before the preemption.
            EXPECT_EQ(m->steps_running.getReal(), 1);
        }
        const std::string text = log->all();
        EXPECT_EQ(count(text, "int StartCommand::reassign_step(cmStep*): No adapter resources need to be assigned. \n"),
                  c.network ? 0u : 1u);
        EXPECT_EQ(count(text, std::string("decrement_preempted_initiators: ") + (c.counter ? "dstg_" : "") +
                                 "preempted_initiators decremented to 0 on machine " + a->name().c_str() + "\n"),
                  1u)
            << text;
        EXPECT_EQ(count(text, "Machine " + std::string(a->name().c_str()) + " reassigned to step " + s->id().str() +
                                 " as machine 0 with 2 processors\n"),
                  1u);
        EXPECT_TRUE(schedd_peer.waitFor(96, ++resumed));
    }
    EXPECT_EQ(schedd_peer.commandsWhenIdle(6), (std::vector<int>{95, 96, 95, 96, 95, 96}));
}

// A step preempted by its user is not on the system-preempted queue: refused with -5, it keeps
// its state, queue and counts, also when it is asked again.
TEST_F(StartCommandTest, ARefusedReassignmentLeavesTheStepPreemptedAndQueued) {
    ScheddScript schedd_peer(schedd->scheddQueue());
    cmMachine* a = machine("a");
    cmStep* mine = preempted("0", {a}, false);
    for (int attempt = 0; attempt < 2; attempt++) {
        SCOPED_TRACE(attempt);
        ScopedCapture log(D_ALWAYS);
        Vector<GnNetworkUsage*> usages(0, 5);
        EXPECT_EQ(start(mine, {}, usages), -5);
        EXPECT_EQ(mine->state_code, Step::PREEMPTED);
        EXPECT_EQ(mine->user_rec->sys_preempted_steps_queued, 0);
        EXPECT_EQ(mine->user_rec->user_preempted_steps_queued, 1);
        EXPECT_TRUE(mine->preemptingStepId.empty());
        EXPECT_EQ(a->preempt_starters[0], 2);
        EXPECT_EQ(a->steps_running.getReal(), 0);
        EXPECT_EQ(count(log->all(), " could not find step " + mine->id().str() +
                                        " on system preempted steps queue. Request to restart step will be "
                                        "ignored\n"),
                  1u);
    }
    EXPECT_EQ(schedd_peer.commandsWhenIdle(1), (std::vector<int>{95}));
}
