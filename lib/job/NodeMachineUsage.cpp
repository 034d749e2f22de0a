#include "job/NodeMachineUsage.h"

#include "job/FieldTable.h"
#include "log/gnexcept.h"

const FieldTable<NodeMachineUsage>& NodeMachineUsage::fields() {
    static const FieldTable<NodeMachineUsage> t{
        {SPEC_NMU_COUNT, "NodeMachineUsageCount", &NodeMachineUsage::_count},
        {SPEC_NMU_PRIMARY_ADAPTER_NAME, "NodeMachineUsagePrimaryAdapter", &NodeMachineUsage::primary_adapter_name},
        {SPEC_NMU_PRIMARY_ADAPTER_ADDRESS, "NodeMachineUsagePrimaryAddress",
         &NodeMachineUsage::primary_adapter_address},
        {SPEC_NMU_VIRTUAL_IP, "NodeMachineUsageVirtualIp", &NodeMachineUsage::virtual_ip},
    };
    return t;
}
const bool NodeMachineUsage::_fields_registered = (NodeMachineUsage::fields(), true);

void NodeMachineUsage::count(int c) {
    // The assertion names its fixed place, which the error reports of every release keep.
    if (c < 0) gn_assert_fail("c>=0", "lib/job/NodeMachineUsage.cpp", 77, __PRETTY_FUNCTION__);
    _count = c;
}

int NodeMachineUsage::encode(GnStream& s) { return fields().encode(*this, s); }

Element* NodeMachineUsage::fetch(GN_Specification id) { return fields().fetch(*this, id); }

// A decoded count goes through count(int): a negative count from a peer is refused rather
// than stored, and does not stop the program.
int NodeMachineUsage::insert(GN_Specification id, Element* e) {
    if (id == SPEC_NMU_COUNT) {
        int v = -1;
        int rc = e && e->to_int(v) && v >= 0;
        if (rc) count(v);
        if (e) e->deallocate();
        return rc;
    }
    return fields().insert(*this, id, e, [&] { return Context::insert(id, e); });
}
