// The central manager's torus machine query (150) in process: a process object configured for
// torus support on the built simulator (its init_params loads the bridge), the request served by
// the command-table driver on one end of a socket pair and the two records of its answer read
// from the other. The refusals with their lines, the partitions linked to the scheduling machine
// or, before it is built, to the query machine, partition queries while another thread rebuilds
// the scheduling machine from a resized description, and a query served while another thread
// holds the process-wide control.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "cm/core/cm.h"
#include "cm/model/cmMhPartitionManager.h"
#include "cm/service/UserCmd.h"
#include "cm/torus/cmMhMachine.h"
#include "cm/torus/cmMhManager.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/CapturePrinter.h"
#include "support/LogText.h"
#include "support/TempDir.h"
#include "support/TorusControl.h"
#include "support/TorusSimulator.h"
#include "thread/Thread.h"
#include "torus/MhMachine.h"
#include "trans/CommandDriver.h"
#include "trans/QueryParms.h"

namespace {

const char kFn[] = "virtual void QueryMeshara::do_command()";

// What the query answered: its integer, and the machine of the picture (null without one).
struct Answer {
    bool read = false;  // the integer came
    int code = -99;
    MhMachine* machine = nullptr;
    bool empty_record = false;  // after a 0, an empty record followed
    ~Answer() {
        if (machine) machine->rel_ref("test");
    }
    std::vector<std::string> bps() const { return ids(machine->_bp_list); }
    std::vector<std::string> partitions() const { return ids(machine->_partition_list); }
    template <class T>
    static std::vector<std::string> ids(ContextList<T>& l) {
        std::vector<std::string> out;
        typename UiList<T>::cursor_t c = nullptr;
        for (T* e = l._list.next(c); e; e = l._list.next(c)) out.push_back(e->keyText().c_str());
        return out;
    }
};

class QueryMesharaTest : public ::testing::Test {
protected:
    void SetUp() override {
        desc = dir.file("machine.desc");
        std::ofstream(desc) << "SIZE = 2 x 2 x 1\nMACHINE_NAME = MH-query\n";
        ASSERT_EQ(loadTorusConfiguration(dir, desc), 1);
        process = std::make_unique<cm>();
        ScopedCapture quiet(D_ALWAYS);
        process->init_params();
        ASSERT_NE(process->mh_manager, nullptr);
        ASSERT_EQ(GnConfig::this_cluster->torus_active, 1);
    }
    void TearDown() override { process.reset(); }

    int ctl(std::vector<std::string> args) { return torusControl(desc, args, why); }

    // The request with the type and names served (with `other_thread`, on a thread of its own
    // while this one holds the process-wide control: false when it did not end within 20 s),
    // its answer read back.
    bool ask(Answer& a, int type, std::vector<const char*> names = {}, bool other_thread = false) {
        QueryParms p;
        p.get_ref(nullptr);
        p.queryFlags = type;
        for (const char* n : names) p.basePartitionList.insert(string(n));
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        GnStream server(new GnSocket(fds[0]), 20000);
        GnStream client(new GnSocket(fds[1]), 20000);
        server.setCommandWord(150);
        server.setPeerRouteFlag(150);
        server.setIdentity(string("ann"), false, string("unix socket"));
        client.encode();
        EXPECT_TRUE(p.route(client) && client.endofrecord(TRUE));
        server.decode();
        EXPECT_TRUE(server.skiprecord());
        bool ended = true;
        if (other_thread) {
            Thread::gainControl();
            std::packaged_task<int()> task([&] { return CommandDriver<QueryMeshara>::run(server, nullptr, nullptr); });
            std::future<int> done = task.get_future();
            std::thread t(std::move(task));
            ended = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
            Thread::loseControl();
            t.join();
        } else {
            CommandDriver<QueryMeshara>::run(server, nullptr, nullptr);
        }
        client.decode();
        a.read = client.skiprecord() && client.route(a.code);
        if (!a.read || !client.skiprecord()) return ended;
        if (a.code != 1) {
            uint32_t word = 0;
            a.empty_record = !client.route(word);
            return ended;
        }
        a.machine = dynamic_cast<MhMachine*>(Context::allocate_context(GN_MH_MACHINE));
        a.machine->get_ref("test");
        if (!a.machine->routeFastPath(client)) {
            a.machine->rel_ref("test");
            a.machine = nullptr;
        }
        return ended;
    }
    // The scheduling machine loaded as a backfill pass loads it, under its lock.
    int loadScheduling() {
        cmMhMachine* m = process->mh_machine;
        gn_lock_write(m->lock, "test", "mh_machine.lock");
        const int rc = process->mh_manager->loadResources(m, 1);
        gn_lock_release(m->lock, "test", "mh_machine.lock");
        return rc;
    }

