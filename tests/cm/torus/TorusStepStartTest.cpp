// The start and end of torus steps through the preemption coordinator, in process: the backfill
// scheduler and the coordinator of a central manager with torus support on the simulated control
// system (opened with dlopen as the bridge, a 2x2x2 description of the test's own), a scripted
// job-queue daemon on loopback that receives the start orders, and the control system read back
// through the bridge. The step's partition is the one the placement would have chosen: a new mesh
// of R000 and R100, or one the control system holds.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "HeldPartition.h"
#include "cm/backfill/Hard.h"
#include "cm/model/cmMhPartition.h"
#include "cm/model/cmMhPartitionManager.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/torus/cmMhManager.h"
#include "job/MhStates.h"
#include "support/CapturePrinter.h"
#include "support/LogText.h"
#include "support/ScheddPeerSteps.h"
#include "support/TempDir.h"
#include "support/TorusControl.h"
#include "support/TorusSimulator.h"

namespace {

const char kFn[] = "TorusStepStart";

class TorusStepStart : public BackfillPeerSteps {
protected:
    TorusStepStart() : BackfillPeerSteps({3}) {}

    void SetUp() override {
        BackfillPeerSteps::SetUp();
        if (HasFatalFailure()) return;
        desc = dir.file("machine.desc");
        std::ofstream(desc) << "SIZE = 2 x 2 x 2\nMACHINE_NAME = MH-222\n";
        configure("MACHPRIO = Prio\nTORUS_SUPPORT = TRUE\nTORUS_BRIDGE_LIBRARY = " GANTREL_TORUS_SIM
                  "\nTORUS_BRIDGE_CONFIG = " +
                  desc + "\ndefault: type = machine\n    START = TRUE\n");
        process.mh_machine = m = new cmMhMachine;
        process.mh_partition_manager = pm = new cmMhPartitionManager(m);
        ScopedCapture quiet(D_ALWAYS);
        ASSERT_EQ(manager.loadResources(m, 1), 0) << quiet->all();
        node = onPath("node1.example");
    }

    void control(std::vector<std::string> args) {
        std::string why;
        ASSERT_EQ(torusControl(desc, args, why), 0) << why;
    }

    // The wiring of the machine's tables of that connection and dimension on exactly `positions`.
    const cmMhWiring& wiring(mh_switch_dimension_t dim, const std::vector<int>& positions) {
        for (const cmMhWiring& w : m->sizeToWirings[MH_MESH][dim][positions.size() - 1]) {
            std::vector<int> set;
            for (int i = 0; i < w.bp_mask.size(); ++i)
                if (w.bp_mask.test(i)) set.push_back(i);
            if (set == positions) return w;
        }
        ADD_FAILURE() << "no wiring";
        static const cmMhWiring none;
        return none;
    }
    // A new mesh of R000 and R100 as the placement makes it, with its id.
    cmMhPartition* newPartition(const char* id) {
        cmMhPartition* p = new cmMhPartition(m);
        p->get_ref(nullptr);
        cmMhWiring x = wiring(MH_DIM_X, {0, 1}), y = wiring(MH_DIM_Y, {0}), z = wiring(MH_DIM_Z, {0});
        p->setWiring(x, y, z, false);
        p->_connection = MH_MESH;
        p->setDefaultParameters();
        p->_id = id;
        p->_size = 1024;
        p->_shape.x = 2;
        p->_shape.y = p->_shape.z = 1;
        return p;
    }
    // The partition the control system holds, read into the partition manager's table.
    cmMhPartition* tablePartition(const char* id) {
        gn_lock_write(pm->partitionLock, kFn, "mh_part_manager.lock");
        cmMhPartition* p = pm->getPartition(string(id));
        EXPECT_EQ(p->loadResources(), 0) << id;
        gn_lock_release(pm->partitionLock, kFn, "mh_part_manager.lock");
        return p;
    }
    // A torus step on the node, given the partition as the pass's fit gives it.
    cmStep* torusStep(const char* name, cmMhPartition* p, std::vector<std::string> toFree = {}) {
        cmStep* s = timed(name);
        s->job_type = Step::TORUS_JOB;
        placeOn(s, node);
        s->mhPartition(p);
        for (const std::string& id : toFree) s->partitions_to_free.insert(string(id.c_str()));
        return add(s);
    }

