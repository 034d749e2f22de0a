// The torus refresh at the start of a backfill pass, in process: a central manager on a
// configuration with torus support on the simulated control system (opened with dlopen as the
// bridge), its torus manager, scheduling machine and partition manager made as the parameter
// set-up makes them, steps queued as the intake queues them, reservations in the reservation
// path and starting steps in the preemption coordinator. Partitions, jobs and machine changes
// come from the simulator's controls.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TorusCounts.h"
#include "cm/backfill/Hard.h"
#include "cm/model/cmFairShare.h"
#include "cm/model/cmMhPartitionManager.h"
#include "cm/model/cmReservation.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/torus/cmMhManager.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/FairShare.h"
#include "job/MhStates.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/CoordinatorRecords.h"
#include "support/LogText.h"
#include "support/QueuedSteps.h"
#include "support/SpaceTable.h"
#include "support/TempDir.h"
#include "support/TorusControl.h"
#include "support/Waiting.h"

namespace {

const char kTwoBPs[] = "SIZE = 2 x 1 x 1\nMACHINE_NAME = MH-refresh\n";
const char kFourBPs[] = "SIZE = 2 x 2 x 1\nMACHINE_NAME = MH-refresh\n";
const char kOneBP[] = "SIZE = 1 x 1 x 1\nMACHINE_NAME = MH-refresh\n";
const char kRefresh[] = "void Hard::initializeMesharaResources(String*)";

class TorusRefreshTest : public QueuedSteps, protected SpaceTable {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        fresh();
        desc = dir.file("machine.desc");
        describe(kTwoBPs);
        torus("TORUS_PARTITION_REUSE = TRUE\n");
        process.mh_manager = new cmMhManager;
        process.mh_machine = new cmMhMachine;
        process.mh_partition_manager = new cmMhPartitionManager(process.mh_machine);
        savedFairShare = FairShare::isOn;
        FairShare::isOn = 0;
        cmFairShare::setNumberOfMhCnodes(0, "test");
    }
    void TearDown() override {
        emptyCoordinator();
        for (cmReservation* r : reservations) {
            string key = r->id;
            process.global_reservation_path.dequeue(&key);
            r->rel_ref(nullptr);
        }
        for (cmMhPartition* p : made) p->rel_ref(nullptr);
        FairShare::isOn = 0;
        cmFairShare::setNumberOfMhCnodes(0, "test");
        FairShare::isOn = savedFairShare;
        fresh();
        QueuedSteps::TearDown();
    }
    void describe(const char* text) { std::ofstream(desc) << text; }
    // Torus support on the simulator, with more settings.
    void torus(const std::string& more) {
        configure("TORUS_SUPPORT = TRUE\nTORUS_BRIDGE_LIBRARY = " GANTREL_TORUS_SIM "\nTORUS_BRIDGE_CONFIG = " + desc +
                  "\n" + more);
    }
    int ctl(std::vector<std::string> args) { return torusControl(desc, args, why); }
    // One refresh as the pass makes it, under "Update Queues"; its log of `mask` in `log`.
    void refresh(string* leaveOut = nullptr,
                 uint64_t mask = D_ALWAYS | D_FULLDEBUG | D_SCHED | D_TRACE | D_RESERVATION | D_FAIRSHARE) {
        ScopedCapture cap(mask);
        underQueues([&] { hard.initializeMesharaResources(leaveOut); });
        log = cap->all();
    }
    cmMhMachine& mh() { return *process.mh_machine; }
    cmMhPartitionManager& parts() { return *process.mh_partition_manager; }

