// The drain, resume and flush of a machine's execution daemon and the class drain and resume,
// served in process through the central manager's command table on one end of a socket pair,
// as a listener serves them. The orders that reach the machine's execution daemon are read by a
// scripted daemon on a Unix socket; the machine's state, run classes, initiators and place in
// the server path tell the rest.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "cm/core/NegotiatorCommands.h"
#include "cm/model/RunClassRec.h"
#include "cm/service/MachineOrderCmd.h"
#include "job/GnRunpolicy.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/QueuedSteps.h"
#include "support/RequestPair.h"
#include "support/ScheddScript.h"
#include "support/TestScheduler.h"
#include "support/Waiting.h"
#include "trans/CommandTable.h"
#include "trans/CtlParms.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Counts the changes the requests tell it of: those told on the test's own thread, which serves
// the requests (the server path's update thread tells it of machines it places).
class CountingScheduler : public TestScheduler {
public:
    void inform_changes(cmMachine*) override {
        if (std::this_thread::get_id() == requests_) told++;
    }
    std::atomic<int> told{0};

private:
    const std::thread::id requests_ = std::this_thread::get_id();
};

// Who sends a request: a user name (null: a daemon account) and whether it is an administrator.
struct Sender {
    const char* user;
    bool admin;
};
constexpr Sender kAdmin{"boss", true};

class MachineOrderCmdTest : public QueuedSteps {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        configure("GANTR_ADMIN = boss\n");
        process.scheduler = scheduler = new CountingScheduler;
        process.setCommandTable(new CommandTable(GN_MAX_COMMAND + 1));
        registerNegotiatorCommands(*process.commandTable());
    }
    void TearDown() override {
        for (cmMachine* m : machines) {
            m->startdQueue()->purgeAll();
            m->startdQueue()->waitIdle(10000);
        }
        emptyServerpath();
        QueuedSteps::TearDown();
    }

    // A machine that may take work while its state allows: its execution daemon available, a
    // starter, a run policy of MAX_STARTERS `max` with `in_use` starters in use and the classes
    // named, each of one initiator.
    cmMachine* node(const char* name, const char* state, int running = 0, int in_use = 0, int max = 1,
                    std::vector<const char*> classes = {}) {
        cmMachine* m = machine(name);
        m->cm_flags = cmMachine::STARTD_AVAILABLE;
        m->set_startd_state(string(state));
        m->set_startd_running(running);
        m->max_starters = 1;
        auto* p = new GnRunpolicy;
        p->maxStarters = max;
        p->startersInUse = in_use;
        for (const char* c : classes) p->addRunclass(new GnRunclass(c, 1));
        m->setCurrentRunpolicy(p);
        m->last_status_time(5);
        return m;
    }

    // One request of command `id` from machine m, with `body` (none: an empty record).
    bool request(cmMachine* m, int id, Sender from = kAdmin, const std::function<bool(GnStream&)>& body = nullptr) {
        RequestPair p;
        EXPECT_TRUE(p.ok());
        EXPECT_TRUE(p.send(body));
        p.dispatch(process, m, id, from.user, from.admin);
        return p.answered();
    }
    // A class drain (85) or resume (86) of the classes.
    bool classes(cmMachine* m, int id, std::vector<const char*> names, Sender from = kAdmin) {
        return request(m, id, from, [&](GnStream& s) {
            CtlParms parms(0);
            parms.get_ref(nullptr);
            parms.control_code = id == 85 ? CtlParms::CTL_DRAIN_CLASS : CtlParms::CTL_RESUME_CLASS;
            for (const char* n : names) parms.classList.insert(string(n));
            return parms.route(s) != 0;
        });
    }

    static std::string state(cmMachine* m) {
        m->writeLockMachine("test");
        std::string s = m->startd_state().c_str();
        m->releaseMachine("test");
        return s;
    }
    static std::vector<std::string> drainedClasses(cmMachine* m) {
        std::vector<std::string> out;
        const SimpleVector<GnRunclass*>& all = m->runpolicy()->runclasses();
        for (int i = 0; i < all.size(); i++)
            if (all[i]->flags & GnRunclass::DRAINED) out.push_back(all[i]->className.c_str());
        return out;
    }
    // Whether the machine is in the server path once its update has run (or was never asked).
    static bool settled(cmMachine* m, bool on) {
        return waitUntil(
            [&] {
                m->writeLockMachine("test");
                const bool in = (m->cm_flags & cmMachine::ON_SERVERPATH) != 0;
                m->releaseMachine("test");
                return in == on && m->display_ref() == (on ? 2 : 1);
            },
            20000);
    }

    CountingScheduler* scheduler = nullptr;
};

// The execution daemon's state after a resume (46) or drain (45) from each state, and whether
// the resume order went to the daemon: only a suspended or flushed daemon is told to resume.
struct StateCase {
    const char* name;
    int command;
    const char* before;
    int running, in_use, max;
    const char* after;
    bool resume_sent;
};

