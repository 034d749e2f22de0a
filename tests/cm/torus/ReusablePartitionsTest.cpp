// Reusable torus partitions, in process: a central manager on a configuration with torus
// support and partition reuse on the simulated control system, its scheduling machine of four
// base partitions (2 x 2 x 1, 512 compute nodes each) loaded from it, partitions of the
// partition manager's table linked by hand, and idle torus steps queued as the intake queues
// them. Which partition a step can reuse, the search of one for a step, the weighing of the
// reusable partitions by the idle steps, the partitions a new one interferes with, and the top
// dog's mark.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "TorusCounts.h"
#include "TorusScheduling.h"
#include "cm/backfill/Hard.h"
#include "cm/model/cmMhPartitionManager.h"
#include "cm/sched/Accumulator.h"
#include "config/GnClass.h"
#include "config/GnConfig.h"
#include "job/StepVars.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/LogText.h"

namespace {

const char kMachine[] = "SIZE = 2 x 2 x 1\nMACHINE_NAME = MH-reuse\n";

class ReusablePartitionsTest : public TorusScheduling {
protected:
    void SetUp() override {
        TorusScheduling::SetUp();
        torusConfiguration(kMachine, "TORUS_PARTITION_REUSE = TRUE\nbatch: type = class\n");
        torusObjects();
        // The table is laid out before the load.
        identity(5, 0, 4);
        ASSERT_TRUE(loadTorus());
    }
    // A booted partition of this system in the table, reusable while no step holds it.
    cmMhPartition* reusable(const TorusPartitionNames& n, int x = 1, int y = 1, int z = 1) {
        cmMhPartition* p = parts().getPartition(string(n.id.c_str()));
        EXPECT_TRUE(linkPartition(*p, n));
        p->_owned = true;
        p->_shape.x = x;
        p->_shape.y = y;
        p->_shape.z = z;
        EXPECT_TRUE(p->isReusable()) << n.id;
        return p;
    }
    // An idle torus step of its own job (queued at `queued`), its request set by `ask`.
    cmStep* torusStep(const char* jobId, const std::function<void(StepVars&)>& ask, int32_t queued = 1700000000) {
        cmStep* s = step(job(jobId, "ann", queued), "0");
        s->job_type = Step::TORUS_JOB;
        // Its class may use every base partition.
        GnClass* cls = dynamic_cast<GnClass*>(GnConfig::find_stanza(string("batch"), GN_STANZA_CLASS));
        EXPECT_NE(cls, nullptr);
        s->jobClass(cls);
        if (cls) cls->rel_ref(nullptr);
        StepVars& v = *s->stepVars();
        v.flags &= ~StepVars::MH_ROTATE;
        ask(v);
        return add(s);
    }
    int check(cmStep* s, cmMhPartition* p) {
        ScopedCapture cap(D_ALWAYS | D_FULLDEBUG | D_SCHED);
        const int rc = backfill.check_meshara_reusable_partition(s, p);
        log = cap->all();
        return rc;
    }
    int search(cmStep* s, Accumulator* attempt) {
        ScopedCapture cap(D_ALWAYS | D_FULLDEBUG | D_SCHED);
        gn_lock_write(mh().lock, "test", "mh_machine.lock");
        gn_lock_read(parts().partitionLock, "test", "mh_part_manager.lock");
        const int rc = backfill.schedule_meshara_by_reusable_partition(s, attempt);
        gn_lock_release(parts().partitionLock, "test", "mh_part_manager.lock");
        gn_lock_release(mh().lock, "test", "mh_machine.lock");
        log = cap->all();
        return rc;
    }
    void preschedule() {
        ScopedCapture cap(D_FULLDEBUG | D_SCHED);
        backfill.preschedule_meshara_reusable_partitions(process.globalwaitpath);
        log = cap->all();
    }
    cmMhBP* bp(const char* id) { return *mh().bpHash.find(id); }
    cmMhNodeCard* nodeCard(const char* bpId, const char* id) { return *bp(bpId)->nodeCardsByName.find(id); }

    Hard backfill;  // not the process's scheduler
};

const TorusPartitionNames kPair{"L", {"R000", "R100"}, {}, {}, {"WX-R000-R100"}, 1024, MH_TORUS};
const TorusPartitionNames kOne{"M", {"R010"}, {}, {}, {}, 512, MH_MESH};

}  // namespace

