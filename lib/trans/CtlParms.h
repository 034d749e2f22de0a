#ifndef GANTREL_TRANS_CTLPARMS_H
#define GANTREL_TRANS_CTLPARMS_H

// CtlParms: the parameter record of the administrator's daemon control (gnctl), the body of
// the control transaction (71) to a machine's master. gnctl fills it from its keyword and
// writes it after the connection's header; the master decodes it, checks the requester and
// acts on the control code. The master sends the whole record on to the central manager with
// the class drain and resume (85, 86) and to the execution daemon with the accounting-event
// capture (61).
//
// After the requester of CmdParms it holds, in this order:
//   1 control_code   what to do (ControlCode below; any other value is unknown)
//   2 classList      class names of the class drain and resume ("allclasses": every class)
//   3 event_name     the event name of the capture
//   4 machineList    the machines of the purge
//
// Stream form: CmdParms's entries, then one tagged entry per field in the order above (ids
// 120201 to 120204).
//
// setCtlParms is gnctl's keyword parser: the keyword (argv[keyword_index]) and the words after
// it give the control code and the keyword's arguments:
//   start [drained]  stop  recycle  reconfig  flush  suspend  dumplogs  version  ckconfig  rmshm
//   drain [schedd | startd [<class> ... | allclasses]]
//   resume [schedd | startd [<class> ... | allclasses]]
//   purge <machine> ...      capture <eventname>
// Keywords and their sub-words are lower case, as typed. The result: 0 accepted; -1 purge
// without machines; -2 a keyword it does not know, or a word after a keyword that takes none
// (or other ones); -3 capture without an event name. The code is left as it was unless the
// result is 0.

#include "trans/CmdParms.h"
#include "util/Vector.h"

class CtlParms : public FieldContext<CtlParms, CmdParms> {
public:
    enum ControlCode : int32_t {
        CTL_START = 0,
        CTL_STOP = 1,
        CTL_RECYCLE = 2,
        CTL_RECONFIG = 3,
        CTL_DRAIN = 4,
        CTL_DRAIN_STARTD = 5,
        CTL_DRAIN_SCHEDD = 6,
        CTL_DRAIN_CLASS = 7,
        CTL_FLUSH = 8,
        CTL_PURGE = 9,
        CTL_SUSPEND = 10,
        CTL_RESUME = 11,
        CTL_RESUME_STARTD = 12,
        CTL_RESUME_SCHEDD = 13,
        CTL_RESUME_CLASS = 14,
        CTL_CAPTURE = 15,
        CTL_VERSION = 16,
        CTL_START_DRAINED = 18,
        CTL_DUMPLOGS = 19,
        CTL_CKCONFIG = 20,
        CTL_RMSHM = 21,
    };

    enum : GN_Specification {
        SPEC_CONTROL_CODE = 120201,
        SPEC_CLASS_LIST = 120202,
        SPEC_EVENT_NAME = 120203,
        SPEC_MACHINE_LIST = 120204,
    };

    explicit CtlParms(CmdType type = 0);
    ~CtlParms() override = default;

    GN_Type sub_type() const override { return GN_CTL_PARMS; }
    const char* type_name() const override { return "CtlParms"; }

    static const FieldTable<CtlParms>& fields();

    int setCtlParms(int argc, char** argv, int keyword_index);

    int32_t control_code = -1;
    Vector<string> classList{0, 5};
    string event_name;
    Vector<string> machineList{0, 5};

private:
    static const bool _registered;
};

#endif
