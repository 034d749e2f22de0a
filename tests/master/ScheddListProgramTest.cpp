// The active job-queue daemon list of the built Gantr_master, run as root with a private
// munged: the master asks the central manager (a scripted peer in this process, on the
// configured central-manager port) for the active job-queue daemons while it holds the
// central-manager role, and hands the public ones out in rotating order to every request 15.
// Elsewhere than as root these tests skip.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "master/Master.h"
#include "master/MasterRun.h"
#include "model/Element.h"
#include "model/ElementArray.h"
#include "model/TypeCodes.h"
#include "stream/GnStream.h"
#include "support/DaemonStandIn.h"
#include "support/MungeDaemon.h"
#include "support/ScriptedPeer.h"
#include "support/Waiting.h"
#include "trans/TransSettings.h"
#include "util/Vector.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using Names = std::vector<std::string>;

// The answer of request 15 from the master at port: the names, or {"(no answer)"} / {"(bad)"}.
Names scheddList(int port) {
    ScriptedPeer::Reply r = ScriptedPeer::order("127.0.0.1", port, 15);
    if (!r.answered) return {"(no answer)"};
    std::unique_ptr<GnStream> s = r.stream();
    Element* e = nullptr;
    if (!Element::route_decode(*s, e) || !e) return {"(bad)"};
    Names out = {"(bad)"};
    auto* array = dynamic_cast<ElementArray*>(e);
    if (array && array->sub_type() == GN_STRING && array->vector()) {
        out.clear();
        auto* v = static_cast<Vector<string>*>(array->vector());
        for (int i = 0; i < v->size(); ++i) out.emplace_back((*v)[i].c_str());
    }
    e->deallocate();
    return out;
}

// The central manager's answer to 14: the names as string elements, then the ending integer
// unless the answer is to break off after them.
bool writeNames(GnStream& s, const Names& names, bool end) {
    for (const std::string& n : names) {
        Element* e = Element::allocate_string(string(n.c_str()));
        const int ok = e->route(s);
        e->deallocate();
        if (!ok) return false;
    }
    if (!end) return true;
    ElementInt ending(0);
    return ending.route(s) != 0;
}

// A master with a central-manager stand-in it starts (sleeping) and machine stanzas nodea to
// noded, of which nodeb and noded run public job-queue daemons. `role` puts this machine first
// in CENTRAL_MANAGER_LIST; else the central manager is 127.0.0.2.
struct ListRun {
    MasterRun run;
    DaemonStandIn cm{run.dir().file("negotiator")};
    int cm_port = ClusterDir::freePort(SOCK_STREAM, INADDR_ANY);
    pid_t pid = -1;

    bool start(bool role) {
        const std::string machines = std::string(MasterRun::kNoDaemons) +
                                     "nodea: type = machine\n"
                                     "nodeb: type = machine\n    schedd_public = TRUE\n"
                                     "nodec: type = machine\n    schedd_public = FALSE\n"
                                     "noded: type = machine\n    schedd_public = TRUE\n";
        run.writeConfig(std::string(role ? "CENTRAL_MANAGER_LIST = " + MasterRun::hostName() + "\n" : "") +
                            "NEGOTIATOR = " + cm.path() + "\nNEGOTIATOR_LOG = " + run.dir().file("log/NegotiatorLog") +
                            "\nNEGOTIATOR_STREAM_PORT = " + std::to_string(cm_port) + "\n",
                        machines);
        pid = run.start({"-f"}, {"GANTREL_MUNGE_SOCKET=" + TransSettings::current().munge_socket.str()});
        return pid > 0 && run.waitListening();
    }
};

class ScheddListProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { munge = MungeDaemon::startedOrNull(); }
    static void TearDownTestSuite() {
        delete munge;
        munge = nullptr;
    }
    void SetUp() override {
        if (!MasterRun::isRoot() || !munge) GTEST_SKIP() << "Gantr_master runs as root with a munged: run as root";
        TransSettings::current().munge_socket = munge->socket();
    }
    void TearDown() override { TransSettings::current().munge_socket.clear(); }
    static MungeDaemon* munge;
};
MungeDaemon* ScheddListProgramTest::munge = nullptr;

}  // namespace