    // A torus step of its own job, queued in `state`.
    cmStep* torusStep(const char* jobId, int state = Step::IDLE) {
        cmStep* s = step(job(jobId), "0", state);
        s->job_type = Step::TORUS_JOB;
        return add(s);
    }
    // A step the control system's partition of that id was given in an earlier pass.
    cmStep* runningOn(const char* jobId, const char* partition) {
        cmStep* s = step(job(jobId), "0", Step::RUNNING);
        s->job_type = Step::TORUS_JOB;
        placeOn(s, machine((std::string(jobId) + ".node").c_str()));
        add(s);
        static_cast<Step*>(s)->mh_partition = partition;
        s->mh_resources_held = true;
        return s;
    }
    // A partition the scheduler made on the machine as it is now (the test holds one reference).
    cmMhPartition* schedulerMade(const TorusPartitionNames& n) {
        cmMhPartition* p = new cmMhPartition(&mh());
        p->get_ref(nullptr);
        made.push_back(p);
        EXPECT_TRUE(linkPartition(*p, n));
        p->_in_control_system = false;
        return p;
    }
    cmReservation* reservation(const char* id, int state, cmMhPartition* p) {
        cmReservation* r = new cmReservation;
        r->get_ref(nullptr);
        r->id = id;
        r->state = state;
        r->setReservationMhPartition(p);
        string key = r->id;
        EXPECT_EQ(process.global_reservation_path.enqueue(r, &key), 1);
        reservations.push_back(r);
        return r;
    }
    // The step in the coordinator's starting list.
    void starting(cmStep* s) {
        s->start_pending = 1;
        JobStartPreemptCollection::theInstance()->insertStartingCMStepContainer(new StartingCMStepContainer(s));
    }
    bool listedAsFreed(const char* id) {
        for (const string& t : parts().terminatingAndAvailablePartitions)
            if (t == id) return true;
        return false;
    }
    int realOf(const std::string& counter) {
        const TorusCounts c = torusCounts(mh());
        auto it = c.find(counter);
        return it == c.end() ? 0 : it->second[0];
    }

    TempDir dir;
    std::string desc, why, log;
    Hard hard;
    std::vector<cmReservation*> reservations;
    std::vector<cmMhPartition*> made;
    int savedFairShare = 0;
};

}  // namespace

// Without torus support the refresh does nothing and logs nothing; without the torus objects,
// and after a failed machine load, it logs why and only counts the compute nodes and exits.
TEST_F(TorusRefreshTest, OffItIsSilentAndWithoutItsObjectsOrALoadItOnlyCounts) {
    configure("TORUS_PARTITION_REUSE = TRUE\n");
    {
        ScopedCapture cap(~0ULL);
        hard.initializeMesharaResources(nullptr);
        EXPECT_EQ(cap->all(), "");
    }
    EXPECT_FALSE(mh()._initialized);

    torus("");
    cmMhManager* manager = process.mh_manager;
    process.mh_manager = nullptr;
    refresh();
    process.mh_manager = manager;
    EXPECT_EQ(log, "MH: ERROR - Meshara is enabled but not configured properly.\ninitializeMesharaResources: Exiting(3147)\n");

    refresh();
    EXPECT_TRUE(inOrder(log, {"initializeMesharaResources: Entered\n", "initializeMesharaResources: Exiting(3147)\n"}))
        << log;
    EXPECT_EQ(cmFairShare::number_of_MH_cnodes, 1024);

    // A failed load: its line, the count of the machine as it stands, nothing else.
    cmStep* s = runningOn("schedd.example.1", "GONE");
    describe(kFourBPs);
    ASSERT_EQ(ctl({"reload"}), 0) << why;
    ASSERT_EQ(ctl({"fail", "rm_get_MH", "1"}), 0) << why;
    refresh();
    EXPECT_TRUE(inOrder(log, {"initializeMesharaResources: Entered\n", "MH: ERROR on loading Meshara resources (code=1)\n",
                              "initializeMesharaResources: Exiting(3147)\n"}))
        << log;
    EXPECT_FALSE(has(log, "GONE")) << log;
    EXPECT_EQ(cmFairShare::number_of_MH_cnodes, 1024);
    EXPECT_EQ(s->mh_partition, nullptr);
}

