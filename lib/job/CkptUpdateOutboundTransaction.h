#ifndef GANTREL_JOB_CKPTUPDATEOUTBOUNDTRANSACTION_H
#define GANTREL_JOB_CKPTUPDATEOUTBOUNDTRANSACTION_H

// CkptUpdateOutboundTransaction (CkptUpdate, command 93): sends one checkpoint report
// (CkptUpdateData) in its stream form and ends the record; the receiver answers nothing. The
// transaction holds one reference on the record. A failed attempt is tried again, at most
// kAttempts times in all.

#include "trans/OutboundTransAction.h"

class CkptUpdateData;

class CkptUpdateOutboundTransaction : public OutboundTransAction {
public:
    static constexpr int COMMAND = 93;
    static constexpr int kAttempts = 5;

    explicit CkptUpdateOutboundTransaction(CkptUpdateData* record);
    ~CkptUpdateOutboundTransaction() override;

    void do_command() override;
    int reInit(int failures) override;

    CkptUpdateData* record() const { return record_; }

private:
    CkptUpdateData* record_;
};

#endif
