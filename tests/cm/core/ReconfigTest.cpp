// The reconfiguration in process: cm::reconfig over configuration files that the library's
// reader puts in force, with steps queued as the intake queues them. The rescan rule of the
// running limits, the class-user admission before the user's rescan, the records of removed
// stanzas, machines removed, fenced or made master-node exclusive, the external scheduler's
// assigned steps, the SYSPRIO reset, the data-staging windows, the scale-across notices to the
// main cluster's central manager and a file the reader refuses.

#include <gtest/gtest.h>

#include <cfloat>
#include <fstream>
#include <string>
#include <vector>

#include "cm/backfill/DstgSchedHelper.h"
#include "cm/model/Queues.h"
#include "cm/model/RunClassRec.h"
#include "cm/backfill/SchedWindow.h"
#include "cm/model/cmFairShare.h"
#include "job/FairShare.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/LogText.h"
#include "support/QueuedSteps.h"
#include "support/ScheddScript.h"
#include "support/XdrWords.h"
#include "trans/GnNetProcess.h"

namespace {

class ReconfigTest : public QueuedSteps {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        GnNetProcess::theConfig = &reader;
    }
    void TearDown() override {
        for (cmStep* s : assigned) process.AssignedQueue.dequeue(s);
        QueuedSteps::TearDown();
        for (Machine* m : registered) Machine::remove_machine(m);
        GnNetProcess::theConfig = nullptr;
        FairShare::isOn = 0;
    }

    // Rewrites the configuration file (nothing is read yet) and reconfigures, as SIGHUP does.
    void reconfigure(const std::string& stanzas, const std::string& sysprio = "SYSPRIO = 0") {
        std::ofstream(config.path()) << sysprio << "\n" << stanzas;
        process.reconfig();
    }
    // A machine of the registry, which the reconfiguration walks.
    cmMachine* registeredMachine(const char* name) {
        Machine* m = Machine::get_machine(name);
        cmMachine* c = dynamic_cast<cmMachine*>(m);
        EXPECT_NE(c, nullptr);
        registered.push_back(m);
        m->rel_ref(nullptr);
        return c;
    }
    UserRec* user() { return cm::do_get_user(const_cast<char*>("ann")); }
    cmStep* running(cmJob* j, const char* name, const char* grp = "grp", const char* cls = "batch") {
        cmStep* s = step(j, name, Step::RUNNING, grp, cls);
        placeOn(s, node());
        return add(s);
    }
    cmMachine* node() {
        if (!node_) node_ = machine("node1");
        return node_;
    }

    GnConfigCM reader;
    std::vector<Machine*> registered;
    std::vector<cmStep*> assigned;
    cmMachine* node_ = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The running-limit rescan rule

// A running limit that was set and is lifted, or raised above the steps that run now, marks
// the waiting steps for rescan; one that was unlimited, or is not above the running count,
// does not. The same rule for a user, a group and a job-queue daemon.
TEST_F(ReconfigTest, RunningLimitRescanRuleForUsersGroupsAndJobQueueDaemons) {
    struct Case {
        const char* kind;  // "user", "group", "schedd"
        int before, after, running;
        bool rescan;
    };
    const Case cases[] = {
        {"user", 2, -1, 2, true},   {"user", -1, 2, 0, false},  {"user", 2, 3, 2, true},     {"user", 2, 3, 3, false},
        {"user", 2, 2, 0, false},   {"group", 2, -1, 2, true},  {"group", -1, 2, 0, false},  {"group", 2, 3, 2, true},
        {"group", 2, 3, 3, false},  {"schedd", 2, -1, 2, true}, {"schedd", -1, 2, 0, false}, {"schedd", 2, 3, 2, true},
        {"schedd", 2, 3, 3, false},
    };
    // The stanza that sets the case's limit; each case has a user and a group of its own.
    auto stanza = [](const Case& c, int limit, const std::string& user, const std::string& grp) {
        const std::string kind = c.kind;
        const std::string v = std::to_string(limit);
        if (kind == "user") return user + ": type = user\n    maxjobs = " + v + "\n";
        if (kind == "group") return grp + ": type = group\n    max_steps_running = " + v + "\n";
        return std::string(kSchedd) + ": type = machine\n    max_jobs_scheduled = " + v + "\n";
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.before) + " -> " + std::to_string(c.after) +
                     " with " + std::to_string(c.running) + " running");
        const std::string kind = c.kind;
        const std::string user = "u" + std::to_string(++n);
        const std::string grp = "g" + std::to_string(n);
        configure(stanza(c, c.before, user, grp));
        schedd->max_jobs_scheduled = kind == "schedd" ? c.before : -1;
        cmJob* j = job(("schedd.example." + std::to_string(n)).c_str(), user.c_str());
        std::vector<cmStep*> made;
        for (int i = 0; i < c.running; i++) made.push_back(running(j, ("r" + std::to_string(i)).c_str(), grp.c_str()));
        cmStep* w = add(step(j, "w", Step::IDLE, grp.c_str()));
        made.push_back(w);
        ASSERT_EQ(w->state_code, Step::IDLE);
        process.start_time -= 5;
        w->rescan_time = 0;
        for (cmStep* s : made) s->rescan_time = 0;

