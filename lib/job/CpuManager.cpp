/*
 * Makes CPU managers through a replaceable allocator and routes their available and real used CPU
 * sets, each behind its field id, by which decode picks the set to fill.
 */
#include "job/CpuManager.h"

#include <atomic>

#include "stream/GnStream.h"

namespace {
std::atomic<CpuManager::alloc_t> g_alloc{nullptr};
}  // namespace

void CpuManager::registerAlloc(alloc_t fn) { g_alloc = fn; }

CpuManager* CpuManager::allocate() {
    // One read of the atomic serves both the test and the call, so a concurrent registerAlloc
    // cannot change the pointer between them.
    alloc_t fn = g_alloc;
    return fn ? fn() : new CpuManager;
}

int CpuManager::encode(GnStream& s) {
    int a = SPEC_AVAILABLE_CPUS, u = SPEC_USED_CPUS;
    return s.route(a) && availableCpus.route(s) && s.route(u) && usedCpus.realAmount.route(s);
}

int CpuManager::decode(GN_Specification id, GnStream& s) {
    switch (id) {
    case SPEC_AVAILABLE_CPUS: return availableCpus.route(s);
    case SPEC_USED_CPUS: return usedCpus.realAmount.route(s);
    default: return Context::decode(id, s);
    }
}

CpuManager::operator string() const {
    string out("CPUs available(");
    out += string(availableCpus);
    out += ") used(";
    out += string(usedCpus.realAmount);
    out += ")";
    return out;
}
