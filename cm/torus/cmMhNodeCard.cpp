/*
 * Copies one node card's record from the control system's bridge into the model: a first read
 * stores its identity and builds its I/O nodes, and later refreshes overwrite its state and
 * current partition. Both read every field into locals before storing any, so a failed read of the
 * card's own fields leaves the object as it was. A refresh matches I/O nodes by id against those
 * the first read built, so that read must come first. Clearing partition data passes through the
 * I/O nodes to the card itself.
 */
#include "cm/torus/cmMhNodeCard.h"

#include "cm/model/cmMhBP.h"
#include "cm/torus/MhBridgeCalls.h"
#include "cm/torus/cmMhIONode.h"
#include "log/dprintf.h"

int cmMhNodeCard::initResources(cmMhBP* bp, rm_nodecard* nodecard) {
    static const char* const fn = "MhManager::return_codes cmMhNodeCard::initResources(cmMhBP*, rm_nodecard_t*)";
    char* id = nullptr;
    int quarter = RM_Q_NAV, ioNodeCount = 0, state = RM_NODECARD_NAV;
    unsigned char sdb = 0;
    // The codes are added, not chained with a short circuit, so each field is asked for even after
    // another failed and one test of the sum covers them all.
    int rc = mhbridge::getData(nodecard, RM_NodeCardID, &id) + mhbridge::getData(nodecard, RM_NodeCardQuarter, &quarter) +
             mhbridge::getData(nodecard, RM_NodeCardIONodes, &ioNodeCount) +
             mhbridge::getData(nodecard, RM_NodeCardState, &state) + mhbridge::getData(nodecard, RM_NodeCardSDB, &sdb);
    // The id is taken over before the failure test, so that the early return does not leave the
    // bridge's text behind.
    string idText = mhbridge::take(id);
    if (rc != 0) {
        dprintfx(D_ALWAYS, "MH: ERROR in %s when initializing resources.\n", fn);
        logCounts(fn);
        return 1;
    }
    _id = idText;
    _full_name = bp->_id + "-" + _id;
    _bp_id = bp->_id;
    mhNodeCardQuarter(static_cast<rm_quarter>(quarter));
    _io_node_count = ioNodeCount;
    mhNodeCardState(static_cast<rm_nodecard_state>(state));
    _sub_divided_busy = sdb ? 1 : 0;
    for (int i = 0; i < ioNodeCount; ++i) {
        rm_ionode* handle = nullptr;
        mhbridge::getData(nodecard, i == 0 ? RM_NodeCardFirstIONode : RM_NodeCardNextIONode, &handle);
        // The same object goes into both containers: the library's list owns it, while ioNodes
        // keeps a plain pointer for the lookups of a refresh.
        cmMhIONode* io = new cmMhIONode;
        io->initResources(this, handle);
        UiList<MhIONode>::cursor_t c = nullptr;
        _io_node_list.insert_last(io, c);
        ioNodes.push_back(io);
    }
    dprintfx(D_ALWAYS, "GN: MH: NC=%s Quarter = %d ionodeCount = %d\n", _full_name.c_str(), static_cast<int>(_quarter),
             _io_node_count);
    logCounts(fn);
    return 0;
}

int cmMhNodeCard::updateResources(rm_nodecard* nodecard) {
    static const char* const fn = "MhManager::return_codes cmMhNodeCard::updateResources(rm_nodecard_t*)";
    char* part = nullptr;
    int partState = RM_PARTITION_FREE, state = RM_NODECARD_NAV, ioNodeCount = 0;
    unsigned char sdb = 0;
    int rc = mhbridge::getData(nodecard, RM_NodeCardPartID, &part) +
             mhbridge::getData(nodecard, RM_NodeCardPartState, &partState) +
             mhbridge::getData(nodecard, RM_NodeCardState, &state) +
             mhbridge::getData(nodecard, RM_NodeCardIONodes, &ioNodeCount) +
             mhbridge::getData(nodecard, RM_NodeCardSDB, &sdb);
    string partText = mhbridge::take(part);
    if (rc != 0) {
        dprintfx(D_ALWAYS, "MH: ERROR - Failed to get node card state from the Bridge API.\n");
        return 1;
    }
    // The old state, count and busy mark are kept because the stores below overwrite them and the
    // test after needs both sides.
    const mh_node_card_state_t oldState = _state;
    const int oldCount = _io_node_count, oldSdb = _sub_divided_busy;
    _io_node_count = ioNodeCount;
    mhNodeCardState(static_cast<rm_nodecard_state>(state));
    _partition_id = partText;
    currentPartitionState(static_cast<rm_partition_state>(partState));
    _sub_divided_busy = sdb ? 1 : 0;
    // A card that was up and stays up, is not sub-divided busy and keeps its count skips its I/O
    // nodes. One that has just come up still passes, because oldState differs, so its I/O nodes
    // follow the recovery.
    if (ioNodeCount > 0 && (_state != MH_NODE_CARD_UP || oldState != MH_NODE_CARD_UP || _sub_divided_busy || oldSdb ||
                            ioNodeCount != oldCount)) {
        for (int i = 0; i < ioNodeCount; ++i) {
            rm_ionode* handle = nullptr;
            char* ioId = nullptr;
            // An entry or id that cannot be read names no I/O node: it is passed over.
            if (mhbridge::getData(nodecard, i == 0 ? RM_NodeCardFirstIONode : RM_NodeCardNextIONode, &handle) != 0 ||
                mhbridge::getData(handle, RM_IONodeID, &ioId) != 0) {
                mhbridge::take(ioId);
                continue;
            }
            string idText = mhbridge::take(ioId);
            cmMhIONode* found = nullptr;
            for (cmMhIONode* io : ioNodes)
                if (io->_id == idText) {
                    found = io;
                    break;
                }
            // The card's own fields, and the I/O nodes before this one, are already refreshed when
            // 5 is returned.
            if (!found) {
                dprintfx(D_ALWAYS, "ERROR in %s: failed to locate ionode %s! Must re-init.\n", fn, idText.c_str());
                return 5;
            }
            found->updateResources(handle);
        }
    }
    if (_partition_state != MH_PARTITION_FREE)
        dprintfx(D_ALWAYS, "GN: MH: NC=%s SDB=%s PT=%s(%s)\n", _full_name.c_str(), _sub_divided_busy ? "Y" : "N",
                 _partition_id.c_str(), enum_to_string(_partition_state));
    logCounts(fn);
    return 0;
}

void cmMhNodeCard::cleanPartitionData() {
    for (cmMhIONode* io : ioNodes) io->cleanPartitionData();
    mhbridge::clearOwnPartitionData(*this);
}
