/*
 * Fills an I/O node's fields from its bridge record in two stages: identity once at build, then
 * the current partition at each refresh. Both stages read everything first and store only when the
 * reads succeeded, so a failed call leaves the earlier fields standing. The cleanup puts the node
 * back into the free state between refreshes, leaving its identity alone.
 */
#include "cm/torus/cmMhIONode.h"

#include "cm/torus/MhBridgeCalls.h"
#include "cm/torus/cmMhNodeCard.h"
#include "log/dprintf.h"

int cmMhIONode::initResources(cmMhNodeCard* nodeCard, rm_ionode* ionode) {
    static const char* const fn = "MhManager::return_codes cmMhIONode::initResources(cmMhNodeCard*, rm_ionode_t*)";
    char* id = nullptr;
    char* ip = nullptr;
    // Both reads run whatever the first returns, so each string passes through take before the
    // result is tested.
    int rc = mhbridge::getData(ionode, RM_IONodeID, &id) + mhbridge::getData(ionode, RM_IONodeIP, &ip);
    string idText = mhbridge::take(id), ipText = mhbridge::take(ip);
    if (rc == 0) {
        _id = idText;
        // Needs _id set just above and a node card that already has its own name: card "A" with id
        // "B" gives "A-B".
        _full_name = nodeCard->_full_name + "-" + _id;
        _node_card_id = nodeCard->_id;
        _ip_address = ipText;
        dprintfx(D_TORUS, "MH: ION=%s IP=%s\n", _full_name.c_str(), _ip_address.c_str());
    } else {
        dprintfx(D_ALWAYS, "MH: ERROR in %s when initializing resources.\n", fn);
    }
    logCount(fn);
    return rc == 0 ? 0 : 1;
}

int cmMhIONode::updateResources(rm_ionode* ionode) {
    static const char* const fn = "MhManager::return_codes cmMhIONode::updateResources(rm_ionode_t*)";
    char* part = nullptr;
    int state = RM_PARTITION_FREE;
    int rc = mhbridge::getData(ionode, RM_IONodePartID, &part) + mhbridge::getData(ionode, RM_IONodePartState, &state);
    string partText = mhbridge::take(part);
    if (rc != 0) {
        dprintfx(D_ALWAYS, "MH: ERROR - Failed to get ionode info from the Bridge API.\n");
        return 1;
    }
    _partition_id = partText;
    _partition_state = rm_to_MhPartitionState_t(static_cast<rm_partition_state>(state));
    const char* stateText = enum_to_string(_partition_state);
    dprintfx(D_TORUS, "MH: updateResources() IONode=%s IP=%s currentPartitionId/State=%s/%s\n", _full_name.c_str(),
             _ip_address.c_str(), _partition_id.c_str(), stateText);
    // Tests the raw bridge state, so a free node leaves just the torus-category line.
    if (state != RM_PARTITION_FREE)
        dprintfx(D_ALWAYS, "GN: MH: ION=%s PT=%s(%s)\n", _full_name.c_str(), partText.c_str(), stateText);
    logCount(fn);
    return 0;
}

void cmMhIONode::cleanPartitionData() {
    mhbridge::zero(exclusive);
    mhbridge::zero(reserved);
    _partition_id = "";
    // The same conversion as in updateResources, so a cleaned node compares equal to one read as
    // free.
    _partition_state = rm_to_MhPartitionState_t(RM_PARTITION_FREE);
    logCount("void cmMhIONode::cleanPartitionData()");
}
