// The backfill scheduler's search for a new torus partition by size, by shape and inside one base
// partition, in process: a central manager on a configuration with torus support on the simulated
// control system (opened with dlopen as the bridge), its scheduling machine loaded from a
// description of the test's own (2x2x4 and 4x4x8 among them, node cards of one and of two I/O
// nodes), steps of a class with the torus requests of a job command file, the components' use
// counted by the torus accounting over a five-space timeline laid out as a pass lays it out, and
// the two torus locks held as the torus placement holds them around each search.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "TorusCounts.h"
#include "TorusScheduling.h"
#include "cm/backfill/Hard.h"
#include "cm/model/cmMhPartition.h"
#include "cm/sched/Accumulator.h"
#include "job/Step.h"
#include "log/dprintf.h"
#include "support/LogText.h"

namespace {

class MesharaPlacement : public TorusScheduling {
protected:
    void SetUp() override {
        TorusScheduling::SetUp();
        SchedulingReasons::reasons = Vector<string>(0, 5);
    }

    // The machine of that description with the torus settings given (TORUS_PARTITION_REUSE,
    // TORUS_MIN_PARTITION_SIZE), loaded as the scheduling machine; overrides of the simulator
    // made before the load. Steps of class batch may use every base partition.
    void machineOf(const std::string& description, const std::string& settings = "",
                   const std::vector<std::vector<std::string>>& overrides = {}) {
        schedulingMachine(description, settings, overrides);
        if (HasFatalFailure()) return;
        identity(5, 0, 4);
        if (!j) j = job("schedd.example.1");
    }

    // A torus step of class batch whose request the job command file's directives give.
    cmStep* torusStep(const std::string& directives) {
        cmStep* s = commandFileStep(directives);
        if (s) {
            EXPECT_EQ(s->job_type, Step::TORUS_JOB);
        }
        return s;
    }

    // A partition of those components made by hand on the machine; the test holds it.
    cmMhPartition* partition(const TorusPartitionNames& n) { return handMade(n); }
    // The partition's components counted as used: now (real use) or over [first, last] of the
    // timeline only.
    void useNow(cmMhPartition* p) {
        m->initializeRequirementsOnResources(p);
        m->increaseRequirementsOnResourcesBy(p);
        m->decreaseRealResourcesByRequirements(nullptr, p);
    }
    void useIn(cmMhPartition* p, int first, int last) {
        const int f = vs.first, l = vs.last;
        vs.first = first;
        vs.last = last;
        m->initializeRequirementsOnResources(p);
        m->increaseRequirementsOnResourcesBy(p);
        m->decreaseVirtualResourcesByRequirements(p);
        m->initializeRequirementsOnResources(nullptr);
        vs.first = f;
        vs.last = l;
    }

    // One search, under the torus locks, on a new attempt (the one before is given back); its
    // log of the categories in `mask` in `log`, its reasons in `reasons`.
    template <class F>
    int search(F f, uint64_t mask = D_ALWAYS | D_SCHED | D_FULLDEBUG) {
        return underTorusLocks(f, mask);
    }
    int bySize(cmStep* s, int mode = 0) {
        return search([&] { return hard->schedule_meshara_by_size(s, acc, mode); });
    }
    int bySmall(cmStep* s, int size, int mode = 0) {
        return search([&] { return hard->schedule_meshara_by_small(s, size, acc, mode); });
    }
    int byShapes(cmStep* s, cmMhMachine::ShapeList& shapes, int mode = 0) {
        return search([&] { return hard->schedule_meshara_by_shapes(s, shapes, acc, mode); });
    }

    // The partition found: its base partitions, node cards and I/O nodes by name.
    std::vector<std::string> bpsOf() const { return texts(acc->partition->_bp_ids); }
    std::vector<std::string> cardsOf() const { return texts(acc->partition->_node_card_ids); }
    std::vector<std::string> ioNodesOf() const { return texts(acc->partition->_ionode_names); }
    std::string shapeOf() const {
        const Size3D& s = acc->partition->_shape;
        return std::to_string(s.x) + "x" + std::to_string(s.y) + "x" + std::to_string(s.z);
    }
    // The shapes the search tried, in order, each with its connection: "2x1x1 MESH".
    std::vector<std::string> shapesTried() const {
        std::vector<std::string> out;
        const std::string mark = "MH: schedule_meshara_by_shape(";
        for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
            const size_t shape = log.find("shape=", at) + 6, conn = log.find(", conn=", at);
            const size_t end = log.find(")", conn);
            out.push_back(log.substr(shape, conn - shape) + " " + log.substr(conn + 7, end - conn - 7));
        }
        return out;
    }
};


// Two by two by four base partitions of 512 compute nodes, node cards of two I/O nodes.
const char k2x2x4[] = "SIZE = 2 x 2 x 4\nMACHINE_NAME = MH-224\n";
// The same with one I/O node a node card: no partition below 32 compute nodes.
const char k2x2x4OneIONode[] = "SIZE = 2 x 2 x 4\nIO_NODES = 1\nMACHINE_NAME = MH-224-1\n";
const char k4x4x8[] = "SIZE = 4 x 4 x 8\nMACHINE_NAME = MH-448\n";
// One base partition long in X.
const char k1x2x4[] = "SIZE = 1 x 2 x 4\nMACHINE_NAME = MH-124\n";

// The names of every base partition of an X x Y x Z machine, "R<x><y><z>", but those given.
std::vector<std::string> allBPs(int X, int Y, int Z, const std::vector<std::string>& but = {}) {
    static const char digits[] = "0123456789abcdef";
    std::vector<std::string> out;
    for (int x = 0; x < X; ++x)
        for (int y = 0; y < Y; ++y)
            for (int z = 0; z < Z; ++z) {
                const std::string id = std::string("R") + digits[x] + digits[y] + digits[z];
                if (std::find(but.begin(), but.end(), id) == but.end()) out.push_back(id);
            }
    return out;
}

