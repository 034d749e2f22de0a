// The torus element classes: their identity and answers to the list machinery, a new machine,
// and how the lists hold and release their elements.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/CapturePrinter.h"
#include "support/LogText.h"
#include "torus/TorusPicture.h"
#include "log/dprintf.h"
#include "torus/MhMachine.h"

using namespace torus_picture;

namespace {

// One element class behind a common face: made new, its id set, asked its answers.
struct ClassCase {
    const char* name;
    // Hands back a new object on which nobody holds a reference yet; the caller takes one with
    // get_ref, and the matching rel_ref ends the object.
    std::function<Context*()> make;
    std::function<void(Context*, const char*)> setId;
    // The answer is an Element that the caller has to deallocate; keyText does that for the cases
    // below.
    std::function<Element*(Context*)> key;
    std::function<int(Context*)> matches;
    std::function<int(Context*)> enableRoute;
    GN_Type sub_type;
    const char* type_name;
    int encodes;  // what encode answers
};

// The id is passed as a pointer to member because the classes keep it in different fields:
// MhMachine in _name, the others in _id. T can't be deduced for certain from such a pointer when
// the field is inherited, so each call names it.
template <class T>
ClassCase classCase(const char* name, string T::*id, GN_Type sub, const char* typeName, int encodes) {
    // The values fill ClassCase by position, so this order must follow the order of its fields.
    // The setter captures id by value, since the lambda is called long after classCase has
    // returned.
    return {name,
            [] { return new T; },
            [id](Context* c, const char* v) { static_cast<T*>(c)->*id = v; },
            [](Context* c) { return static_cast<T*>(c)->key(); },
            [](Context* c) {
                // The probe is an empty text. It is asked after the id became "id-7", so it
                // differs from the key of every class but the port connection, whose key is empty
                // as well and which still has to answer 0.
                Element* probe = Element::allocate_string("");
                int rc = static_cast<T*>(c)->matches(probe);
                probe->deallocate();
                return rc;
            },
            [](Context* c) { return static_cast<T*>(c)->enableRoute(); },
            sub,
            typeName,
            encodes};
}

// The port connection has no id; its key is always empty.
ClassCase portConnectionCase() {
    // The partition id is passed only because classCase needs some string member; the setter built
    // from it is replaced next, so the field is never written through this case.
    ClassCase c = classCase<MhPortConnection>("MhPortConnection", &MhPortConnection::_partition_id,
                                              GN_MH_PORT_CONNECTION, "Context", 0);
    c.setId = [](Context*, const char*) {};
    return c;
}

// Turns a key into text and uses it up: the key is deallocated here and the caller must not touch
// it again. A null key is a failed expectation, which does not stop the test, so the function
// returns a marker text instead of going on.
std::string keyText(Element* key) {
    EXPECT_NE(key, nullptr);
    if (!key) return "<null>";
    EXPECT_EQ(key->type(), GN_STRING);
    // This string is the project's own class, not std::string; str() gives the text in standard
    // form. The text is written into v before the key is deallocated.
    string v;
    key->to_string(v);
    key->deallocate();
    return v.str();
}

TEST(MhElementTest, IdentityOfEveryClass) {
    const ClassCase cases[] = {
        classCase<MhMachine>("MhMachine", &MhMachine::_name, GN_MH_MACHINE, "MhMachine", 0),
        classCase<MhBP>("MhBP", &MhBP::_id, GN_MH_BP, "Context", 0),
        classCase<MhSwitch>("MhSwitch", &MhSwitch::_id, GN_MH_SWITCH, "Context", 1),
        classCase<MhWire>("MhWire", &MhWire::_id, GN_MH_WIRE, "Context", 0),
        classCase<MhNodeCard>("MhNodeCard", &MhNodeCard::_id, GN_MH_NODE_CARD, "Context", 0),
        classCase<MhIONode>("MhIONode", &MhIONode::_id, GN_MH_IO_NODE, "Context", 0),
        // A partition travels in its reservation's tagged form.
        classCase<MhPartition>("MhPartition", &MhPartition::_id, GN_MH_PARTITION, "MhPartition", 1),
        portConnectionCase(),
    };
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(c.name);
        Context* e = c.make();
        // Without this reference the rel_ref at the end of the round would have no count to bring
        // from 1 to 0.
        e->get_ref("test");
        EXPECT_EQ(e->type(), GN_CONTEXT);
        EXPECT_EQ(e->sub_type(), c.sub_type);
        EXPECT_STREQ(e->type_name(), c.type_name);
        // A class without an id yet still gives a key: an empty text, not a null pointer.
        EXPECT_EQ(keyText(c.key(e)), "");
        c.setId(e, "id-7");
        EXPECT_EQ(keyText(c.key(e)), c.sub_type == GN_MH_PORT_CONNECTION ? "" : "id-7");
        EXPECT_EQ(c.matches(e), 0);
        EXPECT_EQ(c.enableRoute(e), 1);
        // The stream has no socket behind it. Only the return value of encode is compared, which
        // is 1 for the switch and the partition and 0 for the other six.
        GnStream out(nullptr, false);
        EXPECT_EQ(e->encode(out), c.encodes);
        // The factory makes the class of the code.
        Context* made = Context::allocate_context(c.sub_type);
        // An assertion rather than an expectation, since the next lines go through the pointer.
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->sub_type(), c.sub_type);
        // Taking and dropping one reference is how an object fresh from the factory is disposed
        // of.
        made->get_ref("test");
        made->rel_ref("test");
        e->rel_ref("test");
    }
}

