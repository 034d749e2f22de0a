// The marking of peer clusters on the main cluster of a scale-across set, in process: the down
// and up walks over the scale-across steps of "global_steppath" (their arrival states, their
// timers, the ClusterDown notices per job-queue daemon, the refetch), the requests for a peer
// already in the asked state, and the thread starters; and a down walk's notice sent over the
// wire to a real job-queue stand-in.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/model/ScaleAcrossStepData.h"
#include "cm/protocol/ClusterDownOutboundTx.h"
#include "cm/protocol/RefetchJobsOutboundTx.h"
#include "config/GnCluster.h"
#include "config/GnMCluster.h"
#include "support/CapturePrinter.h"
#include "support/PeerChild.h"
#include "support/QueuedSteps.h"
#include "support/ScriptedPeer.h"
#include "support/SuiteMunge.h"
#include "support/Waiting.h"

namespace {

// The orders queued on it, kept until the test lets them go.
class KeptOrders : public MachineQueue {
public:
    explicit KeptOrders(Machine* m) : MachineQueue(SCHEDD_STREAM, m) {}
    ~KeptOrders() override { let_go(); }
    int enqueue(OutboundTransAction* t, Machine*) override {
        t->get_ref("MachineQueue");
        t->enqueued(this);
        orders.push_back(t);
        return 1;
    }
    void let_go() {
        for (OutboundTransAction* t : orders) {
            t->dequeued();
            t->rel_ref("MachineQueue");
        }
        orders.clear();
    }
    // The ClusterDown notices queued, as "<cluster>: <id> <id> ...".
    std::vector<std::string> notices() const {
        std::vector<std::string> out;
        for (OutboundTransAction* t : orders)
            if (auto* n = dynamic_cast<ClusterDownOutboundTx*>(t)) {
                std::string s = std::string(n->cluster_name.c_str()) + ":";
                for (int i = 0; i < n->step_ids.size(); ++i) s += " " + std::string(n->step_ids[i].c_str());
                out.push_back(s);
            }
        return out;
    }
    std::vector<std::string> refetches() const {
        std::vector<std::string> out;
        for (OutboundTransAction* t : orders)
            if (auto* r = dynamic_cast<RefetchJobsOutboundTx*>(t))
                for (int i = 0; i < r->cluster_names.size(); ++i) out.push_back(r->cluster_names[i].c_str());
        return out;
    }
    std::vector<OutboundTransAction*> orders;
};

constexpr const char* kSchedd2 = "schedd2.example";

const char* kScaleAcross =
    "MULTICLUSTER = 1\nSCALE_ACROSS_SCHEDULING = TRUE\nSCALE_ACROSS_SCHEDULING_TIMEOUT = 60\n"
    "schedd.example: type = machine\nschedd2.example: type = machine\n"
    "main: type = cluster\n    local = TRUE\n    main_scale_across_cluster = TRUE\n    central_managers = cm.main\n"
    "east: type = cluster\n    allow_scale_across_jobs = TRUE\n    central_managers = cm.east\n"
    "west: type = cluster\n    allow_scale_across_jobs = TRUE\n    central_managers = cm.west\n";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ClusterStateTest : public QueuedSteps {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        configure(kScaleAcross);
        schedd2 = jobQueueMachine(kSchedd2);
        ASSERT_NE(schedd2, nullptr);
        kept = new KeptOrders(schedd);
        kept2 = new KeptOrders(schedd2);
        schedd->scheddOrderQueue(kept);
        schedd2->scheddOrderQueue(kept2);
        east = GnConfig::this_cluster->getRemoteCluster(string("east"));
        west = GnConfig::this_cluster->getRemoteCluster(string("west"));
        ASSERT_NE(east, nullptr);
        ASSERT_NE(west, nullptr);
        ASSERT_TRUE(GnConfig::this_cluster->isScaleAcrossMain());
    }
    void TearDown() override {
        for (cmStep* s : all) {
            if (s->_scale_across_step_data) s->_scale_across_step_data->_arrival_states.stopTimer();
            if (s->state_code != Step::TERMINATED) s->state_code = Step::IDLE;
        }
        schedd->scheddOrderQueue(nullptr);
        schedd2->scheddOrderQueue(nullptr);
        delete kept;
        delete kept2;
        if (east) east->rel_ref(nullptr);
        if (west) west->rel_ref(nullptr);
        schedd2->scheddQueue()->purgeAll();
        QueuedSteps::TearDown();
        if (Machine* m = Machine::find_machine(kSchedd2, 0)) Machine::remove_machine(m);
    }
    // The library's part: the first contact with the peer's central manager was made.
    static void contactMade(GnMCluster* c) {
        c->cluster_cm_lock.p();
        c->flags |= GnMCluster::CONTACT;
        c->cluster_cm_lock.v();
    }
    // A scale-across step of a job on `machine` in `state`, in "global_steppath", with the given
    // arrival states of east and west (NOT_FOUND: no entry).
    cmStep* saStep(cmJob* j, const char* name, int state, ScaleAcross::ArrivalState e, ScaleAcross::ArrivalState w) {
        cmStep* s = step(j, name, Step::IDLE);
        s->stepVars()->flags |= StepVars::SCALE_ACROSS;
        add(s);
        // The walks read only the state; the queues keep the step Idle.
        s->state_code = state;
        EXPECT_NE(s->_scale_across_step_data, nullptr);
        ScaleAcrossClusterStates& st = states(s);
        if (e != ScaleAcross::NOT_FOUND) st.state(east, e);
        if (w != ScaleAcross::NOT_FOUND) st.state(west, w);
        return s;
    }
    cmJob* jobOn(const char* id, const char* machine) {
        cmJob* j = job(id);
        j->scheddHost = machine;
        return j;
    }
    static ScaleAcrossClusterStates& states(cmStep* s) { return s->_scale_across_step_data->_arrival_states; }
    static bool armed(cmStep* s) { return states(s).timer.is_running(); }

