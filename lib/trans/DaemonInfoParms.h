#ifndef GANTREL_TRANS_DAEMONINFOPARMS_H
#define GANTREL_TRANS_DAEMONINFOPARMS_H

// DaemonInfoParms: the parameter record of the daemon information request (82), which asks a
// daemon to write some of its inner state into its own log. After the requester of CmdParms it
// holds one field, the data-type mask (bit 0x80: the preemption and resource bookkeeping of the
// central manager). Stream form: CmdParms's entries, then one tagged entry (id 120901).

#include <cstdint>

#include "trans/CmdParms.h"

enum : GN_Type { GN_DAEMON_INFO_PARMS = 224 };

class DaemonInfoParms : public FieldContext<DaemonInfoParms, CmdParms> {
public:
    enum : GN_Specification { SPEC_DATA_TYPE = 120901 };
    // Bits of the data-type mask.
    enum : int32_t { PREEMPT_RESOURCES = 0x80 };

    explicit DaemonInfoParms(CmdType type = 0);
    ~DaemonInfoParms() override = default;

    GN_Type sub_type() const override { return GN_DAEMON_INFO_PARMS; }
    const char* type_name() const override { return "DaemonInfoParms"; }

    static const FieldTable<DaemonInfoParms>& fields();

    int32_t data_type = 0;

private:
    static const bool _registered;
};

#endif