// Each torus step is attached to its partition again: the scheduler's object stays; one read
// from the control system is replaced by the reloaded one; one the control system no longer
// lists leaves the step without an object; the torus job's id and status come only from the
// control system's job list.
TEST_F(TorusRefreshTest, EachStepIsAttachedToItsPartitionAgain) {
    refresh();
    ASSERT_TRUE(mh()._initialized) << log;
    ASSERT_EQ(TorusSimulator::defineAndBoot({"P1", {"R000"}}), 0);
    ASSERT_EQ(TorusSimulator::defineAndBoot({"P2", {"R100"}}), 0);
    cmStep* withJob = runningOn("schedd.example.1", "P1");
    cmStep* noJob = runningOn("schedd.example.2", "P2");
    cmStep* gone = runningOn("schedd.example.3", "GONE");
    cmStep* own = torusStep("schedd.example.4");
    cmMhPartition* mine = schedulerMade({"GN-made", {"R100"}, {}, {}, {}, 512});
    own->mhPartition(mine);
    ASSERT_EQ(ctl({"job", "add", withJob->id().c_str(), "P1", "2"}), 0) << why;

    refresh();
    cmMhPartition* p1 = parts().findPartition("P1");
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(withJob->mh_partition, p1);
    EXPECT_EQ(p1->_step, withJob);
    EXPECT_EQ(withJob->mh_job_id, 1);
    EXPECT_EQ(withJob->mh_job_state, MH_JOB_RUNNING);
    EXPECT_EQ(withJob->mh_partition_state, MH_PARTITION_READY);
    // What the job query shows of the partition.
    EXPECT_EQ(withJob->mh_cnode_count, 512);
    ASSERT_EQ(withJob->mh_bp_list.size(), 1);
    EXPECT_EQ(withJob->mh_bp_list[0], "R000");
    EXPECT_EQ(withJob->mh_shape.x * 100 + withJob->mh_shape.y * 10 + withJob->mh_shape.z, 111);
    EXPECT_EQ(withJob->mh_connection, p1->_connection);

    ASSERT_NE(noJob->mh_partition, nullptr);
    EXPECT_EQ(noJob->mh_partition->_id, "P2");
    EXPECT_EQ(noJob->mh_job_id, 0);
    EXPECT_EQ(noJob->mh_job_state, 0);

    EXPECT_EQ(gone->mh_partition, nullptr);
    EXPECT_EQ(parts().findPartition("GONE"), nullptr) << "the lookup leaves no entry";
    EXPECT_TRUE(inOrder(log, {"MH: step's assigned partition id = GONE; it is not in the cmMhPartitionManager\n",
                              std::string("MH: ERROR in ") + kRefresh + ": cannot load step's " +
                                  gone->id().c_str() + " partition GONE. Maybe it is not in database.\n",
                              "MH: partition GONE was not found in database.\n"}))
        << log;
    EXPECT_TRUE(has(log, "MH: step's assigned partition id = P1; it is in the cmMhPartitionManager\n")) << log;
    EXPECT_TRUE(has(log, std::string("MH: step ") + withJob->id().c_str() + " assigned to partition P1\n")) << log;

    EXPECT_EQ(own->mh_partition, mine);

    // The next reload makes new objects: the control system's partitions are replaced.
    p1->get_ref(nullptr);
    refresh();
    EXPECT_NE(withJob->mh_partition, p1);
    EXPECT_EQ(withJob->mh_partition, parts().findPartition("P1"));
    EXPECT_EQ(p1->display_ref(), 1) << "the test's alone: neither the step nor the table keeps the old one";
    p1->rel_ref(nullptr);
    EXPECT_EQ(own->mh_partition, mine);
}

