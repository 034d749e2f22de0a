// Three small requests of the central manager over the wire, served by the real
// Gantr_negotiator of the one-machine cluster (support/OneMachineCluster.h): the class query
// that the class command reads (gn_query 6) over two execution machines, the active job-queue daemon list a master asks for (14), and the
// daemon information request (82) under the backfill scheduler with a step queued.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/ApiCodes.h"
#include "api/ApiError.h"
#include "api/ApiProcess.h"
#include "api/ClassQuery.h"
#include "api/QueryCalls.h"
#include "model/TypeCodes.h"
#include "stream/GnStream.h"
#include "support/LogText.h"
#include "support/OneMachineCluster.h"
#include "trans/DaemonInfoParms.h"
#include "trans/QueryParms.h"

namespace {

struct Row {
    std::string name;
    int free, maximum, constraints;
    bool operator==(const Row& o) const {
        return name == o.name && free == o.free && maximum == o.maximum && constraints == o.constraints;
    }
};
std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "{" << r.name << " free " << r.free << " max " << r.maximum << " c " << r.constraints << "}";
}

// The names of a list reply of string elements, up to its ending integer; "!" appended when
// the reply does not end so.
std::vector<std::string> namesOf(const std::vector<uint32_t>& w) {
    std::vector<std::string> names;
    size_t i = 0;
    while (i < w.size() && w[i] == GN_STRING && i + 1 < w.size()) {
        const uint32_t len = w[i + 1];
        std::string s;
        for (uint32_t k = 0; k < len && i + 2 + k / 4 < w.size(); k++)
            s += static_cast<char>((w[i + 2 + k / 4] >> (8 * (3 - k % 4))) & 0xff);
        names.push_back(s);
        i += 2 + (len + 3) / 4;
    }
    if (i >= w.size() || w[i] != GN_INTEGER) names.push_back("!");
    return names;
}

class CmSmallRequestsTest : public OneMachineClusterTest {
protected:
    void TearDown() override {
        delete ApiProcess::theApiProcess;
        ApiError::clearPending();
        OneMachineClusterTest::TearDown();
    }
    // The class query from this process as the class command makes it.
    std::vector<Row> classes(int flags = QueryParms::QUERY_ALL, std::vector<const char*> list = {}) {
        std::vector<Row> rows;
        GnQuery* h = gn_query(GN_QUERY_CLASSES);
        EXPECT_NE(h, nullptr);
        if (!h) return rows;
        list.push_back(nullptr);
        EXPECT_EQ(gn_set_request(h, flags, flags == QueryParms::QUERY_ALL ? nullptr : const_cast<char**>(list.data()), 0), 0);
        int count = -1, err = 1;
        Element* c = gn_get_objs(h, GN_CM, nullptr, &count, &err);
        EXPECT_EQ(err, 0);
        for (; c; c = gn_next_obj(h)) {
            char* name = nullptr;
            Row r{"", -99, -99, -99};
            EXPECT_EQ(gn_get_data(c, 3700, &name), 0);
            EXPECT_EQ(gn_get_data(c, 3735, &r.free), 0);
            EXPECT_EQ(gn_get_data(c, 3736, &r.maximum), 0);
            EXPECT_EQ(gn_get_data(c, 3737, &r.constraints), 0);
            if (name) r.name = name;
            std::free(name);
            rows.push_back(r);
        }
        EXPECT_EQ(count, static_cast<int>(rows.size()));
        gn_free_objs(h);
        gn_deallocate(h);
        return rows;
    }
    // The active job-queue daemon list, asked as a master asks (a daemon on this machine).
    std::vector<std::string> activeSchedds() {
        std::vector<uint32_t> reply;
        std::string why;
        EXPECT_TRUE(cm.request(NegotiatorChild::UNIX, 14, nullptr, &reply, nullptr, &why)) << why;
        return namesOf(reply);
    }
};

}  // namespace

