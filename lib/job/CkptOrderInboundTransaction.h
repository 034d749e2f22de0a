#ifndef GANTREL_JOB_CKPTORDERINBOUNDTRANSACTION_H
#define GANTREL_JOB_CKPTORDERINBOUNDTRANSACTION_H

// CkptOrderInboundTransaction: the base of a received checkpoint order (CkptOrder, command
// 94). The request's body is the order's parameters (CkptParms) in their stream form; the
// receiver writes no answer: its reports go out as CkptUpdate transactions of their own.

#include "trans/InboundTransAction.h"

class CkptParms;

class CkptOrderInboundTransaction : public InboundTransAction {
public:
    CkptOrderInboundTransaction(GnStream& s, Machine* m) : InboundTransAction(s, m) {}

    // Decodes the parameters into `parms`: 0 when they were read whole, 1 otherwise.
    int receiveData(CkptParms* parms);
};

#endif