    void registerStep(cmStep* s) {
        std::vector<cmStep*> none;
        underQueues([&] {
            gn_lock_write(process.serverpath.lock, kFn, "serverpath");
            gn_lock_read(coordinator()->lock, kFn, "JobStartPreemptCollection");
            s->promotableReadLock(kFn, __LINE__);
            coordinator()->addStartingCMStep(s, none, none, none);
            s->unLock(kFn, __LINE__);
            gn_lock_release(coordinator()->lock, kFn, "JobStartPreemptCollection");
            gn_lock_release(process.serverpath.lock, kFn, "serverpath");
        });
    }
    void startStartable() {
        underQueues([&] {
            gn_lock_write(process.serverpath.lock, kFn, "serverpath");
            coordinator()->startStartableCMSteps();
            gn_lock_release(process.serverpath.lock, kFn, "serverpath");
        });
    }
    // The step's end as the completed report hands it to the coordinator.
    void terminate(cmStep* s) {
        underQueues([&] {
            gn_lock_write(coordinator()->lock, kFn, "JobStartPreemptCollection");
            s->writeLock(kFn, __LINE__);
            auto at = coordinator()->terminateSuccessEventHandler(s);
            coordinator()->postTerminateSuccessEventHandler(s, at);
            s->unLock(kFn, __LINE__);
            gn_lock_release(coordinator()->lock, kFn, "JobStartPreemptCollection");
        });
    }
    static std::string messagesOf(cmStep* s) {
        string out;
        return s->getMessages(out).c_str();
    }
    std::vector<std::string> terminating() const {
        std::vector<std::string> out;
        for (const string& id : pm->terminatingAndAvailablePartitions) out.push_back(id.c_str());
        return out;
    }

    TempDir dir;
    std::string desc;
    cmMhManager manager;
    cmMhMachine* m = nullptr;
    cmMhPartitionManager* pm = nullptr;
    cmMachine* node = nullptr;
    ScopedCapture log{D_ALWAYS | D_SCHED | D_FULLDEBUG};
};

}  // namespace

// A new partition is defined with the system's description, booted and handed to the job's
// owner, and the step is started on it and told what it was given.
TEST_F(TorusStepStart, ANewPartitionIsDefinedBootedAndHandedToTheOwner) {
    cmMhPartition* p = newPartition("GN-NEW");
    cmStep* s = torusStep("t", p);

    registerStep(s);

    EXPECT_EQ(stateOf(s), Step::PENDING) << log->all();
    HeldPartition h = heldPartition("GN-NEW");
    ASSERT_TRUE(h.found);
    EXPECT_EQ(h.description, "Gantrel Partition");
    EXPECT_EQ(h.state, RM_PARTITION_READY);
    EXPECT_EQ(h.bps, (std::vector<std::string>{"R000", "R100"}));
    EXPECT_EQ(h.users, std::vector<std::string>{"ann"});
    EXPECT_EQ(p->_step, s);
    EXPECT_EQ(std::string(static_cast<Step*>(s)->mh_partition.c_str()), "GN-NEW");
    EXPECT_EQ(s->mh_cnode_count, 1024);
    ASSERT_TRUE(daemon.waitFor(3, 1, 20000));
    p->rel_ref(nullptr);
}

