#ifndef GANTREL_CM_CMFAIRSHAREDATA_H
#define GANTREL_CM_CMFAIRSHAREDATA_H

// cmFairShareData: the central manager's fair-share record, with the usage expressed in shares.
// The merging of the job-queue daemons' contributions is filled by the fair-share work.

#include "job/FairShareData.h"

class cmFairShareData : public FairShareData {
public:
    cmFairShareData() = default;

    int used_shares = 0;     // CPU usage in shares
    int used_mh_shares = 0;  // torus usage in shares
};

#endif