const StateCase kStateCases[] = {
    {"resume_suspended_idle", 46, "Suspend", 0, 0, 1, "Idle", true},
    {"resume_flushed_running", 46, "Flush", 1, 1, 4, "Running", true},
    {"resume_drained_busy", 46, "Drain", 2, 2, 2, "Busy", false},
    {"resume_drained_running", 46, "Drain", 1, 1, 4, "Running", false},
    {"resume_down_idle", 46, "Down", 0, 0, 1, "Idle", false},
    {"resume_busy_stays_busy", 46, "Busy", 3, 3, 3, "Busy", false},
    {"drain_idle", 45, "Idle", 0, 0, 1, "Drain", false},
    {"drain_suspended", 45, "Suspend", 0, 0, 1, "Drain", false},
    {"drain_running", 45, "Running", 1, 1, 4, "Drain", false},
};

TEST_F(MachineOrderCmdTest, DrainAndResumeSetTheStateByTheTableAndRenewTheStatusTime) {
    for (const StateCase& c : kStateCases) {
        SCOPED_TRACE(c.name);
        cmMachine* m = node(c.name, c.before, c.running, c.in_use, c.max);
        ScheddScript startd(m->startdQueue());
        ScopedCapture log(D_ALWAYS | D_COMMAND);
        const int32_t before = static_cast<int32_t>(time(nullptr));
        EXPECT_FALSE(request(m, c.command));
        EXPECT_EQ(state(m), c.after);
        EXPECT_GE(m->last_status_time(), before);
        EXPECT_TRUE(has(log->all(), c.command == 45 ? "@@@ DrainStartd\n" : "@@@ ResumeStartd\n")) << log->all();
        const std::vector<int> sent = startd.commandsWhenIdle(c.resume_sent ? 1 : 0);
        EXPECT_EQ(sent, c.resume_sent ? std::vector<int>{46} : std::vector<int>{});
        // A machine drained leaves the server path; one resumed into a working state is in it.
        EXPECT_TRUE(settled(m, c.command == 46)) << c.name;
        m->startdQueue()->purgeAll();
    }
}

// A drain of a drained machine stores nothing and marks no change, yet renews the status time;
// the request concerns the sending machine only; a flush sends the flush order and leaves the
// state as it was.
TEST_F(MachineOrderCmdTest, DrainTwiceFlushAndTheSendingMachineOnly) {
    cmMachine* a = node("a", "Idle");
    cmMachine* b = node("b", "Idle");
    ScheddScript a_startd(a->startdQueue());
    ScheddScript b_startd(b->startdQueue());
    EXPECT_FALSE(request(a, 45));
    EXPECT_EQ(state(a), "Drain");
    EXPECT_EQ(state(b), "Idle");
    EXPECT_EQ(b->last_status_time(), 5);
    ASSERT_TRUE(settled(a, false));

    a->changeBits().reset(0);
    a->last_status_time(5);
    EXPECT_FALSE(request(a, 45));
    EXPECT_EQ(state(a), "Drain");
    EXPECT_FALSE(a->isChanged(GnMachine::SPEC_STARTD_STATE));
    EXPECT_NE(a->last_status_time(), 5);

    ScopedCapture log(D_COMMAND);
    EXPECT_FALSE(request(b, 47));
    EXPECT_TRUE(has(log->all(), "@@@ Flush Startd\n")) << log->all();
    EXPECT_EQ(b_startd.commandsWhenIdle(1), std::vector<int>{47});
    EXPECT_EQ(state(b), "Idle");
    EXPECT_EQ(b->last_status_time(), 5);
    EXPECT_TRUE(a_startd.commandsWhenIdle().empty());
}

// Only an administrator or a daemon account may drain, resume, flush or drain a class; anyone
// else is refused by the table with a line naming him, and nothing changes.
TEST_F(MachineOrderCmdTest, AUserWhoIsNeitherAdministratorNorDaemonChangesNothing) {
    cmMachine* m = node("n1", "Suspend", 0, 0, 1, {"small"});
    ScheddScript startd(m->startdQueue());
    ScopedCapture log(D_ALWAYS | D_COMMAND);
    const Sender mallory{"mallory", false};
    for (int id : {45, 46, 47}) EXPECT_FALSE(request(m, id, mallory));
    EXPECT_FALSE(classes(m, 85, {"small"}, mallory));
    EXPECT_EQ(state(m), "Suspend");
    EXPECT_EQ(m->last_status_time(), 5);
    EXPECT_TRUE(drainedClasses(m).empty());
    EXPECT_EQ(scheduler->told.load(), 0);
    for (const char* line : {"Command 45 (Drain) from n1 refused", "Command 85 (DrainClass) from n1 refused"})
        EXPECT_TRUE(has(log->all(), line)) << line << "\n" << log->all();
    EXPECT_FALSE(has(log->all(), "@@@"));

    // A daemon of the machine is taken.
    EXPECT_FALSE(request(m, 45, Sender{nullptr, false}));
    EXPECT_EQ(state(m), "Drain");
    EXPECT_TRUE(startd.commandsWhenIdle().empty());
}