// The node cards N<from> .. N<to>.
std::vector<std::string> cards(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) out.push_back((i < 10 ? "N0" : "N1") + std::to_string(i % 10));
    return out;
}

class MesharaSearch : public MesharaPlacement {
protected:
    // The partitions' components carry that reuse weight, as the partitions' own copy of it.
    void weigh(const TorusPartitionNames& n, int weight) {
        cmMhPartition* p = partition(n);
        p->_reuse_weight = weight;
        p->update_reuse_weights();
    }
};

// ----- Sizes

struct SizeCase {
    const char* name;
    const char* machine;
    const char* settings;
    int size;
    int rc;
    int exit;                      // the exit point of schedule_meshara_by_size
    std::vector<std::string> logs;  // in this order ("%s" the step id)
    std::string shape = "";        // of the partition found; "" small
    int cnodes = 0;                // its size
    std::vector<std::string> reasons = {};
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class MesharaSizes : public MesharaSearch, public ::testing::WithParamInterface<SizeCase> {};

const char kSmallLine[] =
    "MH: schedule_meshara_by_size: step = %s, size req = %d, actual = %d c-nodes (small partition)\n";

// A size is raised to the configured and the machine's minimum, then served by a small size or
// by whole base partitions (the step's own size rounded up); one beyond the machine is refused
// with both numbers, computed without overflow for the largest size a step can ask for.
const SizeCase kSizes[] = {
    {"OneGives16", k2x2x4, "", 1, 0, 2, {"size req = 16, actual = 16 c-nodes (small partition)"}, "", 16},
    {"OneIONodeACardGives32", k2x2x4OneIONode, "", 1, 0, 2, {"size req = 32, actual = 32 c-nodes (small"}, "", 32},
    {"TwoHundredGives256", k2x2x4, "", 200, 0, 2, {"size req = 200, actual = 256 c-nodes (small partition)"}, "", 256},
    {"TwoHundredFiftySevenGivesOneBP",
     k2x2x4,
     "",
     257,
     0,
     3,
     {"MH: schedule_meshara_by_size: step %s, size req=257, allowed=512, rep=512 c-nodes\n"},
     "1x1x1",
     512},
    // The raised size is above 256, but the step's own size is what is rounded up.
    {"AMinimumOf1024With100GivesOneBP",
     k2x2x4,
     "TORUS_MIN_PARTITION_SIZE = 1024\n",
     100,
     0,
     3,
     {"MH: schedule_meshara_by_size: step %s, size req=1024, allowed=512, rep=512 c-nodes\n"},
     "1x1x1",
     512},
    // Its orientations that do not fit are told as the rotations tell them.
    {"TheWholeMachine",
     k2x2x4,
     "",
     8192,
     0,
     3,
     {"size req=8192, allowed=8192, rep=8192 c-nodes\n"},
     "2x2x4",
     8192,
     {"shape 2x4x2 does not fit machine 2x2x4.\n",
      "shape 2x4x2 does not fit machine 2x2x4.\nshape 4x2x2 does not fit machine 2x2x4.\n"}},
    {"OneMoreThanTheMachine",
     k2x2x4,
     "",
     8193,
     -1,
     1,
     {"MH: schedule_meshara_by_size: step %s request more c-nodes than this machine physically contains (step req "
      "8193, mh has 8192).\n"},
     "",
     0,
     {"request more c-nodes than this machine physically contains (step req 8193, mh has 8192).\n"}},
    {"TheLargestSize",
     k4x4x8,
     "",
     2147483647,
     -1,
     1,
     {"MH: schedule_meshara_by_size: step %s request more c-nodes than this machine physically contains (step req "
      "2147483647, mh has 65536).\n"},
     "",
     0,
     {"request more c-nodes than this machine physically contains (step req 2147483647, mh has 65536).\n"}},
};

TEST_P(MesharaSizes, ASizeBecomesASmallSizeOrWholeBasePartitions) {
    const SizeCase& c = GetParam();
    machineOf(c.machine, c.settings);
    cmStep* s = torusStep("#GN mh_size = " + std::to_string(c.size) + "\n");
    const char* sid = s->id().c_str();
    ASSERT_EQ(search([&] { return hard->schedule_meshara_by_size(s, acc, 0); }, D_ALWAYS | D_SCHED | D_TRACE), c.rc)
        << log;
    std::vector<std::string> expected{"schedule_meshara_by_size: Entered\n"};
    for (const std::string& l : c.logs) {
        char line[512];
        std::snprintf(line, sizeof line, l.c_str(), sid);
        expected.push_back(line);
    }
    expected.push_back("schedule_meshara_by_size: Exiting(" + std::to_string(c.exit) + ")\n");
    EXPECT_TRUE(inOrder(log, expected)) << log;
    EXPECT_EQ(reasons, c.reasons);
    if (c.rc != 0) {
        EXPECT_EQ(acc->partition, nullptr);
        EXPECT_FALSE(has(log, "schedule_meshara_by_shape")) << log;
        return;
    }
    ASSERT_NE(acc->partition, nullptr);
    EXPECT_EQ(acc->partition->_size, c.cnodes);
    EXPECT_EQ(acc->partition->_small, c.shape.empty() ? 1 : 0);
    if (!c.shape.empty()) {
        EXPECT_EQ(shapeOf(), c.shape);
    }
    EXPECT_EQ(acc->partition->display_ref(), 1) << "the attempt's reference only";
}

INSTANTIATE_TEST_SUITE_P(Sizes, MesharaSizes, ::testing::ValuesIn(kSizes),
                         [](const ::testing::TestParamInfo<SizeCase>& i) { return std::string(i.param.name); });


// ----- Shapes and their orientations

// A size of eight base partitions on 4x4x8: every orientation of its boxes 1x1x8, 1x2x4 and 2x2x2
// that fits, by rotation preference (the machine's Y and Z spanned first); with every base
// partition busy each is searched once and the search ends without a partition.
TEST_F(MesharaSearch, ASizeTriesEveryOrientationOfItsBoxesInPreferenceOrder) {
    machineOf(k4x4x8);
    useNow(partition({"ALL", allBPs(4, 4, 8), {}, {}, {}, 65536}));
    cmStep* s = torusStep("#GN mh_size = 4096\n");
    EXPECT_EQ(bySize(s), -1);
    EXPECT_EQ(shapesTried(), (std::vector<std::string>{"1x1x8 MESH", "2x4x1 MESH", "1x4x2 MESH", "2x1x4 MESH",
                                                        "4x1x2 MESH", "4x2x1 MESH", "1x2x4 MESH", "2x2x2 MESH"}))
        << log;
    EXPECT_TRUE(has(log, "MH: schedule_meshara_by_shapes: no free resources available for step " +
                             std::string(s->id().c_str()) + "\n"));
    EXPECT_NE(std::find(reasons.begin(), reasons.end(), "BP \"R000\" is busy.\n"), reasons.end());
    EXPECT_EQ(acc->partition, nullptr);
}

// The first orientation that fits is taken: with a base partition of every column along Z busy,
// no 1x1x4 fits and the next orientation, 2x2x1, is found in the first free plane.
TEST_F(MesharaSearch, TheFirstOrientationThatFitsIsTaken) {
    machineOf(k2x2x4);
    useNow(partition({"COLUMNS", {"R000", "R100", "R010", "R111"}, {}, {}, {}, 2048}));
    cmStep* s = torusStep("#GN mh_size = 2048\n");
    ASSERT_EQ(bySize(s), 0) << log;
    EXPECT_EQ(shapesTried(), (std::vector<std::string>{"1x1x4 MESH", "2x2x1 MESH"}));
    EXPECT_EQ(shapeOf(), "2x2x1");
    EXPECT_EQ(bpsOf(), (std::vector<std::string>{"R002", "R012", "R102", "R112"}));
    EXPECT_EQ(acc->partition->_wires.size(), 4u) << "one wire along X on each Y line, one along Y on each X line";
}

// A shape request tries its orientations in the order the placement gives them: every valid one
// by rotation preference while the step may be rotated, else the shape alone.
TEST_F(MesharaSearch, AShapeRequestTriesItsOrientationsOnlyWhenItMayRotate) {
    machineOf(k2x2x4);
    useNow(partition({"ALL", allBPs(2, 2, 4), {}, {}, {}, 8192}));
    cmStep* s = torusStep("#GN mh_shape = 1x2x1\n");
    // The shapes as the torus placement makes them of the step's request.
    auto shapesOf = [&](cmStep* step) {
        cmMhMachine::ShapeList shapes;
        Size3D& asked = step->stepVars()->mh_shape;
        if (step->stepVars()->flags & StepVars::MH_ROTATE) {
            m->addValidRotationsOf(asked, shapes);
            m->sortShapesByRotationPreference(shapes);
        } else {
            auto one = std::make_unique<Size3D>();
            one->x = asked.x;
            one->y = asked.y;
            one->z = asked.z;
            shapes.push_back(std::move(one));
        }
        return shapes;
    };
    cmMhMachine::ShapeList rotated = shapesOf(s);
    EXPECT_EQ(byShapes(s, rotated), -1);
    EXPECT_EQ(shapesTried(), (std::vector<std::string>{"1x2x1 MESH", "2x1x1 MESH", "1x1x2 MESH"}));

    s->stepVars()->allowTorusRotation(0);
    cmMhMachine::ShapeList alone = shapesOf(s);
    EXPECT_EQ(byShapes(s, alone), -1);
    EXPECT_EQ(shapesTried(), std::vector<std::string>{"1x2x1 MESH"});
}

struct ShapeRefusal {
    const char* name;
    const char* machine;
    int x, y, z;
    int conn;
    std::vector<std::string> reasons;
    const char* line;  // in the scheduling log
};

void PrintTo(const ShapeRefusal& c, std::ostream* os) { *os << c.name; }

class MesharaShapeRefusals : public MesharaSearch, public ::testing::WithParamInterface<ShapeRefusal> {};

// Each refusal of one shape, with its one reason: the side limit is tested before the machine's
// size, and a shape that no wiring of the tables serves is refused without a reason of its own.
const ShapeRefusal kShapeRefusals[] = {
    {"SideAboveElevenBeforeTheMachine",
     k2x2x4,
     12, 1, 1, MH_MESH,
     {"Shape 12x1x1 does not fit maximal supported configuration (side<=11).\n"},
     "MH: schedule_meshara_by_shape: shape 12x1x1 does not fit maximal GN lookup table size 11\n"},
    {"LongerThanTheMachine",
     k1x2x4,
     2, 1, 1, MH_MESH,
     {"shape 2x1x1 does not fit machine 1x2x4.\n"},
     "MH: schedule_meshara_by_shape: shape 2x1x1 does not fit machine 1x2x4.\n"},
    {"AConnectionOtherThanMeshOrTorus",
     k2x2x4,
     1, 1, 1, MH_PREFER_TORUS,
     {"Requested connection PREFER_TORUS can not be handled (internal error).\n"},
     "MH: schedule_meshara_by_shape: don't know how to handle connection PREFER_TORUS in this method\n"},
    {"NoTorusOfOneBasePartition", k2x2x4, 1, 2, 2, MH_TORUS, {}, "MH: schedule_meshara_by_shape("},
};

TEST_P(MesharaShapeRefusals, OneShapeIsRefusedWithItsReason) {
    const ShapeRefusal& c = GetParam();
    machineOf(c.machine);
    cmStep* s = torusStep("#GN mh_shape = 1x1x1\n");
    Size3D shape;
    shape.x = c.x;
    shape.y = c.y;
    shape.z = c.z;
    EXPECT_EQ(search([&] {
                  return hard->schedule_meshara_by_shape(s, shape, static_cast<mh_connection_t>(c.conn), acc, 0);
              }),
              -1);
    EXPECT_EQ(reasons, c.reasons);
    EXPECT_TRUE(has(log, c.line)) << log;
    EXPECT_FALSE(has(log, "MH: check_solution")) << log;
    EXPECT_EQ(acc->partition, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Shapes, MesharaShapeRefusals, ::testing::ValuesIn(kShapeRefusals),
                         [](const ::testing::TestParamInfo<ShapeRefusal>& i) { return std::string(i.param.name); });

// ----- PREFER_TORUS

// No torus is one base partition long, so 1x2x4 and 2x1x4 give none. Every torus of 2x2x2 passes
// the wire WZ-R000-R001, which a reusable partition holds, so each is only remembered; a mesh in
// the planes 2 and 3 would disturb nothing, yet the torus found ends the search and no mesh is
// tried.
TEST_F(MesharaSearch, PreferTorusKeepsATorusThatDisturbsAReusablePartition) {
    machineOf(k2x2x4, "TORUS_PARTITION_REUSE = TRUE\n");
    weigh({"REUSE", {"R000", "R001"}, {}, {}, {"WZ-R000-R001"}, 1024}, 2);
    cmStep* s = torusStep("#GN mh_size = 4096\n#GN mh_connection = prefer_torus\n");
    ASSERT_EQ(bySize(s), 0) << log;
    EXPECT_EQ(shapesTried(), (std::vector<std::string>{"1x2x4 TORUS", "2x1x4 TORUS", "2x2x2 TORUS"}));
    EXPECT_EQ(acc->partition->_connection, MH_TORUS);
    EXPECT_EQ(bpsOf(), (std::vector<std::string>{"R000", "R001", "R010", "R011", "R100", "R101", "R110", "R111"}));
    EXPECT_TRUE(has(log, "MH: schedule_meshara_by_shapes: cur reuse_weight_vector={2},|W2|=1,|W1|=0; remembered "
                         "cur.\n"))
        << log;
}

// With the wire WZ-R000-R001 in use no torus passes, and the mesh pass runs: the first mesh
// that avoids the wire, the plane of X 1.
TEST_F(MesharaSearch, PreferTorusTriesMeshesOnlyWhenNoTorusWasFound) {
    machineOf(k2x2x4);
    useNow(partition({"WIRE", {}, {}, {}, {"WZ-R000-R001"}, 0}));
    cmStep* s = torusStep("#GN mh_size = 4096\n#GN mh_connection = prefer_torus\n");
    ASSERT_EQ(bySize(s), 0) << log;
    EXPECT_EQ(shapesTried(), (std::vector<std::string>{"1x2x4 TORUS", "2x1x4 TORUS", "2x2x2 TORUS", "1x2x4 MESH"}));
    EXPECT_EQ(acc->partition->_connection, MH_MESH);
    EXPECT_EQ(bpsOf(), (std::vector<std::string>{"R100", "R101", "R102", "R103", "R110", "R111", "R112", "R113"}));
    EXPECT_NE(std::find(reasons.begin(), reasons.end(), "Wire \"WZ-R000-R001\" is busy.\n"), reasons.end());
}

// ----- Reuse off and on

// With reuse off the first wiring triple that passes is taken and no other candidate is made,
// whatever the weights its components carry.
TEST_F(MesharaSearch, WithReuseOffTheFirstPassingTripleIsTheOnlyCandidate) {
    machineOf(k2x2x4);
    weigh({"REUSE", {"R000"}, {}, {}, {}, 512}, 5);
    cmStep* s = torusStep("#GN mh_size = 512\n");
    ASSERT_EQ(search([&] { return hard->schedule_meshara_by_size(s, acc, 0); }, D_FULLDEBUG | D_REFCOUNT), 0);
    EXPECT_EQ(bpsOf(), std::vector<std::string>{"R000"});
    EXPECT_EQ(count(log, "MH: check_solution wiringX"), 1) << log;
    EXPECT_EQ(count(log, "+REF(MhPartition): : count incremented to 1,"), 1) << "one partition object: " << log;
    EXPECT_TRUE(has(log, "MH: schedule_meshara_by_shape: solution found!\n"));
    EXPECT_EQ(acc->partition->display_ref(), 1);
}

// With reuse on every triple is a candidate: the one with the lowest weights is kept, the first of
// two equal ones; the others are given up as they lose.
TEST_F(MesharaSearch, WithReuseOnTheLeastDisturbingCandidateIsKeptTheFirstOfEquals) {
    machineOf(k2x2x4, "TORUS_PARTITION_REUSE = TRUE\n");
    weigh({"CLAIMED", allBPs(2, 2, 4, {"R010", "R110"}), {}, {}, {}, 7168}, 4);
    weigh({"FIRST", {"R010"}, {}, {}, {}, 512}, 2);
    weigh({"SECOND", {"R110"}, {}, {}, {}, 512}, 2);
    cmStep* s = torusStep("#GN mh_size = 512\n");
    ASSERT_EQ(search([&] { return hard->schedule_meshara_by_size(s, acc, 0); }, D_FULLDEBUG | D_REFCOUNT), 0);
    EXPECT_EQ(bpsOf(), std::vector<std::string>{"R010"});
    EXPECT_EQ(count(log, "MH: check_solution wiringX"), 16);
    EXPECT_EQ(count(log, "MH: schedule_meshara_by_shape: cur reuse_weight_vector={4},|W2|=0,|W1|=0; remembered cur.\n"),
              1);
    EXPECT_EQ(count(log, "cur reuse_weight_vector {2},|W2|=1,|W1|=0 pref. to prev {4},|W2|=0,|W1|=0; remember cur.\n"),
              1);
    EXPECT_EQ(count(log, "cur reuse_weight_vector {2},|W2|=1,|W1|=0 not pref. to prev {2},|W2|=1,|W1|=0; ignore "
                         "cur.\n"),
              1)
        << log;
    EXPECT_EQ(count(log, " not pref. to prev "), 14);
    EXPECT_EQ(acc->partition->_reuse_weight_vector, std::vector<int>{2});
    EXPECT_EQ(acc->partition->display_ref(), 1);
}

// ----- Small partitions

const char k1x1x1[] = "SIZE = 1 x 1 x 1\nMACHINE_NAME = MH-111\n";
const char k2x1x1[] = "SIZE = 2 x 1 x 1\nMACHINE_NAME = MH-211\n";

class MesharaSmall : public MesharaSearch {
public:
    // What the tables' preparations use.
    using MesharaPlacement::partition;
    using MesharaPlacement::useNow;
    cmMhBP* bp(const char* id) { return *m->bpHash.find(id); }
    cmMhNodeCard* card(const char* bpId, const char* id) { return *bp(bpId)->nodeCardsByName.find(id); }

protected:
    // A small partition of those node cards (and I/O nodes) of one base partition.
    cmMhPartition* small(const std::string& id, const std::string& onBP, const std::vector<std::string>& cards,
                         const std::vector<std::string>& ioNodes = {}) {
        const int size = ioNodes.empty() ? 32 * static_cast<int>(cards.size()) : 16;
        return partition({id, {onBP}, cards, ioNodes, {}, size});
    }
    bool reason(const std::string& text) const {
        return std::find(reasons.begin(), reasons.end(), text) != reasons.end();
    }
    // The sets the search found, in order: the names its "is available!" lines give.
    std::vector<std::string> offered() const {
        std::vector<std::string> out;
        const std::string mark = "MH: schedule_meshara_by_small: ";
        for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
            const size_t end = log.find('\n', at);
            const std::string line = log.substr(at + mark.size(), end - at - mark.size());
            if (line.size() > 14 && line.compare(line.size() - 14, 14, " is available!") == 0)
                out.push_back(line.substr(0, line.size() - 14));
            if (line.size() > 15 && line.compare(line.size() - 15, 15, " are available!") == 0)
                out.push_back(line.substr(0, line.size() - 15));
        }
        return out;
    }
};

// One partition of each size on a free machine: the first unit of the fixed order in the first
// base partition, with the flags and defaults of a new small partition and one reference, the
// attempt's.
struct SmallSizeCase {
    int size;
    std::vector<std::string> cards;
    std::vector<std::string> ioNodes;
};

class MesharaSmallSizes : public MesharaSmall, public ::testing::WithParamInterface<SmallSizeCase> {};

TEST_P(MesharaSmallSizes, TheFirstFreeSetOfTheSizeIsTaken) {
    const SmallSizeCase& c = GetParam();
    machineOf(k2x1x1);
    cmStep* s = torusStep("#GN mh_size = " + std::to_string(c.size) + "\n");
    ASSERT_EQ(bySmall(s, c.size), 0) << log;
    cmMhPartition* p = acc->partition;
    EXPECT_EQ(bpsOf(), std::vector<std::string>{"R000"});
    EXPECT_EQ(cardsOf(), c.cards);
    EXPECT_EQ(ioNodesOf(), c.ioNodes);
    EXPECT_EQ(p->_size, c.size);
    EXPECT_EQ(p->_small, 1);
    EXPECT_EQ(p->_connection, MH_MESH);
    EXPECT_EQ(p->_state, MH_PARTITION_FREE);
    EXPECT_TRUE(p->_id.empty());
    EXPECT_EQ(p->_shape.x + p->_shape.y + p->_shape.z, 0);
    EXPECT_EQ(p->display_ref(), 1);
    EXPECT_EQ(offered().size(), 1u) << "reuse off: the first set closes the search";
    EXPECT_TRUE(reasons.empty()) << reasons.front();
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, MesharaSmallSizes,
    ::testing::Values(SmallSizeCase{256, cards(0, 7), {}}, SmallSizeCase{128, cards(0, 3), {}},
                      SmallSizeCase{64, cards(0, 1), {}}, SmallSizeCase{32, cards(0, 0), {}},
                      SmallSizeCase{16, cards(0, 0), {"N00-J00"}}),
    [](const ::testing::TestParamInfo<SmallSizeCase>& i) { return std::to_string(i.param.size); });

// A size not of the five: the error line and nothing else. A torus: its one reason, whatever the
// machine holds. A preferred torus is served as a mesh; a node card of 32 keeps the step's
// partition type through the defaults, larger sets do not take it.
TEST_F(MesharaSmall, TheSizeAndTheConnectionDecideBeforeAnyBasePartition) {
    machineOf(k2x1x1);
    cmStep* s = torusStep("#GN mh_size = 48\n");
    EXPECT_EQ(bySmall(s, 48), -1);
    EXPECT_TRUE(has(log, "MH: ERROR in int Hard::schedule_meshara_by_small(cmStep*, int, Accumulator*, int): invoked "
                         "with size = 48; valid sizes are 16, 32, 64, 128 or 256 only\n"))
        << log;
    EXPECT_TRUE(reasons.empty());
    EXPECT_EQ(bySmall(s, 512), -1);
    EXPECT_TRUE(reasons.empty());

    cmStep* torus = torusStep("#GN mh_size = 32\n#GN mh_connection = torus\n");
    bp("R000")->drained = true;
    EXPECT_EQ(bySmall(torus, 32), -1);
    EXPECT_EQ(reasons, std::vector<std::string>{"mh_connection=TORUS not supported for small partitions.\n"});
    bp("R000")->drained = false;

    cmStep* prefer = torusStep("#GN mh_size = 32\n#GN mh_connection = prefer_torus\n#GN mh_partition_type = htc_vn\n");
    ASSERT_EQ(bySmall(prefer, 32), 0) << log;
    EXPECT_EQ(acc->partition->_connection, MH_MESH);
    EXPECT_EQ(acc->partition->_partition_type, MH_PARTITION_HTC_VN);
    EXPECT_EQ(acc->partition->_small, 1);
    ASSERT_EQ(bySmall(prefer, 64), 0) << log;
    EXPECT_EQ(acc->partition->_partition_type, MH_PARTITION_HPC);
}

// Each refusal of the one base partition of a machine: its reason (some only logged), and then
// that every base partition is busy.
struct BPRefusal {
    const char* name;
    const char* machine;
    int size;
    std::function<void(MesharaSmall&, cmStep*)> prepare;
    std::string reason;  // "" none listed
    std::string logged = "";  // a text logged though not listed
    int mode = 0;
    bool listedOnly = false;  // the reason is not logged
};

void PrintTo(const BPRefusal& c, std::ostream* os) { *os << c.name; }

class MesharaSmallBPs : public MesharaSmall, public ::testing::WithParamInterface<BPRefusal> {};

const BPRefusal kBPRefusals[] = {
    {"NotUp", k1x1x1, 32, [](MesharaSmall& t, cmStep*) { t.bp("R000")->_state = MH_BP_DOWN; },
     "BP \"R000\" is in DOWN state.\n", "", 0, true},
    {"Drained", k1x1x1, 32, [](MesharaSmall& t, cmStep*) { t.bp("R000")->drained = true; },
     "BP \"R000\" is on drain list.\n"},
    {"TooFewIONodes", "SIZE = 1 x 1 x 1\nIO_NODES = 1\nMACHINE_NAME = MH-111-1\n", 16, [](MesharaSmall&, cmStep*) {},
     "BP \"R000\" has insufficient I/O nodes to support partitions of size 16.\n"},
    {"NoClass", k1x1x1, 32,
     [](MesharaSmall&, cmStep* s) {
         s->jobClass(nullptr);
         s->stepVars()->class_name = "";
     },
     "BP \"R000\" cannot be used by job class.\n"},
    {"HeldByAReservation", k1x1x1, 32,
     [](MesharaSmall& t, cmStep*) { putSpaces(t.bp("R000")->reservedWhole, std::vector<int>{0, 0, 1, 0, 0}); }, "",
     "MH: schedule_meshara_by_small: BP \"R000\" is set aside for advance reservation.\n"},
    {"HeldByAReservationInMode1", k1x1x1, 32,
     [](MesharaSmall& t, cmStep*) { putSpaces(t.bp("R000")->reservedWhole, std::vector<int>{1, 1, 1, 1, 1}); }, "",
     "BP \"R000\" is set aside for advance reservation.\n", 1},
    {"NotInTheStepsReservation", k1x1x1, 32, [](MesharaSmall&, cmStep* s) { s->reservation_id = "res.1"; },
     "BP \"R000\" is not part of advance reservation.\n"},
    {"RequirementsFalse", k1x1x1, 32, [](MesharaSmall&, cmStep* s) { s->stepVars()->mh_requirements = "1 > 2"; },
     "BP \"R000\" fails mh_requirements check.\n"},
    {"UsedNow", k1x1x1, 32,
     [](MesharaSmall& t, cmStep*) { t.useNow(t.partition({"WHOLE", {"R000"}, {}, {}, {}, 512})); },
     "BP \"R000\" is busy.\n"},
};

TEST_P(MesharaSmallBPs, TheBasePartitionIsRefusedWithItsReason) {
    const BPRefusal& c = GetParam();
    machineOf(c.machine);
    cmStep* s = torusStep("#GN mh_size = " + std::to_string(c.size) + "\n");
    c.prepare(*this, s);
    EXPECT_EQ(bySmall(s, c.size, c.mode), -1);
    std::vector<std::string> expected;
    if (!c.reason.empty()) expected.push_back(c.reason);
    expected.push_back("All BPs are busy and/or drained.\n");
    EXPECT_EQ(reasons, expected);
    if (!c.logged.empty()) {
        EXPECT_TRUE(has(log, c.logged)) << log;
    }
    if (c.listedOnly) {
        EXPECT_FALSE(has(log, c.reason)) << "listed, not logged: " << log;
    } else if (!c.reason.empty()) {
        EXPECT_TRUE(has(log, "MH: schedule_meshara_by_small: " + c.reason)) << log;
    }
    EXPECT_TRUE(has(log, "MH: schedule_meshara_by_small: all BPs are busy/drained; no solution for step " +
                             std::string(s->id().c_str()) + "\n"));
    EXPECT_EQ(acc->partition, nullptr);
}

INSTANTIATE_TEST_SUITE_P(BasePartitions, MesharaSmallBPs, ::testing::ValuesIn(kBPRefusals),
                         [](const ::testing::TestParamInfo<BPRefusal>& i) { return std::string(i.param.name); });

// A base partition the control system reports in state 3 is searched as one that is up; the
// search does not look at the base partition's state again.
TEST_F(MesharaSmall, ABasePartitionInState3IsSearchedLikeOneThatIsUp) {
    machineOf(k1x1x1, "", {{"set", "bp", "R000", "3"}});
    ASSERT_EQ(bp("R000")->_state, MH_BP_ERROR);
    cmStep* s = torusStep("#GN mh_size = 32\n");
    ASSERT_EQ(bySmall(s, 32), 0) << log;
    EXPECT_EQ(cardsOf(), std::vector<std::string>{"N00"});
}

// A step the job-queue daemons sent carries its class's name only: the class stanza of that name
// decides, as for the other searches.
TEST_F(MesharaSmall, AStepThatNamesItsClassOnlyIsJudgedByThatClass) {
    machineOf(k1x1x1);
    cmStep* s = torusStep("#GN mh_size = 32\n");
    s->jobClass(nullptr);
    ASSERT_EQ(s->stepVars()->class_name, string("batch"));
    ASSERT_EQ(bySmall(s, 32), 0) << log;
    EXPECT_EQ(cardsOf(), std::vector<std::string>{"N00"});
}

// The base partitions go busiest first by their running count over the range, and inside one
// the quarters by their in-use counts, highest first, equal ones in order. With every card of
// R000 weighted by a reusable partition no candidate there closes the search, and every free set
// of R000 is offered before the first of R100, which closes it.
TEST_F(MesharaSmall, BusierBasePartitionsAndQuartersAreSearchedFirst) {
    machineOf(k2x1x1, "TORUS_PARTITION_REUSE = TRUE\n");
    for (const char* c : {"N04", "N05", "N06", "N08"}) useNow(small(std::string("U") + c, "R100", {c}));
    weigh({"REUSE", {"R100"}, cards(0, 15), {}, {}, 512}, 1);
    cmStep* s = torusStep("#GN mh_size = 32\n");
    ASSERT_EQ(bySmall(s, 32), 0) << log;
    EXPECT_TRUE(inOrder(log, {"considering BP \"R100\"; steps virtual Q1=0, Q2=3, Q3=1, Q4=0\n",
                              "considering BP \"R000\""}))
        << log;
    std::vector<std::string> expected;
    for (const auto& [quarter, nodeCards] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"Q2", {"N07"}}, {"Q3", cards(9, 11)}, {"Q1", cards(0, 3)}, {"Q4", cards(12, 15)}})
        for (const std::string& c : nodeCards)
            expected.push_back("NodeCard \"" + c + "\" of Quarter \"" + quarter + "\" of BP \"R100\"");
    expected.push_back("NodeCard \"N00\" of Quarter \"Q1\" of BP \"R000\"");
    EXPECT_EQ(offered(), expected);
    EXPECT_EQ(bpsOf(), std::vector<std::string>{"R000"});
    EXPECT_EQ(reason("NodeCard \"N04\" of Quarter \"Q2\" of BP \"R100\" is busy.\n"), true);
}

