// A new torus partition: its id, its base partitions, wires and switches made from the wirings of
// the scheduling machine, and its definition in the simulated control system (opened with dlopen
// as the bridge) for the step that starts on it, read back through the bridge; duplicate ids,
// refused settings and failed reads made with the simulator's controls.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cm/model/cmMhBP.h"
#include "cm/model/cmMhPartition.h"
#include "cm/model/cmStep.h"
#include "cm/torus/cmMhIONode.h"
#include "cm/torus/cmMhMachine.h"
#include "cm/torus/cmMhSwitch.h"
#include "cm/torus/cmMhWire.h"
#include "cm/torus/cmMhWiring.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/CmSteps.h"
#include "support/FixedClock.h"
#include "support/LogText.h"
#include "support/TorusSimulator.h"
#include "tests/cm/torus/HeldPartition.h"
#include "thread/Clock.h"
#include "trans/PeerIdentity.h"

namespace {

std::string take(char* id) {
    std::string s = id ? id : "";
    std::free(id);
    return s;
}

// ----- ids

// In a process of its own (the death test's child runs the program again), so that its first id
// is the first the process makes.
TEST(PartitionIdTest, TheSequenceRunsFrom01To99AndStartsAgain) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            std::vector<std::string> ids;
            for (int i = 0; i < 100; ++i) ids.push_back(take(generatePartitionID()));
            const bool good = ids[0].substr(14) == "01" && ids[1].substr(14) == "02" && ids[98].substr(14) == "99" &&
                              ids[99].substr(14) == "01";
            if (!good)
                std::fprintf(stderr, "ids %s %s %s %s\n", ids[0].c_str(), ids[1].c_str(), ids[98].c_str(),
                             ids[99].c_str());
            std::exit(good ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

time_t localTime(int year, int month, int day, int hour, int minute, int second) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// The clock in force while the test runs.
class ClockInForce {
public:
    explicit ClockInForce(time_t t) : clock_(t) { Clock::set(&clock_); }
    ~ClockInForce() { Clock::set(nullptr); }

private:
    FixedClock clock_;
};

TEST(PartitionIdTest, AnIdIsTheLocalTimeAndTheSequence) {
    ClockInForce at(localTime(2009, 3, 7, 14, 5, 9));
    std::string id = take(generatePartitionID());
    for (int i = 0; i < 99 && id.substr(14) != "12"; ++i) id = take(generatePartitionID());
    EXPECT_EQ(id, "GN09030714050912");
}

TEST(PartitionIdTest, EightThreadsDrawDistinctIds) {
    ClockInForce at(localTime(2011, 12, 31, 23, 59, 59));
    std::vector<std::vector<std::string>> drawn(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&drawn, t] {
            // 99 between them: 13, 12, ... 12.
            for (int i = 0; i < (t < 3 ? 13 : 12); ++i)
                drawn[static_cast<size_t>(t)].push_back(take(generatePartitionID()));
        });
    for (std::thread& t : threads) t.join();
    std::set<std::string> ids;
    for (const auto& d : drawn) ids.insert(d.begin(), d.end());
    EXPECT_EQ(ids.size(), 99u);
    for (const std::string& id : ids) EXPECT_EQ(id.substr(0, 14), "GN111231235959");
}

// ----- wirings and definitions on the simulator

std::vector<std::string> texts(const Vector<string>& v) {
    std::vector<std::string> out;
    for (int i = 0; i < v.size(); ++i) out.push_back(v[i].c_str());
    return out;
}

template <class C>
std::vector<std::string> ids(const std::vector<C*>& v) {
    std::vector<std::string> out;
    for (C* c : v) out.push_back(c->_id.c_str());
    return out;
}

// The switch records of a partition: id, base partition, dimension and connections (from, to).
struct SwitchSeen {
    std::string id, bp;
    int dim;
    std::vector<std::pair<int, int>> connections;
    bool operator==(const SwitchSeen&) const = default;
};

std::vector<SwitchSeen> switchesOf(cmMhPartition& p) {
    std::vector<SwitchSeen> out;
    UiList<MhSwitch>::cursor_t c = nullptr;
    for (MhSwitch* s = p._switches._list.next(c); s; s = p._switches._list.next(c)) {
        out.push_back({s->_id.c_str(), s->_bp_id.c_str(), s->_dimension, {}});
        UiList<MhPortConnection>::cursor_t k = nullptr;
        for (MhPortConnection* pc = s->_connection_list._list.next(k); pc; pc = s->_connection_list._list.next(k))
            out.back().connections.push_back({pc->_from_port, pc->_to_port});
    }
    return out;
}

// Four base partitions along X, each X switch wired to its base partition both ways, images for
// both modes, and every I/O node an I/O set (so that a small partition's size reads back).
const char kMachine[] =
    "SIZE = 4 x 1 x 1\nFULLY_CONNECTED_LOOP = TRUE\nIO_SETS = 32\nMACHINE_NAME = MH-def\nMLOADER_IMAGE = ml.img\n"
    "CN_LOAD_IMAGE = cn.img\nIO_LOAD_IMAGE = io.img\nLINUX_MODE_MLOADER_IMAGE = lml.img\n"
    "LINUX_MODE_CN_LOAD_IMAGE = lcn.img\nLINUX_MODE_IO_LOAD_IMAGE = lio.img\n";

class PartitionDefinitionTest : public TorusSimulator {
protected:
    void SetUp() override {
        TorusSimulator::SetUp();
        describe(kMachine);
        ASSERT_TRUE(build(machine));
        step = makeStep("j1.1.0");
    }
    void TearDown() override {
        step->rel_ref(nullptr);
        TorusSimulator::TearDown();
    }