        ScopedCapture log(D_SCHED | D_FULLDEBUG);
        reconfigure(stanza(c, c.after, user, grp));
        const std::string line = kind == "schedd"
                                     ? "Rescanning all steps for schedd " + std::string(kSchedd) + "\n"
                                     : "Rescanning all steps for " + kind + " " + (kind == "user" ? user : grp) + "\n";
        EXPECT_EQ(count(log->all(), line), c.rescan ? 1 : 0) << log->all();
        if (c.rescan) {
            EXPECT_GE(w->rescan_time, 5e6);
            EXPECT_TRUE(has(log->all(), "Rescan needed for step " + std::string(w->id().c_str()) + "\n"));
        } else {
            EXPECT_EQ(w->rescan_time, 0.0);
        }
        // Running steps are never marked.
        for (cmStep* s : made) EXPECT_EQ(s == w || s->rescan_time == 0.0, true) << s->id().c_str();
        if (kind == "schedd") {
            EXPECT_EQ(schedd->max_jobs_scheduled, c.after);
        }
        for (cmStep* s : made) terminate(s);
    }
    schedd->max_jobs_scheduled = -1;
}

// The user's limits are logged with the configured values; a user and a class whose stanzas
// were removed take the "default" stanzas' values.
TEST_F(ReconfigTest, UsersAndClassUserRecordsOfRemovedStanzasTakeTheDefaults) {
    configure(
        "default: type = user\n    maxjobs = 7\n    maxqueued = 8\n    maxidle = 9\n"
        "ann: type = user\n    maxjobs = 1\n    maxqueued = 2\n    maxidle = 3\n    max_total_tasks = 4\n"
        "    max_reservations = 5\n    fair_shares = 6\n"
        "batch: type = class\n    class_user[ann] = max_steps_queued = 5\n"
        "default: type = class\n    class_user[default] = max_steps_queued = 11\n");
    cmStep* s = add(job("schedd.example.1"), "a");
    ASSERT_EQ(user()->maxjobs, 1);
    ASSERT_EQ(s->uclass->max_steps_queued, 5);

    ScopedCapture log(D_FULLDEBUG | D_RESERVATION | D_FAIRSHARE);
    reconfigure(
        "default: type = user\n    maxjobs = 7\n    maxqueued = 8\n    maxidle = 9\n"
        "default: type = class\n    class_user[default] = max_steps_queued = 11\n");
    EXPECT_EQ(user()->maxjobs, 7);
    EXPECT_EQ(user()->maxqueued, 8);
    EXPECT_EQ(user()->maxidle, 9);
    EXPECT_EQ(user()->max_total_tasks, -1);
    EXPECT_EQ(user()->fair_shares, 0);
    EXPECT_EQ(s->uclass->max_steps_queued, 11);
    const std::string text = log->all();
    EXPECT_TRUE(inOrder(text, {"Re reading config file\n",
                               "reconfig:: UserRec ann, max_steps_queued=8, max_steps_idle=9, max_steps_running=7, "
                               "max_total_tasks=-1\n",
                               "RES: cm::reconfig: UserRec ann, max_reservations = 0, cur_total_reservations = 0\n",
                               "RES: cm::reconfig: UserRec ann, max_reservation_duration = -1\n",
                               "RES: cm::reconfig: UserRec ann, max_reservation_expiration = -1\n",
                               "reconfig:: AuxClassRec user ann class batch, max_steps_queued=11, max_steps_idle=-1, "
                               "max_steps_running=-1, max_total_tasks=-1\n",
                               "reconfig:: GroupRec grp, max_steps_queued=-1, max_steps_idle=-1, "
                               "max_steps_running=-1, max_total_tasks=-1\n",
                               "RES: cm::reconfig: GroupRec grp, get_max_reservation_expiration = -1\n"}))
        << text;
    // With fair share off the shares are copied, not logged.
    EXPECT_FALSE(has(text, "fair_shares ="));
}

