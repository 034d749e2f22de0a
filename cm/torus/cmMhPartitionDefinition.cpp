// A new torus partition (cm/model/cmMhPartition.h): made from the wirings the scheduler chose,
// then defined in the control system for the step that starts on it.

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "cm/model/cmMhBP.h"
#include "cm/model/cmMhPartition.h"
#include "cm/model/cmStep.h"
#include "cm/torus/MhBridgeCalls.h"
#include "cm/torus/cmMhMachine.h"
#include "cm/torus/cmMhSwitch.h"
#include "cm/torus/cmMhWire.h"
#include "cm/torus/cmMhWiring.h"
#include "log/dprintf.h"
#include "trans/PeerIdentity.h"
#include "util/cstr.h"

namespace {

// A text for rm_set_data, which copies it.
char* in(const string& s) { return const_cast<char*>(s.c_str()); }

}  // namespace

// Collects the BPs, wires and switches that the three wirings cover; addPartition later sends the
// BP ids and switches gathered here. Nothing is cleared first, so the lists are expected to be
// empty, and `_machine` must be set.
void cmMhPartition::setWiring(cmMhWiring& wx, cmMhWiring& wy, cmMhWiring& wz, bool extraSplitWires) {
    const std::vector<int> xs = wx.positions(), ys = wy.positions(), zs = wz.positions();
    dprintfx(D_FULLDEBUG, "MH: cmMhPartition::setWiring() wiringX = %s\n", wx.toString(false).c_str());
    dprintfx(D_FULLDEBUG, "MH: cmMhPartition::setWiring() wiringY = %s\n", wy.toString(false).c_str());
    dprintfx(D_FULLDEBUG, "MH: cmMhPartition::setWiring() wiringZ = %s\n", wz.toString(false).c_str());

    const int X = _machine->_size.x, Y = _machine->_size.y;
    _machine_generation = _machine->generation;
    for (int x : xs)
        for (int y : ys)
            for (int z : zs) {
                // BPs are stored with x running fastest, then y, then z. With X = 4 and Y = 2,
                // position (1, 1, 1) is entry 1 + 4 * 1 + 4 * 2 * 1 = 13. The positions must lie
                // inside the machine.
                cmMhBP* bp = _machine->BPs[static_cast<size_t>(x + X * y + X * Y * z)];
                _bps.push_back(bp);
                _bp_ids.insert(bp->_id);
            }

    std::vector<int> xOrder;
    // Extra split wires concern the X lines alone; Y and Z follow the order of their own wiring.
    if (extraSplitWires)
        _machine->wireOrderWithExtraSplitWires(wx, xs, xOrder);
    else
        xOrder = wx.wire_order;

    // The switches passed between consecutive wires of the line's order, then its wires.
    auto takeLine = [this](const cmMhMachine::WireList& line, const std::vector<int>& order) {
        // Pairs are neighbours in the order, not in the line: {2, 0, 1} gives 2 to 0 and 0 to 1.
        // An order of one wire or none passes no switch.
        for (size_t k = 1; k < order.size(); ++k)
            updateSwitches(line[static_cast<size_t>(order[k - 1])], line[static_cast<size_t>(order[k])]);
        for (int o : order) {
            cmMhWire* w = line[static_cast<size_t>(o)];
            _wires.push_back(w);
            _wire_ids.insert(w->_id);
        }
    };
    // A line is fixed by its two other coordinates, so each dimension is walked over the product
    // of those: xs {0, 1} and ys {0, 1} give four Z lines, all with the same wire order.
    for (int x : xs)
        for (int y : ys) takeLine(_machine->wireLine(MH_DIM_Z, x, y), wz.wire_order);
    for (int x : xs)
        for (int z : zs) takeLine(_machine->wireLine(MH_DIM_Y, x, z), wy.wire_order);
    for (int y : ys)
        for (int z : zs) takeLine(_machine->wireLine(MH_DIM_X, y, z), xOrder);

    // From here on the result is just logged. A null cursor starts at the head of a list, and the
    // inner one is declared per switch so that each connection list is walked from its start.
    UiList<MhSwitch>::cursor_t c = nullptr;
    for (MhSwitch* s = _switches._list.next(c); s; s = _switches._list.next(c)) {
        dprintfx(D_SCHED, "MH: cmMhPartition::setWiring() Switch id = %s bp_id = %s dim = %s\n", s->_id.c_str(),
                 s->_bp_id.c_str(), enum_to_string(s->_dimension));
        UiList<MhPortConnection>::cursor_t pc = nullptr;
        for (MhPortConnection* k = s->_connection_list._list.next(pc); k; k = s->_connection_list._list.next(pc))
            dprintfx(D_FULLDEBUG, "MH: cmMhPartition::setWiring()   connection: from=%s to=%s\n",
                     enum_to_string(k->_from_port), enum_to_string(k->_to_port));
    }
}