// Size 256: a pair of quarters is refused at its first quarter's failure, so with Q1 in use the
// next pair tried is (Q3, Q4); the two quarters of a pair need equal I/O-node totals.
struct QuarterPairCase {
    const char* name;
    std::vector<std::vector<std::string>> overrides;
    bool q1Busy;
    std::vector<std::string> cards;  // of the partition found
    std::vector<std::string> reasons;
};

void PrintTo(const QuarterPairCase& c, std::ostream* os) { *os << c.name; }

class MesharaQuarterPairs : public MesharaSmall, public ::testing::WithParamInterface<QuarterPairCase> {};

std::vector<std::vector<std::string>> noIONodes(const std::vector<std::string>& cards) {
    std::vector<std::vector<std::string>> out;
    for (const std::string& c : cards) out.push_back({"override", "nodecard", "R000-" + c, "4004", "0"});
    return out;
}

const QuarterPairCase kQuarterPairs[] = {
    {"Q1BusyGivesQ3AndQ4", {}, true, cards(8, 15), {"Quarter \"Q1\" of BP \"R000\" is busy.\n"}},
    // One I/O node a card: Q1 with two cards of none holds 2, Q2 likewise 2.
    {"EqualTotalsPass", noIONodes({"N00", "N01", "N04", "N05"}), false, cards(0, 7), {}},
    {"TotalsTwoAndFourDoNot",
     noIONodes({"N00", "N01"}),
     false,
     cards(8, 15),
     {"Quarters \"Q1\" and \"Q2\" of BP \"R000\" do not have the same number of I/O nodes.\n"}},
};

