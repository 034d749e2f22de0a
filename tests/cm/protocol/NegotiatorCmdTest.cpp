// The central manager's command table, the start bookkeeping of the job-queue daemon and
// collector bases, and the master's notice of the daemons that run on its machine.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/protocol/CollectorCmd.h"
#include "cm/core/NegotiatorCommands.h"
#include "cm/protocol/NegotiatorCmd.h"
#include "cm/protocol/ScheddStatusCmd.h"
#include "cm/core/cm.h"
#include "cm/model/cmMachine.h"
#include "config/GnCluster.h"
#include "config/GnMCluster.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"
#include "support/ConfigFile.h"
#include "support/DaemonChild.h"
#include "support/DaemonIdentity.h"
#include "support/LogText.h"
#include "support/XdrWords.h"
#include "trans/CommandDriver.h"
#include "trans/CommandSenders.h"
#include "trans/CommandTable.h"
#include "trans/MachineQueue.h"
#include "trans/TransActionCounter.h"
#include "trans/TransactionName.h"

namespace {

// The ids the central manager serves and the names they are registered under.
struct Entry {
    int id;
    const char* name;
};
const Entry kServed[] = {
    {7, "JobNew"},
    {8, "JobRemoved"},
    {9, "JobStarted"},
    {10, "JobCompleted"},
    {11, "JobRejected"},
    {12, "JobVacated"},
    {14, "GetActiveScheddsCmd"},
    {36, "ProtocolReset"},
    {18, "QueryClusters"},
    {19, "ScheddInfo"},
    {20, "StartdInfo"},
    {21, "CleanMachCmd"},
    {22, "ScheddReset"},
    {23, "ScheddInfo"},
    {24, "ScheddShutdown"},
    {27, "StartdShutdown"},
    {31, "QueryJobs"},
    {32, "QueryMachines"},
    {35, "ModifyJob"},
    {38, "Prio"},
    {39, "Remove"},
    {40, "Hold"},
    {41, "OrderUser"},
    {42, "OrderJob"},
    {45, "Drain"},
    {46, "Resume"},
    {47, "Flush"},
    {82, "DaemonInfo"},
    {84, "Start"},
    {85, "DrainClass"},
    {86, "ResumeClass"},
    {90, "StepLimitCmd"},
    {93, "CkptUpdate"},
    {95, "PreemptJob"},
    {98, "PreemptedJob"},
    {99, "ResumedJob"},
    {114, "StartingJob"},
    {119, "QueryClasses"},
    {120, "SendAllAdapters"},
    {123, "MakeReservation"},
    {124, "ChangeReservation"},
    {125, "RemoveReservation"},
    {126, "JobBind"},
    {127, "QueryReservations"},
    {132, "ReservationSync"},
    {134, "RunScheduler"},
    {143, "MoveJob"},
    {147, "QueryJobSchedd"},
    {150, "QueryMeshara"},
    {153, "sendFairShareData"},
    {154, "QueryFairShare"},
    {155, "FairShareOrder"},
    {156, "MoveSpoolJobs"},
    {169, "SendDaemonsRunsHere"},
    {170, "Dumplogs"},
    {171, "RecurringJobArrived"},
    {172, "MetaCmd"},
    {174, "RemoteJobRejected"},
    {175, "RemoteJobStarted"},
    {176, "RemoteJobRemoved"},
    {177, "RemoteJobVacated"},
    {178, "RemoteJobCompleted"},
    {179, "RemoteStartingJob"},
    {180, "RemoteScheddReset"},
    {183, "DistributeFailCmd"},
    {184, "PollingLocalCMCmd"},
    {185, "LocalCMResetCmd"},
    {186, "LocalCMShutdownCmd"},
    {206, "SendHeartbeatStatus"},
};

constexpr CommandSenders::Class DAEMON = CommandSenders::DAEMON;
constexpr CommandSenders::Class ADMINISTRATOR = CommandSenders::ADMINISTRATOR;
constexpr CommandSenders::Class ADMINISTRATOR_OR_DAEMON = CommandSenders::ADMINISTRATOR_OR_DAEMON;
constexpr CommandSenders::Class ANY_USER = CommandSenders::ANY_USER;

// Who may send each id the central manager serves: the daemons' reports, status and notices
// come from daemons (root or the daemon account), the relayed ones from the main cluster's
// central manager, a daemon too; machine cleaning from anyone (the handler refuses all but an
// administrator); flush, resume and the
// log dump from an administrator or a daemon; the queries and the users' requests on steps from
// any user.
struct Who {
    int id;
    CommandSenders::Class senders;
};
const Who kWho[] = {
    {7, DAEMON},
    {8, DAEMON},
    {9, DAEMON},
    {10, DAEMON},
    {11, DAEMON},
    {12, DAEMON},
    {14, DAEMON},
    {36, DAEMON},
    {18, ANY_USER},
    {19, DAEMON},
    {20, DAEMON},
    {21, ANY_USER},
    {22, DAEMON},
    {23, DAEMON},
    {24, DAEMON},
    {27, DAEMON},
    {31, ANY_USER},
    {32, ANY_USER},
    {35, ANY_USER},
    {38, ANY_USER},
    {39, ANY_USER},
    {40, ANY_USER},
    {41, ANY_USER},
    {42, ANY_USER},
    {45, ADMINISTRATOR_OR_DAEMON},
    {46, ADMINISTRATOR_OR_DAEMON},
    {47, ADMINISTRATOR_OR_DAEMON},
    {82, ADMINISTRATOR_OR_DAEMON},
    {84, ANY_USER},
    {85, ADMINISTRATOR_OR_DAEMON},
    {86, ADMINISTRATOR_OR_DAEMON},
    {90, DAEMON},
    {93, DAEMON},
    {95, ANY_USER},
    {98, DAEMON},
    {99, DAEMON},
    {114, DAEMON},
    {119, ANY_USER},
    {120, DAEMON},
    {123, DAEMON},
    {124, ANY_USER},
    {125, ANY_USER},
    {126, ANY_USER},
    {127, ANY_USER},
    {132, DAEMON},
    {134, ANY_USER},
    {143, ANY_USER},
    {147, ANY_USER},
    {150, ANY_USER},
    {153, DAEMON},
    {154, ANY_USER},
    {155, ANY_USER},
    {156, DAEMON},
    {169, DAEMON},
    {170, ADMINISTRATOR_OR_DAEMON},
    {171, DAEMON},
    {172, DAEMON},
    {174, DAEMON},
    {175, DAEMON},
    {176, DAEMON},
    {177, DAEMON},
    {178, DAEMON},
    {179, DAEMON},
    {180, DAEMON},
    {183, DAEMON},
    {184, DAEMON},
    {185, DAEMON},
    {186, DAEMON},
    {206, DAEMON},
};

const Who* who(int id) {
    for (const Who& w : kWho)
        if (w.id == id) return &w;
    return nullptr;
}

const Entry* served(int id) {
    for (const Entry& e : kServed)
        if (e.id == id) return &e;
    return nullptr;
}

// A process object that records the threads it is asked to start for peer clusters.
class RecordingCm : public cm {
public:
    void startClusterUpThread(GnMCluster* c) override { up_threads.push_back(c->name().str()); }
    std::vector<std::string> up_threads;
};

int g_served = 0;

class ScheddRequest : public InboundScheddTransAction {
public:
    using InboundScheddTransAction::InboundScheddTransAction;
    void do_command() override { ++g_served; }
};

class StatusRequest : public InboundColTransAction {
public:
    using InboundColTransAction::InboundColTransAction;
    void do_command() override { ++g_served; }
};

class NegotiatorCmdTest : public ::testing::Test {
protected:
    void SetUp() override { g_served = 0; }
    ~NegotiatorCmdTest() override {
        for (cmMachine* m : machines) {
            m->scheddQueue()->purgeAll();
            m->scheddQueue()->waitIdle(10000);
            Machine::remove_machine(m);
            m->rel_ref(nullptr);
        }
    }
    // A registered machine of that name whose job-queue daemon orders go nowhere.
    cmMachine* machine(const std::string& name) {
        cmMachine* m = dynamic_cast<cmMachine*>(Machine::get_machine(name.c_str()));
        EXPECT_NE(m, nullptr);
        machines.push_back(m);
        m->scheddQueue()->setDestination("127.0.0.1", ClusterDir::freePort());
        m->scheddQueue()->setRetryDelay(600000);
        return m;
    }
    // Runs a request of class T with that command id from the machine; the stream is empty.
    template <class T>
    void run(cmMachine* m, int id) {
        std::unique_ptr<GnStream> s = decodingStream({});
        // As the listener leaves it after the connection's first record.
        s->setCommandWord(static_cast<uint32_t>(id));
        s->setPeerRouteFlag(static_cast<uint32_t>(id));
        CommandDriver<T>::run(*s, m, nullptr);
    }
    // The main cluster of a scale-across set that this cluster belongs to as a local one.
    void loadScaleAcross() {
        ASSERT_EQ(
            config.load("MULTICLUSTER = 1\nme: type = cluster\n  local = TRUE\n  allow_scale_across_jobs = TRUE\n"
                        "main: type = cluster\n  central_managers = cm.main\n  main_scale_across_cluster = TRUE\n"),
            1);
    }

