/*
 * Builds a sample machine as a tree of heap objects and compares two such trees with gtest checks.
 * machine() calls the smaller builders, which allocate one component, fill it and put its children
 * in its lists, so ownership moves upward to the machine. The comparers go down the same tree in
 * the same order, with the expected side first and the one read back second. Lists are matched by
 * position, so a copy must keep their order. A size that differs ends just the comparer it is
 * found in; its caller goes on. A field added to a component needs a value in its builder and a
 * line in its comparer.
 */
#ifndef GANTREL_TESTS_TORUS_TORUSPICTURE_H
#define GANTREL_TESTS_TORUS_TORUSPICTURE_H

// A torus machine with every field set to a value of its own: two base partitions with node
// cards and I/O nodes, two switches with port connections, four wires and one partition with a
// switch record; and the checks that a machine read back carries all of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "torus/MhMachine.h"

namespace torus_picture {

inline void setSize(Size3D& s, int x, int y, int z) {
    s.x = x;
    s.y = y;
    s.z = z;
}

// The full name joins the three ids: R000, N00 and J00 give R000-N00-J00. The partition id comes
// from the node's own id, which makes it differ from that of the card above it. The caller owns
// the new object until it goes into a list.
inline MhIONode* ioNode(const char* bp, const char* nc, const char* id, const char* ip) {
    auto* n = new MhIONode;
    n->_id = id;
    n->_node_card_id = nc;
    n->_full_name = string(bp) + "-" + nc + "-" + id;
    n->_ip_address = ip;
    n->_partition_id = string("P-") + id;
    n->_partition_state = MH_PARTITION_READY;
    return n;
}

// ioNodes is both recorded as the count and used to build the list, so the two agree in the
// sample.
inline MhNodeCard* nodeCard(const char* bp, const char* id, int ioNodes, mh_quarter_t q) {
    auto* nc = new MhNodeCard;
    nc->_id = id;
    nc->_bp_id = bp;
    nc->_full_name = string(bp) + "-" + id;
    nc->_state = MH_NODE_CARD_ERROR;
    nc->_quarter = q;
    nc->_io_node_count = ioNodes;
    nc->_partition_id = string("P-") + id;
    nc->_partition_state = MH_PARTITION_CONFIGURING;
    nc->_sub_divided_busy = 1;
    // insert_last wants a cursor to work with; its value is not used here.
    UiList<MhIONode>::cursor_t c = nullptr;
    for (int i = 0; i < ioNodes; ++i) {
        string ion = string("J0") + string(i);
        // The quarter and the position of the node go into the address, so the I/O nodes within
        // one base partition differ. The cards of the other base partition use the same quarters
        // and repeat the addresses.
        string ip = string("10.0.") + string(q) + "." + string(i + 1);
        nc->_io_node_list.insert_last(ioNode(bp, id, ion.c_str(), ip.c_str()), c);
    }
    return nc;
}

// x is expected to be 0 or 1 and drives most of the numbers, so that the two base partitions
// differ. For 0 the result is drained 1, busy 0 and a minimum size of 32; for 1 it is drained 0,
// busy 1 and 33.
inline MhBP* basePartition(const char* id, int x, mh_bp_state_t state) {
    auto* bp = new MhBP;
    bp->_id = id;
    bp->_state = state;
    setSize(bp->_bridge_location, x, 0, 0);
    // Mirrors the bridge location: x = 0 gives 0 there and 1 here. The two fields are never equal,
    // so a reader that mixes them up is noticed.
    setSize(bp->_location, 1 - x, 0, 0);
    bp->_partition_id = string("P-") + id;
    bp->_partition_state = MH_PARTITION_BUSY;
    bp->_sub_divided_busy = x;
    bp->_drained = 1 - x;
    // The sum over the two node cards added below, 2 + 1.
    bp->_io_node_count = 3;
    bp->_min_partition_size = 32 + x;
    // Set through the method, from the control system's memory code; expectSameBP reads the result
    // back with get_real_memory.
    bp->basePartitionCnodeMemory(x ? RM_MEMSIZE_1024 : RM_MEMSIZE_512);
    UiList<MhNodeCard>::cursor_t c = nullptr;
    bp->_node_card_list.insert_last(nodeCard(id, "N00", 2, MH_Q1), c);
    bp->_node_card_list.insert_last(nodeCard(id, "N04", 1, MH_Q2), c);
    return bp;
}

// The two ports are different in both connections that torusSwitch makes, so exchanged ends would
// show in the comparison.
inline MhPortConnection* connection(mh_port_t from, mh_port_t to, const char* partition) {
    auto* pc = new MhPortConnection;
    pc->_from_port = from;
    pc->_to_port = to;
    pc->_partition_id = partition;
    pc->_partition_state = MH_PARTITION_DEALLOCATING;
    return pc;
}

// Both connections are the same for any switch, S0 to S2 and S3 to S1; the switches differ in
// their ids and in the base partition they belong to.
inline MhSwitch* torusSwitch(const char* id, const char* bp, mh_switch_dimension_t dim) {
    auto* sw = new MhSwitch;
    sw->_id = id;
    sw->_bp_id = bp;
    sw->_dimension = dim;
    sw->_state = MH_SWITCH_MISSING;
    UiList<MhPortConnection>::cursor_t c = nullptr;
    sw->_connection_list.insert_last(connection(MH_PORT_S0, MH_PORT_S2, "P-big"), c);
    sw->_connection_list.insert_last(connection(MH_PORT_S3, MH_PORT_S1, "P-big"), c);
    return sw;
}

// Takes the ends in the order component, port, component, port. The state and the partition are
// the same for all wires, so it is the ids and the ends that tell them apart.
inline MhWire* wire(const char* id, const char* from, mh_port_t fp, const char* to, mh_port_t tp) {
    auto* w = new MhWire;
    w->_id = id;
    w->_state = MH_WIRE_DOWN;
    w->_from_component = from;
    w->_from_port = fp;
    w->_to_component = to;
    w->_to_port = tp;
    w->_partition_id = "P-big";
    w->_partition_state = MH_PARTITION_ERROR;
    return w;
}

// The values are chosen to be seen in a comparison, not to describe a partition that could run.
// Node cards and I/O node names are filled although _small is 0, because a list that is empty on
// both sides would compare equal even if it were never carried over.
inline MhPartition* partition() {
    auto* p = new MhPartition;
    p->_id = "P-big";
    p->_state = MH_PARTITION_READY;
    p->_bp_ids.insert("R000");
    p->_bp_ids.insert("R001");
    p->_wire_ids.insert("W0");
    p->_wire_ids.insert("W1");
    p->_node_card_ids.insert("N00");
    p->_users.insert("alice");
    p->_users.insert("bob");
    p->_connection = MH_TORUS;
    p->_node_mode = MH_VIRTUAL_NODE;
    p->_owner = "root";
    p->_mloader_image = "ml";
    p->_blrts_image = "blrts";
    p->_linux_image = "linux";
    p->_ramdisk_image = "ramdisk";
    p->_description = gn_mh_partition;
    p->_small = 0;
    p->_size = 1024;
    setSize(p->_shape, 2, 1, 1);
    p->_ionode_count = 6;
    p->_cnload_image = "cn";
    p->_ioload_image = "io";
    p->_ionode_names.insert("N00-J00");
    p->_partition_type = 4;
    p->_linux_mloader_image = "lml";
    p->_linux_cnload_image = "lcn";
    p->_linux_ioload_image = "lio";
    // A new switch object with the same id as one in the machine's own list, not a shared pointer,
    // so the two lists can each own what they hold.
    UiList<MhSwitch>::cursor_t c = nullptr;
    p->_switches.insert_last(torusSwitch("S-X-R000", "R000", MH_DIM_X), c);
    return p;
}

// The sample machine, held once by the caller.
inline MhMachine* machine() {
    auto* m = new MhMachine;
    // Takes the reference that the caller later has to give back; the label names its holder.
    m->get_ref("test");
    m->_name = "MH-sample";
    setSize(m->_bp_size, 8, 8, 8);
    setSize(m->_cell_size, 8, 8, 8);
    // Three different numbers, so that exchanged axes are noticed. The size below, 2 x 1 x 1, fits
    // the two base partitions side by side along X.
    setSize(m->_bps_per_cell, 1, 2, 3);
    setSize(m->_size, 2, 1, 1);
    setSize(m->_size_in_cells, 2, 4, 5);
    m->_mloader_image = "i-ml";
    m->_mhrts_image = "i-rts";
    m->_linux_image = "i-linux";
    m->_ramdisk_image = "i-ram";
    m->_cn_load_image = "i-cn";
    m->_io_load_image = "i-io";
    m->_linux_mode_mloader_image = "i-lml";
    m->_linux_mode_cn_load_image = "i-lcn";
    m->_linux_mode_io_load_image = "i-lio";
    m->_job_count = 7;
    m->_running_job_count = 3;
    m->_min_partition_size = 32;
    // A fixed time and not the clock, so the sample is the same in each run.
    m->_last_update = 1700000000;
    UiList<MhBP>::cursor_t b = nullptr;
    m->_bp_list.insert_last(basePartition("R000", 0, MH_BP_UP), b);
    m->_bp_list.insert_last(basePartition("R001", 1, MH_BP_ERROR), b);
    UiList<MhSwitch>::cursor_t s = nullptr;
    m->_switch_list.insert_last(torusSwitch("S-X-R000", "R000", MH_DIM_X), s);
    m->_switch_list.insert_last(torusSwitch("S-X-R001", "R001", MH_DIM_X), s);
    UiList<MhWire>::cursor_t w = nullptr;
    // Two pairs of wires between the two switches: S4 to S3 and S5 to S2, once in each direction.
    // W0 and W1 are the ones the partition lists among its wires.
    m->_wire_list.insert_last(wire("W0", "S-X-R000", MH_PORT_S4, "S-X-R001", MH_PORT_S3), w);
    m->_wire_list.insert_last(wire("W1", "S-X-R001", MH_PORT_S4, "S-X-R000", MH_PORT_S3), w);
    m->_wire_list.insert_last(wire("W2", "S-X-R000", MH_PORT_S5, "S-X-R001", MH_PORT_S2), w);
    m->_wire_list.insert_last(wire("W3", "S-X-R001", MH_PORT_S5, "S-X-R000", MH_PORT_S2), w);
    UiList<MhPartition>::cursor_t p = nullptr;
    m->_partition_list.insert_last(partition(), p);
    return m;
}

template <class T>
std::vector<T*> elementsOf(ContextList<T>& l) {
    // A null cursor starts at the head, and next answers null at the end. The pointers are
    // borrowed: the list keeps its elements, so the vector must not outlive it. The list is taken
    // by a reference that is not const, which is why the comparers take their arguments that way
    // too.
    std::vector<T*> out;
    typename UiList<T>::cursor_t c = nullptr;
    for (T* e = l._list.next(c); e; e = l._list.next(c)) out.push_back(e);
    return out;
}

inline void expectSize(const Size3D& a, const Size3D& b) {
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.z, b.z);
}

