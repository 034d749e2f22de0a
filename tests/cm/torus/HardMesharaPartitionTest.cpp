// The backfill scheduler's torus placement of a step that names its partition, in process: a
// central manager on a configuration with torus support on the simulated control system (opened
// with dlopen as the bridge), its scheduling machine loaded from a 2x2x2 description of the
// test's own, partitions defined in the control system and read into the partition manager as
// the pass reads them, the control system's jobs and components set by the simulator's
// controls, and the two torus locks held around each call as the torus placement holds them.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "HeldPartition.h"
#include "TorusScheduling.h"
#include "cm/backfill/Hard.h"
#include "cm/model/cmMhPartition.h"
#include "cm/model/cmMhPartitionManager.h"
#include "cm/sched/Accumulator.h"
#include "job/MhStates.h"
#include "log/dprintf.h"
#include "support/LogText.h"
#include "support/TorusSimulator.h"

namespace {

const char k2x2x2[] = "SIZE = 2 x 2 x 2\nMACHINE_NAME = MH-222\n";

class MesharaByPartition : public TorusScheduling {
protected:
    void SetUp() override {
        TorusScheduling::SetUp();
        schedulingMachine(k2x2x2);
        if (HasFatalFailure()) return;
        identity(1, 0, 0);
        j = job("schedd.example.1");
    }

public:
    // The refusals' set-ups reach these.
    using TorusScheduling::control;
    using TorusScheduling::m;
    using TorusScheduling::manager;

    // A torus step of class batch naming the partition, of the partition type and user list given.
    cmStep* torusStep(const std::string& partition, int type = 0, const std::vector<std::string>& users = {}) {
        cmStep* s = commandFileStep("#GN mh_partition = " + partition + "\n");
        if (!s) return nullptr;
        s->stepVars()->mh_partition_type = type;
        for (const std::string& u : users) s->stepVars()->mh_user_list.insert(string(u.c_str()));
        return s;
    }

    // The partitions and jobs of the control system read as the pass reads them: the table, the
    // jobs on each partition and what the table's partitions use.
    void refresh() {
        ScopedCapture quiet(D_ALWAYS);
        gn_lock_write(m->lock, kLocker, "mh_machine.lock");
        gn_lock_write(manager.managerLock, kLocker, "mh_manager.lock");
        Vector<string> ids(0, 5);
        Vector<int> dbIds(0, 5), states(0, 5);
        manager.loadJobs(ids, dbIds, states);
        gn_lock_release(manager.managerLock, kLocker, "mh_manager.lock");
        gn_lock_write(pm->partitionLock, kLocker, "mh_part_manager.lock");
        ASSERT_EQ(pm->loadPartitions(), 0) << quiet->all();
        gn_lock_release(pm->partitionLock, kLocker, "mh_part_manager.lock");
        gn_lock_read(manager.managerLock, kLocker, "cmMhManager.lock");
        gn_lock_write(pm->partitionLock, kLocker, "mh_part_manager.lock");
        pm->setupPartitionData(&manager);
        gn_lock_release(pm->partitionLock, kLocker, "mh_part_manager.lock");
        gn_lock_release(manager.managerLock, kLocker, "cmMhManager.lock");
        gn_lock_release(m->lock, kLocker, "mh_machine.lock");
    }