// The master holding the role asks the central manager and hands out its list A, ghost, B, C,
// D (ghost: no such machine), which gives A, B, C, D, whose public B and D go out rotating.
// A reconfiguration starts the waits at 5 s again, the next one is doubled; an answer without
// names and one that breaks off leave the list as it was, and the next good answer replaces it.
// (Until the peer listens, the requests wait on the master's queue and then go together.)
TEST_F(ScheddListProgramTest, TheCentralManagersListIsHandedOutRotating) {
    ListRun r;
    ASSERT_TRUE(r.start(true)) << r.run.err() << r.run.log();
    // Before any answer the list is empty.
    EXPECT_EQ(scheddList(r.run.streamPort()), Names{}) << r.run.log();

    // The answers: the first list until the test sets the mark, then by arrival after it: no
    // names, a broken one, a new list.
    const std::vector<std::pair<Names, bool>> answers = {{{"nodea", "ghost", "nodeb", "nodec", "noded"}, true},
                                                         {{}, true},
                                                         {{"nodec"}, false},
                                                         {{"nodec", "noded"}, true}};
    std::mutex m;
    std::vector<SteadyClock::time_point> arrivals;
    size_t mark = SIZE_MAX;
    ScriptedPeer cm;
    ScriptedPeer::Answer a;
    a.write = [&](GnStream& s, const ScriptedPeer::Request&) {
        size_t k = 0;
        {
            std::lock_guard<std::mutex> g(m);
            arrivals.push_back(SteadyClock::now());
            if (arrivals.size() > mark) k = std::min(arrivals.size() - mark, answers.size() - 1);
        }
        return writeNames(s, answers[k].first, answers[k].second);
    };
    cm.answer(14, a);
    ASSERT_TRUE(cm.start(r.cm_port)) << cm.error();
    auto arrived = [&] {
        std::lock_guard<std::mutex> g(m);
        return arrivals;
    };

    // Every request so far answered and taken in.
    const std::string received4 = "Received 4 active schedds from central manager.\n";
    ASSERT_TRUE(waitUntil(
        [&] {
            const size_t n = MasterRun::count(r.run.log(), received4);
            return n > 0 && n == arrived().size();
        },
        60000))
        << r.run.log();
    const int port = r.run.streamPort();
    EXPECT_EQ(scheddList(port), (Names{"nodeb", "noded"}));
    EXPECT_EQ(scheddList(port), (Names{"noded", "nodeb"}));
    EXPECT_EQ(scheddList(port), (Names{"nodeb", "noded"}));
    EXPECT_EQ(scheddList(port), (Names{"noded", "nodeb"}));

    const size_t before = arrived().size();
    {
        std::lock_guard<std::mutex> g(m);
        mark = before;
    }
    // A reconfiguration: the next request well before the doubled wait (40 s by now) would
    // end. A request the queue still held from before may come at any moment, so only the
    // upper bound is read here; the periods themselves are the table of the timer's case below.
    const auto hup = SteadyClock::now();
    ASSERT_EQ(::kill(r.pid, SIGHUP), 0);
    ASSERT_TRUE(cm.waitFor(14, before + 1, 60000)) << r.run.log();
    {
        const auto t = arrived();
        EXPECT_LT(t[before] - hup, std::chrono::milliseconds(25000));
    }
    // The one after it breaks off; neither it nor the answer without names changed the list.
    ASSERT_TRUE(cm.waitFor(14, before + 2, 60000)) << r.run.log();
    ASSERT_TRUE(r.run.waitLog("Unable to receive active schedd name from central manager.\n", 30000)) << r.run.log();
    EXPECT_EQ(scheddList(port), (Names{"nodeb", "noded"}));
    EXPECT_EQ(MasterRun::count(r.run.log(), received4), before) << r.run.log();
    EXPECT_EQ(r.run.log().find("Received 1 active schedds"), std::string::npos) << r.run.log();

    // A new list with one public machine: that one name at every request.
    ASSERT_EQ(::kill(r.pid, SIGHUP), 0);
    ASSERT_TRUE(r.run.waitLog("Received 2 active schedds from central manager.\n", 60000)) << r.run.log();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(scheddList(port), Names{"noded"});
    EXPECT_NE(r.run.log().find("void Master::setActiveSchedds(SimpleVector<GnMachine*>&): Got active schedd list "
                               "write lock, value = "),
              std::string::npos);
}

// A master that does not hold the role asks nothing: the central manager hears its notice that
// no daemon runs here (169), and no request 14 follows. Its list stays empty.
TEST_F(ScheddListProgramTest, AMasterWithoutTheRoleAsksNothing) {
    ListRun r;
    ScriptedPeer cm;
    cm.answer(14, ScriptedPeer::Answer::none());
    // The central manager is 127.0.0.2 on the port the start-up report checks: the peer
    // listens once the master does, and the notice, tried again, reaches it then.
    ASSERT_TRUE(r.start(false)) << r.run.err() << r.run.log();
    ASSERT_TRUE(cm.start(r.cm_port)) << cm.error();
    // The notice is tried again on the queue's own schedule, some 30 s apart.
    ASSERT_TRUE(cm.waitFor(169, 1, 90000)) << r.run.log();
    // Longer than the first wait of the role's timer.
    std::this_thread::sleep_for(std::chrono::seconds(7));
    EXPECT_EQ(cm.count(14), 0u);
    EXPECT_EQ(scheddList(r.run.streamPort()), Names{});
}

// The waits double from 5 s to 10 minutes and stay there.
TEST(ScheddHostTimerTest, WaitsDoubleUpToTenMinutes) {
    std::vector<int> seen;
    for (int ms = ScheddHostTimer::kFirstPeriodMs, i = 0; i < 8; ++i) seen.push_back(ms = ScheddHostTimer::nextPeriod(ms));
    EXPECT_EQ(seen, (std::vector<int>{10000, 20000, 40000, 80000, 160000, 320000, 600000, 600000}));
    EXPECT_EQ(ScheddHostTimer::nextPeriod(599999), 600000);
    EXPECT_EQ(ScheddHostTimer::nextPeriod(700000), 700000);
}
