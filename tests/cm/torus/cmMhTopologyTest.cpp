// The topology of the scheduling machine built from simulator descriptions: the base partitions
// ordered along the rings of X (the split pattern, a plain ring, hand-written wires), Y and Z,
// a shuffled machine whose grid stays whole, the wires refused at the linking, and the wires
// filed by line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/torus/TorusMachine.h"

namespace {

// The ids of the base partitions along the dimension's line through the origin.
std::string idsAlong(const cmMhMachine& m, mh_switch_dimension_t d) {
    const int n = d == MH_DIM_X ? m._size.x : d == MH_DIM_Y ? m._size.y : m._size.z;
    const int step = d == MH_DIM_X ? 1 : d == MH_DIM_Y ? m._size.x : m._size.x * m._size.y;
    std::string ids;
    for (int i = 0; i < n; ++i) ids += (i ? " " : "") + m.BPs[static_cast<size_t>(i * step)]->_id.str();
    return ids;
}

std::string idsOf(const cmMhMachine::SwitchOrder& order) {
    std::string ids;
    for (const cmMhSwitch* s : order) ids += (ids.empty() ? "" : " ") + s->ownerBP->_id.str();
    return ids;
}

// The log's lines of one dimension's order, from its heading to the last switch.
std::string orderLines(const cmMhMachine& m, mh_switch_dimension_t d, const std::string& ids) {
    const char dim = "XYZ"[d];
    std::string lines = "GN: MH: orderBPsRelativeToTopology dim=" + std::to_string(d) + " dim_size=" +
                        std::to_string(d == MH_DIM_X   ? m._size.x
                                       : d == MH_DIM_Y ? m._size.y
                                                       : m._size.z) +
                        "\n";
    size_t at = 0;
    while (at < ids.size()) {
        size_t end = ids.find(' ', at);
        if (end == std::string::npos) end = ids.size();
        const std::string id = ids.substr(at, end - at);
        lines += std::string("GN: MH: switch=S") + dim + "-" + id + " bp=" + id + "\n";
        at = end + 1;
    }
    return lines;
}

// The ring s0 -> s1 -> s2 -> s3 -> s0 with s1, s2 and s3, s0 also wired back.
const char kRotated[] =
    "SIZE = 4 x 1 x 1\n"
    "WIRE = A SX-R000 4 SX-R100 3\nWIRE = B SX-R100 4 SX-R200 3\nWIRE = C SX-R200 4 SX-R300 3\n"
    "WIRE = D SX-R300 4 SX-R000 3\nWIRE = E SX-R200 5 SX-R100 2\nWIRE = F SX-R000 5 SX-R300 2\n";
// The ring s0 -> s2 -> s1 -> s3 -> s0, no pair wired both ways.
const char kPlainRing[] =
    "SIZE = 4 x 1 x 1\n"
    "WIRE = A SX-R000 4 SX-R200 3\nWIRE = B SX-R200 4 SX-R100 3\nWIRE = C SX-R100 4 SX-R300 3\n"
    "WIRE = D SX-R300 4 SX-R000 3\n";

TEST_F(TorusMachineTest, TheRingsOrderTheBasePartitionsAlongX) {
    const char split[] = "MH: ERROR - computeBPOrderXOrder() MH split wires incorrectly configured.\n";
    struct Case {
        const char* name;
        std::string text;
        const char* alongX;              // after the ordering
        bool plainRing;                  // the split-wire line, and the ring taken as it is
        const char* ring;                // the ring from the base partition at index 0, or none
        std::vector<int> ringPositions;  // of the order in that ring
    };
    const Case cases[] = {
        {"rotated to its first pair", kRotated, "R100 R200 R000 R300", false, nullptr, {}},
        {"split of 8",
         "SIZE = 8 x 1 x 1\n",
         "R000 R100 R200 R300 R400 R500 R600 R700",
         false,
         "R000 R100 R300 R500 R700 R600 R400 R200",
         {0, 1, 7, 2, 6, 3, 5, 4}},
        {"split of 5",
         "SIZE = 5 x 1 x 1\nX_WIRING = split\n",
         "R000 R100 R200 R300 R400",
         false,
         "R000 R100 R300 R400 R200",
         {0, 1, 4, 2, 3}},
        {"split of 3: the ring itself", "SIZE = 3 x 1 x 1\n", "R000 R100 R200", false, "R000 R100 R200", {0, 1, 2}},
        {"split of 2", "SIZE = 2 x 1 x 1\n", "R000 R100", false, "R000 R100", {0, 1}},
        {"generated plain ring", "SIZE = 4 x 1 x 1\nX_WIRING = ring\n", "R000 R100 R200 R300", true, nullptr, {}},
        {"written plain ring", kPlainRing, "R000 R200 R100 R300", true, nullptr, {}},
        {"one base partition", "SIZE = 1 x 1 x 1\n", "R000", false, nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        describe(c.text, std::string(c.name) + ".desc");
        cmMhMachine m;
        ASSERT_EQ(load(m, 1), 0) << log;
        const int n = m._size.x;
        expectGrid(m, n, 1, 1);
        EXPECT_EQ(idsAlong(m, MH_DIM_X), c.alongX);
        EXPECT_EQ(has(log, split), c.plainRing) << log;
        EXPECT_TRUE(has(log, orderLines(m, MH_DIM_X, c.alongX))) << log;
        // Y and Z of size 1: the one switch of the base partition now at the origin.
        EXPECT_TRUE(has(log, orderLines(m, MH_DIM_Y, m.BPs[0]->_id.str()))) << log;
        EXPECT_TRUE(has(log, orderLines(m, MH_DIM_Z, m.BPs[0]->_id.str()))) << log;
        EXPECT_TRUE(inOrder(log, {"GN: MH: " + std::to_string(n) + " BPs ordered along X-lines:\n",
                                  "GN: MH: BPs[0]=" + m.BPs[0]->_id.str() + "\n", "ordered along Y-lines:\n",
                                  "ordered along Z-lines:\n"}))
            << log;
        if (!c.ring) continue;
        // The ring as the depth-first search finds it, and the order taken from it.
        cmMhMachine::SwitchOrder ring(static_cast<size_t>(n)), order(static_cast<size_t>(n));
        ASSERT_EQ(m.computeBPOrderCycle(MH_DIM_X, n, ring, -1), 0);
        EXPECT_EQ(idsOf(ring), c.ring);
        ASSERT_EQ(m.computeBPOrderXOrder(MH_DIM_X, n, order), 0);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(order[static_cast<size_t>(i)], ring[static_cast<size_t>(c.ringPositions[static_cast<size_t>(i)])])
                << i;
    }
}

// Y follows its ring; without a Y switch at the grid's origin the ring has no start and Y keeps
// the control system's order.
TEST_F(TorusMachineTest, YFollowsItsRingUnlessTheOriginHasNoSwitchOfY) {
    describe(
        "SIZE = 1 x 3 x 1\n"
        "WIRE = A SY-R000 4 SY-R020 3\nWIRE = B SY-R020 4 SY-R010 3\nWIRE = C SY-R010 4 SY-R000 3\n");
    struct Case {
        std::vector<std::vector<std::string>> controls;
        const char* alongY;
        bool noSwitch;
    };
    const Case cases[] = {
        {{}, "R000 R020 R010", false},
        {{{"hide", "switch", "SY-R000"}, {"hide", "wire", "A"}, {"hide", "wire", "C"}}, "R000 R010 R020", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alongY);
        for (const auto& control : c.controls) ASSERT_EQ(ctl(control), 0) << why;
        cmMhMachine m;
        ASSERT_EQ(load(m, 1), 0) << log;
        expectGrid(m, 1, 3, 1, c.noSwitch ? 8 : 9);
        EXPECT_EQ(idsAlong(m, MH_DIM_Y), c.alongY);
        EXPECT_EQ(has(log,
                      "MH: orderBPsRelativeToTopology() - BP R000 has no switch of dim=1; the BPs keep their "
                      "order along it\n"),
                  c.noSwitch)
            << log;
        EXPECT_EQ(has(log, "GN: MH: orderBPsRelativeToTopology dim=1 "), !c.noSwitch) << log;
        ASSERT_EQ(ctl({"override", "clear"}), 0) << why;
    }
}

// With shuffled locations the rings through the origin rarely give every line distinct
// coordinates: such an order is refused whole and the grid stays as it was. Either way the
// grid keeps every invariant, and a refresh finds each base partition by its location.
TEST_F(TorusMachineTest, AShuffledMachineKeepsItsGridWhole) {
    const char missing[] = "MH: ERROR - applyBPOrder() BP structure missing BP. Perhaps order[] is corrupt\n";
    struct Case {
        int seed;
        int refused;  // dimensions whose order was refused
    };
    for (const Case& c : {Case{0, 3}, Case{1, 2}, Case{2, 3}, Case{3, 2}}) {
        SCOPED_TRACE(c.seed);
        describe("SIZE = 4 x 2 x 3\nSEED = " + std::to_string(c.seed) + "\n",
                 "seed" + std::to_string(c.seed) + ".desc");
        cmMhMachine m;
        ASSERT_EQ(load(m, 1), 0) << log;
        EXPECT_EQ(count(log, "GN: MH: orderBPsRelativeToTopology dim="), 3) << log;
        EXPECT_EQ(count(log, missing), c.refused) << log;
        expectGrid(m, 4, 2, 3);
        ASSERT_EQ(refresh(m), 0) << log;
        expectGrid(m, 4, 2, 3);
    }
}

// A switch naming a base partition the machine lacks ends the linking with 1 before any wire
// is linked; a wire joining two base partitions, or switches of two dimensions, with 4. A
// scheduling machine then stays unbuilt.
TEST_F(TorusMachineTest, WiresAndSwitchesThatJoinNothingValidStopTheSetUp) {
    const char k222[] = "SIZE = 2 x 2 x 2\n";
    const char kTwoX[] = "SIZE = 2 x 2 x 1\nWIRE = W1 SX-R000 4 SX-R100 3\n";
    struct Case {
        std::string text;
        std::vector<std::string> control;
        int rc;
        const char* line;
    };
    const Case cases[] = {
        {k222,
         {"override", "switch", "SX-R000", "6001", "R999"},
         1,
         "MH: ERROR - bp R999 assigned to switch SX-R000 is not found in bp hash.\n"},
        {k222,
         {"hide", "switch", "SY-R000"},
         1,
         "MH: ERROR - wire's WY-R000-R010 fromComponentId SY-R000 is not found in bp/switch hash.\n"},
        {k222,
         {"hide", "switch", "SY-R010"},
         1,
         "MH: ERROR - wire's WY-R000-R010 toComponentId SY-R010 is not found in bp/switch hash.\n"},
        {std::string(kTwoX) + "WIRE = BAD R000 0 R100 0\n",
         {},
         4,
         "MH: ERROR - Inconsistent data. Wire BAD connects BP R000 to BP R100. Illegal to connect two BPs.\n"},
        {std::string(kTwoX) + "WIRE = BAD SX-R000 5 SY-R010 3\n",
         {},
         4,
         "MH: ERROR - Inconsistent data. Wire BAD connects switch=SX-R000 dim=0 to switch=SY-R010 dim=1 of different "
         "dimensions.\n"},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        describe(c.text, "bad" + std::to_string(k++) + ".desc");
        if (!c.control.empty()) {
            ASSERT_EQ(ctl(c.control), 0) << why;
        }
        // The query machine holds the components without linking them; the linking's own answer.
        cmMhMachine query;
        ASSERT_EQ(load(query, 2), 0) << log;
        {
            ScopedCapture cap(D_ALWAYS);
            EXPECT_EQ(query.wireBPsAndSwitches(), c.rc);
            EXPECT_TRUE(has(cap->all(), c.line)) << cap->all();
        }
        if (c.rc == 1 && c.control[0] == "override") {
            UiList<MhWire>::cursor_t wc = nullptr;
            for (MhWire* w = query._wire_list._list.next(wc); w; w = query._wire_list._list.next(wc))
                EXPECT_EQ(static_cast<cmMhWire*>(w)->fromComponent, nullptr) << w->_id.c_str();
        }
        cmMhMachine m;
        EXPECT_EQ(load(m, 1), 1) << log;
        EXPECT_TRUE(inOrder(log, {c.line, "MH: ERROR - Failed to setup MH data structures in cmMhMachine\n",
                                  "MH: ERROR initializing MH Machine resources (rc=1)\n"}))
            << log;
        EXPECT_FALSE(m._initialized);
        EXPECT_FALSE(has(log, "GN: MH: cmMhMachine::setupDataStructures() of MH machine end\n")) << log;
    }
}

// Every wire is filed once, into the line through its from-end's base partition, in wire order:
// by the from-end's position along the line, then by from port; a wire equal to those filed
// before it goes before them; its lineIndex is its place.
TEST_F(TorusMachineTest, TheWiresAreFiledByLineInWireOrder) {
    describe("SIZE = 4 x 2 x 2\nFULLY_CONNECTED_LOOP = TRUE\n");
    cmMhMachine m;
    ASSERT_EQ(load(m, 1, D_ALWAYS | D_FULLDEBUG | D_TORUS), 0) << log;
    int filed = 0;
    for (int d = 0; d < 3; ++d)
        for (size_t r = 0; r < m.wireIndexToWire[d].size(); ++r)
            for (size_t c = 0; c < m.wireIndexToWire[d][r].size(); ++c) {
                const cmMhMachine::WireList& line = m.wireIndexToWire[d][r][c];
                SCOPED_TRACE(std::to_string(d) + " " + std::to_string(r) + " " + std::to_string(c));
                for (size_t i = 0; i < line.size(); ++i) {
                    const cmMhWire* w = line[i];
                    EXPECT_EQ(w->lineIndex, static_cast<int>(i)) << w->_id.c_str();
                    EXPECT_EQ(w->mhDimension(), d) << w->_id.c_str();
                    const Size3D& at = w->fromEndBP()->_location;
                    const int row = d == MH_DIM_X ? at.y : at.x, column = d == MH_DIM_Z ? at.y : at.z;
                    EXPECT_EQ(row * 10 + column, static_cast<int>(r * 10 + c)) << w->_id.c_str();
                    if (i > 0) {
                        EXPECT_FALSE(*w < *line[i - 1]) << w->_id.c_str();
                    }
                    EXPECT_EQ(
                        has(log, "MH: wireIndexToWire_" + std::string(1, "XYZ"[d]) + "[" + std::to_string(r) + "][" +
                                     std::to_string(c) + "][" + std::to_string(i) + "]=" + w->_id.str() + "\n"),
                        true);
                }
                filed += static_cast<int>(line.size());
            }
    EXPECT_EQ(filed, m._wire_list._list.count);
    // The wires of one base partition by from port: into its switch (0), out of it (1), on
    // along the ring (4).
    const cmMhMachine::WireList& x00 = m.wireIndexToWire[MH_DIM_X][0][0];
    ASSERT_GE(x00.size(), 3u);
    EXPECT_EQ(x00[0]->_id, "WX-R000-IN");
    EXPECT_EQ(x00[1]->_id, "WX-R000-OUT");
    EXPECT_EQ(x00[2]->_id, "WX-R000-R100");

    // Two wires of equal order: the one filed later goes first.
    describe(
        "SIZE = 1 x 2 x 1\n"
        "WIRE = WY-A SY-R000 4 SY-R010 3\nWIRE = WY-B SY-R000 4 SY-R010 2\nWIRE = WY-C SY-R010 4 SY-R000 3\n",
        "equal.desc");
    cmMhMachine equal;
    ASSERT_EQ(load(equal, 1), 0) << log;
    const cmMhMachine::WireList& y00 = equal.wireIndexToWire[MH_DIM_Y][0][0];
    ASSERT_EQ(y00.size(), 3u);
    EXPECT_FALSE(*y00[0] < *y00[1]);
    EXPECT_FALSE(*y00[1] < *y00[0]);
    EXPECT_TRUE(*y00[1] < *y00[2]);
    std::string ids;
    for (const cmMhWire* w : y00) ids += w->_id.str() + ":" + std::to_string(w->lineIndex) + " ";
    EXPECT_EQ(ids, "WY-B:0 WY-A:1 WY-C:2 ");
}

}  // namespace
