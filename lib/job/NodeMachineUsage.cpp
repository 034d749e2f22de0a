#include "job/NodeMachineUsage.h"

#include "job/CpuUsage.h"
#include "job/GnMachine.h"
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
const bool NodeMachineUsage::_fields_registered =
    (NodeMachineUsage::fields(), register_specification_name(SPEC_NMU_CPU_USAGES, "NodeMachineUsageCpuUsages"), true);

NodeMachineUsage::~NodeMachineUsage() { clearCpuUsages(); }

void NodeMachineUsage::addCpuUsage(CpuUsage* u) {
    if (!u) return;
    u->get_ref(__PRETTY_FUNCTION__);
    _cpu_usages.push_back(u);
}

void NodeMachineUsage::clearCpuUsages() {
    for (CpuUsage* u : _cpu_usages)
        if (u) u->rel_ref(__PRETTY_FUNCTION__);
    _cpu_usages.clear();
}

int NodeMachineUsage::assignAffinityUsages(const CpuUsageList& usages, int tasks, int offset) {
    if (tasks < 0 || offset < 0) return 0;
    int taken = 0;
    for (size_t i = static_cast<size_t>(offset); i < usages.size() && taken < tasks; ++i, ++taken)
        addCpuUsage(usages[i]);
    return taken;
}

void NodeMachineUsage::mergeFrom(const NodeMachineUsage& o) {
    count(_count + o._count);
    for (CpuUsage* u : o._cpu_usages) addCpuUsage(u);
}

void NodeMachineUsage::count(int c) {
    // The assertion names its fixed place, which the error reports of every release keep.
    if (c < 0) gn_assert_fail("c>=0", "lib/job/NodeMachineUsage.cpp", 77, __PRETTY_FUNCTION__);
    _count = c;
}

int NodeMachineUsage::encode(GnStream& s) {
    int id = SPEC_NMU_CPU_USAGES;
    return FieldContext::encode(s) && s.route(id) && _cpu_usages.route(s);
}

// Each decoded usage comes with the one reference its slot holds; the old ones are given back
// first, and a container that fails half-way gives back what it made.
int NodeMachineUsage::decode(GN_Specification id, GnStream& s) {
    if (id != SPEC_NMU_CPU_USAGES) return FieldContext::decode(id, s);
    clearCpuUsages();
    int rc = _cpu_usages.route(s);
    if (!rc) clearCpuUsages();
    return rc;
}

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
    return FieldContext::insert(id, e);
}

string& NodeMachineUsage::format(string& out, GnMachine* m, string& indent) {
    out += indent + "machine = " + (m ? m->name() : string()) + ", count = " + string(_count) +
           ", primary adapter = " + primary_adapter_name + "\n";
    return out;
}
