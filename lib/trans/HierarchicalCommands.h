#ifndef GANTREL_TRANS_HIERARCHICALCOMMANDS_H
#define GANTREL_TRANS_HIERARCHICALCOMMANDS_H

// The hierarchical message (103) and hierarchical failure (102): a peer's notice passed along a
// hierarchy of daemons. The body is one element, the notice's record; the receiver logs its
// text and sends no answer. A body that does not decode is logged and changes nothing.

#include "trans/InboundTransAction.h"

class HierarchicalNoticeIn : public InboundTransAction {
public:
    HierarchicalNoticeIn(GnStream& s, Machine* m, const char* kind) : InboundTransAction(s, m), kind_(kind) {}
    void do_command() override;

private:
    const char* kind_;
};

class HierarchicalMessageIn : public HierarchicalNoticeIn {
public:
    HierarchicalMessageIn(GnStream& s, Machine* m) : HierarchicalNoticeIn(s, m, "message") {}
};

class HierarchicalFailureIn : public HierarchicalNoticeIn {
public:
    HierarchicalFailureIn(GnStream& s, Machine* m) : HierarchicalNoticeIn(s, m, "failure") {}
};

#endif