// A class-user record with its limit-hit mark takes in its held-back step right after its
// limits are refreshed, so that the step is among those the user's rescan then marks.
TEST_F(ReconfigTest, MarkedClassUserRecordAdmitsBeforeTheUsersRescan) {
    configure("ann: type = user\n    maxjobs = 1\nbatch: type = class\n    class_user[ann] = max_steps_queued = 1\n");
    cmJob* j = job("schedd.example.1");
    // The running step is of another class: the class-user record of batch holds a and b only.
    running(j, "r", "grp", "small");
    cmStep* a = add(j, "a");
    cmStep* b = add(j, "b");
    ASSERT_EQ(b->state_code, Step::NOTQUEUED);
    ASSERT_EQ(b->uclass->limit_hit, 1);
    process.start_time -= 5;
    a->rescan_time = b->rescan_time = 0;

    ScopedCapture log(D_FULLDEBUG | D_SCHED | D_LIMITS);
    reconfigure("ann: type = user\n    maxjobs = 2\nbatch: type = class\n    class_user[ann] = max_steps_queued = 2\n");
    EXPECT_EQ(b->state_code, Step::IDLE);
    EXPECT_TRUE(b->cm_flags & cmStep::QUEUED);
    EXPECT_GE(a->rescan_time, 5e6);
    EXPECT_GE(b->rescan_time, 5e6);
    EXPECT_TRUE(
        inOrder(log->all(), {"reconfig:: UserRec ann, max_steps_queued=-1, max_steps_idle=-1, "
                             "max_steps_running=2",
                             "reconfig:: AuxClassRec user ann class batch, max_steps_queued=2",
                             "Adding maxqueued step schedd.example.1.b to system queues\n",
                             "Rescanning all steps for user ann\n", "Rescan needed for step schedd.example.1.b\n"}))
        << log->all();
}

// ---------------------------------------------------------------------------------------------
// Machines

// A machine removed from the file goes down only with the drop switch on and when its
// job-queue daemon had been heard from; the mark is cleared then.
TEST_F(ReconfigTest, RemovedMachineIsMarkedDownOnlyWithTheDropSwitch) {
    const std::string kept = "kept.example: type = machine\n";
    configure(kept + "gone.example: type = machine\n");
    cmMachine* gone = registeredMachine("gone.example");
    cmMachine* quiet = registeredMachine("quiet.example");
    cmMachine* still = registeredMachine("kept.example");
    const uint32_t heard = cmMachine::SCHEDD_HEARD_FROM | cmMachine::SCHEDD_CONNECTED;
    for (const char* drop : {"FALSE", "TRUE"}) {
        SCOPED_TRACE(drop);
        for (cmMachine* m : {gone, still}) m->cm_flags |= heard;
        quiet->cm_flags = (quiet->cm_flags | cmMachine::SCHEDD_CONNECTED) & ~cmMachine::SCHEDD_HEARD_FROM;
        ScopedCapture log(D_ALWAYS);
        reconfigure("NEGOTIATOR_DROP_REMOVED_MACHINES = " + std::string(drop) + "\n" + kept);
        const bool on = std::string(drop) == "TRUE";
        EXPECT_EQ(gone->cm_flags & heard, on ? 0u : heard);
        EXPECT_EQ(count(log->all(), "Schedd on gone.example no longer available.\n"), on ? 1 : 0);
        EXPECT_EQ(still->cm_flags & heard, heard);
        EXPECT_TRUE(quiet->cm_flags & cmMachine::SCHEDD_CONNECTED);
        EXPECT_FALSE(has(log->all(), "Schedd on quiet.example no longer available."));
        EXPECT_FALSE(has(log->all(), "Schedd on kept.example no longer available."));
    }
}