    // The wiring of the machine's table for the connection and dimension whose positions are
    // exactly `positions`.
    static const cmMhWiring& wiring(cmMhMachine& m, mh_connection_t conn, mh_switch_dimension_t dim,
                                    const std::vector<int>& positions) {
        for (const cmMhWiring& w : m.sizeToWirings[conn][dim][positions.size() - 1]) {
            std::vector<int> set;
            for (int i = 0; i < w.bp_mask.size(); ++i)
                if (w.bp_mask.test(i)) set.push_back(i);
            if (set == positions) return w;
        }
        ADD_FAILURE() << "no wiring";
        static const cmMhWiring none;
        return none;
    }
    // A new large partition of the positions 0 and 1 along X (a mesh), as the scheduler makes it.
    void makeLarge(cmMhPartition& p) {
        cmMhWiring x = wiring(machine, MH_MESH, MH_DIM_X, {0, 1}), y = wiring(machine, MH_MESH, MH_DIM_Y, {0}),
                   z = wiring(machine, MH_MESH, MH_DIM_Z, {0});
        p.setWiring(x, y, z, false);
        p._connection = MH_MESH;
        p.setDefaultParameters();
        p._size = 1024;
        p._shape.x = 2;
        p._shape.y = p._shape.z = 1;
    }
    // A new small partition of node cards of R200; of 16 compute nodes it names its I/O node.
    void makeSmall(cmMhPartition& p, std::vector<std::string> cards, int size, const char* ionode = nullptr) {
        p.setDefaultParameters();
        p._small = 1;
        p._size = size;
        p._bps.push_back(*machine.bpHash.find("R200"));
        p._bp_ids.insert(string("R200"));
        for (const std::string& c : cards) p._node_card_ids.insert(string(c.c_str()));
        if (ionode) p._ionode_names.insert(string(ionode));
    }
    int define(cmMhPartition& p, int type = 0) {
        step->stepVars()->mh_partition_type = type;
        ScopedCapture cap(D_ALWAYS | D_FULLDEBUG | D_TORUS);
        int rc = p.addPartition(step);
        log = cap->all();
        return rc;
    }
    // The number of partitions the control system lists.
    int partitions() {
        std::string out;
        EXPECT_EQ(torusControl(desc, {"show"}, why, &out), 0) << why;
        return count(out, "\npartition ");
    }

