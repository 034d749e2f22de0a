#ifndef GANTREL_JOB_NODEMACHINEUSAGE_H
#define GANTREL_JOB_NODEMACHINEUSAGE_H

// NodeMachineUsage: how a node of a step uses one machine, kept beside the machine in the
// node's machine list: how many of the node's instances run there (never negative), the
// primary adapter the step's tasks use there and the step's virtual IP address there.

#include <cstdint>

#include "job/CpuUsage.h"
#include "model/FieldTable.h"
#include "util/Vector.h"


class GnMachine;

constexpr GN_Type GN_NODE_MACHINE_USAGE = 191;

enum : GN_Specification {
    SPEC_NMU_COUNT = 6301,
    SPEC_NMU_PRIMARY_ADAPTER_NAME = 6302,
    SPEC_NMU_PRIMARY_ADAPTER_ADDRESS = 6303,
    SPEC_NMU_VIRTUAL_IP = 6304,
    SPEC_NMU_CPU_USAGES = 6305,
};

class NodeMachineUsage : public FieldContext<NodeMachineUsage> {
public:
    NodeMachineUsage() = default;
    ~NodeMachineUsage() override;
    GN_Type sub_type() const override { return GN_NODE_MACHINE_USAGE; }

    int count() const { return _count; }
    // A negative count is an internal error: the program stops with the assertion "c>=0".
    void count(int c);

    // The CPU usages of the node's tasks on the machine, one reference each.
    void addCpuUsage(CpuUsage* u);
    const CpuUsageList& cpuUsages() const { return _cpu_usages; }
    void clearCpuUsages();
    // Gives the record the CPU usages of `tasks` tasks, taken from `usages` from index `offset`
    // on (fewer when the container ends first), one reference each, after those it holds; the
    // container's own references are not touched. Returns how many were taken; a negative
    // offset or task count takes none.
    int assignAffinityUsages(const CpuUsageList& usages, int tasks, int offset);
    // Gives back every CPU usage of the record.
    void unassignAffinityUsages() { clearCpuUsages(); }
    // Takes over another record's instances and CPU usages (one more reference each) on the
    // same machine.
    void mergeFrom(const NodeMachineUsage& o);

    // Appends the listing of this usage of machine m: one line, indented, with the machine's
    // name, the instance count and the primary adapter.
    string& format(string& out, GnMachine* m, string& indent);

    // Stream form; the CPU usages travel as a routable container of their own form after their
    // id.
    int encode(GnStream& s) override;
    int decode(GN_Specification id, GnStream& s) override;
    int insert(GN_Specification id, Element* e) override;

    string primary_adapter_name;
    string primary_adapter_address;
    string virtual_ip;

    static const FieldTable<NodeMachineUsage>& fields();

private:
    static const bool _fields_registered;
    int32_t _count = 0;
    CpuUsageList _cpu_usages;
};

#endif
