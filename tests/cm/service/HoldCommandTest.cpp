// The hold request in process: the central manager's HoldCommand served through its command-
// table driver on one end of a socket pair, as a listener serves it, against steps queued as
// the intake queues them. The answer is read from the other end; the steps' marks, states and
// queues, the orders queued for their job-queue daemon and the log tell what was done.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cm/protocol/StepOrders.h"
#include "cm/service/HoldCommand.h"
#include "support/CapturePrinter.h"
#include "support/DaemonIdentity.h"
#include "support/QueuedSteps.h"
#include "support/RequestPair.h"
#include "support/TempDir.h"
#include "thread/Clock.h"
#include "trans/GnHoldParms.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// What came back for one request: whether anything was answered, and the answer's integer.
struct Reply {
    bool answered = false;
    int code = 0;
};

// The request's lists.
struct Lists {
    std::vector<std::string> users, hosts, steps, jobs;
};

class HoldCommandTest : public QueuedSteps {
protected:
    static constexpr const char* kGlobals = "GANTR_ADMIN = boss\n";
    // The job-queue machine's stanza runs a job-queue daemon; "plain.example" runs none.
    static constexpr const char* kStanzas =
        "schedd.example: type = machine\n    schedd_runs_here = TRUE\n"
        "plain.example: type = machine\n    schedd_runs_here = FALSE\n";

    void SetUp() override {
        QueuedSteps::SetUp();
        Clock::set(&clock);
        configure(std::string(kGlobals) + kStanzas);
        ann = job("schedd.example.1", "ann");
        ann->submitHost = "sub.example";
        a0 = add(ann, "0");
        a1 = add(ann, "1");
        bob = job("schedd.example.2", "bob");
        bob->submitHost = "sub.example";
        b0 = add(bob, "0");
    }
    void TearDown() override {
        QueuedSteps::TearDown();
        Clock::set(nullptr);
    }

    // Serves one hold request of `type` with the lists, sent by `user` from `peer` (the
    // job-queue machine when none), with the record's origin word; `body` replaces the record.
    Reply hold(uint32_t type, const Lists& l, const char* user, Machine* peer = nullptr, int origin = 0,
               const std::function<bool(GnStream&)>& body = nullptr) {
        GnHoldParms p;
        p.get_ref(nullptr);
        p.hold_type = type;
        p.origin = origin;
        for (const std::string& u : l.users) p.userList.insert(string(u.c_str()));
        for (const std::string& h : l.hosts) p.hostList.insert(string(h.c_str()));
        for (const std::string& s : l.steps) p.stepList.insert(string(s.c_str()));
        for (const std::string& j : l.jobs) p.jobList.insert(string(j.c_str()));
        RequestPair pair;
        EXPECT_TRUE(pair.ok());
        EXPECT_TRUE(pair.send(body ? body : [&](GnStream& s) { return p.route(s) != 0; }));
        pair.serve<HoldCommand>(peer ? peer : schedd, 40, 203, user);
        Reply r;
        const std::vector<uint32_t> words = pair.answer();
        r.answered = !words.empty();
        if (r.answered) r.code = static_cast<int32_t>(words[0]);
        return r;
    }
    Reply holdSteps(uint32_t type, std::vector<std::string> steps, const char* user) {
        Lists l;
        l.steps = std::move(steps);
        return hold(type, l, user);
    }

    // The JobFlags orders queued for the step's job-queue daemon (they stay queued: nothing
    // listens there).
    static int flagOrders(cmStep* s) {
        int n = 0;
        SemaphoreHold hold(s->activeTransactions_lock, false);
        UiList<OutboundTransAction>::cursor_t c = nullptr;
        for (OutboundTransAction* t = s->activeTransactions.next(c); t; t = s->activeTransactions.next(c))
            if (dynamic_cast<JobFlagsCommand*>(t)) ++n;
        return n;
    }
    bool inHoldQueue(cmStep* s) {
        SimpleVector<BT_Path::PList> own(0, 5);
        for (void* e = process.holdpath.locate_first(own); e; e = process.holdpath.locate_next(own))
            if (e == s) return true;
        return false;
    }
    static std::string id(cmStep* s) { return s->id().str(); }

