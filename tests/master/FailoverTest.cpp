// The manager roles in the test process: the master object set up from a configuration, a
// manual clock that the tests move on (the role timers tick when it says), the manager daemons
// as stand-in programs, the administrator mail as a recording script and the role logic's
// transactions recorded where the master would queue them.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/CmFile.h"
#include "log/LocalMailer.h"
#include "log/gnexcept.h"
#include "master/DaemonProcess.h"
#include "master/Failover.h"
#include "master/FailoverTransactions.h"
#include "master/Master.h"
#include "master/MasterFixture.h"
#include "master/MasterRun.h"
#include "support/CapturePrinter.h"
#include "support/DaemonChild.h"
#include "support/DaemonStandIn.h"
#include "support/LogText.h"
#include "support/DriverExchange.h"
#include "support/MailRecorder.h"
#include "support/Waiting.h"
#include "thread/Clock.h"
#include "thread/SemaphoreConfig.h"
#include "thread/Thread.h"
#include "trans/Machine.h"
#include "trans/MachineQueue.h"

namespace {

// What the role logic queued.
class RecordingQueue : public FailoverQueue {
public:
    struct Sent {
        int command;
        int kind;        // a FailoverQueue::Kind; -1 for a notice to a local daemon
        std::string to;  // the machine, or "startd", "schedd", "regmgr"
        std::string holder;
    };
    void toMaster(int command, Kind kind, const string& machine, const string& holder) override {
        std::lock_guard<std::mutex> g(m_);
        sent_.push_back({command, kind, machine.c_str(), holder.c_str()});
    }
    void toLocal(int command, LocalDaemon daemon, const string& holder) override {
        static const char* const names[] = {"startd", "schedd", "regmgr"};
        std::lock_guard<std::mutex> g(m_);
        sent_.push_back({command, -1, names[daemon], holder.c_str()});
    }
    // What was queued since the last take.
    std::vector<Sent> take() {
        std::lock_guard<std::mutex> g(m_);
        std::vector<Sent> out;
        out.swap(sent_);
        return out;
    }

private:
    std::mutex m_;
    std::vector<Sent> sent_;
};

std::vector<std::string> targets(const std::vector<RecordingQueue::Sent>& sent, int command) {
    std::vector<std::string> out;
    for (const auto& s : sent)
        if (s.command == command) out.push_back(s.to);
    return out;
}

// One role's configuration and names.
struct RoleCase {
    const char* name;
    int role;
    int daemon_index;
    const char* program_keyword;  // the manager daemon's keyword
    const char* record;           // the holder record's file
    int timeout, notify, heartbeat, request, retiring;
    const char* recovery_mail;
    const char* standby_mail;
};

const RoleCase kRoleCases[] = {
    {"central manager", ROLE_CM, Master::CM_DAEMON, "NEGOTIATOR", "Gantr_CM", 66, 67, 68, 69, 70,
     "Central manager recovery took place", "Alternate central manager returned to stand-by state"},
    {"resource manager", ROLE_RESD, Master::RESD_DAEMON, "RESOURCE_MGR", "Gantr_RESD", 192, 193, 194, 195, 196,
     "Resource manager recovery took place", "Alternate resource manager returned to stand-by state"},
    {"region manager", ROLE_REGMGR, Master::REGMGR_DAEMON, "REGION_MGR", "Gantr_RegMgr", 197, 189, 198, 199, 200,
     "Region manager recovery took place", "Alternate region manager returned to stand-by state"},
};

constexpr int kHeartbeat = 10;  // H
constexpr int kRetries = 3;     // T = 30
constexpr int kTimeout = kHeartbeat * kRetries;
constexpr int kWaitMs = 120000;  // the bound of a wait for another thread

class FailoverTest : public MasterFixture {
protected:
    void SetUp() override {
        MasterFixture::SetUp();
        Clock::set(&clock);
        mail = std::make_unique<MailRecorder>(dir.path());
        LocalMailer::setMailProgram(mail->program().c_str());
        setErrorLogFile(dir.file("errorlog").c_str());
        // The master's log, whose last lines the mails carry.
        std::ofstream log(dir.file("MasterLog"));
        for (int i = 1; i <= 30; ++i) log << "master line " << i << "\n";
        // The other candidates have machine records, as the region manager's lists need.
        for (const char* name : {"alpha", "beta", "delta", "epsilon"})
            if (Machine* m = Machine::get_machine(name)) m->rel_ref("test");
    }
    void TearDown() override {
        master.reset();
        capture.reset();
        setErrorLogFile(nullptr);
        LocalMailer::setMailProgram(LocalMailer::kDefaultProgram);
        Clock::set(nullptr);
        MasterFixture::TearDown();
    }

