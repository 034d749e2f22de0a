#ifndef GANTREL_JOB_NODEMACHINEUSAGE_H
#define GANTREL_JOB_NODEMACHINEUSAGE_H

// NodeMachineUsage: how a node of a step uses one machine, kept beside the machine in the
// node's machine list: how many of the node's instances run there (never negative), the
// primary adapter the step's tasks use there and the step's virtual IP address there.

#include <cstdint>

#include "job/Context.h"

template <class T> class FieldTable;

constexpr GN_Type GN_NODE_MACHINE_USAGE = 191;

enum : GN_Specification {
    SPEC_NMU_COUNT = 6301,
    SPEC_NMU_PRIMARY_ADAPTER_NAME = 6302,
    SPEC_NMU_PRIMARY_ADAPTER_ADDRESS = 6303,
    SPEC_NMU_VIRTUAL_IP = 6304,
};

class NodeMachineUsage : public Context {
public:
    NodeMachineUsage() = default;
    GN_Type sub_type() const override { return GN_NODE_MACHINE_USAGE; }

    int count() const { return _count; }
    // A negative count is an internal error: the program stops with the assertion "c>=0".
    void count(int c);

    using Context::fetch;
    int encode(GnStream& s) override;
    Element* fetch(GN_Specification id) override;
    int insert(GN_Specification id, Element* e) override;

    string primary_adapter_name;
    string primary_adapter_address;
    string virtual_ip;

private:
    static const FieldTable<NodeMachineUsage>& fields();
    static const bool _fields_registered;
    int32_t _count = 0;
};

#endif