// Whether a step can take a reusable partition unchanged: its connection, the drain list, the
// size its request comes to (never a larger partition), the shape or one of its orientations;
// never a step that names a partition or asks for nothing.
TEST_F(ReusablePartitionsTest, AStepTakesOnlyAPartitionItsRequestMatchesExactly) {
    cmMhPartition* pair = reusable(kPair, 2, 1, 1);
    cmMhPartition* one = reusable(kOne);
    const char* kCheck = "MH: check_meshara_reusable_partition: ";
    struct Case {
        const char* name;
        std::function<void(StepVars&)> ask;
        cmMhPartition* part;
        int rc;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"600 c-nodes come to two base partitions",
         [](StepVars& v) {
             v.mh_size = 600;
             v.mh_connection = StepVars::MH_PREFER_TORUS;
         },
         pair, 0, std::string(kCheck) + "req_size=600; actual_size=1024 c-nodes\n"},
        {"400 c-nodes come to one: never the larger partition",
         [](StepVars& v) {
             v.mh_size = 400;
             v.mh_connection = StepVars::MH_PREFER_TORUS;
         },
         pair, -1, std::string(kCheck) + "need 512; \"L\" has 1024 c-nodes; can't use it.\n"},
        {"more than the machine holds",
         [](StepVars& v) {
             v.mh_size = 2147483647;
             v.mh_connection = StepVars::MH_PREFER_TORUS;
         },
         pair, -1,
         std::string(kCheck) + "step schedd.example.1.0 requests more c-nodes than this machine physically contains "
                               "(step req 2147483647, mh has 2048)\n"},
        {"a torus request and a mesh partition", [](StepVars& v) { v.mh_size = 512; v.mh_connection = StepVars::MH_TORUS; },
         one, -1, std::string(kCheck) + "partition \"M\" conn MESH different from req conn TORUS\n"},
        {"prefer torus takes a mesh partition",
         [](StepVars& v) {
             v.mh_size = 512;
             v.mh_connection = StepVars::MH_PREFER_TORUS;
         },
         one, 0, std::string(kCheck) + "step schedd.example.1.0 can use partition M.\n"},
        {"the shape without rotation",
         [](StepVars& v) {
             v.mh_shape.x = 1;
             v.mh_shape.y = 2;
             v.mh_shape.z = 1;
             v.mh_connection = StepVars::MH_PREFER_TORUS;
         },
         pair, -1, std::string(kCheck) + "no shape fits partition shape.\n"},
        {"the shape rotated",
         [](StepVars& v) {
             v.mh_shape.x = 1;
             v.mh_shape.y = 2;
             v.mh_shape.z = 1;
             v.flags |= StepVars::MH_ROTATE;
             v.mh_connection = StepVars::MH_PREFER_TORUS;
         },
         pair, 0, std::string(kCheck) + "req_shape=1x2x1 BPs, rotate=T; \"L\" shape=2x1x1\n"},
        {"a named partition",
         [](StepVars& v) {
             v.mh_partition = "M";
             v.mh_connection = StepVars::MH_PREFER_TORUS;
         },
         one, -1, std::string(kCheck) + "can't use reusable: step requests partition \"M\" explicitly\n"},
        {"no request", [](StepVars& v) { v.mh_connection = StepVars::MH_PREFER_TORUS; }, one, -1,
         "MH: ERROR in int Hard::check_meshara_reusable_partition(cmStep*, cmMhPartition*): step schedd.example.1.0 "
         "does not request to be scheduled by partition/size/shape\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cmStep* s = torusStep("schedd.example.1", c.ask);
        EXPECT_EQ(check(s, c.part), c.rc);
        EXPECT_TRUE(has(log, c.line)) << log;
        EXPECT_EQ(has(log, "can use partition"), c.rc == 0) << log;
        terminate(s);
    }

    cmStep* s = torusStep("schedd.example.2", [](StepVars& v) {
        v.mh_size = 512;
        v.mh_connection = StepVars::MH_PREFER_TORUS;
    });
    bp("R010")->drained = true;
    EXPECT_EQ(check(s, one), -1);
    EXPECT_TRUE(has(log, "MH: BP \"R010\" of partition \"M\" is on drain list\n")) << log;
    bp("R010")->drained = false;
    one->_step = s;
    EXPECT_EQ(check(s, one), -1);
    EXPECT_TRUE(has(log, std::string(kCheck) + "partition \"M\" is not reusable\n")) << log;
    one->_step = nullptr;
}

