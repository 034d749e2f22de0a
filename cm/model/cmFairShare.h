#ifndef GANTREL_CM_CMFAIRSHARE_H
#define GANTREL_CM_CMFAIRSHARE_H

// The worth of one fair share: CPU seconds and torus compute-node seconds, and the capacity
// counts they are computed from. A rate of 0.0 or less means that kind of usage is not counted;
// both rates are the largest double until they are first computed.
//
// The values are class-wide atomics: they are written by the thread that reads the
// configuration and by the threads that take in machines' first reports (the changes are
// serialised by a lock of this class, so that two machines' processors are both counted and
// each rate follows the latest count), and read without a lock by the fair-share records and
// the steps. The caller of each operation names itself for the log lines; a null
// caller is replaced by the operation's own name.
#include <atomic>

#include "util/string.h"

class cmFairShare {
public:
    // Recompute a rate from the configured fair-share interval (hours) and total shares: the
    // interval x the count x 1200.0 / the total shares, or the largest double when the total is
    // 0 (the total effective value is then reported as 0). A changed rate is logged under the
    // fair-share category.
    static void calculateCpuPerShare(const char* caller);
    static void calculateCnodeSecondsPerShare(const char* caller);
    // A machine's processors join the fair-share capacity (its execution daemon's first report
    // adds them once), also while fair share is off; with fair share on the count line is
    // written, whether or not the count changed, and cpu_per_share is recomputed.
    static void addProcessors(int processors, const string& machine, const char* caller);
    // The torus machine's compute nodes. The same count again does nothing at all; a new count
    // is stored, and with fair share on logged and followed by cnode_seconds_per_share.
    static void setNumberOfMhCnodes(int cnodes, const char* caller);
    // With the configuration in force, while fair share is on: both rates recomputed, then the
    // settings' line and the two rate lines, labelled with `caller`. Nothing while it is off.
    static void recalculateRates(const char* caller);

    static std::atomic<double> cpu_per_share;
    static std::atomic<double> cnode_seconds_per_share;
    // Processors of all execution machines counted so far, and compute nodes of the torus
    // machine.
    static std::atomic<int> number_of_processors;
    static std::atomic<int> number_of_MH_cnodes;
};

#endif
