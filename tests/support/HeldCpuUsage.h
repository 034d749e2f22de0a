#ifndef GANTREL_TESTS_HELDCPUUSAGE_H
#define GANTREL_TESTS_HELDCPUUSAGE_H

// A CPU usage of the given CPUs (in a set of `width` CPUs, or just wide enough) that the test
// holds one reference on for its lifetime.

#include <vector>

#include "job/CpuUsage.h"

struct HeldCpuUsage {
    explicit HeldCpuUsage(const std::vector<int>& cpus, int width = 0) : u(new CpuUsage(BitArray(width, 0))) {
        for (int c : cpus) u->cpuBArray().set(c);
        u->get_ref(nullptr);
    }
    ~HeldCpuUsage() { u->rel_ref(nullptr); }
    HeldCpuUsage(const HeldCpuUsage&) = delete;
    HeldCpuUsage& operator=(const HeldCpuUsage&) = delete;
    CpuUsage* u;
};

#endif
