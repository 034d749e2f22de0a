/*
 * Turns a core request into CPUs per task, prints it and streams it.
 */
#include "job/PCoreReq.h"

#include "stream/GnStream.h"

int PCoreReq::cpuReq(int threadsPerCore) const {
    switch (affinityKind) {
    case 1: {
        long long perCore = cpusPerCore > 0 ? cpusPerCore : threadsPerCore;
        if (perCore < 0) perCore = 0;
        // Multiplied in 64 bits so that a large count is capped at the int maximum instead of
        // overflowing; 2 cores with cpusPerCore 0 and 4 threads per core give 8.
        long long n = static_cast<long long>(affinityCount) * perCore;
        if (n < 0) return 0;
        return n > 2147483647LL ? 2147483647 : static_cast<int>(n);
    }
    case 2: return affinityCount > 0 ? affinityCount : 0;
    default: return 0;
    }
}

string PCoreReq::to_string() const {
    string out("PCoreReq: kind=");
    out += affinityKind;
    out += " count=";
    out += affinityCount;
    out += " cpusPerCore=";
    out += cpusPerCore;
    out += " fallback=";
    out += cpuFallback;
    out += " parallelThreads=";
    out += parallelThreads;
    return out;
}

int PCoreReq::route(GnStream& s) {
    // Values pass through a local array, so a decode that fails partway leaves the request's
    // fields unchanged.
    int v[5] = {affinityKind, affinityCount, cpusPerCore, cpuFallback, parallelThreads};
    for (int& x : v)
        if (!s.route(x)) return 0;
    if (s.decoding()) {
        affinityKind = v[0];
        affinityCount = v[1];
        cpusPerCore = v[2];
        cpuFallback = v[3];
        parallelThreads = v[4];
    }
    return 1;
}