// A fenced job-queue daemon that is up is taken down; one that is not up is left alone. Both
// records are fenced, until a configuration no longer fences them.
TEST_F(ReconfigTest, FencedJobQueueDaemonThatIsUpIsTakenDown) {
    configure("");
    cmMachine* up = registeredMachine("up.example");
    cmMachine* down = registeredMachine("down.example");
    up->cm_flags |= cmMachine::SCHEDD_UP;
    down->cm_flags &= ~cmMachine::SCHEDD_UP;
    ScopedCapture log(D_ALWAYS);
    reconfigure(
        "up.example: type = machine\n    schedd_fenced = TRUE\n"
        "down.example: type = machine\n    schedd_fenced = TRUE\n");
    EXPECT_FALSE(up->cm_flags & cmMachine::SCHEDD_UP);
    EXPECT_EQ(up->schedd_state(), 7);
    EXPECT_EQ(count(log->all(), "Schedd on machine up.example is down\n"), 1) << log->all();
    EXPECT_FALSE(has(log->all(), "down.example is down"));
    EXPECT_FALSE(has(log->all(), "no longer available"));
    EXPECT_NE(up->fenced(), 0);
    EXPECT_NE(down->fenced(), 0);
    reconfigure("up.example: type = machine\ndown.example: type = machine\n    schedd_fenced = TRUE\n");
    EXPECT_EQ(up->fenced(), 0);
    EXPECT_NE(down->fenced(), 0);
}

// Toggling master_node_exclusive resets the machine's run classes' scan memory once; a
// reconfiguration that keeps the setting leaves it.
TEST_F(ReconfigTest, MasterNodeExclusiveToggleResetsTheRunClassesOnce) {
    const std::string plain = "mne.example: type = machine\n    class = batch(2)\n";
    const std::string exclusive = plain + "    master_node_exclusive = TRUE\n";
    configure(plain);
    cmMachine* m = registeredMachine("mne.example");
    ASSERT_EQ(m->reInit(), 1);
    m->set_initiators();
    BTreePath<RunClassRec, char> classes(&m->runClasses());
    RunClassRec* rc = static_cast<RunClassRec*>(classes.locate_first(classes.list));
    ASSERT_NE(rc, nullptr);
    auto remember = [&] {
        rc->run_stamp = 12.5;
        rc->defer_stamp = 99;
        rc->flags |= RunClassRec::RUNCLASS_RESCAN;
    };
    auto kept = [&] {
        return rc->run_stamp == 12.5 && rc->defer_stamp == 99 && (rc->flags & RunClassRec::RUNCLASS_RESCAN);
    };
    auto reset = [&] {
        return rc->run_stamp == 0.0 && rc->defer_stamp == 0 && !(rc->flags & RunClassRec::RUNCLASS_RESCAN);
    };

    struct Round {
        const std::string* file;
        bool flag, reset;
    } rounds[] = {{&exclusive, true, true}, {&exclusive, true, false}, {&plain, false, true}, {&plain, false, false}};
    for (const Round& s : rounds) {
        remember();
        reconfigure(*s.file);
        EXPECT_EQ((m->cm_flags & cmMachine::MASTER_NODE_EXCLUSIVE) != 0, s.flag);
        EXPECT_TRUE(s.reset ? reset() : kept()) << rc->run_stamp << " " << rc->defer_stamp;
    }
}

// ---------------------------------------------------------------------------------------------
// Steps