    cmMhMachine machine;
    cmStep* step = nullptr;
    std::string log;
};

}  // namespace

// Two base partitions along X and one each along Y and Z without wires: the X line's wires in
// the wiring's order, and a connection on each switch the path passes; two wires that meet at a
// base partition add none, and a switch passed twice is listed once.
TEST_F(PartitionDefinitionTest, AWiringTripleGivesBasePartitionsWiresAndSwitches) {
    cmMhPartition p(&machine);
    cmMhWiring x = wiring(machine, MH_MESH, MH_DIM_X, {0, 1}), y = wiring(machine, MH_MESH, MH_DIM_Y, {0}),
               z = wiring(machine, MH_MESH, MH_DIM_Z, {0});
    ScopedCapture cap(D_FULLDEBUG | D_SCHED);
    p.setWiring(x, y, z, false);
    EXPECT_EQ(ids(p._bps), (std::vector<std::string>{"R000", "R100"}));
    EXPECT_EQ(texts(p._bp_ids), (std::vector<std::string>{"R000", "R100"}));
    const std::vector<std::string> wires = {"WX-R000-IN", "WX-R000-R100", "WX-R100-OUT"};
    EXPECT_EQ(ids(p._wires), wires);
    EXPECT_EQ(texts(p._wire_ids), wires);
    ASSERT_EQ(x.wire_order.size(), 3u);
    for (size_t k = 0; k < 3; ++k)
        EXPECT_EQ(p._wires[k], machine.wireIndexToWire[MH_DIM_X][0][0][static_cast<size_t>(x.wire_order[k])]);
    // Into SX-R000 at its port 0, out at 4; into SX-R100 at 3, out at 1.
    EXPECT_EQ(switchesOf(p), (std::vector<SwitchSeen>{{"SX-R000", "R000", MH_DIM_X, {{0, 4}}},
                                                      {"SX-R100", "R100", MH_DIM_X, {{3, 1}}}}));
    EXPECT_TRUE(inOrder(cap->all(), {"MH: cmMhPartition::setWiring() wiringX = " + x.toString(false).str() + "\n",
                                     "MH: cmMhPartition::setWiring() wiringY = ", "wiringZ = ",
                                     "MH: cmMhPartition::setWiring() Switch id = SX-R000 bp_id = R000 dim = X\n",
                                     "MH: cmMhPartition::setWiring()   connection: from=S0 to=S4\n",
                                     "Switch id = SX-R100 bp_id = R100 dim = X\n", "connection: from=S3 to=S1\n"}))
        << cap->all();

    auto wire = [this](const char* id) { return *machine.wireHash.find(id); };
    // Out of R100's switch into R100, then from R100 into its switch: they meet at R100.
    p.updateSwitches(wire("WX-R100-OUT"), wire("WX-R100-IN"));
    // A second pass through SX-R100.
    p.updateSwitches(wire("WX-R000-R100"), wire("WX-R100-R300"));
    EXPECT_EQ(switchesOf(p), (std::vector<SwitchSeen>{{"SX-R000", "R000", MH_DIM_X, {{0, 4}}},
                                                      {"SX-R100", "R100", MH_DIM_X, {{3, 1}, {3, 4}}}}));
}

