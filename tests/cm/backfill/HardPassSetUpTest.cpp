// The set-up of a backfill pass: the timeline cut back to V0, the class counts and the idle and
// free-initiator machine counts taken from the machines' real and V0 values, the top-dog records
// emptied, and the availability space dropped.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/ClassRec.h"
#include "cm/model/RunClassRec.h"
#include "cm/model/TopDog.h"
#include "cm/model/cmMachine.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/LogText.h"
#include "support/QueuedSteps.h"
#include "support/SpaceTable.h"

namespace {

constexpr time_t kNow = 1700000500;

const char* const kClasses =
    "batch: type = class\n"
    "data_stage: type = class\n";

// An amount with distinct real and V0 values (the table is at [0, 0]).
void setAmount(ResourceAmount<int>& a, int real, int v0) {
    a.setReal(real);
    a.increaseVirtual(v0 - real, 0, 0);
}

struct RunClass {
    const char* cls;
    int max, countReal, countV0;
};

// One machine's capacities, real and V0.
struct MachineShape {
    int maxStarters, tasksReal, tasksV0;
    int dstgMax, dstgReal, dstgV0;
    int stepsReal, stepsV0;
    std::vector<RunClass> runClasses;
};

class PassSetUp : public QueuedSteps, protected SpaceTable {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
    }
    void start(const std::string& stanzas) {
        configure(stanzas);
        process.scheduler = hard = new Hard;
        fresh();
        // A table left by a pass with three spaces and a parked slot.
        identity(3, 1, 2);
        vs.setTime(0, 100);
        vs.setTime(1, 200);
        vs.setTime(2, 300);
    }
    void TearDown() override {
        for (cmMachine* m : listed) {
            while (m->top_dogs.delete_first()) {
            }
            process.serverpath.dequeue(m);
        }
        for (TopDog* t : dogs) delete t;
        fresh();
        QueuedSteps::TearDown();
    }

    ClassRec* cls(const char* name) { return process.classpath.do_get(const_cast<char*>(name)); }

    cmMachine* listedMachine(const char* name, const MachineShape& s) {
        cmMachine* m = machine(name);
        m->max_starters = s.maxStarters;
        setAmount(m->tasks_running, s.tasksReal, s.tasksV0);
        m->dstg_max_starters = s.dstgMax;
        setAmount(m->dstg_tasks_running, s.dstgReal, s.dstgV0);
        setAmount(m->steps_running, s.stepsReal, s.stepsV0);
        for (const RunClass& rc : s.runClasses) {
            RunClassRec* r = m->get_runclass(cls(rc.cls));
            r->max = rc.max;
            setAmount(r->count, rc.countReal, rc.countV0);
        }
        EXPECT_EQ(process.serverpath.enqueue(m, nullptr), 1);
        listed.push_back(m);
        return m;
    }
    TopDog* dogOn(cmMachine* m) {
        dogs.push_back(new TopDog);
        m->top_dogs.insert_last(dogs.back());
        return dogs.back();
    }
    // Counts a previous pass left behind.
    void stale() {
        for (const char* c : {"batch", "data_stage"}) {
            setAmount(cls(c)->avail_machines, 7, 6);
            setAmount(cls(c)->avail_initiators, 9, 8);
            cls(c)->top_dogs = 3;
            cls(c)->preempt_dependency_seq = 5;
        }
        setAmount(hard->free_machines, 4, 4);
    }
    void run(bool skipPersistent = false) {
        time_t now = kNow;
        freeMachines = -1;
        dstgMachines = -1;
        int domains = 2;
        hard->initializeResources(now, freeMachines, dstgMachines, domains, skipPersistent, nullptr);
    }
    static std::pair<int, int> rv0(const ResourceAmount<int>& a) { return {a.getReal(), a.getVirtual(0)}; }

    Hard* hard = nullptr;
    std::vector<cmMachine*> listed;
    std::vector<TopDog*> dogs;
    int freeMachines = -1, dstgMachines = -1;
};