inline void expectTexts(const Vector<string>& a, const Vector<string>& b) {
    // Ends this function on a difference in size, so the loop below cannot index past the shorter
    // list. The texts are compared in order; the same ids in another order do not match.
    ASSERT_EQ(a.size(), b.size());
    for (int i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]);
}

inline void expectSameSwitch(MhSwitch& a, MhSwitch& b) {
    EXPECT_EQ(a._id, b._id);
    EXPECT_EQ(a._state, b._state);
    EXPECT_EQ(a._bp_id, b._bp_id);
    EXPECT_EQ(a._dimension, b._dimension);
    auto ca = elementsOf(a._connection_list), cb = elementsOf(b._connection_list);
    // The connections are read in pairs below, so a difference in number has to stop here before
    // cb is indexed.
    ASSERT_EQ(ca.size(), cb.size());
    for (size_t i = 0; i < ca.size(); ++i) {
        EXPECT_EQ(ca[i]->_from_port, cb[i]->_from_port);
        EXPECT_EQ(ca[i]->_to_port, cb[i]->_to_port);
        EXPECT_EQ(ca[i]->_partition_id, cb[i]->_partition_id);
        EXPECT_EQ(ca[i]->_partition_state, cb[i]->_partition_state);
    }
}

inline void expectSameBP(MhBP& a, MhBP& b) {
    EXPECT_EQ(a._id, b._id);
    EXPECT_EQ(a._state, b._state);
    expectSize(a._bridge_location, b._bridge_location);
    expectSize(a._location, b._location);
    EXPECT_EQ(a._partition_id, b._partition_id);
    EXPECT_EQ(a._partition_state, b._partition_state);
    EXPECT_EQ(a._sub_divided_busy, b._sub_divided_busy);
    EXPECT_EQ(a._drained, b._drained);
    EXPECT_EQ(a._io_node_count, b._io_node_count);
    EXPECT_EQ(a._min_partition_size, b._min_partition_size);
    // Compares the memory through its getter, the counterpart of the setter used in basePartition.
    EXPECT_EQ(a.get_real_memory(), b.get_real_memory());
    auto na = elementsOf(a._node_card_list), nb = elementsOf(b._node_card_list);
    // Card lists and, inside the loop, I/O node lists are guarded by their sizes in the same way.
    // A difference at either level skips the remaining cards of this base partition, while the
    // other base partitions are still compared.
    ASSERT_EQ(na.size(), nb.size());
    for (size_t i = 0; i < na.size(); ++i) {
        MhNodeCard &x = *na[i], &y = *nb[i];
        EXPECT_EQ(x._id, y._id);
        EXPECT_EQ(x._full_name, y._full_name);
        EXPECT_EQ(x._bp_id, y._bp_id);
        EXPECT_EQ(x._state, y._state);
        EXPECT_EQ(x._quarter, y._quarter);
        EXPECT_EQ(x._io_node_count, y._io_node_count);
        EXPECT_EQ(x._partition_id, y._partition_id);
        EXPECT_EQ(x._partition_state, y._partition_state);
        EXPECT_EQ(x._sub_divided_busy, y._sub_divided_busy);
        auto ia = elementsOf(x._io_node_list), ib = elementsOf(y._io_node_list);
        ASSERT_EQ(ia.size(), ib.size());
        for (size_t k = 0; k < ia.size(); ++k) {
            EXPECT_EQ(ia[k]->_id, ib[k]->_id);
            EXPECT_EQ(ia[k]->_full_name, ib[k]->_full_name);
            EXPECT_EQ(ia[k]->_node_card_id, ib[k]->_node_card_id);
            EXPECT_EQ(ia[k]->_ip_address, ib[k]->_ip_address);
            EXPECT_EQ(ia[k]->_partition_id, ib[k]->_partition_id);
            EXPECT_EQ(ia[k]->_partition_state, ib[k]->_partition_state);
        }
    }
}