// The search gives a step the first reusable partition it can use that no other step holds over
// the range; none found, or only held ones, is -1.
TEST_F(ReusablePartitionsTest, TheSearchSkipsAPartitionHeldInTheRange) {
    cmStep* s = torusStep("schedd.example.1", [](StepVars& v) {
        v.mh_size = 512;
        v.mh_connection = StepVars::MH_PREFER_TORUS;
    });
    Accumulator* attempt = new Accumulator(1);
    attempt->get_ref("test");
    EXPECT_EQ(search(s, attempt), -1);
    EXPECT_TRUE(has(log, "MH: schedule_meshara_by_reusable_partition: found 0 total reusable partitions\n")) << log;

    cmMhPartition* one = reusable(kOne);
    putSpaces(one->_exclusive, std::vector<int>{0, 0, 1, 0, 0});
    EXPECT_EQ(search(s, attempt), -1);
    EXPECT_TRUE(has(log, "MH: schedule_meshara_by_reusable_partition: step schedd.example.1.0 can not use reusable "
                         "partition \"M\" (exclusiveVirt=1)\n"))
        << log;
    EXPECT_EQ(attempt->partition, nullptr);

    putSpaces(one->_exclusive, std::vector<int>{0, 0, 0, 0, 0});
    const int refs = one->display_ref();
    EXPECT_EQ(search(s, attempt), 0) << log;
    EXPECT_EQ(attempt->partition, one);
    EXPECT_EQ(one->display_ref(), refs + 1);
    EXPECT_TRUE(has(log, "MH: schedule_meshara_by_reusable_partition: step schedd.example.1.0 can use reusable "
                         "partition \"M\"\n"))
        << log;

    // A step that names a partition gets none.
    cmStep* named = torusStep("schedd.example.2", [](StepVars& v) { v.mh_partition = "M"; });
    Accumulator* other = new Accumulator(1);
    other->get_ref("test");
    EXPECT_EQ(search(named, other), -1);
    EXPECT_EQ(other->partition, nullptr);
    other->rel_ref("test");
    attempt->rel_ref("test");
    EXPECT_EQ(one->display_ref(), refs);
}

// The idle torus steps claim the reusable partitions in queue order, one each: A fits Q alone,
// B fits Q and S, C nothing. Q, claimed first, weighs the most; S next; P and R keep 2; the
// weights reach the components.
TEST_F(ReusablePartitionsTest, TheIdleStepsWeighThePartitionsTheyCouldReuseInQueueOrder) {
    {
        preschedule();
        EXPECT_TRUE(has(log, "MH: Reusable partition count = 0\n")) << log;
    }
    cmMhPartition* p = reusable({"P", {"R010"}, {"N00", "N01"}, {}, {}, 64});
    cmMhPartition* q = reusable({"Q", {"R000"}, {}, {}, {}, 512, MH_TORUS});
    cmMhPartition* r = reusable({"R", {"R110"}, {"N00"}, {}, {}, 32});
    cmMhPartition* s = reusable({"S", {"R100"}, {}, {}, {}, 512});
    cmStep* a = torusStep("schedd.example.1", [](StepVars& v) {
        v.mh_size = 512;
        v.mh_connection = StepVars::MH_TORUS;
    }, 1700000001);
    cmStep* b = torusStep("schedd.example.2", [](StepVars& v) {
        v.mh_size = 512;
        v.mh_connection = StepVars::MH_PREFER_TORUS;
    }, 1700000002);
    cmStep* c = torusStep("schedd.example.3", [](StepVars& v) {
        v.mh_size = 1024;
        v.mh_connection = StepVars::MH_PREFER_TORUS;
    }, 1700000003);
    // Neither a step being started nor one of another kind claims anything.
    cmStep* startingStep = torusStep("schedd.example.4", [](StepVars& v) {
        v.mh_size = 512;
        v.mh_connection = StepVars::MH_PREFER_TORUS;
    }, 1700000004);
    startingStep->start_pending = 1;
    cmStep* serial = step(job("schedd.example.5", "ann", 1700000005), "0");
    serial->stepVars()->mh_size = 512;
    add(serial);
    ASSERT_EQ(inTree(process.globalwaitpath), (std::vector<cmStep*>{a, b, c, startingStep, serial}));

    preschedule();
    EXPECT_TRUE(has(log, "MH: Reusable partition count = 4\n")) << log;
    EXPECT_TRUE(inOrder(log, {"MH: preschedule_meshara_reusable_partitions: step = schedd.example.1.0\n",
                              "MH: preschedule_meshara_reusable_partitions: step = schedd.example.2.0\n",
                              "MH: preschedule_meshara_reusable_partitions: step = schedd.example.3.0\n"}))
        << log;
    EXPECT_FALSE(has(log, "step = schedd.example.4.0")) << log;
    EXPECT_FALSE(has(log, "step = schedd.example.5.0")) << log;
    EXPECT_EQ(q->_reuse_weight, 4);
    EXPECT_EQ(s->_reuse_weight, 3);
    EXPECT_EQ(p->_reuse_weight, 2);
    EXPECT_EQ(r->_reuse_weight, 2);
    EXPECT_TRUE(has(log, "reuseWeight of partition Q is 4\n")) << log;
    EXPECT_EQ(bp("R000")->reuseWeight, 4);
    EXPECT_EQ(bp("R100")->reuseWeight, 3);
    EXPECT_EQ(nodeCard("R010", "N00")->reuseWeight, 2);
    EXPECT_EQ(nodeCard("R010", "N01")->reuseWeight, 2);
    EXPECT_EQ(nodeCard("R110", "N00")->reuseWeight, 2);
    startingStep->start_pending = 0;
}