    cmMachine* schedd2 = nullptr;
    KeptOrders* kept = nullptr;
    KeptOrders* kept2 = nullptr;
    GnMCluster* east = nullptr;
    GnMCluster* west = nullptr;
};

using S = ScaleAcross;

// The same walks with the job-queue machine's orders on its own stream queue, to the stand-in
// job-queue daemon Gantr_schedd at 127.0.0.2; a ScriptedPeer plays the central manager that the
// stand-in reports to at its start, and this process sends as that central manager.
class ClusterDownWireTest : public ClusterStateTest {
protected:
    static constexpr int kWaitMs = 60000;
    static constexpr const char* kStandIn = "gn-schedd";

    void SetUp() override {
        schedd_child.writeHosts(std::string("127.0.0.2 ") + kStandIn + "\n");
        schedd_child.configure("", "    schedd_runs_here = FALSE\n",
                               std::string(kStandIn) + ": type = machine\n    schedd_runs_here = TRUE\n");
        ASSERT_TRUE(schedd_child.useHere()) << schedd_child.error();
        central = std::make_unique<ScriptedPeer>();
        central->answerAsCentralManager();
        ASSERT_TRUE(central->start(schedd_child.cmPort())) << central->error();
        ASSERT_TRUE(schedd_child.start({}, kStandIn)) << schedd_child.error();
        ASSERT_TRUE(central->waitFor(22, 1, kWaitMs));
        // The scale-across configuration replaces the stand-in's in this process; the orders
        // are still signed with the stand-in's munged, which useHere put in force.
        ClusterStateTest::SetUp();
        if (HasFatalFailure()) return;
        schedd->scheddOrderQueue(nullptr);
        schedd->scheddQueue()->setDestination("127.0.0.2", schedd_child.port());
    }
    void TearDown() override {
        if (kept) ClusterStateTest::TearDown();
        schedd_child.stop(SIGTERM, kStandIn);
        central.reset();
        EXPECT_EQ(schedd_child.output().find("Sanitizer"), std::string::npos) << schedd_child.output();
    }

