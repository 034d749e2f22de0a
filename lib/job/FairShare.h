#ifndef GANTREL_JOB_FAIRSHARE_H
#define GANTREL_JOB_FAIRSHARE_H

// The process-wide fair-share switch: non-zero when fair share is configured.
class FairShare {
public:
    static int isOn;
};

#endif
