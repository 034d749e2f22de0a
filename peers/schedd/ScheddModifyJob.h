#ifndef GANTREL_PEERS_SCHEDDMODIFYJOB_H
#define GANTREL_PEERS_SCHEDDMODIFYJOB_H

// ScheddModifyJobInboundTransaction (35): the central manager's forward of a change it made to
// a step (a GnModifyParms naming the one step, the keyword code with its flag bits and the
// value). The daemon changes its own copy of the step and writes the job's file before the
// order ends; nothing is answered (the central manager reads no answer).
//   CONSUMABLE_CPUS, CONSUMABLE_MEMORY  the amount in every task's requirements, except the
//        master task of a parallel step
//   WCLIMIT_ADD_MIN  with 0x10000 the hard limits, with 0x100000 the soft limits grow by the
//        minutes (held at 2147483647); the execution daemons of a running step are sent the
//        new limits (StepSignal LIMITS), on which they watch them
//   RESOURCES, DSTG_RESOURCES, NODE_RESOURCES  every task's list (but the master task's of a
//        parallel step), or every node's, becomes the text's list, read as the job command file
//        reads its resource statements; an empty text empties it
//   CLUSTER_OPTION  the option as given; the scale-across mark set for "scale_across" (any
//        case), cleared otherwise
//   JOB_CLASS, ACCOUNT_NO  the step's class or account as given
//   SYSPRIO  the value as the step's fixed system priority (the fixed-priority mark set)
//   PREEMPTABLE  the preemptable mark for 0 and 1; any other value leaves it
//   MH_SIZE, MH_SHAPE, MH_CONNECTION, MH_PARTITION, MH_ROTATE, MH_REQUIREMENTS,
//        MH_PARTITION_TYPE, MH_USER_LIST  the torus request, changed as the central manager
//        changed its copy (StepVars::requestTorus...); a value the change does not take leaves
//        the step as it was
// Any other keyword is logged and left alone.

#include "peers/common/CmOrderInboundTransaction.h"

class GnModifyParms;

class ScheddModifyJobInboundTransaction : public CmOrderInboundTransaction {
public:
    ScheddModifyJobInboundTransaction(GnStream& s, Machine* m) : CmOrderInboundTransaction(s, m) {}
    ~ScheddModifyJobInboundTransaction() override;

protected:
    bool readBody(string& fields) override;
    void change() override;
    bool answer() override { return true; }

private:
    GnModifyParms* record_ = nullptr;  // one reference
};

#endif