    MungeInForce munge_in_force;
    ScheddChild schedd_child;
    std::unique_ptr<ScriptedPeer> central;
};

}  // namespace

// The down walk of east: a Pending step that east holds (SENT) and west confirmed (RECEIVED)
// times east out, asks west again, arms its timer and goes into its daemon's notice; an Idle
// step only times east out; a step east never got, and an ordinary step without scale-across
// data, are passed over. Two steps of one daemon travel in one notice in tree order, a step of
// another daemon in a notice of its own.
TEST_F(ClusterStateTest, TheDownWalkTimesThePeerOutAndNotifiesEachDaemonOnce) {
    cmJob* j1 = jobOn("schedd.example.1", kSchedd);
    cmJob* j2 = jobOn("schedd2.example.2", kSchedd2);
    struct Case {
        cmStep* step;
        S::ArrivalState east_after, west_after;
        bool armed;
    } cases[] = {
        {saStep(j1, "0", Step::PENDING, S::SENT, S::RECEIVED), S::TIMEOUT, S::SENT, true},
        {saStep(j1, "1", Step::PENDING, S::RECEIVED, S::RECEIVED), S::TIMEOUT, S::SENT, true},
        {saStep(j1, "2", Step::IDLE, S::SENT, S::RECEIVED), S::TIMEOUT, S::RECEIVED, false},
        {saStep(j1, "3", Step::PENDING, S::NOT_FOUND, S::RECEIVED), S::NOT_FOUND, S::RECEIVED, false},
        {saStep(j1, "4", Step::PENDING, S::NOT_SENT, S::RECEIVED), S::NOT_SENT, S::RECEIVED, false},
        {saStep(j2, "0", Step::PENDING, S::TIMEOUT, S::RECEIVED), S::TIMEOUT, S::SENT, true},
    };
    // An ordinary step the main cluster holds has no arrival states; the walk passes over it.
    cmStep* plain = add(j1, "5");
    plain->state_code = Step::PENDING;
    ASSERT_EQ(plain->_scale_across_step_data, nullptr);
    east->set_cluster_up(true);

    ScopedCapture log(D_SCALEACROSS | D_FULLDEBUG);
    process.markClusterDown(east);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step->id().c_str());
        EXPECT_EQ(states(c.step).stateOf(east), c.east_after);
        EXPECT_EQ(states(c.step).stateOf(west), c.west_after);
        EXPECT_EQ(armed(c.step), c.armed);
    }
    EXPECT_FALSE(east->flagIsSet(GnMCluster::UP));
    EXPECT_EQ(kept->notices(), std::vector<std::string>{"east: schedd.example.1.0 schedd.example.1.1"});
    EXPECT_EQ(kept2->notices(), std::vector<std::string>{"east: schedd2.example.2.0"});
    const std::string text = log->all();
    EXPECT_TRUE(has(text, "void cm::markClusterDown(GnMCluster*): Cluster east is marked DOWN.\n")) << text;
    EXPECT_TRUE(has(text, "SA: ScaleAcrossStepCluster::state(schedd.example.1.0, east) SENT->TIMEOUT\n")) << text;
    EXPECT_TRUE(has(text, "SA: ScaleAcrossStepCluster::state(schedd.example.1.0, west) RECEIVED->SENT\n")) << text;
    EXPECT_TRUE(has(text, "SA: Timer started for schedd.example.1.0. Will timeout in 60 seconds\n")) << text;
    EXPECT_FALSE(has(text, "Timer started for schedd.example.1.2.")) << text;
}