// Three dimensions of two base partitions each, as tori: the base partitions x-major, then y,
// then z; the wires of the Z lines first, then the Y lines, then the X lines, each line in its
// wiring's order; one switch record per line, where its two wires meet.
TEST_F(PartitionDefinitionTest, BasePartitionsComeXMajorAndWiresZLinesFirst) {
    describe("SIZE = 2 x 2 x 2\n", "cube.desc");
    cmMhMachine cube;
    ASSERT_TRUE(build(cube));
    cmMhWiring x = wiring(cube, MH_TORUS, MH_DIM_X, {0, 1}), y = wiring(cube, MH_TORUS, MH_DIM_Y, {0, 1}),
               z = wiring(cube, MH_TORUS, MH_DIM_Z, {0, 1});
    cmMhPartition p(&cube);
    p.setWiring(x, y, z, false);
    std::vector<cmMhBP*> bps;
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
            for (int c = 0; c < 2; ++c) bps.push_back(cube.BPs[static_cast<size_t>(a + 2 * b + 4 * c)]);
    EXPECT_EQ(p._bps, bps);
    std::vector<cmMhWire*> wires;
    auto line = [&wires](const cmMhMachine::WireList& l, const cmMhWiring& w) {
        for (int o : w.wire_order) wires.push_back(l[static_cast<size_t>(o)]);
    };
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
            line(cube.wireIndexToWire[MH_DIM_Z][static_cast<size_t>(a)][static_cast<size_t>(b)], z);
    for (int a = 0; a < 2; ++a)
        for (int c = 0; c < 2; ++c)
            line(cube.wireIndexToWire[MH_DIM_Y][static_cast<size_t>(a)][static_cast<size_t>(c)], y);
    for (int b = 0; b < 2; ++b)
        for (int c = 0; c < 2; ++c)
            line(cube.wireIndexToWire[MH_DIM_X][static_cast<size_t>(b)][static_cast<size_t>(c)], x);
    ASSERT_EQ(wires.size(), 24u);
    EXPECT_EQ(p._wires, wires);
    EXPECT_EQ(p._wires.front()->mhDimension(), MH_DIM_Z);
    EXPECT_EQ(p._wires.back()->mhDimension(), MH_DIM_X);
    const std::vector<SwitchSeen> seen = switchesOf(p);
    ASSERT_EQ(seen.size(), 12u);
    for (const SwitchSeen& s : seen) EXPECT_EQ(s.connections.size(), 1u) << s.id;
    EXPECT_EQ(seen.front().dim, MH_DIM_Z);
    EXPECT_EQ(seen.back().dim, MH_DIM_X);
}

// With the extra split wires the X line also takes the wires that join each pair of its
// positions the other way.
TEST_F(PartitionDefinitionTest, ExtraSplitWiresJoinTheXLine) {
    describe("SIZE = 4 x 1 x 1\n", "split.desc");
    cmMhMachine split;
    ASSERT_TRUE(build(split));
    cmMhWiring x = wiring(split, MH_TORUS, MH_DIM_X, {0, 1, 2, 3}), y = wiring(split, MH_MESH, MH_DIM_Y, {0}),
               z = wiring(split, MH_MESH, MH_DIM_Z, {0});
    cmMhPartition plain(&split), extra(&split);
    plain.setWiring(x, y, z, false);
    extra.setWiring(x, y, z, true);
    EXPECT_EQ(ids(plain._wires),
              (std::vector<std::string>{"WX-R000-R100", "WX-R100-R300", "WX-R300-R200", "WX-R200-R000"}));
    std::vector<std::string> withExtra = ids(plain._wires);
    withExtra.insert(withExtra.end(), {"WX-R100-R000", "WX-R200-R300"});
    EXPECT_EQ(ids(extra._wires), withExtra);
}

