#ifndef GANTREL_TRANS_STARTPARMS_H
#define GANTREL_TRANS_STARTPARMS_H

// StartParms: the parameter record of the external scheduler's start request (84), which the
// scheduling program fills and the central manager's StartCommand decodes. After the requester
// of CmdParms it holds, in this order:
//   stepId              the step to start
//   machines            the machines to run it on, one entry per task in task order
//   protocols, subsystems ("ip" or "us"), devices
//                       per adapter window (the adapter-usage form) or per network usage
//   two lists the central manager does not read (integers, 64-bit unsigned integers)
//   networkIds, networkTypes ("switch", "multilink", "ethernet"), windowsPerInstance,
//   instancesPerTask, exclusive
//                       per network usage (the network-usage form; entry k of each belongs to
//                       usage k, and the network ids say how many usages there are)
// Stream form: CmdParms's entries, then one tagged entry per field in that order (ids 121101 to
// 121112); the 64-bit lists travel as arrays of 64-bit integers of the same bits.

#include <cstdint>

#include "trans/CmdParms.h"
#include "util/Vector.h"

enum : GN_Type { GN_START_PARMS = 239 };

class StartParms : public FieldContext<StartParms, CmdParms> {
public:
    enum : GN_Specification {
        SPEC_STEP_ID = 121101,
        SPEC_MACHINES = 121102,
        SPEC_PROTOCOLS = 121103,
        SPEC_SUBSYSTEMS = 121104,
        SPEC_DEVICES = 121105,
        SPEC_UNUSED_INTS = 121106,
        SPEC_UNUSED_IDS = 121107,
        SPEC_NETWORK_IDS = 121108,
        SPEC_NETWORK_TYPES = 121109,
        SPEC_WINDOWS_PER_INSTANCE = 121110,
        SPEC_INSTANCES_PER_TASK = 121111,
        SPEC_EXCLUSIVE = 121112,
    };

    explicit StartParms(CmdType type = 0);
    ~StartParms() override = default;

    GN_Type sub_type() const override { return GN_START_PARMS; }
    const char* type_name() const override { return "StartParms"; }
    int encode(GnStream& s) override;
    using Context::fetch;
    Element* fetch(GN_Specification id) override;
    int insert(GN_Specification id, Element* e) override;

    static const FieldTable<StartParms>& fields();

    string stepId;
    Vector<string> machines{0, 5};
    Vector<string> protocols{0, 5};
    Vector<string> subsystems{0, 5};
    Vector<string> devices{0, 5};
    Vector<int> unusedInts{0, 5};
    Vector<uint64_t> unusedIds{0, 5};
    Vector<uint64_t> networkIds{0, 5};
    Vector<string> networkTypes{0, 5};
    Vector<int> windowsPerInstance{0, 5};
    Vector<int> instancesPerTask{0, 5};
    Vector<int> exclusive{0, 5};

private:
    Vector<int>* intList(GN_Specification id);
    Vector<uint64_t>* idList(GN_Specification id);

    static const bool _registered;
};

#endif