// A failed job reload leaves every step without a job id or status, its partition attached.
TEST_F(TorusRefreshTest, AFailedJobReloadLeavesTheStepsWithoutJobs) {
    refresh();
    ASSERT_EQ(TorusSimulator::defineAndBoot({"P1", {"R000"}}), 0);
    cmStep* s = runningOn("schedd.example.1", "P1");
    ASSERT_EQ(ctl({"job", "add", s->id().c_str(), "P1", "2"}), 0) << why;
    ASSERT_EQ(ctl({"fail", "rm_get_jobs", "1"}), 0) << why;
    refresh();
    EXPECT_EQ(s->mh_partition, parts().findPartition("P1"));
    EXPECT_EQ(s->mh_job_id, 0);
    EXPECT_EQ(s->mh_job_state, 0);
}

// The set-up and active reservations' partitions are held, a waiting one's never, and a
// change-reservation refresh leaves the reservation being changed out.
TEST_F(TorusRefreshTest, SetUpAndActiveReservationsHoldTheirPartitions) {
    refresh();
    reservation("res.waiting", Reservation::WAITING, schedulerMade({"W", {"R000"}, {}, {}, {}, 512}));
    reservation("res.setup", Reservation::SETUP, schedulerMade({"A", {"R000"}, {}, {}, {}, 512}));
    reservation("res.active", Reservation::ACTIVE, schedulerMade({"B", {"R100"}, {}, {}, {}, 512}));

    refresh();
    EXPECT_TRUE(has(log, "MH: reservation res.setup assigned to partition A\n")) << log;
    EXPECT_TRUE(has(log, "MH: reservation res.active assigned to partition B\n")) << log;
    EXPECT_FALSE(has(log, "res.waiting assigned")) << log;
    EXPECT_TRUE(has(log, std::string(kRefresh) + ": One time reservation: res.waiting\n")) << log;
    EXPECT_EQ(realOf("R000 reservedWhole"), 1);
    EXPECT_EQ(realOf("R100 reservedWhole"), 1);

    string changed("res.active");
    refresh(&changed);
    EXPECT_FALSE(has(log, "res.active")) << log;
    EXPECT_EQ(realOf("R000 reservedWhole"), 1);
    EXPECT_EQ(realOf("R100 reservedWhole"), 0);
}

// The partitions being freed count free over the timeline, a starting step's own partition
// never: its interfering partition that is booted is freed, listed and counted; its own stays
// in use though it is on the list of partitions being freed.
TEST_F(TorusRefreshTest, AStartingStepsInterferingPartitionIsFreedButNotItsOwn) {
    refresh();
    ASSERT_EQ(TorusSimulator::defineAndBoot({"GNQ", {"R000"}}), 0);
    ASSERT_EQ(TorusSimulator::define({"GNT", {"R100"}}), 0);
    ASSERT_EQ(TorusSimulator::ops().pm_create_partition("GNT"), 0);
    cmStep* s = runningOn("schedd.example.1", "GNT");
    s->partitions_to_free.insert(string("GNQ"));
    starting(s);
    parts().addTerminatingAndAvailablePartition("GNT");

    refresh();
    ASSERT_NE(s->mh_partition, nullptr);
    EXPECT_EQ(s->mh_partition->_id, "GNT");
    EXPECT_TRUE(has(log, "MH: +V0..0(mh_part=GNQ)\n")) << log;
    EXPECT_FALSE(has(log, "+V0..0(mh_part=GNT)")) << log;
    EXPECT_TRUE(has(log, std::string("MH: -V0..0(step=") + s->id().c_str() + ",mh_part=GNT)\n")) << log;
    EXPECT_NE(TorusSimulator::stateOf("GNQ"), RM_PARTITION_READY);
    EXPECT_TRUE(listedAsFreed("GNQ"));
    cmMhPartition* q = parts().findPartition("GNQ");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->_reuse_weight, 1);
    EXPECT_EQ((*mh().bpHash.find("R000"))->reuseWeight, 1);
}

