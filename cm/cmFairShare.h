#ifndef GANTREL_CM_CMFAIRSHARE_H
#define GANTREL_CM_CMFAIRSHARE_H

// The worth of one fair share: CPU seconds and torus compute-node seconds, and the capacity
// counts they are computed from. A rate of 0.0 or less means that kind of usage is not counted;
// both rates are the largest double until they are first computed.
//
// The values are class-wide and have no lock: they are written by the thread that reads the
// configuration and read without one by the fair-share records and the steps.
#include "util/string.h"

class cmFairShare {
public:
    // Recompute a rate from the configured fair-share interval (hours) and total shares: the
    // interval x the count x 1200.0 / the total shares, or the largest double when the total is
    // 0. A changed rate is logged under the fair-share category, labelled with `caller` (the
    // routine's own name when null).
    static void calculateCpuPerShare(const char* caller);
    static void calculateCnodeSecondsPerShare(const char* caller);
    // A machine's processors join the fair-share capacity: its execution daemon's first report
    // adds them once. Counts them; the rate and its log line are to come. Filled by the
    // fair-share work.
    static void addProcessors(int processors, const string& machine, const char* caller);

    static double cpu_per_share;
    static double cnode_seconds_per_share;
    // Processors of all execution machines counted so far, and compute nodes of the torus
    // machine. Filled by the fair-share work.
    static int number_of_processors;
    static int number_of_MH_cnodes;
};

#endif