// Notes the passage through the switch between two consecutive wires. When `in` ends at a BP or
// `out` starts at one, no switch is passed and nothing is noted. The switch is the one where `in`
// ends; that of `out` is tested for presence but not compared, so the caller must hand over wires
// that follow each other.
void cmMhPartition::updateSwitches(cmMhWire* in, cmMhWire* out) {
    if (in->isToBP() || out->isFromBP()) return;
    cmMhSwitch* through = in->toSwitch();
    if (!through || !out->fromSwitch()) return;

    MhSwitch* record = nullptr;
    UiList<MhSwitch>::cursor_t c = nullptr;
    // The search goes by id, so a switch passed several times keeps one record that gathers all
    // its connections.
    for (MhSwitch* s = _switches._list.next(c); s && !record; s = _switches._list.next(c))
        if (s->_id == through->_id) record = s;
    if (!record) {
        // The partition's own record of the switch: the list owns and counts it; its
        // connection list counts its connections and never deletes one.
        cmMhSwitch* made = new cmMhSwitch;
        made->_id = through->_id;
        made->_bp_id = through->_bp_id;
        made->_dimension = through->_dimension;
        UiList<MhSwitch>::cursor_t at = nullptr;
        _switches.insert_last(made, at);
        record = made;
    }
    MhPortConnection* pass = new MhPortConnection;
    // Seen from inside the switch, the path enters where `in` arrives and leaves where `out`
    // starts. That is why the from port is filled from a wire's to port, and the reverse.
    pass->_from_port = in->_to_port;
    pass->_to_port = out->_from_port;
    UiList<MhPortConnection>::cursor_t at = nullptr;
    record->_connection_list.insert_last(pass, at);
}

