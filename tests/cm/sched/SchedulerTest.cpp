// The central manager's scheduler: its creation by the configuration reading, the class domains,
// the change stamps, the wall-clock queues, the intake of new jobs and the resource inventory.

#include <gtest/gtest.h>

#include <ctime>
#include <initializer_list>
#include <string>
#include <vector>

#include "cm/sched/API_scheduler.h"
#include "cm/model/ClassRec.h"
#include "cm/backfill/Hard.h"
#include "cm/sched/HoldandDefer.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/sched/Scheduler.h"
#include "cm/core/cm.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/GnResource.h"
#include "job/GnSwitchAdapter.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"
#include "support/ConfigFile.h"
#include "support/LogText.h"

namespace {

// A process object over a configuration file in a temporary directory, with machines taken from
// their stanzas, put on "serverpath" and given run classes of the class tree's records.
class SchedulerTest : public ::testing::Test {
protected:
    // Runs while config and process are still alive, since members go only after this body. Each
    // machine leaves serverpath and the machine registry before its reference is released, so
    // neither is left pointing at it.
    ~SchedulerTest() override {
        for (cmMachine* m : machines) {
            process.serverpath.dequeue(m);
            Machine::remove_machine(m);
            m->rel_ref(nullptr);
        }
        BTreeManager<ClassRec, char>& t = process.classpath;
        // locate_first leaves its position in t.path.list and delete_element removes the record
        // there, so each round starts again from the first one until none is found. The record is
        // deleted only after it has left the tree.
        while (ClassRec* r = static_cast<ClassRec*>(t.path.locate_first(t.path.list))) {
            t.path.delete_element(t.path.list);
            delete r;
        }
    }

    int load(const std::string& text) { return config.load(text); }

    // The configuration hook as the framework runs it, with the configuration lock held for reading.
    void readConfiguration() {
        process.config_lock.read_lock("test");
        process.config();
        process.config_lock.unlock("test");
    }

    // do_get takes a plain char pointer, hence the cast for the literals the tests pass.
    ClassRec* cls(const char* name) { return process.classpath.do_get(const_cast<char*>(name)); }

    // The order of the class names matters to the domain tests, because the class met first can
    // decide a machine's domain. Failures are reported with EXPECT, as ASSERT cannot be used in a
    // function that returns a value.
    cmMachine* machine(const char* name, std::initializer_list<const char*> classes) {
        cmMachine* m = dynamic_cast<cmMachine*>(GnMachine::allocate(string(name)));
        EXPECT_NE(m, nullptr);
        if (!m) return nullptr;
        // Recorded before the rest of the set-up, so that the destructor releases the machine even
        // when a later expectation fails.
        machines.push_back(m);
        m->init(string(name));
        for (const char* c : classes) m->get_runclass(cls(c));
        EXPECT_EQ(process.serverpath.enqueue(m, nullptr), 1);
        return m;
    }

