// The members of the base partition (cm/model/cmMhBP.h): its quarters and node cards are torus
// classes, and it is read from the control system with the rest of the machine.

#include "cm/model/cmMhBP.h"

#include "cm/torus/MhBridgeCalls.h"
#include "cm/torus/cmMhNodeCard.h"
#include "cm/torus/cmMhQuarter.h"
#include "cm/torus/cmMhSwitch.h"
#include "cm/torus/cmMhWire.h"
#include "log/dprintf.h"

cmMhBP::cmMhBP() {
    for (cmMhQuarter*& q : quarters) q = new cmMhQuarter;
}

// The quarters and the table go first; the library part then lets go of the node cards.
cmMhBP::~cmMhBP() {
    for (cmMhQuarter*& q : quarters) {
        delete q;
        q = nullptr;
    }
    nodeCardsByName.clear();
}

int cmMhBP::minPartitionSizeFor(int ioNodes) {
    if (ioNodes >= 32) return 16;
    if (ioNodes >= 16) return 32;
    if (ioNodes >= 8) return 64;
    if (ioNodes >= 4) return 128;
    return 512;
}

cmMhSwitch* cmMhBP::getSwitch(mh_switch_dimension_t d) const {
    for (cmMhSwitch* s : switches)
        if (s->_dimension == d) return s;
    return nullptr;
}

cmMhWire* cmMhBP::toSwitchWire(mh_switch_dimension_t d) const {
    for (cmMhWire* w : fromWires)
        if (cmMhSwitch* s = w->toSwitch(); s && s->_dimension == d) return w;
    return nullptr;
}

cmMhWire* cmMhBP::fromSwitchWire(mh_switch_dimension_t d) const {
    for (cmMhWire* w : toWires)
        if (cmMhSwitch* s = w->fromSwitch(); s && s->_dimension == d) return w;
    return nullptr;
}

int cmMhBP::initResources(rm_BP* bp) {
    char* id = nullptr;
    rm_location loc{0, 0, 0};
    unsigned char sdb = 0;
    int state = RM_BP_NAV, nodeCards = 0;
    mhbridge::getData(bp, RM_BPID, &id);
    mhbridge::getData(bp, RM_BPLoc, &loc);
    mhbridge::getData(bp, RM_BPSDB, &sdb);
    int rc = mhbridge::getData(bp, RM_BPState, &state) + mhbridge::getData(bp, RM_BPNodeCardNum, &nodeCards);
    string idText = mhbridge::take(id);
    if (rc != 0) {
        dprintfx(D_ALWAYS, "MH: ERROR - Failed to get BP info from DB\n");
        return rc;
    }
    // A base partition reported up without all its node cards is taken as in error.
    if (state == RM_BP_UP && nodeCards != 16) state = RM_BP_ERROR;
    _sub_divided_busy = sdb ? 1 : 0;
    basePartitionState(static_cast<rm_BP_state>(state));
    _id = idText;
    _bridge_location.x = _location.x = loc.x;
    _bridge_location.y = _location.y = loc.y;
    _bridge_location.z = _location.z = loc.z;

    // The node cards: what their list, its count and the node cards' own reads answer does not
    // stop the base partition's reading.
    rm_nodecard_list* list = nullptr;
    int count = 0;
    if (mhbridge::getNodecards(_id.c_str(), &list) == 0 && list) mhbridge::getData(list, RM_NodeCardListSize, &count);
    int ioNodes = 0;
    for (int i = 0; i < count; ++i) {
        rm_nodecard* handle = nullptr;
        mhbridge::getData(list, i == 0 ? RM_NodeCardListFirst : RM_NodeCardListNext, &handle);
        cmMhNodeCard* nc = new cmMhNodeCard;
        nc->initResources(this, handle);
        nc->updateResources(handle);
        const int q = static_cast<int>(nc->_quarter);
        if (q >= 0 && q < 4) {
            nc->quarterOf = quarters[q];
            quarters[q]->addNodeCard(nc);
        }
        UiList<MhNodeCard>::cursor_t c = nullptr;
        _node_card_list.insert_last(nc, c);
        nodeCardsByName.insert(nc->_id, nc);
        ioNodes += nc->_io_node_count;
    }
    _io_node_count = ioNodes;
    _min_partition_size = minPartitionSizeFor(ioNodes);
    if (list) mhbridge::freeNodecardList(list);
    dprintfx(D_ALWAYS,
             "GN: MH: BP=%s rm_loc = (%d,%d,%d) nodecard_count = %d ionode_count = %d min_partition_size = %d\n",
             _id.c_str(), _bridge_location.x, _bridge_location.y, _bridge_location.z, count, _io_node_count,
             _min_partition_size);
    return 0;
}

