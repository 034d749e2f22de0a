// The torus bridge: the loader opening the built simulator with dlopen, every datum of its
// machine read through the bridge, partitions defined, booted and freed, injected failures, jobs
// and states set by the control program run as a program, the generated wiring, and the
// descriptions and libraries that are refused.

#include <gtest/gtest.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "support/TempDir.h"
#include "support/TorusControl.h"
#include "torus/MhMachine.h"
#include "torus/MhManager.h"
#include "torus/sim/MhSimDescription.h"

namespace {

// Takes over a text the bridge has handed out: copies it and frees the original, so a caller may
// use the result only once per text. A null pointer gives an empty string, and free ignores null.
// Several tests call it for the free alone and drop the copy.
std::string takeText(char* t) {
    std::string s = t ? t : "";
    std::free(t);
    return s;
}

// The suite shares one description, opened once; a second run of the suite in the same process
// (--gtest_repeat) opens the same file again with its state file removed.
class MhBridgeTest : public ::testing::Test {
protected:
    // The TempDir is a function static, so it is made on the first run and lasts until the process
    // ends, which keeps the path the same for a repeated run. The cluster must be published with
    // its library and description paths before initializeMh is called, since the manager is given
    // nothing but the machine.
    static void SetUpTestSuite() {
        static TempDir processDir;
        desc = processDir.file("machine.desc");
        std::remove((desc + ".state").c_str());
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the library reads it. The size gives 2 * 2 * 4 = 16 base partitions, and R001
        // alone gets 1 I/O node per card instead of 2. The long delays keep a boot or a free from
        // ending by itself during a test; the tests move the time on with the control program.
        std::ofstream(desc) << "# a small machine\n"
                               "SIZE = 2 x 2 x 4\nBP_CNODES = 8 8 8\nIO_NODES = 2\nIO_NODES_R001 = 1\n"
                               "CNODE_MEMORY = 1024\nMACHINE_NAME = MH-test\nMLOADER_IMAGE = ml.img\n"
                               "LINUX_MODE_IO_LOAD_IMAGE = lio.img\nBOOT_DELAY = 3600\nFREE_DELAY = 600\n";
        cluster = new GnCluster;
        GnConfig::this_cluster = cluster;
        cluster->torus_bridge_library = GANTREL_TORUS_SIM;
        cluster->torus_bridge_config = desc;
        machine = new MhMachine;
        machine->get_ref("test");
        MhManager manager;
        rc = manager.initializeMh(machine);
        // The operations are fetched only after a successful load. On a failure rc stays nonzero
        // and SetUp stops each test before it can call through the empty table.
        if (rc == 0) MhManager::bridge(ops);
    }
    static void TearDownTestSuite() {
        // The machine goes first, then the global pointer is cleared, then the cluster is deleted,
        // so this_cluster never points at a deleted object. The machine is given up through
        // rel_ref with the tag it was taken with, not deleted here.
        machine->rel_ref("test");
        GnConfig::this_cluster = nullptr;
        delete cluster;
    }
    void SetUp() override { ASSERT_EQ(rc, 0); }