    ConfigFile config;
    RecordingCm process;
    std::vector<cmMachine*> machines;
};

constexpr int kMarks = cmMachine::SCHEDD_CONNECTED | cmMachine::SCHEDD_UP | cmMachine::SCHEDD_HEARD_FROM;

}  // namespace

TEST(NegotiatorCommandTableTest, HoldsOnlyTheServedIdsUnderTheirNames) {
    ASSERT_EQ(sizeof kServed / sizeof kServed[0], 69u);
    CommandTable table(GN_MAX_COMMAND + 1);
    registerNegotiatorCommands(table);
    int registered = 0;
    for (int id = 0; id <= GN_MAX_COMMAND; ++id) {
        SCOPED_TRACE(id);
        const Entry* e = served(id);
        if (!table.driver(id)) continue;
        ++registered;
        ASSERT_NE(e, nullptr) << "an id the central manager does not serve has a driver";
        EXPECT_EQ(table.name(id), e->name);
    }
    EXPECT_GE(registered, 1);
    EXPECT_NE(table.driver(169), nullptr);
    EXPECT_NE(table.driver(170), nullptr);
    for (int id : {13, 15, 67, 173, 207}) EXPECT_EQ(table.driver(id), nullptr) << id;
}

TEST_F(NegotiatorCmdTest, DaemonsRunHereAreStoredWithTheirChangeBits) {
    ScopedCapture log(D_ALWAYS | D_COMMAND);
    struct Case {
        const char* name;
        std::vector<uint32_t> body;
        int startd, schedd;
        bool startd_changed, schedd_changed;
        int failed;
    } cases[] = {
        {"both", Words().i(1).i(0).w, 1, 0, true, false, 0},
        {"the second missing", Words().i(0).w, 0, -1, false, true, 1},
        {"none", {}, -1, -1, true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cmMachine* m = machine(std::string("runs-here-") + c.name);
        std::unique_ptr<GnStream> s = decodingStream(c.body);
        EXPECT_EQ(CommandDriver<SendCMDaemonsRunsHereInboundTransaction>::run(*s, m, nullptr), 0);
        EXPECT_EQ(m->startd_runs_here(), c.startd);
        EXPECT_EQ(m->schedd_runs_here(), c.schedd);
        EXPECT_EQ(m->isChanged(25087), c.startd_changed);
        EXPECT_EQ(m->isChanged(25074), c.schedd_changed);
        EXPECT_EQ(m->transactionCounter().getCount(TransActionCounter::INBOUND), 1);
        EXPECT_EQ(m->transactionCounter().getCount(TransActionCounter::FAILED_INBOUND), c.failed);
    }
    EXPECT_EQ(count(log->all(), "@@@ SendDaemonsRunsHere\n"), 3);
    EXPECT_TRUE(has(log->all(), "Could not receive schedd_runs_here from runs-here-the second missing\n"));
    EXPECT_EQ(count(log->all(), "Could not receive startd_runs_here from"), 1);

    // A sender that is no known machine changes nothing.
    cmMachine* ghost = makeMachine("runs-here-ghost");
    std::unique_ptr<GnStream> s = decodingStream(Words().i(1).i(1).w);
    CommandDriver<SendCMDaemonsRunsHereInboundTransaction>::run(*s, ghost, nullptr);
    EXPECT_TRUE(has(log->all(), "Cannot find machine runs-here-ghost to set startd/schedd runs here!\n"));
    EXPECT_EQ(ghost->startd_runs_here(), 0);
    ghost->rel_ref(nullptr);
}

// A job-queue daemon's request marks it heard from and connected, and up only from state 0; a
// fenced daemon is not marked; a relayed report marks nothing on its sender. The request runs
// in every case, and its end asks for a dispatch cycle.
TEST_F(NegotiatorCmdTest, JobQueueRequestMarksItsDaemon) {
    loadScaleAcross();
    struct Case {
        const char* name;
        int id;
        int state;
        bool fenced;
        int marks;
    } cases[] = {
        {"state 0", 9, SCHEDD_AVAIL, false, kMarks},
        {"down", 9, SCHEDD_DOWN, false, cmMachine::SCHEDD_CONNECTED | cmMachine::SCHEDD_HEARD_FROM},
        {"fenced", 9, SCHEDD_AVAIL, true, 0},
        {"relayed 174", 174, SCHEDD_AVAIL, false, 0},
        {"relayed 179", 179, SCHEDD_AVAIL, false, 0},
    };
    process.Max_CM_cycle_delay = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cmMachine* m = machine(std::string("sd-") + c.name);
        m->schedd_state(c.state);
        m->fenced(c.fenced ? 1 : 0);
        int before = g_served;
        process.work_flag = 1;
        process.dispatch_event.reset();
        run<ScheddRequest>(m, c.id);
        EXPECT_EQ(g_served, before + 1);
        EXPECT_EQ(m->cm_flags & kMarks, c.marks);
        EXPECT_EQ(process.work_flag, 0);
        EXPECT_TRUE(process.dispatch_event.isPosted());
    }
    // The relayed ones note nothing before their handler has checked the sender.
    EXPECT_TRUE(process.up_threads.empty());
}