TEST_P(MesharaQuarterPairs, APairOfQuartersIsTakenOrRefusedAsAWhole) {
    const QuarterPairCase& c = GetParam();
    machineOf("SIZE = 1 x 1 x 1\nIO_NODES = 1\nMACHINE_NAME = MH-111-1\n", "", c.overrides);
    if (c.q1Busy) useNow(small("Q1", "R000", {"N00"}));
    cmStep* s = torusStep("#GN mh_size = 256\n");
    ASSERT_EQ(bySmall(s, 256), 0) << log;
    EXPECT_EQ(cardsOf(), c.cards);
    EXPECT_EQ(reasons, c.reasons);
}

INSTANTIATE_TEST_SUITE_P(Size256, MesharaQuarterPairs, ::testing::ValuesIn(kQuarterPairs),
                         [](const ::testing::TestParamInfo<QuarterPairCase>& i) { return std::string(i.param.name); });

// Size 16 takes one I/O node of a card: a card with one partition of 16 on it is still searched,
// and its free I/O node is taken; with two on it the card is busy.
TEST_F(MesharaSmall, AHalfCardIsDecidedByItsIONodes) {
    machineOf(k1x1x1);
    useNow(small("J0", "R000", {"N00"}, {"N00-J00"}));
    cmStep* s = torusStep("#GN mh_size = 16\n");
    ASSERT_EQ(bySmall(s, 16), 0) << log;
    EXPECT_EQ(cardsOf(), std::vector<std::string>{"N00"});
    EXPECT_EQ(ioNodesOf(), std::vector<std::string>{"N00-J01"});
    EXPECT_EQ(reasons, std::vector<std::string>{"IONode \"J00\" of NodeCard \"N00\" of BP \"R000\" is busy.\n"});

    useNow(small("J1", "R000", {"N00"}, {"N00-J01"}));
    ASSERT_EQ(bySmall(s, 16), 0) << log;
    EXPECT_EQ(cardsOf(), std::vector<std::string>{"N01"});
    EXPECT_EQ(ioNodesOf(), std::vector<std::string>{"N01-J00"});
    EXPECT_EQ(reasons, std::vector<std::string>{"NodeCard \"N00\" of Quarter \"Q1\" of BP \"R000\" is busy.\n"});
}