// Two machines of MAX_STARTERS 3, each with small(2), wide(5) and closed(1), nothing running:
// small free 4 of 4; wide bounded by the starters, 3 of 3 on each with 0x3; closed's maxjobs of
// 0 gives 0 free and 0x4. A class list names its classes only; machines that are down name
// none.
TEST_F(CmSmallRequestsTest, ClassTablesOfTwoMachines) {
    // One execution stand-in each.
    nodes = {"node0001", "node0002"};
    node_lines =
        "    startd_runs_here = TRUE\n    schedd_runs_here = FALSE\n    START = (LoadAvg < 1000.0)\n"
        "    MAX_STARTERS = 3\n    class = small(2) wide(5) closed(1)\n";
    startCluster("GANTR_ADMIN = root\n", "wide: type = class\nclosed: type = class\n    maxjobs = 0\n");
    if (HasFatalFailure()) return;
    // This process asks as a command of the cluster, signing with the daemons' munged.
    ASSERT_TRUE(cm.useHere()) << cm.error();

    const std::vector<Row> all = {{"small", 4, 4, 0}, {"wide", 6, 6, 0x3}, {"closed", 0, 2, 0x4}};
    std::vector<Row> got;
    EXPECT_TRUE(waitUntil([&] { return (got = classes()) == all; }, kWaitMs)) << ::testing::PrintToString(got);
    EXPECT_EQ(classes(QueryParms::QUERY_CLASS_LIST, {"wide", "ghost"}), (std::vector<Row>{{"wide", 6, 6, 0x3}}));

    const size_t mark = cm.logText().size();
    for (const char* n : {"node0001", "node0002"}) {
        startd.stop(SIGTERM, n);
        ASSERT_TRUE(cmLogs(std::string("@@@ StartdShutdown machine ") + n + "\n", mark)) << cm.logText().substr(mark);
    }
    EXPECT_TRUE(waitUntil([&] { return classes().empty(); }, kWaitMs)) << ::testing::PrintToString(classes());
}

// This machine's job-queue daemon is listed while it is available; after its shutdown notice
// it is left out until it resets.
TEST_F(CmSmallRequestsTest, ActiveJobQueueDaemons) {
    startCluster("GANTR_ADMIN = root\n");
    if (HasFatalFailure()) return;
    const std::vector<std::string> here = {ScheddChild::machineName()};
    EXPECT_EQ(activeSchedds(), here);

    size_t mark = cm.logText().size();
    schedd.stop(SIGTERM);
    ASSERT_TRUE(cmLogs("@@@ ScheddShutdown machine " + ScheddChild::machineName() + "\n", mark));
    std::vector<std::string> got;
    EXPECT_TRUE(waitUntil([&] { return (got = activeSchedds()).empty(); }, kWaitMs)) << ::testing::PrintToString(got);

    mark = cm.logText().size();
    ASSERT_TRUE(schedd.start()) << schedd.error();
    ASSERT_TRUE(cmLogs("@@@ ScheddReset machine " + ScheddChild::machineName() + "\n", mark));
    EXPECT_TRUE(waitUntil([&] { return (got = activeSchedds()) == here; }, kWaitMs)) << ::testing::PrintToString(got);
}