    static std::string local() { return MasterRun::hostName(); }

    // The configuration of one role with `candidates` (the local machine among them or not), its
    // manager daemon a stand-in (none when `daemon` is false), and stand-ins as the job-queue and
    // execution daemons.
    std::string roleLines(const RoleCase& c, const std::string& candidates, bool daemon = true) {
        std::string s = "FAILOVER_HEARTBEAT_INTERVAL = " + std::to_string(kHeartbeat) +
                        "\nFAILOVER_HEARTBEAT_RETRIES = " + std::to_string(kRetries) + "\n";
        switch (c.role) {
        case ROLE_CM: s += "CENTRAL_MANAGER_LIST = " + candidates + "\n"; break;
        case ROLE_RESD: s += "CENTRAL_MANAGER_LIST = elsewhere\nRESOURCE_MANAGER_LIST = " + candidates + "\n"; break;
        default: s += "CENTRAL_MANAGER_LIST = elsewhere\nREGION_MANAGER_LIST[east] = " + candidates + "\n"; break;
        }
        if (daemon)
            s += std::string(c.program_keyword) + " = " + manager.path() + "\n" + c.program_keyword +
                 "_LOG = " + dir.file("ManagerLog") + "\n";
        s += "SCHEDD = " + schedd.path() + "\nSCHEDD_LOG = " + dir.file("ScheddLog") + "\nSTARTD = " + startd.path() +
             "\nSTARTD_LOG = " + dir.file("StartdLog") + "\nSTARTER = " + startd.path() +
             "\nSTARTER_LOG = " + dir.file("StarterLog") + "\n";
        s += local() + ": type = machine\n    region = east\n";
        return s;
    }

    // A master initialised from these configuration lines, its transactions recorded.
    Master& start(const std::string& lines) {
        EXPECT_TRUE(useConfig(lines));
        master.reset();
        capture.reset();  // its end leaves no printer: the next one comes after it
        capture = std::make_unique<ScopedCapture>(D_ALWAYS | D_FULLDEBUG);
        master = std::make_unique<Master>(1);
        initialize(*master, {});
        master->setFailoverQueue(&sent);
        master->reconfig_count = 1;  // the start-up printer is not wanted here
        master->init_params();
        return *master;
    }
    // The job-queue and execution daemons (and the primary's manager) as the daemon set starts
    // them.
    void startDaemons() {
        CONFIG_READ_LOCK(master->config_lock);
        master->moveDaemons();
        CONFIG_UNLOCK(master->config_lock);
    }

    RoleTimer& timer(int role) {
        return role == ROLE_CM     ? static_cast<RoleTimer&>(master->cm_timer)
               : role == ROLE_RESD ? static_cast<RoleTimer&>(master->resd_timer)
                                   : static_cast<RoleTimer&>(master->regmgr_timer);
    }
    // Moves the clock on and waits for the role timer's tick at the new time to have ended.
    bool tick(int role, int secs) {
        clock.advance(int64_t{secs} * 1000);
        static const char* const actions[] = {"CMRTimer", "RESDRTimer", "RegMgrRTimer"};
        const std::string line = std::string("Entering virtual void ") + actions[role] + "::IntervalAction() at " +
                                 std::to_string(Clock::time()) + ".\n";
        if (!waitUntil([&] { return (*capture)->all().find(line) != std::string::npos; }, 30000)) return false;
        timer(role).wait_till_inactive();
        return true;
    }
    // The role's state, read as the other threads write it.
    int state(int role) {
        CONFIG_READ_LOCK(master->config_lock);
        const int s = role == ROLE_CM     ? master->cm_state
                      : role == ROLE_RESD ? master->resd_state
                                          : master->regmgr_state;
        CONFIG_UNLOCK(master->config_lock);
        return s;
    }
    std::string lastKnown(int role) {
        return (role == ROLE_CM     ? master->last_known_cm
                : role == ROLE_RESD ? master->last_known_resd
                                    : master->last_known_regmgr)
            .c_str();
    }
    std::string record(const RoleCase& c) { return slurp(comm + "/" + c.record); }
    bool hasRecord(const RoleCase& c) { return access((comm + "/" + c.record).c_str(), F_OK) == 0; }
    std::string log() { return (*capture)->all(); }
    bool logged(const std::string& text) { return log().find(text) != std::string::npos; }

