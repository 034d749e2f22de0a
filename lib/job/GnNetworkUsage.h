#ifndef GANTREL_JOB_GNNETWORKUSAGE_H
#define GANTREL_JOB_GNNETWORKUSAGE_H

// GnNetworkUsage: one network a step uses, built from one adapter requirement.
//   networkId           0 every switch network; all ones no particular network (the adapter is
//                       chosen by its network type); any other value that network
//   networkType         0 switch or other, 1 ethernet, 2 multilink
//   protocol            "MPI", "VEXC", "mpi", ...
//   ipMode              1 IP (takes no windows), 0 user space
//   instancesPerTask, windowsPerInstance   16-bit counts
//   blockCount          a further 32-bit count
//   exclusive           the requirement's adapter is not shared
//   index               position of the requirement in the step's list
//
// A context of sub-type GN_NETWORK_USAGE; every field travels as one entry.

#include <cstdint>

#include "job/ModelCodes.h"
#include "model/Context.h"

class GnNetworkUsage : public Context {
public:
    enum : GN_Specification {
        SPEC_NETWORK_ID = SPEC_NETWORK_USAGE_FIRST,
        SPEC_NETWORK_TYPE,
        SPEC_PROTOCOL,
        SPEC_IP_MODE,
        SPEC_INSTANCES,
        SPEC_WINDOWS,
        SPEC_BLOCKS,
        SPEC_EXCLUSIVE,
        SPEC_INDEX,
    };
    static constexpr uint64_t ANY_NETWORK = ~0ULL;

    GnNetworkUsage() = default;
    GnNetworkUsage(uint64_t netId, int type, const string& proto, int ip, uint16_t instances, uint16_t windows,
                   uint32_t blocks, bool excl, int idx)
        : networkId(netId), networkType(type), protocol(proto), ipMode(ip), instancesPerTask(instances),
          windowsPerInstance(windows), blockCount(blocks), exclusive(excl), index(idx) {}

    GN_Type sub_type() const override { return GN_NETWORK_USAGE; }
    using Context::fetch;
    Element* fetch(GN_Specification id) override;
    int insert(GN_Specification id, Element* e) override;
    int encode(GnStream& s) override;

    // Lists key a usage by its index, the position of its requirement in the step's list.
    Element* key() { return Element::allocate_int(index); }
    int matches(Element* key) {
        int i = 0;
        return key && key->type() == GN_INTEGER && key->to_int(i) && i == index;
    }
    int enableRoute() { return 1; }

    // Windows the usage takes on a switch adapter for that many tasks (none in IP mode).
    int64_t windowsFor(int tasks) const;

    // "netId=<id|-1> type=<n> protocol=<p> mode=<US|IP> instances=<n> windows=<n> blocks=<n>
    // exclusive=<0|1> index=<n>"
    string& to_string(string& out) override;

    uint64_t networkId = 0;
    int networkType = 0;
    string protocol;
    int ipMode = 0;
    uint16_t instancesPerTask = 1;
    uint16_t windowsPerInstance = 0;
    uint32_t blockCount = 0;
    bool exclusive = false;
    int index = 0;
};

#endif
