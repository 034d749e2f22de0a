#ifndef GANTREL_JOB_CKPTUPDATEINBOUNDTRANSACTION_H
#define GANTREL_JOB_CKPTUPDATEINBOUNDTRANSACTION_H

// CkptUpdateInboundTransaction: the base of a received checkpoint report (CkptUpdate, command
// 93). The request's body is one checkpoint record (CkptUpdateData) in its stream form; the
// receiver writes no answer. A program derives its own transaction and applies the record.

#include "trans/InboundTransAction.h"

class CkptUpdateData;

class CkptUpdateInboundTransaction : public InboundTransAction {
public:
    CkptUpdateInboundTransaction(GnStream& s, Machine* m) : InboundTransAction(s, m) {}

    // Decodes the record into `record` (which keeps what it read, whatever the outcome): 0 when
    // it was read whole, 1 when it could not be (a record of another kind among them).
    int receiveData(CkptUpdateData* record);
};

#endif