// A large partition is defined with the process user as owner, its connection, the default
// images, the description and its base partitions and switches, and no node card; the object
// reads it back.
TEST_F(PartitionDefinitionTest, ALargePartitionIsDefinedAndReadBack) {
    cmMhPartition p(&machine);
    makeLarge(p);
    p._id = "GNP1";
    ASSERT_EQ(define(p), MhManager::SUCCESS) << log;
    EXPECT_EQ(p._id, "GNP1");
    EXPECT_TRUE(p._in_control_system);
    EXPECT_TRUE(p._loaded);
    EXPECT_TRUE(p._owned);
    EXPECT_EQ(p._owner, "root");
    EXPECT_EQ(ids(p._bps), (std::vector<std::string>{"R000", "R100"}));
    EXPECT_EQ(p._wires.size(), 3u);
    EXPECT_EQ(p._size, 1024);
    EXPECT_TRUE(has(log, "MH: PT: BP: Adding BP=R000 to partition\n")) << log;
    EXPECT_TRUE(has(log, "MH: PT: Partition GNP1 owned by root added to the database\n")) << log;
    EXPECT_FALSE(has(log, "partition ID: new=")) << log;

    const HeldPartition h = heldPartition("GNP1");
    ASSERT_TRUE(h.found);
    EXPECT_EQ(h.state, RM_PARTITION_FREE);
    EXPECT_EQ(h.owner, "root");
    EXPECT_EQ(h.connection, RM_MESH);
    EXPECT_EQ(h.description, "Gantrel Partition");
    EXPECT_EQ(h.mloader + " " + h.cnload + " " + h.ioload, "ml.img cn.img io.img");
    EXPECT_EQ(h.options, "");
    EXPECT_EQ(h.small, 0);
    EXPECT_EQ(h.bps, (std::vector<std::string>{"R000", "R100"}));
    EXPECT_TRUE(h.nodeCards.empty());
    // The record gives the port a connection leaves by first.
    using Conns = std::vector<std::pair<int, int>>;
    EXPECT_EQ(h.switches, (std::vector<std::pair<std::string, Conns>>{{"SX-R000", {{4, 0}}}, {"SX-R100", {{1, 3}}}}));

    // A torus of the other two.
    cmMhPartition torus(&machine);
    cmMhWiring x = wiring(machine, MH_TORUS, MH_DIM_X, {2, 3}), y = wiring(machine, MH_MESH, MH_DIM_Y, {0}),
               z = wiring(machine, MH_MESH, MH_DIM_Z, {0});
    torus.setWiring(x, y, z, false);
    torus._connection = MH_TORUS;
    torus.setDefaultParameters();
    torus._id = "GNP3";
    ASSERT_EQ(define(torus), MhManager::SUCCESS) << log;
    EXPECT_EQ(heldPartition("GNP3").connection, RM_TORUS);
    EXPECT_EQ(heldPartition("GNP3").bps, (std::vector<std::string>{"R200", "R300"}));
    EXPECT_EQ(torus._connection, MH_TORUS);
    EXPECT_EQ(torus._wires.size(), x.wire_order.size());
}

// A large partition of one base partition has no switch: the record says so (10016 = 0) and the
// control system holds none.
TEST_F(PartitionDefinitionTest, ALargePartitionWithoutSwitchesSendsNone) {
    cmMhPartition p(&machine);
    cmMhWiring x = wiring(machine, MH_MESH, MH_DIM_X, {2}), y = wiring(machine, MH_MESH, MH_DIM_Y, {0}),
               z = wiring(machine, MH_MESH, MH_DIM_Z, {0});
    p.setWiring(x, y, z, false);
    p.setDefaultParameters();
    p._size = 512;
    ASSERT_EQ(p._switches._list.count, 0);

    rm_bridge_ops o = ops();
    rm_partition* record = nullptr;
    ASSERT_EQ(o.rm_new_partition(&record), 0);
    EXPECT_EQ(p.addPartitionSwitches(record), MhManager::SUCCESS);
    int switches = -1;
    EXPECT_EQ(o.rm_get_data(record, RM_PartitionSwitchNum, &switches), 0);
    EXPECT_EQ(switches, 0);
    o.rm_free_partition(record);

    p._id = "GNP2";
    ASSERT_EQ(define(p), MhManager::SUCCESS) << log;
    const HeldPartition h = heldPartition("GNP2");
    EXPECT_EQ(h.bps, std::vector<std::string>{"R200"});
    EXPECT_TRUE(h.switches.empty());
    EXPECT_EQ(p._switches._list.count, 0);
    EXPECT_EQ(p._size, 512);
}