// With reuse off every reusable partition is freed and listed at every pass.
TEST_F(TorusRefreshTest, WithReuseOffEveryReusablePartitionIsFreedAtEveryPass) {
    torus("TORUS_PARTITION_REUSE = FALSE\n");
    refresh();
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(TorusSimulator::defineAndBoot({"R" + std::to_string(pass), {"R000"}}), 0);
        const std::string id = "R" + std::to_string(pass);
        refresh();
        EXPECT_NE(TorusSimulator::stateOf(id.c_str()), RM_PARTITION_READY) << log;
        EXPECT_TRUE(listedAsFreed(id.c_str()));
        EXPECT_TRUE(has(log, "MH: Reusable partition count = 0\n")) << log;
        // Freed in the control system, it leaves the table at the next pass.
        ASSERT_EQ(ctl({"advance", "600"}), 0) << why;
        refresh();
    }
}

// The machine's compute nodes go to fair share: unchanged, silently; resized between passes,
// with the line. A step holding a partition the scheduler made keeps it across the reload,
// linked to the rebuilt machine, or gives it up when its components are gone.
TEST_F(TorusRefreshTest, AResizedMachineChangesTheFairShareCountAndRelinksTheStepsPartition) {
    torus("TORUS_PARTITION_REUSE = TRUE\nFAIR_SHARE_TOTAL_SHARES = 100\nFAIR_SHARE_INTERVAL = 24\n");
    FairShare::takeConfiguration();
    ASSERT_TRUE(FairShare::isOn);
    refresh();
    EXPECT_TRUE(has(log, std::string("FAIRSHARE: ") + kRefresh + ": number_of_MH_cnodes has been changed from 0 to 1024.\n"))
        << log;
    refresh();
    EXPECT_FALSE(has(log, "FAIRSHARE")) << log;

    cmStep* s = torusStep("schedd.example.1");
    cmMhPartition* p = schedulerMade({"GN-made", {"R100"}, {}, {}, {"WX-R000-R100"}, 512});
    s->mhPartition(p);
    p->describeOn(*s);

    describe(kFourBPs);
    ASSERT_EQ(ctl({"reload"}), 0) << why;
    refresh();
    EXPECT_TRUE(has(log, std::string("FAIRSHARE: ") + kRefresh + ": number_of_MH_cnodes has been changed from 1024 to 2048.\n"))
        << log;
    EXPECT_EQ(cmFairShare::number_of_MH_cnodes, 2048);
    ASSERT_EQ(s->mh_partition, p);
    ASSERT_EQ(p->_bps.size(), 1u);
    EXPECT_EQ(p->_bps[0], *mh().bpHash.find("R100"));
    EXPECT_TRUE(p->linksCurrent());
    EXPECT_TRUE(has(log, std::string("MH: step ") + s->id().c_str() +
                             ": partition GN-made linked again to the rebuilt machine\n"))
        << log;
    // Its links are the rebuilt machine's: accounting through them reaches live components.
    gn_lock_write(mh().lock, "test", "mh_machine.lock");
    mh().initializeRequirementsOnResources(nullptr);
    mh().increaseRequirementsOnResourcesBy(p);
    mh().initializeRequirementsOnResources(nullptr);
    gn_lock_release(mh().lock, "test", "mh_machine.lock");

    // R100 is gone: the step gives the partition up, and the line names both.
    describe(kOneBP);
    ASSERT_EQ(ctl({"reload"}), 0) << why;
    refresh();
    EXPECT_EQ(s->mh_partition, nullptr);
    EXPECT_TRUE(static_cast<Step*>(s)->mh_partition.get().empty());
    EXPECT_FALSE(s->mh_resources_held);
    EXPECT_TRUE(has(log, std::string("MH: step ") + s->id().c_str() + ": partition GN-made names components the rebuilt "
                                                                      "machine lacks; the step gives it up\n"))
        << log;
    EXPECT_TRUE(p->_bps.empty() && p->_wires.empty());
    EXPECT_EQ(p->display_ref(), 1);
}