// Fills a control-system record, registers it under an id not yet taken, then sets the boot option
// and loads the resources. The BP and switch lists must be filled beforehand, since the helpers
// send what they hold. A null step is allowed: it counts as an HPC partition and is logged with an
// empty id.
MhManager::return_codes cmMhPartition::addPartition(cmStep* step) {
    static const char* const fn = "MhManager::return_codes cmMhPartition::addPartition(cmStep*)";
    const StepVars* vars = step ? step->stepVars() : nullptr;
    const int type = vars ? vars->mh_partition_type : MH_PARTITION_HPC;
    const char* const stepId = step ? step->id().c_str() : "";

    // The owner is the account the central manager runs under; without its name nothing is
    // sent.
    string owner;
    if (!PeerIdentity::userName(getuid(), owner)) {
        dprintfx(D_ALWAYS, "MH: ERROR in %s: the process user (uid %u) has no password entry\n", fn,
                 static_cast<unsigned>(getuid()));
        return MhManager::ERROR;
    }

    rm_partition* record = nullptr;
    if (int rc = mhbridge::newPartition(&record)) {
        dprintfx(D_ALWAYS, "MH: ERROR - Failed to allocate new rm_partition, rc=%d\n", rc);
        return MhManager::ERROR;
    }
    // Serves the errors that occur while `record` is still held; it must not be used once the
    // record has been given back.
    auto fail = [&record]() {
        mhbridge::freePartition(record);
        return MhManager::ERROR;
    };

    int connection = MhConnection_t_to_rm(_connection);
    // The codes are summed and tested after the last datum, so one refusal does not stop the
    // following calls but keeps the record from being registered.
    int rc = mhbridge::setData(record, RM_PartitionUserName, in(owner));
    rc += mhbridge::setData(record, RM_PartitionConnection, &connection);
    const bool linuxMode = type == MH_PARTITION_HTC_LINUX_SMP;
    if (linuxMode && (_linux_mloader_image.empty() || _linux_cnload_image.empty() || _linux_ioload_image.empty())) {
        dprintfx(D_ALWAYS, "MH: %s: The bridge configuration file does not contain all required parameter.\n", fn);
        return fail();
    }
    rc += mhbridge::setData(record, RM_PartitionMloaderImg, in(linuxMode ? _linux_mloader_image : _mloader_image));
    rc += mhbridge::setData(record, RM_PartitionCnloadImg, in(linuxMode ? _linux_cnload_image : _cnload_image));
    rc += mhbridge::setData(record, RM_PartitionIoloadImg, in(linuxMode ? _linux_ioload_image : _ioload_image));
    rc += mhbridge::setData(record, RM_PartitionDescription, const_cast<char*>(gn_mh_partition));
    if (rc != 0) {
        dprintfx(D_ALWAYS, "MH: ERROR in %s: failure setting partition data\n", fn);
        return fail();
    }
    if (addPartitionBPs(record) != MhManager::SUCCESS) return fail();
    // Switches are sent for `_small` 0; with `_small` 1, addPartitionBPs has sent node cards
    // instead.
    if (_small == 0 && addPartitionSwitches(record) != MhManager::SUCCESS) return fail();

    // The scheduler's id first; an id the control system holds already is replaced by a fresh
    // one, ten tries in all.
    char* id = _id.empty() ? generatePartitionID() : strdupx(_id.c_str());
    string added;
    // `retries` counts the tries left: 9 on the first, 0 on the tenth, where a duplicate ends in
    // failure. Another error than RM_DUPLICATE_ID ends the loop at once. Each pass must set the id
    // in the record anew. The text in `id` belongs to this loop, and every way out either frees it
    // or hands it to take().
    for (int retries = 9;; --retries) {
        if ((rc = mhbridge::setData(record, RM_PartitionID, id))) {
            dprintfx(D_ALWAYS, "MH: ERROR - Failed to set partition ID to %s, rc=%d\n", id, rc);
            std::free(id);
            return fail();
        }
        rc = mhbridge::addPartition(record);
        if (rc == 0) {
            added = mhbridge::take(id);
            break;
        }
        if (rc != RM_DUPLICATE_ID) {
            dprintfx(D_ALWAYS, "MH: ERROR - Failed to add new rm_partition, rc=%d\n", rc);
            std::free(id);
            return fail();
        }
        dprintfx(D_TORUS, "MH: PT: partition ID %s is a duplicate, num_retries=%d\n", id, retries);
        std::free(id);
        if (retries == 0) return fail();
        id = generatePartitionID();
    }

    // What the record holds now; a datum it cannot give is the one it was given.
    auto readBack = [record](int code, const string& given) {
        char* text = nullptr;
        const int got = mhbridge::getData(record, code, &text);
        string value = mhbridge::take(text);
        return got == 0 ? value : given;
    };
    const string newId = readBack(RM_PartitionID, added), newOwner = readBack(RM_PartitionUserName, owner);
    // The registered id may differ from the scheduler's after a duplicate, or when `_id` was
    // empty. The calls below address the partition by `_id`, so it has to be replaced before them.
    if (newId != _id) {
        dprintfx(D_ALWAYS, "GN: MH: Step %s: partition ID: new=%s old=%s\n", stepId, newId.c_str(), _id.c_str());
        _id = newId;
    }
    dprintfx(D_FULLDEBUG, "MH: PT: Partition %s owned by %s added to the database\n", _id.c_str(), newOwner.c_str());

    // The option is changed by partition id, which works once the partition has been added.
    // `_partition_type` follows after the control system accepted the letter.
    if (const char* letter = mhbridge::bootOptionOf(type)) {
        if ((rc = mhbridge::modifyPartition(_id.c_str(), RM_MODIFY_Options, letter))) {
            dprintfx(D_ALWAYS, "MH: ERROR - Failed to set HTC boot mode to partition %s, rc=%d\n", _id.c_str(), rc);
            return fail();
        }
        _partition_type = type;
    } else if (type != MH_PARTITION_HPC && type != 5) {
        dprintfx(D_ALWAYS, "MH: ERROR - The partition type %s is invalid.\n",
                 enum_to_string(static_cast<mh_partition_type_t>(type)));
    }
    // The record is no longer needed. A failure below returns ERROR directly, because fail() would
    // free it a second time; the partition is already defined by then.
    mhbridge::freePartition(record);

    if (loadResources() != 0) {
        dprintfx(D_ALWAYS, "MH: ERROR - Failed to load resources for new partition\n");
        return MhManager::ERROR;
    }
    return MhManager::SUCCESS;
}