// A component free now and used later is set aside for top-dog in a range that begins at the
// present, busy in one that begins later; a card of 32 or 64 used anywhere in the range is busy.
struct LaterUse {
    const char* name;
    int size;
    TorusPartitionNames used;  // over space 2 only
    int first;                 // of the range, which ends at 4
    std::string reason;
};

void PrintTo(const LaterUse& c, std::ostream* os) { *os << c.name; }

class MesharaLaterUse : public MesharaSmall, public ::testing::WithParamInterface<LaterUse> {};

const LaterUse kLaterUses[] = {
    {"BasePartitionFromNow", 32, {"L", {"R000"}, {}, {}, {}, 512}, 0, "BP \"R000\" is set aside for top-dog.\n"},
    {"BasePartitionLater", 32, {"L", {"R000"}, {}, {}, {}, 512}, 1, "BP \"R000\" is busy.\n"},
    {"QuarterFromNow", 128, {"L", {"R000"}, {"N00"}, {}, {}, 32}, 0,
     "Quarter \"Q1\" of BP \"R000\" is set aside for top-dog.\n"},
    {"QuarterLater", 128, {"L", {"R000"}, {"N00"}, {}, {}, 32}, 1, "Quarter \"Q1\" of BP \"R000\" is busy.\n"},
    {"CardOf32FromNow", 32, {"L", {"R000"}, {"N00"}, {}, {}, 32}, 0,
     "NodeCard \"N00\" of Quarter \"Q1\" of BP \"R000\" is busy.\n"},
    {"CardOf64FromNow", 64, {"L", {"R000"}, {"N00"}, {}, {}, 32}, 0,
     "NodeCard \"N00\" of Quarter \"Q1\" of BP \"R000\" is busy.\n"},
    {"IONodeFromNow", 16, {"L", {"R000"}, {"N00"}, {"N00-J00"}, {}, 16}, 0,
     "IONode \"J00\" of NodeCard \"N00\" of BP \"R000\" is set aside for top-dog.\n"},
    {"IONodeLater", 16, {"L", {"R000"}, {"N00"}, {"N00-J00"}, {}, 16}, 1,
     "IONode \"J00\" of NodeCard \"N00\" of BP \"R000\" is busy.\n"},
};