inline void expectSamePartition(MhPartition& a, MhPartition& b) {
    EXPECT_EQ(a._id, b._id);
    EXPECT_EQ(a._state, b._state);
    expectTexts(a._bp_ids, b._bp_ids);
    expectTexts(a._wire_ids, b._wire_ids);
    expectTexts(a._node_card_ids, b._node_card_ids);
    expectTexts(a._users, b._users);
    EXPECT_EQ(a._connection, b._connection);
    EXPECT_EQ(a._node_mode, b._node_mode);
    EXPECT_EQ(a._owner, b._owner);
    EXPECT_EQ(a._mloader_image, b._mloader_image);
    EXPECT_EQ(a._blrts_image, b._blrts_image);
    EXPECT_EQ(a._linux_image, b._linux_image);
    EXPECT_EQ(a._ramdisk_image, b._ramdisk_image);
    EXPECT_EQ(a._description, b._description);
    EXPECT_EQ(a._small, b._small);
    EXPECT_EQ(a._size, b._size);
    expectSize(a._shape, b._shape);
    EXPECT_EQ(a._ionode_count, b._ionode_count);
    EXPECT_EQ(a._cnload_image, b._cnload_image);
    EXPECT_EQ(a._ioload_image, b._ioload_image);
    expectTexts(a._ionode_names, b._ionode_names);
    EXPECT_EQ(a._partition_type, b._partition_type);
    EXPECT_EQ(a._linux_mloader_image, b._linux_mloader_image);
    EXPECT_EQ(a._linux_cnload_image, b._linux_cnload_image);
    EXPECT_EQ(a._linux_ioload_image, b._linux_ioload_image);
    // Looks at b alone: the partition read back made its own switch records, so its list must be
    // marked as the owner whatever the flag in a says.
    EXPECT_EQ(b._switches._owns_elements, 1);
    auto sa = elementsOf(a._switches), sb = elementsOf(b._switches);
    ASSERT_EQ(sa.size(), sb.size());
    for (size_t i = 0; i < sa.size(); ++i) expectSameSwitch(*sa[i], *sb[i]);
}