// The table, the class records, the machines' top-dog lists and the availability space after a
// call over three machines.
TEST_F(PassSetUp, LeavesOneSpaceAtNowAndEmptyTopDogRecords) {
    start(kClasses);
    std::vector<cmMachine*> ms;
    for (const char* n : {"m1", "m2", "m3"})
        ms.push_back(listedMachine(n, {2, 0, 0, 1, 0, 0, 0, 0, {{"batch", 2, 0, 0}, {"data_stage", 1, 0, 0}}}));
    dogOn(ms[0]);
    dogOn(ms[2]);
    dogOn(ms[2]);
    stale();
    // A space built in the previous pass, as the pass builds it: under the coordinator's lock.
    JobStartPreemptCollection* coordinator = JobStartPreemptCollection::theInstance();
    gn_lock_write(coordinator->lock, "test", "JobStartPreemptCollection");
    ClusterAvailabilityVSpace* previous = process.getClusterAvailabilityVSpace();
    gn_lock_release(coordinator->lock, "test", "JobStartPreemptCollection");
    ASSERT_NE(previous, nullptr);

    ScopedCapture cap(D_ALWAYS | D_SCHED);
    run();

    EXPECT_EQ(vs.count, 1);
    EXPECT_EQ(vs.first, 0);
    EXPECT_EQ(vs.last, 0);
    EXPECT_EQ(vs.timeOf(0), kNow);
    ASSERT_GE(vs.vsMap.size(), 2);
    EXPECT_EQ(vs.times[vs.vsMap[1]], VirtualSpaces::END_OF_TIME);
    EXPECT_EQ(process.currentClusterAvailabilityVSpace(), nullptr);
    for (cmMachine* m : ms) EXPECT_EQ(m->top_dogs.count, 0) << m->name().c_str();
    for (const char* c : {"batch", "data_stage"}) {
        EXPECT_EQ(cls(c)->top_dogs, 0) << c;
        EXPECT_EQ(cls(c)->preempt_dependency_seq, 0) << c;
    }
    EXPECT_EQ(rv0(hard->free_machines), std::make_pair(3, 3));
    EXPECT_EQ(rv0(cls("batch")->avail_machines), std::make_pair(3, 3));
    EXPECT_EQ(rv0(cls("batch")->avail_initiators), std::make_pair(6, 6));
    EXPECT_EQ(rv0(cls("data_stage")->avail_machines), std::make_pair(3, 3));
    EXPECT_EQ(rv0(cls("data_stage")->avail_initiators), std::make_pair(3, 3));
    EXPECT_EQ(freeMachines, 3);
    EXPECT_EQ(dstgMachines, 3);

    const std::string log = cap->all();
    EXPECT_TRUE(inOrder(log, {"Machine m1 with index number", "\t\t# of idle machines available (R, V0): (3, 3) \n",
                              "\t\t# of machines which have free initiators: 3 \n",
                              "\t\t# of machines which have free dstg initiators: 3 \n",
                              "GN: Resource inventory completed\n", "num_domains is 2, NumberOfBits 32\n"}));
}