// The partitions on a new partition's weighted components, each once: a base partition's, the
// node cards' of its base partitions, its wires'; components of weight 0 add nothing.
TEST_F(ReusablePartitionsTest, TheInterferingPartitionsAreTheWeightedOnesOnItsComponentsOnce) {
    cmMhPartition* q = reusable({"Q", {"R000"}, {}, {}, {}, 512});
    cmMhPartition* p = reusable({"P", {"R100"}, {"N00", "N01"}, {}, {}, 64});
    cmMhPartition* quiet = reusable({"Z", {"R110"}, {}, {}, {}, 512});
    for (cmMhPartition* x : {q, p, quiet}) {
        x->_reuse_weight = x == quiet ? 0 : 2;
        x->update_reuse_weights();
    }
    // The components show the partitions on them, as the refresh's set-up leaves them.
    bp("R000")->_partition_id = "Q";
    nodeCard("R100", "N00")->_partition_id = "P";
    nodeCard("R100", "N01")->_partition_id = "P";
    bp("R110")->_partition_id = "Z";

    cmMhPartition candidate(&mh());
    ASSERT_TRUE(linkPartition(candidate, {"GN-new", {"R000", "R100"}, {}, {}, {"WX-R000-R100"}, 1024}));
    std::vector<string> out{string("OLD"), string("Q")};
    ScopedCapture cap(D_FULLDEBUG);
    candidate.get_interfering_partitions(out);
    EXPECT_EQ(out, (std::vector<string>{string("OLD"), string("Q"), string("P")}));
    EXPECT_TRUE(inOrder(cap->all(), {"MH: add interfering part Q for BP R000\n", "MH: add interfering part P for NC N00 of BP R100\n",
                                     "MH: add interfering part P for NC N01 of BP R100\n",
                                     "MH: interfering_partition[2]=P\n"}))
        << cap->all();

    cmMhPartition alone(&mh());
    ASSERT_TRUE(linkPartition(alone, {"GN-alone", {"R110"}, {}, {}, {}, 512}));
    std::vector<string> none;
    alone.get_interfering_partitions(none);
    EXPECT_TRUE(none.empty());
}

// The top dog's mark goes to the partitions of the table that its step must free, and off every
// other one.
TEST_F(ReusablePartitionsTest, TheTopDogMarksOnlyTheListedPartitionsOfTheTable) {
    cmMhPartition* q = reusable({"Q", {"R000"}, {}, {}, {}, 512});
    cmMhPartition* s = reusable({"S", {"R100"}, {}, {}, {}, 512});
    s->_top_dog_interference = true;
    cmStep* dog = torusStep("schedd.example.1", [](StepVars& v) { v.mh_size = 1024; });
    dog->partitions_to_free.insert(string("Q"));
    dog->partitions_to_free.insert(string("GONE"));
    gn_lock_write(parts().partitionLock, "test", "mh_part_manager.lock");
    parts().setReusablePartitionTopDogInterference(dog);
    gn_lock_release(parts().partitionLock, "test", "mh_part_manager.lock");
    EXPECT_TRUE(q->_top_dog_interference);
    EXPECT_FALSE(s->_top_dog_interference);
    EXPECT_EQ(parts().findPartition("GONE"), nullptr);
}