    // The named partition as the placement gets it from the manager (read when the table does not
    // hold it), offered to the step under the torus locks on a new attempt.
    // `change` sees the partition before it is offered.
    int offer(cmStep* s, const std::string& id, int mode = 0,
              const std::function<void(cmMhPartition*)>& change = nullptr) {
        return underTorusLocks(
            [&] {
                cmMhPartition* p = pm->getPartition(string(id.c_str()));
                if (!p->_loaded) {
                    EXPECT_EQ(p->loadResources(), 0) << id;
                }
                if (change) change(p);
                return hard->schedule_meshara_by_partition(s, acc, p, mode);
            },
            D_ALWAYS | D_SCHED | D_FULLDEBUG | D_TRACE);
    }
};

// A foreign partition of two base partitions, free; and one of one node card of R000.
TorusPartition foreign(const char* id) {
    return {id, {"R000", "R100"}, {}, {{"SX-R000", {{0, 2}}}, {"SX-R100", {{3, 1}}}}, "site partition"};
}
TorusPartition smallOne(const char* id, std::vector<std::string> bps = {"R000"}) {
    return {id, bps, {{"N00", {"J00", "J01"}}}, {}, "site partition"};
}

// Every refusal, in the order the checks run, with the one reason text it leaves and the
// partition left out of the attempt.
struct Refusal {
    const char* name;
    std::function<void(MesharaByPartition&)> setUp;
    const char* partition;
    std::string reason;
    // The refusal's line; empty: the reason under the operation's prefix.
    std::string line = "";
    std::function<void(cmMhPartition*)> change = nullptr;
};

const Refusal kRefusals[] = {
    {"Own",
     [](MesharaByPartition&) {
         TorusPartition own = foreign("GN-OWN");
         own.description = "Gantrel Partition";
         ASSERT_EQ(TorusSimulator::define(own), 0);
     },
     "GN-OWN", "Explicitly requested reusable partition GN-OWN. Not allowed.\n",
     "MH: schedule_meshara_by_partition: step schedd.example.1.1 explicitly requests reusable partition "
     "\"GN-OWN\". Not allowed.\n"},
    {"BootedForAnotherUser",
     [](MesharaByPartition&) { ASSERT_EQ(TorusSimulator::defineAndBoot(foreign("SITE-B")), 0); }, "SITE-B",
     "User \"ann\" is not allowed to use requested partition \"SITE-B\".\n"},
    {"ExternalJob",
     [](MesharaByPartition& t) {
         // Booted and the step's owner's, so that only the job stands in the way.
         ASSERT_EQ(TorusSimulator::defineAndBoot(foreign("SITE-J")), 0);
         ASSERT_EQ(TorusSimulator::ops().rm_modify_partition("SITE-J", RM_MODIFY_Owner, "ann"), 0);
         t.control({"job", "add", "4711", "SITE-J"});
         t.refresh();
     },
     "SITE-J", "Requested partition SITE-J is busy running an external job 4711.\n"},
    {"SmallWithoutNodeCards",
     [](MesharaByPartition& t) {
         ASSERT_EQ(TorusSimulator::define(smallOne("SITE-S0")), 0);
         t.control({"override", "partition", "SITE-S0", "10019", "0"});
     },
     "SITE-S0", "Requested small partition \"SITE-S0\" has no nodecards assigned.\n"},
    // The control system defines no small partition across two base partitions; the record read
    // is given a second one.
    {"SmallOnTwoBasePartitions",
     [](MesharaByPartition&) { ASSERT_EQ(TorusSimulator::define(smallOne("SITE-S2")), 0); }, "SITE-S2",
     "Requested small partition \"SITE-S2\" has 2 BPs assigned (must have 1).\n", "",
     [](cmMhPartition* p) { p->_bp_ids.insert(string("R001")); }},
    {"BasePartitionDown",
     [](MesharaByPartition& t) {
         ASSERT_EQ(TorusSimulator::define(foreign("SITE-D")), 0);
         t.control({"set", "bp", "R100", "1"});
         ScopedCapture quiet(D_ALWAYS);
         ASSERT_EQ(t.manager.loadResources(t.m, 1), 0);
     },
     "SITE-D", "Partition \"SITE-D\" needs component that is not usable at the moment.\n"},
};

class Refusals : public MesharaByPartition, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, LeaveTheirReasonOnceAndNoPartition) {
    const Refusal& k = GetParam();
    k.setUp(*this);
    cmStep* s = torusStep(k.partition);
    EXPECT_EQ(offer(s, k.partition, 0, k.change), -1) << log;
    ASSERT_FALSE(reasons.empty()) << log;
    EXPECT_EQ(reasons.back(), k.reason) << log;
    EXPECT_EQ(std::count(reasons.begin(), reasons.end(), k.reason), 1);
    EXPECT_EQ(acc->partition, nullptr);
    EXPECT_TRUE(has(log, k.line.empty() ? "MH: schedule_meshara_by_partition: " + k.reason : k.line)) << log;
    EXPECT_TRUE(has(log, "schedule_meshara_by_partition: Exiting(")) << log;
}