// Under the external scheduler the assigned steps are queued again with the rescan mark: one
// that holds its machines stays in the queue; an Idle one gives back its machines
// on the way (its dequeue takes it out of the queue). Every step's SYSPRIO is reset.
TEST_F(ReconfigTest, ExternalSchedulersAssignedStepsAreRequeuedAndSysprioIsReset) {
    configure("SCHEDULER_TYPE = API\n");
    cmJob* j = job("schedd.example.1");
    cmStep* pending = step(j, "p", Step::PENDING);
    placeOn(pending, node());
    add(pending);
    cmStep* idle = add(j, "i");
    cmStep* other = add(j, "o");
    // Taken in holding its machine (it is Starting then).
    const int held = pending->state_code;
    ASSERT_NE(held, Step::IDLE);
    for (cmStep* s : {pending, idle}) {
        ASSERT_EQ(process.AssignedQueue.enqueue(s), 1);
        assigned.push_back(s);
    }
    for (cmStep* s : {pending, idle, other}) {
        s->sysprio = 40;
        s->prev_q_sysprio = 30;
        s->rescan_time = 0;
    }
    process.start_time -= 5;

    ScopedCapture log(D_FULLDEBUG);
    reconfigure("SCHEDULER_TYPE = API\n");
    ASSERT_EQ(process.api_scheduler_in_use, 1);
    EXPECT_EQ(pending->state_code, held);
    EXPECT_EQ(pending->run_mach_count, 1);
    EXPECT_GE(pending->rescan_time, 5e6);
    EXPECT_GE(idle->rescan_time, 5e6);
    EXPECT_EQ(other->rescan_time, 0.0);
    EXPECT_EQ(process.AssignedQueue.count(), 1);
    EXPECT_EQ(process.AssignedQueue.dequeue(pending), 1);
    EXPECT_TRUE(has(log->all(), "dequeue_step schedd.example.1.p.\n"));
    for (cmStep* s : {pending, idle, other}) {
        EXPECT_EQ(s->sysprio, 0) << s->id().c_str();
        EXPECT_EQ(s->prev_q_sysprio, 0) << s->id().c_str();
    }
}