TEST_P(MesharaLaterUse, BusyOrSetAsideForTopDog) {
    const LaterUse& c = GetParam();
    machineOf(k2x1x1);
    useIn(partition(c.used), 2, 2);
    vs.first = c.first;
    cmStep* s = torusStep("#GN mh_size = " + std::to_string(c.size) + "\n");
    ASSERT_EQ(bySmall(s, c.size), 0) << log;
    EXPECT_EQ(reasons, std::vector<std::string>{c.reason});
}

INSTANTIATE_TEST_SUITE_P(Ranges, MesharaLaterUse, ::testing::ValuesIn(kLaterUses),
                         [](const ::testing::TestParamInfo<LaterUse>& i) { return std::string(i.param.name); });

// A step bound to a reservation finds nothing outside it; the reservation's own search (mode 1)
// skips those membership checks, but still keeps off what another reservation holds.
TEST_F(MesharaSmall, Mode1SkipsTheMembershipChecksOnly) {
    machineOf(k1x1x1);
    putSpaces(card("R000", "N00")->reservedWhole, std::vector<int>{1, 1, 1, 1, 1});
    cmStep* s = torusStep("#GN mh_size = 32\n");
    s->reservation_id = "res.1";
    EXPECT_EQ(bySmall(s, 32, 0), -1);
    EXPECT_EQ(reasons, (std::vector<std::string>{"BP \"R000\" is not part of advance reservation.\n",
                                                 "All BPs are busy and/or drained.\n"}));

    bp("R000")->includedInReservation = true;
    EXPECT_EQ(bySmall(s, 32, 0), -1);
    EXPECT_TRUE(reason("NodeCard \"N00\" of Quarter \"Q1\" of BP \"R000\" is set aside for advance reservation.\n"));
    EXPECT_TRUE(reason("NodeCard \"N01\" of Quarter \"Q1\" of BP \"R000\" is not part of advance reservation.\n"));
    bp("R000")->includedInReservation = false;

    ASSERT_EQ(bySmall(s, 32, 1), 0) << log;
    EXPECT_EQ(cardsOf(), std::vector<std::string>{"N01"});
    EXPECT_EQ(reasons, std::vector<std::string>{
                           "NodeCard \"N00\" of Quarter \"Q1\" of BP \"R000\" is set aside for advance reservation.\n"});
}