// Under the backfill scheduler with a step queued: root's request with 0x81 is served (the
// bookkeeping printed), one without 0x80 is of an unknown data type, a query record is no request
// of this kind; none is answered.
TEST_F(CmSmallRequestsTest, DaemonInformation) {
    scheduler_type = "BACKFILL";
    startCluster("GANTR_ADMIN = root\n");
    if (HasFatalFailure()) return;
    // The step is held by its owner, so that it waits in the queues and the step tree printed
    // below lists it (the case of starting steps is the next test's).
    const std::string job = submit("di", "#GN wall_clock_limit = 5:00\n#GN hold = user\n");
    ASSERT_FALSE(job.empty());
    // The step tree printed below holds the step only once the intake has queued it.
    ASSERT_TRUE(cm.waitForQueued(job + ".0", kWaitMs)) << cm.logText();

    auto mask = [](int value) {
        return [value](GnStream& s) {
            DaemonInfoParms p(0);
            p.get_ref(nullptr);
            p.data_type = value;
            return p.route(s) != 0;
        };
    };
    struct Case {
        const char* what;
        std::function<bool(GnStream&)> body;
        const char* line;
    } cases[] = {
        {"0x81", mask(0x81), "DAEMON_INFO: Got request for daemon info.\n"},
        {"0x01", mask(0x01), "DAEMON_INFO: Request for unknown data type.\n"},
        {"a query record",
         [](GnStream& s) {
             QueryParms q(0);
             q.get_ref(nullptr);
             q.queryFlags = 0x80;
             return q.route(s) != 0;
         },
         "DAEMON_INFO: Cannot receive command parameters.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t mark = cm.logText().size();
        std::vector<uint32_t> reply;
        EXPECT_FALSE(cm.request(NegotiatorChild::UNIX, 82, c.body, &reply)) << "an answer came";
        EXPECT_TRUE(cmLogs(c.line, mark)) << cm.logText().substr(mark);
        EXPECT_EQ(count(cm.logText().substr(mark), "DAEMON_INFO:"), 1) << cm.logText().substr(mark);
        // Only the served request prints the bookkeeping: the recount of each machine, the step
        // tree with the waiting step, and the inventory (the coordinator's sets are lines of the
        // scheduling category, which this central manager does not log).
        const bool served = std::string(c.what) == "0x81";
        const std::string out = cm.logText().substr(mark);
        for (const char* printed : {"BF PR: Analysis for machine ", "BF PR: global_step_path:\n", "BF PR:   - ",
                                    "BF PR: end of global_step_path\n", "BF PR: inventory, START\n",
                                    "BF PR: inventory, virtual space = V0..0\n"})
            EXPECT_EQ(out.find(printed) != std::string::npos, served) << printed << "\n" << out;
        EXPECT_EQ(out.find("mismatch"), std::string::npos) << out;
    }
}

// The bookkeeping printed while the backfill pass starts steps: a second thread sends daemon
// information requests one after the other while three steps are submitted and started on the
// machine's two initiators, the third once the first has ended. The recount of the machine
// agrees with its counters in every print: a start charges the machine and makes the step
// Pending under the locks that the printers hold for reading.
TEST_F(CmSmallRequestsTest, DaemonInformationDuringStartsShowsNoMismatch) {
    scheduler_type = "BACKFILL";
    startCluster("GANTR_ADMIN = root\n");
    if (HasFatalFailure()) return;
    std::atomic<bool> done{false};
    std::atomic<int> sent{0};
    std::thread requests([&] {
        // At most a thousand prints, some forty lines of the log each.
        while (!done && sent < 1000) {
            std::vector<uint32_t> reply;
            cm.request(NegotiatorChild::UNIX, 82,
                       [](GnStream& s) {
                           DaemonInfoParms p(0);
                           p.get_ref(nullptr);
                           p.data_type = 0x80;
                           return p.route(s) != 0;
                       },
                       &reply);
            sent++;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::vector<std::string> steps;
    for (int k = 0; k < 3; k++) steps.push_back(submitWaiting("w" + std::to_string(k)) + ".0");
    auto running = [&](int k) { return cmLogs("GN: Step " + steps[k] + ": Running from Schedd\n"); };
    EXPECT_TRUE(running(0) && running(1)) << cm.logText();
    std::ofstream(files.file("w0.go")) << "go\n";
    EXPECT_TRUE(running(2)) << cm.logText();
    for (const char* name : {"w1", "w2"}) std::ofstream(files.file(std::string(name) + ".go")) << "go\n";
    for (const std::string& step : steps) EXPECT_TRUE(cmLogs("Step " + step + " enqueued COMPLETED")) << cm.logText();
    done = true;
    requests.join();
    const std::string log = cm.logText();
    EXPECT_GT(count(log, "BF PR:   steps_running  (computed, real) = (2, 2)\n"), 0) << sent.load();
    EXPECT_EQ(log.find("mismatch"), std::string::npos) << log;
}
