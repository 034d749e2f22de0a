// The backfill scheduler's search for a new torus partition by size, by shape and inside one base
// partition, in process: a central manager on a configuration with torus support on the simulated
// control system (opened with dlopen as the bridge), its scheduling machine loaded from a
// description of the test's own (2x2x4 and 4x4x8 among them, node cards of one and of two I/O
// nodes), steps of a class with the torus requests of a job command file, the components' use
// counted by the torus accounting over a five-space timeline laid out as a pass lays it out, and
// the two torus locks held as the torus placement holds them around each search.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "TorusCounts.h"
#include "api/JobCommandFile.h"
#include "cm/backfill/Hard.h"
#include "cm/model/cmMhPartition.h"
#include "cm/model/cmMhPartitionManager.h"
#include "cm/sched/Accumulator.h"
#include "cm/torus/cmMhManager.h"
#include "config/GnClass.h"
#include "job/Job.h"
#include "job/Step.h"
#include "log/GnError.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/LogText.h"
#include "support/QueuedSteps.h"
#include "support/SpaceTable.h"
#include "support/TempDir.h"
#include "support/TorusControl.h"

namespace {

const char kLocker[] = "int Hard::schedule_meshara(cmStep*, Accumulator*, int)";

std::vector<std::string> reasonTexts() {
    std::vector<std::string> out;
    for (int i = 0; i < SchedulingReasons::reasons.size(); i++) out.push_back(SchedulingReasons::reasons[i].c_str());
    return out;
}

std::vector<std::string> texts(const Vector<string>& v) {
    std::vector<std::string> out;
    for (int i = 0; i < v.size(); i++) out.push_back(v[i].c_str());
    return out;
}

class MesharaPlacement : public QueuedSteps, protected SpaceTable {
protected:
    void SetUp() override {
        QueuedSteps::SetUp();
        fresh();
        kept = SchedulingReasons::reasons;
        SchedulingReasons::reasons = Vector<string>(0, 5);
    }
    void TearDown() override {
        if (acc) acc->rel_ref(nullptr);
        for (cmMhPartition* p : made) p->rel_ref(nullptr);
        if (batch) batch->rel_ref(nullptr);
        SchedulingReasons::reasons = kept;
        fresh();
        QueuedSteps::TearDown();
    }

    // The machine of that description with the torus settings given (TORUS_PARTITION_REUSE,
    // TORUS_MIN_PARTITION_SIZE), loaded as the scheduling machine; overrides of the simulator
    // made before the load. Steps of class batch may use every base partition.
    void machineOf(const std::string& description, const std::string& settings = "",
                   const std::vector<std::vector<std::string>>& overrides = {}) {
        desc = dir.file("machine.desc");
        std::ofstream(desc) << description;
        configure("TORUS_SUPPORT = TRUE\nTORUS_BRIDGE_LIBRARY = " GANTREL_TORUS_SIM "\nTORUS_BRIDGE_CONFIG = " + desc +
                  "\n" + settings + "batch: type = class\n");
        std::string why;
        for (const auto& o : overrides) ASSERT_EQ(torusControl(desc, o, why), 0) << why;
        process.scheduler = hard = new Hard;
        process.mh_machine = m = new cmMhMachine;
        process.mh_partition_manager = new cmMhPartitionManager(m);
        {
            ScopedCapture quiet(D_ALWAYS);
            ASSERT_EQ(manager.loadResources(m, 1), 0) << quiet->all();
        }
        batch = dynamic_cast<GnClass*>(GnConfig::find_stanza(string("batch"), GN_STANZA_CLASS));
        ASSERT_NE(batch, nullptr);
        identity(5, 0, 4);
        if (!j) j = job("schedd.example.1");
    }

    // A torus step of class batch whose request the job command file's directives give.
    cmStep* torusStep(const std::string& directives) {
        JobCommandFile::Defaults d;
        d.cwd = dir.path().c_str();
        d.default_class = "batch";
        GnError* errors = nullptr;
        Job* file = JobCommandFile::parse(string("job.cmd"), string(("#!/bin/sh\n#GN job_type = meshara\n" +
                                                                     directives + "echo done\n")
                                                                        .c_str()),
                                          d, &errors);
        EXPECT_NE(file, nullptr) << (errors ? errors->text().str() : std::string());
        delete errors;
        if (!file) return nullptr;
        UiLink<JobStep>* c = nullptr;
        Step* read = dynamic_cast<Step*>(file->steps().getFirstJobStep(c));
        cmStep* s = step(j, std::to_string(++steps).c_str());
        s->stepVars(read->stepVars());
        s->job_type = read->job_type;
        s->jobClass(batch);
        file->rel_ref(nullptr);
        EXPECT_EQ(s->job_type, Step::TORUS_JOB);
        return s;
    }

    // A partition of those components made by hand on the machine; the test holds it.
    cmMhPartition* partition(const TorusPartitionNames& n) {
        cmMhPartition* p = new cmMhPartition(m);
        p->get_ref(nullptr);
        made.push_back(p);
        EXPECT_TRUE(linkPartition(*p, n));
        return p;
    }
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
        if (acc) acc->rel_ref(nullptr);
        acc = new Accumulator(1);
        acc->get_ref(nullptr);
        SchedulingReasons::reasons = Vector<string>(0, 5);
        ScopedCapture cap(mask);
        gn_lock_write(m->lock, kLocker, "mh_machine.lock");
        gn_lock_write(process.mh_partition_manager->partitionLock, kLocker, "mh_part_manager.lock");
        const int rc = f();
        gn_lock_release(process.mh_partition_manager->partitionLock, kLocker, "mh_part_manager.lock");
        gn_lock_release(m->lock, kLocker, "mh_machine.lock");
        log = cap->all();
        reasons = reasonTexts();
        return rc;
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

    TempDir dir;
    std::string desc;
    cmMhManager manager;
    Hard* hard = nullptr;
    cmMhMachine* m = nullptr;
    GnClass* batch = nullptr;
    cmJob* j = nullptr;
    int steps = 0;
    Accumulator* acc = nullptr;
    std::vector<cmMhPartition*> made;
    Vector<string> kept{0, 5};
    std::string log;
    std::vector<std::string> reasons;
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
[[maybe_unused]] std::vector<std::string> cards(int from, int to) {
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

}  // namespace