// With reuse on, every quarter is weighed by the reusable partitions on its own node cards only
// (not by those on the rest of its base partition): the first of the least disturbing is kept
// although none closed the search, and the others are given up.
TEST_F(MesharaSmall, WithReuseOnTheLeastDisturbingSetIsKept) {
    machineOf(k1x1x1, "TORUS_PARTITION_REUSE = TRUE\n");
    weigh({"HEAVY", {"R000"}, cards(0, 7), {}, {}, 256}, 2);
    weigh({"LIGHT", {"R000"}, cards(8, 15), {}, {}, 256}, 1);
    cmStep* s = torusStep("#GN mh_size = 128\n");
    ASSERT_EQ(search([&] { return hard->schedule_meshara_by_small(s, 128, acc, 0); }, D_FULLDEBUG | D_SCHED | D_REFCOUNT),
              0);
    EXPECT_EQ(cardsOf(), cards(8, 11));
    EXPECT_EQ(acc->partition->_reuse_weight_vector, std::vector<int>{1});
    EXPECT_EQ(count(log, "+REF(MhPartition): : count incremented to 1,"), 4) << log;
    EXPECT_EQ(count(log, "-REF(MhPartition): : count decremented to 0,"), 3) << "the three not kept: " << log;
    EXPECT_EQ(acc->partition->display_ref(), 1);
}

}  // namespace