int cmMhBP::updateResources(rm_BP* bp, int mode) {
    static const char* const fn = "int cmMhBP::updateResources(rm_BP_t*, int)";
    int state = RM_BP_NAV, memory = RM_MEMSIZE_NAV, partState = RM_PARTITION_FREE, nodeCards = 0;
    char* part = nullptr;
    unsigned char sdb = 0, sd = 0;
    int rc = mhbridge::getData(bp, RM_BPState, &state) + mhbridge::getData(bp, RM_BPComputeNodeMemory, &memory) +
             mhbridge::getData(bp, RM_BPPartID, &part) + mhbridge::getData(bp, RM_BPPartState, &partState) +
             mhbridge::getData(bp, RM_BPSDB, &sdb) + mhbridge::getData(bp, RM_BPSD, &sd) +
             mhbridge::getData(bp, RM_BPNodeCardNum, &nodeCards);
    if (state == RM_BP_UP && nodeCards != 16) state = RM_BP_ERROR;
    const string partText = mhbridge::take(part);
    const mh_bp_state_t oldState = _state;
    const int oldSdb = _sub_divided_busy;
    if (rc == 0) {
        _partition_id = partText;
        basePartitionState(static_cast<rm_BP_state>(state));
        basePartitionCnodeMemory(static_cast<rm_BP_computenode_memory>(memory));
        currentPartitionState(static_cast<rm_partition_state>(partState));
        _sub_divided_busy = sdb ? 1 : 0;
        // A base partition that is up, was up and is not and was not busy with small
        // partitions keeps its node cards as they were, except for the query machine.
        const bool settled = _state == MH_BP_UP && oldState == MH_BP_UP && !_sub_divided_busy && !oldSdb && mode != 2;
        if (!settled) {
            rm_nodecard_list* list = nullptr;
            int count = 0;
            int listRc = mhbridge::getNodecards(_id.c_str(), &list);
            if (listRc == 0) listRc = mhbridge::getData(list, RM_NodeCardListSize, &count);
            int ioNodes = 0;
            for (int i = 0; listRc == 0 && i < count; ++i) {
                rm_nodecard* handle = nullptr;
                char* ncId = nullptr;
                // An entry or id that cannot be read is counted as a failed read and passed over.
                int readRc = mhbridge::getData(list, i == 0 ? RM_NodeCardListFirst : RM_NodeCardListNext, &handle);
                if (readRc == 0) readRc = mhbridge::getData(handle, RM_NodeCardID, &ncId);
                if (readRc != 0) {
                    mhbridge::take(ncId);
                    rc += readRc;
                    continue;
                }
                const string ncText = mhbridge::take(ncId);
                cmMhNodeCard** found = nodeCardsByName.find(ncText);
                if (!found) {
                    dprintfx(D_ALWAYS, "ERROR in %s: failed to locate nodecard %s! Must re-init.\n", fn,
                             ncText.c_str());
                    mhbridge::freeNodecardList(list);
                    return 5;
                }
                if ((*found)->updateResources(handle) == 5) {
                    mhbridge::freeNodecardList(list);
                    return 5;
                }
                ioNodes += (*found)->_io_node_count;
            }
            if (listRc == 0) {
                _io_node_count = ioNodes;
                _min_partition_size = minPartitionSizeFor(ioNodes);
            } else {
                // Without the list the node cards are as they were.
                rc += listRc;
            }
            if (list) mhbridge::freeNodecardList(list);
        }
    }
    dprintfx(D_ALWAYS, "GN: MH: BP=%s SDB=%s PT=%s(%s)\n", _id.c_str(), sdb ? "Y" : "N", partText.c_str(),
             enum_to_string(rm_to_MhPartitionState_t(static_cast<rm_partition_state>(partState))));
    return rc;
}

void cmMhBP::cleanPartitionData() {
    UiList<MhNodeCard>::cursor_t c = nullptr;
    for (MhNodeCard* nc = _node_card_list._list.next(c); nc; nc = _node_card_list._list.next(c))
        static_cast<cmMhNodeCard*>(nc)->cleanPartitionData();
    for (cmMhQuarter* q : quarters) q->cleanPartitionData();
    mhbridge::clearOwnPartitionData(*this);
}