// A small partition sends the small byte and its node cards; of 16 compute nodes and one node
// card also the I/O node it takes. Read back, each has the size its I/O nodes give.
TEST_F(PartitionDefinitionTest, ASmallPartitionSendsItsNodeCardsAndAt16ItsIONode) {
    cmMhPartition pair(&machine);
    makeSmall(pair, {"N00", "N01"}, 64);
    pair._id = "GNS1";
    ASSERT_EQ(define(pair), MhManager::SUCCESS) << log;
    EXPECT_FALSE(has(log, "MH: PT: ION: Adding ION=")) << log;
    HeldPartition h = heldPartition("GNS1");
    EXPECT_EQ(h.small, 1);
    EXPECT_EQ(h.bps, std::vector<std::string>{"R200"});
    // Whole node cards: the control system lists all their I/O nodes.
    using Cards = std::vector<std::pair<std::string, std::vector<std::string>>>;
    EXPECT_EQ(h.nodeCards, (Cards{{"N00", {"J00", "J01"}}, {"N01", {"J00", "J01"}}}));
    EXPECT_TRUE(h.switches.empty());
    EXPECT_TRUE(pair._in_control_system);
    EXPECT_EQ(pair._size, 64);
    EXPECT_EQ(texts(pair._node_card_ids), (std::vector<std::string>{"N00", "N01"}));
    EXPECT_EQ(pair._ionodes.size(), 4u);

    cmMhPartition half(&machine);
    makeSmall(half, {"N03"}, 16, "N03-J01");
    half._id = "GNS2";
    ASSERT_EQ(define(half), MhManager::SUCCESS) << log;
    EXPECT_TRUE(has(log, "MH: PT: ION: Adding ION=N03-J01 to partition\n")) << log;
    h = heldPartition("GNS2");
    EXPECT_EQ(h.nodeCards, (Cards{{"N03", {"N03-J01"}}}));
    EXPECT_EQ(half._size, 16);
    EXPECT_EQ(texts(half._ionode_names), std::vector<std::string>{"N03-J01"});
    ASSERT_EQ(half._ionodes.size(), 1u);
    EXPECT_EQ(half._ionodes[0]->_id, "J01");
}

