#ifndef GANTREL_CM_CMCKPTUPDATEDATA_H
#define GANTREL_CM_CMCKPTUPDATEDATA_H

// CmCkptUpdateData: the central manager's checkpoint record. While a checkpoint runs the step
// is out of the wall-clock queues; when it ends, the step's hard and soft end times move on by
// the checkpoint's length (end time less start time, when above 0; a sum past 2147483647 is
// held there) and the step is filed again in the queues: in those it still stood in, and as
// the scheduler's manage_wallclockqueue files a Pending or Running step. The step leaves the
// queues before its times move, since they are the queues' keys. The caller holds "Update
// Queues" and the step's write lock.

#include "job/CkptUpdateData.h"

class CmCkptUpdateData : public CkptUpdateData {
public:
    int processCkptStart(Step* step) override;
    int processCkptEnd(Step* step) override;
};

#endif
