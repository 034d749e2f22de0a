#ifndef GANTREL_CM_CMFAIRSHARE_H
#define GANTREL_CM_CMFAIRSHARE_H

// The worth of one fair share: CPU seconds and torus compute-node seconds. A value of 0.0 or
// less means that kind of usage is not counted. Recomputed with the fair-share rates (filled
// by the fair-share work).
class cmFairShare {
public:
    static double cpu_per_share;
    static double cnode_seconds_per_share;
};

#endif