// The class drain and resume on the machine's run classes: named classes, "allclasses" first
// (every class) or later (a name like any other, which no class has), classes the machine does
// not run passed over. Each request rebuilds the initiators, tells the scheduler and updates
// the server path.
struct ClassCase {
    const char* name;
    std::vector<std::vector<const char*>> drains;   // drains in order
    std::vector<std::vector<const char*>> resumes;  // then resumes
    std::vector<std::string> drained;               // the classes drained at the end
};

const ClassCase kClassCases[] = {
    {"two_then_one_resumed", {{"A", "B"}}, {{"A"}}, {"B"}},
    {"allclasses", {{"allclasses"}}, {}, {"A", "B", "C"}},
    {"allclasses_resumed", {{"A"}, {"C"}}, {{"allclasses"}}, {}},
    {"allclasses_second", {{"A", "allclasses", "C"}}, {}, {"A", "C"}},
    {"unknown_skipped", {{"nosuch", "B"}}, {}, {"B"}},
    {"resume_of_unknown", {{"A"}}, {{"nosuch"}}, {"A"}},
};

TEST_F(MachineOrderCmdTest, ClassDrainAndResumeMarkTheNamedRunClasses) {
    for (const ClassCase& c : kClassCases) {
        SCOPED_TRACE(c.name);
        cmMachine* m = node(c.name, "Idle", 0, 0, 3, {"A", "B", "C"});
        const int told = scheduler->told.load();
        ScopedCapture log(D_ALWAYS | D_COMMAND);
        for (const auto& list : c.drains) EXPECT_FALSE(classes(m, 85, list));
        for (const auto& list : c.resumes) EXPECT_FALSE(classes(m, 86, list));
        EXPECT_EQ(drainedClasses(m), c.drained);
        // Each request tells the scheduler (the server path's update may tell it again).
        EXPECT_GE(scheduler->told.load(), told + static_cast<int>(c.drains.size() + c.resumes.size()));
        EXPECT_TRUE(has(log->all(), "@@@ DrainClass\n"));
        EXPECT_TRUE(has(log->all(), "Got DRAIN_CLASS command.\n"));
        EXPECT_FALSE(has(log->all(), "not executed")) << log->all();
        // The initiators were rebuilt from the marks: a drained class offers none.
        for (const char* name : {"A", "B", "C"}) {
            SimpleVector<BT_Path::PList> own(0, 5);
            auto* rc = static_cast<RunClassRec*>(m->runclass_path.locate_value(own, const_cast<char*>(name)));
            const bool drained = std::find(c.drained.begin(), c.drained.end(), name) != c.drained.end();
            if (drained) {
                EXPECT_TRUE(!rc || rc->max == 0) << name;
            } else {
                ASSERT_NE(rc, nullptr) << name;
                EXPECT_EQ(rc->max, 1) << name;
            }
        }
        // With every class drained the machine has no starter left and leaves the server path.
        EXPECT_TRUE(settled(m, c.drained.size() < 3));
    }
}

// A record that does not decode and an empty list change nothing, each with its line, and
// are not answered; the resume tells its receipt before it looks at the list.
TEST_F(MachineOrderCmdTest, ABadClassRecordOrAnEmptyListChangesNothing) {
    cmMachine* m = node("n1", "Idle", 0, 0, 2, {"A", "B"});
    EXPECT_FALSE(classes(m, 85, {"A"}));
    ASSERT_EQ(drainedClasses(m), std::vector<std::string>{"A"});
    ASSERT_TRUE(settled(m, true));
    const int told = scheduler->told.load();
    struct Case {
        int id;
        bool cut;  // a record that breaks off, else an empty list
        std::vector<std::string> lines, absent;
    } cases[] = {
        {85, true, {"@@@ DrainClass\n", "CM: Cannot receive drain parameters, command not executed.\n"},
         {"Got DRAIN_CLASS"}},
        {86, true, {"@@@ ResumeClass\n", "CM: Cannot receive resume parameters, command not executed.\n"},
         {"Got RESUME_CLASS"}},
        {85, false, {"CM: No drain class list specified, command not executed.\n"}, {"Got DRAIN_CLASS"}},
        {86, false,
         {"Got RESUME_CLASS command.\n", "CM: No resume class list specified, command not executed.\n"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + (c.cut ? " cut" : " empty"));
        ScopedCapture log(D_ALWAYS | D_COMMAND);
        if (c.cut) {
            // The record's header and then nothing.
            EXPECT_FALSE(request(m, c.id, kAdmin, [](GnStream& s) {
                int type = GN_CTL_PARMS;
                return s.route(type) != 0;
            }));
        } else {
            EXPECT_FALSE(classes(m, c.id, {}));
        }
        for (const std::string& l : c.lines) EXPECT_TRUE(has(log->all(), l)) << l << log->all();
        for (const std::string& l : c.absent) EXPECT_FALSE(has(log->all(), l)) << l << log->all();
        EXPECT_EQ(drainedClasses(m), std::vector<std::string>{"A"});
    }
    EXPECT_EQ(scheduler->told.load(), told);
}

}  // namespace