INSTANTIATE_TEST_SUITE_P(ByPartition, Refusals, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

// A reservation's search (mode 1) does not ask whether the user may use the partition.
TEST_F(MesharaByPartition, AReservationsSearchTakesAPartitionBootedForAnother) {
    ASSERT_EQ(TorusSimulator::defineAndBoot(foreign("SITE-B")), 0);
    cmStep* s = torusStep("SITE-B");
    EXPECT_EQ(offer(s, "SITE-B", 1), 0) << log;
    ASSERT_NE(acc->partition, nullptr);
    EXPECT_EQ(std::string(acc->partition->_id.c_str()), "SITE-B");
}

// A free partition serves an HPC step as it stands: nothing is booted. A high-throughput step
// gets it booted in its mode, with its users but "ALL" (the job's owner when it names none) and
// the job's owner as owner, and the step records the partition's type.
TEST_F(MesharaByPartition, AFreePartitionIsGivenAsItIsOrBootedForAHighThroughputStep) {
    struct Case {
        const char* name;
        int type;
        std::vector<std::string> users;
        int state;  // in the control system afterwards
        std::vector<std::string> held;
    };
    const std::vector<Case> cases = {
        {"HPC", MH_PARTITION_HPC, {}, RM_PARTITION_FREE, {}},
        {"HTC with users", MH_PARTITION_HTC_SMP, {"ALL", "bob", "cy"}, RM_PARTITION_READY, {"bob", "cy"}},
        {"HTC with ALL only", MH_PARTITION_HTC_VN, {"ALL"}, RM_PARTITION_READY, {}},
        {"HTC without users", MH_PARTITION_HTC_DUAL, {}, RM_PARTITION_READY, {"ann"}},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string id = "SITE-" + std::to_string(++n);
        ASSERT_EQ(TorusSimulator::define(foreign(id.c_str())), 0);
        cmStep* s = torusStep(id, k.type, k.users);
        EXPECT_EQ(offer(s, id), 0) << log;
        ASSERT_NE(acc->partition, nullptr);
        EXPECT_EQ(std::string(acc->partition->_id.c_str()), id);
        EXPECT_TRUE(reasons.empty());
        EXPECT_TRUE(has(log, "MH: schedule_meshara_by_partition: partition \"" + id + "\" is available for step \"" +
                                 s->id().c_str() + "\".\n"))
            << log;
        HeldPartition h = heldPartition(id);
        EXPECT_EQ(h.state, k.state);
        EXPECT_EQ(h.users, k.held);
        if (k.type != MH_PARTITION_HPC) {
            EXPECT_EQ(h.owner, "ann");
        }
        // The step records the type of the partition booted for it.
        EXPECT_EQ(s->mh_partition_type, k.type);
    }
}

// A boot that the control system refuses leaves the step without the partition.
TEST_F(MesharaByPartition, AFailedBootInTheRequestedModeRefusesThePartition) {
    ASSERT_EQ(TorusSimulator::define(foreign("SITE-F")), 0);
    control({"fail", "pm_create_partition", "1"});
    cmStep* s = torusStep("SITE-F", MH_PARTITION_HTC_SMP);
    EXPECT_EQ(offer(s, "SITE-F"), -1) << log;
    EXPECT_EQ(reasons, std::vector<std::string>{"Failed to boot partition \"SITE-F\" in the specified mode.\n"});
    EXPECT_EQ(acc->partition, nullptr);
}

// The placement's entry, which takes the torus locks itself: the refusals before any branch
// runs, the reason for a partition the control system does not know (which leaves no entry in
// the manager's table), a step that asks for nothing, and a named partition tried alone when a
// size is given too (read from the control system and entered).
TEST_F(MesharaByPartition, TheEntryChoosesTheBranchAndGivesItsReasons) {
    ASSERT_EQ(TorusSimulator::define(foreign("SITE-S")), 0);
    struct Case {
        const char* name;
        std::function<cmStep*(MesharaByPartition&)> make;
        int rc;
        std::vector<std::string> reasons;
        std::string line;    // in the log
        std::string absent;  // not in the log
    };
    const std::vector<Case> cases = {
        {"not active",
         [](MesharaByPartition& t) {
             GnConfig::this_cluster->torus_active = 0;
             return t.torusStep("SITE-S");
         },
         -1, {"No resource available. Meshara is configured but not active.\n"},
         "schedule_meshara: Entered\n", "Scheduling meshara step"},
        {"unknown partition", [](MesharaByPartition& t) { return t.torusStep("NOPE"); }, -1,
         {"Requested partition NOPE not in DXQ\n"},
         " requests partition NOPE but it is not found.\n",
         "schedule_meshara_by_partition: Entered"},
        {"nothing requested",
         [](MesharaByPartition& t) {
             cmStep* s = t.torusStep("X");
             s->stepVars()->mh_partition = "";
             return s;
         },
         -1, {"Job did not request partition/size/shape\n"}, "does not request to be scheduled by partition/size/shape\n",
         ""},
        {"partition and size",
         [](MesharaByPartition& t) {
             cmStep* s = t.torusStep("SITE-S");
             s->stepVars()->mh_size = 256;
             return s;
         },
         0, {}, "MH: Partition \"SITE-S\" successfully loaded from database.\n", "by size"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        GnConfig::this_cluster->torus_active = 1;
        cmStep* s = k.make(*this);
        if (acc) acc->rel_ref(nullptr);
        acc = new Accumulator(1);
        acc->get_ref(nullptr);
        SchedulingReasons::reasons = Vector<string>(0, 5);
        ScopedCapture cap(D_ALWAYS | D_SCHED | D_FULLDEBUG | D_TRACE);
        EXPECT_EQ(hard->schedule_meshara(s, acc, 0), k.rc);
        log = cap->all();
        std::vector<std::string> got;
        for (int i = 0; i < SchedulingReasons::reasons.size(); i++) got.push_back(SchedulingReasons::reasons[i].c_str());
        EXPECT_EQ(got, k.reasons) << log;
        EXPECT_TRUE(has(log, k.line)) << log;
        if (!k.absent.empty()) {
            EXPECT_FALSE(has(log, k.absent)) << log;
        }
        if (k.rc == 0) {
            ASSERT_NE(acc->partition, nullptr);
            EXPECT_EQ(std::string(acc->partition->_id.c_str()), "SITE-S");
        }
    }
    EXPECT_EQ(pm->findPartition(string("NOPE")), nullptr);
    EXPECT_EQ(pm->partitions.size(), 1);
    cmMhPartition* read = pm->findPartition(string("SITE-S"));
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(read->_loaded);
}

}  // namespace
