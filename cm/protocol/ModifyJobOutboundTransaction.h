#ifndef GANTREL_CM_MODIFYJOBOUTBOUNDTRANSACTION_H
#define GANTREL_CM_MODIFYJOBOUTBOUNDTRANSACTION_H

// ModifyJobOutboundTransaction (35): a change the central manager made to a step, passed on to
// the step's job-queue daemon, which owns the job's stored description. Body: the modify
// request's GnModifyParms in its routed form (the one step, the keyword code with the flag bits
// of a wall-clock extension, the value); end of record. Nothing is read back. Sent with route
// fields 3 and 2.
//
// The order owns one reference on the record, released when it is destroyed.

#include "trans/OutboundTransAction.h"

class GnModifyParms;

class ModifyJobOutboundTransaction : public OutboundTransAction {
public:
    static constexpr int COMMAND = 35;

    // Takes over one reference of the record (the caller's).
    explicit ModifyJobOutboundTransaction(GnModifyParms* record);
    ~ModifyJobOutboundTransaction() override;

    void do_command() override;

    GnModifyParms* parameters;
};

#endif