    // Declared before process, so it is built first and destroyed last: the process object never
    // outlives its configuration file.
    ConfigFile config;
    cm process;
    std::vector<cmMachine*> machines;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Creation

TEST_F(SchedulerTest, TheConfiguredTypeChoosesTheScheduler) {
    // Each row pairs a configured type with the scheduler kind, the API flag and the log line it
    // must lead to. The last row uses 7, a type with no scheduler of its own, which must end up as
    // hold and defer.
    struct Case {
        int type;
        int kind;
        int api;
        const char* line;
    } cases[] = {
        {BACKFILL, Scheduler::BACKFILL_SCHEDULER, 0,
         "The BACKFILL scheduler will be used, the bitmap is currently 32 bit long .\n"},
        {API, Scheduler::API_SCHEDULER, 1, "The API scheduler will be used, the bitmap is currently 32 bit long .\n"},
        {GANTREL_DEFAULT, Scheduler::HOLD_AND_DEFER, 0, "The Hold_and_Defer scheduler will be used.\n"},
        {7, Scheduler::HOLD_AND_DEFER, 0, "The Hold_and_Defer scheduler will be used.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_EQ(load("NEGOTIATOR_INTERVAL = 20\n"), 1);
        // Set in the cluster record after the load rather than by keyword, which also lets the
        // test use a bare number such as 7.
        GnConfig::this_cluster->scheduler_type = c.type;
        // Starts the flag at the opposite of the expected value: 0 for the API row, 1 for the
        // others. A set-up that never wrote the flag would therefore fail in every row.
        process.api_scheduler_in_use = 1 - c.api;
        ScopedCapture log(D_SCHED);
        process.init_params();
        ASSERT_NE(process.scheduler, nullptr);
        EXPECT_EQ(process.scheduler->kind, c.kind);
        EXPECT_EQ(process.api_scheduler_in_use, c.api);
        EXPECT_EQ(count(log->all(), c.line), 1) << log->all();
        // The shorter text matches the announcement of any kind, so a second scheduler announced
        // in the same set-up would be noticed.
        EXPECT_EQ(count(log->all(), "scheduler will be used"), 1);
        // Of the set-ups that run, only the backfill scheduler's numbers domains.
        EXPECT_EQ(has(log->all(), "Number of domains is 0\n"), c.kind == Scheduler::BACKFILL_SCHEDULER);
        const Scheduler& s = *process.scheduler;
        // A new scheduler's stamp is 1 and not a clock time. The change stamp test relies on this
        // to tell an untouched scheduler from a stamped one.
        EXPECT_EQ(s.domain_changed, 1);
        EXPECT_EQ(s.fit_attempts, 0u);
        EXPECT_EQ(s.NumberOfBits, 32);
        EXPECT_EQ(s.free_machines.connotation, AMOUNT_AVAILABLE);
        EXPECT_EQ(s.free_machines.getReal(), 0);
        for (int p = 0; p < virtual_spaces().count; p++) EXPECT_EQ(s.free_machines.getVirtual(p), 0);
        // The next case starts without a scheduler, as a new process would.
        delete process.scheduler;
        // Without the reset the next row's null check would pass on the old pointer, and a
        // scheduler that already exists is kept instead of being chosen afresh.
        process.scheduler = nullptr;
    }
}

TEST_F(SchedulerTest, TheBackfillSchedulerIsRecordedInTheCoordinatorAndKeptThroughAReconfiguration) {
    ASSERT_EQ(load("SCHEDULER_TYPE = BACKFILL\n"), 1);
    // The type is already configured as BACKFILL here, yet the answer is false: it depends on a
    // scheduler having been created, not on the keyword.
    EXPECT_FALSE(Scheduler::backfillRunning());
    readConfiguration();
    Scheduler* first = process.scheduler;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->kind, Scheduler::BACKFILL_SCHEDULER);
    EXPECT_TRUE(Scheduler::backfillRunning());

    JobStartPreemptCollection* coordinator = JobStartPreemptCollection::existing();
    // existing() is asked before theInstance(), so a non-null answer comes from the configuration
    // reading and not from the check itself.
    ASSERT_NE(coordinator, nullptr);
    EXPECT_EQ(coordinator, JobStartPreemptCollection::theInstance());  // one collection for every user
    EXPECT_EQ(coordinator->scheduler, first);
    EXPECT_TRUE(coordinator->startingList.empty());
    EXPECT_TRUE(coordinator->preemptPendingSet.empty());
    EXPECT_TRUE(coordinator->toBePreemptedList.empty());
    {
        ScopedCapture log(D_LOCK);
        gn_lock_write(coordinator->lock, "test", "JobStartPreemptCollection");
        gn_lock_release(coordinator->lock, "test", "JobStartPreemptCollection");
        EXPECT_TRUE(has(log->all(), "test : Got JobStartPreemptCollection write lock."));
    }

    // The default type now: the running scheduler stays, and so do both backfill tests.
    ASSERT_EQ(load("SCHEDULER_TYPE = GANTREL_DEFAULT\n"), 1);
    ScopedCapture log(D_STEP);
    readConfiguration();
    // Comparing pointers shows that the same object survived, not merely that another scheduler of
    // the same kind took its place.
    EXPECT_EQ(process.scheduler, first);
    EXPECT_FALSE(has(log->all(), "scheduler will be used"));
    EXPECT_TRUE(Scheduler::backfillRunning());
    // The step accounting asks the same: a step without real resources is left alone.
    cmStep* s = makeStep("n1.1.0");
    // Only the message is checked. With a backfill scheduler running, the step is found to consume
    // no real resources; the test with a hold and defer scheduler below gets the opposite message
    // for a step made the same way.
    s->decrement_count();
    EXPECT_TRUE(has(log->all(), "Step n1.1.0 does not consume real resources. No action taken."));
    s->rel_ref(nullptr);
}

// Needs no process object: the collection is reached through its static accessors, and the record
// is set by hand.
TEST(SchedulerCoordinator, ForgetsTheBackfillSchedulerThatGoes) {
    Hard* hard = new Hard;
    JobStartPreemptCollection::theInstance()->scheduler = hard;
    delete hard;
    EXPECT_EQ(JobStartPreemptCollection::existing()->scheduler, nullptr);
    // Another scheduler's going leaves the record alone.
    Hard kept;
    JobStartPreemptCollection::theInstance()->scheduler = &kept;
    delete new Hard;
    EXPECT_EQ(JobStartPreemptCollection::existing()->scheduler, &kept);
}

TEST_F(SchedulerTest, WithoutABackfillSchedulerTheStepAccountingChargesAsDefault) {
    ASSERT_EQ(load("SCHEDULER_TYPE = BACKFILL\n"), 1);
    // Put in by hand so that the configured type, BACKFILL, and the running scheduler disagree.
    // The running one must decide.
    process.scheduler = new HoldandDefer;
    EXPECT_FALSE(Scheduler::backfillRunning());
    ScopedCapture log(D_STEP);
    cmStep* s = makeStep("n1.2.0");
    s->decrement_count();
    EXPECT_TRUE(has(log->all(), "Step n1.2.0 consumes real resources. Proceeding to decrement counts."));
    s->rel_ref(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Class domains

TEST_F(SchedulerTest, MachinesSharingAClassShareItsDomain) {
    ASSERT_EQ(load("SCHEDULER_TYPE = BACKFILL\n"
                   "a: type = class\nb: type = class\nc: type = class\nd: type = class\ne: type = class\n"
                   "n1: type = machine\nn2: type = machine\nn3: type = machine\nn4: type = machine\n"
                   "n5: type = machine\n"),
              1);
    // In key order: a 1, b 2, c 3, d 4, e 5.
    machine("n1", {"a", "b"});
    machine("n2", {"b", "c"});  // b is known from n1: its domain wins
    machine("n3", {});          // no classes: a domain of its own
    machine("n4", {"d"});
    machine("n5", {});
    ClassRec* e = cls("e");  // on no machine

    // D_LOCK is captured as well, because the expected lines include the locking of the class path
    // and of machine n1.
    ScopedCapture log(D_SCHED | D_LOCK);
    readConfiguration();
    const std::string all = log->all();
    for (const char* name : {"a", "b", "c"}) EXPECT_EQ(cls(name)->domain, 1) << name;
    EXPECT_EQ(cls("d")->domain, 4);
    // No machine carries e, so nothing joins it to another class and it keeps the number from its
    // place in key order.
    EXPECT_EQ(e->domain, 5);
    // Agrees with the log lines below: n1, n3, n4 and n5 report an existing domain of 0 and each
    // starts one, while n2 joins the domain of n1.
    EXPECT_EQ(process.scheduler->num_domains, 4);
    // The order matters as much as the texts: the class path is released before the lock of the
    // first machine is requested, and the total comes after the last machine.
    EXPECT_TRUE(inOrder(all,
                        {
                            "Attempting to lock classpath for write",
                            "Releasing lock on classpath",
                            " LOCK: Requested lock for cm_machine for machine n1 in Scheduler::scheduler_init\n",
                            " LOCK: Acquired lock for cm_machine for machine n1 in Scheduler::scheduler_init\n",
                            "For machine n1, existing domain is 0, its domain is 1\n",
                            " LOCK: Released lock for cm_machine for machine n1 in ::scheduler_init\n",
                            "For machine n2, existing domain is 1, its domain is 1\n",
                            "For machine n3, existing domain is 0, its domain is 99999999\n",
                            "For machine n4, existing domain is 0, its domain is 4\n",
                            "For machine n5, existing domain is 0, its domain is 99999999\n",
                            "Number of domains is 4\n",
                        }))
        << all;
}

TEST_F(SchedulerTest, TheFirstKnownDomainOfAMachineWins) {
    ASSERT_EQ(load("a: type = class\nb: type = class\nc: type = class\n"
                   "n1: type = machine\nn2: type = machine\nn3: type = machine\n"),
              1);
    machine("n1", {"a"});
    machine("n2", {"c"});
    machine("n3", {"a", "b", "c"});  // a (1) and c (3) are both known: a, met first, decides
    // Initialised directly instead of through the configuration hook, so the test covers the
    // domain numbering alone.
    Hard scheduler;
    scheduler.scheduler_init();
    // Before n3 is reached, a is 1 and c is 3. Deciding for 1 must also change c, which belongs to
    // n2, and not just the still unknown b.
    for (const char* name : {"a", "b", "c"}) EXPECT_EQ(cls(name)->domain, 1) << name;
    // The count stays at 2 although the classes end up in one domain: n1 and n2 each started one,
    // and joining them through n3 does not lower it.
    EXPECT_EQ(scheduler.num_domains, 2);
}

// ---------------------------------------------------------------------------------------------
// Change stamps

TEST_F(SchedulerTest, ChangesAreStampedByTheBaseOnly) {
    cmMachine* m = makeMachine("n1");
    // A value no clock reading would give today, so any stamping by the next two schedulers would
    // show.
    m->last_change_time = 5;
    HoldandDefer hold;
    API_scheduler api;
    hold.inform_changes(m);
    api.inform_changes(m);
    EXPECT_EQ(m->last_change_time, 5);
    EXPECT_EQ(hold.domain_changed, 1);
    EXPECT_EQ(api.domain_changed, 1);

    Hard hard;
    ScopedCapture log(D_FULLDEBUG);
    // The clock may tick during the call, so the stamp is checked against a range and not against
    // a single reading.
    time_t before = time(nullptr);
    hard.inform_changes(m);
    time_t after = time(nullptr);
    EXPECT_GE(hard.domain_changed, before);
    EXPECT_LE(hard.domain_changed, after);
    // The machine must carry the same moment as the scheduler, not a second reading of the clock.
    // The machine's field is compared as an int, hence the cast.
    EXPECT_EQ(m->last_change_time, static_cast<int>(hard.domain_changed));
    EXPECT_EQ(log->all(), "inform_changes: machine n1 has changes which cause bit map to be refreshed, time is " +
                              std::to_string(m->last_change_time) + "\n");
    m->rel_ref(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Wall-clock queues

namespace {

// Called for the entries of a queue during a scan. It compares addresses, not step names, and
// never sets the flag back to false, so the caller must start it at false.
void note(Context* c, void* found, void* target) {
    if (c == target) *static_cast<bool*>(found) = true;
}

// Tells only whether the step is present, leaving the queue as it is. A step queued twice would
// give the same answer as one queued once.
bool queued(TimeDelayQueue& q, cmStep* s) {
    bool found = false;
    q.scan(note, &found, s);
    return found;
}

}  // namespace

// The table follows three rules. A pending or running step is put on the queue of each limit it
// has; an idle, completed or removed step is taken off the queue of each limit it has; a starting
// or preempted step is left alone. A limit the step lacks leaves its queue untouched: completed
// with only a hard limit, and queued on both before, it remains on the soft queue.
TEST_F(SchedulerTest, WallClockQueuesFollowTheStateOfEachLimit) {
    // The values are bits, so BOTH is HARD and SOFT together and a mask picks out each limit
    // below.
    enum { NONE = 0, HARD = 1, SOFT = 2, BOTH = 3 };
    struct Case {
        int state;
        int limits;       // the limits the step has
        bool before;      // queued on both queues before the call
        bool hard, soft;  // queued after it
    } cases[] = {
        {Step::PENDING, HARD, false, true, false},   {Step::RUNNING, BOTH, false, true, true},
        {Step::RUNNING, SOFT, true, true, true},     {Step::RUNNING, NONE, false, false, false},
        {Step::IDLE, BOTH, true, false, false},      {Step::COMPLETED, HARD, true, false, true},
        {Step::REMOVED, SOFT, true, true, false},    {Step::IDLE, NONE, true, true, true},
        {Step::STARTING, BOTH, false, false, false}, {Step::STARTING, BOTH, true, true, true},
        {Step::PREEMPTED, BOTH, true, true, true},   {Step::PREEMPTED, HARD, false, false, false},
    };
    HoldandDefer scheduler;
    int n = 0;
    for (const Case& c : cases) {
        // Traced before n is raised, so the number in a failure message is the row's index from 0,
        // and row 0 uses step n1.1.0.
        SCOPED_TRACE(n);
        cmStep* s = makeStep(("n1." + std::to_string(++n) + ".0").c_str(), nullptr, c.state);
        // In this table -1 means that the step has no such limit.
        s->stepVars()->wall_clock_limit().hard((c.limits & HARD) ? 3600 : -1);
        s->stepVars()->wall_clock_limit().soft((c.limits & SOFT) ? 1800 : -1);
        // Set before either queue sees the step, and different for every row: the first gets
        // 2000000001 and 1900000001. Both fit in a signed 32-bit number.
        s->expected_end_time = 2000000000 + n;
        s->soft_limit_end_time = 1900000000 + n;
        if (c.before) {
            process.WallClockHardQueue.enqueue(s);
            process.WallClockSoftQueue.enqueue(s);
        }
        scheduler.manage_wallclockqueue(s);
        EXPECT_EQ(queued(process.WallClockHardQueue, s), c.hard);
        EXPECT_EQ(queued(process.WallClockSoftQueue, s), c.soft);
        // Taken off before the reference is released, so no queue keeps a step that may be gone.
        // This also runs for rows that end up unqueued, so dequeue has to accept a step that is
        // not there.
        process.WallClockHardQueue.dequeue(s);
        process.WallClockSoftQueue.dequeue(s);
        s->rel_ref(nullptr);
    }
}

TEST_F(SchedulerTest, WallClockQueueChangesAreLogged) {
    HoldandDefer scheduler;
    cmStep* s = makeStep("n1.1.0", nullptr, Step::RUNNING);
    s->stepVars()->wall_clock_limit().hard(3600);
    s->stepVars()->wall_clock_limit().soft(1800);
    // The end times are 2000000000 plus each limit, 3600 and 1800, so the log shows which time
    // went with which queue.
    s->expected_end_time = 2000003600;
    s->soft_limit_end_time = 2000001800;
    ScopedCapture log(D_SCHED);
    scheduler.manage_wallclockqueue(s);
    // The same step now takes the other path: its first call added it to both queues, this state
    // makes the second call remove it.
    s->state_code = Step::COMPLETED;
    scheduler.manage_wallclockqueue(s);
    // Compared as a whole, so the two calls must write exactly these four lines, the hard queue
    // before the soft one each time.
    EXPECT_EQ(log->all(),
              "Scheduler::manage_wallclockqueue::added Step n1.1.0 with end_time of 2000003600 to wallclockhardqueue\n"
              "Scheduler::manage_wallclockqueue::Step n1.1.0 with end_time of 2000001800 to wallclocksoftqueue\n"
              "Scheduler::manage_wallclockqueue:: removed Step n1.1.0 removed from wallclockhardqueue\n"
              "Scheduler::manage_wallclockqueue:: removed Step n1.1.0 from wallclocksoftqueue\n");
    EXPECT_EQ(process.WallClockHardQueue.count(), 0);
    EXPECT_EQ(process.WallClockSoftQueue.count(), 0);
    s->rel_ref(nullptr);
}

TEST_F(SchedulerTest, TheApiSchedulerLeavesTheWallClockQueuesAlone) {
    API_scheduler scheduler;
    int n = 0;
    // Seven states, each with and without earlier queueing, make fourteen steps. Both limits are
    // set each time, so the hold and defer scheduler would have acted on the pending, running,
    // idle, completed and removed ones.
    for (int state :
         {Step::IDLE, Step::PENDING, Step::STARTING, Step::RUNNING, Step::COMPLETED, Step::REMOVED, Step::PREEMPTED}) {
        for (bool before : {false, true}) {
            SCOPED_TRACE(std::to_string(state) + (before ? " queued" : ""));
            cmStep* s = makeStep(("n1." + std::to_string(++n) + ".0").c_str(), nullptr, state);
            s->stepVars()->wall_clock_limit().hard(3600);
            s->stepVars()->wall_clock_limit().soft(1800);
            if (before) {
                process.WallClockHardQueue.enqueue(s);
                process.WallClockSoftQueue.enqueue(s);
            }
            scheduler.manage_wallclockqueue(s);
            // What was true before the call must be true after it, so the earlier state is itself
            // the expected value.
            EXPECT_EQ(queued(process.WallClockHardQueue, s), before);
            EXPECT_EQ(queued(process.WallClockSoftQueue, s), before);
            process.WallClockHardQueue.dequeue(s);
            process.WallClockSoftQueue.dequeue(s);
            s->rel_ref(nullptr);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// New jobs

TEST_F(SchedulerTest, NewJobsAreHandedOverAndTheirReferencesReleasedOnce) {
    HoldandDefer scheduler;
    cmJob* kept = makeJob("n1.1");
    // The job now has two references, so it outlives the list's release and its count can still be
    // read afterwards.
    kept->get_ref("test");  // the test's own, beside the list's
    process.new_jobs_list.insert(kept);
    process.new_jobs_list.insert(makeJob("n1.2"));  // held by the list alone: deleted
    process.new_jobs_list.insert(makeJob("n1.3"));

    ScopedCapture log(D_LOCK | D_TRACE);
    scheduler.processNewJobs(nullptr);
    EXPECT_EQ(process.new_jobs_list.size(), 0);
    // Down from two to one. A count of 2 would mean the list's reference was never released.
    EXPECT_EQ(kept->display_ref(), 1);
    // The lock messages carry this whole signature, the entry and exit lines only the short name.
    // The expected texts stop before the lock state, so its wording is not fixed here.
    const char* fn = "void Scheduler::processNewJobs(std::vector<cmJob*>*)";
    EXPECT_TRUE(
        inOrder(log->all(),
                {
                    "processNewJobs: Entered\n",
                    std::string("LOCK: (") + fn + ") Attempting to lock new_jobs_list for write.  Current state is ",
                    std::string(fn) + " : Got new_jobs_list write lock.  state = ",
                    std::string("LOCK: (") + fn + ") Releasing lock on new_jobs_list.  state = ",
                    "processNewJobs: Exiting(1)\n",
                }))
        << log->all();
    kept->rel_ref("test");
}

// With a list to fill, the references pass to the caller instead of being released: each job still
// counts 1, and the caller must release it.
TEST_F(SchedulerTest, NewJobsPassToTheCallersList) {
    HoldandDefer scheduler;
    std::vector<cmJob*> jobs = {makeJob("n1.1"), makeJob("n1.2"), makeJob("n1.3")};
    for (cmJob* j : jobs) process.new_jobs_list.insert(j);
    std::vector<cmJob*> out;
    scheduler.processNewJobs(&out);
    // Vector equality checks the order too: the jobs come out as they went in.
    EXPECT_EQ(out, jobs);
    EXPECT_EQ(process.new_jobs_list.size(), 0);
    for (cmJob* j : out) {
        EXPECT_EQ(j->display_ref(), 1);
        j->rel_ref(nullptr);
    }
}

TEST_F(SchedulerTest, AnEmptyNewJobsListIsStillTakenUnderItsLock) {
    HoldandDefer scheduler;
    ScopedCapture log(D_LOCK);
    scheduler.processNewJobs(nullptr);
    // This text occurs only in the message for the lock obtained. The request reads "lock
    // new_jobs_list for write" and does not match, so one acquisition counts as 1.
    EXPECT_EQ(count(log->all(), "new_jobs_list write lock"), 1);
    EXPECT_EQ(count(log->all(), "Releasing lock on new_jobs_list"), 1);
}

// ---------------------------------------------------------------------------------------------
// Inventory

TEST_F(SchedulerTest, ConsumableInventoryOfTheCluster) {
    // The keyword is written in lower case and the resource below in mixed case; they must still
    // match, since ConsumableMemory is printed without the "NOT scheduling by" mark.
    ASSERT_EQ(load("SCHEDULE_BY_RESOURCES = consumablememory\nbatch: type = class\n"), 1);
    GnResourceList& list = GnConfig::this_cluster->resourceList();
    GnResource* memory = new GnResource(string("ConsumableMemory"), 100);
    // With 150 taken from 100 the available amount is printed as 0, not as -50, while the usage
    // line still shows the full 150.
    memory->consume(150, string("n1.1.0"));  // more than there is
    list.addResource(memory);
    // Not named in SCHEDULE_BY_RESOURCES and used by no step, so it covers both the mark and the
    // absent usage line.
    list.addResource(new GnResource(string("Licenses"), 10));
    ClassRec* batch = cls("batch");
    batch->avail_machines.setReal(3);
    batch->avail_initiators.setReal(7);

    ScopedCapture log(D_CONSUMABLE | D_FULLDEBUG | D_SCHED | D_LOCK);
    Scheduler::printResourceInventoryForCluster();
    EXPECT_TRUE(inOrder(log->all(),
                        {
                            "CONS| Consumable Resource inventory for cluster:\n",
                            "CONS| \tConsumableMemory:  avail=0, total=100  \n",
                            "CONS| n1.1.0(150)\n",
                            "CONS| \tLicenses:  avail=10, total=10 (NOT scheduling by)\n",
                            "GN: Resource inventory: \n",
                            "Attempting to lock classpath for write",
                            "\t\tClass (batch):  # of node(s) 3, # of init(s) 7\n",
                            "Releasing lock on classpath",
                        }))
        << log->all();
    // The four are the heading, one line for each of the two resources and the single usage line
    // of n1.1.0.
    EXPECT_EQ(count(log->all(), "CONS| "), 4);  // no usage line for the unused resource
}

TEST_F(SchedulerTest, InventoryOfAMachine) {
    ASSERT_EQ(load("SCHEDULE_BY_RESOURCES = ConsumableCpus\n"), 1);
    cmMachine* m = makeMachine("n1");
    GnAdapter* en0 = new GnAdapter;
    en0->adapterName(string("en0"));
    en0->networkType(string("ethernet"));
    m->addAdapter(en0);
    GnSwitchAdapter* sn0 = new GnSwitchAdapter;
    sn0->adapterName(string("sn0"));
    sn0->networkType(string("switch"));
    sn0->totalMemory(4096);
    m->addAdapter(sn0);
    GnResource* cpus = new GnResource(string("ConsumableCpus"), 8);
    // Leaves 8 - 2 = 6 available, and the usage line names the step with its 2.
    cpus->consume(2, string("n1.1.0"));
    m->resourceList().addResource(cpus);
    m->steps_running.setReal(1);
    m->tasks_running.setReal(2);
    // Printed as a letter: 1 gives T here, and the bare machine below, where it is not set, gives
    // F.
    m->exclusive_use.setReal(1);

    ScopedCapture log(D_CONSUMABLE | D_FULLDEBUG | D_ADAPTER);
    Scheduler::printResourceInventoryForMachine(m);
    EXPECT_TRUE(
        inOrder(log->all(),
                {
                    "adapter list size is 2\n",
                    "adapter_name en0, type ethernet, use count=0, x=0, isCurrent=1\n",
                    "adapter_name sn0, type switch, use count=0, x=0, isCurrent=1, windows = 0, memory = 4096.\n",
                    "Running steps = 1, Running tasks/dstg = 2/0, exclusiveUse = T\n",
                    "CONS| Consumable Resource inventory for machine n1: \n",
                    "CONS| \tConsumableCpus:  avail=6, total=8  \n",
                    "CONS| n1.1.0(2)\n",
                }))
        << log->all();

    // A switch adapter that answers type 144 shows the short line; a machine without adapters
    // shows none.
    sn0->kind(GN_ADAPTER_144);
    log->clear();
    Scheduler::printResourceInventoryForMachine(m);
    // The line break right after isCurrent=1 is what makes this check work, because the long form
    // goes on with a comma and the windows and memory.
    EXPECT_TRUE(has(log->all(), "adapter_name sn0, type switch, use count=0, x=0, isCurrent=1\n")) << log->all();
    m->rel_ref(nullptr);

    cmMachine* bare = makeMachine("n2");
    // Needed for the absence check that follows: the text left from n1 contains "adapter".
    log->clear();
    Scheduler::printResourceInventoryForMachine(bare);
    EXPECT_FALSE(has(log->all(), "adapter"));
    EXPECT_TRUE(has(log->all(), "Running steps = 0, Running tasks/dstg = 0/0, exclusiveUse = F\n"));
    bare->rel_ref(nullptr);
}

TEST_F(SchedulerTest, InventoryWithItsCategoriesOffComputesNothing) {
    ASSERT_EQ(load("batch: type = class\n"), 1);
    cls("batch");
    cmMachine* m = makeMachine("n1");
    // D_LOCK is switched on deliberately, so a lock taken on the way to printing nothing would
    // still leave a line. The categories that the inventory tests above capture for their output
    // are left out.
    ScopedCapture log(D_LOCK | D_STEP);
    Scheduler::printResourceInventoryForCluster();
    Scheduler::consumableResourceInventoryForCluster();
    Scheduler::printResourceInventoryForMachine(m);
    Scheduler::consumableResourceInventoryForMachine(m);
    EXPECT_EQ(log->all(), "");  // not even the always-written line, and no lock
    m->rel_ref(nullptr);
}
