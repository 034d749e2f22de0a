#ifndef GANTREL_JOB_PCOREREQ_H
#define GANTREL_JOB_PCOREREQ_H

// PCoreReq: a step's processor-core request.
//   affinityKind     0 no core affinity; 1 whole cores, affinityCount cores per task;
//                    2 CPUs, affinityCount CPUs per task on as few cores as possible
//   affinityCount    cores per task (kind 1) or CPUs per task (otherwise)
//   cpusPerCore      CPUs to take from each core, 0 when not given
//   cpuFallback      non-zero lets the request fall back to plain CPU binding
//   parallelThreads  threads that the CPUs of one task must cover
//
// Stream form: the five values as XDR ints in the order above.

#include "util/string.h"

class GnStream;

class PCoreReq {
public:
    PCoreReq() = default;
    PCoreReq(int kind, int count, int perCore = 0, int fallback = 0, int threads = 0)
        : affinityKind(kind), affinityCount(count), cpusPerCore(perCore), cpuFallback(fallback),
          parallelThreads(threads) {}
    PCoreReq(const PCoreReq&) = default;
    PCoreReq& operator=(const PCoreReq&) = default;
    virtual ~PCoreReq() {}

    // CPUs per task on a machine with that many threads per core: none without core affinity;
    // for whole cores the count of cores times the CPUs taken from each (the given CPUs per
    // core, else every thread of the core); for CPUs the count itself.
    int cpuReq(int threadsPerCore) const;

    // Whether the core counters must count this request's tasks as bound to cores: a core
    // affinity without CPU fallback.
    bool isStrict() const { return affinityKind != 0 && !cpuFallback; }

    string to_string() const;
    int route(GnStream& s);

    bool operator==(const PCoreReq& o) const {
        return affinityKind == o.affinityKind && affinityCount == o.affinityCount && cpusPerCore == o.cpusPerCore &&
               cpuFallback == o.cpuFallback && parallelThreads == o.parallelThreads;
    }

    int affinityKind = 0;
    int affinityCount = 0;
    int cpusPerCore = 0;
    int cpuFallback = 0;
    int parallelThreads = 0;
};

#endif