// The up walk of east. Without contact (a reset) every Idle step gets NOT_SENT for east, an
// entry made where there was none; nothing is armed and no refetch is asked. With contact an
// Idle step east timed out is SENT again and armed, a Running one keeps TIMEOUT but is armed, a
// step in NOT_SENT is left, and the job-queue daemons are asked to send east's jobs again.
TEST_F(ClusterStateTest, TheUpWalkReArmsWithContactAndOnlyMarksNotSentWithout) {
    schedd->cm_flags |= cmMachine::SCHEDD_UP | cmMachine::SCHEDD_HEARD_FROM;
    cmJob* j = jobOn("schedd.example.1", kSchedd);
    struct Case {
        bool contact;
        int state;
        S::ArrivalState before, after;
        bool armed;
    } cases[] = {
        {false, Step::IDLE, S::NOT_FOUND, S::NOT_SENT, false},
        {false, Step::IDLE, S::TIMEOUT, S::NOT_SENT, false},
        {false, Step::RUNNING, S::TIMEOUT, S::TIMEOUT, false},
        {true, Step::IDLE, S::TIMEOUT, S::SENT, true},
        {true, Step::RUNNING, S::TIMEOUT, S::TIMEOUT, true},
        {true, Step::IDLE, S::NOT_SENT, S::NOT_SENT, false},
        {true, Step::IDLE, S::NOT_FOUND, S::NOT_FOUND, false},
    };
    int n = 0;
    for (const bool contact : {false, true}) {
        SCOPED_TRACE(contact ? "contact made" : "no contact");
        std::vector<std::pair<const Case*, cmStep*>> made;
        for (const Case& c : cases)
            if (c.contact == contact)
                made.push_back({&c, saStep(j, std::to_string(n++).c_str(), c.state, c.before, S::NOT_FOUND)});
        if (contact) contactMade(east);
        process.markClusterUp(east);
        for (auto& [c, s] : made) {
            SCOPED_TRACE(s->id().c_str());
            EXPECT_EQ(states(s).stateOf(east), c->after);
            EXPECT_EQ(armed(s), c->armed);
            // Out of the way of the next round: no entry, nothing to change.
            states(s).stopTimer();
            states(s).clear();
        }
        EXPECT_EQ(kept->refetches(), contact ? std::vector<std::string>{"east"} : std::vector<std::string>{});
        EXPECT_TRUE(east->flagIsSet(GnMCluster::UP));
        east->set_cluster_up(false);
    }
}

// A request for a peer already in that state: the starters start nothing, markClusterUp logs
// "already up" and asks for no contact, markClusterDown "already down"; set_cluster_up marks
// the up state's field changed either way.
TEST_F(ClusterStateTest, APeerAlreadyInTheAskedStateIsLeftAlone) {
    contactMade(east);
    east->set_cluster_up(true);
    {
        ScopedCapture log(D_ALWAYS | D_SCALEACROSS | D_THREAD);
        process.startClusterUpThread(east);
        process.markClusterUp(east);
        const std::string text = log->all();
        EXPECT_FALSE(has(text, "Starting thread")) << text;
        EXPECT_TRUE(has(text, "void cm::markClusterUp(GnMCluster*): Cluster east is already up. No action taken.\n"))
            << text;
        EXPECT_FALSE(has(text, "contact with the central manager of cluster east")) << text;
    }
    west->set_cluster_up(false);
    {
        ScopedCapture log(D_ALWAYS | D_SCALEACROSS | D_THREAD);
        process.startClusterDownThread(west);
        process.markClusterDown(west);
        const std::string text = log->all();
        EXPECT_FALSE(has(text, "Starting thread")) << text;
        EXPECT_TRUE(has(text, "void cm::markClusterDown(GnMCluster*): Cluster west is already down. No action taken.\n"))
            << text;
    }
    GnMCluster fresh;
    EXPECT_FALSE(fresh.isChanged(SPEC_MCLUSTER_UP));
    EXPECT_FALSE(fresh.set_cluster_up(false));
    EXPECT_TRUE(fresh.isChanged(SPEC_MCLUSTER_UP));
}