// One machine per case: which counts move, and whether in real terms, in V0 or both.
TEST_F(PassSetUp, CountsFollowTheMachinesRealAndV0Values) {
    struct Case {
        const char* name;
        MachineShape shape;
        std::pair<int, int> idle, batchMachines, batchInits, dstgMachines, dstgInits;
        int machinesFree, machinesDstgFree;
    } cases[] = {
        {"running steps 0 in V0 only", {2, 0, 0, 0, 0, 0, 1, 0, {}}, {0, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, 1, 0},
        {"running steps 0 in real only", {2, 0, 0, 0, 0, 0, 0, 1, {}}, {1, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, 1, 0},
        // FR 0 with FV 2: the ordinary class gets nothing; the data-staging class counts on DR.
        {"no free starter in real terms",
         {2, 2, 0, 2, 0, 0, 1, 1, {{"batch", 4, 0, 0}, {"data_stage", 3, 0, 0}}},
         {0, 0}, {0, 0}, {0, 0}, {1, 1}, {2, 2}, 0, 1},
        // FR 2, FV 0: one more machine in real terms only; two initiators real, none in V0.
        {"a free run class on a machine full in V0",
         {2, 0, 2, 0, 0, 0, 1, 1, {{"batch", 4, 1, 1}}},
         {0, 0}, {1, 0}, {2, 0}, {0, 0}, {0, 0}, 1, 0},
        {"a run class above its maximum", {4, 0, 0, 0, 0, 0, 1, 1, {{"batch", 2, 5, 5}}},
         {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, 1, 0},
        // FR 3, FV 1; RR 2, RV 1.
        {"real and V0 apart", {4, 1, 3, 0, 0, 0, 1, 1, {{"batch", 2, 0, 1}}},
         {0, 0}, {1, 1}, {2, 1}, {0, 0}, {0, 0}, 1, 0},
        {"the starters bound the initiators", {1, 0, 0, 0, 0, 0, 0, 0, {{"batch", 3, 0, 0}}},
         {1, 1}, {1, 1}, {1, 1}, {0, 0}, {0, 0}, 1, 0},
    };
    start(kClasses);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cmMachine* m = listedMachine(c.name, c.shape);
        stale();
        run();
        EXPECT_EQ(rv0(hard->free_machines), c.idle);
        EXPECT_EQ(rv0(cls("batch")->avail_machines), c.batchMachines);
        EXPECT_EQ(rv0(cls("batch")->avail_initiators), c.batchInits);
        EXPECT_EQ(rv0(cls("data_stage")->avail_machines), c.dstgMachines);
        EXPECT_EQ(rv0(cls("data_stage")->avail_initiators), c.dstgInits);
        EXPECT_EQ(freeMachines, c.machinesFree);
        EXPECT_EQ(dstgMachines, c.machinesDstgFree);
        process.serverpath.dequeue(m);
        listed.pop_back();
    }
}

// The main cluster of a scale-across set counts its classes from their task limits; its
// machine records, its idle count and its class node counts stay as they are.
TEST_F(PassSetUp, ScaleAcrossMainCountsInitiatorsFromTheTaskLimits) {
    start("SCALE_ACROSS_SCHEDULING = TRUE\nMULTICLUSTER = 1\nmain: type = cluster\n  local = TRUE\n"
          "  main_scale_across_cluster = TRUE\neast: type = cluster\n"
          "open: type = class\n  max_total_tasks = -1\n"
          "capped: type = class\n  max_total_tasks = 8\n");
    ASSERT_TRUE(GnConfig::this_cluster->isScaleAcrossMain());
    cmMachine* m = listedMachine("m1", {2, 0, 0, 0, 0, 0, 0, 0, {{"open", 2, 0, 0}}});
    dogOn(m);
    for (const char* c : {"open", "capped"}) {
        setAmount(cls(c)->cur_total_tasks, 10, 10);
        setAmount(cls(c)->avail_machines, 7, 6);
        cls(c)->top_dogs = 2;
    }
    setAmount(hard->free_machines, 4, 3);
    process.scale_across_time_base = 0;

    run();

    EXPECT_EQ(rv0(cls("open")->avail_initiators), std::make_pair(2147483647 - 10, 2147483647 - 10));
    EXPECT_EQ(rv0(cls("capped")->avail_initiators), std::make_pair(-2, -2));
    for (const char* c : {"open", "capped"}) {
        EXPECT_EQ(cls(c)->top_dogs, 0) << c;
        EXPECT_EQ(rv0(cls(c)->avail_machines), std::make_pair(7, 6)) << c;
    }
    EXPECT_EQ(rv0(hard->free_machines), std::make_pair(4, 3));
    EXPECT_EQ(m->top_dogs.count, 1);
    EXPECT_EQ(freeMachines, 0);
    EXPECT_EQ(dstgMachines, 0);
    EXPECT_EQ(process.scale_across_time_base, kNow);
}

// The daemon-information printers walk a machine's top-dog list under its shared lock on their
// own thread while a pass sets up; the set-up empties the list under the write lock.
TEST_F(PassSetUp, EmptyingTopDogListsKeepsReadersOut) {
    start(kClasses);
    cmMachine* m = listedMachine("m1", {2, 0, 0, 0, 0, 0, 0, 0, {{"batch", 2, 0, 0}}});
    std::atomic<bool> stop{false};
    std::atomic<int> walks{0};
    std::thread reader([&] {
        while (!stop) {
            m->contextSemaphore().pr();
            int n = 0;
            UiList<TopDog>::cursor_t c = nullptr;
            while (m->top_dogs.next(c)) n++;
            m->contextSemaphore().v();
            EXPECT_LE(n, 2);
            walks++;
        }
    });
    for (int i = 0; i < 50 || walks.load() < 10; i++) {
        m->writeLockMachine("test");
        while (m->top_dogs.count < 2) dogOn(m);
        m->releaseMachine("test");
        run();
        m->contextSemaphore().pr();
        EXPECT_EQ(m->top_dogs.count, 0);
        m->contextSemaphore().v();
    }
    stop = true;
    reader.join();
}

}  // namespace
