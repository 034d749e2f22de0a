#include "cm/torus/cmMhWire.h"

#include "cm/torus/MhBridgeCalls.h"
#include "log/dprintf.h"

int cmMhWire::initResources(rm_wire* wire) {
    char* id = nullptr;
    rm_port* from = nullptr;
    rm_port* to = nullptr;
    char* fromId = nullptr;
    char* toId = nullptr;
    int fromPort = RM_PORT_NAV, toPort = RM_PORT_NAV;
    int rc = mhbridge::getData(wire, RM_WireID, &id) + mhbridge::getData(wire, RM_WireFromPort, &from) +
             mhbridge::getData(wire, RM_WireToPort, &to);
    rc += mhbridge::getData(from, RM_PortComponentID, &fromId) + mhbridge::getData(from, RM_PortID, &fromPort);
    rc += mhbridge::getData(to, RM_PortComponentID, &toId) + mhbridge::getData(to, RM_PortID, &toPort);
    string idText = mhbridge::take(id), fromText = mhbridge::take(fromId), toText = mhbridge::take(toId);
    if (rc != 0) {
        dprintfx(D_ALWAYS, "MH: ERROR - Failed to get Wire info from DB\n");
        return rc;
    }
    _id = idText;
    _from_component = fromText;
    _from_port = rm_to_MhPort_t(static_cast<rm_port_id>(fromPort));
    _to_component = toText;
    _to_port = rm_to_MhPort_t(static_cast<rm_port_id>(toPort));
    dprintfx(D_TORUS, "MH: initResources() Wire id = %s from %s:%d to %s:%d\n", _id.c_str(), _from_component.c_str(),
             static_cast<int>(_from_port), _to_component.c_str(), static_cast<int>(_to_port));
    return 0;
}

int cmMhWire::updateResources(rm_wire* wire) {
    int state = RM_WIRE_NAV, partState = RM_PARTITION_FREE;
    char* part = nullptr;
    int rc = mhbridge::getData(wire, RM_WireState, &state) + mhbridge::getData(wire, RM_WirePartID, &part) +
             mhbridge::getData(wire, RM_WirePartState, &partState);
    string partText = mhbridge::take(part);
    if (rc != 0) {
        dprintfx(D_ALWAYS, "MH: ERROR - Failed to get wire state from the Bridge API.\n");
        return rc;
    }
    mhWireState(static_cast<rm_wire_state>(state));
    _partition_id = partText;
    currentPartitionState(static_cast<rm_partition_state>(partState));
    dprintfx(D_WIRING, "MH: updateResources() Wire=%s from %s:%d to %s:%d curPart=%s state=%d\n", _id.c_str(),
             _from_component.c_str(), static_cast<int>(_from_port), _to_component.c_str(), static_cast<int>(_to_port),
             _partition_id.c_str(), static_cast<int>(_partition_state));
    return 0;
}

void cmMhWire::cleanPartitionData() {
    mhbridge::zero(exclusive);
    mhbridge::zero(reserved);
    _partition_id = "";
    currentPartitionState(RM_PARTITION_FREE);
    reuseWeight = 0;
}
