// Partitions that share torus hardware, and those that do not.

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "api/QueryCalls.h"
#include "job/Reservation.h"
#include "torus/MhPartition.h"

namespace {

// Builds the project's Vector in the order given; an empty list gives an empty Vector.
Vector<string> texts(std::initializer_list<const char*> l) {
    Vector<string> v;
    for (const char* t : l) v.insert(t);
    return v;
}

// The lists only refer to arrays that live with the Shape they were written in, and copying a
// Shape does not copy those arrays. That is why make turns them into Vectors of its own.
struct Shape {
    bool small;
    std::initializer_list<const char*> bps, wires, nodeCards, ioNodes;
};

// The partition comes back with one reference labelled "test", which the caller must release.
MhPartition* make(const Shape& s) {
    auto* p = new MhPartition;
    p->get_ref("test");
    p->_small = s.small ? 1 : 0;
    p->_bp_ids = texts(s.bps);
    p->_wire_ids = texts(s.wires);
    p->_node_card_ids = texts(s.nodeCards);
    p->_ionode_names = texts(s.ioNodes);
    return p;
}

// Large partitions clash on a shared base partition or a shared wire. Two small ones must share
// the base partition and the node card too: N04 of R000 and N04 of R001 are different cards. A
// small partition that names no I/O nodes takes the whole card, so it clashes with N04-J00, while
// N04-J00 and N04-J01 can live side by side.
TEST(MhPartitionTest, OverlapWhenTheyShareHardware) {
    struct Case {
        const char* what;
        Shape a, b;
        bool overlap;
    } cases[] = {
        {"two large partitions sharing a wire", {false, {"R000", "R001"}, {"W0", "W1"}, {}, {}},
         {false, {"R002", "R003"}, {"W1", "W7"}, {}, {}}, true},
        {"two large partitions on other base partitions and wires", {false, {"R000", "R001"}, {"W0"}, {}, {}},
         {false, {"R002", "R003"}, {"W2"}, {}, {}}, false},
        {"two large partitions sharing a base partition", {false, {"R000", "R001"}, {}, {}, {}},
         {false, {"R001"}, {}, {}, {}}, true},
        {"a large partition and a small one inside it", {false, {"R000", "R001"}, {"W0"}, {}, {}},
         {true, {"R001"}, {}, {"N08"}, {}}, true},
        {"small ones on different node cards of one base partition", {true, {"R000"}, {}, {"N00", "N01"}, {}},
         {true, {"R000"}, {}, {"N02", "N03"}, {}}, false},
        {"small ones on the two I/O nodes of N04", {true, {"R000"}, {}, {"N04"}, {"N04-J00"}},
         {true, {"R000"}, {}, {"N04"}, {"N04-J01"}}, false},
        {"N04 whole and N04-J00", {true, {"R000"}, {}, {"N04"}, {}}, {true, {"R000"}, {}, {"N04"}, {"N04-J00"}},
         true},
        {"small ones on one I/O node", {true, {"R000"}, {}, {"N04"}, {"N04-J01"}},
         {true, {"R000"}, {}, {"N04"}, {"N04-J01"}}, true},
        {"N04 whole of two base partitions", {true, {"R000"}, {}, {"N04"}, {}}, {true, {"R001"}, {}, {"N04"}, {}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MhPartition* a = make(c.a);
        MhPartition* b = make(c.b);
        // Asked from both sides, because the answer must not depend on which partition is asked,
        // even when one is large and the other small. A null partner overlaps nothing.
        EXPECT_EQ(a->overlapWith(b), c.overlap);
        EXPECT_EQ(b->overlapWith(a), c.overlap);
        EXPECT_FALSE(a->overlapWith(nullptr));
        a->rel_ref("test");
        b->rel_ref("test");
    }
}

}  // namespace

// A reservation holding a partition answers its torus values from it, as the query command reads
// them; without one they are the empty values.
TEST(MhPartitionTest, AReservationsTorusValuesComeFromItsPartition) {
    // The reference from make stays with the test until the last line, after both reservations are
    // released.
    MhPartition* p = make({false, {"R000", "R001"}, {"WX-R000-R100"}, {}, {}});
    p->_id = "GN-0104-0001";
    p->_size = 1024;
    p->_connection = MH_TORUS;
    p->_shape.x = 1;
    p->_shape.y = 2;
    p->_shape.z = 1;
    auto* with = new Reservation;
    with->get_ref("test");
    with->setReservationMhPartition(p);
    auto* without = new Reservation;
    without->get_ref("test");
    struct Want {
        Reservation* r;
        int cnodes, connection;
        std::vector<int> shape;
        std::vector<std::string> bps;
        std::string name;
    };
    for (const Want& w : {Want{with, 1024, MH_TORUS, {1, 2, 1}, {"R000", "R001"}, "GN-0104-0001"},
                          Want{without, 0, MH_CONNECTION_NAV, {}, {}, ""}}) {
        // Starting at -1 shows a call that answers 0 but writes nothing, since the reservation
        // without a partition is expected to give a count of 0.
        int cnodes = -1, connection = -1;
        EXPECT_EQ(gn_get_data(w.r, SPEC_RES_MH_CNODES, &cnodes), 0);
        EXPECT_EQ(gn_get_data(w.r, SPEC_RES_MH_CONNECTION, &connection), 0);
        EXPECT_EQ(cnodes, w.cnodes);
        EXPECT_EQ(connection, w.connection);
        int* shape = nullptr;
        EXPECT_EQ(gn_get_data(w.r, SPEC_RES_MH_SHAPE, &shape), 0);
        // A shape is three integers, here 1, 2, 1. Without a partition the pointer stays null, and
        // the range becomes empty instead of reading through it.
        EXPECT_EQ(std::vector<int>(shape, shape + (shape ? 3 : 0)), w.shape);
        std::free(shape);
        char** bps = nullptr;
        EXPECT_EQ(gn_get_data(w.r, SPEC_RES_MH_BPS, &bps), 0);
        std::vector<std::string> names;
        // The ids come as an array ended by a null pointer. Each text and then the array itself
        // belong to the caller and are freed separately; a null array skips the loop.
        for (char** b = bps; b && *b; ++b) {
            names.push_back(*b);
            std::free(*b);
        }
        std::free(bps);
        EXPECT_EQ(names, w.bps);
        char* name = nullptr;
        EXPECT_EQ(gn_get_data(w.r, SPEC_RES_MH_PARTITION_NAME, &name), 0);
        // The marker keeps a null pointer apart from an empty text: a reservation without a
        // partition must give an allocated "", not null.
        EXPECT_EQ(std::string(name ? name : "(null)"), w.name);
        std::free(name);
    }
    with->rel_ref("test");
    without->rel_ref("test");
    p->rel_ref("test");
}