// Each failure returns the step to Idle without its assignment, with its message; a new
// partition whose boot or user failed is gone from the control system.
TEST_F(TorusStepStart, EachFailureReturnsTheStepToIdleWithItsMessage) {
    struct Case {
        const char* name;
        const char* operation;  // failed once
        bool existing;          // an own partition the control system holds
        std::string message;
        bool left;              // the partition is still in the control system
    };
    const std::vector<Case> cases = {
        {"definition", "rm_add_partition", false, "Error adding partition to DB. Step returned to idle.\n", false},
        {"boot", "pm_create_partition", false,
         "Error booting partition or adding user GN-boot. Step returned to idle.\n", false},
        {"user of a new one", "rm_add_part_user", false,
         "Error booting partition or adding user GN-user of a new one. Step returned to idle.\n", false},
        {"user of an own one", "rm_add_part_user", true, "Error adding user to partition. Step returned to idle.\n",
         true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string id = std::string("GN-") + k.name;
        cmMhPartition* p;
        if (k.existing) {
            TorusPartition own{id, {"R001"}};
            ASSERT_EQ(TorusSimulator::defineAndBoot(own), 0);
            p = tablePartition(id.c_str());
            p->get_ref(nullptr);
        } else {
            p = newPartition(id.c_str());
        }
        control({"fail", k.operation, "1"});
        cmStep* s = torusStep(k.name, p);

        registerStep(s);

        EXPECT_EQ(stateOf(s), Step::IDLE);
        EXPECT_EQ(s->mh_partition, nullptr);
        EXPECT_TRUE(has(messagesOf(s), k.message)) << messagesOf(s);
        EXPECT_EQ(heldPartition(id).found, k.left);
        control({"fail", k.operation, "0"});
        p->rel_ref(nullptr);
    }
    EXPECT_EQ(daemon.count(3), 0u);
}

// A step whose new partition shares base partitions with a booted reusable own one waits: that
// one is freed (weighted as on its way to free) and named in the step's messages; at its start
// it is removed from the control system, read again after it left the table.
TEST_F(TorusStepStart, AStepWaitsForTheReusablePartitionInItsWayAndRemovesIt) {
    ASSERT_EQ(TorusSimulator::defineAndBoot({"GN-OLD", {"R000"}}), 0);
    cmMhPartition* old = tablePartition("GN-OLD");
    ASSERT_EQ(old->_state, MH_PARTITION_READY);
    cmMhPartition* p = newPartition("GN-NEW");
    cmStep* s = torusStep("t", p, {"GN-OLD", "GN-UNKNOWN"});

    registerStep(s);

    EXPECT_EQ(s->start_pending, 1);
    EXPECT_TRUE(old->_freed);
    EXPECT_EQ(old->_reuse_weight, 1);
    EXPECT_EQ(TorusSimulator::stateOf("GN-OLD"), RM_PARTITION_FREE);
    EXPECT_TRUE(has(messagesOf(s), "Step waiting on following partitions to become FREE:\nGN-OLD\n"))
        << messagesOf(s);

    // The next pass reads the partitions again: the freed one is no longer held.
    gn_lock_write(pm->partitionLock, kFn, "mh_part_manager.lock");
    ASSERT_EQ(pm->loadPartitions(), 0);
    gn_lock_release(pm->partitionLock, kFn, "mh_part_manager.lock");
    old = nullptr;
    startStartable();

    EXPECT_EQ(stateOf(s), Step::PENDING) << log->all();
    EXPECT_FALSE(heldPartition("GN-OLD").found);
    EXPECT_TRUE(heldPartition("GN-NEW").found);
    EXPECT_EQ(s->partitions_to_free.size(), 0);
    // A listed id that neither the table nor the control system knows leaves no entry.
    EXPECT_EQ(pm->findPartition(string("GN-UNKNOWN")), nullptr);
    p->rel_ref(nullptr);
}

// A torus victim's end frees its partition, and its torus preemptor, still waiting for another
// victim, waits for that partition too: the preemptor's list is written under the preemptor's
// step lock, taken once the partition lock is given back (step locks come first).
TEST_F(TorusStepStart, AFreedVictimsPartitionJoinsItsPreemptorsListUnderThePreemptorsLock) {
    ASSERT_EQ(TorusSimulator::defineAndBoot({"GN-VIC", {"R011"}}), 0);
    cmMhPartition* freed = tablePartition("GN-VIC");
    cmStep* victim = torusStep("v", freed);
    freed->_step = victim;
    cmStep* other = add(timed("o"));
    cmMhPartition* p = newPartition("GN-NEW");
    cmStep* s = torusStep("t", p);
    StartingCMStepContainer* c = new StartingCMStepContainer(s);
    s->start_pending = 1;
    coordinator()->insertStartingCMStepContainer(c);
    for (cmStep* v : {victim, other}) {
        JobStartPreemptCollection::pending_t r = coordinator()->getPreemptPendingCMStepContainer(v);
        c->directDependencies.push_back(r);
        (*r)->directPreemptor = coordinator()->findStartingStep(c);
    }

    ScopedCapture locks(D_LOCK);
    terminate(victim);

    EXPECT_EQ(TorusSimulator::stateOf("GN-VIC"), RM_PARTITION_FREE);
    ASSERT_EQ(s->partitions_to_free.size(), 1);
    EXPECT_EQ(s->partitions_to_free[0], "GN-VIC");
    const std::string fn = "position_t JobStartPreemptCollection::terminateSuccessEventHandler(cmStep*)";
    const std::vector<std::string> lines = locks->lines();
    auto lineOf = [&](const std::string& a, const std::string& b) {
        for (size_t i = 0; i < lines.size(); i++)
            if (has(lines[i], a) && has(lines[i], b)) return static_cast<int>(i);
        return -1;
    };
    const std::string id = s->id().c_str();
    const int released = lineOf("LOCK: (" + fn + ") ", "Releasing lock on mh_part_manager.lock");
    const int taken = lineOf(fn + "-", ": Attempting to lock Step " + id + " for write");
    const int given = lineOf(fn + "-", ": Releasing lock on Step " + id + " ");
    ASSERT_NE(released, -1) << locks->all();
    EXPECT_GT(taken, released) << locks->all();
    EXPECT_GT(given, taken) << locks->all();
    p->rel_ref(nullptr);
}

// The end of a torus step: with reuse off its partition is freed and listed among those being
// freed, with those it waited for; with reuse on a reusable one stays booted and unlisted.
TEST_F(TorusStepStart, AnEndedStepsPartitionIsFreedOrKeptForReuse) {
    for (int reuse : {0, 1}) {
        SCOPED_TRACE(reuse);
        GnConfig::this_cluster->torus_partition_reuse = reuse;
        pm->terminatingAndAvailablePartitions.clear();
        const std::string id = "GN-END" + std::to_string(reuse);
        ASSERT_EQ(TorusSimulator::defineAndBoot({id, {"R011"}}), 0);
        cmMhPartition* p = tablePartition(id.c_str());
        cmStep* s = torusStep(("e" + std::to_string(reuse)).c_str(), p);
        s->partitions_to_free.insert(string("GN-WAITED"));
        p->_step = s;

        terminate(s);

        EXPECT_EQ(TorusSimulator::stateOf(id.c_str()), reuse ? RM_PARTITION_READY : RM_PARTITION_FREE);
        const std::vector<std::string> listed = reuse ? std::vector<std::string>{"GN-WAITED"}
                                                      : std::vector<std::string>{"GN-WAITED", id};
        EXPECT_EQ(terminating(), listed);
    }
}