// From JIT to AT_SUBMIT the data-staging windows are removed (the line counts them, 0 too);
// from AT_SUBMIT to JIT none is.
TEST_F(ReconfigTest, DataStagingWindowsGoWhenJitBecomesAtSubmit) {
    DstgSchedHelper* dstg = DstgSchedHelper::instance();
    struct Case {
        const char* from;
        const char* to;
        int windows;
        bool removed;
    } cases[] = {{"JIT", "AT_SUBMIT", 2, true},
                 {"JIT", "AT_SUBMIT", 0, true},
                 {"AT_SUBMIT", "JIT", 1, false},
                 {"AT_SUBMIT", "AT_SUBMIT", 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        configure(std::string("DSTG_TIME = ") + c.from + "\n");
        // Listed as the list holds a window: with one reference, which the removal releases.
        for (int i = 0; i < c.windows; i++) {
            auto* w = new SchedWindow;
            w->get_ref(nullptr);
            dstg->sched_windows.insert(w);
        }
        ScopedCapture log(D_FULLDEBUG);
        reconfigure(std::string("DSTG_TIME = ") + c.to + "\n");
        const std::string line = "DSTG: JIT was changed to AT_SUBMIT upon reconfig. Current number of SchedWindows = " +
                                 std::to_string(c.windows) + "\n";
        EXPECT_EQ(count(log->all(), "DSTG: JIT was changed"), c.removed ? 1 : 0);
        if (c.removed) {
            EXPECT_TRUE(has(log->all(), line)) << log->all();
        }
        EXPECT_EQ(dstg->countOfSchedWindows(), c.removed ? 0 : c.windows);
        dstg->removeAllSchedWindows();
    }
}

// ---------------------------------------------------------------------------------------------
// The scale-across role

// A local cluster made plain tells the main cluster's central manager LocalCMShutdown with its
// old name; a plain cluster made local sends LocalCMReset with its name; a cluster made the
// main cluster sends nothing.
TEST_F(ReconfigTest, ScaleAcrossRoleChangesAreToldToTheMainCluster) {
    const std::string main =
        "MULTICLUSTER = 1\nhub: type = cluster\n    main_scale_across_cluster = TRUE\n"
        "    central_managers = main-cm.example\n";
    const std::string local = main + "east: type = cluster\n    local = TRUE\n    allow_scale_across_jobs = TRUE\n";
    const std::string plain = main + "west: type = cluster\n    local = TRUE\n";
    const std::string made_main =
        "MULTICLUSTER = 1\neast: type = cluster\n    local = TRUE\n    main_scale_across_cluster = TRUE\n";
    cmMachine* cm_host = registeredMachine("main-cm.example");
    struct Case {
        const char* what;
        const std::string* before;
        const std::string* after;
        int command;  // 0: nothing sent
        const char* name;
    } cases[] = {{"local made plain", &local, &plain, 186, "east"},
                 {"plain made local", &plain, &local, 185, "east"},
                 {"local made main", &local, &made_main, 0, ""},
                 {"local stays local", &local, &local, 0, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        configure(*c.before);
        ScheddScript capture(cm_host->cmQueue());
        reconfigure(*c.after);
        std::vector<ScheddScript::Order> orders = capture.ordersWhenIdle(c.command ? 1 : 0);
        if (!c.command) {
            EXPECT_TRUE(orders.empty());
            EXPECT_EQ(cm_host->cmQueue()->pending(), 0);
            continue;
        }
        ASSERT_EQ(orders.size(), 1u);
        EXPECT_EQ(orders[0].command, c.command);
        EXPECT_EQ(orders[0].body, Words().str(c.name).w);
    }
}

// ---------------------------------------------------------------------------------------------
// Fair share and a refused file

// With fair share on the records are brought up to now before the re-reading and the rates
// follow the new file; with it off nothing of fair share is done or logged, and the shares are
// still copied.
TEST_F(ReconfigTest, FairShareRatesFollowTheNewFileOnlyWhenFairShareIsOn) {
    cmFairShare::cpu_per_share = cmFairShare::cnode_seconds_per_share = DBL_MAX;
    cmFairShare::number_of_processors = 16;
    cmFairShare::number_of_MH_cnodes = 0;
    configure("ann: type = user\n    fair_shares = 1\n");
    add(job("schedd.example.1"), "a");
    const std::string file =
        "FAIR_SHARE_INTERVAL = 24\nFAIR_SHARE_TOTAL_SHARES = 0\nann: type = user\n"
        "    fair_shares = 10\n";
    {
        ScopedCapture log(D_FAIRSHARE);
        reconfigure(file);
        EXPECT_FALSE(has(log->all(), "FAIRSHARE")) << log->all();
        EXPECT_EQ(cmFairShare::cpu_per_share, DBL_MAX);
        EXPECT_EQ(user()->fair_shares, 10);
    }
    // On before the re-reading (the records are brought up to now), and on after it: the new file
    // sets both the interval and the total shares.
    FairShare::isOn = 1;
    ScopedCapture log(D_FAIRSHARE);
    reconfigure("FAIR_SHARE_INTERVAL = 24\nFAIR_SHARE_TOTAL_SHARES = 100\nann: type = user\n    fair_shares = 20\n");
    EXPECT_EQ(cmFairShare::cpu_per_share, 4608.0);
    EXPECT_EQ(user()->fair_shares, 20);
    EXPECT_TRUE(
        inOrder(log->all(),
                {
                    "FAIRSHARE: void cm::reconfig(): Update all records in globalCMFairShareHashtable\n",
                    "FAIRSHARE: cm::reconfig: cpu_per_share has changed from 1.79769313e+308 seconds to 4608 seconds; "
                    "total_effective_cpu = 460800 seconds.\n",
                    "FAIRSHARE: cm::reconfig: isOn=1, fair_share_interval=24 hours, fair_share_total_shares=100\n",
                    "FAIRSHARE: cm::reconfig: number_of_processors=16, cpu_per_share=4608 seconds\n",
                    "FAIRSHARE: cm::reconfig: number_of_MH_cnodes=0, cnode_seconds_per_share=0 seconds\n",
                    "FAIRSHARE: cm::reconfig: UserRec ann, fair_shares = 20\n",
                }))
        << log->all();
    cmFairShare::cpu_per_share = cmFairShare::cnode_seconds_per_share = DBL_MAX;
    cmFairShare::number_of_processors = 0;
}

// A file that the reader refuses is reported with its file and line; the configuration in
// force stays and no record changes.
TEST_F(ReconfigTest, AFileTheReaderRefusesChangesNoRecord) {
    configure("ann: type = user\n    maxjobs = 1\n");
    cmStep* w = add(job("schedd.example.1"), "w");
    GnCluster* in_force = GnConfig::this_cluster;
    w->sysprio = 40;
    ScopedCapture log(D_ALWAYS | D_FULLDEBUG);
    reconfigure("NEGOTIATOR_INTERVAL = soon\nann: type = user\n    maxjobs = 5\n");
    EXPECT_EQ(GnConfig::this_cluster, in_force);
    EXPECT_EQ(user()->maxjobs, 1);
    EXPECT_EQ(w->sysprio, 40);
    EXPECT_TRUE(has(log->all(), "gantrel.cfg, line 2")) << log->all();
    EXPECT_TRUE(has(log->all(), "the configuration in force is kept.\n"));
    EXPECT_FALSE(has(log->all(), "reconfig:: UserRec"));
    // The locks are given back: a reconfiguration with a good file goes through.
    reconfigure("ann: type = user\n    maxjobs = 5\n");
    EXPECT_EQ(user()->maxjobs, 5);
}

// The fair-share operations of the capacity counts.
TEST(CmFairShareTest, CapacityCountsAndTheirRates) {
    ConfigFile config;
    ASSERT_EQ(config.load("FAIR_SHARE_INTERVAL = 24\nFAIR_SHARE_TOTAL_SHARES = 100\n"), 1);
    cmFairShare::cpu_per_share = cmFairShare::cnode_seconds_per_share = DBL_MAX;
    cmFairShare::number_of_processors = cmFairShare::number_of_MH_cnodes = 0;
    FairShare::isOn = 1;
    {
        ScopedCapture log(D_FAIRSHARE);
        cmFairShare::addProcessors(16, string("n1"), "caller");
        EXPECT_EQ(cmFairShare::cpu_per_share, 4608.0);
        EXPECT_TRUE(inOrder(log->all(),
                            {"FAIRSHARE: caller: number_of_processors has been changed from 0 to 16; Machine n1 has 16 "
                             "processors.\n",
                             "FAIRSHARE: static void cmFairShare::addProcessors(int, const String&, const char*): "
                             "cpu_per_share has changed from 1.79769313e+308 seconds to 4608 seconds; "
                             "total_effective_cpu = 460800 seconds.\n"}))
            << log->all();
    }
    {
        // No processors: the count line, and no change line.
        ScopedCapture log(D_FAIRSHARE);
        cmFairShare::addProcessors(0, string("n2"), nullptr);
        EXPECT_EQ(log->all(),
                  "FAIRSHARE: static void cmFairShare::addProcessors(int, const String&, const char*): "
                  "number_of_processors has been changed from 16 to 16; Machine n2 has 0 processors.\n");
    }
    {
        ScopedCapture log(D_FAIRSHARE);
        cmFairShare::setNumberOfMhCnodes(0, "caller");
        EXPECT_EQ(log->all(), "");
        cmFairShare::setNumberOfMhCnodes(512, "caller");
        EXPECT_EQ(cmFairShare::number_of_MH_cnodes, 512);
        EXPECT_TRUE(inOrder(log->all(), {"FAIRSHARE: caller: number_of_MH_cnodes has been changed from 0 to 512.\n",
                                         "FAIRSHARE: static void cmFairShare::setNumberOfMhCnodes(int, const char*): "
                                         "cnode_seconds_per_share has changed from 1.79769313e+308 seconds to 147456 "
                                         "seconds; total_effective_cnode_seconds = 14745600 seconds.\n"}))
            << log->all();
        cmFairShare::setNumberOfMhCnodes(512, "caller");
        EXPECT_EQ(count(log->all(), "number_of_MH_cnodes has been changed"), 1);
    }
    // Off: the counts move, nothing is logged or recomputed.
    FairShare::isOn = 0;
    {
        ScopedCapture log(D_FAIRSHARE);
        cmFairShare::addProcessors(4, string("n3"), "caller");
        cmFairShare::setNumberOfMhCnodes(1024, "caller");
        EXPECT_EQ(log->all(), "");
        EXPECT_EQ(cmFairShare::number_of_processors, 20);
        EXPECT_EQ(cmFairShare::number_of_MH_cnodes, 1024);
        EXPECT_EQ(cmFairShare::cpu_per_share, 4608.0);
    }
    // No total shares: the largest double, reported with an effective total of 0.
    ASSERT_EQ(config.load("FAIR_SHARE_INTERVAL = 24\nFAIR_SHARE_TOTAL_SHARES = 0\n"), 1);
    {
        ScopedCapture log(D_FAIRSHARE);
        cmFairShare::calculateCpuPerShare("caller");
        EXPECT_EQ(cmFairShare::cpu_per_share, DBL_MAX);
        EXPECT_EQ(log->all(),
                  "FAIRSHARE: caller: cpu_per_share has changed from 4608 seconds to 1.79769313e+308 "
                  "seconds; total_effective_cpu = 0 seconds.\n");
    }
    cmFairShare::cpu_per_share = cmFairShare::cnode_seconds_per_share = DBL_MAX;
    cmFairShare::number_of_processors = cmFairShare::number_of_MH_cnodes = 0;
}
