/*
 * Loads a wire from its Bridge API record and answers questions about where it runs. The reads
 * fill the ids, ports, state and current partition, while the end queries work on fromComponent
 * and toComponent, which these reads do not set, so they give false or null until those pointers
 * are filled. The ordering at the end builds on the queries: it takes the dimension from a switch
 * at either end and the position from the base partition behind the from-end.
 */
#include "cm/torus/cmMhWire.h"

#include "cm/model/cmMhBP.h"
#include "cm/torus/MhBridgeCalls.h"
#include "cm/torus/cmMhSwitch.h"
#include "log/dprintf.h"

namespace {

bool isBP(const Context* c) { return c && c->sub_type() == GN_MH_BP; }

// The sub-type is tested before the cast, so a base partition and an unlinked end both come out as
// null and callers need one test.
cmMhSwitch* asSwitch(Context* c) { return c && c->sub_type() == GN_MH_SWITCH ? static_cast<cmMhSwitch*>(c) : nullptr; }

}  // namespace

int cmMhWire::initResources(rm_wire* wire) {
    char* id = nullptr;
    rm_port* from = nullptr;
    rm_port* to = nullptr;
    char* fromId = nullptr;
    char* toId = nullptr;
    int fromPort = RM_PORT_NAV, toPort = RM_PORT_NAV;
    int rc = mhbridge::getData(wire, RM_WireID, &id) + mhbridge::getData(wire, RM_WireFromPort, &from) +
             mhbridge::getData(wire, RM_WireToPort, &to);
    // The port handles must have been fetched from the wire first, because the component and port
    // ids are read from them; their codes join the same sum.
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

bool cmMhWire::isFromBP() const { return isBP(fromComponent); }

bool cmMhWire::isToBP() const { return isBP(toComponent); }

cmMhSwitch* cmMhWire::fromSwitch() const { return asSwitch(fromComponent); }

cmMhSwitch* cmMhWire::toSwitch() const { return asSwitch(toComponent); }

cmMhBP* cmMhWire::fromEndBP() const {
    // A wire leaving a base partition and a wire leaving that partition's switch thus give the
    // same base partition, which lets operator< place both at the same position.
    if (isFromBP()) return static_cast<cmMhBP*>(fromComponent);
    cmMhSwitch* s = fromSwitch();
    return s ? s->ownerBP : nullptr;
}

mh_switch_dimension_t cmMhWire::mhDimension() const {
    // The from-end decides when both ends are switches; the to-end is consulted for wires that
    // start at a base partition.
    if (cmMhSwitch* s = fromSwitch()) return s->_dimension;
    if (cmMhSwitch* s = toSwitch()) return s->_dimension;
    dprintfx(D_ALWAYS, "MH: ERROR in %s: Wire %s doesn't have a switch in at least one of its two ends\n",
             "MhSwitchDimension_t cmMhWire::mhDimension() const", _id.c_str());
    return MH_DIM_NONE;
}

bool cmMhWire::operator<(const cmMhWire& other) const {
    const mh_switch_dimension_t d = mhDimension(), od = other.mhDimension();
    if (d != od) return d < od;
    const cmMhBP* a = fromEndBP();
    const cmMhBP* b = other.fromEndBP();
    // Both positions are taken along the shared dimension d. A missing base partition counts as
    // position 0, so it ties with a real one there and the from port decides. For example,
    // positions 1 and 2 in one dimension give true whatever the ports are.
    const int pa = a ? a->orderedPosition(d) : 0, pb = b ? b->orderedPosition(d) : 0;
    if (pa != pb) return pa < pb;
    return _from_port < other._from_port;
}
