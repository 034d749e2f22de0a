#ifndef GANTREL_TRANS_GNFAIRSHAREPARMS_H
#define GANTREL_TRANS_GNFAIRSHAREPARMS_H

// GnFairShareParms: the parameter record of the administrator's fair-share order (155), which
// the fair-share command fills and the central manager's FairShareOrderInboundTransaction
// decodes. After the requester of CmdParms it holds, in this order:
//   1 savedir    the directory of the snapshots
//   2 savefile   the snapshot to write (save) or to read (restore), a path inside savedir;
//                empty for a reset
//   3 operation  1 save; 0 reset (no savefile) or restore (a savefile)
//
// Stream form: CmdParms's entries, then one tagged entry per field in the order above (ids
// 17110 to 17112). Type code 270.

#include <cstdint>

#include "trans/CmdParms.h"

class GnFairShareParms : public FieldContext<GnFairShareParms, CmdParms> {
public:
    enum : GN_Specification {
        SPEC_SAVEDIR = 17110,
        SPEC_SAVEFILE = 17111,
        SPEC_OPERATION = 17112,
    };
    enum Operation : int32_t { RESET_OR_RESTORE = 0, SAVE = 1 };

    explicit GnFairShareParms(CmdType type = 0);
    ~GnFairShareParms() override = default;

    GN_Type sub_type() const override { return GN_FAIR_SHARE_PARMS; }
    const char* type_name() const override { return "GnFairShareParms"; }

    static const FieldTable<GnFairShareParms>& fields();

    // The record's fields in one fair-share trace line.
    void printData() const;

    string savedir;
    string savefile;
    int32_t operation = RESET_OR_RESTORE;

private:
    static const bool _registered;
};

#endif