// A relay that passed its sender check starts the up thread of the main cluster while it is
// marked down; a relayed reset from a host that is not the main cluster's central manager is
// refused by its handler and starts nothing.
TEST_F(NegotiatorCmdTest, RelayedRequestStartsTheMainClusterUpThreadOnlyWhileItIsDown) {
    loadScaleAcross();
    cmMachine* stranger = machine("sd-relay");
    run<ScheddResetCommand>(stranger, 180);
    EXPECT_TRUE(process.up_threads.empty());
    noteRelayFromMainCluster("test");
    GnMCluster* main = GnConfig::this_cluster->getMainCluster();
    ASSERT_NE(main, nullptr);
    main->set_cluster_up(true);
    noteRelayFromMainCluster("test");
    main->rel_ref(nullptr);
    EXPECT_EQ(process.up_threads, std::vector<std::string>{"main"});

    // Without a main cluster nothing is started.
    ASSERT_EQ(config.load("SCHEDD_STREAM_PORT = 9605\n"), 1);
    noteRelayFromMainCluster("test");
    EXPECT_EQ(process.up_threads.size(), 1u);
}

TEST_F(NegotiatorCmdTest, StatusRequestSetsTheCollectorContactFlagButARelayedResetDoesNot) {
    loadScaleAcross();
    cmMachine* relayed = machine("col-relayed");
    run<StatusRequest>(relayed, 180);
    EXPECT_EQ(relayed->cm_flags & cmMachine::SCHEDD_HEARD_FROM, 0);
    EXPECT_TRUE(process.up_threads.empty());
    for (int id : {20, 22, 23}) {
        cmMachine* m = machine("col-" + std::to_string(id));
        run<StatusRequest>(m, id);
        EXPECT_EQ(m->cm_flags & kMarks, cmMachine::SCHEDD_HEARD_FROM) << id;
    }
    EXPECT_EQ(g_served, 4);
}