TEST(MhElementTest, NewMachineAndBasePartitionStartEmpty) {
    MhMachine m;
    EXPECT_EQ(m._bp_list._list.count, 0);
    EXPECT_EQ(m._switch_list._list.count, 0);
    EXPECT_EQ(m._wire_list._list.count, 0);
    EXPECT_EQ(m._partition_list._list.count, 0);
    // All four sizes start at zero in each dimension, while the base partitions per cell, checked
    // next, start at 1.
    for (const Size3D* s : {&m._bp_size, &m._cell_size, &m._size, &m._size_in_cells}) {
        EXPECT_EQ(s->x, 0);
        EXPECT_EQ(s->y, 0);
        EXPECT_EQ(s->z, 0);
    }
    EXPECT_EQ(m._bps_per_cell.x, 1);
    EXPECT_EQ(m._bps_per_cell.y, 1);
    EXPECT_EQ(m._bps_per_cell.z, 1);
    for (const string* s : {&m._mloader_image, &m._mhrts_image, &m._linux_image, &m._ramdisk_image, &m._cn_load_image,
                            &m._io_load_image, &m._linux_mode_mloader_image, &m._linux_mode_cn_load_image,
                            &m._linux_mode_io_load_image, &m._name})
        EXPECT_TRUE(s->empty());
    EXPECT_FALSE(m._initialized);
    EXPECT_EQ(m._job_count, 0);
    EXPECT_EQ(m._running_job_count, 0);
    EXPECT_EQ(m._min_partition_size, 0);

    MhBP bp;
    EXPECT_EQ(bp.enableRoute(), 1);
    // enableRoute answers from this field, which is 1 in a new element, so clearing it is enough
    // to keep the element out of a routed list.
    bp._route = 0;
    EXPECT_EQ(bp.enableRoute(), 0);
    EXPECT_EQ(bp.get_real_memory(), 0);
    // The setter takes a memory size code and get_real_memory answers the amount as a number: 0
    // before any code is set, 2048 after RM_MEMSIZE_2048.
    bp.basePartitionCnodeMemory(RM_MEMSIZE_2048);
    EXPECT_EQ(bp.get_real_memory(), 2048);
    MhPartition p;
    EXPECT_EQ(p._switches._owns_elements, 1);
    EXPECT_EQ(p._count_table, nullptr);
    EXPECT_EQ(p._shape.x + p._shape.y + p._shape.z, 0);
}

// The setters take RM_ codes and the fields hold MH_ codes. Each pair is compared by name, so a
// change in either enumeration that breaks the correspondence for a value used here shows up.
TEST(MhElementTest, SettersStoreTheProgramsCodes) {
    MhBP bp;
    bp.basePartitionState(RM_BP_MISSING);
    bp.currentPartitionState(RM_PARTITION_READY);
    EXPECT_EQ(bp._state, MH_BP_MISSING);
    EXPECT_EQ(bp._partition_state, MH_PARTITION_READY);
    MhNodeCard nc;
    nc.mhNodeCardState(RM_NODECARD_DOWN);
    nc.mhNodeCardQuarter(RM_Q3);
    nc.currentPartitionState(RM_PARTITION_ERROR);
    EXPECT_EQ(nc._state, MH_NODE_CARD_DOWN);
    EXPECT_EQ(nc._quarter, MH_Q3);
    EXPECT_EQ(nc._partition_state, MH_PARTITION_ERROR);
    MhSwitch sw;
    sw.mhSwitchState(RM_SWITCH_ERROR);
    sw.mhSwitchDimension(RM_DIM_Z);
    EXPECT_EQ(sw._state, MH_SWITCH_ERROR);
    EXPECT_EQ(sw._dimension, MH_DIM_Z);
    MhWire w;
    w.mhWireState(RM_WIRE_NAV);
    w.currentPartitionState(RM_PARTITION_DEALLOCATING);
    EXPECT_EQ(w._state, MH_WIRE_NAV);
    EXPECT_EQ(w._partition_state, MH_PARTITION_DEALLOCATING);
    MhPortConnection pc;
    pc.fromSwitchPort(RM_PORT_S4);
    pc.toSwitchPort(RM_PORT_S1);
    pc.currentPartitionState(RM_PARTITION_CONFIGURING);
    EXPECT_EQ(pc._from_port, MH_PORT_S4);
    EXPECT_EQ(pc._to_port, MH_PORT_S1);
    EXPECT_EQ(pc._partition_state, MH_PARTITION_CONFIGURING);
}

