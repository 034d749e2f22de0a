// The shapes of scheduling machines built from simulator descriptions: the boxes of every number
// of base partitions, the rotations of a shape that fit the machine with the reasons of those
// that do not, and the order of rotation preference.

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cm/sched/Scheduler.h"
#include "cm/torus/TorusMachine.h"

namespace {

std::unique_ptr<Size3D> shape(int x, int y, int z) {
    auto s = std::make_unique<Size3D>();
    s->x = x;
    s->y = y;
    s->z = z;
    return s;
}

std::string text(const cmMhMachine::ShapeList& list) {
    std::string t;
    for (const auto& s : list)
        t += (t.empty() ? "(" : " (") + std::to_string(s->x) + "," + std::to_string(s->y) + "," + std::to_string(s->z) +
             ")";
    return t;
}

cmMhMachine::ShapeList listOf(std::initializer_list<std::array<int, 3>> shapes) {
    cmMhMachine::ShapeList list;
    for (const auto& s : shapes) list.push_back(shape(s[0], s[1], s[2]));
    return list;
}

class TorusShapesTest : public TorusMachineTest {
protected:
    void SetUp() override {
        TorusMachineTest::SetUp();
        keptReasons = SchedulingReasons::reasons;
        SchedulingReasons::reasons = Vector<string>(0, 5);
    }
    void TearDown() override {
        SchedulingReasons::reasons = keptReasons;
        TorusMachineTest::TearDown();
    }
    // A scheduling machine of the size, built from its description.
    void build(cmMhMachine& m, const std::string& size) {
        describe("SIZE = " + size + "\n", size + ".desc");
        ASSERT_EQ(load(m, 1, D_ALWAYS), 0) << log;
    }
    std::vector<std::string> reasons() {
        std::vector<std::string> r;
        for (int i = 0; i < SchedulingReasons::reasons.size(); ++i) r.push_back(SchedulingReasons::reasons[i].str());
        return r;
    }
    Vector<string> keptReasons;
};

// Each size lists its boxes x <= y <= z within the machine's sorted sizes; a size without one
// takes those of the next larger size.
TEST_F(TorusShapesTest, EverySizeHasTheBoxesOfItsOwnOrOfTheNextLargerSize) {
    const std::vector<std::string> table = {
        "(1,1,1)", "(1,1,1)",         "(1,1,2)",         "(1,1,3)", "(1,1,4) (1,2,2)", "(1,2,3)",
        "(1,2,3)", "(1,2,4) (2,2,2)", "(1,2,4) (2,2,2)", "(2,2,3)", "(2,2,3)",         "(2,2,3)",
        "(2,2,3)", "(2,2,4)",         "(2,2,4)",         "(2,2,4)", "(2,2,4)",
    };
    for (const char* size : {"2 x 2 x 4", "4 x 2 x 2"}) {
        SCOPED_TRACE(size);
        cmMhMachine m;
        build(m, size);
        ASSERT_EQ(m.sizeToShapes.size(), table.size());
        for (size_t n = 0; n < table.size(); ++n) EXPECT_EQ(text(m.sizeToShapes[n]), table[n]) << n;
    }
}

TEST_F(TorusShapesTest, OnlyTheRotationsThatFitAreAddedAndTheOthersGiveTheirReasons) {
    cmMhMachine m;
    build(m, "4 x 4 x 8");
    cmMhMachine::ShapeList list;
    const std::string tall = "shape 1x8x1 does not fit machine 4x4x8.\n";
    const std::string wide = "shape 8x1x1 does not fit machine 4x4x8.\n";
    {
        ScopedCapture cap(D_FULLDEBUG);
        m.addValidRotationsOf(*shape(1, 1, 8), list);
        EXPECT_EQ(text(list), "(1,1,8)");
        EXPECT_EQ(reasons(), (std::vector<std::string>{tall, tall + wide}));
        EXPECT_TRUE(
            inOrder(cap->all(), {"MH: addValidRotationsOf: " + tall, "MH: addValidRotationsOf: " + tall + wide}))
            << cap->all();
    }
    // A listed shape is not added again, a cube is one shape, and a text already among the
    // reasons is not listed twice.
    m.addValidRotationsOf(*shape(8, 1, 1), list);
    m.addValidRotationsOf(*shape(2, 2, 2), list);
    m.addValidRotationsOf(*shape(1, 1, 8), list);
    EXPECT_EQ(text(list), "(1,1,8) (2,2,2)");
    EXPECT_EQ(reasons(), (std::vector<std::string>{tall, tall + wide, wide, wide + tall}));

    // The canonical boxes of 16 on a 4 x 4 x 4 machine, rotated into one list: the equal scores
    // keep the order in which they were listed.
    cmMhMachine cube;
    build(cube, "4 x 4 x 4");
    cmMhMachine::ShapeList sixteen;
    for (const auto& s : cube.sizeToShapes[16]) cube.addValidRotationsOf(*s, sixteen);
    EXPECT_EQ(text(sixteen), "(1,4,4) (4,4,1) (4,1,4) (2,2,4) (2,4,2) (4,2,2)");
    const shape_compare_rot_pref pref(&cube);
    std::vector<int> scores;
    for (const auto& s : sixteen) scores.push_back(pref.score(*s));
    EXPECT_EQ(scores, (std::vector<int>{20008983, 11005983, 11005983, 10006983, 10006983, 4983}));
    cube.sortShapesByRotationPreference(sixteen);
    EXPECT_EQ(text(sixteen), "(1,4,4) (4,4,1) (4,1,4) (2,2,4) (2,4,2) (4,2,2)");
}

TEST_F(TorusShapesTest, TheScoresOrderTheShapesAndEqualScoresKeepTheCallersOrder) {
    struct Case {
        const char* machine;
        int x, y, z;
        int score;
    };
    const Case cases[] = {
        {"4 x 4 x 4", 2, 1, 4, 11005991}, {"4 x 4 x 4", 2, 4, 1, 11005991}, {"4 x 4 x 4", 1, 2, 4, 10006991},
        {"4 x 4 x 4", 1, 4, 2, 10006991}, {"4 x 4 x 4", 4, 1, 2, 1003991},  {"4 x 4 x 4", 4, 2, 1, 1003991},
        {"4 x 4 x 4", 2, 2, 2, 4991},     {"4 x 4 x 4", 1, 1, 1, 2002998},  {"2 x 4 x 8", 1, 1, 8, 11009991},
        {"2 x 4 x 8", 2, 4, 1, 11005991}, {"2 x 4 x 8", 1, 4, 2, 10006991}, {"2 x 4 x 8", 2, 1, 4, 1005991},
        {"2 x 4 x 8", 1, 2, 4, 6991},     {"4 x 1 x 4", 2, 1, 2, 11003995}, {"4 x 1 x 4", 4, 1, 4, 21005983},
    };
    std::map<std::string, std::unique_ptr<cmMhMachine>> machines;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.machine) + " " + std::to_string(c.x) + std::to_string(c.y) + std::to_string(c.z));
        std::unique_ptr<cmMhMachine>& m = machines[c.machine];
        if (!m) {
            m = std::make_unique<cmMhMachine>();
            build(*m, c.machine);
        }
        EXPECT_EQ(shape_compare_rot_pref(m.get()).score(*shape(c.x, c.y, c.z)), c.score);
    }

    cmMhMachine& m = *machines["4 x 4 x 4"];
    const shape_compare_rot_pref pref(&m);
    EXPECT_FALSE(pref(*shape(2, 1, 4), *shape(2, 4, 1)));
    EXPECT_FALSE(pref(*shape(2, 4, 1), *shape(2, 1, 4)));
    EXPECT_TRUE(pref(*shape(1, 1, 1), *shape(4, 1, 2)));
    // The seven boxes of 8, listed with each equal pair the other way round than the table.
    cmMhMachine::ShapeList eight =
        listOf({{2, 2, 2}, {4, 2, 1}, {4, 1, 2}, {1, 4, 2}, {1, 2, 4}, {2, 4, 1}, {2, 1, 4}});
    m.sortShapesByRotationPreference(eight);
    EXPECT_EQ(text(eight), "(2,4,1) (2,1,4) (1,4,2) (1,2,4) (4,2,1) (4,1,2) (2,2,2)");
    cmMhMachine::ShapeList none, one = listOf({{3, 3, 3}});
    m.sortShapesByRotationPreference(none);
    m.sortShapesByRotationPreference(one);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(text(one), "(3,3,3)");
}

}  // namespace
