// The wirings of scheduling machines built from simulator descriptions: the masks of a line,
// the wiring search, the size-to-wiring tables with the wirings of fully connected X loops, the
// extra split wires, and the entries left out of the tables (a line missing a wire, a line of
// many parallel wires).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/torus/TorusMachine.h"
#include "cm/torus/cmMhWiring.h"

namespace {

// A mask from its positions, position 0 first: "1001".
BitVector maskOf(const std::string& bits) {
    BitVector m(static_cast<int>(bits.size()), 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1') m.set(static_cast<int>(i));
    return m;
}

// The base-partition masks of a list, in list order.
std::string masks(const cmMhMachine::WiringList& list) {
    std::string t;
    for (const cmMhWiring& w : list) t += (t.empty() ? "" : " ") + w.bp_mask.output_vector().str();
    return t;
}

const cmMhWiring* entry(const cmMhMachine::WiringList& list, const std::string& bits) {
    for (const cmMhWiring& w : list)
        if (w.bp_mask.output_vector().str() == bits) return &w;
    return nullptr;
}

std::string names(const cmMhMachine::WireList& wires) {
    std::string t;
    for (const cmMhWire* w : wires) t += w->_id.str() + " ";
    return t;
}

std::string names(const cmMhMachine::BPList& bps) {
    std::string t;
    for (const cmMhBP* b : bps) t += b->_id.str() + " ";
    return t;
}

TEST(TorusMaskTest, TheMasksOfALine) {
    struct Case {
        const char* bits;  // position 0 first
        bool contiguous, wraps;
        int firstMesh, firstTorus;
    };
    const Case cases[] = {
        {"0110", true, false, 1, 1},  {"1001", false, true, 3, 0}, {"1111", true, false, 0, 0},
        {"0000", true, true, 0, 0},   {"0011", true, false, 2, 2}, {"0001", true, false, 3, 3},
        {"1000", true, false, 0, 0},  {"1101", false, true, 3, 0}, {"1010", false, false, 0, 0},
        {"10011", false, true, 3, 0}, {"1", true, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        const BitVector m = maskOf(c.bits);
        EXPECT_EQ(is_contiguous(m), c.contiguous);
        EXPECT_EQ(is_contiguous_wrap(m), c.wraps);
        EXPECT_EQ(getFirstBPinMask(MH_MESH, m), c.firstMesh);
        EXPECT_EQ(getFirstBPinMask(MH_TORUS, m), c.firstTorus);
    }
    EXPECT_EQ(int_to_bit_vector(6, 4).output_vector().str(), "0110");
    EXPECT_EQ(int_to_bit_vector(9, 4).output_vector().str(), "1001");
    EXPECT_EQ(int_to_bit_vector(2047, 12).output_vector().str(), "111111111110");
    EXPECT_EQ(int_to_bit_vector(5, 0).size(), 0);
}

// The search: one position is no wire for a mesh and the loop through the base partition's own
// switch for a torus (no set position counts as position 0); a ring covers its base partitions
// with three wires each where the line is fully connected; a mesh may pass through the switch
// of a base partition it does not take.
TEST_F(TorusMachineTest, TheWiringSearchFindsTheShortestPath) {
    describe("SIZE = 3 x 1 x 1\nFULLY_CONNECTED_LOOP = TRUE\n", "loop.desc");
    cmMhMachine loop;
    ASSERT_EQ(load(loop, 1), 0) << log;
    describe("SIZE = 4 x 1 x 1\n", "split.desc");
    cmMhMachine split;
    ASSERT_EQ(load(split, 1), 0) << log;
    struct Case {
        cmMhMachine* m;
        mh_connection_t conn;
        const char* bits;
        const char* wires;
        const char* bps;
    };
    const Case cases[] = {
        {&loop, MH_MESH, "010", "", "R100 "},
        {&loop, MH_TORUS, "010", "WX-R100-IN WX-R100-OUT ", "R100 "},
        {&loop, MH_MESH, "000", "", "R000 "},
        {&loop, MH_TORUS, "000", "WX-R000-IN WX-R000-OUT ", "R000 "},
        {&loop, MH_MESH, "110", "WX-R000-IN WX-R000-R100 WX-R100-OUT ", "R000 R100 "},
        {&loop, MH_TORUS, "111",
         "WX-R000-IN WX-R000-R100 WX-R100-OUT WX-R100-IN WX-R100-R200 WX-R200-OUT WX-R200-IN WX-R200-R000 "
         "WX-R000-OUT ",
         "R000 R100 R200 "},
        // The split ring 0 -> 1 -> 3 -> 2 -> 0: 3 and 0 through the switch of 2.
        {&split, MH_MESH, "1001", "WX-R300-R200 WX-R200-R000 ", "R300 R000 "},
        {&split, MH_TORUS, "1100", "WX-R000-R100 WX-R100-R000 ", "R000 R100 "},
        {&split, MH_TORUS, "1001", "WX-R000-R100 WX-R100-R300 WX-R300-R200 WX-R200-R000 ", "R000 R300 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(enum_to_string(c.conn)) + " " + c.bits);
        cmMhMachine::WireList wires;
        cmMhMachine::BPList bps;
        ScopedCapture cap(D_ALWAYS | D_TORUS | D_WIRING);
        EXPECT_EQ(c.m->findWiring(MH_DIM_X, c.conn, maskOf(c.bits), wires, bps), 0);
        EXPECT_EQ(names(wires), c.wires);
        EXPECT_EQ(names(bps), c.bps);
        EXPECT_TRUE(has(cap->all(), std::string("MH: findWiring(dim=X, conn=") + enum_to_string(c.conn) +
                                        ", bp_mask=\"" + c.bits + "\", first_bp=" + bps[0]->_id.str() + " index="))
            << cap->all();
        EXPECT_EQ(count(cap->all(), "MH:     wire["), static_cast<int>(wires.size())) << cap->all();
    }
    ScopedCapture cap(D_WIRING);
    cmMhMachine::WireList wires;
    cmMhMachine::BPList bps;
    loop.findWiring(MH_DIM_X, MH_TORUS, maskOf("010"), wires, bps);
    EXPECT_EQ(cap->all(),
              "MH:     wire[0]: WX-R100-IN from=R100:S0 to=SX-R100:S0\n"
              "MH:     wire[1]: WX-R100-OUT from=SX-R100:S1 to=R100:S1\n");
}

// Of two paths of one length that both pass, the one whose wires the switch lists first.
TEST_F(TorusMachineTest, OfTwoEqualPathsTheOneListedFirstIsTaken) {
    const char back[] = "WIRE = WY-BACK SY-R010 4 SY-R000 3\n";
    const char a[] = "WIRE = WY-A SY-R000 4 SY-R010 3\n";
    const char b[] = "WIRE = WY-B SY-R000 5 SY-R010 2\n";
    struct Case {
        std::string wires;
        const char* mesh;
        const char* torus;
    };
    const Case cases[] = {
        {std::string(a) + b + back, "WY-A ", "WY-A WY-BACK "},
        {std::string(b) + a + back, "WY-B ", "WY-B WY-BACK "},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mesh);
        describe("SIZE = 1 x 2 x 1\n" + c.wires, "first" + std::to_string(k++) + ".desc");
        cmMhMachine m;
        ASSERT_EQ(load(m, 1), 0) << log;
        ASSERT_EQ(m.sizeToWirings[MH_MESH][MH_DIM_Y][1].size(), 1u);
        ASSERT_EQ(m.sizeToWirings[MH_TORUS][MH_DIM_Y][1].size(), 1u);
        EXPECT_EQ(m.sizeToWirings[MH_MESH][MH_DIM_Y][1][0].wire_names, c.mesh);
        EXPECT_EQ(m.sizeToWirings[MH_TORUS][MH_DIM_Y][1][0].wire_names, c.torus);
    }
}

// Along Y and Z a mesh takes every cyclic run and a torus every set; along X both take runs
// without wrap-around. A torus of one base partition needs its wires into and out of its
// switch, which these lines lack.
TEST_F(TorusMachineTest, TheTablesListTheSetsEachConnectionCanTake) {
    describe("SIZE = 4 x 4 x 1\n");
    cmMhMachine m;
    ASSERT_EQ(load(m, 1, D_ALWAYS | D_SCHED | D_FULLDEBUG), 0) << log;
    struct Case {
        mh_connection_t conn;
        mh_switch_dimension_t dim;
        int n;
        const char* masks;
    };
    const Case cases[] = {
        {MH_MESH, MH_DIM_Y, 2, "1100 0110 1001 0011"},
        {MH_TORUS, MH_DIM_Y, 2, "1100 1010 0110 1001 0101 0011"},
        {MH_MESH, MH_DIM_X, 2, "1100 0110 0011"},
        {MH_TORUS, MH_DIM_X, 2, "1100 0110 0011"},
        {MH_MESH, MH_DIM_Y, 4, "1111"},
        {MH_TORUS, MH_DIM_Y, 4, "1111"},
        {MH_MESH, MH_DIM_X, 4, "1111"},
        {MH_TORUS, MH_DIM_X, 4, "1111"},
        {MH_MESH, MH_DIM_Y, 1, "1000 0100 0010 0001"},
        {MH_TORUS, MH_DIM_Y, 1, ""},
        {MH_MESH, MH_DIM_Z, 1, "1"},
        {MH_TORUS, MH_DIM_Z, 1, ""},
        {MH_TORUS, MH_DIM_X, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(enum_to_string(c.conn)) + " " + enum_to_string(c.dim) + " " + std::to_string(c.n));
        EXPECT_EQ(masks(m.sizeToWirings[c.conn][c.dim][static_cast<size_t>(c.n) - 1]), c.masks);
    }
    EXPECT_TRUE(has(log, "MH: sizeToWirings[TORUS][Y][0]: bp_mask 1000 left out: no loop through its switch\n")) << log;

    // The wires, by their index in the Y line 0 -> 1 -> 2 -> 3 -> 0 through the origin.
    const cmMhWiring* wrap = entry(m.sizeToWirings[MH_MESH][MH_DIM_Y][1], "1001");
    ASSERT_NE(wrap, nullptr);
    EXPECT_EQ(wrap->toString(false), "bp_mask: 1001 wire_mask: 0001 3");
    EXPECT_EQ(wrap->toString(true), "bp_mask: 1001 wire_mask: 0001 3 : 2 BPs R030 R000 : 1 wires WY-R030-R000 ");
    const cmMhWiring* apart = entry(m.sizeToWirings[MH_TORUS][MH_DIM_Y][1], "1010");
    ASSERT_NE(apart, nullptr);
    EXPECT_EQ(apart->toString(true),
              "bp_mask: 1010 wire_mask: 1111 0 1 2 3 : 2 BPs R000 R020 : 4 wires WY-R000-R010 "
              "WY-R010-R020 WY-R020-R030 WY-R030-R000 ");
    // Y and Z entries as they are searched, then the X lists.
    EXPECT_TRUE(
        inOrder(log, {"MH: sizeToWirings[MESH][Y][1][2] = " + wrap->toString(true).str() + "\n",
                      "MH: printWiring: dim=X conn=MESH\n", "MH: sizeToWirings[MESH][X][0][0] = bp_mask: 1000 ",
                      "MH: printWiring: dim=X conn=TORUS\n", "MH: sizeToWirings[TORUS][X][3][0] = bp_mask: 1111 "}))
        << log;

    // A wiring for a listed mask goes in only with fewer wires, in the place of the one there.
    cmMhMachine::WiringList& torus2 = m.sizeToWirings[MH_TORUS][MH_DIM_Y][1];
    const std::string before = torus2[0].wire_names.str();
    ASSERT_EQ(torus2[0].wire_mask.ones(), 4);  // 1100: round the whole ring
    cmMhWiring same = torus2[0];
    same.wire_names = "other";
    m.addNewWiring(MH_DIM_Y, MH_TORUS, same);
    EXPECT_EQ(torus2[0].wire_names, before);
    cmMhWiring fewer = same;
    fewer.wire_mask = maskOf("1100");
    m.addNewWiring(MH_DIM_Y, MH_TORUS, fewer);
    EXPECT_EQ(torus2[0].wire_names, "other");
    EXPECT_EQ(masks(torus2), "1100 1010 0110 1001 0101 0011");
    cmMhWiring more = *entry(m.sizeToWirings[MH_TORUS][MH_DIM_Y][1], "1010");
    m.addNewWiring(MH_DIM_Y, MH_MESH, more);
    EXPECT_EQ(masks(m.sizeToWirings[MH_MESH][MH_DIM_Y][1]), "1100 0110 1001 0011 1010");
}

// A line of 12: the sets within its first 11 positions only, so no wrapping run and no set of
// 12.
TEST_F(TorusMachineTest, ALineOfTwelveListsTheSetsOfItsFirstEleven) {
    describe("SIZE = 1 x 12 x 1\n");
    cmMhMachine m;
    ASSERT_EQ(load(m, 1, D_ALWAYS), 0) << log;
    for (mh_connection_t conn : {MH_MESH, MH_TORUS}) {
        SCOPED_TRACE(enum_to_string(conn));
        const auto& lists = m.sizeToWirings[conn][MH_DIM_Y];
        ASSERT_EQ(lists.size(), 12u);
        EXPECT_TRUE(lists[11].empty());
        EXPECT_EQ(masks(lists[10]), "111111111110");
        size_t listed = 0;
        for (const auto& list : lists)
            for (const cmMhWiring& w : list) {
                EXPECT_FALSE(w.bp_mask.test(11));
                if (conn == MH_MESH) {
                    EXPECT_TRUE(is_contiguous(w.bp_mask)) << w.bp_mask.output_vector().c_str();
                }
                ++listed;
            }
        // Runs of the first 11 positions: 11 + 10 + ... + 1, less the 11 single positions a
        // torus cannot loop through; every set of 2 to 11 of them.
        EXPECT_EQ(listed, conn == MH_MESH ? 66u : 2047u - 11u);
    }
}

// A fully connected X loop of m base partitions B[0] ... B[m - 1] (the order the search
// visits them in) gives the wirings that leave one of B[1] ... B[m - 1] out, and from 5 on the
// pair B[2], B[m - 1]; those of a set the enumeration does not list go in with their wires.
TEST_F(TorusMachineTest, FullyConnectedLoopsGiveTheWiringsThatLeaveOutOneOrAPair) {
    struct Case {
        int m;
        const char* visited;
        std::vector<std::string> leaveOne;  // B[1] out, B[2] out, ...
        const char* pair;
    };
    const Case cases[] = {
        {3, "R000 R100 R200 ", {"101", "110"}, nullptr},
        {5, "R000 R100 R300 R400 R200 ", {"10111", "11101", "11110", "11011"}, "11001"},
        {6, "R000 R100 R300 R500 R400 R200 ", {"101111", "111011", "111110", "111101", "110111"}, "110011"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m);
        describe("SIZE = " + std::to_string(c.m) + " x 1 x 1\nFULLY_CONNECTED_LOOP = TRUE\n",
                 "loop" + std::to_string(c.m) + ".desc");
        cmMhMachine m;
        ASSERT_EQ(load(m, 1, D_ALWAYS | D_WIRING), 0) << log;
        const auto& mesh = m.sizeToWirings[MH_MESH][MH_DIM_X];
        const auto& torus = m.sizeToWirings[MH_TORUS][MH_DIM_X];
        const cmMhWiring* ring = entry(torus[static_cast<size_t>(c.m) - 1], std::string(static_cast<size_t>(c.m), '1'));
        ASSERT_NE(ring, nullptr);
        EXPECT_EQ(ring->bp_names, c.visited);
        EXPECT_EQ(ring->wire_mask.ones(), 3 * c.m);
        EXPECT_TRUE(has(log, "MH: Fully connected TORUS loop in X: " + std::to_string(c.m) + " BPs\n")) << log;
        // Only the loop of all m derives wirings of m - 1.
        EXPECT_EQ(count(log, "MH: sizeToWirings MESH X bps=" + std::to_string(c.m - 1) + " "), c.m - 1) << log;
        EXPECT_EQ(count(log, "MH: sizeToWirings TORUS X bps=" + std::to_string(c.m - 1) + " "), c.m - 1) << log;
        struct Derived {
            std::string bits;
            int n, meshWires;
        };
        std::vector<Derived> derived;
        for (const std::string& bits : c.leaveOne) derived.push_back({bits, c.m - 1, 3 * (c.m - 2)});
        if (c.pair) derived.push_back({c.pair, c.m - 2, 3 * c.m - 8});
        for (const Derived& d : derived) {
            SCOPED_TRACE(d.bits);
            const cmMhWiring* inMesh = entry(mesh[static_cast<size_t>(d.n) - 1], d.bits);
            const cmMhWiring* inTorus = entry(torus[static_cast<size_t>(d.n) - 1], d.bits);
            ASSERT_NE(inMesh, nullptr);
            ASSERT_NE(inTorus, nullptr);
            if (is_contiguous(maskOf(d.bits))) continue;  // listed already: the fewer wires stay
            EXPECT_EQ(inMesh->wire_mask.ones(), d.meshWires);
            EXPECT_EQ(inTorus->wire_mask.ones(), d.meshWires + 4);
            EXPECT_EQ(static_cast<int>(inTorus->wire_order.size()), d.meshWires + 4);
        }
    }

    // Of 3: B[1] left out, the mesh runs from B[2] round to B[0], the torus closes it through
    // the switch of B[1].
    describe("SIZE = 3 x 1 x 1\nFULLY_CONNECTED_LOOP = TRUE\n", "loop3.desc");
    cmMhMachine m;
    ASSERT_EQ(load(m, 1), 0) << log;
    const cmMhWiring* mesh = entry(m.sizeToWirings[MH_MESH][MH_DIM_X][1], "101");
    const cmMhWiring* torus = entry(m.sizeToWirings[MH_TORUS][MH_DIM_X][1], "101");
    ASSERT_TRUE(mesh && torus);
    EXPECT_EQ(mesh->bp_names, "R200 R000 ");
    EXPECT_EQ(mesh->wire_names, "WX-R200-IN WX-R200-R000 WX-R000-OUT ");
    EXPECT_EQ(torus->bp_names, "R200 R000 ");
    EXPECT_EQ(torus->wire_names,
              "WX-R200-IN WX-R200-R000 WX-R000-OUT WX-R000-IN WX-R000-R100 WX-R100-R200 WX-R200-OUT ");
    // B[2] left out gives 0 and 1, whose own entries have as few wires or fewer: they stay.
    EXPECT_EQ(entry(m.sizeToWirings[MH_MESH][MH_DIM_X][1], "110")->wire_names, "WX-R000-IN WX-R000-R100 WX-R100-OUT ");
    EXPECT_EQ(entry(m.sizeToWirings[MH_TORUS][MH_DIM_X][1], "110")->wire_mask.ones(), 6);
}

// An X torus chosen across split pairs also takes the pairs' return wires that its own wiring
// lacks, after the wiring's wires and what the list held.
TEST_F(TorusMachineTest, AnXWiringGetsTheSplitWiresItLacks) {
    describe("SIZE = 4 x 1 x 1\n");
    cmMhMachine m;
    ASSERT_EQ(load(m, 1), 0) << log;
    // The X line through the origin: 0 WX-R000-R100, 1 WX-R100-R300, 2 WX-R100-R000,
    // 3 WX-R200-R000, 4 WX-R200-R300, 5 WX-R300-R200.
    const cmMhWiring* ring = entry(m.sizeToWirings[MH_TORUS][MH_DIM_X][3], "1111");
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->wire_order, (std::vector<int>{0, 1, 5, 3}));
    std::vector<int> out = {99};
    ScopedCapture cap(D_RESERVATION);
    m.wireOrderWithExtraSplitWires(*ring, {0, 1, 2, 3}, out);
    EXPECT_EQ(out, (std::vector<int>{0, 1, 5, 3, 99, 2, 4}));
    EXPECT_EQ(cap->all(), "RES: Add extra split wires (lineIndex=2).\nRES: Add extra split wires (lineIndex=4).\n");
}

// Entries whose search fails are left out: a line missing its wire back to the start has no
// torus and no mesh that wraps; a line of many parallel wires, whose search would copy paths
// without end, ends its search at the limit of waiting candidates.
TEST_F(TorusMachineTest, SetsThatCannotBeWiredAreLeftOut) {
    struct Row {
        mh_connection_t conn;
        int n;
        const char* masks;
    };
    struct Case {
        const char* name;
        std::string wires;
        std::vector<Row> rows;
        std::vector<const char*> noSolution;
        int limited;  // searches that ended at the limit
    };
    std::string parallel;
    for (int i = 0; i < 8; ++i)
        parallel += "WIRE = P" + std::to_string(i) + " SY-R000 4 SY-R010 3\nWIRE = Q" + std::to_string(i) +
                    " SY-R010 4 SY-R000 3\n";
    const Case cases[] = {
        {"missing wire",
         "WIRE = A SY-R000 4 SY-R010 3\nWIRE = B SY-R010 4 SY-R020 3\n",
         {{MH_MESH, 1, "100 010 001"},
          {MH_MESH, 2, "110 011"},
          {MH_MESH, 3, "111"},
          {MH_TORUS, 1, ""},
          {MH_TORUS, 2, ""},
          {MH_TORUS, 3, ""}},
         {"101", "110", "011", "111"},
         0},
        {"parallel wires",
         parallel,
         {{MH_MESH, 2, "110"}, {MH_MESH, 3, ""}, {MH_TORUS, 2, "110"}, {MH_TORUS, 3, ""}},
         {"101", "011", "111"},
         5},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        describe("SIZE = 1 x 3 x 1\n" + c.wires, "leftout" + std::to_string(k++) + ".desc");
        cmMhMachine m;
        ASSERT_EQ(load(m, 1, D_ALWAYS | D_FULLDEBUG), 0) << log;
        EXPECT_TRUE(m._initialized);
        for (const Row& r : c.rows) {
            SCOPED_TRACE(std::string(enum_to_string(r.conn)) + " " + std::to_string(r.n));
            EXPECT_EQ(masks(m.sizeToWirings[r.conn][MH_DIM_Y][static_cast<size_t>(r.n) - 1]), r.masks);
        }
        for (const char* bits : c.noSolution)
            EXPECT_TRUE(has(log, std::string("MH: findWiring() - no solution for \"") + bits + "\"\n")) << bits;
        EXPECT_EQ(count(log, "MH: findWiring() - the search for \""), c.limited);
        EXPECT_EQ(count(log, "ended at its limit of 100000 waiting candidates\n"), c.limited);
        EXPECT_TRUE(has(log, "MH: sizeToWirings[TORUS][Y][2]: bp_mask 111 left out: no wiring\n")) << log;
    }
    // The configured limit is the one a load searches with: a low one gives up where the
    // default found the parallel line's wiring.
    cluster.torus_wiring_search_limit = 4;
    describe("SIZE = 1 x 3 x 1\n" + parallel, "limit.desc");
    cmMhMachine m;
    ASSERT_EQ(load(m, 1, D_ALWAYS | D_FULLDEBUG), 0) << log;
    EXPECT_EQ(m.wiringSearchLimit, 4);
    EXPECT_EQ(masks(m.sizeToWirings[MH_MESH][MH_DIM_Y][1]), "");
    EXPECT_TRUE(has(log, "ended at its limit of 4 waiting candidates\n")) << log;
}

}  // namespace