    ManualClock clock;
    cmJob* ann = nullptr;
    cmJob* bob = nullptr;
    cmStep *a0 = nullptr, *a1 = nullptr, *b0 = nullptr;
};

}  // namespace

// The owner holds his idle step: answer 0; the step carries the user-hold mark and its start,
// is Hold in the hold queue and waits in its records' not queued queues; its job-queue daemon
// is sent its flags. The same request again is answered 0 and changes nothing.
TEST_F(HoldCommandTest, TheOwnerHoldsHisIdleStepOnce) {
    ScopedCapture log(D_ALWAYS | D_FULLDEBUG);
    Reply r = holdSteps(GN_HOLD_USER, {id(a0)}, "ann");
    ASSERT_TRUE(r.answered) << log->all();
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(a0->state_code, Step::HOLD);
    EXPECT_TRUE(a0->flags & Step::USER_HOLD);
    EXPECT_EQ(a0->user_hold_start, static_cast<int32_t>(Clock::time()));
    EXPECT_TRUE(inHoldQueue(a0));
    EXPECT_FALSE(a0->cm_flags & cmStep::QUEUED);
    EXPECT_EQ(inTree(a0->uclass->not_queued_steps), std::vector<cmStep*>{a0});
    EXPECT_EQ(flagOrders(a0), 1);
    EXPECT_TRUE(has(log->all(), "Got Hold command\n")) << log->all();
    EXPECT_EQ(a1->state_code, Step::IDLE);

    r = holdSteps(GN_HOLD_USER, {id(a0)}, "ann");
    EXPECT_TRUE(r.answered);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(has(log->all(), "Step " + id(a0) + " already on user hold\n")) << log->all();
    EXPECT_EQ(flagOrders(a0), 1);
}