TEST(MhElementTest, BasePartitionHeldElsewhereOutlivesItsMachine) {
    ScopedCapture cap(D_REFCOUNT);
    MhMachine* m = machine();
    // The second base partition is R001. The pointer carries no reference of its own, so the list
    // holds the only one until the next line raises the count to 2.
    MhBP* held = elementsOf(m->_bp_list)[1];
    held->get_ref("holder");
    // Borrowed from the held base partition without a reference, so it may be used only until held
    // is released.
    MhNodeCard* nc = elementsOf(held->_node_card_list)[0];
    m->rel_ref("test");
    // Still whole: its node cards and their I/O nodes are there.
    EXPECT_EQ(held->_id, "R001");
    EXPECT_EQ(held->display_ref(), 1);
    EXPECT_EQ(nc->_full_name, "R001-N00");
    EXPECT_EQ(elementsOf(nc->_io_node_list).size(), 2u);
    // A copy of the log, taken before the capture is cleared. It also covers the building of the
    // machine, which drops no node card, so the count of 2 below comes from the release alone.
    const std::string log = cap->all();
    EXPECT_TRUE(has(log, "-REF(MhBP): R001: count decremented to 1, label void ContextList<Object>::clearList() "
                         "[with Object = MhBP]."));
    EXPECT_TRUE(has(log, "-REF(MhBP): R000: count decremented to 0, label void ContextList<Object>::clearList() "
                         "[with Object = MhBP]."));
    // Only R000's two node cards went.
    EXPECT_EQ(count(log, "-REF(MhNodeCard)"), 2);
    // Clearing makes the next count cover only the release of R001: two node cards again, not four
    // in total.
    cap->clear();
    held->rel_ref("holder");
    EXPECT_TRUE(has(cap->all(), "-REF(MhBP): R001: count decremented to 0, label holder."));
    EXPECT_EQ(count(cap->all(), "-REF(MhNodeCard)"), 2);
}

TEST(MhElementTest, BasePartitionReleasesNodeCardsInOrderEachWithItsIONodesFirst) {
    ScopedCapture cap(D_REFCOUNT);
    MhBP* bp = basePartition("R000", 0, MH_BP_UP);
    bp->get_ref("test");
    // Drops the lines from building the base partition, so only those of the release are searched.
    cap->clear();
    bp->rel_ref("test");
    // The label names the list method that dropped the reference. Lists inside a base partition
    // empty through destroy, whereas the machine's own list in the test above went through
    // clearList.
    const std::string destroyIon =
        ", label void ContextList<Object>::destroy(typename UiList<Element>::cursor_t&) [with Object = MhIONode].";
    const std::string destroyNc =
        ", label void ContextList<Object>::destroy(typename UiList<Element>::cursor_t&) [with Object = MhNodeCard].";
    // N00 has two I/O nodes and N04 has one, so the J00 line is expected twice, once ahead of each
    // card. The line of the base partition itself comes after everything it held.
    EXPECT_TRUE(inOrder(cap->all(), {
                                        "-REF(MhIONode): J00: count decremented to 0" + destroyIon,
                                        "-REF(MhIONode): J01: count decremented to 0" + destroyIon,
                                        "-REF(MhNodeCard): N00: count decremented to 0" + destroyNc,
                                        "-REF(MhIONode): J00: count decremented to 0" + destroyIon,
                                        "-REF(MhNodeCard): N04: count decremented to 0" + destroyNc,
                                        "-REF(MhBP): R000: count decremented to 0, label test.",
                                    }))
        << cap->all();
}

// An I/O node that, as it goes, looks at the node card it was released by.
class ProbeIONode : public MhIONode {
public:
    // Both pointers are borrowed: the card must still be whole when this node is destroyed, and
    // the text must outlive both.
    ProbeIONode(MhNodeCard* card, std::string* seen) : card_(card), seen_(seen) {}
    // Reads two texts of the card during destruction, which is valid only while the card has not
    // yet destroyed its own members.
    ~ProbeIONode() override { *seen_ = card_->_full_name.str() + "|" + card_->_partition_id.str(); }

private:
    MhNodeCard* card_;
    std::string* seen_;
};

TEST(MhElementTest, NodeCardReleasesItsIONodesBeforeItsOwnTexts) {
    std::string seen;
    auto* nc = new MhNodeCard;
    nc->get_ref("test");
    nc->_full_name = "R000-N08";
    nc->_partition_id = "P-small";
    UiList<MhIONode>::cursor_t c = nullptr;
    // The test takes no reference on the probe, so the list alone keeps it alive and the release
    // of the card destroys it. If the probe were never destroyed, seen would stay empty and the
    // comparison would fail.
    nc->_io_node_list.insert_last(new ProbeIONode(nc, &seen), c);
    nc->rel_ref("test");
    EXPECT_EQ(seen, "R000-N08|P-small");
}

}  // namespace