    // The state of a partition as the control system lists it, or -1.
    int partitionState(const char* id) {
        // Asks for a fresh record at each call, so the result reflects what a control program run
        // has changed in between. The -1 also serves the tests as proof that a partition does not
        // exist.
        rm_partition* p = nullptr;
        if (ops.rm_get_partition(id, &p) != 0) return -1;
        int state = -1;
        EXPECT_EQ(ops.rm_get_data(p, RM_PartitionState, &state), 0);
        ops.rm_free_partition(p);
        return state;
    }
    // Tells whether the partition is in the list the mask selects. The list is walked by its
    // cursor: the first element has its own code, and the later ones come from repeated calls with
    // the next code.
    bool listed(const char* id, int mask) {
        rm_partition_list* l = nullptr;
        EXPECT_EQ(ops.rm_get_partitions(mask, &l), 0);
        int n = 0;
        EXPECT_EQ(ops.rm_get_data(l, RM_PartListSize, &n), 0);
        bool found = false;
        for (int i = 0; i < n; ++i) {
            rm_partition* p = nullptr;
            EXPECT_EQ(ops.rm_get_data(l, i ? RM_PartListNextPart : RM_PartListFirstPart, &p), 0);
            char* pid = nullptr;
            EXPECT_EQ(ops.rm_get_data(p, RM_PartitionID, &pid), 0);
            found = found || takeText(pid) == id;
        }
        ops.rm_free_partition_list(l);
        return found;
    }
    // A large partition of two base partitions.
    int define(const char* id) {
        // Builds the record field by field and hands it to the control system. The result codes
        // are added up so that one check covers the whole construction, while the code of the
        // final add is returned unchecked, because a caller may expect a refusal such as a
        // duplicate id.
        rm_partition* p = nullptr;
        EXPECT_EQ(ops.rm_new_partition(&p), 0);
        int sum = 0, two = 2, conn = RM_MESH;
        sum += ops.rm_set_data(p, RM_PartitionID, const_cast<char*>(id));
        sum += ops.rm_set_data(p, RM_PartitionUserName, const_cast<char*>("root"));
        sum += ops.rm_set_data(p, RM_PartitionConnection, &conn);
        sum += ops.rm_set_data(p, RM_PartitionDescription, const_cast<char*>(gn_mh_partition));
        sum += ops.rm_set_data(p, RM_PartitionBPNum, &two);
        for (const char* b : {"R000", "R100"}) {
            rm_BP* bp = nullptr;
            sum += ops.rm_new_BP(&bp);
            sum += ops.rm_set_data(bp, RM_BPID, const_cast<char*>(b));
            // The first member and the later ones go in under different codes, after the count was
            // set to two. The member's own record is freed right after this, before the partition
            // is added, so the partition must not depend on it any longer. The switch below is
            // handled the same way.
            sum += ops.rm_set_data(p, std::strcmp(b, "R000") == 0 ? RM_PartitionFirstBP : RM_PartitionNextBP, bp);
            ops.rm_free_BP(bp);
        }
        int one = 1;
        rm_switch* sw = nullptr;
        sum += ops.rm_new_switch(&sw);
        sum += ops.rm_set_data(sw, RM_SwitchID, const_cast<char*>("SX-R000"));
        sum += ops.rm_set_data(sw, RM_SwitchConnNum, &one);
        rm_connection c{RM_PORT_S4, RM_PORT_S3, nullptr, RM_PARTITION_FREE};
        sum += ops.rm_set_data(sw, RM_SwitchFirstConnection, &c);
        sum += ops.rm_set_data(p, RM_PartitionSwitchNum, &one);
        sum += ops.rm_set_data(p, RM_PartitionFirstSwitch, sw);
        ops.rm_free_switch(sw);
        EXPECT_EQ(sum, 0);
        int rc2 = ops.rm_add_partition(p);
        ops.rm_free_partition(p);
        return rc2;
    }
    // The partition id and state a base partition reports.
    std::pair<std::string, int> bpPartition(const char* bp) {
        // Reads a new machine record and searches it for the base partition. An id the machine
        // does not have gives an empty text and -1, whereas a base partition outside any partition
        // gives an empty text with the state the bridge reports, so the tests for a free one look
        // at the text alone.
        rm_MH* mh = nullptr;
        EXPECT_EQ(ops.rm_get_MH(&mh), 0);
        int n = 0;
        ops.rm_get_data(mh, RM_BPNum, &n);
        std::pair<std::string, int> out{"", -1};
        for (int i = 0; i < n; ++i) {
            rm_BP* b = nullptr;
            ops.rm_get_data(mh, i ? RM_NextBP : RM_FirstBP, &b);
            char* id = nullptr;
            ops.rm_get_data(b, RM_BPID, &id);
            // The comparison also frees the id, so skipping to the next base partition leaves
            // nothing of this one behind.
            if (takeText(id) != bp) continue;
            char* pid = nullptr;
            ops.rm_get_data(b, RM_BPPartID, &pid);
            out.first = takeText(pid);
            ops.rm_get_data(b, RM_BPPartState, &out.second);
        }
        ops.rm_free_MH(mh);
        return out;
    }
    // Like bpPartition, but for the state of the hardware itself and not of the partition using
    // it. It returns -1 if no base partition has the id.
    int bpState(const char* bp) {
        rm_MH* mh = nullptr;
        EXPECT_EQ(ops.rm_get_MH(&mh), 0);
        int n = 0, state = -1;
        ops.rm_get_data(mh, RM_BPNum, &n);
        for (int i = 0; i < n; ++i) {
            rm_BP* b = nullptr;
            ops.rm_get_data(mh, i ? RM_NextBP : RM_FirstBP, &b);
            char* id = nullptr;
            ops.rm_get_data(b, RM_BPID, &id);
            if (takeText(id) == bp) ops.rm_get_data(b, RM_BPState, &state);
        }
        ops.rm_free_MH(mh);
        return state;
    }