// Releases of steps on user, system and both holds by the owner (ann) and by an administrator
// (boss): an administrator lifts the system hold first, the owner only the user hold; the time
// a user hold lasted is added up at its release; a step free of holds is queued again and its
// SYSPRIO evaluated again. The resource-submission hold is no release's to lift.
TEST_F(HoldCommandTest, ReleasesLiftTheHoldTheRequesterMay) {
    struct Case {
        const char* name;
        uint32_t holds;  // the marks the step carries
        const char* by;
        uint32_t left;   // the marks after the release
        int state;       // and its state
        const char* line;  // a line of the release, or null
        int held_for;    // seconds added to the total user-hold time
    } cases[] = {
        {"user hold, owner", Step::USER_HOLD, "ann", 0, Step::IDLE, nullptr, 40},
        {"user hold, administrator", Step::USER_HOLD, "boss", 0, Step::IDLE, nullptr, 40},
        {"system hold, owner", Step::SYSTEM_HOLD, "ann", Step::SYSTEM_HOLD, Step::HOLD,
         "User ann cannot release step %s from system hold\n", 0},
        {"system hold, administrator", Step::SYSTEM_HOLD, "boss", 0, Step::IDLE, nullptr, 0},
        {"both, owner", Step::USER_HOLD | Step::SYSTEM_HOLD, "ann", Step::SYSTEM_HOLD, Step::HOLD, nullptr, 40},
        {"both, administrator", Step::USER_HOLD | Step::SYSTEM_HOLD, "boss", Step::USER_HOLD, Step::HOLD, nullptr, 0},
        {"move mark, administrator", Step::MOVING, "boss", 0, Step::IDLE, nullptr, 0},
        {"no hold, owner", 0, "ann", 0, Step::IDLE, "Step %s not on hold\n", 0},
        {"resource-submission hold, administrator", Step::MODIFY_HOLD, "boss", Step::MODIFY_HOLD, Step::HOLD, nullptr,
         0},
        {"resource-submission and user hold, administrator", Step::MODIFY_HOLD | Step::USER_HOLD, "boss",
         Step::MODIFY_HOLD | Step::USER_HOLD, Step::HOLD, nullptr, 0},
        {"resource-submission and user hold, owner", Step::MODIFY_HOLD | Step::USER_HOLD, "ann", Step::MODIFY_HOLD,
         Step::HOLD, nullptr, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cmStep* s = add(ann, c.name);
        if (c.holds & Step::USER_HOLD) {
            ASSERT_EQ(holdSteps(GN_HOLD_USER, {id(s)}, "ann").code, 0);
        }
        if (c.holds & Step::SYSTEM_HOLD) {
            ASSERT_EQ(holdSteps(GN_HOLD_SYSTEM, {id(s)}, "boss").code, 0);
        }
        // The marks no request of this handler sets.
        if (c.holds & (Step::MOVING | Step::MODIFY_HOLD))
            change(s, [&] { s->flags |= c.holds & (Step::MOVING | Step::MODIFY_HOLD); });
        const int32_t before = s->hold_time;
        const int orders = flagOrders(s);
        clock.advance(40000);
        ScopedCapture log(D_ALWAYS);
        const Reply r = holdSteps(GN_HOLD_RELEASE, {id(s)}, c.by);
        EXPECT_TRUE(r.answered);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(s->flags & (cmStep::HOLDS | cmStep::LIMIT_HOLDS), c.left) << std::hex << s->flags;
        EXPECT_EQ(s->state_code, c.state) << s->stateName();
        EXPECT_EQ(s->hold_time - before, c.held_for);
        if (!(c.left & Step::USER_HOLD)) {
            EXPECT_EQ(s->user_hold_start, 0);
        }
        if (c.line) {
            char line[256];
            std::snprintf(line, sizeof line, c.line, id(s).c_str());
            EXPECT_TRUE(has(log->all(), line)) << log->all();
        }
        // A step that was taken is told its flags again, whatever changed.
        const bool taken = c.line == nullptr;
        EXPECT_EQ(flagOrders(s), orders + (taken ? 1 : 0));
        if (c.state == Step::IDLE && c.holds != 0) {
            EXPECT_TRUE(s->cm_flags & cmStep::QUEUED);
            for (cmStep* waiting : inTree(s->uclass->not_queued_steps)) EXPECT_NE(waiting, s);
            EXPECT_FALSE(inHoldQueue(s));
        }
    }
    // A second release by the administrator lifts the user hold it left.
    cmStep* both = add(ann, "again");
    ASSERT_EQ(holdSteps(GN_HOLD_USER, {id(both)}, "ann").code, 0);
    ASSERT_EQ(holdSteps(GN_HOLD_SYSTEM, {id(both)}, "boss").code, 0);
    holdSteps(GN_HOLD_RELEASE, {id(both)}, "boss");
    holdSteps(GN_HOLD_RELEASE, {id(both)}, "boss");
    EXPECT_EQ(both->flags & cmStep::HOLDS, 0u);
    EXPECT_EQ(both->state_code, Step::IDLE);
}

// Refusals: a system hold by a user outside the administrator list and a hold type above 3
// are not answered, a record that cannot be read neither; lists that name nothing are answered
// 0 and hold nothing; another user's step is refused step by step. Nothing is held.
TEST_F(HoldCommandTest, RefusedRequestsHoldNothing) {
    Lists mine;
    mine.steps = {id(a0)};
    struct Case {
        const char* name;
        uint32_t type;
        Lists lists;
        const char* user;
        std::function<bool(GnStream&)> body;
        bool answered;
        std::string line;
    } cases[] = {
        {"system hold by a plain user", GN_HOLD_SYSTEM, mine, "ann", nullptr, false,
         "User ann cannot place steps in system hold\n"},
        {"type 4", 4, mine, "ann", nullptr, false, "Unknown hold command type\n"},
        {"type 0x7fffffff", 0x7fffffffu, mine, "boss", nullptr, false, "Unknown hold command type\n"},
        {"no lists", GN_HOLD_USER, Lists(), "ann", nullptr, true, "Unknown hold command type\n"},
        {"another user's step", GN_HOLD_USER, mine, "bob", nullptr, true,
         "User bob cannot hold or release step " + id(a0) + "\n"},
        {"a record cut short", GN_HOLD_USER, mine, "ann",
         [](GnStream& s) {
             int type = GN_CONTEXT, sub = GN_HOLD_PARMS, spec = GnHoldParms::SPEC_HOLD_TYPE;
             return s.route(type) && s.route(sub) && s.route(spec);
         },
         false, "HoldCommand cannot receive GnHoldParms from schedd.example.\n"},
        {"another record", GN_HOLD_USER, mine, "ann",
         [](GnStream& s) {
             CmdParms other;
             other.get_ref(nullptr);
             return other.route(s) != 0;
         },
         false, "HoldCommand cannot receive GnHoldParms from schedd.example.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedCapture log(D_ALWAYS);
        const Reply r = hold(c.type, c.lists, c.user, nullptr, 0, c.body);
        EXPECT_EQ(r.answered, c.answered);
        if (r.answered) {
            EXPECT_EQ(r.code, 0);
        }
        EXPECT_TRUE(has(log->all(), c.line)) << log->all();
        for (cmStep* s : {a0, a1, b0}) {
            EXPECT_EQ(s->flags & cmStep::HOLDS, 0u) << id(s);
            EXPECT_EQ(flagOrders(s), 0) << id(s);
        }
    }
}

// Under VKSEC the system hold is for the members of SEC_ADMIN_GROUP: an administrator of the
// list outside it gets -1, logged with his identity; a member gets 0 and the hold. Releases
// from system hold still go by the administrator list.
TEST_F(HoldCommandTest, UnderVksecTheSystemHoldIsForTheSecurityGroup) {
    string root_group;
    ASSERT_TRUE(PeerIdentity::groupNameOf(0, root_group));
    configure(std::string("GANTR_ADMIN = root\nSEC_ENABLEMENT = vksec\nSEC_ADMIN_GROUP = gntest-no-such-group\n") +
              kStanzas);
    ScopedCapture log(D_ALWAYS);
    Reply r = holdSteps(GN_HOLD_SYSTEM, {id(a0)}, "root");
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(r.code, -1);
    EXPECT_TRUE(has(log->all(), "User with VKSEC identity root cannot place steps in system hold\n")) << log->all();
    EXPECT_EQ(a0->flags & cmStep::HOLDS, 0u);

    configure("GANTR_ADMIN = root\nSEC_ENABLEMENT = VKSEC\nSEC_ADMIN_GROUP = " + root_group.str() + "\n" + kStanzas);
    r = holdSteps(GN_HOLD_SYSTEM, {id(a0)}, "root");
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(a0->flags & Step::SYSTEM_HOLD);
    // Another user's step, refused by the owner test, is named by the identity too.
    r = holdSteps(GN_HOLD_USER, {id(b0)}, "ann");
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(has(log->all(), "User with VKSEC identity ann cannot hold or release step " + id(b0) + "\n"))
        << log->all();
}

// The selections: a user list with a host list takes only the jobs submitted to a listed
// machine; a job list alike, a job whose steps were all filtered out being reported as
// unknown; a host list alone takes the steps of the job-queue daemons of its machines.
TEST_F(HoldCommandTest, HostListsFilterUsersAndJobsAndSelectAlone) {
    ScopedCapture log(D_ALWAYS);
    Lists users;
    users.users = {"ann"};
    users.hosts = {"elsewhere.example"};
    EXPECT_EQ(hold(GN_HOLD_USER, users, "ann").code, 0);
    Lists by_job;
    by_job.jobs = {ann->id().str(), "schedd.example.77"};
    by_job.hosts = {"elsewhere.example"};
    EXPECT_EQ(hold(GN_HOLD_USER, by_job, "ann").code, 0);
    EXPECT_TRUE(has(log->all(), "Job " + ann->id().str() + " does not exist\n")) << log->all();
    EXPECT_TRUE(has(log->all(), "Job schedd.example.77 does not exist\n"));
    for (cmStep* s : {a0, a1, b0}) EXPECT_EQ(s->flags & cmStep::HOLDS, 0u) << id(s);

    // The submitting machine listed, after an empty name that ends the list in use.
    users.hosts = {"sub.example", "", "elsewhere.example"};
    EXPECT_EQ(hold(GN_HOLD_USER, users, "ann").code, 0);
    EXPECT_TRUE(a0->flags & Step::USER_HOLD);
    EXPECT_TRUE(a1->flags & Step::USER_HOLD);
    EXPECT_FALSE(b0->flags & Step::USER_HOLD);

    // By machine: every step of the job-queue daemon that the requester may hold.
    Lists by_machine;
    by_machine.hosts = {"unknown.example", "schedd.example"};
    EXPECT_EQ(hold(GN_HOLD_USER, by_machine, "bob").code, 0);
    EXPECT_TRUE(b0->flags & Step::USER_HOLD);
    EXPECT_TRUE(has(log->all(), "User bob cannot hold or release step " + id(a0) + "\n")) << log->all();
}

// A held step of a co-scheduled job holds each co-scheduled step of the job that passes the
// checks; when one of them is refused, none is held.
TEST_F(HoldCommandTest, CoscheduledStepsAreHeldTogetherOrNotAtAll) {
    cmJob* co = job("schedd.example.3", "ann");
    std::vector<cmStep*> set;
    for (const char* n : {"0", "1", "2"}) {
        cmStep* s = step(co, n);
        s->stepVars()->flags |= StepVars::COSCHEDULE;
        set.push_back(add(s));
    }
    EXPECT_EQ(holdSteps(GN_HOLD_USER, {id(set[1])}, "ann").code, 0);
    for (cmStep* s : set) EXPECT_TRUE(s->flags & Step::USER_HOLD) << id(s);
    EXPECT_FALSE(a0->flags & Step::USER_HOLD);
    EXPECT_EQ(holdSteps(GN_HOLD_RELEASE, {id(set[0])}, "ann").code, 0);
    for (cmStep* s : set) EXPECT_FALSE(s->flags & Step::USER_HOLD) << id(s);

    // One of them is being removed: check_step refuses it, so none is held.
    moveTo(set[2], Step::REMOVE_PENDING);
    ScopedCapture log(D_ALWAYS);
    EXPECT_EQ(holdSteps(GN_HOLD_USER, {id(set[0]), id(a0)}, "ann").code, 0);
    for (cmStep* s : set) EXPECT_FALSE(s->flags & Step::USER_HOLD) << id(s);
    EXPECT_TRUE(a0->flags & Step::USER_HOLD);
    EXPECT_EQ(count(log->all(), "Step " + id(set[2]) + " is completed or removed\n"), 1) << log->all();
}

// A step that runs takes the mark at once and runs on; it is held when it is next idle.
TEST_F(HoldCommandTest, ARunningStepIsHeldWhenNextIdle) {
    cmMachine* node = machine("node1");
    cmStep* r = step(ann, "running", Step::RUNNING);
    placeOn(r, node, 1);
    add(r);
    ScopedCapture log(D_ALWAYS);
    EXPECT_EQ(holdSteps(GN_HOLD_USER, {id(r)}, "ann").code, 0);
    // Judged at the selection and again under "Update Queues".
    EXPECT_EQ(count(log->all(), "Step " + id(r) + " will be held when next idle\n"), 2) << log->all();
    EXPECT_EQ(r->state_code, Step::RUNNING);
    EXPECT_TRUE(r->flags & Step::USER_HOLD);
    EXPECT_EQ(flagOrders(r), 1);
    moveTo(r, Step::IDLE);
    EXPECT_EQ(r->state_code, Step::HOLD);
}

// The origin code 2 counts from a job-queue daemon only: root or the daemon account on a
// machine whose stanza runs one. It exempts the request from the owner test and lets type 3
// take the move mark off; from a daemon user of another machine, or from a plain user, it
// counts as 0 and is logged.
TEST_F(HoldCommandTest, OriginTwoCountsFromAJobQueueDaemonOnly) {
    Machine* plain = Machine::get_machine("plain.example");
    const std::string daemon = daemonUserName();
    Lists l;
    l.steps = {id(b0)};
    ScopedCapture log(D_ALWAYS);

    // The daemon user is no administrator here: the owner test refuses him without the origin.
    hold(GN_HOLD_USER, l, daemon.c_str(), plain, 2);
    EXPECT_TRUE(has(log->all(), "origin 2 is taken from a job-queue daemon only (the machine plain.example runs no "
                                "job-queue daemon); it counts as 0.\n"))
        << log->all();
    EXPECT_TRUE(has(log->all(), "User " + daemon + " cannot hold or release step " + id(b0) + "\n"));
    EXPECT_FALSE(b0->flags & Step::USER_HOLD);
    hold(GN_HOLD_USER, l, "ann", schedd, 2);
    EXPECT_TRUE(has(log->all(), "Hold command of ann from schedd.example: origin 2 is taken from a job-queue daemon "
                                "only (the user ann is neither "))
        << log->all();
    EXPECT_FALSE(b0->flags & Step::USER_HOLD);
    hold(GN_HOLD_USER, l, daemon.c_str(), schedd, 2);
    EXPECT_TRUE(b0->flags & Step::USER_HOLD);

    // Type 3 with origin 2 takes the move mark off for the job-queue daemon, whose user is no
    // administrator here; from another machine the origin counts as 0 and the request is an
    // administrator's again.
    change(a0, [&] { a0->flags |= Step::MOVING; });
    for (Machine* from : {plain, static_cast<Machine*>(schedd)}) {
        l.steps = {id(a0)};
        hold(GN_HOLD_RELEASE_MOVE, l, daemon.c_str(), from, 2);
        EXPECT_EQ((a0->flags & Step::MOVING) != 0, from == plain) << from->name().str();
    }
    EXPECT_EQ(a0->state_code, Step::IDLE);
    EXPECT_TRUE(a0->cm_flags & cmStep::QUEUED);
    change(a1, [&] { a1->flags |= Step::MOVING; });
    l.steps = {id(a1)};
    hold(GN_HOLD_RELEASE_MOVE, l, "boss", schedd, 0);
    EXPECT_TRUE(a1->flags & Step::MOVING);
    EXPECT_EQ(flagOrders(a1), 1);
    plain->rel_ref(nullptr);
    Machine::remove_machine(plain);
}

namespace {

// A local cluster of a scale-across set whose main cluster is named `main`, RELEASEDIR a
// directory whose bin/gnhold records its arguments, one a line, in `args`.
class DistributedHoldTest : public HoldCommandTest {
protected:
    void SetUp() override {
        HoldCommandTest::SetUp();
        const std::string bin = release.file("bin");
        ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
        args = release.file("args");
        std::ofstream(bin + "/gnhold") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args +
                                              "'\nexit ${GNHOLD_STATUS:-0}\n";
        ASSERT_EQ(chmod((bin + "/gnhold").c_str(), 0755), 0);
    }
    void configureClusters(const std::string& main, const std::string& release_dir) {
        configure(std::string(kGlobals) + "RELEASEDIR = " + release_dir +
                  "\nSCALE_ACROSS_SCHEDULING = TRUE\nMULTICLUSTER = 1\n" + kStanzas +
                  "me: type = cluster\n  local = TRUE\n  allow_scale_across_jobs = TRUE\n" +
                  main + ": type = cluster\n  central_managers = cm.main\n  main_scale_across_cluster = TRUE\n");
    }
    // A distributed copy of a scale-across step of ann, with a name of blanks and ";".
    cmStep* distributed() {
        cmJob* j = job("schedd.example.9", "ann");
        cmStep* s = step(j, "a b;c");
        s->stepVars()->flags |= StepVars::SCALE_ACROSS_LOCAL_COPY;
        return add(s);
    }
    std::vector<std::string> recorded() {
        std::vector<std::string> out;
        std::ifstream in(args);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    TempDir release;
    std::string args;
};

}  // namespace

// The request on a distributed step goes to the main cluster through its gnhold, with the
// request's kind (-s, -r, or none for a user hold) before -X, each word one argument; the step
// here is not changed and its job-queue daemon is not told.
TEST_F(DistributedHoldTest, ARequestOnADistributedStepIsPassedOnWithItsKind) {
    configureClusters("ma;in", release.path());
    cmStep* s = distributed();
    struct Case {
        uint32_t type;
        const char* user;
        std::vector<std::string> args;
    } cases[] = {
        {GN_HOLD_USER, "ann", {"-X", "ma;in", id(s)}},
        {GN_HOLD_SYSTEM, "boss", {"-s", "-X", "ma;in", id(s)}},
    };
    for (const Case& c : cases) {
        ScopedCapture log(D_ALWAYS | D_LOCK);
        ASSERT_EQ(holdSteps(c.type, {id(s)}, c.user).code, 0);
        EXPECT_EQ(recorded(), c.args) << log->all();
        // The program runs once the queues' lock is given back.
        const size_t run = log->all().find("SA: Generated cmd is " + release.path() + "/bin/gnhold");
        const size_t released = log->all().find(" LOCK: Queues lock was released for HoldCommand::do_command\n");
        ASSERT_NE(run, std::string::npos) << log->all();
        EXPECT_LT(released, run) << log->all();
        EXPECT_EQ(s->flags & cmStep::HOLDS, 0u);
        EXPECT_EQ(flagOrders(s), 0);
    }
    // A release: the step must look held here to be taken.
    change(s, [&] { s->flags |= Step::USER_HOLD; });
    ASSERT_EQ(holdSteps(GN_HOLD_RELEASE, {id(s)}, "ann").code, 0);
    EXPECT_EQ(recorded(), (std::vector<std::string>{"-r", "-X", "ma;in", id(s)}));
    EXPECT_TRUE(s->flags & Step::USER_HOLD);

    // A program that fails is logged; the answer stays 0.
    ScopedCapture log(D_ALWAYS);
    setenv("GNHOLD_STATUS", "1", 1);
    EXPECT_EQ(holdSteps(GN_HOLD_RELEASE, {id(s)}, "ann").code, 0);
    unsetenv("GNHOLD_STATUS");
    EXPECT_TRUE(has(log->all(), "SA: gnhold command has not been sent to the main central manager.\n")) << log->all();
}

TEST_F(DistributedHoldTest, NothingIsPassedOnWithoutAReleaseDirectory) {
    configureClusters("main", "");
    cmStep* s = distributed();
    ScopedCapture log(D_ALWAYS | D_FULLDEBUG);
    ASSERT_EQ(holdSteps(GN_HOLD_USER, {id(s)}, "ann").code, 0);
    EXPECT_TRUE(has(log->all(), "RELEASEDIR is empty.\n")) << log->all();
    EXPECT_FALSE(has(log->all(), "SA:"));
    EXPECT_TRUE(recorded().empty());
    EXPECT_EQ(s->flags & cmStep::HOLDS, 0u);
}