// Every field of `a` in `b`, and the base partitions of `b` those of `a` whose ids are listed
// in `bps` (all when null).
inline void expectSameMachine(MhMachine& a, MhMachine& b, const std::vector<std::string>* bps = nullptr) {
    EXPECT_EQ(a._name, b._name);
    expectSize(a._bp_size, b._bp_size);
    expectSize(a._cell_size, b._cell_size);
    expectSize(a._bps_per_cell, b._bps_per_cell);
    expectSize(a._size, b._size);
    expectSize(a._size_in_cells, b._size_in_cells);
    EXPECT_EQ(a._mloader_image, b._mloader_image);
    EXPECT_EQ(a._mhrts_image, b._mhrts_image);
    EXPECT_EQ(a._linux_image, b._linux_image);
    EXPECT_EQ(a._ramdisk_image, b._ramdisk_image);
    EXPECT_EQ(a._cn_load_image, b._cn_load_image);
    EXPECT_EQ(a._io_load_image, b._io_load_image);
    EXPECT_EQ(a._linux_mode_mloader_image, b._linux_mode_mloader_image);
    EXPECT_EQ(a._linux_mode_cn_load_image, b._linux_mode_cn_load_image);
    EXPECT_EQ(a._linux_mode_io_load_image, b._linux_mode_io_load_image);
    EXPECT_EQ(a._job_count, b._job_count);
    EXPECT_EQ(a._running_job_count, b._running_job_count);
    EXPECT_EQ(a._min_partition_size, b._min_partition_size);
    EXPECT_EQ(a._last_update, b._last_update);
    // Picks from a the base partitions that b should hold. With bps naming just R001, want has one
    // element and b must list exactly that one. The order is that of a, not of bps, and an id in
    // bps that a does not have is passed over without a failure.
    std::vector<MhBP*> want;
    for (MhBP* bp : elementsOf(a._bp_list))
        if (!bps || std::find(bps->begin(), bps->end(), bp->_id.str()) != bps->end()) want.push_back(bp);
    auto got = elementsOf(b._bp_list);
    // From here on, a difference in the size of a list ends the whole comparison, so later lists
    // are not reported once an earlier one has failed.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) expectSameBP(*want[i], *got[i]);
    // The choice in bps does not reach the switches, wires and partitions: these must all be there
    // even when b holds a part of the base partitions.
    auto sa = elementsOf(a._switch_list), sb = elementsOf(b._switch_list);
    ASSERT_EQ(sa.size(), sb.size());
    for (size_t i = 0; i < sa.size(); ++i) expectSameSwitch(*sa[i], *sb[i]);
    auto wa = elementsOf(a._wire_list), wb = elementsOf(b._wire_list);
    ASSERT_EQ(wa.size(), wb.size());
    for (size_t i = 0; i < wa.size(); ++i) {
        EXPECT_EQ(wa[i]->_id, wb[i]->_id);
        EXPECT_EQ(wa[i]->_state, wb[i]->_state);
        EXPECT_EQ(wa[i]->_from_component, wb[i]->_from_component);
        EXPECT_EQ(wa[i]->_from_port, wb[i]->_from_port);
        EXPECT_EQ(wa[i]->_to_component, wb[i]->_to_component);
        EXPECT_EQ(wa[i]->_to_port, wb[i]->_to_port);
        EXPECT_EQ(wa[i]->_partition_id, wb[i]->_partition_id);
        EXPECT_EQ(wa[i]->_partition_state, wb[i]->_partition_state);
    }
    auto pa = elementsOf(a._partition_list), pb = elementsOf(b._partition_list);
    ASSERT_EQ(pa.size(), pb.size());
    for (size_t i = 0; i < pa.size(); ++i) expectSamePartition(*pa[i], *pb[i]);
}

}  // namespace torus_picture

#endif