    TempDir dir;
    std::string desc, why;
    std::unique_ptr<cm> process;
    cmMhManager* saved_manager = nullptr;
};

}  // namespace

// The answers 0: each with an empty record after it and its line; an unknown type, and a
// failed load, leave the query machine as it was.
TEST_F(QueryMesharaTest, RefusedQueriesAnswerZeroAndAnEmptyRecord) {
    {
        Answer a;
        ask(a, QueryParms::QUERY_ALL);
        ASSERT_EQ(a.code, 1);
    }
    const int64_t updated = process->mh_query_machine->_last_update;
    process->mh_query_machine->_last_update = 1;
    struct Case {
        const char* what;
        int type;
        std::vector<const char*> names;
        std::function<void()> before, after;
        std::string line;  // logged, unless empty
    } cases[] = {
        {"an unknown type", QueryParms::QUERY_HOST, {}, [] {}, [] {}, ""},
        {"the job list flag with the partitions'",
         QueryParms::QUERY_MH_PARTITION | QueryParms::QUERY_JOB_LIST, {"all"}, [] {}, [] {}, ""},
        {"a failed read of the machine",
         QueryParms::QUERY_ALL,
         {},
         [&] { ASSERT_EQ(ctl({"fail", "rm_get_MH", "1"}), 0) << why; },
         [] { GnConfig::this_cluster->torus_active = 1; },
         std::string(kFn) + ": ERROR loading MhMachine for Meshara Query\n"},
        {"all partitions, whose list cannot be read",
         QueryParms::QUERY_MH_PARTITION,
         {"All"},
         [&] { ASSERT_EQ(ctl({"fail", "rm_get_partitions", "1"}), 0) << why; },
         [] {},
         std::string(kFn) + ": ERROR loading partitions for Meshara Query\n"},
        {"torus support inactive",
         QueryParms::QUERY_MH_BASE_PARTITION,
         {"all"},
         [] { GnConfig::this_cluster->torus_active = 0; },
         [] { GnConfig::this_cluster->torus_active = 1; },
         std::string(kFn) + ": Meshara is not enabled or is not active\n"},
        {"no torus manager",
         QueryParms::QUERY_ALL,
         {},
         [&] { std::swap(saved_manager, process->mh_manager); },
         [&] { std::swap(saved_manager, process->mh_manager); },
         std::string(kFn) + ": Meshara active but MhManager not initialized\n"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        Answer a;
        std::string log;
        {
            ScopedCapture cap(D_ALWAYS);
            ask(a, c.type, c.names);
            log = cap->all();
        }
        c.after();
        EXPECT_TRUE(a.read);
        EXPECT_EQ(a.code, 0);
        EXPECT_TRUE(a.empty_record);
        if (!c.line.empty()) {
            EXPECT_TRUE(has(log, c.line)) << log;
        }
        EXPECT_EQ(process->mh_query_machine->_last_update, 1);
    }
    EXPECT_GT(updated, 1);
}

// Base partitions: "ALL" and "All" give every one, an id only that one, and the next machine
// query every one again; the job counts and the update mark come with the machine.
TEST_F(QueryMesharaTest, BasePartitionQueriesRestrictOnlyTheirOwnAnswer) {
    process->mh_manager->incrementMhJobCounts(Step::IDLE);
    process->mh_manager->incrementMhJobCounts(Step::RUNNING);
    const std::vector<std::string> all = {"R000", "R100", "R010", "R110"};
    for (const char* word : {"ALL", "All"}) {
        Answer a;
        ask(a, QueryParms::QUERY_MH_BASE_PARTITION, {word});
        ASSERT_NE(a.machine, nullptr) << word;
        EXPECT_EQ(a.bps(), all);
    }
    Answer one;
    ask(one, QueryParms::QUERY_MH_BASE_PARTITION, {"R110"});
    ASSERT_NE(one.machine, nullptr);
    EXPECT_EQ(one.bps(), std::vector<std::string>{"R110"});
    Answer whole;
    ask(whole, QueryParms::QUERY_ALL);
    ASSERT_NE(whole.machine, nullptr);
    EXPECT_EQ(whole.bps(), all);
    EXPECT_EQ(whole.machine->_name, "MH-query");
    EXPECT_EQ(whole.machine->_job_count, 2);
    EXPECT_EQ(whole.machine->_running_job_count, 1);
    EXPECT_GT(whole.machine->_last_update, 0);
    process->mh_manager->decrementMhJobCounts(Step::IDLE);
    process->mh_manager->decrementMhJobCounts(Step::RUNNING);
}

// Partitions: read onto the request's own machine, with the query machine's name; an id the
// control system does not know is passed over. Before a backfill pass built the scheduling
// machine they are linked to the query machine (sizes, shapes and I/O nodes, but no wires,
// which its grid does not link); once it is built, to it, with their wires.
TEST_F(QueryMesharaTest, PartitionQueriesReadOntoTheirOwnMachine) {
    // Its switches pass the X wires between its base partitions: each leaves by port 4 (the
    // record names it first) and comes in by port 3.
    ASSERT_EQ(TorusSimulator::defineAndBoot({"L1", {"R000", "R100"}, {}, {{"SX-R000", {{4, 3}}}, {"SX-R100", {{4, 3}}}}}),
              0);
    ASSERT_EQ(TorusSimulator::define({"F1", {"R010"}}), 0);
    std::string log;
    Answer before;
    {
        ScopedCapture cap(D_ALWAYS | D_LOCK);
        ask(before, QueryParms::QUERY_MH_PARTITION, {"L1", "NOPE", "F1"});
        log = cap->all();
    }
    ASSERT_NE(before.machine, nullptr);
    EXPECT_EQ(before.machine->_name, "MH-query");
    EXPECT_EQ(before.partitions(), (std::vector<std::string>{"L1", "F1"}));
    EXPECT_TRUE(before.bps().empty());
    UiList<MhPartition>::cursor_t c = nullptr;
    MhPartition* l1 = before.machine->_partition_list._list.next(c);
    EXPECT_EQ(l1->_state, MH_PARTITION_READY);
    EXPECT_EQ(l1->_size, 1024);
    EXPECT_EQ(l1->_shape.x, 2);
    EXPECT_EQ(l1->_wire_ids.size(), 0);
    EXPECT_TRUE(inOrder(log, {"Attempting to lock mh_query_machine.lock for write", "mh_machine.lock",
                              "Releasing lock on mh_machine.lock", "Attempting to lock mh_query_machine.lock"}))
        << log;

    ASSERT_EQ(loadScheduling(), 0);
    Answer after;
    ask(after, QueryParms::QUERY_MH_PARTITION, {"all"});
    ASSERT_NE(after.machine, nullptr);
    EXPECT_EQ(after.partitions(), (std::vector<std::string>{"L1", "F1"}));
    c = nullptr;
    l1 = after.machine->_partition_list._list.next(c);
    EXPECT_EQ(l1->_size, 1024);
    EXPECT_EQ(l1->_wire_ids.size(), 2);
}

// Partition queries while another thread rebuilds the scheduling machine again and again
// (a reload of a description whose size changes makes every load wipe and build it): each
// answer holds the partition, read whole.
TEST_F(QueryMesharaTest, PartitionQueriesDuringRebuildsOfTheSchedulingMachine) {
    ASSERT_EQ(TorusSimulator::defineAndBoot({"L1", {"R000", "R100"}}), 0);
    ASSERT_EQ(loadScheduling(), 0);
    constexpr int kRebuilds = 30;
    std::atomic<bool> stop{false};
    std::atomic<int> rebuilt{0};
    std::thread refresher([&] {
        ScopedCapture quiet(D_ALWAYS);
        for (int i = 0; !stop; ++i) {
            std::ofstream(desc) << (i % 2 ? "SIZE = 2 x 2 x 1\n" : "SIZE = 2 x 1 x 2\n") << "MACHINE_NAME = MH-query\n";
            std::string reason;
            if (torusControl(desc, {"reload"}, reason) == 0 && loadScheduling() == 0) ++rebuilt;
        }
    });
    int asked = 0, answered = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((rebuilt < kRebuilds || asked < 20) && std::chrono::steady_clock::now() < until) {
        Answer a;
        ScopedCapture quiet(D_ALWAYS);
        ask(a, QueryParms::QUERY_MH_PARTITION, {"all"});
        ++asked;
        if (a.machine && a.partitions() == std::vector<std::string>{"L1"}) ++answered;
    }
    stop = true;
    refresher.join();
    EXPECT_EQ(answered, asked);
    EXPECT_GE(rebuilt.load(), kRebuilds);
}

// The query reads the control system and writes its answer without the process-wide control:
// it is served while another thread holds it.
TEST_F(QueryMesharaTest, ServedWhileAnotherThreadHoldsTheControl) {
    Answer a;
    EXPECT_TRUE(ask(a, QueryParms::QUERY_ALL, {}, true));
    ASSERT_NE(a.machine, nullptr);
    EXPECT_EQ(a.bps().size(), 4u);
}