// Every entry of the command table, served as the listener hands a request over (dispatch, once
// the first record's header is read): from a plain user's connection each one but the queries
// is refused and logged with the command, the sending machine and the user, reaches no
// transaction, is not answered and changes nothing on the sending machine; from the identity it
// takes it reaches its transaction. An administrator is no daemon, and a daemon no
// administrator.
TEST_F(NegotiatorCmdTest, EveryCommandIsCheckedAgainstItsSendersBeforeItsTransaction) {
    process.setCommandTable(new CommandTable(GN_MAX_COMMAND + 1));
    registerNegotiatorCommands(*process.commandTable());
    struct Sender {
        const char* what;
        std::string user;
        bool admin;
    } const plain{"plain", "plainuser", false}, admin{"admin", "boss", true}, daemon{"daemon", daemonUserName(), false};
    int entries = 0;
    for (int id = 0; id <= GN_MAX_COMMAND; ++id) {
        if (!process.commandTable()->driver(id)) continue;
        ++entries;
        const Who* w = who(id);
        ASSERT_NE(w, nullptr) << id << " is served, but who may send it is not said here";
        for (const Sender* from : {&plain, &admin, &daemon}) {
            SCOPED_TRACE(std::to_string(id) + " from " + from->what);
            const bool takes =
                w->senders == ANY_USER ||
                (from == &admin && (w->senders == ADMINISTRATOR || w->senders == ADMINISTRATOR_OR_DAEMON)) ||
                (from == &daemon && (w->senders == DAEMON || w->senders == ADMINISTRATOR_OR_DAEMON));
            // A machine of its own, so that its state shows what the request did.
            cmMachine* m = machine("senders-" + std::to_string(id) + "-" + from->what);
            m->startdQueue()->setDestination("127.0.0.1", ClusterDir::freePort());
            m->startdQueue()->setRetryDelay(600000);
            const int flags = m->cm_flags;
            ScopedCapture log(D_ALWAYS);
            std::unique_ptr<GnStream> s = decodingStream(std::vector<uint32_t>{});
            s->setCommandWord(static_cast<uint32_t>(id));
            s->setPeerRouteFlag(static_cast<uint32_t>(id));
            s->setIdentity(string(from->user.c_str()), from->admin, string((from->user + " (test)").c_str()));
            process.dispatch(*s, m, nullptr);
            EXPECT_EQ(m->transactionCounter().getCount(TransActionCounter::INBOUND), takes ? 1 : 0);
            const std::string refusal = "Command " + std::to_string(id) + " (" +
                                        process.commandTable()->name(id).str() + ") from " + m->name().str() +
                                        " refused: ";
            EXPECT_EQ(has(log->all(), refusal), !takes) << log->all();
            if (takes) continue;
            EXPECT_TRUE(has(log->all(), "; the sender is " + from->user + " (test).\n")) << log->all();
            EXPECT_EQ(count(log->all(), " refused: "), 1) << log->all();
            EXPECT_EQ(m->cm_flags, flags);
            EXPECT_TRUE(s->output().empty());
        }
    }
    EXPECT_EQ(entries, static_cast<int>(sizeof kWho / sizeof kWho[0]));
}