// Describes the BPs and, for `_small` 1, the node cards. The count goes in before the entries, the
// first entry has its own code, and the others use the next code. On ERROR the partition record
// stays with the caller, which frees it.
MhManager::return_codes cmMhPartition::addPartitionBPs(rm_partition* record) {
    static const char* const fn = "MhManager::return_codes cmMhPartition::addPartitionBPs(rm_partition_t*)";
    int count = _bp_ids.size();
    int rc = mhbridge::setData(record, RM_PartitionBPNum, &count);
    for (int i = 0; i < _bp_ids.size(); ++i) {
        rm_BP* bp = nullptr;
        if (int made = mhbridge::newBP(&bp)) {
            dprintfx(D_ALWAYS, "MH: ERROR - Failed to allocate new rm_bp, rc=%d\n", made);
            return MhManager::ERROR;
        }
        rc += mhbridge::setData(bp, RM_BPID, in(_bp_ids[i]));
        dprintfx(D_FULLDEBUG, "MH: PT: BP: Adding BP=%s to partition\n", _bp_ids[i].c_str());
        rc += mhbridge::setData(record, i == 0 ? RM_PartitionFirstBP : RM_PartitionNextBP, bp);
        // Freed before the test, so the error return has no handle left to give back. The sum
        // started with the BP count, so a refused count shows here too.
        mhbridge::freeBP(bp);
        if (rc != 0) {
            dprintfx(D_ALWAYS, "MH: ERROR in %s: failure setting BP data\n", fn);
            return MhManager::ERROR;
        }
    }
    if (_small != 1) return MhManager::SUCCESS;

    unsigned char small = 1;
    int cards = _node_card_ids.size();
    rc = mhbridge::setData(record, RM_PartitionSmall, &small);
    rc += mhbridge::setData(record, RM_PartitionNodeCardNum, &cards);
    // A partition of 16 compute nodes is half a node card: it names the I/O node it takes.
    const bool oneIONode = _size == 16 && cards == 1;
    for (int j = 0; j < cards; ++j) {
        rm_nodecard* nc = nullptr;
        if (int made = mhbridge::newNodecard(&nc)) {
            dprintfx(D_ALWAYS, "MH: ERROR - Failed to allocate new rm_nodecard, rc=%d\n", made);
            return MhManager::ERROR;
        }
        if (oneIONode) {
            rm_ionode* ion = nullptr;
            if (int made = mhbridge::newIONode(&ion)) {
                dprintfx(D_ALWAYS, "MH: ERROR - Failed to allocate new rm_ionode, rc=%d\n", made);
                mhbridge::freeNodecard(nc);
                return MhManager::ERROR;
            }
            int one = 1;
            if (j < _ionode_names.size()) {
                rc += mhbridge::setData(ion, RM_IONodeID, in(_ionode_names[j]));
                dprintfx(D_FULLDEBUG, "MH: PT: ION: Adding ION=%s to partition\n", _ionode_names[j].c_str());
            } else {
                // Forces the common test below to fail, so a missing name gives back both handles
                // on the same path as a refused datum.
                rc += 1;  // no I/O node named for it
            }
            rc += mhbridge::setData(nc, RM_NodeCardIONodeNum, &one);
            rc += mhbridge::setData(nc, RM_NodeCardFirstIONode, ion);
            mhbridge::freeIONode(ion);
            if (rc != 0) {
                dprintfx(D_ALWAYS, "MH: ERROR in %s: failure setting I/O node data for 16way partition\n", fn);
                mhbridge::freeNodecard(nc);
                return MhManager::ERROR;
            }
        }
        rc += mhbridge::setData(nc, RM_NodeCardID, in(_node_card_ids[j]));
        // The card is complete before it enters the partition record, because its handle is freed
        // straight afterwards.
        rc += mhbridge::setData(record, j == 0 ? RM_PartitionFirstNodeCard : RM_PartitionNextNodeCard, nc);
        mhbridge::freeNodecard(nc);
        if (rc != 0) {
            dprintfx(D_ALWAYS, "MH: ERROR in %s: failure setting nodecard data\n", fn);
            return MhManager::ERROR;
        }
    }
    return MhManager::SUCCESS;
}