    static std::string desc;
    static GnCluster* cluster;
    static MhMachine* machine;
    static int rc;
    static rm_bridge_ops ops;
};
std::string MhBridgeTest::desc;
GnCluster* MhBridgeTest::cluster = nullptr;
MhMachine* MhBridgeTest::machine = nullptr;
// Starts as a failure, so a test passes SetUp only after initializeMh has returned 0.
int MhBridgeTest::rc = -1;
rm_bridge_ops MhBridgeTest::ops{};

// Reads one machine record from top to bottom: sizes and counts first, then base partitions with
// their node cards and I/O nodes, then switches and wires. The expected numbers all follow from
// the description written in SetUpTestSuite.
TEST_F(MhBridgeTest, LoaderFillsTheMachineAndEveryDatumReads) {
    EXPECT_EQ(cluster->torus_active, 1);
    EXPECT_EQ(machine->_name, "MH-test");
    EXPECT_EQ(machine->_mloader_image, "ml.img");
    EXPECT_EQ(machine->_linux_mode_io_load_image, "lio.img");
    EXPECT_TRUE(machine->_mhrts_image.empty());

    rm_MH* mh = nullptr;
    ASSERT_EQ(ops.rm_get_MH(&mh), 0);
    rm_location size{}, bpSize{};
    ASSERT_EQ(ops.rm_get_data(mh, RM_Msize, &size), 0);
    ASSERT_EQ(ops.rm_get_data(mh, RM_BPSize, &bpSize), 0);
    // Packs the three sizes into one number, so a single check also catches swapped axes: 2, 2 and
    // 4 give 200 + 20 + 4 = 224.
    EXPECT_EQ(size.x * 100 + size.y * 10 + size.z, 224);
    EXPECT_EQ(bpSize.x + bpSize.y + bpSize.z, 24);
    int bps = 0, switches = 0, wires = 0;
    ASSERT_EQ(ops.rm_get_data(mh, RM_BPNum, &bps), 0);
    ASSERT_EQ(ops.rm_get_data(mh, RM_SwitchNum, &switches), 0);
    // There are 2 * 4 = 8 lines along X, 8 along Y and 2 * 2 = 4 along Z. With 2, 2 and 4 wires a
    // line that makes 16 + 16 + 16 = 48.
    ASSERT_EQ(ops.rm_get_data(mh, RM_WireNum, &wires), 0);
    EXPECT_EQ(bps, 16);
    // One switch for each of the three dimensions at each base partition: 16 * 3 = 48.
    EXPECT_EQ(switches, 48);
    // X and Y lines of 2 are pairs both ways (2 wires), Z lines of 4 rings (4): 8 + 8 + 16.
    EXPECT_EQ(wires, 8 * 2 + 8 * 2 + 4 * 4);
    int ioNodes = 0;
    for (int i = 0; i < bps; ++i) {
        rm_BP* b = nullptr;
        ASSERT_EQ(ops.rm_get_data(mh, i ? RM_NextBP : RM_FirstBP, &b), 0);
        char *id = nullptr, *pid = nullptr;
        int state = -1, pstate = -1, mem = -1, ncs = 0;
        unsigned char sdb = 9, sd = 9;
        rm_location loc{};
        // The operands of a sum run in no fixed order. That is fine for these independent fields,
        // but the calls that move a cursor, such as the first and next codes, have to stay in
        // statements of their own.
        int sum = ops.rm_get_data(b, RM_BPID, &id) + ops.rm_get_data(b, RM_BPState, &state) +
                  ops.rm_get_data(b, RM_BPLoc, &loc) + ops.rm_get_data(b, RM_BPPartID, &pid) +
                  ops.rm_get_data(b, RM_BPPartState, &pstate) + ops.rm_get_data(b, RM_BPSDB, &sdb) +
                  ops.rm_get_data(b, RM_BPSD, &sd) + ops.rm_get_data(b, RM_BPComputeNodeMemory, &mem) +
                  ops.rm_get_data(b, RM_BPNodeCardNum, &ncs);
        EXPECT_EQ(sum, 0);
        EXPECT_EQ(mem, RM_MEMSIZE_1024);
        EXPECT_EQ(ncs, 16);
        std::string bpId = takeText(id);
        // Called just to free the text; the partition id itself is not checked here.
        takeText(pid);
        rm_nodecard_list* list = nullptr;
        ASSERT_EQ(ops.rm_get_nodecards(bpId.c_str(), &list), 0);
        int n = 0;
        ASSERT_EQ(ops.rm_get_data(list, RM_NodeCardListSize, &n), 0);
        ASSERT_EQ(n, 16);
        for (int k = 0; k < n; ++k) {
            rm_nodecard* nc = nullptr;
            ASSERT_EQ(ops.rm_get_data(list, k ? RM_NodeCardListNext : RM_NodeCardListFirst, &nc), 0);
            char *ncId = nullptr, *ncPid = nullptr;
            int q = -1, st = -1, ions = -1, pst = -1;
            unsigned char ncSdb = 9;
            EXPECT_EQ(ops.rm_get_data(nc, RM_NodeCardID, &ncId) + ops.rm_get_data(nc, RM_NodeCardQuarter, &q) +
                          ops.rm_get_data(nc, RM_NodeCardState, &st) + ops.rm_get_data(nc, RM_NodeCardIONodes, &ions) +
                          ops.rm_get_data(nc, RM_NodeCardPartID, &ncPid) +
                          ops.rm_get_data(nc, RM_NodeCardPartState, &pst) + ops.rm_get_data(nc, RM_NodeCardSDB, &ncSdb),
                      0);
            // Ties the order of the list to the quarters: cards 0 to 3 are in quarter 0, and card
            // 13, for instance, is in 13 / 4 = 3.
            EXPECT_EQ(q, k / 4);
            EXPECT_EQ(ions, bpId == "R001" ? 1 : 2);
            takeText(ncId);
            takeText(ncPid);
            for (int j = 0; j < ions; ++j) {
                rm_ionode* io = nullptr;
                ASSERT_EQ(ops.rm_get_data(nc, j ? RM_NodeCardNextIONode : RM_NodeCardFirstIONode, &io), 0);
                char *ioId = nullptr, *ip = nullptr, *ioPid = nullptr;
                int ioSt = -1;
                EXPECT_EQ(ops.rm_get_data(io, RM_IONodeID, &ioId) + ops.rm_get_data(io, RM_IONodeIP, &ip) +
                              ops.rm_get_data(io, RM_IONodePartID, &ioPid) +
                              ops.rm_get_data(io, RM_IONodePartState, &ioSt),
                          0);
                EXPECT_FALSE(takeText(ip).empty());
                takeText(ioId);
                takeText(ioPid);
                ++ioNodes;
            }
            // The loop above has read the last I/O node of the card, so one more step must fail
            // instead of starting over or handing out a stale record.
            rm_ionode* past = nullptr;
            EXPECT_NE(ops.rm_get_data(nc, RM_NodeCardNextIONode, &past), 0);
        }
        ops.rm_free_nodecard_list(list);
    }
    // Fifteen base partitions have 16 cards with 2 I/O nodes, and R001 has 16 cards with 1: 480 +
    // 16 = 496.
    EXPECT_EQ(ioNodes, 15 * 16 * 2 + 16);
    for (int i = 0; i < switches; ++i) {
        rm_switch* s = nullptr;
        ASSERT_EQ(ops.rm_get_data(mh, i ? RM_NextSwitch : RM_FirstSwitch, &s), 0);
        char *id = nullptr, *bp = nullptr;
        int state = -1, dim = -1, conns = -1;
        EXPECT_EQ(ops.rm_get_data(s, RM_SwitchID, &id) + ops.rm_get_data(s, RM_SwitchBPID, &bp) +
                      ops.rm_get_data(s, RM_SwitchState, &state) + ops.rm_get_data(s, RM_SwitchDim, &dim) +
                      ops.rm_get_data(s, RM_SwitchConnNum, &conns),
                  0);
        EXPECT_EQ(conns, 0);
        // A switch id is a three-character prefix and the id of its base partition, as in SX-R000,
        // so cutting the prefix off must leave what the switch reports as its base partition.
        EXPECT_EQ(takeText(id).substr(3), takeText(bp));
    }
    for (int i = 0; i < wires; ++i) {
        rm_wire* w = nullptr;
        ASSERT_EQ(ops.rm_get_data(mh, i ? RM_NextWire : RM_FirstWire, &w), 0);
        char *id = nullptr, *pid = nullptr;
        int state = -1, pst = -1;
        rm_port *from = nullptr, *to = nullptr;
        EXPECT_EQ(ops.rm_get_data(w, RM_WireID, &id) + ops.rm_get_data(w, RM_WireState, &state) +
                      ops.rm_get_data(w, RM_WireFromPort, &from) + ops.rm_get_data(w, RM_WireToPort, &to) +
                      ops.rm_get_data(w, RM_WirePartID, &pid) + ops.rm_get_data(w, RM_WirePartState, &pst),
                  0);
        takeText(id);
        takeText(pid);
        for (rm_port* p : {from, to}) {
            char* comp = nullptr;
            int port = -1;
            EXPECT_EQ(ops.rm_get_data(p, RM_PortComponentID, &comp) + ops.rm_get_data(p, RM_PortID, &port), 0);
            // Without a fully connected loop in the description, wires run between switches, whose
            // ids begin with S. An end at a base partition would begin with R.
            EXPECT_EQ(takeText(comp).substr(0, 1), "S");
            EXPECT_GE(port, 2);
        }
    }
    // A code the record has no datum of, or none at all, allocates nothing.
    char* none = nullptr;
    EXPECT_NE(ops.rm_get_data(mh, RM_JobID, &none), 0);
    EXPECT_NE(ops.rm_get_data(mh, 424242, &none), 0);
    EXPECT_EQ(none, nullptr);
    rm_BP* past = nullptr;
    // The base partition cursor still stands on the sixteenth one, where the first loop left it.
    // The switch and wire loops in between must not have moved it.
    EXPECT_NE(ops.rm_get_data(mh, RM_NextBP, &past), 0);
    EXPECT_EQ(ops.rm_free_MH(mh), 0);
}

// Follows one partition through its whole life: defined and free, configuring, ready,
// deallocating, free again and removed. The operations that do not fit the present state are tried
// on the way and must be refused.
TEST_F(MhBridgeTest, PartitionIsDefinedBootedAndFreed) {
    ASSERT_EQ(define("GNT-1"), 0);
    EXPECT_TRUE(listed("GNT-1", 0xff));
    // The mask 0x76 leaves out bits 0, 3 and 7 of 0xff, and a partition that is free must not be
    // listed under it.
    EXPECT_FALSE(listed("GNT-1", 0x76));
    EXPECT_EQ(partitionState("GNT-1"), RM_PARTITION_FREE);
    EXPECT_EQ(define("GNT-1"), RM_DUPLICATE_ID);
    // A list the partition has no member of counts none.
    rm_partition* record = nullptr;
    ASSERT_EQ(ops.rm_get_partition("GNT-1", &record), 0);
    // Starting from -1 shows that the zeros below were really written by the bridge.
    int cards = -1, users = -1;
    EXPECT_EQ(ops.rm_get_data(record, RM_PartitionNodeCardNum, &cards) +
                  ops.rm_get_data(record, RM_PartitionUsersNum, &users),
              0);
    EXPECT_EQ(cards, 0);
    EXPECT_EQ(users, 0);
    ops.rm_free_partition(record);

    // The call returns as soon as the boot has begun, so the state is still configuring, and a
    // second boot is a state error until this one has ended.
    ASSERT_EQ(ops.pm_create_partition("GNT-1"), 0);
    EXPECT_EQ(partitionState("GNT-1"), RM_PARTITION_CONFIGURING);
    EXPECT_EQ(ops.pm_create_partition("GNT-1"), RM_STATE_ERROR);
    // One second more than BOOT_DELAY, so the boot is certainly over. The 601 further down does
    // the same for FREE_DELAY.
    ASSERT_EQ(torusControlProgram(desc, {"advance", "3601"}), 0);
    EXPECT_EQ(partitionState("GNT-1"), RM_PARTITION_READY);
    // R100 is the second member, so this shows that the state reaches beyond the first one. R010
    // is no member and must stay without a partition.
    EXPECT_EQ(bpPartition("R100"), std::make_pair(std::string("GNT-1"), static_cast<int>(RM_PARTITION_READY)));
    EXPECT_EQ(bpPartition("R010").first, "");
    EXPECT_EQ(ops.rm_remove_partition("GNT-1"), RM_STATE_ERROR);

    ASSERT_EQ(ops.pm_destroy_partition("GNT-1"), 0);
    EXPECT_EQ(partitionState("GNT-1"), RM_PARTITION_DEALLOCATING);
    ASSERT_EQ(torusControlProgram(desc, {"advance", "601"}), 0);
    EXPECT_EQ(partitionState("GNT-1"), RM_PARTITION_FREE);
    EXPECT_EQ(bpPartition("R100").first, "");
    // The machine is shared by the suite, so a test has to remove what it defined. A leftover
    // would keep its base partitions and its id.
    EXPECT_EQ(ops.rm_remove_partition("GNT-1"), 0);
    EXPECT_EQ(partitionState("GNT-1"), -1);

    // Members the machine does not have are refused.
    rm_partition* p = nullptr;
    ASSERT_EQ(ops.rm_new_partition(&p), 0);
    int one = 1;
    rm_BP* bp = nullptr;
    ops.rm_new_BP(&bp);
    ops.rm_set_data(bp, RM_BPID, const_cast<char*>("R999"));
    ops.rm_set_data(p, RM_PartitionID, const_cast<char*>("GNT-bad"));
    ops.rm_set_data(p, RM_PartitionBPNum, &one);
    ops.rm_set_data(p, RM_PartitionFirstBP, bp);
    ops.rm_free_BP(bp);
    // The unknown member is noticed when the partition is added, not while the record is being
    // filled. The refused partition must not be listed afterwards.
    EXPECT_EQ(ops.rm_add_partition(p), RM_NOT_FOUND);
    ops.rm_free_partition(p);
    EXPECT_EQ(partitionState("GNT-bad"), -1);
}

TEST_F(MhBridgeTest, ControlProgramInjectsFailuresJobsAndStates) {
    ASSERT_EQ(define("GNT-2"), 0);
    // Makes one call of the named operation return 7. The call after it succeeds, and the
    // partition is still free in between, so the injected failure has changed nothing.
    ASSERT_EQ(torusControlProgram(desc, {"fail", "pm_create_partition", "1", "7"}), 0);
    EXPECT_EQ(ops.pm_create_partition("GNT-2"), 7);
    EXPECT_EQ(partitionState("GNT-2"), RM_PARTITION_FREE);
    ASSERT_EQ(ops.pm_create_partition("GNT-2"), 0);

    ASSERT_EQ(torusControlProgram(desc, {"job", "add", "J-77", "GNT-2"}), 0);
    rm_job_list* jobs = nullptr;
    ASSERT_EQ(ops.rm_get_jobs(0xfff, &jobs), 0);
    int n = 0;
    ASSERT_EQ(ops.rm_get_data(jobs, RM_JobListSize, &n), 0);
    ASSERT_EQ(n, 1);
    rm_job* j = nullptr;
    ASSERT_EQ(ops.rm_get_data(jobs, RM_JobListFirstJob, &j), 0);
    char *jid = nullptr, *jpart = nullptr;
    int jstate = -1, db = -1;
    EXPECT_EQ(ops.rm_get_data(j, RM_JobID, &jid) + ops.rm_get_data(j, RM_JobPartitionID, &jpart) +
                  ops.rm_get_data(j, RM_JobState, &jstate) + ops.rm_get_data(j, RM_JobDBJobID, &db),
              0);
    EXPECT_EQ(takeText(jid), "J-77");
    EXPECT_EQ(takeText(jpart), "GNT-2");
    EXPECT_EQ(jstate, RM_JOB_RUNNING);
    EXPECT_GT(db, 0);
    ops.rm_free_job_list(jobs);

    ASSERT_EQ(torusControlProgram(desc, {"set", "bp", "R011", "3"}), 0);
    EXPECT_EQ(bpState("R011"), RM_BP_ERROR);
    // Puts the base partition back up, because the other tests use the same machine.
    ASSERT_EQ(torusControlProgram(desc, {"set", "bp", "R011", "0"}), 0);
    EXPECT_EQ(bpState("R011"), RM_BP_UP);
    EXPECT_NE(torusControlProgram(desc, {"set", "bp", "R999", "3"}), 0);

    // A boot ended in ERROR by the control program; its partition may be removed then.
    ASSERT_EQ(torusControlProgram(desc, {"advance", "3601"}), 0);
    // The boot begun earlier is completed and the partition freed first, since a new boot needs a
    // free partition.
    ASSERT_EQ(ops.pm_destroy_partition("GNT-2"), 0);
    ASSERT_EQ(torusControlProgram(desc, {"advance", "601"}), 0);
    // Given while nothing boots, so it applies to the next boot. That call to create still returns
    // 0, and the error shows only once the boot delay has passed.
    ASSERT_EQ(torusControlProgram(desc, {"booterror"}), 0);
    ASSERT_EQ(ops.pm_create_partition("GNT-2"), 0);
    ASSERT_EQ(torusControlProgram(desc, {"advance", "3601"}), 0);
    EXPECT_EQ(partitionState("GNT-2"), RM_PARTITION_ERROR);
    EXPECT_EQ(ops.rm_remove_partition("GNT-2"), 0);
}

// Boots and frees the same partition at three message levels and collects what the bridge writes
// into a pipe. Nothing is expected at level 0, the booting and freeing lines at 3, and the line
// with the delay in addition at 4.
TEST_F(MhBridgeTest, BootAndFreeMessagesArriveByLevel) {
    ASSERT_EQ(define("GNT-3"), 0);
    for (int level : {0, 3, 4}) {
        SCOPED_TRACE(level);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        FILE* w = fdopen(fds[1], "w");
        ops.setSayMessageParams(w, level);
        ASSERT_EQ(ops.pm_create_partition("GNT-3"), 0);
        // The partition is freed while it is still configuring, so advancing past the free delay
        // is enough to have it free for the next level.
        ASSERT_EQ(ops.pm_destroy_partition("GNT-3"), 0);
        ASSERT_EQ(torusControlProgram(desc, {"advance", "601"}), 0);
        // The bridge must let go of the stream before it is closed. Closing it then flushes the
        // buffered text and ends the write side of the pipe; without that the read loop below
        // would block instead of reaching the end.
        ops.setSayMessageParams(nullptr, 0);
        fclose(w);
        std::string got;
        char buf[4096];
        for (ssize_t r; (r = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(r));
        close(fds[0]);
        bool booting = got.find("booting partition GNT-3") != std::string::npos;
        bool detail = got.find("CONFIGURING for 3600 s") != std::string::npos;
        bool freeing = got.find("freeing partition GNT-3") != std::string::npos;
        EXPECT_EQ(booting, level >= 3) << got;
        EXPECT_EQ(freeing, level >= 3) << got;
        EXPECT_EQ(detail, level == 4) << got;
    }
    EXPECT_EQ(ops.rm_remove_partition("GNT-3"), 0);
}

// Writes the description's text to the file and reads it.
::testing::AssertionResult described(const std::string& file, const char* text, mhsim::Description& d) {
    // The stream truncates an existing file and is closed at the end of the statement, so a test
    // may write one path several times and the reader finds the complete text.
    std::ofstream(file) << text;
    std::string why;
    if (mhsim::readDescription(file.c_str(), d, why)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << why;
}

// Checks the wiring of a line of eight and the shuffled locations. The fixed seed keeps the
// shuffle the same from run to run.
TEST(MhSimDescriptionTest, LinesAreWiredAndLocationsShuffled) {
    TempDir dir;
    mhsim::Description d;
    ASSERT_TRUE(described(dir.file("x8.desc"), "SIZE = 8 x 1 x 1\nSEED = 11\n", d));
    std::set<std::pair<std::string, std::string>> x;
    // Cuts the switch prefix off both ends, so the set holds directed pairs of base partition ids
    // and the order within a pair is the direction of the wire.
    for (const mhsim::Wire& w : d.wires) x.insert({w.from.substr(3), w.to.substr(3)});
    auto both = [&](const char* a, const char* b) { return x.count({a, b}) && x.count({b, a}); };
    EXPECT_TRUE(both("R000", "R100"));
    EXPECT_TRUE(both("R200", "R300"));
    EXPECT_TRUE(both("R400", "R500"));
    EXPECT_TRUE(both("R600", "R700"));
    // R100 is followed by R300 in the ring, and the pairs are 0-1, 2-3, 4-5 and 6-7, so neighbours
    // by number such as 1 and 2 need not be wired to each other.
    EXPECT_FALSE(both("R100", "R200"));
    // The ring through 0, 1, 3, 5, 7, 6, 4, 2.
    for (auto [a, b] : std::vector<std::pair<const char*, const char*>>{
             {"R100", "R300"}, {"R300", "R500"}, {"R500", "R700"}, {"R400", "R200"}, {"R200", "R000"}})
        EXPECT_TRUE(x.count({a, b})) << a << " -> " << b;
    std::set<int> places;
    bool moved = false;
    for (const mhsim::BasePartition& b : d.bps) {
        // With a size of 8 x 1 x 1, any ly or lz above 0 would give a place of 8 or more. Eight
        // different places with 7 as the highest therefore mean that the locations are a
        // permutation of the line.
        places.insert(b.lx + 8 * (b.ly + b.lz));
        moved = moved || b.lx != b.x;
    }
    EXPECT_EQ(places.size(), 8u);
    EXPECT_EQ(*places.rbegin(), 7);
    EXPECT_TRUE(moved);
}

// A fully connected loop: going round an X line from switch to switch, every base partition
// passes three wires (into its switch, on to the next switch, out into the next base partition),
// and an explicit wire list may name the same kind of wires.
TEST(MhSimDescriptionTest, FullyConnectedLoopHasThreeWiresPerBasePartition) {
    TempDir dir;
    const std::string file = dir.file("loop.desc");
    mhsim::Description d;
    ASSERT_TRUE(described(file, "SIZE = 5 x 2 x 1\nX_WIRING = ring\nFULLY_CONNECTED_LOOP = TRUE\n", d));
    auto isBP = [&](const std::string& id) { return d.bp(id) != nullptr; };
    // The one X wire of each kind at a switch.
    auto only = [&](auto pick) -> const mhsim::Wire* {
        const mhsim::Wire* found = nullptr;
        // The first match is kept and a second one sets the result back to null, so null stands
        // for none as well as for several. The pointer leads into d.wires and is valid until d is
        // read again.
        int n = 0;
        for (const mhsim::Wire& w : d.wires)
            if (pick(w)) found = (++n == 1) ? &w : nullptr;
        return found;
    };
    // One start for each of the two X lines, at y = 0 and y = 1. Each step follows the wires out
    // of the current switch and makes the next switch the current one.
    for (const char* start : {"SX-R000", "SX-R010"}) {
        SCOPED_TRACE(start);
        std::set<std::string> wires, bps;
        std::string at = start;
        for (int k = 0; k < 5; ++k) {
            std::string bp = at.substr(3);
            const mhsim::Wire* in = only([&](const mhsim::Wire& w) { return w.from == bp && w.to == at; });
            const mhsim::Wire* on =
                only([&](const mhsim::Wire& w) { return w.from == at && !isBP(w.to) && w.to.rfind("SX-", 0) == 0; });
            ASSERT_TRUE(in && on);
            const mhsim::Wire* out =
                only([&](const mhsim::Wire& w) { return w.from == on->to && w.to == on->to.substr(3); });
            ASSERT_TRUE(out);
            // Two ports in one number: 0 means both are 0 on the way into the switch, and 11 means
            // both are 1 on the way out.
            EXPECT_EQ(in->fromPort * 10 + in->toPort, 0);
            EXPECT_EQ(out->fromPort * 10 + out->toPort, 11);
            for (const mhsim::Wire* w : {in, on, out}) wires.insert(w->id);
            bps.insert(bp);
            at = on->to;
        }
        // Back at the start after five steps, with 5 different base partitions and 15 different
        // wires: the line is one closed ring and not several short ones.
        EXPECT_EQ(at, start);
        EXPECT_EQ(bps.size(), 5u);
        EXPECT_EQ(wires.size(), 15u);
    }
    // Y lines of 2 stay plain pairs: no wire of theirs has a base partition at an end.
    for (const mhsim::Wire& w : d.wires) {
        if (w.id.rfind("WY-", 0) == 0) {
            EXPECT_FALSE(isBP(w.from) || isBP(w.to)) << w.id;
        }
    }
    // Two X lines of 5 wires between switches, 2 wires at each of the 10 base partitions, and 5 Y
    // lines of 2 wires: 10 + 20 + 10 = 40.
    EXPECT_EQ(d.wires.size(), 10u + 2u * 10u + 5u * 2u);

    // Without the keyword no wire touches a base partition; a listed wire may.
    ASSERT_TRUE(described(file, "SIZE = 5 x 2 x 1\n", d));
    for (const mhsim::Wire& w : d.wires) EXPECT_FALSE(isBP(w.from) || isBP(w.to)) << w.id;
    ASSERT_TRUE(described(file, "SIZE = 2 x 1 x 1\nWIRE = W1 R000 0 SX-R000 0\nWIRE = W2 SX-R000 4 SX-R100 3\n", d));
    ASSERT_EQ(d.wires.size(), 2u);
    // The count of 2 would also fit the wires generated for a line of two, so this end at a base
    // partition is what shows that the listed wires are used.
    EXPECT_EQ(d.wires[0].from, "R000");
}

TEST(MhSimDescriptionTest, BadDescriptionsNameFileAndLine) {
    TempDir dir;
    struct Case {
        const char* text;
        const char* why;
    } cases[] = {
        {"SIZE = 2 x 2 x 2\nBP_CNODES = 0 8 8\n", ":2: BP_CNODES"},
        {"BP_CNODES = 8 9 8\n", ":1: BP_CNODES"},
        {"IO_NODES_R000 = 1\nIO_NODES_R000 = 2\n", ":2: repeated id R000"},
        {"SIZE = 2 x 1 x 1\nWIRE = W1 SX-R000 4 SX-R100 3\nWIRE = W1 SX-R100 4 SX-R000 3\n", ":3: repeated id W1"},
        {"SIZE = 2 x 1 x 1\n\nWIRE = W1 SX-R000 4 SX-R900 3\n", ":3: wire W1 to unknown component SX-R900"},
        {"SIZE = 2 x 1\n", ":1: SIZE"},
        {"COLOUR = blue\n", ":1: unknown keyword COLOUR"},
        {"SIZE = 2 x 1 x 1\nFULLY_CONNECTED_LOOP = maybe\n", ":2: FULLY_CONNECTED_LOOP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string file = dir.file("bad.desc");
        std::ofstream(file) << c.text;
        mhsim::Description d;
        std::string why;
        EXPECT_FALSE(mhsim::readDescription(file.c_str(), d, why));
        // A search by rfind from position 0 can match only at the very start, which makes this a
        // prefix test.
        EXPECT_EQ(why.rfind(file, 0), 0u) << why;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    mhsim::Description d;
    std::string why;
    EXPECT_FALSE(mhsim::readDescription(dir.file("missing.desc").c_str(), d, why));
}

// The C library: a shared library that has no bridge entry point.
std::string libcPath() {
    // dladdr finds the loaded object that contains an address and, unlike many library calls,
    // returns 0 on failure. The name belongs to the loader, so it is copied and not freed.
    Dl_info info{};
    EXPECT_NE(dladdr(reinterpret_cast<void*>(&std::strlen), &info), 0);
    return info.dli_fname ? info.dli_fname : "";
}

TEST(MhManagerTest, LibrariesThatCannotServeAreRefused) {
    GnCluster cluster;
    // The global is pointed at a local cluster and must be put back before that goes out of scope.
    // The checks in the loop are EXPECT and not ASSERT, so a failed one does not return past the
    // restore.
    GnCluster* saved = GnConfig::this_cluster;
    GnConfig::this_cluster = &cluster;
    cluster.torus_bridge_config = "/nonexistent/machine.desc";
    struct Case {
        const char* what;
        std::string library;
    } cases[] = {
        {"a relative path", "libgnmhsim.so"},
        {"a library that is not there", "/nonexistent/libgnmhsim.so"},
        {"a library without the entry point", libcPath()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cluster.torus_bridge_library = c.library;
        // A new machine for each case, so a name set by an earlier one could not hide a change. A
        // refused library must leave the machine unnamed and the cluster's torus_active at 0.
        MhMachine m;
        MhManager manager;
        EXPECT_EQ(manager.initializeMh(&m), MhManager::BRIDGE_NOT_LOADED);
        EXPECT_EQ(cluster.torus_active, 0);
        EXPECT_TRUE(m._name.empty());
    }
    GnConfig::this_cluster = saved;
}

}  // namespace