    ManualClock clock;
    std::unique_ptr<MailRecorder> mail;
    RecordingQueue sent;
    DaemonStandIn manager{dir.file("manager")};
    DaemonStandIn schedd{dir.file("schedd")};
    DaemonStandIn startd{dir.file("startd")};
    std::unique_ptr<ScopedCapture> capture;
    std::unique_ptr<Master> master;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Initialisation

// The primary holds the role at once with period H and removes the holder record; an
// alternate waits with period T; an alternate whose manager daemon does not validate mails the
// administrators with the last 5 lines of the master's log and is no candidate.
TEST_F(FailoverTest, InitialisationGivesEachMachineItsPlace) {
    for (const RoleCase& c : kRoleCases) {
        struct Place {
            const char* name;
            std::string candidates;
            bool daemon;
            int state, period_ms, primary;
        } places[] = {
            {"primary", local() + " alpha", true, FAILOVER_ACTIVE, kHeartbeat * 1000, 1},
            {"alternate", "alpha " + local() + " beta", true, FAILOVER_STANDBY, kTimeout * 1000, 0},
            {"alternate without a daemon", "alpha " + local(), false, FAILOVER_NONE, 0, 0},
            {"no candidate", "alpha beta", true, FAILOVER_NONE, 0, 0},
            {"empty list", "", true, FAILOVER_NONE, 0, 0},
        };
        for (const Place& p : places) {
            SCOPED_TRACE(std::string(c.name) + ", " + p.name);
            std::ofstream(comm + "/" + c.record) << "stale\n";
            std::remove(dir.file("errorlog").c_str());
            const size_t mails = mail->mails().size();
            Master& m = start(roleLines(c, p.candidates, p.daemon));
            const FailoverRoleInfo& info = failoverRoleInfo(c.role);
            EXPECT_EQ(state(c.role), p.state);
            EXPECT_EQ(timer(c.role).interval, p.period_ms);
            EXPECT_EQ((m.role_flags & info.primary_flag) != 0, p.primary == 1);
            EXPECT_EQ((m.role_flags & info.alternate_flag) != 0, p.state == FAILOVER_STANDBY);
            EXPECT_FALSE(hasRecord(c)) << "the record of an earlier holder is removed, the primary writes none";
            if (!p.daemon) {
                ASSERT_TRUE(mail->waitMails(mails + 1));
                const MailRecorder::Mail got = mail->mails().back();
                EXPECT_EQ(got.args[1], "Gantrel Problem");
                EXPECT_NE(got.body.find(info.unable_mail), std::string::npos) << got.body;
                EXPECT_NE(got.body.find("master line 26\n"), std::string::npos) << got.body;
                EXPECT_EQ(got.body.find("master line 25\n"), std::string::npos) << got.body;
                char id[16];
                std::snprintf(id, sizeof id, "%08X", info.error_log_id);
                EXPECT_NE(slurp(dir.file("errorlog")).find(id), std::string::npos) << slurp(dir.file("errorlog"));
            } else {
                EXPECT_EQ(mail->mails().size(), mails);
            }
            master.reset();
        }
    }
}

// A region candidate whose machine has no region keeps the list it had; one whose list names a
// machine without a record does not match it.
TEST_F(FailoverTest, RegionManagerNeedsARegionAndKnownMachines) {
    const RoleCase& c = kRoleCases[ROLE_REGMGR];
    Master& m = start(roleLines(c, "alpha " + local()));
    ASSERT_EQ(m.regmgrr_count, 2);
    ASSERT_EQ(state(ROLE_REGMGR), FAILOVER_STANDBY);
    // The machine stanza leaves the region: the next initialisation logs it and keeps the list.
    ASSERT_TRUE(useConfig(roleLines(c, "alpha beta " + local()) + "    region = \n"));
    (*capture)->clear();
    CONFIG_WRITE_LOCK(m.config_lock);
    m.regmgrr_init();
    CONFIG_UNLOCK(m.config_lock);
    EXPECT_TRUE(logged("No region definition.\n")) << log();
    EXPECT_EQ(m.regmgrr_count, 2);
    EXPECT_EQ(std::string(m.regmgrr_list[0].name), "alpha");
    EXPECT_EQ(state(ROLE_REGMGR), FAILOVER_NONE);
    EXPECT_EQ(lastKnown(ROLE_REGMGR), "alpha");

    // A name with no machine record is no match: a notice naming it changes nothing.
    master.reset();
    start(roleLines(c, "unknown-machine " + local()));
    string holder("unknown-machine");
    CONFIG_WRITE_LOCK(master->config_lock);
    master->regmgr_notify(holder);
    CONFIG_UNLOCK(master->config_lock);
    EXPECT_EQ(lastKnown(ROLE_REGMGR), "unknown-machine");  // the first name, as set up
    EXPECT_FALSE(hasRecord(c));
    EXPECT_TRUE(sent.take().empty());
}

// ---------------------------------------------------------------------------------------------
// Taking over

// The third candidate takes over at its second check in which both candidates before it were
// silent: its manager starts, the record names it, heartbeats go to the later candidates only,
// the recovery mail carries 20 lines, and (central manager only) the job-queue daemon list
// timer runs at 5000 ms.
TEST_F(FailoverTest, ThirdCandidateTakesOverAfterTwoSilentChecks) {
    for (const RoleCase& c : kRoleCases) {
        SCOPED_TRACE(c.name);
        const int runs = manager.runs();
        const size_t mails = mail->mails().size();
        start(roleLines(c, "alpha beta " + local() + " delta epsilon"));
        ASSERT_EQ(state(c.role), FAILOVER_STANDBY);

        ASSERT_TRUE(tick(c.role, kTimeout));
        EXPECT_TRUE(logged(std::string(failoverRoleInfo(c.role).silent_line)
                               .replace(std::string(failoverRoleInfo(c.role).silent_line).find("%s"), 2, "alpha")))
            << log();
        EXPECT_EQ(state(c.role), FAILOVER_STANDBY);
        EXPECT_EQ(master->role_flags & failoverRoleInfo(c.role).alternate_flag,
                  failoverRoleInfo(c.role).alternate_flag);
        EXPECT_TRUE(sent.take().empty());
        EXPECT_FALSE(hasRecord(c));

        ASSERT_TRUE(tick(c.role, kTimeout));
        EXPECT_EQ(state(c.role), FAILOVER_ACTIVE);
        EXPECT_TRUE(manager.waitRuns(runs + 1));
        EXPECT_EQ(record(c), local() + "\n");
        EXPECT_EQ(lastKnown(c.role), local());
        EXPECT_EQ(timer(c.role).interval, kHeartbeat * 1000);
        // On taking over, and again in the same tick's active step.
        const auto queued = sent.take();
        EXPECT_EQ(targets(queued, c.heartbeat), (std::vector<std::string>{"delta", "epsilon", "delta", "epsilon"}));
        EXPECT_EQ(queued.size(), 4u);
        ASSERT_TRUE(mail->waitMails(mails + 1));
        const MailRecorder::Mail got = mail->mails().back();
        EXPECT_NE(got.body.find(c.recovery_mail), std::string::npos) << got.body;
        EXPECT_NE(got.body.find("The last 20 lines"), std::string::npos) << got.body;
        EXPECT_EQ(master->schedd_host_timer.interval, c.role == ROLE_CM ? 5000 : 0);

        // Active: heartbeats every H.
        ASSERT_TRUE(tick(c.role, kHeartbeat));
        EXPECT_EQ(targets(sent.take(), c.heartbeat), (std::vector<std::string>{"delta", "epsilon"}));
        master.reset();
    }
}

// ---------------------------------------------------------------------------------------------
// Heartbeats and notices

// A heartbeat from a candidate found dead is its holder notice: a waiting alternate takes it as
// the holder and tells its daemons; an active alternate after it steps back with the retiring
// notice, stops its manager, waits with period T again and mails.
TEST_F(FailoverTest, HeartbeatOfADeadCandidateCountsAsItsNotice) {
    for (const RoleCase& c : kRoleCases) {
        SCOPED_TRACE(c.name);
        // Waiting, with alpha found dead.
        start(roleLines(c, "alpha beta " + local()));
        startDaemons();
        ASSERT_TRUE(tick(c.role, kTimeout));
        sent.take();
        string alpha("alpha");
        if (c.role == ROLE_CM) master->cm_heartbeat(alpha);
        if (c.role == ROLE_RESD) master->resd_heartbeat(alpha);
        if (c.role == ROLE_REGMGR) master->regmgr_heartbeat(alpha);
        EXPECT_EQ(state(c.role), FAILOVER_STANDBY);
        EXPECT_EQ(lastKnown(c.role), "alpha");
        EXPECT_EQ(record(c), "alpha\n");
        std::vector<std::string> told =
            c.role == ROLE_REGMGR ? std::vector<std::string>{"startd"} : std::vector<std::string>{"startd", "schedd"};
        EXPECT_EQ(targets(sent.take(), c.notify), told);
        // A heartbeat of a living candidate is no notice.
        if (c.role == ROLE_CM) master->cm_heartbeat(alpha);
        if (c.role == ROLE_RESD) master->resd_heartbeat(alpha);
        if (c.role == ROLE_REGMGR) master->regmgr_heartbeat(alpha);
        EXPECT_TRUE(sent.take().empty());
        master.reset();

        // Active as the second candidate: alpha comes back.
        const int runs = manager.runs();
        const size_t mails = mail->mails().size();
        start(roleLines(c, "alpha " + local() + " beta"));
        ASSERT_TRUE(tick(c.role, kTimeout));
        ASSERT_EQ(state(c.role), FAILOVER_ACTIVE);
        ASSERT_TRUE(manager.waitRuns(runs + 1));
        const int pid = manager.run(runs + 1).pid;
        ASSERT_TRUE(mail->waitMails(mails + 1));
        sent.take();
        if (c.role == ROLE_CM) master->cm_heartbeat(alpha);
        if (c.role == ROLE_RESD) master->resd_heartbeat(alpha);
        if (c.role == ROLE_REGMGR) master->regmgr_heartbeat(alpha);
        EXPECT_EQ(state(c.role), FAILOVER_STANDBY);
        EXPECT_EQ(timer(c.role).interval, kTimeout * 1000);
        EXPECT_NE(::kill(pid, 0), 0) << "the manager daemon is stopped";
        const auto queued = sent.take();
        EXPECT_EQ(targets(queued, c.retiring), std::vector<std::string>{"alpha"});
        EXPECT_EQ(record(c), "alpha\n");
        ASSERT_TRUE(mail->waitMails(mails + 2));
        const MailRecorder::Mail got = mail->mails().back();
        EXPECT_EQ(got.args[1], "Gantrel Information");
        EXPECT_NE(got.body.find(c.standby_mail), std::string::npos) << got.body;
        EXPECT_EQ(master->schedd_host_timer.interval, 0);
        master.reset();
    }
}

// The primary's notice reaches the active alternate on a request's thread, which holds the
// control, while another request's thread holds "Configuration" for reading (as each one does
// from its start) and waits for the control: the notice gives the control up while it waits for
// the lock and for the manager daemon's end, so both requests finish and the role is handed back.
TEST_F(FailoverTest, HandBackGivesTheControlUpWhileItWaits) {
    const RoleCase& c = kRoleCases[ROLE_CM];
    const int runs = manager.runs();
    start(roleLines(c, "alpha " + local() + " beta"));
    ASSERT_TRUE(tick(c.role, kTimeout));
    ASSERT_EQ(state(c.role), FAILOVER_ACTIVE);
    ASSERT_TRUE(manager.waitRuns(runs + 1));
    const int pid = manager.run(runs + 1).pid;
    sent.take();
    SemaphoreConfig& cfg = master->config_lock;
    std::atomic<int> step{0};
    std::atomic<bool> request_done{false}, notice_done{false};
    std::thread request([&] {
        CONFIG_READ_LOCK(cfg);
        step = 1;
        if (waitUntil([&] { return step.load() == 2; }, kWaitMs)) {
            Thread::gainControl();
            Thread::loseControl();
        }
        CONFIG_UNLOCK(cfg);
        request_done = true;
    });
    std::thread notice([&] {
        CONFIG_READ_LOCK(cfg);
        if (waitUntil([&] { return step.load() == 1; }, kWaitMs)) {
            Thread::gainControl();
            step = 2;
            {
                ConfigExclusive exclusive("notice");
                string alpha("alpha");
                master->cm_notify(alpha);
            }
            Thread::loseControl();
        }
        CONFIG_UNLOCK(cfg);
        notice_done = true;
    });
    if (!waitUntil([&] { return request_done.load() && notice_done.load(); }, kWaitMs)) {
        // The two threads wait for each other and cannot be joined.
        std::fprintf(stderr, "the notice and the other request wait for each other\n");
        std::_Exit(1);
    }
    request.join();
    notice.join();
    EXPECT_EQ(state(c.role), FAILOVER_STANDBY);
    EXPECT_NE(::kill(pid, 0), 0) << "the manager daemon is stopped";
    EXPECT_EQ(targets(sent.take(), c.retiring), std::vector<std::string>{"alpha"});
    EXPECT_EQ(lastKnown(c.role), "alpha");
    master.reset();
}

// A notice naming a machine that is no candidate changes nothing on the primary, an alternate
// or a machine that is no candidate; a candidate's notice is ignored by the primary and by an
// alternate when it names this machine or a later one, and taken by a machine that is none.
TEST_F(FailoverTest, NoticesChangeTheHolderOnlyWhereTheyMay) {
    const RoleCase& c = kRoleCases[ROLE_CM];
    struct Case {
        const char* name;
        std::string candidates;
        std::string holder;
        bool taken;
    } cases[] = {
        {"stranger on the primary", local() + " alpha", "stranger", false},
        {"stranger on an alternate", "alpha " + local(), "stranger", false},
        {"stranger on a non-candidate", "alpha beta", "stranger", false},
        {"candidate on the primary", local() + " alpha", "alpha", false},
        {"this machine on an alternate", "alpha " + local() + " beta", local(), false},
        {"later candidate on an alternate", "alpha " + local() + " beta", "beta", false},
        {"earlier candidate on an alternate", "alpha " + local() + " beta", "alpha", true},
        {"candidate on a non-candidate", "alpha beta", "beta", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        start(roleLines(c, k.candidates));
        startDaemons();
        const std::string before = lastKnown(ROLE_CM);
        sent.take();
        string holder(k.holder.c_str());
        CONFIG_WRITE_LOCK(master->config_lock);
        master->cm_notify(holder);
        CONFIG_UNLOCK(master->config_lock);
        EXPECT_EQ(lastKnown(ROLE_CM), k.taken ? k.holder : before);
        EXPECT_EQ(hasRecord(c), k.taken);
        EXPECT_EQ(sent.take().size(), k.taken ? 2u : 0u);
        master.reset();
    }
}

// ---------------------------------------------------------------------------------------------
// Retiring notices, time-out reports and requests

TEST_F(FailoverTest, RetiringTimeoutAndRequestFollowTheState) {
    for (const RoleCase& c : kRoleCases) {
        SCOPED_TRACE(c.name);
        // The primary with its manager running.
        const int runs = manager.runs();
        start(roleLines(c, local() + " alpha"));
        startDaemons();
        ASSERT_TRUE(manager.waitRuns(runs + 1));
        auto retiring = [&](const char* who) {
            char* sender = const_cast<char*>(who);
            if (c.role == ROLE_CM) master->cm_retiring(sender);
            if (c.role == ROLE_RESD) master->resd_retiring(sender);
            if (c.role == ROLE_REGMGR) master->regmgr_retiring(sender);
        };
        auto timeout = [&](const std::string& who) {
            if (c.role == ROLE_CM) master->cm_timeout(string(who.c_str()));
            if (c.role == ROLE_RESD) master->resd_timeout(string(who.c_str()));
            if (c.role == ROLE_REGMGR) master->regmgr_timeout(string(who.c_str()));
        };
        auto request = [&](const char* who) {
            char* sender = const_cast<char*>(who);
            if (c.role == ROLE_CM) master->cm_request(sender);
            if (c.role == ROLE_RESD) master->resd_request(sender);
            if (c.role == ROLE_REGMGR) master->regmgr_request(sender);
        };
        // Active for H seconds or less: nothing; for more: the manager starts again.
        clock.advance(kHeartbeat * 1000);
        retiring("alpha");
        EXPECT_EQ(manager.runs(), runs + 1);
        clock.advance(1000);
        retiring("alpha");
        EXPECT_TRUE(manager.waitRuns(runs + 2));

        // A report naming another holder only tells the daemons again.
        sent.take();
        const size_t mails = mail->mails().size();
        timeout("alpha");
        const auto told = sent.take();
        EXPECT_EQ(told.size(), c.role == ROLE_REGMGR ? 1u : 2u);
        for (const auto& s : told) EXPECT_EQ(s.holder, local());
        // Naming the holder while active with the manager: one mail per report.
        timeout(local());
        timeout(local());
        EXPECT_TRUE(mail->waitMails(mails + 2));
        EXPECT_NE(mail->mails().back().body.find("A local Gantrel daemon was unable to connect to the"),
                  std::string::npos);
        EXPECT_TRUE(sent.take().empty());
        // An active master answers a request with a notice of the holder.
        request("beta");
        const auto answer = sent.take();
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(answer[0].command, c.notify);
        EXPECT_EQ(answer[0].to, "beta");
        EXPECT_EQ(answer[0].holder, local());
        // Active without its manager: the report asks every candidate, this machine too.
        if (c.role == ROLE_CM) master->stopCentralManager();
        if (c.role == ROLE_RESD) master->stopResourceManager();
        if (c.role == ROLE_REGMGR) master->stopRegionalManager();
        timeout(local());
        EXPECT_EQ(targets(sent.take(), c.request), (std::vector<std::string>{local(), "alpha"}));
        master.reset();

        // Waiting: the report asks every candidate; a request stays unanswered.
        start(roleLines(c, "alpha " + local()));
        timeout("alpha");
        EXPECT_EQ(targets(sent.take(), c.request), (std::vector<std::string>{"alpha", local()}));
        request("beta");
        EXPECT_TRUE(sent.take().empty());
        master.reset();
    }
}

// Reconfiguring an active alternate steps it back first, yielding to the first candidate.
TEST_F(FailoverTest, ReconfigurationStepsAnActiveAlternateBack) {
    const RoleCase& c = kRoleCases[ROLE_CM];
    start(roleLines(c, "alpha beta " + local()));
    ASSERT_TRUE(tick(ROLE_CM, kTimeout));
    ASSERT_TRUE(tick(ROLE_CM, kTimeout));
    ASSERT_EQ(state(ROLE_CM), FAILOVER_ACTIVE);
    sent.take();
    CONFIG_READ_LOCK(master->config_lock);
    master->reconfigCmd();
    CONFIG_UNLOCK(master->config_lock);
    const auto queued = sent.take();
    ASSERT_FALSE(queued.empty());
    EXPECT_EQ(queued[0].command, c.retiring);
    EXPECT_EQ(queued[0].to, "alpha");
    EXPECT_EQ(state(ROLE_CM), FAILOVER_STANDBY);
    EXPECT_EQ(master->cmr_current, 0);
    EXPECT_EQ(master->schedd_host_timer.interval, 0);
}

// The holder records: a new file renamed over the old one, mode 0644, a link in its place
// replaced and never followed; removal takes a link away, not what it names.
TEST_F(FailoverTest, HolderRecordsNeverGoThroughALink) {
    const std::string target = dir.file("target");
    std::ofstream(target) << "keep\n";
    const std::string path = comm + "/Gantr_CM";
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    ASSERT_EQ(write_cm_rec(comm.c_str(), "m2"), 0);
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(slurp(path), "m2\n");
    EXPECT_EQ(slurp(target), "keep\n");
    EXPECT_EQ(std::string(trustedCmHost(comm.c_str()).c_str()), "m2");
    ASSERT_EQ(write_resd_rec(comm.c_str(), "r1"), 0);
    ASSERT_EQ(write_regmgr_rec(comm.c_str(), "g1"), 0);
    EXPECT_EQ(slurp(comm + "/Gantr_RESD"), "r1\n");
    EXPECT_EQ(slurp(comm + "/Gantr_RegMgr"), "g1\n");

    std::remove(path.c_str());
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    EXPECT_EQ(remove_cm_rec(comm.c_str()), 0);
    EXPECT_NE(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(slurp(target), "keep\n");
    EXPECT_EQ(remove_cm_rec(comm.c_str()), 0) << "no record is no failure";
    EXPECT_EQ(remove_resd_rec(comm.c_str()), 0);
    EXPECT_EQ(remove_regmgr_rec(comm.c_str()), 0);
    // A directory that cannot take the file changes nothing.
    EXPECT_EQ(write_cm_rec(dir.file("missing").c_str(), "m2"), -1);
    EXPECT_EQ(write_cm_rec(nullptr, "m2"), -1);
    EXPECT_EQ(write_cm_rec(comm.c_str(), ""), -1);
}

// ---------------------------------------------------------------------------------------------
// The served transactions

// Each failover transaction reaches the role logic through its driver, from the senders it
// takes only: heartbeats and retiring notices from candidates of the cluster's machines,
// notices and requests from the cluster's machines, time-out reports and the up-notice from
// this machine. A name that cannot be read changes nothing.
TEST_F(FailoverTest, ServedTransactionsTakeOnlyTheirSenders) {
    const RoleCase& c = kRoleCases[ROLE_CM];
    const std::string machines = "alpha: type = machine\nbeta: type = machine\ngamma: type = machine\n";
    start(roleLines(c, "alpha " + local() + " beta") + machines);
    startDaemons();
    for (const char* name : {"stranger", "gamma"})
        if (Machine* m = Machine::get_machine(name)) m->rel_ref("test");
    const std::string refused = "refused: ";
    struct Case {
        const char* name;
        int command;
        std::string peer;
        const char* body;  // the string the body carries; null: an empty body
        std::string logged;
        std::vector<std::string> queued;  // where the role logic sent what it sent
    } cases[] = {
        {"heartbeat of a stranger",
         68,
         "stranger",
         nullptr,
         refused + "the machine is not in the cluster's machine list",
         {}},
        {"retiring of no candidate", 70, "gamma", nullptr, refused + "the machine is no candidate of the role", {}},
        {"time-out from another machine",
         66,
         "alpha",
         "alpha",
         refused + "a time-out report comes only from a daemon of this machine",
         {}},
        {"heartbeat of a later candidate", 68, "beta", nullptr, "Received heartbeat from machine = beta\n", {}},
        {"request of a cluster machine",
         69,
         "gamma",
         nullptr,
         "CMrequestCommandIn::do_command: Received CM_request from machine = gamma\n",
         {}},
        {"unreadable notice", 67, "alpha", nullptr, "CM_NOTIFY: Cannot receive central manager name.\n", {}},
        {"notice of the holder",
         67,
         "gamma",
         "alpha",
         "CM_NOTIFY: Received new central manager: alpha\n",
         {"startd", "schedd"}},
        {"time-out on the holder",
         66,
         local(),
         "alpha",
         "CM_TIMEOUT: Received timeout on central manager \"alpha\"\n",
         {"alpha", local(), "beta"}},
        {"up-notice of the local manager",
         67,
         local(),
         nullptr,
         "Notification received from local CM. Forwarding notifications to the cluster.\n",
         {"beta", "startd", "schedd", "gamma"}},
        // Another machine name that leads to this host brings the master's own notice back: taken
        // as another master's, it would tell this machine's daemons of the holder once more.
        {"this master's own notice come back",
         67,
         local(),
         "alpha",
         " from this machine names alpha: this master's own notice, back through another name of this machine; "
         "nothing changes.\n",
         {}},
    };
    CommandTable* table = master->commandTable();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        (*capture)->clear();
        sent.take();
        Machine* peer = k.peer == local() ? master->localMachine() : Machine::find_machine(k.peer.c_str(), 0);
        ASSERT_NE(peer, nullptr);
        const char* body = k.body;
        DriverExchange::run(table->driver(k.command), peer, [&](GnStream& s) {
            if (!body) return true;
            string text(body);
            return s.route(text) != 0;
        });
        EXPECT_TRUE(logged(k.logged)) << log();
        std::vector<std::string> to;
        for (const auto& s : sent.take()) to.push_back(s.to);
        EXPECT_EQ(to, k.queued);
        // No answer is ever written: the transactions are one-way.
    }
    EXPECT_EQ(lastKnown(ROLE_CM), "alpha");
}

// The central manager's notice to a daemon of this machine that does not serve is tried once,
// through the master's own queues: the daemon reads the central manager's name when it starts,
// and a notice sent again later would make it start over with the manager it already serves.
TEST_F(FailoverTest, ACentralManagersNoticeToADaemonOfThisMachineThatDoesNotServeIsNotSentAgain) {
    start(roleLines(kRoleCases[ROLE_CM], "alpha " + local()));
    startDaemons();
    Machine* self = master->localMachine();
    ASSERT_NE(self, nullptr);
    const int schedd_port = ClusterDir::freePort(), startd_port = ClusterDir::freePort();
    self->scheddQueue()->setDestination("127.0.0.1", schedd_port);
    self->startdQueue()->setDestination("127.0.0.1", startd_port);
    master->setFailoverQueue(nullptr);
    string holder("alpha");
    CONFIG_WRITE_LOCK(master->config_lock);
    master->cm_notify(holder);
    CONFIG_UNLOCK(master->config_lock);
    const std::string given_up =
        "virtual int CMnotifyStreamCommandOut::reInit(int): the daemon of this machine was not reached; it reads "
        "the central manager's name when it starts.\n";
    // Well before the queues' retry delay (30 s).
    EXPECT_TRUE(waitUntil([&] { return count(log(), given_up) == 2; }, 20000)) << log();
    for (int port : {schedd_port, startd_port})
        EXPECT_EQ(count(log(), "Cannot connect to 127.0.0.1 " + std::to_string(port) + " for transaction CMnotify"), 1)
            << log();
    EXPECT_TRUE(waitUntil([&] { return self->scheddQueue()->pending() == 0 && self->startdQueue()->pending() == 0; },
                          kWaitMs));
    master->setFailoverQueue(&sent);
}

// The outbound transactions' retry rules: a notice is tried twice at most and not again once
// the master shuts down; a request is never repeated; a stream heartbeat is dropped.
TEST_F(FailoverTest, OutboundRetryRules) {
    start(roleLines(kRoleCases[ROLE_CM], local()));
    std::unique_ptr<OutboundTransAction> notice(makeFailoverTransaction(67, FailoverQueue::NOTICE, string("m1")));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->reInit(1), 1);
    EXPECT_EQ(notice->reInit(2), 0);
    std::unique_ptr<OutboundTransAction> request(makeFailoverTransaction(69, FailoverQueue::REQUEST, string()));
    EXPECT_EQ(request->reInit(1), 0);
    HeartbeatCommandOut stream_heartbeat(68, GN_STREAM_SOCKET);
    EXPECT_EQ(stream_heartbeat.reInit(1), 0);
    EXPECT_EQ(makeFailoverTransaction(68, FailoverQueue::NOTICE, string()), nullptr);

    // The mark a shutdown sets (the shutdown itself would end the test's process).
    master->shutting_down = 1;
    std::unique_ptr<OutboundTransAction> late(makeFailoverTransaction(193, FailoverQueue::NOTICE, string("m1")));
    EXPECT_EQ(late->reInit(1), 0);
    EXPECT_TRUE(
        logged("virtual int RESDnotifyStreamCommandOut::reInit(int): Shutdown in progress, transaction will "
               "not be retried.\n"))
        << log();
    master->shutting_down = 0;
}