// The counts come from the same lists that the loops walk, so the numbers announced match the
// entries sent as long as the lists do not change meanwhile.
MhManager::return_codes cmMhPartition::addPartitionSwitches(rm_partition* record) {
    static const char* const fn = "MhManager::return_codes cmMhPartition::addPartitionSwitches(rm_partition_t*)";
    int count = _switches._list.count;
    int rc = mhbridge::setData(record, RM_PartitionSwitchNum, &count);
    bool first = true;
    UiList<MhSwitch>::cursor_t c = nullptr;
    for (MhSwitch* s = _switches._list.next(c); s; s = _switches._list.next(c)) {
        rm_switch* sw = nullptr;
        if (int made = mhbridge::newSwitch(&sw)) {
            dprintfx(D_ALWAYS, "MH: ERROR - Failed to allocate new rm_switch, rc=%d\n", made);
            return MhManager::ERROR;
        }
        int connections = s->_connection_list._list.count;
        rc += mhbridge::setData(sw, RM_SwitchID, in(s->_id));
        rc += mhbridge::setData(sw, RM_SwitchConnNum, &connections);
        // Starts again for each switch, since the first and next codes refer to the switch being
        // filled, while `first` spans the whole partition.
        bool firstConnection = true;
        UiList<MhPortConnection>::cursor_t pc = nullptr;
        for (MhPortConnection* k = s->_connection_list._list.next(pc); k; k = s->_connection_list._list.next(pc)) {
            // The record names the port the connection leaves by first.
            rm_connection conn{MhPort_t_to_rm(k->_to_port), MhPort_t_to_rm(k->_from_port), nullptr, RM_PARTITION_FREE};
            // For a path that enters the switch at port P and leaves at port Q, `conn` begins with
            // Q, then P. It lives for one pass of the loop.
            rc += mhbridge::setData(sw, firstConnection ? RM_SwitchFirstConnection : RM_SwitchNextConnection, &conn);
            firstConnection = false;
        }
        rc += mhbridge::setData(record, first ? RM_PartitionFirstSwitch : RM_PartitionNextSwitch, sw);
        first = false;
        // As with the BPs, the handle goes back before the test; the sum covers the switch's id,
        // its count and all its connections.
        mhbridge::freeSwitch(sw);
        if (rc != 0) {
            dprintfx(D_ALWAYS, "MH: ERROR in %s: failure setting switch data\n", fn);
            return MhManager::ERROR;
        }
    }
    return MhManager::SUCCESS;
}