// Types 1 to 4 set their boot option and the partition's type; type 4 sends the Linux-mode
// images; 0 sets none; a type above 5 is logged and the partition defined without one.
TEST_F(PartitionDefinitionTest, TheStepsTypeSetsTheBootOption) {
    struct Case {
        int type;
        const char* options;
        int partitionType;
        const char* images;
    };
    const Case cases[] = {
        {0, "", 0, "ml.img cn.img io.img"},     {1, "s", 1, "ml.img cn.img io.img"},
        {2, "d", 2, "ml.img cn.img io.img"},    {3, "v", 3, "ml.img cn.img io.img"},
        {4, "l", 4, "lml.img lcn.img lio.img"}, {7, "", 0, "ml.img cn.img io.img"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        cmMhPartition p(&machine);
        makeLarge(p);
        p._id = ("GNT" + std::to_string(c.type)).c_str();
        ASSERT_EQ(define(p, c.type), MhManager::SUCCESS) << log;
        const HeldPartition h = heldPartition(p._id.str());
        EXPECT_EQ(h.options, c.options);
        EXPECT_EQ(h.mloader + " " + h.cnload + " " + h.ioload, c.images);
        EXPECT_EQ(p._partition_type, c.partitionType);
        EXPECT_EQ(has(log, "MH: ERROR - The partition type UNKNOWN is invalid.\n"), c.type == 7) << log;
    }
}

// An id the control system holds already is logged as a duplicate and replaced by a fresh one,
// which the object takes; nine duplicates in a row still define it, ten do not.
TEST_F(PartitionDefinitionTest, ADuplicateIdIsReplacedByAFreshOne) {
    ASSERT_EQ(ctl({"partition", "add", "GNDUP", "other", "R300"}), 0) << why;
    cmMhPartition p(&machine);
    makeLarge(p);
    p._id = "GNDUP";
    ASSERT_EQ(define(p), MhManager::SUCCESS) << log;
    EXPECT_TRUE(has(log, "MH: PT: partition ID GNDUP is a duplicate, num_retries=9\n")) << log;
    ASSERT_EQ(p._id.length(), 16) << p._id.c_str();
    EXPECT_TRUE(p._id.startsWith("GN"));
    EXPECT_TRUE(has(log, "GN: MH: Step j1.1.0: partition ID: new=" + p._id.str() + " old=GNDUP\n")) << log;
    EXPECT_TRUE(heldPartition(p._id.str()).found);
    EXPECT_EQ(heldPartition("GNDUP").description, "other");
    EXPECT_TRUE(p._in_control_system);

    // Without an id the first is drawn fresh.
    ASSERT_EQ(ctl({"fail", "rm_add_partition", "9", "-6"}), 0) << why;
    cmMhPartition nine(&machine);
    makeLarge(nine);
    ASSERT_EQ(define(nine), MhManager::SUCCESS) << log;
    EXPECT_EQ(count(log, " is a duplicate, num_retries="), 9) << log;
    EXPECT_TRUE(has(log, "num_retries=1\n")) << log;
    EXPECT_TRUE(heldPartition(nine._id.str()).found);

    ASSERT_EQ(ctl({"fail", "rm_add_partition", "10", "-6"}), 0) << why;
    const int before = partitions();
    cmMhPartition ten(&machine);
    makeLarge(ten);
    ten._id = "GNTEN";
    EXPECT_EQ(define(ten), MhManager::ERROR) << log;
    EXPECT_EQ(count(log, " is a duplicate, num_retries="), 10) << log;
    EXPECT_TRUE(has(log, "num_retries=0\n")) << log;
    EXPECT_EQ(partitions(), before);
    EXPECT_FALSE(ten._in_control_system);
    EXPECT_EQ(ten._id, "GNTEN");
}

// Every failure answers 1 with its line. Those before the add leave nothing in the control
// system, those after it the definition.
TEST_F(PartitionDefinitionTest, AFailedDefinitionAnswersOneWithItsLine) {
    const std::string def = "MhManager::return_codes cmMhPartition::addPartition(cmStep*)";
    struct Case {
        const char* what;
        std::vector<std::string> control;
        bool small;
        int type;
        std::string line;
        bool defined;
    };
    const Case cases[] = {
        {"the record",
         {"fail", "rm_new_partition", "1"},
         false,
         0,
         "MH: ERROR - Failed to allocate new rm_partition, rc=1\n",
         false},
        {"a setting",
         {"fail", "rm_set_data", "1"},
         false,
         0,
         "MH: ERROR in " + def + ": failure setting partition data\n",
         false},
        {"a base partition record",
         {"fail", "rm_new_BP", "1", "3"},
         false,
         0,
         "MH: ERROR - Failed to allocate new rm_bp, rc=3\n",
         false},
        {"a switch record",
         {"fail", "rm_new_switch", "1"},
         false,
         0,
         "MH: ERROR - Failed to allocate new rm_switch, rc=1\n",
         false},
        {"a node card record",
         {"fail", "rm_new_nodecard", "1"},
         true,
         0,
         "MH: ERROR - Failed to allocate new rm_nodecard, rc=1\n",
         false},
        {"an I/O node record",
         {"fail", "rm_new_ionode", "1"},
         true,
         0,
         "MH: ERROR - Failed to allocate new rm_ionode, rc=1\n",
         false},
        {"the add",
         {"fail", "rm_add_partition", "1", "2"},
         false,
         0,
         "MH: ERROR - Failed to add new rm_partition, rc=2\n",
         false},
        {"the boot mode",
         {"fail", "rm_modify_partition", "1"},
         false,
         2,
         "MH: ERROR - Failed to set HTC boot mode to partition GNF, rc=1\n",
         true},
        {"the read back",
         {"fail", "rm_get_partition", "1"},
         false,
         0,
         "MH: ERROR - Failed to load resources for new partition\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cmMhPartition p(&machine);
        if (c.small)
            makeSmall(p, {"N05"}, 16, "N05-J00");
        else
            makeLarge(p);
        p._id = "GNF";
        const int before = partitions();
        ASSERT_EQ(ctl(c.control), 0) << why;
        EXPECT_EQ(define(p, c.type), MhManager::ERROR) << log;
        EXPECT_TRUE(has(log, c.line)) << log;
        EXPECT_FALSE(p._in_control_system);
        EXPECT_EQ(partitions(), before + (c.defined ? 1 : 0));
        if (c.defined) {
            ASSERT_EQ(ops().rm_remove_partition("GNF"), 0);
        }
    }

    // Type 4 without all three Linux-mode images fails before anything is sent.
    cmMhPartition p(&machine);
    makeLarge(p);
    p._id = "GNL";
    p._linux_cnload_image = "";
    EXPECT_EQ(define(p, 4), MhManager::ERROR) << log;
    EXPECT_TRUE(has(log, "MH: " + def + ": The bridge configuration file does not contain all required parameter.\n"))
        << log;
    EXPECT_FALSE(heldPartition("GNL").found);
}

// The owner is the process user's name: a process user without a password entry makes the
// definition fail before anything is sent.
TEST_F(PartitionDefinitionTest, AProcessUserWithoutAPasswordEntryDefinesNothing) {
    const uid_t nobody = 1987654321;
    if (geteuid() != 0) GTEST_SKIP() << "taking another user id needs root";
    string name;
    ASSERT_FALSE(PeerIdentity::userName(nobody, name)) << "uid " << nobody << " has an entry";
    cmMhPartition p(&machine);
    makeLarge(p);
    p._id = "GNU";
    const int before = partitions();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setuid(nobody) != 0) _exit(2);
        ScopedCapture cap(D_ALWAYS);
        const int rc = p.addPartition(step);
        const bool line = has(cap->all(),
                              "MH: ERROR in MhManager::return_codes cmMhPartition::addPartition(cmStep*): "
                              "the process user (uid 1987654321) has no password entry\n");
        _exit(rc == MhManager::ERROR && line ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(partitions(), before);
}

// The round trip checks what a definition says of its lists: a count that disagrees with its
// list is refused.
TEST_F(PartitionDefinitionTest, TheControlSystemRefusesCountsThatDisagreeWithTheirLists) {
    rm_bridge_ops o = ops();
    struct Case {
        const char* what;
        int bps, connections;
        int rc;
    };
    const Case cases[] = {{"counts that agree", 1, 1, RM_OK},
                          {"a base-partition count of 2", 2, 1, RM_BAD_ARGUMENT},
                          {"a connection count of 0", 1, 0, RM_BAD_ARGUMENT}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rm_partition* r = nullptr;
        ASSERT_EQ(o.rm_new_partition(&r), 0);
        std::string id = "GNC" + std::to_string(n++);
        int bps = c.bps, connections = c.connections, switches = 1;
        rm_BP* b = nullptr;
        rm_switch* sw = nullptr;
        rm_connection k{RM_PORT_S4, RM_PORT_S0, nullptr, RM_PARTITION_FREE};
        ASSERT_EQ(o.rm_new_BP(&b) + o.rm_new_switch(&sw), 0);
        EXPECT_EQ(
            o.rm_set_data(r, RM_PartitionID, id.data()) + o.rm_set_data(r, RM_PartitionBPNum, &bps) +
                o.rm_set_data(b, RM_BPID, const_cast<char*>("R000")) + o.rm_set_data(r, RM_PartitionFirstBP, b) +
                o.rm_set_data(sw, RM_SwitchID, const_cast<char*>("SX-R000")) +
                o.rm_set_data(sw, RM_SwitchConnNum, &connections) + o.rm_set_data(sw, RM_SwitchFirstConnection, &k) +
                o.rm_set_data(r, RM_PartitionSwitchNum, &switches) + o.rm_set_data(r, RM_PartitionFirstSwitch, sw),
            0);
        o.rm_free_BP(b);
        o.rm_free_switch(sw);
        EXPECT_EQ(o.rm_add_partition(r), c.rc);
        o.rm_free_partition(r);
        EXPECT_EQ(heldPartition(id).found, c.rc == RM_OK);
    }
}
