/*
 * Copies a switch record of the Bridge API into the object in two steps: the identity first, then
 * the state and port connections at each refresh. The opening reads of both go into locals with
 * their return codes summed, and members are written once that sum has proved 0. A refresh uses
 * the stored identity just for its log lines, and rebuilds the connection list from nothing.
 */
#include "cm/torus/cmMhSwitch.h"

#include "cm/torus/MhBridgeCalls.h"
#include "log/dprintf.h"

int cmMhSwitch::initResources(rm_switch* sw) {
    char* id = nullptr;
    char* bp = nullptr;
    int dim = RM_DIM_NAV;
    int rc = mhbridge::getData(sw, RM_SwitchID, &id) + mhbridge::getData(sw, RM_SwitchBPID, &bp) +
             mhbridge::getData(sw, RM_SwitchDim, &dim);
    // The texts pass through take before rc is tested, so this happens on the failing path as
    // well.
    string idText = mhbridge::take(id), bpText = mhbridge::take(bp);
    if (rc != 0) {
        dprintfx(D_ALWAYS, "MH: ERROR - Failed to get Switch info from DB\n");
        return rc;
    }
    _id = idText;
    _bp_id = bpText;
    mhSwitchDimension(static_cast<rm_dimension>(dim));
    dprintfx(D_WIRING, "MH: switch_id=%s bp_id=%s dim=%s (in init)\n", _id.c_str(), _bp_id.c_str(),
             enum_to_string(_dimension));
    return 0;
}

int cmMhSwitch::updateResources(rm_switch* sw) {
    int state = RM_SWITCH_NAV, connections = 0;
    int rc = mhbridge::getData(sw, RM_SwitchState, &state) + mhbridge::getData(sw, RM_SwitchConnNum, &connections);
    if (rc != 0) {
        dprintfx(D_ALWAYS, "MH: ERROR - could not get switch state from the Bridge API.\n");
        return rc;
    }
    mhSwitchState(static_cast<rm_switch_state>(state));
    // Placed after the opening reads, so a failure there keeps the old connections; without it the
    // loop would append the new ones behind them.
    if (_connection_list._list.count) cleanPartitionData();
    const bool detail = dprintf_flag_is_set(D_FULLDEBUG);
    if (detail) dprintfx(D_WIRING, "MH: switch_id=%s state=%s (in update)\n", _id.c_str(), enum_to_string(_state));
    for (int i = 0; i < connections; ++i) {
        rm_connection conn{RM_PORT_NAV, RM_PORT_NAV, nullptr, RM_PARTITION_FREE};
        // The record is walked in sequence: 3 connections are read as First, Next, Next, so a pass
        // must not be skipped or reordered.
        int readRc = mhbridge::getData(sw, i == 0 ? RM_SwitchFirstConnection : RM_SwitchNextConnection, &conn);
        if (readRc != 0) {
            dprintfx(D_ALWAYS, "MH: ERROR - Failed to get the next Switch Connection from DB\n");
            mhbridge::take(conn.part_id);
            return readRc;
        }
        // The record names the port the connection leaves by second.
        MhPortConnection* pc = new MhPortConnection;
        pc->fromSwitchPort(conn.p2);
        pc->toSwitchPort(conn.p1);
        pc->_partition_id = mhbridge::take(conn.part_id);
        pc->currentPartitionState(conn.part_state);
        UiList<MhPortConnection>::cursor_t c = nullptr;
        _connection_list.insert_last(pc, c);
        if (detail)
            dprintfx(D_WIRING, "MH:   conn: from=%s to=%s partId=%s partState=%s\n", enum_to_string(pc->_from_port),
                     enum_to_string(pc->_to_port), pc->_partition_id.c_str(), enum_to_string(pc->_partition_state));
    }
    return 0;
}

void cmMhSwitch::cleanPartitionData() {
    UiList<MhPortConnection>::cursor_t c = nullptr;
    _connection_list.destroy(c);
}