// The starters on their threads: an up request without contact only asks for contact; with it
// the up thread marks the peer up; a down request marks it down; a reset of a peer that is up
// walks down, then up; a reset of a peer that is down only up.
TEST_F(ClusterStateTest, TheStartersMarkThePeerOnThreadsOfTheirOwn) {
    const int refs = east->display_ref();
    ScopedCapture log(D_ALWAYS | D_SCALEACROSS);
    auto logged = [&](const std::string& line) {
        return waitUntil([&] { return has(log->all(), line); }, 60000);
    };
    process.startClusterUpThread(east);
    // The fixture names no inbound job-queue machine for east: the request is made and refused.
    EXPECT_TRUE(has(log->all(), "requestRemoteCMContact(GnMCluster*): No inbound schedd is configured for remote "
                                "cluster east."))
        << log->all();
    EXPECT_FALSE(has(log->all(), "SA: Starting thread to mark cluster east to UP state.\n"));
    EXPECT_FALSE(east->flagIsSet(GnMCluster::UP));

    contactMade(east);
    process.startClusterUpThread(east);
    EXPECT_TRUE(logged("SA: Starting thread to mark cluster east to UP state.\n"));
    EXPECT_TRUE(logged("Cluster east is marked UP.\n")) << log->all();
    EXPECT_TRUE(east->flagIsSet(GnMCluster::UP));

    process.startClusterDownThread(east);
    EXPECT_TRUE(logged("Cluster east is marked DOWN.\n")) << log->all();
    EXPECT_FALSE(east->flagIsSet(GnMCluster::UP));

    const size_t before = log->all().size();
    process.startResetClusterThread(east);
    EXPECT_TRUE(logged("SA: Starting thread to reset cluster east state.\n"));
    EXPECT_TRUE(waitUntil([&] { return east->flagIsSet(GnMCluster::UP); }, 60000));
    EXPECT_TRUE(logged("Cluster east is marked UP.\n"));
    std::string reset = log->all().substr(before);
    EXPECT_FALSE(has(reset, "Attempting to mark cluster east DOWN")) << reset;

    const size_t second = log->all().size();
    process.startResetClusterThread(east);
    ASSERT_TRUE(waitUntil([&] { return has(log->all().substr(second), "Cluster east is marked UP.\n"); }, 60000));
    reset = log->all().substr(second);
    EXPECT_LT(reset.find("Cluster east is marked DOWN.\n"), reset.find("Cluster east is marked UP.\n")) << reset;
    // Every thread gave its reference back.
    EXPECT_TRUE(waitUntil([&] { return east->display_ref() == refs; }, 60000)) << east->display_ref();
}

// East marked down while two Pending steps of one job wait for its confirmation: the walk's one
// notice reaches the real job-queue stand-in, which logs the cluster and both step ids in tree
// order and answers; the sender logs the acknowledgement.
TEST_F(ClusterDownWireTest, TheDownWalksNoticeIsLoggedByTheJobQueueStandIn) {
    cmJob* j = jobOn("schedd.example.1", kSchedd);
    saStep(j, "0", Step::PENDING, S::SENT, S::RECEIVED);
    saStep(j, "1", Step::PENDING, S::RECEIVED, S::RECEIVED);
    east->set_cluster_up(true);
    const std::string standin_log = schedd_child.logFile(kStandIn);
    const size_t mark = DaemonChild::fileSize(standin_log);

    ScopedCapture log(D_ALWAYS | D_FULLDEBUG | D_SCALEACROSS);
    process.markClusterDown(east);
    EXPECT_TRUE(waitUntil(
        [&] {
            return has(log->all(),
                       "virtual void ClusterDownOutboundTx::do_command(): Received ack=0 from MachineDown for cluster "
                       "east\n");
        },
        kWaitMs))
        << log->all() << DaemonChild::slurp(standin_log).substr(mark);
    EXPECT_TRUE(DaemonChild::waitForText(standin_log,
                                         "Order ClusterDown (187) from " + PeerChild::machineName() +
                                             ": cluster east, steps schedd.example.1.0 schedd.example.1.1.\n",
                                         mark, kWaitMs))
        << DaemonChild::slurp(standin_log).substr(mark);
}