// The lock lines of a refresh show the torus locks nested only as the refresh nests them.
TEST_F(TorusRefreshTest, TheLocksNestOnlyInTheirOrder) {
    refresh();
    ASSERT_EQ(TorusSimulator::defineAndBoot({"GNQ", {"R000"}}), 0);
    ASSERT_EQ(TorusSimulator::defineAndBoot({"P2", {"R100"}}), 0);
    cmStep* s = runningOn("schedd.example.1", "P2");
    s->partitions_to_free.insert(string("GNQ"));
    starting(s);
    cmStep* idle = torusStep("schedd.example.2");
    idle->stepVars()->mh_size = 512;
    reservation("res.active", Reservation::ACTIVE, schedulerMade({"B", {"R100"}, {}, {}, {}, 512}));

    refresh(nullptr, D_LOCK);
    // Every pair (outer, inner) of locks held at once; a step's lock is "step".
    std::set<std::string> nested;
    std::vector<std::string> held;
    std::istringstream in(log);
    auto name = [](const std::string& line, const std::string& after, const std::string& until) {
        const size_t at = line.find(after);
        if (at == std::string::npos) return std::string();
        const size_t from = at + after.size();
        return line.substr(from, line.find(until, from) - from);
    };
    for (std::string line; std::getline(in, line);) {
        std::string lock = name(line, "Attempting to lock ", " for ");
        if (!lock.empty()) {
            if (lock.rfind("Step ", 0) == 0) lock = "step";
            if (lock == "Update Queues") continue;
            for (const std::string& outer : held) nested.insert(outer + " > " + lock);
            held.push_back(lock);
            continue;
        }
        std::string released = name(line, "Releasing lock on ", ".  state");
        if (line.find("Releasing lock on Step ") != std::string::npos) released = "step";
        if (released.empty() || released == "Update Queues") continue;
        for (auto it = held.rbegin(); it != held.rend(); ++it)
            if (*it == released) {
                held.erase(std::next(it).base());
                break;
            }
    }
    EXPECT_TRUE(held.empty()) << log;
    const std::set<std::string> allowed = {
        "mh_machine.lock > mh_part_manager.lock",          "mh_machine.lock > cmMhManager.lock",
        "cmMhManager.lock > mh_part_manager.lock",         "JobStartPreemptCollection > mh_machine.lock",
        "JobStartPreemptCollection > mh_part_manager.lock", "step > mh_part_manager.lock",
        "idle_queue.lock > step"};
    for (const std::string& n : nested) EXPECT_EQ(allowed.count(n), 1u) << n;
    for (const char* n : {"mh_machine.lock > mh_part_manager.lock", "mh_machine.lock > cmMhManager.lock",
                          "JobStartPreemptCollection > mh_machine.lock", "step > mh_part_manager.lock"})
        EXPECT_EQ(nested.count(n), 1u) << n;
}

// A refresh beside a reservation's accounting on another thread: both change the components'
// counters under "mh_machine.lock" (the thread sanitizer's run checks it).
TEST_F(TorusRefreshTest, ARefreshRunsBesideAReservationsAccountingOnAnotherThread) {
    refresh();
    cmReservation* r = reservation("res.active", Reservation::ACTIVE, schedulerMade({"B", {"R100"}, {}, {}, {}, 512}));
    identity(1, 0, 0);
    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    std::thread other([&] {
        while (!done) {
            PreemptResourcesTracker::decreaseRealResourcesWithLockingBy(r);
            PreemptResourcesTracker::increaseRealResourcesWithLockingBy(r);
            ++rounds;
        }
    });
    // The refreshes start once the accounting runs, and it runs on through them.
    EXPECT_TRUE(eventually([&] { return rounds > 0; }));
    const int before = rounds;
    for (int i = 0; i < 10; ++i) refresh(nullptr, D_ALWAYS);
    EXPECT_TRUE(eventually([&] { return rounds > before; }));
    done = true;
    other.join();
    // The refresh sets the counters afresh: once the other thread is done, the next one leaves
    // the reservation's share alone.
    refresh(nullptr, D_ALWAYS);
    EXPECT_EQ(realOf("R100 reservedWhole"), 1);
}
